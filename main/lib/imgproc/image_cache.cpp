/*
 * Holds one frame's pointers and sizes and builds plane views, the histogram and the mean from
 * them on request. SetFrame replaces the frame record and resets the derived state; later getters
 * refill it through BuildPlane and UpsampleChroma, which rely on their callers holding the mutex.
 * Luma views point straight into the frame owner's pixels, while U and V are expanded into buffers
 * that are reused once no view refers to them. Public methods call one another with the lock held,
 * so the mutex has to stay recursive. Attached data and named entries are independent of the frame
 * and survive SetFrame.
 */
#include "main/lib/imgproc/image_cache.h"

#include <cstdio>
#include <cstring>

#include "main/lib/base/exception.h"

namespace kwlib {

namespace {

// The source positions of the two assertions, which log filters match on.
constexpr int kPlaneAssertLine = 125;
// As constants and not __LINE__, both numbers keep the printed text unchanged when code in this
// file moves.
constexpr int kLevelAssertLine = 185;

// Control comes back here if the hook returns, so callers still have to return an empty result
// themselves.
void AssertionFailed(int line, const char* condition) {
    std::fprintf(stderr, "------------> ASSERTION FAILED at %s:%d : %s is false!\n", kImageCacheSource, line, condition);
    DebugBreakHook();
}

// The sum is formed in 64 bits because width + 3 could overflow 32. Width 642 gives 645 / 4 * 4 =
// 644, and 640 stays 640.
constexpr int32_t RoundUp4(int32_t width) { return static_cast<int32_t>((static_cast<int64_t>(width) + 3) / 4 * 4); }

// Levels are 256 apart, so plane numbers 0 to 255 of different levels cannot collide: level 1,
// plane 2 is 258.
int32_t PlaneKey(int32_t level, int32_t plane) { return plane + level * 256; }

// A view over pixels that the frame owner keeps.
CGrayView ForeignView(uint8_t* pixels, int32_t width, int32_t height, int32_t pitch) {
    auto shared = std::make_shared<TCSharedImage<TTGray>>();
    shared->pixels = reinterpret_cast<TTGray*>(pixels);
    shared->stride = pitch;
    shared->dx = width;
    shared->dy = height;
    // Marks the pixels as not belonging to this storage object. Each call makes a new object even
    // for the same pixels, and IsCurrent depends on that identity.
    shared->owns = false;
    CGrayView view;
    view.stride = pitch;
    view.ptr = shared->pixels;
    view.dx = width;
    view.dy = height;
    // Moved last, because view.ptr above is still read through shared.
    view.storage = std::move(shared);
    return view;
}

}  // namespace

CImageDataCache::CImageDataCache() = default;

CImageDataCache::~CImageDataCache() = default;

void CImageDataCache::SetFrame(const CImageDataFrame& frame) {
    const int32_t lumaPitch = frame.lumaPitch ? frame.lumaPitch : RoundUp4(frame.width);
    const int32_t chromaPitch = frame.chromaPitch ? frame.chromaPitch : RoundUp4(frame.width);
    // Checked before the lock and before any member changes, so a refused frame leaves the cache
    // as it was. The chroma pitch is compared with the full width because width / 2 pairs take two
    // bytes each.
    if (frame.width < 0 || frame.height < 0 || lumaPitch < frame.width || chromaPitch < frame.width)
        KWLIB_RAISE(CException, kImageCacheSource, "SetFrame", kMsgInvalidRange);
    CAutoLock lock(m_mutex);
    m_timestamps = frame.timestamps;
    m_frameId = frame.frameId;
    CLevel& level = m_levels[0];
    level.width = frame.width;
    level.height = frame.height;
    level.luma = frame.luma;
    level.chroma = frame.chroma;
    level.extra1 = frame.extra1;
    level.extra2 = frame.extra2;
    level.lumaPitch = lumaPitch;
    level.chromaPitch = chromaPitch;
    // Drops the cache's references to the old views. The U and V buffers stay in the level, where
    // UpsampleChroma can reuse them if no caller still holds a view.
    m_planes.clear();
    m_histogramValid = false;
    m_meanIntensity = kMeanNotComputed;
}

CTimestampSet CImageDataCache::GetInfo() const {
    CAutoLock lock(m_mutex);
    return m_timestamps;
}

int32_t CImageDataCache::GetFrameId() const {
    CAutoLock lock(m_mutex);
    return m_frameId;
}

CGrayPlane CImageDataCache::GetPlane(int32_t level, int32_t plane) const {
    CAutoLock lock(m_mutex);
    if (level != 0) return {};
    const CLevel& l = m_levels[0];
    if (plane == kPlaneY) return {l.luma, l.width, l.height, l.lumaPitch};
    // The width is in bytes, U and V together. An odd height loses its last row: 5 luma rows have
    // 2 chroma rows.
    if (plane == kPlaneUV) return {l.chroma, l.width, l.height / 2, l.chromaPitch};
    return {};
}

std::shared_ptr<TCSharedImage<TTGray>> CImageDataCache::UpsampleChroma(int offset) {
    CLevel& l = m_levels[0];
    // A reference, so that a new allocation below replaces the buffer kept in the level. A use
    // count of 1 means that the level is the sole holder; overwriting a shared buffer would change
    // pixels under an older view.
    std::shared_ptr<TCSharedImage<TTGray>>& kept = offset == 0 ? l.u : l.v;
    // The previous frame's buffer is reused when no view holds it any more.
    if (!kept || kept.use_count() != 1 || kept->dx != l.width || kept->dy != l.height)
        kept = TCSharedImage<TTGray>::Allocate(l.width, l.height);
    const int32_t stride = kept->stride;
    uint8_t* out = reinterpret_cast<uint8_t*>(kept->pixels);
    // A reused buffer still holds the previous frame, and the loops below skip the last column of
    // an odd width and the last row of an odd height. Zeroing first makes those read 0.
    if (out) std::memset(out, 0, static_cast<std::size_t>(stride) * static_cast<std::size_t>(l.height));
    if (out && l.height >= 2) {
        for (int32_t r = 0; r < l.height / 2; ++r) {
            const uint8_t* src = l.chroma + static_cast<std::ptrdiff_t>(r) * l.chromaPitch + offset;
            uint8_t* even = out + static_cast<std::ptrdiff_t>(2 * r) * stride;
            // Each chroma sample fills a 2 x 2 block. With offset 1, r = 1 and j = 2, the byte at
            // chromaPitch + 5 goes to columns 4 and 5 of row 2, and the memcpy repeats them in row
            // 3.
            for (int32_t j = 0; j < l.width / 2; ++j) even[2 * j] = even[2 * j + 1] = src[2 * j];
            std::memcpy(even + stride, even, static_cast<std::size_t>(l.width));
        }
    }
    return kept;
}

CGrayView CImageDataCache::BuildPlane(int32_t plane) {
    CLevel& l = m_levels[0];
    if (plane == kPlaneY) {
        if (!l.luma) return {};
        return ForeignView(l.luma, l.width, l.height, l.lumaPitch);
    }
    if ((plane != kPlaneU && plane != kPlaneV) || !l.chroma) return {};
    CGrayView view;
    view.storage = UpsampleChroma(plane == kPlaneU ? 0 : 1);
    view.stride = view.storage->stride;
    view.ptr = view.storage->pixels;
    view.dx = l.width;
    view.dy = l.height;
    return view;
}

CGrayView CImageDataCache::GetPlaneImage(int32_t level, int32_t plane) {
    // The argument checks run before the lock and in this order, so level -1 with plane 3 prints
    // just the plane assertion.
    if (plane == kPlaneUV) {
        AssertionFailed(kPlaneAssertLine, "_plane != planeUV");
        return {};
    }
    if (level < 0) {
        AssertionFailed(kLevelAssertLine, "_level >= 0");
        return {};
    }
    if (level > 0) return {};
    CAutoLock lock(m_mutex);
    const int32_t key = PlaneKey(level, plane);
    auto it = m_planes.find(key);
    if (it != m_planes.end() && it->second.storage && it->second.ptr) return it->second;
    CGrayView view = BuildPlane(plane);
    // Empty results are not kept, so a request for a plane that is not there runs BuildPlane again
    // each time.
    if (view.ptr) m_planes[key] = view;
    return view;
}

CGrayView CImageDataCache::CopyPlaneImage(int32_t level, int32_t plane) {
    // Held over the whole copy, so that SetFrame on another thread cannot replace the frame
    // between getting the view and reading its rows. GetPlaneImage locks again.
    CAutoLock lock(m_mutex);
    const CGrayView source = GetPlaneImage(level, plane);
    CGrayView copy;
    if (!source.ptr) {
        copy.Create(0, 0);
        return copy;
    }
    // The copy has its own stride, which may differ from the source pitch, so rows are copied one
    // by one and without padding.
    copy.Create(source.dx, source.dy);
    // A plane without columns has rows but no storage to copy them into.
    for (int32_t y = 0; source.dx > 0 && y < source.dy; ++y)
        std::memcpy(copy.Row(y), source.Row(y), static_cast<std::size_t>(source.dx) * sizeof(TTGray));
    return copy;
}

bool CImageDataCache::IsCurrent(const CGrayView& view) const {
    CAutoLock lock(m_mutex);
    if (!view.storage) return false;
    // Compares storage objects, not pixel addresses: a luma view from an earlier frame is not
    // current even if the owner passes the same buffer again. A copy from CopyPlaneImage is not
    // current either.
    for (const auto& [key, kept] : m_planes)
        if (kept.storage == view.storage) return true;
    return false;
}

CLevelSize CImageDataCache::GetLevelImage(int32_t level) const {
    CAutoLock lock(m_mutex);
    if (level != 0) return {};
    return {m_levels[0].width, m_levels[0].height};
}

void CImageDataCache::GetLevelSizes(std::vector<CLevelSize>& sizes) const {
    CAutoLock lock(m_mutex);
    // The caller's old content is discarded. Before the first frame the width is 0 and the list
    // stays empty.
    sizes.clear();
    for (const CLevel& l : m_levels)
        if (l.width > 0) sizes.push_back({l.width, l.height});
}

const uint8_t* CImageDataCache::GetLumaData(int32_t level) const {
    CAutoLock lock(m_mutex);
    return level == 0 ? m_levels[0].luma : nullptr;
}

const uint8_t* CImageDataCache::GetChromaData(int32_t level) const {
    CAutoLock lock(m_mutex);
    return level == 0 ? m_levels[0].chroma : nullptr;
}

const CHistogram* CImageDataCache::GetHistogram() {
    CAutoLock lock(m_mutex);
    if (!m_histogramValid) {
        // Only level 0 exists, so the histogram level is always the frame itself.
        const CGrayView luma = BuildPlane(kPlaneY);
        if (luma.ptr) m_histogram.Make(luma);
        else m_histogram.Clear();
        // Set for a missing luma plane too, so the cleared histogram counts as the result until
        // the next frame.
        m_histogramValid = true;
    }
    return &m_histogram;
}

int32_t CImageDataCache::GetMeanIntensity() {
    CAutoLock lock(m_mutex);
    if (m_meanIntensity != kMeanNotComputed) return m_meanIntensity;
    const CHistogram& histogram = *GetHistogram();
    const CLevel& l = m_levels[0];
    // Divided by the frame's own pixel count, not the histogram's.
    const int64_t pixels = static_cast<int64_t>(l.width) * l.height;
    // 64 bits are needed: a white 4096 x 2160 frame sums to 255 * 8847360 = 2256076800, above the
    // 32-bit signed range.
    int64_t sum = 0;
    for (int v = 0; v < 256; ++v) sum += static_cast<int64_t>(v) * histogram.bins[static_cast<size_t>(v)];
    // The quotient is truncated: seventeen samples of 100 and one of 0 give 1700 / 18 = 94. The
    // zero case also covers a cache that has no frame yet.
    m_meanIntensity = pixels > 0 ? static_cast<int32_t>(sum / pixels) : 0;
    return m_meanIntensity;
}

void CImageDataCache::SetHistogramLevel(int32_t level) {
    CAutoLock lock(m_mutex);
    if (level == 0) m_histogramLevel = 0;
}

int32_t CImageDataCache::GetHistogramLevel() const {
    CAutoLock lock(m_mutex);
    return m_histogramLevel;
}

void CImageDataCache::SetData(const CData& data) {
    // Copied before locking, so other threads do not wait for the copy, and a copy that throws
    // leaves the stored data as it was.
    CData copy(data);
    CAutoLock lock(m_mutex);
    m_data = std::move(copy);
    m_hasData = true;
}

CData CImageDataCache::GetData() const {
    CAutoLock lock(m_mutex);
    // The returned copy is made before the lock is released at the end of the scope.
    return m_data;
}

bool CImageDataCache::HasData() const {
    CAutoLock lock(m_mutex);
    return m_hasData;
}

void CImageDataCache::SetEntry(const std::string& key, const CData& data) {
    CData copy(data);
    CAutoLock lock(m_mutex);
    // An entry already stored under this key is replaced.
    m_entries[key] = std::move(copy);
}

CData CImageDataCache::GetEntry(const std::string& key) const {
    CAutoLock lock(m_mutex);
    auto it = m_entries.find(key);
    // A missing key and a stored empty value look the same here; HasEntry tells them apart. Using
    // find keeps the lookup from adding the key.
    return it == m_entries.end() ? CData() : it->second;
}

bool CImageDataCache::HasEntry(const std::string& key) const {
    CAutoLock lock(m_mutex);
    return m_entries.count(key) != 0;
}

}  // namespace kwlib

/*
 * Encodes video as full JPEG key frames and, between them, frames that carry only the changed 16 x
 * 16 blocks. Changes are found on a gray thumbnail at one eighth scale, compared with a stored
 * reference. The changed blocks are laid side by side in one strip, compressed as a single JPEG
 * and preceded by a packed list of their numbers. Configure has to run before Encode, because it
 * sizes the reference, mask and block buffers. The frame counter and the current frame kind decide
 * which path a picture takes and when the reference moves on.
 */
#include "main/lib/codec/videoencoder_mjpeg_diff.h"

#include <cstdlib>
#include <cstring>

#include "main/lib/base/logger.h"
#include "main/lib/base/pixel_format.h"
#include "main/lib/codec/uyvy_gray_scale_down.h"
#include "main/lib/codec/video_frame_header.h"

namespace kwlib {

namespace {
constexpr const char* kDiffSource = "main/target/windll/codec/videoencoder_mjpeg_diff";
// Equals two thumbnail pixels at the 1/8 scale; the literals 8, 2 and 256 used for sizes below
// depend on this value too.
constexpr int kBlock = 16;
}  // namespace

void CVideoEncoderMJPEGDIFF::Configure(const CData& configuration) {
    // Encode takes the same mutex, so the buffers are never resized in the middle of a frame.
    CAutoLock lock(m_mutex);
    int w = m_width, h = m_height;
    ReadConfigInt(configuration, tk::Width, w);
    ReadConfigInt(configuration, tk::Height, h);
    // Block numbers travel as 16 bits.
    if (w > 0 && h > 0 && int64_t{w / kBlock} * (h / kBlock) > 65536)
        KWLIB_RAISE(CException, kDiffSource, "Configure", kMsgInvalidRange);
    int value = 0;
    ReadConfigInt(configuration, tk::IFrameInterval, m_keyInterval);
    // The interval is used as a modulus, so 0 must not get through; a refused value leaves the old
    // setting in force.
    if (ReadConfigInt(configuration, tk::RPFrameInterval, value)) {
        if (value >= 1)
            m_referenceInterval = value;
        else
            KWLIB_LOG(1, kDiffSource, "Configure: RPFrameInterval %i refused (at least 1)", value);
    }
    if (ReadConfigInt(configuration, tk::Bits, value)) {
        if (value >= 1 && value <= 16)
            m_bits = value;
        else
            KWLIB_LOG(1, kDiffSource, "Configure: Bits %i refused (1..16)", value);
    }
    // Sensitivity runs opposite to the threshold: 15 gives a threshold of 5, and 19 or more gives
    // the minimum of 1.
    value = 20 - m_threshold;
    if (ReadConfigInt(configuration, tk::IVPixelSensitivity, value)) m_threshold = std::max(1, 20 - value);
    ReadConfigBool(configuration, tk::AdvancedProfile, m_advanced);
    ReadConfigBool(configuration, tk::GenerateOutOfOrderIFrames, m_outOfOrderKeys);

    ConfigureJpeg(configuration);
    // The largest counter value reaches any key interval, so the first frame after a configuration
    // is a key frame.
    m_counter = 0xffffffffu;
    // An upper bound for the whole blocks in the grid: 1920 x 1080 gives 8100 here, while the grid
    // has 120 x 67 = 8040. The limit for changed blocks is then 3240.
    const int blocks = (m_width * m_height) / 256;
    m_maxChanged = static_cast<unsigned>(blocks * 40 / 100);
    m_blocks.assign(static_cast<size_t>(blocks) + 1, 0);
    m_packed.assign(static_cast<size_t>(blocks) * 2 + 8, 0);  // room for 16 bits per block
    m_reference.CreateBySizeInPixels(kPixelFormatGray, m_width / 8, m_height / 8);
    // A picture under 8 pixels wide or high has a reference without storage to clear.
    const size_t referenceBytes = static_cast<size_t>(m_reference.GetScanlineSize()) * static_cast<size_t>(m_reference.GetDy());
    if (referenceBytes) std::memset(m_reference.GetPtrAs<uint8_t>(), 0, referenceBytes);
    if (m_advanced)
        m_basePicture.CreateBySizeInPixels(kPixelFormatUYVY, m_width, m_height);
    else
        m_basePicture.Clear();
    // One cell per block plus a border, so that marking the neighbours of an edge block stays
    // inside the buffer.
    m_mask.CreateBySizeInPixels(kPixelFormatGray, (m_width / 8) / 2 + 4, (m_height / 8) / 2 + 2);
}

// Packs ascending block numbers into `bits` bits each, relative to a window [f, g) of 2^bits
// numbers. When a number lies beyond the window, a pair (index, windows advanced) goes into
// `steps`. With 4 bits, 3, 20, 50 become the values 3, 4, 2 and the steps (1, 1), (2, 2). Numbers
// out of order could not be restored, as the window only moves forward.
int CVideoEncoderMJPEGDIFF::PackBlockNumbers(const uint16_t* numbers, int n, int bits, std::vector<uint16_t>& steps,
                                             std::vector<uint8_t>& packed) {
    const int64_t a = int64_t{1} << bits;
    int64_t f = 0, g = a;
    steps.clear();
    // A multiple of 4 that always covers the last partial byte: 3 numbers of 4 bits take 8 bytes.
    // `packed` may be larger, so callers must use the returned size.
    const int size = ((n * bits) / 8 + 7) & ~3;
    if (packed.size() < static_cast<size_t>(size)) packed.resize(static_cast<size_t>(size));
    std::memset(packed.data(), 0, static_cast<size_t>(size));
    for (int i = 0; i < n; ++i) {
        const int64_t v = numbers[i];
        if (v >= g) {
            int k = 0;
            int64_t o = g;
            for (;;) {
                o = g + a;
                ++k;
                if (v < o) break;
                g = o;
            }
            steps.push_back(static_cast<uint16_t>(i));
            steps.push_back(static_cast<uint16_t>(k));
            f = g;
            g = o;
        }
        const uint32_t value = static_cast<uint32_t>(v - f) & static_cast<uint32_t>(a - 1);
        const int64_t bit0 = int64_t{i} * bits;
        // Lowest bit first; a value may straddle byte boundaries.
        for (int b = 0; b < bits; ++b)
            if ((value >> b) & 1) packed[static_cast<size_t>((bit0 + b) / 8)] |= static_cast<uint8_t>(1u << ((bit0 + b) % 8));
    }
    return size;
}

// The reference made by Configure is the yardstick for the thumbnail. The block loops index both
// with the same coordinates, so any mismatch raises before they run.
void CVideoEncoderMJPEGDIFF::CheckImageSize(const CKWImage& image, const CKWImage& thumbnail) const {
    const int rw = m_reference.IsEmpty() ? 0 : m_reference.GetDxInPixels();
    const int rh = m_reference.IsEmpty() ? 0 : m_reference.GetDyInPixels();
    if (image.GetDxInPixels() != m_width || image.GetDyInPixels() != m_height || thumbnail.IsEmpty() ||
        m_reference.IsEmpty() || thumbnail.GetPixelFormat() != kPixelFormatGray || thumbnail.GetDxInPixels() != rw ||
        thumbnail.GetDyInPixels() != rh) {
        const int tw = thumbnail.IsEmpty() ? 0 : thumbnail.GetDxInPixels();
        const int th = thumbnail.IsEmpty() ? 0 : thumbnail.GetDyInPixels();
        KWLIB_LOG(1, kDiffSource, "Image dimensions differ! encoder setting: (%ix%i, %ix%i), input: (%ix%i, %ix%i)\n",
                  m_width, m_height, rw, rh, image.GetDxInPixels(), image.GetDyInPixels(), tw, th);
        KWLIB_RAISE(CException, kDiffSource, "CheckImageSize", "Image dimensions differ!");
    }
}

void CVideoEncoderMJPEGDIFF::Encode(CKWMem& out, const CKWImage& image, CVideoEncodeOptions& options) {
    CAutoLock lock(m_mutex);
    CKWImage uyvy;
    uyvy.ConvertOrMap(kPixelFormatUYVY, image);
    CKWImage ownThumbnail;
    const CKWImage* thumbnail = options.thumbnail;
    if (!thumbnail) {
        ownThumbnail.CreateBySizeInPixels(kPixelFormatGray, uyvy.GetDxInPixels() / 8, uyvy.GetDyInPixels() / 8);
        auto* impl = ownThumbnail.GetImpl();
        ScaleDownUYVY_To_Gray(ViewOf<TTGray>(*impl), ViewOf<TTUYVY>(*uyvy.GetImpl()), 8);
        thumbnail = &ownThumbnail;
    }
    CheckImageSize(uyvy, *thumbnail);
    if (!m_encoder) KWLIB_RAISE(CException, kDiffSource, "Encode", "Using null-pointer");
    // A key frame does not set these, so its header reports no list and no strip.
    m_listSize = m_stripSize = m_stripOffset = 0;
    m_changed = 0;
    // The order matters: a difference frame is tried only when no key frame is due, and a false
    // result falls through to a key frame. The counter is 1 after a key frame, so an interval of
    // 30 puts key frames 30 frames apart.
    if (m_counter >= static_cast<uint32_t>(m_keyInterval) || options.forceKeyFrame ||
        !EncodeDifferenceFrame(out, uyvy, *thumbnail))
        EncodeKeyFrame(out, uyvy, *thumbnail);
    CVideoFrameHeader h;
    h.version = 3;
    h.headerSize = CVideoFrameHeader::kSize;
    h.totalSize = static_cast<uint32_t>(out.GetSize());
    h.timeStamp = static_cast<uint64_t>(options.timeStamp);
    h.videoFormat = kVideoFormatMJPEGDiff;
    h.difference = m_kind != kFrameKindKey;
    h.frameKind = static_cast<uint32_t>(m_kind);
    // Marks the two kinds of frame that change the stored reference.
    h.reference = m_kind == kFrameKindKey || m_kind == kFrameKindReference;
    h.width = static_cast<uint32_t>(m_width);
    h.height = static_cast<uint32_t>(m_height);
    h.quality = static_cast<uint16_t>(m_quality);
    h.blockSize = kBlock;
    h.stripOffset = m_stripOffset;
    h.changedBlocks = m_changed;
    h.listSize = m_listSize;
    h.stripSize = m_stripSize;
    // Written last, into the space both paths leave at the front, since sizes and kind are known
    // only now.
    h.Write(out.GetPtr());
    ++m_counter;
}

void CVideoEncoderMJPEGDIFF::EncodeKeyFrame(CKWMem& out, const CKWImage& uyvy, const CKWImage& thumbnail) {
    // Base picture and thumbnail reference are replaced together, so later comparisons and
    // differences start from the same picture.
    if (m_advanced) m_basePicture.OverWrite(uyvy);
    m_reference.OverWrite(thumbnail);
    // Needed each time, because a difference frame leaves the compressor set to the size of its
    // strip.
    m_encoder->Setup(m_width, m_height, m_quality);
    CKWImage yuv;
    yuv.ConvertOrMap(kPixelFormatYUV, uyvy);
    m_length = Compress(yuv);
    out.SetSize(CVideoFrameHeader::kSize + m_length);
    std::memcpy(out.GetPtr(CVideoFrameHeader::kSize), m_buffer.GetPtr(), static_cast<size_t>(m_length));
    m_kind = kFrameKindKey;
    m_counter = 0;
}

// Marks in the mask each block whose four thumbnail pixels differ from the reference by more than
// the threshold in total. In a reference frame it also copies those pixels into the reference, so
// m_kind must be set before the call.
void CVideoEncoderMJPEGDIFF::FlagChangedBlocks(const CKWImage& thumbnail) {
    const int maskPitch = m_mask.GetScanlineSize();
    uint8_t* mask = m_mask.GetPtrAs<uint8_t>();
    std::memset(mask, 0, static_cast<size_t>(maskPitch) * static_cast<size_t>(m_mask.GetDy()));
    const int groupsX = thumbnail.GetDxInPixels() / 2, groupsY = thumbnail.GetDyInPixels() / 2;
    const int tp = thumbnail.GetScanlineSize(), rp = m_reference.GetScanlineSize();
    const uint8_t* t = thumbnail.GetPtrAs<uint8_t>();
    uint8_t* r = m_reference.GetPtrAs<uint8_t>();
    // Only whole 2 x 2 groups: the odd last row or column of a thumbnail is no whole block.
    for (int y = 0; y < groupsY; ++y) {
        for (int x = 0; x < groupsX; ++x) {
            const uint8_t* t0 = t + 2 * y * tp + 2 * x;
            uint8_t* r0 = r + 2 * y * rp + 2 * x;
            const int d = std::abs(r0[0] - t0[0]) + std::abs(r0[1] - t0[1]) + std::abs(r0[rp] - t0[tp]) +
                          std::abs(r0[rp + 1] - t0[tp + 1]);
            // Small differences leave the reference untouched, so a slow drift adds up until it
            // crosses the threshold.
            if (d <= m_threshold) continue;
            uint8_t* m = mask + (y + 1) * maskPitch + (x + 2);
            // The four direct neighbours are marked as well, but their reference pixels stay as
            // they are unless they exceed the threshold themselves.
            m[0] = m[-1] = m[1] = m[-maskPitch] = m[maskPitch] = 255;
            if (m_kind == kFrameKindReference) {
                r0[0] = t0[0];
                r0[1] = t0[1];
                r0[rp] = t0[tp];
                r0[rp + 1] = t0[tp + 1];
            }
        }
    }
}

// Writes the block list and strip behind the header space. Returns false, with `out` untouched and
// the previous kind restored, when too many blocks changed and a key frame should be made instead.
bool CVideoEncoderMJPEGDIFF::EncodeDifferenceFrame(CKWMem& out, const CKWImage& uyvy, const CKWImage& thumbnail) {
    const int previousKind = m_kind;
    m_kind = (m_counter % static_cast<uint32_t>(m_referenceInterval)) == 0 ? kFrameKindReference
             : m_advanced                                                 ? kFrameKindDifference
                                                                          : kFrameKindReplace;
    // A frame that becomes a key frame must not have moved the reference on.
    if (m_outOfOrderKeys && m_kind == kFrameKindReference) {
        // The kind is switched for this pass only, which keeps FlagChangedBlocks from updating the
        // reference before the block count is known.
        m_kind = kFrameKindReplace;
        FlagChangedBlocks(thumbnail);
        m_kind = kFrameKindReference;
    } else {
        FlagChangedBlocks(thumbnail);
    }
    // Whole blocks only: a height of 1080 gives 67 rows, and the last 8 pixel rows are carried by
    // key frames alone.
    const int cols = (m_width / 8) / 2, rowsOfBlocks = (m_height / 8) / 2;
    const int maskPitch = m_mask.GetScanlineSize();
    const uint8_t* mask = m_mask.GetPtrAs<uint8_t>();
    // Scanning row by row yields the ascending order that PackBlockNumbers relies on; the offsets
    // 1 and 2 skip the mask border.
    int n = 0;
    for (int r = 0; r < rowsOfBlocks; ++r)
        for (int c = 0; c < cols; ++c)
            if (mask[(r + 1) * maskPitch + c + 2] == 255) m_blocks[static_cast<size_t>(n++)] = static_cast<uint16_t>(r * cols + c);
    if (m_outOfOrderKeys && static_cast<unsigned>(n) > m_maxChanged) {
        m_kind = previousKind;
        return false;
    }
    if (m_outOfOrderKeys && m_kind == kFrameKindReference) FlagChangedBlocks(thumbnail);  // now move the reference

    CKWImage strip;
    // With no changed block the frame still goes out, holding just the 12 byte list head and no
    // strip.
    if (n > 0) {
        strip.CreateBySizeInPixels(kPixelFormatUYVY, kBlock * n, kBlock);
        const int sp = strip.GetScanlineSize(), up = uyvy.GetScanlineSize();
        const int bp = m_basePicture.IsEmpty() ? 0 : m_basePicture.GetScanlineSize();
        for (int i = 0; i < n; ++i) {
            const int j = m_blocks[static_cast<size_t>(i)];
            // x is in bytes, at two per UYVY pixel, and y in rows: with 120 columns, block 250
            // starts at byte 320 of row 32.
            const size_t x = static_cast<size_t>(kBlock * (j % cols)) * 2, y = static_cast<size_t>(kBlock * (j / cols));
            for (int row = 0; row < kBlock; ++row) {
                uint8_t* s = strip.GetPtrAs<uint8_t>() + static_cast<size_t>(row) * sp + static_cast<size_t>(i) * kBlock * 2;
                const uint8_t* u = uyvy.GetPtrAs<uint8_t>() + (y + row) * up + x;
                if (m_kind == kFrameKindDifference) {
                    const uint8_t* b = m_basePicture.GetPtrAs<uint8_t>() + (y + row) * bp + x;
                    // Halving fits the signed difference into a byte around 128, at the cost of
                    // the lowest bit. Base 100 and input 160 give 98; 100 - 2 * (98 - 128)
                    // restores 160.
                    for (int k = 0; k < 2 * kBlock; ++k) s[k] = static_cast<uint8_t>((b[k] - u[k]) / 2 + 128);
                } else {
                    std::memcpy(s, u, 2 * kBlock);
                    // The base picture takes over the sent blocks in reference frames only, so
                    // difference frames in between all refer to the same base.
                    if (m_kind == kFrameKindReference && m_advanced)
                        std::memcpy(m_basePicture.GetPtrAs<uint8_t>() + (y + row) * bp + x, u, 2 * kBlock);
                }
            }
        }
    }
    int packedSize = 0;
    if (n > 0) packedSize = PackBlockNumbers(m_blocks.data(), n, m_bits, m_steps, m_packed);
    else m_steps.clear();
    const int stepCount = static_cast<int>(m_steps.size() / 2);
    // Three 32-bit fields, then 4 bytes per step, then the packed numbers: the example of three
    // numbers at 4 bits takes 12 + 8 + 8 = 28 bytes.
    const int listSize = 12 + 4 * stepCount + packedSize;
    int stripLength = 0;
    if (n > 0) {
        m_encoder->Setup(kBlock * n, kBlock, m_quality);
        CKWImage yuv;
        yuv.ConvertOrMap(kPixelFormatYUV, strip);
        stripLength = Compress(yuv);
    }
    out.SetSize(CVideoFrameHeader::kSize + listSize + stripLength);
    uint8_t* list = reinterpret_cast<uint8_t*>(out.GetPtr(CVideoFrameHeader::kSize));
    PutLE32(list, static_cast<uint32_t>(n));
    PutLE32(list + 4, static_cast<uint32_t>(stepCount));
    PutLE32(list + 8, static_cast<uint32_t>(m_bits));
    for (size_t k = 0; k < m_steps.size(); ++k) PutLE16(list + 12 + 2 * k, m_steps[k]);
    if (packedSize) std::memcpy(list + 12 + 4 * stepCount, m_packed.data(), static_cast<size_t>(packedSize));
    if (stripLength) std::memcpy(list + listSize, m_buffer.GetPtr(), static_cast<size_t>(stripLength));
    // Encode copies these into the header; the strip offset counts from the start of the frame,
    // header included.
    m_listSize = static_cast<uint32_t>(listSize);
    m_stripOffset = static_cast<uint32_t>(CVideoFrameHeader::kSize + listSize);
    m_stripSize = static_cast<uint32_t>(stripLength);
    m_changed = n;
    m_length = stripLength;
    return true;
}

}  // namespace kwlib

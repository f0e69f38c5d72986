/*
 * Builds a pixel mask from a configuration and keeps a slowly moving average of the gray frames
 * inside it, against which a new frame can be compared. Configure must come first: it builds the
 * mask, reads the weights, fills the background with gray 128 and resets the clock. Add then
 * blends frames in, weighted by the time CFrameTimeDelta measures between them, while Diff and
 * GetBck8Image only read the result. GetAuxData and SetAuxData carry the background over as an
 * 8-bit image.
 */
#include "main/lib/vca/old_vca_utils/simple_blur_bck.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "main/lib/base/exception.h"
#include "main/lib/base/kwimage.h"
#include "main/lib/base/logger.h"

namespace kwlib {

std::list<CPolygon> ReadMaskPolygons(const CData& masks, int32_t width) {
    std::list<CPolygon> polygons;
    for (int i = 0; i < masks.Count(); ++i) {
        const CInt16Array* values = masks.At(i).value.GetInt16Array();
        if (!values) throw CDataException(static_cast<unsigned>(i));
        CPolygon polygon;
        polygon.SetVirtualPoints(*values, width);
        if (!polygon.Points().empty()) polygons.push_back(std::move(polygon));
    }
    return polygons;
}

std::list<CPolygon> ReadMaskPolygonsOrFrame(const CData& masks, int32_t width, int32_t height) {
    std::list<CPolygon> polygons = ReadMaskPolygons(masks, width);
    if (polygons.empty()) {
        CPolygon frame;
        frame.AssignPoints({{0, 0}, {width - 1, 0}, {width - 1, height - 1}, {0, height - 1}});
        polygons.push_back(std::move(frame));
    }
    return polygons;
}

void BuildMask(CMask& mask, const CData& masks, int32_t width, int32_t height) {
    mask.Clear();
    mask.Create(width, height, ReadMaskPolygonsOrFrame(masks, width, height));
}

// The result refers into configuration or to a static empty tree, so it must not outlive
// configuration. An item that holds no tree counts as no masks.
const CData& MasksOf(const CData& configuration) {
    static const CData kNone;
    const int at = configuration.Find(tk::Masks);
    if (at < 0) return kNone;
    const CData* masks = configuration.At(at).value.GetData();
    return masks ? *masks : kNone;
}

// -1 in m_last means no frame yet. The time is stored even when it runs backwards, so the next
// step is measured from the earlier frame: 1000, 900, 950 gives the deltas 0, 0, 50.
void CFrameTimeDelta::Update(int64_t time) noexcept {
    m_status = kNormal;
    if (m_last == -1) {
        m_status = kFirst;
        m_delta = 0;
    } else if (time < m_last) {
        m_status = kBackwards;
        m_delta = 0;
    } else {
        m_delta = time - m_last;
    }
    m_last = time;
}

// Add, Diff and GetBck8Image call this first, because m_background is null until Configure has
// allocated it.
void CVCASimpleBlurBck::Guard(int line, const char* function) const {
    if (m_state != kNotConfigured) return;
    KWLIB_LOG(1, kSimpleBlurBckSource, "EXCEPTION! %s:%d: ! IsConfigured()should be false!", kSimpleBlurBckSource, line);
    RaiseException<CException>("Guard condition should be false: ! IsConfigured()", function, kSimpleBlurBckSource, line);
}

bool CVCASimpleBlurBck::Configure(const CData& configuration, int32_t width, int32_t height,
                                  const CTimestampSet& timestamps) {
    m_configuration = configuration;
    m_state = kConfigured;
    m_configTime = timestamps;
    BuildMask(m_mask, MasksOf(m_configuration), width, height);

    const int s = m_configuration.Find(tk::Sensitivity);
    // The type counts as well as the key: an integer Sensitivity is ignored and the defaults
    // apply. 75 gives the threshold (100 - 75) x 0.4 = 10.
    if (s >= 0 && m_configuration.At(s).value.GetType() == CData::dtDouble) {
        m_sensitivity = static_cast<float>(m_configuration.At(s).value.GetDouble());
        m_threshold = static_cast<int32_t>((100.0f - m_sensitivity) * 0.4f);
    } else {
        m_sensitivity = 50;
        m_threshold = 20;
    }
    const int t = m_configuration.Find(tk::ReferenceTimeDiffMs);
    m_referenceTimeDiffMs = (t >= 0 && m_configuration.At(t).value.GetType() == CData::dtInt64)
                                ? m_configuration.At(t).value.GetInt64()
                                : 100;
    const int w = m_configuration.Find(tk::ReferenceNewWeight);
    m_referenceNewWeight = (w >= 0 && m_configuration.At(w).value.GetType() == CData::dtDouble)
                               ? static_cast<float>(m_configuration.At(w).value.GetDouble())
                               : 0.1f;
    // Without this the first frame after a reconfiguration would be blended over the whole gap
    // since the last frame before it.
    m_timeDelta.Reset();

    width = std::max(width, 0);
    height = std::max(height, 0);
    // The buffer is reused only when the size fits and nobody else holds it. A copy of this object
    // would share it through the shared_ptr, and refilling in place would wipe the copy's
    // background too.
    if (!m_buffer || width != m_width || height != m_height || m_buffer.use_count() != 1) {
        // Rows are padded to an even length, 9 becoming 10, so samples must be addressed through
        // m_stride, not m_width.
        m_stride = width + (width & 1);
        m_buffer = std::make_shared<std::vector<int16_t>>(static_cast<std::size_t>(m_stride) * height);
        m_background = m_buffer->data();
        m_width = width;
        m_height = height;
    }
    // 16384 is gray 128 with 7 fraction bits. A reused buffer is refilled as well, so Configure
    // forgets what was learnt.
    for (int32_t y = 0; y < m_height; ++y) std::fill_n(m_background + static_cast<std::size_t>(y) * m_stride, m_width, int16_t{16384});
    return true;
}

void CVCASimpleBlurBck::Add(const TCImageView<TTGray>& image, const CTimestampSet& timestamps) {
    Guard(119, "Add");
    // Strictly more than 3000 ms since Configure. The check stands before the early return, so
    // even a frame that changes no pixel can make the state ready.
    if (timestamps.time0 - m_configTime.time0 > 3000) m_state = kReady;
    m_timeDelta.Update(timestamps.time0);
    const int64_t dt = m_timeDelta.GetDelta();
    if (dt == 0) return;
    // A zero or negative reference interval would make the exponent meaningless: the frame then
    // replaces the background outright rather than leaving it frozen or producing NaN.
    const double exponent = m_referenceTimeDiffMs > 0 ? static_cast<double>(dt) / static_cast<double>(m_referenceTimeDiffMs)
                                                      : 1e9;
    const float f = static_cast<float>(std::pow(1.0 - static_cast<double>(m_referenceNewWeight), exponent));
    // The two weights are 15-bit fixed point and add up to 32767. With the defaults, 100 ms keeps
    // 29490 and 200 ms keeps 0.81, that is 26541. The largest sum, 32767 x 255 x 128, is about
    // 1.07 billion and fits 32 bits.
    const int32_t keep = static_cast<int16_t>(std::clamp(f, 0.0f, 1.0f) * 32767.0f);
    const int32_t take = 32767 - keep;
    // A frame of another size is not refused: only the top left part common to background, mask
    // and frame is updated.
    const int32_t rows = std::min({m_height, m_mask.GetRowCount(), image.dy});
    const int32_t cols = std::min(m_width, image.dx);
    for (int32_t y = 0; y < rows; ++y) {
        int16_t* b = m_background + static_cast<std::size_t>(y) * m_stride;
        const TTGray* p = image.Row(y);
        for (const CRun& run : m_mask.GetRow(y))
            for (int32_t x = std::max(run.start, 0); x < std::min(run.end, cols); ++x)
                b[x] = static_cast<int16_t>((keep * b[x] + take * (p[x].y * 128)) >> 15);
    }
}

void CVCASimpleBlurBck::Diff(TCImageView<TTGray>& result, const TCImageView<TTGray>& image) const {
    Guard(109, "Diff");
    const int32_t rows = std::min({result.dy, m_height, m_mask.GetRowCount(), image.dy});
    const int32_t cols = std::min({m_width, image.dx, result.dx});
    for (int32_t y = 0; y < rows; ++y) {
        const int16_t* b = m_background + static_cast<std::size_t>(y) * m_stride;
        const TTGray* p = image.Row(y);
        TTGray* r = result.Row(y);
        // Without its fraction bits the background lies in 0..255, so the difference fits a byte:
        // sample 17663 is gray 137, which is 91 away from pixel 228.
        for (const CRun& run : m_mask.GetRow(y))
            for (int32_t x = std::max(run.start, 0); x < std::min(run.end, cols); ++x)
                r[x].y = static_cast<uint8_t>(std::abs((b[x] >> 7) - p[x].y));
    }
}

// The mask plays no part here: pixels outside it are copied as they are stored.
void CVCASimpleBlurBck::GetBck8Image(TCImageView<TTGray>& result) const {
    Guard(142, "GetBck8Image");
    const int32_t rows = std::min(result.dy, m_height);
    const int32_t cols = std::min(result.dx, m_width);
    for (int32_t y = 0; y < rows; ++y) {
        const int16_t* b = m_background + static_cast<std::size_t>(y) * m_stride;
        TTGray* r = result.Row(y);
        for (int32_t x = 0; x < cols; ++x) r[x].y = static_cast<uint8_t>(b[x] >> 7);
    }
}

CData CVCASimpleBlurBck::GetAuxData() const {
    CData data;
    if (m_state == kNotConfigured || m_width <= 0 || m_height <= 0) return data;
    CKWImage image;
    image.CreateBySizeInPixels(kPixelFormatGray, m_width, m_height);
    for (int32_t y = 0; y < m_height; ++y) {
        uint8_t* row = image.GetPtrAs<uint8_t>(0, y);
        const int16_t* b = m_background + static_cast<std::size_t>(y) * m_stride;
        // Saving drops the 7 fraction bits: 17663 is written as 137 and comes back as 17536.
        for (int32_t x = 0; x < m_width; ++x) row[x] = static_cast<uint8_t>(b[x] >> 7);
    }
    auto blob = std::make_shared<CBinData>();
    image.ToBindata(blob);
    data.Add(tk::Bck, CBinDataRef(blob));
    return data;
}

// All checks come before the first sample is written, so a refusal changes nothing. State and
// clock are left alone even on success: a loaded background does not make the object ready.
bool CVCASimpleBlurBck::SetAuxData(const CData& data) {
    if (m_state == kNotConfigured) return false;
    const int at = data.Find(tk::Bck);
    if (at < 0 || data.At(at).value.GetType() != CData::dtBinary) return false;
    const CBinDataRef& blob = data.At(at).value.GetBinary();
    if (!blob) return false;
    // A damaged blob is refused like a missing one: the learnt background stays as it was.
    CKWImage image;
    try {
        image.LoadFromBuff(blob->Data(), blob->Size());
    } catch (const CException&) {
        return false;
    }
    if (image.IsEmpty() || image.GetPixelFormat() != kPixelFormatGray) return false;
    // A background saved for another size belongs to another configuration.
    if (image.GetDxInPixels() != m_width || image.GetDyInPixels() != m_height) return false;
    const int32_t rows = m_height, cols = m_width;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* row = image.GetPtrAs<uint8_t>(0, y);
        int16_t* b = m_background + static_cast<std::size_t>(y) * m_stride;
        for (int32_t x = 0; x < cols; ++x) b[x] = static_cast<int16_t>(row[x] * 128);
    }
    return true;
}

// Reports the values in effect, defaults included. Threshold is output only: Configure derives it
// from Sensitivity.
CData CVCASimpleBlurBck::GetConfiguration() const {
    CData out;
    const int at = m_configuration.Find(tk::Masks);
    if (at >= 0 && m_configuration.At(at).value.GetData()) out.AddData(tk::Masks, CData(*m_configuration.At(at).value.GetData()));
    out.Add(tk::Sensitivity, static_cast<double>(m_sensitivity));
    out.Add(tk::Threshold, m_threshold);
    out.Add(tk::ReferenceTimeDiffMs, m_referenceTimeDiffMs);
    out.Add(tk::ReferenceNewWeight, static_cast<double>(m_referenceNewWeight));
    return out;
}

}  // namespace kwlib

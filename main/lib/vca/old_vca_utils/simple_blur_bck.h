// The pieces the image-based detectors share: masks built from a "Masks" configuration tree, the
// time between successive frames, and a slowly updated blurred background of a gray image.
//
// "Masks" is a nested tree whose items are polygons, each a 16-bit integer array x0, y0, x1, y1,
// ... in virtual units (16384 span the image width on both axes); item names do not matter.
//
// CVCASimpleBlurBck keeps a time-weighted running average of the frames inside its mask, in 16-bit
// fixed point with 7 fraction bits: a frame dt ms after the previous one moves the background by
// 1 - (1 - weight)^(dt / referenceTimeDiffMs) toward it. The first frame after Configure only
// starts the clock; a frame whose time goes backwards leaves the background alone.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/kwimage_impl.h"
#include "main/lib/base/utils.h"
#include "main/lib/imgproc/mask.h"

namespace kwlib {

inline constexpr const char* kSimpleBlurBckSource = "main/lib/vca/old_vca_utils/simple_blur_bck";

// One pixel polygon per usable "Masks" item, in order; an item with fewer than two
// values gives no polygon. An item that is not a 16-bit integer array raises CDataException with
// its index.
std::list<CPolygon> ReadMaskPolygons(const CData& masks, int32_t width);
// The same, with the whole frame's rectangle when no polygon results.
std::list<CPolygon> ReadMaskPolygonsOrFrame(const CData& masks, int32_t width, int32_t height);
// The mask of the polygons at width x height; no polygon gives the whole frame.
void BuildMask(CMask& mask, const CData& masks, int32_t width, int32_t height);
// The nested "Masks" of a configuration, or an empty tree when it has none (the whole frame).
const CData& MasksOf(const CData& configuration);

class CFrameTimeDelta {
public:
    static constexpr int32_t kNormal = 0;
    static constexpr int32_t kFirst = 1;
    static constexpr int32_t kBackwards = 2;

    void Reset() noexcept {
        m_last = -1;
        m_status = kFirst;
    }
    void Update(int64_t time) noexcept;
    int64_t GetDelta() const noexcept { return m_delta; }
    int32_t GetStatus() const noexcept { return m_status; }

private:
    int64_t m_last = -1;
    int32_t m_status = kFirst;
    int64_t m_delta = 0;
};

class CVCASimpleBlurBck {
public:
    static constexpr int32_t kNotConfigured = 1;
    static constexpr int32_t kConfigured = 2;
    // More than 3000 ms of frames since Configure.
    static constexpr int32_t kReady = 3;

    // Reads "Masks", "Sensitivity" (double), "ReferenceTimeDiffMs" (int64) and
    // "ReferenceNewWeight" (double); the background restarts at gray 128. Always true.
    bool Configure(const CData& configuration, int32_t width, int32_t height, const CTimestampSet& timestamps);
    // `image` has the background's size (the mask's coordinates).
    void Add(const TCImageView<TTGray>& image, const CTimestampSet& timestamps);
    // |background - image| inside the mask; other pixels of result keep their values.
    void Diff(TCImageView<TTGray>& result, const TCImageView<TTGray>& image) const;
    // The background as 8-bit gray over result's width x height.
    void GetBck8Image(TCImageView<TTGray>& result) const;
    // {"Bck": the background as an 8-bit gray image in serial form}; empty while not configured.
    CData GetAuxData() const;
    // Loads "Bck" into the background; false while not configured or without a raw-data "Bck"
    // that holds a gray image of the background's size.
    bool SetAuxData(const CData& data);
    CData GetConfiguration() const;

    int32_t GetState() const noexcept { return m_state; }
    int32_t GetWidth() const noexcept { return m_width; }
    int32_t GetHeight() const noexcept { return m_height; }
    float GetSensitivity() const noexcept { return m_sensitivity; }
    int32_t GetThreshold() const noexcept { return m_threshold; }
    const CMask& GetMask() const noexcept { return m_mask; }
    // Gray value x 128 at (x, y).
    int16_t Sample(int32_t x, int32_t y) const { return m_background[static_cast<std::size_t>(y) * m_stride + x]; }

private:
    void Guard(int line, const char* function) const;

    CMask m_mask;
    float m_sensitivity = 0;
    int32_t m_threshold = 0;
    int64_t m_referenceTimeDiffMs = 0;
    float m_referenceNewWeight = 0;
    CTimestampSet m_configTime;
    std::shared_ptr<std::vector<int16_t>> m_buffer;
    int16_t* m_background = nullptr;
    int32_t m_stride = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    CFrameTimeDelta m_timeDelta;
    int32_t m_state = kNotConfigured;
    CData m_configuration;
};

}  // namespace kwlib

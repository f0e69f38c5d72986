// CMotionBackgroundModel: a per-pixel running mean and variance of a gray picture that marks as
// foreground the pixels lying too far from their mean. A change of the whole picture's brightness
// (lights, iris, clouds) is taken out first: each frame is compared at the background's overall
// brightness, so that only local changes count as motion.
//
// "Sensitivity" (0..100, default 70) sets how far a pixel must lie from its mean: from 6 standard
// deviations and 40 gray levels at 0 down to 2 and 4 at 100. Background pixels follow the picture
// with 5 % per 100 ms, foreground pixels 20 times slower; a pixel that stays foreground for 3 s
// becomes background at its new value, so that something that stops (or the ghost of what stood
// in the first frame) is absorbed.
#pragma once

#include <cstdint>
#include <vector>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/kwimage_impl.h"

namespace kwlib {

class CMotionBackgroundModel {
public:
    // Reads "Sensitivity" (double) and sizes the buffers for width x height; the model learns anew.
    void Configure(const CData& configuration, int32_t width, int32_t height);
    // The number of foreground pixels; the foreground image (255 = foreground) then shows this
    // frame. A frame of another size restarts the model at that size (no foreground).
    int32_t Detect(const TCImageView<TTGray>& image, int64_t timeMs);

    float GetSensitivity() const noexcept { return m_sensitivity; }
    int32_t GetWidth() const noexcept { return m_width; }
    int32_t GetHeight() const noexcept { return m_height; }
    // width x height bytes, rows of width.
    const std::vector<uint8_t>& GetForeground() const noexcept { return m_foreground; }

private:
    void Restart(int32_t width, int32_t height);

    float m_sensitivity = 70;
    int32_t m_width = 0, m_height = 0;
    std::vector<float> m_mean, m_variance;
    std::vector<uint8_t> m_foreground;
    // How long each pixel has been foreground without a break, in ms (at most 3000).
    std::vector<uint16_t> m_foregroundMs;
    bool m_started = false;
    int64_t m_lastTime = 0;
};

}  // namespace kwlib

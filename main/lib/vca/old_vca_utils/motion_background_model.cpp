/*
 * Marks the pixels of a grey image that differ from a learned background and returns their count.
 * Each pixel has a running mean and variance; a frame is scaled to the background's overall
 * brightness, tested against a fixed and a variance-based threshold, and then learned from. The
 * first frame after Configure or a size change becomes the background itself, so it reports 0.
 */
#include "main/lib/vca/old_vca_utils/motion_background_model.h"

#include <algorithm>
#include <cmath>

namespace kwlib {

namespace {

constexpr float kInitialVariance = 25.0f;
// These bounds hold the deviation between 2 and 30 grey levels: a still pixel's variance cannot
// shrink to 0, nor a flickering one's grow without end.
constexpr float kMinVariance = 4.0f;
constexpr float kMaxVariance = 900.0f;
// A pixel that has differed from its mean for this long is taken as the new background: what
// stopped there, or the ghost of what stood there in the first frame.
constexpr int32_t kAbsorbMs = 3000;

}  // namespace

void CMotionBackgroundModel::Configure(const CData& configuration, int32_t width, int32_t height) {
    const int at = configuration.Find(tk::Sensitivity);
    // A value stored as another type, an integer for instance, is ignored and 70 is used.
    m_sensitivity = at >= 0 && configuration.At(at).value.GetType() == CData::dtDouble
                        ? static_cast<float>(configuration.At(at).value.GetDouble())
                        : 70.0f;
    if (!(m_sensitivity >= 0)) m_sensitivity = 0;  // NaN too
    m_sensitivity = std::min(m_sensitivity, 100.0f);
    Restart(width, height);
}

void CMotionBackgroundModel::Restart(int32_t width, int32_t height) {
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    const std::size_t n = static_cast<std::size_t>(m_width) * m_height;
    m_mean.assign(n, 0.0f);
    m_variance.assign(n, kInitialVariance);
    m_foreground.assign(n, 0);
    m_foregroundMs.assign(n, 0);
    m_started = false;
}

int32_t CMotionBackgroundModel::Detect(const TCImageView<TTGray>& image, int64_t timeMs) {
    if (image.dx != m_width || image.dy != m_height || !image.ptr) {
        Restart(image.ptr ? image.dx : 0, image.ptr ? image.dy : 0);
        if (!image.ptr) return 0;
    }
    if (!m_started) {
        for (int32_t y = 0; y < m_height; ++y) {
            const TTGray* row = image.Row(y);
            float* mean = &m_mean[static_cast<std::size_t>(y) * m_width];
            for (int32_t x = 0; x < m_width; ++x) mean[x] = row[x].y;
        }
        m_started = true;
        m_lastTime = timeMs;
        return 0;
    }
    // Time running backwards counts as 0 ms, which makes alpha 0 so that nothing is learned; a
    // long gap counts as at most 10 s.
    const int64_t dt = std::clamp<int64_t>(timeMs - m_lastTime, 0, 10000);
    m_lastTime = std::max(m_lastTime, timeMs);
    // The learning rate follows elapsed time, not the number of frames: 100 ms gives 0.05, 200 ms
    // gives 1 - 0.95 * 0.95 = 0.0975.
    const float alpha = 1.0f - static_cast<float>(std::pow(0.95, static_cast<double>(dt) / 100.0));
    const float slowAlpha = alpha / 20.0f;

    // The picture's overall brightness against the background's.
    double sumMean = 0, sumImage = 0;
    for (int32_t y = 0; y < m_height; ++y) {
        const TTGray* row = image.Row(y);
        const float* mean = &m_mean[static_cast<std::size_t>(y) * m_width];
        for (int32_t x = 0; x < m_width; ++x) {
            sumMean += mean[x];
            sumImage += row[x].y;
        }
    }
    const float gain = sumImage > 0 ? static_cast<float>(sumMean / sumImage) : 1.0f;

    const float s = m_sensitivity / 100.0f;
    // At sensitivity 70, k is 3.2 and minDiff 14.8; with the initial variance of 25 a pixel must
    // then differ by more than 3.2 * 5 = 16 levels.
    const float k = 6.0f - 4.0f * s;
    const float k2 = k * k;
    const float minDiff = 40.0f - 36.0f * s;
    int32_t count = 0;
    for (int32_t y = 0; y < m_height; ++y) {
        const TTGray* row = image.Row(y);
        const std::size_t base = static_cast<std::size_t>(y) * m_width;
        for (int32_t x = 0; x < m_width; ++x) {
            float& mean = m_mean[base + x];
            float& var = m_variance[base + x];
            const float d = row[x].y * gain - mean;
            bool fg = std::fabs(d) > minDiff && d * d > k2 * var;
            uint16_t& age = m_foregroundMs[base + x];
            // Adds up unbroken foreground time: at 40 ms per frame the 75th frame reaches 3000.
            // The cap also keeps the sum within 16 bits.
            age = fg ? static_cast<uint16_t>(std::min<int64_t>(age + dt, kAbsorbMs)) : 0;
            if (fg && age >= kAbsorbMs) {
                mean = row[x].y * gain;
                var = kInitialVariance;
                age = 0;
                fg = false;
                m_foreground[base + x] = 0;
                continue;
            }
            m_foreground[base + x] = fg ? 255 : 0;
            count += fg;
            const float a = fg ? slowAlpha : alpha;
            mean += a * d;
            // Foreground leaves the variance alone; otherwise a passing object would widen its own
            // threshold.
            if (!fg) var = std::clamp(var + a * (d * d - var), kMinVariance, kMaxVariance);
        }
    }
    // Keep the background at the picture's brightness, so the gain stays near 1.
    if (gain != 1.0f && dt > 0)
        for (float& m : m_mean) m = m + alpha * (m / gain - m);
    return count;
}

}  // namespace kwlib

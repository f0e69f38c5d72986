// Test support of the traffic-light models and the red-stop detector: a picture of a signal's
// lamps, drawn as discs over a dull housing and background, lit or dark as a script says, with
// optional sensor noise, shown to an image data cache frame by frame.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib::test {

struct CLampDisc {
    int32_t x, y, radius;
    int32_t code;  // the lamp's component code, as the script names it
};

// The European red-orange-green cycle, ms: red, red with orange, green, orange.
struct CRogCycle {
    int64_t red = 10000, redOrange = 2000, green = 10000, orange = 3000;
    int64_t Length() const noexcept { return red + redOrange + green + orange; }
    // The lit sum (red 1, orange 2, green 4) at `t` ms into the cycle.
    int32_t LitSum(int64_t t) const noexcept {
        t %= Length();
        if (t < red) return 1;
        if ((t -= red) < redOrange) return 3;
        if ((t -= redOrange) < green) return 4;
        return 2;
    }
};

class CSignalScene {
public:
    CSignalScene(std::vector<CLampDisc> lamps, int32_t width = 160, int32_t height = 120, uint32_t noise = 0)
        : frames(width, height), m_lamps(std::move(lamps)), m_noise(noise) {}

    // The picture with the lamps whose codes are in `litSum` lit, shown at `t`.
    void Show(int64_t t, int32_t litSum) {
        if (!m_noise && litSum == m_shown) {
            frames.Show(t);
            return;
        }
        m_shown = litSum;
        if (m_owner.empty()) {
            // Which lamp covers each pixel, once.
            m_owner.assign(std::size_t(frames.Width()) * std::size_t(frames.Height()), -1);
            for (int32_t y = 0; y < frames.Height(); ++y)
                for (int32_t x = 0; x < frames.Width(); ++x)
                    for (std::size_t k = 0; k < m_lamps.size(); ++k) {
                        const CLampDisc& l = m_lamps[k];
                        const int32_t dx = x - l.x, dy = y - l.y;
                        if (dx * dx + dy * dy <= l.radius * l.radius)
                            m_owner[std::size_t(y) * std::size_t(frames.Width()) + std::size_t(x)] = int8_t(k);
                    }
        }
        std::size_t i = 0;
        for (int32_t y = 0; y < frames.Height(); ++y)
            for (int32_t x = 0; x < frames.Width(); ++x, ++i) {
                const int8_t k = m_owner[i];
                int32_t v = k < 0 ? 40 : (litSum & m_lamps[std::size_t(k)].code) ? 225 : 70;
                if (m_noise) {
                    m_seed = m_seed * 1103515245u + 12345u;
                    v += int32_t((m_seed >> 16) % (2 * m_noise + 1)) - int32_t(m_noise);
                }
                frames.At(x, y) = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        frames.Show(t);
    }

    CLumaFrames frames;

private:
    std::vector<CLampDisc> m_lamps;
    uint32_t m_noise;
    uint32_t m_seed = 1;
    std::vector<int8_t> m_owner;
    int32_t m_shown = -1;
};

}  // namespace kwlib::test

// A watched line of the feature-line detectors: sample points classified against mid gray and
// a debounced on/off state.
#pragma once

#include <cstdint>
#include <vector>

#include "main/lib/base/image_rw.h"

namespace kwlib {

class CSampleLine {
public:
    struct CSamplePoint {
        int32_t x = 0;
        int32_t y = 0;
        bool hit = false;
    };

    // How long agreeing frames must last before an off line switches on, in milliseconds.
    static constexpr int64_t kSwitchOnDelay = 1000;

    // An on line, on since `now`.
    explicit CSampleLine(int64_t now = 0) : onSince(now) {}

    // Classifies one point against 127 with `sign` (+1 bright counts, -1 dark counts).
    void SamplePoint(TCImageX<unsigned char, int>& image, CSamplePoint& point, int sign, uint32_t& positive,
                     uint32_t& negative);
    // Samples all points (first end, inner points, second end) and advances the state.
    void Update(TCImageX<unsigned char, int>& image, int64_t now);

    uint32_t hits = 0;
    uint32_t misses = 0;
    bool inverted = false;
    int64_t onSince = -1;
    int64_t offSince = -1;
    int64_t pendingSince = -1;
    int32_t kind = 0;
    CSamplePoint firstEnd;
    CSamplePoint secondEnd;
    std::vector<CSamplePoint> innerPoints;
    bool on = true;
};

}  // namespace kwlib

/*
 * Turns the brightness at a line's points into a debounced on/off state: Update tallies them
 * through SamplePoint, then needs lasting agreement to switch on but a single disagreeing frame to
 * switch off.
 */
#include "main/lib/imgproc/sample_line.h"

namespace kwlib {

void CSampleLine::SamplePoint(TCImageX<unsigned char, int>& image, CSamplePoint& point, int sign, uint32_t& positive,
                              uint32_t& negative) {
    const unsigned char* px = image.GetWritePtr() + static_cast<std::ptrdiff_t>(point.y) * image.stride + point.x;
    // A pixel of exactly 127 gives 0: a miss, but not a negative one.
    const int v = sign * (int{*px} - 127);
    point.hit = v > 0;
    if (v > 0) {
        ++hits;
        ++positive;
    } else {
        ++misses;
        if (v < 0) ++negative;
    }
}

void CSampleLine::Update(TCImageX<unsigned char, int>& image, int64_t now) {
    hits = misses = 0;
    uint32_t positive = 0, negative = 0;
    const int sign = (kind == 1) == inverted ? 1 : -1;
    SamplePoint(image, firstEnd, sign, positive, negative);
    for (CSamplePoint& p : innerPoints) SamplePoint(image, p, sign, positive, negative);
    SamplePoint(image, secondEnd, sign, positive, negative);

    // Strictly over 80 percent: 9 hits of 10 pass, 4 of 5 do not.
    const bool agrees = (misses == 0 || hits * 100u / (hits + misses) > 80u) && 4 * negative < positive;
    if (agrees) {
        if (on) return;
        if (pendingSince == -1) {
            pendingSince = now;
        } else if (now - pendingSince >= kSwitchOnDelay) {
            onSince = now;
            offSince = -1;
            pendingSince = -1;
            on = true;
        }
        return;
    }
    // Mostly opposite contrast flips the polarity, which takes effect at the next Update.
    if (negative > positive) inverted = !inverted;
    if (on) {
        onSince = -1;
        offSince = now;
        on = false;
    }
    pendingSince = -1;
}

}  // namespace kwlib

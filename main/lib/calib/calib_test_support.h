// Helpers shared by the calibration tests.
#pragma once

#include <cmath>

#include "main/lib/calib/geometry.h"

namespace kwlib::test {

// A pinhole camera 10 m above the ground, tilted down by 20 degrees, focal length 12000
// virtual units: ground (X across, Y forward, metres) to virtual image coordinates.
inline CPointF Camera(double x, double y) {
    const double tilt = 20 * M_PI / 180, height = 10, focal = 12000;
    const double up = y * std::sin(tilt) - height * std::cos(tilt);
    const double depth = y * std::cos(tilt) + height * std::sin(tilt);
    return {float(8192 + focal * x / depth), float(8192 - focal * up / depth)};
}

inline CPoint Rounded(const CPointF& p) { return {int32_t(std::lround(p.x)), int32_t(std::lround(p.y))}; }

}  // namespace kwlib::test

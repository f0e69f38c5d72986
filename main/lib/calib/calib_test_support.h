// Helpers shared by the calibration tests.
#pragma once

#include <cmath>

#include "main/lib/base/base_test_support.h"
#include "main/lib/base/geometry/geometry.h"

namespace kwlib::test {

// The calibrators log through the library's logger, which the library's start-up registers.
inline const bool kCalibrationLoggerRegistered = (EnsureLoggerRegistered(), true);

// A pinhole camera 10 m above the ground, tilted down by 20 degrees, focal length 12000
// virtual units: a point (X across, Y forward, Z up, metres) to virtual image coordinates.
inline CPointF Camera(double x, double y, double z = 0) {
    const double tilt = 20 * M_PI / 180, height = 10, focal = 12000;
    const double up = y * std::sin(tilt) + (z - height) * std::cos(tilt);
    const double depth = y * std::cos(tilt) - (z - height) * std::sin(tilt);
    return {float(8192 + focal * x / depth), float(8192 - focal * up / depth)};
}

inline CPoint Rounded(const CPointF& p) { return {int32_t(std::lround(p.x)), int32_t(std::lround(p.y))}; }

}  // namespace kwlib::test

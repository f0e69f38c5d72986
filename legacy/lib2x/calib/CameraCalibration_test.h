#pragma once
// A real camera calibration for tests, as a 2.x configuration tree.
#include <cmath>
#include <string>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/calib/Calibrator.h"

namespace ynq::test {

inline int CalibToken(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// A pinhole camera 10 m above the ground, tilted down by 20 degrees, focal length 12000
// virtual units: a point (X across, Y forward, Z up, metres) to virtual image coordinates.
inline TVirtPoint Camera(double x, double y, double z = 0) {
  const double tilt = 20 * M_PI / 180, height = 10, focal = 12000;
  const double up = y * std::sin(tilt) + (z - height) * std::cos(tilt);
  const double depth = y * std::cos(tilt) - (z - height) * std::sin(tilt);
  return {int32_t(std::lround(8192 + focal * x / depth)), int32_t(std::lround(8192 - focal * up / depth))};
}

// A 7 x 17 m ground rectangle from (-3.5, 15) with 2 m poles at its corners P0 and P2:
// ground coordinates are then (X + 3.5, Y - 15).
inline CRefData CameraConfiguration() {
  const TVirtPoint p[4] = {Camera(-3.5, 15), Camera(3.5, 15), Camera(3.5, 32), Camera(-3.5, 32)};
  CRefData tree;
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    tree->AddInt(CalibToken(("X" + n + "Virtual").c_str()), p[i].x);
    tree->AddInt(CalibToken(("Y" + n + "Virtual").c_str()), p[i].y);
  }
  tree->AddDouble(CalibToken("Distance01"), 7.0);
  tree->AddDouble(CalibToken("Distance03"), 17.0);
  CRefData highs;
  for (const TVirtPoint& top : {Camera(-3.5, 15, 2), Camera(3.5, 32, 2)}) {
    CRefData pole;
    pole->AddInt(CalibToken("X0Virtual"), 0);
    pole->AddInt(CalibToken("Y0Virtual"), 0);
    pole->AddInt(CalibToken("X1Virtual"), top.x);
    pole->AddInt(CalibToken("Y1Virtual"), top.y);
    highs->AddRefData(0, pole);
  }
  tree->AddRefData(CalibToken("Highs"), highs);
  tree->AddDouble(CalibToken("HighInMeter"), 2.0);
  return tree;
}

} // namespace ynq::test

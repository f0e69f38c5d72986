#pragma once
// A linear one-dimensional calibrator for the tests: world = (coordinate - origin) / scale along
// one image axis; its iso-lines are perpendicular to that axis.
#include "legacy/lib1x/geometry/GroundCalibrator.h"

namespace kwtest {

class CLinearCalibrator : public NBase::C1DCalibrator {
public:
  CLinearCalibrator(bool alongX, double origin, double scale) : alongX_(alongX), origin_(origin), scale_(scale) {}
  double GetValue(const NBase::TKWPoint& p) const override { return ((alongX_ ? p.x : p.y) - origin_) / scale_; }
  bool GetIsoLine(double value, NBase::CLine& line, NBase::TKWPointF& base) const override {
    const double at = origin_ + value * scale_;
    base = alongX_ ? NBase::TKWPointF(at, 0) : NBase::TKWPointF(0, at);
    if (alongX_)
      line.SetThroughPoints(at, 0, at, 1);
    else
      line.SetThroughPoints(0, at, 1, at);
    return true;
  }

private:
  bool alongX_;
  double origin_, scale_;
};

} // namespace kwtest

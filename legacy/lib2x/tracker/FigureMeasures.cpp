/*
 * Measures an outline by picking its extreme points in the image, moving them onto lines related
 * to the horizon and asking the calibrator for ground distances. Width and height both choose
 * their extremes along a direction rounded by Direction100, while area sends each outline point to
 * the ground. Width and area report failure as NaN, height as 0, so callers must test them
 * differently.
 */
#include "legacy/lib2x/tracker/FigureMeasures.h"

#include <cmath>
#include <limits>

#include "legacy/lib2x/calib/Calibrator.h"

namespace ynq {
namespace {

constexpr float kEps = 1e-6f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TVirtPoint ToVirtual(const CPolygon::TPoint& p, int32_t width) {
  return {PixelToVirtual(p.x, width), PixelToVirtual(p.y, width)};
}

int32_t Round(float v) { return static_cast<int32_t>(std::lround(v)); }

// The line's direction scaled to length 100, rounded to whole numbers.
void Direction100(const CLine2D& line, int& dx, int& dy) {
  TCPoint<float> point;
  float dirY = 0, dirX = 0;
  line.GetPointAndDirection(point, dirY, dirX);
  float x = 0, y = 0;
  // FindExtremePoints takes whole numbers, so the direction is scaled up before rounding: (3, 4)
  // becomes (60, 80), while a unit vector would round to (1, 1).
  ScaleVector(dirX, dirY, 100, kEps, x, y);
  dx = Round(x);
  dy = Round(y);
}

float GroundDistance(const CCalibrator2D& calibrator, const TVirtPoint& a, const TVirtPoint& b) {
  TGroundPoint ga, gb;
  // NaN rather than 0 keeps an unknown distance apart from two points that coincide.
  if (!calibrator.ImageToWorld(ga, a) || !calibrator.ImageToWorld(gb, b))
    return kNaN;
  return std::hypot(ga.x - gb.x, ga.y - gb.y);
}

} // namespace

float MeasureFigureWidth(const CPolygon& outline, const CCalibrator2D& calibrator, int32_t frameWidth,
                         CLine2D& parallel, TCPoint<int32_t>& q) {
  if (outline.Count() == 0)
    return kNaN;
  CLine2D horizon;
  int lo = 0, hi = 0;
  if (calibrator.HasHorizon() && calibrator.GetHorizon(horizon)) {
    int dx = 0, dy = 0;
    Direction100(horizon, dx, dy);
    outline.FindExtremePoints(dx, dy, lo, hi);
    TVirtPoint f = ToVirtual(outline[lo], frameWidth), k = ToVirtual(outline[hi], frameWidth);
    // After the swap F is the point farther from the horizon, which the parallel and Q below rely
    // on.
    if (horizon.SquaredDistanceTo(float(k.x), float(k.y)) > horizon.SquaredDistanceTo(float(f.x), float(f.y)))
      std::swap(f, k);
    calibrator.GetHorizonParallel(parallel, f);
    // The perpendicular to the horizon through K.
    const CLine2D perpendicular(float(k.x), float(k.y), float(k.x) - float(dy), float(k.y) + float(dx), kEps);
    TCPoint<float> meet{float(k.x), float(k.y)};
    IntersectLines(parallel, perpendicular, meet, kEps);
    q = {Round(meet.x), Round(meet.y)};
    return GroundDistance(calibrator, f, q);
  }
  outline.FindExtremePoints(1, 0, lo, hi);
  return GroundDistance(calibrator, ToVirtual(outline[lo], frameWidth), ToVirtual(outline[hi], frameWidth));
}

float MeasureFigureHeight(const CPolygon& outline, const CCalibrator2D& calibrator, int32_t frameWidth,
                          CLine2D& vertical, CLine2D& footVertical) {
  CLine2D horizon;
  if (outline.Count() == 0 || !calibrator.HasHorizon() || !calibrator.GetHorizon(horizon))
    return 0;
  // The outline is const and its stored centroid may be out of date, so the geometry is refreshed
  // on a copy.
  CPolygon copy = outline;
  copy.UpdateGeometry();
  const TVirtPoint c = ToVirtual({copy.centroidX, copy.centroidY}, frameWidth);
  calibrator.GetVerticalLine(vertical, {float(c.x), float(c.y)});
  int dx = 0, dy = 0;
  Direction100(vertical, dx, dy);
  int lo = 0, hi = 0;
  outline.FindExtremePoints(dx, dy, lo, hi);
  TVirtPoint foot = ToVirtual(outline[lo], frameWidth), top = ToVirtual(outline[hi], frameWidth);
  // Image y grows downwards, so the extreme with the larger y is the foot.
  if (top.y > foot.y)
    std::swap(foot, top);
  calibrator.GetVerticalLine(footVertical, {float(foot.x), float(foot.y)});
  CLine2D topParallel;
  if (!calibrator.GetHorizonParallel(topParallel, top))
    return 0;
  TCPoint<float> meet;
  // The top is slid along the horizon's direction until it stands on the vertical through the
  // foot, so a figure that leans sideways is still measured upright.
  if (!IntersectLines(topParallel, footVertical, meet, kEps))
    return 0;
  return calibrator.GetHeight({Round(meet.x), Round(meet.y)}, foot);
}

float MeasureFigureArea(const CPolygon& outline, const CCalibrator2D& calibrator, int32_t frameWidth) {
  const int n = outline.Count();
  if (n < 3)
    return kNaN;
  std::vector<TGroundPoint> g(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    if (!calibrator.ImageToWorld(g[size_t(i)], ToVirtual(outline[i], frameWidth)))
      return kNaN;
  double s = 0;
  for (int i = 0; i < n; ++i) {
    const TGroundPoint& p = g[size_t(i)];
    const TGroundPoint& r = g[size_t((i + 1) % n)];
    // The modulo closes the ring. A 2 by 2 metre square sums to 8 and gives 4; fabs makes the
    // winding order irrelevant.
    s += double(p.x) * r.y - double(r.x) * p.y;
  }
  return static_cast<float>(std::fabs(s) / 2);
}

} // namespace ynq

/*
 * Turns the percent and metre settings into pixel and squared limits and measures polygon pairs
 * against them. Both measures try the boxes first and search the outlines only for pairs that may
 * be close. IsFusionClose chooses between ground and image by the sign of fusionGroundLimit, so
 * Configure must have set the limits. Input polygons are not modified; stale geometry is worked
 * out on local copies.
 */
#include "legacy/lib2x/tracker/Proximity.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/calib/Calibrator.h"

namespace ynq::tracker {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// Clamping keeps a huge squared value large; a plain cast could turn it negative and make it look
// close.
int32_t Saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

int64_t BoxGapSquared(const CPolygon& a, const CPolygon& b) {
  // Centre distance less both half lengths, in whole numbers: 0..10 and 100..110 give 100 - 5 - 5
  // = 90. Overlapping spans come out negative and count as 0.
  auto gap = [](int64_t lo1, int64_t hi1, int64_t lo2, int64_t hi2) {
    const int64_t g = std::llabs((lo1 + hi1) / 2 - (lo2 + hi2) / 2) - (hi1 - lo1) / 2 - (hi2 - lo2) / 2;
    return std::max<int64_t>(g, 0);
  };
  const int64_t gx = gap(a.left, a.right, b.left, b.right), gy = gap(a.top, a.bottom, b.top, b.bottom);
  return gx * gx + gy * gy;
}

bool BoxesOverlap(const CPolygon& a, const CPolygon& b) {
  // Strict comparison: boxes that merely share an edge do not overlap.
  return std::min(a.right, b.right) - std::max(a.left, b.left) > 0 &&
         std::min(a.bottom, b.bottom) - std::max(a.top, b.top) > 0;
}

// The closest points of the two boxes taken as rectangles.
void ClosestBoxPoints(const CPolygon& a, const CPolygon& b, TCPoint<int32_t>& pa, TCPoint<int32_t>& pb) {
  // Separate or touching spans yield their facing ends. Overlapping spans give both points the
  // same coordinate, so that axis adds nothing to the distance.
  auto axis = [](int32_t lo1, int32_t hi1, int32_t lo2, int32_t hi2, int32_t& p1, int32_t& p2) {
    if (hi1 <= lo2) {
      p1 = hi1;
      p2 = lo2;
    } else if (hi2 <= lo1) {
      p1 = lo1;
      p2 = hi2;
    } else {
      p1 = p2 = std::max(lo1, lo2);
    }
  };
  axis(a.left, a.right, b.left, b.right, pa.x, pb.x);
  axis(a.top, a.bottom, b.top, b.bottom, pa.y, pb.y);
}

bool GroundDistance16(const CFigureProximity& s, const TCPoint<int32_t>& pa, const TCPoint<int32_t>& pb,
                      int32_t& squared) {
  float metres2 = 0;
  const bool valid = s.calibrator != nullptr && s.calibrator->GetPixelDistance2(metres2, s.frameWidth, pa, pb);
  // Sixteen units a square metre: 0.75 m gives 0.5625 x 16 = 9. A failed measurement leaves 0,
  // which would read as touching, so callers must check the result first.
  squared = valid ? Saturate(static_cast<int64_t>(double(metres2) * 16)) : 0;
  return valid;
}

// The geometry of a polygon whose cache is stale is computed on a copy.
const CPolygon& Updated(const CPolygon& p, CPolygon& scratch) {
  // The result refers either to p or to scratch, so both must outlive it.
  if (p.geometryValid)
    return p;
  scratch = p;
  scratch.UpdateGeometry();
  return scratch;
}

} // namespace

int32_t PercentToPixels(int32_t width, double percent) {
  if (width <= 0)
    return 0;
  // 30 % at width 640 is 160 x 0.3 = 48 pixels; 1 % is 1.6 and rounds to 2.
  const int32_t p = static_cast<int32_t>(width * 0.25 * percent / 100 + 0.5);
  const int32_t v = VirtualFromPixel(p, width);
  return PixelFromVirtual(v, width);
}

void CFigureProximity::Configure(const CCalibrator2D* calib, int32_t width, int32_t height,
                                 const CRefData& configuration) {
  calibrator = calib;
  frameWidth = width;
  frameHeight = height;
  // An empty handle is replaced by an empty tree, so the lookups below fall back to their
  // defaults.
  const CRefData tree = configuration ? configuration : CRefData();
  maxFollowingDistance = PercentToPixels(width, tree->GetInt(Token("MaxFollowingDistance"), 30));
  followingHysteresisToCollusion = tree->GetInt(Token("FollowingHysteresisToCollusion"), 50);
  hysteresis = (float(followingHysteresisToCollusion) + 100) / 100;
  hysteresisSquared = hysteresis * hysteresis;
  float metres = -1;
  tree->GetFloat(Token("FusionDistanceMeter"), metres, -1.0f);
  // A positive distance in metres takes precedence over the percentage: 0.5 m gives 0.25 x 16 = 4.
  // Otherwise -1 marks fusion as measured in the image.
  if (metres > 0) {
    fusionGroundLimit = Saturate(static_cast<int64_t>(double(metres) * double(metres) * 16));
  } else {
    fusionGroundLimit = -1;
    const int32_t d = PercentToPixels(width, tree->GetInt(Token("FusionDistance"), 1));
    fusionDistanceSquared = Saturate(int64_t(d) * d);
  }
  const int64_t d = maxFollowingDistance, h = followingHysteresisToCollusion;
  // Multiplies before dividing to keep precision: 48 pixels with hysteresis 50 give 2304 x 22500 /
  // 10000 = 5184.
  maxFollowingDistanceHysteresisSquared = Saturate(d * d * (h + 100) * (h + 100) / 10000);
}

int32_t PolygonGap(bool& near, int32_t limit, const CPolygon& a0, const CPolygon& b0) {
  near = false;
  CPolygon sa, sb;
  const CPolygon& a = Updated(a0, sa);
  const CPolygon& b = Updated(b0, sb);
  const int64_t boxGap = BoxGapSquared(a, b);
  // Distant pairs skip the outline search. The factor 256 puts their score well above the limit.
  if (boxGap > limit)
    return Saturate(boxGap * 256);
  int32_t distance = 0;
  if (!a.Intersects(b)) {
    bool valid = false;
    int bVertex = 0;
    distance = PolygonDistance(valid, bVertex, a, b);
    if (!valid) {
      // Polygons of fewer than three points: the gap of their boxes stands for the outline gap.
      distance = Saturate(boxGap);
    }
  }
  // The comparison is strict, so with a limit of 0 not even overlapping polygons are near.
  if (distance < limit)
    near = true;
  if (distance > 0)
    return distance;
  // Overlapping or touching outlines score below zero, lower the closer their centroids are: a
  // squared distance of 100 gives -21474836. Equal centroids are handled apart to avoid dividing
  // by zero.
  const int64_t cx = int64_t(a.centroidX) - b.centroidX, cy = int64_t(a.centroidY) - b.centroidY;
  const int64_t c = cx * cx + cy * cy;
  return c == 0 ? INT32_MIN : static_cast<int32_t>(int64_t(INT32_MIN) / c);
}

bool OutlineGroundDistance(const CPolygon& a0, const CFigureProximity& settings, int32_t& squared,
                           const CPolygon& b0) {
  CPolygon sa, sb;
  const CPolygon& a = Updated(a0, sa);
  const CPolygon& b = Updated(b0, sb);
  bool bVertex = false;
  int vertex = 0, edge = 0;
  TCPoint<int32_t> point;
  if (FindClosestPolygonPoints(bVertex, vertex, edge, point, a, b) < 0) {
    squared = 0;
    return false;
  }
  // The closest pair is a vertex of one polygon and a point on the other; bVertex tells whose
  // vertex it is. The pair is chosen in the image and only then measured on the ground.
  const TCPoint<int32_t> v = bVertex ? b[vertex] : a[vertex];
  return GroundDistance16(settings, v, point, squared);
}

bool IsFusionClose(const CPolygon& a0, const CPolygon& b0, const CFigureProximity& settings) {
  CPolygon sa, sb;
  const CPolygon& a = Updated(a0, sa);
  const CPolygon& b = Updated(b0, sb);
  if (settings.fusionGroundLimit >= 0) {
    // Close or overlapping boxes only admit the pair to the outline test, which decides. If either
    // needed ground measurement fails, the pair is not close.
    bool boxesClose = BoxesOverlap(a, b);
    if (!boxesClose) {
      TCPoint<int32_t> pa, pb;
      ClosestBoxPoints(a, b, pa, pb);
      int32_t squared = 0;
      boxesClose = GroundDistance16(settings, pa, pb, squared) && squared < settings.fusionGroundLimit;
    }
    if (!boxesClose)
      return false;
    int32_t squared = 0;
    return OutlineGroundDistance(a, settings, squared, b) && squared < settings.fusionGroundLimit;
  }
  bool near = false;
  // Only the flag matters here; the score is dropped.
  PolygonGap(near, settings.fusionDistanceSquared, a, b);
  return near;
}

void RescaleVector(TCPoint<float>& v, float length, float minimum) {
  const float n = std::sqrt(v.x * v.x + v.y * v.y);
  // A zero vector with a minimum of 0 passes both tests unchanged, which avoids a division by
  // zero.
  if (minimum > n)
    v = {0, 0};
  else if (n > 0)
    v = {v.x * length / n, v.y * length / n};
}

} // namespace ynq::tracker

#pragma once
// Distance settings of the tracker (following and fusion distances, read from its mode
// configuration) and the two measures built on them: an image-space gap score of two polygons
// and the fusion test, which measures on the ground when a fusion distance in metres is set.
#include <cstdint>

#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/geometry/Polygon.h"

namespace ynq {
class CCalibrator2D;
}

namespace ynq::tracker {

class CFigureProximity {
public:
  // Keys of the mode configuration: "MaxFollowingDistance" (Int percent, 30),
  // "FollowingHysteresisToCollusion" (Int, 50), "FusionDistanceMeter" (Float, -1),
  // "FusionDistance" (Int percent, 1). Percentages are of a quarter of the frame width.
  void Configure(const CCalibrator2D* calibrator, int32_t frameWidth, int32_t frameHeight,
                 const CRefData& configuration);

  float hysteresis = 1.5f;
  float hysteresisSquared = 2.25f;
  int32_t followingHysteresisToCollusion = 50;
  int32_t maxFollowingDistance = 0;
  int32_t maxFollowingDistanceHysteresisSquared = 0;
  // In the calibrator's squared ground units (16 a square metre); -1 when fusion is measured in
  // the image.
  int32_t fusionGroundLimit = -1;
  int32_t fusionDistanceSquared = 0;
  const CCalibrator2D* calibrator = nullptr;
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
};

// Pixels of `percent` of a quarter of the frame width, passed once through virtual units.
int32_t PercentToPixels(int32_t width, double percent);

// Scores how far apart two polygons are: a box gap above `limit` gives it x 256; otherwise the
// outline gap, or for overlapping polygons INT32_MIN / (squared centroid distance), INT32_MIN for
// coinciding centroids. `near` is set when the outline gap is below `limit`.
int32_t PolygonGap(bool& near, int32_t limit, const CPolygon& a, const CPolygon& b);
// Squared ground distance (16 units a square metre) of the closest points of the outlines;
// false when either point has no ground position.
bool OutlineGroundDistance(const CPolygon& a, const CFigureProximity& settings, int32_t& squared,
                           const CPolygon& b);
bool IsFusionClose(const CPolygon& a, const CPolygon& b, const CFigureProximity& settings);
// v becomes (0, 0) when shorter than `minimum`, else is scaled to `length`.
void RescaleVector(TCPoint<float>& v, float length, float minimum);

} // namespace ynq::tracker

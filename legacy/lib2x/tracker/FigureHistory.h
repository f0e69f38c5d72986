#pragma once
// One committed frame of a figure's track: positions and sizes in pixels of the tracker's frame,
// the frame's time, and the ground positions (sixteenths of a metre) of the centroid and of the
// smoothed centroid as the calibration gave them. The tracking rules read these histories.
#include <cstdint>
#include <list>

#include "legacy/lib2x/geometry/Geometry.h"

namespace ynq {
class CCalibrator2D;
}

namespace ynq::tracker {

struct TFigureHistoryItem {
  int32_t cx = 0, cy = 0;
  int32_t sx = 0, sy = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t area = 0;
  int32_t primitiveArea = 0;
  int32_t groupCount = 0;
  int32_t change = 0;
  int32_t category = 0;
  int32_t type = 0;
  int64_t time = 0;
  TCPoint<int32_t> ground{};
  TCPoint<int32_t> smoothedGround{};
  int32_t width16 = 0, height16 = 0;
  bool tracked = false;
  int32_t shadowClass = 0, shadowLevel = 0;
  bool groundValid = false;
  bool smoothedGroundValid = false;
  bool groundComputed = false;

  // Both centroids in virtual units of a frame `frameWidth` wide (the width for x and y) to the
  // ground; without a calibrator both are invalid. Marks the positions computed.
  void UpdateGroundPositions(const CCalibrator2D* calibrator, int32_t frameWidth);
  // Inside when left <= x < right and top <= y < bottom.
  bool BoxContains(int32_t x, int32_t y) const { return left <= x && x < right && top <= y && y < bottom; }
};

using TFigureHistory = std::list<TFigureHistoryItem>;

// The squared ground distance of the centroids in square metres: ((dx^2 + dy^2) / 16) * 0.0625,
// dx and dy in sixteenths (64-bit).
float GroundDistanceSquared(const TFigureHistoryItem& a, const TFigureHistoryItem& b);

// The ground position (sixteenths) of a pixel point: the calibrator's, false without one or
// when it gives none.
bool PixelToGround16(const CCalibrator2D* calibrator, int32_t frameWidth, int32_t x, int32_t y,
                     TCPoint<int32_t>& out);

} // namespace ynq::tracker

#pragma once
// Calibrated measures of a figure's outline (pixels of a frame `frameWidth` wide): its ground
// width and its height in metres, its ground area in square metres. Points go to the
// calibrator in virtual units, v = (p * 16384 + w / 2) / w on both axes.
#include <cstdint>

#include "legacy/lib2x/geometry/Geometry.h"
#include "legacy/lib2x/geometry/Polygon.h"

namespace ynq {

class CCalibrator2D;

// With a horizon: between the extreme point F farther from the horizon and the point Q where the
// line through F parallel to the horizon meets the perpendicular through the other extreme point
// (that line and Q are returned); without one, between the leftmost and the rightmost point.
// NaN when a point has no ground position or the outline has no point.
float MeasureFigureWidth(const CPolygon& outline, const CCalibrator2D& calibrator, int32_t frameWidth,
                         CLine2D& parallel, TCPoint<int32_t>& q);
// 0 without a horizon, or when the lines do not meet. `vertical` is the vertical through the
// centroid, `footVertical` the one through the foot.
float MeasureFigureHeight(const CPolygon& outline, const CCalibrator2D& calibrator, int32_t frameWidth,
                          CLine2D& vertical, CLine2D& footVertical);
// The shoelace area of the outline's ground points; NaN when a point has no ground position or
// the outline has fewer than three points.
float MeasureFigureArea(const CPolygon& outline, const CCalibrator2D& calibrator, int32_t frameWidth);

} // namespace ynq

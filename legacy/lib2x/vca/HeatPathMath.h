#pragma once
// The heat path's geometry: lines added into a coarse map of 16-bit cells, the open uniform
// B-spline that smooths trajectories, and the nine-point distance between two paths.
#include <cstdint>
#include <vector>

#include "legacy/lib2x/geometry/Geometry.h"

namespace ynq {

using TPathPoints = std::vector<TCPoint<int32_t>>;

// Adds v to the cells from `from` up to but not including `to` (both clamped into the map),
// one per step of the major axis; equal points add the start cell only. Cells saturate at 65535
// rather than wrap, so a long dwell never turns a hot cell cold. A map of no cells takes nothing.
void AddLineToMap(TCPoint<int32_t> from, TCPoint<int32_t> to, uint16_t* cells, int width, int height, uint16_t v);

// m samples of the open uniform B-spline of the order over the points as control points (Cox-de
// Boor); the last sample is the last point. Coordinates truncate to int. No points or no
// samples give an empty result; an order above the point count is lowered to it.
TPathPoints SampleBSpline(const TPathPoints& points, int order, int samples);

// The sum of the squared distances of nine corresponding points: the first, and the points at
// j * n / 8 - 1 for j = 1..8 (the last being the last). Shorter paths than eight points use the
// nearest valid index (0), so no index falls before the start; an empty path is infinitely far.
int64_t PathDistance(const TPathPoints& a, const TPathPoints& b);

} // namespace ynq

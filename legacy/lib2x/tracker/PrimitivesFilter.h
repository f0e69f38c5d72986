#pragma once
// Between the background models and the tracker: drops primitives that are too small, too wide,
// too narrow in pixels or too narrow on the ground, optionally replaces the kept ones by their
// convex hulls, and thins the result to at most 50, the smallest first. Every input primitive's
// verdict is kept by its serial so that the drawing can show it.
#include <cstdint>
#include <map>

#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/geometry/Polygon.h"

namespace ynq {

class CCalibrator2D;

// 0 kept, 1 box holds too few pixels, 2 too wide, 3 too narrow, 4 narrow on the ground, 5
// deleted to keep at most 50.
enum TPrimitiveVerdict { kKept = 0, kTooFewPixels = 1, kTooWide = 2, kTooNarrow = 3, kGroundNarrow = 4, kThinnedOut = 5 };

void SetPrimitiveFilterDefaults(CRefData& tree);

class CPrimitivesFilter {
public:
  static constexpr int kMaxPrimitives = 50;

  // `configuration` is the "PrimitiveFilter" sub-tree of the mode configuration.
  void Configure(const CCalibrator2D* calibrator, const CRefData& configuration, int32_t frameWidth);
  void Run(const CPolygonList& input);

  std::map<int64_t, const CPolygon*> source_of_;
  std::map<int64_t, int> index_of_;
  std::map<int64_t, int> verdict_;
  CPolygonList output_;
  bool use_convex_hulls_ = true;
  int32_t frame_width_ = 0;
  float min_ground_width_sq_ = 0.25f;
  const CCalibrator2D* calibrator_ = nullptr;
  int32_t min_box_pixels_ = 4;
  int32_t min_width_ = 0, max_width_ = 0;
};

} // namespace ynq

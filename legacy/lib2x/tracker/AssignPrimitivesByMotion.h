#pragma once
// One new primitive at most for each visible figure of one tracked state: the one nearest to
// where the figure is expected to be, with displacement along its expected motion mostly
// forgiven. A greedy one-to-one matching over a table of costs, cheapest first. Used by the
// night-mode step, which has lamps rather than outlines to follow.
#include <cstdint>
#include <vector>

#include "legacy/lib2x/tracker/TrackerInterface.h"

namespace ynq {
class CCalibrator2D;
}

namespace ynq::tracker {

struct TPredictedMotion {
  int32_t dx = 0, dy = 0;
  int32_t k = 51; // along-track share, 1/64
  bool direction_only = false;
};

// The motion of a tracked figure over its last 500 ms, or the fixed direction (0, 50) with
// radius 10 for any other; `radius` is the search radius in pixels.
TPredictedMotion PredictMotion(const CFigure& figure, int32_t& radius);
// The cost of a primitive at offset d from the figure's centre; `behind` when it lies behind.
int64_t MotionCost(TCPoint<int32_t> d, const TPredictedMotion& m, bool& behind);

// Refusal codes in the cost table: too far in the image, no ground distance, too far on the
// ground, outside the search radius or already given.
enum : int64_t { kCostTooFar = -1, kCostNoGround = -2, kCostGroundTooFar = -3, kCostRefused = -4 };

class CMotionAssignment {
public:
  struct TEntry {
    int32_t primitive, figure;
    int64_t cost;
  };
  // Gives primitives of `in` to the figures whose tracked flag equals `tracked`; the rest go to
  // `leftOver` in input order. Needs a calibrator that maps the points to the ground.
  void Assign(TFigureMap& figures, TPrimitiveList& leftOver, const TPrimitiveList& in, bool tracked,
              const CCalibrator2D* calibrator, int32_t frameWidth);

  std::vector<TEntry> costs_;
  std::vector<CFigure*> figures_;
  std::vector<CPolygon*> primitives_;
};

} // namespace ynq::tracker

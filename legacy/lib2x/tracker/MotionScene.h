#pragma once
// The simple background's motion scene: the difference image thresholded to a half-size
// foreground image (0 or 255), the share of it that is foreground, and its regions traced into
// polygons (at most 50, back in difference-image coordinates).
//
// The boundary follower walks the region's own boundary pixels in four directions with the
// background kept on its left (it tries a left turn first, then straight on, a right turn and
// back), writing 2 into every pixel it leaves. It starts at a region pixel whose left neighbour
// is background, heading north, and ends when it stands on the start pixel again about to repeat
// its first move (or cannot leave the start at all); so a region is traced once, from its first
// start pixel in row order, and its diagonal-only neighbours are regions of their own.
#include <climits>
#include <cstdint>
#include <vector>

#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/geometry/Mask.h"
#include "legacy/lib2x/geometry/Polygon.h"
#include "legacy/lib2x/image/KWImage2x.h"

namespace ynq {

class CBlockSelectiveBackground;

// Type 1: the input's size, 255 where input >= t. Type 2: half the size, 255 where any pixel of
// the 2 x 2 block is >= t. "Invalid range" for an input without pixels; "not implemented with
// this scaledown parameter" for any other type.
void ThresholdScaled(const TCImageView<TTGray>& in, TCImageView<TTGray>& out, int type, int threshold);

class CContourTracer {
public:
  // False when (x, y) is background or its left neighbour is not.
  bool Start(TCImageView<TTGray>& image, int x, int y);
  // One move along the boundary; the new position (the current one when it cannot move).
  TCPoint<int32_t> Step();
  bool Done() const { return done_; }

private:
  bool Region(int x, int y) const;

  int direction_ = 1, start_direction_ = 1, first_move_ = 0;
  bool first_step_ = true;
  int64_t steps_ = 0;
  bool done_ = false;
  int x_ = 0, y_ = 0, sx_ = 0, sy_ = 0;
  TCImageView<TTGray>* image_ = nullptr;
  uint8_t visit_value_ = 2, background_value_ = 0;
  TCPoint<int32_t> last_{};
};

struct TContourList {
  CPolygonList polygons;
  int step = 7, minLength = 10, maxLength = INT_MAX;
  std::vector<TCPoint<int32_t>> points;
};

// The points whose index is a multiple of n.
void PolygonFromPointsEvery(CPolygon& polygon, const std::vector<TCPoint<int32_t>>& points, int n);
// The number of points collected; 0 (points dropped) when the trace reached `maximum`.
int CollectContourPoints(std::vector<TCPoint<int32_t>>& points, CContourTracer& tracer, int maximum);
void TraceContourToPolygon(TContourList& list, TCImageView<TTGray>& image, int x, int y);
void TraceRegions(TContourList& list, TCImageView<TTGray>& image, int step, int minimum, int maximum);

class CMotionScene {
public:
  CMotionScene() { contours_.points.reserve(10000); }
  void Init(int width, int height, const CRefData& masks);
  void ProcessDifference(const TCImageView<TTGray>& difference);
  // |frame - background| thresholded, with the fill ratio; no polygons.
  void ProcessAgainstModel(const TCImageView<TTGray>& frame, const CBlockSelectiveBackground& model);

  int threshold = 10;
  int scale = 2;
  float fillRatio = 0;
  CPolygonList polygons;
  TCImageView<TTGray> difference, foreground;

private:
  void Threshold();
  void MakePolygons();

  bool first_init_ = true;
  int width_ = 0, height_ = 0;
  int min_length_ = 10, max_length_ = INT_MAX, point_step_ = 7;
  CRefData masks_config_;
  CMask mask_;
  TContourList contours_;
};

} // namespace ynq

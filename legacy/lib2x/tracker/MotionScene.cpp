/*
 * Turns a difference image, given or computed against a background model, into polygons around its
 * bright regions. CMotionScene::Init comes first, as it sets the scale and builds the mask; then a
 * frame is thresholded into `foreground`, masked, traced and scaled back to frame coordinates.
 * TraceRegions scans for left edges and lets a CContourTracer walk each boundary, thinning the
 * walked points into a polygon. Tracing writes its marks into `foreground`, so that image is no
 * longer purely 0 and 255 afterwards.
 */
#include "legacy/lib2x/tracker/MotionScene.h"

#include <algorithm>
#include <cstdlib>

#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/tracker/GrayImage.h"
#include "legacy/lib2x/tracker/BlockSelectiveBackground.h"

namespace ynq {
namespace {

constexpr const char* kSource = "main/lib/tracker/scene";

// North, east, south, west.
constexpr int kDx[5] = {0, 0, 1, 0, -1};
// Directions count from 1; index 0 stands for no direction, which Step uses when no neighbour is
// in the region.
constexpr int kDy[5] = {0, -1, 0, 1, 0};

// Quarter turns, clockwise when positive; the added 4 keeps the remainder non-negative: north (1)
// turned by -1 gives 4, west.
int Turn(int direction, int by) { return (direction - 1 + by + 4) % 4 + 1; }

} // namespace

void ThresholdScaled(const TCImageView<TTGray>& in, TCImageView<TTGray>& out, int type, int threshold) {
  if (!in.storage || in.ptr == nullptr)
    throw CException("Invalid range", kSource, 85);
  if (type == 1) {
    out.Create(in.dx, in.dy);
    for (int y = 0; y < in.dy; ++y)
      for (int x = 0; x < in.dx; ++x)
        out.At(x, y).y = in.At(x, y).y >= threshold ? 255 : 0;
    return;
  }
  // Halves the size: one pixel of a 2 x 2 block at the threshold is enough to set the output. An
  // odd last column or row is dropped, so width 5 gives 2.
  if (type == 2) {
    out.Create(in.dx / 2, in.dy / 2);
    FillGray(out, 0);
    for (int y = 0; y < out.dy; ++y)
      for (int x = 0; x < out.dx; ++x)
        if (in.At(2 * x, 2 * y).y >= threshold || in.At(2 * x + 1, 2 * y).y >= threshold ||
            in.At(2 * x, 2 * y + 1).y >= threshold || in.At(2 * x + 1, 2 * y + 1).y >= threshold)
          out.At(x, y).y = 255;
    return;
  }
  throw CException("not implemented with this scaledown parameter", kSource, type == 4 ? 99 : 107);
}

bool CContourTracer::Region(int x, int y) const {
  return x >= 0 && y >= 0 && x < image_->dx && y < image_->dy && image_->At(x, y).y != background_value_;
}

// Accepts only a region pixel with background or the image's edge to its west; otherwise the
// tracer stays done. The image is kept by pointer and must outlive the walk, which writes to it.
bool CContourTracer::Start(TCImageView<TTGray>& image, int x, int y) {
  image_ = &image;
  done_ = true;
  if (!Region(x, y) || Region(x - 1, y))
    return false;
  x_ = sx_ = x;
  y_ = sy_ = y;
  // The background lies to the west: heading north keeps it on the left.
  direction_ = start_direction_ = 1;
  first_move_ = 0;
  first_step_ = true;
  steps_ = 0;
  done_ = false;
  last_ = {x, y};
  return true;
}

// Moves one pixel along the boundary and returns the new position; once done, it keeps returning
// the last one, which CollectContourPoints relies on to see the end.
TCPoint<int32_t> CContourTracer::Step() {
  if (done_)
    return {x_, y_};
  ++steps_;
  if (!first_step_ || x_ != sx_ || y_ != sy_)
    image_->At(x_, y_).y = visit_value_;
  int chosen = 0;
  // Left, straight on, right, then back: trying the left first keeps the background on that side.
  // Diagonal neighbours do not connect.
  for (int by : {-1, 0, 1, 2}) {
    const int d = Turn(direction_, by);
    if (Region(x_ + kDx[d], y_ + kDy[d])) {
      chosen = d;
      break;
    }
  }
  if (chosen == 0) {
    // A region of one pixel: nothing to walk around.
    image_->At(x_, y_).y = visit_value_;
    done_ = true;
    return {x_, y_};
  }
  // Returning to the start is not enough to stop, as a thin region can pass through it twice.
  // Started in the middle of a vertical line of three pixels, the walk goes north, comes back,
  // goes south, and ends only when it would head north again.
  if (x_ == sx_ && y_ == sy_) {
    if (first_step_) {
      first_move_ = chosen;
    } else if (chosen == first_move_) {
      done_ = true;
      return {x_, y_};
    }
  }
  first_step_ = false;
  direction_ = chosen;
  x_ += kDx[chosen];
  y_ += kDy[chosen];
  // A boundary has at most four moves a pixel; a longer walk is no boundary walk.
  if (steps_ > 4 * int64_t(image_->dx) * int64_t(image_->dy) + 8)
    done_ = true;
  last_ = {x_, y_};
  return last_;
}

void PolygonFromPointsEvery(CPolygon& polygon, const std::vector<TCPoint<int32_t>>& points, int n) {
  polygon.Clear();
  // A step of 0 would never advance the loop; the caller's halving of a step of 1 gives exactly
  // that.
  if (n < 1)
    n = 1;
  for (size_t i = 0; i < points.size(); i += size_t(n))
    polygon.AddPoint(points[i].x, points[i].y);
}

int CollectContourPoints(std::vector<TCPoint<int32_t>>& points, CContourTracer& tracer, int maximum) {
  if (tracer.Done())
    return static_cast<int>(points.size());
  TCPoint<int32_t> last = points.empty() ? TCPoint<int32_t>{-1, -1} : points.back();
  for (;;) {
    TCPoint<int32_t> p = last;
    for (int i = 0; i < 6 && p == last && !tracer.Done(); ++i)
      p = tracer.Step();
    // The closing step repeats the start pixel, which is already stored as the last point, so it
    // is not added again.
    if (tracer.Done() && p == last)
      return static_cast<int>(points.size());
    points.push_back(p);
    last = p;
    // A contour reaching the maximum is thrown away whole, and the 0 makes the caller's minimum
    // length reject it.
    if (static_cast<int64_t>(points.size()) >= maximum) {
      points.clear();
      return 0;
    }
    if (tracer.Done())
      return static_cast<int>(points.size());
  }
}

void TraceContourToPolygon(TContourList& list, TCImageView<TTGray>& image, int x, int y) {
  CContourTracer tracer;
  if (!tracer.Start(image, x, y))
    return;
  list.polygons.emplace_back();
  list.points.clear();
  const int count = CollectContourPoints(list.points, tracer, list.maxLength);
  if (count < list.minLength) {
    list.polygons.pop_back();
    return;
  }
  // Short contours are sampled more densely to keep enough vertices. With step 7, 15 points give
  // indices 0, 7, 14; 14 points would give only two, so step 3 is used and gives five.
  const int n = 2 * list.step < count ? list.step : list.step / 2;
  CPolygon& polygon = list.polygons.back();
  PolygonFromPointsEvery(polygon, list.points, n);
  polygon.UpdateGeometry();
  if (polygon.Count() < 3)
    list.polygons.pop_back();
}

void TraceRegions(TContourList& list, TCImageView<TTGray>& image, int step, int minimum, int maximum) {
  list.polygons.clear();
  list.step = step;
  list.minLength = minimum;
  list.maxLength = maximum;
  // Tracing re-marks boundary pixels, so the visit value must differ from 255, or a blob would be
  // traced again from further rows of its left edge.
  for (int y = 2; y < image.dy - 2; ++y)
    for (int x = 2; x < image.dx - 2; ++x)
      if (image.At(x, y).y == 255 && image.At(x - 1, y).y == 0)
        TraceContourToPolygon(list, image, x, y);
  // Polygons inside another (holes, nested blobs) go.
  auto inside = [](const CPolygon& a, const CPolygon& b) {
    if (a.left < b.left || a.top < b.top || a.right > b.right || a.bottom > b.bottom)
      return false;
    // A polygon whose box has no width or no height is never counted as inside another.
    if (std::min(a.right, b.right) - std::max(a.left, b.left) <= 0 ||
        std::min(a.bottom, b.bottom) - std::max(a.top, b.top) <= 0)
      return false;
    return std::all_of(a.Points().begin(), a.Points().end(), [&](const auto& p) { return b.Contains(p); });
  };
  std::vector<bool> drop(list.polygons.size(), false);
  size_t i = 0;
  for (auto a = list.polygons.begin(); a != list.polygons.end(); ++a, ++i) {
    size_t j = 0;
    // Dropped polygons no longer count as containers, so of two that contain each other one
    // survives.
    for (auto b = list.polygons.begin(); b != list.polygons.end(); ++b, ++j)
      if (i != j && !drop[j] && inside(*a, *b)) {
        drop[i] = true;
        break;
      }
  }
  // `i` follows the original positions, advancing for erased polygons too, to stay in step with
  // `drop`.
  i = 0;
  for (auto a = list.polygons.begin(); a != list.polygons.end(); ++i)
    a = drop[i] ? list.polygons.erase(a) : std::next(a);
  for (CPolygon& p : list.polygons) {
    p.Simplify();
    p.UpdateGeometry();
  }
}

void CMotionScene::Init(int width, int height, const CRefData& masks) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  masks_config_ = masks ? masks : CRefData();
  // Defaults are set on the first call only, so a later Init keeps a changed scale.
  if (first_init_) {
    first_init_ = false;
    scale = 2;
    min_length_ = 10;
    max_length_ = INT_MAX;
    point_step_ = 7;
  }
  // Built at the foreground's size: a 320 x 240 frame at scale 2 needs a 160 x 120 mask.
  MaskFromRefData(mask_, masks_config_, width_ / scale, height_ / scale);
}

// The fill ratio is taken before MakePolygons applies the mask and clears the border, so
// masked-out pixels count too.
void CMotionScene::Threshold() {
  ThresholdScaled(difference, foreground, scale, threshold);
  int64_t set = 0;
  for (int y = 0; y < foreground.dy; ++y)
    for (int x = 0; x < foreground.dx; ++x)
      set += foreground.At(x, y).y != 0;
  const int64_t all = int64_t(foreground.dx) * foreground.dy;
  fillRatio = all > 0 ? static_cast<float>(double(set) / double(all)) : 0.f;
}

void CMotionScene::ProcessDifference(const TCImageView<TTGray>& image) {
  polygons.clear();
  if (image.ptr == nullptr) {
    difference = TCImageView<TTGray>(); // refused by the threshold step
  } else {
    CopyGray(image, difference);
  }
  Threshold();
  MakePolygons();
}

// Stops after the threshold: the polygon list stays empty until MakePolygons runs.
void CMotionScene::ProcessAgainstModel(const TCImageView<TTGray>& frame, const CBlockSelectiveBackground& model) {
  polygons.clear();
  model.Difference(frame, difference);
  Threshold();
}

void CMotionScene::MakePolygons() {
  // A mask of another size is ignored, leaving the whole foreground in use.
  if (mask_.GetRowCount() == foreground.dy && mask_.GetWidth() == foreground.dx) {
    for (int y = 0; y < foreground.dy; ++y) {
      int x = 0;
      // Clears the gaps between runs, whose ends are exclusive: with one run from 3 to 6 in a row
      // of 8, pixels 0 to 2 and 6 to 7 go.
      for (const kwlib::CRun& run : mask_.GetRow(y)) {
        for (; x < std::min(run.start, foreground.dx); ++x)
          foreground.At(x, y).y = 0;
        x = std::max(x, run.end);
      }
      for (; x < foreground.dx; ++x)
        foreground.At(x, y).y = 0;
    }
  }
  for (int x = 0; x < foreground.dx; ++x) {
    foreground.At(x, 0).y = 0;
    if (foreground.dy > 0)
      foreground.At(x, foreground.dy - 1).y = 0;
  }
  for (int y = 0; y < foreground.dy; ++y) {
    foreground.At(0, y).y = 0;
    if (foreground.dx > 0)
      foreground.At(foreground.dx - 1, y).y = 0;
  }
  TraceRegions(contours_, foreground, point_step_, min_length_, max_length_);
  // Keeps the 50 largest by area; among equals the earliest in the list goes first.
  while (contours_.polygons.size() > 50) {
    auto smallest = contours_.polygons.begin();
    for (auto it = contours_.polygons.begin(); it != contours_.polygons.end(); ++it)
      if (it->area < smallest->area)
        smallest = it;
    contours_.polygons.erase(smallest);
  }
  for (const CPolygon& p : contours_.polygons) {
    // Simplify may have left fewer than three vertices since the check made while tracing.
    if (p.Count() <= 2)
      continue;
    CPolygon scaled;
    for (const auto& q : p.Points())
      scaled.AddPoint(q.x * scale, q.y * scale);
    scaled.UpdateGeometry();
    polygons.push_back(scaled);
  }
}

} // namespace ynq

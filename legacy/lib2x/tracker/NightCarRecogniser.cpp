/*
 * Finds vehicles in a dark frame as pairs of bright blobs. Configure has to succeed first: it
 * stores the limits, the optional mask and the calibrator, and has SetDirectionLine derive the
 * line across the traffic that pairing needs. Process then turns the frame into a 0/1 image,
 * floods each blob to get its box and sorts the boxes by shape. PairLights matches boxes
 * best-first by ground distance, and RemoveInnerWideVehicles moves wide pairs inside another's
 * silhouette to a second list. The stages hand over through members, so their order is fixed.
 */
#include "legacy/lib2x/tracker/NightCarRecogniser.h"

#include <algorithm>
#include <cmath>
#include <list>

#include "legacy/lib2x/base/Synchron.h"
#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/calib/Calibrator.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// Whether the line crosses the rectangle (x1, y1 exclusive): its corners do not all lie on one
// side.
bool LineCrossesRect(const CLine2D& l, float x0, float y0, float x1, float y1) {
  bool below = false, above = false;
  for (float x : {x0, x1})
    for (float y : {y0, y1}) {
      const float v = l.a * x + l.b * y + l.c;
      // A corner exactly on the line counts for both sides, so a line that only touches a corner
      // still crosses.
      below = below || v <= 0;
      above = above || v >= 0;
    }
  return below && above;
}

} // namespace

CNightCarRecogniser::CNightCarRecogniser() : COsdable("night car recognizer") {
  lights_.reserve(100);
  rejected_.reserve(100);
  // Room for 200 x 200 = 40000 entries, the most PairLights asks for, so its resize does not
  // reallocate.
  pair_matrix_.reserve(size_t(kMaxLamps) * kMaxLamps);
}

CNightCarRecogniser::~CNightCarRecogniser() = default;

// Every early return leaves configured_ false, which keeps Process idle. The calibrator is kept as
// a plain pointer and used again while frames are processed, so it has to outlive that use.
bool CNightCarRecogniser::Configure(const CRefData& night0, const CRefData& highway0, int width, int height,
                                    const CCalibrator2D* calibrator) {
  configured_ = false;
  if (calibrator == nullptr)
    return false;
  {
    CAutoLock lock(&calibrator->Mutex());
    if (!calibrator->IsConfigured())
      return false;
  }
  const CRefData night = night0 ? night0 : CRefData();
  const CRefData highway = highway0 ? highway0 : CRefData();
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  threshold_ = night->GetInt(Token("Threshold"), 230);
  // The default grows with the width: at 320 it is (320 * 8653 + 8192) / 16384 = 169 pixels.
  area_threshold_ = night->GetInt(Token("AreaThreshold"), static_cast<int>((int64_t(width_) * 8653 + 8192) / 16384));
  distortion_limit_ = static_cast<float>(night->GetDouble(Token("DistortionLimit"), 3));
  const double minimum = night->GetDouble(Token("MinDistanceOfLights"), 0.48);
  const double maximum = night->GetDouble(Token("MaxDistanceOfLights"), 5);
  const float optimal = static_cast<float>(night->GetDouble(Token("OptimalDistanceOfLights"), 1.8));
  // Kept squared because ScorePair compares them with a squared distance; the default optimum 1.8
  // becomes 3.24.
  min_distance_sq_ = static_cast<float>(minimum * minimum);
  max_distance_sq_ = static_cast<float>(maximum * maximum);
  optimal_distance_sq_ = optimal * optimal;
  // Has to be set before SetDirectionLine, which projects through this member.
  calibrator_ = calibrator;
  const CRefData line = highway->GetRefData(Token("DirectionLineVirtual"));
  if (!SetDirectionLine(line->GetInt(Token("X0"), 0), line->GetInt(Token("Y0"), 0), line->GetInt(Token("X1"), 0),
                        line->GetInt(Token("Y1"), 0)))
    return false;
  // Stays false when no usable polygon is found, and then the whole frame is searched.
  has_masks_ = false;
  CRefData masks;
  if (night->FindRefData(Token("Masks"), masks)) {
    CPolygonList polygons;
    ReadPolygonList(polygons, masks, width_);
    polygons.remove_if([](const CPolygon& p) { return p.Count() == 0; });
    if (!polygons.empty() && width_ > 0 && height_ > 0) {
      CMask::Create(height_, masks_, width_, polygons);
      has_masks_ = true;
    }
  }
  configured_ = true;
  return true;
}

// The right angle is made on the ground, because perspective does not preserve it in the image: a
// ground direction (0, 9) becomes (-9, 0), is added to the first point and projected back. Failure
// clears configured_; success alone does not set it.
bool CNightCarRecogniser::SetDirectionLine(int x0, int y0, int x1, int y1) {
  direction_dx_ = x1 - x0;
  direction_dy_ = y1 - y0;
  TGroundPoint p0, p1;
  if (calibrator_ == nullptr || !calibrator_->ImageToWorld(p0, {x0, y0}) || !calibrator_->ImageToWorld(p1, {x1, y1})) {
    configured_ = false;
    return false;
  }
  const TGroundPoint d{p1.x - p0.x, p1.y - p0.y};
  TVirtPoint a, b;
  if (!calibrator_->WorldToImage(a, p0) || !calibrator_->WorldToImage(b, {p0.x - d.y, p0.y + d.x})) {
    configured_ = false;
    return false;
  }
  across_line_[0] = a.x, across_line_[1] = a.y, across_line_[2] = b.x, across_line_[3] = b.y;
  return true;
}

// Breadth-first flood: fill_stack_ is read from the front by index while neighbours are appended.
// A pixel gets its new value when it is queued, so it cannot be queued twice. The box is
// half-open: a single pixel at (5, 3) gives 5, 3, 6, 4. A region already holding `value` returns 0
// and leaves the box untouched.
int CNightCarRecogniser::FillRegion(int x, int y, uint8_t value, TRect& box) {
  const uint8_t seed = lamp_mask_.At(x, y).y;
  if (seed == value)
    return 0;
  fill_stack_.clear();
  fill_stack_.emplace_back(x, y);
  lamp_mask_.At(x, y).y = value;
  box = {x, y, x + 1, y + 1};
  int count = 0;
  for (size_t at = 0; at < fill_stack_.size(); ++at) {
    // Copied, not referenced, because emplace_back below may move the vector's storage.
    const auto [px, py] = fill_stack_[at];
    box.x0 = std::min(box.x0, px), box.y0 = std::min(box.y0, py);
    box.x1 = std::max(box.x1, px + 1), box.y1 = std::max(box.y1, py + 1);
    ++count;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = px + dx, ny = py + dy;
        if ((dx || dy) && nx >= 0 && ny >= 0 && nx < lamp_mask_.dx && ny < lamp_mask_.dy &&
            lamp_mask_.At(nx, ny).y == seed) {
          lamp_mask_.At(nx, ny).y = value;
          fill_stack_.emplace_back(nx, ny);
        }
      }
  }
  return count;
}

// The values in lamp_mask_ track progress: 1 is a bright pixel not yet visited, 250 a measured
// blob, 128 one that was too large, 0 the rest.
void CNightCarRecogniser::Process(const TCImageView<TTGray>& frame) {
  if (!configured_ || frame.ptr == nullptr || frame.dx <= 0 || frame.dy <= 0)
    return;
  lamp_mask_.Create(frame.dx, frame.dy);
  lights_.clear();
  rejected_.clear();
  removed_.clear();
  for (int y = 0; y < frame.dy; ++y)
    for (int x = 0; x < frame.dx; ++x)
      lamp_mask_.At(x, y).y = frame.At(x, y).y >= threshold_ ? 1 : 0;
  // A mask whose size differs from the frame's is ignored.
  if (has_masks_ && masks_.GetRowCount() == frame.dy && masks_.GetWidth() == frame.dx) {
    for (int y = 0; y < frame.dy; ++y) {
      int x = 0;
      // Clears the gaps between runs; x is the first column not yet dealt with, and the max below
      // keeps it from going back when runs overlap. Runs 2 to 5 and 8 to 10, ends exclusive, clear
      // columns 0, 1, 5, 6, 7 and from 10 on.
      for (const kwlib::CRun& run : masks_.GetRow(y)) {
        for (; x < std::min(run.start, frame.dx); ++x)
          lamp_mask_.At(x, y).y = 0;
        x = std::max(x, run.end);
      }
      for (; x < frame.dx; ++x)
        lamp_mask_.At(x, y).y = 0;
    }
  }
  for (int x = 0; x < frame.dx; ++x)
    lamp_mask_.At(x, 0).y = lamp_mask_.At(x, frame.dy - 1).y = 0;
  for (int y = 0; y < frame.dy; ++y)
    lamp_mask_.At(0, y).y = lamp_mask_.At(frame.dx - 1, y).y = 0;
  fill_stack_.reserve(size_t(frame.dx) * size_t(frame.dy));
  for (int y = 0; y < frame.dy; ++y)
    for (int x = 0; x < frame.dx; ++x) {
      if (lamp_mask_.At(x, y).y != 1)
        continue;
      TRect box;
      const int count = FillRegion(x, y, 250, box);
      if (count > area_threshold_) {
        FillRegion(x, y, 128, box);
        continue;
      }
      const int w = box.x1 - box.x0, h = box.y1 - box.y0;
      // Small blobs pass whatever their shape; once a side reaches 13 they must be compact: 14 x
      // 10 has ratio 1.4 and passes, 13 x 3 has 4.3 and is rejected.
      if ((w < 13 && h < 13) || float(std::max(w, h)) / float(std::min(w, h)) < 1.6f)
        lights_.push_back(box);
      else
        rejected_.push_back(box);
    }
  PairLights();
  RemoveInnerWideVehicles();
}

// `line` must be in pixels and belong to lamp a; b's box is tested against it with 3 rows of slack
// above and below. The result -1 cannot clash with a real score, which is an absolute value.
float CNightCarRecogniser::ScorePair(const TRect& a, const TRect& b, const CLine2D& line, TPair& pair) const {
  pair.score = -1;
  if (!LineCrossesRect(line, float(b.x0), float(b.y0 - 3), float(b.x1), float(b.y1 + 3)))
    return -1;
  const float ai = float(a.x1 - a.x0) * float(a.y1 - a.y0), aj = float(b.x1 - b.x0) * float(b.y1 - b.y0);
  // With the default limit 3 the larger box may have four times the smaller's area: 48 against 12
  // differs by 36 = 3 * 12 and passes.
  if (std::fabs(ai - aj) > distortion_limit_ * std::min(ai, aj))
    return -1;
  const TVirtPoint ca{(a.x0 + a.x1) / 2, (a.y0 + a.y1) / 2}, cb{(b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2};
  const int64_t ex = ca.x - cb.x, ey = ca.y - cb.y, e2 = ex * ex + ey * ey;
  // Refuses centres more than a quarter of the width apart, 80 pixels at 320.
  if (e2 > int64_t(width_) * width_ / 16)
    return -1;
  float r = 0;
  if (!calibrator_->GetPixelDistance2(r, width_, ca, cb))
    return -1;
  // The negated form refuses a NaN distance too.
  if (!(min_distance_sq_ < r && r < max_distance_sq_))
    return -1;
  const int64_t q = (int64_t(width_) * 410 + 8192) / 16384;
  // At width 320 q is 8, so lamps under 8 pixels apart get kind 0 whatever their ground distance;
  // 4.41 is 2.1 squared.
  pair.kind = e2 < q * q ? 0 : r >= 4.41f ? 2 : 1;
  pair.distance2 = r;
  pair.score = std::fabs(r - optimal_distance_sq_);
  return pair.score;
}

// Candidate (i, j) with i < j sits at j * n + i. Lamps beyond kMaxLamps, the last ones in scan
// order, take no part.
void CNightCarRecogniser::PairLights() {
  pair_info_.clear();
  const int n = std::min(static_cast<int>(lights_.size()), kMaxLamps);
  if (pair_matrix_.size() < size_t(n) * size_t(n))
    pair_matrix_.resize(size_t(n) * size_t(n));
  std::fill(pair_matrix_.begin(), pair_matrix_.begin() + ptrdiff_t(n) * n, TPair());
  std::list<int> sorted; // matrix indices by ascending score, a new entry before equal ones
  const CLine2D across(static_cast<float>(across_line_[0]), static_cast<float>(across_line_[1]),
                      static_cast<float>(across_line_[2]), static_cast<float>(across_line_[3]), 1e-6f);
  for (int i = 0; i + 1 < n; ++i) {
    const TRect& a = lights_[size_t(i)];
    const int cx = (a.x0 + a.x1) / 2, cy = (a.y0 + a.y1) / 2;
    CLine2D line;
    calibrator_->GetLineThrough(across, {float(PixelToVirtual(cx, width_)), float(PixelToVirtual(cy, width_))}, line);
    // ScorePair compares the line with pixel boxes, so it has to leave virtual coordinates first.
    line.VirtualToPixels(width_);
    for (int j = i + 1; j < n; ++j) {
      TPair& entry = pair_matrix_[size_t(j) * size_t(n) + size_t(i)];
      if (ScorePair(a, lights_[size_t(j)], line, entry) == -1)
        continue;
      entry.i = i;
      entry.j = j;
      auto at = std::find_if(sorted.begin(), sorted.end(),
                             [&](int k) { return pair_matrix_[size_t(k)].score >= entry.score; });
      sorted.insert(at, j * n + i);
    }
  }
  cars_.clear();
  for (int k : sorted) {
    // Copied because the loop below resets this very matrix entry.
    const TPair entry = pair_matrix_[size_t(k)];
    if (entry.score == -1)
      continue;
    const TRect& a = lights_[size_t(entry.i)];
    const TRect& b = lights_[size_t(entry.j)];
    CPolygon car;
    const int x0 = std::min(a.x0, b.x0), y0 = std::min(a.y0, b.y0), x1 = std::max(a.x1, b.x1),
              y1 = std::max(a.y1, b.y1);
    car.AddPoint(x0, y0);
    car.AddPoint(x1, y0);
    car.AddPoint(x1, y1);
    car.AddPoint(x0, y1);
    car.UpdateGeometry();
    pair_info_[car.serial] = entry;
    cars_.push_back(car);
    // Resets the rows and columns of both lamps, so a later candidate using either reads -1 and is
    // skipped: a lamp ends up in at most one car.
    for (int m = 0; m < n; ++m)
      for (int lamp : {entry.i, entry.j}) {
        pair_matrix_[size_t(lamp) * size_t(n) + size_t(m)] = TPair();
        pair_matrix_[size_t(m) * size_t(n) + size_t(lamp)] = TPair();
      }
  }
}

void CNightCarRecogniser::RemoveInnerWideVehicles() {
  const auto* calibrator3d = dynamic_cast<const CCalibrator3D*>(calibrator_);
  // Cars are only marked at first, so one that is itself dropped still has its silhouette tested
  // against the others.
  std::vector<bool> drop(cars_.size(), false);
  size_t ci = 0;
  for (auto c = cars_.begin(); c != cars_.end(); ++c, ++ci) {
    if (pair_info_[c->serial].kind != 2 || calibrator3d == nullptr)
      continue;
    const int m = (c->top + c->bottom) / 2;
    const TVirtPoint a{c->left < 4 ? 0 : c->left - 3, m}, b{std::min(c->right + 3, width_ - 1), m};
    TGroundPoint ga, gb;
    if (!calibrator_->PixelToWorld(ga, a, width_) || !calibrator_->PixelToWorld(gb, b, width_))
      continue;
    const TVirtPoint va = calibrator3d->FromMeterToVirt(ga, 3.5f), vb = calibrator3d->FromMeterToVirt(gb, 3.5f);
    CPolygon silhouette;
    silhouette.AddPoint(a.x, a.y);
    silhouette.AddPoint(b.x, b.y);
    silhouette.AddPoint(PixelFromVirtual(vb.x, width_), PixelFromVirtual(vb.y, width_));
    silhouette.AddPoint(PixelFromVirtual(va.x, width_), PixelFromVirtual(va.y, width_));
    size_t oi = 0;
    for (auto o = cars_.begin(); o != cars_.end(); ++o, ++oi)
      if (o != c && pair_info_[o->serial].kind == 2 && silhouette.Contains({o->centroidX, o->centroidY}))
        drop[oi] = true;
  }
  ci = 0;
  for (auto c = cars_.begin(); c != cars_.end(); ++ci) {
    if (drop[ci]) {
      // The iterator steps on before splice moves its node to the other list; ci advances either
      // way to stay in step with drop.
      removed_.splice(removed_.end(), cars_, c++);
    } else {
      ++c;
    }
  }
}

} // namespace ynq

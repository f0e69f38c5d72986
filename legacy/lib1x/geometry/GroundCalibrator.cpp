/*
 * Maps image points to ground positions and back, with an optional grid that remembers the forward
 * mapping cell by cell. The forward way reads two calibrators and tests a polygon; the way back
 * intersects the image lines on which each world coordinate is constant. Cells are filled by
 * IsInCalibratedArea when exact is false, and ImageToWorld turns to the grid once the last cell is
 * computed. Conversions read the calibrated flag first, then hold the calibrator's lock. Locks
 * nest from the calibrator to inner_ or to the grid's lock, never back.
 */
#include "legacy/lib1x/geometry/GroundCalibrator.h"

#include <cmath>

namespace NBase {

namespace {

int RoundHalfUp(double v) { return static_cast<int>(v + 0.5); }

} // namespace

void CCalibrationGrid::SetSize(int width, int height) {
  CSyncLock lock(&lock_);
  // One bad side empties both, so 16 by 0 becomes 0 by 0 and Cell can reject any point by testing
  // width_ alone.
  width_ = width > 0 && height > 0 ? width : 0;
  height_ = width > 0 && height > 0 ? height : 0;
  const size_t cells = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  state_.assign(cells, 0);
  values_.assign(cells * 2, 0);
  computed_ = 0;
  complete_.store(false, std::memory_order_release);
}

int CCalibrationGrid::ComputedCells() const {
  CSyncLock lock(const_cast<CMutex*>(&lock_));
  return computed_;
}

// The caller must hold lock_, since a first query writes the cell. On a 16 by 12 grid the point
// (5000, 6000) falls into cell (5, 6), index 6 * 16 + 5 = 101. The cell is computed from its own
// point (5120, 6144), not from the query, so the result does not depend on which point came first.
int CCalibrationGrid::Cell(const TKWPoint& point) {
  if (width_ <= 0)
    return -1;
  const TKWPoint c = GetPixelPointByVirtual(point, width_);
  if (c.x < 0 || c.x >= width_ || c.y < 0 || c.y >= height_)
    return -1;
  const int index = c.y * width_ + c.x;
  if (state_[index] == 0) {
    const TKWPoint v = GetVirtualPointByPixel(c, width_);
    computed_ += 1;
    // The flag may rise before the values are stored only because lock_ is held: a reader that
    // sees it must still take lock_ in Lookup.
    if (computed_ == width_ * height_)
      complete_.store(true, std::memory_order_release);
    state_[index] = owner_.AreaContains(v) ? 1 : 2;
    const TKWPointF w = owner_.DirectWorld(v);
    values_[2 * index] = static_cast<int32_t>(w.x * 16 + 0.5);
    values_[2 * index + 1] = static_cast<int32_t>(w.y * 16 + 0.5);
  }
  return index;
}

bool CCalibrationGrid::IsInside(const TKWPoint& point) {
  CSyncLock lock(&lock_);
  const int index = Cell(point);
  return index >= 0 && state_[index] != 2;
}

bool CCalibrationGrid::Lookup(const TKWPoint& point, int& worldX16, int& worldY16, bool& inGrid) {
  CSyncLock lock(&lock_);
  const int index = Cell(point);
  inGrid = index >= 0;
  if (index < 0)
    return false;
  worldX16 = values_[2 * index];
  worldY16 = values_[2 * index + 1];
  return state_[index] == 1;
}

void CGroundCalibrator::SetCalibrators(std::shared_ptr<const C1DCalibrator> worldX, std::shared_ptr<const C1DCalibrator> worldY) {
  CSyncLock lock(this);
  BumpMappingRevision();
  x_ = std::move(worldX);
  y_ = std::move(worldY);
}

void CGroundCalibrator::SetArea(const CPolygon& area) {
  CSyncLock lock(this);
  BumpMappingRevision();
  area_ = area;
}

void CGroundCalibrator::SetGrid(int width, int height) {
  CSyncLock lock(this);
  BumpMappingRevision();
  useGrid_ = width > 0 && height > 0;
  grid_.SetSize(width, height);
}

void CGroundCalibrator::SetHeightModel(const THeightModel& model) {
  CSyncLock lock(this);
  BumpMappingRevision();
  height_ = model;
  hasHeight_ = model.height != nullptr;
}

void CGroundCalibrator::ClearHeightModel() {
  CSyncLock lock(this);
  BumpMappingRevision();
  // height_ itself stays, so GetHorizon still returns the last model's reference line.
  hasHeight_ = false;
}

// The flag goes up only when both calibrators are present, so SetCalibrators has to come first. A
// call that leaves the flag as it was does not count as a change.
void CGroundCalibrator::SetCalibrated(bool calibrated) {
  CSyncLock lock(&inner_);
  const bool now = calibrated && x_ && y_;
  if (now != calibrated_)
    ++flagRevision_;
  calibrated_ = now;
}

void CGroundCalibrator::BumpMappingRevision() {
  CSyncLock lock(&inner_);
  ++mappingRevision_;
}

void CGroundCalibrator::GetRevision(int32_t& mapping, int32_t& flag) const {
  CSyncLock lock(const_cast<CMutex*>(&inner_));
  mapping = mappingRevision_;
  flag = flagRevision_;
}

bool CGroundCalibrator::Calibrated() const {
  CSyncLock lock(const_cast<CMutex*>(&inner_));
  return calibrated_;
}

bool CGroundCalibrator::IsCalibrated() const { return Calibrated(); }

bool CGroundCalibrator::HasHeightProjection() const {
  CSyncLock lock(const_cast<CGroundCalibrator*>(this));
  return hasHeight_ && !height_.skip;
}

CLine CGroundCalibrator::GetHorizon() const {
  CSyncLock lock(const_cast<CGroundCalibrator*>(this));
  return height_.reference;
}

bool CGroundCalibrator::IsInCalibratedArea(const TKWPoint& point, bool exact) {
  if (exact || !useGrid_)
    return area_.Contains(point);
  return grid_.IsInside(point);
}

// Takes no lock on purpose of order: Cell calls it while holding the grid's lock, and ImageToWorld
// takes that lock while holding the calibrator's, so locking the calibrator here could deadlock
// two threads. A missing calibrator gives 0.
TKWPointF CGroundCalibrator::DirectWorld(const TKWPoint& point) const {
  return {x_ ? x_->GetValue(point) : 0.0, y_ ? y_->GetValue(point) : 0.0};
}

bool CGroundCalibrator::ImageToWorld(TKWPointF& out, const TKWPoint& point) {
  if (!Calibrated())
    return false;
  CSyncLock lock(this);
  // Until the last cell is known the direct mapping answers, so the result for one point can
  // change slightly when the grid takes over.
  if (useGrid_ && grid_.IsComplete()) {
    int wx = 0, wy = 0;
    bool inGrid = false;
    const bool inside = grid_.Lookup(point, wx, wy, inGrid);
    if (inGrid)
      out = {wx / 16.0, wy / 16.0};
    return inside;
  }
  const bool inside = area_.Contains(point);
  out = DirectWorld(point);
  return inside;
}

bool CGroundCalibrator::PixelToWorld(TKWPointF& out, const TKWPoint& pixel, int frameWidth) {
  return ImageToWorld(out, GetVirtualPointByPixel(pixel, frameWidth));
}

bool CGroundCalibrator::GetDistance2(double& out, const TKWPoint& p1, const TKWPoint& p2) {
  if (!Calibrated())
    return false;
  CSyncLock lock(this);
  TKWPointF w1, w2;
  const bool in1 = ImageToWorld(w1, p1);
  const bool in2 = ImageToWorld(w2, p2);
  const double dx = w2.x - w1.x, dy = w2.y - w1.y;
  out = dx * dx + dy * dy;
  return in1 && in2;
}

bool CGroundCalibrator::GetPixelDistance2(int frameWidth, double& out, const TKWPoint& p1, const TKWPoint& p2) {
  return GetDistance2(out, GetVirtualPointByPixel(p1, frameWidth), GetVirtualPointByPixel(p2, frameWidth));
}

// A world position lies where two image lines cross, the one with this x and the one with this y.
// Both calibrators must be set; the callers check the calibrated flag beforehand.
bool CGroundCalibrator::IsoIntersection(TKWPointF& out, const TKWPointF& world) const {
  CLine l1, l2;
  TKWPointF b1, b2;
  if (!x_->GetIsoLine(world.x, l1, b1) || !y_->GetIsoLine(world.y, l2, b2))
    return false;
  return IntersectLines(out, l1, l2, kLineEps);
}

bool CGroundCalibrator::WorldToImageF(TKWPointF& out, const TKWPointF& world) {
  if (!Calibrated())
    return false;
  CSyncLock lock(this);
  return IsoIntersection(out, world);
}

bool CGroundCalibrator::WorldToImage(TKWPoint& out, const TKWPointF& world) {
  TKWPointF f;
  if (!WorldToImageF(f, world))
    return false;
  out = {RoundHalfUp(f.x), RoundHalfUp(f.y)};
  return true;
}

bool CGroundCalibrator::GetRotatedImagePoints(TKWPoint& q1, TKWPoint& q2, const TKWPoint& p1, const TKWPoint& p2, double angle) {
  if (!Calibrated())
    return false;
  CSyncLock lock(this);
  TKWPointF w1, w2;
  ImageToWorld(w1, p1);
  ImageToWorld(w2, p2);
  const double dx = w2.x - w1.x, dy = w2.y - w1.y;
  auto turned = [&](double t) {
    return TKWPointF(w1.x + std::cos(t) * dx - std::sin(t) * dy, w1.y + std::cos(t) * dy + std::sin(t) * dx);
  };
  // Both points go to locals first, so q1 and q2 are written together or not at all.
  TKWPoint a, b;
  if (!WorldToImage(a, turned(angle)) || !WorldToImage(b, turned(-angle)))
    return false;
  q1 = a;
  q2 = b;
  return true;
}

// Builds the line from a point towards a reference, which is either the fixed point v or the
// direction d. It fails when both ends coincide, as with d = (0, 0), because two equal points
// define no line.
bool CGroundCalibrator::LineToReference(CLine& line, const TKWPointF& from, bool isPoint, const TKWPointF& v,
                                        const TKWPoint& d) const {
  const TKWPointF to = isPoint ? v : TKWPointF(from.x + d.x, from.y + d.y);
  if (to == from)
    return false;
  line.SetThroughPoints(from, to, kLineEps);
  return true;
}

bool CGroundCalibrator::WorldToImageAtHeight(TKWPoint& out, double x, double y, double h) {
  if (!Calibrated())
    return false;
  CSyncLock lock(this);
  if (!hasHeight_ || height_.skip)
    return WorldToImage(out, {x, y});
  // Traced with g = (5000, 6000), d1 vertical, d2 horizontal, the reference line x = 8000 and
  // height h on y = 7300: lr meets the reference at p2 = (8000, 6000), toFirst carries it to s =
  // (8000, 7300), and toSecond carries it back to r = (5000, 7300) on lv.
  TKWPointF g;
  if (!IsoIntersection(g, {x, y}))
    return false;
  CLine lv, lh, lr, toFirst, toSecond;
  TKWPointF base, p2, s, r;
  if (!LineToReference(lv, g, height_.firstIsPoint, height_.v1, height_.d1) ||
      !height_.height->GetIsoLine(h, lh, base) ||
      !LineToReference(lr, g, height_.secondIsPoint, height_.v2, height_.d2))
    return false;
  if (!IntersectLines(p2, lr, height_.reference, kLineEps))
    return false;
  if (!LineToReference(toFirst, p2, height_.firstIsPoint, height_.v1, height_.d1) || !IntersectLines(s, toFirst, lh, kLineEps))
    return false;
  // If this last crossing does not exist, the point s already at height h is the answer.
  if (!LineToReference(toSecond, s, height_.secondIsPoint, height_.v2, height_.d2) || !IntersectLines(r, toSecond, lv, kLineEps))
    r = s;
  out = {RoundHalfUp(r.x), RoundHalfUp(r.y)};
  return true;
}

} // namespace NBase

/*
 * Holds the state and unit conversions that the tracker rules build on. A rule calls
 * BeginViolations, then Violate for each violating figure, then EndViolations; the three share
 * violations_ and previousCallTime_, so a pass that leaves out the last step loses its absence
 * count. Figure positions go through ToVirtual, which maps the frame width to 16384 units on both
 * axes, before they are compared with configured points. Construction and destruction attach to
 * and detach from the tracker in pairs.
 */
#include "legacy/lib1x/rules/TrackedObjectDetector.h"

#include <algorithm>

using NBase::CKWData;
using NBase::TKWPoint;
using NBase::TKWRect;

CTrackedObjectDetector_base::CTrackedObjectDetector_base(NBase::NTracker::CTrackerInterface* tracker) : tracker_(tracker) {
  if (tracker_)
    tracker_->AttachDetector();
}

CTrackedObjectDetector_base::~CTrackedObjectDetector_base() {
  if (tracker_)
    tracker_->DetachDetector();
}

void CTrackedObjectDetector_base::ReadObjectTypes(const CKWData& config) {
  acceptedTypes_.clear();
  const CKWData& list = config.ReadKWData("ObjectTypes");
  for (int i = 0; i < list.GetCount(); ++i) {
    if (list.GetType(i) != 'S')
      continue;
    const std::string name = list.ReadStdString(i, "");
    NBase::LogF("Object type observed: %s\n", name.c_str());
    acceptedTypes_.insert(NBase::ParseObjectType(name));
  }
}

void CTrackedObjectDetector_base::WriteObjectTypes(CKWData& config) const {
  CKWData list;
  for (int32_t code : acceptedTypes_)
    list.AppendString(NBase::GetObjectTypeName(code));
  config.AddKWData("ObjectTypes", &list);
}

void CTrackedObjectDetector_base::BeginViolations(int64_t now) {
  for (auto& [id, record] : violations_)
    record.seen = false;
  // Zero means no call so far. Starting at now makes the first pass add no absence.
  if (previousCallTime_ == 0)
    previousCallTime_ = now;
}

int64_t CTrackedObjectDetector_base::Violate(int64_t id, int64_t now) {
  TViolationRecord& record = violations_[id];
  if (record.start == 0)
    record.start = now;
  record.last = now;
  record.absence = 0;
  record.seen = true;
  // Earlier runs plus the current one: violating from 1000 to 1600 gives 600, and on returning
  // after a short pause the new run adds 0, so the result is 600 again.
  return record.accumulated + now - record.start;
}

void CTrackedObjectDetector_base::EndViolations(int64_t now) {
  for (auto it = violations_.begin(); it != violations_.end();) {
    TViolationRecord& record = it->second;
    if (!record.seen) {
      // The finished run is banked on the first missed call. Zeroing both times makes later missed
      // calls bank nothing and lets Violate open a new run.
      record.accumulated += record.last - record.start;
      record.start = record.last = 0;
      // The whole gap since the previous call counts: at 100 ms per call, 20 missed calls make
      // 2000 and keep the record, and the 21st drops it.
      record.absence += now - previousCallTime_;
      if (record.absence > kViolationMemory) {
        it = violations_.erase(it);
        continue;
      }
    }
    ++it;
  }
  previousCallTime_ = now;
}

double CTrackedObjectDetector_base::AlarmPercent(int64_t elapsed) const {
  // A violation time of 0 or less is reached at once: no division.
  if (violationTime_ <= 0)
    return 1.0;
  return std::min(static_cast<double>(elapsed) / violationTime_, 1.0);
}

int32_t CTrackedObjectDetector_base::CheckedFrameWidth() const {
  const int32_t width = tracker_->GetFrameWidth();
  if (width < 1)
    throw NBase::ERange(NBase::TSourceLocation::At("VirtualCoordinates_Impl", 8));
  return width;
}

namespace {
int32_t Saturated(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
} // namespace

TKWPoint CTrackedObjectDetector_base::ToVirtual(const TKWPoint& p, int32_t width) {
  if (width < 1)
    throw NBase::ERange(NBase::TSourceLocation::At("VirtualCoordinates_Impl", 8));
  // Both axes divide by the width, which keeps shapes undistorted. Adding width / 2 rounds to
  // nearest: pixel 320 of 640 gives 5243200 / 640 = 8192. The product is 64-bit so that large
  // coordinates do not overflow.
  return {Saturated((int64_t{p.x} * 16384 + width / 2) / width), Saturated((int64_t{p.y} * 16384 + width / 2) / width)};
}

TKWRect CTrackedObjectDetector_base::ToVirtual(const TKWRect& r, int32_t width) {
  const TKWPoint a = ToVirtual(TKWPoint{r.x0, r.y0}, width), b = ToVirtual(TKWPoint{r.x1, r.y1}, width);
  return {a.x, a.y, b.x, b.y};
}

int32_t CTrackedObjectDetector_base::ToPixel(int64_t v, int32_t width) { return Saturated((int64_t{width} * v + 8192) / 16384); }

CKWData& CTrackedObjectDetector_base::Nested(CKWData& parent, const char* name) {
  if (CKWData* tree = parent.AddNewKWData(name))
    return *tree;
  // Static per thread, so the returned reference outlives the call; the next full parent on this
  // thread clears and reuses it.
  thread_local CKWData overflow;
  overflow.Clear();
  return overflow;
}

TRulePolygon CTrackedObjectDetector_base::ReadPoints(const CKWData& list, int32_t count) {
  TRulePolygon points;
  // A zero or negative count leaves the polygon empty.
  const int32_t n = std::min(count, kMaxPoints);
  for (int32_t i = 0; i < n; ++i) {
    const CKWData& item = list.GetKWDataAt(i);
    points.push_back({item.ReadInteger("X", 0), item.ReadInteger("Y", 0)});
  }
  return points;
}

void CTrackedObjectDetector_base::WritePoints(CKWData& out, const char* name, const TRulePolygon& points, const char* x,
                                              const char* y) {
  CKWData& list = Nested(out, name);
  for (const TKWPoint& p : points) {
    CKWData& item = Nested(list);
    item.AddInteger(x, p.x);
    item.AddInteger(y, p.y);
  }
}

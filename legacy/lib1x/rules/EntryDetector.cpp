/*
 * Times how long tracked figures lie wholly inside a polygon and reports those that exceed the
 * violation time. Process holds the tracker's lock and makes its Violate calls between
 * BeginViolations and EndViolations. In intrusion-only mode it first looks up an early box in the
 * figure's history and leaves the figure out of the output when that box touched the area.
 */
#include "legacy/lib1x/rules/EntryDetector.h"

using NBase::CKWData;

bool CEntryDetector::Configure(const CKWData& config) {
  // Cleared first, so that a negative count does not keep the previous area.
  area_.clear();
  const int32_t n = config.ReadInteger("Num_coords", 0);
  if (n == 0)
    area_ = {{0, 0}, {0, 16383}, {16383, 16383}, {16383, 0}};
  else if (n > 0)
    area_ = ReadPoints(config.ReadKWData("Coords"), n);
  violationTime_ = config.ReadInteger("Violation_time", 0);
  ReadObjectTypes(config);
  return !tracker_->IsDisabled();
}

bool CEntryDetector::SaveConfig(CKWData& config) {
  config.AddInteger("Num_coords", static_cast<int32_t>(area_.size()));
  WritePoints(config, "Coords", area_);
  config.AddInteger("Violation_time", violationTime_);
  WriteObjectTypes(config);
  config.AddBoolean("OnlyIntrusion", onlyIntrusion_);
  return true;
}

bool CEntryDetector::Process(CKWData& out, int64_t now) {
  NBase::CSyncLock lock(tracker_);
  BeginViolations(now);
  bool result = false;
  CKWData& figures = Nested(out, "Figures");
  for (auto& [key, figure] : tracker_->GetFigureList().values) {
    const int32_t width = CheckedFrameWidth();
    if (onlyIntrusion_) {
      // For a figure not yet tracked the limit is 0, which selects the first history entry with a
      // time of 0 or later.
      const int64_t since = figure.tracked ? figure.trackedSince : 0;
      const NBase::NTracker::TTrackPoint* first = nullptr;
      for (const auto& entry : figure.history)
        if (entry.time >= since) {
          first = &entry;
          break;
        }
      // A figure without such an entry is skipped as well, as nothing shows that it came from
      // outside.
      if (!first || PolygonsIntersect(RectToPolygon(ToVirtual(first->box, width)), area_))
        continue;
    }
    const NBase::TKWRect box = ToVirtual(figure.outline.GetBounds(), width);
    const int32_t type = figure.GetType();
    double alarmPercent = 0;
    bool detected = false;
    // All four corners must be inside; a figure across the border is still listed, with
    // AlarmPercent 0.
    if (AreAllPointsInPolygon(area_, RectToPolygon(box)) && IsObjectTypeAccepted(type)) {
      const int64_t elapsed = Violate(figure.id, now);
      alarmPercent = AlarmPercent(elapsed);
      // Strictly longer: with a violation time of 1000, an elapsed 1000 is not yet detected and
      // 1001 is.
      detected = elapsed > violationTime_;
    }
    result = result || detected;
    CKWData& item = Nested(figures);
    item.AddInt64("Figure_id", figure.id);
    item.AddString("ObjectType", NBase::GetObjectTypeName(type));
    item.AddInteger("x1", box.x0);
    item.AddInteger("x2", box.x1);
    item.AddInteger("y1", box.y0);
    item.AddInteger("y2", box.y1);
    item.AddDouble("AlarmPercent", alarmPercent);
    item.AddBoolean("Detected", detected);
  }
  EndViolations(now);
  out.AddInteger("Num_coords", static_cast<int32_t>(area_.size()));
  WritePoints(out, "Area", area_);
  return result;
}

/*
 * Follows each tracked figure through a chain of states and reports those that pass through a
 * polygon without standing long enough. Configure loads the polygon, target heading and stop time
 * and drops earlier records. Process then takes the tracker's figures under its lock and moves
 * each one's record from heading accepted to entered, then to stopped or left. Records survive
 * between calls by figure id, and a stage timer of 0 means not running.
 */
#include "legacy/lib1x/rules/NoStoppingDetector.h"

#include <algorithm>
#include <cmath>

#include "legacy/lib1x/rules/RuleClock.h"

using NBase::CKWData;

bool CNoStoppingDetector::Configure(const CKWData& config) {
  area_.clear();
  records_.clear();
  target_ = config.ReadDouble("Target_deg", 0);
  locationX_ = config.ReadInteger("LocationX", 8192);
  locationY_ = config.ReadInteger("LocationY", 8192);
  const CKWData& area = config.ReadKWData("Stop_area");
  // The area was cleared above, so a refusal leaves it empty, while the stop time and object types
  // keep their earlier values.
  if (area.GetCount() < 3) {
    NBase::LogF("not enough coords\n");
    return false;
  }
  area_ = ReadPoints(area, area.GetCount());
  stopTime_ = config.ReadInteger("Stop_time", 3000);
  ReadObjectTypes(config);
  if (tracker_->IsDisabled()) {
    NBase::LogF("tracker disabled\n");
    return false;
  }
  return true;
}

bool CNoStoppingDetector::SaveConfig(CKWData& config) {
  WritePoints(config, "Stop_Area", area_);
  config.AddInteger("Stop_time", stopTime_);
  WriteObjectTypes(config);
  config.AddDouble("Target_deg", target_);
  config.AddInteger("LocationX", locationX_);
  config.AddInteger("LocationY", locationY_);
  return true;
}

bool CNoStoppingDetector::Process(CKWData& out, int64_t) {
  NBase::CSyncLock lock(tracker_);
  CRuleClock& clock = GetRuleClock();
  for (auto& [id, record] : records_)
    record.seen = false;
  NBase::NTracker::TFigureMap& map = tracker_->GetFigureList();
  bool result = false;
  out.AddDouble("Target_deg", target_);
  CKWData& figures = Nested(out, "Figures");
  for (auto& [key, figure] : map.values) {
    const NBase::TKWRect box = ToVirtual(figure.outline.GetBounds(), CheckedFrameWidth());
    const TRulePolygon boxPolygon = RectToPolygon(box);
    TRecord& r = records_[figure.id];
    const int64_t now = clock.ProcessMilliseconds();
    r.lastSeen = now;
    r.seen = true;
    int32_t dx = 0, dy = 0;
    if (!tracker_->GetMotionVector(dx, dy, figure.id, 2000))
      dx = dy = 0;
    const double speed = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
    // Four parts new heading to one part old: from 0, a reading of 90 gives 72. dy is negated
    // because image y grows downwards.
    r.direction = (4 * GetDirectionDeg(dx, -static_cast<double>(dy)) + r.direction) / 5;

    const double d = GetAngleDiffDeg(r.direction, target_);
    // A flip needs movement and a heading across the 70 degree limit: with target 0, 69 is
    // accepted and 70 is not. It must also last: a timer started at 1000 has not flipped at 1500
    // but has at 1520.
    const bool turn = speed > kMovingSpeed && (r.headingOk ? d >= tolerance_ : d < tolerance_);
    if (turn) {
      if (r.headingTimer == 0)
        r.headingTimer = now;
      if (now - r.headingTimer > kHeadingHold) {
        r.headingOk = !r.headingOk;
        r.headingTimer = 0;
      }
    } else {
      r.headingTimer = 0;
    }
    const bool inArea = PolygonsIntersect(boxPolygon, area_);
    if (r.headingOk && !r.entered && inArea) {
      // areaTimer serves entering first and leaving later, so it goes back to 0 once the entry is
      // accepted.
      if (r.areaTimer == 0)
        r.areaTimer = now;
      if (now - r.areaTimer > kEnterHold) {
        r.entered = true;
        r.alarmPercent = 0.5;
        r.areaTimer = 0;
      }
    }
    if (r.entered && !r.stopped && inArea) {
      if (speed < kMovingSpeed) {
        if (r.stopTimer == 0) {
          r.stopTimer = now;
        } else {
          // A stop time of 0 or less is reached by the first standing update after the start.
          const double part = stopTime_ > 0 ? static_cast<double>(now - r.stopTimer) / stopTime_ : 1.0;
          // With a stop time of 3000, 1000 ms gives 0.333 and anything from 1500 ms on gives 0.25.
          r.alarmPercent = 0.5 - 0.5 * std::min(part, 0.5);
          if (now - r.stopTimer > stopTime_) {
            r.stopped = true;
            r.stopTimer = 0;
          }
        }
      } else {
        r.stopTimer = 0;
      }
    }
    if (r.entered && !inArea) {
      if (r.areaTimer == 0)
        r.areaTimer = now;
      if (now - r.areaTimer > kLeaveHold) {
        r.left = true;
        r.areaTimer = 0;
      }
    }
    bool detected = false;
    // entered and left stay set, so Detected repeats on later updates until the record is reset or
    // dropped.
    if (r.entered && r.left && !r.stopped && IsObjectTypeAccepted(figure.GetType())) {
      r.alarmed = true;
      r.alarmPercent = 1.0;
      detected = result = true;
    }
    if (r.entered && r.left && r.stopped) {
      r = TRecord{};
      // A fresh record has lastSeen 0, which would let it be erased on the first update without
      // the figure.
      r.lastSeen = now;
    }
    CKWData& item = Nested(figures);
    item.AddInt64("Figure_id", figure.id);
    item.AddString("ObjectType", NBase::GetObjectTypeName(figure.GetType()));
    item.AddInteger("x1", box.x0);
    item.AddInteger("x2", box.x1);
    item.AddInteger("y1", box.y0);
    item.AddInteger("y2", box.y1);
    item.AddDouble("AlarmPercent", r.alarmPercent);
    item.AddBoolean("Detected", detected);
  }
  const int64_t now = clock.ProcessMilliseconds();
  for (auto it = records_.begin(); it != records_.end();) {
    if (!it->second.seen && now - it->second.lastSeen > kForgetAfter) {
      NBase::LogF("figure erased\n");
      it = records_.erase(it);
    } else {
      ++it;
    }
  }
  out.AddInteger("LocationX", locationX_);
  out.AddInteger("LocationY", locationY_);
  WritePoints(out, "area", area_);
  return result;
}

/*
 * Compares the direction in which tracked figures move with a target angle and times how long they
 * keep to it. Process holds the tracker's lock for the whole pass and makes its Violate calls
 * between BeginViolations and EndViolations. A figure whose motion vector is available gets an
 * item under "Figures", whether it violates or not; the settings follow after the loop. The return
 * value is true when at least one figure exceeded the violation time.
 */
#include "legacy/lib1x/rules/DirectionDetector.h"

#include <climits>
#include <cstdlib>

using NBase::CKWData;

bool CDirectionDetector::Configure(const CKWData& config) {
  averagingTime_ = config.ReadInt64("Time_to_avg", 2000);
  target_ = config.ReadDouble("Target_deg", 0);
  maxDelta_ = config.ReadDouble("Max_delta_deg", 0);
  minLength_ = config.ReadInteger("Min_vec_length", 5);
  locationX_ = config.ReadInteger("LocationX", 8192);
  locationY_ = config.ReadInteger("LocationY", 8192);
  violationTime_ = config.ReadInteger("Violation_time", 100);
  ReadObjectTypes(config);
  // The settings are taken over even when a disabled tracker makes the result false.
  return !tracker_->IsDisabled();
}

bool CDirectionDetector::SaveConfig(CKWData& config) {
  config.AddInt64("Time_to_avg", averagingTime_);
  config.AddDouble("Target_deg", target_);
  config.AddDouble("Max_delta_deg", maxDelta_);
  config.AddInteger("Min_vec_length", minLength_);
  config.AddInteger("LocationX", locationX_);
  config.AddInteger("LocationY", locationY_);
  config.AddInteger("Violation_time", violationTime_);
  WriteObjectTypes(config);
  return true;
}

bool CDirectionDetector::Process(CKWData& out, int64_t now) {
  NBase::CSyncLock lock(tracker_);
  BeginViolations(now);
  bool result = false;
  CKWData& figures = Nested(out, "Figures");
  for (auto& [key, figure] : tracker_->GetFigureList().values) {
    int32_t dx = 0, dy = 0;
    try {
      // Without a vector the figure gets no item and no Violate call in this pass; an exception
      // has the same effect and does not stop the other figures.
      if (!tracker_->GetMotionVectorEx(dx, dy, figure.id, averagingTime_, 0))
        continue;
    } catch (const NBase::EException&) {
      NBase::LogF("An exception occoured in the tracker while it was called from directiondetector! \n");
      continue;
    }
    // Image y grows downwards, so it is negated to make a shift of (0, -20) point to 90 degrees.
    // Widening to double first keeps the negation of INT32_MIN from overflowing.
    const double direction = GetDirectionDeg(dx, -static_cast<double>(dy));
    const double diff = GetAngleDiffDeg(direction, target_);
    TViolationRecord& record = violations_[figure.id];
    const int32_t type = figure.GetType();
    // Judged per axis, not by the vector's length: with a minimum of 5, a shift of (4, 4) is too
    // short and (6, 0) is enough.
    const bool long_enough = std::llabs(dx) > minLength_ || std::llabs(dy) > minLength_;
    bool detected = false;
    // The comparison is strict, so a maximum deviation of 0 matches nothing, not even a difference
    // of 0.
    if (diff < maxDelta_ && IsObjectTypeAccepted(type) && long_enough)
      detected = Violate(figure.id, now) > violationTime_;
    result = result || detected;
    const int64_t timer = record.accumulated + record.last - record.start;
    const NBase::TKWRect box = ToVirtual(figure.outline.GetBounds(), CheckedFrameWidth());
    CKWData& item = Nested(figures);
    item.AddInt64("Figure_id", figure.id);
    item.AddInteger("Deg_x", dx);
    // Negating INT32_MIN would overflow an int32_t, so that value is clamped to INT32_MAX.
    item.AddInteger("Deg_y", dy == INT32_MIN ? INT32_MAX : -dy);
    item.AddBoolean("Detected", detected);
    item.AddDouble("Deg", direction);
    item.AddString("ObjectType", NBase::GetObjectTypeName(type));
    item.AddInteger("Alarmtimer", static_cast<int32_t>(timer));
    item.AddDouble("AlarmPercent", AlarmPercent(timer));
    item.AddDouble("Deg diff", diff);
    item.AddInteger("x1", box.x0);
    item.AddInteger("y1", box.y0);
    item.AddInteger("x2", box.x1);
    item.AddInteger("y2", box.y1);
  }
  EndViolations(now);
  out.AddDouble("Target_deg", target_);
  out.AddDouble("Max_delta_deg", maxDelta_);
  out.AddInteger("LocationX", locationX_);
  out.AddInteger("LocationY", locationY_);
  return result;
}

/*
 * Stores the speeding settings and writes them back under the keys it reads, while processing only
 * notes a first call time and takes the tracker's lock, leaving the output untouched.
 */
#include "legacy/lib1x/rules/SpeedingDetector.h"

using NBase::CKWData;

bool CSpeedingDetector::Configure(const CKWData& config) {
  area_ = ReadPoints(config.ReadKWData("Coords"), config.ReadInteger("Num_coords", 0));
  violationTime_ = config.ReadInteger("Violation_time", 0);
  maxSpeed_ = config.ReadInteger("Max_speed", 100);
  ReadObjectTypes(config);
  return !tracker_->IsDisabled();
}

bool CSpeedingDetector::SaveConfig(CKWData& config) {
  config.AddInteger("Num_coords", static_cast<int32_t>(area_.size()));
  WritePoints(config, "Coords", area_);
  config.AddInteger("Violation_time", violationTime_);
  config.AddInteger("Max_speed", maxSpeed_);
  WriteObjectTypes(config);
  return true;
}

bool CSpeedingDetector::Process(CKWData&, int64_t time) {
  // Zero counts as not yet set, so a first call at time 0 leaves the mark open for the next.
  if (previousCallTime_ == 0)
    previousCallTime_ = time;
  NBase::CSyncLock lock(tracker_);
  return false;
}

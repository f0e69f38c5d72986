/*
 * Pairs the inherited direction rule with an optional area rule held in entry_. Configuring
 * decides whether entry_ exists, and running and saving follow that choice; while it is null the
 * direction rule decides alone.
 */
#include "legacy/lib1x/alarm/AlarmDetectorDirection.h"

CAlarmDetectorDirection::CAlarmDetectorDirection(CDetectorOwner* owner)
    : TAlarmDetectorSingleRule(owner, {"Directiondetector initialized", "Directiondetector initialized",
                                       "Directiondetector initialization failed", "ShutdownAtLowBrightness", false}) {}

bool CAlarmDetectorDirection::RunRule(NBase::CKWData& output, int64_t time, bool& positive) {
  const bool inArea = entry_ ? entry_->Process(output, time) : true;
  // Evaluated even when inArea is false, so the direction rule also sees the frames outside the
  // area.
  const bool moving = rule_->Process(output, time);
  positive = inArea && moving;
  return positive;
}

bool CAlarmDetectorDirection::ConfigureRule(const NBase::CKWData& config) {
  if (!TAlarmDetectorSingleRule::ConfigureRule(config))
    return false;
  // Drops the area of an earlier configuration, which would otherwise outlive a new one without
  // Coords.
  entry_.reset();
  if (config.IndexOf("Coords") >= 0) {
    entry_ = std::make_unique<CEntryDetector>(Tracker(), false);
    // Without a usable area the direction rule works alone.
    if (!entry_->Configure(config))
      entry_.reset();
  }
  return true;
}

void CAlarmDetectorDirection::SaveRule(NBase::CKWData& config) {
  TAlarmDetectorSingleRule::SaveRule(config);
  if (entry_)
    entry_->SaveConfig(config);
}

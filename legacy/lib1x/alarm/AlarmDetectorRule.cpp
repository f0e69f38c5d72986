/*
 * Runs a rule once per frame and loads and saves its configuration, leaving the rule's own work to
 * RunRule, ConfigureRule and SaveRule. state_ links these paths. A successful load ends in
 * desActive, Detect runs the rule only in desActive or desSignal, and SaveConfig refuses in
 * desInitializing.
 */
#include "legacy/lib1x/alarm/AlarmDetectorRule.h"

using NBase::CKWData;

bool CAlarmDetectorRule::Detect(CKWData& report, NBase::CImageManager*, int64_t time, const CKWData& frameInfo) {
  now_ = time;
  NBase::NTracker::CTrackerInterface* tracker = Tracker();
  // Must come before the state test, because a change of tracker status can change state_.
  OnTrackerStatus(tracker);
  if (!tracker || (state_ != "desActive" && state_ != "desSignal"))
    return false;
  if (CheckEnvironment(frameInfo))
    return false;
  CKWData output;
  bool positive = false;
  const bool result = RunRule(output, time, positive);
  ApplyDetection(positive);
  AddReport(report, output);
  return result;
}

bool CAlarmDetectorRule::LoadConfig(const CKWData& tree, int32_t) {
  // Stands before the early return for an unchanged configuration, so loading the same tree again
  // still zeroes the counts.
  ResetRecords();
  NBase::NTracker::CTrackerInterface* tracker = Tracker();
  const bool announce = texts_.announceAlways || (tracker && tracker->GetStatus() == 2);
  if (BeginLoadConfig(tree, announce, texts_.readyUnchanged))
    return true;
  CKWData info;
  if (!tracker || !ConfigureRule(tree.ReadKWData("Config"))) {
    info.AddString("Description", texts_.failed);
    FireEvent(0, NEvents::CInitFailed::Instance(), info);
    return false;
  }
  state_ = "desActive";
  if (announce) {
    info.AddString("Description", texts_.ready);
    FireEvent(0, NEvents::CInitCompleted::Instance(), info);
  }
  return true;
}

bool CAlarmDetectorRule::SaveConfig(CKWData& tree) {
  if (state_ == "desInitializing")
    return false;
  CKWData config;
  SaveRule(config);
  return WriteConfig(tree, config, texts_.brightnessKey);
}

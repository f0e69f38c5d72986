/*
 * Drives the rotation analysis and turns the share it returns for a frame into the alarm.
 * Configure sets up the object first, then derives the filter's thresholds from the sensitivity
 * and adds the object's information to the answer. ProcessImage runs the object even when the
 * detector cannot operate, but then skips Judge and SetAlarm.
 */
#include "legacy/lib2x/alarm_mgr/AlarmDetectorRotation.h"

namespace ynq {

CAlarmDetectorRotation::CAlarmDetectorRotation(CAlarmNotifyReceiver* receiver, bool virtualMode, const CGuid& id)
    : CAlarmDetectorStructure(receiver, virtualMode, id) {
  description_ = kDescription;
  display_name_ = kClassName;
  AddSubObject("vca_rotation_", &object_, this);
}

CRefData CAlarmDetectorRotation::Configure(const CRefData& config, int environment, int dayNightMode, int64_t time) {
  CAlarmDetectorVideo::Configure(config, environment, dayNightMode, time);
  object_.Configure(config_, resolution_.dx, resolution_.dy, time);
  ReadSensitivity();
  // A sensitivity of 50 gives 32.7, so the signal threshold is 67.3 and the restore one 44.8; 100
  // gives 100.9, capped at 100, and both become 0.
  const float g = static_cast<float>(sensitivity_ * sensitivity_ / 110.0 + 10.0);
  const float h = g > 100.0f ? 100.0f : g;
  const float signal = 100.0f - h;
  ResetFilter(signal, signal * 0.66667f);
  if (!result_)
    result_ = CRefData();
  const CRefData& information = object_.Information();
  for (int i = 0; information && i < information->Count(); ++i) {
    CRefDataItem copy = information->At(i);
    result_->AppendItem(copy);
  }
  CheckSubObjects();
  return result_;
}

CRefData CAlarmDetectorRotation::GetConfig() const { return ConfigWith(object_.GetConfig()); }

CRefData CAlarmDetectorRotation::ProcessImage(const TCImageView<TTGray>& image, int64_t time) {
  CRefData details;
  const float share = object_.Process(details, image, time);
  if (GetState() == dsUnableToOperate)
    return details;
  SetAlarm(Judge(details, share, time), time);
  return details;
}

} // namespace ynq

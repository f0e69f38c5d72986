/*
 * Connects the stolen-object analysis to a detector. The wrapper object passes configuration, aux
 * data and frames to the analysis and copies its state back, where the detector's checks can see
 * it. The detector sets the working resolution first, then configures the object and derives its
 * filter from the sensitivity. For each frame the object's percentage goes through that filter to
 * SetAlarm.
 */
#include "legacy/lib2x/alarm_mgr/AlarmDetectorStolenObject.h"

#include <cmath>

#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {

namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

} // namespace

CVCAStolenObjectObject::CVCAStolenObjectObject() {
  // The analysis is given this object's own address for events and OSD, so the object must stay
  // where it was built.
  analysis_.SetEvents(this);
  analysis_.SetOsd(this);
}

// Copies the analysis's results into the object's fields. It has to follow each call that can
// change them, or the detector would judge by an old state.
void CVCAStolenObjectObject::Sync() {
  vca_state_ = analysis_.State();
  reason_ = analysis_.Reason();
  aux_changed_ = analysis_.AuxChanged();
}

bool CVCAStolenObjectObject::Configure(const CRefData& config, int width, int height, int64_t time) {
  CVCABase::Configure(config, width, height, time);
  const bool ok = analysis_.Configure(config, width, height, time);
  Sync();
  return ok;
}

bool CVCAStolenObjectObject::SetAuxData(const CRefData& aux) {
  const bool ok = analysis_.SetAuxData(aux);
  // Not a configuration: a refused reference leaves the object as configured as it was.
  reason_ = analysis_.Reason();
  return ok;
}

float CVCAStolenObjectObject::Process(CRefData& details, const TCImageView<TTGray>& image, int64_t time) {
  // The counter is tested before it is raised, so only the first frame sets the start time.
  if (frame_count_++ == 0)
    first_frame_time_ = time;
  frame_time_ = time;
  const float percent = analysis_.Process(details, image, time);
  Sync();
  return percent;
}

CAlarmDetectorStolenObject::CAlarmDetectorStolenObject(CAlarmNotifyReceiver* receiver, bool virtualMode, const CGuid& id)
    : CAlarmDetectorVideo(receiver, virtualMode, id) {
  alarm_filter_.Configure(0, 0, 0, 0);
  default_fps_limit_ = fps_limit_ = 5.0;
  default_violation_time_ms_ = 10000;
  default_restore_delay_ms_ = 0;
  description_ = kDescription;
  display_name_ = kClassName;
  AddSubObject("vca_stolen_", &object_, this);
}

void CAlarmDetectorStolenObject::SetImageCache(CImageCache* cache, int width, int height) {
  CAlarmDetectorVideo::SetImageCache(cache, width, height);
  SelectResolution(640, 480, 320, 240, 1600, 1200);
  UseOsdTree(&osd_tree_, kClassName);
  object_.UseOsdOf(this, kClassName);
}

CRefData CAlarmDetectorStolenObject::Configure(const CRefData& config, int environment, int dayNightMode, int64_t time) {
  CAlarmDetectorVideo::Configure(config, environment, dayNightMode, time);
  // No initialising or normal event is sent from here: the analysis reports both itself, through
  // OnInit and OnNormal.
  object_.Configure(config_, resolution_.dx, resolution_.dy, time);
  const double sensitivity = config_->GetDouble(Token("Sensitivity"), 50.0);
  // A value that is no number would make both thresholds unreachable.
  sensitivity_ = std::isfinite(sensitivity) ? static_cast<float>(sensitivity) : 50.0f;
  // A sensitivity of 50 gives a signal threshold of 50 and a restore threshold of about 33.3; 80
  // gives 20 and about 13.3.
  const float signal = 100.0f - sensitivity_;
  // At a sensitivity of 100 (or more) every share meets the signal threshold and two thirds of
  // it would be met as well: the alarm would end and start again every few frames. Nothing ends
  // it then.
  const float restore = signal > 0 ? signal * 0.666667f : -1.0f;
  alarm_filter_.Configure(applied_violation_time_ms_, restore_delay_ms_, signal, restore);
  CheckSubObjects();
  return result_;
}

CRefData CAlarmDetectorStolenObject::GetConfig() const {
  CRefData tree = CAlarmDetectorVideo::GetConfig();
  const CRefData own = object_.GetConfig();
  for (int i = 0; i < own->Count(); ++i) {
    CRefDataItem copy = own->At(i);
    tree->AppendItem(copy);
  }
  // This is the value in use, so a setting that was no finite number reads back as 50.
  tree->AddDouble(Token("Sensitivity"), sensitivity_);
  return tree;
}

CRefData CAlarmDetectorStolenObject::Process(bool& auxChanged, int64_t time) {
  return ProcessWithImage(auxChanged, time, WorkingImage());
}

CRefData CAlarmDetectorStolenObject::ProcessWithImage(bool& auxChanged, int64_t time, const TCImageView<TTGray>& image) {
  CRefData details;
  const float value = object_.Process(details, image, time);
  if (GetState() == dsUnableToOperate)
    return details;
  // Set only while the detector can operate; after the early return above the caller's flag keeps
  // its value.
  auxChanged = object_.AuxChanged();
  const bool alarm = alarm_filter_.Update(value, time);
  details->AddDouble(Token("AlarmPercent"), alarm_filter_.Percent(time));
  SetAlarm(alarm, time);
  return details;
}

} // namespace ynq

/*
 * Turns the share of structure an object still finds into an alarm decision. SetImageCache
 * prepares the picture size and the drawings, and ResetFilter arms the filter that Judge later
 * reads. Both frame entry points lead to the derived class's ProcessImage, so the cache's picture
 * and a caller's picture are judged alike.
 */
#include "legacy/lib2x/alarm_mgr/AlarmDetectorStructure.h"

#include <cmath>

#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {

namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

} // namespace

CAlarmDetectorStructure::CAlarmDetectorStructure(CAlarmNotifyReceiver* receiver, bool virtualMode, const CGuid& id)
    : CAlarmDetectorVideo(receiver, virtualMode, id) {
  default_fps_limit_ = fps_limit_ = 1.0;
  default_violation_time_ms_ = 1000;
  default_restore_delay_ms_ = 1000;
}

void CAlarmDetectorStructure::SetImageCache(CImageCache* cache, int width, int height) {
  CAlarmDetectorVideo::SetImageCache(cache, width, height);
  SelectResolution(320, 240, 40, 30, 640, 240);
  UseOsdTree(&osd_tree_, ClassName());
  // ObjectOsd is pure virtual, so this link is made here and not in the constructor, where the
  // derived object does not exist yet.
  ObjectOsd().UseOsdOf(this, ClassName());
}

CRefData CAlarmDetectorStructure::Process(bool&, int64_t time) { return ProcessImage(WorkingImage(), time); }

CRefData CAlarmDetectorStructure::ProcessWithImage(bool&, int64_t time, const TCImageView<TTGray>& image) {
  return ProcessImage(image, time);
}

void CAlarmDetectorStructure::ReadSensitivity() {
  sensitivity_ = config_->GetDouble(Token("Sensitivity"), 50);
  // A value that is no number would make both thresholds none, and the detector mute.
  if (!std::isfinite(sensitivity_))
    sensitivity_ = 50;
}

void CAlarmDetectorStructure::ResetFilter(float signalThreshold, float restoreThreshold) {
  signal_threshold_ = signalThreshold;
  restore_threshold_ = restoreThreshold;
  // The delays are read at this call, so they must be settled before it.
  alarm_filter_.Configure(applied_violation_time_ms_, restore_delay_ms_, signal_threshold_, restore_threshold_);
}

bool CAlarmDetectorStructure::Judge(CRefData& details, float share, int64_t time) {
  // The filter sees the missing share: 99.6 for a share of 0.4, which lies between the cover
  // detector's restore and signal thresholds at sensitivity 50 (about 99.503 and 99.669).
  const bool alarm = alarm_filter_.Update(100.0f - share, time);
  details->AddDouble(Token("AlarmPercent"), alarm_filter_.progress_);
  return alarm;
}

CRefData CAlarmDetectorStructure::ConfigWith(const CRefData& object) const {
  CRefData tree = CAlarmDetectorVideo::GetConfig();
  // An empty handle adds nothing.
  for (int i = 0; object && i < object->Count(); ++i) {
    CRefDataItem copy = object->At(i);
    tree->AppendItem(copy);
  }
  // This is the value in use, so a mistyped setting reads back as 50.
  tree->AddDouble(Token("Sensitivity"), sensitivity_);
  return tree;
}

} // namespace ynq

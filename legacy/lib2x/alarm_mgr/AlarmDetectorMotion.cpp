/*
 * Detects movement either in live images or in recorded results. Configure passes the settings to
 * the motion object and takes the thresholds of the first area for the detector's own filter. Live
 * frames go through Process, where the object judges its areas and the filter is not used;
 * recorded trees go through ProcessVirtual, where the filter judges the largest value. Both paths
 * end in SetAlarm and depend on the object's state.
 */
#include "legacy/lib2x/alarm_mgr/AlarmDetectorMotion.h"

#include <algorithm>
#include <cstring>

#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {

namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

constexpr int32_t kWorking = 3;

// The first item with the key when it is a Double, else the fallback.
double DoubleOr(const CRefData& tree, const char* key, double fallback) {
  for (int i = 0; i < tree->Count(); ++i)
    if (tree->At(i).key == Token(key)) {
      // The search stops at the first match, so a mistyped item gives the fallback even if a
      // Double with the same key follows.
      if (tree->At(i).type != rdtDouble)
        return fallback;
      double value;
      std::memcpy(&value, tree->At(i).value, sizeof value);
      return value;
    }
  return fallback;
}

} // namespace

bool CVCASimpleMotionObject::Configure(const CRefData& config, int width, int height, int64_t time) {
  CVCABase::Configure(config, width, height, time);
  // The sizes are tested before the casts, since a negative int would turn into a huge unsigned
  // width or height.
  if (width < 1 || height < 1 || !motion_.Configure(config, static_cast<unsigned>(width), static_cast<unsigned>(height))) {
    SetReason("Simple motion configuration refused");
    return false;
  }
  vca_state_ = motion_.State();
  return true;
}

CRefData CVCASimpleMotionObject::GetConfig() const {
  CRefData tree;
  tree->AddRefData(Token("Configs"), config_ ? config_->GetRefData(Token("Configs")) : CRefData());
  return tree;
}

bool CVCASimpleMotionObject::ProcessDetect(CRefData& details, const TCImageView<TTGray>& image, int64_t time) {
  if (!image.ptr || image.dx < 1 || image.dy < 1)
    return false;
  CKWImage gray;
  gray.CreateBySizeInPixels(kwlib::kPixelFormatGray, image.dx, image.dy);
  // Rows are copied one at a time through their own pointers, because the view and the new image
  // need not have the same row stride.
  for (int y = 0; y < image.dy; ++y)
    std::memcpy(gray.GetPtrAs<uint8_t>(0, y), image.Row(y), static_cast<size_t>(image.dx));
  CRefData result;
  // The motion step takes an unsigned time; a negative one is raised to 0, as the cast would
  // otherwise make it a time in the far future.
  const bool motion = motion_.ProcessDetect(result, gray, time < 0 ? 0 : static_cast<uint64_t>(time)) != 0;
  for (int i = 0; result && i < result->Count(); ++i) {
    CRefDataItem copy = result->At(i);
    details->AppendItem(copy);
  }
  vca_state_ = motion_.State();
  return motion;
}

CAlarmDetectorMotion::CAlarmDetectorMotion(CAlarmNotifyReceiver* receiver, bool virtualMode, const CGuid& id)
    : CAlarmDetectorVideo(receiver, virtualMode, id) {
  default_fps_limit_ = fps_limit_ = -1.0;
  default_violation_time_ms_ = 0;
  default_restore_delay_ms_ = 2000;
  description_ = kDescription;
  display_name_ = kClassName;
  AddSubObject("vca_sm_", &object_, this);
}

void CAlarmDetectorMotion::SetImageCache(CImageCache* cache, int width, int height) {
  CAlarmDetectorVideo::SetImageCache(cache, width, height);
  // Configure passes the working resolution on to the object, so this method has to run before it.
  SelectResolution(160, 120, 80, 60, 640, 480);
  UseOsdTree(&osd_tree_, kClassName);
  object_.UseOsdOf(this, kClassName);
}

CRefData CAlarmDetectorMotion::Configure(const CRefData& config, int environment, int dayNightMode, int64_t time) {
  CAlarmDetectorVideo::Configure(config, environment, dayNightMode, time);
  object_.Configure(config_, resolution_.dx, resolution_.dy, time);
  const CRefData configs = config_->GetRefData(Token("Configs"));
  // Missing, empty or mistyped areas give an empty tree here, which leads to the default
  // thresholds below.
  const CRefData first = configs->Count() > 0 && configs->At(0).type == rdtRefData ? configs->GetRefDataAt(0) : CRefData();
  motion_percent_ = static_cast<float>(DoubleOr(first, "MotionPercent", 0.5));
  // Without a value of its own the restore threshold follows the signal threshold: 0.5 gives about
  // 0.333, and 2.0 gives 1.3332.
  motion_percent_restore_ = static_cast<float>(DoubleOr(first, "MotionPercentRestore", motion_percent_ * 0.6666f));
  alarm_filter_.Configure(applied_violation_time_ms_, restore_delay_ms_, motion_percent_, motion_percent_restore_);
  CheckSubObjects();
  // The state tested here was set by object_.Configure above; an object left unconfigured gets
  // neither the initialising nor the normal event.
  if (object_.VcaState() != CVCABase::vsNotConfigured) {
    SetInit(time);
    SetNormal(time);
  }
  return result_;
}

CRefData CAlarmDetectorMotion::GetConfig() const {
  CRefData tree = CAlarmDetectorVideo::GetConfig();
  const CRefData own = object_.GetConfig();
  for (int i = 0; i < own->Count(); ++i) {
    CRefDataItem copy = own->At(i);
    tree->AppendItem(copy);
  }
  return tree;
}

CRefData CAlarmDetectorMotion::Process(bool&, int64_t time) {
  CRefData details;
  // The object sees the frame before the detector's state is tested, so its areas and its state
  // keep following the picture even while the detector cannot operate.
  const bool motion = object_.ProcessDetect(details, WorkingImage(), time);
  if (GetState() == dsUnableToOperate)
    return details;
  // ProcessDetect has just refreshed the state, so motion found before the areas are all working
  // raises no alarm.
  SetAlarm(motion && object_.VcaState() == kWorking, time);
  return details;
}

CRefData CAlarmDetectorMotion::ProcessVirtual(const CRefData& input, int64_t time) {
  CRefData details;
  details->SetTimestampMs(time);
  // The largest recorded motion of the areas.
  double value = 0;
  const CRefData motions = input ? input->GetRefData(Token("Motions")) : CRefData();
  for (int i = 0; i < motions->Count(); ++i)
    if (motions->At(i).type == rdtRefData)
      value = std::max(value, DoubleOr(motions->GetRefDataAt(i), "DetectPercent", 0));
  // The filter is updated with 0 too when nothing was recorded, so that a running alarm can time
  // out and end.
  const bool alarm = alarm_filter_.Update(static_cast<float>(value), time);
  details->AddDouble(Token("AlarmPercent"), alarm_filter_.progress_);
  // Recorded results need no learned background: a configured object judges them.
  SetAlarm(alarm && object_.VcaState() != CVCABase::vsNotConfigured, time);
  return details;
}

} // namespace ynq

/*
 * Presents a tracker to the alarm manager as a video detector. The constructor picks a virtual or
 * a live tracker for good: tracker_interface_ owns it, and one of two plain pointers is set, on
 * which the other methods branch. SetImageCache selects a resolution, Configure passes it to the
 * tracker, and Process looks for image planes of that size, so a changed resolution reaches the
 * tracker only with the next Configure.
 */
#include "legacy/lib2x/alarm_mgr/AlarmTracker.h"

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/calib/Calibrator.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

} // namespace

CGuid CAlarmTracker::TrackerId() {
  CGuid id;
  id.FromString(kId);
  return id;
}

CAlarmTracker::CAlarmTracker(CAlarmNotifyReceiver* receiver, bool virtualMode, CCalibrator3D* calibrator)
    : CAlarmDetectorVideo(receiver, virtualMode, TrackerId()) {
  default_fps_limit_ = fps_limit_ = -1.0;
  default_violation_time_ms_ = 0;
  default_restore_delay_ms_ = 0;
  description_ = kDescription;
  display_name_ = kClassName;
  UseOsdTree(&osd_tree_, kClassName);
  if (virtualMode) {
    auto tracker = std::make_unique<tracker::CVirtualTracker>();
    // The plain pointer is taken before the move, which leaves the local one null.
    virtual_tracker_ = tracker.get();
    tracker_interface_ = std::move(tracker);
  } else {
    auto tracker = std::make_unique<tracker::CFigureTracker>(calibrator);
    live_tracker_ = tracker.get();
    live_tracker_->UseOsdOf(this, kClassName);
    tracker_interface_ = std::move(tracker);
  }
}

CAlarmTracker::~CAlarmTracker() {
  // The borrowed pointers are cleared before their owner frees the tracker.
  virtual_tracker_ = nullptr;
  live_tracker_ = nullptr;
  tracker_interface_.reset();
}

void CAlarmTracker::SetDayMode(int value) {
  if (live_tracker_ != nullptr)
    live_tracker_->SetDayMode(value);
}

void CAlarmTracker::SetImageCache(CImageCache* cache, int width, int height) {
  CAlarmDetectorVideo::SetImageCache(cache, width, height);
  SelectResolution(320, 240, 160, 120, 1280, 960);
}

CRefData CAlarmTracker::Configure(const CRefData& config, int environment, int dayNightMode, int64_t time) {
  CAlarmDetectorVideo::Configure(config, environment, dayNightMode, time);
  const CRefDataItem* always = nullptr;
  for (int i = 0; i < config_->Count() && always == nullptr; ++i)
    if (config_->At(i).key == Token("AlwaysOn"))
      always = &config_->At(i);
  // Only a real bool item counts; an integer 1 under this key leaves it false.
  always_on_ = always != nullptr && always->type == rdtBool && config_->GetBool(Token("AlwaysOn"), false);
  if (virtual_tracker_ != nullptr) {
    virtual_tracker_->SetFrameSize(resolution_.dx, resolution_.dy);
    return result_;
  }
  live_tracker_->Configure(resolution_.dx, resolution_.dy, config_, environment, dayNightMode);
  // On failure the caller gets an empty tree and the state is not set to normal.
  if (!live_tracker_->IsConfigured())
    return CRefData();
  SetNormal(time);
  return result_;
}

CRefData CAlarmTracker::GetConfig() const {
  CRefData tree = CAlarmDetectorVideo::GetConfig();
  const CRefData own = tracker_interface_->GetConfiguration();
  // The tracker's own settings are appended after those of the base class, not merged with them.
  for (int i = 0; i < own->Count(); ++i) {
    CRefDataItem copy = own->At(i);
    tree->AppendItem(copy);
  }
  tree->AddBool(Token("AlwaysOn"), always_on_);
  return tree;
}

CRefData CAlarmTracker::Process(bool&, int64_t time) {
  CRefData details;
  if (live_tracker_ == nullptr)
    return details;
  TCImageView<TTGray> planes[3];
  if (image_cache_ != nullptr) {
    const int level = image_cache_->GetPyramid(CImageCache::kLuminance).FindLevel(resolution_.dx, resolution_.dy);
    // Without a cache or a matching level the planes stay empty, and Track is still called with
    // the time.
    if (level >= 0)
      for (int kind = 0; kind < 3; ++kind)
        planes[kind] = image_cache_->MakeOwned(level, kind);
  }
  live_tracker_->Track(planes[0], planes[1], planes[2], time);
  live_tracker_->WriteMetadata(details);
  return details;
}

} // namespace ynq

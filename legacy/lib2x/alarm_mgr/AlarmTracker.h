#pragma once
// The alarm manager's tracker detector: a video detector whose step runs the figure tracker on
// the frame's three planes and whose metadata is the tracker metadata. In virtual mode it holds
// a virtual tracker instead, which the manager feeds with recorded tracker metadata. The manager
// makes it itself (it is not a registered class) and hands its tracker to the tracker-based
// detectors. Its identity is fixed, the same in every manager.
#include <memory>

#include "legacy/lib2x/alarm_mgr/AlarmDetectorVideo.h"
#include "legacy/lib2x/tracker/FigureTracker.h"
#include "legacy/lib2x/tracker/VirtualTracker.h"

namespace ynq {

class CCalibrator3D;

class CAlarmTracker : public CAlarmDetectorVideo {
public:
  static constexpr const char* kClassName = "Tracker";
  static constexpr const char* kDescription = "Keep tracking moving object trajectories.";
  static constexpr const char* kId = "{9382B5E9-7672-4720-A4C9-27ECE8992E27}";
  static CGuid TrackerId();

  CAlarmTracker(CAlarmNotifyReceiver* receiver, bool virtualMode, CCalibrator3D* calibrator);
  ~CAlarmTracker() override;

  std::string ClassName() const override { return kClassName; }
  std::string Description() const override { return kDescription; }
  bool NeedsCalibration() const override { return true; }
  bool NeedsTracker() const override { return false; }
  void SetAuxData(const CRefData&) override {}
  CRefData GetAuxData() const override { return CRefData(); }
  void SetDayMode(int value) override;
  void SetImageCache(CImageCache* cache, int width, int height) override;
  CRefData Configure(const CRefData& config, int environment, int dayNightMode, int64_t time) override;
  CRefData GetConfig() const override;
  CRefData Process(bool& auxChanged, int64_t time) override;
  CRefData ProcessVirtual(const CRefData&, int64_t) override { return CRefData(); }

  tracker::CTrackerInterface* GetTracker() const { return tracker_interface_.get(); }
  tracker::CFigureTracker* LiveTracker() const { return live_tracker_; }
  tracker::CVirtualTracker* VirtualTracker() const { return virtual_tracker_; }
  bool AlwaysOn() const { return always_on_; }

private:
  std::unique_ptr<tracker::CTrackerInterface> tracker_interface_;
  tracker::CVirtualTracker* virtual_tracker_ = nullptr;
  tracker::CFigureTracker* live_tracker_ = nullptr;
  bool always_on_ = false;
};

} // namespace ynq

#pragma once
// The base of every 2.x alarm detector: identity, names, configuration, timing, the OSD tree, the
// decision when a frame is processed, the per-frame metadata and the event manager that holds the
// detector's state. Detectors are driven by their manager on the host's thread and take no lock.
#include <cstdint>
#include <string>
#include <vector>

#include "legacy/lib2x/base/RefCounter.h"
#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/detector/AlarmEventMgr.h"
#include "legacy/lib2x/osd/Osd.h"
#include "legacy/lib2x/tracker/FrameTimer.h"

namespace ynq {

// A two-threshold alarm filter with delays.
class CAlarmHysteresis {
public:
  bool Update(float value, int64_t time);
  void Reset();
  // New delays and thresholds, a higher value meaning alarm; reset.
  void Configure(int64_t signalDelay, int64_t restoreDelay, float signalThreshold, float restoreThreshold);
  // The way to the alarm in percent, for hosts: 0 with no signal pending, the share of the signal
  // delay passed since the signal started, and 100 from the delay on (where progress_ holds 1).
  double Percent(int64_t time) const;

  float progress_ = 0;
  int64_t signal_start_ = -1;
  int64_t restore_start_ = -1;
  int64_t signal_delay_ = 0;
  int64_t restore_delay_ = 0;
  float signal_threshold_ = 0;
  float restore_threshold_ = 0;
  bool in_alarm_ = false;
  // 1: values compared as they are; else negated first.
  int direction_ = 1;
};

class CVCABase;
namespace tracker {
class CTrackerInterface;
}

class CAlarmDetectorBase : public CRefCounter, public COsdable, public CAlarmEventMgr {
public:
  enum TBaseType { btVideo = 1, btIO = 2 };

  // An all-zero id draws a fresh random identity.
  CAlarmDetectorBase(CAlarmNotifyReceiver* receiver, bool virtualMode, const CGuid& id);
  ~CAlarmDetectorBase() override = default;

  virtual int BaseType() const = 0;
  virtual std::string ClassName() const = 0;
  virtual std::string Description() const = 0;
  virtual int32_t GetVersion() const = 0;
  virtual void SetDayMode(int value) { day_night_mode_ = value; }
  virtual CRefData Configure(const CRefData& config, int environment, int dayNightMode, int64_t time);
  virtual CRefData GetConfig() const = 0;
  // 6 when disabled, else the event manager's state.
  virtual int32_t GetState() const;
  virtual void Run(bool& processed, bool skip, bool& auxChanged, int64_t time);
  virtual void VirtualRun(const CRefData& input, int64_t time);
  // The applied violation time + 20000, or -1 while not configured.
  virtual int64_t GetMaxVirtualAlarmLatency() const;
  virtual void SetEnvironment(int value) { environment_ = value; }
  virtual bool NeedsCalibration() const = 0;
  virtual bool NeedsTracker() const = 0;
  virtual void SetAuxData(const CRefData& aux) = 0;
  virtual CRefData GetAuxData() const = 0;
  virtual int32_t GetBaseVersion() const { return kDetectorVersion; }
  virtual bool GeneratesMetadata() const = 0;
  virtual void SetLightFactor(float, int64_t) {}
  virtual CRefData Process(bool& auxChanged, int64_t time) = 0;
  virtual CRefData ProcessVirtual(const CRefData& input, int64_t time);
  virtual bool IsTimeToProcess(int64_t time);

  void InitNames();
  // "DisplayName", "Description", "Version", "ViolationTimeMs", "RestoreDelayMs", "FpsLimit".
  CRefData GetBaseConfig() const;
  CRefData GetStoredConfig() const { return config_; }
  const char* GetStateName() const { return DetectorStateName(GetState()); }
  bool IsOperational() const;
  CRefData WrapMetadata(const CRefData& data) const;
  void SetNotConfigured(const char* reason);
  // An analytics object of this detector: named `name` (its location), raising its events
  // through `events` (the detector's own event manager). Not owned.
  void AddSubObject(const std::string& name, CVCABase* object, CAlarmEventMgr* events);
  // When the answer has no "Reason" yet and an object is not configured, the first such object
  // makes the detector not configured with its reason and location in the answer.
  void CheckSubObjects();
  // Rising edge: a signal; falling edge: a restore; nothing while initialising.
  void SetAlarm(bool alarm, int64_t time);

  const CGuid& Id() const { return id_; }
  // The class name unless a configuration gave another "DisplayName".
  const std::string& DisplayName() const { return display_name_; }
  bool IsDisabled() const { return disabled_; }
  void SetDisabled(bool disabled) { disabled_ = disabled; }
  COsdTree& OsdTree() { return osd_tree_; }
  // The manager's figure tracker, for the detectors that judge its figures; not owned.
  void SetFigureTracker(tracker::CTrackerInterface* figureTracker) { figure_tracker_ = figureTracker; }
  int64_t ProcessIntervalMs() const { return process_interval_ms_; }
  int64_t ViolationTimeMs() const { return violation_time_ms_; }

protected:
  int64_t last_process_time_ = -1;
  int64_t process_interval_ms_ = 0;
  double fps_limit_ = 0;
  std::string display_name_ = "Unknown";
  std::string description_;
  int64_t applied_violation_time_ms_ = 0;
  int64_t violation_time_ms_ = 0;
  int64_t restore_delay_ms_ = 0;
  int64_t default_violation_time_ms_ = 0;
  int64_t default_restore_delay_ms_ = 0;
  double default_fps_limit_ = 0;
  CAlarmNotifyReceiver* receiver_;
  CRefData config_;
  CGuid id_;
  bool disabled_ = false;
  CEdgeDetector edge_;
  int environment_ = 1;
  int day_night_mode_ = 0;
  bool virtual_;
  CRefData last_metadata_;
  std::vector<CVCABase*> sub_objects_;
  CRefData result_;
  COsdTree osd_tree_;
  tracker::CTrackerInterface* figure_tracker_ = nullptr;
  int64_t first_time_ = -1;
  // The bookkeeping every run starts with; whether the frame is to be processed (due and not
  // skipped), the process timer then updated.
  bool BeginRun(bool skip, bool& auxChanged, int64_t time);

  CFrameTimer frame_timer_, process_timer_;
  int64_t frame_interval_ = 0, process_interval_ = 0;
};

} // namespace ynq

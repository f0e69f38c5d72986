#pragma once
// The 2.x alarm manager: a list of detectors created by class name and driven by command words
// with request trees, answering {"Success", "Details"} trees; detectors report events and
// metadata through it to the host's subscribers.
//
// Kept sound where hosts feed it anything: no exception leaves ProcessCommand, Configure or
// DoDetectors (it is logged and answered as a failure); a query that needs a temporary detector
// makes it without a receiver, so no subscriber hears of it, and leaves the caller's request as
// it was. A manager configured without the tracker answers its commands with "tracker doesn't
// exist", as "SetCalibration" and "GetCalibration" answer "calibration doesn't exist" on a manager
// configured without calibration.
#include <memory>
#include <string>
#include <vector>

#include "legacy/lib2x/alarm_mgr/AlarmAnswers.h"
#include "legacy/lib2x/alarm_mgr/AlarmDetectorBase.h"
#include "legacy/lib2x/base/RefCounter.h"
#include "legacy/lib2x/calib/Calibrator.h"
#include "legacy/lib2x/detector/AlarmCallBackHandler.h"
#include "legacy/lib2x/image/ImageCache.h"
#include "legacy/lib2x/image/KWImage2x.h"

namespace ynq {

class CAlarmDetectorVideo;
class CAlarmTracker;
namespace tracker {
class CTrackerInterface;
}

class CAlarmMgr : public CRefCounter, public CAlarmCallBackHandler, public CAlarmNotifyReceiver {
public:
  using TFactory = CAlarmDetectorBase* (*)(CAlarmNotifyReceiver*, bool, const CGuid&);
  struct TClass {
    std::string name;
    TFactory factory;
    int (*version)();
    std::string (*description)();
  };

  CAlarmMgr();
  ~CAlarmMgr() override;

  virtual CRefData ProcessCommand(const std::string& command, const CRefData& request, int64_t time, bool& changed);
  // Live configuration: environment, OSD level, with `useCalibration` a new calibrator from
  // "Calibration" / "Config", and the "Detectors" list (created, configured when
  // "IsConfigured", disabled when not "Enabled"); with `useTracker` a tracker detector configured
  // from "Tracker" / "Config", run first on every frame it is needed.
  virtual CRefData Configure(const CRefData& config, int dayNightMode, int64_t time, bool useCalibration = false,
                             bool useTracker = false);
  // Virtual mode, once: a manager configured before answers "Alarm mgr already configured".
  // The calibrator is configured from the request's "Calibration" tree itself.
  virtual CRefData ConfigureVirtual(const CRefData& request);
  // Feeding this back to Configure recreates the same detectors with the same identities.
  virtual CRefData GetConfig() const;
  // Details in this order: "AuxDataChnaged" and "InAlarm" of the non-video pass, then
  // "AuxDataChanged" and "InAlarm" of the video pass.
  virtual CRefData DoDetectors(int64_t time);

  // Virtual mode. One step of every detector over the recorded metadata under the input's
  // "MotionInfo": the motion detector gets the recorded simple-motion entry, every other detector
  // the entry of the input detector mapped to it; false unless configured for virtual mode.
  bool VirtualDoDetectors(const CRefData& input, int64_t time);
  // Appends the list's {"InputDetectorId", "VirtualDetectorId"} pairs (a later pair of a virtual
  // detector wins); false while not configured.
  bool SetVirtualMappings(const CRefData& list);
  // The detector configured again with its own stored configuration (enabled, analysis
  // restarted); false while not configured, for an unknown id or a detector never configured.
  bool Reset(const uint8_t* id16);
  // The detector's violation time + 20000 ms; -1 unless configured for virtual mode and known.
  int64_t GetMaxVirtualAlarmLatency(const uint8_t* id16) const;
  // Each detector's auxiliary data, as a list of {"DetectorID", "Data"}, and back.
  virtual void SetAuxData(const CRefData& list);
  virtual CRefData GetAuxData() const;

  // Frame hand-over into the manager's own image cache (set up for the frame's size when it
  // changes), both images as UYVY copies of the host's: the host may change its images at once.
  // SetImage gives one image as native and miniature; SetImage2 a native image and its
  // power-of-two miniature, under the manager's mutex. An empty image is logged and skipped.
  void SetImage(const CKWImage& image, int64_t time);
  void SetImage2(const CKWImage& native, const CKWImage& miniature, int64_t time);
  const CControlledImageCache& ImageCache() const { return *image_cache_; }
  const TCImageView<TTGray>& WorkImage() const { return work_image_; }

  void NotifyMetadata(const CRefData& tree) override { CAlarmCallBackHandler::NotifyMetadata(tree); }
  void NotifyEvent(const CAlarmEventRecord& event) override { CAlarmCallBackHandler::NotifyEvent(EventTree(event)); }

  int FindDetector(const uint8_t* id16) const;
  int DetectorCount() const { return static_cast<int>(detectors_.size()); }
  CAlarmDetectorBase& Detector(int index) { return *detectors_[static_cast<std::size_t>(index)]; }
  const std::vector<TClass>& Classes() const { return classes_; }
  // The factory of a registered class (the classes whose detectors come later answer null until
  // theirs is set); false for a name that is not registered.
  bool SetClassFactory(const std::string& name, TFactory factory);
  bool IsConfigured() const { return configured_; }
  bool IsVirtual() const { return virtual_mode_; }
  int Environment() const { return environment_; }
  int OsdLevel() const { return osd_level_; }
  // Null when the manager was configured without calibration.
  CCalibrator3D* Calibrator() const { return calibrator_.get(); }
  // Null when the manager was configured without the tracker.
  CAlarmTracker* Tracker() const { return tracker_.get(); }
  tracker::CTrackerInterface* FigureTracker() const { return figure_tracker_; }
  // Virtual mode: the recorded tracker metadata among the entries of `motionInfo` goes to the
  // virtual tracker.
  void FeedVirtualTracker(const CRefData& motionInfo, int64_t time);

  static const CGuid& ManagerId();

private:
  CRefData Dispatch(const std::string& command, const CRefData& request);
  CRefData GetDetectorClasses(const CRefData&);
  CRefData GetDetectors(const CRefData&);
  CRefData GetDetector(const CRefData&);
  CRefData GetDetectorDefaults(const CRefData&);
  CRefData SetDetector(const CRefData&);
  CRefData CreateDetector(const CRefData&);
  CRefData DeleteDetector(const CRefData&);
  CRefData GetDetectorState(const CRefData&);
  CRefData SetTracker(const CRefData&);
  CRefData GetTracker(const CRefData&);
  CRefData GetTrackerDefaults(const CRefData&);
  CRefData SetCalibration(const CRefData&);
  CRefData GetCalibration(const CRefData&);
  CRefData EnableDetector(const CRefData&);
  CRefData DisableDetector(const CRefData&);
  CRefData GetEnvironment(const CRefData&);
  CRefData SetEnvironment(const CRefData&);
  CRefData SetOsdLevel(const CRefData&);
  CRefData GetOsdLevel(const CRefData&);

  // Creates a detector of the request's class; `receiver` hears its events.
  CRefData Create(const CRefData& request, CAlarmNotifyReceiver* receiver);
  // The index of the request's detector, or -1 with the failure in `answer`.
  int Find(const CRefData& request, CRefData& answer, const char* missing) const;
  CRefData RunPass(int baseType, int64_t time, const char* auxKey);
  void RegisterDetectorClasses();
  void ReconfigureAll();
  // The tracker-based detectors at the tracker's (possibly new) frame size, configured again.
  void ReconfigureTrackerBased();

  std::vector<std::unique_ptr<CAlarmDetectorBase>> detectors_;
  std::vector<TClass> classes_;
  CRefData config_;
  bool configured_ = false;
  bool virtual_mode_ = false;
  int environment_ = ceOutdoor;
  int day_night_mode_ = 0;
  int64_t now_ = 0;
  int osd_level_ = 0;
  std::unique_ptr<CCalibrator3D> calibrator_;
  std::unique_ptr<CAlarmTracker> tracker_;
  tracker::CTrackerInterface* figure_tracker_ = nullptr;
  // Runs the tracker on this frame when it is on always or an operational detector needs it;
  // whether it processed the frame.
  bool RunTracker(int64_t time);

  CRefData GetMappedInput(const CRefData& motionInfo, const CGuid& id) const;
  CRefData GetDetectorConfigById(const CGuid& id) const;
  bool HandOver(const CKWImage& native, const CKWImage* miniature, int64_t time);
  void AttachCache();
  // min(1, (256 - mean gray) / 206) of the current frame, recomputed at most every 5 s.
  float LightFactor(int64_t time);
  static CAlarmDetectorVideo* AsVideo(CAlarmDetectorBase& detector);
  static void AddResolutions(CAlarmDetectorBase& detector, CRefData& details);

  // The size video detectors are set up for before the first frame.
  static constexpr int kSystemDx = 320, kSystemDy = 240;
  static constexpr int64_t kLightIntervalMs = 5000;
  int64_t light_time_ = -1;
  float light_factor_ = 0;

  struct CDetToVirt {
    CGuid input;
    CGuid virtualId;
  };
  std::vector<CDetToVirt> mappings_;
  std::unique_ptr<CControlledImageCache> image_cache_;
  int cache_dx_ = 0, cache_dy_ = 0;
  TCImageView<TTGray> work_image_;
};

// True when either pass of a DoDetectors answer reports "InAlarm"; `aux` likewise for both aux
// flags ("AuxDataChnaged" and "AuxDataChanged").
bool AnyInAlarm(const CRefData& doDetectorsAnswer, bool* aux = nullptr);

} // namespace ynq

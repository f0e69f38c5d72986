#pragma once
// The base of every detector the 1.x alarm manager runs: identity (GUID, class name and version),
// the state as text ("desInitializing", "desActive", "desSignal"), the event path to the manager,
// the report item, the brightness shutdown, the signal and restore rule and the configuration
// protocol the wrappers share. Detectors run only under their manager's detector-map lock, so their
// fields have no lock of their own.
//
// Also here: the registry of the detector classes a caller can create.
#include <cstdint>
#include <string>
#include <vector>

#include "legacy/lib1x/alarm/Events.h"
#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/tracker/VirtualTracker.h"

namespace NBase {
class CKWImage;
class CImageManager;
} // namespace NBase

// What a detector needs of the manager that made it: the event path and the tracker.
class CDetectorOwner {
public:
  virtual ~CDetectorOwner() = default;
  // True when the event left as a datagram.
  virtual bool SendEvent(const uint8_t guid[16], int64_t time, const NEvents::CBaseEvent& event,
                         const NBase::CKWData& information) = 0;
  virtual NBase::NTracker::CTrackerInterface* GetTracker() = 0;
};

class CDetector {
public:
  static constexpr int64_t kSignalHold = 5000;

  explicit CDetector(CDetectorOwner* owner) : owner_(owner) {}
  CDetector(const CDetector&) = delete;
  CDetector& operator=(const CDetector&) = delete;

  // Remembers the time as the last event's and hands the event to the owner; false without one.
  virtual bool FireEvent(int64_t time, const NEvents::CBaseEvent& event, const NBase::CKWData& information);
  // Status 0 or 1 sends an active or signalling detector to "desInitializing" (remembering its
  // state, InitStarted); status 2 brings the remembered state back (InitCompleted).
  virtual void OnTrackerStatus(NBase::NTracker::CTrackerInterface* tracker);
  // True when this frame must be skipped: the brightness shutdown, and the frame it ends on.
  virtual bool CheckEnvironment(const NBase::CKWData& frameInfo);
  virtual bool Detect(NBase::CKWData& report, NBase::CImageManager* images, int64_t time, const NBase::CKWData& frameInfo) = 0;
  virtual bool CompleteInit() = 0;
  virtual bool SaveConfig(NBase::CKWData& tree) = 0;
  // Signalling, and with checkAge, detecting for less than 300,000 ms since the last event.
  virtual bool IsInSignalState(bool checkAge);
  virtual bool LoadConfig(const NBase::CKWData& tree, int32_t commandId) = 0;
  // When enabled, a nested item named by the GUID text with "Data" and "Class".
  virtual bool AddReport(NBase::CKWData& report, const NBase::CKWData& data);
  virtual bool SetEnabled(bool enabled) {
    enabled_ = enabled;
    return true;
  }
  virtual ~CDetector() = default;

  const std::string& GetState() const { return state_; }
  const uint8_t* GetGuid() const { return guid_; }
  void SetGuid(const uint8_t guid[16]);
  void SetClass(const std::string& name, int32_t version) { className_ = name, classVersion_ = version; }
  const std::string& GetClassName() const { return className_; }
  int32_t GetClassVersion() const { return classVersion_; }
  uint32_t GetStoredChecksum() const { return storedChecksum_; }
  int32_t GetRestoreBrightnessLevel() const;

protected:
  // The restore level is held at least this far above the shutdown level, so that a shutdown level
  // configured above the restore level cannot switch the detector off and on at every frame.
  static constexpr int32_t kBrightnessHysteresis = 10;

  bool CanRestoreEnvironment(const NBase::CKWData& frameInfo) const;
  // The signal and restore rule, applied to the frame's result at the current time.
  void ApplySignalRule(bool positive);
  // The first half of LoadConfig: InitStarted, "desInitializing", and true (state "desActive",
  // InitCompleted) when the tree is the one last saved: "Initialized", its "CRC" equal to the stored
  // checksum and its "Config" of that checksum. Otherwise reads the brightness keys of "Config"
  // and answers false: the wrapper reads its own keys then. With a ready text, InitCompleted carries
  // it as "Description".
  bool BeginLoadConfig(const NBase::CKWData& tree, bool fireStarted = true, const char* readyText = nullptr);
  // The protocol's SaveConfig: refused while initializing; else "Initialized", "Config" (with the
  // brightness flag under the key given) and "CRC", which is stored.
  bool WriteConfig(NBase::CKWData& tree, NBase::CKWData config, const char* brightnessKey = "ShutdownAtLowBrightness");
  void SetState(const std::string& state) { state_ = state; }

  CDetectorOwner* owner_;
  NBase::CKWImage* frame_ = nullptr;
  NBase::CKWData innerConfig_;
  NBase::CKWData lastReport_;
  uint32_t storedChecksum_ = 0;
  bool enabled_ = true;
  bool initDue_ = true;
  bool configPending_ = false;
  bool shutdownAtLowBrightness_ = false;
  int32_t scaleDown_ = 1;
  int64_t lastDetection_ = 0;
  int64_t now_ = 0;
  int64_t detectionInterval_ = 1;
  int64_t sinceLastRun_ = 1;
  int64_t lastEvent_ = 0;
  int32_t shutdownBrightness_ = 20;
  int32_t restoreBrightness_ = 30;
  int32_t shutdownGain_ = 125;
  int32_t restoreGain_ = 115;
  bool environmentShutDown_ = false;
  uint8_t guid_[16] = {};
  int32_t classVersion_ = 0;
  std::string className_;
  std::string state_ = "desInitializing";
  std::string previousState_ = "desInitializing";
};

// One creatable detector class.
struct TDetectorClassInfo {
  std::string name;
  int32_t version = 65536;
  int32_t kind = 0;
  bool enabled = true;
  std::vector<std::string> dependencies;
  // The refusal's description when the class needs a tracker and there is none; empty otherwise.
  std::string missingTrackerText;
};

// The sixteen classes in registry order (the traffic class present but disabled).
const std::vector<TDetectorClassInfo>& GetDetectorClassRegistry();
// The first enabled entry of exactly that name and version, else nullptr.
const TDetectorClassInfo* FindDetectorClass(const std::string& name, int32_t version);

#include "legacy/lib1x/alarm/Detector.h"

#include <algorithm>
#include <cstring>

#include "legacy/lib1x/base/Texts.h"

bool CDetector::FireEvent(int64_t time, const NEvents::CBaseEvent& event, const NBase::CKWData& information) {
  if (!owner_)
    return false;
  lastEvent_ = time;
  return owner_->SendEvent(guid_, time, event, information);
}

void CDetector::OnTrackerStatus(NBase::NTracker::CTrackerInterface* tracker) {
  if (!tracker)
    return;
  const int32_t status = tracker->GetStatus();
  NBase::CKWData reason;
  if (status == 0 || status == 1) {
    if (state_ == "desActive" || state_ == "desSignal") {
      previousState_ = state_;
      state_ = "desInitializing";
      reason.AddString("Reason", "Tracker is not working");
      FireEvent(0, NEvents::CInitStarted::Instance(), reason);
    }
  } else if (status == 2 && state_ == "desInitializing" && state_ != previousState_) {
    state_ = previousState_;
    reason.AddString("Reason", "Tracker is working");
    FireEvent(0, NEvents::CInitCompleted::Instance(), reason);
  }
}

int32_t CDetector::GetRestoreBrightnessLevel() const {
  return std::max(restoreBrightness_, shutdownBrightness_ + kBrightnessHysteresis);
}

bool CDetector::CanRestoreEnvironment(const NBase::CKWData& frameInfo) const {
  if (!shutdownAtLowBrightness_)
    return true;
  return frameInfo.ReadInteger("Histogram_WP", 0) > GetRestoreBrightnessLevel() &&
         frameInfo.ReadInteger("Gain", 0) < restoreGain_;
}

bool CDetector::CheckEnvironment(const NBase::CKWData& frameInfo) {
  const NBase::CKWData none;
  if (!environmentShutDown_) {
    if (shutdownAtLowBrightness_ && (frameInfo.ReadInteger("Histogram_WP", 0) < shutdownBrightness_ ||
                                     frameInfo.ReadInteger("Gain", 0) > shutdownGain_)) {
      FireEvent(now_, NEvents::CEnvShutdown::Instance(), none);
      environmentShutDown_ = true;
      return true;
    }
    return false;
  }
  if (CanRestoreEnvironment(frameInfo)) {
    FireEvent(now_, NEvents::CEnvRestore::Instance(), none);
    environmentShutDown_ = false;
  }
  return true;
}

bool CDetector::IsInSignalState(bool checkAge) {
  if (state_ != "desSignal")
    return false;
  return !checkAge || lastDetection_ - lastEvent_ <= 299999;
}

bool CDetector::AddReport(NBase::CKWData& report, const NBase::CKWData& data) {
  if (enabled_) {
    // Filled in place: the data is copied once, not once more with its item.
    if (NBase::CKWData* item = report.AddNewKWData(NBase::GuidToString(guid_).c_str())) {
      item->AddKWData("Data", &data);
      item->AddString("Class", className_);
    }
  }
  return true;
}

void CDetector::SetGuid(const uint8_t guid[16]) {
  if (guid)
    std::memcpy(guid_, guid, 16);
  else
    std::memset(guid_, 0, 16);
}

void CDetector::ApplySignalRule(bool positive) {
  const NBase::CKWData none;
  if (positive) {
    if (state_ == "desActive") {
      state_ = "desSignal";
      FireEvent(now_, NEvents::CSignal::Instance(), none);
    }
    lastDetection_ = now_;
  } else if (state_ == "desSignal" && now_ - lastDetection_ > kSignalHold) {
    state_ = "desActive";
    FireEvent(now_, NEvents::CRestore::Instance(), none);
  }
}

bool CDetector::BeginLoadConfig(const NBase::CKWData& tree, bool fireStarted, const char* readyText) {
  if (fireStarted)
    FireEvent(0, NEvents::CInitStarted::Instance(), NBase::CKWData());
  state_ = "desInitializing";
  const bool initialized = tree.ReadBoolean("Initialized", false);
  const auto crc = static_cast<uint32_t>(tree.ReadInteger("CRC", 0));
  const NBase::CKWData& config = tree.ReadKWData("Config");
  // The shortcut holds only for the configuration the checksum was made of: a new "Config" sent
  // with an old "CRC" is read.
  if (initialized && crc == storedChecksum_ && config.GetChecksum() == storedChecksum_) {
    state_ = "desActive";
    NBase::CKWData info;
    if (readyText)
      info.AddString("Description", readyText);
    FireEvent(0, NEvents::CInitCompleted::Instance(), info);
    return true;
  }
  shutdownAtLowBrightness_ = config.ReadBoolean("ShutdownAtLowBrightness", false);
  shutdownBrightness_ = config.ReadInteger("Histogram_WP_for_shutdown", 20);
  return false;
}

bool CDetector::WriteConfig(NBase::CKWData& tree, NBase::CKWData config, const char* brightnessKey) {
  if (state_ == "desInitializing")
    return false;
  if (config.IndexOf(brightnessKey) < 0)
    config.AddBoolean(brightnessKey, shutdownAtLowBrightness_);
  storedChecksum_ = config.GetChecksum();
  tree.AddBoolean("Initialized", true);
  tree.AddKWData("Config", &config);
  tree.AddInteger("CRC", static_cast<int32_t>(storedChecksum_));
  return true;
}

namespace {

std::string NoTracker(const char* name) {
  return std::string("Error in CMD_Creatingetector! No Tracker was set, \t\t\t\t\tbut the ") + name + " detector needs one...";
}

std::vector<TDetectorClassInfo> MakeRegistry() {
  const std::vector<std::string> tracker{"Tracker"};
  return {
      {"AlarmDetectorTurn", 65536, 2, true, {}, ""},
      {"AlarmDetectorMotion", 65536, 1, true, {}, ""},
      {"AlarmDetectorDisappear", 65536, 3, true, {}, ""},
      {"AlarmDetectorAppear", 65536, 4, true, {}, ""},
      {"AlarmDetectorCover", 65536, 5, true, {}, ""},
      {"AlarmDetectorEntry", 65536, 7, true, tracker, NoTracker("entry")},
      {"AlarmDetectorIntelligentMotion", 65536, 8, true, tracker, NoTracker("entry")},
      {"AlarmDetectorTripwire", 65536, 9, true, tracker, NoTracker("tripwire")},
      {"AlarmDetectorDirection", 65536, 10, true, tracker, NoTracker("direction")},
      {"AlarmDetectorCrowd", 65536, 11, true, {}, ""},
      {"AlarmDetectorTraffic", 65536, 13, false, {}, ""},
      {"AlarmDetectorPeopleCounter", 65536, 15, true, tracker, NoTracker("peoplecounter")},
      {"AlarmDetectorSpeeding", 65536, 16, true, tracker, NoTracker("speeding")},
      {"AlarmDetectorNoStopping", 65536, 17, true, tracker, NoTracker("NoStopping")},
      {"AlarmDetectorObjectCounter", 65536, 18, true, tracker, NoTracker("objectcounter")},
      {"AlarmDetectorFaceTracker", 65536, 19, true, {}, ""},
  };
}

} // namespace

const std::vector<TDetectorClassInfo>& GetDetectorClassRegistry() {
  static const std::vector<TDetectorClassInfo> registry = MakeRegistry();
  return registry;
}

const TDetectorClassInfo* FindDetectorClass(const std::string& name, int32_t version) {
  for (const TDetectorClassInfo& info : GetDetectorClassRegistry())
    if (info.name == name && info.version == version && info.enabled)
      return &info;
  return nullptr;
}

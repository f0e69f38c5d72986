#pragma once
// "AlarmDetectorStolenObject": signals when the edges of a guarded object in its area are gone.
// The stolen-object analysis learns the area for ten seconds (the detector is initialising),
// then its per-frame share of missing reference edges goes through the detector's alarm filter:
// a share of at least 100 - "Sensitivity" for "ViolationTimeMs" raises the alarm, one at or below
// two thirds of that ends it after "RestoreDelayMs" (at a sensitivity of 100 nothing ends it).
// The learned reference is the detector's aux data, kept over reconfigurations.
#include "legacy/lib2x/alarm_mgr/AlarmDetectorVideo.h"
#include "legacy/lib2x/detector/VCABase.h"
#include "legacy/lib2x/vca/StolenObject.h"

namespace ynq {

// The stolen-object analysis as an analytics object of a detector: its state, reason, OSD node
// and events are the object's.
class CVCAStolenObjectObject : public CVCABase, private CVCAStolenObject::IEvents {
public:
  CVCAStolenObjectObject();

  bool Configure(const CRefData& config, int width, int height, int64_t time) override;
  CRefData GetConfig() const override { return analysis_.GetConfig(); }
  bool SetAuxData(const CRefData& aux) override;
  CRefData GetAuxData() const override { return analysis_.GetAuxData(); }
  int64_t Run(int64_t time) override { return analysis_.Run(time); }
  // "DetectPercent" of the frame; the object's items go to `details`.
  float Process(CRefData& details, const TCImageView<TTGray>& image, int64_t time);

  bool AuxChanged() const { return aux_changed_; }
  const CVCAStolenObject& Analysis() const { return analysis_; }

private:
  void OnInit(int64_t time) override { EventMgr().SetInit(time); }
  void OnNormal(int64_t time) override { EventMgr().SetNormal(time); }
  void Sync();

  CVCAStolenObject analysis_;
};

class CAlarmDetectorStolenObject : public CAlarmDetectorVideo {
public:
  static constexpr const char* kClassName = "AlarmDetectorStolenObject";
  static constexpr const char* kDescription = "Signals when guarded object is stolen.";

  CAlarmDetectorStolenObject(CAlarmNotifyReceiver* receiver, bool virtualMode, const CGuid& id);

  std::string ClassName() const override { return kClassName; }
  std::string Description() const override { return kDescription; }
  CRefData Configure(const CRefData& config, int environment, int dayNightMode, int64_t time) override;
  // The video settings, the object's, then "Sensitivity".
  CRefData GetConfig() const override;
  bool NeedsCalibration() const override { return false; }
  bool NeedsTracker() const override { return false; }
  void SetAuxData(const CRefData& aux) override { object_.SetAuxData(aux); }
  CRefData GetAuxData() const override { return object_.GetAuxData(); }
  CRefData Process(bool& auxChanged, int64_t time) override;
  CRefData ProcessWithImage(bool& auxChanged, int64_t time, const TCImageView<TTGray>& image) override;
  void SetImageCache(CImageCache* cache, int width, int height) override;

  float Sensitivity() const { return sensitivity_; }
  const CAlarmHysteresis& AlarmFilter() const { return alarm_filter_; }
  const CVCAStolenObjectObject& Object() const { return object_; }

protected:
  CVCAStolenObjectObject object_;
  CAlarmHysteresis alarm_filter_;
  float sensitivity_ = 50;
};

} // namespace ynq

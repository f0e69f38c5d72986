#pragma once
// "AlarmDetectorMotion": signals movement in one or more areas ("Configs") of the picture. Live,
// the simple-motion object decides the alarm of its areas itself and the detector only raises and
// ends it; replaying recorded results (virtual mode), the detector's own filter turns the largest
// recorded motion into the alarm, with the thresholds of the first area.
#include "legacy/lib2x/alarm_mgr/AlarmDetectorVideo.h"
#include "legacy/lib2x/detector/VCABase.h"
#include "legacy/lib2x/vca/SimpleMotion.h"

namespace ynq {

// The simple-motion detector as an analytics object of a detector: configured state, reason and
// the object's own trees.
class CVCASimpleMotionObject : public CVCABase {
public:
  bool Configure(const CRefData& config, int width, int height, int64_t time) override;
  CRefData GetConfig() const override;
  // One step on the working image; whether an area is in alarm. The per-area results go to
  // `details`; the object's state follows the areas' (3 once all of them work).
  bool ProcessDetect(CRefData& details, const TCImageView<TTGray>& image, int64_t time);

private:
  CVCASimpleMotion motion_;
};

class CAlarmDetectorMotion : public CAlarmDetectorVideo {
public:
  static constexpr const char* kClassName = "AlarmDetectorMotion";
  static constexpr const char* kDescription = "Signals any movement in selected area.";

  CAlarmDetectorMotion(CAlarmNotifyReceiver* receiver, bool virtualMode, const CGuid& id);

  std::string ClassName() const override { return kClassName; }
  std::string Description() const override { return kDescription; }
  CRefData Configure(const CRefData& config, int environment, int dayNightMode, int64_t time) override;
  CRefData GetConfig() const override;
  bool NeedsCalibration() const override { return false; }
  bool NeedsTracker() const override { return false; }
  void SetAuxData(const CRefData&) override {}
  CRefData GetAuxData() const override { return CRefData(); }
  CRefData Process(bool& auxChanged, int64_t time) override;
  CRefData ProcessVirtual(const CRefData& input, int64_t time) override;
  void SetImageCache(CImageCache* cache, int width, int height) override;

  float MotionPercent() const { return motion_percent_; }
  float MotionPercentRestore() const { return motion_percent_restore_; }
  const CVCASimpleMotionObject& Object() const { return object_; }

private:
  CVCASimpleMotionObject object_;
  CAlarmHysteresis alarm_filter_;
  float motion_percent_restore_ = 0;
  float motion_percent_ = 0;
};

} // namespace ynq

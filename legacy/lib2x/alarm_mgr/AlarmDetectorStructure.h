#pragma once
// The part the camera-cover and camera-rotation detectors share: their object returns, per
// frame, the share in percent of the structure it still finds (100 while it is not working yet),
// and the detector raises its alarm while 100 minus that share stays high. The thresholds follow
// from "Sensitivity", each detector by its own rule.
#include "legacy/lib2x/alarm_mgr/AlarmDetectorVideo.h"

namespace ynq {

class CAlarmDetectorStructure : public CAlarmDetectorVideo {
public:
  CAlarmDetectorStructure(CAlarmNotifyReceiver* receiver, bool virtualMode, const CGuid& id);

  bool NeedsCalibration() const override { return false; }
  bool NeedsTracker() const override { return false; }
  void SetAuxData(const CRefData&) override {}
  CRefData GetAuxData() const override { return CRefData(); }
  // 320 x 240 preferred, from 40 x 30 to 640 x 240.
  void SetImageCache(CImageCache* cache, int width, int height) override;
  // The cache's working picture, or the caller's, judged by ProcessImage.
  CRefData Process(bool& auxChanged, int64_t time) override;
  CRefData ProcessWithImage(bool& auxChanged, int64_t time, const TCImageView<TTGray>& image) override;

  float SignalThreshold() const { return signal_threshold_; }
  float RestoreThreshold() const { return restore_threshold_; }
  double Sensitivity() const { return sensitivity_; }
  const CAlarmHysteresis& AlarmFilter() const { return alarm_filter_; }

protected:
  // "Sensitivity" (Double, 50 when missing or of another type) into `sensitivity_`.
  void ReadSensitivity();
  // The filter reset with the applied delays and these thresholds.
  void ResetFilter(float signalThreshold, float restoreThreshold);
  // The filter's decision on 100 - share, its progress as "AlarmPercent" in the details.
  bool Judge(CRefData& details, float share, int64_t time);
  // The video items, the object's, then "Sensitivity".
  CRefData ConfigWith(const CRefData& object) const;
  // The analytics object, named after its class, shows in this detector's OSD.
  virtual COsdable& ObjectOsd() = 0;
  // The object's judgement of one picture and the alarm it raises or ends; the details.
  virtual CRefData ProcessImage(const TCImageView<TTGray>& image, int64_t time) = 0;

  CAlarmHysteresis alarm_filter_;
  double sensitivity_ = 50;
  float signal_threshold_ = 0;
  float restore_threshold_ = 0;
};

} // namespace ynq

#pragma once
// The alarm manager's traffic detector class ("AlarmDetectorTraffic", kind 13). It waits 15000 ms
// after its first frame, then builds its traffic detector from the stored configuration's "Config"
// on the next frame (and again after every LoadConfig), runs it once a frame on the YUV frame at
// scale-down level 1, files its output as the report and turns its registers and limit states into
// the traffic events. It processes frames only while the manager has a tracker and a traffic
// calibrator.
//
// The registry keeps the class disabled, so a caller cannot create it through the commands; a host
// that supplies a calibrator registers it with the manager itself.
#include <memory>
#include <vector>

#include "legacy/lib1x/alarm/AlarmManager.h"
#include "legacy/lib1x/detectors/traffic/TrafficDetector.h"

class CAlarmDetectorTraffic : public CDetector {
public:
  static constexpr int64_t kWarmUp = 15000;

  explicit CAlarmDetectorTraffic(CAlarmManager* manager);
  ~CAlarmDetectorTraffic() override;

  bool Detect(NBase::CKWData& report, NBase::CImageManager* images, int64_t time, const NBase::CKWData& frameInfo) override;
  bool CompleteInit() override { return true; }
  // The tree becomes exactly the one last loaded.
  bool SaveConfig(NBase::CKWData& tree) override;
  // Stores the tree; the traffic detector is built from it on the next processed frame.
  bool LoadConfig(const NBase::CKWData& tree, int32_t commandId) override;

  // For tests.
  NBase::CTrafficDetector* GetTrafficDetector() { return traffic_.get(); }
  int64_t GetStartTime() const { return start_; }

private:
  struct TPendingEvent {
    std::unique_ptr<NEvents::CBaseEvent> event;
    NBase::CKWData information;
  };
  void CollectVehicleEvents(std::vector<TPendingEvent>& events);
  void CollectStatisticsEvents(const NBase::CKWData& output, std::vector<TPendingEvent>& events);

  CAlarmManager* manager_;
  NBase::CKWData stored_;
  std::unique_ptr<NBase::CTrafficDetector> traffic_;
  int64_t start_ = 0;
};

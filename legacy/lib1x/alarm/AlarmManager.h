#pragma once
// The 1.x alarm manager: a sub-device that owns the detectors, keeps them by GUID (the map's
// recursive mutex guards every walk over them and the registration order list), answers the nine
// commands through its connection manager and runs the detectors frame by frame (DetectAll),
// sending their events as "Stream" datagrams over the event stream while monitoring.
//
// Detector classes are made by factories registered per kind, else by the library's own maker of
// that kind (DetectorFactories.h); a kind without either is refused as an invalid class. Failures are answered in the reply and by a FAIL response, never thrown.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "legacy/lib1x/alarm/Detector.h"
#include "legacy/lib1x/alarm/DetectorFactoryRegistry.h"
#include "legacy/lib1x/alarm/SubDevice.h"

class CAlarmManager : public NBase::CSubDevice, public CDetectorOwner {
public:
  using TGuid = std::array<uint8_t, 16>;
  using TFactory = TDetectorFactory;
  // Datagrams a refusing stream is offered before the event is dropped.
  static constexpr int kSendAttempts = 3;

  CAlarmManager();
  ~CAlarmManager() override;

  // The maker of a detector kind (the registry's kind numbers), ahead of the library's own; null
  // removes it.
  static void SetDetectorFactory(int32_t kind, TFactory factory);
  // The registry every manager creates its detectors through, made from the library's own makers.
  static CDetectorFactoryRegistry& DetectorFactories();

  bool ProcessCommand(const NBase::CKWData& command) override;
  int32_t GetSubDeviceType() override { return 4; }
  bool OnConnectionLost() override;

  // The inner operations: the reply is filled; a response is sent only when asked for.
  bool GetDetectorClasses(NBase::CKWData& reply);
  bool GetDetectors(NBase::CKWData& reply);
  bool GetDetector(const NBase::CKWData& request, NBase::CKWData& reply, bool respond, int32_t commandId = 0);
  bool SetDetector(const NBase::CKWData& request, NBase::CKWData& reply, bool respond, int32_t commandId = 0);
  bool CreateDetector(const NBase::CKWData& request, NBase::CKWData& reply, bool respond, int32_t commandId = 0);
  bool DeleteDetector(const NBase::CKWData& request, NBase::CKWData& reply, bool respond, int32_t commandId = 0);
  bool SynchronizeDetectors(const NBase::CKWData& request, NBase::CKWData& reply);
  bool CMD_StartEventMonitoringTCP(int32_t commandId, const NBase::CKWData& request);
  bool CMD_StopEventMonitoring(int32_t commandId, const NBase::CKWData& request);

  bool DetectAll(NBase::CKWData& report, NBase::CKWData& detecting, NBase::CImageManager* images, int64_t time,
                 const NBase::CKWData& frameInfo);
  bool SendEvent(const uint8_t guid[16], int64_t time, const NEvents::CBaseEvent& event,
                 const NBase::CKWData& information) override;
  bool RegisterDetector(const uint8_t guid[16], CDetector* detector);
  bool UnregisterDetector(const uint8_t guid[16]);

  void SetTracker(NBase::NTracker::CTrackerInterface* tracker) { tracker_ = tracker; }
  NBase::NTracker::CTrackerInterface* GetTracker() override { return tracker_; }
  // The ground calibrator the traffic detectors map image points to metres with; the manager does
  // not own it and holds none until one is set (nothing in the library makes one).
  void SetTrafficCalibrator(NBase::CGroundCalibrator* calibrator) { trafficCalibrator_ = calibrator; }
  NBase::CGroundCalibrator* GetTrafficCalibrator() const { return trafficCalibrator_; }

  std::vector<TGuid> AssignedGuids();
  // The detector map's lock.
  NBase::CMutex& MapLock() { return mapLock_; }

private:
  CDetector* Find(const uint8_t guid[16]);
  bool Respond(bool ok, bool respond, int32_t commandId, const NBase::CKWData& reply);

  NBase::CMutex mapLock_{"PtrList"};
  std::vector<std::pair<TGuid, CDetector*>> map_;
  std::vector<TGuid> assigned_;
  NBase::NTracker::CTrackerInterface* tracker_ = nullptr;
  NBase::CGroundCalibrator* trafficCalibrator_ = nullptr;
};

// Removes the factories set for the library's own kinds, so their built-in makers apply again (for
// tests that replaced some).
void RestoreBuiltInDetectorFactories();


#pragma once
// Detector states and events: the event record with its tree, the event manager that holds a
// detector's state and sends its events through the detector's receiver, and the alarm edge
// detector.
#include <cstdint>
#include <list>

#include "legacy/lib2x/base/Guid.h"
#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/detector/AlarmCallBackHandler.h"

namespace ynq {

enum TDetectorState : int32_t {
  dsNotConfigured = 0,
  dsInit = 1,
  dsError = 2,
  dsUnableToOperate = 3,
  dsNormal = 4,
  dsSignal = 5,
  dsDisabled = 6,
};

enum TDetectorEventType : int32_t {
  detSimpleEvent = 0,
  detSignal = 1,
  detRestore = 2,
};

inline constexpr int32_t kDetectorVersion = 0x20000;
inline constexpr int64_t kSignalTimeoutMs = 10800000;
// Event codes the event manager sends.
inline constexpr int32_t kEventBecameNormal = 2;
inline constexpr int32_t kEventUnableToOperate = 4;
inline constexpr int32_t kEventInitialising = 5;
inline constexpr int32_t kEventAlarm = 100;

// "dsError" for any value that names no other state.
const char* DetectorStateName(int32_t state);
// Null for a type other than 0, 1, 2.
const char* DetectorEventTypeName(int32_t type);

struct CAlarmEventRecord {
  int32_t version = kDetectorVersion;
  CGuid detector_id;
  int64_t time = -1;
  int32_t state = dsNotConfigured;
  int32_t code = 0;
  CRefData info;
  CGuid event_id;
  int32_t type = detSimpleEvent;
};

// "DetectorVersion", "DetectorID", "EventTime" (absent for time -1), "State", "EventCode",
// "EventInfo" (shared), "EventID" (absent for a restore), "DetectorEventType" (absent for an
// unknown type).
CRefData EventTree(const CAlarmEventRecord& event);

class CAlarmEventMgr {
public:
  CAlarmEventMgr() = default;
  CAlarmEventMgr(CAlarmNotifyReceiver* receiver, const CGuid& id) : receiver_(receiver), detector_id_(id) {}
  virtual ~CAlarmEventMgr() = default;

  void SetReceiver(CAlarmNotifyReceiver* receiver) { receiver_ = receiver; }
  void SetDetectorId(const CGuid& id) { detector_id_ = id; }
  const CGuid& DetectorId() const { return detector_id_; }
  int32_t State() const { return state_; }
  // A change of state with no event; the receiver hears of it when the state is new.
  void ChangeState(int32_t state);

  void SetNormal(int64_t time);
  void SetInit(int64_t time);
  void SetUnableToOperate(int64_t time);
  void Recover(int64_t time);
  // The new event's id; all zero without a receiver.
  CGuid Signal(const CRefData& info, int64_t time);
  CGuid Signal(int64_t time) { return Signal(CRefData(), time); }
  void Restore(int32_t code, const CRefData& info, int64_t time);
  void Restore(int64_t time) { Restore(kEventAlarm, CRefData(), time); }
  void SendSimpleEvent(int32_t code, const CRefData& info, int64_t time);
  // Restores every active event whose time-out has passed.
  void CheckTimeouts(int64_t time);
  void RestoreAll(int64_t time);
  int ActiveEventCount() const { return static_cast<int>(active_events_.size()); }

private:
  struct TActive {
    CAlarmEventRecord event;
    int64_t timeout = -1;
  };
  CAlarmEventRecord Send(int32_t state, int32_t code, int32_t type, const CRefData& info, int64_t time);

  CAlarmNotifyReceiver* receiver_ = nullptr;
  int32_t version_ = kDetectorVersion;
  CGuid detector_id_;
  int32_t saved_state_ = dsNotConfigured;
  std::list<TActive> active_events_;
  int32_t state_ = dsNotConfigured;
};

// Rising (0 to 1) and falling (1 to 0) edges of a flag.
class CEdgeDetector {
public:
  // 1 for a rising edge, 2 for a falling one, else 0.
  int32_t Update(uint8_t value);
  void Configure() { last_ = 0; }

private:
  uint8_t last_ = 0;
  int32_t result_ = 0;
};

} // namespace ynq

/*
 * Tracks a detector's state and its active alarms, and reports both to the receiver. State changes
 * and events go through Send, which changes the state first and then builds and delivers the
 * record. Signals stay in active_events_ until Restore, directly or through a timeout, takes them
 * out. EventTree turns a record into the property tree that subscribers read.
 */
#include "legacy/lib2x/detector/AlarmEventMgr.h"

#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {

namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

} // namespace

const char* DetectorStateName(int32_t state) {
  switch (state) {
  case dsNotConfigured:
    return "dsNotConfigured";
  case dsInit:
    return "dsInit";
  case dsUnableToOperate:
    return "dsUnableToOperate";
  case dsNormal:
    return "dsNormal";
  case dsSignal:
    return "dsSignal";
  case dsDisabled:
    return "dsDisabled";
  default:
    return "dsError";
  }
}

const char* DetectorEventTypeName(int32_t type) {
  switch (type) {
  case detSimpleEvent:
    return "detSimpleEvent";
  case detSignal:
    return "detSignal";
  case detRestore:
    return "detRestore";
  default:
    return nullptr;
  }
}

CRefData EventTree(const CAlarmEventRecord& event) {
  CRefData tree;
  tree->AddInt(Token("DetectorVersion"), event.version);
  tree->AddGuid(Token("DetectorID"), event.detector_id.bytes);
  // A time of -1 means none, and the field is left out.
  if (event.time != -1)
    tree->AddUTCTime(Token("EventTime"), event.time);
  tree->AddString(Token("State"), DetectorStateName(event.state));
  tree->AddInt(Token("EventCode"), event.code);
  tree->AddRefData(Token("EventInfo"), event.info ? event.info : CRefData());
  // A restore carries no EventID in the tree, although Send generates one for its record.
  if (event.type != detRestore)
    tree->AddGuid(Token("EventID"), event.event_id.bytes);
  if (const char* type = DetectorEventTypeName(event.type))
    tree->AddString(Token("DetectorEventType"), type);
  return tree;
}

void CAlarmEventMgr::ChangeState(int32_t state) {
  if (state == state_)
    return;
  // Stored before the call, so a receiver that asks for the state sees the new one.
  state_ = state;
  if (receiver_)
    receiver_->NotifyStateChanged();
}

CAlarmEventRecord CAlarmEventMgr::Send(int32_t state, int32_t code, int32_t type, const CRefData& info,
                                       int64_t time) {
  ChangeState(state);
  CAlarmEventRecord event;
  event.version = version_;
  event.detector_id = detector_id_;
  event.time = time;
  event.state = state_;
  event.code = code;
  event.info = info ? info : CRefData();
  GenerateGuid(event.event_id.bytes);
  event.type = type;
  if (receiver_)
    receiver_->NotifyEvent(event);
  return event;
}

void CAlarmEventMgr::SetNormal(int64_t time) { Send(dsNormal, kEventBecameNormal, detSimpleEvent, CRefData(), time); }

void CAlarmEventMgr::SetInit(int64_t time) { Send(dsInit, kEventInitialising, detSimpleEvent, CRefData(), time); }

void CAlarmEventMgr::SetUnableToOperate(int64_t time) {
  // Must come before the state is saved: with an alarm active, restoring it first makes the saved
  // state dsNormal and not dsSignal, and that is what Recover returns to.
  RestoreAll(time);
  saved_state_ = state_;
  Send(dsUnableToOperate, kEventUnableToOperate, detSignal, CRefData(), time);
}

void CAlarmEventMgr::Recover(int64_t time) {
  Send(saved_state_, kEventUnableToOperate, detRestore, CRefData(), time);
}

CGuid CAlarmEventMgr::Signal(const CRefData& info, int64_t time) {
  const CAlarmEventRecord event = Send(dsSignal, kEventAlarm, detSignal, info, time);
  active_events_.push_back({event, kSignalTimeoutMs});
  // Without a receiver the event is still kept as active, but the caller gets a zero id.
  return receiver_ ? event.event_id : CGuid{};
}

void CAlarmEventMgr::Restore(int32_t code, const CRefData& info, int64_t time) {
  if (code != kEventUnableToOperate) {
    for (auto it = active_events_.begin(); it != active_events_.end(); ++it)
      if (it->event.code == code) {
        active_events_.erase(it);
        break;
      }
  }
  // With two alarms active, the first restore keeps dsSignal and the second gives dsNormal. The
  // restore event is sent even if no active event had the code.
  const int32_t state = code == kEventUnableToOperate || active_events_.empty() ? dsNormal : state_;
  Send(state, code, detRestore, info, time);
}

void CAlarmEventMgr::SendSimpleEvent(int32_t code, const CRefData& info, int64_t time) {
  Send(state_, code, detSimpleEvent, info, time);
}

void CAlarmEventMgr::CheckTimeouts(int64_t time) {
  // Restore erases from active_events_, so the loop needs a copy. The comparison below is strict:
  // an event exactly as old as its timeout stays active.
  const auto snapshot = active_events_;
  for (const TActive& active : snapshot)
    if (active.timeout != -1 && active.event.time + active.timeout < time)
      Restore(active.event.code, CRefData(), time);
}

void CAlarmEventMgr::RestoreAll(int64_t time) {
  const auto snapshot = active_events_;
  for (const TActive& active : snapshot)
    Restore(active.event.code, CRefData(), time);
}

int32_t CEdgeDetector::Update(uint8_t value) {
  // 1 marks a rise from 0 to 1, 2 a fall from 1 to 0, and 0 no edge: with last_ at 0, the inputs
  // 1, 1, 0 give 1, 0, 2. Other values are remembered but make no edge, so 0, 2, 1 gives none.
  result_ = last_ == 0 && value == 1 ? 1 : last_ == 1 && value == 0 ? 2 : 0;
  last_ = value;
  return result_;
}

} // namespace ynq

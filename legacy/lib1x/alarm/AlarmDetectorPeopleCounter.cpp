/*
 * Turns running crossing counts into single events. The rule fills counts_, sent_ remembers how
 * much of each count has been signalled, and RunRule fires one event per whole unit between them.
 * objectMode_ chooses between two plain directions and eight pairs of direction and object class.
 */
#include "legacy/lib1x/alarm/AlarmDetectorPeopleCounter.h"

CAlarmDetectorPeopleCounter::CAlarmDetectorPeopleCounter(CDetectorOwner* owner, bool objectMode)
    : TAlarmDetectorSingleRule(owner,
                               {"PeopleCounterdetector initialized", "peoplecounter initialized",
                                "PeopleCounterdetector initialization failed", "ShutDownAtLowBrightness", false},
                               objectMode),
      objectMode_(objectMode) {}

bool CAlarmDetectorPeopleCounter::RunRule(NBase::CKWData& output, int64_t time, bool& positive) {
  // Stays false on every path, since crossings go out below as events of their own.
  positive = false;
  if (!rule_->ProcessCounts(output, time, counts_, sent_))
    return false;
  const NBase::CKWData none;
  if (!objectMode_) {
    NBase::LogF("counters before sending: %f, %f\n", counts_.Out - sent_.Out, counts_.In - sent_.In);
    // Counts are doubles, so only whole units are sent. With Out at 3.5 and 1 sent, two events
    // fire, sent_.Out becomes 3 and the 0.5 left over stays unsent.
    while (counts_.Out - sent_.Out >= 1) {
      FireEvent(now_, NEvents::CPeopleCounter_RTL_Signal::Instance(), none);
      sent_.Out += 1;
    }
    while (counts_.In - sent_.In >= 1) {
      FireEvent(now_, NEvents::CPeopleCounter_LTR_Signal::Instance(), none);
      sent_.In += 1;
    }
    return true;
  }
  struct TTyped {
    // Points into sent_, so the shared loop below updates the member itself, while count is a
    // local copy that can be used up.
    double count, *sent;
    const NEvents::CBaseEvent& event;
  };
  TTyped typed[] = {
      {counts_.In_Human, &sent_.In_Human, NEvents::CObjectCounter_LTR_Human_Signal::Instance()},
      {counts_.Out_Human, &sent_.Out_Human, NEvents::CObjectCounter_RTL_Human_Signal::Instance()},
      {counts_.In_Vehicle, &sent_.In_Vehicle, NEvents::CObjectCounter_LTR_Vehicle_Signal::Instance()},
      {counts_.Out_Vehicle, &sent_.Out_Vehicle, NEvents::CObjectCounter_RTL_Vehicle_Signal::Instance()},
      {counts_.In_SmallObject, &sent_.In_SmallObject, NEvents::CObjectCounter_LTR_SmallObject_Signal::Instance()},
      {counts_.Out_SmallObject, &sent_.Out_SmallObject, NEvents::CObjectCounter_RTL_SmallObject_Signal::Instance()},
      {counts_.In_Other, &sent_.In_Other, NEvents::CObjectCounter_LTR_Other_Signal::Instance()},
      {counts_.Out_Other, &sent_.Out_Other, NEvents::CObjectCounter_RTL_Other_Signal::Instance()},
  };
  // The differences are taken before any event goes out.
  for (TTyped& t : typed)
    t.count -= *t.sent;
  // Works through the table in order, sending all pending events of one entry before the next.
  for (TTyped& t : typed)
    for (; t.count >= 1; t.count -= 1) {
      FireEvent(now_, t.event, none);
      *t.sent += 1;
    }
  return true;
}

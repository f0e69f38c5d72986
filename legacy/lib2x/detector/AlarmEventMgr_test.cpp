/*
 * Drives the event manager through a receiver that records what it is sent, then checks codes,
 * types, states and ids in the order they arrived. Times are plain arguments in milliseconds, so
 * the tests step over the three-hour signal time-out without waiting. Event trees are compared by
 * key order as well as by value, and the edge detector runs on a short sequence of flags.
 */
#include "legacy/lib2x/detector/AlarmEventMgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// Keeps a copy of each record, so a test can look at earlier events after later calls. State
// changes arrive without a value and can only be counted.
struct TReceiver : CAlarmNotifyReceiver {
  void NotifyEvent(const CAlarmEventRecord& event) override { events.push_back(event); }
  void NotifyStateChanged() override { ++stateChanges; }
  std::vector<CAlarmEventRecord> events;
  int stateChanges = 0;
};

// Follows item order, so comparing the result with a list also fixes the order in which EventTree
// adds its items.
std::vector<std::string> Keys(const CRefData& tree) {
  std::vector<std::string> out;
  for (int i = 0; i < tree->Count(); ++i)
    out.push_back(tree->GetItemName(i).c_str());
  return out;
}

TEST(Lib2xAlarmEventMgr, NamesOfStatesAndTypes) {
  const char* states[] = {"dsNotConfigured", "dsInit", "dsError", "dsUnableToOperate", "dsNormal", "dsSignal",
                          "dsDisabled"};
  for (int s = 0; s < 7; ++s)
    EXPECT_STREQ(DetectorStateName(s), states[s]);
  // Values on both sides of the range fall back to "dsError", which is also the proper name of
  // state 2, so the name alone does not show that a state was valid.
  EXPECT_STREQ(DetectorStateName(7), "dsError");
  EXPECT_STREQ(DetectorStateName(-1), "dsError");
  EXPECT_STREQ(DetectorEventTypeName(2), "detRestore");
  EXPECT_EQ(DetectorEventTypeName(3), nullptr);
}

TEST(Lib2xAlarmEventMgr, SignalsRestoresAndTheirTrees) {
  TReceiver receiver;
  CGuid id;
  id.bytes[0] = 0x11;
  CAlarmEventMgr mgr(&receiver, id);
  mgr.SetInit(10);
  mgr.SetNormal(20);
  // Two signals are now active at once. Each Restore ends one of them, so the state stays dsSignal
  // after the first and returns to dsNormal with the second.
  const CGuid first = mgr.Signal(30);
  mgr.Signal(40);
  mgr.Restore(50);
  EXPECT_EQ(mgr.State(), dsSignal);
  mgr.Restore(60);
  EXPECT_EQ(mgr.State(), dsNormal);
  ASSERT_EQ(receiver.events.size(), 6u);
  // A restore's record carries the state that holds after it: dsSignal in the fifth record, where
  // one signal is left, and dsNormal in the sixth.
  struct Want {
    int32_t code, type, state;
  } want[] = {{5, detSimpleEvent, dsInit},  {2, detSimpleEvent, dsNormal}, {100, detSignal, dsSignal},
              {100, detSignal, dsSignal},   {100, detRestore, dsSignal},   {100, detRestore, dsNormal}};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(receiver.events[i].code, want[i].code) << i;
    EXPECT_EQ(receiver.events[i].type, want[i].type) << i;
    EXPECT_EQ(receiver.events[i].state, want[i].state) << i;
  }
  // The id Signal returns is the one in the record it sent, and a second signal gets an id of its
  // own.
  EXPECT_EQ(std::memcmp(first.bytes, receiver.events[2].event_id.bytes, 16), 0);
  EXPECT_NE(std::memcmp(receiver.events[2].event_id.bytes, receiver.events[3].event_id.bytes, 16), 0);
  EXPECT_EQ(receiver.stateChanges, 4);  // init, normal, signal, normal

  const CRefData signal = EventTree(receiver.events[2]);
  EXPECT_EQ(Keys(signal), (std::vector<std::string>{"DetectorVersion", "DetectorID", "EventTime", "State", "EventCode",
                                                    "EventInfo", "EventID", "DetectorEventType"}));
  EXPECT_EQ(signal->GetInt(Token("DetectorVersion"), 0), 131072);
  EXPECT_STREQ(signal->GetString(Token("State"), "").c_str(), "dsSignal");
  EXPECT_STREQ(signal->GetString(Token("DetectorEventType"), "").c_str(), "detSignal");
  const CRefData restore = EventTree(receiver.events[5]);
  EXPECT_FALSE(restore->HasKey(Token("EventID")));
  // The default time of -1 drops "EventTime" and type 9 drops "DetectorEventType". "EventID"
  // stays, because only a restore leaves it out.
  CAlarmEventRecord odd;
  odd.type = 9;
  EXPECT_EQ(Keys(EventTree(odd)), (std::vector<std::string>{"DetectorVersion", "DetectorID", "State", "EventCode",
                                                            "EventInfo", "EventID"}));

  CAlarmEventMgr alone;
  const CGuid none = alone.Signal(5);
  EXPECT_EQ(std::memcmp(none.bytes, CGuid{}.bytes, 16), 0);
}

TEST(Lib2xAlarmEventMgr, TimeoutsAndUnableToOperate) {
  TReceiver receiver;
  CAlarmEventMgr mgr(&receiver, CGuid{});
  mgr.SetNormal(0);
  mgr.Signal(1000);
  // At exactly 1000 + 10800000 the signal still stands; one millisecond later it is restored, and
  // the restore carries the time of the check, not that of the signal.
  mgr.CheckTimeouts(1000 + kSignalTimeoutMs);
  EXPECT_EQ(mgr.State(), dsSignal);
  mgr.CheckTimeouts(1001 + kSignalTimeoutMs);
  EXPECT_EQ(mgr.State(), dsNormal);
  EXPECT_EQ(receiver.events.back().type, detRestore);
  EXPECT_EQ(receiver.events.back().time, 1001 + kSignalTimeoutMs);

  mgr.Signal(2000);
  mgr.SetUnableToOperate(3000);  // restores the signal first
  EXPECT_EQ(mgr.ActiveEventCount(), 0);
  EXPECT_EQ(mgr.State(), dsUnableToOperate);
  EXPECT_EQ(receiver.events.back().code, 4);
  EXPECT_EQ(receiver.events.back().type, detSignal);
  // Being unable to operate is reported as type detSignal yet is not counted as an active event,
  // so it is Recover that ends it, with a restore.
  mgr.Recover(4000);
  EXPECT_EQ(mgr.State(), dsNormal);
  EXPECT_EQ(receiver.events.back().type, detRestore);

  CRefData info;
  info->AddInt(Token("Count"), 3);
  // A simple event passes its info tree on and leaves the state as it was.
  mgr.SendSimpleEvent(102, info, 5000);
  EXPECT_EQ(mgr.State(), dsNormal);
  EXPECT_EQ(receiver.events.back().info->GetInt(Token("Count"), 0), 3);
}

TEST(Lib2xAlarmEventMgr, EdgeDetector) {
  CEdgeDetector edge;
  const uint8_t in[] = {0, 1, 1, 0, 0, 1};
  const int32_t want[] = {0, 1, 0, 2, 0, 1};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(edge.Update(in[i]), want[i]) << i;
  // The last value fed was 1, so without this reset the 0 that follows would count as a falling
  // edge and give 2.
  edge.Configure();
  EXPECT_EQ(edge.Update(0), 0);
}

} // namespace
} // namespace ynq

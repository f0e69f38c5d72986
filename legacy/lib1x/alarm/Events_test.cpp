/*
 * Compares the items that events write with expected text. A helper flattens the data tree into
 * one string, so a single comparison covers names, values and order. One test walks through shared
 * event objects, the other makes traffic events as temporaries.
 */
#include "legacy/lib1x/alarm/Events.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The items an event writes, as "name=value" lines in order.
std::string Written(const NEvents::CBaseEvent& event) {
  NBase::CKWData tree;
  event.WriteToKWData(tree);
  std::string out;
  for (int i = 0; i < tree.GetCount(); ++i) {
    out += std::string(tree.GetName(i)) + "=";
    // The type letter 'I' picks the integer reader; anything else is read as text, with a fallback
    // "?" that matches no expected string.
    out += tree.GetType(i) == 'I' ? std::to_string(tree.GetIntegerAt(i, -1)) : tree.ReadStdString(i, "?");
    out += ";";
  }
  return out;
}

TEST(Lib1xEvents, EachClassWritesItsCodeTypeAndState) {
  using namespace NEvents;
  // The rows refer to the base class, so the virtual WriteToKWData of the real class is what gets
  // tested. CSignalDevice shares code 1 with CInitCompleted but writes no "State", as it derives
  // from CBaseEvent directly.
  const struct {
    const CBaseEvent& event;
    const char* written;
  } cases[] = {
      {CInitStarted::Instance(), "EventCode=0;DetectorEventType=detSimpleEvent;State=desInitBegin;"},
      {CInitCompleted::Instance(), "EventCode=1;DetectorEventType=detSimpleEvent;State=desInitCompleted;"},
      {CInitFailed::Instance(), "EventCode=2;DetectorEventType=detSimpleEvent;State=desInitFailed;"},
      {CSignal::Instance(), "EventCode=3;DetectorEventType=detSignal;State=desSignal;"},
      {CRestore::Instance(), "EventCode=4;DetectorEventType=detRestore;State=desRestored;"},
      {CEnvShutdown::Instance(), "EventCode=5;DetectorEventType=detSignal;State=desSignal;"},
      {CEnvRestore::Instance(), "EventCode=6;DetectorEventType=detRestore;State=desRestored;"},
      {CSimpleEvent::Instance(), "EventCode=7;DetectorEventType=detSimpleEvent;State=desSimpleEvent;"},
      {CSignalDevice::Instance(), "EventCode=1;DetectorEventType=detSignal;"},
      {CRestoreDevice::Instance(), "EventCode=2;DetectorEventType=detRestore;"},
      {CPeopleCounter_LTR_Signal::Instance(), "EventCode=10;DetectorEventType=detSimpleEvent;"},
      {CObjectCounter_RTL_Other_Signal::Instance(), "EventCode=17;DetectorEventType=detSimpleEvent;"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Written(c.event), c.written);
  // Addresses are compared, since two separate objects would write the same text.
  EXPECT_EQ(&CSignal::Instance(), &CSignal::Instance());
}

TEST(Lib1xEvents, TrafficEventsAreTheSimpleStateFamily) {
  // Traffic codes start at 7, outside the range 0 to 6 that has named states, so "State" stays
  // "desSimpleEvent" even where the type says signal or restore.
  EXPECT_EQ(Written(CTrafficSignals::CStoppedVehicleSignal()), "EventCode=18;DetectorEventType=detSignal;State=desSimpleEvent;");
  EXPECT_EQ(Written(CTrafficSignals::CVehicleInShoulderRestore()), "EventCode=29;DetectorEventType=detRestore;State=desSimpleEvent;");
  EXPECT_EQ(Written(CTrafficSignals::CAvgSpeedLowSignal()), "EventCode=10;DetectorEventType=detSignal;State=desSimpleEvent;");
  // 7 is both the vehicle passed and the general simple event, told apart by the detector only.
  EXPECT_EQ(Written(CTrafficSignals::CVehiclePassed()), Written(NEvents::CSimpleEvent::Instance()));
}

} // namespace

/*
 * Checks the text and tree forms of alarm events: states and event types turned into names and
 * back, the order and encoding of a written event's keys, and reading such a tree into an empty
 * record. The tracker's event is checked for two views of one descriptor, a tree fixed at
 * construction and a shared object that stays live. The name tests start from a fresh log because
 * they count its lines.
 */
#include "main/lib/detector/alarm_event.h"

#include <gtest/gtest.h>

#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

const CGuid kDetector("{11111111-2222-3333-4444-555555555555}");
const CGuid kEvent("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");

TEST(DetectorNames, StatesRoundTripAndUnknownsBecomeErrorWithALog) {
    test::CCapturingLogger& log = test::FreshLog();
    const char* names[] = {"dsNotConfigured", "dsInit", "dsError", "dsUnableToOperate", "dsNormal", "dsSignal", "dsDisabled"};
    // The array index doubles as the enumeration value, so the loop pins both the names and the
    // numbering 0 to 6.
    for (int s = 0; s < 7; ++s) {
        EXPECT_STREQ(DetectorStateName(static_cast<DetectorState::Enum>(s)), names[s]);
        EXPECT_EQ(DetectorStateFromName(names[s]), s);
    }
    EXPECT_TRUE(log.Lines().empty());
    // 7 is one past dsDisabled and has no name: the result is dsError plus one log line.
    EXPECT_STREQ(DetectorStateName(static_cast<DetectorState::Enum>(7)), "dsError");
    EXPECT_EQ(log.With("Undefined state").size(), 1u);
    log.Clear();
    // Names match exactly: another letter case or a trailing space already gives dsError, with one
    // log line per failed lookup.
    for (const char* wrong : {"dsnormal", "dsNormal ", ""}) EXPECT_EQ(DetectorStateFromName(wrong), DetectorState::dsError);
    const auto lines = log.With("Undefined state");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].source, "main/lib/detector/alarm_event");
    EXPECT_EQ(lines[0].line, 47);
}

TEST(DetectorNames, EventTypesComparedUnsignedWithoutALog) {
    test::CCapturingLogger& log = test::FreshLog();
    const char* names[] = {"detSimpleEvent", "detSignal", "detRestore", "detUnknown"};
    for (int t = 0; t < 4; ++t) {
        EXPECT_STREQ(DetectorEventTypeName(static_cast<DetectorEventType::Enum>(t)), names[t]);
        EXPECT_EQ(DetectorEventTypeFromName(names[t]), t);
    }
    // Read as unsigned, -1 is 4294967295 and lies past the last type.
    EXPECT_STREQ(DetectorEventTypeName(static_cast<DetectorEventType::Enum>(-1)), "detUnknown");
    EXPECT_EQ(DetectorEventTypeFromName("detsignal"), DetectorEventType::detUnknown);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(CAlarmEvent, WritesItsNineKeysInOrderWithTheEventTimeSince1601) {
    CData info;
    info.Add(tk::Name, "x");
    // The three times differ so that the text shows which one is written: the middle 0 gives
    // 11644473600000, while 5 or 9 would show in the last digit. 0xE20C17D4 has its top bit set
    // and so prints as -502523948.
    CAlarmEvent e(kDetector, 0x20000, static_cast<int32_t>(0xE20C17D4), CTimestampSet{5, 0, 9}, DetectorState::dsSignal,
                  100, info, kEvent, DetectorEventType::detSignal);
    info.Add(tk::Value, 1);  // copied at construction
    EXPECT_EQ(test::Show(e.ToCData()),
              "{DetectorVersion:131072,DetectorID:{11111111-2222-3333-4444-555555555555},DetectorClassID:-502523948,"
              "EventTime:t:11644473600000,State:\"dsSignal\",EventCode:100,EventInfo:{Name:\"x\"},"
              "EventID:{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE},DetectorEventType:\"detSignal\"}");

    // Read back into an empty record: the same tree.
    CAlarmEvent back;
    back.FromCData(e.ToCData());
    EXPECT_EQ(test::Show(back.ToCData()), test::Show(e.ToCData()));
    // Unknown names leave the enumerations alone.
    CData odd = e.ToCData();
    odd.At(odd.Find(tk::State)).value.AssignString("dsWhatever");
    // The integer 1 is detSignal's number, but the key is read as a name, so the default
    // detSimpleEvent stays.
    odd.At(odd.Find(tk::DetectorEventType)).value.AssignInt32(1);
    CAlarmEvent kept;
    kept.FromCData(odd);
    EXPECT_EQ(kept.State.Value(), DetectorState::dsNotConfigured);
    EXPECT_EQ(kept.DetectorEventType.Value(), DetectorEventType::detSimpleEvent);
}

TEST(CTrackerAlarmEvent, KeepsTheDescriptorTreeTakenAtConstruction) {
    auto descriptor = std::make_shared<CVCATrackerEventDescriptor>();
    // Never set: both times -1.
    EXPECT_EQ(test::Show(descriptor->ToCData()), "{ID:0L,EventTriggerTime:t:-1,FigureAppearanceTimestamp:t:-1}");
    descriptor->ID.value = 42;
    descriptor->EventTriggerTime.value = ToUtcItem(1000);
    CTrackerAlarmEvent e(kDetector, 1, 2, CTimestampSet{1000, 1000, 1000}, DetectorState::dsSignal, 100, descriptor,
                         kEvent, DetectorEventType::detSignal);
    // Both changes come after construction: the event's tree must still show 42 and -1, while
    // FigureId reads the live descriptor and gives 43.
    descriptor->ID.value = 43;
    descriptor->FigureAppearanceTimestamp.value = 7;
    EXPECT_EQ(test::Show(*e.ToCData().GetData(tk::EventInfo)),
              "{ID:42L,EventTriggerTime:t:11644473601000,FigureAppearanceTimestamp:t:-1}");
    // The object itself is still reachable, with its changes.
    EXPECT_EQ(e.GetDescriptor().get(), descriptor.get());
    EXPECT_EQ(e.FigureId(), 43);
}

TEST(CLineCrossDescriptor, DefaultsToAnUnsetTime) {
    CLineCrossDescriptor d;
    EXPECT_EQ(test::Show(d.ToCData()), "{SequenceNumber:0,Timestamp:t:-1}");
}

}  // namespace
}  // namespace kwlib

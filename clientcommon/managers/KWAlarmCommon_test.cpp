/*
 * Checks how alarm events, their messages and the action filters turn keyed data trees into state
 * and back. Most cases build a tree or message by hand, load it into the class under test, and
 * compare either its getters or the bytes it saves with fixed expectations. A recurring theme is
 * tolerance: missing, mistyped or unknown items must give defaults, while wrong calls from code
 * throw EKWAlarmEventMessage. Suites that expect looked-up message texts call InitMessagesHandler
 * in their SetUp, before each test. The tests share no mutable state apart from process-wide
 * registries, such as the event info parsers, which a test must leave as it found them.
 */
#include "clientcommon/managers/KWAlarmCommon.h"

#include <gtest/gtest.h>

#include "clientcommon/managers/KWPlateRecogCommon.h"
#include "common/KWException.h"
#include "common/KWTestDebugLines.h"
#include "common/KWUTCTime.h"

using namespace kw;

namespace {

// Fresh IDs on every run, so expectations compare against these constants and not against a
// literal. The filter tests give GDetector an entry of its own under "Detectors"; GOtherDetector
// has none and so exercises the path for unlisted detectors.
const TGUID GDetector = TGUID::NewGuid();
const TGUID GOtherDetector = TGUID::NewGuid();

// Builds the smallest event tree the state tests need. AVersion holds the major number in the high
// 16 bits and the minor in the low 16, so 0x20000 is 2.0; it is cast because tree integers are
// signed. Enum values go in by name, as text, which lets a test pass a name that belongs to no
// enum or to the wrong one.
IKWDataPtr EventTree(uint32_t AVersion, std::initializer_list<std::pair<const char*, const char*>> AEnums) {
    IKWDataPtr data = CreateKWData();
    data->WriteInteger("EventCode", 7);
    data->WriteInteger("MessageCode", 0x100004);
    data->WriteInteger("DetectorVersion", static_cast<int32_t>(AVersion));
    for (auto [name, value] : AEnums) data->WriteString(name, value);
    return data;
}

// Lets a test compare enum values as text, so a failed expectation prints a readable name instead
// of a number.
std::string Name(PTypeInfo AInfo, int32_t AValue) { return GetEnumName(AInfo, AValue); }

}  // namespace

// ---------------------------------------------------------------- event states

// Detectors below 2.0 report the event state; the detector state follows it.
TEST(KWEventStates, OldDetectorsDeriveTheDetectorStateFromTheEventState) {
    // Several event states share dsNormal, so the mapping cannot be reversed: an event state
    // cannot be recovered from a detector state alone. desInactive maps to dsUnableToOperate, not
    // to dsDisabled.
    const std::pair<const char*, TKWQuillonDetectorState> rows[] = {
        {"desInitBegin", dsInit},     {"desInitCompleted", dsNormal}, {"desInitFailed", dsError},
        {"desRestored", dsNormal},    {"desSignal", dsSignal},        {"desSimpleEvent", dsNormal},
        {"desInactive", dsUnableToOperate}, {"desActive", dsNormal},
    };
    // Version 0, 1.0 and 1.5 all lie below 0x20000 and must behave alike.
    for (auto [state, detectorState] : rows)
        for (uint32_t version : {0u, 0x10000u, 0x10005u}) {
            // A "DetectorState" from the server is overruled by the event state for these detectors.
            auto event = CreateEvent(EventTree(version, {{"State", state}, {"DetectorState", "dsDisabled"}}));
            // Compared by name because the row holds the text that was put into the tree; this
            // also shows the name was parsed and not replaced by a default.
            EXPECT_EQ(Name(TypeInfo<TKWAlarmDetectorEventState>(), event->GetState()), state) << version;
            EXPECT_EQ(event->GetDetectorState(), detectorState) << state << " " << version;
        }
}

TEST(KWEventStates, OldDetectorsWithoutStateFollowTheDetectorEventType) {
    // The detector state is reached in two steps: the event type gives the event state, which then
    // gives the detector state. For example detRestore gives desRestored, and that gives dsNormal.
    // An unknown type name counts as a simple event.
    const std::tuple<const char*, TKWAlarmDetectorEventState, TKWQuillonDetectorState> rows[] = {
        {"detSimpleEvent", desSimpleEvent, dsNormal},
        {"detSignal", desSignal, dsSignal},
        {"detRestore", desRestored, dsNormal},
        {"nonsense", desSimpleEvent, dsNormal},
    };
    for (auto [type, state, detectorState] : rows) {
        // No "State" is written, which leaves the event type as the only source for both states.
        auto event = CreateEvent(EventTree(0x10000, {{"DetectorEventType", type}}));
        EXPECT_EQ(event->GetState(), state) << type;
        EXPECT_EQ(event->GetDetectorState(), detectorState) << type;
    }
}

// From 2.0 the detector state is reported and the event state follows it and the event type.
TEST(KWEventStates, NewDetectorsDeriveTheEventStateFromTheDetectorState) {
    // For dsNormal and dsSignal the event type decides the event state, so dsSignal with
    // detRestore becomes desRestored although the detector state still says signal. In the rows
    // for the other detector states the type has no influence: dsError with detRestore stays
    // desInitFailed.
    const std::tuple<const char*, const char*, TKWAlarmDetectorEventState> rows[] = {
        {"dsNotConfigured", "detSignal", desInitFailed}, {"dsInit", "detSignal", desInitBegin},
        {"dsError", "detRestore", desInitFailed},        {"dsUnableToOperate", "detSignal", desInactive},
        {"dsDisabled", "detSimpleEvent", desInactive},   {"dsNormal", "detSimpleEvent", desSimpleEvent},
        {"dsNormal", "detSignal", desSignal},            {"dsSignal", "detRestore", desRestored},
        {"dsSignal", "detSignal", desSignal},            {"dsSignal", "", desSimpleEvent},
    };
    for (auto [detectorState, type, state] : rows) {
        // "State" holds an event state name that must not count for these detectors.
        auto event = CreateEvent(
            EventTree(0x20000, {{"DetectorState", detectorState}, {"DetectorEventType", type}, {"State", "desActive"}}));
        // The reported detector state must come through unchanged; only the event state is
        // derived.
        EXPECT_EQ(Name(TypeInfo<TKWQuillonDetectorState>(), event->GetDetectorState()), detectorState);
        EXPECT_EQ(event->GetState(), state) << detectorState << " " << type;
    }
    // Without "DetectorState" the detector state is read from "State".
    auto event = CreateEvent(EventTree(0x20000, {{"State", "dsInit"}}));
    EXPECT_EQ(event->GetDetectorState(), dsInit);
    // The derivation still runs after the fallback: dsInit gives desInitBegin, as in the table
    // above, although the tree holds no event type.
    EXPECT_EQ(event->GetState(), desInitBegin);
}

// The constructor takes no state argument. With version 1.0 both states come from the detector
// event type of the message, by the same mapping as for a loaded event without "State".
TEST(KWEventStates, EventsBuiltFromPartsTakeTheirStateFromTheMessage) {
    const std::tuple<TKWAlarmDetectorEventType, TKWAlarmDetectorEventState, TKWQuillonDetectorState> rows[] = {
        {detSimpleEvent, desSimpleEvent, dsNormal}, {detSignal, desSignal, dsSignal}, {detRestore, desRestored, dsNormal}};
    for (auto [type, state, detectorState] : rows) {
        TKWEvent event(CreateAlarmEventMessage(1, 2, etAlarm, ecNormal, type), 5, GDetector, "D", "C", KWVersion10,
                       ctSystem, false, ltSystem, {}, {}, "", nullptr);
        EXPECT_EQ(event.GetState(), state);
        EXPECT_EQ(event.GetDetectorState(), detectorState);
        // The view action type is not a constructor argument either; it stays undefined until
        // SetViewActionType is called.
        EXPECT_EQ(event.GetViewActionType(), vatUndefined);
    }
    // A null message must be refused by the constructor itself, since the states are taken from
    // it. FAIL() returns from the test, so reaching it means that nothing was thrown.
    try {
        TKWEvent event(nullptr, 5, GDetector, "D", "C", KWVersion10, ctSystem, false, ltSystem, {}, {}, "", nullptr);
        FAIL();
    } catch (const EKWAlarmEventMessage& e) {
        EXPECT_STREQ(e.what(), "Invalid event message.");
    }
}

// ---------------------------------------------------------------- event trees

class KWEventTreeTest : public ::testing::TestWithParam<uint32_t> {};

// What an event saves and reads back is the same event, for old and new detector versions.
TEST_P(KWEventTreeTest, SavedEventReadsBackItemByItem) {
    // The event type feeds the derived states, so each type is sent through the round trip for
    // every version parameter.
    for (auto type : {detSimpleEvent, detSignal, detRestore}) {
        auto message = CreateAlarmEventMessage(12, 0x100004, etAlarm, ecTechnical, type);
        message->SetMessageText("Own text");
        // A message whose FilterOut is false saves no such key, so only true can bring it into the
        // tree. No getter below checks it; the byte comparison has to.
        message->SetFilterOut(true);
        IKWDataPtr info = CreateKWData();
        // The two escaped bytes are one UTF-8 character outside ASCII, which shows that text
        // survives the stream form. Keep such an escape at the end of its literal: a hex digit
        // right after it would be read as part of the escape.
        info->WriteText("Plate", "ABC-123 \xC3\xA9");
        info->WriteInteger("Confidence", 87);
        // The class type, the location type and later the view action type differ from what a
        // missing key gives (ctSystem, ltOnBoard, vatUndefined), so a key lost on the way shows
        // up. The event time does not fit into 32 bits, which would expose a truncation.
        auto event = Create<TKWEvent, IKWEvent>(message, 132000000001234, GDetector, "Door \xC3\xA9", "AlarmDetectorLPR",
                                                TKWVersion::FromInteger(GetParam()), ctOnBoardCamera, true, ltSystem,
                                                TGUID::NewGuid(), TGUID::NewGuid(), "Cam 1", info);
        event->SetPriority(3);
        event->SetViewActionID(TGUID::NewGuid());
        event->SetViewActionSiteID(TGUID::NewGuid());
        event->SetViewActionType(vatView);
        event->SetViewActionRestoreTime(30);

        // Through the stream form, as the tree travels.
        IKWDataPtr saved = event->SaveToKWData();
        auto loaded = CreateEvent(CreateKWDataFromBytes(saved->SaveToBytes()));
        // Comparing whole saved trees also covers keys that have no getter check below. The
        // getters are still needed, because a value lost in the first save would be missing from
        // both sides here.
        EXPECT_EQ(loaded->SaveToKWData()->SaveToBytes(), saved->SaveToBytes()) << type;

        EXPECT_EQ(loaded->GetEventCode(), 12);
        EXPECT_EQ(loaded->GetMessageCode(), 0x100004);
        EXPECT_TRUE(loaded->IsAlarm());
        EXPECT_TRUE(loaded->IsTechnical());
        EXPECT_EQ(loaded->GetDetectorEventType(), type);
        // Compared with the source event and not with a literal, because the expected states
        // depend on the version parameter as well as on the type.
        EXPECT_EQ(loaded->GetState(), event->GetState());
        EXPECT_EQ(loaded->GetDetectorState(), event->GetDetectorState());
        EXPECT_EQ(loaded->GetEventTime(), 132000000001234);
        EXPECT_EQ(loaded->GetDetectorID(), GDetector);
        EXPECT_EQ(loaded->GetDetectorName(), "Door \xC3\xA9");
        EXPECT_EQ(loaded->GetDetectorClassName(), "AlarmDetectorLPR");
        EXPECT_EQ(loaded->GetDetectorVersion().AsInteger(), GetParam());
        EXPECT_EQ(loaded->GetDetectorClassType(), ctOnBoardCamera);
        EXPECT_TRUE(loaded->GetHasImages());
        EXPECT_EQ(loaded->GetLocationType(), ltSystem);
        EXPECT_EQ(loaded->GetSiteID(), event->GetSiteID());
        EXPECT_EQ(loaded->GetSourceID(), event->GetSourceID());
        EXPECT_EQ(loaded->GetSourceName(), "Cam 1");
        EXPECT_EQ(loaded->GetPriority(), 3);
        EXPECT_EQ(loaded->GetViewActionID(), event->GetViewActionID());
        EXPECT_EQ(loaded->GetViewActionSiteID(), event->GetViewActionSiteID());
        EXPECT_EQ(loaded->GetViewActionType(), vatView);
        EXPECT_EQ(loaded->GetViewActionRestoreTime(), 30);
        // ASSERT and not EXPECT, because the next line dereferences the result.
        ASSERT_TRUE(loaded->GetEventInfo());
        EXPECT_EQ(loaded->GetEventInfo()->ReadText("Plate"), "ABC-123 \xC3\xA9");
        EXPECT_EQ(loaded->GetEventMessageText(), "Own text");
    }
}

// Versions 1.0, 2.0 and 2.10: one below and two from the 2.0 limit on, where the roles of the
// event state and the detector state swap.
INSTANTIATE_TEST_SUITE_P(Versions, KWEventTreeTest, ::testing::Values(0x10000u, 0x20000u, 0x2000Au));

// The vectors are compared element by element, so moving a key fails just as dropping one does. Of
// the two IDs passed empty to the constructor, only SourceID is absent from the expected names;
// SiteID is still written, and so are the view action IDs that were never set.
TEST(KWEventTree, KeysAreWrittenInWireOrderAndZeroIDsAreLeftOut) {
    TKWEvent event(CreateAlarmEventMessage(1, 2, etSignal, ecNormal, detSignal), 5, GDetector, "D", "C", KWVersion10,
                   ctSystem, false, ltSystem, {}, {}, "", nullptr);
    const std::vector<std::string> expected{
        "EventCode", "MessageCode", "Enabled", "MessageText", "EventType", "EventCategory", "DetectorEventType",
        "SiteID", "DetectorID", "DetectorName", "DetectorClassName", "DetectorClassType", "DetectorVersion", "EventTime",
        "Priority", "State", "DetectorState", "LocationType", "HasImages", "SourceName", "EventInfo", "ViewActionID",
        "ViewActionSiteID", "ViewActionType", "ViewActionRestoreTime"};
    EXPECT_EQ(event.SaveToKWData()->GetNames(), expected);
}

// An empty tree must still give a usable event. Each getter below fixes the value for one absent
// key, so changing a default here changes how incomplete trees from a server are understood.
TEST(KWEventTree, MissingKeysTakeTheirDefaults) {
    auto event = CreateEvent(CreateKWData());
    // The clock moves between loading and checking, hence a tolerance instead of equality; the
    // casts are there because EXPECT_NEAR works on doubles. Only an absent time means now: one of
    // the wrong type reads as 0, as a case further down shows.
    EXPECT_NEAR(static_cast<double>(event->GetEventTime()), static_cast<double>(GetUTCTime()), 60000.0);  // now
    EXPECT_EQ(event->GetEventCode(), 0);
    EXPECT_EQ(event->GetDetectorClassType(), ctSystem);
    EXPECT_EQ(event->GetLocationType(), ltOnBoard);
    EXPECT_EQ(event->GetViewActionType(), vatUndefined);
    EXPECT_EQ(event->GetDetectorVersion(), KWUndefinedVersion);
    EXPECT_EQ(event->GetState(), desSimpleEvent);
    EXPECT_EQ(event->GetDetectorState(), dsNormal);
    EXPECT_FALSE(event->IsAlarm());
    EXPECT_FALSE(event->GetEventInfo());

    IKWDataPtr data = CreateKWData();
    // An "EventInfo" that is present but has no items counts as no information at all: the getter
    // gives null and not an empty tree.
    data->WriteKWData("EventInfo", CreateKWData());
    event = CreateEvent(data);
    EXPECT_FALSE(event->GetEventInfo());
    EXPECT_EQ(event->GetEventInfoAsText(), "");
}

// Items of the wrong type, hostile numbers and non-GUID IDs: the event loads with defaults and
// never with what the bad items might be taken for.
TEST(KWEventTree, BadItemsReadAsTheirDefaults) {
    // Each case starts from its own new tree, so the bad items of one cannot leak into the next.
    // The valid event code gives the tree one good item next to the bad ones.
    auto base = [] {
        IKWDataPtr data = CreateKWData();
        data->WriteInteger("EventCode", 3);
        return data;
    };
    // Make spoils the tree and Check inspects the loaded event. Both are plain function pointers,
    // so the lambdas in the table must not capture anything.
    struct TCase {
        const char* Name;
        void (*Make)(const IKWDataPtr&);
        void (*Check)(const IKWEventPtr&);
    };
    // A badly typed item must neither be converted nor stop the load. The text "{not-a-guid}"
    // gives an empty ID and the integer 9 gives no event information.
    const TCase cases[] = {
        {"DetectorID as text", [](const IKWDataPtr& d) { d->WriteString("DetectorID", "{not-a-guid}"); },
         [](const IKWEventPtr& e) { EXPECT_TRUE(e->GetDetectorID().IsEmpty()); }},
        {"EventInfo as integer", [](const IKWDataPtr& d) { d->WriteInteger("EventInfo", 9); },
         [](const IKWEventPtr& e) { EXPECT_FALSE(e->GetEventInfo()); }},
        {"EventTime as text", [](const IKWDataPtr& d) { d->WriteString("EventTime", "yesterday"); },
         [](const IKWEventPtr& e) { EXPECT_EQ(e->GetEventTime(), 0); }},
        {"unknown enum names",
         [](const IKWDataPtr& d) {
             d->WriteString("DetectorClassType", "ctNothing");
             d->WriteString("LocationType", "");
             d->WriteString("ViewActionType", "vatAll");
             // A number stands where a name belongs. It must not be cast to the enum, where 200
             // would pass as a detector state.
             d->WriteInteger("DetectorState", 200);
         },
         [](const IKWEventPtr& e) {
             EXPECT_EQ(e->GetDetectorClassType(), ctSystem);
             EXPECT_EQ(e->GetLocationType(), ltOnBoard);
             EXPECT_EQ(e->GetViewActionType(), vatUndefined);
             EXPECT_EQ(e->GetDetectorState(), dsNormal);
         }},
        {"huge version", [](const IKWDataPtr& d) { d->WriteInteger("DetectorVersion", -1); },
         [](const IKWEventPtr& e) {
             // The integer -1 has all 32 bits set. Read as an unsigned version, its high half
             // gives major number 0xFFFF instead of a negative value.
             EXPECT_EQ(e->GetDetectorVersion().Major, 0xFFFF);
             EXPECT_EQ(e->GetState(), desSimpleEvent);
         }},
        {"negative codes",
         [](const IKWDataPtr& d) {
             // Negative codes are stored as they are, not replaced by 0; it is the text functions
             // that have to cope with them.
             d->WriteInteger("EventCode", -5);
             d->WriteInteger("MessageCode", INT32_MIN);
         },
         [](const IKWEventPtr& e) {
             // The two texts react to different codes. The negative message code makes the first
             // one name the event code, -5, while the second gives up on the negative event code
             // itself.
             EXPECT_EQ(e->GetEventMessageText(), "[Unknown eventcode (-5)]");
             EXPECT_EQ(e->GetEventMessageTextWithEventInfo(), "[Invalid eventcode]");
         }},
    };
    for (const auto& c : cases) {
        // Adds the case name to every failure reported inside the loop body, including those from
        // the Check lambdas, which do not know which case they serve.
        SCOPED_TRACE(c.Name);
        IKWDataPtr data = base();
        c.Make(data);
        const auto before = data->SaveToBytes();
        auto event = CreateEvent(data);
        c.Check(event);
        EXPECT_EQ(data->SaveToBytes(), before);  // reading leaves the server's tree as it was
        // The saved event cannot be compared with the input, because defaults have taken the place
        // of the bad items. Instead a second load and save must change nothing more: once cleaned,
        // the tree is stable.
        auto again = CreateEvent(event->SaveToKWData());
        EXPECT_EQ(again->SaveToKWData()->SaveToBytes(), event->SaveToKWData()->SaveToBytes());
    }
}

// ---------------------------------------------------------------- event texts

class KWEventTextTest : public ::testing::Test {
protected:
    // The expected texts are looked up by message code, so the handler is set up first. This runs
    // before each test of the fixture, so the call must tolerate being repeated in one process.
    void SetUp() override { InitMessagesHandler(); }

    // A parser whose output shows both of its inputs: plate "KW-1" with event code 7 gives
    // "KW-1#7".
    struct TPlateParser : TKWBaseEventInfoParser {
        std::string ReadText(int32_t AEventCode, const IKWDataPtr& AEventInfo) const override {
            // Only the presence of the key counts, not its value. This lets a test switch to the
            // failing path after the event has been created.
            if (AEventInfo->Exists("Fail")) throw Exception("parser failed");
            return AEventInfo->ReadText("Plate") + "#" + std::to_string(AEventCode);
        }
    };

    // Varies only what the text functions depend on: the two codes, the class that selects the
    // parser, and the information tree that is handed to it.
    static IKWEventPtr Event(int32_t AEventCode, int32_t AMessageCode, const std::string& AClass, IKWDataPtr AInfo) {
        return Create<TKWEvent, IKWEvent>(CreateAlarmEventMessage(AEventCode, AMessageCode, etAlarm, ecNormal, detSignal),
                                          1, GDetector, "D", AClass, KWVersion10, ctSystem, false, ltSystem, TGUID{},
                                          TGUID{}, "", AInfo);
    }
};

TEST_F(KWEventTextTest, MessageTextsAndTheirFallbacks) {
    // The fallbacks in order: a known message code gives its text; a negative one names the event
    // code instead, so (7, -1) gives "[Unknown eventcode (7)]".
    EXPECT_EQ(Event(7, 0x100004, "X", nullptr)->GetEventMessageText(), "Detector event.");
    EXPECT_EQ(Event(7, -1, "X", nullptr)->GetEventMessageText(), "[Unknown eventcode (7)]");
    // A message code without a text is printed as eight hex digits with leading zeros, so 0x7ABCDE
    // becomes 007ABCDE.
    EXPECT_EQ(Event(7, 0x7ABCDE, "X", nullptr)->GetEventMessageText(), "[Unknown message (007ABCDE)]");
    // A negative event code wins even though message code 0x100004 has a text.
    EXPECT_EQ(Event(-1, 0x100004, "X", nullptr)->GetEventMessageTextWithEventInfo(), "[Invalid eventcode]");
    EXPECT_EQ(Event(7, 0x100004, "X", nullptr)->GetEventMessageTextWithEventInfo(), "Detector event.");
}

TEST_F(KWEventTextTest, EventInformationTextComesFromTheClassParser) {
    // The registry is given only a pointer, so the parser must live at least as long as its
    // registration; being static, it does so even if the test ends early.
    static TPlateParser parser;
    RegisterEventInfoParserClass("AlarmDetectorTestPlate", &parser);
    IKWDataPtr info = CreateKWData();
    info->WriteText("Plate", "KW-1");
    auto event = Event(7, 0x100004, "AlarmDetectorTestPlate", info);
    EXPECT_EQ(event->GetEventInfoAsText(), "KW-1#7");
    // The parser's text goes in brackets after the message text. The event code 7 reaches the
    // parser from the event, not from the information tree.
    EXPECT_EQ(event->GetEventMessageTextWithEventInfo(), "Detector event. (KW-1#7)");
    // Another class (even the versioned name) has no parser: the message alone.
    EXPECT_EQ(Event(7, 0x100004, "AlarmDetectorTestPlatev20", info)->GetEventMessageTextWithEventInfo(),
              "Detector event.");

    // Created before the failing call so that the debug line written during it is counted.
    TKWTestDebugLines lines;
    // The event still refers to this same tree, so the key added now reaches the parser without
    // creating a new event.
    info->WriteBoolean("Fail", true);
    // An exception from a parser must not reach the caller: the text falls back to the message
    // alone, and the failure appears once in the debug lines.
    EXPECT_EQ(event->GetEventMessageTextWithEventInfo(), "Detector event.");
    EXPECT_EQ(lines.Count("parser failed"), 1);
    // Takes the parser out of the process-wide registry again, so that tests running later do not
    // find it.
    UnregisterEventInfoParserClass(&parser);
}

// ---------------------------------------------------------------- alarm event messages

TEST(KWAlarmEventMessage, LoadKeepsCodesOnceSetAndTakesCategoryAndTypeOnlyWhileUnset) {
    // Every field starts with a value that differs from the one in the tree, so each check below
    // tells kept from replaced. Codes, category and detector event type keep theirs; the enabled
    // flag, text, alarm type and filter flag are taken from the tree.
    auto message = CreateAlarmEventMessage(5, 0x100004, etSignal, ecTechnical, detRestore);
    IKWDataPtr tree = CreateKWData();
    tree->WriteInteger("EventCode", 9);
    tree->WriteInteger("MessageCode", 9);
    tree->WriteBoolean("Enabled", false);
    tree->WriteText("MessageText", "Overridden");
    tree->WriteString("EventType", "etAlarm");
    tree->WriteString("EventCategory", "ecNormal");
    tree->WriteString("DetectorEventType", "detSignal");
    tree->WriteBoolean("FilterOut", true);
    message->LoadFromKWData(tree);
    EXPECT_EQ(message->GetEventCode(), 5);
    EXPECT_EQ(message->GetMessageCode(), 0x100004);
    EXPECT_FALSE(message->GetEnabled());
    EXPECT_EQ(message->GetMessageText(), "Overridden");
    // The key "EventType" holds the alarm type. Unlike the category and the detector event type it
    // is replaced although it was already set: etSignal becomes etAlarm.
    EXPECT_EQ(message->GetAlarmType(), etAlarm);
    EXPECT_EQ(message->GetEventCategory(), ecTechnical);
    EXPECT_EQ(message->GetDetectorEventType(), detRestore);
    EXPECT_TRUE(message->GetFilterOut());

    // A fresh message takes everything; unknown names stay unset and save as such.
    tree->WriteString("EventCategory", "ecWhatever");
    auto fresh = CreateAlarmEventMessage(tree);
    EXPECT_EQ(fresh->GetEventCode(), 9);
    EXPECT_EQ(fresh->GetDetectorEventType(), detSignal);
    // KWEnumUnset is a number outside the named values, so the comparison is made on the
    // underlying byte.
    EXPECT_EQ(static_cast<uint8_t>(fresh->GetEventCategory()), KWEnumUnset);
    // The tree had set this flag to true. It is cleared here to show that false is expressed by
    // leaving the key out.
    fresh->SetFilterOut(false);
    IKWDataPtr saved = fresh->SaveToKWData();
    EXPECT_FALSE(saved->Exists("FilterOut"));
    // An unset category must stay unset through a save and a load, and must not turn into the
    // first value of the enum.
    EXPECT_EQ(static_cast<uint8_t>(CreateAlarmEventMessage(saved)->GetEventCategory()), KWEnumUnset);
}

class KWAlarmEventMessagesTest : public ::testing::Test {
protected:
    void SetUp() override { InitMessagesHandler(); }
    // The framework builds a new fixture object for each test, so every test starts with an empty
    // list of version 1.0.
    IKWAlarmEventMessagesPtr FList = CreateAlarmEventMessages(KWVersion10);
};

TEST_F(KWAlarmEventMessagesTest, AddRefusesBadCodesUndefinedVersionsAndDuplicates) {
    // This overload takes no category; the last check of the test shows that it stores ecNormal.
    FList->Add(5, 0x100004, detSignal, etAlarm);
    FList->Add(5, 0x100006, detRestore, etSignal);  // same code, other type and message code
    // Each case carries its own list, because one of them needs a list that was created without a
    // version.
    struct TCase {
        IKWAlarmEventMessagesPtr List;
        int32_t EventCode, MessageCode;
        TKWAlarmDetectorEventType Type;
        std::string Text;
    };
    // A message is a duplicate if its event code is taken and either the type or the message code
    // matches too. The third case repeats only type detSignal, the fourth only message code
    // 0x100004, and both are refused; the restore added above differs in both and was accepted.
    // The error ends with the text of the message that was offered.
    const TCase cases[] = {
        {FList, -1, 1, detSignal, "Cannot add new event message to detector, invalid event code (-1)"},
        {CreateAlarmEventMessages(), 1, 1, detSignal, "Invalid EventMessages version"},
        {FList, 5, 0x7FFFF0, detSignal,
         "Cannot add new event message to detector, event code and type/messagecode already exists (5): "
         "[Unknown message (007FFFF0)]"},
        {FList, 5, 0x100004, detSimpleEvent,
         "Cannot add new event message to detector, event code and type/messagecode already exists (5): Detector event."},
    };
    for (const auto& c : cases) {
        try {
            c.List->Add(c.EventCode, c.MessageCode, c.Type, ecNormal, etAlarm);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.Text;
        } catch (const EKWAlarmEventMessage& e) {
            EXPECT_EQ(e.what(), c.Text);
        }
    }
    // The refused calls must leave the list as it was. ASSERT stops here if they did not, since
    // the lookups below dereference their results.
    ASSERT_EQ(FList->GetEventMessages().size(), 2u);
    EXPECT_EQ(FList->GetEventMessageByECType(5, detRestore)->GetMessageCode(), 0x100006);
    EXPECT_EQ(FList->GetEventMessageByEC(5)->GetDetectorEventType(), detSignal);  // the first in order
    EXPECT_EQ(FList->GetEventMessageByMC(0x100006)->GetDetectorEventType(), detRestore);
    // Both codes must match one message: event code 5 exists, but not together with 0x100005, so
    // the result is null.
    EXPECT_FALSE(FList->GetEventMessageByECMC(5, 0x100005));
    EXPECT_EQ(FList->GetEventMessageByEC(5)->GetEventCategory(), ecNormal);
}

TEST_F(KWAlarmEventMessagesTest, FillOrdersByCodeAndSyncUpdatesOnlyKnownMessages) {
    IKWDataPtr tree = CreateKWData();
    // The codes come unsorted and with 9 twice. Filling accepts the repeated code and type that
    // Add would refuse.
    for (int32_t code : {9, 2, 9, 4}) {
        auto m = CreateAlarmEventMessage(code, 100 + code, etSignal, ecNormal, detSignal)->SaveToKWData();
        // The text records the arrival position, because the count is read before the item is
        // added: the two messages with code 9 become n0 and n2.
        m->WriteText("MessageText", "n" + std::to_string(tree->GetCount()));
        tree->AddKWData(m);
    }
    tree->AddInteger(1);  // not a tree: an empty message
    FList->FillFromKWData(tree);
    std::vector<std::pair<int32_t, std::string>> got;
    for (const auto& m : FList->GetEventMessages()) got.emplace_back(m->GetEventCode(), m->GetMessageText());
    // Messages with equal codes keep their arrival order, n0 before n2. The integer item became a
    // message with code 0 and so sorts to the front.
    const std::vector<std::pair<int32_t, std::string>> expected{{0, ""}, {2, "n1"}, {4, "n3"}, {9, "n0"}, {9, "n2"}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(CreateAlarmEventMessages(KWVersion10)->SaveToKWData()->GetCount(), 0);

    IKWDataPtr sync = CreateKWData();
    // Matches the message filled in above, whose message code is 100 + 4. It carries one value
    // that sync should take, the enabled flag, and one that it should not, the event type.
    IKWDataPtr known = sync->WriteKWData("known");
    known->WriteInteger("EventCode", 4);
    known->WriteInteger("MessageCode", 104);
    known->WriteBoolean("Enabled", false);
    known->WriteString("DetectorEventType", "detRestore");
    // Shares event code 4 with a known message but not the message code. Both are needed for a
    // match, so this entry is reported under its item name and not added.
    IKWDataPtr unknown = sync->WriteKWData("stranger");
    unknown->WriteInteger("EventCode", 4);
    unknown->WriteInteger("MessageCode", 999);
    TKWTestDebugLines lines;
    FList->SyncFromKWData(sync);
    EXPECT_FALSE(FList->GetEventMessageByEC(4)->GetEnabled());
    // The type was already set, so the detRestore from the tree is ignored, just as when a single
    // message is loaded.
    EXPECT_EQ(FList->GetEventMessageByEC(4)->GetDetectorEventType(), detSignal);
    EXPECT_EQ(lines.Count("Cannot find EventMessage (stranger)"), 1);
    EXPECT_EQ(FList->GetEventMessages().size(), 5u);
}

// ---------------------------------------------------------------- names, versions, ages

TEST(KWAlarmNames, VersionedDetectorClassNames) {
    // Up to and including 0x10000 the plain name is used. Above that the major and minor numbers
    // follow "v" in decimal without a separator, so 0x10001 gives v11 and 0x2000A gives v210. The
    // result is therefore not a unique key for a class and its version.
    const std::tuple<uint32_t, const char*> rows[] = {
        {0, "Tracker"},           {0x10000, "Tracker"},      {0xFFFF, "Tracker"},
        {0x10001, "Trackerv11"},  {0x20000, "Trackerv20"},   {0x2000A, "Trackerv210"},
        {0x150000, "Trackerv210"},  // 21.0 and 2.10 give the same name
        {0xFFFFFFFF, "Trackerv6553565535"},
    };
    for (auto [version, name] : rows) EXPECT_EQ(GetVersionedDetectorClassName("Tracker", version), name) << version;
}

TEST(KWAlarmNames, ClassFamiliesAreCaseSensitive) {
    for (const char* name : {"AlarmDetectorLPR", "AlarmDetectorLicensePlateRecognition", "AlarmDetectorANPR"})
        EXPECT_TRUE(IsLPRClass(name)) << name;
    // The match is on the whole plain name: a versioned name such as "AlarmDetectorLPRv20" is not
    // recognised, so the question must be asked before a version is appended.
    for (const char* name : {"alarmdetectorlpr", "AlarmDetectorLPRv20", ""}) EXPECT_FALSE(IsLPRClass(name)) << name;
    // Both spellings of this class name count as face trackers; the class table below uses the one
    // tested here, so neither can be dropped.
    EXPECT_TRUE(IsFaceTrackerClass("AlaramDetectorFaceTracker"));
    EXPECT_TRUE(IsFaceTrackerClass("AlarmDetectorFaceTracker"));
    EXPECT_FALSE(IsFaceTrackerClass("AlarmDetectorFacetracker"));
}

TEST(KWAlarmNames, ClassAndVersionKeys) {
    // The same version given in packed form and as major and minor numbers must give equal keys,
    // while c differs from a only in the case of one letter.
    const TKWDetectorClassAndVersion a("Tracker", 0x20000u), b("Tracker", TKWVersion::Create(2, 0)), c("tracker", 0x20000u);
    const auto& comparer = DetectorClassAndVersionComparer();
    EXPECT_TRUE(comparer.Equals(a, b));
    EXPECT_FALSE(comparer.Equals(a, c));
    EXPECT_FALSE(comparer.Equals(a, TKWDetectorClassAndVersion("Tracker", 0x20001u)));
    // Fixes the exact hash, 0x20007, and not just its equality for equal keys. Changing the
    // formula therefore fails here even if lookups would still work.
    EXPECT_EQ(comparer.GetHashCode(a), 7u ^ 0x20000u);
}

TEST(KWAgeGroups, StandardGroupsAndTreeGroups) {
    // Both bounds belong to a group, so 7 is still in 1 to 7 and 8 starts the next. Ages below 1
    // or above 100 have no standard group; the group in those rows is only a filler and is not
    // compared.
    const std::tuple<int32_t, bool, TIFTAgeGroup> rows[] = {
        {-1, false, {}}, {0, false, {}}, {1, true, {1, 7}}, {7, true, {1, 7}}, {8, true, {8, 18}},
        {34, true, {19, 34}}, {35, true, {35, 56}}, {100, true, {57, 100}}, {101, false, {}},
    };
    for (auto [age, found, group] : rows) {
        TIFTAgeGroup got;
        EXPECT_EQ(GetAgeGroupByAge(age, got), found) << age;
        if (found) {
            EXPECT_EQ(got, group) << age;
        }
    }
    // A group's own bounds are not enough: an age must also lie within limits that no group can
    // widen. Here -1 and 256 are refused although -100 to 1000 contains them, while 255 is
    // accepted.
    const TIFTAgeGroup wide{-100, 1000};
    EXPECT_FALSE(wide.AgeInRange(-1));
    EXPECT_FALSE(wide.AgeInRange(256));
    EXPECT_TRUE(wide.AgeInRange(255));

    IKWDataPtr data = CreateKWData();
    // Only the lower bound is sent, so the group ends up with the new 20 and its earlier 40.
    data->WriteKWData("AgeGroup")->WriteInteger("Lo", 20);
    TIFTAgeGroup group{3, 40};
    // A group in the tree is used as it stands: age 90 lies outside 20 to 40, yet the call
    // succeeds and no standard group is looked up.
    EXPECT_TRUE(GetAgeGroupFromKWData(90, data, group));
    EXPECT_EQ(group, (TIFTAgeGroup{20, 40}));  // "Hi" missing: the value it had
    // Without "AgeGroup" in the tree the age decides. For 10 the standard group 8 to 18 replaces
    // both earlier bounds.
    EXPECT_TRUE(GetAgeGroupFromKWData(10, CreateKWData(), group));
    EXPECT_EQ(group, (TIFTAgeGroup{8, 18}));
}

// ---------------------------------------------------------------- class tables

TEST(KWAlarmClassTables, ClassificationsAndTextsOfTheMessagePackage) {
    // The exact sizes make adding or removing a class a deliberate step: these numbers must change
    // with the tables.
    ASSERT_EQ(AlarmDetectorClasses().size(), 53u);
    ASSERT_EQ(AlarmActionClasses().size(), 12u);
    // Texts do not identify a class. AlarmDetectorAppear and AlarmDetectorAbandonedObject share
    // both texts but belong to dclObjectBase and dclSabotage, and the plate reader classes are
    // split between dclSystem and dclTraffic in the same way.
    const std::tuple<const char*, TKWAlarmDetectorClassification, const char*, const char*> rows[] = {
        {"AlarmDetectorCameraAvailability", dclSystem, "Camera availability detector", "Detects camera online/offline states"},
        {"AlarmDetectorLicensePlateRecognition", dclSystem, "License plate reader", "Recognizes license plates"},
        {"AlarmDetectorLPR", dclTraffic, "License plate reader", "Recognizes license plates"},
        {"AlarmDetectorANPR", dclTraffic, "Built-in ANPR detector", "Recognizes license plates"},
        {"AlarmDetectorAppear", dclObjectBase, "Abandoned object detector", "Detects abandoned objects"},
        {"AlarmDetectorAbandonedObject", dclSabotage, "Abandoned object detector", "Detects abandoned objects"},
        {"AlarmDetectorTurn", dclSabotage, "Rotation detector", "Detects camera rotation or covering"},
        {"AlarmDetectorTripwire", dclTrackerBase, "Tripwire detector", "Signals if tracked objects cross the line"},
        {"AlarmDetectorStopViolation", dclTraffic, "Stop violation detector",
         "Signals on tracked objects that crosses the line specified without stopping"},
        {"AlarmDetectorWhiteLineViolation", dclTraffic, "White Line violation detector",
         "Signals on tracked objects that crosses the white line"},
        {"AlaramDetectorFaceTracker", dclSystem, "Morlekt Analytics", "Face recognition based age and gender analytics"},
        {"AlarmDetectorIO", dclIOInput, "IO input detector", "Signals when the selected IO-port is activated"},
        {"AlarmDetectorHikvisionOEMLineCrossing", dclTrackerBase, "Line crossing detector",
         "Signals if tracked objects cross the line"},
    };
    for (auto [name, classification, display, description] : rows) {
        std::string d, s;
        EXPECT_TRUE(GetAlarmDetectorClassTexts(name, d, s)) << name;
        EXPECT_EQ(d, display);
        EXPECT_EQ(s, description);
        EXPECT_EQ(GetAlarmDetectorClassification(name), classification) << name;
    }
    // Goes through the whole table, so a class added without texts fails here. The description has
    // to be checked too, because a failed lookup hands back the class name as the display text.
    for (const auto& row : AlarmDetectorClasses()) {
        std::string d, s;
        GetAlarmDetectorClassTexts(row.constClassName, d, s);
        EXPECT_FALSE(d.empty() || s.empty()) << row.constClassName;
    }
    // Filled beforehand so that a lookup that left its outputs alone would be noticed: a miss
    // overwrites both, and the display text becomes the name that was asked for.
    std::string d = "x", s = "y";
    EXPECT_FALSE(GetAlarmDetectorClassTexts("alarmdetectortripwire", d, s));
    EXPECT_EQ(d, "alarmdetectortripwire");
    EXPECT_EQ(s, "");
    // Classification goes by the plain class name; with a version appended the class is not found
    // and counts as unclassified.
    EXPECT_EQ(GetAlarmDetectorClassification("AlarmDetectorTripwirev20"), dclUnclassified);

    EXPECT_TRUE(GetAlarmActionClassTexts("SendEmail", d, s));
    EXPECT_EQ(d, "Send E-mail action");
    EXPECT_EQ(s, "Sends an E-mail");
    EXPECT_TRUE(GetAlarmActionClassTexts("CameraAlarmStateControl", d, s));
    EXPECT_EQ(s, "Triggers an alarm condition in an QVX camera");
    // Action names are matched with case as well, so "sendemail" does not find SendEmail.
    EXPECT_FALSE(GetAlarmActionClassTexts("sendemail", d, s));
    EXPECT_EQ(d + s, "");
}

// ---------------------------------------------------------------- execute servers

TEST(KWActionExecuteServers, ValidityAndTreeForm) {
    const TGUID server = TGUID::NewGuid();
    // Only smSpecifiedServers needs a list with at least one server. The other two named modes are
    // valid without depending on the list, and a mode that is unset is invalid.
    const std::tuple<TKWActionExecuteServersMode, std::vector<TGUID>, bool> rows[] = {
        {smSpecifiedServers, {}, false},     {smSpecifiedServers, {server}, true}, {smAllServers, {server}, true},
        {smSlaveIfNoMaster, {}, true},       {static_cast<TKWActionExecuteServersMode>(KWEnumUnset), {}, false},
    };
    // The extra parentheses are needed: the preprocessor would otherwise split the macro argument
    // at the comma inside the braces.
    for (auto [mode, servers, valid] : rows) EXPECT_EQ((TKWActionExecuteServers{mode, servers}.IsValid()), valid) << int(mode);

    TKWActionExecuteServers record;
    IKWDataPtr data = CreateKWData();
    IKWDataPtr ids = data->WriteKWData("ServerIDs");
    // One real ID and one text that merely looks like an ID. The stored item type decides, so only
    // the first enters the list.
    ids->AddGUID(server);
    ids->AddString("{00000000-0000-0000-0000-000000000001}");  // not a GUID item
    record.LoadFromKWData(data);
    // The tree holds no "Mode", and the record then stands for all servers even though a server
    // list was given.
    EXPECT_EQ(record.FServersMode, smAllServers);
    EXPECT_EQ(record.FServersList, std::vector<TGUID>{server});

    record.FServersMode = smSpecifiedServers;
    IKWDataPtr saved = CreateKWData();
    record.SaveToKWData(saved);
    TKWActionExecuteServers again;
    again.LoadFromKWData(saved);
    EXPECT_EQ(again.FServersMode, smSpecifiedServers);
    EXPECT_EQ(again.FServersList, record.FServersList);

    // Before this load the record was valid, with specified servers and one ID. An unknown mode
    // name must not leave that earlier mode in force, so the record becomes invalid.
    saved->WriteString("Mode", "smEverywhere");
    again.LoadFromKWData(saved);
    EXPECT_FALSE(again.IsValid());
}

// ---------------------------------------------------------------- event filter

class KWActionEventFilterTest : public ::testing::Test {
protected:
    // The version matters because it is part of the name looked up in the versioned class tree:
    // Tracker with 0x20000 is searched as Trackerv20. The alarm type defaults to etSignal, which
    // an alarms-only filter refuses.
    static IKWEventPtr Event(const TGUID& ADetector, const char* AClass, uint32_t AVersion, int32_t ACode,
                             TKWAlarmDetectorEventType AType, TKWAlarmEventType AAlarm = etSignal) {
        return Create<TKWEvent, IKWEvent>(CreateAlarmEventMessage(ACode, 1, AAlarm, ecNormal, AType), 1, ADetector, "D",
                                          AClass, TKWVersion::FromInteger(AVersion), ctSystem, false, ltSystem, TGUID{},
                                          TGUID{}, "", nullptr);
    }
    // Detector GDetector allows code 7 as signal but not as restore; class trees allow Tracker
    // code 7 (plain) and Trackerv20 restore of 7 (typed).
    static IKWDataPtr FilterTree(bool ADetectors, bool AClasses, bool AClassesEx, bool AAlarmsOnly) {
        // The four switches are independent of the trees: the detector tree and the plain class
        // tree are always filled, so a test can show that a part which is switched off is ignored.
        IKWDataPtr data = CreateKWData();
        data->WriteBoolean("DetectorClassesEnabled", AClasses);
        data->WriteBoolean("DetectorsEnabled", ADetectors);
        data->WriteBoolean("AlarmsOnly", AAlarmsOnly);
        // The detector tree is nested by ID text and then by event code text, with one flag for
        // simple events and signals together and one for restores.
        IKWDataPtr code = data->WriteKWData("Detectors")->WriteKWData(GUIDToAnsiString(GDetector))->WriteKWData("7");
        code->WriteBoolean("SimpleEventOrSignal", true);
        code->WriteBoolean("SignalRestore", false);
        // The three trees store codes differently: as an item name per detector, as a plain
        // integer per class, and as a typed string such as "7R" per versioned class.
        data->WriteKWData("DetectorClasses")->WriteKWData("Tracker")->AddInteger(7);
        // Written even when it stays empty. An empty tree here makes the filter use the plain
        // class tree.
        IKWDataPtr ex = data->WriteKWData("DetectorClassesEx");
        if (AClassesEx) ex->WriteKWData("Trackerv20")->AddString("7R");
        return data;
    }
    // Uses a new filter for each question, so no case depends on what an earlier one loaded.
    static bool Allowed(const IKWDataPtr& AFilterTree, const IKWEventPtr& AEvent) {
        TKWActionEventFilter filter;
        filter.LoadFromKWData(AFilterTree);
        return filter.IsEventAllowed(AEvent);
    }
};

TEST_F(KWActionEventFilterTest, TypedEventCodes) {
    // Only a restore adds the "R"; signals and simple events share the bare code and so cannot be
    // told apart in the versioned tree.
    EXPECT_EQ(TKWActionEventFilter::GetTypedEventCode(7, detRestore), "7R");
    EXPECT_EQ(TKWActionEventFilter::GetTypedEventCode(7, detSignal), "7");
    EXPECT_EQ(TKWActionEventFilter::GetTypedEventCode(12, detRestore), "12R");
    EXPECT_EQ(TKWActionEventFilter::GetTypedEventCode(0, detSimpleEvent), "0");
}

// Per-detector settings first, then the versioned class tree, then the plain one, then alarms-only.
TEST_F(KWActionEventFilterTest, PrecedenceOfTheFilterParts) {
    struct TCase {
        const char* Name;
        IKWDataPtr Filter;
        IKWEventPtr Event;
        bool Allowed;
    };
    // The first enabled part decides alone. The first row passes although alarms-only is set and
    // the event is no alarm; the second is refused although "7R" is listed for Trackerv20. With
    // detector filtering on, a detector without an entry is refused. Once the versioned tree has
    // content, the plain one is not consulted: version 1.0 looks for "Tracker" there, finds
    // nothing and is refused, although the plain tree lists code 7. The plain tree knows no types,
    // so its 7 also admits a restore.
    const TCase cases[] = {
        {"detector: signal allowed", FilterTree(true, true, true, true), Event(GDetector, "Tracker", 0x20000, 7, detSignal), true},
        {"detector: restore not", FilterTree(true, true, true, false), Event(GDetector, "Tracker", 0x20000, 7, detRestore), false},
        {"detector: other code", FilterTree(true, false, false, false), Event(GDetector, "Tracker", 0x10000, 8, detSignal), false},
        {"detector: other detector", FilterTree(true, false, false, false), Event(GOtherDetector, "Tracker", 0x10000, 7, detSignal), false},
        {"classesEx: typed restore", FilterTree(false, true, true, false), Event(GOtherDetector, "Tracker", 0x20000, 7, detRestore), true},
        {"classesEx: signal not listed", FilterTree(false, true, true, false), Event(GOtherDetector, "Tracker", 0x20000, 7, detSignal), false},
        {"classesEx: plain tree ignored", FilterTree(false, true, true, false), Event(GOtherDetector, "Tracker", 0x10000, 7, detSignal), false},
        {"classes: code listed", FilterTree(false, true, false, false), Event(GOtherDetector, "Tracker", 0x20000, 7, detRestore), true},
        {"classes: code not listed", FilterTree(false, true, false, false), Event(GOtherDetector, "Tracker", 0x10000, 8, detSignal), false},
        {"classes: class not listed", FilterTree(false, true, false, false), Event(GOtherDetector, "Motion", 0x10000, 7, detSignal), false},
        {"no filter: signal", FilterTree(false, false, true, false), Event(GOtherDetector, "Motion", 0x10000, 1, detSignal), true},
        {"alarms only: signal", FilterTree(false, false, true, true), Event(GOtherDetector, "Motion", 0x10000, 1, detSignal), false},
        {"alarms only: alarm", FilterTree(false, false, true, true), Event(GOtherDetector, "Motion", 0x10000, 1, detSignal, etAlarm), true},
    };
    for (const auto& c : cases) EXPECT_EQ(Allowed(c.Filter, c.Event), c.Allowed) << c.Name;

    // Class filtering is switched on but no class tree was sent. That means nothing is allowed,
    // not that everything is.
    IKWDataPtr bare = CreateKWData();
    bare->WriteBoolean("DetectorClassesEnabled", true);
    EXPECT_FALSE(Allowed(bare, Event(GDetector, "Tracker", 0x10000, 7, detSignal)));
    // A null event is refused even by a filter without any settings.
    EXPECT_FALSE(TKWActionEventFilter{}.IsEventAllowed(nullptr));
}

TEST_F(KWActionEventFilterTest, AskingLeavesTheFilterTreesUntouched) {
    TKWActionEventFilter filter;
    filter.LoadFromKWData(FilterTree(true, true, true, false));
    // Questions about unknown detectors, classes or codes must not create those items while
    // searching. If they did, the saved bytes would change.
    const auto before = filter.SaveToKWData()->SaveToBytes();
    filter.IsEventAllowed(Event(GOtherDetector, "Tracker", 0x10000, 9, detSignal));
    // Switching off the detector part sends the second question down the class path, so both kinds
    // of lookup are covered.
    filter.FDetectorsEnabled = false;
    filter.IsEventAllowed(Event(GOtherDetector, "Other", 0x30000, 9, detSignal));
    // The flag is part of the saved form, so it must be set back before the bytes are compared.
    filter.FDetectorsEnabled = true;
    EXPECT_EQ(filter.SaveToKWData()->SaveToBytes(), before);
}

// The versioned class tree is replaced only with the plain one, or when the server sends it.
TEST_F(KWActionEventFilterTest, ReloadKeepsTheVersionedTreeWhileThePlainTreeIsUnchanged) {
    TKWActionEventFilter filter;
    filter.Init(true);
    filter.LoadFromKWData(FilterTree(false, true, true, false));
    ASSERT_TRUE(filter.FDetectorClassesEx->Exists("Trackerv20"));

    IKWDataPtr same = FilterTree(false, true, false, false);
    // The helper always writes this key, and its empty tree would count as sent by the server.
    // Removing it makes the filter decide from the plain tree alone.
    same->Remove("DetectorClassesEx");
    same->Remove("AlarmsOnly");
    filter.FAlarmsOnly = true;
    filter.LoadFromKWData(same);
    EXPECT_TRUE(filter.FDetectorClassesEx->Exists("Trackerv20"));
    EXPECT_TRUE(filter.FAlarmsOnly);  // missing: the value it had

    // The plain tree for Tracker now lists 7 and 8 instead of 7. This change, with no versioned
    // tree sent along, is what empties the versioned one.
    same->ReadKWData("DetectorClasses")->ReadKWData("Tracker")->AddInteger(8);
    filter.LoadFromKWData(same);
    EXPECT_EQ(filter.FDetectorClassesEx->GetCount(), 0);
    EXPECT_TRUE(filter.FDetectorClasses->ReadKWData("Tracker")->IntegerExists(8));

    // The saved form leaves out an empty versioned tree and reads back to the same filter.
    IKWDataPtr saved = filter.SaveToKWData();
    EXPECT_FALSE(saved->Exists("DetectorClassesEx"));
    TKWActionEventFilter again;
    again.LoadFromKWData(saved);
    EXPECT_EQ(again.SaveToKWData()->SaveToBytes(), saved->SaveToBytes());
}

// ---------------------------------------------------------------- on-screen action lists

class KWOnScreenActionsTest : public ::testing::Test {
protected:
    // Each test gets a new list and new IDs; declaring them const keeps a test from changing the
    // keys it looks up.
    TKWCameraOnScreenActionControlListBase FList;
    const TGUID FCam1 = TGUID::NewGuid(), FCam2 = TGUID::NewGuid();
    const TGUID FA = TGUID::NewGuid(), FB = TGUID::NewGuid();
};

TEST_F(KWOnScreenActionsTest, EditsDropCamerasLeftWithoutActions) {
    // FA is listed twice on purpose, to show how much a single delete removes.
    FList.SetActionIDs(FCam1, {FA, FB, FA});
    FList.SetActionIDs(FCam2, {FA});
    EXPECT_TRUE(FList.DeleteAction(FA));
    // One call removes only the first FA for a camera, so {FA, FB, FA} becomes {FB, FA} and the
    // camera still counts as using FA.
    EXPECT_EQ(FList.GetActionIDs(FCam1), (std::vector<TGUID>{FB, FA}));
    EXPECT_TRUE(FList.GetActionIDs(FCam2).empty());
    EXPECT_EQ(FList.GetCameraIDsForAction(FA), std::vector<TGUID>{FCam1});
    // The second camera lost its only action and was dropped along with it, so there is nothing
    // left to delete.
    EXPECT_FALSE(FList.DeleteCamera(FCam2));
    // Setting an empty list removes the camera instead of storing it without actions, as the
    // failing delete after it shows.
    FList.SetActionIDs(FCam1, {});
    EXPECT_FALSE(FList.DeleteCamera(FCam1));
    EXPECT_FALSE(FList.DeleteAction(FB));
}

TEST_F(KWOnScreenActionsTest, LoadingFromServerTrees) {
    FList.SetActionIDs(FCam1, {FA});
    // A tree without any items is treated as no answer and not as an empty configuration, so the
    // earlier content stays.
    FList.LoadFromKWData(CreateKWData());
    EXPECT_EQ(FList.GetActionIDs(FCam1), std::vector<TGUID>{FA});  // no items at all: unchanged

    IKWDataPtr other = CreateKWData();
    other->WriteInteger("Unrelated", 1);
    FList.LoadFromKWData(other);  // items, but no "Cameras": emptied
    EXPECT_TRUE(FList.GetActionIDs(FCam1).empty());

    IKWDataPtr data = CreateKWData();
    IKWDataPtr cameras = data->WriteKWData("Cameras");
    // The camera is the item name and its actions are the unnamed items below it. Their order is
    // kept, so skipping the text in the middle gives {FA, FB}.
    IKWDataPtr cam1 = cameras->WriteKWData(GUIDToAnsiString(FCam1));
    cam1->AddGUID(FA);
    cam1->AddString("not an action");
    cam1->AddGUID(FB);
    cameras->WriteKWData("Camera 3")->AddGUID(FA);   // not a GUID name: skipped
    cameras->WriteKWData(GUIDToAnsiString(FCam2));  // no action: skipped
    // The name is a proper ID, but the value is a number and not a tree of actions, so this entry
    // is skipped as well.
    cameras->WriteInteger(GUIDToAnsiString(TGUID::NewGuid()), 4);
    TKWTestDebugLines lines;
    FList.LoadFromKWData(data);
    EXPECT_EQ(FList.GetActionIDs(FCam1), (std::vector<TGUID>{FA, FB}));
    EXPECT_EQ(FList.GetCameraIDsForAction(FA), std::vector<TGUID>{FCam1});
    // A name that is not an ID leaves a trace in the debug lines, so a skipped camera can be found
    // later.
    EXPECT_EQ(lines.Count("Camera 3"), 1);

    TKWCameraOnScreenActionControlListBase copy;
    copy.LoadFromKWData(FList.SaveToKWData());
    EXPECT_EQ(copy.GetActionIDs(FCam1), (std::vector<TGUID>{FA, FB}));
    // Only one of the four camera entries was usable, and just that one is saved again.
    EXPECT_EQ(copy.SaveToKWData()->ReadKWData("Cameras")->GetCount(), 1);

    // A "Cameras" tree that is present but empty does clear the list, in contrast to a tree with
    // no items at all.
    IKWDataPtr empty = CreateKWData();
    empty->WriteKWData("Cameras");
    FList.LoadFromKWData(empty);
    EXPECT_TRUE(FList.GetCameraIDsForAction(FA).empty());
}

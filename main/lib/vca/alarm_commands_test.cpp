/*
 * Checks the command records at three levels: the lookup tables, the reading and writing of single
 * records, and a whole call through the command wrapper. Most record tests fill a CData tree, pass
 * it to FromCData and compare the items or the text of ToCData. The expected texts fix the form of
 * the requests and replies, so a renamed key, a changed initial value or a new item in a record
 * shows up here.
 */
#include "main/lib/vca/alarm_commands.h"

#include <gtest/gtest.h>

#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

const char* kNull = "{00000000-0000-0000-0000-000000000000}";

// Dereferences the new record, so the kind must not be None or Tree.
std::string Initial(EAlarmRecord kind) { return test::Show(NewAlarmRecord(kind)->ToCData()); }

TEST(AlarmCommandRecords, InitialValuesInKeyOrder) {
    using R = EAlarmRecord;
    // A std::string, because + cannot join a string literal with a const char*.
    const std::string n = kNull;
    struct Case {
        R kind;
        std::string written;
    };
    // Whole texts are compared, so the order of the items counts as well as their values. The long
    // long items appear with the suffix L (Timeout:1000L), the int items without it (OsdLevel:0).
    for (const Case& c : {
             Case{R::ConfigTree, "{Config:{}}"},
             Case{R::ConfigTracker, "{Config:{AlwaysOn:true,ShadowInfo:false,Masks:{}}}"},
             Case{R::Detector, "{DetectorID:" + n + ",DetectorClass:\"\",Config:{}}"},
             Case{R::DetectorId, "{DetectorID:" + n + "}"},
             Case{R::OsdLevel, "{OsdLevel:0}"},
             Case{R::Visibility, "{Visibility:0}"},
             Case{R::Environment, "{Environment:\"ceOutdoor\"}"},
             Case{R::ExternalState, "{ID:" + n + ",State:false}"},
             Case{R::ExternalInfo, "{Id:\"\",Timeout:1000L}"},
             Case{R::ResponseTree, "{LegacyDataEncapsulation:true,Success:false,Details:{}}"},
             Case{R::ResponseOsdLevel, "{LegacyDataEncapsulation:true,Success:false,Details:{OsdLevel:0}}"},
             Case{R::ResponseVisibility, "{LegacyDataEncapsulation:true,Success:false,Details:{Visibility:0}}"},
             Case{R::ResponseEnvironment,
                  "{LegacyDataEncapsulation:true,Success:false,Details:{Environment:\"ceOutdoor\"}}"},
             Case{R::ResponseDetectorState, "{LegacyDataEncapsulation:true,Success:false,Details:{State:0}}"},
             Case{R::BufferedEvents, "{DiscardedEvents:0L,EventList:{}}"},
         }) {
        EXPECT_EQ(Initial(c.kind), c.written) << static_cast<int>(c.kind);
        // Reading its own tree back changes nothing; so does an empty tree.
        auto record = NewAlarmRecord(c.kind);
        record->FromCData(record->ToCData());
        record->FromCData(CData());
        EXPECT_EQ(test::Show(record->ToCData()), c.written);
    }
    EXPECT_EQ(NewAlarmRecord(R::None), nullptr);
    EXPECT_EQ(NewAlarmRecord(R::Tree), nullptr);
}

TEST(AlarmCommandRecords, EveryCommandHasItsRecords) {
    using C = cc::AlarmManager;
    // Relies on the commands being numbered from 0 without gaps up to kCommandCount.
    for (int c = 0; c < C::kCommandCount; ++c) {
        const CAlarmCommandRecords r = AlarmCommandRecords(static_cast<C::Command>(c));
        // One side may be None: GetConfig has only a reply, ActivateManualAlarm only a request.
        // Both sides None is the answer for an unknown command, so a command left out of the
        // switch fails here by its name.
        EXPECT_FALSE(r.request == EAlarmRecord::None && r.reply == EAlarmRecord::None) << C::CommandName(static_cast<C::Command>(c));
    }
    EXPECT_EQ(AlarmCommandRecords(C::GetDetectorState).reply, EAlarmRecord::ResponseDetectorState);
    EXPECT_EQ(AlarmCommandRecords(C::SetTracker).request, EAlarmRecord::ConfigTracker);
    EXPECT_EQ(AlarmCommandRecords(C::GetBufferedEvents).reply, EAlarmRecord::BufferedEvents);
    EXPECT_EQ(AlarmCommandRecords(static_cast<C::Command>(99)).request, EAlarmRecord::None);
}

// The limits 500 and 60000 are themselves accepted. A value outside them is dropped, not clamped:
// 400 leaves the initial 1000 instead of becoming 500, and 70000 does not become 60000.
TEST(AlarmCommandRecords, TimeoutStaysWithinItsLimits) {
    struct Case {
        long long given;
        long long kept;
    };
    for (const Case& c : {Case{400, 1000}, Case{70000, 1000}, Case{500, 500}, Case{60000, 60000}, Case{499, 1000},
                          Case{60001, 1000}}) {
        ExternalAlarmInfo info;
        CData tree;
        tree.Add(tk::Id, "door");
        tree.Add(tk::Timeout, static_cast<int64_t>(c.given));
        info.FromCData(tree);
        EXPECT_EQ(info.Timeout.value, c.kept) << c.given;
        // A rejected Timeout does not stop the other items of the same tree from being read.
        EXPECT_EQ(info.Id.value, "door");
    }
}

// Only the exact name of a table entry changes the item. The number 2 is ignored although it is
// the value of ceTraffic, and "outdoor" fails for want of its prefix; both leave the initial
// ceOutdoor, which is 1.
TEST(AlarmCommandRecords, EnvironmentReadsNamesOfItsTableOnly) {
    struct Case {
        std::function<void(CData&)> put;
        int value;
    };
    for (const Case& c : {Case{[](CData& t) { t.Add(tk::Environment, "ceTesting"); }, -1},
                          Case{[](CData& t) { t.Add(tk::Environment, "ceTraffic"); }, 2},
                          Case{[](CData& t) { t.Add(tk::Environment, static_cast<int32_t>(2)); }, 1},
                          Case{[](CData& t) { t.Add(tk::Environment, "outdoor"); }, 1},
                          Case{[](CData&) {}, 1}}) {
        EnvironmentFairy e;
        CData tree;
        c.put(tree);
        e.FromCData(tree);
        EXPECT_EQ(static_cast<int>(e.Environment.Value()), c.value);
    }
    CData blank;
    // The blank form lists the accepted names and the default. ceTesting comes last there although
    // its value is -1, so a position in the list is not the enum value.
    EnvironmentFairy().Environment.ToCDataBlank(tk::Environment, blank);
    EXPECT_EQ(test::Show(blank), "{Environment:{Values:{\"ceIndoor\",\"ceOutdoor\",\"ceTraffic\",\"ceTesting\"},Default:\"ceOutdoor\"}}");
}

// Each key is present but holds the wrong type: a number for the GUID, a number for the string, a
// string for the tree. The result must equal that of an empty request.
TEST(AlarmCommandRecords, WrongTypesAndMissingKeysKeepTheInitialValues) {
    DetectorFairy d;
    CData tree;
    tree.Add(tk::DetectorID, static_cast<int32_t>(5));
    tree.Add(tk::DetectorClass, static_cast<int32_t>(5));
    tree.Add(tk::Config, "not a tree");
    d.FromCData(tree);
    EXPECT_EQ(test::Show(d.ToCData()), std::string("{DetectorID:") + kNull + ",DetectorClass:\"\",Config:{}}");
    // A GUID given as text is read.
    CData text;
    text.Add(tk::DetectorID, "{01234567-89AB-CDEF-0123-456789ABCDEF}");
    DetectorIdFairy id;
    id.FromCData(text);
    EXPECT_EQ(id.DetectorID.value.ToString(), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
}

// Through the alarm manager's command wrapper: the request record is read from the parameters,
// the reply record written, then the result.
TEST(AlarmCommandRecords, ThroughTheCommandWrapper) {
    test::EnsureVcaComponents();
    const CGuid wanted("{01234567-89AB-CDEF-0123-456789ABCDEF}");
    CGuid asked;
    // The handler captures by reference, so asked still shows after each call which GUID the
    // request record held.
    const CommandFunction state = cc::WrapCommand<DetectorIdFairy, AlarmResponse<DetectorStateFairy>>(
        [&](const DetectorIdFairy& request, AlarmResponse<DetectorStateFairy>& reply, const Context&) -> CommandResult {
            asked = request.DetectorID.value;
            // Returns before Success is set, so the refused reply keeps the record's initial
            // false.
            if (!(asked == wanted)) return {kApiOwnException, {"DetectorNotFoundException", "Detector not found!"}};
            reply.Success.value = true;
            // The state goes out as its number: dsSignal appears as State:5 in the text below.
            reply.Details.State.value = DetectorState::dsSignal;
            return {};
        },
        UserRole::None);
    Context host;
    host.host = true;
    CData parameters;
    parameters.Add(tk::DetectorID, new CGuid(wanted));
    CData reply;
    state(host, parameters, reply);
    EXPECT_EQ(test::Show(reply), "{LegacyDataEncapsulation:true,Success:true,Details:{State:5}}");
    // Without "DetectorID" the request reads as the null GUID; the refusal still carries the flag.
    CData refused;
    state(host, CData(), refused);
    EXPECT_EQ(asked, CGuid());
    // The flag is stored as a bool, so reading it as an integer gives the fallback -1; the next
    // check reads it with its real type.
    EXPECT_EQ(refused.GetInt(tk::LegacyDataEncapsulation, -1), -1);
    EXPECT_TRUE(refused.At(refused.Find(tk::LegacyDataEncapsulation)).value.GetBool());
    EXPECT_FALSE(refused.At(refused.Find(tk::Success)).value.GetBool());
    // The message of the refusal is added to the same reply tree that already holds the record's
    // items.
    EXPECT_EQ(refused.GetString(tk::ErrorMessage, ""), "Detector not found!");
}

}  // namespace
}  // namespace kwlib

// The command handlers as a host reaches them: through kwlib_alarmmgr_processCommand, the
// commander and the command wrapper, with the answers read back from the memory block.
#include "main/lib/alarm_mgr/alarm_command_handlers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "main/lib/alarm_mgr/alarm_mgr_api.h"
#include "main/lib/alarm_mgr/alarm_mgr_win.h"
#include "main/lib/alarm_mgr/alarm_tree_bytes.h"
#include "main/lib/alarm_mgr/testing/line_crossing_detector.h"
#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/base/kwmem.h"

namespace kwlib {
namespace {

using test::Show;

const CGuid kId{std::string("{11111111-2222-4333-8444-555555555555}")};
// Spelt out instead of being built from kTrackerProvidedColors, so that a changed code or order in
// that array fails the tests.
const char* const kColours = "ProvidedColors:{7,11,8,9,12,10,3,5,2,0}";

// Each test gets its own manager through the C interface, not yet configured. Tests that create
// detectors or need a tracker call Configure first.
class AlarmCommands : public ::testing::Test {
protected:
    // The components are set up before the manager is created. The assertion leaves SetUp on a
    // null handle, before the registration below dereferences it.
    void SetUp() override {
        test::AlarmMgrComponents();
        handle = kwlib_alarmmgr_create();
        ASSERT_NE(handle, nullptr);
        // The last argument is the class's instance limit. With room for one detector, a second
        // creation meets the limit, and a later one shows whether deleting has freed the slot.
        test::RegisterLineCrossingClass(*handle, "AlarmDetectorTripwire", 1);
    }
    void TearDown() override { kwlib_alarmmgr_destroy(handle); }

    // The answer, or nothing when the block stayed as it was.
    std::optional<CData> Run(const char* command, const CData& request = CData()) {
        // Both blocks start empty, so a size of 0 after the call means that the command wrote
        // nothing.
        CKWMem in(0), out(0);
        in.WriteCData(request);
        kwlib_alarmmgr_processCommand(handle, &out, command, &in);
        if (out.GetSize() == 0) return std::nullopt;
        CData answer;
        // A failed read is reported but does not stop the test; the caller then compares whatever
        // was read.
        EXPECT_TRUE(out.ReadCData(answer));
        return answer;
    }
    // The answer as text, which also pins the order of the entries. "(none)" cannot be mistaken
    // for an answer, since a tree's text starts with a brace.
    std::string Answer(const char* command, const CData& request = CData()) {
        const auto answer = Run(command, request);
        return answer ? Show(*answer) : "(none)";
    }
    // Configures from an empty tree, which is enough for a tracker and for creating detectors.
    // What the call writes into `out` is not looked at, so a failure here shows up in the commands
    // that follow.
    void Configure() {
        CKWMem in(0), out(0);
        in.WriteCData(CData());
        kwlib_alarmmgr_configureVirtual(handle, &out, &in);
    }
    // The smallest request that names a detector; DetectorRequest extends it with the class.
    static CData IdRequest(const CGuid& id) {
        CData request;
        request.Add(tk::DetectorID, new CGuid(id));
        return request;
    }
    static CData DetectorRequest(const CGuid& id, const char* className) {
        CData request = IdRequest(id);
        request.Add(tk::DetectorClass, className);
        return request;
    }

    KWLibAlarmMgr* handle = nullptr;
};

TEST_F(AlarmCommands, AnswersOfAFreshManager) {
    // Starts the answers that are built on AlarmResponse. "GetSupportedDetectors" fills a bare
    // tree and lacks it.
    const std::string head = "{LegacyDataEncapsulation:true,";
    // Without a tracker the configuration record still goes out with its initial values.
    EXPECT_EQ(Answer("GetTracker"), head + "Success:false,Details:{Config:{AlwaysOn:true,ShadowInfo:false,Masks:{}}," +
                                        kColours + "},ExceptionClass:\"UnknownException\",ErrorMessage:\"\"}");
    // Without detectors the "Detectors" key is still there, holding an empty list.
    EXPECT_EQ(Answer("GetDetectors"), head + "Success:true,Details:{Detectors:{}}}");
    EXPECT_EQ(Answer("DNSwitch"), head + "Success:true,Details:{}}");
    EXPECT_EQ(Answer("GetEnvironment"), head + "Success:true,Details:{Environment:\"ceOutdoor\"}}");
    EXPECT_EQ(Answer("GetVisibility"), head + "Success:true,Details:{Visibility:0}}");
    // This handler uses Forward, so a failure leaves "Details" empty. The failure also has no
    // message of its own, only the class "UnknownException".
    EXPECT_EQ(Answer("GetCalibration"),
              head + "Success:false,Details:{},ExceptionClass:\"UnknownException\",ErrorMessage:\"\"}");
    EXPECT_EQ(Answer("GetDetector", IdRequest(kId)),
              head + "Success:false,Details:{Reason:\"Detector not found!\"},"
                     "ExceptionClass:\"DetectorNotFoundException\",ErrorMessage:\"Detector not found!\"}");
    // No reason for enabling.
    EXPECT_EQ(Answer("EnableDetector", IdRequest(kId)),
              head + "Success:false,Details:{},ExceptionClass:\"DetectorNotFoundException\","
                     "ErrorMessage:\"Detector not found!\"}");
    // Defaults of no class or of one not registered: the error names the class asked for.
    EXPECT_EQ(Answer("GetDetectorDefaults"),
              head + "Success:false,Details:{Reason:\"Detector class '' not found!\"},"
                     "ExceptionClass:\"InvalidDetectorTypeException\",ErrorMessage:\"Detector class '' not found!\"}");
    EXPECT_EQ(Answer("GetDetectorDefaults", DetectorRequest(kId, "AlarmDetectorNone")),
              head + "Success:false,Details:{Reason:\"Detector class 'AlarmDetectorNone' not found!\"},"
                     "ExceptionClass:\"InvalidDetectorTypeException\","
                     "ErrorMessage:\"Detector class 'AlarmDetectorNone' not found!\"}");
    // The class is registered and the id is valid, so the missing configuration is the one thing
    // left to refuse. A failure can carry a message while its exception class is empty.
    EXPECT_EQ(Answer("CreateDetector", DetectorRequest(kId, "AlarmDetectorTripwire")),
              head + "Success:false,Details:{Reason:\"Alarm Manager is not configured!\"},"
                     "ExceptionClass:\"\",ErrorMessage:\"Alarm Manager is not configured!\"}");
}

// The six commands without a handler, a misspelt one and one in another letter case leave the
// answer block untouched and report nothing.
TEST_F(AlarmCommands, UnboundAndUnknownCommandsAnswerNothing) {
    // Taken before the loop, so the check at the end covers all nine commands.
    test::CCapturingLogger& log = test::FreshLog();
    // "GetOsdlevel" differs from the bound "GetOsdLevel" in one letter's case, which shows that
    // names are matched exactly. The last entry is the empty name.
    for (const char* command : {"GetBufferedEvents", "ActivateManualAlarm", "DeactivateManualAlarm",
                                "StartEventMonitoring", "StopEventMonitoring", "SetExternalAlarmState", "GetOsdlevel",
                                "NoSuchCommand", ""}) {
        CKWMem in(0), out(0);
        in.WriteCData(CData());
        // The block is filled beforehand, because with an empty one a command that cleared it
        // would look the same as one that left it alone.
        out.WriteCData(IdRequest(kId));
        // A copy of the bytes, not a pointer into the block, as the call may change the block.
        const std::string before(out.GetPtr(), static_cast<std::size_t>(out.GetSize()));
        kwlib_alarmmgr_processCommand(handle, &out, command, &in);
        EXPECT_EQ(std::string(out.GetPtr(), static_cast<std::size_t>(out.GetSize())), before) << command;
    }
    EXPECT_TRUE(log.Lines().empty());
}

// Values set by one command are read back by another or straight from the manager. The steps build
// on each other, since they share one manager.
TEST_F(AlarmCommands, LegacySettingsRoundTrip) {
    CData level;
    level.Add(tk::OsdLevel, 50);
    EXPECT_EQ(Answer("SetOsdLevel", level), "{LegacyDataEncapsulation:true,Success:true,Details:{}}");
    EXPECT_EQ(Answer("GetOsdLevel"), "{LegacyDataEncapsulation:true,Success:true,Details:{OsdLevel:50}}");
    EXPECT_EQ(Answer("SetOsdLevel"), "{LegacyDataEncapsulation:true,Success:true,Details:{}}");  // no value: 0
    // The 50 set before makes this meaningful: a request without a value overwrites it with 0
    // rather than leaving it as it was.
    EXPECT_EQ(handle->GetOsdLevel(), 0);

    // An environment read by name; a number or nothing decodes to the default, outdoor.
    CData indoor;
    // Indoor is set before each of the two weak requests below. Outdoor is also the starting
    // value, so without this step a request that did nothing would pass as well.
    indoor.Add(tk::Environment, "ceIndoor");
    Run("SetEnvironment", indoor);
    EXPECT_EQ(handle->GetEnvironment(), CameraEnvironment::ceIndoor);
    CData number;
    number.Add(tk::Environment, 0);
    Run("SetEnvironment", number);
    EXPECT_EQ(Answer("GetEnvironment"), "{LegacyDataEncapsulation:true,Success:true,Details:{Environment:\"ceOutdoor\"}}");
    Run("SetEnvironment", indoor);
    Run("SetEnvironment");
    EXPECT_EQ(handle->GetEnvironment(), CameraEnvironment::ceOutdoor);

    CData visibility;
    visibility.Add(tk::Visibility, 3);
    Run("SetVisibility", visibility);
    EXPECT_EQ(Answer("GetVisibility"), "{LegacyDataEncapsulation:true,Success:true,Details:{Visibility:3}}");
}

// One detector's life from creation to deletion, in steps that depend on their order. The single
// slot of the class, the configuration and the enabled state carry over from one command to the
// next.
TEST_F(AlarmCommands, DetectorLifecycleAndClassLists) {
    Configure();
    // A default-constructed id counts as no id. The check comes before anything is made, so the
    // one slot is still free for the next creation.
    EXPECT_EQ(Answer("CreateDetector", DetectorRequest(CGuid(), "AlarmDetectorTripwire")),
              "{LegacyDataEncapsulation:true,Success:false,Details:{Reason:\"Unable to create detector without GUID!\"},"
              "ExceptionClass:\"DetectorIdMissingExecption\",ErrorMessage:\"Unable to create detector without GUID!\"}");
    EXPECT_EQ(Answer("CreateDetector", DetectorRequest(kId, "AlarmDetectorTripwire")),
              "{LegacyDataEncapsulation:true,Success:true,Details:{}}");
    // The class has room for one.
    const auto second = Run("CreateDetector", DetectorRequest(CGuid::Create(), "AlarmDetectorTripwire"));
    // A new id is used for this request, so the refusal comes from the class's limit and not from
    // a repeated id.
    ASSERT_TRUE(second);
    EXPECT_EQ(second->GetString(tk::ExceptionClass, ""), "DetectorLimitReachedException");

    // The test's tripwire (room for one, one made) among the library's own classes, in class-id order.
    const auto entries = [](bool withId) {
        // Builds the expected class list as text. The names may stand in any order here because
        // they are sorted below; a class added to the library has to be added here too.
        std::vector<std::string> names{"AlarmDetectorTripwire", "AlarmDetectorTrafficLine", "AlarmDetectorEntry",
                                       "AlarmDetectorIntelligentMotion", "AlarmDetectorLane",
                                       "AlarmDetectorEmergencyLane", "AlarmDetectorForbiddenZone",
                                       "AlarmDetectorDirection", "AlarmDetectorWrongWay", "AlarmDetectorStop",
                                       "AlarmDetectorWhiteLineViolation", "AlarmDetectorMotion",
                                       "AlarmDetectorUTurn", "AlarmDetectorMultiTripwire", "AlarmDetectorWrongTurn",
                                       "AlarmDetectorPeopleCounter"};
        // Sorted by the id computed from the name, the order in which the manager lists its
        // classes, and not alphabetically.
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return DetectorClassId(a) < DetectorClassId(b); });
        std::string all;
        for (const std::string& n : names) {
            // Three kinds of entry: the test's tripwire has limit 1 and count 1, motion has limit
            // 1 and count 0, and the others have limit 16 and count 0. The tripwire's count is 1
            // because the refused creations above did not add to it.
            const bool test = n == "AlarmDetectorTripwire", motion = n == "AlarmDetectorMotion";
            all += std::string(all.empty() ? "" : ",") + "{DetectorClass:\"" + n + "\"" +
                   (withId ? ",DetectorClassID:" + std::to_string(static_cast<int32_t>(DetectorClassId(n))) : "") +
                   ",Version:131072,InstanceLimit:" +
                   (test ? "1,InstanceCount:1}" : motion ? "1,InstanceCount:0}" : "16,InstanceCount:0}");
        }
        return all;
    };
    // The same entries come in three wrappings: under a sub-device, directly in "Details", and
    // with ids in a bare tree.
    EXPECT_EQ(Answer("GetDetectorClasses"),
              "{LegacyDataEncapsulation:true,Success:true,Details:{SubDevices:{{SubDeviceID:\"Video1\",DetectorClasses:{" +
                  entries(false) + "}}}}}");
    EXPECT_EQ(Answer("GetInstalledDetectors"),
              "{LegacyDataEncapsulation:true,Success:true,Details:{" + entries(false) + "}}");
    EXPECT_EQ(Answer("GetSupportedDetectors"), "{DetectorClasses:{" + entries(true) + "}}");

    // Not configured yet: state 0; a configuration without a line is refused with its reason.
    const std::string state0 = "{LegacyDataEncapsulation:true,Success:true,Details:{State:0}}";
    EXPECT_EQ(Answer("GetDetectorState", IdRequest(kId)), state0);
    CData set = DetectorRequest(kId, "AlarmDetectorTripwire");
    // An empty "Config" is present but holds no line, so the detector itself refuses it, with a
    // message and no exception class.
    set.AddData(tk::Config);
    EXPECT_EQ(Answer("SetDetector", set),
              "{LegacyDataEncapsulation:true,Success:false,Details:{Reason:\"No line!\"},ExceptionClass:\"\","
              "ErrorMessage:\"No line!\"}");
    // Extends the same request instead of building a new one, so the added line is the sole
    // difference between refusal and success. One coordinate is enough for it to count as a line.
    set.GetData(tk::Config)->AddData(tk::Lines)->AddData()->Add(tk::X1, 100);
    EXPECT_EQ(Answer("SetDetector", set), "{LegacyDataEncapsulation:true,Success:true,Details:{}}");
    EXPECT_EQ(Answer("GetDetectorState", IdRequest(kId)),
              "{LegacyDataEncapsulation:true,Success:true,Details:{State:4}}");
    // The state has gone from 0 after creation to 4 once configured, and disabling turns it into
    // 6. "GetDetectors" below reports that same state by name, as "dsDisabled".
    Run("DisableDetector", IdRequest(kId));
    EXPECT_EQ(Answer("GetDetectorState", IdRequest(kId)),
              "{LegacyDataEncapsulation:true,Success:true,Details:{State:6}}");

    // The configuration with its options; a tracker-based detector offers its colours.
    const auto detector = Run("GetDetector", IdRequest(kId));
    ASSERT_TRUE(detector);
    const CData& details = *detector->GetData(tk::Details);
    EXPECT_EQ(details.GetData(tk::Config)->GetString(tk::DisplayName, ""), "Tripwire detector");
    const CData& config = *details.GetData(tk::Config);
    // Disabling reaches the stored configuration too, not just the reported state.
    EXPECT_FALSE(config.At(config.Find(tk::Enabled)).value.GetBool());
    // FindData gives an index, so 0 or more means that the entry exists.
    EXPECT_GE(details.FindData(tk::Options), 0);
    // This list is the detector's own, not the tracker's: seven codes against ten, without 11, 10
    // and 0, and with 2 before 5.
    EXPECT_EQ(Show(*details.GetData(tk::ProvidedColors)), "{7,8,9,12,3,2,5}");

    // The list describes a detector without its configuration; the display name and the class
    // description are included, and the state is a name here where "GetDetectorState" gives a
    // number.
    const auto list = Run("GetDetectors");
    ASSERT_TRUE(list);
    EXPECT_EQ(Show(*list->GetData(tk::Details)),
              "{Detectors:{{DetectorID:" + kId.ToString() +
                  ",DetectorClass:\"AlarmDetectorTripwire\",Version:131072,Description:\"Signals on tracked objects "
                  "that crosses the line specified.\",DisplayName:\"Tripwire detector\",State:\"dsDisabled\",BuiltIn:false}}}");

    // A fresh id matches nothing although a detector exists. Deleting words this failure
    // differently from "GetDetector", which says "Detector not found!", but the exception class is
    // the same.
    EXPECT_EQ(Answer("DeleteDetector", IdRequest(CGuid::Create())),
              "{LegacyDataEncapsulation:true,Success:false,Details:{Reason:\"Detector ID does not exist!\"},"
              "ExceptionClass:\"DetectorNotFoundException\",ErrorMessage:\"Detector ID does not exist!\"}");
    EXPECT_EQ(Answer("DeleteAllDetectors"), "{LegacyDataEncapsulation:true,Success:true,Details:{}}");
    EXPECT_EQ(Answer("GetDetectors"), "{LegacyDataEncapsulation:true,Success:true,Details:{Detectors:{}}}");
    // The slot is free again.
    EXPECT_EQ(Answer("CreateDetector", DetectorRequest(kId, "AlarmDetectorTripwire")),
              "{LegacyDataEncapsulation:true,Success:true,Details:{}}");
}

// The tracker and calibration commands that fail on a fresh manager succeed after Configure. The
// changed tracker setting is then followed into the other commands that report it.
TEST_F(AlarmCommands, TrackerCommandsOnceConfigured) {
    Configure();
    const auto tracker = Run("GetTracker");
    ASSERT_TRUE(tracker);
    EXPECT_EQ(Show(*tracker), std::string("{LegacyDataEncapsulation:true,Success:true,Details:{Config:{AlwaysOn:true,"
                                          "ShadowInfo:false,Masks:{}},") + kColours + "}}");
    CData request;
    // Sends one setting only. The read below shows AlwaysOn still true and Masks still empty next
    // to the new ShadowInfo.
    request.AddData(tk::Config)->Add(tk::ShadowInfo, true);
    EXPECT_EQ(Answer("SetTracker", request), "{LegacyDataEncapsulation:true,Success:true,Details:{}}");
    EXPECT_EQ(Show(*Run("GetTracker")->GetData(tk::Details)->GetData(tk::Config)),
              "{AlwaysOn:true,ShadowInfo:true,Masks:{}}");
    // ShadowInfo is false here although the tracker now has it true, so the defaults do not follow
    // the current settings.
    EXPECT_EQ(Show(*Run("GetTrackerDefaults")->GetData(tk::Details)->GetData(tk::Config)),
              "{AlwaysOn:true,ShadowInfo:false,Masks:{}}");
    const auto config = Run("GetConfig");
    ASSERT_TRUE(config);
    // "GetConfig" nests the tracker's record one level deeper, as Config, Tracker, Config, and
    // leaves out the colours.
    EXPECT_EQ(Show(*config->GetData(tk::Config)->GetData(tk::Tracker)), "{Config:{AlwaysOn:true,ShadowInfo:true,Masks:{}}}");
    // The environment is a number in this tree, 1 for what "GetEnvironment" calls "ceOutdoor". The
    // fallback of -5 makes a missing entry fail instead of passing for a value.
    EXPECT_EQ(config->GetData(tk::Config)->GetInt(tk::Environment, -5), 1);

    // The calibration component's configuration with its "Info", once configured.
    const auto calibration = Run("GetCalibration");
    ASSERT_TRUE(calibration);
    EXPECT_TRUE(calibration->At(calibration->Find(tk::Success)).value.GetBool());
    const CData& calibrationConfig = *calibration->GetData(tk::Details)->GetData(tk::Config);
    EXPECT_GE(calibrationConfig.FindData(tk::Info), 0);
    CData set;
    // Sends back a copy of the configuration just read, "Info" included, to show that the manager
    // accepts its own output.
    set.AddData(tk::Config, CData(calibrationConfig));
    EXPECT_EQ(Answer("SetCalibration", set), "{LegacyDataEncapsulation:true,Success:true,Details:{Info:{}}}");
}

// What the commander answers itself: a caller without the role, a request it cannot read, a
// category nobody registered.
TEST_F(AlarmCommands, RefusalsOfTheCommander) {
    // Uses a commander and manager of its own, because the C interface of the fixture offers no
    // way here to choose the caller.
    CCameraCommander commander;
    CAlarmMgrWin manager;
    manager.RegisterCommandHandlers(commander);
    CData answer;
    // The first member says whether the caller has the role, the second is the session number,
    // which the log line below repeats for session 9.
    const Context stranger{false, 7};
    commander.ProcessCommand(BuildAlarmManagerRequest("GetOsdLevel", CData()), answer, stranger);
    // No "Success" and no "Details": the refusal comes before any handler runs, so the answer
    // holds just the error.
    EXPECT_EQ(Show(answer), "{ExceptionClass:\"AuthenticationException\",ErrorMessage:\"Permission denied!\"}");

    test::CCapturingLogger& log = test::FreshLog();
    CData malformed;
    malformed.AddData(tk::Config)->AddData(tk::Masks)->Add(5);  // masks are trees
    // The answer tree is reused, so it is emptied before each further command; otherwise the
    // previous error would still be in it.
    answer.Clear();
    commander.ProcessCommand(BuildAlarmManagerRequest("SetTracker", malformed), answer, Context{true, 9});
    EXPECT_EQ(Show(answer), "{ExceptionClass:\"BadRequestException\",ErrorMessage:\"Malformed data structure!\"}");
    EXPECT_EQ(log.With("[CC] CDataException - Malformed request: AlarmManager.SetTracker on session 9!").size(), 1u);

    CData other = BuildAlarmManagerRequest("GetOsdLevel", CData());
    // The command name stays valid and only the sub-device changes, so what fails is the lookup of
    // the category and not that of the command.
    other.GetDataAt(1)->SetString(tk::SubDeviceID, "Video2");
    answer.Clear();
    commander.ProcessCommand(other, answer, Context{true, 0});
    EXPECT_EQ(Show(answer),
              "{ExceptionClass:\"NotSupportedException\",ErrorMessage:\"Requested category is not available!\"}");
    EXPECT_FALSE(commander.HasCommand(other));
    // A request with a single empty entry has no second one to name a command; the query must
    // answer false rather than fail.
    CData one;
    one.AddData();
    EXPECT_FALSE(commander.HasCommand(one));
    EXPECT_TRUE(commander.HasCommand(BuildAlarmManagerRequest("GetOsdLevel", CData())));
    // A command of the set without a handler counts as absent, just like an unknown one.
    EXPECT_FALSE(commander.HasCommand(BuildAlarmManagerRequest("GetBufferedEvents", CData())));
}

// Seeds of the command fuzz program: a selector byte (the command's position in its list) and a
// request. With KW_FUZZ_SEEDS_ROOT=<repo> they are written under
// main/lib/alarm_mgr/fuzz-corpus/alarm_commands/; every run sends them as the host would.
TEST_F(AlarmCommands, FuzzSeedsAreAnswered) {
    // Without this the first seed, which creates a detector, would be refused, and the next two
    // would find nothing to work on.
    Configure();
    struct Seed {
        const char* name;
        // Goes into the seed file alone; the run below picks the command by its name. Both must
        // agree, or the file would exercise another command than the one tested here.
        uint8_t selector;
        const char* command;
        CData request;
    };
    CData line = DetectorRequest(kId, "AlarmDetectorTripwire");
    line.AddData(tk::Config)->AddData(tk::Lines)->AddData()->Add(tk::X1, 4000);
    CData tracker;
    tracker.AddData(tk::Config)->Add(tk::ShadowInfo, true);
    CData level;
    level.Add(tk::OsdLevel, 7);
    // The order matters, as all seeds go to one manager: "create" makes the detector that
    // "set_detector" and "get_detector" use. The selectors follow the order in which the handlers
    // are bound, from 0 for "SetTracker" to 27 for "SetOsdLevel". In 0x80 | 10 the low seven bits
    // pick command 10 and the top bit makes the fuzz program's caller one without roles. Here that
    // command is sent as the host, so it is answered normally.
    const Seed seeds[] = {
        {"create", 7, "CreateDetector", DetectorRequest(kId, "AlarmDetectorTripwire")},
        {"set_detector", 8, "SetDetector", line},
        {"get_detector", 13, "GetDetector", IdRequest(kId)},
        {"set_tracker", 0, "SetTracker", tracker},
        {"get_config", 14, "GetConfig", CData()},
        {"classes", 15, "GetDetectorClasses", CData()},
        {"osd_level", 27, "SetOsdLevel", level},
        {"denied_delete_all", 0x80 | 10, "DeleteAllDetectors", CData()},
    };
    const char* root = std::getenv("KW_FUZZ_SEEDS_ROOT");
    for (const Seed& seed : seeds) {
        const auto answer = Run(seed.command, seed.request);
        // Stops the test before the empty optional is dereferenced.
        ASSERT_TRUE(answer) << seed.name;
        EXPECT_FALSE(answer->Empty()) << seed.name;
        // Without the variable the test still checks each answer but writes no files.
        if (!root) continue;
        const auto dir = std::filesystem::path(root) / "main/lib/alarm_mgr/fuzz-corpus/alarm_commands";
        std::filesystem::create_directories(dir);
        // Binary mode keeps the bytes as they are; text mode would change newline bytes on
        // Windows.
        std::ofstream file(dir / seed.name, std::ios::binary);
        const std::vector<char> bytes = TreeBytes(seed.request);
        // The selector must come first, because the fuzz program reads the tree from the second
        // byte on. The file "osd_level" thus starts with byte 27, followed by the serial form of
        // {OsdLevel:7}.
        file.put(static_cast<char>(seed.selector));
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

}  // namespace
}  // namespace kwlib

#include "main/lib/subdev/camera_commander.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "main/lib/base/base_test_support.h"
#include "main/lib/base/startup.h"
#include "main/lib/base/tinker.h"

namespace kwlib {
namespace {

void EnsureComponents() {
    static std::once_flag once;
    std::call_once(once, [] {
        static test::TempDir settings;  // lives for the whole test program
        CTinker::SetSettingsPath(settings.File("tinker.cfg"));
        RegisterBaseComponents(*CComponentRepository::Instance());
        GetComponent<ILogger>()->AddStream(new CFunctionLogStream(test::RecordLine));
    });
    test::Recorded().Clear();
}

std::vector<std::pair<int, std::string>> Logged() { return test::Recorded().lines; }

// A request: position 0 any item, position 1 the body.
CData Request(const char* category, const char* command) {
    CData request;
    request.AddData();
    CData* body = request.AddData();
    if (category) body->Add(tk::SubDeviceID, category);
    if (command) body->Add(tk::Command, command);
    return request;
}

std::pair<std::string, std::string> Reply(const CData& response) {
    return {response.GetString(tk::ExceptionClass, ""), response.GetString(tk::ErrorMessage, "")};
}

class CameraCommanderTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureComponents();
        // "GetDetector": (request, response, context), role U. It echoes its parameters and
        // may read a parameter that must be there.
        commander.AlarmManagerSet().Bind(cc::AlarmManager::GetDetector,
                                         [this](const CData& request, CData& response, const Context&) -> CommandResult {
                                             seen = request;
                                             if (request.GetInt(tk::Width, 0) == 1) request.GetData(tk::Height);
                                             if (request.GetInt(tk::Width, 0) == 2) KWLIB_RAISE(CRegexException, "t", "f", "bad");
                                             if (request.GetInt(tk::Width, 0) == 3) throw std::runtime_error("other");
                                             response.Add(tk::Name, "partial");
                                             return CommandResult{kApiSuccess, {}};
                                         });
        // "SetTracker": role Administrator, (response, context).
        commander.AlarmManagerSet().Bind(cc::AlarmManager::SetTracker, [](CData& response, const Context&) -> CommandResult {
            response.Add(tk::Name, "set");
            return CommandResult{kApiOwnException, {"MyException", "mine"}};
        });
    }

    CCameraCommander commander;
    CData seen;
};

TEST_F(CameraCommanderTest, RequestShapesAndReplies) {
    CData oneItem;
    oneItem.AddData();
    CData notATree;
    notATree.AddData();
    notATree.Add(tk::Command, "x");
    CData missingParameter = Request("AlarmManager", "GetDetector");
    missingParameter.At(1).value.GetData()->AddData(tk::Request)->Add(tk::Width, int32_t{1});
    CData regex = Request("AlarmManager", "GetDetector");
    regex.At(1).value.GetData()->AddData(tk::Request)->Add(tk::Width, int32_t{2});

    const struct {
        const char* what;
        CData request;
        Context context;
        std::string exceptionClass, message;
        std::pair<int, std::string> log;
    } cases[] = {
        {"one item", oneItem, {true, 7}, "BadRequestException", "Malformed data structure!",
         {1, "[CC] CDataException - Malformed request: <unknown request> on session 7!"}},
        {"second item not a tree", notATree, {true, 0}, "BadRequestException", "Malformed data structure!",
         {1, "[CC] CDataException - Malformed request: <unknown request> on session 0!"}},
        {"no SubDeviceID", Request(nullptr, "GetDetector"), {true, 0}, "NotSupportedException",
         "Requested category is not available!", {2, "[CC] Unknow subdevice @ '::GetDetector'!"}},
        {"System", Request("System", "GetDetector"), {true, 0}, "NotSupportedException",
         "Requested category is not available!", {2, "[CC] Unknow subdevice @ 'System::GetDetector'!"}},
        {"Video1", Request("Video1", "X"), {true, 0}, "NotSupportedException", "Requested category is not available!",
         {2, "[CC] Unknow subdevice @ 'Video1::X'!"}},
        {"IOManager", Request("IOManager", "X"), {true, 0}, "NotSupportedException",
         "Requested category is not available!", {2, "[CC] Unknow subdevice @ 'IOManager::X'!"}},
        {"unbound command", Request("AlarmManager", "GetTracker"), {true, 0}, "NotSupportedException",
         "Requested feature is not available!", {2, "[CC] Unknow command @ 'AlarmManager::GetTracker'!"}},
        {"unknown command", Request("AlarmManager", "X"), {true, 0}, "NotSupportedException",
         "Requested feature is not available!", {2, "[CC] Unknow command @ 'AlarmManager::X'!"}},
        {"missing parameter", missingParameter, {true, 3}, "BadRequestException", "Malformed data structure!",
         {1, "[CC] CDataException - Malformed request: AlarmManager.GetDetector on session 3!"}},
        {"pattern check", regex, {true, 0}, "InvalidInputException", "Invalid Input!",
         {1, "CRegexException - Regex Match Exception, Invalid Input!"}},
        {"role lacking", Request("AlarmManager", "GetDetector"), {false, 0}, "AuthenticationException",
         "Permission denied!", {-1, ""}},
        {"own exception", Request("AlarmManager", "SetTracker"), {true, 0}, "MyException", "mine", {-1, ""}},
    };
    for (const auto& c : cases) {
        test::Recorded().Clear();
        CData response;
        commander.ProcessCommand(c.request, response, c.context);
        EXPECT_EQ(Reply(response), std::make_pair(c.exceptionClass, c.message)) << c.what;
        const auto logged = Logged();
        if (c.log.first < 0) {
            EXPECT_TRUE(logged.empty()) << c.what;
        } else {
            ASSERT_EQ(logged.size(), 1u) << c.what;
            EXPECT_EQ(logged[0], c.log) << c.what;
        }
    }
}

TEST_F(CameraCommanderTest, ParameterTreeChoice) {
    CData response;
    // Request holding a string, a tree under Data: the Data tree is passed.
    CData request = Request("AlarmManager", "GetDetector");
    CData* body = request.At(1).value.GetData();
    body->Add(tk::Request, "not a tree");
    body->AddData(tk::Data)->Add(tk::Width, int32_t{42});
    commander.ProcessCommand(request, response, Context{true, 0});
    EXPECT_EQ(seen.GetInt(tk::Width, 0), 42);
    EXPECT_EQ(response.GetString(tk::Name, ""), "partial");
    EXPECT_EQ(response.Find(tk::ExceptionClass), -1);  // success writes no error items

    // Request wins over Data.
    CData both = Request("AlarmManager", "GetDetector");
    both.At(1).value.GetData()->AddData(tk::Data)->Add(tk::Width, int32_t{5});
    both.At(1).value.GetData()->AddData(tk::Request)->Add(tk::Width, int32_t{6});
    commander.ProcessCommand(both, response, Context{true, 0});
    EXPECT_EQ(seen.GetInt(tk::Width, 0), 6);

    // Neither: an empty tree.
    seen.Add(tk::Width, int32_t{1});
    commander.ProcessCommand(Request("AlarmManager", "GetDetector"), response, Context{true, 0});
    EXPECT_EQ(seen.Count(), 0);
}

TEST_F(CameraCommanderTest, FailuresAppendAfterPartialResultsAndOtherExceptionsPass) {
    CData request = Request("AlarmManager", "SetTracker");
    CData response;
    response.Add(tk::ExceptionClass, "Earlier");
    commander.ProcessCommand(request, response, Context{true, 0});
    // The handler's own items replace what the answer held, then the result's pair follows.
    ASSERT_EQ(response.Count(), 3);
    EXPECT_EQ(response.At(0).value.GetString(), "set");
    EXPECT_EQ(response.At(1).value.GetString(), "MyException");
    EXPECT_EQ(response.At(2).value.GetString(), "mine");

    CData other = Request("AlarmManager", "GetDetector");
    other.At(1).value.GetData()->AddData(tk::Request)->Add(tk::Width, int32_t{3});
    EXPECT_THROW(commander.ProcessCommand(other, response, Context{true, 0}), std::runtime_error);
}

TEST_F(CameraCommanderTest, HasCommand) {
    EXPECT_TRUE(commander.HasCommand(Request("AlarmManager", "GetDetector")));
    EXPECT_FALSE(commander.HasCommand(Request("AlarmManager", "GetTracker")));
    EXPECT_FALSE(commander.HasCommand(Request("System", "GetDetector")));
    EXPECT_FALSE(commander.HasCommand(Request(nullptr, nullptr)));
    CData oneItem;
    oneItem.AddData();
    EXPECT_FALSE(commander.HasCommand(oneItem));
    CData notATree;
    notATree.AddData();
    notATree.Add(int32_t{1});
    EXPECT_FALSE(commander.HasCommand(notATree));
    EXPECT_TRUE(Logged().empty());
}

TEST_F(CameraCommanderTest, AdvancedLoggingLine) {
    CData response;
    commander.ProcessCommand(Request("AlarmManager", "SetTracker"), response, Context{true, 0});
    EXPECT_TRUE(Logged().empty());
    GetComponent<CTinker>()->Set(CTinker::ADVANCED_LOGGING, "1");
    commander.ProcessCommand(Request("AlarmManager", "SetTracker"), response, Context{true, 0});
    GetComponent<CTinker>()->Set(CTinker::ADVANCED_LOGGING, "");
    const auto logged = Logged();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], std::make_pair(3, std::string("[CC] ProcessCommand of AlarmManager::SetTracker")));
}

TEST_F(CameraCommanderTest, AlarmManagerProcessCommandShape) {
    CData input;
    input.Add(tk::Width, int32_t{640});
    const CData request = BuildAlarmManagerRequest("GetDetector", input);
    ASSERT_EQ(request.Count(), 2);
    EXPECT_EQ(request.At(0).key, 0);
    EXPECT_EQ(request.At(0).value.GetData()->Count(), 0);
    EXPECT_EQ(request.At(1).key, 0);
    const CData* body = request.At(1).value.GetData();
    EXPECT_EQ(body->GetString(tk::SubDeviceID, ""), "AlarmManager");
    EXPECT_EQ(body->GetString(tk::Command, ""), "GetDetector");
    EXPECT_EQ(body->GetData(tk::Request)->GetInt(tk::Width, 0), 640);

    CData response;
    EXPECT_TRUE(ProcessAlarmManagerCommand(commander, "GetDetector", input, response));
    EXPECT_EQ(seen.GetInt(tk::Width, 0), 640);
    EXPECT_EQ(response.GetString(tk::Name, ""), "partial");
    EXPECT_FALSE(ProcessAlarmManagerCommand(commander, "GetTracker", input, response));
}

TEST(AlarmManagerSet, SlotsRolesAndBinding) {
    EnsureComponents();
    const int expected[] = {4, 2, 2, 4, 2, 4, 4, 4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 2,
                            2, 2, 4, 4, 2, 4, 2, 4, 2, 4, 4, 4, 4, 2, 2, 2};
    CCameraCommander commander;
    cc::AlarmManager& set = commander.AlarmManagerSet();
    EXPECT_EQ(set.name, "AlarmManager");
    EXPECT_EQ(set.commander, &commander);
    EXPECT_EQ(commander.SystemSet().name, "System");
    EXPECT_EQ(commander.Video1Set().name, "Video1");
    EXPECT_EQ(commander.IOManagerSet().name, "IOManager");
    int administrators = 0;
    for (int i = 0; i < cc::AlarmManager::kCommandCount; ++i) {
        const auto& slot = set.GetSlot(static_cast<cc::AlarmManager::Command>(i));
        EXPECT_EQ(slot.role, expected[i]) << slot.name;
        EXPECT_FALSE(slot.function) << slot.name;
        administrators += slot.role == UserRole::Administrator;
    }
    EXPECT_EQ(administrators, 16);
    EXPECT_STREQ(cc::AlarmManager::CommandName(cc::AlarmManager::DNSwitch), "DNSwitch");

    // (request, context) shape; binding again replaces the earlier handler.
    int calls = 0;
    set.Bind(cc::AlarmManager::DNSwitch, [&](const CData&, const Context&) { ++calls; return CommandResult{kApiNotSupported, {}}; });
    set.Bind(cc::AlarmManager::DNSwitch, [&](const CData&, const Context&) { calls += 10; return CommandResult{kApiUnknownFailure, {"", "broke"}}; });
    EXPECT_TRUE(set.GetSlot(cc::AlarmManager::DNSwitch).function);
    CData response;
    commander.ProcessCommand(Request("AlarmManager", "DNSwitch"), response, Context{true, 0});
    EXPECT_EQ(calls, 10);
    EXPECT_EQ(Reply(response), std::make_pair(std::string("UnknownException"), std::string("broke")));
}

TEST(WriteRetVal, CodesAndWriters) {
    const struct {
        int32_t code;
        const char* exceptionClass;
        const char* message;
    } cases[] = {{0, nullptr, nullptr},
                 {1, "AuthenticationException", "Permission denied!"},
                 {2, "NotSupportedException", "Requested feature is not available!"},
                 {3, "UnknownException", "text"},
                 {4, "Cls", "text"},
                 {7, nullptr, nullptr}};
    for (const auto& c : cases) {
        CData response;
        WriteRetVal(CommandResult{static_cast<ApiRetCode>(c.code), {"Cls", "text"}}, response);
        if (!c.exceptionClass) {
            EXPECT_EQ(response.Count(), 0) << c.code;
            continue;
        }
        ASSERT_EQ(response.Count(), 2) << c.code;
        EXPECT_EQ(response.At(0).key, tk::ExceptionClass);
        EXPECT_EQ(Reply(response), std::make_pair(std::string(c.exceptionClass), std::string(c.message))) << c.code;
    }
    CData denied;
    SetPermissionDenied(denied);
    EXPECT_EQ(Reply(denied), std::make_pair(std::string("AuthenticationException"), std::string("Permission denied!")));

    EXPECT_TRUE(FlagsContained(6, 7));
    EXPECT_FALSE(FlagsContained(6, 4));
    EXPECT_TRUE(FlagsContained(0, 0));
    EXPECT_TRUE(FlagsContained(0, 0xFFFFFFFFu));
}

TEST(Context, RoleCheck) {
    const Context host{true, 0};
    const Context other{false, 5};
    for (int role = 0; role <= 4; ++role) EXPECT_TRUE(host.HasRole(static_cast<UserRole::Enum>(role)));
    EXPECT_TRUE(other.HasRole(UserRole::None));
    EXPECT_FALSE(other.HasRole(UserRole::U));
    EXPECT_FALSE(other.HasRole(UserRole::Anonymous));
}

}  // namespace
}  // namespace kwlib

namespace kwlib {
namespace {

// The kit's set comes from the same table: the full set with "GetDetectorStates" after
// "GetDetectorState".
TEST(AlarmManagerCommands, KitSetIsTheFullSetWithTheStatesQuery) {
    const auto full = cc::AlarmManagerCommands(cc::EAlarmManagerSet::Full);
    const auto kit = cc::AlarmManagerCommands(cc::EAlarmManagerSet::Kit);
    ASSERT_EQ(full.size(), 34u);
    ASSERT_EQ(kit.size(), 35u);
    EXPECT_STREQ(kit[12].name, "GetDetectorStates");
    EXPECT_EQ(kit[12].role, UserRole::U);
    for (std::size_t i = 0, k = 0; i < full.size(); ++i, ++k) {
        if (k == 12) ++k;
        EXPECT_STREQ(full[i].name, kit[k].name);
        EXPECT_EQ(full[i].role, kit[k].role);
        EXPECT_STREQ(cc::AlarmManager::CommandName(static_cast<cc::AlarmManager::Command>(i)), full[i].name);
    }
    EXPECT_STREQ(full[cc::AlarmManager::GetDetectorDefaults].name, "GetDetectorDefaults");
    EXPECT_EQ(full[cc::AlarmManager::SetOsdLevel].role, UserRole::Administrator);
}

}  // namespace
}  // namespace kwlib

namespace kwlib {
namespace {

struct CLevel {
    int level = 0;
    void FromCData(const CData& tree) { level = tree.GetInt(tk::OsdLevel, 0); }
    void ToCData(CData& tree) const { tree.Add(tk::OsdLevel, level); }
};

// A response record replaces what the answer held; a request-only command keeps it and reads its
// request before the role check; an empty handler answers code 2.
TEST(WrapCommand, AnswerReplacementRoleOrderAndEmptyHandlers) {
    const Context host{true, 0}, stranger{false, 0};
    CData old;
    old.Add(tk::Reason, "old");
    const auto reply = cc::WrapCommand<CLevel>(
        std::function<CommandResult(CLevel&, const Context&)>([](CLevel& out, const Context&) {
            out.level = 5;
            return CommandResult{};
        }),
        UserRole::U);
    CData answer = old;
    reply(host, CData(), answer);
    EXPECT_EQ(answer.Count(), 1);
    EXPECT_EQ(answer.GetInt(tk::OsdLevel, 0), 5);

    const auto requestOnly = cc::WrapCommand<CLevel>(
        std::function<CommandResult(const CLevel&, const Context&)>([](const CLevel&, const Context&) {
            return CommandResult{};
        }),
        UserRole::Administrator);
    CData request;
    request.Add(tk::OsdLevel, 3);
    answer = old;
    requestOnly(host, request, answer);
    EXPECT_EQ(answer.Count(), 1);
    EXPECT_EQ(answer.GetString(tk::Reason, ""), "old");

    struct CStrict {
        void FromCData(const CData& tree) {
            if (tree.Find(tk::OsdLevel) < 0) throw CDataException("OsdLevel");
        }
    };
    const auto strict = cc::WrapCommand<CStrict>(
        std::function<CommandResult(const CStrict&, const Context&)>([](const CStrict&, const Context&) {
            return CommandResult{};
        }),
        UserRole::Administrator);
    answer.Clear();
    EXPECT_THROW(strict(stranger, CData(), answer), CDataException);  // before the role is looked at
    strict(stranger, request, answer);
    EXPECT_EQ(answer.GetString(tk::ExceptionClass, ""), "AuthenticationException");

    const auto empty = cc::WrapCommand<CLevel>(std::function<CommandResult(CLevel&, const Context&)>(), UserRole::U);
    answer.Clear();
    empty(host, CData(), answer);
    EXPECT_EQ(answer.GetString(tk::ExceptionClass, ""), "NotSupportedException");
    EXPECT_EQ(answer.GetString(tk::ErrorMessage, ""), "Requested feature is not available!");
}

}  // namespace
}  // namespace kwlib

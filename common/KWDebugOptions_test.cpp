#include "common/KWDebugOptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/KWDebugOutput.h"
#include "common/KWProcess.h"
#include "common/KWTestFileLimit.h"
#include "platform/DateUtils.h"
#include "platform/WinDebug.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class DebugOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        FDir = fs::temp_directory_path() / ("kwopts-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(FDir);
        fs::create_directories(FDir);
        FOldDatas = ApplicationDatasPath();
        SetApplicationDatasPath(FDir.string());
        FOldSink = SetDebugOutputSink([this](const std::string& line) { FLines.push_back(line); });
        SetCommunicationLogClock([] { return EncodeDateTime(2026, 3, 4, 5, 6, 7, 89); });
        ClearCommunicationLogFileList();
    }
    void TearDown() override {
        CloseDebugFile();
        SetDebugFileNames({});
        SetDebugFileIndex(0);
        DebugOptions.DebugMessagesLogFile.Enabled = false;
        DebugOptions.DebugMessagesLogFile.FileName.Set("");
        DebugOptions.CommunicationLog.Enabled = false;
        DebugOptions.CommunicationLog.LogDir.Set("");
        SetExceptOnTypeDifference(false);
        SetOutputDebugStringEnabled(true);
        SetCommunicationLogClock(nullptr);
        SetCommunicationLogOpenFileProc(nullptr);
        ClearCommunicationLogFileList();
        ProgramType = ptNone;
        SetDebugOutputSink(FOldSink);
        SetApplicationDatasPath(FOldDatas);
        fs::remove_all(FDir);
    }

    // Loads a tree holding the communication log on, writing into FDir/log.
    void EnableCommunicationLog(const std::function<void(const IKWDataPtr&)>& more = nullptr) {
        IKWDataPtr settings = CreateKWData();
        IKWDataPtr log = settings->WriteKWData("CommunicationLog");
        log->WriteBoolean("Enabled", true);
        log->WriteText("LogDir", (FDir / "log").string());
        if (more) more(log);
        TKWDebugOptions::Create(settings);
    }
    std::vector<std::string> LogFiles(const std::string& sub) {
        std::vector<std::string> names;
        fs::path dir = FDir / "log" / sub;
        if (!fs::exists(dir)) return names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path FDir;
    std::string FOldDatas;
    TDebugOutputSink FOldSink;
    std::vector<std::string> FLines;
};

TEST_F(DebugOptionsTest, EmptyTreeGetsEverySectionWithItsDefaults) {
    IKWDataPtr settings = CreateKWData();
    TKWDebugOptions::Create(settings);
    EXPECT_EQ(settings->GetNames(),
              (std::vector<std::string>{"OutputDebugString", "DebugMessagesLogFile", "Dialogs", "CameraLog", "CameraFramesLog",
                                        "CameraTest", "FrameRateGuard", "CommunicationLog", "KWLibLog", "KWData",
                                        "AlarmManagerLog", "SiteManagerLog", "DomainManagerLog", "Client", "Server"}));
    IKWDataPtr log = settings->ReadKWData("CommunicationLog");
    EXPECT_EQ(log->GetNames(),
              (std::vector<std::string>{"Enabled", "LogDir", "MaxFileNumber", "LogRequests", "LogResponses", "LogEventReads",
                                        "LogTestSignals", "IncludeCallStackInRequest", "DeleteLogFilesOnStartup",
                                        "DeleteLogFilesOnShutdown", "AutoOpenCommandDataRequest",
                                        "AutoOpenCommandDataResponse", "AutoOpenCommandDataEvent"}));
    EXPECT_EQ(log->GetDataTypeByName("LogDir"), dtText);
    EXPECT_EQ(log->GetDataTypeByName("AutoOpenCommandDataEvent"), dtString);
    EXPECT_EQ(log->ReadInteger("MaxFileNumber"), 5000);
    EXPECT_TRUE(log->ReadBoolean("LogRequests"));
    EXPECT_FALSE(log->ReadBoolean("LogTestSignals"));
    EXPECT_EQ(settings->ReadKWData("Client")->GetCount(), 8);
    EXPECT_EQ(settings->ReadKWData("Server")->GetNames(),
              (std::vector<std::string>{"StartupTab", "LimitCameraBandwidthForClientVideoMonitoringInKbps"}));

    struct Case {
        const char* section;
        const char* item;
        int32_t value;  // Booleans as 0/1
    };
    const Case ints[] = {
        {"OutputDebugString", "Enabled", 1}, {"CameraLog", "LogFileSizeInMBs", 50},  {"CameraFramesLog", "MaxFileNumber", 10},
        {"CameraFramesLog", "RemoveFrameFromFrame", 1}, {"KWLibLog", "MaxFileNumber", 5000},
        {"KWLibLog", "DeleteLogFilesOnShutdown", 1}, {"SiteManagerLog", "MaxListLength", 1000},
        {"DomainManagerLog", "MaxListLength", 1000}, {"KWData", "ExceptOnTypeDifference", 0},
        {"Dialogs", "ShowErrorDialogOnUnknownException", 0},
    };
    for (const Case& c : ints) {
        IKWDataPtr section = settings->ReadKWData(c.section);
        int32_t value = section->GetDataTypeByName(c.item) == dtBoolean ? section->ReadBoolean(c.item) : section->ReadInteger(c.item);
        EXPECT_EQ(value, c.value) << c.section << "/" << c.item;
    }
    // The record follows the tree, and the derived and settled values are there.
    EXPECT_EQ(DebugOptions.CommunicationLog.MaxFileNumber, 5000);
    EXPECT_TRUE(DebugOptions.CameraFramesLog.RemoveFrameFromFrame);
    EXPECT_EQ(DebugOptions.CameraLog.LogFileSizeInBytes, 50 << 20);
    EXPECT_EQ(settings->ReadKWData("DebugMessagesLogFile")->ReadText("FileName"), "");
    EXPECT_EQ(DebugOptions.DebugMessagesLogFile.FileName.Get(), (FDir / "Debug.log").string());
    EXPECT_EQ(DebugOptions.CommunicationLog.LogDir.Get(), (FDir / "CommunicationLog").string());
    EXPECT_EQ(DebugOptions.KWLibLog.LogDir.Get(), (FDir / "KWLibLog").string());
    EXPECT_FALSE(IsDebugFileOpen());
}

TEST_F(DebugOptionsTest, OneGivenItemChangesNothingElse) {
    IKWDataPtr settings = CreateKWData();
    settings->WriteKWData("CommunicationLog")->WriteBoolean("Enabled", true);
    settings->WriteKWData("OutputDebugString")->WriteBoolean("Enabled", false);
    TKWDebugOptions::Create(settings);
    EXPECT_TRUE(DebugOptions.CommunicationLog.Enabled);
    EXPECT_TRUE(DebugOptions.CommunicationLog.LogResponses);
    EXPECT_EQ(DebugOptions.CommunicationLog.MaxFileNumber, 5000);
    EXPECT_FALSE(IsOutputDebugStringEnabled());
    EXPECT_EQ(settings->ReadKWData("CommunicationLog")->GetCount(), 13);
}

TEST_F(DebugOptionsTest, EnabledDebugFileMovesOldFilesAsideAndOpens) {
    fs::create_directories(FDir / "dbg");
    std::ofstream(FDir / "dbg" / "Trace0.txt") << "old run";
    std::ofstream(FDir / "dbg" / "Trace0.bak") << "older run";
    IKWDataPtr settings = CreateKWData();
    IKWDataPtr file = settings->WriteKWData("DebugMessagesLogFile");
    file->WriteBoolean("Enabled", true);
    file->WriteText("FileName", (FDir / "dbg" / "Trace.txt").string());
    TKWDebugOptions::Create(settings);
    ASSERT_TRUE(IsDebugFileOpen());
    // It holds login names, user IDs and addresses: owner only, like its folder when made here.
    EXPECT_EQ(fs::status(FDir / "dbg" / "Trace0.txt").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::string> names = GetDebugFileNames();
    EXPECT_EQ(names[0], (FDir / "dbg" / "Trace0.txt").string());
    EXPECT_EQ(names[9], (FDir / "dbg" / "Trace9.txt").string());
    std::ifstream bak(FDir / "dbg" / "Trace0.bak");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bak), {}), "old run");
    CloseDebugFile();
    std::ifstream log(FDir / "dbg" / "Trace0.txt");
    std::string content(std::istreambuf_iterator<char>(log), {});
    EXPECT_THAT(content, HasSubstr("; {DEBUG FILE OPENED}\r\n"));
    EXPECT_THAT(content, HasSubstr("; ProgramUserAppDataDir set to: \""));

    file->WriteText("FileName", (FDir / "new" / "sub" / "Trace.txt").string());
    TKWDebugOptions::Create(settings);
    ASSERT_TRUE(IsDebugFileOpen());
    EXPECT_EQ(fs::status(FDir / "new" / "sub").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(FDir / "new" / "sub" / "Trace0.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DebugOptionsTest, ClearLogDirEmptiesOneLevel) {
    fs::path d = FDir / "clear";
    for (const char* dir : {"sub", "empty", "keep/deep"}) fs::create_directories(d / dir);
    for (const char* file : {"a.kwd", "b.txt", "sub/c.kwd", "sub/d.kwe", "keep/e.kwd", "keep/deep/f.kwd"})
        std::ofstream(d / file) << "x";
    ClearLogDir(d.string());
    EXPECT_FALSE(fs::exists(d / "a.kwd"));
    EXPECT_TRUE(fs::exists(d / "b.txt"));
    EXPECT_FALSE(fs::exists(d / "sub"));
    EXPECT_FALSE(fs::exists(d / "empty"));
    EXPECT_FALSE(fs::exists(d / "keep" / "e.kwd"));
    EXPECT_TRUE(fs::exists(d / "keep" / "deep" / "f.kwd"));
    ClearLogDir((FDir / "missing").string());  // nothing to do, nothing raised
}

TEST_F(DebugOptionsTest, CommunicationLogNamesKindsAndCollisions) {
    EnableCommunicationLog();
    IKWDataPtr data = CreateKWData();
    data->WriteInteger("Value", 7);
    LogCommunicationKWData(clkRequest, "SiteManager", "GetSites", data);
    LogCommunicationKWData(clkRequest, "SiteManager", "GetSites", data);  // the same millisecond
    LogCommunicationKWData(clkResponse, "SiteManager", "GetSites", nullptr);
    LogCommunicationKWData(clkEventRead, "", "Event", data);
    EXPECT_THAT(LogFiles("SiteManager"), ElementsAre("GetSites_REQ_03-04_05-06-07.089.(2).kwd",
                                                     "GetSites_REQ_03-04_05-06-07.089.kwd",
                                                     "GetSites_resp_03-04_05-06-07.089.kwd"));
    EXPECT_EQ(CreateKWDataFromFile((FDir / "log" / "SiteManager" / "GetSites_REQ_03-04_05-06-07.089.kwd").string())
                  ->ReadInteger("Value"),
              7);
    EXPECT_EQ(fs::file_size(FDir / "log" / "SiteManager" / "GetSites_resp_03-04_05-06-07.089.kwd"), 0u);
    EXPECT_TRUE(fs::exists(FDir / "log" / "Event_Read_03-04_05-06-07.089.kwd"));
}

TEST_F(DebugOptionsTest, CommunicationLogKeepsMaxFileNumberOfThisProcess) {
    EnableCommunicationLog([](const IKWDataPtr& log) { log->WriteInteger("MaxFileNumber", 3); });
    fs::create_directories(FDir / "log" / "s");
    std::ofstream(FDir / "log" / "s" / "earlier-run.kwd") << "x";  // not counted, not deleted
    int ms = 0;
    SetCommunicationLogClock([&ms] { return EncodeDateTime(2026, 3, 4, 5, 6, 7, ms++); });
    for (int i = 0; i < 4; ++i) LogCommunicationKWData(clkRequest, "s", "Cmd", nullptr);
    EXPECT_THAT(LogFiles("s"), ElementsAre("Cmd_REQ_03-04_05-06-07.001.kwd", "Cmd_REQ_03-04_05-06-07.002.kwd",
                                           "Cmd_REQ_03-04_05-06-07.003.kwd", "earlier-run.kwd"));
}

TEST_F(DebugOptionsTest, CommunicationLogDumpsThatFailLeaveNoFileAndTheCountHolds) {
    EnableCommunicationLog([](const IKWDataPtr& log) { log->WriteInteger("MaxFileNumber", 3); });
    int ms = 0;
    SetCommunicationLogClock([&ms] { return EncodeDateTime(2026, 3, 4, 5, 6, 7, ms++); });
    IKWDataPtr small = CreateKWData();
    small->WriteInteger("Value", 1);
    IKWDataPtr large = CreateKWData();
    large->WriteString("Blob", std::string(64 * 1024, 'b'));
    {
        TKWTestFileSizeLimit full(8 * 1024);
        for (int i = 0; i < 8; ++i) LogCommunicationKWData(clkResponse, "s", "Cmd", i % 2 ? large : small);
    }
    // The four small dumps were written; of them the newest three are kept, and no large dump
    // left a cut or empty file.
    EXPECT_THAT(LogFiles("s"), ElementsAre("Cmd_resp_03-04_05-06-07.002.kwd", "Cmd_resp_03-04_05-06-07.004.kwd",
                                           "Cmd_resp_03-04_05-06-07.006.kwd"));
    for (const std::string& name : LogFiles("s"))
        EXPECT_EQ(CreateKWDataFromFile((FDir / "log" / "s" / name).string())->ReadInteger("Value"), 1) << name;
}

TEST_F(DebugOptionsTest, CommunicationLogSwitches) {
    EnableCommunicationLog([](const IKWDataPtr& log) { log->WriteBoolean("LogResponses", false); });
    LogCommunicationKWData(clkRequest, "s", "Test", nullptr);
    LogCommunicationKWData(clkResponse, "s", "Answer", nullptr);
    LogCommunicationKWData(clkRequest, "s", "", nullptr);
    EXPECT_TRUE(LogFiles("s").empty());
    DebugOptions.CommunicationLog.LogTestSignals = true;
    LogCommunicationKWData(clkRequest, "s", "Test", nullptr);
    EXPECT_THAT(LogFiles("s"), ElementsAre("Test_REQ_03-04_05-06-07.089.kwd"));
    DebugOptions.CommunicationLog.Enabled = false;
    LogCommunicationKWData(clkRequest, "t", "Cmd", nullptr);
    EXPECT_TRUE(LogFiles("t").empty());
}

TEST_F(DebugOptionsTest, CommunicationLogWritesNoSecretsOwnerOnly) {
    EnableCommunicationLog([](const IKWDataPtr& log) { log->WriteBoolean("IncludeCallStackInRequest", true); });
    IKWDataPtr request = CreateKWData();
    request->WriteString("ProcName", "ChangeOwnPassword");
    request->WriteRawData("Password", std::vector<uint8_t>(20, 1));
    request->WriteRawData("PasswordText", std::vector<uint8_t>(16, 2));
    request->WriteRawData("Token", std::vector<uint8_t>(16, 3));
    IKWDataPtr inner = request->WriteKWData("Data");
    inner->WriteString("OldPassword", "old");
    inner->WriteString("NewPassword", "new");
    inner->WriteString("UserName", "admin");
    LogCommunicationKWData(clkRequest, "Security", "ChangeOwnPassword", request);

    fs::path file = FDir / "log" / "Security" / "ChangeOwnPassword_REQ_03-04_05-06-07.089.kwd";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    IKWDataPtr logged = CreateKWDataFromFile(file.string());
    EXPECT_EQ(logged->GetNames(), (std::vector<std::string>{"ProcName", "Data", "__CallStack"}));
    EXPECT_EQ(logged->ReadKWData("Data")->GetNames(), (std::vector<std::string>{"UserName"}));
    EXPECT_EQ(logged->ReadKWData("__CallStack")->GetName(0), "Time|TID|TName");
    // The caller's tree is untouched.
    EXPECT_EQ(request->GetCount(), 5);
    EXPECT_EQ(request->ReadKWData("Data")->GetCount(), 3);
}

TEST_F(DebugOptionsTest, ServerSuppliedNamePartsStayInTheLogFolder) {
    EnableCommunicationLog();
    LogCommunicationKWData(clkEventRead, "..", "../../evil", nullptr);
    LogCommunicationKWData(clkEventRead, "a/../../b", "x", nullptr);
    EXPECT_THAT(LogFiles("_"), ElementsAre(".._.._evil_Read_03-04_05-06-07.089.kwd"));
    EXPECT_THAT(LogFiles("a_.._.._b"), ElementsAre("x_Read_03-04_05-06-07.089.kwd"));
    EXPECT_FALSE(fs::exists(FDir / "evil_Read_03-04_05-06-07.089.kwd"));
}

TEST_F(DebugOptionsTest, AutoOpenOnlyForClientProgramTypes) {
    EnableCommunicationLog([](const IKWDataPtr& log) { log->WriteString("AutoOpenCommandDataResponse", "GetSites"); });
    std::vector<std::string> opened;
    SetCommunicationLogOpenFileProc([&](const std::string& f) { opened.push_back(f); });
    LogCommunicationKWData(clkResponse, "s", "GetSites", nullptr);  // program type unset
    ProgramType = ptMobileGateway;
    LogCommunicationKWData(clkResponse, "s", "GetSites", nullptr);
    ProgramType = ptClient;
    LogCommunicationKWData(clkRequest, "s", "GetSites", nullptr);  // another kind's setting
    LogCommunicationKWData(clkResponse, "s", "GetSites", nullptr);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_THAT(opened[0], HasSubstr("GetSites_resp_03-04_05-06-07.089.(3).kwd"));
}

TEST(SecretItems, NamesThatHoldSecrets) {
    for (const char* name : {"Password", "PasswordText", "Token", "OldPassword", "NewPassword", "passwordHash", "SessionToken",
                             "LDAPBindPwd", "Secret", "ClientSecret", "Passphrase", "Credentials", "ApiKey", "API_KEY",
                             "apikey", "PIN", "UserPIN", "pin_code", "Pass", "SMTPPass", "SessionKey", "PrivateKey",
                             "authtoken", "PASSWORD"})
        EXPECT_TRUE(IsSecretItemName(name)) << name;
    for (const char* name : {"UserName", "ProcName", "Data", "ComponentID", "Compass", "Spinner", "Passage", "PinholeCamera",
                             "Key", "KeyFrame", "Shipping", "Bypassed"})
        EXPECT_FALSE(IsSecretItemName(name)) << name;
}

TEST(CommunicationLogKinds, Names) {
    EXPECT_STREQ(CommunicationLogKindName(clkRequest), "REQ");
    EXPECT_STREQ(CommunicationLogKindName(clkResponse), "resp");
    EXPECT_STREQ(CommunicationLogKindName(clkEventRead), "Read");
}

}  // namespace
}  // namespace kw

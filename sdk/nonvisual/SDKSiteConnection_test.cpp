/*
 * Checks how the SDK connects, disconnects, reconnects, logs and exits, using a TSDKTestSite as
 * the other end. The connection tests share one path: the site's Connect yields an
 * ISiteConnection2, COM getters read its managers, and ClientOf reaches the client-side connection
 * that SDKConnectionManager lists. That manager is shared by the whole process, so checks for an
 * empty list or for the primary connection need earlier tests to have let their connections go.
 * The last two tests work through child processes, because a variable read once per process and a
 * process exit cannot be tried repeatedly in the test's own process.
 */
#include "sdk/nonvisual/SDKSiteConnection.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <thread>

#include "clientcommon/managers/KWEventMonitoring.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "platform/CodePage.h"
#include "tools/test-site/KWTestSiteDevices.h"
#include "tools/test-site/KWTestSiteLive.h"
#include "tools/test-site/fixtures/SDKTestSupport.h"

// POSIX leaves this declaration to the program. The exit test hands it to posix_spawn, so its
// child processes see the same environment variables as the test.
extern char** environ;

namespace kw::sdk {
namespace {

using namespace kw::sdk::testing;
using kw::testing::TakeErrorDescription;

// Reaches past the COM interface to the connection that SDKConnectionManager lists, so that the
// two can be compared. The static_cast is unchecked: AConnection must be non-null and must really
// be a TSiteConnection.
IKWSiteConnectionPtr ClientOf(const ComPtr<ISiteConnection2>& AConnection) {
    return static_cast<TSiteConnection*>(AConnection.Get())->ClientSiteConnection();
}

// Two lower-case digits per byte, in the notation of the expected digests below.
std::string Hex(const std::string& ABytes) {
    std::ostringstream out;
    // The unsigned char matters: as a negative char, byte 0x9c would widen to ffffff9c. The width
    // applies to one output only and is therefore set again for each byte, so that 5 gives "05"
    // and not "5".
    for (unsigned char c : ABytes) out << std::hex << std::setw(2) << std::setfill('0') << int(c);
    return out.str();
}

TEST(SDKSiteConnection, ConnectorsShareOneSetOfServices) {
    ComPtr<ISiteConnector> first = TSDKTestSite::NewConnector();
    // Read while the first connector is alive and before the second is made, so that the
    // comparisons below show whether the second connector replaced anything.
    const IPtr<IKWConnectionManager> manager = SDKConnectionManager();
    const IPtr<IKWEventMonitoring> monitoring = SDKEventMonitoring();
    ASSERT_TRUE(manager);
    ASSERT_TRUE(monitoring);
    ComPtr<ISiteConnector> second = TSDKTestSite::NewConnector();
    EXPECT_EQ(SDKConnectionManager(), manager);
    EXPECT_EQ(SDKEventMonitoring(), monitoring);
    // The client components find them as the process's defaults.
    EXPECT_EQ(DefaultConnectionManager, manager);
    EXPECT_EQ(GetDefaultEventMonitoring(), monitoring);
    EXPECT_EQ(GetClientType(), ctSDK);
}

// Each expected value is 40 hexadecimal digits, which is the 20 bytes of a 160-bit digest.
TEST(SDKSiteConnection, PasswordRecordHoldsTheRipemd160OfThe8BitPassword) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
    };
    for (const auto& [password, digest] : vectors) {
        const TPasswordWithText record = SDKPasswordRecord(password);
        // The record keeps the digest as UTF-8 text, where a byte such as 0x9c takes more than one
        // byte. Converting back to the 8-bit code page restores the raw digest, and only then do
        // the length of 20 and the digits compare.
        const std::string bytes = Utf8ToAnsi(record.Hash);
        EXPECT_EQ(bytes.size(), 20u);
        EXPECT_EQ(Hex(bytes), digest) << password;
        EXPECT_EQ(record.PlainText, password);
        EXPECT_EQ(record.Token, "");
    }
}

// Both connections log in to the same site with the same user, so a difference between them comes
// from the connect itself and not from its arguments.
TEST(SDKSiteConnection, TwoConnectsAreIndependentAndTheFirstIsPrimary) {
    TSDKTestSite site;
    ComPtr<ISiteConnection2> first = site.Connect(), second = site.Connect();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    // The order of the two connects decides this: the second one must not take over the role of
    // primary.
    EXPECT_EQ(SDKConnectionManager()->GetPrimarySiteConnection(), ClientOf(first));
    EXPECT_NE(ClientOf(first), ClientOf(second));
    // The object models are separate too: each connection hands out a device manager of its own.
    EXPECT_NE(Get<IDeviceManager>([&](auto** v) { return first->get_DeviceManager(v); }),
              Get<IDeviceManager>([&](auto** v) { return second->get_DeviceManager(v); }));
    GUID siteID{};
    ASSERT_EQ(first->get_SiteID(&siteID), S_OK);
    EXPECT_EQ(siteID, site.Site.SiteID());
    BSTR login = nullptr;
    ASSERT_EQ(second->get_LoginName(&login), S_OK);
    EXPECT_EQ(Text(login), cLogin);
    EXPECT_EQ(first->Disconnect(), S_OK);
    EXPECT_EQ(second->Disconnect(), S_OK);
}

TEST(SDKSiteConnection, DisconnectDropsTheManagersButTheExportManagerAndReconnectBuildsNewOnes) {
    TSDKTestSite site;
    ComPtr<ISiteConnection2> connection = site.Connect();
    ASSERT_TRUE(connection);
    // Kept across the disconnects below: the export manager to show that the same object is still
    // handed out, the device manager to show what an application can still do with a stale one.
    const ComPtr<IExportManager2> exportMgr = Get<IExportManager2>([&](auto** v) { return connection->get_ExportManager(v); });
    const ComPtr<IDeviceManager> deviceMgr = Get<IDeviceManager>([&](auto** v) { return connection->get_DeviceManager(v); });
    ASSERT_TRUE(exportMgr && deviceMgr);
    // The same object on every call while connected.
    EXPECT_EQ(Get<IDeviceManager>([&](auto** v) { return connection->get_DeviceManager(v); }), deviceMgr);

    // Asks afresh on each call and notes whether each getter gave an object. The export manager is
    // left out, since it follows a different rule and is compared by itself.
    auto managers = [&] {
        return std::vector<bool>{
            bool(Get<IDeviceManager>([&](auto** v) { return connection->get_DeviceManager(v); })),
            bool(Get<IVideoSourceManager>([&](auto** v) { return connection->get_VideoSourceManager(v); })),
            bool(Get<IAlarmManager>([&](auto** v) { return connection->get_AlarmManager(v); })),
            bool(Get<IMonitorModuleManager>([&](auto** v) { return connection->get_MonitorModuleManager(v); })),
            bool(Get<IViewManager>([&](auto** v) { return connection->get_ViewManager(v); })),
            bool(Get<IPlaybackManager>([&](auto** v) { return connection->get_PlaybackManager(v); })),
            bool(Get<IANPRManager>([&](auto** v) { return connection->get_ANPRManager(v); })),
            bool(Get<IAudioSourceManager>([&](auto** v) { return connection->get_AudioSourceManager(v); })),
        };
    };
    EXPECT_EQ(managers(), std::vector<bool>(8, true));
    // The second round disconnects what is already disconnected: it must succeed as well and
    // change nothing.
    for (int round = 0; round < 2; ++round) {
        // Plants an error code first. Without it, the zero expected after the disconnect could
        // simply be left over from before.
        SetLastError(5);
        EXPECT_EQ(connection->Disconnect(), S_OK);
        EXPECT_EQ(GetLastError(), 0u);
        EXPECT_EQ(managers(), std::vector<bool>(8, false));
        EXPECT_EQ(Get<IExportManager2>([&](auto** v) { return connection->get_ExportManager(v); }), exportMgr);
    }
    // A disconnected connection leaves the process-wide list, even though the application still
    // holds its COM object.
    EXPECT_TRUE(SDKConnectionManager()->GetSiteConnections().empty());
    EXPECT_FALSE(SDKConnectionManager()->GetPrimarySiteConnection());
    // The manager the application kept is disconnected with its devices: they let their collections go.
    ComPtr<IDevices> devices = Get<IDevices>([&](auto** v) { return deviceMgr->get_Devices(v); });
    // The old manager still answers with a collection, and the device in it still gives its name.
    // An application that kept the pointer gets answers and not a crash.
    ASSERT_TRUE(devices);
    ComPtr<IDevice> device = Get<IDevice>([&](auto** v) { return devices->get_Device(0, v); });
    BSTR name = nullptr;
    EXPECT_EQ(device->get_DisplayName(&name), S_OK);
    SysFreeString(name);

    // Without a client-side connection there is nothing to ask.
    GUID siteID{};
    EXPECT_EQ(connection->get_SiteID(&siteID), E_UNEXPECTED);
    EXPECT_EQ(TakeErrorDescription(), "The site connection is disconnected");
    // A non-null start value, never dereferenced, shows that the failing call itself sets the
    // output to null. A caller may then free the result without looking at the return code.
    BSTR login = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(connection->get_LoginName(&login), E_UNEXPECTED);
    EXPECT_EQ(login, nullptr);

    ASSERT_EQ(connection->Reconnect(), S_OK);
    EXPECT_EQ(managers(), std::vector<bool>(8, true));
    // The old managers are still held here, so a new object cannot happen to get the same address
    // and make this comparison meaningless.
    EXPECT_NE(Get<IDeviceManager>([&](auto** v) { return connection->get_DeviceManager(v); }), deviceMgr);
    EXPECT_NE(Get<IExportManager2>([&](auto** v) { return connection->get_ExportManager(v); }), exportMgr);
    EXPECT_EQ(SDKConnectionManager()->GetPrimarySiteConnection(), ClientOf(connection));
}

// The connect loads each list once: the object model publishes what the client managers' first
// load brought instead of asking the server again (a site of thousands of cameras pays for every
// extra answer). A refresh the application asks for still asks the server.
TEST(SDKSiteConnection, AConnectAsksForEachListOnceAndARefreshAsksAgain) {
    TSDKTestSite site;
    ComPtr<ISiteConnection2> connection = site.Connect();
    ASSERT_TRUE(connection);
    // Reads the site's running totals per request. They are not reset between the steps, so the
    // expected values climb from 1 to 2 to 3.
    auto calls = [&] {
        return std::vector<int>{
            site.Calls("DeviceManager", "GetDeviceList"), site.Calls("CameraManager", "GetCameraList"),
            site.Calls("AlarmManager", "GetDetectors"), site.Calls("AudioSourceManager", "GetAudioSourceList"),
            site.Calls("IOSubDeviceManager", "GetIOSubDeviceList")};
    };
    EXPECT_EQ(calls(), (std::vector<int>{1, 1, 1, 1, 1}));
    ComPtr<IDeviceManager> deviceMgr = Get<IDeviceManager>([&](auto** v) { return connection->get_DeviceManager(v); });
    ComPtr<IVideoSourceManager> videoMgr =
        Get<IVideoSourceManager>([&](auto** v) { return connection->get_VideoSourceManager(v); });
    ComPtr<IAlarmManager> alarmMgr = Get<IAlarmManager>([&](auto** v) { return connection->get_AlarmManager(v); });
    // Reading the collections belongs to the check: it must not cause requests, or the totals
    // after the refreshes would be higher than 2.
    EXPECT_EQ(CountOf(Get<IDevices>([&](auto** v) { return deviceMgr->get_Devices(v); }).Get()), 2);
    EXPECT_EQ(CountOf(Get<IVideoSources>([&](auto** v) { return videoMgr->get_VideoSources(v); }).Get()), 3);
    // Only compared with the count after the refresh, so the test does not depend on how many
    // detectors the site describes.
    const LONG detectors = CountOf(Get<IDetectors>([&](auto** v) { return alarmMgr->get_Detectors(v); }).Get());
    EXPECT_GT(detectors, 0);

    // The device refresh first: the devices it replaces, with the collections a later refresh
    // replaces, are let go at the disconnect (a leak otherwise, as the sanitizer's check shows).
    HRESULT result = 0;
    ASSERT_EQ(deviceMgr->RefreshDevices(&result), S_OK);
    EXPECT_EQ(result, 1);
    // The device refresh does not bring the detectors' total to 2 by itself; this second refresh
    // accounts for that request.
    ASSERT_EQ(alarmMgr->RefreshDetectors(&result), S_OK);
    EXPECT_EQ(result, 1);
    // The device refresh reloads the cameras, audio sources and inputs and outputs with their devices.
    EXPECT_EQ(calls(), (std::vector<int>{2, 2, 2, 2, 2}));
    EXPECT_EQ(CountOf(Get<IDetectors>([&](auto** v) { return alarmMgr->get_Detectors(v); }).Get()), detectors);
    // Lets go of the managers of the old connection before the reconnect builds new ones, so the
    // test does not keep them alive.
    deviceMgr.Reset(), videoMgr.Reset(), alarmMgr.Reset();

    ASSERT_EQ(connection->Reconnect(), S_OK);
    EXPECT_EQ(calls(), (std::vector<int>{3, 3, 3, 3, 3}));
    EXPECT_EQ(connection->Disconnect(), S_OK);
}

// A refused login must leave three things behind: no connection object, a description for the
// application to show, and no entry in the process-wide list. The last argument of Connect is the
// result code that the test expects.
TEST(SDKSiteConnection, FailedConnectGivesTheSiteConnectionsErrorAndNoConnection) {
    TSDKTestSite site;
    ComPtr<ISiteConnection2> refused = site.Connect(cLogin, "wrong", E_UNEXPECTED);
    EXPECT_FALSE(refused);
    EXPECT_EQ(TakeErrorDescription(), "Cannot login with username: admin: wrong user name or password (the server refused the login).");
    // An unknown user gets the same wording as a wrong password; only the name in the text
    // differs.
    ComPtr<ISiteConnection2> unknown = site.Connect("nobody", cPassword, E_UNEXPECTED);
    EXPECT_FALSE(unknown);
    EXPECT_EQ(TakeErrorDescription(), "Cannot login with username: nobody: wrong user name or password (the server refused the login).");
    EXPECT_TRUE(SDKConnectionManager()->GetSiteConnections().empty());

    // A port nobody listens on.
    const int32_t port = site.Site.Address(0).TCPPort;
    site.Site.StopAll();
    ComPtr<ISiteConnection2> connection;
    const TBStr ip("127.0.0.1"), login(cLogin), password(cPassword);
    // Calls the connector directly, since here any failure code will do and not one particular
    // value.
    EXPECT_TRUE(Failed(TSDKTestSite::NewConnector()->Connect(ip.Get(), port, login.Get(), password.Get(),
                                                            connection.ReleaseAndGetAddressOf())));
    EXPECT_FALSE(connection);
    const std::string noServer = TakeErrorDescription();
    // A search backwards from position 0 can match only at the start, so this tests the beginning
    // of the text. What follows the parenthesis is left open, and is printed when the check fails.
    EXPECT_EQ(noServer.rfind("Cannot login with username: admin: no server to connect to (", 0), 0u) << noServer;
}

TEST(SDKSiteConnection, ReleasingAConnectionWithoutDisconnectUnlistsIt) {
    // Two sites, so that the later connection cannot be mistaken for the dropped one.
    TSDKTestSite one, other;
    {
        // Held by this scope alone: leaving it releases the last reference the test has, without a
        // call to Disconnect.
        ComPtr<ISiteConnection2> dropped = one.Connect();
        ASSERT_TRUE(dropped);
        EXPECT_EQ(SDKConnectionManager()->GetPrimarySiteConnection(), ClientOf(dropped));
    }
    EXPECT_TRUE(SDKConnectionManager()->GetSiteConnections().empty());
    EXPECT_FALSE(SDKConnectionManager()->GetPrimarySiteConnection());
    ComPtr<ISiteConnection2> later = other.Connect();
    ASSERT_TRUE(later);
    // With the dropped connection off the list, the next one becomes primary, as a first
    // connection does.
    EXPECT_EQ(SDKConnectionManager()->GetPrimarySiteConnection(), ClientOf(later));
    EXPECT_EQ(later->Disconnect(), S_OK);
}

// KW_SDK_LOG_DIR, read when the services start, switches on the debug file and the communication
// log; a user sends them with a bug report, without the password in them.
TEST(SDKSiteConnection, LogFolderFromTheEnvironmentGetsTheDebugFileAndTheCommunicationLog) {
    namespace fs = std::filesystem;
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the variable is read once a process
    // The child process runs this body again: it takes the parent's folder from the environment.
    if (!std::getenv("KW_TEST_LOG_OWNER")) setenv("KW_TEST_LOG_OWNER", std::to_string(getpid()).c_str(), 1);
    // Named after the parent's process ID, which the child finds in the environment. With its own
    // ID the child would write to a folder that the parent never looks in.
    const fs::path dir = fs::path(::testing::TempDir()) / (std::string("kw-sdk-log-") + std::getenv("KW_TEST_LOG_OWNER"));
    TSDKTestSite site;
    // The block runs in the child, so the parent learns of it only by the exit code and the files.
    // std::_Exit runs no destructors of static objects, which is why the connection is released
    // and the services are stopped explicitly before it.
    EXPECT_EXIT(
        {
            fs::remove_all(dir);
            setenv("KW_SDK_LOG_DIR", dir.c_str(), 1);
            ComPtr<ISiteConnection2> connection = site.Connect();
            const bool connected = connection && connection->Disconnect() == S_OK;
            connection = nullptr;
            StopSDKServices();
            std::_Exit(connected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // A file that cannot be opened gives an empty string, which then fails the search for the
    // expected text below.
    auto contents = [](const fs::path& AFile) {
        std::ifstream in(AFile, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_NE(contents(dir / "Debug0.log").find("KW_SDK_LOG_DIR"), std::string::npos);
    int requests = 0, responses = 0;
    std::error_code ec;
    // With an error code, a missing folder gives an empty iteration and no exception. Both counts
    // then stay 0 and the checks after the loop report it.
    for (const auto& entry : fs::recursive_directory_iterator(dir / "CommunicationLog", ec)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        requests += name.find("_REQ_") != std::string::npos;
        responses += name.find("_resp_") != std::string::npos;
        // Every regular file is searched, not only requests and responses, and the message names
        // the file that holds the password.
        EXPECT_EQ(contents(entry.path()).find(cPassword), std::string::npos) << name;
    }
    EXPECT_GT(requests, 0);
    EXPECT_GT(responses, 0);
    fs::remove_all(dir, ec);
}

// An application may exit at any moment: the SDK's services end before the libraries under them,
// so exiting while connected and watching live ends the process cleanly (no crash, no sanitizer
// report, no login again on the way out). So does exiting after releasing everything, when the
// library's end joins its threads.
TEST(SDKSiteConnection, ExitWhileWatchingLiveEndsCleanly) {
    TSDKTestSite site{RecordingSiteDescription()};
    kw::testing::TKWTestMediaStore media{site.Description};
    kw::testing::TKWTestSiteLive live{site.Site, media};
    for (const auto& device : site.Description.Devices)
        for (const auto& camera : device.Cameras) ASSERT_TRUE(media.Loop(camera.ID));  // made before the runs
    const std::string port = std::to_string(site.Site.Address(0).TCPPort);
    const std::string log = ::testing::TempDir() + "kw-exit-test-" + std::to_string(getpid()) + ".log";
    // The number of runs per variant. The default of 5 makes 10 child processes: the odd ones, 1
    // to 9, get the extra argument and release everything first, the even ones exit while
    // watching.
    const int runs = std::getenv("KW_EXIT_TEST_RUNS") ? std::atoi(std::getenv("KW_EXIT_TEST_RUNS")) : 5;
    int clean = 0;
    std::string failures;
    for (int run = 0; run < 2 * runs; ++run) {
        // argv needs writable char pointers, so the texts are copied into strings that live until
        // the child has been waited for.
        std::string program = KW_EXIT_WHILE_WATCHING_PATH, login = cLogin, password = cPassword, portText = port,
                    release = "release";
        // Six slots, the last of them always null. In an even run slot 4 is null too and ends the
        // list there; in an odd run it holds the extra argument.
        std::vector<char*> argv{program.data(), portText.data(), login.data(), password.data(), nullptr, nullptr};
        if (run % 2) argv[4] = release.data();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Truncated for each run, so a report from one run is not counted against the next. The
        // error stream is duplicated afterwards, as it has to follow the output to its new target.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // The log is read only once the child has ended, when nothing more is written to it.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        std::ifstream in(log);
        const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A sanitizer may print a report and still let the process exit with 0, so the exit code
        // alone does not prove a clean end.
        const bool sanitizer = output.find("Sanitizer") != std::string::npos || output.find("runtime error") != std::string::npos;
        // A run killed by a signal fails WIFEXITED and counts as not clean. Only the first failure
        // is kept with its whole output, while the count still covers all runs.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !sanitizer)
            ++clean;
        else if (failures.empty())
            failures = std::string(run % 2 ? "released first, " : "") + "status " + std::to_string(status) + ":\n" + output;
    }
    std::remove(log.c_str());
    std::printf("exit while watching live (every other run released first): %d of %d runs clean\n", clean, 2 * runs);
    EXPECT_EQ(clean, 2 * runs) << failures;
}

}  // namespace
}  // namespace kw::sdk

#include "sdk/nonvisual/SDKSiteConnection.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/managers/KWEventMonitoring.h"
#include "clientcommon/testing/KWTestSiteDevices.h"
#include "platform/CodePage.h"
#include "sdk/nonvisual/SDKTestSupport.h"

namespace kw::sdk {
namespace {

using namespace kw::sdk::testing;
using kw::testing::TakeErrorDescription;

IKWSiteConnectionPtr ClientOf(const ComPtr<ISiteConnection2>& AConnection) {
    return static_cast<TSiteConnection*>(AConnection.Get())->ClientSiteConnection();
}

std::string Hex(const std::string& ABytes) {
    std::ostringstream out;
    for (unsigned char c : ABytes) out << std::hex << std::setw(2) << std::setfill('0') << int(c);
    return out.str();
}

TEST(SDKSiteConnection, ConnectorsShareOneSetOfServices) {
    ComPtr<ISiteConnector> first = TSDKTestSite::NewConnector();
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

TEST(SDKSiteConnection, PasswordRecordHoldsTheRipemd160OfThe8BitPassword) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
    };
    for (const auto& [password, digest] : vectors) {
        const TPasswordWithText record = SDKPasswordRecord(password);
        const std::string bytes = Utf8ToAnsi(record.Hash);
        EXPECT_EQ(bytes.size(), 20u);
        EXPECT_EQ(Hex(bytes), digest) << password;
        EXPECT_EQ(record.PlainText, password);
        EXPECT_EQ(record.Token, "");
    }
}

TEST(SDKSiteConnection, TwoConnectsAreIndependentAndTheFirstIsPrimary) {
    TSDKTestSite site;
    ComPtr<ISiteConnection2> first = site.Connect(), second = site.Connect();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(SDKConnectionManager()->GetPrimarySiteConnection(), ClientOf(first));
    EXPECT_NE(ClientOf(first), ClientOf(second));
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
    const ComPtr<IExportManager2> exportMgr = Get<IExportManager2>([&](auto** v) { return connection->get_ExportManager(v); });
    const ComPtr<IDeviceManager> deviceMgr = Get<IDeviceManager>([&](auto** v) { return connection->get_DeviceManager(v); });
    ASSERT_TRUE(exportMgr && deviceMgr);
    // The same object on every call while connected.
    EXPECT_EQ(Get<IDeviceManager>([&](auto** v) { return connection->get_DeviceManager(v); }), deviceMgr);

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
    for (int round = 0; round < 2; ++round) {
        SetLastError(5);
        EXPECT_EQ(connection->Disconnect(), S_OK);
        EXPECT_EQ(GetLastError(), 0u);
        EXPECT_EQ(managers(), std::vector<bool>(8, false));
        EXPECT_EQ(Get<IExportManager2>([&](auto** v) { return connection->get_ExportManager(v); }), exportMgr);
    }
    EXPECT_TRUE(SDKConnectionManager()->GetSiteConnections().empty());
    EXPECT_FALSE(SDKConnectionManager()->GetPrimarySiteConnection());
    // The manager the application kept is disconnected with its devices: they let their collections go.
    ComPtr<IDevices> devices = Get<IDevices>([&](auto** v) { return deviceMgr->get_Devices(v); });
    ASSERT_TRUE(devices);
    ComPtr<IDevice> device = Get<IDevice>([&](auto** v) { return devices->get_Device(0, v); });
    BSTR name = nullptr;
    EXPECT_EQ(device->get_DisplayName(&name), S_OK);
    SysFreeString(name);

    // Without a client-side connection there is nothing to ask.
    GUID siteID{};
    EXPECT_EQ(connection->get_SiteID(&siteID), E_UNEXPECTED);
    EXPECT_EQ(TakeErrorDescription(), "The site connection is disconnected");
    BSTR login = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(connection->get_LoginName(&login), E_UNEXPECTED);
    EXPECT_EQ(login, nullptr);

    ASSERT_EQ(connection->Reconnect(), S_OK);
    EXPECT_EQ(managers(), std::vector<bool>(8, true));
    EXPECT_NE(Get<IDeviceManager>([&](auto** v) { return connection->get_DeviceManager(v); }), deviceMgr);
    EXPECT_NE(Get<IExportManager2>([&](auto** v) { return connection->get_ExportManager(v); }), exportMgr);
    EXPECT_EQ(SDKConnectionManager()->GetPrimarySiteConnection(), ClientOf(connection));
}

TEST(SDKSiteConnection, FailedConnectGivesTheSiteConnectionsErrorAndNoConnection) {
    TSDKTestSite site;
    ComPtr<ISiteConnection2> refused = site.Connect(cLogin, "wrong", E_UNEXPECTED);
    EXPECT_FALSE(refused);
    EXPECT_EQ(TakeErrorDescription(), "Cannot login with username: admin.");
    ComPtr<ISiteConnection2> unknown = site.Connect("nobody", cPassword, E_UNEXPECTED);
    EXPECT_FALSE(unknown);
    EXPECT_EQ(TakeErrorDescription(), "Cannot login with username: nobody.");
    EXPECT_TRUE(SDKConnectionManager()->GetSiteConnections().empty());

    // A port nobody listens on.
    const int32_t port = site.Site.Address(0).TCPPort;
    site.Site.StopAll();
    ComPtr<ISiteConnection2> connection;
    const TBStr ip("127.0.0.1"), login(cLogin), password(cPassword);
    EXPECT_TRUE(Failed(TSDKTestSite::NewConnector()->Connect(ip.Get(), port, login.Get(), password.Get(),
                                                            connection.ReleaseAndGetAddressOf())));
    EXPECT_FALSE(connection);
    EXPECT_NE(TakeErrorDescription(), "<none>");
}

TEST(SDKSiteConnection, ReleasingAConnectionWithoutDisconnectUnlistsIt) {
    TSDKTestSite one, other;
    {
        ComPtr<ISiteConnection2> dropped = one.Connect();
        ASSERT_TRUE(dropped);
        EXPECT_EQ(SDKConnectionManager()->GetPrimarySiteConnection(), ClientOf(dropped));
    }
    EXPECT_TRUE(SDKConnectionManager()->GetSiteConnections().empty());
    EXPECT_FALSE(SDKConnectionManager()->GetPrimarySiteConnection());
    ComPtr<ISiteConnection2> later = other.Connect();
    ASSERT_TRUE(later);
    EXPECT_EQ(SDKConnectionManager()->GetPrimarySiteConnection(), ClientOf(later));
    EXPECT_EQ(later->Disconnect(), S_OK);
}

}  // namespace
}  // namespace kw::sdk

#pragma once
// A connected simulated site with devices for the tests of the device managers: one server, two
// devices (a camera box with two cameras, two inputs, one output and an audio source, and a
// single camera), and a site connection of the user "admin" whose managers have run their first
// refresh.

#include <chrono>
#include <functional>
#include <thread>

#include "clientcommon/site/KWSiteConnection.h"
#include "clientcommon/testing/KWTestSite.h"
#include "clientcommon/testing/KWTestSiteDevices.h"

namespace kw::testing {

inline TKWTestDevice TestDevice(const std::string& AName, int32_t ACameras, int32_t AInputs, int32_t AOutputs,
                                int32_t AAudioSources) {
    TKWTestDevice d;
    d.ID = TGUID::NewGuid();
    d.Name = AName;
    d.Model = "TestBox";
    for (int32_t i = 0; i < ACameras; ++i) {
        TKWTestCamera c;
        c.ID = TGUID::NewGuid();
        c.Name = AName + " camera " + std::to_string(i + 1);
        c.Video = {640, 480, 25, 25, 10, "MJPEG", "Bars"};
        d.Cameras.push_back(c);
    }
    for (int32_t i = 0; i < AInputs; ++i) d.Inputs.push_back({TGUID::NewGuid(), AName + " input " + std::to_string(i + 1)});
    for (int32_t i = 0; i < AOutputs; ++i) d.Outputs.push_back({TGUID::NewGuid(), AName + " output " + std::to_string(i + 1)});
    for (int32_t i = 0; i < AAudioSources; ++i) {
        TKWTestAudioSource a;
        a.ID = TGUID::NewGuid();
        a.Name = AName + " microphone " + std::to_string(i + 1);
        d.AudioSources.push_back(a);
    }
    return d;
}

inline TKWTestSiteDescription TestDeviceSiteDescription() {
    TKWTestSiteDescription description;
    description.SiteID = TGUID::NewGuid();
    description.SiteName = "Device site";
    description.Servers.push_back({{TGUID::NewGuid(), "Server 1"}, 0});
    description.Roles.push_back({{TGUID::NewGuid(), "Operators"}, {"AllAccess"}});
    description.Devices.push_back(TestDevice("Box", 2, 2, 1, 1));
    description.Devices.push_back(TestDevice("Dome", 1, 0, 0, 0));
    return description;
}

// True as soon as APredicate holds; false after ASeconds.
inline bool Eventually(const std::function<bool()>& APredicate, int ASeconds = 25) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
    while (!APredicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct TKWTestDeviceSite {
    explicit TKWTestDeviceSite(const TKWTestSiteDescription& ADescription = TestDeviceSiteDescription())
        : Site(ADescription, TKWTestSite::TOptions{"127.0.0.1", 0}) {
        InitCommunicationSystem(false);
        Site.AddUser("admin", "h");
    }
    ~TKWTestDeviceSite() {
        if (Connection) Connection.Query<IKWDisconnectable>()->Disconnect();
    }
    // Connects and runs the managers' first refresh; the connection's notification component then
    // holds its session, so the site's "Notify" datagrams reach the managers.
    IKWSiteConnectionPtr Connect() {
        Connection = TKWSiteConnection::Create(Site.Address(0), "admin", {"h", "", ""}, ctSDK);
        Connection->CallComponentsAfterConnected();
        Eventually([&] { return !Site.Server(0)->Sessions("ClientNotifyMgr").empty(); });
        return Connection;
    }
    template <class I>
    IPtr<I> Manager(TKWSiteManagerKind AKind) {
        return Connection->Manager(AKind).template Query<I>();
    }

    TKWTestSite Site;
    IKWSiteConnectionPtr Connection;
};

}  // namespace kw::testing

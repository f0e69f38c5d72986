// Connecting the object model to a large site: the application's Connect to a simulated site on
// loopback, which logs in, loads the devices, cameras and detectors and builds every manager of
// the object model (the disconnect that follows is not timed). One site has 10,000 cameras, the other 1,000 (one device and
// one detector per camera); the two are connected alternately call by call.
// The peer is the same connect to the smaller site: both do exactly the same work per camera, so
// "vs_peer" (the 1,000-camera time over the 10,000-camera time) is 0.1 when the connect grows
// linearly with the site and smaller when it grows faster. "bytes_per_camera" is the heap the
// connected object model holds per camera, on each site (equal figures: memory stays linear).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired_bench.h"
#include "tools/test-site/fixtures/KWTestDeviceSite.h"
#include "tools/test-site/KWTestSiteAlarms.h"
#include "platform/WinDebug.h"
#include "sdk/nonvisual/SDKSiteConnection.h"

namespace {

using namespace kw;
using namespace kw::sdk;
using namespace kw::testing;

TKWTestSiteDescription LargeSite(int32_t ACameras) {
    TKWTestSiteDescription description;
    description.SiteID = TGUID::NewGuid();
    description.SiteName = "Large site";
    description.Servers.push_back({{TGUID::NewGuid(), "Server 1"}, 0});
    description.Roles.push_back({{TGUID::NewGuid(), "Operators"}, {"AllAccess"}});
    // The site gives every camera its motion detector.
    for (int32_t i = 0; i < ACameras; ++i) description.Devices.push_back(TestDevice("Device " + std::to_string(i), 1, 0, 0, 0));
    return description;
}

struct TLargeSite {
    explicit TLargeSite(int32_t ACameras) : Cameras(ACameras), Site(LargeSite(ACameras), {"127.0.0.1", 0}), Alarms(Site) {
        Site.AddUser("admin", TKWTestSite::PasswordHash("secret"));
    }
    // Connects and checks that every camera's detector arrived: the seconds it took. The heap
    // the connected model holds goes to ABytes; Disconnect ends the previous connection first.
    double ConnectOnce(benchmark::State& AState, size_t& ABytes) {
        if (Connection) Connection->Disconnect();
        Connection.Reset();
        const size_t before = mallinfo2().uordblks;
        const auto start = std::chrono::steady_clock::now();
        ComPtr<TSiteConnector> connector = ComNew<TSiteConnector>();
        const TBStr ip("127.0.0.1"), login("admin"), password("secret");
        connector->Connect(ip.Get(), Site.Address(0).TCPPort, login.Get(), password.Get(), Connection.ReleaseAndGetAddressOf());
        ComPtr<IAlarmManager> alarms;
        ComPtr<IDetectors> detectors;
        LONG count = 0;
        if (Connection) Connection->get_AlarmManager(alarms.ReleaseAndGetAddressOf());
        if (alarms) alarms->get_Detectors(detectors.ReleaseAndGetAddressOf());
        if (detectors) detectors->get_Count(&count);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ABytes = mallinfo2().uordblks - before;
        if (count != Cameras) AState.SkipWithError("the connect did not bring every camera's detector");
        return seconds;
    }
    int32_t Cameras;
    TKWTestSite Site;
    TKWTestSiteAlarms Alarms;
    ComPtr<ISiteConnection2> Connection;
};

// As kwbench::Paired, but only the connect is timed: the disconnect of the previous connection
// runs before it, outside the figure.
void BM_ConnectLargeSite(benchmark::State& state) {
    SetDebugOutputSink(nullptr);
    static TLargeSite* large = new TLargeSite(10000);  // kept to the end of the program
    static TLargeSite* small = new TLargeSite(1000);
    size_t largeBytes = 0, smallBytes = 0;
    large->ConnectOnce(state, largeBytes);  // warm both
    small->ConnectOnce(state, smallBytes);
    std::vector<double> ours, peer;
    bool peerFirst = false;
    for (auto _ : state) {
        if (peerFirst) peer.push_back(small->ConnectOnce(state, smallBytes));
        ours.push_back(large->ConnectOnce(state, largeBytes));
        if (!peerFirst) peer.push_back(small->ConnectOnce(state, smallBytes));
        peerFirst = !peerFirst;
        state.SetIterationTime(ours.back());
    }
    const double mOurs = kwbench::Median(ours), mPeer = kwbench::Median(peer);
    state.counters["ours_ms"] = mOurs * 1e3;
    state.counters["ours_min_ms"] = *std::min_element(ours.begin(), ours.end()) * 1e3;
    state.counters["ours_max_ms"] = *std::max_element(ours.begin(), ours.end()) * 1e3;
    state.counters["peer_ms"] = mPeer * 1e3;
    state.counters["vs_peer"] = mOurs > 0 ? mPeer / mOurs : 0;
    state.counters["bytes_per_camera_10k"] = static_cast<double>(largeBytes) / large->Cameras;
    state.counters["bytes_per_camera_1k"] = static_cast<double>(smallBytes) / small->Cameras;
    large->Connection.Reset();
    small->Connection.Reset();
}
BENCHMARK(BM_ConnectLargeSite)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

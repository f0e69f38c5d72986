// Connecting the object model to a large site: the application's Connect to a simulated site on
// loopback, which logs in, loads the devices, cameras and detectors and builds every manager of
// the object model (the disconnect that follows is not timed). One site has 10,000 cameras, the
// other 1,000 (one device and one detector per camera). Each size is measured alone, in a process
// of its own that holds only its site and its client (a connect of the one size would otherwise
// run on the heap and caches the other left): a discarded warm-up connect, then three timed
// ones; the two sizes' processes take turns, round by round, so both see the same machine load.
// The peer is the same connect to the smaller site: both do exactly the same work per camera, so
// "ratio" (the 10,000-camera time over the 1,000-camera time) is 10 when the connect grows
// linearly with the site and larger when it grows faster; "us_per_camera" of each size, with
// the fastest and slowest connect's. "bytes_per_camera" is the heap the connected object model
// holds per camera, on each site (equal figures: memory stays linear).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // -1 when a detector is missing.
    double ConnectOnce(size_t& ABytes) {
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
        return count == Cameras ? seconds : -1;
    }
    int32_t Cameras;
    TKWTestSite Site;
    TKWTestSiteAlarms Alarms;
    ComPtr<ISiteConnection2> Connection;
};

// What one process of one size measured.
struct TAlone {
    double Seconds[3] = {};
    size_t Bytes = 0;
    bool Failed = true;
};

// Builds the site of ACameras in a child process, connects once (discarded), then three times:
// their seconds.
TAlone ConnectAlone(int32_t ACameras) {
    int fds[2];
    TAlone out;
    if (pipe(fds) != 0) return out;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        SetDebugOutputSink(nullptr);
        TAlone got;
        {
            TLargeSite site(ACameras);
            got.Failed = false;
            size_t bytes = 0;
            if (site.ConnectOnce(bytes) < 0) got.Failed = true;
            for (double& s : got.Seconds) {
                s = site.ConnectOnce(bytes);
                if (s < 0) got.Failed = true;
            }
            got.Bytes = bytes;
            site.Connection->Disconnect();
            site.Connection.Reset();
        }
        const ssize_t written = write(fds[1], &got, sizeof got);
        _exit(written == static_cast<ssize_t>(sizeof got) ? 0 : 1);
    }
    close(fds[1]);
    if (child > 0 && read(fds[0], &out, sizeof out) != static_cast<ssize_t>(sizeof out)) out.Failed = true;
    close(fds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return out;
}

void BM_ConnectLargeSite(benchmark::State& state) {
    std::vector<double> large, small;
    size_t largeBytes = 0, smallBytes = 0;
    bool largeFirst = false;
    for (auto _ : state) {
        TAlone l, s;
        if (largeFirst) l = ConnectAlone(10000), s = ConnectAlone(1000);
        else s = ConnectAlone(1000), l = ConnectAlone(10000);
        largeFirst = !largeFirst;
        if (l.Failed || s.Failed) return state.SkipWithError("the connect did not bring every camera's detector");
        large.insert(large.end(), std::begin(l.Seconds), std::end(l.Seconds));
        small.insert(small.end(), std::begin(s.Seconds), std::end(s.Seconds));
        largeBytes = l.Bytes, smallBytes = s.Bytes;
        state.SetIterationTime(kwbench::Median({std::begin(l.Seconds), std::end(l.Seconds)}));
    }
    const double mLarge = kwbench::Median(large), mSmall = kwbench::Median(small);
    const auto perCamera = [](double ASeconds, int ACameras) { return ASeconds * 1e6 / ACameras; };
    state.counters["ours_ms"] = mLarge * 1e3;
    state.counters["peer_ms"] = mSmall * 1e3;
    state.counters["ratio"] = mSmall > 0 ? mLarge / mSmall : 0;
    state.counters["us_per_camera_10k"] = perCamera(mLarge, 10000);
    state.counters["us_per_camera_10k_min"] = perCamera(*std::min_element(large.begin(), large.end()), 10000);
    state.counters["us_per_camera_10k_max"] = perCamera(*std::max_element(large.begin(), large.end()), 10000);
    state.counters["us_per_camera_1k"] = perCamera(mSmall, 1000);
    state.counters["us_per_camera_1k_min"] = perCamera(*std::min_element(small.begin(), small.end()), 1000);
    state.counters["us_per_camera_1k_max"] = perCamera(*std::max_element(small.begin(), small.end()), 1000);
    state.counters["bytes_per_camera_10k"] = static_cast<double>(largeBytes) / 10000;
    state.counters["bytes_per_camera_1k"] = static_cast<double>(smallBytes) / 1000;
}
BENCHMARK(BM_ConnectLargeSite)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

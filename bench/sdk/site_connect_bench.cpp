// Connecting the object model to a large site: the application's Connect to a simulated site on
// loopback, which logs in, loads the devices, cameras and detectors and builds every manager of
// the object model (the disconnect that follows is not timed). One site has 10,000 cameras, the
// other 1,000 (one device and one detector per camera). Each size is measured alone, in a process
// of its own that holds only its site and its client (a connect of the one size would otherwise
// run on the heap and caches the other left): a discarded warm-up connect, then three timed
// ones; the two sizes' processes take turns, round by round, so both see the same machine load.
//
// "ratio" is the 10,000-camera connect's median time over the 1,000-camera one's: 10 when the
// connect grows linearly with the site, larger when it grows faster ("ratio_min"/"ratio_max": the
// extremes of the rounds' ratios; "cpu_ratio": the same of the process's processor time, which a
// loaded machine disturbs less). "us_per_camera" of each size, with the fastest and slowest
// connect's. The outside peer is the same bytes read over a plain socket: the warm-up connect
// records every byte the client reads from the site (where the transport reads them), and each
// round writes them through one loopback TCP connection to a thread that reads them
// ("peer_us_per_camera", "peer_ratio"). "bytes_per_camera" is what the client reads per camera;
// "heap_bytes_per_camera" the heap the connected object model holds per camera (equal figures:
// memory stays linear).

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/paired_bench.h"
#include "bench/raw_loopback_link.h"
#include "tools/test-site/fixtures/KWTestDeviceSite.h"
#include "tools/test-site/KWTestSiteAlarms.h"
#include "platform/WinDebug.h"
#include "sdk/nonvisual/SDKSiteConnection.h"

namespace {

// The bytes the client reads from the site while recording is on: those read on a socket whose
// peer is the site's port (the site's own sockets have the client's ports as peers).
struct TReadRecord {
    std::atomic<bool> On{false};
    int SitePort = 0;
    std::mutex Lock;
    std::vector<char> Bytes;
};
TReadRecord& ReadRecord() {
    static TReadRecord record;
    return record;
}

}  // namespace

// Every read of the transport passes here (both it and the site read with recvmsg).
extern "C" ssize_t recvmsg(int AFd, msghdr* AMessage, int AFlags) {
    using TRecvMsg = ssize_t (*)(int, msghdr*, int);
    static const auto real = reinterpret_cast<TRecvMsg>(dlsym(RTLD_NEXT, "recvmsg"));
    const ssize_t n = real(AFd, AMessage, AFlags);
    TReadRecord& record = ReadRecord();
    if (n <= 0 || !record.On.load(std::memory_order_relaxed) || (AFlags & MSG_PEEK)) return n;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(AFd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
        ntohs(peer.sin_port) != record.SitePort)
        return n;
    std::lock_guard guard(record.Lock);
    size_t left = static_cast<size_t>(n);
    for (size_t i = 0; i < AMessage->msg_iovlen && left > 0; ++i) {
        const size_t take = std::min(left, AMessage->msg_iov[i].iov_len);
        const char* at = static_cast<const char*>(AMessage->msg_iov[i].iov_base);
        record.Bytes.insert(record.Bytes.end(), at, at + take);
        left -= take;
    }
    return n;
}

namespace {

using namespace kw;
using namespace kw::sdk;
using namespace kw::testing;

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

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
    // Connects and checks that every camera's detector arrived: the seconds it took (and the
    // process's processor seconds in ACpu). The heap the connected model holds goes to ABytes;
    // Disconnect ends the previous connection first. -1 when a detector is missing.
    double ConnectOnce(size_t& ABytes, double& ACpu) {
        if (Connection) Connection->Disconnect();
        Connection.Reset();
        const size_t before = mallinfo2().uordblks;
        const double cpu = ProcessCpuSeconds();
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
        ACpu = ProcessCpuSeconds() - cpu;
        ABytes = mallinfo2().uordblks - before;
        return count == Cameras ? seconds : -1;
    }
    int32_t Cameras;
    TKWTestSite Site;
    TKWTestSiteAlarms Alarms;
    ComPtr<ISiteConnection2> Connection;
};

// The peer: the recorded bytes through a loopback TCP connection to a reading thread.
double ReadOverPlainSocket(kwbench::TRawLink& ALink, const std::vector<char>& ABytes) {
    const auto start = std::chrono::steady_clock::now();
    if (!ALink.RoundTrip(ABytes)) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What one process of one size measured.
struct TAlone {
    static constexpr int cRounds = 3;
    double Seconds[cRounds] = {}, Cpu[cRounds] = {}, Peer[cRounds] = {};
    size_t HeapBytes = 0, ReadBytes = 0;
    bool Failed = true;
};

// In a child process: builds the site of ACameras, connects once (discarded, recording what the
// client reads), then three rounds of a connect and the peer, in turns.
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
            TReadRecord& record = ReadRecord();
            record.SitePort = site.Site.Address(0).TCPPort;
            got.Failed = false;
            size_t heap = 0;
            double cpu = 0;
            record.On = true;
            if (site.ConnectOnce(heap, cpu) < 0) got.Failed = true;
            record.On = false;
            const std::vector<char> bytes = [&] {
                std::lock_guard guard(record.Lock);
                return std::move(record.Bytes);
            }();
            got.ReadBytes = bytes.size();
            kwbench::TRawLink link;
            ReadOverPlainSocket(link, bytes);  // its first pages touched outside the figures
            for (int i = 0; i < TAlone::cRounds; ++i) {
                const bool peerFirst = i % 2 == 1;
                if (peerFirst) got.Peer[i] = ReadOverPlainSocket(link, bytes);
                got.Seconds[i] = site.ConnectOnce(heap, got.Cpu[i]);
                if (!peerFirst) got.Peer[i] = ReadOverPlainSocket(link, bytes);
                if (got.Seconds[i] < 0 || got.Peer[i] < 0) got.Failed = true;
            }
            got.HeapBytes = heap;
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

// The processor's name, for the run's context.
const int cCpuNamed = [] {
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);)
        if (line.rfind("model name", 0) == 0) {
            benchmark::AddCustomContext("cpu_model", line.substr(line.find(':') + 2));
            break;
        }
    return 0;
}();

void BM_ConnectLargeSite(benchmark::State& state) {
    constexpr int32_t cLarge = 10000, cSmall = 1000;
    std::vector<double> large, small, largeCpu, smallCpu, largePeer, smallPeer, ratios;
    size_t largeHeap = 0, smallHeap = 0, largeRead = 0, smallRead = 0;
    bool largeFirst = false;
    const auto add = [](std::vector<double>& ATo, const double (&AFrom)[TAlone::cRounds]) {
        ATo.insert(ATo.end(), std::begin(AFrom), std::end(AFrom));
    };
    const auto median = [](const double (&AOf)[TAlone::cRounds]) { return kwbench::Median({std::begin(AOf), std::end(AOf)}); };
    // A zero denominator (no time measured) gives 0, not a division by it.
    const auto over = [](double ANumerator, double ADenominator) {
        return ADenominator > 0 ? ANumerator / ADenominator : 0;
    };
    for (auto _ : state) {
        TAlone l, s;
        if (largeFirst) l = ConnectAlone(cLarge), s = ConnectAlone(cSmall);
        else s = ConnectAlone(cSmall), l = ConnectAlone(cLarge);
        largeFirst = !largeFirst;
        if (l.Failed || s.Failed) return state.SkipWithError("the connect did not bring every camera's detector");
        add(large, l.Seconds), add(small, s.Seconds), add(largeCpu, l.Cpu), add(smallCpu, s.Cpu);
        add(largePeer, l.Peer), add(smallPeer, s.Peer);
        ratios.push_back(over(median(l.Seconds), median(s.Seconds)));
        largeHeap = l.HeapBytes, smallHeap = s.HeapBytes, largeRead = l.ReadBytes, smallRead = s.ReadBytes;
        state.SetIterationTime(median(l.Seconds));
    }
    const auto ratioOf = [&](const std::vector<double>& ALarge, const std::vector<double>& ASmall) {
        return over(kwbench::Median(ALarge), kwbench::Median(ASmall));
    };
    const auto perCamera = [](double ASeconds, int ACameras) { return ASeconds * 1e6 / ACameras; };
    const auto ranged = [&](const std::string& AName, const std::vector<double>& AOf, int ACameras) {
        state.counters[AName] = perCamera(kwbench::Median(AOf), ACameras);
        state.counters[AName + "_min"] = perCamera(*std::min_element(AOf.begin(), AOf.end()), ACameras);
        state.counters[AName + "_max"] = perCamera(*std::max_element(AOf.begin(), AOf.end()), ACameras);
    };
    state.counters["ours_ms"] = kwbench::Median(large) * 1e3;
    state.counters["peer_ms"] = kwbench::Median(largePeer) * 1e3;
    state.counters["ratio"] = ratioOf(large, small);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["cpu_ratio"] = ratioOf(largeCpu, smallCpu);
    state.counters["peer_ratio"] = ratioOf(largePeer, smallPeer);
    ranged("us_per_camera_10k", large, cLarge);
    ranged("us_per_camera_1k", small, cSmall);
    ranged("peer_us_per_camera_10k", largePeer, cLarge);
    ranged("peer_us_per_camera_1k", smallPeer, cSmall);
    state.counters["bytes_per_camera_10k"] = static_cast<double>(largeRead) / cLarge;
    state.counters["bytes_per_camera_1k"] = static_cast<double>(smallRead) / cSmall;
    state.counters["heap_bytes_per_camera_10k"] = static_cast<double>(largeHeap) / cLarge;
    state.counters["heap_bytes_per_camera_1k"] = static_cast<double>(smallHeap) / cSmall;
}
BENCHMARK(BM_ConnectLargeSite)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

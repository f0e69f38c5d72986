#pragma once
// The simulated site of the live benchmarks: one server whose cameras share one generated loop,
// each frame record stamped with its send time, and the measuring of what the subscribers got
// (the cores the client's threads used apart from the site's, the latency from the send, the
// frames per second).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/WinThreads.h"
#include "tools/test-site/KWTestMediaLoop.h"
#include "tools/test-site/KWTestSite.h"

namespace kw::bench {

using namespace kw::testing;
using Clock = std::chrono::steady_clock;

inline int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }
inline double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The CPU time of every thread of the process by the name it gave itself (the thread-name table;
// the kernel's name when it gave none), in seconds, from each thread's own clock (exact, unlike
// the 10 ms ticks of /proc's stat).
inline std::map<int, std::pair<std::string, double>> ThreadCpu() {
    std::map<int, std::pair<std::string, double>> result;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return result;
    while (dirent* entry = readdir(dir)) {
        const int tid = atoi(entry->d_name);
        if (tid <= 0) continue;
        // A thread's CPU clock: the kernel's encoding of a thread id as a clock id.
        const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
        timespec t{};
        if (clock_gettime(clock, &t) != 0) continue;
        char name[64] = {0};
        const std::string path = "/proc/self/task/" + std::to_string(tid) + "/comm";
        if (FILE* f = fopen(path.c_str(), "r")) {
            if (!fgets(name, sizeof(name), f)) name[0] = 0;
            fclose(f);
        }
        name[strcspn(name, "\n")] = 0;
        std::string own = GetThreadNameById(static_cast<uint32_t>(tid));
        result[tid] = {own.empty() ? std::string(name) : own, t.tv_sec + t.tv_nsec / 1e9};
    }
    closedir(dir);
    return result;
}

// The simulated site's threads: its senders and send queues, and the server side of the
// communication system (accepted links are renamed after what they carry).
inline bool IsSiteThread(const std::string& AName) {
    for (const char* prefix : {"TKWTestStreamSource", "TKWTestSendQueue", "TKWCommunicationSystem.ServerExecute",
                               "TKWConnection HostID=", "TKWSession ConnectionID="})
        if (AName.rfind(prefix, 0) == 0) return true;
    return false;
}

struct TCpuSplit {
    double Client = 0, Site = 0;
};
// The CPU used between two readings, split between the client's threads and the site's; a thread
// that ended between them is not counted (none do while frames flow).
inline TCpuSplit CpuBetween(const std::map<int, std::pair<std::string, double>>& A0,
                            const std::map<int, std::pair<std::string, double>>& A1) {
    TCpuSplit split;
    std::map<std::string, double> byName;
    for (const auto& [tid, entry] : A1) {
        auto before = A0.find(tid);
        const double used = entry.second - (before == A0.end() ? 0 : before->second.second);
        (IsSiteThread(entry.first) ? split.Site : split.Client) += used;
        byName[entry.first] += used;
    }
    // KW_LIVE_BENCH_THREADS=1 lists the threads' CPU by name, to check the split.
    if (getenv("KW_LIVE_BENCH_THREADS"))
        for (const auto& [name, used] : byName)
            if (used > 0.001)
                fprintf(stderr, "  %-60.60s %s %8.3f s\n", name.c_str(), IsSiteThread(name) ? "site  " : "client", used);
    return split;
}

struct TLatencies {
    std::mutex Lock;
    std::vector<double> Ms;
    std::atomic<bool> Measuring{false};
    std::atomic<int64_t> Frames{0};
    void Add(const IKWDataPtr& ARecord) {
        if (!Measuring) return;
        const double ms = (NowNs() - ARecord->ReadInt64("SentNs")) / 1e6;
        ++Frames;
        std::lock_guard<std::mutex> guard(Lock);
        Ms.push_back(ms);
    }
    double Percentile(double AP) {
        std::lock_guard<std::mutex> guard(Lock);
        if (Ms.empty()) return 0;
        std::sort(Ms.begin(), Ms.end());
        return Ms[std::min(Ms.size() - 1, size_t(AP * Ms.size()))];
    }
};

// A site of one server with ACameras cameras sharing one generated loop.
class TBenchSite {
public:
    explicit TBenchSite(int ACameras, int32_t AWidth = 1920, int32_t AHeight = 1080) {
        TKWTestSiteDescription d;
        d.SiteID = TGUID::NewGuid();
        d.SiteName = "Bench site";
        d.Servers.push_back({{TGUID::NewGuid(), "Server 1"}, 0});
        d.Roles.push_back({{TGUID::NewGuid(), "Operators"}, {"AllAccess"}});
        TKWTestDevice device;
        device.ID = TGUID::NewGuid();
        device.Name = "Encoder";
        device.Model = "Simulated encoder";
        for (int i = 0; i < ACameras; ++i) {
            TKWTestCamera c;
            c.ID = TGUID::NewGuid();
            c.Name = "Camera " + std::to_string(i + 1);
            c.Video = {AWidth, AHeight, 25, 25, 1, "H264", "Bars"};
            device.Cameras.push_back(c);
        }
        d.Devices.push_back(device);
        Description = d;
        Loop = TKWTestMediaLoop::Generate(device.Cameras[0].Video);
        Site = std::make_unique<TKWTestSite>(d, TKWTestSite::TOptions{"127.0.0.1", 0});
        Site->AddUser("admin", "h");
        Site->Server(0)->RegisterProcedure("VideoMonitoringManager", "StartVideoMonitoringTCP",
                                           [this](const IKWRequestPtr&, const IKWDataPtr& AData) {
                                               StartStream(AData->ReadGUID("StreamID", TGUID{}),
                                                           AData->ReadGUID("CameraID", TGUID{}));
                                               return CreateKWData();
                                           });
        for (const char* p : {"StopVideoMonitoringTCP", "SetMotionInfo", "ReportCamerasResolutionAndBandwidth"})
            Site->Server(0)->RegisterProcedure("VideoMonitoringManager", p,
                                               [](const IKWRequestPtr&, const IKWDataPtr&) { return CreateKWData(); });
    }
    ~TBenchSite() {
        {
            std::lock_guard<std::mutex> guard(Lock);
            Sources.clear();
        }
        Site->StopAll();
    }
    void StartStream(const TGUID& AStreamID, const TGUID& ACameraID) {
        auto fill = LiveFill(Loop, Site->SiteID(), ACameraID);
        auto source = std::make_unique<TKWTestStreamSource>(
            *Site->Server(0), "Video", [fill](const TGUID& AStream, int32_t ASequence, const IKWDataPtr& AData) {
                fill(AStream, ASequence, AData);
                // The record's "Log" tree travels into the frame (GetLog): it carries the send time.
                AData->WriteKWData("Log")->WriteInt64("SentNs", NowNs());
            });
        source->SetQueued(true);
        source->Start({AStreamID}, 25, -1);
        std::lock_guard<std::mutex> guard(Lock);
        Sources.push_back(std::move(source));
    }
    std::vector<TGUID> Cameras() const {
        std::vector<TGUID> ids;
        for (const auto& c : Description.Devices[0].Cameras) ids.push_back(c.ID);
        return ids;
    }

    TKWTestSiteDescription Description;
    std::shared_ptr<const TKWTestMediaLoop> Loop;
    std::unique_ptr<TKWTestSite> Site;
    std::mutex Lock;
    std::vector<std::unique_ptr<TKWTestStreamSource>> Sources;
};

// The process's resident memory in MB (site and client together).
inline double ResidentMB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The bytes the process's allocations hold in MB (every malloc arena, what is handed out, not
// what the arenas keep free; the blocks each thread's cache keeps count as handed out): resident
// memory beyond it is the allocator's free pages, the threads' stacks and the mapped files.
inline double HeapInUseMB() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// Runs the subscribers for two seconds to settle and five to measure. Reported: the cores of the
// client's threads ("cores", the figure of the goal) and of the site's, the client's CPU per
// camera ("us_per_camera_s": microseconds a second), the latency from the send (p50, p99), the
// frames per second and camera that reached the subscribers, and the process's resident memory,
// heap in use and threads at the end ("rss_mb", "heap_mb", "process_threads": a thread costs its
// touched stack and thread-local block, and the allocator's cache of the thread, which the heap
// in use counts as handed out).
inline void Measure(benchmark::State& AState, TLatencies& ALatencies, int ACameras) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ALatencies.Measuring = true;
    const auto threads0 = ThreadCpu();
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    const auto threads1 = ThreadCpu();
    const TCpuSplit split = CpuBetween(threads0, threads1);
    ALatencies.Measuring = false;
    AState.SetIterationTime(wall);
    AState.counters["cores"] = split.Client / wall;
    AState.counters["site_cores"] = split.Site / wall;
    AState.counters["process_cores"] = cpu / wall;
    AState.counters["us_per_camera_s"] = split.Client / wall / ACameras * 1e6;
    AState.counters["p50_ms"] = ALatencies.Percentile(0.5);
    AState.counters["p99_ms"] = ALatencies.Percentile(0.99);
    AState.counters["fps_per_camera"] = double(ALatencies.Frames.load()) / wall / ACameras;
    // Resident at the end of the window; each camera count in a process of its own
    // (--benchmark_filter) compares the engine's growth per camera with the peer's. The heap in
    // use tells what the allocations hold from what the allocator keeps besides them.
    AState.counters["rss_mb"] = ResidentMB();
    AState.counters["heap_mb"] = HeapInUseMB();
    AState.counters["process_threads"] = static_cast<double>(threads1.size());
}

}  // namespace kw::bench

// A large simulated site from its start: the site program (kw-test-site) serving 10,000 cameras
// (320 x 240 in the system's own MJPEG at 5 fps, each with its motion detector, 100 devices of a
// hundred cameras), started in a process of its own. Timed from the start of the program: its
// ports open ("ready_s"), then the object model's first Connect to it answered with every
// camera's detector ("connect_s"); afterwards, with no client, the program is left until it
// settles (its processors' time grows by less than a tenth of a second in a second, at most 60
// s): "settle_s", "cpu_s" the processor time it took up to then, "rss_mb" its resident memory
// then and "peak_mb" the most it held. Each round starts the program afresh.
// The peer is the same program serving one such camera, started and connected to the same way:
// what the program's start and a connect cost without the cameras ("vs_peer": the peer's
// connect_s over ours). Release build; the machine's load changes it.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/paired_bench.h"
#include "platform/WinDebug.h"
#include "sdk/nonvisual/SDKSiteConnection.h"

extern char** environ;

namespace {

using namespace kw;
using namespace kw::sdk;
using Clock = std::chrono::steady_clock;

// The description of ACameras cameras, a hundred to a device.
std::string SiteJson(int ACameras) {
    std::string json = R"({"SiteName": "Large site", "Servers": [{"Name": "Server 1"}],
"Roles": [{"Name": "Operators", "Rights": ["AllAccess"]}],
"Users": [{"LoginName": "admin", "Password": "secret", "DisplayName": "Admin", "Role": "Operators"}],
"Devices": [)";
    for (int d = 0; d * 100 < ACameras; ++d) {
        json += d ? ",\n" : "\n";
        json += R"({"Name": "Device )" + std::to_string(d) + R"(", "Server": 0, "Cameras": [)";
        for (int c = d * 100; c < std::min(ACameras, d * 100 + 100); ++c) {
            json += c > d * 100 ? "," : "";
            json += R"({"Name": "Camera )" + std::to_string(c) +
                    R"(", "Video": {"Width": 320, "Height": 240, "FrameRate": 5, "Codec": "KWMJPEG", "Pattern": "Still"}})";
        }
        json += "]}";
    }
    return json + "]}\n";
}

struct TStart {
    double Ready = -1, Connect = -1, Settle = -1, CPU = 0, RssMB = 0, PeakMB = 0;
    bool Failed = true;
};

// "VmRSS" / "VmHWM" of a process, megabytes.
double StatusMB(pid_t APid, const char* AKey) {
    std::ifstream in("/proc/" + std::to_string(APid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(AKey, 0) == 0) return std::strtod(line.c_str() + std::char_traits<char>::length(AKey) + 1, nullptr) / 1024;
    return 0;
}

// Processor seconds (user and system) of a process and its threads.
double CPUSeconds(pid_t APid) {
    std::ifstream in("/proc/" + std::to_string(APid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < stat.size()) {
        const size_t end = stat.find(' ', at);
        fields.push_back(stat.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    // Fields 14 and 15 of the line (utime, stime): 12 and 13 after the state.
    if (fields.size() < 13) return 0;
    return (std::strtod(fields[11].c_str(), nullptr) + std::strtod(fields[12].c_str(), nullptr)) / double(sysconf(_SC_CLK_TCK));
}

TStart StartSite(const std::string& AFile, int ACameras) {
    TStart out;
    int fds[2];
    if (pipe(fds) != 0) return out;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string program = KW_TEST_SITE_PROGRAM;
    std::vector<std::string> args = {program, "--site", AFile, "--port", "0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"KW_DEBUG_OUTPUT=off"};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return out;
    }
    const auto since = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    // "PORT <n>" once the server listens.
    FILE* site = fdopen(fds[0], "r");
    char line[128];
    int port = 0;
    while (port == 0 && site && std::fgets(line, sizeof line, site)) std::sscanf(line, "PORT %d", &port);
    if (port > 0) {
        out.Ready = since();
        ComPtr<TSiteConnector> connector = ComNew<TSiteConnector>();
        ComPtr<ISiteConnection2> connection;
        const TBStr ip("127.0.0.1"), login("admin"), password("secret");
        connector->Connect(ip.Get(), port, login.Get(), password.Get(), connection.ReleaseAndGetAddressOf());
        ComPtr<IAlarmManager> alarms;
        ComPtr<IDetectors> detectors;
        LONG count = 0;
        if (connection) connection->get_AlarmManager(alarms.ReleaseAndGetAddressOf());
        if (alarms) alarms->get_Detectors(detectors.ReleaseAndGetAddressOf());
        if (detectors) detectors->get_Count(&count);
        out.Connect = since();
        if (connection) connection->Disconnect();
        out.Failed = count < ACameras;
        // No client from here on: until its processor time stops growing.
        double before = CPUSeconds(pid);
        while (since() < 60) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const double now = CPUSeconds(pid);
            if (now - before < 0.1) break;
            before = now;
        }
        out.Settle = since();
        out.CPU = CPUSeconds(pid);
        out.RssMB = StatusMB(pid, "VmRSS:");
        out.PeakMB = StatusMB(pid, "VmHWM:");
    }
    kill(pid, SIGTERM);
    if (site) fclose(site);
    waitpid(pid, nullptr, 0);
    return out;
}

void BM_LargeSiteStart(benchmark::State& state) {
    SetDebugOutputSink(nullptr);
    char large[] = "/tmp/kw-large-site-XXXXXX", small[] = "/tmp/kw-one-camera-site-XXXXXX";
    const int l = mkstemp(large), s = mkstemp(small);
    if (l < 0 || s < 0) return state.SkipWithError("no temporary file");
    close(l), close(s);
    std::ofstream(large) << SiteJson(10000);
    std::ofstream(small) << SiteJson(1);
    std::vector<TStart> ours, peer;
    bool peerFirst = false;
    for (auto _ : state) {
        if (peerFirst) peer.push_back(StartSite(small, 1));
        ours.push_back(StartSite(large, 10000));
        if (!peerFirst) peer.push_back(StartSite(small, 1));
        peerFirst = !peerFirst;
        if (ours.back().Failed || peer.back().Failed) {
            state.SkipWithError("the site did not start or the connect did not bring every camera's detector");
            break;
        }
        state.SetIterationTime(ours.back().Connect);
    }
    std::remove(large);
    std::remove(small);
    if (ours.empty() || ours.back().Failed || peer.back().Failed) return;
    const auto counters = [&](const char* AName, double TStart::*AField, const std::vector<TStart>& AOf) {
        std::vector<double> v;
        for (const TStart& t : AOf) v.push_back(t.*AField);
        state.counters[std::string(AName)] = kwbench::Median(v);
        state.counters[std::string(AName) + "_min"] = *std::min_element(v.begin(), v.end());
        state.counters[std::string(AName) + "_max"] = *std::max_element(v.begin(), v.end());
    };
    counters("ready_s", &TStart::Ready, ours);
    counters("connect_s", &TStart::Connect, ours);
    counters("settle_s", &TStart::Settle, ours);
    counters("cpu_s", &TStart::CPU, ours);
    counters("rss_mb", &TStart::RssMB, ours);
    counters("peak_mb", &TStart::PeakMB, ours);
    counters("peer_connect_s", &TStart::Connect, peer);
    counters("peer_peak_mb", &TStart::PeakMB, peer);
    std::vector<double> a, b;
    for (const TStart& t : ours) a.push_back(t.Connect);
    for (const TStart& t : peer) b.push_back(t.Connect);
    state.counters["vs_peer"] = kwbench::Median(b) / kwbench::Median(a);
}
BENCHMARK(BM_LargeSiteStart)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

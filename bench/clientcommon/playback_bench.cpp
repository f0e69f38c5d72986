// Playback pacing. (1) The pacing thread's timer against a plain clock_nanosleep on the same
// waits: how far each wakes from the time asked for. (2) Whole playback against the simulated
// recording server over 127.0.0.1: a 10 fps camera played at speeds 1, 4 and -1, the gaps between
// the deliveries compared with the recorded gaps divided by the speed; the peer is an ideal pacer
// that sleeps to absolute deadlines of the same frame times on the same machine at the same time.
// Why the peers equal ours: the same waits (1) and the same frame times on the same machine (2);
// the ideal pacer is a yardstick of timing, it carries no frames.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "clientcommon/playback/KWClientPlaybackMgrBase.h"
#include "clientcommon/playback/KWPlaybackThread.h"
#include "platform/MainThread.h"
#include "tools/test-site/KWTestMediaLoop.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/KWTestSitePlayback.h"

namespace {

using namespace kw;
using namespace kw::testing;
using Clock = std::chrono::steady_clock;

double Mean(const std::vector<double>& v) { return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / v.size(); }
double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// --- the timer ---

void BM_PlaybackTimerWakeError(benchmark::State& state) {
    const int64_t waitMs = state.range(0);
    TKWPlaybackTimer timer;
    std::vector<double> ours, peer;
    bool peerFirst = false;
    auto measure = [&](auto&& AWait) {
        const auto t0 = Clock::now();
        AWait();
        return std::fabs(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() - waitMs * 1000.0);
    };
    auto wait = [&] { timer.Wait(waitMs); };
    auto sleep = [&] {
        timespec ts{static_cast<time_t>(waitMs / 1000), static_cast<long>(waitMs % 1000) * 1000000L};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
    };
    for (auto _ : state) {
        if (peerFirst) {
            peer.push_back(measure(sleep));
            ours.push_back(measure(wait));
        } else {
            ours.push_back(measure(wait));
            peer.push_back(measure(sleep));
        }
        peerFirst = !peerFirst;
    }
    state.counters["ours_err_us"] = Mean(ours);
    state.counters["peer_err_us"] = Mean(peer);
    state.counters["ours_max_us"] = Max(ours);
    state.counters["vs_peer"] = Mean(ours) > 0 ? Mean(peer) / Mean(ours) : 0;
}
BENCHMARK(BM_PlaybackTimerWakeError)->Arg(10)->Arg(25)->Arg(100)->Iterations(40)->Unit(benchmark::kMillisecond);

// --- playback against the simulated site ---

constexpr TUTCTime kStart = 13442155200000;
constexpr TUTCTime kEnd = kStart + 3600000;

const TGUID kCamera = TGUID::FromLiteral("{6C1A1E57-0000-4C4C-8888-0000000000C1}");

// Each delivery's error against the recorded gap at the speed, in percent of that gap.
void PacingErrors(const std::vector<std::pair<TUTCTime, Clock::time_point>>& AShown, double ASpeed,
                  std::vector<double>& AErrors) {
    for (size_t i = 2; i < AShown.size(); ++i) {  // the first gap still carries the start
        const double target = std::fabs(double(AShown[i].first - AShown[i - 1].first)) / ASpeed;
        const double actual = std::chrono::duration<double, std::milli>(AShown[i].second - AShown[i - 1].second).count();
        if (target > 0) AErrors.push_back(std::fabs(actual - target) / target * 100);
    }
}

void BM_PlaybackPacingAgainstSite(benchmark::State& state) {
    const double speed = state.range(0) / 10.0;
    const TKWPlayingMode mode = speed > 0 ? pmForward : pmBackward;
    const double magnitude = std::fabs(speed);
    TKWTestRecordedSite site(RecordedCamerasSite({kCamera}, "MJPEG", 160, 96), kStart, kEnd);
    site.Playback->SetServerCameras(1, {});  // one recording server holds the camera
    std::vector<double> ours, peer, stops;
    int64_t offset = 0;
    for (auto _ : state) {
        auto mgr = Create<TKWClientPlaybackManagerBase>(site.Manager, 100, 3, false);
        std::vector<std::pair<TUTCTime, Clock::time_point>> shown;
        mgr->SubscribeCameraVideoStream(site.Site->SiteID(), kCamera, 1.0,
                                        [&](const TGUID&, const TGUID&, const TKWPlaybackEvent& AEvent) {
                                            if (AEvent.FrameValid && AEvent.Frame.VideoFrame &&
                                                AEvent.Source == (mode == pmForward ? utPlayForwad : utPlayBackward))
                                                shown.emplace_back(AEvent.Frame.VideoFrame->GetImageTime(), Clock::now());
                                        },
                                        false);
        const TUTCTime from = kStart + 600000 + offset;
        offset += 60000;
        mgr->LocateTime(from, false, false);
        mgr->SetSpeedMultipler(false, magnitude);
        mgr->Playback_Play(mode);
        // Five seconds of wall-clock time.
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < end) HandleMessage(5);
        const auto stopAt = Clock::now();
        mgr->Playback_Stop(false, true);
        stops.push_back(std::chrono::duration<double, std::milli>(Clock::now() - stopAt).count());
        PacingErrors(shown, magnitude, ours);
        mgr = nullptr;
        // The ideal pacer over the same frame times: absolute deadlines on the monotonic clock.
        std::vector<std::pair<TUTCTime, Clock::time_point>> ideal;
        timespec t0;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        const int64_t base = t0.tv_sec * 1000000000LL + t0.tv_nsec;
        for (size_t i = 0; i < shown.size(); ++i) {
            const int64_t due = base + static_cast<int64_t>(std::fabs(double(shown[i].first - shown[0].first)) /
                                                            magnitude * 1e6);
            timespec ts{static_cast<time_t>(due / 1000000000LL), static_cast<long>(due % 1000000000LL)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
            ideal.emplace_back(shown[i].first, Clock::now());
        }
        PacingErrors(ideal, magnitude, peer);
    }
    std::vector<double> sorted = ours;
    std::sort(sorted.begin(), sorted.end());
    state.counters["frames"] = static_cast<double>(ours.size());
    state.counters["ours_err_pct"] = Mean(ours);
    state.counters["ours_p95_err_pct"] = sorted.empty() ? 0 : sorted[sorted.size() * 95 / 100];
    state.counters["within_10pct"] =
        ours.empty() ? 0 : double(std::count_if(ours.begin(), ours.end(), [](double e) { return e <= 10; })) / ours.size();
    state.counters["peer_err_pct"] = Mean(peer);
    // How long a stop takes until no more frame is delivered (it returns after the pacing thread ended).
    state.counters["stop_ms"] = Mean(stops);
    state.counters["vs_peer"] = Mean(ours) > 0 ? Mean(peer) / Mean(ours) : 0;
}
BENCHMARK(BM_PlaybackPacingAgainstSite)->Arg(10)->Arg(40)->Arg(-10)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace

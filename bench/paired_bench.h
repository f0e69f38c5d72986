// Ours against an outside peer in one benchmark: every iteration calls the peer once and ours
// once, alternating which goes first, so that both see the same machine load; the reported
// time is ours. Counters: the medians of both (ms) and "vs_peer", the peer's median over ours
// (above 1: ours is faster).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace kwbench {

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Seconds one call of f takes, its stores done.
template <class F>
double Timed(F& f) {
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    f();
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

template <class Ours, class Peer>
void Paired(benchmark::State& state, Ours&& ours, Peer&& peer) {
    auto timed = [](auto& f) { return Timed(f); };
    ours();  // warm both: first-touch page faults and lazy set-up stay out of the figures
    peer();
    std::vector<double> a, b;
    bool peerFirst = false;
    for (auto _ : state) {
        double tOurs, tPeer;
        if (peerFirst) tPeer = timed(peer), tOurs = timed(ours);
        else tOurs = timed(ours), tPeer = timed(peer);
        peerFirst = !peerFirst;
        a.push_back(tOurs);
        b.push_back(tPeer);
        state.SetIterationTime(tOurs);
    }
    const double mOurs = Median(a), mPeer = Median(b);
    state.counters["ours_ms"] = mOurs * 1e3;
    state.counters["peer_ms"] = mPeer * 1e3;
    state.counters["vs_peer"] = mOurs > 0 ? mPeer / mOurs : 0;
}

}  // namespace kwbench

// CTrafficLightRailRoad: the model of railroad crossing lights: a white lamp that flashes while
// crossing is allowed and two red lamps, left and right, that flash alternately while it is
// forbidden. Learning finds the white lamp first (any flashing group), then, once white has gone
// dark, the two reds by their position beside it and their counter-phase flashing. Tracking
// watches the lamps in four modes (all three, the reds alone, white alone, waiting for the lamp
// that stopped) and reports stop while the reds flash and go while white flashes.
#pragma once

#include <cstdint>
#include <deque>
#include <set>

#include "main/lib/vca/a_traffic_light.h"

namespace kwlib {

inline constexpr const char* kRailRoadSource = "main/lib/vca/vca_infrastructure/traffic_light_railroad";

class CTrafficLightRailRoad : public ATrafficLight {
public:
    static constexpr int64_t kMinimumDark = 200;
    enum : int32_t { kLeftRed = 8, kRightRed = 16, kWhite = 32 };

    CTrafficLightRailRoad(CImageDataCache* cache, int64_t learnInterval, int64_t trackInterval)
        : ATrafficLight(cache, learnInterval, trackInterval, true, kMinimumDark) {}
    ~CTrafficLightRailRoad() override;

    void Reset() override { ResetState(FrameTimes()); }
    bool Learn() override;
    bool Track() override;
    void ReleaseCells() override { ResetState(FrameTimes()); }

    void ResetState(CTimestampSet t);
    // The times of A with no time of B within 300 ms, matched from the newest backwards.
    static uint32_t CountUnmatchedSwitches(const std::set<int64_t>& a, const std::set<int64_t>& b);
    // Whether the cell flashes: lit now, more than 30 switches, its lit period and its 30 newest
    // intervals each at most 1199 ms, and (outside the white search) the flashing began no
    // earlier than `since`.
    bool IsFlashingCandidate(const CLightCell& cell, int64_t since) const;

    const LampMap& Lamps() const noexcept { return m_lamps; }
    int32_t Mode() const noexcept { return m_mode; }
    int32_t CurrentLamp() const noexcept { return m_currentLamp; }
    bool WhiteSearch() const noexcept { return m_whiteSearch; }
    int32_t SuspicionCount() const noexcept { return m_suspicion; }

private:
    bool Restart(bool clearDarkSince);
    void GrowLamp(int32_t code);
    // A position rewritten from its lamp.
    void Refresh(CLightStateTracker::TLightPosition& p);
    // The go / stop / none phase into the tracker.
    void Phase(int32_t phase, const CTimestampSet& now);
    bool Observe(const CTimestampSet& now);
    bool RedsFlashing(const CTimestampSet& now);
    bool WhiteFlashing(const CTimestampSet& now);
    bool Waiting(const CTimestampSet& now);

    LampMap m_lamps;
    std::deque<CLightCell*> m_candidates;
    int64_t m_waitStart = 0, m_whiteStart = 0, m_redStart = 0;
    CTimestampSet m_darkSince{}, m_severalLitSince{}, m_carriedDarkSince{}, m_lastSwap{};
    int32_t m_mode = 0;
    int32_t m_currentLamp = 0;
    int32_t m_modeCount = 0;
    int32_t m_learntCount = 0;
    int32_t m_suspicion = 0;
    bool m_whiteSearch = true;
    int64_t m_w0 = 0, m_h0 = 0, m_w = 0, m_h = 0;
};

}  // namespace kwlib

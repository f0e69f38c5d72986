/*
 * Maps sums of lit lamp codes to phases and keeps a short, dated history of them. The sum is
 * translated first, then Update compares the result with the current phase and records changes,
 * bridging dark gaps. PhaseAt looks a time up in such a history, and SetLearnt empties both
 * histories when learning is lost.
 */
#include "main/lib/vca/traffic_light_state.h"

#include "main/lib/vca/a_vca_tracking.h"

namespace kwlib {

int32_t PhaseAt(const PhaseHistory& history, int64_t t) noexcept {
    auto it = history.upper_bound(t);
    if (it == history.begin()) return 0;
    return std::prev(it)->second.phase;
}

int32_t MedianLevel(const std::array<uint32_t, 256>& histogram, uint32_t count) noexcept {
    uint32_t sum = 0;
    for (int32_t level = 0; level < 256; ++level) {
        sum += histogram[std::size_t(level)];
        // A count of 0 is met at once and gives level 0, even for an empty histogram.
        if (sum >= count) return level;
    }
    return 255;
}

int32_t CLightStateTracker::MainPhaseOf(int32_t litSum) {
    switch (litSum) {
        case 1:
        case 8:
        case 16: return MainPhase::Stop;
        case 2: return MainPhase::Orange;
        case 3: return MainPhase::RedOrange;
        case 4:
        case 32: return MainPhase::Go;
        case 64:
        case 128:
        case 256: VcaLog(1, kTrafficLightSource, 115, "Invalid LightComponentType"); return MainPhase::None;
        default: return MainPhase::None;
    }
}

int32_t CLightStateTracker::AdditionalPhaseOf(int32_t litSum) noexcept {
    switch (litSum) {
        case 64: return 16;
        case 128: return 32;
        case 256: return 64;
        case 1:
        case 2:
        case 3:
        case 4: return 128;
        default: return 0;
    }
}

void CLightStateTracker::Update(int32_t p, const CTimestampSet& time, int32_t& phase, PhaseHistory& history) {
    if (history.size() >= kHistoryLimit) history.erase(history.begin());
    if (p == phase) return;
    if (phase != 0) {
        if (p == 0)
            m_darkSince = time;
        else
            history.try_emplace(time.time0, CPhaseEntry{time, p});
        phase = p;
        return;
    }
    // Coming out of dark, a phase equal to the last entry adds nothing, so a dropout does not
    // split it. Red, dark at 2000, then green at 2400 records green under 2000.
    if (history.empty())
        history.try_emplace(time.time0, CPhaseEntry{time, p});
    else if (history.rbegin()->second.phase != p)
        // The new phase began when the previous one went dark.
        history.try_emplace(m_darkSince.time0, CPhaseEntry{m_darkSince, p});
    phase = p;
}

void CLightStateTracker::SetLearnt(bool flag, const CTimestampSet& time) {
    if (flag == m_learnt) return;
    m_learnt = flag;
    if (flag) {
        m_learntSince = m_darkSince = time;
    } else {
        // The current phases survive, so unless ClearPhases runs, an unchanged phase leaves the
        // emptied history empty until it changes.
        m_unlearntSince = time;
        ClearHistories();
    }
}

}  // namespace kwlib

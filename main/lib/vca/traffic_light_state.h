// CLightStateTracker: what a traffic-light model has learnt and sees, in the form the red-stop
// detector reads it: the learnt flag, the main and additional phases with their histories (each
// entry the phase that began at that frame time), and the lamp positions. Also the median of a
// model's cell contrasts.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <map>

#include "main/lib/base/utils.h"

namespace kwlib {

inline constexpr const char* kTrafficLightSource = "main/lib/vca/vca_infrastructure/a_traffic_light";

namespace MainPhase {
enum : int32_t { None = 0, Go = 1, Orange = 2, RedOrange = 4, Stop = 8 };
}

struct CPhaseEntry {
    CTimestampSet times;
    int32_t phase = 0;
};
// Keyed by the entry's first time.
using PhaseHistory = std::map<int64_t, CPhaseEntry>;

// The phase in force at `t`: the newest entry at or before it; 0 before every entry.
int32_t PhaseAt(const PhaseHistory& history, int64_t t) noexcept;

// The lowest contrast at which the running count of `histogram` reaches `count`; 255 when it
// never does.
int32_t MedianLevel(const std::array<uint32_t, 256>& histogram, uint32_t count) noexcept;

class CLightStateTracker {
public:
    static constexpr std::size_t kHistoryLimit = 11;

    struct TLightPosition {
        int32_t x = 0, y = 0;
        bool lit = false;
        int32_t code = 0;
    };

    // Main phase from the lit sum of the main lamps.
    static int32_t MainPhaseOf(int32_t litSum);
    static int32_t AdditionalPhaseOf(int32_t litSum) noexcept;

    void ClearPhases() noexcept { m_mainPhase = m_additionalPhase = 0; }
    void ClearHistories() {
        m_mainHistory.clear();
        m_additionalHistory.clear();
    }
    void UpdateMainPhase(int32_t litSum, const CTimestampSet& time) {
        Update(MainPhaseOf(litSum), time, m_mainPhase, m_mainHistory);
    }
    void UpdateAdditionalPhase(int32_t litSum, const CTimestampSet& time) {
        Update(AdditionalPhaseOf(litSum), time, m_additionalPhase, m_additionalHistory);
    }
    void SetLearnt(bool flag, const CTimestampSet& time);

    std::list<TLightPosition>& GetPositions() noexcept { return m_positions; }
    const std::list<TLightPosition>& GetPositions() const noexcept { return m_positions; }
    int32_t GetMainPhase() const noexcept { return m_mainPhase; }
    int32_t GetAdditionalPhase() const noexcept { return m_additionalPhase; }
    const PhaseHistory& GetMainHistory() const noexcept { return m_mainHistory; }
    const PhaseHistory& GetAdditionalHistory() const noexcept { return m_additionalHistory; }
    bool IsLearnt() const noexcept { return m_learnt; }
    int32_t lightType = 0;

private:
    void Update(int32_t p, const CTimestampSet& time, int32_t& phase, PhaseHistory& history);

    bool m_learnt = false;
    int32_t m_mainPhase = 0, m_additionalPhase = 0;
    PhaseHistory m_mainHistory, m_additionalHistory;
    CTimestampSet m_learntSince{}, m_unlearntSince{}, m_darkSince{};
    std::list<TLightPosition> m_positions;
};

}  // namespace kwlib

/*
 * Learns a three-lamp signal, one flashing white and two alternating reds, from the switch times
 * of the grid cells, then follows it. Learn first finds a white lamp among regularly flashing
 * cells, waits for it to stay dark and then looks for the two reds. With three lamps held, Track
 * runs one of four modes per call: any lamp, reds, white, or waiting for a change. The modes share
 * the clocks for darkness, several lit lamps and swaps, where a zero time0 means not started. A
 * signal that breaks the expected rhythm goes through ResetState, and learning starts again.
 */
#include "main/lib/vca/traffic_light_railroad.h"

#include <iterator>

#include "main/lib/vca/a_vca_tracking.h"

namespace kwlib {

namespace {

// Switch histories looked at when telling flashing cells: one less than a lamp's history holds.
constexpr std::size_t kDepth = 29;

int64_t Distance(int64_t a, int64_t b) noexcept {
    const int64_t d = SaturatingSub(a, b);
    return d < 0 ? SaturatingSub(0, d) : d;
}

bool Running(const CTimestampSet& t) noexcept { return t.time0 != 0; }

}  // namespace

CTrafficLightRailRoad::~CTrafficLightRailRoad() {
    // The body runs before members are destroyed, so lamps released here can still clear the owner
    // field of their grid cells.
    m_candidates.clear();
    m_lamps.clear();
}

// Callers pass members such as m_darkSince that are cleared below; taking `t` by value keeps it
// intact. The grid cells keep their samples and switch times, so learning can resume from what
// they have already seen.
void CTrafficLightRailRoad::ResetState(CTimestampSet t) {
    m_state.SetLearnt(false, t);
    m_state.GetPositions().clear();
    m_state.ClearHistories();
    m_state.ClearPhases();
    m_whiteSearch = true;
    m_suspicion = 0;
    m_lamps.clear();
    m_candidates.clear();
    m_waitStart = m_whiteStart = m_redStart = 0;
    m_darkSince = m_severalLitSince = m_carriedDarkSince = m_lastSwap = CTimestampSet{};
    m_mode = m_currentLamp = m_modeCount = m_learntCount = 0;
    m_mainGrid.pointsExtracted = false;
    for (auto& [code, grid] : m_additionalGrids) grid.pointsExtracted = false;
}

// Counts switches in `a` without a partner in `b` within 300 ms, newest first, each entry of `b`
// matching at most once. For a = {1000, 2000, 3000} and b = {1100, 2050, 3500}, 3000 is 500 from
// 3500 and counts; 2000 pairs with 2050 and 1000 with 1100, so the result is 1. Once `b` runs out,
// older entries of `a` are not counted; extra entries of `b` need a second call with the arguments
// swapped.
uint32_t CTrafficLightRailRoad::CountUnmatchedSwitches(const std::set<int64_t>& a, const std::set<int64_t>& b) {
    uint32_t count = 0;
    auto cursor = b.end();
    for (auto it = a.rbegin(); it != a.rend() && cursor != b.begin(); ++it) {
        const int64_t t = *it;
        --cursor;
        int64_t d = Distance(t, *cursor);
        while (cursor != b.begin()) {
            const auto older = std::prev(cursor);
            if (!(Distance(t, *older) < d)) break;
            cursor = older;
            // Landing on the oldest entry keeps the distance of the one visited before.
            if (cursor != b.begin()) d = Distance(t, *cursor);
        }
        if (d > 300) {
            ++count;
            ++cursor;
        }
    }
    return count;
}

bool CTrafficLightRailRoad::IsFlashingCandidate(const CLightCell& c, int64_t since) const {
    if (c.contrast <= medianLevel || c.owner || !c.lit || c.switchTimes.size() <= 30 || c.duration > 1199) return false;
    auto it = c.switchTimes.rbegin();
    int64_t newer = *it;
    for (std::size_t k = 0; k < 30; ++k) {
        const int64_t older = *++it;
        if (SaturatingSub(newer, older) > 1199) return false;
        newer = older;
    }
    // `newer` is now the 31st newest switch. In the red search it must not precede the white
    // lamp's last change, so flashing from the white phase does not qualify a cell.
    return m_whiteSearch || newer >= since;
}

// Returns false so that Learn can end with it. Clearing the lamps frees their cells, which can be
// candidates again at the next analysis.
bool CTrafficLightRailRoad::Restart(bool clearDarkSince) {
    m_lamps.clear();
    m_whiteSearch = true;
    m_suspicion = 0;
    if (clearDarkSince) m_darkSince = CTimestampSet{};
    return false;
}

void CTrafficLightRailRoad::GrowLamp(int32_t code) {
    GrowFlashingLightPoint(m_lamps.at(code), m_lamps.cbegin(), m_lamps.cend(), m_mainGrid, true);
}

void CTrafficLightRailRoad::Refresh(CLightStateTracker::TLightPosition& p) {
    const CLightPoints& lamp = *m_lamps.at(p.code);
    if (m_w > 0 && m_h > 0) {
        p.x = int32_t((lamp.GetX() + int64_t{m_mainGrid.x0}) * m_w0 / m_w);
        p.y = int32_t((lamp.GetY() + int64_t{m_mainGrid.y0}) * m_h0 / m_h);
    }
    p.lit = lamp.IsLit();
}

void CTrafficLightRailRoad::Phase(int32_t phase, const CTimestampSet& now) {
    // Go is handed over as the white lamp's code: the code 1 would read as the main red.
    m_state.UpdateMainPhase(phase == MainPhase::Go ? int32_t{kWhite} : phase, now);
}

bool CTrafficLightRailRoad::Learn() {
    const CTimestampSet times = FrameTimes();
    const int64_t now = times.time0;
    const CLevelSize size0 = m_cache ? m_cache->GetLevelImage(0) : CLevelSize{};
    m_w0 = m_w = size0.width, m_h0 = m_h = size0.height;
    medianLevel = uint32_t(GetMedianLevel(uint32_t(m_cellCount * 50 / 100)));
    if (!m_lamps.empty()) {
        // Every lamp drops its disagreeing cells before any lamp grows, so growth does not run
        // against the holdings of the last analysis.
        for (auto& [code, lamp] : m_lamps) lamp->Update(now);
        for (auto& [code, lamp] : m_lamps)
            if (lamp->IsLit()) GrowLamp(code);
    }
    int64_t w = 0;
    const auto white = m_lamps.find(kWhite);
    if (white != m_lamps.end() && !white->second->GetHistory().empty()) w = *white->second->GetHistory().rbegin();
    if (m_lamps.size() == 1 && white != m_lamps.end() && m_whiteSearch && SaturatingSub(now, w) > 2000) {
        // Lit that long, it is no flashing lamp; dark that long, its phase has ended.
        if (white->second->IsLit()) return Restart(false);
        m_whiteSearch = false;
        m_suspicion = 0;
    }
    m_candidates.clear();
    for (CLightCell& c : m_mainGrid.cells)
        if (IsFlashingCandidate(c, w)) m_candidates.push_back(&c);

    if (!m_whiteSearch) {
        if (!Running(m_darkSince)) m_darkSince = times;
        // White lighting up again means its phase was not over. Otherwise the reds get 29 * 2400 =
        // 69600 ms to show themselves.
        if ((white != m_lamps.end() && white->second->IsLit()) || SaturatingSub(now, m_darkSince.time0) > int64_t{kDepth} * 2400)
            return Restart(true);
        if (!m_candidates.empty() && white != m_lamps.end()) {
            const bool hasLeft = m_lamps.contains(kLeftRed), hasRight = m_lamps.contains(kRightRed);
            if (!hasLeft && !hasRight) {
                auto lamp = std::make_shared<CLightPoints>(m_candidates, m_minimumDark);
                m_lamps[lamp->GetX() < white->second->GetX() ? kLeftRed : kRightRed] = std::move(lamp);
            } else if (!(hasLeft && hasRight)) {
                const int32_t known = hasLeft ? kLeftRed : kRightRed;
                const auto& r = m_lamps.at(known);
                // Candidates are lit cells with contrast above zero, so this lamp is lit. Apart
                // from the take-over moment below, the known red must be dark and leave at most 4
                // unmatched switches in both directions together; otherwise it is erased as well
                // and the search for reds begins anew. A new lamp that is not stored frees its
                // cells when it is destroyed.
                auto lamp = std::make_shared<CLightPoints>(m_candidates, m_minimumDark);
                // Reds that alternate without a dark gap both look lit at the analysis in which
                // one takes over from the other: that moment tells nothing, the next one will.
                const bool justOn = !lamp->GetHistory().empty() && *lamp->GetHistory().rbegin() == now;
                if (lamp->IsLit() && r->IsLit() && justOn) {
                    // Neither kept nor dropped.
                } else if (lamp->IsLit() == r->IsLit() ||
                    CountUnmatchedSwitches(r->GetHistory(), lamp->GetHistory()) +
                            CountUnmatchedSwitches(lamp->GetHistory(), r->GetHistory()) >
                        4)
                    m_lamps.erase(known);
                else
                    m_lamps[known == kLeftRed ? kRightRed : kLeftRed] = std::move(lamp);
            }
        }
    } else if (!m_candidates.empty()) {
        if (m_lamps.empty()) {
            m_lamps[kWhite] = std::make_shared<CLightPoints>(m_candidates, m_minimumDark);
        } else if (m_suspicion > 2) {
            // Three analyses with a rival group raise the count to 3; the next one with any
            // candidate restarts. Quiet analyses in between do not lower it.
            return Restart(true);
        } else if (white != m_lamps.end() && (m_candidates.size() >= white->second->GetCells().size() || m_candidates.size() > 3)) {
            // Another flashing group competes with the white lamp.
            ++m_suspicion;
        }
    }

    if (m_lamps.size() == 3) {
        for (const auto& [code, lamp] : m_lamps) {
            CLightStateTracker::TLightPosition p{0, 0, lamp->IsLit(), code};
            Refresh(p);
            m_state.GetPositions().push_back(p);
        }
        m_currentLamp = kLeftRed;
        m_whiteStart = 0;
        m_redStart = now;
        m_mode = 1;
        m_modeCount = m_learntCount = 0;
        m_waitStart = 0;
        m_carriedDarkSince = m_darkSince = m_severalLitSince = CTimestampSet{};
        m_mainGrid.pointsExtracted = true;
        return true;
    }
    return false;
}

bool CTrafficLightRailRoad::Track() {
    const CTimestampSet times = FrameTimes();
    const CLevelSize size0 = m_cache ? m_cache->GetLevelImage(0) : CLevelSize{};
    m_w0 = m_w = size0.width, m_h0 = m_h = size0.height;
    medianLevel = uint32_t(GetMedianLevel(uint32_t(m_cellCount * 50 / 100)));
    if (m_lamps.size() != 3) {
        // Only a learnt model tracks; anything else learns again.
        ResetState(times);
        return false;
    }
    if (!m_state.IsLearnt()) {
        // The count reaches 101 after 101 calls, so the model is reported learnt at the 102nd call
        // without a reset.
        if (m_learntCount > 100)
            m_state.SetLearnt(true, times);
        else
            ++m_learntCount;
    }
    // Over 200 calls of Observe without a swap between white and red settle the phase. Modes 2 and
    // 3 leave the count alone, so this line keeps choosing them; the switch to mode 4 has to zero
    // it, or waiting would be overruled here at the next call.
    if (m_modeCount > 200) m_mode = m_currentLamp == kWhite ? 3 : 2;
    switch (m_mode) {
        case 1: return Observe(times);
        case 2: return RedsFlashing(times);
        case 3: return WhiteFlashing(times);
        case 4: return Waiting(times);
        default: return true;
    }
}

bool CTrafficLightRailRoad::Observe(const CTimestampSet& times) {
    const int64_t now = times.time0;
    ++m_modeCount;
    for (auto& [code, lamp] : m_lamps) lamp->Update(now);
    int32_t lit = 0, litCode = 0;
    for (auto& p : m_state.GetPositions()) {
        Refresh(p);
        if (p.lit) ++lit, litCode = p.code;
    }
    // After a hand-over from Waiting the darkness began before this mode did, and that earlier
    // time goes with the reset.
    const CTimestampSet& resetAt = Running(m_carriedDarkSince) ? m_carriedDarkSince : m_darkSince;
    if (lit == 0) {
        Phase(0, times);
        // Darkness is allowed for 2000 ms after white and 3000 ms after red; beyond that the model
        // is dropped.
        if (!Running(m_darkSince)) {
            m_darkSince = times;
        } else if (SaturatingSub(now, m_darkSince.time0) > (m_currentLamp == kWhite ? 2000 : 3000)) {
            ResetState(resetAt);
            return false;
        }
    } else if (lit >= 2) {
        // Cells sample the brightest of their newest values, so a lamp that just went off may
        // overlap the next one; up to 1000 ms of that is accepted, with no lamp shown lit.
        Phase(0, times);
        for (auto& p : m_state.GetPositions()) p.lit = false;
        if (!Running(m_severalLitSince)) {
            m_severalLitSince = times;
        } else if (SaturatingSub(now, m_severalLitSince.time0) > 1000) {
            ResetState(Running(m_carriedDarkSince) ? m_carriedDarkSince : m_severalLitSince);
            return false;
        }
        if (Running(m_darkSince) && m_lamps.at(kWhite)->IsLit()) m_whiteStart = now;
    } else {
        const int32_t c = litCode;
        GrowLamp(c);
        m_carriedDarkSince = CTimestampSet{};
        if (c == m_currentLamp) {
            // White lit again after a gap starts its period anew. A red does not: its clock runs
            // from when it took over, so the two reds must alternate within 3000 ms.
            if (c == kWhite && Running(m_darkSince)) m_whiteStart = now;
        } else if ((c == kWhite) != (m_currentLamp == kWhite)) {
            // A swap between white and red.
            m_modeCount = 0;
            // With the last swap at 10000, another at 13999 resets the model and one at 14000 is
            // accepted.
            if (SaturatingSub(now, m_lastSwap.time0) <= 3999) {
                ResetState(m_lastSwap);
                return false;
            }
            m_lastSwap = times;
            m_currentLamp = c;
            (c == kWhite ? m_whiteStart : m_redStart) = now;
        } else {
            m_currentLamp = c;
            m_redStart = now;
        }
        if (SaturatingSub(now, m_lastSwap.time0) <= 4000)
            Phase(0, times);
        else
            m_state.UpdateMainPhase(m_currentLamp, times);
        if ((m_currentLamp == kWhite && SaturatingSub(now, m_whiteStart) > 2000) ||
            (m_currentLamp != kWhite && SaturatingSub(now, m_redStart) > 3000)) {
            ResetState(times);
            return false;
        }
        // Cleared last, because the white branch above reads m_darkSince to tell whether the lamp
        // was dark before.
        m_severalLitSince = m_darkSince = CTimestampSet{};
    }
    if (m_currentLamp == 0) VcaLog(1, kRailRoadSource, 576, "NEm lehet unuse itten most");
    return true;
}

// White is neither updated nor shown lit here. A long dark gap is no reset as in Observe but leads
// to mode 4, with the lamps kept.
bool CTrafficLightRailRoad::RedsFlashing(const CTimestampSet& times) {
    const int64_t now = times.time0;
    m_lamps.at(kLeftRed)->Update(now);
    m_lamps.at(kRightRed)->Update(now);
    int32_t lit = 0, litCode = 0;
    for (auto& p : m_state.GetPositions()) {
        if (p.code == kWhite) {
            p.lit = false;
            continue;
        }
        Refresh(p);
        if (p.lit) ++lit, litCode = p.code;
    }
    if (lit == 0) {
        Phase(0, times);
        if (!Running(m_darkSince)) {
            m_darkSince = times;
        } else if (SaturatingSub(now, m_darkSince.time0) > 3000) {
            m_mode = 4;
            m_modeCount = 0;
        }
        return true;
    }
    if (lit >= 2) {
        Phase(0, times);
        for (auto& p : m_state.GetPositions()) p.lit = false;
        if (!Running(m_severalLitSince)) {
            m_severalLitSince = times;
        } else if (SaturatingSub(now, m_severalLitSince.time0) > 1000) {
            ResetState(m_severalLitSince);
            return false;
        }
        return true;
    }
    GrowLamp(litCode);
    Phase(MainPhase::Stop, times);
    m_darkSince = m_severalLitSince = CTimestampSet{};
    // A short dark gap leaves m_redStart alone: a red that took over at 50000 and is still the one
    // lit at 53001 has failed to alternate.
    if (litCode != m_currentLamp) {
        m_currentLamp = litCode;
        m_redStart = now;
    }
    if (SaturatingSub(now, m_redStart) > 3000) {
        ResetState(times);
        return false;
    }
    return true;
}

bool CTrafficLightRailRoad::WhiteFlashing(const CTimestampSet& times) {
    const int64_t now = times.time0;
    m_severalLitSince = CTimestampSet{};
    m_lamps.at(kWhite)->Update(now);
    for (auto& p : m_state.GetPositions())
        if (p.code == kWhite)
            Refresh(p);
        else
            p.lit = false;
    if (!m_lamps.at(kWhite)->IsLit()) {
        if (!Running(m_darkSince)) m_darkSince = times;
        Phase(0, times);
        if (SaturatingSub(now, m_darkSince.time0) > 2000) {
            m_mode = 4;
            m_modeCount = 0;
        }
        return true;
    }
    GrowLamp(kWhite);
    Phase(MainPhase::Go, times);
    // Must read m_darkSince before it is cleared, so that the limit below measures one unbroken
    // lit period.
    if (Running(m_darkSince)) m_whiteStart = now;
    m_darkSince = CTimestampSet{};
    if (SaturatingSub(now, m_whiteStart) > 2000) {
        ResetState(times);
        return false;
    }
    // The reds learn their picture anew while they are dark.
    for (int32_t code : {kLeftRed, kRightRed})
        for (CLightCell* c : m_lamps.at(code)->GetCells()) c->ResetToInitial();
    return true;
}

// Watches just the lamp that was lit last. Its return resumes its own mode; lasting darkness hands
// over to Observe, which accepts any lamp.
bool CTrafficLightRailRoad::Waiting(const CTimestampSet& times) {
    const int64_t now = times.time0;
    ++m_modeCount;
    if (m_waitStart == 0) m_waitStart = now;
    const auto current = m_lamps.find(m_currentLamp);
    if (current == m_lamps.end()) {
        ResetState(times);
        return false;
    }
    current->second->Update(now);
    for (auto& p : m_state.GetPositions()) p.lit = false;
    if (current->second->IsLit()) {
        GrowLamp(m_currentLamp);
        m_darkSince = m_severalLitSince = CTimestampSet{};
        for (auto& p : m_state.GetPositions())
            if (p.code == m_currentLamp) Refresh(p);
        if (m_currentLamp == kWhite) {
            m_mode = 3;
            m_whiteStart = now;
        } else {
            m_mode = 2;
            m_redStart = now;
        }
        return true;
    }
    if (SaturatingSub(now, m_waitStart) > 2000 && m_modeCount > 8) {
        (m_currentLamp == kWhite ? m_redStart : m_whiteStart) = now;
        // Copy first, then clear: Observe gets a fresh dark clock, yet a later reset can still
        // carry the time the darkness began.
        m_carriedDarkSince = m_darkSince;
        m_darkSince = m_severalLitSince = CTimestampSet{};
        m_mode = 1;
        m_waitStart = 0;
        m_modeCount = 0;
    }
    return true;
}

}  // namespace kwlib

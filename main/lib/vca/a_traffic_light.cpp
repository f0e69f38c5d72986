/*
 * Samples the lamp grids frame by frame and, on a time schedule, turns the samples into cell
 * values for the model's learning or tracking step. Configure discards what belonged to earlier
 * grids and lays new ones; ProcessFrame then drives the rest through AnalyseGrids and Learn or
 * Track. These steps share the grids, the level histogram and the frame counters. The Grow
 * functions stand apart from that path and widen a known lamp by free cells that switch in time
 * with it.
 */
#include "main/lib/vca/a_traffic_light.h"

#include <cstdlib>
#include <limits>

namespace kwlib {

bool ATrafficLight::Configure(int32_t type, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                              const std::vector<CAdditionalLight>& additional) {
    // Runs before the grids are rebuilt, because lamps and candidate lists may still point at
    // their cells.
    ReleaseCells();
    m_state.lightType = type;
    const CTimestampSet now = FrameTimes();
    if (m_state.IsLearnt()) m_state.SetLearnt(false, now);
    m_state.GetPositions().clear();
    m_state.ClearHistories();
    m_state.ClearPhases();
    m_cellCount = 0;
    m_learning = true;
    // The single-level cache: every grid lies on level 0.
    m_level = 0;
    const CLevelSize size = m_cache ? m_cache->GetLevelImage(0) : CLevelSize{};
    m_additionalGrids.clear();
    bool built = m_mainGrid.Build(x0, y0, x1, y1, size.width, size.height, size.width, size.height, m_minimumDark);
    m_cellCount += m_mainGrid.CellCount();
    for (const CAdditionalLight& a : additional) {
        // The first light with a given code wins; a repeat is skipped and adds no cells.
        if (m_additionalGrids.contains(a.code)) continue;
        CLightGrid& g = m_additionalGrids[a.code];
        // Build stands left of && so that it runs even when an earlier grid failed.
        built = g.Build(a.x0, a.y0, a.x1, a.y1, size.width, size.height, size.width, size.height, m_minimumDark) && built;
        m_cellCount += g.CellCount();
    }
    m_lastAnalysis = m_nextDue = now.time0;
    m_intervals.clear();
    m_previousFrame = 0;
    m_samplesPerAnalysis = 0;
    m_framesSinceAnalysis = 0;
    Reset();
    return built;
}

void ATrafficLight::ProcessFrame() {
    if (!m_cache) return;
    const int64_t t = m_cache->GetInfo().time0;
    // Zero means no previous frame, so filling the ring of ten intervals takes eleven frames.
    if (m_previousFrame != 0) {
        m_intervals.push_back(static_cast<int32_t>(t - m_previousFrame));
        if (m_intervals.size() > kIntervalRing) m_intervals.pop_front();
        uint64_t sum = 0;
        for (int32_t v : m_intervals) sum += static_cast<uint32_t>(v);
        m_samplesPerAnalysis = SamplesPerAnalysis(static_cast<uint32_t>(sum / m_intervals.size()));
    }
    ++m_framesSinceAnalysis;
    m_previousFrame = t;
    const CGrayPlane plane = m_cache->GetPlane(m_level, 0);
    m_mainGrid.Sample(plane);
    for (auto& [code, grid] : m_additionalGrids) grid.Sample(plane);
    if (t < m_nextDue) return;
    const int64_t interval = m_learning ? m_learnInterval : m_trackInterval;
    // Late frames restart the schedule instead of catching up.
    m_nextDue = t - m_nextDue >= interval ? t : m_nextDue + interval;
    m_lastAnalysis = t;
    // The due time has already moved on, so a ring that is still short puts the analysis off by a
    // whole interval, not by one frame.
    if (m_intervals.size() < kIntervalRing) {
        m_framesSinceAnalysis = 0;
        return;
    }
    AnalyseGrids(t);
    m_framesSinceAnalysis = 0;
    m_learning = m_learning ? !Learn() : !Track();
}

void ATrafficLight::AnalyseGrids(int64_t t) {
    m_levelHistogram.fill(0);
    uint32_t n = m_samplesPerAnalysis;
    if (m_frameCountSampling) {
        m_framesSinceAnalysis = std::max<uint32_t>(m_framesSinceAnalysis, 2);
        n = m_framesSinceAnalysis;
    }
    m_mainGrid.Analyse(n, t, m_levelHistogram);
    for (auto& [code, grid] : m_additionalGrids) grid.Analyse(n, t, m_levelHistogram);
}

namespace {

// Whether the `count` newest times of both sets pair up within `limit` ms.
bool NewestTimesAgree(const std::multiset<int64_t>& cell, const std::set<int64_t>& lamp, std::size_t count, int64_t limit) {
    // Both sets must hold at least count times, which the callers test first, as the iterators are
    // not checked here. With a limit of 800, newest times 3800 and 3000 agree, 3801 and 3000 do
    // not.
    auto c = cell.rbegin();
    auto l = lamp.rbegin();
    for (std::size_t k = 0; k < count; ++k, ++c, ++l) {
        const int64_t d = *c - *l;
        if (d > limit || d < -limit) return false;
    }
    return true;
}

}  // namespace

void ATrafficLight::Grow(const std::shared_ptr<CLightPoints>& lamp, LampMap::const_iterator begin, LampMap::const_iterator end,
                         CLightGrid& grid, bool nearOnly, const std::function<bool(const CLightCell&)>& historyFits) const {
    if (!lamp) return;
    int64_t colFrom = 0, colTo = grid.width, rowFrom = 0, rowTo = grid.height;
    if (nearOnly) {
        int64_t best = std::numeric_limits<int32_t>::max();
        const CLightPoints* nearest = nullptr;
        for (auto it = begin; it != end; ++it) {
            if (!it->second || it->second == lamp) continue;
            const int64_t dx = int64_t{it->second->GetX()} - lamp->GetX(), dy = int64_t{it->second->GetY()} - lamp->GetY();
            if (dx * dx + dy * dy < best) best = dx * dx + dy * dy, nearest = it->second.get();
        }
        if (!nearest) return;
        const int64_t dx = int64_t{nearest->GetX()} - lamp->GetX(), dy = int64_t{nearest->GetY()} - lamp->GetY();
        // Half the larger axis distance plus one keeps the window about midway to the neighbour.
        // For a lamp at (20, 10) and its nearest at (26, 12), h is 4, giving columns 16 to 23 and
        // rows 6 to 13.
        const int64_t h = dx * dx >= dy * dy ? (std::llabs(dx) >> 1) + 1 : (std::llabs(dy) >> 1) + 1;
        const int64_t x = lamp->GetX(), y = lamp->GetY();
        colFrom = h > x ? 0 : x - h, colTo = std::min<int64_t>(grid.width, x + h);
        rowFrom = h > y ? 0 : y - h, rowTo = std::min<int64_t>(grid.height, y + h);
    }
    for (int64_t i = rowFrom; i < rowTo; ++i)
        for (int64_t j = colFrom; j < colTo; ++j) {
            CLightCell& cell = grid.Cell(static_cast<int32_t>(j), static_cast<int32_t>(i));
            // An owned cell is passed over, so growing one lamp does not take cells from another.
            if (cell.owner || cell.contrast <= medianLevel || cell.lit != lamp->IsLit() || !historyFits(cell)) continue;
            lamp->AddPoint(&cell);
        }
}

void ATrafficLight::GrowLightPoint(const std::shared_ptr<CLightPoints>& lamp, LampMap::const_iterator begin,
                                   LampMap::const_iterator end, uint32_t minimumChanges, CLightGrid& grid, bool nearOnly) const {
    Grow(lamp, begin, end, grid, nearOnly, [&](const CLightCell& cell) {
        const auto& history = lamp->GetHistory();
        return history.size() >= minimumChanges && cell.switchTimes.size() >= minimumChanges &&
               NewestTimesAgree(cell.switchTimes, history, minimumChanges, 800);
    });
}

void ATrafficLight::GrowFlashingLightPoint(const std::shared_ptr<CLightPoints>& lamp, LampMap::const_iterator begin,
                                           LampMap::const_iterator end, CLightGrid& grid, bool nearOnly) const {
    Grow(lamp, begin, end, grid, nearOnly, [&](const CLightCell& cell) {
        const auto& history = lamp->GetHistory();
        // Asks for 30 times in both histories although 29 pairs are compared.
        return history.size() > 29 && cell.switchTimes.size() > 29 && NewestTimesAgree(cell.switchTimes, history, 29, 299);
    });
}

}  // namespace kwlib

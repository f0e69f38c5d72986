#include "main/lib/vca/a_traffic_light.h"

#include <numeric>

namespace kwlib {

bool ATrafficLight::Configure(int32_t type, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                              const std::vector<CAdditionalLight>& additional) {
    m_state.lightType = type;
    const CTimestampSet now = m_cache ? m_cache->GetInfo() : CTimestampSet{};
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
        if (m_additionalGrids.contains(a.code)) continue;
        CLightGrid& g = m_additionalGrids[a.code];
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

}  // namespace kwlib

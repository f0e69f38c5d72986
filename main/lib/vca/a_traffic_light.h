// ATrafficLight: the base of the traffic-light models. It lays a grid of lamp cells over the
// signal's rectangle (and over each additional green light's), samples every cell's pixel at
// every processed frame, measures the frame rate and, once per learn or track interval, gives
// every cell one brightness value and hands over to the model's Learn or Track. What the model
// finds is kept in its phase tracker, which the red-stop detector reads.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "main/lib/imgproc/image_cache.h"
#include "main/lib/vca/traffic_light_grid.h"
#include "main/lib/vca/traffic_light_points.h"
#include "main/lib/vca/traffic_light_state.h"

namespace kwlib {

class ATrafficLight {
public:
    struct CAdditionalLight {
        int32_t x0, y0, x1, y1;
        int32_t code;  // 64, 128 or 256
    };
    static constexpr std::size_t kIntervalRing = 10;

    ATrafficLight(CImageDataCache* cache, int64_t learnInterval, int64_t trackInterval, bool frameCountSampling,
                  int64_t minimumDark)
        : m_learnInterval(learnInterval),
          m_trackInterval(trackInterval),
          m_minimumDark(minimumDark),
          m_frameCountSampling(frameCountSampling),
          m_cache(cache) {}
    virtual ~ATrafficLight() = default;
    ATrafficLight(const ATrafficLight&) = delete;
    ATrafficLight& operator=(const ATrafficLight&) = delete;

    virtual void Reset() = 0;
    // True once every lamp of the model is known.
    virtual bool Learn() = 0;
    // False when the model reset itself and must learn again.
    virtual bool Track() = 0;
    // Lets go of every cell of the grids (lamps, candidate lists) before they are laid anew.
    virtual void ReleaseCells() {}

    // Lays the grids (rectangles in level-0 pixels); false when a rectangle gives no grid (empty,
    // or more cells than a grid may hold). The model's Reset runs last.
    bool Configure(int32_t type, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                   const std::vector<CAdditionalLight>& additional = {});
    // One processed frame.
    void ProcessFrame();

    const CLightStateTracker& GetStateTracker() const noexcept { return m_state; }
    uint32_t SamplesPerAnalysisNow() const noexcept { return m_samplesPerAnalysis; }
    bool IsLearning() const noexcept { return m_learning; }
    int64_t LastAnalysisTime() const noexcept { return m_lastAnalysis; }
    int32_t GetMedianLevel(uint32_t count) const noexcept { return MedianLevel(m_levelHistogram, count); }

    using LampMap = std::map<int32_t, std::shared_ptr<CLightPoints>>;
    // Adds to `lamp` the free cells of `grid` (with `nearOnly`, of a window around it sized by its
    // nearest other lamp of [begin, end)) whose contrast is above the median level and whose
    // newest `minimumChanges` switch times each lie within 800 ms of the lamp's.
    void GrowLightPoint(const std::shared_ptr<CLightPoints>& lamp, LampMap::const_iterator begin, LampMap::const_iterator end,
                        uint32_t minimumChanges, CLightGrid& grid, bool nearOnly) const;
    // The same for flashing lamps: both histories full and their 29 newest times within 299 ms.
    void GrowFlashingLightPoint(const std::shared_ptr<CLightPoints>& lamp, LampMap::const_iterator begin,
                                LampMap::const_iterator end, CLightGrid& grid, bool nearOnly) const;

    uint32_t medianLevel = 0;

protected:
    // The current frame's times (zero without a cache).
    CTimestampSet FrameTimes() const { return m_cache ? m_cache->GetInfo() : CTimestampSet{}; }
    void AnalyseGrids(int64_t t);
    void Grow(const std::shared_ptr<CLightPoints>& lamp, LampMap::const_iterator begin, LampMap::const_iterator end,
              CLightGrid& grid, bool nearOnly, const std::function<bool(const CLightCell&)>& historyFits) const;

    CLightGrid m_mainGrid;
    std::map<int32_t, CLightGrid> m_additionalGrids;
    std::deque<int32_t> m_intervals;
    int64_t m_lastAnalysis = 0, m_previousFrame = 0, m_nextDue = 0;
    int64_t m_learnInterval, m_trackInterval, m_minimumDark;
    int32_t m_level = 0;
    uint32_t m_samplesPerAnalysis = 0, m_framesSinceAnalysis = 0;
    uint64_t m_cellCount = 0;
    bool m_frameCountSampling;
    bool m_learning = true;
    CLightStateTracker m_state;
    CImageDataCache* m_cache;
    std::array<uint32_t, 256> m_levelHistogram{};
};

}  // namespace kwlib

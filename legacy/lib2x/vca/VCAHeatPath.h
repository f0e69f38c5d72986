#pragma once
// Heat path: statistics of where figures go and linger instead of alarms. Over a sending period
// it fills a dwell map and a path map of slow figures and a path map of fast ones, and collects
// the long finished trajectories, smoothed and merged by similarity into weighted paths; at the
// end of the period the maps (events 104, 105, 106) and paths (107) are sent and it starts again.
#include <cstdint>
#include <vector>

#include "legacy/lib2x/vca/HeatPathMath.h"
#include "legacy/lib2x/vca/VCATrackerBased.h"

namespace ynq {

inline constexpr int32_t kEventDwellMap = 104;
inline constexpr int32_t kEventSlowPathMap = 105;
inline constexpr int32_t kEventFastPathMap = 106;
inline constexpr int32_t kEventWeightedPaths = 107;

class CVCAHeatPath : public CVCATrackerBased {
public:
  struct FigurePath : CFigureDescParent {
    bool dead_ = false;
    TPathPoints points_;
  };
  struct WeightedPath {
    int weight_ = 1;
    TPathPoints dense_;
    TPathPoints control_;
  };

  CVCAHeatPath();

  using CVCATrackerBased::Configure;
  bool Configure(tracker::CTrackerInterface* tracker, const CRefData& config, int64_t time) override;
  CRefData GetConfig() const override;

  void ProcessFigures();

  const std::vector<uint16_t>& DwellMap() const { return dwell_map_; }
  const std::vector<uint16_t>& SlowPathMap() const { return slow_path_map_; }
  const std::vector<uint16_t>& FastPathMap() const { return fast_path_map_; }
  const std::vector<WeightedPath>& WeightedPaths() const { return weighted_paths_; }
  int MapWidth() const { return map_width_; }
  int MapHeight() const { return map_height_; }

  // The map scaled so its largest cell is 255 (all 0 for an empty map).
  static std::vector<uint8_t> MapBytes(const std::vector<uint16_t>& map, uint16_t& maxValue);

private:
  bool IsLongPath(const TPathPoints& points) const;
  void FinishPaths();
  void MergePath(WeightedPath& into, const WeightedPath& path) const;
  void SendResults(int64_t t);
  void ClearMaps();
  CRefData MapPayload(const std::vector<uint16_t>& map) const;
  void DrawOutput();

  TimerMap<FigurePath> descriptors_{1000};
  int send_interval_min_ = 5;
  int map_width_ = 40, map_height_ = 30;
  int mask_border_ = 2;
  int merge_threshold_ = 40000;
  int spline_order_ = 3;
  bool hot_spot_enabled_ = true, freq_path_enabled_ = true, simple_path_enabled_ = true;
  std::vector<uint16_t> dwell_map_, slow_path_map_, fast_path_map_;
  std::vector<WeightedPath> weighted_paths_;
  int divisor_ = 12;
};

} // namespace ynq

#pragma once
// The rules that decide when a followed figure counts as tracked, applied to its history in a
// fixed order: it lived long enough with primitives, it moved far enough (on the ground when
// calibrated, out of its first box otherwise), its speed is steady, it left its largest box, it
// does not come back to an earlier place, and its path does not meander. The tracker owns one
// rule set for all its figures; each rule keeps its last verdict and reason text between
// evaluations. Positions are integers of 32 and 64 bits; every product and sum that could pass
// 32 bits is taken in 64.
#include <cstdint>
#include <string>
#include <vector>

#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/tracker/FigureHistory.h"

namespace ynq {
class CCalibrator2D;
class CDrawLogMsg;
} // namespace ynq

namespace ynq::tracker {

using THistoryView = std::vector<const TFigureHistoryItem*>;

class CTrackedRuleEngine {
public:
  virtual int MinFrameToTrack() const { return 3; }
  virtual int TimeWindowMultiplier() const { return time_window_multiplier_; }

  bool Passed() const { return passed_ || !enabled_; }
  const std::string& Message() const { return message_; }

  bool enabled_ = true;
  int64_t time_to_track_ = -1;
  bool passed_ = false;
  int time_window_multiplier_ = 1;
  int begin_index_ = 0;

protected:
  CTrackedRuleEngine() = default;
  ~CTrackedRuleEngine() = default;
  CTrackedRuleEngine(const CTrackedRuleEngine&) = default;
  CTrackedRuleEngine& operator=(const CTrackedRuleEngine&) = default;

  // At most 1023 characters.
  void SetMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The start of the window: the newest item, from the newest backwards but never the oldest,
  // at least 3 x window older than `newest`; else the oldest.
  void FindWindowBegin(const THistoryView& items, int64_t window, int64_t newest);
  // The sub-tree of the rule, when it has items.
  static bool RuleTree(const CRefData& configuration, const char* name, CRefData& tree);

  std::string message_ = "nothing interesting";
};

class CLivedEnoughRule : public CTrackedRuleEngine {
public:
  void Configure(const CRefData& configuration);
  void Evaluate(const THistoryView& items, int64_t firstSeen, int64_t now);
  int32_t last_age_ = 0;
  int32_t time_to_track32_ = -1;
};

class CMovedEnoughRule : public CTrackedRuleEngine {
public:
  void Configure(const CRefData& configuration, const CCalibrator2D* calibrator, int32_t frameWidth);
  void Evaluate(const THistoryView& items);
  // Whether the ground method applies: a configured calibrator and a minimum move above 0.
  bool Calibrated() const;

  const CCalibrator2D* calibrator_ = nullptr;
  int32_t moving_factor_ = 40;
  int32_t min_move_ = -1;
  int32_t frame_width_ = 0;
  int32_t last_distance_ = 0;
};

class CSpeedRatioRule : public CTrackedRuleEngine {
public:
  void Configure(const CRefData& configuration);
  void Evaluate(const THistoryView& items);

  struct TTotal {
    int64_t sum = 0, count = 0;
  };
  const TFigureHistoryItem* slowest_ = nullptr;
  const TFigureHistoryItem* fastest_ = nullptr;
  TTotal x_total_, y_total_, t_total_;
  int32_t speed_ratio_limit2_ = 20;
  int32_t big_jump_limit_ = 10;
};

class COutOfBiggestBoxRule : public CTrackedRuleEngine {
public:
  COutOfBiggestBoxRule() { time_window_multiplier_ = 3; }
  void Configure(const CRefData& configuration);
  void Evaluate(const THistoryView& items);
  bool run_from_the_very_beginning_ = true;
};

class CAngleRule : public CTrackedRuleEngine {
public:
  CAngleRule() { time_window_multiplier_ = 3; }
  int MinFrameToTrack() const override { return 5; }
  void Configure(const CRefData& configuration);
  void Evaluate(const THistoryView& items);

  int64_t close_radius2_ = 0, far_radius2_ = 0, average_step2_ = 0;
  const TFigureHistoryItem* a_ = nullptr;
  const TFigureHistoryItem* b_ = nullptr;
  const TFigureHistoryItem* c_ = nullptr;
  int32_t window_ = 0;
  int32_t close_rad_multi_ = 7;
  int32_t time_limit_ = 120;
  int32_t far_rad_multi_ = 7;
};

class CMLSRule : public CTrackedRuleEngine {
public:
  void Configure(const CRefData& configuration, const CCalibrator2D* calibrator, int32_t frameWidth);
  void Evaluate(const THistoryView& items);

  int32_t time_window_ = 3000;
  float ratio_limit_ = 10;
  float too_big_move_multi_ = 5;
  int64_t path_length_ = 0;
  int64_t displacement2_ = 0;
  int64_t largest_step_ = 0;
  const TFigureHistoryItem* largest_item_ = nullptr;
  int32_t frame_width_ = 0;
  const CCalibrator2D* calibrator_ = nullptr;
};

class CTrackedRuleSet {
public:
  void Configure(const CCalibrator2D* calibrator, int32_t frameWidth, const CRefData& configuration);
  // True when the figure of this history is to be tracked; reasons go to the log.
  bool Evaluate(const TFigureHistory& history, int64_t firstSeen, int64_t now, CDrawLogMsg& log);

  const CCalibrator2D* calibrator_ = nullptr;
  int32_t frame_width_ = 0;
  CLivedEnoughRule lived_;
  CMovedEnoughRule moved_;
  CSpeedRatioRule speed_ratio_;
  COutOfBiggestBoxRule out_of_biggest_box_;
  CAngleRule angle_;
  CMLSRule mls_;
};

// The rule configuration from the tracker's: "MinTimeToTrackMs" (Int, 213), a moving factor of
// 40, "MeterToTrack" (Float, 2.0) and the rule preset "TrackFiltering" chooses ("strict" exactly:
// the strict preset, anything else the off preset; both built once a process).
void MakeRuleConfiguration(const CRefData& trackerConfiguration, CRefData& ruleConfiguration);

} // namespace ynq::tracker

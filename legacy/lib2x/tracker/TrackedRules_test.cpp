#include "legacy/lib2x/tracker/TrackedRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/calib/FlatGround_test.h"
#include "legacy/lib2x/calib/Calibrator.h"
#include "legacy/lib2x/tracker/TrackerTesting_test.h"

namespace ynq::tracker {
namespace {

using test::CLineCollector;

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// Frames of 640 pixels over a flat ground of 1024 virtual units a metre: 40 pixels a metre.
constexpr int kWidth = 640;
constexpr double kPixelsPerMetre = 40;

// A figure 0.6 x 1.8 m whose foot follows a scripted path (metres) at 25 fps; the smoothed
// centroid is the mean of the last 10 centroids, as the figures smooth it.
TFigureHistory Script(int frames, const std::function<TCPoint<double>(int frame)>& path,
                      const CCalibrator2D* calibrator, int64_t start = 1000) {
  TFigureHistory history;
  std::list<TCPoint<int32_t>> recent;
  for (int n = 0; n < frames; ++n) {
    const TCPoint<double> m = path(n);
    TFigureHistoryItem item;
    item.cx = static_cast<int32_t>(std::lround(m.x * kPixelsPerMetre));
    item.cy = static_cast<int32_t>(std::lround(m.y * kPixelsPerMetre));
    recent.push_back({item.cx, item.cy});
    if (recent.size() > 10)
      recent.pop_front();
    int64_t sx = 0, sy = 0;
    for (const auto& p : recent) {
      sx += p.x;
      sy += p.y;
    }
    item.sx = static_cast<int32_t>(sx / int64_t(recent.size()));
    item.sy = static_cast<int32_t>(sy / int64_t(recent.size()));
    item.left = item.cx - 12;
    item.right = item.cx + 12;
    item.top = item.cy - 72;
    item.bottom = item.cy;
    item.groupCount = 1;
    item.time = start + 40 * n;
    item.UpdateGroundPositions(calibrator, kWidth);
    history.push_back(item);
  }
  return history;
}

CRefData TrackerConfig(const char* filtering, int minTime = 213, std::optional<double> meters = {}) {
  CRefData tree;
  tree->AddString(Token("TrackFiltering"), filtering);
  tree->AddInt(Token("MinTimeToTrackMs"), minTime);
  if (meters)
    tree->AddDouble(Token("MeterToTrack"), *meters);
  return tree;
}

CTrackedRuleSet Rules(const CRefData& trackerConfig, const CCalibrator2D* calibrator) {
  CRefData rules;
  MakeRuleConfiguration(trackerConfig, rules);
  CTrackedRuleSet set;
  set.Configure(calibrator, kWidth, rules);
  return set;
}

// The first frame at which the figure becomes tracked when the rules are asked every frame, as
// the tracker asks them until they pass; -1 when never.
int FirstTrackedFrame(CTrackedRuleSet& rules, const TFigureHistory& whole, std::string* reason = nullptr) {
  TFigureHistory history;
  for (const TFigureHistoryItem& item : whole) {
    history.push_back(item);
    if (history.size() > 100)
      history.pop_front();
    CLineCollector log;
    if (rules.Evaluate(history, whole.front().time, item.time, log))
      return static_cast<int>(std::distance(whole.begin(), std::find_if(whole.begin(), whole.end(), [&](auto& i) {
                                              return i.time == item.time;
                                            })));
    if (reason)
      *reason = log.Joined();
  }
  return -1;
}

double GroundMetres(const TFigureHistoryItem& a, const TFigureHistoryItem& b) {
  return std::hypot(a.ground.x - b.ground.x, a.ground.y - b.ground.y) / 16.0;
}

TEST(Lib2xTrackedRules, AWalkerIsTrackedOnceItLivedAndMovedTwoMetres) {
  const test::CFlatGroundCalibrator calibrator(1024);
  struct Case {
    const char* filtering;
    double speed;
    int minTime;
  } cases[] = {{"off", 1.5, 213}, {"strict", 1.5, 213}, {"off", 3.0, 2000}, {"strict", 3.0, 2000}};
  for (const Case& c : cases) {
    CTrackedRuleSet rules = Rules(TrackerConfig(c.filtering, c.minTime), &calibrator);
    const TFigureHistory walk =
        Script(150, [&](int n) { return TCPoint<double>{2 + c.speed * n / 25, 3 + 0.2 * n / 25}; }, &calibrator);
    const int k = FirstTrackedFrame(rules, walk);
    ASSERT_GT(k, 0) << c.filtering << " " << c.speed;
    const auto at = [&](int i) { return *std::next(walk.begin(), i); };
    // Tracked only once the newest two items lie 2 m from the first and the figure lived long
    // enough; the frame before missed one of them.
    EXPECT_GE(GroundMetres(at(k - 1), at(0)), 2.0) << c.filtering;
    EXPECT_GE(at(k).time - at(0).time, c.minTime);
    const bool livedBefore = at(k - 1).time - at(0).time >= c.minTime;
    const bool movedBefore = GroundMetres(at(k - 2), at(0)) >= 2.0;
    EXPECT_FALSE(livedBefore && movedBefore) << c.filtering << " frame " << k;
    // 2 m at 1.5 m/s is 33.3 frames; at 3 m/s the 2000 ms decide (frame 50).
    EXPECT_NEAR(k, c.minTime == 213 ? 34 : 50, 1) << c.filtering;
  }
}

TEST(Lib2xTrackedRules, AFigureStayingWithinAMetreIsNeverTracked) {
  const test::CFlatGroundCalibrator calibrator(1024);
  for (const char* filtering : {"off", "strict"}) {
    CTrackedRuleSet rules = Rules(TrackerConfig(filtering), &calibrator);
    // Wandering around (5, 5) on a circle of 0.9 m, with a faster wobble on top.
    const TFigureHistory wander = Script(
        250,
        [](int n) {
          return TCPoint<double>{5 + 0.7 * std::cos(n * 0.1) + 0.2 * std::sin(n * 0.9), 5 + 0.7 * std::sin(n * 0.1)};
        },
        &calibrator);
    std::string reason;
    EXPECT_EQ(FirstTrackedFrame(rules, wander, &reason), -1) << filtering;
    EXPECT_TRUE(std::regex_match(reason, std::regex(R"(\[\d+\.\d{3}M\]Moved enough:  Distance is not long enough)")))
        << reason;
  }
}

// Without a calibrator, and with one but no metres to move, the smoothed centroid has to stay
// out of the first box grown by the moving factor 2 for four items.
TEST(Lib2xTrackedRules, WithoutCalibrationTheImageMethodDecides) {
  const test::CFlatGroundCalibrator calibrator(1024);
  for (const CCalibrator2D* c : {static_cast<const CCalibrator2D*>(nullptr), static_cast<const CCalibrator2D*>(&calibrator)}) {
    CTrackedRuleSet rules = Rules(TrackerConfig("off", 213, c ? std::optional<double>(-1.0) : std::nullopt), c);
    const TFigureHistory walk = Script(80, [](int n) { return TCPoint<double>{2 + 1.5 * n / 25, 3}; }, c);
    const int k = FirstTrackedFrame(rules, walk);
    // The first box is 24 pixels wide: grown, it spans 24 pixels more on each side of it.
    const TFigureHistoryItem& first = walk.front();
    int outside = 0, expected = -1;
    int n = 0;
    for (const TFigureHistoryItem& item : walk) {
      if (item.sx >= first.right + 24 && ++outside == 4 && expected < 0)
        expected = n;
      ++n;
    }
    EXPECT_EQ(k, expected);
    CLineCollector log;
    TFigureHistory some(walk.begin(), std::next(walk.begin(), 10));
    EXPECT_FALSE(rules.Evaluate(some, 1000, some.back().time, log));
    EXPECT_TRUE(std::regex_match(log.Joined(), std::regex(R"(\[\d+\.\d{3}M\]Moved enough:  out of box counter method)")))
        << log.Joined();
  }
  // Three items out, one back in: the counter is 2; two more out make it 4.
  CMovedEnoughRule moved;
  moved.Configure(CRefData(), nullptr, kWidth); // moving factor 40: the box spans -100 to 310
  std::vector<TFigureHistoryItem> items(7);
  for (auto& i : items) {
    i.left = 100, i.right = 110, i.top = 100, i.bottom = 110;
    i.sx = 500, i.sy = 105;
  }
  items[0].sx = items[4].sx = 105;
  THistoryView view;
  for (const auto& i : items) {
    view.push_back(&i);
    moved.Evaluate(view);
    EXPECT_EQ(moved.Passed(), view.size() == 7) << view.size();
  }
}

} // namespace
} // namespace ynq::tracker

namespace ynq::tracker {
namespace {

TFigureHistoryItem& At(TFigureHistory& h, int i) { return *std::next(h.begin(), i); }

// Under "strict", histories built so that each rule in turn is the first to fail; the log shows
// which (times are compared by their shape only).
TEST(Lib2xTrackedRules, UnderStrictEachRuleInTurnGivesItsReason) {
  const test::CFlatGroundCalibrator calibrator(1024);
  const auto walk = [&](int frames) {
    return Script(frames, [](int n) { return TCPoint<double>{2 + 1.5 * n / 25, 3}; }, &calibrator);
  };
  struct Case {
    const char* what;
    std::function<TFigureHistory()> history;
    const char* log;
    const char* message;
  } cases[] = {
      {"too few items", [&] { return walk(3); }, R"(\[\d+\.\d{3}M\]Live:  \n)", " "},
      {"a recent item without primitives",
       [&] {
         TFigureHistory h = walk(60);
         At(h, 57).groupCount = 0;
         return h;
       },
       R"(\[\d+\.\d{3}M\]Live: Item found without primitives\n)", "Item found without primitives"},
      {"standing", [&] { return Script(60, [](int) { return TCPoint<double>{4, 4}; }, &calibrator); },
       R"(\[\d+\.\d{3}M\]Moved enough:  Distance is not long enough)", "Distance is not long enough"},
      {"no ground position for the newest item",
       [&] {
         TFigureHistory h = walk(60);
         h.back().groundValid = false;
         return h;
       },
       R"(\[\d+\.\d{3}M\]Moved enough:  invalid distance measuring)", "invalid distance measuring"},
      {"never leaving its largest box",
       [&] {
         TFigureHistory h = walk(60);
         h.back().left = 0, h.back().top = 0, h.back().right = 640, h.back().bottom = 480;
         return h;
       },
       R"(  Can be tracked \d+\.\d/  4OBB\n)", nullptr},
      {"coming back after an excursion",
       [&] {
         // Walks 3 m, then waits; inside the last 16 frames it steps 1.5 m aside for two
         // frames and comes back to the same place, where its smoothed centroid settles again.
         return Script(
             100,
             [](int n) {
               const double x = 2 + 1.5 * std::min(n, 50) / 25.0;
               return TCPoint<double>{x, n == 86 || n == 87 ? 4.5 : 3.0};
             },
             &calibrator);
       },
       R"(  Can be tracked \d+\.\d/  4\[\d+\.\d{3}M\]FCK\n)", "close and far points found"},
      {"one big jump",
       [&] {
         return Script(
             120, [](int n) { return TCPoint<double>{2 + 0.75 * n / 25 + (n >= 110 ? 1.5 : 0), 3}; }, &calibrator);
       },
       R"(  Can be tracked \d+\.\d/  4\[\d+\.\d{3}\]MLS \[\d+\.\d{3}\]\n)", "Too big move found"},
      {"a clean walk", [&] { return walk(120); }, R"(  Can be tracked \d+\.\d/  4\[\d+\.\d{3}\]Tracked\n)", " "},
  };
  for (const Case& c : cases) {
    CTrackedRuleSet rules = Rules(TrackerConfig("strict"), &calibrator);
    const TFigureHistory h = c.history();
    CLineCollector log;
    rules.Evaluate(h, h.front().time, h.back().time, log);
    EXPECT_TRUE(std::regex_match(log.Joined(), std::regex(c.log))) << c.what << ": " << log.Joined();
    if (c.message == nullptr)
      continue;
    const std::string& message = std::string(c.log).find("MLS") != std::string::npos ? rules.mls_.Message()
                                 : std::string(c.log).find("FCK") != std::string::npos ? rules.angle_.Message()
                                 : std::string(c.log).find("Moved") != std::string::npos ? rules.moved_.Message()
                                 : std::string(c.log).find("Tracked") != std::string::npos ? rules.angle_.Message()
                                                                                               : rules.lived_.Message();
    EXPECT_EQ(message, c.message) << c.what;
  }
}

CRefData SpeedRatioEnabled() {
  CRefData rules, inner, speed;
  speed->AddBool(Token("Enabled"), true);
  inner->AddRefData(Token("SpeedRatioRule"), speed);
  rules->AddInt64(Token("MinTimeToTrackAFigureMS"), 213);
  rules->AddInt(Token("MovingFactorToTrackAFigure"), 40);
  rules->AddRefData(Token("InnerRuleParameters"), inner);
  return rules;
}

// The speed-ratio rule is off in both presets; enabled, it refuses a sudden jump. Steps without
// time or distance take no part in the extremes; an average time step of 0 is guarded.
TEST(Lib2xTrackedRules, SpeedRatioRefusesJumpsAndGuardsItsAverages) {
  const test::CFlatGroundCalibrator calibrator(1024);
  CTrackedRuleSet rules;
  rules.Configure(nullptr, kWidth, SpeedRatioEnabled());
  EXPECT_EQ(rules.speed_ratio_.speed_ratio_limit2_, 16);
  EXPECT_EQ(rules.speed_ratio_.TimeWindowMultiplier(), 2);
  TFigureHistory jump = Script(60, [](int n) { return TCPoint<double>{2 + 0.75 * n / 25 + (n >= 58 ? 1.0 : 0), 3}; },
                               nullptr);
  CLineCollector log;
  EXPECT_FALSE(rules.Evaluate(jump, jump.front().time, jump.back().time, log));
  EXPECT_TRUE(std::regex_match(log.Joined(), std::regex(R"(  out of box counter methodSPI\n)"))) << log.Joined();

  CSpeedRatioRule speed;
  speed.Configure(SpeedRatioEnabled());
  std::vector<TFigureHistoryItem> items(5);
  for (int i = 0; i < 5; ++i) {
    items[size_t(i)].cx = 10 * i;
    items[size_t(i)].time = 1000; // the same millisecond
  }
  items[4].time = 1001;
  items[2].cx = items[1].cx; // no distance
  THistoryView view;
  for (const auto& i : items)
    view.push_back(&i);
  speed.Evaluate(view);
  EXPECT_EQ(speed.t_total_.count, 4);
  EXPECT_EQ(speed.x_total_.sum, 40);
  ASSERT_NE(speed.fastest_, nullptr);
  EXPECT_EQ(speed.fastest_, &items[4]);
  EXPECT_EQ(speed.slowest_, &items[4]);
}

TEST(Lib2xTrackedRules, ConfigurationPresetsAndDefaults) {
  CRefData rules;
  MakeRuleConfiguration(CRefData(), rules);
  int64_t minTime = 0;
  rules->GetInt64(Token("MinTimeToTrackAFigureMS"), minTime, 0);
  EXPECT_EQ(minTime, 213);
  EXPECT_EQ(rules->GetInt(Token("MovingFactorToTrackAFigure"), 0), 40);
  CTrackedRuleSet set;
  set.Configure(nullptr, kWidth, rules);
  EXPECT_EQ(set.moved_.moving_factor_, 2);
  EXPECT_EQ(set.moved_.min_move_, 4);
  EXPECT_FALSE(set.angle_.enabled_);
  EXPECT_FALSE(set.mls_.enabled_);
  EXPECT_EQ(set.mls_.Message(), "Nothing interresting");

  struct Case {
    const char* filtering;
    double meters;
    bool strict;
    int minMove;
  } cases[] = {{"strict", 2.5, true, 4}, {"Strict", 0.5, false, 1}, {"off", 2.0, false, 4}, {"strict ", 3.9, false, 9}};
  for (const Case& c : cases) {
    CRefData r;
    MakeRuleConfiguration(TrackerConfig(c.filtering, 300, c.meters), r);
    CTrackedRuleSet s;
    s.Configure(nullptr, kWidth, r);
    EXPECT_EQ(s.angle_.enabled_, c.strict) << c.filtering;
    EXPECT_EQ(s.out_of_biggest_box_.enabled_, c.strict);
    EXPECT_EQ(s.mls_.enabled_, c.strict);
    EXPECT_FALSE(s.speed_ratio_.enabled_);
    EXPECT_EQ(s.moved_.min_move_, c.minMove) << c.meters;
    EXPECT_EQ(s.lived_.time_to_track_, 300);
    if (c.strict) {
      EXPECT_EQ(s.angle_.time_limit_, 100);
      EXPECT_EQ(s.angle_.close_rad_multi_, 2);
      EXPECT_EQ(s.mls_.time_window_, 1000);
      EXPECT_FLOAT_EQ(s.mls_.ratio_limit_, 1.6f);
    } else {
      // A present sub-tree without the key takes the table's default.
      EXPECT_EQ(s.angle_.close_rad_multi_, 12);
      EXPECT_EQ(s.mls_.time_window_, 3000);
    }
    // The preset handed out is a copy: changing it changes nothing for the next caller.
    r->GetRefData(Token("InnerRuleParameters"))->GetRefData(Token("AngleRule"))->SetBool(Token("Enabled"), !c.strict);
  }
}

// Under "strict" with a calibrator that is not configured, the ground rules fall back and the
// path rule is not asked; the largest box as the newest item fails when not run from the start.
TEST(Lib2xTrackedRules, UnconfiguredCalibratorSkipsThePathRuleAndTheBoxRuleStartsAfterTheLargest) {
  const test::CFlatGroundCalibrator unconfigured(1024, std::nullopt, false);
  CTrackedRuleSet rules = Rules(TrackerConfig("strict"), &unconfigured);
  const TFigureHistory walk = Script(120, [](int n) { return TCPoint<double>{2 + 1.5 * n / 25, 3}; }, &unconfigured);
  CLineCollector log;
  EXPECT_TRUE(rules.Evaluate(walk, walk.front().time, walk.back().time, log)) << log.Joined();
  EXPECT_EQ(rules.mls_.Message(), "Nothing interresting");

  COutOfBiggestBoxRule box;
  CRefData config, inner, obb;
  obb->AddInt(Token("RunFromTheVeryBeginning"), 0);
  obb->AddBool(Token("Enabled"), true);
  inner->AddRefData(Token("OutOfBiggestBoxRule"), obb);
  config->AddRefData(Token("InnerRuleParameters"), inner);
  box.Configure(config);
  TFigureHistory h = walk;
  h.back().left = 0, h.back().right = 1, h.back().top = 0, h.back().bottom = 1000000;
  THistoryView view;
  for (const auto& i : h)
    view.push_back(&i);
  box.Evaluate(view);
  EXPECT_FALSE(box.Passed());
  box.Evaluate(THistoryView());
  EXPECT_FALSE(box.Passed());
}

TEST(Lib2xTrackedRules, EmptyHistoriesAndUnconfiguredRulesFailWithoutReadingPastTheEnd) {
  CTrackedRuleSet set;
  CLineCollector log;
  EXPECT_FALSE(set.Evaluate(TFigureHistory(), 0, 0, log));
  THistoryView none;
  set.moved_.Evaluate(none);
  set.speed_ratio_.Evaluate(none);
  set.angle_.Evaluate(none);
  set.mls_.Evaluate(none);
  EXPECT_EQ(set.angle_.Message(), "time_to_track_ < 0");
  EXPECT_EQ(set.mls_.Message(), "No calibrator");
  set.Configure(nullptr, kWidth, SpeedRatioEnabled());
  set.speed_ratio_.Evaluate(none);
  EXPECT_FALSE(set.speed_ratio_.Passed());
}

} // namespace
} // namespace ynq::tracker

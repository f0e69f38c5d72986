#include "legacy/lib1x/detectors/traffic/TrafficRegisters.h"

#include <gtest/gtest.h>

#include <set>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/detectors/traffic/TrafficFixture_test.h"

namespace {

using NBase::TVehicleEventItem;
using NBase::TVehicleEventRegister;

TEST(Lib1xTrafficRegister, HoldsAStillTrackedVehicleAndRestoresAfterTheTrackerDropsIt) {
  NTrafficTesting::CFakeTrafficTracker tracker(640, 480);
  tracker.AddFigure(7);
  TVehicleEventRegister reg;
  reg.SetHoldTime(5000);
  EXPECT_TRUE(reg.Register(7));
  EXPECT_FALSE(reg.Register(7)); // only the hold comes back
  reg.Publish();
  EXPECT_EQ(reg.GetOutput(), (std::vector<TVehicleEventItem>{{7, false}}));
  for (int i = 0; i < 1000; ++i)
    reg.TickGone(40, tracker);
  EXPECT_TRUE(reg.IsRegistered(7));
  tracker.RemoveFigure(7);
  reg.TickGone(4960, tracker);
  EXPECT_TRUE(reg.IsRegistered(7));
  reg.TickGone(40, tracker);
  EXPECT_FALSE(reg.IsRegistered(7));
  reg.Publish();
  EXPECT_EQ(reg.GetOutput(), (std::vector<TVehicleEventItem>{{7, true}}));
  reg.Publish();
  EXPECT_TRUE(reg.GetOutput().empty());
}

TEST(Lib1xTrafficRegister, PassagesExpireByElapsedTimeInIdOrderAndWriteTheirItem) {
  TVehicleEventRegister reg;
  reg.SetHoldTime(1000);
  EXPECT_TRUE(reg.RegisterPassage(9, 2, 71.5));
  reg.Tick(400);
  EXPECT_TRUE(reg.RegisterPassage(3, 4, 0));
  NBase::CKWData a, b, none;
  reg.WriteEventItem(9, a);
  reg.WriteEventItem(3, b);
  reg.WriteEventItem(5, none);
  EXPECT_EQ(a.ReadInteger("time_", -1), 600);
  EXPECT_DOUBLE_EQ(a.ReadDouble("SpeedKmPerH", 0), 71.5);
  EXPECT_EQ(a.ReadStdString("ObjectType", "-"), "C1");
  EXPECT_EQ(b.GetCount(), 1); // speed 0 and category 4 write nothing
  EXPECT_EQ(none.GetCount(), 0);
  reg.Tick(600);
  reg.Tick(400);
  reg.Publish();
  EXPECT_EQ(reg.GetOutput(), (std::vector<TVehicleEventItem>{{9, false}, {3, false}, {9, true}, {3, true}}));
  reg.RegisterPassage(20, 0, 50);
  reg.RegisterPassage(10, 0, 50);
  reg.Tick(1000);
  reg.Publish();
  EXPECT_EQ(reg.GetOutput(), (std::vector<TVehicleEventItem>{{20, false}, {10, false}, {10, true}, {20, true}}));
}

TEST(Lib1xTrafficRegister, IsDueAtMostEveryHalfSecond) {
  TVehicleEventRegister reg;
  reg.SetHoldTime(3000);
  EXPECT_FALSE(reg.IsDue(1, 10000));
  reg.Register(1);
  EXPECT_TRUE(reg.IsDue(1, 10000));
  EXPECT_FALSE(reg.IsDue(1, 10499));
  EXPECT_TRUE(reg.IsDue(1, 10500));
}

TEST(Lib1xTrafficStatistics, AverageCountsAnExpiredSampleOnceMoreAndCounterSlides) {
  NBase::TTimeWindowAverage avg;
  avg.SetWindow(1000);
  EXPECT_DOUBLE_EQ(avg.Add(60, 0, 1.0), 60);
  EXPECT_DOUBLE_EQ(avg.Add(90, 500, 0.1), (60 + 9) / 1.1);
  // The sample of time 0 is out of the window but still counts in this answer.
  EXPECT_DOUBLE_EQ(avg.Add(30, 1000, 1.0), (60 + 9 + 30) / 2.1);
  EXPECT_DOUBLE_EQ(avg.Add(30, 1100, 1.0), (9 + 30 + 30) / 2.1);
  NBase::TTimeWindowCounter count;
  count.SetWindow(1000);
  EXPECT_EQ(count.Add(1, 0), 1);
  EXPECT_EQ(count.Add(2, 999), 3);
  EXPECT_EQ(count.Add(0, 1000), 2);
  EXPECT_EQ(count.Add(0, 5000), 0);
}

struct THysteresisCase {
  int low, high;
  int64_t minimum;
  std::vector<int> values;
  // Per evaluation: the first letter of every query that answers (H high entered, R high restored,
  // D high to low, L low entered, r low restored, U low to high).
  std::vector<std::string> answers;
};

std::string Answers(const NBase::TLimitHysteresis<int>& h) {
  std::string s;
  s += h.IsHighEntered() ? "H" : "";
  s += h.IsHighRestored() ? "R" : "";
  s += h.IsHighToLow() ? "D" : "";
  s += h.IsLowEntered() ? "L" : "";
  s += h.IsLowRestored() ? "r" : "";
  s += h.IsLowToHigh() ? "U" : "";
  return s;
}

TEST(Lib1xTrafficStatistics, LimitStatesAnswerOnTheFrameOfTheChange) {
  const THysteresisCase cases[] = {
      // Exactly the high limit stays between the limits, one more is above; exactly low is low.
      {5, 10, 0, {10, 11, 11, 7, 5, 11, 0, 6}, {"", "H", "", "R", "L", "HU", "DL", "r"}},
      // Equal limits are never configured.
      {50, 50, 0, {100, 0, 100}, {"", "", ""}},
      {0, 0, 0, {1, 0, 1}, {"", "", ""}},
      // The speed object answers only from its 10th evaluation.
      {40, 100, 10, {30, 30, 30, 30, 30, 30, 30, 30, 30, 120, 50}, {"", "", "", "", "", "", "", "", "", "HU", "R"}},
      {40, 100, 10, {50, 50, 50, 50, 50, 50, 50, 50, 120, 50}, {"", "", "", "", "", "", "", "", "", "R"}},
  };
  for (const auto& c : cases) {
    NBase::TLimitHysteresis<int> h;
    h.Init(c.low, c.high, c.minimum);
    for (size_t i = 0; i < c.values.size(); ++i) {
      h.Evaluate(c.values[i]);
      EXPECT_EQ(Answers(h), c.answers[i]) << "limits " << c.low << "/" << c.high << " evaluation " << i;
    }
  }
}

} // namespace

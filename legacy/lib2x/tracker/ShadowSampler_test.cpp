/*
 * Runs the sampler with hand-picked times and figures, checking when samples are due, how progress
 * is computed and what the status text says.
 */
#include "legacy/lib2x/tracker/ShadowSampler.h"

#include <gtest/gtest.h>

#include "legacy/lib2x/tracker/Figure.h"
#include "legacy/lib2x/tracker/TrackerTesting_test.h"

namespace ynq {
namespace {

TEST(Lib2xShadowSampler, SamplesSomeTimeApartDecide) {
  tracker::CFigure object(320), shadow(320);
  shadow.shadow_class_ = 1;
  CShadowSampler s;
  s.Reset(3, 300, false);
  ASSERT_TRUE(s.NeedsSample(1000));
  s.AddSample(object, 1000);
  EXPECT_FALSE(s.NeedsSample(1300));
  ASSERT_TRUE(s.NeedsSample(1301));
  s.AddSample(object, 1301);
  // Three samples 300 apart span 600 and start at 1000, so at 1301 the progress is 301 / 600 and
  // 1000 + 600 - 1301 = 299 remain.
  EXPECT_FLOAT_EQ(s.GetProgress(1301), 301 / 600.f);
  EXPECT_EQ(s.GetRemainingTime(1301), 299);
  test::CLineCollector pending;
  s.ShowStatus(1301, pending);
  // Two of three samples round to 67 %, and the check part is present because the status time
  // equals the last sample's.
  EXPECT_EQ(pending.Joined(), "Shadow filtering status:  67%  2 object samples  0 shadows/reflection samples"
                              "  minimum 299ms to finnish  check[2/3]: Object ");
  ASSERT_TRUE(s.NeedsSample(1602));
  s.AddSample(object, 1602);
  EXPECT_TRUE(s.IsFinished());
  EXPECT_TRUE(s.IsDecided());
  EXPECT_FALSE(s.NeedsSample(5000));
  test::CLineCollector done;
  s.ShowStatus(1700, done);
  // At 1700 no sample was taken, so the check part is absent.
  EXPECT_EQ(done.Joined(), "Obj");

  CShadowSampler mixed;
  mixed.Reset(3, 300, false);
  mixed.AddSample(object, 1000);
  mixed.AddSample(shadow, 1301);
  mixed.AddSample(object, 1602);
  // One shadow sample is enough to deny the decision, even with the needed three taken.
  EXPECT_FALSE(mixed.IsDecided());

  CShadowSampler off;
  off.Reset(3, 300, true);
  EXPECT_TRUE(off.IsDecided());
  EXPECT_TRUE(off.IsFinished());
  EXPECT_EQ(off.GetProgress(99), 1.f);
  test::CLineCollector status;
  off.ShowStatus(5, status);
  // A filter that is off counts as decided, hence "Obj" without a single sample.
  EXPECT_EQ(status.Joined(), "shadow filtering offObj");
}

// One sample needed: its samples span no time, so the progress is complete instead of 0 / 0.
TEST(Lib2xShadowSampler, OneSampleNeededIsCompleteProgress) {
  CShadowSampler s;
  s.Reset(1, 300, false);
  tracker::CFigure f(320);
  s.AddSample(f, 1000);
  EXPECT_EQ(s.GetProgress(1000), 1.f);
  EXPECT_EQ(s.GetProgress(4000), 1.f);
}

} // namespace
} // namespace ynq

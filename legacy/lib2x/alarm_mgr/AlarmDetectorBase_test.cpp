/*
 * Checks the detector base through a small counting detector and a receiver that records events
 * and metadata. The tests feed hand-picked times, so due frames, delays and timeouts are exact and
 * need no clock. They cover the filter and timer on their own, the limits taken from a
 * configuration, the metadata of processed and skipped frames, the alarm edges, and the reason
 * passed up from an analytics object.
 */
#include "legacy/lib2x/alarm_mgr/AlarmDetectorBase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "legacy/lib2x/alarm_mgr/CountingDetector_test.h"
#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/detector/Receiver_test.h"
#include "legacy/lib2x/detector/RefusingVCA_test.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// Keeps the tree's order and any repeated keys, so comparing the result also catches reordered or
// doubled items.
std::vector<std::string> Keys(const CRefData& tree) {
  std::vector<std::string> out;
  for (int i = 0; i < tree->Count(); ++i)
    out.push_back(tree->GetItemName(i).c_str());
  return out;
}

TEST(Lib2xAlarmDetectorBase, FrameTimerAndHysteresis) {
  CFrameTimer timer;
  // The third time runs backwards: the timer reports state 2 and a delta of 0 instead of -20.
  const int64_t times[] = {1000, 1040, 1020};
  const int states[] = {1, 0, 2};
  const int64_t deltas[] = {0, 40, 0};
  for (int i = 0; i < 3; ++i) {
    timer.Update(times[i]);
    EXPECT_EQ(timer.state, states[i]);
    EXPECT_EQ(timer.delta, deltas[i]);
  }

  CAlarmHysteresis h;
  h.signal_delay_ = 100;
  h.restore_delay_ = 0;
  h.signal_threshold_ = 60;
  h.restore_threshold_ = 40;
  EXPECT_FALSE(h.Update(100, 0));
  EXPECT_FLOAT_EQ(h.progress_, 0);
  EXPECT_FALSE(h.Update(100, 50));
  EXPECT_FLOAT_EQ(h.progress_, 50);
  // Exactly 100 ms after the start: reaching the signal delay is enough to raise.
  EXPECT_TRUE(h.Update(100, 100));
  EXPECT_FLOAT_EQ(h.progress_, 1);
  EXPECT_TRUE(h.Update(0, 110));   // restore starts; a delay of 0 ends it on a later update
  EXPECT_FALSE(h.Update(0, 111));
  EXPECT_FALSE(h.Update(100, 200));
  EXPECT_FALSE(h.Update(0, 250));  // the signal start is cleared by a low value
  // The wait began anew at this call. Had the start at 200 survived the low value, 100 ms would
  // have passed and the alarm would be up.
  EXPECT_FALSE(h.Update(100, 300));
}

TEST(Lib2xAlarmDetectorBase, FpsLimitsAndViolationTimes) {
  struct Case {
    double fps;
    int64_t interval;
  } cases[] = {{25, 40}, {3, 334}, {0, 2147483647}, {-1, 0}};
  for (const Case& c : cases) {
    TReceiver receiver;
    CCountingDetector d(&receiver, false, CGuid{});
    CRefData config;
    config->AddDouble(Token("FpsLimit"), c.fps);
    d.Configure(config, 1, 0, 0);
    EXPECT_EQ(d.ProcessIntervalMs(), c.interval) << c.fps;
    bool processed = false, aux = false;
    d.Run(processed, false, aux, 1000);
    EXPECT_TRUE(processed) << c.fps;  // the first frame is processed whatever the limit
  }
  TReceiver receiver;
  CCountingDetector d(&receiver, false, CGuid{});
  // Before any configuration there is no violation time to build a latency on.
  EXPECT_EQ(d.GetMaxVirtualAlarmLatency(), -1);
  CRefData config;
  config->AddInt64(Token("ViolationTimeMs"), -5);
  config->AddInt(Token("RestoreDelayMs"), 7);  // not an Int64: the default
  config->AddString(Token("DisplayName"), "Hall");
  d.Configure(config, 1, 0, 0);
  EXPECT_EQ(d.ViolationTimeMs(), 0);
  // The violation time of -5 was raised to 0, which leaves just the fixed 20000.
  EXPECT_EQ(d.GetMaxVirtualAlarmLatency(), 20000);
  const CRefData base = d.GetConfig();
  EXPECT_EQ(Keys(base), (std::vector<std::string>{"DisplayName", "Description", "Version", "ViolationTimeMs",
                                                  "RestoreDelayMs", "FpsLimit"}));
  EXPECT_STREQ(base->GetString(Token("DisplayName"), "").c_str(), "Hall");
  int64_t restore = -1;
  base->GetInt64(Token("RestoreDelayMs"), restore, -1);
  EXPECT_EQ(restore, 0);
}

TEST(Lib2xAlarmDetectorBase, MetadataOfProcessedAndSkippedRuns) {
  TReceiver receiver;
  CCountingDetector d(&receiver, false, CGuid{});
  // Both flags start as true so that the check below proves Run clears processed itself.
  bool processed = true, aux = true;
  d.Run(processed, false, aux, 0);  // not configured: nothing
  EXPECT_FALSE(processed);
  EXPECT_TRUE(receiver.metadata.empty());

  CRefData config;
  // 10 fps makes the interval 100 ms, on which the times below depend.
  config->AddDouble(Token("FpsLimit"), 10.0);
  d.Configure(config, 1, 0, 0);
  d.Run(processed, true, aux, 1000);  // skipped before anything was processed
  ASSERT_EQ(receiver.metadata.size(), 1u);
  CRefData data = receiver.metadata[0]->GetRefData(Token("Data"));
  // With nothing processed yet there is no content to repeat, so the metadata holds only the
  // stamped keys and no "Osd".
  EXPECT_EQ(Keys(data), (std::vector<std::string>{"TimestampMs", "Predicted", "Version"}));
  EXPECT_TRUE(data->GetBool(Token("Predicted"), false));

  d.Run(processed, false, aux, 1050);  // due (the skipped run still counted as due): too early
  EXPECT_FALSE(processed);
  // Counted from the skipped frame at 1000, 100 ms have now passed.
  d.Run(processed, false, aux, 1100);
  EXPECT_TRUE(processed);
  data = receiver.metadata.back()->GetRefData(Token("Data"));
  EXPECT_EQ(data->GetInt(Token("Frame"), 0), 1);
  EXPECT_FALSE(data->GetBool(Token("Predicted"), true));
  EXPECT_TRUE(data->HasKey(Token("Osd")));
  EXPECT_STREQ(receiver.metadata.back()->GetString(Token("Class"), "").c_str(), "AlarmDetectorCounting");

  d.Run(processed, true, aux, 1150);
  data = receiver.metadata.back()->GetRefData(Token("Data"));
  EXPECT_EQ(data->GetInt(Token("Frame"), 0), 1);  // the last processed content, predicted
  EXPECT_TRUE(data->GetBool(Token("Predicted"), false));
  // Five runs, yet Process was reached once, at 1100.
  EXPECT_EQ(d.frames, 1);

  CCountingDetector other(&receiver, false, CGuid{});
  // Both were built with an all-zero id, so each must have drawn its own.
  EXPECT_NE(std::memcmp(other.Id().bytes, d.Id().bytes, 16), 0);
  CGuid given;
  // A single non-zero byte, the last, checks that the whole id is compared before a new one is
  // drawn.
  given.bytes[15] = 9;
  EXPECT_EQ(CCountingDetector(&receiver, false, given).Id().bytes[15], 9);

  d.SetDisabled(true);
  EXPECT_EQ(d.GetState(), dsDisabled);
  EXPECT_FALSE(d.IsOperational());
}

TEST(Lib2xAlarmDetectorBase, SetAlarmRaisesAndEndsSignals) {
  TReceiver receiver;
  CCountingDetector d(&receiver, false, CGuid{});
  d.Configure(CRefData(), 1, 0, 0);
  d.SetAlarm(true, 10);
  // The level is unchanged, so this must add no second signal; the event count below would show
  // it.
  d.SetAlarm(true, 20);
  EXPECT_EQ(d.GetState(), dsSignal);
  d.SetAlarm(false, 30);
  EXPECT_EQ(d.GetState(), dsNormal);
  ASSERT_EQ(receiver.events.size(), 3u);  // normal, signal, restore
  EXPECT_EQ(receiver.events[1].type, detSignal);
  EXPECT_EQ(receiver.events[2].type, detRestore);
  // A signal left alone restores itself after three hours, at the time of the run.
  d.SetAlarm(true, 100);
  bool processed = false, aux = false;
  // The signal began at 100, so this run comes one millisecond after the timeout has elapsed. No
  // SetAlarm call is involved: the restore comes from the timeout check at the start of the run.
  d.Run(processed, false, aux, 101 + kSignalTimeoutMs);
  EXPECT_EQ(receiver.events.back().type, detRestore);
  EXPECT_EQ(receiver.events.back().time, 101 + kSignalTimeoutMs);
}

// A detector whose analytics object refuses becomes not configured with that object's reason
// and location; an answer that already has a reason keeps it.
TEST(Lib2xAlarmDetectorBase, ADetectorReportsItsRefusingAnalyticsObject) {
  // Works without a receiver, since this test reads only the state and the answer.
  CCountingDetector detector(nullptr, false, CGuid{});
  detector.Configure(CRefData(), 1, 0, 0);
  TRefusing cover("too dark");
  detector.AddSubObject("vca_cover_", &cover, &detector);
  // The detector has several bases, so the cast picks the event manager part whose address the
  // object was given.
  EXPECT_EQ(&cover.EventMgr(), static_cast<CAlarmEventMgr*>(&detector));
  EXPECT_EQ(cover.Name(), "vca_cover_");
  // The object refuses here, but the detector learns of it only when CheckSubObjects asks.
  cover.Configure(CRefData(), 80, 60, 0);
  detector.CheckSubObjects();
  EXPECT_EQ(detector.GetState(), dsNotConfigured);
  EXPECT_EQ(std::string(detector.Result()->GetString(Token("Reason"), "").c_str()), "too dark");
  EXPECT_EQ(std::string(detector.Result()->GetString(Token("Location"), "").c_str()), "vca_cover_");
  // A second check changes nothing: the answer has its reason.
  cover.reason = "other";
  detector.CheckSubObjects();
  // Still just "Reason" and "Location": the second check returned at the existing reason and
  // appended nothing.
  EXPECT_EQ(detector.Result()->Count(), 2);
}

} // namespace
} // namespace ynq

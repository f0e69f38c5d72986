// The tripwire detector through the virtual alarm manager's exports: a figure crossing down and up
// signals at each crossing and restores 5000 ms after the last; figures beside the line or born on
// it raise nothing; the saved configuration's checksum is zlib's Adler-32.
#include "legacy/lib1x/alarm/AlarmDetectorTripwire.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "legacy/lib1x/alarm/RuleSceneHost_test.h"

namespace {

using NBase::CKWData;
using rulehost::CSceneHost;
using rulescene::At;

CKWData LineConfig() {
  CKWData config;
  config.AddInteger("Num_coords", 2);
  const CKWData coords = rulehost::Points({{0, 8000}, {16383, 8000}});
  config.AddKWData("Coords", &coords);
  return config;
}

// Figure 1 from y0 to y1 at 400 a step; the events of every step.
std::vector<std::vector<rulehost::TEvent>> Walk(CSceneHost& host, int64_t id, int32_t x, int32_t y0, int32_t y1) {
  std::vector<std::vector<rulehost::TEvent>> frames;
  const int32_t step = y1 > y0 ? 400 : -400;
  for (int32_t y = y0; step > 0 ? y <= y1 : y >= y1; y += step)
    frames.push_back(host.Frame({At(id, x, y)}));
  return frames;
}

TEST(Lib1xAlarmDetectorTripwire, SignalsEachCrossingAndRestoresAfterTheLast) {
  CSceneHost host;
  const CKWData setReply = host.Add(1, "AlarmDetectorTripwire", LineConfig());
  EXPECT_EQ(setReply.GetCount(), 0);
  auto events = host.Detect();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].code, 0);
  EXPECT_EQ(events[1].code, 1);
  EXPECT_EQ(events[1].info.ReadStdString("Description", ""), "Tripwiredetector initialized");

  int signals = 0, crossingFrame = -1, frame = 0;
  for (const auto& frameEvents : Walk(host, 1, 8000, 1000, 12000)) {
    if (CSceneHost::Count(frameEvents, 3)) {
      ++signals;
      crossingFrame = frame;
    }
    ++frame;
  }
  EXPECT_EQ(signals, 1);
  // The frame the figure's box leaves the line (its top below 8000): centre 8800 + a step.
  EXPECT_EQ(crossingFrame, (8800 - 1000) / 400 + 1);
  const CKWData& crossings = host.Report(1).ReadKWData("Crossings");
  EXPECT_EQ(crossings.ReadInteger("LTR", -1), 1);
  EXPECT_EQ(crossings.ReadInteger("RTL", -1), 0);
  EXPECT_EQ(host.Report(1).ReadStdString("Direction", ""), "Both");

  // Back up: a second signal while already signalling.
  const int32_t upStart = host.Time();
  int32_t lastCrossing = 0;
  frame = 1;
  for (const auto& frameEvents : Walk(host, 1, 8000, 12000, 1000)) {
    if (CSceneHost::Count(frameEvents, 3)) {
      ++signals;
      lastCrossing = upStart + 40 * frame;
    }
    ++frame;
  }
  EXPECT_EQ(signals, 2);
  EXPECT_EQ(host.Report(1).ReadKWData("Crossings").ReadInteger("RTL", -1), 1);
  // Standing above the line: the restore more than 5000 ms after the last crossing, once.
  int restores = 0;
  int32_t restoredAt = 0;
  for (int k = 0; k < 150; ++k) {
    const auto e = host.Frame({At(1, 8000, 1000)});
    if (CSceneHost::Count(e, 4)) {
      ++restores;
      restoredAt = host.Time();
      EXPECT_EQ(e[0].state, "desRestored");
    }
  }
  EXPECT_EQ(restores, 1);
  EXPECT_GT(restoredAt - lastCrossing, 5000);
  EXPECT_LE(restoredAt - lastCrossing, 5040);
}

TEST(Lib1xAlarmDetectorTripwire, FiguresBesideOrBornOnTheLineRaiseNothing) {
  CSceneHost host;
  host.Add(1, "AlarmDetectorTripwire", LineConfig());
  host.Detect();
  int events = 0;
  for (const auto& e : Walk(host, 1, 4000, 1000, 6400))
    events += static_cast<int>(e.size());
  for (const auto& e : Walk(host, 1, 4000, 6400, 1000))
    events += static_cast<int>(e.size());
  for (const auto& e : Walk(host, 2, 12000, 8000, 12000)) // born on the line
    events += static_cast<int>(e.size());
  EXPECT_EQ(events, 0);
  EXPECT_EQ(host.Report(1).ReadKWData("Crossings").ReadInteger("LTR", -1), 0);
  EXPECT_EQ(host.Report(1).ReadKWData("Crossings").ReadInteger("RTL", -1), 0);
}

TEST(Lib1xAlarmDetectorTripwire, SavedConfigurationAndItsChecksum) {
  CSceneHost host;
  host.Add(1, "AlarmDetectorTripwire", LineConfig());
  const CKWData parameters = host.GetDetector(1).ReadKWData("Parameters");
  ASSERT_EQ(parameters.GetCount(), 3);
  EXPECT_STREQ(parameters.GetName(0), "Initialized");
  EXPECT_STREQ(parameters.GetName(1), "Config");
  EXPECT_STREQ(parameters.GetName(2), "CRC");
  const CKWData& config = parameters.ReadKWData("Config");
  EXPECT_EQ(config.GetType(config.IndexOf("ShutDownAtLowBrightness")), 'B');
  EXPECT_STREQ(config.GetName(config.IndexOf("ShutDownAtLowBrightness")), "ShutDownAtLowBrightness");
  NBase::CKWMem form(0);
  config.SaveToKWMem(form);
  EXPECT_EQ(static_cast<uint32_t>(parameters.ReadInteger("CRC", 0)),
            static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), form.GetPtr(0), static_cast<uInt>(form.Size()))));

  // The same parameters back: the shortcut, InitCompleted with the ready text.
  host.Detect();
  EXPECT_EQ(host.Set(1, parameters, nullptr).GetCount(), 0);
  auto events = host.Detect();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].info.ReadStdString("Description", ""), "Tripwiredetector initialized");
  // A changed "Config" under the old "CRC" is read: the line moves.
  CKWData changed;
  changed.AddBoolean("Initialized", true);
  CKWData moved = LineConfig();
  moved.Delete("Coords");
  const CKWData coords = rulehost::Points({{0, 3000}, {16383, 3000}});
  moved.AddKWData("Coords", &coords);
  changed.AddKWData("Config", &moved);
  changed.AddInteger("CRC", parameters.ReadInteger("CRC", 0));
  EXPECT_EQ(host.Set(1, changed, nullptr).GetCount(), 0);
  host.Frame({});
  EXPECT_EQ(host.Report(1).ReadKWData("Lines").GetKWDataAt(0).ReadInteger("y", 0), 3000);
}

} // namespace

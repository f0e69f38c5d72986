#include "legacy/lib2x/alarm_mgr/AlarmDetectorCover.h"

#include <gtest/gtest.h>

#include <string>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/detector/Receiver_test.h"
#include "legacy/lib2x/vca/Scenes_test.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// One rectangle mask in pixels of a 320-wide picture (5 px = 256 virtual units).
CRefData RectMask(int x0, int y0, int x1, int y1) {
  TCArray<short, 1> polygon;
  polygon.SetSize(8);
  const int p[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
  for (int k = 0; k < 8; ++k)
    polygon[k] = static_cast<short>(p[k] * 16384 / 320);
  CRefData masks, config;
  masks->AddShortArray(kKeyUnnamed, polygon);
  config->AddRefData(Token("Masks"), masks);
  return config;
}

TEST(Lib2xAlarmDetectorCover, MasksTooSmallForTheSensitivity) {
  struct TCase {
    int width, height; // of the mask, pixels
    const char* reason;
  };
  // At "Sensitivity" 50 h = 0.3311 % of the picture and h / 0.66667 = 0.4966 %.
  const TCase cases[] = {
      {10, 20, CAlarmDetectorCover::kMaskAlwaysInAlarm}, // 0.26 %
      {15, 20, CAlarmDetectorCover::kMaskNoRestore},     // 0.39 %
      {40, 20, nullptr},                                 // 1.04 %
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.width);
    CAlarmDetectorCover cover(nullptr, false, CGuid{});
    cover.SetImageCache(nullptr, 320, 240);
    const CRefData answer = cover.Configure(RectMask(100, 100, 100 + c.width, 100 + c.height), 1, 0, 0);
    EXPECT_EQ(cover.Object().MaskArea(), c.width * c.height);
    if (c.reason) {
      EXPECT_EQ(cover.GetState(), dsNotConfigured);
      EXPECT_EQ(answer->GetString(Token("Reason"), "").c_str(), std::string(c.reason));
      EXPECT_EQ(answer->GetString(Token("Location"), "?").c_str(), std::string());
    } else {
      EXPECT_EQ(cover.GetState(), dsInit);
      EXPECT_FALSE(answer->HasKey(Token("Reason")));
    }
  }
}

// The scene at 1 fps, flat (a lens covered: no structure, no noise the equalisation could
// stretch) from `flatFrom` to `flatTo` seconds; the events and what went to
// standard output.
struct TRun {
  std::vector<CAlarmEventRecord> alarms;
  std::string printed;
};

TRun Covered(int flatFrom, int flatTo, int seconds) {
  TReceiver receiver;
  CAlarmDetectorCover cover(&receiver, false, CGuid{});
  cover.SetImageCache(nullptr, 320, 240);
  cover.Configure(CRefData(), 1, 0, 0);
  lib2xscenes::TNoise noise;
  testing::internal::CaptureStdout();
  for (int s = 0; s <= seconds; ++s) {
    TCImageView<TTGray> frame;
    const bool flat = s >= flatFrom && s < flatTo;
    lib2xscenes::Render(frame, 320, 240, noise, flat ? 0 : 2, 0, !flat, !flat);
    bool processed = false, aux = false;
    cover.RunWithImage(processed, false, aux, s * 1000, frame);
  }
  TRun run;
  run.printed = testing::internal::GetCapturedStdout();
  for (const CAlarmEventRecord& e : receiver.events)
    if (e.code == kEventAlarm)
      run.alarms.push_back(e);
  return run;
}

TEST(Lib2xAlarmDetectorCover, SignalAndRestoreAlsoOnStandardOutputBehindTheSwitch) {
  CAlarmDetectorCover::SetConsoleOutput(true);
  const TRun run = Covered(10, 25, 40);
  ASSERT_EQ(run.alarms.size(), 2u);
  EXPECT_EQ(run.alarms[0].type, detSignal);
  // Flat from 10 s; the window must fill with flat frames and then ViolationTimeMs pass.
  EXPECT_GE(run.alarms[0].time, 11000);
  EXPECT_LE(run.alarms[0].time, 18000);
  EXPECT_EQ(run.alarms[1].type, detRestore);
  EXPECT_GT(run.alarms[1].time, 25000);
  EXPECT_EQ(run.printed, "SIGNAL\nRESTORE\n");

  CAlarmDetectorCover::SetConsoleOutput(false);
  const TRun quiet = Covered(10, 25, 40);
  EXPECT_EQ(quiet.alarms.size(), 2u);
  EXPECT_EQ(quiet.printed, "");
  CAlarmDetectorCover::SetConsoleOutput(true);
  // A textured scene all along: nothing.
  EXPECT_TRUE(Covered(100, 100, 30).alarms.empty());
}

} // namespace
} // namespace ynq

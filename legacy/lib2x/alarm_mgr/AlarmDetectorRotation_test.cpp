/*
 * Tests the rotation detector with one configured line at a time. One test checks what the
 * configuration answers for a line that is too short, the other plays a flat scene at full
 * sensitivity and counts the signals.
 */
#include "legacy/lib2x/alarm_mgr/AlarmDetectorRotation.h"

#include <gtest/gtest.h>

#include <string>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/detector/Receiver_test.h"
#include "legacy/lib2x/vca/Scenes_test.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

CRefData OneLine(int x0, int y0, int x1, int y1) {
  CRefData line, lines, config;
  line->AddInt(Token("X0"), x0);
  line->AddInt(Token("Y0"), y0);
  line->AddInt(Token("X1"), x1);
  line->AddInt(Token("Y1"), y1);
  lines->AppendRefData(line);
  config->AddRefData(Token("Lines"), lines);
  return config;
}

TEST(Lib2xAlarmDetectorRotation, ShortLineReportedInTheAnswer) {
  CAlarmDetectorRotation rotation(nullptr, false, CGuid{});
  rotation.SetImageCache(nullptr, 320, 240);
  // The line is 200 units long, little more than one percent of the 16384 that the line in the
  // other test spans.
  const CRefData answer = rotation.Configure(OneLine(1000, 1000, 1200, 1000), 1, 0, 0);
  EXPECT_EQ(rotation.GetState(), dsNotConfigured);
  const CRefData status = answer->GetRefData(Token("LineStatus"));
  ASSERT_EQ(status->Count(), 1);
  EXPECT_EQ(status->At(0).type, rdtBool);
  EXPECT_EQ(status->At(0).value[0], 0);
  EXPECT_FALSE(std::string(answer->GetString(Token("Reason"), "").c_str()).empty());
  // The location is the name under which the detector's constructor registered the object.
  EXPECT_EQ(answer->GetString(Token("Location"), "").c_str(), std::string("vca_rotation_"));
}

TEST(Lib2xAlarmDetectorRotation, FullSensitivityAlarmsOnEveryFrameButAFullShare) {
  // Thresholds 0 and 0: once out of initialising and past ViolationTimeMs the alarm is up; it
  // ends only on a frame whose lines are found along their whole length.
  TReceiver receiver;
  CAlarmDetectorRotation rotation(&receiver, false, CGuid{});
  rotation.SetImageCache(nullptr, 320, 240);
  CRefData config = OneLine(0, 10240, 16384, 10240); // along nothing: a flat wall
  // 100 * 100 / 110 + 10 is about 100.9, which is capped at 100 and leaves a signal threshold of
  // 0.
  config->AddDouble(Token("Sensitivity"), 100.0);
  rotation.Configure(config, 1, 0, 0);
  lib2xscenes::TNoise noise;
  TCImageView<TTGray> frame;
  lib2xscenes::Render(frame, 320, 240, noise, 2, 0, false, false);
  int signals = 0;
  // The same frame is shown once a second for 20 seconds. The events are cleared after each count,
  // so that none is counted twice.
  for (int s = 0; s <= 20; ++s) {
    bool processed = false, aux = false;
    rotation.RunWithImage(processed, false, aux, s * 1000, frame);
    for (const CAlarmEventRecord& e : receiver.events)
      signals += e.code == kEventAlarm && e.type == detSignal;
    receiver.events.clear();
    if (s <= 5) {
      EXPECT_EQ(signals, 0) << s;
    }
  }
  // Exactly one signal also shows that the alarm did not end and start again in the meantime.
  EXPECT_EQ(signals, 1);
  EXPECT_EQ(rotation.GetState(), dsSignal);
}

} // namespace
} // namespace ynq

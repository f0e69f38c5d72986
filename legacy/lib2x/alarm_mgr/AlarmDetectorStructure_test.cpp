/*
 * Checks how the cover and rotation detectors turn "Sensitivity" into thresholds and which
 * settings they report. Each detector is built, given a 320 x 240 picture size and then
 * configured; no frame is run, so a null receiver and a null cache are enough. The expected
 * thresholds come from a separate Python script, read through a pipe.
 */
#include "legacy/lib2x/alarm_mgr/AlarmDetectorStructure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "legacy/lib2x/alarm_mgr/AlarmDetectorCover.h"
#include "legacy/lib2x/alarm_mgr/AlarmDetectorRotation.h"
#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

TEST(Lib2xStructureDetectors, ThresholdsFromSensitivityAsRecomputedInPython) {
  const double sensitivities[] = {0, 25, 50, 80, 99.5, 100};
  // One run of the script serves all sensitivities: it must print four numbers for each argument,
  // in argument order, because the loop below reads them in step.
  std::string command = "python3 " KW_SOURCE_ROOT "/legacy/lib2x/alarm_mgr/structure_thresholds.py";
  for (double s : sensitivities)
    command += " " + std::to_string(s);
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  for (double s : sensitivities) {
    SCOPED_TRACE(s);
    // In order: cover signal, cover restore, rotation signal, rotation restore.
    float expected[4];
    ASSERT_EQ(std::fscanf(pipe, "%f %f %f %f", &expected[0], &expected[1], &expected[2], &expected[3]), 4);
    CRefData config;
    config->AddDouble(Token("Sensitivity"), s);
    CAlarmDetectorCover cover(nullptr, false, CGuid{});
    CAlarmDetectorRotation rotation(nullptr, false, CGuid{});
    cover.SetImageCache(nullptr, 320, 240);
    rotation.SetImageCache(nullptr, 320, 240);
    cover.Configure(config, 1, 0, 0);
    rotation.Configure(config, 1, 0, 0);
    // Compared exactly, so the script has to arrive at the same float and not just a close one.
    EXPECT_EQ(cover.SignalThreshold(), expected[0]);
    EXPECT_EQ(cover.RestoreThreshold(), expected[1]);
    EXPECT_EQ(rotation.SignalThreshold(), expected[2]);
    EXPECT_EQ(rotation.RestoreThreshold(), expected[3]);
    // The filter must hold the same numbers as the detector, which shows that Configure reached
    // it.
    EXPECT_EQ(cover.AlarmFilter().signal_threshold_, expected[0]);
    EXPECT_EQ(rotation.AlarmFilter().restore_threshold_, expected[3]);
  }
  // A nonzero status means the script failed, even if its output could be read.
  EXPECT_EQ(pclose(pipe), 0);
  // The published table, to its printed digits.
  CRefData fifty;
  CAlarmDetectorCover cover(nullptr, false, CGuid{});
  cover.SetImageCache(nullptr, 320, 240);
  cover.Configure(fifty, 1, 0, 0);
  // The empty configuration gives sensitivity 50; the tolerance is half a unit of the third
  // decimal.
  EXPECT_NEAR(cover.SignalThreshold(), 99.669, 5e-4);
  EXPECT_NEAR(cover.RestoreThreshold(), 99.503, 5e-4);
}

TEST(Lib2xStructureDetectors, DefaultsConfigurationAndMistypedSensitivity) {
  CAlarmDetectorRotation rotation(nullptr, false, CGuid{});
  rotation.SetImageCache(nullptr, 320, 240);
  CRefData config;
  config->AddInt(Token("Sensitivity"), 80); // not a Double: 50
  rotation.Configure(config, 1, 0, 0);
  EXPECT_EQ(rotation.Sensitivity(), 50);
  const CRefData got = rotation.GetConfig();
  EXPECT_EQ(got->GetDouble(Token("FpsLimit"), 0), 1.0);
  EXPECT_EQ(got->GetDouble(Token("Sensitivity"), 0), 50);
  // This key comes from the analytics object, so it shows that the object's settings are merged
  // in.
  EXPECT_EQ(got->GetInt(Token("EdgeMagnitudeTresh"), 0), 4);
  int64_t violation = 0;
  // The fallback -1 differs from the expected 1000, so a missing key cannot pass.
  got->GetInt64(Token("ViolationTimeMs"), violation, -1);
  EXPECT_EQ(violation, 1000);
  EXPECT_EQ(rotation.WorkingResolution().dx, 320);
}

} // namespace
} // namespace ynq

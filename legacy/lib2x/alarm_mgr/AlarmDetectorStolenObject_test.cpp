#include "legacy/lib2x/alarm_mgr/AlarmDetectorStolenObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "legacy/lib2x/alarm_mgr/AlarmMgr.h"
#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/detector/Receiver_test.h"
#include "legacy/lib2x/vca/ShelfScene_test.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

constexpr int kW = 320, kH = 240;

// The box of the shelf scene with a few pixels around it, at 320 x 240.
CRefData StolenConfig(double sensitivity, int x0 = 112, int y0 = 80, int x1 = 208, int y1 = 164) {
  const CRefData masks = ShelfRectMasks(x0, y0, x1, y1, kW);
  CRefData resolution;
  resolution->AddInt(Token("Width"), kW);
  resolution->AddInt(Token("Height"), kH);
  CRefData config;
  config->AddRefData(Token("Masks"), masks);
  config->AddDouble(Token("Sensitivity"), sensitivity);
  config->AddRefData(Token("Resolution"), resolution);
  return config;
}

struct TRun {
  std::vector<double> alarmPercent;
  std::vector<int64_t> times;
};

// Frames at the detector's own rate (5 a second) through its run.
void Play(CAlarmDetectorStolenObject& d, CShelfScene& scene, int64_t from, int64_t to, bool box, TRun* run = nullptr,
          TReceiver* receiver = nullptr) {
  for (int64_t t = from; t < to; t += 200) {
    bool processed = false, aux = false;
    const TCImageView<TTGray> frame = scene.Gray(box, 0);
    const CRefData details = d.RunWithImage(processed, false, aux, t, frame);
    if (processed && run && receiver) {
      run->alarmPercent.push_back(details->GetDouble(Token("AlarmPercent"), -1));
      run->times.push_back(t);
    }
  }
}

std::vector<const CAlarmEventRecord*> Alarms(const TReceiver& receiver, int type) {
  std::vector<const CAlarmEventRecord*> out;
  for (const CAlarmEventRecord& e : receiver.events)
    if (e.code == kEventAlarm && e.type == type)
      out.push_back(&e);
  return out;
}

TEST(Lib2xAlarmDetectorStolenObject, ARemovedBoxSignalsAfterTheViolationTimeAndPuttingItBackRestores) {
  TReceiver receiver;
  CAlarmDetectorStolenObject d(&receiver, false, CGuid{});
  d.SetImageCache(nullptr, kW, kH);
  d.Configure(StolenConfig(80), 1, 0, 0);
  EXPECT_EQ(d.AlarmFilter().signal_threshold_, 20.0f);
  EXPECT_NEAR(d.AlarmFilter().restore_threshold_, 13.33334f, 1e-5f);
  EXPECT_EQ(d.AlarmFilter().signal_delay_, 10000);
  EXPECT_EQ(d.AlarmFilter().restore_delay_, 0);
  EXPECT_EQ(d.GetState(), dsInit);
  CShelfScene scene(kW, kH);
  Play(d, scene, 0, 10000, true);
  EXPECT_EQ(d.GetState(), dsInit);
  Play(d, scene, 10000, 15000, true);
  EXPECT_EQ(d.GetState(), dsNormal);

  TRun run;
  Play(d, scene, 15000, 35000, false, &run, &receiver);
  const auto signals = Alarms(receiver, detSignal);
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_GE(signals[0]->time, 15000 + 10000);
  EXPECT_EQ(d.GetState(), dsSignal);
  // The share crosses 20 some frames after the removal (the percentage is 0 on that frame);
  // from then on it grows by 2 a frame (200 ms of 10000) to 100, which it reaches with the
  // signal.
  std::size_t first = 0;
  while (first < run.alarmPercent.size() && run.alarmPercent[first] == 0)
    ++first;
  ASSERT_LT(first, run.alarmPercent.size());
  for (std::size_t i = first + 1; i < run.alarmPercent.size(); ++i) {
    EXPECT_GE(run.alarmPercent[i], run.alarmPercent[i - 1]) << i;
    EXPECT_EQ(run.alarmPercent[i] == 100.0, run.times[i] >= signals[0]->time) << i;
  }
  EXPECT_NEAR(run.alarmPercent[first], 2.0, 1e-4);
  EXPECT_NEAR(run.alarmPercent[first + 24], 50.0, 1e-4);

  Play(d, scene, 35000, 55000, true);
  EXPECT_EQ(Alarms(receiver, detRestore).size(), 1u);
  EXPECT_EQ(Alarms(receiver, detSignal).size(), 1u);
  EXPECT_EQ(d.GetState(), dsNormal);
}

// At "Sensitivity" 100 every share meets the threshold 0: the filter is in alarm while the
// object still learns, yet the signal waits for the first frame after the learning; and since no
// share lies below 0, nothing restores it (two thirds of 0 would restore at once, over and over).
TEST(Lib2xAlarmDetectorStolenObject, NoSignalWhileLearningEvenWhenTheFilterIsInAlarm) {
  for (int64_t violation : {int64_t{0}, int64_t{4000}}) {
    SCOPED_TRACE(violation);
    TReceiver receiver;
    CAlarmDetectorStolenObject d(&receiver, false, CGuid{});
    d.SetImageCache(nullptr, kW, kH);
    CRefData config = StolenConfig(100);
    config->AddInt64(Token("ViolationTimeMs"), violation);
    d.Configure(config, 1, 0, 0);
    CShelfScene scene(kW, kH);
    Play(d, scene, 0, 10200, true);
    EXPECT_TRUE(d.AlarmFilter().in_alarm_);
    EXPECT_TRUE(Alarms(receiver, detSignal).empty());
    Play(d, scene, 10200, 10400, true);
    const auto signals = Alarms(receiver, detSignal);
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0]->time, 10200);
    Play(d, scene, 10400, 14000, true);
    EXPECT_EQ(Alarms(receiver, detSignal).size(), 1u);
    EXPECT_TRUE(Alarms(receiver, detRestore).empty());
  }
}

TEST(Lib2xAlarmDetectorStolenObject, TheReferenceOutlivesALightWatchdogReconfiguration) {
  TReceiver receiver;
  CAlarmDetectorStolenObject d(&receiver, false, CGuid{});
  d.SetImageCache(nullptr, kW, kH);
  d.Configure(StolenConfig(50), 1, 0, 0);
  CShelfScene scene(kW, kH);
  bool learnedFlag = false;
  for (int64_t t = 0; t < 10400; t += 200) {
    bool processed = false, aux = false;
    d.RunWithImage(processed, false, aux, t, scene.Gray(true, 0));
    learnedFlag = learnedFlag || aux;
  }
  EXPECT_TRUE(learnedFlag);
  ASSERT_EQ(d.GetState(), dsNormal);
  // Dark for three seconds, light again for more than three.
  int64_t t = 10400;
  for (; t <= 13400; t += 200)
    d.SetLightFactor(1.0f, t);
  EXPECT_EQ(d.GetState(), dsUnableToOperate);
  for (const int64_t start = t; t <= start + 3200; t += 200)
    d.SetLightFactor(0.5f, t);
  EXPECT_EQ(d.GetState(), dsInit); // configured again, with the reference it had
  // The box went while the light was off: after the ten seconds the restored reference tells.
  bool relearned = false;
  for (const int64_t start = t; t < start + 21000; t += 200) {
    bool processed = false, aux = false;
    d.RunWithImage(processed, false, aux, t, scene.Gray(false, 0));
    relearned = relearned || aux;
  }
  EXPECT_FALSE(relearned);
  EXPECT_EQ(Alarms(receiver, detSignal).size(), 1u);
}

TEST(Lib2xAlarmDetectorStolenObject, ThroughTheManagerDefaultsAndASmallMask) {
  CAlarmMgr mgr;
  mgr.Configure(CRefData(), 0, 0);
  bool changed = false;
  CRefData request;
  request->AddString(Token("DetectorClass"), "AlarmDetectorStolenObject");
  const CRefData answer = mgr.ProcessCommand("GetDetectorDefaults", request, 0, changed);
  const CRefData details = answer->GetRefData(Token("Details"));
  const CRefData config = details->GetRefData(Token("Config"));
  EXPECT_STREQ(config->GetString(Token("Description"), "").c_str(), "Signals when guarded object is stolen.");
  EXPECT_STREQ(config->GetString(Token("DisplayName"), "").c_str(), "AlarmDetectorStolenObject");
  EXPECT_EQ(config->GetInt(Token("Version"), 0), 131072);
  EXPECT_EQ(config->GetDouble(Token("FpsLimit"), 0), 5.0);
  int64_t violation = 0, restore = -1;
  config->GetInt64(Token("ViolationTimeMs"), violation, 0);
  config->GetInt64(Token("RestoreDelayMs"), restore, -1);
  EXPECT_EQ(violation, 10000);
  EXPECT_EQ(restore, 0);
  EXPECT_EQ(config->GetDouble(Token("Sensitivity"), 0), 50.0);
  EXPECT_TRUE(config->HasKey(Token("Masks")));
  EXPECT_EQ(config->GetItemName(config->Count() - 1), "Sensitivity");

  // A mask of 10 x 10 pixels cannot be watched.
  TReceiver receiver;
  CAlarmDetectorStolenObject d(&receiver, false, CGuid{});
  d.SetImageCache(nullptr, kW, kH);
  CRefData tiny = StolenConfig(50, 20, 20, 30, 30);
  tiny->AddBool(Token("IsDbg"), true);
  const CRefData result = d.Configure(tiny, 1, 0, 0);
  EXPECT_EQ(d.GetState(), dsNotConfigured);
  EXPECT_STREQ(result->GetString(Token("Reason"), "").c_str(), "InsufficientMask");
  EXPECT_STREQ(result->GetString(Token("Location"), "").c_str(), "vca_stolen_");
  // The object's settings show with "IsDbg"; "Sensitivity" is the detector's, last.
  const CRefData back = d.GetConfig();
  EXPECT_EQ(back->GetInt(Token("EqualizePower"), 0), 40);
  EXPECT_EQ(back->GetInt(Token("CurrEdgeLoSigHistRatioD2"), 0), 40);
  EXPECT_EQ(back->GetItemName(back->Count() - 1), "Sensitivity");
  // Not configured, the detector is not run.
  bool processed = true, aux = false;
  CShelfScene scene(kW, kH);
  d.RunWithImage(processed, false, aux, 40, scene.Gray(true, 0));
  EXPECT_FALSE(processed);
}

// The object draws into the detector's OSD: its phase at level 0, its two edge pictures from 50.
TEST(Lib2xAlarmDetectorStolenObject, ItsDrawingsReachTheDetectorsOsd) {
  for (int level : {0, 100}) {
    SCOPED_TRACE(level);
    TReceiver receiver;
    CAlarmDetectorStolenObject d(&receiver, false, CGuid{});
    d.SetImageCache(nullptr, kW, kH);
    d.OsdTree().SetEnabled(true);
    d.OsdTree().level = level;
    d.Configure(StolenConfig(50), 1, 0, 0);
    CShelfScene scene(kW, kH);
    Play(d, scene, 0, 200, true);
    ASSERT_FALSE(receiver.metadata.empty());
    const std::string learning = RawBytes(receiver.metadata.back()->GetRefData(Token("Data"))->GetRefData(Token("Osd")));
    EXPECT_NE(learning.find("Configuring"), std::string::npos);
    Play(d, scene, 200, 10600, true); // working from the frame after 10200 ms
    const CRefData osd = receiver.metadata.back()->GetRefData(Token("Data"))->GetRefData(Token("Osd"));
    const std::string working = RawBytes(osd);
    EXPECT_NE(working.find("Working"), std::string::npos);
    EXPECT_EQ(working.find("Configuring"), std::string::npos);
    // The pictures travel as images in their serial form (version 1, then sizes): 96 x 84 each.
    int pictures = 0;
    for (std::size_t at = working.find(std::string("\x60\0\0\0\x54\0\0\0", 8)); at != std::string::npos;
         at = working.find(std::string("\x60\0\0\0\x54\0\0\0", 8), at + 1))
      ++pictures;
    EXPECT_EQ(pictures, level >= 50 ? 2 : 0);
  }
}

} // namespace
} // namespace ynq

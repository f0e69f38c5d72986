#include "legacy/lib1x/alarm/AlarmDetectorTraffic.h"

#include <gtest/gtest.h>

#include <memory>

#include "legacy/lib1x/alarm/VirtualAlarmManager.h"
#include "legacy/lib1x/detectors/traffic/TrafficFixture_test.h"

namespace {

using NBase::CKWData;
using NBase::CKWMem;
using NBase::TKWRect;
using NTrafficTesting::MovingBox;
using NTrafficTesting::TRoad;
using NTrafficTesting::TSceneVehicle;
using VAM = CVirtualAlarmManager;

constexpr double kPixelsPerKmh = 100.0 / 72.0; // 0.2 m a pixel
const uint8_t kGuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct TEvent {
  int64_t time;
  int32_t code;
  std::string type;
  CKWData info;
};

// A virtual alarm manager whose tracker is the scripted one and whose frames are the rendered road
// at twice the tracker's size (the wrapper takes scale-down level 1). Events are read back from the
// datagrams DetectAlarm returns.
class Lib1xTrafficWrapper : public ::testing::Test {
protected:
  Lib1xTrafficWrapper() : manager_(VAM::CreateVirtualAlarmManager(2 * TRoad::kWidth, 2 * TRoad::kHeight)) {
    NBase::CreateLogger();
    TRoad::SetUp(calibrator, tracker);
    manager_->Alarms().SetTracker(&tracker);
    manager_->Alarms().SetTrafficCalibrator(&calibrator);
    detector = new CAlarmDetectorTraffic(&manager_->Alarms());
    detector->SetClass("AlarmDetectorTraffic", 65536);
    EXPECT_TRUE(manager_->Alarms().RegisterDetector(kGuid, detector));
  }
  ~Lib1xTrafficWrapper() override { VAM::DestroyVirtualAlarmManager(manager_); }

  void Load(const CKWData& config) {
    CKWData tree;
    tree.AddKWData("Config", &config);
    detector->LoadConfig(tree, 0);
  }

  // One frame at time t through AddFrame and DetectAlarm; the events it sent are kept.
  void Frame(int64_t t) {
    NBase::CKWImage picture;
    scene.Render(t, picture, 2);
    CKWMem serial(0);
    picture.SaveToKWMem(serial);
    VAM::AddFrame(manager_, &serial, static_cast<int>(t));
    CKWMem reports(0), datagrams(0);
    VAM::DetectAlarm(manager_, &reports, &datagrams);
    report.LoadFromKWMem(reports);
    CKWData list;
    list.LoadFromKWMem(datagrams);
    for (int i = 0; i < list.GetCount(); ++i) {
      const CKWData& data = list.GetKWDataAt(i).ReadKWData("Datagram").ReadKWData("Data");
      events.push_back({t, data.ReadInteger("EventCode", -1), data.ReadStdString("DetectorEventType", ""),
                        data.ReadKWData("EventInfo")});
    }
  }
  void Run(int64_t from, int64_t to) {
    for (int64_t t = from; t <= to; t += 40)
      Frame(t);
  }
  // The first frame comes at 1000, so frames are processed from 16000 on (the frames between do
  // nothing but wait).
  void StartAt1000() {
    NBase::CImageManager images(NBase::pfYUV);
    CKWData r;
    EXPECT_TRUE(detector->Detect(r, &images, 1000, CKWData()));
  }
  // The events of the traffic families (all but the initialisation events), as "code@time".
  std::vector<std::string> Traffic(std::initializer_list<int> codes) const {
    std::vector<std::string> out;
    for (const TEvent& e : events)
      for (int c : codes)
        if (e.code == c && e.type != "detSimpleEvent")
          out.push_back(std::to_string(e.code) + "@" + std::to_string(e.time));
    return out;
  }

  VAM* manager_;
  NBase::CGroundCalibrator calibrator;
  NTrafficTesting::CFakeTrafficTracker tracker{TRoad::kWidth, TRoad::kHeight};
  NTrafficTesting::CTrafficScene scene{tracker};
  CAlarmDetectorTraffic* detector = nullptr;
  CKWData report;
  std::vector<TEvent> events;
};

TEST_F(Lib1xTrafficWrapper, WarmsUpThenReportsPassagesOfNormalTrafficOnly) {
  Load(TRoad::Config());
  NBase::CKWData saved;
  EXPECT_TRUE(detector->SaveConfig(saved));
  EXPECT_EQ(saved.ReadKWData("Config").GetChecksum(), TRoad::Config().GetChecksum());
  // A car at 72 km/h, a lorry at 90 and two more cars: a control clip of normal traffic.
  scene.vehicles = {{1, MovingBox(120, 10, 22, 0, 17000, 72 * kPixelsPerKmh, 21000)},
                    {2, MovingBox(160, 12, 40, -18, 17400, 90 * kPixelsPerKmh, 21000)},
                    {3, MovingBox(130, 10, 22, 0, 19000, 80 * kPixelsPerKmh, 23000)},
                    {4, MovingBox(165, 10, 24, 0, 19600, 60 * kPixelsPerKmh, 24000)}};
  NBase::CImageManager images(NBase::pfYUV);
  NBase::CKWImage picture;
  scene.Render(1000, picture, 2);
  images.SetImage(picture);
  CKWData r;
  // 40 ms frames from 1000: the warm-up answers true up to 15960 and builds nothing.
  for (int64_t t = 1000; t < 16000; t += 40)
    ASSERT_TRUE(detector->Detect(r, &images, t, CKWData())) << t;
  EXPECT_EQ(detector->GetTrafficDetector(), nullptr);
  EXPECT_EQ(r.GetCount(), 0);
  Run(16000, 25000);
  ASSERT_NE(detector->GetTrafficDetector(), nullptr);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().code, 0); // InitStarted once the detector is built
  EXPECT_EQ(events.front().time, 16000);
  std::map<int64_t, CKWData> passages;
  for (const TEvent& e : events) {
    if (e.time == 16000 && e.code == 0)
      continue;
    ASSERT_EQ(e.code, 7) << "only passages, at " << e.time;
    passages[e.time] = e.info;
  }
  ASSERT_EQ(passages.size(), 4u);
  const double speeds[] = {72, 90, 80, 60};
  const char* types[] = {"A", "B", "A", "A"};
  int i = 0;
  for (const auto& [t, info] : passages) {
    EXPECT_NEAR(info.ReadDouble("SpeedKmPerH", 0), speeds[i], 1.0) << i;
    EXPECT_EQ(info.ReadStdString("ObjectType", ""), types[i]) << i;
    EXPECT_GT(info.ReadInteger("time_", 0), 0);
    ++i;
  }
  // The report carries the traffic detector's output under the GUID.
  const CKWData& data = report.GetKWDataAt(0).ReadKWData("Data");
  EXPECT_EQ(data.ReadInteger("ObjectCountPerTimeWindow", 0), 4);
  EXPECT_EQ(report.GetKWDataAt(0).ReadStdString("Class", ""), "AlarmDetectorTraffic");
  EXPECT_EQ(detector->GetState(), "desInitializing"); // a 900 s window has not passed
}

TEST_F(Lib1xTrafficWrapper, ASmoothlyStoppingCarIsOneStoppedVehicleUntilTheTrackerDropsIt) {
  CKWData config = TRoad::Config();
  config.AddBoolean("StoppedVehicleDetectionEnabled", true);
  Load(config);
  StartAt1000();
  // 36 km/h from row 0, braking at 5 m/s2 from 1400 ms on, standing at row 120 for 20 s.
  const int64_t t0 = 17000, brake = t0 + 1400, stop = brake + 2000, gone = stop + 20000;
  scene.vehicles = {{1, [=](int64_t t) {
    if (t < t0 || t >= gone)
      return TKWRect();
    const double s = static_cast<double>(std::min(t, stop) - t0) / 1000.0;
    const double b = std::max(0.0, static_cast<double>(std::min(t, stop) - brake) / 1000.0);
    const int y = static_cast<int>(std::floor(50 * s - 12.5 * b * b));
    return TKWRect(140, y, 150, y + 22);
  }}};
  Run(16000, gone + 6000);
  const auto found = Traffic({18, 19});
  ASSERT_EQ(found.size(), 2u) << ::testing::PrintToString(found);
  EXPECT_EQ(found[0].substr(0, 3), "18@");
  const int64_t at = std::stoll(found[0].substr(3));
  EXPECT_GT(at, stop);
  EXPECT_LT(at, stop + 3000);
  EXPECT_EQ(found[1], "19@" + std::to_string(gone + 5000));
}

TEST_F(Lib1xTrafficWrapper, ACarInTheShoulderIsSignalledOnceAShadowIsNot) {
  CKWData config = TRoad::Config();
  TRoad::AddShoulder(config, true);
  Load(config);
  StartAt1000();
  scene.vehicles = {{1, MovingBox(185, 20, 22, 0, 17000, 100, 21000)}};
  TSceneVehicle shadow{2, MovingBox(185, 20, 22, 0, 22000, 100, 26000)};
  shadow.shadow = true;
  scene.vehicles.push_back(shadow);
  Run(16000, 33000);
  const auto found = Traffic({28, 29});
  ASSERT_EQ(found.size(), 2u) << ::testing::PrintToString(found);
  EXPECT_EQ(found[0].substr(0, 3), "28@");
  EXPECT_EQ(found[1], "29@" + std::to_string(21040 + 5000));
  for (const TEvent& e : events) {
    if (e.code == 28) {
      EXPECT_EQ(e.info.ReadInt64("Id", 0), 1);
    }
  }
}

TEST_F(Lib1xTrafficWrapper, AWrongWayCarIsSignalledAfterThreeShadowSteps) {
  CKWData config = TRoad::Config();
  config.AddBoolean("WrongDirectionDetectionEnabled", true);
  Load(config);
  StartAt1000();
  scene.vehicles = {{1, MovingBox(140, 10, 22, 218, 17000, -100, 19400)},
                    {2, MovingBox(170, 10, 22, 0, 17000, 100, 19400)}};
  Run(16000, 24000);
  const auto found = Traffic({20, 21, 22, 23});
  ASSERT_EQ(found.size(), 2u) << ::testing::PrintToString(found);
  EXPECT_EQ(found[0].substr(0, 3), "20@");
  EXPECT_EQ(found[1], "21@" + std::to_string(19440 + 3000));
  for (const TEvent& e : events) {
    if (e.code == 20) {
      EXPECT_GT(e.info.ReadInteger("time_", 0), 0);
    }
  }
}

TEST_F(Lib1xTrafficWrapper, LimitsGiveOneSignalAndOneRestorePerChange) {
  CKWData config = TRoad::Config(3);
  config.AddDouble("AvgSpeedKmPerHLowLimit", 50);
  config.AddDouble("AvgSpeedKmPerHHighLimit", 80);
  config.AddInteger("CountLowLimit", 0);
  config.AddInteger("CountHighLimit", 1);
  Load(config);
  StartAt1000();
  scene.vehicles = {{1, MovingBox(120, 10, 22, 0, 19500, 90 * kPixelsPerKmh, 23000)},
                    {2, MovingBox(160, 10, 22, 0, 20500, 90 * kPixelsPerKmh, 24000)},
                    {3, MovingBox(140, 10, 22, 0, 25000, 60 * kPixelsPerKmh, 29000)}};
  Run(16000, 30000);
  std::vector<int> codes;
  for (const TEvent& e : events)
    if (e.code >= 10 && e.code <= 17 && e.type != "detSimpleEvent")
      codes.push_back(e.code);
  // Speed high, count high, its restore, count low, then speed-high and count-low restores, and
  // count low again once the last car has left the window.
  EXPECT_EQ(codes, (std::vector<int>{12, 16, 17, 14, 13, 15, 14}));
  EXPECT_EQ(detector->GetState(), "desActive");
}

TEST_F(Lib1xTrafficWrapper, DefaultLimitsNeverSignalAndLoadConfigRebuildsWithoutWarmUp) {
  Load(TRoad::Config(3));
  StartAt1000();
  scene.vehicles = {{1, MovingBox(120, 10, 22, 0, 19500, 100, 23000)}};
  Run(16000, 24000);
  for (const TEvent& e : events) {
    EXPECT_FALSE(e.code >= 10 && e.code <= 17 && e.type != "detSimpleEvent") << e.code;
  }
  EXPECT_EQ(detector->GetState(), "desActive");
  events.clear();
  CKWData config = TRoad::Config(3);
  config.AddBoolean("StoppedVehicleDetectionEnabled", true);
  Load(config);
  EXPECT_EQ(detector->GetTrafficDetector(), nullptr);
  Frame(24040);
  ASSERT_NE(detector->GetTrafficDetector(), nullptr);
  EXPECT_TRUE(detector->GetTrafficDetector()->IsStoppedDetectionOn());
  // InitStarted for the new detector, and again for leaving the active state.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].code, 0);
  EXPECT_EQ(events[1].code, 0);
  EXPECT_EQ(detector->GetState(), "desInitializing");
}

TEST_F(Lib1xTrafficWrapper, NoCalibratorNoWorkAndAnExceptionSendsNothing) {
  Load(TRoad::Config());
  manager_->Alarms().SetTrafficCalibrator(nullptr);
  NBase::CImageManager images(NBase::pfYUV);
  CKWData r;
  EXPECT_FALSE(detector->Detect(r, &images, 1000, CKWData()));
  EXPECT_EQ(detector->GetStartTime(), 0);
  manager_->Alarms().SetTrafficCalibrator(&calibrator);
  // A frame time of 0 leaves the start unset.
  EXPECT_TRUE(detector->Detect(r, &images, 0, CKWData()));
  EXPECT_TRUE(detector->Detect(r, &images, 40, CKWData()));
  EXPECT_EQ(detector->GetStartTime(), 40);
  // A tracker whose frame width converts nothing raises at configuration: caught and logged.
  NTrafficTesting::CFakeTrafficTracker broken(0, 0);
  manager_->Alarms().SetTracker(&broken);
  NBase::CKWImage picture;
  scene.Render(20000, picture, 2);
  images.SetImage(picture);
  const size_t mark = NBase::GetLogger()->HistorySize();
  EXPECT_FALSE(detector->Detect(r, &images, 20000, CKWData()));
  std::string log;
  for (size_t i = mark; i < NBase::GetLogger()->HistorySize(); ++i)
    log += NBase::GetLogger()->HistoryText(i);
  EXPECT_NE(log.find("TrafficDetector: an exception occured.\n"), std::string::npos) << log;
  manager_->Alarms().SetTracker(&tracker);
}

} // namespace

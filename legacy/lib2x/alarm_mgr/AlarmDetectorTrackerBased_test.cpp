#include "legacy/lib2x/alarm_mgr/AlarmDetectorTrackerBased.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "legacy/lib2x/alarm_mgr/AlarmMgr.h"
#include "legacy/lib2x/detector/Receiver_test.h"
#include "legacy/lib2x/vca/TrackerBasedTesting_test.h"

namespace ynq {
namespace {

using test::Key;

CRefData WithClass(const char* cls) {
  CRefData request;
  request->AddString(Key("DetectorClass"), cls);
  return request;
}

CRefData Ask(CAlarmMgr& mgr, const char* word, const CRefData& request) {
  bool changed = false;
  return mgr.ProcessCommand(word, request, 5000, changed);
}

// Every class on a manager with the tracker: created, configured with an empty tree, normal;
// its settings read back with the base items first and "ViolationTimeMs" once, among the
// object's; its working resolution the tracker's frame size.
TEST(Lib2xAlarmDetectorTrackerBased, EveryClassOnAManagerWithTheTracker) {
  const struct {
    const char* cls;
    const char* description;
    const char* ownKey; // a key only the object writes
  } cases[] = {
      {"AlarmDetectorEntry", "Signals on tracked objects that are entering into selected area.", "MinSpeedToAlarmKmPerH"},
      {"AlarmDetectorIntelligentMotion", "Signals on tracked objects are moving in selected area.", "MinSpeedToAlarmKmPerH"},
      {"AlarmDetectorDirection", "Signals on tracked objects that are moving along a specific direction.", "AlarmDirectionDeg"},
      {"AlarmDetectorHeatPath", "Create frequented path and hot spot image from the paths of the people.", "MapWidth"},
      {"AlarmDetectorPeopleCounter", "Signals on tracked objects that crosses the line specified.", "UseCalibration"},
      {"AlarmDetectorTripwire", "Signals on tracked objects that crosses the line specified.", "Lines"},
  };
  CAlarmMgr mgr;
  CRefData trackerConfig, section, config;
  section->AddRefData(Key("Config"), trackerConfig);
  config->AddRefData(Key("Tracker"), section);
  mgr.Configure(config, 0, 1000, true, true);
  ASSERT_NE(mgr.FigureTracker(), nullptr);
  const int tw = mgr.FigureTracker()->GetFrameWidth(), th = mgr.FigureTracker()->GetFrameHeight();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cls);
    const CRefData created = Ask(mgr, "CreateDetector", WithClass(c.cls));
    ASSERT_TRUE(created->GetBool(Key("Success"), false)) << c.cls;
    CAlarmDetectorBase& d = mgr.Detector(mgr.DetectorCount() - 1);
    EXPECT_TRUE(d.NeedsTracker());
    EXPECT_EQ(d.ClassName(), c.cls);
    EXPECT_EQ(d.Description(), c.description);
    d.Configure(CRefData(), 1, 0, 1000);
    EXPECT_EQ(d.GetState(), dsNormal);
    auto* video = dynamic_cast<CAlarmDetectorVideo*>(&d);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->WorkingResolution().dx, tw);
    EXPECT_EQ(video->WorkingResolution().dy, th);

    const CRefData read = d.GetConfig();
    const char* base[] = {"DisplayName", "Description", "Version", "RestoreDelayMs", "FpsLimit", "Resolution"};
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(read->At(i).key, Key(base[i])) << i;
    int violations = 0, own = 0;
    for (int i = 0; i < read->Count(); ++i) {
      violations += read->At(i).key == Key("ViolationTimeMs");
      own += read->At(i).key == Key(c.ownKey);
    }
    EXPECT_EQ(violations, 1);
    EXPECT_EQ(own, 1);
    EXPECT_STREQ(read->GetString(Key("DisplayName"), "").c_str(), c.cls);
    EXPECT_EQ(read->GetDouble(Key("FpsLimit"), 0), -1.0);
  }
  EXPECT_EQ(mgr.DetectorCount(), 6);

  // A tracker set to another frame size takes its detectors along: each works at the new size,
  // configured again with its own settings.
  CRefData size, resized, request;
  size->AddInt(Key("Width"), 160);
  size->AddInt(Key("Height"), 120);
  resized->AddRefData(Key("Resolution"), size);
  request->AddRefData(Key("Config"), resized);
  ASSERT_TRUE(Ask(mgr, "SetTracker", request)->GetBool(Key("Success"), false));
  ASSERT_EQ(mgr.FigureTracker()->GetFrameWidth(), 160);
  for (int i = 0; i < mgr.DetectorCount(); ++i) {
    auto* video = dynamic_cast<CAlarmDetectorVideo*>(&mgr.Detector(i));
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->WorkingResolution().dx, 160) << i;
    EXPECT_EQ(video->WorkingResolution().dy, 120) << i;
    EXPECT_EQ(video->GetState(), dsNormal) << i;
  }
}

// A figure of the scripted tracker walking into the entry mask: the object's alarm is the
// detector's (its id, its state), published with the figure's record; the figure leaving ends it
// on that frame. The virtual run answers the same.
TEST(Lib2xAlarmDetectorTrackerBased, TheObjectsFigureAlarmsAreTheDetectors) {
  TReceiver receiver;
  test::CScriptedTracker tracker(160, 120);
  CGuid id;
  id.bytes[0] = 0x42;
  for (bool virtualRun : {false, true}) {
    SCOPED_TRACE(virtualRun ? "virtual" : "live");
    receiver.events.clear();
    CAlarmDetectorEntry d(&receiver, virtualRun, id);
    d.SetFigureTracker(&tracker);
    d.SetImageCache(nullptr, 320, 240);
    CRefData config;
    // (50, 30)-(110, 90) of the tracker's 160 x 120 frame (the helper writes 320-wide units).
    config->AddRefData(Key("Masks"), test::MasksOf({{100, 60}, {220, 60}, {220, 180}, {100, 180}}));
    config->AddInt64(Key("ViolationTimeMs"), 500);
    d.Configure(config, 1, 0, 1000);
    ASSERT_EQ(d.GetState(), dsNormal);
    EXPECT_EQ(d.WorkingResolution().dx, 160);
    EXPECT_EQ(d.WorkingResolution().dy, 120);
    int64_t signalAt = -1, restoreAt = -1;
    CRefData lastDetails;
    for (int i = 0; i < 40; ++i) {
      const int64_t t = 1000 + 100 * i;
      tracker.SetTime(t);
      if (i < 30) {
        const int cx = std::min(20 + 5 * i, 80);
        tracker.Place(9, cx - 5, 50, cx + 5, 70);
      } else {
        tracker.Remove(9);
      }
      if (virtualRun) {
        d.VirtualRun(CRefData(), t);
      } else {
        bool processed = false, aux = false;
        d.Run(processed, false, aux, t);
        EXPECT_TRUE(processed);
      }
      for (const CAlarmEventRecord& e : receiver.events) {
        if (e.type == detSignal && signalAt < 0) {
          signalAt = t;
          EXPECT_EQ(e.detector_id, id);
          EXPECT_EQ(d.GetState(), dsSignal);
          if (!virtualRun) {
            const CRefData data = receiver.metadata.back()->GetRefData(Key("Data"));
            const CRefData figures = data->GetRefData(Key("Figures"));
            ASSERT_EQ(figures->Count(), 1);
            int64_t figureId = -1;
            figures->GetRefDataAt(0)->GetInt64(Key("Id"), figureId, -1);
            EXPECT_EQ(figureId, 9);
          }
        }
        if (e.type == detRestore && restoreAt < 0)
          restoreAt = t;
      }
    }
    // Wholly inside from x = 55 (frame 7) on; alarmed 500 ms later.
    EXPECT_GE(signalAt, 1000 + 700 + 500);
    EXPECT_LE(signalAt, 1000 + 700 + 500 + 200);
    EXPECT_EQ(restoreAt, 1000 + 100 * 30);
    EXPECT_EQ(d.GetState(), dsNormal);
    tracker.Remove(9);
  }
}

} // namespace
} // namespace ynq

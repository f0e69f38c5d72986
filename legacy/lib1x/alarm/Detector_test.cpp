/*
 * Checks the common behaviour of the 1.x detectors through a scripted subclass whose verdict each
 * test sets by hand. A test builds configuration and frame data, feeds them to LoadConfig and
 * Detect with made-up times, then compares the state with the events that a recording owner
 * collected. The owner is declared before the detector that holds its address, so it is destroyed
 * after it. Further tests use a detector without an owner and look up names in the class registry.
 */
#include "legacy/lib1x/alarm/Detector.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using NBase::CKWData;

struct TEvent {
  int64_t time;
  int32_t code;
  std::string reason;
};

// Records events instead of passing them on and accepts each one. It has no tracker to offer, so
// the tracker test hands one to OnTrackerStatus directly.
class COwner : public CDetectorOwner {
public:
  bool SendEvent(const uint8_t*, int64_t time, const NEvents::CBaseEvent& event, const CKWData& info) override {
    events.push_back({time, event.GetEventCode(), info.ReadStdString("Reason", "")});
    return true;
  }
  NBase::NTracker::CTrackerInterface* GetTracker() override { return nullptr; }
  // Empties the record as it reads it, so a call returns just the events since the last one. Tests
  // also call it and drop the result, to forget the events of LoadConfig.
  std::vector<int32_t> Codes() {
    std::vector<int32_t> codes;
    for (auto& e : events)
      codes.push_back(e.code);
    events.clear();
    return codes;
  }
  std::vector<TEvent> events;
};

// A detector whose algorithm answers what the test says; its own configuration key is "Level".
class CScripted : public CDetector {
public:
  using CDetector::CDetector;
  // The time goes into now_ before ApplySignalRule, which is given only the verdict. A frame held
  // back by CheckEnvironment returns before the counter, so detections counts the frames on which
  // an algorithm would have run.
  bool Detect(CKWData&, NBase::CImageManager*, int64_t time, const CKWData& frameInfo) override {
    now_ = time;
    if (CheckEnvironment(frameInfo))
      return false;
    ++detections;
    ApplySignalRule(positive);
    return positive;
  }
  bool CompleteInit() override { return false; }
  bool SaveConfig(CKWData& tree) override {
    CKWData config;
    config.AddInteger("Level", level);
    return WriteConfig(tree, config);
  }
  // Returns true on both paths; configured tells them apart, since it grows only when the settings
  // in the tree were really read.
  bool LoadConfig(const CKWData& tree, int32_t) override {
    if (BeginLoadConfig(tree))
      return true;
    level = tree.ReadKWData("Config").ReadInteger("Level", 0);
    ++configured;
    SetState("desActive");
    return true;
  }
  bool positive = false;
  int level = 0, configured = 0, detections = 0;
};

CKWData Frame(int wp, int gain) {
  CKWData f;
  f.AddInteger("Histogram_WP", wp);
  f.AddInteger("Gain", gain);
  return f;
}

// The tree carries neither "CRC" nor "Initialized", so LoadConfig reads it as new settings.
CKWData Config(int level, bool shutdown = false, int shutdownWp = 20) {
  CKWData config, tree;
  config.AddInteger("Level", level);
  config.AddBoolean("Shutdown_At_Low_Brightness", shutdown); // names match ignoring case and underscores
  config.AddInteger("Histogram_WP_for_shutdown", shutdownWp);
  tree.AddKWData("Config", &config);
  return tree;
}

TEST(Lib1xDetector, SignalLastsFiveSecondsAfterTheLastPositiveFrame) {
  COwner owner;
  CScripted d(&owner);
  CKWData report;
  d.positive = true;
  d.Detect(report, nullptr, 100, CKWData());
  EXPECT_EQ(d.GetState(), "desInitializing"); // never signals before it is configured
  d.LoadConfig(Config(1), 0);
  owner.Codes();
  d.Detect(report, nullptr, 1000, CKWData());
  EXPECT_EQ(d.GetState(), "desSignal");
  d.Detect(report, nullptr, 2000, CKWData()); // still positive: no second signal
  d.positive = false;
  // The hold time runs from the last positive frame at 2000: at 7000 exactly 5000 ms have passed
  // and the signal stays, at 7001 it is 5001 ms and the restore event follows.
  d.Detect(report, nullptr, 7000, CKWData());
  EXPECT_EQ(d.GetState(), "desSignal");
  EXPECT_TRUE(d.IsInSignalState(true));
  d.Detect(report, nullptr, 7001, CKWData());
  EXPECT_EQ(d.GetState(), "desActive");
  EXPECT_EQ(owner.Codes(), (std::vector<int32_t>{3, 4}));
  EXPECT_FALSE(d.IsInSignalState(false));
}

TEST(Lib1xDetector, BrightnessShutdownAndRestore) {
  COwner owner;
  CScripted d(&owner);
  d.LoadConfig(Config(1, true), 0);
  owner.Codes();
  CKWData report;
  // Each row gives a frame's two values, whether the algorithm runs on it and the events it
  // causes. The rows depend on their order, because a shutdown carries over to the next frame.
  // Gain has a gap between its limits too: 126 switches off, 115 keeps the detector off and 114
  // restores it.
  const struct {
    int wp, gain;
    bool detects;
    std::vector<int32_t> events;
  } frames[] = {
      {128, 20, true, {}},  {10, 20, false, {5}}, {25, 20, false, {}}, // 25 is not above the restore level 30
      {31, 20, false, {6}},                                            // restored, this frame still skipped
      {31, 20, true, {}},   {128, 126, false, {5}}, {128, 115, false, {}}, {128, 114, false, {6}},
  };
  for (const auto& f : frames) {
    // The count before the call shows whether this very frame got past the environment check.
    const int before = d.detections;
    d.Detect(report, nullptr, 1000, Frame(f.wp, f.gain));
    EXPECT_EQ(d.detections > before, f.detects) << f.wp << " " << f.gain;
    EXPECT_EQ(owner.Codes(), f.events) << f.wp << " " << f.gain;
  }
  // A shutdown level above the restore level: the restore level follows it, so the detector stays
  // off instead of switching off and on at every frame.
  CScripted high(&owner);
  high.LoadConfig(Config(1, true, 200), 0);
  owner.Codes();
  // The frames below have 128, which is under the shutdown level of 200 and not above 210: the
  // first one switches the detector off and the other three change nothing.
  EXPECT_EQ(high.GetRestoreBrightnessLevel(), 210);
  for (int i = 0; i < 4; ++i)
    high.Detect(report, nullptr, 1000, Frame(128, 20));
  EXPECT_EQ(owner.Codes(), std::vector<int32_t>{5});
  EXPECT_EQ(high.detections, 0);
}

TEST(Lib1xDetector, ConfigurationProtocol) {
  COwner owner;
  CScripted d(&owner);
  CKWData saved;
  // A refused save must also leave the caller's tree untouched, hence the count of 0.
  EXPECT_FALSE(d.SaveConfig(saved)); // still initializing
  EXPECT_EQ(saved.GetCount(), 0);
  d.LoadConfig(Config(7), 0);
  EXPECT_EQ(d.configured, 1);
  ASSERT_TRUE(d.SaveConfig(saved));
  // "CRC" is zlib's Adler-32 of the serial form of "Config".
  NBase::CKWMem form;
  ASSERT_TRUE(saved.ReadKWData("Config").SaveToKWMem(form));
  // With a null buffer adler32 returns its starting value 1, from which the second call continues.
  // Both sides are compared as unsigned, since "CRC" is stored as a signed integer and a checksum
  // with its top bit set reads back negative.
  const uLong adler = adler32(adler32(0, nullptr, 0), form.GetPtr(0), static_cast<uInt>(form.Size()));
  EXPECT_EQ(static_cast<uint32_t>(saved.ReadInteger("CRC", 0)), static_cast<uint32_t>(adler));
  EXPECT_EQ(d.GetStoredChecksum(), static_cast<uint32_t>(adler));
  owner.Codes();
  // The tree it saved: nothing reconfigured, started and completed only.
  d.LoadConfig(saved, 0);
  EXPECT_EQ(d.configured, 1);
  EXPECT_EQ(d.GetState(), "desActive");
  EXPECT_EQ(owner.Codes(), (std::vector<int32_t>{0, 1}));
  // A new "Config" under the old "CRC" is read.
  CKWData changed = Config(9);
  changed.AddBoolean("Initialized", true);
  // The old checksum belongs to level 7 and does not fit level 9. If "Initialized" alone decided,
  // the new level would be skipped.
  changed.AddInteger("CRC", saved.ReadInteger("CRC", 0));
  d.LoadConfig(changed, 0);
  EXPECT_EQ(d.configured, 2);
  EXPECT_EQ(d.level, 9);
}

// The status is a plain field, so a test can change the tracker's answer between two calls. In the
// test below 2 stands for a working tracker and 1 for one that is not.
class CStatusTracker : public NBase::NTracker::CVirtualTracker {
public:
  CStatusTracker() : CVirtualTracker(640, 480) {}
  int32_t GetStatus() override { return status; }
  int32_t status = 2;
};

TEST(Lib1xDetector, TrackerStatusParksAndBringsBackTheState) {
  COwner owner;
  CScripted d(&owner);
  CStatusTracker tracker;
  d.OnTrackerStatus(&tracker); // initializing, and nothing remembered: no event
  d.LoadConfig(Config(1), 0);
  d.positive = true;
  CKWData report;
  d.Detect(report, nullptr, 10, CKWData());
  owner.events.clear();
  tracker.status = 1;
  d.OnTrackerStatus(&tracker);
  EXPECT_EQ(d.GetState(), "desInitializing");
  // The same status again must add no event, and must not replace the remembered "desSignal" with
  // "desInitializing", or the state could not come back below.
  d.OnTrackerStatus(&tracker);
  tracker.status = 2;
  d.OnTrackerStatus(&tracker);
  EXPECT_EQ(d.GetState(), "desSignal");
  ASSERT_EQ(owner.events.size(), 2u);
  EXPECT_EQ(owner.events[0].code, 0);
  EXPECT_EQ(owner.events[0].reason, "Tracker is not working");
  EXPECT_EQ(owner.events[0].time, 0);
  EXPECT_EQ(owner.events[1].reason, "Tracker is working");
}

TEST(Lib1xDetector, ReportItemAndEventsWithoutOwner) {
  CScripted d(nullptr);
  EXPECT_FALSE(d.FireEvent(5, NEvents::CSignal::Instance(), CKWData()));
  uint8_t guid[16];
  for (int i = 0; i < 16; ++i)
    guid[i] = static_cast<uint8_t>(i);
  d.SetGuid(guid);
  d.SetClass("AlarmDetectorMotion", 65536);
  CKWData report, data;
  data.AddInteger("x", 1);
  EXPECT_TRUE(d.AddReport(report, data));
  // The first three groups of the key are little-endian numbers: bytes 0 to 3 give 03020100 and
  // bytes 4 and 5 give 0504. The last eight bytes keep their order.
  const CKWData& item = report.ReadKWData("{03020100-0504-0706-0809-0A0B0C0D0E0F}");
  EXPECT_EQ(item.ReadKWData("Data").ReadInteger("x", 0), 1);
  EXPECT_EQ(item.ReadStdString("Class", ""), "AlarmDetectorMotion");
  d.SetEnabled(false);
  CKWData none;
  // A disabled detector still answers true, so true does not mean that an item was written.
  EXPECT_TRUE(d.AddReport(none, data));
  EXPECT_EQ(none.GetCount(), 0);
}

TEST(Lib1xDetectorRegistry, SixteenClassesTrafficDisabled) {
  const auto& registry = GetDetectorClassRegistry();
  ASSERT_EQ(registry.size(), 16u);
  EXPECT_EQ(registry.front().name, "AlarmDetectorTurn");
  EXPECT_EQ(registry.back().kind, 19);
  // Null covers a disabled class, a version that does not fit and a name that differs in length or
  // case, so a caller cannot tell these apart.
  EXPECT_EQ(FindDetectorClass("AlarmDetectorTraffic", 65536), nullptr);
  EXPECT_EQ(FindDetectorClass("AlarmDetectorMotion", 0), nullptr);       // "Version" missing
  EXPECT_EQ(FindDetectorClass("AlarmDetectorMotio", 65536), nullptr);    // exact names only
  EXPECT_EQ(FindDetectorClass("alarmdetectormotion", 65536), nullptr);
  const TDetectorClassInfo* tripwire = FindDetectorClass("AlarmDetectorTripwire", 65536);
  ASSERT_NE(tripwire, nullptr);
  EXPECT_EQ(tripwire->dependencies, std::vector<std::string>{"Tracker"});
  EXPECT_EQ(tripwire->missingTrackerText,
            "Error in CMD_Creatingetector! No Tracker was set, \t\t\t\t\tbut the tripwire detector needs one...");
  EXPECT_EQ(FindDetectorClass("AlarmDetectorIntelligentMotion", 65536)->missingTrackerText,
            FindDetectorClass("AlarmDetectorEntry", 65536)->missingTrackerText);
  EXPECT_TRUE(FindDetectorClass("AlarmDetectorCrowd", 65536)->dependencies.empty());
}

} // namespace

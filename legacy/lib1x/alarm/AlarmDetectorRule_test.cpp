// The rule wrappers on their own, with an owner that records what they fire: the configuration
// protocol's texts and events per wrapper, the tracker going down and up, the tripwire's repeated
// signal and the counters' events per whole unit.
#include "legacy/lib1x/alarm/AlarmDetectorRule.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <memory>

#include "legacy/lib1x/alarm/AlarmDetectorDirection.h"
#include "legacy/lib1x/alarm/AlarmDetectorEntry.h"
#include "legacy/lib1x/alarm/AlarmDetectorNoStopping.h"
#include "legacy/lib1x/alarm/AlarmDetectorPeopleCounter.h"
#include "legacy/lib1x/alarm/AlarmDetectorSpeeding.h"
#include "legacy/lib1x/alarm/AlarmDetectorTripwire.h"
#include "legacy/lib1x/rules/RuleScene_test.h"

namespace {

using NBase::CKWData;
using rulescene::At;

// Keeps its own info tree, so a test can read an event after the call that fired it has returned.
struct TFired {
  int32_t code;
  int64_t time;
  CKWData info;
};

// Accepts every event and keeps code, time and info in firing order. The tracker is a public
// member, so a test sets its status or disabled flag between two calls of the detector.
class COwner : public CDetectorOwner {
public:
  bool SendEvent(const uint8_t*, int64_t time, const NEvents::CBaseEvent& event, const CKWData& info) override {
    fired.push_back({event.GetEventCode(), time, info});
    return true;
  }
  NBase::NTracker::CTrackerInterface* GetTracker() override { return &tracker; }
  int Count(int32_t code) const {
    int n = 0;
    for (const auto& f : fired)
      n += f.code == code;
    return n;
  }
  rulescene::CSceneTracker tracker;
  std::vector<TFired> fired;
};

// LoadConfig reads the rule's settings from under "Config", so a bare rule configuration has to be
// wrapped first.
CKWData Parameters(const CKWData& config) {
  CKWData p;
  p.AddKWData("Config", &config);
  return p;
}

// A level line at y = 8000 over x from 0 to 16383, so a figure walking down it counts as in and
// one walking up as out. The corrections are the amount one crossing adds to the count.
CKWData Line(double in = 1, double out = 1) {
  CKWData config;
  const CKWData coords = rulescene::Points({{0, 8000}, {16383, 8000}});
  config.AddInteger("Num_coords", 2);
  config.AddKWData("Coords", &coords);
  config.AddDouble("in_correction", in);
  config.AddDouble("out_correction", out);
  return config;
}

// Four points give the square (0, 0), (1000, 0), (1000, 1000), (0, 1000). Two points give just its
// first edge, which is no area.
CKWData StopArea(int points) {
  std::vector<NBase::TKWPoint> corners;
  for (int i = 0; i < points; ++i)
    corners.push_back({1000 * (i == 1 || i == 2), 1000 * (i >= 2)});
  CKWData config;
  const CKWData area = rulescene::Points(corners);
  config.AddKWData("Stop_area", &area);
  return config;
}

// Takes each wrapper through one life: load, save, load the saved tree, a refused load, then a
// load while the tracker is not working. The steps build on each other, since the saved tree of
// one is the input of the next.
TEST(Lib1xAlarmDetectorRule, ConfigurationTextsAndEventsPerWrapper) {
  struct Case {
    const char* name;
    std::function<CDetector*(COwner*)> make;
    CKWData good, bad;
    const char *ready, *unchanged, *failed;
    bool announceAlways;
  };
  CKWData disabledNote; // a configuration the rule refuses while the tracker is disabled
  // The people counter alone has a different text for an unchanged configuration, and no-stopping
  // and speeding alone announce while the tracker is not working.
  const Case cases[] = {
      {"no-stopping", [](COwner* o) { return new CAlarmDetectorNoStopping(o); }, StopArea(4), StopArea(2),
       "NoStoppingdetector initialized", "NoStoppingdetector initialized", "NoStoppingdetector initialization failed", true},
      {"speeding", [](COwner* o) { return new CAlarmDetectorSpeeding(o); }, CKWData(), CKWData(),
       "Speedingdetector initialized", "Speedingdetector initialized", "Speedingdetector initialization failed", true},
      {"entry", [](COwner* o) { return new CAlarmDetectorEntry(o, true); }, CKWData(), CKWData(),
       "Entrydetector initialized", "Entrydetector initialized", "Entrydetector initialization failed", false},
      {"tripwire", [](COwner* o) { return new CAlarmDetectorTripwire(o); }, Line(), Line(),
       "Tripwiredetector initialized", "Tripwiredetector initialized", "Tripwiredetector initialization failed", false},
      {"direction", [](COwner* o) { return new CAlarmDetectorDirection(o); }, CKWData(), CKWData(),
       "Directiondetector initialized", "Directiondetector initialized", "Directiondetector initialization failed", false},
      {"people counter", [](COwner* o) { return new CAlarmDetectorPeopleCounter(o, false); }, Line(), Line(),
       "PeopleCounterdetector initialized", "peoplecounter initialized", "PeopleCounterdetector initialization failed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    COwner owner;
    std::unique_ptr<CDetector> d(c.make(&owner));
    EXPECT_TRUE(d->CompleteInit());
    CKWData saved;
    EXPECT_FALSE(d->SaveConfig(saved)) << "refused while initialising";
    ASSERT_TRUE(d->LoadConfig(Parameters(c.good), 1));
    EXPECT_EQ(d->GetState(), "desActive");
    ASSERT_EQ(owner.fired.size(), 2u);
    // Codes 0, 1 and 2 are InitStarted, InitCompleted and InitFailed.
    EXPECT_EQ(owner.fired[0].code, 0);
    EXPECT_EQ(owner.fired[1].code, 1);
    // LoadConfig has no frame time to give, so it fires its events with time 0.
    EXPECT_EQ(owner.fired[1].time, 0);
    EXPECT_EQ(owner.fired[1].info.ReadStdString("Description", ""), c.ready);
    // The saved parameters back: the unchanged text. Their "CRC" is zlib's Adler-32 of "Config".
    ASSERT_TRUE(d->SaveConfig(saved));
    // The checksum runs over the serialised bytes of "Config". It is read back as a signed
    // integer, so both sides are cast to uint32_t to compare equal when the top bit is set.
    NBase::CKWMem form(0);
    saved.ReadKWData("Config").SaveToKWMem(form);
    EXPECT_EQ(static_cast<uint32_t>(saved.ReadInteger("CRC", 0)),
              static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), form.GetPtr(0), static_cast<uInt>(form.Size()))));
    owner.fired.clear();
    ASSERT_TRUE(d->LoadConfig(saved, 2));
    ASSERT_EQ(owner.fired.size(), 2u);
    EXPECT_EQ(owner.fired[1].info.ReadStdString("Description", ""), c.unchanged);
    // Refused: the failure text, still initialising (a disabled tracker refuses every rule).
    owner.fired.clear();
    owner.tracker.disabled = true;
    EXPECT_FALSE(d->LoadConfig(Parameters(c.bad), 3));
    // Enabled again before Detect runs, so what holds the rule back there is the desInitializing
    // state and not a disabled tracker.
    owner.tracker.disabled = false;
    EXPECT_EQ(d->GetState(), "desInitializing");
    ASSERT_EQ(owner.fired.size(), 2u);
    EXPECT_EQ(owner.fired[1].code, 2);
    EXPECT_EQ(owner.fired[1].info.ReadStdString("Description", ""), c.failed);
    CKWData report;
    EXPECT_FALSE(d->Detect(report, nullptr, 40, CKWData()));
    EXPECT_EQ(report.GetCount(), 0);
    // While the tracker is not working only some wrappers announce their configuration.
    owner.fired.clear();
    // LoadConfig takes a status of 2 as working, so with 1 the announcement hangs on
    // announceAlways alone. The load itself succeeds and ends in desActive either way.
    owner.tracker.status = 1;
    ASSERT_TRUE(d->LoadConfig(Parameters(c.good), 4));
    EXPECT_EQ(owner.fired.size(), c.announceAlways ? 2u : 0u);
    EXPECT_EQ(d->GetState(), "desActive");
  }
}

TEST(Lib1xAlarmDetectorRule, TrackerDownParksTheDetectorOnce) {
  COwner owner;
  CAlarmDetectorNoStopping d(&owner);
  ASSERT_TRUE(d.LoadConfig(Parameters(StopArea(4)), 1));
  owner.fired.clear();
  owner.tracker.status = 0;
  CKWData report;
  // Five frames, at 40, 80, 120, 160 and 200, give one InitStarted: the event marks the change of
  // status, not each frame without a tracker.
  for (int64_t t = 40; t <= 200; t += 40)
    EXPECT_FALSE(d.Detect(report, nullptr, t, CKWData()));
  ASSERT_EQ(owner.fired.size(), 1u);
  EXPECT_EQ(owner.fired[0].code, 0);
  EXPECT_EQ(owner.fired[0].info.ReadStdString("Reason", ""), "Tracker is not working");
  EXPECT_EQ(report.GetCount(), 0);
  owner.tracker.status = 2;
  // The status is handled before the state is tested, so the frame that brings the tracker back
  // also runs the rule, and the report gets its entry at once.
  d.Detect(report, nullptr, 240, CKWData());
  EXPECT_EQ(d.GetState(), "desActive");
  EXPECT_EQ(owner.Count(1), 1);
  EXPECT_EQ(report.GetCount(), 1);
}

// Separates the two things a crossing does: it fires a signal event each time, but moves the state
// to desSignal just the first time.
TEST(Lib1xAlarmDetectorRule, TripwireSignalsEveryChangeButEntersSignalOnce) {
  COwner owner;
  CAlarmDetectorTripwire d(&owner);
  ASSERT_TRUE(d.LoadConfig(Parameters(Line()), 1));
  owner.fired.clear();
  // Two figures a frame apart, each crossing down.
  std::vector<std::string> states;
  for (int k = 0; k <= 30; ++k) {
    const int32_t t = 1000 + 40 * k;
    // Figure 2 stays at y = 1000 for k = 0 and k = 1, then trails figure 1 by 400. It therefore
    // crosses one frame later, when the detector is already in desSignal.
    owner.tracker.Step(t, {At(1, 4000, 1000 + 400 * k), At(2, 12000, 1000 + 400 * std::max(0, k - 1))});
    CKWData report;
    d.Detect(report, nullptr, t, CKWData());
    states.push_back(d.GetState());
  }
  EXPECT_EQ(owner.Count(3), 2);
  EXPECT_EQ(states.back(), "desSignal");
  int entered = 0;
  // Counts the steps from desActive into desSignal between neighbouring frames. Falling back and
  // signalling again for the second figure would make this 2.
  for (size_t i = 1; i < states.size(); ++i)
    entered += states[i] == "desSignal" && states[i - 1] == "desActive";
  EXPECT_EQ(entered, 1);
}

TEST(Lib1xAlarmDetectorRule, TripwireSignalsACrossingCountedWhenTheFigureBecomesTracked) {
  COwner owner;
  CAlarmDetectorTripwire d(&owner);
  ASSERT_TRUE(d.LoadConfig(Parameters(Line()), 1));
  owner.fired.clear();
  int32_t t = 1000;
  for (int k = 0; k <= 30; ++k, t += 40) {
    // The final false keeps the figure untracked for its whole way from 1000 to 13000, line
    // included, so the crossing must stay silent for now.
    owner.tracker.Step(t, {At(1, 4000, 1000 + 400 * k, 800, 1600, false)});
    CKWData report;
    d.Detect(report, nullptr, t, CKWData());
  }
  EXPECT_EQ(owner.Count(3), 0);
  // The loop ended at y = 1000 + 400 * 30 = 13000 and left t at 2240. The figure now stands at
  // that same spot and is tracked, so the signal comes from the crossing made earlier and not from
  // new movement.
  owner.tracker.Step(t, {At(1, 4000, 13000)});
  CKWData report;
  d.Detect(report, nullptr, t, CKWData());
  EXPECT_EQ(owner.Count(3), 1);
  EXPECT_EQ(d.GetState(), "desSignal");
}

TEST(Lib1xAlarmDetectorRule, CountersFireOneEventPerWholeUnit) {
  {
    COwner owner;
    CAlarmDetectorPeopleCounter d(&owner, false);
    // One person in adds 2.6, so two events go out and 0.6 stays behind for the next crossing to
    // build on.
    ASSERT_TRUE(d.LoadConfig(Parameters(Line(2.6)), 1));
    owner.fired.clear();
    for (int k = 0; k <= 30; ++k) {
      owner.tracker.Step(1000 + 40 * k, {At(1, 4000, 1000 + 400 * k)});
      CKWData report;
      d.Detect(report, nullptr, 1000 + 40 * k, CKWData());
    }
    EXPECT_EQ(owner.Count(10), 2);
    // Compared with a tolerance because 2.6 - 2 is not exactly 0.6 in floating point.
    EXPECT_NEAR(d.Counts().In - d.Sent().In, 0.6, 1e-9);
    EXPECT_EQ(d.GetState(), "desActive") << "a counter never signals";
  }
  {
    // Object mode: a vehicle out with correction 3 and a human in, in the same frames: the human's
    // event first, then three vehicle events.
    COwner owner;
    CAlarmDetectorPeopleCounter d(&owner, true);
    ASSERT_TRUE(d.LoadConfig(Parameters(Line(1, 3)), 1));
    owner.fired.clear();
    for (int k = 0; k <= 30; ++k) {
      // The human's y is 3000 + 400 * k and the vehicle's 13000 - 400 * k. Both equal 8000 at k =
      // 12.5, between frames 12 and 13.
      owner.tracker.Step(1000 + 40 * k, {At(1, 4000, 3000 + 400 * k, 800, 1600, true, "Human"),
                                         At(2, 12000, 13000 - 400 * k, 800, 1600, true, "Vehicle")});
      CKWData report;
      d.Detect(report, nullptr, 1000 + 40 * k, CKWData());
    }
    std::vector<int32_t> codes;
    for (const auto& f : owner.fired)
      codes.push_back(f.code);
    // Code 10 is a human in and 13 a vehicle out. One vehicle times its correction of 3 makes
    // three whole units, so three events and no remainder.
    EXPECT_EQ(codes, (std::vector<int32_t>{10, 13, 13, 13}));
    // Loading again zeroes the counts.
    ASSERT_TRUE(d.LoadConfig(Parameters(Line()), 2));
    // Both sets have to be zeroed together. If the sent count stayed at 3 while the count began at
    // 0, the next three vehicles out would send no event.
    EXPECT_TRUE(d.Counts().IsZero());
    EXPECT_TRUE(d.Sent().IsZero());
  }
}

TEST(Lib1xAlarmDetectorRule, DirectionRunsAloneWithoutCoords) {
  COwner owner;
  CAlarmDetectorDirection d(&owner);
  ASSERT_TRUE(d.LoadConfig(Parameters(CKWData()), 1));
  EXPECT_FALSE(d.HasArea());
  CKWData withArea;
  // Zero points with the keys present still switch the area on, and it is saved as four points.
  // Leaving the keys out, as in the first load, gives no area at all.
  withArea.AddInteger("Num_coords", 0);
  CKWData none;
  withArea.AddKWData("Coords", &none);
  ASSERT_TRUE(d.LoadConfig(Parameters(withArea), 2));
  EXPECT_TRUE(d.HasArea());
  CKWData saved;
  ASSERT_TRUE(d.SaveConfig(saved));
  EXPECT_EQ(saved.ReadKWData("Config").ReadInteger("Num_coords", 0), 4) << "the whole frame";
}

} // namespace

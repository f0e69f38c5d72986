// What every rule shares: the violation timer across pauses, the object-type filter and its saved
// form, and a frame width below 1 raising ERange with the tracker's lock released.
#include "legacy/lib1x/rules/TrackedObjectDetector.h"

#include <gtest/gtest.h>

#include "legacy/lib1x/rules/EntryDetector.h"
#include "legacy/lib1x/rules/RuleScene_test.h"

namespace {

using NBase::CKWData;

// The timer and the filter, driven directly.
class CProbe : public CTrackedObjectDetector_base {
public:
  using CTrackedObjectDetector_base::CTrackedObjectDetector_base;
  bool Process(CKWData&, int64_t) override { return false; }
  bool Configure(const CKWData& config) override {
    ReadObjectTypes(config);
    return true;
  }
  bool SaveConfig(CKWData& config) override {
    WriteObjectTypes(config);
    return true;
  }
  // One call: the figure violates or not; its elapsed violation (-1 without a record).
  int64_t Call(int64_t now, bool violating) {
    BeginViolations(now);
    int64_t elapsed = -1;
    if (violating)
      elapsed = Violate(1, now);
    EndViolations(now);
    return elapsed;
  }
  using CTrackedObjectDetector_base::AlarmPercent;
  void SetViolationTime(int32_t t) { violationTime_ = t; }
};

TEST(Lib1xTrackedObjectRule, ViolationTimeSurvivesShortPausesOnly) {
  rulescene::CSceneTracker tracker;
  for (int64_t pause : {1500, 2001}) {
    CProbe probe(&tracker);
    int64_t t = 1000;
    for (; t <= 1600; t += 100)
      probe.Call(t, true);
    t -= 100; // the last violating call, 600 ms after the first
    for (int64_t p = 100; p <= pause; p += 100)
      probe.Call(t + p, false);
    // Absent calls 100 ms apart up to 2000 ms keep the record; one more ms of absence drops it.
    if (pause == 2001)
      probe.Call(t + pause, false);
    const int64_t back = t + pause + 1;
    const int64_t elapsed = probe.Call(back, true);
    if (pause == 1500)
      EXPECT_EQ(elapsed, 600) << "resumes where it stopped";
    else
      EXPECT_EQ(elapsed, 0) << "starts again";
  }
  CProbe probe(&tracker);
  probe.SetViolationTime(0);
  EXPECT_EQ(probe.AlarmPercent(0), 1.0);
  probe.SetViolationTime(-5);
  EXPECT_EQ(probe.AlarmPercent(0), 1.0);
  probe.SetViolationTime(200);
  EXPECT_EQ(probe.AlarmPercent(50), 0.25);
  EXPECT_EQ(probe.AlarmPercent(500), 1.0);
}

TEST(Lib1xTrackedObjectRule, ObjectTypesFilterAndSaveInCodeOrder) {
  rulescene::CSceneTracker tracker;
  CProbe probe(&tracker);
  EXPECT_TRUE(probe.IsObjectTypeAccepted(0)) << "an empty set accepts every type";
  CKWData config, types;
  types.AppendString("Vehicle");
  types.AppendString("human"); // case matters: an unknown name stands for code 0
  types.AppendString("Human");
  types.AppendBoolean(true); // not a text: ignored
  config.AddKWData("ObjectTypes", &types);
  probe.Configure(config);
  EXPECT_TRUE(probe.IsObjectTypeAccepted(2));
  EXPECT_TRUE(probe.IsObjectTypeAccepted(3));
  EXPECT_TRUE(probe.IsObjectTypeAccepted(0));
  EXPECT_FALSE(probe.IsObjectTypeAccepted(4));
  CKWData saved;
  probe.SaveConfig(saved);
  const CKWData& list = saved.ReadKWData("ObjectTypes");
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.ReadStdString(0, "?"), "");
  EXPECT_EQ(list.ReadStdString(1, "?"), "Human");
  EXPECT_EQ(list.ReadStdString(2, "?"), "Vehicle");

  CKWData humans, onlyHuman;
  humans.AppendString("Human");
  onlyHuman.AddKWData("ObjectTypes", &humans);
  probe.Configure(onlyHuman);
  EXPECT_FALSE(probe.IsObjectTypeAccepted(0));
}

TEST(Lib1xTrackedObjectRule, ZeroFrameWidthRaisesRangeWithTheTrackerUnlocked) {
  rulescene::CSceneTracker tracker;
  tracker.Step(1000, {rulescene::At(1, 4000, 4000)});
  tracker.widthOverride = -1;
  CEntryDetector rule(&tracker, false);
  ASSERT_TRUE(rule.Configure(CKWData()));
  CKWData out;
  EXPECT_THROW(rule.Process(out, 1040), NBase::ERange);
  EXPECT_EQ(tracker.Count(), 0);
}

} // namespace

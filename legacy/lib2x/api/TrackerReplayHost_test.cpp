// A host of libKWLib-2.so runs a live manager with calibration, the tracker, a tripwire, a people
// counter, an entry zone and a stolen-object detector over a generated clip, records what every
// producer published, and replays the recording in virtual mode, in the current and the older
// form of the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "legacy/lib2x/api/TrackerClipHost_test.h"

namespace {

using namespace alarmhost;
using ynq::test::CSyntheticClip;
using ynq::test::TClipBox;
using ynq::test::TClipShape;

struct TSignal {
  std::string type;
  int code = 0;
  int frame = 0;
  std::vector<int64_t> alarmed;
  bool operator==(const TSignal&) const = default;
};

// A detector's alarm events (signals and restores of code 100) and counts (102, 103).
std::vector<TSignal> SignalsOf(const TClipHost& run, const Bytes& id) {
  std::vector<TSignal> out;
  for (const TClipEvent& e : run.seen)
    if (e.detector == id && (e.code == 100 || e.code == 102 || e.code == 103))
      out.push_back({e.type, e.code, e.frame, e.alarmed});
  return out;
}

void Print(const char* name, const std::vector<TSignal>& signals) {
  for (const TSignal& s : signals)
    std::printf("%s %s %d at frame %d (%zu figures in alarm)\n", name, s.type.c_str(), s.code, s.frame, s.alarmed.size());
}

// The stolen-object detector around the box, alarming at a 20 % share of missing edges held for
// a second.
Bytes StolenConfig() {
  return Stream({Masks({244, 164, 286, 164, 286, 206, 244, 206}), Item('Q', "ViolationTimeMs", Raw<int64_t>(1000)),
                 Item('F', "Sensitivity", Raw(80.0))});
}

TEST(Lib2xTrackerReplayHost, LiveEventsAndTheirReplayInBothForms) {
  Host host;
  ASSERT_NE(host.lib.handle, nullptr) << dlerror();
  CSyntheticClip clip(320, 240, 59);
  clip.SetNoise(4);
  clip.AddShape(Walker(1, -20, 30, 3, 0, 110));    // crosses the line rightwards
  clip.AddShape(Walker(2, 320, 90, -3, 120, 230)); // and back, lower down
  clip.AddShape(Walker(3, -20, 180, 2, 0, 40));    // walks into the zone
  clip.AddShape(Walker(3, 62, 180, 0.25, 41, 300)); // and stays there
  TClipShape box;                                  // the guarded object, taken at frame 0
  box.id = 9, box.x = 250, box.y = 170, box.width = 30, box.height = 30, box.y_value = 235;
  box.first_frame = -ynq::test::kClipResetFrames, box.last_frame = -1;
  clip.AddShape(box);

  TClipHost live(host);
  live.record = true;
  // A tracker configuration of its own: a reset must keep it.
  ASSERT_TRUE(Succeeds(host.Ask(live.mgr, "SetTracker", Stream({Item('@', "Config", Stream({Item('B', "AlwaysOn", {1})}))}))));
  const Bytes line = Lines(160, 10, 160, 140);
  const Bytes tripwire = live.Add("AlarmDetectorTripwire", Stream({line}));
  const Bytes counter = live.Add("AlarmDetectorPeopleCounter", Stream({line, Item('B', "UseCalibration", {0})}));
  const Bytes entry = live.Add("AlarmDetectorEntry", Stream({Masks({20, 150, 150, 150, 150, 235, 20, 235}), Item('Q', "ViolationTimeMs", Raw<int64_t>(1000))}));
  const Bytes stolen = live.Add("AlarmDetectorStolenObject",
                                StolenConfig());
  live.Play(clip, 0, CSyntheticClip::ClipIndex(300));

  EXPECT_GT(live.tracker_frames, CSyntheticClip::ClipIndex(200)); // tracker metadata with every frame it ran
  EXPECT_EQ(TClipHost::GuidText(Field(live.last_tracker, "DetectorID")), "{9382B5E9-7672-4720-A4C9-27ECE8992E27}");

  const std::vector<TSignal> lineAlarms = SignalsOf(live, tripwire);
  const std::vector<TSignal> counts = SignalsOf(live, counter);
  const std::vector<TSignal> entries = SignalsOf(live, entry);
  const std::vector<TSignal> taken = SignalsOf(live, stolen);
  Print("tripwire", lineAlarms);
  Print("counter", counts);
  Print("entry", entries);
  Print("stolen", taken);

  // Exactly the expected events. The tripwire: each walker once, when clear of the line, until
  // it has left (the first one's restore comes 3.5 s after it is gone).
  const int clear1 = FirstFrame(clip, 1, 0, 110, [](const TClipBox& b) { return b.left > 160; });
  const int clear2 = FirstFrame(clip, 2, 120, 230, [](const TClipBox& b) { return b.right <= 160; });
  ASSERT_EQ(lineAlarms.size(), 3u);
  EXPECT_EQ(lineAlarms[0].type, "detSignal");
  EXPECT_NEAR(lineAlarms[0].frame, clear1, 1);
  EXPECT_EQ(lineAlarms[1].type, "detSignal");
  EXPECT_NEAR(lineAlarms[1].frame, clear2, 1);
  EXPECT_EQ(lineAlarms[2].type, "detRestore");
  EXPECT_GT(lineAlarms[2].frame, 110);
  ASSERT_EQ(lineAlarms[0].alarmed.size(), 1u);
  // The first walker's alarm still holds (restored below), though it is no longer shown.
  ASSERT_EQ(lineAlarms[1].alarmed.size(), 1u);
  EXPECT_NE(lineAlarms[1].alarmed[0], lineAlarms[0].alarmed[0]);
  // The counter: one person each way, when the centroid crosses.
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0].code, 103);
  EXPECT_NEAR(counts[0].frame, FirstFrame(clip, 1, 0, 110, [](const TClipBox& b) { return b.left + 8 > 160; }), 1);
  EXPECT_EQ(counts[1].code, 102);
  EXPECT_NEAR(counts[1].frame, FirstFrame(clip, 2, 120, 230, [](const TClipBox& b) { return b.left + 8 < 160; }), 1);
  // The entry zone: the third walker, a second after its box is wholly inside (or, when the
  // tracker takes it up only later, after it takes part).
  const int inZone = FirstFrame(clip, 3, 0, 300, [](const TClipBox& b) { return b.left > 20 && b.top > 150; });
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, "detSignal");
  ASSERT_EQ(entries[0].alarmed.size(), 1u);
  const int takesPart = live.first_listed[entry][entries[0].alarmed[0]];
  std::printf("entry: wholly inside at %d, taking part from %d\n", inZone, takesPart);
  EXPECT_NEAR(entries[0].frame, std::max(inZone, takesPart) + 25, 1);
  // The object taken: a signal once its edges have been missing for the violation time. They
  // leave the detector's slowly blurred picture of the area over some seconds (here the share
  // passes 20 % about 4.5 s after the object is gone).
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].type, "detSignal");
  EXPECT_GE(taken[0].frame, 25);
  EXPECT_LE(taken[0].frame, 25 + 200);

  // Reset of a tracker-based detector keeps the tracker's configuration as it was set.
  const Bytes trackerBefore = host.Ask(live.mgr, "GetTracker", {});
  EXPECT_EQ(Field(Field(Field(trackerBefore, "Details"), "Config"), "AlwaysOn"), Bytes{1});
  EXPECT_TRUE(host.Reset(live.mgr, tripwire.data()));
  EXPECT_EQ(host.Ask(live.mgr, "GetTracker", {}), trackerBefore);

  // The frames at which the tracker's metadata showed the entry walker's figure: hidden figures
  // are left out, so it is missing from some frames before it was tracked.
  const int64_t walker = entries[0].alarmed[0];
  std::vector<int> shown;
  for (const TClipHost::TRecorded& r : live.recording)
    for (const auto& [id, data] : r.entries)
      if (TClipHost::GuidText(id) == "{9382B5E9-7672-4720-A4C9-27ECE8992E27}")
        for (const Bytes& figure : Entries(Field(data, "Figures")))
          if (Int64Of(Field(figure, "ID")) == walker)
            shown.push_back(r.frame);
  ASSERT_FALSE(shown.empty());
  bool gap = false;
  for (std::size_t i = 1; i < shown.size() && shown[i] <= takesPart; ++i)
    gap = gap || shown[i] != shown[i - 1] + 1;
  EXPECT_TRUE(gap);

  // The replay: the same detectors with the same identities, the stolen-object detector mapped
  // to its own recorded entry. Virtual runs publish no metadata, so the replay's events are
  // compared by kind, code and frame.
  auto plain = [](std::vector<TSignal> signals) {
    for (TSignal& s : signals)
      s.alarmed.clear();
    return signals;
  };
  std::vector<TSignal> currentForm[3];
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "older form" : "current form");
    TClipHost replay(host, true);
    replay.Add("AlarmDetectorTripwire", Stream({line}), tripwire);
    replay.Add("AlarmDetectorPeopleCounter", Stream({line, Item('B', "UseCalibration", {0})}), counter);
    replay.Add("AlarmDetectorEntry", Stream({Masks({20, 150, 150, 150, 150, 235, 20, 235}), Item('Q', "ViolationTimeMs", Raw<int64_t>(1000))}), entry);
    replay.Add("AlarmDetectorStolenObject", StolenConfig(), stolen);
    Mem* mappings = host.Block(Stream({Item('@', "", Stream({Item('G', "InputDetectorId", stolen), Item('G', "VirtualDetectorId", stolen)}))}));
    EXPECT_TRUE(host.SetMappings(replay.mgr, mappings));
    host.Destroy(mappings);
    replay.Replay(live.recording, older);
    const std::vector<TSignal> replayed[3] = {SignalsOf(replay, tripwire), SignalsOf(replay, counter), SignalsOf(replay, entry)};
    Print("replayed tripwire", replayed[0]);
    Print("replayed counter", replayed[1]);
    Print("replayed entry", replayed[2]);

    // The tripwire signals at the same frames. A figure the tracker no longer shows is dropped by
    // the virtual tracker at once, so each alarm ends as its walker leaves the picture instead of
    // 3.5 s after it was hidden (the live restore of the first; the second is still on live).
    ASSERT_EQ(replayed[0].size(), 4u);
    EXPECT_EQ(replayed[0][0], plain(lineAlarms)[0]);
    EXPECT_EQ(replayed[0][2], plain(lineAlarms)[1]);
    const int leaves1 = FirstFrame(clip, 1, 0, 111, [](const TClipBox& b) { return b.right >= 320; });
    const int leaves2 = FirstFrame(clip, 2, 120, 231, [](const TClipBox& b) { return b.left <= 0; });
    EXPECT_EQ(replayed[0][1].type, "detRestore");
    EXPECT_GE(replayed[0][1].frame, leaves1);
    EXPECT_LE(replayed[0][1].frame, 111);
    EXPECT_EQ(replayed[0][3].type, "detRestore");
    EXPECT_GE(replayed[0][3].frame, leaves2);
    EXPECT_LE(replayed[0][3].frame, 231);
    // The counter counts the same persons at the same frames.
    EXPECT_EQ(replayed[1], plain(counts));
    // The entry walker's figure, dropped and started afresh whenever the tracker hid it, begins
    // its replayed history inside the zone: to the entry detector it was born there.
    EXPECT_TRUE(replayed[2].empty());
    // The stolen-object detector has no virtual run of its own: it judges no image and raises
    // nothing in replay, whatever its recorded entry holds.
    EXPECT_TRUE(SignalsOf(replay, stolen).empty());
    // The older form replays exactly as the current one.
    for (int i = 0; i < 3; ++i) {
      if (older)
        EXPECT_EQ(replayed[i], currentForm[i]) << i;
      else
        currentForm[i] = replayed[i];
    }
  }
}

} // namespace

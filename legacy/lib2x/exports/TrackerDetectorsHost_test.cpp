// The tracker-based detectors as a host runs them in libKWLib-2.so: a live manager with
// calibration and the figure tracker, each detector on a generated clip made for it, events
// checked against the clip's true boxes (frame, code, figure, direction).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "legacy/lib2x/exports/TrackerClipHost_test.h"

namespace {

using namespace alarmhost;
using ynq::test::CSyntheticClip;
using ynq::test::TClipBox;
using ynq::test::TClipShape;

constexpr int kReset = ynq::test::kClipResetFrames;

// The frame of an event against the frame the clip's boxes make it due: the tracker reports a
// figure as it was up to one step before, so the event may come one frame late, never early.
void ExpectAtFrame(const TClipEvent& e, int due, const char* what) {
  EXPECT_GE(e.frame, due) << what;
  EXPECT_LE(e.frame, due + 1) << what;
  EXPECT_EQ(e.time, kClipClock + CSyntheticClip(320, 240).TimeOf(CSyntheticClip::ClipIndex(e.frame))) << what;
}

void PrintEvents(const TClipHost& run, const Bytes& id, const char* name) {
  for (const TClipEvent& e : run.seen)
    if (e.detector == id && e.code == 100)
      std::printf("%s %s at frame %d, figures in alarm %zu\n", name, e.type.c_str(), e.frame, e.alarmed.size());
}

// Entry and intelligent motion on one clip: shape 1 walks into the masked area from the left and
// stays, moving slowly; shape 2 appears inside the area and moves there. The entry detector
// alarms once, for shape 1, ViolationTimeMs after its box lies wholly in the area; intelligent
// motion alarms for both.
TEST(Lib2xTrackerDetectorsHost, EntryAndIntelligentMotion) {
  Host host;
  ASSERT_NE(host.lib.handle, nullptr) << dlerror();
  CSyntheticClip clip(320, 240, 31);
  clip.SetNoise(4);
  clip.SetStartTime(0);
  TClipShape in = Walker(1, -20, 50, 3, 0, 66);
  TClipShape stays = Walker(1, 178, 50, 0.5, 67, 200); // goes on from where it got to
  clip.AddShape(in);
  clip.AddShape(stays);
  clip.AddShape(Walker(2, 150, 150, 1.5, 90, 150));
  const Bytes area = Masks({120, 30, 300, 30, 300, 210, 120, 210});
  const Bytes config = Stream({area, Item('Q', "ViolationTimeMs", Raw<int64_t>(1000))});

  TClipHost run(host);
  const Bytes entry = run.Add("AlarmDetectorEntry", config);
  const Bytes motion = run.Add("AlarmDetectorIntelligentMotion", config);
  run.Play(clip, 0, CSyntheticClip::ClipIndex(200));
  PrintEvents(run, entry, "entry");
  PrintEvents(run, motion, "intelligent motion");

  auto inside = [](const TClipBox& b) { return b.left > 120 && b.right < 300 && b.top > 30 && b.bottom < 210; };
  const int enters = FirstFrame(clip, 1, 0, 200, inside);
  const std::vector<TClipEvent> entries = run.Of(entry, "detSignal");
  ASSERT_EQ(entries.size(), 1u);
  ExpectAtFrame(entries[0], enters + 25, "entry");
  ASSERT_EQ(entries[0].alarmed.size(), 1u);
  const int64_t walker = entries[0].alarmed[0];

  const std::vector<TClipEvent> motions = run.Of(motion, "detSignal");
  ASSERT_EQ(motions.size(), 2u);
  ExpectAtFrame(motions[0], enters + 25, "intelligent motion, the walker");
  EXPECT_EQ(motions[0].alarmed, std::vector<int64_t>{walker});
  // The shape born inside takes part once tracked, inside at once: its alarm comes a second
  // later. The entry detector judged it too (it was listed there) but raised nothing.
  ASSERT_EQ(motions[1].alarmed.size(), 2u);
  const int64_t born = motions[1].alarmed[0] == walker ? motions[1].alarmed[1] : motions[1].alarmed[0];
  EXPECT_NE(born, walker);
  ASSERT_TRUE(run.first_listed[motion].count(born));
  EXPECT_GE(run.first_listed[motion][born], 90);
  ExpectAtFrame(motions[1], run.first_listed[motion][born] + 25, "intelligent motion, the one born inside");
  EXPECT_TRUE(run.first_listed[entry].count(born));
}

} // namespace

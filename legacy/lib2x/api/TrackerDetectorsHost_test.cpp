// The tracker-based detectors as a host runs them in libKWLib-2.so: a live manager with
// calibration and the figure tracker, each detector on a generated clip made for it, events
// checked against the clip's true boxes (frame, code, figure, direction).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "legacy/lib2x/api/TrackerClipHost_test.h"

namespace {

using namespace alarmhost;
using ynq::test::CSyntheticClip;
using ynq::test::TClipBox;
using ynq::test::TClipShape;

constexpr int kReset = ynq::test::kClipResetFrames;

// The frame of an event against the frame the clip's boxes make it due: within one tracker step
// (the tracker's box of a figure is a pixel or two off the true one, less than a frame's travel).
void ExpectAtFrame(const TClipEvent& e, int due, const char* what) {
  EXPECT_GE(e.frame, due - 1) << what;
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

// Direction: shape 1 moves right (the alarm direction, 0 degrees), then shape 2 moves left
// through the same area. One alarm, for shape 1, the violation time after it takes part; it
// ends when the figure stops moving that way (it leaves the area or the tracker).
TEST(Lib2xTrackerDetectorsHost, DirectionAlarmsOnlyAlongItsDirection) {
  Host host;
  ASSERT_NE(host.lib.handle, nullptr) << dlerror();
  CSyntheticClip clip(320, 240, 37);
  clip.SetNoise(4);
  clip.AddShape(Walker(1, 20, 60, 2.5, 0, 130)); // leaves the frame at about frame 120
  clip.AddShape(Walker(2, 280, 150, -2.5, 140, 240));
  TClipHost run(host);
  const Bytes direction = run.Add("AlarmDetectorDirection",
                                  Stream({Masks({10, 10, 310, 10, 310, 230, 10, 230}), Item('Q', "ViolationTimeMs", Raw<int64_t>(1000)),
                                          Item('F', "AlarmDirectionDeg", Raw(0.0))}));
  run.Play(clip, 0, CSyntheticClip::ClipIndex(260));
  PrintEvents(run, direction, "direction");
  const std::vector<TClipEvent> signals = run.Of(direction, "detSignal");
  ASSERT_EQ(signals.size(), 1u);
  ASSERT_EQ(signals[0].alarmed.size(), 1u);
  const int64_t along = signals[0].alarmed[0];
  EXPECT_LT(run.first_listed[direction][along], 100);
  ExpectAtFrame(signals[0], run.first_listed[direction][along] + 25, "direction");
  // It ends once the figure is out of the area; at the latest when its descriptor, no longer
  // refreshed once the figure is gone, times out 3.5 s (88 frames) later.
  const std::vector<TClipEvent> restores = run.Of(direction, "detRestore");
  ASSERT_EQ(restores.size(), 1u);
  const int leaves = FirstFrame(clip, 1, 0, 130, [](const TClipBox& b) { return b.right > 310; });
  EXPECT_GE(restores[0].frame, leaves - 1);
  EXPECT_LE(restores[0].frame, 130 + 88 + 12);
  // The shape moving against the direction took part but raised nothing.
  int others = 0;
  for (const auto& [id, frame] : run.first_listed[direction])
    others += id != along && frame >= 140;
  EXPECT_GE(others, 1);
}

// Tripwire: shape 1 crosses the line rightwards, shape 2 later leftwards. A tripwire for each
// direction and one for both: each crossing alarms the tripwires of its direction once, when the
// figure is clear of the line, and the alarm lasts until the figure has left the tracker.
TEST(Lib2xTrackerDetectorsHost, TripwireAlarmsEachCrossingWithItsDirection) {
  Host host;
  ASSERT_NE(host.lib.handle, nullptr) << dlerror();
  CSyntheticClip clip(320, 240, 41);
  clip.SetNoise(4);
  clip.AddShape(Walker(1, -20, 100, 3, 0, 105));
  clip.AddShape(Walker(2, 320, 100, -3, 160, 265));
  TClipHost run(host);
  const Bytes line = Lines(160, 20, 160, 220);
  // For this line (drawn downwards) a figure going right crosses it "RightToLeft".
  const Bytes rightwards = run.Add("AlarmDetectorTripwire", Stream({line, Item('S', "AlarmDirection", Text("RightToLeft"))}));
  const Bytes leftwards = run.Add("AlarmDetectorTripwire", Stream({line, Item('S', "AlarmDirection", Text("LeftToRight"))}));
  const Bytes both = run.Add("AlarmDetectorTripwire", Stream({line}));
  run.Play(clip, 0, CSyntheticClip::ClipIndex(380));
  PrintEvents(run, rightwards, "tripwire going right");
  PrintEvents(run, leftwards, "tripwire going left");
  PrintEvents(run, both, "tripwire both ways");

  const int clearRight = FirstFrame(clip, 1, 0, 105, [](const TClipBox& b) { return b.left > 160; });
  const int clearLeft = FirstFrame(clip, 2, 160, 265, [](const TClipBox& b) { return b.right <= 160; });
  const struct {
    const Bytes& id;
    std::vector<int> due;
    std::vector<int> gone; // the last frames of the shapes
  } cases[] = {{rightwards, {clearRight}, {105}}, {leftwards, {clearLeft}, {265}}, {both, {clearRight, clearLeft}, {105, 265}}};
  int64_t figure[2] = {-1, -1};
  for (const auto& c : cases) {
    const std::vector<TClipEvent> signals = run.Of(c.id, "detSignal");
    const std::vector<TClipEvent> restores = run.Of(c.id, "detRestore");
    ASSERT_EQ(signals.size(), c.due.size());
    ASSERT_EQ(restores.size(), c.due.size());
    for (std::size_t i = 0; i < c.due.size(); ++i) {
      ExpectAtFrame(signals[i], c.due[i], "tripwire");
      ASSERT_EQ(signals[i].alarmed.size(), 1u);
      int64_t& known = figure[c.due[i] == clearRight ? 0 : 1];
      if (known < 0)
        known = signals[i].alarmed[0];
      EXPECT_EQ(signals[i].alarmed[0], known); // the same figure in every tripwire
      EXPECT_GT(restores[i].frame, c.gone[i]);
      EXPECT_LE(restores[i].frame, c.gone[i] + 88 + 12); // the descriptor's 3.5 s time-out
    }
  }
  EXPECT_NE(figure[0], figure[1]);
}

// People counter without calibration: six walkers cross the line leftwards ("LeftToRight"), three
// rightwards, then a 30 x 50 pixel shape (1500 pixels, over "SizeThreshold1" 1000) rightwards,
// counted as two persons. One event of code 102 per person going left, 103 per person going right,
// each when the figure's trajectory crosses the line.
TEST(Lib2xTrackerDetectorsHost, PeopleCounterCountsPersonsByDirectionAndSize) {
  Host host;
  ASSERT_NE(host.lib.handle, nullptr) << dlerror();
  CSyntheticClip clip(320, 240, 43);
  clip.SetNoise(4);
  std::vector<int> dueLeft, dueRight;
  for (int i = 0; i < 6; ++i) {
    clip.AddShape(Walker(1 + i, 330, 30, -4, 45 * i, 45 * i + 90));
    dueLeft.push_back(FirstFrame(clip, 1 + i, 0, 400, [](const TClipBox& b) { return b.left + 8 < 160; }));
  }
  for (int i = 0; i < 3; ++i) {
    clip.AddShape(Walker(11 + i, -20, 160, 4, 20 + 45 * i, 20 + 45 * i + 90));
    dueRight.push_back(FirstFrame(clip, 11 + i, 0, 400, [](const TClipBox& b) { return b.left + 8 > 160; }));
  }
  TClipShape big = Walker(20, -34, 90, 4, 330, 430);
  big.width = 30, big.height = 50;
  clip.AddShape(big);
  const int dueBig = FirstFrame(clip, 20, 330, 430, [](const TClipBox& b) { return b.left + 15 > 160; });

  TClipHost run(host);
  const Bytes counter = run.Add("AlarmDetectorPeopleCounter", Stream({Lines(160, 20, 160, 220), Item('B', "UseCalibration", {0})}));
  run.Play(clip, 0, CSyntheticClip::ClipIndex(330));
  EXPECT_EQ(run.IntIn(counter, "LeftToRight"), 6);
  EXPECT_EQ(run.IntIn(counter, "RightToLeft"), 3);
  run.Play(clip, CSyntheticClip::ClipIndex(330), CSyntheticClip::ClipIndex(450));
  EXPECT_EQ(run.IntIn(counter, "LeftToRight"), 6);
  EXPECT_EQ(run.IntIn(counter, "RightToLeft"), 5);

  const std::vector<TClipEvent> left = run.Of(counter, "detSimpleEvent", 102);
  const std::vector<TClipEvent> right = run.Of(counter, "detSimpleEvent", 103);
  ASSERT_EQ(left.size(), 6u);
  ASSERT_EQ(right.size(), 5u);
  for (std::size_t i = 0; i < 6; ++i)
    ExpectAtFrame(left[i], dueLeft[i], "counted going left");
  for (std::size_t i = 0; i < 3; ++i)
    ExpectAtFrame(right[i], dueRight[i], "counted going right");
  for (std::size_t i = 3; i < 5; ++i) {
    ExpectAtFrame(right[i], dueBig, "the big shape");
    const int area = IntOf(Field(right[i].info, "FigureAvgInfArea"));
    EXPECT_GT(area, 1000);
    EXPECT_LE(area, 2000);
  }
  EXPECT_LT(IntOf(Field(right[0].info, "FigureAvgInfArea")), 1000);
  EXPECT_TRUE(run.Of(counter, "detSignal").empty()); // counting raises no alarm
}

// The heat path's payloads as a host receives them, decoded by heat_path_payload.py: its line.
std::string DecodeHeatPath(const Bytes& map, const Bytes& paths) {
  const std::string base = testing::TempDir() + "lib2x_heat_path_" + std::to_string(getpid());
  for (const auto& [suffix, bytes] : {std::pair{".map", &map}, std::pair{".paths", &paths}}) {
    std::FILE* f = std::fopen((base + suffix).c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr)
      return "";
    std::fwrite(bytes->data(), 1, bytes->size(), f);
    std::fclose(f);
  }
  const std::string command = "python3 " KW_SOURCE_ROOT "/legacy/lib2x/api/heat_path_payload.py " + base + ".map " + base + ".paths 2>&1";
  std::string out;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
      out += buffer;
    EXPECT_EQ(pclose(pipe), 0) << out;
  }
  std::remove((base + ".map").c_str());
  std::remove((base + ".paths").c_str());
  return out;
}

struct THeatPathLine {
  int w = 0, h = 0, max = -1, x = -1, y = -1, nonzero = -1, paths = -1;
  std::string weights;
};
THeatPathLine ParseHeatPath(const std::string& line) {
  THeatPathLine p;
  char weights[256] = {};
  std::sscanf(line.c_str(), "map %d %d max %d hottest %d %d nonzero %d paths %d weights %255s", &p.w, &p.h, &p.max, &p.x, &p.y,
              &p.nonzero, &p.paths, weights);
  p.weights = weights;
  return p;
}

// Heat path, sending every minute: two walkers take one route at a walker's pace (fast, over
// 4 km/h), then a shape dawdles (about 1 km/h) on one spot for 20 s. The one sending after a
// minute gives a dwell map (104) whose hottest cell is where the shape dawdled, and one path of
// weight 2 (107), as a Python reader of the payload bytes finds.
TEST(Lib2xTrackerDetectorsHost, HeatPathMapsAndPaths) {
  Host host;
  ASSERT_NE(host.lib.handle, nullptr) << dlerror();
  CSyntheticClip clip(320, 240, 47);
  clip.SetNoise(4);
  clip.AddShape(Walker(1, -20, 60, 4, 0, 90));
  clip.AddShape(Walker(2, -20, 60, 4, 150, 240));
  // The dawdler goes 6 pixels to and fro at 0.3 pixels a frame, for 20 s.
  for (int leg = 0; leg < 25; ++leg)
    clip.AddShape(Walker(3, leg % 2 ? 106 : 100, 160, leg % 2 ? -0.3 : 0.3, 300 + 20 * leg, 300 + 20 * leg + 19));
  TClipHost run(host);
  const Bytes heat = run.Add("AlarmDetectorHeatPath", Stream({Item('I', "EventSendingInterval", Raw<int32_t>(1))}));
  run.Play(clip, 0, CSyntheticClip::ClipIndex(1160));

  const std::vector<TClipEvent> dwell = run.Of(heat, "detSimpleEvent", 104);
  const std::vector<TClipEvent> paths = run.Of(heat, "detSimpleEvent", 107);
  ASSERT_EQ(dwell.size(), 1u);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(run.Of(heat, "detSimpleEvent", 105).size(), 1u);
  EXPECT_EQ(run.Of(heat, "detSimpleEvent", 106).size(), 1u);
  // Sent on the first frame more than a minute after the heat path's first frame.
  EXPECT_GE(dwell[0].time - (kClipClock + 40), 60000);
  EXPECT_LE(dwell[0].time - (kClipClock + 40), 60000 + 80);
  const std::string line = DecodeHeatPath(dwell[0].info, paths[0].info);
  std::printf("heat path: %s", line.c_str());
  const THeatPathLine decoded = ParseHeatPath(line);
  EXPECT_EQ(decoded.w, 40);
  EXPECT_EQ(decoded.h, 30);
  EXPECT_EQ(decoded.max, IntOf(Field(dwell[0].info, "MaxValue")));
  EXPECT_GT(decoded.max, 0);
  // The dawdler's centroid is about (111, 180): cell (13, 22) of 8 x 8 pixels.
  EXPECT_NEAR(decoded.x, 13, 1);
  EXPECT_NEAR(decoded.y, 22, 1);
  EXPECT_EQ(decoded.paths, 1);
  EXPECT_EQ(decoded.weights, "2");
}

// The control clip: noise, a slow light ramp and a shape that walks clear of the masks and
// lines. No detector raises an alarm or counts; the heat path's first sending (before the shape
// comes, as any shape in the frame is a path for it) has empty maps and no path.
TEST(Lib2xTrackerDetectorsHost, ControlClipRaisesNothing) {
  Host host;
  ASSERT_NE(host.lib.handle, nullptr) << dlerror();
  CSyntheticClip clip(320, 240, 53);
  clip.SetNoise(6);
  clip.SetLightRamp(0.5);
  clip.AddShape(Walker(1, 10, 100, 1.5, 1160, 1250)); // x 10 to 145: left of every mask and line
  const Bytes area = Masks({200, 20, 310, 20, 310, 220, 200, 220});
  const Bytes line = Lines(250, 20, 250, 220);
  TClipHost run(host);
  const std::vector<Bytes> detectors = {
      run.Add("AlarmDetectorEntry", Stream({area})),
      run.Add("AlarmDetectorIntelligentMotion", Stream({area})),
      run.Add("AlarmDetectorDirection", Stream({area})),
      run.Add("AlarmDetectorTripwire", Stream({line})),
      run.Add("AlarmDetectorPeopleCounter", Stream({line})),
  };
  const Bytes heat = run.Add("AlarmDetectorHeatPath", Stream({Item('I', "EventSendingInterval", Raw<int32_t>(1))}));
  run.Play(clip, 0, CSyntheticClip::ClipIndex(1260));
  // Only state changes (codes 2, 5: configured again on the first frame's size) and the heat
  // path's sendings: no alarm (100), no count (102, 103).
  for (const TClipEvent& e : run.seen)
    EXPECT_TRUE(e.code != 100 && e.code != 102 && e.code != 103) << e.type << " " << e.code << " at frame " << e.frame;
  EXPECT_EQ(run.IntIn(detectors[4], "LeftToRight"), 0);
  EXPECT_EQ(run.IntIn(detectors[4], "RightToLeft"), 0);
  // The shape was a tracked figure: the intelligent-motion detector judged it.
  bool judged = false;
  for (const auto& [id, frame] : run.first_listed[detectors[1]])
    judged = judged || frame >= 1160;
  EXPECT_TRUE(judged);

  const std::vector<TClipEvent> maps = run.Of(heat, "detSimpleEvent", 104);
  const std::vector<TClipEvent> paths = run.Of(heat, "detSimpleEvent", 107);
  ASSERT_EQ(maps.size(), 1u);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_LT(maps[0].frame, 1160);
  for (int code : {104, 105, 106})
    for (const TClipEvent& e : run.Of(heat, "detSimpleEvent", code))
      EXPECT_EQ(IntOf(Field(e.info, "MaxValue")), 0) << code;
  const THeatPathLine decoded = ParseHeatPath(DecodeHeatPath(maps[0].info, paths[0].info));
  EXPECT_EQ(decoded.max, 0);
  EXPECT_EQ(decoded.nonzero, 0);
  EXPECT_EQ(decoded.paths, 0);
}

} // namespace

/*
 * Exercises the base class on its own, without a derived detector: a scripted tracker supplies
 * figures at chosen times, Configure turns a hand-built config into type flags, lines and alarm
 * angles, and the queries are then asked directly. Lines and angles exist only after Configure, so
 * it comes before any query. Figure histories are built by alternating SetTime and Place on one
 * id. The per-frame step and the output writers are not run here. One test compares crossings with
 * a Python script, so it needs python3 and the source tree; the last two call the free functions
 * alone.
 */
#include "legacy/lib2x/vca/VCATrackerBased.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "legacy/lib2x/vca/TrackerBasedTesting_test.h"

#ifndef KW_SOURCE_ROOT
// Has to be a string literal, because it is joined to its neighbours at compile time to form the
// script's path. The fallback works only when the test runs from the source root.
#define KW_SOURCE_ROOT "."
#endif

namespace ynq {
namespace {

using test::CScriptedTracker;
using test::Key;

// Flag 0, the undecided type, follows "Other". An absent list and an empty one both enable
// everything, but a list holding only unknown names enables nothing; matching is case-sensitive,
// so "human" is unknown.
TEST(VCATrackerBased, ObjectTypesChooseTheFilterAndOtherCoversUndecided) {
  struct Case {
    const char* name;
    bool present;
    std::initializer_list<const char*> types;
    bool expected[5];
  } cases[] = {
      {"missing", false, {}, {true, true, true, true, true}},
      {"empty list", true, {}, {true, true, true, true, true}},
      {"Human only", true, {"Human"}, {false, false, true, false, false}},
      {"Other and Vehicle", true, {"Other", "Vehicle"}, {true, true, false, true, false}},
      {"unknown names", true, {"Bicycle", "human"}, {false, false, false, false, false}},
  };
  CScriptedTracker tracker(test::kFrameW, test::kFrameH);
  for (const Case& c : cases) {
    CRefData config;
    if (c.present)
      config->AddRefData(Key("ObjectTypes"), test::StringList(c.types));
    CVCATrackerBased object;
    object.Configure(&tracker, config, 1000);
    for (int t = 0; t < 5; ++t)
      EXPECT_EQ(object.TypeEnabled(t), c.expected[t]) << c.name << " type " << t;
  }
}

// Four vertices give three lines: the top, right and bottom edges. The edge from (100, 180) back
// to (100, 60) is left out.
TEST(VCATrackerBased, MaskEdgesBecomeLinesWithoutTheClosingEdgeAndConfigReadsBack) {
  CScriptedTracker tracker(test::kFrameW, test::kFrameH);
  CRefData config;
  config->AddRefData(Key("Masks"), test::MasksOf({{100, 60}, {220, 60}, {220, 180}, {100, 180}}));
  config->AddInt64(Key("ViolationTimeMs"), 1500);
  config->AddRefData(Key("ObjectTypes"), test::StringList({"SmallObject", "Human"}));
  CVCATrackerBased object;
  object.Configure(&tracker, config, 1000);
  ASSERT_EQ(object.Lines().size(), 3u);
  EXPECT_EQ(object.Lines()[0].x1, 100);
  EXPECT_EQ(object.Lines()[2].y2, 180);
  EXPECT_EQ(object.VcaState(), 3);

  CRefData back = object.GetConfig();
  // Counted by hand because a lookup by key would not reveal a second item under the same key.
  int violationItems = 0;
  for (int i = 0; i < back->Count(); ++i)
    violationItems += back->At(i).key == Key("ViolationTimeMs");
  EXPECT_EQ(violationItems, 1);
  int64_t violation = 0;
  back->GetInt64(Key("ViolationTimeMs"), violation, 0);
  EXPECT_EQ(violation, 1500);
  CRefData types = back->GetRefData(Key("ObjectTypes"));
  // The types come back in type-number order, Human (2) before SmallObject (4), not in the order
  // they were configured.
  ASSERT_EQ(types->Count(), 2);
  CStr first, second;
  types->GetStringAt(0, first, "");
  types->GetStringAt(1, second, "");
  EXPECT_TRUE(first == "Human");
  EXPECT_TRUE(second == "SmallObject");

  // The masks written back are read again as the same lines.
  CRefData again;
  again->AddRefData(Key("Masks"), back->GetRefData(Key("Masks")));
  CVCATrackerBased reread;
  reread.Configure(&tracker, again, 1000);
  ASSERT_EQ(reread.Lines().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reread.Lines()[i].x1, object.Lines()[i].x1);
    EXPECT_EQ(reread.Lines()[i].y2, object.Lines()[i].y2);
  }
}

// Image y grows downward, so 90 degrees is (0, -10), straight up. With 90+-45, (10, -11) lies at
// about 48 degrees and passes, while (10, -2) at about 11 does not. The 180 rows put vectors on
// both sides of the wrap between 180 and -180, and 270 must match a vector whose arctangent is
// -90.
TEST(VCATrackerBased, AlarmDirectionRangeOnImageAngles) {
  struct Case {
    double deg, range;
    int vx, vy;
    bool accepted;
  } cases[] = {
      {0, 45, 10, 0, true},   {0, 45, 10, -9, true}, {0, 45, 10, 9, true},   {0, 45, 0, -10, false},
      {0, 45, -10, 0, false}, {90, 45, 0, -10, true}, {90, 45, 0, 10, false}, {90, 45, 10, -11, true},
      {90, 45, 10, -2, false}, {180, 30, -10, 1, true}, {180, 30, -10, -1, true}, {180, 30, 10, 0, false},
      {270, 10, 0, 10, true},  {270, 10, 0, -10, false},
  };
  CScriptedTracker tracker(test::kFrameW, test::kFrameH);
  for (const Case& c : cases) {
    CRefData config;
    config->AddDouble(Key("AlarmDirectionDeg"), c.deg);
    config->AddDouble(Key("AlarmDirectionDegRange"), c.range);
    CVCATrackerBased object;
    object.Configure(&tracker, config, 1000);
    EXPECT_EQ(object.IsAngleInAlarmRange(float(c.vx), float(c.vy)), c.accepted)
        << c.deg << "+-" << c.range << " (" << c.vx << "," << c.vy << ") range [" << object.AlarmAngleMin() << ", "
        << object.AlarmAngleMax() << "]";
  }
}

// Crossings of random walks over a line (down the frame and diagonal), a third of their
// centroids set on the line itself, against crossing_reference.py.
TEST(VCATrackerBased, TrajectoryCrossingAgreesWithAPythonReference) {
  const struct {
    int x0, y0, x1, y1;
  } lines[] = {{160, 0, 160, 240}, {0, 0, 320, 240}};
  // A fixed seed makes the walks the same on every run. Unsigned overflow wraps by definition, and
  // the shift discards the low bits, which repeat quickly in this kind of generator.
  uint32_t seed = 12345;
  auto next = [&](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
  };
  for (const auto& l : lines) {
    CScriptedTracker tracker(test::kFrameW, test::kFrameH);
    CRefData config;
    config->AddRefData(Key("Masks"), test::MasksOf({{l.x0, l.y0}, {l.x1, l.y1}}));
    CVCATrackerBased object;
    object.Configure(&tracker, config, 1000);
    ASSERT_EQ(object.Lines().size(), 1u);
    const TIntSegment& line = object.Lines()[0];
    // The script gets the line ends as the object holds them, since swapping them would swap
    // results 1 and 2. Each further row is one walk of 12 x y pairs.
    std::string input = std::to_string(line.x1) + " " + std::to_string(line.y1) + " " + std::to_string(line.x2) + " " +
                        std::to_string(line.y2) + "\n";
    std::vector<int> ours;
    for (int c = 0; c < 60; ++c) {
      const int64_t id = 100 + c;
      int x = 40 + next(240), y = 30 + next(180);
      for (int i = 0; i < 12; ++i) {
        x = std::clamp(x + next(41) - 20, 20, 300);
        y = std::clamp(y + next(31) - 15, 25, 215);
        if (next(3) == 0) { // onto the line
          if (l.x0 == l.x1) {
            x = 160;
          } else {
            // Rounding x down to a multiple of 4 keeps x * 3 / 4 exact, so the point is truly on
            // the diagonal: 103 becomes 100 and y 75.
            x -= x % 4;
            y = x * 3 / 4;
          }
        }
        tracker.SetTime(1000 + 100 * i);
        // The box is symmetric about (x, y), so its centre is the very point written for the
        // script.
        tracker.Place(id, x - 10, y - 20, x + 10, y + 20);
        input += std::to_string(x) + " " + std::to_string(y) + " ";
      }
      input += "\n";
      int index = -1;
      ours.push_back(object.FindTrajectoryCrossing(tracker.GetFigures().Get(id), index));
    }
    const std::string path = testing::TempDir() + "lib2x_crossing_" + std::to_string(getpid()) + ".txt";
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(input.c_str(), f);
    // Closing flushes the buffer; the script started below could otherwise read a truncated file.
    std::fclose(f);
    const std::string command = "python3 " KW_SOURCE_ROOT "/legacy/lib2x/vca/crossing_reference.py < " + path;
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<int> theirs;
    int v = 0;
    while (std::fscanf(pipe, "%d", &v) == 1)
      theirs.push_back(v);
    // Waits for the script to end, so the input file can then be removed, and reports a missing
    // interpreter or a failed script as a non-zero status.
    EXPECT_EQ(pclose(pipe), 0);
    std::remove(path.c_str());
    EXPECT_EQ(ours, theirs) << l.x0 << "," << l.y0 << " " << l.x1 << "," << l.y1;
    // Guards against empty agreement: two sides answering 0 for every walk would also compare
    // equal.
    int crossed = 0;
    for (int r : ours)
      crossed += r != 0;
    EXPECT_GT(crossed, 10); // the walks do cross, both ways
  }
}

TEST(VCATrackerBased, TrajectoryCrossingSidesAndMotionVector) {
  CScriptedTracker tracker(test::kFrameW, test::kFrameH);
  CRefData config;
  // One line, pointing down the frame at x = 160.
  config->AddRefData(Key("Masks"), test::MasksOf({{160, 20}, {160, 220}}));
  CVCATrackerBased object;
  object.Configure(&tracker, config, 1000);
  ASSERT_EQ(object.Lines().size(), 1u);

  // Sides are taken looking along the line. It points down the frame, so the image's left is its
  // right-hand side, and x growing from 105 to 215 is 2, "RightToLeft". Steps of 10 from 105 jump
  // from 155 to 165, while those from 100 land on 160 exactly.
  struct Case {
    int fromX, toX, step;
    int expected;
  } cases[] = {{105, 215, 10, 2}, {215, 105, -10, 1}, {105, 155, 5, 0},
               // Centroids landing on the line on their way: the direction is the way they go;
               // one that stops on the line has not crossed.
               {100, 220, 10, 2}, {220, 100, -10, 1}, {40, 160, 10, 0}, {280, 160, -10, 0}};
  int64_t id = 10;
  for (const Case& c : cases) {
    tracker.SetTime(1000);
    tracker::CFigure* f = nullptr;
    int64_t t = 1000;
    for (int x = c.fromX; c.step > 0 ? x <= c.toX : x >= c.toX; x += c.step, t += 100) {
      tracker.SetTime(t);
      f = &tracker.Place(id, x - 10, 100, x + 10, 140);
    }
    // -7 is no valid index, so finding it unchanged proves that the output is written only on a
    // crossing.
    int line = -7;
    EXPECT_EQ(object.FindTrajectoryCrossing(*f, line), c.expected) << c.fromX << "->" << c.toX;
    EXPECT_EQ(line, c.expected ? 0 : -7);
    TCPoint<int32_t> v{};
    // The loop leaves t one step past the last placement, so t - 100 is the time of the newest
    // history item.
    EXPECT_TRUE(object.GetMotionVector(*f, v, t - 100));
    EXPECT_EQ(v.y, 0);
    EXPECT_EQ(v.x > 0, c.step > 0);
    // A new id gives the next case a history of its own; reusing one would join two paths into a
    // single trajectory.
    ++id;
  }

  // A single history item has neither a crossing nor a motion vector.
  tracker.SetTime(5000);
  tracker::CFigure& lone = tracker.Place(99, 150, 100, 170, 140);
  int line = -1;
  TCPoint<int32_t> v{};
  EXPECT_EQ(object.FindTrajectoryCrossing(lone, line), 0);
  EXPECT_FALSE(object.GetMotionVector(lone, v, 9000));
}

// 50 turned by 45 degrees gives 35.36 and -35.36; truncation yields -35 where rounding down would
// yield -36. A positive angle turns the vector up the image.
TEST(VCATrackerBased, RotateVectorTruncatesTowardZero) {
  TCPoint<int32_t> v{50, 0};
  RotateVector(v, float(3.141592 / 4));
  EXPECT_EQ(v.x, 35);
  EXPECT_EQ(v.y, -35);
  v = {50, 0};
  RotateVector(v, float(-3.141592 / 2));
  EXPECT_EQ(v.x, 0);
  EXPECT_EQ(v.y, 50);
  // An angle from a configuration that is no number leaves the vector; a huge one stays in range.
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
    v = {50, 0};
    RotateVector(v, bad);
    EXPECT_EQ(v.x, 50);
    EXPECT_EQ(v.y, 0);
  }
  v = {INT32_MAX, INT32_MAX};
  RotateVector(v, float(3.141592 / 4));
  // x would be about 1.41 times INT32_MAX and saturates. y is the difference of two nearly equal
  // products, where a gap of 1e-7 between sine and cosine already shifts it by about 215, hence
  // the tolerance.
  EXPECT_EQ(v.x, INT32_MAX);
  EXPECT_LT(std::abs(v.y), 1000);
}

// Red is the low byte and green the next. Green falls linearly from a third to 1: at 0.5, three
// quarters of the fall remain, 255 * 0.75 = 191 = 0xBF. Values outside that span take the nearer
// end's colour.
TEST(VCATrackerBased, BlendAlarmColorRunsFromYellowToRed) {
  struct Case {
    float percent;
    uint32_t colour;
  } cases[] = {{0.f, 0x8000FFFFu}, {0.3333f, 0x8000FFFFu}, {0.5f, 0x8000BFFFu},
               {1.f, 0x800000FFu}, {2.f, 0x800000FFu},     {-1.f, 0x8000FFFFu}};
  for (const Case& c : cases)
    EXPECT_EQ(BlendAlarmColor(c.percent), c.colour) << c.percent;
  // Comparisons with NaN are false, so a plain range clamp could let it through; it has to give
  // the colour of no progress.
  EXPECT_EQ(BlendAlarmColor(std::nanf("")), BlendAlarmColor(0));
}

} // namespace
} // namespace ynq

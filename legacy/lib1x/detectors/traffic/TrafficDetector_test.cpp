/*
 * Renders a simulated road frame by frame, feeds it to the traffic detector and checks what comes
 * out: speeds, categories, wrong-way, shoulder, stop and shadow decisions. The fixture holds one
 * road; a test configures the detector, puts moving boxes into the scene, and Run renders a frame,
 * processes it and copies the register outputs into lists for the test to inspect. Scene and
 * detector share one fake tracker, so a frame has to be rendered before it is processed. Time is
 * the number passed in, not a clock. Tests that need several configurations build local detectors
 * and run their own frame loops.
 */
#include "legacy/lib1x/detectors/traffic/TrafficDetector.h"

#include <gtest/gtest.h>

#include <cmath>

#include "legacy/lib1x/base/StringTable.h"
#include "legacy/lib1x/drawing/DrawScriptLayer.h"
#include "legacy/lib1x/detectors/traffic/TrafficFixture_test.h"

namespace {

using NBase::CKWData;
using NBase::TKWRect;
using NBase::TVehicleEventItem;
using NTrafficTesting::CFakeTrafficTracker;
using NTrafficTesting::MovingBox;
using NTrafficTesting::TRoad;
using NTrafficTesting::TSceneVehicle;

// 72 km/h is 100 pixels a second on this road, 4 a frame.
constexpr double kPixelsPerKmh = 100.0 / 72.0;

// Holds one calibrated road with its tracker, scene and detector. The detector starts out
// unconfigured: a test calls Configure itself, since the configuration is what varies.
class Lib1xTrafficDetector : public ::testing::Test {
protected:
  // The logger comes first because LogMark and LogSince read its history.
  Lib1xTrafficDetector() {
    NBase::CreateLogger();
    TRoad::SetUp(calibrator, tracker);
  }

  // A mark is the history size before an action; handing it to LogSince limits the text to what
  // that action logged, so earlier messages cannot satisfy a count.
  size_t LogMark() const { return NBase::GetLogger()->HistorySize(); }
  std::string LogSince(size_t mark) const {
    std::string text;
    for (size_t i = mark; i < NBase::GetLogger()->HistorySize(); ++i)
      text += NBase::GetLogger()->HistoryText(i);
    return text;
  }
  // The search resumes one character after each match, so overlapping occurrences would count too.
  // The messages looked for end in a newline and do not overlap themselves.
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  }

  // Frames every 40 ms from `from` up to `to`; the register outputs of every frame are kept with
  // the frame's time.
  void Run(int64_t from, int64_t to, int64_t step = 40) {
    // Both ends are included, so Run(t, t) processes exactly one frame. Repeated calls go on with
    // the same detector and append to the same lists, which lets a test change the tracker or
    // calibrator between them.
    for (int64_t t = from; t <= to; t += step) {
      scene.Render(t, frame);
      // A new tree for each frame, so that `last` holds only the newest frame's output.
      last = CKWData();
      detector.ProcessFrame(last, frame);
      auto keep = [&](NBase::TVehicleEventRegister& r, std::vector<std::pair<int64_t, TVehicleEventItem>>& into) {
        for (const auto& item : r.GetOutput())
          into.push_back({t, item});
      };
      keep(detector.PassedRegister(), passed);
      keep(detector.StoppedRegister(), stopped);
      keep(detector.ShoulderRegister(), shoulder);
      keep(detector.WrongDirection1Register(), wrong1);
      keep(detector.WrongDirection2Register(), wrong2);
      // Details are fetched in the frame that signals the passage. Restore items carry the same id
      // and are skipped, so they do not replace the details kept for it.
      for (const auto& item : detector.PassedRegister().GetOutput())
        if (!item.restore) {
          CKWData info;
          detector.PassedRegister().WriteEventItem(item.id, info);
          passedInfo[item.id] = info;
        }
    }
  }
  // Drops the times and the restore entries, leaving one item per raised signal in order of
  // occurrence, so a test can compare ids without knowing the exact frame.
  static std::vector<TVehicleEventItem> Signals(const std::vector<std::pair<int64_t, TVehicleEventItem>>& list) {
    std::vector<TVehicleEventItem> out;
    for (const auto& [t, item] : list)
      if (!item.restore)
        out.push_back(item);
    return out;
  }

  NBase::CGroundCalibrator calibrator;
  CFakeTrafficTracker tracker{TRoad::kWidth, TRoad::kHeight};
  // Bound to the tracker above, so it has to be declared after it: members are built in the order
  // of declaration.
  NTrafficTesting::CTrafficScene scene{tracker};
  NBase::CTrafficDetector detector;
  NBase::CKWImage frame;
  CKWData last;
  // These grow over the whole test and are not cleared by Run.
  std::vector<std::pair<int64_t, TVehicleEventItem>> passed, stopped, shoulder, wrong1, wrong2;
  std::map<int64_t, CKWData> passedInfo;
};

// Runs each faulty or borrowed setup on a detector of its own and checks three effects: the log
// line, the state, and whether a frame gives any output. State 0 is unconfigured, state 1
// configured but not yet working.
TEST_F(Lib1xTrafficDetector, ConfigurationsWithoutOneFourPointLaneStayUnconfigured) {
  struct TCase {
    const char* name;
    std::vector<std::vector<NBase::TKWPoint>> lanes;
    bool noAreas, noCalibrator, noTracker;
    const char* line;
    int state;
  };
  const TCase cases[] = {
      {"two polygons", {TRoad::Lane(), TRoad::Lane()}, false, false, false, "CTrafficDetector: Wrong config polygon.\n", 0},
      {"five points", {{{100, 30}, {200, 30}, {200, 230}, {150, 240}, {100, 230}}}, false, false, false,
       "CTrafficDetector: Wrong config polygon.\n", 0},
      {"no polygon", {}, false, false, false, "CTrafficDetector: Wrong config polygon.\n", 0},
      {"borrowed", {}, true, false, false, "Borrow Polygon from tracker\n", 1},
      {"no calibrator", {TRoad::Lane()}, false, true, false, "Traffic: Cannot be configured: calibrator is NULL\n", 0},
      {"no tracker", {TRoad::Lane()}, false, false, true, "Traffic: Cannot be configured: tracker is NULL\n", 0},
  };
  for (const TCase& c : cases) {
    NBase::CTrafficDetector d;
    CKWData config = TRoad::Config();
    // The road's own lane is removed before the case's lanes go in. The "borrowed" case adds
    // nothing back, which is different from "no polygon", where an Areas entry exists but is
    // empty: only the absent entry falls back to the tracker.
    config.Delete("Areas");
    if (!c.noAreas) {
      const CKWData areas = TRoad::Polygons(c.lanes);
      config.AddKWData("Areas", &areas);
    }
    const size_t mark = LogMark();
    d.Configure(c.noCalibrator ? nullptr : &calibrator, c.noTracker ? nullptr : &tracker, config);
    // Exactly one, so a message logged twice fails as well.
    EXPECT_EQ(Count(LogSince(mark), c.line), 1) << c.name;
    EXPECT_EQ(d.GetState(), c.state) << c.name;
    scene.Render(1000, frame);
    CKWData out;
    d.ProcessFrame(out, frame);
    // A configured detector writes six entries for a frame; an unconfigured one leaves the tree
    // empty.
    EXPECT_EQ(out.GetCount(), c.state ? 6 : 0) << c.name;
  }
  // An empty tree: the tracker's lane, every other value its default, a measure line of one point
  // that nothing crosses.
  {
    NBase::CTrafficDetector empty;
    empty.Configure(&calibrator, &tracker, CKWData());
    EXPECT_EQ(empty.GetState(), 1);
    EXPECT_EQ(empty.GetTimeWindow(), 900000);
    EXPECT_EQ(empty.GetMeasureLine()[0], NBase::TKWPoint(0, 0));
    EXPECT_EQ(empty.GetMeasureLine()[1], NBase::TKWPoint(0, 0));
    // At 100 pixels a second for 3 s the box covers 300 rows, more than the frame's 240, so it
    // travels the whole road without giving a passage.
    scene.vehicles = {{1, MovingBox(120, 10, 22, 0, 0, 100, 3000)}};
    for (int64_t t = 0; t <= 3000; t += 40) {
      scene.Render(t, frame);
      CKWData out;
      empty.ProcessFrame(out, frame);
      EXPECT_TRUE(empty.PassedRegister().GetOutput().empty());
    }
    scene.vehicles.clear();
  }
  // The virtual tracker has no areas to lend: no lane, no crash.
  NBase::NTracker::CVirtualTracker virtualTracker(320, 240);
  NBase::CTrafficDetector d;
  CKWData config = TRoad::Config();
  config.Delete("Areas");
  const size_t mark = LogMark();
  d.Configure(&calibrator, &virtualTracker, config);
  EXPECT_EQ(d.GetState(), 0);
  EXPECT_EQ(Count(LogSince(mark), "CTrafficDetector: Wrong config polygon.\n"), 1);
}

// The road has 0.2 m to a pixel, so the 200 x 100 pixel lane is logged as 40 m by 20 m.
TEST_F(Lib1xTrafficDetector, LaneGeometryFromTheConfiguration) {
  const size_t mark = LogMark();
  detector.Configure(&calibrator, &tracker, TRoad::Config(60));
  const std::string log = LogSince(mark);
  EXPECT_NE(log.find("Get Polygon from kwdata\n"), std::string::npos);
  EXPECT_NE(log.find("TimeWindowInSec: 60\n"), std::string::npos);
  EXPECT_NE(log.find("Size of marked lane: length: 40.000 m  width: 20.000 m\n"), std::string::npos) << log;
  EXPECT_NEAR(detector.GetLaneDirection().x, 0, 1e-9);
  EXPECT_NEAR(detector.GetLaneDirection().y, 2.0, 1e-9);
  EXPECT_EQ(detector.GetMeasureLine()[0], NBase::TKWPoint(100, 150));
  // Positions are metres along the lane from its start at row 30: (80 - 30) x 0.2 = 10. A point
  // ahead of the start is negative: (20 - 30) x 0.2 = -2.
  EXPECT_NEAR(detector.LanePosition({150, 80}), 10.0, 0.01);
  EXPECT_NEAR(detector.LanePosition({150, 20}), -2.0, 0.01);
  // The zone is 25 pixels deep: 25 x 0.2 = 5 m.
  EXPECT_NEAR(detector.Category(0).zone, 5.0, 0.01);
  // Virtual y converts with the width: 8192 is row 320 of a 640 x 480 frame.
  CFakeTrafficTracker wide(640, 480);
  wide.areas = tracker.areas;
  CKWData config = TRoad::Config();
  config.Delete("SpeedMeasureLine");
  CKWData line;
  line.AddInteger("X0Virtual", 0);
  line.AddInteger("Y0Virtual", 0);
  line.AddInteger("X1Virtual", 16384);
  line.AddInteger("Y1Virtual", 8192);
  config.AddKWData("SpeedMeasureLine", &line);
  NBase::CTrafficDetector d;
  d.Configure(&calibrator, &wide, config);
  // 16384 virtual units span the width, so y is 8192 x 640 / 16384 = 320. Scaling by the height
  // would give 240.
  EXPECT_EQ(d.GetMeasureLine()[1], NBase::TKWPoint(640, 320));
}

// Steps the tracker by hand, so the times and boxes behind the speed are known exactly.
TEST_F(Lib1xTrafficDetector, SpeedReportOfAFigure) {
  detector.Configure(&calibrator, &tracker, TRoad::Config());
  // 100 pixels (20 m) in 1000 ms between the begin entry (the third) and the newest.
  tracker.Step(5, TKWRect(140, 40, 150, 62), 0);
  // The first two entries come before the one the speed starts from. Measured from time 0 instead,
  // the same 20 m would take 2 s and give 36 km/h.
  tracker.Step(5, TKWRect(140, 40, 150, 62), 40);
  tracker.Step(5, TKWRect(140, 40, 150, 62), 1000);
  tracker.Step(5, TKWRect(140, 140, 150, 162), 2000);
  tracker.now = 2000;
  scene.Render(2000, frame); // no scene vehicles: the figure stays as stepped
  CKWData out;
  detector.ProcessFrame(out, frame);
  const CKWData& item = out.ReadKWData("Figures").GetKWDataAt(0);
  EXPECT_EQ(item.ReadInt64("Id", 0), 5);
  // The default of -1 sets a missing entry apart from a speed of 0. 20 m in 1 s is 20 x 3.6 = 72
  // km/h.
  EXPECT_EQ(item.ReadInteger("KmPerH", -1), 72);
  EXPECT_EQ(item.ReadInt64("StartTime", 0), 1000);
  EXPECT_EQ(item.ReadInt64("StopTime", 0), 2000);
  EXPECT_EQ(item.ReadInteger("HowMuchVehicle", 0), 1);
  // The box is 22 pixels high: 22 x 0.2 = 4.4 m.
  EXPECT_NEAR(item.ReadDouble("LengthM", 0), 4.4, 0.01);
  // The measure point lies on the bottom edge of the box, row 162, not at its centre.
  EXPECT_EQ(item.ReadKWData("MeasurePoint").ReadInteger("YVirtual", 0), TRoad::Virtual(140, 162).y);
  EXPECT_EQ(out.GetName(1), std::string("Osd"));
  EXPECT_EQ(out.GetName(5), std::string("Shoulder"));
  // Times running backwards give no speed at all.
  tracker.Step(5, TKWRect(140, 150, 150, 172), 500);
  // The newest entry is now at 500 ms, before the begin entry at 1000 ms. The figure is still
  // reported, but its KmPerH entry is left out instead of holding a negative or zero speed.
  tracker.now = 500;
  CKWData back;
  detector.ProcessFrame(back, frame);
  EXPECT_LT(back.ReadKWData("Figures").GetKWDataAt(0).IndexOf("KmPerH"), 0);
}

// The second box starts at row -18 because it is 40 pixels high: its bottom edge then starts at
// row 22, like that of the first, which is 22 high and starts at 0.
TEST_F(Lib1xTrafficDetector, PassagesGiveTheirSpeedAndCategoryOnce) {
  detector.Configure(&calibrator, &tracker, TRoad::Config());
  scene.vehicles = {{1, MovingBox(120, 10, 22, 0, 1000, 72 * kPixelsPerKmh, 4000)},
                    {2, MovingBox(160, 12, 40, -18, 1400, 90 * kPixelsPerKmh, 4200)}};
  Run(1000, 6000);
  // Asserted, not just expected: passedInfo[id] below would silently create an empty tree for an
  // id that gave no signal.
  ASSERT_EQ(Signals(passed), (std::vector<TVehicleEventItem>{{1, false}, {2, false}}));
  EXPECT_NEAR(passedInfo[1].ReadDouble("SpeedKmPerH", 0), 72, 1.0);
  EXPECT_NEAR(passedInfo[2].ReadDouble("SpeedKmPerH", 0), 90, 1.0);
  EXPECT_EQ(passedInfo[1].ReadStdString("ObjectType", ""), "A");  // 4.4 m in a 5 m zone
  EXPECT_EQ(passedInfo[2].ReadStdString("ObjectType", ""), "B");  // 8 m
  EXPECT_EQ(last.ReadInteger("ObjectCountPerTimeWindow", 0), 2);
  // Both speeds count in full: (72 + 90) / 2 = 81.
  EXPECT_NEAR(last.ReadDouble("SpeedAvgKmPerHPerTimeWindow", 0), 81, 1.0);
  // Every signal is restored 1000 ms after its passage.
  int restores = 0;
  for (const auto& [t, item] : passed)
    restores += item.restore;
  EXPECT_EQ(restores, 2);
}

// In night mode a passage still gives its speed, but ObjectType is absent from the details, not
// empty.
TEST_F(Lib1xTrafficDetector, NightPassagesHaveNoCategory) {
  detector.Configure(&calibrator, &tracker, TRoad::Config());
  detector.SetNightMode(true);
  scene.vehicles = {{1, MovingBox(120, 10, 22, 0, 1000, 100, 4000)}};
  Run(1000, 4000);
  ASSERT_EQ(Signals(passed).size(), 1u);
  EXPECT_LT(passedInfo[1].IndexOf("ObjectType"), 0);
  EXPECT_GT(passedInfo[1].ReadDouble("SpeedKmPerH", 0), 70);
}

// Puts lengths of zero where the detector divides: a lane whose four corners coincide, a
// calibrator that maps nothing, and a category zone with no depth. No case may give an infinite or
// NaN length or average, or a negative speed.
TEST_F(Lib1xTrafficDetector, HostileGeometryGivesSpeedZeroNotADivisionByZero) {
  struct TCase {
    const char* name;
    std::vector<NBase::TKWPoint> lane;
    bool uncalibrated;
    bool coincidentCategories;
  };
  const TCase cases[] = {
      {"zero-length lane", {{150, 100}, {150, 100}, {150, 100}, {150, 100}}, false, false},
      {"calibrator maps nothing", TRoad::Lane(), true, false},
      {"coincident category lines", TRoad::Lane(), false, true},
  };
  for (const TCase& c : cases) {
    NBase::CGroundCalibrator cal;
    NTrafficTesting::MakeLinearCalibrator(cal, TRoad::kWidth, TRoad::kMetresPerPixel);
    if (c.uncalibrated)
      cal.SetCalibrated(false);
    CFakeTrafficTracker t(TRoad::kWidth, TRoad::kHeight);
    NTrafficTesting::CTrafficScene s(t);
    s.vehicles = {{1, MovingBox(120, 10, 22, 0, 0, 100, 3000)}};
    CKWData config = TRoad::Config();
    config.Delete("Areas");
    const CKWData areas = TRoad::Polygons({c.lane});
    config.AddKWData("Areas", &areas);
    if (c.coincidentCategories) {
      config.Delete("CategoryA");
      CKWData category;
      // The same segment serves as both lines of the category, so its zone is 0 m deep. No vehicle
      // fits into it, and the passage must not be reported as "A".
      const CKWData line = TRoad::Segment(100, 60, 200, 60);
      category.AddKWData("Line0", &line);
      category.AddKWData("Line1", &line);
      config.AddKWData("CategoryA", &category);
    }
    NBase::CTrafficDetector d;
    d.Configure(&cal, &t, config);
    for (int64_t time = 0; time <= 3000; time += 40) {
      s.Render(time, frame);
      CKWData out;
      d.ProcessFrame(out, frame);
      const CKWData& figures = out.ReadKWData("Figures");
      for (int i = 0; i < figures.GetCount(); ++i) {
        EXPECT_TRUE(std::isfinite(figures.GetKWDataAt(i).ReadDouble("LengthM", 0))) << c.name;
        EXPECT_GE(figures.GetKWDataAt(i).ReadInteger("KmPerH", 0), 0) << c.name;
      }
      EXPECT_TRUE(std::isfinite(out.ReadDouble("SpeedAvgKmPerHPerTimeWindow", 0))) << c.name;
      for (const auto& item : d.PassedRegister().GetOutput())
        if (!item.restore && c.coincidentCategories) {
          CKWData info;
          d.PassedRegister().WriteEventItem(item.id, info);
          EXPECT_NE(info.ReadStdString("ObjectType", ""), "A") << c.name;
        }
    }
    // Without a calibration the detector still counts as configured; it only lacks metres to
    // measure with.
    if (c.uncalibrated) {
      EXPECT_EQ(d.GetState(), 1) << c.name;
    }
  }
}

// A frame of another size is refused before any state changes: one log line, no output, and the
// first frame time keeps its unset value of -1, so the time window does not start with it.
TEST_F(Lib1xTrafficDetector, FramesOfTheWrongSizeAreSkipped) {
  detector.Configure(&calibrator, &tracker, TRoad::Config());
  NBase::CKWImage small;
  small.CreateBySizeInPixels(NBase::pfYUV, 160, 120);
  const size_t mark = LogMark();
  CKWData out;
  detector.ProcessFrame(out, small);
  EXPECT_EQ(Count(LogSince(mark), "Traffic: wrong frame size! (160, 120) instead of (320, 240).\n"), 1);
  EXPECT_EQ(out.GetCount(), 0);
  EXPECT_EQ(detector.GetFirstFrameTime(), -1);
}

TEST_F(Lib1xTrafficDetector, ARevisionChangeReconfiguresOnceAndEmptiesTheRegisters) {
  detector.Configure(&calibrator, &tracker, TRoad::Config());
  scene.vehicles = {{1, MovingBox(120, 10, 22, 0, 0, 100, 10000)}};
  Run(0, 1600);
  // Makes sure a vehicle is being followed when the calibration changes; otherwise the
  // reconfiguration would run on an idle detector.
  ASSERT_FALSE(detector.Records().empty());
  // Setting the grid only changes the calibrator. The detector notices at its next frame, which is
  // why the mark is taken after this line and still catches the message.
  calibrator.SetGrid(0, 0); // a new calibration
  const size_t mark = LogMark();
  Run(1640, 2000);
  const std::string log = LogSince(mark);
  // The ten frames from 1640 to 2000 ms give one reconfiguration, so the new revision is
  // remembered after the first of them.
  EXPECT_EQ(Count(log, "Reconfig traffic detector...\n"), 1);
  EXPECT_EQ(Count(log, "OK.\n"), 1);
  EXPECT_EQ(detector.GetState(), 1);
}

// The state goes from 1 (initializing) to 2 (working) once a full window has passed since the
// first frame, here 60 s after time 0, and falls back to 1 when the tracker reports another
// status.
TEST_F(Lib1xTrafficDetector, InitializingForOneTimeWindowThenWorking) {
  detector.Configure(&calibrator, &tracker, TRoad::Config(60));
  // Steps of a second keep this short; the last frame here is at 59000 ms. The next call adds the
  // one at 59960 ms, the last 40 ms step before the window is full.
  Run(0, 59960, 1000);
  Run(59960, 59960);
  EXPECT_EQ(detector.GetState(), 1);
  // The limits are not evaluated at all while the detector initializes.
  EXPECT_EQ(detector.CountLimits().GetEvaluations(), 0);
  Run(60000, 60000);
  EXPECT_EQ(detector.GetState(), 2);
  tracker.status = 1;
  Run(60040, 60040);
  EXPECT_EQ(detector.GetState(), 1);
  tracker.disabled = true;
  Run(60080, 60080);
  EXPECT_EQ(detector.GetState(), 1);
}

TEST_F(Lib1xTrafficDetector, StatusTextShowsAtMostTheTimeWindow) {
  NBase::EnableStringTables(true);
  detector.Configure(&calibrator, &tracker, TRoad::Config(900));
  // Two hours of frames a minute apart, so the elapsed time is far beyond the window: the text
  // must say 15 minutes, not 120.
  Run(0, 2 * 3600 * 1000, 60000);
  const std::string osd = last.ReadStdString("Osd", "");
  // Switched off again as soon as the text has been read, so that the setting does not reach other
  // tests.
  NBase::EnableStringTables(false);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test;
  // whatever follows the status line is not compared.
  EXPECT_EQ(osd.rfind("Avg speed: 0.000km/h Vehicles: 0 / 15.000min Day mode Status: Working\n", 0), 0u) << osd;
}

// Three vehicles share the road: one driving up against the lane, one driving down with it, and a
// shadow moving exactly like the first. Only the first may raise a signal.
TEST_F(Lib1xTrafficDetector, WrongWayNeedsThreeShadowStepsAndTheRightWayIsNeverWrong) {
  CKWData config = TRoad::Config();
  config.AddBoolean("WrongDirectionDetectionEnabled", true);
  detector.Configure(&calibrator, &tracker, config);
  EXPECT_EQ(detector.WrongDirection(0).kind, NBase::TWrongDirectionConfig::kNormal);
  EXPECT_EQ(detector.WrongDirection(1).kind, NBase::TWrongDirectionConfig::kCrossing);
  EXPECT_NEAR(detector.WrongDirection(0).meterLimit, 20.0, 0.01); // half the lane length
  EXPECT_NEAR(detector.WrongDirection(1).meterLimit, 10.0, 0.01); // half its width
  TSceneVehicle shadow{3, MovingBox(110, 10, 22, 218, 1000, -100, 3400)};
  shadow.shadow = true;
  scene.vehicles = {{1, MovingBox(140, 10, 22, 218, 1000, -100, 3400)},
                    {2, MovingBox(170, 10, 22, 0, 1000, 100, 3400)}, shadow};
  std::vector<int> steps;
  // One frame per round, so the counter can be read after each frame; the loop ends with the frame
  // that raises the signal.
  for (int64_t t = 1000; t <= 3400 && wrong1.empty(); t += 40) {
    Run(t, t);
    if (detector.Records().count(1))
      steps.push_back(detector.Records().at(1).wrongVehicle[0]);
  }
  ASSERT_EQ(Signals(wrong1), (std::vector<TVehicleEventItem>{{1, false}}));
  // The last three frames before the signal each added one vehicle step; the decision then clears.
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(std::vector<int>(steps.end() - 3, steps.end()), (std::vector<int>{1, 2, 0}));
  // The vehicle is still moving the wrong way in these frames, yet the cleared counter must not
  // lead to a second signal.
  Run(wrong1.back().first + 40, 4000);
  EXPECT_EQ(Signals(wrong1).size(), 1u);
  EXPECT_TRUE(wrong2.empty());
}

// Gives each direction its own limits: a tolerance of 1 degree leaves the second one unconfigured,
// while the first takes 30 degrees and an explicit 5 m instead of half the lane length.
TEST_F(Lib1xTrafficDetector, WrongDirectionConfiguration) {
  CKWData config = TRoad::Config();
  config.AddBoolean("WrongDirectionDetectionEnabled", true);
  CKWData second;
  second.AddDouble("Max_delta_deg", 1);
  config.AddKWData("WrongDirection2", &second);
  CKWData first;
  first.AddDouble("Max_delta_deg", 30);
  first.AddDouble("MeterLimit", 5);
  config.AddKWData("WrongDirection1", &first);
  detector.Configure(&calibrator, &tracker, config);
  EXPECT_EQ(detector.WrongDirection(1).kind, NBase::TWrongDirectionConfig::kNotConfigured);
  // Movement counts as wrong from 180 - 30 = 150 degrees off the lane direction. The tolerance is
  // finer than the rounding of 3.1415926, which shifts the angle by about 4.5e-8, so the detector
  // has to use the same rounded constant.
  EXPECT_NEAR(detector.WrongDirection(0).theta, 150 * 3.1415926 / 180, 1e-12);
  EXPECT_DOUBLE_EQ(detector.WrongDirection(0).meterLimit, 5);
  // At 30 degrees against the lane: straight up is wrong, down and sideways are not.
  const auto& normal = detector.WrongDirection(0);
  EXPECT_TRUE(normal.IsWrongMovement({150, 200}, {150, 180}, TRoad::kWidth));
  // 5 across and 20 up is atan(5 / 20) = 14 degrees off straight up, so 166 degrees off the lane:
  // beyond 150 and still wrong. Sideways is 90 degrees and is not.
  EXPECT_TRUE(normal.IsWrongMovement({150, 200}, {155, 180}, TRoad::kWidth));
  EXPECT_FALSE(normal.IsWrongMovement({150, 100}, {150, 120}, TRoad::kWidth));
  EXPECT_FALSE(normal.IsWrongMovement({150, 100}, {170, 100}, TRoad::kWidth));
  // An unconfigured direction calls no movement wrong, not even one straight against the lane.
  EXPECT_FALSE(detector.WrongDirection(1).IsWrongMovement({150, 200}, {150, 180}, TRoad::kWidth));
  // Switched off: both kinds log that they are left out.
  const size_t mark = LogMark();
  NBase::CTrafficDetector off;
  off.Configure(&calibrator, &tracker, TRoad::Config());
  const std::string log = LogSince(mark);
  EXPECT_EQ(Count(log, "TrafficDetector::Config: invalid kwdata to wrong-dir detection(0)\n"), 1);
  EXPECT_EQ(Count(log, "TrafficDetector::Config: invalid kwdata to wrong-dir detection(1)\n"), 1);
}

// A figure gets four shoulder tests and becomes a candidate only with three hits in a row. The
// pattern hit, miss, hit, hit has three hits in total but a run of only two.
TEST_F(Lib1xTrafficDetector, ShoulderTestsAreDecidedAfterFourAndNeedThreeInARow) {
  CKWData config = TRoad::Config();
  TRoad::AddShoulder(config, true);
  detector.Configure(&calibrator, &tracker, config);
  // Reaching into the shoulder on the first, third and fourth test only: never a candidate.
  const int64_t t0 = 1000;
  scene.vehicles = {{1, [=](int64_t t) {
    // The box spans columns 185 to 205 and so reaches into the shoulder. Its centre is at row 11 +
    // 4 x frame: 27 at frame 4, 31 at frame 5, which is the first past the lane's start at row 30.
    // Frame 6, pulled back to columns 170 to 190, is therefore the second test.
    const TKWRect box = MovingBox(185, 20, 22, 0, t0, 100, 4000)(t);
    const int64_t frame = (t - t0) / 40;
    // The centre enters the lane at frame 5: tests run from there.
    return frame == 6 ? TKWRect(170, box.y0, 190, box.y1) : box;
  }}};
  Run(t0, 4000);
  EXPECT_TRUE(shoulder.empty());
  ASSERT_TRUE(detector.Records().count(1));
  EXPECT_EQ(detector.Records().at(1).shoulderTests, 4);
  // The run goes 1, 0, 1, 2: the miss sets it back to zero.
  EXPECT_EQ(detector.Records().at(1).shoulderInARow, 2);
  EXPECT_TRUE(detector.Records().at(1).shoulderDecided);
  // With the shoulder switched off its polygons are still reported, and nothing is tested.
  CKWData off = TRoad::Config();
  TRoad::AddShoulder(off, false);
  NBase::CTrafficDetector d;
  d.Configure(&calibrator, &tracker, off);
  EXPECT_FALSE(d.Shoulder().IsActive());
  EXPECT_EQ(d.Shoulder().Polygons().size(), 1u);
  scene.Render(4040, frame);
  CKWData out;
  d.ProcessFrame(out, frame);
  // The default is true, so a missing entry fails here as well.
  EXPECT_EQ(out.ReadKWData("Shoulder").ReadBoolean("Enabled", true), false);
  // At a tracking quality of 512 no test counts.
  tracker.quality = 512;
  NBase::CTrafficDetector q;
  q.Configure(&calibrator, &tracker, config);
  scene.vehicles = {{7, MovingBox(185, 20, 22, 0, 5000, 100, 8000)}};
  for (int64_t t = 5000; t <= 6000; t += 40) {
    scene.Render(t, frame);
    CKWData o;
    q.ProcessFrame(o, frame);
  }
  // The record has to exist, so that zero tests means they were held back by the quality and not
  // that the figure was never followed.
  ASSERT_TRUE(q.Records().count(7));
  EXPECT_EQ(q.Records().at(7).shoulderTests, 0);
}

// Calls the stop decision directly with made-up speed series and reads the reason for each verdict
// from the script layer, which has to be enabled for that.
TEST_F(Lib1xTrafficDetector, StopDecisionAcceptsASmoothStopAndRefusesAJump) {
  NBase::EnableDrawScriptLayers(true);
  CKWData config = TRoad::Config();
  config.AddBoolean("StoppedVehicleDetectionEnabled", true);
  detector.Configure(&calibrator, &tracker, config);
  // A history of 4 s: the stop decision reads the series from 3000 ms before the newest entry.
  for (int i = 0; i <= 100; ++i)
    tracker.Step(1, TKWRect(140, 100, 150, 122), 1000 + 40 * i);
  const auto& figure = tracker.figures.Get(1);
  // Builds 101 samples 40 ms apart, from 0 to 4000 ms. The smooth series falls in a straight line
  // between 1000 and 3000 ms, 1 km/h per sample from 50; the other changes at once at 2000 ms.
  auto series = [](double kmhBefore, double kmhAfter, bool smooth) {
    std::vector<NBase::TSpeedSample> s;
    for (int i = 0; i <= 100; ++i) {
      const double t = 40.0 * i;
      double v = t < 2000 ? kmhBefore : kmhAfter;
      if (smooth && t >= 1000 && t < 3000)
        v = kmhBefore + (kmhAfter - kmhBefore) * (t - 1000) / 2000; // 50 km/h to 0 over 2 s
      // Samples are in metres per millisecond: 1 km/h is 1000 m in 3,600,000 ms, or 1 / 3600.
      s.push_back({t, v / 3600});
    }
    return s;
  };
  auto decide = [&](const std::vector<NBase::TSpeedSample>& s) {
    // Cleared first, so the text returned belongs to this decision alone.
    NBase::GetDrawScriptLayer("TrafficStop")->Clear();
    NBase::CTrafficDetector::TTextCursor cursor;
    const bool ok = detector.StopDecision(false, cursor, figure, s);
    return std::make_pair(ok, NBase::GetDrawScriptLayer("TrafficStop")->GetScript());
  };
  const auto smooth = decide(series(50, 0, true));
  EXPECT_TRUE(smooth.first) << smooth.second;
  EXPECT_NE(smooth.second.find("StopDEC: OK: max_dv = "), std::string::npos);
  const auto jump = decide(series(60, 0, false));
  EXPECT_FALSE(jump.first);
  EXPECT_NE(jump.second.find("StopDEC: Cannot be stopped. To stop, max_dv[60.0]must smaller than 20.0 km/h."), std::string::npos)
      << jump.second;
  // A vehicle that never moved has not come to a stop: its top speed of 0 is under the 5 km/h the
  // decision asks for.
  const auto standing = decide(series(0, 0, false));
  EXPECT_FALSE(standing.first);
  EXPECT_NE(standing.second.find("StopDEC: max_v small: 0.00 / 5.00 km/h"), std::string::npos);
  // An emptiness counter of -4 is refused at that step, registered or not.
  auto& f = tracker.figures.Get(1);
  f.signedCounter = -4;
  f.tracked = true;
  for (bool registered : {false, true}) {
    NBase::GetDrawScriptLayer("TrafficStop")->Clear();
    EXPECT_FALSE(detector.IsStoppedVehicle(f, registered));
    EXPECT_NE(NBase::GetDrawScriptLayer("TrafficStop")->GetScript().find("figure.GetEmptinessCounter() = -4"), std::string::npos);
  }
  // The checks above are all EXPECTs, which do not leave the test on failure, so this line is
  // reached even then.
  NBase::EnableDrawScriptLayers(false);
}

// Once the detector works, a speed far from the average is reported without a value and weighs a
// tenth, but it still counts as a passage.
TEST_F(Lib1xTrafficDetector, ImplausibleSpeedsCountLittleOnceAWindowHasPassed) {
  // With a window of 10 s the run ends at 16 s, so passages from 6 s on are still in the final
  // average: all three vehicles.
  detector.Configure(&calibrator, &tracker, TRoad::Config(10));
  // Working from 10 s on; 60 km/h sets the average, 130 is far from it, 95 is always plausible.
  scene.vehicles = {{1, MovingBox(120, 10, 22, 0, 9000, 60 * kPixelsPerKmh, 13000)},
                    {2, MovingBox(150, 10, 22, 0, 11000, 130 * kPixelsPerKmh, 14000)},
                    {3, MovingBox(175, 10, 22, 0, 12500, 95 * kPixelsPerKmh, 16000)}};
  Run(0, 16000, 40);
  ASSERT_EQ(Signals(passed).size(), 3u);
  ASSERT_EQ(detector.GetState(), 2);
  EXPECT_NEAR(passedInfo[1].ReadDouble("SpeedKmPerH", 0), 60, 1.0);
  EXPECT_LT(passedInfo[2].IndexOf("SpeedKmPerH"), 0); // reported as speed 0
  EXPECT_NEAR(passedInfo[3].ReadDouble("SpeedKmPerH", 0), 95, 1.5);
  // The 130 km/h sample weighs a tenth in the average.
  const double v1 = passedInfo[1].ReadDouble("SpeedKmPerH", 0), v3 = passedInfo[3].ReadDouble("SpeedKmPerH", 0);
  // The second measure keeps its real speed in speed2 although the passage reported none. The size
  // is checked first, as stepping past the end would be undefined.
  const double v2 = detector.SpeedMeasures().size() >= 2 ? std::next(detector.SpeedMeasures().begin())->speed2 : 0;
  // The weights add up to 1 + 0.1 + 1 = 2.1. With the nominal speeds: (60 + 13 + 95) / 2.1 = 80
  // km/h. Only the whole km/h of the outlier enter the sum.
  EXPECT_NEAR(last.ReadDouble("SpeedAvgKmPerHPerTimeWindow", 0), (v1 + 0.1 * static_cast<int>(v2) + v3) / 2.1, 1e-9);
}

// The dark ratio is the percentage of foreground pixels darker than the road, and -1 if none were
// counted. A shoulder is configured because the last flag limits the count to its columns.
TEST_F(Lib1xTrafficDetector, AFigureAllDarkerThanTheRoadIsAShadow) {
  CKWData config = TRoad::Config();
  TRoad::AddShoulder(config, true);
  detector.Configure(&calibrator, &tracker, config);
  // 10,000 foreground pixels, all darker than the road but `bright` of them.
  const TKWRect box(100, 100, 200, 200);
  // Renders first and paints afterwards, since rendering writes the frame. The first `bright`
  // pixels in row order become lighter than the road, the rest darker.
  auto ratio = [&](int bright, bool shoulderOnly) {
    scene.Render(0, frame);
    int n = 0;
    for (int y = box.y0; y < box.y1; ++y)
      for (int x = box.x0; x < box.x1; ++x) {
        *tracker.foreground.GetPtrAs(x, y) = 255;
        *frame.GetPtrAs(x, y) = n++ < bright ? 200 : 30;
      }
    return detector.DarkRatio(&frame, box, shoulderOnly);
  };
  EXPECT_DOUBLE_EQ(ratio(0, false), 100.0); // a shadow: not below 99.999
  // 9,999 of 10,000 is 99.99, below the limit of 99.999: at this size a single bright pixel is
  // enough to make a vehicle.
  EXPECT_DOUBLE_EQ(ratio(1, false), 99.99); // a vehicle
  // Nothing counted (the box left of the shoulder's columns, or no foreground): -1, a vehicle.
  EXPECT_DOUBLE_EQ(ratio(0, true), -1.0);
  EXPECT_DOUBLE_EQ(detector.DarkRatio(&frame, TKWRect(0, 0, 50, 50), false), -1.0);
}

} // namespace

// Speed limits are floats truncated to whole km/h: one beyond the 32-bit range saturates and one
// that is no finite number counts as 0.
TEST_F(Lib1xTrafficDetector, SpeedLimitsBeyondTheIntegerRangeSaturate) {
  struct TCase {
    double low, high;
    bool configured;
  };
  // The first pair saturates to the lowest and highest 32-bit values and stays a valid range. In
  // the others NaN and the infinities count as 0, which leaves 0 and 0: no range, so not
  // configured.
  const TCase cases[] = {{-1e300, 4.7e180, true}, {0, std::nan(""), false}, {HUGE_VAL, -HUGE_VAL, false}};
  for (const TCase& c : cases) {
    // A window of 1 s, so the frames up to 1200 ms take the detector into state 2, where limits
    // are evaluated.
    CKWData config = TRoad::Config(1);
    config.AddDouble("AvgSpeedKmPerHLowLimit", c.low);
    config.AddDouble("AvgSpeedKmPerHHighLimit", c.high);
    NBase::CTrafficDetector d;
    d.Configure(&calibrator, &tracker, config);
    for (int64_t time = 0; time <= 1200; time += 40) {
      scene.Render(time, frame);
      CKWData out;
      d.ProcessFrame(out, frame);
    }
    ASSERT_EQ(d.GetState(), 2) << c.high;
    EXPECT_EQ(d.SpeedLimits().IsConfigured(), c.configured) << c.high;
    // The evaluation runs for unconfigured limits too; without it the state checked below would
    // say nothing.
    ASSERT_GT(d.SpeedLimits().GetEvaluations(), 0);
    if (c.configured) {
      EXPECT_EQ(d.SpeedLimits().GetState(), 2); // 0 km/h lies between the saturated limits
    }
  }
}

// The stop detector over a calibrated camera: cars crossing the stop line at speed signal, cars
// that stopped before it or whose track is too short pass; without a calibration nothing is
// decided until one is in force.
#include "main/lib/vca/vca_stop.h"

#include <gtest/gtest.h>

#include <cmath>

#include "main/lib/calib/calibration.h"
#include "main/lib/vca/testing/tracker_detector_rig.h"

namespace kwlib {
namespace {

using Rig = test::TTrackerDetectorRig<CVCAStop>;
// A pinhole camera 10 m above the ground, tilted down by 20 degrees, focal length 12000 virtual
// units: ground point (x across, y forward, z up, metres) to virtual image coordinates.
CPointF Camera(double x, double y, double z = 0) {
    const double tilt = 20 * M_PI / 180, height = 10, focal = 12000;
    const double up = y * std::sin(tilt) + (z - height) * std::cos(tilt);
    const double depth = y * std::cos(tilt) - (z - height) * std::sin(tilt);
    return {float(8192 + focal * x / depth), float(8192 - focal * up / depth)};
}
CPoint Rounded(const CPointF& p) { return {int32_t(std::lround(p.x)), int32_t(std::lround(p.y))}; }

// The camera's 8 x 30 m ground rectangle from (-4, 15) with 2 m poles (as the calibration's
// own tests set it up).
CData Calibration() {
    const double depth = 30;
    const CPoint p[4] = {Rounded(Camera(-4, 15)), Rounded(Camera(4, 15)), Rounded(Camera(4, 15 + depth)),
                         Rounded(Camera(-4, 15 + depth))};
    CData tree;
    const Token keys[4][2] = {{tk::X0Virtual, tk::Y0Virtual}, {tk::X1Virtual, tk::Y1Virtual},
                              {tk::X2Virtual, tk::Y2Virtual}, {tk::X3Virtual, tk::Y3Virtual}};
    for (int i = 0; i < 4; ++i) {
        tree.Add(keys[i][0], p[i].x);
        tree.Add(keys[i][1], p[i].y);
    }
    tree.Add(tk::Distance01, 8.0);
    tree.Add(tk::Distance03, depth);
    CData* highs = tree.AddData(tk::Highs);
    for (const CPointF& top : {Camera(-4, 15, 2), Camera(4, 15 + depth, 2)}) {
        CData* h = highs->AddData();
        h->Add(tk::X1Virtual, Rounded(top).x);
        h->Add(tk::Y1Virtual, Rounded(top).y);
    }
    tree.Add(tk::HighInMeter, 2.0);
    return tree;
}

// The stop line across the road at 25 m.
CData StopLine(const char* direction = "Both") {
    const CPoint a = Rounded(Camera(-6, 25)), b = Rounded(Camera(6, 25));
    return test::LinesConfig({{a.x, a.y, b.x, b.y}}, direction);
}

// Figure 1 at ground (0, y) for each y, one item each 100 ms from t = 1000 (tracker units are
// virtual units / 16; the box is 20 units around the point, the non-shadow centre on it).
void Drive(Rig& rig, const std::vector<double>& ys, int64_t t0 = 1000) {
    for (std::size_t i = 0; i < ys.size(); ++i) {
        const CPointF v = Camera(0, ys[i]);
        const int32_t x = int32_t(std::lround(v.x / 16)), y = int32_t(std::lround(v.y / 16));
        rig.script.See(1, {x - 10, y - 10, x + 10, y + 10}, std::make_pair(x, y));
        rig.Step(t0 + int64_t(i) * 100);
    }
}

std::vector<double> Approach(double from, double kmh, int items, double standAt = 1e9, int standItems = 0) {
    std::vector<double> ys;
    double y = from;
    const double step = kmh / 3.6 / 10;
    int stood = 0;
    for (int i = 0; i < items; ++i) {
        ys.push_back(y);
        if (y >= standAt && stood < standItems) ++stood;
        else y += step;
    }
    return ys;
}

int32_t StateOfFigure(Rig& rig) { return rig.Analytic().FigureStates().at(1)->state; }

// One test: the calibration is process-wide, and the first half needs it absent.
TEST(CVCAStop, DecidesOnlyWithACalibrationAndThenBySpeedAndDistance) {
    test::AlarmMgrComponents();
    CCalibration& calibration = *GetComponent<CCalibration>();
    {
        CAutoLock lock(calibration.Lock());
        ASSERT_FALSE(calibration.Calibrator()->IsConfigured()) << "a calibration from another test is in force";
    }
    // 30 km/h from 15.4 m: the line (25 m) is crossed at item 12 (t = 2200).
    Rig late("AlarmDetectorStop");
    ASSERT_TRUE(Succeeded(late.Configure(StopLine())));
    const std::vector<double> steady = Approach(15.4, 30, 20);
    Drive(late, std::vector<double>(steady.begin(), steady.begin() + 15));
    EXPECT_TRUE(test::TriggerTexts(late.receiver).empty());
    EXPECT_EQ(StateOfFigure(late), CFigureProcessState::kArmed);

    ASSERT_TRUE(calibration.Calibrate(Calibration()));
    // The path keeps its triggered flag: the next processed item decides, and is the trigger. The
    // restore follows once the box is clear of the line (single-point mode).
    Drive(late, std::vector<double>(steady.begin() + 15, steady.end()), 2500);
    EXPECT_EQ(test::TriggerTexts(late.receiver), (std::vector<std::string>{"detSignal@2500", "detRestore@2500"}));

    struct Case {
        const char* name;
        std::vector<double> ys;
        std::vector<std::string> events;
        int32_t state;
    };
    const Case cases[] = {
        {"30 km/h", steady, {"detSignal@2200", "detRestore@2200"}, CFigureProcessState::kArmed},
        {"stood 1 s at 23 m", Approach(15.4, 30, 30, 23.0, 10), {}, CVCAStop::kPassed},
        // Appears 0.4 s before the line: its track spans under 500 ms.
        {"short track", Approach(23.4, 30, 10), {}, CVCAStop::kPassed},
        {"crawling", Approach(22.0, 15, 40), {}, CVCAStop::kPassed},
    };
    for (const Case& c : cases) {
        Rig rig("AlarmDetectorStop");
        ASSERT_TRUE(Succeeded(rig.Configure(StopLine())));
        Drive(rig, c.ys);
        EXPECT_EQ(test::TriggerTexts(rig.receiver), c.events) << c.name;
        EXPECT_EQ(StateOfFigure(rig), c.state) << c.name;
    }
    // Only the direction it crossed in signals; the other leaves the path untriggered.
    int signalling = 0;
    for (const char* direction : {"LeftToRight", "RightToLeft"}) {
        Rig rig("AlarmDetectorStop");
        ASSERT_TRUE(Succeeded(rig.Configure(StopLine(direction))));
        Drive(rig, steady);
        if (test::TriggerTexts(rig.receiver).empty()) {
            EXPECT_FALSE(rig.Analytic().BoxPaths().at(1).triggered) << direction;
        } else {
            ++signalling;
            EXPECT_EQ(test::TriggerTexts(rig.receiver).front(), "detSignal@2200") << direction;
        }
    }
    EXPECT_EQ(signalling, 1);
    calibration.Calibrate(CData());  // refused: stays; the binary's other tests do not read it
}

}  // namespace
}  // namespace kwlib

// The masked base and the zone detectors over scripted figures: what counts as inside, the runs
// kept per figure, the entry and intelligent-motion decisions, and the leave test.
#include "main/lib/vca/vca_entry.h"

#include <gtest/gtest.h>

#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/vca/testing/tracker_detector_rig.h"
#include "main/lib/vca/vca_intelligent_motion.h"

namespace kwlib {
namespace {

// The square (4000, 4000)-(8000, 8000) in virtual units: tracker units 250..500.
CData SquareMask(CData config = CData(), int64_t violationMs = 500) {
    config.AddData(tk::Masks)->Add(Token{0}, new CInt16Array{4000, 4000, 8000, 4000, 8000, 8000, 4000, 8000});
    config.Add(tk::ViolationTimeMs, violationMs);
    return config;
}

// Figure 1 with boxes of 20 whose top-left corners are `corners`, one item each 100 ms from
// t = 1000; a corner of -1 skips the figure in that step (no item).
template <class D>
void Walk(test::TTrackerDetectorRig<D>& rig, const std::vector<std::pair<int32_t, int32_t>>& corners,
          int64_t t0 = 1000) {
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const auto [x, y] = corners[i];
        if (x >= 0) rig.script.See(1, {x, y, x + 20, y + 20});
        rig.Step(t0 + int64_t(i) * 100);
    }
}

TEST(AVCAMasked, PointsAndBoxesInsideTheMasks) {
    test::TTrackerDetectorRig<CVCAEntry> rig("AlarmDetectorEntry");
    CData config = SquareMask();
    // A concave second mask to the right: an L of (9000, 4000)-(13000, 8000) without its top right.
    config.GetData(tk::Masks)->Add(Token{0}, new CInt16Array{9000, 4000, 11000, 4000, 11000, 6000, 13000, 6000,
                                                             13000, 8000, 9000, 8000});
    ASSERT_TRUE(Succeeded(rig.Configure(config)));
    CVCAEntry& d = rig.Analytic();
    EXPECT_TRUE(d.IsPointInMasks(6000, 6000));
    EXPECT_FALSE(d.IsPointInMasks(3000, 6000));
    struct Case {
        int32_t x0, y0, x1, y1;
        bool inside;
    };
    const Case cases[] = {
        {5000, 5000, 7000, 7000, true},
        {7000, 7000, 9000, 9000, false},    // top-left inside, over the border
        {3900, 4100, 7000, 7000, false},    // top-left outside, most of the box inside
        {9500, 6500, 12500, 7500, true},    // in the L's foot
        {9500, 4500, 12500, 7500, false},   // the L's inner corner cuts the box
    };
    for (const Case& c : cases) EXPECT_EQ(d.IsRectInMasks(c.x0, c.y0, c.x1, c.y1), c.inside) << c.x0 << "," << c.y0;

    // Only empty arrays: no polygon, so everything counts as inside.
    CData empty;
    empty.AddData(tk::Masks)->Add(Token{0}, new CInt16Array{});
    ASSERT_TRUE(Succeeded(rig.Configure(empty)));
    EXPECT_FALSE(d.HasMasks());
    // The status carries the masks as configured.
    rig.script.See(1, {0, 0, 20, 20});
    const CData status = rig.Step(1000);
    EXPECT_EQ(test::Show(*status.GetData(tk::Masks)), "{i16[]}");
}

TEST(AVCAMasked, RunsInsideTheMasksPerFigure) {
    test::TTrackerDetectorRig<CVCAEntry> rig("AlarmDetectorEntry");
    ASSERT_TRUE(Succeeded(rig.Configure(SquareMask(CData(), 60000))));
    const auto intervals = [&] {
        std::vector<std::array<int64_t, 3>> out;
        for (const CMaskInterval& i : rig.Analytic().MaskFigures().at(1).intervals) out.push_back({i.start, i.time, i.end});
        return out;
    };
    // Out, in, in, out, in, in (still inside).
    Walk(rig, {{100, 300}, {300, 300}, {310, 300}, {100, 300}, {300, 300}, {320, 300}});
    EXPECT_EQ(intervals(), (std::vector<std::array<int64_t, 3>>{{1, 1100, 3}, {4, 1400, 6}}));
    // Items 6 and 7 are examined in one step (the figure is skipped by the tracker in between):
    // a run that ends within the step keeps its first item's time.
    rig.script.See(1, {330, 300, 350, 320});
    rig.script.Publish(1600);
    rig.script.See(1, {100, 300, 120, 320});
    rig.Step(1700);
    EXPECT_EQ(intervals(), (std::vector<std::array<int64_t, 3>>{{1, 1100, 3}, {4, 1400, 7}}));
}

// Entry against intelligent motion over the same walks ("ViolationTimeMs" 500).
TEST(CVCAEntry, EntryNeedsAWayInIntelligentMotionDoesNot) {
    using P = std::vector<std::pair<int32_t, int32_t>>;
    const P startInside{{300, 300}, {305, 300}, {310, 300}, {315, 300}, {320, 300}, {325, 300}, {330, 300}, {335, 300}};
    const P walkIn{{200, 300}, {240, 300}, {280, 300}, {290, 300}, {300, 300}, {310, 300}, {320, 300}, {330, 300},
                   {340, 300}, {350, 300}};
    // In at 1100, out at 1400 (before 500 ms), in again at 1500 for good.
    const P twice{{200, 300}, {300, 300}, {310, 300}, {320, 300}, {200, 300}, {300, 300}, {310, 300}, {320, 300},
                  {330, 300}, {340, 300}, {350, 300}, {360, 300}};
    struct Case {
        const char* name;
        P walk;
        bool masked;
        std::vector<std::string> entry, motion;
    };
    const Case cases[] = {
        {"inside from the start", startInside, true, {}, {"detSignal@1000"}},
        {"walks in", walkIn, true, {"detSignal@1200"}, {"detSignal@1200"}},
        {"in twice", twice, true, {"detSignal@1500"}, {"detSignal@1500"}},
        {"no mask", walkIn, false, {}, {"detSignal@1000"}},
    };
    for (const Case& c : cases) {
        CData config = c.masked ? SquareMask() : CData();
        if (!c.masked) config.Add(tk::ViolationTimeMs, int64_t{500});
        test::TTrackerDetectorRig<CVCAEntry> entry("AlarmDetectorEntry");
        ASSERT_TRUE(Succeeded(entry.Configure(config)));
        Walk(entry, c.walk);
        EXPECT_EQ(test::TriggerTexts(entry.receiver), c.entry) << c.name;
        test::TTrackerDetectorRig<CVCAIntelligentMotion> motion("AlarmDetectorIntelligentMotion");
        ASSERT_TRUE(Succeeded(motion.Configure(config)));
        Walk(motion, c.walk);
        EXPECT_EQ(test::TriggerTexts(motion.receiver), c.motion) << c.name;
    }
}

TEST(CVCAEntry, SignalsOnTheFirstStepPastTheViolationTime) {
    test::TTrackerDetectorRig<CVCAEntry> rig("AlarmDetectorEntry");
    ASSERT_TRUE(Succeeded(rig.Configure(SquareMask())));
    // In at 1200; 1700 - 1200 = 500 is not more than 500, 1800 is.
    Walk(rig, {{200, 300}, {220, 300}, {300, 300}, {305, 300}, {310, 300}, {315, 300}, {320, 300}, {325, 300}});
    EXPECT_TRUE(test::TriggerTexts(rig.receiver).empty());
    rig.script.See(1, {330, 300, 350, 320});
    const CData status = rig.Step(1800);
    EXPECT_EQ(test::TriggerTexts(rig.receiver), (std::vector<std::string>{"detSignal@1200"}));
    EXPECT_EQ(test::Show(*status.GetData(tk::Figures)), "{{Id:1L,ObjectType:\"Normal\",AlarmPercent:100d}}");
    // Both flags false: the signal lasts until the figure is gone, even outside the masks.
    Walk(rig, {{100, 300}, {80, 300}}, 1900);
    EXPECT_EQ(test::TriggerTexts(rig.receiver).size(), 1u);
    rig.script.Remove(1);
    rig.Step(2200);
    rig.Step(2300);
    EXPECT_EQ(test::TriggerTexts(rig.receiver), (std::vector<std::string>{"detSignal@1200", "detRestore@1200"}));
}

TEST(CVCAEntry, AFigureThatStayedAndLeftWithinOneStepStillSignals) {
    test::TTrackerDetectorRig<CVCAEntry> rig("AlarmDetectorEntry");
    ASSERT_TRUE(Succeeded(rig.Configure(SquareMask())));
    Walk(rig, {{200, 300}, {220, 300}});
    // Inside from 1200 to 1900, out at 2000: the detector runs only after the last one.
    for (int i = 0; i < 8; ++i) {
        rig.script.See(1, {300 + i * 5, 300, 320 + i * 5, 320});
        rig.script.Publish(1200 + i * 100);
    }
    rig.script.See(1, {100, 300, 120, 320});
    rig.Step(2000);
    EXPECT_EQ(test::TriggerTexts(rig.receiver), (std::vector<std::string>{"detSignal@1200"}));
}

TEST(CVCAEntry, LeaveTestWithBothFlagsEndsTheSignalOnceNoPartHoldsIt) {
    // "Lane": intelligent motion with the centre and shadow filter on.
    test::TTrackerDetectorRig<CVCAIntelligentMotion> rig("AlarmDetectorLane");
    ASSERT_TRUE(Succeeded(rig.Configure(SquareMask(CData(), 0))));
    const auto see = [&](int64_t t, CFigureBox box, std::optional<std::pair<int32_t, int32_t>> centre) {
        rig.script.See(1, box, centre);
        rig.Step(t);
    };
    see(1000, {300, 300, 320, 320}, std::make_pair(310, 310));
    see(1100, {310, 300, 330, 320}, std::make_pair(320, 310));
    see(1200, {320, 300, 340, 320}, std::make_pair(330, 310));
    ASSERT_EQ(test::TriggerTexts(rig.receiver), (std::vector<std::string>{"detSignal@1000"}));
    // Box centre out (x 510), non-shadow centre still inside: held.
    see(1300, {480, 300, 540, 320}, std::make_pair(490, 310));
    EXPECT_EQ(test::TriggerTexts(rig.receiver).size(), 1u);
    // Neither: restored, and it must stay inside again for a new signal.
    see(1400, {520, 300, 560, 320}, std::make_pair(540, 310));
    EXPECT_EQ(test::TriggerTexts(rig.receiver), (std::vector<std::string>{"detSignal@1000", "detRestore@1000"}));
    EXPECT_TRUE(rig.Analytic().MaskFigures().at(1).intervals.empty());
}

TEST(CVCAEntry, AFigureOfAnUnselectedTypeWaitsUntilItIsSelected) {
    test::TTrackerDetectorRig<CVCAIntelligentMotion> rig("AlarmDetectorIntelligentMotion");
    CData config = SquareMask();
    config.AddData(tk::ObjectTypes)->Add("Large");
    ASSERT_TRUE(Succeeded(rig.Configure(config)));
    Walk(rig, {{300, 300}, {305, 300}, {310, 300}, {315, 300}, {320, 300}, {325, 300}, {330, 300}});
    EXPECT_TRUE(test::TriggerTexts(rig.receiver).empty());
    rig.script.See(1, {335, 300, 355, 320}).type = CTrackerParameters::Large;
    rig.Step(1700);
    EXPECT_EQ(test::TriggerTexts(rig.receiver), (std::vector<std::string>{"detSignal@1000"}));
}

// The real tracker over a clip: a square walks into a zone covering the right half of the
// picture and goes on inside it. Entry signals once the tracked box has been wholly inside for
// longer than "ViolationTimeMs" (1000 ms, 25 frames), naming the moment it came in; a square
// that never reaches the zone raises nothing.
TEST(CVCAEntry, RealTrackerFigureEnteringAndStaying) {
    constexpr double kZonePixels = 300;
    constexpr int32_t kZone = int32_t(kZonePixels * 16384 / 640);
    CData config;
    config.AddData(tk::Masks)->Add(Token{0}, new CInt16Array{kZone, 0, 16383, 0, 16383, 16383, kZone, 16383});
    config.Add(tk::ViolationTimeMs, int64_t{1000});
    for (const double speed : {4.0, 2.0}) {
        test::CTrackedClip clip;
        clip.stream.objects = {{40, 200, speed, 0, 96, 11}};
        test::TTrackerDetectorRig<CVCAEntry> rig("AlarmDetectorEntry", clip.tracker);
        ASSERT_TRUE(Succeeded(rig.Configure(config)));
        int inFrame = -1, signalFrame = -1;
        int64_t inTime = 0;
        for (int i = 0; i < 120; ++i) {
            clip.Frame();
            if (inFrame < 0 && clip.stream.objects[0].x >= kZonePixels) inFrame = i, inTime = clip.stream.Time();
            rig.Run();
            if (signalFrame < 0 && !rig.receiver.trackerEvents.empty()) signalFrame = i;
        }
        ASSERT_EQ(clip.Tracked().size(), 1u) << speed;
        if (speed == 2.0) {
            EXPECT_EQ(inFrame, -1);
            EXPECT_TRUE(rig.receiver.events.empty()) << test::TriggerTexts(rig.receiver).size();
            continue;
        }
        ASSERT_GT(inFrame, 0);
        ASSERT_EQ(test::TriggerTexts(rig.receiver).size(), 1u);
        EXPECT_EQ(rig.receiver.EventTexts(), (std::vector<std::string>{"detSignal:100:dsSignal"}));
        // A tracker step (3.6 frames) either way, and the box's trail of up to a block after.
        EXPECT_GE(signalFrame, inFrame + 25 - 4);
        EXPECT_LE(signalFrame, inFrame + 25 + 8);
        const int64_t trigger = FromUtcItem(rig.receiver.trackerEvents[0]->GetDescriptor()->EventTriggerTime.value);
        EXPECT_GE(trigger, inTime - 160);
        EXPECT_LE(trigger, inTime + 320);
    }
}

}  // namespace
}  // namespace kwlib

namespace kwlib {
namespace {

// A square walks into the zone and stands there for ten seconds. The tracker follows motion:
// once the square stands, its blocks stop moving with it and leave the figure, and the figure
// ends when none is left, within two seconds of the stop. A dwell that ends before that
// signals; a dwell of three seconds never does, for the entry and the stopped-object detector
// alike.
TEST(CVCAEntry, AStandingObjectIsFollowedOnlyUntilItsBlocksStopMoving) {
    constexpr double kZonePixels = 300;
    constexpr int32_t kZone = int32_t(kZonePixels * 16384 / 640);
    struct Case {
        const char* cls;
        int64_t dwellMs;
        bool signals;
    };
    for (const Case& c : {Case{"AlarmDetectorEntry", 500, true}, Case{"AlarmDetectorEntry", 3000, false},
                          Case{"AlarmDetectorIntelligentMotion", 3000, false}}) {
        SCOPED_TRACE(std::string(c.cls) + " " + std::to_string(c.dwellMs));
        CData config;
        config.AddData(tk::Masks)->Add(Token{0}, new CInt16Array{kZone, 0, 16383, 0, 16383, 16383, kZone, 16383});
        config.Add(tk::ViolationTimeMs, c.dwellMs);
        test::CTrackedClip clip;
        clip.stream.objects = {{40, 200, 4, 0, 96, 11}};
        std::unique_ptr<test::TTrackerDetectorRig<CVCAEntry>> entry;
        std::unique_ptr<test::TTrackerDetectorRig<CVCAIntelligentMotion>> motion;
        if (std::string(c.cls) == "AlarmDetectorEntry") {
            entry = std::make_unique<test::TTrackerDetectorRig<CVCAEntry>>(c.cls, clip.tracker);
            ASSERT_TRUE(Succeeded(entry->Configure(config)));
        } else {
            motion = std::make_unique<test::TTrackerDetectorRig<CVCAIntelligentMotion>>(c.cls, clip.tracker);
            ASSERT_TRUE(Succeeded(motion->Configure(config)));
        }
        int stopFrame = -1, lostFrame = -1;
        for (int i = 0; i < 90 + 250; ++i) {
            if (stopFrame < 0 && clip.stream.objects[0].x >= kZonePixels + 60) {
                clip.stream.objects[0].vx = 0;
                stopFrame = i;
            }
            clip.Frame();
            if (entry) entry->Run();
            if (motion) motion->Run();
            if (stopFrame >= 0 && lostFrame < 0 && clip.Tracked().empty()) lostFrame = i;
        }
        ASSERT_GT(stopFrame, 0);
        ASSERT_GT(lostFrame, stopFrame);
        EXPECT_LE(lostFrame - stopFrame, 2 * 25);
        const auto& receiver = entry ? entry->receiver : motion->receiver;
        EXPECT_EQ(!receiver.trackerEvents.empty(), c.signals) << receiver.EventTexts().size();
    }
}

}  // namespace
}  // namespace kwlib

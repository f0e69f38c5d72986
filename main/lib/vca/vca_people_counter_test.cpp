// The people counter: the size of one person across the picture, people per box, counting by
// crossing direction over scripted figures and the real tracker, the step keying and the late
// "Crossed", the split and merge rules, and reconfiguration.
#include "main/lib/vca/vca_people_counter.h"

#include <gtest/gtest.h>

#include <set>

#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/base/draw_script_layer.h"
#include "main/lib/base/osd.h"
#include "main/lib/vca/testing/encoded_clip_run.h"
#include "main/lib/vca/testing/tracker_detector_rig.h"

namespace kwlib {
namespace {

using Rig = test::TTrackerDetectorRig<CVCAPeopleCounter>;

int Counted(const test::CRecordingReceiver& r) {
    int n = 0;
    for (const auto& e : r.events) n += e->EventCode.value == kPeopleCountedCode && e->DetectorEventType.Value() == 0;
    return n;
}

CData Direction(const char* direction) {
    CData config;
    config.Add(tk::AlarmDirection, direction);
    return config;
}

// Figures walking vertically, one item per 100 ms: id, centre x, first centre y, step. The
// scripted space is 16384 wide: tracker units are virtual / 16; the initial line is at 384.
struct Walker {
    int64_t id;
    int32_t x, y, dy;
};
int64_t Walk(Rig& rig, const std::vector<Walker>& walkers, int steps, int64_t t = 1000, int32_t half = 10) {
    for (int k = 0; k < steps; ++k, t += 100) {
        for (const Walker& w : walkers) {
            const int32_t y = w.y + k * w.dy;
            rig.script.See(w.id, {w.x - half, y - half, w.x + half, y + half});
        }
        rig.Step(t);
    }
    return t;
}

TEST(CVCAPeopleCounter, SizeOfOnePersonAcrossThePicture) {
    const CVCAPeopleCounterConfiguration c;
    EXPECT_TRUE(c.horizontalSpread);
    EXPECT_FALSE(c.verticalSpread);  // First and Last share their centre height
    for (const auto& [x, width] : std::vector<std::pair<int32_t, int32_t>>{
             {1500, 3000}, {4096, 2612}, {8192, 2000}, {12000, 2569}, {0, 3224}, {16384, 3224}}) {
        int32_t w = 0, h = 0;
        c.ExpectedSize(x, 100, w, h);
        EXPECT_EQ(w, width) << x;
        EXPECT_EQ(h, 2000) << x;
    }
}

TEST(CVCAPeopleCounter, PeoplePerBox) {
    Rig rig("AlarmDetectorPeopleCounter");
    ASSERT_TRUE(Succeeded(rig.Configure(CData())));
    const CVCAPeopleCounter& d = rig.Analytic();
    struct Case {
        int32_t x0, y0, x1, y1;  // path units (= virtual at S 16384)
        int32_t people;
    };
    for (const Case& c : {
             Case{140 * 16, 320 * 16, 372 * 16, 445 * 16, 2},  // 3712 wide at x 4096: 142 %
             Case{144 * 16, 320 * 16, 368 * 16, 445 * 16, 1},  // 137 %
             Case{6792, 5144, 9592, 7144, 1},                  // exactly 140 %: strictly greater counts
             Case{6782, 5144, 9602, 7144, 2},                  // 141 %
             Case{6792, 4000, 9592, 7144, 2},                  // 157 % high
             Case{6000, 4000, 10400, 7144, 3},
         })
        EXPECT_EQ(d.PeopleIn(c.x0, c.y0, c.x1, c.y1, 16384), c.people) << c.x0 << " " << c.y0;
}

TEST(CVCAPeopleCounter, DegenerateRectanglesJudgeWithoutDividingByZero) {
    // Middle and Last on one centre; a middle rectangle of no size; a reference extrapolated to 0.
    for (const auto& [middle, last] : std::vector<std::pair<std::array<int32_t, 4>, std::array<int32_t, 4>>>{
             {{13384, 16384, 5144, 7144}, {13384, 16384, 5144, 7144}},
             {{8192, 8192, 6144, 6144}, {13384, 16384, 5144, 7144}},
             {{7192, 9192, 5144, 7144}, {9000, 9100, 0, 16384}}}) {
        Rig rig("AlarmDetectorPeopleCounter");
        CData config;
        const auto rect = [&](Token key, const std::array<int32_t, 4>& r) {
            CData& t = *config.AddData(key);
            t.Add(tk::X0, r[0]), t.Add(tk::X1, r[1]), t.Add(tk::Y0, r[2]), t.Add(tk::Y1, r[3]);
        };
        rect(tk::Middle, middle);
        rect(tk::Last, last);
        ASSERT_TRUE(Succeeded(rig.Configure(config)));
        for (int32_t x : {0, 4000, 8192, 13384, 16384, 30000})
            EXPECT_GE(rig.Analytic().PeopleIn(x - 500, 5000, x + 500, 7000, 16384), 1);
    }
}

TEST(CVCAPeopleCounter, TenInFourOut) {
    // Two counters over one tracker: down across the left-to-right line is "in", up is "out".
    Rig in("AlarmDetectorPeopleCounter");
    Rig out(*FindAlarmDetectorKind("AlarmDetectorPeopleCounter"), in.script.tracker);
    ASSERT_TRUE(Succeeded(in.Configure(Direction("LeftToRight"))));
    ASSERT_TRUE(Succeeded(out.Configure(Direction("RightToLeft"))));
    std::vector<Walker> walkers;
    for (int k = 0; k < 10; ++k) walkers.push_back({k + 1, 60 + 60 * k, 300, 20});
    for (int k = 0; k < 4; ++k) walkers.push_back({k + 11, 90 + 60 * k, 470, -20});
    int64_t t = 1000;
    for (int k = 0; k < 10; ++k, t += 100) {
        for (const Walker& w : walkers) {
            const int32_t y = w.y + k * w.dy;
            in.script.See(w.id, {w.x - 10, y - 10, w.x + 10, y + 10});
        }
        in.Step(t);
        out.Run();
    }
    EXPECT_EQ(Counted(in.receiver), 10);
    EXPECT_EQ(Counted(out.receiver), 4);
    EXPECT_TRUE(in.receiver.trackerEvents.empty());
    // "None" never counts.
    Rig none("AlarmDetectorPeopleCounter");
    ASSERT_TRUE(Succeeded(none.Configure(Direction("None"))));
    Walk(none, {{1, 500, 300, 20}, {2, 700, 470, -20}}, 10);
    EXPECT_EQ(Counted(none.receiver), 0);
}

TEST(CVCAPeopleCounter, StepKeyingAndLateCrossedFlag) {
    Rig rig("AlarmDetectorPeopleCounter");
    ASSERT_TRUE(Succeeded(rig.Configure(CData())));
    // Centre 344, 364, 384 (on the line), 404: the step to 404 at 1300 crosses.
    int64_t t = Walk(rig, {{1, 500, 344, 20}}, 4);
    EXPECT_EQ(Counted(rig.receiver), 1);
    // The same state again: nothing written.
    EXPECT_EQ(test::Show(rig.Run()), "{}");
    CData status = rig.Step(t);
    EXPECT_NE(test::Show(status).find("Crossed:true"), std::string::npos);
    EXPECT_EQ(test::Show(*status.GetData(tk::Figures)), "{{Id:1L,ObjectType:\"Normal\",AlarmPercent:100d}}");
    status = rig.Step(t + 100);
    EXPECT_NE(test::Show(status).find("Crossed:false"), std::string::npos);
    // Counted once: walking on and back across counts nothing more.
    Walk(rig, {{1, 500, 404, -20}}, 4, t + 200);
    EXPECT_EQ(Counted(rig.receiver), 1);
}

TEST(CVCAPeopleCounter, SplitAndMergeRules) {
    Rig rig("AlarmDetectorPeopleCounter");
    ASSERT_TRUE(Succeeded(rig.Configure(CData())));
    int64_t t = Walk(rig, {{1, 500, 344, 20}, {2, 900, 300, 0}}, 5);
    ASSERT_EQ(Counted(rig.receiver), 1);
    // Figure 3 splits off counted figure 1: counted without an event.
    rig.script.See(3, {480, 430, 500, 450}).splitFrom = 1;
    rig.script.See(3, {480, 430, 500, 450}).splitTimes = {t - 50, t - 50, t - 50};
    CData status = rig.Step(t);
    EXPECT_EQ(Counted(rig.receiver), 1);
    EXPECT_EQ(rig.Analytic().FigureStates().at(3)->state, 1);
    // Uncounted figure 2 merges into counted figure 1: its one person is counted now.
    rig.script.See(1, {490, 420, 510, 440}).merged = {2};
    rig.script.Remove(2);
    rig.Step(t + 100);
    EXPECT_EQ(Counted(rig.receiver), 2);
    // A merge partner that is gone already is skipped.
    rig.script.See(1, {490, 420, 510, 440}).merged = {2, 77};
    rig.Step(t + 200);
    EXPECT_EQ(Counted(rig.receiver), 2);
}

TEST(CVCAPeopleCounter, ReconfigurationCountsNobodyTwice) {
    Rig rig("AlarmDetectorPeopleCounter");
    ASSERT_TRUE(Succeeded(rig.Configure(Direction("LeftToRight"))));
    // Figure 1 comes down (counted), figure 2 goes up (not counted in this direction).
    int64_t t = Walk(rig, {{1, 300, 344, 20}, {2, 700, 424, -20}}, 5);
    EXPECT_EQ(Counted(rig.receiver), 1);
    ASSERT_TRUE(Succeeded(rig.Configure(Direction("Both"))));
    Walk(rig, {{1, 300, 444, 0}, {2, 700, 344, 0}}, 3, t);
    // Figure 2's recorded crossing counts under the new direction; figure 1 stays counted once.
    EXPECT_EQ(Counted(rig.receiver), 1);
    EXPECT_EQ(rig.Analytic().FigureStates().at(1)->state, 1);
    EXPECT_EQ(rig.Analytic().FigureStates().at(2)->state, 1);
}

TEST(CVCAPeopleCounter, OverlayOnItsNode) {
    COsdTree tree;
    SetOsdTree(&tree);
    Rig rig("AlarmDetectorPeopleCounter");
    ASSERT_TRUE(Succeeded(rig.Configure(CData())));
    Walk(rig, {{1, 500, 300, 20}}, 2);
    CData script;
    tree.GetNodeLayer(tree.GetNode("People counter").get()).ToCData(script, false);
    SetOsdTree(nullptr);
    // The figure's box (centre 500, 320 in tracker units, x 16), one person's size there (2028
    // wide at virtual x 8000, between First and Middle), the three rectangles and the line.
    CDrawScriptLayer expected(16384);
    expected.SetFrameSizeX(16384);
    expected.DrawRect({7840, 4960, 320, 320}, uint8_t{7});
    expected.DrawRect({8000 - 1014, 5120 - 1000, 2028, 2000}, uint8_t{9});
    expected.DrawRect({7192, 5144, 2000, 2000}, uint8_t{8});
    expected.DrawRect({0, 5144, 3000, 2000}, uint8_t{12});
    expected.DrawRect({13384, 5144, 3000, 2000}, uint8_t{12});
    expected.DrawLine({0, 6144}, {16384, 6144}, uint8_t{8});
    CData want;
    expected.ToCData(want, false);
    EXPECT_EQ(test::Show(script), test::Show(want));
    const auto bytes = [](const CData& t) { return t.At(t.Find(tk::Buf)).value.GetBinary()->Bytes(); };
    EXPECT_EQ(bytes(script), bytes(want));
}

// The real tracker: three squares walk down across the line at 240 px and two walk up, in
// columns far enough apart to stay separate figures, each tracked well before it reaches the
// line. One person each.
TEST(CVCAPeopleCounter, RealTrackerCountsByDirection) {
    test::CTrackedClip clip;
    for (int k = 0; k < 5; ++k) {
        const bool down = k % 2 == 0;
        clip.stream.objects.push_back({40.0 + 128 * k, down ? 40.0 : 380.0, 0, down ? 2.0 : -2.0, 64, uint32_t(3 + k)});
    }
    const CAlarmDetectorKind& kind = *FindAlarmDetectorKind("AlarmDetectorPeopleCounter");
    Rig in(kind, clip.tracker), out(kind, clip.tracker);
    ASSERT_TRUE(Succeeded(in.Configure(Direction("LeftToRight"))));
    ASSERT_TRUE(Succeeded(out.Configure(Direction("RightToLeft"))));
    for (int i = 0; i < 150; ++i) {
        clip.Frame();
        in.Run();
        out.Run();
    }
    EXPECT_EQ(clip.Tracked().size(), 5u);
    EXPECT_EQ(Counted(in.receiver), 3);
    EXPECT_EQ(Counted(out.receiver), 2);
}

}  // namespace
}  // namespace kwlib

namespace kwlib {
namespace {

// Walkers in a clip that went through libx264, the tracker reading the vectors FFmpeg exported:
// people of 48 x 96 pixels in a 704 x 576 picture, three walking down across the counting line
// and two up, are each counted once in their direction. People of 22 x 44 pixels inside two block
// columns are counted by nobody: the tracker starts a figure only from a seed block whose 3 x 3
// neighbourhood moves alike (seven of the nine blocks, one on each side), which such a walker
// never gives.
TEST(CVCAPeopleCounter, EncodedWalkersAreCountedOnceEachOrNotAtAllWhenTooSmall) {
    struct Case {
        int32_t width, height;
        int expectedIn, expectedOut;
    };
    for (const Case& c : {Case{48, 96, 3, 2}, Case{22, 44, 0, 0}}) {
        SCOPED_TRACE(c.width);
        test::CClipSettings settings;
        settings.width = 704, settings.height = 576, settings.frames = 160;
        for (int k = 0; k < 5; ++k) {
            const bool down = k % 2 == 0;
            // Inside two block columns when narrower than a block and a half.
            settings.objects.push_back({66.0 + 128 * k, down ? 60.0 : 470.0 - c.height, 0, down ? 2.5 : -2.5, c.width, c.height,
                                        uint32_t(3 + k)});
        }
        test::CEncodedTrackedClip clip(settings);
        const CAlarmDetectorKind& kind = *FindAlarmDetectorKind("AlarmDetectorPeopleCounter");
        Rig in(kind, clip.tracker), out(kind, clip.tracker);
        ASSERT_TRUE(Succeeded(in.Configure(Direction("LeftToRight"))));
        ASSERT_TRUE(Succeeded(out.Configure(Direction("RightToLeft"))));
        // Which stage keeps a small walker out: no figure is ever made of it.
        std::size_t longest = 0;
        bool confirmed = false;
        while (clip.Frame()) {
            in.Run();
            out.Run();
            for (const auto& [id, f] : clip.tracker->GetState()->figures) {
                longest = std::max<std::size_t>(longest, f->history->count);
                confirmed |= f->tracked;
            }
        }
        EXPECT_EQ(longest >= 20u, c.expectedIn > 0) << longest;
        EXPECT_EQ(confirmed, c.expectedIn > 0);
        EXPECT_EQ(Counted(in.receiver), c.expectedIn);
        EXPECT_EQ(Counted(out.receiver), c.expectedOut);
    }
}

}  // namespace
}  // namespace kwlib

namespace kwlib {
namespace {

// Two walkers of 22 x 44 pixels side by side, 4 pixels apart, through libx264: the tracker follows
// them as one figure of 48 x 48 pixels (three blocks each way). With one person configured as
// 22 x 44 pixels everywhere, the box is 218 % as wide as a person and 109 % as high: one more
// person for its width, none for its height, so the pair counts as the two it is (three only
// for a box also more than 140 % as high as a person).
TEST(CVCAPeopleCounter, TwoWalkersTrackedAsOneFigureCountAsTwo) {
    test::CClipSettings settings;
    settings.width = 704, settings.height = 576, settings.frames = 160;
    settings.objects.push_back({300.0, 60.0, 0, 2.5, 22, 44, 3u});
    settings.objects.push_back({326.0, 60.0, 0, 2.5, 22, 44, 4u});
    test::CEncodedTrackedClip clip(settings);
    Rig in(*FindAlarmDetectorKind("AlarmDetectorPeopleCounter"), clip.tracker);
    // One person: 22 x 44 pixels (512 x 1024 virtual units, both axes by the picture's width).
    CData config = Direction("LeftToRight");
    for (const auto& [key, x0] : {std::pair{tk::First, 0}, std::pair{tk::Middle, 7936}, std::pair{tk::Last, 15872}}) {
        CData& r = *config.AddData(key);
        r.Add(tk::X0, x0), r.Add(tk::X1, x0 + 512), r.Add(tk::Y0, 5632), r.Add(tk::Y1, 6656);
    }
    ASSERT_TRUE(Succeeded(in.Configure(config)));
    std::set<int64_t> tracked;
    CFigureHistoryItem counted{};  // the box when the figure was counted
    while (clip.Frame()) {
        const bool before = Counted(in.receiver) > 0;
        in.Run();
        for (const auto& [id, f] : clip.tracker->GetState()->figures)
            if (f->tracked) {
                tracked.insert(id);
                if (!before && Counted(in.receiver) > 0) counted = f->history->GetLastItem();
            }
    }
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(counted.x1 - counted.x0, 3);  // blocks of 16 pixels
    EXPECT_EQ(counted.y1 - counted.y0, 3);
    EXPECT_EQ(Counted(in.receiver), 2);
}

}  // namespace
}  // namespace kwlib

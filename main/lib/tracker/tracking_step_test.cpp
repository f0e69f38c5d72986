#include "main/lib/tracker/tracking_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "main/lib/base/event_server.h"
#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/calib/calib_test_support.h"
#include "main/lib/calib/calibration.h"
#include "main/lib/tracker/tracker.h"
#include "main/lib/tracker/tracker_test_support.h"

namespace kwlib {
namespace {

using test::CStreamDriver;
using test::CSyntheticObject;
using test::CSyntheticStream;

std::size_t TrackedCount(const CTracker& tracker) {
    std::size_t n = 0;
    for (const CTrackedFigure* f : tracker.Figures()) n += f->tracked;
    return n;
}

int32_t CircularDifference(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 360.0);
    return static_cast<int32_t>(std::lround(std::min(d, 360.0 - d)));
}

// The tracked figure whose newest history box is nearest to the square.
const CTrackedFigure* FigureAt(const CTracker& tracker, const CSyntheticObject& o) {
    const CTrackedFigure* best = nullptr;
    double bestDistance = 1e18;
    for (const CTrackedFigure* f : tracker.Figures()) {
        if (!f->tracked) continue;
        const CFigureHistoryItem item = f->history->GetLastItem();
        const double dx = (item.x0 + item.x1 + 1) * 8.0 - (o.x + o.size / 2.0);
        const double dy = (item.y0 + item.y1 + 1) * 8.0 - (o.y + o.size / 2.0);
        if (dx * dx + dy * dy < bestDistance) best = f, bestDistance = dx * dx + dy * dy;
    }
    return best;
}

// Two textured squares at 4 px/frame on a 640 x 480 stream at 25 fps: after 3 s exactly two
// tracked figures, whose boxes follow the squares within a block and point their way. Over a
// plain background: a textured one that the squares uncover keeps their ancestry for a few
// steps, and the box trails by up to two blocks.
TEST(TrackingStep, TwoMovingSquaresBecomeTwoTrackedFigures) {
    test::EnsureTrackerComponents();
    CSyntheticStream stream(640, 480, -1, 2);
    stream.objects = {{40, 60, 4, 0, 96, 11}, {500, 300, 0, -4, 96, 23}};
    CTracker tracker(nullptr, nullptr, true);
    CStreamDriver driver(tracker, stream);
    driver.Frames(75);
    EXPECT_EQ(tracker.GetContrastMultiplier(), 1u);
    ASSERT_EQ(TrackedCount(tracker), 2u);
    const double expected[2] = {90, 180};
    for (int k = 0; k < 2; ++k) {
        const CSyntheticObject& o = stream.objects[k];
        const CTrackedFigure* f = FigureAt(tracker, o);
        ASSERT_NE(f, nullptr);
        const CFigureHistoryItem item = f->history->GetLastItem();
        EXPECT_LE(std::abs(item.x0 * 16 - o.x), 16) << k;
        EXPECT_LE(std::abs((item.x1 + 1) * 16 - (o.x + o.size)), 16) << k;
        EXPECT_LE(std::abs(item.y0 * 16 - o.y), 16) << k;
        EXPECT_LE(std::abs((item.y1 + 1) * 16 - (o.y + o.size)), 16) << k;
        ASSERT_NE(item.direction, kNoDirection);
        EXPECT_LE(CircularDifference(item.direction, expected[k]), 10) << k << " " << item.direction;
    }
}

}  // namespace
}  // namespace kwlib

namespace kwlib {
namespace {

std::vector<uint8_t> InfoWith(uint32_t elements, uint32_t entries, int16_t mvx = 0, int16_t mvy = 0) {
    std::vector<uint8_t> info(76 + std::size_t{entries} * 4, 0);
    auto put = [&](std::size_t at, uint32_t v) { std::memcpy(info.data() + at, &v, 4); };
    put(0, elements);
    put(4, 76), put(8, 4), put(12, 0);
    put(28, 76), put(32, 4), put(36, entries);
    for (uint32_t i = 0; i < entries; ++i) {
        std::memcpy(info.data() + 76 + i * 4, &mvx, 2);
        std::memcpy(info.data() + 78 + i * 4, &mvy, 2);
    }
    return info;
}

struct StepFixture : ::testing::Test {
    CTracker tracker{nullptr, nullptr, true};
    void SetUp() override { test::EnsureTrackerComponents(); }
    void TearDown() override { tracker.ClearFigures(); }
};

// Quarter-pixel vectors into whole blocks: halves of a block round away from zero, the rest
// stays behind as the fraction.
TEST_F(StepFixture, MotionVectorsMoveContentByWholeBlocks) {
    struct Case {
        int16_t mv;
        int32_t sourceOffset;  // -1: the content came from the block to the left
        int8_t fraction;
    };
    for (const Case& c : {Case{-2, 0, 0}, Case{28, 0, 7}, Case{32, 1, 0}, Case{-32, -1, 0}, Case{96, 2, 0}}) {
        tracker.ResizeBlockGrid(5, 1);
        CBlockMotion* m = tracker.BlockMotions();
        for (int i = 0; i < 5; ++i) m[i].accumulatedX = static_cast<int16_t>(100 * (i + 1));
        const std::vector<uint8_t> bytes = InfoWith(2, 5, c.mv, 0);
        CH264InfoView info;
        ASSERT_TRUE(info.Parse(bytes.data(), bytes.size()));
        tracker.ApplyMotionInfo(info, 1);
        const int32_t s = 2 + c.sourceOffset;
        if (c.sourceOffset == 0) {
            EXPECT_EQ(m[2].fractionX, c.fraction) << c.mv;
            EXPECT_EQ(m[2].accumulatedX, 300) << c.mv;
        } else {
            // The displacement plus what the source had gathered (before this pass when it
            // came earlier in the raster).
            EXPECT_EQ(m[2].accumulatedX, c.mv / 4 + 100 * (s + 1)) << c.mv;
        }
    }
}

TEST_F(StepFixture, SeedsNeedMovingNeighboursOnBothSides) {
    tracker.ResizeBlockGrid(5, 3);
    tracker.SetDeadline(WallTickMs() + 60'000);
    auto set = [&](int x, int y) {
        CTrackerBlock* b = tracker.Block(x, y);
        b->active = 1;
        b->motionClass = 1;
        b->velocity = {12, 0, 90};
    };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) set(x, y);
    ASSERT_TRUE(tracker.BlockEnv());
    EXPECT_EQ(tracker.Candidates().size(), 3u);  // the centre row, columns 1..3
    // Column 0 without motion: the block at column 1 has no left match.
    for (int y = 0; y < 3; ++y) tracker.Block(0, y)->active = 0;
    ASSERT_TRUE(tracker.BlockEnv());
    ASSERT_EQ(tracker.Candidates().size(), 2u);
    EXPECT_EQ(tracker.Candidates()[0]->x, 2);
    // A passed deadline stops each stage with nothing listed; figures made before the check stay.
    tracker.SetDeadline(WallTickMs() - 1);
    EXPECT_FALSE(tracker.Extend());
    EXPECT_TRUE(tracker.Candidates().empty());
    EXPECT_FALSE(tracker.BlockEnv());
    EXPECT_TRUE(tracker.Candidates().empty());
    tracker.SetDeadline(WallTickMs() + 60'000);
    ASSERT_TRUE(tracker.BlockEnv());
    tracker.SetDeadline(WallTickMs() - 1);
    EXPECT_FALSE(tracker.MakeTracked());
    EXPECT_TRUE(tracker.Candidates().empty());
    EXPECT_FALSE(tracker.Figures().empty());
    // Two rows have no centre row.
    tracker.ResizeBlockGrid(5, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) set(x, y);
    EXPECT_TRUE(tracker.BlockEnv());
    EXPECT_TRUE(tracker.Candidates().empty());
}

TEST_F(StepFixture, PredictionSettingsFollowTheAppearanceInterval) {
    tracker.SetFixedPrediction(false);
    struct Case {
        int64_t average;
        CPredictionSettings expected;
    };
    for (const Case& c : {Case{2999, {0, 0, 0}}, Case{3000, {100, 100, 25}}, Case{30000, {200, 125, 100}},
                          Case{30001, {200, 125, 100}}}) {
        // No appearance yet: the average is the time since the start, over one.
        tracker.SetFrameTimes({tracker.Appearances().Latest() + c.average, 0, 0});
        tracker.ProjectHist();
        const CPredictionSettings& s = tracker.PredictionSettings();
        EXPECT_EQ(s.projectionPercent, c.expected.projectionPercent) << c.average;
        EXPECT_EQ(s.probablePercent, c.expected.probablePercent) << c.average;
        EXPECT_EQ(s.timeoutPercent, c.expected.timeoutPercent) << c.average;
    }
    tracker.SetFixedPrediction(true);
    tracker.ProjectHist();
    EXPECT_EQ(tracker.PredictionSettings().projectionPercent, 0);
}

TEST(FigureSizeClass, TrapezoidMemberships) {
    struct Case {
        double width, height;
        int32_t type;
    };
    for (const Case& c : {Case{0.3, 0.5, 1}, Case{-1, -1, 0}, Case{1.0, 2.0, 2}, Case{5.0, 4.0, 3}, Case{200, 200, 0},
                          Case{std::nan(""), 1.0, 0}})
        EXPECT_EQ(ClassifyFigureSize(c.width, c.height), c.type) << c.width << " x " << c.height;
    EXPECT_NEAR(kFigureTypeClasses[1].width(0.3) * kFigureTypeClasses[1].height(0.5), 0.625, 1e-9);
    EXPECT_NEAR(kFigureTypeClasses[2].width(0.3) * kFigureTypeClasses[2].height(0.5), 0.3 / 0.8 * (0.5 / 1.4), 1e-9);
}

// The contrast source's width decides how many blocks share a cell and the contrast block size;
// a source as wide as the frame has no contrast routine, so nothing gets texture.
TEST_F(StepFixture, ContrastGridFollowsTheSourceWidth) {
    test::RecordLogLines();
    struct Case {
        int32_t sourceWidth;
        uint32_t multiplier;
        int32_t cells;
        bool logged;
    };
    for (const Case& c : {Case{160, 1, 40, false}, Case{100, 2, 20, false}, Case{640, 1, 40, true}}) {
        CTracker t(nullptr, nullptr, true);
        CSyntheticStream stream(640, 480, c.sourceWidth, 2);
        stream.objects = {{40, 60, 4, 0, 96, 11}};
        CStreamDriver driver(t, stream);
        test::Recorded().Clear();
        driver.Frames(8);
        EXPECT_EQ(t.GetContrastMultiplier(), c.multiplier) << c.sourceWidth;
        EXPECT_EQ(t.BrightnessImage().dx, c.cells) << c.sourceWidth;
        bool logged = false;
        {
            std::lock_guard<std::mutex> lock(test::Recorded().lock);
            for (const auto& line : test::Recorded().lines)
                logged |= line.second == "Contrast calculation: No constrast calculation function for this blocksize: 16";
        }
        EXPECT_EQ(logged, c.logged) << c.sourceWidth;
        if (c.logged) {
            driver.Frames(40);
            EXPECT_TRUE(t.Figures().empty());
        }
    }
}

// Entries in another form go back to the pool and leave the step with nothing to do; vectors
// far out of range, or an element shorter than the grid, are read safely.
TEST_F(StepFixture, BadMotionInformationIsRefusedOrClamped) {
    CSyntheticStream stream(320, 240, -1, 2);
    tracker.SetImages(&stream);
    tracker.QueueWork(InfoWith(3, 300), 0, 1);
    tracker.QueueWork(InfoWith(1, 300), 0, 1);
    tracker.StartCycle();
    tracker.TrackingStep();
    EXPECT_EQ(tracker.WorkQueueSize(), 0u);
    EXPECT_EQ(tracker.BufferPoolSize(), 2u);
    EXPECT_EQ(tracker.GetFrameCounter(), 0u);

    test::RecordLogLines();
    test::Recorded().Clear();
    tracker.QueueWork(InfoWith(2, 20 * 15 - 1), 0, 1);
    tracker.StartCycle();
    tracker.TrackingStep();
    EXPECT_EQ(tracker.GetFrameCounter(), 0u);
    {
        std::lock_guard<std::mutex> lock(test::Recorded().lock);
        ASSERT_FALSE(test::Recorded().lines.empty());
        EXPECT_EQ(test::Recorded().lines.back().second, "H264Info holds fewer motion vectors than the block grid!");
    }

    stream.objects = {{40, 60, 4, 0, 96, 11}};
    for (int32_t bias : {32767, -32768, 20000}) {
        stream.motionBias = bias;
        CStreamDriver driver(tracker, stream);
        driver.Frames(12);
        for (uint32_t i = 0; i < 20 * 15; ++i) {
            const CBlockMotion& m = tracker.BlockMotions()[i];
            EXPECT_LT(std::abs(m.fractionX), 16);
            EXPECT_LT(std::abs(m.fractionY), 16);
        }
    }
    EXPECT_GT(tracker.GetFrameCounter(), 0u);
}

}  // namespace
}  // namespace kwlib

namespace kwlib {
namespace {

// Every figure measures 0.3 m x 0.5 m on this ground.
struct SmallGround : IPredictionGround {
    float width = 0.3f, height = 0.5f;
    bool IsConfigured() const override { return true; }
    void PixelToGround(int32_t x, int32_t y, int32_t, float& gx, float& gy) const override { gx = float(x), gy = float(y); }
    void GroundToVirtual(float gx, float gy, int32_t& vx, int32_t& vy) const override { vx = int32_t(gx), vy = int32_t(gy); }
    float MeasureBoxWidth(const CFigureBox&, int32_t) const override { return width; }
    float MeasureBoxHeight(const CFigureBox&, int32_t) const override { return height; }
};

TEST(TrackingStep, CalibratedFiguresTakeTheirSizeClass) {
    test::EnsureTrackerComponents();
    for (float size : {0.5f, std::nanf("")}) {
        CSyntheticStream stream(640, 480, -1, 2);
        stream.objects = {{40, 60, 4, 0, 96, 11}};
        CTracker tracker(nullptr, nullptr, true);
        SmallGround ground;
        ground.height = size;
        tracker.SetGround(&ground);
        CStreamDriver driver(tracker, stream);
        driver.Frames(40);
        ASSERT_FALSE(tracker.Figures().empty());
        for (const CTrackedFigure* f : tracker.Figures()) EXPECT_EQ(f->type, std::isnan(size) ? 0 : 1) << size;
    }
}

// The calibration tests' camera scaled down ten times: 1 m above the ground, looking at a
// 0.8 x 2 m rectangle 1.5 m ahead with 0.2 m poles at P0 and P2. Same picture, a world ten
// times smaller, so that a few blocks of a 640 x 480 frame make tenths of a metre.
CData DeskCameraConfiguration() {
    constexpr double kScale = 10;
    const CPointF corner[4] = {test::Camera(-4, 15), test::Camera(4, 15), test::Camera(4, 35), test::Camera(-4, 35)};
    const Token keys[4][2] = {{tk::X0Virtual, tk::Y0Virtual}, {tk::X1Virtual, tk::Y1Virtual}, {tk::X2Virtual, tk::Y2Virtual}, {tk::X3Virtual, tk::Y3Virtual}};
    CData tree;
    for (int i = 0; i < 4; ++i) {
        tree.Add(keys[i][0], test::Rounded(corner[i]).x);
        tree.Add(keys[i][1], test::Rounded(corner[i]).y);
    }
    tree.Add(tk::Distance01, 8 / kScale);
    tree.Add(tk::Distance03, 20 / kScale);
    CData* highs = tree.AddData(tk::Highs);
    for (const CPointF& top : {test::Camera(-4, 15, 2), test::Camera(4, 35, 2)}) {
        CData* h = highs->AddData();
        h->Add(tk::X1Virtual, test::Rounded(top).x);
        h->Add(tk::Y1Virtual, test::Rounded(top).y);
    }
    tree.Add(tk::HighInMeter, 2 / kScale);
    return tree;
}

// The blocks whose centres the square covers, as the motion records mark them.
CFigureBox BlocksOf(const CSyntheticObject& o) {
    auto first = [](double p) { return int32_t(std::ceil((p - 8) / 16)); };
    auto last = [](double p) { return int32_t(std::ceil((p - 8) / 16)) - 1; };
    return {first(o.x), first(o.y), last(o.x + o.size), last(o.y + o.size)};
}

// The tracker's own hookup to the calibration component decides the size class: the square's
// blocks measured by the calibrator give the class, and the tracked figure takes it.
TEST(TrackingStep, TheCalibrationComponentDecidesTheSizeClass) {
    test::EnsureTrackerComponents();
    CCalibration calibration;
    ASSERT_TRUE(calibration.Calibrate(DeskCameraConfiguration()));
    struct Case {
        CSyntheticObject square;  // after 75 frames at 4 px/frame across
        float widthM, heightM;    // its blocks on the ground, within 0.1 m
        int32_t type;
    } cases[] = {
        // Near the camera a 96 px square is a third of a metre across, and about as high:
        // this camera shortens verticals too little for a square to measure 0.3 x 0.5 m.
        {{100, 320, 4, 0, 96, 11}, 0.3f, 0.35f, 1},
        // Farther back a 128 px square is a metre across.
        {{40, 160, 4, 0, 128, 11}, 1.0f, 0.9f, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.square.size);
        CSyntheticStream stream(640, 480, -1, 2);
        stream.objects = {c.square};
        CTracker tracker(nullptr, &calibration, true);
        CStreamDriver driver(tracker, stream);
        driver.Frames(75);
        const uint32_t W = 640 / 16;
        const CFigureBox box = BlocksOf(stream.objects[0]);
        const int b[4] = {box.x0, box.y0, box.x1, box.y1};
        float width = 0, height = 0;
        {
            CAutoLock lock(calibration.Lock());
            width = calibration.Calibrator()->MeasureBoxWidth(b, W);
            height = calibration.Calibrator()->MeasureBoxHeight(b, W);
        }
        EXPECT_NEAR(width, c.widthM, 0.1);
        EXPECT_NEAR(height, c.heightM, 0.1);
        ASSERT_EQ(ClassifyFigureSize(width, height), c.type) << width << " x " << height;

        ASSERT_EQ(TrackedCount(tracker), 1u);
        const CTrackedFigure* f = FigureAt(tracker, stream.objects[0]);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->type, c.type);
    }
}

// Two squares on one row pass each other; afterwards each is still the figure it was.
TEST(TrackingStep, CrossingSquaresKeepTheirIdentities) {
    test::EnsureTrackerComponents();
    CSyntheticStream stream(1280, 480, -1, 2);
    stream.objects = {{10, 150, 4, 0, 80, 11}, {1200, 190, -4, 0, 80, 23}};
    CTracker tracker(nullptr, nullptr, true);
    CStreamDriver driver(tracker, stream);
    driver.Frames(100);
    const CTrackedFigure* left = FigureAt(tracker, stream.objects[0]);
    const CTrackedFigure* right = FigureAt(tracker, stream.objects[1]);
    ASSERT_TRUE(left && right && left != right);
    const int64_t leftId = left->id, rightId = right->id;
    // The squares meet near x = 600 after about 140 frames and are apart again 20 frames later.
    driver.Frames(100);
    ASSERT_GT(stream.objects[0].x, stream.objects[1].x + 100);
    left = FigureAt(tracker, stream.objects[0]);
    right = FigureAt(tracker, stream.objects[1]);
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->id, leftId);
    EXPECT_EQ(right->id, rightId);
}

// A new frame size keeps the configured area when the picture keeps its shape and drops it
// when the shape changes.
TEST(TrackingStep, ResizeKeepsTheAreaOnlyForTheSameShape) {
    test::EnsureTrackerComponents();
    CTracker tracker(nullptr, nullptr, true);
    CTrackerConfiguration config;
    // The left half of the picture.
    config.Masks.value = {{0, 0, 8192, 0, 8192, 16384, 0, 16384}};
    tracker.SetConfiguration(config);
    auto run = [&](int32_t width, int32_t height) {
        CSyntheticStream stream(width, height, -1, 2);
        tracker.SetImages(&stream);
        tracker.QueueWork(stream.Next(), stream.Time(), 1);
        tracker.StartCycle();
        tracker.TrackingStep();
        tracker.SetImages(nullptr);
    };
    run(640, 480);
    EXPECT_EQ(tracker.GetBlock(5, 5).inMask, 1);
    EXPECT_EQ(tracker.GetBlock(35, 5).inMask, 0);
    run(320, 240);
    EXPECT_EQ(tracker.GetBlock(15, 5).inMask, 0);
    run(320, 180);
    EXPECT_EQ(tracker.GetBlock(15, 5).inMask, 1);
}

}  // namespace
}  // namespace kwlib

namespace kwlib {
namespace {

// Two untracked neighbours moving the same way merge, whichever of the two the rule starts
// from (the magnitude test is one-sided: (10, 0) does not take (4, 0), but (4, 0) takes
// (10, 0)); the older one survives. Neighbours moving apart do not merge.
TEST(TrackingStep, MergeJoinsNeighboursMovingAlike) {
    test::EnsureTrackerComponents();
    struct Case {
        int32_t otherX, otherY;
        std::size_t figuresAfter;
    };
    for (const Case& c : {Case{6, 0, 1}, Case{4, 0, 1}, Case{0, 6, 2}, Case{-10, 0, 2}}) {
        CTracker tracker(nullptr, nullptr, true);
        tracker.ResizeBlockGrid(40, 30);
        auto make = [&](int32_t x, int32_t vx, int32_t vy) {
            auto* f = new CTrackedFigure(&tracker, tracker.Block(x, 5));
            f->AddMember(tracker.Block(x, 6));
            tracker.InsertFigure(f);
            f->mean1 = {vx, vy};
            f->classBits = 1;
            return f;
        };
        CTrackedFigure* a = make(10, 10, 0);
        a->age = 5;
        make(11, c.otherX, c.otherY);
        EXPECT_TRUE(tracker.Merge());
        EXPECT_EQ(tracker.Figures().size(), c.figuresAfter) << c.otherX << "," << c.otherY;
        EXPECT_EQ(tracker.Figures().count(a), 1u);
        tracker.ClearFigures();
    }
}

// The step's report: the timing text and the mean brightness over the tracked figures' areas.
TEST(TrackingStep, StepReportsItsTimesAndTheAppearance) {
    test::EnsureTrackerComponents();
    std::vector<float> means;
    CAutoSubscription subscription(GetComponent<CEventServer>()->Subscribe<events::TrackerGridMean>(
        [&](const events::TrackerGridMean& e) { means.push_back(e.value); }));
    CSyntheticStream stream(640, 480, -1, 2);
    stream.objects = {{40, 60, 4, 0, 96, 11}};
    CTracker tracker(nullptr, nullptr, true);
    CStreamDriver driver(tracker, stream);
    const int steps = driver.Frames(75);
    ASSERT_EQ(means.size(), std::size_t(steps));
    EXPECT_EQ(means.front(), 0.0f);  // nothing tracked yet
    ASSERT_EQ(TrackedCount(tracker), 1u);
    EXPECT_GT(means.back(), 0.0f);
    const std::string& text = tracker.TimingText();
    EXPECT_EQ(text.rfind("Frame ID: 75\n", 0), 0u) << text;
    EXPECT_NE(text.find("LIMIT: 1142856 Figure count: "), std::string::npos);
    EXPECT_NE(text.find("         Step size: 4, multiplier: 1\n"), std::string::npos);
    EXPECT_NE(text.find("        RealDummy: "), std::string::npos);
}

// Live use: frames through the library's image cache, which has the frame alone; the tracker
// makes the reduced level its contrast stage needs and follows the squares. Common camera sizes
// whose block grid has no compiled contrast routine (44 x 36, 60 x 33) are tracked as well.
TEST(TrackingStep, FramesThroughTheImageCacheAreTracked) {
    test::EnsureTrackerComponents();
    for (const CLevelSize size : {CLevelSize{640, 480}, CLevelSize{704, 576}, CLevelSize{960, 540}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const int32_t width = size.width, height = size.height;
        CSyntheticStream stream(width, height, 0, 2);
        stream.objects = {{40, 60, 4, 0, 96, 11}, {width - 140.0, height - 180.0, 0, -4, 96, 23}};
        CImageDataCache cache;
        std::vector<uint8_t> chroma(std::size_t(width) * height / 2, 128);
        auto show = [&](int32_t id) {
            CImageDataFrame frame;
            frame.frameId = id;
            frame.luma = const_cast<uint8_t*>(stream.GetPlane(0, 0).first);
            frame.chroma = chroma.data();
            frame.width = width;
            frame.height = height;
            frame.lumaPitch = width;
            frame.chromaPitch = width;
            frame.timestamps = stream.GetInfo();
            cache.SetFrame(frame);
        };
        std::vector<uint8_t> info = stream.Next();
        show(0);
        CTracker tracker(&cache, nullptr, true);
        tracker.SetConfiguration(CTrackerConfiguration{});
        for (int i = 1; i <= 75; ++i) {
            info = stream.Next();
            show(i);
            tracker.AddFrame(info.data(), info.size(), stream.Time(), 3);
            tracker.Process();
        }
        EXPECT_EQ(tracker.GetStepCount(), 75u * 40000 / 142857);
        EXPECT_EQ(tracker.BrightnessImage().dx, width / 16);
        ASSERT_EQ(TrackedCount(tracker), 2u);
        for (const CSyntheticObject& o : stream.objects) {
            const CTrackedFigure* f = FigureAt(tracker, o);
            ASSERT_NE(f, nullptr);
            const CFigureHistoryItem item = f->history->GetLastItem();
            EXPECT_LE(std::abs((item.x0 + item.x1 + 1) * 8 - (o.x + o.size / 2)), 24);
            EXPECT_LE(std::abs((item.y0 + item.y1 + 1) * 8 - (o.y + o.size / 2)), 24);
        }
    }
}

}  // namespace
}  // namespace kwlib

#include "main/lib/tracker/tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/base/draw_script_layer.h"
#include "main/lib/base/osd.h"
#include "main/lib/base/tinker.h"
#include "main/lib/tracker/encoded_clip/encoded_clip.h"
#include "main/lib/tracker/figure_history.h"
#include "main/lib/tracker/tracker_test_support.h"

namespace kwlib {
namespace {

using test::Show;

TEST(CTrackerParameters, FigureTypeTexts) {
    test::RecordLogLines();
    struct Case {
        const char* text;
        CTrackerParameters::EFigureType type;
        bool logged;
    };
    const Case cases[] = {{"Unknown", CTrackerParameters::Unknown, false}, {"small", CTrackerParameters::Small, false},
                          {"Sx", CTrackerParameters::Small, false},        {"normal", CTrackerParameters::Normal, false},
                          {"l", CTrackerParameters::Large, false},         {"", CTrackerParameters::Unknown, true},
                          {"Huge", CTrackerParameters::Unknown, true}};
    for (const Case& c : cases) {
        test::Recorded().Clear();
        EXPECT_EQ(CTrackerParameters::ParseFigureType(c.text), c.type) << c.text;
        std::lock_guard<std::mutex> lock(test::Recorded().lock);
        ASSERT_EQ(test::Recorded().lines.size(), c.logged ? 1u : 0u) << c.text;
        if (c.logged) {
            EXPECT_EQ(test::Recorded().lines[0], std::make_pair(2, std::string("Parse error: Unknown type!")));
        }
    }
    test::Recorded().Clear();
    EXPECT_STREQ(CTrackerParameters::FigureTypeName(CTrackerParameters::Normal), "Normal");
    EXPECT_STREQ(CTrackerParameters::FigureTypeName(static_cast<CTrackerParameters::EFigureType>(7)), "Unknown");
    std::lock_guard<std::mutex> lock(test::Recorded().lock);
    ASSERT_EQ(test::Recorded().lines.size(), 1u);
    EXPECT_EQ(test::Recorded().lines[0].second, "Figure type error: Unknown type!");
}

TEST(CTrackerConfiguration, DefaultsTreeAndDescription) {
    CTrackerConfiguration config;
    EXPECT_EQ(Show(config.ToCData()), "{AlwaysOn:true,ShadowInfo:false,Masks:{}}");
    EXPECT_EQ(Show(config.ToCDataWithOptions()),
              "{AlwaysOn:true,ShadowInfo:false,Masks:{},Options:{AlwaysOn:{Default:true},ShadowInfo:{Default:false}}}");

    CData onlyMasks;
    onlyMasks.AddData(tk::Masks)->Add(0, new CInt16Array{0, 0, 100, 0, 100, 100});
    CTrackerConfiguration read;
    read.AlwaysOn.value = false;
    read.Reset();
    read.FromCData(onlyMasks);
    EXPECT_TRUE(read.AlwaysOn.value);
    EXPECT_FALSE(read.ShadowInfo.value);
    EXPECT_EQ(read.Masks.value, (std::vector<std::vector<short>>{{0, 0, 100, 0, 100, 100}}));
}

// A 640 x 480 picture (virtual area 16384 x 12288) in the cache, a tracker over it.
struct TrackerFixture : ::testing::Test {
    std::vector<uint8_t> luma = std::vector<uint8_t>(640 * 480);
    std::vector<uint8_t> chroma = std::vector<uint8_t>(640 * 240);
    CImageDataCache cache;
    CTracker tracker{&cache, nullptr, true};

    void SetPicture(int32_t width, int32_t height) {
        CImageDataFrame frame;
        frame.luma = luma.data();
        frame.chroma = chroma.data();
        frame.width = width;
        frame.height = height;
        frame.timestamps = {1000, 2000, 3000};
        cache.SetFrame(frame);
    }
    void Configure(std::vector<short> polygon) {
        CTrackerConfiguration config;
        if (!polygon.empty()) config.Masks.value.push_back(std::move(polygon));
        tracker.SetConfiguration(config);
    }
    // Rows of the grid, '#' for a block inside the area.
    std::vector<std::string> Flags() const {
        std::vector<std::string> rows;
        for (uint32_t r = 0; r < tracker.GetBlockRows(); ++r) {
            std::string row;
            for (uint32_t c = 0; c < tracker.GetBlockColumns(); ++c) row += tracker.GetBlock(c, r).inMask ? '#' : '.';
            rows.push_back(row);
        }
        return rows;
    }
};

TEST_F(TrackerFixture, GridBlocksKnowTheirPlaceAndStepsAdvanceThePhases) {
    EXPECT_GE(CFigureHistoryPools::ShortCount(), 2000u);
    EXPECT_GE(CFigureHistoryPools::LongCount(), 50u);
    tracker.ResizeBlockGrid(5, 3);
    const CTrackerBlock& b = tracker.GetBlock(4, 2);
    EXPECT_EQ(b.x, 4);
    EXPECT_EQ(b.y, 2);
    EXPECT_EQ(b.currentRing, b.rings[0]);
    EXPECT_EQ(b.previousRing, b.rings[1]);
    EXPECT_EQ(tracker.BlockMotions()[14].accumulatedX, 0);
    for (int i = 0; i < 13; ++i) tracker.CompleteStep();
    EXPECT_EQ(tracker.GetFrameCounter(), 13u);
    EXPECT_EQ(tracker.Phases().c, 1);  // the new counter mod 12
    EXPECT_EQ(tracker.Phases().a, 2);
    EXPECT_EQ(tracker.Phases().b, 7);
    // The appearance window starts at the cache's first time stamp (0 here: no frame yet).
    const int64_t t = 5000;
    tracker.AddFigureAppearance(&t);
    EXPECT_EQ(tracker.GetFigureAppearanceAVG(8000), (5000 + 3000) / 2);
}

TEST_F(TrackerFixture, NewTrackerPublishesUnconfiguredState) {
    auto state = tracker.GetState();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 0);
    EXPECT_TRUE(state->fromTracker);
}

TEST_F(TrackerFixture, AreaFollowsPolygonsOnTheCellGrid) {
    struct Case {
        const char* name;
        uint32_t columns, rows, factor;
        std::vector<short> polygon;
        std::vector<std::string> expected;
    };
    // Area image pixels are 16384 / (columns / factor) wide and 12288 / (rows / factor) high. A run
    // paints from its start pixel through the pixel holding its end, both included.
    const Case cases[] = {
        {"no polygon: everything", 8, 6, 2, {}, {"########", "########", "########", "########", "########", "########"}},
        {"only area pixel (3, 2): cells of rows 4-5, columns 6-7",
         8, 6, 2, {12288, 8192, 16384, 8192, 16384, 12288, 12288, 12288},
         {"........", "........", "........", "........", "......##", "......##"}},
        // A run ending at virtual 8192 reaches area pixel 2 of 4, so cells 0-5 are inside; the
        // partial last column takes the last pixel's flag.
        {"left half, end pixel included",
         9, 6, 2, {0, 0, 8192, 0, 8192, 12288, 0, 12288},
         {"######...", "######...", "######...", "######...", "######...", "######..."}},
        // Area image 2 x 2: each sampled mask row has a run inside pixel column 1. The partial
        // last row and column read the last pixel row and column.
        {"right-hand triangle on a partial grid",
         5, 5, 2, {8192, 0, 16384, 0, 16384, 12288},
         {"..###", "..###", "..###", "..###", "..###"}},
        {"factor 1", 4, 3, 1, {0, 0, 8192, 0, 8192, 4096, 0, 4096}, {"###.", "....", "...."}},
    };
    SetPicture(640, 480);
    for (const Case& c : cases) {
        tracker.ResizeBlockGrid(c.columns, c.rows);
        tracker.SetContrastMultiplier(c.factor);
        auto before = tracker.GetState();
        Configure(c.polygon);
        EXPECT_EQ(Flags(), c.expected) << c.name;
        auto after = tracker.GetState();
        EXPECT_NE(after, before) << c.name;
        EXPECT_EQ(after->status, 1) << c.name;
        EXPECT_EQ(after->width, 640);
        EXPECT_EQ(after->height, 480);
        EXPECT_EQ(tracker.GetMask().GetWidth(), 16384);
        EXPECT_EQ(tracker.GetMask().GetRowCount(), 12288);
    }
}

TEST_F(TrackerFixture, WithoutPictureFlagsStayAndStateIsStillPublished) {
    tracker.ResizeBlockGrid(4, 2);
    SetPicture(640, 480);
    Configure({0, 0, 8192, 0, 8192, 12288, 0, 12288});
    ASSERT_EQ(Flags(), (std::vector<std::string>{"###.", "###."}));

    SetPicture(0, 0);
    auto before = tracker.GetState();
    tracker.SetConfiguration(CTrackerConfiguration{});  // would cover everything
    EXPECT_EQ(Flags(), (std::vector<std::string>{"###.", "###."}));
    EXPECT_EQ(tracker.GetMask().GetArea(), 0);
    auto after = tracker.GetState();
    EXPECT_NE(after, before);
    EXPECT_EQ(after->status, 1);
    EXPECT_EQ(after->width, 0);
}

// Readers copy the published snapshot while configurations run; every snapshot they see is
// whole and the last one says configured.
TEST_F(TrackerFixture, StateReadersMeetConfigurations) {
    SetPicture(640, 480);
    tracker.ResizeBlockGrid(40, 30);
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    std::thread reader([&] {
        while (!done.load()) {
            auto state = tracker.GetState();
            if (state->status == 1) {
                EXPECT_EQ(state->width, 640);
            }
            seen.fetch_add(1);
        }
    });
    for (int i = 1; i <= 4; ++i) Configure({0, 0, static_cast<short>(4000 * i), 0, 0, 12288});
    done = true;
    reader.join();
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(tracker.GetState()->status, 1);
}

TEST_F(TrackerFixture, ConfigurationFromTreeAndCloneBack) {
    SetPicture(640, 480);
    CData tree;
    tree.Add(tk::AlwaysOn, false);
    tree.AddData(tk::Masks)->Add(0, new CInt16Array{0, 0, 8192, 0, 8192, 12288});
    tracker.SetConfiguration(tree);

    CTrackerConfiguration copy;
    tracker.GetConfiguration(copy);
    EXPECT_EQ(Show(copy.ToCData()), "{AlwaysOn:false,ShadowInfo:false,Masks:{i16[0,0,8192,0,8192,12288]}}");
    EXPECT_GT(tracker.GetMask().GetArea(), 0);

    // A record of another item count is refused with the log line and keeps its content.
    struct CTwoItems : CDataFairy<CTwoItems> {
        CFairySimpleItem<bool> AlwaysOn{*this, tk::AlwaysOn, true};
        CFairySimpleItem<bool> ShadowInfo{*this, tk::ShadowInfo, true};
    } other;
    test::RecordLogLines();
    tracker.GetConfiguration(other);
    EXPECT_TRUE(other.AlwaysOn.value);
    EXPECT_TRUE(other.ShadowInfo.value);
    std::lock_guard<std::mutex> lock(test::Recorded().lock);
    ASSERT_EQ(test::Recorded().lines.size(), 1u);
    EXPECT_EQ(test::Recorded().lines[0], std::make_pair(1, std::string("Tried to clone CDataFairies of different sizes!")));
}

// A two-element H264Info block of `entries` 4-byte motion records; `elements` other than 2
// makes it unsupported.
std::vector<uint8_t> InfoBlock(uint32_t entries, uint32_t elements = 2) {
    std::vector<uint8_t> info(76 + std::size_t{entries} * 4, 0);
    auto put = [&](std::size_t at, uint32_t v) { std::memcpy(info.data() + at, &v, 4); };
    put(0, elements);
    put(4, 76), put(8, 4), put(12, 0);
    put(28, 76), put(32, 4), put(36, entries);
    return info;
}

// A configured tracker over frames that carry nothing but their times.
struct CadenceFixture : ::testing::Test {
    test::CRecordedFrames frames;
    CTracker tracker{nullptr, nullptr, true};
    int64_t time = 50'000;
    std::vector<uint8_t> info = InfoBlock(16);

    void SetUp() override {
        test::EnsureTrackerComponents();
        frames.isVirtual = false;
        frames.times = {time, time, time};
        tracker.SetImages(&frames);
        tracker.SetConfiguration(CTrackerConfiguration{});
    }
    // One frame `step` ms after the last, through AddFrame and Process; true when a step ran.
    bool Frame(int64_t step = 40) {
        time += step;
        frames.times = {time, time, time};
        tracker.AddFrame(info.data(), info.size(), time, 3);
        const uint64_t before = tracker.GetStepCount();
        tracker.Process();
        return tracker.GetStepCount() != before;
    }
};

TEST_F(CadenceFixture, StepsFollowStreamTimeAtSevenPerSecond) {
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(Frame()) << i;
    EXPECT_TRUE(Frame());
    EXPECT_EQ(tracker.GetTimeBudget(), 17143);
    EXPECT_EQ(tracker.InputQueueSize(), 0u);  // the step took the four frames
    int steps = 1;
    for (int i = 5; i <= 175; ++i) steps += Frame();
    EXPECT_EQ(steps, 49);  // 7 s of video

    // Time going back adds nothing to the budget: the steps keep their cadence instead of
    // stalling until the clock has caught up with the old time (an hour for an hour back).
    const int64_t budget = tracker.GetTimeBudget();
    EXPECT_FALSE(Frame(-3'600'000));
    EXPECT_EQ(tracker.GetTimeBudget(), budget);
    int quiet = 0;
    while (!Frame() && quiet < 10) ++quiet;
    EXPECT_LE(quiet, 3);
    EXPECT_EQ(tracker.InputQueueSize(), 0u);
}

TEST_F(CadenceFixture, QueueKeepsTheNewestFramesAndRefusesOddBlocks) {
    test::RecordLogLines();
    for (int i = 0; i < 26; ++i) tracker.AddFrame(info.data(), info.size(), time + i, 3);
    EXPECT_EQ(tracker.InputQueueSize(), 25u);
    {
        std::lock_guard<std::mutex> lock(test::Recorded().lock);
        EXPECT_TRUE(test::Recorded().lines.empty());
    }
    // Frames without information are counted, not queued.
    tracker.AddFrame(nullptr, 0, time, 1);
    EXPECT_EQ(tracker.InputQueueSize(), 25u);

    CTracker other(nullptr, nullptr, true);
    const std::vector<uint8_t> three = InfoBlock(16, 3);
    other.AddFrame(three.data(), three.size(), time, 3);
    EXPECT_EQ(other.InputQueueSize(), 1u);  // an empty entry
    // Descriptors that reach far beyond the block are cut at its end.
    std::vector<uint8_t> hostile = InfoBlock(4);
    const uint32_t huge = 0xFFFFFFF0u;
    std::memcpy(hostile.data() + 36, &huge, 4);
    other.AddFrame(hostile.data(), hostile.size(), time, 3);
    EXPECT_EQ(other.InputQueueSize(), 2u);
    std::lock_guard<std::mutex> lock(test::Recorded().lock);
    ASSERT_EQ(test::Recorded().lines.size(), 1u);
    EXPECT_EQ(test::Recorded().lines[0], std::make_pair(2, std::string("Unsupported number of elements in H264Info!")));
}

TEST_F(CadenceFixture, TrackingOffIgnoresFramesAndEndsFigures) {
    CTrackerConfiguration off;
    off.AlwaysOn.value = false;
    tracker.SetConfiguration(off);
    tracker.SetTrackingRequested(false);
    tracker.ResizeBlockGrid(8, 8);
    tracker.InsertFigure(new CTrackedFigure(&tracker, tracker.Block(3, 3)));
    const auto before = tracker.GetState();
    EXPECT_FALSE(Frame());
    EXPECT_EQ(tracker.InputQueueSize(), 0u);
    EXPECT_TRUE(tracker.Figures().empty());
    EXPECT_NE(tracker.GetState(), before);
    EXPECT_TRUE(tracker.GetState()->figures.empty());

    tracker.SetTrackingRequested(true);  // a detector asks for it
    for (int i = 0; i < 4; ++i) Frame();
    EXPECT_EQ(tracker.GetStepCount(), 1u);
}

TEST(TrackerProcess, UnconfiguredTrackerDoesNothing) {
    test::EnsureTrackerComponents();
    test::CRecordedFrames frames;
    frames.isVirtual = false;
    CTracker tracker(nullptr, nullptr, true);
    tracker.SetImages(&frames);
    const auto before = tracker.GetState();
    const std::vector<uint8_t> info = InfoBlock(4);
    for (int i = 1; i <= 10; ++i) {
        frames.times = {i * 40, i * 40, i * 40};
        tracker.AddFrame(info.data(), info.size(), i * 40, 3);
        tracker.Process();
    }
    EXPECT_EQ(tracker.GetStepCount(), 0u);
    EXPECT_EQ(tracker.GetState(), before);
    EXPECT_EQ(tracker.GetState()->status, 0);
}

// The frame's times as the frame thread advances them.
class CClockedStream : public test::CSyntheticStream {
public:
    using CSyntheticStream::CSyntheticStream;
    std::atomic<int64_t> now{1'000'000};
    CTimestampSet GetInfo() const override {
        const int64_t t = now.load();
        return {t, t, t};
    }
};

// The three threads of the tracker's owner: frames come in, cycles run, readers copy the state
// and the metadata and read the figures' histories, configurations arrive.
TEST(TrackerThreads, FramesCyclesReadersAndConfigurations) {
    test::EnsureTrackerComponents();
    CClockedStream stream(320, 240, -1, 2);
    stream.objects = {{20, 40, 4, 0, 64, 11}, {250, 150, -4, 0, 64, 23}};
    std::vector<std::vector<uint8_t>> infos;
    for (int i = 0; i < 100; ++i) infos.push_back(stream.Next());
    CTracker tracker(nullptr, nullptr, true);
    tracker.SetImages(&stream);
    tracker.SetConfiguration(CTrackerConfiguration{});

    std::atomic<bool> done{false}, cycling{false};
    std::atomic<int64_t> readFigures{0};
    std::thread frames([&] {
        // Frames start once the cycles do, so the two meet however the threads are scheduled.
        while (!cycling) std::this_thread::yield();
        for (int round = 0; round < 3; ++round)
            for (const auto& info : infos) {
                tracker.SetTrackingRequested(true);
                const int64_t t = stream.now.fetch_add(40) + 40;
                tracker.AddFrame(info.data(), info.size(), t, 3);
                auto state = tracker.GetState();
                for (const auto& [id, f] : state->figures) readFigures += f->history->count > 0 ? f->history->GetLastItem().x0 >= 0 : 0;
                std::this_thread::yield();
            }
        done = true;
    });
    std::thread commands([&] {
        for (int i = 0; i < 20 && !done; ++i) {
            CData tree;
            tree.Add(tk::AlwaysOn, true);
            tracker.SetConfiguration(tree);
            std::this_thread::yield();
        }
    });
    int cycles = 0;
    cycling = true;
    do {
        tracker.Process();
        const CData meta = tracker.GetMetadata();
        EXPECT_EQ(meta.GetString(tk::Class, ""), "Tracker");
        ++cycles;
    } while (!done);
    frames.join();
    commands.join();
    // However the threads met, the stream time of the last frames makes one more cycle step.
    tracker.Process();
    EXPECT_GT(cycles, 0);
    EXPECT_GT(tracker.GetStepCount(), 0u);
}

// With the advanced OSD setting, every cycle labels the tracked figures on the overlay.
TEST(TrackerOverlay, TrackedFiguresAreLabelled) {
    test::EnsureTrackerComponents();
    GetComponent<CTinker>()->Set(CTinker::ADVANCED_OSD, "1");
    COsdTree osd;
    SetOsdTree(&osd);
    struct CReset {
        ~CReset() { SetOsdTree(nullptr); }
    } reset;
    test::CSyntheticStream stream(640, 480, -1, 2);
    stream.objects = {{40, 60, 4, 0, 96, 11}};
    CTracker tracker(nullptr, nullptr, true);
    tracker.SetImages(&stream);
    tracker.SetConfiguration(CTrackerConfiguration{});
    for (int i = 0; i < 75; ++i) {
        const std::vector<uint8_t> info = stream.Next();
        tracker.AddFrame(info.data(), info.size(), stream.Time(), 3);
        tracker.Process();
    }
    int64_t id = -1;
    for (const CTrackedFigure* f : tracker.Figures())
        if (f->tracked) id = f->id;
    ASSERT_GE(id, 0);
    auto* layer = dynamic_cast<CDrawScriptLayer*>(&osd.GetNodeLayer(osd.GetNode("Tracker figures").get()));
    ASSERT_NE(layer, nullptr);
    const std::vector<uint8_t> script = layer->GetBuffer();
    const std::string bytes(script.begin(), script.end());
    EXPECT_NE(bytes.find(" | Id: " + std::to_string(id) + " | "), std::string::npos);
    EXPECT_EQ(bytes.find("Time: "), bytes.rfind("Time: "));  // one tracked figure, one label
}

}  // namespace
}  // namespace kwlib

namespace kwlib {
namespace {

// The tracker on an encoder's own vectors: a textured, noisy 640 x 480 clip of 6 s with two
// objects walking their own lanes (a 96 x 96 block to the right at 4 px a frame, a tall 80 x 112
// one down to the left), encoded by libx264 as a camera streams (no B pictures, one reference,
// an intra picture every 2 s) and decoded by libavcodec with its vectors exported. Unlike the
// exact vectors, these jitter, spread over the objects' edges, follow the neighbours on skipped
// background blocks and are missing on intra blocks and pictures. The tracker must find both
// objects with a box on each and one identity each, about as soon and as well as on the exact
// vectors of the same clip (a figure is reported once confirmed: after it has moved one and a
// half box widths, at least 12 blocks, here close to 3 s).
TEST(TrackerOnEncodedVideo, Libx264VectorsGiveBoxesAndIdentities) {
    test::EnsureTrackerComponents();
    test::CClipSettings settings;
    settings.objects = {{20, 300, 4, 0, 96, 96, 11}, {520, 40, -3, 1.5, 80, 112, 23}};
    const test::CEncodedClip clip = test::EncodeClip(settings);
    ASSERT_EQ(clip.frames.size(), 150u);

    // The vectors arrive as the decoder exported them: none on the intra pictures, and inside
    // the first object the encoder's own estimate of its 4 px (16 quarter pixels) to the right.
    std::size_t withVectors = 0;
    std::vector<int16_t> inside;
    for (const test::CDecodedFrame& f : clip.frames) {
        if (f.info.empty()) continue;
        ++withVectors;
        CH264InfoView view;
        ASSERT_TRUE(view.Parse(f.info.data(), f.info.size()));
        ASSERT_EQ(view.MotionEntries(), 40u * 30u);
        const test::CClipBox& b = f.truth[0];
        for (int32_t r = int32_t(std::ceil(b.y0 / 16)); (r + 1) * 16 <= b.y1; ++r)
            for (int32_t c = int32_t(std::ceil(std::max(b.x0, 0.0) / 16)); (c + 1) * 16 <= std::min(b.x1, 640.0); ++c) {
                int16_t x, y;
                view.MotionVector(uint32_t(r * 40 + c), x, y);
                inside.push_back(x);
                EXPECT_LE(std::abs(y), 8) << c << "," << r;
            }
    }
    EXPECT_GT(withVectors, 140u);
    EXPECT_LT(withVectors, 150u);
    ASSERT_FALSE(inside.empty());
    std::nth_element(inside.begin(), inside.begin() + std::ptrdiff_t(inside.size() / 2), inside.end());
    EXPECT_NEAR(inside[inside.size() / 2], -16, 1);

    test::CClipScore real, exact;
    test::TrackClip(clip, &real);
    test::TrackClip(clip, &exact, true);
    ASSERT_EQ(real.objects.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const test::CClipScore::CObject& o = real.objects[k];
        ASSERT_GE(o.firstFound, 0);
        EXPECT_LE(o.firstFound - o.firstWhole, 90);  // 3.6 s
        EXPECT_LE(o.firstFound, exact.objects[k].firstFound + 12);  // at most 0.5 s after the exact vectors
        // Once found, found on (nearly) every frame, by one figure.
        EXPECT_GE(o.found, o.pairsAfterFirst * 9 / 10);
        EXPECT_EQ(o.ids.size(), 1u);
        EXPECT_EQ(o.idSwitches, 0);
        // Boxes trail by up to a few blocks, as on the exact vectors: the background the object
        // uncovers moves on with it for a few steps.
        const double overlap = o.overlapSum / o.found;
        EXPECT_GE(overlap, 0.4);
        EXPECT_GE(overlap, exact.objects[k].overlapSum / exact.objects[k].found - 0.1);
    }
    ASSERT_FALSE(real.objects[0].ids.empty() || real.objects[1].ids.empty());
    EXPECT_NE(real.objects[0].ids[0], real.objects[1].ids[0]);
    // Confirmed figures off both objects: few.
    EXPECT_LE(real.strayReports * 10, real.reports);
}

}  // namespace
}  // namespace kwlib

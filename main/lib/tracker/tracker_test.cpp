#include "main/lib/tracker/tracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/tracker/figure_history.h"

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

}  // namespace
}  // namespace kwlib

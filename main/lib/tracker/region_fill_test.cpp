#include "main/lib/tracker/region_fill.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "main/lib/tracker/tracked_figure.h"
#include "main/lib/tracker/tracker.h"
#include "main/lib/tracker/tracker_test_support.h"

namespace kwlib {
namespace {

// A block moving by (vx, vy) on all three vectors, with the class bits the block update gives.
void Move(CTrackerBlock& b, int16_t vx, int16_t vy, uint8_t contrast = 10) {
    for (CBlockVector* v : {&b.velocity, &b.displacement6, &b.displacement11}) {
        v->x = vx, v->y = vy;
        v->direction = Direction(vx, vy);
    }
    const int32_t m = std::abs(vx) + std::abs(vy);
    b.motionClass = static_cast<uint8_t>((m > 11) | (m > 3) << 1 | (m > 1) << 2);
    b.active = m >= 9;
    b.contrast = contrast;
}

struct GridFixture : ::testing::Test {
    static constexpr uint32_t W = 20, H = 15;
    CTracker tracker{nullptr, nullptr, true};
    void SetUp() override {
        test::EnsureTrackerComponents();
        tracker.ResizeBlockGrid(W, H);
    }
    CTrackerBlock& At(int32_t x, int32_t y) { return *tracker.Block(x, y); }
    void TearDown() override { tracker.ClearFigures(); }
};

// The seed fill reaches exactly the 8-connected region of qualifying blocks from the seed's row
// neighbours (a breadth-first search over the same grid is the reference) and takes the
// textured ones; untextured blocks carry it on.
TEST_F(GridFixture, SeedFillTakesTheConnectedRegionOfMovingBlocks) {
    std::mt19937 rng(5);
    for (int round = 0; round < 40; ++round) {
        tracker.ClearFigures();
        tracker.ResizeBlockGrid(W, H);
        std::vector<uint8_t> moving(W * H);
        for (uint32_t i = 0; i < W * H; ++i) {
            moving[i] = rng() % 100 < 55;
            if (moving[i]) Move(At(int32_t(i % W), int32_t(i / W)), 12, 0, rng() % 5 == 0 ? 1 : 10);
        }
        const int32_t sx = 10, sy = 7;
        Move(At(sx, sy), 12, 0);
        moving[sy * W + sx] = 1;
        // The seed belongs to the figure and does not qualify itself: the fill starts from its
        // row neighbours that do.
        moving[sy * W + sx] = 0;
        std::vector<uint8_t> reached(W * H);
        std::deque<int32_t> queue;
        for (int32_t x : {sx - 1, sx + 1})
            if (moving[sy * W + x]) queue.push_back(sy * int32_t(W) + x), reached[sy * W + x] = 1;
        while (!queue.empty()) {
            const int32_t i = queue.front();
            queue.pop_front();
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int32_t x = i % int32_t(W) + dx, y = i / int32_t(W) + dy;
                    if (x < 0 || y < 0 || x >= int32_t(W) || y >= int32_t(H)) continue;
                    const int32_t j = y * int32_t(W) + x;
                    if (moving[j] && !reached[j]) reached[j] = 1, queue.push_back(j);
                }
        }
        auto* figure = new CTrackedFigure(&tracker, &At(sx, sy));
        tracker.InsertFigure(figure);
        for (uint32_t i = 0; i < W * H; ++i) {
            const CTrackerBlock& b = At(int32_t(i % W), int32_t(i / W));
            const bool expected = int32_t(i) == sy * int32_t(W) + sx || (reached[i] && b.contrast > 1);
            ASSERT_EQ(b.figure == figure, expected) << "round " << round << " block " << i % W << "," << i / W;
        }
    }
}

TEST_F(GridFixture, SeedFillOnATinyGridTakesOnlyTheSeed) {
    tracker.ResizeBlockGrid(3, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) Move(At(x, y), 12, 0);
    auto* figure = new CTrackedFigure(&tracker, &At(1, 1));
    tracker.InsertFigure(figure);
    EXPECT_EQ(figure->Count(), 1);
}

TEST_F(GridFixture, AreaFillStaysInsideItsRectangleAndCrossesUntexturedBlocks) {
    // A one-block figure: its neighbours do not move yet, so its seed fill takes nothing more.
    Move(At(17, 12), 12, 0);
    auto* figure = new CTrackedFigure(&tracker, &At(17, 12));
    tracker.InsertFigure(figure);
    ASSERT_EQ(figure->Count(), 1);
    for (int y = 0; y < int(H); ++y)
        for (int x = 0; x < int(W); ++x)
            if (x != 17 || y != 12) Move(At(x, y), 12, 0, x == 16 ? 1 : 10);
    // The rectangle reaches past the grid; column 16 is untextured and carries the fill on.
    CRegionFill& fill = tracker.AreaFill();
    fill.rect = {13, 10, 100, 100};
    fill.FillArea(*figure);
    for (int y = 0; y < int(H); ++y)
        for (int x = 0; x < int(W); ++x)
            EXPECT_EQ(At(x, y).figure == figure, x >= 13 && y >= 10 && x != 16) << x << "," << y;
}

// The background fill proposes free blocks as border blocks and stops at a figure whose box
// centre is much nearer, weighted by the two figures' sizes.
TEST_F(GridFixture, BackgroundFillStopsAtAHeavierNeighbour) {
    // Blocks without motion: each seed fill takes only its seed.
    auto* small = new CTrackedFigure(&tracker, &At(0, 0));
    tracker.InsertFigure(small);
    auto* wall = new CTrackedFigure(&tracker, &At(6, 0));
    tracker.InsertFigure(wall);
    // Two columns on the left, a wall of eight columns in the middle.
    for (int y = 0; y < int(H); ++y)
        for (int x = 0; x < 14; ++x) {
            if (x >= 2 && x < 6) continue;
            CTrackedFigure* f = x < 2 ? small : wall;
            if (!At(x, y).figure) f->AddMember(&At(x, y));
        }
    std::vector<float> variance(W * H, 0.0f);
    std::vector<uint8_t> foreground(W * H, 255);
    CRegionFill& fill = tracker.BackgroundFill();
    auto& p = fill.background;
    p = {};
    p.contrastLimit = 10, p.upperVariance = 100, p.lowerVariance = 0, p.mode = 1, p.multiplier = 1;
    p.variance = variance.data(), p.varianceStride = W, p.foreground = foreground.data(), p.foregroundStride = W;
    p.cellColumns = W, p.cellRows = H;
    ASSERT_TRUE(fill.Prepare());
    fill.SeedFrom(*small);
    fill.Fill(*small);
    for (int y = 0; y < int(H); ++y)
        for (int x = 0; x < int(W); ++x) EXPECT_EQ(At(x, y).borderFigure == small, x >= 2 && x < 6) << x << "," << y;
    EXPECT_EQ(small->borderBlocks.size(), 4u * H);
    EXPECT_EQ(small->borderColumns.count(3), H);
    // A block the other figure claims leaves this one's border sets.
    wall->ClaimBorderBlock(&At(3, 0));
    EXPECT_EQ(At(3, 0).borderFigure, wall);
    EXPECT_EQ(small->borderBlocks.count(&At(3, 0)), 0u);
    EXPECT_EQ(small->borderColumns.count(3), H - 1);
    EXPECT_EQ(small->borderRows.count(0), 3u);
}

TEST_F(GridFixture, PendingIntervalsJoinWhenTheyOverlapOrTouch) {
    CRegionFill& fill = tracker.SeedFill();
    ASSERT_TRUE(fill.Prepare());
    fill.AddPending(3, 2, 4);
    fill.AddPending(3, 8, 9);
    fill.AddPending(3, 5, 5);  // touches both sides' neighbours: [2, 4] and [5, 5] join, [8, 9] stays
    ASSERT_EQ(fill.Pending(3).size(), 2u);
    EXPECT_EQ(fill.Pending(3)[0].start, 2);
    EXPECT_EQ(fill.Pending(3)[0].end, 5);
    fill.AddPending(3, 6, 7);
    ASSERT_EQ(fill.Pending(3).size(), 1u);
    EXPECT_EQ(fill.Pending(3)[0].end, 9);
}

}  // namespace
}  // namespace kwlib

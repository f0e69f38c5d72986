// Lamps: the contrast-weighted majority, the minimum dark gap in the lamp's own history, cells
// that stop agreeing leave (and are free again), the history's cap, and the empty lamp's logs.
#include "main/lib/vca/traffic_light_points.h"

#include <gtest/gtest.h>

#include <memory>

#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

CLightCell Cell(int32_t x, int32_t y, uint8_t contrast, bool lit) {
    CLightCell c(x, y);
    c.contrast = contrast;
    c.lit = lit;
    return c;
}

TEST(CLightPoints, LitByTheContrastWeightedMajority) {
    struct Case {
        std::vector<std::pair<uint8_t, bool>> cells;
        bool lit;
    };
    for (const Case& k : {Case{{{0, true}}, false}, Case{{{100, true}, {100, false}}, false},
                          Case{{{101, true}, {100, false}}, true}, Case{{{30, true}, {20, false}, {5, false}}, true}}) {
        std::vector<CLightCell> cells;
        for (std::size_t i = 0; i < k.cells.size(); ++i) cells.push_back(Cell(int32_t(i), 0, k.cells[i].first, k.cells[i].second));
        CLightPoints::CellQueue queue;
        for (CLightCell& c : cells) queue.push_back(&c);
        const CLightPoints lamp(queue, 3000);
        EXPECT_EQ(lamp.IsLit(), k.lit) << k.cells.size();
        for (CLightCell& c : cells) EXPECT_EQ(c.owner, &lamp);
    }
}

TEST(CLightPoints, ShortDarkGapsAndDisagreeingCells) {
    CLightCell a = Cell(2, 4, 100, true), b = Cell(4, 8, 90, true), c = Cell(9, 9, 10, true);
    auto lamp = std::make_unique<CLightPoints>(CLightPoints::CellQueue{&a, &b, &c}, 3000);
    EXPECT_TRUE(lamp->IsLit());
    EXPECT_EQ(lamp->GetX(), 5);
    EXPECT_EQ(lamp->GetY(), 7);
    // Dark at 10000, lit again 2999 ms later: the gap is erased, nothing recorded. The cell that
    // did not go dark left the lamp when it went dark.
    a.lit = b.lit = false;
    lamp->Update(10000);
    EXPECT_EQ(lamp->GetHistory(), (std::set<int64_t>{10000}));
    EXPECT_EQ(lamp->GetCells().size(), 2u);
    EXPECT_EQ(c.owner, nullptr);
    EXPECT_EQ(lamp->GetX(), 3);
    a.lit = b.lit = true;
    lamp->Update(12999);
    EXPECT_TRUE(lamp->GetHistory().empty());
    // Dark again and lit at +3000: both recorded.
    a.lit = b.lit = false;
    lamp->Update(20000);
    a.lit = b.lit = true;
    lamp->Update(23000);
    EXPECT_EQ(lamp->GetHistory(), (std::set<int64_t>{20000, 23000}));
    // At most 30 changes are kept, the newest.
    for (int64_t k = 0; k < 40; ++k) {
        a.lit = b.lit = k % 2 == 0 ? false : true;
        lamp->Update(30000 + k * 5000);
    }
    EXPECT_EQ(lamp->GetHistory().size(), 30u);
    EXPECT_EQ(*lamp->GetHistory().rbegin(), 30000 + 39 * 5000);
    // Destroyed: its cells are free for other lamps.
    lamp.reset();
    EXPECT_EQ(a.owner, nullptr);
    EXPECT_EQ(b.owner, nullptr);
}

TEST(CLightPoints, LampOfContrastlessCellsEmptiesWithItsLog) {
    test::CCapturingLogger& log = test::FreshLog();
    CLightCell a = Cell(1, 1, 0, true), b = Cell(3, 3, 0, true);
    CLightPoints lamp(CLightPoints::CellQueue{&a, &b}, 0);
    lamp.Update(100);
    EXPECT_FALSE(lamp.IsLit());
    EXPECT_TRUE(lamp.GetCells().empty());
    EXPECT_EQ(lamp.GetX(), 0);
    EXPECT_EQ(lamp.GetY(), 0);
    EXPECT_EQ(log.With("Remove points size : 0 ").size(), 1u);
    lamp.SetPoints({});
    EXPECT_EQ(log.With("Addpoints 0 size").size(), 1u);
}

}  // namespace
}  // namespace kwlib

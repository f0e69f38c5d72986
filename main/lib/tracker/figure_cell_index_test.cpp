/*
 * Checks the two linked orders, the extent and the gap searches of the index on a 40 x 24 grid,
 * first with chosen cells, then with random changes and last with a table of gaps. The fixture
 * owns the blocks and sets their coordinates beforehand, because the index reads a cell's place
 * from the block itself.
 */
#include "main/lib/tracker/figure_cell_index.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

namespace kwlib {
namespace {

// A grid of blocks and an index over it.
struct CellIndexTest : ::testing::Test {
    static constexpr int kColumns = 40, kRows = 24;
    std::vector<CTrackerBlock> grid = std::vector<CTrackerBlock>(kColumns * kRows);
    CFigureCellIndex index;

    void SetUp() override {
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kColumns; ++x) Cell(x, y)->x = int16_t(x), Cell(x, y)->y = int16_t(y);
        index.Init(kColumns, kRows);
    }
    CTrackerBlock* Cell(int x, int y) { return &grid[y * kColumns + x]; }

    std::vector<std::pair<int, int>> ColumnOrder() const {
        std::vector<std::pair<int, int>> out;
        for (const CTrackerBlock* c = index.FirstInColumns(); c != index.Sentinel(); c = c->xNext) {
            // At the last cell xNext is the sentinel, so the sentinel's back link is checked too.
            EXPECT_EQ(c->xNext->xPrev, c);
            out.emplace_back(c->x, c->y);
        }
        return out;
    }
    std::vector<std::pair<int, int>> RowOrder() const {
        std::vector<std::pair<int, int>> out;
        for (const CTrackerBlock* c = index.FirstInRows(); c != index.Sentinel(); c = c->yNext) {
            EXPECT_EQ(c->yNext->yPrev, c);
            out.emplace_back(c->x, c->y);
        }
        return out;
    }
};

TEST_F(CellIndexTest, KeepsBothOrdersAndTheExtent) {
    // The third cell becomes the new head of column 5. The entry of the empty column 4, set when
    // column 3 came in, has to follow it for the next insertion to land in order.
    EXPECT_EQ(index.AddCell(Cell(5, 2)), 1);
    EXPECT_EQ(index.AddCell(Cell(3, 2)), 2);
    EXPECT_EQ(index.AddCell(Cell(5, 0)), 3);
    EXPECT_EQ(ColumnOrder(), (std::vector<std::pair<int, int>>{{3, 2}, {5, 0}, {5, 2}}));
    EXPECT_EQ(RowOrder(), (std::vector<std::pair<int, int>>{{5, 0}, {3, 2}, {5, 2}}));
    EXPECT_EQ((std::vector{index.minX, index.maxX, index.minY, index.maxY}), (std::vector{3, 5, 0, 2}));
    EXPECT_EQ(index.spanX, 2u);
    // Into the empty column between: before the whole of column 5, even after its new head.
    index.AddCell(Cell(4, 1));
    EXPECT_EQ(ColumnOrder(), (std::vector<std::pair<int, int>>{{3, 2}, {4, 1}, {5, 0}, {5, 2}}));
    // Column 4 is empty again and its entry points at (5, 0). Taking that cell out must move the
    // entry to (5, 2), or the insertion of (4, 3) would link next to a removed cell.
    index.RemoveCell(Cell(4, 1));
    index.RemoveCell(Cell(5, 0));
    index.AddCell(Cell(4, 3));
    EXPECT_EQ(ColumnOrder(), (std::vector<std::pair<int, int>>{{3, 2}, {4, 3}, {5, 2}}));

    // ColumnOrder returns a copy, so the removals do not disturb the loop.
    for (auto [x, y] : ColumnOrder()) index.RemoveCell(Cell(x, y));
    EXPECT_EQ(index.count, 0);
    EXPECT_EQ((std::vector{index.minX, index.maxX, index.minY, index.maxY}), (std::vector{-1, -1, -1, -1}));
    EXPECT_EQ(index.FirstInColumns(), index.Sentinel());
    EXPECT_EQ(index.AddCell(Cell(7, 7)), 1);
    EXPECT_EQ(index.minX, 7);
}

// Random additions and removals against a sorted model; after each, both orders, the extent
// and the gap searches (against a scan of all columns and rows) agree.
TEST_F(CellIndexTest, RandomChangesAgainstAModel) {
    std::mt19937 rng(5);
    std::set<std::pair<int, int>> byColumn, byRow;  // (x, y) and (y, x)
    // The reference answer: bridged columns outside the occupied range are dropped, then the first
    // two blocked neighbours at least 10 apart give the left one.
    auto bruteGap = [](const std::set<int>& occupied, const std::unordered_set<int32_t>& bridged) {
        if (occupied.empty()) return -1;
        std::set<int> blocked = occupied;
        for (int b : bridged)
            if (b >= *occupied.begin() && b <= *occupied.rbegin()) blocked.insert(b);
        for (auto it = blocked.begin(); std::next(it) != blocked.end(); ++it)
            if (*std::next(it) - *it >= 10) return *it;
        return -1;
    };
    for (int step = 0; step < 6000; ++step) {
        // Clustered cells, so that runs of free columns come and go.
        const int x = (rng() % 2 ? 0 : 20) + int(rng() % 20), y = int(rng() % kRows);
        if (byColumn.count({x, y})) {
            index.RemoveCell(Cell(x, y));
            byColumn.erase({x, y});
            byRow.erase({y, x});
        } else if (byColumn.size() < 60 || rng() % 3 == 0) {
            index.AddCell(Cell(x, y));
            byColumn.insert({x, y});
            byRow.insert({y, x});
        }
        ASSERT_EQ(index.count, int(byColumn.size()));
        // Pairs sort by their first member, so the (x, y) set is already in column order; the (y,
        // x) set is in row order and is swapped back for the comparison.
        std::vector<std::pair<int, int>> expectColumns(byColumn.begin(), byColumn.end()), expectRows;
        for (auto [ry, rx] : byRow) expectRows.emplace_back(rx, ry);
        ASSERT_EQ(ColumnOrder(), expectColumns) << step;
        ASSERT_EQ(RowOrder(), expectRows) << step;
        std::set<int> columns, rows;
        for (auto [cx, cy] : byColumn) columns.insert(cx), rows.insert(cy);
        if (!byColumn.empty()) {
            ASSERT_EQ(index.minX, *columns.begin());
            ASSERT_EQ(index.maxX, *columns.rbegin());
            ASSERT_EQ(index.minY, *rows.begin());
            ASSERT_EQ(index.spanY, uint32_t(*rows.rbegin() - *rows.begin()));
        }
        // Up to two bridged numbers below 40 serve both searches; as rows, those from 24 up lie
        // outside the grid and must make no difference.
        std::unordered_set<int32_t> bridged;
        for (int k = int(rng() % 3); k > 0; --k) bridged.insert(int(rng() % kColumns));
        ASSERT_EQ(index.FindColumnGap(bridged), bruteGap(columns, bridged)) << step;
        ASSERT_EQ(index.FindRowGap(bridged), bruteGap(rows, bridged)) << step;
    }
}

TEST_F(CellIndexTest, GapNeedsNineFreeUnbridgedColumns) {
    // Columns 0 and 10 leave nine free and form a gap, 0 and 9 leave eight and do not. Bridging 5
    // splits the nine into four and four. With 0, 5, 15 and 30 there are two gaps, and the first,
    // after 5, is expected.
    struct Case {
        std::vector<int> columns;
        std::unordered_set<int32_t> bridged;
        int32_t gap;
    } cases[] = {
        {{0, 10}, {}, 0},     {{0, 10}, {5}, -1},          {{0, 9}, {}, -1},  {{3}, {}, -1},
        {{0, 2, 20}, {}, 2},  {{0, 20}, {9}, 9},           {{0, 20}, {10}, 0}, {{0, 5, 15, 30}, {}, 5}, {{0, 5, 14, 30}, {}, 14},
    };
    for (const Case& c : cases) {
        index.Init(kColumns, kRows);
        for (int x : c.columns) index.AddCell(Cell(x, 4));
        EXPECT_EQ(index.FindColumnGap(c.bridged), c.gap) << c.columns.size() << " " << c.columns.back();
        // The cells of a case all lie in row 4, so the row extent is a single row without room for
        // a gap.
        EXPECT_EQ(index.FindRowGap(c.bridged), -1);
    }
    index.Init(kColumns, kRows);
    EXPECT_EQ(index.FindColumnGap({}), -1);
}

}  // namespace
}  // namespace kwlib

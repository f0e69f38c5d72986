// CFigureCellIndex: the blocks a figure occupies, threaded on two circular lists through the
// blocks' own link pointers, one in column order (columns left to right, each top to bottom)
// and one in row order (rows top to bottom, each left to right), with the figure's extent kept
// current. Per column (and per row) a head entry points to the column's first cell; the entry
// of an empty column inside the extent points to the first cell of the next occupied column.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>

#include "main/lib/tracker/tracker_data.h"

namespace kwlib {

class CFigureCellIndex {
public:
    CFigureCellIndex() = default;
    ~CFigureCellIndex() { Release(); }
    CFigureCellIndex(const CFigureCellIndex&) = delete;
    CFigureCellIndex& operator=(const CFigureCellIndex&) = delete;

    // An empty index for a grid of columns x rows blocks.
    void Init(uint32_t columns, uint32_t rows);
    // Links in a cell that is not in the index (its x and y inside the grid); returns the count.
    int32_t AddCell(CTrackerBlock* cell);
    // Unlinks a cell of the index.
    void RemoveCell(CTrackerBlock* cell);
    void Release();
    // Empty again (bounds -1, no cells); the head tables stay for the next figure.
    void Clear() noexcept;

    // The last blocked column (holding a cell, or bridged) before the first run of at least 9
    // free columns inside the extent; -1 when there is none.
    int32_t FindColumnGap(const std::unordered_set<int32_t>& bridgedColumns) const;
    int32_t FindRowGap(const std::unordered_set<int32_t>& bridgedRows) const;

    // The cells in column order: from FirstInColumns() along xNext until the sentinel.
    CTrackerBlock* FirstInColumns() const noexcept { return sentinel->xNext; }
    CTrackerBlock* FirstInRows() const noexcept { return sentinel->yNext; }
    const CTrackerBlock* Sentinel() const noexcept { return sentinel.get(); }

    int32_t minX = -1, minY = -1;
    int32_t maxX = -1, maxY = -1;
    uint32_t spanX = 0, spanY = 0;
    int32_t count = 0;

private:
    struct Axis;
    static const Axis kColumns;
    static const Axis kRows;
    void Add(const Axis& a, CTrackerBlock* cell);
    void Remove(const Axis& a, CTrackerBlock* cell);
    int32_t FindGap(const Axis& a, const std::unordered_set<int32_t>& bridged) const;

    std::unique_ptr<CTrackerBlock> sentinel;
    std::unique_ptr<CTrackerBlock*[]> columnHead;
    std::unique_ptr<CTrackerBlock*[]> rowHead;
};

}  // namespace kwlib

// CRunList: a set of pixels of an image as horizontal runs {x, row, length}, ordered by row and
// then x; two runs of one row neither overlap nor touch. Rebuilding operations write into a
// scratch vector and exchange the two, so nothing is allocated once both have grown.
#pragma once

#include <cstdint>
#include <vector>

namespace kwlib {

class CLPImage;

struct LPRun {
    uint32_t x;
    uint32_t row;
    uint32_t length;
    friend bool operator==(const LPRun&, const LPRun&) = default;
};

class CRunList {
public:
    CRunList() = default;
    CRunList(const CRunList&) = delete;
    CRunList& operator=(const CRunList&) = delete;

    void Clear() noexcept { runs_.clear(); }
    // One run {0, r, width} for each row r below rows.
    void FillRows(uint32_t width, uint32_t rows);
    // The maximal runs of pixels at or above the threshold, row by row.
    void FromThreshold(const CLPImage& image, uint8_t threshold);
    // Inserts one run, merging it with the runs it overlaps or touches. A zero length adds
    // nothing.
    void AddRun(uint32_t x, uint32_t row, uint32_t length);
    // Every run one pixel wider on each side, within 0 .. width.
    void DilateHorizontal(uint32_t width);
    // Row r (below rows) becomes the union of rows r - 1, r and r + 1; rows from rows on go.
    void DilateVertical(uint32_t rows);
    // Row r (below rows) becomes the union of rows r - 1 and r; rows from rows on go.
    void SpreadDown(uint32_t rows);
    // Every run one row up; the runs of row 0 go.
    void ShiftUp();
    // Every run one row down; the runs of row rows - 1 and below go.
    void ShiftDown(uint32_t rows);
    // A copy of the other's runs, read through its cursor (reset first, left at the end).
    void CopyFrom(CRunList& other);

    void ResetCursor() noexcept { cursor_ = 0; }
    // The run at the cursor and true; at the end length = 0 (x and row untouched) and false.
    bool GetNextRun(uint32_t& x, uint32_t& row, uint32_t& length) noexcept;

    const std::vector<LPRun>& Runs() const noexcept { return runs_; }
    std::size_t Count() const noexcept { return runs_.size(); }
    bool Empty() const noexcept { return runs_.empty(); }

private:
    // Each target row t below `rows` becomes the union of the source rows t - above .. t - below.
    void UniteRows(int32_t below, int32_t above, uint32_t rows);

    std::vector<LPRun> runs_;
    std::vector<LPRun> scratch_;
    std::size_t cursor_ = 0;
};

}  // namespace kwlib

// CLightGrid: the lamp cells laid over one watched rectangle of the picture, one per pixel of the
// model's image level, each with a ring of its newest pixel values. Every processed frame pushes
// each cell's pixel into its ring; every analysis gives each cell the brightest of its newest
// values as one sample.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "main/lib/imgproc/image_cache.h"
#include "main/lib/vca/traffic_light_cell.h"

namespace kwlib {

// The newest pixel values of one cell.
struct CSampleRing {
    static constexpr uint32_t kCapacity = 10;
    std::array<uint8_t, kCapacity> data{};
    uint32_t newest = 0, count = 0;

    void Push(uint8_t v) noexcept {
        newest = (newest + 1) % kCapacity;
        data[newest] = v;
        if (count < kCapacity) ++count;
    }
    // The largest of the newest `n` values (of all when fewer); 0 when empty.
    uint8_t MaxOfNewest(uint32_t n) const noexcept;
};

// Samples per analysis from the mean frame interval e (ms): the newest samples of one analysis
// span about 300 ms of video.
uint32_t SamplesPerAnalysis(uint32_t meanIntervalMs) noexcept;

class CLightGrid {
public:
    // One cell holds a histogram and up to 400 samples: a rectangle of more cells is refused
    // rather than taking gigabytes.
    static constexpr uint64_t kMaxCells = 1u << 16;

    // The rectangle (level-0 pixels, corners in any order) on a level of levelW x levelH of a
    // level 0 of w0 x h0: one column left and one row above the rectangle when not at the border,
    // at most up to column levelW - 2 and row levelH - 2. False (and no cells) for an empty
    // level or more than kMaxCells cells.
    bool Build(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t levelW, int32_t levelH, int32_t w0, int32_t h0,
               int64_t minimumDark);
    // Each cell's pixel into its ring; a plane that does not hold the grid is not read.
    bool Sample(const CGrayPlane& plane);
    // One sample per cell at `t`: the largest of its ring's newest n values; each cell's contrast
    // counted in `histogram`.
    void Analyse(uint32_t n, int64_t t, std::array<uint32_t, 256>& histogram);

    CLightCell& Cell(int32_t column, int32_t row) { return cells[std::size_t(row) * std::size_t(width) + std::size_t(column)]; }
    std::size_t CellCount() const noexcept { return cells.size(); }

    int32_t x0 = 0, y0 = 0, width = 0, height = 0;
    std::vector<CLightCell> cells;
    std::vector<CSampleRing> rings;
    bool pointsExtracted = false;
};

}  // namespace kwlib

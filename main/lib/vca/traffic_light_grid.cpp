/*
 * Turns the grey pictures of a watched rectangle into one brightness sample per grid cell and
 * analysis. Build must come first: it lays the cells and their rings in the same row order. Sample
 * then pushes one pixel per cell into its ring, and Analyse condenses each ring into a sample for
 * the cell at the same index.
 */
#include "main/lib/vca/traffic_light_grid.h"

#include <algorithm>
#include <cstdlib>

namespace kwlib {

uint8_t CSampleRing::MaxOfNewest(uint32_t n) const noexcept {
    const uint32_t take = std::min(n, count);
    uint8_t best = 0;
    // Adding kCapacity keeps the unsigned index from wrapping: newest 1 with k 3 reads slot 8.
    for (uint32_t k = 0; k < take; ++k) best = std::max(best, data[(newest + kCapacity - k) % kCapacity]);
    return best;
}

uint32_t SamplesPerAnalysis(uint32_t e) noexcept {
    if (e > 100) return 3;
    if (e > 70) return 4;
    if (e > 60) return 5;
    if (e > 45) return 6;
    if (e > 30) return 7;
    if (e >= 21) return 8;
    return 10;
}

bool CLightGrid::Build(int32_t rx0, int32_t ry0, int32_t rx1, int32_t ry1, int32_t levelW, int32_t levelH, int32_t w0,
                       int32_t h0, int64_t minimumDark) {
    cells.clear();
    rings.clear();
    x0 = y0 = width = height = 0;
    if (levelW < 2 || levelH < 2 || w0 <= 0 || h0 <= 0) return false;
    // Corners outside the picture are clamped: the grid never reaches past the level.
    const auto cx = [&](int32_t v) { return uint64_t(std::clamp(v, 0, w0 - 1)); };
    const auto cy = [&](int32_t v) { return uint64_t(std::clamp(v, 0, h0 - 1)); };
    const uint64_t W = uint64_t(levelW), H = uint64_t(levelH);
    // Scaling rounds down, then the grid takes one extra column and row. gx1 is exclusive but gy1
    // inclusive: on an unscaled 640 x 480 level, x 10 to 40 gives 9 to 41, width 32, and y 20 to
    // 80 gives 19 to 80, height 62.
    uint64_t gx0 = std::min(cx(rx0), cx(rx1)) * W / uint64_t(w0);
    uint64_t gy0 = std::min(cy(ry0), cy(ry1)) * H / uint64_t(h0);
    if (gx0) --gx0;
    if (gy0) --gy0;
    const uint64_t gx1 = std::min(W - 2, std::max(cx(rx0), cx(rx1)) * W / uint64_t(w0)) + 1;
    const uint64_t gy1 = std::min(H - 2, std::max(cy(ry0), cy(ry1)) * H / uint64_t(h0));
    if (gx1 <= gx0 || gy1 < gy0) return false;
    const uint64_t w = gx1 - gx0, h = gy1 - gy0 + 1;
    if (w * h > kMaxCells) return false;
    x0 = int32_t(gx0), y0 = int32_t(gy0), width = int32_t(w), height = int32_t(h);
    // Reserving keeps emplace_back from moving cells: their cursors start at the end of their own
    // list, and a moved cell's cursors would still refer to the old one.
    cells.reserve(w * h);
    for (int32_t i = 0; i < height; ++i)
        for (int32_t j = 0; j < width; ++j) {
            cells.emplace_back(j, i, CLightCell::kDefaultCapacity);
            cells.back().minimumDark = minimumDark;
        }
    rings.assign(cells.size(), CSampleRing{});
    return true;
}

bool CLightGrid::Sample(const CGrayPlane& plane) {
    // The grid was laid out for the level's size at configuration; a smaller frame must not be
    // read past its end.
    if (!plane.first || x0 + width > plane.width || y0 + height > plane.rows || plane.pitch < plane.width) return false;
    for (int32_t i = 0; i < height; ++i) {
        const uint8_t* row = plane.first + std::size_t(y0 + i) * std::size_t(plane.pitch) + std::size_t(x0);
        for (int32_t j = 0; j < width; ++j) rings[std::size_t(i) * std::size_t(width) + std::size_t(j)].Push(row[j]);
    }
    return true;
}

void CLightGrid::Analyse(uint32_t n, int64_t t, std::array<uint32_t, 256>& histogram) {
    for (std::size_t k = 0; k < cells.size(); ++k) {
        // The contrast counted next already includes this sample; counts add up until the caller
        // clears `histogram`.
        cells[k].AddSample(rings[k].MaxOfNewest(n), t);
        ++histogram[cells[k].contrast];
    }
}

}  // namespace kwlib

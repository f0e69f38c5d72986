/*
 * Computes a brightness and a contrast value for each block of a grey image, choosing by the
 * block's motion which two pixel groups to compare. CalcContrast derives the block size from the
 * widths and hands 3, 4 and 5 to CalcContrastBySize. That checks the sizes, then picks a routine
 * compiled for the exact result size or falls back to one that takes the size at run time.
 * CalcContrastAnySize does the whole computation in plain loops for a block size given by the
 * caller. Size or block size errors in the dispatching path are logged and end the call without a
 * result.
 */
#include "main/lib/tracker/tracker_rpc_functions.h"

#include <algorithm>
#include <array>
#include <utility>

#include "main/lib/base/logger.h"
#include "main/lib/tracker/tracker.h"

namespace kwlib {

namespace contrast {

namespace {

// Precomputes SlowOrientation for displacements within kNear on both axes. Entries are ordered by
// dx first, then dy, so a reader of NearOrientations must use the index (dy + kNear) + (2 * kNear
// + 1) * (dx + kNear).
struct COrientationTable {
    std::array<uint8_t, (2 * kNear + 1) * (2 * kNear + 1)> value{};
    COrientationTable() {
        for (int32_t dx = -kNear; dx <= kNear; ++dx)
            for (int32_t dy = -kNear; dy <= kNear; ++dy)
                value[(dy + kNear) + (2 * kNear + 1) * (dx + kNear)] = static_cast<uint8_t>(SlowOrientation(dx, dy));
    }
};

const COrientationTable& Orientations() {
    // Built on the first call, when the direction table it depends on is built as well if needed.
    static const COrientationTable table;
    return table;
}

void Log(int line, const char* text) {
    ILogger* logger = GetComponent<ILogger>();
    if (logger && logger->IsActive()) logger->Log(1, kTrackerRpcFunctionsSource, line, "%s", text);
}

}  // namespace

// Maps a displacement to the pair of pixel groups to compare: 0 for left and right columns, 2 for
// top and bottom rows, 1 and 3 for the two diagonals. Opposite motions share a result because the
// sector is taken modulo 4.
int SlowOrientation(int32_t dx, int32_t dy) noexcept {
    // Scales the vector as Direction does, so the table index stays within -24..24.
    const int32_t d = std::max(std::abs(dx), std::abs(dy)) / 25 + 1;
    const int t = DirectionTableAt(dx / d, dy / d);
    // Still content compares its top rows with its bottom rows.
    if (t == kNoDirection) return 2;
    // The step must lie along the motion: sideways motion compares the left and right columns,
    // up or down the top and bottom rows, as the diagonal sectors compare along their diagonal.
    const int sector = ((2 * t + 405) % 720) / 90 % 4;
    return sector == 0 ? 2 : sector == 2 ? 0 : sector;
}

const uint8_t* NearOrientations() noexcept { return Orientations().value.data(); }

// Tells whether the reads of the source and motion grid and the writes to both results stay in
// bounds. Block positions grow with their index, so testing the last row and column covers the
// others.
bool SizesFit(uint32_t B, const CGrayPlane& source, const TCImageX<unsigned char, int>& contrastImage,
              const TCImageX<unsigned char, int>& brightnessImage, const CContrastMotion& motion) {
    const uint64_t W = static_cast<uint32_t>(brightnessImage.dx), H = static_cast<uint32_t>(brightnessImage.dy);
    // A multiplier of 0 is checked as 1.
    const uint64_t m = std::max<uint32_t>(motion.multiplier, 1);
    if (W == 0 || H == 0) return true;  // nothing to read or write
    uint64_t lastRow, lastColumn;
    if (static_cast<uint64_t>(source.width) == B * W) {
        lastRow = B * (H - 1);
        lastColumn = B * (W - 1);
    } else {
        // Must round exactly as the block positions in CalcContrastAnySize do, or the position
        // tested here would not be the one read there. A width of 322 with 80 blocks of 4 gives k
        // = 4.025 and a last column of 317, and 317 + 4 still fits. Rows use the same factor, so
        // the vertical scale also comes from the widths.
        const float k = static_cast<float>(source.width) / static_cast<float>(W);
        lastRow = static_cast<uint64_t>(static_cast<double>(k) * static_cast<double>(H - 1));
        lastColumn = static_cast<uint64_t>(static_cast<double>(k) * static_cast<double>(W - 1));
    }
    // The motion grid is sampled at every m-th entry: 80 columns with m = 2 reach entry 158, so
    // the grid must be at least 159 wide.
    const bool fits = source.first && source.pitch >= source.width && lastRow + B <= static_cast<uint64_t>(source.rows) &&
                      lastColumn + B <= static_cast<uint64_t>(source.width) &&
                      contrastImage.dx >= brightnessImage.dx && contrastImage.dy >= brightnessImage.dy &&
                      motion.motions && (W - 1) * m < motion.gridWidth && (H - 1) * m < motion.gridHeight;
    if (!fits) Log(__LINE__, "Contrast calculation: source, result images or motion grid too small");
    return fits;
}

}  // namespace contrast

namespace {

using TFixed = void (*)(const CGrayPlane&, TCImageX<unsigned char, int>&, TCImageX<unsigned char, int>&,
                        const CContrastMotion&);

// Builds at compile time a table of function pointers, indexed by position in kWidths and then in
// kHeights. Adding a size to either list therefore adds an instantiation of CalcContrastFixed for
// each size in the other list and each block size.
template <uint32_t B, std::size_t... Wi, std::size_t... Hi>
constexpr auto FixedTable(std::index_sequence<Wi...>, std::index_sequence<Hi...> hs) {
    constexpr std::size_t nh = sizeof...(Hi);
    std::array<std::array<TFixed, nh>, sizeof...(Wi)> table{};
    // Fixes one width while the pack of heights expands into a complete row.
    auto row = [&]<std::size_t W>(std::integral_constant<std::size_t, W>) {
        return std::array<TFixed, nh>{&CalcContrastFixed<B, contrast::kWidths[W], contrast::kHeights[Hi]>...};
    };
    ((table[Wi] = row(std::integral_constant<std::size_t, Wi>{})), ...);
    (void)hs;
    return table;
}

template <uint32_t B>
constexpr auto kFixed = FixedTable<B>(std::make_index_sequence<std::size(contrast::kWidths)>{},
                                      std::make_index_sequence<std::size(contrast::kHeights)>{});

// Gives the position of the value in the list, or -1 when absent. The positions index kFixed
// directly, so they must come from the same lists the table was built from.
template <std::size_t N>
int IndexOf(const uint32_t (&list)[N], uint32_t v) {
    for (std::size_t i = 0; i < N; ++i)
        if (list[i] == v) return static_cast<int>(i);
    return -1;
}

// The block code of the fixed routines with the result size taken at run time.
template <uint32_t B>
[[gnu::noinline]] void CalcContrastRunTimeSize(const CGrayPlane& source, TCImageX<unsigned char, int>& contrastImage,
                                               TCImageX<unsigned char, int>& brightnessImage, const CContrastMotion& motion) {
    contrast::AllBlocks<B>(static_cast<uint32_t>(brightnessImage.dx), static_cast<uint32_t>(brightnessImage.dy), source,
                           contrastImage, brightnessImage, motion);
}

}  // namespace

template <uint32_t B>
void CalcContrastBySize(const CGrayPlane& source, TCImageX<unsigned char, int>& contrastImage,
                        TCImageX<unsigned char, int>& brightnessImage, const CContrastMotion& motion) {
    // Checked before choosing a routine, so the compiled sizes and the run-time size are covered
    // alike.
    if (!contrast::SizesFit(B, source, contrastImage, brightnessImage, motion)) return;
    const int w = IndexOf(contrast::kWidths, static_cast<uint32_t>(brightnessImage.dx));
    const int h = IndexOf(contrast::kHeights, static_cast<uint32_t>(brightnessImage.dy));
    if (w < 0 || h < 0) {
        // A grid the lists leave out (the frame sizes of most cameras) is tracked all the same.
        CalcContrastRunTimeSize<B>(source, contrastImage, brightnessImage, motion);
        return;
    }
    kFixed<B>[static_cast<std::size_t>(w)][static_cast<std::size_t>(h)](source, contrastImage, brightnessImage, motion);
}

// The template body lives here, so other translation units can link only to block sizes
// instantiated here. A further size needs an instantiation and a case in CalcContrast.
template void CalcContrastBySize<3>(const CGrayPlane&, TCImageX<unsigned char, int>&, TCImageX<unsigned char, int>&,
                                    const CContrastMotion&);
template void CalcContrastBySize<4>(const CGrayPlane&, TCImageX<unsigned char, int>&, TCImageX<unsigned char, int>&,
                                    const CContrastMotion&);
template void CalcContrastBySize<5>(const CGrayPlane&, TCImageX<unsigned char, int>&, TCImageX<unsigned char, int>&,
                                    const CContrastMotion&);

void CalcContrast(const CGrayPlane& source, TCImageX<unsigned char, int>& contrastImage,
                  TCImageX<unsigned char, int>& brightnessImage, const CContrastMotion& motion) {
    // A result narrower than one pixel has no block size.
    if (brightnessImage.dx <= 0 || source.width < 0) {
        contrast::Log(__LINE__, "Unsupported result width");
        return;
    }
    // The division truncates, so a width slightly above a multiple is accepted: 322 / 80 gives 4,
    // and the blocks are then spread by the scale factor.
    const uint32_t B = static_cast<uint32_t>(source.width) / static_cast<uint32_t>(brightnessImage.dx);
    switch (B) {
        case 3: CalcContrastBySize<3>(source, contrastImage, brightnessImage, motion); return;
        case 4: CalcContrastBySize<4>(source, contrastImage, brightnessImage, motion); return;
        case 5: CalcContrastBySize<5>(source, contrastImage, brightnessImage, motion); return;
        default: break;
    }
    ILogger* logger = GetComponent<ILogger>();
    if (logger && logger->IsActive())
        logger->Log(1, kTrackerRpcFunctionsSource, 153,
                    "Contrast calculation: No constrast calculation function for this blocksize: %u", B);
}

void CalcContrast(const CGrayPlane& source, TCImageX<unsigned char, int>& contrastImage,
                  TCImageX<unsigned char, int>& brightnessImage, const CTracker& tracker) {
    // Columns go with the grid width and rows with its height; the values are positional, so their
    // order must follow the members of CContrastMotion.
    const CContrastMotion motion{tracker.BlockMotions(), tracker.GetBlockColumns(), tracker.GetBlockRows(),
                                 tracker.GetContrastMultiplier()};
    CalcContrast(source, contrastImage, brightnessImage, motion);
}

// Handles block sizes from 2 upwards with one loop over all pixels per block and a second one
// where a step is found. A size below 2 returns silently and leaves the results untouched.
void CalcContrastAnySize(uint32_t B, const CGrayPlane& source, TCImageX<unsigned char, int>& contrastImage,
                         TCImageX<unsigned char, int>& brightnessImage, const CContrastMotion& motion) {
    // Below 2 a group would be empty.
    if (B < 2 || !contrast::SizesFit(B, source, contrastImage, brightnessImage, motion)) return;
    const uint32_t W = static_cast<uint32_t>(brightnessImage.dx), H = static_cast<uint32_t>(brightnessImage.dy);
    // Blocks that tile the width exactly start at multiples of B. Otherwise the starts are spread
    // by k: with width 322 and 80 blocks, the last one starts at 317 and not at 316.
    const bool tiled = static_cast<uint32_t>(source.width) == B * W;
    const float k = static_cast<float>(source.width) / static_cast<float>(W);
    const uint32_t area = B * B;
    for (uint32_t i = 0; i < H; ++i) {
        uint8_t* bright = brightnessImage.GetWritePtr() + static_cast<std::ptrdiff_t>(i) * brightnessImage.stride;
        uint8_t* contr = contrastImage.GetWritePtr() + static_cast<std::ptrdiff_t>(i) * contrastImage.stride;
        for (uint32_t j = 0; j < W; ++j) {
            const uint32_t x0 = tiled ? B * j : static_cast<uint32_t>(static_cast<double>(k) * j);
            const uint32_t y0 = tiled ? B * i : static_cast<uint32_t>(static_cast<double>(k) * i);
            const CBlockMotion& mv =
                motion.motions[std::size_t{i} * motion.multiplier * motion.gridWidth + std::size_t{j} * motion.multiplier];
            // Displacement since the reference point. The narrow fields are promoted to int, so
            // the sum cannot overflow.
            const int32_t dx = mv.accumulatedX + mv.fractionX - mv.referenceX;
            const int32_t dy = mv.accumulatedY + mv.fractionY - mv.referenceY;
            const int32_t d = std::max(std::abs(dx), std::abs(dy)) / 25 + 1;
            const int32_t t = DirectionTableAt(dx / d, dy / d);
            // Sectors 0 and 4 move up or down, 2 and 6 sideways; no motion (8192) falls in 2 but
            // compares rows.
            const int sector = ((2 * t + 405) % 720) / 90;
            const bool rows = t == kNoDirection || sector == 0 || sector == 4, columns = !rows && (sector == 2 || sector == 6);
            uint32_t sa = 0, sb = 0, na = 0, nb = 0, s = 0;
            for (uint32_t r = 0; r < B; ++r)
                for (uint32_t c = 0; c < B; ++c) {
                    const uint32_t p = source.first[std::size_t{y0 + r} * static_cast<std::size_t>(source.pitch) + x0 + c];
                    s += p;
                    bool inA, inB;
                    if (columns) {
                        // With an odd B the middle column belongs to neither group: for B = 5,
                        // columns 0 and 1 face 3 and 4. The row test does the same for the middle
                        // row.
                        inA = 2 * c + 1 < B, inB = 2 * c + 1 > B;
                    } else if (rows) {
                        inA = 2 * r + 1 < B, inB = 2 * r + 1 > B;
                    } else if (sector == 1 || sector == 5) {
                        // Splits along the diagonal r + c = B - 1, whose pixels join neither
                        // group; the remaining sectors split along r = c in the same way.
                        inA = r + c + 1 < B, inB = r + c + 1 > B;
                    } else {
                        inA = c > r, inB = r > c;
                    }
                    if (inA) sa += p, ++na;
                    if (inB) sb += p, ++nb;
                }
            // Both groups hold at least one pixel because B is at least 2, so neither division is
            // by zero.
            const uint32_t mean = s / area, a = sa / na, b = sb / nb;
            bright[j] = static_cast<uint8_t>(mean);
            const int64_t step = int64_t{a} - b;
            // True only for steps of -1, 0 and 1, as a step of 2 squares to 4. Such a block keeps
            // its brightness but gets contrast 0.
            if (step * step <= 2) {
                contr[j] = 0;
                continue;
            }
            // The contrast is the mean absolute deviation from the block's mean, so it needs a
            // second pass once the mean is known. A 4 x 4 block with a left half of 10 and a right
            // half of 20 has mean 15 and, moving sideways, contrast 80 / 16 = 5.
            uint32_t deviation = 0;
            for (uint32_t r = 0; r < B; ++r)
                for (uint32_t c = 0; c < B; ++c) {
                    const int32_t p = source.first[std::size_t{y0 + r} * static_cast<std::size_t>(source.pitch) + x0 + c];
                    deviation += static_cast<uint32_t>(std::abs(p - static_cast<int32_t>(mean)));
                }
            contr[j] = static_cast<uint8_t>(deviation / area);
        }
    }
}

}  // namespace kwlib

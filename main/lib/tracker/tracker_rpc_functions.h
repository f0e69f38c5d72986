// The contrast stage of the tracking step: condenses a luminance plane into a brightness image
// (mean of a B x B block per result pixel) and a contrast image (mean absolute deviation of the
// block where it shows an intensity step along the direction its content moves, else 0): where
// the step lies along the motion, the stream's motion vectors can see that motion.
//
// Every supported block size B has its own routines: one for each listed result size W x H,
// with the block layout, loop bounds and divisors fixed at compile time, and one for every other
// result size, with the same block code and its bounds taken at run time; the entry picks one.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "main/lib/base/image_rw.h"
#include "main/lib/imgproc/image_cache.h"
#include "main/lib/tracker/tracker_data.h"

namespace kwlib {

inline constexpr const char* kTrackerRpcFunctionsSource = "main/lib/tracker/tracker_rpc_functions";

class CTracker;

// The block motion the contrast reads: one record per block of a grid `gridWidth` x
// `gridHeight`, and the blocks per cell in each direction.
struct CContrastMotion {
    const CBlockMotion* motions = nullptr;
    uint32_t gridWidth = 0;
    uint32_t gridHeight = 0;
    uint32_t multiplier = 1;
};

namespace contrast {

inline constexpr uint32_t kBlockSizes[] = {3, 4, 5};
inline constexpr uint32_t kWidths[] = {40, 80, 120, 128, 160, 192, 200, 240, 256};
inline constexpr uint32_t kHeights[] = {22, 30, 45, 60, 67, 72, 90, 96, 108, 112, 120, 135, 144, 150, 180, 192};

// Orientation of the motion (dx, dy), the halves of the block its step is looked for between: 0
// the left and right columns (sideways motion), 1 upper left with lower right, 2 the top and
// bottom rows (motion up or down, and still content), 3 upper right with lower left.
int SlowOrientation(int32_t dx, int32_t dy) noexcept;
// The same for every vector with both components in -kNear..kNear, at
// (dy + kNear) + (2 kNear + 1)(dx + kNear): most motion is short, and the rule's two
// divisions cost more than the rest of a block.
inline constexpr int32_t kNear = 64;
const uint8_t* NearOrientations() noexcept;

inline int Orientation(const uint8_t* near, const CBlockMotion& m) noexcept {
    const int32_t dx = int32_t{m.accumulatedX} + m.fractionX - m.referenceX;
    const int32_t dy = int32_t{m.accumulatedY} + m.fractionY - m.referenceY;
    if (static_cast<uint32_t>(dx + kNear) <= 2 * kNear && static_cast<uint32_t>(dy + kNear) <= 2 * kNear)
        return near[(dy + kNear) + (2 * kNear + 1) * (dx + kNear)];
    return SlowOrientation(dx, dy);
}

// Whether the source, the images and the motion grid are large enough for a W x H result at
// block size B; logs when not.
bool SizesFit(uint32_t B, const CGrayPlane& source, const TCImageX<unsigned char, int>& contrastImage,
              const TCImageX<unsigned char, int>& brightnessImage, const CContrastMotion& motion);

// Group membership of pixel (r, c) of a B x B block in each orientation: 1 group A, 2 group B.
template <uint32_t B>
struct Groups {
    static constexpr int Of(int orientation, uint32_t r, uint32_t c) {
        switch (orientation) {
            case 0: return c < B / 2 ? 1 : c >= (B + 1) / 2 ? 2 : 0;
            case 1: return r + c < B - 1 ? 1 : r + c > B - 1 ? 2 : 0;
            case 2: return r < B / 2 ? 1 : r >= (B + 1) / 2 ? 2 : 0;
            default: return c > r ? 1 : r > c ? 2 : 0;
        }
    }
    static constexpr uint32_t Count(int orientation, int group) {
        uint32_t n = 0;
        for (uint32_t r = 0; r < B; ++r)
            for (uint32_t c = 0; c < B; ++c) n += Of(orientation, r, c) == group;
        return n;
    }
};

// Group sums of one orientation over the loaded block.
template <uint32_t B, int O>
[[gnu::always_inline]] inline void GroupSums(const uint32_t (&p)[B][B], uint32_t& a, uint32_t& b) {
    uint32_t sa = 0, sb = 0;
    for (uint32_t r = 0; r < B; ++r)
        for (uint32_t c = 0; c < B; ++c) {
            constexpr auto of = Groups<B>::Of;
            if (of(O, r, c) == 1) sa += p[r][c];
            if (of(O, r, c) == 2) sb += p[r][c];
        }
    a = sa / Groups<B>::Count(O, 1);
    b = sb / Groups<B>::Count(O, 2);
}

// One block at `at` (row pitch `pitch`): its brightness and its contrast.
template <uint32_t B>
[[gnu::always_inline]] inline void Block(const uint8_t* at, int32_t pitch, int orientation, uint8_t& brightness, uint8_t& contrastValue) {
    uint32_t p[B][B];
    uint32_t s = 0;
    for (uint32_t r = 0; r < B; ++r)
        for (uint32_t c = 0; c < B; ++c) s += p[r][c] = at[static_cast<std::ptrdiff_t>(r) * pitch + c];
    uint32_t a, b;
    switch (orientation) {
        case 0: GroupSums<B, 0>(p, a, b); break;
        case 1: GroupSums<B, 1>(p, a, b); break;
        case 2: GroupSums<B, 2>(p, a, b); break;
        default: GroupSums<B, 3>(p, a, b); break;
    }
    const uint32_t mean = s / (B * B);
    brightness = static_cast<uint8_t>(mean);
    const int32_t step = static_cast<int32_t>(a) - static_cast<int32_t>(b);
    if (step * step <= 2) {
        contrastValue = 0;
        return;
    }
    uint32_t deviation = 0;
    for (uint32_t r = 0; r < B; ++r)
        for (uint32_t c = 0; c < B; ++c) deviation += static_cast<uint32_t>(std::abs(static_cast<int32_t>(p[r][c] - mean)));
    contrastValue = static_cast<uint8_t>(deviation / (B * B));
}

}  // namespace contrast

namespace contrast {

// All W x H result pixels of both images at block size B; the caller has checked the sizes.
// Inlined into every fixed routine, where W and H are constants, and into the one routine per
// block size that takes them at run time: both are the same code.
template <uint32_t B>
[[gnu::always_inline]] inline void AllBlocks(uint32_t W, uint32_t H, const CGrayPlane& source,
                                             TCImageX<unsigned char, int>& contrastImage,
                                             TCImageX<unsigned char, int>& brightnessImage, const CContrastMotion& motion) {
    const bool tiled = static_cast<uint32_t>(source.width) == B * W;
    const float k = static_cast<float>(source.width) / static_cast<float>(W);
    // Locals, so that the byte stores below cannot make the compiler reload them.
    const std::size_t m = motion.multiplier, motionRowStep = m * motion.gridWidth;
    const uint8_t* const first = source.first;
    const int32_t pitch = source.pitch;
    const CBlockMotion* const motions = motion.motions;
    const uint8_t* const near = NearOrientations();
    for (uint32_t i = 0; i < H; ++i) {
        uint8_t* __restrict bright = brightnessImage.GetWritePtr() + static_cast<std::ptrdiff_t>(i) * brightnessImage.stride;
        uint8_t* __restrict contr = contrastImage.GetWritePtr() + static_cast<std::ptrdiff_t>(i) * contrastImage.stride;
        const uint32_t y0 = tiled ? B * i : static_cast<uint32_t>(static_cast<double>(k) * i);
        const uint8_t* row = first + static_cast<std::ptrdiff_t>(y0) * pitch;
        const CBlockMotion* motionRow = motions + i * motionRowStep;
        for (uint32_t j = 0; j < W; ++j) {
            const uint32_t x0 = tiled ? B * j : static_cast<uint32_t>(static_cast<double>(k) * j);
            uint8_t b, c;
            Block<B>(row + x0, pitch, Orientation(near, motionRow[j * m]), b, c);
            bright[j] = b;
            contr[j] = c;
        }
    }
}

}  // namespace contrast

// All W x H result pixels of both images at block size B; the caller has checked the sizes.
template <uint32_t B, uint32_t W, uint32_t H>
void CalcContrastFixed(const CGrayPlane& source, TCImageX<unsigned char, int>& contrastImage,
                       TCImageX<unsigned char, int>& brightnessImage, const CContrastMotion& motion) {
    contrast::AllBlocks<B>(W, H, source, contrastImage, brightnessImage, motion);
}

// The routine for block size B, chosen by the brightness image's size. A size outside the
// lists (most camera sizes: 704 x 576, 960 x 540, 800 x 600 ...) takes the same computation
// with its sizes at run time.
template <uint32_t B>
void CalcContrastBySize(const CGrayPlane& source, TCImageX<unsigned char, int>& contrastImage,
                        TCImageX<unsigned char, int>& brightnessImage, const CContrastMotion& motion);

// The stage entry: B = source width / brightness width; B other than 3, 4, 5 is logged and
// nothing is computed. Sizes that break the stage's guarantees (source rows, images or motion
// grid too small) are logged and nothing is written.
void CalcContrast(const CGrayPlane& source, TCImageX<unsigned char, int>& contrastImage,
                  TCImageX<unsigned char, int>& brightnessImage, const CContrastMotion& motion);
void CalcContrast(const CGrayPlane& source, TCImageX<unsigned char, int>& contrastImage,
                  TCImageX<unsigned char, int>& brightnessImage, const CTracker& tracker);

// The same results for any block size and result size, with every size taken at run time; the
// yardstick of the fixed routines.
void CalcContrastAnySize(uint32_t B, const CGrayPlane& source, TCImageX<unsigned char, int>& contrastImage,
                         TCImageX<unsigned char, int>& brightnessImage, const CContrastMotion& motion);

}  // namespace kwlib

/*
 * Checks the image conversions in three ways: against a table of supported format pairs, against
 * values worked out by hand, and by comparing the vector kernels byte for byte with their scalar
 * forms. One further test compares the RGB to YUV colours with libswscale. The kernel tests share
 * process-wide settings, the CPU limit and the last-level cache size, so they put these back after
 * use, mostly before checking a result. Targets are often prefilled with a known pattern, so that
 * bytes left unwritten or written out of bounds show up in the comparison. Sources that end at a
 * protected page make an overlong read fault.
 */
#include "main/lib/base/image_convert.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "main/lib/base/image_convert/image_convert_torgb_impl.h"
#include "main/lib/base/image_convert/image_convert_touyvy_impl.h"
#include "main/lib/base/image_convert/image_convert_toyuv420block_impl.h"
#include "main/lib/base/image_convert/image_convert_toyuv_impl.h"
#include "main/lib/base/image_convert/image_convert_toyuyv_impl.h"
#include "main/lib/base/image_test_support.h"
#include "main/lib/base/kwimage.h"

namespace kwlib {
namespace {

using test::ExpectRaise;

// A source image of `format` with valid sample values (TBool8 0/1) of 32 x 32 pixels.
CKWImage Source(int format, unsigned seed) {
    // The size is a multiple of 16 both ways, so the same picture also divides into whole
    // macroblocks. The same format and seed are meant to give a repeatable source.
    CKWImage image;
    image.CreateBySizeInPixels(format, 32, 32);
    test::FillPattern(*image.GetImpl(), seed);
    if (format == kPixelFormatBool8) {
        auto* first = image.GetPtrAs<uint8_t>();
        // The loop runs over whole scanlines, so padding bytes are reduced to 0 or 1 as well.
        for (int i = 0; i < image.GetScanlineSize() * image.GetDy(); ++i) first[i] &= 1;
    }
    return image;
}

// The matrix: for each pair the intermediate format of a two-step path (or -1 for one step);
// pairs not listed have no conversion.
struct Cell {
    // Formats are given by their numeric values. `via` is a format number too, and any negative
    // value means a single step.
    int source, target, via;
};
// Grouped by source format. Formats 6 and 7 appear only as sources, so even converting them to
// themselves must fail, and 9 does not appear at all. The intermediate is 3 for every two-step
// pair except 0 to 2, which goes through 1. A newly supported pair needs an entry here, or the
// test below expects it to raise.
constexpr Cell kCells[] = {
    {0, 0, -1}, {0, 1, -1}, {0, 2, 1},                                                  //
    {1, 0, -1}, {1, 1, -1}, {1, 2, -1}, {1, 3, -1}, {1, 4, 3}, {1, 5, 3}, {1, 8, 3},    //
    {2, 1, -1}, {2, 2, -1}, {2, 3, -1}, {2, 4, 3},  {2, 5, 3},  {2, 8, 3},              //
    {3, 1, -1}, {3, 2, -1}, {3, 3, -1}, {3, 4, -1}, {3, 5, -1}, {3, 8, -1},             //
    {4, 1, 3},  {4, 2, 3},  {4, 3, -1}, {4, 4, -1}, {4, 5, -1}, {4, 8, -1},             //
    {5, 1, 3},  {5, 2, 3},  {5, 3, -1}, {5, 4, 3},  {5, 5, -1}, {5, 8, 3},              //
    {6, 2, -1}, {6, 4, -1},                                                             //
    {7, 1, -1}, {7, 2, -1}, {7, 3, -1}, {7, 4, 3},  {7, 8, 3},                          //
    {8, 1, 3},  {8, 2, -1}, {8, 3, -1}, {8, 4, -1}, {8, 5, -1}, {8, 8, -1},
};

// Returns a pointer into the constant table, or nullptr when the pair must be refused. The table
// holds a pair at most once, so the first match is the only one.
const Cell* FindCell(int source, int target) {
    for (const Cell& c : kCells)
        if (c.source == source && c.target == target) return &c;
    return nullptr;
}

// Each pair goes through IsConversionSupported and ConvertToNew, and the supported ones through
// ConvertInto as well, so that the query, the allocating call and the in-place call cannot drift
// apart unnoticed.
TEST(ImageConvert, MatrixOverEveryPair) {
    for (int s = 0; s <= 8; ++s)
        for (int t = 0; t <= 9; ++t) {
            SCOPED_TRACE(testing::Message() << s << " -> " << t);
            CKWImage source = Source(s, 17u + s);
            // Snapshot of the source, compared after a refused conversion as well as after a
            // successful one: neither may change its input.
            const std::string before = test::Bytes(*source.GetImpl());
            const Cell* cell = FindCell(s, t);
            EXPECT_EQ(IsConversionSupported(s, t), cell != nullptr);
            if (!cell) {
                ExpectRaise([&] { source.GetImpl()->ConvertToNew(t); }, "Wrong format");
                EXPECT_EQ(test::Bytes(*source.GetImpl()), before);
                continue;
            }
            auto result = source.GetImpl()->ConvertToNew(t);
            EXPECT_EQ(test::Bytes(*source.GetImpl()), before);
            int dx = 0, dy = 0;
            // The expected size comes from the source, as the target format may need other
            // dimensions than the source has.
            source.GetImpl()->GetSizeInFormat(dx, dy, t);
            // Fatal, unlike the size checks after it, because the remaining comparisons make sense
            // only when the result has the requested format.
            ASSERT_EQ(result->GetPixelFormat(), t);
            EXPECT_EQ(result->GetDx(), dx);
            EXPECT_EQ(result->GetDy(), dy);

            // Every byte of the target, padding and borders included, is written.
            auto zeros = CreateNewImageBase(t, dx, dy), ones = CreateNewImageBase(t, dx, dy);
            // A target byte the conversion leaves alone would stay 0x00 in one image and 0xFF in
            // the other, so equal contents prove that it was written in both.
            test::FillBytes(*zeros, 0x00);
            test::FillBytes(*ones, 0xFF);
            ConvertInto(*source.GetImpl(), *zeros);
            ConvertInto(*source.GetImpl(), *ones);
            EXPECT_EQ(test::Bytes(*zeros), test::Bytes(*ones));
            EXPECT_EQ(test::Bytes(*zeros), test::Bytes(*result));

            // A two-step cell gives what the two single steps give.
            if (cell->via >= 0) {
                auto middle = source.GetImpl()->ConvertToNew(cell->via);
                auto twoSteps = middle->ConvertToNew(t);
                EXPECT_EQ(test::Bytes(*twoSteps), test::Bytes(*result));
            }
        }
    CKWImage gray = Source(1, 3);
    // Two different refusals: 10 and -1 fall outside the accepted format numbers, while 9 passes
    // that check and fails only because nothing converts to it. The loop above therefore stops at
    // 9.
    ExpectRaise([&] { gray.GetImpl()->ConvertToNew(10); }, "Invalid range");
    ExpectRaise([&] { gray.GetImpl()->ConvertToNew(-1); }, "Invalid range");
    ExpectRaise([&] { gray.GetImpl()->ConvertToNew(9); }, "Wrong format");
    // One column short of the 32 x 32 source. ConvertInto must refuse a target of the wrong size
    // instead of converting the part that fits.
    auto wrongSize = CreateNewImageBase(kPixelFormatRGB, 31, 32);
    ExpectRaise([&] { ConvertInto(*gray.GetImpl(), *wrongSize); }, "Invalid range");
}

// Small fixed colours with results known in advance, which catch swapped channels or changed
// coefficients that a comparison of two forms sharing the same mistake would let through.
TEST(ImageConvert, ColourVectors) {
    CKWImage gray;
    gray.CreateBySizeInPixels(kPixelFormatGray, 4, 2);
    std::memset(gray.GetPtrAs<uint8_t>(), 200, 4 * 2);
    CKWImage rgb, yuv, yuyv;
    rgb.ConvertOrCopy(kPixelFormatRGB, gray);
    yuv.ConvertOrCopy(kPixelFormatYUV, gray);
    yuyv.ConvertOrCopy(kPixelFormatYUYV, gray);
    // Pixels away from the origin are read on purpose, so a wrong row or column step would also
    // show.
    const TTRGB& p = *rgb.GetPtrAs<TTRGB>(3, 1);
    EXPECT_EQ((std::vector<int>{p.b, p.g, p.r, p.x}), (std::vector<int>{200, 200, 200, 0}));
    const TTYUV& q = *yuv.GetPtrAs<TTYUV>(2, 1);
    EXPECT_EQ((std::vector<int>{q.y, q.u, q.v}), (std::vector<int>{200, 128, 128}));
    // Sample 1 covers pixels 2 and 3: the horizontal index of a packed 4:2:2 image counts samples,
    // not pixels.
    const TTYUYV& w = *yuyv.GetPtrAs<TTYUYV>(1, 0);
    EXPECT_EQ((std::vector<int>{w.y0, w.u, w.y1, w.v}), (std::vector<int>{200, 128, 200, 128}));

    rgb.CreateBySizeInPixels(kPixelFormatRGB, 1, 1);
    *rgb.GetPtrAs<TTRGB>() = {0, 0, 255, 0};
    yuv.ConvertOrCopy(kPixelFormatYUV, rgb);
    const TTYUV red = *yuv.GetPtrAs<TTYUV>();
    // Pure red, the third byte of TTRGB. With the weights spelled out in the Bayer test below, Y =
    // (77 * 255) >> 8 = 76 and U = ((-43 * 255) >> 8) + 128 = 85, where the shift rounds the
    // negative value down.
    EXPECT_EQ((std::vector<int>{red.y, red.u, red.v}), (std::vector<int>{76, 85, 255}));
    CKWImage back;
    back.ConvertOrCopy(kPixelFormatRGB, yuv);
    const TTRGB r = *back.GetPtrAs<TTRGB>();
    // Red does not return to 255, because both directions truncate: (256 * 76 + 359 * 255 - 45952)
    // >> 8 = 254. The blue sum is 256 * 76 + 454 * 85 - 58112 = -66, which the clamp turns into 0.
    EXPECT_EQ((std::vector<int>{r.r, r.g, r.b}), (std::vector<int>{254, 0, 0}));

    CKWImage mask, level;
    mask.CreateBySizeInPixels(kPixelFormatBool8, 3, 1);
    const uint8_t bits[3] = {1, 0, 1};
    std::memcpy(mask.GetPtrAs<uint8_t>(), bits, 3);
    level.ConvertOrCopy(kPixelFormatGray, mask);
    EXPECT_EQ(level.GetPtrAs<uint8_t>()[0], 255);
    EXPECT_EQ(level.GetPtrAs<uint8_t>()[1], 0);
    // The way back is not a threshold at half brightness: 37 becomes 1 just as 255 does, and only
    // 0 stays 0.
    const uint8_t grays[3] = {0, 37, 255};
    std::memcpy(level.GetPtrAs<uint8_t>(), grays, 3);
    mask.ConvertOrCopy(kPixelFormatBool8, level);
    EXPECT_EQ((std::vector<int>{mask.GetPtrAs<uint8_t>()[0], mask.GetPtrAs<uint8_t>()[1], mask.GetPtrAs<uint8_t>()[2]}),
              (std::vector<int>{0, 1, 1}));
}

TEST(ImageConvert, Packed422Interpolation) {
    // U ramp 0, 100, 200 over three samples: YUYV blends both neighbours 3:1, UYVY builds the
    // even pixel from the odd one just computed.
    CKWImage yuyv, uyvy, fromYuyv, fromUyvy;
    // Six pixels are three samples, the fewest that give a middle sample with a neighbour on both
    // sides as well as both row ends.
    yuyv.CreateBySizeInPixels(kPixelFormatYUYV, 6, 1);
    uyvy.CreateBySizeInPixels(kPixelFormatUYVY, 6, 1);
    for (int k = 0; k < 3; ++k) {
        *yuyv.GetPtrAs<TTYUYV>(k, 0) = {10, static_cast<uint8_t>(100 * k), 20, 128};
        *uyvy.GetPtrAs<TTUYVY>(k, 0) = {static_cast<uint8_t>(100 * k), 10, 128, 20};
    }
    fromYuyv.ConvertOrCopy(kPixelFormatYUV, yuyv);
    fromUyvy.ConvertOrCopy(kPixelFormatYUV, uyvy);
    // At pixel 2, YUYV gives (0 + 3 * 100 + 2) >> 2 = 75. UYVY puts the 25 just computed for pixel
    // 1 in place of the 0 and gives (25 + 300 + 2) >> 2 = 81. Pixels 0 and 5 have no outer
    // neighbour and keep their sample's value.
    const int p3[6] = {0, 25, 75, 125, 175, 200}, q3[6] = {0, 25, 81, 125, 181, 200};
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(fromYuyv.GetPtrAs<TTYUV>(x, 0)->u, p3[x]) << x;
        EXPECT_EQ(fromUyvy.GetPtrAs<TTYUV>(x, 0)->u, q3[x]) << x;
        EXPECT_EQ(fromYuyv.GetPtrAs<TTYUV>(x, 0)->y, x % 2 ? 20 : 10);
    }
    // And back: pairs averaged with rounding.
    CKWImage again;
    again.ConvertOrCopy(kPixelFormatYUYV, fromYuyv);
    // The mean is 100, the original middle value. The unchained blend is symmetric here, so the
    // round trip loses nothing; the UYVY values 81 and 125 would give 103.
    EXPECT_EQ(again.GetPtrAs<TTYUYV>(1, 0)->u, (75 + 125 + 1) >> 1);
}

TEST(ImageConvert, Macroblocks) {
    CKWImage yuv, block;
    yuv.CreateBySizeInPixels(kPixelFormatYUV, 16, 16);
    // x + 16 * y takes each value from 0 to 255 once, so a luminance byte in the wrong place is
    // seen at once. The chroma is constant, which averaging and smoothing must leave as it is.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) *yuv.GetPtrAs<TTYUV>(x, y) = {static_cast<uint8_t>(x + 16 * y), 90, 170, 0};
    block.ConvertOrCopy(kPixelFormatYUV420Block, yuv);
    const TTYUV420Block& mb = *block.GetPtrAs<TTYUV420Block>();
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(mb.u[i], 90);
        EXPECT_EQ(mb.v[i], 170);
    }
    EXPECT_EQ(mb.y[1][0], 8);            // top-right quarter starts at pixel (8, 0)
    EXPECT_EQ(mb.y[2][9], 16 * 9 + 1);   // bottom-left quarter, pixel (1, 9)
    CKWImage back;
    back.ConvertOrCopy(kPixelFormatYUV, block);
    // The round trip is exact for this picture: luminance is only moved, and constant chroma
    // survives the weights, as (16 * 90 + 8) >> 4 = 90. The fourth byte was set to 0 above and has
    // to come back as 0.
    EXPECT_EQ(test::Bytes(*back.GetImpl()), test::Bytes(*yuv.GetImpl()));

    // Chroma rows 0, 20, 40, ...: the row pairs (1, 2), (3, 4), (5, 6) are blended 3:1 / 1:3.
    TTYUV420Block ramp{};
    for (int cy = 0; cy < 8; ++cy)
        for (int j = 0; j < 8; ++j) ramp.u[cy * 8 + j] = static_cast<uint8_t>(20 * cy);
    CKWImage packed;
    packed.CreateBySizeInPixels(kPixelFormatYUYV, 16, 16);
    // Converts a single block on its own, without a surrounding image of blocks, so chroma has no
    // neighbours beyond the block.
    ConvertBlock(ViewOf<TTYUYV>(*packed.GetImpl()), ramp);
    // Row 2 expects 16, which follows from row 1's blended value, (5 + 3 * 20 + 2) >> 2; blending
    // from the raw 0 would give 15. Rows 7 and 8 expect chroma rows 3 and 4 unblended, 60 and 80,
    // since this path does not smooth across the middle of the block.
    const int rows[6] = {1, 2, 3, 4, 7, 8}, expected[6] = {5, 16, 25, 36, 60, 80};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(packed.GetPtrAs<TTYUYV>(3, rows[i])->u, expected[i]) << rows[i];

    // An edge block into a smaller RGB view writes only the view.
    CKWImage rgb;
    rgb.CreateBySizeInPixels(kPixelFormatRGB, 16, 16);
    test::FillBytes(*rgb.GetImpl(), 0xAB);
    // Only the size is reduced. The stride stays that of the full image, so the rows of the view
    // still fall on the rows of the picture.
    auto view = ViewOf<TTRGB>(*rgb.GetImpl());
    view.dx = 10;
    view.dy = 5;
    ConvertBlock(view, ramp);
    // The fourth byte serves as the marker, as it keeps 0xAB only where nothing was stored. The
    // comparison works both ways: pixels inside the 10 x 5 view must change and those outside must
    // not.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(rgb.GetPtrAs<TTRGB>(x, y)->x == 0xAB, x >= 10 || y >= 5) << x << "," << y;

    // One quarter with its chroma quarter 4 values a row, 8 bytes apart.
    TTYUV quarter[8 * 8];
    uint8_t yBlock[64], uPlane[64], vPlane[64];
    for (int i = 0; i < 64; ++i) yBlock[i] = static_cast<uint8_t>(i), uPlane[i] = static_cast<uint8_t>(i), vPlane[i] = 0;
    // Offset 36 is row 4, column 4 of an 8 x 8 chroma plane, the start of the bottom-right
    // quarter. Pixel (7, 3) then reads chroma row 1, column 3, which is 36 + 8 + 3 = 47.
    ConvertBlockToYUV(quarter, 8, yBlock, uPlane + 36, vPlane + 36);
    EXPECT_EQ(quarter[0].u, 36);
    EXPECT_EQ(quarter[3 * 8 + 7].u, 36 + 8 + 3);
    EXPECT_EQ(quarter[3 * 8 + 7].y, 31);
}

TEST(ImageConvert, BayerToRGBInterior) {
    // Even rows hold G R and odd rows B G. Five columns and rows leave a 3 x 3 interior in which
    // both kinds of green, a red and a blue pixel have all their neighbours.
    const uint8_t rows[5][5] = {
        {10, 20, 30, 40, 50}, {60, 70, 80, 90, 100}, {15, 25, 35, 45, 55}, {65, 75, 85, 95, 105}, {5, 6, 7, 8, 9}};
    CKWImage bayer, rgb;
    bayer.CreateBySizeInPixels(kPixelFormatRGBBayer, 5, 5);
    for (int y = 0; y < 5; ++y) std::memcpy(bayer.GetPtrAs<uint8_t>(0, y), rows[y], 5);
    rgb.ConvertOrCopy(kPixelFormatRGB, bayer);
    // The expected means truncate. Blue at (2, 2) is (80 + 85) / 2 = 82, and at the red pixel (3,
    // 2) green is (35 + 55 + 90 + 95) / 4 = 68 and blue is (80 + 100 + 85 + 105) / 4 = 92.
    struct Case {
        int x, y, r, g, b;
    } cases[] = {
        {2, 2, 35, 35, 82},  // green on a G R row
        {3, 2, 45, 68, 92},  // red
        {1, 1, 22, 70, 70},  // green on a B G row
        {2, 3, 21, 53, 85},  // blue
        {0, 0, 22, 70, 70},  // border: the nearest interior pixel
    };
    for (const Case& c : cases) {
        const TTRGB& p = *rgb.GetPtrAs<TTRGB>(c.x, c.y);
        EXPECT_EQ((std::vector<int>{p.r, p.g, p.b}), (std::vector<int>{c.r, c.g, c.b})) << c.x << "," << c.y;
    }
}

TEST(ImageConvert, BayerToYUYVChecksAndRemainder) {
    // Returns nothing, as the calls below are only expected to raise.
    auto convert = [](int w, int h) {
        CKWImage bayer, out;
        bayer.CreateBySizeInPixels(kPixelFormatRGBBayer, w, h);
        test::FillPattern(*bayer.GetImpl(), 1);
        out.ConvertOrCopy(kPixelFormatYUYV, bayer);
    };
    // Height alone is enough to be refused here, while 5 x 8 passes the size check and fails on
    // its odd width.
    ExpectRaise([&] { convert(4, 3); }, "RGBBayer pic is too small.");
    ExpectRaise([&] { convert(5, 8); }, "RGBBayer.Dx() % 2 != 0");
    CKWImage wide;
    wide.CreateBySizeInPixels(kPixelFormatRGBBayer, 12, 8);
    // A map one pixel to the right starts one byte later. Its width of 8 is large enough and even,
    // so alignment is the only check that can refuse it. The map must not outlive the pixels in
    // `wide`.
    CKWImage shifted(wide.GetImpl()->CreateMap(TKWRectSize{1, 0, 8, 8})), out;
    ExpectRaise([&] { out.ConvertOrCopy(kPixelFormatYUYV, shifted); }, "RGBbayer pic is not aligned.");
    // Room for 8 rows of 4 four-byte samples plus 4 spare bytes, so a view starting 2 bytes in
    // still lies within the buffer.
    alignas(4) uint8_t target[4 * 4 * 8 + 4];
    TCImageView<TTYUYV> misaligned;
    misaligned.ptr = reinterpret_cast<TTYUYV*>(target + 2);
    misaligned.dx = 4;
    misaligned.dy = 8;
    misaligned.stride = 4;
    // Calls the kernel directly with a hand-built view. The sizes of source and target do not
    // match, which does no harm because the alignment check raises before a pixel is touched.
    ExpectRaise([&] { convert::BayerToYUYV(ViewOf<TTRGBBayer>(*wide.GetImpl()), misaligned); }, "YUYV pic is not aligned.");

    // 6 x 4: one edge group and the two-column remainder. Row 0 has row 1 above and below.
    const uint8_t rows[4][6] = {{10, 20, 30, 40, 50, 60}, {70, 80, 90, 100, 110, 120}, {0}, {0}};
    CKWImage bayer;
    bayer.CreateBySizeInPixels(kPixelFormatRGBBayer, 6, 4);
    for (int y = 0; y < 4; ++y) std::memcpy(bayer.GetPtrAs<uint8_t>(0, y), rows[y], 6);
    out.ConvertOrCopy(kPixelFormatYUYV, bayer);
    // Remainder pair: G 50, R 60, B = vavg(4) = 110 -> Y 59, U 156, V 128 for both pixels.
    const TTYUYV& pair = *out.GetPtrAs<TTYUYV>(2, 0);
    // The luminance is (77 * 60 + 150 * 50 + 29 * 110) >> 8 = 59, and U is ((128 * 110 - 43 * 60 -
    // 85 * 50) >> 8) + 128 = 156. Both pixels share one interpolated colour, hence the equal
    // luminances.
    EXPECT_EQ((std::vector<int>{pair.y0, pair.u, pair.y1, pair.v}), (std::vector<int>{59, 156, 59, 128}));
    // Edge group, pixel 0 (green): R = c1 = 20, G = 10, B = vavg(0) = 70 -> Y 25, U of this pixel.
    const TTYUYV& first = *out.GetPtrAs<TTYUYV>(0, 0);
    EXPECT_EQ(first.y0, (77 * 20 + 150 * 10 + 29 * 70) >> 8);
    // This works out to 28 + 128 = 156. An edge group takes U from its left pixel alone; averaging
    // it with pixel 1 would break the expectation.
    EXPECT_EQ(first.u, ((128 * 70 - 43 * 20 - 85 * 10) >> 8) + 128);
}

TEST(ImageConvert, YUVBayerBlocks) {
    CKWImage blocks, gray, yuv;
    blocks.CreateBySizeInPixels(kPixelFormatYUVBayerBlock, 8, 8);  // 4 x 4 blocks
    for (int by = 0; by < 4; ++by)
        for (int bx = 0; bx < 4; ++bx) *blocks.GetPtrAs<TTYUVBayerBlock>(bx, by) = {10, 11, 20, 30};
    // Only the blocks around (1, 1) differ from the common values. The luminances 12 and 13 belong
    // to the right and upper neighbours that its top-right pixel reads, and the four U values to
    // the neighbours its top-left pixel reads.
    blocks.GetPtrAs<TTYUVBayerBlock>(2, 1)->ytl = 12;
    blocks.GetPtrAs<TTYUVBayerBlock>(1, 0)->ybr = 13;
    blocks.GetPtrAs<TTYUVBayerBlock>(1, 1)->u = 100;
    blocks.GetPtrAs<TTYUVBayerBlock>(0, 1)->u = 40;
    blocks.GetPtrAs<TTYUVBayerBlock>(1, 0)->u = 60;
    blocks.GetPtrAs<TTYUVBayerBlock>(0, 0)->u = 80;
    gray.ConvertOrCopy(kPixelFormatGray, blocks);
    yuv.ConvertOrCopy(kPixelFormatYUV, blocks);
    // Top-right pixel of block (1, 1): (10 + 11 + 12 + 13) = 46, truncated 11, rounded 12.
    EXPECT_EQ(*gray.GetPtrAs<uint8_t>(3, 2), 11);
    EXPECT_EQ(yuv.GetPtrAs<TTYUV>(3, 2)->y, 12);
    EXPECT_EQ(*gray.GetPtrAs<uint8_t>(2, 2), 10);
    // Top-left chroma of block (1, 1): (9*100 + 3*40 + 3*60 + 80 + 8) >> 4 = 80.
    EXPECT_EQ(yuv.GetPtrAs<TTYUV>(2, 2)->u, 80);
    // The two-pixel border repeats the interpolated neighbour.
    EXPECT_EQ(*gray.GetPtrAs<uint8_t>(0, 0), *gray.GetPtrAs<uint8_t>(2, 2));

    CKWImage rgb;
    rgb.ConvertOrCopy(kPixelFormatRGB, blocks);
    // Border block (0, 0) uses its own values: Ytl 10, U 80, V 30.
    const TTRGB& p = *rgb.GetPtrAs<TTRGB>(0, 0);
    // The sum 2560 + 10770 - 45952 is negative, so this expectation also relies on the conversion
    // clamping at 0 instead of wrapping to a large byte.
    EXPECT_EQ(p.r, std::clamp((256 * 10 + 359 * 30 - 45952) >> 8, 0, 255));
    EXPECT_EQ(p.b, std::clamp((256 * 10 + 454 * 80 - 58112) >> 8, 0, 255));
    // Interior top-left pixel of block (1, 1): U = (U left + U own) >> 1 = 70.
    const TTRGB& q = *rgb.GetPtrAs<TTRGB>(2, 2);
    EXPECT_EQ(q.b, std::clamp((256 * 10 + 454 * 70 - 58112) >> 8, 0, 255));
}

// ---- against an outside reference: a photograph-like frame through libswscale ----

// Smooth gradients, a bright disc with a hard edge, fine stripes and sensor-like noise.
CKWImage PhotoLike(int w, int h) {
    CKWImage rgb;
    rgb.CreateBySizeInPixels(kPixelFormatRGB, w, h);
    // The fixed seed makes the picture the same on every run, so the error limits of the tests
    // below do not depend on chance.
    unsigned seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The top four bits give 0..15, so the noise lies in -8..7. One draw is shared by the
            // three channels and shifts brightness more than colour.
            const int noise = static_cast<int>(seed >> 28) - 8;
            double r = 60 + 120.0 * x / w + 30 * std::sin(y * 0.05);
            double g = 40 + 150.0 * y / h;
            double b = 200 - 150.0 * (x + y) / (w + h);
            const double dx = x - w * 0.6, dy = y - h * 0.4;
            // At 320 x 240 the disc is centred on (192, 96) with a radius of 48. With noise of up
            // to 7 its red reaches 257, which is why the values are clamped when stored.
            if (dx * dx + dy * dy < (h * 0.2) * (h * 0.2)) r = 250, g = 230, b = 60;
            // The lowest quarter gets stripes three pixels wide at 30 percent brightness, which
            // puts sharp horizontal steps next to the smooth gradients.
            if (y > h * 3 / 4 && (x / 3) % 2 == 0) r *= 0.3, g *= 0.3, b *= 0.3;
            *rgb.GetPtrAs<TTRGB>(x, y) = {static_cast<uint8_t>(std::clamp<int>(b + noise, 0, 255)),
                                          static_cast<uint8_t>(std::clamp<int>(g + noise, 0, 255)),
                                          static_cast<uint8_t>(std::clamp<int>(r + noise, 0, 255)), 0};
        }
    return rgb;
}

TEST(ImageConvert, PhotoRoundTripStaysWithinRounding) {
    const CKWImage rgb = PhotoLike(320, 240);
    CKWImage yuv, back;
    yuv.ConvertOrCopy(kPixelFormatYUV, rgb);
    back.ConvertOrCopy(kPixelFormatRGB, yuv);
    // Three truncating 8.8 steps forward and three back: at most a few levels per channel.
    int worst = 0;
    double total = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const TTRGB &a = *rgb.GetPtrAs<TTRGB>(x, y), &b = *back.GetPtrAs<TTRGB>(x, y);
            // Signed differences of the three colour channels; the fourth byte is left out because
            // it carries no colour.
            for (int d : {a.r - b.r, a.g - b.g, a.b - b.b}) {
                worst = std::max(worst, std::abs(d));
                total += std::abs(d);
            }
        }
    // Two limits, since they catch different faults: the maximum finds a single bad colour, the
    // mean a small shift spread over the whole picture.
    EXPECT_LE(worst, 4);
    EXPECT_LT(total / (320 * 240 * 3), 1.5);
    std::printf("RGB -> YUV -> RGB: largest difference %d, mean %.2f\n", worst, total / (320 * 240 * 3));
}

TEST(ImageConvert, MatchesLibswscaleBT601) {
    const int w = 320, h = 240;
    const CKWImage rgb = PhotoLike(w, h);
    CKWImage yuv;
    yuv.ConvertOrCopy(kPixelFormatYUV, rgb);

    // libswscale: BGR0 to planar 4:4:4, BT.601 limited range (its default for RGB sources).
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGR0, w, h, AV_PIX_FMT_YUV444P,
                                     SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    // Fatal, because a null context must not reach sws_scale.
    ASSERT_NE(sws, nullptr);
    std::vector<uint8_t> planes[3];
    for (auto& p : planes) p.resize(static_cast<std::size_t>(w * h));
    // The source is packed, so there is one plane, and its stride is the image's own scanline size
    // in bytes. The three targets are tightly packed planes of w bytes a row.
    const uint8_t* src[1] = {rgb.GetPtrAs<uint8_t>()};
    const int srcStride[1] = {rgb.GetScanlineSize()};
    uint8_t* dst[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    const int dstStride[3] = {w, w, w};
    // sws_scale returns the height of the output slice, so anything but h means that the planes
    // are incomplete.
    ASSERT_EQ(sws_scale(sws, src, srcStride, 0, h, dst, dstStride), h);
    sws_freeContext(sws);

    // Our full-range values squeezed into the limited range, pixel by pixel.
    int worst[3] = {0, 0, 0};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const TTYUV& p = *yuv.GetPtrAs<TTYUV>(x, y);
            // Luminance 0..255 maps to 16..235, and chroma is scaled by 224 / 255 around its
            // centre of 128. The result stays a double, so this step adds no rounding of its own
            // before the comparison.
            const double ours[3] = {16 + p.y * 219.0 / 255, 128 + (p.u - 128) * 224.0 / 255,
                                    128 + (p.v - 128) * 224.0 / 255};
            for (int c = 0; c < 3; ++c) {
                const int d = static_cast<int>(std::lround(std::abs(ours[c] - planes[c][y * w + x])));
                worst[c] = std::max(worst[c], d);
            }
        }
    // Our 8.8 coefficients truncate; libswscale rounds with wider ones.
    EXPECT_LE(worst[0], 2);
    EXPECT_LE(worst[1], 2);
    EXPECT_LE(worst[2], 2);
    // Recorded as test properties, so the measured differences appear in the XML report even when
    // the test passes.
    RecordProperty("worst_y", worst[0]);
    RecordProperty("worst_u", worst[1]);
    RecordProperty("worst_v", worst[2]);
    std::printf("largest difference to libswscale: Y %d, U %d, V %d\n", worst[0], worst[1], worst[2]);
}

// ---- the vectorised kernels against the one-pixel-a-step forms ----

// Every 24-bit colour through both row directions, at row lengths that leave a scalar tail and
// an SSE2 one after the AVX-512 steps.
TEST(ImageConvert, FastRowsMatchOnePixelAStep) {
    // Four bytes more than the 65536 pixels need. The whole vectors are compared, so a store
    // beyond the converted length would show there.
    std::vector<uint8_t> in(65536 * 4 + 4), fast(in.size()), slow(in.size());
    // The step of 15 covers 18 values of the first byte, including both ends, and each is combined
    // with all 65536 pairs of the second and third bytes. The fourth byte varies too, as it must
    // not influence the result.
    for (int first = 0; first < 256; first += 15) {  // luminance 0, 15, ... 255
        for (int i = 0; i < 65536; ++i) {
            in[4 * i] = static_cast<uint8_t>(first), in[4 * i + 1] = static_cast<uint8_t>(i);
            in[4 * i + 2] = static_cast<uint8_t>(i >> 8), in[4 * i + 3] = static_cast<uint8_t>(i * 7);
        }
        // At 15 the length is 65536 - 15 - 15 = 65506, which is 34 pixels past a multiple of 64.
        // At 0 it is the full buffer, so a row without any tail is covered as well.
        const int n = 65536 - (first % 16) - (first % 64);
        std::fill(slow.begin(), slow.end(), 0);
        convert::scalar::YUVRowToRGB(in.data(), slow.data(), n);
        const TConvertCpu limit = ConvertCpuLimit();
        for (TConvertCpu cap : {TConvertCpu::SSE2, TConvertCpu::AVX512}) {
            SetConvertCpuLimit(cap);
            // Cleared for each limit; otherwise the correct result of the previous round would
            // hide pixels that this one skips.
            std::fill(fast.begin(), fast.end(), 0);
            convert::YUVRowToRGB(in.data(), fast.data(), n);
            // Restored before the assertion, because a failing ASSERT leaves the test at once and
            // would pass the reduced limit on to later tests.
            SetConvertCpuLimit(limit);
            ASSERT_EQ(fast, slow) << "Y/B " << first << ", up to " << static_cast<int>(cap);
        }
        // No clearing is needed here: the assertion above has just shown both buffers equal, so
        // the bytes past n already agree. This direction runs once, under the normal limit.
        convert::RGBRowToYUV(in.data(), fast.data(), n);
        convert::scalar::RGBRowToYUV(in.data(), slow.data(), n);
        ASSERT_EQ(fast, slow) << "Y/B " << first;
    }
}

TEST(ImageConvert, FastMacroblockKernelsMatchReference) {
    // A single block has no neighbour to smooth against, 2 x 1 and 1 x 3 have one shared border
    // direction each, and 5 x 4 has both directions and an odd block count.
    for (auto [bw, bh] : {std::pair{1, 1}, {2, 1}, {1, 3}, {5, 4}}) {
        SCOPED_TRACE(testing::Message() << bw << " x " << bh << " blocks");
        CKWImage blocks;
        blocks.CreateBySizeInPixels(kPixelFormatYUV420Block, 16 * bw, 16 * bh);
        test::FillPattern(*blocks.GetImpl(), 99u + bw);
        const auto source = ViewOf<TTYUV420Block>(*blocks.GetImpl());
        CKWImage fast, slow;
        fast.CreateBySizeInPixels(kPixelFormatYUV, 16 * bw, 16 * bh);
        slow.CreateBySizeInPixels(kPixelFormatYUV, 16 * bw, 16 * bh);
        // Both targets get the same prefill, so a byte that only one of the two forms writes makes
        // them differ.
        test::FillBytes(*fast.GetImpl(), 0x55);
        test::FillBytes(*slow.GetImpl(), 0x55);
        convert::Block420ToYUV(source, ViewOf<TTYUV>(*fast.GetImpl()));
        convert::Block420ToYUVScalar(source, ViewOf<TTYUV>(*slow.GetImpl()));
        EXPECT_EQ(test::Bytes(*fast.GetImpl()), test::Bytes(*slow.GetImpl()));
        // And back from YUV with random fourth bytes, a few pixels wider and higher than the blocks.
        CKWImage yuv, fastBlocks, slowBlocks;
        // The extra 5 columns and 3 rows belong to no target block. The kernels have to take their
        // extent from the block image and not from the source.
        yuv.CreateBySizeInPixels(kPixelFormatYUV, 16 * bw + 5, 16 * bh + 3);
        test::FillPattern(*yuv.GetImpl(), 7u + bh);
        fastBlocks.CreateBySizeInPixels(kPixelFormatYUV420Block, 16 * bw, 16 * bh);
        slowBlocks.CreateBySizeInPixels(kPixelFormatYUV420Block, 16 * bw, 16 * bh);
        convert::YUVToBlock420(ViewOf<TTYUV>(*yuv.GetImpl()), ViewOf<TTYUV420Block>(*fastBlocks.GetImpl()));
        convert::YUVToBlock420Scalar(ViewOf<TTYUV>(*yuv.GetImpl()), ViewOf<TTYUV420Block>(*slowBlocks.GetImpl()));
        EXPECT_EQ(test::Bytes(*fastBlocks.GetImpl()), test::Bytes(*slowBlocks.GetImpl()));
        // Whole images into RGB: every vector form this CPU can run (AVX2 and AVX-512 two rows
        // of a block at a time), and the one chosen under every limit.
        CKWImage slowRGB;
        slowRGB.CreateBySizeInPixels(kPixelFormatRGB, 16 * bw, 16 * bh);
        convert::Block420ToRGBScalar(source, ViewOf<TTRGB>(*slowRGB.GetImpl()));
        // Runs one kernel twice, into an ordinary image and into a shifted view, against the same
        // scalar result. A fatal failure inside only leaves the lambda, and the test goes on with
        // the next kernel.
        auto check = [&](const std::string& name, void (*kernel)(const TCImageView<TTYUV420Block>&, const TCImageView<TTRGB>&)) {
            CKWImage fastRGB;
            fastRGB.CreateBySizeInPixels(kPixelFormatRGB, 16 * bw, 16 * bh);
            test::FillBytes(*fastRGB.GetImpl(), 0x55);
            kernel(source, ViewOf<TTRGB>(*fastRGB.GetImpl()));
            EXPECT_EQ(test::Bytes(*fastRGB.GetImpl()), test::Bytes(*slowRGB.GetImpl())) << name;
            // Rows off the cache-line alignment, which are stored without streaming.
            TCImageView<TTRGB> wide, shifted;
            // One extra column makes room for a view that starts one pixel, 4 bytes, into each
            // row.
            wide.Create(16 * bw + 1, 16 * bh);
            shifted.MapRect(wide, 1, 0, 16 * bw, 16 * bh);
            kernel(source, shifted);
            // Compared row by row, since the shifted view has a longer stride than the reference.
            // 16 * bw pixels of 4 bytes are 64 * bw bytes.
            for (int y = 0; y < 16 * bh; ++y)
                ASSERT_EQ(std::memcmp(shifted.Row(y), slowRGB.GetPtrAs<TTRGB>(0, y), 64 * static_cast<size_t>(bw)), 0) << name << " shifted, row " << y;
        };
#if KWLIB_CONVERT_SSE2
        // These calls bypass the CPU limit and go straight to one kernel, so the processor must be
        // asked first: an unsupported instruction would end the whole test program.
        if (__builtin_cpu_supports("avx2")) check("AVX2", convert::avx2::Block420ToRGB);
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) check("AVX-512", convert::avx512::Block420ToRGB);
#endif
        const TConvertCpu limit = ConvertCpuLimit();
        for (TConvertCpu cap : {TConvertCpu::SSE2, TConvertCpu::AVX2, TConvertCpu::AVX512}) {
            SetConvertCpuLimit(cap);
            // Here the dispatching function chooses the kernel, which tests the selection under
            // each limit as well as the results.
            check("chosen up to " + std::to_string(static_cast<int>(cap)), convert::Block420ToRGB);
        }
        SetConvertCpuLimit(limit);
    }
    // One macroblock into RGB areas cut at the right and bottom edge.
    CKWImage blocks;
    blocks.CreateBySizeInPixels(kPixelFormatYUV420Block, 16, 16);
    test::FillPattern(*blocks.GetImpl(), 5);
    const TTYUV420Block& block = *blocks.GetPtrAs<TTYUV420Block>();
    for (auto [w, h] : {std::pair{16, 16}, {15, 16}, {16, 1}, {3, 9}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h << " pixels");
        TTRGB fast[16 * 16], slow[16 * 16];
        // The whole 16 x 16 arrays are compared, so the kernel must leave the pixels to the right
        // of w and below h at 0xAB, even where a full vector would reach past them.
        std::memset(fast, 0xAB, sizeof fast);
        std::memset(slow, 0xAB, sizeof slow);
        convert::BlockToRGB(fast, 16, w, h, block);
        convert::BlockToRGBScalar(slow, 16, w, h, block);
        EXPECT_EQ(std::memcmp(fast, slow, sizeof fast), 0);
    }
}

// The 4:2:2 kernels against their one-sample-a-step forms, at widths that leave vector tails
// and below one vector, and macroblock rows of whole target lines (an even number of blocks),
// which are written past the caches; sources with random bytes everywhere, targets prefilled.
TEST(ImageConvert, FastPacked422KernelsMatchReference) {
    // Compares the full byte images. The lambda gives a bool, so a mismatch prints the short
    // message and not two long byte strings.
    auto same = [](const CKWImage& a, const CKWImage& b) { return test::Bytes(*a.GetImpl()) == test::Bytes(*b.GetImpl()); };
    auto make = [](int format, int w, int h, unsigned seed) {
        CKWImage image;
        image.CreateBySizeInPixels(format, w, h);
        test::FillPattern(*image.GetImpl(), seed);
        return image;
    };
    // Widths are in pixels, two to a sample: 2 is a single sample that is both row ends at once,
    // and 18, 34 and 130 are one sample more than 8, 16 and 64.
    for (int w : {2, 4, 16, 18, 20, 34, 62, 130, 200}) {
        SCOPED_TRACE(testing::Message() << w << " pixels");
        const CKWImage yuyv = make(kPixelFormatYUYV, w, 3, 11u + w), uyvy = make(kPixelFormatUYVY, w, 3, 13u + w);
        const CKWImage yuv = make(kPixelFormatYUV, w, 3, 17u + w);
        // The fast and slow targets start from different patterns, so a byte that neither form
        // writes is unlikely to compare as equal.
        CKWImage fast = make(kPixelFormatYUV, w, 3, 1), slow = make(kPixelFormatYUV, w, 3, 2), slowU = make(kPixelFormatYUV, w, 3, 2);
        convert::Packed422ToYUVScalar<TTYUYV, 0, 1, 2, 3, false>(ViewOf<TTYUYV>(*yuyv.GetImpl()), ViewOf<TTYUV>(*slow.GetImpl()));
        convert::Packed422ToYUVScalar<TTUYVY, 1, 0, 3, 2, true>(ViewOf<TTUYVY>(*uyvy.GetImpl()), ViewOf<TTYUV>(*slowU.GetImpl()));
        // UYVY to YUYV in one pass against the two scalar steps through YUV.
        CKWImage slowSwap = make(kPixelFormatYUYV, w, 3, 2);
        // The trailing `true` picks the form used as the reference; YUVToYUYV leaves that argument
        // at its default. This result stands for the two-step path that the direct conversions
        // have to reproduce.
        convert::YUVToPacked422<TTYUYV, 0, 1, 2, 3, true>(ViewOf<TTYUV>(*slowU.GetImpl()), ViewOf<TTYUYV>(*slowSwap.GetImpl()));
        CKWImage swap = make(kPixelFormatYUYV, w, 3, 1);
        convert::UYVYToYUYVScalar(ViewOf<TTUYVY>(*uyvy.GetImpl()), ViewOf<TTYUYV>(*swap.GetImpl()));
        EXPECT_TRUE(same(swap, slowSwap)) << "UYVY to YUYV, one sample a step";
        const TConvertCpu limit = ConvertCpuLimit();
        for (TConvertCpu cap : {TConvertCpu::SSE2, TConvertCpu::AVX2, TConvertCpu::AVX512}) {
            SCOPED_TRACE(testing::Message() << "up to " << static_cast<int>(cap));
            SetConvertCpuLimit(cap);
            convert::YUYVToYUV(ViewOf<TTYUYV>(*yuyv.GetImpl()), ViewOf<TTYUV>(*fast.GetImpl()));
            EXPECT_TRUE(same(fast, slow)) << "YUYV to YUV";
            convert::UYVYToYUV(ViewOf<TTUYVY>(*uyvy.GetImpl()), ViewOf<TTYUV>(*fast.GetImpl()));
            EXPECT_TRUE(same(fast, slowU)) << "UYVY to YUV";
            // `swap` still holds a correct result from the scalar form or the previous limit, so
            // without this fill a kernel that stored nothing would pass.
            test::FillBytes(*swap.GetImpl(), 0x5A);
            // Goes through the public entry point, so the way it picks a route is covered too,
            // whichever route the limit leaves open.
            ConvertInto(*uyvy.GetImpl(), *swap.GetImpl());
            EXPECT_TRUE(same(swap, slowSwap)) << "UYVY to YUYV";
            SetConvertCpuLimit(limit);
        }
        CKWImage fastYuyv = make(kPixelFormatYUYV, w, 3, 3), slowYuyv = make(kPixelFormatYUYV, w, 3, 4);
        convert::YUVToYUYV(ViewOf<TTYUV>(*yuv.GetImpl()), ViewOf<TTYUYV>(*fastYuyv.GetImpl()));
        convert::YUVToPacked422<TTYUYV, 0, 1, 2, 3, true>(ViewOf<TTYUV>(*yuv.GetImpl()), ViewOf<TTYUYV>(*slowYuyv.GetImpl()));
        EXPECT_TRUE(same(fastYuyv, slowYuyv)) << "YUV to YUYV";
        CKWImage fastUyvy = make(kPixelFormatUYVY, w, 3, 5), slowUyvy = make(kPixelFormatUYVY, w, 3, 6);
        convert::YUVToUYVY(ViewOf<TTYUV>(*yuv.GetImpl()), ViewOf<TTUYVY>(*fastUyvy.GetImpl()));
        convert::YUVToPacked422<TTUYVY, 1, 0, 3, 2, true>(ViewOf<TTYUV>(*yuv.GetImpl()), ViewOf<TTUYVY>(*slowUyvy.GetImpl()));
        EXPECT_TRUE(same(fastUyvy, slowUyvy)) << "YUV to UYVY";
    }
    // A target row takes 32 bytes for each block, so 2 and 4 blocks fill whole 64-byte lines,
    // while 1, 3 and 5 end in the middle of one.
    for (auto [bw, bh] : {std::pair{1, 1}, {3, 2}, {5, 1}, {2, 2}, {4, 1}}) {
        SCOPED_TRACE(testing::Message() << bw << " x " << bh << " blocks");
        const CKWImage blocks = make(kPixelFormatYUV420Block, 16 * bw, 16 * bh, 23u + bw);
        const auto source = ViewOf<TTYUV420Block>(*blocks.GetImpl());
        CKWImage slow = make(kPixelFormatYUYV, 16 * bw, 16 * bh, 8), slowU = make(kPixelFormatUYVY, 16 * bw, 16 * bh, 10);
        convert::Block420ToPacked422<TTYUYV, 0, 1, 2, 3, true>(source, ViewOf<TTYUYV>(*slow.GetImpl()));
        convert::Block420ToPacked422<TTUYVY, 1, 0, 3, 2, true>(source, ViewOf<TTUYVY>(*slowU.GetImpl()));
        // Stored past the caches (as if they were smaller than the pictures) and through them.
        for (const bool streamed : {true, false}) {
            SCOPED_TRACE(streamed ? "streamed" : "cached");
            // Streaming starts above half the configured cache size. The 4096 bytes asked about
            // next are far above half of 64 and far below half of 1 << 40, which forces one path
            // and then the other whatever the processor has.
            SetLastLevelCacheBytes(streamed ? 64 : std::size_t{1} << 40);
            ASSERT_EQ(StreamsPastCaches(4096), streamed);
            CKWImage fast = make(kPixelFormatYUYV, 16 * bw, 16 * bh, 7), fastU = make(kPixelFormatUYVY, 16 * bw, 16 * bh, 9);
            convert::Block420ToYUYV(source, ViewOf<TTYUYV>(*fast.GetImpl()));
            convert::Block420ToUYVY(source, ViewOf<TTUYVY>(*fastU.GetImpl()));
            // Zero drops the override and returns to the detected size. It comes before the
            // comparisons, so their outcome cannot affect later tests.
            SetLastLevelCacheBytes(0);
            EXPECT_TRUE(same(fast, slow)) << "blocks to YUYV";
            EXPECT_TRUE(same(fastU, slowU)) << "blocks to UYVY";
        }
        // 4:2:2 sources into macroblocks, a few pixels wider and higher than the blocks: the
        // direct UYVY kernel gives what going through YUV gives.
        const CKWImage yuyv = make(kPixelFormatYUYV, 16 * bw + 6, 16 * bh + 3, 31u + bw);
        CKWImage fastB = make(kPixelFormatYUV420Block, 16 * bw, 16 * bh, 11), slowB = make(kPixelFormatYUV420Block, 16 * bw, 16 * bh, 12);
        convert::YUYVToBlock420Scalar(ViewOf<TTYUYV>(*yuyv.GetImpl()), ViewOf<TTYUV420Block>(*slowB.GetImpl()));
        // In every form the CPU runs, into aligned blocks (streamed) and blocks off the alignment.
        auto shiftedBlocks = [&](std::vector<uint8_t>& ARaw) {
            ARaw.assign(sizeof(TTYUV420Block) * bw * bh + 16, 0x5A);
            TCImageView<TTYUV420Block> shifted;
            shifted.ptr = reinterpret_cast<TTYUV420Block*>(ARaw.data() + 8);
            shifted.dx = shifted.stride = bw;
            shifted.dy = bh;
            return shifted;
        };
        for (TConvertCpu cap : {TConvertCpu::SSE2, TConvertCpu::AVX2, TConvertCpu::AVX512}) {
            const TConvertCpu limit = ConvertCpuLimit();
            SetConvertCpuLimit(cap);
            test::FillBytes(*fastB.GetImpl(), 0x5A);
            convert::YUYVToBlock420(ViewOf<TTYUYV>(*yuyv.GetImpl()), ViewOf<TTYUV420Block>(*fastB.GetImpl()));
            std::vector<uint8_t> raw;
            const TCImageView<TTYUV420Block> shifted = shiftedBlocks(raw);
            convert::YUYVToBlock420(ViewOf<TTYUYV>(*yuyv.GetImpl()), shifted);
            SetConvertCpuLimit(limit);
            EXPECT_TRUE(same(fastB, slowB)) << "YUYV to blocks, up to " << static_cast<int>(cap);
            // One memcmp covers all blocks, because the view's stride equals its width and the
            // block rows follow each other without gaps.
            EXPECT_EQ(std::memcmp(shifted.ptr, slowB.GetPtrAs<uint8_t>(), sizeof(TTYUV420Block) * bw * bh), 0)
                << "YUYV to shifted blocks, up to " << static_cast<int>(cap);
        }
        // UYVY as wide as the blocks and wider (its right neighbours then come from the source),
        // in every form the CPU runs.
        for (int extra : {0, 6}) {
            // With 0 extra pixels the last block has no right neighbour for its chroma; with 6 it
            // has one, which must be read from the source even though those pixels belong to no
            // block.
            const CKWImage source = make(kPixelFormatUYVY, 16 * bw + extra, 16 * bh + 3, 37u + bw + extra);
            CKWImage viaYUV = make(kPixelFormatYUV, 16 * bw + extra, 16 * bh + 3, 13);
            convert::Packed422ToYUVScalar<TTUYVY, 1, 0, 3, 2, true>(ViewOf<TTUYVY>(*source.GetImpl()), ViewOf<TTYUV>(*viaYUV.GetImpl()));
            // Overwrites the YUYV reference in slowB. This is possible only because the YUYV
            // comparisons above are finished, so the two parts cannot be swapped without a second
            // image.
            convert::YUVToBlock420Scalar(ViewOf<TTYUV>(*viaYUV.GetImpl()), ViewOf<TTYUV420Block>(*slowB.GetImpl()));
            const TConvertCpu limit = ConvertCpuLimit();
            for (TConvertCpu cap : {TConvertCpu::SSE2, TConvertCpu::AVX2, TConvertCpu::AVX512}) {
                SetConvertCpuLimit(cap);
                test::FillBytes(*fastB.GetImpl(), 0x5A);
                convert::UYVYToBlock420(ViewOf<TTUYVY>(*source.GetImpl()), ViewOf<TTYUV420Block>(*fastB.GetImpl()));
                // And into blocks off the cache-line alignment, which are stored without streaming.
                std::vector<uint8_t> raw(sizeof(TTYUV420Block) * bw * bh + 16);
                TCImageView<TTYUV420Block> shifted;
                // The 8-byte shift takes the target off the vector alignment, and the 16 spare
                // bytes keep its end inside the buffer.
                shifted.ptr = reinterpret_cast<TTYUV420Block*>(raw.data() + 8);
                shifted.dx = shifted.stride = bw;
                shifted.dy = bh;
                convert::UYVYToBlock420(ViewOf<TTUYVY>(*source.GetImpl()), shifted);
                SetConvertCpuLimit(limit);
                EXPECT_TRUE(same(fastB, slowB)) << "UYVY to blocks, " << extra << " pixels wider, up to " << static_cast<int>(cap);
                EXPECT_EQ(std::memcmp(shifted.ptr, slowB.GetPtrAs<uint8_t>(), sizeof(TTYUV420Block) * bw * bh), 0)
                    << "UYVY to shifted blocks, " << extra << " pixels wider, up to " << static_cast<int>(cap);
            }
        }
    }
}


// A 4:2:2 source whose last row ends where an inaccessible page begins: a vector form that reads
// past the source's end faults (masked vector loads are not seen by every sanitizer).
template <class T>
class TGuardedSource {
public:
    // `samples` counts packed 4-byte samples and not pixels, so the picture is twice as many
    // pixels wide.
    TGuardedSource(int32_t samples, int32_t rows, unsigned seed) {
        const std::size_t bytes = sizeof(T) * std::size_t(samples) * std::size_t(rows);
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        // The data is rounded up to whole pages, and one page is added as the barrier. With
        // 4096-byte pages, 64 bytes of data need 4096 + 4096 = 8192 bytes.
        FSize = (bytes + page - 1) / page * page + page;
        FBase = static_cast<uint8_t*>(mmap(nullptr, FSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // mmap reports failure as MAP_FAILED, not as null. Throwing here means that the destructor
        // does not run, so there is no attempt to unmap the failed address.
        if (FBase == MAP_FAILED) throw std::runtime_error("mmap failed");
        mprotect(FBase + FSize - page, page, PROT_NONE);
        // The data is pushed to the end of the readable part, so that its last byte touches the
        // barrier. In the 64-byte example it starts at 4032 and ends at 4096. Reads before the
        // start are not caught this way.
        uint8_t* data = FBase + FSize - page - bytes;
        // The pattern repeats for a given seed, and the i >> 5 term shifts it every 32 bytes so
        // that neighbouring vectors differ.
        for (std::size_t i = 0; i < bytes; ++i) data[i] = uint8_t(seed + 7 * i + (i >> 5));
        View.ptr = reinterpret_cast<T*>(data);
        View.dx = View.stride = samples;
        View.dy = rows;
    }
    // Releases the data pages and the barrier together, as they come from one mapping.
    ~TGuardedSource() { munmap(FBase, FSize); }
    // A copy would hold the same mapping and unmap it a second time.
    TGuardedSource(const TGuardedSource&) = delete;
    TGuardedSource& operator=(const TGuardedSource&) = delete;
    // Points into the mapping and is valid only as long as this object lives. Its stride equals
    // its width, so the rows have no padding that could hide an overlong read between them.
    TCImageView<T> View;

private:
    uint8_t* FBase = nullptr;
    std::size_t FSize = 0;
};

// The cache size that decides streaming stores against the kernel's own account of this CPU:
// the largest data or unified cache cpu0 lists.
TEST(ImageConvert, LastLevelCacheIsTheLargestTheKernelLists) {
    std::size_t largest = 0;
    for (int index = 0; index < 16; ++index) {
        const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
        std::FILE* type = std::fopen((dir + "type").c_str(), "r");
        std::FILE* size = std::fopen((dir + "size").c_str(), "r");
        char kind[32] = {};
        unsigned kib = 0;
        // The size is read as a number followed by K, so it is in units of 1024 bytes. The tests
        // run in order, so fscanf is not reached with a null file.
        const bool read = type && size && std::fscanf(type, "%31s", kind) == 1 && std::fscanf(size, "%uK", &kib) == 1;
        // Either file may be open without the other, so each is closed on its own before the loop
        // can end.
        if (type) std::fclose(type);
        if (size) std::fclose(size);
        // The indexes are taken to be consecutive, so the first one that cannot be read ends the
        // list.
        if (!read) break;
        if (std::string(kind) != "Instruction") largest = std::max(largest, std::size_t{kib} << 10);
    }
    // Some systems do not show this directory; there is then nothing to compare with, so the test
    // is skipped and does not fail.
    if (largest == 0) GTEST_SKIP() << "no cache list";
    EXPECT_EQ(LastLevelCacheBytes(), largest);
    SetLastLevelCacheBytes(1 << 20);
    EXPECT_EQ(LastLevelCacheBytes(), std::size_t{1} << 20);
    // The limit is half the cache size and is exclusive: with 1 << 20 bytes set, exactly 1 << 19
    // still goes through the caches and one byte more streams.
    EXPECT_TRUE(StreamsPastCaches((1 << 19) + 1));
    EXPECT_FALSE(StreamsPastCaches(1 << 19));
    // Setting 0 must bring back the detected value, which the other tests rely on when they clean
    // up.
    SetLastLevelCacheBytes(0);
    EXPECT_EQ(LastLevelCacheBytes(), largest);
}

// An overlong read does not show up as a failed expectation here but ends the program with a
// fault; the trace names the width only for ordinary mismatches.
TEST(ImageConvert, Packed422KernelsReadNothingPastTheirSource) {
    const TConvertCpu limit = ConvertCpuLimit();
    // Sample counts just below, at and just above 8, 16 and 32, where a kernel changes between
    // full vectors and its tail. 1 and 2 are shorter than any full vector.
    for (int samples : {1, 2, 7, 8, 15, 16, 17, 24, 31, 32, 33, 41}) {
        SCOPED_TRACE(testing::Message() << samples << " samples a row");
        // With two rows, only the second one ends at the barrier. A read past the end of the first
        // merely reaches the second, so the byte comparison has to notice if such a value is used.
        TGuardedSource<TTUYVY> uyvy(samples, 2, 3u + samples);
        TGuardedSource<TTYUYV> yuyv(samples, 2, 5u + samples);
        CKWImage slow, slowU;
        slow.CreateBySizeInPixels(kPixelFormatYUV, 2 * samples, 2);
        slowU.CreateBySizeInPixels(kPixelFormatYUV, 2 * samples, 2);
        // The scalar forms read the same guarded views, so the references come from exactly the
        // bytes that the kernels see.
        convert::Packed422ToYUVScalar<TTYUYV, 0, 1, 2, 3, false>(yuyv.View, ViewOf<TTYUV>(*slow.GetImpl()));
        convert::Packed422ToYUVScalar<TTUYVY, 1, 0, 3, 2, true>(uyvy.View, ViewOf<TTYUV>(*slowU.GetImpl()));
        CKWImage slowSwap;
        slowSwap.CreateBySizeInPixels(kPixelFormatYUYV, 2 * samples, 2);
        convert::UYVYToYUYVScalar(uyvy.View, ViewOf<TTYUYV>(*slowSwap.GetImpl()));
        for (TConvertCpu cap : {TConvertCpu::SSE2, TConvertCpu::AVX2, TConvertCpu::AVX512}) {
            SCOPED_TRACE(testing::Message() << "up to " << static_cast<int>(cap));
            SetConvertCpuLimit(cap);
            // Created anew for each limit, so no earlier result can stand in for pixels that a
            // kernel misses.
            CKWImage fast, swap;
            fast.CreateBySizeInPixels(kPixelFormatYUV, 2 * samples, 2);
            swap.CreateBySizeInPixels(kPixelFormatYUYV, 2 * samples, 2);
            convert::YUYVToYUV(yuyv.View, ViewOf<TTYUV>(*fast.GetImpl()));
            EXPECT_EQ(test::Bytes(*fast.GetImpl()), test::Bytes(*slow.GetImpl())) << "YUYV to YUV";
            convert::UYVYToYUV(uyvy.View, ViewOf<TTYUV>(*fast.GetImpl()));
            EXPECT_EQ(test::Bytes(*fast.GetImpl()), test::Bytes(*slowU.GetImpl())) << "UYVY to YUV";
            // Where the limit leaves no vector form, the call returns false and writes nothing, so
            // the scalar form fills the target and the comparison below still has a complete
            // picture.
            if (!convert::UYVYToYUYVWide(uyvy.View, ViewOf<TTYUYV>(*swap.GetImpl())))
                convert::UYVYToYUYVScalar(uyvy.View, ViewOf<TTYUYV>(*swap.GetImpl()));
            EXPECT_EQ(test::Bytes(*swap.GetImpl()), test::Bytes(*slowSwap.GetImpl())) << "UYVY to YUYV";
            SetConvertCpuLimit(limit);
        }
    }
    // Into macroblocks: the source's last row is the last row of its last block row.
    for (int blocks : {1, 2, 3}) {
        // Eight samples are the 16 pixels of one block, so the source is exactly as wide and as
        // high as the blocks. The last block's right chroma neighbour would lie beyond the row,
        // and in the last row beyond the readable page.
        TGuardedSource<TTUYVY> uyvy(8 * blocks, 16, 9u + blocks);
        CKWImage viaYUV, slowB;
        viaYUV.CreateBySizeInPixels(kPixelFormatYUV, 16 * blocks, 16);
        slowB.CreateBySizeInPixels(kPixelFormatYUV420Block, 16 * blocks, 16);
        convert::Packed422ToYUVScalar<TTUYVY, 1, 0, 3, 2, true>(uyvy.View, ViewOf<TTYUV>(*viaYUV.GetImpl()));
        convert::YUVToBlock420Scalar(ViewOf<TTYUV>(*viaYUV.GetImpl()), ViewOf<TTYUV420Block>(*slowB.GetImpl()));
        for (TConvertCpu cap : {TConvertCpu::SSE2, TConvertCpu::AVX2, TConvertCpu::AVX512}) {
            SetConvertCpuLimit(cap);
            CKWImage fastB;
            fastB.CreateBySizeInPixels(kPixelFormatYUV420Block, 16 * blocks, 16);
            convert::UYVYToBlock420(uyvy.View, ViewOf<TTYUV420Block>(*fastB.GetImpl()));
            // The limit goes back before the check and after every kernel run, so each scalar
            // reference for the next width is made under the normal setting.
            SetConvertCpuLimit(limit);
            EXPECT_EQ(test::Bytes(*fastB.GetImpl()), test::Bytes(*slowB.GetImpl()))
                << blocks << " blocks, up to " << static_cast<int>(cap);
        }
    }
}

}  // namespace
}  // namespace kwlib

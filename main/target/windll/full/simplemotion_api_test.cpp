/*
 * Drives the detector exports in-process with synthetic gray frames: configure from a block,
 * detect over a moving square, then read the last status back from the result block.
 */
#include "main/target/windll/full/simplemotion_api.h"

#include <gtest/gtest.h>

#include "main/lib/base/kwimage.h"
#include "main/lib/base/kwmem.h"
#include "main/lib/base/utils.h"

namespace kwlib {
namespace {

// Draws a 16 x 16 square of value 230 on a fixed texture of 80 to 96; pixel (1, 1) outside the
// square gets 80 + 16 % 17 = 96. Only the square changes between frames.
void Draw(CKWImage& image, int sx, int sy) {
    for (int y = 0; y < image.GetDyInPixels(); ++y)
        for (int x = 0; x < image.GetDxInPixels(); ++x) {
            const bool square = x >= sx && x < sx + 16 && y >= sy && y < sy + 16;
            image.GetPtrAs<uint8_t>(0, y)[x] = square ? 230 : static_cast<uint8_t>(80 + (x * 5 + y * 11) % 17);
        }
}

// The memory-block form: the configuration read from a block, the status written to one and
// read back as a tree.
TEST(SimpleMotionFullApi, ConfigureAndDetectThroughMemoryBlocks) {
    KWLibSimpleMotion* context = kwlib_simplemotion_create();
    ASSERT_NE(context, nullptr);
    CData config;
    config.Add(tk::ViolationTimeMs, int64_t{0});
    CKWMem configBlock(0);
    configBlock.WriteCData(config);
    kwlib_simplemotion_configure(context, &configBlock, 160, 120);
    CKWImage image;
    image.CreateBySizeInPixels(kPixelFormatGray, 160, 120);
    const int64_t t0 = kFileTimeEpochOffsetMs + 1700000000000LL;
    int any = 0;
    CKWMem result(0);
    // The square moves 2 right and 1 down per 100 ms; at i = 39 it starts at (88, 59), still
    // inside the image.
    for (int i = 0; i < 40; ++i) {
        Draw(image, 10 + 2 * i, 20 + i);
        any |= kwlib_simplemotion_detect(context, &result, &image, t0 + 100 * i);
    }
    EXPECT_EQ(any, 1);
    CData status;
    // The block holds the status of the last frame, since detect writes it anew on each call.
    ASSERT_TRUE(result.ReadCData(status));
    EXPECT_EQ(status.GetInt(tk::Version, 0), 0x20000);
    EXPECT_EQ(status.GetData(tk::Motions)->Count(), 1);
    EXPECT_EQ(kwlib_simplemotion_detect(nullptr, &result, &image, t0), 0);
    kwlib_simplemotion_destroy(context);
    kwlib_simplemotion_destroy(nullptr);
}

}  // namespace
}  // namespace kwlib

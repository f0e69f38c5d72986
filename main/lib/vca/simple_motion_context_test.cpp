#include "main/lib/vca/simple_motion_context.h"

#include <gtest/gtest.h>

#include "main/lib/base/utils.h"
#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

// A gray frame with a bright square at (sx, sy) on a fine texture.
void Draw(CKWImage& image, int32_t sx, int32_t sy) {
    for (int32_t y = 0; y < image.GetDyInPixels(); ++y) {
        uint8_t* row = image.GetPtrAs<uint8_t>(0, y);
        for (int32_t x = 0; x < image.GetDxInPixels(); ++x) {
            const bool square = x >= sx && x < sx + 16 && y >= sy && y < sy + 16;
            row[x] = square ? 230 : static_cast<uint8_t>(80 + ((x * 5 + y * 11) % 17));
        }
    }
}

TEST(SimpleMotionContextTest, DetectsAMovingSquareOnTheCallersImages) {
    test::EnsureVcaComponents();
    CSimpleMotionContext context;
    CKWImage image;
    image.CreateBySizeInPixels(kPixelFormatGray, 160, 120);
    Draw(image, 10, 10);
    CData status;
    EXPECT_FALSE(context.Detect(status, image, kFileTimeEpochOffsetMs)) << "before configuration";
    EXPECT_EQ(status.Count(), 0);

    CData config;
    CData& configs = *config.AddData(tk::Configs);
    for (int i = 0; i < 2; ++i) {
        const int16_t x0 = i == 0 ? 0 : 8192, x1 = i == 0 ? 8192 : 16383;
        configs.AddData()->AddData(tk::Masks)->Add(Token{0}, new CInt16Array{x0, 0, x1, 0, x1, 12288, x0, 12288});
    }
    context.ConfigureForSize(config, 160, 120);
    ASSERT_TRUE(context.GetMotion().IsConfigured());
    EXPECT_EQ(context.GetMotion().GetAreaCount(), 2u);

    const int64_t t0 = kFileTimeEpochOffsetMs + 1700000000000LL;  // a clock time: no learning wait
    bool any = false;
    for (int i = 0; i < 40; ++i) {
        Draw(image, 10 + 2 * i, 20 + i);
        status = CData();
        any = context.Detect(status, image, t0 + 100 * i) || any;
    }
    EXPECT_TRUE(any);
    EXPECT_EQ(status.GetData(tk::Motions)->Count(), 2);
    EXPECT_EQ(status.GetData(tk::Resolution)->GetInt(tk::Width, 0), 160);

    // The square leaves: once the picture has been still for more than 3 s the alarm ends (the
    // ghost of the first frame's square is absorbed after 3 s of its own).
    Draw(image, 500, 500);
    for (int i = 0; i < 80; ++i) {
        status = CData();
        any = context.Detect(status, image, t0 + 4000 + 100 * i);
    }
    EXPECT_FALSE(any);

    CKWImage empty;
    EXPECT_THROW(context.Detect(status, empty, t0), CException);
    CKWImage larger;
    larger.CreateBySizeInPixels(kPixelFormatGray, 320, 240);
    EXPECT_THROW(context.Detect(status, larger, t0), CException);
    CKWImage colour;
    colour.CreateBySizeInPixels(kPixelFormatRGB, 160, 120);
    EXPECT_THROW(context.Detect(status, colour, t0), CException);
}

}  // namespace
}  // namespace kwlib

/*
 * Builds detector trees with synthetic bitmaps and checks the overlay at three levels: the texels
 * themselves, the calls a recording canvas receives, and the pixels of a real device. The trees
 * hold no polygons, so the overlay shows whole bitmaps, and the expected counts follow from bitmap
 * size, split column and stated resolution alone.
 */
#include "sdk/visual/analytics/KWSimpleMotionInfo.h"

#include <gtest/gtest.h>

#include "common/KWMem.h"
#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"
#include "sdk/visual/analytics/KWAnalyticsDeviceTest.h"
#include "sdk/visual/analytics/KWAnalyticsTestTrees.h"

namespace kw::visual {
namespace {

using namespace kw::visual::testing;
using TKind = TKWAnalyticsCanvasRecorder::TKind;

// A motion bitmap: 1 in the columns below ASplit, 255 (not motion) elsewhere.
void WriteBitmap(const IKWDataPtr& AItem, int32_t AWidth, int32_t AHeight, int32_t ASplit) {
    // The value 255 is deliberately not zero: a check for any non-zero byte instead of exactly 1
    // would mark the whole bitmap and fail the tests.
    IKWImagePtr image = CreateKWImageBySizeInPixels(TKWPixelFormat::pfGray, AWidth, AHeight);
    for (int32_t y = 0; y < AHeight; ++y) {
        uint8_t* row = image->GetPtrOfPixelRow(y);
        for (int32_t x = 0; x < AWidth; ++x) row[x] = x < ASplit ? 1 : 255;
    }
    const IKWMemPtr mem = image->SaveToKWMem();
    AItem->WriteRawData("Motion", mem->GetPtr(), mem->GetSize());
}

// Each pair is a bitmap's width and its split column; the height is three quarters of the width.
// AWidth and AHeight are only the stated resolution and may disagree with the bitmaps. A width of
// 0 gives an area without a bitmap.
IKWDataPtr MotionItem(int32_t AWidth, int32_t AHeight, const std::vector<std::pair<int32_t, int32_t>>& ABitmaps) {
    IKWDataPtr data;
    IKWDataPtr item = DetectorItem("AlarmDetectorMotion", data);
    data->WriteInteger("Version", 0x20000);
    IKWDataPtr resolution = data->WriteKWData("Resolution");
    resolution->WriteInteger("Width", AWidth), resolution->WriteInteger("Height", AHeight);
    IKWDataPtr motions = data->WriteKWData("Motions");
    for (const auto& [size, split] : ABitmaps) {
        IKWDataPtr m = motions->AddKWData();
        m->WriteDouble("DetectPercent", 25);
        if (size > 0) WriteBitmap(m, size, size * 3 / 4, split);
    }
    return item;
}

TEST(KWSimpleMotionInfo, BitmapsCutToTheStatedResolutionAndBytesOtherThanOneTransparent) {
    // a bitmap bigger than the resolution says, an area without one
    const auto plain = MakeMotionInfo<IKWMotionInfo>(MotionItem(16, 12, {{32, 4}, {0, 0}}));
    ASSERT_TRUE(plain);
    const auto info = plain.Query<IKWSimpleMotionInfo>();
    ASSERT_TRUE(info) << plain->GetClassName();
    EXPECT_EQ(info->GetClassName(), "AlarmDetectorMotionv20");
    // The area without a bitmap still counts, so the valid indices are 0 and 1; the ratios below
    // probe one step beyond either end.
    EXPECT_EQ(info->GetMaskCount(), 2);
    EXPECT_EQ(info->GetDetectRatio(0), 25);
    EXPECT_EQ(info->GetDetectRatio(-1), 0);
    EXPECT_EQ(info->GetDetectRatio(2), 0);
    std::vector<uint32_t> texels;
    info->DrawToTexels(texels);
    ASSERT_EQ(texels.size(), 16u * 12);
    // The bitmap is 32 x 24 but only its top left 16 x 12 is read. It is cropped, not scaled:
    // scaling would leave 2 marked columns instead of 4.
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(texels[size_t(y * 16 + x)], x < 4 ? SIMPLE_MOTION_TEXEL : 0u) << x << "," << y;
    // a bitmap smaller than the resolution is read only where it has pixels
    const auto small = MakeMotionInfo<IKWSimpleMotionInfo>(MotionItem(64, 48, {{8, 8}}));
    small->DrawToTexels(texels);
    ASSERT_EQ(texels.size(), 64u * 48);
    // With the split at its full width, the 8 x 6 bitmap is all motion, so exactly its 48 pixels
    // are marked among the 3072 texels.
    EXPECT_EQ(std::count(texels.begin(), texels.end(), SIMPLE_MOTION_TEXEL), 8 * 6);
}

TEST(KWSimpleMotionInfo, AResolutionChangeMakesTheOverlayAnewOnceAndNoAreasDrawNothing) {
    auto detector = std::make_unique<TKWSimpleMotionDisplayDetector>(TGUID::NewGuid(), nullptr);
    const auto rd = CreateRenderData(TKWDXRect{0, 0, 320, 240}, TKWRotationType::rt0, false);
    TKWSimpleMotionDisplayDetectorSettings settings;
    int32_t overlays = 0;
    // Two sizes in five draws: the buffer is made for 16 x 12 in the first round and for 32 x 24
    // in the third, while the overlay is drawn in all five.
    for (int32_t size : {16, 16, 32, 32, 32}) {
        detector->UpDate(MakeMotionInfo<IKWMotionInfo>(MotionItem(size, size * 3 / 4, {{size, 2}})), -1);
        // A new recorder each round, so the count covers a single draw.
        TKWAnalyticsCanvasRecorder rec;
        detector->Draw(rec, rd, &settings);
        overlays += int32_t(rec.Of(TKind::Texels).size());
    }
    EXPECT_EQ(overlays, 5);
    EXPECT_EQ(detector->SurfaceCreations(), 2);
    EXPECT_EQ(detector->SurfaceSize(), (TSize{32, 24}));
    // without areas nothing is drawn, not even the layer
    detector->UpDate(MakeMotionInfo<IKWMotionInfo>(MotionItem(16, 12, {})), -1);
    TKWAnalyticsCanvasRecorder none;
    detector->Draw(none, rd, &settings);
    EXPECT_TRUE(none.Calls.empty());
}

class KWSimpleMotionOnDevice : public TAnalyticsDeviceTest {
protected:
    // At this size a 16 x 12 overlay gives squares of 20 x 20 pixels, so texel edges fall on whole
    // pixels.
    void SetUp() override { StartDevice(320, 240); }
};

TEST_F(KWSimpleMotionOnDevice, TheOverlayStretchedOverThePanelInTranslucentRed) {
    auto detector = CreateDisplayDetector(TGUID::NewGuid(), MakeMotionInfo<IKWMotionInfo>(MotionItem(16, 12, {{16, 4}})), -1, Canvas.get());
    TKWSimpleMotionDisplayDetectorSettings settings;
    detector->Draw(*Canvas, RenderData(), &settings);
    const auto pic = Picture();
    // 4 of 16 columns: the left 80 pixels
    EXPECT_TRUE(Near(pic.At(40, 120), OverBlack(SIMPLE_MOTION_TEXEL))) << std::hex << pic.At(40, 120);
    // Close to the top right corner of the marked part, where a shifted or wrongly scaled overlay
    // would show first.
    EXPECT_TRUE(Near(pic.At(79, 5), OverBlack(SIMPLE_MOTION_TEXEL)));
    // Two pixels past the edge at 80, which leaves room for the rounding there.
    EXPECT_EQ(pic.At(82, 120), Clear);
    // the texel edge falls on a pixel centre: within a pixel
    const TRect ink = Ink(pic);
    // All 12 bitmap rows are marked, so the red must span the panel's full height.
    EXPECT_EQ(ink.Top, 0);
    EXPECT_EQ(ink.Bottom, 240);
    EXPECT_NEAR(ink.Right, 80, 1);
}

}  // namespace
}  // namespace kw::visual

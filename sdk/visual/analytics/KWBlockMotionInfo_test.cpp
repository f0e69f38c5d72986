/*
 * Checks the path from a sent block image to the drawn overlay, and the conversion of the
 * detector's settings. BlocksItem builds the item both drawing tests start from: one test reads
 * the canvas calls from a recorder, the other draws on a device and looks at the pixels. The
 * settings test uses no image; it feeds polygon masks to the converter found by class name and
 * inspects the bitmaps that come out.
 */
#include "sdk/visual/analytics/KWBlockMotionInfo.h"

#include <gtest/gtest.h>

#include "clientcommon/media/KWMotionDetectorSettings.h"
#include "common/KWMem.h"
#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"
#include "sdk/visual/analytics/KWAnalyticsDeviceTest.h"
#include "sdk/visual/analytics/KWAnalyticsTestTrees.h"

namespace kw::visual {
namespace {

using namespace kw::visual::testing;
using TKind = TKWAnalyticsCanvasRecorder::TKind;

// Moved blocks get 7 rather than 1, because the detector asks only for a non-zero byte. The points
// of AMoved must lie inside AWidth x AHeight, as they are written without a check.
IKWDataPtr BlocksItem(int32_t AWidth, int32_t AHeight, const std::vector<TPoint>& AMoved) {
    IKWDataPtr data;
    IKWDataPtr item = DetectorItem("AlarmDetectorMotion", data);
    IKWImagePtr image = CreateKWImageBySizeInPixels(TKWPixelFormat::pfGray, AWidth, AHeight);
    for (int32_t y = 0; y < AHeight; ++y) std::fill_n(image->GetPtrOfPixelRow(y), AWidth, uint8_t(0));
    for (TPoint p : AMoved) image->GetPtrOfPixelRow(p.Y)[p.X] = 7;
    const IKWMemPtr mem = image->SaveToKWMem();
    data->WriteRawData("Image", mem->GetPtr(), mem->GetSize());
    return item;
}

TEST(KWBlockMotionInfo, RatioAndTheZoomedBlocks) {
    const auto info = MakeMotionInfo<IKWBlockMotionInfo>(BlocksItem(4, 3, {{0, 0}, {3, 2}, {1, 1}}));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetClassName(), "AlarmDetectorMotion");
    // Three of the 4 x 3 blocks moved: 3 / 12 = 0.25.
    EXPECT_FLOAT_EQ(info->GetDetectRatio(), 0.25f);
    auto detector = CreateDisplayDetector(TGUID::NewGuid(), info, -1, nullptr);
    TKWAnalyticsCanvasRecorder rec;
    const auto rd = CreateRenderData(TKWDXRect{0, 0, 640, 480}, TKWDXRect{0.5f, 0.5f, 1, 1}, false, nullptr);
    detector->Draw(rec, rd, nullptr);
    const auto drawn = rec.Of(TKind::Texels);
    ASSERT_EQ(drawn.size(), 1u);
    // The zoom is applied through the texture coordinates, which are the rectangle passed to
    // CreateRenderData, here the lower right quarter.
    EXPECT_EQ(drawn[0].TexCoords, (TKWDXRect{0.5f, 0.5f, 1, 1}));
    // Texels run along the rows: 0 is block (0, 0), which moved, and 1 is block (1, 0), which did
    // not.
    EXPECT_EQ(drawn[0].Texels[0], KWMotionInfoColor);
    EXPECT_EQ(drawn[0].Texels[1], 0u);
}

TEST(KWBlockMotionInfo, SettingsMasksBecomeBlockBitmaps) {
    IKWDataPtr settings = CreateKWData();
    IKWDataPtr data = settings->WriteKWData("Config")->WriteKWData("InnerCFG")->WriteKWData("Data");
    data->WriteInteger("Width", 16), data->WriteInteger("Height", 12);
    IKWDataPtr masks = data->WriteKWData("Masks");
    masks->AddKWData()->WriteInteger("BlockDeltaThreshold", 9);  // no areas
    // a triangle over the left half: (0,0), (8,6), (0,11) in blocks
    IKWDataPtr tri = masks->AddKWData();
    WriteArea(tri->WriteKWData("Areas"), nullptr, {{0, 0}, {8, 6}, {0, 11}}, 16);
    InitMotionInfoClassLists();
    const IKWDataPtr out = FindMotionDetectorSettingsDataConvertProc("AlarmDetectorMotion")(settings);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->ReadKWData("Config")->ReadInteger("ImageScaledown", 0), 3);
    const IKWDataPtr outMasks = out->ReadKWData("Config")->ReadKWData("InnerCFG")->ReadKWData("Data")->ReadKWData("Masks");
    ASSERT_EQ(outMasks->GetCount(), 2);
    auto bitmap = [&](int32_t I) { return CreateKWImage(outMasks->ReadKWData(I)->ReadKWMem("Mask")); };
    const IKWImagePtr all = bitmap(0);
    EXPECT_EQ(outMasks->ReadKWData(0)->ReadInteger("BlockDeltaThreshold", 0), 9);
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(all->GetPtrOfPixelRow(y)[x], 1) << x << "," << y;
    const IKWImagePtr half = bitmap(1);
    int32_t set = 0;
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            set += half->GetPtrOfPixelRow(y)[x];
            if (x > 8) {
                EXPECT_EQ(half->GetPtrOfPixelRow(y)[x], 0) << x << "," << y;
            }
        }
    EXPECT_EQ(half->GetPtrOfPixelRow(6)[8], 1);  // the outline's tip
    EXPECT_EQ(half->GetPtrOfPixelRow(6)[2], 1);  // the inside
    // At x = 4 the edge from (0, 0) to (8, 6) has come down to y = 3, so row 1 lies outside the
    // triangle.
    EXPECT_EQ(half->GetPtrOfPixelRow(1)[4], 0);  // above the upper edge
    // The triangle's area is 11 x 8 / 2 = 44 blocks; its outline alone would stay below 40, so the
    // count shows that the inside is filled.
    EXPECT_GT(set, 40);
}

class KWBlockMotionOnDevice : public TAnalyticsDeviceTest {
protected:
    void SetUp() override { StartDevice(320, 240); }
};

TEST_F(KWBlockMotionOnDevice, AMovedBlockCoversItsShareOfThePanel) {
    auto detector = CreateDisplayDetector(TGUID::NewGuid(), MakeMotionInfo<IKWMotionInfo>(BlocksItem(4, 3, {{1, 1}})), -1, Canvas.get());
    detector->Draw(*Canvas, RenderData(), nullptr);
    const auto pic = Picture();
    const TRect ink = Ink(pic);
    // On 320 x 240 pixels each of the 4 x 3 blocks is 80 x 80, so block (1, 1) spans 80 to 160
    // both ways and (120, 120) is its centre.
    EXPECT_NEAR(ink.Left, 80, 1);
    EXPECT_NEAR(ink.Top, 80, 1);
    EXPECT_NEAR(ink.Right, 160, 1);
    EXPECT_NEAR(ink.Bottom, 160, 1);
    EXPECT_TRUE(Near(pic.At(120, 120), OverBlack(KWMotionInfoColor)));
}

}  // namespace
}  // namespace kw::visual

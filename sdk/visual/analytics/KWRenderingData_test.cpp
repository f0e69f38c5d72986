#include "sdk/visual/analytics/KWRenderingData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "clientcommon/media/KWPrivacyMasks.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"

namespace kw::visual {
namespace {

TEST(KWRenderingData, ZoomMapsTheVisiblePartOntoThePanel) {
    TKWMotionInfoRenderingData r = CreateRenderData({0, 0, 640, 480}, {0.5f, 0.5f, 1, 1}, false, nullptr);
    EXPECT_EQ(MagnifyVirtualPoint({8192, 0}, r).X, 0);
    EXPECT_EQ(MagnifyVirtualPoint({16384, 0}, r).X, 640);
    // The zoom of the X axis serves both axes: the visible part's top edge is at Y 0.
    EXPECT_EQ(MagnifyVirtualPoint({8192, 6144}, r).Y, 0);
    // Areas zoom each axis by its own factor: with a zoom twice as tall as wide, Y half as much.
    r.FZoomRect = {0, 0, 0.5f, 1};
    EXPECT_EQ(MagnifyVirtualPoint({4096, 6144}, r), (TPoint{320, 480}));
    EXPECT_EQ(MagnifyVirtualAreaPoint({4096, 6144}, r), (TPoint{320, 240}));

    // Without zoom on an offset panel: the frame corners land on the panel's.
    r = CreateRenderData({100, 50, 420, 290}, TKWRotationType::rt0, false);
    EXPECT_EQ(MagnifyVirtualRect({0, 0, 16384, 12288}, r), (TRect{100, 50, 420, 290}));
}

TEST(KWRenderingData, KnownImageSizeKeepsThePictureCentreOnThePanelCentre) {
    // A 4:3 picture on a panel twice as wide: the picture's centre (virtual Y = 480 x 16384 / 640)
    // is the panel's centre only with the aspect correction.
    const TPoint size{640, 480};
    const TKWMotionInfoRenderingData corrected = CreateRenderData({0, 0, 1280, 480}, DefaultZoomRect, false, &size);
    EXPECT_EQ(corrected.GetDestWidthForCorrection(), 1280);
    EXPECT_EQ(MagnifyVirtualPoint({8192, 12288 / 2}, corrected), (TPoint{640, 240}));
    const TKWMotionInfoRenderingData plain = CreateRenderData({0, 0, 1280, 480}, DefaultZoomRect, false, nullptr);
    EXPECT_EQ(MagnifyVirtualPoint({8192, 12288 / 2}, plain), (TPoint{640, 480}));
    EXPECT_DOUBLE_EQ(plain.GetImageAspect(), 4.0 / 3.0);
    EXPECT_DOUBLE_EQ(CreateRenderData({}, DefaultZoomRect, false, &size).GetImageAspect(), 640.0 / 480.0);
}

TEST(KWRenderingData, DegenerateViewsGiveNumbersNotUndefinedConversions) {
    // A panel or zoom of no size divides by zero: the results are clamped, never undefined.
    const TPoint size{640, 0};
    for (const TKWMotionInfoRenderingData& r :
         {CreateRenderData({0, 0, 0, 0}, DefaultZoomRect, false, nullptr), CreateRenderData({0, 0, 640, 480}, {0, 0, 0, 0}, false, nullptr),
          CreateRenderData({0, 0, 640, 0}, DefaultZoomRect, false, &size)}) {
        (void)MagnifyVirtualPoint({16384, 16384}, r);
        (void)MagnifyVirtualAreaPoint({-16384, 16384}, r);
    }
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    EXPECT_EQ(RoundHalfEven(-2.5), -2);
    EXPECT_EQ(RoundHalfEven(std::nan("")), 0);
    EXPECT_EQ(RoundHalfEven(INFINITY), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(RoundHalfEven(-INFINITY), std::numeric_limits<int32_t>::min());
}

TEST(KWRenderingData, TrailEndsAtTheFigure) {
    const TKWMotionInfoRenderingData r = CreateRenderData({0, 0, 320, 240}, TKWRotationType::rt0, false);
    const D3DXVECTOR2 path[] = {{0, 0}, {1024, 1024}, {2048, 1024}};
    // The figure at (4096..6144, 2048..4096) virtual = (80..120, 40..80) pixels.
    const TRect figure{4096, 2048, 6144, 4096};
    const auto away = ConvertPathToScreen(r, figure, path, 3, 0x80FF0000);
    ASSERT_EQ(away.size(), 4u);
    EXPECT_EQ(away[1].X, 20);
    EXPECT_EQ(away[1].Y, 20);
    EXPECT_EQ(away[3].X, 100);
    EXPECT_EQ(away[3].Y, 60);
    EXPECT_EQ(away[3].Color, 0x80FF0000u);
    EXPECT_EQ(away[3].RHW, 1.0f);
    const D3DXVECTOR2 reaching[] = {{0, 0}, {5000, 3000}};
    EXPECT_EQ(ConvertPathToScreen(r, figure, reaching, 2, 0).size(), 2u);
    EXPECT_TRUE(ConvertPathToScreen(r, figure, path, 0, 0).empty());
}

TEST(KWRenderingData, RotationTurnsPointsAsThePrivacyMasksTurnThem) {
    // Checked against the privacy masks of the media pipeline, which turn their zones with the picture.
    const TPoints area{{0, 0}, {16384, 0}, {8192, 6000}, {1000, 12000}};
    for (TKWRotationType rotation : {TKWRotationType::rt0, TKWRotationType::rt90, TKWRotationType::rt180, TKWRotationType::rt270}) {
        SCOPED_TRACE(static_cast<int>(rotation));
        IKWDataPtr entry = CreateKWData();
        entry->WriteString("Class", "AlarmDetectorPrivacyMask");
        IKWDataPtr polygon = entry->WriteKWData("Data")->WriteKWData("Zones")->AddKWData()->WriteKWData("Masks")->AddKWData();
        for (const TPoint& p : area) {
            IKWDataPtr point = polygon->AddKWData();
            point->WriteInteger("X", p.X);
            point->WriteInteger("Y", p.Y);
        }
        TKWPrivacyMasks masks(entry);
        masks.Rotate(rotation, 480, 640);
        TKWMask mask{area};
        RotateMask(mask, rotation, 480, 640);
        ASSERT_EQ(masks.Zones().at(0).at(0).size(), area.size());
        for (size_t i = 0; i < area.size(); ++i) EXPECT_EQ(mask[0][i], masks.Zones()[0][0][i]) << i;
    }
    // A quarter turn clockwise: the top left goes to the top right, then to the bottom right.
    int32_t x = 0, y = 0;
    RotatePoint(x, y, TKWRotationType::rt90, 480, 640);
    EXPECT_EQ((TPoint{x, y}), (TPoint{16384, 0}));
    x = 0, y = 0;
    RotatePoint(x, y, TKWRotationType::rt270, 480, 640);
    EXPECT_EQ((TPoint{x, y}), (TPoint{0, 21845}));
    // The 16-bit form clamps what does not fit.
    std::vector<int16_t> packed{0, 0, 16384, 0, 7};
    RotateMask(packed, TKWRotationType::rt270, 100, 1000);
    EXPECT_EQ(packed[1], INT16_MAX);
    EXPECT_EQ(packed[4], 7);
}

TEST(KWRenderingData, HoldAndElapsedTime) {
    EXPECT_EQ(HoldRectInRect({-5, 0, 5, 10}, {0, 0, 100, 100}), TKWDXRect(0, 0, 10, 10));
    EXPECT_EQ(HoldRectInRect({95, 95, 105, 105}, {0, 0, 100, 100}), TKWDXRect(90, 90, 100, 100));
    EXPECT_EQ(HoldRectInRect({-10, -10, 200, 200}, {0, 0, 100, 100}), TKWDXRect(0, 0, 210, 210));
    EXPECT_EQ(FormatElapsedHours(3723004), "01:02:03");
    EXPECT_EQ(FormatElapsedHours(-5), "00:00:00");
}

}  // namespace
}  // namespace kw::visual

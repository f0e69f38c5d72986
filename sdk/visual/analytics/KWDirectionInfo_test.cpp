/*
 * Checks the direction rule from data tree to drawing. DirectionItem builds the tree,
 * MakeMotionInfo parses it, and the result is inspected in three ways: the payload's values, the
 * calls logged by a recording canvas, and pixels read back from a device. The recorder suits exact
 * end points and line counts, the device what finally reaches the picture.
 */
#include "sdk/visual/analytics/KWDirectionInfo.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"
#include "sdk/visual/analytics/KWAnalyticsDeviceTest.h"
#include "sdk/visual/analytics/KWAnalyticsTestTrees.h"
#include "sdk/visual/analytics/KWZonePaper.h"

namespace kw::visual {
namespace {

using namespace kw::visual::testing;
using TKind = TKWAnalyticsCanvasRecorder::TKind;
// The panel size, which also goes into the conversion of boxes and locations to virtual
// coordinates; the expected pixels below hold for this size only.
constexpr int32_t KW = 320, KH = 240;

struct TFig {
    int32_t DegX, DegY;
    double Alarm;
};

// Figures are 40 x 40 boxes placed 60 pixels apart from x = 20, so the fifth covers 260 to 300 and
// a sixth would start at the panel's right edge. DetectorItem fills data, the node that takes the
// rule's keys, while the returned item is what the motion info is made from.
IKWDataPtr DirectionItem(const char* AClass, const std::vector<TFig>& AFigures, bool ALocation = false) {
    IKWDataPtr data;
    IKWDataPtr item = DetectorItem(AClass, data);
    data->WriteDouble("Target_deg", 90);
    data->WriteDouble("Max_delta_deg", 30);
    if (ALocation) {
        // Written in virtual coordinates because drawing maps it back to the screen; the trip
        // there and back is why the position is later compared within a pixel.
        const TPoint v = ConvertScreenToVirtual({40, 200}, KW);
        data->WriteInteger("LocationX", v.X), data->WriteInteger("LocationY", v.Y);
    }
    IKWDataPtr figures = data->WriteKWData("Figures");
    int32_t x = 20;
    for (const TFig& f : AFigures) {
        IKWDataPtr fig = figures->AddKWData();
        fig->WriteInteger("Deg_X", f.DegX), fig->WriteInteger("Deg_Y", f.DegY);
        fig->WriteDouble("AlarmPercent", f.Alarm);
        WriteBox(fig, {x, 20, x + 40, 60}, KW);
        x += 60;
    }
    return item;
}

TEST(KWDirectionInfo, ArrowsAre25PixelsLongTrackingAboveThreeQuartersAndColoursThroughYellow) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The alarm levels sit on either side of the tracking limit: 0.75 is not tracked, 0.76 is. The
    // third figure has no movement and the fourth a NaN level.
    const auto info = MakeMotionInfo<IKWDirectionInfo>(
        DirectionItem("AlarmDetectorDirection", {{3, 4, 0.75}, {300, 400, 0.76}, {0, 0, 0.5}, {1, 0, nan}, {0, 1, 0}}));
    ASSERT_TRUE(info);
    const auto& p = static_cast<TKWDirectionInfo*>(info->GetSelf())->Payload();
    ASSERT_EQ(p.FFigures.size(), 5u);
    EXPECT_EQ(p.FCenter, (TPoint{-1, -1}));
    EXPECT_EQ(p.FTargetDeg, 90);
    EXPECT_EQ(p.FFigures[0]->Arrow(), (D3DXVECTOR2{15, 20}));
    EXPECT_EQ(p.FFigures[1]->Arrow(), (D3DXVECTOR2{15, 20}));
    // a standing object: no arrow and no NaN
    EXPECT_EQ(p.FFigures[2]->Arrow(), (D3DXVECTOR2{0, 0}));
    EXPECT_FALSE(p.FFigures[0]->Tracked());
    EXPECT_TRUE(p.FFigures[1]->Tracked());
    // A NaN level in the data is replaced by 1 at load, whereas the colour function on its own
    // treats NaN as 0, as checked below.
    EXPECT_EQ(p.FFigures[3]->AlarmPercent(), 1.0);
    EXPECT_EQ(DirectionFigureColor(0.5), 0xFFFFFF00u);
    EXPECT_EQ(DirectionFigureColor(0), 0xFF00FF00u);
    EXPECT_EQ(DirectionFigureColor(1), 0xFFFF0000u);
    EXPECT_EQ(DirectionFigureColor(nan), 0xFF00FF00u);

    TKWAnalyticsCanvasRecorder rec;
    info->Draw(rec, CreateRenderData(TKWDXRect{0, 0, KW, KH}, TKWRotationType::rt0, false));
    for (const auto& c : rec.Of(TKind::Line))
        for (D3DXVECTOR2 v : c.Points) ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y));
    // every yellow arrow shaft is 25 pixels long, one a moving object
    int shafts = 0;
    // Colour and width together single out the shafts, because the head's strokes are red and of
    // width 1.
    for (const auto& c : rec.Of(TKind::Line))
        if (c.Color == DIRECTION_ARROW_COLOR && c.Width == 2) {
            ++shafts;
            EXPECT_NEAR(D3DXVec2Length(c.Points[1] - c.Points[0]), 25, 1e-3);
        }
    // Five figures less the one without movement.
    EXPECT_EQ(shafts, 4);
}

TEST(KWDirectionInfo, SignAtThePanelCentreWithoutLocationAndWithoutToleranceForUnstopping) {
    const auto rd = CreateRenderData(TKWDXRect{0, 0, KW, KH}, TKWRotationType::rt0, false);
    // Keeps the lines in the sign's two colours that are wider than 1, in the order they were
    // drawn.
    auto signLines = [&](const IKWMotionInfoPtr& AInfo) {
        TKWAnalyticsCanvasRecorder rec;
        AInfo->Draw(rec, rd);
        std::vector<TKWAnalyticsCanvasRecorder::TCall> out;
        for (const auto& c : rec.Of(TKind::Line))
            if (c.Color == TKWZonePaper::MainDirectionColor || c.Color == TKWZonePaper::ThresholdColor)
                if (c.Width > 1) out.push_back(c);
        return out;
    };
    const auto direction = MakeMotionInfo<IKWDirectionInfo>(DirectionItem("AlarmDetectorDirection", {}));
    ASSERT_TRUE(direction);
    auto lines = signLines(direction);
    ASSERT_EQ(lines.size(), 3u);  // two tolerance rays, the main one
    for (const auto& l : lines) EXPECT_EQ(l.Points[0], (D3DXVECTOR2{160, 120}));
    // 90 degrees points up, a sixth of the panel long
    EXPECT_NEAR(lines[2].Points[1].x, 160, 1e-3);
    // Screen y grows downwards, so a ray pointing up ends at a smaller y: 120 - 53 = 67. The main
    // ray is drawn last, hence index 2.
    EXPECT_NEAR(lines[2].Points[1].y, 120 - 53, 1e-3);

    const auto unstopping = MakeMotionInfo<IKWUnStoppingInfo>(DirectionItem("AlarmDetectorUnstopping", {}, true));
    ASSERT_TRUE(unstopping);
    EXPECT_EQ(unstopping->GetClassName(), "AlarmDetectorUnstopping");
    lines = signLines(unstopping);
    // Without the tolerance only the main ray is left.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NEAR(lines[0].Points[0].x, 40, 1);
    EXPECT_NEAR(lines[0].Points[0].y, 200, 1);

    // the display detector's settings hide the sign
    auto detector = CreateDisplayDetector(TGUID::NewGuid(), direction, -1, nullptr);
    TKWDirectionDisplayDetectorSettings settings;
    settings.ShowDirection = false;
    TKWAnalyticsCanvasRecorder rec;
    // The tree has no figures, so once the sign is hidden no line may remain. The detector was
    // made without a canvas and draws on the one passed here.
    detector->Draw(rec, rd, &settings);
    EXPECT_TRUE(rec.Of(TKind::Line).empty());
}

class KWDirectionInfoOnDevice : public TAnalyticsDeviceTest {
protected:
    void SetUp() override { StartDevice(KW, KH); }
};

TEST_F(KWDirectionInfoOnDevice, HalfAlarmedObjectFramedInYellowWithItsArrow) {
    const auto info = MakeMotionInfo<IKWDirectionInfo>(DirectionItem("AlarmDetectorDirection", {{1, 0, 0.5}}));
    ASSERT_TRUE(info);
    // The sign would be drawn at the panel's centre and widen the ink measured below.
    info->SetShowDirectionState(false);
    info->Draw(*Canvas, RenderData());
    const auto pic = Picture();
    // the box 20..60 x 20..60: yellow corners, a shaft from (40, 40) to (65, 40)
    EXPECT_EQ(pic.At(21, 20), 0xFFFFFF00u);
    EXPECT_EQ(pic.At(60, 58), 0xFFFFFF00u);
    EXPECT_EQ(pic.At(50, 40), DIRECTION_ARROW_COLOR);
    EXPECT_EQ(pic.At(30, 40), Clear);
    // The box ends at 60, so the rightmost ink belongs to the arrow, whose tip is at 40 + 25 = 65;
    // the range allows for how the strokes cover pixels.
    const TRect ink = Ink(pic);
    EXPECT_GE(ink.Right, 64);
    EXPECT_LE(ink.Right, 67);
}

}  // namespace
}  // namespace kw::visual

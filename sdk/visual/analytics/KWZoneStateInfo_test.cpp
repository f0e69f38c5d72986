#include "sdk/visual/analytics/KWZoneStateInfo.h"

#include <gtest/gtest.h>

#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"
#include "sdk/visual/analytics/KWAnalyticsDeviceTest.h"
#include "sdk/visual/analytics/KWAnalyticsTestTrees.h"
#include "sdk/visual/analytics/KWZonePaper.h"

namespace kw::visual {
namespace {

using namespace kw::visual::testing;
using TKind = TKWAnalyticsCanvasRecorder::TKind;
constexpr int32_t KW = 320, KH = 240;

TEST(KWTurnInfo, LinesTakeTheGoodListInOrderAndWidthFollowsThePanel) {
    IKWDataPtr data;
    IKWDataPtr item = DetectorItem("AlarmDetectorTurn", data);
    data->WriteBoolean("detect_", true);
    IKWDataPtr lines = data->WriteKWData("lines_");
    for (int i = 0; i < 3; ++i) {
        IKWDataPtr l = lines->AddKWData();
        const TPoint a = ConvertScreenToVirtual({10, 20 + 40 * i}, KW), b = ConvertScreenToVirtual({200, 20 + 40 * i}, KW);
        l->WriteInteger("start_virtual_x_", a.X), l->WriteInteger("start_virtual_y_", a.Y);
        l->WriteInteger("end_virtual_x_", b.X), l->WriteInteger("end_virtual_y_", b.Y);
        l->WriteBoolean("is_good_", i == 0);
    }
    IKWDataPtr good = data->WriteKWData("is_good_");
    for (bool g : {false, true, true, true, true}) good->AddBoolean(g);
    const auto info = MakeMotionInfo<IKWTurnInfo>(item);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->GetDetected());
    ASSERT_EQ(info->GetLineCount(), 3);
    EXPECT_FALSE(info->GetLineByIndex(0).FGood);
    EXPECT_TRUE(info->GetLineByIndex(2).FGood);
    EXPECT_EQ(info->GetLineByIndex(3).FStart, (TPoint{}));

    for (const auto& [panel, width] : std::vector<std::pair<float, float>>{{640, 2}, {100, 0.5f}, {1920, 2.5f}}) {
        TKWAnalyticsCanvasRecorder rec;
        info->Draw(rec, CreateRenderData(TKWDXRect{0, 0, panel, panel * 3 / 4}, TKWRotationType::rt0, false));
        const auto drawn = rec.Of(TKind::Line);
        ASSERT_EQ(drawn.size(), 3u);
        EXPECT_EQ(drawn[0].Color, TURN_BAD_LINE_COLOR);
        EXPECT_EQ(drawn[1].Color, TURN_GOOD_LINE_COLOR);
        for (const auto& l : drawn) EXPECT_EQ(l.Width, width) << panel;
    }
}

IKWDataPtr ZoneItem(const char* AClass, int AZones, double AAlarm, bool ALowLight) {
    IKWDataPtr data;
    IKWDataPtr item = DetectorItem(AClass, data);
    if (AAlarm >= 0) data->WriteDouble("AlarmPercent", AAlarm);
    data->WriteBoolean("LowLight", ALowLight);
    data->WriteInteger("ObjLight", 17);
    IKWDataPtr zones = data->WriteKWData("Areas");
    for (int i = 0; i < AZones; ++i) WriteArea(zones, nullptr, {{20 + 150 * i, 40}, {140 + 150 * i, 40}, {140 + 150 * i, 200}, {20 + 150 * i, 200}}, KW);
    return item;
}

class KWZoneStateOnDevice : public TAnalyticsDeviceTest {
protected:
    void SetUp() override { StartDevice(KW, KH); }
};

TEST_F(KWZoneStateOnDevice, DisappearColoursOnlyTheFirstZoneAndCentresTheLowLightTextOnIt) {
    const auto info = MakeMotionInfo<IKWDisappearInfo>(ZoneItem("AlarmDetectorDisappear", 2, 1, true));
    ASSERT_TRUE(info);
    TKWAnalyticsCanvasRecorder rec;
    info->Draw(rec, RenderData());
    const auto texts = rec.Of(TKind::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].Text, "Low Light.\r\nReceived Light: 17");
    EXPECT_EQ(texts[0].TextRect, (TRect{-80, 0, 240, 240}));  // centred on (80, 120)
    EXPECT_TRUE(texts[0].Flag);

    info->Draw(*Canvas, RenderData());
    const auto pic = Picture();
    // the first zone and its border in the alarm colour: opaque red
    EXPECT_EQ(pic.At(60, 60), 0xFFFF0000u);
    EXPECT_EQ(pic.At(140, 100), 0xFFFF0000u);
    // the second in the editor's colours
    EXPECT_TRUE(Near(pic.At(230, 60), OverBlack(ZONE_PAPER_COLOR))) << std::hex << pic.At(230, 60);
    EXPECT_EQ(pic.At(250, 40), ZONE_PAPER_BORDER_COLOR);
    EXPECT_EQ(pic.At(150, 100), Clear);
}

TEST_F(KWZoneStateOnDevice, CrowdZonesAllInTheAlarmColourGreenWithoutALevel) {
    const auto info = MakeMotionInfo<IKWCrowdInfo>(ZoneItem("AlarmDetectorCrowd", 2, -1, false));
    ASSERT_TRUE(info);
    EXPECT_EQ(static_cast<TKWCrowdInfo*>(info->GetSelf())->Payload().FColor, 0xFF00FF00u);
    info->Draw(*Canvas, RenderData());
    const auto pic = Picture();
    EXPECT_EQ(Count(pic, 0xFF00FF00, {20, 40, 140, 200}), 120 * 160);
    EXPECT_EQ(Count(pic, 0xFF00FF00, {170, 40, 290, 200}), 120 * 160);
    EXPECT_EQ(pic.At(150, 100), Clear);
}

}  // namespace
}  // namespace kw::visual

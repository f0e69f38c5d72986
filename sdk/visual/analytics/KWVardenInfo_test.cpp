#include "sdk/visual/analytics/KWVardenInfo.h"

#include <gtest/gtest.h>

#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"
#include "sdk/visual/analytics/KWAnalyticsDeviceTest.h"
#include "sdk/visual/analytics/KWAnalyticsTestTrees.h"
#include "sdk/visual/analytics/KWZonePaper.h"

namespace kw::visual {
namespace {

using namespace kw::visual::testing;
using TKind = TKWAnalyticsCanvasRecorder::TKind;

IKWDataPtr MaskItem(const char* AClass, double AAlarm, std::vector<TPoint> AScreen = {{20, 20}, {140, 20}, {140, 140}, {20, 140}}) {
    IKWDataPtr data;
    IKWDataPtr item = DetectorItem(AClass, data);
    data->WriteInteger("Version", 0x20000);
    data->WriteDouble("AlarmPercent", AAlarm);
    std::vector<int16_t> xy;
    for (TPoint p : AScreen) {
        const TPoint v = ConvertScreenToVirtual(p, 320);
        xy.push_back(int16_t(v.X)), xy.push_back(int16_t(v.Y));
    }
    data->WriteKWData("Masks")->AddInt16Array(xy);
    // an embedded drawing layer, which the kinds on a base never show
    data->WriteKWData("OSD")->WriteKWData("FrameInfo")->WriteKWData("Osd")->WriteString("Name", "L");
    return item;
}

TEST(KWVardenInfo, EveryKindAnswersItsOwnNameOnItsBase) {
    const struct {
        const char* Name;
        TGUID Interface;
    } kinds[] = {
        {"AlarmDetectorEmergencyLanev20", IKWVardenEmergencyLaneInfo::IID},
        {"AlarmDetectorForbiddenZonev20", IKWVardenForbiddenZoneInfo::IID},
        {"AlarmDetectorLanev20", IKWVardenLaneInfo::IID},
        {"AlarmDetectorTrafficFlowv20", IKWVardenTrafficFlowInfo::IID},
        {"AlarmDetectorStopViolationv20", IKWVardenStopPlateInfo::IID},
        {"AlarmDetectorUTurnv20", IKWVardenUTurnInfo::IID},
        {"AlarmDetectorWhiteLineViolationv20", IKWVardenWhiteLineInfo::IID},
        {"AlarmDetectorTrafficLinev20", IKWVardenTrafficLineInfo::IID},
        {"AlarmDetectorWrongWayv20", IKWVardenWrongWayInfo::IID},
        {"AlarmDetectorCongestionv20", IKWVardenCongestionInfo::IID},
        {"AlarmDetectorStoppedObjectv20", IKWVardenStoppedObjectInfo::IID},
    };
    for (const auto& k : kinds) {
        const std::string unversioned = UnversionedDetectorClassName(k.Name);
        const auto info = MakeMotionInfo<IKWMotionInfo>(MaskItem(unversioned.c_str(), 50));
        ASSERT_TRUE(info) << k.Name;
        EXPECT_EQ(info->GetClassName(), k.Name);
        EXPECT_EQ(GetMotionInfoClass(k.Name)->InterfaceID, k.Interface) << k.Name;
        EXPECT_TRUE(info.Query<IKWMotionInfo>()) << k.Name;
        const auto quillon = info.Query<IKWQuillonMotionInfo>();
        ASSERT_TRUE(quillon) << k.Name;
        // only stopped objects, which have a payload of their own, keep the embedded layer
        EXPECT_EQ(bool(quillon->GetQuillonOSDInfo()), std::string(k.Name) == "AlarmDetectorStoppedObjectv20") << k.Name;
        EXPECT_NE(CreateDisplayDetectorSettingsClass(k.Name)->SaveToKWData()->GetCount(), 0) << k.Name;
    }
    // the stop-violation kind is shown by the stop-plate classes
    EXPECT_TRUE(MakeMotionInfo<IKWVardenStopPlateInfo>(MaskItem("AlarmDetectorStopViolation", 0)));
    // lanes stripe their zones, traffic flow (a lane) does not
    auto striped = [](const char* AClass) {
        return static_cast<TKWQuillonIMInfo*>(MakeMotionInfo<IKWQuillonIMInfo>(MaskItem(AClass, 0))->GetSelf())->UseStripTexture();
    };
    EXPECT_TRUE(striped("AlarmDetectorLane"));
    EXPECT_TRUE(striped("AlarmDetectorEmergencyLane"));
    EXPECT_FALSE(striped("AlarmDetectorTrafficFlow"));
}

TEST(KWVardenInfo, StoppedObjectAreasInTheAlarmColours) {
    for (const auto& [alarm, fill, border] : std::vector<std::tuple<double, uint32_t, uint32_t>>{
             {0, 0x6000C800, 0x8000C800}, {100, 0x80FF0000, 0x80FF0000}}) {
        const auto info = MakeMotionInfo<IKWVardenStoppedObjectInfo>(MaskItem("AlarmDetectorStoppedObject", alarm));
        ASSERT_TRUE(info);
        TKWAnalyticsCanvasRecorder rec;
        info->Draw(rec, CreateRenderData(TKWDXRect{0, 0, 320, 240}, TKWRotationType::rt0, false));
        const auto fills = rec.Of(TKind::TriangleList), outlines = rec.Of(TKind::Polygon);
        ASSERT_EQ(fills.size(), 1u);
        ASSERT_EQ(outlines.size(), 1u);
        EXPECT_EQ(fills[0].Vertices[0].color, fill) << alarm;
        EXPECT_EQ(outlines[0].Color, border) << alarm;
        TKWDXRect bound;
        EXPECT_FALSE(info->GetAlarmedFiguresBound(bound));  // no tracker on the frame: no objects
        EXPECT_EQ(bound.Left(), 2147483648.f);
    }
}

class KWVardenOnDevice : public TAnalyticsDeviceTest {
protected:
    void SetUp() override { StartDevice(320, 240); }
};

TEST_F(KWVardenOnDevice, LaneZonesStripedTrafficFlowZonesFlat) {
    MakeMotionInfo<IKWMotionInfo>(MaskItem("AlarmDetectorLane", 0))->Draw(*Canvas, RenderData());
    MakeMotionInfo<IKWMotionInfo>(MaskItem("AlarmDetectorTrafficFlow", 0, {{180, 20}, {300, 20}, {300, 140}, {180, 140}}))
        ->Draw(*Canvas, RenderData());
    const auto pic = Picture();
    const uint32_t fill = OverBlack(0x6000C800), band = OverBlack(0x8000C800);
    auto count = [&](TRect AIn, uint32_t AColor) {
        int n = 0;
        for (int32_t y = AIn.Top; y < AIn.Bottom; ++y)
            for (int32_t x = AIn.Left; x < AIn.Right; ++x) n += Near(pic.At(uint32_t(x), uint32_t(y)), AColor, 1);
        return n;
    };
    const TRect lane{30, 30, 130, 130}, flow{190, 30, 290, 130};
    EXPECT_GT(count(lane, fill), 3000);
    EXPECT_GT(count(lane, band), 3000);
    EXPECT_EQ(count(lane, fill) + count(lane, band), 100 * 100);
    EXPECT_EQ(count(flow, fill), 100 * 100);
}

}  // namespace
}  // namespace kw::visual

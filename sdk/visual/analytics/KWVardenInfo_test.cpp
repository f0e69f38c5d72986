/*
 * Follows the traffic kinds from a detector tree to what they draw. MaskItem and RedStopItem build
 * the trees in memory, MakeMotionInfo turns a tree into an info, and the tests then read its
 * payload or let it draw. One group of tests draws into a recorder, where the calls can be counted
 * and their colours, texts and vertices compared. The tests on the device fixture draw real pixels
 * and read the picture back, which shows sizes, stripes and overlaps that recorded calls alone
 * would not. Settings are tried both directly and through a display detector.
 */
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

// Builds one detector item with a single mask; the default is a square of 120 by 120 pixels with
// its corner at (20, 20). The item is returned, while the version, the alarm and the mask go into
// the data node that DetectorItem hands back.
IKWDataPtr MaskItem(const char* AClass, double AAlarm, std::vector<TPoint> AScreen = {{20, 20}, {140, 20}, {140, 140}, {20, 140}}) {
    IKWDataPtr data;
    IKWDataPtr item = DetectorItem(AClass, data);
    data->WriteInteger("Version", 0x20000);
    data->WriteDouble("AlarmPercent", AAlarm);
    std::vector<int16_t> xy;
    for (TPoint p : AScreen) {
        // The tree holds virtual coordinates, so the wanted pixels are converted for a target 320
        // wide. The expected pixels in a test therefore hold only when it draws at that width.
        const TPoint v = ConvertScreenToVirtual(p, 320);
        // A mask is one flat array of 16-bit values, X and Y in turn, so four corners give eight
        // entries.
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
        {"AlarmDetectorMultiTripwirev20", IKWVardenMultiTripwireInfo::IID},
        {"AlarmDetectorWrongTurnv20", IKWVardenWrongTurnInfo::IID},
    };
    for (const auto& k : kinds) {
        // The tree carries the class name without its version and 0x20000 beside it, while the
        // info must answer the v20 name. A kind registered under the wrong name or version fails
        // here.
        const std::string unversioned = UnversionedDetectorClassName(k.Name);
        const auto info = MakeMotionInfo<IKWMotionInfo>(MaskItem(unversioned.c_str(), 50));
        ASSERT_TRUE(info) << k.Name;
        EXPECT_EQ(info->GetClassName(), k.Name);
        // The registered class must also name the kind's own interface. A kind derived from
        // another, such as traffic flow from lane, could otherwise pass with the interface of its
        // base.
        EXPECT_EQ(GetMotionInfoClass(k.Name)->InterfaceID, k.Interface) << k.Name;
        EXPECT_TRUE(info.Query<IKWMotionInfo>()) << k.Name;
        const auto quillon = info.Query<IKWQuillonMotionInfo>();
        ASSERT_TRUE(quillon) << k.Name;
        // only the kinds with a payload of their own keep the embedded layer
        EXPECT_EQ(bool(quillon->GetQuillonOSDInfo()), std::string(k.Name) == "AlarmDetectorStoppedObjectv20" ||
                                                             std::string(k.Name).find("Tripwire") != std::string::npos ||
                                                             std::string(k.Name) == "AlarmDetectorWrongTurnv20") << k.Name;
        // The settings are looked up under the same versioned name as the info, and a saved tree
        // with no entries would mean that nothing of them is kept.
        EXPECT_NE(CreateDisplayDetectorSettingsClass(k.Name)->SaveToKWData()->GetCount(), 0) << k.Name;
    }
    // the stop-violation kind is shown by the stop-plate classes
    EXPECT_TRUE(MakeMotionInfo<IKWVardenStopPlateInfo>(MaskItem("AlarmDetectorStopViolation", 0)));
    // lanes stripe their zones, traffic flow (a lane) does not
    auto striped = [](const char* AClass) {
        // The info is a temporary that lives until the end of this full expression, so the flag
        // has to be read in the same statement.
        return static_cast<TKWQuillonIMInfo*>(MakeMotionInfo<IKWQuillonIMInfo>(MaskItem(AClass, 0))->GetSelf())->UseStripTexture();
    };
    EXPECT_TRUE(striped("AlarmDetectorLane"));
    EXPECT_TRUE(striped("AlarmDetectorEmergencyLane"));
    EXPECT_FALSE(striped("AlarmDetectorTrafficFlow"));
}

TEST(KWVardenInfo, StoppedObjectAreasInTheAlarmColours) {
    // The two ends of the alarm scale: at 0 a green fill with a denser outline (alpha 0x60 against
    // 0x80), at 100 the same half-transparent red for both.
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
        // With no objects to enclose, the left edge reads 2^31, which is what the largest 32-bit
        // integer becomes when rounded to a float.
        EXPECT_EQ(bound.Left(), 2147483648.f);
    }
}

TEST(KWVardenInfo, MultiTripwireGroupsWithTheirSequenceNumbersOnTheMiddleSegment) {
    IKWDataPtr data;
    IKWDataPtr item = DetectorItem("AlarmDetectorWrongTurn", data);
    data->WriteInteger("Version", 0x20000);
    IKWDataPtr groups = data->WriteKWData("LineGroups");
    IKWDataPtr g = groups->AddKWData();
    IKWDataPtr lines = g->WriteKWData("Lines");
    // Each segment starts where the one before ended, so three segments make a polyline of four
    // points, X from 0 to 3000.
    for (int i = 0; i < 3; ++i) {
        IKWDataPtr l = lines->AddKWData();
        l->WriteInteger("X0", 1000 * i), l->WriteInteger("Y0", 0), l->WriteInteger("X1", 1000 * (i + 1)), l->WriteInteger("Y1", 0);
    }
    IKWDataPtr crossed = g->WriteKWData("IndexesOfCrossedLines");
    // Index 9 lies past the end of the polyline and must be ignored, not written beyond the
    // colours.
    for (int32_t i : {0, 2, 9}) crossed->AddInteger(i);
    g->WriteInteger("SequenceNumber", 7);
    groups->AddKWData();  // no lines: a single point
    const auto info = MakeMotionInfo<IKWVardenWrongTurnInfo>(item);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetClassName(), "AlarmDetectorWrongTurnv20");
    const auto& p = static_cast<TKWVardenMultiTripwireInfo*>(info->GetSelf())->Data();
    // The wrong-turn kind takes over the constructor and payload of the multi-tripwire, so the
    // payload keeps that name although the info answers its own.
    EXPECT_EQ(p.GetMotionDetectorClassName(), "AlarmDetectorMultiTripwirev20");
    ASSERT_EQ(p.FLineGroup.size(), 2u);
    // There is one colour per point, and a segment takes the colour at its first point. Indexes 0
    // and 2 are red; the fourth entry belongs to the last point, where no segment starts.
    EXPECT_EQ(p.FLineGroup[0].FLineColors, (std::vector<uint32_t>{0x80FF0000, 0x8000FF00, 0x80FF0000, 0x8000FF00}));
    EXPECT_EQ(p.FLineGroup[1].FLines, (TPoints{{0, 0}}));
    EXPECT_EQ(p.FLineGroup[1].FLineColors, std::vector<uint32_t>{0x8000FF00});

    auto detector = CreateDisplayDetector(TGUID::NewGuid(), info, -1, nullptr);
    auto settings = CreateDisplayDetectorSettingsClass("AlarmDetectorWrongTurnv20");
    auto* own = dynamic_cast<TKWVardenMultiTripwireDisplayDetectorSettings*>(settings.get());
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->ShowSequenceNumbers);
    own->ShowSequenceNumbers = true;
    const auto rd = CreateRenderData(TKWDXRect{0, 0, 640, 480}, TKWRotationType::rt0, false);
    TKWAnalyticsCanvasRecorder rec;
    // Drawn through the detector because the info's own Draw takes no settings; the flag has to
    // reach the info before the number can appear.
    detector->Draw(rec, rd, settings.get());
    const auto texts = rec.Of(TKind::Text);
    // Just one number is drawn: the second group is a single point and so has no middle segment to
    // carry one.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].Text, "7");
    // on the segment from point 1 to point 2
    const TPoint p1 = MagnifyVirtualPoint({1000, 0}, rd), p2 = MagnifyVirtualPoint({2000, 0}, rd);
    EXPECT_EQ((texts[0].TextRect.Left + texts[0].TextRect.Right) / 2, (p1.X + p2.X) / 2);
    // Three segments from the first group and none from the lone point.
    EXPECT_EQ(rec.Of(TKind::Line).size(), 3u);
    // a loaded tree without the key switches the numbers off
    own->LoadFromKWData(CreateKWData());
    EXPECT_FALSE(own->ShowSequenceNumbers);
}

// Builds a red-stop item with a stop line of three segments and the given lamps, placed in pixels
// of a target 320 wide. Of the crossed indexes 1 and 7, only 1 lies on the line.
IKWDataPtr RedStopItem(const std::vector<std::tuple<TPoint, bool, const char*>>& ALamps) {
    IKWDataPtr data;
    IKWDataPtr item = DetectorItem("AlarmDetectorRedStop", data);
    data->WriteInteger("Version", 0x20000);
    IKWDataPtr lines = data->WriteKWData("Lines");
    for (int i = 0; i < 3; ++i) {
        IKWDataPtr l = lines->AddKWData();
        l->WriteInteger("X0", 1000 * i), l->WriteInteger("Y0", 8000), l->WriteInteger("X1", 1000 * (i + 1)), l->WriteInteger("Y1", 8000);
    }
    IKWDataPtr crossed = data->WriteKWData("IndexesOfCrossedLines");
    for (int32_t i : {1, 7}) crossed->AddInteger(i);
    IKWDataPtr lamps = data->WriteKWData("TrafficLight")->WriteKWData("LightComponents");
    for (const auto& [at, lit, type] : ALamps) {
        const TPoint v = ConvertScreenToVirtual(at, 320);
        IKWDataPtr l = lamps->AddKWData();
        l->WriteInteger("X", v.X), l->WriteInteger("Y", v.Y), l->WriteBoolean("State", lit);
        // A null type leaves the key out, so that a lamp without a type can be tested as well as
        // one with an unknown type.
        if (type) l->WriteString("Type", type);
    }
    return item;
}

TEST(KWVardenInfo, RedStopLampsIndicatorOrderAndSettings) {
    // The four lamps cover a type in capitals, a dark lamp of the same type, an unknown type and a
    // missing one.
    const auto info = MakeMotionInfo<IKWVardenRedStopInfo>(
        RedStopItem({{{10, 10}, true, "MAINRED"}, {{30, 10}, false, "mainRed"}, {{50, 10}, true, "blue"}, {{70, 10}, true, nullptr}}));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetClassName(), "AlarmDetectorRedStopv20");
    const auto& p = static_cast<TKWVardenRedStopInfo*>(info->GetSelf())->Data();
    EXPECT_EQ(p.FStopLineColors, (std::vector<uint32_t>{0x8000FF00, 0x80FF0000, 0x8000FF00, 0x8000FF00}));
    ASSERT_EQ(p.GetLightCount(), 4);
    EXPECT_EQ(p.GetLight(0).LightType, TLightType::ltMainRed);
    EXPECT_EQ(p.GetLight(0).Color, 0xFFDC0000u);
    EXPECT_EQ(p.GetLight(0).Border, 0xFFFF0000u);
    for (int i : {2, 3}) {
        EXPECT_EQ(p.GetLight(i).LightType, TLightType::ltUnknown);
        EXPECT_EQ(p.GetLight(i).Color, 0xFFFFFFFFu);
    }
    EXPECT_THROW(p.GetLight(4), std::out_of_range);
    // One lit lamp of the type is enough: the first main red lamp is lit, the second is dark.
    EXPECT_TRUE(p.CheckLightState(TLightType::ltMainRed));
    EXPECT_FALSE(p.CheckLightState(TLightType::ltMainGreen));

    // the indicator: green over red over orange, none without a lit main lamp
    auto indicator = [](const std::vector<std::tuple<TPoint, bool, const char*>>& ALamps) {
        // Every lamp, lit or dark, gives one filled polygon and the indicator comes last. Two
        // lamps thus give two fills without an indicator and three with it, and 0 stands for no
        // indicator.
        TKWAnalyticsCanvasRecorder rec;
        MakeMotionInfo<IKWVardenRedStopInfo>(RedStopItem(ALamps))->Draw(rec, CreateRenderData(TKWDXRect{0, 0, 640, 480}, TKWRotationType::rt0, false));
        const auto fills = rec.Of(TKind::FilledPolygon);
        return fills.size() > ALamps.size() ? fills.back().Color : 0u;
    };
    EXPECT_EQ(indicator({{{1, 1}, true, "mainred"}, {{2, 2}, true, "maingreen"}}), 0xFF00DC00u);
    EXPECT_EQ(indicator({{{1, 1}, true, "mainorange"}}), 0xFFDCDC00u);
    // Neither a dark main lamp nor a lit lamp of another type may switch the indicator on.
    EXPECT_EQ(indicator({{{1, 1}, false, "mainred"}, {{2, 2}, true, "other"}}), 0u);

    // placed in the panel's own corner (the panel at the target's origin: (609, 449))
    TPoint centre;
    float radius = 0;
    TKWVardenRedStopInfo::IndicatorPlace({0, 0, 640, 480}, centre, radius);
    // The radius of 26.4 and a gap of 4.8 put the centre at 640 - 31.2 = 608.8 and 480 - 31.2 =
    // 448.8, rounded to 609 and 449.
    EXPECT_EQ(centre, (TPoint{609, 449}));
    EXPECT_NEAR(radius, 26.4, 1e-4);
    TKWVardenRedStopInfo::IndicatorPlace({100, 50, 740, 530}, centre, radius);
    // The same panel size moved by (100, 50) moves the centre by exactly that much.
    EXPECT_EQ(centre, (TPoint{709, 499}));

    TKWVardenRedStopDisplayDetectorSettings settings;
    // Row 102 is toggled twice and ends where it began, 104 is no row of these settings, and 103
    // is switched off once.
    settings.OnOSDClick(102), settings.OnOSDClick(102), settings.OnOSDClick(104), settings.OnOSDClick(103);
    EXPECT_TRUE(settings.ShowMainTrafficLight);
    EXPECT_FALSE(settings.ShowAdditionalTrafficLights);
    settings.LoadFromKWData(CreateKWData());
    // The empty tree must not bring back the default of true; the multi-tripwire flag, in
    // contrast, falls back to false.
    EXPECT_FALSE(settings.ShowAdditionalTrafficLights);
    EXPECT_TRUE(settings.ShowForbiddenLine);
}

class KWVardenOnDevice : public TAnalyticsDeviceTest {
protected:
    void SetUp() override { StartDevice(320, 240); }
};

TEST_F(KWVardenOnDevice, LitLampsLargerThanDarkOnesAndTheIndicatorInTheCorner) {
    const auto info = MakeMotionInfo<IKWVardenRedStopInfo>(RedStopItem({{{40, 40}, true, "mainred"}, {{80, 40}, false, "maingreen"}}));
    ASSERT_TRUE(info);
    info->Draw(*Canvas, RenderData());
    const auto pic = Picture();
    EXPECT_EQ(pic.At(40, 40), 0xFFDC0000u);
    // Eight pixels from the centre lies within the lit radius of 10 but outside the dark radius of
    // 6, so the same offset tells the two sizes apart.
    EXPECT_EQ(pic.At(40 + 8, 40), 0xFFDC0000u);  // radius 10
    EXPECT_EQ(pic.At(80, 40), 0xFF00DC00u);
    EXPECT_EQ(pic.At(80 + 8, 40), Clear);  // radius 6
    // 240 pixels high: S = 13.2, centre (320 - 13.2 - 2.4, 240 - 13.2 - 2.4) = (304, 224)
    EXPECT_EQ(pic.At(304, 224), 0xFFDC0000u);
    // Eleven pixels above the centre is still inside the radius of 13.2, fifteen is outside.
    EXPECT_EQ(pic.At(304, 224 - 11), 0xFFDC0000u);
    EXPECT_EQ(pic.At(304, 224 - 15), Clear);
}

TEST_F(KWVardenOnDevice, LaneZonesStripedTrafficFlowZonesFlat) {
    MakeMotionInfo<IKWMotionInfo>(MaskItem("AlarmDetectorLane", 0))->Draw(*Canvas, RenderData());
    // Both zones go into one picture; their X ranges, 20 to 140 and 180 to 300, keep them from
    // blending into each other.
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
    // Both rectangles stay 10 pixels inside their zones, so that the outlines are not counted.
    const TRect lane{30, 30, 130, 130}, flow{190, 30, 290, 130};
    EXPECT_GT(count(lane, fill), 3000);
    EXPECT_GT(count(lane, band), 3000);
    // Fill and band together must account for all 10000 pixels. A gap between stripes would leave
    // the background, and an overlap would blend twice into a third colour.
    EXPECT_EQ(count(lane, fill) + count(lane, band), 100 * 100);
    EXPECT_EQ(count(flow, fill), 100 * 100);
}

}  // namespace
}  // namespace kw::visual

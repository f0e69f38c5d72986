/*
 * Builds result trees for the area and rotation detectors, turns them into motion infos by class
 * name, and checks the parsed values and the painting. Two tests count and compare calls on a
 * recording canvas, one reads pixels back from a device. Each covers the show setting, since
 * without it the detectors paint nothing.
 */
#include "sdk/visual/analytics/KWQuillonAreaInfo.h"

#include <gtest/gtest.h>

#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"
#include "sdk/visual/analytics/KWAnalyticsDeviceTest.h"
#include "sdk/visual/analytics/KWAnalyticsTestTrees.h"

namespace kw::visual {
namespace {

using namespace kw::visual::testing;
using TKind = TKWAnalyticsCanvasRecorder::TKind;

// The item carries the plain class name; together with Version 0x20000 it is expected to produce
// the class registered with "v20" at the end. AData receives the data node for the test to fill.
IKWDataPtr Item(const char* AClass, IKWDataPtr& AData) {
    IKWDataPtr item = DetectorItem(AClass, AData);
    AData->WriteInteger("Version", 0x20000);
    return item;
}

TKWCoverDisplayDetectorSettings Shown(bool AShow) {
    TKWCoverDisplayDetectorSettings s;
    s.ShowMask = AShow;
    return s;
}

TEST(KWQuillonAreaInfo, AbandonedObjectsFramedInTheirAlarmColourOnlyWhileShown) {
    IKWDataPtr data;
    IKWDataPtr item = Item("AlarmDetectorAbandonedObject", data);
    // Three corner points as x, y pairs, so one triangle, which gives the single polygon expected
    // below.
    data->WriteKWData("Masks")->AddInt16Array({100, 100, 5000, 100, 5000, 5000});
    IKWDataPtr list = data->WriteKWData("AbandonedObjects");
    for (double alarm : {0.0, 50.0, 100.0}) {
        IKWDataPtr o = list->AddKWData();
        o->WriteDouble("AlarmPercent", alarm);
        IKWDataPtr r = o->WriteKWData("Rect");
        r->WriteInteger("X1", 1000), r->WriteInteger("Y1", 1000), r->WriteInteger("X2", 3000), r->WriteInteger("Y2", 3000);
    }
    const auto info = MakeMotionInfo<IKWQuillonAbandonedObjectInfo>(item);
    ASSERT_TRUE(info);
    // The interface has no access to the objects, so the test goes through GetSelf. The cast is
    // valid because the query above succeeded for this class's interface.
    const auto& objects = static_cast<TKWQuillonAbandonedObjectInfo*>(info->GetSelf())->Data().FAbandonedObjects;
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0]->Color(), 0x6000C800u);  // the device's alarm green
    EXPECT_EQ(objects[2]->Color(), 0x80FF0000u);  // and red
    // Each channel is halfway: alpha 0x60 and 0x80 give 0x70, red 0 and 255 give 127.5, rounded up
    // to 0x80, and green 0xC8 gives 0x64.
    EXPECT_EQ(objects[1]->Color(), 0x70806400u);  // half way

    const auto rd = CreateRenderData(TKWDXRect{0, 0, 640, 480}, TKWRotationType::rt0, false);
    auto detector = CreateDisplayDetector(TGUID::NewGuid(), info, -1, nullptr);
    TKWAnalyticsCanvasRecorder hidden;
    // With null settings the show flag keeps its initial false, so not one call may reach the
    // canvas.
    detector->Draw(hidden, rd, nullptr);
    EXPECT_TRUE(hidden.Calls.empty());
    auto settings = Shown(true);
    TKWAnalyticsCanvasRecorder rec;
    detector->Draw(rec, rd, &settings);
    EXPECT_EQ(rec.Of(TKind::Polygon).size(), 1u);
    const auto lines = rec.Of(TKind::Line);
    // Each frame is made of eight line calls, so three objects give 24.
    ASSERT_EQ(lines.size(), 3u * 8);
    for (const auto& l : lines) EXPECT_EQ(l.Width, 2);
}

TEST(KWQuillonAreaInfo, RotationLinesGoodInGreenWidthByPanelAndShownByTheCoverSetting) {
    IKWDataPtr data;
    IKWDataPtr item = Item("AlarmDetectorRotation", data);
    IKWDataPtr lines = data->WriteKWData("Lines");
    for (int i = 0; i < 2; ++i) {
        IKWDataPtr l = lines->AddKWData();
        l->WriteInteger("X0", 0), l->WriteInteger("Y0", 1000 * i), l->WriteInteger("X1", 8000), l->WriteInteger("Y1", 1000 * i);
    }
    IKWDataPtr good = data->WriteKWData("IsGood");
    // One flag for two lines, on purpose: the second line must stay bad rather than read past the
    // end of the list.
    good->AddBoolean(true);
    const auto info = MakeMotionInfo<IKWQuillonRotationInfo>(item);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->GetLineByIndex(0).FGood);
    EXPECT_FALSE(info->GetLineByIndex(1).FGood);
    auto detector = CreateDisplayDetector(TGUID::NewGuid(), info, -1, nullptr);
    // Created by name to check the registration too; the assertion after it is what makes the
    // static_cast below valid.
    auto settings = CreateDisplayDetectorSettingsClass("AlarmDetectorRotationv20");
    ASSERT_TRUE(dynamic_cast<TKWCoverDisplayDetectorSettings*>(settings.get()));
    static_cast<TKWCoverDisplayDetectorSettings*>(settings.get())->ShowMask = true;
    // Width is panel / 320 with limits: 160 gives 0.5, 640 gives 2, and 1920 would give 6 but is
    // held at 2.5.
    for (const auto& [panel, width] : std::vector<std::pair<float, float>>{{160, 0.5f}, {1920, 2.5f}, {640, 2}}) {
        TKWAnalyticsCanvasRecorder rec;
        detector->Draw(rec, CreateRenderData(TKWDXRect{0, 0, panel, panel * 3 / 4}, TKWRotationType::rt0, false), settings.get());
        const auto drawn = rec.Of(TKind::Line);
        ASSERT_EQ(drawn.size(), 2u);
        EXPECT_EQ(drawn[0].Color, 0x8000FF00u);
        EXPECT_EQ(drawn[1].Color, 0x80FF0000u);
        EXPECT_EQ(drawn[0].Width, width);
    }
}

class KWQuillonAreaOnDevice : public TAnalyticsDeviceTest {
protected:
    void SetUp() override { StartDevice(320, 240); }
};

TEST_F(KWQuillonAreaOnDevice, CoverAreaInTheAlarmColourAndNothingForAnEmptyMask) {
    IKWDataPtr data;
    IKWDataPtr item = Item("AlarmDetectorCover", data);
    data->WriteDouble("AlarmPercent", 100);
    // Starts from pixels and converts to virtual units, so the painted rectangle can be compared
    // with round numbers. The results fit int16_t: 200 of 320 pixels is 10240 of 16384 units.
    const TPoint a = ConvertScreenToVirtual({40, 40}, 320), b = ConvertScreenToVirtual({200, 160}, 320);
    data->WriteKWData("Masks")->AddInt16Array({int16_t(a.X), int16_t(a.Y), int16_t(b.X), int16_t(a.Y), int16_t(b.X), int16_t(b.Y),
                                               int16_t(a.X), int16_t(b.Y)});
    const auto cover = MakeMotionInfo<IKWCoverInfo>(item);
    ASSERT_TRUE(cover);
    auto settings = Shown(true);
    // No detector is involved here, so the test must pass the settings on itself before drawing.
    cover->UpdateSettings(&settings);
    cover->Draw(*Canvas, RenderData());
    IKWDataPtr emptyData;
    IKWDataPtr empty = Item("AlarmDetectorStolenObject", emptyData);
    // The node exists but holds no areas, a different case from a missing node.
    emptyData->WriteKWData("Masks");
    const auto stolen = MakeMotionInfo<IKWStolenObjectInfo>(empty);
    ASSERT_TRUE(stolen);
    EXPECT_EQ(stolen->GetMaskBound(), (TKWDXRect{0, 0, 0, 0}));
    stolen->UpdateSettings(&settings);
    stolen->Draw(*Canvas, RenderData());
    const auto pic = Picture();
    // Both infos were drawn on the same canvas, so this also proves that the empty mask added no
    // ink. Right and bottom are exclusive: the last painted column is 200 and the last row 160.
    EXPECT_EQ(Ink(pic), (TRect{40, 40, 201, 161}));
    // A point well inside the area: at 100 percent it is the pure alarm red at about half opacity,
    // blended over the black background.
    EXPECT_TRUE(Near(pic.At(100, 100), OverBlack(0x80FF0000)));
}

}  // namespace
}  // namespace kw::visual

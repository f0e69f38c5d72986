#include "sdk/visual/analytics/KWQuillonRuleInfo.h"

#include <gtest/gtest.h>

#include "clientcommon/media/KWVideoFrame.h"
#include "main/lib/base/cdata/cdata_serial.h"
#include "main/lib/vca/testing/encoded_clip_run.h"
#include "main/lib/vca/testing/tracker_detector_rig.h"
#include "main/lib/vca/vca_entry.h"
#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"
#include "sdk/visual/analytics/KWAnalyticsDeviceTest.h"
#include "sdk/visual/analytics/KWAnalyticsTestTrees.h"
#include "sdk/visual/analytics/KWZonePaper.h"

namespace kw::visual {
namespace {

using namespace kw::visual::testing;
using TKind = TKWAnalyticsCanvasRecorder::TKind;

IKWDataPtr ToKWData(const kwlib::CData& ARecord) {
    std::vector<uint8_t> bytes(static_cast<size_t>(kwlib::CDataSerialSize(ARecord)));
    kwlib::CDataSerialWrite(ARecord, reinterpret_cast<char*>(bytes.data()));
    return CreateKWDataFromBytes(bytes);
}

IKWDataPtr RuleItem(const char* AClass, IKWDataPtr& AData) {
    IKWDataPtr item = DetectorItem(AClass, AData);
    AData->WriteInteger("Version", 0x20000);
    return item;
}

void AddLine(const IKWDataPtr& AList, int32_t X0, int32_t Y0, int32_t X1, int32_t Y1) {
    IKWDataPtr l = AList->AddKWData();
    l->WriteInteger("X0", X0), l->WriteInteger("Y0", Y0), l->WriteInteger("X1", X1), l->WriteInteger("Y1", Y1);
}

TEST(KWQuillonRuleInfo, TripwireColoursCrossedSegmentsAndIgnoresIndexesOutsideTheLine) {
    IKWDataPtr data;
    IKWDataPtr item = RuleItem("AlarmDetectorTripwire", data);
    data->WriteString("AlarmDirection", "lefttoright");
    IKWDataPtr lines = data->WriteKWData("Lines");
    AddLine(lines, 0, 0, 1000, 0), AddLine(lines, 1000, 0, 1000, 1000), AddLine(lines, 1000, 1000, 2000, 1000);
    IKWDataPtr crossed = data->WriteKWData("IndexesOfCrossedLines");
    for (int32_t i : {1, 7, -1}) crossed->AddInteger(i);
    const auto info = MakeMotionInfo<IKWQuillonTripwireInfo>(item);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetClassName(), "AlarmDetectorTripwirev20");
    const auto& p = static_cast<TKWQuillonTripwireInfo*>(info->GetSelf())->Data();
    EXPECT_EQ(p.FLineColors, (std::vector<uint32_t>{0x8000FF00, 0x80FF0000, 0x8000FF00, 0x8000FF00}));
    EXPECT_EQ(p.FForbiddenDirection, TKWTripWireForbieddenDirection::twfBoth);
    EXPECT_EQ(info->GetMaskBound(), (TKWDXRect{0, 0, 2000, 1000}));

    IKWDataPtr bare;
    const auto none = MakeMotionInfo<IKWQuillonTripwireInfo>(RuleItem("AlarmDetectorTripwire", bare));
    TKWDXRect bound;
    EXPECT_FALSE(none->GetLineBound(bound));
    EXPECT_EQ(none->GetMaskBound(), (TKWDXRect{0, 0, 0, 0}));
}

TEST(KWQuillonRuleInfo, PeopleCounterShowsNothingWithoutSettingsAndTakesItsOwnLineAndBoxes) {
    IKWDataPtr data;
    IKWDataPtr item = RuleItem("AlarmDetectorPeopleCounter", data);
    AddLine(data->WriteKWData("Lines"), 0, 0, 500, 500);
    IKWDataPtr line = data->WriteKWData("Line");
    line->WriteInteger("X0", 100), line->WriteInteger("Y0", 2000), line->WriteInteger("X1", 9000), line->WriteInteger("Y1", 2000);
    IKWDataPtr last = data->WriteKWData("Last");
    last->WriteInteger("X0", 1000), last->WriteInteger("Y0", 1000), last->WriteInteger("X1", 3000), last->WriteInteger("Y1", 3000);
    const auto info = MakeMotionInfo<IKWQuillonPeopleCounterInfo>(item);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetClassName(), "AlarmDetectorPeopleCounterv20");
    const auto& p = static_cast<TKWQuillonTripwireInfo*>(info->GetSelf())->Data();
    EXPECT_EQ(p.FMask, (TPoints{{100, 2000}, {9000, 2000}}));
    EXPECT_EQ(p.FRects, (std::vector<TRect>{{}, {}, {1000, 1000, 3000, 3000}}));

    const auto rd = CreateRenderData(TKWDXRect{0, 0, 640, 480}, TKWRotationType::rt0, false);
    auto detector = CreateDisplayDetector(TGUID::NewGuid(), info, -1, nullptr);
    TKWAnalyticsCanvasRecorder nothing;
    detector->Draw(nothing, rd, nullptr);
    EXPECT_TRUE(nothing.Of(TKind::Line).empty());
    auto settings = CreateDisplayDetectorSettingsClass("AlarmDetectorPeopleCounterv20");
    ASSERT_TRUE(dynamic_cast<TKWQuillonPeopleCounterDisplayDetectorSettings*>(settings.get()));
    TKWAnalyticsCanvasRecorder shown;
    detector->Draw(shown, rd, settings.get());
    EXPECT_EQ(shown.Of(TKind::Line).size(), 1u);
    EXPECT_EQ(shown.Of(TKind::Polygon).size(), 3u);  // the three boxes' outlines
    // the settings' tree: no forbidden directions, no layer settings of its own
    EXPECT_FALSE(settings->SaveToKWData()->ReadBoolean("ShowDirs", true));
}

TEST(KWQuillonRuleInfo, DirectionArrowAtThePanelCentreAndNoneForMinusOneDegrees) {
    const auto rd = CreateRenderData(TKWDXRect{0, 0, 600, 480}, TKWRotationType::rt0, false);
    for (double deg : {45.0, -1.0}) {
        IKWDataPtr data;
        IKWDataPtr item = RuleItem("AlarmDetectorDirection", data);
        data->WriteDouble("AlarmDirectionDeg", deg);
        data->WriteDouble("AlarmDirectionDegRange", 20);
        data->WriteKWData("Masks")->AddInt16Array({100, 100, 5000, 100, 5000, 5000});
        const auto info = MakeMotionInfo<IKWQuillonDirectionInfo>(item);
        ASSERT_TRUE(info);
        TKWAnalyticsCanvasRecorder rec;
        info->Draw(rec, rd);
        EXPECT_EQ(rec.Of(TKind::Polygon).size(), 1u) << deg;  // the mask either way
        std::vector<TKWAnalyticsCanvasRecorder::TCall> arrows;
        for (const auto& c : rec.Of(TKind::Line))
            if (c.Color == TKWZonePaper::MainDirectionColor && c.Width > 1) arrows.push_back(c);
        if (deg == -1) {
            EXPECT_TRUE(arrows.empty());
        } else {
            ASSERT_EQ(arrows.size(), 1u);
            EXPECT_EQ(arrows[0].Points[0], (D3DXVECTOR2{300, 240}));
            EXPECT_NEAR(D3DXVec2Length(arrows[0].Points[1] - arrows[0].Points[0]), 100, 1e-3);
        }
    }
}

// End to end: the support library's entry rule over its real tracker, which follows an object
// of an encoded clip into the rule's zone; the rule's status and the tracker's record of the
// same frame travel in one frame's motion-info record.
TEST(KWQuillonRuleInfo, TheSupportLibrarysEntryRuleAndTrackerOnOneFrame) {
    kwlib::test::CClipSettings settings;
    settings.frames = 120;
    settings.objects = {{20, 300, 4, 0, 96, 96, 11}};
    kwlib::test::CEncodedTrackedClip clip(settings);
    kwlib::test::TTrackerDetectorRig<kwlib::CVCAEntry> rig("AlarmDetectorEntry", clip.tracker);
    // the right half of the picture (640 pixels are 16384 virtual units)
    kwlib::CData config;
    config.AddData(kwlib::tk::Masks)->Add(kwlib::Token{0}, new kwlib::CInt16Array{8192, 0, 16383, 0, 16383, 12287, 8192, 12287});
    config.Add(kwlib::tk::ViolationTimeMs, int64_t{200});
    ASSERT_TRUE(kwlib::Succeeded(rig.Configure(config)));
    kwlib::CData status, tracker;
    kwlib::test::CClipBox truth{};
    while (clip.Frame([&] {
        clip.tracker->Process();
        kwlib::CData s = rig.Run();
        const kwlib::CData* figures = s.GetData(kwlib::tk::Figures);
        if (figures && figures->Count() > 0 && tracker.Empty()) status = s, tracker = clip.tracker->GetMetadata(), truth = clip.Current().truth[0];
    })) {
    }
    ASSERT_FALSE(tracker.Empty()) << "the rule never reported the object";

    const IKWVideoFramePtr frame = TKWVideoFramePool::GetDefaultPool()->GetVideoFrame();
    TKWVideoFrameMotionInfos infos = frame->GetMotionInfos();
    InitMotionInfoClassLists();
    infos.AddMotionInfoData(TrackingMotionDetectorID, "Tracker", ToKWData(tracker));
    IKWDataPtr item = CreateKWData();
    item->WriteString("Class", "AlarmDetectorEntry");
    // the alarm manager stamps each status with the detector's version when it runs it
    status.Add(kwlib::tk::Version, kwlib::kAlarmDetectorVersion);
    item->WriteKWData("Data", ToKWData(status));
    const TGUID ruleID = TGUID::NewGuid();
    infos.UpdateMotionInfo(ruleID, ruleID, "AlarmDetectorEntry", item);
    const kw::IKWMotionInfoPtr built = infos.GetMotionInfo(ruleID);
    ASSERT_TRUE(built);
    const IPtr<IKWQuillonEntryInfo> info = built.Query<IKWQuillonEntryInfo>();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetClassName(), "AlarmDetectorEntryv20");
    EXPECT_EQ(info->GetMaskBound(), (TKWDXRect{8192, 0, 16383, 12287}));
    ASSERT_EQ(info->GetIntelliFigureCount(), 1u);
    const TKWFigure* object = info->GetIntelliFigureByIndex(0);
    // the tracker's box of the object, in pixels of the clip, is centred on the clip's square
    const TRect box = MagnifyVirtualRect(object->Rect(), CreateRenderData(TKWDXRect{0, 0, 640, 480}, TKWRotationType::rt0, false));
    const double cx = (box.Left + box.Right) / 2.0, cy = (box.Top + box.Bottom) / 2.0;
    EXPECT_TRUE(cx > truth.x0 && cx < truth.x1 && cy > truth.y0 && cy < truth.y1) << cx << "," << cy;

    // drawn: the zone in the rule's alarm colour, the object's corners
    TKWAnalyticsCanvasRecorder rec;
    auto detector = CreateDisplayDetector(ruleID, built.Query<IKWMotionInfo>(), -1, nullptr);
    detector->Draw(rec, CreateRenderData(TKWDXRect{0, 0, 640, 480}, TKWRotationType::rt0, false), nullptr);
    const auto outlines = rec.Of(TKind::Polygon);
    ASSERT_EQ(outlines.size(), 1u);
    EXPECT_EQ(outlines[0].Color, static_cast<TKWQuillonEntryInfo*>(info->GetSelf())->BorderColor());
    EXPECT_EQ(rec.Of(TKind::Line).size(), 8u);
}

class KWQuillonRuleOnDevice : public TAnalyticsDeviceTest {
protected:
    void SetUp() override { StartDevice(320, 240); }
};

TEST_F(KWQuillonRuleOnDevice, AlarmedEntryZoneFilledRedAndTheTripwireSegmentsInTheirColours) {
    IKWDataPtr data;
    IKWDataPtr item = RuleItem("AlarmDetectorEntry", data);
    data->WriteDouble("AlarmPercent", 100);
    const TPoint a = ConvertScreenToVirtual({20, 20}, 320), b = ConvertScreenToVirtual({120, 120}, 320);
    data->WriteKWData("Masks")->AddInt16Array({int16_t(a.X), int16_t(a.Y), int16_t(b.X), int16_t(a.Y), int16_t(b.X), int16_t(b.Y),
                                               int16_t(a.X), int16_t(b.Y)});
    const auto entry = MakeMotionInfo<IKWQuillonEntryInfo>(item);
    ASSERT_TRUE(entry);
    entry->Draw(*Canvas, RenderData());

    IKWDataPtr wire;
    IKWDataPtr wireItem = RuleItem("AlarmDetectorTripwire", wire);
    IKWDataPtr lines = wire->WriteKWData("Lines");
    const TPoint p0 = ConvertScreenToVirtual({160, 200}, 320), p1 = ConvertScreenToVirtual({220, 200}, 320),
                 p2 = ConvertScreenToVirtual({300, 200}, 320);
    AddLine(lines, p0.X, p0.Y, p1.X, p1.Y), AddLine(lines, p1.X, p1.Y, p2.X, p2.Y);
    wire->WriteKWData("IndexesOfCrossedLines")->AddInteger(1);
    MakeMotionInfo<IKWQuillonTripwireInfo>(wireItem)->Draw(*Canvas, RenderData());
    const auto pic = Picture();

    EXPECT_TRUE(Near(pic.At(70, 70), OverBlack(0x80FF0000))) << std::hex << pic.At(70, 70);
    EXPECT_EQ(pic.At(150, 70), Clear);
    EXPECT_TRUE(Near(pic.At(190, 200), OverBlack(0x8000FF00))) << std::hex << pic.At(190, 200);
    EXPECT_TRUE(Near(pic.At(260, 200), OverBlack(0x80FF0000))) << std::hex << pic.At(260, 200);
    EXPECT_EQ(pic.At(260, 190), Clear);
}

}  // namespace
}  // namespace kw::visual

/*
 * Checks how the tracker-based rules are read and drawn, at three depths. Some tests build a small
 * item tree by hand and draw on a recorder that keeps the calls, so that counts, colours and
 * points can be compared. One runs the support library's rule and tracker over an encoded clip and
 * carries both results into one frame's record. The fixture at the end draws on a real device and
 * compares pixels, including the effect of the colours a host sets.
 */
#include "sdk/visual/analytics/KWQuillonRuleInfo.h"

#include <gtest/gtest.h>

#include <tuple>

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

// Passes from the library's record type to the client's tree through the serialised bytes. The
// buffer must have its full size before the write, which gets just a bare pointer.
IKWDataPtr ToKWData(const kwlib::CData& ARecord) {
    std::vector<uint8_t> bytes(static_cast<size_t>(kwlib::CDataSerialSize(ARecord)));
    kwlib::CDataSerialWrite(ARecord, reinterpret_cast<char*>(bytes.data()));
    return CreateKWDataFromBytes(bytes);
}

// Returns the whole item and hands its "Data" branch back through AData, where a test goes on
// writing. The branch exists once DetectorItem has returned, so the version is written after it.
// Items made this way name the plain class, and the tests expect the class with the v20 suffix in
// return.
IKWDataPtr RuleItem(const char* AClass, IKWDataPtr& AData) {
    IKWDataPtr item = DetectorItem(AClass, AData);
    AData->WriteInteger("Version", 0x20000);
    return item;
}

// Appends one segment. For a connected polyline the caller repeats the end of one segment as the
// start of the next.
void AddLine(const IKWDataPtr& AList, int32_t X0, int32_t Y0, int32_t X1, int32_t Y1) {
    IKWDataPtr l = AList->AddKWData();
    l->WriteInteger("X0", X0), l->WriteInteger("Y0", Y0), l->WriteInteger("X1", X1), l->WriteInteger("Y1", Y1);
}

TEST(KWQuillonRuleInfo, TripwireColoursCrossedSegmentsAndIgnoresIndexesOutsideTheLine) {
    IKWDataPtr data;
    IKWDataPtr item = RuleItem("AlarmDetectorTripwire", data);
    // Differs in case from the name the parser knows, so the expected direction further down is
    // both.
    data->WriteString("AlarmDirection", "lefttoright");
    IKWDataPtr lines = data->WriteKWData("Lines");
    // Three segments that share their ends make four points, hence four colours below.
    AddLine(lines, 0, 0, 1000, 0), AddLine(lines, 1000, 0, 1000, 1000), AddLine(lines, 1000, 1000, 2000, 1000);
    IKWDataPtr crossed = data->WriteKWData("IndexesOfCrossedLines");
    // Only index 1 lies within the four points. 7 is past the end and -1 before the start, and
    // both must leave the colours alone.
    for (int32_t i : {1, 7, -1}) crossed->AddInteger(i);
    const auto info = MakeMotionInfo<IKWQuillonTripwireInfo>(item);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetClassName(), "AlarmDetectorTripwirev20");
    const auto& p = static_cast<TKWQuillonTripwireInfo*>(info->GetSelf())->Data();
    EXPECT_EQ(p.FLineColors, (std::vector<uint32_t>{0x8000FF00, 0x80FF0000, 0x8000FF00, 0x8000FF00}));
    EXPECT_EQ(p.FForbiddenDirection, TKWTripWireForbieddenDirection::twfBoth);
    // The points span 0 to 2000 across and 0 to 1000 down.
    EXPECT_EQ(info->GetMaskBound(), (TKWDXRect{0, 0, 2000, 1000}));

    // An item without "Lines" ends up with the one-point placeholder, so it has no line bound, and
    // the mask bound falls back to zeros.
    IKWDataPtr bare;
    const auto none = MakeMotionInfo<IKWQuillonTripwireInfo>(RuleItem("AlarmDetectorTripwire", bare));
    TKWDXRect bound;
    EXPECT_FALSE(none->GetLineBound(bound));
    EXPECT_EQ(none->GetMaskBound(), (TKWDXRect{0, 0, 0, 0}));
}

TEST(KWQuillonRuleInfo, PeopleCounterShowsNothingWithoutSettingsAndTakesItsOwnLineAndBoxes) {
    IKWDataPtr data;
    IKWDataPtr item = RuleItem("AlarmDetectorPeopleCounter", data);
    // This diagonal has to vanish: "Line", written next, takes its place in the payload.
    AddLine(data->WriteKWData("Lines"), 0, 0, 500, 500);
    IKWDataPtr line = data->WriteKWData("Line");
    line->WriteInteger("X0", 100), line->WriteInteger("Y0", 2000), line->WriteInteger("X1", 9000), line->WriteInteger("Y1", 2000);
    // Only the third box is given, so the expected list holds two zero boxes before it.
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
    // Without settings the flags set in the counter's constructor stand, and both geometry and
    // objects are off.
    detector->Draw(nothing, rd, nullptr);
    EXPECT_TRUE(nothing.Of(TKind::Line).empty());
    // Created by name, so this also checks that the registration ties the counter to its own
    // settings type.
    auto settings = CreateDisplayDetectorSettingsClass("AlarmDetectorPeopleCounterv20");
    ASSERT_TRUE(dynamic_cast<TKWQuillonPeopleCounterDisplayDetectorSettings*>(settings.get()));
    TKWAnalyticsCanvasRecorder shown;
    detector->Draw(shown, rd, settings.get());
    // The two points of "Line" make a single segment.
    EXPECT_EQ(shown.Of(TKind::Line).size(), 1u);
    // The two zero boxes are outlined along with the real one.
    EXPECT_EQ(shown.Of(TKind::Polygon).size(), 3u);  // the three boxes' outlines
    // the settings' tree: no forbidden directions, no layer settings of its own
    EXPECT_FALSE(settings->SaveToKWData()->ReadBoolean("ShowDirs", true));
}

TEST(KWQuillonRuleInfo, DirectionArrowAtThePanelCentreAndNoneForMinusOneDegrees) {
    // A width of 600 gives round numbers: the centre at 300 and an arrow of 600 / 6 = 100 pixels.
    const auto rd = CreateRenderData(TKWDXRect{0, 0, 600, 480}, TKWRotationType::rt0, false);
    // The range is valid in both runs, so the angle alone decides whether there is an arrow.
    for (double deg : {45.0, -1.0}) {
        IKWDataPtr data;
        IKWDataPtr item = RuleItem("AlarmDetectorDirection", data);
        data->WriteDouble("AlarmDirectionDeg", deg);
        data->WriteDouble("AlarmDirectionDegRange", 20);
        // Pairs of x and y, here a triangle. No location is written, which sends the arrow to the
        // panel's centre.
        data->WriteKWData("Masks")->AddInt16Array({100, 100, 5000, 100, 5000, 5000});
        const auto info = MakeMotionInfo<IKWQuillonDirectionInfo>(item);
        ASSERT_TRUE(info);
        TKWAnalyticsCanvasRecorder rec;
        info->Draw(rec, rd);
        EXPECT_EQ(rec.Of(TKind::Polygon).size(), 1u) << deg;  // the mask either way
        std::vector<TKWAnalyticsCanvasRecorder::TCall> arrows;
        // Colour and width together pick out the arrow's main stroke from the other lines that may
        // be recorded.
        for (const auto& c : rec.Of(TKind::Line))
            if (c.Color == TKWZonePaper::MainDirectionColor && c.Width > 1) arrows.push_back(c);
        if (deg == -1) {
            EXPECT_TRUE(arrows.empty());
        } else {
            ASSERT_EQ(arrows.size(), 1u);
            // The first point is the anchor, the middle of the 600 by 480 panel.
            EXPECT_EQ(arrows[0].Points[0], (D3DXVECTOR2{300, 240}));
            // Measures the length alone, so the test does not depend on which way 45 degrees
            // points on the screen.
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
    // The rig gets the clip's own tracker, so the rule judges the very objects whose metadata is
    // saved below.
    kwlib::test::TTrackerDetectorRig<kwlib::CVCAEntry> rig("AlarmDetectorEntry", clip.tracker);
    // the right half of the picture (640 pixels are 16384 virtual units)
    kwlib::CData config;
    // At 16384 / 640 = 25.6 units a pixel the middle column is 8192 and the 480 rows make 12288
    // units. The last values inside the picture are therefore 16383 and 12287.
    config.AddData(kwlib::tk::Masks)->Add(kwlib::Token{0}, new kwlib::CInt16Array{8192, 0, 16383, 0, 16383, 12287, 8192, 12287});
    config.Add(kwlib::tk::ViolationTimeMs, int64_t{200});
    ASSERT_TRUE(kwlib::Succeeded(rig.Configure(config)));
    kwlib::CData status, tracker;
    kwlib::test::CClipBox truth{};
    // The work is done in the callback, frame by frame, and the loop's own body stays empty.
    while (clip.Frame([&] {
        // The tracker has to process the frame before the rule runs, or the rule would judge the
        // objects of the frame before.
        clip.tracker->Process();
        kwlib::CData s = rig.Run();
        const kwlib::CData* figures = s.GetData(kwlib::tk::Figures);
        // Keeps the first frame on which the rule reports an object. The test for an empty tracker
        // record stops later frames from overwriting it, and status, tracker record and true box
        // all come from that same frame.
        if (figures && figures->Count() > 0 && tracker.Empty()) status = s, tracker = clip.tracker->GetMetadata(), truth = clip.Current().truth[0];
    })) {
    }
    // Without this stop a rule that reported nothing would show up as confusing failures further
    // down.
    ASSERT_FALSE(tracker.Empty()) << "the rule never reported the object";

    const IKWVideoFramePtr frame = TKWVideoFramePool::GetDefaultPool()->GetVideoFrame();
    TKWVideoFrameMotionInfos infos = frame->GetMotionInfos();
    InitMotionInfoClassLists();
    // Goes in before the rule's item, because the rule takes its objects from the tracker record
    // of the same frame.
    infos.AddMotionInfoData(TrackingMotionDetectorID, "Tracker", ToKWData(tracker));
    IKWDataPtr item = CreateKWData();
    item->WriteString("Class", "AlarmDetectorEntry");
    // the alarm manager stamps each status with the detector's version when it runs it
    status.Add(kwlib::tk::Version, kwlib::kAlarmDetectorVersion);
    // The status becomes the "Data" branch, the part the payload is read from.
    item->WriteKWData("Data", ToKWData(status));
    const TGUID ruleID = TGUID::NewGuid();
    infos.UpdateMotionInfo(ruleID, ruleID, "AlarmDetectorEntry", item);
    const kw::IKWMotionInfoPtr built = infos.GetMotionInfo(ruleID);
    ASSERT_TRUE(built);
    const IPtr<IKWQuillonEntryInfo> info = built.Query<IKWQuillonEntryInfo>();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetClassName(), "AlarmDetectorEntryv20");
    // The zone set in the configuration has come through the library, the bytes and the parser
    // unchanged.
    EXPECT_EQ(info->GetMaskBound(), (TKWDXRect{8192, 0, 16383, 12287}));
    ASSERT_EQ(info->GetIntelliFigureCount(), 1u);
    const TKWFigure* object = info->GetIntelliFigureByIndex(0);
    // the tracker's box of the object, in pixels of the clip, is centred on the clip's square
    const TRect box = MagnifyVirtualRect(object->Rect(), CreateRenderData(TKWDXRect{0, 0, 640, 480}, TKWRotationType::rt0, false));
    // Compares the centre only, since the tracker's box need not match the drawn square edge for
    // edge. The panel has the clip's size, so both are in the same pixels.
    const double cx = (box.Left + box.Right) / 2.0, cy = (box.Top + box.Bottom) / 2.0;
    EXPECT_TRUE(cx > truth.x0 && cx < truth.x1 && cy > truth.y0 && cy < truth.y1) << cx << "," << cy;

    // drawn: the zone in the rule's alarm colour, the object's corners
    TKWAnalyticsCanvasRecorder rec;
    // The null settings below leave the rule's default colours and flags in force.
    auto detector = CreateDisplayDetector(ruleID, built.Query<IKWMotionInfo>(), -1, nullptr);
    detector->Draw(rec, CreateRenderData(TKWDXRect{0, 0, 640, 480}, TKWRotationType::rt0, false), nullptr);
    const auto outlines = rec.Of(TKind::Polygon);
    ASSERT_EQ(outlines.size(), 1u);
    // Asks the rule for its colour instead of naming one, because the alarm level on the captured
    // frame is not fixed by the test.
    EXPECT_EQ(outlines[0].Color, static_cast<TKWQuillonEntryInfo*>(info->GetSelf())->BorderColor());
    // Two strokes at each of the four corners of one object.
    EXPECT_EQ(rec.Of(TKind::Line).size(), 8u);
}

class KWQuillonRuleOnDevice : public TAnalyticsDeviceTest {
protected:
    // The width of 320 must agree with the one the tests pass to ConvertScreenToVirtual, or the
    // geometry would land on other pixels than those read.
    void SetUp() override { StartDevice(320, 240); }
};

TEST_F(KWQuillonRuleOnDevice, AlarmedEntryZoneFilledRedAndTheTripwireSegmentsInTheirColours) {
    IKWDataPtr data;
    IKWDataPtr item = RuleItem("AlarmDetectorEntry", data);
    // At 100 percent the blend reaches the alarmed colour, the red expected inside the zone.
    data->WriteDouble("AlarmPercent", 100);
    const TPoint a = ConvertScreenToVirtual({20, 20}, 320), b = ConvertScreenToVirtual({120, 120}, 320);
    // Virtual coordinates stay below 16384, so the narrowing to 16 bits loses nothing. The corners
    // go round the square in order.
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
    // The segments meet at p1, so the line has three points, and a segment takes the colour of the
    // point it starts from.
    AddLine(lines, p0.X, p0.Y, p1.X, p1.Y), AddLine(lines, p1.X, p1.Y, p2.X, p2.Y);
    // Index 1 is the second segment, from 220 to 300 across.
    wire->WriteKWData("IndexesOfCrossedLines")->AddInteger(1);
    MakeMotionInfo<IKWQuillonTripwireInfo>(wireItem)->Draw(*Canvas, RenderData());
    const auto pic = Picture();

    // The zone covers 20 to 120 both ways, so this pixel lies in its middle, and the next one
    // checked is to its right, outside.
    EXPECT_TRUE(Near(pic.At(70, 70), OverBlack(0x80FF0000))) << std::hex << pic.At(70, 70);
    EXPECT_EQ(pic.At(150, 70), Clear);
    // This pixel is on the first segment, and 260 is on the crossed one. The last check, ten
    // pixels above the line, shows that the colour does not spread.
    EXPECT_TRUE(Near(pic.At(190, 200), OverBlack(0x8000FF00))) << std::hex << pic.At(190, 200);
    EXPECT_TRUE(Near(pic.At(260, 200), OverBlack(0x80FF0000))) << std::hex << pic.At(260, 200);
    EXPECT_EQ(pic.At(260, 190), Clear);
}


// Over the demo pattern's green bar (0, 191, 0) the rule's objects (0, 200, 0) and its line
// (half-transparent green) are lost; the colours a host sets in the classes' settings trees, as
// the monitor loads them, are drawn instead, each object by its alarm level, and stand out.
TEST_F(KWQuillonRuleOnDevice, TheHostsColoursFrameTheObjectsAndDrawTheLineOverTheGreenBar) {
    constexpr uint32_t bar = 0xFF00BF00;
    const IKWVideoFramePtr frame = TKWVideoFramePool::GetDefaultPool()->GetVideoFrame();
    TKWVideoFrameMotionInfos infos = frame->GetMotionInfos();
    IKWDataPtr trackerData;
    IKWDataPtr tracker = DetectorItem("Tracker", trackerData);
    trackerData->WriteInteger("Version", 0x20000);
    IKWDataPtr figures = trackerData->WriteKWData("Figures");
    // objects 1 and 2 the rule judges (at 0 and 100 %), 3 the tracker's alone
    const TRect boxes[] = {{40, 40, 140, 140}, {200, 40, 260, 100}, {40, 160, 100, 220}};
    // The boxes are far enough apart that the corner windows sampled below do not touch one
    // another.
    for (int64_t id = 1; id <= 3; ++id) {
        IKWDataPtr f = figures->AddKWData();
        f->WriteInt64("ID", id);
        f->WriteBoolean("Tracked", true);
        f->WriteString("FigureState", "Active");
        WriteBox(f->WriteKWData("BoundingBox"), boxes[id - 1], 320);
    }
    InitMotionInfoClassLists();
    // The detour through bytes gives the frame a tree of its own, independent of the one built
    // here.
    infos.AddMotionInfoData(TrackingMotionDetectorID, "Tracker", CreateKWDataFromBytes(tracker->SaveToBytes()));
    IKWDataPtr wire;
    IKWDataPtr wireItem = RuleItem("AlarmDetectorTripwire", wire);
    const TPoint top = ConvertScreenToVirtual({170, 20}, 320), bottom = ConvertScreenToVirtual({170, 220}, 320);
    AddLine(wire->WriteKWData("Lines"), top.X, top.Y, bottom.X, bottom.Y);
    // The rule's list carries an ID and an alarm level but no box. The boxes come from the
    // tracker's record, so the IDs must match there.
    IKWDataPtr judged = wire->WriteKWData("Figures");
    for (auto [id, alarm] : {std::pair{1, 0.0}, std::pair{2, 100.0}}) {
        IKWDataPtr f = judged->AddKWData();
        f->WriteInt64("Id", id);
        f->WriteDouble("AlarmPercent", alarm);
    }
    const TGUID wireID = TGUID::NewGuid();
    infos.UpdateMotionInfo(wireID, wireID, "AlarmDetectorTripwire", wireItem);
    const IKWMotionInfoPtr trackerInfo = infos.GetMotionInfo(TrackingMotionDetectorID).Query<IKWMotionInfo>();
    // Not const, since the crossed line at the end puts a new info in its place.
    IKWMotionInfoPtr wireInfo = infos.GetMotionInfo(wireID).Query<IKWMotionInfo>();
    ASSERT_TRUE(trackerInfo && wireInfo);

    // The tracker's display, the line's over it, each with the host's tree (nil: the defaults).
    const auto draw = [&](const IKWDataPtr& ATrackerTree, const IKWDataPtr& AWireTree) {
        // Both displays start from a plain bar, so nothing of an earlier picture is left to be
        // sampled.
        Dx->ClearTarget(bar);
        // New settings objects for each call keep the colours of one draw from reaching the next.
        TKWQuillonTrackerDisplayDetectorSettings trackerSettings;
        TKWQuillonTripwireDisplayDetectorSettings wireSettings;
        for (auto [info, tree, settings] : {std::tuple<IKWMotionInfoPtr, IKWDataPtr, TKWBaseDisplayDetectorSettings*>{
                                                trackerInfo, ATrackerTree, &trackerSettings},
                                            {wireInfo, AWireTree, &wireSettings}}) {
            if (tree) settings->LoadFromKWData(tree);
            // The settings are passed only with a tree. Without one the detector gets null, and
            // the infos' own defaults are what is drawn.
            CreateDisplayDetector(TGUID::NewGuid(), info, -1, nullptr)->Draw(*Canvas, RenderData(), tree ? settings : nullptr);
        }
        auto picture = Picture();
        // Opens a scene again after the picture is taken, so that the next call can draw.
        Dx->D3DDevice()->BeginScene();
        return picture;
    };
    // Drops the alpha byte, so that only the visible colour is compared.
    const auto rgb = [](uint32_t AColor) { return AColor & 0xFFFFFF; };
    // The largest difference in one channel. For the default green, 200 against the bar's 191, it
    // is 9, which counts as lost.
    const auto diff = [&](uint32_t AColor) {
        int d = 0;
        for (int shift : {0, 8, 16}) d = std::max(d, std::abs(int(AColor >> shift & 0xFF) - int(bar >> shift & 0xFF)));
        return d;
    };
    // The pixel that differs most from the bar about a box's top-left corner, and on the line.
    const auto standing = [&](const kw::testing::TPicture& APicture, TRect AIn) {
        // Starting from the bar with a strict comparison means that an untouched window returns
        // the bar's colour and a difference of 0.
        uint32_t best = bar;
        for (int32_t y = AIn.Top; y < AIn.Bottom; ++y)
            for (int32_t x = AIn.Left; x < AIn.Right; ++x)
                if (const uint32_t c = APicture.At(uint32_t(x), uint32_t(y)); diff(c) > diff(best)) best = c;
        return best;
    };
    const auto corner = [&](const kw::testing::TPicture& APicture, int AIndex) {
        const TRect b = boxes[AIndex];
        // Seven pixels each way, from three before the corner to three past it, so the frame is
        // met even if it is shifted by a pixel or two.
        return standing(APicture, {b.Left - 3, b.Top - 3, b.Left + 4, b.Top + 4});
    };
    // A single row across the line at x = 170, at a height where no box is near.
    const auto line = [&](const kw::testing::TPicture& APicture) { return standing(APicture, {164, 180, 177, 181}); };

    const auto defaults = draw(nullptr, nullptr);
    EXPECT_EQ(rgb(corner(defaults, 0)), 0x00C800u);
    EXPECT_LT(diff(corner(defaults, 0)), 16) << "lost in the bar";
    EXPECT_EQ(rgb(corner(defaults, 1)), 0xFF0000u);
    // The third object is unknown to the rule, so it keeps the tracker's colour.
    EXPECT_EQ(rgb(corner(defaults, 2)), 0xFFFF00u);
    // Half-transparent green over the bar: 191 * 127 / 255 + 255 * 128 / 255 is about 223, or
    // 0xDF.
    EXPECT_TRUE(Near(line(defaults), 0xFF00DF00)) << std::hex << line(defaults);
    EXPECT_LT(diff(line(defaults)), 40) << "lost in the bar";

    IKWDataPtr trackerTree = CreateKWData(), wireTree = CreateKWData();
    // Colours are stored as signed integers, and with the alpha byte at 0xFF the value is beyond
    // their positive range, hence the cast.
    trackerTree->WriteInteger("TrackedObjectColor", int32_t(0xFF8080FFu));
    wireTree->WriteInteger("NonAlarmedObjectColor", int32_t(0xFFFF80FFu));
    wireTree->WriteInteger("AlarmedObjectColor", int32_t(0xFFFF4040u));
    // Full alpha, so the line comes out in exactly this colour with nothing of the bar showing
    // through.
    wireTree->WriteInteger("LineColor", int32_t(0xFF80FFFFu));
    const auto hosts = draw(trackerTree, wireTree);
    EXPECT_EQ(rgb(corner(hosts, 0)), 0xFF80FFu);
    EXPECT_EQ(rgb(corner(hosts, 1)), 0xFF4040u);
    EXPECT_EQ(rgb(corner(hosts, 2)), 0x8080FFu);
    EXPECT_TRUE(Near(line(hosts), 0xFF80FFFF)) << std::hex << line(hosts);
    // The closest of the four colours still has to differ from the bar by 100 in some channel.
    for (uint32_t c : {corner(hosts, 0), corner(hosts, 1), corner(hosts, 2), line(hosts)}) EXPECT_GE(diff(c), 100) << std::hex << c;

    // a crossed segment in the host's crossed colour
    IKWDataPtr crossedItem = CreateKWDataFromBytes(wireItem->SaveToBytes());
    // Edits a copy, which leaves the first item uncrossed. Index 0 is the line's one segment.
    crossedItem->ReadKWData("Data")->WriteKWData("IndexesOfCrossedLines")->AddInteger(0);
    infos.UpdateMotionInfo(wireID, wireID, "AlarmDetectorTripwire", crossedItem);
    // Has to be fetched again after the update. The draw lambda holds wireInfo by reference and so
    // uses the new info.
    wireInfo = infos.GetMotionInfo(wireID).Query<IKWMotionInfo>();
    wireTree->WriteInteger("CrossedLineColor", int32_t(0xFFFF4040u));
    const uint32_t crossed = line(draw(trackerTree, wireTree));
    EXPECT_TRUE(Near(crossed, 0xFFFF4040)) << std::hex << crossed;
}

// The zone's tint: the alarm scale's green hardly tints the green bar; the host's area colour
// does.
TEST_F(KWQuillonRuleOnDevice, TheHostsAreaColourTintsTheQuietZoneOverTheGreenBar) {
    constexpr uint32_t bar = 0xFF00BF00;
    IKWDataPtr data;
    IKWDataPtr item = RuleItem("AlarmDetectorEntry", data);
    const TPoint a = ConvertScreenToVirtual({20, 20}, 320), b = ConvertScreenToVirtual({120, 120}, 320);
    data->WriteKWData("Masks")->AddInt16Array({int16_t(a.X), int16_t(a.Y), int16_t(b.X), int16_t(a.Y), int16_t(b.X), int16_t(b.Y),
                                               int16_t(a.X), int16_t(b.Y)});
    // No alarm level is written, so the quiet end of the area's colours is what shows.
    const auto entry = MakeMotionInfo<IKWQuillonEntryInfo>(item);
    ASSERT_TRUE(entry);
    const auto inside = [&](const IKWDataPtr& AHostTree) {
        TKWQuillonTrackerBaseDisplayDetectorSettings settings;
        // The first call passes a null tree, which must give the default colours.
        settings.LoadFromKWData(AHostTree);
        // Settings go to the info directly here, with no display detector between, and must be
        // applied before Draw reads the colours.
        entry->UpdateSettings(&settings);
        Dx->ClearTarget(bar);
        entry->Draw(*Canvas, RenderData());
        const auto pic = Picture();
        Dx->D3DDevice()->BeginScene();
        // The middle of the zone, well away from its outline, so the filling alone is measured.
        return pic.At(70, 70);
    };
    // 0x6000C800 and 0x80FFFFFF over the bar
    EXPECT_TRUE(Near(inside(nullptr), 0xFF00C200)) << std::hex << inside(nullptr);
    // The default above works out as 200 * 96 / 255 + 191 * 159 / 255, about 194 or 0xC2, hardly
    // more than the bar's 191.
    IKWDataPtr host = CreateKWData();
    host->WriteInteger("AreaColor", int32_t(0x80FFFFFFu));
    // White at half strength lifts red and blue from 0 to 128 and green from 191 to about 223,
    // which gives 0x80DF80.
    EXPECT_TRUE(Near(inside(host), 0xFF80DF80)) << std::hex << inside(host);
}

}  // namespace
}  // namespace kw::visual

/*
 * Builds small tripwire payloads by hand and checks what the rule makes of them: segment colours,
 * forbidden direction, bounding box, objects and the two counter labels. Payloads pass through
 * bytes or a video frame before the rule is built, and drawing goes to a recording canvas whose
 * lines and texts are then compared. The first test works on the rule itself, with a tracker
 * record on the same frame where objects are needed. The second goes through the display detector,
 * which carries the settings and the loaded corrections into the drawing, so its steps build on
 * one another and their order matters.
 */
#include "sdk/visual/analytics/KWTripWireInfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "clientcommon/media/KWVideoFrame.h"
#include "common/KWTestDebugLines.h"
#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"
#include "sdk/visual/analytics/KWTrackerInfo.h"

namespace kw::visual {
namespace {

using TKind = TKWAnalyticsCanvasRecorder::TKind;

// The ids differ so that the tracker's record and the rule's can lie side by side on one frame.
const TGUID KTrackerID = TGUID::Parse("{9382B5E9-7672-4720-A4C9-27ECE8992E27}");
const TGUID KRuleID = TGUID::Parse("{7D1F3A20-3C55-4F0B-8E2A-5B9C6D7E8F90}");

// The "Data" child is created empty here; callers fetch it with ReadKWData and fill it in place,
// so what they write shows up in the returned item.
IKWDataPtr Item(const char* AClass) {
    IKWDataPtr item = CreateKWData();
    item->WriteString("Class", AClass);
    item->WriteKWData("Data");
    return item;
}

// A rule payload with a polyline and its crossings.
IKWDataPtr Rule(const std::vector<TPoint>& ALine, const std::vector<bool>& ACrossed, const char* ADirection = nullptr) {
    // A null direction or an empty crossing list leaves its key out altogether, which lets a test
    // tell a missing "Crossed" from one that holds false.
    IKWDataPtr item = Item("AlarmDetectorTripwire");
    IKWDataPtr data = item->ReadKWData("Data");
    if (ADirection) data->WriteString("Direction", ADirection);
    IKWDataPtr lines = data->WriteKWData("Lines");
    for (TPoint p : ALine) {
        IKWDataPtr point = lines->AddKWData();
        point->WriteInteger("X", p.X), point->WriteInteger("Y", p.Y);
    }
    if (!ACrossed.empty()) {
        IKWDataPtr crossed = data->WriteKWData("Crossed");
        for (bool c : ACrossed) crossed->AddBoolean(c);
    }
    return item;
}

// Saving to bytes and loading again makes the rule read a reloaded tree, not the one the test
// wrote. The class lists have to be filled before the item's class can be found. No frame is
// passed, so a rule made here has no tracker to take objects from.
IPtr<IKWTripWireInfo> Make(const IKWDataPtr& AItem) {
    InitMotionInfoClassLists();
    const IKWMotionInfoPtr info = visual::CreateMotionInfo(CreateKWDataFromBytes(AItem->SaveToBytes()), nullptr);
    return info ? info.Query<IKWTripWireInfo>() : nullptr;
}

// The interface is a virtual base, from which static_cast cannot go down to the class, hence the
// way through GetSelf. The reference owns nothing, so the pointer passed in must outlive it.
TKWTripWireInfo& Self(const IPtr<IKWTripWireInfo>& AInfo) { return *static_cast<TKWTripWireInfo*>(AInfo->GetSelf()); }

TEST(KWTripWireInfo, SegmentColoursDirectionCountersAndObjectsFromTheFramesTracker) {
    const IPtr<IKWTripWireInfo> info = Make(Rule({{0, 0}, {100, 0}, {100, 100}}, {true, false}, "leftToRight"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetLineColors(), (std::vector<uint32_t>{0x80FF0000, 0x8000FF00}));
    EXPECT_EQ(Self(info).Payload().FForbiddenDirection, TKWTripWireForbieddenDirection::twfBoth);  // letter case differs
    TKWDXRect bound;
    ASSERT_TRUE(info->GetLineBound(bound));
    EXPECT_EQ(bound.Right(), 100);
    EXPECT_EQ(bound.Bottom(), 100);

    const IPtr<IKWTripWireInfo> plain = Make(Rule({{0, 0}}, {}, "RightToLeft"));
    EXPECT_EQ(plain->GetLineColors(), (std::vector<uint32_t>{0x8000FF00}));
    EXPECT_EQ(Self(plain).Payload().FForbiddenDirection, TKWTripWireForbieddenDirection::twfRightToLeft);
    EXPECT_FALSE(plain->GetLineBound(bound));

    // drawn in a host's line colours as the payload's crossings say; a segment past the list as the first
    const IPtr<IKWTripWireInfo> longer = Make(Rule({{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {true, false}));
    TKWTripWireColors lines;
    lines.Line = 0xFF80FFFF, lines.CrossedLine = 0xFFFF4040;
    longer->SetColors(lines);
    TKWAnalyticsCanvasRecorder drawn;
    // Three segments meet two crossing entries: the first is crossed, the second is not, and the
    // third falls back to entry 0, so it is drawn as crossed.
    Self(longer).Draw(drawn, CreateRenderData({0, 0, 16384, 12288}, TKWRotationType::rt0, false));
    std::vector<uint32_t> segments;
    for (const auto& l : drawn.Of(TKind::Line)) segments.push_back(l.Color);
    EXPECT_EQ(segments, (std::vector<uint32_t>{0xFFFF4040, 0xFF80FFFF, 0xFFFF4040}));

    // the objects: the tracker's figures of the same frame with the rule's alarm levels
    IKWDataPtr tracker = Item("Tracker");
    IKWDataPtr figures = tracker->ReadKWData("Data")->WriteKWData("TrackInfo")->WriteKWData("Figures");
    for (int64_t id : {1, 2, 3}) {
        IKWDataPtr f = figures->AddKWData();
        f->WriteInt64("ID", id);
        IKWDataPtr box = f->WriteKWData("BoundingBox");
        // Object 2, for example, spans X 2000 to 2500, so the left edge alone tells later which
        // tracker figure an object came from.
        box->WriteInteger("X1", 1000 * int32_t(id)), box->WriteInteger("Y1", 0), box->WriteInteger("X2", 1000 * int32_t(id) + 500);
        box->WriteInteger("Y2", 500);
        f->WriteBoolean("Tracked", true);
    }
    IKWDataPtr rule = Rule({{0, 0}, {100, 0}}, {false});
    IKWDataPtr items = rule->ReadKWData("Data")->WriteKWData("Figures");
    auto object = [&](int64_t AID, const double* AAlarm) {
        IKWDataPtr o = items->AddKWData();
        o->WriteInt64("Figure_Id", AID);
        o->WriteBoolean("Detected", true);
        // A null pointer leaves the level out, which is a different case from writing 0: missing
        // counts as fully alarmed, 0 as not alarmed.
        if (AAlarm) o->WriteDouble("AlarmPercent", *AAlarm);
    };
    const double half = 0.5, none = 0;
    object(1, nullptr), object(2, &half), object(3, &none), object(9, &half);
    InitMotionInfoClassLists();
    const IKWVideoFramePtr frame = TKWVideoFramePool::GetDefaultPool()->GetVideoFrame();
    TKWVideoFrameMotionInfos infos = frame->GetMotionInfos();
    // The tracker's record goes on the same frame as the rule, because the rule payload holds only
    // ids and levels and takes the boxes from there.
    infos.AddMotionInfoData(KTrackerID, "Tracker", tracker);
    infos.AddMotionInfoData(KRuleID, "AlarmDetectorTripwire", rule);
    const kw::IKWMotionInfoPtr built = infos.GetMotionInfo(KRuleID);
    ASSERT_TRUE(built);
    const IPtr<IKWTripWireInfo> withObjects = built.Query<IKWTripWireInfo>();
    ASSERT_TRUE(withObjects);
    ASSERT_EQ(withObjects->GetIntelliFigureCount(), 3u);  // 9 is unknown to the tracker
    // Levels missing, 0.5 and 0 give red, the middle and green. Half of 255 is 127.5, which shows
    // as 0x80 in both the red and the green channel.
    const uint32_t colours[] = {0xFFFF0000, 0xFF808000, 0xFF00FF00};
    for (int32_t i = 0; i < 3; ++i) {
        TKWFigure* f = withObjects->GetIntelliFigureByIndex(i);
        EXPECT_EQ(f->GetColor(), colours[i]) << i;
        EXPECT_EQ(f->Rect().Left, 1000 * (i + 1)) << i;  // the tracker's box
    }
    // in a host's colours, blended alike
    TKWTripWireColors host;
    host.NonAlarmedObject = 0xFF0000FF, host.AlarmedObject = 0xFFFFFFFF;
    withObjects->SetColors(host);
    // Halfway from blue to white, red and green rise to 0x80 while blue stays at 0xFF. The figures
    // exist already, so SetColors has to recolour them.
    const uint32_t hosts[] = {0xFFFFFFFF, 0xFF8080FF, 0xFF0000FF};
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(withObjects->GetIntelliFigureByIndex(i)->GetColor(), hosts[i]) << i;
    // without the frame's tracker, no objects
    EXPECT_EQ(Make(rule)->GetIntelliFigureCount(), 0u);
}

TEST(KWTripWireInfo, CountersSitBesideTheLineWithTheLoadedCorrections) {
    IKWDataPtr item = Rule({{0, 0}, {100, 0}}, {false});
    // Only "RTL" is written; the other total stays 0, so its label later appears without a number.
    item->ReadKWData("Data")->WriteKWData("Crossings")->WriteInteger("RTL", 3);
    const IPtr<IKWTripWireInfo> info = Make(item);
    ASSERT_TRUE(info);
    // a panel as wide as the virtual space: screen pixels are virtual units
    const TKWMotionInfoRenderingData render = CreateRenderData({0, 0, 16384, 12288}, TKWRotationType::rt0, false);
    auto detector = TKWBaseDisplayDetector::New<TKWTripWireDisplayDetector>(TGUID{}, info.Query<IKWMotionInfo>(), -1, nullptr);
    TKWTripWireDisplayDetectorSettings settings;
    TKWAnalyticsCanvasRecorder hidden;
    detector->Draw(hidden, render, &settings);
    EXPECT_TRUE(hidden.Of(TKind::Text).empty());
    ASSERT_EQ(hidden.Of(TKind::Line).size(), 1u);
    EXPECT_EQ(hidden.Of(TKind::Line)[0].Color, 0x8000FF00u);
    // the line in the colour of a host's settings tree
    IKWDataPtr tree = CreateKWData();
    // The tree stores signed integers, and this colour is above their positive range; the cast
    // keeps the 32 bits, which must come back unchanged as a colour.
    tree->WriteInteger("LineColor", int32_t(0xFF80FFFFu));
    TKWTripWireDisplayDetectorSettings hosted;
    hosted.LoadFromKWData(CreateKWDataFromBytes(tree->SaveToBytes()));
    TKWAnalyticsCanvasRecorder coloured;
    detector->Draw(coloured, render, &hosted);
    ASSERT_EQ(coloured.Of(TKind::Line).size(), 1u);
    EXPECT_EQ(coloured.Of(TKind::Line)[0].Color, 0xFF80FFFFu);

    settings.ShowTripCounts = true;
    // The second round shows that drawing adds nothing to the counts: the label is still "RTL:3".
    for (int round = 0; round < 2; ++round) {
        TKWAnalyticsCanvasRecorder canvas;
        detector->Draw(canvas, render, &settings);
        const auto texts = canvas.Of(TKind::Text);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0].Text, "RTL:3");
        EXPECT_EQ(texts[0].TextRect, (TRect{-50, -140, 150, 60}));  // centred at (50, -40)
        EXPECT_EQ(texts[1].Text, "LTR");
        EXPECT_EQ(texts[1].TextRect, (TRect{-50, -60, 150, 140}));  // centred at (50, 40)
        EXPECT_TRUE(texts[0].Flag);
    }

    // corrections per frame index, each index added once as frames go forward
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kw_tripwire_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Only the first two lines count: index 5 adds 2 and index 7 takes 1 away. The others have no
    // numbers, an index above 999, or no readable value.
    std::ofstream(dir / "in.txt") << "5 2\r\n7 -1\nbad line\n1000 9\n3 x\n";
    TKWTestDebugLines log;
    detector->LoadCorrectionFiles((dir / "in.txt").string(), (dir / "none.txt").string());
    EXPECT_EQ(log.Count((dir / "none.txt").string() + " not found."), 1);
    EXPECT_EQ(log.Count("  5: 2"), 1);
    // Frame 5 adds 2, its repeat and the step back to 3 add nothing, 7 adds -1 and 50 has no
    // entry, so the sum is 1. Had the step back rewound the position, 5 would count again and give
    // 3.
    for (int32_t frame : {5, 5, 3, 7, 50}) detector->UpdateCorrection(frame);
    EXPECT_EQ(detector->InCorrect(), 1);
    EXPECT_EQ(detector->OutCorrect(), 0);
    TKWAnalyticsCanvasRecorder corrected;
    detector->Draw(corrected, render, &settings);
    // The payload's own count for this direction is 0, so the 1 is purely the "in" correction,
    // handed to the rule by the detector's Draw.
    EXPECT_EQ(corrected.Of(TKind::Text).at(1).Text, "LTR:1");
    std::filesystem::remove_all(dir);

    TKWTripWireDisplayDetectorSettings back;
    // An empty tree must give the defaults, of which only the object type is on.
    back.LoadFromKWData(CreateKWData());
    EXPECT_TRUE(back.ShowObjectType);
    EXPECT_FALSE(back.ShowTripCounts);
}

}  // namespace
}  // namespace kw::visual

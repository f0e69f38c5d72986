/*
 * Checks the tracker's motion info and display detector on payload trees built in memory.
 * TTrackInfo assembles a tree and Make turns it into a motion info; a recording canvas then keeps
 * the draw calls, which the tests count and compare. The trail test also installs a manual clock,
 * so a path ages only when the test advances it.
 */
#include "sdk/visual/analytics/KWTrackerInfo.h"

#include <gtest/gtest.h>

#include "platform/WinClock.h"
#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"

namespace kw::visual {
namespace {

using TKind = TKWAnalyticsCanvasRecorder::TKind;

// The final false lets the objects be drawn; the mask-only case below builds its own data with
// true.
const TKWMotionInfoRenderingData KRender = CreateRenderData({0, 0, 320, 240}, TKWRotationType::rt0, false);

// {"Class": "Tracker", "Data": {"TrackInfo": {...}}} (version 1.0: no "Version").
struct TTrackInfo {
    IKWDataPtr Item = CreateKWData();
    IKWDataPtr Info;
    TTrackInfo() {
        Item->WriteString("Class", "Tracker");
        Info = Item->WriteKWData("Data")->WriteKWData("TrackInfo");
    }
    // Appends one object 800 units wide and high to "Figures" and returns the builder, so calls
    // can be chained; payload order is call order.
    TTrackInfo& Figure(int64_t AID, int32_t AX, bool ATracked = true) {
        IKWDataPtr f = Info->ReadKWData("Figures")->AddKWData();
        f->WriteInt64("ID", AID);
        IKWDataPtr box = f->WriteKWData("BoundingBox");
        box->WriteInteger("X1", AX), box->WriteInteger("Y1", 1000), box->WriteInteger("X2", AX + 800), box->WriteInteger("Y2", 1800);
        f->WriteBoolean("Tracked", ATracked);
        f->WriteString("Type", "Human");
        return *this;
    }
    // The tree goes through its byte form and back, so the motion info reads a decoded copy and
    // not the builder's own tree. The class lists are set up first because CreateMotionInfo has to
    // find the class by name.
    IPtr<IKWTrackerInfo> Make() const {
        InitMotionInfoClassLists();
        const IKWMotionInfoPtr info = visual::CreateMotionInfo(CreateKWDataFromBytes(Item->SaveToBytes()), nullptr);
        return info ? info.Query<IKWTrackerInfo>() : nullptr;
    }
};

TEST(KWTrackerInfo, PayloadUnderTrackInfoAndItsDrawing) {
    TTrackInfo empty;
    empty.Item->WriteKWData("Data")->WriteInteger("Other", 1);  // no "TrackInfo"
    const IPtr<IKWTrackerInfo> bare = empty.Make();
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->GetClassName(), "Tracker");
    EXPECT_EQ(bare->GetStatus(), "Disabled");
    EXPECT_EQ(bare->GetFigureCount(), 0);
    // With no area the mask is the whole image, given as its four corners.
    EXPECT_EQ(bare->GetMask(320, 240), (TPoints{{0, 0}, {320, 0}, {320, 240}, {0, 240}}));

    TTrackInfo t;
    t.Info->WriteString("OSD", "cars: 2");
    t.Info->WriteString("Status", "Working");
    t.Figure(3, 1000).Figure(4, 8000, false);
    IKWDataPtr area = t.Info->WriteKWData("Areas")->AddKWData();
    for (TPoint p : {TPoint{0, 0}, TPoint{16384, 0}, TPoint{16384, 8192}}) {
        IKWDataPtr point = area->AddKWData();
        point->WriteInteger("X", p.X);
        point->WriteInteger("Y", p.Y);
    }
    IKWDataPtr hd = t.Info->WriteKWData("SelectiveHD");
    IKWDataPtr rect = hd->WriteKWData("HDRectList")->AddKWData();
    rect->WriteInteger("x1", 1), rect->WriteInteger("y1", 2), rect->WriteInteger("x2", 3), rect->WriteInteger("y2", 4);
    IKWDataPtr res = hd->WriteKWData("HDInfo")->WriteKWData("Resolution");
    res->WriteInteger("Width", 1920), res->WriteInteger("Height", 1080);
    const IPtr<IKWTrackerInfo> info = t.Make();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetOSD(), "cars: 2");
    EXPECT_EQ(info->GetStatus(), "Working");
    // Both axes are scaled by the image width: 16384 units span 320 pixels, so Y 8192 becomes 8192
    // * 320 / 16384 = 160, not 120 as the height would give.
    EXPECT_EQ(info->GetMask(320, 240), (TPoints{{0, 0}, {320, 0}, {320, 160}}));
    ASSERT_EQ(info->GetHDContent().HDRectList.size(), 1u);
    EXPECT_EQ(info->GetHDContent().HDRectList[0], (TRect{1, 2, 3, 4}));
    EXPECT_EQ(info->GetHDContent().HDResolution, (TSize{1920, 1080}));
    // The result is a position in payload order: ID 4 was added second, hence 1. An unknown ID
    // gives nil.
    EXPECT_EQ(info->GetFigureIndexByID(4), 1);
    EXPECT_EQ(info->GetFigureByID(9), nullptr);

    // the area outlined, untracked figures too, the text only when asked for
    TKWAnalyticsCanvasRecorder canvas;
    info->Draw(canvas, KRender);
    EXPECT_EQ(canvas.Of(TKind::Polygon).size(), 1u);
    // Eight bracket lines for each of the two figures; being untracked does not hide the second.
    EXPECT_EQ(canvas.Of(TKind::Line).size(), 8u * 2);
    EXPECT_TRUE(canvas.Of(TKind::Text).empty());
    info->SetShowOSDState(true);
    info->SetShowMaskState(false);
    TKWAnalyticsCanvasRecorder shown;
    // Mask-only drawing skips just the objects. The text is still painted, and the area is absent
    // only because its flag was switched off above.
    info->Draw(shown, CreateRenderData({0, 0, 320, 240}, TKWRotationType::rt0, true));
    EXPECT_TRUE(shown.Of(TKind::Polygon).empty());
    EXPECT_TRUE(shown.Of(TKind::Line).empty());  // masks only: no figures
    ASSERT_EQ(shown.Of(TKind::Text).size(), 1u);
    EXPECT_EQ(shown.Of(TKind::Text)[0].Text, "cars: 2");
}

TEST(KWTrackerInfo, TrailsOutliveTheirObjectByTwoSecondsAndFollowTheSettings) {
    TManualClock clock;
    // The clock is replaced before the first frame, so path ages are measured on it from the
    // start, and the saved one is put back at the end.
    IClockSource* saved = SetClockSource(&clock);
    std::unique_ptr<TKWTrackerDisplayDetector> detector;
    // The first frame creates the detector and later ones go through UpDate, so detector is null
    // until this has been called once.
    auto frame = [&](const TTrackInfo& AInfo) {
        const IKWMotionInfoPtr motion = AInfo.Make().Query<IKWMotionInfo>();
        if (!detector)
            detector = TKWBaseDisplayDetector::New<TKWTrackerDisplayDetector>(TGUID{}, motion, -1, nullptr);
        else
            detector->UpDate(motion, -1);
    };
    // ID -1 equals the value that means "no such index". The sweep compares the index found with
    // -1, not the ID, so this object still counts as present.
    for (int32_t i = 0; i < 10; ++i) frame(TTrackInfo().Figure(-1, 1000 * i));
    ASSERT_TRUE(detector->PathOf(-1));
    EXPECT_EQ(detector->PathOf(-1)->PointCount(), 3);
    EXPECT_EQ(detector->PathOf(-1)->Color(), 0x80008080u);

    // nil settings: trails, areas and object types, no text
    TKWAnalyticsCanvasRecorder canvas;
    detector->Draw(canvas, KRender, nullptr);
    ASSERT_EQ(canvas.Of(TKind::TriangleList).size(), 1u);
    EXPECT_EQ(canvas.Of(TKind::TriangleList)[0].Vertices[0].color, 0x80008080u);
    EXPECT_EQ(canvas.Of(TKind::Line).size(), 8u);
    EXPECT_TRUE(canvas.Of(TKind::Text).empty());
    // the trail lies under the figure
    size_t ribbon = 0, bracket = 0;
    // ribbon ends at the last triangle list and bracket at the first line call. A bracket still at
    // 0 means none was found, and the comparison then fails.
    for (size_t i = 0; i < canvas.Calls.size(); ++i) {
        if (canvas.Calls[i].Kind == TKind::TriangleList) ribbon = i;
        if (canvas.Calls[i].Kind == TKind::Line && !bracket) bracket = i;
    }
    EXPECT_LT(ribbon, bracket);
    // a host's colours for the objects and every path
    IKWDataPtr tree = CreateKWData();
    // The tree holds signed integers, so an opaque colour is stored as a negative number
    // (0xFFFF80FF as -32513) and has to come back with the same bits.
    tree->WriteInteger("TrackedObjectColor", int32_t(0xFFFF80FFu));
    tree->WriteInteger("OverridePathColor", int32_t(0xFFFFFF80u));
    TKWTrackerDisplayDetectorSettings hosted;
    hosted.LoadFromKWData(CreateKWDataFromBytes(tree->SaveToBytes()));
    TKWAnalyticsCanvasRecorder coloured;
    detector->Draw(coloured, KRender, &hosted);
    EXPECT_EQ(coloured.Of(TKind::TriangleList).at(0).Vertices[0].color, 0xFFFFFF80u);
    ASSERT_EQ(coloured.Of(TKind::Line).size(), 8u);
    for (const auto& line : coloured.Of(TKind::Line)) EXPECT_EQ(line.Color, 0xFFFF80FFu);

    // Nil settings carry override colour 0, so PathColor falls back to the detector's own colour.
    detector->OverridePathColor = 0xFFFFFFFF;
    detector->RenderJustPaths = true;
    TKWAnalyticsCanvasRecorder paths;
    detector->Draw(paths, KRender, nullptr);
    EXPECT_EQ(paths.Of(TKind::TriangleList).at(0).Vertices[0].color, 0xFFFFFFFFu);
    EXPECT_TRUE(paths.Of(TKind::Line).empty());
    TKWTrackerDisplayDetectorSettings settings;
    // RenderJustPaths is still on, so with the paths hidden as well nothing at all is drawn.
    settings.ShowPaths = false;
    TKWAnalyticsCanvasRecorder none;
    detector->Draw(none, KRender, &settings);
    EXPECT_TRUE(none.Calls.empty());

    // gone: kept and not drawn for 2 s of later frames, then dropped
    frame(TTrackInfo());
    // The limit is exclusive: at exactly 2000 ms the path is kept, at 2001 ms it goes. Each step
    // needs a frame after the clock moves, because only UpDate sweeps.
    clock.Advance(2000);
    frame(TTrackInfo());
    ASSERT_TRUE(detector->PathOf(-1));
    TKWAnalyticsCanvasRecorder hidden;
    detector->Draw(hidden, KRender, nullptr);
    EXPECT_TRUE(hidden.Of(TKind::TriangleList).empty());
    clock.Advance(1);
    frame(TTrackInfo());
    EXPECT_FALSE(detector->PathOf(-1));

    settings.ShowPaths = true;
    // False differs from the default, so reading it back proves that the key was really saved.
    settings.ShowObjectType = false;
    TKWTrackerDisplayDetectorSettings back;
    back.LoadFromKWData(CreateKWDataFromBytes(settings.SaveToKWData()->SaveToBytes()));
    EXPECT_FALSE(back.ShowObjectType);
    // Loading an empty tree into the same object must bring back the default, not keep the false
    // loaded before.
    back.LoadFromKWData(CreateKWData());
    EXPECT_TRUE(back.ShowObjectType);
    EXPECT_TRUE(back.ShowMask);
    EXPECT_FALSE(back.ShowOSD);
    SetClockSource(saved);
}

}  // namespace
}  // namespace kw::visual

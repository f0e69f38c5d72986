/*
 * Builds tracker payload trees by hand and checks what the motion info classes, their drawings and
 * the display detectors make of them. TPayload writes the tree and its Info() saves it to bytes
 * and parses those, so the tests see data that has been through the binary form. Infos are either
 * drawn straight onto a recording canvas, whose calls are then counted, or handed frame by frame
 * to a detector that keeps a path for an object ID. The path tests run on a manual clock, and
 * their results depend on the exact number and order of frames. The last test puts a tracker info
 * on a video frame first and then builds a rule that looks its objects up there.
 */
#include "sdk/visual/analytics/KWQuillonTracker.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "clientcommon/media/KWVideoFrame.h"
#include "platform/WinClock.h"
#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"

namespace kw::visual {
namespace {

using TKind = TKWAnalyticsCanvasRecorder::TKind;

// The defaults let a test give just an ID and a box for an ordinary tracked, moving object. State
// is a borrowed pointer, filled from string literals here.
struct TObject {
    // 64 bits wide in the tree, while lookups work with the low 32: 0x100000007 is found as 7.
    int64_t ID;
    int32_t X1, Y1, X2, Y2;  // virtual units
    bool Tracked = true;
    const char* State = "Active";
};

// The tracker's item {"Class": "Tracker", "Data": {"Version": 2.0, ...}}.
class TPayload {
public:
    explicit TPayload(const char* AClass = "Tracker") {
        FItem->WriteString("Class", AClass);
        FData = FItem->WriteKWData("Data");
        // 0x20000 is version 2.0, with the major number in the upper 16 bits. It takes part in
        // choosing the class: "HikvisionTracker" with this version comes back as
        // "HikvisionTrackerv20".
        FData->WriteInteger("Version", 0x20000);
    }
    TPayload& Figures(const std::vector<TObject>& AObjects) {
        IKWDataPtr list = FData->WriteKWData("Figures");
        for (const TObject& o : AObjects) {
            IKWDataPtr f = list->AddKWData();
            f->WriteInt64("ID", o.ID);
            IKWDataPtr box = f->WriteKWData("BoundingBox");
            box->WriteInteger("X1", o.X1), box->WriteInteger("Y1", o.Y1), box->WriteInteger("X2", o.X2), box->WriteInteger("Y2", o.Y2);
            f->WriteBoolean("Tracked", o.Tracked);
            f->WriteString("FigureState", o.State);
        }
        return *this;
    }
    TPayload& Split(int64_t AFrom, int64_t ATo) {
        // Works without an earlier write of "Splits": reading the missing key yields a list that
        // belongs to the tree. Further calls append to that same list, so chained Split calls keep
        // their order. Mask and Feature rely on the same behaviour.
        IKWDataPtr s = FData->ReadKWData("Splits")->AddKWData();
        s->WriteInt64("From", AFrom);
        s->WriteInt64("To", ATo);
        return *this;
    }
    TPayload& Mask(const std::vector<int16_t>& APoints) {
        FData->ReadKWData("Masks")->AddInt16Array(APoints);
        return *this;
    }
    TPayload& Set(const char* AKey, const std::string& AValue) {
        FData->WriteString(AKey, AValue);
        return *this;
    }
    // Unnamed string items; a tree among them is passed over.
    TPayload& Feature(const std::string& AValue) {
        IKWDataPtr features = FData->ReadKWData("Features");
        features->AddKWData();
        features->AddString(AValue);
        return *this;
    }
    IKWDataPtr Data() const { return FData; }
    IKWDataPtr Item() const { return FItem; }
    // Each call parses a new info from a byte copy of the tree, so later changes to the payload
    // don't reach infos already made. The result is null when no info is created or when it lacks
    // the tracker interface, hence the ASSERT_TRUE after most uses.
    IPtr<IKWQuillonTrackerInfo> Info() const {
        // The class lists must be filled before CreateMotionInfo can find a class by name. Calling
        // this for every payload is fine, as the tests do so many times in one process.
        InitMotionInfoClassLists();
        const IKWMotionInfoPtr info = visual::CreateMotionInfo(CreateKWDataFromBytes(FItem->SaveToBytes()), nullptr);
        return info ? info.Query<IKWQuillonTrackerInfo>() : nullptr;
    }

private:
    IKWDataPtr FItem = CreateKWData();
    IKWDataPtr FData;
};

// A 320 x 240 panel with no zoom and no image size, so no aspect correction takes place. One pixel
// is 16384 / 320 = 51.2 virtual units on both axes, which is the factor behind the pixel and unit
// pairs in these tests.
const TKWMotionInfoRenderingData KRender = CreateRenderData({0, 0, 320, 240}, TKWRotationType::rt0, false);

TEST(KWQuillonTracker, PayloadFiguresSplitsAreaAndStatus) {
    const IPtr<IKWQuillonTrackerInfo> bare = TPayload().Info();
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->GetStatus(), "Disabled");
    EXPECT_EQ(bare->GetOSD(), "");
    // With no area in the payload the mask is the whole rectangle of the size asked for, not an
    // empty list.
    EXPECT_EQ(bare->GetMask(320, 240), (TPoints{{0, 0}, {320, 0}, {320, 240}, {0, 240}}));
    EXPECT_FALSE(bare->GetDeleteUntrackedFiguresAfterDisapper());

    // The figures cover three cases: a plain one, an untracked one whose ID needs more than 32
    // bits, and a second one with ID 5. Two areas are given so that the mask check can tell which
    // of them is taken.
    const IPtr<IKWQuillonTrackerInfo> info = TPayload()
                                                 .Set("Status", "Running")
                                                 .Figures({{5, 1000, 1000, 3000, 4000}, {0x100000007, 8000, 2000, 9000, 3000, false}, {5, 0, 0, 10, 10}})
                                                 .Split(5, 9)
                                                 .Mask({0, 0, 16384, 0, 16384, 8192})
                                                 .Mask({1, 1, 2, 2, 3, 3})
                                                 .Feature("Other")
                                                 .Feature("DeleteUntrackedFiguresAfterDisappear")
                                                 .Info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetStatus(), "Running");
    EXPECT_EQ(info->GetOSD(), "Running");
    EXPECT_TRUE(info->GetDeleteUntrackedFiguresAfterDisapper());
    // The repeated ID 5 isn't merged: it stays reachable by index and is drawn as well, but a
    // lookup by ID stops at the first.
    ASSERT_EQ(info->GetFigureCount(), 3);
    EXPECT_EQ(info->GetIntelliFigureCount(), 3u);
    EXPECT_EQ(info->GetFigureByID(5), info->GetFigureByIndex(0));  // the first of duplicates
    EXPECT_EQ(info->GetFigureIndexByID(7), 1);                     // the low 32 bits
    EXPECT_EQ(info->GetFigureIndexByID(9), -1);
    EXPECT_EQ(info->GetFigureByID(9), nullptr);
    EXPECT_EQ(info->GetFigureByIndex(3), nullptr);
    int32_t from = 0, to = 0;
    info->GetSplit(0, from, to);
    EXPECT_EQ(from, 5);
    EXPECT_EQ(to, 9);
    // Splits and figures treat a bad index differently: GetSplit throws below zero and past the
    // end, whereas GetFigureByIndex(3) above gives null for three figures.
    EXPECT_THROW(info->GetSplit(1, from, to), std::out_of_range);
    EXPECT_THROW(info->GetSplit(-1, from, to), std::out_of_range);
    // the first area, virtual units scaled by the width on both axes
    EXPECT_EQ(info->GetMask(320, 240), (TPoints{{0, 0}, {320, 0}, {320, 160}}));

    // drawn: the area outlined in red, the tracked figure's brackets; untracked ones and the
    // status text only when the settings say so; nothing but the area when masks only
    TKWAnalyticsCanvasRecorder canvas;
    info->Draw(canvas, KRender);
    ASSERT_EQ(canvas.Of(TKind::Polygon).size(), 2u);
    EXPECT_EQ(canvas.Of(TKind::Polygon)[0].Color, 0xFFFF0000u);
    // One figure's brackets are eight lines, so two figures make 16. The untracked figure would
    // add another eight, as the next drawing shows.
    EXPECT_EQ(canvas.Of(TKind::Line).size(), 8u * 2);  // the two figures of ID 5 are tracked
    EXPECT_TRUE(canvas.Of(TKind::Text).empty());

    TKWQuillonTrackerDisplayDetectorSettings settings;
    settings.ShowUntrackedObjects = true;
    settings.ShowOSD = true;
    settings.ShowMask = false;
    // The info keeps these settings for later Draw calls, so they are still in force in the
    // masks-only drawing further down.
    info->UpdateSettings(&settings);
    TKWAnalyticsCanvasRecorder shown;
    info->Draw(shown, KRender);
    EXPECT_TRUE(shown.Of(TKind::Polygon).empty());
    EXPECT_EQ(shown.Of(TKind::Line).size(), 8u * 3);
    ASSERT_EQ(shown.Of(TKind::Text).size(), 1u);
    EXPECT_EQ(shown.Of(TKind::Text)[0].Text, "Running");
    EXPECT_TRUE(shown.Of(TKind::Text)[0].Flag);

    info->UpdateSettings(nullptr);  // changes nothing
    TKWAnalyticsCanvasRecorder masksOnly;
    info->Draw(masksOnly, CreateRenderData({0, 0, 320, 240}, TKWRotationType::rt0, true));
    // Untracked objects are still switched on here, so the missing lines come from the masks-only
    // flag, which outranks the figure settings.
    EXPECT_TRUE(masksOnly.Of(TKind::Line).empty());
}

TEST(KWQuillonTracker, SettingsDefaultsDifferBetweenAFreshObjectAndALoadedTree) {
    TKWQuillonTrackerDisplayDetectorSettings fresh;
    EXPECT_FALSE(fresh.ShowObjectType);
    EXPECT_TRUE(fresh.ShowPaths);
    TKWQuillonTrackerDisplayDetectorSettings loaded;
    // Loading an empty tree isn't a no-op: keys that are absent get the loading defaults, which
    // turn ShowObjectType from false to true.
    loaded.LoadFromKWData(CreateKWData());
    EXPECT_TRUE(loaded.ShowObjectType);
    EXPECT_TRUE(loaded.ShowMask);
    EXPECT_FALSE(loaded.ShowUntrackedObjects);
    fresh.ShowPaths = false;
    fresh.ShowConfidence = true;
    fresh.OSDEnable = true;
    TKWQuillonTrackerDisplayDetectorSettings back;
    // The three values changed above all differ from what a fresh object holds, so the round trip
    // through bytes can't pass by leaving them at their initial state.
    back.LoadFromKWData(CreateKWDataFromBytes(fresh.SaveToKWData()->SaveToBytes()));
    EXPECT_FALSE(back.ShowPaths);
    EXPECT_TRUE(back.ShowConfidence);
    // Saving has to write this false explicitly. Were the key left out, loading would fall back to
    // true.
    EXPECT_FALSE(back.ShowObjectType);
    EXPECT_TRUE(back.OSDEnable);
}

class KWQuillonTrackerPaths : public ::testing::Test {
protected:
    // The clock source is global. The fixture puts its own in place before any frame is handled
    // and keeps the previous one, which TearDown restores before the Clock member is destroyed.
    void SetUp() override { FSaved = SetClockSource(&Clock); }
    void TearDown() override { SetClockSource(FSaved); }
    // One frame: its motion info handed to the detector.
    void Frame(const TPayload& APayload) {
        const IPtr<IKWQuillonTrackerInfo> info = APayload.Info();
        // A failed ASSERT returns from Frame alone and the calling test runs on, so look at the
        // first failure when several are reported. It also requires this helper to return void.
        ASSERT_TRUE(info);
        const IKWMotionInfoPtr motion = info.Query<IKWMotionInfo>();
        // The first frame creates the detector and counts as its first update, so ten calls mean
        // ten frames of path data. Later calls must go to the same detector, because the paths
        // live in it.
        if (!Detector)
            Detector = TKWBaseDisplayDetector::New<TKWQuillonTrackerDisplayDetector>(TGUID{}, motion, -1, nullptr);
        else
            Detector->UpDate(motion, -1);
    }
    // Object 5 (or AID) with its box's left edge at AX, 800 x 800 units.
    static TObject At(int32_t AX, int64_t AID = 5, bool ATracked = true) { return {AID, AX, 1000, AX + 800, 1800, ATracked}; }

    TManualClock Clock;
    std::unique_ptr<TKWQuillonTrackerDisplayDetector> Detector;

private:
    IClockSource* FSaved = nullptr;
};

TEST_F(KWQuillonTrackerPaths, AveragesOfFiveCentresBecomePointsAtLeastSixPixelsApart) {
    // The centres run 400, 1400, ... 9400 at a constant Y of 1400. Frames 0-4 average to 2400 and
    // frames 5-9 to 7400, far enough apart for both averages to become points.
    for (int32_t i = 0; i < 10; ++i) Frame(TPayload().Figures({At(1000 * i)}));
    const auto* path = Detector->PathOf(5);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->Color(), 0x80FF00FFu);  // entry 5 of the table
    // the first centre, then the mean of frames 0-4 (frame 2's centre) and of frames 5-9 (frame 7's)
    ASSERT_EQ(path->PointCount(), 3);
    EXPECT_EQ(path->Points()[0], (D3DXVECTOR2{400, 1400}));
    EXPECT_EQ(path->Points()[1], (D3DXVECTOR2{2000 + 400, 1400}));
    EXPECT_EQ(path->Points()[2], (D3DXVECTOR2{7000 + 400, 1400}));

    // an object that moves less than 307 units between averages adds no point
    for (int32_t i = 0; i < 20; ++i) Frame(TPayload().Figures({At(9000 + (i % 2) * 100), At(500 * (i % 2), 6)}));
    // Object 6 swings between centres 400 and 900. Its averages of five alternate between 600 and
    // 700, which is 200 and 300 units from the first point at 400, under the limit of 6 * 51.2 =
    // 307.
    EXPECT_EQ(Detector->PathOf(6)->PointCount(), 1);

    // at most 49 points: the oldest go (object 11 for 390 frames: its last averages are the
    // centres of frames 387 and 382)
    for (int32_t i = 0; i < 390; ++i) Frame(TPayload().Figures({At(1000 * i, 11), At(9000)}));
    // 390 frames give the first centre plus 390 / 5 = 78 averages, 79 points in all, of which the
    // newest 49 remain. The pointer is fetched after the frames have been handed over, not before.
    const auto* longPath = Detector->PathOf(11);
    ASSERT_EQ(longPath->PointCount(), 49);
    EXPECT_EQ(longPath->Points()[48], (D3DXVECTOR2{1000.f * 387 + 400, 1400}));
    EXPECT_EQ(longPath->Points()[47], (D3DXVECTOR2{1000.f * 382 + 400, 1400}));
    EXPECT_EQ(longPath->Points()[0], (D3DXVECTOR2{1000.f * (387 - 48 * 5) + 400, 1400}));

    // drawn as one ribbon in the path's colour while the object is tracked
    TKWAnalyticsCanvasRecorder canvas;
    TKWQuillonTrackerDisplayDetectorSettings settings;
    // Object 5 was kept in the last 390 frames next to object 11 so that its ribbon is drawn here
    // too.
    Detector->Draw(canvas, KRender, &settings);
    const auto ribbons = canvas.Of(TKind::TriangleList);
    ASSERT_EQ(ribbons.size(), 2u);  // objects 5 and 11; 6 has one point only
    EXPECT_EQ(ribbons[0].Vertices.front().color, 0x80FF00FFu);
    // The override replaces the table colour as a whole, alpha included. It stays set for the
    // remaining drawings, which is what lets the host colour be tested against it.
    Detector->OverridePathColor = 0xFF123456;
    settings.ShowPaths = false;
    TKWAnalyticsCanvasRecorder hidden;
    Detector->Draw(hidden, KRender, &settings);
    EXPECT_TRUE(hidden.Of(TKind::TriangleList).empty());
    TKWAnalyticsCanvasRecorder overridden;
    // Null settings are allowed and leave the paths visible, unlike the settings object used just
    // before.
    Detector->Draw(overridden, KRender, nullptr);
    EXPECT_EQ(overridden.Of(TKind::TriangleList).at(0).Vertices.front().color, 0xFF123456u);
    // a host's path colour from its settings tree comes before the detector's
    IKWDataPtr host = CreateKWData();
    // The tree stores signed 32-bit integers, so the colour goes in as the same bits read as a
    // negative number, -32513, and must come out as 0xFFFF80FF again.
    host->WriteInteger("OverridePathColor", int32_t(0xFFFF80FFu));
    TKWQuillonTrackerDisplayDetectorSettings hostSettings;
    hostSettings.LoadFromKWData(host);
    TKWAnalyticsCanvasRecorder hosted;
    Detector->Draw(hosted, KRender, &hostSettings);
    EXPECT_EQ(hosted.Of(TKind::TriangleList).at(0).Vertices.front().color, 0xFFFF80FFu);
}

TEST_F(KWQuillonTrackerPaths, AVanishedObjectsPathWaitsFifteenSecondsAndASplitCarriesItOn) {
    for (int32_t i = 0; i < 10; ++i) Frame(TPayload().Figures({At(1000 * i)}));
    ASSERT_EQ(Detector->PathOf(5)->PointCount(), 3);
    // gone: kept, not drawn
    Frame(TPayload());
    ASSERT_TRUE(Detector->PathOf(5));
    EXPECT_FALSE(Detector->PathOf(5)->InFrame());
    TKWAnalyticsCanvasRecorder canvas;
    Detector->Draw(canvas, KRender, nullptr);
    EXPECT_TRUE(canvas.Of(TKind::TriangleList).empty());
    // Exactly 15000 ms is still within the grace; the later step of 15001 ms is the first value
    // past it. An empty frame follows each advance, to give the detector an update at the new
    // time.
    Clock.Advance(15000);
    Frame(TPayload());
    ASSERT_TRUE(Detector->PathOf(5));
    // back within the grace: the path goes on
    Frame(TPayload().Figures({At(10000)}));
    EXPECT_TRUE(Detector->PathOf(5)->InFrame());
    // The returning box is just the first of a new batch of five centres, so no average is due yet
    // and the count stays at 3.
    EXPECT_EQ(Detector->PathOf(5)->PointCount(), 3);
    // gone for longer than 15 s: dropped
    Frame(TPayload());
    Clock.Advance(15001);
    Frame(TPayload());
    EXPECT_FALSE(Detector->PathOf(5));

    // a split: object 8 becomes 9, which continues 8's path in its own colour
    for (int32_t i = 0; i < 10; ++i) Frame(TPayload().Figures({At(1000 * i, 8)}));
    Frame(TPayload().Split(8, 9).Split(-1, 9).Split(77, 9).Figures({At(10000, 9)}));
    ASSERT_TRUE(Detector->PathOf(9));
    // The splits from -1 and 77 name objects without a path. They must neither fail nor wipe what
    // 9 has just taken over from 8, although they come later in the list.
    EXPECT_EQ(Detector->PathOf(9)->PointCount(), 3);
    // The points are copied, not moved: object 8 is gone from this frame but its own path is still
    // there to compare with.
    EXPECT_EQ(Detector->PathOf(9)->Points()[2], Detector->PathOf(8)->Points()[2]);
    EXPECT_EQ(Detector->PathOf(9)->Color(), TrackerPathColor(9));
    // Guards the check before it: if both IDs had the same colour, it could not show whose colour
    // the continued path uses.
    EXPECT_NE(TrackerPathColor(9), TrackerPathColor(8));

    // untracked objects go at once when the tracker says so
    Frame(TPayload().Figures({At(0, 20, false)}));
    ASSERT_TRUE(Detector->PathOf(20));
    // The feature arrives in the same frame that lacks object 20, and the clock hasn't moved, so
    // the removal can't be due to the 15-second limit.
    Frame(TPayload().Feature("DeleteUntrackedFiguresAfterDisappear"));
    EXPECT_FALSE(Detector->PathOf(20));
    EXPECT_TRUE(Detector->PathOf(9));  // tracked ones wait
}

// The pointer over the box (1000, 1000)-(3000, 4000) on the 320 x 240 panel.
TKWMotionInfoRenderingData Pointer(int32_t AX = 40, int32_t AY = 50) {
    // At 51.2 units per pixel, (40, 50) is (2048, 2560) in virtual units. Likewise x = 215 is
    // 11008, inside the box from 10000 to 12000, and (300, 230) is (15360, 11776), where no box
    // lies.
    TKWMotionInfoRenderingData r = KRender;
    r.FMousePos = {AX, AY};
    return r;
}

TEST_F(KWQuillonTrackerPaths, ClicksCycleThroughStoppedObjectsUnderThePointer) {
    // The boxes of 5 and 6 overlap at the default pointer position, so a click there has two
    // candidates. Object 7 stands apart and is active, for the case that must not be picked.
    const TPayload both = TPayload().Figures({{5, 1000, 1000, 3000, 4000, true, "Stopped"}, {6, 1200, 1200, 3200, 4200, true, "Stopped"},
                                              {7, 10000, 1000, 12000, 4000, true, "Active"}});
    Frame(both);
    bool repaint = false;
    // a moving object cannot be picked
    Detector->OnMouseMove(Pointer(215, 50), 0, repaint);
    EXPECT_FALSE(repaint);
    EXPECT_FALSE(Detector->PathOf(7)->LastFigure()->Selected());
    // the first click picks the first under the pointer and moves on to the next
    EXPECT_TRUE(Detector->OnMouseClick(Pointer(), 0, repaint));
    EXPECT_TRUE(repaint);
    EXPECT_FALSE(Detector->PathOf(5)->LastFigure()->Selected());
    EXPECT_TRUE(Detector->PathOf(6)->LastFigure()->Selected());
    // With 6 selected there is no further stopped object under the pointer, so the second click
    // wraps round to 5.
    EXPECT_TRUE(Detector->OnMouseClick(Pointer(), 0, repaint));
    EXPECT_TRUE(Detector->PathOf(5)->LastFigure()->Selected());
    EXPECT_FALSE(Detector->PathOf(6)->LastFigure()->Selected());
    // the frame's figure shows it once drawn; the pointer leaving drops it
    TKWAnalyticsCanvasRecorder canvas;
    Detector->Draw(canvas, KRender, nullptr);
    EXPECT_TRUE(Detector->GetSelectedFigure());
    EXPECT_EQ(Detector->GetSelectedFigure()->ID(), 5);
    Detector->OnMouseMove(Pointer(300, 230), 0, repaint);
    EXPECT_TRUE(repaint);
    EXPECT_FALSE(Detector->PathOf(5)->LastFigure()->Selected());
    // a click on nothing selects nothing
    EXPECT_FALSE(Detector->OnMouseClick(Pointer(300, 230), 0, repaint));
}

TEST(KWHikvisionTracker, StateColoursAnySelectableWithAltAndPathsFromMinusOne) {
    TPayload payload("HikvisionTracker");
    payload.Figures({{-1, 100, 100, 200, 200}, {-2, 300, 300, 400, 400}, {3, 1000, 1000, 3000, 4000}, {4, 8000, 1000, 9000, 2000, false}});
    payload.Data()->WriteKWData("OSD")->WriteKWData("FrameInfo")->WriteKWData("Osd")->WriteString("Name", "L");
    const IPtr<IKWQuillonTrackerInfo> info = payload.Info();
    ASSERT_TRUE(info);
    // One object answers to both interfaces, so code written for the Quillon tracker can work with
    // it unchanged.
    ASSERT_TRUE(info.Query<IKWHikvisionTrackerInfo>());
    EXPECT_EQ(info->GetClassName(), "HikvisionTrackerv20");
    EXPECT_FALSE(info->GetQuillonOSDInfo());  // its layer is not shown
    TKWFigure* tracked = info->GetFigureByID(3);
    ASSERT_TRUE(dynamic_cast<TKWHikvisionFigure*>(tracked));
    EXPECT_EQ(tracked->GetColor(), TRACKED_OBJECT_COLOR);
    EXPECT_EQ(info->GetFigureByID(4)->GetColor(), NON_TRACKED_OBJECT_COLOR);
    tracked->SetSelected(true);
    EXPECT_EQ(tracked->GetColor(), 0xFFFF8000u);
    // Put back because the same info feeds the detector below, where figure 3 is expected to start
    // unselected.
    tracked->SetSelected(false);
    // The info decides the figure class, even for an empty tree, so new figures have this
    // tracker's own colour and selection rules.
    EXPECT_TRUE(dynamic_cast<TKWHikvisionFigure*>(info->CreateFigure(CreateKWData()).get()));

    InitMotionInfoClassLists();
    auto detector = CreateDisplayDetectorByClassName(TGUID{}, "HikvisionTrackerv20", info.Query<IKWMotionInfo>(), -1, nullptr);
    auto* hik = dynamic_cast<TKWHikvisionTrackerDisplayDetector*>(detector.get());
    ASSERT_TRUE(hik);
    // -1 is the lowest ID that gets a path; -2 is in the same payload and gets none.
    EXPECT_TRUE(hik->PathOf(-1));
    EXPECT_FALSE(hik->PathOf(-2));
    EXPECT_TRUE(hik->PathOf(3));
    // an active object: not without Alt, yes with it; a click without Alt does nothing
    bool repaint = true;
    EXPECT_FALSE(hik->OnMouseClick(Pointer(), 0, repaint));
    EXPECT_TRUE(repaint);  // left as it was
    hik->OnMouseMove(Pointer(), 0, repaint);
    EXPECT_FALSE(hik->PathOf(3)->LastFigure()->Selected());
    // Hovering is enough to select with Alt held. Neither the position nor the object has changed
    // since the call before, so the key alone makes the difference.
    hik->OnMouseMove(Pointer(), ssAlt, repaint);
    EXPECT_TRUE(repaint);
    EXPECT_TRUE(hik->PathOf(3)->LastFigure()->Selected());
    // the Quillon display of the same objects cannot pick a moving one
    TKWQuillonTrackerDisplayDetector quillon(TGUID{}, nullptr);
    quillon.UpDate(TPayload().Figures({{3, 1000, 1000, 3000, 4000}}).Info().Query<IKWMotionInfo>(), -1);
    quillon.OnMouseMove(Pointer(), ssAlt, repaint);
    // The flag came in as true, so this false was written by the call. That differs from the click
    // without Alt above, which left the flag as it found it.
    EXPECT_FALSE(repaint);
    EXPECT_FALSE(quillon.PathOf(3)->LastFigure()->Selected());
    EXPECT_EQ(TrackerPathColor(-1), 0x80008080u);  // a negative ID never indexes before the table
}

// A rule of the family that works on the tracker's objects.
class TTestTrackerRule : public TKWQuillonTrackerBaseMotionInfo {
public:
    // The frame goes to the payload too, since the objects in "Data" carry no boxes and have to be
    // matched with the tracker info on that frame.
    TTestTrackerRule(const IKWDataPtr& AData, IKWVideoFrame* AFrame)
        : TKWQuillonTrackerBaseMotionInfo(AData, AFrame), FPayload(FindKWData(AData, "Data"), AFrame) {}
    // The registered name carries the version suffix "v20", while the tree and
    // GetMotionDetectorClassName use the name without it. The two must stay in step or the rule
    // isn't found.
    static std::string GetMotionInfoClassName() { return "AlarmDetectorTestRulev20"; }
    static TGUID GetInterfaceID() { return IKWQuillonTrackerBaseMotionInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    TKWQuillonTrackerBaseMotionInfoData& GetMotionInfoPayload() override { return FPayload; }
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override {
        if (FShowFigures) DrawFigures(ADirectX, ARenderData);
    }

private:
    // Inside this class the name hides the tree builder TPayload declared at the top; outside,
    // TPayload still means the builder.
    class TPayload : public TKWQuillonTrackerBaseMotionInfoData {
    public:
        using TKWQuillonTrackerBaseMotionInfoData::TKWQuillonTrackerBaseMotionInfoData;
        std::string GetMotionDetectorClassName() const override { return "AlarmDetectorTestRule"; }
    } FPayload;
};

TEST(KWQuillonTrackerBase, RulesTakeTheirObjectsFromTheFramesTrackerAndBoundTheAlarmedOnes) {
    InitMotionInfoClassLists();
    // A function-local static registers the class once per process, even if the test is repeated
    // in the same run.
    static const bool registered = RegisterMotionInfoClass<TTestTrackerRule>() != nullptr;
    ASSERT_TRUE(registered);
    const TGUID ruleID = TGUID::Parse("{5A0C7E11-2B3D-4C5E-8F60-718293A4B5C6}");
    const IKWVideoFramePtr frame = TKWVideoFramePool::GetDefaultPool()->GetVideoFrame();
    TKWVideoFrameMotionInfos infos = frame->GetMotionInfos();
    TPayload tracker;
    tracker.Figures({{1, 1000, 1000, 2000, 2000}, {2, 3000, 3000, 4000, 5000}, {3, 500, 6000, 900, 7000}});
    // The tracker info has to be on the frame before a rule is built, because the rule takes its
    // objects from there.
    infos.AddMotionInfoData(TrackingMotionDetectorID, "Tracker", CreateKWDataFromBytes(tracker.Item()->SaveToBytes()));

    // Builds a rule from pairs of object ID and alarm percentage and returns it as read back from
    // the frame. Every call uses the same ruleID, so a second rule takes the place of the first on
    // the frame; the info returned earlier stays usable and is drawn at the end.
    auto rule = [&](const std::vector<std::pair<int64_t, double>>& AObjects) {
        IKWDataPtr item = CreateKWData();
        item->WriteString("Class", "AlarmDetectorTestRule");
        IKWDataPtr data = item->WriteKWData("Data");
        data->WriteInteger("Version", 0x20000);
        IKWDataPtr list = data->WriteKWData("Figures");
        for (const auto& [id, alarm] : AObjects) {
            IKWDataPtr f = list->AddKWData();
            // Rules spell the key "Id", the tracker "ID". No bounding box is written, so a correct
            // box can come from the tracker alone.
            f->WriteInt64("Id", id);
            f->WriteString("ObjectType", "Vehicle");
            f->WriteDouble("AlarmPercent", alarm);
            IKWDataPtr speed = f->WriteKWData("SpeedVector2d");
            speed->WriteInteger("X", 1024), speed->WriteInteger("Y", 0);
        }
        infos.UpdateMotionInfo(ruleID, ruleID, "AlarmDetectorTestRule", item);
        const kw::IKWMotionInfoPtr built = infos.GetMotionInfo(ruleID);
        return built ? built.Query<IKWQuillonTrackerBaseMotionInfo>() : nullptr;
    };
    const IPtr<IKWQuillonTrackerBaseMotionInfo> info = rule({{1, 100}, {2, 0}, {3, 100.5}, {9, 100}});
    ASSERT_TRUE(info);
    ASSERT_EQ(info->GetIntelliFigureCount(), 3u);  // 9 is not the tracker's
    auto* first = dynamic_cast<TKWQuillonFigure*>(info->GetIntelliFigureByIndex(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetColor(), 0x80FF0000u);
    EXPECT_EQ(info->GetIntelliFigureByIndex(1)->GetColor(), 0x6000C800u);
    EXPECT_EQ(first->ObjectType(), "Vehicle");
    EXPECT_EQ(first->Rect(), (TRect{1000, 1000, 2000, 2000}));  // the tracker's box
    EXPECT_TRUE(first->HasDir());
    EXPECT_EQ(first->Dir(), (TPoint{20, 0}));
    // 100 and 0 are in the bound, 100.5 is not
    TKWDXRect bound;
    // Objects 1 and 2 give left = min(1000, 3000) and bottom = max(2000, 5000). Had object 3 been
    // counted, the left would be 500 and the bottom 7000.
    ASSERT_TRUE(info->GetAlarmedFiguresBound(bound));
    EXPECT_EQ(bound.Left(), 1000);
    EXPECT_EQ(bound.Bottom(), 5000);

    const IPtr<IKWQuillonTrackerBaseMotionInfo> unknown = rule({{7, 100}});
    EXPECT_EQ(unknown->GetIntelliFigureCount(), 0u);
    EXPECT_FALSE(unknown->GetAlarmedFiguresBound(bound));
    // The bound is written even when the result is false: it is turned inside out, left at 2^31
    // and right at -2^31, so that any real box would replace both. Check the return value before
    // using it.
    EXPECT_EQ(bound.Left(), 2147483648.f);
    EXPECT_EQ(bound.Right(), -2147483648.f);

    // the settings switch the objects off
    TKWAnalyticsCanvasRecorder canvas;
    info->Draw(canvas, KRender);
    // All three objects are drawn, including the one that the alarm bound leaves out.
    EXPECT_EQ(canvas.Of(TKind::Line).size(), 8u * 3);
    TKWQuillonTrackerBaseDisplayDetectorSettings settings;
    settings.ShowFigures = false;
    info->UpdateSettings(&settings);
    TKWAnalyticsCanvasRecorder hidden;
    info->Draw(hidden, KRender);
    EXPECT_TRUE(hidden.Calls.empty());
}

}  // namespace
}  // namespace kw::visual

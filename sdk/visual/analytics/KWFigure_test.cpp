/*
 * Exercises figures from the data tree through to the drawing calls they make. FigureTree builds
 * the input, the figure constructor reads it, and state, colours, trail and box are then checked
 * through the getters. The drawing tests hand the figure a recorder canvas and inspect the kinds,
 * order and coordinates of the calls it kept. Selection needs an order of calls: the mouse
 * position goes into the render data, OnMouseMove applies it to the figure, and BuildScreenRect
 * and Draw then use the grown box. Expected pixels follow from a 320 x 240 panel on which 51.2
 * virtual units make one pixel both ways.
 */
#include "sdk/visual/analytics/KWFigure.h"

#include <gtest/gtest.h>

#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"

namespace kw::visual {
namespace {

using TKind = TKWAnalyticsCanvasRecorder::TKind;

// A figure tree with a box in virtual units of a 320-pixel-wide view (51.2 units a pixel).
IKWDataPtr FigureTree(int64_t AID, bool ATracked, const char* AState = nullptr, TRect ABox = {0, 0, 512, 512}) {
    // A null AState leaves the FigureState key out altogether, which is how the tests reach a
    // figure of unknown state. The default box covers the view pixels 0 to 10 both ways.
    IKWDataPtr f = CreateKWData();
    f->WriteInt64("ID", AID);
    f->WriteString("Type", "Human");
    f->WriteBoolean("Tracked", ATracked);
    if (AState) f->WriteString("FigureState", AState);
    // WriteKWData returns the new child node already attached to its parent, so the coordinates
    // written afterwards end up in the tree that is returned.
    IKWDataPtr box = f->WriteKWData("BoundingBox");
    box->WriteInteger("X1", ABox.Left);
    box->WriteInteger("Y1", ABox.Top);
    box->WriteInteger("X2", ABox.Right);
    box->WriteInteger("Y2", ABox.Bottom);
    return f;
}

// Being tracked is decided before being stopped: the untracked row has the state fsStopped and
// still gets the non-tracked colour. An unrecognised state and a missing one both end as
// fsUnknown, coloured like an active object. It is "NonVisibleStopped" that sets StoppedVisible;
// plain "Stopped" leaves it false.
TEST(KWFigure, StateAndColourFollowTheTree) {
    struct TCase {
        const char* State;
        bool Tracked;
        TKWFigureState Expected;
        bool StoppedVisible;
        uint32_t Color;
    };
    const TCase cases[] = {
        {"Stopped", true, TKWFigureState::fsStopped, false, STOPPED_INVISIBLE_OBJECT_COLOR},
        {"NonVisibleStopped", true, TKWFigureState::fsStopped, true, STOPPED_VISIBLE_OBJECT_COLOR},
        {"active", true, TKWFigureState::fsActive, false, TRACKED_OBJECT_COLOR},
        {"moving", true, TKWFigureState::fsUnknown, false, TRACKED_OBJECT_COLOR},
        {nullptr, true, TKWFigureState::fsUnknown, false, TRACKED_OBJECT_COLOR},
        {"Stopped", false, TKWFigureState::fsStopped, false, NON_TRACKED_OBJECT_COLOR},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.State ? c.State : "(none)");
        const TKWFigure f(FigureTree(7, c.Tracked, c.State), "ID");
        EXPECT_EQ(f.State(), c.Expected);
        EXPECT_EQ(f.StoppedVisible(), c.StoppedVisible);
        EXPECT_EQ(f.GetColor(), c.Color);
        // Selectability depends on the state alone, so the untracked stopped row passes here too;
        // OnMouseMove is what turns untracked figures away.
        EXPECT_EQ(f.CanSelectFigure(), c.Expected == TKWFigureState::fsStopped);
    }
}

TEST(KWFigure, KeysAndTheirDefaults) {
    IKWDataPtr tree = FigureTree(42, true, "active", {100, 200, 300, 400});
    const TKWFigure plain(tree, "ID");
    EXPECT_EQ(plain.ID(), 42);
    EXPECT_EQ(plain.Rect(), (TRect{100, 200, 300, 400}));
    EXPECT_EQ(plain.ObjectType(), "Human");
    EXPECT_EQ(plain.Confidence(), 127);
    EXPECT_FALSE(plain.HasDirection());
    EXPECT_EQ(plain.HistoryLength(), 0);
    // The tree holds "ID" and not "TrackID", so the lookup finds nothing and the ID keeps its
    // initial -1.
    EXPECT_EQ(TKWFigure(tree, "TrackID").ID(), -1);  // the family's ID key

    // The vector is scaled by 1000 / TimeMSec: (10, -5) over 500 ms becomes (20, -10), and (3, 4)
    // over 2000 ms becomes (1.5, 2), so the division must not be done in integers.
    struct TDirection {
        int32_t X, Y, Time;
        D3DXVECTOR2 Expected;
    };
    // Per second; no time (or a negative one) counts as one second.
    for (const TDirection& d : {TDirection{10, -5, 500, {20, -10}}, TDirection{10, -5, 0, {10, -5}},
                                TDirection{10, -5, -250, {10, -5}}, TDirection{3, 4, 2000, {1.5f, 2}}}) {
        IKWDataPtr t = FigureTree(1, true);
        IKWDataPtr v = t->WriteKWData("DirectionVector");
        v->WriteInteger("X", d.X);
        v->WriteInteger("Y", d.Y);
        v->WriteInteger("TimeMSec", d.Time);
        const TKWFigure f(t, "ID");
        EXPECT_TRUE(f.HasDirection());
        EXPECT_EQ(f.Direction(), d.Expected) << d.Time;
    }

    IKWDataPtr t = FigureTree(1, true);
    t->WriteInt8("Confidence", 87);
    // Y is left out on purpose: a missing coordinate reads as 0 while X is still taken.
    t->WriteKWData("PosInM")->WriteDouble("X", 1.5);
    // The colours are a list of numbers turned into names and joined with a comma in list order: 7
    // then 2 gives "Red, Black".
    IKWDataPtr colors = t->WriteKWData("ObjectColors");
    colors->AddInteger(7);
    colors->AddInteger(2);
    t->WriteUTCTime("StopTimeMs", 1000);
    const TKWFigure f(t, "ID");
    EXPECT_EQ(f.Confidence(), 87);
    EXPECT_EQ(f.PositionInMeter(), (D3DXVECTOR2{1.5f, 0}));
    EXPECT_EQ(f.ObjectColors(), "Red, Black");
    EXPECT_EQ(f.StopTimestamp(), 1000);
    IKWDataPtr unknown = FigureTree(1, true);
    // A number that has no colour name adds no text and does not make loading fail.
    unknown->WriteKWData("ObjectColors")->AddInteger(45);
    EXPECT_EQ(TKWFigure(unknown, "ID").ObjectColors(), "");
}

// The array holds X and Y alternately, so its length is halved. 120 elements are 60 points, of
// which the first 10 are dropped; 7 elements are 3 points, and the odd seventh value is ignored.
TEST(KWFigure, HistoryIsClampedToTheLatestFiftyPoints) {
    struct TCase {
        int32_t Elements;
        int32_t Expected;
    };
    for (const TCase& c : {TCase{120, 50}, TCase{100, 50}, TCase{7, 3}, TCase{0, 0}}) {
        std::vector<int16_t> history;
        for (int32_t i = 0; i < c.Elements; ++i) history.push_back(static_cast<int16_t>(i));
        IKWDataPtr t = FigureTree(1, true);
        t->WriteInt16Array("SimplifiedHistory", history);
        const TKWFigure f(t, "ID");
        // Must stop the test on a mismatch, because the expected length serves as an index into
        // the trail just below.
        ASSERT_EQ(f.HistoryLength(), c.Expected) << c.Elements;
        if (c.Expected > 0) {
            // The last pair sent is the last point kept.
            const int32_t lastPair = c.Elements / 2 - 1;
            // Each element equals its own index, so the point identifies its pair: for 120
            // elements the last pair is 59, and (118, 119) must sit at index 49.
            EXPECT_EQ(f.History()[c.Expected - 1], (D3DXVECTOR2{float(2 * lastPair), float(2 * lastPair + 1)}));
        }
    }
    // An untracked update keeps the trail and times of the object it continues.
    IKWDataPtr t = FigureTree(1, true);
    t->WriteInt16Array("SimplifiedHistory", {1, 2, 3, 4});
    t->WriteUTCTime("StopTimeMs", 500);
    const TKWFigure tracked(t, "ID");
    // This tree has neither a trail nor a stop time, so those values can come only from the base
    // figure, while the frame colour and the colour names must come from the new data.
    IKWDataPtr lost = FigureTree(1, false);
    lost->WriteKWData("ObjectColors")->AddInteger(3);
    const TKWFigure continued(tracked, lost, "ID");
    EXPECT_EQ(continued.HistoryLength(), 2);
    EXPECT_EQ(continued.StopTimestamp(), 500);
    EXPECT_EQ(continued.GetColor(), NON_TRACKED_OBJECT_COLOR);
    EXPECT_EQ(continued.ObjectColors(), "White");
}

TEST(KWFigure, SelectedStoppedFigureGrowsAndStaysInsideThePanel) {
    // 320 x 240 view: a 10 x 10 pixel box is 512 virtual units a side.
    const TKWDXRect panel(0, 0, 320, 240);
    struct TCase {
        const char* What;
        TRect Box;  // virtual
        bool ObjectType;
        TKWDXRect Expected;
    };
    // The box grows around its centre and is then shifted, not cut, at the panel edge. Pixels 100
    // to 110 have their centre at 105, giving 65 to 145 across and 75 to 135 down. At the bottom
    // right the centre (315, 235) would give 275 to 355 across, which moves back to 240 to 320.
    const TCase cases[] = {
        {"centred", {5120, 5120, 5632, 5632}, false, {65, 75, 145, 135}},
        {"with the type", {5120, 5120, 5632, 5632}, true, {35, 75, 175, 135}},
        {"at the top left", {0, 0, 512, 512}, false, {0, 0, 80, 60}},
        {"at the bottom right", {15872, 11776, 16384, 12288}, false, {240, 180, 320, 240}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TKWFigure f(FigureTree(1, true, "stopped", c.Box), "ID");
        TKWMotionInfoRenderingData r = CreateRenderData(panel, TKWRotationType::rt0, false);
        if (c.ObjectType) f.SetRenderOptions({TKWRenderFigureOption::rfoObjectType});
        // Taken before any mouse move, while the figure is unselected, so it still has its plain
        // 10 pixels; the mouse is then put in the middle of it.
        const TKWDXRect plain = f.BuildScreenRect(r);
        EXPECT_EQ(plain.Width(), 10);
        r.FMousePos = {static_cast<int32_t>(plain.Left()) + 5, static_cast<int32_t>(plain.Top()) + 5};
        EXPECT_TRUE(f.OnMouseMove(r));
        EXPECT_TRUE(f.Selected());
        EXPECT_EQ(f.BuildScreenRect(r), c.Expected);
        // The pointer is now tested against a figure already selected, and the return value
        // reports a change of selection, not the selection itself.
        EXPECT_FALSE(f.OnMouseMove(r));  // no change
        r.FMousePos = {-1, -1};
        EXPECT_TRUE(f.OnMouseMove(r));
        EXPECT_FALSE(f.Selected());
    }
    // Moving objects and untracked ones are not selected.
    TKWMotionInfoRenderingData r = CreateRenderData(panel, TKWRotationType::rt0, false);
    r.FMousePos = {5, 5};
    TKWFigure moving(FigureTree(1, true, "active"), "ID");
    EXPECT_FALSE(moving.OnMouseMove(r));
    EXPECT_FALSE(moving.IsSelected(r));
    TKWFigure untracked(FigureTree(1, false, "stopped"), "ID");
    EXPECT_FALSE(untracked.OnMouseMove(r));
    // IsSelected asks for a stopped figure under the mouse and does not look at tracking, so it
    // can be true where OnMouseMove refuses to select.
    EXPECT_TRUE(untracked.IsSelected(r));
}

TEST(KWFigure, CornerBracketsAreATenthOfTheSideWithinTwoToSixPixels) {
    struct TCase {
        TKWDXRect Rect;
        float Length;
    };
    // The longer of the two clamped tenths wins: 100 x 20 gives 10 cut to 6 against 2, so 6; 10 x
    // 10 gives 1 raised to 2; 40 x 30 gives 4 against 3, so 4.
    for (const TCase& c : {TCase{{0, 0, 100, 20}, 6}, TCase{{0, 0, 10, 10}, 2}, TCase{{5, 5, 45, 35}, 4}}) {
        TKWAnalyticsCanvasRecorder canvas;
        RenderSpecRect(canvas, c.Rect, 0xFFFFFF00, 1);
        const auto lines = canvas.Of(TKind::Line);
        // Four corners with two strokes each.
        ASSERT_EQ(lines.size(), 8u);
        for (const auto& l : lines) {
            const D3DXVECTOR2 d = l.Points[1] - l.Points[0];
            // The strokes are horizontal or vertical, so one difference is zero and the sum is the
            // length, whichever end a stroke starts from.
            EXPECT_EQ(std::abs(d.x) + std::abs(d.y), c.Length);
            EXPECT_EQ(l.Color, 0xFFFFFF00u);
            EXPECT_EQ(l.Width, 1);
        }
        // Drawn flat: no texture, no alpha.
        EXPECT_EQ(canvas.Calls[0].Kind, TKind::NoTexture);
    }
}

TEST(KWFigure, SelectedStoppedFigureShowsItsStopTime) {
    IKWDataPtr t = FigureTree(1, true, "stopped", {5120, 5120, 5632, 5632});
    t->WriteUTCTime("StopTimeMs", 1'000'000);
    TKWFigure f(t, "ID");
    TKWMotionInfoRenderingData r = CreateRenderData({0, 0, 320, 240}, TKWRotationType::rt0, false);
    r.FMousePos = {105, 105};
    // 65 seconds after the stop, shown as 00:01:05.
    r.FCurrentTime = 1'000'000 + 65'000;
    ASSERT_TRUE(f.OnMouseMove(r));
    TKWAnalyticsCanvasRecorder canvas;
    f.Draw(canvas, r);
    const auto fills = canvas.Of(TKind::FillRect);
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0].Color, 0x40404040u);
    EXPECT_EQ(fills[0].Points[0], (D3DXVECTOR2{65, 75}));
    EXPECT_EQ(fills[1].Color, 0xA0202020u);
    // The second fill is a strip across the top of the selection box, 16 pixels high (75 to 91),
    // behind the stop time.
    EXPECT_EQ(fills[1].Points[1], (D3DXVECTOR2{145, 91}));
    const auto texts = canvas.Of(TKind::Text);
    ASSERT_EQ(texts.size(), 1u);  // no label options
    EXPECT_EQ(texts[0].Text, "00:01:05");
    EXPECT_FALSE(texts[0].Flag);
    // The remembered rectangle is the grown one that was drawn, not the 10-pixel box of the
    // object.
    EXPECT_EQ(f.LastDisplayRect(), TKWDXRect(65, 75, 145, 135));
    EXPECT_EQ(f.CurrentTime(), r.FCurrentTime);
    // Blending on for the selection and off at the end.
    EXPECT_TRUE(canvas.Calls.front().Kind == TKind::AlphaBlend && canvas.Calls.front().Flag);
    // The last call has to switch blending off, or whatever is drawn next on the canvas would
    // inherit it.
    EXPECT_TRUE(canvas.Calls.back().Kind == TKind::AlphaBlend && !canvas.Calls.back().Flag);
}

// Joining both blocks takes 77 + 91 + 21 = 189 pixels. A box of 170 allows 195.5, so they share a
// line; one of 150 allows 172.5, so the colours move to a second line, whose rectangle reaches 15
// pixels lower. A block wider than its box is centred on twice its counted width, and the colours
// count as 91 even where the separator is not drawn, hence 20 - 91 to 20 + 91.
TEST(KWFigure, LabelsFillLinesWithinFifteenPercentOrAHundredPixels) {
    // Text is 7 pixels a character: "Human (87%)" is 77 wide, the colours " - Red, Black" 91 with
    // the separator (21 alone), which counts once more when the block joins a line.
    IKWDataPtr t = FigureTree(1, true, "active");
    t->WriteInt8("Confidence", 87);
    IKWDataPtr colors = t->WriteKWData("ObjectColors");
    colors->AddInteger(7);
    colors->AddInteger(2);
    const TKWRenderFigureOptions all{TKWRenderFigureOption::rfoObjectType, TKWRenderFigureOption::rfoConfidence,
                                     TKWRenderFigureOption::rfoColors};
    struct TCase {
        const char* What;
        TRect Box;  // view pixels
        TKWRenderFigureOptions Options;
        std::vector<std::string> Lines;
        std::vector<TRect> Places;
    };
    const TCase cases[] = {
        {"one line: 189 <= 200", {0, 0, 200, 50}, all, {"Human (87%) - Red, Black"}, {{0, 0, 200, 50}}},
        {"one line wider than the box (<= 1.15 x 170), centred on twice its width", {0, 0, 170, 50}, all,
         {"Human (87%) - Red, Black"}, {{85 - 189, 0, 85 + 189, 50}}},
        {"two lines", {0, 0, 150, 50}, all, {"Human (87%)", "Red, Black"}, {{0, 0, 150, 50}, {0, 0, 150, 65}}},
        {"narrow box: each block within 100 pixels on a line of its own", {0, 0, 40, 30}, all,
         {"Human (87%)", "Red, Black"}, {{20 - 77, 0, 20 + 77, 30}, {20 - 91, 0, 20 + 91, 45}}},
        {"confidence alone", {0, 0, 100, 100}, {TKWRenderFigureOption::rfoConfidence}, {"(87%)"}, {{0, 0, 100, 100}}},
        {"nothing asked", {0, 0, 100, 100}, {}, {}, {}},
        {"too small for labels", {0, 0, 20, 100}, all, {}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TKWFigure f(t, "ID");
        f.SetRenderOptions(c.Options);
        TKWAnalyticsCanvasRecorder canvas;
        // RenderFigure gets the view rectangle directly, so the box in the tree and the mouse play
        // no part in these cases.
        f.RenderFigure(canvas, c.Box);
        const auto texts = canvas.Of(TKind::Text);
        ASSERT_EQ(texts.size(), c.Lines.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(texts[i].Text, c.Lines[i]);
            EXPECT_TRUE(texts[i].Format & DT_BOTTOM);
            EXPECT_TRUE(texts[i].Format & DT_CENTER);
            EXPECT_EQ(texts[i].TextRect, c.Places[i]);
        }
    }
}

// With the type shown the selected box is 140 wide, from 35 to 175, which leaves 140 - 83 = 57
// pixels beside the indent. 126 exceeds both 1.15 x 57 and 100, so the label is dropped. The tree
// has no StopTimeMs, and no time text is expected either, yet the indent still applies.
TEST(KWFigure, NoLabelWhenTheFirstDoesNotFitBesideTheStopTime) {
    // Selected and stopped: the first line starts 83 pixels in; "Small Object (87%)" is 126 wide.
    IKWDataPtr t = FigureTree(1, true, "stopped", {5120, 5120, 5632, 5632});
    t->WriteString("Type", "SmallObject");
    t->WriteInt8("Confidence", 87);
    TKWFigure f(t, "ID");
    f.SetRenderOptions({TKWRenderFigureOption::rfoObjectType, TKWRenderFigureOption::rfoConfidence});
    TKWMotionInfoRenderingData r = CreateRenderData({0, 0, 320, 240}, TKWRotationType::rt0, false);
    r.FMousePos = {105, 105};
    ASSERT_TRUE(f.OnMouseMove(r));
    TKWAnalyticsCanvasRecorder canvas;
    f.Draw(canvas, r);
    EXPECT_TRUE(canvas.Of(TKind::Text).empty());

    // "Vehicle (87%)" (91) fits by the 100-pixel rule, not in the 57 beside the stop time: it starts
    // at the indent, left-aligned on twice its width.
    t->WriteString("Type", "Vehicle");
    TKWFigure human(t, "ID");
    human.SetRenderOptions({TKWRenderFigureOption::rfoObjectType, TKWRenderFigureOption::rfoConfidence});
    ASSERT_TRUE(human.OnMouseMove(r));
    TKWAnalyticsCanvasRecorder humanCanvas;
    human.Draw(humanCanvas, r);
    const auto texts = humanCanvas.Of(TKind::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].Text, "Vehicle (87%)");
    // 35 + 83 = 118 is the left edge and 2 x 91 = 182 the width, so the rectangle runs to 300,
    // past the box's right edge at 175.
    EXPECT_EQ(texts[0].TextRect, (TRect{35 + 83, 75, 35 + 83 + 182, 135}));
    EXPECT_FALSE(texts[0].Format & DT_CENTER);
}

TEST(KWFigure, RenderFiguresDrawsTrackedOnesUnlessAskedForAll) {
    TKWFigure tracked(FigureTree(1, true, "active", {0, 0, 2048, 2048}), "ID");
    TKWFigure untracked(FigureTree(2, false, "active", {4096, 0, 6144, 2048}), "ID");
    const TKWMotionInfoRenderingData r = CreateRenderData({0, 0, 320, 240}, TKWRotationType::rt0, false);
    for (bool all : {false, true}) {
        TKWAnalyticsCanvasRecorder canvas;
        // The null entry must be skipped. The options passed here are also stored in the figure,
        // replacing those it had.
        RenderFigures({&tracked, &untracked, nullptr}, canvas, r, {TKWRenderFigureOption::rfoColors}, all);
        // Eight bracket strokes for a drawn figure; neither figure has a trail or a direction that
        // could add lines.
        EXPECT_EQ(canvas.Of(TKind::Line).size(), all ? 16u : 8u);
        EXPECT_EQ(tracked.RenderOptions(), TKWRenderFigureOptions{TKWRenderFigureOption::rfoColors});
        EXPECT_EQ(tracked.LastDisplayRect(), TKWDXRect(0, 0, 40, 40));
    }
}

}  // namespace
}  // namespace kw::visual

/*
 * Scripts a mouse, data trees and rendered frames against papers of drawn shapes, and checks the
 * objects, coordinates and pixels that result. Most tests build their own paper, change it through
 * the mouse handlers or the Add and Load calls, then read it back through the object list, as
 * screen points or as virtual points. The drawing tests share a fixture that starts a 160 by 120
 * device and compare captured frames with single pixels, or with the set of pixels a scan-line
 * filler gives for the same polygon. Some settings live outside the papers, such as the fill
 * method, the texture divider and the screen cursor, so a test that depends on one sets it first.
 */
#include "sdk/visual/overlay/KWPaintPaper.h"

#include <gtest/gtest.h>

#include <set>

#include "clientcommon/media/KWGPUSupport.h"
#include "clientcommon/media/KWPolygonFill.h"

#include "platform/Forms.h"
#include "sdk/visual/overlay/KWDirectXObjectRenderer.h"
#include "sdk/visual/overlay/KWOverlayFuzzSeeds.h"
#include "sdk/visual/overlay/KWPaperDirections.h"
#include "sdk/visual/render/KWDirectXDrawTest.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw {
namespace {

using testing::TPicture;

// The size fixes many expected numbers below: a 640 by 480 paper doubles every coordinate, and 240
// / 320 gives the picture aspect of 0.75 that the aspect test starts from.
const TRect Client{0, 0, 320, 240};

// False asks for screen points; GetPointList(true) gives the same points in virtual units.
std::vector<TPoint> Points(const TKWPaperPoints& AObject) { return AObject.GetPointList(false); }

// A scripted mouse: a press, moves to each point, a release at the last.
void Drag(TKWVirtualPaper& APaper, std::initializer_list<TPoint> APath, TKWMouseButton AButton = mbLeft) {
    // The path must hold at least one point: the first is read for the press and the one before
    // end() for the release.
    const TPoint* p = APath.begin();
    APaper.OnMouseMove(0, p->X, p->Y);
    APaper.OnMouseDown(AButton, 0, p->X, p->Y);
    // The loop starts at the pressed point again, so the first move after the press covers no
    // distance and the real dragging starts with the second point.
    for (TPoint q : APath) APaper.OnMouseMove(0, q.X, q.Y);
    const TPoint last = *(APath.end() - 1);
    APaper.OnMouseUp(AButton, 0, last.X, last.Y);
}

// No move is sent between press and release, so a click alone never drags. A double-click is the
// same pair of events with kwssDouble passed in AShift.
void Click(TKWVirtualPaper& APaper, TPoint AAt, TKWMouseButton AButton = mbLeft, TKWShiftState AShift = 0) {
    APaper.OnMouseDown(AButton, AShift, AAt.X, AAt.Y);
    APaper.OnMouseUp(AButton, AShift, AAt.X, AAt.Y);
}

// The trees mostly pass through SaveToBytes and CreateKWDataFromBytes before they are loaded, so
// the byte form is checked along with the keys and values in the tree.
TEST(PaintPaper, ShapesComeBackFromEveryTreeFormatAsDrawn) {
    // drawn with the mouse on one paper, saved, loaded on a paper of the same size
    TKWVirtualPaper drawn(Client, pmPolygon);
    for (TPoint p : {TPoint{10, 10}, TPoint{200, 17}, TPoint{150, 201}, TPoint{33, 120}}) Click(drawn, p);
    // The right click ends the polygon and its own position is not taken as a corner: four left
    // clicks and this one leave four points, none of them at (0, 0).
    Click(drawn, {0, 0}, mbRight);
    ASSERT_EQ(drawn.ObjectCount(), 1);
    // The reference is read from the paper rather than repeated from the clicks, so the loads are
    // compared with exactly what was saved.
    const std::vector<TPoint> shape = Points(*drawn.GetObject(0));
    ASSERT_EQ(shape.size(), 4u);
    testing::WriteOverlayFuzzSeed("KWPaintPaper", "polygon_point_lists", drawn.SavePolysToKWData(-1)->SaveToBytes());
    testing::WriteOverlayFuzzSeed("KWPaintPaper", "polygon_arrays", drawn.SavePolysToArrayKWData(-1)->SaveToBytes());

    for (bool array : {false, true}) {
        SCOPED_TRACE(array ? "16-bit arrays" : "point lists");
        TKWVirtualPaper loaded(Client, pmPolygon);
        if (array)
            loaded.LoadPolysFromArrayKWData(CreateKWDataFromBytes(drawn.SavePolysToArrayKWData(-1)->SaveToBytes()));
        else
            loaded.LoadPolysFromKWData(CreateKWDataFromBytes(drawn.SavePolysToKWData(-1)->SaveToBytes()));
        ASSERT_EQ(loaded.ObjectCount(), 1);
        // Equality is exact: going from screen to stored units and back at the same window size
        // must not lose a pixel.
        EXPECT_EQ(Points(*loaded.GetObject(0)), shape);
        // a window twice the size shows the same shape twice as large
        TKWVirtualPaper large(TRect{0, 0, 640, 480}, pmPolygon);
        if (array)
            large.LoadPolysFromArrayKWData(drawn.SavePolysToArrayKWData(-1));
        else
            large.LoadPolysFromKWData(drawn.SavePolysToKWData(-1));
        ASSERT_EQ(large.ObjectCount(), 1);
        for (size_t i = 0; i < shape.size(); ++i) {
            // Stored coordinates are whole numbers, so their rounding can show once the shape is
            // enlarged. The corner at Y 17 should land on 34, and 33 or 35 still pass.
            EXPECT_NEAR(Points(*large.GetObject(0))[i].X, shape[i].X * 2, 1);
            EXPECT_NEAR(Points(*large.GetObject(0))[i].Y, shape[i].Y * 2, 1);
        }
    }

    // tripwires in both of their forms
    TKWVirtualPaper wires(Client, pmTripWire);
    // False marks the points as screen points. The two reloads further down pass true, because the
    // saved trees hold virtual units.
    TKWPaperTripWire* wire = wires.AddTripWire(std::vector<TPoint>{{5, 200}, {160, 20}, {310, 230}}, false);
    // An output of the save calls: the point form reports 3 for this wire. The segment form writes
    // to it again, and that value is not checked.
    int32_t n = 0;
    const IKWDataPtr points = wire->SaveCoordsToKWData(n);
    EXPECT_EQ(n, 3);
    const IKWDataPtr segments = wire->SaveCoordsToArrayKWData(n);
    testing::WriteOverlayFuzzSeed("KWPaintPaper", "tripwire_segments", segments->SaveToBytes());
    TKWPaperTripWire* fromPoints = wires.AddTripWire(CreateKWDataFromBytes(points->SaveToBytes()), true);
    TKWPaperTripWire* fromSegments = wires.AddTripWireFromArrayKWData(CreateKWDataFromBytes(segments->SaveToBytes()), true);
    ASSERT_TRUE(fromPoints && fromSegments);
    // Both reloaded wires sit on the same paper as the first, so no change of window size can hide
    // a difference between the point form and the segment form.
    EXPECT_EQ(Points(*fromPoints), Points(*wire));
    EXPECT_EQ(Points(*fromSegments), Points(*wire));
    EXPECT_EQ(wires.AddTripWireFromArrayKWData(CreateKWData(), true), nullptr);

    // lines and rectangles, in virtual and in screen values
    TKWVirtualPaper paper(Client, pmLine);
    TKWPaperLine* line = paper.AddLine(12, 30, 250, 199, false);
    TKWPaperRectangle* rect = paper.AddRectangle(40, 50, 121, 99, false);
    // The tree is written and read with the same flag, and a fresh paper is used for each pass so
    // that nothing from the virtual pass can stand in for the screen pass.
    for (bool isVirtual : {true, false}) {
        TKWVirtualPaper other(Client, pmLine);
        TKWPaperLine* l = other.AddLine(line->SaveToKWData(isVirtual), isVirtual);
        TKWPaperRectangle* r = other.AddRectangle(rect->SaveToKWData(isVirtual), isVirtual);
        ASSERT_TRUE(l && r);
        testing::WriteOverlayFuzzSeed("KWPaintPaper", isVirtual ? "line_virtual" : "line_screen", line->SaveToKWData(isVirtual)->SaveToBytes());
        testing::WriteOverlayFuzzSeed("KWPaintPaper", isVirtual ? "rectangle_virtual" : "rectangle_screen", rect->SaveToKWData(isVirtual)->SaveToBytes());
        EXPECT_EQ(Points(*l), Points(*line));
        EXPECT_EQ(Points(*r), Points(*rect));
    }
}

// The correction takes the width the mask was drawn for and the width it is shown on, and acts on
// points as they are added.
TEST(PaintPaper, PointCorrectionKeepsTheCentreOfAnotherWidth) {
    // a mask drawn on a 640 wide picture, put on a picture of the same rows 480 wide
    TKWVirtualPaper paper(Client, pmPolygon);
    paper.SetPointCorrection(640, 480);
    // One width scales both axes. Row 200 of a 640 wide picture would therefore read back as 200 *
    // 480 / 640 = 150 at width 480, and the correction has to bring it to 200 again.
    const std::vector<TPoint> mask{ConvertScreenToVirtual({320, 100}, 640), ConvertScreenToVirtual({400, 100}, 640),
                                   ConvertScreenToVirtual({400, 200}, 640)};
    TKWPaperPolygon* p = paper.AddPolygon(mask, true);
    ASSERT_TRUE(p);
    // the centre stays the centre; 80 pixels right of it become 60 of 480, 40 of the 320 wide window
    EXPECT_EQ(p->IntPoint(0).X, 160);
    EXPECT_EQ(p->IntPoint(1).X, 200);
    // rows stay the rows of the picture
    EXPECT_NEAR(ConvertVirtualToScreen(p->VirtualPoint(2), 480).Y, 200, 1);
    // A target width of 0 switches the correction off; the same mask must then give the same
    // points as on a paper that never had one.
    paper.SetPointCorrection(640, 0);
    TKWVirtualPaper plain(Client, pmPolygon);
    EXPECT_EQ(paper.AddPolygon(mask, true)->GetPointList(false), plain.AddPolygon(mask, true)->GetPointList(false));
}

TEST(PaintPaper, TreesThatHoldNoShapeAddNothing) {
    TKWVirtualPaper paper(Client, pmPolygon);
    int created = 0;
    // Counting the event as well as the objects catches a reader that builds an object, announces
    // it and only then throws it away.
    paper.OnCreateObject = [&](TKWPaperPoints*) { ++created; };

    // polygons of two points, a child that is no tree, an empty tree
    IKWDataPtr polys = CreateKWData();
    // Two points is the largest count still refused, and none is the empty child.
    for (int n : {2, 0}) {
        IKWDataPtr poly = polys->AddKWData();
        for (int i = 0; i < n; ++i) {
            IKWDataPtr p = poly->AddKWData();
            p->WriteInteger("X", i * 1000);
            p->WriteInteger("Y", 500);
        }
    }
    // A child that is a plain number must be passed over, not opened as a tree.
    polys->AddInteger(7);
    paper.LoadPolysFromKWData(polys);
    // A null tree is accepted as a tree without polygons.
    paper.LoadPolysFromKWData(nullptr);
    IKWDataPtr arrays = CreateKWData();
    arrays->AddInt16Array({100, 100, 2000, 2000});  // two points
    arrays->AddInt16Array({});
    arrays->AddInteger(3);
    paper.LoadPolysFromArrayKWData(arrays);

    // a line tree of one child, a rectangle of no width
    IKWDataPtr oneChild = CreateKWData();
    // A line needs two end points, so one child is not enough, whatever it holds.
    oneChild->AddKWData()->WriteInteger("X", 5);
    EXPECT_EQ(paper.AddLine(oneChild, true), nullptr);
    EXPECT_EQ(paper.AddLine(nullptr, true), nullptr);
    IKWDataPtr flat = CreateKWData();
    // Left equals Right while the height is 900, so the missing width alone is the reason for the
    // refusal.
    flat->WriteInteger("Left", 100), flat->WriteInteger("Right", 100), flat->WriteInteger("Top", 0), flat->WriteInteger("Bottom", 900);
    EXPECT_EQ(paper.AddRectangle(flat, true), nullptr);
    EXPECT_EQ(paper.AddRectangle(CreateKWData(), false), nullptr);
    // The minimum of three points also holds for polygons added directly from a list, not only for
    // those read from trees.
    EXPECT_EQ(paper.AddPolygon(std::vector<TPoint>{{1, 1}, {50, 50}}, false), nullptr);

    // One check at the end covers all the calls above, since none of them may leave an object, an
    // event or a selection behind.
    EXPECT_EQ(paper.ObjectCount(), 0);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(paper.Selected(), nullptr);
}

// What a scripted mouse leaves on a paper of each mode.
struct TCreation {
    const char* Name;
    // The mode decides what the presses of the script start to draw.
    TKWVirtualPaperMode Mode;
    // Runs once on a new paper, so no case can meet objects of an earlier one.
    std::function<void(TKWVirtualPaper&)> Script;
    int32_t Objects;      // objects afterwards
    int32_t PointsOfLast; // points of the last, when there is one
};

TEST(PaintPaper, MouseCreatesKeepsAndDiscardsObjects) {
    // The distances are chosen around the minimum size. The first line ends 9 px from its start,
    // although its path through (25, 25) is about 13 px long, and is dropped; the second ends 40
    // px away and stays.
    const TCreation cases[] = {
        {"line of 9 px discarded", pmLine, [](TKWVirtualPaper& p) { Drag(p, {{20, 20}, {25, 25}, {29, 20}}); }, 0, 0},
        {"line of 40 px kept", pmLine, [](TKWVirtualPaper& p) { Drag(p, {{20, 20}, {40, 30}, {60, 20}}); }, 1, 2},
        {"rectangle of no width discarded", pmRectangle, [](TKWVirtualPaper& p) { Drag(p, {{50, 50}, {50, 80}}); }, 0, 0},
        {"rectangle dragged up-left kept", pmRectangle, [](TKWVirtualPaper& p) { Drag(p, {{90, 90}, {60, 60}, {40, 30}}); }, 1, 4},
        {"right release cancels a drawn line", pmLine,
         [](TKWVirtualPaper& p) {
             // Written out by hand because Drag releases the button it pressed, and this case
             // needs a left press followed by a right release.
             p.OnMouseDown(mbLeft, 0, 10, 10);
             p.OnMouseMove(0, 100, 100);
             p.OnMouseUp(mbRight, 0, 100, 100);
         },
         0, 0},
        {"tripwire of three points", pmTripWire,
         [](TKWVirtualPaper& p) {
             // The second click on (100, 10) adds nothing, so four clicks leave three points.
             for (TPoint q : {TPoint{10, 10}, TPoint{100, 10}, TPoint{100, 10}, TPoint{50, 90}}) Click(p, q);
             Click(p, {0, 0}, mbRight);
         },
         1, 3},
        {"tripwire of one point discarded", pmTripWire,
         [](TKWVirtualPaper& p) {
             Click(p, {10, 10});
             // The right click ends the wire with a single point, below the two a tripwire needs,
             // so the object is dropped rather than kept.
             Click(p, {0, 0}, mbRight);
         },
         0, 0},
        {"dot", pmDot, [](TKWVirtualPaper& p) { Click(p, {7, 8}); }, 1, 1},
        {"polygon of three", pmPolygon,
         [](TKWVirtualPaper& p) {
             for (TPoint q : {TPoint{10, 10}, TPoint{100, 10}, TPoint{50, 90}}) Click(p, q);
             Click(p, {0, 0}, mbRight);
         },
         1, 3},
        {"polygon of two discarded", pmPolygon,
         [](TKWVirtualPaper& p) {
             // Two corners are one short of a polygon; ending it here has to remove the unfinished
             // object.
             Click(p, {10, 10}), Click(p, {100, 10});
             Click(p, {0, 0}, mbRight);
         },
         0, 0},
        {"the same pixel twice adds one point", pmPolygon,
         [](TKWVirtualPaper& p) {
             for (TPoint q : {TPoint{10, 10}, TPoint{100, 10}, TPoint{100, 10}, TPoint{50, 90}}) Click(p, q);
             Click(p, {0, 0}, mbRight);
         },
         1, 3},
        {"a double-click cancels the polygon being drawn", pmPolygon,
         [](TKWVirtualPaper& p) {
             for (TPoint q : {TPoint{10, 10}, TPoint{100, 10}, TPoint{50, 90}}) Click(p, q);
             // The double-click drops all three corners collected so far. The right click after it
             // has nothing to finish and must not bring the polygon back.
             Click(p, {200, 200}, mbLeft, kwssDouble);
             Click(p, {0, 0}, mbRight);
         },
         0, 0},
    };
    for (const TCreation& c : cases) {
        SCOPED_TRACE(c.Name);
        TKWVirtualPaper paper(Client, c.Mode);
        c.Script(paper);
        // After its script no paper may still be drawing; polygon mode is left out of this check.
        EXPECT_FALSE(paper.IsObjectCreating() && c.Mode != pmPolygon);
        // An assertion, because the count is used as an index right below.
        ASSERT_EQ(paper.ObjectCount(), c.Objects);
        // An object just drawn is the selected one. Where the drawing was dropped the selection
        // must be null, not a pointer to the removed object.
        EXPECT_EQ(paper.Selected(), c.Objects ? paper.GetObject(c.Objects - 1) : nullptr);
        if (c.Objects) {
            EXPECT_EQ(paper.GetObject(c.Objects - 1)->PointCount(), c.PointsOfLast);
        }
    }
    // the rectangle dragged up and left keeps its corners in order
    TKWVirtualPaper paper(Client, pmRectangle);
    // The drag starts at the bottom right corner and ends at the top left one, so the corners have
    // to be swapped for Left to stay below Right and Top below Bottom.
    Drag(paper, {{90, 90}, {60, 60}, {40, 30}});
    auto* r = dynamic_cast<TKWPaperRectangle*>(paper.GetObject(0));
    ASSERT_TRUE(r);
    EXPECT_EQ((TRect{r->Left(), r->Top(), r->Right(), r->Bottom()}), (TRect{40, 30, 90, 90}));
}

TEST(PaintPaper, LimitsStopMouseCreation) {
    TKWVirtualPaper paper(Client, pmLine);
    // This limit counts objects of every kind: the two dots below use it up, although the paper
    // draws lines.
    paper.MaxObject = 2;
    paper.AddDot(5, 5, false), paper.AddDot(300, 5, false);
    // 180 px is far above the length at which a line is dropped, so only the limit can stop this
    // one.
    Drag(paper, {{20, 100}, {200, 100}});
    EXPECT_EQ(paper.ObjectCount(), 2);
    paper.MaxObject = INT32_MAX;
    // The limit per kind looks at lines alone. The two dots do not count towards it, so the first
    // drag gives a line and the second gives none.
    paper.SetMaxObjectCount(pmLine, 1);
    Drag(paper, {{20, 100}, {200, 100}});
    // Drawn 50 px below the first line, so that the press does not grab that line instead of
    // starting a new one.
    Drag(paper, {{20, 150}, {200, 150}});
    EXPECT_EQ(paper.GetObjectCountByType(pmLine), 1);
}

// Layer numbers have no gaps: removing a layer moves the objects above it down by one, and the
// current layer has to stay a valid number throughout.
TEST(PaintPaper, LayersHoldTheirObjects) {
    TKWVirtualPaper paper(Client, pmLine);
    paper.DeleteCurrentLayer();  // the only layer stays
    EXPECT_EQ(paper.LayerCount(), 1);
    TKWPaperLine* a = paper.AddLine(10, 10, 100, 10, false);
    // A new layer becomes the current one, and objects added afterwards go onto it.
    paper.AddLayer();
    TKWPaperLine* b = paper.AddLine(10, 50, 100, 50, false);
    paper.AddLayer();
    TKWPaperLine* c = paper.AddLine(10, 90, 100, 90, false);
    EXPECT_EQ((std::vector<int32_t>{a->Layer(), b->Layer(), c->Layer()}), (std::vector<int32_t>{0, 1, 2}));
    std::vector<int32_t> reported;
    // Attached only now, so the record holds the changes made below and not those made by
    // AddLayer.
    paper.OnLayerChange = [&](int32_t ALayer) { reported.push_back(ALayer); };

    // With three layers the highest number is 2. The request for 3 is ignored: it is neither cut
    // down to the last layer nor reported.
    paper.SetCurrentLayer(3, true);  // beyond the count
    EXPECT_EQ(paper.CurrentLayer(), 2);
    // Going to layer 1 also moves the selection to b, the object lying there.
    paper.SetCurrentLayer(1, true);
    EXPECT_EQ(paper.Selected(), b);
    paper.DeleteCurrentLayer();  // b goes, c moves down to layer 1, layer 0 becomes current
    EXPECT_EQ(paper.LayerCount(), 2);
    EXPECT_EQ(paper.ObjectCount(), 2);
    EXPECT_EQ(c->Layer(), 1);
    EXPECT_EQ(paper.CurrentLayer(), 0);
    EXPECT_EQ(paper.Selected(), a);
    // Removes a along with layer 0. The object c is then the only one left and moves from layer 1
    // to layer 0.
    paper.DeleteCurrentLayer();  // on layer 0 it stays current
    EXPECT_EQ(paper.CurrentLayer(), 0);
    EXPECT_EQ(paper.LayerCount(), 1);
    ASSERT_EQ(paper.ObjectCount(), 1);
    EXPECT_EQ(paper.GetObject(0), c);
    EXPECT_EQ(c->Layer(), 0);
    // The 1 comes from SetCurrentLayer(1) and the 0 from deleting that layer. The second deletion
    // leaves the number at 0 and so adds no entry.
    EXPECT_EQ(reported, (std::vector<int32_t>{1, 0}));  // reported when the number changes
}

TEST(PaintPaper, EditingPointsEdgesMovesAndRotations) {
    TKWVirtualPaper paper(Client, pmPolygon);
    TKWPaperPolygon* square = paper.AddPolygon(std::vector<TPoint>{{100, 100}, {200, 100}, {200, 200}, {100, 200}}, false);
    // The point order is part of this reference, which matters for the rotation below.
    const std::vector<TPoint> start = Points(*square);

    // a corner dragged
    paper.SetMode(pmDot);  // presses beside objects create nothing here
    // The press lies about 1.4 px off the corner at (200, 100). The corner still ends exactly at
    // (230, 80): it goes to the pointer and does not keep the offset of the press.
    Drag(paper, {{201, 99}, {230, 80}});
    EXPECT_EQ(square->IntPoint(1), (TPoint{230, 80}));
    // Without a selection the next press has to find the polygon by itself before it can drag the
    // corner back.
    paper.SetSelected(nullptr);
    Drag(paper, {{230, 80}, {200, 100}});
    EXPECT_EQ(Points(*square), start);

    // the body moved
    Drag(paper, {{150, 150}, {160, 155}});
    // The pointer moved by (10, 5), so the corner at (100, 100) goes to (110, 105). The press was
    // on the very centre, which lies in the hole of the rotation ring and therefore moves the
    // body.
    EXPECT_EQ(square->IntPoint(0), (TPoint{110, 105}));
    Drag(paper, {{160, 155}, {150, 150}});
    EXPECT_EQ(Points(*square), start);

    // a quarter turn about the ring, then cancelled with the right button
    const TPoint c = square->RotationCenter();
    // The middle of the square, halfway between 100 and 200 on both axes.
    EXPECT_EQ(c, (TPoint{150, 150}));
    // From here on the events go straight to the object, so its own modes are tested without the
    // paper choosing a target.
    square->OnMouseDown(mbLeft, 0, c.X + 4, c.Y);
    ASSERT_EQ(square->Mode(), TKWPaperPoints::mmRotate);
    // From 4 px right of the centre to 4 px below it is a quarter turn. It puts the corners of the
    // square onto each other's places, yet the list differs, because point 0 now stands where
    // point 1 stood.
    square->OnMouseMove(0, c.X, c.Y + 4);
    EXPECT_NE(Points(*square), start);
    // A right press during the turn restores the points from before it, and neither adds nor
    // removes a corner.
    square->OnMouseDown(mbRight, 0, c.X, c.Y + 4);
    EXPECT_EQ(Points(*square), start);
    EXPECT_EQ(square->Mode(), TKWPaperPoints::mmIdle);
    // 2 px from the centre is inside the ring's hole
    square->OnMouseDown(mbLeft, 0, c.X + 2, c.Y);
    EXPECT_NE(square->Mode(), TKWPaperPoints::mmRotate);
    // The press may have begun a move of the body; the release ends it before the right clicks
    // that follow.
    square->OnMouseUp(mbLeft, 0, c.X + 2, c.Y);

    // right clicks: on an edge a point goes in, on a corner of a square one comes out, a triangle keeps its corners
    square->OnMouseDown(mbRight, 0, 150, 100);
    ASSERT_EQ(square->PointCount(), 5);
    // The new point sits at index 1, between the ends of the edge that was clicked, so the outline
    // keeps its shape.
    EXPECT_EQ(square->IntPoint(1), (TPoint{150, 100}));
    // The same place is a corner now, so this click takes the point out again, 5 to 4. The next
    // one removes (100, 200), 4 to 3.
    square->OnMouseDown(mbRight, 0, 150, 100);
    square->OnMouseDown(mbRight, 0, 100, 200);
    ASSERT_EQ(square->PointCount(), 3);
    // Three corners is the minimum, so this click on a corner is refused.
    square->OnMouseDown(mbRight, 0, 100, 100);
    EXPECT_EQ(square->PointCount(), 3);

    // a disabled object ignores every event and hit test
    square->SetEnabled(false);
    const std::vector<TPoint> before = Points(*square);
    // One place on a corner and one inside the remaining triangle, so both dragging a point and
    // moving the body would show if the object still reacted.
    for (TPoint p : {TPoint{100, 100}, TPoint{150, 120}}) {
        square->OnMouseDown(mbLeft, 0, p.X, p.Y);
        square->OnMouseMove(0, p.X + 30, p.Y + 30);
        square->OnMouseUp(mbLeft, 0, p.X + 30, p.Y + 30);
        square->OnMouseDown(mbRight, 0, p.X, p.Y);
        EXPECT_FALSE(square->IsSelected(p.X, p.Y));
        EXPECT_EQ(square->GetSelectedPoint(p.X, p.Y), -1);
    }
    EXPECT_EQ(Points(*square), before);
}

// Hit tests work with a distance in screen pixels: the dot is still hit at 5 px and the line at 2
// px, while 4 px beside the line is a miss.
TEST(PaintPaper, HitTestsAndGeometry) {
    TKWVirtualPaper paper(Client, pmDot);
    TKWPaperDot* dot = paper.AddDot(50, 50, false);
    TKWPaperLine* line = paper.AddLine(100, 100, 200, 100, false);
    EXPECT_TRUE(dot->IsSelected(53, 54));   // 5 px
    EXPECT_FALSE(dot->IsSelected(54, 54));  // 5.66 px
    EXPECT_TRUE(line->IsSelected(150, 102));
    EXPECT_FALSE(line->IsSelected(150, 104));

    // The point (50, 0) lies on the straight edge from (0, 0) to (100, 0). A corner that does not
    // turn is enough to count as concave, although the outline equals that of the plain square.
    TKWPaperPolygon* straight = paper.AddPolygon(std::vector<TPoint>{{0, 0}, {50, 0}, {100, 0}, {100, 100}, {0, 100}}, false);
    TKWPaperPolygon* square = paper.AddPolygon(std::vector<TPoint>{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, false);
    EXPECT_TRUE(straight->IsConcave());
    EXPECT_FALSE(square->IsConcave());

    // The distance from the start divided by the length, not a projection: (5, 3) is 5.83 away
    // from the start, which gives 0.583 where a projection would give 0.5.
    EXPECT_FLOAT_EQ(GetPrecOfLine({0, 0}, {10, 0}, {5, 3}), std::sqrt(34.0f) / 10);
    // A point behind the start gets a negative value.
    EXPECT_FLOAT_EQ(GetPrecOfLine({0, 0}, {10, 0}, {-5, 0}), -0.5f);
    // This one does project: the Y of 7 has no influence, and 15 / 10 stays 1.5 because the result
    // is not limited to the line.
    EXPECT_FLOAT_EQ(ClosestPointOnLine_Percent({0, 0}, {10, 0}, {15, 7}), 1.5f);
    // Kept within the segment, so the point beyond its end gives the end itself.
    EXPECT_EQ(VectorToPoint(ClosestPointOnSubLine({0, 0}, {10, 0}, {15, 7})), (TPoint{10, 0}));
}

// Gives each drawing test a device and, through Frame, a captured picture of what a callback
// draws.
class PaintPaperDraw : public testing::TDrawTest {
protected:
    // The papers of the drawing tests have the same size and start at (0, 0), so their coordinates
    // can be used directly as pixel positions.
    void SetUp() override { StartDevice(160, 120); }
};

TEST_F(PaintPaperDraw, ObjectsLandOnTheirPixels) {
    TKWVirtualPaper paper(TRect{0, 0, 160, 120}, pmRectangle);
    TKWPaperRectangle* rect = paper.AddRectangle(20, 30, 60, 70, false);
    TKWPaperPolygon* poly = paper.AddPolygon(std::vector<TPoint>{{90, 20}, {140, 20}, {140, 60}}, false);
    // Handles and the fill belong to the selected object, so the test says which one that is
    // instead of relying on what the Add calls left.
    paper.SetSelected(rect);
    TPicture shown = Frame([&] { paper.Paint(*Dx); });

    // the rectangle's translucent fill over black, its opaque border, a blue handle at its corners
    const uint32_t fill = shown.At(40, 50);
    EXPECT_EQ(fill >> 16 & 0xFF, 0u);
    // A green of 0xC8 at alpha 0x60 over black: 200 * 96 / 255 is about 75, and 2 steps are left
    // for rounding.
    EXPECT_NEAR(int(fill >> 8 & 0xFF), 0xC8 * 0x60 / 0xFF, 2);
    EXPECT_EQ(shown.At(40, 30), DefaultPaperBorderColor);
    EXPECT_EQ(shown.At(20, 50), DefaultPaperBorderColor);
    EXPECT_EQ(shown.At(60, 30) & 0xFFFFFF, 0x0000FFu);
    // Three pixels in from the corner both ways is still blue: the handle is a filled area, not
    // just the corner pixel.
    EXPECT_EQ(shown.At(23, 33) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(shown.At(10, 10), 0xFF000000u);
    // the polygon (not selected): its outline only, no handles, nothing inside
    EXPECT_EQ(shown.At(115, 20), DefaultPaperBorderColor);
    EXPECT_EQ(shown.At(140, 40), DefaultPaperBorderColor);
    // Well inside the triangle, whose slanted side passes below this point at about Y 52 for X
    // 130, so black here means that no fill was drawn.
    EXPECT_EQ(shown.At(130, 30), 0xFF000000u);
    // A corner in the border colour rather than blue shows that the unselected polygon has no
    // handle.
    EXPECT_EQ(shown.At(140, 60), DefaultPaperBorderColor);
    (void)poly;

    // with JustSameRender only the paper's kind shows
    paper.JustSameRender = true;
    shown = Frame([&] { paper.Paint(*Dx); });
    EXPECT_EQ(shown.At(40, 30), DefaultPaperBorderColor);
    // The polygon's outline disappears because the paper's mode is pmRectangle, while the
    // rectangle is still drawn.
    EXPECT_EQ(shown.At(115, 20), 0xFF000000u);
    paper.JustSameRender = false;

    // a disabled object draws nothing
    rect->SetEnabled(false);
    shown = Frame([&] { paper.Paint(*Dx); });
    EXPECT_EQ(shown.At(40, 50), 0xFF000000u);
    EXPECT_EQ(shown.At(40, 30), 0xFF000000u);
}

// The pixels the even-odd scan-line filler of the privacy masks gives a polygon.
std::set<std::pair<int32_t, int32_t>> EvenOdd(const std::vector<TPoint>& APoints) {
    // A set, so a pixel covered by more than one span counts once and the tests can ask for single
    // pixels.
    std::set<std::pair<int32_t, int32_t>> lit;
    const TRect b = Polygon_GetBounds(APoints);
    // The bottom row of the bounds is not part of the fill. Spans are half open as well: X 10 with
    // Count 3 gives the pixels 10, 11 and 12.
    for (int32_t y = b.Top; y < b.Bottom; ++y) {
        TRangeList spans;
        Polygon_GetFillRange(APoints, y, spans);
        for (const TRange& r : spans)
            for (int32_t x = r.X; x < r.X + r.Count; ++x) lit.insert({x, y});
    }
    return lit;
}

// Within a pixel of an edge, where the device's rasteriser and the filler round the edge apart.
bool NearEdge(const std::vector<std::vector<TPoint>>& APolygons, int32_t AX, int32_t AY) {
    for (const auto& poly : APolygons)
        for (size_t i = 0; i < poly.size(); ++i) {
            // The index wraps round so that the edge from the last point back to the first is
            // measured too.
            const D3DXVECTOR2 a = PointToVector(poly[i]), b = PointToVector(poly[(i + 1) % poly.size()]);
            if (Distance(ClosestPointOnSubLine(a, b, {float(AX), float(AY)}), {float(AX), float(AY)}) <= 1.0f) return true;
        }
    return false;
}

TEST_F(PaintPaperDraw, StencilFillsFollowTheEvenOddRule) {
    // This setting is not part of the paper and stays in force after the test, which is why the
    // tests that compare polygon fills choose theirs at the start.
    KWVideoFeatures().PolygonDrawType = TKWPolygonDrawType::pdtStencil;
    TKWVirtualPaper paper(TRect{0, 0, 160, 120}, pmPolygon);
    // a concave arrowhead, a self-crossing bow tie, and a square over part of the arrowhead
    const std::vector<TPoint> concave{{10, 10}, {70, 40}, {10, 70}, {35, 40}};
    const std::vector<TPoint> bowtie{{90, 10}, {150, 60}, {150, 10}, {90, 60}};
    const std::vector<TPoint> square{{50, 30}, {80, 30}, {80, 100}, {50, 100}};
    // The order matters: polygons are filled in the order they were added, so the square added
    // last covers the part of the arrowhead beneath it.
    for (const auto* pts : {&concave, &bowtie, &square}) {
        TKWPaperPolygon* p = paper.AddPolygon(*pts, false);
        p->BorderColor = 0;  // outlines in no colour: only the fills show
    }
    paper.GetObject(0)->SetSelected(false);
    dynamic_cast<TKWPaperPolygon*>(paper.GetObject(0))->Color = 0xFFFF0000;
    dynamic_cast<TKWPaperPolygon*>(paper.GetObject(1))->Color = 0xFF00FF00;
    dynamic_cast<TKWPaperPolygon*>(paper.GetObject(2))->Color = 0xFF0000FF;
    // With no selection, no handles are drawn over the fills.
    paper.SetSelected(nullptr);
    const TPicture shown = Frame([&] { paper.RenderPolysWithStencil(*Dx); });

    const auto red = EvenOdd(concave), green = EvenOdd(bowtie), blue = EvenOdd(square);
    int32_t wrong = 0;
    for (int32_t y = 0; y < 120; ++y)
        for (int32_t x = 0; x < 160; ++x) {
            const std::pair<int32_t, int32_t> p{x, y};
            // Tested from the last polygon to the first, in line with the drawing order. Pixel
            // (60, 40) lies in both the arrowhead and the square and has to be blue.
            const uint32_t want = blue.count(p) ? 0xFF0000FF : green.count(p) ? 0xFF00FF00 : red.count(p) ? 0xFFFF0000 : 0xFF000000;
            if (shown.At(uint32_t(x), uint32_t(y)) != want && !NearEdge({concave, bowtie, square}, x, y)) {
                // Only the first ten differences are printed, while the count goes on, so a fill
                // that is wrong everywhere does not flood the log.
                if (++wrong <= 10) ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << std::hex << shown.At(uint32_t(x), uint32_t(y)) << " want " << want;
            }
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(PaintPaperDraw, TripWireCrossingArrowsStandBesideTheMidpoint) {
    TKWVirtualPaper paper(TRect{0, 0, 160, 120}, pmTripWire);
    // Runs from left to right with its midpoint at (80, 60); all probe positions below are
    // measured from there.
    TKWPaperTripWire* wire = paper.AddTripWire(std::vector<TPoint>{{20, 60}, {140, 60}}, false);
    wire->ShowForbiddenDirections = true;
    wire->SetSelected(false);
    paper.SetSelected(nullptr);
    // Thresholds instead of exact colours leave room for blended arrow pixels: 0xFFC02010 still
    // counts as red, as its red is above 0x90 and its green below 0x40.
    auto red = [](uint32_t v) { return (v >> 16 & 0xFF) > 0x90 && (v >> 8 & 0xFF) < 0x40; };
    auto green = [](uint32_t v) { return (v >> 8 & 0xFF) > 0x90 && (v >> 16 & 0xFF) < 0x40; };
    // y grows downwards: the segment's right side is below it, 7 px towards its start, the left
    // side above it, 7 px towards its end
    struct TCase {
        TKWTripWireForbieddenDirection Direction;
        bool HideGranted;
        // Checks for the pixels (73, 69) and (87, 51), which lie 7 px along the wire and 9 px to
        // the side of the midpoint.
        std::function<bool(uint32_t)> Below73, Above87;
    };
    const auto none = [&](uint32_t v) { return !red(v) && !green(v); };
    // The arrow below the wire stands for left to right and the one above for right to left; red
    // is forbidden and green granted. With the granted one hidden both places are empty, because
    // the single arrow left moves to the midpoint.
    const TCase cases[] = {{twfBoth, false, red, red}, {twfLeftToRight, false, red, green}, {twfRightToLeft, false, green, red},
                           {twfLeftToRight, true, none, none}};
    for (const TCase& c : cases) {
        // Packs both settings into one number for the failure message: the direction's value times
        // ten, plus 1 when the granted arrow is hidden.
        SCOPED_TRACE(int(c.Direction) * 10 + c.HideGranted);
        wire->ForbiddenDirection = c.Direction;
        wire->HideGrantedDirection = c.HideGranted;
        const TPicture shown = Frame([&] { paper.Paint(*Dx); });
        EXPECT_TRUE(c.Below73(shown.At(73, 69))) << std::hex << shown.At(73, 69);
        EXPECT_TRUE(c.Above87(shown.At(87, 51))) << std::hex << shown.At(87, 51);
        // nothing on the other sides
        EXPECT_TRUE(none(shown.At(73, 51)));
        EXPECT_TRUE(none(shown.At(87, 69)));
        if (c.HideGranted) {
            EXPECT_TRUE(red(shown.At(80, 69)));  // the one forbidden arrow at the midpoint
        }
    }
}

TEST_F(PaintPaperDraw, InvertModeFillsTheOutside) {
    KWVideoFeatures().PolygonDrawType = TKWPolygonDrawType::pdtStencil;
    TKWVirtualPaper paper(TRect{0, 0, 160, 120}, pmPolygon);
    // Smaller than the paper by 10 px on each side, so the fill of the outside can be seen to end
    // at the client area instead of covering the whole screen.
    paper.SetClientArea(TRect{10, 10, 150, 110});
    paper.InvertPolygonMode = true;
    const std::vector<TPoint> concave{{30, 20}, {120, 60}, {30, 100}, {70, 60}};
    TKWPaperPolygon* p = paper.AddPolygon(concave, false);
    p->Color = 0xFFFF0000;
    p->BorderColor = 0;
    paper.SetSelected(nullptr);
    const TPicture shown = Frame([&] { paper.Paint(*Dx); });
    const auto inside = EvenOdd(concave);
    int32_t wrong = 0;
    for (int32_t y = 0; y < 120; ++y)
        for (int32_t x = 0; x < 160; ++x) {
            const bool inClient = x >= 10 && x < 150 && y >= 10 && y < 110;
            // The reverse of a normal fill: red within the client area but outside the polygon,
            // black inside the polygon and on the rim.
            const uint32_t want = inClient && !inside.count({x, y}) ? 0xFFFF0000 : 0xFF000000;
            // The order of the conditions matters: the counter goes up only for a wrong pixel away
            // from the polygon's edges. The border of the client area gets no such tolerance.
            if (shown.At(uint32_t(x), uint32_t(y)) != want && !NearEdge({concave}, x, y) && ++wrong <= 10)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
        }
    EXPECT_EQ(wrong, 0);
}


TEST_F(PaintPaperDraw, StencilFillsThroughTheBoundTexture) {
    KWVideoFeatures().PolygonDrawType = TKWPolygonDrawType::pdtStencil;
    TKWVirtualPaper paper(TRect{0, 0, 160, 120}, pmPolygon);
    TKWPaperPolygon* p = paper.AddPolygon(std::vector<TPoint>{{10, 10}, {150, 10}, {150, 110}, {10, 110}}, false);
    // White leaves the texture's colours unchanged, so the pixels can be compared with the texels
    // themselves.
    p->Color = 0xFFFFFFFF;
    p->BorderColor = 0;
    paper.SetSelected(nullptr);
    // Two rows of two texels: red and green above, blue and yellow below.
    const uint32_t texels[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
    const int32_t texture = MakeTexture(2, 2, {texels, texels + 4});
    // Compares the three colour channels, each within 3 steps, and leaves out alpha because the
    // shift stops before 24.
    auto near = [](uint32_t a, uint32_t b) {
        for (int s = 0; s < 24; s += 8)
            if (std::abs(int(a >> s & 0xFF) - int(b >> s & 0xFF)) > 3) return false;
        return true;
    };
    auto fill = [&] {
        return Frame([&] {
            // The texture is bound inside the frame, just before the fill, since the paper draws
            // with whatever texture is current.
            Dx->SetTextureID(texture);
            paper.RenderPolysWithStencil(*Dx);
        });
    };

    // the texture repeats over the screen, one texel per divider pixels
    paper.UseCurrentTexture = true;
    for (int32_t divider : {8, 3}) {
        SCOPED_TRACE(divider);
        // The divider is shared by all papers, so it is put back to its default after the loop.
        SetPaintPaperTextCoorGenerationDivider(divider);
        const TPicture shown = fill();
        int32_t varying = 0;
        for (uint32_t x = 20; x < 100; ++x) {
            // Two texels of divider pixels each repeat after 16 px for 8 and after 6 px for 3. The
            // furthest pixel compared is 99 + 16 = 115, still inside the polygon.
            EXPECT_TRUE(near(shown.At(x, 50), shown.At(x + 2 * uint32_t(divider), 50))) << x;
            // Counts the pixels that differ from the first one. A fill in a single colour would
            // pass the test for repetition, and this count is what rules it out.
            varying += !near(shown.At(x, 50), shown.At(20, 50));
        }
        EXPECT_GT(varying, 10);
        EXPECT_EQ(shown.At(5, 5), 0xFF000000u);
    }
    SetDefaultPaintPaperTextCoorGenerationDivider();
    EXPECT_EQ(PaintPaperTextCoorGenerationDivider(), 8);

    // the whole client area at the four explicit coordinates (mirrored left to right), through the polygon
    paper.StencilTextureMode = true;
    // One pair for each corner of the client area, in the order top left, top right, bottom right,
    // bottom left. The top left corner takes U 1, so the green right-hand texel appears on the
    // left.
    const D3DXVECTOR2 coords[] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
    paper.SetStencilTextureCoors(coords);
    ASSERT_TRUE(paper.UseStencilTextCoors());
    const TPicture shown = fill();
    EXPECT_TRUE(near(shown.At(40, 30), texels[1])) << std::hex << shown.At(40, 30);
    EXPECT_TRUE(near(shown.At(120, 30), texels[0])) << std::hex << shown.At(120, 30);
    EXPECT_TRUE(near(shown.At(40, 90), texels[3])) << std::hex << shown.At(40, 90);
    EXPECT_TRUE(near(shown.At(120, 90), texels[2])) << std::hex << shown.At(120, 90);
    EXPECT_EQ(shown.At(5, 5), 0xFF000000u);
    // Three coordinates do not describe four corners, so the explicit mapping is switched off.
    paper.SetStencilTextureCoors(std::span(coords, 3));
    EXPECT_FALSE(paper.UseStencilTextCoors());
}


// The cycle follows the order of the object list, here a, b, other, c, and not the order of
// layers. The point (80, 80) lies in these four and outside the fifth rectangle.
TEST(PaintPaper, DoubleClicksCycleThroughOverlappingObjects) {
    TKWVirtualPaper paper(Client, pmRectangle);
    paper.AddLayer();
    TKWPaperRectangle* a = paper.AddRectangle(10, 10, 100, 100, false);
    TKWPaperRectangle* b = paper.AddRectangle(50, 50, 150, 150, false);
    TKWPaperRectangle* other = paper.AddRectangle(60, 60, 200, 200, false);
    other->SetLayer(1);
    TKWPaperRectangle* c = paper.AddRectangle(70, 70, 120, 120, false);
    paper.AddRectangle(250, 10, 300, 60, false);  // elsewhere
    for (TKWPaperPoints* o : {static_cast<TKWPaperPoints*>(a), static_cast<TKWPaperPoints*>(b), static_cast<TKWPaperPoints*>(c)}) o->SetLayer(0);
    int32_t layerChanges = 0;
    // Attached after the set-up, so the layers assigned above are not counted.
    paper.OnLayerChange = [&](int32_t) { ++layerChanges; };
    std::vector<TKWPaperPoints*> selections;
    paper.OnSelectionChange = [&](TKWPaperPoints* o) { selections.push_back(o); };

    // a press where four overlap keeps the selected one and drags it
    paper.SetSelected(b);
    Click(paper, {80, 80});
    EXPECT_EQ(paper.Selected(), b);
    // The press collects every object under the pointer, including the one on layer 1, even though
    // the selection stays with b.
    EXPECT_EQ(paper.SelectionList().Count(), 4);
    // double-clicks go round every object under the pointer, in object order, layers included
    std::vector<TKWPaperPoints*> cycle;
    // Four double-clicks go once round and back to b; the fifth shows that the cycle starts again
    // with the next object.
    for (int i = 0; i < 5; ++i) {
        Click(paper, {80, 80}, mbLeft, kwssDouble);
        cycle.push_back(paper.Selected());
        EXPECT_TRUE(paper.Selected()->Selected());
        // The current layer has to follow the selection, or the newly selected object would lie on
        // a layer that is not being edited.
        EXPECT_EQ(paper.CurrentLayer(), paper.Selected()->Layer());
    }
    EXPECT_EQ(cycle, (std::vector<TKWPaperPoints*>{other, c, a, b, other}));
    // Each of the five double-clicks moves the selection to another object, and each is reported
    // once.
    EXPECT_EQ(selections.size(), 5u);
    EXPECT_EQ(layerChanges, 4);  // to b's layer, then other's, c's and other's again
    EXPECT_EQ(paper.ObjectCount(), 5);  // no object drawn by the double-clicks
    for (TKWPaperPoints* o : {static_cast<TKWPaperPoints*>(a), static_cast<TKWPaperPoints*>(b), static_cast<TKWPaperPoints*>(c)})
        EXPECT_EQ(Points(*o)[0], (o == a ? TPoint{10, 10} : o == b ? TPoint{50, 50} : TPoint{70, 70}));

    // a deleted object leaves the cycle
    paper.Delete(c, false);
    paper.SetSelected(a);
    // With c gone the round is b, other, a, so three double-clicks lead back to the start.
    Click(paper, {80, 80}, mbLeft, kwssDouble);
    Click(paper, {80, 80}, mbLeft, kwssDouble);
    Click(paper, {80, 80}, mbLeft, kwssDouble);
    EXPECT_EQ(paper.Selected(), a);
    EXPECT_EQ(paper.SelectionList().Count(), 3);

    // a first press elsewhere on the current layer picks what lies there
    paper.SetCurrentLayer(0);
    // Only a covers this point, because the other overlapping rectangles begin at 50 or further.
    Click(paper, {20, 20});
    EXPECT_EQ(paper.Selected(), a);
    // only the paper's kind with JustSameSelection
    paper.AddDot(20, 20, false)->SetSelected(false);
    paper.SetSelected(nullptr);
    paper.SetMode(pmDot);
    paper.JustSameSelection = true;
    // Drops the hits remembered from the earlier clicks, so that this press collects its own.
    paper.ClearSelectionList();
    Click(paper, {20, 20});
    // The rectangle a lies under the same point but is passed over, since the paper's mode is now
    // pmDot.
    EXPECT_EQ(paper.Selected()->ObjectType(), pmDot);
    EXPECT_EQ(paper.SelectionList().Count(), 1);
}

TEST(PaintPaper, ObjectsFollowTheClientAreaAndNormalisedRanges) {
    TKWVirtualPaper paper(TRect{0, 0, 321, 241}, pmRectangle);
    paper.SetClientArea(TRect{0, 0, 320, 240});  // the first area moves nothing
    TKWPaperRectangle* r = paper.AddRectangle(32, 24, 160, 120, false);
    EXPECT_EQ(Points(*r)[0], (TPoint{32, 24}));
    paper.SetClientArea(TRect{0, 0, 640, 480});
    // The area doubles from 320 by 240 to 640 by 480, and each corner with it: (32, 24) becomes
    // (64, 48).
    EXPECT_EQ(Points(*r), (std::vector<TPoint>{{64, 48}, {320, 48}, {320, 240}, {64, 240}}));
    paper.SetClientArea(TRect{100, 100, 420, 340});
    // Back at the first size, but starting at (100, 100): the corner is 32 + 100 and 24 + 100.
    // Position and size of the area both have to be applied.
    EXPECT_EQ(Points(*r)[0], (TPoint{132, 124}));
    EXPECT_EQ(Points(*r)[2], (TPoint{260, 220}));

    // points: the last pixel is 1; rectangles: the size is 1
    TKWVirtualPaper owner(TRect{0, 0, 321, 241}, pmDot);
    EXPECT_EQ(owner.PointsFromNormalizedRange({{0.5f, 0.5f}, {1, 1}, {0, 0}}), (std::vector<TPoint>{{160, 120}, {320, 240}, {0, 0}}));
    // The way back divides by the last pixel as well: 160 / 320 is 0.5 and 240 / 240 is 1.
    const std::vector<D3DXVECTOR2> n = owner.PointsToNormalizedRange({{160, 120}, {320, 240}});
    EXPECT_FLOAT_EQ(n[0].x, 0.5f);
    EXPECT_FLOAT_EQ(n[1].y, 1.0f);
    const TKWDXRect rect = owner.RectFromNormalizedRange(TKWDXRect(0.5f, 0.5f, 1, 1));
    // A rectangle scales with the full size, 0.5 * 321 = 160.5, where a point scales with the last
    // pixel, 0.5 * 320 = 160.
    EXPECT_FLOAT_EQ(rect.Left(), 160.5f);
    EXPECT_FLOAT_EQ(rect.Bottom(), 241);
    EXPECT_FLOAT_EQ(owner.RectToNormalizedRange(rect).Top(), 0.5f);
    // An area without width or height cannot be divided by; the result has to be an empty
    // rectangle.
    TKWVirtualPaper empty(TRect{0, 0, 0, 0}, pmDot);
    EXPECT_EQ(empty.RectToNormalizedRange(rect).Width(), 0.0f);
}


TEST(PaintPaper, RectangleArraysRotatedPolygonsAndLookUps) {
    TKWVirtualPaper drawn(Client, pmRectangle);
    Drag(drawn, {{40, 30}, {100, 90}, {200, 150}});
    ASSERT_EQ(drawn.ObjectCount(), 1);
    const IKWDataPtr array = static_cast<TKWPaperRectangle*>(drawn.GetObject(0))->SaveToArrayKWData();
    testing::WriteOverlayFuzzSeed("KWPaintPaper", "rectangle_array", array->SaveToBytes());
    EXPECT_EQ(array->GetName(1), "X1");  // the order the readers of this form expect
    TKWVirtualPaper large(TRect{0, 0, 640, 480}, pmRectangle);
    TKWPaperRectangle* r = large.AddRectangleWireFromArrayKWData(CreateKWDataFromBytes(array->SaveToBytes()));
    ASSERT_TRUE(r);
    // Stored in virtual units, so the paper of twice the size shows (40, 30) to (200, 150) as (80,
    // 60) to (400, 300).
    EXPECT_EQ(Points(*r), (std::vector<TPoint>{{80, 60}, {400, 60}, {400, 300}, {80, 300}}));
    IKWDataPtr flat = CreateKWData();
    // Y0 equals Y1: this form is refused for a missing height, just as the other form is for a
    // missing width.
    flat->WriteInteger("X0", 100), flat->WriteInteger("X1", 900), flat->WriteInteger("Y0", 50), flat->WriteInteger("Y1", 50);
    EXPECT_EQ(large.AddRectangleWireFromArrayKWData(flat), nullptr);
    EXPECT_EQ(large.AddRectangleWireFromArrayKWData(nullptr), nullptr);
    EXPECT_EQ(large.ObjectCount(), 1);

    // polygon arrays turned by the caller's rotation before they are written
    TKWVirtualPaper polys(Client, pmPolygon);
    polys.AddPolygon(std::vector<TPoint>{{10, 20}, {60, 20}, {60, 70}}, false);
    // The callback receives the flat list of X and Y values of a polygon and changes it in place
    // before it is stored. Here it swaps the two values of each point.
    const IKWDataPtr turned = polys.SavePolysToArrayKWData(-1, [](std::vector<int16_t>& AMask) {
        for (size_t i = 0; i + 1 < AMask.size(); i += 2) std::swap(AMask[i], AMask[i + 1]);
    });
    // The plain save from the same paper shows that the callback worked on the output and left the
    // polygon itself alone.
    const std::vector<int16_t> plain = polys.SavePolysToArrayKWData(-1)->ReadInt16Array(0), swapped = turned->ReadInt16Array(0);
    ASSERT_EQ(plain.size(), 6u);
    for (size_t i = 0; i < 6; i += 2) EXPECT_EQ((std::pair{swapped[i], swapped[i + 1]}), (std::pair{plain[i + 1], plain[i]}));

    // look-ups by kind and by virtual end points
    TKWVirtualPaper lines(Client, pmLine);
    TKWPaperLine* line = lines.AddLine(10, 10, 100, 50, false);
    lines.AddDot(5, 5, false);
    TKWPaperPoints* dir = lines.AddDirection(20, 20, 80, 20, false);
    EXPECT_EQ(lines.GetObjectByClass(0, pmLine), line);
    // The index counts matching objects only, so the dot between them is skipped, and a direction
    // counts as a line in this look-up.
    EXPECT_EQ(lines.GetObjectByClass(1, pmLine), dir);
    EXPECT_EQ(lines.GetObjectByClass(2, pmLine), nullptr);
    EXPECT_EQ(lines.GetLineByVirtualCoords(line->VirtualPoint(0), line->VirtualPoint(1)), line);
    EXPECT_EQ(lines.GetLineByVirtualCoords(dir->VirtualPoint(0), dir->VirtualPoint(1)), dir);
    // The end points must match in order: the same line asked for from its far end is not found.
    EXPECT_EQ(lines.GetLineByVirtualCoords(line->VirtualPoint(1), line->VirtualPoint(0)), nullptr);
}


TEST(PaintPaper, TripWireCounterNames) {
    TKWVirtualPaper paper(Client, pmTripWire);
    TKWPaperTripWire* wire = paper.AddTripWire(std::vector<TPoint>{{20, 60}, {140, 60}, {140, 100}}, false);
    EXPECT_EQ(wire->RTLName(), u"RTL");
    wire->SetCounterNames(true, u"In", u"");
    EXPECT_EQ(wire->RTLName(), u"In");
    EXPECT_EQ(wire->LTRName(), u"LTR");
    EXPECT_TRUE(wire->ShowCounterNames);
    // Names identify the counters, so with one name for both a single SetCounterVisible call hides
    // both.
    wire->SetCounterNames(true, u"Same", u"Same");
    wire->SetCounterVisible(u"Same", false);
    EXPECT_FALSE(wire->RTLVisible);
    EXPECT_FALSE(wire->LTRVisible);
    // A name that belongs to neither counter changes nothing.
    wire->SetCounterVisible(u"Other", true);
    EXPECT_FALSE(wire->RTLVisible);
    // right to left on the first segment's left side (above it: y grows downwards), 40 px out
    D3DXVECTOR2 rtl, ltr;
    ASSERT_TRUE(wire->CounterNamePositions(rtl, ltr));
    // The first segment has its midpoint at (80, 60), and 40 px to each side give Y 20 and Y 100.
    EXPECT_EQ(rtl, (D3DXVECTOR2{80, 20}));
    EXPECT_EQ(ltr, (D3DXVECTOR2{80, 100}));
    // the tag 5 px to the left of the middle segment (of index (points - 1) / 2: here the second)
    EXPECT_EQ(wire->TagPosition(), (D3DXVECTOR2{145, 80}));
    // Two equal points give a segment without direction, so no side can be worked out and the call
    // reports failure. The wire itself is still created.
    TKWPaperTripWire* dot = paper.AddTripWire(std::vector<TPoint>{{20, 60}, {20, 60}}, false);
    EXPECT_FALSE(dot->CounterNamePositions(rtl, ltr));
}

TEST_F(PaintPaperDraw, TripWireNamesTagsIconsAndColours) {
    TKWVirtualPaper paper(TRect{0, 0, 160, 120}, pmTripWire);
    TKWPaperTripWire* wire = paper.AddTripWire(std::vector<TPoint>{{20, 60}, {140, 60}}, false);
    wire->SetSelected(false);
    paper.SetSelected(nullptr);
    // Counts the bright pixels in a box around a point, both borders included: half sizes of 30
    // and 10 give 61 by 21 pixels. The tests ask only for a minimum, so they do not depend on
    // exact glyph shapes.
    auto whiteNear = [](const TPicture& APicture, int32_t AX, int32_t AY, int32_t AHalfW, int32_t AHalfH) {
        int32_t n = 0;
        for (int32_t y = AY - AHalfH; y <= AY + AHalfH; ++y)
            for (int32_t x = AX - AHalfW; x <= AX + AHalfW; ++x)
                if ((APicture.At(uint32_t(x), uint32_t(y)) & 0xFFFFFF) > 0xC0C0C0) ++n;
        return n;
    };
    TPicture shown = Frame([&] { paper.Paint(*Dx); });
    EXPECT_EQ(whiteNear(shown, 80, 20, 30, 10), 0);
    wire->SetCounterNames(true, u"In", u"Out");
    shown = Frame([&] { paper.Paint(*Dx); });
    EXPECT_GT(whiteNear(shown, 80, 20, 30, 10), 5);
    EXPECT_GT(whiteNear(shown, 80, 100, 30, 10), 5);
    // The strip between the upper name and the wire stays empty, which ties the text to its place
    // 40 px out.
    EXPECT_EQ(whiteNear(shown, 80, 40, 30, 8), 0);
    wire->SetCounterVisible(u"Out", false);
    shown = Frame([&] { paper.Paint(*Dx); });
    EXPECT_GT(whiteNear(shown, 80, 20, 30, 10), 5);
    EXPECT_EQ(whiteNear(shown, 80, 100, 30, 10), 0);

    // the tag in the large font just above the middle of the segment
    wire->ShowCounterNames = false;
    wire->RenderTag = true;
    wire->Tag = 8;
    shown = Frame([&] { paper.Paint(*Dx); });
    // The large font has an ID once a tag has been drawn.
    EXPECT_GE(paper.LargeFontID(), 0);
    EXPECT_GT(whiteNear(shown, 80, 45, 15, 15), 40);
    EXPECT_EQ(whiteNear(shown, 30, 30, 8, 8), 0);

    // an icon square on the segment's middle and the segment in its point's colour
    wire->RenderTag = false;
    const int32_t icon = MakeTexture(2, 2, std::vector<uint32_t>(4, 0xFFFF00FF));
    // One icon for the single segment, while the colours below are given one for each point.
    wire->LineIcons = {icon};
    wire->LineColors = {0xFF0000FF, 0xFF0000FF};
    shown = Frame([&] { paper.Paint(*Dx); });
    EXPECT_EQ(shown.At(80, 60), 0xFFFF00FFu);
    // With the next check this gives the icon's extent: 72 to 87 across and 52 to 67 down, 16 px
    // centred on the wire's midpoint.
    EXPECT_EQ(shown.At(72, 52), 0xFFFF00FFu);
    EXPECT_EQ(shown.At(87, 67), 0xFFFF00FFu);
    EXPECT_NE(shown.At(92, 60), 0xFFFF00FFu);
    EXPECT_GT(int(shown.At(40, 60) & 0xFF), 0xC0);
    EXPECT_LT(int(shown.At(40, 60) >> 8 & 0xFF), 0x90);
}


TEST_F(PaintPaperDraw, TransformModeDrawsThroughTheCallersZoom) {
    TKWVirtualPaper paper(TRect{0, 0, 160, 120}, pmRectangle);
    // The factor is ignored until zoomable mode is on, so it has to be set again after the switch.
    paper.SetZoomFactor(2);
    EXPECT_EQ(paper.ZoomFactor(), 1.0f);  // not in transform mode
    paper.SetZoomableMode(true);
    EXPECT_TRUE(dynamic_cast<TKWDirectXTransformedRenderer*>(&paper.Renderer()));
    paper.SetZoomFactor(2);
    EXPECT_EQ(paper.ZoomFactor(), 2.0f);
    TKWPaperRectangle* r = paper.AddRectangle(10, 10, 40, 30, false);
    r->SetSelected(false);
    paper.SetSelected(nullptr);
    D3DXMATRIX proj, world, view;
    // Maps the pixels 0 to 160 and 0 to 120 onto the device with Y growing downwards, so the only
    // visible change comes from the doubling in the world matrix.
    D3DXMatrixOrthoOffCenterLH(&proj, 0, 160, 120, 0, 0, 1);
    D3DXMatrixScaling(&world, 2, 2, 1);
    D3DXMatrixIdentity(&view);
    const D3DVIEWPORT9 vp{0, 0, 160, 120, 0, 1};
    const TPicture shown = Frame([&] {
        // The transform has to be handed over before Paint, which places everything through it.
        paper.SetPaperTransform(*Dx, vp, proj, view, world);
        paper.Paint(*Dx);
    });
    // the rectangle twice as large: its border at 20..80 x 20..60, nothing where it lies unzoomed
    EXPECT_EQ(shown.At(50, 20) & 0xFFFFFF, DefaultPaperBorderColor & 0xFFFFFF) << std::hex << shown.At(50, 20);
    EXPECT_EQ(shown.At(80, 40) & 0xFFFFFF, DefaultPaperBorderColor & 0xFFFFFF) << std::hex << shown.At(80, 40);
    // A point on the top border of the rectangle as it would lie without the zoom, so a drawing
    // that ignored the transform would show here.
    EXPECT_EQ(shown.At(25, 10), 0xFF000000u);
    EXPECT_NE(shown.At(50, 40), 0xFF000000u);  // the fill
    // labels are placed where the transform puts their point
    EXPECT_EQ(paper.GetTransformedTextRect({10, 10}, TRect{5, 5, 5, 5}), (TRect{15, 15, 25, 25}));
    // Without the mode the point stays at (10, 10) and the margins of 5 give 5 to 15; with it the
    // point went to (20, 20) and the rectangle to 15 to 25.
    paper.SetZoomableMode(false);
    EXPECT_EQ(paper.GetTransformedTextRect({10, 10}, TRect{5, 5, 5, 5}), (TRect{5, 5, 15, 15}));
}

TEST_F(PaintPaperDraw, PaintIntoAPanelFillsPolygonsInPolygonModeOnly) {
    KWVideoFeatures().PolygonDrawType = TKWPolygonDrawType::pdtStencil;
    TKWVirtualPaper paper(TRect{0, 0, 160, 120}, pmRectangle);
    TKWPaperPolygon* p = paper.AddPolygon(std::vector<TPoint>{{20, 20}, {100, 20}, {100, 100}, {20, 100}}, false);
    p->Color = 0xFFFF0000;
    paper.SetSelected(nullptr);
    // Makes the plain Paint fill polygons even though the mode is pmRectangle. The form that takes
    // a panel rectangle does not follow it and fills only after the change to pmPolygon.
    paper.ForceRenderPolys = true;
    EXPECT_EQ(Frame([&] { paper.Paint(*Dx); }).At(60, 60), 0xFFFF0000u);
    EXPECT_EQ(Frame([&] { paper.Paint(*Dx, TKWDXRect(0, 0, 160, 120)); }).At(60, 60), 0xFF000000u);
    paper.SetMode(pmPolygon);
    EXPECT_EQ(Frame([&] { paper.Paint(*Dx, TKWDXRect(0, 0, 160, 120)); }).At(60, 60), 0xFFFF0000u);
}


TEST_F(PaintPaperDraw, BitmapMasksFillLikeTheStencil) {
    KWVideoFeatures().PolygonDrawType = TKWPolygonDrawType::pdtBitmap;
    TKWVirtualPaper paper(TRect{0, 0, 160, 120}, pmPolygon);
    // The area starts at (5, 5), so a mask placed without that offset would appear shifted by 5 px
    // and fail the comparison.
    paper.SetClientArea(TRect{5, 5, 155, 115});
    const std::vector<TPoint> concave{{10, 10}, {70, 40}, {10, 70}, {35, 40}};
    const std::vector<TPoint> square{{50, 30}, {80, 30}, {80, 100}, {50, 100}};
    TKWPaperPolygon* a = paper.AddPolygon(concave, false);
    TKWPaperPolygon* b = paper.AddPolygon(square, false);
    a->Color = 0xFFFF0000, b->Color = 0xFF0000FF;
    a->BorderColor = b->BorderColor = 0;
    // a polygon of the mask's own ground colour, on another layer, still shows
    paper.AddLayer();
    TKWPaperPolygon* other = paper.AddPolygon(std::vector<TPoint>{{100, 20}, {150, 20}, {150, 60}}, false);
    other->SetLayer(1);
    other->BorderColor = other->InactiveBorderColor = 0;
    // The third polygon is now on a layer that is not current and is drawn in the inactive colour,
    // the half transparent grey expected below.
    paper.SetCurrentLayer(0);
    paper.SetSelected(nullptr);
    const TPicture shown = Frame([&] { paper.Paint(*Dx); });
    // Painting in this mode creates the mask texture; without one the comparison below would say
    // nothing about masks.
    ASSERT_GE(paper.MaskTextureID(), 0);

    const auto red = EvenOdd(concave), blue = EvenOdd(square), grey = EvenOdd({{100, 20}, {150, 20}, {150, 60}});
    int32_t wrong = 0;
    for (int32_t y = 0; y < 120; ++y)
        for (int32_t x = 0; x < 160; ++x) {
            const std::pair<int32_t, int32_t> p{x, y};
            // 0x80 at alpha 0x80 over black: 128 * 128 / 255 is about 64, which is 0x40 in each
            // channel.
            const uint32_t greyOnBlack = 0xFF000000u | 0x404040u;  // 0x80808080 over black
            const uint32_t want = blue.count(p) ? 0xFF0000FF : red.count(p) ? 0xFFFF0000 : grey.count(p) ? greyOnBlack : 0xFF000000;
            const uint32_t got = shown.At(uint32_t(x), uint32_t(y));
            bool same = true;
            for (int s = 0; s < 24; s += 8) same = same && std::abs(int(got >> s & 0xFF) - int(want >> s & 0xFF)) <= 2;
            // GDI's fill takes edge pixels up to a pixel and a half out
            const bool nearEdge = NearEdge({concave, square, {{100, 20}, {150, 20}, {150, 60}}}, x, y) ||
                                  NearEdge({concave, square, {{100, 20}, {150, 20}, {150, 60}}}, x - 1, y - 1);
            if (!same && !nearEdge && ++wrong <= 10)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << std::hex << got << " want " << want;
        }
    EXPECT_EQ(wrong, 0);
}

TEST(PaintPaper, CursorsShowWhatAPressWouldDo) {
    // In this mode a press on an empty place would create a dot, and the cross cursor stands for
    // that.
    TKWVirtualPaper paper(Client, pmDot);
    TKWPaperPolygon* selected = paper.AddPolygon(std::vector<TPoint>{{20, 20}, {120, 20}, {120, 120}, {20, 120}}, false);
    paper.AddPolygon(std::vector<TPoint>{{200, 20}, {300, 20}, {300, 120}, {200, 120}}, false)->SetSelected(false);
    // The handles of the selected polygon alone are offered, so the cases need to know which of
    // the two it is.
    paper.SetSelected(selected);
    struct TCase {
        TPoint At;
        TCursor Cursor;
    };
    const TCase cases[] = {
        {{21, 21}, crSizeAll},     // a corner of the selected polygon
        {{70, 20}, crDrag},        // its edge
        {{74, 70}, crHelp},        // its rotation ring
        {{40, 90}, crSizeAll},     // its body
        {{250, 70}, crSizeAll},    // the body of another
        {{205, 18}, crCross},      // just off another's edge: only the selected object's handles count
        {{160, 200}, crCross},     // nothing
    };
    // The cursor is set by the move alone, before any button is down. The ring case at (74, 70)
    // lies 4 px right of the centre (70, 70).
    for (const TCase& c : cases) {
        paper.OnMouseMove(0, c.At.X, c.At.Y);
        EXPECT_EQ(Screen().Cursor(), c.Cursor) << c.At.X << "," << c.At.Y;
    }
    paper.OnMouseDown(mbLeft, 0, 70, 20);
    EXPECT_EQ(Screen().Cursor(), crDrag);
    paper.OnMouseUp(mbLeft, 0, 70, 20);
    // The cursor belongs to the screen and would otherwise carry over into later tests.
    Screen().SetCursor(crDefault);
}

TEST(PaintPaper, ObjectsKeepTheirPlaceOnThePictureWhenItsAspectChanges) {
    TKWVirtualPaper paper(Client, pmRectangle);
    TKWPaperRectangle* r = paper.AddRectangle(32, 24, 160, 120, false);
    const std::vector<TPoint> virt = r->GetPointList(true);
    // A difference of 0.00005 counts as the same aspect, so small rounding in the caller's ratio
    // does not shift the objects.
    paper.SetImageAspect(0.75 + 0.00005);  // no change
    EXPECT_EQ(Points(*r)[0], (TPoint{32, 24}));
    paper.SetImageAspect(0.5625);  // 16:9 shown in the same window: rows lie further apart
    EXPECT_EQ(Points(*r)[0], (TPoint{32, 32}));
    // Only the rows move, by 0.75 / 0.5625: 24 becomes 32 and 120 becomes 160, while X keeps its
    // values.
    EXPECT_EQ(Points(*r)[2], (TPoint{160, 160}));
    const std::vector<TPoint> after = r->GetPointList(true);
    for (size_t i = 0; i < 4; ++i) {
        // The virtual points are worked out again from rounded screen points, so they may differ
        // slightly from the first ones.
        EXPECT_NEAR(after[i].X, virt[i].X, 60);
        EXPECT_NEAR(after[i].Y, virt[i].Y, 60);  // within a pixel of the same place
    }
    // Sets the new aspect but leaves the screen points where they are: the corner stays at Y 32
    // instead of going back to 24.
    paper.ChangeImageAspectWithoutReScale(0.75);
    EXPECT_EQ(Points(*r)[0], (TPoint{32, 32}));
    EXPECT_EQ(paper.ImageAspect(), 0.75);
}

}  // namespace
}  // namespace kw

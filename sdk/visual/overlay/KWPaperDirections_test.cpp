#include "sdk/visual/overlay/KWPaperDirections.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sdk/visual/render/KWDirectXDrawTest.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw {
namespace {

using testing::TPicture;

const TRect Client{0, 0, 320, 240};

void Drag(TKWVirtualPaper& APaper, std::initializer_list<TPoint> APath) {
    const TPoint* p = APath.begin();
    APaper.OnMouseDown(mbLeft, 0, p->X, p->Y);
    for (TPoint q : APath) APaper.OnMouseMove(0, q.X, q.Y);
    const TPoint last = *(APath.end() - 1);
    APaper.OnMouseUp(mbLeft, 0, last.X, last.Y);
}

double Degrees(D3DXVECTOR2 A, D3DXVECTOR2 B) { return AngleBetween(A, B, false) * 180 / 3.14159265358979; }

TEST(PaperDirections, MouseDrawsKeepsAndDiscardsEachKind) {
    struct TCase {
        TKWVirtualPaperMode Mode;
        TPoint End;  // dragged from (100, 100)
        bool Kept;
    };
    const TCase cases[] = {
        {pmDirection, {130, 100}, true},        {pmDirection, {115, 100}, false},  // directions need 20 px
        {pmArrow, {100, 40}, true},             {pmArrow, {100, 90}, false},       // arrows too
        {pmThresholdedDirection, {100, 160}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.Mode) * 1000 + c.End.Y);
        TKWVirtualPaper paper(Client, c.Mode);
        Drag(paper, {{100, 100}, {c.End.X, (c.End.Y + 100) / 2}, c.End});
        ASSERT_EQ(paper.ObjectCount(), c.Kept ? 1 : 0);
        EXPECT_FALSE(paper.IsObjectCreating());
        if (!c.Kept) {
            EXPECT_EQ(paper.Selected(), nullptr);
            continue;
        }
        TKWPaperPoints* o = paper.GetObject(0);
        EXPECT_EQ(o->ObjectType(), c.Mode);
        EXPECT_EQ(paper.Selected(), o);
        if (auto* arrow = dynamic_cast<TKWPaperArrow*>(o)) {
            // the tip edge at the mouse, the base at the press, always 100 px wide
            EXPECT_EQ(arrow->GetPointList(false), (std::vector<TPoint>{{50, 40}, {150, 40}, {150, 100}, {50, 100}}));
            EXPECT_FLOAT_EQ(arrow->GetLength(), 60);
            EXPECT_EQ(arrow->ArrowPoints().size(), 8u);
            EXPECT_EQ(arrow->ArrowPoints()[7], arrow->ArrowPoints()[0]);
        } else if (auto* t = dynamic_cast<TKWPaperThresholdDirection*>(o)) {
            // 130 px long towards the mouse (270 degrees: down on screen), 90 degrees on each side
            EXPECT_EQ(t->GetPointList(false), (std::vector<TPoint>{{100, 100}, {100, 230}}));
            EXPECT_NEAR(t->GetDirection(), 270, 0.01);
            EXPECT_NEAR(t->GetTreshold(), 90, 0.01);
        } else {
            EXPECT_EQ(o->GetPointList(false), (std::vector<TPoint>{{100, 100}, {130, 100}}));
        }
    }

    // a fixed start point for directions
    TKWVirtualPaper fixed(Client, pmDirection);
    fixed.UseDefaultPos = true;
    fixed.DefaultPos = {10, 10};
    Drag(fixed, {{200, 200}, {10, 60}});
    ASSERT_EQ(fixed.ObjectCount(), 1);
    EXPECT_EQ(fixed.GetObject(0)->GetPointList(false), (std::vector<TPoint>{{10, 10}, {10, 60}}));
}

TEST(PaperDirections, LimitsCountTheKindsBuiltOnAKind) {
    TKWVirtualPaper paper(Client, pmLine);
    paper.AddDirection(10, 10, 60, 10, false);
    paper.SetMaxObjectCount(pmLine, 1);
    Drag(paper, {{50, 50}, {150, 50}});
    EXPECT_EQ(paper.ObjectCount(), 1);  // the direction is a line
    paper.SetMode(pmPolygon);
    paper.AddArrow(std::vector<TPoint>{{10, 100}, {60, 100}, {60, 150}, {10, 150}}, false);
    paper.SetMaxObjectCount(pmPolygon, 1);
    for (TPoint p : {TPoint{100, 100}, TPoint{200, 100}, TPoint{150, 200}}) {
        paper.OnMouseDown(mbLeft, 0, p.X, p.Y);
        paper.OnMouseUp(mbLeft, 0, p.X, p.Y);
    }
    EXPECT_FALSE(paper.IsObjectCreating());
    EXPECT_EQ(paper.GetObjectCountByClass(pmPolygon), 1);
    EXPECT_EQ(paper.GetObjectCountByClass(pmLine), 1);
    EXPECT_EQ(paper.GetObjectCountByType(pmLine), 0);
}

TEST(PaperDirections, ArrowsFromMasksAndInPolygonTrees) {
    TKWVirtualPaper paper(Client, pmArrow);
    EXPECT_EQ(paper.AddArrow(std::vector<TPoint>{{10, 10}, {60, 10}, {60, 60}}, false), nullptr);
    EXPECT_EQ(paper.ObjectCount(), 0);
    TKWPaperArrow* arrow = paper.AddArrow(std::vector<TPoint>{{10, 10}, {110, 10}, {110, 200}, {10, 200}}, false);
    ASSERT_TRUE(arrow);
    // from the base edge's midpoint up to the tip edge's
    EXPECT_EQ(arrow->Dir(), (D3DXVECTOR2{0, -190}));
    // its corners stay four: a right click removes none and inserts none
    paper.SetSelected(arrow);
    arrow->OnMouseDown(mbRight, 0, 10, 10);
    arrow->OnMouseDown(mbRight, 0, 60, 200);
    EXPECT_EQ(arrow->PointCount(), 4);
    // saved with the polygons, and read back as a polygon of the same corners
    const IKWDataPtr tree = paper.SavePolysToKWData(-1);
    TKWVirtualPaper loaded(Client, pmPolygon);
    loaded.LoadPolysFromKWData(CreateKWDataFromBytes(tree->SaveToBytes()));
    ASSERT_EQ(loaded.ObjectCount(), 1);
    EXPECT_EQ(loaded.GetObject(0)->GetPointList(false), arrow->GetPointList(false));

    // live arrows are picked on their outline, configured ones on their rectangle
    arrow->SetRenderMode({rmLive});
    EXPECT_TRUE(arrow->IsSelected(60, 100));
    EXPECT_FALSE(arrow->IsSelected(15, 195));
    arrow->SetRenderMode({rmConfigure});
    EXPECT_TRUE(arrow->IsSelected(15, 195));
    arrow->SetEnabled(false);
    EXPECT_FALSE(arrow->IsSelected(60, 100));
}

TEST(PaperDirections, ThresholdedDirectionAnglesAndTurning) {
    TKWVirtualPaper paper(Client, pmThresholdedDirection);
    TKWPaperThresholdDirection* t = paper.AddThresholdedDirection(160, 120, 100, 90, 30, true);
    // 90 degrees points up on screen
    EXPECT_EQ(t->GetPointList(false), (std::vector<TPoint>{{160, 120}, {160, 20}}));
    for (double deg : {0.0, 45.0, 135.0, 200.0, 359.0}) {
        t->SetDirection(deg);
        EXPECT_NEAR(t->GetDirection(), deg, 0.01) << deg;
    }
    t->SetDirection(90);
    t->SetTreshold(30);
    EXPECT_NEAR(t->GetTreshold(), 30, 0.01);
    // A clockwise on screen (to the right of up), B anticlockwise, both 0.8 of the length
    EXPECT_GT(t->TresholdDirA().x, 0);
    EXPECT_LT(t->TresholdDirB().x, 0);
    EXPECT_NEAR(D3DXVec2Length(t->TresholdDirA()), 80, 0.01);
    EXPECT_NEAR(Degrees(t->Dir(), t->TresholdDirB()), 30, 0.01);

    // turning the main direction by dragging its far end: the rays turn along
    paper.SetSelected(t);
    paper.OnMouseDown(mbLeft, 0, 160, 30);
    EXPECT_EQ(t->SelectedDir(), TKWPaperThresholdDirection::sdMain);
    EXPECT_EQ(t->Mode(), TKWPaperPoints::mmTurn);
    paper.OnMouseMove(0, 300, 120);
    paper.OnMouseUp(mbLeft, 0, 300, 120);
    EXPECT_NEAR(t->GetDirection(), 0, 0.01);
    EXPECT_EQ(t->IntPoint(1), (TPoint{260, 120}));
    EXPECT_NEAR(t->GetTreshold(), 30, 0.05);
    EXPECT_NEAR(Degrees(t->Dir(), t->TresholdDirB()), 30, 0.05);

    // a tolerance ray dragged beyond 90 degrees snaps both to 90
    const D3DXVECTOR2 a = D3DXVECTOR2{160, 120} + t->TresholdDirA() * 0.5f;
    paper.OnMouseDown(mbLeft, 0, int32_t(std::lround(a.x)), int32_t(std::lround(a.y)));
    EXPECT_EQ(t->SelectedDir(), TKWPaperThresholdDirection::sdTreshA);
    paper.OnMouseMove(0, 160, 160);  // 90: the ray follows, its mirror too
    EXPECT_NEAR(t->GetTreshold(), 90, 0.05);
    paper.OnMouseMove(0, 100, 170);  // beyond
    paper.OnMouseUp(mbLeft, 0, 100, 170);
    EXPECT_NEAR(t->GetTreshold(), 90, 0.01);
    EXPECT_NEAR(Degrees(t->Dir(), t->TresholdDirB()), 90, 0.01);

    // a press near the start moves the whole thing
    paper.OnMouseDown(mbLeft, 0, 162, 121);
    EXPECT_EQ(t->Mode(), TKWPaperPoints::mmMove);
    paper.OnMouseMove(0, 172, 131);
    paper.OnMouseUp(mbLeft, 0, 172, 131);
    EXPECT_EQ(t->GetPointList(false), (std::vector<TPoint>{{170, 130}, {270, 130}}));

    // disabled: nothing turns
    t->SetEnabled(false);
    paper.OnMouseDown(mbLeft, 0, 260, 130);
    paper.OnMouseMove(0, 170, 30);
    paper.OnMouseUp(mbLeft, 0, 170, 30);
    EXPECT_EQ(t->IntPoint(1), (TPoint{270, 130}));
}

TEST(PaperDirections, DirectionsNeverGetShorterThan20PxByDragging) {
    TKWVirtualPaper paper(Client, pmDirection);
    TKWPaperDirection* d = paper.AddDirection(100, 100, 160, 100, false);
    paper.OnMouseDown(mbLeft, 0, 160, 100);
    EXPECT_EQ(d->Mode(), TKWPaperPoints::mmPoint);
    paper.OnMouseMove(0, 130, 100);
    EXPECT_EQ(d->IntPoint(1), (TPoint{130, 100}));
    paper.OnMouseMove(0, 115, 100);  // 15 px: springs back to the last position
    EXPECT_EQ(d->IntPoint(1), (TPoint{130, 100}));
    paper.OnMouseUp(mbLeft, 0, 115, 100);
    EXPECT_EQ(d->Direction(), (D3DXVECTOR2{30, 0}));
}

class PaperDirectionsDraw : public testing::TDrawTest {
protected:
    void SetUp() override { StartDevice(200, 160); }
    static int Red(uint32_t v) { return int(v >> 16 & 0xFF); }
    static int Green(uint32_t v) { return int(v >> 8 & 0xFF); }
    static int Blue(uint32_t v) { return int(v & 0xFF); }
};

TEST_F(PaperDirectionsDraw, ArrowsInEachRenderMode) {
    TKWVirtualPaper paper(TRect{0, 0, 200, 160}, pmArrow);
    // pointing up: tip edge at y = 10, base at y = 150
    TKWPaperArrow* arrow = paper.AddArrow(std::vector<TPoint>{{40, 10}, {160, 10}, {160, 150}, {40, 150}}, false);
    paper.SetSelected(nullptr);
    struct TCase {
        TKWArrowRenderModes Mode;
        int ShaftGreen, CornerGreen;  // fill over black: the shaft's centre, a corner of the rectangle
        bool CornerBlue;
    };
    const TCase cases[] = {
        {{rmLive}, 0x80 * 0x40 / 0xFF, 0, false},
        {{rmConfigure}, 0x80 * 0xC0 / 0xFF + 0xA0 * 0x40 / 0xFF * 0x3F / 0xFF, 0xA0 * 0x40 / 0xFF, false},
        {{rmLive, rmSource}, 0x69 * 0x40 / 0xFF, 0, false},
        {{}, 0, 0, false},
    };
    for (const TCase& c : cases) {
        arrow->SetRenderMode(c.Mode);
        const TPicture shown = Frame([&] { paper.Paint(*Dx); });
        SCOPED_TRACE(::testing::Message() << std::hex << shown.At(100, 120) << " " << shown.At(45, 145));
        EXPECT_NEAR(Green(shown.At(100, 120)), c.ShaftGreen, 3);
        EXPECT_NEAR(Green(shown.At(45, 145)), c.CornerGreen, 3);
        if (c.Mode.Has(rmSource)) {
            EXPECT_NEAR(Blue(shown.At(100, 120)), 0xC0 * 0x40 / 0xFF, 3);
            EXPECT_NEAR(Red(shown.At(100, 120)), 0x13 * 0x40 / 0xFF, 3);
        }
    }
    // the head: wider than the shaft near the tip
    arrow->SetRenderMode({rmLive});
    const TPicture shown = Frame([&] { paper.Paint(*Dx); });
    int shaft = 0, head = 0;
    for (uint32_t x = 0; x < 200; ++x) {
        shaft += Green(shown.At(x, 120)) > 8;
        head += Green(shown.At(x, 50)) > 8;
    }
    EXPECT_GT(head, shaft + 20);
    EXPECT_GT(shaft, 10);
    EXPECT_EQ(shown.At(100, 5), 0xFF000000u);  // nothing beyond the tip edge
}

TEST_F(PaperDirectionsDraw, DirectionsPointWhereTheyAreAimed) {
    TKWVirtualPaper paper(TRect{0, 0, 200, 160}, pmDirection);
    paper.DefaultDirectionSize = 10;
    paper.AddDirection(20, 40, 180, 40, false);
    TKWPaperThresholdDirection* t = paper.AddThresholdedDirection(100, 150, 100, 90, 45, true);
    paper.SetSelected(nullptr);
    const TPicture shown = Frame([&] { paper.Paint(*Dx); });
    // the direction: its shaft 10 px wide in its translucent green, the head three times as wide near the end
    EXPECT_NEAR(Green(shown.At(60, 40)), 0xFF * 0x80 / 0xFF, 3);
    EXPECT_EQ(shown.At(60, 48), 0xFF000000u);
    EXPECT_GT(Green(shown.At(155, 50)), 0x40);
    EXPECT_EQ(shown.At(20, 52), 0xFF000000u);
    // the thresholded direction: the main ray up in red, the rays at 45 degrees either side in blue
    EXPECT_GT(Red(shown.At(100, 100)), 0x40);
    EXPECT_LT(Blue(shown.At(100, 100)), 0x20);
    EXPECT_GT(Blue(shown.At(128, 122)), 0x40);
    EXPECT_GT(Blue(shown.At(72, 122)), 0x40);
    EXPECT_EQ(shown.At(128, 140), 0xFF000000u);
    // the start handle
    EXPECT_EQ(shown.At(100, 150) & 0xFFFFFF, 0x0000FFu);
    // its angle in whole degrees beyond its end, in a box with a background
    int32_t text = 0;
    for (uint32_t y = 22; y <= 38; ++y)
        for (uint32_t x = 80; x <= 120; ++x) text += (shown.At(x, y) & 0xFFFFFF) > 0xC0C0C0;
    EXPECT_GT(text, 5);
    EXPECT_EQ(TKWPaperThresholdDirection::DegreeLabel(t->GetDirection()), u"90\u00B0");
    EXPECT_EQ(TKWPaperThresholdDirection::DegreeLabel(269.6), u"270\u00B0");
}

}  // namespace
}  // namespace kw

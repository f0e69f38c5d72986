#include "sdk/visual/overlay/KWPaperPerspective.h"

#include <gtest/gtest.h>

#include "sdk/visual/overlay/KWOverlayFuzzSeeds.h"
#include "sdk/visual/render/KWDirectXDrawTest.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw {
namespace {

using testing::TPicture;

const TRect Client{0, 0, 320, 240};

void Drag(TKWVirtualPaper& APaper, TPoint AFrom, TPoint ATo) {
    APaper.OnMouseDown(mbLeft, 0, AFrom.X, AFrom.Y);
    APaper.OnMouseMove(0, (AFrom.X + ATo.X) / 2, (AFrom.Y + ATo.Y) / 2);
    APaper.OnMouseMove(0, ATo.X, ATo.Y);
    APaper.OnMouseUp(mbLeft, 0, ATo.X, ATo.Y);
}

float Cross(D3DXVECTOR2 A, D3DXVECTOR2 B, D3DXVECTOR2 C) { return (B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x); }

TEST(PaperPerspective, MouseDrawsARectangularCorridorAndKeepsOnlyValidOnes) {
    TKWVirtualPaper paper(Client, pmPersDirection);
    Drag(paper, {100, 100}, {160, 100});
    ASSERT_EQ(paper.ObjectCount(), 1);
    auto* d = dynamic_cast<TKWPaperPerspctivedDirection*>(paper.GetObject(0));
    ASSERT_TRUE(d);
    // 1.5 times as deep as the start line is long, on the side (y, -x) of start A - start B
    EXPECT_EQ(d->GetPointList(false), (std::vector<TPoint>{{100, 100}, {160, 100}, {160, 190}, {100, 190}}));
    EXPECT_TRUE(d->Valid());
    EXPECT_EQ(d->Dir(), (D3DXVECTOR2{0, 1}));  // while drawn: the start line's unit normal
    EXPECT_EQ(d->PeakPoint(), (D3DXVECTOR2{130, 205}));  // 15 px beyond the end line at least
    Drag(paper, {10, 10}, {22, 10});                      // a start line of 12 px
    EXPECT_EQ(paper.ObjectCount(), 1);
    EXPECT_EQ(paper.Selected(), nullptr);

    struct TCase {
        std::array<TPoint, 4> Points;  // start A, start B, end B, end A (the ring the mouse draws)
        bool Valid;
    };
    const TCase cases[] = {
        {{{{160, 100}, {100, 100}, {110, 20}, {150, 20}}}, true},
        {{{{115, 100}, {100, 100}, {100, 20}, {115, 20}}}, false},  // a start line of 15 px
        {{{{160, 100}, {100, 100}, {95, 20}, {165, 20}}}, true},
        {{{{160, 100}, {100, 100}, {100, 20}, {130, 90}}}, false},  // not convex
        {{{{160, 100}, {100, 100}, {100, 95}, {160, 95}}}, false},  // the lines 5 px apart
        {{{{100, 100}, {160, 100}, {150, 20}, {110, 20}}}, false},  // the other way round
    };
    for (const TCase& c : cases) {
        const auto& p = c.Points;
        TKWPaperPerspctivedDirection* x = paper.AddPersDirection(p[0].X, p[0].Y, p[1].X, p[1].Y, p[3].X, p[3].Y, p[2].X, p[2].Y, 4, 6, false);
        EXPECT_EQ(x->Valid(), c.Valid) << p[2].X << "," << p[2].Y;
    }
}

TEST(PaperPerspective, BandsConvergeWithTheCorridorsLines) {
    TKWVirtualPaper paper(Client, pmPersDirection);
    // a corridor narrowing upwards, its end line tilted
    TKWPaperPerspctivedDirection* d = paper.AddPersDirection(160, 100, 100, 100, 150, 30, 110, 40, 4, 6, false);
    ASSERT_TRUE(d->Valid());
    TKWCalibrationObject* band = d->AddCalibration(u"Band", true, false);
    EXPECT_EQ(d->AddCalibration(u"Band", false, true), band);
    EXPECT_EQ(d->CalibrationCount(), 1);
    EXPECT_EQ(d->GetCalibrationObject(u"Other"), nullptr);
    d->SetCalibrationState(u"Other", true);
    EXPECT_FALSE(band->Enabled());
    d->SetCalibrationState(u"Band", true);
    EXPECT_TRUE(band->Enabled());
    band->SetHalfWidth(5);
    D3DXVECTOR2 sa, sb;
    const auto c = band->GetPolygon(&sa, &sb);
    D3DXVECTOR2 v;
    ASSERT_TRUE(VecInt(d->StartA(), d->StartB(), d->EndA(), d->EndB(), v));
    EXPECT_NEAR(Cross(c[0], c[3], v), 0, 1.0f);
    EXPECT_NEAR(Cross(c[1], c[2], v), 0, 1.0f);
    EXPECT_NEAR(GetPrecOfLine(d->StartA(), d->EndA(), sa), 0.5, 1e-4);
    for (int i : {0, 1}) EXPECT_NEAR(Cross(d->StartA(), d->EndA(), c[size_t(i)]), 0, 0.5f);
    for (int i : {2, 3}) EXPECT_NEAR(Cross(d->StartB(), d->EndB(), c[size_t(i)]), 0, 0.5f);

    // fractions outside (0, 1) are refused
    for (double p : {0.0, 1.0, -0.2, 1.3}) EXPECT_FALSE(band->SetPercentA(p)) << p;
    EXPECT_EQ(band->PercentA(), 0.5);
    EXPECT_TRUE(band->SetPercentA(0.3));
    EXPECT_TRUE(band->SetPercentB(0.35));
    EXPECT_EQ(band->PercentB(), 0.35);

    // a band wider than the corridor is narrowed to it
    band->SetHalfWidth(500);
    EXPECT_FALSE(band->CheckCurrentPos());
    EXPECT_LT(band->HalfWidth(), 60);

    // parallel start and end lines: bands parallel to the start line
    TKWPaperPerspctivedDirection* straight = paper.AddPersDirection(160, 200, 100, 200, 160, 100, 100, 100, 4, 6, false);
    TKWCalibrationObject* flat = straight->AddCalibration(u"Flat", true, true);
    flat->SetHalfWidth(10);
    const auto f = flat->GetPolygon();
    EXPECT_NEAR(f[0].y, f[3].y, 1e-3);
    EXPECT_NEAR(f[1].y, f[2].y, 1e-3);
    EXPECT_NEAR(std::abs(f[0].y - f[1].y), 20, 1e-3);
    // parallel side edges under a tilted end line: still parallel to the start line
    TKWPaperPerspctivedDirection* tilted = paper.AddPersDirection(160, 200, 100, 200, 160, 90, 100, 110, 4, 6, false);
    TKWCalibrationObject* across = tilted->AddCalibration(u"Across", true, false);
    across->SetHalfWidth(10);
    const auto t = across->GetPolygon();
    EXPECT_NEAR(t[0].y, t[3].y, 1e-3);
    EXPECT_NEAR(t[1].y, t[2].y, 1e-3);
    // and so are fractions that would take a band past the corridor's end
    EXPECT_TRUE(flat->SetPercentB(0.1));
    EXPECT_FALSE(flat->SetPercentA(0.01));  // its side would lie 4 px beyond the start line
    EXPECT_EQ(flat->PercentA(), 0.5);
    EXPECT_EQ(flat->HalfWidth(), 10);
    EXPECT_FALSE(flat->SetPercentA(0.1));  // straight across, its side on the start line itself
    EXPECT_TRUE(flat->SetPercentA(0.15));
}

TEST(PaperPerspective, TreesComeBackAsTheSameCorridorsAndBands) {
    TKWVirtualPaper paper(Client, pmPersDirection);
    TKWPaperPerspctivedDirection* d = paper.AddPersDirection(160, 100, 100, 100, 150, 33, 110, 33, 4, 6, false);
    const IKWDataPtr tree = d->SaveToKWData();
    testing::WriteOverlayFuzzSeed("KWPaintPaper", "perspective_direction", tree->SaveToBytes());
    TKWVirtualPaper large(TRect{0, 0, 640, 480}, pmPersDirection);
    TKWPaperPerspctivedDirection* back = large.AddPersDirection(CreateKWDataFromBytes(tree->SaveToBytes()));
    ASSERT_TRUE(back);
    const std::vector<TPoint> a = d->GetPointList(false), b = back->GetPointList(false);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(b[i].X, a[i].X * 2, 1);
        EXPECT_NEAR(b[i].Y, a[i].Y * 2, 1);
    }
    // three points are no corridor
    IKWDataPtr three = CreateKWData();
    for (int i = 0; i < 3; ++i) {
        IKWDataPtr c = three->AddKWData();
        c->WriteInteger("X", 1000 * i), c->WriteInteger("Y", 500);
    }
    EXPECT_EQ(large.AddPersDirection(three), nullptr);
    EXPECT_EQ(large.AddPersDirection(nullptr), nullptr);

    // a band saved as its centre line and as its two sides loads back where it was
    TKWCalibrationObject* band = d->AddCalibration(u"B", true, false);
    ASSERT_TRUE(band->SetPercentA(0.3));
    ASSERT_TRUE(band->SetPercentB(0.4));
    band->SetHalfWidth(6);
    TKWCalibrationObject* centre = d->AddCalibration(u"Centre", true, false);
    testing::WriteOverlayFuzzSeed("KWPaintPaper", "calibration_line", band->SaveCenterLine()->SaveToBytes());
    centre->LoadAsCenterLine(CreateKWDataFromBytes(band->SaveCenterLine()->SaveToBytes()));
    EXPECT_NEAR(centre->PercentA(), 0.3, 0.02);
    EXPECT_NEAR(centre->PercentB(), 0.4, 0.02);
    // the two sides keep a band straight across (the centre line's slant is not in them)
    ASSERT_TRUE(band->SetPercentB(0.3));
    TKWCalibrationObject* poly = d->AddCalibration(u"Poly", true, false);
    poly->LoadAsPoly(band->SaveTopLine(), band->SaveBottomLine());
    EXPECT_NEAR(poly->PercentA(), 0.3, 0.02);
    EXPECT_NEAR(poly->PercentB(), 0.3, 0.02);
    EXPECT_NEAR(poly->HalfWidth(), 6, 1.0);
}

class PaperPerspectiveDraw : public testing::TDrawTest {
protected:
    void SetUp() override { StartDevice(320, 240); }
};

TEST_F(PaperPerspectiveDraw, CorridorsShowTheirStateBandsAndArrowHead) {
    TKWVirtualPaper paper(Client, pmPersDirection);
    TKWPaperPerspctivedDirection* good = paper.AddPersDirection(120, 200, 20, 200, 120, 60, 20, 60, 10, 10, false);
    paper.AddPersDirection(214, 200, 200, 200, 214, 60, 200, 60, 10, 10, false);  // lines of 14 px
    good->AddCalibration(u"Band", true, false)->SetEnabled(true);
    paper.SetSelected(nullptr);
    const TPicture shown = Frame([&] { paper.Paint(*Dx); });
    auto red = [](uint32_t v) { return int(v >> 16 & 0xFF); };
    auto green = [](uint32_t v) { return int(v >> 8 & 0xFF); };
    // the body of a valid corridor in the alarm green, of an invalid one in the alarm red
    EXPECT_NEAR(green(shown.At(70, 170)), 200 * 96 / 255, 4);
    EXPECT_EQ(red(shown.At(70, 170)), 0);
    EXPECT_NEAR(red(shown.At(207, 170)), 255 / 2, 4);
    // the counter bands along both lines, 10 px deep
    EXPECT_NEAR(red(shown.At(70, 195)), 0x80, 4);
    EXPECT_NEAR(red(shown.At(70, 65)), 0x80, 4);
    // the band across the middle (enabled: translucent red over the body)
    EXPECT_GT(red(shown.At(70, 130)), 0x20);
    // the arrow head beyond the end line, the outline
    EXPECT_NEAR(green(shown.At(70, 52)), 200 * 96 / 255, 4);
    EXPECT_EQ(shown.At(70, 30), 0xFF000000u);
    EXPECT_EQ(shown.At(20, 130), 0xFF00C800u);
}


TEST(PaperPerspective, BandsAreMovedAndResizedWithTheMouse) {
    TKWVirtualPaper paper(Client, pmPersDirection);
    TKWPaperPerspctivedDirection* d = paper.AddPersDirection(160, 200, 100, 200, 160, 100, 100, 100, 4, 6, false);
    TKWCalibrationObject* band = d->AddCalibration(u"Band", true, false);
    band->SetHalfWidth(10);  // y 140 to 160
    auto drag = [&](TPoint AFrom, std::initializer_list<TPoint> ATo) {
        paper.OnMouseDown(mbLeft, 0, AFrom.X, AFrom.Y);
        for (TPoint p : ATo) paper.OnMouseMove(0, p.X, p.Y);
        paper.OnMouseUp(mbLeft, 0, (ATo.end() - 1)->X, (ATo.end() - 1)->Y);
    };
    // a disabled band ignores the mouse
    drag({130, 150}, {{130, 130}});
    EXPECT_EQ(band->PercentA(), 0.5);
    band->SetEnabled(true);
    // moved: its middle follows the mouse up the corridor
    drag({130, 150}, {{130, 140}, {130, 130}});
    EXPECT_NEAR(band->PercentA(), 0.7, 0.011);
    EXPECT_NEAR(band->PercentB(), 0.7, 0.011);
    EXPECT_EQ(d->GetPointList(false)[0], (TPoint{160, 200}));  // the corridor stays
    // resized by its upper side (y 120 now); a side dragged past the other changes nothing
    drag({130, 119}, {{130, 110}});
    EXPECT_NEAR(band->HalfWidth(), 20, 0.5);
    drag({130, 109}, {{130, 160}});
    EXPECT_NEAR(band->HalfWidth(), 20, 0.5);
    // a counter band drags its line; the bands stay inside the corridor
    drag({130, 198}, {{130, 180}});
    EXPECT_EQ(d->GetPointList(false)[0], (TPoint{160, 182}));  // moved as far as the mouse
    EXPECT_TRUE(band->CheckCurrentPos());
}


TEST(PaperPerspective, CalibratorsSeenFromAboveStandArrowBOnEndA) {
    TKWVirtualPaper paper(Client, pmCalibrator);
    TKWPaperPerspctiveCalibrator* up = paper.AddPersCalibrator(100, 100, 160, 100, 100, 190, 160, 190, {100, 60}, {160, 150}, false);
    EXPECT_TRUE(up->CheckUpView());
    EXPECT_TRUE(up->IsUpCalibration());
    EXPECT_EQ(up->HeightVecBStart(), (D3DXVECTOR2{100, 190}));
    EXPECT_EQ(up->HeightVecBEnd(), (D3DXVECTOR2{100, 150}));
    EXPECT_EQ(up->HeightVecAEnd(), (D3DXVECTOR2{100, 60}));
    TKWPaperPerspctiveCalibrator* slanted = paper.AddPersCalibrator(100, 100, 160, 100, 110, 190, 150, 190, {100, 60}, {150, 150}, false);
    EXPECT_FALSE(slanted->IsUpCalibration());
    EXPECT_EQ(slanted->HeightVecBStart(), (D3DXVECTOR2{150, 190}));

    // the height arrow's end follows the mouse, but never to 5 px or less
    paper.SetSelected(up);
    paper.OnMouseDown(mbLeft, 0, 101, 61);
    EXPECT_EQ(up->SelectedHeight(), TKWPaperPerspctiveCalibrator::cstHeightA);
    paper.OnMouseMove(0, 100, 97);
    EXPECT_EQ(up->HeightVecAEnd(), (D3DXVECTOR2{100, 60}));
    paper.OnMouseMove(0, 120, 40);
    paper.OnMouseUp(mbLeft, 0, 120, 40);
    EXPECT_EQ(up->HeightVecAEnd(), (D3DXVECTOR2{120, 40}));
    EXPECT_EQ(up->GetPointList(false)[0], (TPoint{100, 100}));
    // virtual ends come back as the same screen points
    const TPoint v = up->HeightVecAEndVirtual();
    EXPECT_EQ(paper.GetScreenPoint(v.X, v.Y), (TPoint{120, 40}));
    // a picture of another aspect moves the arrows' ends with the points
    paper.SetImageAspect(0.375);  // twice as far apart
    EXPECT_EQ(up->GetPointList(false)[0], (TPoint{100, 200}));
    EXPECT_EQ(up->HeightVecAEnd(), (D3DXVECTOR2{120, 80}));
    EXPECT_EQ(up->HeightVecBEnd(), (D3DXVECTOR2{100, 300}));
    paper.SetImageAspect(0.75);

    // drawn with the mouse like a corridor
    TKWVirtualPaper drawn(Client, pmCalibrator);
    drawn.OnMouseDown(mbLeft, 0, 100, 100);
    drawn.OnMouseMove(0, 160, 100);
    drawn.OnMouseUp(mbLeft, 0, 160, 100);
    ASSERT_EQ(drawn.ObjectCount(), 1);
    EXPECT_EQ(drawn.GetObject(0)->ObjectType(), pmCalibrator);
    EXPECT_EQ(drawn.GetObjectCountByClass(pmPersDirection), 1);
}

TEST_F(PaperPerspectiveDraw, CalibratorArrowsFadeWhenHidden) {
    TKWVirtualPaper paper(Client, pmCalibrator);
    TKWPaperPerspctiveCalibrator* c = paper.AddPersCalibrator(100, 100, 160, 100, 100, 190, 160, 190, {100, 60}, {160, 150}, false);
    paper.SetSelected(nullptr);
    int32_t starts = 0, ends = 0;
    c->OnStartRender = [&](TKWPaperPerspctiveCalibrator*) { ++starts; };
    c->OnEndRender = [&](TKWPaperPerspctiveCalibrator*) { ++ends; };
    TPicture shown = Frame([&] { paper.Paint(*Dx); });
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);
    auto red = [](uint32_t v) { return int(v >> 16 & 0xFF); };
    auto green = [](uint32_t v) { return int(v >> 8 & 0xFF); };
    EXPECT_GT(red(shown.At(100, 80)), 0xE0);  // the height arrow on start A, yellow
    EXPECT_GT(green(shown.At(100, 80)), 0xE0);
    EXPECT_EQ(shown.At(130, 101), 0xFF00C800u);  // the axis arrow along the start line
    EXPECT_NEAR(green(shown.At(130, 150)), 200 * 96 / 255, 4);  // the body
    c->ArrowVisible = false;
    shown = Frame([&] { paper.Paint(*Dx); });
    EXPECT_LT(red(shown.At(100, 80)), 0x40);
    EXPECT_GT(red(shown.At(100, 80)), 0x10);
    EXPECT_NE(shown.At(130, 101), 0xFF00C800u);
}

}  // namespace
}  // namespace kw

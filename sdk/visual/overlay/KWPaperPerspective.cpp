/*
 * Implements a perspective corridor drawn on a paper, the calibration bands lying across it and a
 * calibrator variant with two height arrows. The corridor is four corners in ring order StartA,
 * StartB, EndB, EndA; its direction and peak point are derived from them and must be renewed after
 * a corner moves. A band stores no corners, only a fraction along each side edge and a half width,
 * so its polygon is worked out anew from the corridor on each use. A mouse press picks one part,
 * moves act on that part and then refit the bands, and the release clears the choice. The
 * calibrator tests its arrow ends first and hands the remaining mouse input to the corridor.
 */
#include "sdk/visual/overlay/KWPaperPerspective.h"

#include <algorithm>
#include <cmath>

#include "main/target/windll/imgproc_api.h"
#include "platform/Rounding.h"
#include "platform/WinText.h"
#include "sdk/visual/overlay/KWDirectXObjectRenderer.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw {

namespace {

// Packs float channels into one ARGB word, rounding to nearest and clamping: 0.5 gives 128, and
// 1.2 gives 306 before the clamp and 255 after it.
uint32_t ToARGB(const D3DCOLORVALUE& AColor) {
    auto byte = [](float c) { return uint32_t(std::clamp(int32_t(c * 255 + 0.5f), 0, 255)); };
    return byte(AColor.a) << 24 | byte(AColor.r) << 16 | byte(AColor.g) << 8 | byte(AColor.b);
}

D3DXVECTOR2 Mid(D3DXVECTOR2 A, D3DXVECTOR2 B) { return (A + B) * 0.5f; }

// Drawing and hit tests both take whole-pixel points, so both go through this rounding and agree
// on the shape.
std::vector<TPoint> Rounded(std::span<const D3DXVECTOR2> APoints) {
    std::vector<TPoint> r;
    for (D3DXVECTOR2 p : APoints) r.push_back(VectorToPoint(p));
    return r;
}

}  // namespace

// ---- calibration band

TKWCalibrationObject::TKWCalibrationObject(TKWPaperPerspctivedDirection* ADirection, const std::u16string& AName, bool ACanResize, bool AShowName)
    : FName(AName), FShowName(AShowName), FCanResize(ACanResize), FDirection(ADirection) {}

// Gives a second point for the line that passes through AFrom and runs across the corridor.
// Callers intersect that line with the side edges, so only its direction matters, not how far away
// the point lies.
D3DXVECTOR2 TKWCalibrationObject::Vanishing(D3DXVECTOR2 AFrom) const {
    const TKWPaperPerspctivedDirection& d = *FDirection;
    D3DXVECTOR2 v;
    // parallel side edges: the bands lie parallel to the start line
    if (!VecInt(d.StartA(), d.EndA(), d.StartB(), d.EndB(), v)) return AFrom + (d.StartA() - d.StartB());
    // otherwise where the start and end lines meet: the lines across the corridor converge there
    // (a line through the side edges' own crossing would meet each edge only in that crossing)
    if (VecInt(d.StartA(), d.StartB(), d.EndA(), d.EndB(), v)) return v;
    // Start and end lines are parallel here while the side edges converge, as in a symmetric
    // trapezoid, so a line across the corridor simply follows the start line.
    return AFrom + (d.StartA() - d.StartB());
}

// Builds the band from its centre line: one point on each side edge at the stored fractions, then
// a parallel offset to both sides. Without an end line the result is four zero points and the two
// optional outputs are left untouched.
std::array<D3DXVECTOR2, 4> TKWCalibrationObject::GetPolygon(D3DXVECTOR2* ACenterStart, D3DXVECTOR2* ACenterEnd) const {
    std::array<D3DXVECTOR2, 4> r{};
    const TKWPaperPerspctivedDirection& d = *FDirection;
    if (!d.HasEndLine()) return r;
    const D3DXVECTOR2 sa = TKWPaperPerspctivedDirection::GetLinePoint(d.StartA(), d.EndA(), FPercentA);
    const D3DXVECTOR2 sb = TKWPaperPerspctivedDirection::GetLinePoint(d.StartB(), d.EndB(), FPercentB);
    if (ACenterStart) *ACenterStart = sa;
    if (ACenterEnd) *ACenterEnd = sb;
    const D3DXVECTOR2 m = Mid(sa, sb), dir = sb - sa;
    // The offset is perpendicular to the centre line. With sa = (100,150), sb = (200,150) and a
    // half width of 20, u is (0,20), so the top passes through (150,170) and the bottom through
    // (150,130). FDistanceTop serves both sides, which is why the code here sets both distances
    // together.
    const D3DXVECTOR2 u = D3DXVec2Normalize(D3DXVECTOR2{-dir.y, dir.x}) * float(FDistanceTop);
    auto side = [&](D3DXVECTOR2 P, D3DXVECTOR2& AOnA, D3DXVECTOR2& AOnB) {
        const D3DXVECTOR2 v = Vanishing(P);
        // Where the crossing line misses a side edge, the offset point itself stands in for the
        // corner.
        if (!VecInt(P, v, d.StartA(), d.EndA(), AOnA)) AOnA = P;
        if (!VecInt(P, v, d.StartB(), d.EndB(), AOnB)) AOnB = P;
    };
    // Corners 0 and 3 are the top line and 1 and 2 the bottom line; 0 and 1 lie on edge A, 2 and 3
    // on edge B. The checks, the resizing and the saving rely on this order.
    side(m + u, r[0], r[3]);
    side(m - u, r[1], r[2]);
    return r;
}

// Tells whether all four corners lie strictly between the ends of their side edges. If not, it
// changes the fractions or the width towards a fit and still returns false, so true means that
// nothing was altered.
bool TKWCalibrationObject::CheckCurrentPos() {
    const TKWPaperPerspctivedDirection& d = *FDirection;
    if (!d.HasEndLine()) return false;
    const std::array<D3DXVECTOR2, 4> c = GetPolygon();
    double f[4];
    f[0] = GetPrecOfLine(d.StartA(), d.EndA(), c[0]);
    f[1] = GetPrecOfLine(d.StartA(), d.EndA(), c[1]);
    f[2] = GetPrecOfLine(d.StartB(), d.EndB(), c[2]);
    f[3] = GetPrecOfLine(d.StartB(), d.EndB(), c[3]);
    int32_t failures = 0, last = -1;
    for (int32_t i = 0; i < 4; ++i)
        if (!(f[i] > 0 && f[i] < 1)) ++failures, last = i;
    if (failures == 0) return true;
    if (failures == 4) {
        // wider than the corridor: as wide as the centre line's middle is from the start line
        D3DXVECTOR2 sa, sb;
        // Fetches only the centre points; the corners are already known to lie outside.
        GetPolygon(&sa, &sb);
        const D3DXVECTOR2 m = Mid(sa, sb), dir = sb - sa, n{-dir.y, dir.x};
        D3DXVECTOR2 hit;
        // The new half width is measured along the normal through the band's middle: a middle 50
        // px from the start line gives 50.
        if (VecInt(m, m + n, d.StartA(), d.StartB(), hit)) FDistanceTop = FDistanceBottom = Distance(m, hit);
        return false;
    }
    // The last failing corner decides the direction. A bottom corner ran out before the edge's
    // start, so each fraction is shifted by its bottom corner's value: with f[1] = -0.05,
    // FPercentA goes from 0.02 to 0.07.
    if (last == 1 || last == 2) {
        FPercentA -= f[1];
        FPercentB -= f[2];
    } else {
        // A top corner ran out past the edge's end, so the fractions go back by the excess: f[0] =
        // 1.04 lowers FPercentA by 0.04.
        FPercentA -= f[0] - 1;
        FPercentB -= f[3] - 1;
    }
    return false;
}

// Tries a fraction by writing it into the band, because CheckCurrentPos works on the members.
bool TKWCalibrationObject::CheckPos(bool AIsA, double APercent) {
    // a refused position leaves no trace: every value CheckCurrentPos may pull is put back
    const double a = FPercentA, b = FPercentB, top = FDistanceTop, bottom = FDistanceBottom;
    (AIsA ? FPercentA : FPercentB) = APercent;
    const bool ok = CheckCurrentPos();
    FPercentA = a, FPercentB = b, FDistanceTop = top, FDistanceBottom = bottom;
    return ok;
}

// Takes the fraction only if it lies strictly between 0 and 1 and the whole band fits there;
// otherwise the old value stays. The negated comparison also refuses NaN.
bool TKWCalibrationObject::SetPercentA(double ANewPercentA) {
    if (!(ANewPercentA > 0 && ANewPercentA < 1) || !CheckPos(true, ANewPercentA)) return false;
    FPercentA = ANewPercentA;
    return true;
}

bool TKWCalibrationObject::SetPercentB(double ANewPercentB) {
    if (!(ANewPercentB > 0 && ANewPercentB < 1) || !CheckPos(false, ANewPercentB)) return false;
    FPercentB = ANewPercentB;
    return true;
}

// An enabled band is drawn in translucent red even if it is not visible; a band that is only
// visible is drawn in opaque green.
void TKWCalibrationObject::Draw(TKWDirectX& ADirectX) {
    if ((!FVisible && !FEnabled) || !FDirection->HasEndLine() || !FDirection->Paper()) return;
    TKWVirtualPaper& paper = *FDirection->Paper();
    const std::array<D3DXVECTOR2, 4> c = GetPolygon();
    const std::vector<TPoint> points = Rounded(c);
    paper.Renderer().RenderFilledPolygon(points, FEnabled ? 0x64C80000 : 0xFF00C800);
    paper.Renderer().RenderPolygon(points, FEnabled ? 0x64FF0000 : 0xFF00FF00);
    if (FShowName) {
        D3DXVECTOR2 sa, sb;
        GetPolygon(&sa, &sb);
        paper.RenderLabelForPoint(ADirectX, FName, Mid(sa, sb), DT_CENTER | DT_VCENTER | DT_SINGLELINE, {100, 100}, false);
    }
}

// Chooses what a drag will do. The inside is tested before the two edges, so a press within the
// band moves it even close to an edge, and resizing starts from just outside. The result tells the
// corridor whether the band took the press.
bool TKWCalibrationObject::OnMouseDown(int32_t AX, int32_t AY) {
    FMode = TCalibrationMode::cbNone;
    if (!FEnabled || !FDirection->HasEndLine()) return false;
    const auto c = GetPolygon();
    const D3DXVECTOR2 m{float(AX), float(AY)};
    if (PointInPolyEx(Rounded(c), AX, AY)) {
        FMode = TCalibrationMode::cbMove;
        FMovePos = m;
    } else if (FCanResize && CheckPointInLine(c[3], c[0], 3, m.x, m.y)) {
        FMode = TCalibrationMode::cbTop;
    } else if (FCanResize && CheckPointInLine(c[1], c[2], 3, m.x, m.y)) {
        FMode = TCalibrationMode::cbBottom;
    }
    return FMode != TCalibrationMode::cbNone;
}

// Handles resizing only. In move mode it returns true without doing anything, since the shifting
// happens in UpDate, which the corridor calls afterwards.
bool TKWCalibrationObject::OnMouseMove(int32_t AX, int32_t AY) {
    if (!FEnabled || !FCanResize || !FDirection->HasEndLine()) return false;
    if (FMode != TCalibrationMode::cbTop && FMode != TCalibrationMode::cbBottom) return true;
    D3DXVECTOR2 sa, sb;
    GetPolygon(&sa, &sb);
    const D3DXVECTOR2 m = Mid(sa, sb), d = sb - sa, axis{-d.y, d.x}, mouse{float(AX), float(AY)};
    // The sign of c tells the mouse's side of the centre line, positive being the top side. With
    // sa = (100,150), sb = (200,150) and the mouse at (150,170), c is -20 * -100 = 2000.
    const float c = (mouse.x - m.x) * (sa.y - sb.y) - (mouse.y - m.y) * (sa.x - sb.x);
    D3DXVECTOR2 hit;
    // A mouse that crosses to the other side of the centre line is ignored, so the dragged edge
    // can't turn the band over. The mouse is first carried across the corridor onto the band's
    // normal, and the distance there becomes the half width of both sides, at least 2 px.
    if (((FMode == TCalibrationMode::cbTop && c > 0) || (FMode == TCalibrationMode::cbBottom && c < 0)) &&
        VecInt(mouse, Vanishing(mouse), m, m + axis, hit))
        FDistanceTop = FDistanceBottom = std::max(double(Distance(m, hit)), 2.0);
    return true;
}

// Finds where the line across the corridor through AThrough meets one side edge, as a fraction of
// that edge. It fails, leaving APercent alone, if they don't meet or the edge has no length to
// take a fraction of.
bool TKWCalibrationObject::AimedFraction(D3DXVECTOR2 AThrough, bool AEdgeA, double& APercent) const {
    const TKWPaperPerspctivedDirection& d = *FDirection;
    const D3DXVECTOR2 start = AEdgeA ? d.StartA() : d.StartB(), end = AEdgeA ? d.EndA() : d.EndB();
    D3DXVECTOR2 hit;
    if (!VecInt(AThrough, Vanishing(AThrough), start, end, hit) || Distance(start, end) == 0) return false;
    APercent = GetPrecOfLine(start, end, hit);
    return true;
}

// Shifts a band in move mode; in other modes it does nothing, so the corridor can call it on all
// its bands.
void TKWCalibrationObject::UpDate(int32_t AX, int32_t AY) {
    if (!FEnabled || FMode != TCalibrationMode::cbMove || !FDirection->HasEndLine()) return;
    D3DXVECTOR2 sa, sb;
    GetPolygon(&sa, &sb);
    const D3DXVECTOR2 mouse{float(AX), float(AY)};
    // The target is the centre line's point nearest the mouse plus the movement since the last
    // event. FMovePos must therefore advance on each call, or earlier movement would be added
    // again.
    const D3DXVECTOR2 p = ClosestPointOnLine(sa, sb, mouse) + (mouse - FMovePos);
    FMovePos = mouse;
    double a = 0, b = 0;
    // Both ends are aimed through the same point p, but each is accepted or refused on its own.
    if (AimedFraction(p, true, a)) SetPercentA(a);
    if (AimedFraction(p, false, b)) SetPercentB(b);
}

// Keeps the band's point on edge B and puts the one on edge A opposite it again, for use after
// edge A has changed.
void TKWCalibrationObject::UpDateA() {
    D3DXVECTOR2 sa, sb;
    GetPolygon(&sa, &sb);
    double a = 0;
    // HasEndLine has to be tested before sb is used, because GetPolygon doesn't set it without an
    // end line.
    if (FDirection->HasEndLine() && AimedFraction(sb, true, a)) SetPercentA(a);
}

// The mirror case of UpDateA: the point on edge A is kept and the one on edge B follows.
void TKWCalibrationObject::UpDateB() {
    D3DXVECTOR2 sa, sb;
    GetPolygon(&sa, &sb);
    double b = 0;
    if (FDirection->HasEndLine() && AimedFraction(sa, false, b)) SetPercentB(b);
}

// Stores the line in virtual coordinates, which depend on the owner's width. A goes into X0 and
// Y0, and callers pass the end on edge A first, an order that the loading methods count on.
IKWDataPtr TKWCalibrationObject::SaveLine(D3DXVECTOR2 A, D3DXVECTOR2 B) const {
    IKWDataPtr tree = CreateKWData();
    const int32_t w = FDirection->Paper() ? FDirection->Paper()->OwnerWidth() : 0;
    const TPoint a = ConvertScreenToVirtual(VectorToPoint(A), w), b = ConvertScreenToVirtual(VectorToPoint(B), w);
    tree->WriteInteger("X0Virtual", a.X);
    tree->WriteInteger("Y0Virtual", a.Y);
    tree->WriteInteger("X1Virtual", b.X);
    tree->WriteInteger("Y1Virtual", b.Y);
    return tree;
}

IKWDataPtr TKWCalibrationObject::SaveTopLine() const {
    const auto c = GetPolygon();
    return SaveLine(c[0], c[3]);
}

IKWDataPtr TKWCalibrationObject::SaveBottomLine() const {
    const auto c = GetPolygon();
    return SaveLine(c[1], c[2]);
}

IKWDataPtr TKWCalibrationObject::SaveCenterLine() const {
    D3DXVECTOR2 sa, sb;
    GetPolygon(&sa, &sb);
    return SaveLine(sa, sb);
}

namespace {

// Reads the keys written by SaveLine and converts them back with the present owner width, which
// may differ from the one at saving.
void ReadLine(const IKWDataPtr& AData, int32_t AWidth, D3DXVECTOR2& A, D3DXVECTOR2& B) {
    A = PointToVector(ConvertVirtualToScreen({AData->ReadInteger("X0Virtual"), AData->ReadInteger("Y0Virtual")}, AWidth));
    B = PointToVector(ConvertVirtualToScreen({AData->ReadInteger("X1Virtual"), AData->ReadInteger("Y1Virtual")}, AWidth));
}

}  // namespace

// Restores only the two fractions and leaves the width alone. An edge from (100,100) to (100,300)
// with a loaded point at (100,150) gives 0.25.
void TKWCalibrationObject::LoadAsCenterLine(const IKWDataPtr& AData) {
    const TKWPaperPerspctivedDirection& d = *FDirection;
    if (!AData || !d.HasEndLine() || !d.Paper()) return;
    D3DXVECTOR2 a, b;
    ReadLine(AData, d.Paper()->OwnerWidth(), a, b);
    FPercentA = GetPrecOfLine(d.StartA(), d.EndA(), a);
    FPercentB = GetPrecOfLine(d.StartB(), d.EndB(), b);
}

// Rebuilds fractions and width from the two outer lines. A top line from (100,170) to (200,170)
// and a bottom line from (100,130) to (200,130) give a centre line at y = 150 and a half width of
// 20.
void TKWCalibrationObject::LoadAsPoly(const IKWDataPtr& ATopLine, const IKWDataPtr& ABottomLine) {
    const TKWPaperPerspctivedDirection& d = *FDirection;
    if (!ATopLine || !ABottomLine || !d.HasEndLine() || !d.Paper()) return;
    D3DXVECTOR2 t0, t1, b0, b1;
    ReadLine(ATopLine, d.Paper()->OwnerWidth(), t0, t1);
    ReadLine(ABottomLine, d.Paper()->OwnerWidth(), b0, b1);
    const D3DXVECTOR2 sa = Mid(t0, b0), sb = Mid(t1, b1);
    FPercentA = GetPrecOfLine(d.StartA(), d.EndA(), sa);
    FPercentB = GetPrecOfLine(d.StartB(), d.EndB(), sb);
    const D3DXVECTOR2 m = Mid(sa, sb), dir = sb - sa, n{-dir.y, dir.x};
    D3DXVECTOR2 hit;
    if (VecInt(m, m + n, t0, t1, hit)) FDistanceTop = FDistanceBottom = Distance(m, hit);
}

// ---- corridor

TKWPaperPerspctivedDirection::TKWPaperPerspctivedDirection(TKWVirtualPaper* APaper, int32_t AStartX, int32_t AStartY, int32_t AStartX1,
                                                           int32_t AStartY1, bool AVirtual)
    : TKWPaperPoints(APaper, false, true, false, false) {
    // Starts a corridor with its start line only; the end line comes from SetFirstEndPoint. Until
    // then the peak point rests on the middle of the start line.
    AddPoint(AStartX, AStartY, AVirtual);
    AddPoint(AStartX1, AStartY1, AVirtual);
    FPeakPoint = Mid(StartA(), StartB());
    UpDateDir(true);
}

TKWPaperPerspctivedDirection::TKWPaperPerspctivedDirection(TKWVirtualPaper* APaper, int32_t AStartX, int32_t AStartY, int32_t AStartX1,
                                                           int32_t AStartY1, int32_t AEndX, int32_t AEndY, int32_t AEndX1, int32_t AEndY1,
                                                           int32_t AStartThickness, int32_t AEndThickness, bool AVirtual)
    : TKWPaperPoints(APaper, false, true, false, false) {
    AddPoint(AStartX, AStartY, AVirtual);
    AddPoint(AStartX1, AStartY1, AVirtual);
    // The end line is added B first, so that the four points run round the outline instead of
    // crossing it.
    AddPoint(AEndX1, AEndY1, AVirtual);
    AddPoint(AEndX, AEndY, AVirtual);
    const int32_t w = APaper ? APaper->OwnerWidth() : 0;
    // The top width belongs to the end line and the bottom width to the start line. Virtual widths
    // are converted to pixels here, once.
    FTopLineWidth = AVirtual ? kwlib_getPixelXByVirtualX(AEndThickness, w) : AEndThickness;
    FBottomLineWidth = AVirtual ? kwlib_getPixelXByVirtualX(AStartThickness, w) : AStartThickness;
    UpDateDir(false);
    CalculateBound();
}

TKWPaperPerspctivedDirection::TKWPaperPerspctivedDirection(TKWVirtualPaper* APaper, const IKWDataPtr& AData)
    : TKWPaperPoints(APaper, false, true, false, false) {
    LoadFromKWData(AData);
}

TKWPaperPerspctivedDirection::~TKWPaperPerspctivedDirection() = default;

// Renews FDir and, once there is an end line, the peak point. FDir is half the vector between the
// middles of the start and end lines, or a unit vector perpendicular to the start line while
// creating or without an end line.
void TKWPaperPerspctivedDirection::UpDateDir(bool ACreating) {
    if (PointCount() < 2) return;
    if (HasEndLine() && !ACreating) {
        const D3DXVECTOR2 s = Mid(StartA(), StartB()), e = Mid(EndA(), EndB());
        FDir = (e - s) * 0.5f;
    } else {
        // The perpendicular depends on the order of the points: StartA = (100,100) and StartB =
        // (200,100) give (0,1), down on screen, and swapping them gives up.
        const D3DXVECTOR2 d = D3DXVec2Normalize(StartA() - StartB());
        FDir = {d.y, -d.x};
    }
    if (HasEndLine()) {
        const D3DXVECTOR2 s = Mid(StartA(), StartB()), e = Mid(EndA(), EndB());
        // The peak lies beyond the end line's middle by an eighth of the corridor's length but at
        // least 15 px: 200 px long gives 25, 80 px long gives 15 instead of 10.
        D3DXVECTOR2 l = (e - s) * 0.125f;
        if (D3DXVec2Length(l) < 15) l = D3DXVec2Normalize(l) * 15.0f;
        FPeakPoint = e + l;
    }
}

// Used while the corridor is being drawn: the mouse sets StartB, and the end line is laid parallel
// to the start line at 1.5 times its length. StartA = (100,100) with the mouse at (200,100) gives
// EndB = (200,250) and EndA = (100,250).
void TKWPaperPerspctivedDirection::SetFirstEndPoint(int32_t AX, int32_t AY) {
    if (PointCount() < 2) return;
    FPoints[1]->SetPoint(AX, AY);
    UpDateDir(true);
    // With both start points in one place there is no direction to build on, so the corner points
    // beyond them stay as they are.
    if (D3DXVec2Length(FDir) < 0.001f) return;
    const D3DXVECTOR2 a = StartA(), b = StartB(), n = D3DXVec2Normalize(FDir) * (1.5f * Distance(a, b));
    const TPoint ea = VectorToPoint(a + n), eb = VectorToPoint(b + n);
    while (PointCount() > 2) FPoints.pop_back();
    // The former end points were removed above, so repeated calls keep the corridor at four
    // points; B goes before A to keep the ring order.
    AddPoint(eb.X, eb.Y, false);
    AddPoint(ea.X, ea.Y, false);
    UpDateDir(true);
    CalculateBound();
}

// A corridor is valid if its start line, its end line and the distance between their middles each
// exceed 15 px and the outline is not concave. Draw shows the result by colour.
bool TKWPaperPerspctivedDirection::Valid() const {
    if (!HasEndLine()) return false;
    return Distance(StartA(), StartB()) > 15 && Distance(EndA(), EndB()) > 15 &&
           Distance(Mid(StartA(), StartB()), Mid(EndA(), EndB())) > 15 && !IsConcave();
}

// Finds the inner corner of a counter band: the point on the edge from ALineB to AEdgeEnd that
// lies AWidth away from the base line, measured at right angles. A slanted edge needs a longer
// way, AWidth / sin(theta): 10 px wide at 30 degrees is 20 px along the edge.
D3DXVECTOR2 TKWPaperPerspctivedDirection::GetEndPoint(D3DXVECTOR2 ALineA, D3DXVECTOR2 ALineB, float AWidth, D3DXVECTOR2 ABaseDir,
                                                      D3DXVECTOR2 AEdgeEnd) const {
    const D3DXVECTOR2 edge = AEdgeEnd - ALineB;
    const float theta = AngleBetween(ALineA - ALineB, edge, false);
    if (theta <= 0.0001f || D3DXVec2Length(edge) == 0) {
        // If the edge runs along the base line or has no length, the division would fail. The
        // point is then set off perpendicular to ABaseDir, by at least 1 px.
        const D3DXVECTOR2 p{ABaseDir.y, -ABaseDir.x};
        if (D3DXVec2Length(p) == 0) return ALineB;
        return PointToVector(VectorToPoint(ALineB + p * (std::max(AWidth, 1.0f) / D3DXVec2Length(p))));
    }
    return PointToVector(VectorToPoint(ALineB + edge * ((AWidth / std::sin(theta)) / D3DXVec2Length(edge))));
}

std::vector<TPoint> TKWPaperPerspctivedDirection::GetTopCounterPolygon() const {
    if (!HasEndLine()) return {};
    const float w = float(FTopLineWidth);
    // The base directions of the two counter bands are opposite, EndA to EndB here and StartB to
    // StartA for the bottom one, so that the perpendicular used by GetEndPoint points into the
    // corridor for both.
    const D3DXVECTOR2 base = EndB() - EndA();
    const D3DXVECTOR2 r[4] = {EndB(), GetEndPoint(EndA(), EndB(), w, base, StartB()), GetEndPoint(EndB(), EndA(), w, base, StartA()), EndA()};
    return Rounded(r);
}

std::vector<TPoint> TKWPaperPerspctivedDirection::GetBottomCounterPolygon() const {
    if (!HasEndLine()) return {};
    const float w = float(FBottomLineWidth);
    const D3DXVECTOR2 base = StartA() - StartB();
    const D3DXVECTOR2 r[4] = {StartB(), StartA(), GetEndPoint(StartB(), StartA(), w, base, EndA()), GetEndPoint(StartA(), StartB(), w, base, EndB())};
    return Rounded(r);
}

// Besides answering, this sets FSelectedPart to the counter band that was hit, or to spNone
// outside the corridor. Elsewhere inside the outline, FSelectedPart keeps its value.
bool TKWPaperPerspctivedDirection::IsSelected(int32_t AX, int32_t AY) {
    if (!FEnabled || !HasEndLine()) return false;
    if (PointInPolyEx(GetTopCounterPolygon(), AX, AY)) {
        FSelectedPart = spTopCounter;
        return true;
    }
    if (PointInPolyEx(GetBottomCounterPolygon(), AX, AY)) {
        FSelectedPart = spBottomCounter;
        return true;
    }
    // The outline includes the peak, so the tip beyond the end line can be picked as well.
    const D3DXVECTOR2 outline[5] = {StartB(), StartA(), EndA(), FPeakPoint, EndB()};
    if (PointInPolyEx(Rounded(outline), AX, AY)) return true;
    FSelectedPart = spNone;
    return false;
}

// Picks the part to drag in this order: corners, calibration bands, counter bands, then whatever
// the base class finds. Without an end line, or for other buttons, the base class handles the
// press alone.
void TKWPaperPerspctivedDirection::OnMouseDown(TKWMouseButton AButton, TKWShiftState AShift, int32_t AX, int32_t AY) {
    if (!FEnabled) return;
    if (AButton != mbLeft || !HasEndLine()) {
        TKWPaperPoints::OnMouseDown(AButton, AShift, AX, AY);
        return;
    }
    FStartDrag = {AX, AY};
    // A corner is taken within 10 px in x and in y; where corners lie close together, the first in
    // the order StartA, StartB, EndA, EndB wins.
    auto near = [&](D3DXVECTOR2 P) { return std::abs(float(AX) - P.x) <= 10 && std::abs(float(AY) - P.y) <= 10; };
    FSelectedPart = near(StartA()) ? spStartPointA : near(StartB()) ? spStartPointB : near(EndA()) ? spEndPointA : near(EndB()) ? spEndPointB : spNone;
    if (FSelectedPart == spNone)
        for (auto& band : FCalibrationLines)
            if (band->OnMouseDown(AX, AY)) {
                FSelectedPart = spCalibLine;
                // The base class is not called on this path, so the mouse mode and the selection
                // have to be set here.
                FMouseMode = mmMove;
                FSelected = true;
                return;
            }
    if (FSelectedPart == spNone) {
        if (PointInPolyEx(GetTopCounterPolygon(), AX, AY))
            FSelectedPart = spTopCounter;
        else if (PointInPolyEx(GetBottomCounterPolygon(), AX, AY))
            FSelectedPart = spBottomCounter;
    }
    if (FSelectedPart == spTopCounter || FSelectedPart == spBottomCounter) {
        FMouseMode = mmMove;
        FSelected = true;
        return;
    }
    TKWPaperPoints::OnMouseDown(AButton, AShift, AX, AY);
    // The base class may not take hold of a corner that was near enough above. The part is then
    // dropped, or later moves would refit the bands as if that corner were being dragged.
    if (FMouseMode == mmIdle) FSelectedPart = spNone;
}

// Moves the chosen part first and refits the bands to the changed corridor afterwards. If the base
// class drags with no part chosen, no refit is done, as the bands are stored as fractions of the
// side edges.
void TKWPaperPerspctivedDirection::OnMouseMove(TKWShiftState AShift, int32_t AX, int32_t AY) {
    if (!FEnabled) return;
    if (FSelectedPart == spTopCounter || FSelectedPart == spBottomCounter) {
        // a counter band drags its own line
        const int32_t dx = AX - FStartDrag.X, dy = AY - FStartDrag.Y;
        // Points 0 and 1 are the start line, 2 and 3 the end line.
        const size_t first = FSelectedPart == spBottomCounter ? 0 : 2;
        FPoints[first]->OffsetPoint(dx, dy);
        FPoints[first + 1]->OffsetPoint(dx, dy);
        // The offsets above are relative to the last event, so the drag origin has to follow the
        // mouse.
        FStartDrag = {AX, AY};
    } else if (FSelectedPart == spCalibLine) {
        for (auto& band : FCalibrationLines)
            if (band->Mode() != TKWCalibrationObject::TCalibrationMode::cbNone && band->OnMouseMove(AX, AY)) break;
    } else {
        TKWPaperPoints::OnMouseMove(AShift, AX, AY);
    }
    if (FSelectedPart != spNone) {
        // A band follows the mouse only while the mouse is within the four corners.
        const bool inside = PointInPolyEx(GetPointList(false), AX, AY);
        for (auto& band : FCalibrationLines) {
            // Called for its side effect: it pulls a band that no longer fits back towards the
            // corridor. This comes first because SetPercentA and SetPercentB refuse positions
            // where the band doesn't fit.
            band->CheckCurrentPos();
            switch (FSelectedPart) {
            case spCalibLine:
                if (inside) band->UpDate(AX, AY);
                break;
            case spTopCounter:
            case spBottomCounter:
                // Moving a whole line changes both edges, so the band's point on the longer edge
                // is kept and the one on the shorter edge is aimed anew.
                if (EdgeBLength() < EdgeALength())
                    band->UpDateB();
                else
                    band->UpDateA();
                break;
            case spStartPointA:
            // Only edge A changed, so the band's point on edge B is the reference.
            case spEndPointA: band->UpDateA(); break;
            case spStartPointB:
            case spEndPointB: band->UpDateB(); break;
            default: break;
            }
        }
    }
    CalculateBound();
    // Must come after the corners have moved, since direction and peak are derived from them.
    UpDateDir(false);
}

// Mode and part are cleared here as well, because presses on a band or counter band never reached
// the base class.
void TKWPaperPerspctivedDirection::OnMouseUp(TKWMouseButton AButton, TKWShiftState AShift, int32_t AX, int32_t AY) {
    TKWPaperPoints::OnMouseUp(AButton, AShift, AX, AY);
    for (auto& band : FCalibrationLines) band->EndDrag();
    FMouseMode = mmIdle;
    FSelectedPart = spNone;
}

void TKWPaperPerspctivedDirection::Draw(TKWDirectX& ADirectX, const TRect&, bool ASelected) {
    if (!FEnabled || !HasEndLine() || !FPaper) return;
    TKWDirectXObjectRenderer& r = FPaper->Renderer();
    const uint32_t corridor = ToARGB(Valid() ? DX_ALARM_GREEN : DX_ALARM_RED);
    ADirectX.SetTexture(nullptr);
    ADirectX.SetAlphaTest(false);
    ADirectX.SetAlphaBlend(true);
    // Both polygons have four points, because HasEndLine was tested on entry; the indexing below
    // needs that.
    const std::vector<TPoint> bottom = GetBottomCounterPolygon(), top = GetTopCounterPolygon();
    r.RenderFilledPolygon(bottom, 0x80FF0000);
    r.RenderFilledPolygon(top, 0x80FF0000);
    // the corridor between the two bands
    const std::vector<TPoint> body{bottom[0], bottom[3], bottom[2], bottom[1], top[3], top[2], top[1], top[0]};
    // Triangles 1-2-6 and 2-5-6 fill the area between the counter bands' inner edges. The other
    // four have all their corners along one side edge and cover only slivers left by rounding, so
    // the corridor colour stays off the bands.
    static constexpr uint16_t indices[18] = {1, 7, 0, 1, 6, 7, 1, 2, 6, 2, 5, 6, 2, 3, 4, 2, 4, 5};
    r.RenderIndexedFilledPolygon(body, indices, corridor);
    for (auto& band : FCalibrationLines) band->Draw(ADirectX);
    r.RenderFilledPolygon(std::vector<TPoint>{VectorToPoint(EndB()), VectorToPoint(EndA()), VectorToPoint(FPeakPoint)}, corridor);
    const D3DXVECTOR2 outline[5] = {StartB(), StartA(), EndA(), FPeakPoint, EndB()};
    r.RenderPolygon(Rounded(outline), 0xFF00C800);
    ADirectX.SetAlphaBlend(false);
    if (ASelected) DrawPoints(ADirectX);
}

void TKWPaperPerspctivedDirection::DoImageAspectChange(double AFactor) {
    TKWPaperPoints::DoImageAspectChange(AFactor);
    UpDateDir(false);
}

// Writes the corners as virtual coordinates in ring order. Widths and calibration bands are not
// part of the tree.
IKWDataPtr TKWPaperPerspctivedDirection::SaveToKWData() const {
    IKWDataPtr tree = CreateKWData();
    for (const TPoint& p : GetPointList(true)) {
        IKWDataPtr child = tree->AddKWData();
        child->WriteInteger("X", p.X);
        child->WriteInteger("Y", p.Y);
    }
    return tree;
}

// Replaces the corners with the first four child entries and ignores further ones. Null or too
// little data leaves the corridor without points. Both line widths become 2, as the tree holds
// none.
void TKWPaperPerspctivedDirection::LoadFromKWData(const IKWDataPtr& AData) {
    Clear();
    std::vector<IKWDataPtr> children;
    for (int32_t i = 0; AData && i < AData->GetCount(); ++i)
        if (AData->GetDataTypeByIndex(i) == dtKWData) children.push_back(AData->ReadKWData(i));
    // a corridor is its four corners: fewer make none
    if (children.size() < 4) return;
    for (size_t i = 0; i < 4; ++i) AddPoint(children[i]->ReadInteger("X"), children[i]->ReadInteger("Y"), true);
    FPeakPoint = Mid(StartA(), StartB());
    FTopLineWidth = FBottomLineWidth = 2;
    UpDateDir(true);
}

// Returns the first band with this name, or null; the corridor keeps ownership.
TKWCalibrationObject* TKWPaperPerspctivedDirection::GetCalibrationObject(const std::u16string& AName) const {
    for (const auto& band : FCalibrationLines)
        if (band->Name() == AName) return band.get();
    return nullptr;
}

// Names are unique: for a name already present the existing band is returned as it is, and
// ACanResize and AShowName have no effect.
TKWCalibrationObject* TKWPaperPerspctivedDirection::AddCalibration(const std::u16string& AName, bool ACanResize, bool AShowName) {
    if (TKWCalibrationObject* band = GetCalibrationObject(AName)) return band;
    // The band keeps a plain pointer to this corridor, which must outlive it. Bands are held by
    // pointer, so those handed out earlier stay valid when the list grows.
    FCalibrationLines.push_back(std::make_unique<TKWCalibrationObject>(this, AName, ACanResize, AShowName));
    return FCalibrationLines.back().get();
}

void TKWPaperPerspctivedDirection::SetCalibrationState(const std::u16string& AName, bool AEnable) {
    if (TKWCalibrationObject* band = GetCalibrationObject(AName)) band->SetEnabled(AEnable);
}

void TKWPaperPerspctivedDirection::SetCalibrationVisible(const std::u16string& AName, bool AVisible) {
    if (TKWCalibrationObject* band = GetCalibrationObject(AName)) band->SetVisible(AVisible);
}

// ---- calibrator

TKWPaperPerspctiveCalibrator::TKWPaperPerspctiveCalibrator(TKWVirtualPaper* APaper, int32_t AStartX, int32_t AStartY, int32_t AStartX1,
                                                           int32_t AStartY1, bool AVirtual)
    : TKWPaperPerspctivedDirection(APaper, AStartX, AStartY, AStartX1, AStartY1, AVirtual) {}

TKWPaperPerspctiveCalibrator::TKWPaperPerspctiveCalibrator(TKWVirtualPaper* APaper, int32_t AStartX, int32_t AStartY, int32_t AStartX1,
                                                           int32_t AStartY1, int32_t AEndX, int32_t AEndY, int32_t AEndX1, int32_t AEndY1,
                                                           TPoint AHeightA, TPoint AHeightB, bool AVirtual)
    : TKWPaperPerspctivedDirection(APaper, AStartX, AStartY, AStartX1, AStartY1, AEndX, AEndY, AEndX1, AEndY1, 0, 0, AVirtual) {
    if (AVirtual && APaper) {
        AHeightA = APaper->GetScreenPoint(AHeightA.X, AHeightA.Y);
        AHeightB = APaper->GetScreenPoint(AHeightB.X, AHeightB.Y);
    }
    // The height ends arrive as positions but are kept relative to a corner, so the arrows travel
    // along when that corner is dragged.
    FHeightVecA = PointToVector(AHeightA) - StartA();
    FHeightVecB = PointToVector(AHeightB) - EndB();
    FIsUpCalibration = CheckUpView();
}

// The arrow ends are taken as positions and scaled before the base class changes the corners, then
// made relative to the new corners. Reading them afterwards would add the old vectors to corners
// already moved.
void TKWPaperPerspctiveCalibrator::DoImageAspectChange(double AFactor) {
    D3DXVECTOR2 a = HeightVecAEnd(), b = HeightVecBEnd();
    a.y = float(RoundHalfEven32(a.y * AFactor));
    b.y = float(RoundHalfEven32(b.y * AFactor));
    TKWPaperPerspctivedDirection::DoImageAspectChange(AFactor);
    FHeightVecA = a - HeightVecAStart();
    FHeightVecB = b - HeightVecBStart();
}

// True if the corridor is close to a rectangle, with each corner between 85 and 95 degrees; one
// corner of 80 is enough for false. The result decides where height arrow B starts.
bool TKWPaperPerspctiveCalibrator::CheckUpView() const {
    if (!HasEndLine()) return false;
    const D3DXVECTOR2 ring[4] = {StartB(), StartA(), EndA(), EndB()};
    for (int i = 0; i < 4; ++i) {
        const D3DXVECTOR2 p = ring[i], next = ring[(i + 1) % 4], prev = ring[(i + 3) % 4];
        const double deg = AngleBetween(next - p, prev - p, true) * 180 / 3.14159265358979;
        if (deg < 85 || deg > 95) return false;
    }
    return true;
}

D3DXVECTOR2 TKWPaperPerspctiveCalibrator::HeightVecAStart() const { return PointCount() > 0 ? StartA() : D3DXVECTOR2{}; }

D3DXVECTOR2 TKWPaperPerspctiveCalibrator::HeightVecBStart() const {
    if (!HasEndLine()) return {};
    return FIsUpCalibration ? EndA() : EndB();
}

TPoint TKWPaperPerspctiveCalibrator::HeightVecAEndVirtual() const {
    const TPoint p = VectorToPoint(HeightVecAEnd());
    return FPaper ? FPaper->GetVirtualPoint(p.X, p.Y) : p;
}

TPoint TKWPaperPerspctiveCalibrator::HeightVecBEndVirtual() const {
    const TPoint p = VectorToPoint(HeightVecBEnd());
    return FPaper ? FPaper->GetVirtualPoint(p.X, p.Y) : p;
}

// The half side of 3 is divided by the zoom, as in Draw, so the area that reacts matches the
// handle shown: at zoom 2 it is 1.5.
bool TKWPaperPerspctiveCalibrator::InHandle(D3DXVECTOR2 AEnd, int32_t AX, int32_t AY) const {
    const float h = 3 / Zoom();
    return std::abs(float(AX) - AEnd.x) <= h && std::abs(float(AY) - AEnd.y) <= h;
}

// The arrow ends count even outside the corridor. The peak is left out, since the calibrator
// doesn't draw one.
bool TKWPaperPerspctiveCalibrator::IsSelected(int32_t AX, int32_t AY) {
    if (!FEnabled || !HasEndLine()) return false;
    if (InHandle(HeightVecAEnd(), AX, AY) || InHandle(HeightVecBEnd(), AX, AY)) return true;
    const D3DXVECTOR2 ring[4] = {StartB(), StartA(), EndA(), EndB()};
    return PointInPolyEx(Rounded(ring), AX, AY);
}

// The arrow ends take precedence over corners and bands. FSelectedHeight is reset first, so a
// press elsewhere can't go on dragging an arrow chosen earlier.
void TKWPaperPerspctiveCalibrator::OnMouseDown(TKWMouseButton AButton, TKWShiftState AShift, int32_t AX, int32_t AY) {
    if (!FEnabled) return;
    FSelectedHeight = cstNone;
    if (AButton == mbLeft && HasEndLine()) {
        if (InHandle(HeightVecAEnd(), AX, AY))
            FSelectedHeight = cstHeightA;
        else if (InHandle(HeightVecBEnd(), AX, AY))
            FSelectedHeight = cstHeightB;
        if (FSelectedHeight != cstNone) {
            FMouseMode = mmMove;
            FSelected = true;
            return;
        }
    }
    TKWPaperPerspctivedDirection::OnMouseDown(AButton, AShift, AX, AY);
}

void TKWPaperPerspctiveCalibrator::OnMouseMove(TKWShiftState AShift, int32_t AX, int32_t AY) {
    if (!FEnabled) return;
    const D3DXVECTOR2 mouse{float(AX), float(AY)};
    // a height arrow never gets 5 px or shorter by dragging
    if (FSelectedHeight == cstHeightA) {
        if (Distance(mouse, HeightVecAStart()) > 5) FHeightVecA = mouse - HeightVecAStart();
        return;
    }
    if (FSelectedHeight == cstHeightB) {
        if (Distance(mouse, HeightVecBStart()) > 5) FHeightVecB = mouse - HeightVecBStart();
        return;
    }
    TKWPaperPerspctivedDirection::OnMouseMove(AShift, AX, AY);
    // Dragging a corner can change the angles, and with them the corner from which arrow B starts.
    FIsUpCalibration = CheckUpView();
}

void TKWPaperPerspctiveCalibrator::OnMouseUp(TKWMouseButton AButton, TKWShiftState AShift, int32_t AX, int32_t AY) {
    FSelectedHeight = cstNone;
    TKWPaperPerspctivedDirection::OnMouseUp(AButton, AShift, AX, AY);
}

void TKWPaperPerspctiveCalibrator::Draw(TKWDirectX& ADirectX, const TRect&, bool ASelected) {
    if (!FEnabled || !HasEndLine() || !FPaper) return;
    TKWDirectXObjectRenderer& r = FPaper->Renderer();
    {
        if (OnStartRender) OnStartRender(this);
        // The destructor calls OnEndRender when the block ends, even if drawing throws. The two
        // callbacks thus enclose only the filled quad and its border; arrows and handles are drawn
        // outside them.
        struct TEnd {
            TKWPaperPerspctiveCalibrator* Self;
            ~TEnd() {
                if (Self->OnEndRender) Self->OnEndRender(Self);
            }
        } end{this};
        ADirectX.SetTexture(nullptr);
        ADirectX.SetAlphaTest(false);
        ADirectX.SetAlphaBlend(true);
        const D3DXVECTOR2 quad[4] = {StartA(), StartB(), EndB(), EndA()};
        const bool valid = Valid();
        r.RenderFilledPolygon(Rounded(quad), ToARGB(valid ? DX_ALARM_GREEN : DX_ALARM_RED));
        r.RenderPolygon(Rounded(quad), ToARGB(valid ? DX_ALARM_GREEN_BORDER : DX_ALARM_RED));
    }
    const float w = 4 / Zoom();
    // With ArrowVisible off, the fill colour of the height arrows is nearly transparent, and the
    // two arrows along the corridor's sides are left out.
    const uint32_t yellow = (ArrowVisible ? 0xFF000000u : 0x20000000u) | 0xFFFF00;
    r.RenderDirection(HeightVecAStart(), HeightVecAEnd(), yellow, 0xFF808000, w);
    r.RenderDirection(HeightVecBStart(), HeightVecBEnd(), yellow, 0xFF808000, w);
    if (ArrowVisible) {
        // The arrows stop at 98 percent of the side, just short of the next corner.
        r.RenderDirection(StartB(), StartB() + (StartA() - StartB()) * 0.98f, 0xFF00C800, 0xFF00FF00, w);
        r.RenderDirection(StartB(), StartB() + (EndB() - StartB()) * 0.98f, 0xFF00C800, 0xFF00FF00, w);
    }
    ADirectX.SetAlphaBlend(false);
    const float h = 3 / Zoom();
    // The extra 1 makes room for the centre pixel: at zoom 1 the handle reaches from e - 3 to e +
    // 4, 7 px wide.
    for (D3DXVECTOR2 e : {HeightVecAEnd(), HeightVecBEnd()}) r.RenderTexturedRect(TKWDXRect(e.x - h, e.y - h, e.x + h + 1, e.y + h + 1), PaperHandleColor);
    if (ASelected) DrawPoints(ADirectX);
}

}  // namespace kw

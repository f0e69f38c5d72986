/*
 * Draws, hit-tests and drags three kinds of arrow on a virtual paper: one fitted into a
 * four-corner polygon, a plain two-point direction, and a fixed-length direction flanked by two
 * threshold rays. The paper points hold the geometry that gets edited, while outlines and ray
 * vectors are derived from them or kept in step, so a change to one side has to reach the other.
 * In the threshold kind, hit-testing records which ray was grabbed, the mouse handlers choose
 * between moving and turning, and turning acts on that recorded ray. Drawing divides line widths
 * by the zoom.
 */
#include "sdk/visual/overlay/KWPaperDirections.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/Forms.h"
#include "platform/Rounding.h"
#include "platform/WinText.h"
#include "sdk/visual/overlay/KWDirectXObjectRenderer.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw {

namespace {

// Radians in one degree: multiply to enter the trigonometry, divide to get back to degrees.
constexpr double kDegree = std::numbers::pi / 180;

D3DXVECTOR2 Scaled(D3DXVECTOR2 AVector, float ALength) { return D3DXVec2Normalize(AVector) * ALength; }

// Plain rotation matrix. Since y grows downwards here, a positive angle turns clockwise on screen:
// {1, 0} by a quarter turn gives {0, 1}, which points down.
D3DXVECTOR2 Turned(D3DXVECTOR2 AVector, double AAngle) {
    const double c = std::cos(AAngle), s = std::sin(AAngle);
    return {float(AVector.x * c - AVector.y * s), float(AVector.x * s + AVector.y * c)};
}

// The end of a ray drawn inside the target: where it leaves the rectangle when it does.
D3DXVECTOR2 ClippedEnd(const TRect& ATarget, D3DXVECTOR2 AStart, D3DXVECTOR2 AEnd) {
    D3DXVECTOR4 a, b, hit;
    if (LineIntRect(TKWDXRect(ATarget), D3DXVec2ToVec4(AStart), D3DXVec2ToVec4(AEnd), a, b, hit)) return D3DXVec4ToVec2(hit);
    return AEnd;
}

}  // namespace

// ---- arrow

TKWPaperArrow::TKWPaperArrow(TKWVirtualPaper* APaper, int32_t AX, int32_t AY, int32_t AX1, int32_t AY1, bool AVirtual)
    : TKWPaperPolygon(APaper, std::vector<TPoint>{{AX, AY}, {AX1, AY}, {AX1, AY1}, {AX, AY1}}, AVirtual) {
    Init();
}

// Only the first four mask points are kept. A shorter mask gives an empty polygon, and the methods
// below then do nothing because they test for exactly four points.
TKWPaperArrow::TKWPaperArrow(TKWVirtualPaper* APaper, const std::vector<TPoint>& AMask, bool AVirtual)
    : TKWPaperPolygon(APaper, AMask.size() >= 4 ? std::vector<TPoint>(AMask.begin(), AMask.begin() + 4) : std::vector<TPoint>{}, AVirtual) {
    Init();
}

void TKWPaperArrow::Init() {
    // the paper's polygon fill passes over arrows: they draw their own colours
    Color = InactiveColor = 0;
    if (PointCount() == 4) UpDateArrowPoints(GetPointList(false));
}

// Corners 0 and 1 form the tip edge, 2 and 3 the base edge, and the arrow runs between the
// midpoints of the two. Corners (0,0), (100,0), (100,200), (0,200) give tip (50,0), base (50,200)
// and FDir (0,-200). An empty FArrowPoints means that no arrow could be built, which Draw relies
// on.
void TKWPaperArrow::UpDateArrowPoints(const std::vector<TPoint>& APoints) {
    if (APoints.size() < 4) {
        FArrowPoints.clear();
        return;
    }
    const TPoint p0 = APoints[0], p1 = APoints[1], p2 = APoints[2], p3 = APoints[3];
    // Integer halving truncates, so an odd edge length puts the midpoint half a pixel nearer to
    // the second corner: 0 and 101 give 51.
    const D3DXVECTOR2 tip{float((p0.X - p1.X) / 2 + p1.X), float((p0.Y - p1.Y) / 2 + p1.Y)};
    const D3DXVECTOR2 base{float((p3.X - p2.X) / 2 + p2.X), float((p3.Y - p2.Y) / 2 + p2.Y)};
    FDir = tip - base;
    // Seven vertices are computed; the eighth repeats the first to close the outline.
    std::vector<D3DXVECTOR2> outline(8);
    if (!CreateDirection(base, tip, 100, std::span(outline.data(), 7))) {
        FArrowPoints.clear();
        return;
    }
    const D3DXVECTOR2 corners[4] = {PointToVector(p0), PointToVector(p1), PointToVector(p2), PointToVector(p3)};
    FitDirectionInPolygon(corners, base, tip, std::span(outline.data(), 7));
    outline[7] = outline[0];
    FArrowPoints = std::move(outline);
}

// Keeps the middle of the base edge and rebuilds the corners as a rectangle 100 wide that ends at
// the given point. Any earlier slant or other width of the polygon is lost.
void TKWPaperArrow::SetEndPoint(int32_t AX, int32_t AY) {
    if (PointCount() != 4) return;
    const D3DXVECTOR2 base = (FPoints[2]->Vector() + FPoints[3]->Vector()) * 0.5f, end{float(AX), float(AY)};
    const D3DXVECTOR2 e = end - base;
    const float len = D3DXVec2Length(e);
    // Guards the division below; an end point practically on the base leaves the arrow as it was.
    if (len < 1) return;
    const float s = 50 / len;
    // Perpendicular to the arrow and 50 long. For base (50,200) and end (50,0) it is (-50,0), so
    // corner 0 lands on (0,0) and corner 1 on (100,0), the same corner order that
    // UpDateArrowPoints expects.
    const D3DXVECTOR2 w{e.y * s, -e.x * s};
    FPoints[0]->SetPoint(VectorToPoint(end + w).X, VectorToPoint(end + w).Y);
    FPoints[3]->SetPoint(VectorToPoint(base + w).X, VectorToPoint(base + w).Y);
    FPoints[1]->SetPoint(VectorToPoint(end - w).X, VectorToPoint(end - w).Y);
    FPoints[2]->SetPoint(VectorToPoint(base - w).X, VectorToPoint(base - w).Y);
    CalculateBound();
    // kept current so that the length the paper judges the new arrow by is the drawn one
    UpDateArrowPoints(GetPointList(false));
}

// While configuring, the whole four-corner area reacts to the mouse; otherwise only the arrow
// shape does, rebuilt first so that the test follows the present corners.
bool TKWPaperArrow::IsSelected(int32_t AX, int32_t AY) {
    if (!FVisible || !FEnabled || PointCount() != 4) return false;
    if (FRenderMode.Has(rmConfigure)) return PointInPolyEx(GetPointList(false), AX, AY);
    UpDateArrowPoints(GetPointList(false));
    std::vector<TPoint> outline;
    for (D3DXVECTOR2 v : FArrowPoints) outline.push_back(VectorToPoint(v));
    return PointInPolyEx(outline, AX, AY);
}

void TKWPaperArrow::Draw(TKWDirectX& ADirectX, const TRect&, bool ASelected) {
    if (!FEnabled || !FPaper || PointCount() != 4) return;
    const bool live = FRenderMode.Has(rmLive), configure = FRenderMode.Has(rmConfigure);
    if (!live && !configure) return;
    // Corners can change while configuring, so the outline is rebuilt on each draw; in live mode
    // the stored one is reused.
    if (FArrowPoints.empty() || configure) UpDateArrowPoints(GetPointList(false));
    if (FArrowPoints.empty()) return;
    ADirectX.SetTexture(nullptr);
    ADirectX.SetAlphaTest(false);
    ADirectX.SetAlphaBlend(true);
    TKWDirectXObjectRenderer& r = FPaper->Renderer();
    const bool source = FRenderMode.Has(rmSource);
    const uint32_t rgb = source ? 0x1369C0 : 0x008000;
    if (live) {
        // The top byte is the opacity: a selected arrow is filled at about half, an unselected one
        // at about a quarter.
        r.RenderArrow(FArrowPoints, (ASelected ? 0x80000000u : 0x40000000u) | rgb, ASelected ? 0xFFC8C8C8 : 0x80C8C8C8);
    } else {
        r.RenderFilledPolygon(GetPointList(false), source ? 0x4013699A : 0x4000A000);
        r.RenderArrow(FArrowPoints, 0xC0000000u | rgb, 0xFFC8C8C8);
    }
    ADirectX.SetAlphaBlend(false);
    if (configure && ASelected) DrawPoints(ADirectX);
}

// ---- direction

TKWPaperDirection::TKWPaperDirection(TKWVirtualPaper* APaper, int32_t AX, int32_t AY, int32_t AX1, int32_t AY1, bool AVirtual)
    : TKWPaperLine(APaper, AX, AY, AX1, AY1, AVirtual) {
    FColor = 0x8000FF00;
    FBorderColor = 0xFF00C800;
}

D3DXVECTOR2 TKWPaperDirection::Direction() const { return PointCount() == 2 ? FPoints[1]->Vector() - FPoints[0]->Vector() : D3DXVECTOR2{}; }

// Moves the end point to the coordinate itself, so the length changes along with the angle. A
// coordinate on the start point gives no direction and is ignored.
void TKWPaperDirection::SetDirByCoord(int32_t AX, int32_t AY) {
    if (PointCount() != 2) return;
    const D3DXVECTOR2 start = FPoints[0]->Vector(), d = D3DXVECTOR2{float(AX), float(AY)} - start;
    if (D3DXVec2Length(d) < 0.001f) return;
    const TPoint end = VectorToPoint(start + d);
    SetPoint(1, end.X, end.Y);
}

void TKWPaperDirection::OnMouseMove(TKWShiftState AShift, int32_t AX, int32_t AY) {
    if (!FEnabled || PointCount() != 2) return;
    // Saved before the base handler runs, since that may already move the points and both have to
    // be restorable.
    const TPoint start = IntPoint(0), end = IntPoint(1);
    TKWPaperLine::OnMouseMove(AShift, AX, AY);
    if (FMouseMode == mmTurn) SetDirByCoord(AX, AY);
    // a direction never gets shorter than 20 px by dragging
    if (Distance(IntPoint(0), IntPoint(1)) < 20) {
        FPoints[0]->SetPoint(start.X, start.Y);
        FPoints[1]->SetPoint(end.X, end.Y);
        CalculateBound();
    }
}

void TKWPaperDirection::Draw(TKWDirectX& ADirectX, const TRect&, bool ASelected) {
    if (!FEnabled || !FPaper || PointCount() != 2) return;
    ADirectX.SetTexture(nullptr);
    ADirectX.SetAlphaTest(false);
    ADirectX.SetAlphaBlend(true);
    // Dividing by the zoom halves the width in paper units at zoom 2.
    FPaper->Renderer().RenderDirection(FPoints[0]->Vector(), FPoints[1]->Vector(), FColor, FBorderColor, FPaper->DefaultDirectionSize / Zoom());
    ADirectX.SetAlphaBlend(false);
    if (ASelected) DrawPoints(ADirectX);
}

// ---- thresholded direction

TKWPaperThresholdDirection::TKWPaperThresholdDirection(TKWVirtualPaper* APaper, int32_t AX, int32_t AY, int32_t ALength, double ADirInDigree,
                                                       double ATresholdInDegree, bool AShowTreshold)
    : TKWPaperLine(APaper, AX, AY, AX, AY + ALength, false) {
    // Widths grow with the length up to a cap: length 120 gives 10 and 8, while the caps of 13 and
    // 10 are reached at 156 and 150.
    FMainWidth = std::min(float(ALength) / 12, 13.0f);
    FTresholdWidth = std::min(float(ALength) / 15, 10.0f);
    FLength = ALength;
    FShowTreshold = AShowTreshold;
    FDir = {0, float(ALength)};
    // The order matters: SetDirection scales by FLength, and SetTreshold lays its rays around the
    // FDir that SetDirection leaves behind.
    SetDirection(ADirInDigree);
    SetTreshold(ATresholdInDegree);
}

double TKWPaperThresholdDirection::GetDirection() const { return AngleBetween({1, 0}, FDir, true) / kDegree; }

// Degrees count anticlockwise from the positive x axis, hence the negated sine: 90 with length 100
// gives (0,-100), straight up. FDir keeps the fractions that the rounded end point loses. The
// threshold rays are not turned here.
void TKWPaperThresholdDirection::SetDirection(double ADirectionInDegree) {
    const double a = ADirectionInDegree * kDegree;
    FDir = {float(std::cos(a) * FLength), float(-std::sin(a) * FLength)};
    const TPoint end = VectorToPoint(FPoints[0]->Vector() + FDir);
    SetPoint(1, end.X, end.Y);
}

// Measuring one ray is enough, as the other is its mirror image about the main direction.
double TKWPaperThresholdDirection::GetTreshold() const { return AngleBetween(FDir, FTresholdDirA, false) / kDegree; }

// Places both rays at 80% of the main length, one on either side. With direction 0, threshold 30
// and length 100 they are about (69,40) and (69,-40).
void TKWPaperThresholdDirection::SetTreshold(double ATresholInDegree) {
    const double b = AngleBetween(FDir, {1, 0}, true), t = ATresholInDegree * kDegree;
    const float len = 0.8f * float(FLength);
    FTresholdDirA = D3DXVECTOR2{float(std::cos(b + t)), float(std::sin(b + t))} * len;
    FTresholdDirB = D3DXVECTOR2{float(std::cos(b - t)), float(std::sin(b - t))} * len;
}

void TKWPaperThresholdDirection::DoImageAspectChange(double AFactor) {
    TKWPaperLine::DoImageAspectChange(AFactor);
    const float f = float(AFactor);
    // These vectors are stored relative to the start point, apart from the paper points, so they
    // need the vertical factor applied separately.
    FDir.y *= f, FTresholdDirA.y *= f, FTresholdDirB.y *= f;
}

// Shortens ASource in place to 80%, then reflects it across the main line to fill AOther. With the
// main ray (100,0), a source of (60,80) becomes (48,64) and the other (48,-64). Callers pass a
// full-length vector, and the end point must already be up to date because it defines the axis.
void TKWPaperThresholdDirection::Mirror(D3DXVECTOR2& ASource, D3DXVECTOR2& AOther) const {
    ASource = ASource * 0.8f;
    const D3DXVECTOR2 start = FPoints[0]->Vector(), p = start + ASource;
    const D3DXVECTOR2 c = ClosestPointOnSubLine(start, FPoints[1]->Vector(), p);
    AOther = (c + (c - p)) - start;
}

void TKWPaperThresholdDirection::SetDirByCoord(int32_t AX, int32_t AY) {
    if (PointCount() != 2) return;
    const D3DXVECTOR2 start = FPoints[0]->Vector();
    D3DXVECTOR2 d = D3DXVECTOR2{float(AX), float(AY)} - start;
    if (D3DXVec2Length(d) < 0.001f) return;
    d = Scaled(d, float(FLength));
    switch (FSelectedDir) {
    case sdMain: {
        // Taken before FDir is overwritten, as it is the difference between the new and the old
        // angle.
        const double turn = double(AngleBetween(d, {1, 0}, true)) - double(AngleBetween(FDir, {1, 0}, true));
        FDir = d;
        const TPoint end = VectorToPoint(start + d);
        SetPoint(1, end.X, end.Y);
        // Stretched back to full length because Mirror shortens it again; otherwise the rays would
        // shrink by a fifth with each mouse move.
        FTresholdDirA = Scaled(Turned(FTresholdDirA, turn), float(FLength));
        Mirror(FTresholdDirA, FTresholdDirB);
        break;
    }
    case sdTreshA:
    case sdTreshB:
        // A ray dragged more than a quarter turn from the main direction stops there: 120 degrees
        // becomes 90. This also keeps the foot of the reflection from falling behind the start
        // point.
        if (AngleBetween(FDir, d, false) > float(std::numbers::pi / 2)) {
            SetTreshold(90);
        } else if (FSelectedDir == sdTreshA) {
            FTresholdDirA = d;
            Mirror(FTresholdDirA, FTresholdDirB);
        } else {
            FTresholdDirB = d;
            Mirror(FTresholdDirB, FTresholdDirA);
        }
        break;
    case sdNone: break;
    }
}

// Besides answering, this records the hit ray in FSelectedDir for SetDirByCoord. Threshold rays
// are tested first, so they win where they overlap the main one, and they cannot be grabbed while
// hidden.
bool TKWPaperThresholdDirection::IsSelected(int32_t AX, int32_t AY) {
    FSelectedDir = sdNone;
    if (!FEnabled || PointCount() != 2) return false;
    const D3DXVECTOR2 start = FPoints[0]->Vector();
    const float x = float(AX), y = float(AY);
    if (FShowTreshold && CheckPointInLine(start, start + FTresholdDirA, 4, x, y))
        FSelectedDir = sdTreshA;
    else if (FShowTreshold && CheckPointInLine(start, start + FTresholdDirB, 4, x, y))
        FSelectedDir = sdTreshB;
    else if (CheckPointInLine(start, FPoints[1]->Vector(), 6, x, y))
        FSelectedDir = sdMain;
    return FSelectedDir != sdNone;
}

void TKWPaperThresholdDirection::OnMouseDown(TKWMouseButton AButton, TKWShiftState, int32_t AX, int32_t AY) {
    if (!FEnabled) return;
    FMouseMode = mmIdle;
    if (!IsSelected(AX, AY)) return;
    FSelected = true;
    const TPoint start = IntPoint(0);
    // A hit close to the start point drags the whole object with any button; farther out, only the
    // left button starts a turn.
    if (std::abs(AX - start.X) <= 10 && std::abs(AY - start.Y) <= 10) {
        FMouseMode = mmMove;
        FDragPos = {AX, AY};
    } else if (AButton == mbLeft) {
        FMouseMode = mmTurn;
    }
}

void TKWPaperThresholdDirection::OnMouseMove(TKWShiftState AShift, int32_t AX, int32_t AY) {
    if (!FEnabled) return;
    if (FMouseMode == mmMove)
        TKWPaperLine::OnMouseMove(AShift, AX, AY);
    else if (FMouseMode == mmTurn)
        SetDirByCoord(AX, AY);
    else if (FMouseMode == mmIdle && IsSelected(AX, AY))
        Screen().SetCursor(crSizeAll);
}

void TKWPaperThresholdDirection::OnMouseUp(TKWMouseButton AButton, TKWShiftState AShift, int32_t AX, int32_t AY) {
    TKWPaperLine::OnMouseUp(AButton, AShift, AX, AY);
    FMouseMode = mmIdle;
}

void TKWPaperThresholdDirection::Draw(TKWDirectX& ADirectX, const TRect& ATargetRect, bool) {
    if (!FEnabled || !FPaper || PointCount() != 2) return;
    ADirectX.SetTexture(nullptr);
    ADirectX.SetAlphaTest(false);
    ADirectX.SetAlphaBlend(true);
    TKWDirectXObjectRenderer& r = FPaper->Renderer();
    const D3DXVECTOR2 start = FPoints[0]->Vector();
    const float zoom = Zoom();
    if (FShowTreshold)
        for (D3DXVECTOR2 ray : {FTresholdDirA, FTresholdDirB})
            r.RenderDirection(start, ClippedEnd(ATargetRect, start, start + ray), 0x800000C8, 0xFF0000FF, FTresholdWidth / zoom);
    r.RenderDirection(start, ClippedEnd(ATargetRect, start, FPoints[1]->Vector()), 0x80C80000, 0xFFFF0000, FMainWidth / zoom);
    ADirectX.SetAlphaBlend(false);
    const float h = 3 / zoom;
    r.RenderTexturedRect(TKWDXRect(start.x - h, start.y - h, start.x + h + 1, start.y + h + 1), PaperHandleColor);
    const uint32_t format = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    // The direction label sits beyond the tip, by a fifth of the length at zoom 1 and a tenth at
    // zoom 2; the threshold label sits the same distance behind the start.
    FPaper->RenderLabelForPoint(ADirectX, DegreeLabel(GetDirection()), FPoints[1]->Vector() + FDir * (0.2f / zoom), format, {25, 10});
    if (FShowTreshold) FPaper->RenderLabelForPoint(ADirectX, DegreeLabel(GetTreshold()), start - FDir * (0.2f / zoom), format, {25, 10});
}

std::u16string TKWPaperThresholdDirection::DegreeLabel(double ADegrees) {
    // Exact halves go to the even neighbour: 22.5 shows as 22 and 23.5 as 24. The digits are plain
    // ASCII, so they can be widened character by character.
    const std::string digits = std::to_string(int64_t(RoundHalfEven(ADegrees)));
    std::u16string label(digits.begin(), digits.end());
    return label + u"\u00B0";
}

}  // namespace kw

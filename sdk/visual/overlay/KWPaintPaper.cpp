/*
 * Keeps a list of editable shapes drawn over a picture, lets the mouse create, select and change
 * them, and paints them through Direct3D. Shapes hold screen pixels; the paper converts to and
 * from virtual coordinates, which do not depend on the window size and are used for saving. Mouse
 * events reach the paper first, which passes them either to the shape being created (FCreating) or
 * to the selected and listed ones (FObjects). A shape runs its own small drag state machine in
 * FMouseMode. Painting fills polygons by stencil or mask texture, then draws outlines, handles and
 * labels.
 */
#include "sdk/visual/overlay/KWPaintPaper.h"

#include <algorithm>
#include <cmath>

#include "clientcommon/media/KWGPUSupport.h"
#include "main/target/windll/imgproc_api.h"
#include "platform/Forms.h"
#include "platform/Rounding.h"
#include "platform/WinText.h"
#include "platform/gdi/Graphics.h"
#include "sdk/visual/overlay/KWDirectXObjectRenderer.h"
#include "sdk/visual/overlay/KWDirectXText.h"
#include "sdk/visual/overlay/KWPaperDirections.h"
#include "sdk/visual/overlay/KWPaperPerspective.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWDirectXResourceMgr.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw {

// ---- geometry

float Distance(D3DXVECTOR2 A, D3DXVECTOR2 B) { return D3DXVec2Length(A - B); }
float Distance(TPoint A, TPoint B) { return Distance(PointToVector(A), PointToVector(B)); }
TPoint VectorToPoint(D3DXVECTOR2 A) { return {RoundHalfEven32(A.x), RoundHalfEven32(A.y)}; }
D3DXVECTOR2 PointToVector(TPoint A) { return {float(A.X), float(A.Y)}; }

// Returns the distance from AStart to APoint as a share of the line's length, signed by whether
// the point lies ahead of or behind the start. This is not the projection: for a line (0,0)-(10,0)
// and the point (3,4) the result is 5/10 = 0.5, where ClosestPointOnLine_Percent gives 0.3. A
// point exactly at right angles to the start, and a line without length, give 0.
float GetPrecOfLine(D3DXVECTOR2 AStart, D3DXVECTOR2 AEnd, D3DXVECTOR2 APoint) {
    const D3DXVECTOR2 a = AStart - APoint, b = AStart - AEnd;
    const float len = D3DXVec2Length(b);
    if (len == 0) return 0;
    const float dot = a.x * b.x + a.y * b.y;
    return (dot < 0 ? -1.0f : dot > 0 ? 1.0f : 0.0f) * D3DXVec2Length(a) / len;
}

// Projects the point onto the line and returns its place as a fraction: 0 at the start, 1 at the
// end, and values outside 0..1 beyond the ends. For (0,0)-(10,0) and (3,4) it is 30/100 = 0.3. A
// line without length returns 0, so the callers below end up at AStart instead of dividing by
// zero.
float ClosestPointOnLine_Percent(D3DXVECTOR2 AStart, D3DXVECTOR2 AEnd, D3DXVECTOR2 APoint) {
    const D3DXVECTOR2 d = AEnd - AStart;
    const float len2 = d.x * d.x + d.y * d.y;
    if (len2 == 0) return 0;
    return ((APoint.x - AStart.x) * d.x + (APoint.y - AStart.y) * d.y) / len2;
}

// Works on the endless line through both points, so the result may lie beyond an end: for
// (0,0)-(10,0) and (15,2) it is (15,0). Edge dragging depends on this, since it needs the
// perpendicular distance even when the pointer is past a corner.
D3DXVECTOR2 ClosestPointOnLine(D3DXVECTOR2 AStart, D3DXVECTOR2 AEnd, D3DXVECTOR2 APoint) {
    return AStart + (AEnd - AStart) * ClosestPointOnLine_Percent(AStart, AEnd, APoint);
}

// The same projection held between the two ends: for (0,0)-(10,0) and (15,2) the fraction 1.5 is
// cut to 1 and the result is (10,0).
D3DXVECTOR2 ClosestPointOnSubLine(D3DXVECTOR2 AStart, D3DXVECTOR2 AEnd, D3DXVECTOR2 APoint) {
    return AStart + (AEnd - AStart) * std::clamp(ClosestPointOnLine_Percent(AStart, AEnd, APoint), 0.0f, 1.0f);
}

bool PointInCircle(D3DXVECTOR2 ACenter, float AX, float AY, float ARadius) { return Distance(ACenter, {AX, AY}) <= ARadius; }

// ---- texture coordinates of the stencil fills

namespace {
int32_t GDivider = DefaultPaintPaperTextCoorGenerationDivider;
}

int32_t PaintPaperTextCoorGenerationDivider() { return GDivider; }
// The value is shared by every paper in the process and divides screen coordinates in
// RenderPolysWithStencil, so 0 and negative values are raised to 1.
void SetPaintPaperTextCoorGenerationDivider(int32_t ADivider) { GDivider = std::max(ADivider, 1); }
void SetDefaultPaintPaperTextCoorGenerationDivider() { GDivider = DefaultPaintPaperTextCoorGenerationDivider; }

// ---- points

TKWPaperPoint::TKWPaperPoint(TKWVirtualPaper* APaper, int32_t AX, int32_t AY, bool AIsVirtual) : FPaper(APaper) {
    // Virtual coordinates are converted to screen pixels once, here; without a paper there is no
    // size to convert with and the numbers are kept as given. The original position starts equal
    // to the current one, as Rotate needs.
    TPoint p{AX, AY};
    if (AIsVirtual && APaper) p = APaper->GetScreenPoint(AX, AY);
    FX = FOrigX = p.X;
    FY = FOrigY = p.Y;
}

TPoint TKWPaperPoint::VirtualPoint() const { return FPaper ? FPaper->GetVirtualPoint(FX, FY) : Point(); }

// Sets the original position along with the current one, so a move made this way becomes the new
// starting shape for a later rotation. OffsetPoint goes through here and has the same effect.
void TKWPaperPoint::SetPoint(int32_t AX, int32_t AY) {
    FX = FOrigX = AX;
    FY = FOrigY = AY;
}

void TKWPaperPoint::OffsetPoint(int32_t AX, int32_t AY) { SetPoint(FX + AX, FY + AY); }

// Turns the original position, not the current one. During a drag the full angle is applied again
// on each mouse move, so rounding errors do not add up. With centre (0,0), original (10,0) and a
// quarter turn, the current point becomes (0,10), while the original stays (10,0).
void TKWPaperPoint::Rotate(D3DXVECTOR2 ACenter, float AAngle) {
    const float c = std::cos(AAngle), s = std::sin(AAngle);
    const float dx = float(FOrigX) - ACenter.x, dy = float(FOrigY) - ACenter.y;
    FX = RoundHalfEven32(ACenter.x + dx * c - dy * s);
    FY = RoundHalfEven32(ACenter.y + dx * s + dy * c);
}

// ---- the base object

TKWPaperPoints::TKWPaperPoints(TKWVirtualPaper* APaper, bool AEnableMove, bool AEnableMovePoint, bool AEnableMoveEdge, bool AEnableRotate)
    : FPaper(APaper),
      FLayer(APaper ? APaper->CurrentLayer() : 0),
      FEnableMove(AEnableMove),
      FEnableMovePoint(AEnableMovePoint),
      FEnableMoveEdge(AEnableMoveEdge),
      FEnableRotate(AEnableRotate) {}

TKWPaperPoints::~TKWPaperPoints() = default;

// Handle sizes and hit distances are divided by this to keep their size on the screen. The
// fallback to 1 covers a missing paper and a factor of 0 or less, so the callers can divide
// without a check.
float TKWPaperPoints::Zoom() const { return FPaper && FPaper->ZoomFactor() > 0 ? FPaper->ZoomFactor() : 1.0f; }

// The returned pointer stays owned by FPoints. Adding more points does not move the object, but
// Clear or a right-click removal destroys it.
TKWPaperPoint* TKWPaperPoints::AddPoint(int32_t AX, int32_t AY, bool AVirtual) {
    // The width correction works in virtual coordinates, so it has to be applied before the
    // point's constructor converts them to pixels. Screen coordinates skip it.
    if (AVirtual && FPaper) {
        const TPoint c = FPaper->CorrectedVirtualPoint({AX, AY});
        AX = c.X, AY = c.Y;
    }
    FPoints.push_back(std::make_unique<TKWPaperPoint>(FPaper, AX, AY, AVirtual));
    CalculateBound();
    return FPoints.back().get();
}

std::vector<TPoint> TKWPaperPoints::GetPointList(bool AVirtual) const {
    std::vector<TPoint> r;
    for (const auto& p : FPoints) r.push_back(AVirtual ? p->VirtualPoint() : p->Point());
    return r;
}

void TKWPaperPoints::SetPointList(const std::vector<TPoint>& APoints, bool AVirtual) {
    Clear();
    for (TPoint p : APoints) AddPoint(p.X, p.Y, AVirtual);
}

// Indexes into the list are reset together with it. FBound and FRotationCenter keep their last
// values until a point is added again.
void TKWPaperPoints::Clear() {
    FPoints.clear();
    FSelectedPoint = FSelectedEdge = -1;
}

void TKWPaperPoints::SetPoint(int32_t AIndex, int32_t AX, int32_t AY) {
    if (AIndex < 0 || AIndex >= PointCount()) return;
    FPoints[size_t(AIndex)]->SetPoint(AX, AY);
    CalculateBound();
}

int32_t TKWPaperPoints::GetPointByCoord(int32_t AX, int32_t AY) const {
    for (int32_t i = 0; i < PointCount(); ++i)
        if (FPoints[size_t(i)]->X() == AX && FPoints[size_t(i)]->Y() == AY) return i;
    return -1;
}

// Recomputes the enclosing rectangle and the mean of the points. It must be called after points
// change, because moves, painting and the rotation handle read the stored results. An empty shape
// leaves both as they were.
void TKWPaperPoints::CalculateBound() {
    if (FPoints.empty()) return;
    TRect b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    // The sums are 64-bit, as adding many 32-bit coordinates could overflow.
    int64_t sx = 0, sy = 0;
    for (const auto& p : FPoints) {
        b.Left = std::min(b.Left, p->X()), b.Top = std::min(b.Top, p->Y());
        b.Right = std::max(b.Right, p->X()), b.Bottom = std::max(b.Bottom, p->Y());
        sx += p->X(), sy += p->Y();
    }
    FBound = b;
    // The centre stays fixed during a rotation. The drag angle is measured from it, so letting it
    // follow the rounded points would shift the reference between two mouse moves. Otherwise it is
    // the mean of the points: for corners (0,0), (10,0), (10,10) and (0,10) it is (5,5).
    if (FMouseMode != mmRotate) {
        const auto n = int64_t(FPoints.size());
        FRotationCenter = TPoint{int32_t(sx / n), int32_t(sy / n)};
    }
}

// Returns the first point whose square handle contains the position, or -1. The half size is 6
// pixels divided by the zoom and the borders are excluded: at zoom 2 a point at x = 100 is hit
// from 98 to 102. Where handles overlap, the lower index wins.
int32_t TKWPaperPoints::GetSelectedPoint(int32_t AX, int32_t AY) const {
    if (!FEnabled) return -1;
    const float r = 6 / Zoom();
    for (int32_t i = 0; i < PointCount(); ++i) {
        const TKWPaperPoint& p = *FPoints[size_t(i)];
        if (float(AX) > float(p.X()) - r && float(AX) < float(p.X()) + r && float(AY) > float(p.Y()) - r && float(AY) < float(p.Y()) + r)
            return i;
    }
    return -1;
}

// Edge i runs from point i to the next one, and the last edge closes the shape back to point 0.
// With four points, edge 3 therefore joins points 3 and 0. Shapes that do not allow edge moves
// have no selectable edges, and neither does a single point.
int32_t TKWPaperPoints::GetSelectedEdge(int32_t AX, int32_t AY) const {
    if (!FEnabled || !FEnableMoveEdge || PointCount() < 2) return -1;
    for (int32_t i = 0; i < PointCount(); ++i) {
        const TKWPaperPoint& a = *FPoints[size_t(i)];
        const TKWPaperPoint& b = *FPoints[size_t((i + 1) % PointCount())];
        if (CheckPointInLine(a.Vector(), b.Vector(), 3 / Zoom(), float(AX), float(AY))) return i;
    }
    return -1;
}

// The rotation handle is a ring, more than 2 and at most 5 pixels from the centre at zoom 1. The
// hole in its middle lets a press exactly on the centre fall through to moving the whole shape.
bool TKWPaperPoints::IsRotationCenterSelected(int32_t AX, int32_t AY) const {
    if (!FEnabled) return false;
    const float d = Distance(PointToVector(FRotationCenter), {float(AX), float(AY)});
    return d > 2 / Zoom() && d <= 5 / Zoom();
}

bool TKWPaperPoints::IsBaseSelected(int32_t AX, int32_t AY) const {
    if (!FVisible || !FEnabled || FPoints.size() < 3) return false;
    std::vector<D3DXVECTOR2> v;
    for (const auto& p : FPoints) v.push_back(p->Vector());
    return PointInPoly(v, float(AX), float(AY));
}

bool TKWPaperPoints::IsSelected(int32_t AX, int32_t AY) { return IsBaseSelected(AX, AY); }

// Looks at the angle at each corner between the directions to its two neighbours and reports
// whether one exceeds the limit. The limit is in radians, about 160 degrees. Fewer than three
// points return false.
bool TKWPaperPoints::IsConcave() const {
    const int32_t n = PointCount();
    for (int32_t i = 0; i < n && n >= 3; ++i) {
        const D3DXVECTOR2 p = FPoints[size_t(i)]->Vector();
        const D3DXVECTOR2 prev = FPoints[size_t((i + n - 1) % n)]->Vector(), next = FPoints[size_t((i + 1) % n)]->Vector();
        if (AngleBetween(prev - p, next - p, true) > 2.7925267f) return true;
    }
    return false;
}

void TKWPaperPoints::OffsetAll(int32_t AX, int32_t AY) {
    for (auto& p : FPoints) p->OffsetPoint(AX, AY);
}

// Decides what a press starts. A right press first cancels a running drag, or edits the point list
// on shapes that allow it. Otherwise the targets are tried from small to large: a point, an edge,
// the rotation ring, then the body. This order matters, because handles lie on or inside the body
// and would be out of reach if the body were tested first. FMouseMode holds the outcome; mmIdle
// means the press hit nothing usable, which the paper reads as a refusal.
void TKWPaperPoints::OnMouseDown(TKWMouseButton AButton, TKWShiftState, int32_t AX, int32_t AY) {
    if (!FEnabled) return;
    if (AButton == mbRight && FMouseMode != mmIdle) {
        // a right press cancels the running drag
        switch (FMouseMode) {
        case mmPoint:
            // In the point and edge modes, FStartDragPos and FStartDragPos1 hold the old
            // coordinates of the dragged points, so they can be put back directly.
            if (FSelectedPoint >= 0 && FSelectedPoint < PointCount()) FPoints[size_t(FSelectedPoint)]->SetPoint(FStartDragPos.X, FStartDragPos.Y);
            break;
        case mmEdge:
            if (FSelectedEdge >= 0 && FSelectedEdge < PointCount()) {
                FPoints[size_t(FSelectedEdge)]->SetPoint(FStartDragPos.X, FStartDragPos.Y);
                FPoints[size_t((FSelectedEdge + 1) % PointCount())]->SetPoint(FStartDragPos1.X, FStartDragPos1.Y);
            }
            break;
        // In this mode FStartDragPos is where the button went down, so the shape is shifted by the
        // difference: pressed at (10,10) and cancelled at (40,25), it moves by (-30,-15).
        case mmMove: OffsetAll(FStartDragPos.X - AX, FStartDragPos.Y - AY); break;
        case mmRotate:
            // Rotate leaves the original positions untouched, so the shape from before the turn is
            // still stored in the points.
            for (auto& p : FPoints) p->SetOriginalAsCurrent();
            break;
        default: break;
        }
        // The mode goes back to idle before CalculateBound, so that the rotation centre is
        // recomputed as well.
        FMouseMode = mmIdle;
        CalculateBound();
        return;
    }
    if (AButton == mbRight && InsertsPointsOnEdges()) {
        const int32_t point = GetSelectedPoint(AX, AY);
        // A right click on a point removes it, unless the shape has fewer points than
        // MinRemovablePointCount; the press then goes on to the normal handling below.
        if (point >= 0 && PointCount() >= MinRemovablePointCount()) {
            FPoints.erase(FPoints.begin() + point);
            CalculateBound();
            return;
        }
        if (point < 0) {
            const int32_t edge = GetSelectedEdge(AX, AY);
            if (edge >= 0) {
                // The new point goes between the edge's two ends. For the closing edge of a
                // four-point shape, edge is 3 and the insert position 4, which appends the point
                // at the end of the list.
                FPoints.insert(FPoints.begin() + edge + 1, std::make_unique<TKWPaperPoint>(FPaper, AX, AY, false));
                CalculateBound();
                return;
            }
        }
    }
    FMouseMode = mmIdle;
    FSelectedPoint = GetSelectedPoint(AX, AY);
    if (FEnableMovePoint && FSelectedPoint >= 0) {
        FMouseMode = mmPoint;
        FStartDragPos = IntPoint(FSelectedPoint);
    } else if (FEnableMoveEdge) {
        FSelectedEdge = GetSelectedEdge(AX, AY);
        if (FSelectedEdge >= 0) {
            FMouseMode = mmEdge;
            // Both ends are remembered, because a cancelled edge drag has to restore two points.
            FStartDragPos = IntPoint(FSelectedEdge);
            FStartDragPos1 = IntPoint((FSelectedEdge + 1) % PointCount());
        }
    }
    if (FMouseMode == mmIdle && FEnableRotate && IsRotationCenterSelected(AX, AY)) {
        FMouseMode = mmRotate;
        FRotate = 0;
        // Rotation keeps the press position as well as the direction from the centre to it. The
        // first is the point the shape turns about, the second is the direction the angle is
        // measured from.
        FStartDragPos = {AX, AY};
        FStartRotateDir = D3DXVECTOR2{float(AX), float(AY)} - PointToVector(FRotationCenter);
    }
    if (FMouseMode == mmIdle && FEnableMove && IsSelected(AX, AY)) {
        FMouseMode = mmMove;
        FStartDragPos = {AX, AY};
    }
    // Later moves compute their offsets from this position, so it is set whatever the press has
    // hit.
    FDragPos = {AX, AY};
    FSelected = FMouseMode != mmIdle;
}

// Continues what OnMouseDown has started. In idle mode no point changes and just the cursor
// reacts; in the drag modes the points follow the pointer and the bound is refreshed for the next
// event.
void TKWPaperPoints::OnMouseMove(TKWShiftState, int32_t AX, int32_t AY) {
    if (!FEnabled) return;
    switch (FMouseMode) {
    case mmIdle: {
        // hovering changes only the cursor
        const int32_t point = GetSelectedPoint(AX, AY), edge = point < 0 ? GetSelectedEdge(AX, AY) : -1;
        const bool body = IsSelected(AX, AY), ring = FEnableRotate && IsRotationCenterSelected(AX, AY);
        if (point >= 0 || edge >= 0 || body || ring) {
            if (FEnableMove && body) Screen().SetCursor(crSizeAll);
            // Handle cursors appear for the selected shape alone, since that is the one whose
            // handles are painted and which is offered the press first.
            if (FPaper && FPaper->Selected() == this) {
                if (point >= 0)
                    Screen().SetCursor(crSizeAll);
                else if (edge >= 0)
                    Screen().SetCursor(crDrag);
                else if (ring)
                    Screen().SetCursor(crHelp);
            }
        }
        FDragPos = {AX, AY};
        break;
    }
    case mmPoint:
        if (FSelectedPoint >= 0 && FSelectedPoint < PointCount()) FPoints[size_t(FSelectedPoint)]->SetPoint(AX, AY);
        CalculateBound();
        break;
    case mmEdge: {
        if (FSelectedEdge < 0 || FSelectedEdge >= PointCount()) break;
        TKWPaperPoint& a = *FPoints[size_t(FSelectedEdge)];
        TKWPaperPoint& b = *FPoints[size_t((FSelectedEdge + 1) % PointCount())];
        const D3DXVECTOR2 mouse{float(AX), float(AY)};
        // The offset is the perpendicular from the edge's line to the pointer, so the edge moves
        // parallel to itself and keeps its length. For an edge (0,0)-(10,0) and the pointer at
        // (4,7), the closest point is (4,0) and both ends move by (0,7).
        const TPoint ofs = VectorToPoint(mouse - ClosestPointOnLine(a.Vector(), b.Vector(), mouse));
        const TRect client = FPaper ? FPaper->OwnerClient() : TRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
        // Both ends must stay inside the owner, or neither moves; moving one alone would tilt the
        // edge. Without a paper the rectangle covers the whole integer range.
        if (PointInRect(client, a.X() + ofs.X, a.Y() + ofs.Y) && PointInRect(client, b.X() + ofs.X, b.Y() + ofs.Y)) {
            a.OffsetPoint(ofs.X, ofs.Y);
            b.OffsetPoint(ofs.X, ofs.Y);
            FDragPos = {FDragPos.X + ofs.X, FDragPos.Y + ofs.Y};
        }
        CalculateBound();
        break;
    }
    case mmMove: {
        const int32_t dx = AX - FDragPos.X, dy = AY - FDragPos.Y;
        if (FPaper && FPaper->HoldObjectsInsideClientArea) {
            const TRect ca = FPaper->GetClientArea();
            // The shape may leave the client area by up to 20 pixels on a side. With the area
            // starting at 0 and the bound at 5, a step of -30 would reach -25 and is refused.
            // FDragPos is not updated then, so the next step is measured from the last accepted
            // position.
            if (FBound.Left + dx < ca.Left - 20 || FBound.Top + dy < ca.Top - 20 || FBound.Right + dx > ca.Right + 20 ||
                FBound.Bottom + dy > ca.Bottom + 20)
                break;
        }
        OffsetAll(dx, dy);
        FDragPos = {AX, AY};
        CalculateBound();
        break;
    }
    case mmRotate: {
        const D3DXVECTOR2 dir = D3DXVECTOR2{float(AX), float(AY)} - PointToVector(FRotationCenter);
        FRotate = AngleBetween(dir, FStartRotateDir, true);
        // The angle is that between the current and the first direction, both seen from
        // FRotationCenter, and the points turn about the press position. Since Rotate starts from
        // the original points, the whole angle is applied each time and not the change since the
        // last move.
        for (auto& p : FPoints) p->Rotate(PointToVector(FStartDragPos), FRotate);
        FDragPos = {AX, AY};
        CalculateBound();
        break;
    }
    default: break;
    }
}

// The aspect affects y alone: with a factor of 4/3, a point at y = 90 moves to 120 and x stays.
// The result also becomes the original position, so a later rotation starts from the changed
// shape.
void TKWPaperPoints::DoImageAspectChange(double AFactor) {
    for (auto& p : FPoints) {
        p->SetPoint(p->X(), RoundHalfEven32(p->Y() * AFactor));
        p->SetCurrentAsOriginal();
    }
    CalculateBound();
}

void TKWPaperPoints::SetCursor() const {
    switch (FMouseMode) {
    case mmIdle: Screen().SetCursor(crDefault); break;
    case mmPoint:
    case mmMove: Screen().SetCursor(crSizeAll); break;
    case mmEdge: Screen().SetCursor(crDrag); break;
    default: break;
    }
}

// Ends the drag. A rotation is made permanent by taking the turned points as the new originals;
// without that, the next rotation would start from the old shape. Idle mode is set before
// CalculateBound, which then recomputes the rotation centre too.
void TKWPaperPoints::OnMouseUp(TKWMouseButton, TKWShiftState, int32_t, int32_t) {
    if (!FEnabled) return;
    if (FMouseMode == mmRotate)
        for (auto& p : FPoints) p->SetCurrentAsOriginal();
    FMouseMode = mmIdle;
    CalculateBound();
}

void TKWPaperPoints::DrawPoints(TKWDirectX& ADirectX) {
    if (!FEnabled || !FPaper) return;
    ADirectX.SetTexture(nullptr);
    ADirectX.SetAlphaTest(false);
    ADirectX.SetAlphaBlend(false);
    TKWDirectXObjectRenderer& r = FPaper->Renderer();
    // Half the handle's side. With the extra pixel on the right and bottom, a handle at zoom 1
    // runs from x - 3 to x + 4, seven pixels with the point in the middle.
    const float h = 3 / Zoom();
    for (const auto& p : FPoints)
        r.RenderTexturedRect(TKWDXRect(float(p->X()) - h, float(p->Y()) - h, float(p->X()) + h + 1, float(p->Y()) + h + 1), PaperHandleColor);
    if (FEnableRotate) r.RenderCircle(FRotationCenter, 5 / Zoom(), 0xFFFF0000, 1.0f, false, 0);
}

// ---- dot

TKWPaperDot::TKWPaperDot(TKWVirtualPaper* APaper, int32_t AX, int32_t AY, bool AVirtual) : TKWPaperPoints(APaper, true, true, false, false) {
    AddPoint(AX, AY, AVirtual);
}

// A dot has no area, so the polygon test of the base class cannot hit it; a circle of 5 pixels
// around the point takes its place.
bool TKWPaperDot::IsSelected(int32_t AX, int32_t AY) {
    return FEnabled && !FPoints.empty() && PointInCircle(FPoints[0]->Vector(), float(AX), float(AY), 5);
}

void TKWPaperDot::Draw(TKWDirectX& ADirectX, const TRect&, bool ASelected) {
    if (!FEnabled || FPoints.empty() || !FPaper) return;
    TKWDirectXObjectRenderer& r = FPaper->Renderer();
    ADirectX.SetAlphaBlend(true);
    const uint8_t red = ASelected ? 255 : 0, green = ASelected ? 0 : 255;
    const TPoint p = FPoints[0]->Point();
    r.RenderHoriztalAlphaLine(p, 6, 0, red, green, 0, 255, 64);
    r.RenderVerticalAlphaLine(p, 6, 0, red, green, 0, 255, 64);
    r.RenderCircle(p, 4 / Zoom(), ASelected ? 0x4DFF0000 : 0x4D00FF00, 1.0f, true, ASelected ? 0x80BF0000 : 0x8000BF00);
    ADirectX.SetAlphaBlend(false);
}

// ---- line

TKWPaperLine::TKWPaperLine(TKWVirtualPaper* APaper, int32_t AX, int32_t AY, int32_t AX1, int32_t AY1, bool AVirtual)
    : TKWPaperPoints(APaper, true, true, false, false) {
    AddPoint(AX, AY, AVirtual);
    AddPoint(AX1, AY1, AVirtual);
}

TKWPaperLine::TKWPaperLine(TKWVirtualPaper* APaper, const IKWDataPtr& AData, bool AVirtual) : TKWPaperPoints(APaper, true, true, false, false) {
    LoadFromKWData(AData, AVirtual);
}

float TKWPaperLine::Length() const { return PointCount() == 2 ? Distance(IntPoint(0), IntPoint(1)) : 0; }

// Moves point 1. SetPoint ignores an index out of range, so nothing happens on a line without its
// second point.
void TKWPaperLine::SetEndPoint(int32_t AX, int32_t AY) { SetPoint(1, AX, AY); }

bool TKWPaperLine::IsSelected(int32_t AX, int32_t AY) {
    return FEnabled && PointCount() == 2 && CheckPointInLine(FPoints[0]->Vector(), FPoints[1]->Vector(), 3, float(AX), float(AY));
}

void TKWPaperLine::Draw(TKWDirectX& ADirectX, const TRect&, bool ASelected) {
    if (!FEnabled || PointCount() != 2 || !FPaper) return;
    ADirectX.SetTexture(nullptr);
    ADirectX.SetAlphaTest(false);
    ADirectX.SetAlphaBlend(true);
    FPaper->Renderer().RenderLine(FPoints[0]->Vector(), FPoints[1]->Vector(), FColor, FBorderColor, 2 / Zoom());
    if (ASelected) DrawPoints(ADirectX);
}

namespace {

// The nested trees of a tree, by position; other items are passed over.
std::vector<IKWDataPtr> ChildrenOf(const IKWDataPtr& AData) {
    std::vector<IKWDataPtr> r;
    if (!AData) return r;
    for (int32_t i = 0; i < AData->GetCount(); ++i)
        if (AData->GetDataTypeByIndex(i) == dtKWData)
            if (IKWDataPtr child = AData->ReadKWData(i)) r.push_back(child);
    return r;
}

// Children with "X" and "Y", one per point.
IKWDataPtr PointListTree(const std::vector<TPoint>& APoints) {
    IKWDataPtr tree = CreateKWData();
    for (TPoint p : APoints) {
        IKWDataPtr child = tree->AddKWData();
        child->WriteInteger("X", p.X);
        child->WriteInteger("Y", p.Y);
    }
    return tree;
}

std::vector<TPoint> PointListOf(const IKWDataPtr& AData) {
    std::vector<TPoint> r;
    for (const IKWDataPtr& child : ChildrenOf(AData)) r.push_back({child->ReadInteger("X"), child->ReadInteger("Y")});
    return r;
}

// Flattens the points to x, y, x, y and so on, so the array is twice as long as the list. Values
// beyond 16 bits are held at the limit: 40000 is stored as 32767 instead of wrapping to a negative
// number.
std::vector<int16_t> ArrayOf(const std::vector<TPoint>& APoints) {
    std::vector<int16_t> r;
    for (TPoint p : APoints) {
        r.push_back(int16_t(std::clamp(p.X, -32768, 32767)));
        r.push_back(int16_t(std::clamp(p.Y, -32768, 32767)));
    }
    return r;
}

}  // namespace

IKWDataPtr TKWPaperLine::SaveToKWData(bool AVirtual) const { return PointListTree(GetPointList(AVirtual)); }

// Takes the first two points of the tree and passes over the others. With fewer than two, the line
// stays without points, which AddLine uses to recognise a tree that holds no line.
void TKWPaperLine::LoadFromKWData(const IKWDataPtr& AData, bool AVirtual) {
    Clear();
    const std::vector<TPoint> p = PointListOf(AData);
    if (p.size() < 2) return;
    AddPoint(p[0].X, p[0].Y, AVirtual);
    AddPoint(p[1].X, p[1].Y, AVirtual);
}

// ---- rectangle

TKWPaperRectangle::TKWPaperRectangle(TKWVirtualPaper* APaper, int32_t AX, int32_t AY, int32_t AX1, int32_t AY1, bool AVirtual)
    : TKWPaperPoints(APaper, true, true, true, false) {
    Build(AX, AY, AX1, AY1, AVirtual);
}

TKWPaperRectangle::TKWPaperRectangle(TKWVirtualPaper* APaper, const IKWDataPtr& AData, bool AVirtual)
    : TKWPaperPoints(APaper, true, true, true, false) {
    LoadFromKWData(AData, AVirtual);
}

// Fixes the corner order the rest of the class depends on: 0 at (AX,AY), 1 at (AX1,AY), 2 at
// (AX1,AY1), 3 at (AX,AY1). Corners 0 and 2 are opposite, so saving these two is enough; MoveSide
// and the drag code find sides by the same indexes.
void TKWPaperRectangle::Build(int32_t AX, int32_t AY, int32_t AX1, int32_t AY1, bool AVirtual) {
    Clear();
    AddPoint(AX, AY, AVirtual);
    AddPoint(AX1, AY, AVirtual);
    AddPoint(AX1, AY1, AVirtual);
    AddPoint(AX, AY1, AVirtual);
}

// Moves one side by setting one coordinate of its two corners. AUp picks the side with the larger
// coordinate: horizontally, corners 1 and 2 (right) against 0 and 3 (left); vertically, corners 2
// and 3 (bottom) against 0 and 1 (top).
void TKWPaperRectangle::MoveSide(bool AHorizontal, bool AUp, int32_t AValue) {
    if (PointCount() != 4) return;
    // the two corners of the side
    const int32_t a = AHorizontal ? (AUp ? 1 : 0) : (AUp ? 2 : 0), b = AHorizontal ? (AUp ? 2 : 3) : (AUp ? 3 : 1);
    for (int32_t i : {a, b}) {
        TKWPaperPoint& p = *FPoints[size_t(i)];
        AHorizontal ? p.SetPoint(AValue, p.Y()) : p.SetPoint(p.X(), AValue);
    }
    CalculateBound();
}

void TKWPaperRectangle::OnMouseMove(TKWShiftState AShift, int32_t AX, int32_t AY) {
    // The base class moves the dragged point or edge first, without regard to right angles; the
    // code below then repairs the other corners from the new positions.
    TKWPaperPoints::OnMouseMove(AShift, AX, AY);
    if (PointCount() != 4) return;
    if (FMouseMode == mmPoint || FMouseMode == mmEdge) {
        // the dragged point's neighbours follow it so that the rectangle stays axis-aligned
        const int32_t i = FMouseMode == mmPoint ? FSelectedPoint : FSelectedEdge;
        auto follow = [&](int32_t AIndex) {
            if (AIndex < 0) return;
            const TKWPaperPoint& p = *FPoints[size_t(AIndex)];
            TKWPaperPoint& prev = *FPoints[size_t((AIndex + 3) % 4)];
            TKWPaperPoint& next = *FPoints[size_t((AIndex + 1) % 4)];
            // With the corner order of Build, an even corner shares x with the one before it and y
            // with the one after it; for an odd corner it is the other way round. Dragging corner
            // 0 to (5,7) thus sets the x of corner 3 to 5 and the y of corner 1 to 7.
            if (AIndex % 2 == 0) {
                prev.SetPoint(p.X(), prev.Y());
                next.SetPoint(next.X(), p.Y());
            } else {
                prev.SetPoint(prev.X(), p.Y());
                next.SetPoint(p.X(), next.Y());
            }
        };
        follow(i);
        // An edge has two moved ends, so the far end has to pull its neighbours along as well.
        if (FMouseMode == mmEdge && i >= 0) follow((i + 1) % 4);
    }
    // corners keep their meaning after a side is dragged across the other
    auto swap = [&](int32_t a, int32_t b) {
        // Exchanges the point objects, not their coordinates, and renumbers the selected point to
        // match. A corner dragged across the opposite side therefore stays under the pointer,
        // though its index has changed.
        std::swap(FPoints[size_t(a)], FPoints[size_t(b)]);
        if (FSelectedPoint == a) FSelectedPoint = b; else if (FSelectedPoint == b) FSelectedPoint = a;
    };
    // If corner 0 is dragged to the right past corner 1, the left and right pairs trade places, so
    // that Left() stays at or below Right(). The next line does the same for top and bottom.
    if (FPoints[1]->X() < FPoints[0]->X()) swap(0, 1), swap(2, 3);
    if (FPoints[3]->Y() < FPoints[0]->Y()) swap(0, 3), swap(1, 2);
    CalculateBound();
}

void TKWPaperRectangle::Draw(TKWDirectX& ADirectX, const TRect&, bool ASelected) {
    if (!FVisible || !FEnabled || PointCount() != 4 || !FPaper) return;
    TKWDirectXObjectRenderer& r = FPaper->Renderer();
    ADirectX.SetTexture(nullptr);
    ADirectX.SetAlphaTest(false);
    ADirectX.SetAlphaBlend(true);
    const TKWDXRect rect{float(Left()), float(Top()), float(Right()), float(Bottom())};
    r.RenderTexturedRect(rect, FColor);
    r.RenderRect(rect, FBorderColor, true);
    if (ASelected) DrawPoints(ADirectX);
    r.SetFVF();
}

// Two opposite corners describe the rectangle completely. Without four corners an empty tree is
// returned.
IKWDataPtr TKWPaperRectangle::SaveToKWData(bool AVirtual) const {
    IKWDataPtr tree = CreateKWData();
    if (PointCount() != 4) return tree;
    const TPoint a = AVirtual ? VirtualPoint(0) : IntPoint(0), b = AVirtual ? VirtualPoint(2) : IntPoint(2);
    tree->WriteInteger("Left", a.X);
    tree->WriteInteger("Top", a.Y);
    tree->WriteInteger("Right", b.X);
    tree->WriteInteger("Bottom", b.Y);
    return tree;
}

void TKWPaperRectangle::LoadFromKWData(const IKWDataPtr& AData, bool AVirtual) {
    Clear();
    if (!AData) return;
    const int32_t l = AData->ReadInteger("Left"), t = AData->ReadInteger("Top"), r = AData->ReadInteger("Right"), b = AData->ReadInteger("Bottom");
    // A rectangle without width or height is not built, and the object keeps no points.
    // AddRectangle takes that as a tree it cannot use and returns null.
    if (r != l && b != t) Build(l, t, r, b, AVirtual);
}

IKWDataPtr TKWPaperRectangle::SaveToArrayKWData() const {
    IKWDataPtr tree = CreateKWData();
    if (PointCount() != 4) return tree;
    const TPoint a = VirtualPoint(0), b = VirtualPoint(2);
    tree->WriteInteger("X0", a.X);
    tree->WriteInteger("X1", b.X);
    tree->WriteInteger("Y0", a.Y);
    tree->WriteInteger("Y1", b.Y);
    return tree;
}

// These keys hold virtual coordinates, matching SaveToArrayKWData, so there is no choice of
// coordinate system here. Empty rectangles are refused as in LoadFromKWData.
void TKWPaperRectangle::LoadFromArrayKWData(const IKWDataPtr& AData) {
    Clear();
    if (!AData) return;
    const int32_t l = AData->ReadInteger("X0"), t = AData->ReadInteger("Y0"), r = AData->ReadInteger("X1"), b = AData->ReadInteger("Y1");
    if (r != l && b != t) Build(l, t, r, b, true);
}

// ---- polygon

TKWPaperPolygon::TKWPaperPolygon(TKWVirtualPaper* APaper, int32_t AX, int32_t AY, bool AVirtual) : TKWPaperPoints(APaper, true, true, true, true) {
    AddPoint(AX, AY, AVirtual);
    FNewPoint = {float(AX), float(AY)};
}

TKWPaperPolygon::TKWPaperPolygon(TKWVirtualPaper* APaper, const std::vector<TPoint>& APoints, bool AVirtual)
    : TKWPaperPoints(APaper, true, true, true, true) {
    SetPointList(APoints, AVirtual);
}

TKWPaperPolygon::TKWPaperPolygon(TKWVirtualPaper* APaper, const std::vector<int16_t>& APoints, bool AVirtual)
    : TKWPaperPoints(APaper, true, true, true, true) {
    // Reads the values in pairs. A single value left at the end is ignored, so seven numbers make
    // three points.
    for (size_t i = 0; i + 1 < APoints.size(); i += 2) AddPoint(APoints[i], APoints[i + 1], AVirtual);
}

TKWPaperPolygon::TKWPaperPolygon(TKWVirtualPaper* APaper, const IKWDataPtr& AData, bool AVirtual)
    : TKWPaperPoints(APaper, true, true, true, true) {
    LoadFromKWData(AData, AVirtual);
}

bool TKWPaperPolygon::IsSelected(int32_t AX, int32_t AY) {
    if (!FVisible || !FEnabled || PointCount() < 3) return false;
    return PointInPolyEx(GetPointList(false), AX, AY);
}

void TKWPaperPolygon::Draw(TKWDirectX& ADirectX, const TRect&, bool ASelected) {
    if (!FVisible || !FEnabled || !FPaper || FPoints.empty()) return;
    ADirectX.SetTexture(nullptr);
    ADirectX.SetAlphaTest(false);
    ADirectX.SetAlphaBlend(true);
    const bool current = FLayer == FPaper->CurrentLayer();
    const std::vector<TPoint> points = GetPointList(false);
    FPaper->Renderer().RenderPolygon(points, current ? BorderColor : InactiveBorderColor);
    ADirectX.SetAlphaBlend(false);
    if (ASelected) DrawPoints(ADirectX);
}

// Shows the outline while it is being clicked together: rubber lines run from the first and from
// the last point to the pointer. Draw takes over the fixed edges from three points on, so the one
// edge of a two-point outline is drawn separately.
void TKWPaperPolygon::DrawCreating(TKWDirectX& ADirectX, const TRect& ATargetRect) {
    if (FPoints.empty() || !FPaper) return;
    TKWDirectXObjectRenderer& r = FPaper->Renderer();
    ADirectX.SetTexture(nullptr);
    ADirectX.SetAlphaBlend(false);
    r.RenderLine(FPoints[0]->Vector(), FNewPoint, BorderColor, 1 / Zoom());
    if (PointCount() == 2) r.RenderLine(FPoints[1]->Vector(), FPoints[0]->Vector(), BorderColor, 1 / Zoom());
    if (PointCount() > 1) r.RenderLine(FPoints.back()->Vector(), FNewPoint, BorderColor, 1 / Zoom());
    if (PointCount() >= 3) Draw(ADirectX, ATargetRect, false);
    DrawPoints(ADirectX);
}

std::vector<int16_t> TKWPaperPolygon::SaveToArray(bool AVirtual) const { return ArrayOf(GetPointList(AVirtual)); }

IKWDataPtr TKWPaperPolygon::SaveToKWData(bool AVirtual) const { return PointListTree(GetPointList(AVirtual)); }

void TKWPaperPolygon::LoadFromKWData(const IKWDataPtr& AData, bool AVirtual) { SetPointList(PointListOf(AData), AVirtual); }

// ---- tripwire

TKWPaperTripWire::TKWPaperTripWire(TKWVirtualPaper* APaper, const std::vector<TPoint>& APoints, bool AVirtual)
    : TKWPaperPoints(APaper, true, true, false, false) {
    FMinPointCount = 2;
    SetPointList(APoints, AVirtual);
    // The pointer position starts at the last point, so DrawCreating finds no distance between
    // them and draws no rubber segment until the mouse moves.
    if (!FPoints.empty()) FNewPoint = FPoints.back()->Vector();
}

TKWPaperTripWire::TKWPaperTripWire(TKWVirtualPaper* APaper, const IKWDataPtr& ACoordsData, bool AVirtual, bool AArraySource)
    : TKWPaperPoints(APaper, true, true, false, false) {
    FMinPointCount = 2;
    AArraySource ? LoadCoordsFromArrayKWData(ACoordsData, AVirtual) : LoadCoordsFromKWData(ACoordsData, AVirtual);
    if (!FPoints.empty()) FNewPoint = FPoints.back()->Vector();
}

// A tripwire is an open path: three points give sections 0 and 1, and the last point is not joined
// to the first. The result is the first section within reach of the position, or -1.
int32_t TKWPaperTripWire::GetSelectedSectionIndex(int32_t AX, int32_t AY) const {
    if (!FEnabled) return -1;
    for (int32_t i = 0; i + 1 < PointCount(); ++i)
        if (CheckPointInLine(FPoints[size_t(i)]->Vector(), FPoints[size_t(i + 1)]->Vector(), 3, float(AX), float(AY))) return i;
    return -1;
}

// The hit test also stores the section it found, or -1 for a miss. Hovering calls this too, so
// LastSelectedSection follows the pointer and not just the clicks.
bool TKWPaperTripWire::IsSelected(int32_t AX, int32_t AY) {
    LastSelectedSection = GetSelectedSectionIndex(AX, AY);
    return LastSelectedSection != -1;
}

// Computes the arrows that show in which direction a section may be crossed. An index without a
// section and a section without length give an empty list; the latter has no direction to stand at
// right angles to.
std::vector<TKWPaperTripWire::TCrossingArrow> TKWPaperTripWire::CrossingArrows(int32_t ASegment) const {
    std::vector<TCrossingArrow> r;
    if (ASegment < 0 || ASegment + 1 >= PointCount()) return r;
    const D3DXVECTOR2 p = FPoints[size_t(ASegment)]->Vector(), q = FPoints[size_t(ASegment + 1)]->Vector();
    const float len = Distance(p, q);
    if (len == 0) return r;
    const float zoom = Zoom(), offset = 7 / zoom;
    // The two arrows sit 7 pixels to either side of the middle, measured along the section, so
    // that they do not cover one another.
    const D3DXVECTOR2 mid = (p + q) * 0.5f, d = q - p, along = (p - q) * (offset / len);
    // With y pointing down, these are the right and left hand of someone walking from p to q. For
    // (0,0)-(100,0), right is (0,1), pointing down the screen, and left is (0,-1).
    const D3DXVECTOR2 right = D3DXVECTOR2{-d.y, d.x} * (1 / len), left = D3DXVECTOR2{d.y, -d.x} * (1 / len);
    const float behind = (LargeArrows ? 8 : 5) / zoom, length = (LargeArrows ? 30 : 18) / zoom;
    auto arrow = [&](D3DXVECTOR2 APos, D3DXVECTOR2 ANormal, bool AForbidden) {
        // The arrow starts a little behind the line and crosses it. For (0,0)-(100,0) at zoom 1
        // with small arrows, the right-hand arrow at x = 43 runs from y = -5 to y = 13.
        const D3DXVECTOR2 start = APos - ANormal * behind;
        r.push_back({start, start + ANormal * length, AForbidden});
    };
    // When two arrows are returned, the right-hand one stands nearer to the section's start and
    // the left-hand one nearer to its end, whichever is forbidden, so switching the direction
    // changes colours and not places. A single arrow stands in the middle.
    switch (ForbiddenDirection) {
    case twfBoth:
        arrow(mid + along, right, true);
        arrow(mid - along, left, true);
        break;
    case twfLeftToRight:
        if (HideGrantedDirection) {
            arrow(mid, right, true);
        } else {
            arrow(mid + along, right, true);
            arrow(mid - along, left, false);
        }
        break;
    case twfRightToLeft:
        if (HideGrantedDirection) {
            arrow(mid, left, true);
        } else {
            arrow(mid - along, left, true);
            arrow(mid + along, right, false);
        }
        break;
    }
    return r;
}

void TKWPaperTripWire::Draw(TKWDirectX& ADirectX, const TRect&, bool) {
    if (!FEnabled || FPoints.empty() || !FPaper) return;
    TKWDirectXObjectRenderer& r = FPaper->Renderer();
    std::vector<D3DXVECTOR2> path;
    for (const auto& p : FPoints) path.push_back(p->Vector());
    // The pointer counts as an extra point just while DrawCreating runs, so finished wires have no
    // loose segment.
    if (FCreating) path.push_back(FNewPoint);
    ADirectX.SetTexture(nullptr);
    ADirectX.SetAlphaBlend(true);
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        // LineColors may be shorter than the path. Segments beyond its end, including the one to
        // the pointer, use the common colour.
        if (i < LineColors.size())
            r.RenderLine(path[i], path[i + 1], LineColors[i], 0xFF008000, 3 / Zoom());
        else
            r.RenderLine(path[i], path[i + 1], FColor, FBorderColor, 3 / Zoom());
    }
    if (!LineIcons.empty()) {
        TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
        // Runs over the fixed points and not over path, so the segment to the pointer gets no
        // icon. A negative ID, a missing manager or an unknown texture skips just that segment's
        // icon.
        for (int32_t i = 0; i + 1 < PointCount() && size_t(i) < LineIcons.size(); ++i) {
            TKWDirectXTexture* icon = mgr && LineIcons[size_t(i)] >= 0 ? mgr->GetTexture(LineIcons[size_t(i)]) : nullptr;
            if (!icon) continue;
            const D3DXVECTOR2 mid = (FPoints[size_t(i)]->Vector() + FPoints[size_t(i + 1)]->Vector()) * 0.5f;
            ADirectX.SetTexture(icon->Texture.Get());
            r.RenderTexturedRect(TKWDXRect(mid.x - 10, mid.y - 10, mid.x + 10, mid.y + 10), 0xFFFFFFFF);
        }
        // The icons left their texture set, and the arrows that follow are plain coloured shapes.
        ADirectX.SetTexture(nullptr);
    }
    if (ShowForbiddenDirections)
        for (int32_t i = 0; i + 1 < PointCount(); ++i)
            for (const TCrossingArrow& a : CrossingArrows(i))
                r.RenderDirection(a.Start, a.End, a.Forbidden ? 0xC8FF0000 : 0xC800FF00, a.Forbidden ? 0xFF800000 : 0xFF008000,
                                  (LargeArrows ? 6 : 4) / Zoom());
    if (RenderTag && PointCount() >= 2) RenderTagNumber(ADirectX);
    ADirectX.SetAlphaBlend(false);
    // Uses the stored selection flag and not the parameter, which DrawCreating passes as true.
    if (FSelected) DrawPoints(ADirectX);
    if (ShowCounterNames) DrawCounterNames(ADirectX, FRTLName, FLTRName);
}

// An empty name keeps the one set before, so the labels can be switched on or off without
// repeating the names.
void TKWPaperTripWire::SetCounterNames(bool AShow, const std::u16string& ARTLName, const std::u16string& ALTRName) {
    if (!ARTLName.empty()) FRTLName = ARTLName;
    if (!ALTRName.empty()) FLTRName = ALTRName;
    ShowCounterNames = AShow;
}

void TKWPaperTripWire::SetCounterVisible(const std::u16string& AName, bool AVisible) {
    if (AName == FRTLName) RTLVisible = AVisible;
    if (AName == FLTRName) LTRVisible = AVisible;
}

// Places the two labels on either side of the first section, 40 pixels from its middle at zoom 1.
// For (0,0)-(100,0) this gives (50,-40) for ARTL and (50,40) for ALTR. A wire with one point uses
// the pointer position as its other end; if both ends nearly coincide there is no direction, and
// false is returned.
bool TKWPaperTripWire::CounterNamePositions(D3DXVECTOR2& ARTL, D3DXVECTOR2& ALTR) const {
    if (FPoints.empty()) return false;
    const D3DXVECTOR2 a = FPoints[0]->Vector(), b = PointCount() > 1 ? FPoints[1]->Vector() : FNewPoint;
    const D3DXVECTOR2 d = b - a;
    if (D3DXVec2Length(d) < 0.0001f) return false;
    const D3DXVECTOR2 v = D3DXVec2Normalize(d) * (40 / Zoom()), mid = (a + b) * 0.5f;
    ARTL = mid + D3DXVECTOR2{v.y, -v.x};
    ALTR = mid + D3DXVECTOR2{-v.y, v.x};
    return true;
}

void TKWPaperTripWire::DrawCounterNames(TKWDirectX& ADirectX, const std::u16string& ARTLName, const std::u16string& ALTRName) {
    D3DXVECTOR2 rtl, ltr;
    if (!FEnabled || !FPaper || !CounterNamePositions(rtl, ltr)) return;
    const uint32_t format = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    if (RTLVisible) FPaper->RenderLabelForPoint(ADirectX, ARTLName, rtl, format, {100, 100});
    if (LTRVisible) FPaper->RenderLabelForPoint(ADirectX, ALTRName, ltr, format, {100, 100});
}

D3DXVECTOR2 TKWPaperTripWire::TagPosition() const {
    if (PointCount() < 2) return {};
    // Picks the middle section: two points give section 0, three and four give 1, five give 2. The
    // index stays below the last point, so k + 1 exists.
    const int32_t k = (PointCount() - 1) / 2;
    const D3DXVECTOR2 a = FPoints[size_t(k)]->Vector(), b = FPoints[size_t(k + 1)]->Vector(), d = b - a;
    // The tag is moved off the line at right angles. A section without length has no normal, and
    // the zero vector leaves the tag on the point itself.
    const D3DXVECTOR2 n = D3DXVec2Length(d) > 0 ? D3DXVec2Normalize(D3DXVECTOR2{d.y, -d.x}) : D3DXVECTOR2{};
    return (a + b) * 0.5f + n * (5 / Zoom());
}

void TKWPaperTripWire::RenderTagNumber(TKWDirectX& ADirectX) {
    if (!FPaper || PointCount() < 2) return;
    TKWDirectXText* text = KWDirectXText(ADirectX, false);
    if (!text) return;
    // The text object is shared with other drawing code, so the font in use is remembered and put
    // back below.
    const int32_t saved = text->WriteFont();
    if (FPaper->LargeFontID() >= 0) text->SetWriteFont(FPaper->LargeFontID());
    const std::string tag = std::to_string(Tag);
    // The decimal text is plain ASCII, so widening each char gives valid UTF-16.
    FPaper->RenderLabelForPoint(ADirectX, std::u16string(tag.begin(), tag.end()), TagPosition(), DT_CENTER | DT_VCENTER | DT_SINGLELINE, {100, 100},
                                false);
    text->SetWriteFont(saved);
}

void TKWPaperTripWire::DrawCreating(TKWDirectX& ADirectX, const TRect& ATargetRect) {
    // The flag is up for this one call of Draw. It stays down when the pointer is on the last
    // point, which would otherwise add a segment without length.
    FCreating = !FPoints.empty() && Distance(FPoints.back()->Vector(), FNewPoint) != 0;
    Draw(ADirectX, ATargetRect, true);
    FCreating = false;
}

IKWDataPtr TKWPaperTripWire::SaveCoordsToKWData(int32_t& ANumCoords) const {
    ANumCoords = PointCount();
    return PointListTree(GetPointList(true));
}

// Writes sections instead of points: three points become two children, with the middle point
// stored in both. ANumCoords still counts the points, so it is one more than the number of
// children; a single point gives an empty tree and a count of 1.
IKWDataPtr TKWPaperTripWire::SaveCoordsToArrayKWData(int32_t& ANumCoords) const {
    ANumCoords = PointCount();
    IKWDataPtr tree = CreateKWData();
    const std::vector<TPoint> v = GetPointList(true);
    for (size_t i = 0; i + 1 < v.size(); ++i) {
        IKWDataPtr child = tree->AddKWData();
        child->WriteInteger("X0", v[i].X);
        child->WriteInteger("Y0", v[i].Y);
        child->WriteInteger("X1", v[i + 1].X);
        child->WriteInteger("Y1", v[i + 1].Y);
    }
    return tree;
}

void TKWPaperTripWire::LoadCoordsFromKWData(const IKWDataPtr& AData, bool AVirtual) { SetPointList(PointListOf(AData), AVirtual); }

// Rebuilds the path from the first child's start and the end of each child in turn. The start of
// the later children is not read, so the sections have to follow on from one another, as
// SaveCoordsToArrayKWData writes them.
void TKWPaperTripWire::LoadCoordsFromArrayKWData(const IKWDataPtr& AData, bool AVirtual) {
    Clear();
    const std::vector<IKWDataPtr> children = ChildrenOf(AData);
    if (children.empty()) return;
    AddPoint(children[0]->ReadInteger("X0"), children[0]->ReadInteger("Y0"), AVirtual);
    for (const IKWDataPtr& c : children) AddPoint(c->ReadInteger("X1"), c->ReadInteger("Y1"), AVirtual);
}

// ---- the paper

TKWVirtualPaper::TKWVirtualPaper(const TRect& AOwnerClient, TKWVirtualPaperMode AMode, std::function<void()> ARepaint)
    : FOwnerClient(AOwnerClient),
      FMode(AMode),
      FRepaint(std::move(ARepaint)),
      FRenderer(std::make_unique<TKWDirectXObjectRenderer>()),
      FSelectionList(std::make_unique<TKWSelectionList>(this)) {}

TKWVirtualPaper::~TKWVirtualPaper() {
    // The font and the mask texture belong to the registered resource manager and are held here
    // just by ID. If no manager is registered any more, there is nothing to release them through.
    if (FLargeFontID >= 0 || FMaskTextureID >= 0)
        if (TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr()) {
            if (FMaskTextureID >= 0) mgr->DeleteTexture(FMaskTextureID);
            if (FLargeFontID >= 0) mgr->DeleteFont(FLargeFontID);
        }
    FCreating.reset();
    FObjects.clear();
}

// Sets the area the picture occupies and carries the shapes along with it. On the first call there
// is no earlier area to scale from, so the points stay as they are.
void TKWVirtualPaper::SetClientArea(const TRect& AClientArea) {
    if (FHasClientArea && AClientArea != FClientArea) {
        const TRect& from = FClientArea;
        const double fw = from.Right - from.Left, fh = from.Bottom - from.Top;
        const double tw = AClientArea.Right - AClientArea.Left, th = AClientArea.Bottom - AClientArea.Top;
        // Positions are kept relative to the area: a point at x = 25 in an area 0..100 moves to 50
        // when it becomes 0..200. An old area without width or height has no such relation and is
        // skipped.
        if (fw != 0 && fh != 0)
            for (auto& o : FObjects) {
                std::vector<TPoint> points = o->GetPointList(false);
                for (TPoint& p : points)
                    p = {RoundHalfEven32(tw * ((p.X - from.Left) / fw) + AClientArea.Left), RoundHalfEven32(th * ((p.Y - from.Top) / fh) + AClientArea.Top)};
                for (int32_t i = 0; i < int32_t(points.size()); ++i) o->SetPoint(i, points[size_t(i)].X, points[size_t(i)].Y);
            }
    }
    FClientArea = AClientArea;
    FHasClientArea = true;
    FOwnerArea = AClientArea;
    FHasOwnerArea = true;
}

std::vector<TPoint> TKWVirtualPaper::PointsFromNormalizedRange(const std::vector<D3DXVECTOR2>& APoints) const {
    // Points run from the first to the last pixel: with a width of 101, the value 0.5 becomes 50
    // and 1.0 becomes 100.
    const double w = OwnerWidth() - 1, h = OwnerHeight() - 1;
    std::vector<TPoint> r;
    for (D3DXVECTOR2 p : APoints) r.push_back({RoundHalfEven32(w * p.x), RoundHalfEven32(h * p.y)});
    return r;
}

std::vector<D3DXVECTOR2> TKWVirtualPaper::PointsToNormalizedRange(const std::vector<TPoint>& APoints) const {
    // an owner one pixel wide (or less) has only the one position 0
    const double w = OwnerWidth() - 1, h = OwnerHeight() - 1;
    std::vector<D3DXVECTOR2> r;
    for (TPoint p : APoints) r.push_back({w > 0 ? float(p.X / w) : 0.0f, h > 0 ? float(p.Y / h) : 0.0f});
    return r;
}

TKWDXRect TKWVirtualPaper::RectFromNormalizedRange(const TKWDXRect& ARect) const {
    // Rectangles scale by the full size and not by the size less one, because their right and
    // bottom are edges, not pixels. With a width of 100, the value 1.0 becomes 100 here and 99 in
    // PointsFromNormalizedRange.
    const float w = float(OwnerWidth()), h = float(OwnerHeight());
    return TKWDXRect(ARect.Left() * w, ARect.Top() * h, ARect.Right() * w, ARect.Bottom() * h);
}

TKWDXRect TKWVirtualPaper::RectToNormalizedRange(const TKWDXRect& ARect) const {
    const float w = float(OwnerWidth()), h = float(OwnerHeight());
    if (w <= 0 || h <= 0) return TKWDXRect();
    return TKWDXRect(ARect.Left() / w, ARect.Top() / h, ARect.Right() / w, ARect.Bottom() / h);
}

// The client area takes over as soon as it is set. Until then the rectangle from the constructor
// counts.
int32_t TKWVirtualPaper::OwnerWidth() const {
    return FHasClientArea ? FClientArea.Right - FClientArea.Left : FOwnerClient.Right - FOwnerClient.Left;
}

int32_t TKWVirtualPaper::OwnerHeight() const {
    return FHasClientArea ? FClientArea.Bottom - FClientArea.Top : FOwnerClient.Bottom - FOwnerClient.Top;
}

// Keeps the shapes on the same part of the picture when its height-to-width ratio changes. Changes
// up to 0.0001 and values of 0 or less are ignored. Going from 0.75 to 0.5625 gives a factor of
// 4/3, so y = 90 becomes 120.
void TKWVirtualPaper::SetImageAspect(double AAspect) {
    if (std::abs(AAspect - FImageAspect) <= 0.0001 || AAspect <= 0) return;
    // a point's screen y is its virtual y over the aspect: the same place on the picture
    const double factor = FImageAspect / AAspect;
    FImageAspect = AAspect;
    for (auto& o : FObjects) o->DoImageAspectChange(factor);
}

void TKWVirtualPaper::SetPointCorrection(int32_t ASourceWidth, int32_t ADestWidth) {
    // A source width of 0 or less switches the correction off, whatever the destination width is.
    FCorrectSourceWidth = ASourceWidth;
    FCorrectDestWidth = ASourceWidth > 0 ? ADestWidth : -1;
}

// Moves a virtual point from one picture width to another: to pixels of the source width, then x
// is scaled about the centre, then back to virtual with the destination width. From 640 to 320, x
// = 480 becomes (480 - 320) x 0.5 + 160 = 240.
TPoint TKWVirtualPaper::CorrectedVirtualPoint(TPoint AVirtual) const {
    if (FCorrectDestWidth <= 0 || FCorrectSourceWidth <= 0) return AVirtual;
    TPoint screen = ConvertVirtualToScreen(AVirtual, FCorrectSourceWidth);
    screen.X = RoundHalfEven32((screen.X - FCorrectSourceWidth / 2.0) * (double(FCorrectDestWidth) / FCorrectSourceWidth) +
                               FCorrectDestWidth / 2.0);
    return ConvertScreenToVirtual(screen, FCorrectDestWidth);
}

// The library calls take a width and expect y in a picture of height width x aspect, so y is first
// stretched from the owner's height to that one. With an owner of 800 x 400 and aspect 0.75, y =
// 200 becomes 300 of 600. An owner without size gives (0,0) instead of a division by zero.
TPoint TKWVirtualPaper::GetVirtualPoint(int32_t AScreenX, int32_t AScreenY) const {
    const int32_t w = OwnerWidth(), h = OwnerHeight();
    if (w <= 0 || h <= 0) return {0, 0};
    return {kwlib_getVirtualXByPixelX(AScreenX, w),
            kwlib_getVirtualYByPixelY(RoundHalfEven32(double(AScreenY) / h * w * FImageAspect), w)};
}

// The inverse of GetVirtualPoint: the library's y, in a picture of height width x aspect, is
// scaled to the owner's height. For 800 x 400 and aspect 0.75, 300 goes back to 200.
TPoint TKWVirtualPaper::GetScreenPoint(int32_t AVirtualX, int32_t AVirtualY) const {
    const int32_t w = OwnerWidth(), h = OwnerHeight();
    if (w <= 0 || h <= 0) return {0, 0};
    return {kwlib_getPixelXByVirtualX(AVirtualX, w), RoundHalfEven32(double(kwlib_getPixelYByVirtualY(AVirtualY, w)) * h / (w * FImageAspect))};
}

// Common end of the Add functions. The object is owned by FObjects and selected before the
// handlers run, so a handler can already find it. FSelected is assigned directly here, so the
// selection flags of the shapes and the current layer do not change as they would through
// SetSelected.
template <class T>
T* TKWVirtualPaper::Append(std::unique_ptr<T> AObject) {
    T* o = AObject.get();
    FObjects.push_back(std::move(AObject));
    FSelected = o;
    if (OnCreateObject) OnCreateObject(o);
    if (OnSelectionChange) OnSelectionChange(o);
    return o;
}

TKWPaperDot* TKWVirtualPaper::AddDot(int32_t AX, int32_t AY, bool AVirtual) { return Append(std::make_unique<TKWPaperDot>(this, AX, AY, AVirtual)); }

TKWPaperLine* TKWVirtualPaper::AddLine(int32_t AStartX, int32_t AStartY, int32_t AEndX, int32_t AEndY, bool AVirtual) {
    return Append(std::make_unique<TKWPaperLine>(this, AStartX, AStartY, AEndX, AEndY, AVirtual));
}

TKWPaperLine* TKWVirtualPaper::AddLine(const IKWDataPtr& AData, bool AVirtual) {
    // a tree that yields no line adds no point-less object
    auto line = std::make_unique<TKWPaperLine>(this, AData, AVirtual);
    return line->PointCount() == 2 ? Append(std::move(line)) : nullptr;
}

TKWPaperPolygon* TKWVirtualPaper::AddPolygon(const std::vector<TPoint>& APoints, bool AVirtual) {
    if (APoints.size() < 3) return nullptr;
    return Append(std::make_unique<TKWPaperPolygon>(this, APoints, AVirtual));
}

TKWPaperPolygon* TKWVirtualPaper::AddPolygon(const std::vector<int16_t>& APoints, bool AVirtual) {
    // Six values are three x, y pairs, the fewest that enclose an area.
    if (APoints.size() < 6) return nullptr;
    return Append(std::make_unique<TKWPaperPolygon>(this, APoints, AVirtual));
}

TKWPaperPolygon* TKWVirtualPaper::AddPolygon(const IKWDataPtr& AData, bool AVirtual) {
    if (ChildrenOf(AData).size() < 3) return nullptr;
    auto polygon = std::make_unique<TKWPaperPolygon>(this, AData, AVirtual);
    // Loading may leave fewer points than the tree has children, so the finished polygon is
    // counted again. It is not in the list yet, so a refusal calls no handler and leaves no trace.
    return polygon->PointCount() >= 3 ? Append(std::move(polygon)) : nullptr;
}

TKWPaperTripWire* TKWVirtualPaper::AddTripWire(const std::vector<TPoint>& APoints, bool AVirtual) {
    if (APoints.size() < 2) return nullptr;
    return Append(std::make_unique<TKWPaperTripWire>(this, APoints, AVirtual));
}

TKWPaperTripWire* TKWVirtualPaper::AddTripWire(const IKWDataPtr& ACoordsData, bool AVirtual) {
    auto wire = std::make_unique<TKWPaperTripWire>(this, ACoordsData, AVirtual, false);
    return wire->PointCount() >= 2 ? Append(std::move(wire)) : nullptr;
}

TKWPaperTripWire* TKWVirtualPaper::AddTripWireFromArrayKWData(const IKWDataPtr& ACoordsData, bool AVirtual) {
    auto wire = std::make_unique<TKWPaperTripWire>(this, ACoordsData, AVirtual, true);
    return wire->PointCount() >= 2 ? Append(std::move(wire)) : nullptr;
}

TKWPaperRectangle* TKWVirtualPaper::AddRectangle(int32_t AX, int32_t AY, int32_t AX1, int32_t AY1, bool AVirtual) {
    return Append(std::make_unique<TKWPaperRectangle>(this, AX, AY, AX1, AY1, AVirtual));
}

TKWPaperRectangle* TKWVirtualPaper::AddRectangleWireFromArrayKWData(const IKWDataPtr& ACoordsData) {
    // The zero rectangle is a placeholder: LoadFromArrayKWData clears it first, and four corners
    // are there afterwards just when the tree held a usable rectangle.
    auto r = std::make_unique<TKWPaperRectangle>(this, 0, 0, 0, 0, false);
    r->LoadFromArrayKWData(ACoordsData);
    if (r->PointCount() != 4) return nullptr;
    return Append(std::move(r));
}

TKWPaperDirection* TKWVirtualPaper::AddDirection(int32_t AStartX, int32_t AStartY, int32_t AEndX, int32_t AEndY, bool AVirtual) {
    return Append(std::make_unique<TKWPaperDirection>(this, AStartX, AStartY, AEndX, AEndY, AVirtual));
}

TKWPaperThresholdDirection* TKWVirtualPaper::AddThresholdedDirection(int32_t APosX, int32_t APosY, int32_t ALength, double ADirectionInDegree,
                                                                     double ATresholdInDegree, bool AShowThreshold) {
    return Append(std::make_unique<TKWPaperThresholdDirection>(this, APosX, APosY, ALength, ADirectionInDegree, ATresholdInDegree, AShowThreshold));
}

TKWPaperThresholdDirection* TKWVirtualPaper::AddThresholdedDirection(int32_t APosX, int32_t APosY, int32_t ALength) {
    return AddThresholdedDirection(APosX, APosY, ALength, 0, 0, false);
}

TKWPaperPerspctivedDirection* TKWVirtualPaper::AddPersDirection(int32_t AStartX, int32_t AStartY, int32_t AStartX1, int32_t AStartY1, int32_t AEndX,
                                                                int32_t AEndY, int32_t AEndX1, int32_t AEndY1, int32_t AStartThickness,
                                                                int32_t AEndThickness, bool AVirtual) {
    return Append(std::make_unique<TKWPaperPerspctivedDirection>(this, AStartX, AStartY, AStartX1, AStartY1, AEndX, AEndY, AEndX1, AEndY1,
                                                                 AStartThickness, AEndThickness, AVirtual));
}

TKWPaperPerspctiveCalibrator* TKWVirtualPaper::AddPersCalibrator(int32_t AStartX, int32_t AStartY, int32_t AStartX1, int32_t AStartY1, int32_t AEndX,
                                                                 int32_t AEndY, int32_t AEndX1, int32_t AEndY1, TPoint AHeightA, TPoint AHeightB,
                                                                 bool AVirtual) {
    return Append(std::make_unique<TKWPaperPerspctiveCalibrator>(this, AStartX, AStartY, AStartX1, AStartY1, AEndX, AEndY, AEndX1, AEndY1, AHeightA,
                                                                 AHeightB, AVirtual));
}

TKWPaperPerspctivedDirection* TKWVirtualPaper::AddPersDirection(const IKWDataPtr& AData) {
    auto d = std::make_unique<TKWPaperPerspctivedDirection>(this, AData);
    if (!d->HasEndLine()) return nullptr;
    return Append(std::move(d));
}

TKWPaperArrow* TKWVirtualPaper::AddArrow(const std::vector<TPoint>& AMask, bool AVirtual) {
    // an arrow is its four corners: a mask of three cannot make one
    if (AMask.size() < 4) return nullptr;
    return Append(std::make_unique<TKWPaperArrow>(this, AMask, AVirtual));
}

TKWPaperRectangle* TKWVirtualPaper::AddRectangle(const IKWDataPtr& AData, bool AVirtual) {
    auto rect = std::make_unique<TKWPaperRectangle>(this, AData, AVirtual);
    return rect->PointCount() == 4 ? Append(std::move(rect)) : nullptr;
}

// The order matters. The handler runs while the object still exists, the selection list lets go of
// its pointer before the erase destroys it, and the selection is then cleared. The caller's
// pointer is invalid on return.
void TKWVirtualPaper::Delete(TKWPaperPoints* AObject, bool ARepaint) {
    if (!AObject) return;
    if (OnBeforeDeleteObject) OnBeforeDeleteObject(AObject);
    FSelectionList->Remove(AObject);
    std::erase_if(FObjects, [&](const auto& o) { return o.get() == AObject; });
    SetSelected(nullptr);
    if (ARepaint) Repaint();
}

void TKWVirtualPaper::Clear() {
    SetSelected(nullptr);
    FSelectionList->Clear();
    FObjects.clear();
    FImageAspect = 0.75;
}

TKWPaperPoints* TKWVirtualPaper::GetObject(int32_t AIndex) const {
    return AIndex >= 0 && AIndex < ObjectCount() ? FObjects[size_t(AIndex)].get() : nullptr;
}

int32_t TKWVirtualPaper::GetObjectCountByType(TKWVirtualPaperMode AType) const {
    return int32_t(std::count_if(FObjects.begin(), FObjects.end(), [&](const auto& o) { return o->ObjectType() == AType; }));
}

namespace {

// Groups kinds for counting: directions count as lines, arrows as polygons, calibrators as
// corridors. The mapping goes one way, so asking for pmDirection does not count plain lines.
// StartCreating applies its limits per group.
bool IsOfClass(TKWVirtualPaperMode AType, TKWVirtualPaperMode AClass) {
    switch (AClass) {
    case pmLine: return AType == pmLine || AType == pmDirection || AType == pmThresholdedDirection;
    case pmPolygon: return AType == pmPolygon || AType == pmArrow;
    case pmPersDirection: return AType == pmPersDirection || AType == pmCalibrator;
    default: return AType == AClass;
    }
}

}  // namespace

int32_t TKWVirtualPaper::GetObjectCountByClass(TKWVirtualPaperMode AClass) const {
    return int32_t(std::count_if(FObjects.begin(), FObjects.end(), [&](const auto& o) { return IsOfClass(o->ObjectType(), AClass); }));
}

// The index counts matching objects alone, because the decrement runs after the class test has
// succeeded. In a list of line, dot, line, index 1 is the second line. Negative indexes do not
// reach 0 and return null.
TKWPaperPoints* TKWVirtualPaper::GetObjectByClass(int32_t AIndex, TKWVirtualPaperMode AClass) const {
    for (const auto& o : FObjects)
        if (IsOfClass(o->ObjectType(), AClass) && AIndex-- == 0) return o.get();
    return nullptr;
}

// Compares in screen pixels, after converting the given points the same way the stored ones were.
// Start and end must match in this order; the same line drawn the other way round is not found.
TKWPaperLine* TKWVirtualPaper::GetLineByVirtualCoords(TPoint AStart, TPoint AEnd) const {
    const TPoint start = GetScreenPoint(AStart.X, AStart.Y), end = GetScreenPoint(AEnd.X, AEnd.Y);
    for (const auto& o : FObjects)
        if (auto* line = dynamic_cast<TKWPaperLine*>(o.get()); line && line->PointCount() == 2 && line->IntPoint(0) == start && line->IntPoint(1) == end)
            return line;
    return nullptr;
}

// Marks one object as selected and clears the mark on the listed others. Null clears the
// selection.
void TKWVirtualPaper::SetSelected(TKWPaperPoints* ASelected) {
    FSelected = ASelected;
    for (auto& o : FObjects) o->SetSelected(o.get() == ASelected);
    if (ASelected) {
        // The object may not be in FObjects, in which case the loop above has not reached it.
        ASelected->SetSelected(true);
        // The current layer follows the selection. Passing false is needed: with true,
        // SetCurrentLayer would select the layer's first object and call back into this method.
        SetCurrentLayer(ASelected->Layer(), false);
    }
}

// ---- selection list

bool TKWSelectionList::Build(int32_t AX, int32_t AY) {
    // A repeated press on the same pixel keeps the list and returns false, so that a double-click
    // can step through the objects found by the first press.
    if (FPrevBuildCoord == TPoint{AX, AY}) return false;
    FPrevBuildCoord = {AX, AY};
    std::vector<TKWPaperPoints*> found;
    for (int32_t i = 0; i < FVirtualPaper->ObjectCount(); ++i) {
        TKWPaperPoints* o = FVirtualPaper->GetObject(i);
        if (FVirtualPaper->JustSameSelection && o->ObjectType() != FVirtualPaper->Mode()) continue;
        if (o->IsSelected(AX, AY)) found.push_back(o);
    }
    // The same objects as before also count as no change, and DoMouseDown then stays with the
    // current selection. An empty result is treated as new, so that a press on free ground can
    // drop the selection.
    if (!found.empty() && found == FSelections) return false;
    FSelections = std::move(found);
    // Chooses the entry to start from: the first hit in the current layer, overruled by the
    // selected object if it is among the hits. If neither exists the index stays -1 and
    // GetObjectByIndex returns null.
    FActiveIndex = -1;
    for (int32_t i = 0; i < Count(); ++i)
        if (FSelections[size_t(i)]->Layer() == FVirtualPaper->CurrentLayer()) {
            FActiveIndex = i;
            break;
        }
    for (int32_t i = 0; i < Count(); ++i)
        if (FSelections[size_t(i)] == FVirtualPaper->Selected()) FActiveIndex = i;
    return true;
}

// Steps on to the next hit and wraps at the end: from index 2 of three entries it goes to 0. The
// object already selected is passed over, so a double-click shows a change, except when it is the
// single entry.
TKWPaperPoints* TKWSelectionList::Next() {
    if (FSelections.empty()) return nullptr;
    for (int32_t n = 0; n < Count(); ++n) {
        FActiveIndex = FActiveIndex + 1 >= Count() ? 0 : FActiveIndex + 1;
        TKWPaperPoints* o = FSelections[size_t(FActiveIndex)];
        if (o != FVirtualPaper->Selected() || Count() == 1) return o;
    }
    return nullptr;
}

TKWPaperPoints* TKWSelectionList::Prev() {
    if (FSelections.empty()) return nullptr;
    FActiveIndex = FActiveIndex - 1 < 0 ? Count() - 1 : FActiveIndex - 1;
    return FSelections[size_t(FActiveIndex)];
}

void TKWSelectionList::Clear() {
    FSelections.clear();
    FActiveIndex = -1;
    // Makes the next press build the list afresh, even on the same pixel as the last one.
    FPrevBuildCoord = {-1, -1};
}

void TKWSelectionList::Remove(TKWPaperPoints* AObject) {
    const auto it = std::find(FSelections.begin(), FSelections.end(), AObject);
    if (it == FSelections.end()) return;
    const int32_t index = int32_t(it - FSelections.begin());
    FSelections.erase(it);
    // Keeps the index on the same entry after the list has closed up. With three entries and index
    // 2, removing entry 0 gives 1. Removing the active last entry falls back to the new last one,
    // and emptying the list gives -1.
    if (FActiveIndex >= index) FActiveIndex = std::min(FActiveIndex - (FActiveIndex > index ? 1 : 0), Count() - 1);
}

TKWPaperPoints* TKWSelectionList::GetObjectByIndex(int32_t AIndex) const {
    return AIndex >= 0 && AIndex < Count() ? FSelections[size_t(AIndex)] : nullptr;
}

// The new layer gets the next free number and becomes the current one: with two layers, 0 and 1,
// the new one is 2. It is empty, so the selection is dropped.
void TKWVirtualPaper::AddLayer() {
    FCurrentLayer = FLayerCount++;
    SetSelected(nullptr);
}

// Numbers outside the existing layers are ignored. With ASelectFirst the layer's first object
// becomes selected, or none if the layer is empty, and the selection handler runs in both cases.
// The layer handler runs just when the number has really changed.
void TKWVirtualPaper::SetCurrentLayer(int32_t ALayer, bool ASelectFirst) {
    if (ALayer < 0 || ALayer >= FLayerCount) return;
    const bool changed = ALayer != FCurrentLayer;
    FCurrentLayer = ALayer;
    if (ASelectFirst) {
        TKWPaperPoints* first = nullptr;
        for (auto& o : FObjects)
            if (o->Layer() == ALayer) {
                first = o.get();
                break;
            }
        SetSelected(first);
        if (OnSelectionChange) OnSelectionChange(first);
    }
    if (changed && OnLayerChange) OnLayerChange(ALayer);
}

void TKWVirtualPaper::DeleteObjectsInCurrentLayer() {
    // The selection is dropped before the erase, so FSelected does not keep pointing at a
    // destroyed object.
    if (FSelected && FSelected->Layer() == FCurrentLayer) SetSelected(nullptr);
    std::erase_if(FObjects, [&](const auto& o) { return o->Layer() == FCurrentLayer; });
}

// Removes the current layer with its objects and closes the gap in the numbering. With layers 0,
// 1, 2 and layer 1 current, the objects of layer 2 move to layer 1 and layer 0 becomes current.
// The last layer cannot be removed.
void TKWVirtualPaper::DeleteCurrentLayer() {
    if (FLayerCount <= 1) return;
    DeleteObjectsInCurrentLayer();
    for (auto& o : FObjects)
        if (o->Layer() > FCurrentLayer) o->SetLayer(o->Layer() - 1);
    --FLayerCount;
    SetCurrentLayer(std::max(FCurrentLayer - 1, 0), true);
}

int32_t TKWVirtualPaper::GetObjectCountByLayer(int32_t ALayer) const {
    return int32_t(std::count_if(FObjects.begin(), FObjects.end(), [&](const auto& o) { return o->Layer() == ALayer; }));
}

// ---- mouse

bool TKWVirtualPaper::DoMouseDown(TKWMouseButton AButton, TKWShiftState AShift, int32_t AX, int32_t AY) {
    // Offers the press to the selected object. If it starts a drag, FInModify is set and later
    // mouse moves go straight to that object; an object left idle has refused the press.
    auto offer = [&]() {
        if (!FSelected) return false;
        FSelected->OnMouseDown(AButton, AShift, AX, AY);
        if (FSelected->Mode() == TKWPaperPoints::mmIdle) return false;
        FSelected->SetCursor();
        Repaint();
        FInModify = true;
        return true;
    };
    // The handler runs on a real change alone, so pressing again on the selected object stays
    // silent.
    auto select = [&](TKWPaperPoints* AObject) {
        const bool changed = AObject != FSelected;
        SetSelected(AObject);
        if (changed && OnSelectionChange) OnSelectionChange(AObject);
    };
    TKWPaperPoints* picked = nullptr;
    if (AShift & kwssDouble) {
        // a double-click goes on to the next object under the pointer
        picked = FSelectionList->Next();
        select(picked);
    } else {
        // With a new list, the object selected so far is asked first. Its handles may lie over
        // another shape, and without this the press would change the selection instead of dragging
        // the handle.
        if (FSelectionList->Build(AX, AY)) {
            if (offer()) return true;
            picked = FSelectionList->GetObjectByIndex(FSelectionList->ActiveIndex());
        } else {
            picked = FSelected;
        }
        // nothing listed here: a handle of an object of the current layer just outside its body
        if (!picked)
            for (auto& o : FObjects)
                if (o->Layer() == FCurrentLayer && o->Enabled() && (!JustSameSelection || o->ObjectType() == FMode) &&
                    (o->GetSelectedPoint(AX, AY) >= 0 || o->GetSelectedEdge(AX, AY) >= 0))
                    picked = o.get();
        select(picked);
        // The selection handler may have selected something else. The drag state and mark of the
        // object picked here are then cleared, and the list is emptied so that the next press
        // searches again.
        if (picked && FSelected != picked) {
            // the selection handler chose another object
            picked->OnMouseUp(mbLeft, 0, AX, AY);
            picked->SetSelected(false);
            FSelectionList->Clear();
        }
        // The newly selected object gets the same press, so one press can both select a shape and
        // start moving it.
        if (offer()) return true;
    }
    FInModify = picked != nullptr;
    if (FInModify) Repaint();
    return FInModify;
}

bool TKWVirtualPaper::DoMouseMove(TKWShiftState AShift, int32_t AX, int32_t AY) {
    // While an object is being changed, it alone receives the moves, even when the pointer crosses
    // other shapes.
    if (FInModify) {
        if (FSelected) FSelected->OnMouseMove(AShift, AX, AY);
        Repaint();
        return false;
    }
    // The cross is the default; an object under the pointer may replace it from its own
    // OnMouseMove.
    Screen().SetCursor(crCross);
    for (auto& o : FObjects)
        if (o->Layer() == FCurrentLayer && (!JustSameSelection || o->ObjectType() == FMode)) {
            o->OnMouseMove(AShift, AX, AY);
            if (o->Mode() != TKWPaperPoints::mmIdle) {
                Repaint();
                return true;
            }
        }
    return false;
}

bool TKWVirtualPaper::DoMouseUp(TKWMouseButton AButton, TKWShiftState AShift, int32_t AX, int32_t AY) {
    // The release goes to the listed objects in turn, not just the selected one. FInModify is
    // cleared once they are idle; if one stays busy, the change goes on.
    for (auto& o : FObjects) {
        o->OnMouseUp(AButton, AShift, AX, AY);
        if (o->Mode() != TKWPaperPoints::mmIdle) return true;
    }
    FInModify = false;
    return false;
}

void TKWVirtualPaper::StartCreating(int32_t AX, int32_t AY) {
    // Two limits apply: the total number of objects, and the number of the mode's group as
    // IsOfClass defines it. At either limit the press starts nothing.
    if (ObjectCount() >= MaxObject || GetObjectCountByClass(FMode) >= FMaxObjects[size_t(FMode)]) return;
    const TPoint from = UseDefaultPos ? DefaultPos : TPoint{AX, AY};
    switch (FMode) {
    case pmDot: FCreating = std::make_unique<TKWPaperDot>(this, AX, AY, false); break;
    // Start and end are the same at first; OnMouseMove then drags the end, and the release checks
    // whether the line has become long enough.
    case pmLine: FCreating = std::make_unique<TKWPaperLine>(this, AX, AY, AX, AY, false); break;
    case pmRectangle:
        FCreating = std::make_unique<TKWPaperRectangle>(this, AX, AY, AX, AY, false);
        // The pointer begins by dragging the right and bottom sides. OnMouseMove switches sides
        // when it crosses over.
        FXSideUp = FYSideUp = true;
        break;
    case pmPolygon: FCreating = std::make_unique<TKWPaperPolygon>(this, AX, AY, false); break;
    case pmTripWire: FCreating = std::make_unique<TKWPaperTripWire>(this, std::vector<TPoint>{{AX, AY}}, false); break;
    case pmDirection: FCreating = std::make_unique<TKWPaperDirection>(this, from.X, from.Y, from.X + 1, from.Y, false); break;
    case pmThresholdedDirection: FCreating = std::make_unique<TKWPaperThresholdDirection>(this, from.X, from.Y, 130, 0, 90, true); break;
    case pmPersDirection: FCreating = std::make_unique<TKWPaperPerspctivedDirection>(this, AX, AY, AX, AY, false); break;
    case pmCalibrator: FCreating = std::make_unique<TKWPaperPerspctiveCalibrator>(this, AX, AY, AX, AY, false); break;
    case pmArrow: {
        auto arrow = std::make_unique<TKWPaperArrow>(this, std::vector<TPoint>{{AX - 50, AY}, {AX + 50, AY}, {AX + 50, AY}, {AX - 50, AY}}, false);
        arrow->SetRenderMode({rmConfigure});
        FCreating = std::move(arrow);
        break;
    }
    default: return;  // kinds this paper does not draw with the mouse
    }
    // The handlers see an object that is not yet in FObjects: ObjectCount does not include it, and
    // it may still be discarded.
    if (OnCreateObject) OnCreateObject(FCreating.get());
    if (OnSelectionChange) OnSelectionChange(FCreating.get());
    Repaint();
}

void TKWVirtualPaper::FinishCreating() {
    if (!FCreating) return;
    // The raw pointer is taken before the move, because FCreating is empty afterwards.
    TKWPaperPoints* o = FCreating.get();
    FObjects.push_back(std::move(FCreating));
    SetSelected(o);
}

void TKWVirtualPaper::DiscardCreating() {
    FCreating.reset();
    SetSelected(nullptr);
}

// A press is first offered for selecting and editing. If nothing takes it, a left press starts a
// new object. While an object is being created, presses belong to that object: the left button
// adds points to polygons and tripwires, the right button ends them.
void TKWVirtualPaper::OnMouseDown(TKWMouseButton AButton, TKWShiftState AShift, int32_t AX, int32_t AY) {
    const bool dbl = AShift & kwssDouble;
    if (!FCreating || dbl) {
        // The first click of a double-click may have begun an object. It is dropped here, and the
        // press then selects instead.
        if (dbl && FCreating) DiscardCreating();
        if (DoMouseDown(AButton, AShift, AX, AY)) return;
    }
    // arrows are polygons drawn by dragging, not point by point
    auto* polygon = FCreating && FCreating->ObjectType() == pmPolygon ? static_cast<TKWPaperPolygon*>(FCreating.get()) : nullptr;
    auto* wire = dynamic_cast<TKWPaperTripWire*>(FCreating.get());
    if (AButton == mbLeft) {
        if (!FCreating) {
            StartCreating(AX, AY);
            return;
        }
        if (polygon || wire) {
            // a second press on the same pixel adds no point
            if (FCreating->GetPointByCoord(AX, AY) < 0) FCreating->AddPoint(AX, AY, false);
            Repaint();
            // Reaching the largest number of points ends the shape by the same path as a right
            // click, so both ways share the checks below.
            if (FCreating->IsReachMaxPointCount()) OnMouseDown(mbRight, 0, AX, AY);
        }
        return;
    }
    if (AButton == mbRight && wire) {
        // One point makes no line, so the wire is dropped. Otherwise it joins the list first and
        // the handler runs afterwards, when FSelected already is the finished wire.
        if (wire->PointCount() < 2) {
            DiscardCreating();
        } else {
            FinishCreating();
            if (OnAfterCreateObject) OnAfterCreateObject(FSelected);
        }
    } else if (AButton == mbRight && polygon) {
        // Below three points the outline is dropped. From three points on it is finished once the
        // shape's own minimum is reached; until then it stays open and the right click has no
        // effect on it.
        if (polygon->PointCount() < 3)
            DiscardCreating();
        else if (polygon->IsReachMinPointCount())
            FinishCreating();
    }
    Repaint();
}

void TKWVirtualPaper::OnMouseMove(TKWShiftState AShift, int32_t AX, int32_t AY) {
    if (!FCreating) {
        if (!DoMouseMove(AShift, AX, AY)) Repaint();
        return;
    }
    // The first cast that succeeds decides. Directions and arrows, which count as lines and
    // polygons in IsOfClass, are tested before the plain kinds, so that they get their own way of
    // following the pointer.
    if (auto* threshold = dynamic_cast<TKWPaperThresholdDirection*>(FCreating.get())) {
        threshold->SetDirByCoord(AX, AY);
    } else if (auto* line = dynamic_cast<TKWPaperLine*>(FCreating.get())) {
        line->SetEndPoint(AX, AY);
    } else if (auto* arrow = dynamic_cast<TKWPaperArrow*>(FCreating.get())) {
        arrow->SetEndPoint(AX, AY);
    } else if (auto* corridor = dynamic_cast<TKWPaperPerspctivedDirection*>(FCreating.get())) {
        corridor->SetFirstEndPoint(AX, AY);
    } else if (auto* rect = dynamic_cast<TKWPaperRectangle*>(FCreating.get())) {
        // Changes the dragged side when the pointer crosses the opposite one. Starting at x = 50,
        // a move to 80 sets the right side to 80, coming back to 50 sets it to 50, and going on to
        // 30 switches to the left side, which leaves 30..50.
        if (!FXSideUp && AX > rect->Right()) FXSideUp = true;
        if (AX < rect->Left()) FXSideUp = false;
        if (!FYSideUp && AY > rect->Bottom()) FYSideUp = true;
        if (AY < rect->Top()) FYSideUp = false;
        rect->MoveSide(true, FXSideUp, AX);
        rect->MoveSide(false, FYSideUp, AY);
    } else if (auto* polygon = dynamic_cast<TKWPaperPolygon*>(FCreating.get())) {
        polygon->SetNewPoint(AX, AY);
    } else if (auto* wire = dynamic_cast<TKWPaperTripWire*>(FCreating.get())) {
        wire->SetNewPoint(AX, AY);
    }
    Repaint();
}

void TKWVirtualPaper::OnMouseUp(TKWMouseButton AButton, TKWShiftState AShift, int32_t AX, int32_t AY) {
    if (AButton == mbRight && FCreating) {
        // a right release cancels an object drawn by dragging
        if (FMode != pmPolygon && FMode != pmTripWire && FCreating->IsReachMinPointCount()) {
            DiscardCreating();
            Repaint();
        }
        return;
    }
    if (!FCreating) {
        DoMouseUp(AButton, AShift, AX, AY);
        Repaint();
        return;
    }
    if (AButton != mbLeft) return;
    // Tripwire points are set on the press, so the release has nothing to do.
    if (FMode == pmTripWire) return;
    // The outline is still open here. The handler runs on a left release while points are being
    // added, and the polygon joins the list later, on the right press.
    if (FMode == pmPolygon) {
        if (OnAfterCreateObject) OnAfterCreateObject(FCreating.get());
        Repaint();
        return;
    }
    bool keep = true;
    // Very short drags are taken for clicks and leave no object: a line needs a length of 10
    // pixels, and 20 in direction mode.
    if (auto* line = dynamic_cast<TKWPaperLine*>(FCreating.get())) keep = line->Length() >= (FMode == pmDirection ? 20 : 10);
    if (auto* arrow = dynamic_cast<TKWPaperArrow*>(FCreating.get())) keep = arrow->GetLength() >= 20;
    if (auto* corridor = dynamic_cast<TKWPaperPerspctivedDirection*>(FCreating.get())) keep = corridor->Valid();
    if (auto* rect = dynamic_cast<TKWPaperRectangle*>(FCreating.get())) keep = rect->Right() - rect->Left() >= 1 && rect->Bottom() - rect->Top() >= 1;
    if (!keep) {
        DiscardCreating();
        return;
    }
    // Here the handler runs before the object joins the list, the reverse of the tripwire's order.
    // A handler that looks through the list does not find the object yet.
    if (OnAfterCreateObject) OnAfterCreateObject(FCreating.get());
    FinishCreating();
    Repaint();
}

// ---- drawing

void TKWVirtualPaper::SetStencilTextureCoors(std::span<const D3DXVECTOR2> ATextCoors) {
    // Exactly four corner coordinates switch the custom mapping on. A list of another length
    // switches it off, and an empty one serves to reset it.
    FUseStencilTextCoors = ATextCoors.size() == 4;
    if (FUseStencilTextCoors) std::copy(ATextCoors.begin(), ATextCoors.end(), FStencilTextCoors);
}

void TKWVirtualPaper::RenderPolysDependOnHardware(TKWDirectX& ADirectX) {
    // The way to fill depends on the graphics hardware. With pdtBorder nothing is filled and the
    // polygons show just the outlines from their own Draw.
    switch (KWVideoFeatures().PolygonDrawType) {
    case TKWPolygonDrawType::pdtStencil: RenderPolysWithStencil(ADirectX); break;
    case TKWPolygonDrawType::pdtBitmap: RenderPolysWithBitmap(ADirectX); break;
    case TKWPolygonDrawType::pdtBorder: break;
    }
}

namespace {

// Reorders ARGB to the platform's 0x00BBGGRR and drops the alpha: 0x80FF8000 becomes 0x000080FF.
TColor GdiColor(uint32_t AARGB) { return TColor((AARGB >> 16 & 0xFF) | (AARGB & 0xFF00) | (AARGB & 0xFF) << 16); }

}  // namespace

void TKWVirtualPaper::CreateBitmapFromPolygons(TBitmap& ABitmap, TSize ATargetSize, int32_t AGround) const {
    ABitmap.PixelFormat = pf32bit;
    ABitmap.SetSize(ATargetSize.cx, ATargetSize.cy);
    TCanvas& c = ABitmap.Canvas();
    c.Brush.Style = bsSolid;
    c.Brush.Color = AGround;
    c.FillRect(TRect{0, 0, ATargetSize.cx, ATargetSize.cy});
    auto draw = [&](const TKWPaperPolygon& APolygon) {
        if (APolygon.PointCount() < 3) return;
        std::vector<TPoint> points = APolygon.GetPointList(false);
        // Points are in window pixels, while the bitmap starts at the client area's corner.
        for (TPoint& p : points) p = {p.X - FClientArea.Left, p.Y - FClientArea.Top};
        const bool current = APolygon.Layer() == FCurrentLayer;
        c.Brush.Color = GdiColor(current ? APolygon.Color : APolygon.InactiveColor);
        c.Pen.Color = GdiColor(current ? APolygon.BorderColor : APolygon.InactiveBorderColor);
        // GDI has no alpha, so a border that is fully transparent is left out; any other alpha is
        // drawn solid.
        c.Pen.Style = (current ? APolygon.BorderColor : APolygon.InactiveBorderColor) >> 24 ? psSolid : psClear;
        c.Polygon(points);
    };
    if (FCreating && FCreating->ObjectType() == pmPolygon) draw(static_cast<const TKWPaperPolygon&>(*FCreating));
    for (const auto& o : FObjects)
        if (auto* p = dynamic_cast<const TKWPaperPolygon*>(o.get())) draw(*p);
}

// Draws the polygons with GDI and copies the result into a texture, giving each pixel the alpha
// GDI could not store. The texture is kept between calls and made again when the client area's
// size changes. False means there is no usable texture, and the caller falls back to outlines.
bool TKWVirtualPaper::CreateBitmapTextureFromBitmap(TKWDirectX& ADirectX) {
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    if (!mgr || !ADirectX.D3DDevice()) return false;
    const int32_t w = FClientArea.Right - FClientArea.Left, h = FClientArea.Bottom - FClientArea.Top;
    if (w <= 0 || h <= 0) return false;
    TKWDirectXTexture* t = mgr->GetTexture(FMaskTextureID);
    if (t && (int32_t(t->Width) != w || int32_t(t->Height) != h)) {
        mgr->DeleteTexture(FMaskTextureID);
        t = nullptr;
    }
    if (!t) {
        // A8R8G8B8 rather than the display format: the ground must become transparent
        if (mgr->CreateTexture(&ADirectX, uint32_t(w), uint32_t(h), 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, FMaskTextureID) != D3D_OK) return false;
        t = mgr->GetTexture(FMaskTextureID);
        if (!t) return false;
    }
    // the alpha of each fill colour, which the bitmap cannot carry, and a ground no polygon uses
    std::vector<std::pair<uint32_t, uint8_t>> alphas;
    std::vector<uint32_t> used;
    auto note = [&](const TKWPaperPolygon& APolygon) {
        for (uint32_t c : {APolygon.Color, APolygon.InactiveColor}) alphas.push_back({c & 0xFFFFFF, uint8_t(c >> 24)});
        // Border colours are noted as well, since they also leave pixels in the bitmap that must
        // not be mistaken for the ground.
        for (uint32_t c : {APolygon.Color, APolygon.InactiveColor, APolygon.BorderColor, APolygon.InactiveBorderColor}) used.push_back(c & 0xFFFFFF);
    };
    for (const auto& o : FObjects)
        if (auto* p = dynamic_cast<const TKWPaperPolygon*>(o.get())) note(*p);
    if (FCreating && FCreating->ObjectType() == pmPolygon) note(static_cast<const TKWPaperPolygon&>(*FCreating));
    uint32_t ground = uint32_t(PaperMaskGroundColor);
    // Steps through other greys or tints until the ground matches no colour in use, in at most 256
    // tries. A ground equal to a fill colour would turn that polygon transparent.
    for (int n = 0; n < 256 && std::find(used.begin(), used.end(), ground) != used.end(); ++n) ground = (ground + 0x010101) & 0xFFFFFF;
    TBitmap bitmap;
    CreateBitmapFromPolygons(bitmap, TSize{w, h}, GdiColor(ground));
    D3DLOCKED_RECT lr;
    if (t->Texture->LockRect(0, &lr, nullptr, 0) != D3D_OK) return false;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = bitmap.ScanLine(y);
        // Rows of the locked texture are Pitch bytes apart, which may be more than 4 x w, so the
        // row address is computed from the pitch.
        auto* dst = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + size_t(y) * uint32_t(lr.Pitch));
        for (int32_t x = 0; x < w; ++x) {
            // The bitmap stores blue, green, red; this puts the pixel in the same order as the
            // noted colours, so they can be compared directly.
            const uint32_t rgb = uint32_t(src[4 * x + 2]) << 16 | uint32_t(src[4 * x + 1]) << 8 | src[4 * x];
            uint32_t a = 0xFF;
            if (rgb == ground) {
                a = 0;
            } else {
                // The first fill colour with the same RGB supplies the alpha: a fill of 0x4000FF00
                // turns its 0x00FF00 pixels to alpha 0x40. Two polygons that differ in alpha alone
                // thus share the first one's value. Border pixels match no entry, unless a fill
                // has their colour, and stay opaque.
                for (const auto& [c, alpha] : alphas)
                    if (c == rgb) {
                        a = alpha;
                        break;
                    }
            }
            dst[x] = a << 24 | rgb;
        }
    }
    t->Texture->UnlockRect(0);
    return true;
}

void TKWVirtualPaper::RenderPolysWithBitmap(TKWDirectX& ADirectX) {
    if (!ADirectX.D3DDevice()) return;
    FRenderer->SetDirectX(&ADirectX);
    if (!FHasClientArea) SetClientArea(FOwnerClient);
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    if (!CreateBitmapTextureFromBitmap(ADirectX) || !mgr || !mgr->GetTexture(FMaskTextureID)) {
        // no mask texture: outlines only
        if (FCreating && FCreating->ObjectType() == pmPolygon) FCreating->Draw(ADirectX, FClientArea, true);
        for (auto& o : FObjects)
            if (dynamic_cast<TKWPaperPolygon*>(o.get())) o->Draw(ADirectX, FClientArea, false);
        return;
    }
    // The mask is as large as the client area, one texel for each pixel. Filtering would blend the
    // ground colour into the polygon edges.
    ADirectX.SetFilter(false);
    ADirectX.SetBlendOp(D3DBLENDOP_ADD);
    ADirectX.SetTextureID(FMaskTextureID);
    ADirectX.SetAlphaTest(false);
    ADirectX.SetAlphaBlend(true);
    ADirectX.SetTextureAddressMode(D3DTADDRESS_CLAMP);
    // White leaves the texture's own colours and alpha unchanged.
    FRenderer->RenderTexturedRect(TKWDXRect(FClientArea), 0xFFFFFFFF);
    ADirectX.SetTexture(nullptr);
    ADirectX.SetFilter(true);
    ADirectX.SetAlphaBlend(false);
    ADirectX.SetTextureAddressMode(D3DTADDRESS_WRAP);
}

// Fills polygons of any outline by counting parity in the stencil buffer. A first pass writes no
// colour and flips the stencil under the polygon's triangles; a second pass paints a rectangle
// where the stencil says inside and sets it back to zero. This needs no triangulation that follows
// the outline, so concave shapes work as well.
void TKWVirtualPaper::RenderPolysWithStencil(TKWDirectX& ADirectX) {
    IDirect3DDevice9* dev = ADirectX.D3DDevice();
    if (!dev) return;
    FRenderer->SetDirectX(&ADirectX);
    if (!FHasClientArea) SetClientArea(FOwnerClient);
    const RECT area = FHasOwnerArea ? FOwnerArea : FClientArea;
    // The parity count has to start from zero, also where an earlier frame or other drawing left
    // values.
    dev->Clear(1, &area, D3DCLEAR_STENCIL, 0, 1.0f, 0);
    if (OnAfterStencilClear) OnAfterStencilClear();
    constexpr uint32_t allChannels = 0xF;
    dev->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    dev->SetRenderState(D3DRS_STENCILENABLE, 1);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    dev->SetRenderState(D3DRS_STENCILREF, 0);
    dev->SetRenderState(D3DRS_STENCILMASK, 0xFFFFFFFF);
    dev->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFFFFFFFF);
    // Inverting turns 0 into all ones and back: a pixel under one triangle ends up set, one under
    // two triangles ends up 0 again and counts as outside.
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INVERT);
    // With colour writes off, the triangles leave marks in the stencil and nothing on the screen.
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    if (UseCurrentTexture) {
        ADirectX.SetFilter(true);
    } else {
        ADirectX.SetTexture(nullptr);
        ADirectX.SetFilter(false);
    }
    ADirectX.SetBlendOp(D3DBLENDOP_ADD);
    ADirectX.SetAlphaTest(false);
    ADirectX.SetAlphaBlend(true);
    auto fill = [&](TKWPaperPolygon& APolygon) {
        if (APolygon.PointCount() < 3) return;
        const std::vector<TPoint> points = APolygon.GetPointList(false);
        const bool current = APolygon.Layer() == FCurrentLayer;
        const uint32_t color = current ? APolygon.Color : APolygon.InactiveColor;
        // the polygon's fan inverts the stencil once per covering triangle: odd counts are inside
        FRenderer->RenderFilledPolygon(points, color);
        // Direct3D compares the reference, 0 here, with the stencil value: LESS passes where the
        // stencil is not zero, which is inside, and EQUAL passes where it is zero, outside.
        dev->SetRenderState(D3DRS_STENCILFUNC, InvertPolygonMode ? D3DCMP_EQUAL : D3DCMP_LESS);
        // Painting also clears the mark, so the next polygon starts on a clean stencil without
        // another Clear.
        dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_ZERO);
        dev->SetRenderState(D3DRS_COLORWRITEENABLE, allChannels);
        // The bound holds the outermost points themselves, so right and bottom are extended by one
        // pixel to include them. Inverted fills and the stencil texture mode cover the whole
        // client area instead.
        const TRect bound = APolygon.Bound();
        const TRect painted = InvertPolygonMode || StencilTextureMode
                                  ? FClientArea
                                  : CropRect(TRect{bound.Left, bound.Top, bound.Right + 1, bound.Bottom + 1}, FClientArea);
        if (UseCurrentTexture && !StencilTextureMode) {
            // a repeating texture, one texel per divider pixels, fixed to the screen
            const float d = float(GDivider);
            // The texture coordinate grows by 1 over as many pixels as the divider says: with a
            // divider of 32, screen x = 64 has coordinate 2. It comes from the screen position and
            // not from the polygon, so the pattern stays still while a shape is dragged.
            FRenderer->RenderTexturedRect(TKWDXRect(painted), color,
                                          TKWDXRect(float(painted.Left) / d, float(painted.Top) / d, float(painted.Right) / d, float(painted.Bottom) / d));
        } else if (FUseStencilTextCoors) {
            FRenderer->RenderTexturedRect(TKWDXRect(painted), color, FStencilTextCoors[0], FStencilTextCoors[1], FStencilTextCoors[2],
                                          FStencilTextCoors[3]);
        } else {
            FRenderer->RenderTexturedRect(TKWDXRect(painted), color);
        }
        // Goes back to the marking state, which the next polygon expects.
        dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
        dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
        dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INVERT);
        if (InvertPolygonMode) {
            // the outside was painted and zeroed: the inside is still set; clear it for the next
            const RECT r{painted.Left, painted.Top, painted.Right, painted.Bottom};
            dev->Clear(1, &r, D3DCLEAR_STENCIL, 0, 1.0f, 0);
        }
    };
    if (auto* creating = dynamic_cast<TKWPaperPolygon*>(FCreating.get())) fill(*creating);
    for (auto& o : FObjects)
        if (auto* p = dynamic_cast<TKWPaperPolygon*>(o.get())) fill(*p);
    // The states set above would affect whatever is drawn next, so depth writes, stencil and
    // colour writes are restored.
    ADirectX.SetFilter(true);
    ADirectX.SetAlphaBlend(false);
    dev->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    dev->SetRenderState(D3DRS_STENCILENABLE, 0);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, allChannels);
}

// Replaces the renderer, so a reference taken from Renderer() earlier is no longer valid. The new
// one has no device until SetDirectX is called on it, as Paint does at its start. Leaving the mode
// resets the zoom to 1.
void TKWVirtualPaper::SetZoomableMode(bool AEnable) {
    FTransformMode = AEnable;
    if (AEnable)
        FRenderer = std::make_unique<TKWDirectXTransformedRenderer>();
    else
        FRenderer = std::make_unique<TKWDirectXObjectRenderer>();
    if (!AEnable) FZoomFactor = 1;
}

void TKWVirtualPaper::SetZoomFactor(float AZoom) {
    // Without the transform mode the zoom is fixed at 1; zero and negative factors are ignored
    // because sizes are divided by it.
    if (FTransformMode && AZoom > 0) FZoomFactor = AZoom;
}

void TKWVirtualPaper::SetPaperTransform(TKWDirectX& ADirectX, const D3DVIEWPORT9& AViewPort, const D3DMATRIX& AProjection, const D3DMATRIX& AView,
                                        const D3DMATRIX& AWorld) {
    if (!FTransformMode) return;
    FRenderer->SetDirectX(&ADirectX);
    IDirect3DDevice9* dev = ADirectX.D3DDevice();
    // Stored before the device is checked, because GetTransformedTextRect needs the matrices to
    // place labels.
    FViewPort = AViewPort, FProjection = AProjection, FView = AView, FWorld = AWorld;
    if (!dev) return;
    ADirectX.SetTexture(nullptr);
    dev->SetViewport(&AViewPort);
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    dev->SetTransform(D3DTS_VIEW, &AView);
    dev->SetTransform(D3DTS_WORLD, &AWorld);
    dev->SetTransform(D3DTS_PROJECTION, &AProjection);
}

// Finds the pixel rectangle for a label at a paper position. The second argument holds distances
// and not coordinates: {100,100,100,100} gives a box of 200 x 200 around the point.
TRect TKWVirtualPaper::GetTransformedTextRect(D3DXVECTOR2 APos, const TRect& LOfsRect) const {
    D3DXVECTOR2 p = APos;
    if (FTransformMode) {
        D3DXMATRIX m, wv;
        const D3DXMATRIX world(FWorld), view(FView), proj(FProjection);
        // The order is world, view, projection, as Direct3D applies them to row vectors.
        D3DXMatrixMultiply(&wv, &world, &view);
        D3DXMatrixMultiply(&m, &wv, &proj);
        const D3DXVECTOR3 in{APos.x, APos.y, 0};
        D3DXVECTOR3 clip;
        D3DXVec3TransformCoord(&clip, &in, &m);
        // Maps clip coordinates from -1..1 to the viewport. With a width of 800 starting at 0, x =
        // 0.5 becomes 1.5 x 800 / 2 = 600. The sign of y is reversed, because clip space points up
        // and the screen points down.
        p = {float(FViewPort.X) + (1 + clip.x) * float(FViewPort.Width) / 2, float(FViewPort.Y) + (1 - clip.y) * float(FViewPort.Height) / 2};
    }
    const TPoint c = VectorToPoint(p);
    return TRect{c.X - LOfsRect.Left, c.Y - LOfsRect.Top, c.X + LOfsRect.Right, c.Y + LOfsRect.Bottom};
}

void TKWVirtualPaper::RenderLabelForPoint(TKWDirectX& ADirectX, const std::u16string& ALabel, D3DXVECTOR2 APoint, uint32_t AFormat, TPoint ABound,
                                          bool ABackground) {
    TKWDirectXText* text = KWDirectXText(ADirectX, false);
    if (!text) return;
    text->RenderText(ALabel, GetTransformedTextRect(APoint, TRect{ABound.X, ABound.Y, ABound.X, ABound.Y}), AFormat, ABackground);
}

// Paints from back to front: the polygon fills, the object being created, then the finished
// objects with their outlines and handles.
void TKWVirtualPaper::Paint(TKWDirectX& ADirectX) {
    FRenderer->SetDirectX(&ADirectX);
    // The large font is made on the first paint, when a device is at hand, and kept until the
    // destructor. While it is missing, RenderTagNumber uses the font already set.
    if (FLargeFontID < 0)
        if (TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr())
            mgr->CreateFont(&ADirectX, 40, 0, 700, 1, 0, DEFAULT_CHARSET, 0, 0, 0, u"Arial", FLargeFontID);
    if (!FHasClientArea) SetClientArea(FOwnerClient);
    if (FMode == pmPolygon || ForceRenderPolys) RenderPolysDependOnHardware(ADirectX);
    if (FCreating) {
        if (FCreating->ObjectType() == pmPolygon)
            static_cast<TKWPaperPolygon*>(FCreating.get())->DrawCreating(ADirectX, FClientArea);
        else if (auto* wire = dynamic_cast<TKWPaperTripWire*>(FCreating.get()))
            wire->DrawCreating(ADirectX, FClientArea);
        else
            FCreating->Draw(ADirectX, FOwnerClient, true);
    }
    PaintObjects(ADirectX);
}

void TKWVirtualPaper::Paint(TKWDirectX& ADirectX, const TKWDXRect& APanel) {
    FRenderer->SetDirectX(&ADirectX);
    if (!FHasClientArea) SetClientArea(FOwnerClient);
    // Limits the stencil clear to the panel being painted, so that the rest of the target keeps
    // its stencil values.
    FOwnerArea = TRect(APanel);
    FHasOwnerArea = true;
    if (FMode == pmPolygon) RenderPolysDependOnHardware(ADirectX);
    if (FCreating) {
        if (FCreating->ObjectType() == pmPolygon)
            static_cast<TKWPaperPolygon*>(FCreating.get())->DrawCreating(ADirectX, TRect(APanel));
        else
            FCreating->Draw(ADirectX, FOwnerClient, true);
    }
    PaintObjects(ADirectX);
}

void TKWVirtualPaper::PaintObjects(TKWDirectX& ADirectX) {
    // Two passes put the current layer on top: the first draws the objects of the other layers,
    // the second those of the current one. Within a layer the list order decides.
    for (int pass = 0; pass < 2; ++pass)
        for (auto& o : FObjects)
            if ((o->Layer() == FCurrentLayer) == (pass == 1) && (!JustSameRender || o->ObjectType() == FMode))
                o->Draw(ADirectX, FClientArea, o.get() == FSelected);
}

// ---- trees

IKWDataPtr TKWVirtualPaper::SavePolysToKWData(int32_t ALayer) const {
    IKWDataPtr tree = CreateKWData();
    // A layer of -1 takes the polygons of all layers. Points are written as virtual coordinates,
    // so the tree can be loaded at another window size.
    for (const auto& o : FObjects)
        if (auto* p = dynamic_cast<const TKWPaperPolygon*>(o.get()); p && (ALayer == -1 || p->Layer() == ALayer)) tree->AddKWData(p->SaveToKWData(true));
    return tree;
}

IKWDataPtr TKWVirtualPaper::SavePolysToArrayKWData(int32_t ALayer) const {
    IKWDataPtr tree = CreateKWData();
    for (const auto& o : FObjects)
        if (auto* p = dynamic_cast<const TKWPaperPolygon*>(o.get()); p && (ALayer == -1 || p->Layer() == ALayer)) tree->AddInt16Array(p->SaveToArray(true));
    return tree;
}

IKWDataPtr TKWVirtualPaper::SavePolysToArrayKWData(int32_t ALayer, const std::function<void(std::vector<int16_t>&)>& ARotate) const {
    IKWDataPtr tree = CreateKWData();
    for (const auto& o : FObjects)
        if (auto* p = dynamic_cast<const TKWPaperPolygon*>(o.get()); p && (ALayer == -1 || p->Layer() == ALayer)) {
            // The callback works on a copy, so it can change the coordinates to be saved without
            // moving the polygon on the paper.
            std::vector<int16_t> array = p->SaveToArray(true);
            if (ARotate) ARotate(array);
            tree->AddInt16Array(array);
        }
    return tree;
}

void TKWVirtualPaper::LoadPolysFromKWData(const IKWDataPtr& AData) {
    // Adds to the objects already there. Children with fewer than three points are skipped, and
    // each polygon that is added becomes the selected one and calls the handlers.
    for (const IKWDataPtr& child : ChildrenOf(AData)) AddPolygon(child, true);
}

void TKWVirtualPaper::LoadPolysFromArrayKWData(const IKWDataPtr& AData) {
    if (!AData) return;
    // Items that are not 16-bit integer arrays are passed over, so other data in the tree does no
    // harm.
    for (int32_t i = 0; i < AData->GetCount(); ++i)
        if (AData->GetDataTypeByIndex(i) == dtArray && AData->GetArrayDataTypeByIndex(i) == dtInt16) AddPolygon(AData->ReadInt16Array(i), true);
}

}  // namespace kw

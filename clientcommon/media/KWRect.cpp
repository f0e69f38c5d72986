/*
 * Builds, combines, scales, hit-tests and stores float rectangles. Edges change through Init, a
 * single-edge setter or a whole-object copy; the first two end in CalcDims, so the cached size,
 * centre and area can be read without recomputing. The arithmetic operators return new rectangles,
 * while Crop, ChangeSize, Melt and Scale work in place. Edges are taken as given and not sorted,
 * so a result may come out reversed.
 */
#include "clientcommon/media/KWRect.h"

#include <algorithm>
#include <cmath>

namespace kw {

namespace {
// Operator results are built from a cleared rectangle through the edge setters.
TKWDXRect FromEdges(float ALeft, float ATop, float ARight, float ABottom) {
    // Each setter refreshes the cached values, so after the last one they match all four edges.
    TKWDXRect r;
    r.SetLeft(ALeft);
    r.SetTop(ATop);
    r.SetRight(ARight);
    r.SetBottom(ABottom);
    return r;
}
}  // namespace

TKWDXRect::TKWDXRect(const TRect& ARect)
    : TKWDXRect(static_cast<float>(ARect.Left), static_cast<float>(ARect.Top), static_cast<float>(ARect.Right),
                static_cast<float>(ARect.Bottom)) {}

void TKWDXRect::Init(float ALeft, float ATop, float ARight, float ABottom) {
    FLeft = ALeft;
    FTop = ATop;
    FRight = ARight;
    FBottom = ABottom;
    CalcDims();
}

void TKWDXRect::Init(float ALeft, float ATop, D3DXVECTOR2 ASize) { Init(ALeft, ATop, ALeft + ASize.x, ATop + ASize.y); }

// Must run after any write to an edge, because Width, Height, Center and Area return these cached
// values. With one axis reversed the area is negative; with both reversed it is positive again.
void TKWDXRect::CalcDims() {
    FDims = {FRight - FLeft, FBottom - FTop};
    FCenter = {(FLeft + FRight) / 2, (FTop + FBottom) / 2};
    FArea = FDims.x * FDims.y;
}

void TKWDXRect::SetLeft(float AValue) {
    FLeft = AValue;
    CalcDims();
}
void TKWDXRect::SetTop(float AValue) {
    FTop = AValue;
    CalcDims();
}
void TKWDXRect::SetRight(float AValue) {
    FRight = AValue;
    CalcDims();
}
void TKWDXRect::SetBottom(float AValue) {
    FBottom = AValue;
    CalcDims();
}

// Edges must fit in int32_t once rounded, as the cast of a larger float is undefined.
TKWDXRect::operator TRect() const {
    return TRect{static_cast<int32_t>(std::floor(FLeft)), static_cast<int32_t>(std::floor(FTop)),
                 static_cast<int32_t>(std::ceil(FRight)), static_cast<int32_t>(std::ceil(FBottom))};
}

// Takes zero-size operands at face value, unlike Melt: (10, 10, 20, 20) + (3, 3, 3, 3) gives (3,
// 3, 20, 20). Any gap between the two rectangles is covered as well.
TKWDXRect operator+(const TKWDXRect& A, const TKWDXRect& B) {
    return FromEdges(std::min(A.FLeft, B.FLeft), std::min(A.FTop, B.FTop), std::max(A.FRight, B.FRight),
                     std::max(A.FBottom, B.FBottom));
}
TKWDXRect operator+(const TKWDXRect& A, D3DXVECTOR2 V) {
    return FromEdges(A.FLeft + V.x, A.FTop + V.y, A.FRight + V.x, A.FBottom + V.y);
}
TKWDXRect operator-(const TKWDXRect& A, D3DXVECTOR2 V) {
    return FromEdges(A.FLeft - V.x, A.FTop - V.y, A.FRight - V.x, A.FBottom - V.y);
}
// Scales about the origin, so the position moves along with the size. A negative factor swaps the
// order of the edges on that axis.
TKWDXRect operator*(const TKWDXRect& A, D3DXVECTOR2 V) {
    return FromEdges(A.FLeft * V.x, A.FTop * V.y, A.FRight * V.x, A.FBottom * V.y);
}
TKWDXRect operator*(const TKWDXRect& A, const TSize& S) {
    return A * D3DXVECTOR2{static_cast<float>(S.cx), static_cast<float>(S.cy)};
}
TKWDXRect operator*(const TKWDXRect& A, float S) { return A * D3DXVECTOR2{S, S}; }

bool operator==(const TKWDXRect& A, const TKWDXRect& B) {
    // Far below the spacing of floats of ordinary size, so this is in effect an exact comparison;
    // CompareRect is the tolerant one.
    constexpr float kEpsilon = 1e-30f;
    auto same = [](float a, float b) { return std::fabs(a - b) <= kEpsilon; };
    return same(A.FLeft, B.FLeft) && same(A.FTop, B.FTop) && same(A.FRight, B.FRight) && same(A.FBottom, B.FBottom);
}

// Rectangles that do not meet leave a reversed result, not an empty one: (0, 0, 10, 10) cropped to
// (20, 0, 30, 10) gives left 20, right 10 and width -10.
void TKWDXRect::Crop(const TKWDXRect& ABoundRect) {
    Init(std::max(FLeft, ABoundRect.FLeft), std::max(FTop, ABoundRect.FTop), std::min(FRight, ABoundRect.FRight),
         std::min(FBottom, ABoundRect.FBottom));
}

TKWDXRect TKWDXRect::GetCropped(const TKWDXRect& ABoundRect) const {
    TKWDXRect r = *this;
    r.Crop(ABoundRect);
    return r;
}

// The sign is opposite to the two-argument overload: a positive AW shrinks here and grows there.
// An AW above half the width or height reverses that axis.
void TKWDXRect::ChangeSize(float AW) { Init(FLeft + AW, FTop + AW, FRight - AW, FBottom - AW); }

void TKWDXRect::ChangeSize(float AW, float AH) { Init(FLeft - AW, FTop - AH, FRight + AW, FBottom + AH); }

// Only a rectangle with both dimensions zero counts as empty; a line of zero width but some height
// still takes part in the union.
void TKWDXRect::Melt(const TKWDXRect& ARect) {
    if (ARect.Width() == 0 && ARect.Height() == 0) return;
    if (Width() == 0 && Height() == 0)
        *this = ARect;
    else
        *this = *this + ARect;
}

void TKWDXRect::Scale(double AScale, TKWRectAligns AAlign) {
    // The old edges are the anchors. For 10..20 scaled by 2, dx is 5 and the edges become 5..25;
    // with raLeft the shift is 10 - 5 = 5, giving 10..30. An axis without an anchor keeps a shift
    // of 0 and stays centred.
    const float oldLeft = FLeft, oldTop = FTop, oldRight = FRight, oldBottom = FBottom;
    const float dx = static_cast<float>(Width() / 2 * (AScale - 1));
    const float dy = static_cast<float>(Height() / 2 * (AScale - 1));
    float left = FLeft - dx, right = FRight + dx, top = FTop - dy, bottom = FBottom + dy;
    float shiftX = 0, shiftY = 0;
    if (AAlign.Contains(TKWRectAlign::raLeft))
        shiftX = oldLeft - left;
    else if (AAlign.Contains(TKWRectAlign::raRight))
        shiftX = oldRight - right;
    if (AAlign.Contains(TKWRectAlign::raTop))
        shiftY = oldTop - top;
    else if (AAlign.Contains(TKWRectAlign::raBottom))
        shiftY = oldBottom - bottom;
    Init(left + shiftX, top + shiftY, right + shiftX, bottom + shiftY);
}

// True when ARect lies within this rectangle, shared edges included. If this rectangle is reversed
// on an axis, no value passes and the result is false.
bool TKWDXRect::IsBoundRect(const TKWDXRect& ARect) const {
    auto inX = [this](float x) { return x >= FLeft && x <= FRight; };
    auto inY = [this](float y) { return y >= FTop && y <= FBottom; };
    return inX(ARect.FLeft) && inX(ARect.FRight) && inY(ARect.FTop) && inY(ARect.FBottom);
}

bool TKWDXRect::IsCollide(const TKWDXRect& ARect) const {
    return ARect.FRight >= FLeft && ARect.FLeft <= FRight && ARect.FBottom >= FTop && ARect.FTop <= FBottom;
}

bool TKWDXRect::IsCollideRigid(const TKWDXRect& ARect) const {
    return ARect.FRight > FLeft && ARect.FLeft < FRight && ARect.FBottom > FTop && ARect.FTop < FBottom;
}

bool TKWDXRect::IsPointInside(const TPoint& APoint) const {
    return IsPointInside(D3DXVECTOR2{static_cast<float>(APoint.X), static_cast<float>(APoint.Y)});
}

// The right and bottom edges count as inside, so two rectangles sharing an edge both contain the
// points on it.
bool TKWDXRect::IsPointInside(D3DXVECTOR2 APoint) const {
    return FLeft <= APoint.x && APoint.x <= FRight && FTop <= APoint.y && APoint.y <= FBottom;
}

bool TKWDXRect::CompareRect(const TKWDXRect& ARect) const {
    constexpr float kTolerance = 0.0001f;
    return std::fabs(FLeft - ARect.FLeft) < kTolerance && std::fabs(FTop - ARect.FTop) < kTolerance &&
           std::fabs(FRight - ARect.FRight) < kTolerance && std::fabs(FBottom - ARect.FBottom) < kTolerance;
}

IKWDataPtr TKWDXRect::SaveToKWData() const {
    IKWDataPtr data = CreateKWData();
    data->WriteDouble("Left", FLeft);
    data->WriteDouble("Right", FRight);
    data->WriteDouble("Top", FTop);
    data->WriteDouble("Bottom", FBottom);
    return data;
}

// Reads by key, so the order in which the keys were written does not matter. Going through Init
// keeps the cached values in step.
void TKWDXRect::LoadFromKWData(const IKWDataPtr& AData) {
    Init(static_cast<float>(AData->ReadDouble("Left", 0)), static_cast<float>(AData->ReadDouble("Top", 0)),
         static_cast<float>(AData->ReadDouble("Right", 1)), static_cast<float>(AData->ReadDouble("Bottom", 1)));
}

}  // namespace kw

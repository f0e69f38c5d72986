#pragma once
// The rectangle of all drawing: four single-precision edges in screen pixels (y grows downwards)
// with the size, centre and area kept up to date after every change of an edge. Nothing keeps
// left <= right or top <= bottom: a reversed rectangle has a negative width or height.

#include <cstdint>
#include <initializer_list>

#include "common/KWData.h"
#include "platform/D3DX9Math.h"
#include "platform/Types.h"

namespace kw {

enum class TKWRectAlign : uint8_t { raLeft, raTop, raRight, raBottom };

// A set of anchors for TKWDXRect::Scale.
class TKWRectAligns {
public:
    constexpr TKWRectAligns() = default;
    constexpr TKWRectAligns(std::initializer_list<TKWRectAlign> AAligns) {
        for (TKWRectAlign a : AAligns) FBits |= Bit(a);
    }
    constexpr bool Contains(TKWRectAlign A) const { return (FBits & Bit(A)) != 0; }

private:
    static constexpr uint8_t Bit(TKWRectAlign A) { return static_cast<uint8_t>(1u << static_cast<unsigned>(A)); }
    uint8_t FBits = 0;
};

class TKWDXRect {
public:
    TKWDXRect() = default;
    TKWDXRect(float ALeft, float ATop, float ARight, float ABottom) { Init(ALeft, ATop, ARight, ABottom); }
    TKWDXRect(float ALeft, float ATop, D3DXVECTOR2 ASize) { Init(ALeft, ATop, ASize); }
    // The integer edges as floats.
    TKWDXRect(const TRect& ARect);  // NOLINT: implicit, as the integer rectangle converts everywhere

    void Init(float ALeft, float ATop, float ARight, float ABottom);
    void Init(float ALeft, float ATop, D3DXVECTOR2 ASize);
    void Clear() { Init(0, 0, 0, 0); }

    float Left() const { return FLeft; }
    float Top() const { return FTop; }
    float Right() const { return FRight; }
    float Bottom() const { return FBottom; }
    void SetLeft(float AValue);
    void SetTop(float AValue);
    void SetRight(float AValue);
    void SetBottom(float AValue);
    float Width() const { return FDims.x; }
    float Height() const { return FDims.y; }
    // Move the right or bottom edge to left + width or top + height.
    void SetWidth(float AValue) { SetRight(FLeft + AValue); }
    void SetHeight(float AValue) { SetBottom(FTop + AValue); }
    D3DXVECTOR2 Center() const { return FCenter; }
    D3DXVECTOR2 LeftTop() const { return {FLeft, FTop}; }
    D3DXVECTOR2 RightTop() const { return {FRight, FTop}; }
    D3DXVECTOR2 LeftBottom() const { return {FLeft, FBottom}; }
    D3DXVECTOR2 RightBottom() const { return {FRight, FBottom}; }
    D3DXVECTOR2 Dims() const { return FDims; }
    float Area() const { return FArea; }

    // Outward to whole pixels: left and top rounded down, right and bottom up.
    operator TRect() const;  // NOLINT: implicit, as drawing code hands rectangles to integer calls

    // Union.
    friend TKWDXRect operator+(const TKWDXRect& A, const TKWDXRect& B);
    friend TKWDXRect operator+(const TKWDXRect& A, D3DXVECTOR2 V);
    friend TKWDXRect operator-(const TKWDXRect& A, D3DXVECTOR2 V);
    friend TKWDXRect operator*(const TKWDXRect& A, D3DXVECTOR2 V);
    friend TKWDXRect operator*(const TKWDXRect& A, const TSize& S);
    friend TKWDXRect operator*(const TKWDXRect& A, float S);
    friend bool operator==(const TKWDXRect& A, const TKWDXRect& B);

    void Crop(const TKWDXRect& ABoundRect);
    TKWDXRect GetCropped(const TKWDXRect& ABoundRect) const;
    // Shrinks: every edge moves inwards by AW.
    void ChangeSize(float AW);
    // Grows: left and right move outwards by AW, top and bottom by AH.
    void ChangeSize(float AW, float AH);
    // Union with ARect, where an empty (zero-size) rectangle on either side counts as nothing.
    void Melt(const TKWDXRect& ARect);
    // Grows about the centre by AScale, then moves back to the anchors (left before right, top
    // before bottom).
    void Scale(double AScale, TKWRectAligns AAlign);

    bool IsBoundRect(const TKWDXRect& ARect) const;
    // Overlapping or touching.
    bool IsCollide(const TKWDXRect& ARect) const;
    // Overlapping; touching edges do not count.
    bool IsCollideRigid(const TKWDXRect& ARect) const;
    bool IsPointInside(const TPoint& APoint) const;
    bool IsPointInside(D3DXVECTOR2 APoint) const;
    // Every edge within 0.0001.
    bool CompareRect(const TKWDXRect& ARect) const;

    // Doubles "Left", "Right", "Top", "Bottom".
    IKWDataPtr SaveToKWData() const;
    // Missing keys read as the rectangle (0, 0, 1, 1).
    void LoadFromKWData(const IKWDataPtr& AData);

private:
    void CalcDims();

    float FArea = 0;
    D3DXVECTOR2 FDims;
    D3DXVECTOR2 FCenter;
    float FLeft = 0;
    float FTop = 0;
    float FRight = 0;
    float FBottom = 0;
};

}  // namespace kw

/*
 * Computes overlay geometry and copies picture planes for the display code. The colour setter
 * writes shared variables, while the other functions work from their arguments, so they can be
 * called in any order. Small private helpers carry the common work: HoldSpan moves one axis for
 * both HoldRectInRect overloads, LineIntAxis does the interpolation behind LineIntX, LineIntY and
 * LineIntRect, and Normal gives the sideways direction for arrows and line hit tests.
 * CheckPointInLine turns its band into a quad and hands it to PointInPoly. The picture functions
 * first pass through PictureFrame, which turns away empty pictures, and then copy row by row.
 */
#include "sdk/visual/render/KWDisplayUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <type_traits>

#include "common/KWProcess.h"
#include "main/target/windll/imgproc_api.h"
#include "platform/Rounding.h"

namespace kw {

namespace {

constexpr float kMinPointDistance = 0.001f;

// Quarter turn of ADir, scaled to length 1: (5, 0) gives (0, 1). A zero vector has no direction,
// so callers rule out coincident points first.
D3DXVECTOR2 Normal(D3DXVECTOR2 ADir) { return D3DXVec2Normalize({-ADir.y, ADir.x}); }

// One axis of HoldRectInRect: the span moved, keeping its length, to start at the bound's low end
// when it starts before it, else to end at the high end when it ends after it. Integer lengths are
// taken in 64 bits and the moved edge saturates, so far-out rectangles stay defined.
template <class T>
void HoldSpan(T& ALow, T& AHigh, T ABoundLow, T ABoundHigh) {
    using Wide = std::conditional_t<std::is_integral_v<T>, int64_t, T>;
    // Brings a 64-bit edge back to T by saturating: a low edge of 2000000000 with length
    // 1000000000 ends at 2147483647 instead of wrapping. Floating-point values pass through
    // unchanged.
    auto narrow = [](Wide AValue) {
        if constexpr (std::is_integral_v<T>)
            return static_cast<T>(
                std::clamp<Wide>(AValue, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
        else
            return AValue;
    };
    // Must be taken before either edge moves, since the branches below overwrite one edge and
    // rebuild the other from this length. The span 90..130 held in 0..100 has length 40 and
    // becomes 60..100.
    const Wide length = Wide(AHigh) - Wide(ALow);
    if (ALow < ABoundLow) {
        ALow = ABoundLow;
        AHigh = narrow(Wide(ALow) + length);
    } else if (AHigh > ABoundHigh) {
        AHigh = ABoundHigh;
        ALow = narrow(Wide(AHigh) - length);
    }
}

}  // namespace

// The byte order is blue, green, red, so 0x241D1A is red 0x1A, green 0x1D, blue 0x24. Pass the
// values through ColorToGDI before using them as ARGB.
void SetDirect3DDisplayColors() {
    KWPanelColor = 0x241D1A;
    KWBorderColor = 0xA89086;
    KWShadowColor = 0x57453F;
    KWPanelColorLight = 0x332925;
    KWGlobalFontColor = 0xDED5CD;
}

// No separator is inserted before "Data" and none follows it, so names appended to the result
// start with their own slash.
std::string DataPath() { return ApplicationDatasPath() + "Data"; }

// Swaps the red and blue bytes, keeps green, and replaces the top byte with full alpha: 0x00241D1A
// becomes 0xFF1A1D24.
uint32_t ColorToGDI(uint32_t AColor) {
    return 0xFF000000u | ((AColor & 0xFFu) << 16) | (AColor & 0xFF00u) | ((AColor >> 16) & 0xFFu);
}

// Both axes take the frame's width, because the vertical axis uses the horizontal unit; passing a
// height for y would change the aspect ratio.
TPoint ConvertScreenToVirtual(TPoint AScreenPoint, int32_t AWidth) {
    return {kwlib_getVirtualXByPixelX(AScreenPoint.X, AWidth), kwlib_getVirtualYByPixelY(AScreenPoint.Y, AWidth)};
}

TPoint ConvertVirtualToScreen(TPoint AVirtualPoint, int32_t AWidth) {
    return {kwlib_getPixelXByVirtualX(AVirtualPoint.X, AWidth), kwlib_getPixelYByVirtualY(AVirtualPoint.Y, AWidth)};
}

// Each corner is converted as a point, so rectangles that share an edge in virtual coordinates
// still share it on the screen.
TRect ConvertVirtualRectToScreen(const TRect& AVirtualRect, int32_t AWidth) {
    const TPoint lt = ConvertVirtualToScreen({AVirtualRect.Left, AVirtualRect.Top}, AWidth);
    const TPoint rb = ConvertVirtualToScreen({AVirtualRect.Right, AVirtualRect.Bottom}, AWidth);
    return {lt.X, lt.Y, rb.X, rb.Y};
}

TRect CreateRect(int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom) {
    return {ALeft, ATop, ARight, ABottom};
}

// With edges 0 and 10 the accepted coordinates are 1 to 9, so a rectangle less than 2 units wide
// or high contains no integer point.
bool PointInRect(const TRect& ARect, int32_t AX, int32_t AY) {
    return AX > ARect.Left && AX < ARect.Right && AY > ARect.Top && AY < ARect.Bottom;
}

// Looser than PointInRect about edges: spans 0..10 and 10..20 collide at 10, although PointInRect
// accepts 10 for neither.
bool CollideRect(const TRect& ARect1, const TRect& ARect2) {
    return !(ARect1.Right < ARect2.Left || ARect1.Left > ARect2.Right || ARect1.Bottom < ARect2.Top ||
             ARect1.Top > ARect2.Bottom);
}

TRect CropRect(const TRect& ASourceRect, const TRect& ABoundRect) {
    // Unlike std::clamp, which is undefined when lo exceeds hi, this order of min and max gives lo
    // for an inverted bound. A source span 50..80 against 0..40 collapses to 40..40.
    auto clamp = [](int32_t v, int32_t lo, int32_t hi) { return std::max(lo, std::min(v, hi)); };
    return {clamp(ASourceRect.Left, ABoundRect.Left, ABoundRect.Right),
            clamp(ASourceRect.Top, ABoundRect.Top, ABoundRect.Bottom),
            clamp(ASourceRect.Right, ABoundRect.Left, ABoundRect.Right),
            clamp(ASourceRect.Bottom, ABoundRect.Top, ABoundRect.Bottom)};
}

TRect HoldRectInRect(const TRect& ASourceRect, const TRect& ADestRect) {
    TRect r = ASourceRect;
    HoldSpan(r.Left, r.Right, ADestRect.Left, ADestRect.Right);
    HoldSpan(r.Top, r.Bottom, ADestRect.Top, ADestRect.Bottom);
    return r;
}

TKWDXRect HoldRectInRect(const TKWDXRect& ASourceRect, const TKWDXRect& ADestRect) {
    // HoldSpan moves edges through references, so they are copied into locals and a new rectangle
    // is built from them.
    float left = ASourceRect.Left(), top = ASourceRect.Top(), right = ASourceRect.Right(),
          bottom = ASourceRect.Bottom();
    HoldSpan(left, right, ADestRect.Left(), ADestRect.Right());
    HoldSpan(top, bottom, ADestRect.Top(), ADestRect.Bottom());
    return {left, top, right, bottom};
}

TRect GetOptimalRect(const TRect& ADisplayRect, int32_t AWidth, int32_t AHeight) {
    if (AWidth <= 0 || AHeight <= 0) return ADisplayRect;
    const float dw = float(ADisplayRect.Width());
    const float dh = float(ADisplayRect.Height());
    // The smaller ratio makes the tighter axis fill the display and leaves the bars on the other.
    // For 1920 x 1080 in 800 x 800 the ratios are 0.74 and 0.417; the second gives 800 x 450, with
    // 175 free above and below.
    const float scale = std::min(dh / float(AHeight), dw / float(AWidth));
    const float w = float(AWidth) * scale;
    const float h = float(AHeight) * scale;
    TRect r;
    r.Left = ADisplayRect.Left + RoundHalfEven32((dw - w) / 2);
    r.Top = ADisplayRect.Top + RoundHalfEven32((dh - h) / 2);
    // Built from the already rounded left edge plus the rounded width, so the size does not depend
    // on how the offset was rounded.
    r.Right = r.Left + RoundHalfEven32(w);
    r.Bottom = r.Top + RoundHalfEven32(h);
    return r;
}

TRect GetCenteredAspectedRect(const TRect& ABoundRect, TSize AAligneRectSize, int32_t AMaxWidth, double AMinScale) {
    // For a bound 1000 x 600, scale 0.5, maximum 400 and size 200 x 50, the width is 400 rather
    // than 500, the height 100, and the offsets 300 and 250. The bound's height plays no part in
    // the size, only in the centring.
    const int32_t w = std::min(AMaxWidth, RoundHalfEven32(ABoundRect.Width() * AMinScale));
    const int32_t h =
        AAligneRectSize.cx == 0 ? 0 : RoundHalfEven32(double(w) * AAligneRectSize.cy / AAligneRectSize.cx);
    TRect r;
    r.Left = ABoundRect.Left + DelphiDiv(ABoundRect.Width() - w, 2);
    r.Top = ABoundRect.Top + DelphiDiv(ABoundRect.Height() - h, 2);
    r.Right = r.Left + w;
    r.Bottom = r.Top + h;
    return r;
}

TRect CheckCornersParity(const TRect& ARect) {
    // Depends on the remainder taking the sign of v: -3 has remainder -1 and goes to -2.
    auto even = [](int32_t v) { return v - DelphiMod(v, 2); };
    return {even(ARect.Left), even(ARect.Top), even(ARect.Right), even(ARect.Bottom)};
}

TRect GetBound(std::span<const TPoint> APoints) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    // Starts inverted so that the first point replaces all four edges. The edges then lie on the
    // outermost points themselves, which PointInRect therefore counts as outside.
    TRect r{kMax, kMax, -kMax, -kMax};
    for (const TPoint& p : APoints) {
        r.Left = std::min(r.Left, p.X);
        r.Top = std::min(r.Top, p.Y);
        r.Right = std::max(r.Right, p.X);
        r.Bottom = std::max(r.Bottom, p.Y);
    }
    return r;
}

float D3DXVec2Dist(D3DXVECTOR2 A, D3DXVECTOR2 B) { return D3DXVec2Length(B - A); }
// A w of 1 makes the result a position, so a translation matrix moves it; with 0 it would be a
// direction.
D3DXVECTOR4 D3DXVec2ToVec4(D3DXVECTOR2 AVec) { return {AVec.x, AVec.y, 0, 1}; }
// Drops z and w without dividing by w, so a projected vector has to be divided before it comes
// here.
D3DXVECTOR2 D3DXVec4ToVec2(const D3DXVECTOR4& AVec) { return {AVec.x, AVec.y}; }
D3DXVECTOR2 D3DXVec3ToVec2(const D3DXVECTOR3& AVec) { return {AVec.x, AVec.y}; }

float AngleBetween(D3DXVECTOR2 A, D3DXVECTOR2 B, bool AIn360) {
    const float la = D3DXVec2Length(A);
    const float lb = D3DXVec2Length(B);
    if (la == 0 || lb == 0) return 0;
    // Rounding can push the quotient slightly past 1 for parallel vectors, and acos would then
    // return NaN.
    const float c = std::clamp(D3DXVec2Dot(A, B) / (la * lb), -1.0f, 1.0f);
    float angle = std::acos(c);
    // acos cannot tell which side B lies on, so the sign of the cross product decides. Opposite
    // vectors have a cross product of 0 and stay at pi.
    if (AIn360 && D3DXVec2CCW(A, B) > 0) angle = 2 * std::numbers::pi_v<float> - angle;
    return angle;
}

// Writes each line as a x + b y = c and solves the pair by Cramer's rule. For (0,0)-(2,2) and
// (0,2)-(2,0), c1 is 0, c2 is -4 and det is -8, which gives (1, 1).
bool VecInt(D3DXVECTOR2 AVecA, D3DXVECTOR2 AVecB, D3DXVECTOR2 AVec2A, D3DXVECTOR2 AVec2B, D3DXVECTOR2& AOut) {
    const double a1 = double(AVecB.y) - AVecA.y;
    const double b1 = double(AVecA.x) - AVecB.x;
    const double c1 = a1 * AVecA.x + b1 * AVecA.y;
    const double a2 = double(AVec2B.y) - AVec2A.y;
    const double b2 = double(AVec2A.x) - AVec2B.x;
    const double c2 = a2 * AVec2A.x + b2 * AVec2A.y;
    const double det = a1 * b2 - a2 * b1;
    // The negated comparison also rejects a NaN determinant. det grows with both segment lengths
    // as well as with the angle, so very short segments are refused even when perpendicular: two
    // of length 0.3 give 0.09.
    if (!(std::fabs(det) >= 0.1)) return false;
    AOut = {float((b2 * c1 - b1 * c2) / det), float((a1 * c2 - a2 * c1) / det)};
    return true;
}

namespace {

// The segment against the line where the coordinate AAxis (&D3DXVECTOR4::x or ::y) equals AAt;
// the crossing's other coordinate must lie in ALow..AHigh.
bool LineIntAxis(const D3DXVECTOR4& AStart, const D3DXVECTOR4& AEnd, float D3DXVECTOR4::*AAxis,
                 float D3DXVECTOR4::*AOther, float ALow, float AHigh, float AAt, D3DXVECTOR4& AInt) {
    const float extent = AEnd.*AAxis - AStart.*AAxis;
    if (!(std::fabs(extent) > 0.0001f)) return false;
    // The fraction of the way from start to end: for (0,0) to (10,20) and the line y = 5, t is
    // 0.25 and the crossing is (2.5, 5).
    const float t = (AAt - AStart.*AAxis) / extent;
    if (!(t >= 0 && t <= 1)) return false;
    // Written before the range test, so AInt can change although the result is false.
    AInt = AStart + (AEnd - AStart) * t;
    return ALow <= AInt.*AOther && AInt.*AOther <= AHigh;
}

}  // namespace

bool LineIntY(const D3DXVECTOR4& AStart, const D3DXVECTOR4& AEnd, float AStartX, float AEndX, float AY,
              D3DXVECTOR4& AInt) {
    return LineIntAxis(AStart, AEnd, &D3DXVECTOR4::y, &D3DXVECTOR4::x, AStartX, AEndX, AY, AInt);
}

bool LineIntX(const D3DXVECTOR4& AStart, const D3DXVECTOR4& AEnd, float AStartY, float AEndY, float AX,
              D3DXVECTOR4& AInt) {
    return LineIntAxis(AStart, AEnd, &D3DXVECTOR4::x, &D3DXVECTOR4::y, AStartY, AEndY, AX, AInt);
}

bool LineIntRect(const TKWDXRect& ARect, const D3DXVECTOR4& AA, const D3DXVECTOR4& AB, D3DXVECTOR4& AStartA,
                 D3DXVECTOR4& AStartB, D3DXVECTOR4& AInt) {
    const D3DXVECTOR4 lt{ARect.Left(), ARect.Top(), 0, 1};
    const D3DXVECTOR4 rt{ARect.Right(), ARect.Top(), 0, 1};
    const D3DXVECTOR4 rb{ARect.Right(), ARect.Bottom(), 0, 1};
    const D3DXVECTOR4 lb{ARect.Left(), ARect.Bottom(), 0, 1};
    // Records the corners only for an edge that was hit. The || chain below stops at the first
    // hit, so p and the corners belong to the same edge.
    auto hit = [&](bool AHit, const D3DXVECTOR4& A, const D3DXVECTOR4& B) {
        if (AHit) {
            AStartA = A;
            AStartB = B;
        }
        return AHit;
    };
    // A local, because a failed edge test may still write its crossing; AInt is assigned only
    // after a hit. The edge order decides the result, not the distance from AA: a segment rising
    // through the bottom and top edges reports the top. One wholly inside crosses nothing.
    D3DXVECTOR4 p;
    if (hit(LineIntY(AA, AB, ARect.Left(), ARect.Right(), ARect.Top(), p), lt, rt) ||
        hit(LineIntX(AA, AB, ARect.Top(), ARect.Bottom(), ARect.Right(), p), rt, rb) ||
        hit(LineIntY(AA, AB, ARect.Left(), ARect.Right(), ARect.Bottom(), p), rb, lb) ||
        hit(LineIntX(AA, AB, ARect.Top(), ARect.Bottom(), ARect.Left(), p), lb, lt)) {
        AInt = p;
        return true;
    }
    return false;
}

float ReScale(float AMin, float AMax, float AValue, float ANewMin, float ANewMax) {
    if (AMax == AMin) return ANewMin;
    // Values outside the source range are extrapolated, not clamped: from 0..10 to 100..200, 5
    // gives 150 and 12 gives 220.
    return ANewMin + (ANewMax - ANewMin) * (AValue - AMin) / (AMax - AMin);
}

bool PointInPoly(std::span<const D3DXVECTOR2> APoints, float AX, float AY) {
    const size_t n = APoints.size();
    if (n < 3) return false;
    bool allPositive = true;
    bool allNotPositive = true;
    for (size_t j = 0; j < n; ++j) {
        const D3DXVECTOR2 a = APoints[j];
        const D3DXVECTOR2 b = APoints[(j + 1) % n];
        // Cross product telling which side of edge a-b the point is on. Accepting all of one sign
        // or all of the other makes the test work for both windings, but a point on an edge gives
        // 0 and so passes for one winding only.
        const float s = (a.x - b.x) * (AY - a.y) - (a.y - b.y) * (AX - a.x);
        if (s > 0)
            allNotPositive = false;
        else
            allPositive = false;
    }
    return allPositive || allNotPositive;
}

bool PointInPolyEx(std::span<const TPoint> APoints, int32_t AX, int32_t AY) {
    const size_t n = APoints.size();
    bool inside = false;
    // j trails i by one and starts at the last point, which closes the polygon. With no points n -
    // 1 wraps, but the loop body never runs.
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const TPoint& pi = APoints[i];
        const TPoint& pj = APoints[j];
        // The half-open range counts a vertex shared by a rising pair of edges once, and skips
        // horizontal edges, which keeps the division below away from zero.
        if ((pi.Y <= AY && AY < pj.Y) || (pj.Y <= AY && AY < pi.Y)) {
            const double x = double(pj.X - pi.X) * (double(AY) - pi.Y) / (double(pj.Y) - pi.Y) + pi.X;
            // Counts crossings to the right of the point. In a square 0..10, the point (5, 5)
            // passes the left edge's x of 0 and toggles once for the right edge at 10, so it is
            // inside.
            if (AX < x) inside = !inside;
        }
    }
    return inside;
}

bool CheckPointInLine(D3DXVECTOR2 AStart, D3DXVECTOR2 AEnd, float AWidth, float AX, float AY) {
    if (D3DXVec2Dist(AStart, AEnd) == 0) return false;
    const D3DXVECTOR2 n = Normal(AEnd - AStart) * AWidth;
    // The corners run around the band in order, as PointInPoly needs a convex outline. The band
    // stops flat at both ends: for (0,0)-(10,0) and width 2 it covers y from -2 to 2, and (11, 0)
    // is outside.
    const D3DXVECTOR2 quad[4] = {AStart + n, AEnd + n, AEnd - n, AStart - n};
    return PointInPoly(quad, AX, AY);
}

bool CreateDirection(D3DXVECTOR2 AStartPoint, D3DXVECTOR2 AEndPoint, float AWidth, std::span<D3DXVECTOR2> APointList) {
    if (APointList.size() < 7 || D3DXVec2Dist(AStartPoint, AEndPoint) < kMinPointDistance) return false;
    const float w = AWidth / 2;
    const D3DXVECTOR2 d = D3DXVec2Normalize(AEndPoint - AStartPoint);
    // The head's base lies 6 half-widths behind the tip. For (0,0) to (100,0) and width 10 it is
    // at x = 70, the shaft runs at y = 5 and -5, and the head's corners are at y = 15 and -15.
    const D3DXVECTOR2 head = AEndPoint - d * (6 * w);
    const D3DXVECTOR2 n = Normal(d) * w;
    // Entries run along one side, through the tip at 3, and back along the other;
    // FitDirectionInPolygon fills the same layout.
    APointList[0] = AStartPoint + n;
    APointList[1] = head + n;
    APointList[2] = head + n * 3;
    APointList[3] = AEndPoint;
    APointList[4] = head - n * 3;
    APointList[5] = head - n;
    APointList[6] = AStartPoint - n;
    return true;
}

void FitDirectionInPolygon(std::span<const D3DXVECTOR2> APolygon, D3DXVECTOR2 AStartPoint, D3DXVECTOR2 AEndPoint,
                           std::span<D3DXVECTOR2> AVectors) {
    if (APolygon.size() < 4 || AVectors.size() < 7) return;
    // Corners 2 and 3 form the tail end and corners 0 and 1 the head end. A quarter of each edge
    // to either side of the centre makes the shaft half as wide as the polygon.
    const D3DXVECTOR2 side = (APolygon[3] - APolygon[2]) * 0.25f;
    const D3DXVECTOR2 reach = (APolygon[0] - APolygon[1]) * 0.25f;
    AVectors[0] = AStartPoint + side;
    AVectors[6] = AStartPoint - side;
    AVectors[2] = APolygon[3] + (APolygon[0] - APolygon[3]) * 0.7f;
    AVectors[4] = APolygon[2] + (APolygon[1] - APolygon[2]) * 0.7f;
    D3DXVECTOR2 p;
    // Where the shaft's sides meet the head's base line, so entries 0, 2, 4 and 6 must be set
    // first. With tail corners (0,40) and (0,0), head corners (100,0) and (100,40), and points
    // (0,20) and (100,20), entries 1 and 5 become (70,10) and (70,30).
    if (VecInt(AVectors[0], AEndPoint + reach, AVectors[2], AVectors[4], p)) AVectors[1] = p;
    if (VecInt(AVectors[6], AEndPoint - reach, AVectors[2], AVectors[4], p)) AVectors[5] = p;
}

bool CreateTriDirection(D3DXVECTOR2 AStartPoint, D3DXVECTOR2 AEndPoint, float AAspect, uint32_t AColor,
                        uint32_t /*ABorder*/, std::span<TKWScreenVertex> APointList) {
    const float length = D3DXVec2Dist(AStartPoint, AEndPoint);
    if (APointList.size() < 3 || length < kMinPointDistance) return false;
    // AAspect is the ratio of base to length, so the triangle keeps its shape at any distance:
    // length 100 with 0.5 gives a base of 50.
    const D3DXVECTOR2 n = Normal(AEndPoint - AStartPoint) * (AAspect / 2 * length);
    const uint32_t color = AColor | 0xFF000000u;
    const D3DXVECTOR2 corners[3] = {AStartPoint + n, AEndPoint, AStartPoint - n};
    for (int i = 0; i < 3; ++i) APointList[size_t(i)] = {corners[i].x, corners[i].y, 0, 1, color, 0, 0};
    return true;
}

// ---------------------------------------------------------------------------------------------
// Plane copies

namespace {

// ARowBytes must fit both pitches; destination bytes beyond it in each row stay as they were. The
// 64-bit pitches keep the row offsets from overflowing.
void CopyRows(uint8_t* ADst, int64_t ADstPitch, const uint8_t* ASrc, int64_t ASrcPitch, int32_t ARows,
              int64_t ARowBytes) {
    for (int32_t y = 0; y < ARows; ++y) std::memcpy(ADst + y * ADstPitch, ASrc + y * ASrcPitch, size_t(ARowBytes));
}

// The picture's frame when it holds pixels of its own format.
AVFrame* PictureFrame(const IKWImagePtr& AImage) {
    // The common gate for the copy functions: a null image, a missing frame or plane 0, or a size
    // that is not positive all come back as null.
    if (!AImage) return nullptr;
    AVFrame* frame = AImage->GetAVFrame();
    if (!frame || !frame->data[0] || frame->width <= 0 || frame->height <= 0) return nullptr;
    return frame;
}

}  // namespace

void MoveKWImage(const IKWImagePtr& AImage, uint8_t* ADest, int32_t ADestPitch) {
    AVFrame* frame = PictureFrame(AImage);
    if (!frame || !ADest || ADestPitch < 1) return;
    const int32_t h = frame->height;
    if (AImage->GetPixelFormat() == TKWPixelFormat::pfYUV420Block) {
        const int64_t chromaPitch = ADestPitch / 2;
        const int32_t ch = h / 2;
        CopyRows(ADest, ADestPitch, frame->data[0], frame->linesize[0], h,
                 std::min<int64_t>(ADestPitch, frame->linesize[0]));
        // For pitch 640 and height 480, V starts at byte 307200 and U at 384000, and the copy ends
        // at 460800. No buffer size is passed, so the caller must provide that much. The frame
        // stores U as plane 1 and V as plane 2, hence plane 2 goes first.
        uint8_t* v = ADest + int64_t(h) * ADestPitch;
        uint8_t* u = v + ch * chromaPitch;
        CopyRows(v, chromaPitch, frame->data[2], frame->linesize[2], ch,
                 std::min<int64_t>(chromaPitch, frame->linesize[2]));
        CopyRows(u, chromaPitch, frame->data[1], frame->linesize[1], ch,
                 std::min<int64_t>(chromaPitch, frame->linesize[1]));
        return;
    }
    CopyRows(ADest, ADestPitch, frame->data[0], frame->linesize[0], h,
             std::min<int64_t>(ADestPitch, frame->linesize[0]));
}

void MoveToKWImage(const IKWImagePtr& AImage, const uint8_t* ASrc, int32_t ASrcPitch) {
    AVFrame* frame = PictureFrame(AImage);
    if (!frame || !ASrc || ASrcPitch < 1) return;
    const int32_t h = frame->height;
    const int32_t ch = h / 2;
    CopyRows(frame->data[0], frame->linesize[0], ASrc, ASrcPitch, h, std::min<int64_t>(ASrcPitch, frame->linesize[0]));
    // Chroma is taken to start right after frame->height luma rows, so the source surface must
    // have that same number of rows.
    const uint8_t* chroma = ASrc + int64_t(h) * ASrcPitch;
    switch (AImage->GetPixelFormat()) {
        case TKWPixelFormat::pfYUV420Block: {
            const int64_t chromaPitch = ASrcPitch / 2;
            CopyRows(frame->data[2], frame->linesize[2], chroma, chromaPitch, ch,
                     std::min<int64_t>(chromaPitch, frame->linesize[2]));
            CopyRows(frame->data[1], frame->linesize[1], chroma + ch * chromaPitch, chromaPitch, ch,
                     std::min<int64_t>(chromaPitch, frame->linesize[1]));
            break;
        }
        // NV12 interleaves U and V in one plane, so its rows keep the full source pitch and only
        // their number is halved.
        case TKWPixelFormat::pfDXVA:
            // Rows as long as the luma rows, kept inside the chroma plane's own pitch.
            if (frame->data[1])
                CopyRows(frame->data[1], frame->linesize[1], chroma, ASrcPitch, ch,
                         std::min<int64_t>({ASrcPitch, frame->linesize[0], frame->linesize[1]}));
            break;
        default: break;
    }
}

HBITMAP CreateBitmapFromRGBKWImage(const IKWImagePtr& AImage) {
    AVFrame* frame = PictureFrame(AImage);
    if (!frame || AImage->GetPixelFormat() != TKWPixelFormat::pfRGB) return 0;
    HBITMAP bitmap = CreateDIBitmap32(frame->width, frame->height);
    if (!bitmap) return 0;
    // Four bytes per pixel, leaving out row padding: width 100 with a line size of 448 copies 400
    // bytes.
    const int64_t rowBytes = std::min<int64_t>(int64_t(frame->width) * 4, frame->linesize[0]);
    for (int32_t y = 0; y < frame->height; ++y)
        std::memcpy(BitmapScanLine(bitmap, y), frame->data[0] + int64_t(y) * frame->linesize[0], size_t(rowBytes));
    // No reference is kept here, so releasing the bitmap falls to the caller.
    return bitmap;
}

}  // namespace kw

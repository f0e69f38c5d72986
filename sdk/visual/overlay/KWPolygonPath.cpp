/*
 * Turns a path into ribbon geometry, then either draws it with a device or fills it into an image.
 * The public render functions reduce their vertices to x/y points and meet in RenderPath, which
 * smooths the points, has TRibbon build triangles and border lines, and picks the output. An image
 * takes precedence and needs no device; only the device route uses borders and arrowheads. TRibbon
 * emits each quad one span late, because the end of a span is known only once the direction of the
 * next one is. The vertex order chosen there matters later, since the image route drops triangles
 * by their winding.
 */
#include "sdk/visual/overlay/KWPolygonPath.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/Rounding.h"
#include "platform/d3d9/D3D9.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw {

namespace {

// A quarter and three quarters of a turn in radians. Both are compared strictly, so a turn equal
// to either bound keeps its sides.
constexpr float kFlipLow = 1.5707964f;
constexpr float kFlipHigh = 4.712389f;
constexpr float kArrowSpacing = 60;
constexpr float kArrowLength = 16;
constexpr float kArrowAspect = 0.65f;

struct TLine {
    D3DXVECTOR2 A, B;
};

TKWScreenVertex Vertex(D3DXVECTOR2 P, uint32_t AColor) { return {P.x, P.y, 0, 1, AColor, 0, 0}; }

// Builder for a single ribbon: Build runs once and leaves its result in Geometry. It keeps only a
// view of the colours, so the caller's array must outlive the call to Build.
class TRibbon {
public:
    TRibbon(float AWidth, std::span<const uint32_t> AColors, uint32_t ABorderColor)
        : FWidth(AWidth), FColors(AColors), FBorderColor(ABorderColor) {}

    // Each usable span is offset to both sides. The first one only sets the start joint and cap;
    // each later one fixes the joint behind it and so completes the previous quad. The last quad
    // follows after the loop.
    void Build(std::span<const D3DXVECTOR2> P) {
        for (size_t s = 0; s + 1 < P.size(); ++s) {
            const D3DXVECTOR2 d = P[s + 1] - P[s];
            // A span this short has no dependable direction to offset. Skipping it also absorbs
            // the doubled joints of a spline, and a skipped span uses up no colour.
            if (D3DXVec2Length(d) < 0.001f) continue;
            // The normal is the direction turned a quarter: for d = (40, 0) and width 3 it is (0,
            // 3), so left runs at y + 3 and right at y - 3.
            const D3DXVECTOR2 n = D3DXVec2Normalize({-d.y, d.x}) * FWidth;
            const TLine left{P[s] + n, P[s + 1] + n};
            const TLine right{P[s] - n, P[s + 1] - n};
            if (!FStarted) {
                FStarted = true;
                FJointL = left.A;
                FJointR = right.A;
                Border(FJointL, FJointR);
            } else {
                const float turn = AngleBetween(FDir, d, true);
                // At a turn t, offset lines of the same side cross width / cos(t/2) from the
                // point, those of opposite sides width / sin(t/2). At 150 degrees that is about
                // 3.86 against 1.04 widths, so swapping the sides on sharp turns prevents long
                // spikes.
                const bool flipped = turn > kFlipLow && turn < kFlipHigh;
                D3DXVECTOR2 l, r;
                const TLine& forLeft = flipped ? right : left;
                const TLine& forRight = flipped ? left : right;
                // Where VecInt reports no crossing, the joint falls back to the end of the
                // previous span's offset line. With (0,0), (40,0), (40,40) and width 3, the
                // crossings are l = (37, 3) and r = (43, -3).
                if (!VecInt(FLeft.A, FLeft.B, forLeft.A, forLeft.B, l)) l = FLeft.B;
                if (!VecInt(FRight.A, FRight.B, forRight.A, forRight.B, r)) r = FRight.B;
                Quad(l, r);
                // Set only after Quad, which still needs the flip state of the joint where its
                // span starts. The new value applies to the next quad.
                FFlipped = flipped;
            }
            FLeft = left;
            FRight = right;
            FDir = d;
        }
        // With no usable span the joints and lines were never set, so nothing may be emitted from
        // them.
        if (!FStarted) return;
        const D3DXVECTOR2 endL = FLeft.B;
        const D3DXVECTOR2 endR = FRight.B;
        Quad(endL, endR);
        Border(endL, endR);
    }

    TKWPolygonPathGeometry Geometry;

private:
    // Indexed by quads emitted so far, so it must be read before FQuads advances. For a smoothed
    // path the index counts spline pieces, not spans of the input path.
    uint32_t SpanColor() const {
        if (FColors.empty()) return 0;
        return FQuads < FColors.size() ? FColors[FQuads] : FColors[0];
    }
    void Border(D3DXVECTOR2 A, D3DXVECTOR2 B) {
        if (FBorderColor == 0) return;
        Geometry.Borders.push_back(Vertex(A, FBorderColor));
        Geometry.Borders.push_back(Vertex(B, FBorderColor));
    }
    // Fills from the previous joint to the new one (L, R) and moves the joint.
    void Quad(D3DXVECTOR2 L, D3DXVECTOR2 R) {
        // At a flipped joint, L was found on the next span's right line and R on its left. The
        // span leaving that joint therefore swaps them to keep its own sides straight.
        const D3DXVECTOR2 pl = FFlipped ? FJointR : FJointL;
        const D3DXVECTOR2 pr = FFlipped ? FJointL : FJointR;
        const uint32_t color = SpanColor();
        // Two triangles sharing the diagonal pr-L. RasteriseRibbon depends on this order: an
        // untwisted quad gives both a negative area.
        for (D3DXVECTOR2 p : {pr, R, L, L, pl, pr}) Geometry.Triangles.push_back(Vertex(p, color));
        Border(pl, L);
        Border(pr, R);
        FJointL = L;
        FJointR = R;
        ++FQuads;
    }

    float FWidth;
    std::span<const uint32_t> FColors;
    uint32_t FBorderColor;
    bool FStarted = false;
    bool FFlipped = false;  // the joint at point 0 is never flipped
    // Unset until FStarted is true; the same holds for FLeft and FRight.
    D3DXVECTOR2 FJointL, FJointR, FDir;
    TLine FLeft, FRight;
    size_t FQuads = 0;
};

template <class Vertex>
std::vector<D3DXVECTOR2> PathPoints(std::span<const Vertex> APath, int32_t APointCount) {
    // A negative count becomes 0 and a count beyond the path becomes its size, so the loop never
    // reads outside it.
    const size_t n = size_t(std::clamp<int64_t>(APointCount, 0, int64_t(APath.size())));
    std::vector<D3DXVECTOR2> points(n);
    for (size_t i = 0; i < n; ++i) points[i] = {APath[i].x, APath[i].y};
    return points;
}

enum class TFill { Binary, Counter };

// Scanline fill that finds, for each row, the smallest and largest edge crossing and fills between
// them inclusively. Vertex order does not matter. In a counter image, a pixel on an edge shared by
// two triangles is raised by each of them.
void FillTriangle(TKWMemImage& AImage, TPoint A, TPoint B, TPoint C, TFill AFill) {
    // The layer must already exist at its full size, as nothing is allocated here; otherwise the
    // image stays unchanged.
    if (AImage.LayerCount() < 1 || AImage.FBits[0].size() != size_t(AImage.LayerSize())) return;
    if (AFill == TFill::Binary ? AImage.FPixelSizeInByte != 1 : AImage.FPixelSizeInByte != 4) return;
    const TPoint v[3] = {A, B, C};
    const int64_t top = std::max<int64_t>(std::min({A.Y, B.Y, C.Y}), 0);
    const int64_t bottom = std::min<int64_t>(std::max({A.Y, B.Y, C.Y}), int64_t(AImage.FHeight) - 1);
    uint8_t* bits = AImage.FBits[0].data();
    for (int64_t y = top; y <= bottom; ++y) {
        std::optional<int64_t> lo, hi;
        auto cross = [&](int64_t x) {
            lo = lo ? std::min(*lo, x) : x;
            hi = hi ? std::max(*hi, x) : x;
        };
        for (int e = 0; e < 3; ++e) {
            const TPoint p = v[e];
            const TPoint q = v[(e + 1) % 3];
            if (y < std::min(p.Y, q.Y) || y > std::max(p.Y, q.Y)) continue;
            // A horizontal edge has no single crossing and would divide by zero below, so both of
            // its ends count.
            if (p.Y == q.Y) {
                cross(p.X);
                cross(q.X);
            } else {
                // Computed in 64 bits so that far-off vertices do not overflow the product. The
                // offset truncates toward p: edge (3,2)-(40,9) at y = 5 gives 3 + 111/7 = 18,
                // while walked from (40,9) it gives 40 - 21 = 19.
                cross(p.X + (y - p.Y) * (int64_t(q.X) - p.X) / (int64_t(q.Y) - p.Y));
            }
        }
        if (!lo) continue;
        const int64_t from = std::max<int64_t>(*lo, 0);
        const int64_t to = std::min<int64_t>(*hi, int64_t(AImage.FWidth) - 1);
        uint8_t* row = bits + y * AImage.FScanLine;
        for (int64_t x = from; x <= to; ++x) {
            if (AFill == TFill::Binary) {
                row[x] = 1;
            } else {
                uint32_t c;
                // The layer is a byte array, so the counter is copied out and back rather than
                // accessed through a cast pointer.
                std::memcpy(&c, row + x * 4, 4);
                ++c;
                std::memcpy(row + x * 4, &c, 4);
            }
        }
    }
}

TPoint Rounded(const TKWScreenVertex& V) { return {RoundHalfEven32(V.x), RoundHalfEven32(V.y)}; }

void RasteriseRibbon(TKWMemImage& AImage, const std::vector<TKWScreenVertex>& ATriangles) {
    for (size_t i = 0; i + 3 <= ATriangles.size(); i += 3) {
        const TKWScreenVertex& a = ATriangles[i];
        const TKWScreenVertex& b = ATriangles[i + 1];
        const TKWScreenVertex& c = ATriangles[i + 2];
        // Twice the signed area, taken before rounding. For a ribbon from (2,5) to (20,5) of
        // half-width 2, the first triangle (2,3), (20,3), (20,7) gives -72 and is filled.
        const float area = (c.x - b.x) * (c.y - a.y) - (c.y - b.y) * (c.x - a.x);
        // Written as a negation so that a NaN area is skipped along with zero and positive ones.
        if (!(area < 0)) continue;
        if (AImage.FIsBinary)
            AddTriangleToBinaryBackground(AImage, Rounded(a), Rounded(b), Rounded(c));
        else
            AddTriangleToBackground(AImage, Rounded(a), Rounded(b), Rounded(c));
    }
}

// The transformed form's vertices: the same positions and colours, placed by the caller's
// transform.
std::vector<TKWScreenVertex_T> Transformed(const std::vector<TKWScreenVertex>& AVertices) {
    std::vector<TKWScreenVertex_T> out;
    out.reserve(AVertices.size());
    for (const TKWScreenVertex& v : AVertices) out.push_back({v.x, v.y, v.z, v.color, v.u, v.v});
    return out;
}

template <class Vertex>
void DrawList(IDirect3DDevice9& ADevice, D3DPRIMITIVETYPE AType, const std::vector<Vertex>& AVertices, size_t APerPrimitive) {
    // Avoids a draw call with zero primitives, for example when there are no borders.
    if (AVertices.size() < APerPrimitive) return;
    ADevice.DrawPrimitiveUP(AType, uint32_t(AVertices.size() / APerPrimitive), AVertices.data(), sizeof(Vertex));
}

// The ribbon as one triangle list and its borders as one line list. The screen form unbinds the
// texture and sets its vertex format; the transformed form draws with the caller's. Culling stays
// as the caller has it, as the image output keeps one winding.
void DrawOnDevice(TKWDirectX& ADirectX, const TKWPolygonPathGeometry& AGeometry, bool ATransformed, uint32_t ABorderColor) {
    IDirect3DDevice9* dev = ADirectX.D3DDevice();
    if (!dev) return;
    if (ATransformed) {
        DrawList(*dev, D3DPT_TRIANGLELIST, Transformed(AGeometry.Triangles), 3);
        if (ABorderColor != 0) DrawList(*dev, D3DPT_LINELIST, Transformed(AGeometry.Borders), 2);
        return;
    }
    ADirectX.SetTexture(nullptr);
    dev->SetFVF(kScreenVertexFVF);
    DrawList(*dev, D3DPT_TRIANGLELIST, AGeometry.Triangles, 3);
    if (ABorderColor != 0) DrawList(*dev, D3DPT_LINELIST, AGeometry.Borders, 2);
    // each arrowhead filled, then outlined in the border colour as a closed strip of 3 lines
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    for (size_t i = 0; i + 3 <= AGeometry.Arrows.size(); i += 3) {
        dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, &AGeometry.Arrows[i], sizeof(TKWScreenVertex));
        TKWScreenVertex outline[4] = {AGeometry.Arrows[i], AGeometry.Arrows[i + 1], AGeometry.Arrows[i + 2], AGeometry.Arrows[i]};
        for (TKWScreenVertex& v : outline) v.color = ABorderColor;
        dev->DrawPrimitiveUP(D3DPT_LINESTRIP, 3, outline, sizeof(TKWScreenVertex));
    }
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
}

// Common path of all four render functions. The image is tested before the device, so ADirectX may
// be null when AImage is given.
void RenderPath(TKWDirectX* ADirectX, const std::vector<D3DXVECTOR2>& APath, float AWidth, bool ASpline, bool ATransformed,
                std::span<const uint32_t> AColors, TKWMemImage* AImage, uint32_t ABorderColor, bool ARenderDirection) {
    const int32_t maxSpline = ATransformed ? kTransformedPathMaxSplinePoints : kScreenPathMaxSplinePoints;
    const std::vector<D3DXVECTOR2> points = BuildPolygonPathPoints(APath, ASpline, maxSpline);
    if (points.size() < 2) return;
    TKWPolygonPathGeometry geometry = CreatePolygonPathFromPoints(points, AWidth, AColors, ABorderColor);
    if (AImage) {
        RasteriseRibbon(*AImage, geometry.Triangles);
        return;
    }
    if (!ADirectX) return;
    // Arrowheads follow the original path points, not the smoothed ones, so their spacing is
    // independent of the spline steps.
    if (ARenderDirection && !ATransformed) geometry.Arrows = CreatePolygonPathDirections(APath, AColors.empty() ? 0 : AColors[0]);
    DrawOnDevice(*ADirectX, geometry, ATransformed, ABorderColor);
}

}  // namespace

std::vector<D3DXVECTOR2> BuildPolygonPathPoints(std::span<const D3DXVECTOR2> APath, bool ASpline,
                                                int32_t AMaxSplinePoints) {
    const size_t n = APath.size();
    if (n <= 1) return {};
    if (n <= 3) return {APath.begin(), APath.end()};
    std::vector<D3DXVECTOR2> list{APath[0]};
    std::optional<D3DXVECTOR2> kept;
    // Holds each point back until the next one arrives, so the final point is never stored here.
    // The path's own last point takes its place after the loop.
    auto step = [&](D3DXVECTOR2 ANew) {
        if (kept) list.push_back(*kept);
        kept = ANew;
    };
    // Span k needs the points k - 1 to k + 2 for the spline, so n - 3 is the last usable k. It is
    // at least 1, because shorter paths have already returned.
    const size_t last = ASpline ? n - 3 : n - 1;
    for (size_t k = 1; k <= last; ++k) {
        if (!ASpline) {
            step(APath[k]);
            continue;
        }
        // The inner max keeps the clamp's upper bound from falling below 2. For (0,0), (3,0),
        // (6,0), (9,0) the span of 3 rounds to 0 steps and is raised to 2, giving x = 0, 3, 4.5, 9
        // once the sample at 6 is dropped.
        const int32_t segments =
            std::clamp(RoundHalfEven32(D3DXVec2Dist(APath[k], APath[k + 1]) / 10), 2, std::max(AMaxSplinePoints, 2));
        for (int32_t i = 0; i <= segments; ++i)
            step(D3DXVec2CatmullRom(APath[k - 1], APath[k], APath[k + 1], APath[k + 2], float(i) / float(segments)));
    }
    list.push_back(APath[n - 1]);
    return list;
}

TKWPolygonPathGeometry CreatePolygonPathFromPoints(std::span<const D3DXVECTOR2> APoints, float AWidth,
                                                   std::span<const uint32_t> AColors, uint32_t ABorderColor) {
    TRibbon ribbon(AWidth, AColors, ABorderColor);
    if (APoints.size() >= 2) ribbon.Build(APoints);
    // A member of a local object is not moved implicitly on return, so without the move the vertex
    // lists would be copied.
    return std::move(ribbon.Geometry);
}

std::vector<TKWScreenVertex> CreatePolygonPathDirections(std::span<const D3DXVECTOR2> APath, uint32_t AColor) {
    std::vector<TKWScreenVertex> arrows;
    std::optional<D3DXVECTOR2> lastArrow;
    for (size_t k = 0; k + 1 < APath.size(); ++k) {
        // Straight-line distance to the last arrowhead placed, not length along the path. A point
        // exactly 60 away gets one.
        if (lastArrow && D3DXVec2Dist(APath[k], *lastArrow) < kArrowSpacing) continue;
        const D3DXVECTOR2 d = D3DXVec2Normalize(APath[k + 1] - APath[k]);
        TKWScreenVertex tri[3];
        if (!CreateTriDirection(APath[k], APath[k] + d * kArrowLength, kArrowAspect, AColor, 0, tri)) continue;
        arrows.insert(arrows.end(), tri, tri + 3);
        // Updated only after an arrowhead was really added, so a point where CreateTriDirection
        // fails does not suppress the following ones.
        lastArrow = APath[k];
    }
    return arrows;
}

void AddTriangleToBinaryBackground(TKWMemImage& AImage, TPoint A, TPoint B, TPoint C) {
    FillTriangle(AImage, A, B, C, TFill::Binary);
}

void AddTriangleToBackground(TKWMemImage& AImage, TPoint A, TPoint B, TPoint C) {
    FillTriangle(AImage, A, B, C, TFill::Counter);
}

void RenderPolygonPathColor(TKWDirectX* ADirectX, float AWidth, bool AConvertToSpline,
                            std::span<const TKWScreenVertex> AScreenPath, int32_t APointCount,
                            std::span<const uint32_t> AColors, TKWMemImage* AImage, uint32_t ABorderColor,
                            bool ARenderDirection) {
    RenderPath(ADirectX, PathPoints(AScreenPath, APointCount), AWidth, AConvertToSpline, false, AColors, AImage,
               ABorderColor, ARenderDirection);
}

void RenderPolygonPath(TKWDirectX* ADirectX, float AWidth, bool AConvertToSpline,
                       std::span<const TKWScreenVertex> AScreenPath, int32_t APointCount, uint32_t AColor,
                       TKWMemImage* AImage, uint32_t ABorderColor, bool ARenderDirection) {
    // One entry is enough, since every span past the end of the array takes the first colour. The
    // array lives until the call below has returned.
    const uint32_t colors[1] = {AColor};
    RenderPolygonPathColor(ADirectX, AWidth, AConvertToSpline, AScreenPath, APointCount, colors, AImage, ABorderColor,
                           ARenderDirection);
}

void RenderPolygonPathColor_T(TKWDirectX* ADirectX, float AWidth, bool AConvertToSpline,
                              std::span<const TKWScreenVertex_T> AScreenPath, int32_t APointCount,
                              std::span<const uint32_t> AColors, TKWMemImage* AImage, uint32_t ABorderColor) {
    RenderPath(ADirectX, PathPoints(AScreenPath, APointCount), AWidth, AConvertToSpline, true, AColors, AImage,
               ABorderColor, false);
}

void RenderPolygonPath_T(TKWDirectX* ADirectX, float AWidth, bool AConvertToSpline,
                         std::span<const TKWScreenVertex_T> AScreenPath, int32_t APointCount, uint32_t AColor,
                         TKWMemImage* AImage, uint32_t ABorderColor) {
    const uint32_t colors[1] = {AColor};
    RenderPolygonPathColor_T(ADirectX, AWidth, AConvertToSpline, AScreenPath, APointCount, colors, AImage,
                             ABorderColor);
}

}  // namespace kw

/*
 * Draws lines, rectangles, polygons, circles, arrows and textured quads by building vertices in
 * memory and passing them to the Direct3D 9 device through its user-pointer draw calls, so no
 * vertex buffer is kept. The shapes are templates over the vertex type in the unnamed namespace,
 * and the public functions mostly just choose that type: TKWScreenVertex for the screen family,
 * the _T and _T3 types for the transformed one. Texture, vertex format, culling and blending are
 * device state shared by all of them, so what a call binds or unbinds is seen by the next one.
 * Depth comes from ADirectX.DepthValue() unless a function takes it as an argument, fixes it or
 * uses that of the caller's vertices.
 */
#include "sdk/visual/render/KWDirectXPrimitives.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <type_traits>

#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw {

namespace {

// One vertex of each kind from a position, colour and texture coordinate.
template <class V>
V MakeVertex(float AX, float AY, float AZ, uint32_t AColor, float AU = 0, float AV = 0) {
    // Members are set by name, so the order in which a vertex type lays out its fields does not
    // matter here. Texture coordinates default to (0, 0).
    V v;
    v.x = AX, v.y = AY, v.z = AZ, v.color = AColor, v.u = AU, v.v = AV;
    return v;
}

// True only for TKWScreenVertex; _T and _T3 both count as transformed. It is tested with if
// constexpr, so the branch not taken costs nothing at run time.
template <class V>
constexpr bool IsScreen = std::is_same_v<V, TKWScreenVertex>;

// The unit circle of the circles without a segment count, computed once: every circle is this
// ring scaled and moved, so no angles are computed per call.
const std::array<D3DXVECTOR2, kCircleSegments>& UnitRing() {
    // A function-local static: the lambda runs on the first call only, and the language makes that
    // initialisation thread-safe.
    static const std::array<D3DXVECTOR2, kCircleSegments> ring = [] {
        std::array<D3DXVECTOR2, kCircleSegments> r;
        for (int32_t i = 0; i < kCircleSegments; ++i) {
            // Angle 0 gives (1, 0). The last point stops one step short of the full turn, so the
            // first is not repeated; Outline adds the closing segment itself.
            const double a = 2 * std::numbers::pi * i / kCircleSegments;
            r[size_t(i)] = {float(std::cos(a)), float(std::sin(a))};
        }
        return r;
    }();
    return ring;
}

// Culling off while a shape is filled, so that it shows whichever way round its points run.
// Afterwards the screen family culls counter-clockwise again; the transformed family puts back
// what its caller had (its transforms may mirror, which turns every winding round).
template <class V>
class TCullOff {
public:
    explicit TCullOff(IDirect3DDevice9* ADevice) : FDevice(ADevice) {
        // Only the transformed family asks the device for the current mode; the screen family
        // keeps the FRestore default, which saves a query per shape.
        if constexpr (!IsScreen<V>) FDevice->GetRenderState(D3DRS_CULLMODE, &FRestore);
        FDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    }
    // Runs at the end of the scope that holds the guard, so the guard has to be a named local
    // declared before the draws it covers.
    ~TCullOff() { FDevice->SetRenderState(D3DRS_CULLMODE, FRestore); }
    // A copy would write the saved mode back a second time, possibly after other code had changed
    // it.
    TCullOff(const TCullOff&) = delete;
    TCullOff& operator=(const TCullOff&) = delete;

private:
    // Borrowed without a reference count; the device has to outlive the guard.
    IDirect3DDevice9* FDevice;
    uint32_t FRestore = D3DCULL_CCW;
};

// The screen family's vertex format; the transformed family draws in the caller's.
template <class V>
void SetFormat(IDirect3DDevice9* ADevice) {
    // For _T and _T3 this is an empty function: the caller must have set a vertex format that
    // matches V before drawing.
    if constexpr (IsScreen<V>) ADevice->SetFVF(kScreenVertexFVF);
}

// ACount is the number of primitives, not of vertices: n vertices make n / 2 lines in a list, n -
// 1 lines in a strip and n - 2 triangles in a fan.
template <class V>
void Draw(IDirect3DDevice9* ADevice, D3DPRIMITIVETYPE AType, uint32_t ACount, const V* AVertices) {
    // A count of zero makes no device call, so callers may pass an empty vector. Direct3D has
    // finished with the vertices when the call returns, which is why local arrays will do. It also
    // leaves stream 0 unset, so later drawing from a vertex buffer must bind its stream again.
    if (ACount) ADevice->DrawPrimitiveUP(AType, ACount, AVertices, sizeof(V));
}

// The closed outline of the points: a strip of n segments back to the first, each vertex in
// AColor at depth AZ.
template <class V>
void Outline(IDirect3DDevice9* ADevice, std::span<const V> APoints, uint32_t AColor, float AZ) {
    // Works on a copy, since the caller's vertices are const and may just have been used for the
    // fill. Four points become five vertices and four segments. APoints must not be empty, because
    // front() is read.
    std::vector<V> loop(APoints.begin(), APoints.end());
    loop.push_back(APoints.front());
    for (V& v : loop) v.color = AColor, v.z = AZ;
    Draw(ADevice, D3DPT_LINESTRIP, uint32_t(APoints.size()), loop.data());
}

// The points become vertices at one common depth and colour, with texture coordinate (0, 0)
// throughout. The integer coordinates are taken over without an offset.
template <class V>
std::vector<V> FromPoints(std::span<const TPoint> APoints, uint32_t AColor, float AZ) {
    std::vector<V> v;
    v.reserve(APoints.size() + 1);
    for (TPoint p : APoints) v.push_back(MakeVertex<V>(float(p.X), float(p.Y), AZ, AColor));
    return v;
}

// All triangles share the first point, so the shape is filled correctly if it is convex, or at
// least wholly visible from that point. At least three points are required: the subtraction is
// unsigned, and with fewer than two it would wrap round to a huge count. The callers check this
// first.
template <class V>
void Fan(IDirect3DDevice9* ADevice, std::span<const V> APoints) {
    Draw(ADevice, D3DPT_TRIANGLEFAN, uint32_t(APoints.size() - 2), APoints.data());
}

// The quad of a line of half-width AWidth; false when the points coincide.
template <class V>
bool WidthQuad(D3DXVECTOR2 AStart, D3DXVECTOR2 AEnd, uint32_t AColor, float AWidth, float AZ, V (&AQuad)[4]) {
    const D3DXVECTOR2 d = AEnd - AStart;
    // The direction turned by 90 degrees, which has the same length as the line itself.
    D3DXVECTOR2 n{-d.y, d.x};
    const float len = D3DXVec2Length(n);
    // A zero length would divide by zero below. Infinite or NaN coordinates are refused here too,
    // before they reach the device.
    if (len == 0 || !std::isfinite(len)) return false;
    // Scales the normal to the half-width. For (0, 0) to (10, 0) with AWidth 2 the normal (0, 10)
    // becomes (0, 2), and the quad runs from y = 2 to y = -2, four units thick.
    n *= AWidth / len;
    // The texture runs along the line in u, from 0 at the start to 1 at the end, and across it in
    // v.
    AQuad[0] = MakeVertex<V>(AStart.x + n.x, AStart.y + n.y, AZ, AColor, 0, 0);
    AQuad[1] = MakeVertex<V>(AEnd.x + n.x, AEnd.y + n.y, AZ, AColor, 1, 0);
    AQuad[2] = MakeVertex<V>(AEnd.x - n.x, AEnd.y - n.y, AZ, AColor, 1, 1);
    AQuad[3] = MakeVertex<V>(AStart.x - n.x, AStart.y - n.y, AZ, AColor, 0, 1);
    return true;
}

// Needs no TCullOff, since culling applies to triangles and not to lines.
template <class V>
void ThinLine(TKWDirectX& ADirectX, D3DXVECTOR2 AStart, D3DXVECTOR2 AEnd, uint32_t AColor) {
    IDirect3DDevice9* dev = ADirectX.D3DDevice();
    if (!dev) return;
    if constexpr (IsScreen<V>) {
        // The screen family draws in the plain vertex colour and leaves the texture unbound
        // afterwards. The transformed family draws with whatever texture and format the caller has
        // set.
        ADirectX.SetTexture(nullptr);
        dev->SetFVF(kScreenVertexFVF);
    }
    const float z = ADirectX.DepthValue();
    const V v[2] = {MakeVertex<V>(AStart.x, AStart.y, z, AColor), MakeVertex<V>(AEnd.x, AEnd.y, z, AColor)};
    Draw(dev, D3DPT_LINELIST, 1, v);
}

// The vertices as a fan; with ABorder the texture unbound and the outline in ABorderColor.
template <class V>
void FanWithBorder(TKWDirectX& ADirectX, std::span<const V> APoints, bool ABorder, uint32_t ABorderColor) {
    // Neither the device nor the number of points is checked here; both callers do that before
    // they come this far.
    IDirect3DDevice9* dev = ADirectX.D3DDevice();
    Fan(dev, APoints);
    if (!ABorder) return;
    // Comes after the fill, which may need the texture, and before the outline, which is to show
    // its plain colour. The texture remains unbound on return.
    ADirectX.SetTexture(nullptr);
    Outline(dev, APoints, ABorderColor, ADirectX.DepthValue());
}

// The fill uses the vertices exactly as given, with their own colours, depths and texture
// coordinates; only the border is recoloured and set to DepthValue().
template <class V>
void VerticesPolygon(TKWDirectX& ADirectX, std::span<const V> APoints, uint32_t ABorderColor, bool ARenderBorder) {
    IDirect3DDevice9* dev = ADirectX.D3DDevice();
    if (!dev || APoints.size() < 3) return;
    // Declared after the early return, so a refused call changes no device state. It lasts until
    // the border has been drawn as well.
    TCullOff<V> cull(dev);
    SetFormat<V>(dev);
    FanWithBorder(ADirectX, APoints, ARenderBorder, ABorderColor);
}

template <class V>
void WidthLine(TKWDirectX& ADirectX, D3DXVECTOR2 AStart, D3DXVECTOR2 AEnd, uint32_t AColor, float AWidth) {
    // Width 0 means the thinnest line the device draws, not an empty quad. This path unbinds the
    // texture in the screen family, whereas the quad below is drawn with the bound one.
    if (AWidth == 0) return ThinLine<V>(ADirectX, AStart, AEnd, AColor);
    IDirect3DDevice9* dev = ADirectX.D3DDevice();
    V q[4];
    if (!dev || !WidthQuad(AStart, AEnd, AColor, AWidth, ADirectX.DepthValue(), q)) return;
    TCullOff<V> cull(dev);
    SetFormat<V>(dev);
    Draw(dev, D3DPT_TRIANGLEFAN, 2, q);
}

// Has no special case for width 0: the quad then collapses onto the line, the fill covers no area
// and the outline still traces the line in ABorderColor.
template <class V>
void BorderLine(TKWDirectX& ADirectX, D3DXVECTOR2 AStart, D3DXVECTOR2 AEnd, uint32_t AColor, uint32_t ABorderColor, float AWidth) {
    V q[4];
    if (!WidthQuad(AStart, AEnd, AColor, AWidth, ADirectX.DepthValue(), q)) return;
    // The device is checked in VerticesPolygon. V has to be named, because it cannot be deduced
    // from an array passed where a span is expected.
    VerticesPolygon<V>(ADirectX, q, ABorderColor, true);
}

// Draws the edge only and fills nothing; fewer than three points draw nothing.
template <class V>
void PointsOutline(TKWDirectX& ADirectX, std::span<const TPoint> APoints, uint32_t AColor) {
    IDirect3DDevice9* dev = ADirectX.D3DDevice();
    if (!dev || APoints.size() < 3) return;
    const std::vector<V> v = FromPoints<V>(APoints, AColor, ADirectX.DepthValue());
    TCullOff<V> cull(dev);
    SetFormat<V>(dev);
    Outline<V>(dev, std::span<const V>(v), AColor, ADirectX.DepthValue());
}

// The filled counterpart of PointsOutline. It draws a fan, so the points should form a convex
// shape; IndexedPolygon serves shapes that need their own triangulation.
template <class V>
void PointsFan(TKWDirectX& ADirectX, std::span<const TPoint> APoints, uint32_t AColor) {
    IDirect3DDevice9* dev = ADirectX.D3DDevice();
    if (!dev || APoints.size() < 3) return;
    const std::vector<V> v = FromPoints<V>(APoints, AColor, ADirectX.DepthValue());
    TCullOff<V> cull(dev);
    SetFormat<V>(dev);
    Fan<V>(dev, v);
}

// The caller supplies the triangles, three indices each, so concave shapes can be filled too. An
// index count that is not a multiple of three is refused as a whole.
template <class V>
void IndexedPolygon(TKWDirectX& ADirectX, std::span<const TPoint> APoints, std::span<const uint16_t> AIndices, uint32_t AColor) {
    IDirect3DDevice9* dev = ADirectX.D3DDevice();
    if (!dev || APoints.size() < 3 || AIndices.size() < 3 || AIndices.size() % 3 != 0) return;
    // Checked before any state changes, since an index beyond the points would make the device
    // read past the vertex array. A single bad index drops the whole polygon: with 4 points, index
    // 4 is already out of range.
    for (uint16_t i : AIndices)
        if (i >= APoints.size()) return;
    const std::vector<V> v = FromPoints<V>(APoints, AColor, ADirectX.DepthValue());
    TCullOff<V> cull(dev);
    SetFormat<V>(dev);
    // The counts are vertices, then triangles: 4 points with 6 indices give 4 and 2. The call
    // leaves stream 0 and the index buffer unset on the device.
    dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, uint32_t(v.size()), uint32_t(AIndices.size() / 3), AIndices.data(), D3DFMT_INDEX16,
                                v.data(), sizeof(V));
}

// Width nested outlines of the whole-pixel rectangle as one line list: top, right, bottom, left.
// Every edge runs rightwards or downwards from its first pixel's centre to the centre after its
// last, which lights exactly its pixels under the last-pixel rule of both hardware (diamond exit)
// and software rasterisers (a line drawn back towards its start lights the far corner under one
// and not the other).
template <class V>
void NestedRect(TKWDirectX& ADirectX, const TKWDXRect& ARect, uint32_t AColor, uint8_t AWidth) {
    IDirect3DDevice9* dev = ADirectX.D3DDevice();
    if (!dev || AWidth == 0) return;
    TRect r = ARect;
    // Right and Bottom are exclusive, so they are moved to the last pixel inside: 0 to 4 becomes 0
    // to 3. A rectangle without width or height is left alone, so 5 to 5 still gives one column of
    // pixels.
    if (r.Right > r.Left && r.Bottom > r.Top) --r.Right, --r.Bottom;
    const float z = ADirectX.DepthValue();
    std::vector<V> v;
    auto line = [&](float x0, float y0, float x1, float y1) {
        v.push_back(MakeVertex<V>(x0, y0, z, AColor));
        v.push_back(MakeVertex<V>(x1, y1, z, AColor));
    };
    // Each turn moves one pixel inwards. For a 4 by 4 rectangle, i = 0 outlines pixels 0 to 3, i =
    // 1 fills the inner 2 by 2 block, and i = 2 has l = 2 beyond rr = 1 and stops, however large
    // AWidth is.
    for (int32_t i = 0; i < AWidth; ++i) {
        const float l = float(r.Left + i), t = float(r.Top + i), rr = float(r.Right - i), b = float(r.Bottom - i);
        if (l > rr || t > b) break;  // the outlines met in the middle
        // The top and bottom lines own the corners and the side lines cover only the rows between
        // them. No pixel is drawn twice, which would show as darker or brighter spots when
        // blending is on.
        line(l, t, rr + 1, t);
        // A side exists only if there is a row between top and bottom. With t = 0 and b = 3 it
        // runs from y = 1 to 3 and lights rows 1 and 2.
        if (b - t >= 2) line(rr, t + 1, rr, b);
        // Skipped for a single row, which the top line has already drawn.
        if (b > t) line(l, b, rr + 1, b);
        // Skipped for a single column as well, where the right side has already drawn these
        // pixels.
        if (b - t >= 2 && rr > l) line(l, t + 1, l, b);
    }
    if constexpr (IsScreen<V>) {
        ADirectX.SetTexture(nullptr);
        dev->SetFVF(kScreenVertexFVF);
    }
    // If the rectangle was inverted, no line was collected and Draw makes no call.
    Draw(dev, D3DPT_LINELIST, uint32_t(v.size() / 2), v.data());
}

// Unlike NestedRect this uses the rectangle's corners as they are, without rounding or shrinking.
// ALine is the thin line of the wanted family, so each edge is a draw call of its own.
template <class Line>
void EdgeRect(TKWDirectX& ADirectX, const TKWDXRect& ARect, uint32_t AColor, bool ADisableAlpha, Line ALine) {
    // Alpha test and blending stay off after the call; a caller that goes on blending has to turn
    // them on again.
    if (ADisableAlpha) {
        ADirectX.SetAlphaTest(false);
        ADirectX.SetAlphaBlend(false);
    }
    ALine(ADirectX, ARect.LeftTop(), ARect.RightTop(), AColor);
    ALine(ADirectX, ARect.RightTop(), ARect.RightBottom(), AColor);
    ALine(ADirectX, ARect.RightBottom(), ARect.LeftBottom(), AColor);
    ALine(ADirectX, ARect.LeftBottom(), ARect.LeftTop(), AColor);
}

// Sets the corner order the rest relies on: top left, top right, bottom right, bottom left. ATex
// and ACol are read in that same order, so element 2 of each belongs to the bottom right corner.
template <class V>
void Quad(const TKWDXRect& ARect, const D3DXVECTOR2 (&ATex)[4], const uint32_t (&ACol)[4], float AZ, V (&AQuad)[4]) {
    const D3DXVECTOR2 p[4] = {ARect.LeftTop(), {ARect.Left() + ARect.Width(), ARect.Top()},
                              {ARect.Left() + ARect.Width(), ARect.Top() + ARect.Height()}, {ARect.Left(), ARect.Top() + ARect.Height()}};
    for (int i = 0; i < 4; ++i) AQuad[i] = MakeVertex<V>(p[i].x, p[i].y, AZ, ACol[i], ATex[i].x, ATex[i].y);
}

// One coordinate per corner in Quad's order, which maps the texture upright onto the rectangle.
constexpr D3DXVECTOR2 kWholeTexture[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

// Binds and unbinds no texture: the quad is drawn with the one that is current, or in plain colour
// after SetTexture(nullptr).
template <class V>
void TexturedQuad(TKWDirectX& ADirectX, const TKWDXRect& ARect, const D3DXVECTOR2 (&ATex)[4], const uint32_t (&ACol)[4]) {
    IDirect3DDevice9* dev = ADirectX.D3DDevice();
    if (!dev) return;
    V q[4];
    Quad<V>(ARect, ATex, ACol, ADirectX.DepthValue(), q);
    if constexpr (IsScreen<V>) {
        // clockwise on the screen: drawn under the default culling, which stays as it is
        dev->SetFVF(kScreenVertexFVF);
        Draw(dev, D3DPT_TRIANGLEFAN, 2, q);
    } else {
        TCullOff<V> cull(dev);
        Draw(dev, D3DPT_TRIANGLEFAN, 2, q);
    }
}

template <class V>
void TexturedQuads(TKWDirectX& ADirectX, const TKWDXRect& ARect, uint32_t AColor) {
    TexturedQuad<V>(ADirectX, ARect, kWholeTexture, {AColor, AColor, AColor, AColor});
}
template <class V>
void TexturedQuads(TKWDirectX& ADirectX, const TKWDXRect& ARect, std::span<const uint32_t> AColors) {
    // One colour per corner in Quad's order. Fewer than four draw nothing, and further ones are
    // ignored.
    if (AColors.size() < 4) return;
    TexturedQuad<V>(ADirectX, ARect, kWholeTexture, {AColors[0], AColors[1], AColors[2], AColors[3]});
}
// ATexCoords selects a part of the texture: (0, 0) to (0.5, 0.5) stretches its top left quarter
// over ARect.
template <class V>
void TexturedQuads(TKWDirectX& ADirectX, const TKWDXRect& ARect, uint32_t AColor, const TKWDXRect& ATexCoords) {
    TexturedQuad<V>(ADirectX, ARect, {ATexCoords.LeftTop(), ATexCoords.RightTop(), ATexCoords.RightBottom(), ATexCoords.LeftBottom()},
                    {AColor, AColor, AColor, AColor});
}

// A circle of ASegment segments around the centre: the unit points scaled to the radius, a fan
// over the ring and, when asked, its outline.
template <class V>
void Circle(TKWDirectX& ADirectX, D3DXVECTOR2 ACenter, float ARadius, std::span<const D3DXVECTOR2> AUnit, uint32_t AColor, float AZ,
            bool AFill, bool ABorder, uint32_t ABorderColor) {
    IDirect3DDevice9* dev = ADirectX.D3DDevice();
    // Also catches the empty list that UnitCircle returns for too few segments, before Fan
    // subtracts 2 from the size.
    if (!dev || AUnit.size() < 3) return;
    std::vector<V> ring;
    ring.reserve(AUnit.size() + 1);
    for (D3DXVECTOR2 u : AUnit) ring.push_back(MakeVertex<V>(ACenter.x + u.x * ARadius, ACenter.y + u.y * ARadius, AZ, AColor));
    TCullOff<V> cull(dev);
    SetFormat<V>(dev);
    // The fan starts at the first ring point and has no centre vertex, which is enough for a
    // convex ring: 8 points need 6 triangles.
    if (AFill) Fan<V>(dev, ring);
    // The texture is not touched between fill and border, so both are drawn with whatever is
    // bound.
    if (ABorder) Outline<V>(dev, ring, ABorderColor, AZ);
}

std::vector<D3DXVECTOR2> UnitCircle(int32_t ASegment) {
    std::vector<D3DXVECTOR2> u;
    // Fewer than three segments enclose no area. The empty result tells the callers to draw
    // nothing.
    if (ASegment < 3) return u;
    // Bounds the memory and the number of primitives, whatever segment count a caller asks for.
    ASegment = std::min(ASegment, kMaxCircleSegments);
    u.reserve(size_t(ASegment));
    for (int32_t i = 0; i < ASegment; ++i) {
        const double a = 2 * std::numbers::pi * i / ASegment;
        u.push_back({float(std::cos(a)), float(std::sin(a))});
    }
    return u;
}

// Draws two segments whose alpha runs from A at both ends to A1 in the middle; with A = 0 and A1 =
// 255 the line fades out on either side. The fade shows only with alpha blending on. Depth is
// fixed at 0, and neither the vertex format nor the texture is set for either family, so the
// caller sets both first.
template <class V>
void AlphaLine(TKWDirectX& ADirectX, D3DXVECTOR2 AFrom, D3DXVECTOR2 AMid, D3DXVECTOR2 ATo, uint8_t R, uint8_t G, uint8_t B, uint8_t A,
               uint8_t A1) {
    IDirect3DDevice9* dev = ADirectX.D3DDevice();
    if (!dev) return;
    // Packs the colour as ARGB: A = 0x80, R = 0xFF, G = 0x40, B = 0 give 0x80FF4000. The casts to
    // uint32_t come before the shifts, so an alpha of 0x80 or more does not run into the sign bit
    // of an int.
    const uint32_t rgb = uint32_t(R) << 16 | uint32_t(G) << 8 | B;
    const uint32_t ends = uint32_t(A) << 24 | rgb, mid = uint32_t(A1) << 24 | rgb;
    const V v[3] = {MakeVertex<V>(AFrom.x, AFrom.y, 0, ends), MakeVertex<V>(AMid.x, AMid.y, 0, mid), MakeVertex<V>(ATo.x, ATo.y, 0, ends)};
    Draw(dev, D3DPT_LINESTRIP, 2, v);
}

// ASize is the reach to each side, so C.X = 50 with ASize 10 runs from 40 to 60. AYOfs shifts the
// whole line up or down from the centre.
template <class V>
void HorizontalAlpha(TKWDirectX& ADirectX, TPoint C, int32_t ASize, int32_t AYOfs, uint8_t R, uint8_t G, uint8_t B, uint8_t A, uint8_t A1) {
    const float y = float(C.Y + AYOfs);
    AlphaLine<V>(ADirectX, {float(C.X - ASize), y}, {float(C.X), y}, {float(C.X + ASize), y}, R, G, B, A, A1);
}
template <class V>
void VerticalAlpha(TKWDirectX& ADirectX, TPoint C, int32_t ASize, int32_t AXOfs, uint8_t R, uint8_t G, uint8_t B, uint8_t A, uint8_t A1) {
    const float x = float(C.X + AXOfs);
    AlphaLine<V>(ADirectX, {x, float(C.Y - ASize)}, {x, float(C.Y)}, {x, float(C.Y + ASize)}, R, G, B, A, A1);
}

// The arrow's fill (five triangles over points 0 to 6) and its outline over all eight.
constexpr uint16_t kArrowIndices[15] = {0, 6, 5, 0, 5, 1, 2, 1, 3, 3, 1, 5, 3, 5, 4};

// Takes eight points, of which the eighth should repeat the first so that the outline closes;
// further ones are ignored, and fewer draw nothing.
template <class V>
void Arrow(TKWDirectX& ADirectX, std::span<const D3DXVECTOR2> APoints, uint32_t AColor, uint32_t ABorderColor) {
    IDirect3DDevice9* dev = ADirectX.D3DDevice();
    if (!dev || APoints.size() < 8) return;
    const float z = ADirectX.DepthValue();
    V v[8];
    for (int i = 0; i < 8; ++i) v[i] = MakeVertex<V>(APoints[size_t(i)].x, APoints[size_t(i)].y, z, AColor);
    TCullOff<V> cull(dev);
    SetFormat<V>(dev);
    // Seven vertices and five triangles: the first two triangles form the quad 0, 1, 5, 6 and the
    // other three the pentagon 1, 2, 3, 4, 5. Point 7 serves the outline only.
    dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 7, 5, kArrowIndices, D3DFMT_INDEX16, v, sizeof(V));
    // The array can be reused at once, since the fill call has already consumed its vertices.
    for (V& p : v) p.color = ABorderColor;
    Draw(dev, D3DPT_LINESTRIP, 7, v);
}

template <class V>
void Direction(TKWDirectX& ADirectX, D3DXVECTOR2 AStart, D3DXVECTOR2 AEnd, uint32_t AColor, uint32_t ABorderColor, float AWidth) {
    D3DXVECTOR2 p[8];
    // CreateDirection gets room for exactly seven points; when it returns false nothing is drawn.
    if (!CreateDirection(AStart, AEnd, AWidth, std::span(p, 7))) return;
    // Repeats the first point as the eighth, which Arrow needs to close its outline.
    p[7] = p[0];
    // drawn with culling off like the arrow: the triangles' winding is CreateDirection's
    Arrow<V>(ADirectX, p, AColor, ABorderColor);
}

// Replaces colour and depth but keeps positions and texture coordinates. It returns a copy, so the
// caller's vertices stay unchanged.
template <class V>
std::vector<V> Recoloured(std::span<const V> APoints, uint32_t AColor, float AZ) {
    std::vector<V> v(APoints.begin(), APoints.end());
    for (V& p : v) p.color = AColor, p.z = AZ;
    return v;
}

}  // namespace

// ---- geometry

TKWScreenVertex CreateVertex(D3DXVECTOR2 APosition, D3DXVECTOR2 ATextCoord, uint32_t AColor) {
    // Depth is 0 here; whoever needs another one sets z afterwards.
    return MakeVertex<TKWScreenVertex>(APosition.x, APosition.y, 0, AColor, ATextCoord.x, ATextCoord.y);
}

TKWScreenVertex_T CreateVertex_T(D3DXVECTOR2 APosition, D3DXVECTOR2 ATextCoord, uint32_t AColor) {
    return MakeVertex<TKWScreenVertex_T>(APosition.x, APosition.y, 0, AColor, ATextCoord.x, ATextCoord.y);
}

// Only fills AQuad and touches no device, so the caller chooses when and in which state to draw
// it. The corners come clockwise from the top left, as Quad lays them out.
void CreateScreenQuad(const TKWDXRect& Rect, D3DXVECTOR2 Tex0, D3DXVECTOR2 Tex1, D3DXVECTOR2 Tex2, D3DXVECTOR2 Tex3, uint32_t Col0,
                      uint32_t Col1, uint32_t Col2, uint32_t Col3, float ADepthValue, TKWScreenVertex (&AQuad)[4]) {
    Quad(Rect, {Tex0, Tex1, Tex2, Tex3}, {Col0, Col1, Col2, Col3}, ADepthValue, AQuad);
}

void CreateScreenQuad_T(const TKWDXRect& Rect, D3DXVECTOR2 Tex0, D3DXVECTOR2 Tex1, D3DXVECTOR2 Tex2, D3DXVECTOR2 Tex3, uint32_t Col0,
                        uint32_t Col1, uint32_t Col2, uint32_t Col3, float ADepthValue, TKWScreenVertex_T (&AQuad)[4]) {
    Quad(Rect, {Tex0, Tex1, Tex2, Tex3}, {Col0, Col1, Col2, Col3}, ADepthValue, AQuad);
}

namespace {
// Returns the ring of radius 1 around the origin with the centre as its last element: 4 segments
// give (1, 0), (0, 1), (-1, 0), (0, -1), then (0, 0). Colour and depth are 0 for the caller to
// fill in. As UnitCircle caps the segments, take the count from the list's size and not from
// ASegment.
template <class V>
std::vector<V> CircleList(int32_t ASegment) {
    std::vector<V> v;
    for (D3DXVECTOR2 u : UnitCircle(ASegment)) v.push_back(MakeVertex<V>(u.x, u.y, 0, 0));
    if (!v.empty()) v.push_back(MakeVertex<V>(0, 0, 0, 0));
    return v;
}
}  // namespace

TKWScreenVertexList CreateCircle(int32_t ASegment) { return CircleList<TKWScreenVertex>(ASegment); }
TKWScreenVertexList_T CreateCircle_T(int32_t ASegment) { return CircleList<TKWScreenVertex_T>(ASegment); }
TKWScreenVertexList_T3 CreateCircle_T3(int32_t ASegment) { return CircleList<TKWScreenVertex_T3>(ASegment); }

D3DVIEWPORT9 CreateViewPortFromRect(const TRect& ARect) {
    D3DVIEWPORT9 vp;
    vp.X = uint32_t(std::max(ARect.Left, 0));
    vp.Y = uint32_t(std::max(ARect.Top, 0));
    // An inverted rectangle gives 0: Left 30 and Right 10 would otherwise turn -20 into a huge
    // unsigned width.
    vp.Width = uint32_t(std::max(ARect.Right - ARect.Left, 0));
    vp.Height = uint32_t(std::max(ARect.Bottom - ARect.Top, 0));
    // The full depth range, so depth values pass through the viewport unchanged.
    vp.MinZ = 0, vp.MaxZ = 1;
    return vp;
}

// Turns origin and size back into edges: X = 10 with Width = 20 gives a right edge of 30.
TKWDXRect CreateRectFromViewPort(const D3DVIEWPORT9& AViewPort) {
    return {float(AViewPort.X), float(AViewPort.Y), float(AViewPort.X + AViewPort.Width), float(AViewPort.Y + AViewPort.Height)};
}

// ---- screen family

void RenderLine(TKWDirectX& ADirectX, D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color) {
    ThinLine<TKWScreenVertex>(ADirectX, StartPoint, EndPoint, Color);
}

// Width is the half-width, so 2 draws a line four pixels thick; 0 falls back to the thin line.
void RenderLine(TKWDirectX& ADirectX, D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color, float Width) {
    WidthLine<TKWScreenVertex>(ADirectX, StartPoint, EndPoint, Color, Width);
}

void RenderLine(TKWDirectX& ADirectX, D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color, uint32_t BorderColor, float Width) {
    BorderLine<TKWScreenVertex>(ADirectX, StartPoint, EndPoint, Color, BorderColor, Width);
}

// Dir is an offset and not an end point: from (10, 10) with (5, 0) the line ends at (15, 10).
void RenderVector(TKWDirectX& ADirectX, D3DXVECTOR2 Orig, D3DXVECTOR2 Dir, uint32_t Color) { RenderLine(ADirectX, Orig, Orig + Dir, Color); }

void RenderDirection(TKWDirectX& ADirectX, D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color, uint32_t BorderColor, float Width) {
    Direction<TKWScreenVertex>(ADirectX, StartPoint, EndPoint, Color, BorderColor, Width);
}

void RenderArrow(TKWDirectX& ADirectX, std::span<const D3DXVECTOR2> AArrowPoints, uint32_t AColor, uint32_t ABorderColor) {
    Arrow<TKWScreenVertex>(ADirectX, AArrowPoints, AColor, ABorderColor);
}

// Width has to be a uint8_t to select this overload, as a bool selects the one below. The outlines
// grow inwards and stay inside Rect.
void RenderRect(TKWDirectX& ADirectX, const TKWDXRect& Rect, uint32_t Color, uint8_t Width) {
    NestedRect<TKWScreenVertex>(ADirectX, Rect, Color, Width);
}

// The right and bottom edges lie on the coordinates themselves: for 0 to 10 the right edge is
// drawn at x = 10, where the overload above puts it at 9.
void RenderRect(TKWDirectX& ADirectX, const TKWDXRect& Rect, uint32_t Color, bool ADisableAlpha) {
    EdgeRect(ADirectX, Rect, Color, ADisableAlpha,
                              [](TKWDirectX& d, D3DXVECTOR2 a, D3DXVECTOR2 b, uint32_t c) { RenderLine(d, a, b, c); });
}

// Draws just the outline, unlike the vertex overload of the same name, which fills.
void RenderPolygon(TKWDirectX& ADirectX, std::span<const TPoint> APoints, uint32_t Color) {
    PointsOutline<TKWScreenVertex>(ADirectX, APoints, Color);
}

// Sets no vertex format and leaves the texture bound, so the screen format has to be current
// already.
void RenderEmptyPolygon(TKWDirectX& ADirectX, std::span<const TKWScreenVertex> APoints, uint32_t AColor) {
    IDirect3DDevice9* dev = ADirectX.D3DDevice();
    if (!dev || APoints.size() < 3) return;
    Outline(dev, APoints, AColor, ADirectX.DepthValue());
}

void RenderPolygon(TKWDirectX& ADirectX, std::span<const TKWScreenVertex> APoints, uint32_t BorderColor, bool ARenderBorder) {
    VerticesPolygon(ADirectX, APoints, BorderColor, ARenderBorder);
}

void RenderFilledPolygon(TKWDirectX& ADirectX, std::span<const TPoint> APoints, uint32_t Color) {
    PointsFan<TKWScreenVertex>(ADirectX, APoints, Color);
}

// The given vertices supply shape and texture coordinates; their own colours and depths are
// overridden by AColor and DepthValue().
void RenderTexturedPolygon(TKWDirectX& ADirectX, std::span<const TKWScreenVertex> APoints, uint32_t AColor) {
    if (APoints.size() < 3) return;
    const std::vector<TKWScreenVertex> v = Recoloured(APoints, AColor, ADirectX.DepthValue());
    VerticesPolygon<TKWScreenVertex>(ADirectX, v, 0, false);
}

void RenderColorFilledPolygon(TKWDirectX& ADirectX, std::span<const TPoint> APoints, std::span<const uint32_t> Color) {
    // Needs a colour for each point. A shorter list draws nothing, and surplus colours are
    // ignored.
    if (APoints.size() < 3 || Color.size() < APoints.size()) return;
    // The colour 0 is only a placeholder that the loop below overwrites.
    std::vector<TKWScreenVertex> v = FromPoints<TKWScreenVertex>(APoints, 0, ADirectX.DepthValue());
    for (size_t i = 0; i < v.size(); ++i) v[i].color = Color[i];
    VerticesPolygon<TKWScreenVertex>(ADirectX, v, 0, false);
}

void RenderIndexedFilledPolygon(TKWDirectX& ADirectX, std::span<const TPoint> APoints, std::span<const uint16_t> AIndices, uint32_t Color) {
    IndexedPolygon<TKWScreenVertex>(ADirectX, APoints, AIndices, Color);
}

void RenderTexturedRect(TKWDirectX& ADirectX, const TKWDXRect& ScreenRect, uint32_t Color) {
    TexturedQuads<TKWScreenVertex>(ADirectX, ScreenRect, Color);
}

void RenderTexturedRect(TKWDirectX& ADirectX, const TKWDXRect& ScreenRect, std::span<const uint32_t> Colors) {
    TexturedQuads<TKWScreenVertex>(ADirectX, ScreenRect, Colors);
}

// One texture coordinate per corner, clockwise from the top left, so the image can be turned or
// mirrored by exchanging them.
void RenderTexturedRect(TKWDirectX& ADirectX, const TKWDXRect& ScreenRect, uint32_t Color, D3DXVECTOR2 Tex0, D3DXVECTOR2 Tex1,
                        D3DXVECTOR2 Tex2, D3DXVECTOR2 Tex3) {
    TexturedQuad<TKWScreenVertex>(ADirectX, ScreenRect, {Tex0, Tex1, Tex2, Tex3}, {Color, Color, Color, Color});
}

void RenderTexturedRect(TKWDirectX& ADirectX, const TKWDXRect& ScreenRect, uint32_t Color, const TKWDXRect& TexCoords) {
    TexturedQuads<TKWScreenVertex>(ADirectX, ScreenRect, Color, TexCoords);
}

void RenderFilledRect(TKWDirectX& ADirectX, const TKWDXRect& ScreenRect, uint32_t Color) {
    // Without this the rectangle would show the last bound texture. It stays unbound afterwards.
    ADirectX.SetTexture(nullptr);
    RenderTexturedRect(ADirectX, ScreenRect, Color);
}

// Uses the shared ring of kCircleSegments points, so it computes no sines or cosines after the
// first call. Depth is the caller's ADepthValue, not DepthValue().
void RenderCircle(TKWDirectX& ADirectX, TPoint APos, float ARadius, uint32_t Color, float ADepthValue, bool ANeedBorder,
                  uint32_t ABorderColor) {
    Circle<TKWScreenVertex>(ADirectX, {float(APos.X), float(APos.Y)}, ARadius, UnitRing(), Color, ADepthValue, true, ANeedBorder,
                            ABorderColor);
}

void RenderCircle(TKWDirectX& ADirectX, TPoint APos, float ARadius, int32_t ASegment, uint32_t AColor, float ADepthValue,
                  bool ANeedBorder, uint32_t ABorderColor) {
    Circle<TKWScreenVertex>(ADirectX, {float(APos.X), float(APos.Y)}, ARadius, UnitCircle(ASegment), AColor, ADepthValue, true,
                            ANeedBorder, ABorderColor);
}

void RenderCircleBorder(TKWDirectX& ADirectX, TPoint APos, float ARadius, uint32_t AColor) {
    // Outline only, at the fixed depth 1.0. AColor is passed twice, but only the border colour
    // shows, since nothing is filled.
    Circle<TKWScreenVertex>(ADirectX, {float(APos.X), float(APos.Y)}, ARadius, UnitRing(), AColor, 1.0f, false, true, AColor);
}

void RenderEllipse(TKWDirectX& ADirectX, const TKWDXRect& ARect, int32_t ASegment, uint32_t AColor, bool AFilled) {
    IDirect3DDevice9* dev = ADirectX.D3DDevice();
    // Checked up front, so that the ring has at least the three points that Fan and Outline need.
    if (!dev || ASegment < 3) return;
    const D3DXVECTOR2 c = ARect.Center();
    // Half the width and height serve as the two radii. For x from 10 to 50 and y from 0 to 20 the
    // centre is (30, 10), and the first ring point is (50, 10).
    const float rx = ARect.Width() / 2, ry = ARect.Height() / 2, z = ADirectX.DepthValue();
    std::vector<TKWScreenVertex> ring;
    for (D3DXVECTOR2 u : UnitCircle(ASegment)) ring.push_back(MakeVertex<TKWScreenVertex>(c.x + u.x * rx, c.y + u.y * ry, z, AColor));
    // Here the ellipse unbinds the texture itself, which RenderCircle leaves to its caller.
    ADirectX.SetTexture(nullptr);
    TCullOff<TKWScreenVertex> cull(dev);
    dev->SetFVF(kScreenVertexFVF);
    if (AFilled) Fan<TKWScreenVertex>(dev, ring);
    else Outline<TKWScreenVertex>(dev, ring, AColor, z);
}

// An open line through the points: n points give n - 1 segments, and the last is not joined to the
// first.
void RenderPolyline(TKWDirectX& ADirectX, std::span<const D3DXVECTOR2> APoints, uint32_t AColor) {
    IDirect3DDevice9* dev = ADirectX.D3DDevice();
    if (!dev || APoints.size() < 2) return;
    const float z = ADirectX.DepthValue();
    std::vector<TKWScreenVertex> v;
    v.reserve(APoints.size());
    for (D3DXVECTOR2 p : APoints) v.push_back(MakeVertex<TKWScreenVertex>(p.x, p.y, z, AColor));
    ADirectX.SetTexture(nullptr);
    dev->SetFVF(kScreenVertexFVF);
    Draw(dev, D3DPT_LINESTRIP, uint32_t(v.size() - 1), v.data());
}

void RenderHoriztalAlphaLine(TKWDirectX& ADirectX, TPoint ACenter, int32_t ASize, int32_t AYOfs, uint8_t R, uint8_t G, uint8_t B,
                             uint8_t A, uint8_t A1) {
    HorizontalAlpha<TKWScreenVertex>(ADirectX, ACenter, ASize, AYOfs, R, G, B, A, A1);
}

void RenderVerticalAlphaLine(TKWDirectX& ADirectX, TPoint ACenter, int32_t ASize, int32_t AXOfs, uint8_t R, uint8_t G, uint8_t B,
                             uint8_t A, uint8_t A1) {
    VerticalAlpha<TKWScreenVertex>(ADirectX, ACenter, ASize, AXOfs, R, G, B, A, A1);
}

// ---- transformed family

void RenderLine_T(TKWDirectX& ADirectX, D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color) {
    ThinLine<TKWScreenVertex_T>(ADirectX, StartPoint, EndPoint, Color);
}

void RenderLine_T(TKWDirectX& ADirectX, D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color, float Width) {
    WidthLine<TKWScreenVertex_T>(ADirectX, StartPoint, EndPoint, Color, Width);
}

void RenderLine_T(TKWDirectX& ADirectX, D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color, uint32_t BorderColor, float Width) {
    BorderLine<TKWScreenVertex_T>(ADirectX, StartPoint, EndPoint, Color, BorderColor, Width);
}

// Differs from RenderLine_T only in the vertex type; the caller's vertex format has to match it.
void RenderLine_T3(TKWDirectX& ADirectX, D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color) {
    ThinLine<TKWScreenVertex_T3>(ADirectX, StartPoint, EndPoint, Color);
}

void RenderPolygon_T(TKWDirectX& ADirectX, std::span<const TPoint> APoints, uint32_t Color) {
    PointsOutline<TKWScreenVertex_T>(ADirectX, APoints, Color);
}

void RenderPolygon_T(TKWDirectX& ADirectX, std::span<const TKWScreenVertex_T> APoints, uint32_t BorderColor, bool ARenderBorder) {
    VerticesPolygon(ADirectX, APoints, BorderColor, ARenderBorder);
}

void RenderPolygon_T3(TKWDirectX& ADirectX, std::span<const TKWScreenVertex_T3> APoints, uint32_t BorderColor, bool ARenderBorder) {
    VerticesPolygon(ADirectX, APoints, BorderColor, ARenderBorder);
}

void RenderFilledPolygon_T(TKWDirectX& ADirectX, std::span<const TPoint> APoints, uint32_t Color) {
    PointsFan<TKWScreenVertex_T>(ADirectX, APoints, Color);
}

void RenderIndexedFilledPolygon_T(TKWDirectX& ADirectX, std::span<const TPoint> APoints, std::span<const uint16_t> AIndices,
                                  uint32_t Color) {
    IndexedPolygon<TKWScreenVertex_T>(ADirectX, APoints, AIndices, Color);
}

void RenderTexturedPolygon_T(TKWDirectX& ADirectX, std::span<const TKWScreenVertex_T> APoints, uint32_t AColor, bool ABorder,
                             uint32_t ABorderColor) {
    // FanWithBorder relies on this check, and Fan on the three points.
    if (!ADirectX.D3DDevice() || APoints.size() < 3) return;
    const std::vector<TKWScreenVertex_T> v = Recoloured(APoints, AColor, ADirectX.DepthValue());
    // Goes straight to FanWithBorder without TCullOff, so the caller's culling mode decides
    // whether the fill shows, unlike in RenderPolygon_T.
    FanWithBorder<TKWScreenVertex_T>(ADirectX, v, ABorder, ABorderColor);
}

// The rounding and the inset by one happen before the caller's transform, so Width counts units of
// the caller's space and not pixels on the screen.
void RenderRect_T(TKWDirectX& ADirectX, const TKWDXRect& Rect, uint32_t Color, uint8_t Width) {
    NestedRect<TKWScreenVertex_T>(ADirectX, Rect, Color, Width);
}

void RenderRect_T(TKWDirectX& ADirectX, const TKWDXRect& Rect, uint32_t Color, bool ADisableAlpha) {
    EdgeRect(ADirectX, Rect, Color, ADisableAlpha,
                                [](TKWDirectX& d, D3DXVECTOR2 a, D3DXVECTOR2 b, uint32_t c) { RenderLine_T(d, a, b, c); });
}

void RenderRect_T3(TKWDirectX& ADirectX, const TKWDXRect& Rect, uint32_t Color, bool ADisableAlpha) {
    EdgeRect(ADirectX, Rect, Color, ADisableAlpha,
                                 [](TKWDirectX& d, D3DXVECTOR2 a, D3DXVECTOR2 b, uint32_t c) { RenderLine_T3(d, a, b, c); });
}

void RenderTexturedRect_T(TKWDirectX& ADirectX, const TKWDXRect& ScreenRect, uint32_t Color) {
    TexturedQuads<TKWScreenVertex_T>(ADirectX, ScreenRect, Color);
}

void RenderTexturedRect_T(TKWDirectX& ADirectX, const TKWDXRect& ScreenRect, std::span<const uint32_t> Colors) {
    TexturedQuads<TKWScreenVertex_T>(ADirectX, ScreenRect, Colors);
}

void RenderTexturedRect_T(TKWDirectX& ADirectX, const TKWDXRect& ScreenRect, uint32_t Color, D3DXVECTOR2 Tex0, D3DXVECTOR2 Tex1,
                          D3DXVECTOR2 Tex2, D3DXVECTOR2 Tex3) {
    TexturedQuad<TKWScreenVertex_T>(ADirectX, ScreenRect, {Tex0, Tex1, Tex2, Tex3}, {Color, Color, Color, Color});
}

void RenderTexturedRect_T(TKWDirectX& ADirectX, const TKWDXRect& ScreenRect, uint32_t Color, const TKWDXRect& TexCoords) {
    TexturedQuads<TKWScreenVertex_T>(ADirectX, ScreenRect, Color, TexCoords);
}

void RenderCircle_T(TKWDirectX& ADirectX, TPoint APos, float ARadius, uint32_t Color, float ADepthValue, bool ANeedBorder,
                    uint32_t ABorderColor) {
    Circle<TKWScreenVertex_T>(ADirectX, {float(APos.X), float(APos.Y)}, ARadius, UnitRing(), Color, ADepthValue, true, ANeedBorder,
                              ABorderColor);
}

void RenderCircle_T(TKWDirectX& ADirectX, TPoint APos, float ARadius, int32_t ASegment, uint32_t AColor, float ADepthValue,
                    bool ANeedBorder, uint32_t ABorderColor) {
    Circle<TKWScreenVertex_T>(ADirectX, {float(APos.X), float(APos.Y)}, ARadius, UnitCircle(ASegment), AColor, ADepthValue, true,
                              ANeedBorder, ABorderColor);
}

// The centre is a D3DXVECTOR2, so unlike in the _T versions it may lie between whole units. The
// ring is computed anew on each call.
void RenderCircle_T3(TKWDirectX& ADirectX, D3DXVECTOR2 APos, float ARadius, int32_t ASegment, uint32_t AColor, float ADepthValue,
                     bool ANeedBorder, uint32_t ABorderColor) {
    Circle<TKWScreenVertex_T3>(ADirectX, APos, ARadius, UnitCircle(ASegment), AColor, ADepthValue, true, ANeedBorder, ABorderColor);
}

void RenderVerticalAlphaLine_T(TKWDirectX& ADirectX, TPoint ACenter, int32_t ASize, int32_t AXOfs, uint8_t R, uint8_t G, uint8_t B,
                               uint8_t A, uint8_t A1) {
    VerticalAlpha<TKWScreenVertex_T>(ADirectX, ACenter, ASize, AXOfs, R, G, B, A, A1);
}

void RenderHoriztalAlphaLine_T(TKWDirectX& ADirectX, TPoint ACenter, int32_t ASize, int32_t AYOfs, uint8_t R, uint8_t G, uint8_t B,
                               uint8_t A, uint8_t A1) {
    HorizontalAlpha<TKWScreenVertex_T>(ADirectX, ACenter, ASize, AYOfs, R, G, B, A, A1);
}

void RenderDirection_T(TKWDirectX& ADirectX, D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color, uint32_t BorderColor,
                       float Width) {
    Direction<TKWScreenVertex_T>(ADirectX, StartPoint, EndPoint, Color, BorderColor, Width);
}

void RenderArrow_T(TKWDirectX& ADirectX, std::span<const D3DXVECTOR2> AArrowPoints, uint32_t AColor, uint32_t ABorderColor) {
    Arrow<TKWScreenVertex_T>(ADirectX, AArrowPoints, AColor, ABorderColor);
}

}  // namespace kw

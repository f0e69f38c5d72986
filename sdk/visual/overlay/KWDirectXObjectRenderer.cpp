/*
 * Forwards overlay drawing calls to free drawing functions, with one class for screen vertices and
 * a subclass that overrides the calls with the _T functions. Most methods only check the bound
 * FDirectX and pass their arguments on, so the shapes themselves are built in those functions.
 * Thick paths are the exception: they use the device passed in the call, and when no image is
 * given the local DrawPath helper builds the geometry and submits it. The single-colour path
 * method of each class goes through its multi-colour one. CreateObjectRenderer chooses the class,
 * and callers then work through the base interface.
 */
#include "sdk/visual/overlay/KWDirectXObjectRenderer.h"

#include <algorithm>
#include <vector>

#include "sdk/visual/overlay/KWPolygonPath.h"
#include "sdk/visual/render/KWDirectXPrimitives.h"

namespace kw {

namespace {

// Copies position, colour and the texture pair field by field into the other vertex layout. No
// matrix is applied here: the coordinates keep their values, and the device's transforms act on
// them at draw time. A field added to both vertex types has to be added here too, or it is lost on
// the transformed route.
TKWScreenVertex_T ToTransformed(const TKWScreenVertex& AVertex) {
    TKWScreenVertex_T t;
    t.x = AVertex.x, t.y = AVertex.y, t.z = AVertex.z, t.color = AVertex.color, t.u = AVertex.u, t.v = AVertex.v;
    return t;
}

// Builds a new vector in the same order, so the source span is left untouched and an empty span
// gives an empty vector. Callers pass the result straight into a draw call, where the temporary
// lives until that call returns.
std::vector<TKWScreenVertex_T> ToTransformed(std::span<const TKWScreenVertex> AVertices) {
    std::vector<TKWScreenVertex_T> t;
    t.reserve(AVertices.size());
    for (const TKWScreenVertex& v : AVertices) t.push_back(ToTransformed(v));
    return t;
}

// Returns a view into the caller's vertices, not a copy, so that storage must outlive the result.
std::span<const TKWScreenVertex> FirstPoints(std::span<const TKWScreenVertex> APath, int32_t APointCount) {
    // Limits the count to the span, since first() with more than size() elements is undefined.
    // With 3 vertices, a count of 5 gives 3 and a count of -1 gives 0. Comparing as signed 64-bit
    // keeps a negative count negative instead of letting it wrap to a huge unsigned value.
    return APath.first(size_t(std::clamp<int64_t>(APointCount, 0, int64_t(APath.size()))));
}

// Draws directly from the vector's memory, with no vertex buffer. The stride is taken from V, so V
// must match the vertex format in force on the device. Direct3D has finished with the memory when
// the call returns, which is why temporaries can be passed in.
template <class V>
void DrawList(IDirect3DDevice9* ADevice, D3DPRIMITIVETYPE AType, uint32_t APerPrimitive,
              const std::vector<V>& AVertices) {
    // Skips lists too short for one primitive, so a call with a primitive count of zero is never
    // made; an empty border list simply draws nothing. The division drops an incomplete tail: 7
    // vertices at 3 per triangle draw 2 triangles and ignore the last vertex.
    if (AVertices.size() >= APerPrimitive)
        ADevice->DrawPrimitiveUP(AType, uint32_t(AVertices.size() / APerPrimitive), AVertices.data(), sizeof(V));
}

// The ribbon of a path drawn on the device: its triangles (either winding, so culling is off),
// then its border lines. The path geometry itself is KWPolygonPath's.
void DrawPath(TKWDirectX& ADirectX, std::span<const TKWScreenVertex> APath, float AWidth, bool ASpline,
              int32_t AMaxSplinePoints, std::span<const uint32_t> AColors, uint32_t ABorderColor, bool ATransformed) {
    // The wrapper can exist without a device behind it, so both levels are checked before anything
    // is drawn.
    IDirect3DDevice9* dev = ADirectX.D3DDevice();
    if (!dev) return;
    std::vector<D3DXVECTOR2> path;
    path.reserve(APath.size());
    // Only x and y go into the path. The depth, colour and texture values of the incoming vertices
    // are dropped, and colouring comes from AColors and ABorderColor alone.
    for (const TKWScreenVertex& v : APath) path.push_back({v.x, v.y});
    // The points are built first, with AMaxSplinePoints passed along as the limit for the spline
    // case, and then widened into triangles and borders. This happens in the input coordinates for
    // both spaces, so AWidth is in the same units as the path.
    const TKWPolygonPathGeometry g = CreatePolygonPathFromPoints(
        BuildPolygonPathPoints(path, ASpline, AMaxSplinePoints), AWidth, AColors, ABorderColor);
    // Leaves before any device state is touched. Without triangles the border lines are not drawn
    // either.
    if (g.Triangles.empty()) return;
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    if (ATransformed) {
        // Conversion comes only after the geometry is complete, so both spaces share the same path
        // code and differ just in the vertex type submitted.
        DrawList(dev, D3DPT_TRIANGLELIST, 3, ToTransformed(g.Triangles));
        DrawList(dev, D3DPT_LINELIST, 2, ToTransformed(g.Borders));
    } else {
        // One call serves both lists below, as triangles and borders use the same vertex type. The
        // borders are drawn second so that they land over the fill.
        dev->SetFVF(kScreenVertexFVF);
        DrawList(dev, D3DPT_TRIANGLELIST, 3, g.Triangles);
        DrawList(dev, D3DPT_LINELIST, 2, g.Borders);
    }
    // Culling is left at counter-clockwise, the Direct3D 9 default, and the mode in force before
    // the call is not read back. Code that draws after a path with another cull mode has to set it
    // again.
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
}

}  // namespace

// ---- screen space

void TKWDirectXObjectRenderer::SetFVF() {
    // The format stays set on the device until something else changes it. Without a bound wrapper
    // or a device behind it, the call does nothing.
    if (FDirectX && FDirectX->D3DDevice()) FDirectX->D3DDevice()->SetFVF(kScreenVertexFVF);
}

void TKWDirectXObjectRenderer::RenderLine(D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color) {
    // The kw:: qualifier is required here and in the methods below. Inside the class, a plain
    // RenderLine finds the member overloads first and hides the free function that takes the
    // device.
    if (FDirectX) kw::RenderLine(*FDirectX, StartPoint, EndPoint, Color);
}

void TKWDirectXObjectRenderer::RenderLine(D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color, float Width) {
    if (FDirectX) kw::RenderLine(*FDirectX, StartPoint, EndPoint, Color, Width);
}

// The border colour comes before the width here, so the fourth argument is a colour in this
// overload and a width in the one above.
void TKWDirectXObjectRenderer::RenderLine(D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color,
                                          uint32_t BorderColor, float Width) {
    if (FDirectX) kw::RenderLine(*FDirectX, StartPoint, EndPoint, Color, BorderColor, Width);
}

void TKWDirectXObjectRenderer::RenderPolygon(std::span<const TPoint> APoints, uint32_t Color) {
    if (FDirectX) kw::RenderPolygon(*FDirectX, APoints, Color);
}

// Takes full vertices, so each point brings its own colour and the colour argument concerns the
// border only.
void TKWDirectXObjectRenderer::RenderPolygon(std::span<const TKWScreenVertex> APoints, uint32_t BorderColor,
                                             bool ARenderBorder) {
    if (FDirectX) kw::RenderPolygon(*FDirectX, APoints, BorderColor, ARenderBorder);
}

void TKWDirectXObjectRenderer::RenderFilledPolygon(std::span<const TPoint> APoints, uint32_t Color) {
    if (FDirectX) kw::RenderFilledPolygon(*FDirectX, APoints, Color);
}

// Indices are 16-bit, so they can reach at most point 65535 of APoints.
void TKWDirectXObjectRenderer::RenderIndexedFilledPolygon(std::span<const TPoint> APoints,
                                                          std::span<const uint16_t> AIndices, uint32_t Color) {
    if (FDirectX) kw::RenderIndexedFilledPolygon(*FDirectX, APoints, AIndices, Color);
}

void TKWDirectXObjectRenderer::RenderRect(const TKWDXRect& Rect, uint32_t Color, uint8_t Width) {
    if (FDirectX) kw::RenderRect(*FDirectX, Rect, Color, Width);
}

// Differs from the overload above only in the type of the third argument. A plain int such as 2
// converts equally well to uint8_t and bool, which makes the call ambiguous, so callers must pass
// a value of the exact type.
void TKWDirectXObjectRenderer::RenderRect(const TKWDXRect& Rect, uint32_t Color, bool ADisableAlpha) {
    if (FDirectX) kw::RenderRect(*FDirectX, Rect, Color, ADisableAlpha);
}

// No texture is passed along by this or the other textured overloads; they hand over only the
// rectangle, colours and texture coordinates.
void TKWDirectXObjectRenderer::RenderTexturedRect(const TKWDXRect& ScreenRect, uint32_t Color) {
    if (FDirectX) kw::RenderTexturedRect(*FDirectX, ScreenRect, Color);
}

void TKWDirectXObjectRenderer::RenderTexturedRect(const TKWDXRect& ScreenRect, std::span<const uint32_t> Colors) {
    if (FDirectX) kw::RenderTexturedRect(*FDirectX, ScreenRect, Colors);
}

void TKWDirectXObjectRenderer::RenderTexturedRect(const TKWDXRect& ScreenRect, uint32_t Color, D3DXVECTOR2 Tex0,
                                                  D3DXVECTOR2 Tex1, D3DXVECTOR2 Tex2, D3DXVECTOR2 Tex3) {
    if (FDirectX) kw::RenderTexturedRect(*FDirectX, ScreenRect, Color, Tex0, Tex1, Tex2, Tex3);
}

void TKWDirectXObjectRenderer::RenderTexturedRect(const TKWDXRect& ScreenRect, uint32_t Color,
                                                  const TKWDXRect& TexCoords) {
    if (FDirectX) kw::RenderTexturedRect(*FDirectX, ScreenRect, Color, TexCoords);
}

void TKWDirectXObjectRenderer::RenderCircle(TPoint APos, float ARadius, uint32_t Color, float ADepthValue,
                                            bool ANeedBorder, uint32_t ABorderColor) {
    if (FDirectX) kw::RenderCircle(*FDirectX, APos, ARadius, Color, ADepthValue, ANeedBorder, ABorderColor);
}

// Picked by argument count, seven against six above, because neither has defaults. ASegment sits
// where the other overload has its colour.
void TKWDirectXObjectRenderer::RenderCircle(TPoint APos, float ARadius, int32_t ASegment, uint32_t AColor,
                                            float ADepthValue, bool ANeedBorder, uint32_t ABorderColor) {
    if (FDirectX) kw::RenderCircle(*FDirectX, APos, ARadius, ASegment, AColor, ADepthValue, ANeedBorder, ABorderColor);
}

void TKWDirectXObjectRenderer::RenderVerticalAlphaLine(TPoint ACenter, int32_t ASize, int32_t AXOfs, uint8_t R,
                                                       uint8_t G, uint8_t B, uint8_t A, uint8_t A1) {
    if (FDirectX) kw::RenderVerticalAlphaLine(*FDirectX, ACenter, ASize, AXOfs, R, G, B, A, A1);
}

void TKWDirectXObjectRenderer::RenderHoriztalAlphaLine(TPoint ACenter, int32_t ASize, int32_t AYOfs, uint8_t R,
                                                       uint8_t G, uint8_t B, uint8_t A, uint8_t A1) {
    if (FDirectX) kw::RenderHoriztalAlphaLine(*FDirectX, ACenter, ASize, AYOfs, R, G, B, A, A1);
}

void TKWDirectXObjectRenderer::RenderDirection(D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color,
                                               uint32_t BorderColor, float Width) {
    if (FDirectX) kw::RenderDirection(*FDirectX, StartPoint, EndPoint, Color, BorderColor, Width);
}

void TKWDirectXObjectRenderer::RenderArrow(std::span<const D3DXVECTOR2> AArrowPoints, uint32_t AColor,
                                           uint32_t ABorderColor) {
    if (FDirectX) kw::RenderArrow(*FDirectX, AArrowPoints, AColor, ABorderColor);
}

void TKWDirectXObjectRenderer::RenderPolygonPathColor(TKWDirectX* ADirectX, float AWidth, bool AConvertToSpline,
                                                      std::span<const TKWScreenVertex> AScreenPath, int32_t APointCount,
                                                      std::span<const uint32_t> AColors, TKWMemImage* AImage,
                                                      uint32_t ABorderColor) {
    // An image takes precedence over drawing. The whole path and the raw APointCount are handed
    // on, and ADirectX is forwarded even when null, whereas the drawing branch requires it.
    if (AImage) {
        kw::RenderPolygonPathColor(ADirectX, AWidth, AConvertToSpline, AScreenPath, APointCount, AColors, AImage,
                                   ABorderColor, false);
    } else if (ADirectX) {
        // The count is clamped here because DrawPath has no count parameter and uses every vertex
        // it receives.
        DrawPath(*ADirectX, FirstPoints(AScreenPath, APointCount), AWidth, AConvertToSpline, kScreenPathMaxSplinePoints,
                 AColors, ABorderColor, false);
    }
}

void TKWDirectXObjectRenderer::RenderPolygonPath(TKWDirectX* ADirectX, float AWidth, bool AConvertToSpline,
                                                 std::span<const TKWScreenVertex> AScreenPath, int32_t APointCount,
                                                 uint32_t AColor, TKWMemImage* AImage, uint32_t ABorderColor) {
    // Wraps the colour in a one-element array so that single-colour and multi-colour paths share
    // one route. The array lives on the stack, which is enough because the span is used only
    // during the call.
    const uint32_t colors[1] = {AColor};
    RenderPolygonPathColor(ADirectX, AWidth, AConvertToSpline, AScreenPath, APointCount, colors, AImage, ABorderColor);
}

// ---- transformed space

void TKWDirectXTransformedRenderer::SetFVF() {
    // Selects the format that matches the vertices ToTransformed produces.
    if (FDirectX && FDirectX->D3DDevice()) FDirectX->D3DDevice()->SetFVF(kTransformedVertexFVF);
}

void TKWDirectXTransformedRenderer::RenderLine(D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color) {
    // The _T names do not clash with any member, so these calls need no kw:: qualifier.
    if (FDirectX) RenderLine_T(*FDirectX, StartPoint, EndPoint, Color);
}

void TKWDirectXTransformedRenderer::RenderLine(D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color,
                                               float Width) {
    if (FDirectX) RenderLine_T(*FDirectX, StartPoint, EndPoint, Color, Width);
}

void TKWDirectXTransformedRenderer::RenderLine(D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color,
                                               uint32_t BorderColor, float Width) {
    if (FDirectX) RenderLine_T(*FDirectX, StartPoint, EndPoint, Color, BorderColor, Width);
}

void TKWDirectXTransformedRenderer::RenderPolygon(std::span<const TPoint> APoints, uint32_t Color) {
    if (FDirectX) RenderPolygon_T(*FDirectX, APoints, Color);
}

void TKWDirectXTransformedRenderer::RenderPolygon(std::span<const TKWScreenVertex> APoints, uint32_t BorderColor,
                                                  bool ARenderBorder) {
    // The vertices must change type for the _T function, so each call allocates and fills a
    // temporary copy. The point-based overloads pass their input through without one.
    if (FDirectX) RenderPolygon_T(*FDirectX, ToTransformed(APoints), BorderColor, ARenderBorder);
}

void TKWDirectXTransformedRenderer::RenderFilledPolygon(std::span<const TPoint> APoints, uint32_t Color) {
    if (FDirectX) RenderFilledPolygon_T(*FDirectX, APoints, Color);
}

void TKWDirectXTransformedRenderer::RenderIndexedFilledPolygon(std::span<const TPoint> APoints,
                                                               std::span<const uint16_t> AIndices, uint32_t Color) {
    if (FDirectX) RenderIndexedFilledPolygon_T(*FDirectX, APoints, AIndices, Color);
}

void TKWDirectXTransformedRenderer::RenderRect(const TKWDXRect& Rect, uint32_t Color, uint8_t Width) {
    if (FDirectX) RenderRect_T(*FDirectX, Rect, Color, Width);
}

void TKWDirectXTransformedRenderer::RenderRect(const TKWDXRect& Rect, uint32_t Color, bool ADisableAlpha) {
    if (FDirectX) RenderRect_T(*FDirectX, Rect, Color, ADisableAlpha);
}

void TKWDirectXTransformedRenderer::RenderTexturedRect(const TKWDXRect& ScreenRect, uint32_t Color) {
    if (FDirectX) RenderTexturedRect_T(*FDirectX, ScreenRect, Color);
}

void TKWDirectXTransformedRenderer::RenderTexturedRect(const TKWDXRect& ScreenRect, std::span<const uint32_t> Colors) {
    if (FDirectX) RenderTexturedRect_T(*FDirectX, ScreenRect, Colors);
}

void TKWDirectXTransformedRenderer::RenderTexturedRect(const TKWDXRect& ScreenRect, uint32_t Color, D3DXVECTOR2 Tex0,
                                                       D3DXVECTOR2 Tex1, D3DXVECTOR2 Tex2, D3DXVECTOR2 Tex3) {
    if (FDirectX) RenderTexturedRect_T(*FDirectX, ScreenRect, Color, Tex0, Tex1, Tex2, Tex3);
}

void TKWDirectXTransformedRenderer::RenderTexturedRect(const TKWDXRect& ScreenRect, uint32_t Color,
                                                       const TKWDXRect& TexCoords) {
    if (FDirectX) RenderTexturedRect_T(*FDirectX, ScreenRect, Color, TexCoords);
}

void TKWDirectXTransformedRenderer::RenderCircle(TPoint APos, float ARadius, uint32_t Color, float ADepthValue,
                                                 bool ANeedBorder, uint32_t ABorderColor) {
    if (FDirectX) RenderCircle_T(*FDirectX, APos, ARadius, Color, ADepthValue, ANeedBorder, ABorderColor);
}

void TKWDirectXTransformedRenderer::RenderCircle(TPoint APos, float ARadius, int32_t ASegment, uint32_t AColor,
                                                 float ADepthValue, bool ANeedBorder, uint32_t ABorderColor) {
    if (FDirectX) RenderCircle_T(*FDirectX, APos, ARadius, ASegment, AColor, ADepthValue, ANeedBorder, ABorderColor);
}

void TKWDirectXTransformedRenderer::RenderVerticalAlphaLine(TPoint ACenter, int32_t ASize, int32_t AXOfs, uint8_t R,
                                                            uint8_t G, uint8_t B, uint8_t A, uint8_t A1) {
    if (FDirectX) RenderVerticalAlphaLine_T(*FDirectX, ACenter, ASize, AXOfs, R, G, B, A, A1);
}

void TKWDirectXTransformedRenderer::RenderHoriztalAlphaLine(TPoint ACenter, int32_t ASize, int32_t AYOfs, uint8_t R,
                                                            uint8_t G, uint8_t B, uint8_t A, uint8_t A1) {
    if (FDirectX) RenderHoriztalAlphaLine_T(*FDirectX, ACenter, ASize, AYOfs, R, G, B, A, A1);
}

void TKWDirectXTransformedRenderer::RenderDirection(D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color,
                                                    uint32_t BorderColor, float Width) {
    if (FDirectX) RenderDirection_T(*FDirectX, StartPoint, EndPoint, Color, BorderColor, Width);
}

void TKWDirectXTransformedRenderer::RenderArrow(std::span<const D3DXVECTOR2> AArrowPoints, uint32_t AColor,
                                                uint32_t ABorderColor) {
    if (FDirectX) RenderArrow_T(*FDirectX, AArrowPoints, AColor, ABorderColor);
}

void TKWDirectXTransformedRenderer::RenderPolygonPathColor(TKWDirectX* ADirectX, float AWidth, bool AConvertToSpline,
                                                           std::span<const TKWScreenVertex> AScreenPath,
                                                           int32_t APointCount, std::span<const uint32_t> AColors,
                                                           TKWMemImage* AImage, uint32_t ABorderColor) {
    if (AImage) {
        // Converts the entire path, including vertices beyond APointCount, and leaves it to the
        // called function to apply the count.
        RenderPolygonPathColor_T(ADirectX, AWidth, AConvertToSpline, ToTransformed(AScreenPath), APointCount, AColors,
                                 AImage, ABorderColor);
    } else if (ADirectX) {
        // The path stays in screen vertices here, since DrawPath reads only x and y and converts
        // the finished geometry itself when its last argument is true. The spline limit is this
        // class's own constant, separate from the screen one.
        DrawPath(*ADirectX, FirstPoints(AScreenPath, APointCount), AWidth, AConvertToSpline,
                 kTransformedPathMaxSplinePoints, AColors, ABorderColor, true);
    }
}

void TKWDirectXTransformedRenderer::RenderPolygonPath(TKWDirectX* ADirectX, float AWidth, bool AConvertToSpline,
                                                      std::span<const TKWScreenVertex> AScreenPath, int32_t APointCount,
                                                      uint32_t AColor, TKWMemImage* AImage, uint32_t ABorderColor) {
    const uint32_t colors[1] = {AColor};
    // A virtual call, so a further subclass that overrides only the multi-colour method changes
    // single-colour paths as well.
    RenderPolygonPathColor(ADirectX, AWidth, AConvertToSpline, AScreenPath, APointCount, colors, AImage, ABorderColor);
}

// The mode is fixed for the life of the object; switching spaces means creating another renderer.
// The caller owns the result, and the virtual destructor makes deletion through the base pointer
// correct. The device is only borrowed: it is held as a raw pointer, is not released with the
// renderer, and may be null until SetDirectX supplies one.
std::unique_ptr<TKWDirectXObjectRenderer> CreateObjectRenderer(bool ATransformed, TKWDirectX* ADirectX) {
    if (ATransformed) return std::make_unique<TKWDirectXTransformedRenderer>(ADirectX);
    return std::make_unique<TKWDirectXObjectRenderer>(ADirectX);
}

}  // namespace kw

#pragma once
// The immediate-mode drawing of every overlay on a device: lines with or without width and
// border, rectangles, polygons (outlined, filled, textured, per-vertex coloured, indexed),
// circles and rings, direction and arrow shapes, gradient lines and textured quads. Each call
// builds its vertices in a local array and hands them to the device with one or two user-pointer
// draws; nothing is kept between calls.
//
// Two families with the same shapes:
// - the screen family takes positions in pixels of the current render target ((0, 0) the top
//   left, y downwards, pixel centres on whole numbers) and builds pre-transformed vertices
//   (kScreenVertexFVF, set by the calls that say so);
// - the transformed family (names ending in _T or _T3) builds vertices (x, y, z) that pass
//   through the caller's world, view and projection transforms and vertex format, which these
//   calls leave as they are (TKWDirectXTransformedRenderer sets them).
//
// Every vertex takes z = the device's DepthValue and rhw 1 unless a call says otherwise. A call
// never switches alpha blending on; blending, alpha test, filter and the bound texture stay as the
// caller left them unless the call says it unbinds the texture. Filled shapes are drawn with
// culling off, so that they show whichever way round their points run; afterwards the screen
// family culls counter-clockwise, the transformed family as its caller had it (its transforms may
// mirror). The screen family's textured rectangles, clockwise on the screen, leave culling alone.
// Bad input (fewer than 3 points for a polygon, an index count that is no multiple of 3, an index
// beyond the points, fewer colours than points, a width line whose ends coincide) draws nothing.
//
// Threads: the device's drawing thread only (KWDirectX.h).

#include <cstdint>
#include <span>
#include <vector>

#include "clientcommon/media/KWRect.h"
#include "platform/D3DX9Math.h"
#include "platform/Types.h"
#include "platform/d3d9/D3D9.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWVertexRecords.h"

namespace kw {

// The vertex formats of the two families.
inline constexpr uint32_t kTransformedVertexFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
inline constexpr uint32_t kTransformedVertexFVF_T3 = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0);

using TKWScreenVertexList = std::vector<TKWScreenVertex>;
using TKWScreenVertexList_T = std::vector<TKWScreenVertex_T>;
using TKWScreenVertexList_T3 = std::vector<TKWScreenVertex_T3>;
using TKWVectorArray = std::vector<D3DXVECTOR2>;
using TKWColorArray = std::vector<uint32_t>;

// The segments of the circle every RenderCircle without a segment count draws.
inline constexpr int32_t kCircleSegments = 20;
// Circles and ellipses asked for more segments get these: finer than any screen shows, and a
// count from outside cannot make a call allocate without bound.
inline constexpr int32_t kMaxCircleSegments = 4096;

// ---- geometry

TKWScreenVertex CreateVertex(D3DXVECTOR2 APosition, D3DXVECTOR2 ATextCoord, uint32_t AColor);
TKWScreenVertex_T CreateVertex_T(D3DXVECTOR2 APosition, D3DXVECTOR2 ATextCoord, uint32_t AColor);
// (left, top), (right, top), (right, bottom), (left, bottom), each with the texture coordinate and
// colour of the same number, z = ADepthValue.
void CreateScreenQuad(const TKWDXRect& Rect, D3DXVECTOR2 Tex0, D3DXVECTOR2 Tex1, D3DXVECTOR2 Tex2, D3DXVECTOR2 Tex3, uint32_t Col0,
                      uint32_t Col1, uint32_t Col2, uint32_t Col3, float ADepthValue, TKWScreenVertex (&AQuad)[4]);
void CreateScreenQuad_T(const TKWDXRect& Rect, D3DXVECTOR2 Tex0, D3DXVECTOR2 Tex1, D3DXVECTOR2 Tex2, D3DXVECTOR2 Tex3, uint32_t Col0,
                        uint32_t Col1, uint32_t Col2, uint32_t Col3, float ADepthValue, TKWScreenVertex_T (&AQuad)[4]);
// ASegment + 1 vertices: the first ASegment on the unit circle at angles 0, 2 pi / ASegment, ...,
// the last left at zero for the drawing code. Empty for fewer than 3 segments; at most
// kMaxCircleSegments.
TKWScreenVertexList CreateCircle(int32_t ASegment);
TKWScreenVertexList_T CreateCircle_T(int32_t ASegment);
TKWScreenVertexList_T3 CreateCircle_T3(int32_t ASegment);
D3DVIEWPORT9 CreateViewPortFromRect(const TRect& ARect);
TKWDXRect CreateRectFromViewPort(const D3DVIEWPORT9& AViewPort);

// ---- screen family

// A one-pixel line; unbinds the texture, sets kScreenVertexFVF.
void RenderLine(TKWDirectX& ADirectX, D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color);
// A line 2 x Width wide centred on the segment (Width 0: the one-pixel line), as one quad whose
// texture coordinate u runs from 0 at the start to 1 at the end and v across, so a bound texture
// runs along the line. Culling off during; sets kScreenVertexFVF; the texture stays bound.
void RenderLine(TKWDirectX& ADirectX, D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color, float Width);
// The same quad filled and outlined in BorderColor (no one-pixel shortcut for Width 0).
void RenderLine(TKWDirectX& ADirectX, D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color, uint32_t BorderColor, float Width);
void RenderVector(TKWDirectX& ADirectX, D3DXVECTOR2 Orig, D3DXVECTOR2 Dir, uint32_t Color);
// The direction arrow of CreateDirection (KWDisplayUtils.h) filled in Color and outlined in
// BorderColor; nothing when the points coincide.
void RenderDirection(TKWDirectX& ADirectX, D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color, uint32_t BorderColor, float Width);
// The same fill and outline over eight arrow points (the eighth closes the outline); nothing for
// fewer than eight.
void RenderArrow(TKWDirectX& ADirectX, std::span<const D3DXVECTOR2> AArrowPoints, uint32_t AColor, uint32_t ABorderColor);
// Width nested one-pixel outlines inwards from the whole-pixel rectangle (left and top rounded
// down, right and bottom up, then right and bottom one less unless empty): (10.5, 10.5, 20.2,
// 20.2) with width 1 lights the edges of pixels 10 to 20.
void RenderRect(TKWDirectX& ADirectX, const TKWDXRect& Rect, uint32_t Color, uint8_t Width);
// Four one-pixel lines along the float edges; ADisableAlpha switches alpha test and blending off
// first (they stay off).
void RenderRect(TKWDirectX& ADirectX, const TKWDXRect& Rect, uint32_t Color, bool ADisableAlpha);
// The closed outline.
void RenderPolygon(TKWDirectX& ADirectX, std::span<const TPoint> APoints, uint32_t Color);
// The closed outline of the vertices (their texture coordinates kept) in AColor, in the current
// vertex format.
void RenderEmptyPolygon(TKWDirectX& ADirectX, std::span<const TKWScreenVertex> APoints, uint32_t AColor);
// The vertices as they are (colours, texture coordinates, z) as a fan; with ARenderBorder the
// texture is unbound and the closed outline follows in BorderColor.
void RenderPolygon(TKWDirectX& ADirectX, std::span<const TKWScreenVertex> APoints, uint32_t BorderColor, bool ARenderBorder);
// A convex polygon filled as a fan from its first point (concave ones: RenderIndexedFilledPolygon).
void RenderFilledPolygon(TKWDirectX& ADirectX, std::span<const TPoint> APoints, uint32_t Color);
void RenderTexturedPolygon(TKWDirectX& ADirectX, std::span<const TKWScreenVertex> APoints, uint32_t AColor);
// A fan with one colour per point.
void RenderColorFilledPolygon(TKWDirectX& ADirectX, std::span<const TPoint> APoints, std::span<const uint32_t> Color);
// Every index triple is one triangle.
void RenderIndexedFilledPolygon(TKWDirectX& ADirectX, std::span<const TPoint> APoints, std::span<const uint16_t> AIndices, uint32_t Color);
// A quad over the rectangle (pixels left to right - 1, top to bottom - 1) with the bound texture.
void RenderTexturedRect(TKWDirectX& ADirectX, const TKWDXRect& ScreenRect, uint32_t Color);
// Colours clockwise from the top left; nothing for fewer than four.
void RenderTexturedRect(TKWDirectX& ADirectX, const TKWDXRect& ScreenRect, std::span<const uint32_t> Colors);
void RenderTexturedRect(TKWDirectX& ADirectX, const TKWDXRect& ScreenRect, uint32_t Color, D3DXVECTOR2 Tex0, D3DXVECTOR2 Tex1,
                        D3DXVECTOR2 Tex2, D3DXVECTOR2 Tex3);
void RenderTexturedRect(TKWDirectX& ADirectX, const TKWDXRect& ScreenRect, uint32_t Color, const TKWDXRect& TexCoords);
// A flat rectangle: the texture unbound, then RenderTexturedRect.
void RenderFilledRect(TKWDirectX& ADirectX, const TKWDXRect& ScreenRect, uint32_t Color);
// A filled circle of kCircleSegments segments at z = ADepthValue, outlined in ABorderColor when
// ANeedBorder.
void RenderCircle(TKWDirectX& ADirectX, TPoint APos, float ARadius, uint32_t Color, float ADepthValue, bool ANeedBorder,
                  uint32_t ABorderColor);
// The same with ASegment segments (nothing below 3).
void RenderCircle(TKWDirectX& ADirectX, TPoint APos, float ARadius, int32_t ASegment, uint32_t AColor, float ADepthValue,
                  bool ANeedBorder, uint32_t ABorderColor);
// The outline of the kCircleSegments circle at z = 1.
void RenderCircleBorder(TKWDirectX& ADirectX, TPoint APos, float ARadius, uint32_t AColor);
// An outlined (AFilled false) or filled ellipse inside the rectangle, ASegment segments (nothing
// below 3), for the displays that outline objects.
void RenderEllipse(TKWDirectX& ADirectX, const TKWDXRect& ARect, int32_t ASegment, uint32_t AColor, bool AFilled);
// An open line through the points (a trail); nothing for fewer than two. Unbinds the texture.
void RenderPolyline(TKWDirectX& ADirectX, std::span<const D3DXVECTOR2> APoints, uint32_t AColor);
// Two segments at y = ACenter.Y + AYOfs from x - ASize through x to x + ASize: colour (A, R, G,
// B) at the ends and (A1, R, G, B) in the middle. In the current vertex format, z = 0.
void RenderHoriztalAlphaLine(TKWDirectX& ADirectX, TPoint ACenter, int32_t ASize, int32_t AYOfs, uint8_t R, uint8_t G, uint8_t B,
                             uint8_t A, uint8_t A1);
void RenderVerticalAlphaLine(TKWDirectX& ADirectX, TPoint ACenter, int32_t ASize, int32_t AXOfs, uint8_t R, uint8_t G, uint8_t B,
                             uint8_t A, uint8_t A1);

// ---- transformed family: the same shapes; no vertex format set

void RenderLine_T(TKWDirectX& ADirectX, D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color);  // texture kept
void RenderLine_T(TKWDirectX& ADirectX, D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color, float Width);
void RenderLine_T(TKWDirectX& ADirectX, D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color, uint32_t BorderColor, float Width);
void RenderLine_T3(TKWDirectX& ADirectX, D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color);
void RenderPolygon_T(TKWDirectX& ADirectX, std::span<const TPoint> APoints, uint32_t Color);
void RenderPolygon_T(TKWDirectX& ADirectX, std::span<const TKWScreenVertex_T> APoints, uint32_t BorderColor, bool ARenderBorder);
void RenderPolygon_T3(TKWDirectX& ADirectX, std::span<const TKWScreenVertex_T3> APoints, uint32_t BorderColor, bool ARenderBorder);
void RenderFilledPolygon_T(TKWDirectX& ADirectX, std::span<const TPoint> APoints, uint32_t Color);
void RenderIndexedFilledPolygon_T(TKWDirectX& ADirectX, std::span<const TPoint> APoints, std::span<const uint16_t> AIndices,
                                  uint32_t Color);
void RenderTexturedPolygon_T(TKWDirectX& ADirectX, std::span<const TKWScreenVertex_T> APoints, uint32_t AColor, bool ABorder,
                             uint32_t ABorderColor);
void RenderRect_T(TKWDirectX& ADirectX, const TKWDXRect& Rect, uint32_t Color, uint8_t Width);  // texture kept
void RenderRect_T(TKWDirectX& ADirectX, const TKWDXRect& Rect, uint32_t Color, bool ADisableAlpha);
void RenderRect_T3(TKWDirectX& ADirectX, const TKWDXRect& Rect, uint32_t Color, bool ADisableAlpha);
void RenderTexturedRect_T(TKWDirectX& ADirectX, const TKWDXRect& ScreenRect, uint32_t Color);
void RenderTexturedRect_T(TKWDirectX& ADirectX, const TKWDXRect& ScreenRect, std::span<const uint32_t> Colors);
void RenderTexturedRect_T(TKWDirectX& ADirectX, const TKWDXRect& ScreenRect, uint32_t Color, D3DXVECTOR2 Tex0, D3DXVECTOR2 Tex1,
                          D3DXVECTOR2 Tex2, D3DXVECTOR2 Tex3);
void RenderTexturedRect_T(TKWDirectX& ADirectX, const TKWDXRect& ScreenRect, uint32_t Color, const TKWDXRect& TexCoords);
// Culling off during.
void RenderCircle_T(TKWDirectX& ADirectX, TPoint APos, float ARadius, uint32_t Color, float ADepthValue, bool ANeedBorder,
                    uint32_t ABorderColor);
void RenderCircle_T(TKWDirectX& ADirectX, TPoint APos, float ARadius, int32_t ASegment, uint32_t AColor, float ADepthValue,
                    bool ANeedBorder, uint32_t ABorderColor);
void RenderCircle_T3(TKWDirectX& ADirectX, D3DXVECTOR2 APos, float ARadius, int32_t ASegment, uint32_t AColor, float ADepthValue,
                     bool ANeedBorder, uint32_t ABorderColor);
void RenderVerticalAlphaLine_T(TKWDirectX& ADirectX, TPoint ACenter, int32_t ASize, int32_t AXOfs, uint8_t R, uint8_t G, uint8_t B,
                               uint8_t A, uint8_t A1);
void RenderHoriztalAlphaLine_T(TKWDirectX& ADirectX, TPoint ACenter, int32_t ASize, int32_t AYOfs, uint8_t R, uint8_t G, uint8_t B,
                               uint8_t A, uint8_t A1);
void RenderDirection_T(TKWDirectX& ADirectX, D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color, uint32_t BorderColor,
                       float Width);
// Culling off during.
void RenderArrow_T(TKWDirectX& ADirectX, std::span<const D3DXVECTOR2> AArrowPoints, uint32_t AColor, uint32_t ABorderColor);

}  // namespace kw

#pragma once
// Thick polylines ("polygon paths"): a path of screen points, optionally smoothed as a
// Catmull-Rom spline, becomes a ribbon of triangles twice the given half-width wide, with a colour
// per span, border lines along its sides and caps, and (screen form) direction arrowheads along
// the path. The ribbon is drawn with the Direct3D device or rasterised into layer 0 of a layered
// in-memory image (KWMemImage.h), which accumulates object paths into count maps. Device output
// runs on the thread that owns the device (KWDirectX.h), inside the caller's scene.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/D3DX9Math.h"
#include "platform/Types.h"
#include "sdk/visual/overlay/KWMemImage.h"
#include "sdk/visual/render/KWVertexRecords.h"

namespace kw {

class TKWDirectX;

// Spline points per span: Round(span length / 10) within 2 and this (screen form) or
// kTransformedPathMaxSplinePoints (transformed form).
inline constexpr int32_t kScreenPathMaxSplinePoints = 7;
inline constexpr int32_t kTransformedPathMaxSplinePoints = 5;

// The points the ribbon follows: paths of more than 3 points keep their first and last point
// and, with ASpline, follow the spline through the inner spans (a shared joint occurs twice);
// paths of 2 or 3 points are taken as they are; shorter paths give nothing.
std::vector<D3DXVECTOR2> BuildPolygonPathPoints(std::span<const D3DXVECTOR2> APath, bool ASpline,
                                                int32_t AMaxSplinePoints);

struct TKWPolygonPathGeometry {
    // A triangle list: six vertices a span.
    std::vector<TKWScreenVertex> Triangles;
    // A line list in the border colour (none when it is 0): the start cap, both sides of every
    // span, the end cap.
    std::vector<TKWScreenVertex> Borders;
    // Arrowheads (screen form with directions): triangles in the first span colour.
    std::vector<TKWScreenVertex> Arrows;
};

// The ribbon of half-width AWidth over the points (spans shorter than 0.001 are skipped). Span i
// takes AColors[i] while i is inside the array, AColors[0] after it (0 for no colours).
TKWPolygonPathGeometry CreatePolygonPathFromPoints(std::span<const D3DXVECTOR2> APoints, float AWidth,
                                                   std::span<const uint32_t> AColors, uint32_t ABorderColor);

// Arrowheads along the given path (not the spline): at every point but the last, skipping points
// closer than 60 pixels to the last arrowhead's, 16 pixels long toward the next point, aspect 0.65.
std::vector<TKWScreenVertex> CreatePolygonPathDirections(std::span<const D3DXVECTOR2> APath, uint32_t AColor);

// Rasterises a triangle into layer 0: rows from the lowest to the highest vertex, each filled
// between its smallest and largest edge crossing (integer arithmetic, truncating), clipped to the
// image. The binary form sets covered pixels of a one-byte image to 1; the counter form adds one
// to each covered 32-bit counter. Images of another pixel size are left alone.
void AddTriangleToBinaryBackground(TKWMemImage& AImage, TPoint A, TPoint B, TPoint C);
void AddTriangleToBackground(TKWMemImage& AImage, TPoint A, TPoint B, TPoint C);

// Draws the first APointCount vertices of the path as a ribbon: into AImage when given (its
// triangles of negative signed area, vertices rounded; binary images get 1, counter images a
// count), else with the device: one triangle list, one line list for the borders (not for border
// colour 0), culling as the caller set it. ARenderDirection adds the arrowheads (device output
// only), each filled and outlined in the border colour.
void RenderPolygonPathColor(TKWDirectX* ADirectX, float AWidth, bool AConvertToSpline,
                            std::span<const TKWScreenVertex> AScreenPath, int32_t APointCount,
                            std::span<const uint32_t> AColors, TKWMemImage* AImage, uint32_t ABorderColor,
                            bool ARenderDirection);
void RenderPolygonPath(TKWDirectX* ADirectX, float AWidth, bool AConvertToSpline,
                       std::span<const TKWScreenVertex> AScreenPath, int32_t APointCount, uint32_t AColor,
                       TKWMemImage* AImage, uint32_t ABorderColor, bool ARenderDirection);
// The same for vertices the caller's transform places: splines of 2 to 5 points a span, no
// arrowheads.
void RenderPolygonPathColor_T(TKWDirectX* ADirectX, float AWidth, bool AConvertToSpline,
                              std::span<const TKWScreenVertex_T> AScreenPath, int32_t APointCount,
                              std::span<const uint32_t> AColors, TKWMemImage* AImage, uint32_t ABorderColor);
void RenderPolygonPath_T(TKWDirectX* ADirectX, float AWidth, bool AConvertToSpline,
                         std::span<const TKWScreenVertex_T> AScreenPath, int32_t APointCount, uint32_t AColor,
                         TKWMemImage* AImage, uint32_t ABorderColor);

}  // namespace kw

#pragma once
// Where the radial quick menu puts its buttons: a row along the bottom of an area, a column up its
// left side, or a ring round a centre that keeps to the part of the ring the viewport shows, with
// the three plane-geometry routines the ring needs. Angles name the direction (cos a, sin a) in
// screen pixels with y downwards, so they grow clockwise on the screen.

#include <cstdint>
#include <vector>

#include "clientcommon/media/KWRect.h"
#include "platform/D3DX9Math.h"
#include "platform/d3d9/D3D9.h"

namespace kw {

// The crossings of the segment A-B with the circle; an end of the segment inside the circle is
// reported as one of them. At most two points.
std::vector<D3DXVECTOR2> IntersectionPoint(D3DXVECTOR2 A, D3DXVECTOR2 B, D3DXVECTOR2 ACenter, float ARadius);
// Strictly inside.
bool PointInCircle(D3DXVECTOR2 APoint, D3DXVECTOR2 ACenter, float ARadius);
// (V.x - A.x)(B.y - A.y) < (B.x - A.x)(V.y - A.y).
bool IsPointOnLeftSide(D3DXVECTOR2 V, D3DXVECTOR2 A, D3DXVECTOR2 B);

// The part of the ring the viewport shows, as a start angle and an interval: between the two
// crossings with the viewport's edges farthest apart, on the viewport's side; the whole ring from
// straight up when the ring crosses the edges fewer than twice.
struct TKWFreeArc {
    float Start, Interval;
};
TKWFreeArc FreeArc(D3DXVECTOR2 ACenter, float ARadius, const D3DVIEWPORT9& AViewPort);

// Button squares of half-size ASize round the ring, spread evenly over the free arc; AStartAngle
// other than 0 gives the first button's angle.
std::vector<TKWDXRect> RingLayout(D3DXVECTOR2 ACenter, float ARadius, float ASize, int32_t ACount, float AStartAngle,
                                  const D3DVIEWPORT9& AViewPort);
// ACount squares of ASize along the bottom of AArea, ASpace apart and above its bottom; centred
// on the area with ACenterAlign (AVisibleCount buttons wide).
std::vector<TKWDXRect> RowLayout(const TKWDXRect& AArea, float ASize, float ASpace, int32_t ACount, bool ACenterAlign, int32_t AVisibleCount);
// The same up a column ASpace from x = 0.
std::vector<TKWDXRect> ColumnLayout(const TKWDXRect& AArea, float ASize, float ASpace, int32_t ACount, bool ACenterAlign, int32_t AVisibleCount);

}  // namespace kw

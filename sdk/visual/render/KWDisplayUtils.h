#pragma once
// The geometry every overlay needs, as free functions: frame pixels to virtual coordinates and
// back, rectangle fitting and clamping, vector angles, line and polygon intersections, hit tests,
// direction arrows, plane copies between pictures and locked surfaces, and the on-screen-display
// colours and data folder.
//
// Every function is total: degenerate input (coincident points, parallel lines, empty arrays,
// zero sizes) gives false, 0 or an unchanged output, never a raise. Round is round-half-to-even.
// The functions keep no state; the colours are written at start-up by the video monitor control.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "clientcommon/media/KWImage.h"
#include "clientcommon/media/KWRect.h"
#include "platform/D3DX9Math.h"
#include "platform/Types.h"
#include "platform/WinBitmap.h"
#include "sdk/visual/render/KWVertexRecords.h"

namespace kw {

// ---------------------------------------------------------------------------------------------
// Colours (platform colour values 0x00BBGGRR) and the data folder

// The on-screen-display colours: 0 until the video monitor control sets them for Direct3D.
inline uint32_t KWPanelColor = 0;
inline uint32_t KWBorderColor = 0;
inline uint32_t KWShadowColor = 0;
inline uint32_t KWPanelColorLight = 0;
inline uint32_t KWGlobalFontColor = 0;
// The values the video monitor control sets when it draws with Direct3D.
void SetDirect3DDisplayColors();
// Initial colour (ARGB) and strength of the display detectors' motion drawing.
inline uint32_t KWMotionInfoColor = 0xAAAA00FF;
inline uint32_t KWMotionInfoColorStrength = 0x80;

// The application data folder followed by "Data": every data file of the visual library is found
// under it ("/KWSharpen.fx", "/Display/CompanyLogo.jpg", "/ClientData.kwe").
std::string DataPath();

// A platform colour value 0x00BBGGRR as an opaque GDI+ ARGB value 0xFFRRGGBB.
uint32_t ColorToGDI(uint32_t AColor);

// ---------------------------------------------------------------------------------------------
// Virtual coordinates: 16384 units across the frame's width, the vertical axis in the same unit

TPoint ConvertScreenToVirtual(TPoint AScreenPoint, int32_t AWidth);
TPoint ConvertVirtualToScreen(TPoint AVirtualPoint, int32_t AWidth);
TRect ConvertVirtualRectToScreen(const TRect& AVirtualRect, int32_t AWidth);

// ---------------------------------------------------------------------------------------------
// Rectangles

TRect CreateRect(int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom);
// Strictly inside: a point on an edge is outside.
bool PointInRect(const TRect& ARect, int32_t AX, int32_t AY);
// True unless one lies wholly beside, above or below the other; touching edges collide.
bool CollideRect(const TRect& ARect1, const TRect& ARect2);
// Every edge clamped into the bound; the result can be empty or inverted.
TRect CropRect(const TRect& ASourceRect, const TRect& ABoundRect);
// The source moved, not resized, into the destination; left and top win when it is larger.
TRect HoldRectInRect(const TRect& ASourceRect, const TRect& ADestRect);
TKWDXRect HoldRectInRect(const TKWDXRect& ASourceRect, const TKWDXRect& ADestRect);
// The largest rectangle of aspect AWidth:AHeight centred in the display rectangle; the display
// rectangle itself for a size that is not positive.
TRect GetOptimalRect(const TRect& ADisplayRect, int32_t AWidth, int32_t AHeight);
// Width min(AMaxWidth, Round(bound width x AMinScale)), height of the size's aspect, centred with
// integer halving; height 0 for a size without width.
TRect GetCenteredAspectedRect(const TRect& ABoundRect, TSize AAligneRectSize, int32_t AMaxWidth, double AMinScale);
// Every edge made even toward zero: (3, -3, 5, 6) gives (2, -2, 4, 6).
TRect CheckCornersParity(const TRect& ARect);
// The bounding rectangle; (MaxInt, MaxInt, -MaxInt, -MaxInt) for no points.
TRect GetBound(std::span<const TPoint> APoints);

// ---------------------------------------------------------------------------------------------
// Vectors and lines

float D3DXVec2Dist(D3DXVECTOR2 A, D3DXVECTOR2 B);
D3DXVECTOR4 D3DXVec2ToVec4(D3DXVECTOR2 AVec);
D3DXVECTOR2 D3DXVec4ToVec2(const D3DXVECTOR4& AVec);
D3DXVECTOR2 D3DXVec3ToVec2(const D3DXVECTOR3& AVec);
// Radians between the vectors, 0 to pi; with AIn360 a positive cross product A.x B.y - A.y B.x
// gives 2 pi minus that, so (1, 0) to (0, 1) is 3 pi / 2. 0 when either vector has no length.
float AngleBetween(D3DXVECTOR2 A, D3DXVECTOR2 B, bool AIn360);
// The crossing of the infinite lines A-B and C-D (double precision); false when |det| < 0.1.
bool VecInt(D3DXVECTOR2 AVecA, D3DXVECTOR2 AVecB, D3DXVECTOR2 AVec2A, D3DXVECTOR2 AVec2B, D3DXVECTOR2& AOut);
// The segment against the horizontal line y = AY: false for a segment without height (0.0001) or
// a crossing outside it; otherwise AInt is the crossing (all four components) and the result
// says whether its x lies in AStartX..AEndX.
bool LineIntY(const D3DXVECTOR4& AStart, const D3DXVECTOR4& AEnd, float AStartX, float AEndX, float AY,
              D3DXVECTOR4& AInt);
// The same against the vertical line x = AX, with the range on y.
bool LineIntX(const D3DXVECTOR4& AStart, const D3DXVECTOR4& AEnd, float AStartY, float AEndY, float AX,
              D3DXVECTOR4& AInt);
// The first edge the segment crosses, trying top, right, bottom, left; AStartA and AStartB are the
// edge's corners in clockwise order (z 0, w 1). False when none is crossed.
bool LineIntRect(const TKWDXRect& ARect, const D3DXVECTOR4& AA, const D3DXVECTOR4& AB, D3DXVECTOR4& AStartA,
                 D3DXVECTOR4& AStartB, D3DXVECTOR4& AInt);
// AValue mapped from AMin..AMax to ANewMin..ANewMax; ANewMin for an empty source range.
float ReScale(float AMin, float AMax, float AValue, float ANewMin, float ANewMax);

// ---------------------------------------------------------------------------------------------
// Hit tests

// Inside a convex polygon when every edge's side test is positive or every one is zero or
// negative (points on an edge count with the negative side); false below 3 points.
bool PointInPoly(std::span<const D3DXVECTOR2> APoints, float AX, float AY);
// Any polygon, even-odd rule, edges half-open in y; false for no points.
bool PointInPolyEx(std::span<const TPoint> APoints, int32_t AX, int32_t AY);
// Inside the band of half-width AWidth around the segment; false for a segment without length.
bool CheckPointInLine(D3DXVECTOR2 AStart, D3DXVECTOR2 AEnd, float AWidth, float AX, float AY);

// ---------------------------------------------------------------------------------------------
// Direction arrows

// The 7-point outline of an arrow AWidth wide with a head 3 AWidth wide and long; false (list
// unchanged) when the points are closer than 0.001 or the list has fewer than 7 entries.
bool CreateDirection(D3DXVECTOR2 AStartPoint, D3DXVECTOR2 AEndPoint, float AWidth, std::span<D3DXVECTOR2> APointList);
// Fits a 7-point arrow into the four-corner polygon; entry 3 (the tip) stays as the caller set it
// and an entry whose lines are parallel keeps its value. Nothing for fewer than 4 corners or 7
// entries.
void FitDirectionInPolygon(std::span<const D3DXVECTOR2> APolygon, D3DXVECTOR2 AStartPoint, D3DXVECTOR2 AEndPoint,
                           std::span<D3DXVECTOR2> AVectors);
// A triangle with its base centred on the start (half-width AAspect / 2 x length) and its apex at
// the end, all in AColor with alpha 255; false when the points are closer than 0.001 or the list
// has fewer than 3 entries. ABorder is not used.
bool CreateTriDirection(D3DXVECTOR2 AStartPoint, D3DXVECTOR2 AEndPoint, float AAspect, uint32_t AColor,
                        uint32_t ABorder, std::span<TKWScreenVertex> APointList);

// ---------------------------------------------------------------------------------------------
// Plane copies in the row layout of Direct3D surfaces

// Copies a picture to a locked surface: a planar 4:2:0 picture as "YV12" (Y, then V, then U,
// chroma rows ADestPitch / 2 apart), every other format as plane 0's rows; each row the smaller
// of the two pitches. Nothing for an empty picture or a pitch below 1.
void MoveKWImage(const IKWImagePtr& AImage, uint8_t* ADest, int32_t ADestPitch);
// The reverse: "YV12" into a planar 4:2:0 picture, "NV12" into an NV12 picture, plane 0 otherwise.
void MoveToKWImage(const IKWImagePtr& AImage, const uint8_t* ASrc, int32_t ASrcPitch);
// A new 32-bit bitmap holding an RGB picture's rows; 0 for an empty or non-RGB picture.
HBITMAP CreateBitmapFromRGBKWImage(const IKWImagePtr& AImage);

}  // namespace kw

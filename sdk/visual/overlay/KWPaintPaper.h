#pragma once
// The virtual paper: an editable vector layer laid over a video window. It owns paper objects
// (dots, lines, rectangles, polygons), keeps one selected, lets the mouse create, pick, move and
// reshape them, draws them on a device and saves and loads them as TKWData trees in virtual
// coordinates (16384 units across the window, the same unit vertically), so that geometry drawn
// on a window of any size maps onto the camera image.
//
// Objects hold their points in client pixels of the owner window (the coordinates of the mouse
// events); virtual coordinates exist only when adding, saving and loading.
//
// Threads: the owner window's thread (mouse events and painting); no lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "clientcommon/media/KWRect.h"
#include "common/KWData.h"
#include "platform/D3DX9Math.h"
#include "platform/Types.h"
#include "platform/d3d9/D3D9.h"

namespace kw {

class TKWDirectX;
class TKWDirectXObjectRenderer;
class TBitmap;
class TKWVirtualPaper;
class TKWPaperArrow;
class TKWPaperDirection;
class TKWPaperThresholdDirection;
class TKWPaperPerspctivedDirection;
class TKWPaperPerspctiveCalibrator;

// What a left press creates, and what every object reports as its kind.
enum class TKWVirtualPaperMode : int32_t {
    pmDot,
    pmLine,
    pmTripWire,
    pmRectangle,
    pmPolygon,
    pmDirection,
    pmThresholdedDirection,
    pmPersDirection,
    pmCalibrator,
    pmArrow
};
using enum TKWVirtualPaperMode;

// Pixels per texel of the texture a stencil fill repeats over its polygons with UseCurrentTexture
// (8 unless set; the zoom window sets 3 while it draws).
inline constexpr int32_t DefaultPaintPaperTextCoorGenerationDivider = 8;
int32_t PaintPaperTextCoorGenerationDivider();
// Values below 1 are taken as 1.
void SetPaintPaperTextCoorGenerationDivider(int32_t ADivider);
void SetDefaultPaintPaperTextCoorGenerationDivider();

// The mouse of the host's events.
enum class TKWMouseButton { mbLeft, mbRight, mbMiddle };
using enum TKWMouseButton;
using TKWShiftState = uint32_t;
inline constexpr TKWShiftState kwssDouble = 1u << 6;  // the press is a double-click

inline constexpr uint32_t DefaultPaperColor = 0x6000C800;
inline constexpr uint32_t DefaultPaperBorderColor = 0xFF00C800;
inline constexpr uint32_t DefaultPaperInactiveColor = 0x80808080;
inline constexpr uint32_t DefaultPaperInactiveBorderColor = 0x00808080;
// The colour of a point handle.
inline constexpr uint32_t PaperHandleColor = 0xFF0000FF;
// Where the mask bitmap holds no polygon (a GDI colour); it becomes transparent on the texture.
// A colour no polygon uses takes its place when a polygon is of this one.
inline constexpr int32_t PaperMaskGroundColor = 0x808080;

// Geometry helpers.
float Distance(D3DXVECTOR2 A, D3DXVECTOR2 B);
float Distance(TPoint A, TPoint B);
TPoint VectorToPoint(D3DXVECTOR2 A);  // each coordinate rounded, halves to even
D3DXVECTOR2 PointToVector(TPoint A);
// The signed fraction of the way from AStart towards AEnd at which APoint lies.
float GetPrecOfLine(D3DXVECTOR2 AStart, D3DXVECTOR2 AEnd, D3DXVECTOR2 APoint);
// The projection onto the segment, clamped to its ends; onto the infinite line; and the
// projection's parameter (0 at AStart, 1 at AEnd, unclamped).
D3DXVECTOR2 ClosestPointOnSubLine(D3DXVECTOR2 AStart, D3DXVECTOR2 AEnd, D3DXVECTOR2 APoint);
D3DXVECTOR2 ClosestPointOnLine(D3DXVECTOR2 AStart, D3DXVECTOR2 AEnd, D3DXVECTOR2 APoint);
float ClosestPointOnLine_Percent(D3DXVECTOR2 AStart, D3DXVECTOR2 AEnd, D3DXVECTOR2 APoint);
// (PointInRect, strict, is in KWDisplayUtils.h.)
bool PointInCircle(D3DXVECTOR2 ACenter, float AX, float AY, float ARadius);

// One corner of a paper object, in client pixels, with the rest position rotations start from.
class TKWPaperPoint {
public:
    // AIsVirtual: AX, AY are virtual units of the paper.
    TKWPaperPoint(TKWVirtualPaper* APaper, int32_t AX, int32_t AY, bool AIsVirtual);
    int32_t X() const { return FX; }
    int32_t Y() const { return FY; }
    TPoint Point() const { return {FX, FY}; }
    D3DXVECTOR2 Vector() const { return {float(FX), float(FY)}; }
    TPoint VirtualPoint() const;
    // Current and rest position.
    void SetPoint(int32_t AX, int32_t AY);
    void OffsetPoint(int32_t AX, int32_t AY);
    // The rest position turned by AAngle radians about ACenter becomes the current one (rounded).
    void Rotate(D3DXVECTOR2 ACenter, float AAngle);
    void SetCurrentAsOriginal() { FOrigX = FX, FOrigY = FY; }
    void SetOriginalAsCurrent() { FX = FOrigX, FY = FOrigY; }

private:
    TKWVirtualPaper* FPaper;
    int32_t FX = 0, FY = 0, FOrigX = 0, FOrigY = 0;
};

// The base of every paper object: an editable list of corners with handles for dragging a point,
// an edge, the whole object and rotating it. Disabled objects ignore every event and hit test.
class TKWPaperPoints {
public:
    // Mouse modes.
    static constexpr int32_t mmIdle = 0, mmPoint = 1, mmEdge = 2, mmMove = 3, mmTurn = 4, mmRotate = 5;

    TKWPaperPoints(TKWVirtualPaper* APaper, bool AEnableMove, bool AEnableMovePoint, bool AEnableMoveEdge, bool AEnableRotate);
    virtual ~TKWPaperPoints();
    TKWPaperPoints(const TKWPaperPoints&) = delete;
    TKWPaperPoints& operator=(const TKWPaperPoints&) = delete;

    virtual TKWVirtualPaperMode ObjectType() const = 0;
    virtual bool IsSelected(int32_t AX, int32_t AY);
    virtual void Draw(TKWDirectX& ADirectX, const TRect& ATargetRect, bool ASelected) = 0;
    virtual void OnMouseDown(TKWMouseButton AButton, TKWShiftState AShift, int32_t AX, int32_t AY);
    virtual void OnMouseMove(TKWShiftState AShift, int32_t AX, int32_t AY);
    virtual void OnMouseUp(TKWMouseButton AButton, TKWShiftState AShift, int32_t AX, int32_t AY);
    virtual void CalculateBound();
    // The picture's aspect changed: every y is scaled by AFactor (old aspect over new), so that the
    // object keeps its place on the picture.
    virtual void DoImageAspectChange(double AFactor);

    TKWPaperPoint* AddPoint(int32_t AX, int32_t AY, bool AVirtual);
    std::vector<TPoint> GetPointList(bool AVirtual) const;
    void SetPointList(const std::vector<TPoint>& APoints, bool AVirtual);
    void Clear();
    void SetPoint(int32_t AIndex, int32_t AX, int32_t AY);
    int32_t PointCount() const { return int32_t(FPoints.size()); }
    TPoint IntPoint(int32_t AIndex) const { return FPoints[size_t(AIndex)]->Point(); }
    TPoint VirtualPoint(int32_t AIndex) const { return FPoints[size_t(AIndex)]->VirtualPoint(); }
    // The index of the point at exactly that pixel, -1 for none.
    int32_t GetPointByCoord(int32_t AX, int32_t AY) const;
    // Hit tests; -1 for none.
    int32_t GetSelectedPoint(int32_t AX, int32_t AY) const;
    int32_t GetSelectedEdge(int32_t AX, int32_t AY) const;
    bool IsRotationCenterSelected(int32_t AX, int32_t AY) const;
    bool IsBaseSelected(int32_t AX, int32_t AY) const;
    bool IsReachMaxPointCount() const { return FMaxPointCount > 0 && PointCount() >= FMaxPointCount; }
    bool IsReachMinPointCount() const { return FMinPointCount <= 0 || PointCount() >= FMinPointCount; }
    bool IsConcave() const;
    // The screen cursor for the running drag: size-all for a point or a move, drag for an edge,
    // the default when idle.
    void SetCursor() const;
    // Handles of the points and, when rotation is enabled, the rotation ring.
    void DrawPoints(TKWDirectX& ADirectX);

    int32_t Mode() const { return FMouseMode; }
    TKWVirtualPaper* Paper() const { return FPaper; }
    int32_t Layer() const { return FLayer; }
    void SetLayer(int32_t ALayer) { FLayer = ALayer; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool AValue) { FVisible = AValue; }
    bool Selected() const { return FSelected; }
    void SetSelected(bool AValue) { FSelected = AValue; }
    const TRect& Bound() const { return FBound; }
    TPoint RotationCenter() const { return FRotationCenter; }
    int32_t MinPointCount() const { return FMinPointCount; }
    int32_t MaxPointCount() const { return FMaxPointCount; }
    void SetMinPointCount(int32_t AValue) { FMinPointCount = AValue; }
    void SetMaxPointCount(int32_t AValue) { FMaxPointCount = AValue; }
    int32_t Tag = 0;

protected:
    float Zoom() const;
    // The object's points may be removed down to this count by a right click on a handle.
    virtual int32_t MinRemovablePointCount() const { return INT32_MAX; }
    // A right click on an edge inserts a point (polygons, tripwires).
    virtual bool InsertsPointsOnEdges() const { return false; }
    void OffsetAll(int32_t AX, int32_t AY);

    TKWVirtualPaper* FPaper;
    std::vector<std::unique_ptr<TKWPaperPoint>> FPoints;
    TRect FBound{};
    int32_t FLayer = 0;
    bool FVisible = true, FEnabled = true, FSelected = true;
    int32_t FMouseMode = mmIdle;
    bool FEnableMove, FEnableMovePoint, FEnableMoveEdge, FEnableRotate;
    TPoint FDragPos{}, FStartDragPos{}, FStartDragPos1{};
    int32_t FSelectedPoint = -1, FSelectedEdge = -1;
    int32_t FMinPointCount = 0, FMaxPointCount = 0;
    TPoint FRotationCenter{};
    D3DXVECTOR2 FStartRotateDir{0, 0};
    float FRotate = 0;
};

// One point, drawn as a cross and a circle.
class TKWPaperDot : public TKWPaperPoints {
public:
    TKWPaperDot(TKWVirtualPaper* APaper, int32_t AX, int32_t AY, bool AVirtual);
    TKWVirtualPaperMode ObjectType() const override { return pmDot; }
    bool IsSelected(int32_t AX, int32_t AY) override;  // within 5 px, at any zoom
    void Draw(TKWDirectX& ADirectX, const TRect& ATargetRect, bool ASelected) override;
};

class TKWPaperLine : public TKWPaperPoints {
public:
    TKWPaperLine(TKWVirtualPaper* APaper, int32_t AX, int32_t AY, int32_t AX1, int32_t AY1, bool AVirtual);
    // Two children, start then end, each with "X" and "Y"; fewer than two give a line without points.
    TKWPaperLine(TKWVirtualPaper* APaper, const IKWDataPtr& AData, bool AVirtual);
    TKWVirtualPaperMode ObjectType() const override { return pmLine; }
    bool IsSelected(int32_t AX, int32_t AY) override;  // within 3 px across it, at any zoom
    void Draw(TKWDirectX& ADirectX, const TRect& ATargetRect, bool ASelected) override;
    void SetEndPoint(int32_t AX, int32_t AY);
    void SetColors(uint32_t AColor, uint32_t ABorderColor) { FColor = AColor, FBorderColor = ABorderColor; }
    float Length() const;
    IKWDataPtr SaveToKWData(bool AVirtual) const;
    void LoadFromKWData(const IKWDataPtr& AData, bool AVirtual);

protected:
    uint32_t FColor = 0x8000FF00, FBorderColor = 0xFF00C800;
};

// An axis-aligned rectangle; corners top-left, top-right, bottom-right, bottom-left.
class TKWPaperRectangle : public TKWPaperPoints {
public:
    TKWPaperRectangle(TKWVirtualPaper* APaper, int32_t AX, int32_t AY, int32_t AX1, int32_t AY1, bool AVirtual);
    // "Left", "Top", "Right", "Bottom"; a rectangle of no width or height gives no points.
    TKWPaperRectangle(TKWVirtualPaper* APaper, const IKWDataPtr& AData, bool AVirtual);
    TKWVirtualPaperMode ObjectType() const override { return pmRectangle; }
    void Draw(TKWDirectX& ADirectX, const TRect& ATargetRect, bool ASelected) override;
    void OnMouseMove(TKWShiftState AShift, int32_t AX, int32_t AY) override;
    int32_t Left() const { return PointCount() == 4 ? IntPoint(0).X : 0; }
    int32_t Top() const { return PointCount() == 4 ? IntPoint(0).Y : 0; }
    int32_t Right() const { return PointCount() == 4 ? IntPoint(2).X : 0; }
    int32_t Bottom() const { return PointCount() == 4 ? IntPoint(2).Y : 0; }
    // One side to the mouse: the right (bottom) side for AUp, else the left (top) side.
    void MoveSide(bool AHorizontal, bool AUp, int32_t AValue);
    IKWDataPtr SaveToKWData(bool AVirtual) const;
    void LoadFromKWData(const IKWDataPtr& AData, bool AVirtual);
    // "X0", "X1", "Y0", "Y1" of corners 0 and 2, always virtual.
    IKWDataPtr SaveToArrayKWData() const;
    void LoadFromArrayKWData(const IKWDataPtr& AData);

private:
    void Build(int32_t AX, int32_t AY, int32_t AX1, int32_t AY1, bool AVirtual);
    uint32_t FColor = DefaultPaperColor, FBorderColor = DefaultPaperBorderColor;
};

class TKWPaperPolygon : public TKWPaperPoints {
public:
    TKWPaperPolygon(TKWVirtualPaper* APaper, int32_t AX, int32_t AY, bool AVirtual);
    TKWPaperPolygon(TKWVirtualPaper* APaper, const std::vector<TPoint>& APoints, bool AVirtual);
    TKWPaperPolygon(TKWVirtualPaper* APaper, const std::vector<int16_t>& APoints, bool AVirtual);  // x0, y0, x1, y1, ...
    TKWPaperPolygon(TKWVirtualPaper* APaper, const IKWDataPtr& AData, bool AVirtual);              // children with "X", "Y"
    TKWVirtualPaperMode ObjectType() const override { return pmPolygon; }
    bool IsSelected(int32_t AX, int32_t AY) override;
    // The outline; the fill is the paper's mask pass.
    void Draw(TKWDirectX& ADirectX, const TRect& ATargetRect, bool ASelected) override;
    // While drawn with the mouse: the rubber band to the pointer.
    void DrawCreating(TKWDirectX& ADirectX, const TRect& ATargetRect);
    void SetNewPoint(int32_t AX, int32_t AY) { FNewPoint = {float(AX), float(AY)}; }
    std::vector<int16_t> SaveToArray(bool AVirtual) const;
    IKWDataPtr SaveToKWData(bool AVirtual) const;
    void LoadFromKWData(const IKWDataPtr& AData, bool AVirtual);
    uint32_t Color = DefaultPaperColor, BorderColor = DefaultPaperBorderColor, InactiveColor = DefaultPaperInactiveColor,
             InactiveBorderColor = DefaultPaperInactiveBorderColor;

protected:
    int32_t MinRemovablePointCount() const override { return 4; }
    bool InsertsPointsOnEdges() const override { return true; }

private:
    D3DXVECTOR2 FNewPoint{0, 0};
};

enum class TKWTripWireForbieddenDirection { twfBoth, twfLeftToRight, twfRightToLeft };
using enum TKWTripWireForbieddenDirection;

// A polyline that objects cross; its segments' left and right are seen along the drawing
// direction, and crossing arrows show which ways are forbidden and granted.
class TKWPaperTripWire : public TKWPaperPoints {
public:
    TKWPaperTripWire(TKWVirtualPaper* APaper, const std::vector<TPoint>& APoints, bool AVirtual);
    // AArraySource: the segment list ("X0", "Y0", "X1", "Y1" per child), else the point list.
    TKWPaperTripWire(TKWVirtualPaper* APaper, const IKWDataPtr& ACoordsData, bool AVirtual, bool AArraySource);
    TKWVirtualPaperMode ObjectType() const override { return pmTripWire; }
    bool IsSelected(int32_t AX, int32_t AY) override;
    void Draw(TKWDirectX& ADirectX, const TRect& ATargetRect, bool ASelected) override;
    void DrawCreating(TKWDirectX& ADirectX, const TRect& ATargetRect);
    // The first segment within 3 px of the mouse, -1 for none.
    int32_t GetSelectedSectionIndex(int32_t AX, int32_t AY) const;
    void SetNewPoint(int32_t AX, int32_t AY) { FNewPoint = {float(AX), float(AY)}; }
    // Segments, not points.
    void SetMaxLength(int32_t ASegments) { FMaxPointCount = ASegments + 1; }
    void SetColors(uint32_t AColor, uint32_t ABorderColor) { FColor = AColor, FBorderColor = ABorderColor; }
    // Virtual units; ANumCoords gets the point count.
    IKWDataPtr SaveCoordsToKWData(int32_t& ANumCoords) const;
    IKWDataPtr SaveCoordsToArrayKWData(int32_t& ANumCoords) const;
    void LoadCoordsFromKWData(const IKWDataPtr& AData, bool AVirtual);
    void LoadCoordsFromArrayKWData(const IKWDataPtr& AData, bool AVirtual);
    // Where the crossing arrows of a segment start and end (forbidden first), as the drawing
    // places them; empty for a segment without length.
    struct TCrossingArrow {
        D3DXVECTOR2 Start, End;
        bool Forbidden;
    };
    std::vector<TCrossingArrow> CrossingArrows(int32_t ASegment) const;
    // AShow shows the counter names beside the first segment; an empty name keeps the current one.
    void SetCounterNames(bool AShow, const std::u16string& ARTLName, const std::u16string& ALTRName);
    // The counter of that name (both when both carry it) shown or hidden.
    void SetCounterVisible(const std::u16string& AName, bool AVisible);
    // The right-to-left counter's name on the first segment's left side, the other on its right,
    // 40 px from its middle.
    void DrawCounterNames(TKWDirectX& ADirectX, const std::u16string& ARTLName, const std::u16string& ALTRName);
    // Where DrawCounterNames centres the two names; false for a first segment without length.
    bool CounterNamePositions(D3DXVECTOR2& ARTL, D3DXVECTOR2& ALTR) const;
    // The object's Tag beside the middle segment, in the paper's large font.
    void RenderTagNumber(TKWDirectX& ADirectX);
    D3DXVECTOR2 TagPosition() const;
    const std::u16string& RTLName() const { return FRTLName; }
    const std::u16string& LTRName() const { return FLTRName; }

    TKWTripWireForbieddenDirection ForbiddenDirection = twfBoth;
    bool ShowCounterNames = false, RTLVisible = true, LTRVisible = true, RenderTag = false;
    // One texture per segment drawn as a 20 x 20 square on its middle (-1: none).
    std::vector<int32_t> LineIcons;
    // Colours of the path's points; the segment from a point takes its colour.
    std::vector<uint32_t> LineColors;
    bool ShowForbiddenDirections = false, HideGrantedDirection = false, LargeArrows = false;
    int32_t LastSelectedSection = -1;

protected:
    int32_t MinRemovablePointCount() const override { return 3; }
    bool InsertsPointsOnEdges() const override { return true; }

private:
    uint32_t FColor = 0x8000FF00, FBorderColor = 0xFF008000;
    D3DXVECTOR2 FNewPoint{0, 0};
    bool FCreating = false;
    std::u16string FRTLName = u"RTL", FLTRName = u"LTR";
};

// The objects under the last picked point, so that double-clicks cycle through overlapping ones.
class TKWSelectionList {
public:
    explicit TKWSelectionList(TKWVirtualPaper* AVirtualPaper) : FVirtualPaper(AVirtualPaper) {}
    // Collects the objects under the point, in object order; true when the list changed (the
    // same point again changes nothing). The active entry is the paper's selected object when
    // listed, else the first on the current layer.
    bool Build(int32_t AX, int32_t AY);
    // The entry after the active one that is not the selected object (the only entry is
    // returned too); null for none.
    TKWPaperPoints* Next();
    TKWPaperPoints* Prev();
    void Clear();
    void Remove(TKWPaperPoints* AObject);
    TKWPaperPoints* GetObjectByIndex(int32_t AIndex) const;
    int32_t Count() const { return int32_t(FSelections.size()); }
    int32_t ActiveIndex() const { return FActiveIndex; }

private:
    std::vector<TKWPaperPoints*> FSelections;
    int32_t FActiveIndex = -1;
    TKWVirtualPaper* FVirtualPaper;
    TPoint FPrevBuildCoord{-1, -1};
};

class TKWVirtualPaper {
public:
    // AOwnerClient: the owner window's client rectangle; ARepaint asks the owner to repaint.
    TKWVirtualPaper(const TRect& AOwnerClient, TKWVirtualPaperMode AMode, std::function<void()> ARepaint = {});
    ~TKWVirtualPaper();
    TKWVirtualPaper(const TKWVirtualPaper&) = delete;
    TKWVirtualPaper& operator=(const TKWVirtualPaper&) = delete;

    TKWVirtualPaperMode Mode() const { return FMode; }
    void SetMode(TKWVirtualPaperMode AMode) { FMode = AMode; }
    // A client area that changes carries every object along: each point keeps its place relative
    // to the area.
    void SetClientArea(const TRect& AClientArea);
    TRect GetClientArea() const { return FClientArea; }
    const TRect& OwnerClient() const { return FOwnerClient; }
    int32_t OwnerWidth() const;
    int32_t OwnerHeight() const;
    double ImageAspect() const { return FImageAspect; }
    // Objects keep their place on the picture; a change of 0.0001 or less is ignored.
    void SetImageAspect(double AAspect);
    // The aspect only, objects stay where they are.
    void ChangeImageAspectWithoutReScale(double AAspect) {
        if (AAspect > 0) FImageAspect = AAspect;
    }
    float ZoomFactor() const { return FZoomFactor; }
    // Transform mode: objects are drawn through the device's projection, view and world
    // transforms (the caller's zoom) with a renderer of untransformed vertices, and sizes divided
    // by the zoom factor keep their look on screen.
    void SetZoomableMode(bool AEnable);
    bool ZoomView() const { return FTransformMode; }
    // Ignored outside transform mode.
    void SetZoomFactor(float AZoom);
    void SetPaperTransform(TKWDirectX& ADirectX, const D3DVIEWPORT9& AViewPort, const D3DMATRIX& AProjection, const D3DMATRIX& AView,
                           const D3DMATRIX& AWorld);
    // The rectangle around APos (projected in transform mode) reaching LOfsRect's edges out.
    TRect GetTransformedTextRect(D3DXVECTOR2 APos, const TRect& LOfsRect) const;
    // The line width of directions before zoom.
    float DefaultDirectionSize = 2.0f;
    // Directions and thresholded directions drawn with the mouse start here instead of at the press.
    bool UseDefaultPos = false;
    TPoint DefaultPos{};
    bool HoldObjectsInsideClientArea = false;
    int32_t MaxObject = INT32_MAX;
    void SetMaxObjectCount(TKWVirtualPaperMode AType, int32_t AMax) { FMaxObjects[size_t(AType)] = AMax; }

    // Virtual points added from now on are moved from an image ASourceWidth wide onto one
    // ADestWidth wide with the same centre (masks drawn for one width on a picture of another);
    // ADestWidth <= 0 switches it off.
    void SetPointCorrection(int32_t ASourceWidth, int32_t ADestWidth);
    TPoint CorrectedVirtualPoint(TPoint AVirtual) const;

    // Points between pixels and [0, 1] of the owner (the last pixel is 1); rectangles scaled by
    // the owner's size.
    std::vector<TPoint> PointsFromNormalizedRange(const std::vector<D3DXVECTOR2>& APoints) const;
    std::vector<D3DXVECTOR2> PointsToNormalizedRange(const std::vector<TPoint>& APoints) const;
    TKWDXRect RectFromNormalizedRange(const TKWDXRect& ARect) const;
    TKWDXRect RectToNormalizedRange(const TKWDXRect& ARect) const;

    // Coordinates: screen to virtual and back.
    TPoint GetVirtualPoint(int32_t AScreenX, int32_t AScreenY) const;
    TPoint GetScreenPoint(int32_t AVirtualX, int32_t AVirtualY) const;

    // Objects. Each add appends, selects and reports the object (OnCreateObject, OnSelectionChange);
    // input that yields no object adds nothing and returns null.
    TKWPaperDot* AddDot(int32_t AX, int32_t AY, bool AVirtual);
    TKWPaperLine* AddLine(int32_t AStartX, int32_t AStartY, int32_t AEndX, int32_t AEndY, bool AVirtual);
    TKWPaperLine* AddLine(const IKWDataPtr& AData, bool AVirtual);
    TKWPaperPolygon* AddPolygon(const std::vector<TPoint>& APoints, bool AVirtual);
    TKWPaperPolygon* AddPolygon(const std::vector<int16_t>& APoints, bool AVirtual);
    TKWPaperPolygon* AddPolygon(const IKWDataPtr& AData, bool AVirtual);
    TKWPaperTripWire* AddTripWire(const std::vector<TPoint>& APoints, bool AVirtual);
    TKWPaperTripWire* AddTripWire(const IKWDataPtr& ACoordsData, bool AVirtual);
    TKWPaperTripWire* AddTripWireFromArrayKWData(const IKWDataPtr& ACoordsData, bool AVirtual);
    TKWPaperRectangle* AddRectangle(int32_t AX, int32_t AY, int32_t AX1, int32_t AY1, bool AVirtual);
    TKWPaperRectangle* AddRectangle(const IKWDataPtr& AData, bool AVirtual);
    // The rectangle's array form (virtual); null for a rectangle of no width or height.
    TKWPaperRectangle* AddRectangleWireFromArrayKWData(const IKWDataPtr& ACoordsData);
    TKWPaperDirection* AddDirection(int32_t AStartX, int32_t AStartY, int32_t AEndX, int32_t AEndY, bool AVirtual);
    // Screen pixels; the short form points along +x with no tolerance and hides it.
    TKWPaperThresholdDirection* AddThresholdedDirection(int32_t APosX, int32_t APosY, int32_t ALength, double ADirectionInDegree,
                                                        double ATresholdInDegree, bool AShowThreshold);
    TKWPaperThresholdDirection* AddThresholdedDirection(int32_t APosX, int32_t APosY, int32_t ALength);
    TKWPaperPerspctivedDirection* AddPersDirection(int32_t AStartX, int32_t AStartY, int32_t AStartX1, int32_t AStartY1, int32_t AEndX,
                                                   int32_t AEndY, int32_t AEndX1, int32_t AEndY1, int32_t AStartThickness,
                                                   int32_t AEndThickness, bool AVirtual);
    // AHeightA, AHeightB: the ends of the height arrows on start A and end B.
    TKWPaperPerspctiveCalibrator* AddPersCalibrator(int32_t AStartX, int32_t AStartY, int32_t AStartX1, int32_t AStartY1, int32_t AEndX,
                                                    int32_t AEndY, int32_t AEndX1, int32_t AEndY1, TPoint AHeightA, TPoint AHeightB,
                                                    bool AVirtual);
    // The four-point tree (virtual); a tree of fewer points adds nothing.
    TKWPaperPerspctivedDirection* AddPersDirection(const IKWDataPtr& AData);
    // The first four points of the mask are the arrow's corners; a mask of fewer adds nothing.
    TKWPaperArrow* AddArrow(const std::vector<TPoint>& AMask, bool AVirtual);
    void Delete(TKWPaperPoints* AObject, bool ARepaint);
    void DeleteSelected() { Delete(FSelected, true); }
    void Clear();
    int32_t ObjectCount() const { return int32_t(FObjects.size()); }
    TKWPaperPoints* GetObject(int32_t AIndex) const;
    int32_t GetObjectCountByType(TKWVirtualPaperMode AType) const;
    // The kind and the kinds built on it: lines count directions and thresholded directions,
    // polygons count arrows, perspective directions count calibrators.
    int32_t GetObjectCountByClass(TKWVirtualPaperMode AClass) const;
    // The AIndex-th object of the kind or a kind built on it; null past the end.
    TKWPaperPoints* GetObjectByClass(int32_t AIndex, TKWVirtualPaperMode AClass) const;
    // The first line (or kind built on one) from AStart to AEnd exactly, given in virtual units.
    TKWPaperLine* GetLineByVirtualCoords(TPoint AStart, TPoint AEnd) const;
    TKWPaperPoints* Selected() const { return FSelected; }
    void SetSelected(TKWPaperPoints* ASelected);
    bool IsObjectCreating() const { return bool(FCreating); }
    TKWSelectionList& SelectionList() { return *FSelectionList; }
    void ClearSelectionList() { FSelectionList->Clear(); }
    // Picking and hover consider only objects of the paper's mode.
    bool JustSameSelection = false;
    TKWPaperPoints* CreatingObject() const { return FCreating.get(); }

    // Layers.
    int32_t LayerCount() const { return FLayerCount; }
    int32_t CurrentLayer() const { return FCurrentLayer; }
    void AddLayer();
    // With ASelectFirst the first object of the layer becomes the selected one. Layers beyond the
    // count are ignored.
    void SetCurrentLayer(int32_t ALayer, bool ASelectFirst = false);
    // Removes the current layer and its objects, higher layers move down; nothing for the only layer.
    void DeleteCurrentLayer();
    void DeleteObjectsInCurrentLayer();
    int32_t GetObjectCountByLayer(int32_t ALayer) const;
    std::function<void(int32_t)> OnLayerChange;

    // Mouse input, in the owner's client pixels.
    void OnMouseDown(TKWMouseButton AButton, TKWShiftState AShift, int32_t AX, int32_t AY);
    void OnMouseMove(TKWShiftState AShift, int32_t AX, int32_t AY);
    void OnMouseUp(TKWMouseButton AButton, TKWShiftState AShift, int32_t AX, int32_t AY);

    // In polygon mode (or with ForceRenderPolys) the polygon fills first; then the object being
    // created beneath, the other layers, then the current layer on top.
    void Paint(TKWDirectX& ADirectX);
    // Into APanel of the device: the polygon fills (polygon mode only) and the object being
    // created there, the other objects in the client area.
    void Paint(TKWDirectX& ADirectX, const TKWDXRect& APanel);
    // The polygon fills by the method the video-card probe chose: the stencil, or none (outlines
    // only) where the card has no usable stencil.
    void RenderPolysDependOnHardware(TKWDirectX& ADirectX);
    // Every polygon (the one being created first) filled by the even-odd rule through the stencil:
    // its own colour (its inactive colour off the current layer), later polygons over earlier ones;
    // with InvertPolygonMode the client area outside each polygon instead.
    void RenderPolysWithStencil(TKWDirectX& ADirectX);
    // The fill for cards without a usable stencil: every polygon painted into a mask bitmap of the
    // client area's size (the polygon being created first, later ones over earlier ones, each in
    // its fill colour and alpha, outlined in its border colour), copied into a mask texture and
    // drawn over the client area. Without the mask texture the polygons are outlined instead.
    void RenderPolysWithBitmap(TKWDirectX& ADirectX);
    // The mask picture: AGround (a GDI colour) where no polygon lies.
    void CreateBitmapFromPolygons(TBitmap& ABitmap, TSize ATargetSize, int32_t AGround = PaperMaskGroundColor) const;
    bool CreateBitmapTextureFromBitmap(TKWDirectX& ADirectX);
    int32_t MaskTextureID() const { return FMaskTextureID; }
    bool ForceRenderPolys = false;
    // Only objects of the paper's mode are drawn (the one being created always is).
    bool JustSameRender = false;
    bool InvertPolygonMode = false;
    // Fill through the texture bound by the caller, repeated one texel per divider pixels, instead
    // of plain colour.
    bool UseCurrentTexture = false;
    // Each fill paints the whole client area (through the stencil) with the bound texture, at the
    // explicit texture coordinates when they are on.
    bool StencilTextureMode = false;
    // Exactly four coordinates (top-left, top-right, bottom-right, bottom-left) switch explicit
    // texture coordinates on; any other count switches them off.
    void SetStencilTextureCoors(std::span<const D3DXVECTOR2> ATextCoors);
    bool UseStencilTextCoors() const { return FUseStencilTextCoors; }
    // Called right after the stencil is cleared, for callers that add stencil content of their own.
    std::function<void()> OnAfterStencilClear;

    // Trees: every polygon of ALayer (-1: all) as virtual point lists or 16-bit arrays.
    IKWDataPtr SavePolysToKWData(int32_t ALayer) const;
    IKWDataPtr SavePolysToArrayKWData(int32_t ALayer) const;
    // Each array turned first, as the frame is (the caller's rotation of virtual masks).
    IKWDataPtr SavePolysToArrayKWData(int32_t ALayer, const std::function<void(std::vector<int16_t>&)>& ARotate) const;
    void LoadPolysFromKWData(const IKWDataPtr& AData);
    void LoadPolysFromArrayKWData(const IKWDataPtr& AData);

    std::function<void(TKWPaperPoints*)> OnCreateObject, OnSelectionChange, OnAfterCreateObject, OnBeforeDeleteObject;

    TKWDirectXObjectRenderer& Renderer() { return *FRenderer; }
    // Arial 40 bold, made on the first paint (-1 until then).
    int32_t LargeFontID() const { return FLargeFontID; }
    // Text centred in the box of half-extent ABound around APoint, with a background.
    void RenderLabelForPoint(TKWDirectX& ADirectX, const std::u16string& ALabel, D3DXVECTOR2 APoint, uint32_t AFormat, TPoint ABound,
                             bool ABackground = true);

private:
    template <class T>
    T* Append(std::unique_ptr<T> AObject);
    void Repaint() const {
        if (FRepaint) FRepaint();
    }
    bool DoMouseDown(TKWMouseButton AButton, TKWShiftState AShift, int32_t AX, int32_t AY);
    bool DoMouseMove(TKWShiftState AShift, int32_t AX, int32_t AY);
    bool DoMouseUp(TKWMouseButton AButton, TKWShiftState AShift, int32_t AX, int32_t AY);
    void StartCreating(int32_t AX, int32_t AY);
    void FinishCreating();
    void DiscardCreating();

    TRect FOwnerClient;
    TKWVirtualPaperMode FMode;
    std::function<void()> FRepaint;
    std::vector<std::unique_ptr<TKWPaperPoints>> FObjects;
    std::unique_ptr<TKWPaperPoints> FCreating;
    TKWPaperPoints* FSelected = nullptr;
    bool FInModify = false;
    TRect FClientArea{};
    bool FHasClientArea = false;
    int32_t FLayerCount = 1, FCurrentLayer = 0;
    float FZoomFactor = 1;
    int32_t FMaxObjects[10] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
    double FImageAspect = 0.75;
    int32_t FCorrectSourceWidth = -1, FCorrectDestWidth = -1;
    bool FXSideUp = true, FYSideUp = true;
    bool FUseStencilTextCoors = false;
    D3DXVECTOR2 FStencilTextCoors[4]{};
    std::unique_ptr<TKWDirectXObjectRenderer> FRenderer;
    std::unique_ptr<TKWSelectionList> FSelectionList;
    int32_t FLargeFontID = -1;
    int32_t FMaskTextureID = -1;
    bool FTransformMode = false;
    TRect FOwnerArea{};
    bool FHasOwnerArea = false;
    D3DVIEWPORT9 FViewPort{};
    D3DMATRIX FProjection{}, FView{}, FWorld{};
    void PaintObjects(TKWDirectX& ADirectX);
};

}  // namespace kw

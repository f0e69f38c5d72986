#pragma once
// A direction corridor drawn in perspective over the camera image: a start line (points A and B)
// and an end line joined by the side edges A and B, with a counter band along each end line, the
// corridor's body between them and an arrow head beyond the end line. Named calibration bands lie
// across it; each band's long sides run parallel to the start line when the side edges are
// parallel, else through the point where the start and end lines meet, so that it looks like a
// stripe across the ground.
//
// Screen coordinates have y growing downwards; sizes written with /zoom are divided by the
// paper's zoom factor. Threads: the owner window's thread; no lock.

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/visual/overlay/KWPaintPaper.h"

namespace kw {

class TKWPaperPerspctivedDirection;

class TKWCalibrationObject {
public:
    enum class TCalibrationMode { cbNone, cbMove, cbTop, cbBottom };

    TKWCalibrationObject(TKWPaperPerspctivedDirection* ADirection, const std::u16string& AName, bool ACanResize, bool AShowName);

    // The four corners: 0 and 1 on edge A, 3 and 2 on edge B (0 and 3 on the side of +u, the
    // centre line's left normal); optionally the centre line's ends on the edges.
    std::array<D3DXVECTOR2, 4> GetPolygon(D3DXVECTOR2* ACenterStart = nullptr, D3DXVECTOR2* ACenterEnd = nullptr) const;
    // Fractions of the way along edge A (B) at which the centre line meets it: refused outside
    // (0, 1) and when the band would leave the corridor; true when taken.
    bool SetPercentA(double ANewPercentA);
    bool SetPercentB(double ANewPercentB);
    // Whether the band would lie inside the corridor with that fraction; nothing changes.
    bool CheckPos(bool AIsA, double APercent);
    // Pulls a band that leaves the corridor back in (and an over-wide one narrower); true when it
    // was inside.
    bool CheckCurrentPos();
    void Draw(TKWDirectX& ADirectX);
    // A press inside the band starts moving it, one within 3 px of a long side (when resizable)
    // resizing it; true when it took the press.
    bool OnMouseDown(int32_t AX, int32_t AY);
    // Resizing: the half-width to where the mouse lies across the band (at least 2 px); a side
    // dragged beyond the other changes nothing. True when the band is resizable.
    bool OnMouseMove(int32_t AX, int32_t AY);
    // Moving: the centre line follows the mouse, re-aimed through the point the band converges on.
    void UpDate(int32_t AX, int32_t AY);
    // After a corner of edge A (B) moved: the other end stays, this edge's fraction is re-aimed.
    void UpDateA();
    void UpDateB();
    TCalibrationMode Mode() const { return FMode; }
    void EndDrag() { FMode = TCalibrationMode::cbNone; }
    // Trees of "X0Virtual", "Y0Virtual", "X1Virtual", "Y1Virtual".
    IKWDataPtr SaveTopLine() const;
    IKWDataPtr SaveCenterLine() const;
    IKWDataPtr SaveBottomLine() const;
    void LoadAsCenterLine(const IKWDataPtr& AData);
    void LoadAsPoly(const IKWDataPtr& ATopLine, const IKWDataPtr& ABottomLine);

    const std::u16string& Name() const { return FName; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool AValue) { FVisible = AValue; }
    double PercentA() const { return FPercentA; }
    double PercentB() const { return FPercentB; }
    // The half-width across the centre line at its middle (at least 2 px by dragging).
    double HalfWidth() const { return FDistanceTop; }
    void SetHalfWidth(double AValue) { FDistanceTop = FDistanceBottom = AValue; }

private:
    // For (nearly) parallel side edges (or start and end lines) a point that makes the line through
    // AFrom parallel to the start line; else the crossing of the start and end lines.
    D3DXVECTOR2 Vanishing(D3DXVECTOR2 AFrom) const;
    IKWDataPtr SaveLine(D3DXVECTOR2 A, D3DXVECTOR2 B) const;
    // The fraction along the edge where the line through AThrough and the convergence point meets it.
    bool AimedFraction(D3DXVECTOR2 AThrough, bool AEdgeA, double& APercent) const;
    std::u16string FName;
    D3DXVECTOR2 FMovePos{0, 0};
    TCalibrationMode FMode = TCalibrationMode::cbNone;
    bool FEnabled = false, FVisible = true;
    double FPercentA = 0.5, FPercentB = 0.5;
    bool FShowName, FCanResize;
    TKWPaperPerspctivedDirection* FDirection;
    double FDistanceTop = 2.0, FDistanceBottom = 2.0;
};

class TKWPaperPerspctivedDirection : public TKWPaperPoints {
public:
    enum class TKWPersDirSelectedPart { spNone, spBottomCounter, spTopCounter, spCalibLine, spStartPointA, spStartPointB, spEndPointA, spEndPointB };
    using enum TKWPersDirSelectedPart;

    // The start line only, for drawing with the mouse.
    TKWPaperPerspctivedDirection(TKWVirtualPaper* APaper, int32_t AStartX, int32_t AStartY, int32_t AStartX1, int32_t AStartY1, bool AVirtual);
    // Band depths in virtual units when AVirtual, else pixels.
    TKWPaperPerspctivedDirection(TKWVirtualPaper* APaper, int32_t AStartX, int32_t AStartY, int32_t AStartX1, int32_t AStartY1, int32_t AEndX,
                                 int32_t AEndY, int32_t AEndX1, int32_t AEndY1, int32_t AStartThickness, int32_t AEndThickness, bool AVirtual);
    // Four children start A, start B, end B, end A with "X" and "Y", virtual; other counts give no corridor.
    TKWPaperPerspctivedDirection(TKWVirtualPaper* APaper, const IKWDataPtr& AData);
    ~TKWPaperPerspctivedDirection() override;
    TKWVirtualPaperMode ObjectType() const override { return pmPersDirection; }

    bool HasEndLine() const { return PointCount() == 4; }
    D3DXVECTOR2 StartA() const { return FPoints[0]->Vector(); }
    D3DXVECTOR2 StartB() const { return FPoints[1]->Vector(); }
    D3DXVECTOR2 EndB() const { return FPoints[2]->Vector(); }
    D3DXVECTOR2 EndA() const { return FPoints[3]->Vector(); }
    D3DXVECTOR2 Dir() const { return FDir; }
    D3DXVECTOR2 PeakPoint() const { return FPeakPoint; }
    int32_t TopLineWidth() const { return FTopLineWidth; }
    int32_t BottomLineWidth() const { return FBottomLineWidth; }

    // Both lines longer than 15 px, their middles more than 15 px apart, the four points convex.
    bool Valid() const;
    // While drawn with the mouse: start B to the mouse and a rectangular corridor 1.5 times as
    // deep as the start line is long.
    void SetFirstEndPoint(int32_t AX, int32_t AY);
    void UpDateDir(bool ACreating);
    std::vector<TPoint> GetTopCounterPolygon() const;
    std::vector<TPoint> GetBottomCounterPolygon() const;
    static D3DXVECTOR2 GetLinePoint(D3DXVECTOR2 A, D3DXVECTOR2 B, double APos) { return A + (B - A) * float(APos); }
    float EdgeALength() const { return HasEndLine() ? Distance(StartA(), EndA()) : 0; }
    float EdgeBLength() const { return HasEndLine() ? Distance(StartB(), EndB()) : 0; }

    bool IsSelected(int32_t AX, int32_t AY) override;
    void OnMouseDown(TKWMouseButton AButton, TKWShiftState AShift, int32_t AX, int32_t AY) override;
    void OnMouseMove(TKWShiftState AShift, int32_t AX, int32_t AY) override;
    void OnMouseUp(TKWMouseButton AButton, TKWShiftState AShift, int32_t AX, int32_t AY) override;
    void Draw(TKWDirectX& ADirectX, const TRect& ATargetRect, bool ASelected) override;
    void DoImageAspectChange(double AFactor) override;
    TKWPersDirSelectedPart SelectedPart() const { return FSelectedPart; }

    IKWDataPtr SaveToKWData() const;
    void LoadFromKWData(const IKWDataPtr& AData);

    // Bands by name: AddCalibration returns the existing band of that name.
    TKWCalibrationObject* GetCalibrationObject(const std::u16string& AName) const;
    TKWCalibrationObject* AddCalibration(const std::u16string& AName, bool ACanResize, bool AShowName);
    void SetCalibrationState(const std::u16string& AName, bool AEnable);
    void SetCalibrationVisible(const std::u16string& AName, bool AVisible);
    int32_t CalibrationCount() const { return int32_t(FCalibrationLines.size()); }

private:
    D3DXVECTOR2 GetEndPoint(D3DXVECTOR2 ALineA, D3DXVECTOR2 ALineB, float AWidth, D3DXVECTOR2 ABaseDir, D3DXVECTOR2 AEdgeEnd) const;
    D3DXVECTOR2 FDir{0, 0};
    uint32_t FColor = DefaultPaperColor;
    TPoint FStartDrag{};
    D3DXVECTOR2 FPeakPoint{0, 0};
    uint32_t FBorderColor = DefaultPaperBorderColor;
    int32_t FTopLineWidth = 2;
    TKWPersDirSelectedPart FSelectedPart = spNone;
    int32_t FBottomLineWidth = 2;
    std::vector<std::unique_ptr<TKWCalibrationObject>> FCalibrationLines;
};

// A corridor with two height arrows, vertical references of known height for calibrating the
// perspective: arrow A stands on start A, arrow B on end B (on end A when the corridor is seen
// from straight above).
class TKWPaperPerspctiveCalibrator : public TKWPaperPerspctivedDirection {
public:
    enum class TCalibSelectType { cstNone, cstHeightA, cstHeightB };
    using enum TCalibSelectType;

    TKWPaperPerspctiveCalibrator(TKWVirtualPaper* APaper, int32_t AStartX, int32_t AStartY, int32_t AStartX1, int32_t AStartY1, bool AVirtual);
    // AHeightA, AHeightB: the arrows' ends (virtual when AVirtual, like the points).
    TKWPaperPerspctiveCalibrator(TKWVirtualPaper* APaper, int32_t AStartX, int32_t AStartY, int32_t AStartX1, int32_t AStartY1, int32_t AEndX,
                                 int32_t AEndY, int32_t AEndX1, int32_t AEndY1, TPoint AHeightA, TPoint AHeightB, bool AVirtual);
    TKWVirtualPaperMode ObjectType() const override { return pmCalibrator; }

    // Every corner of the ring start B, start A, end A, end B turns by 90 degrees give or take 5.
    bool CheckUpView() const;
    bool IsUpCalibration() const { return FIsUpCalibration; }
    bool IsSelected(int32_t AX, int32_t AY) override;
    void OnMouseDown(TKWMouseButton AButton, TKWShiftState AShift, int32_t AX, int32_t AY) override;
    void OnMouseMove(TKWShiftState AShift, int32_t AX, int32_t AY) override;
    void OnMouseUp(TKWMouseButton AButton, TKWShiftState AShift, int32_t AX, int32_t AY) override;
    void Draw(TKWDirectX& ADirectX, const TRect& ATargetRect, bool ASelected) override;
    // The height arrows' ends move with the picture too.
    void DoImageAspectChange(double AFactor) override;

    D3DXVECTOR2 HeightVecAStart() const;
    D3DXVECTOR2 HeightVecBStart() const;
    D3DXVECTOR2 HeightVecAEnd() const { return HeightVecAStart() + FHeightVecA; }
    D3DXVECTOR2 HeightVecBEnd() const { return HeightVecBStart() + FHeightVecB; }
    TPoint HeightVecAEndVirtual() const;
    TPoint HeightVecBEndVirtual() const;
    // Nearly transparent height arrows and no axis arrows when false.
    bool ArrowVisible = true;
    TCalibSelectType SelectedHeight() const { return FSelectedHeight; }
    // Around the corridor's fill, also when drawing it fails.
    std::function<void(TKWPaperPerspctiveCalibrator*)> OnStartRender, OnEndRender;

private:
    bool InHandle(D3DXVECTOR2 AEnd, int32_t AX, int32_t AY) const;
    D3DXVECTOR2 FHeightVecA{0, -100}, FHeightVecB{0, -100};
    TCalibSelectType FSelectedHeight = cstNone;
    bool FIsUpCalibration = false;
};

}  // namespace kw

#pragma once
// Paper objects that carry a direction: the arrow-shaped polygon, the plain direction (a line with
// an arrow head) and the thresholded direction (a direction with an angular tolerance on both
// sides). They live on a TKWVirtualPaper like the other paper objects.
//
// Screen coordinates have y growing downwards; angles in degrees are counted anticlockwise on
// screen from the +x axis, so 90 degrees points up.
//
// Threads: the owner window's thread; no lock.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/visual/overlay/KWPaintPaper.h"

namespace kw {

enum class TKWArrowRenderMode : uint8_t { rmLive, rmConfigure, rmSource };
using enum TKWArrowRenderMode;

// A set of render modes.
class TKWArrowRenderModes {
public:
    constexpr TKWArrowRenderModes() = default;
    constexpr TKWArrowRenderModes(std::initializer_list<TKWArrowRenderMode> AModes) {
        for (TKWArrowRenderMode m : AModes) FBits |= Bit(m);
    }
    constexpr bool Has(TKWArrowRenderMode AMode) const { return FBits & Bit(AMode); }
    constexpr bool operator==(const TKWArrowRenderModes&) const = default;

private:
    static constexpr uint8_t Bit(TKWArrowRenderMode AMode) { return uint8_t(1u << uint8_t(AMode)); }
    uint8_t FBits = 0;
};

// An arrow filling a rectangle of four corners: points 0 and 1 form the tip edge, 2 and 3 the
// base edge. It draws with fixed colours; the paper's polygon fill passes over it (no fill colour).
// The four corners stay four: no corner is removed and no point inserted on an edge.
class TKWPaperArrow : public TKWPaperPolygon {
public:
    // Corners (AX, AY), (AX1, AY), (AX1, AY1), (AX, AY1).
    TKWPaperArrow(TKWVirtualPaper* APaper, int32_t AX, int32_t AY, int32_t AX1, int32_t AY1, bool AVirtual);
    // The first four points of the mask; fewer give an arrow without points.
    TKWPaperArrow(TKWVirtualPaper* APaper, const std::vector<TPoint>& AMask, bool AVirtual);
    TKWVirtualPaperMode ObjectType() const override { return pmArrow; }
    bool IsSelected(int32_t AX, int32_t AY) override;
    void Draw(TKWDirectX& ADirectX, const TRect& ATargetRect, bool ASelected) override;
    void DrawCreating(TKWDirectX& ADirectX, const TRect& ATargetRect) { Draw(ADirectX, ATargetRect, true); }
    // While created: the tip edge to the mouse, the arrow 100 px wide; an end closer than 1 px to
    // the base is ignored.
    void SetEndPoint(int32_t AX, int32_t AY);
    void SetRenderMode(TKWArrowRenderModes AMode) { FRenderMode = AMode; }
    TKWArrowRenderModes RenderMode() const { return FRenderMode; }
    // From the base edge's midpoint to the tip edge's midpoint.
    D3DXVECTOR2 Dir() const { return FDir; }
    float GetLength() const { return D3DXVec2Length(FDir); }
    // The outline (eight points, the last equal to the first) fitted into the corners; empty
    // without four corners.
    const std::vector<D3DXVECTOR2>& ArrowPoints() const { return FArrowPoints; }
    void UpDateArrowPoints(const std::vector<TPoint>& APoints);

protected:
    int32_t MinRemovablePointCount() const override { return INT32_MAX; }
    bool InsertsPointsOnEdges() const override { return false; }

private:
    void Init();
    D3DXVECTOR2 FDir{0, 0};
    TKWArrowRenderModes FRenderMode{rmLive};
    std::vector<D3DXVECTOR2> FArrowPoints;
};

// A line drawn as an arrow from its start to its end; dragging never makes it shorter than 20 px.
class TKWPaperDirection : public TKWPaperLine {
public:
    TKWPaperDirection(TKWVirtualPaper* APaper, int32_t AX, int32_t AY, int32_t AX1, int32_t AY1, bool AVirtual);
    TKWVirtualPaperMode ObjectType() const override { return pmDirection; }
    D3DXVECTOR2 Direction() const;
    // The end to the mouse; nothing for a mouse closer than 0.001 px to the start.
    void SetDirByCoord(int32_t AX, int32_t AY);
    void OnMouseMove(TKWShiftState AShift, int32_t AX, int32_t AY) override;
    void Draw(TKWDirectX& ADirectX, const TRect& ATargetRect, bool ASelected) override;
};

// A direction of fixed length with two tolerance rays, each as far from the main direction as
// the threshold angle; a press near the start moves it, elsewhere on it turns the part pressed.
class TKWPaperThresholdDirection : public TKWPaperLine {
public:
    enum class TKWSelectedDir { sdNone, sdMain, sdTreshA, sdTreshB };
    using enum TKWSelectedDir;

    TKWPaperThresholdDirection(TKWVirtualPaper* APaper, int32_t AX, int32_t AY, int32_t ALength, double ADirInDigree,
                               double ATresholdInDegree, bool AShowTreshold);
    TKWVirtualPaperMode ObjectType() const override { return pmThresholdedDirection; }
    double GetDirection() const;
    void SetDirection(double ADirectionInDegree);
    // 0 to 180 degrees between the main direction and either ray.
    double GetTreshold() const;
    void SetTreshold(double ATresholInDegree);
    // Stored only: the rays and the main direction keep their lengths until turned.
    void SetLength(int32_t ALength) { FLength = ALength; }
    int32_t GetLength() const { return FLength; }
    // Turns the selected part towards the mouse (the main direction with its rays, or one ray
    // with its mirror); nothing for a mouse closer than 0.001 px to the start.
    void SetDirByCoord(int32_t AX, int32_t AY);
    bool IsSelected(int32_t AX, int32_t AY) override;
    void OnMouseDown(TKWMouseButton AButton, TKWShiftState AShift, int32_t AX, int32_t AY) override;
    void OnMouseMove(TKWShiftState AShift, int32_t AX, int32_t AY) override;
    void OnMouseUp(TKWMouseButton AButton, TKWShiftState AShift, int32_t AX, int32_t AY) override;
    void Draw(TKWDirectX& ADirectX, const TRect& ATargetRect, bool ASelected) override;
    // The rays are turned with the picture as the end point is.
    void DoImageAspectChange(double AFactor) override;

    D3DXVECTOR2 Dir() const { return FDir; }
    D3DXVECTOR2 TresholdDirA() const { return FTresholdDirA; }
    D3DXVECTOR2 TresholdDirB() const { return FTresholdDirB; }
    TKWSelectedDir SelectedDir() const { return FSelectedDir; }
    void SetSelectedDir(TKWSelectedDir ADir) { FSelectedDir = ADir; }
    bool ShowTreshold() const { return FShowTreshold; }
    // Whole degrees and the degree sign, as the labels beside the end and the start show them.
    static std::u16string DegreeLabel(double ADegrees);

private:
    // The source ray scaled to 0.8 of the length and mirrored about the main segment onto the other.
    void Mirror(D3DXVECTOR2& ASource, D3DXVECTOR2& AOther) const;
    D3DXVECTOR2 FDir{0, 0};
    int32_t FLength = 0;
    float FMainWidth = 0;
    bool FShowTreshold = false;
    TKWSelectedDir FSelectedDir = sdMain;
    D3DXVECTOR2 FTresholdDirA{0, 0}, FTresholdDirB{0, 0};
    float FTresholdWidth = 0;
};

}  // namespace kw

#pragma once
// The rounded, blurred and tinted background drawn behind an open drop-down of the on-video menu.
// It draws straight into the back buffer of its device and keeps a copy of the picture it covers,
// so that it is erased by copying the picture back instead of repainting the video.
//
// Threads: the host's window thread; no lock.

#include <cstdint>
#include <vector>

#include "clientcommon/media/KWRect.h"
#include "platform/D3DX9Math.h"
#include "platform/Types.h"
#include "platform/d3d9/D3D9.h"
#include "sdk/visual/render/KWVertexRecords.h"

namespace kw {

class TKWDirectX;
class TKWShader;

enum class TKWRoundedRectType : int32_t {
    rrtAllCornerRound,
    rrtLeftCornersRound,
    rrtRightCornersRound,
    rrtTopCornersRound,
    rrtBottomCornersRound
};
using enum TKWRoundedRectType;

// The colour of the outline an opaque frame gets.
inline constexpr uint32_t RoundedRectOutlineColor = 0xFF2673A0;

class TKWRoundedRect {
public:
    enum class TCornerType { ctRightTop, ctRightBottom, ctLeftBottom, ctLeftTop };

    // AQuality: vertices per rounded corner (at least 2 for a curve).
    TKWRoundedRect(TKWDirectX* ADirectX, const TKWDXRect& ARect, TKWRoundedRectType AMode, double ARadius, int32_t AQuality);
    ~TKWRoundedRect();
    TKWRoundedRect(const TKWRoundedRect&) = delete;
    TKWRoundedRect& operator=(const TKWRoundedRect&) = delete;

    // Puts the saved picture back over the rectangle.
    void Clear();
    // Later background copies refresh only this part of the saved picture.
    void SetDirtyRect(const TKWDXRect& ARect);
    void SetUsingDirtyRect(bool AUse) { FUsingDirtyRect = AUse; }
    // AAlpha: the fade factor 0..1; only an opaque frame (1) draws the outline. The blur pass runs
    // when the shader's effect has the "Blur2" technique.
    void Render(TKWShader* ABlurShader, bool AUpdatBackground, double AAlpha);
    void ReBuild(const TRect& ARect, TKWRoundedRectType AMode);
    void SetColor(const D3DCOLORVALUE& AColor) { FColor = AColor; }

    TKWRoundedRectType Mode() const { return FMode; }
    const TRect& DisplayRect() const { return FRect; }
    // The outline, closed (the last vertex repeats the first).
    const std::vector<TKWScreenVertex>& Coords() const { return FCoords; }
    int32_t BackGround() const { return FBackGround; }

private:
    void Generate(double AInset);
    void AddCorner(TCornerType ACorner, D3DXVECTOR2 AJoin);
    void AddVertex(D3DXVECTOR2 APoint);
    void CopyBackground();

    TRect FRect{};
    TKWRoundedRectType FMode;
    int32_t FWidth = 0;
    D3DCOLORVALUE FColor{1, 1, 1, 1};
    std::vector<TKWScreenVertex> FCoords;
    double FRadius;
    int32_t FHeight = 0;
    int32_t FQuality;
    TKWDirectX* FDirectX;
    TKWDXRect FDirtyRect{};
    double FPrevAlpha = 1.0;
    int32_t FBackGround = -1;
    bool FUsingDirtyRect = false;
};

}  // namespace kw

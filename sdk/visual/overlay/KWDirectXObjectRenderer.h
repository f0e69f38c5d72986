#pragma once
// One piece of overlay drawing code for two spaces: TKWDirectXObjectRenderer hands every call to
// the screen-space primitive of the bound device (pixels of the current render target);
// TKWDirectXTransformedRenderer hands it to the transformed form (KWDirectXPrimitives.h), whose
// vertices pass through the device's world, view and projection transforms, for overlays drawn
// zoomed, rotated or into a texture. An owner picks the class once from its transform mode
// (CreateObjectRenderer) and binds the device before drawing; a renderer bound to no device draws
// nothing.
//
// Threads: the device's drawing thread only.

#include <cstdint>
#include <memory>
#include <span>

#include "clientcommon/media/KWRect.h"
#include "platform/D3DX9Math.h"
#include "platform/Types.h"
#include "sdk/visual/overlay/KWMemImage.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWVertexRecords.h"

namespace kw {

class TKWDirectXObjectRenderer {
public:
    explicit TKWDirectXObjectRenderer(TKWDirectX* ADirectX = nullptr) : FDirectX(ADirectX) {}
    virtual ~TKWDirectXObjectRenderer() = default;
    TKWDirectXObjectRenderer(const TKWDirectXObjectRenderer&) = delete;
    TKWDirectXObjectRenderer& operator=(const TKWDirectXObjectRenderer&) = delete;

    // Rebinds the device (null: none), as when the owner moves to another monitor.
    void SetDirectX(TKWDirectX* ADirectX) { FDirectX = ADirectX; }
    TKWDirectX* DirectX() const { return FDirectX; }

    // The vertex format of the class's vertices: pre-transformed (kScreenVertexFVF) or
    // XYZ | DIFFUSE | TEX1.
    virtual void SetFVF();
    virtual void RenderLine(D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color);
    virtual void RenderLine(D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color, float Width);
    virtual void RenderLine(D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color, uint32_t BorderColor,
                            float Width);
    virtual void RenderPolygon(std::span<const TPoint> APoints, uint32_t Color);
    virtual void RenderPolygon(std::span<const TKWScreenVertex> APoints, uint32_t BorderColor, bool ARenderBorder);
    virtual void RenderFilledPolygon(std::span<const TPoint> APoints, uint32_t Color);
    virtual void RenderIndexedFilledPolygon(std::span<const TPoint> APoints, std::span<const uint16_t> AIndices,
                                            uint32_t Color);
    virtual void RenderRect(const TKWDXRect& Rect, uint32_t Color, uint8_t Width);
    virtual void RenderRect(const TKWDXRect& Rect, uint32_t Color, bool ADisableAlpha);
    virtual void RenderTexturedRect(const TKWDXRect& ScreenRect, uint32_t Color);
    virtual void RenderTexturedRect(const TKWDXRect& ScreenRect, std::span<const uint32_t> Colors);
    virtual void RenderTexturedRect(const TKWDXRect& ScreenRect, uint32_t Color, D3DXVECTOR2 Tex0, D3DXVECTOR2 Tex1,
                                    D3DXVECTOR2 Tex2, D3DXVECTOR2 Tex3);
    virtual void RenderTexturedRect(const TKWDXRect& ScreenRect, uint32_t Color, const TKWDXRect& TexCoords);
    virtual void RenderCircle(TPoint APos, float ARadius, uint32_t Color, float ADepthValue, bool ANeedBorder,
                              uint32_t ABorderColor);
    virtual void RenderCircle(TPoint APos, float ARadius, int32_t ASegment, uint32_t AColor, float ADepthValue,
                              bool ANeedBorder, uint32_t ABorderColor);
    virtual void RenderVerticalAlphaLine(TPoint ACenter, int32_t ASize, int32_t AXOfs, uint8_t R, uint8_t G, uint8_t B,
                                         uint8_t A, uint8_t A1);
    virtual void RenderHoriztalAlphaLine(TPoint ACenter, int32_t ASize, int32_t AYOfs, uint8_t R, uint8_t G, uint8_t B,
                                         uint8_t A, uint8_t A1);
    virtual void RenderDirection(D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color, uint32_t BorderColor,
                                 float Width);
    virtual void RenderArrow(std::span<const D3DXVECTOR2> AArrowPoints, uint32_t AColor, uint32_t ABorderColor);
    // A thick path through the first APointCount vertices (KWPolygonPath.h) on the given device,
    // not the bound one: into AImage when given, else drawn; span i in AColors[i]. Without
    // direction arrowheads.
    virtual void RenderPolygonPathColor(TKWDirectX* ADirectX, float AWidth, bool AConvertToSpline,
                                        std::span<const TKWScreenVertex> AScreenPath, int32_t APointCount,
                                        std::span<const uint32_t> AColors, TKWMemImage* AImage, uint32_t ABorderColor);
    virtual void RenderPolygonPath(TKWDirectX* ADirectX, float AWidth, bool AConvertToSpline,
                                   std::span<const TKWScreenVertex> AScreenPath, int32_t APointCount, uint32_t AColor,
                                   TKWMemImage* AImage, uint32_t ABorderColor);

protected:
    TKWDirectX* FDirectX;
};

class TKWDirectXTransformedRenderer : public TKWDirectXObjectRenderer {
public:
    using TKWDirectXObjectRenderer::TKWDirectXObjectRenderer;

    void SetFVF() override;
    void RenderLine(D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color) override;
    void RenderLine(D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color, float Width) override;
    void RenderLine(D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color, uint32_t BorderColor,
                    float Width) override;
    void RenderPolygon(std::span<const TPoint> APoints, uint32_t Color) override;
    void RenderPolygon(std::span<const TKWScreenVertex> APoints, uint32_t BorderColor, bool ARenderBorder) override;
    void RenderFilledPolygon(std::span<const TPoint> APoints, uint32_t Color) override;
    void RenderIndexedFilledPolygon(std::span<const TPoint> APoints, std::span<const uint16_t> AIndices,
                                    uint32_t Color) override;
    void RenderRect(const TKWDXRect& Rect, uint32_t Color, uint8_t Width) override;
    void RenderRect(const TKWDXRect& Rect, uint32_t Color, bool ADisableAlpha) override;
    void RenderTexturedRect(const TKWDXRect& ScreenRect, uint32_t Color) override;
    void RenderTexturedRect(const TKWDXRect& ScreenRect, std::span<const uint32_t> Colors) override;
    void RenderTexturedRect(const TKWDXRect& ScreenRect, uint32_t Color, D3DXVECTOR2 Tex0, D3DXVECTOR2 Tex1,
                            D3DXVECTOR2 Tex2, D3DXVECTOR2 Tex3) override;
    void RenderTexturedRect(const TKWDXRect& ScreenRect, uint32_t Color, const TKWDXRect& TexCoords) override;
    void RenderCircle(TPoint APos, float ARadius, uint32_t Color, float ADepthValue, bool ANeedBorder,
                      uint32_t ABorderColor) override;
    void RenderCircle(TPoint APos, float ARadius, int32_t ASegment, uint32_t AColor, float ADepthValue,
                      bool ANeedBorder, uint32_t ABorderColor) override;
    void RenderVerticalAlphaLine(TPoint ACenter, int32_t ASize, int32_t AXOfs, uint8_t R, uint8_t G, uint8_t B,
                                 uint8_t A, uint8_t A1) override;
    void RenderHoriztalAlphaLine(TPoint ACenter, int32_t ASize, int32_t AYOfs, uint8_t R, uint8_t G, uint8_t B,
                                 uint8_t A, uint8_t A1) override;
    void RenderDirection(D3DXVECTOR2 StartPoint, D3DXVECTOR2 EndPoint, uint32_t Color, uint32_t BorderColor,
                         float Width) override;
    void RenderArrow(std::span<const D3DXVECTOR2> AArrowPoints, uint32_t AColor, uint32_t ABorderColor) override;
    void RenderPolygonPathColor(TKWDirectX* ADirectX, float AWidth, bool AConvertToSpline,
                                std::span<const TKWScreenVertex> AScreenPath, int32_t APointCount,
                                std::span<const uint32_t> AColors, TKWMemImage* AImage, uint32_t ABorderColor) override;
    void RenderPolygonPath(TKWDirectX* ADirectX, float AWidth, bool AConvertToSpline,
                           std::span<const TKWScreenVertex> AScreenPath, int32_t APointCount, uint32_t AColor,
                           TKWMemImage* AImage, uint32_t ABorderColor) override;
};

// The transformed renderer when ATransformed, the screen renderer otherwise.
std::unique_ptr<TKWDirectXObjectRenderer> CreateObjectRenderer(bool ATransformed, TKWDirectX* ADirectX = nullptr);

}  // namespace kw

#pragma once
// The analytics canvas on a view's Direct3D device: every call becomes pre-transformed vertices
// (XYZRHW | DIFFUSE | TEX1, z the device's depth value) drawn by the render primitives, and text
// goes through the device's D3DX font. Like every drawing on a device, it runs on the thread that
// owns the device (KWDirectX.h), between the caller's BeginScene and EndScene.

#include <map>
#include <vector>

#include "platform/ComBase.h"
#include "platform/d3d9/D3DX9.h"

#include "sdk/visual/analytics/KWAnalyticsCanvas.h"

namespace kw {
class TKWDirectX;
}

namespace kw::visual {

class TKWDeviceCanvas : public TKWAnalyticsCanvas {
public:
    explicit TKWDeviceCanvas(TKWDirectX& ADirectX) : FDirectX(ADirectX) {}

    // AWidth 0 is the one-pixel line; otherwise a quad 2 x AWidth wide centred on the segment
    // (nothing for equal end points).
    void RenderLine(D3DXVECTOR2 AStart, D3DXVECTOR2 AEnd, uint32_t AColor, float AWidth) override;
    void RenderPolygon(const std::vector<TPoint>& APoints, uint32_t AColor) override;
    // A fan from the first point: convex outlines fill exactly.
    void RenderFilledPolygon(const std::vector<TPoint>& APoints, uint32_t AColor) override;
    void FillRect(const TKWDXRect& ARect, uint32_t AColor) override;
    void RenderLineStrip(const std::vector<D3DXVECTOR2>& APoints, uint32_t AColor) override;
    // The font's layout rectangle, its edges taken outward to whole pixels; empty without a font.
    TKWDXRect GetTextRect(const std::string& AText, const TKWDXRect& ARect, uint32_t AFormat) override;
    // The device's text layer in the D3DX font (KWDirectXText.h): white text 2 pixels in from the
    // left edge; with the background, its translucent box to 3 pixels past the smaller of the
    // text's end and the rectangle's right edge. Nothing without a text layer.
    void RenderText(const std::string& AText, const TRect& ARect, uint32_t AFormat, bool APaintBackground) override;
    void RenderLineList(const std::vector<TKWScreenVertex>& AVertices) override;
    void RenderTriangleList(const std::vector<TKWScreenVertex>& AVertices) override;
    // Sized fonts are the default face at that height, made on first use and kept by the canvas.
    TKWDXRect GetTextRectSized(const std::string& AText, const TKWDXRect& ARect, uint32_t AFormat,
                               int32_t AFontHeight) override;
    void RenderTextColor(const std::string& AText, const TRect& ARect, uint32_t AFormat, uint32_t AColor,
                         int32_t AFontHeight) override;
    // Through a managed texture of the picture's size, its alpha from the vertex colour.
    void RenderImage(const IKWImagePtr& AImage, const TKWDXRect& ARect, uint8_t AAlpha) override;
    // Through a managed texture of that size, point sampled and clamped.
    void RenderTexels(const std::vector<uint32_t>& ATexels, int32_t AWidth, int32_t AHeight, const TKWDXRect& ARect,
                      const TKWDXRect& ATexCoords) override;
    void SetAlphaBlend(bool AEnable) override;
    void SetAlphaTest(bool AEnable) override;
    void SetNoTexture() override;

    static constexpr uint32_t TextColor = 0xFFFFFFFF;

private:
    TKWScreenVertex Vertex(float AX, float AY, uint32_t AColor) const;
    void Draw(uint32_t AType, uint32_t ACount, const std::vector<TKWScreenVertex>& AVertices, bool ANoCulling);

    ID3DXFont* Font(int32_t AHeight);

    TKWDirectX& FDirectX;
    std::map<int32_t, ComPtr<ID3DXFont>> FFonts;
};

}  // namespace kw::visual

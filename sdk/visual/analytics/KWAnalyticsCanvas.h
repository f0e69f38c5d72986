#pragma once
// The drawing calls the analytics displays make on a view's device: lines, outlines, filled
// polygons and rectangles, and measured text, in screen pixels with 32-bit ARGB colours. The
// Direct3D device of a view implements it; tests record the calls.

#include <cstdint>
#include <string>
#include <vector>

#include "clientcommon/media/KWImage.h"
#include "clientcommon/media/KWRect.h"
#include "platform/D3DX9Math.h"
#include "platform/Types.h"
#include "platform/WinText.h"  // the text layout flags DT_*
#include "sdk/visual/render/KWVertexRecords.h"

namespace kw::visual {

class TKWAnalyticsCanvas {
public:
    virtual ~TKWAnalyticsCanvas() = default;

    // A line AWidth pixels wide (0: the thin line).
    virtual void RenderLine(D3DXVECTOR2 AStart, D3DXVECTOR2 AEnd, uint32_t AColor, float AWidth) = 0;
    // The closed outline of at least three points (fewer draw nothing).
    virtual void RenderPolygon(const std::vector<TPoint>& APoints, uint32_t AColor) = 0;
    // The filled polygon of at least three points.
    virtual void RenderFilledPolygon(const std::vector<TPoint>& APoints, uint32_t AColor) = 0;
    // A rectangle filled with AColor, no texture.
    virtual void FillRect(const TKWDXRect& ARect, uint32_t AColor) = 0;
    // A connected line through the vertices (a trail).
    virtual void RenderLineStrip(const std::vector<D3DXVECTOR2>& APoints, uint32_t AColor) = 0;
    // The rectangle the text needs when laid out in ARect with AFormat.
    virtual TKWDXRect GetTextRect(const std::string& AText, const TKWDXRect& ARect, uint32_t AFormat) = 0;
    // Text in white, with the translucent box behind it when APaintBackground.
    virtual void RenderText(const std::string& AText, const TRect& ARect, uint32_t AFormat, bool APaintBackground) = 0;
    // Screen vertices in one draw call: a line list (two a line) and a triangle list (three a
    // triangle), untextured.
    virtual void RenderLineList(const std::vector<TKWScreenVertex>& AVertices) = 0;
    virtual void RenderTriangleList(const std::vector<TKWScreenVertex>& AVertices) = 0;
    // Measure and draw with a font of AFontHeight pixels (0: the canvas's own font), in AColor,
    // no background.
    virtual TKWDXRect GetTextRectSized(const std::string& AText, const TKWDXRect& ARect, uint32_t AFormat,
                                       int32_t AFontHeight) = 0;
    virtual void RenderTextColor(const std::string& AText, const TRect& ARect, uint32_t AFormat, uint32_t AColor,
                                 int32_t AFontHeight) = 0;
    // A picture stretched over ARect (u from 0.01 to 0.99), AAlpha its opacity (0 transparent).
    virtual void RenderImage(const IKWImagePtr& AImage, const TKWDXRect& ARect, uint8_t AAlpha) = 0;
    // 32-bit ARGB texels (AWidth x AHeight, rows packed) stretched over ARect, the part ATexCoords
    // (0..1 on both axes) of them, blended by each texel's alpha; nearest texel, no wrap.
    virtual void RenderTexels(const std::vector<uint32_t>& ATexels, int32_t AWidth, int32_t AHeight, const TKWDXRect& ARect,
                              const TKWDXRect& ATexCoords) = 0;
    // Blending by the source's alpha on or off; the texture and alpha test off for flat colours.
    virtual void SetAlphaBlend(bool AEnable) = 0;
    virtual void SetAlphaTest(bool AEnable) = 0;
    virtual void SetNoTexture() = 0;
};

// Flat, blended drawing for the length of a scope: no texture, alpha test off, blending on, and
// blending off again however the scope is left.
class TKWAnalyticsBlendScope {
public:
    explicit TKWAnalyticsBlendScope(TKWAnalyticsCanvas& ACanvas) : FCanvas(ACanvas) {
        FCanvas.SetNoTexture();
        FCanvas.SetAlphaTest(false);
        FCanvas.SetAlphaBlend(true);
    }
    ~TKWAnalyticsBlendScope() { FCanvas.SetAlphaBlend(false); }
    TKWAnalyticsBlendScope(const TKWAnalyticsBlendScope&) = delete;
    TKWAnalyticsBlendScope& operator=(const TKWAnalyticsBlendScope&) = delete;

private:
    TKWAnalyticsCanvas& FCanvas;
};

// The editable layer a display adds its zones to, for stencil-masked fills (the view's virtual
// paper implements it).
class TKWAnalyticsPaper {
public:
    virtual ~TKWAnalyticsPaper() = default;
    // A polygon in view pixels; with both colours 0 the paper's own colours.
    virtual void AddPolygon(const std::vector<TPoint>& AScreenPoints, uint32_t AColor, uint32_t ABorderColor) = 0;
    virtual void ClearSelectionList() = 0;
};

}  // namespace kw::visual

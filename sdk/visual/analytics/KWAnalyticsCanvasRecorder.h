#pragma once
// For tests: a canvas that draws nothing and records every call, with a fixed-pitch text measure
// (7 pixels a character, 15 pixels a line) so that label layouts are predictable.

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/visual/analytics/KWAnalyticsCanvas.h"

namespace kw::visual {

class TKWAnalyticsCanvasRecorder : public TKWAnalyticsCanvas {
public:
    enum class TKind : uint8_t { Line, Polygon, FilledPolygon, FillRect, LineStrip, Text, AlphaBlend, AlphaTest, NoTexture };
    struct TCall {
        TKind Kind;
        uint32_t Color = 0;
        float Width = 0;
        std::vector<D3DXVECTOR2> Points;  // line ends, polygon points, strip vertices, rect corners
        std::string Text;
        TRect TextRect;
        uint32_t Format = 0;
        bool Flag = false;  // background, or the switched state
    };
    static constexpr float CharWidth = 7;
    static constexpr float LineHeight = 15;

    std::vector<TCall> Calls;

    std::vector<TCall> Of(TKind AKind) const {
        std::vector<TCall> out;
        for (const TCall& c : Calls)
            if (c.Kind == AKind) out.push_back(c);
        return out;
    }

    void RenderLine(D3DXVECTOR2 AStart, D3DXVECTOR2 AEnd, uint32_t AColor, float AWidth) override {
        Calls.push_back({TKind::Line, AColor, AWidth, {AStart, AEnd}, {}, {}, 0, false});
    }
    void RenderPolygon(const std::vector<TPoint>& APoints, uint32_t AColor) override {
        if (APoints.size() >= 3) Calls.push_back({TKind::Polygon, AColor, 0, ToVectors(APoints), {}, {}, 0, false});
    }
    void RenderFilledPolygon(const std::vector<TPoint>& APoints, uint32_t AColor) override {
        if (APoints.size() >= 3) Calls.push_back({TKind::FilledPolygon, AColor, 0, ToVectors(APoints), {}, {}, 0, false});
    }
    void FillRect(const TKWDXRect& ARect, uint32_t AColor) override {
        Calls.push_back({TKind::FillRect, AColor, 0, {ARect.LeftTop(), ARect.RightBottom()}, {}, {}, 0, false});
    }
    void RenderLineStrip(const std::vector<D3DXVECTOR2>& APoints, uint32_t AColor) override {
        Calls.push_back({TKind::LineStrip, AColor, 0, APoints, {}, {}, 0, false});
    }
    TKWDXRect GetTextRect(const std::string& AText, const TKWDXRect& ARect, uint32_t) override {
        return {ARect.Left(), ARect.Top(), ARect.Left() + CharWidth * static_cast<float>(AText.size()), ARect.Top() + LineHeight};
    }
    void RenderText(const std::string& AText, const TRect& ARect, uint32_t AFormat, bool APaintBackground) override {
        Calls.push_back({TKind::Text, 0xFFFFFFFF, 0, {}, AText, ARect, AFormat, APaintBackground});
    }
    void SetAlphaBlend(bool AEnable) override { Calls.push_back({TKind::AlphaBlend, 0, 0, {}, {}, {}, 0, AEnable}); }
    void SetAlphaTest(bool AEnable) override { Calls.push_back({TKind::AlphaTest, 0, 0, {}, {}, {}, 0, AEnable}); }
    void SetNoTexture() override { Calls.push_back({TKind::NoTexture, 0, 0, {}, {}, {}, 0, false}); }

private:
    static std::vector<D3DXVECTOR2> ToVectors(const std::vector<TPoint>& APoints) {
        std::vector<D3DXVECTOR2> out;
        out.reserve(APoints.size());
        for (const TPoint& p : APoints) out.push_back({static_cast<float>(p.X), static_cast<float>(p.Y)});
        return out;
    }
};

}  // namespace kw::visual

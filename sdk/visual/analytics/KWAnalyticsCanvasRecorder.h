/*
 * Appends an entry to one public list for each drawing or state call, in call order, so a test can
 * run a display against it and then read what was drawn and under which blend state. The drawing
 * and switching overrides go through one private helper that fills the common fields; calls with
 * extra data write it into the entry the helper returns. Text measuring leaves no entry, and
 * neither do polygons under three points or null images. Nothing here empties the list, so entries
 * add up until the test clears it.
 */
#pragma once
// For tests: a canvas that draws nothing and records every call, with a fixed-pitch text measure
// (7 pixels a character, 15 pixels a line; sized fonts: half their height a character, their
// height a line) so that label layouts are predictable.

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/visual/analytics/KWAnalyticsCanvas.h"

namespace kw::visual {

class TKWAnalyticsCanvasRecorder : public TKWAnalyticsCanvas {
public:
    enum class TKind : uint8_t {
        Line, Polygon, FilledPolygon, FillRect, LineStrip, Text, AlphaBlend, AlphaTest, NoTexture, LineList, TriangleList, Image, Texels
    };
    // One shape serves all kinds; fields a kind does not use stay zero or empty.
    struct TCall {
        TKind Kind = TKind::Line;
        uint32_t Color = 0;
        float Width = 0;
        std::vector<D3DXVECTOR2> Points;  // line ends, polygon points, strip vertices, rect corners
        std::string Text;
        TRect TextRect;
        uint32_t Format = 0;
        bool Flag = false;  // background, or the switched state
        int32_t FontHeight = 0;  // text: 0 for the canvas's font
        std::vector<TKWScreenVertex> Vertices;  // line and triangle lists
        std::vector<uint32_t> Texels;           // texels: the pixels, Width x FontHeight of them
        TKWDXRect TexCoords;
    };
    static constexpr float CharWidth = 7;
    static constexpr float LineHeight = 15;

    std::vector<TCall> Calls;

    // Returns copies in call order, which stay valid while recording goes on. The order between
    // different kinds is lost, so a check of the blend state around a fill has to walk Calls
    // itself.
    std::vector<TCall> Of(TKind AKind) const {
        std::vector<TCall> out;
        for (const TCall& c : Calls)
            if (c.Kind == AKind) out.push_back(c);
        return out;
    }

    void RenderLine(D3DXVECTOR2 AStart, D3DXVECTOR2 AEnd, uint32_t AColor, float AWidth) override {
        Add(TKind::Line, AColor, AWidth, {AStart, AEnd}, {}, {}, 0, false);
    }
    void RenderPolygon(const std::vector<TPoint>& APoints, uint32_t AColor) override {
        if (APoints.size() >= 3) Add(TKind::Polygon, AColor, 0, ToVectors(APoints), {}, {}, 0, false);
    }
    void RenderFilledPolygon(const std::vector<TPoint>& APoints, uint32_t AColor) override {
        if (APoints.size() >= 3) Add(TKind::FilledPolygon, AColor, 0, ToVectors(APoints), {}, {}, 0, false);
    }
    void FillRect(const TKWDXRect& ARect, uint32_t AColor) override {
        Add(TKind::FillRect, AColor, 0, {ARect.LeftTop(), ARect.RightBottom()}, {}, {}, 0, false);
    }
    void RenderLineStrip(const std::vector<D3DXVECTOR2>& APoints, uint32_t AColor) override {
        Add(TKind::LineStrip, AColor, 0, APoints, {}, {}, 0, false);
    }
    TKWDXRect GetTextRect(const std::string& AText, const TKWDXRect& ARect, uint32_t) override {
        // The format and the right and bottom of ARect are ignored, so nothing is centred or
        // wrapped. Four characters at (10, 20) give 10, 20, 38, 35. The size counts bytes, so a
        // multi-byte UTF-8 character measures wider than one.
        return {ARect.Left(), ARect.Top(), ARect.Left() + CharWidth * static_cast<float>(AText.size()), ARect.Top() + LineHeight};
    }
    void RenderText(const std::string& AText, const TRect& ARect, uint32_t AFormat, bool APaintBackground) override {
        Add(TKind::Text, 0xFFFFFFFF, 0, {}, AText, ARect, AFormat, APaintBackground);
    }
    void RenderLineList(const std::vector<TKWScreenVertex>& AVertices) override {
        Add(TKind::LineList, 0, 0, {}, {}, {}, 0, false).Vertices = AVertices;
    }
    void RenderTriangleList(const std::vector<TKWScreenVertex>& AVertices) override {
        Add(TKind::TriangleList, 0, 0, {}, {}, {}, 0, false).Vertices = AVertices;
    }
    TKWDXRect GetTextRectSized(const std::string& AText, const TKWDXRect& ARect, uint32_t AFormat,
                               int32_t AFontHeight) override {
        if (AFontHeight <= 0) return GetTextRect(AText, ARect, AFormat);
        // Float division keeps odd heights exact: height 15 gives 7.5 a character.
        return {ARect.Left(), ARect.Top(), ARect.Left() + float(AFontHeight) / 2 * static_cast<float>(AText.size()),
                ARect.Top() + float(AFontHeight)};
    }
    void RenderTextColor(const std::string& AText, const TRect& ARect, uint32_t AFormat, uint32_t AColor,
                         int32_t AFontHeight) override {
        Add(TKind::Text, AColor, 0, {}, AText, ARect, AFormat, false).FontHeight = AFontHeight;
    }
    void RenderImage(const IKWImagePtr& AImage, const TKWDXRect& ARect, uint8_t AAlpha) override {
        // The opacity becomes the top byte over white, so 128 is recorded as 0x80FFFFFF. The
        // picture itself is not kept.
        if (AImage) Add(TKind::Image, uint32_t(AAlpha) << 24 | 0xFFFFFF, 0, {ARect.LeftTop(), ARect.RightBottom()}, {}, {}, 0, false);
    }
    void RenderTexels(const std::vector<uint32_t>& ATexels, int32_t AWidth, int32_t AHeight, const TKWDXRect& ARect,
                      const TKWDXRect& ATexCoords) override {
        TCall& c = Add(TKind::Texels, 0, float(AWidth), {ARect.LeftTop(), ARect.RightBottom()}, {}, {}, 0, false);
        c.Texels = ATexels, c.FontHeight = AHeight, c.TexCoords = ATexCoords;
    }
    // Recorded even when the state does not change. A TKWAnalyticsBlendScope therefore shows as
    // NoTexture, AlphaTest off, AlphaBlend on, the calls inside it, then AlphaBlend off.
    void SetAlphaBlend(bool AEnable) override { Add(TKind::AlphaBlend, 0, 0, {}, {}, {}, 0, AEnable); }
    void SetAlphaTest(bool AEnable) override { Add(TKind::AlphaTest, 0, 0, {}, {}, {}, 0, AEnable); }
    void SetNoTexture() override { Add(TKind::NoTexture, 0, 0, {}, {}, {}, 0, false); }

private:
    // The returned reference points into Calls and holds only until the next entry is added, which
    // may move the storage; callers finish their extra fields at once.
    TCall& Add(TKind AKind, uint32_t AColor, float AWidth, std::vector<D3DXVECTOR2> APoints, std::string AText, TRect ARect,
               uint32_t AFormat, bool AFlag) {
        TCall& c = Calls.emplace_back();
        c.Kind = AKind, c.Color = AColor, c.Width = AWidth, c.Points = std::move(APoints), c.Text = std::move(AText);
        c.TextRect = ARect, c.Format = AFormat, c.Flag = AFlag;
        return c;
    }
    static std::vector<D3DXVECTOR2> ToVectors(const std::vector<TPoint>& APoints) {
        std::vector<D3DXVECTOR2> out;
        out.reserve(APoints.size());
        for (const TPoint& p : APoints) out.push_back({static_cast<float>(p.X), static_cast<float>(p.Y)});
        return out;
    }
};

}  // namespace kw::visual

/*
 * Turns the binary command buffers of on-screen-drawing layers into shape objects and draws them
 * over a video panel. The motion info walks the "Osd" tree and makes a settings node and a layer
 * for each element it visits, both under the same ID. Before a draw the display detector adds
 * unknown layers to the settings, then copies the visibility choices back to the layers by that
 * ID. A layer's buffer is parsed when it is first shown; its shapes stay in layer coordinates and
 * are scaled anew for the panel on each draw. Drawing runs in passes over the shown layers: lines,
 * triangles, additional drawing, polygon paper, texts, and last the info box.
 */
#include "sdk/visual/analytics/KWQuillonOSD.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "common/KWDebugOutput.h"
#include "platform/PolygonSpans.h"
#include "platform/Rounding.h"
#include "platform/WinText.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"
#include "sdk/visual/analytics/KWColorCodes.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"
#include "sdk/visual/analytics/KWZonePaper.h"
#include "sdk/visual/overlay/KWTreeItems.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw::visual {

// ---- The byte reader

const uint8_t* TKWByteInputStream::Take(size_t ACount) {
    // Compares with the bytes left instead of adding to the position, so a huge count can't wrap
    // round; the min keeps the subtraction from going below zero. With 14 bytes and the position
    // at 12, asking for 4 throws and leaves the position at 12.
    if (ACount > FSize - std::min(FPos, FSize)) throw EKWByteStreamError();
    const uint8_t* p = FData + FPos;
    FPos += ACount;
    return p;
}

uint8_t TKWByteInputStream::ReadByte() { return *Take(1); }

// Low byte first whatever the host's byte order: the bytes 0x2C, 0x01 give 300.
uint16_t TKWByteInputStream::ReadWord() {
    const uint8_t* p = Take(2);
    return uint16_t(p[0] | (p[1] << 8));
}

// The bytes are widened before shifting, because a top byte of 128 or more shifted by 24 as an int
// would run into the sign bit.
uint32_t TKWByteInputStream::ReadCardinal() {
    const uint8_t* p = Take(4);
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

std::string TKWByteInputStream::ReadString(size_t ALength) {
    const uint8_t* p = Take(ALength);
    return {reinterpret_cast<const char*>(p), ALength};
}

// Goes through Take, so a length that reaches past the end throws rather than leaving the position
// outside the buffer.
void TKWByteInputStream::Skip(size_t ACount) { Take(ACount); }

namespace {

// In screen pixels, not layer units: the strip and its caption's font keep this size however large
// the panel is.
constexpr float kHistogramCaption = 14;

// The colour of a shape record: 32 bits after an even opcode, a colour code after an odd one.
uint32_t ReadColor(TKWByteInputStream& S, uint16_t AOpcode) {
    return (AOpcode & 1) ? GetQuillonColorByColorCode(S.ReadByte()) : S.ReadCardinal();
}

TKWScreenVertex V(D3DXVECTOR2 P, uint32_t AColor) { return {P.x, P.y, 0, 1, AColor, 0, 0}; }

void Line(std::vector<TKWScreenVertex>& AList, D3DXVECTOR2 A, D3DXVECTOR2 B, uint32_t AColor) {
    AList.push_back(V(A, AColor));
    AList.push_back(V(B, AColor));
}

// Eight corners at steps of 45 degrees, starting to the right of the centre. With centre 100,50
// and radius 10 the first is 110,50 and the second about 107.07,57.07.
std::vector<D3DXVECTOR2> CirclePoints(D3DXVECTOR2 C, float R) {
    std::vector<D3DXVECTOR2> p(8);
    for (int k = 0; k < 8; ++k) {
        const double a = k * std::numbers::pi / 4;
        p[size_t(k)] = {C.x + R * float(std::cos(a)), C.y + R * float(std::sin(a))};
    }
    return p;
}

class TOSDCircle : public TKWLayerObject {
public:
    // Constructors of shapes must read their fields in exactly the record's order, since nothing
    // marks where a record ends and a wrong read would shift the records after it. With ARadius
    // false the record holds no radius and 3 layer units are used.
    TOSDCircle(TKWByteInputStream& S, uint16_t AOpcode, bool ARadius = true) {
        X = S.ReadWord(), Y = S.ReadWord();
        Rad = ARadius ? S.ReadWord() : uint16_t(3);
        Color = ReadColor(S, AOpcode);
    }
    // Counts are added up at parsing and decide whether the line pass runs at all: a shape that
    // adds lines must report more than 0. The exact number also keeps the vertex reservation
    // right.
    int32_t GetLineCount() const override { return 8; }
    void AddLines(std::vector<TKWScreenVertex>& L, const TKWOSDScale& M) const override {
        // MX scales the radius on both axes, so the figure stays round where the panel stretches
        // width and height differently.
        const auto p = CirclePoints(M.Map(X, Y), Rad * M.MX);
        for (size_t k = 0; k < 8; ++k) Line(L, p[k], p[(k + 1) % 8], Color);
    }

protected:
    uint16_t X = 0, Y = 0, Rad = 0;
    uint32_t Color = 0;
};

// Both the line count and AddLines are overridden, as the inherited ones would still draw the
// outline. The area is eight separate triangles meeting at the centre.
class TOSDFilledCircle : public TOSDCircle {
public:
    using TOSDCircle::TOSDCircle;
    int32_t GetLineCount() const override { return 0; }
    int32_t GetPolygonCount() const override { return 8; }
    void AddLines(std::vector<TKWScreenVertex>&, const TKWOSDScale&) const override {}
    void AddPolygons(std::vector<TKWScreenVertex>& T, const TKWOSDScale& M) const override {
        const D3DXVECTOR2 c = M.Map(X, Y);
        const auto p = CirclePoints(c, Rad * M.MX);
        for (size_t k = 0; k < 8; ++k) {
            T.push_back(V(p[k], Color));
            T.push_back(V(p[(k + 1) % 8], Color));
            T.push_back(V(c, Color));
        }
    }
};

// Rad is half the side of the cross: centre 100,50 and a scaled radius of 5 give strokes from
// 95,45 to 105,55 and from 105,45 to 95,55.
class TOSDX : public TKWLayerObject {
public:
    TOSDX(TKWByteInputStream& S, uint16_t AOpcode) {
        X = S.ReadWord(), Y = S.ReadWord(), Rad = S.ReadWord();
        Color = ReadColor(S, AOpcode);
    }
    int32_t GetLineCount() const override { return 2; }
    void AddLines(std::vector<TKWScreenVertex>& L, const TKWOSDScale& M) const override {
        const D3DXVECTOR2 c = M.Map(X, Y);
        const float r = Rad * M.MX;
        Line(L, {c.x - r, c.y - r}, {c.x + r, c.y + r}, Color);
        Line(L, {c.x + r, c.y - r}, {c.x - r, c.y + r}, Color);
    }

private:
    uint16_t X = 0, Y = 0, Rad = 0;
    uint32_t Color = 0;
};

class TOSDLine : public TKWLayerObject {
public:
    TOSDLine(TKWByteInputStream& S, uint16_t AOpcode) {
        X1 = S.ReadWord(), Y1 = S.ReadWord(), X2 = S.ReadWord(), Y2 = S.ReadWord();
        Color = ReadColor(S, AOpcode);
    }
    int32_t GetLineCount() const override { return 1; }
    void AddLines(std::vector<TKWScreenVertex>& L, const TKWOSDScale& M) const override {
        Line(L, M.Map(X1, Y1), M.Map(X2, Y2), Color);
    }

protected:
    uint16_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    uint32_t Color = 0;
};

// The line and, above it, a direction arrow 3 pixels wide toward the head.
class TOSDArrow : public TOSDLine {
public:
    using TOSDLine::TOSDLine;
    // The shaft itself comes from the inherited AddLines in the earlier line pass. When
    // CreateDirection returns false the arrow is left out and that line remains.
    void AdditionalDraw(TKWOSDDrawContext& C, const TKWOSDScale& M) override {
        D3DXVECTOR2 p[8];
        if (!CreateDirection(M.Map(X1, Y1), M.Map(X2, Y2), 3, p)) return;
        // Repeats the first corner so that the line strip closes the outline.
        p[7] = p[0];
        std::vector<TKWScreenVertex> fill;
        // Five triangles over seven corners: the first two cover the four-sided part 0, 1, 5, 6,
        // the other three the five-sided part 1 to 5.
        for (int i : {0, 6, 5, 0, 5, 1, 2, 1, 3, 3, 1, 5, 3, 5, 4}) fill.push_back(V(p[i], Color));
        C.Canvas.RenderTriangleList(fill);
        C.Canvas.RenderLineStrip(std::vector<D3DXVECTOR2>(p, p + 8), Color);
    }
};

// AdditionalDraw measures the text and draws its box, and RenderTexts reuses that rectangle and
// font size. The order matters: the text pass must come after the additional pass of the same
// draw.
class TOSDText : public TKWLayerObject {
public:
    TOSDText(TKWByteInputStream& S, uint16_t AOpcode) {
        X = S.ReadWord(), Y = S.ReadWord();
        Color = ReadColor(S, AOpcode);
        // Both colours take their format from the one opcode: two 32-bit values after 12, two
        // colour codes after 13.
        BackColor = ReadColor(S, AOpcode);
        FontSize = S.ReadWord();
        Text = S.ReadString(S.ReadWord());
    }
    void AdditionalDraw(TKWOSDDrawContext& C, const TKWOSDScale& M) override {
        // The font follows the vertical scale, and halves round to even: size 5 at a scale of 0.5
        // is 2.5 and becomes 2.
        RealFontSize = RoundHalfEven32(FontSize * M.MY);
        const D3DXVECTOR2 at = M.Map(X, Y);
        // The huge rectangle leaves the text room to run past the panel, so the box fits the text
        // and not the space left beside it.
        TextRect = C.Canvas.GetTextRectSized(Text, {at.x, at.y, at.x + 100000, at.y + 100000}, 0, RealFontSize);
        C.Canvas.FillRect(TextRect, BackColor);
        // one pixel outline on the integer rectangle, right and bottom inside it
        const float l = std::floor(TextRect.Left()), t = std::floor(TextRect.Top());
        // A right edge of 50.6 rounds up to 51, and less one gives 50, the last pixel column the
        // box touches.
        const float r = std::ceil(TextRect.Right()) - 1, b = std::ceil(TextRect.Bottom()) - 1;
        std::vector<TKWScreenVertex> edges;
        Line(edges, {l, t}, {r, t}, Color);
        Line(edges, {r, t}, {r, b}, Color);
        Line(edges, {r, b}, {l, b}, Color);
        Line(edges, {l, b}, {l, t}, Color);
        C.Canvas.RenderLineList(edges);
    }
    void RenderTexts(TKWOSDDrawContext& C, const TKWOSDScale&) override {
        // The rectangle keeps its size but moves one pixel right and down, away from the left and
        // top outline.
        const TRect r{int32_t(TextRect.Left()) + 1, int32_t(TextRect.Top()) + 1, int32_t(TextRect.Right()) + 1,
                      int32_t(TextRect.Bottom()) + 1};
        C.Canvas.RenderTextColor(Text, r, DT_CENTER | DT_VCENTER, Color, RealFontSize);
    }

private:
    uint16_t X = 0, Y = 0, FontSize = 0;
    std::string Text;
    uint32_t Color = 0, BackColor = 0;
    TKWDXRect TextRect;
    int32_t RealFontSize = 0;
};

class TOSDPolygon : public TKWLayerObject {
public:
    TOSDPolygon(TKWByteInputStream& S, uint16_t AOpcode) {
        Color = ReadColor(S, AOpcode);
        const uint16_t n = S.ReadWord();
        // A count larger than the data throws from within the loop; the half-read polygon is then
        // dropped together with the rest of the buffer.
        for (uint16_t i = 0; i < n; ++i) {
            const uint16_t x = S.ReadWord();
            Points.push_back({x, S.ReadWord()});
        }
    }
    int32_t GetLineCount() const override { return int32_t(Points.size()); }
    void AddLines(std::vector<TKWScreenVertex>& L, const TKWOSDScale& M) const override {
        for (size_t i = 0; i < Points.size(); ++i) {
            // The remainder joins the last corner to the first. An empty polygon doesn't enter the
            // loop, so there is no division by zero.
            const TPoint a = Points[i], b = Points[(i + 1) % Points.size()];
            Line(L, M.Map(float(a.X), float(a.Y)), M.Map(float(b.X), float(b.Y)), Color);
        }
    }

protected:
    uint32_t Color = 0;
    std::vector<TPoint> Points;
};

// Filled through the frame's polygon paper, above everything else the layers draw.
class TOSDFilledPolygon : public TOSDPolygon {
public:
    using TOSDPolygon::TOSDPolygon;
    int32_t GetLineCount() const override { return 0; }
    void AddLines(std::vector<TKWScreenVertex>&, const TKWOSDScale&) const override {}
    // Draws nothing by itself: the triangles gather in the shared paper, which the motion info
    // renders after the additional pass of the last layer. Corners are rounded to whole pixels
    // first.
    void AdditionalDraw(TKWOSDDrawContext& C, const TKWOSDScale& M) override {
        std::vector<TPoint> screen;
        for (const TPoint& p : Points) {
            const D3DXVECTOR2 s = M.Map(float(p.X), float(p.Y));
            screen.push_back({RoundHalfEven32(s.x), RoundHalfEven32(s.y)});
        }
        AddPolygonSpanTriangles(C.Paper, screen, Color, C.Panel);
    }
};

class TOSDRect : public TKWLayerObject {
public:
    TOSDRect(TKWByteInputStream& S, uint16_t AOpcode) {
        const float l = S.ReadWord(), t = S.ReadWord(), w = S.ReadWord(), h = S.ReadWord();
        // The record holds a size, while the rectangle keeps edges: left 10 and width 20 are
        // stored as 10 and 30. As floats the sums can exceed 16 bits.
        Rect = {l, t, l + w, t + h};
        Color = ReadColor(S, AOpcode);
    }
    int32_t GetLineCount() const override { return 4; }
    void AddLines(std::vector<TKWScreenVertex>& L, const TKWOSDScale& M) const override {
        const D3DXVECTOR2 lt = M.Map(Rect.Left(), Rect.Top()), rb = M.Map(Rect.Right(), Rect.Bottom());
        Line(L, lt, {rb.x, lt.y}, Color);
        Line(L, {rb.x, lt.y}, rb, Color);
        Line(L, rb, {lt.x, rb.y}, Color);
        Line(L, {lt.x, rb.y}, lt, Color);
    }

protected:
    TKWDXRect Rect;
    uint32_t Color = 0;
};

class TOSDFilledRect : public TOSDRect {
public:
    using TOSDRect::TOSDRect;
    int32_t GetLineCount() const override { return 0; }
    int32_t GetPolygonCount() const override { return 2; }
    void AddLines(std::vector<TKWScreenVertex>&, const TKWOSDScale&) const override {}
    void AddPolygons(std::vector<TKWScreenVertex>& T, const TKWOSDScale& M) const override {
        const D3DXVECTOR2 lt = M.Map(Rect.Left(), Rect.Top()), rb = M.Map(Rect.Right(), Rect.Bottom());
        const D3DXVECTOR2 rt{rb.x, lt.y}, lb{lt.x, rb.y};
        // Two triangles sharing the diagonal from top right to bottom left.
        for (D3DXVECTOR2 p : {lt, rt, lb, rt, rb, lb}) T.push_back(V(p, Color));
    }
};

// Bars of the values under a caption strip 14 pixels high, the tallest reaching the strip.
class TOSDHistogramEx : public TKWLayerObject {
public:
    // The record has no colour, so the opcode isn't needed; the values are 32 bits wide, unlike
    // the 16-bit geometry before them.
    explicit TOSDHistogramEx(TKWByteInputStream& S) {
        const float l = S.ReadWord(), t = S.ReadWord(), w = S.ReadWord(), h = S.ReadWord();
        Rect = {l, t, l + w, t + h};
        Caption = S.ReadString(S.ReadWord());
        const uint16_t m = S.ReadWord();
        Values.reserve(m);
        for (uint16_t i = 0; i < m; ++i) Values.push_back(S.ReadCardinal());
    }
    int32_t GetLineCount() const override { return 1; }
    void AddLines(std::vector<TKWScreenVertex>& L, const TKWOSDScale& M) const override {
        const TRect r = DisplayRect(M);
        Line(L, {float(r.Left), float(r.Top) + kHistogramCaption}, {float(r.Right), float(r.Top) + kHistogramCaption}, DX_WHITE);
    }
    void AdditionalDraw(TKWOSDDrawContext& C, const TKWOSDScale& M) override {
        const TRect r = DisplayRect(M);
        const uint32_t largest = Values.empty() ? 0 : *std::max_element(Values.begin(), Values.end());
        const float h = float(r.Height());
        // An empty list has a largest value of 0 and leaves here too, before the divisions by the
        // largest value and by the number of values.
        if (largest == 0 || h <= kHistogramCaption || r.Width() <= 0) return;
        const double perColumn = double(r.Width()) / double(Values.size());
        std::vector<TKWScreenVertex> bars;
        for (size_t i = 0; i < Values.size(); ++i) {
            // Scaled against the tallest bar: in a rectangle 114 pixels high, 100 remain under the
            // strip, so the values 50 and 200 give bars of 25 and 100 pixels.
            const float height = float(RoundHalfEven32(double(Values[i]) * (h - kHistogramCaption) / double(largest)));
            if (height <= 0) continue;
            // Edges are computed from the index instead of being summed up, so a bar's right edge
            // equals its neighbour's left edge, without gaps or overlap.
            const float x0 = float(r.Left + perColumn * double(i)), x1 = float(r.Left + perColumn * double(i + 1));
            const float y0 = float(r.Bottom) - height, y1 = float(r.Bottom);
            for (D3DXVECTOR2 p : {D3DXVECTOR2{x0, y0}, D3DXVECTOR2{x1, y0}, D3DXVECTOR2{x0, y1}, D3DXVECTOR2{x1, y0},
                                  D3DXVECTOR2{x1, y1}, D3DXVECTOR2{x0, y1}})
                bars.push_back(V(p, 0x80FFFFFF));
        }
        C.Canvas.RenderTriangleList(bars);
    }
    void RenderTexts(TKWOSDDrawContext& C, const TKWOSDScale& M) override {
        C.Canvas.RenderTextColor(Caption, DisplayRect(M), DT_CENTER | DT_WORDBREAK, DX_WHITE, int32_t(kHistogramCaption));
    }

private:
    // Shared by the strip line, the bars and the caption, so that they agree on the same whole
    // pixels.
    TRect DisplayRect(const TKWOSDScale& M) const {
        const D3DXVECTOR2 lt = M.Map(Rect.Left(), Rect.Top()), rb = M.Map(Rect.Right(), Rect.Bottom());
        return {RoundHalfEven32(lt.x), RoundHalfEven32(lt.y), RoundHalfEven32(rb.x), RoundHalfEven32(rb.y)};
    }
    TKWDXRect Rect;
    std::string Caption;
    std::vector<uint32_t> Values;
};

// A picture of the layer's "Pics" over its rectangle; an unknown ID draws nothing.
class TOSDPicture : public TKWLayerObject {
public:
    TOSDPicture(TKWByteInputStream& S, const TKWQuillonOSDLayer& ALayer) {
        const float l = S.ReadWord(), t = S.ReadWord(), w = S.ReadWord(), h = S.ReadWord();
        Rect = {l, t, l + w, t + h};
        Alpha = S.ReadByte();
        ID = S.ReadInteger();
        // Looked up while parsing, so the layer's picture list must be filled before Parse; the
        // layer's constructor sees to that. The object keeps the image and needs no lookup when
        // drawing.
        Image = ALayer.GetImageItemByID(ID);
    }
    void AdditionalDraw(TKWOSDDrawContext& C, const TKWOSDScale& M) override {
        if (!Image) return;
        const D3DXVECTOR2 lt = M.Map(Rect.Left(), Rect.Top()), rb = M.Map(Rect.Right(), Rect.Bottom());
        C.Canvas.RenderImage(Image, {lt.x, lt.y, rb.x, rb.y}, Alpha);
    }

private:
    int32_t ID = 0;
    TKWDXRect Rect;
    uint8_t Alpha = 0;
    IKWImagePtr Image;
};

// Puts a carriage return before each line feed, so a text of "a", line feed, "b" grows from three
// characters to four.
std::string WithCRLF(const std::string& AText) {
    std::string out;
    for (char c : AText) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

// Opcodes 2 to 23 come in pairs, one class for the even (32-bit colour) and the odd (colour code)
// form. For 25 and 26 the caller has already read the length word. A nullptr means no class reads
// this opcode and nothing was taken from the stream, so the caller decides how far to skip.
std::unique_ptr<TKWLayerObject> ReadOSDObject(uint16_t AOpcode, TKWByteInputStream& S, const TKWQuillonOSDLayer& ALayer) {
    switch (AOpcode) {
        case 2: case 3: return std::make_unique<TOSDCircle>(S, AOpcode);
        case 4: case 5: return std::make_unique<TOSDFilledCircle>(S, AOpcode);
        case 6: case 7: return std::make_unique<TOSDFilledCircle>(S, AOpcode, false);
        case 8: case 9: return std::make_unique<TOSDX>(S, AOpcode);
        case 10: case 11: return std::make_unique<TOSDLine>(S, AOpcode);
        case 12: case 13: return std::make_unique<TOSDText>(S, AOpcode);
        case 14: case 15: return std::make_unique<TOSDPolygon>(S, AOpcode);
        case 16: case 17: return std::make_unique<TOSDFilledPolygon>(S, AOpcode);
        case 18: case 19: return std::make_unique<TOSDRect>(S, AOpcode);
        case 20: case 21: return std::make_unique<TOSDFilledRect>(S, AOpcode);
        case 22: case 23: return std::make_unique<TOSDArrow>(S, AOpcode);
        case 25: return std::make_unique<TOSDHistogramEx>(S);
        case 26: return std::make_unique<TOSDPicture>(S, ALayer);
        default: return nullptr;
    }
}

// ---- Layers

TKWQuillonOSDLayer::TKWQuillonOSDLayer(const std::string& AID, const std::string& AName, const IKWDataPtr& AData)
    : FID(AID), FName(AName) {
    // A tree element without "D" still gets a layer, with an empty buffer and the members'
    // defaults.
    if (!AData) return;
    FPublic = AData->ReadBoolean("Public", true);
    FFrameSizeX = AData->ReadInteger("Dx", 0);
    const int32_t buf = IndexOfItem(AData, "Buf", dtRawData);
    if (buf >= 0) FCommandBuffer = AData->ReadRawData(buf);
    FTextData = WithCRLF(AData->ReadString("Str", ""));
    // The items are kept undecoded; GetImageItemByID decodes a picture when a record first asks
    // for it.
    if (const IKWDataPtr pics = FindKWData(AData, "Pics"))
        for (int32_t i = 0; i < pics->GetCount(); ++i)
            if (const IKWDataPtr item = KWDataAt(pics, i)) FPictures.push_back({item->ReadInteger("Id", 0), item, nullptr, false});
}

void TKWQuillonOSDLayer::Parse() {
    if (FParsed) return;
    // Set before the work starts, so a buffer that fails is not parsed and logged again on each
    // draw.
    FParsed = true;
    FText = FTextData;
    TKWByteInputStream stream(FCommandBuffer.data(), FCommandBuffer.size());
    try {
        while (!stream.AtEnd()) {
            const uint16_t opcode = stream.ReadWord();
            // Opcodes from 25 on carry a length word, which lets unknown ones be stepped over.
            const uint16_t length = opcode >= 25 ? stream.ReadWord() : 0;
            std::unique_ptr<TKWLayerObject> object = ReadOSDObject(opcode, stream, *this);
            if (!object) {
                // An unknown opcode 30 with length 6 skips six bytes. One below 25, such as 24,
                // has no length: just its own two bytes are used up and reading goes on with the
                // next word.
                stream.Skip(opcode >= 27 ? length : 0);
                continue;
            }
            // Counted after the object was read in full, so the totals match the objects kept.
            FLineCount += object->GetLineCount();
            FPolygonCount += object->GetPolygonCount();
            object->SetCommandType(opcode);
            FLayerObjects.push_back(std::move(object));
        }
    } catch (const std::exception& e) {
        // A record cut short ends the parsing, but the objects read before it stay and are drawn.
        DebugPrint(std::string("Error parsing OSD. Msg: ") + e.what());
    }
}

// The data gives just the frame's width; the height follows from the picture's aspect. A width of
// 320 at 4:3 gives 240. An aspect of 0 or less gives -1 instead of a division by zero.
void TKWQuillonOSDLayer::SetImageAspect(double AAspect) {
    FFrameSizeY = AAspect > 0 ? RoundHalfEven32(double(FFrameSizeX) / AAspect) : -1;
}

// SetImageAspect must have run first, as the height comes from there. A 640 x 480 panel over a 320
// x 240 frame gives factors of 2 and 2, with the panel's top left as origin. The check stands
// before the divisions by the frame size.
TKWOSDScale TKWQuillonOSDLayer::ScaleFor(const TKWDXRect& APanel) const {
    if (!Drawable()) return {};
    return {APanel.Width() / float(FFrameSizeX), APanel.Height() / float(FFrameSizeY), APanel.Left(), APanel.Top()};
}

// The first picture with the ID decides, even if it can't be decoded; later duplicates are not
// reached. The result is remembered either way, so a bad picture costs one attempt and returns nil
// from then on.
IKWImagePtr TKWQuillonOSDLayer::GetImageItemByID(int32_t AID) const {
    for (const TPictureItem& p : FPictures) {
        if (p.ID != AID) continue;
        if (!p.Loaded) {
            p.Loaded = true;
            const int32_t raw = IndexOfItem(p.Data, "RawData", dtRawData);
            if (raw >= 0) {
                IKWImagePtr image = CreateKWImage(p.Data->ReadKWMem(raw));
                if (image && image->GetWidthInPixels() > 0) {
                    image->SetPixelFormat(TKWPixelFormat::pfYUYV);
                    p.Image = image;
                }
            }
        }
        return p.Image;
    }
    return nullptr;
}

// ---- Nodes

IKWDataPtr TKWQuillonOSDNode::SaveToKWData() const {
    // Children are not written: the settings hold a flat list of nodes, and the ID already
    // contains the path.
    IKWDataPtr data = CreateKWData();
    data->WriteString("ID", FID);
    data->WriteString("Name", FName);
    data->WriteBoolean("Public", FPublic);
    data->WriteBoolean("Visible", FVisible);
    return data;
}

// Nil data changes nothing, while an empty tree resets the fields: a missing "Visible" loads as
// hidden.
void TKWQuillonOSDNode::LoadFromKWData(const IKWDataPtr& AData) {
    if (!AData) return;
    FID = AData->ReadString("ID", "");
    FName = AData->ReadString("Name", "");
    FPublic = AData->ReadBoolean("Public", false);
    FVisible = AData->ReadBoolean("Visible", false);
}

TKWQuillonOSDNode* TKWQuillonOSDNode::GetChildByIndex(int32_t AIndex) const {
    return AIndex >= 0 && AIndex < GetChildCount() ? FChildren[size_t(AIndex)].get() : nullptr;
}

// ---- The motion info

TKWQuillonOSDInfo::TKWQuillonOSDInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWMotionInfo(AData, ASourceVideoFrame) {
    // If "Osd" isn't found the root is nil, and AddNode still makes one node and one layer with an
    // empty name and the ID "*".
    const IKWDataPtr root = FindKWData(FindKWData(FindKWData(AData, "Data"), "FrameInfo"), "Osd");
    AddNode(root, "", nullptr, 0);
}

// Walks depth first, so a parent's layer stands before its children's in the list, which is also
// the drawing order. IDs are paths: child "A" under "L*" becomes "L*A*". Siblings of the same name
// share an ID and therefore one visibility choice.
void TKWQuillonOSDInfo::AddNode(const IKWDataPtr& ANode, const std::string& AParentID, TKWQuillonOSDNode* AParent,
                                int32_t ADepth) {
    const std::string name = ANode ? ANode->ReadString("Name", "") : std::string();
    const IKWDataPtr layerData = FindKWData(ANode, "D");
    auto node = std::make_unique<TKWQuillonOSDNode>(AParentID + name + "*", name, layerData ? layerData->ReadBoolean("Public", true) : true);
    FLayerList.push_back(std::make_unique<TKWQuillonOSDLayer>(node->FID, name, layerData));
    // Taken before ownership moves to the parent or to FNodes; moving the unique_ptr leaves the
    // node where it is, so the pointer stays good for the recursion.
    TKWQuillonOSDNode* added = node.get();
    if (AParent)
        AParent->FChildren.push_back(std::move(node));
    else
        FNodes = std::move(node);
    // Bounds the recursion on deeply nested data: the node at the limit is kept, its children are
    // ignored.
    if (ADepth >= KWQuillonOSDMaxDepth) return;
    if (const IKWDataPtr children = FindKWData(ANode, "Cdn"))
        for (int32_t i = 0; i < children->GetCount(); ++i)
            if (const IKWDataPtr child = KWDataAt(children, i)) AddNode(child, added->FID, added, ADepth + 1);
}

// The pointers still belong to this object and must not be used after it is gone.
std::vector<TKWQuillonOSDLayer*> TKWQuillonOSDInfo::GetLayerList() {
    std::vector<TKWQuillonOSDLayer*> list;
    for (auto& l : FLayerList) list.push_back(l.get());
    return list;
}

// The first node with the layer's ID wins. A layer without a matching node keeps the state it had.
void TKWQuillonOSDInfo::SetLayerStates(const std::vector<const TKWQuillonOSDNode*>& ANodes) {
    for (auto& layer : FLayerList)
        for (const TKWQuillonOSDNode* n : ANodes)
            if (n && n->FID == layer->ID()) {
                layer->SetVisible(n->FVisible);
                break;
            }
}

void TKWQuillonOSDInfo::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    std::vector<TKWQuillonOSDLayer*> shown;
    size_t lines = 0, triangles = 0;
    for (auto& layer : FLayerList) {
        if (!layer->Visible()) continue;
        // Must come before the counts are read, since parsing fills them. Layers that stay hidden
        // don't pay for parsing.
        layer->Parse();
        layer->SetImageAspect(ARenderData.GetImageAspect());
        // a layer without a frame width has no scale
        if (!layer->Drawable()) continue;
        lines += size_t(layer->LineCount());
        triangles += size_t(layer->PolygonCount());
        shown.push_back(layer.get());
    }
    if (shown.empty()) return;
    // The paper starts empty for this draw and collects the filled polygons of the shown layers
    // together.
    TKWOSDDrawContext context{ADirectX, ARenderData.FPanel, {}};
    ADirectX.SetNoTexture();
    ADirectX.SetAlphaBlend(true);
    if (lines > 0) {
        std::vector<TKWScreenVertex> list;
        // Two vertices per line, batched over the shown layers into one call.
        list.reserve(lines * 2);
        for (TKWQuillonOSDLayer* l : shown)
            for (const auto& o : l->Objects()) o->AddLines(list, l->ScaleFor(context.Panel));
        ADirectX.RenderLineList(list);
    }
    if (triangles > 0) {
        std::vector<TKWScreenVertex> list;
        list.reserve(triangles * 3);
        for (TKWQuillonOSDLayer* l : shown)
            for (const auto& o : l->Objects()) o->AddPolygons(list, l->ScaleFor(context.Panel));
        ADirectX.RenderTriangleList(list);
    }
    // Runs after both batches, so arrows, text boxes, bars and pictures cover the plain lines and
    // triangles, even those of later layers.
    for (TKWQuillonOSDLayer* l : shown)
        for (const auto& o : l->Objects()) o->AdditionalDraw(context, l->ScaleFor(context.Panel));
    if (!context.Paper.empty()) ADirectX.RenderTriangleList(context.Paper);
    ADirectX.SetAlphaBlend(false);

    std::string info;
    for (TKWQuillonOSDLayer* l : shown) {
        for (const auto& o : l->Objects()) o->RenderTexts(context, l->ScaleFor(context.Panel));
        if (!l->Text().empty()) info += l->Text() + "\r\n";
    }
    if (info.empty()) return;
    // Removes the line break after the last text, which would otherwise be measured as part of the
    // box.
    info.resize(info.size() - 2);
    // The info box: the text word-wrapped 4 pixels inside the panel's top left, on a translucent
    // box 2 pixels larger than the text, outlined.
    const TKWDXRect panel = context.Panel;
    TKWDXRect box = ADirectX.GetTextRect(info, {panel.Left() + 4, panel.Top() + 4, panel.Right(), panel.Bottom()}, DT_WORDBREAK);
    box = {box.Left(), box.Top(), box.Right() + 2, box.Bottom() + 2};
    ADirectX.SetAlphaBlend(true);
    ADirectX.FillRect(box, 0xA0202020);
    // The right and bottom edges go one pixel inwards to lie on the filled area: a box from 4 to
    // 104 has its right edge at 103.
    ADirectX.RenderPolygon({{int32_t(box.Left()), int32_t(box.Top())}, {int32_t(box.Right()) - 1, int32_t(box.Top())},
                            {int32_t(box.Right()) - 1, int32_t(box.Bottom()) - 1}, {int32_t(box.Left()), int32_t(box.Bottom()) - 1}},
                           0xFF606060);
    ADirectX.SetAlphaBlend(false);
    const TRect textRect{int32_t(box.Left()), int32_t(box.Top()), int32_t(box.Right()), int32_t(box.Bottom())};
    ADirectX.RenderTextColor(info, textRect, DT_WORDBREAK, DX_WHITE, 0);
}

// ---- Settings and display detector

IKWDataPtr TKWQuillonOSDDisplayDetectorSettings::SaveToKWData() {
    std::lock_guard lock(FLock);
    IKWDataPtr data = TKWBaseDisplayDetectorSettings::SaveToKWData();
    IKWDataPtr nodes = data->WriteKWData("Nodes");
    for (const auto& n : FNodes) nodes->AddKWData(n->SaveToKWData());
    return data;
}

void TKWQuillonOSDDisplayDetectorSettings::LoadFromKWData(const IKWDataPtr& AData) {
    std::lock_guard lock(FLock);
    TKWBaseDisplayDetectorSettings::LoadFromKWData(AData);
    // Replaces the list, so pointers handed out earlier by Node or Nodes end here and must be
    // fetched again.
    FNodes.clear();
    if (const IKWDataPtr nodes = FindKWData(AData, "Nodes"))
        for (int32_t i = 0; i < nodes->GetCount(); ++i)
            if (const IKWDataPtr item = KWDataAt(nodes, i)) FNodes.push_back(std::make_unique<TKWQuillonOSDNode>(item));
}

// Adds and doesn't remove: a known node keeps its choice, and nodes of layers absent from this
// list stay for when they return.
void TKWQuillonOSDDisplayDetectorSettings::UpDateNodes(const std::vector<TKWQuillonOSDLayer*>& ALayerList) {
    std::lock_guard lock(FLock);
    for (TKWQuillonOSDLayer* layer : ALayerList) {
        const bool known = std::any_of(FNodes.begin(), FNodes.end(), [&](const auto& n) { return n->FID == layer->ID(); });
        if (!known) FNodes.push_back(std::make_unique<TKWQuillonOSDNode>(layer->ID(), layer->Name(), layer->Public()));
    }
}

TKWQuillonOSDNode* TKWQuillonOSDDisplayDetectorSettings::Node(const std::string& AID) {
    std::lock_guard lock(FLock);
    for (const auto& n : FNodes)
        if (n->FID == AID) return n.get();
    return nullptr;
}

// The lock covers the making of the list, not the nodes' later use. The pointers survive
// UpDateNodes, because a growing list moves the owners and not the nodes.
std::vector<const TKWQuillonOSDNode*> TKWQuillonOSDDisplayDetectorSettings::Nodes() {
    std::lock_guard lock(FLock);
    std::vector<const TKWQuillonOSDNode*> out;
    for (const auto& n : FNodes) out.push_back(n.get());
    return out;
}

void TKWQuillonOSDDisplayDetector::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                        TKWBaseDisplayDetectorSettings* ASettings) {
    IPtr<IKWQuillonOSD> info = FMotionInfo.Query<IKWQuillonOSD>();
    if (!info) return;
    // Nil or settings of another type skip this step, and the layers are drawn with the states
    // they already have.
    if (auto* settings = dynamic_cast<TKWQuillonOSDDisplayDetectorSettings*>(ASettings)) {
        // Before the states are copied, so that a layer seen for the first time already has a node
        // to take its state from.
        settings->UpDateNodes(info->GetLayerList());
        info->SetLayerStates(settings->Nodes());
    }
    info->Draw(ADirectX, ARenderData);
}

void RegisterQuillonOSD() {
    RegisterMotionInfoClass<TKWQuillonOSDInfo>();
    RegisterDisplayClasses<TKWQuillonOSDDisplayDetector, TKWQuillonOSDDisplayDetectorSettings>("QuillonOSD");
}

}  // namespace kw::visual

#include "tools/test-site/KWTestScenePlates.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "tools/test-site/KWTestMediaLoop.h"

namespace kw::testing {

namespace {

// Plates are lettered narrower than text: the font's glyphs at this share of their width.
constexpr double cLetterWidth = 0.8;

// The plate font, read once per process; FreeType's face is used under the lock, since the
// encoders paint frames side by side.
class TPlateFont {
public:
    static TPlateFont& Instance() {
        static TPlateFont font;
        return font;
    }
    bool Loaded() const { return FFace != nullptr; }
    // The advance of one character, per pixel of the em.
    double AdvancePerEm() const { return FAdvancePerEm * cLetterWidth; }
    // The em, in whole pixels, of capitals ACap pixels high.
    double EmOf(double ACap) const { return std::max(4.0, std::round(ACap / FCapPerEm)); }

    // Draws AText with the left of its first advance at AX and its baseline at ABaseline, capitals
    // ACap pixels high, in AInk over the luma plane.
    void Draw(uint8_t* ALuma, int32_t AWidth, int32_t AHeight, const std::string& AText, double AX, double ABaseline,
              double ACap, uint8_t AInk) {
        if (!FFace) throw EKWTestMedia(std::string("the plate font ") + KWTestPlateFontFile + " (package fonts-dejavu-core) cannot be read");
        std::lock_guard<std::mutex> guard(FLock);
        const auto em = static_cast<FT_UInt>(EmOf(ACap));
        if (FT_Set_Pixel_Sizes(FFace, 0, em) != 0) return;
        FT_Matrix narrow{static_cast<FT_Fixed>(cLetterWidth * 0x10000), 0, 0, 0x10000};
        FT_Set_Transform(FFace, &narrow, nullptr);
        // The advance of the monospaced font, the same for every character, from its metrics.
        const double advance = AdvancePerEm() * em;
        double pen = AX;
        for (const char c : AText) {
            if (c != ' ' && FT_Load_Char(FFace, static_cast<unsigned char>(c), FT_LOAD_RENDER) == 0) {
                const FT_GlyphSlot g = FFace->glyph;
                const FT_Bitmap& b = g->bitmap;
                const auto left = static_cast<int32_t>(std::lround(pen)) + g->bitmap_left;
                const auto top = static_cast<int32_t>(std::lround(ABaseline)) - g->bitmap_top;
                for (uint32_t row = 0; row < b.rows; ++row) {
                    const int32_t y = top + int32_t(row);
                    if (y < 0 || y >= AHeight) continue;
                    const uint8_t* coverage = b.buffer + ptrdiff_t(row) * b.pitch;
                    for (uint32_t col = 0; col < b.width; ++col) {
                        const int32_t x = left + int32_t(col);
                        if (x < 0 || x >= AWidth || coverage[col] == 0) continue;
                        uint8_t& p = ALuma[size_t(y) * size_t(AWidth) + size_t(x)];
                        p = static_cast<uint8_t>((p * (255 - coverage[col]) + AInk * coverage[col] + 127) / 255);
                    }
                }
            }
            pen += advance;
        }
    }

private:
    TPlateFont() {
        if (FT_Init_FreeType(&FLibrary) != 0) return;
        if (FT_New_Face(FLibrary, KWTestPlateFontFile, 0, &FFace) != 0) {
            FFace = nullptr;
            return;
        }
        const double units = std::max<FT_UShort>(1, FFace->units_per_EM);
        if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(FFace, FT_SFNT_OS2)); os2 && os2->sCapHeight > 0)
            FCapPerEm = os2->sCapHeight / units;
        if (FFace->max_advance_width > 0) FAdvancePerEm = FFace->max_advance_width / units;
    }
    ~TPlateFont() {
        if (FFace) FT_Done_Face(FFace);
        if (FLibrary) FT_Done_FreeType(FLibrary);
    }

    std::mutex FLock;
    FT_Library FLibrary = nullptr;
    FT_Face FFace = nullptr;
    double FCapPerEm = 0.73, FAdvancePerEm = 0.6;
};

int32_t Even(double AValue) { return static_cast<int32_t>(std::lround(AValue)) & ~1; }

TKWTestBox Cut(TKWTestBox ABox, int32_t AWidth, int32_t AHeight) {
    const int32_t x0 = std::clamp(ABox.X, 0, AWidth), y0 = std::clamp(ABox.Y, 0, AHeight);
    const int32_t x1 = std::clamp(ABox.X + ABox.Width, 0, AWidth), y1 = std::clamp(ABox.Y + ABox.Height, 0, AHeight);
    return {x0, y0, x1 - x0, y1 - y0};
}

void FillLuma(uint8_t* ALuma, int32_t AWidth, const TKWTestBox& ABox, uint8_t AValue) {
    for (int32_t y = ABox.Y; y < ABox.Y + ABox.Height; ++y)
        std::fill_n(ALuma + size_t(y) * size_t(AWidth) + size_t(ABox.X), size_t(ABox.Width), AValue);
}

// The box in one colour: its luma, and its chroma over the chroma planes' half-size box.
void Fill(uint8_t* ALuma, uint8_t* AU, uint8_t* AV, int32_t AWidth, const TKWTestBox& ABox, uint8_t AValueY,
          uint8_t AValueU, uint8_t AValueV) {
    FillLuma(ALuma, AWidth, ABox, AValueY);
    const int32_t cw = AWidth / 2;
    for (int32_t y = ABox.Y / 2; y < (ABox.Y + ABox.Height) / 2; ++y)
        for (int32_t x = ABox.X / 2; x < (ABox.X + ABox.Width) / 2; ++x) {
            AU[size_t(y) * size_t(cw) + size_t(x)] = AValueU;
            AV[size_t(y) * size_t(cw) + size_t(x)] = AValueV;
        }
}

}  // namespace

TKWTestPlateScene::TKWTestPlateScene(const TKWTestVideoSource& ASource)
    : FWidth(std::max(2, ASource.Width)), FHeight(std::max(2, ASource.Height)),
      FFrames(std::max(1, ASource.FrameRate * ASource.LoopSeconds)), FRate(std::max(1, ASource.FrameRate)), FPlates(ASource.Plates) {}

void TKWTestPlateScene::Drive(int32_t AIndex, int32_t& AFirst, int32_t& ALast) const {
    const int32_t count = std::max<int32_t>(1, static_cast<int32_t>(FPlates.size()));
    const int32_t share = std::max(1, FFrames / count);
    // The road empty for the first half second of the share (at most half of it): a picture
    // taken at the end of a whole second shows a car.
    AFirst = AIndex * share + std::min((FRate + 1) / 2, share / 2);
    ALast = (AIndex + 1) * share - 1;
}

TKWTestBox TKWTestPlateScene::Road() const {
    // From a little above where the plates come to the bottom, a band across the middle.
    const int32_t top = Even(FHeight * 0.30), left = Even(FWidth * 0.15);
    return {left, top, Even(FWidth * 0.70), FHeight - top};
}

TKWTestScenePlate TKWTestPlateScene::At(int32_t AFrame) const {
    TKWTestScenePlate out;
    if (FPlates.empty()) return out;
    const int32_t i = ((AFrame % FFrames) + FFrames) % FFrames;
    for (int32_t p = 0; p < static_cast<int32_t>(FPlates.size()); ++p) {
        int32_t first = 0, last = 0;
        Drive(p, first, last);
        if (i < first || i > last) continue;
        // 0 as the car comes into view, 1 when it is nearest.
        const double t = last > first ? double(i - first) / double(last - first) : 1.0;
        const TPlateFont& font = TPlateFont::Instance();
        const double cap = FHeight * (0.034 + 0.030 * t);
        const double textWidth = font.AdvancePerEm() * font.EmOf(cap) * double(FPlates[size_t(p)].size());
        const double plateWidth = textWidth + cap * 1.2, plateHeight = cap * 2.0;
        const double cx = FWidth * (0.46 + 0.08 * t), cy = FHeight * (0.42 + 0.36 * t);
        out.Index = p;
        out.Text = FPlates[size_t(p)];
        out.CapHeight = static_cast<int32_t>(std::lround(cap));
        out.Plate = Cut({Even(cx - plateWidth / 2), Even(cy - plateHeight / 2), Even(plateWidth), Even(plateHeight)}, FWidth, FHeight);
        const double carWidth = plateWidth * 3.0, carHeight = plateHeight * 4.5;
        out.Car = Cut({Even(cx - carWidth / 2), Even(cy - plateHeight * 3.2), Even(carWidth), Even(carHeight)}, FWidth, FHeight);
        return out;
    }
    return out;
}

void TKWTestPlateScene::Paint(int32_t AFrame, uint8_t* ALuma, uint8_t* AU, uint8_t* AV) const {
    const TKWTestScenePlate p = At(AFrame);
    if (p.Index < 0) return;
    Fill(ALuma, AU, AV, FWidth, p.Car, 52, 150, 110);
    Fill(ALuma, AU, AV, FWidth, p.Plate, 30, 128, 128);
    const int32_t border = std::max(1, p.CapHeight / 14);
    const TKWTestBox inside{p.Plate.X + border, p.Plate.Y + border, std::max(0, p.Plate.Width - 2 * border),
                            std::max(0, p.Plate.Height - 2 * border)};
    FillLuma(ALuma, FWidth, inside, 226);
    TPlateFont& font = TPlateFont::Instance();
    const double textWidth = font.AdvancePerEm() * font.EmOf(p.CapHeight) * double(p.Text.size());
    const double cx = p.Plate.X + p.Plate.Width / 2.0, cy = p.Plate.Y + p.Plate.Height / 2.0;
    font.Draw(ALuma, FWidth, FHeight, p.Text, cx - textWidth / 2, cy + p.CapHeight / 2.0, p.CapHeight, 28);
}

}  // namespace kw::testing

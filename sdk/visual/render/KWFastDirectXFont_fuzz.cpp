// libFuzzer target over the glyph-cache font's layout and drawing: the input's first byte picks
// the format flags and the scale, the rest is UTF-16 text (little-endian units) as cameras send
// it in on-screen texts. Malformed text must give an invalid layout and draw nothing; any other
// text a layout whose rows hold the text and whose drawing succeeds, alone or in a batch, however
// many rows and distinct characters it has.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/d3d9/D3D9TestSupport.h"
#include "sdk/visual/render/KWFastDirectXFont.h"

using namespace kw;

// fontconfig keeps blocks of its match cache for the process's life (freed only by FcFini).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

bool WellFormed(const std::u16string& AText) {
    for (size_t i = 0; i < AText.size(); ++i) {
        char16_t c = AText[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= AText.size() || AText[i + 1] < 0xDC00 || AText[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ComPtr<IDirect3DDevice9> device = kw::testing::MakeOffscreenDevice(256, 128);
    static IKWFastDirectXFontPtr font =
        device ? CreateFastDirectXFont(device.Get(), 24, 700, false, 1, 5, 2, 0, u"Arial", TKWInitialFontCacheSize::ifc256) : nullptr;
    if (!font || !font->IsValid() || size < 1) return 0;
    const uint32_t format = data[0] & 0x1F;  // centre, right, vertical centre, bottom, word break
    const float scale = float(data[0] >> 5) * 0.5f;
    std::u16string text;
    for (size_t i = 1; i + 1 < size; i += 2) text += char16_t(data[i] | data[i + 1] << 8);
    const TKWDXRect rect(3, 4, 200, 120);
    TKWTextInfo info = font->GetTextInfo(text, rect, format, scale);
    if (info.Valid != WellFormed(text)) abort();
    if (!info.Valid) {
        if (font->DrawText(text, rect, 0xFFFFFFFF, format, scale, 0) != E_FAIL) abort();
        return 0;
    }
    if (info.Rows.empty() || info.Rect.Width() < 0 || info.Rect.Height() < 0) abort();
    size_t units = 0;
    for (const TKWTextInfoRow& row : info.Rows) units += row.Text.size();
    if (units > text.size()) abort();
    if (font->DrawText(text, info, 0xFFFFFFFF, 0) != S_OK) abort();
    font->BeginBatch(KWFastFontLinearFilter);
    if (font->DrawText(text, rect, 0xFF00FF00, format, scale, 0) != S_OK) abort();
    font->EndBatch();
    return 0;
}

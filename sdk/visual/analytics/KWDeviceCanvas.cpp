/*
 * Draws the analytics overlays on a Direct3D 9 device, with positions given in screen pixels.
 * Plain shapes and default text go to shared helpers, while vertex lists, sized or coloured text
 * and pictures are sent to the device or a D3DX font here. Methods that change culling, filtering
 * or addressing set them afterwards to fixed values, not to those found before, so other drawing
 * has to expect counter-clockwise culling, linear filtering and wrapping. The sized fonts are kept
 * between calls; picture textures live for one call.
 */
#include "sdk/visual/analytics/KWDeviceCanvas.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

#include "platform/CodePage.h"
#include "platform/d3d9/D3DX9.h"
#include "sdk/visual/overlay/KWDirectXText.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWDirectXPrimitives.h"

namespace kw::visual {

namespace {
constexpr uint32_t kFVF = kScreenVertexFVF;
}

// The depth is read when the vertex is built, so a later change of depth doesn't reach it.
TKWScreenVertex TKWDeviceCanvas::Vertex(float AX, float AY, uint32_t AColor) const {
    return {AX, AY, FDirectX.DepthValue(), 1, AColor, 0, 0};
}

// ACount is the number of primitives, not vertices: a fan of four corners has 2. DrawPrimitiveUP
// can't check the vector's size, so the caller must supply enough vertices, and must also bind or
// clear the texture first.
void TKWDeviceCanvas::Draw(uint32_t AType, uint32_t ACount, const std::vector<TKWScreenVertex>& AVertices, bool ANoCulling) {
    IDirect3DDevice9* dev = FDirectX.D3DDevice();
    if (!dev || ACount == 0) return;
    // Without culling a shape shows whichever way its corners run, for example in a rectangle with
    // swapped sides.
    if (ANoCulling) dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetFVF(kFVF);
    dev->DrawPrimitiveUP(D3DPRIMITIVETYPE(AType), ACount, AVertices.data(), sizeof(TKWScreenVertex));
    if (ANoCulling) dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
}

void TKWDeviceCanvas::RenderLine(D3DXVECTOR2 AStart, D3DXVECTOR2 AEnd, uint32_t AColor, float AWidth) {
    // Width 0 selects the helper's overload without a width instead of being passed on as one.
    if (AWidth == 0) kw::RenderLine(FDirectX, AStart, AEnd, AColor);
    else kw::RenderLine(FDirectX, AStart, AEnd, AColor, AWidth);
}

void TKWDeviceCanvas::RenderPolygon(const std::vector<TPoint>& APoints, uint32_t AColor) { kw::RenderPolygon(FDirectX, APoints, AColor); }

void TKWDeviceCanvas::RenderFilledPolygon(const std::vector<TPoint>& APoints, uint32_t AColor) {
    kw::RenderFilledPolygon(FDirectX, APoints, AColor);
}

void TKWDeviceCanvas::FillRect(const TKWDXRect& ARect, uint32_t AColor) { kw::RenderFilledRect(FDirectX, ARect, AColor); }

void TKWDeviceCanvas::RenderLineStrip(const std::vector<D3DXVECTOR2>& APoints, uint32_t AColor) {
    kw::RenderPolyline(FDirectX, APoints, AColor);
}

TKWDXRect TKWDeviceCanvas::GetTextRect(const std::string& AText, const TKWDXRect& ARect, uint32_t AFormat) {
    return GetTextRectSized(AText, ARect, AFormat, 0);
}

void TKWDeviceCanvas::RenderText(const std::string& AText, const TRect& ARect, uint32_t AFormat, bool APaintBackground) {
    TKWDirectXText* text = KWDirectXText(FDirectX, false);
    if (!text) return;
    // the device's D3DX font, as GetTextRect measures with
    const int32_t font = text->WriteFont();
    text->SetWriteFont(text->DirectXFont());
    text->RenderText(Utf8ToUtf16(AText), ARect, AFormat, APaintBackground);
    // The text object isn't owned here, so its earlier font choice is put back for its other
    // users.
    text->SetWriteFont(font);
}

void TKWDeviceCanvas::RenderLineList(const std::vector<TKWScreenVertex>& AVertices) {
    IDirect3DDevice9* dev = FDirectX.D3DDevice();
    if (!dev || AVertices.size() < 2) return;
    // A texture left bound by earlier drawing could otherwise tint the lines.
    FDirectX.SetTexture(nullptr);
    dev->SetFVF(kFVF);
    // The division drops an odd last vertex: 5 vertices give 2 lines.
    dev->DrawPrimitiveUP(D3DPT_LINELIST, uint32_t(AVertices.size() / 2), AVertices.data(), sizeof(TKWScreenVertex));
}

void TKWDeviceCanvas::RenderTriangleList(const std::vector<TKWScreenVertex>& AVertices) {
    IDirect3DDevice9* dev = FDirectX.D3DDevice();
    if (!dev || AVertices.size() < 3) return;
    FDirectX.SetTexture(nullptr);
    dev->SetFVF(kFVF);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, uint32_t(AVertices.size() / 3), AVertices.data(), sizeof(TKWScreenVertex));
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
}

// Zero or a negative height means the device's own font. Other heights are created once and then
// served from FFonts, which owns them; callers get a bare pointer and must not release it.
ID3DXFont* TKWDeviceCanvas::Font(int32_t AHeight) {
    if (AHeight <= 0) return FDirectX.DirectXFontObject();
    auto it = FFonts.find(AHeight);
    // May be null: a failed creation is stored as well, so that height isn't tried again.
    if (it != FFonts.end()) return it->second.Get();
    ComPtr<ID3DXFont> font;
    if (!FDirectX.D3DDevice() || AHeight > 2048 ||
        D3DXCreateFontA(FDirectX.D3DDevice(), AHeight, 0, 400, 1, 0, 1, 7, 3, 1, "Arial", font.ReleaseAndGetAddressOf()) != D3D_OK)
        font = nullptr;
    return FFonts.emplace(AHeight, font).first->second.Get();
}

TKWDXRect TKWDeviceCanvas::GetTextRectSized(const std::string& AText, const TKWDXRect& ARect, uint32_t AFormat,
                                            int32_t AFontHeight) {
    ID3DXFont* font = Font(AFontHeight);
    if (!font) return {0, 0, 0, 0};
    // Rounds outwards so that the whole box is covered: 10.2 to 20.6 becomes 10 to 21.
    RECT r{int32_t(std::floor(ARect.Left())), int32_t(std::floor(ARect.Top())), int32_t(std::ceil(ARect.Right())),
           int32_t(std::ceil(ARect.Bottom()))};
    // DT_CALCRECT makes the call resize r and draw nothing. The length -1 means the text ends at
    // its first zero byte.
    font->DrawTextA(nullptr, AText.c_str(), -1, &r, AFormat | DT_CALCRECT, TextColor);
    return TKWDXRect(r);
}

void TKWDeviceCanvas::RenderTextColor(const std::string& AText, const TRect& ARect, uint32_t AFormat, uint32_t AColor,
                                      int32_t AFontHeight) {
    ID3DXFont* font = Font(AFontHeight);
    if (!font) return;
    FDirectX.SetTexture(nullptr);
    RECT r = ARect;
    font->DrawTextA(nullptr, AText.c_str(), -1, &r, AFormat, AColor);
}

// Converts a copy of the picture, uploads it to a temporary texture and draws that stretched over
// ARect. AAlpha sets the opacity of the whole picture.
void TKWDeviceCanvas::RenderImage(const IKWImagePtr& AImage, const TKWDXRect& ARect, uint8_t AAlpha) {
    IDirect3DDevice9* dev = FDirectX.D3DDevice();
    if (!dev || !AImage) return;
    // a copy in 32-bit B, G, R, A: the caller's picture keeps its format
    IKWImagePtr rgb = CreateKWImage(AImage->SaveToKWMem());
    if (!rgb || rgb->GetWidthInPixels() <= 0) return;
    rgb->SetPixelFormat(TKWPixelFormat::pfRGB);
    // Fetched after the conversion, so that sizes and row length describe the 32-bit pixels copied
    // below.
    const AVFrame* frame = rgb->GetAVFrame();
    if (!frame || !frame->data[0] || frame->width <= 0 || frame->height <= 0 || frame->width > 8192 || frame->height > 8192) return;
    ComPtr<IDirect3DTexture9> texture;
    if (dev->CreateTexture(uint32_t(frame->width), uint32_t(frame->height), 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                           texture.ReleaseAndGetAddressOf(), nullptr) != D3D_OK)
        return;
    D3DLOCKED_RECT lr;
    if (texture->LockRect(0, &lr, nullptr, 0) != D3D_OK) return;
    for (int y = 0; y < frame->height; ++y) {
        // Rows may be padded differently in the texture and the frame, so each is found by its own
        // row length and just width * 4 bytes are copied.
        auto* row = static_cast<uint8_t*>(lr.pBits) + size_t(y) * uint32_t(lr.Pitch);
        std::memcpy(row, frame->data[0] + size_t(y) * size_t(frame->linesize[0]), size_t(frame->width) * 4);
        for (int x = 0; x < frame->width; ++x) row[x * 4 + 3] = 0xFF;
    }
    texture->UnlockRect(0);
    // White leaves the picture's colours alone where they are multiplied; AAlpha 128 gives
    // 0x80FFFFFF.
    const uint32_t color = uint32_t(AAlpha) << 24 | 0xFFFFFF;
    // The corners run round the rectangle, as a fan needs. Horizontally 1% is left out at each
    // side, 6.4 texels of a picture 640 wide.
    std::vector<TKWScreenVertex> quad{{ARect.Left(), ARect.Top(), FDirectX.DepthValue(), 1, color, 0.01f, 0},
                                      {ARect.Right(), ARect.Top(), FDirectX.DepthValue(), 1, color, 0.99f, 0},
                                      {ARect.Right(), ARect.Bottom(), FDirectX.DepthValue(), 1, color, 0.99f, 1},
                                      {ARect.Left(), ARect.Bottom(), FDirectX.DepthValue(), 1, color, 0.01f, 1}};
    FDirectX.SetTexture(texture.Get());
    // Takes alpha from the vertex colour alone, which is how AAlpha takes effect.
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    Draw(D3DPT_TRIANGLEFAN, 2, quad, true);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    // Unbinds the texture before the ComPtr lets go of it, or the device would keep holding it.
    FDirectX.SetTexture(nullptr);
}

void TKWDeviceCanvas::RenderTexels(const std::vector<uint32_t>& ATexels, int32_t AWidth, int32_t AHeight, const TKWDXRect& ARect,
                                   const TKWDXRect& ATexCoords) {
    IDirect3DDevice9* dev = FDirectX.D3DDevice();
    // The sizes are tested before the multiplication, as a negative one would turn huge when cast
    // to size_t. Surplus texels are ignored.
    if (!dev || AWidth <= 0 || AHeight <= 0 || AWidth > 8192 || AHeight > 8192 ||
        ATexels.size() < size_t(AWidth) * size_t(AHeight))
        return;
    ComPtr<IDirect3DTexture9> texture;
    if (dev->CreateTexture(uint32_t(AWidth), uint32_t(AHeight), 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture.ReleaseAndGetAddressOf(),
                           nullptr) != D3D_OK)
        return;
    D3DLOCKED_RECT lr;
    if (texture->LockRect(0, &lr, nullptr, 0) != D3D_OK) return;
    for (int32_t y = 0; y < AHeight; ++y)
        std::memcpy(static_cast<uint8_t*>(lr.pBits) + size_t(y) * uint32_t(lr.Pitch), ATexels.data() + size_t(y) * size_t(AWidth),
                    size_t(AWidth) * 4);
    texture->UnlockRect(0);
    // Texture coordinates can pick out a part: 0.25 to 0.75 shows the middle half.
    const float u0 = ATexCoords.Left(), u1 = ATexCoords.Right(), v0 = ATexCoords.Top(), v1 = ATexCoords.Bottom();
    const float z = FDirectX.DepthValue();
    std::vector<TKWScreenVertex> quad{{ARect.Left(), ARect.Top(), z, 1, 0xFFFFFFFF, u0, v0},
                                      {ARect.Right(), ARect.Top(), z, 1, 0xFFFFFFFF, u1, v0},
                                      {ARect.Right(), ARect.Bottom(), z, 1, 0xFFFFFFFF, u1, v1},
                                      {ARect.Left(), ARect.Bottom(), z, 1, 0xFFFFFFFF, u0, v1}};
    FDirectX.SetTexture(texture.Get());
    // Point filtering keeps enlarged texels as sharp blocks, and clamping stops the opposite edge
    // from showing at the border.
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    Draw(D3DPT_TRIANGLEFAN, 2, quad, true);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    FDirectX.SetTexture(nullptr);
}

void TKWDeviceCanvas::SetAlphaBlend(bool AEnable) { FDirectX.SetAlphaBlend(AEnable); }
void TKWDeviceCanvas::SetAlphaTest(bool AEnable) { FDirectX.SetAlphaTest(AEnable); }
void TKWDeviceCanvas::SetNoTexture() { FDirectX.SetTexture(nullptr); }

}  // namespace kw::visual

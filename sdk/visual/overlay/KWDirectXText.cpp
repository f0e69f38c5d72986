/*
 * Draws text and its background boxes on a Direct3D device, and builds the textures that display
 * code refers to by identifier. Each text operation first resolves the current write font through
 * WriteFontOf, then takes either the D3DX path or the glyph-cache path, which measure and draw by
 * different calls. The constructor creates the fonts and then the textures: rendered texts pass
 * through Consume, branding pictures are decoded from streams the layer keeps, and shared pictures
 * come from the image link through TTextureDevice. KWDirectXText finds or makes the layer of a
 * device in a map guarded by LayersLock, and TLayerReaper removes it when the device is destroyed.
 */
#include "sdk/visual/overlay/KWDirectXText.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include <mutex>

#include "clientcommon/media/KWGPUSupport.h"
#include "clientcommon/media/KWVCLImageLink.h"
#include "platform/WinBitmap.h"
#include "sdk/visual/overlay/KWClientOEM.h"
#include "sdk/visual/overlay/KWOutlinedText.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWDirectXPrimitives.h"
#include "sdk/visual/render/KWDirectXResourceMgr.h"
#include "sdk/visual/render/KWDirectXTransfer.h"
#include "sdk/visual/render/KWDisplayUtils.h"
#include "sdk/visual/render/KWVideoCard.h"

namespace kw {

// A missing font returns 0, the same value as a failed draw. ARect is both input and output: with
// DT_CALCRECT in AFormat, D3DX writes the measured extent into it and draws nothing.
int32_t DrawText(ID3DXFont* AFont, ID3DXSprite* ASprite, const std::u16string& AString, TRect& ARect, uint32_t AFormat,
                 uint32_t AColor) {
    if (!AFont) return 0;
    return AFont->DrawTextW(ASprite, AString.c_str(), int32_t(AString.size()), &ARect, AFormat, AColor);
}

int32_t DrawText(ID3DXFont* AFont, ID3DXSprite* ASprite, const std::u16string& AString, uint32_t AFormat,
                 uint32_t AColor) {
    if (!AFont) return 0;
    return AFont->DrawTextW(ASprite, AString.c_str(), int32_t(AString.size()), nullptr, AFormat, AColor);
}

namespace {

// Asked for on each use rather than stored. It can be null, so callers test it before touching a
// font or texture identifier.
TKWDirectXResourceMgr* Mgr() { return KWRegisteredResourceMgr(); }

// The pixels of a bitmap handle as a bitmap the transfers take; null for an unknown or empty one.
std::unique_ptr<TBitmap> BitmapOf(HBITMAP ABitmap) {
    auto pixels = BitmapPixels(ABitmap);
    if (!pixels || pixels->Width <= 0 || pixels->Height <= 0) return nullptr;
    auto bmp = std::make_unique<TBitmap>(pixels->Width, pixels->Height);
    // Source rows are packed at four bytes a pixel, so a width of 512 gives 2048 bytes a row.
    // Destination rows are reached through ScanLine, so nothing is assumed about their order or
    // spacing in memory.
    const size_t row = size_t(pixels->Width) * 4;
    for (int32_t y = 0; y < pixels->Height; ++y) memcpy(bmp->ScanLine(y), pixels->Pixels.data() + size_t(y) * row, row);
    return bmp;
}

// Makes the bitmap into a texture and frees it.
int32_t Consume(HBITMAP ABitmap, const std::function<int32_t(TBitmap&)>& AMake) {
    if (!ABitmap) return -1;
    std::unique_ptr<TBitmap> bmp = BitmapOf(ABitmap);
    // The pixels have been copied by now, so the handle is freed before the copy is tested, and a
    // bitmap that yielded no pixels is released too.
    DeleteObject(ABitmap);
    return bmp ? AMake(*bmp) : -1;
}

// The devices' text layers; devices of different monitors may be drawn on different threads.
std::map<TKWDirectX*, std::unique_ptr<TKWDirectXText>>& Layers() {
    // The map owns the layers. Because it holds pointers, a layer's address stays the same while
    // other devices come and go, which lets KWDirectXText hand out raw pointers. Take LayersLock
    // before any access.
    static std::map<TKWDirectX*, std::unique_ptr<TKWDirectXText>> layers;
    return layers;
}
std::mutex& LayersLock() {
    static std::mutex lock;
    return lock;
}

// Drops a device's text layer when the device goes.
struct TLayerReaper {
    void OnDestroy(TKWDirectX& ADirectX) {
        // Mirrors the registration in KWDirectXText, which registers again if a new layer is later
        // made for a device at the same address.
        ADirectX.UnRegisterDeviceEvent(TKWDeviceEvent::Of<&TLayerReaper::OnDestroy>(this), {}, {}, {});
        std::unique_ptr<TKWDirectXText> gone;
        {
            std::lock_guard g(LayersLock());
            auto it = Layers().find(&ADirectX);
            if (it == Layers().end()) return;
            // Moving the pointer out first means that erase destroys an empty slot and not the
            // layer itself.
            gone = std::move(it->second);
            Layers().erase(it);
        }
        // freed outside the lock: its resources go through the resource manager
    }
};
// One stateless object serves every device, as the callback is told which device is going. It is
// static so that the address given to the devices stays valid.
TLayerReaper GReaper;

}  // namespace

// The write font's entry as text operations use it.
struct TKWDirectXText::TFontRef {
    // WriteFontOf sets at most one of the two pointers, and the D3DX font wins. Both are borrowed
    // from the manager's entry, so a TFontRef is used within a single operation and not stored.
    ID3DXFont* Font = nullptr;
    IKWFastDirectXFont* FastFont = nullptr;
    float Scale = 1;
};

TKWDirectXText::TKWDirectXText(TKWDirectX& ADirectX, bool ALoadTextures, const TKWClientOEMHandler* AOEM)
    : FDirectX(ADirectX) {
    if (TKWDirectXResourceMgr* mgr = Mgr()) {
        mgr->CreateFastFont(&ADirectX, 15, FW_HEAVY, 0, DEFAULT_CHARSET, 5 /*OUT_DEVICE_PRECIS*/, 2 /*PROOF_QUALITY*/,
                            0, u"Arial", TKWInitialFontCacheSize::ifc512, FFontID);
        mgr->CreateFont(&ADirectX, 15, 0, FW_BOLD, 1, 0, DEFAULT_CHARSET, 0, 0, 0, u"Arial", FDirectXFontID);
    }
    // Has to follow CreateFastFont, which fills FFontID. Without a manager both stay -1, and the
    // text operations then return without drawing.
    FWriteFontID = FFontID;
    // The flag is inverted on the way: ALoadTextures true becomes AJustAlwaysNeed false.
    LoadTextures(!ALoadTextures, AOEM);
    LoadGlobalTextures();
}

TKWDirectXText::~TKWDirectXText() {
    TKWDirectXResourceMgr* mgr = Mgr();
    if (!mgr) return;
    mgr->DeleteFont(FFontID);
    mgr->DeleteFont(FDirectXFontID);
    // Identifiers still at -1, such as the status texts of a layer made with ALoadTextures false,
    // are passed over. This runs in the destructor's body, before the members are destroyed, so
    // the textures deleted here go before the FStreams they are decoded from.
    for (int32_t* id : {&FWaitForTextureID,       &FNoDataTextureID,   &FNoImageTextureID,  &FCamLostTextureID,
                        &FServerLostTextureID,    &FPrivacyTextureID,  &FObsoleteTextureID, &FPrevHObsoleteTextureID,
                        &FPrevVObsoleteTextureID, &FEPTZStatusID,      &FDPTZStatusID,      &FRunningManID,
                        &FReducedFPSStatusID,     &FRecordingStatusID, &FPeopleID,          &FTrashID,
                        &FTrafficStripeTextureID, &FQDTPanelLogoID,    &FGlobalTextures[0], &FGlobalTextures[1],
                        &FGlobalTextures[2]})
        if (*id >= 0) mgr->DeleteTexture(*id);
    // the logo may be another texture's identifier (the control's waiting picture)
}

// Looks the identifier up afresh for each operation, since clients switch the write font and a
// font can be deleted in between. On false the caller must draw nothing.
bool TKWDirectXText::WriteFontOf(TFontRef& AFont) {
    TKWDirectXResourceMgr* mgr = Mgr();
    double scale = 1;
    TKWDirectXFont* f = mgr ? mgr->GetFont(FWriteFontID, scale) : nullptr;
    // An entry marked as deleted, or one made for another device, counts as no font at all.
    if (!f || f->Deleted || f->DirectX != &FDirectX) return false;
    AFont.Font = f->Font.Get();
    AFont.FastFont = AFont.Font ? nullptr : f->FastFont.get();
    // The scale matters to the glyph-cache path alone, where it goes into GetTextInfo. The D3DX
    // path measures and draws without it.
    AFont.Scale = float(scale);
    return AFont.Font || AFont.FastFont;
}

TKWDXRect TKWDirectXText::GetTextRect(const std::u16string& Text, const TKWDXRect& TextRect, uint32_t Format) {
    TFontRef f;
    if (!WriteFontOf(f)) return TKWDXRect(0, 0, 0, 0);
    if (f.Font) {
        // Rounds outwards so that the whole-pixel rectangle is never smaller than the one asked
        // for: 10.4 to 20.2 becomes 10 to 21.
        TRect r = TRect{int32_t(std::floor(TextRect.Left())), int32_t(std::floor(TextRect.Top())),
                        int32_t(std::ceil(TextRect.Right())), int32_t(std::ceil(TextRect.Bottom()))};
        DrawText(f.Font, nullptr, Text, r, DT_CALCRECT | Format, 0);
        return TKWDXRect(r);
    }
    return f.FastFont->GetTextInfo(Text, TextRect, Format, f.Scale).Rect;
}

TRect TKWDirectXText::GetTextRectW(const std::u16string& Text, std::vector<TRect>& ACharRects) {
    ACharRects.clear();
    TFontRef f;
    // Glyph-cache fonts are not measured here. The initial write font is one, so a client has to
    // select a D3DX font, such as DirectXFont(), to get anything but zeros and an empty list.
    if (!WriteFontOf(f) || !f.Font) return TRect{0, 0, 0, 0};
    int32_t width = 0, height = 0;
    for (char16_t c : Text) {
        TRect r{0, 0, INT_MAX, INT_MAX};
        DrawText(f.Font, nullptr, std::u16string(1, c), r, DT_CALCRECT, 0);
        // Keeps a character that measures as nothing from vanishing from the total: with a
        // FontHeight of 15, widths 7, 0 and 9 add up to 31.
        if (r.Right - r.Left == 0) r.Right = r.Left + FDirectX.FontHeight();
        // One entry for each UTF-16 unit of Text, in order. Each rectangle starts at (0, 0), so a
        // caller that wants positions must add up the widths.
        ACharRects.push_back(r);
        width += r.Right - r.Left;
        height = std::max(height, r.Bottom - r.Top);
    }
    return TRect{0, 0, width, height};
}

void TKWDirectXText::DrawBox(const TRect& ABox, uint32_t ABackColor, uint32_t ABackBorder) {
    if (!FDirectX.D3DDevice()) return;
    // a translucent fill over [Left, Right) x [Top, Bottom), then its one-pixel outline on the
    // edges Left, Right, Top and Bottom
    FDirectX.SetAlphaBlend(true);
    FillBox(ABox, ABackColor);
    OutlineBox(ABox, ABackBorder);
    // Blending is left off whatever it was before, so code that needs it afterwards must turn it
    // on again.
    FDirectX.SetAlphaBlend(false);
}

void TKWDirectXText::FillBox(const TRect& ABox, uint32_t AColor) {
    if (ABox.Right > ABox.Left && ABox.Bottom > ABox.Top) RenderFilledRect(FDirectX, TKWDXRect(ABox), AColor);
}

// The 1 added to right and bottom brings those edges inside the outline: a box from 10 to 20 is
// passed as 10 to 21 and its edges fall on columns 10 and 20, while FillBox stops at column 19.
// The test is >= because a box of no width still has one column of edge.
void TKWDirectXText::OutlineBox(const TRect& ABox, uint32_t AColor) {
    if (ABox.Right >= ABox.Left && ABox.Bottom >= ABox.Top)
        RenderRect(FDirectX, TKWDXRect(TRect{ABox.Left, ABox.Top, ABox.Right + 1, ABox.Bottom + 1}), AColor,
                   uint8_t(1));
}

void TKWDirectXText::RenderText(const std::u16string& Text, const TRect& TextRect, uint32_t Format,
                                bool PaintBackground, bool ACropRect) {
    RenderTextColor(Text, TextRect, Format, PaintBackground, 0xFFFFFFFF, KWTextBackColor, KWTextBackBorder, true,
                    nullptr, ACropRect);
}

void TKWDirectXText::RenderTextColor(const std::u16string& Text, const TRect& TextRect, uint32_t Format,
                                     bool PaintBackground, uint32_t ATextColor, uint32_t ABackColor,
                                     uint32_t ABackBorder, bool ARenderText, ID3DXSprite* ASprite, bool ACropRect) {
    TFontRef f;
    if (!WriteFontOf(f)) return;
    FDirectX.SetTexture(nullptr);
    TKWTextInfo info;
    // Set when the background step has already laid the text out, so that the glyph-cache path
    // does not do it twice. The clamping below changes box and leaves info alone, so the text is
    // still drawn with its full layout.
    bool measured = false;
    if (PaintBackground) {
        TRect box = TextRect;
        if (f.Font) {
            DrawText(f.Font, nullptr, Text, box, DT_CALCRECT | Format, 0);
        } else {
            info = f.FastFont->GetTextInfo(Text, TKWDXRect(TextRect), Format, f.Scale);
            measured = true;
            box = info.Rect;
        }
        // With TextRect ending at 100, text measured to 130 gets a box to 103 and text measured to
        // 60 a box to 63. The 3 pixels are added after the crop, so the box may reach past
        // TextRect by that much.
        box.Right = std::min(box.Right, TextRect.Right);
        if (ACropRect) box = CropRect(box, TextRect);
        box.Right += 3;
        DrawBox(box, ABackColor, ABackBorder);
    }
    // With ARenderText false the call paints just the background box.
    if (!ARenderText) return;
    if (f.Font) {
        TRect r = TextRect;
        // Only the left edge moves, so left-aligned text shifts by 2 pixels while right-aligned
        // text stays where it was.
        r.Left += 2;
        // Empty text has no height either, so 0 counts as an error only when there was something
        // to draw.
        if (DrawText(f.Font, ASprite, Text, r, Format, ATextColor) == 0 && !Text.empty())
            ShowDirectXErrorMessage(E_FAIL);
        return;
    }
    if (!measured) info = f.FastFont->GetTextInfo(Text, TKWDXRect(TextRect), Format, f.Scale);
    // Left and right both move by 2 here, since the layout is already fixed in info.
    info.Rect.SetLeft(info.Rect.Left() + 2);
    info.Rect.SetRight(info.Rect.Right() + 2);
    HRESULT hr = f.FastFont->DrawText(Text, info, ATextColor, 0);
    if (Failed(hr)) ShowDirectXErrorMessage(hr);
}

void TKWDirectXText::RenderTextColorShadow(const std::u16string& Text, const TRect& TextRect, uint32_t Format,
                                           uint32_t ATextColor, uint32_t AShadowColor, TPoint AShadowOffset,
                                           ID3DXSprite* ASprite, bool /*ACropRect*/) {
    TFontRef f;
    if (!WriteFontOf(f)) return;
    FDirectX.SetTexture(nullptr);
    if (f.Font) {
        TRect r = TextRect;
        // The shadow goes first so that the text covers it. If it fails, the text is not tried,
        // and one error is shown instead of two.
        if (DrawText(f.Font, ASprite, Text, r, Format, AShadowColor) == 0) {
            if (!Text.empty()) ShowDirectXErrorMessage(E_FAIL);
            return;
        }
        // Built from TextRect again and not from r, which DrawText takes by reference and may have
        // changed.
        r = TRect{TextRect.Left + AShadowOffset.X, TextRect.Top + AShadowOffset.Y, TextRect.Right + AShadowOffset.X,
                  TextRect.Bottom + AShadowOffset.Y};
        DrawText(f.Font, ASprite, Text, r, Format, ATextColor);
        return;
    }
    // One layout serves both draws; only its rectangle is moved in between.
    TKWTextInfo info = f.FastFont->GetTextInfo(Text, TKWDXRect(TextRect), Format, f.Scale);
    HRESULT hr = f.FastFont->DrawText(Text, info, AShadowColor, 0);
    if (Failed(hr)) {
        ShowDirectXErrorMessage(hr);
        return;
    }
    // The size is saved before Init replaces the rectangle, then put back at the shifted position.
    const float w = info.Rect.Width(), h = info.Rect.Height();
    info.Rect.Init(info.Rect.Left() + float(AShadowOffset.X), info.Rect.Top() + float(AShadowOffset.Y), 0, 0);
    info.Rect.SetWidth(w), info.Rect.SetHeight(h);
    f.FastFont->DrawText(Text, info, ATextColor, 0);
}

void TKWDirectXText::RenderTextColorCalc(const std::u16string& Text, TKWDXRect& TextRect, uint32_t Format,
                                         bool PaintBackground, uint32_t ATextColor, uint32_t ABackColor,
                                         uint32_t ABackBorder) {
    TFontRef f;
    if (!WriteFontOf(f)) return;
    FDirectX.SetTexture(nullptr);
    // Both bounds are taken now because TextRect is overwritten with the result further down.
    const TRect bound = TextRect;
    const int32_t rightBound = int32_t(std::nearbyint(TextRect.Right()));
    TKWDXRect occupied;
    TKWTextInfo info;
    if (f.Font) {
        TRect box = bound;
        DrawText(f.Font, nullptr, Text, box, DT_CALCRECT | Format, 0);
        occupied = TKWDXRect(box);
    } else {
        info = f.FastFont->GetTextInfo(Text, TextRect, Format, f.Scale);
        occupied = info.Rect;
    }
    if (PaintBackground) {
        TRect box = occupied;
        // The clamp applies to the painted box alone; the rectangle returned to the caller may
        // extend beyond the right bound.
        box.Right = std::min(box.Right, rightBound) + 3;
        FDirectX.SetAlphaBlend(true);
        FillBox(box, ABackColor);
        // the outline with alpha off
        FDirectX.SetAlphaBlend(false);
        // Alpha testing is a device state separate from blending, so it needs its own switch to
        // keep the outline's pixels from being rejected by their alpha. It is not turned back on
        // here.
        if (IDirect3DDevice9* dev = FDirectX.D3DDevice()) dev->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
        OutlineBox(box, ABackBorder);
    }
    // The caller gets the text's own extent, without the 2 pixel shift of the drawn text or the 3
    // pixels of box padding.
    TextRect = occupied;
    if (f.Font) {
        TRect r = occupied;
        // Both edges move, which keeps the measured width. Narrowing it could make DT_WORDBREAK
        // text wrap differently from how it was measured.
        r.Left += 2;
        r.Right += 2;
        if (DrawText(f.Font, nullptr, Text, r, Format, ATextColor) == 0 && !Text.empty())
            ShowDirectXErrorMessage(E_FAIL);
        return;
    }
    info.Rect.SetLeft(info.Rect.Left() + 2);
    info.Rect.SetRight(info.Rect.Right() + 2);
    HRESULT hr = f.FastFont->DrawText(Text, info, ATextColor, 0);
    if (Failed(hr)) ShowDirectXErrorMessage(hr);
}

void TKWDirectXText::DebugSaveFontCaches(const std::string& ADir) {
    TKWDirectXResourceMgr* mgr = Mgr();
    if (!mgr) return;
    std::string dir = ADir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Walks the identifiers up from 0 until the manager has no entry. Deleted fonts still have
    // one, so they are skipped and do not end the walk. The owning device is not checked, so glyph
    // caches of other devices are written too.
    for (int32_t id = 0;; ++id) {
        TKWDirectXFont* f = mgr->GetFont(id);
        if (!f) break;
        if (!f->Deleted && f->FastFont) f->FastFont->SaveToFile(dir + "Cache-" + std::to_string(id));
    }
}

void TKWDirectXText::LoadTextures(bool AJustAlwaysNeed, const TKWClientOEMHandler* AOEM) {
    TKWDirectXResourceMgr* mgr = Mgr();
    if (!mgr) return;
    using A = TKWTextAlign;
    // A back buffer format of 0 means none is known, and the logo then uses X8R8G8B8.
    const D3DFORMAT bb = KWVideoFeatures().BackBufferFormat ? KWVideoFeatures().BackBufferFormat : D3DFMT_X8R8G8B8;
    auto plain = [&](TSize ATarget, int32_t ALevels) {
        // The size and level count are captured by value because this function outlives the call
        // that made it; the rest is captured by reference and lives as long as LoadTextures runs.
        return [&, ATarget, ALevels](TBitmap& b) {
            return CreateTextureFromBitmap(FDirectX, b, TPoint{ATarget.cx, ATarget.cy}, ALevels);
        };
    };
    // The 0x202020 here is the same value that lost and obsolete pass with their text, so a change
    // to one calls for a look at the others.
    auto keyed = [&](TBitmap& b) { return CreateAlphaTextureFromBitmap(FDirectX, b, 0x202020, 225, 40); };
    if (!AJustAlwaysNeed) {
        // KWPanelColor is a global. It holds the light colour just while the next three bitmaps
        // are made and is restored before any others, so later users see the value they had.
        const uint32_t panel = KWPanelColor;
        KWPanelColor = KWPanelColorLight;
        FWaitForTextureID = Consume(CreateOutlinedTextBitmap("Waiting\n\rfor\n\rrefresh", 2, 3, TSize{1024, 768}, 70),
                                    plain({512, 512}, 3));
        FNoDataTextureID =
            Consume(CreateOutlinedTextBitmap("No data", 2, 3, TSize{1024, 768}, 70), plain({512, 512}, 3));
        FNoImageTextureID =
            Consume(CreateOutlinedTextBitmap("No image", 2, 3, TSize{1024, 768}, 70), plain({512, 512}, 3));
        KWPanelColor = panel;
        auto lost = [&](const char* AText) {
            return Consume(CreateOutlinedTextBitmapEx(AText, 0x202020, 0xFF505050, 0xFFFF0000, 0xFF800000, 1, 1,
                                                      TSize{512, 64}, 40, A::taCenter, A::taCenter),
                           keyed);
        };
        FCamLostTextureID = lost("Camera lost");
        FServerLostTextureID = lost("Server lost");
    }
    FPrivacyTextureID = Consume(CreateOutlinedTextBitmapEx("Privacy Zone", 0x141414, 0xFF404040, 0xFFC00000, 0xFFC80000,
                                                           2, 3, TSize{640, 480}, 90, A::taCenter, A::taCenter),
                                plain({256, 256}, 3));
    auto obsolete = [&](float AOutline, TSize ASize, float ATextSize) {
        return Consume(CreateOutlinedTextBitmapEx("Out of date", 0x202020, 0xFF505050, 0xFFC0C0C0, 0xFF800000, AOutline,
                                                  1, ASize, ATextSize, A::taCenter, A::taCenter),
                       keyed);
    };
    FObsoleteTextureID = obsolete(1, TSize{512, 64}, 40);
    FPrevHObsoleteTextureID = obsolete(2, TSize{512, 64}, 60);
    FPrevVObsoleteTextureID = obsolete(3, TSize{512, 128}, 90);
    // A layer made with the minimum set ends here: its branding identifiers stay -1 and FStreams
    // stays empty.
    if (AJustAlwaysNeed) return;

    // OEM pictures: their bytes stay with this layer, as the textures are decoded from them again
    // after a device reset.
    const TKWClientOEMHandler& oem = AOEM ? *AOEM : KWClientOEMHandler();
    // Gives -1 when the name is unknown, has no bytes or cannot be made into a texture, so a brand
    // may leave pictures out. ASize is written only once bytes are found.
    auto picture = [&](const char* AName, D3DFORMAT AFormat, uint32_t AWidth, uint32_t AHeight, uint32_t ALevels,
                       TSize* ASize = nullptr) {
        const TKWPicture* p = oem.GetPicture(AName);
        const std::vector<uint8_t>* bytes = p ? p->Stream() : nullptr;
        if (!bytes) return -1;
        if (ASize) {
            *ASize = p->Resolution();
            // the handler decodes some kinds of picture only: the file's own size otherwise
            D3DXIMAGE_INFO info;
            if ((ASize->cx <= 0 || ASize->cy <= 0) &&
                D3DXGetImageInfoFromFileInMemory(bytes->data(), uint32_t(bytes->size()), &info) == D3D_OK)
                *ASize = TSize{int32_t(info.Width), int32_t(info.Height)};
        }
        // The manager is given a raw pointer to the stream. Holding each one by unique_ptr keeps
        // that address fixed when the vector grows. D3DPOOL_DEFAULT textures do not survive a
        // device reset, hence the need to decode again.
        FStreams.push_back(std::make_unique<TMemoryStream>(*bytes));
        int32_t id = -1;
        if (Failed(mgr->CreateTextureFromStream(&FDirectX, FStreams.back().get(), AWidth, AHeight, ALevels, 0, AFormat,
                                                D3DPOOL_DEFAULT, id)))
            return -1;
        return id;
    };
    const bool high = CLIENT_FEATURES().Contains(TKWSupportedClientFeature::sfHighMemory);
    // Without the high-memory feature the logo is scaled to 32 x 32, about 4 KB at four bytes a
    // pixel; with it, the size comes from the file.
    FBralvinoLogoID = picture("CompanyLogo", bb, high ? D3DX_DEFAULT : 32, high ? D3DX_DEFAULT : 32, 1);
    FEPTZStatusID = picture("EPTZIcon", D3DFMT_A8R8G8B8, 32, 32, 1);
    FDPTZStatusID = picture("DPTZIcon", D3DFMT_A8R8G8B8, 32, 32, 1);
    FRunningManID = picture("MotionDetectedSimple", D3DFMT_A8R8G8B8, 32, 32, 1);
    FReducedFPSStatusID = picture("ReducedFPSStatus", D3DFMT_A8R8G8B8, 32, 32, 1);
    FRecordingStatusID = picture("RecordingStatus", D3DFMT_A8R8G8B8, 32, 32, 1);
    FPeopleID = picture("people", D3DFMT_A8R8G8B8, 256, 256, 1);
    FTrashID = picture("Trash", D3DFMT_A8R8G8B8, 32, 32, 1);
    FTrafficStripeTextureID = picture("TrafficStripePattern", D3DFMT_A8R8G8B8, 40, 40, 1);
    FQDTPanelLogoSize = TSize{0, 0};
    // its size up to powers of two, with a full mip chain
    FQDTPanelLogoID = picture("QDTPanelLogo", D3DFMT_A8R8G8B8, D3DX_DEFAULT, D3DX_DEFAULT, 0, &FQDTPanelLogoSize);
}

namespace {

// The image link's side of a texture request on one device: textures of the registered manager.
class TTextureDevice : public TInterfacedObject, public IKWVCLImageTextureDevice {
    KW_INTERFACES(TInterfacedObject, IKWVCLImageTextureDevice)
public:
    explicit TTextureDevice(TKWDirectX& ADirectX) : FDirectX(ADirectX) {}
    // Copies four bytes a pixel, so both the source and ATargetFormat must have that size, and
    // APitch must be at least AWidth * 4. The pool must allow locking: a plain D3DPOOL_DEFAULT
    // texture refuses it and the result is -1.
    int32_t CreateTextureFromPixels(const uint8_t* APixels, int32_t AWidth, int32_t AHeight, int32_t APitch,
                                    int32_t ATargetPool, int32_t ATargetFormat) override {
        TKWDirectXResourceMgr* mgr = Mgr();
        if (!mgr || !APixels || AWidth <= 0 || AHeight <= 0) return -1;
        int32_t id = -1;
        if (Failed(mgr->CreateTexture(&FDirectX, uint32_t(AWidth), uint32_t(AHeight), 1, 0, D3DFORMAT(ATargetFormat),
                                      D3DPOOL(ATargetPool), id)))
            return -1;
        TKWDirectXTexture* t = mgr->GetTexture(id);
        D3DLOCKED_RECT lr;
        if (!t || !t->Texture || t->Texture->LockRect(0, &lr, nullptr, 0) != D3D_OK) {
            // The manager already holds the texture at this point, so it is deleted before
            // reporting failure; otherwise nobody would know its identifier.
            mgr->DeleteTexture(id);
            return -1;
        }
        // Rows are copied singly because the two pitches can differ. At width 100 each row moves
        // 400 bytes, though the locked rows may start further apart.
        for (int32_t y = 0; y < AHeight; ++y)
            memcpy(static_cast<uint8_t*>(lr.pBits) + size_t(y) * size_t(lr.Pitch), APixels + size_t(y) * size_t(APitch),
                   size_t(AWidth) * 4);
        t->Texture->UnlockRect(0);
        return id;
    }
    int32_t CreateTextureFromImage(const IKWImagePtr& AImage, int32_t ATargetPool, int32_t ATargetFormat) override {
        // Images in other pixel formats are refused, not converted, because the copy relies on the
        // four-byte layout.
        if (!AImage || AImage->GetPixelFormat() != TKWPixelFormat::pfRGB) return -1;
        return CreateTextureFromPixels(AImage->GetPtr(), AImage->Width(), AImage->Height(), AImage->GetScanLineSize(),
                                       ATargetPool, ATargetFormat);
    }

private:
    // A plain reference, so the object must not be used after the device is gone.
    TKWDirectX& FDirectX;
};

}  // namespace

IKWVCLImageTextureDevicePtr KWImageTextureDevice(TKWDirectX& ADirectX) {
    return Create<TTextureDevice, IKWVCLImageTextureDevice>(ADirectX);
}

void TKWDirectXText::LoadGlobalTextures() {
    const IKWVCLImageLinkPtr& link = GVCLImageLink();
    if (!link) return;
    const IKWVCLImageTextureDevicePtr device = KWImageTextureDevice(FDirectX);
    for (size_t i = 0; i < FGlobalTextures.size(); ++i) {
        try {
            // The index links the two arrays: GlobalTextures()[i] is the picture named
            // KWGlobalTextureNames[i]. The try is inside the loop so that one missing picture does
            // not stop the rest.
            FGlobalTextures[i] = link->RequestTexture(KWGlobalTextureNames[i], device, int32_t(D3DPOOL_MANAGED),
                                                      int32_t(D3DFMT_A8R8G8B8));
        } catch (const std::exception&) {
            FGlobalTextures[i] = -1;  // the picture is not in the collection
        }
    }
}

// ALoadTextures counts only on the call that makes the layer. Later calls return the existing one
// as it is, even if it was made with the smaller set.
TKWDirectXText* KWDirectXText(TKWDirectX& ADirectX, bool ALoadTextures) {
    if (!Mgr() || !ADirectX.D3DDevice()) return nullptr;
    {
        // Held for the lookup alone. Making a layer renders and uploads many textures, and threads
        // drawing on other devices should not wait for that.
        std::lock_guard g(LayersLock());
        auto it = Layers().find(&ADirectX);
        if (it != Layers().end()) return it->second.get();
    }
    // made on the device's own thread, the only one that asks for this device's layer
    auto layer = std::make_unique<TKWDirectXText>(ADirectX, ALoadTextures);
    // Registered before the layer enters the map; OnDestroy simply returns when it finds no entry
    // for the device.
    ADirectX.RegisterDeviceEvent(TKWDeviceEvent::Of<&TLayerReaper::OnDestroy>(&GReaper), {}, {}, {});
    std::lock_guard g(LayersLock());
    return Layers().emplace(&ADirectX, std::move(layer)).first->second.get();
}

}  // namespace kw

/*
 * Draws a magnifier window over a camera picture and can put back what it covered. Update stores
 * the camera state, sizes and places the window through UpDateTargetRect and works out which
 * fraction of the picture to enlarge. Paint then saves the back buffer under the window, draws the
 * enlarged block, the overlays and a frame, and presents and restores on request. Clear copies the
 * saved pixels to the place the current FTargetRect gives, so it has to run before an Update moves
 * the window. Start and Stop both go through Update.
 */
#include "sdk/visual/overlay/KWFastZoom.h"

#include <algorithm>
#include <cmath>

#include "clientcommon/media/KWGPUSupport.h"
#include "platform/Forms.h"
#include "platform/Rounding.h"
#include "sdk/visual/overlay/KWPaintPaper.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWDirectXPrimitives.h"
#include "sdk/visual/render/KWDirectXResourceMgr.h"
#include "sdk/visual/render/KWDisplayUtils.h"
#include "sdk/visual/render/KWVideoCard.h"

namespace kw {

namespace {

constexpr int32_t kZoomTextureSize = 512;

TKWDirectXResourceMgr* Resources() { return KWRegisteredResourceMgr(); }

}  // namespace

bool TKWFastZoom::SupportFastZoom() { return CLIENT_FEATURES().Contains(TKWSupportedClientFeature::sfFastZoom); }

TKWFastZoom::TKWFastZoom(TKWDirectX* ADirectX, bool AVariableSize, double AVariableAspect) : FSupported(SupportFastZoom()) {
    // Without support the object stays inert: Update, Stop, Paint, Clear and the destructor return
    // early on the same flag.
    if (!FSupported) return;
    FDirectX = ADirectX;
    FVariableSize = AVariableSize;
    FVariableAspect = AVariableAspect;
}

TKWFastZoom::~TKWFastZoom() {
    if (!FSupported) return;
    FOverlays.clear();
    if (TKWDirectXResourceMgr* mgr = Resources()) {
        mgr->DeleteTexture(FZoomTexture);
        mgr->DeleteSurface(FPanelBackground);
    }
}

// Gives 1 until a source size is known. A zoom step shows here only after the next active Update,
// which recomputes FSourceSize.
float TKWFastZoom::GetZoom() const { return FSourceSize.x == 0 ? 1.0f : float(FPanelSize.X) / FSourceSize.x; }

void TKWFastZoom::ZoomIn() {
    if (FZoom < MaxZoom) ++FZoom;
}

void TKWFastZoom::ZoomOut() {
    if (FZoom > MinZoom) --FZoom;
}

// One step per call, whatever the size of ADelta; 0 changes nothing.
void TKWFastZoom::MouseWheel(int32_t ADelta) {
    if (ADelta > 0)
        ZoomIn();
    else if (ADelta < 0)
        ZoomOut();
}

void TKWFastZoom::UpDateTargetRect(int32_t AMouseX, int32_t AMouseY, const TRect* ACameraImageRect) {
    // Without a picture the last window and its saved background stay as they were, so Clear can
    // still restore them after Stop.
    if (!ACameraImageRect || !FDirectX) return;
    const TRect& image = *ACameraImageRect;
    const double scale = FDirectX->CurrentScale();
    int32_t width = 0, height = 0;
    if (FVariableSize && FCameraSurfaceSize.cx > 0 && FCameraSurfaceSize.cy > 0) {
        // At most three quarters of the picture's width, with the height in the camera surface's
        // proportion: at scale 1, a 1920 x 1080 surface in a picture 1000 wide gives min(750, 256)
        // = 256 by 144.
        const double w = std::min((image.Right - image.Left) * 0.75, scale * 256);
        width = RoundHalfEven32(w);
        height = RoundHalfEven32(double(FCameraSurfaceSize.cy) / FCameraSurfaceSize.cx * w);
    } else {
        width = RoundHalfEven32(scale * 256);
        height = RoundHalfEven32(scale * 192);
    }
    // Rebuilt only on a change of size, as a mouse move alone needs no new surface. The two extra
    // pixels each way hold the one-pixel border that SavedRect adds on every side.
    if (width != FPanelSize.X || height != FPanelSize.Y) {
        FPanelSize = {width, height};
        if (TKWDirectXResourceMgr* mgr = Resources()) {
            mgr->DeleteSurface(FPanelBackground);
            if (width > 0 && height > 0)
                mgr->CreateRenderTarget(FDirectX, uint32_t(width + 2), uint32_t(height + 2), D3DFORMAT(KWVideoFeatures().BackBufferFormat),
                                        D3DMULTISAMPLE_NONE, 0, 0, FPanelBackground);
        }
        FDistFromCursor = {-width / 2, -height / 2};
    }
    // The window is centred on the cursor, then pushed back into the picture: with a picture from
    // 0 to 640, width 256 and the mouse at 600, x goes from 472 to 384.
    int32_t x = AMouseX + FDistFromCursor.X, y = AMouseY + FDistFromCursor.Y;
    if (x < image.Left)
        x = image.Left;
    else if (x + width >= image.Right)
        x = image.Right - width;
    if (y < image.Top)
        y = image.Top;
    else if (y + height >= image.Bottom)
        y = image.Bottom - height;
    FTargetRect = {x, y, x + width, y + height};
}

bool TKWFastZoom::Update(int32_t AMouseX, int32_t AMouseY, int32_t ACameraSurfaceID, const TSize* ACameraSurfaceSize,
                         const TRect* ACameraImageRect, const TSize* ATargetPanelSize, const TKWFastZoomOverlayList* AOverlays) {
    if (!FSupported) return false;
    FCameraSurfaceID = ACameraSurfaceID;
    FCameraSurfaceSize = ACameraSurfaceSize ? *ACameraSurfaceSize : TSize{};
    // Only the presence of ATargetPanelSize counts; its numbers are not read.
    const bool active = ATargetPanelSize && (!ACameraImageRect || PointInRect(*ACameraImageRect, AMouseX, AMouseY));
    FOverlays = AOverlays ? *AOverlays : TKWFastZoomOverlayList{};
    FActive = active;
    FCameraImageRect = ACameraImageRect ? *ACameraImageRect : TRect{};
    // Reads the FCameraSurfaceSize stored above and sets the FPanelSize that the source size below
    // is derived from.
    UpDateTargetRect(AMouseX, AMouseY, ACameraImageRect);
    if (active) {
        TKWDirectXResourceMgr* mgr = Resources();
        if (FZoomTexture < 0 && mgr && FDirectX)
            mgr->CreateTexture(FDirectX, kZoomTextureSize, kZoomTextureSize, 1, D3DUSAGE_RENDERTARGET,
                               D3DFORMAT(KWVideoFeatures().BackBufferFormat), D3DPOOL_DEFAULT, FZoomTexture);
        if (FPanelSize.X > 0) {
            // A zoom step shrinks the source to 95 percent: at step 10 a window 256 wide shows
            // about 153 picture pixels.
            FSourceSize.x = float(std::pow(0.95, FZoom) * FPanelSize.X);
            FSourceSize.y = float(FPanelSize.Y) / float(FPanelSize.X) * FSourceSize.x;
        }
        if (ACameraImageRect) {
            const TRect& image = *ACameraImageRect;
            // The source area is centred on the cursor, shifted to stay in the picture and stored
            // as fractions of it. For a picture from 0 to 640, a source 160 wide and the mouse at
            // 600, left goes from 520 to 480, so the fractions are 0.75 and 1.
            float left = float(AMouseX) - FSourceSize.x / 2, top = float(AMouseY) - FSourceSize.y / 2;
            if (left < float(image.Left)) left = float(image.Left);
            if (top < float(image.Top)) top = float(image.Top);
            if (left + FSourceSize.x > float(image.Right)) left = float(image.Right) - FSourceSize.x;
            if (top + FSourceSize.y > float(image.Bottom)) top = float(image.Bottom) - FSourceSize.y;
            const float w = float(image.Right - image.Left), h = float(image.Bottom - image.Top);
            if (w > 0 && h > 0)
                FSourceRect = TKWDXRect((left - float(image.Left)) / w, (top - float(image.Top)) / h,
                                        (left + FSourceSize.x - float(image.Left)) / w, (top + FSourceSize.y - float(image.Top)) / h);
        }
    }
    Screen().SetCursor(active ? crCross : crDefault);
    return active;
}

bool TKWFastZoom::Start(TPoint AMousePos, int32_t ACameraSurfaceID, const TSize* ACameraSurfaceSize, const TRect* ACameraImageRect,
                        const TSize* ATargetPanelSize) {
    return Update(AMousePos.X, AMousePos.Y, ACameraSurfaceID, ACameraSurfaceSize, ACameraImageRect, ATargetPanelSize, nullptr);
}

void TKWFastZoom::Stop() {
    if (!FSupported) return;
    // The null panel size makes the state inactive, and the call also drops the overlays and
    // brings back the default cursor. The background surface is kept.
    Update(0, 0, -1, nullptr, nullptr, nullptr, nullptr);
    if (TKWDirectXResourceMgr* mgr = Resources()) mgr->DeleteTexture(FZoomTexture);
}

RECT TKWFastZoom::SavedRect() const {
    // The back buffer drawn into: a view's own swap chain is of the view's size, not the device's.
    D3DPRESENT_PARAMETERS size = FDirectX->PresentParameters();
    D3DSURFACE_DESC desc;
    if (IDirect3DSurface9* back = FDirectX->BackBuffer(); back && back->GetDesc(&desc) == D3D_OK)
        size.BackBufferWidth = desc.Width, size.BackBufferHeight = desc.Height;
    // One pixel more than the window on each side, cut to the back buffer. A window wholly outside
    // gives an empty or reversed rectangle, for which Paint and Clear test.
    return RECT{std::max(FTargetRect.Left - 1, 0), std::max(FTargetRect.Top - 1, 0), std::min(FTargetRect.Right + 1, int32_t(size.BackBufferWidth)),
                std::min(FTargetRect.Bottom + 1, int32_t(size.BackBufferHeight))};
}

void TKWFastZoom::Paint(bool AClear, bool ANeedBeginScene, bool ANeedPresent) {
    if (!FSupported || !FDirectX || !FDirectX->Valid() || !FDirectX->D3DDevice()) return;
    TKWDirectXResourceMgr* mgr = Resources();
    if (!mgr || !mgr->GetSurface(FCameraSurfaceID) || FCameraSurfaceSize.cx <= 0 || FCameraSurfaceSize.cy <= 0 ||
        !mgr->GetSurface(FPanelBackground))
        return;
    // 1. keep what the window covers
    const RECT saved = SavedRect();
    if (saved.Right <= saved.Left || saved.Bottom <= saved.Top) return;
    // Same size as saved, so the copy is not scaled, and Clear can build the same rectangle again.
    const RECT into{0, 0, saved.Right - saved.Left, saved.Bottom - saved.Top};
    if (Failed(FDirectX->StretchRectFromBackBuffer(FPanelBackground, &saved, &into, D3DTEXTUREFILTERTYPE(KWVideoFeatures().StrechRectFilter))))
        return;
    if (!mgr->GetTexture(FZoomTexture)) return;

    // 2. the camera block under the area, widened to even edges where the surface allows
    FDirectX->SetAlphaTest(false);
    FDirectX->SetAlphaBlend(false);
    const double cx = FCameraSurfaceSize.cx, cy = FCameraSurfaceSize.cy;
    const double fl = FSourceRect.Left() * cx, ft = FSourceRect.Top() * cy, fr = FSourceRect.Right() * cx, fb = FSourceRect.Bottom() * cy;
    const int32_t il = int32_t(std::floor(fl)), it = int32_t(std::floor(ft)), ir = int32_t(std::ceil(fr)), ib = int32_t(std::ceil(fb));
    // An odd edge moves by 3 and an even one by 2, so both land on even: 101 becomes 98 on the
    // left, 301 becomes 304 on the right. The spare pixels give filtering real neighbours at the
    // rim of the wanted area.
    auto widen = [](int32_t AEdge) { return AEdge % 2 ? 3 : 2; };
    const int32_t bl = std::max(il - widen(il), 0), bt = std::max(it - widen(it), 0);
    const int32_t br = std::min(ir + widen(ir), FCameraSurfaceSize.cx), bb = std::min(ib + widen(ib), FCameraSurfaceSize.cy);
    const TRect block = CropRect(TRect{bl, bt, br, bb}, TRect{0, 0, FCameraSurfaceSize.cx, FCameraSurfaceSize.cy});
    const int32_t w = block.Right - block.Left, h = block.Bottom - block.Top;
    if (w <= 0 || h <= 0) return;
    const RECT source{block.Left, block.Top, block.Right, block.Bottom};
    if (Failed(FDirectX->StretchRectToTexture(FCameraSurfaceID, &source, FZoomTexture, nullptr, D3DTEXF_NONE))) return;

    // 3. the wanted area of the block over the window
    FDirectX->SetTextureID(FZoomTexture);
    // Clamping keeps filtering at a texture edge from fetching the opposite side; wrapping is set
    // again after the draw.
    FDirectX->SetTextureAddressMode(D3DTADDRESS_CLAMP);
    IDirect3DDevice9* dev = FDirectX->D3DDevice();
    if (ANeedBeginScene) dev->BeginScene();
    // Texture coordinates are relative to the copied block: with block.Left 98, w 200 and fl
    // 100.5, the left one is 0.0125.
    const TKWDXRect tex(float((fl - block.Left) / w), float((ft - block.Top) / h), float((fr - block.Left) / w), float((fb - block.Top) / h));
    RenderTexturedRect(*FDirectX, TKWDXRect(FTargetRect), 0xFFFFFFFF, tex);
    // 4.
    FDirectX->SetTextureAddressMode(D3DTADDRESS_WRAP);
    FDirectX->SetTexture(nullptr);
    DrawOverlays();
    RenderRect(*FDirectX, TKWDXRect(FTargetRect), 0xFF808080, uint8_t(1));
    if (ANeedBeginScene) dev->EndScene();
    // 5.
    if (ANeedPresent) {
        const RECT r{FTargetRect.Left, FTargetRect.Top, FTargetRect.Right, FTargetRect.Bottom};
        FDirectX->Present(&r, &r, 0, nullptr);
    }
    // Comes after the present, so a presented window stays on the screen while the back buffer
    // gets its old pixels again.
    if (AClear) Clear();
}

void TKWFastZoom::DrawOverlays() {
    if (FOverlays.empty() || FCameraImageRect.Right <= FCameraImageRect.Left || FCameraImageRect.Bottom <= FCameraImageRect.Top) return;
    IDirect3DDevice9* dev = FDirectX->D3DDevice();
    // The viewport confines the overlays to the window. Its corner is unsigned, so a negative one
    // is held at 0 and does not wrap to a huge value.
    D3DVIEWPORT9 vp{uint32_t(std::max(FTargetRect.Left, 0)), uint32_t(std::max(FTargetRect.Top, 0)), uint32_t(FPanelSize.X), uint32_t(FPanelSize.Y),
                    0.0f, 1.0f};
    dev->SetViewport(&vp);
    SetPaintPaperTextCoorGenerationDivider(3);
    for (IKWFastZoomOverlay* o : FOverlays)
        if (o) o->DrawZoomed(*FDirectX, TKWDXRect(FTargetRect), FSourceRect, FCameraSurfaceSize);
    // The divider and the viewport outlast this call, so both are put back for later drawing.
    SetDefaultPaintPaperTextCoorGenerationDivider();
    dev->SetViewport(&FDirectX->DefaultViewPort());
}

void TKWFastZoom::Clear() {
    if (!FSupported || !FDirectX || !FDirectX->Valid() || !FDirectX->D3DDevice()) return;
    TKWDirectXResourceMgr* mgr = Resources();
    if (!mgr || !mgr->GetSurface(FPanelBackground)) return;
    // Matches the rectangle Paint saved as long as FTargetRect and the back buffer's size are
    // unchanged.
    const RECT saved = SavedRect();
    if (saved.Right <= saved.Left || saved.Bottom <= saved.Top) return;
    const RECT from{0, 0, saved.Right - saved.Left, saved.Bottom - saved.Top};
    FDirectX->StretchRectToBackBuffer(FPanelBackground, &from, &saved, D3DTEXF_NONE);
}

}  // namespace kw

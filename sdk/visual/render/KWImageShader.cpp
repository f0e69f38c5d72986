/*
 * Puts decoded pictures into a Direct3D surface and draws it to the back buffer, whole, zoomed or
 * rotated. In surface mode the picture is copied in its own format; in shader mode it is converted
 * into a render-target texture, through the front effect if there is one. Update remakes the
 * surface when size, format or validity call for it and then uploads, and the render methods draw
 * what the last Update left. The resource manager owns surfaces and textures, which are held here
 * by identifier (-1 for none) and looked up under its lock. Clearing FValid is how the other
 * methods make the next Update rebuild.
 */
#include "sdk/visual/render/KWImageShader.h"

#include <cmath>
#include <cstring>
#include <filesystem>

#include "clientcommon/media/KWGPUSupport.h"
#include "sdk/visual/render/KWDXVAVideoProcessor.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWDirectXResourceMgr.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw {

// Maps a picture's pixel format to the surface format that takes its planes unconverted. A null
// picture counts as pfNone and throws like any format without a match.
D3DFORMAT GetSurfaceFormat(IKWImage* AImage) {
    switch (AImage ? AImage->GetPixelFormat() : TKWPixelFormat::pfNone) {
    case TKWPixelFormat::pfGray: return D3DFMT_L8;
    case TKWPixelFormat::pfRGB: return D3DFMT_X8R8G8B8;
    case TKWPixelFormat::pfYUYV: return MAKEFOURCC('Y', 'U', 'Y', '2');
    case TKWPixelFormat::pfYUV420Block: return MAKEFOURCC('Y', 'V', '1', '2');
    case TKWPixelFormat::pfDXVA: return MAKEFOURCC('N', 'V', '1', '2');
    case TKWPixelFormat::pfRGB16: return D3DFMT_R5G6B5;
    default: throw EKWImage("IKWImage. Cannot match pixelformat.");
    }
}

namespace {


// Delphi's Round: halves go to the even neighbour.
int32_t RoundEven(float v) { return int32_t(std::nearbyint(v)); }

// A format of zero in the video features means that none is set yet; X8R8G8B8 then stands in for
// it.
D3DFORMAT BackBufferFormat() { return KWVideoFeatures().BackBufferFormat ? KWVideoFeatures().BackBufferFormat : D3DFMT_X8R8G8B8; }

// A surface of the "NV12" layout: luma rows, then the interleaved chroma rows at the same pitch.
void MoveNV12(IKWImage* AImage, uint8_t* ADest, int32_t APitch) {
    const AVFrame* f = AImage->GetAVFrame();
    // Without both planes or a usable pitch nothing is copied, and the surface keeps its former
    // content.
    if (!f || !f->data[0] || !f->data[1] || APitch < 1) return;
    // Source and surface may pad their rows differently, so each row is cut to the smaller pitch:
    // a line size of 2048 into a pitch of 1920 copies 1920 bytes.
    const size_t row = size_t(std::min(APitch, f->linesize[0])), chromaRow = size_t(std::min(APitch, f->linesize[1]));
    for (int32_t y = 0; y < f->height; ++y) memcpy(ADest + size_t(y) * size_t(APitch), f->data[0] + size_t(y) * size_t(f->linesize[0]), row);
    // The chroma rows start right after the frame's own number of luma rows, so the surface has to
    // be as high as the frame. With 1080 rows the chroma begins at row 1080 and takes 540 more.
    uint8_t* uv = ADest + size_t(f->height) * size_t(APitch);
    for (int32_t y = 0; y < f->height / 2; ++y)
        memcpy(uv + size_t(y) * size_t(APitch), f->data[1] + size_t(y) * size_t(f->linesize[1]), chromaRow);
}

// The picture's planes into a locked surface of its own format.
void MovePicture(IKWImage* AImage, uint8_t* ADest, int32_t APitch) {
    if (AImage->GetPixelFormat() == TKWPixelFormat::pfDXVA) MoveNV12(AImage, ADest, APitch);
    else MoveKWImage(IKWImagePtr(AImage), ADest, APitch);
}

// The picture's planes straight into the surface's GL texture, one copy where a lock and a copy
// into main memory would be two; false when the surface or the picture cannot (then nothing changed).
bool UpdateFromPicture(IKWImage* AImage, IDirect3DSurface9* ASurface) {
    // The frame has to match the surface's size exactly, since this path does no scaling or
    // cropping. On false the callers fall back to locking the surface and copying with
    // MovePicture.
    const AVFrame* f = AImage->GetAVFrame();
    D3DSURFACE_DESC desc;
    if (!f || !f->data[0] || Failed(ASurface->GetDesc(&desc)) || f->width != int32_t(desc.Width) || f->height != int32_t(desc.Height))
        return false;
    ComPtr<IKWDirect3DSurface9Ext> ext;
    if (ASurface->QueryInterface(IKWDirect3DSurface9Ext::IID, reinterpret_cast<void**>(ext.ReleaseAndGetAddressOf())) != S_OK) return false;
    // The second and third plane may be null here, as packed formats have just the first.
    const uint8_t* planes[3] = {f->data[0], f->data[1], f->data[2]};
    const int32_t pitches[3] = {f->linesize[0], f->linesize[1], f->linesize[2]};
    return ext->UpdateFromMemory(planes, pitches) == D3D_OK;
}

// The order of the fields is fixed by QuadFVF: position with rhw, diffuse colour, one pair of
// texture coordinates. That is 28 bytes, and DrawPrimitiveUP takes the struct's size as its
// stride.
struct TQuadVertex {
    float x, y, z, rhw;
    D3DCOLOR Color;
    float u, v;
};
constexpr uint32_t QuadFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

}  // namespace

// Makes no surface yet; the first Update does, once a size is known. The events registered here
// carry this object's address, so the destructor has to take the same pair back.
TKWImageShader::TKWImageShader(TKWDirectX* ADirectX, bool AShaderMode) : FDirectX(ADirectX), FUseShader(AShaderMode) {
    if (FDirectX)
        FDirectX->RegisterDeviceEvent(TKWDeviceEvent::Of<&TKWImageShader::OnDirectXDestroy>(this), {},
                                      TKWDeviceEvent::Of<&TKWImageShader::OnDirectXReset>(this), {});
}

TKWImageShader::TKWImageShader(TKWDirectX* ADirectX, bool AShaderMode, TSize ASurfaceSize, D3DFORMAT ASurfaceFormat)
    : TKWImageShader(ADirectX, AShaderMode) {
    // A failure shows in FValid and FErrorMsg, and the next Update then tries again.
    ReCreateResources(ASurfaceSize, ASurfaceFormat, false);
}

// FDirectX is null if the device was destroyed first, and then there is nothing to unregister
// from.
TKWImageShader::~TKWImageShader() {
    if (FDirectX)
        FDirectX->UnRegisterDeviceEvent(TKWDeviceEvent::Of<&TKWImageShader::OnDirectXDestroy>(this), {},
                                        TKWDeviceEvent::Of<&TKWImageShader::OnDirectXReset>(this), {});
    if (TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr()) {
        // The zoom texture is not covered by ClearResources, so it is deleted separately here.
        if (FDPTZTextureID >= 0) mgr->DeleteTexture(FDPTZTextureID);
        FDPTZSurfaceID = -1;
    }
    ClearResources();
    FShaders.clear();
}

void TKWImageShader::OnDirectXReset(TKWDirectX&) {
    // the resource manager remakes the surfaces and textures under their identifiers
}

void TKWImageShader::OnDirectXDestroy(TKWDirectX&) {
    // the device went first: its resources went with it, and the stage draws nothing more
    FDirectX = nullptr;
    // With the identifiers at -1, a later ClearResources or the destructor does not ask the
    // manager to delete what went with the device.
    FTextureID = FSurfaceID = FDPTZTextureID = FDPTZSurfaceID = -1;
    FUploadSurfaceID = FUploadTextureID = FUploadLevelID = -1;
    FShaders.clear();
    FValid = false;
}

// The lock covers just the lookup. The returned pointer holds its own reference, so the surface
// outlives the unlock even if the manager drops its entry. The result is null without a manager or
// when the entry is gone or marked deleted.
ComPtr<IDirect3DSurface9> TKWImageShader::GetBaseSurface() {
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    if (!mgr) return nullptr;
    mgr->Lock();
    TKWDirectXSurface* s = mgr->GetSurface(FSurfaceID);
    ComPtr<IDirect3DSurface9> out = s && !s->Deleted ? s->Surface : nullptr;
    mgr->UnLock();
    return out;
}

void TKWImageShader::SetUseShader(bool AOn) {
    // The two modes need different resources, a texture with its level surface or a plain surface.
    // A real change therefore invalidates the stage, and the next Update builds the other kind.
    if (AOn != FUseShader) FValid = false;
    FUseShader = AOn;
}

void TKWImageShader::Clear() {
    FShaders.clear();
    FBlurShaderIndex = -1;
    SetUseShader(false);
}

// Drops the stage's own surface and the upload pair but leaves the zoom texture alone. Either the
// texture or the surface is deleted, not both, because in shader mode the two identifiers name one
// resource.
void TKWImageShader::ClearResources() {
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    if (mgr) {
        if (FTextureID >= 0) mgr->DeleteTexture(FTextureID);  // its level surface goes with it
        else if (FSurfaceID >= 0) mgr->DeleteSurface(FSurfaceID);
    }
    FTextureID = -1, FSurfaceID = -1;
    ClearUploadResources();
    // without its surface the stage is not valid: the next picture of the same size makes one again
    FValid = false;
}

// True means that the resources have to be remade. FValid takes part, so a picture of unchanged
// size and format still leads to a rebuild after a mode switch, an error or ClearResources.
bool TKWImageShader::CheckChanges(int32_t AWidth, int32_t AHeight, D3DFORMAT AFormat) const {
    return !(AWidth == FTextureSizeInt.cx && AHeight == FTextureSizeInt.cy && AFormat == FSurfaceFormat && FValid);
}

// Replaces the stage's surface with one for the given size and format. An empty size changes
// nothing, so the old surface stays in use. The new measures are recorded before anything is
// created, even if creation then fails; FValid tells whether they can be relied on.
void TKWImageShader::ReCreateResources(TSize ASurfaceSize, D3DFORMAT ASurfaceFormat, bool AHWImage) {
    if (ASurfaceSize.cx <= 0 || ASurfaceSize.cy <= 0) return;
    // One texel in texture coordinates: a 1920 x 1080 surface gives 1/1920 and 1/1080.
    FTexelSize = {1.0f / float(ASurfaceSize.cx), 1.0f / float(ASurfaceSize.cy)};
    FTextureSize = {float(ASurfaceSize.cx), float(ASurfaceSize.cy)};
    FTextureSizeInt = ASurfaceSize;
    FSurfaceFormat = ASurfaceFormat;
    // Makes UploadShaderMode clear the target to transparent before it draws the effect.
    FNeedAlpha = ASurfaceFormat == D3DFMT_A8R8G8B8;
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    try {
        if (!mgr || !FDirectX) throw Exception("No resource manager.");
        // A picture without planes in main memory gets no surface here. FValid stays false, so
        // each Update with such a picture comes this way again, reports a change and stops before
        // uploading.
        if (AHWImage) {
            FValid = false;
            ClearResources();
            return;
        }
        HRESULT hr;
        // In shader mode the surface is level 0 of a render-target texture: uploads write to it
        // through FSurfaceID, and the texture draws sample it through FTextureID.
        if (FUseShader) {
            if (FTextureID >= 0) mgr->DeleteTexture(FTextureID);
            else if (FSurfaceID >= 0) mgr->DeleteSurface(FSurfaceID);
            FSurfaceID = -1;
            hr = mgr->CreateTextureWithSurface(FDirectX, uint32_t(ASurfaceSize.cx), uint32_t(ASurfaceSize.cy), 1, D3DUSAGE_RENDERTARGET,
                                               ASurfaceFormat, D3DPOOL_DEFAULT, FTextureID, FSurfaceID);
        } else {
            // What is deleted may stem from the other mode: a texture takes its level surface
            // along, a plain surface is deleted by itself.
            if (FTextureID >= 0) mgr->DeleteTexture(FTextureID);
            else if (FSurfaceID >= 0) mgr->DeleteSurface(FSurfaceID);
            FTextureID = -1;
            if (ASurfaceFormat == BackBufferFormat())
                hr = mgr->CreateRenderTarget(FDirectX, uint32_t(ASurfaceSize.cx), uint32_t(ASurfaceSize.cy), ASurfaceFormat,
                                             D3DMULTISAMPLE_NONE, 0, 1, FSurfaceID);  // lockable: pictures are copied in
            else
                hr = mgr->CreateSurface(FDirectX, uint32_t(ASurfaceSize.cx), uint32_t(ASurfaceSize.cy), ASurfaceFormat, D3DPOOL_DEFAULT,
                                        FSurfaceID);
        }
        // While FValid is false, Update does not upload, and its next call runs the creation
        // again.
        FValid = !Failed(hr);
        if (!FValid) FErrorMsg = "Error!\n\rProc: ReCreateResources()\n\rMessage: " + DXGetErrorString9(hr);
    } catch (const std::exception& e) {
        FValid = false;
        FErrorMsg = e.what();
    }
}

// Records the picture's description with the surface and sets the surface's colour space from it.
// That has to happen before a StretchRect converts YUV to RGB, or the conversion would use the
// previous picture's matrix.
void TKWImageShader::StoreImageData(int32_t ASurfaceID, IKWImage* AImage) {
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    if (!mgr) return;
    mgr->Lock();
    if (TKWDirectXSurface* s = mgr->GetSurface(ASurfaceID); s && !s->Deleted) {
        // Resetting first keeps values of the previous picture from surviving where the new one
        // supplies none.
        s->ImageData.SetDefaults();
        s->ImageData.FillFromImage(AImage);
        ApplyColorSpace(s->Surface.Get(), s->ImageData.ColorSpaceData);
    }
    mgr->UnLock();
}

// The result says whether the resources were remade, not whether the upload worked: the first 1920
// x 1080 picture gives true, the next of the same kind false. ASurfaceFormat describes the stage's
// surface. In shader mode the picture may come in another format and is converted; in surface mode
// the two have to agree.
bool TKWImageShader::Update(const IKWImagePtr& AImage, D3DFORMAT ASurfaceFormat, bool ANeedBeginScene) {
    if (!AImage) return false;
    FHWImage = AImage->GetIsHWImage();
    bool result = false;
    // A hardware picture is uploaded like a software one when its planes are in main memory (an
    // NV12 frame); only one without them would need its own surface, which this platform lacks.
    const AVFrame* frame = AImage->GetAVFrame();
    const bool surfaceOnly = FHWImage && (!frame || !frame->data[0]);
    if (CheckChanges(AImage->GetWidthInPixels(), AImage->GetHeightInPixels(), ASurfaceFormat)) {
        result = true;
        ReCreateResources(TSize{AImage->GetWidthInPixels(), AImage->GetHeightInPixels()}, ASurfaceFormat, surfaceOnly);
    }
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    // Stops here after a failed creation and for pictures without planes in main memory.
    if (!mgr || FSurfaceID < 0 || !FValid) return result;
    // A picture of the hardware format is an NV12 frame in main memory here: it is copied like a
    // software one, but only onto its own adapter's device.
    if (FHWImage && AImage->GetHWAdapter() >= 0 && FDirectX && AImage->GetHWAdapter() != FDirectX->Adapter()) {
        // Giving the surface up also clears FValid, so the next picture from the right adapter
        // starts with a rebuild. A negative adapter number skips this check.
        ClearResources();
        return result;
    }
    // A picture that cannot be uploaded must not end the caller's render loop, so standard
    // exceptions stop here and the result still tells of a rebuild.
    try {
        if (FUseShader) UploadShaderMode(AImage.Get(), ANeedBeginScene);
        else UploadSurfaceMode(AImage.Get());
    } catch (const std::exception&) {
        // the previous frame stays visible
    }
    return result;
}

void TKWImageShader::UploadSurfaceMode(IKWImage* AImage) {
    if (GetSurfaceFormat(AImage) != FSurfaceFormat) return;  // a picture of a stale format is not copied
    ComPtr<IDirect3DSurface9> surface = GetBaseSurface();
    if (!surface) return;
    // The direct upload comes first; locking and copying is the way for surfaces or pictures it
    // does not take.
    if (!UpdateFromPicture(AImage, surface.Get())) {
        D3DLOCKED_RECT lr;
        if (const HRESULT hr = surface->LockRect(&lr, nullptr, 0); Failed(hr)) {
            ShowDirectXErrorMessage(hr);
        } else {
            MovePicture(AImage, static_cast<uint8_t*>(lr.pBits), lr.Pitch);
            surface->UnlockRect();
        }
    }
    StoreImageData(FSurfaceID, AImage);
}

// Deletes the surface that pictures are uploaded to and the texture they are converted into.
// FUploadLevelID is just reset, as that surface belongs to the texture.
void TKWImageShader::ClearUploadResources() {
    if (TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr()) {
        if (FUploadSurfaceID >= 0) mgr->DeleteSurface(FUploadSurfaceID);
        if (FUploadTextureID >= 0) mgr->DeleteTexture(FUploadTextureID);
    }
    FUploadSurfaceID = FUploadTextureID = FUploadLevelID = -1;
    FUploadFormat = D3DFMT_UNKNOWN;
}

// Takes a picture to the stage's texture in two or three steps. The planes go into an upload
// surface of the picture's own format. Without an effect that surface is stretched straight into
// the stage; with one it is first converted into an RGB texture, which the effect then samples
// while drawing into the stage.
void TKWImageShader::UploadShaderMode(IKWImage* AImage, bool ANeedBeginScene) {
    // The manager and FDirectX are used without checks below. Update calls this with FValid set,
    // which takes both to become true and is cleared when the device goes.
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    StoreImageData(FSurfaceID, AImage);
    const uint32_t w = uint32_t(FTextureSizeInt.cx), h = uint32_t(FTextureSizeInt.cy);
    const D3DFORMAT format = GetSurfaceFormat(AImage);
    // The picture's own surface and the converted texture stay from frame to frame while the
    // size and format do.
    if (FUploadSurfaceID >= 0 && (format != FUploadFormat || !(FUploadSize == FTextureSizeInt))) ClearUploadResources();
    // Reached with no surface on the first picture or after the line above dropped one, for
    // instance when YV12 gives way to YUY2 at the same size. Other frames reuse the one they have.
    if (FUploadSurfaceID < 0) {
        if (Failed(mgr->CreateSurface(FDirectX, w, h, format, D3DPOOL_DEFAULT, FUploadSurfaceID))) return;
        FUploadFormat = format;
        FUploadSize = FTextureSizeInt;
    }
    {
        // The manager stays locked for the lookup alone, not for the copy of the planes; the local
        // pointer keeps the surface alive meanwhile.
        mgr->Lock();
        TKWDirectXSurface* s = mgr->GetSurface(FUploadSurfaceID);
        ComPtr<IDirect3DSurface9> surface = s ? s->Surface : nullptr;
        mgr->UnLock();
        if (!surface) return;
        if (!UpdateFromPicture(AImage, surface.Get())) {
            D3DLOCKED_RECT lr;
            if (Failed(surface->LockRect(&lr, nullptr, 0))) return;
            MovePicture(AImage, static_cast<uint8_t*>(lr.pBits), lr.Pitch);
            surface->UnlockRect();
        }
    }
    // Has to come before either StretchRect below, as these convert with the colour space set
    // here.
    StoreImageData(FUploadSurfaceID, AImage);
    if (FShaders.empty()) {
        // the device converts YUV to the texture's RGB here
        FDirectX->StretchRect(FUploadSurfaceID, nullptr, FSurfaceID, nullptr, D3DTEXF_LINEAR);
        return;
    }
    if (FUploadTextureID < 0 && Failed(mgr->CreateTextureWithSurface(FDirectX, w, h, 1, D3DUSAGE_RENDERTARGET, BackBufferFormat(),
                                                                      D3DPOOL_DEFAULT, FUploadTextureID, FUploadLevelID)))
        return;
    // colour conversion only, no resampling
    FDirectX->StretchRect(FUploadSurfaceID, nullptr, FUploadLevelID, nullptr, D3DTEXF_POINT);
    // From here to DeActivateRenderTargetSurface drawing goes into the stage's surface, not the
    // back buffer. No return may be added in between without undoing the target and the viewport.
    FDirectX->ActivateRenderTargetSurface(FSurfaceID, true);
    IDirect3DDevice9* dev = FDirectX->D3DDevice();
    D3DVIEWPORT9 savedViewport;
    dev->GetViewport(&savedViewport);
    D3DVIEWPORT9 vp{0, 0, w, h, 0, 1};
    dev->SetViewport(&vp);
    // An effect that blends or leaves pixels out would otherwise show the previous frame through;
    // formats without alpha skip the clear.
    if (FNeedAlpha) dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    TKWShaderQuad quad;
    // The rectangle is in clip space, top at 1 and bottom at -1, so the quad covers the whole
    // target.
    BuildShaderQuad(quad, TKWDXRect(-1, 1, 1, -1), FTexelSize);
    // One effect runs per frame, the front one. The order of FShaders therefore decides what is
    // applied, and SetBlurShader works by changing that order.
    TKWSharpenShader& shader = *FShaders.front();
    mgr->Lock();
    TKWDirectXTexture* t = mgr->GetTexture(FUploadTextureID);
    ComPtr<IDirect3DTexture9> source = t ? t->Texture : nullptr;
    mgr->UnLock();
    shader.ApplyParams(FTextureSize, FTexelSize, source.Get());
    // without an effect the plain quad shows the converted picture
    FDirectX->SetTexture(source.Get());
    shader.Render(FDirectX, quad, ANeedBeginScene);
    FDirectX->SetTexture(nullptr);
    // The viewport is put back while the stage's surface is still the target, in the reverse order
    // of the setup.
    dev->SetViewport(&savedViewport);
    FDirectX->DeActivateRenderTargetSurface();
}

// Copies another managed surface into the stage instead of a picture. As above, true means that
// the resources were remade; an unknown, deleted or empty source gives false and changes nothing.
bool TKWImageShader::Update(int32_t ASurfaceID, D3DFORMAT /*ASurfaceFormat: the source's own is used*/) {
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    if (!mgr) return false;
    mgr->Lock();
    TKWDirectXSurface* s = mgr->GetSurface(ASurfaceID);
    bool named = s && !s->Deleted && s->Surface;
    // Size and format are copied out under the lock because the entry may change once it is
    // released.
    TSize size = named ? TSize{int32_t(s->Width), int32_t(s->Height)} : TSize{};
    D3DFORMAT format = named ? s->Format : D3DFMT_UNKNOWN;
    mgr->UnLock();
    if (!named) return false;
    bool result = false;
    if (CheckChanges(size.cx, size.cy, format)) {
        result = true;
        ReCreateResources(size, format, false);
    }
    if (!FValid) return result;
    // the copy is read with the source's colour description
    mgr->Lock();
    // Both entries are looked up again: the lock was released in between and ReCreateResources may
    // have replaced the target, so the earlier pointer cannot be relied on.
    TKWDirectXSurface* from = mgr->GetSurface(ASurfaceID);
    TKWDirectXSurface* to = mgr->GetSurface(FSurfaceID);
    if (from && to && !to->Deleted) {
        to->ImageData = from->ImageData;
        ApplyColorSpace(to->Surface.Get(), to->ImageData.ColorSpaceData);
    }
    mgr->UnLock();
    // FDirectX needs no check here, because FValid cannot be true without it.
    FDirectX->StretchRect(ASurfaceID, nullptr, FSurfaceID, nullptr, D3DTEXF_LINEAR);
    return result;
}

// Draws the whole surface into the panel. ANeedBeginScene is for callers outside a scene; Direct3D
// scenes do not nest, so a caller inside one passes false.
void TKWImageShader::Render(const TKWDXRect& APanel, bool ANeedBeginScene) {
    if (!FDirectX || FSurfaceID < 0) return;
    IDirect3DDevice9* dev = FDirectX->D3DDevice();
    if (ANeedBeginScene) dev->BeginScene();
    RECT dest = APanel;
    FDirectX->StretchRectToBackBuffer(FSurfaceID, nullptr, &dest, D3DTEXF_NONE);
    if (ANeedBeginScene) dev->EndScene();
}

void TKWImageShader::Render(const TKWDXRect& APanel, const TKWDXRect& AZoomArea, bool ANeedBeginScene) {
    if (!FDirectX || FSurfaceID < 0) return;
    IDirect3DDevice9* dev = FDirectX->D3DDevice();
    // The zoom area is given in pixels of the surface here, unlike the fractions RenderDigitalZoom
    // takes. Halves round to the even neighbour: 10.5 becomes 10 and 11.5 becomes 12.
    RECT zoom = CheckCornersParity(
        TRect{RoundEven(AZoomArea.Left()), RoundEven(AZoomArea.Top()), RoundEven(AZoomArea.Right()), RoundEven(AZoomArea.Bottom())});
    RECT dest = APanel;
    if (ANeedBeginScene) dev->BeginScene();
    FDirectX->StretchRectToBackBuffer(FSurfaceID, &zoom, &dest, D3DTEXF_LINEAR);
    if (ANeedBeginScene) dev->EndScene();
}

// Draws one textured rectangle in screen pixels; the scene has to be open already. ATex gives the
// texture corner for each panel corner, clockwise from the left top, which is all the rotated
// draws need to change. Direct3D 9 has pixel centres at whole coordinates, hence the half-pixel
// shift: a panel from 0 to 640 is drawn from -0.5 to 639.5.
void TKWImageShader::DrawQuad(const TKWDXRect& APanel, int32_t ATextureID, D3DCOLOR AColor, const float (&ATex)[4][2]) {
    if (!FDirectX || ATextureID < 0) return;
    IDirect3DDevice9* dev = FDirectX->D3DDevice();
    // corners on pixel edges, so that a panel of the frame's size maps texel to pixel
    const float l = APanel.Left() - 0.5f, t = APanel.Top() - 0.5f, r = APanel.Right() - 0.5f, b = APanel.Bottom() - 0.5f;
    // left-top, right-top, right-bottom, left-bottom as a fan
    TQuadVertex v[4] = {{l, t, FDirectX->DepthValue(), 1, AColor, ATex[0][0], ATex[0][1]},
                        {r, t, FDirectX->DepthValue(), 1, AColor, ATex[1][0], ATex[1][1]},
                        {r, b, FDirectX->DepthValue(), 1, AColor, ATex[2][0], ATex[2][1]},
                        {l, b, FDirectX->DepthValue(), 1, AColor, ATex[3][0], ATex[3][1]}};
    FDirectX->SetTextureID(ATextureID);
    dev->SetFVF(QuadFVF);
    // Two triangles share the first corner: left-top, right-top, right-bottom, then left-top,
    // right-bottom, left-bottom.
    dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(TQuadVertex));
    FDirectX->SetTexture(nullptr);
}

void TKWImageShader::RenderTexture(const TKWDXRect& APanel, bool ANeedBeginScene) {
    RenderTexture(APanel, TKWDXRect(0, 0, 1, 1), ANeedBeginScene);
}

// The colour goes into all four vertices; the other draws pass opaque white there. In surface mode
// FTextureID is -1, and DrawQuad then draws nothing.
void TKWImageShader::RenderTexture(const TKWDXRect& APanel, D3DCOLOR AColor, bool ANeedBeginScene) {
    if (!FDirectX) return;
    IDirect3DDevice9* dev = FDirectX->D3DDevice();
    if (ANeedBeginScene) dev->BeginScene();
    const float tex[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    DrawQuad(APanel, FTextureID, AColor, tex);
    if (ANeedBeginScene) dev->EndScene();
}

void TKWImageShader::RenderTexture(const TKWDXRect& APanel, const TKWDXRect& ATextCoords, bool ANeedBeginScene) {
    if (!FDirectX) return;
    IDirect3DDevice9* dev = FDirectX->D3DDevice();
    if (ANeedBeginScene) dev->BeginScene();
    // The coordinates are fractions of the texture: 0.25 to 0.75 both ways spreads the middle half
    // of the picture over the panel, at twice its size.
    const float l = ATextCoords.Left(), t = ATextCoords.Top(), r = ATextCoords.Right(), b = ATextCoords.Bottom();
    const float tex[4][2] = {{l, t}, {r, t}, {r, b}, {l, b}};
    DrawQuad(APanel, FTextureID, 0xFFFFFFFF, tex);
    if (ANeedBeginScene) dev->EndScene();
}

void TKWImageShader::RenderTextureLeftRotated(const TKWDXRect& APanel) {
    // The panel's left top shows the picture's right top, which is a quarter turn
    // counter-clockwise. No scene is opened here, so the caller needs one open.
    const float tex[4][2] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
    DrawQuad(APanel, FTextureID, 0xFFFFFFFF, tex);
}

void TKWImageShader::RenderTextureRightRotated(const TKWDXRect& APanel) {
    // The left top shows the picture's left bottom, a quarter turn clockwise; the scene is again
    // the caller's.
    const float tex[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    DrawQuad(APanel, FTextureID, 0xFFFFFFFF, tex);
}

// Draws the part of the picture given by AZoomArea in fractions of its size and returns the area
// actually shown, which differs from the request where it had to be put on the pixel grid. Shader
// mode samples the stage's texture, a resting zoom stretches the surface directly, and a moving
// zoom goes through a texture of AOriginalSize.
TKWDXRect TKWImageShader::RenderDigitalZoom(const TKWDXRect& APanel, const TKWDXRect& AZoomArea, TSize AOriginalSize, bool ANeedBeginScene,
                                            bool AAnimating) {
    if (!FDirectX) return AZoomArea;
    IDirect3DDevice9* dev = FDirectX->D3DDevice();
    if (ANeedBeginScene && Failed(dev->BeginScene())) return AZoomArea;
    // Ends the scene on each of the returns below, and does so just when it was begun here.
    struct TEnd {
        IDirect3DDevice9* Dev;
        bool On;
        ~TEnd() {
            if (On) Dev->EndScene();
        }
    } end{dev, ANeedBeginScene};
    // A texture can be sampled at fractional positions, so this way needs no pixel grid and shows
    // the area as requested.
    if (FUseShader) {
        RenderTexture(APanel, AZoomArea, false);
        return AZoomArea;
    }
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    // the zoom area on the even pixel grid of a picture of that size
    auto imageRect = [&](TSize ASize) {
        // Chroma of the YUV formats is shared by pairs of pixels, so edges go to even positions.
        // At a width of 1920, a left edge of 0.3333 is 639.9, floored to 639 and made 638; a right
        // edge of 0.6667 is 1280.06, raised to 1281 and made 1280.
        auto even = [](int32_t v) { return v - v % 2; };
        return TRect{even(int32_t(std::floor(AZoomArea.Left() * float(ASize.cx)))), even(int32_t(std::floor(AZoomArea.Top() * float(ASize.cy)))),
                     even(int32_t(std::ceil(AZoomArea.Right() * float(ASize.cx)))), even(int32_t(std::ceil(AZoomArea.Bottom() * float(ASize.cy))))};
    };
    if (!AAnimating) {
        RECT image = imageRect(FTextureSizeInt);
        RECT dest = APanel;
        FDirectX->StretchRectToBackBuffer(FSurfaceID, &image, &dest, D3DTEXF_LINEAR);
        if (mgr && FDPTZTextureID >= 0) mgr->DeleteTexture(FDPTZTextureID);
        FDPTZSurfaceID = -1;
        const float w = float(FTextureSizeInt.cx), h = float(FTextureSizeInt.cy);
        // Reports the snapped rectangle as fractions: the left edge 638 of 1920 comes back as
        // about 0.3323 where 0.3333 was asked for.
        return TKWDXRect(float(image.Left) / w, float(image.Top) / h, float(image.Right) / w, float(image.Bottom) / h);
    }
    if (AZoomArea.Width() >= 1 - 0.0001f && AZoomArea.Height() >= 1 - 0.0001f) {
        if (mgr && FDPTZTextureID >= 0) mgr->DeleteTexture(FDPTZTextureID);
        FDPTZSurfaceID = -1;
        // The whole picture needs no zoom texture. The scene is open by now, hence the false.
        Render(APanel, false);
        return AZoomArea;
    }
    if (!mgr) return AZoomArea;
    // The texture is kept while the animation runs and remade when the original size changes.
    if (FDPTZTextureID < 0 || !(AOriginalSize == FDPTZTextureSize)) {
        if (FDPTZTextureID >= 0) mgr->DeleteTexture(FDPTZTextureID);
        FDPTZSurfaceID = -1;
        if (AOriginalSize.cx <= 0 || AOriginalSize.cy <= 0 ||
            Failed(mgr->CreateTextureWithSurface(FDirectX, uint32_t(AOriginalSize.cx), uint32_t(AOriginalSize.cy), 1, D3DUSAGE_RENDERTARGET,
                                                 BackBufferFormat(), D3DPOOL_DEFAULT, FDPTZTextureID, FDPTZSurfaceID)))
            return AZoomArea;
        FDPTZTextureSize = AOriginalSize;
    }
    auto grown = [](TRect r, TSize ASize) {
        // Two extra pixels on each side, as filtering at the edge of the zoom area may read its
        // neighbours, and the rest of the texture is not refreshed. 638 to 1280 becomes 636 to
        // 1282, and an edge at 0 stays there.
        return TRect{std::max(0, r.Left - 2), std::max(0, r.Top - 2), std::min(ASize.cx, r.Right + 2), std::min(ASize.cy, r.Bottom + 2)};
    };
    // Both rectangles come from the same fractions, so the part lands at its own relative place in
    // the texture, and AZoomArea can serve as texture coordinates even where the two sizes differ.
    RECT from = grown(imageRect(FTextureSizeInt), FTextureSizeInt), to = grown(imageRect(AOriginalSize), AOriginalSize);
    FDirectX->StretchRect(FSurfaceID, &from, FDPTZSurfaceID, &to, D3DTEXF_POINT);
    const float l = AZoomArea.Left(), t = AZoomArea.Top(), r = AZoomArea.Right(), b = AZoomArea.Bottom();
    const float tex[4][2] = {{l, t}, {r, t}, {r, b}, {l, b}};
    // The coordinates are the requested ones, not the snapped ones, so a slow zoom moves by parts
    // of a pixel instead of jumping by two.
    DrawQuad(APanel, FDPTZTextureID, 0xFFFFFFFF, tex);
    return AZoomArea;
}

// Without a device, pixel shader 2.0 or the effect file this returns with the list and the mode as
// they were; no error is reported.
void TKWImageShader::AddSharpenShader(float APower, float AThreshold, int32_t AType) {
    if (!FDirectX || FDirectX->PixelShaderVesrion() < D3DPS_VERSION(2, 0)) return;
    const std::string file = KWSharpenEffectFile();
    // The overload with an error code makes a failing file query count as "not there" instead of
    // throwing.
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return;
    auto shader = std::make_unique<TKWSharpenShader>(FDirectX, file);
    shader->SetParams(APower, AThreshold, AType);
    FShaders.push_back(std::move(shader));
    // If the stage was in surface mode, this invalidates it, and the effect first shows after the
    // next Update has built a texture.
    SetUseShader(true);
}

void TKWImageShader::SetSharpenShaderParams(float APower, float AThreshold) {
    // Acts on the front effect, the one that is drawn, and makes its type stSharpen along with the
    // new values.
    if (!FShaders.empty()) FShaders.front()->SetParams(APower, AThreshold, TKWSharpenShader::stSharpen);
}

void TKWImageShader::RemoveSharpenShader() {
    if (FShaders.empty()) return;
    FShaders.erase(FShaders.begin());
    // Leaving shader mode invalidates the stage, so the next Update replaces the texture with a
    // plain surface.
    SetUseShader(false);
}

void TKWImageShader::AddBlurShader() {
    AddSharpenShader(0, 0, TKWSharpenShader::stGrayBlur);
    // The new effect is the last in the list. If nothing could be added to an empty list, 0 - 1
    // leaves the index at -1, which SetBlurShader takes as no blur.
    FBlurShaderIndex = int32_t(FShaders.size()) - 1;
}

void TKWImageShader::SetBlurShader(bool AEnable) {
    if (FBlurShaderIndex < 0 || FShaders.size() < 2) return;
    // Turning the list by one place brings the second effect to the front, where UploadShaderMode
    // picks it up: sharpen, blur becomes blur, sharpen. With fewer than two effects there is
    // nothing to swap.
    std::rotate(FShaders.begin(), FShaders.begin() + 1, FShaders.end());
    FBlurShaderEnabled = AEnable;
}

}  // namespace kw

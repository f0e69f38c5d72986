/*
 * Turns a rectangle into a closed outline of screen vertices, then draws it into the back buffer
 * as a blurred fill and, when opaque, as a line. The constructor and ReBuild go through Generate,
 * AddCorner and AddVertex to fill FCoords, and Render draws both shapes from that one list. Before
 * drawing, Render has CopyBackground save the covered pixels in the texture FBackGround, which
 * feeds the blur and lets Clear erase the result. FRect links these steps: it places the outline,
 * and once CopyBackground has cut it to the visible part it also says where the saved picture
 * belongs.
 */
#include "sdk/visual/overlay/KWRoundedRect.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "clientcommon/media/KWGPUSupport.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWDirectXResourceMgr.h"
#include "sdk/visual/render/KWShader.h"

namespace kw {

namespace {

constexpr double kPi = std::numbers::pi;

bool Opaque(double AAlpha) { return std::abs(AAlpha - 1) < 0.0001; }

}  // namespace

TKWRoundedRect::TKWRoundedRect(TKWDirectX* ADirectX, const TKWDXRect& ARect, TKWRoundedRectType AMode, double ARadius, int32_t AQuality)
    : FRect(TRect(ARect)), FMode(AMode), FRadius(ARadius), FQuality(AQuality), FDirectX(ADirectX) {
    FWidth = FRect.Right - FRect.Left;
    FHeight = FRect.Bottom - FRect.Top;
    Generate(1.0);
}

TKWRoundedRect::~TKWRoundedRect() {
    if (TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr()) mgr->DeleteTexture(FBackGround);
}

// Clear writes to the current FRect, so a caller that wants the old area erased has to call it
// before this. The saved picture itself is left untouched here.
void TKWRoundedRect::ReBuild(const TRect& ARect, TKWRoundedRectType AMode) {
    FMode = AMode;
    FPrevAlpha = 1.0;
    FRect = ARect;
    FWidth = FRect.Right - FRect.Left;
    FHeight = FRect.Bottom - FRect.Top;
    Generate(1.0);
}

void TKWRoundedRect::AddVertex(D3DXVECTOR2 APoint) {
    TKWScreenVertex v;
    v.x = APoint.x, v.y = APoint.y, v.z = 0, v.rhw = 1, v.color = DX_WHITE;
    // Maps the rectangle to 0..1: with edges at 20 and 120, x = 21 gives u = 0.01.
    v.u = FWidth ? (APoint.x - float(FRect.Left)) / float(FWidth) : 0;
    v.v = FHeight ? (APoint.y - float(FRect.Top)) / float(FHeight) : 0;
    FCoords.push_back(v);
}

// AJoin is the arc's first vertex, not its centre. With y pointing down, growing angles run
// clockwise on screen, so each arc ends where the next side of the outline begins. For ctLeftTop
// with AJoin (21, 29) and radius 8 the centre is (29, 29), and the arc goes from (21, 29) up to
// (29, 21).
void TKWRoundedRect::AddCorner(TCornerType ACorner, D3DXVECTOR2 AJoin) {
    const float r = float(FRadius);
    D3DXVECTOR2 c;
    double a0 = 0;
    switch (ACorner) {
    case TCornerType::ctLeftTop: c = {AJoin.x + r, AJoin.y}, a0 = kPi; break;
    case TCornerType::ctRightTop: c = {AJoin.x, AJoin.y + r}, a0 = 3 * kPi / 2; break;
    case TCornerType::ctRightBottom: c = {AJoin.x - r, AJoin.y}, a0 = 0; break;
    case TCornerType::ctLeftBottom: c = {AJoin.x, AJoin.y - r}, a0 = kPi / 2; break;
    }
    for (int32_t k = 0; k < FQuality; ++k) {
        // Dividing by FQuality - 1 puts a vertex on both ends of the quarter circle; Generate has
        // already turned away an FQuality below 2.
        const double a = a0 + k * (kPi / 2) / (FQuality - 1);
        AddVertex({c.x + r * float(std::cos(a)), c.y + r * float(std::sin(a))});
    }
}

void TKWRoundedRect::Generate(double AInset) {
    FCoords.clear();
    // a curve needs two vertices a corner; a rectangle without area has no outline
    if (FQuality < 2 || FWidth <= 0 || FHeight <= 0) return;
    FCoords.reserve(size_t(4 * FQuality + 1));
    const float L = float(FRect.Left), T = float(FRect.Top), R = float(FRect.Right), B = float(FRect.Bottom);
    const float r = float(FRadius), o = float(AInset);
    using enum TCornerType;
    switch (FMode) {
    // AInset applies to this mode alone. The vertices must be added clockwise, because the fill
    // and the line both connect them in list order.
    case rrtAllCornerRound:
        AddCorner(ctLeftTop, {L + o, T + r + o});
        AddCorner(ctRightTop, {R - r - o, T + o});
        AddCorner(ctRightBottom, {R - o, B - r - o});
        AddCorner(ctLeftBottom, {L + r + o, B - o});
        break;
    case rrtLeftCornersRound:
        AddCorner(ctLeftTop, {L, T + r});
        AddVertex({R, T});
        AddVertex({R, B});
        AddCorner(ctLeftBottom, {L + r, B - 1});
        break;
    case rrtRightCornersRound:
        AddVertex({L, T});
        AddCorner(ctRightTop, {R - r - 1, T});
        AddCorner(ctRightBottom, {R, B - r - 1});
        AddVertex({L, B});
        break;
    case rrtTopCornersRound:
        AddCorner(ctLeftTop, {L, T + r});
        AddCorner(ctRightTop, {R - r - 1, T});
        AddVertex({R, B});
        AddVertex({L, B});
        break;
    case rrtBottomCornersRound:
        AddVertex({L, T});
        AddVertex({R, T});
        AddCorner(ctRightBottom, {R, B - r - 1});
        AddCorner(ctLeftBottom, {L + r, B - 1});
        break;
    }
    // Repeating the first vertex lets the line strip draw the last side as well.
    FCoords.push_back(FCoords.front());
}

// Takes back buffer coordinates, like FRect, and stays in force until SetUsingDirtyRect(false).
// While no picture is saved, CopyBackground still takes the whole visible rectangle.
void TKWRoundedRect::SetDirtyRect(const TKWDXRect& ARect) {
    FDirtyRect = ARect;
    FUsingDirtyRect = true;
}

void TKWRoundedRect::CopyBackground() {
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    if (!mgr || !FDirectX || !FDirectX->D3DDevice()) return;
    const D3DPRESENT_PARAMETERS& pp = FDirectX->PresentParameters();
    // Cuts the rectangle to the back buffer, as a copy may not reach outside the surface: {120,
    // 80, 200, 160} on a 160 x 120 buffer leaves {120, 80, 160, 120}, a 40 x 40 picture.
    const TRect back{std::max(FRect.Left, 0), std::max(FRect.Top, 0), std::min(FRect.Right, int32_t(pp.BackBufferWidth)),
                     std::min(FRect.Bottom, int32_t(pp.BackBufferHeight))};
    if (back.Right <= back.Left || back.Bottom <= back.Top) return;
    IDirect3DDevice9* dev = FDirectX->D3DDevice();
    IDirect3DSurface9* backBuffer = FDirectX->BackBuffer();
    TKWDirectXTexture* texture = mgr->GetTexture(FBackGround);
    if (FUsingDirtyRect && texture) {
        const TRect dirty = TRect(FDirtyRect);
        const TRect part{std::max(back.Left, dirty.Left), std::max(back.Top, dirty.Top), std::min(back.Right, dirty.Right),
                         std::min(back.Bottom, dirty.Bottom)};
        if (part.Right <= part.Left || part.Bottom <= part.Top) return;
        ComPtr<IDirect3DSurface9> level;
        if (texture->Texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()) != D3D_OK) return;
        // The texture's origin is FRect's top left, so back buffer positions are shifted by it:
        // for FRect at (20, 20), a dirty part from 40 to 60 lands at 20 to 40 in the texture.
        const RECT into{part.Left - FRect.Left, part.Top - FRect.Top, part.Right - FRect.Left, part.Bottom - FRect.Top};
        dev->StretchRect(backBuffer, &part, level.Get(), &into, D3DTEXF_NONE);
        return;
    }
    mgr->DeleteTexture(FBackGround);
    // Direct3D 9 lets StretchRect write to a texture only if it is a render target, and those live
    // in the default pool.
    if (mgr->CreateTexture(FDirectX, uint32_t(back.Right - back.Left), uint32_t(back.Bottom - back.Top), 1, D3DUSAGE_RENDERTARGET,
                           D3DFORMAT(KWVideoFeatures().BackBufferFormat), D3DPOOL_DEFAULT, FBackGround) != D3D_OK)
        return;
    texture = mgr->GetTexture(FBackGround);
    ComPtr<IDirect3DSurface9> level;
    if (!texture || texture->Texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()) != D3D_OK ||
        dev->StretchRect(backBuffer, &back, level.Get(), nullptr, D3DTEXF_NONE) != D3D_OK) {
        // A texture that never received the picture must not stay, or Clear would paint its
        // contents over the video.
        mgr->DeleteTexture(FBackGround);
        return;
    }
    // only the visible part is kept and put back
    FRect = back;
}

void TKWRoundedRect::Clear() {
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    TKWDirectXTexture* texture = mgr ? mgr->GetTexture(FBackGround) : nullptr;
    if (!texture || !FDirectX || !FDirectX->D3DDevice()) return;
    ComPtr<IDirect3DSurface9> level;
    if (texture->Texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()) != D3D_OK) return;
    // The size comes from the texture, so the picture goes back pixel for pixel without scaling.
    const RECT into{FRect.Left, FRect.Top, FRect.Left + int32_t(texture->Width), FRect.Top + int32_t(texture->Height)};
    FDirectX->D3DDevice()->StretchRect(level.Get(), nullptr, FDirectX->BackBuffer(), &into, D3DTEXF_NONE);
}

void TKWRoundedRect::Render(TKWShader* ABlurShader, bool AUpdatBackground, double AAlpha) {
    // Besides the missing device, this catches the empty outline, for which the unsigned count - 2
    // below would wrap round.
    if (!FDirectX || !FDirectX->D3DDevice() || FCoords.size() < 3) return;
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    // The copy has to come before any drawing, or the frame's own pixels would end up in the saved
    // picture. For the same reason AUpdatBackground suits a back buffer that holds fresh video.
    if (AUpdatBackground || !(mgr && mgr->GetTexture(FBackGround))) CopyBackground();
    // FPrevAlpha takes only opaque values, so each translucent frame starts by putting the saved
    // picture back, which removes an outline drawn earlier.
    if (!Opaque(AAlpha) && Opaque(FPrevAlpha)) Clear();
    IDirect3DDevice9* dev = FDirectX->D3DDevice();
    const uint32_t count = uint32_t(FCoords.size());
    TKWDirectXEffect* effect = ABlurShader && mgr ? mgr->GetEffect(ABlurShader->EffectID()) : nullptr;
    ID3DXEffect* fx = effect && !effect->Deleted ? effect->Effect.Get() : nullptr;
    if (fx) {
        // No division by zero here: a rectangle without width or height has no vertices, and
        // Render has already returned.
        const float texInc[2] = {1.0f / float(FWidth), 1.0f / float(FHeight)}, texSize[2] = {float(FWidth), float(FHeight)};
        // An alpha of 1 gives 0.1 and 0.5 gives 0.05; zero or less takes the fixed 0.5.
        const float blurs = AAlpha > 0 ? float(AAlpha / 10) : 0.5f;
        const float color[4] = {FColor.r, FColor.g, FColor.b, FColor.a};
        if (D3DXHANDLE h = fx->GetParameterByName(nullptr, "texInc")) fx->SetFloatArray(h, texInc, 2);
        if (D3DXHANDLE h = fx->GetParameterByName(nullptr, "texSize")) fx->SetFloatArray(h, texSize, 2);
        if (D3DXHANDLE h = fx->GetParameterByName(nullptr, "blurs")) fx->SetFloat(h, blurs);
        if (D3DXHANDLE h = fx->GetParameterByName(nullptr, "blurcolor")) fx->SetFloatArray(h, color, 4);
        if (TKWDirectXTexture* t = mgr->GetTexture(FBackGround))
            if (D3DXHANDLE h = fx->GetParameterByName(nullptr, "OrigTex")) fx->SetTexture(h, t->Texture.Get());
        // an effect without the technique draws no blur
        if (D3DXHANDLE t = fx->GetTechniqueByName("Blur2"); t && fx->SetTechnique(t) == D3D_OK) {
            uint32_t passes = 0;
            // With flags 0 the effect saves the device state and End restores it, so the outline
            // below is not drawn with the blur's shaders. The parameters are set before BeginPass,
            // as later changes would need CommitChanges.
            if (fx->Begin(&passes, 0) == D3D_OK) {
                if (fx->BeginPass(0) == D3D_OK) {
                    dev->SetFVF(kScreenVertexFVF);
                    // A fan of n vertices has n - 2 triangles, all sharing the first vertex, which
                    // fills the outline because it is convex. With 33 vertices that is 31, the
                    // last one flat because of the closing vertex.
                    dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, count - 2, FCoords.data(), sizeof(TKWScreenVertex));
                    fx->EndPass();
                }
                fx->End();
            }
        }
    }
    if (Opaque(AAlpha)) {
        FDirectX->SetTexture(nullptr);
        // Colour and alpha both come from the texture factor, so the white stored in the vertices
        // does not show in the line.
        dev->SetRenderState(D3DRS_TEXTUREFACTOR, RoundedRectOutlineColor);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        dev->SetFVF(kScreenVertexFVF);
        dev->DrawPrimitiveUP(D3DPT_LINESTRIP, count - 1, FCoords.data(), sizeof(TKWScreenVertex));
        // Stage 0 is set to fixed values, not to those it had before; later fixed-function drawing
        // gets the texture modulated again.
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        FPrevAlpha = AAlpha;
    }
}

}  // namespace kw

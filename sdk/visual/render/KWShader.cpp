/*
 * Draws a picture through a post-processing effect onto a textured quad. The effect is held by its
 * number in the registered resource manager and looked up anew at each use, so without a live
 * effect setting parameters does nothing and drawing gives a plain quad. The order is SetParams,
 * which only stores, then ApplyParams, which hands the values to the effect, then Render. The
 * Render that takes a panel does the last two itself; the one that takes a ready quad leaves
 * ApplyParams to the caller.
 */
#include "sdk/visual/render/KWShader.h"

#include <cmath>

#include "platform/CodePage.h"
#include "platform/Dialogs.h"
#include "platform/d3d9/D3DX9.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWDirectXResourceMgr.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw {

void BuildShaderQuad(TKWShaderQuad& AQuad, const TKWDXRect& APanel, const TKWDXRect& ATextCoord, D3DXVECTOR2 ATexelSize) {
    // Pixel centres lie on whole coordinates, so the corners of the target sample texel corners:
    // half a texel on keeps every pixel on its own texel instead of between four of them.
    const float du = ATexelSize.x / 2, dv = ATexelSize.y / 2;
    // All four edges move the same way, so the mapped span keeps its size. At 256 texels du is
    // 1/512: 0..1 becomes about 0.00195..1.00195.
    const float l = ATextCoord.Left() + du, t = ATextCoord.Top() + dv, r = ATextCoord.Right() + du, b = ATextCoord.Bottom() + dv;
    AQuad[0] = {{APanel.Left(), APanel.Top(), 0}, {l, t}};
    AQuad[1] = {{APanel.Right(), APanel.Top(), 0}, {r, t}};
    AQuad[2] = {{APanel.Right(), APanel.Bottom(), 0}, {r, b}};
    AQuad[3] = {{APanel.Left(), APanel.Bottom(), 0}, {l, b}};
}

void BuildShaderQuad(TKWShaderQuad& AQuad, const TKWDXRect& APanel, D3DXVECTOR2 ATexelSize) {
    BuildShaderQuad(AQuad, APanel, TKWDXRect(0, 0, 1, 1), ATexelSize);
}

std::string KWSharpenEffectFile() { return DataPath() + "/KWSharpen.fx"; }

namespace {

// Gives a borrowed pointer: the manager's record holds the reference, so callers must not release
// it or keep it for later.
ID3DXEffect* EffectOf(int32_t AID) {
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    if (!mgr || AID < 0) return nullptr;
    TKWDirectXEffect* e = mgr->GetEffect(AID);
    return e && !e->Deleted ? e->Effect.Get() : nullptr;
}

}  // namespace

TKWShader::TKWShader(TKWDirectX* ADirectX, const std::string& AFile) : FDirectX(ADirectX) {
    FEffect = -1;
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    if (!mgr || !ADirectX) return;
    ComPtr<ID3DXBuffer> errors;
    HRESULT hr = mgr->CreateEffectFromFile(ADirectX, Utf8ToUtf16(AFile), nullptr, nullptr, 0, nullptr, FEffect, &errors);
    if (Failed(hr)) {
        // The failed call had FEffect as its output; going back to -1 keeps EffectOf and the
        // destructor from using a stray number.
        FEffect = -1;
        if (errors && errors->GetBufferSize())
            MessageBox(0, std::string(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize()), "Shader",
                       MB_OK | MB_ICONERROR);
    }
}

TKWShader::~TKWShader() {
    if (TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr(); mgr && FEffect >= 0) mgr->DeleteEffect(FEffect);
}

void TKWSharpenShader::SetParams(float APower, float AThreshold, int32_t AType) {
    if (!std::isnan(APower)) FPower = APower;
    if (!std::isnan(AThreshold)) FThreshold = AThreshold;
    FType = AType;
}

const char* TKWSharpenShader::TechniqueName() const {
    switch (FType) {
    // The tolerance covers both signs: 0.00005 picks the variant without a threshold, while 0.01
    // and -0.01 both pick "Sharpen".
    case stSharpen: return std::fabs(FThreshold) < 0.0001f ? "SharpenNoThreshold" : "Sharpen";
    case stEdgeDetect: return "EdgeDetect";
    case stGrayBlur: return "GrayBlur";
    default: return nullptr;
    }
}

void TKWSharpenShader::ApplyParams(TSize AImageSize, IDirect3DBaseTexture9* ATexture) {
    D3DXVECTOR2 size{float(AImageSize.cx), float(AImageSize.cy)};
    // A 640 x 480 image gives 1/640 and 1/480; a zero dimension gives 0 instead of an infinite
    // step.
    D3DXVECTOR2 texel{AImageSize.cx ? 1.0f / float(AImageSize.cx) : 0.0f, AImageSize.cy ? 1.0f / float(AImageSize.cy) : 0.0f};
    ApplyParams(size, texel, ATexture);
}

void TKWSharpenShader::ApplyParams(D3DXVECTOR2 ATextureSize, D3DXVECTOR2 ATexelSize, IDirect3DBaseTexture9* ATexture) {
    ID3DXEffect* fx = EffectOf(FEffect);
    if (!fx) return;
    // a parameter the file does not declare is not found, and the effect keeps its own value
    if (D3DXHANDLE h = fx->GetParameterByName(nullptr, "boost")) fx->SetFloat(h, FPower);
    if (D3DXHANDLE h = fx->GetParameterByName(nullptr, "sharpen_noise_threshold")) fx->SetFloat(h, FThreshold);
    const float texInc[2] = {ATexelSize.x, ATexelSize.y}, texSize[2] = {ATextureSize.x, ATextureSize.y};
    if (D3DXHANDLE h = fx->GetParameterByName(nullptr, "texInc")) fx->SetFloatArray(h, texInc, 2);
    if (D3DXHANDLE h = fx->GetParameterByName(nullptr, "texSize")) fx->SetFloatArray(h, texSize, 2);
    if (D3DXHANDLE h = fx->GetParameterByName(nullptr, "OrigTex")) fx->SetTexture(h, ATexture);
    if (const char* name = TechniqueName())
        if (D3DXHANDLE t = fx->GetTechniqueByName(name)) fx->SetTechnique(t);
}

void TKWSharpenShader::Render(TKWDirectX* ADirectX, const TKWShaderQuad& AShaderQuad, bool ANeedBeginScene) {
    if (!ADirectX || !ADirectX->D3DDevice()) return;
    IDirect3DDevice9* dev = ADirectX->D3DDevice();
    dev->SetFVF(KWShaderVertexFVF);
    // the quad is in clip space
    D3DMATRIX world, view, proj;
    // These three transforms are put back after the draw. The FVF set above is not, so later
    // drawing has to set its own.
    dev->GetTransform(D3DTS_WORLD, &world), dev->GetTransform(D3DTS_VIEW, &view), dev->GetTransform(D3DTS_PROJECTION, &proj);
    const D3DMATRIX& id = ADirectX->IdMatrix();
    dev->SetTransform(D3DTS_WORLD, &id), dev->SetTransform(D3DTS_VIEW, &id), dev->SetTransform(D3DTS_PROJECTION, &id);
    // Direct3D 9 scenes do not nest, so a caller already inside one passes false.
    if (ANeedBeginScene) dev->BeginScene();
    ID3DXEffect* fx = EffectOf(FEffect);
    uint32_t passes = 0;
    // Each closing call depends on the success of its opening call; the quad is drawn in either
    // case.
    bool begun = fx && fx->Begin(&passes, 0) == D3D_OK;
    bool inPass = begun && fx->BeginPass(0) == D3D_OK;
    // The 2 counts triangles, not vertices: corners 0-1-2 and 0-2-3, read at a stride of 20 bytes.
    dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, AShaderQuad, sizeof(TKWShaderVertex));
    if (inPass) fx->EndPass();
    if (begun) fx->End();
    if (ANeedBeginScene) dev->EndScene();
    dev->SetTransform(D3DTS_WORLD, &world), dev->SetTransform(D3DTS_VIEW, &view), dev->SetTransform(D3DTS_PROJECTION, &proj);
}

void TKWSharpenShader::Render(TKWDirectX* ADirectX, const TKWDXRect& APanel, TSize AImageSize, const TKWDXRect& ATextCoords,
                              IDirect3DBaseTexture9* ATexture, bool ANeedBeginScene) {
    TKWShaderQuad quad;
    D3DXVECTOR2 texel{AImageSize.cx ? 1.0f / float(AImageSize.cx) : 0.0f, AImageSize.cy ? 1.0f / float(AImageSize.cy) : 0.0f};
    BuildShaderQuad(quad, APanel, ATextCoords, texel);
    // Has to come before the draw, so that the values and the technique are in place when the
    // effect begins.
    ApplyParams(AImageSize, ATexture);
    Render(ADirectX, quad, ANeedBeginScene);
}

}  // namespace kw

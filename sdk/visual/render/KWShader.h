#pragma once
// Effect files run on a device: TKWShader compiles one through the resource manager (which keeps
// it across device resets); TKWSharpenShader drives the picture post-processing effect of
// "KWSharpen.fx" in the data folder (sharpening with or without a noise threshold, edge
// detection, gray blur). The effect file is GLSL in sections (platform/d3d9/D3DX9.h).
//
// Threads: used on the device's thread only.

#include <cstdint>
#include <string>

#include "clientcommon/media/KWRect.h"
#include "platform/D3DX9Math.h"
#include "platform/Types.h"
#include "platform/d3d9/D3D9.h"

namespace kw {

class TKWDirectX;

struct TKWShaderVertex {
    D3DXVECTOR3 Position;
    D3DXVECTOR2 Tex;
};
static_assert(sizeof(TKWShaderVertex) == 20);
constexpr uint32_t KWShaderVertexFVF = D3DFVF_XYZ | D3DFVF_TEX1;

// Left-top, right-top, right-bottom, left-bottom; drawn as a fan of two triangles.
using TKWShaderQuad = TKWShaderVertex[4];
// The texture coordinates move by half a texel (ATexelSize / 2), so that a quad over a target of
// the texture's size maps texel to pixel.
void BuildShaderQuad(TKWShaderQuad& AQuad, const TKWDXRect& APanel, const TKWDXRect& ATextCoord, D3DXVECTOR2 ATexelSize);
void BuildShaderQuad(TKWShaderQuad& AQuad, const TKWDXRect& APanel, D3DXVECTOR2 ATexelSize);

// The sharpen effect's file name in the data folder.
std::string KWSharpenEffectFile();

class TKWShader {
public:
    // Compiles AFile for ADirectX's device; a file that does not compile shows the compiler's text
    // in a message box and leaves EffectID -1. The object exists either way.
    TKWShader(TKWDirectX* ADirectX, const std::string& AFile);
    virtual ~TKWShader();
    TKWShader(const TKWShader&) = delete;
    TKWShader& operator=(const TKWShader&) = delete;
    int32_t EffectID() const { return FEffect; }

protected:
    TKWDirectX* FDirectX;
    int32_t FEffect = -1;
};

class TKWSharpenShader : public TKWShader {
public:
    enum : int32_t { stSharpen = 0, stEdgeDetect = 1, stGrayBlur = 2 };
    using TKWShader::TKWShader;

    // A NaN power or threshold keeps the stored value; the type is always stored.
    void SetParams(float APower, float AThreshold, int32_t AType);
    float Power() const { return FPower; }
    float Threshold() const { return FThreshold; }
    int32_t Type() const { return FType; }
    // "boost", "sharpen_noise_threshold", "texInc", "texSize" and "OrigTex", then the technique by
    // type (a type outside 0..2 keeps the effect's current one). Nothing without an effect.
    void ApplyParams(TSize AImageSize, IDirect3DBaseTexture9* ATexture);
    void ApplyParams(D3DXVECTOR2 ATextureSize, D3DXVECTOR2 ATexelSize, IDirect3DBaseTexture9* ATexture);
    // The technique the parameters select, nullptr for a type outside 0..2.
    const char* TechniqueName() const;
    // Draws the quad through pass 0 of the effect, or with the device's own states without one.
    void Render(TKWDirectX* ADirectX, const TKWShaderQuad& AShaderQuad, bool ANeedBeginScene);
    void Render(TKWDirectX* ADirectX, const TKWDXRect& APanel, TSize AImageSize, const TKWDXRect& ATextCoords,
                IDirect3DBaseTexture9* ATexture, bool ANeedBeginScene);

private:
    int32_t FType = stSharpen;
    float FPower = 0;
    float FThreshold = 0;
};

}  // namespace kw

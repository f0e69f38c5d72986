#pragma once
// The per-monitor stage that moves decoded pictures onto one device and draws them into a panel of
// the back buffer. Surface mode keeps the picture in its own format (YUY2, YV12, NV12, L8,
// X8R8G8B8, R5G6B5) and lets the device's StretchRect convert it when it draws; shader mode
// converts it once per frame into a render-target texture of the back-buffer format, optionally
// through the first effect shader (sharpen, edge, blur), and draws a textured quad. Digital zoom
// stretches only the visible region at rest and uses a filtered zoom texture while animating.
//
// Every surface and texture is a resource-manager identifier. On upload the picture's rotation and
// colour description (range and matrix of its AVFrame) go with the surface, and the surface's
// colour space is set from them, so that YUV becomes RGB as the frame says.
//
// Threads: used on the thread that owns the monitor's device; GetBaseSurface takes the resource
// manager's lock.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clientcommon/media/KWImage.h"
#include "clientcommon/media/KWRect.h"
#include "platform/Types.h"
#include "platform/d3d9/D3D9.h"
#include "sdk/visual/render/KWShader.h"

namespace kw {

class TKWDirectX;

// The Direct3D format a picture's pixels are kept in: gray L8, RGB X8R8G8B8, YUYV "YUY2", planar
// 4:2:0 "YV12", DXVA "NV12", RGB16 R5G6B5. EKWImage "IKWImage. Cannot match pixelformat." for any
// other.
D3DFORMAT GetSurfaceFormat(IKWImage* AImage);

class TKWImageShader {
public:
    TKWImageShader(TKWDirectX* ADirectX, bool AShaderMode);
    TKWImageShader(TKWDirectX* ADirectX, bool AShaderMode, TSize ASurfaceSize, D3DFORMAT ASurfaceFormat);
    ~TKWImageShader();
    TKWImageShader(const TKWImageShader&) = delete;
    TKWImageShader& operator=(const TKWImageShader&) = delete;

    bool Valid() const { return FValid; }
    TKWDirectX* DirectX() const { return FDirectX; }
    const std::string& ErrorMsg() const { return FErrorMsg; }
    bool UseShader() const { return FUseShader; }
    int32_t SurfaceID() const { return FSurfaceID; }
    int32_t TextureID() const { return FTextureID; }
    TSize SurfaceSize() const { return FTextureSizeInt; }
    int32_t ShaderCount() const { return int32_t(FShaders.size()); }
    TKWSharpenShader* Shader(int32_t AIndex) const { return FShaders[size_t(AIndex)].get(); }
    D3DFORMAT SurfaceFormat() const { return FSurfaceFormat; }
    bool HWImage() const { return FHWImage; }
    int32_t DPTZTextureID() const { return FDPTZTextureID; }

    // The frame surface (with a reference), or null.
    ComPtr<IDirect3DSurface9> GetBaseSurface();
    // No effect shaders, surface mode.
    void Clear();
    // Deletes the frame texture (or surface); the next picture makes it anew.
    void ClearResources();
    void ForceUseShaderMode() { FUseShader = true; }

    // Uploads a picture; true when the frame resources were made anew (size, format or validity
    // changed). A picture whose format is not ASurfaceFormat is not copied in surface mode.
    bool Update(const IKWImagePtr& AImage, D3DFORMAT ASurfaceFormat, bool ANeedBeginScene);
    // Uploads the whole of another managed surface.
    bool Update(int32_t ASurfaceID, D3DFORMAT ASurfaceFormat);

    // Surface mode: the whole frame, or AZoomArea (frame pixels, rounded half to even and made
    // even) stretched into APanel.
    void Render(const TKWDXRect& APanel, bool ANeedBeginScene);
    void Render(const TKWDXRect& APanel, const TKWDXRect& AZoomArea, bool ANeedBeginScene);
    // Shader mode: the frame texture on a quad of APanel.
    void RenderTexture(const TKWDXRect& APanel, bool ANeedBeginScene);
    void RenderTexture(const TKWDXRect& APanel, D3DCOLOR AColor, bool ANeedBeginScene);
    void RenderTexture(const TKWDXRect& APanel, const TKWDXRect& ATextCoords, bool ANeedBeginScene);
    // AZoomArea in 0..1 of the frame; answers the area actually shown.
    TKWDXRect RenderDigitalZoom(const TKWDXRect& APanel, const TKWDXRect& AZoomArea, TSize AOriginalSize, bool ANeedBeginScene,
                                bool AAnimating);
    void RenderTextureLeftRotated(const TKWDXRect& APanel);
    void RenderTextureRightRotated(const TKWDXRect& APanel);

    // Only on a device of pixel shader 2.0 or better, and when the effect file exists.
    void AddSharpenShader(float APower, float AThreshold, int32_t AType);
    void SetSharpenShaderParams(float APower, float AThreshold);
    void RemoveSharpenShader();
    void AddBlurShader();
    // Swaps the first two shaders (whatever AEnable says) once a blur shader was added.
    void SetBlurShader(bool AEnable);
    bool BlurShaderEnabled() const { return FBlurShaderEnabled; }

private:
    void ReCreateResources(TSize ASurfaceSize, D3DFORMAT ASurfaceFormat, bool AHWImage);
    bool CheckChanges(int32_t AWidth, int32_t AHeight, D3DFORMAT AFormat) const;
    void SetUseShader(bool AOn);
    void OnDirectXReset(TKWDirectX& ADirectX);
    void OnDirectXDestroy(TKWDirectX& ADirectX);
    void UploadShaderMode(IKWImage* AImage, bool ANeedBeginScene);
    void UploadSurfaceMode(IKWImage* AImage);
    void DrawQuad(const TKWDXRect& APanel, int32_t ATextureID, D3DCOLOR AColor, const float (&ATex)[4][2]);
    void StoreImageData(int32_t ASurfaceID, IKWImage* AImage);
    void ClearUploadResources();

    bool FValid = false;
    std::vector<std::unique_ptr<TKWSharpenShader>> FShaders;
    TKWDirectX* FDirectX;
    bool FHWImage = false;
    std::string FErrorMsg;
    bool FNeedAlpha = false;
    int32_t FSurfaceID = -1;
    bool FUseShader = false;
    D3DXVECTOR2 FTexelSize{0, 0};
    int32_t FTextureID = -1;
    D3DXVECTOR2 FTextureSize{0, 0};
    D3DFORMAT FSurfaceFormat = D3DFMT_UNKNOWN;
    TSize FTextureSizeInt{-1, -1};
    int32_t FBlurShaderIndex = -1;
    bool FBlurShaderEnabled = false;
    int32_t FDPTZTextureID = -1, FDPTZSurfaceID = -1;
    TSize FDPTZTextureSize{-1, -1};
    // Shader mode: the picture in its own format and its conversion, kept while size and format stay.
    int32_t FUploadSurfaceID = -1, FUploadTextureID = -1, FUploadLevelID = -1;
    D3DFORMAT FUploadFormat = D3DFMT_UNKNOWN;
    TSize FUploadSize{-1, -1};
};

}  // namespace kw

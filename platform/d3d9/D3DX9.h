#pragma once
// The D3DX 9 helpers the visual library uses, over the Direct3D layer: sprites, fonts (FreeType
// glyphs of a face fontconfig finds, DejaVu Sans when the name is not installed), effects (GLSL
// programs with techniques and named parameters) and textures from picture files (JPEG, PNG, BMP
// and DDS, decoded by FFmpeg). Every object draws through the public device interface, on the
// thread that holds the device (see D3D9.h).
//
// An effect's source is ours, not HLSL: GLSL ES 3.00 fragment code in sections. Text before the
// first "#technique <Name>" line is shared (uniforms, functions); each section is one technique of
// one pass and defines `vec4 PixelMain()`. The code reads `vColor` (the vertex colour) and `vTex`
// (texture coordinates of set 0), samples textures through `kwSample(sampler, uv)` and returns
// R, G, B, A. Parameters are its uniforms by name.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/D3DX9Math.h"
#include "platform/WinText.h"
#include "platform/d3d9/D3D9.h"

namespace kw {

using D3DXHANDLE = const char*;

constexpr uint32_t D3DX_DEFAULT = 0xFFFFFFFFu;
constexpr uint32_t D3DX_DEFAULT_NONPOW2 = 0xFFFFFFFEu;
constexpr uint32_t D3DX_FROM_FILE = 0xFFFFFFFDu;
constexpr uint32_t D3DX_FILTER_NONE = 1;
constexpr uint32_t D3DX_FILTER_POINT = 2;
constexpr uint32_t D3DX_FILTER_LINEAR = 3;
constexpr uint32_t D3DX_FILTER_TRIANGLE = 4;
constexpr uint32_t D3DX_FILTER_BOX = 5;

constexpr uint32_t D3DXSPRITE_DONOTSAVESTATE = 0x1;
constexpr uint32_t D3DXSPRITE_DONOTMODIFY_RENDERSTATE = 0x2;
constexpr uint32_t D3DXSPRITE_OBJECTSPACE = 0x4;
constexpr uint32_t D3DXSPRITE_ALPHABLEND = 0x10;
constexpr uint32_t D3DXSPRITE_SORT_TEXTURE = 0x20;

enum D3DXIMAGE_FILEFORMAT : uint32_t { D3DXIFF_BMP = 0, D3DXIFF_JPG = 1, D3DXIFF_TGA = 2, D3DXIFF_PNG = 3, D3DXIFF_DDS = 4 };

struct D3DXIMAGE_INFO {
    uint32_t Width = 0, Height = 0, Depth = 1, MipLevels = 1;
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    D3DRESOURCETYPE ResourceType = D3DRTYPE_TEXTURE;
    D3DXIMAGE_FILEFORMAT ImageFileFormat = D3DXIFF_BMP;
};

struct D3DXFONT_DESC {
    int32_t Height = 0;
    uint32_t Width = 0, Weight = 0, MipLevels = 0;
    BOOL Italic = 0;
    uint8_t CharSet = 0, OutputPrecision = 0, Quality = 0, PitchAndFamily = 0;
    char FaceName[32] = {};
};

// The metrics of a font in pixels, as GetTextMetrics gives them.
struct TEXTMETRICA {
    int32_t tmHeight = 0, tmAscent = 0, tmDescent = 0, tmInternalLeading = 0, tmExternalLeading = 0, tmAveCharWidth = 0,
            tmMaxCharWidth = 0, tmWeight = 0;
};

struct ID3DXBuffer : IUnknown {
    static constexpr GUID IID = KW_GUID("{8BA5FB08-5195-40E2-AC58-0D989C3A0102}");
    virtual void* GetBufferPointer() = 0;
    virtual uint32_t GetBufferSize() = 0;
};

struct ID3DXSprite : IUnknown {
    static constexpr GUID IID = KW_GUID("{BA0B762D-7D28-43EC-B9DC-2F84443B0614}");
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    virtual HRESULT GetTransform(D3DXMATRIX* pTransform) = 0;
    virtual HRESULT SetTransform(const D3DXMATRIX* pTransform) = 0;
    virtual HRESULT Begin(uint32_t Flags) = 0;
    // The texture's rectangle (all of it when null) with its pCenter at pPosition (origin when
    // null), each texel times Color; queued until Flush or End.
    virtual HRESULT Draw(IDirect3DTexture9* pTexture, const RECT* pSrcRect, const D3DXVECTOR3* pCenter,
                         const D3DXVECTOR3* pPosition, D3DCOLOR Color) = 0;
    virtual HRESULT Flush() = 0;
    virtual HRESULT End() = 0;
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;
};

struct ID3DXFont : IUnknown {
    static constexpr GUID IID = KW_GUID("{D79DBB70-5F21-4D36-BBC2-FF525C213CDC}");
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    virtual HRESULT GetDescA(D3DXFONT_DESC* pDesc) = 0;
    virtual BOOL GetTextMetricsA(TEXTMETRICA* pTextMetrics) = 0;
    virtual HRESULT PreloadCharacters(uint32_t First, uint32_t Last) = 0;
    virtual HRESULT PreloadTextW(const char16_t* pString, int32_t Count) = 0;
    // Lays the text out in pRect with the DT_ format and draws it (through pSprite when given);
    // answers the text's height, 0 on failure. DT_CALCRECT only sets pRect's right and bottom.
    // Count -1: up to the terminating zero.
    virtual int32_t DrawTextA(ID3DXSprite* pSprite, const char* pString, int32_t Count, RECT* pRect, uint32_t Format,
                              D3DCOLOR Color) = 0;
    virtual int32_t DrawTextW(ID3DXSprite* pSprite, const char16_t* pString, int32_t Count, RECT* pRect, uint32_t Format,
                              D3DCOLOR Color) = 0;
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;
};

struct ID3DXEffect : IUnknown {
    static constexpr GUID IID = KW_GUID("{F6CEB4B3-4E4C-40DD-B883-8D8DE5EA0CD5}");
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    // Null when no technique or parameter has the name.
    virtual D3DXHANDLE GetTechniqueByName(const char* pName) = 0;
    virtual D3DXHANDLE GetParameterByName(D3DXHANDLE hParent, const char* pName) = 0;
    virtual HRESULT SetTechnique(D3DXHANDLE hTechnique) = 0;
    virtual D3DXHANDLE GetCurrentTechnique() = 0;
    virtual HRESULT SetFloat(D3DXHANDLE hParameter, float f) = 0;
    virtual HRESULT SetFloatArray(D3DXHANDLE hParameter, const float* pf, uint32_t Count) = 0;
    virtual HRESULT SetInt(D3DXHANDLE hParameter, int32_t n) = 0;
    virtual HRESULT SetBool(D3DXHANDLE hParameter, BOOL b) = 0;
    virtual HRESULT SetVector(D3DXHANDLE hParameter, const D3DXVECTOR4* pVector) = 0;
    virtual HRESULT SetMatrix(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix) = 0;
    virtual HRESULT SetTexture(D3DXHANDLE hParameter, IDirect3DBaseTexture9* pTexture) = 0;
    virtual HRESULT Begin(uint32_t* pPasses, uint32_t Flags) = 0;
    virtual HRESULT BeginPass(uint32_t Pass) = 0;
    virtual HRESULT CommitChanges() = 0;
    virtual HRESULT EndPass() = 0;
    virtual HRESULT End() = 0;
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;
};

HRESULT D3DXCreateBuffer(uint32_t NumBytes, ID3DXBuffer** ppBuffer);
HRESULT D3DXCreateSprite(IDirect3DDevice9* pDevice, ID3DXSprite** ppSprite);

// The face is found through fontconfig by name, weight and slant; Height as the platform's font
// height (positive: cell height, negative: character height). D3DXERR_INVALIDDATA, with a line
// on the debug output, when no font file can be found or FreeType cannot read it.
HRESULT D3DXCreateFontA(IDirect3DDevice9* pDevice, int32_t Height, uint32_t Width, uint32_t Weight, uint32_t MipLevels, BOOL Italic,
                        uint32_t CharSet, uint32_t OutputPrecision, uint32_t Quality, uint32_t PitchAndFamily, const char* pFaceName,
                        ID3DXFont** ppFont);
HRESULT D3DXCreateFontW(IDirect3DDevice9* pDevice, int32_t Height, uint32_t Width, uint32_t Weight, uint32_t MipLevels, BOOL Italic,
                        uint32_t CharSet, uint32_t OutputPrecision, uint32_t Quality, uint32_t PitchAndFamily, const char16_t* pFaceName,
                        ID3DXFont** ppFont);
// The font file a face name resolves to, "" when there is none (what D3DXCreateFont uses).
std::string KWFindFontFile(const std::string& AFaceName, uint32_t AWeight, bool AItalic);
// Limits font lookup to these folders (tests); an empty list goes back to the system's fonts.
void KWSetFontFolders(const std::vector<std::string>& AFolders);

// E_FAIL with the compiler's messages in *ppCompilationErrors when a technique does not compile;
// D3DXERR_INVALIDDATA for a source without techniques or a file that cannot be read.
HRESULT D3DXCreateEffect(IDirect3DDevice9* pDevice, const void* pSrcData, uint32_t SrcDataLen, const void* pDefines, void* pInclude,
                         uint32_t Flags, void* pPool, ID3DXEffect** ppEffect, ID3DXBuffer** ppCompilationErrors);
HRESULT D3DXCreateEffectFromFileA(IDirect3DDevice9* pDevice, const char* pSrcFile, const void* pDefines, void* pInclude, uint32_t Flags,
                                  void* pPool, ID3DXEffect** ppEffect, ID3DXBuffer** ppCompilationErrors);
HRESULT D3DXCreateEffectFromFileW(IDirect3DDevice9* pDevice, const char16_t* pSrcFile, const void* pDefines, void* pInclude,
                                  uint32_t Flags, void* pPool, ID3DXEffect** ppEffect, ID3DXBuffer** ppCompilationErrors);

// Width and Height: D3DX_DEFAULT takes the picture's size rounded up to powers of two,
// D3DX_DEFAULT_NONPOW2 (or 0) the picture's size. MipLevels: 0 or D3DX_DEFAULT a full chain,
// D3DX_FROM_FILE one. Format D3DFMT_UNKNOWN or D3DX_DEFAULT: A8R8G8B8. Filter: how the picture is
// fitted (D3DX_FILTER_NONE puts it at the top left unscaled). ColorKey: texels of that ARGB
// colour become transparent black (0 for none). D3DXERR_INVALIDDATA for data that is no picture.
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, const void* pSrcData, uint32_t SrcDataSize, uint32_t Width,
                                            uint32_t Height, uint32_t MipLevels, uint32_t Usage, D3DFORMAT Format, D3DPOOL Pool,
                                            uint32_t Filter, uint32_t MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                            void* pPalette, IDirect3DTexture9** ppTexture);
HRESULT D3DXCreateTextureFromFileExA(IDirect3DDevice9* pDevice, const char* pSrcFile, uint32_t Width, uint32_t Height, uint32_t MipLevels,
                                     uint32_t Usage, D3DFORMAT Format, D3DPOOL Pool, uint32_t Filter, uint32_t MipFilter,
                                     D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo, void* pPalette, IDirect3DTexture9** ppTexture);
HRESULT D3DXCreateTextureFromFileExW(IDirect3DDevice9* pDevice, const char16_t* pSrcFile, uint32_t Width, uint32_t Height,
                                     uint32_t MipLevels, uint32_t Usage, D3DFORMAT Format, D3DPOOL Pool, uint32_t Filter,
                                     uint32_t MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo, void* pPalette,
                                     IDirect3DTexture9** ppTexture);
HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* pDevice, const void* pSrcData, uint32_t SrcDataSize,
                                          IDirect3DTexture9** ppTexture);
HRESULT D3DXGetImageInfoFromFileInMemory(const void* pSrcData, uint32_t SrcDataSize, D3DXIMAGE_INFO* pSrcInfo);

}  // namespace kw

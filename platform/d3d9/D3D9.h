#pragma once
// The Direct3D 9 interfaces the visual library draws through, drawn by OpenGL ES 3.0 over EGL.
//
// A device renders offscreen (an EGL context without a surface, every target a framebuffer
// object) and presents into X11 windows handed in as HWNDs (an EGL window surface per window,
// when the Direct3D object was made on an X11 display). On a machine without a GPU Mesa's
// software rasteriser serves the same code.
//
// Threads: a device's GL context is current on one thread at a time. Every device call takes the
// device's lock and makes the context current on the calling thread; a thread that is done with
// a device that another thread will use next calls IKWDirect3DDevice9Ext::ReleaseThread (the
// Direct3D manager does so when it hands a device over). Off-screen plain surfaces of the YUV
// formats and system-memory surfaces live in main memory: creating, locking and filling them
// touches no GL state, so decoding threads may do it while the window thread draws.
//
// Pixels in main memory are in Direct3D's layout (A8R8G8B8 is B, G, R, A in memory, rows top
// first); GL textures hold the same bytes, so uploads and read-backs copy rows unchanged.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ComBase.h"
#include "platform/D3D9Types.h"

namespace kw {

struct IDirect3D9;
struct IDirect3DDevice9;
struct IDirect3DSurface9;
struct IDirect3DTexture9;
struct IDirect3DSwapChain9;

struct IDirect3DResource9 : IUnknown {
    static constexpr GUID IID = KW_GUID("{05EEC05D-8F7D-4362-B999-D1BAF357C704}");
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    virtual uint32_t SetPriority(uint32_t PriorityNew) = 0;
    virtual uint32_t GetPriority() = 0;
    virtual void PreLoad() = 0;
    virtual D3DRESOURCETYPE GetType() = 0;
};

struct IDirect3DSurface9 : IDirect3DResource9 {
    static constexpr GUID IID = KW_GUID("{0CFBAF3A-9FF6-429A-99B3-A2796AF8B89B}");
    // The texture or swap chain the surface belongs to (riid IDirect3DTexture9 or
    // IDirect3DSwapChain9); E_NOINTERFACE for a stand-alone surface.
    virtual HRESULT GetContainer(REFIID riid, void** ppContainer) = 0;
    virtual HRESULT GetDesc(D3DSURFACE_DESC* pDesc) = 0;
    // pRect null locks the whole surface. A YUV surface gives the first plane's pitch; YV12's V
    // and U planes follow the Y plane at half the pitch, NV12's UV plane at the full pitch.
    virtual HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, uint32_t Flags) = 0;
    virtual HRESULT UnlockRect() = 0;
};

struct IDirect3DBaseTexture9 : IDirect3DResource9 {
    static constexpr GUID IID = KW_GUID("{580CA87E-1D3C-4D54-991D-B7D3E3C298CE}");
    virtual uint32_t SetLOD(uint32_t LODNew) = 0;
    virtual uint32_t GetLOD() = 0;
    virtual uint32_t GetLevelCount() = 0;
    virtual HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE FilterType) = 0;
    virtual D3DTEXTUREFILTERTYPE GetAutoGenFilterType() = 0;
    virtual void GenerateMipSubLevels() = 0;
};

struct IDirect3DTexture9 : IDirect3DBaseTexture9 {
    static constexpr GUID IID = KW_GUID("{85C31227-3DE5-4F00-9B3A-F11AC38C18B5}");
    virtual HRESULT GetLevelDesc(uint32_t Level, D3DSURFACE_DESC* pDesc) = 0;
    virtual HRESULT GetSurfaceLevel(uint32_t Level, IDirect3DSurface9** ppSurfaceLevel) = 0;
    virtual HRESULT LockRect(uint32_t Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, uint32_t Flags) = 0;
    virtual HRESULT UnlockRect(uint32_t Level) = 0;
    virtual HRESULT AddDirtyRect(const RECT* pDirtyRect) = 0;
};

struct IDirect3DVertexBuffer9 : IDirect3DResource9 {
    static constexpr GUID IID = KW_GUID("{B64BB1B5-FD70-4DF6-BF91-19D0A12455E3}");
    virtual HRESULT Lock(uint32_t OffsetToLock, uint32_t SizeToLock, void** ppbData, uint32_t Flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC* pDesc) = 0;
};

struct IDirect3DIndexBuffer9 : IDirect3DResource9 {
    static constexpr GUID IID = KW_GUID("{7C9DD65E-D3F7-4529-ACEE-785830ACDE35}");
    virtual HRESULT Lock(uint32_t OffsetToLock, uint32_t SizeToLock, void** ppbData, uint32_t Flags) = 0;
    virtual HRESULT Unlock() = 0;
    // Format (D3DFMT_INDEX16 or 32) in Format, byte size in Size.
    virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC* pDesc) = 0;
};

struct IDirect3DStateBlock9 : IUnknown {
    static constexpr GUID IID = KW_GUID("{B07C4FE5-310D-4BA8-A23C-4F0F206F218B}");
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    virtual HRESULT Capture() = 0;
    virtual HRESULT Apply() = 0;
};

struct IDirect3DSwapChain9 : IUnknown {
    static constexpr GUID IID = KW_GUID("{794950F2-ADFC-458A-905E-10A10B0B503B}");
    // Copies pSourceRect of the back buffer (all of it when null) to pDestRect of the window's
    // client area (all of it when null); hDestWindowOverride, when not 0, names another window.
    // With a dirty region only its rectangles are updated. D3DERR_DEVICELOST on a lost device.
    virtual HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                            const RGNDATA* pDirtyRegion, uint32_t dwFlags) = 0;
    virtual HRESULT GetFrontBufferData(IDirect3DSurface9* pDestSurface) = 0;
    virtual HRESULT GetBackBuffer(uint32_t iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) = 0;
    virtual HRESULT GetDisplayMode(D3DDISPLAYMODE* pMode) = 0;
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    virtual HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* pPresentationParameters) = 0;
};

struct IDirect3DDevice9 : IUnknown {
    static constexpr GUID IID = KW_GUID("{D0223B96-BF7A-43FD-92BD-A43B0D82B9EB}");
    // D3D_OK, D3DERR_DEVICELOST while lost and not resettable, D3DERR_DEVICENOTRESET once it can be
    // reset.
    virtual HRESULT TestCooperativeLevel() = 0;
    virtual uint32_t GetAvailableTextureMem() = 0;
    virtual HRESULT GetDirect3D(IDirect3D9** ppD3D9) = 0;
    virtual HRESULT GetDeviceCaps(D3DCAPS9* pCaps) = 0;
    virtual HRESULT GetDisplayMode(uint32_t iSwapChain, D3DDISPLAYMODE* pMode) = 0;
    virtual HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pPresentationParameters,
                                              IDirect3DSwapChain9** ppSwapChain) = 0;
    virtual HRESULT GetSwapChain(uint32_t iSwapChain, IDirect3DSwapChain9** ppSwapChain) = 0;
    virtual uint32_t GetNumberOfSwapChains() = 0;
    // Every default-pool resource must have been released first (D3DERR_INVALIDCALL otherwise).
    virtual HRESULT Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) = 0;
    virtual HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                            const RGNDATA* pDirtyRegion) = 0;
    virtual HRESULT GetBackBuffer(uint32_t iSwapChain, uint32_t iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                  IDirect3DSurface9** ppBackBuffer) = 0;
    virtual HRESULT CreateTexture(uint32_t Width, uint32_t Height, uint32_t Levels, uint32_t Usage, D3DFORMAT Format,
                                  D3DPOOL Pool, IDirect3DTexture9** ppTexture, void* pSharedHandle) = 0;
    virtual HRESULT CreateVertexBuffer(uint32_t Length, uint32_t Usage, uint32_t FVF, D3DPOOL Pool,
                                       IDirect3DVertexBuffer9** ppVertexBuffer, void* pSharedHandle) = 0;
    virtual HRESULT CreateIndexBuffer(uint32_t Length, uint32_t Usage, D3DFORMAT Format, D3DPOOL Pool,
                                      IDirect3DIndexBuffer9** ppIndexBuffer, void* pSharedHandle) = 0;
    virtual HRESULT CreateRenderTarget(uint32_t Width, uint32_t Height, D3DFORMAT Format,
                                       D3DMULTISAMPLE_TYPE MultiSample, uint32_t MultisampleQuality, BOOL Lockable,
                                       IDirect3DSurface9** ppSurface, void* pSharedHandle) = 0;
    virtual HRESULT CreateDepthStencilSurface(uint32_t Width, uint32_t Height, D3DFORMAT Format,
                                              D3DMULTISAMPLE_TYPE MultiSample, uint32_t MultisampleQuality,
                                              BOOL Discard, IDirect3DSurface9** ppSurface, void* pSharedHandle) = 0;
    virtual HRESULT UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                  IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) = 0;
    virtual HRESULT UpdateTexture(IDirect3DBaseTexture9* pSourceTexture, IDirect3DBaseTexture9* pDestinationTexture) = 0;
    // Copies a render target (or back buffer) into a system-memory surface of the same size and
    // format.
    virtual HRESULT GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) = 0;
    virtual HRESULT GetFrontBufferData(uint32_t iSwapChain, IDirect3DSurface9* pDestSurface) = 0;
    // Between surfaces of the default pool: RGB to RGB (render targets, textures' levels, plain
    // surfaces) scaled with the filter; YUY2, UYVY, YV12 and NV12 to RGB converted with the source's
    // colour matrix and range (IKWDirect3DSurface9Ext); RGB to YUV through main memory.
    virtual HRESULT StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                IDirect3DSurface9* pDestSurface, const RECT* pDestRect,
                                D3DTEXTUREFILTERTYPE Filter) = 0;
    virtual HRESULT ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) = 0;
    virtual HRESULT CreateOffscreenPlainSurface(uint32_t Width, uint32_t Height, D3DFORMAT Format, D3DPOOL Pool,
                                                IDirect3DSurface9** ppSurface, void* pSharedHandle) = 0;
    virtual HRESULT SetRenderTarget(uint32_t RenderTargetIndex, IDirect3DSurface9* pRenderTarget) = 0;
    virtual HRESULT GetRenderTarget(uint32_t RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) = 0;
    virtual HRESULT SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) = 0;
    // D3DERR_NOTFOUND when none is set.
    virtual HRESULT GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) = 0;
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    virtual HRESULT Clear(uint32_t Count, const RECT* pRects, uint32_t Flags, D3DCOLOR Color, float Z,
                          uint32_t Stencil) = 0;
    virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) = 0;
    virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) = 0;
    virtual HRESULT SetViewport(const D3DVIEWPORT9* pViewport) = 0;
    virtual HRESULT GetViewport(D3DVIEWPORT9* pViewport) = 0;
    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE State, uint32_t Value) = 0;
    virtual HRESULT GetRenderState(D3DRENDERSTATETYPE State, uint32_t* pValue) = 0;
    virtual HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB) = 0;
    virtual HRESULT BeginStateBlock() = 0;
    virtual HRESULT EndStateBlock(IDirect3DStateBlock9** ppSB) = 0;
    virtual HRESULT GetTexture(uint32_t Stage, IDirect3DBaseTexture9** ppTexture) = 0;
    virtual HRESULT SetTexture(uint32_t Stage, IDirect3DBaseTexture9* pTexture) = 0;
    virtual HRESULT GetTextureStageState(uint32_t Stage, D3DTEXTURESTAGESTATETYPE Type, uint32_t* pValue) = 0;
    virtual HRESULT SetTextureStageState(uint32_t Stage, D3DTEXTURESTAGESTATETYPE Type, uint32_t Value) = 0;
    virtual HRESULT GetSamplerState(uint32_t Sampler, D3DSAMPLERSTATETYPE Type, uint32_t* pValue) = 0;
    virtual HRESULT SetSamplerState(uint32_t Sampler, D3DSAMPLERSTATETYPE Type, uint32_t Value) = 0;
    virtual HRESULT SetScissorRect(const RECT* pRect) = 0;
    virtual HRESULT GetScissorRect(RECT* pRect) = 0;
    virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, uint32_t StartVertex, uint32_t PrimitiveCount) = 0;
    virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, int32_t BaseVertexIndex, uint32_t MinVertexIndex,
                                         uint32_t NumVertices, uint32_t startIndex, uint32_t primCount) = 0;
    virtual HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, uint32_t PrimitiveCount,
                                    const void* pVertexStreamZeroData, uint32_t VertexStreamZeroStride) = 0;
    virtual HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, uint32_t MinVertexIndex,
                                           uint32_t NumVertices, uint32_t PrimitiveCount, const void* pIndexData,
                                           D3DFORMAT IndexDataFormat, const void* pVertexStreamZeroData,
                                           uint32_t VertexStreamZeroStride) = 0;
    virtual HRESULT SetFVF(uint32_t FVF) = 0;
    virtual HRESULT GetFVF(uint32_t* pFVF) = 0;
    virtual HRESULT SetStreamSource(uint32_t StreamNumber, IDirect3DVertexBuffer9* pStreamData, uint32_t OffsetInBytes,
                                    uint32_t Stride) = 0;
    virtual HRESULT SetIndices(IDirect3DIndexBuffer9* pIndexData) = 0;
};

struct IDirect3D9 : IUnknown {
    static constexpr GUID IID = KW_GUID("{81BDCBCA-64D4-426D-AE8D-AD0147F4275C}");
    virtual uint32_t GetAdapterCount() = 0;
    virtual HRESULT GetAdapterIdentifier(uint32_t Adapter, uint32_t Flags, D3DADAPTER_IDENTIFIER9* pIdentifier) = 0;
    virtual uint32_t GetAdapterModeCount(uint32_t Adapter, D3DFORMAT Format) = 0;
    virtual HRESULT GetAdapterDisplayMode(uint32_t Adapter, D3DDISPLAYMODE* pMode) = 0;
    virtual HRESULT CheckDeviceType(uint32_t Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat,
                                    D3DFORMAT BackBufferFormat, BOOL bWindowed) = 0;
    // D3D_OK when a resource of that type, usage and format can be made; D3DERR_NOTAVAILABLE when
    // not.
    virtual HRESULT CheckDeviceFormat(uint32_t Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, uint32_t Usage,
                                      D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) = 0;
    virtual HRESULT CheckDeviceFormatConversion(uint32_t Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat,
                                                D3DFORMAT TargetFormat) = 0;
    virtual HRESULT CheckDepthStencilMatch(uint32_t Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                           D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat) = 0;
    virtual HRESULT GetDeviceCaps(uint32_t Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) = 0;
    virtual HMONITOR GetAdapterMonitor(uint32_t Adapter) = 0;
    // The device renders offscreen and presents into pPresentationParameters->hDeviceWindow (or the
    // focus window) when the Direct3D object is on an X11 display. Fails with D3DERR_NOTAVAILABLE
    // when EGL or OpenGL ES 3.0 cannot be had, D3DERR_INVALIDCALL for bad parameters.
    virtual HRESULT CreateDevice(uint32_t Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, uint32_t BehaviorFlags,
                                 D3DPRESENT_PARAMETERS* pPresentationParameters,
                                 IDirect3DDevice9** ppReturnedDeviceInterface) = 0;
};

// ---- What this platform adds to the interfaces

// One recorded device call, for tests that check what was drawn rather than how it looks.
struct TKWD3D9Call {
    std::string Name;               // "DrawPrimitiveUP", "SetRenderState", "Present", ...
    uint32_t Args[4] = {};          // the call's scalar arguments in order (state and value, type and count...)
    uint32_t FVF = 0;               // draws: the vertex format in force
    std::vector<uint8_t> Vertices;  // draws: the vertex bytes, stride-packed
    std::vector<uint32_t> Indices;  // indexed draws: the indices, whatever their size
    std::vector<RECT> Rects;        // Present: source, destination, then the dirty rectangles
};

struct IKWDirect3DDevice9Ext : IUnknown {
    static constexpr GUID IID = KW_GUID("{6E0B1F5A-2D41-4C7B-9E35-8C4A1D7B0F21}");
    // Makes the device lost as a removed display or a switched session does: TestCooperativeLevel
    // answers D3DERR_DEVICENOTRESET, draws are dropped, Present answers D3DERR_DEVICELOST, until a
    // Reset succeeds.
    virtual void MarkLost() = 0;
    // The next n Resets fail with D3DERR_DEVICELOST (the device stays lost).
    virtual void FailNextResets(uint32_t Count) = 0;
    // The next n creations of textures and surfaces (off-screen, render target, depth-stencil)
    // that pass their argument checks fail with D3DERR_OUTOFVIDEOMEMORY, as when video memory
    // has run out.
    virtual void FailNextAllocations(uint32_t Count) = 0;
    // Records every call from now on (true) or stops recording (false); Recorded hands the calls
    // over and forgets them.
    virtual void SetRecording(bool AOn) = 0;
    virtual std::vector<TKWD3D9Call> TakeRecorded() = 0;
    // Makes the device's GL context not current on the calling thread, so another may draw.
    virtual void ReleaseThread() = 0;
    // GL_RENDERER and GL_VERSION of the context.
    virtual std::string RendererName() = 0;
    // Fragment programs that take the place of texture stage 0 (the effects' passes). The source
    // is a whole GLSL ES 3.00 fragment shader reading `in vec4 vColor; in vec2 vTex;` and writing
    // its one output in the stored byte order (B, G, R, A). E_FAIL with the compiler's log when it
    // does not compile. Program 0 is the fixed-function pipeline.
    virtual HRESULT CreateFragmentProgram(const std::string& ASource, uint32_t* AId, std::string* ALog) = 0;
    virtual void DeleteFragmentProgram(uint32_t AId) = 0;
    virtual HRESULT UseFragmentProgram(uint32_t AId) = 0;
    // A uniform by name: 1 to 4 floats, 16 for a matrix (the values as GLSL's column-major reading of
    // them), any other count for a float array.
    virtual HRESULT SetProgramFloats(uint32_t AId, const std::string& AName, const float* AValues, uint32_t ACount) = 0;
    // A sampler uniform by name; samplers get texture units in name order with stage 0's states.
    virtual HRESULT SetProgramTexture(uint32_t AId, const std::string& AName, IDirect3DBaseTexture9* ATexture) = 0;
};

// The colour matrix and range a YUV surface's samples were coded with.
enum class TKWYUVMatrix : uint32_t { BT601 = 0, BT709 = 1, BT2020 = 2 };
struct IKWDirect3DSurface9Ext : IUnknown {
    static constexpr GUID IID = KW_GUID("{3C2E5B7D-90A1-4F68-B3D2-5E7A9C1F4B63}");
    virtual void SetColorSpace(TKWYUVMatrix AMatrix, bool AFullRange) = 0;
    virtual void GetColorSpace(TKWYUVMatrix* AMatrix, bool* AFullRange) = 0;
    // New pixels for the whole surface straight from the caller's memory into GL, without the
    // surface's own main-memory copy (a later lock reads them back). Planes in GL's order: one for
    // the packed and 32-bit colour formats, luma, U and V for "YV12", luma and UV for "NV12"; each
    // pitch a whole number of the plane's texels, at least its row. D3DERR_INVALIDCALL when the
    // surface is locked or its format or the pitches do not fit; then nothing changed.
    virtual HRESULT UpdateFromMemory(const uint8_t* const APlanes[3], const int32_t APitches[3]) = 0;
};

// Options of a Direct3D object, for hosts and tests.
struct TKWDirect3DOptions {
    // Present into windows of this X11 display ("" for $DISPLAY); with UseX11 off the device
    // renders offscreen only, on EGL's surfaceless platform.
    bool UseX11 = false;
    std::string X11Display;
    // Adapters reported (each a view of the same GL renderer); 0 reports none, as on a machine
    // without a usable card.
    uint32_t AdapterCount = 1;
    // Scripted caps and format answers for probe tests: when set, GetDeviceCaps answers these
    // caps, and CheckDeviceFormat answers D3DERR_NOTAVAILABLE for the formats listed.
    bool ScriptedCaps = false;
    D3DCAPS9 Caps;
    std::vector<D3DFORMAT> UnsupportedFormats;
    // Screen size per adapter reported by GetAdapterDisplayMode (the X11 screen when on X11).
    uint32_t ScreenWidth = 1920, ScreenHeight = 1080;
    // What GetAvailableTextureMem answers; 0: half the free main memory (capped below 4 GiB), as
    // a software rasteriser draws from main memory.
    uint32_t TextureMemoryBytes = 0;
};

// Direct3DCreate9 with the platform options; null when SDKVersion is not the one of this
// interface (32, or 0x80000020 for the debug runtime).
IDirect3D9* Direct3DCreate9(uint32_t SDKVersion);
IDirect3D9* KWDirect3DCreate9(const TKWDirect3DOptions& AOptions);
// The options Direct3DCreate9 uses from now on (the host sets the X11 display once at start).
void KWSetDefaultDirect3DOptions(const TKWDirect3DOptions& AOptions);
TKWDirect3DOptions KWGetDefaultDirect3DOptions();

// The text of a Direct3D result code, as the error-text library gives it ("D3DERR_INVALIDCALL").
std::string DXGetErrorString9(HRESULT hr);

// Bytes of one row of a format (the first plane for planar YUV), 0 for an unknown format.
uint32_t D3DFormatRowBytes(D3DFORMAT AFormat, uint32_t AWidth);
bool D3DFormatIsYUV(D3DFORMAT AFormat);

}  // namespace kw

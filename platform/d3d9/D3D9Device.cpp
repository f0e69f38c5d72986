/*
 * Carries out the Direct3D device calls with OpenGL ES. State setters only store values; Draw
 * turns the stored state into GL calls each time. Surfaces can have their pixels in main memory
 * and in GL, and code that writes them then sets the valid flags or calls GpuWritten, so that the
 * next user takes the newer copy. Swap chains present by drawing their back buffer into the
 * window, and state blocks copy chosen parts of the state in and out. State calls hold the
 * recursive lock of the shared core, and GL work runs under TGLUse.
 */
#include "platform/d3d9/D3D9Device.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <type_traits>

#include "platform/D3DX9Math.h"
#include "platform/WinDebug.h"
#include "platform/d3d9/D3D9Adapter.h"
#include "platform/d3d9/D3D9Object.h"
#include "platform/d3d9/D3D9Surface.h"

namespace kw::d3d9dev {

namespace {

D3DMATRIX Identity() {
    D3DMATRIX m;
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
    return m;
}

// The window's client size; false when the window is not there.
bool WindowSize(TEglDisplay& d, HWND w, int& W, int& H) {
    // On failure W and H stay as they were, and MakeSwapChain then falls back to the screen size.
    if (!d.X11 || !w) return false;
    XWindowAttributes a;
    if (!XGetWindowAttributes(static_cast<Display*>(d.X11), static_cast<Window>(w), &a)) return false;
    W = a.width, H = a.height;
    return true;
}

}  // namespace

// Serves as a vertex or an index buffer, chosen by Index at construction. The bytes live in main
// memory only; each draw copies what it needs into a GL buffer of the core, so this object owns no
// GL name and can be made and released without a current context.
class TVertexBuffer final : public TObject, public IDirect3DVertexBuffer9, public IDirect3DIndexBuffer9 {
public:
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // The object contains IDirect3DResource9 twice, once through each buffer interface, so a
        // direct cast would be ambiguous. The cast goes through the interface that fits the kind,
        // and asking for the interface of the other kind gives E_NOINTERFACE.
        if (iid == IUnknown::IID || iid == IDirect3DResource9::IID)
            *ppv = Index ? static_cast<IDirect3DResource9*>(static_cast<IDirect3DIndexBuffer9*>(this))
                         : static_cast<IDirect3DResource9*>(static_cast<IDirect3DVertexBuffer9*>(this));
        else if (iid == IDirect3DVertexBuffer9::IID && !Index)
            *ppv = static_cast<IDirect3DVertexBuffer9*>(this);
        else if (iid == IDirect3DIndexBuffer9::IID && Index)
            *ppv = static_cast<IDirect3DIndexBuffer9*>(this);
        if (!*ppv) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return CountAddRef(); }
    ULONG Release() override { return CountRelease(); }

    TVertexBuffer(std::shared_ptr<TCore> ACore, bool AIndex, const D3DVERTEXBUFFER_DESC& ADesc)
        : Core(std::move(ACore)), Index(AIndex), Desc(ADesc), Data(ADesc.Size) {
        // Reset fails while this count is above zero. The destructor takes back what is added here
        // by testing the same field, so Desc.Pool must not change in between.
        if (Desc.Pool == D3DPOOL_DEFAULT) ++Core->DefaultPoolCount;
    }
    ~TVertexBuffer() override {
        if (Desc.Pool == D3DPOOL_DEFAULT) --Core->DefaultPoolCount;
    }
    std::shared_ptr<TCore> Core;
    bool Index;
    D3DVERTEXBUFFER_DESC Desc;
    std::vector<uint8_t> Data;
    bool Locked = false;

    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    uint32_t SetPriority(uint32_t) override { return 0; }
    uint32_t GetPriority() override { return 0; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return Index ? D3DRTYPE_INDEXBUFFER : D3DRTYPE_VERTEXBUFFER; }
    HRESULT Lock(uint32_t Offset, uint32_t Size, void** pp, uint32_t) override {
        // The sum is taken in 64 bits so that a large Offset plus Size cannot wrap round and pass.
        // A Size of 0 skips the length test. In a buffer of 100 bytes, offset 60 with size 40
        // passes and with size 41 fails.
        if (!pp || Offset > Data.size() || (Size && Offset + uint64_t(Size) > Data.size())) return D3DERR_INVALIDCALL;
        *pp = Data.data() + Offset;
        // The caller writes straight into Data. No upload is needed on Unlock, since the next draw
        // reads Data again.
        Locked = true;
        return D3D_OK;
    }
    HRESULT Unlock() override {
        Locked = false;
        return D3D_OK;
    }
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* pDesc) override {
        if (!pDesc) return D3DERR_INVALIDCALL;
        *pDesc = Desc;
        return D3D_OK;
    }
};

class TDirect3D;

// A swap chain: its back buffer (a GL render target) and, when presented into a window, the EGL
// window surface of that window.
class TSwapChain final : public TObject, public IDirect3DSwapChain9 {
    KW_D3D_UNKNOWN(IDirect3DSwapChain9)
public:
    TSwapChain(std::shared_ptr<TCore> ACore, const D3DPRESENT_PARAMETERS& APP, bool AAdditional)
        : Core(std::move(ACore)), PP(APP), Additional(AAdditional) {
        // Only additional chains count against Reset. The implicit chain belongs to the device,
        // which replaces it during Reset; counting it would make every Reset fail.
        if (Additional) ++Core->DefaultPoolCount;
    }
    ~TSwapChain() override {
        if (Additional) --Core->DefaultPoolCount;
        // A caller can still hold the back buffer after the chain is gone, so the plain pointer
        // back to the chain has to be cleared.
        if (BackBuffer) BackBuffer->Chain = nullptr;
        for (auto& [win, surf] : WindowSurfaces) eglDestroySurface(Core->Disp->Display, surf);
    }
    std::shared_ptr<TCore> Core;
    D3DPRESENT_PARAMETERS PP;
    bool Additional;
    ComPtr<TSurface> BackBuffer;
    // One EGL surface for each window presented to, made on the first present and kept until the
    // chain goes.
    std::vector<std::pair<HWND, EGLSurface>> WindowSurfaces;
    // Whether EGL agreed to keep the window's pixels after a swap. PresentTo limits itself to
    // dirty rectangles only when this is set.
    bool Preserved = false;

    HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride, const RGNDATA* pDirtyRegion,
                    uint32_t dwFlags) override;
    HRESULT GetFrontBufferData(IDirect3DSurface9*) override { return D3DERR_INVALIDCALL; }
    HRESULT GetBackBuffer(uint32_t i, D3DBACKBUFFER_TYPE, IDirect3DSurface9** pp) override {
        // There is one back buffer, so only index 0 is valid. The caller gets a reference of its
        // own and must release it.
        if (!pp || i != 0 || !BackBuffer) return D3DERR_INVALIDCALL;
        *pp = BackBuffer.Get();
        (*pp)->AddRef();
        return D3D_OK;
    }
    HRESULT GetDisplayMode(D3DDISPLAYMODE* pMode) override;
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* p) override {
        if (!p) return D3DERR_INVALIDCALL;
        *p = PP;
        return D3D_OK;
    }
    HRESULT PresentTo(HWND AWindow, const RECT* pSourceRect, const RECT* pDestRect, const RGNDATA* pDirtyRegion);
};

class TStateBlock;

// The part of the device state that state blocks can carry, kept in one struct so that it can be
// copied whole. The texture slots hold references, so a copy keeps its textures alive. Render
// target, depth surface, stream and indices are members of the device instead, and no state block
// touches them.
struct TDeviceState {
    uint32_t RS[D3DRS_COUNT] = {};
    uint32_t TSS[8][D3DTSS_COUNT] = {};
    uint32_t SS[8][D3DSAMP_COUNT] = {};
    ComPtr<IDirect3DBaseTexture9> Tex[8];
    uint32_t FVF = 0;
    D3DMATRIX World, View, Proj;
    D3DVIEWPORT9 VP;
    RECT Scissor;
};

// Which members of the state a recorded state block carries.
struct TStateMask {
    bool RS[D3DRS_COUNT] = {};
    bool TSS[8][D3DTSS_COUNT] = {};
    bool SS[8][D3DSAMP_COUNT] = {};
    bool Tex[8] = {};
    bool FVF = false, World = false, View = false, Proj = false, VP = false, Scissor = false;
    // A new member of TDeviceState needs a flag in this struct, a line here and a line in
    // TStateBlock::Copy, or state blocks will pass it over.
    void All() {
        std::fill(std::begin(RS), std::end(RS), true);
        for (auto& s : TSS) std::fill(std::begin(s), std::end(s), true);
        for (auto& s : SS) std::fill(std::begin(s), std::end(s), true);
        std::fill(std::begin(Tex), std::end(Tex), true);
        FVF = World = View = Proj = VP = Scissor = true;
    }
};

class TDevice final : public TObject, public IDirect3DDevice9, public IKWDirect3DDevice9Ext {
    KW_D3D_UNKNOWN(IDirect3DDevice9, IKWDirect3DDevice9Ext)
public:
    TDevice(ComPtr<TDirect3D> AD3D, std::shared_ptr<TCore> ACore, uint32_t AAdapter, HWND AFocus, uint32_t ABehaviour)
        : D3D(std::move(AD3D)), Core(std::move(ACore)), Adapter(AAdapter), Focus(AFocus), Behaviour(ABehaviour) {
        // The core points back without owning. The device already owns the core through a shared
        // pointer, so an owning pointer here would form a cycle and neither would ever be freed.
        Core->Device = this;
    }
    ~TDevice() override {
        // Resources can outlive the device and share its core. They read this pointer under the
        // same lock and test it for null.
        std::lock_guard g(Core->Lock);
        Core->Device = nullptr;
    }

    ComPtr<TDirect3D> D3D;
    std::shared_ptr<TCore> Core;
    uint32_t Adapter;
    HWND Focus;
    uint32_t Behaviour;
    // Implicit and AutoDepth are what the device made for itself; RT and DS are what is bound now.
    // After Build both pairs name the same surfaces, until the caller binds others.
    ComPtr<TSwapChain> Implicit;
    ComPtr<TSurface> AutoDepth;
    ComPtr<TSurface> RT;
    ComPtr<TSurface> DS;
    TDeviceState S;
    ComPtr<TVertexBuffer> Stream;
    uint32_t StreamOffset = 0, StreamStride = 0;
    ComPtr<TVertexBuffer> Indices;
    // While set, draws, clears, fills and stretches that pass their checks return D3D_OK and leave
    // GL alone, whereas Present and GetRenderTargetData report D3DERR_DEVICELOST. Only a Reset
    // that succeeds clears it.
    bool Lost = false;
    uint32_t FailResets = 0;
    // test hook: this many resource creations still to fail as if video memory ran out
    std::atomic<uint32_t> FailAllocations{0};
    bool OutOfMemoryNow() {
        // Takes one failure off the counter without a lock. The exchange succeeds only if n is
        // still the current value and otherwise reloads n, so two threads cannot use up the same
        // failure. On success n keeps the old value: with 2 set, two calls return true and the
        // third returns false.
        uint32_t n = FailAllocations.load();
        while (n > 0 && !FailAllocations.compare_exchange_weak(n, n - 1)) {
        }
        return n > 0;
    }
    bool InScene = false;
    // Turns on the log of calls in Calls. It has nothing to do with RecordMask, which records a
    // state block.
    bool Recording = false;
    std::vector<TKWD3D9Call> Calls;
    // Not null between BeginStateBlock and EndStateBlock. In that time the setters write to
    // RecordState and mark the member here, while S stays unchanged, so drawing and the getters go
    // on with the old state.
    TStateMask* RecordMask = nullptr;
    TDeviceState RecordState;

    void Rec(const char* AName, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        // With the log off nothing is pushed. Callers that add data through Calls.back() must test
        // Recording themselves first, or they would write into an older entry or an empty list.
        if (!Recording) return;
        TKWD3D9Call c;
        c.Name = AName;
        c.Args[0] = a0, c.Args[1] = a1, c.Args[2] = a2, c.Args[3] = a3;
        // Kept with each entry so that the vertex bytes of a recorded draw can be taken apart
        // later, when the device may have another FVF.
        c.FVF = S.FVF;
        Calls.push_back(std::move(c));
    }

    HRESULT Build(D3DPRESENT_PARAMETERS& pp) {
        // Back buffer 0 (and its size from the window or screen when not given), the automatic
        // depth-stencil surface, default states.
        if (pp.BackBufferCount > 1 || (pp.BackBufferFormat != D3DFMT_UNKNOWN && pp.BackBufferFormat != D3DFMT_X8R8G8B8 &&
                                       pp.BackBufferFormat != D3DFMT_A8R8G8B8 && pp.BackBufferFormat != D3DFMT_R5G6B5))
            return D3DERR_INVALIDCALL;
        if (pp.EnableAutoDepthStencil && !IsDepth(pp.AutoDepthStencilFormat)) return D3DERR_INVALIDCALL;
        ComPtr<TSwapChain> chain;
        // Must come first: it fills the missing size and format into pp, and the depth surface and
        // the default viewport below use that size.
        HRESULT hr = MakeSwapChain(pp, false, chain);
        if (Failed(hr)) return hr;
        Implicit = chain;
        AutoDepth = nullptr;
        if (pp.EnableAutoDepthStencil) {
            IDirect3DSurface9* ds = nullptr;
            // Not counted against Reset, since the device itself holds this surface and lets go of
            // it when it builds anew.
            hr = MakeDepth(pp.BackBufferWidth, pp.BackBufferHeight, pp.AutoDepthStencilFormat, false, &ds);
            if (Failed(hr)) return hr;
            // Attach takes over the reference the new surface was made with; a plain assignment
            // would add a second one and leak the surface.
            AutoDepth = ComPtr<TSurface>::Attach(static_cast<TSurface*>(ds));
        }
        SetDefaults(pp);
        return D3D_OK;
    }

    void SetDefaults(const D3DPRESENT_PARAMETERS& pp) {
        // Starting from a fresh struct sets the states not listed below to 0, which leaves
        // blending, alpha test, scissor test and stencil test off. It also gives up the references
        // to the textures that were set.
        S = TDeviceState();
        uint32_t* rs = S.RS;
        rs[D3DRS_ZENABLE] = pp.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
        rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
        rs[D3DRS_SHADEMODE] = 2;
        rs[D3DRS_ZWRITEENABLE] = 1;
        rs[D3DRS_LASTPIXEL] = 1;
        rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
        rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
        rs[D3DRS_CULLMODE] = D3DCULL_CCW;
        rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
        rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
        rs[D3DRS_DITHERENABLE] = 0;
        rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
        rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
        rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
        rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
        rs[D3DRS_CLIPPING] = 1;
        rs[D3DRS_LIGHTING] = 1;
        rs[D3DRS_COLORVERTEX] = 1;
        float one = 1.0f;
        // Float states travel as the bits of the float in a 32-bit value. Draw copies them back
        // the same way.
        memcpy(&rs[D3DRS_POINTSIZE], &one, 4);
        rs[D3DRS_MULTISAMPLEANTIALIAS] = 1;
        rs[D3DRS_COLORWRITEENABLE] = 0xF;
        rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
        rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
        rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
        rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
        for (uint32_t i = 0; i < 8; ++i) {
            // Only stage 0 is active at first: its colour is texture times current colour and its
            // alpha is that of the texture. The other stages are disabled.
            S.TSS[i][D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
            S.TSS[i][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
            S.TSS[i][D3DTSS_COLORARG2] = D3DTA_CURRENT;
            S.TSS[i][D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
            S.TSS[i][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
            S.TSS[i][D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
            S.TSS[i][D3DTSS_TEXCOORDINDEX] = i;
            S.SS[i][D3DSAMP_ADDRESSU] = S.SS[i][D3DSAMP_ADDRESSV] = S.SS[i][D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
            S.SS[i][D3DSAMP_MAGFILTER] = S.SS[i][D3DSAMP_MINFILTER] = D3DTEXF_POINT;
            S.SS[i][D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
            S.SS[i][D3DSAMP_MAXANISOTROPY] = 1;
        }
        S.World = S.View = S.Proj = Identity();
        // Viewport and scissor rectangle cover the whole back buffer, so pp must hold the final
        // size by now and no zeros.
        S.VP = {0, 0, pp.BackBufferWidth, pp.BackBufferHeight, 0, 1};
        S.Scissor = {0, 0, static_cast<int32_t>(pp.BackBufferWidth), static_cast<int32_t>(pp.BackBufferHeight)};
        RT = Implicit->BackBuffer;
        DS = AutoDepth;
        Stream = nullptr;
        Indices = nullptr;
    }

    HRESULT MakeSwapChain(D3DPRESENT_PARAMETERS& pp, bool AAdditional, ComPtr<TSwapChain>& AChain);
    // ACounted says whether the surface must be released before a Reset: true for one the
    // application creates, false for the automatic one.
    HRESULT MakeDepth(uint32_t w, uint32_t h, D3DFORMAT f, bool ACounted, IDirect3DSurface9** pp) {
        if (!w || !h || !IsDepth(f) || !pp) return D3DERR_INVALIDCALL;
        TGLUse use(*Core);
        if (!use.Ok()) return D3DERR_INVALIDCALL;
        D3DSURFACE_DESC d;
        d.Format = f, d.Usage = D3DUSAGE_DEPTHSTENCIL, d.Pool = D3DPOOL_DEFAULT, d.Width = w, d.Height = h;
        auto* s = new TSurface(Core, d, false, ACounted);
        glGenRenderbuffers(1, &s->Rb);
        glBindRenderbuffer(GL_RENDERBUFFER, s->Rb);
        // D24S8 and D24X8 both get the packed 24 and 8 bit storage. For D24X8 the stencil part
        // stays unused, because BindTarget attaches stencil only for D24S8.
        glRenderbufferStorage(GL_RENDERBUFFER, f == D3DFMT_D16 ? GL_DEPTH_COMPONENT16 : GL_DEPTH24_STENCIL8,
                              static_cast<GLsizei>(w), static_cast<GLsizei>(h));
        *pp = s;
        return D3D_OK;
    }

    // Binds a colour surface (and optionally a depth-stencil one) as the draw framebuffer.
    bool BindTarget(TSurface* ATarget, TSurface* ADepth) {
        if (!ATarget) return false;
        // The framebuffer needs a GL texture holding the current pixels, so the surface is brought
        // to GL before it is attached.
        ATarget->EnsureGpu();
        if (!ATarget->Tex) return false;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, Core->DrawFbo);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, ATarget->Tex, static_cast<GLint>(ATarget->Level));
        GLuint rb = ADepth ? ADepth->Rb : 0;
        bool stencil = ADepth && ADepth->Desc.Format == D3DFMT_D24S8;
        // Both attachments are set on every call, with 0 where there is none. DrawFbo is shared by
        // all targets and would otherwise keep the depth buffer of the previous one.
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rb);
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, stencil ? rb : 0);
        // False when GL cannot render to this combination; Draw, Clear and the other calls that
        // test it then give D3DERR_INVALIDCALL.
        return glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }

    static GLenum Cmp(uint32_t c) {
        // Direct3D numbers its comparisons from 1 to 8, so the value serves as the index and entry
        // 0 only fills the gap. D3DCMP_LESSEQUAL is 4 and gives GL_LEQUAL. Values past the table
        // let everything pass.
        static const GLenum map[] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
        return c < 9 ? map[c] : GL_ALWAYS;
    }
    static GLenum StencilOp(uint32_t o) {
        // Indexed by the Direct3D value, 1 to 8, with entry 0 as a filler. The names differ in
        // meaning: Direct3D's saturating increment, 4, is GL_INCR, and its plain increment, 7, is
        // GL_INCR_WRAP.
        static const GLenum map[] = {GL_KEEP, GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
        return o < 9 ? map[o] : GL_KEEP;
    }
    static GLenum Blend(uint32_t b) {
        switch (b) {
        case D3DBLEND_ZERO: return GL_ZERO;
        case D3DBLEND_ONE: return GL_ONE;
        case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
        case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
        case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
        case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
        case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
        case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
        case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
        case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
        case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
        case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
        case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
        default: return GL_ONE;
        }
    }
    static GLenum BlendOp(uint32_t o) {
        switch (o) {
        case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
        case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
        case D3DBLENDOP_MIN: return GL_MIN;
        case D3DBLENDOP_MAX: return GL_MAX;
        default: return GL_FUNC_ADD;
        }
    }
    static GLint Wrap(uint32_t a) {
        switch (a) {
        case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
        // OpenGL ES 3.0 has no border colour, so border addressing repeats the edge pixel instead.
        case D3DTADDRESS_CLAMP: case D3DTADDRESS_BORDER: return GL_CLAMP_TO_EDGE;
        default: return GL_REPEAT;
        }
    }

    // The render, depth and stencil states of the draw framebuffer (also used by Clear).
    void ApplyOutputState() {
        const uint32_t* rs = S.RS;
        // Coordinates go in without turning y round, because render targets keep their top row
        // first. Only window output needs a flip, and that is done in PresentTo and ConvertDraw.
        glViewport(static_cast<GLint>(S.VP.X), static_cast<GLint>(S.VP.Y), static_cast<GLsizei>(S.VP.Width), static_cast<GLsizei>(S.VP.Height));
        if (rs[D3DRS_SCISSORTESTENABLE]) {
            glEnable(GL_SCISSOR_TEST);
            // SetScissorRect stores any rectangle. GL refuses negative sizes, so a reversed one
            // becomes empty and nothing is drawn.
            glScissor(S.Scissor.Left, S.Scissor.Top, std::max(0, S.Scissor.Width()), std::max(0, S.Scissor.Height()));
        } else {
            glDisable(GL_SCISSOR_TEST);
        }
        // Depth and stencil tests stay off without a depth surface that has a renderbuffer,
        // whatever the render states say. With the depth test off GL writes no depth either.
        bool depth = DS && DS->Rb;
        if (depth && rs[D3DRS_ZENABLE]) {
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(Cmp(rs[D3DRS_ZFUNC]));
            glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
        } else {
            glDisable(GL_DEPTH_TEST);
        }
        if (depth && DS->Desc.Format == D3DFMT_D24S8 && rs[D3DRS_STENCILENABLE]) {
            glEnable(GL_STENCIL_TEST);
            glStencilFunc(Cmp(rs[D3DRS_STENCILFUNC]), static_cast<GLint>(rs[D3DRS_STENCILREF] & 0xFF), rs[D3DRS_STENCILMASK]);
            glStencilOp(StencilOp(rs[D3DRS_STENCILFAIL]), StencilOp(rs[D3DRS_STENCILZFAIL]), StencilOp(rs[D3DRS_STENCILPASS]));
            glStencilMask(rs[D3DRS_STENCILWRITEMASK]);
        } else {
            glDisable(GL_STENCIL_TEST);
        }
        if (rs[D3DRS_ALPHABLENDENABLE]) {
            glEnable(GL_BLEND);
            if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
                // With the separate flag, alpha has its own factors and operation. Without it the
                // colour ones apply to all four channels, and the stored alpha states have no
                // effect.
                glBlendFuncSeparate(Blend(rs[D3DRS_SRCBLEND]), Blend(rs[D3DRS_DESTBLEND]), Blend(rs[D3DRS_SRCBLENDALPHA]),
                                    Blend(rs[D3DRS_DESTBLENDALPHA]));
                glBlendEquationSeparate(BlendOp(rs[D3DRS_BLENDOP]), BlendOp(rs[D3DRS_BLENDOPALPHA]));
            } else {
                glBlendFunc(Blend(rs[D3DRS_SRCBLEND]), Blend(rs[D3DRS_DESTBLEND]));
                glBlendEquation(BlendOp(rs[D3DRS_BLENDOP]));
            }
        } else {
            glDisable(GL_BLEND);
        }
        // GL's red channel holds Direct3D's blue byte.
        uint32_t m = rs[D3DRS_COLORWRITEENABLE];
        // The first argument therefore carries the blue flag. With only D3DCOLORWRITEENABLE_RED
        // set, the mask is off, off, on, off.
        glColorMask((m & D3DCOLORWRITEENABLE_BLUE) != 0, (m & D3DCOLORWRITEENABLE_GREEN) != 0,
                    (m & D3DCOLORWRITEENABLE_RED) != 0, (m & D3DCOLORWRITEENABLE_ALPHA) != 0);
        // Screen y grows downwards in both, so Direct3D's clockwise is GL's counter-clockwise.
        if (rs[D3DRS_CULLMODE] == D3DCULL_NONE) {
            glDisable(GL_CULL_FACE);
        } else {
            glEnable(GL_CULL_FACE);
            glFrontFace(GL_CCW);
            // Faces that are counter-clockwise to Direct3D are back faces to GL under this
            // setting, so D3DCULL_CCW removes GL_BACK and D3DCULL_CW removes GL_FRONT.
            glCullFace(rs[D3DRS_CULLMODE] == D3DCULL_CCW ? GL_BACK : GL_FRONT);
        }
    }

    // Binds a texture to a unit with the sampler states of stage 0; GL use held.
    void BindTexture(GLuint AUnit, IDirect3DBaseTexture9* ATexture, bool& ANoAlpha) {
        TTexture* t = static_cast<TTexture*>(ATexture);  // the only texture kind this device makes
        t->EnsureGpu();
        // Tells the caller that the fourth byte of the format carries no alpha. Draw passes this
        // on to the shader.
        ANoAlpha = HasNoAlpha(t->Format);
        glActiveTexture(GL_TEXTURE0 + AUnit);
        glBindTexture(GL_TEXTURE_2D, t->Tex);
        const uint32_t* ss = S.SS[0];
        // Direct3D has separate filters for minifying and for mip levels, GL one value for both.
        // Linear with point mips gives GL_LINEAR_MIPMAP_NEAREST; without a mip filter only the
        // base level is read. Anisotropic has a higher number than linear and so counts as linear
        // here.
        bool lin = ss[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
        GLint minf = lin ? GL_LINEAR : GL_NEAREST;
        if (ss[D3DSAMP_MIPFILTER] == D3DTEXF_POINT) minf = lin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
        if (ss[D3DSAMP_MIPFILTER] >= D3DTEXF_LINEAR) minf = lin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
        // A sampler object overrides the parameters stored in the texture, so one texture can be
        // drawn with different states without being changed. The one sampler is shared by all
        // units and is set again for each bind.
        glBindSampler(AUnit, Core->Sampler);
        glSamplerParameteri(Core->Sampler, GL_TEXTURE_MIN_FILTER, minf);
        glSamplerParameteri(Core->Sampler, GL_TEXTURE_MAG_FILTER, ss[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
        glSamplerParameteri(Core->Sampler, GL_TEXTURE_WRAP_S, Wrap(ss[D3DSAMP_ADDRESSU]));
        glSamplerParameteri(Core->Sampler, GL_TEXTURE_WRAP_T, Wrap(ss[D3DSAMP_ADDRESSV]));
    }

    // A fragment program of an effect, in place of texture stage 0 while it is in use.
    struct TUserProgram {
        GLuint Id = 0;
        // A location of -1 means that the program does not use the uniform. GL ignores writes to
        // -1, so Draw sets them all without asking.
        GLint Transformed = -1, HasColor = -1, WVP = -1, VP = -1, DepthRange = -1, PointSize = -1;
        // Values are kept by name and sent again with every draw that uses the program, because GL
        // is not touched when they are set.
        std::map<std::string, std::vector<float>> Floats;
        std::map<std::string, ComPtr<IDirect3DBaseTexture9>> Textures;
    };
    std::map<uint32_t, TUserProgram> Programs;
    // Numbering starts at 1 so that 0 can mean that no user program is active.
    uint32_t NextProgram = 1, ActiveProgram = 0;

    // How many vertices, or indices, a number of primitives uses. Two triangles take 6 as a list
    // and 4 as a strip or fan. An unknown type gives 0.
    static uint32_t VertexCount(D3DPRIMITIVETYPE t, uint32_t n) {
        switch (t) {
        case D3DPT_POINTLIST: return n;
        case D3DPT_LINELIST: return n * 2;
        case D3DPT_LINESTRIP: return n + 1;
        case D3DPT_TRIANGLELIST: return n * 3;
        case D3DPT_TRIANGLESTRIP: case D3DPT_TRIANGLEFAN: return n + 2;
        default: return 0;
        }
    }
    static GLenum GlMode(D3DPRIMITIVETYPE t) {
        switch (t) {
        case D3DPT_POINTLIST: return GL_POINTS;
        case D3DPT_LINELIST: return GL_LINES;
        case D3DPT_LINESTRIP: return GL_LINE_STRIP;
        case D3DPT_TRIANGLELIST: return GL_TRIANGLES;
        case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
        // Only fans reach this case, since Draw has refused types outside the known range before.
        default: return GL_TRIANGLE_FAN;
        }
    }
    // The byte size of one vertex of an FVF, 0 for one this device cannot draw.
    static uint32_t FVFSize(uint32_t fvf, uint32_t* AColorOff = nullptr, uint32_t* ATexOff = nullptr, uint32_t* ATexDims = nullptr) {
        uint32_t pos = fvf & D3DFVF_POSITION_MASK;
        uint32_t off;
        // The parts of a vertex follow each other in a fixed order: position, normal, point size,
        // diffuse, specular, texture coordinates. For XYZ with diffuse and one two-component
        // texture set, the colour is at 12, the coordinates at 16, and the size is 24.
        if (pos == D3DFVF_XYZ) off = 12;
        else if (pos == D3DFVF_XYZRHW) off = 16;
        else return 0;
        if (fvf & D3DFVF_NORMAL) off += 12;
        if (fvf & D3DFVF_PSIZE) off += 4;
        // The largest value marks a part that the vertex does not have. Zero could not be told
        // from a real offset as clearly.
        uint32_t colorOff = UINT32_MAX;
        if (fvf & D3DFVF_DIFFUSE) colorOff = off, off += 4;
        if (fvf & D3DFVF_SPECULAR) off += 4;
        uint32_t texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
        if (texCount > 8) return 0;
        uint32_t texOff = UINT32_MAX, texDims = 0;
        for (uint32_t i = 0; i < texCount; ++i) {
            // Each texture set has a two-bit code from bit 16 upwards, and the codes are not in
            // order of size: 0 stands for two floats, 1 for three, 2 for four and 3 for one.
            uint32_t code = (fvf >> (16 + i * 2)) & 3;
            uint32_t dims = code == 0 ? 2 : code == 1 ? 3 : code == 2 ? 4 : 1;
            // Only the first set is reported, as the draws use just that one. The others still
            // have to be counted, or the size would be too small.
            if (i == 0) texOff = off, texDims = dims;
            off += dims * 4;
        }
        if (AColorOff) *AColorOff = colorOff;
        if (ATexOff) *ATexOff = texOff;
        if (ATexDims) *ATexDims = texDims;
        return off;
    }

    // The common end of the four draw calls. vertexCount is the number of vertices that can be
    // read at the pointer, and for an indexed draw also the limit that each index must stay below.
    // The order is fixed: check the arguments, log the call, stop if the device is lost, then use
    // GL. So the log also shows draws made on a lost device.
    HRESULT Draw(D3DPRIMITIVETYPE type, uint32_t primCount, const void* vertices, uint32_t vertexCount, uint32_t stride,
                 const void* indices, uint32_t indexCount, D3DFORMAT indexFormat, const char* AName) {
        if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN || !vertices) return D3DERR_INVALIDCALL;
        uint32_t colorOff, texOff, texDims;
        uint32_t size = FVFSize(S.FVF, &colorOff, &texOff, &texDims);
        // A stride above the vertex size is fine, and the extra bytes are skipped. A smaller one
        // would make the last vertex reach past the end of the data.
        if (!size || stride < size) return D3DERR_INVALIDCALL;
        if (indices && indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
        if (primCount == 0) return D3D_OK;
        if (Recording) {
            Rec(AName, type, primCount, vertexCount, indexCount);
            // The data is copied because the caller's memory may change or go once the draw
            // returns.
            Calls.back().Vertices.assign(static_cast<const uint8_t*>(vertices),
                                         static_cast<const uint8_t*>(vertices) + size_t(vertexCount) * stride);
            // 16-bit indices are widened, so a reader of the log deals with one index type.
            for (uint32_t i = 0; indices && i < indexCount; ++i)
                Calls.back().Indices.push_back(indexFormat == D3DFMT_INDEX16 ? static_cast<const uint16_t*>(indices)[i]
                                                                             : static_cast<const uint32_t*>(indices)[i]);
        }
        if (Lost) return D3D_OK;
        // Indices must stay within the vertices handed in.
        if (indices) {
            for (uint32_t i = 0; i < indexCount; ++i) {
                uint32_t ix = indexFormat == D3DFMT_INDEX16 ? static_cast<const uint16_t*>(indices)[i] : static_cast<const uint32_t*>(indices)[i];
                if (ix >= vertexCount) return D3DERR_INVALIDCALL;
            }
        }
        TGLUse use(*Core);
        if (!use.Ok()) return D3DERR_INVALIDCALL;
        if (!BindTarget(RT.Get(), DS.Get())) return D3DERR_INVALIDCALL;
        ApplyOutputState();
        TUserProgram* user = nullptr;
        // An id that is no longer in the map leaves user at null, and the draw falls back to the
        // fixed-function program.
        if (ActiveProgram) {
            auto it = Programs.find(ActiveProgram);
            if (it != Programs.end()) user = &it->second;
        }
        const uint32_t* t0 = S.TSS[0];
        const uint32_t colorStage[3] = {t0[D3DTSS_COLOROP], t0[D3DTSS_COLORARG1], t0[D3DTSS_COLORARG2]};
        const uint32_t alphaStage[3] = {t0[D3DTSS_ALPHAOP], t0[D3DTSS_ALPHAARG1], t0[D3DTSS_ALPHAARG2]};
        bool hasTex = S.Tex[0] != nullptr;
        TCore::TFixedProgram* fixed = nullptr;
        // Holds the uniform locations that both kinds of program have in common, so the code below
        // need not know which kind is in use.
        struct {
            GLint Transformed, HasColor, WVP, VP, DepthRange, PointSize;
        } L{};
        if (user) {
            glUseProgram(user->Id);
            L = {user->Transformed, user->HasColor, user->WVP, user->VP, user->DepthRange, user->PointSize};
        } else {
            // Comparison functions count from 1, so 0 can stand for no alpha test. Passing 0 also
            // lets draws with the test off share one program, whatever function is stored.
            fixed = Core->Fixed(hasTex, colorStage, alphaStage, S.RS[D3DRS_ALPHATESTENABLE] ? S.RS[D3DRS_ALPHAFUNC] : 0);
            if (!fixed) return D3DERR_INVALIDCALL;
            glUseProgram(fixed->Id);
            L = {fixed->Transformed, fixed->HasColor, fixed->WVP, fixed->VP, fixed->DepthRange, fixed->PointSize};
        }
        // XYZRHW positions come already transformed and have four floats instead of three, which
        // matters for the vertex layout below.
        bool transformed = (S.FVF & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
        glUniform1i(L.Transformed, transformed ? 1 : 0);
        glUniform1i(L.HasColor, colorOff != UINT32_MAX ? 1 : 0);
        // Direct3D multiplies row vectors (v * World * View * Proj): the product, read as GL's
        // column-major matrix, is the transpose GL's column-vector convention needs.
        float wvp[16];
        {
            // For example, a shift in x sits in m[3][0] and lands in wvp[12]. GL reads that place
            // as row 0 of column 3, where a column-vector matrix keeps its shift.
            D3DXMATRIX a = D3DXMATRIX(S.World) * D3DXMATRIX(S.View) * D3DXMATRIX(S.Proj);
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) wvp[r * 4 + c] = a.m[r][c];
        }
        glUniformMatrix4fv(L.WVP, 1, GL_FALSE, wvp);
        glUniform4f(L.VP, float(S.VP.X), float(S.VP.Y), float(std::max(1u, S.VP.Width)), float(std::max(1u, S.VP.Height)));
        glUniform2f(L.DepthRange, S.VP.MinZ, S.VP.MaxZ);
        float ps;
        // Undoes the packing of the float into the state value. Sizes are then held between 1 and
        // 64.
        memcpy(&ps, &S.RS[D3DRS_POINTSIZE], 4);
        glUniform1f(L.PointSize, std::clamp(ps, 1.0f, 64.0f));
        if (user) {
            ApplyUserUniforms(*user);
        } else {
            bool noAlpha = false;
            if (hasTex) BindTexture(0, S.Tex[0].Get(), noAlpha);
            glUniform1i(fixed->Tex, 0);
            glUniform1i(fixed->TexNoAlpha, noAlpha ? 1 : 0);
            D3DCOLOR tf = S.RS[D3DRS_TEXTUREFACTOR];
            // The colour is packed as alpha, red, green, blue from the top byte down and is sent
            // in the order red, green, blue, alpha. 0xFF800000 becomes 128/255, 0, 0, 1.
            glUniform4f(fixed->TFactor, ((tf >> 16) & 255) / 255.f, ((tf >> 8) & 255) / 255.f, (tf & 255) / 255.f, (tf >> 24) / 255.f);
            glUniform1f(fixed->AlphaRef, float(S.RS[D3DRS_ALPHAREF] & 0xFF));
        }

        glBindBuffer(GL_ARRAY_BUFFER, Core->Vbo);
        // The vertices are copied anew for every draw. Handing over the whole store lets GL give
        // the buffer fresh memory instead of waiting for earlier draws that still read the old
        // one.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size_t(vertexCount) * stride), vertices, GL_STREAM_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, transformed ? 4 : 3, GL_FLOAT, GL_FALSE, GLsizei(stride), nullptr);
        if (colorOff != UINT32_MAX) {
            glEnableVertexAttribArray(1);
            // The colour is read as four bytes scaled to 0 to 1. In little-endian memory blue
            // comes first, so the shader gets blue in its first component.
            glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, GLsizei(stride), reinterpret_cast<void*>(uintptr_t(colorOff)));
        } else {
            // Attribute arrays stay enabled from draw to draw. Left on, this one would read the
            // new vertices with the layout of an earlier draw.
            glDisableVertexAttribArray(1);
        }
        if (texOff != UINT32_MAX) {
            glEnableVertexAttribArray(2);
            glVertexAttribPointer(2, GLint(texDims), GL_FLOAT, GL_FALSE, GLsizei(stride), reinterpret_cast<void*>(uintptr_t(texOff)));
        } else {
            glDisableVertexAttribArray(2);
            // Supplies the fixed coordinate that each vertex sees while the array is off.
            glVertexAttrib4f(2, 0, 0, 0, 1);
        }
        if (indices) {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Core->Ibo);
            uint32_t isz = indexFormat == D3DFMT_INDEX16 ? 2 : 4;
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(size_t(indexCount) * isz), indices, GL_STREAM_DRAW);
            // With an index buffer bound, the last argument is a byte offset into it and not a
            // pointer, so null means the start.
            glDrawElements(GlMode(type), GLsizei(indexCount), isz == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, nullptr);
        } else {
            glDrawArrays(GlMode(type), 0, GLsizei(vertexCount));
        }
        // Needed after each write by GL, so that a later read in main memory does not take older
        // pixels.
        RT->GpuWritten();
        return D3D_OK;
    }

    void ApplyUserUniforms(TUserProgram& p) {
        for (auto& [name, v] : p.Floats) {
            GLint loc = glGetUniformLocation(p.Id, name.c_str());
            // The GL compiler removes uniforms that the shader does not use, so a name without a
            // location is normal and is passed over.
            if (loc < 0) continue;
            GLsizei n = GLsizei(v.size());
            // The number of floats picks the uniform type: 16 is a matrix, 4, 3 and 2 are vectors,
            // and any other count is sent as an array of floats, so 6 values fill a float[6].
            if (n == 16) glUniformMatrix4fv(loc, 1, GL_FALSE, v.data());
            else if (n == 4) glUniform4fv(loc, 1, v.data());
            else if (n == 3) glUniform3fv(loc, 1, v.data());
            else if (n == 2) glUniform2fv(loc, 1, v.data());
            else glUniform1fv(loc, n, v.data());
        }
        // Units are given out in the order of the names, counting only textures that are set and
        // used by the program. A texture that is passed over leaves no gap.
        GLuint unit = 0;
        for (auto& [name, t] : p.Textures) {
            GLint loc = glGetUniformLocation(p.Id, name.c_str());
            if (loc < 0 || !t) continue;
            bool noAlpha;
            BindTexture(unit, t.Get(), noAlpha);
            glUniform1i(loc, GLint(unit));
            ++unit;
        }
    }

    // Draws a source surface (colour or YUV) onto a rectangle of a colour target; GL use held.
    void ConvertDraw(TSurface* src, const RECT& sr, TSurface* dst, const RECT& dr, bool linear, bool ToWindow, int winH,
                     bool AKeepScissor = false) {
        // PresentTo keeps the scissor test on to draw just one dirty rectangle; the other callers
        // need their whole rectangle drawn, whatever an earlier draw left behind.
        if (!AKeepScissor) glDisable(GL_SCISSOR_TEST);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glColorMask(1, 1, 1, 1);
        // Layout 4 means a plain colour source. 0 to 3 are YV12, NV12, YUY2 and UYVY, and the same
        // numbers choose the shader source and the slot in Core->Yuv.
        int layout = 4;
        GLuint planes[3] = {src->Tex, 0, 0};
        if (IsYUV(src->Desc.Format)) {
            src->UploadPlanes();
            layout = src->Desc.Format == D3DFMT_YV12 ? 0 : src->Desc.Format == D3DFMT_NV12 ? 1 : src->Desc.Format == D3DFMT_YUY2 ? 2 : 3;
            for (int i = 0; i < 3; ++i) planes[i] = src->Planes[i];
        } else {
            src->EnsureGpu();
            planes[0] = src->Tex;
        }
        const TCore::TYuvProgram* prog = Core->Yuv(layout, linear);
        if (!prog) return;
        glUseProgram(prog->Id);
        // samplers of their own, so that the textures' state is not touched per call
        for (int i = 0; i < 3; ++i) {
            glActiveTexture(GL_TEXTURE0 + i);
            glBindTexture(GL_TEXTURE_2D, planes[i]);
            glBindSampler(GLuint(i), linear ? Core->LinearSampler : Core->NearestSampler);
            // A colour source may be one level of a texture with several. Narrowing the range to
            // that level makes the shader sample it and no other.
            if (planes[i] && layout >= 4) {
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, GLint(src->Level));
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(src->Level));
            }
        }
        glUniform1i(prog->Y, 0);
        glUniform1i(prog->U, 1);
        glUniform1i(prog->V, 2);
        glUniform2f(prog->Size, float(src->Desc.Width), float(src->Desc.Height));
        float m[12];
        YUVToRGBMatrix(static_cast<uint32_t>(src->Matrix), src->FullRange, m);
        // column-major 4x4 of the 3x4 rows
        float cm[16] = {m[0], m[4], m[8], 0, m[1], m[5], m[9], 0, m[2], m[6], m[10], 0, m[3], m[7], m[11], 1};
        glUniformMatrix4fv(prog->M, 1, GL_FALSE, cm);
        // When drawing to a window dst is null and must not be read; the height comes from the
        // argument.
        float W = ToWindow ? 0 : float(dst->Desc.Width), H = ToWindow ? float(winH) : float(dst->Desc.Height);
        if (ToWindow) {
            // The width is taken from the viewport, which PresentTo has just set to the window
            // size.
            GLint vp[4];
            glGetIntegerv(GL_VIEWPORT, vp);
            W = float(vp[2]);
        } else {
            glViewport(0, 0, GLsizei(W), GLsizei(H));
        }
        // Maps pixels to GL's range of -1 to 1. With a width of 200, 0 gives -1, 100 gives 0 and
        // 200 gives 1.
        auto nx = [&](float x) { return x / W * 2 - 1; };
        // targets keep rows top first; a window's rows go bottom first
        auto ny = [&](float y) { return ToWindow ? 1 - y / H * 2 : y / H * 2 - 1; };
        // The corners of a triangle strip: top left, top right, bottom left, bottom right. Each
        // has a position of four floats and then the source point in pixels, which makes the
        // stride 24 bytes and the offset of the source point 16.
        float v[4][6] = {{nx(float(dr.Left)), ny(float(dr.Top)), 0, 1, float(sr.Left), float(sr.Top)},
                         {nx(float(dr.Right)), ny(float(dr.Top)), 0, 1, float(sr.Right), float(sr.Top)},
                         {nx(float(dr.Left)), ny(float(dr.Bottom)), 0, 1, float(sr.Left), float(sr.Bottom)},
                         {nx(float(dr.Right)), ny(float(dr.Bottom)), 0, 1, float(sr.Right), float(sr.Bottom)}};
        glBindBuffer(GL_ARRAY_BUFFER, Core->Vbo);
        glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 24, nullptr);
        glDisableVertexAttribArray(1);
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void*>(16));
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        // Puts the level range back to GL's defaults. Otherwise a later draw with this texture
        // would still see a single level.
        if (layout >= 4 && planes[0]) {
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, planes[0]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1000);
        }
        if (dst) dst->GpuWritten();
    }

    // ---- IDirect3DDevice9
    HRESULT TestCooperativeLevel() override {
        std::lock_guard g(Core->Lock);
        // A lost device reports that it can be reset now, so a caller that polls may call Reset at
        // once.
        return Lost ? D3DERR_DEVICENOTRESET : D3D_OK;
    }
    uint32_t GetAvailableTextureMem() override;
    HRESULT GetDirect3D(IDirect3D9** pp) override;
    HRESULT GetDeviceCaps(D3DCAPS9* pCaps) override;
    HRESULT GetDisplayMode(uint32_t iSwapChain, D3DDISPLAYMODE* pMode) override {
        if (iSwapChain != 0) return D3DERR_INVALIDCALL;
        return Implicit->GetDisplayMode(pMode);
    }
    HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pp, IDirect3DSwapChain9** ppSwapChain) override {
        if (!pp || !ppSwapChain) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        ComPtr<TSwapChain> chain;
        // Marked as additional, so the caller has to release this chain before a Reset. The
        // missing sizes and the format are also filled into the caller's struct.
        HRESULT hr = MakeSwapChain(*pp, true, chain);
        if (Failed(hr)) return hr;
        *ppSwapChain = chain.Detach();
        return D3D_OK;
    }
    HRESULT GetSwapChain(uint32_t i, IDirect3DSwapChain9** pp) override {
        if (i != 0 || !pp) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        *pp = Implicit.Get();
        (*pp)->AddRef();
        return D3D_OK;
    }
    // Additional chains are not counted, since GetSwapChain reaches the implicit one only.
    uint32_t GetNumberOfSwapChains() override { return 1; }
    HRESULT Reset(D3DPRESENT_PARAMETERS* pp) override {
        if (!pp) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        // Logged before any check, so attempts that fail appear in the log too.
        Rec("Reset");
        // The device's own bindings are dropped first; every default-pool resource held elsewhere
        // must have been released, as Direct3D asks.
        for (auto& t : S.Tex) t = nullptr;
        RT = nullptr, DS = nullptr, Stream = nullptr, Indices = nullptr;
        // The implicit chain and the automatic depth surface are not in this count, so anything
        // left is held by the application. The device then stays lost, with its bindings already
        // dropped, until a later Reset succeeds.
        if (Core->DefaultPoolCount.load() > 0) {
            Lost = true;
            return D3DERR_INVALIDCALL;
        }
        // Lets tests make a given number of resets fail. It stands after the resource check, so a
        // reset refused there does not use one up.
        if (FailResets > 0) {
            --FailResets;
            Lost = true;
            return D3DERR_DEVICELOST;
        }
        // Build writes into its argument. Working on a copy leaves the caller's struct unchanged
        // on failure; on success it receives the final size and format.
        D3DPRESENT_PARAMETERS copy = *pp;
        HRESULT hr = Build(copy);
        if (Failed(hr)) {
            Lost = true;
            return hr;
        }
        *pp = copy;
        Lost = false;
        return D3D_OK;
    }
    HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride, const RGNDATA* pDirtyRegion) override {
        std::lock_guard g(Core->Lock);
        return Implicit->Present(pSourceRect, pDestRect, hDestWindowOverride, pDirtyRegion, 0);
    }
    HRESULT GetBackBuffer(uint32_t iSwapChain, uint32_t i, D3DBACKBUFFER_TYPE t, IDirect3DSurface9** pp) override {
        if (iSwapChain != 0) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        return Implicit->GetBackBuffer(i, t, pp);
    }
    HRESULT CreateTexture(uint32_t w, uint32_t h, uint32_t levels, uint32_t usage, D3DFORMAT f, D3DPOOL pool,
                          IDirect3DTexture9** pp, void*) override {
        // Textures are made in colour formats only, so depth and YUV formats are refused here.
        if (!pp || !w || !h || !IsColor(f) || pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
        if ((usage & D3DUSAGE_RENDERTARGET) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
        int maxSize = MaxTextureSize();
        if (w > uint32_t(maxSize) || h > uint32_t(maxSize)) return D3DERR_INVALIDCALL;
        // Placed after the argument checks, so a bad call does not use up a planned failure.
        if (OutOfMemoryNow()) return D3DERR_OUTOFVIDEOMEMORY;
        TGLUse use(*Core);
        if (!use.Ok()) return D3DERR_INVALIDCALL;
        try {
            *pp = new TTexture(Core, w, h, levels, usage, f, pool);
        } catch (const std::bad_alloc&) {
            // Callers expect a result code, so running out of memory must not leave the method as
            // an exception.
            return D3DERR_OUTOFVIDEOMEMORY;
        }
        return D3D_OK;
    }
    HRESULT CreateVertexBuffer(uint32_t Length, uint32_t Usage, uint32_t FVF, D3DPOOL Pool, IDirect3DVertexBuffer9** pp, void*) override {
        if (!pp || !Length) return D3DERR_INVALIDCALL;
        D3DVERTEXBUFFER_DESC d;
        d.Usage = Usage, d.Pool = Pool, d.Size = Length, d.FVF = FVF;
        *pp = new TVertexBuffer(Core, false, d);
        return D3D_OK;
    }
    HRESULT CreateIndexBuffer(uint32_t Length, uint32_t Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DIndexBuffer9** pp, void*) override {
        if (!pp || !Length || (Format != D3DFMT_INDEX16 && Format != D3DFMT_INDEX32)) return D3DERR_INVALIDCALL;
        D3DVERTEXBUFFER_DESC d;
        // One description struct serves both kinds of buffer. Index buffers fill in Format, from
        // which the draw takes the index size, and Type.
        d.Format = Format, d.Type = D3DRTYPE_INDEXBUFFER, d.Usage = Usage, d.Pool = Pool, d.Size = Length;
        *pp = new TVertexBuffer(Core, true, d);
        return D3D_OK;
    }
    HRESULT CreateRenderTarget(uint32_t w, uint32_t h, D3DFORMAT f, D3DMULTISAMPLE_TYPE ms, uint32_t, BOOL Lockable,
                               IDirect3DSurface9** pp, void*) override {
        if (!pp || !w || !h || !IsColor(f) || ms > 16) return D3DERR_INVALIDCALL;
        int maxSize = MaxTextureSize();
        if (w > uint32_t(maxSize) || h > uint32_t(maxSize)) return D3DERR_INVALIDCALL;
        if (OutOfMemoryNow()) return D3DERR_OUTOFVIDEOMEMORY;
        TGLUse use(*Core);
        if (!use.Ok()) return D3DERR_INVALIDCALL;
        *pp = MakeTarget(w, h, f, Lockable != 0, true);
        return D3D_OK;
    }
    // The caller must hold GL use and must have checked format and size. counted has the same
    // meaning as in MakeDepth: whether Reset has to wait for this surface.
    TSurface* MakeTarget(uint32_t w, uint32_t h, D3DFORMAT f, bool lockable, bool counted) {
        D3DSURFACE_DESC d;
        d.Format = f, d.Usage = D3DUSAGE_RENDERTARGET, d.Pool = D3DPOOL_DEFAULT, d.Width = w, d.Height = h;
        auto* s = new TSurface(Core, d, lockable, counted);
        s->EnsureGpu();
        BindTarget(s, nullptr);
        // glClear obeys the scissor test and the colour mask, and an earlier draw may have left
        // either one narrowed.
        glDisable(GL_SCISSOR_TEST);
        glColorMask(1, 1, 1, 1);
        // A new target starts black. Where the format has no alpha, the stored alpha is set to 1
        // so that reading it gives opaque pixels.
        glClearColor(0, 0, 0, HasNoAlpha(f) ? 1.f : 0.f);
        glClear(GL_COLOR_BUFFER_BIT);
        s->GpuWritten();
        return s;
    }
    HRESULT CreateDepthStencilSurface(uint32_t w, uint32_t h, D3DFORMAT f, D3DMULTISAMPLE_TYPE, uint32_t, BOOL,
                                      IDirect3DSurface9** pp, void*) override {
        // A null pp does not use up a planned failure; MakeDepth refuses it.
        if (pp && OutOfMemoryNow()) return D3DERR_OUTOFVIDEOMEMORY;
        return MakeDepth(w, h, f, true, pp);
    }
    HRESULT UpdateSurface(IDirect3DSurface9* pSrc, const RECT* sr, IDirect3DSurface9* pDst, const POINT* dp) override {
        auto* s = static_cast<TSurface*>(pSrc);
        auto* d = static_cast<TSurface*>(pDst);
        if (!s || !d || s == d || s->Desc.Format != d->Desc.Format || s->Desc.Pool != D3DPOOL_SYSTEMMEM || d->Desc.Pool != D3DPOOL_DEFAULT)
            return D3DERR_INVALIDCALL;
        RECT r = sr ? *sr : RECT{0, 0, int32_t(s->Desc.Width), int32_t(s->Desc.Height)};
        // Without a point, the pixels land at the position they had in the source.
        POINT p = dp ? *dp : POINT{r.Left, r.Top};
        if (!RectIn(r, s) || !RectIn({p.X, p.Y, p.X + r.Width(), p.Y + r.Height()}, d) || IsYUV(s->Desc.Format)) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        // The destination is fetched as well. Only a part of it is overwritten, and after the
        // flags change below, main memory is the copy that counts, so the rest must be right there
        // too.
        if (!s->EnsureCpu() || !d->EnsureCpu()) return D3DERR_INVALIDCALL;
        // Offsets are row times pitch plus column times this size. With 4 bytes a pixel and a
        // pitch of 512, pixel (3, 2) starts at byte 1036.
        uint32_t bpp = BytesPerPixel(s->Desc.Format);
        for (int32_t y = 0; y < r.Height(); ++y)
            memcpy(&d->Cpu[size_t(p.Y + y) * d->Pitch() + size_t(p.X) * bpp], &s->Cpu[size_t(r.Top + y) * s->Pitch() + size_t(r.Left) * bpp],
                   size_t(r.Width()) * bpp);
        d->CpuValid = true, d->GpuValid = false;
        return D3D_OK;
    }
    HRESULT UpdateTexture(IDirect3DBaseTexture9* pSrc, IDirect3DBaseTexture9* pDst) override {
        auto* s = static_cast<TTexture*>(pSrc);
        auto* d = static_cast<TTexture*>(pDst);
        if (!s || !d || s == d || s->Pool != D3DPOOL_SYSTEMMEM || d->Pool != D3DPOOL_DEFAULT || s->Format != d->Format ||
            s->Levels < d->Levels || s->Surfaces[0]->Desc.Width != d->Surfaces[0]->Desc.Width)
            return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        // The source may have more levels than the destination. Levels are matched from 0 up, and
        // the extra ones are ignored.
        for (uint32_t i = 0; i < d->Levels; ++i) {
            s->Surfaces[i]->EnsureCpu();
            // The whole level is replaced, so the old pixels of the destination need not be
            // fetched first.
            d->Surfaces[i]->Cpu = s->Surfaces[i]->Cpu;
            d->Surfaces[i]->CpuValid = true, d->Surfaces[i]->GpuValid = false;
        }
        return D3D_OK;
    }
    static bool RectIn(const RECT& r, TSurface* s) {
        // Right and Bottom are exclusive, so a surface 64 wide accepts a Right of 64. Empty and
        // reversed rectangles are refused, which also keeps the divisions in StretchToYUV away
        // from zero.
        return r.Left >= 0 && r.Top >= 0 && r.Right <= int32_t(s->Desc.Width) && r.Bottom <= int32_t(s->Desc.Height) && r.Left < r.Right &&
               r.Top < r.Bottom;
    }
    HRESULT GetRenderTargetData(IDirect3DSurface9* pRT, IDirect3DSurface9* pDst) override {
        auto* s = static_cast<TSurface*>(pRT);
        auto* d = static_cast<TSurface*>(pDst);
        if (!s || !d || s == d || !(s->Desc.Usage & D3DUSAGE_RENDERTARGET) || d->Desc.Pool != D3DPOOL_SYSTEMMEM ||
            s->Desc.Format != d->Desc.Format || s->Desc.Width != d->Desc.Width || s->Desc.Height != d->Desc.Height)
            return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        Rec("GetRenderTargetData");
        // Unlike a draw, reading back cannot pretend to work on a lost device, because the caller
        // would take old memory for the picture.
        if (Lost) return D3DERR_DEVICELOST;
        if (!s->CopyTo(d->Cpu)) return D3DERR_INVALIDCALL;
        // The pixels were written into main memory, so a GL copy the destination may have is out
        // of date.
        d->CpuValid = true, d->GpuValid = false;
        return D3D_OK;
    }
    HRESULT GetFrontBufferData(uint32_t, IDirect3DSurface9*) override { return D3DERR_INVALIDCALL; }
    HRESULT StretchRect(IDirect3DSurface9* pSrc, const RECT* pSR, IDirect3DSurface9* pDst, const RECT* pDR,
                        D3DTEXTUREFILTERTYPE Filter) override {
        auto* s = static_cast<TSurface*>(pSrc);
        auto* d = static_cast<TSurface*>(pDst);
        if (!s || !d || Filter > D3DTEXF_LINEAR || IsDepth(s->Desc.Format) || IsDepth(d->Desc.Format) ||
            s->Desc.Pool != D3DPOOL_DEFAULT || d->Desc.Pool != D3DPOOL_DEFAULT)
            return D3DERR_INVALIDCALL;
        // a texture that is no render target cannot be written by StretchRect
        if (d->Parent && !(d->Desc.Usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
        RECT sr = pSR ? *pSR : RECT{0, 0, int32_t(s->Desc.Width), int32_t(s->Desc.Height)};
        RECT dr = pDR ? *pDR : RECT{0, 0, int32_t(d->Desc.Width), int32_t(d->Desc.Height)};
        if (!RectIn(sr, s) || !RectIn(dr, d)) return D3DERR_INVALIDCALL;
        // Copying within one surface is allowed only between rectangles that do not overlap, as GL
        // gives no defined result for an overlapping blit. Touching edges are fine: columns 0 to
        // 10 and 10 to 20 share no pixel.
        if (s == d && !(sr.Right <= dr.Left || dr.Right <= sr.Left || sr.Bottom <= dr.Top || dr.Bottom <= sr.Top))
            return D3DERR_INVALIDCALL;
        TGLUse use(*Core);
        if (!use.Ok()) return D3DERR_INVALIDCALL;
        Rec("StretchRect", s->Desc.Format, d->Desc.Format, Filter);
        if (Lost) return D3D_OK;
        bool linear = Filter == D3DTEXF_LINEAR;
        // YUV surfaces cannot be attached to a framebuffer, so this case has to leave before
        // BindTarget.
        if (IsYUV(d->Desc.Format)) return StretchToYUV(s, sr, d, dr);
        if (!BindTarget(d, nullptr)) return D3DERR_INVALIDCALL;
        if (!IsYUV(s->Desc.Format)) {
            s->EnsureGpu();
            glBindFramebuffer(GL_READ_FRAMEBUFFER, Core->ReadFbo);
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s->Tex, GLint(s->Level));
            // The blit obeys the scissor test, so a rectangle left on by a draw would cut the
            // copy.
            glDisable(GL_SCISSOR_TEST);
            glColorMask(1, 1, 1, 1);
            // Both surfaces keep the top row first, so the rectangles need no flip. Linear
            // filtering is used only when the size changes; a copy of equal size stays exact pixel
            // for pixel.
            glBlitFramebuffer(sr.Left, sr.Top, sr.Right, sr.Bottom, dr.Left, dr.Top, dr.Right, dr.Bottom, GL_COLOR_BUFFER_BIT,
                              linear && (sr.Width() != dr.Width() || sr.Height() != dr.Height()) ? GL_LINEAR : GL_NEAREST);
            // left attached: attaching the same level again costs nothing, a change of it revalidates
            d->GpuWritten();
            return D3D_OK;
        }
        // the planes are uploaded only when main memory has newer pixels
        if (!s->GpuValid && !s->EnsureCpu()) return D3DERR_INVALIDCALL;
        // ConvertDraw draws into whatever framebuffer is bound, here the one BindTarget set up,
        // and uses d for its size and to mark it as written.
        ConvertDraw(s, sr, d, dr, linear, false, 0);
        return D3D_OK;
    }
    // Into a YUV surface: through main memory with point sampling.
    HRESULT StretchToYUV(TSurface* s, const RECT& sr, TSurface* d, const RECT& dr) {
        // Both sides are needed in main memory, the destination too because the rectangle may
        // cover only a part of it.
        if (!s->EnsureCpu() || !d->EnsureCpu()) return D3DERR_INVALIDCALL;
        D3DFORMAT df = d->Desc.Format;
        // Between two YUV surfaces only the same layout is copied; a change of layout is refused.
        if (IsYUV(s->Desc.Format) && s->Desc.Format != df) return D3DERR_INVALIDCALL;
        auto srcAt = [&](int32_t x, int32_t y, uint8_t& Y, uint8_t& U, uint8_t& V) {
            if (IsYUV(s->Desc.Format)) {
                ReadYUV(s, x, y, Y, U, V);
            } else {
                uint8_t bgra[4];
                ToBGRA(s->Desc.Format, &s->Cpu[size_t(y) * s->Pitch() + size_t(x) * BytesPerPixel(s->Desc.Format)], bgra);
                // The range comes from the destination, since its bytes are the ones that will be
                // read with that setting.
                RGBToYUV(bgra[2], bgra[1], bgra[0], d->FullRange, Y, U, V);
            }
        };
        for (int32_t y = dr.Top; y < dr.Bottom; ++y)
            for (int32_t x = dr.Left; x < dr.Right; ++x) {
                // Picks the source pixel by scaling the offset. Multiplying before dividing keeps
                // the fraction, and 64 bits keep the product from overflowing. Stretching 2
                // columns to 4 reads source columns 0, 0, 1, 1.
                int32_t sx = sr.Left + int32_t((int64_t(x - dr.Left) * sr.Width()) / dr.Width());
                int32_t sy = sr.Top + int32_t((int64_t(y - dr.Top) * sr.Height()) / dr.Height());
                uint8_t Y, U, V;
                srcAt(sx, sy, Y, U, V);
                // Neighbouring pixels share their U and V bytes, two in the packed layouts and a
                // block of 2 by 2 in the planar ones. The pixel written last decides the shared
                // value.
                WriteYUV(d, x, y, Y, U, V);
            }
        d->CpuValid = true, d->GpuValid = false;
        return D3D_OK;
    }
    // Finds the three bytes that make up pixel (x, y), so that reading, writing and filling need
    // not know the layouts. It works on main memory, which must be allocated, and does not check
    // the coordinates.
    static void YUVAddr(TSurface* s, int32_t x, int32_t y, uint8_t** Y, uint8_t** U, uint8_t** V) {
        uint32_t pitch = s->Pitch(), h = s->Desc.Height;
        uint8_t* p = s->Cpu.data();
        switch (s->Desc.Format) {
        case D3DFMT_YV12: {
            // After the Y plane come V and then U, each with half the pitch and half the rows,
            // rounded up. With a pitch of 8 and a height of 4, V starts at byte 32 and U at byte
            // 40.
            uint8_t* vp = p + size_t(pitch) * h;
            uint8_t* up = vp + size_t(pitch / 2) * ((h + 1) / 2);
            *Y = p + size_t(y) * pitch + x;
            *V = vp + size_t(y / 2) * (pitch / 2) + x / 2;
            *U = up + size_t(y / 2) * (pitch / 2) + x / 2;
            break;
        }
        case D3DFMT_NV12: {
            // U and V take turns in one plane below Y that has the full pitch. Halving and
            // doubling x gives the even column where the pair starts.
            uint8_t* uv = p + size_t(pitch) * h + size_t(y / 2) * pitch + (x / 2) * 2;
            *Y = p + size_t(y) * pitch + x;
            *U = uv, *V = uv + 1;
            break;
        }
        default: {
            // Four bytes hold two pixels: Y U Y V in YUY2 and U Y V Y in UYVY. Pixel 3 of a YUY2
            // row belongs to the group at byte 4, with its Y at 6, U at 5 and V at 7.
            uint8_t* q = p + size_t(y) * pitch + (x / 2) * 4;
            bool yuy2 = s->Desc.Format == D3DFMT_YUY2;
            *Y = q + (yuy2 ? 0 : 1) + (x & 1) * 2;
            *U = q + (yuy2 ? 1 : 0);
            *V = q + (yuy2 ? 3 : 2);
        }
        }
    }
    static void ReadYUV(TSurface* s, int32_t x, int32_t y, uint8_t& Y, uint8_t& U, uint8_t& V) {
        uint8_t *py, *pu, *pv;
        YUVAddr(s, x, y, &py, &pu, &pv);
        Y = *py, U = *pu, V = *pv;
    }
    static void WriteYUV(TSurface* s, int32_t x, int32_t y, uint8_t Y, uint8_t U, uint8_t V) {
        uint8_t *py, *pu, *pv;
        YUVAddr(s, x, y, &py, &pu, &pv);
        *py = Y, *pu = U, *pv = V;
    }
    HRESULT ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) override {
        auto* s = static_cast<TSurface*>(pSurface);
        if (!s || s->Desc.Pool != D3DPOOL_DEFAULT || IsDepth(s->Desc.Format)) return D3DERR_INVALIDCALL;
        if (s->Parent && !(s->Desc.Usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
        RECT r = pRect ? *pRect : RECT{0, 0, int32_t(s->Desc.Width), int32_t(s->Desc.Height)};
        if (!RectIn(r, s)) return D3DERR_INVALIDCALL;
        TGLUse use(*Core);
        if (!use.Ok()) return D3DERR_INVALIDCALL;
        Rec("ColorFill", color);
        if (Lost) return D3D_OK;
        // Splits the colour into B, G, R, A, the byte order that the conversion helpers and the GL
        // textures use.
        uint8_t bgra[4] = {uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16), uint8_t(color >> 24)};
        // YUV surfaces cannot be rendered to, and a surface whose pixels are not in GL is cheaper
        // to fill where it is. Both are written in main memory.
        if (IsYUV(s->Desc.Format) || !s->OnGpu()) {
            // Pixels outside the rectangle must survive, so the current ones are fetched before
            // main memory becomes the valid copy.
            if (!s->EnsureCpu()) return D3DERR_INVALIDCALL;
            uint8_t Y, U, V;
            RGBToYUV(bgra[2], bgra[1], bgra[0], s->FullRange, Y, U, V);
            uint8_t px[4];
            uint32_t bpp = BytesPerPixel(s->Desc.Format);
            FromBGRA(s->Desc.Format, bgra, px);
            for (int32_t y = r.Top; y < r.Bottom; ++y)
                for (int32_t x = r.Left; x < r.Right; ++x) {
                    if (IsYUV(s->Desc.Format))
                        WriteYUV(s, x, y, Y, U, V);
                    else
                        memcpy(&s->Cpu[size_t(y) * s->Pitch() + size_t(x) * bpp], px, bpp);
                }
            s->CpuValid = true, s->GpuValid = false;
            return D3D_OK;
        }
        if (!BindTarget(s, nullptr)) return D3DERR_INVALIDCALL;
        // glClear has no rectangle of its own; the scissor limits it. Draw and Clear set the
        // scissor again for themselves, so it can stay on.
        glEnable(GL_SCISSOR_TEST);
        glScissor(r.Left, r.Top, r.Width(), r.Height());
        glColorMask(1, 1, 1, 1);
        uint8_t stored[4];
        // The colour is rounded to the format first, so that GL holds the same value as a fill in
        // main memory would. In R5G6B5 a red of 130 is stored as 16 and comes back as 132.
        FromBGRA(s->Desc.Format, bgra, stored);
        ToBGRA(s->Desc.Format, stored, bgra);  // what the format can hold
        glClearColor(bgra[0] / 255.f, bgra[1] / 255.f, bgra[2] / 255.f, HasNoAlpha(s->Desc.Format) ? 1.f : bgra[3] / 255.f);
        glClear(GL_COLOR_BUFFER_BIT);
        s->GpuWritten();
        return D3D_OK;
    }
    HRESULT CreateOffscreenPlainSurface(uint32_t w, uint32_t h, D3DFORMAT f, D3DPOOL pool, IDirect3DSurface9** pp, void*) override {
        if (!pp || !w || !h || (!IsColor(f) && !IsYUV(f)) || pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
        if (w > 16384 || h > 16384) return D3DERR_INVALIDCALL;
        if (OutOfMemoryNow()) return D3DERR_OUTOFVIDEOMEMORY;
        D3DSURFACE_DESC d;
        d.Format = f, d.Pool = pool, d.Width = w, d.Height = h;
        // The pointer owns the surface from the start, so returning early after a failed
        // allocation releases it.
        auto surface = ComPtr<TSurface>::Attach(new TSurface(Core, d, true));
        TSurface* s = surface.Get();
        try {
            // Sized for the whole surface, with the extra planes of YV12 and NV12 included, and
            // filled with zeros.
            s->Cpu.assign(SizeOf(f, w, h), 0);
        } catch (const std::bad_alloc&) {
            return D3DERR_OUTOFVIDEOMEMORY;
        }
        if (IsYUV(f)) {
            // black, not green
            uint8_t *py, *pu, *pv;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    YUVAddr(s, int32_t(x), int32_t(y), &py, &pu, &pv);
                    *py = 16, *pu = 128, *pv = 128;
                }
        }
        *pp = surface.Detach();
        return D3D_OK;
    }
    HRESULT SetRenderTarget(uint32_t i, IDirect3DSurface9* p) override {
        auto* s = static_cast<TSurface*>(p);
        // The target at index 0 cannot be removed, only replaced, and it must have been made as a
        // render target.
        if (i != 0 || !s || !(s->Desc.Usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        Rec("SetRenderTarget");
        RT = s;
        // as Direct3D does, the viewport becomes the whole new target
        S.VP = {0, 0, s->Desc.Width, s->Desc.Height, 0, 1};
        // The scissor rectangle follows as well. A caller that wants a smaller viewport has to set
        // it after the target, because this call overwrites it and SetViewport checks against the
        // bound target.
        S.Scissor = {0, 0, int32_t(s->Desc.Width), int32_t(s->Desc.Height)};
        return D3D_OK;
    }
    HRESULT GetRenderTarget(uint32_t i, IDirect3DSurface9** pp) override {
        if (i != 0 || !pp) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        // There is no target after a Reset that failed, since the bindings were dropped before it
        // gave up.
        if (!RT) return D3DERR_NOTFOUND;
        *pp = RT.Get();
        (*pp)->AddRef();
        return D3D_OK;
    }
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* p) override {
        auto* s = static_cast<TSurface*>(p);
        if (s && !IsDepth(s->Desc.Format)) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        // Null is allowed and detaches the surface. Depth and stencil tests are then off, and
        // clearing either is refused.
        DS = s;
        return D3D_OK;
    }
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** pp) override {
        if (!pp) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        if (!DS) {
            *pp = nullptr;
            return D3DERR_NOTFOUND;
        }
        *pp = DS.Get();
        (*pp)->AddRef();
        return D3D_OK;
    }
    HRESULT BeginScene() override {
        std::lock_guard g(Core->Lock);
        // Scenes cannot be nested, and EndScene without a scene fails in the same way. Draws do
        // not look at this flag.
        if (InScene) return D3DERR_INVALIDCALL;
        InScene = true;
        Rec("BeginScene");
        return D3D_OK;
    }
    HRESULT EndScene() override {
        std::lock_guard g(Core->Lock);
        if (!InScene) return D3DERR_INVALIDCALL;
        InScene = false;
        Rec("EndScene");
        return D3D_OK;
    }
    HRESULT Clear(uint32_t Count, const RECT* pRects, uint32_t Flags, D3DCOLOR Color, float Z, uint32_t Stencil) override {
        // The three low bits are the target, depth and stencil flags, and at least one must be
        // set.
        if ((Count && !pRects) || !(Flags & 7)) return D3DERR_INVALIDCALL;
        TGLUse use(*Core);
        if (!use.Ok()) return D3DERR_INVALIDCALL;
        if ((Flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !DS) return D3DERR_INVALIDCALL;
        if ((Flags & D3DCLEAR_STENCIL) && DS->Desc.Format != D3DFMT_D24S8) return D3DERR_INVALIDCALL;
        Rec("Clear", Count, Flags, Color, Stencil);
        if (Lost) return D3D_OK;
        if (!BindTarget(RT.Get(), DS.Get())) return D3DERR_INVALIDCALL;
        // glClear obeys the write masks. A draw with colour or depth writing off would otherwise
        // make this clear do nothing.
        glColorMask(1, 1, 1, 1);
        glDepthMask(GL_TRUE);
        glStencilMask(0xFF);
        // Blue goes in as GL's red, matching the byte order of the targets. A format without alpha
        // is cleared to opaque whatever the colour says.
        glClearColor(((Color >> 0) & 255) / 255.f, ((Color >> 8) & 255) / 255.f, ((Color >> 16) & 255) / 255.f,
                     HasNoAlpha(RT->Desc.Format) ? 1.f : (Color >> 24) / 255.f);
        glClearDepthf(std::clamp(Z, 0.f, 1.f));
        glClearStencil(GLint(Stencil & 0xFF));
        GLbitfield bits = ((Flags & D3DCLEAR_TARGET) ? GL_COLOR_BUFFER_BIT : 0) | ((Flags & D3DCLEAR_ZBUFFER) ? GL_DEPTH_BUFFER_BIT : 0) |
                          ((Flags & D3DCLEAR_STENCIL) ? GL_STENCIL_BUFFER_BIT : 0);
        // the viewport bounds every clear, and the scissor rectangle when it is on
        RECT bound{int32_t(S.VP.X), int32_t(S.VP.Y), int32_t(S.VP.X + S.VP.Width), int32_t(S.VP.Y + S.VP.Height)};
        if (S.RS[D3DRS_SCISSORTESTENABLE]) bound = Intersect(bound, S.Scissor);
        glEnable(GL_SCISSOR_TEST);
        // GL does not limit clears to the viewport, so each rectangle is cut to the bounds and set
        // as the scissor. With a viewport from 0 to 100, a rectangle from 80 to 150 clears 80 to
        // 100.
        auto clearRect = [&](RECT r) {
            r = Intersect(r, bound);
            if (r.Width() <= 0 || r.Height() <= 0) return;
            glScissor(r.Left, r.Top, r.Width(), r.Height());
            glClear(bits);
        };
        if (Count == 0)
            clearRect(bound);
        else
            for (uint32_t i = 0; i < Count; ++i) clearRect(pRects[i]);
        RT->GpuWritten();
        return D3D_OK;
    }
    static RECT Intersect(const RECT& a, const RECT& b) {
        // Rectangles that do not meet give a negative width or height, so callers have to test for
        // that before using the result.
        return {std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
    }
    D3DMATRIX* TransformSlot(D3DTRANSFORMSTATETYPE t, TDeviceState& st) {
        if (t == D3DTS_WORLD) return &st.World;
        if (t == D3DTS_VIEW) return &st.View;
        if (t == D3DTS_PROJECTION) return &st.Proj;
        return nullptr;
    }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE t, const D3DMATRIX* m) override {
        if (!m) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        if (t >= D3DTS_TEXTURE0 && t < D3DTS_TEXTURE0 + 8) return D3D_OK;  // texture transforms are not used
        // While a state block is recorded the matrix goes into the recording, so what is being
        // drawn does not change.
        D3DMATRIX* slot = TransformSlot(t, RecordMask ? RecordState : S);
        if (!slot) return D3DERR_INVALIDCALL;
        *slot = *m;
        // Other transform types have already been refused, so the last branch can only be the
        // projection.
        if (RecordMask) (t == D3DTS_WORLD ? RecordMask->World : t == D3DTS_VIEW ? RecordMask->View : RecordMask->Proj) = true;
        return D3D_OK;
    }
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE t, D3DMATRIX* m) override {
        if (!m) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        D3DMATRIX* slot = TransformSlot(t, S);
        if (!slot) return D3DERR_INVALIDCALL;
        *m = *slot;
        return D3D_OK;
    }
    HRESULT SetViewport(const D3DVIEWPORT9* vp) override {
        std::lock_guard g(Core->Lock);
        // The viewport must lie within the bound target, so without a target it cannot be set. The
        // sums are taken in 64 bits, so a huge X with a small width cannot wrap round and pass.
        if (!vp || !RT || vp->Width == 0 || vp->Height == 0 || uint64_t(vp->X) + vp->Width > RT->Desc.Width ||
            uint64_t(vp->Y) + vp->Height > RT->Desc.Height || vp->MinZ < 0 || vp->MaxZ > 1 || vp->MinZ > vp->MaxZ)
            return D3DERR_INVALIDCALL;
        (RecordMask ? RecordState : S).VP = *vp;
        if (RecordMask) RecordMask->VP = true;
        Rec("SetViewport", vp->X, vp->Y, vp->Width, vp->Height);
        return D3D_OK;
    }
    HRESULT GetViewport(D3DVIEWPORT9* vp) override {
        if (!vp) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        *vp = S.VP;
        return D3D_OK;
    }
    HRESULT SetRenderState(D3DRENDERSTATETYPE st, uint32_t v) override {
        if (st >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        // The call log gets the change even while a state block is recorded, though the device
        // state then stays as it is.
        Rec("SetRenderState", st, v);
        (RecordMask ? RecordState : S).RS[st] = v;
        if (RecordMask) RecordMask->RS[st] = true;
        return D3D_OK;
    }
    HRESULT GetRenderState(D3DRENDERSTATETYPE st, uint32_t* v) override {
        if (st >= D3DRS_COUNT || !v) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        *v = S.RS[st];
        return D3D_OK;
    }
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** pp) override;
    HRESULT BeginStateBlock() override {
        std::lock_guard g(Core->Lock);
        // Only one recording at a time; EndStateBlock has to come before the next begin.
        if (RecordMask) return D3DERR_INVALIDCALL;
        RecordMask = new TStateMask;
        // Starts as a copy of the current state. Only members marked in the mask are ever applied
        // from it.
        RecordState = S;
        return D3D_OK;
    }
    HRESULT EndStateBlock(IDirect3DStateBlock9** pp) override;
    HRESULT GetTexture(uint32_t stage, IDirect3DBaseTexture9** pp) override {
        if (stage >= 8 || !pp) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        *pp = S.Tex[stage].Get();
        // An empty stage is no error: the caller gets null and D3D_OK, and no reference is added.
        if (*pp) (*pp)->AddRef();
        return D3D_OK;
    }
    HRESULT SetTexture(uint32_t stage, IDirect3DBaseTexture9* t) override {
        if (stage >= 8) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        Rec("SetTexture", stage, t ? 1 : 0);
        (RecordMask ? RecordState : S).Tex[stage] = t;
        if (RecordMask) RecordMask->Tex[stage] = true;
        return D3D_OK;
    }
    HRESULT GetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE t, uint32_t* v) override {
        if (stage >= 8 || t >= D3DTSS_COUNT || !v) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        *v = S.TSS[stage][t];
        return D3D_OK;
    }
    HRESULT SetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE t, uint32_t v) override {
        if (stage >= 8 || t >= D3DTSS_COUNT) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        Rec("SetTextureStageState", stage, t, v);
        (RecordMask ? RecordState : S).TSS[stage][t] = v;
        if (RecordMask) RecordMask->TSS[stage][t] = true;
        return D3D_OK;
    }
    HRESULT GetSamplerState(uint32_t i, D3DSAMPLERSTATETYPE t, uint32_t* v) override {
        if (i >= 8 || t >= D3DSAMP_COUNT || !v) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        *v = S.SS[i][t];
        return D3D_OK;
    }
    HRESULT SetSamplerState(uint32_t i, D3DSAMPLERSTATETYPE t, uint32_t v) override {
        if (i >= 8 || t >= D3DSAMP_COUNT) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        Rec("SetSamplerState", i, t, v);
        (RecordMask ? RecordState : S).SS[i][t] = v;
        if (RecordMask) RecordMask->SS[i][t] = true;
        return D3D_OK;
    }
    HRESULT SetScissorRect(const RECT* r) override {
        if (!r) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        (RecordMask ? RecordState : S).Scissor = *r;
        if (RecordMask) RecordMask->Scissor = true;
        return D3D_OK;
    }
    HRESULT GetScissorRect(RECT* r) override {
        if (!r) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        *r = S.Scissor;
        return D3D_OK;
    }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, uint32_t start, uint32_t count) override {
        std::lock_guard g(Core->Lock);
        if (!Stream || !StreamStride) return D3DERR_INVALIDCALL;
        uint32_t n = VertexCount(type, count);
        // The byte after the last vertex, in 64 bits against overflow. With stride 24 and offset
        // 0, two triangles of a list from vertex 6 need (6 + 6) * 24 = 288 bytes.
        uint64_t end = StreamOffset + (uint64_t(start) + n) * StreamStride;
        if (end > Stream->Data.size()) return D3DERR_INVALIDCALL;
        return Draw(type, count, Stream->Data.data() + StreamOffset + size_t(start) * StreamStride, n, StreamStride, nullptr, 0,
                    D3DFMT_INDEX16, "DrawPrimitive");
    }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int32_t base, uint32_t, uint32_t numVertices, uint32_t startIndex,
                                 uint32_t count) override {
        std::lock_guard g(Core->Lock);
        if (!Stream || !StreamStride || !Indices || base < 0) return D3DERR_INVALIDCALL;
        uint32_t n = VertexCount(type, count);
        uint32_t isz = Indices->Desc.Format == D3DFMT_INDEX16 ? 2 : 4;
        // Checks the index range first; whether each index points to an existing vertex is tested
        // in Draw.
        if ((uint64_t(startIndex) + n) * isz > Indices->Data.size()) return D3DERR_INVALIDCALL;
        uint64_t first = StreamOffset + uint64_t(base) * StreamStride;
        if (first > Stream->Data.size()) return D3DERR_INVALIDCALL;
        // All whole vertices from the base on, which Draw uses as the limit for the indices. With
        // 1000 bytes of data, a start at byte 40 and a stride of 24 this is 40. The caller's own
        // vertex count is not used.
        uint32_t available = uint32_t((Stream->Data.size() - first) / StreamStride);
        (void)numVertices;
        return Draw(type, count, Stream->Data.data() + first, available, StreamStride, Indices->Data.data() + size_t(startIndex) * isz, n,
                    Indices->Desc.Format, "DrawIndexedPrimitive");
    }
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, uint32_t count, const void* data, uint32_t stride) override {
        std::lock_guard g(Core->Lock);
        // The vertices are read directly from the caller's memory, which must hold as many as the
        // primitive count needs.
        return Draw(type, count, data, VertexCount(type, count), stride, nullptr, 0, D3DFMT_INDEX16, "DrawPrimitiveUP");
    }
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, uint32_t minIndex, uint32_t numVertices, uint32_t count, const void* indices,
                                   D3DFORMAT fmt, const void* data, uint32_t stride) override {
        std::lock_guard g(Core->Lock);
        if (!indices) return D3DERR_INVALIDCALL;
        // Indices count from the start of the data and not from minIndex, so the vertices before
        // minIndex are passed along too. With minIndex 4 and 8 vertices, 12 are handed to Draw.
        return Draw(type, count, data, minIndex + numVertices, stride, indices, VertexCount(type, count), fmt, "DrawIndexedPrimitiveUP");
    }
    HRESULT SetFVF(uint32_t FVF) override {
        std::lock_guard g(Core->Lock);
        Rec("SetFVF", FVF);
        (RecordMask ? RecordState : S).FVF = FVF;
        if (RecordMask) RecordMask->FVF = true;
        return D3D_OK;
    }
    HRESULT GetFVF(uint32_t* p) override {
        if (!p) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        *p = S.FVF;
        return D3D_OK;
    }
    HRESULT SetStreamSource(uint32_t n, IDirect3DVertexBuffer9* vb, uint32_t offset, uint32_t stride) override {
        if (n != 0) return D3DERR_INVALIDCALL;
        std::lock_guard g(Core->Lock);
        // The vertex buffers of this device are all of this class, which makes the cast valid.
        // Null unbinds the stream, and draws from it are then refused.
        Stream = static_cast<TVertexBuffer*>(vb);
        StreamOffset = offset, StreamStride = stride;
        return D3D_OK;
    }
    HRESULT SetIndices(IDirect3DIndexBuffer9* ib) override {
        std::lock_guard g(Core->Lock);
        Indices = static_cast<TVertexBuffer*>(ib);
        return D3D_OK;
    }
    // ---- IKWDirect3DDevice9Ext
    void MarkLost() override {
        std::lock_guard g(Core->Lock);
        Lost = true;
    }
    void FailNextResets(uint32_t Count) override {
        std::lock_guard g(Core->Lock);
        FailResets = Count;
    }
    // The counter is atomic, so no lock is needed here or in OutOfMemoryNow.
    void FailNextAllocations(uint32_t Count) override { FailAllocations = Count; }
    void SetRecording(bool AOn) override {
        std::lock_guard g(Core->Lock);
        Recording = AOn;
    }
    std::vector<TKWD3D9Call> TakeRecorded() override {
        std::lock_guard g(Core->Lock);
        // Hands over the entries and leaves an empty list, so each call gives only what was logged
        // since the one before.
        return std::exchange(Calls, {});
    }
    void ReleaseThread() override {
        std::lock_guard g(Core->Lock);
        // An EGL context can be current on one thread at a time. A thread that is done with the
        // device gives it up here so that another can take it; the next TGLUse makes it current
        // again.
        if (eglGetCurrentContext() == Core->Ctx) eglMakeCurrent(Core->Disp->Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    std::string RendererName() override;
    HRESULT CreateFragmentProgram(const std::string& ASource, uint32_t* AId, std::string* ALog) override {
        if (!AId) return D3DERR_INVALIDCALL;
        TGLUse use(*Core);
        if (!use.Ok()) return D3DERR_INVALIDCALL;
        std::string log;
        // The program is joined to the same vertex shader as the fixed-function ones, so Draw
        // feeds both kinds the same attributes and uniforms.
        GLuint id = BuildProgram(FixedVertexShader, ASource.c_str(), log);
        // The log is passed on before the result is tested, so the caller can read it when the
        // build fails.
        if (ALog) *ALog = log;
        if (!id) return E_FAIL;
        TUserProgram p;
        p.Id = id;
        p.Transformed = glGetUniformLocation(id, "uTransformed"), p.HasColor = glGetUniformLocation(id, "uHasColor");
        p.WVP = glGetUniformLocation(id, "uWVP"), p.VP = glGetUniformLocation(id, "uVP");
        p.DepthRange = glGetUniformLocation(id, "uDepthRange"), p.PointSize = glGetUniformLocation(id, "uPointSize");
        *AId = NextProgram++;
        Programs[*AId] = std::move(p);
        return D3D_OK;
    }
    void DeleteFragmentProgram(uint32_t AId) override {
        TGLUse use(*Core);
        auto it = Programs.find(AId);
        if (it == Programs.end()) return;
        // The GL program is deleted only if the context could be made current. The entry goes in
        // either case, so the id is invalid afterwards.
        if (use.Ok()) glDeleteProgram(it->second.Id);
        Programs.erase(it);
        // Draws go back to the fixed-function stage instead of looking for a program that is gone.
        if (ActiveProgram == AId) ActiveProgram = 0;
    }
    HRESULT UseFragmentProgram(uint32_t AId) override {
        std::lock_guard g(Core->Lock);
        // Id 0 is always accepted and switches back to the fixed-function stage.
        if (AId && !Programs.count(AId)) return D3DERR_INVALIDCALL;
        ActiveProgram = AId;
        return D3D_OK;
    }
    HRESULT SetProgramFloats(uint32_t AId, const std::string& AName, const float* AValues, uint32_t ACount) override {
        std::lock_guard g(Core->Lock);
        auto it = Programs.find(AId);
        if (it == Programs.end() || (ACount && !AValues)) return D3DERR_INVALIDCALL;
        // The values are copied, so the caller's array may go at once. They reach GL with the next
        // draw that uses the program.
        it->second.Floats[AName].assign(AValues, AValues + ACount);
        return D3D_OK;
    }
    HRESULT SetProgramTexture(uint32_t AId, const std::string& AName, IDirect3DBaseTexture9* ATexture) override {
        std::lock_guard g(Core->Lock);
        auto it = Programs.find(AId);
        if (it == Programs.end()) return D3DERR_INVALIDCALL;
        // The map holds a reference, so the texture lives until another one replaces it under this
        // name or the program is deleted.
        it->second.Textures[AName] = ATexture;
        return D3D_OK;
    }

    int MaxTextureSize();
    void RecordPresent(const RECT* s, const RECT* d, const RGNDATA* dirty) {
        if (!Recording) return;
        Rec("Present");
        auto& rects = Calls.back().Rects;
        // The first two entries are always source and destination, with an empty rectangle for
        // null, so dirty rectangles can be found from index 2 on.
        rects.push_back(s ? *s : RECT{});
        rects.push_back(d ? *d : RECT{});
        if (dirty) {
            const RECT* r = reinterpret_cast<const RECT*>(dirty->Buffer);
            for (uint32_t i = 0; i < dirty->rdh.nCount; ++i) rects.push_back(r[i]);
        }
    }
};

class TStateBlock final : public TObject, public IDirect3DStateBlock9 {
    KW_D3D_UNKNOWN(IDirect3DStateBlock9)
public:
    TStateBlock(TDevice* ADevice, const TStateMask& AMask, const TDeviceState& AState) : Device(ADevice), Mask(AMask), State(AState) {}
    // Holds a reference, so a device lives at least as long as its state blocks.
    ComPtr<TDevice> Device;
    TStateMask Mask;
    TDeviceState State;
    HRESULT GetDevice(IDirect3DDevice9** pp) override {
        if (!pp) return D3DERR_INVALIDCALL;
        *pp = Device.Get();
        (*pp)->AddRef();
        return D3D_OK;
    }
    HRESULT Capture() override {
        std::lock_guard g(Device->Core->Lock);
        // Refreshes only the members that the mask names; the mask itself stays as it was made.
        Copy(Device->S, State);
        return D3D_OK;
    }
    HRESULT Apply() override {
        std::lock_guard g(Device->Core->Lock);
        // Writes to the live state directly, also while another state block is being recorded.
        Copy(State, Device->S);
        return D3D_OK;
    }
    // One routine for both directions, so that Capture and Apply always cover the same members.
    // Copying a texture slot also moves the references along.
    void Copy(const TDeviceState& from, TDeviceState& to) {
        for (uint32_t i = 0; i < D3DRS_COUNT; ++i)
            if (Mask.RS[i]) to.RS[i] = from.RS[i];
        for (int s = 0; s < 8; ++s) {
            for (uint32_t i = 0; i < D3DTSS_COUNT; ++i)
                if (Mask.TSS[s][i]) to.TSS[s][i] = from.TSS[s][i];
            for (uint32_t i = 0; i < D3DSAMP_COUNT; ++i)
                if (Mask.SS[s][i]) to.SS[s][i] = from.SS[s][i];
            if (Mask.Tex[s]) to.Tex[s] = from.Tex[s];
        }
        if (Mask.FVF) to.FVF = from.FVF;
        if (Mask.World) to.World = from.World;
        if (Mask.View) to.View = from.View;
        if (Mask.Proj) to.Proj = from.Proj;
        if (Mask.VP) to.VP = from.VP;
        if (Mask.Scissor) to.Scissor = from.Scissor;
    }
};

HRESULT TDevice::CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** pp) {
    if (!pp || Type < D3DSBT_ALL || Type > D3DSBT_VERTEXSTATE) return D3DERR_INVALIDCALL;
    std::lock_guard g(Core->Lock);
    TStateMask mask;
    mask.All();
    *pp = new TStateBlock(this, mask, S);
    return D3D_OK;
}

HRESULT TDevice::EndStateBlock(IDirect3DStateBlock9** pp) {
    if (!pp) return D3DERR_INVALIDCALL;
    std::lock_guard g(Core->Lock);
    if (!RecordMask) return D3DERR_INVALIDCALL;
    // Clearing RecordMask ends the recording, so the setters write to the live state again. The
    // block below takes a copy of the mask, and this pointer then frees the original.
    std::unique_ptr<TStateMask> mask(std::exchange(RecordMask, nullptr));
    *pp = new TStateBlock(this, *mask, RecordState);
    return D3D_OK;
}

uint32_t TDevice::GetAvailableTextureMem() {
    // A configured amount takes precedence over what the system reports.
    if (D3D->Options.TextureMemoryBytes) return D3D->Options.TextureMemoryBytes;
    long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    // Half of the free physical memory counts as texture memory. If either value cannot be read,
    // sysconf gives -1 and the result is 0.
    uint64_t bytes = pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) / 2 : 0;
    // The interface returns 32 bits, so larger amounts are capped instead of cut. 16 GiB free
    // gives 8 GiB, which is reported as 0xFFF00000.
    return static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFF00000u));
}

HRESULT TDevice::GetDirect3D(IDirect3D9** pp) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = D3D.Get();
    (*pp)->AddRef();
    return D3D_OK;
}
HRESULT TDevice::GetDeviceCaps(D3DCAPS9* p) {
    if (!p) return D3DERR_INVALIDCALL;
    *p = D3D->Caps(Adapter);
    return D3D_OK;
}
// With scripted caps the limit they announce is also the one that resource creation enforces.
int TDevice::MaxTextureSize() { return D3D->Options.ScriptedCaps ? int(D3D->Options.Caps.MaxTextureWidth) : D3D->Facts.MaxTextureSize; }
std::string TDevice::RendererName() { return D3D->Facts.Renderer + " / " + D3D->Facts.Version; }

HRESULT TDevice::MakeSwapChain(D3DPRESENT_PARAMETERS& pp, bool AAdditional, ComPtr<TSwapChain>& AChain) {
    // The window named in the parameters comes first, then the focus window given when the device
    // was created.
    HWND win = pp.hDeviceWindow ? pp.hDeviceWindow : Focus;
    if (pp.BackBufferWidth == 0 || pp.BackBufferHeight == 0) {
        int W = 0, H = 0;
        if (WindowSize(*Core->Disp, win, W, H)) {
            if (!pp.BackBufferWidth) pp.BackBufferWidth = uint32_t(W);
            if (!pp.BackBufferHeight) pp.BackBufferHeight = uint32_t(H);
        } else {
            D3D->ScreenSize(pp.BackBufferWidth, pp.BackBufferHeight);
        }
    }
    // Has to come before the format check, which would refuse the unknown format.
    if (pp.BackBufferFormat == D3DFMT_UNKNOWN) pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    if (!IsColor(pp.BackBufferFormat) || pp.BackBufferWidth > uint32_t(MaxTextureSize()) || pp.BackBufferHeight > uint32_t(MaxTextureSize()))
        return D3DERR_INVALIDCALL;
    if (pp.BackBufferCount == 0) pp.BackBufferCount = 1;
    TGLUse use(*Core);
    if (!use.Ok()) return D3DERR_NOTAVAILABLE;
    // The chain keeps a copy of pp, so the size, format and count have to be filled in before this
    // point.
    auto chain = ComPtr<TSwapChain>::Attach(new TSwapChain(Core, pp, AAdditional));
    // The back buffer itself is not counted against Reset; for an additional chain, the chain
    // counts.
    chain->BackBuffer = ComPtr<TSurface>::Attach(MakeTarget(pp.BackBufferWidth, pp.BackBufferHeight, pp.BackBufferFormat,
                                                            (pp.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0, false));
    // A plain pointer, because the chain owns the surface and a counted one would form a cycle.
    // The destructor of the chain clears it.
    chain->BackBuffer->Chain = chain.Get();
    AChain = chain;
    return D3D_OK;
}

HRESULT TSwapChain::Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride, const RGNDATA* pDirtyRegion, uint32_t) {
    std::lock_guard g(Core->Lock);
    TDevice* dev = Core->Device;
    // A chain can outlive its device, and without one there is neither state nor a program to draw
    // with.
    if (!dev) return D3DERR_INVALIDCALL;
    // Logged before the test for a lost device, so the log shows these presents too.
    dev->RecordPresent(pSourceRect, pDestRect, pDirtyRegion);
    if (dev->Lost) return D3DERR_DEVICELOST;
    // The override of this call comes first, then the window of the chain, then the focus window
    // of the device.
    HWND win = hDestWindowOverride ? hDestWindowOverride : PP.hDeviceWindow ? PP.hDeviceWindow : dev->Focus;
    if (!win || !Core->Disp->Windows) return D3D_OK;  // offscreen: the back buffer is the picture
    return PresentTo(win, pSourceRect, pDestRect, pDirtyRegion);
}

HRESULT TSwapChain::PresentTo(HWND AWindow, const RECT* pSourceRect, const RECT* pDestRect, const RGNDATA* pDirtyRegion) {
    int W = 0, H = 0;
    if (!WindowSize(*Core->Disp, AWindow, W, H)) return D3DERR_INVALIDCALL;
    TGLUse use(*Core);
    if (!use.Ok()) return D3DERR_INVALIDCALL;
    EGLDisplay dpy = Core->Disp->Display;
    EGLSurface surface = EGL_NO_SURFACE;
    // EGL allows only one window surface on a native window at a time, so the one made earlier has
    // to be found and used again.
    for (auto& [w, s] : WindowSurfaces)
        if (w == AWindow) surface = s;
    if (surface == EGL_NO_SURFACE) {
        surface = eglCreateWindowSurface(dpy, Core->Disp->Config, static_cast<EGLNativeWindowType>(AWindow), nullptr);
        if (surface == EGL_NO_SURFACE) return D3DERR_INVALIDCALL;
        // Not every EGL configuration can keep its pixels over a swap. The answer decides whether
        // later presents may draw only the dirty parts.
        Preserved = eglSurfaceAttrib(dpy, surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED);
        WindowSurfaces.emplace_back(AWindow, surface);
    }
    // TGLUse has made the context current without a surface, so the window is attached now.
    // eglSwapInterval acts on the surface that is current and has to follow this.
    if (!eglMakeCurrent(dpy, surface, surface, Core->Ctx)) return D3DERR_INVALIDCALL;
    eglSwapInterval(dpy, PP.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
    // Framebuffer 0 is the window surface just made current.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glViewport(0, 0, W, H);
    RECT sr = pSourceRect ? *pSourceRect : RECT{0, 0, int32_t(BackBuffer->Desc.Width), int32_t(BackBuffer->Desc.Height)};
    RECT dr = pDestRect ? *pDestRect : RECT{0, 0, W, H};
    // Without preservation the content of the window buffer is undefined after a swap. Clearing
    // gives black around a destination rectangle that does not fill the window.
    if (!Preserved) {
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    BackBuffer->EnsureGpu();
    // A window buffer that keeps its pixels takes only the dirty rectangles (in destination
    // coordinates); otherwise every present redraws the whole rectangle.
    const RECT* dirty = pDirtyRegion && Preserved && pDirtyRegion->rdh.nCount ? reinterpret_cast<const RECT*>(pDirtyRegion->Buffer) : nullptr;
    uint32_t parts = dirty ? pDirtyRegion->rdh.nCount : 1;
    for (uint32_t i = 0; i < parts; ++i) {
        if (dirty) {
            glEnable(GL_SCISSOR_TEST);
            // GL counts window rows from the bottom. In a window 100 high, a rectangle with its
            // bottom at 30 starts at row 70.
            glScissor(dirty[i].Left, H - dirty[i].Bottom, std::max(0, dirty[i].Width()), std::max(0, dirty[i].Height()));
        }
        // Each pass draws the whole picture and the scissor lets only its own rectangle through,
        // so the parts fit together without seams. Filtering is linear only when the picture is
        // stretched.
        Core->Device->ConvertDraw(BackBuffer.Get(), sr, nullptr, dr, sr.Width() != dr.Width() || sr.Height() != dr.Height(), true, H,
                                  dirty != nullptr);
    }
    eglSwapBuffers(dpy, surface);
    // the picture is on the server when Present returns, as a host reading its window expects
    XSync(static_cast<Display*>(Core->Disp->X11), False);
    // Detaches the window again. MakeCurrent compares only the context, so it would leave the
    // window surface attached for the work that follows.
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, Core->Ctx);
    return D3D_OK;
}

HRESULT TSwapChain::GetDisplayMode(D3DDISPLAYMODE* pMode) {
    if (!pMode) return D3DERR_INVALIDCALL;
    std::lock_guard g(Core->Lock);
    if (!Core->Device) return D3DERR_INVALIDCALL;
    // The mode is that of the adapter the device was created on, not the size of the back buffer.
    return Core->Device->D3D->GetAdapterDisplayMode(Core->Device->Adapter, pMode);
}

HRESULT SurfaceGetDevice(TCore& c, IDirect3DDevice9** pp) {
    if (!pp) return D3DERR_INVALIDCALL;
    // Shared by the resources and the chains. They can outlive the device, so the pointer is read
    // and the reference added under the lock that the device's destructor also takes.
    std::lock_guard g(c.Lock);
    if (!c.Device) return D3DERR_INVALIDCALL;
    *pp = c.Device;
    (*pp)->AddRef();
    return D3D_OK;
}
HRESULT TVertexBuffer::GetDevice(IDirect3DDevice9** pp) { return SurfaceGetDevice(*Core, pp); }
HRESULT TSwapChain::GetDevice(IDirect3DDevice9** pp) { return SurfaceGetDevice(*Core, pp); }

HRESULT CreateDevice(TDirect3D* AD3D, std::shared_ptr<TCore> ACore, uint32_t AAdapter, HWND AFocus, uint32_t ABehaviour,
                     D3DPRESENT_PARAMETERS& APP, IDirect3DDevice9** AOut) {
// From here the pointer owns the device, so a failed Build destroys it on return and the caller's
// pointer stays unset.
auto device = ComPtr<TDevice>::Attach(new TDevice(AD3D, ACore, AAdapter, AFocus, ABehaviour));
// Declared after device, so on an early return the lock is released before the device is
// destroyed. ACore keeps the mutex alive until both are gone.
std::lock_guard g(ACore->Lock);
HRESULT hr = device->Build(APP);
if (Failed(hr)) return hr;
*AOut = device.Detach();
return D3D_OK;
}

}  // namespace kw::d3d9dev

/*
 * Keeps a surface's picture in main memory (Cpu) and in GL textures, with CpuValid and GpuValid
 * telling which copy is current; a copy is brought up to date when it is needed. Colour surfaces
 * use Tex, YUV ones a texture per plane. A TTexture makes a TSurface for each level it exposes,
 * and all of them share its GL texture. The read-backs and UpdateFromMemory take a TGLUse
 * themselves, while the Ensure and Upload methods for the GPU and the texture constructor issue GL
 * calls directly, so they need the context current already.
 */
#include "platform/d3d9/D3D9Surface.h"

#include "platform/d3d9/D3D9Device.h"

namespace kw::d3d9dev {

// Tex is dropped only if this surface generated it; a texture's level merely borrows the name, and
// the TTexture drops it.
TSurface::~TSurface() {
    if (FCounted) --Core->DefaultPoolCount;
    if (FOwnTex) Core->DropTexture(Tex);
    Core->DropRenderbuffer(Rb);
    for (GLuint& p : Planes) Core->DropTexture(p);
}

// Makes Cpu hold the current picture, reading it back from GL if needed. A colour surface without
// a texture succeeds with the buffer as it is (zeros when new) and leaves CpuValid unset; false
// means that a read-back failed.
bool TSurface::EnsureCpu() {
    if (Cpu.empty()) Cpu.assign(SizeOf(Desc.Format, Desc.Width, Desc.Height), 0);
    if (CpuValid) return true;
    if (IsYUV(Desc.Format)) {
        if (!ReadPlanes()) return false;
    } else if (!Tex || !ReadInto(Cpu)) {
        return Tex == 0;
    }
    CpuValid = true;
    return true;
}

// Reads a GL-side picture straight into ADest, leaving Cpu and CpuValid alone. Surfaces without
// Tex, YUV ones among them, go through EnsureCpu instead.
bool TSurface::CopyTo(std::vector<uint8_t>& ADest) {
    if (CpuValid || !Tex) {
        if (!EnsureCpu()) return false;
        ADest = Cpu;
        return true;
    }
    ADest.resize(SizeOf(Desc.Format, Desc.Width, Desc.Height));
    return ReadInto(ADest);
}

// Needs Tex set and ADest already sized for the format; both callers see to that.
bool TSurface::ReadInto(std::vector<uint8_t>& ADest) {
    TGLUse use(*Core);
    if (!use.Ok()) return false;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, Core->ReadFbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Tex, static_cast<GLint>(Level));
    uint32_t pitch = Pitch();
    // The texture holds B, G, R, A in its R, G, B, A channels, so 32-bit formats in that byte
    // order are read without conversion. The two formats with red first, and all other sizes, go
    // through FromBGRA.
    if (BytesPerPixel(Desc.Format) == 4 && Desc.Format != D3DFMT_A8B8G8R8 && Desc.Format != D3DFMT_X8B8G8R8) {
        // GL counts the row length in pixels, hence the division by 4. It is context state, so it
        // is set back to 0 for later reads.
        glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(pitch / 4));
        glReadPixels(0, 0, static_cast<GLsizei>(Desc.Width), static_cast<GLsizei>(Desc.Height), GL_RGBA, GL_UNSIGNED_BYTE, ADest.data());
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    } else {
        std::vector<uint8_t> tmp(size_t(Desc.Width) * Desc.Height * 4);
        glReadPixels(0, 0, static_cast<GLsizei>(Desc.Width), static_cast<GLsizei>(Desc.Height), GL_RGBA, GL_UNSIGNED_BYTE, tmp.data());
        uint32_t bpp = BytesPerPixel(Desc.Format);
        for (uint32_t y = 0; y < Desc.Height; ++y)
            for (uint32_t x = 0; x < Desc.Width; ++x)
                FromBGRA(Desc.Format, &tmp[(size_t(y) * Desc.Width + x) * 4], &ADest[size_t(y) * pitch + x * bpp]);
    }
    // left attached: attaching the same level again costs nothing, a change of it revalidates
    return true;
}

// Describes how the planes lie in main memory and which GL format holds each. Chroma sizes round
// up, so a width of 5 gives 3 chroma columns.
int TSurface::PlaneLayout(TPlane (&APlanes)[3]) const {
    const uint32_t w = Desc.Width, h = Desc.Height, pitch = Pitch(), cw = (w + 1) / 2, ch = (h + 1) / 2;
    switch (Desc.Format) {
    case D3DFMT_YV12:
        // main memory keeps V before U
        APlanes[0] = {GL_RED, GL_R8, w, h, 1, pitch, 0};
        // With pitch 8 and height 4, Y fills bytes 0 to 31, V starts at 32 and U at 40. The index
        // order stays Y, U, V whatever the memory order.
        APlanes[1] = {GL_RED, GL_R8, cw, ch, 1, pitch / 2, size_t(pitch) * h + size_t(pitch / 2) * ch};
        APlanes[2] = {GL_RED, GL_R8, cw, ch, 1, pitch / 2, size_t(pitch) * h};
        return 3;
    case D3DFMT_NV12:
        APlanes[0] = {GL_RED, GL_R8, w, h, 1, pitch, 0};
        // A U, V pair takes two bytes for two pixels, so the chroma rows have the same pitch as
        // the luma rows.
        APlanes[1] = {GL_RG, GL_RG8, cw, ch, 2, pitch, size_t(pitch) * h};
        return 2;
    default:
        // Packed formats store two pixels in four bytes, which become one RGBA texel: 6 pixels
        // make 3 texels.
        APlanes[0] = {GL_RGBA, GL_RGBA8, cw, h, 4, pitch, 0};
        return 1;
    }
}

// The storage is made on first use and its size is then fixed; later calls replace the contents.
void TSurface::UploadPlane(int AIndex, const TPlane& APlane, const uint8_t* AData, uint32_t APitch) {
    if (!Planes[AIndex]) {
        glGenTextures(1, &Planes[AIndex]);
        glBindTexture(GL_TEXTURE_2D, Planes[AIndex]);
        glTexStorage2D(GL_TEXTURE_2D, 1, APlane.InternalFormat, static_cast<GLsizei>(APlane.Width), static_cast<GLsizei>(APlane.Height));
    }
    glBindTexture(GL_TEXTURE_2D, Planes[AIndex]);
    // Rows of one-byte and two-byte texels need not end on a multiple of 4, which GL's default
    // alignment would assume.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The row length is in texels, so APitch must be a multiple of Bpp: an NV12 chroma pitch of 8
    // gives 4.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(APitch / APlane.Bpp));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(APlane.Width), static_cast<GLsizei>(APlane.Height), APlane.Format,
                    GL_UNSIGNED_BYTE, AData);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// A surface that was never written uploads as zeros, because EnsureCpu fills a new buffer with
// them.
void TSurface::UploadPlanes() {
    if (GpuValid || !EnsureCpu()) return;
    TPlane planes[3];
    const int n = PlaneLayout(planes);
    for (int i = 0; i < n; ++i) UploadPlane(i, planes[i], Cpu.data() + planes[i].Offset, planes[i].Pitch);
    GpuValid = true;
}

// Writes into Cpu, which EnsureCpu has sized beforehand.
bool TSurface::ReadPlanes() {
    if (!GpuValid) return true;  // no plane was uploaded: main memory is all there is
    TGLUse use(*Core);
    if (!use.Ok()) return false;
    TPlane planes[3];
    const int n = PlaneLayout(planes);
    std::vector<uint8_t> rgba;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, Core->ReadFbo);
    for (int i = 0; i < n; ++i) {
        const TPlane& p = planes[i];
        if (!Planes[i]) return false;
        // Planes are read as RGBA, the combination OpenGL ES guarantees for normalised colour
        // buffers, and the first Bpp bytes of each texel are kept: one for R8, two for RG8.
        rgba.resize(size_t(p.Width) * p.Height * 4);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Planes[i], 0);
        glReadPixels(0, 0, static_cast<GLsizei>(p.Width), static_cast<GLsizei>(p.Height), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        for (uint32_t y = 0; y < p.Height; ++y)
            for (uint32_t x = 0; x < p.Width; ++x)
                memcpy(&Cpu[p.Offset + size_t(y) * p.Pitch + size_t(x) * p.Bpp], &rgba[(size_t(y) * p.Width + x) * 4], p.Bpp);
    }
    // the next colour read attaches its own texture again
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    return true;
}

// Hands out a pointer into Cpu, so that buffer must not be reallocated while Locked is set. A
// second lock is refused until then.
HRESULT TSurface::LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, uint32_t Flags) {
    if (!pLockedRect || Locked || !Lockable || IsDepth(Desc.Format)) return D3DERR_INVALIDCALL;
    RECT r{0, 0, static_cast<int32_t>(Desc.Width), static_cast<int32_t>(Desc.Height)};
    if (pRect) {
        if (pRect->Left < 0 || pRect->Top < 0 || pRect->Right > r.Right || pRect->Bottom > r.Bottom ||
            pRect->Left >= pRect->Right || pRect->Top >= pRect->Bottom)
            return D3DERR_INVALIDCALL;
        // Chroma is shared between neighbouring pixels, so the rectangle must start on even
        // coordinates: Left 3, Top 2 gives 3 | 2 = 3, whose low bit is set, and is refused. Right
        // and Bottom may be odd.
        if (IsYUV(Desc.Format) && ((pRect->Left | pRect->Top) & 1)) return D3DERR_INVALIDCALL;
        r = *pRect;
    }
    // A discarding lock skips the read-back from GL; if Cpu is not current, the caller gets
    // whatever bytes it holds.
    if (!(Flags & D3DLOCK_DISCARD) || CpuValid) {
        if (!EnsureCpu()) return D3DERR_INVALIDCALL;
    } else if (Cpu.empty()) {
        Cpu.assign(SizeOf(Desc.Format, Desc.Width, Desc.Height), 0);
    }
    uint32_t pitch = Pitch();
    // For planar formats this is the offset in the luma plane, at one byte a pixel. For a 4-byte
    // format with pitch 256, Left 10 and Top 4 give 4 * 256 + 40 = 1064.
    uint32_t xoff = IsYUV(Desc.Format) ? (Desc.Format == D3DFMT_YUY2 || Desc.Format == D3DFMT_UYVY ? r.Left * 2 : r.Left)
                                       : r.Left * BytesPerPixel(Desc.Format);
    pLockedRect->pBits = Cpu.data() + size_t(r.Top) * pitch + xoff;
    pLockedRect->Pitch = static_cast<int32_t>(pitch);
    Locked = true;
    LockFlags = Flags;
    return D3D_OK;
}

// Sends the caller's planes directly to GL without passing through Cpu. YUV planes are expected in
// the order of PlaneLayout, thus Y, U, V for YV12.
HRESULT TSurface::UpdateFromMemory(const uint8_t* const APlanes[3], const int32_t APitches[3]) {
    if (!APlanes || !APitches || Locked || IsDepth(Desc.Format)) return D3DERR_INVALIDCALL;
    const bool yuv = IsYUV(Desc.Format);
    // colour: only the 32-bit layouts GL takes as they are, on a surface of its own texture
    if (!yuv && (BytesPerPixel(Desc.Format) != 4 || Desc.Format == D3DFMT_A8B8G8R8 || Desc.Format == D3DFMT_X8B8G8R8 || Parent))
        return D3DERR_INVALIDCALL;
    TPlane planes[3];
    const int n = yuv ? PlaneLayout(planes) : 1;
    if (!yuv) planes[0] = {GL_RGBA, GL_RGBA8, Desc.Width, Desc.Height, 4, Pitch(), 0};
    // All planes are checked before any GL work, so a refused call changes nothing. A negative
    // pitch fails the row-size test, and the multiple of Bpp is what UploadPlane's row length
    // relies on.
    for (int i = 0; i < n; ++i)
        if (!APlanes[i] || APitches[i] < int32_t(planes[i].Width * planes[i].Bpp) || APitches[i] % int32_t(planes[i].Bpp) != 0)
            return D3DERR_INVALIDCALL;
    TGLUse use(*Core);
    if (!use.Ok()) return D3DERR_INVALIDCALL;
    if (yuv) {
        for (int i = 0; i < n; ++i) UploadPlane(i, planes[i], APlanes[i], uint32_t(APitches[i]));
    } else {
        if (!Tex) {
            glGenTextures(1, &Tex);
            FOwnTex = true;
            glBindTexture(GL_TEXTURE_2D, Tex);
            glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, static_cast<GLsizei>(Desc.Width), static_cast<GLsizei>(Desc.Height));
        }
        glBindTexture(GL_TEXTURE_2D, Tex);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, APitches[0] / 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(Desc.Width), static_cast<GLsizei>(Desc.Height), GL_RGBA,
                        GL_UNSIGNED_BYTE, APlanes[0]);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    // Cpu is now out of date; the next lock without discard reads the picture back.
    GpuValid = true, CpuValid = false;
    return D3D_OK;
}

TTexture::TTexture(std::shared_ptr<TCore> ACore, uint32_t w, uint32_t h, uint32_t levels, uint32_t usage, D3DFORMAT f, D3DPOOL pool)
    : Core(std::move(ACore)), Format(f), Usage(usage), Pool(pool) {
    uint32_t full = 1;
    // Counts the levels of a full chain down to 1x1: 256x64 takes 8 halvings of 256, so full is 9.
    for (uint32_t s = std::max(w, h); s > 1; s >>= 1) ++full;
    GlLevels = (levels == 0 || levels > full) ? full : levels;
    // With automatic mipmaps the application sees one level while GL holds the full chain: 256x64
    // gets Levels 1 and GlLevels 9.
    Levels = (usage & D3DUSAGE_AUTOGENMIPMAP) ? 1 : GlLevels;
    if (usage & D3DUSAGE_AUTOGENMIPMAP) GlLevels = full;
    glGenTextures(1, &Tex);
    glBindTexture(GL_TEXTURE_2D, Tex);
    glTexStorage2D(GL_TEXTURE_2D, static_cast<GLsizei>(GlLevels), GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
    // The destructor does not run for a constructor that throws, so the levels and the GL texture
    // are released here.
    try {
        MakeLevels(w, h, usage, f, pool);
    } catch (...) {
        // out of memory half-way: nothing of the texture stays
        for (TSurface* s : Surfaces) s->Parent = nullptr, s->Tex = 0, delete s;
        Core->DropTexture(Tex);
        throw;
    }
    // Counted last, so that a failed construction leaves the count as it was.
    if (Pool == D3DPOOL_DEFAULT) ++Core->DefaultPoolCount;
}

void TTexture::MakeLevels(uint32_t w, uint32_t h, uint32_t usage, D3DFORMAT f, D3DPOOL pool) {
    for (uint32_t i = 0; i < Levels; ++i) {
        D3DSURFACE_DESC d;
        d.Format = f, d.Usage = usage, d.Pool = pool;
        // Each side halves separately and stops at 1: 8x2 goes to 4x1, 2x1 and 1x1.
        d.Width = std::max(1u, w >> i), d.Height = std::max(1u, h >> i);
        auto* s = new TSurface(Core, d, true, false);
        s->Parent = this, s->Level = i, s->Tex = Tex;
        Surfaces.push_back(s);
        if (usage & D3DUSAGE_RENDERTARGET) {
            // render targets start cleared on the GL side
            s->CpuValid = false, s->GpuValid = true;
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, Core->DrawFbo);
            glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Tex, static_cast<GLint>(i));
            // glClear obeys the scissor and the colour mask, so either could leave part of the
            // level uncleared.
            glDisable(GL_SCISSOR_TEST);
            glColorMask(1, 1, 1, 1);
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
        } else {
            // New GL storage has undefined contents; marking it stale makes the first EnsureGpu
            // upload these zeros.
            s->Cpu.assign(SizeOf(f, d.Width, d.Height), 0);
            s->CpuValid = true, s->GpuValid = false;
        }
    }
}

TTexture::~TTexture() {
    if (Pool == D3DPOOL_DEFAULT) --Core->DefaultPoolCount;
    // Levels are deleted directly, since their Release would go to this texture. Parent and Tex
    // are cleared first, so a dying level refers to nothing shared.
    for (TSurface* s : Surfaces) {
        s->Parent = nullptr;
        s->Tex = 0;
        delete s;
    }
    Core->DropTexture(Tex);
}

void TTexture::EnsureGpu() {
    bool regen = false;
    for (TSurface* s : Surfaces)
        if (!s->GpuValid && s->CpuValid) {
            s->EnsureGpu();
            regen = regen || s->Level == 0;
        }
    // The smaller levels derive from level 0, so they are rebuilt after its upload or when
    // FMipsDirty is set, not on every call.
    if ((Usage & D3DUSAGE_AUTOGENMIPMAP) && (regen || FMipsDirty)) {
        glBindTexture(GL_TEXTURE_2D, Tex);
        glGenerateMipmap(GL_TEXTURE_2D);
        FMipsDirty = false;
    }
}

// A level counts on its texture, not on itself.
ULONG TSurface::CountAddRef() { return Parent ? Parent->LevelAddRef() : TObject::CountAddRef(); }
ULONG TSurface::CountRelease() { return Parent ? Parent->LevelRelease() : TObject::CountRelease(); }

// Brings Tex up to date from Cpu, making it first if needed. YUV surfaces go through UploadPlanes
// instead.
void TSurface::EnsureGpu() {
    if (IsYUV(Desc.Format) || IsDepth(Desc.Format)) return;
    if (!Tex) {
        glGenTextures(1, &Tex);
        FOwnTex = true;
        glBindTexture(GL_TEXTURE_2D, Tex);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, static_cast<GLsizei>(Desc.Width), static_cast<GLsizei>(Desc.Height));
        GpuValid = false;
        // With no valid copy on either side, zeros are uploaded so that the new storage has
        // defined contents.
        if (!CpuValid || Cpu.empty()) {
            Cpu.assign(SizeOf(Desc.Format, Desc.Width, Desc.Height), 0);
            CpuValid = true;
        }
    }
    if (GpuValid || !CpuValid) return;
    glBindTexture(GL_TEXTURE_2D, Tex);
    uint32_t pitch = Pitch();
    if (BytesPerPixel(Desc.Format) == 4 && Desc.Format != D3DFMT_A8B8G8R8 && Desc.Format != D3DFMT_X8B8G8R8) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pitch / 4));
        glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(Level), 0, 0, static_cast<GLsizei>(Desc.Width),
                        static_cast<GLsizei>(Desc.Height), GL_RGBA, GL_UNSIGNED_BYTE, Cpu.data());
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    } else {
        // Other formats are expanded to four bytes a pixel in tightly packed rows, so no row
        // length is set for this upload.
        std::vector<uint8_t> tmp(size_t(Desc.Width) * Desc.Height * 4);
        uint32_t bpp = BytesPerPixel(Desc.Format);
        for (uint32_t y = 0; y < Desc.Height; ++y)
            for (uint32_t x = 0; x < Desc.Width; ++x)
                ToBGRA(Desc.Format, &Cpu[size_t(y) * pitch + x * bpp], &tmp[(size_t(y) * Desc.Width + x) * 4]);
        glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(Level), 0, 0, static_cast<GLsizei>(Desc.Width),
                        static_cast<GLsizei>(Desc.Height), GL_RGBA, GL_UNSIGNED_BYTE, tmp.data());
    }
    GpuValid = true;
}

HRESULT TSurface::GetDevice(IDirect3DDevice9** pp) { return SurfaceGetDevice(*Core, pp); }
HRESULT TTexture::GetDevice(IDirect3DDevice9** pp) { return SurfaceGetDevice(*Core, pp); }

// A level answers with its texture and a surface with Chain set with that chain, if they support
// riid; a successful query gives the caller a reference. A surface with neither has no container
// to offer.
HRESULT TSurface::GetContainer(REFIID riid, void** pp) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = nullptr;
    if (Parent) return Parent->QueryInterface(riid, pp);
    if (Chain) return Chain->QueryInterface(riid, pp);
    return E_NOINTERFACE;
}

}  // namespace kw::d3d9dev

/*
 * Draws, fills, stretches and presents through the Direct3D 9 layer, then compares the pixels read
 * back with values worked out by hand, with libswscale's output or with a second path through the
 * same layer. Tests on the D3D9Draw fixture get an offscreen 64x48 device of their own, set the
 * states they need and read the result with ReadBackBuffer, which copies the target into system
 * memory and locks it. YUV tests share one generated picture, which helpers lay out as surface
 * memory, as decoder planes or as swscale input. The window test needs an X server named in the
 * environment and is skipped without one.
 */
#include "platform/d3d9/D3D9.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/d3d9/D3D9TestSupport.h"

namespace kw {
namespace {

using testing::MakeOffscreenDevice;
using testing::ReadBack;
using testing::ReadBackBuffer;
using testing::ScreenQuad;
using testing::SCREEN_FVF;
using testing::TScreenVertex;

// GoogleTest builds a new fixture object for each test, so render states, stage states and targets
// set in one test do not reach the next. Members are destroyed in reverse order of declaration:
// the back buffer is let go first, then the device, then the Direct3D object that made it.
class D3D9Draw : public ::testing::Test {
protected:
    // A fatal assertion in SetUp keeps the test body from running, so the bodies can use Device
    // and BackBuffer without testing them for null. The size of 64 by 48 is relied on in the
    // tests: loops, viewport limits and the YUV picture's size assume it.
    void SetUp() override {
        Device = MakeOffscreenDevice(64, 48, true, &D3D);
        ASSERT_TRUE(Device) << "no OpenGL ES 3.0 device";
        ASSERT_EQ(Device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, BackBuffer.ReleaseAndGetAddressOf()), D3D_OK);
    }
    ComPtr<IDirect3D9> D3D;
    ComPtr<IDirect3DDevice9> Device;
    // This is a counted reference held for the whole test. A test that resets the device has to
    // set it to null first, and must then ask the device for the new back buffer instead of using
    // this member.
    ComPtr<IDirect3DSurface9> BackBuffer;
};

// The rectangle's right and bottom edges are exclusive, so {10, 5, 30, 20} covers 20 x 15 = 300
// pixels. Because the whole target is compared, a vertical flip between GL and Direct3D rows also
// shows: it would put the fill on rows 28 to 42 instead of 5 to 19.
TEST_F(D3D9Draw, ColorFillFillsExactlyTheRectangleOfTheTarget) {
    ASSERT_EQ(Device->ColorFill(BackBuffer.Get(), nullptr, 0xFF102030), D3D_OK);
    RECT r{10, 5, 30, 20};
    ASSERT_EQ(Device->ColorFill(BackBuffer.Get(), &r, 0xFFC0A080), D3D_OK);
    auto pic = ReadBackBuffer(Device.Get());
    ASSERT_EQ(pic.Width, 64u);
    for (uint32_t y = 0; y < pic.Height; ++y)
        for (uint32_t x = 0; x < pic.Width; ++x) {
            bool inside = x >= 10 && x < 30 && y >= 5 && y < 20;
            ASSERT_EQ(pic.At(x, y), inside ? 0xFFC0A080u : 0xFF102030u) << x << "," << y;
        }
}

TEST_F(D3D9Draw, ColorFillOfAnOffscreenR5G6B5SurfaceKeepsWhatTheFormatHolds) {
    ComPtr<IDirect3DSurface9> rt;
    // The sixth argument, 1, asks for a lockable render target. Without it the LockRect below
    // would be refused, as the table of invalid calls checks for a target created with 0.
    ASSERT_EQ(Device->CreateRenderTarget(8, 8, D3DFMT_R5G6B5, D3DMULTISAMPLE_NONE, 0, 1, rt.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    ASSERT_EQ(Device->ColorFill(rt.Get(), nullptr, 0xFFFF8000), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(rt->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint16_t v = *static_cast<uint16_t*>(lr.pBits);
    // Red 255 becomes 31, blue 0 stays 0, and green 128 becomes 128 * 63 / 255 = 31.6, which
    // rounds to 32. The 16-bit pixel is therefore 0xF800 | 0x0400 = 0xFC00.
    EXPECT_EQ(v, (31 << 11) | (32 << 5));
    // The lock was read-only, so unlocking leaves the record of which copy is valid as it was. An
    // unlock after a writable lock would declare main memory the newer copy and the GL texture
    // stale.
    rt->UnlockRect();
}

// A texture whose left half is opaque red and right half half-transparent blue, drawn over green
// with alpha blending.
TEST_F(D3D9Draw, TexturedQuadIsBlendedByTheTexelsAlpha) {
    ComPtr<IDirect3DTexture9> tex;
    ASSERT_EQ(Device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, tex.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // Pitch counts bytes, so the row address is formed on a byte pointer and only then cast to
    // 32-bit texels. Adding it to a uint32_t pointer would step four times too far.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = x < 2 ? 0xFFFF0000u : 0x800000FFu;
    ASSERT_EQ(tex->UnlockRect(0), D3D_OK);

    ASSERT_EQ(Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1, 0), D3D_OK);
    ASSERT_EQ(Device->BeginScene(), D3D_OK);
    Device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    Device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    Device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // No filter is set, so sampling stays at the point default that the state block test reads
    // back. Texel edges therefore stay sharp, and the exact comparisons below hold right up to the
    // border between the two halves.
    Device->SetTexture(0, tex.Get());
    Device->SetFVF(SCREEN_FVF);
    TScreenVertex v[4];
    // The quad is 32 pixels wide for 4 texels, so each texel covers 8 pixels: red fills columns 8
    // to 23 and blue columns 24 to 39. White vertices leave the texel unchanged when the default
    // stage multiplies texture and diffuse colour.
    ScreenQuad(v, 8, 8, 40, 40, 0xFFFFFFFF);
    ASSERT_EQ(Device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TScreenVertex)), D3D_OK);
    ASSERT_EQ(Device->EndScene(), D3D_OK);

    auto pic = ReadBackBuffer(Device.Get());
    EXPECT_EQ(pic.At(7, 20), 0xFF00FF00u);   // outside: untouched
    EXPECT_EQ(pic.At(8, 8), 0xFFFF0000u);    // first covered pixel: opaque red
    EXPECT_EQ(pic.At(23, 39), 0xFFFF0000u);  // last pixel of the red half
    uint32_t mixed = pic.At(30, 20);         // blue at 128/255 over green
    EXPECT_EQ(mixed >> 16 & 0xFF, 0u);
    // Source alpha is 0x80 = 128, so green keeps 255 * (255 - 128) / 255 = 127 and blue gets 255 *
    // 128 / 255 = 128. The tolerance of 1 allows for the rounding of the blend.
    EXPECT_NEAR(int(mixed >> 8 & 0xFF), 127, 1);
    EXPECT_NEAR(int(mixed & 0xFF), 128, 1);
    EXPECT_EQ(pic.At(40, 20), 0xFF00FF00u);  // right edge exclusive
    EXPECT_EQ(pic.At(20, 40), 0xFF00FF00u);
}

// Untextured vertices keep their colour and alpha, as drawing code relies on.
TEST_F(D3D9Draw, UntexturedTrianglesUseTheVertexColourAndAlpha) {
    Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    Device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    Device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    Device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    Device->SetFVF(SCREEN_FVF);
    TScreenVertex v[4];
    ScreenQuad(v, 0, 0, 10, 10, 0x80FF0000);
    // Both triangles run clockwise on the screen: top left, top right, bottom left, then bottom
    // left, top right, bottom right. With the second one wound the other way, the default cull
    // mode would drop half of the quad.
    uint16_t idx[6] = {0, 1, 2, 2, 1, 3};
    ASSERT_EQ(Device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, idx, D3DFMT_INDEX16, v, sizeof(TScreenVertex)), D3D_OK);
    auto pic = ReadBackBuffer(Device.Get());
    // Red at alpha 128 over black gives 255 * 128 / 255 = 128. Had the missing texture been
    // sampled as black or forced alpha to opaque, the value would be 0 or 255.
    EXPECT_NEAR(int(pic.At(5, 5) >> 16 & 0xFF), 128, 1);
    EXPECT_EQ(pic.At(10, 5), 0xFF000000u);
}

// Untransformed vertices through an orthographic projection land where the pre-transformed
// ones do.
TEST_F(D3D9Draw, ModelSpaceQuadThroughProjectionCoversTheSamePixels) {
    // The member order must follow the vertex format set below: position, diffuse colour, one
    // texture coordinate pair, 12 + 4 + 8 = 24 bytes. Unlike TScreenVertex it has no rhw, which is
    // what sends the vertices through the transforms.
    struct TV {
        float x, y, z;
        D3DCOLOR c;
        float u, v;
    };
    Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    // x: 0..64 -> -1..1, y: 0..48 -> 1..-1 (screen y down)
    D3DMATRIX proj;
    // Direct3D multiplies row vectors from the left, so the translation sits in row 3. Left edge
    // 3.5 gives 3.5 * 2 / 64 - 1 = -0.890625, and top edge 4.5 gives 1 - 4.5 * 2 / 48 = 0.8125.
    // The negative y scale turns screen-down coordinates into clip space, where y points up.
    proj.m[0][0] = 2.f / 64, proj.m[1][1] = -2.f / 48, proj.m[2][2] = 1, proj.m[3][0] = -1, proj.m[3][1] = 1, proj.m[3][3] = 1;
    Device->SetTransform(D3DTS_PROJECTION, &proj);
    Device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    Device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    // Pixel centres lie on whole numbers here too, so edges at 3.5 and 13.5 cover columns 4 to 13,
    // and edges at 4.5 and 9.5 cover rows 5 to 9. The checks below probe the first and last
    // covered pixels and their neighbours outside.
    TV v[4] = {{3.5f, 4.5f, 0, 0xFF0000FF, 0, 0}, {13.5f, 4.5f, 0, 0xFF0000FF, 0, 0}, {3.5f, 9.5f, 0, 0xFF0000FF, 0, 0},
               {13.5f, 9.5f, 0, 0xFF0000FF, 0, 0}};
    ASSERT_EQ(Device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TV)), D3D_OK);
    auto pic = ReadBackBuffer(Device.Get());
    EXPECT_EQ(pic.At(4, 5), 0xFF0000FFu);
    EXPECT_EQ(pic.At(13, 9), 0xFF0000FFu);
    EXPECT_EQ(pic.At(3, 5), 0xFF000000u);
    EXPECT_EQ(pic.At(14, 5), 0xFF000000u);
    EXPECT_EQ(pic.At(4, 10), 0xFF000000u);
}

// The default cull mode drops counter-clockwise triangles as seen on the screen.
TEST_F(D3D9Draw, DefaultCullingDropsCounterClockwiseTriangles) {
    Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    Device->SetFVF(SCREEN_FVF);
    TScreenVertex cw[3] = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {20, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {0, 20, 0, 1, 0xFFFFFFFF, 0, 0}};
    // The corners go down first and then right, which is counter-clockwise with y pointing down.
    // Pixel (33, 3) lies 3 right of and 3 below the right-angled corner, well inside the 20-pixel
    // legs, so black there means the triangle was culled and not merely missed.
    TScreenVertex ccw[3] = {{30, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {30, 20, 0, 1, 0xFFFFFFFF, 0, 0}, {50, 0, 0, 1, 0xFFFFFFFF, 0, 0}};
    Device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, cw, sizeof(TScreenVertex));
    Device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof(TScreenVertex));
    auto pic = ReadBackBuffer(Device.Get());
    EXPECT_EQ(pic.At(3, 3), 0xFFFFFFFFu);
    EXPECT_EQ(pic.At(33, 3), 0xFF000000u);
}

// Write a mask shape into the stencil buffer with colour writes off, then fill only where the
// mask is.
TEST_F(D3D9Draw, StencilMaskedFillDrawsOnlyInsideTheMask) {
    // The stencil has to start at 0, because the mask pass increments and the fill pass compares
    // with 1. The fixture's device was created with a D24S8 depth-stencil surface, so there is a
    // stencil buffer to clear.
    ASSERT_EQ(Device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0), D3D_OK);
    Device->SetFVF(SCREEN_FVF);
    Device->SetRenderState(D3DRS_STENCILENABLE, 1);
    Device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    // The mask is drawn once over cleared stencil, so its 10 x 10 pixels go from 0 to 1 and the
    // rest stay 0. Drawing the mask a second time would give 2 and the EQUAL test against 1 would
    // then fail inside it.
    Device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    Device->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    Device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    TScreenVertex mask[4];
    ScreenQuad(mask, 10, 10, 20, 20, 0xFFFF0000);
    Device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, mask, sizeof(TScreenVertex));

    // From here the stencil is only read: EQUAL against reference 1 selects the pixels, and KEEP
    // leaves the counts alone. Colour writes must be switched on again before the fill, or it
    // would leave no trace in the target.
    Device->SetRenderState(D3DRS_STENCILREF, 1);
    Device->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    Device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    Device->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    Device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    Device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    TScreenVertex fill[4];
    ScreenQuad(fill, 0, 0, 64, 48, 0xFF00FF00);
    Device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, fill, sizeof(TScreenVertex));
    Device->SetRenderState(D3DRS_STENCILENABLE, 0);

    auto pic = ReadBackBuffer(Device.Get());
    // Comparing the full target checks both directions: the fill reaches each masked pixel, and
    // the quad that spans all 64 x 48 pixels leaves the rest black.
    for (uint32_t y = 0; y < pic.Height; ++y)
        for (uint32_t x = 0; x < pic.Width; ++x) {
            bool inside = x >= 10 && x < 20 && y >= 10 && y < 20;
            ASSERT_EQ(pic.At(x, y), inside ? 0xFF00FF00u : 0xFF000000u) << x << "," << y;
        }
}

TEST_F(D3D9Draw, ColourWriteMaskKeepsTheMaskedChannels) {
    Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1, 0);
    Device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED);
    Device->SetFVF(SCREEN_FVF);
    TScreenVertex v[4];
    ScreenQuad(v, 0, 0, 4, 4, 0xFFFFFFFF);
    Device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TScreenVertex));
    // Only red is taken from the white quad, so 0x10 becomes 0xFF while green 0x20 and blue 0x30
    // survive from the clear. Alpha says nothing here, since the read-back sets it to 0xFF for
    // X8R8G8B8.
    EXPECT_EQ(ReadBackBuffer(Device.Get()).At(1, 1), 0xFFFF2030u);
}

// Drawing into a render-target texture, then sampling it onto the back buffer.
TEST_F(D3D9Draw, RenderTargetTextureCanBeDrawnAndSampled) {
    ComPtr<IDirect3DTexture9> rtt;
    ASSERT_EQ(Device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, rtt.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ComPtr<IDirect3DSurface9> level;
    ASSERT_EQ(rtt->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()), D3D_OK);
    ASSERT_EQ(Device->SetRenderTarget(0, level.Get()), D3D_OK);
    Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF3366CC, 1, 0);
    // The back buffer must be the target again before the texture is sampled, because a texture
    // cannot be drawn into and read in the same draw. Changing the target also sets the viewport
    // to the new target's size, so no SetViewport is needed here.
    ASSERT_EQ(Device->SetRenderTarget(0, BackBuffer.Get()), D3D_OK);
    Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    Device->SetTexture(0, rtt.Get());
    Device->SetFVF(SCREEN_FVF);
    TScreenVertex v[4];
    // A 16 x 16 quad over a 16 x 16 texture maps one texel to one pixel, so the cleared colour
    // must arrive unchanged, and column 16 is the first one outside.
    ScreenQuad(v, 0, 0, 16, 16, 0xFFFFFFFF);
    Device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TScreenVertex));
    auto pic = ReadBackBuffer(Device.Get());
    EXPECT_EQ(pic.At(8, 8), 0xFF3366CCu);
    EXPECT_EQ(pic.At(16, 8), 0xFF000000u);
    // the level knows its texture
    ComPtr<IDirect3DTexture9> container;
    EXPECT_EQ(level->GetContainer(IDirect3DTexture9::IID, reinterpret_cast<void**>(container.ReleaseAndGetAddressOf())), D3D_OK);
    // The container must be the same object and not merely an equal one, hence the pointer
    // comparison. A level keeps no count of its own: its references are counted on the texture.
    EXPECT_EQ(container.Get(), rtt.Get());
    // and the back buffer its swap chain; a plain surface has no container
    ComPtr<IDirect3DSwapChain9> chain, owner;
    ASSERT_EQ(Device->GetSwapChain(0, chain.ReleaseAndGetAddressOf()), D3D_OK);
    EXPECT_EQ(BackBuffer->GetContainer(IDirect3DSwapChain9::IID, reinterpret_cast<void**>(owner.ReleaseAndGetAddressOf())), D3D_OK);
    EXPECT_EQ(owner.Get(), chain.Get());
    ComPtr<IDirect3DSurface9> plain;
    ASSERT_EQ(Device->CreateRenderTarget(4, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, plain.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    // The pointer starts null and must still be null after the refusal, so a caller that looks
    // only at the pointer does not find a stale interface.
    void* none = nullptr;
    EXPECT_EQ(plain->GetContainer(IDirect3DSwapChain9::IID, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
}

TEST_F(D3D9Draw, StretchRectScalesBetweenRenderTargets) {
    ComPtr<IDirect3DSurface9> src;
    ASSERT_EQ(Device->CreateRenderTarget(4, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, src.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    Device->ColorFill(src.Get(), nullptr, 0xFF0000FF);
    RECT q{0, 0, 2, 2};
    Device->ColorFill(src.Get(), &q, 0xFFFF0000);
    Device->ColorFill(BackBuffer.Get(), nullptr, 0xFF000000);
    // The 4 x 4 source is enlarged to 16 x 16, a factor of 4. The red quarter {0, 0, 2, 2}
    // therefore lands on pixels 8 to 15 and the remaining blue on 16 to 23. Point filtering keeps
    // the border free of mixed colours, which allows exact comparisons on both sides of it.
    RECT dst{8, 8, 24, 24};
    ASSERT_EQ(Device->StretchRect(src.Get(), nullptr, BackBuffer.Get(), &dst, D3DTEXF_POINT), D3D_OK);
    auto pic = ReadBackBuffer(Device.Get());
    EXPECT_EQ(pic.At(8, 8), 0xFFFF0000u);
    EXPECT_EQ(pic.At(15, 15), 0xFFFF0000u);
    EXPECT_EQ(pic.At(16, 16), 0xFF0000FFu);
    EXPECT_EQ(pic.At(23, 23), 0xFF0000FFu);
    EXPECT_EQ(pic.At(24, 24), 0xFF000000u);
}

TEST_F(D3D9Draw, StateBlockRestoresWhatItCaptured) {
    ComPtr<IDirect3DStateBlock9> all;
    // The block takes its values when it is created, so it has to exist before the two states are
    // changed. Apply then brings back blending off and point filtering.
    ASSERT_EQ(Device->CreateStateBlock(D3DSBT_ALL, all.ReleaseAndGetAddressOf()), D3D_OK);
    Device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    Device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    ASSERT_EQ(all->Apply(), D3D_OK);
    // The starting value 7 matches none of the expected results, so a getter that returned without
    // writing would be noticed.
    uint32_t v = 7;
    Device->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
    EXPECT_EQ(v, 0u);
    Device->GetSamplerState(0, D3DSAMP_MINFILTER, &v);
    EXPECT_EQ(v, D3DTEXF_POINT);

    // a recorded block carries only what was set while recording
    ASSERT_EQ(Device->BeginStateBlock(), D3D_OK);
    Device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    ComPtr<IDirect3DStateBlock9> rec;
    ASSERT_EQ(Device->EndStateBlock(rec.ReleaseAndGetAddressOf()), D3D_OK);
    Device->GetRenderState(D3DRS_CULLMODE, &v);
    EXPECT_EQ(v, D3DCULL_CCW);  // recording does not change the device
    // Depth testing is changed after the recording ended and was never part of it. Applying the
    // block must bring in the cull mode and leave this 0 alone, which a block that captured the
    // full state would not do.
    Device->SetRenderState(D3DRS_ZENABLE, 0);
    rec->Apply();
    Device->GetRenderState(D3DRS_CULLMODE, &v);
    EXPECT_EQ(v, D3DCULL_NONE);
    Device->GetRenderState(D3DRS_ZENABLE, &v);
    EXPECT_EQ(v, 0u);
}

TEST_F(D3D9Draw, TextureMipLevelsHaveHalvingSizesAndLockIndependently) {
    ComPtr<IDirect3DTexture9> tex;
    // A level count of 0 asks for the full chain. The width runs 64, 32, 16, 8, 4, 2, 1, which
    // makes 7 levels, while the height runs 16, 8, 4, 2 and then stays at 1. Level 3 is therefore
    // 8 x 2 and level 6 is 1 x 1.
    ASSERT_EQ(Device->CreateTexture(64, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, tex.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    EXPECT_EQ(tex->GetLevelCount(), 7u);
    D3DSURFACE_DESC d;
    ASSERT_EQ(tex->GetLevelDesc(3, &d), D3D_OK);
    EXPECT_EQ(d.Width, 8u);
    EXPECT_EQ(d.Height, 2u);
    ASSERT_EQ(tex->GetLevelDesc(6, &d), D3D_OK);
    EXPECT_EQ(d.Width, 1u);
    EXPECT_EQ(d.Height, 1u);
    EXPECT_EQ(tex->GetLevelDesc(7, &d), D3DERR_INVALIDCALL);
    D3DLOCKED_RECT a, b;
    // Each level is a surface with its own Locked flag, so two levels can be locked together while
    // a second lock of the same level is refused. The pitches are 64 * 4 = 256 and 32 * 4 = 128
    // bytes.
    ASSERT_EQ(tex->LockRect(0, &a, nullptr, 0), D3D_OK);
    ASSERT_EQ(tex->LockRect(1, &b, nullptr, 0), D3D_OK);
    EXPECT_EQ(a.Pitch, 256);
    EXPECT_EQ(b.Pitch, 128);
    EXPECT_EQ(tex->LockRect(0, &a, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
    tex->UnlockRect(0);
    tex->UnlockRect(1);
}

// Calls Direct3D refuses: each answers D3DERR_INVALIDCALL and leaves the device usable.
TEST_F(D3D9Draw, InvalidCallsAnswerInvalidCall) {
    ComPtr<IDirect3DSurface9> sys, rt, yuv;
    ASSERT_EQ(Device->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, sys.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    ASSERT_EQ(Device->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, rt.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    ASSERT_EQ(Device->CreateOffscreenPlainSurface(8, 8, D3DFMT_YV12, D3DPOOL_DEFAULT, yuv.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    // The first rectangle reaches column 9 of surfaces that are 8 wide. The second has equal left
    // and right edges, so it holds no pixel although its height is 4.
    RECT outside{0, 0, 9, 8}, empty{4, 4, 4, 8};
    TScreenVertex v[3] = {};
    IDirect3DTexture9* t = nullptr;
    IDirect3DSurface9* s = nullptr;
    D3DLOCKED_RECT lr;
    // The calls are stored as functions and run in table order by the loop below, all on one
    // device. A state set by one case is still there for the next, so an entry that depends on a
    // state must come after the one that sets it.
    const std::pair<const char*, std::function<HRESULT()>> cases[] = {
        {"texture of size 0", [&] { return Device->CreateTexture(0, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr); }},
        {"texture over the size limit", [&] { return Device->CreateTexture(1 << 20, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr); }},
        {"render-target texture not in the default pool",
         [&] { return Device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr); }},
        {"YUV texture", [&] { return Device->CreateTexture(8, 8, 1, 0, D3DFMT_YUY2, D3DPOOL_MANAGED, &t, nullptr); }},
        {"null out pointer", [&] { return Device->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, 0, 0, 0, nullptr, nullptr); }},
        {"ColorFill outside the surface", [&] { return Device->ColorFill(rt.Get(), &outside, 0); }},
        {"ColorFill of a system-memory surface", [&] { return Device->ColorFill(sys.Get(), nullptr, 0); }},
        {"ColorFill of nothing", [&] { return Device->ColorFill(nullptr, nullptr, 0); }},
        {"StretchRect from system memory", [&] { return Device->StretchRect(sys.Get(), nullptr, rt.Get(), nullptr, D3DTEXF_NONE); }},
        {"StretchRect with an empty rectangle", [&] { return Device->StretchRect(rt.Get(), &empty, BackBuffer.Get(), nullptr, D3DTEXF_NONE); }},
        {"StretchRect onto itself overlapping", [&] { return Device->StretchRect(rt.Get(), nullptr, rt.Get(), nullptr, D3DTEXF_NONE); }},
        {"StretchRect anisotropic", [&] { return Device->StretchRect(rt.Get(), nullptr, BackBuffer.Get(), nullptr, D3DTEXF_ANISOTROPIC); }},
        {"GetRenderTargetData into the default pool", [&] { return Device->GetRenderTargetData(rt.Get(), yuv.Get()); }},
        {"GetRenderTargetData of a size mismatch", [&] { return Device->GetRenderTargetData(BackBuffer.Get(), sys.Get()); }},
        {"SetRenderTarget of a plain surface", [&] { return Device->SetRenderTarget(0, sys.Get()); }},
        {"SetRenderTarget index 1", [&] { return Device->SetRenderTarget(1, rt.Get()); }},
        {"render state out of range", [&] { return Device->SetRenderState(100000, 1); }},
        {"sampler out of range", [&] { return Device->SetSamplerState(9, D3DSAMP_MINFILTER, 1); }},
        {"viewport outside the target", [&] {
             D3DVIEWPORT9 vp{0, 0, 65, 48, 0, 1};
             return Device->SetViewport(&vp);
         }},
        {"draw without a vertex format", [&] {
             // Clearing the vertex format stays in force until the next case sets it again. The
             // later draw cases rely on that, since with format 0 they would be refused for the
             // missing format and no longer for the fault they name.
             Device->SetFVF(0);
             return Device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TScreenVertex));
         }},
        {"draw with a stride below the vertex", [&] {
             Device->SetFVF(SCREEN_FVF);
             // A TScreenVertex takes 16 + 4 + 8 = 28 bytes, so a stride of 8 would make vertices
             // overlap.
             return Device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, 8);
         }},
        {"draw of an unknown primitive type", [&] { return Device->DrawPrimitiveUP(9, 1, v, sizeof(TScreenVertex)); }},
        {"draw with an index past the vertices", [&] {
             // The draw announces three vertices, 0 to 2, and the third index asks for vertex 7.
             // The indices themselves must be examined for this, because the counts passed to the
             // call are consistent.
             uint16_t idx[3] = {0, 1, 7};
             return Device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, idx, D3DFMT_INDEX16, v, sizeof(TScreenVertex));
         }},
        {"draw from no vertex buffer", [&] { return Device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1); }},
        {"EndScene without BeginScene", [&] { return Device->EndScene(); }},
        {"lock of a render target made unlockable", [&] { return rt->LockRect(&lr, nullptr, 0); }},
        {"unlock without lock", [&] { return sys->UnlockRect(); }},
        {"odd YUV lock rectangle", [&] {
             // In YV12 one chroma sample serves a block of 2 x 2 pixels, so a rectangle that
             // starts or ends on an odd coordinate would cut through a sample.
             RECT odd{1, 1, 5, 5};
             return yuv->LockRect(&lr, &odd, 0);
         }},
        {"swap chain 1", [&] {
             IDirect3DSwapChain9* c = nullptr;
             return Device->GetSwapChain(1, &c);
         }},
        {"depth-stencil of a colour format", [&] { return Device->CreateDepthStencilSurface(8, 8, D3DFMT_A8R8G8B8, 0, 0, 0, &s, nullptr); }},
    };
    for (const auto& [name, call] : cases) EXPECT_EQ(call(), D3DERR_INVALIDCALL) << name;
    // The refused texture creations were given the address of t, so this checks that a refusal
    // leaves no object behind in the out pointer.
    EXPECT_EQ(t, nullptr);
    // still draws
    EXPECT_EQ(Device->ColorFill(BackBuffer.Get(), nullptr, 0xFF123456), D3D_OK);
    EXPECT_EQ(ReadBackBuffer(Device.Get()).At(0, 0), 0xFF123456u);
}

TEST(D3D9Object, OtherSDKVersionsGetNoObject) {
    EXPECT_EQ(Direct3DCreate9(31), nullptr);
    auto d3d = ComPtr<IDirect3D9>::Attach(Direct3DCreate9(D3D_SDK_VERSION_DEBUG));
    ASSERT_TRUE(d3d);
    EXPECT_EQ(d3d->GetAdapterCount(), 1u);
    D3DCAPS9 caps;
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_GE(caps.MaxTextureWidth, 2048u);
    // Adapters are numbered from 0 and there is one, so 1 is the first number out of range.
    EXPECT_EQ(d3d->GetDeviceCaps(1, D3DDEVTYPE_HAL, &caps), D3DERR_INVALIDCALL);
    // The same format gets two answers depending on its use: YV12 is accepted as a plain surface,
    // which StretchRect can convert, but refused as a render-target texture.
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_SURFACE, D3DFMT_YV12), D3D_OK);
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_YV12),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8), D3D_OK);
    D3DADAPTER_IDENTIFIER9 id;
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    EXPECT_STREQ(id.DeviceName, "\\\\.\\DISPLAY1");
    EXPECT_NE(std::string(id.Description), "");
}

// An X11 display that is not there: no Direct3D object, said once, nothing crashes.
TEST(D3D9Object, MissingDisplayGivesNoObject) {
    TKWDirect3DOptions o;
    o.UseX11 = true;
    o.X11Display = ":9876";
    // The display is opened while the object is created, so the failure shows here as a null
    // result and not later in CreateDevice.
    EXPECT_EQ(KWDirect3DCreate9(o), nullptr);
}

}  // namespace
}  // namespace kw

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace kw {
namespace {

// A picture with edges and gradients in luma and chroma, as camera frames have.
struct TYUVPicture {
    // Width and height must be even, because U and V hold one sample for each 2 x 2 block. Chroma
    // for pixel (x, y) is found at (y / 2) * W / 2 + x / 2, an index repeated by the helpers that
    // write packed formats.
    uint32_t W, H;
    std::vector<uint8_t> Y, U, V;  // U and V at half size
    TYUVPicture(uint32_t w, uint32_t h) : W(w), H(h), Y(w * h), U(w * h / 4), V(w * h / 4) {
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // Luma rises from left to right, from 16 to 231 at a width of 64. In 16-pixel
                // tiles whose coordinates add up to a multiple of 5 it is replaced by a falling
                // ramp, which puts hard edges into the picture: at x = 0, 16 becomes 235 - 5 =
                // 230.
                int v = int(16 + (x * 219) / w);
                if ((x / 16 + y / 16) % 5 == 0) v = 235 - v / 3;
                // The sine moves whole rows by up to 19 steps either way and takes luma outside 16
                // to 235, so limited-range conversion has to clamp. At x = 0, y = 24 the sum is 16
                // - 19 = -3, and the clamp stores 0 where a plain cast to a byte would wrap to
                // 253.
                Y[y * w + x] = uint8_t(std::clamp(v + int(20 * std::sin(y * 0.2)), 0, 255));
            }
        for (uint32_t y = 0; y < h / 2; ++y)
            for (uint32_t x = 0; x < w / 2; ++x) {
                // U grows down the picture and V shrinks from left to right. Since they vary along
                // different axes, swapped or transposed chroma planes give clearly different
                // colours.
                U[y * w / 2 + x] = uint8_t(16 + (y * 2 * 224) / h);
                V[y * w / 2 + x] = uint8_t(240 - (x * 2 * 224) / w);
            }
    }
};

// The same picture written into a surface of the format, through LockRect and its pitch.
void WriteSurface(IDirect3DSurface9* s, const TYUVPicture& p, D3DFORMAT f) {
    D3DLOCKED_RECT lr;
    // The fatal assertions return from this helper only, not from the test that called it, and
    // they require the function to return void.
    ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
    auto* base = static_cast<uint8_t*>(lr.pBits);
    uint32_t pitch = uint32_t(lr.Pitch), w = p.W, h = p.H;
    if (f == D3DFMT_YV12 || f == D3DFMT_NV12) {
        for (uint32_t y = 0; y < h; ++y) memcpy(base + y * pitch, &p.Y[y * w], w);
        // Chroma begins right after the luma rows, counted with the pitch and not with the width.
        // For YV12 at a pitch of 64 and height 48, V starts at byte 3072 and U at 3072 + 32 * 24 =
        // 3840; for NV12 a single plane of U, V pairs uses the full pitch.
        uint8_t* c = base + size_t(pitch) * h;
        for (uint32_t y = 0; y < h / 2; ++y)
            for (uint32_t x = 0; x < w / 2; ++x) {
                if (f == D3DFMT_YV12) {
                    c[y * (pitch / 2) + x] = p.V[y * w / 2 + x];
                    c[size_t(pitch / 2) * (h / 2) + y * (pitch / 2) + x] = p.U[y * w / 2 + x];
                } else {
                    c[y * pitch + x * 2] = p.U[y * w / 2 + x];
                    c[y * pitch + x * 2 + 1] = p.V[y * w / 2 + x];
                }
            }
    } else {  // YUY2 with the chroma of the pair's row
        // Two pixels share four bytes in the order Y, U, Y, V. The picture has one chroma row for
        // two luma rows, so rows y and y + 1 of an even y write the same U and V.
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; x += 2) {
                uint8_t* q = base + y * pitch + x * 2;
                q[0] = p.Y[y * w + x], q[1] = p.U[(y / 2) * w / 2 + x / 2], q[2] = p.Y[y * w + x + 1], q[3] = p.V[(y / 2) * w / 2 + x / 2];
            }
    }
    ASSERT_EQ(s->UnlockRect(), D3D_OK);
}

// libswscale's conversion of the same samples to B, G, R, A bytes.
std::vector<uint8_t> SwscaleBGRA(const TYUVPicture& p, D3DFORMAT f, int colorspace, bool fullRange) {
    // YV12 is passed as planar YUV 4:2:0 with U before V. The samples are the same ones; only the
    // order of the plane pointers differs from the surface, where V comes first.
    AVPixelFormat src = f == D3DFMT_YUY2 ? AV_PIX_FMT_YUYV422 : f == D3DFMT_NV12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    int w = int(p.W), h = int(p.H);
    std::vector<uint8_t> packed, uv;
    const uint8_t* planes[4] = {};
    int strides[4] = {};
    if (src == AV_PIX_FMT_YUV420P) {
        planes[0] = p.Y.data(), planes[1] = p.U.data(), planes[2] = p.V.data();
        strides[0] = w, strides[1] = strides[2] = w / 2;
    } else if (src == AV_PIX_FMT_NV12) {
        uv.resize(p.U.size() * 2);
        for (size_t i = 0; i < p.U.size(); ++i) uv[i * 2] = p.U[i], uv[i * 2 + 1] = p.V[i];
        planes[0] = p.Y.data(), planes[1] = uv.data();
        strides[0] = w, strides[1] = w;
    } else {
        packed.resize(size_t(w) * h * 2);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; x += 2) {
                uint8_t* q = &packed[(size_t(y) * w + x) * 2];
                q[0] = p.Y[y * w + x], q[1] = p.U[(y / 2) * w / 2 + x / 2], q[2] = p.Y[y * w + x + 1], q[3] = p.V[(y / 2) * w / 2 + x / 2];
            }
        planes[0] = packed.data(), strides[0] = w * 2;
    }
    // swscale's exact path (point-sampled chroma, exact rounding): its fast tables are up to three
    // levels off at the ends of the limited range.
    SwsContext* ctx = sws_getContext(w, h, src, w, h, AV_PIX_FMT_BGRA, SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_BITEXACT, nullptr, nullptr, nullptr);
    const int* coefs = sws_getCoefficients(colorspace);
    // The first range flag describes the YUV input, and the 1 after the second table asks for
    // full-range output. Brightness 0 and 1 << 16 for contrast and saturation are neutral, the
    // latter two being 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(ctx, coefs, fullRange ? 1 : 0, coefs, 1, 0, 1 << 16, 1 << 16);
    std::vector<uint8_t> out(size_t(w) * h * 4);
    uint8_t* dst[4] = {out.data()};
    int dstStride[4] = {w * 4};
    sws_scale(ctx, planes, strides, 0, h, dst, dstStride);
    sws_freeContext(ctx);
    return out;
}

TEST_F(D3D9Draw, StretchRectOfYUVMatchesSwscaleForTheSameMatrixAndRange) {
    // With equal source and target sizes the stretch maps pixel to pixel, so one index addresses
    // both our picture and swscale's. Another size would bring scaling into a comparison meant for
    // the colour conversion.
    const uint32_t W = 64, H = 48;  // the back buffer's size
    TYUVPicture pic(W, H);
    struct TCase {
        D3DFORMAT Format;
        TKWYUVMatrix Matrix;
        int SwsColorspace;
        bool Full;
    };
    const TCase cases[] = {{D3DFMT_YV12, TKWYUVMatrix::BT601, SWS_CS_ITU601, false}, {D3DFMT_YV12, TKWYUVMatrix::BT709, SWS_CS_ITU709, true},
                           {D3DFMT_NV12, TKWYUVMatrix::BT709, SWS_CS_ITU709, false}, {D3DFMT_YUY2, TKWYUVMatrix::BT601, SWS_CS_ITU601, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "format 0x" << std::hex << c.Format << std::dec << " matrix " << int(c.Matrix) << " full " << c.Full);
        ComPtr<IDirect3DSurface9> yuv;
        ASSERT_EQ(Device->CreateOffscreenPlainSurface(W, H, c.Format, D3DPOOL_DEFAULT, yuv.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
        WriteSurface(yuv.Get(), pic, c.Format);
        // The matrix and range are properties of the surface that are used when it is converted.
        // They can be set after the pixels are written, because the stored samples do not depend
        // on them.
        yuv.As<IKWDirect3DSurface9Ext>()->SetColorSpace(c.Matrix, c.Full);
        ASSERT_EQ(Device->StretchRect(yuv.Get(), nullptr, BackBuffer.Get(), nullptr, D3DTEXF_POINT), D3D_OK);
        auto got = ReadBackBuffer(Device.Get());
        auto want = SwscaleBGRA(pic, c.Format, c.SwsColorspace, c.Full);
        int worst = 0;
        uint32_t at = 0;
        for (uint32_t i = 0; i < W * H; ++i)
            for (int ch = 0; ch < 3; ++ch) {
                // Shifting an ARGB value by 8 * ch gives blue, green and red for ch 0, 1 and 2,
                // the same order as swscale's B, G, R, A bytes. Alpha is left out of the
                // comparison.
                int d = std::abs(int(got.Pixels[i] >> (8 * ch) & 0xFF) - int(want[i * 4 + ch]));
                if (d > worst) worst = d, at = i;
            }
        // Only the largest difference is asserted, so a failure prints one message with the input
        // samples instead of thousands. The chroma index is rebuilt from the pixel index: at = 660
        // is x = 20, y = 10, which gives 5 * 64 / 2 + 10 = 170.
        EXPECT_LE(worst, 2) << "at " << at % W << "," << at / W << ": ours 0x" << std::hex << got.Pixels[at] << ", swscale "
                            << int(want[at * 4 + 2]) << " " << int(want[at * 4 + 1]) << " " << int(want[at * 4]) << std::dec << " from Y "
                            << int(pic.Y[at]) << " U " << int(pic.U[(at / W / 2) * W / 2 + (at % W) / 2]) << " V "
                            << int(pic.V[(at / W / 2) * W / 2 + (at % W) / 2]);
    }
}

// The picture's planes in GL's order with rows padded as a decoder pads them.
struct TPlanes {
    std::vector<uint8_t> Data[3];
    int32_t Pitches[3] = {};
    TPlanes(const TYUVPicture& p, D3DFORMAT f, int32_t APad) {
        const uint32_t w = p.W, h = p.H;
        auto plane = [&](int i, uint32_t rowBytes, uint32_t rows, auto&& at) {
            // The pitch is the row's bytes plus the padding, for example 64 + 24 = 88 for luma.
            // The plane is first filled with 0xEE and only the real bytes are overwritten, so code
            // that ignores the pitch picks up padding and the pictures differ.
            Pitches[i] = int32_t(rowBytes) + APad;
            Data[i].assign(size_t(Pitches[i]) * rows, 0xEE);
            for (uint32_t y = 0; y < rows; ++y)
                for (uint32_t x = 0; x < rowBytes; ++x) Data[i][size_t(y) * size_t(Pitches[i]) + x] = at(x, y);
        };
        const auto chroma = [&](const std::vector<uint8_t>& c, uint32_t x, uint32_t y) { return c[(y / 2) * w / 2 + x / 2]; };
        if (f == D3DFMT_YV12 || f == D3DFMT_NV12) {
            plane(0, w, h, [&](uint32_t x, uint32_t y) { return p.Y[y * w + x]; });
            // Plane 1 is U and plane 2 is V, the reverse of their order inside a YV12 surface's
            // memory. The update therefore has to exchange them for a later lock to show the same
            // bytes as WriteSurface.
            if (f == D3DFMT_YV12) {
                plane(1, w / 2, h / 2, [&](uint32_t x, uint32_t y) { return p.U[y * w / 2 + x]; });
                plane(2, w / 2, h / 2, [&](uint32_t x, uint32_t y) { return p.V[y * w / 2 + x]; });
            } else {
                plane(1, w, h / 2, [&](uint32_t x, uint32_t y) { return (x & 1 ? p.V : p.U)[y * w / 2 + x / 2]; });
            }
        } else {  // YUY2
            plane(0, w * 2, h, [&](uint32_t x, uint32_t y) {
                // Each pixel takes two bytes, so x / 2 is the pixel. Even bytes are its luma; byte
                // 1 of a group of four is U and byte 3 is V. Bytes 1 and 3 belong to pixels 0 and
                // 1, which both lead to chroma sample 0.
                const uint32_t px = x / 2;
                return x % 4 == 1 ? chroma(p.U, px, y) : x % 4 == 3 ? chroma(p.V, px, y) : p.Y[y * w + px];
            });
        }
    }
    // Planes that the format does not use come out as null, such as the third for NV12 and the
    // second and third for YUY2. The pointers refer to this object's own vectors and array, so
    // they are good only as long as it lives.
    const uint8_t* const* Ptrs() {
        for (int i = 0; i < 3; ++i) FPtrs[i] = Data[i].empty() ? nullptr : Data[i].data();
        return FPtrs;
    }
    const uint8_t* FPtrs[3] = {};
};

// The bytes are copied in one run from the start of the lock, including whatever layout the pitch
// gives them. That suits comparing two surfaces of the same format and size, which are laid out
// alike. A refused lock gives an empty vector.
std::vector<uint8_t> LockedBytes(IDirect3DSurface9* s, size_t ABytes) {
    D3DLOCKED_RECT lr;
    if (s->LockRect(&lr, nullptr, D3DLOCK_READONLY) != D3D_OK) return {};
    std::vector<uint8_t> out(static_cast<const uint8_t*>(lr.pBits), static_cast<const uint8_t*>(lr.pBits) + ABytes);
    s->UnlockRect();
    return out;
}

// Pixels given straight from a decoder's padded planes draw, lock and change exactly as the same
// pixels written through a lock.
TEST_F(D3D9Draw, UpdateFromMemoryEqualsTheSamePixelsWrittenThroughALock) {
    const uint32_t W = 64, H = 48;
    TYUVPicture pic(W, H), other(W, H);
    // Inverting luma makes a second picture that differs clearly from the first, so a draw that
    // still used the old pixels after the later writes would be noticed.
    for (auto& y : other.Y) y = uint8_t(255 - y);
    for (D3DFORMAT f : {D3DFMT_YV12, D3DFMT_NV12, D3DFMT_YUY2}) {
        SCOPED_TRACE(::testing::Message() << "format 0x" << std::hex << f);
        ComPtr<IDirect3DSurface9> locked, direct;
        ASSERT_EQ(Device->CreateOffscreenPlainSurface(W, H, f, D3DPOOL_DEFAULT, locked.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
        ASSERT_EQ(Device->CreateOffscreenPlainSurface(W, H, f, D3DPOOL_DEFAULT, direct.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
        WriteSurface(locked.Get(), pic, f);
        TPlanes planes(pic, f, 24);
        ASSERT_EQ(direct.As<IKWDirect3DSurface9Ext>()->UpdateFromMemory(planes.Ptrs(), planes.Pitches), D3D_OK);
        // Each call converts the surface onto the shared back buffer and returns a copy of its
        // pixels, so two calls can stand in one comparison although they draw over each other.
        auto drawn = [&](IDirect3DSurface9* s) {
            EXPECT_EQ(Device->StretchRect(s, nullptr, BackBuffer.Get(), nullptr, D3DTEXF_POINT), D3D_OK);
            return ReadBackBuffer(Device.Get()).Pixels;
        };
        EXPECT_EQ(drawn(direct.Get()), drawn(locked.Get()));
        // The first draw may have uploaded planes or changed which copy counts as newest; the
        // second has to give the same picture from whatever state that left.
        EXPECT_EQ(drawn(direct.Get()), drawn(locked.Get())) << "drawn a second time";
        // a lock reads GL's pixels back
        const size_t bytes = f == D3DFMT_YUY2 ? size_t(W) * 2 * H : size_t(W) * H * 3 / 2;
        EXPECT_EQ(LockedBytes(direct.Get(), bytes), LockedBytes(locked.Get(), bytes));
        // pixels written through a lock afterwards replace them
        WriteSurface(direct.Get(), other, f);
        // Both surfaces get the new picture, so they can be compared again. Unlocking after a
        // writable lock marks the plane textures stale, which makes the next draw upload from main
        // memory.
        WriteSurface(locked.Get(), other, f);
        EXPECT_EQ(drawn(direct.Get()), drawn(locked.Get())) << "after a lock";
        // rows shorter than the surface's, or a locked surface, change nothing
        TPlanes narrow(pic, f, 0);
        // With no padding the pitch equals the row's bytes, so taking 2 away leaves it just too
        // short: 62 for 64 bytes of luma, or 126 for 128 bytes of YUY2.
        narrow.Pitches[0] -= 2;
        EXPECT_EQ(direct.As<IKWDirect3DSurface9Ext>()->UpdateFromMemory(narrow.Ptrs(), narrow.Pitches), D3DERR_INVALIDCALL);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(direct->LockRect(&lr, nullptr, 0), D3D_OK);
        EXPECT_EQ(direct.As<IKWDirect3DSurface9Ext>()->UpdateFromMemory(planes.Ptrs(), planes.Pitches), D3DERR_INVALIDCALL);
        direct->UnlockRect();
        // Both refused updates carried the first picture, while the surfaces hold the inverted
        // one. An update that copied anything before refusing would make the two differ here.
        EXPECT_EQ(drawn(direct.Get()), drawn(locked.Get())) << "after the refused updates";
    }
}

TEST_F(D3D9Draw, UpdateFromMemoryOfAColourSurfaceDrawsAndLocksItsRows) {
    const uint32_t W = 64, H = 48, Pitch = W + 8;  // in pixels, padded
    // The 8 extra pixels in each row keep this filler value. It would appear in the picture if
    // rows were read at the surface's width instead of the given pitch of 72 * 4 = 288 bytes.
    std::vector<uint32_t> rows(size_t(Pitch) * H, 0xDEADBEEF);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) rows[size_t(y) * Pitch + x] = 0xFF000000u | (x * 4) << 16 | (y * 5) << 8 | ((x ^ y) & 0xFF);
    ComPtr<IDirect3DSurface9> s;
    ASSERT_EQ(Device->CreateOffscreenPlainSurface(W, H, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, s.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    // A colour surface has one plane; the remaining pointers and pitches are zero from the
    // aggregate initialisation.
    const uint8_t* planes[3] = {reinterpret_cast<const uint8_t*>(rows.data())};
    const int32_t pitches[3] = {int32_t(Pitch * 4)};
    ASSERT_EQ(s.As<IKWDirect3DSurface9Ext>()->UpdateFromMemory(planes, pitches), D3D_OK);
    ASSERT_EQ(Device->StretchRect(s.Get(), nullptr, BackBuffer.Get(), nullptr, D3DTEXF_POINT), D3D_OK);
    auto drawn = ReadBackBuffer(Device.Get());
    D3DLOCKED_RECT lr;
    ASSERT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            const uint32_t want = rows[size_t(y) * Pitch + x];
            ASSERT_EQ(drawn.At(x, y), want) << x << "," << y;
            // The lock's pitch is in bytes and is divided by 4 to index 32-bit pixels. It belongs
            // to the surface and need not equal the padded pitch of the source rows.
            ASSERT_EQ(static_cast<const uint32_t*>(lr.pBits)[size_t(y) * uint32_t(lr.Pitch) / 4 + x], want) << "locked " << x << "," << y;
        }
    s->UnlockRect();
}

TEST_F(D3D9Draw, StretchRectFromRGBIntoYUVAndBack) {
    ComPtr<IDirect3DSurface9> yuv;
    ASSERT_EQ(Device->CreateOffscreenPlainSurface(64, 48, D3DFMT_NV12, D3DPOOL_DEFAULT, yuv.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    yuv.As<IKWDirect3DSurface9Ext>()->SetColorSpace(TKWYUVMatrix::BT601, true);
    // A single flat colour loses nothing when chroma is reduced to half size, so the tolerance of
    // 2 has to cover only the rounding of the two conversions.
    Device->ColorFill(BackBuffer.Get(), nullptr, 0xFF2060A0);
    ASSERT_EQ(Device->StretchRect(BackBuffer.Get(), nullptr, yuv.Get(), nullptr, D3DTEXF_NONE), D3D_OK);
    // Blackening the target between the two stretches is needed for the check: otherwise the
    // colour still there from the first fill would satisfy it even if the way back wrote nothing.
    Device->ColorFill(BackBuffer.Get(), nullptr, 0xFF000000);
    ASSERT_EQ(Device->StretchRect(yuv.Get(), nullptr, BackBuffer.Get(), nullptr, D3DTEXF_NONE), D3D_OK);
    uint32_t p = ReadBackBuffer(Device.Get()).At(10, 10);
    EXPECT_NEAR(int(p >> 16 & 0xFF), 0x20, 2);
    EXPECT_NEAR(int(p >> 8 & 0xFF), 0x60, 2);
    EXPECT_NEAR(int(p & 0xFF), 0xA0, 2);
}

TEST_F(D3D9Draw, LostDeviceIsResetOnceItsResourcesAreReleased) {
    D3DPRESENT_PARAMETERS pp;
    pp.BackBufferWidth = 32, pp.BackBufferHeight = 16, pp.BackBufferFormat = D3DFMT_X8R8G8B8, pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_COPY, pp.Windowed = 1, pp.EnableAutoDepthStencil = 1, pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    auto ext = Device.As<IKWDirect3DDevice9Ext>();
    ASSERT_TRUE(ext);
    // The two textures differ only in their pool. The one in the default pool has to be released
    // before a reset, while the managed one may be held throughout and is locked again at the end.
    ComPtr<IDirect3DTexture9> held;
    ASSERT_EQ(Device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, held.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    ComPtr<IDirect3DTexture9> managed;
    ASSERT_EQ(Device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, managed.ReleaseAndGetAddressOf(), nullptr), D3D_OK);

    EXPECT_EQ(Device->TestCooperativeLevel(), D3D_OK);
    ext->MarkLost();
    EXPECT_EQ(Device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(Device->Present(nullptr, nullptr, 0, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);  // dropped, as Direct3D does

    // a default-pool texture still held: the reset is refused and the device stays lost
    EXPECT_EQ(Device->Reset(&pp), D3DERR_INVALIDCALL);
    EXPECT_EQ(Device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // The application's references to default-pool objects are given up here, the fixture's back
    // buffer included. The next Reset then gets past the check that refused the earlier one and
    // reaches the failure injected for it.
    held = nullptr;
    BackBuffer = nullptr;
    // a reset that fails leaves it lost
    ext->FailNextResets(1);
    EXPECT_EQ(Device->Reset(&pp), D3DERR_DEVICELOST);
    EXPECT_EQ(Device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // then one that works: a new back buffer of the new size, managed resources kept
    ASSERT_EQ(Device->Reset(&pp), D3D_OK);
    EXPECT_EQ(Device->TestCooperativeLevel(), D3D_OK);
    auto pic = ReadBackBuffer(Device.Get());
    EXPECT_EQ(pic.Width, 32u);
    EXPECT_EQ(pic.Height, 16u);
    // The fixture's BackBuffer is null by now, so the new one is fetched from the device. Pixel
    // (31, 15) below is the last pixel of the new 32 x 16 size.
    ComPtr<IDirect3DSurface9> bb;
    Device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.ReleaseAndGetAddressOf());
    EXPECT_EQ(Device->ColorFill(bb.Get(), nullptr, 0xFFABCDEF), D3D_OK);
    EXPECT_EQ(ReadBackBuffer(Device.Get()).At(31, 15), 0xFFABCDEFu);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(managed->LockRect(0, &lr, nullptr, 0), D3D_OK);
    managed->UnlockRect(0);
    EXPECT_EQ(Device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
}

TEST_F(D3D9Draw, AdditionalSwapChainsHaveTheirOwnBackBufferAndRecordPresents) {
    D3DPRESENT_PARAMETERS pp;
    pp.BackBufferWidth = 40, pp.BackBufferHeight = 20, pp.BackBufferFormat = D3DFMT_X8R8G8B8, pp.SwapEffect = D3DSWAPEFFECT_COPY, pp.Windowed = 1;
    ComPtr<IDirect3DSwapChain9> chain;
    ASSERT_EQ(Device->CreateAdditionalSwapChain(&pp, chain.ReleaseAndGetAddressOf()), D3D_OK);
    ComPtr<IDirect3DSurface9> bb;
    ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, bb.ReleaseAndGetAddressOf()), D3D_OK);
    ASSERT_EQ(Device->SetRenderTarget(0, bb.Get()), D3D_OK);
    D3DVIEWPORT9 vp;
    // Setting a render target also sets the viewport to the whole of it, so the width must now be
    // the chain's 40 and not the 64 of the device's own back buffer.
    Device->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 40u);
    Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080, 1, 0);
    EXPECT_EQ(ReadBack(Device.Get(), bb.Get()).At(39, 19), 0xFF808080u);
    // The read-back asks the device for its own back buffer and does not depend on the current
    // target, which is still the chain's. Nothing was drawn there, so it is black, with alpha set
    // by the read-back.
    EXPECT_EQ(ReadBackBuffer(Device.Get()).At(0, 0), 0xFF000000u);  // the device's own is untouched

    auto ext = Device.As<IKWDirect3DDevice9Ext>();
    ext->SetRecording(true);
    RECT src{0, 0, 20, 10}, dst{5, 5, 25, 15};
    // RGNDATA is a header followed directly by its rectangles. This struct gives the same layout
    // with room for two, and nCount tells Present how many to read, so it must not exceed the
    // array.
    struct {
        RGNDATAHEADER rdh;
        RECT r[2];
    } dirty;
    dirty.rdh.nCount = 2;
    dirty.r[0] = {5, 5, 10, 10}, dirty.r[1] = {12, 5, 25, 15};
    EXPECT_EQ(chain->Present(&src, &dst, 0, reinterpret_cast<RGNDATA*>(&dirty), 0), D3D_OK);
    auto calls = ext->TakeRecorded();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Name, "Present");
    // The recorded rectangles are the source, the destination and then the dirty ones in order, so
    // index 1 is dst and index 3 is the second dirty rectangle.
    ASSERT_EQ(calls[0].Rects.size(), 4u);
    EXPECT_EQ(calls[0].Rects[1], dst);
    EXPECT_EQ(calls[0].Rects[3], dirty.r[1]);
    ext->MarkLost();
    // The loss is a state of the device, yet a chain created in addition must report it from its
    // own Present.
    EXPECT_EQ(chain->Present(nullptr, nullptr, 0, nullptr, 0), D3DERR_DEVICELOST);
}

TEST_F(D3D9Draw, RecordingKeepsTheVertexFormatAndVerticesOfADraw) {
    auto ext = Device.As<IKWDirect3DDevice9Ext>();
    ext->SetRecording(true);
    Device->SetFVF(SCREEN_FVF);
    TScreenVertex v[4];
    ScreenQuad(v, 0, 0, 4, 4, 0xFFFFFFFF);
    Device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TScreenVertex));
    auto calls = ext->TakeRecorded();
    // Recording was switched on before SetFVF, so that call is entry 0 and the draw is entry 1.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].Name, "DrawPrimitiveUP");
    // The format is the sum of the pre-transformed position 0x004, diffuse colour 0x040 and one
    // texture coordinate pair 0x100.
    EXPECT_EQ(calls[1].FVF, 0x144u);
    EXPECT_EQ(calls[1].Args[0], D3DPT_TRIANGLESTRIP);
    // A strip of 2 triangles uses 2 + 2 = 4 vertices, so the recording must hold 4 * 28 = 112
    // bytes of vertex data, compared byte for byte below.
    EXPECT_EQ(calls[1].Args[2], 4u);
    ASSERT_EQ(calls[1].Vertices.size(), sizeof v);
    EXPECT_EQ(memcmp(calls[1].Vertices.data(), v, sizeof v), 0);
}

}  // namespace
}  // namespace kw

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kw {
namespace {

// A real window on the X server the test script started: a presented frame and a rectangle drawn
// over it, read back from the window.
TEST(D3D9Window, PresentShowsTheFrameAndTheRectangleInTheWindow) {
    const char* name = getenv("KW_XVFB_DISPLAY");
    if (!name) GTEST_SKIP() << "run by the Xvfb test, which sets KW_XVFB_DISPLAY";
    Display* x = XOpenDisplay(name);
    ASSERT_NE(x, nullptr);
    Window win = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 640, 360, 0, 0, 0);
    // The event mask has to be chosen before the window is mapped, or MapNotify could be missed
    // and the loop below would wait forever.
    XSelectInput(x, win, StructureNotifyMask);
    XMapWindow(x, win);
    // Mapping is asynchronous. The window's contents can be read with XGetImage only once it is
    // viewable, so the test waits for the server's notice before going on.
    for (XEvent e;;) {
        XNextEvent(x, &e);
        if (e.type == MapNotify) break;
    }
    TKWDirect3DOptions o;
    o.UseX11 = true;
    o.X11Display = name;
    auto d3d = ComPtr<IDirect3D9>::Attach(KWDirect3DCreate9(o));
    ASSERT_TRUE(d3d);
    D3DPRESENT_PARAMETERS pp;
    // No back buffer size is given. CreateDevice fills in the window's size and writes it back
    // into the structure, which the two checks after it read.
    pp.BackBufferFormat = D3DFMT_X8R8G8B8, pp.SwapEffect = D3DSWAPEFFECT_COPY, pp.Windowed = 1, pp.hDeviceWindow = win;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    ComPtr<IDirect3DDevice9> dev;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, win, D3DCREATE_MULTITHREADED, &pp, dev.ReleaseAndGetAddressOf()), D3D_OK);
    EXPECT_EQ(pp.BackBufferWidth, 640u);  // taken from the window
    EXPECT_EQ(pp.BackBufferHeight, 360u);

    // the frame: a YV12 picture of flat blue, converted onto the back buffer
    ComPtr<IDirect3DSurface9> frame, bb;
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(640, 360, D3DFMT_YV12, D3DPOOL_DEFAULT, frame.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    // The fill colour is given as RGB and has to be converted to YUV for this surface; StretchRect
    // then converts it back. The two roundings are why the comparisons with the window allow a
    // small difference.
    ASSERT_EQ(dev->ColorFill(frame.Get(), nullptr, 0xFF0000FF), D3D_OK);
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.ReleaseAndGetAddressOf());
    ASSERT_EQ(dev->StretchRect(frame.Get(), nullptr, bb.Get(), nullptr, D3DTEXF_LINEAR), D3D_OK);
    dev->BeginScene();
    dev->SetFVF(SCREEN_FVF);
    TScreenVertex v[4];
    ScreenQuad(v, 100, 50, 300, 150, 0xFFFF0000);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TScreenVertex)), D3D_OK);
    dev->EndScene();
    ASSERT_EQ(dev->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
    XSync(x, False);

    XImage* img = XGetImage(x, win, 0, 0, 640, 360, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    // The image is captured by reference, so the same function reads the second picture after img
    // is assigned again. The mask keeps the low 24 bits, taken as red, green and blue from high to
    // low.
    auto rgb = [&](int px, int py) {
        unsigned long p = XGetPixel(img, px, py);
        return uint32_t(p & 0xFFFFFF);
    };
    // The channels are compared one at a time with a tolerance of 3. Comparing the whole numbers
    // would let a difference in blue pass while rejecting the same difference in red.
    auto near = [](uint32_t a, uint32_t b) {
        for (int s = 0; s < 24; s += 8)
            if (std::abs(int(a >> s & 0xFF) - int(b >> s & 0xFF)) > 3) return false;
        return true;
    };
    // The points test position as well as colour: the window's last pixel, the first and last
    // pixels of the rectangle, and the pixels just beyond its left, right and bottom edges at 99,
    // 300 and 150. A flipped or shifted frame fails at least one of them.
    EXPECT_TRUE(near(rgb(10, 10), 0x0000FF)) << std::hex << rgb(10, 10);
    EXPECT_TRUE(near(rgb(639, 359), 0x0000FF)) << std::hex << rgb(639, 359);
    EXPECT_TRUE(near(rgb(100, 50), 0xFF0000)) << std::hex << rgb(100, 50);
    EXPECT_TRUE(near(rgb(299, 149), 0xFF0000)) << std::hex << rgb(299, 149);
    EXPECT_TRUE(near(rgb(99, 100), 0x0000FF)) << std::hex << rgb(99, 100);
    EXPECT_TRUE(near(rgb(300, 100), 0x0000FF)) << std::hex << rgb(300, 100);
    EXPECT_TRUE(near(rgb(200, 150), 0x0000FF)) << std::hex << rgb(200, 150);
    // XGetImage allocates an image for each call, so this one is freed before the pointer is used
    // for the next.
    XDestroyImage(img);

    // a present of one dirty rectangle shows the new frame there
    ASSERT_EQ(dev->ColorFill(bb.Get(), nullptr, 0xFF00FF00), D3D_OK);
    struct {
        RGNDATAHEADER rdh;
        RECT r[1];
    } dirty;
    dirty.rdh.nCount = 1;
    dirty.r[0] = {0, 0, 20, 20};
    ASSERT_EQ(dev->Present(nullptr, nullptr, 0, reinterpret_cast<RGNDATA*>(&dirty)), D3D_OK);
    XSync(x, False);
    img = XGetImage(x, win, 0, 0, 640, 360, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    EXPECT_TRUE(near(rgb(5, 5), 0x00FF00)) << std::hex << rgb(5, 5);
    XDestroyImage(img);
    // The device presents into the window, so it is released before the window is destroyed, and
    // the Direct3D object after the device. The test's own display connection is closed last.
    dev = nullptr;
    d3d = nullptr;
    XDestroyWindow(x, win);
    XCloseDisplay(x);
}

}  // namespace
}  // namespace kw

#include <thread>

namespace kw {
namespace {

// The stage set-ups drawing code uses, each against the colour it must give over black.
TEST_F(D3D9Draw, TextureStageOperationsCombineTextureDiffuseAndFactor) {
    ComPtr<IDirect3DTexture9> tex;
    // With a single texel the texture coordinates do not matter: the quad gets the same texture
    // colour everywhere, and one pixel is enough to judge each case.
    ASSERT_EQ(Device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, tex.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    tex->LockRect(0, &lr, nullptr, 0);
    *static_cast<uint32_t*>(lr.pBits) = 0xFF808040;
    tex->UnlockRect(0);
    struct TCase {
        const char* Name;
        uint32_t Op, Arg1, Arg2;
        D3DCOLOR Want;
    };
    // The diffuse colour is 0x80 in each channel. Modulate gives 128 * 128 / 255 = 64 (0x40) and
    // 64 * 128 / 255 = 32 (0x20). Add gives 256, which clamps to 0xFF, and 64 + 128 = 0xC0. The
    // complement gives 255 - 128 = 0x7F and 255 - 64 = 0xBF.
    const TCase cases[] = {
        {"modulate", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFF404020},  // texel x (0.5, 0.5, 0.5)
        {"diffuse only", D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFF808080},
        {"texture only", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFF808040},
        {"factor", D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, 0xFF123456},
        {"add", D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFFFFFFC0},
        {"inverse texture", D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, 0xFF7F7FBF},
    };
    Device->SetTexture(0, tex.Get());
    Device->SetFVF(SCREEN_FVF);
    Device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF123456);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        // All three stage states are set in each round, because they stay in force and a case
        // would otherwise inherit an argument from the one before it.
        Device->SetTextureStageState(0, D3DTSS_COLOROP, c.Op);
        Device->SetTextureStageState(0, D3DTSS_COLORARG1, c.Arg1);
        Device->SetTextureStageState(0, D3DTSS_COLORARG2, c.Arg2);
        TScreenVertex v[4];
        ScreenQuad(v, 0, 0, 4, 4, 0xFF808080);
        ASSERT_EQ(Device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TScreenVertex)), D3D_OK);
        uint32_t got = ReadBackBuffer(Device.Get()).At(1, 1);
        for (int s = 0; s < 24; s += 8) EXPECT_NEAR(int(got >> s & 0xFF), int(c.Want >> s & 0xFF), 1) << std::hex << got;
    }
}

// One thread at a time: a thread that hands the device on lets go of its context first.
TEST_F(D3D9Draw, AnotherThreadDrawsOnceTheFirstLetsGoOfTheContext) {
    auto ext = Device.As<IKWDirect3DDevice9Ext>();
    ASSERT_EQ(Device->ColorFill(BackBuffer.Get(), nullptr, 0xFF111111), D3D_OK);  // current here
    // The start value is the opposite of what is expected, so the refusal must really come from
    // the call. The variable handed below starts as a failure for the same reason.
    HRESULT whileHeld = D3D_OK;
    // Joining at once keeps to one thread at a time and makes the result visible here. The context
    // is still current on the main thread, so the worker's fill must be refused and not wait.
    std::thread([&] { whileHeld = Device->ColorFill(BackBuffer.Get(), nullptr, 0xFF222222); }).join();
    EXPECT_EQ(whileHeld, D3DERR_INVALIDCALL);
    ext->ReleaseThread();
    HRESULT handed = E_FAIL;
    std::thread([&] {
        handed = Device->ColorFill(BackBuffer.Get(), nullptr, 0xFF333333);
        // The worker has to let go as well before it ends, because the read-back below needs the
        // context on the main thread again.
        ext->ReleaseThread();
    }).join();
    EXPECT_EQ(handed, D3D_OK);
    EXPECT_EQ(ReadBackBuffer(Device.Get()).At(0, 0), 0xFF333333u);
}

}  // namespace
}  // namespace kw

namespace kw {
namespace {

TEST_F(D3D9Draw, VertexAndIndexBuffersDrawAsTheirUserMemoryForms) {
    ComPtr<IDirect3DVertexBuffer9> vb;
    ComPtr<IDirect3DIndexBuffer9> ib;
    ASSERT_EQ(Device->CreateVertexBuffer(8 * sizeof(TScreenVertex), D3DUSAGE_WRITEONLY, SCREEN_FVF, D3DPOOL_MANAGED, vb.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ASSERT_EQ(Device->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, ib.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    TScreenVertex a[4], b[4];
    ScreenQuad(a, 0, 0, 10, 10, 0xFFFF0000);
    ScreenQuad(b, 20, 0, 30, 10, 0xFF0000FF);
    memcpy(p, a, sizeof a);
    // The second quad follows the first in the same buffer, as vertices 4 to 7.
    memcpy(static_cast<uint8_t*>(p) + sizeof a, b, sizeof b);
    vb->Unlock();
    ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
    const uint16_t idx[6] = {0, 1, 2, 2, 1, 3};
    memcpy(p, idx, sizeof idx);
    ib->Unlock();
    Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    Device->SetFVF(SCREEN_FVF);
    ASSERT_EQ(Device->SetStreamSource(0, vb.Get(), 0, sizeof(TScreenVertex)), D3D_OK);
    ASSERT_EQ(Device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    ASSERT_EQ(Device->SetIndices(ib.Get()), D3D_OK);
    // The base vertex 4 is added to each index, so indices 0 to 3 reach vertices 4 to 7 and draw
    // the blue quad. Were the base ignored, the red quad would be drawn again and pixel (25, 5)
    // would stay black.
    ASSERT_EQ(Device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 0, 2), D3D_OK);
    // A strip of 2 triangles from vertex 6 needs vertices 6 to 9, while the buffer holds 8 and
    // ends at vertex 7.
    EXPECT_EQ(Device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 6, 2), D3DERR_INVALIDCALL);  // past the buffer's end
    auto pic = ReadBackBuffer(Device.Get());
    EXPECT_EQ(pic.At(5, 5), 0xFFFF0000u);
    EXPECT_EQ(pic.At(25, 5), 0xFF0000FFu);
    EXPECT_EQ(pic.At(15, 5), 0xFF000000u);
}

// Plain surfaces of the 8- and 16-bit formats, written through their locks, onto the back buffer.
TEST_F(D3D9Draw, StretchRectFromLuminanceAndSixteenBitSurfaces) {
    ComPtr<IDirect3DSurface9> l8, rgb16;
    ASSERT_EQ(Device->CreateOffscreenPlainSurface(4, 4, D3DFMT_L8, D3DPOOL_DEFAULT, l8.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    ASSERT_EQ(Device->CreateOffscreenPlainSurface(4, 4, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, rgb16.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(l8->LockRect(&lr, nullptr, 0), D3D_OK);
    // Only the 4 pixels of each row are written and the next row is found through the pitch, which
    // may be larger than the 4 bytes a row of L8 needs.
    for (int y = 0; y < 4; ++y) memset(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, 0x60, 4);
    l8->UnlockRect();
    ASSERT_EQ(rgb16->LockRect(&lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = (31 << 11) | (63 << 5);
    rgb16->UnlockRect();
    // Both targets are 4 x 4 like their sources, so nothing is scaled, and they lie 4 pixels
    // apart, so neither result can cover the other.
    RECT left{0, 0, 4, 4}, right{8, 0, 12, 4};
    ASSERT_EQ(Device->StretchRect(l8.Get(), nullptr, BackBuffer.Get(), &left, D3DTEXF_NONE), D3D_OK);
    ASSERT_EQ(Device->StretchRect(rgb16.Get(), nullptr, BackBuffer.Get(), &right, D3DTEXF_NONE), D3D_OK);
    auto pic = ReadBackBuffer(Device.Get());
    // One luminance byte is spread to red, green and blue. For the 16-bit surface the full values
    // 31 and 63 must expand to 255 and not to 248 or 252, as shifting alone would give.
    EXPECT_EQ(pic.At(2, 2), 0xFF606060u);
    EXPECT_EQ(pic.At(10, 2), 0xFFFFFF00u);
}

}  // namespace
}  // namespace kw

/*
 * Exercises the resource manager against a test device on a simulated 64x64 monitor, checking
 * identifiers, entry state and real pixels. The fixture registers its own manager before it makes
 * the device, so loss, reset, scale changes and device deletion reach that manager through the
 * device's own calls. A loss is staged by marking the device lost and letting TestLost carry out
 * the reset; memory shortage is staged by making the next allocations fail. Output identifiers are
 * often seeded with a stray value such as 5 or 7, so that a failed creation can be seen to write
 * -1.
 */
#include "sdk/visual/render/KWDirectXResourceMgr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "platform/d3d9/D3D9TestSupport.h"
#include "sdk/visual/render/KWDirectXTestSupport.h"

namespace kw {
namespace {

using testing::ReadBack;
using testing::ScreenQuad;
using testing::SCREEN_FVF;
using testing::TScreenVertex;

// A 2x2 24-bit BMP: red, green / blue, white (bottom row first in the file).
std::vector<uint8_t> SmallBmp() {
    // The file is 70 bytes: a 14-byte file header and a 40-byte info header, which put the pixels
    // at offset 54, then 16 bytes of pixels. Each row holds two 3-byte pixels, 6 bytes, padded to
    // 8 because BMP rows end on a 4-byte boundary. A change of size must be carried into the 70,
    // the 16 and the width and height.
    std::vector<uint8_t> b;
    // Appends the low n bytes of v, lowest byte first, as BMP stores its numbers: le(70, 4) gives
    // 70, 0, 0, 0.
    auto le = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    b.push_back('B'), b.push_back('M');
    le(70, 4), le(0, 4), le(54, 4);                             // file header
    le(40, 4), le(2, 4), le(2, 4), le(1, 2), le(24, 2), le(0, 4), le(16, 4), le(2835, 4), le(2835, 4), le(0, 4), le(0, 4);
    // Pixels are stored blue, green, red, so FF 00 00 is blue and 00 00 FF is red. The height in
    // the header is positive, which is what makes the first row the bottom one.
    const uint8_t rows[] = {0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0,  // blue, white
                            0, 0, 0xFF, 0, 0xFF, 0, 0, 0};        // red, green
    b.insert(b.end(), std::begin(rows), std::end(rows));
    return b;
}

// Joins the manager under test to one device. The sample points in DrawTexture depend on the 64x64
// monitor set here, which also sizes the back buffer.
class ResourceMgr : public testing::TDirectXTest {
protected:
    void SetUp() override {
        Monitors = {{"\\\\.\\DISPLAY1", 64, 64, true}};
        // The manager has to be registered before MakeDevice, so that the device reports to this
        // one.
        StartDirectX(&Mgr);
        Dx = MakeDevice();
        ASSERT_TRUE(Dx && Dx->D3DDevice());
    }
    // Draws the texture over the whole back buffer and reads pixel (x, y) back.
    std::vector<uint32_t> DrawTexture(int32_t AID) {
        // Returns four samples, one from inside each quadrant, in the order top left, top right,
        // bottom left, bottom right. A 2x2 texture stretched over 64x64 gives each texel a 32x32
        // block, so (8, 8) and (56, 56) lie well away from the block edges.
        IDirect3DDevice9* dev = Dx->D3DDevice();
        Dx->ClearTarget(0xFF000000);
        Dx->SetFilter(false);
        Dx->SetTextureID(AID);
        TScreenVertex v[4];
        ScreenQuad(v, 0, 0, 64, 64, 0xFFFFFFFF);
        dev->SetFVF(SCREEN_FVF);
        dev->BeginScene();
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TScreenVertex));
        dev->EndScene();
        Dx->SetTexture(nullptr);
        auto p = ReadBack(dev, Dx->BackBuffer());
        return {p.At(8, 8), p.At(56, 8), p.At(8, 56), p.At(56, 56)};
    }
    TKWDirectXResourceMgr Mgr;
    TKWDirectX* Dx = nullptr;
};

// Deleting 1 and then 0 makes the free queue 1, 0, so the next three creations get 1, 0 and then
// the new slot 3.
TEST_F(ResourceMgr, DeletedSlotsAreReusedOldestFirstAndBadIdentifiersNameNothing) {
    int32_t id[3];
    for (int32_t& i : id) ASSERT_EQ(Mgr.CreateTexture(Dx, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, i), D3D_OK);
    EXPECT_EQ(id[0], 0);
    EXPECT_EQ(id[1], 1);
    EXPECT_EQ(id[2], 2);
    int32_t a = 1, b = 0;
    EXPECT_TRUE(Mgr.DeleteTexture(a));
    EXPECT_TRUE(Mgr.DeleteTexture(b));
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(Mgr.TextureCount(), 1u);
    // a deleted slot is still an entry, with no texture
    ASSERT_TRUE(Mgr.GetTexture(1));
    EXPECT_TRUE(Mgr.GetTexture(1)->Deleted);
    EXPECT_FALSE(Mgr.GetTexture(1)->Texture);
    // deleting it again changes nothing more
    int32_t again = 1;
    // True only says that the identifier named an entry. The slot must not be queued a second
    // time: with a queue of 1, 0, 1 the third creation below would get 1, a slot already in use,
    // instead of 3.
    EXPECT_TRUE(Mgr.DeleteTexture(again));
    int32_t n[3];
    for (int32_t& i : n) ASSERT_EQ(Mgr.CreateTexture(Dx, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, i), D3D_OK);
    EXPECT_EQ(n[0], 1);
    EXPECT_EQ(n[1], 0);
    EXPECT_EQ(n[2], 3);

    // Four texture slots exist by now, 0 to 3, so 4 is the first identifier past the end. The
    // other tables are still empty.
    for (int32_t bad : {-1, 4, 1000}) {
        EXPECT_FALSE(Mgr.GetTexture(bad));
        EXPECT_FALSE(Mgr.GetSurface(bad));
        EXPECT_FALSE(Mgr.GetSwapChain(bad));
        EXPECT_FALSE(Mgr.GetFont(bad));
        EXPECT_FALSE(Mgr.GetEffect(bad));
        EXPECT_FALSE(Mgr.GetSprite(bad));
        // The scale is written even when there is no font, so a caller can use it without checking
        // the entry first.
        double scale = 7;
        EXPECT_FALSE(Mgr.GetFont(bad, scale));
        EXPECT_EQ(scale, 1.0);
        using Del = bool (TKWDirectXResourceMgr::*)(int32_t&);
        for (Del d : {&TKWDirectXResourceMgr::DeleteTexture, &TKWDirectXResourceMgr::DeleteSurface, &TKWDirectXResourceMgr::DeleteSwapChain,
                      &TKWDirectXResourceMgr::DeleteFont, &TKWDirectXResourceMgr::DeleteEffect, &TKWDirectXResourceMgr::DeleteSprite}) {
            // A fresh copy for each call, because every deletion overwrites its argument with -1.
            int32_t v = bad;
            EXPECT_FALSE((Mgr.*d)(v));
            EXPECT_EQ(v, -1);
        }
    }
    // no device, no stream: invalid call, nothing added
    int32_t t = 5;
    EXPECT_EQ(Mgr.CreateTexture(nullptr, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t), D3DERR_INVALIDCALL);
    EXPECT_EQ(t, -1);
    EXPECT_EQ(Mgr.CreateTextureFromStream(Dx, nullptr, 0, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t), D3DERR_INVALIDCALL);
    EXPECT_EQ(t, -1);
    // only running out of video memory asks the handler to free some
    int handlerCalls = 0;
    Mgr.SetOutOfMemoryEvent([&](TKWDirectXResourceMgr&) { ++handlerCalls; });
    // The size is refused as an invalid call, which freeing memory could not cure, so neither the
    // handler nor a retry is wanted.
    EXPECT_EQ(Mgr.CreateTexture(Dx, 60000, 60000, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t), D3DERR_INVALIDCALL);
    EXPECT_EQ(handlerCalls, 0);
    EXPECT_EQ(t, -1);
    // data that is no picture
    const uint8_t junk[] = {1, 2, 3, 4};
    EXPECT_NE(Mgr.CreateTextureFromFileInMemory(Dx, 0, 0, junk, sizeof junk, D3DFMT_A8R8G8B8, 1, D3DPOOL_MANAGED, t), D3D_OK);
    EXPECT_EQ(t, -1);
    // Slot 2 from the first round and the three made after the deletions; none of the failed
    // creations left an entry.
    EXPECT_EQ(Mgr.TextureCount(), 4u);
}

TEST_F(ResourceMgr, TexturePoolKeepsElevenAndHandsBackAMatch) {
    TKWTexturePool& pool = Mgr.GetTexturePool("osd");
    EXPECT_EQ(&pool, &Mgr.GetTexturePool("osd"));
    std::vector<int32_t> ids;
    // Widths 8 to 19 make twelve different textures, one more than the pool keeps, so the last
    // request pushes out ids[0].
    for (uint32_t i = 0; i < 12; ++i) ids.push_back(pool.GetTexture(Dx, 8 + i, 8, D3DFMT_A8R8G8B8, 0, D3DPOOL_MANAGED, 0));
    EXPECT_EQ(pool.TextureIDs().size(), 11u);
    // This also shows that the twelfth texture was made before the oldest was dropped; in the
    // other order it would have taken over the freed slot 0, and the entry would be live again.
    EXPECT_TRUE(Mgr.GetTexture(ids[0])->Deleted);
    EXPECT_EQ(pool.TextureIDs().front(), ids[1]);
    // same size, format and key: the same texture; another key: a new one
    EXPECT_EQ(pool.GetTexture(Dx, 10, 8, D3DFMT_A8R8G8B8, 0, D3DPOOL_MANAGED, 0), ids[2]);
    EXPECT_NE(pool.GetTexture(Dx, 10, 8, D3DFMT_A8R8G8B8, 1, D3DPOOL_MANAGED, 0), ids[2]);
    // one deleted by someone else is not handed out again
    int32_t gone = ids[3];
    // Deleted behind the pool's back, through a copy, since the call sets its argument to -1. The
    // pool still has to notice that its width 11 texture is gone.
    Mgr.DeleteTexture(gone);
    int32_t fresh = pool.GetTexture(Dx, 11, 8, D3DFMT_A8R8G8B8, 0, D3DPOOL_MANAGED, 0);
    ASSERT_GE(fresh, 0);
    // The check is on the entry's state and not on its number, because a new texture may be given
    // a recycled identifier.
    EXPECT_FALSE(Mgr.GetTexture(fresh)->Deleted);
    Mgr.DestroyTexturePool("osd");
    EXPECT_EQ(Mgr.TextureCount(), 0u);
}

TEST_F(ResourceMgr, AfterLossAndResetSurvivorsKeepTheirIdentifiersAndPixels) {
    // Must be set before the render-target texture is created, as that is when its depth surface
    // is made along with it.
    Mgr.SetCreateDepthSencilForRenderTarget(true);
    std::vector<uint8_t> bmp = SmallBmp();
    // The texture keeps a pointer to this stream and reads it again at the reset, so the stream
    // has to live through the whole test.
    TMemoryStream stream(bmp);
    int32_t fromStream = -1, fromBlock = -1, managed = -1, target = -1, level = -1, chain = -1, rt = -1, font = -1, sprite = -1;
    ASSERT_EQ(Mgr.CreateTextureFromStream(Dx, &stream, 0, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, fromStream), D3D_OK);
    ASSERT_EQ(Mgr.CreateTextureFromFileInMemory(Dx, 0, 0, bmp.data(), uint32_t(bmp.size()), D3DFMT_A8R8G8B8, 1, D3DPOOL_DEFAULT, fromBlock),
              D3D_OK);
    ASSERT_EQ(Mgr.CreateTexture(Dx, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, managed), D3D_OK);
    ASSERT_EQ(Mgr.CreateTextureWithSurface(Dx, 16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, target, level), D3D_OK);
    ASSERT_EQ(Mgr.CreateSwapChainForScreen(Dx, 0, chain), D3D_OK);
    ASSERT_EQ(Mgr.CreateRenderTarget(Dx, 8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, rt), D3D_OK);
    ASSERT_EQ(Mgr.CreateFont(Dx, 14, 0, 400, 1, 0, 0, 0, 0, 0, u"DejaVu Sans", font), D3D_OK);
    ASSERT_EQ(Mgr.CreateSprite(Dx, sprite), D3D_OK);
    std::string path = ::testing::TempDir() + "kw_resmgr_small.bmp";
    {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(bmp.data(), 1, bmp.size(), f);
        fclose(f);
    }
    int32_t fromFile = -1;
    ASSERT_EQ(Mgr.CreateTextureFromFile(Dx, std::u16string(path.begin(), path.end()), 0, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                        fromFile),
              D3D_OK);
    EXPECT_GE(Mgr.GetTexture(target)->DepthSencilSurfaceID, 0);
    IDirect3DTexture9* managedBefore = Mgr.GetTexture(managed)->Texture.Get();
    // Red, green, blue, white: the order in which DrawTexture returns its samples.
    const std::vector<uint32_t> picture{0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    EXPECT_EQ(DrawTexture(fromStream), picture);
    EXPECT_EQ(DrawTexture(fromBlock), picture);
    EXPECT_EQ(DrawTexture(fromFile), picture);

    // TestLost finds the device lost, resets it and on the way has the manager release and remake
    // its resources. The state checked afterwards must be back at dxOk.
    ComPtr<IDirect3DDevice9>(Dx->D3DDevice()).As<IKWDirect3DDevice9Ext>()->MarkLost();
    ASSERT_EQ(Dx->TestLost(), TKWDirectXLostResult::dxResetOk);
    EXPECT_EQ(Mgr.State(), TKWDirectXResourceMgr::TKWDirectXState::dxOk);

    EXPECT_EQ(DrawTexture(fromStream), picture);
    EXPECT_EQ(DrawTexture(fromFile), picture);
    // The file can go only now: the reset loaded the texture from it again.
    remove(path.c_str());
    // the block was not kept: that texture stays empty
    EXPECT_FALSE(Mgr.GetTexture(fromBlock)->Texture);
    // Direct3D keeps managed textures across a reset, so the very same object must still be there,
    // not a remade one.
    EXPECT_EQ(Mgr.GetTexture(managed)->Texture.Get(), managedBefore);
    for (int32_t s : {rt, Mgr.GetTexture(target)->DepthSencilSurfaceID}) EXPECT_TRUE(Mgr.GetSurface(s)->Surface);
    EXPECT_TRUE(Mgr.GetSwapChain(chain)->SwapChain);
    // the level surface is level 0 of the new texture: a fill of it shows through the texture
    ASSERT_TRUE(Mgr.GetSurface(level)->Surface);
    Dx->D3DDevice()->ColorFill(Mgr.GetSurface(level)->Surface.Get(), nullptr, 0xFF336699);
    EXPECT_EQ(DrawTexture(target)[0], 0xFF336699u);
    // the swap chain draws and presents again
    Dx->ActivateSwapChain(chain);
    Dx->ClearTarget(0xFF102030);
    EXPECT_EQ(ReadBack(Dx->D3DDevice(), Dx->BackBuffer()).At(63, 63), 0xFF102030u);
    Dx->DeActivateSwapChain();
    EXPECT_TRUE(Mgr.GetFont(font)->Font);
    EXPECT_TRUE(Mgr.GetSprite(sprite)->Sprite);

    // deleting the render-target texture takes its level and depth surfaces with it
    int32_t depth = Mgr.GetTexture(target)->DepthSencilSurfaceID;
    EXPECT_TRUE(Mgr.DeleteTexture(target));
    EXPECT_TRUE(Mgr.GetSurface(level)->Deleted);
    EXPECT_TRUE(Mgr.GetSurface(depth)->Deleted);
}

TEST_F(ResourceMgr, ScreenSwapChainFollowsTheEnlargedBackBuffer) {
    int32_t screen = -1, fixed = -1;
    ASSERT_EQ(Mgr.CreateSwapChainForScreen(Dx, 0, screen), D3D_OK);
    ASSERT_EQ(Mgr.CreateSwapChain(Dx, 0, false, 32, 16, fixed), D3D_OK);
    // The monitor grows before the loss, so the reset picks up a back buffer 96 wide. The
    // screen-sized chain must follow it to 96x64, while the other keeps the 32x16 it was asked
    // for.
    Monitors[0].Width = 96;
    ComPtr<IDirect3DDevice9>(Dx->D3DDevice()).As<IKWDirect3DDevice9Ext>()->MarkLost();
    ASSERT_EQ(Dx->TestLost(), TKWDirectXLostResult::dxResetOk);
    ASSERT_EQ(Dx->PresentParameters().BackBufferWidth, 96u);
    auto size = [&](int32_t id) {
        D3DPRESENT_PARAMETERS pp;
        Mgr.GetSwapChain(id)->SwapChain->GetPresentParameters(&pp);
        return std::pair(pp.BackBufferWidth, pp.BackBufferHeight);
    };
    EXPECT_EQ(size(screen), std::pair(96u, 64u));
    EXPECT_EQ(size(fixed), std::pair(32u, 16u));
}

TEST_F(ResourceMgr, FontsAreMadeAgainAtTheNewScale) {
    int32_t font = -1;
    ASSERT_EQ(Mgr.CreateFont(Dx, 14, 0, 400, 1, 0, 0, 0, 0, 0, u"DejaVu Sans", font), D3D_OK);
    double scale = 0;
    EXPECT_EQ(Mgr.GetFont(font, scale), Mgr.GetFont(font));
    EXPECT_EQ(scale, 1.0);
    // The font object is replaced here, so it is looked up again below. The new height is 14 * 2.0
    // = 28, worked out from the unscaled height; storing 28 in the entry would make the next
    // change scale it twice.
    Dx->UpdateScaleFactor(2.0);
    D3DXFONT_DESC desc;
    ASSERT_EQ(Mgr.GetFont(font)->Font->GetDescA(&desc), D3D_OK);
    EXPECT_EQ(desc.Height, 28);
    // the entry keeps the unscaled height for the next change
    EXPECT_EQ(Mgr.GetFont(font)->Height, 14);
}

TEST_F(ResourceMgr, AnimatedStripStepsThroughItsPhasesAndWraps) {
    TMemoryStream stream(SmallBmp());
    int32_t id = -1;
    // The 2x2 picture serves as a strip 2 wide with two phases, each 1 wide. Phase 1 therefore
    // spans 1/2 to 2/2 across, and the step after it wraps to phase 0, spanning 0 to 1/2.
    ASSERT_EQ(Mgr.CreateAnimatedTextureFromStream(Dx, &stream, 2, 1, 2, 2, 100, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id), D3D_OK);
    TKWDirectXTexture* t = Mgr.GetTexture(id);
    ASSERT_TRUE(t->Animated);
    EXPECT_EQ(t->PhaseCount, 2u);
    EXPECT_EQ(t->OnePhaseWidth, 1);
    TKWAnimatedTextureControl anim;
    // Stepping by frame moves on at each call, without waiting for the interval of 100.
    t->UpDatePhaseByFrame(anim);
    EXPECT_EQ(anim.PhaseIndex, 1u);
    EXPECT_EQ(t->PhaseTextRect, (TKWPhaseRect{0.5f, 0, 1, 1}));
    t->UpDatePhaseByFrame(anim);
    EXPECT_EQ(anim.PhaseIndex, 0u);
    EXPECT_EQ(t->PhaseTextRect, (TKWPhaseRect{0, 0, 0.5f, 1}));
    // a still texture does not move by time
    int32_t still = -1;
    ASSERT_EQ(Mgr.CreateTextureFromStream(Dx, &stream, 0, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, still), D3D_OK);
    TKWAnimatedTextureControl other;
    Mgr.GetTexture(still)->UpDatePhaseByTime(other);
    EXPECT_EQ(other.LastPhaseChange, 0u);
}

// A decoding thread adds surfaces while the window thread looks entries up.
TEST_F(ResourceMgr, LookUpsWhileAnotherThreadAddsSurfaces) {
    int32_t first = -1;
    ASSERT_EQ(Mgr.CreateSurface(Dx, 8, 8, D3DFMT_YV12, D3DPOOL_SYSTEMMEM, first), D3D_OK);
    TKWDirectXSurface* entry = Mgr.GetSurface(first);
    std::thread adder([&] {
        // Results are not checked in the thread; a failed creation would show in the final count
        // of 301, the first surface and these 300.
        for (int i = 0; i < 300; ++i) {
            int32_t id = -1;
            Mgr.CreateSurface(Dx, 8, 8, D3DFMT_YV12, D3DPOOL_SYSTEMMEM, id);
        }
    });
    uint32_t widths = 0;
    // Each look-up must find the entry whole, so the widths add up to 8 * 3000 whatever the other
    // thread is doing.
    for (int i = 0; i < 3000; ++i)
        if (TKWDirectXSurface* s = Mgr.GetSurface(first)) widths += s->Width;
    adder.join();
    EXPECT_EQ(widths, 8u * 3000);
    // the entry stayed where it was while the others were added
    EXPECT_EQ(Mgr.GetSurface(first), entry);
    EXPECT_EQ(Mgr.SurfaceCount(), 301u);
}

// Runs without the fixture, because a manager registered beforehand would keep the library from
// making its own.
TEST(ResourceMgrGlobal, TheLibraryMakesItsManagerWhenNoneIsRegistered) {
    InitalizeDirectX();
    TKWDirectXResourceMgr* mgr = KWDirectXResourceMgr();
    ASSERT_TRUE(mgr);
    EXPECT_EQ(KWDirectXResources(), mgr);
    FinalizeDirectX();
    EXPECT_FALSE(KWDirectXResourceMgr());
    EXPECT_FALSE(KWDirectXResources());
}

TEST_F(ResourceMgr, DestroyingTheDeviceDeletesItsResources) {
    int32_t t = -1, s = -1;
    ASSERT_EQ(Mgr.CreateTexture(Dx, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t), D3D_OK);
    ASSERT_EQ(Mgr.CreateSurface(Dx, 4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, s), D3D_OK);
    // Index 0 is the fixture's device, and Dx is not touched after this. Managed and system-memory
    // resources outlive a reset, but they must go with their device.
    KWDirectXManager()->DeleteDirectX(0);
    EXPECT_EQ(Mgr.TextureCount(), 0u);
    EXPECT_EQ(Mgr.SurfaceCount(), 0u);
}

TEST_F(ResourceMgr, RunningOutOfVideoMemoryAsksTheHandlerOnceAndTriesOnceMore) {
    ComPtr<IKWDirect3DDevice9Ext> ext;
    ASSERT_EQ(Dx->D3DDevice()->QueryInterface(IKWDirect3DDevice9Ext::IID, reinterpret_cast<void**>(ext.ReleaseAndGetAddressOf())), S_OK);
    // the handler frees a cached texture, as a host's would
    int32_t cached = -1;
    ASSERT_EQ(Mgr.CreateTexture(Dx, 16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, cached), D3D_OK);
    int calls = 0;
    Mgr.SetOutOfMemoryEvent([&](TKWDirectXResourceMgr& AMgr) {
        ++calls;
        EXPECT_EQ(&AMgr, &Mgr);
        // The handler calls back into the manager in the middle of a creation, which the recursive
        // lock allows. On later calls cached is already -1, so the deletion does nothing.
        AMgr.DeleteTexture(cached);
    });
    // one failure: the retry after the handler succeeds
    ext->FailNextAllocations(1);
    int32_t t = -1;
    EXPECT_EQ(Mgr.CreateTexture(Dx, 8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t), D3D_OK);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(cached, -1);
    EXPECT_EQ(t, 0);  // in the slot the handler freed
    // two failures: one retry only, then the failure with nothing added
    const size_t surfaces = Mgr.SurfaceCount();
    // The first attempt and the retry both fail. The handler has run once more, bringing the count
    // to 2, and no further attempt follows.
    ext->FailNextAllocations(2);
    int32_t s = 7;
    EXPECT_EQ(Mgr.CreateSurface(Dx, 8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, s), D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(s, -1);
    EXPECT_EQ(Mgr.SurfaceCount(), surfaces);
    ext->FailNextAllocations(1);
    EXPECT_EQ(Mgr.CreateRenderTarget(Dx, 8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, s), D3D_OK);
    EXPECT_EQ(calls, 3);
    // without a handler the first failure is the answer: the next creation is not refused
    Mgr.SetOutOfMemoryEvent(nullptr);
    // The single staged failure shows whether a retry took place: with one, the first creation
    // would have succeeded.
    ext->FailNextAllocations(1);
    EXPECT_EQ(Mgr.CreateDepthSencilSurface(Dx, 8, 8, D3DFMT_D24S8, s), D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(Mgr.CreateDepthSencilSurface(Dx, 8, 8, D3DFMT_D24S8, s), D3D_OK);
    EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace kw

/*
 * Drives the device manager and TKWDirectX over two made-up monitors, with a fake resource manager
 * whose log shows what the device told it. The fixture starts the library in SetUp; its tests then
 * use the manager's shared device for monitor 0 or construct a TKWDirectX directly to look at a
 * creation that fails. Device loss is brought about through MarkLost and FailNextResets on the
 * device's extension interface. Results are read from the event logs, from captured debug lines
 * and from pixels read back. The error queue tests do without the fixture and depend on the queue
 * being empty when they start.
 */
#include "sdk/visual/render/KWDirectX.h"

#include <gtest/gtest.h>

#include "clientcommon/media/KWGPUSupport.h"
#include "platform/WinDebug.h"
#include "platform/d3d9/D3D9TestSupport.h"
#include "sdk/visual/render/KWDirectXTestSupport.h"

// fontconfig keeps two blocks of its match cache for the process and frees them only in FcFini,
// which a library cannot call while others may still use fontconfig. Without frame pointers in
// fontconfig the stacks end in it, so the suppression names the library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// Mesa's software rasteriser shares its tiles between its own threads and the calling one by
// fences ThreadSanitizer cannot see (its code is not instrumented): suppressed within Mesa only.
extern "C" const char* __tsan_default_suppressions() { return "race:swrast_dri.so\nrace:libgallium\nrace:libLLVM\n"; }

namespace kw {
namespace {

using testing::ReadBack;
using testing::ScreenQuad;
using testing::SCREEN_FVF;
using testing::TScreenVertex;

// Resources by identifier as the resource manager keeps them, and what it was told.
class TFakeResources : public IKWDirectXResources {
public:
    // Calls are logged in the order they arrive, so a test can compare the whole history at once
    // and also notice a notification that should not have come.
    std::vector<std::string> Log;
    // The maps hold references, so clearing one releases its resources unless somebody else still
    // holds them.
    std::map<int32_t, ComPtr<IDirect3DSwapChain9>> Chains;
    std::map<int32_t, ComPtr<IDirect3DSurface9>> Surfaces;
    std::map<int32_t, ComPtr<IDirect3DTexture9>> Textures;
    // Direct3D 9 refuses to reset a device while default-pool resources are alive, so clearing the
    // maps here is what lets the following reset succeed.
    void OnLostDevice(TKWDirectX&) override {
        Log.push_back("lost");
        Chains.clear(), Surfaces.clear(), Textures.clear();  // the default pool goes
    }
    void OnResetDevice(TKWDirectX&) override { Log.push_back("reset"); }
    void DestroyDevice(TKWDirectX&) override {
        Log.push_back("destroy");
        Chains.clear(), Surfaces.clear(), Textures.clear();
    }
    void ScaleFactorChanged(TKWDirectX&) override { Log.push_back("scale"); }
    // Tests count first because operator[] would insert an empty entry for an unknown identifier.
    // Null is the answer for one the fake does not know.
    IDirect3DSwapChain9* SwapChain(TKWDirectX&, int32_t id) override { return Chains.count(id) ? Chains[id].Get() : nullptr; }
    IDirect3DSurface9* Surface(TKWDirectX&, int32_t id) override { return Surfaces.count(id) ? Surfaces[id].Get() : nullptr; }
    IDirect3DTexture9* Texture(TKWDirectX&, int32_t id) override { return Textures.count(id) ? Textures[id].Get() : nullptr; }
    IDirect3DSurface9* TextureDepthStencil(TKWDirectX&, int32_t) override { return nullptr; }
    // Logged as "imagedata 1>2", so a test can see that a copy between surfaces also passes on the
    // image data, and in which direction.
    void CopyImageData(TKWDirectX&, int32_t from, int32_t to, bool) override { Log.push_back("imagedata " + std::to_string(from) + ">" + std::to_string(to)); }
};

// Several listeners write into one shared log, so the order between them can be checked as well;
// Name tells their lines apart.
struct TListener {
    std::vector<std::string>* Log;
    std::string Name;
    void Lost(TKWDirectX&) { Log->push_back(Name + " lost"); }
    void Reset(TKWDirectX&) { Log->push_back(Name + " reset"); }
    void Destroyed(TKWDirectX&) { Log->push_back(Name + " destroy"); }
    void Scale(TKWDirectX&, double f) { Log->push_back(Name + " scale " + std::to_string(f)); }
};

class DirectXManager : public testing::TDirectXTest {
protected:
    void SetUp() override {
        // Neither monitor is the larger one in both directions: the greatest width, 400, is on the
        // second and the greatest height, 200, on the first. This shows whether the back buffer
        // takes each side separately.
        Monitors = {{"\\\\.\\DISPLAY1", 320, 200, true}, {"\\\\.\\DISPLAY2", 400, 100, false}};
        StartDirectX(&Resources);
    }
    TKWDirectX* Make() { return MakeDevice(); }
    // Asks the device for the interface that carries the loss hooks MarkLost and FailNextResets.
    ComPtr<IKWDirect3DDevice9Ext> Ext(TKWDirectX* dx) { return ComPtr<IDirect3DDevice9>(dx->D3DDevice()).As<IKWDirect3DDevice9Ext>(); }

    // A fixture member is destroyed only after TearDown, so the fake is still alive for the
    // notifications the device sends while the library shuts down.
    TFakeResources Resources;
};

TEST_F(DirectXManager, ControlsOnOneMonitorShareTheDeviceByCount) {
    TKWDirectX* dx = Make();
    ASSERT_TRUE(dx->Valid()) << dx->Errors();
    EXPECT_EQ(dx->Name(), "DirectX0");
    EXPECT_EQ(KWDirectXManager()->Primary(), dx);
    // the back buffer spans the largest monitor, each side on its own
    EXPECT_EQ(dx->PresentParameters().BackBufferWidth, 400u);
    EXPECT_EQ(dx->PresentParameters().BackBufferHeight, 200u);
    // A second creation for the same monitor makes no new device; it raises the count of the
    // existing one to 2, and as many deletions are needed before it goes.
    KWDirectXManager()->CreateDirectX(0, 0, false);
    EXPECT_EQ(KWDirectXManager()->GetDirectXByMonitorIndex(0), dx);
    EXPECT_EQ(dx->GetReferenceCount(), 2);
    KWDirectXManager()->DeleteDirectX(0);
    EXPECT_EQ(KWDirectXManager()->GetDirectXByMonitorIndex(0)->GetReferenceCount(), 1);
    KWDirectXManager()->DeleteDirectX(0);
    EXPECT_EQ(KWDirectXManager()->Count(), 0u);
    // Looking up a monitor without a device raises rather than returning null, and the message is
    // part of what is checked.
    try {
        KWDirectXManager()->GetDirectXByMonitorIndex(0);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "DirectX not found");
    }
    // Two deletions but a single "destroy": the resource manager hears of it only when the last
    // reference goes.
    EXPECT_EQ(Resources.Log, (std::vector<std::string>{"destroy"}));
}

// The owner's deletion leaves a device other controls still use.
TEST_F(DirectXManager, DeletingTheOwningControlKeepsASharedDevice) {
    // The handles are plain numbers with no window behind them. The first control to create the
    // device becomes its owner, the second only shares it.
    KWDirectXManager()->CreateDirectX(0, HWND(7), false);
    KWDirectXManager()->CreateDirectX(0, HWND(8), false);
    KWDirectXManager()->DeleteDirectXOfControl(HWND(7));
    ASSERT_EQ(KWDirectXManager()->Count(), 1u);
    TKWDirectX* dx = KWDirectXManager()->GetDirectXByMonitorIndex(0);
    EXPECT_EQ(dx->GetReferenceCount(), 1);
    // The owner is cleared along with its reference, so the device does not keep the handle of a
    // control that is gone.
    EXPECT_EQ(dx->Owner(), HWND(0));
}

TEST_F(DirectXManager, LostDeviceIsResetAtTheNextTestAndEveryoneHearsOfIt) {
    TKWDirectX* dx = Make();
    std::vector<std::string> log;
    TListener a{&log, "a"}, b{&log, "b"};
    dx->RegisterDeviceEvent({}, TKWDeviceEvent::Of<&TListener::Lost>(&a), TKWDeviceEvent::Of<&TListener::Reset>(&a), {});
    // Registers no reset handler, so an empty handler must be passed over; this is why "b reset"
    // is absent from the log below.
    dx->RegisterDeviceEvent({}, TKWDeviceEvent::Of<&TListener::Lost>(&b), {}, {});
    // the resource manager's default-pool texture, released at the loss
    ComPtr<IDirect3DTexture9> tex;
    ASSERT_EQ(dx->D3DDevice()->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, tex.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    Resources.Textures[3] = tex;
    // From here only the fake manager holds the texture. A reference kept in this local would
    // outlive the loss and block the reset.
    tex = nullptr;
    dx->ActivateRenderTargetTexture(3);
    EXPECT_EQ(dx->RenderTargetDepth(), 1u);

    // A healthy device answers dxNoReset, and nothing is logged for it.
    EXPECT_EQ(dx->TestLost(), TKWDirectXLostResult::dxNoReset);
    Ext(dx)->MarkLost();
    EXPECT_TRUE(dx->IsDirectXLost());
    // the first reset fails: the device stays lost and says so again at the next test
    Ext(dx)->FailNextResets(1);
    std::vector<std::string> debug;
    // The previous sink is returned and put back once the resets are done, so later output does
    // not reach this test's local vector.
    auto sink = SetDebugOutputSink([&](const std::string& l) { debug.push_back(l); });
    EXPECT_EQ(dx->TestLost(), TKWDirectXLostResult::dxResetFail);
    EXPECT_TRUE(dx->IsDirectXLost());
    // The loss also empties the render-target stack; an entry left there would refer to a texture
    // that has been released.
    EXPECT_EQ(dx->RenderTargetDepth(), 0u);
    EXPECT_EQ(dx->TestLost(), TKWDirectXLostResult::dxResetOk);
    SetDebugOutputSink(sink);
    EXPECT_FALSE(dx->IsDirectXLost());
    // Each attempt announces the loss again, but the reset is reported only once it has worked:
    // two attempts give two rounds of "lost" and one "reset". Listeners are called in the order
    // they registered.
    EXPECT_EQ(log, (std::vector<std::string>{"a lost", "b lost", "a lost", "b lost", "a reset"}));
    EXPECT_EQ(Resources.Log, (std::vector<std::string>{"lost", "lost", "reset"}));
    // The locked line appears once for both attempts: after the failure at index 1, index 2 is
    // already the unlocked line.
    ASSERT_GE(debug.size(), 3u);
    EXPECT_EQ(debug[0], "DirectX(DirectX0) locked. Locked resource count = 1");
    EXPECT_EQ(debug[1], "DirectX(DirectX0) Reset FAIL.");
    EXPECT_EQ(debug[2], "DirectX(DirectX0) unlocked");
    // and it draws again
    ASSERT_TRUE(dx->BackBuffer());
    dx->ClearTarget(0xFF204060);
    // The back buffer is 400 x 200, so (399, 199) is its last pixel and the clear has reached all
    // the way.
    EXPECT_EQ(ReadBack(dx->D3DDevice(), dx->BackBuffer()).At(399, 199), 0xFF204060u);
}

// A device whose monitor went away is not reset, and the paint is told not to draw.
TEST_F(DirectXManager, DeviceOfAnUnpluggedMonitorStaysLost) {
    TKWDirectX* dx = Make();
    Ext(dx)->MarkLost();
    // The host callback returns the current list at each call, so the missing monitor is noticed
    // at the next test without any other notice.
    Monitors.erase(Monitors.begin());
    EXPECT_EQ(dx->TestLost(), TKWDirectXLostResult::dxResetFail);
    EXPECT_TRUE(dx->IsDirectXLost());
    // The resource manager was not even told of the loss, which shows that no reset was attempted.
    EXPECT_TRUE(Resources.Log.empty());
}

TEST_F(DirectXManager, CreatingForALostDeviceResetsItFirst) {
    TKWDirectX* dx = Make();
    Ext(dx)->MarkLost();
    // Asking for a device that exists but is lost brings it back and adds a reference to it,
    // instead of making a second one.
    KWDirectXManager()->CreateDirectX(0, 0, false);
    EXPECT_FALSE(dx->IsDirectXLost());
    EXPECT_EQ(dx->GetReferenceCount(), 2);
}

TEST_F(DirectXManager, UnregisteringTellsObjectsOfTheSameRoutineApart) {
    TKWDirectX* dx = Make();
    std::vector<std::string> log;
    TListener a{&log, "a"}, b{&log, "b"};
    // Both handlers wrap the same method and differ only in their object. They are kept in
    // variables so that the value used to unregister equals the one registered.
    auto scaleA = TKWOnChangeScale::Of<&TListener::Scale>(&a), scaleB = TKWOnChangeScale::Of<&TListener::Scale>(&b);
    dx->RegisterDeviceEvent({}, {}, {}, scaleA);
    dx->RegisterDeviceEvent({}, {}, {}, scaleB);
    dx->UpdateScaleFactor(1.0);  // the current factor: nobody hears
    EXPECT_TRUE(log.empty());
    dx->UnRegisterDeviceEvent({}, {}, {}, scaleA);
    EXPECT_EQ(dx->DeviceEventCount(), 1u);
    dx->UpdateScaleFactor(1.5);
    // std::to_string writes a double with six decimals. Only b hears of the change, so the right
    // one of the two was removed.
    EXPECT_EQ(log, (std::vector<std::string>{"b scale 1.500000"}));
    // The cache holds index times factor: 10 * 1.5 = 15.
    EXPECT_DOUBLE_EQ(dx->ScaleCache()[10], 15.0);
    // One entry for two updates: setting the factor already in force does not reach the resource
    // manager either.
    EXPECT_EQ(Resources.Log, (std::vector<std::string>{"scale"}));
}

TEST_F(DirectXManager, WithoutDirect3DTheErrorListSaysSo) {
    // The options are global to the process. They are saved here and put back straight after the
    // construction, before any check, so that a failed check cannot leave them changed.
    TKWDirect3DOptions saved = KWGetDefaultDirect3DOptions(), none;
    none.UseX11 = true;
    none.X11Display = ":9876";  // no such server
    KWSetDefaultDirect3DOptions(none);
    TKWDirectX dx(0, 0, "x", false, 16, 16, false, false);
    KWSetDefaultDirect3DOptions(saved);
    EXPECT_FALSE(dx.Valid());
    // Each entry of Errors starts with a line break, an indent and a bullet; GetFormattedErrors
    // gives the same text without the indent and the bullet.
    EXPECT_EQ(dx.Errors(), "\r\n  \u2022 Cannot create Direct3D.");
    EXPECT_EQ(dx.GetFormattedErrors(), "\r\nCannot create Direct3D.");
}

TEST_F(DirectXManager, DeviceMadeBeforeTheProbeAllowedMonitoringIsInvalidWithoutErrors) {
    // Turns off the flag StartDirectX had set; TearDown puts the features back to their defaults.
    // An empty error list tells this case apart from a creation that failed.
    KWVideoFeatures().ClientCanMonitoring = false;
    TKWDirectX dx(0, 0, "x", false, 16, 16, false, false);
    EXPECT_FALSE(dx.Valid());
    EXPECT_EQ(dx.Errors(), "");
}

TEST_F(DirectXManager, SwapChainsAndSurfacesByIdentifier) {
    TKWDirectX* dx = Make();
    IDirect3DDevice9* dev = dx->D3DDevice();
    D3DPRESENT_PARAMETERS pp;
    // D3DSWAPEFFECT_COPY keeps the back buffer's contents through Present. The pixel check after
    // Present depends on it, since a discarding chain leaves them undefined.
    pp.BackBufferWidth = 64, pp.BackBufferHeight = 32, pp.BackBufferFormat = D3DFMT_X8R8G8B8, pp.SwapEffect = D3DSWAPEFFECT_COPY, pp.Windowed = 1;
    ComPtr<IDirect3DSwapChain9> chain;
    ASSERT_EQ(dev->CreateAdditionalSwapChain(&pp, chain.ReleaseAndGetAddressOf()), D3D_OK);
    Resources.Chains[5] = chain;
    // Presenting an unknown chain is an error, whereas activating one further down simply changes
    // nothing.
    EXPECT_EQ(dx->PresentSwapChain(6, nullptr, nullptr, 0, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(dx->PresentSwapChain(5, nullptr, nullptr, 0, nullptr, 0), D3D_OK);
    IDirect3DSurface9* own = dx->BackBuffer();
    dx->ActivateSwapChain(99);  // unknown: nothing changes
    EXPECT_EQ(dx->ActivatedSwapChainID(), -1);
    dx->ActivateSwapChain(5);
    EXPECT_EQ(dx->ActivatedSwapChainID(), 5);
    EXPECT_NE(dx->BackBuffer(), own);
    dx->ClearTarget(0xFF00FF00);
    // While a chain is active, clearing and presenting go to that chain and not to the device's
    // own back buffer.
    dx->Present(nullptr, nullptr, 0, nullptr);
    dx->DeActivateSwapChain();
    EXPECT_EQ(dx->ActivatedSwapChainID(), -1);
    EXPECT_EQ(dx->BackBuffer(), own);
    ComPtr<IDirect3DSurface9> bb;
    chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, bb.ReleaseAndGetAddressOf());
    // The chain is 64 x 32, so this is its last pixel.
    EXPECT_EQ(ReadBack(dev, bb.Get()).At(63, 31), 0xFF00FF00u);

    // copies between identifiers; unknown ones copy nothing and answer S_OK
    ComPtr<IDirect3DSurface9> yuv, rt;
    // YV12 into X8R8G8B8 makes the stretch convert colours as well as copy; that is why the white
    // is compared with a small tolerance.
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(16, 16, D3DFMT_YV12, D3DPOOL_DEFAULT, yuv.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateRenderTarget(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, rt.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    dev->ColorFill(yuv.Get(), nullptr, 0xFFFFFFFF);
    Resources.Surfaces[1] = yuv, Resources.Surfaces[2] = rt;
    EXPECT_EQ(dx->StretchRect(1, nullptr, 9, nullptr, D3DTEXF_LINEAR), S_OK);
    // Identifier 9 does not exist. Since no pixels were copied, no image data may be passed on
    // either.
    EXPECT_EQ(Resources.Log, std::vector<std::string>{});
    EXPECT_EQ(dx->StretchRect(1, nullptr, 2, nullptr, D3DTEXF_LINEAR), S_OK);
    EXPECT_EQ(Resources.Log, (std::vector<std::string>{"imagedata 1>2"}));
    uint32_t white = ReadBack(dev, rt.Get()).At(8, 8);
    EXPECT_GE(white & 0xFF, 0xFCu);
    // the render-target stack: an empty one pops nothing
    dx->DeActivateRenderTargetSurface();
    dx->ActivateRenderTargetSurface(2, true);
    EXPECT_EQ(dx->RenderTargetDepth(), 1u);
    ComPtr<IDirect3DSurface9> depth;
    // While the surface is the target no depth-stencil buffer is bound; popping the target brings
    // the earlier one back.
    EXPECT_EQ(dev->GetDepthStencilSurface(depth.ReleaseAndGetAddressOf()), D3DERR_NOTFOUND);
    dx->DeActivateRenderTargetSurface();
    EXPECT_EQ(dev->GetDepthStencilSurface(depth.ReleaseAndGetAddressOf()), D3D_OK);
    EXPECT_EQ(dx->RenderTargetDepth(), 0u);
}

// The masked drawing of the display layers: write pass, mask, render pass, fill, clear pass.
TEST_F(DirectXManager, StencilPassesMaskAFill) {
    TKWDirectX* dx = Make();
    IDirect3DDevice9* dev = dx->D3DDevice();
    // The stencil starts at 0 and the target at black, so any 1 in the stencil can only come from
    // the mask drawn below.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xFF000000, 1, 0);
    dev->SetFVF(SCREEN_FVF);
    TScreenVertex mask[4], fill[4];
    ScreenQuad(mask, 20, 20, 40, 30, 0xFFFFFFFF);
    ScreenQuad(fill, 0, 0, 100, 100, 0xFFFF0000);
    dx->StencilWritePass(D3DSTENCILOP_REPLACE, true);
    // With D3DSTENCILOP_REPLACE the reference value is what gets stored, so it has to be 1 before
    // the mask is drawn.
    dev->SetRenderState(D3DRS_STENCILREF, 1);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, mask, sizeof(TScreenVertex));
    // The fill passes only where the stencil differs from 1, which is everywhere outside the mask.
    dx->StencilRenderPass(D3DCMP_NOTEQUAL, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, 1);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, fill, sizeof(TScreenVertex));
    dx->StencilClearPass();
    auto pic = ReadBack(dev, dx->BackBuffer());
    EXPECT_EQ(pic.At(30, 25), 0xFF000000u);  // masked out
    // The mask covers x from 20 to 39, so 19 and 40 are the nearest pixels on either side that
    // must show the fill.
    EXPECT_EQ(pic.At(19, 25), 0xFFFF0000u);
    EXPECT_EQ(pic.At(40, 25), 0xFFFF0000u);
    EXPECT_EQ(pic.At(150, 150), 0xFF000000u);  // beyond the fill
    uint32_t v = 0;
    dev->GetRenderState(D3DRS_STENCILENABLE, &v);
    // The clear pass must leave the stencil test off, or drawing that follows would still be
    // masked.
    EXPECT_EQ(v, 0u);
}

TEST_F(DirectXManager, RememberedStatesAndTheAlphaTest) {
    TKWDirectX* dx = Make();
    EXPECT_EQ(dx->DeviceProperties().FAlphaFunc, D3DCMP_GREATER);
    // Chosen before the alpha test is switched on, to check that switching it on uses the
    // remembered function and not the default.
    dx->SetAlphaFunc(D3DCMP_GREATEREQUAL);
    dx->SetAlphaTest(true);
    uint32_t v = 0;
    dx->D3DDevice()->GetRenderState(D3DRS_ALPHAREF, &v);
    EXPECT_EQ(v, 0x11u);
    dx->D3DDevice()->GetRenderState(D3DRS_ALPHAFUNC, &v);
    EXPECT_EQ(v, D3DCMP_GREATEREQUAL);
    // Not set by this test, so source-alpha blending must already be in place on a new device.
    dx->D3DDevice()->GetRenderState(D3DRS_SRCBLEND, &v);
    EXPECT_EQ(v, D3DBLEND_SRCALPHA);
}

TEST(DirectXErrorQueue, TheTenthLineWritesTheQueue) {
    std::vector<std::string> lines;
    auto sink = SetDebugOutputSink([&](const std::string& l) { lines.push_back(l); });
    // Nine messages stay in the queue without output; the tenth writes all ten at once, the oldest
    // first.
    for (int i = 0; i < 9; ++i) ShowDirectXErrorMessage(D3DERR_INVALIDCALL, TCallerLocation::Current(), "Paint");
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(DirectXErrorCount(), 9);
    ShowDirectXErrorMessage(D3DERR_DEVICELOST);
    SetDebugOutputSink(sink);
    ASSERT_EQ(lines.size(), 10u);
    // The line joins the given name and the calling function, which is TestBody inside a gtest
    // test. Without a name the first part stays empty, hence the two spaces in the last line.
    EXPECT_EQ(lines[0], "DirectX Error. Proc = Paint \\ TestBody; Msg = D3DERR_INVALIDCALL");
    EXPECT_EQ(lines[9], "DirectX Error. Proc =  \\ TestBody; Msg = D3DERR_DEVICELOST");
    // Writing the lines also empties the queue. It is process-wide, so the next test can count
    // from zero.
    EXPECT_EQ(DirectXErrorCount(), 0);
}

TEST(DirectXErrorQueue, TheManagerWritesWhatIsLeftWhenItGoes) {
    std::vector<std::string> lines;
    // the resource manager's own lines ("Resource Manager Created") are not the queue's
    auto sink = SetDebugOutputSink([&](const std::string& l) {
        // rfind with position 0 can match only at the start, so this is a prefix test.
        if (l.rfind("DirectX Error.", 0) == 0) lines.push_back(l);
    });
    InitalizeDirectX();
    ShowDirectXErrorMessage(E_FAIL);
    EXPECT_TRUE(lines.empty());
    // The sink has to stay in place until this has run, because shutting down is what writes the
    // single waiting line.
    FinalizeDirectX();
    SetDebugOutputSink(sink);
    EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace kw

#include <unistd.h>

#include <filesystem>

namespace kw {
namespace {

// Without any font the device says so once at creation, rather than drawing blank captions.
TEST_F(DirectXManager, NoFontIsOneClearErrorAtCreation) {
    // The process id in the name keeps test runs going on at the same time from sharing, or
    // deleting, each other's folder.
    auto empty = std::filesystem::temp_directory_path() / ("kw-no-fonts-dx-" + std::to_string(getpid()));
    std::filesystem::create_directories(empty);
    // The font folders are a setting shared by the process, so they are changed only around this
    // one construction and set back before the checks.
    KWSetFontFolders({empty.string()});
    TKWDirectX dx(0, 0, "x", false, 16, 16, false, false);
    KWSetFontFolders({});
    std::filesystem::remove_all(empty);
    EXPECT_FALSE(dx.Valid());
    EXPECT_EQ(dx.Errors(), "\r\n  \u2022 Cannot create the default font. (D3DXERR_INVALIDDATA)");
}

}  // namespace
}  // namespace kw

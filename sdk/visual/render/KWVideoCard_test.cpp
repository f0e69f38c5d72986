/*
 * Runs the card probe against the machine's own Direct3D renderer or against capabilities scripted
 * from it, and checks what it leaves behind. Results come back along four ways: the returned
 * state, the global KWVideoFeatures and CLIENT_FEATURES, the error text, and the message boxes
 * caught through a replaced host. Because options, host and both globals belong to the whole
 * process, the fixture saves or resets them around each test. Scripted capabilities must be
 * installed before Validate_Video_Card is called, since they stand in for what the renderer
 * reports.
 */
#include "sdk/visual/render/KWVideoCard.h"

#include <gtest/gtest.h>

#include <functional>

namespace kw {
namespace {

using F = TKWSupportedClientFeature;

// The probe against this machine's renderer, or against caps scripted from it.
class VideoCardProbe : public ::testing::Test {
protected:
    // The options are saved before the first assertion because TearDown runs even when an
    // assertion ends SetUp early. FSavedHost is then still empty, which the host contract reads as
    // the defaults.
    void SetUp() override {
        FSavedOptions = KWGetDefaultDirect3DOptions();
        auto d3d = ComPtr<IDirect3D9>::Attach(Direct3DCreate9(D3D_SDK_VERSION));
        ASSERT_TRUE(d3d);
        // Real holds the unscripted capabilities of adapter 0. Script copies them, so a test
        // changes one limit and leaves the others as the renderer reports them.
        ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &Real), D3D_OK);
        KWVideoFeatures() = TKWVideoFeatures();
        CLIENT_FEATURES() = TKWSupportedClientFeatures::All();
        // Only ShowError is replaced, the empty members keep reading this machine. Recording the
        // text also keeps a modal box from stopping the test run.
        TKWVideoCardHost host;
        host.ShowError = [this](const std::string& text) { Boxes.push_back(text); };
        FSavedHost = KWSetVideoCardHost(host);
    }
    void TearDown() override {
        KWSetDefaultDirect3DOptions(FSavedOptions);
        KWSetVideoCardHost(FSavedHost);
        KWVideoFeatures() = TKWVideoFeatures();
        CLIENT_FEATURES() = TKWSupportedClientFeatures::All();
    }
    // Starts from FSavedOptions and Real, not from the options now in force, so a second call
    // carries over nothing from the first. A null AChange leaves the capabilities as they are;
    // ATextureMemory is in bytes.
    void Script(std::function<void(D3DCAPS9&)> AChange, std::vector<D3DFORMAT> AUnsupported = {}, uint32_t ATextureMemory = 0) {
        TKWDirect3DOptions o = FSavedOptions;
        o.ScriptedCaps = true;
        o.Caps = Real;
        if (AChange) AChange(o.Caps);
        o.UnsupportedFormats = std::move(AUnsupported);
        o.TextureMemoryBytes = ATextureMemory;
        KWSetDefaultDirect3DOptions(o);
    }
    // Builds an expected set by removal. Taking out sfFastZoom, sfIntelliZoom and sfMovementPath
    // clears bits 0, 1 and 8, so 0x1FF becomes 0x0FC.
    static TKWSupportedClientFeatures Without(std::initializer_list<F> AGone) {
        auto f = TKWSupportedClientFeatures::All();
        for (F g : AGone) f.Exclude(g);
        return f;
    }
    D3DCAPS9 Real;
    std::vector<std::string> Boxes;
    // The case table reuses this string for every row and expects an empty text after rows that
    // failed, so the probe has to replace the contents and not append to them.
    std::string Errors;

private:
    TKWDirect3DOptions FSavedOptions;
    TKWVideoCardHost FSavedHost;
};

// Runs without Script and with control 0, so it depends on the renderer of the machine running the
// tests.
TEST_F(VideoCardProbe, ThisRendererCarriesEverythingWithTheCodecDefaults) {
    EXPECT_EQ(Validate_Video_Card(TKWDirectXValidationParams::CodecDefault(0), &Errors), TKWVideoCardState::vcsOk) << Errors;
    const TKWVideoFeatures& vf = KWVideoFeatures();
    EXPECT_EQ(vf.ImageFormat, TKWPixelFormat::pfYUV420Block);
    EXPECT_EQ(vf.ImageSurfaceFormat, D3DFMT_YV12);
    EXPECT_TRUE(vf.ClientCanMonitoring);
    EXPECT_TRUE(vf.StencilSupported);
    EXPECT_EQ(vf.PolygonDrawType, TKWPolygonDrawType::pdtStencil);
    EXPECT_EQ(vf.StrechRectFilter, D3DTEXF_LINEAR);
    EXPECT_EQ(vf.Blend_DestColor, D3DBLEND_DESTCOLOR);
    EXPECT_GE(vf.MaxTextureSize.X, 2048);
    // inside a library no test device is made: no memory figures, and the high-memory feature stays
    EXPECT_EQ(vf.TextureMemInMB, 0u);
    EXPECT_EQ(CLIENT_FEATURES(), TKWSupportedClientFeatures::All());
    ASSERT_EQ(vf.ImageFormats.size(), 2u);
    EXPECT_EQ(vf.ImageFormats[1], TKWPixelFormat::pfYUV420Block);  // no hardware decoding here
    EXPECT_TRUE(Boxes.empty());
}

// Each row changes one thing about the card or the request and pins the state, the picture format
// and the remaining features together. They vary separately: without YUY2 and YV12 the format
// falls to pfRGB and the state to vcsLowSupport, yet no feature is lost.
TEST_F(VideoCardProbe, ShortfallsGiveTheirErrorsRemovalsAndStates) {
    struct TCase {
        const char* Name;
        std::function<void(D3DCAPS9&)> Caps;
        std::vector<D3DFORMAT> Unsupported;
        bool Use420;
        TKWVideoCardState State;
        TKWPixelFormat Format;
        TKWSupportedClientFeatures Features;
        const char* Error;
    };
    const TCase cases[] = {
        {"texture width 300", [](D3DCAPS9& c) { c.MaxTextureWidth = 300; }, {}, true, TKWVideoCardState::vcsLowSupport,
         TKWPixelFormat::pfYUV420Block, Without({F::sfFastZoom, F::sfIntelliZoom, F::sfMovementPath}), "The maximal texture resolution is too low."},
        {"texture width 200", [](D3DCAPS9& c) { c.MaxTextureWidth = 200; }, {}, true, TKWVideoCardState::vcsLowSupport,
         TKWPixelFormat::pfYUV420Block, Without({F::sfMotionInfo, F::sfMovementPath}), "The maximal texture resolution is too low."},
        {"powers of two only", [](D3DCAPS9& c) { c.TextureCaps |= D3DPTEXTURECAPS_POW2; }, {}, true, TKWVideoCardState::vcsLowSupport,
         TKWPixelFormat::pfYUV420Block, Without({F::sfFastZoom, F::sfIntelliZoom, F::sfMotionInfo, F::sfMovementPath}),
         "Cannot support non power of 2 textures."},
        {"no YUY2 and no YV12", nullptr, {D3DFMT_YUY2, D3DFMT_YV12}, true, TKWVideoCardState::vcsLowSupport, TKWPixelFormat::pfRGB,
         TKWSupportedClientFeatures::All(), "Hardware color conversion is not supported. The client program will emulate it by software."},
        {"YV12 not asked for", nullptr, {}, false, TKWVideoCardState::vcsOk, TKWPixelFormat::pfYUYV, TKWSupportedClientFeatures::All(), ""},
        {"no stencil", nullptr, {D3DFMT_D24S8}, true, TKWVideoCardState::vcsLowSupport, TKWPixelFormat::pfYUV420Block,
         TKWSupportedClientFeatures::All(), "Stencil not supported"},
        {"no hardware rasterisation", [](D3DCAPS9& c) { c.DevCaps &= ~D3DDEVCAPS_HWRASTERIZATION; }, {}, true,
         TKWVideoCardState::vcsCantMonitor, TKWPixelFormat::pfYUV420Block, TKWSupportedClientFeatures(), "Cannot support hardware rasterization."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both globals go back to their starting values for each row, so the features compared
        // below show what this row alone removed.
        KWVideoFeatures() = TKWVideoFeatures();
        CLIENT_FEATURES() = TKWSupportedClientFeatures::All();
        Script(c.Caps, c.Unsupported);
        auto params = TKWDirectXValidationParams::CodecDefault(0);
        params.Use420PIfAvailable = c.Use420;
        EXPECT_EQ(Validate_Video_Card(params, &Errors), c.State);
        EXPECT_EQ(KWVideoFeatures().ImageFormat, c.Format);
        EXPECT_EQ(CLIENT_FEATURES().Bits(), c.Features.Bits());
        // rfind with position 0 is a starts-with test: the named error must be the first bullet,
        // while further bullets may follow it. An empty Error demands an empty text.
        if (*c.Error) EXPECT_EQ(Errors.rfind(std::string("\r\n  \u2022 ") + c.Error, 0), 0u) << Errors;
        else EXPECT_EQ(Errors, "");
    }
    // Sees the result of the last row only, since the loop resets KWVideoFeatures before each
    // probe.
    EXPECT_EQ(KWVideoFeatures().PolygonDrawType, TKWPolygonDrawType::pdtStencil);
}

// The new host replaces the fixture's as a whole, so ShowError has to be given again. FSavedHost
// still holds the one from before SetUp, and TearDown puts that back.
TEST_F(VideoCardProbe, SixteenBitDesktopCannotMonitorAndShowsNoBoxWithTheDefaults) {
    TKWVideoCardHost host;
    host.DesktopBitsPerPixel = [] { return 16; };
    host.ShowError = [this](const std::string& text) { Boxes.push_back(text); };
    KWSetVideoCardHost(host);
    EXPECT_EQ(Validate_Video_Card(TKWDirectXValidationParams::CodecDefault(0)), TKWVideoCardState::vcsCantMonitor);
    EXPECT_EQ(KWVideoFeatures().ImageFormat, TKWPixelFormat::pfRGB);
    EXPECT_TRUE(CLIENT_FEATURES().Empty());
    EXPECT_FALSE(KWVideoFeatures().ClientCanMonitoring);
    EXPECT_TRUE(Boxes.empty());
    auto params = TKWDirectXValidationParams::CodecDefault(0);
    params.ShowDialogOnError = true;
    // The same probe with dialogs allowed. One box after two probes shows that the first call
    // displayed none.
    Validate_Video_Card(params);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0], "Your desktop pixel format is not supported. Please change it to 32 bit.\r\nSo the client has highly limited "
                        "monitoring functionality. (Monitoring available only in Contol Center)");
}

// 24u << 20 is 25165824 bytes, which the probe must report as 24 MB. The nonzero control matters:
// with 0 no test device is made and the figure stays 0.
TEST_F(VideoCardProbe, TestDeviceWithLittleTextureMemoryLosesTheHighMemoryFeature) {
    Script(nullptr, {}, 24u << 20);
    auto params = TKWDirectXValidationParams::CodecDefault(HWND(1));  // a control to test on
    params.ShowDialogOnError = true;
    EXPECT_EQ(Validate_Video_Card(params, &Errors), TKWVideoCardState::vcsLowSupport);
    EXPECT_EQ(KWVideoFeatures().TextureMemInMB, 24u);
    EXPECT_FALSE(CLIENT_FEATURES().Contains(F::sfHighMemory));
    EXPECT_EQ(Errors, "\r\n  \u2022 There is not enough video memory to use multiple layouts\r\n     and high resolution background images.");
    ASSERT_EQ(Boxes.size(), 1u);
    // The box names lost features by their user-visible names; this is the beginning of the name
    // for sfHighMemory.
    EXPECT_NE(Boxes[0].find("So the client program is unable to use the following function(s):\r\n\r\n  \u2022 Multiple Layouts"),
              std::string::npos)
        << Boxes[0];
}

// A null Direct3D object must end in a state and a plain sentence, without the bulleted list used
// for card shortfalls.
TEST_F(VideoCardProbe, NoDirect3DCannotMonitor) {
    TKWVideoCardHost host;
    host.CreateDirect3D = []() -> IDirect3D9* { return nullptr; };
    host.ShowError = [this](const std::string& text) { Boxes.push_back(text); };
    KWSetVideoCardHost(host);
    auto params = TKWDirectXValidationParams::CodecDefault(0);
    params.ShowDialogOnError = true;
    EXPECT_EQ(Validate_Video_Card(params), TKWVideoCardState::vcsCantMonitor);
    EXPECT_FALSE(KWVideoFeatures().ClientCanMonitoring);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0], "Cannot create Direct3D.");
}

// Needs no fixture, as nothing here touches the probe's globals. Unknown() has an AllocatedPI of
// 0, the value Valid() treats as no result.
TEST(VideoCardFeatures, NamesAsTheUserSeesThem) {
    EXPECT_EQ(SupportedClientFeatureName(F::sfDragImage), "Drag Images");
    EXPECT_EQ(SupportedClientFeatureName(F::sfHighMemory),
              "Multiple Layouts, Background images\r\n    Some DirectX feature may be replace by GDI. (et: MonitorPanel)");
    EXPECT_EQ(TKWSupportedClientFeatures::All().Bits(), 0x1FFu);
    EXPECT_FALSE(TKWAcquirePerformanceResult::Unknown().Valid());
}

}  // namespace
}  // namespace kw

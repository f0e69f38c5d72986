// The web monitoring control against the simulated site over real TCP on 127.0.0.1: connection
// data sealed by a test encrypter (the data tree the encrypter tool writes, under a 2048-bit key
// pair made here and installed as the key record), the device menu, and the chosen camera live in
// the control's video area.
#include "sdk/webmonitor/BralvinoWebMonitor.h"

#include <gtest/gtest.h>

#include "clientcommon/media/KWGPUSupport.h"
#include "common/crypto/KWCrypto.h"
#include "common/crypto/KWEncryptedKWData.h"
#include "common/crypto/KWKeys.h"
#include "platform/Classes.h"
#include "platform/CodePage.h"
#include "platform/Dialogs.h"
#include "platform/WinDebug.h"
#include "sdk/visual/monitor/KWVideoMonitorTestSupport.h"
#include "sdk/visual/render/KWDirectX.h"
#include "tools/test-site/KWTestSiteDescription.h"
#include "tools/test-site/KWTestSiteLive.h"
#include "tools/test-site/fixtures/SDKTestSupport.h"

// fontconfig keeps blocks of its match cache for the process (freed only by FcFini), and the
// site's HEVC encoder keeps its frame filters: neither is ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libx265\n"; }

namespace kw::web {
namespace {

using kw::sdk::testing::TSDKTestSite;
using kw::testing::Eventually;
using kw::testing::TKWTestBurnIn;
using kw::testing::TKWTestMediaStore;
using kw::testing::TKWTestSiteDescription;
using kw::testing::TKWTestSiteLive;

std::string Base64Lines(const std::vector<uint8_t>& ABytes) {
    static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < ABytes.size(); i += 3) {
        const uint32_t n = uint32_t(ABytes[i]) << 16 | (i + 1 < ABytes.size() ? uint32_t(ABytes[i + 1]) << 8 : 0) |
                           (i + 2 < ABytes.size() ? ABytes[i + 2] : 0);
        out += alphabet[n >> 18], out += alphabet[n >> 12 & 63];
        out += i + 1 < ABytes.size() ? alphabet[n >> 6 & 63] : '=';
        out += i + 2 < ABytes.size() ? alphabet[n & 63] : '=';
        if (out.size() % 78 == 76) out += "\r\n";
    }
    return out;
}

struct TData {
    std::string IP = "127.0.0.1";
    int32_t Port = 0;
    std::string LoginName = "demo", Password = "demo-password";
    bool WithCameras = true;
    std::vector<TGUID> Cameras;
    std::vector<std::string> Leave;  // items left out
};

class WebMonitorControl : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        visual::InitializeVideoMonitorServices();
        InitializeWebMonitorUnit();
        TKWRSA key = TKWRSA::MakeKey(2048);
        Key = new TKWCrypKey{key.GetPublicKey(), key.GetPrivateKey()};
        SetKWKeys(TKWCrypKey{}, *Key);
    }
    static void TearDownTestSuite() {
        SetKWKeys(TKWCrypKey{}, TKWCrypKey{});
        delete Key;
        Key = nullptr;
    }
    void SetUp() override {
        UseDirectX(true);
        ClearMessageBoxRecords();
        // The site's threads write debug lines too, also while the test ends: the lines go to a
        // record the sink owns a share of.
        FSavedSink = SetDebugOutputSink([debug = FDebug](const std::string& line) {
            std::lock_guard lock(debug->Lock);
            debug->Lines.push_back(line);
        });
    }
    void TearDown() override { SetDebugOutputSink(FSavedSink); }
    static void UseDirectX(bool AOn) { visual::testing::UseDirect3DMonitoring(AOn); }
    ComPtr<TBralvinoWebMonitorForm> NewControl() {
        auto control = visual::testing::NewControlOf<TBralvinoWebMonitorForm, IBralvinoWebMonitor>(CLSID_BralvinoWebMonitorClass, 320, 240);
        EXPECT_TRUE(control);
        return control;
    }
    // The text the encrypter writes for the data, sealed under AKey (the installed pair by default).
    std::string Seal(const TData& AData, const TKWCrypKey* AKey = nullptr) {
        IKWDataPtr tree = CreateKWData();
        auto keep = [&](const char* name) { return std::find(AData.Leave.begin(), AData.Leave.end(), name) == AData.Leave.end(); };
        if (keep("IP")) tree->WriteString("IP", AData.IP);
        if (keep("Port")) tree->WriteInteger("Port", AData.Port ? AData.Port : Site.Site.Address(0).TCPPort);
        if (keep("LoginName")) tree->WriteString("LoginName", AData.LoginName);
        if (keep("Password")) tree->WriteString("Password", AData.Password);
        if (AData.WithCameras) {
            IKWDataPtr cameras = tree->WriteKWData("AllowedCameras");
            for (const TGUID& id : AData.Cameras) cameras->AddGUID(id);
        }
        TMemoryStream stream;
        SaveToEncryptedStream(*tree, stream, AKey ? *AKey : *Key);
        return Base64Lines(stream.Bytes());
    }
    static TBStr BStr(const std::string& AText) { return TBStr(AText); }
    bool ConnectWith(TBralvinoWebMonitorForm& AControl, const std::string& AText, bool AShowMessage = false) {
        VARIANT_BOOL result = 1;
        const TBStr text = BStr(AText);
        EXPECT_EQ(AControl.ConnectFromCryptedData(text.Get(), AShowMessage ? VARIANT_TRUE : VARIANT_FALSE, &result), S_OK);
        return result == VARIANT_TRUE;
    }
    TGUID CameraID(int ADevice, int ACamera) {
        const TGUID id = Site.Description.Devices[size_t(ADevice)].Cameras[size_t(ACamera)].ID;
        EXPECT_TRUE(Media.Loop(id));
        return id;
    }
    std::vector<std::string> Captions(TBralvinoWebMonitorForm& AControl) {
        std::vector<std::string> c;
        for (const auto& item : AControl.DevicesItem().Items) c.push_back(item.Caption);
        return c;
    }
    std::string DebugText() {
        std::lock_guard lock(FDebug->Lock);
        std::string all;
        for (const auto& l : FDebug->Lines) all += l + "\n";
        return all;
    }
    // Calls the site's first server received (a connection makes several).
    size_t ServerCalls() { return Site.Site.Server(0)->CallLog().size(); }
    // The frame number burnt into the presented picture of a 640 x 480 camera.
    static int32_t ShownNumber(TBralvinoWebMonitorForm& AControl) {
        visual::TKWMonitorPicture p;
        if (AControl.ReadPresentedPicture(&p) != S_OK || p.Width == 0) return -1;
        const TKWTestBurnIn burn = TKWTestBurnIn::ForSize(640, 480);
        int32_t value = 0;
        for (int32_t i = 0; i < TKWTestBurnIn::FrameBits; ++i) {
            const uint32_t v = p.At(burn.X(i) * p.Width / 640, burn.Y(0) * p.Height / 480);
            value = value << 1 | (((v >> 16 & 0xFF) + (v >> 8 & 0xFF) + (v & 0xFF)) / 3 > 128 ? 1 : 0);
        }
        return value;
    }

    static inline TKWCrypKey* Key = nullptr;
    // The cameras of the demo site.
    size_t SiteCameras() const {
        size_t n = 0;
        for (const auto& device : Site.Description.Devices) n += device.Cameras.size();
        return n;
    }
    TSDKTestSite Site{TKWTestSiteDescription::Default()};
    TKWTestMediaStore Media{Site.Description};
    TKWTestSiteLive Live{Site.Site, Media};
    struct TDebugLines {
        std::mutex Lock;
        std::vector<std::string> Lines;
    };
    std::shared_ptr<TDebugLines> FDebug = std::make_shared<TDebugLines>();
    TDebugOutputSink FSavedSink;
};

TEST(WebMonitorBase64, SkipsEveryCharacterOutsideTheAlphabetAndKeepsShortLastGroups) {
    const std::pair<const char*, std::string> cases[] = {
        {"TWFu", "Man"}, {"TWE=", "Ma"}, {"TQ==", "M"}, {"TW\r\nFu", "Man"}, {" T*W-F.u\n", "Man"}, {"TWE", "Ma"}, {"TQ", "M"}, {"", ""},
        {"T", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(DecodeBase64Lenient(in), out) << in;
}

TEST_F(WebMonitorControl, ConnectionDataWithTwoAllowedCamerasListsThemAndShowsTheChosenOneLive) {
    auto control = NewControl();
    EXPECT_EQ(control->StatusText(), "Disconnected.");
    EXPECT_TRUE(control->StatusPanelVisible());
    EXPECT_FALSE(control->DevicesItem().Enabled);
    EXPECT_EQ(control->ShowEnlargerItem().Caption, "Show enlarger");
    TData data;
    data.Cameras = {CameraID(1, 0), CameraID(1, 1)};  // Yard, Gate
    // the page's text arrives with its line breaks and stray characters
    ASSERT_TRUE(ConnectWith(*control.Get(), " " + Seal(data) + "\r\n\t"));
    EXPECT_TRUE(control->Connected());
    EXPECT_EQ(control->StatusText(), "Connected. Select device from popup.");
    EXPECT_TRUE(control->DevicesItem().Enabled);
    EXPECT_TRUE(control->DevicesItem().Visible);
    const std::vector<std::string> captions = Captions(*control.Get());
    ASSERT_EQ(captions.size(), 2u);
    EXPECT_EQ(captions[0].rfind("0. Yard (", 0), 0u) << captions[0];
    EXPECT_EQ(captions[1].rfind("1. Gate (", 0), 0u) << captions[1];
    EXPECT_TRUE(control->StatusPanelVisible());

    control->ClickMenuItem(1);
    EXPECT_TRUE(control->DevicesItem().Items[1].Checked);
    EXPECT_FALSE(control->StatusPanelVisible());
    EXPECT_TRUE(control->VideoAreaVisible());
    int32_t first = -1, later = -1;
    ASSERT_TRUE(Eventually([&] {
        ProcessMessages();
        first = ShownNumber(*control.Get());
        return control->VideoMonitor()->HasImage() && first >= 0;
    }));
    // The numbers are the loop's frames: after its last one they start again from 0, so a later
    // picture is one with another number, not a higher one.
    ASSERT_TRUE(Eventually([&] {
        ProcessMessages();
        later = ShownNumber(*control.Get());
        return later >= 0 && later != first;
    })) << "first picture " << first << ", last read " << later;
    // a click on the shown camera leaves it checked and changes nothing
    const LONG shown = control->MonitoringID();
    control->ClickMenuItem(1);
    EXPECT_TRUE(control->DevicesItem().Items[1].Checked);
    EXPECT_EQ(control->MonitoringID(), shown);

    EXPECT_EQ(control->Disconnect(), S_OK);
    EXPECT_FALSE(control->Connected());
    EXPECT_EQ(control->StatusText(), "Disconnected.");
    EXPECT_TRUE(control->StatusPanelVisible());
    EXPECT_TRUE(control->DevicesItem().Items.empty());
    EXPECT_FALSE(control->DevicesItem().Enabled);
    EXPECT_EQ(DebugText().find("demo-password"), std::string::npos);
    control->Close();
}

TEST_F(WebMonitorControl, TheCameraListDecidesWhatIsShown) {
    auto control = NewControl();
    // one allowed camera: no menu, shown at once
    TData one;
    one.Cameras = {CameraID(1, 1)};
    ASSERT_TRUE(ConnectWith(*control.Get(), Seal(one)));
    EXPECT_FALSE(control->DevicesItem().Visible);
    EXPECT_FALSE(control->StatusPanelVisible());
    EXPECT_TRUE(control->MonitoringStarted());

    // an empty list: every camera of the site, numbered from 0; connecting again disconnects first
    TData every;
    ASSERT_TRUE(ConnectWith(*control.Get(), Seal(every)));
    EXPECT_FALSE(control->MonitoringStarted());
    EXPECT_EQ(Captions(*control.Get()).size(), SiteCameras());
    EXPECT_EQ(control->AllowedCameraIDs().size(), SiteCameras());
    EXPECT_EQ(Captions(*control.Get())[0].rfind("0. ", 0), 0u);

    // an allowed camera the site does not know gets no item; the others keep their index as tag
    TData unknown;
    unknown.Cameras = {TGUID::FromLiteral("{11111111-2222-3333-4444-555555555555}"), CameraID(1, 1)};
    ASSERT_TRUE(ConnectWith(*control.Get(), Seal(unknown)));
    ASSERT_EQ(control->DevicesItem().Items.size(), 1u);
    EXPECT_EQ(control->DevicesItem().Items[0].Tag, 1);
    EXPECT_EQ(control->DevicesItem().Items[0].Caption.rfind("1. Gate (", 0), 0u);

    // no list at all fails closed: connected, but no camera is offered or shown
    TData missing;
    missing.WithCameras = false;
    ASSERT_TRUE(ConnectWith(*control.Get(), Seal(missing)));
    EXPECT_TRUE(control->Connected());
    EXPECT_TRUE(control->DevicesItem().Items.empty());
    EXPECT_FALSE(control->MonitoringStarted());
    EXPECT_TRUE(control->StatusPanelVisible());
    control->Close();
}

TEST_F(WebMonitorControl, BadConnectionDataAndFailedConnectsGiveFalseAndChangeNothing) {
    auto control = NewControl();
    const size_t callsBefore = ServerCalls();
    TData good;
    good.Cameras = {CameraID(1, 1)};
    TKWRSA otherKey = TKWRSA::MakeKey(2048);
    const TKWCrypKey other{otherKey.GetPublicKey(), otherKey.GetPrivateKey()};
    TData noPassword = good;
    noPassword.Leave = {"Password"};
    TData noPort = good;
    noPort.Leave = {"Port"};
    const std::string texts[] = {"", "not base64 at all !!", Seal(good, &other), Seal(noPassword), Seal(noPort),
                                 Seal(good).substr(0, 200)};
    for (const std::string& text : texts) {
        EXPECT_FALSE(ConnectWith(*control.Get(), text)) << text;
        EXPECT_TRUE(control->ConnectParams().FIP.empty());
        EXPECT_FALSE(control->Connected());
    }
    EXPECT_TRUE(MessageBoxRecords().empty());
    EXPECT_EQ(ServerCalls(), callsBefore);
    EXPECT_FALSE(ConnectWith(*control.Get(), texts[2], true));
    ASSERT_EQ(MessageBoxRecords().size(), 1u);
    EXPECT_EQ(MessageBoxRecords()[0].Request.Text, "Invalid connection data!");

    // a refused login: false, the reason on the debug channel, never the password
    VARIANT_BOOL result = VARIANT_TRUE;
    const TBStr ip = BStr("127.0.0.1"), login = BStr("demo"), password = BStr("wrong-secret-password");
    EXPECT_EQ(control->Connect(ip.Get(), Site.Site.Address(0).TCPPort, login.Get(), password.Get(), &result), S_OK);
    EXPECT_EQ(result, VARIANT_FALSE);
    EXPECT_FALSE(control->Connected());
    EXPECT_FALSE(DebugText().empty());
    EXPECT_EQ(DebugText().find("wrong-secret-password"), std::string::npos) << DebugText();
    // the same with the right password connects and lists every camera
    const TBStr right = BStr("demo-password");
    EXPECT_EQ(control->Connect(ip.Get(), Site.Site.Address(0).TCPPort, login.Get(), right.Get(), &result), S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
    EXPECT_EQ(control->DevicesItem().Items.size(), SiteCameras());
    EXPECT_GT(ServerCalls(), callsBefore);
    EXPECT_EQ(DebugText().find("demo-password"), std::string::npos);
    control->Close();
}

TEST_F(WebMonitorControl, WithoutDirect3DTheEnlargerIsOffered) {
    UseDirectX(false);
    auto control = NewControl();
    EXPECT_EQ(control->ShowEnlargerItem().Caption, "Enlarger work in DirectX mode only");
    EXPECT_FALSE(control->ShowEnlargerItem().Enabled);
    control->ClickMenuItem(-1);
    VARIANT_BOOL v = VARIANT_TRUE;
    EXPECT_EQ(control->get_ShowMagnifier(&v), S_OK);
    EXPECT_EQ(v, VARIANT_FALSE);
    control->Close();
    UseDirectX(true);
}

}  // namespace
}  // namespace kw::web

#include "sdk/nonvisual/SDKPTZ.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "clientcommon/testing/KWTestSitePTZ.h"
#include "sdk/nonvisual/SDKTestSupport.h"

namespace kw::sdk {
namespace {

using namespace kw::sdk::testing;
using kw::testing::TakeErrorDescription;

// Remembers the moves and zooms it is asked for instead of sending them.
class TRecordingController final : public TKWClientPTZControllerBase {
public:
    TRecordingController() : TKWClientPTZControllerBase(ppmNone) {}
    void Move(const D3DXVECTOR2& AMoveDir) override { Moves.push_back(AMoveDir); }
    void Zoom(double AZoomValue, TKWPTZZoomType AZoomType) override { Zooms.push_back({AZoomValue, AZoomType}); }

    struct TZoom {
        double Value;
        TKWPTZZoomType Type;
    };
    std::vector<D3DXVECTOR2> Moves;
    std::vector<TZoom> Zooms;
};

TEST(SDKPTZ, SpeedsAreClampedAndScaledWhileStepsPassAsGiven) {
    struct TCase {
        const char* Name;
        std::function<HRESULT(ICameraPTZControl&)> Call;
        bool Move;
        float X, Y;  // the move, or the zoom value in X
        TKWPTZZoomType Type;
    };
    const TCase cases[] = {
        {"pan and tilt beyond the range", [](auto& c) { return c.PanTilt(250, -300); }, true, 1.0f, -1.0f, ptzZoomStep},
        {"pan and tilt inside", [](auto& c) { return c.PanTilt(30, -45); }, true, 0.3f, -0.45f, ptzZoomStep},
        {"zoom beyond the range", [](auto& c) { return c.Zoom(-150); }, false, -1.0f, 0, ptzZoomContinous},
        {"zoom inside", [](auto& c) { return c.Zoom(50); }, false, 0.5f, 0, ptzZoomContinous},
        {"step zoom", [](auto& c) { return c.__StepZoom(3); }, false, 3.0f, 0, ptzZoomStep},
        {"large step zoom", [](auto& c) { return c.__StepZoom(-250); }, false, -250.0f, 0, ptzZoomStep},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        IPtr<TRecordingController> controller = Create<TRecordingController>();
        ComPtr<TCameraPTZControl> control = ComNew<TCameraPTZControl>(controller);
        ASSERT_EQ(c.Call(*control.Get()), S_OK);
        if (c.Move) {
            ASSERT_EQ(controller->Moves.size(), 1u);
            EXPECT_FLOAT_EQ(controller->Moves[0].x, c.X);
            EXPECT_FLOAT_EQ(controller->Moves[0].y, c.Y);
            EXPECT_TRUE(controller->Zooms.empty());
        } else {
            ASSERT_EQ(controller->Zooms.size(), 1u);
            EXPECT_FLOAT_EQ(static_cast<float>(controller->Zooms[0].Value), c.X);
            EXPECT_EQ(controller->Zooms[0].Type, c.Type);
            EXPECT_TRUE(controller->Moves.empty());
        }
    }
}

TEST(SDKPTZ, ObjectWithoutControllerFailsItsMembers) {
    ComPtr<TCameraPTZControl> control = ComNew<TCameraPTZControl>();
    LONG result = 0;
    const TBStr name("Gate");
    EXPECT_EQ(control->PanTilt(1, 1), E_UNEXPECTED);
    EXPECT_EQ(TakeErrorDescription(), "The PTZ controller is not assigned");
    EXPECT_EQ(control->GotoPreset(name.Get(), &result), E_UNEXPECTED);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(control->GotoPreset(name.Get(), nullptr), E_POINTER);
}

// The presets of a PTZ camera of the simulated site, through a controller on the SDK's connection.
TEST(SDKPTZ, PresetResultsFromTheSimulatedCamera) {
    TSDKTestSite site;
    kw::testing::TKWTestSitePTZ ptz(site.Site);
    ComPtr<ISiteConnection2> connection = site.Connect();
    ASSERT_TRUE(connection);
    const TGUID camera = site.Description.Devices[0].Cameras[0].ID;
    ComPtr<TCameraPTZControl> control = ComNew<TCameraPTZControl>(
        Create<TKWClientPTZControllerBase, IKWClientPTZControllerBase>(site.Site.SiteID(), site.Site.ServerID(0), camera,
                                                                       ppmPositions));
    const TBStr gate("Gate"), dock("Dock"), nowhere("Nowhere");
    LONG result = -1;

    ASSERT_EQ(control->SetPreset(gate.Get(), &result), S_OK);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(control->SetPreset(dock.Get(), &result), S_OK);
    EXPECT_EQ(ptz.Presets(camera), (std::vector<std::pair<std::string, std::string>>{{"Gate", "1"}, {"Dock", "2"}}));
    LONG count = 0;
    ASSERT_EQ(control->get_PresetCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    BSTR name = nullptr;
    ASSERT_EQ(control->get_Presets(1, &name), S_OK);
    EXPECT_EQ(Text(name), "Dock");

    // A name the camera has already.
    result = -1;
    EXPECT_NE(control->SetPreset(gate.Get(), &result), S_OK);
    EXPECT_EQ(TakeErrorDescription(), "Preset name already exists.");
    EXPECT_EQ(result, 1);

    result = -1;
    ASSERT_EQ(control->GotoPreset(gate.Get(), &result), S_OK);
    EXPECT_EQ(result, 0);
    // The camera does not know the name: no answer, no failure.
    result = -1;
    ASSERT_EQ(control->GotoPreset(nowhere.Get(), &result), S_OK);
    EXPECT_EQ(result, 1);

    ASSERT_EQ(control->ClearPreset(gate.Get(), &result), S_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ptz.Presets(camera), (std::vector<std::pair<std::string, std::string>>{{"Dock", "2"}}));
    result = -1;
    EXPECT_NE(control->ClearPreset(nowhere.Get(), &result), S_OK);
    EXPECT_EQ(TakeErrorDescription(), "Failed to remove PTZ preset.");
    EXPECT_EQ(result, 1);
    connection->Disconnect();
}

// A user whose role lacks the PTZ right is refused by the site, and the members say so: a zoom at
// once, a pan-tilt (sent on the controller's move thread) at the next member, a preset at once.
TEST(SDKPTZ, AUserWithoutThePTZRightIsRefusedAndTold) {
    TKWTestSiteDescription description = kw::testing::TestDeviceSiteDescription();
    description.Roles.push_back({{TGUID::NewGuid(), "Viewers"}, {"AllAccess/CameraMgr/View"}});
    kw::testing::TKWTestUser viewer;
    viewer.ID = TGUID::NewGuid();
    viewer.LoginName = viewer.DisplayName = "viewer";
    viewer.Password = "viewer-password";
    viewer.Role = "Viewers";
    description.Users.push_back(viewer);
    TSDKTestSite site(description);
    kw::testing::TKWTestSitePTZ ptz(site.Site);
    ComPtr<ISiteConnection2> connection = site.Connect("viewer", "viewer-password");
    ASSERT_TRUE(connection);
    const TGUID camera = site.Description.Devices[0].Cameras[0].ID;
    ComPtr<TCameraPTZControl> control = ComNew<TCameraPTZControl>(
        Create<TKWClientPTZControllerBase, IKWClientPTZControllerBase>(site.Site.SiteID(), site.Site.ServerID(0), camera,
                                                                       ppmPositions));
    const std::string right = "AllAccess/CameraMgr/PTZ/Use/Manual";
    EXPECT_NE(control->Zoom(50), S_OK);
    EXPECT_NE(TakeErrorDescription().find(right), std::string::npos);

    ASSERT_EQ(control->PanTilt(50, 0), S_OK);
    ASSERT_TRUE(kw::testing::Eventually([&] { return site.Calls("CameraManager", "SetPTZCommand") == 2; }));
    // The move's refusal is in the controller once its call has come back; the next pan-tilt
    // (a move of its own, sent later) reports it.
    ASSERT_TRUE(kw::testing::Eventually([&] { return control->PanTilt(0, 0) != S_OK; }));
    EXPECT_NE(TakeErrorDescription().find(right), std::string::npos);

    const TBStr gate("Gate");
    LONG result = -1;
    EXPECT_NE(control->GotoPreset(gate.Get(), &result), S_OK);
    EXPECT_NE(TakeErrorDescription().find(right), std::string::npos);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ptz.Position(camera), kw::testing::TKWTestSitePTZ::TPosition{});
    connection->Disconnect();
}

}  // namespace
}  // namespace kw::sdk

/*
 * Tests the PTZ control at two levels. A recording controller shows which numbers the control
 * passes on, without a server. A real controller on a connection to the simulated site shows how
 * results, errors and missing rights come back through the COM members. Order counts in these
 * tests: the connection is opened before the controller is used, and members are called in
 * sequence on one control, because a failure left in the controller by one call could surface in a
 * later one.
 */
#include "sdk/nonvisual/SDKPTZ.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tools/test-site/KWTestSitePTZ.h"
#include "tools/test-site/fixtures/SDKTestSupport.h"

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
        // Compared for zooms alone; in the rows of moves it is a filler.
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
        // A new controller for each case, so exactly one recorded call is expected. The test keeps
        // its own reference to look into the controller after the control has used it.
        IPtr<TRecordingController> controller = Create<TRecordingController>();
        ComPtr<TCameraPTZControl> control = ComNew<TCameraPTZControl>(controller);
        ASSERT_EQ(c.Call(*control.Get()), S_OK);
        if (c.Move) {
            ASSERT_EQ(controller->Moves.size(), 1u);
            // Speeds are clamped first and then divided by 100: 250 becomes 100 and so 1.0, -300
            // becomes -1.0, and 30 becomes 0.3.
            EXPECT_FLOAT_EQ(controller->Moves[0].x, c.X);
            EXPECT_FLOAT_EQ(controller->Moves[0].y, c.Y);
            EXPECT_TRUE(controller->Zooms.empty());
        } else {
            ASSERT_EQ(controller->Zooms.size(), 1u);
            // A continuous zoom is scaled like a move, so 50 arrives as 0.5, while a step arrives
            // unchanged, even -250.
            EXPECT_FLOAT_EQ(static_cast<float>(controller->Zooms[0].Value), c.X);
            EXPECT_EQ(controller->Zooms[0].Type, c.Type);
            // The command took one path and did not also cause a move.
            EXPECT_TRUE(controller->Moves.empty());
        }
    }
}

TEST(SDKPTZ, ObjectWithoutControllerFailsItsMembers) {
    ComPtr<TCameraPTZControl> control = ComNew<TCameraPTZControl>();
    // Starts as 0, the value for success, so the 1 expected below must have been written by the
    // failing member.
    LONG result = 0;
    const TBStr name("Gate");
    EXPECT_EQ(control->PanTilt(1, 1), E_UNEXPECTED);
    EXPECT_EQ(TakeErrorDescription(), "The PTZ controller is not assigned");
    EXPECT_EQ(control->GotoPreset(name.Get(), &result), E_UNEXPECTED);
    // Result is set to 1 before the controller is looked up, so it is valid even though the member
    // fails.
    EXPECT_EQ(result, 1);
    // The missing Result is noticed before the missing controller, hence E_POINTER and not
    // E_UNEXPECTED.
    EXPECT_EQ(control->GotoPreset(name.Get(), nullptr), E_POINTER);
}

// The presets of a PTZ camera of the simulated site, through a controller on the SDK's connection.
TEST(SDKPTZ, PresetResultsFromTheSimulatedCamera) {
    TSDKTestSite site;
    kw::testing::TKWTestSitePTZ ptz(site.Site);
    ComPtr<ISiteConnection2> connection = site.Connect();
    ASSERT_TRUE(connection);
    const TGUID camera = site.Description.Devices[0].Cameras[0].ID;
    // The controller is given IDs and no connection object. It works through the site connection
    // opened above, which therefore stays open until the last member has been called.
    ComPtr<TCameraPTZControl> control = ComNew<TCameraPTZControl>(
        Create<TKWClientPTZControllerBase, IKWClientPTZControllerBase>(site.Site.SiteID(), site.Site.ServerID(0), camera,
                                                                       ppmPositions));
    const TBStr gate("Gate"), dock("Dock"), nowhere("Nowhere");
    // -1 is neither of the two results a preset member gives, so a value left unwritten would be
    // noticed.
    LONG result = -1;

    ASSERT_EQ(control->SetPreset(gate.Get(), &result), S_OK);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(control->SetPreset(dock.Get(), &result), S_OK);
    // The simulated camera numbers its presets in the order they were set.
    EXPECT_EQ(ptz.Presets(camera), (std::vector<std::pair<std::string, std::string>>{{"Gate", "1"}, {"Dock", "2"}}));
    LONG count = 0;
    ASSERT_EQ(control->get_PresetCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    BSTR name = nullptr;
    // Indexes start at 0, so 1 is the second preset.
    ASSERT_EQ(control->get_Presets(1, &name), S_OK);
    EXPECT_EQ(Text(name), "Dock");

    // A name the camera has already.
    result = -1;
    // The controller raises this error itself. It is not about a right, so it passes through with
    // its own message, and Result keeps the 1 it was given at the start.
    EXPECT_NE(control->SetPreset(gate.Get(), &result), S_OK);
    EXPECT_EQ(TakeErrorDescription(), "Preset name already exists.");
    EXPECT_EQ(result, 1);

    result = -1;
    ASSERT_EQ(control->GotoPreset(gate.Get(), &result), S_OK);
    EXPECT_EQ(result, 0);
    // The camera does not know the name: no answer, no failure.
    result = -1;
    // The controller answers false and no refusal is pending, so the member succeeds and Result
    // alone tells that nothing was done.
    ASSERT_EQ(control->GotoPreset(nowhere.Get(), &result), S_OK);
    EXPECT_EQ(result, 1);

    ASSERT_EQ(control->ClearPreset(gate.Get(), &result), S_OK);
    EXPECT_EQ(result, 0);
    // Dock keeps its number 2 after Gate is gone; the presets are not renumbered.
    EXPECT_EQ(ptz.Presets(camera), (std::vector<std::pair<std::string, std::string>>{{"Dock", "2"}}));
    result = -1;
    // Unlike going to an unknown preset, clearing one fails the member.
    EXPECT_NE(control->ClearPreset(nowhere.Get(), &result), S_OK);
    EXPECT_EQ(TakeErrorDescription(), "Failed to remove PTZ preset.");
    EXPECT_EQ(result, 1);
    connection->Disconnect();
}

// A user whose role lacks a PTZ right is refused by the site, and every member says so with the
// site's message, which names the right, as access denied: a zoom or a preset at once, a pan-tilt (sent on the
// controller's move thread) at the next member. A refused preset is not reported again later.
TEST(SDKPTZ, EveryMemberTellsTheSitesRefusal) {
    // Moving, zooming and going to a preset need the first right; setting and clearing presets
    // need the second.
    const std::string manual = "AllAccess/CameraMgr/PTZ/Use/Manual", presets = "AllAccess/CameraMgr/PTZ/Change/Presets";
    TKWTestSiteDescription description = kw::testing::TestDeviceSiteDescription();
    for (const auto& [login, rights] : {std::pair<std::string, std::vector<std::string>>{"viewer", {"AllAccess/CameraMgr/View"}},
                                        {"steerer", {"AllAccess/CameraMgr/View", manual}}}) {
        // The user below refers to its role by name, so both names are formed alike: the user
        // viewer has the role viewers.
        description.Roles.push_back({{TGUID::NewGuid(), login + "s"}, rights});
        kw::testing::TKWTestUser user;
        user.ID = TGUID::NewGuid();
        user.LoginName = user.DisplayName = login;
        // Formed from the login name, so the loop over the users can form it again when it
        // connects.
        user.Password = login + "-password";
        user.Role = login + "s";
        description.Users.push_back(user);
    }
    // The roles and users have to be in the description before this, as the site is built from it.
    TSDKTestSite site(description);
    kw::testing::TKWTestSitePTZ ptz(site.Site);
    const TGUID camera = site.Description.Devices[0].Cameras[0].ID;
    const TBStr gate("Gate");

    struct TCase {
        const char* Member;
        std::function<HRESULT(ICameraPTZControl&, LONG*)> Call;
        std::string Right;  // the right the site names; empty: carried out
        // Checked in every row: Zoom, __StepZoom and PanTilt have no Result, so their rows expect
        // the -1 that the loop starts with.
        LONG Result;        // of a preset member
    };
    // The rows of a user run in this order on one control. For the steerer, a permitted zoom or
    // move follows a refused preset, and would fail if that refusal were still waiting in the
    // controller. The last row has the right but finds no preset, since setting it was refused:
    // the call succeeds with Result 1.
    const std::pair<std::string, std::vector<TCase>> users[] = {
        {"viewer",
         {{"Zoom", [](auto& c, LONG*) { return c.Zoom(50); }, manual, -1},
          {"__StepZoom", [](auto& c, LONG*) { return c.__StepZoom(2); }, manual, -1},
          {"GotoPreset", [&](auto& c, LONG* r) { return c.GotoPreset(gate.Get(), r); }, manual, 1},
          {"SetPreset", [&](auto& c, LONG* r) { return c.SetPreset(gate.Get(), r); }, presets, 1},
          {"ClearPreset", [&](auto& c, LONG* r) { return c.ClearPreset(gate.Get(), r); }, presets, 1}}},
        {"steerer",
         {{"SetPreset", [&](auto& c, LONG* r) { return c.SetPreset(gate.Get(), r); }, presets, 1},
          {"Zoom after a refused preset", [](auto& c, LONG*) { return c.Zoom(50); }, "", -1},
          {"ClearPreset", [&](auto& c, LONG* r) { return c.ClearPreset(gate.Get(), r); }, presets, 1},
          {"PanTilt after a refused preset", [](auto& c, LONG*) { return c.PanTilt(10, 0); }, "", -1},
          {"GotoPreset of no preset", [&](auto& c, LONG* r) { return c.GotoPreset(gate.Get(), r); }, "", 1}}},
    };
    for (const auto& [login, cases] : users) {
        SCOPED_TRACE(login);
        ComPtr<ISiteConnection2> connection = site.Connect(login, login + "-password");
        ASSERT_TRUE(connection);
        // A new controller for each user, so no failure is carried over from the user before.
        ComPtr<TCameraPTZControl> control = ComNew<TCameraPTZControl>(
            Create<TKWClientPTZControllerBase, IKWClientPTZControllerBase>(site.Site.SiteID(), site.Site.ServerID(0),
                                                                           camera, ppmPositions));
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Member);
            LONG result = -1;
            const HRESULT hr = c.Call(*control.Get(), &result);
            if (c.Right.empty()) {
                EXPECT_EQ(hr, S_OK) << TakeErrorDescription();
            } else {
                // Both the code and the text are checked, as the text is what tells the caller
                // which right is missing.
                EXPECT_EQ(hr, cAccessDenied);
                EXPECT_EQ(TakeErrorDescription(), "No right for this action. Right needed: " + c.Right);
            }
            EXPECT_EQ(result, c.Result);
        }
        // The steerer may move the camera, so a refused move can be seen with the viewer alone.
        if (login == "viewer") {
            // Succeeds although the right is missing: the refusals of the earlier members have
            // been taken already, and this move's own arrives after the call has returned.
            ASSERT_EQ(control->PanTilt(50, 0), S_OK);
            // The move's refusal is in the controller once its call has come back; the next
            // pan-tilt (a move of its own, sent later) reports it.
            ASSERT_TRUE(kw::testing::Eventually([&] { return control->PanTilt(0, 0) == cAccessDenied; }));
            EXPECT_EQ(TakeErrorDescription(), "No right for this action. Right needed: " + manual);
            // Still the starting position: none of the refused moves and zooms reached the camera.
            EXPECT_EQ(ptz.Position(camera), kw::testing::TKWTestSitePTZ::TPosition{});
        }
        // Holds for both users, as neither has the right to set presets.
        EXPECT_TRUE(ptz.Presets(camera).empty());
        connection->Disconnect();
    }
}

}  // namespace
}  // namespace kw::sdk

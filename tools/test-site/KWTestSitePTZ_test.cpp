// The simulated site's PTZ cameras refuse, as a server's right check does, what the calling
// user's role does not allow; the controller of the client keeps the refusal for its caller.
#include "tools/test-site/KWTestSitePTZ.h"

#include <gtest/gtest.h>

#include "clientcommon/managers/KWClientPTZController.h"
#include "clientcommon/managers/KWSiteManagerFactories.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "platform/MainThread.h"
#include "tools/test-site/fixtures/KWTestDeviceSite.h"

namespace kw::testing {
namespace {

// Operators may do all; guards may view cameras, use PTZ, but not change presets; visitors only view.
TKWTestSiteDescription RightsSite() {
    TKWTestSiteDescription d = TestDeviceSiteDescription();
    d.Devices[0].Cameras[0].PTZ = true;
    d.Roles.push_back({{TGUID::NewGuid(), "Guards"}, {"AllAccess/CameraMgr/View", "AllAccess/CameraMgr/PTZ/Use"}});
    d.Roles.push_back({{TGUID::NewGuid(), "Visitors"}, {"AllAccess/CameraMgr/View"}});
    for (const char* role : {"Operators", "Guards", "Visitors"}) {
        TKWTestUser user;
        user.ID = TGUID::NewGuid();
        user.LoginName = user.DisplayName = user.Password = role;
        user.Role = role;
        d.Users.push_back(user);
    }
    return d;
}

TEST(TKWTestSitePTZTest, CommandsBeyondTheUsersRightsAreRefusedAsTheServerGivesThem) {
    const TKWTestSiteDescription description = RightsSite();
    TKWTestSite site(description, TKWTestSite::TOptions{"127.0.0.1", 0});
    TKWTestSitePTZ ptz(site);
    const TGUID camera = description.Devices[0].Cameras[0].ID;
    InitCommunicationSystem(false);
    struct TCase {
        const char* Login;
        bool Moves, ChangesPresets;
    } cases[] = {{"Operators", true, true}, {"Guards", true, false}, {"Visitors", false, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Login);
        IKWConnectionManagerPtr manager = Create<TKWConnectionManager, IKWConnectionManager>();
        DefaultConnectionManager = manager;
        InstallSiteManagerFactories();
        IKWSiteConnectionPtr connection =
            TKWSiteConnection::Create(site.Address(0), c.Login, {TKWTestSite::PasswordHash(c.Login), "", ""}, ctSDK);
        manager->AddNewSiteConnectionToList(connection, false);
        auto controller = Create<TKWClientPTZControllerBase, IKWClientPTZControllerBase>(site.SiteID(), site.ServerID(0),
                                                                                          camera, ppmPositions);
        const TKWTestSitePTZ::TPosition before = ptz.Position(camera);
        controller->Zoom(2, ptzZoomStep);
        const TKWPTZFailure zoom = controller->TakeLastFailure();
        EXPECT_EQ(zoom.Failed(), !c.Moves);
        EXPECT_EQ(ptz.Position(camera).Zoom, before.Zoom + (c.Moves ? 2 : 0));
        if (!c.Moves) {
            EXPECT_EQ(zoom.MessageCode, 0x6000D);
            EXPECT_NE(zoom.Message.find("AllAccess/CameraMgr/PTZ/Use/Manual"), std::string::npos) << zoom.Message;
        }
        // A refused move fails on the move thread; the refusal waits there for the caller.
        controller->Move({0.5f, 0});
        if (c.Moves) {
            EXPECT_TRUE(Eventually([&] { return ptz.Position(camera).Pan != before.Pan; }));
        } else {
            TKWPTZFailure move;
            EXPECT_TRUE(Eventually([&] { return (move = controller->TakeLastFailure()).Failed(); }));
            EXPECT_EQ(move.MessageCode, 0x6000D);
            EXPECT_EQ(ptz.Position(camera).Pan, before.Pan);
        }
        if (c.ChangesPresets) {
            EXPECT_TRUE(controller->CreatePreset(std::string("Gate ") + c.Login, ptzFlagDefault));
        } else {
            // The refusal reaches the caller as the server gave it, and is not kept for a later command.
            try {
                controller->CreatePreset(std::string("Gate ") + c.Login, ptzFlagDefault);
                ADD_FAILURE() << "the preset was created";
            } catch (const EPTZControlException& e) {
                ADD_FAILURE() << "the controller's own text: " << e.what();
            } catch (const KWException& e) {
                EXPECT_EQ(e.MessageCode(), 0x6000D);
                EXPECT_NE(std::string(e.what()).find("AllAccess/CameraMgr/PTZ/Change/Presets"), std::string::npos) << e.what();
            }
            EXPECT_FALSE(controller->TakeLastFailure().Failed());
        }
        controller = nullptr;
        if (auto d = connection.Query<IKWDisconnectable>()) d->Disconnect();
        connection = nullptr;
        ProcessMessages();
        DefaultConnectionManager = nullptr;
    }
    EXPECT_EQ(ptz.Presets(camera).size(), 1u);
}

}  // namespace
}  // namespace kw::testing

/*
 * Exercises the preset classes on their own and then the manager against a test site. The first
 * group covers tree defaults, the filtering done by Prepare, and look-ups and copies in the store.
 * The fixture tests connect clients to the site, replace server procedures with throwing ones and
 * compare what the manager still holds and whether it reports itself available. The last test
 * builds a site from a description and reads its preset back through a client.
 */
#include "clientcommon/managers/KWIntelligentLiveViewMgr.h"

#include <gtest/gtest.h>

#include <set>

#include "clientcommon/site/KWSiteConnection.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/fixtures/KWTestSiteClients.h"

using namespace kw;
using kw::testing::TKWTestSite;
using TPreset = TKWIntelligentLiveViewPresets::TPreset;
using TCameraConfig = TKWIntelligentLiveViewPresets::TCameraConfig;

namespace {

// Freshly generated IDs; the tests refer to cameras by their position in this array.
const TGUID GCam[4] = {TGUID::NewGuid(), TGUID::NewGuid(), TGUID::NewGuid(), TGUID::NewGuid()};

// Loading keeps each camera entry it finds, while saving drops those equal to the default, so the
// count goes from 2 to 1 over one round trip.
TEST(TKWIntelligentLiveViewPresets, TreeDefaultsAndWhatIsWrittenBack) {
    IKWDataPtr tree = CreateKWData();
    tree->WriteText("Name", "Lobby");
    IKWDataPtr cameras = tree->WriteKWData("Cameras");
    cameras->AddKWData()->WriteGUID("CameraID", GCam[0]);  // the default setting
    IKWDataPtr hidden = cameras->AddKWData();
    hidden->WriteGUID("CameraID", GCam[1]);
    // This one flag makes the setting differ from the default, which is why the entry survives
    // saving.
    hidden->WriteBoolean("VisibleOnAlarm", false);

    TPreset preset(tree);
    EXPECT_EQ(preset.GetWaitBeforeCameraRemoveMs(), 5000);
    EXPECT_EQ(preset.GetWaitBeforeLayoutReductionMs(), 5000);
    ASSERT_EQ(preset.GetCameraCount(), 2);
    EXPECT_FALSE(preset.GetCameraByIndex(0)->GetAlwaysVisible());
    EXPECT_TRUE(preset.GetCameraByIndex(0)->GetVisibleOnAlarm());

    // Only the setting that differs from the default is written back.
    TPreset copy(preset.SaveToKWData());
    ASSERT_EQ(copy.GetCameraCount(), 1);
    EXPECT_EQ(copy.GetCameraByIndex(0)->GetCameraID(), GCam[1]);
    EXPECT_FALSE(copy.GetCameraByIndex(0)->GetVisibleOnAlarm());
    EXPECT_EQ(copy.GetName(), "Lobby");

    // A camera without a setting gets the default one carrying its ID.
    const TCameraConfig* other = copy.GetCamera(GCam[3]);
    EXPECT_EQ(other->GetCameraID(), GCam[3]);
    EXPECT_FALSE(other->GetAlwaysVisible());
    EXPECT_TRUE(other->GetVisibleOnAlarm());
    // Comparing pointers shows that a listed camera yields the preset's own entry and not the
    // shared default object.
    EXPECT_EQ(copy.GetCamera(GCam[1]), copy.GetCameraByIndex(0));

    TPreset named("New");
    // A preset made from a name gets an ID at once, so it can be looked up by ID as soon as it is
    // in a store.
    EXPECT_NE(named.GetID(), TGUID{});
    EXPECT_EQ(named.GetWaitBeforeLayoutReductionMs(), 5000);
}

// Each case starts with a new preset, because Prepare removes entries for good. Camera 1 is not
// always visible, so it remains even when the callback refuses everything, and it never appears in
// the visible list.
TEST(TKWIntelligentLiveViewPresets, PrepareKeepsAccessibleAlwaysVisibleCamerasInOrder) {
    struct {
        const char* Name;
        std::set<int> Accessible;
        std::vector<int> AlwaysVisible;  // expected, as camera indices
        std::vector<int> Remaining;
    } cases[] = {
        // Cameras 0, 2 and 3 are always visible, 1 is not.
        {"all accessible", {0, 1, 2, 3}, {0, 2, 3}, {0, 1, 2, 3}},
        {"one refused", {0, 1, 3}, {0, 3}, {0, 1, 3}},
        {"all refused", {}, {}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPreset preset("P");
        // The condition i != 1 makes cameras 0, 2 and 3 always visible; all four keep the alarm
        // flag.
        for (int i = 0; i < 4; ++i) preset.AddCamera(std::make_unique<TCameraConfig>(GCam[i], i != 1, true));
        preset.Prepare([&](const TGUID& AID) {
            for (int i : c.Accessible)
                if (GCam[i] == AID) return true;
            return false;
        });
        std::vector<int> visible, remaining;
        // Turns an ID back into its position in GCam, so that a failed comparison prints small
        // numbers instead of GUIDs.
        auto index = [](const TGUID& AID) { return int(std::find(std::begin(GCam), std::end(GCam), AID) - std::begin(GCam)); };
        for (const TCameraConfig* camera : preset.GetAlwaysVisibleCameras()) visible.push_back(index(camera->GetCameraID()));
        for (int32_t i = 0; i < preset.GetCameraCount(); ++i) remaining.push_back(index(preset.GetCameraByIndex(i)->GetCameraID()));
        EXPECT_EQ(visible, c.AlwaysVisible);
        EXPECT_EQ(remaining, c.Remaining);
    }
}

TEST(TKWIntelligentLiveViewPresets, StoreLookUpsAreExactAndAssignCopiesDeeply) {
    TKWIntelligentLiveViewPresets store;
    // The raw pointer stays usable after the next AddPreset, since the vector moves the owning
    // pointers and not the presets.
    TPreset* lobby = store.AddPreset(std::make_unique<TPreset>("Lobby"));
    lobby->AddCamera(std::make_unique<TCameraConfig>(GCam[0], true, true));
    store.AddPreset(std::make_unique<TPreset>("Yard"));
    EXPECT_EQ(store.GetPresetByName("Lobby"), lobby);
    EXPECT_EQ(store.GetPresetByName("lobby"), nullptr);
    EXPECT_FALSE(store.CheckPresetNameExsist("YARD"));

    TKWIntelligentLiveViewPresets copy;
    copy.Assign(store);
    // The ID taken from the original finds the preset in the copy, because IDs pass through the
    // tree unchanged. Renaming and clearing there must leave the original as it was.
    copy.ModifyPresetName(lobby->GetID(), "Hall");
    copy.GetPresetByID(lobby->GetID())->ClearCameraList();
    EXPECT_EQ(lobby->GetName(), "Lobby");
    EXPECT_EQ(lobby->GetCameraCount(), 1);

    store.DeletePresetByName("Yard");
    // Deleting an unknown ID has to be harmless, so the count below is 1 because of "Yard" alone.
    store.DeletePresetByID(TGUID::NewGuid());
    ASSERT_EQ(store.GetCount(), 1);
    store.DeletePresetByID(lobby->GetID());
    EXPECT_EQ(store.GetCount(), 0);
    EXPECT_EQ(copy.GetCount(), 2);
}

// Clients is declared after Site and is therefore destroyed first, while the site still exists.
class TKWIntelligentLiveViewMgrTest : public ::testing::Test {
protected:
    void SetUp() override { Site.AddUser("admin", "h"); }
    IKWClientIntelligentLiveViewMgrPtr Connect() {
        return Clients.Manager<IKWClientIntelligentLiveViewMgr>(Site, TKWSiteManagerKind::IntelligentLiveViewMgr, "admin", "h");
    }
    TKWTestSite Site;
    kw::testing::TKWTestSiteClients Clients;
};

// Follows one preset from a client to the server and on to a second client, then makes storing
// fail and finally disconnects. The order matters, since the last checks need the preset that the
// second client loaded earlier.
TEST_F(TKWIntelligentLiveViewMgrTest, PresetsStoredOnTheServerReachOtherClients) {
    IKWClientIntelligentLiveViewMgrPtr ilv = Connect();
    ASSERT_TRUE(ilv);
    EXPECT_TRUE(ilv->IsAvailable());
    EXPECT_EQ(ilv->GetPresetCount(), 0);

    TKWIntelligentLiveViewPresets presets;
    TPreset* lobby = presets.AddPreset(std::make_unique<TPreset>("Lobby"));
    lobby->SetWaitBeforeCameraRemoveMs(1200);
    // Both flags differ from the default, so the setting is written to the tree and reaches the
    // server.
    lobby->AddCamera(std::make_unique<TCameraConfig>(GCam[2], true, false));
    ilv->SetPresets(presets.SaveToKWData());
    ASSERT_EQ(ilv->GetPresetCount(), 1);

    // Connected after the preset was stored, so its first Refresh already brings the preset.
    IKWClientIntelligentLiveViewMgrPtr other = Connect();
    // The name is a marker: a successful GetPreset overwrites it, while the failed one further
    // down must leave it in place.
    TPreset got("untouched");
    ASSERT_TRUE(other->GetPreset(lobby->GetID(), got));
    EXPECT_EQ(got.GetName(), "Lobby");
    EXPECT_EQ(got.GetWaitBeforeCameraRemoveMs(), 1200);
    EXPECT_TRUE(got.GetCamera(GCam[2])->GetAlwaysVisible());
    TPreset unknown("untouched");
    EXPECT_FALSE(other->GetPreset(TGUID::NewGuid(), unknown));
    EXPECT_EQ(unknown.GetName(), "untouched");

    // A failing store keeps what the client had; a disconnect empties it but it stays available.
    Site.RegisterProcedure("IntelligentLiveViewMgr", "SetPresetList",
                           [](const auto&, const auto&) -> IKWDataPtr { throw Exception("read-only"); });
    // The list sent is empty, so a count of 1 afterwards shows that the failed call did not
    // replace the presets. The exception is caught inside SetPresets and does not reach the test.
    other->SetPresets(TKWIntelligentLiveViewPresets().SaveToKWData());
    EXPECT_EQ(other->GetPresetCount(), 1);
    // Called directly to run only the manager's own step, which empties the store but does not
    // reset its availability.
    other->BeforeDisconnect();
    EXPECT_EQ(other->GetPresetCount(), 0);
    EXPECT_TRUE(other->IsAvailable());
}

TEST_F(TKWIntelligentLiveViewMgrTest, AFailedOrVirtualRefreshLeavesThePresetsUnavailable) {
    // Counts the logged "GetPresetList" calls by adding each comparison as 0 or 1. This tells a
    // refresh that was skipped from one that was tried and failed.
    auto presetCalls = [this] {
        int n = 0;
        for (const auto& call : Site.Server(0)->CallLog()) n += call.Procedure == "GetPresetList";
        return n;
    };
    // Set before connecting, because the manager already refreshes while it connects.
    Site.SetVirtualSite(true);
    IKWClientIntelligentLiveViewMgrPtr ilv = Connect();
    EXPECT_FALSE(ilv->IsAvailable());
    EXPECT_EQ(presetCalls(), 0);

    Site.SetVirtualSite(false);
    Site.RegisterProcedure("IntelligentLiveViewMgr", "GetPresetList",
                           [](const auto&, const auto&) -> IKWDataPtr { throw Exception("no store"); });
    ilv = Connect();
    // One call was made and it threw, whereas the virtual site above saw none; both leave the
    // manager unavailable.
    EXPECT_EQ(presetCalls(), 1);
    EXPECT_FALSE(ilv->IsAvailable());
    EXPECT_EQ(ilv->GetPresetCount(), 0);
}

// The preset is never sent by a client here: it comes from the site description, and the manager
// loads it on connecting.
TEST(TKWIntelligentLiveViewSite, DescribedPresetsAreServed) {
    using kw::testing::TKWTestSiteDescription;
    TKWTestSiteDescription description = TKWTestSiteDescription::Default();
    description.ILVPresets = {{{TGUID::NewGuid(), "Night"}, {"Entrance"}}};
    TKWTestSite site(description, TKWTestSite::TOptions{"127.0.0.1", 0});
    kw::testing::TKWTestSiteClients clients;
    auto ilv = clients.Manager<IKWClientIntelligentLiveViewMgr>(site, TKWSiteManagerKind::IntelligentLiveViewMgr);
    TPreset night("");
    ASSERT_TRUE(ilv->GetPreset(description.ILVPresets[0].ID, night));
    EXPECT_EQ(night.GetName(), "Night");
    EXPECT_TRUE(night.GetCamera(description.Devices[0].Cameras[0].ID)->GetAlwaysVisible());
    // The second camera is not named in the preset, so GetCamera answers with the default setting.
    EXPECT_FALSE(night.GetCamera(description.Devices[0].Cameras[1].ID)->GetAlwaysVisible());
    clients.DisconnectAll();
}

}  // namespace

/*
 * Checks the view manager from the client side against a test site whose server procedures a test
 * can replace. The fixture describes two views, connects a client and has it read features and
 * list before a test begins its checks. The tests then change views through the manager and
 * compare the return value with what the list shows afterwards. To reach the paths for a weaker or
 * failing server, they register their own handler for a procedure, which has to be in place before
 * the client makes the call it answers.
 */
#include "clientcommon/managers/KWClientViewMgr.h"

#include <gtest/gtest.h>

#include "clientcommon/site/KWSiteConnection.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/fixtures/KWTestSiteClients.h"

using namespace kw;
using kw::testing::TKWTestSite;
using kw::testing::TKWTestSiteDescription;

namespace {

TEST(ViewNameUpperCase, FoldsBeyondASCII) {
    // In UTF-8 the bytes C3 A9 are a small e with acute and C3 89 the capital, so folding just the
    // ASCII letters would leave both accented letters unchanged and fail here.
    EXPECT_EQ(ViewNameUpperCase("Lobby \xC3\xA9t\xC3\xA9"), "LOBBY \xC3\x89T\xC3\x89");
    EXPECT_EQ(ViewNameUpperCase(""), "");
}

// The demo site with two described views; the client's features and list are read on demand.
class TKWClientViewMgrTest : public ::testing::Test {
protected:
    // The default views are cleared first, so index 0 is the entrance view and index 1 the yard in
    // the tests below. The accented name makes a search by name depend on folding beyond ASCII.
    // IDs are new on each call, so an ID read before Restart does not fit the site after it.
    static TKWTestSiteDescription Description() {
        TKWTestSiteDescription description = TKWTestSiteDescription::Default();
        description.Views.clear();
        description.Views.push_back({{TGUID::NewGuid(), "Entrance \xC3\xA9tage"}, {"Entrance", "Lobby"}});
        description.Views.push_back({{TGUID::NewGuid(), "Yard"}, {"Lobby"}});
        return description;
    }
    TKWClientViewMgrTest() : SitePtr(std::make_unique<TKWTestSite>(Description(), TKWTestSite::TOptions{"127.0.0.1", 0})) {}
    // The feature list is a snapshot taken here: a GetFeatures handler registered later has no
    // effect until RefreshFeaturesList runs again.
    IKWClientViewMgrPtr Connect() {
        IKWClientViewMgrPtr views = Clients.Manager<IKWClientViewMgr>(Site(), TKWSiteManagerKind::ViewMgr);
        views->RefreshFeaturesList();
        views->RefreshList();
        return views;
    }
    // Call it before Connect, which reads the features. The handler copies AFeature because it
    // runs after this method has returned.
    void WithoutFeature(const std::string& AFeature) {
        Site().RegisterProcedure("DisplayViewManager", "GetFeatures", [AFeature](const auto&, const auto&) {
            IKWDataPtr answer = CreateKWData();
            IKWDataPtr features = answer->WriteKWData("Features");
            for (const char* f : {"SetView", "SetViewList"})
                if (f != AFeature) features->AddString(f);
            features->AddText("NotAFeature");  // a text item is not a feature name
            return answer;
        });
    }
    // Works before or after Connect for procedures the manager calls on each operation, such as
    // DeleteView; the exception thrown in the handler is the refusal the client has to cope with.
    void FailProcedure(const std::string& AProcedure) {
        Site().RegisterProcedure("DisplayViewManager", AProcedure,
                               [](const auto&, const auto&) -> IKWDataPtr { throw Exception("refused"); });
    }
    std::vector<std::string> Names(const IKWClientViewMgrPtr& AViews) {
        std::vector<std::string> names;
        for (const IKWDisplayViewListPtr& v : AViews->GetGlobalList()->GetObjects()) names.push_back(v->GetDisplayName());
        return names;
    }
    // The layout is 16:9 while the described views are 4:3, so the aspect of a listed view tells
    // whether the new one took its place.
    IKWDisplayViewListPtr NewView(const std::string& AName) {
        IKWDisplayViewListPtr view = Create<TKWDisplayViewList, IKWDisplayViewList>(1, vtLocal, AName, Site().SiteID());
        TKWLayout layout(16.0f / 9.0f, false);
        view->AddView(true, &layout, 0, true);
        return view;
    }
    // A fresh site from the same description.
    void Restart() {
        // The clients go first, because the assignment below destroys the site they are connected
        // to.
        Clients.DisconnectAll();
        SitePtr = std::make_unique<TKWTestSite>(Description(), TKWTestSite::TOptions{"127.0.0.1", 0});
    }
    std::unique_ptr<TKWTestSite> SitePtr;
    TKWTestSite& Site() { return *SitePtr; }
    // Declared after SitePtr and so destroyed before it: the clients are gone by the time their
    // site is.
    kw::testing::TKWTestSiteClients Clients;
};

TEST_F(TKWClientViewMgrTest, ListsTheSiteViewsAndFindsThemByNameInAnyCase) {
    IKWClientViewMgrPtr views = Connect();
    EXPECT_TRUE(views->IsFeatureSupported("SetView"));
    // Feature names are matched with letter case, unlike view names.
    EXPECT_FALSE(views->IsFeatureSupported("setview"));
    ASSERT_EQ(Names(views), (std::vector<std::string>{"Entrance \xC3\xA9tage", "Yard"}));
    const IKWDisplayViewListPtr entrance = views->GetGlobalList()->GetObject(0);
    EXPECT_EQ(entrance->GetSiteID(), Site().SiteID());
    ASSERT_EQ(entrance->GetViewCount(), 1);
    EXPECT_EQ(entrance->GetView(0)->GetLayout()->GetItemCount(), 2);
    // The layout names Entrance and Lobby; Cameras[1] is the Lobby camera, so this shows that
    // names in the description became camera IDs in the layout.
    EXPECT_TRUE(entrance->GetView(0)->GetLayout()->IsCameraOnLayout(Site().Description().Devices[0].Cameras[1].ID));

    // A random ID that belongs to no view, so any write by a search that finds nothing would show.
    TGUID id = TGUID::NewGuid();
    const TGUID untouched = id;
    ASSERT_TRUE(views->FindViewByName("ENTRANCE \xC3\x89TAGE", id));
    EXPECT_EQ(id, entrance->GetViewID());
    EXPECT_EQ(views->GetView(id), entrance);
    id = untouched;
    // The whole name has to match; this is just the beginning of one.
    EXPECT_FALSE(views->FindViewByName("Entrance", id));
    EXPECT_EQ(id, untouched);

    // A disconnect empties the list, the features stay.
    views->BeforeDisconnect();
    EXPECT_FALSE(views->FindViewByName("Yard", id));
    EXPECT_TRUE(views->IsFeatureSupported("SetViewList"));
}

// Goes through the ways to replace a view: in place, by delete and re-add, and with a refused
// delete, where the old view has to survive on the list.
TEST_F(TKWClientViewMgrTest, AddingAKnownNameReplacesTheViewUnderItsID) {
    struct {
        const char* Name;
        bool WithSetView;
        bool DeleteFails;
        bool Expected;
        bool Replaced;
    } cases[] = {
        {"in place", true, false, true, true},
        {"delete and re-add", false, false, true, true},
        {"neither", false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Restart();
        if (!c.WithSetView) WithoutFeature("SetView");
        if (c.DeleteFails) FailProcedure("DeleteView");
        IKWClientViewMgrPtr views = Connect();
        const TGUID yardID = views->GetGlobalList()->GetItem(1);

        IKWDisplayViewListPtr replacement = NewView("YARD");
        EXPECT_EQ(views->AddView(replacement), c.Expected);
        // Holds for the refused case too: the view passed in takes over the listed ID whether or
        // not the server accepts it.
        EXPECT_EQ(replacement->GetViewID(), yardID);
        ASSERT_EQ(views->GetGlobalList()->GetCount(), 2);
        IKWDisplayViewListPtr listed = views->GetView(yardID);
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->GetDisplayName(), c.Replaced ? "YARD" : "Yard");
        EXPECT_EQ(listed->GetView(0)->GetLayout()->GetAspect(), c.Replaced ? 16.0f / 9.0f : 4.0f / 3.0f);

        // A new name is added.
        EXPECT_TRUE(views->AddView(NewView("Roof")));
        // A replacement leaves the count at 2 and a refused one does as well, so one new name
        // makes 3 in each case.
        EXPECT_EQ(views->GetGlobalList()->GetCount(), 3);
        EXPECT_FALSE(views->AddView(nullptr));
    }
}

// Without SetView a rename depends on DeleteView, so refusing the delete is enough to make the
// rename fail.
TEST_F(TKWClientViewMgrTest, RenameWithoutSetViewRecreatesTheViewOrKeepsTheOldName) {
    WithoutFeature("SetView");
    IKWClientViewMgrPtr views = Connect();
    IKWDisplayViewListPtr yard = views->GetGlobalList()->GetObject(1);
    ASSERT_TRUE(views->RenameView(yard, "Back yard"));
    EXPECT_EQ(Names(views), (std::vector<std::string>{"Entrance \xC3\xA9tage", "Back yard"}));
    // Re-adding keeps the ID, so references to the view by ID outlive the rename.
    EXPECT_EQ(views->GetGlobalList()->GetItem(1), yard->GetViewID());

    FailProcedure("DeleteView");
    IKWDisplayViewListPtr entrance = views->GetGlobalList()->GetObject(0);
    EXPECT_FALSE(views->RenameView(entrance, "Front"));
    // The object passed in is checked here, not the list: a failed rename must not leave the new
    // name in the caller's hands.
    EXPECT_EQ(entrance->GetDisplayName(), "Entrance \xC3\xA9tage");
    EXPECT_FALSE(views->DeleteView(entrance->GetViewID()));
    EXPECT_EQ(views->GetGlobalList()->GetCount(), 2);
    EXPECT_FALSE(views->RenameView(nullptr, "x"));
}

TEST_F(TKWClientViewMgrTest, DeleteRemovesTheViewHereAndOnTheServer) {
    IKWClientViewMgrPtr views = Connect();
    const TGUID yardID = views->GetGlobalList()->GetItem(1);
    ASSERT_TRUE(views->DeleteView(yardID));
    EXPECT_FALSE(views->GetView(yardID));
    EXPECT_FALSE(views->DeleteView(yardID));  // the server knows it no more
    // The view was already gone from the local list; reading it again shows that the server
    // dropped it too.
    views->RefreshList();
    EXPECT_EQ(Names(views), (std::vector<std::string>{"Entrance \xC3\xA9tage"}));
}

TEST_F(TKWClientViewMgrTest, SetViewListKeepsTheObjectsOfRemainingViews) {
    IKWClientViewMgrPtr views = Connect();
    IKWDisplayViewListPtr entrance = views->GetGlobalList()->GetObject(0);
    IKWDisplayViewListPtr yard = views->GetGlobalList()->GetObject(1);

    IKWDisplayViewListMapPtr wanted = CreateKWKeyedList<TGUID, IKWDisplayViewListPtr>();
    // A copy through the tree form has the same ID but is a different object, which lets the test
    // tell a reloaded object from a swapped one.
    IKWDisplayViewListPtr changed = CreateDisplayViewListFromKWData(entrance->SaveToKWData(), Site().SiteID());
    changed->SetDisplayName("Entrance 2");
    wanted->AddObject(changed->GetViewID(), changed);
    IKWDisplayViewListPtr roof = NewView("Roof");
    wanted->AddObject(roof->GetViewID(), roof);
    ASSERT_TRUE(views->SetViewList(wanted));

    ASSERT_EQ(Names(views), (std::vector<std::string>{"Entrance 2", "Roof"}));
    EXPECT_EQ(views->GetGlobalList()->GetObject(0), entrance);  // the same object, reloaded
    // For a view new to the list, the listed object is one the manager made and not the caller's.
    EXPECT_NE(views->GetGlobalList()->GetObject(1), roof);
    EXPECT_FALSE(views->GetView(yard->GetViewID()));
}

TEST_F(TKWClientViewMgrTest, SetViewListFailsWithoutTheFeatureOrWhenTheServerRefuses) {
    WithoutFeature("SetViewList");
    IKWClientViewMgrPtr views = Connect();
    // An accepted empty list would leave no views, so a count of 2 proves that nothing was
    // replaced.
    IKWDisplayViewListMapPtr empty = CreateKWKeyedList<TGUID, IKWDisplayViewListPtr>();
    EXPECT_FALSE(views->SetViewList(empty));
    EXPECT_EQ(views->GetGlobalList()->GetCount(), 2);

    // The server takes lists but refuses this one: false, and the list shows what the server holds.
    Site().RegisterProcedure("DisplayViewManager", "GetFeatures", [](const auto&, const auto&) {
        IKWDataPtr answer = CreateKWData();
        answer->WriteKWData("Features")->AddString("SetViewList");
        return answer;
    });
    FailProcedure("SetViewList");
    // Needed for the manager to see the new feature; otherwise SetViewList would fail for the
    // earlier reason and the refusal would go untested.
    views->RefreshFeaturesList();
    EXPECT_FALSE(views->SetViewList(empty));
    EXPECT_EQ(views->GetGlobalList()->GetCount(), 2);
}

TEST_F(TKWClientViewMgrTest, AVirtualSiteKeepsTheListAndHasNoFeatures) {
    IKWClientViewMgrPtr views = Connect();
    Site().SetVirtualSite(true);
    // Drops the client that connected before the site became virtual, so the next Connect meets
    // the site in its new state.
    Clients.DisconnectAll();
    IKWClientViewMgrPtr virtualViews = Connect();
    EXPECT_FALSE(virtualViews->IsFeatureSupported("SetView"));
    EXPECT_EQ(virtualViews->GetGlobalList()->GetCount(), 0);
}

}  // namespace

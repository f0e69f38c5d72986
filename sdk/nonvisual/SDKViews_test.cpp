/*
 * Checks the view and monitor lists and SetView against a simulated site, reading back what the
 * site received. Each fixture test calls Connect first, which builds the site, connects and
 * fetches both managers; TearDown disconnects. The last test needs no site: it creates the objects
 * without their managers.
 */
#include "sdk/nonvisual/SDKViews.h"

#include <gtest/gtest.h>

#include <memory>

#include "tools/test-site/fixtures/SDKTestSupport.h"

namespace kw::sdk {
namespace {

using namespace kw::sdk::testing;
using kw::testing::TakeErrorDescription;

// The simulated site with two global views and one monitor module of two far monitors.
class SDKViews : public ::testing::Test {
protected:
    static TKWTestSiteDescription Description(bool AMonitors) {
        TKWTestSiteDescription description = kw::testing::TestDeviceSiteDescription();
        // The escaped bytes are the UTF-8 form of an accented e, so the test also covers text
        // outside ASCII on its way through a BSTR. The second escape ends at the letter t, which
        // is no hex digit.
        description.Views = {{{TGUID::NewGuid(), "Gate \xC3\xA9tage"}, {"Box camera 1", "Dome camera 1"}},
                             {{TGUID::NewGuid(), "Yard"}, {"Box camera 2"}}};
        if (AMonitors) description.MonitorModules = {{{TGUID::NewGuid(), "Wall"}, 2}};
        return description;
    }
    // Called by each test instead of SetUp, because the test decides whether the site has monitor
    // modules.
    void Connect(bool AMonitors = true) {
        Site = std::make_unique<TSDKTestSite>(Description(AMonitors));
        Connection = Site->Connect();
        ASSERT_TRUE(Connection);
        Views = Get<IViewManager>([&](auto** v) { return Connection->get_ViewManager(v); });
        Monitors = Get<IMonitorModuleManager>([&](auto** v) { return Connection->get_MonitorModuleManager(v); });
        ASSERT_TRUE(Views && Monitors);
    }
    void TearDown() override {
        // Connection is still null when Connect failed early.
        if (Connection) Connection->Disconnect();
    }
    // Counts the requests at the site's end, so a test can tell a SetView that was sent from one
    // that quietly did nothing.
    int SetViewCalls() { return Site->Calls("MonitorModuleMgr", "SetView"); }

    // Declared first and so destroyed last: the interface pointers below are released while the
    // site still exists.
    std::unique_ptr<TSDKTestSite> Site;
    ComPtr<ISiteConnection2> Connection;
    ComPtr<IViewManager> Views;
    ComPtr<IMonitorModuleManager> Monitors;
};

TEST_F(SDKViews, ListsAndIndexErrors) {
    Connect();
    LONG views = 0, monitors = 0;
    ASSERT_EQ(Views->GetViewCount(&views), S_OK);
    ASSERT_EQ(Monitors->GetMonitorCount(&monitors), S_OK);
    ASSERT_EQ(views, 2);
    ASSERT_EQ(monitors, 2);

    GUID id{};
    BSTR name = nullptr;
    ASSERT_EQ(Views->GetViewName(0, &id, &name), S_OK);
    EXPECT_EQ(Text(name), "Gate \xC3\xA9tage");
    EXPECT_EQ(TGUID(id), Site->Description.Views[0].ID);
    ASSERT_EQ(Monitors->GetMonitorName(1, &id, &name), S_OK);
    // The description gives only the number of monitors, not their names or IDs, so the test can
    // ask no more than that both are filled in.
    EXPECT_FALSE(Text(name).empty());
    EXPECT_NE(TGUID(id), TGUID{});

    // Both lists have two entries, so 2 is the first index past the end of either one, and -1
    // covers the negative side.
    for (LONG index : {views, LONG(-1)}) {
        EXPECT_NE(Views->GetViewName(index, &id, &name), S_OK);
        EXPECT_EQ(TakeErrorDescription(), "List index out of bounds (" + std::to_string(index) + ")");
        EXPECT_EQ(name, nullptr);
        // On the first pass id still holds the second monitor's ID, so a zero GUID here shows that
        // the failing call cleared it.
        EXPECT_EQ(TGUID(id), TGUID{});
        EXPECT_NE(Monitors->GetMonitorName(index, &id, &name), S_OK);
        EXPECT_EQ(TakeErrorDescription(), "List index out of bounds (" + std::to_string(index) + ")");
    }
}

TEST_F(SDKViews, SetViewShowsAListedViewAndIgnoresUnknownIDs) {
    Connect();
    GUID monitor{}, view{};
    BSTR name = nullptr;
    ASSERT_EQ(Monitors->GetMonitorName(0, &monitor, &name), S_OK);
    Text(name);
    ASSERT_EQ(Views->GetViewName(1, &view, &name), S_OK);
    Text(name);

    GUID unknown = TGUID::NewGuid();
    // SetView takes non-const pointers, so copies are kept to show at the end that no ID was
    // changed.
    const GUID monitorBefore = monitor, viewBefore = view, unknownBefore = unknown;
    // One unknown ID at a time, first the view and then the monitor: both calls succeed and
    // neither reaches the site.
    EXPECT_EQ(Monitors->SetView(&monitor, &unknown), S_OK);
    EXPECT_EQ(Monitors->SetView(&unknown, &view), S_OK);
    EXPECT_EQ(SetViewCalls(), 0);

    ASSERT_EQ(Monitors->SetView(&monitor, &view), S_OK);
    EXPECT_EQ(SetViewCalls(), 1);
    IKWDataPtr sent = Site->LastData("MonitorModuleMgr", "SetView");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->ReadGUID("MonitorID", TGUID{}), TGUID(monitor));
    // The request carries the monitor's ID at its top level, but the view's ID inside a nested
    // "View" object.
    IKWDataPtr sentView = sent->ReadKWData("View");
    ASSERT_TRUE(sentView);
    EXPECT_EQ(sentView->ReadGUID("ViewID", TGUID{}), TGUID(view));
    EXPECT_EQ(TGUID(monitor), TGUID(monitorBefore));
    EXPECT_EQ(TGUID(view), TGUID(viewBefore));
    EXPECT_EQ(TGUID(unknown), TGUID(unknownBefore));
}

TEST_F(SDKViews, SiteWithoutMonitorModules) {
    Connect(false);
    LONG monitors = -1;
    // The count starts at -1, so the 0 expected below must have been written by the call.
    ASSERT_EQ(Monitors->GetMonitorCount(&monitors), S_OK);
    EXPECT_EQ(monitors, 0);
    // The view is one the site has, so the missing monitor alone keeps the request from being
    // sent.
    GUID monitor = TGUID::NewGuid(), view = Site->Description.Views[0].ID;
    EXPECT_EQ(Monitors->SetView(&monitor, &view), S_OK);
    EXPECT_EQ(SetViewCalls(), 0);
}

TEST(SDKViewsUnbound, MissingComponentsGiveEmptyListsAndSetViewFails) {
    ComPtr<TViewManager> views = ComNew<TViewManager>();
    ComPtr<TMonitorModuleMgr> monitors = ComNew<TMonitorModuleMgr>();
    LONG count = -1;
    ASSERT_EQ(views->GetViewCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    GUID id = TGUID::NewGuid(), other = TGUID::NewGuid();
    BSTR name = nullptr;
    // Index 3 would be out of bounds in an empty list, but without a manager the index is not
    // checked.
    ASSERT_EQ(views->GetViewName(3, &id, &name), S_OK);
    EXPECT_EQ(Text(name), "");
    EXPECT_EQ(TGUID(id), TGUID{});
    EXPECT_EQ(views->Refresh(), S_OK);
    EXPECT_EQ(monitors->Refresh(), S_OK);
    // Both managers are missing; the monitor manager is checked first, so the message names that
    // one. Unlike the list calls, SetView reports the lack as an error.
    EXPECT_EQ(monitors->SetView(&id, &other), E_UNEXPECTED);
    EXPECT_EQ(TakeErrorDescription(), "The monitor module manager is not assigned");
}

}  // namespace
}  // namespace kw::sdk

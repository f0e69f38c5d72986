/*
 * Tests the hit test of a remote monitor with computed points, and the manager against a test site
 * built anew for each test. To bring about refusals and failures the tests replace the site's
 * procedures with answers of their own. To control groups, flags and update types they hand trees
 * straight to the manager instead. The trees come from small helpers that leave out optional
 * entries, so the defaults are exercised as well.
 */
#include "clientcommon/managers/KWMonitorModuleMgr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "clientcommon/site/KWSiteConnection.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/fixtures/KWTestSiteClients.h"

using namespace kw;
using kw::testing::TKWTestSite;
using kw::testing::TKWTestSiteDescription;

namespace {

// Two panels side by side.
std::unique_ptr<TKWLayout> TwoPanels(float AAspect, bool AVertical) {
    auto layout = std::make_unique<TKWLayout>(AAspect, AVertical);
    for (int32_t i = 0; i < 2; ++i) {
        auto item = std::make_unique<TKWLayoutItem>(layout.get(), nullptr, i);
        // The values run top, left, bottom, right: item 0 spans 0 to 0.5 across and item 1 spans
        // 0.5 to 1, both at full height. The common edge is the same float in both, so both round
        // it to the same pixel.
        item->SetRect({0.0f, 0.5f * float(i), 1.0f, 0.5f * float(i + 1)});
        // The layout takes over the item, which was built with a pointer back to it.
        layout->AddItem(std::move(item));
    }
    return layout;
}

IKWDataPtr MonitorTree(const std::string& AName, const TGUID& AID, const TKWLayout* ALayout = nullptr) {
    IKWDataPtr tree = CreateKWData();
    tree->WriteText("Name", AName);
    tree->WriteGUID("MonitorID", AID);
    // Without ALayout the tree has no "Layout" entry at all. "Enabled" is never written here, so
    // such a tree counts as enabled unless a test adds the flag.
    if (ALayout) tree->WriteKWData("Layout", ALayout->SaveToKWData());
    return tree;
}

TEST(TKWFarMonitor, IsSelectedFindsThePanelStrictlyInsideTheCentredLayout) {
    // On 200 x 150 the drawing is 190 wide; 142.5 rounds to 142 high. Horizontal 4:3: panels
    // x 5..100 and 100..195, y 4..146. Vertical 1:2: 71 wide, panels x 64..100 and 100..135.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Many points sit one pixel apart on either side of an edge, because the hit test is strict: x
    // = 5 is the left border and misses, x = 6 hits. In the vertical rows 0.5 * 71 = 35.5 rounds
    // to the even 36, which puts the shared border at 64 + 36 = 100. The last row shows the
    // fallback for a vertical layout: 4/3 * 142 rounds to 189 wide, dx is 5, and (6, 5) lies just
    // inside panel 0.
    struct {
        double Aspect;
        bool Vertical;
        TRect Panel;
        int32_t X, Y, Expected;
    } cases[] = {
        {4.0 / 3.0, false, {0, 0, 200, 150}, 6, 5, 0},
        {4.0 / 3.0, false, {0, 0, 200, 150}, 5, 50, -1},
        {4.0 / 3.0, false, {0, 0, 200, 150}, 6, 4, -1},
        {4.0 / 3.0, false, {0, 0, 200, 150}, 99, 50, 0},
        {4.0 / 3.0, false, {0, 0, 200, 150}, 100, 50, -1},  // the shared border
        {4.0 / 3.0, false, {0, 0, 200, 150}, 101, 50, 1},
        {4.0 / 3.0, false, {0, 0, 200, 150}, 194, 145, 1},
        {4.0 / 3.0, false, {0, 0, 200, 150}, 150, 146, -1},
        // The point is in the rectangle's own coordinates.
        {4.0 / 3.0, false, {1000, 1000, 1200, 1150}, 101, 50, 1},
        {0.5, true, {0, 0, 200, 150}, 65, 50, 0},
        {0.5, true, {0, 0, 200, 150}, 64, 50, -1},
        {0.5, true, {0, 0, 200, 150}, 100, 50, -1},
        {0.5, true, {0, 0, 200, 150}, 134, 50, 1},
        {0.5, true, {0, 0, 200, 150}, 135, 50, -1},
        // An aspect that cannot be divided by is drawn as 4:3.
        {0, false, {0, 0, 200, 150}, 101, 145, 1},
        {-2, false, {0, 0, 200, 150}, 100, 50, -1},
        {nan, false, {0, 0, 200, 150}, 194, 145, 1},
        {inf, false, {0, 0, 200, 150}, 150, 146, -1},
        {0, true, {0, 0, 200, 150}, 6, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Aspect << (c.Vertical ? " vertical " : " ") << c.X << "," << c.Y);
        // The layout is saved with aspect 1 and the tested aspect is set on the loaded one
        // afterwards. The unusable values thus do not pass through the tree, where a load may
        // refuse the layout.
        auto layout = TwoPanels(1, c.Vertical);
        TKWFarMonitor monitor(MonitorTree("M", TGUID::NewGuid(), layout.get()), TGUID{}, TGUID{});
        monitor.GetLayout()->SetAspect(static_cast<float>(c.Aspect));
        EXPECT_EQ(monitor.IsSelected(c.Panel, c.X, c.Y), c.Expected);
    }
}

// A site with one monitor module of two monitors on the first server.
class TKWMonitorModuleTest : public ::testing::Test {
protected:
    static TKWTestSiteDescription Description() {
        TKWTestSiteDescription description = TKWTestSiteDescription::Default();
        // One module called "Wall" with two monitors; the site numbers them after the module, so
        // the first is "Wall 1".
        description.MonitorModules = {{{TGUID::NewGuid(), "Wall"}, 2}};
        return description;
    }
    TKWMonitorModuleTest() : Site(Description(), TKWTestSite::TOptions{"127.0.0.1", 0}) {}
    // Each call asks for a manager of the site; a test calls it twice to look at the same monitors
    // through a second client.
    IKWMonitorModuleManagerPtr Connect() {
        return Clients.Manager<IKWMonitorModuleManager>(Site, TKWSiteManagerKind::MonitorModuleMgr);
    }
    int Calls(const std::string& AProcedure) {
        int n = 0;
        // Adds 1 for each matching entry, as the comparison converts to 0 or 1. The component is
        // compared too, since another one could have a procedure of the same name.
        for (const auto& call : Site.Server(0)->CallLog()) n += call.ComponentID == "MonitorModuleMgr" && call.Procedure == AProcedure;
        return n;
    }
    // Indexes the cameras of the first device unchecked, so the site's description must hold at
    // least AIndex + 1 of them.
    TGUID Camera(size_t AIndex) { return Site.Description().Devices[0].Cameras[AIndex].ID; }
    TKWTestSite Site;
    // Declared after Site and therefore destroyed first, so the clients go while the site still
    // exists.
    kw::testing::TKWTestSiteClients Clients;
};

TEST_F(TKWMonitorModuleTest, ChangesReachTheRemoteMonitorsAndOtherClientsSeeThem) {
    IKWMonitorModuleManagerPtr mm = Connect();
    ASSERT_EQ(mm->GetFarMonitorCount(), 2);
    TKWFarMonitor* first = mm->GetFarMonitorByIndex(0);
    TKWFarMonitor* second = mm->GetFarMonitorByIndex(1);
    EXPECT_EQ(first->GetName(), "Wall 1");
    EXPECT_EQ(first->GetServerID(), Site.ServerID(0));
    EXPECT_EQ(first->GetSiteID(), Site.SiteID());
    EXPECT_EQ(mm->GetMonitorByID(second->GetMonitorID()), second);
    // Two monitors are listed, so 2 is the first index past the end.
    EXPECT_EQ(mm->GetFarMonitorByIndex(2), nullptr);
    EXPECT_EQ(first->GetLayout()->GetItemCount(), 4);
    // Checked before any change: if a camera were already shown, the later checks for it would
    // prove nothing.
    EXPECT_FALSE(mm->IsCameraOnMonitor(Camera(0)));

    // One panel.
    TKWLayoutItem panel(nullptr, nullptr, 2);
    // The caller's panel takes the camera as well, because SetFarLayoutPanel sets the IDs on it
    // and then copies it into item 2.
    mm->SetFarLayoutPanel(first, &panel, 2, Site.SiteID(), Camera(0));
    EXPECT_EQ(first->GetLayoutPanel(2)->GetCameraID(), Camera(0));
    EXPECT_EQ(panel.GetCameraID(), Camera(0));
    EXPECT_TRUE(mm->IsCameraOnMonitor(Camera(0)));

    // A whole layout.
    auto two = TwoPanels(16.0f / 9.0f, false);
    two->SetItemIDs(1, false, Site.SiteID(), Camera(1));
    mm->SetFarLayout(second, two.get());
    // The count falls from four to two, which shows that the layout was replaced as a whole and
    // not merged.
    EXPECT_EQ(second->GetLayout()->GetItemCount(), 2);
    EXPECT_TRUE(mm->IsCameraOnMonitor(Camera(1)));

    // The second manager fills its list from the server, so it shows that the changes arrived
    // there and not only in the mirror of the first one.
    IKWMonitorModuleManagerPtr other = Connect();
    ASSERT_EQ(other->GetFarMonitorCount(), 2);
    EXPECT_EQ(other->GetFarMonitorByIndex(0)->GetLayoutPanel(2)->GetCameraID(), Camera(0));
    // Exact equality is intended: the float must come back from the server unchanged.
    EXPECT_EQ(other->GetFarMonitorByIndex(1)->GetLayout()->GetAspect(), 16.0f / 9.0f);

    // A view of two monitors spreads over both.
    IKWDisplayViewListPtr view = Create<TKWDisplayViewList, IKWDisplayViewList>(2, vtGlobal, "Both", Site.SiteID());
    auto left = TwoPanels(4.0f / 3.0f, false), right = TwoPanels(4.0f / 3.0f, false);
    // Neither monitor showed these cameras in panel 0 before, the first having got its camera in
    // panel 2 and the second in panel 1, so the checks below cannot pass on leftover state.
    left->SetItemIDs(0, false, Site.SiteID(), Camera(1));
    right->SetItemIDs(0, false, Site.SiteID(), Camera(0));
    view->AddView(true, left.get(), 0, true);
    view->AddView(true, right.get(), 1, true);
    // Only the first monitor is named, yet both change, because the answer carries a layout for
    // each and SetFarView applies them all.
    mm->SetFarView(first, view);
    EXPECT_EQ(first->GetLayoutPanel(0)->GetCameraID(), Camera(1));
    EXPECT_EQ(second->GetLayoutPanel(0)->GetCameraID(), Camera(0));

    mm->AcknowledgeRemoteAlarm();
    EXPECT_EQ(Calls("AcknowledgeAlarm"), 1);
    EXPECT_EQ(mm->GetSiteDisplayName(), Clients.Last()->GetDisplayName());
}

TEST_F(TKWMonitorModuleTest, RefusedOrIncompleteAnswersLeaveTheMonitorsAlone) {
    IKWMonitorModuleManagerPtr mm = Connect();
    TKWFarMonitor* first = mm->GetFarMonitorByIndex(0);
    TKWFarMonitor* second = mm->GetFarMonitorByIndex(1);
    // Whole saved layouts are compared as bytes, so a change in any saved field shows up.
    const std::vector<uint8_t> before = first->GetLayout()->SaveToKWData()->SaveToBytes();

    // No "Result", "Result" false, and a view answer without a layout.
    Site.RegisterProcedure("MonitorModuleMgr", "SetLayout", [](const auto&, const auto&) { return CreateKWData(); });
    Site.RegisterProcedure("MonitorModuleMgr", "SetLayoutPanel", [](const auto&, const auto&) {
        IKWDataPtr answer = CreateKWData();
        answer->WriteBoolean("Result", false);
        return answer;
    });
    // Captures the monitor pointer, which stays valid because nothing in this test refreshes the
    // list. The answer confirms the call but names a monitor without a "Layout", which SetFarView
    // has to pass over.
    Site.RegisterProcedure("MonitorModuleMgr", "SetView", [second](const auto&, const auto&) {
        IKWDataPtr answer = CreateKWData();
        answer->WriteBoolean("Result", true);
        answer->WriteKWData("View")->AddKWData()->WriteGUID("MonitorID", second->GetMonitorID());
        return answer;
    });
    auto two = TwoPanels(4.0f / 3.0f, false);
    mm->SetFarLayout(first, two.get());
    TKWLayoutItem panel(nullptr, nullptr, 0);
    mm->SetFarLayoutPanel(first, &panel, 0, Site.SiteID(), Camera(0));
    // The refusal is noticed before the IDs are set, so the caller's panel keeps its empty camera
    // ID.
    EXPECT_EQ(panel.GetCameraID(), TGUID{});
    IKWDisplayViewListPtr view = Create<TKWDisplayViewList, IKWDisplayViewList>(1, vtGlobal, "V", Site.SiteID());
    view->AddView(true, two.get(), 0, true);
    mm->SetFarView(first, view);
    EXPECT_EQ(first->GetLayout()->SaveToKWData()->SaveToBytes(), before);
    EXPECT_EQ(second->GetLayout()->GetItemCount(), 4);

    // A failing call raises and changes nothing.
    Site.RegisterProcedure("MonitorModuleMgr", "SetLayout",
                           [](const auto&, const auto&) -> IKWDataPtr { throw Exception("wall offline"); });
    // The error passes through CallConfirmed before the local layout is touched.
    EXPECT_ANY_THROW(mm->SetFarLayout(first, two.get()));
    EXPECT_EQ(first->GetLayout()->SaveToKWData()->SaveToBytes(), before);
}

// A monitor class of the application's own.
class TTaggedMonitor : public TKWFarMonitor {
public:
    using TKWFarMonitor::TKWFarMonitor;
    int32_t LayoutLoads = 0;
    // Counts loads that come through the virtual call, as SetFarView makes them; Update fills the
    // layout without it. Overriding one overload hides the other, which the using declaration
    // brings back.
    void SetLayout(const IKWDataPtr& AData) override {
        ++LayoutLoads;
        TKWFarMonitor::SetLayout(AData);
    }
    using TKWFarMonitor::SetLayout;
};

TEST_F(TKWMonitorModuleTest, RefreshFromDataListsEnabledMonitorsUntilABadGroup) {
    IKWMonitorModuleManagerPtr mm = Connect();
    const TGUID serverA = TGUID::NewGuid(), serverB = TGUID::NewGuid();
    const TGUID kept = TGUID::NewGuid(), implicit = TGUID::NewGuid(), skippedByEvent = TGUID::NewGuid();
    IKWDataPtr data = CreateKWData();
    IKWDataPtr groupA = data->WriteKWData(GUIDToAnsiString(serverA));
    // This group has one monitor for each rule: enabled, disabled, without an ID, and turned down
    // by the event. Only the first may be listed.
    groupA->AddKWData(MonitorTree("kept", kept))->WriteBoolean("Enabled", true);
    groupA->AddKWData(MonitorTree("disabled", TGUID::NewGuid()))->WriteBoolean("Enabled", false);
    groupA->AddKWData()->WriteText("Name", "no ID");
    groupA->AddKWData(MonitorTree("skip", skippedByEvent));
    data->WriteKWData(GUIDToAnsiString(TGUID::NewGuid()));  // a server without monitors
    data->WriteKWData(GUIDToAnsiString(serverB))->AddKWData(MonitorTree("implicit", implicit));
    // Placed after the good groups, so that their monitors are already listed when this name fails
    // to convert.
    data->WriteKWData("not a server")->AddKWData(MonitorTree("never", TGUID::NewGuid()));

    mm->SetCreateMonitorEvent([](const IKWDataPtr& AData, const TGUID& ASiteID, const TGUID& AServerID) {
        // Both branches become a unique_ptr<TTaggedMonitor>, which converts to the base class
        // pointer the event returns; the virtual destructor of the base makes deleting through it
        // correct.
        return AData->ReadText("Name") == "skip" ? nullptr : std::make_unique<TTaggedMonitor>(AData, ASiteID, AServerID);
    });
    EXPECT_THROW(mm->RefreshFromData(data), EConvertError);
    ASSERT_EQ(mm->GetFarMonitorCount(), 2);
    EXPECT_EQ(mm->GetFarMonitorByIndex(0)->GetMonitorID(), kept);
    EXPECT_EQ(mm->GetFarMonitorByIndex(0)->GetServerID(), serverA);
    EXPECT_EQ(mm->GetFarMonitorByIndex(1)->GetMonitorID(), implicit);
    EXPECT_EQ(mm->GetFarMonitorByIndex(1)->GetServerID(), serverB);
    // The cast succeeds only if the event built the monitor and not the manager's default.
    auto* tagged = dynamic_cast<TTaggedMonitor*>(mm->GetMonitorByID(implicit));
    ASSERT_NE(tagged, nullptr);

    // A view update reaches listed monitors only; nothing is added or removed.
    struct {
        const char* Type;  // nullptr: no "Type"
        size_t Count;
        const char* FirstName;
    } updates[] = {
        {nullptr, 2, "kept"},
        {"utNone", 2, "kept"},
        {"utView", 2, "renamed"},
        {"utMonitors", 1, "renamed"},
    };
    // The rows run in order on one manager, so each starts from the list the previous one left.
    // "renamed" arrives with the view update, and the last row rebuilds the list from a single
    // group with one monitor.
    for (const auto& u : updates) {
        SCOPED_TRACE(u.Type ? u.Type : "(none)");
        IKWDataPtr tree = CreateKWData();
        IKWDataPtr update = tree->WriteKWData("Update");
        if (u.Type) update->WriteString("Type", u.Type);
        IKWDataPtr changes = update->WriteKWData("Data");
        if (u.Type && std::string(u.Type) == "utMonitors") {
            // A rebuild expects the trees grouped under a server ID, while a view update takes
            // them flat.
            changes->WriteKWData(GUIDToAnsiString(serverA))->AddKWData(MonitorTree("renamed", kept));
        } else {
            changes->AddKWData(MonitorTree("renamed", kept));
            // The stranger has an ID that is not listed and must not be added. The tree after it
            // names a listed monitor but is disabled, so that monitor must keep the name
            // "implicit".
            changes->AddKWData(MonitorTree("stranger", TGUID::NewGuid()));
            changes->AddKWData(MonitorTree("off", implicit))->WriteBoolean("Enabled", false);
        }
        mm->RefreshFromUpdateData(tree);
        // Asserted and not just expected, because the next checks dereference monitors by index.
        ASSERT_EQ(size_t(mm->GetFarMonitorCount()), u.Count);
        EXPECT_EQ(mm->GetFarMonitorByIndex(0)->GetName(), u.FirstName);
        if (u.Count == 2) {
            EXPECT_EQ(mm->GetFarMonitorByIndex(1)->GetName(), "implicit");
        }
    }
    // Nil data empties the list; it does not mean that nothing changed.
    mm->RefreshFromData(nullptr);
    EXPECT_EQ(mm->GetFarMonitorCount(), 0);
}

TEST_F(TKWMonitorModuleTest, NotificationsGoToTheApplicationsEvent) {
    IKWMonitorModuleManagerPtr mm = Connect();
    // No event is set yet, and calling an empty std::function would throw, so this must pass
    // quietly.
    Clients.Last()->OnComponentNotification("MonitorModuleMgr", "Ignored", CreateKWData());
    std::vector<std::string> commands;
    mm->SetClientNotifyEvent([&](const std::string& ACommand, const IKWDataPtr& AData) {
        // Reading "Key" shows that the data reaches the handler along with the command.
        commands.push_back(ACommand + ":" + AData->ReadString("Key"));
    });
    IKWDataPtr data = CreateKWData();
    data->WriteString("Key", "v");
    Clients.Last()->OnComponentNotification("MonitorModuleMgr", "MonitorsChanged", data);
    // The whole list is compared, so the earlier "Ignored" notification must not have been kept
    // and delivered later.
    EXPECT_EQ(commands, (std::vector<std::string>{"MonitorsChanged:v"}));
    // The monitors stay listed after a disconnect.
    mm->BeforeDisconnect();
    EXPECT_EQ(mm->GetFarMonitorCount(), 2);
}

}  // namespace

/*
 * Runs the plate manager against a test site and checks its return values, the event texts and the
 * calls that reached the servers. The fixture seeds a text for each group, and the manager then
 * overwrites some of them when it stores a group tree. Small helpers build group trees in the
 * shape the manager walks, count logged procedure calls and read texts by code. The cases cover
 * the fetch on connecting, index limits, group edits, plates with manual entries, and a virtual
 * site.
 */
#include "clientcommon/managers/KWClientPlateRecogMgr.h"

#include <gtest/gtest.h>

#include "clientcommon/managers/KWPlateRecogCommon.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "common/KWException.h"
#include "platform/MainThread.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/fixtures/KWTestSiteClients.h"

using namespace kw;
using kw::testing::TKWTestSite;
using kw::testing::TKWTestSiteDescription;

namespace {

// The description is derived from the name, so a test can tell that it was copied too: "Lorries"
// gives "about Lorries".
IKWDataPtr Group(int32_t AIndex, const std::string& AName, int32_t AColor = 0) {
    IKWDataPtr group = CreateKWData();
    group->WriteInteger("GroupIndex", AIndex);
    group->WriteText("GroupName", std::string_view(AName));
    group->WriteInteger("GroupColor", AColor);
    group->WriteText("Description", std::string_view("about " + AName));
    return group;
}

IKWDataPtr Groups(const std::vector<IKWDataPtr>& AGroups) {
    IKWDataPtr tree = CreateKWData();
    // The groups go under "Items", where the manager looks for them, in the order given.
    IKWDataPtr items = tree->WriteKWData("Items");
    for (const auto& g : AGroups) items->AddKWData(g);
    return tree;
}

// Calls of a plate procedure on any server of the site.
size_t Calls(TKWTestSite& ASite, const std::string& AProcedure) {
    size_t n = 0;
    // Sums over all servers, so a test need not know which one took the call.
    for (size_t i = 0; i < ASite.ServerCount(); ++i)
        for (const auto& call : ASite.Server(i)->CallLog())
            if (call.ComponentID == "PlateRecogMgr" && call.Procedure == AProcedure) ++n;
    return n;
}

std::string Text(int32_t ACode) {
    std::string text;
    // The result of GetMessage is dropped, so an empty text does not show whether the message
    // exists; tests that need to know ask MessageExists.
    GetMessage(ACode, text);
    return text;
}

// The demo site with the plate lists Staff, Trucks and one whose name holds format directives.
class TKWClientPlateRecogManagerTest : public ::testing::Test {
protected:
    static TKWTestSiteDescription Description() {
        TKWTestSiteDescription description = TKWTestSiteDescription::Default();
        // The order decides the group indexes: Staff becomes 1, Trucks 2 and "Route %d" 3. Indexes
        // from 4 on have no group at first.
        description.PlateLists = {{{TGUID::NewGuid(), "Staff"}, {"AB123CD", "XY987ZT"}},
                                  {{TGUID::NewGuid(), "Trucks"}, {"TR001"}},
                                  {{TGUID::NewGuid(), "Route %d"}, {}}};
        return description;
    }
    TKWClientPlateRecogManagerTest() : Site(Description(), TKWTestSite::TOptions{"127.0.0.1", 0}) {
        InitMessagesHandler();
        // gtest builds a new fixture for each test, so each one starts from "Group 1", "Group 2"
        // and so on, whatever an earlier test renamed. A text that still reads this way was not
        // touched by the manager.
        for (int32_t n = KWLPRGroupFirst; n <= KWLPRGroupLast; ++n)
            SetMessage(KWLPRGroupMessageBase + n, "Group " + std::to_string(n));
    }
    IKWClientPlateRecogManagerPtr Manager() {
        return Clients.Manager<IKWClientPlateRecogManager>(Site, TKWSiteManagerKind::PlateRecogMgr);
    }
    // Declared before Clients and therefore destroyed after it, so the site outlives the clients
    // that use it.
    TKWTestSite Site;
    kw::testing::TKWTestSiteClients Clients;
};

// Connecting fetches the groups and renames their event texts; a name is taken literally.
TEST_F(TKWClientPlateRecogManagerTest, GroupsFetchedOnConnectRenameTheirEventTexts) {
    IKWClientPlateRecogManagerPtr plates = Manager();
    EXPECT_EQ(plates->GetGroupName(2), "Trucks");
    EXPECT_EQ(Text(0x102801), "Staff license plate found");
    EXPECT_EQ(Text(0x102802), "Trucks license plate found");
    // A server's name is no format pattern: it stays as it is whatever the arguments.
    EXPECT_EQ(GetFormattedMessage(0x102803, {7}), "Route %d license plate found");
    EXPECT_EQ(GetFormattedMessage(0x102803, {}), "Route %d license plate found");
    // The site has three plate lists, so nothing renames the fourth text.
    EXPECT_EQ(Text(0x102804), "Group 4");
    EXPECT_FALSE(plates->GetLocalLicensePlateList());  // the plate list only on demand
    EXPECT_TRUE(plates->GetDebugData()->Exists("LicensePlateGroups"));
}

TEST_F(TKWClientPlateRecogManagerTest, GroupIndexesOutsideTheRangeAreIgnored) {
    IKWClientPlateRecogManagerPtr plates = Manager();
    // Stored directly, without a server call. The entries sit on both sides of each limit: 0 and
    // 31 are outside, 30 is the last valid index, and 4 is valid but has an empty name.
    plates->SetLocalLicensePlateGroups(
        Groups({Group(0, "Zero"), Group(31, "ThirtyOne", 5), Group(3, "Trucks", 0xFF), Group(4, ""), Group(30, "Last")}));
    EXPECT_EQ(Text(0x102803), "Trucks license plate found");
    EXPECT_EQ(Text(0x102804), "Group 4");  // no name: the text stays
    // 0x1E is 30, the offset of the last group from the message base.
    EXPECT_EQ(Text(0x10281E), "Last license plate found");
    // The fixture seeds no text for 31 (0x1F), so one would exist here only if the manager had
    // written it.
    EXPECT_FALSE(MessageExists(0x10281F));
    EXPECT_EQ(Text(0x102800), "");
    // Index 5 is in range but absent, hence -1; index 4 is present without a name, hence an empty
    // name with colour 0.
    struct TCase {
        int32_t Index;
        const char* Name;
        int32_t Color;
    } cases[] = {{0, "", -1}, {31, "", -1}, {-1, "", -1}, {3, "Trucks", 0xFF}, {5, "", -1}, {4, "", 0}};
    for (const TCase& c : cases) {
        EXPECT_EQ(plates->GetGroupName(c.Index), c.Name) << c.Index;
        EXPECT_EQ(plates->GetGroupColor(c.Index), c.Color) << c.Index;
        // Colour -1 marks the rows without a group, so the same column tells whether GetGroup
        // finds one.
        EXPECT_EQ(bool(plates->GetGroup(c.Index)), c.Color != -1) << c.Index;
    }
}

TEST_F(TKWClientPlateRecogManagerTest, SetGroupNeedsTheServerAndUpdatesTheLocalCopy) {
    IKWClientPlateRecogManagerPtr plates = Manager();
    EXPECT_FALSE(plates->SetGroup(nullptr));
    EXPECT_FALSE(plates->SetGroup(Group(31, "Far")));
    // Both bad arguments were turned away before any remote call.
    EXPECT_EQ(Calls(Site, "SetLicensePlateGroup"), 0u);

    // Fetched before the edit, so the checks below can show that a reference already handed out
    // sees the new values.
    IKWDataPtr local = plates->GetGroup(2);
    EXPECT_TRUE(plates->SetGroup(Group(2, "Lorries", 0x00FF00)));
    EXPECT_EQ(plates->GetGroup(2).Get(), local.Get());  // changed in place
    EXPECT_EQ(local->ReadText("GroupName"), "Lorries");
    EXPECT_EQ(local->ReadText("Description"), "about Lorries");
    EXPECT_EQ(plates->GetGroupColor(2), 0x00FF00);
    EXPECT_EQ(Text(0x102802), "Trucks license plate found");  // texts change on refresh only

    // A group the local tree does not hold: true once the server answered, nothing local.
    EXPECT_TRUE(plates->SetGroup(Group(5, "Vans")));
    EXPECT_FALSE(plates->GetGroup(5));
    // Brings in group 5 from the server, which shows that the earlier edit was stored there, and
    // renames the texts from the new tree.
    plates->RefreshLicensePlateGroups();
    EXPECT_EQ(plates->GetGroupName(5), "Vans");
    EXPECT_EQ(Text(0x102802), "Lorries license plate found");

    // Registered only now, after the edits that had to succeed. The exception thrown on the server
    // reaches the caller as false, and the local name stays "Lorries".
    Site.RegisterProcedure("PlateRecogMgr", "SetLicensePlateGroup",
                           [](const auto&, const auto&) -> IKWDataPtr { throw Exception("refused"); });
    EXPECT_FALSE(plates->SetGroup(Group(2, "Again")));
    EXPECT_EQ(plates->GetGroupName(2), "Lorries");
}

TEST_F(TKWClientPlateRecogManagerTest, PlatesAndManualEntries) {
    IKWClientPlateRecogManagerPtr plates = Manager();
    // Refreshes on every call, because adding and deleting plates leave the stored list as it was.
    auto listed = [&] {
        std::vector<std::string> lp;
        IKWDataPtr items = plates->RefreshLicensePlateList()->ReadKWData("Items");
        for (int32_t i = 0; i < items->GetCount(); ++i) lp.push_back(items->ReadKWData(i)->ReadText("LP"));
        return lp;
    };
    // Plates come in the order of the site's lists; the third list is empty and adds nothing.
    EXPECT_EQ(listed(), (std::vector<std::string>{"AB123CD", "XY987ZT", "TR001"}));
    IKWDataPtr item = CreateKWData();
    item->WriteText("LP", std::string_view("NEW42"));
    item->WriteInteger("GroupIndex", 1);
    plates->AddLicensePlate(item);
    EXPECT_EQ(listed().back(), "NEW42");
    // The plate text alone is enough to delete the entry here; no group index is given.
    IKWDataPtr gone = CreateKWData();
    gone->WriteText("LP", std::string_view("XY987ZT"));
    plates->DeleteLicensePlate(gone);
    EXPECT_EQ(listed(), (std::vector<std::string>{"AB123CD", "TR001", "NEW42"}));

    const TGUID camera = Site.Description().Devices[0].Cameras[0].ID;
    // Starts at a value other than zero, so the check below proves that GetLastPlate overwrites it
    // even when there is no plate.
    TUTCTime when = 123;
    EXPECT_EQ(plates->GetLastPlate(Site.ServerID(1), camera, when), "");
    EXPECT_EQ(when, 0);
    plates->ManualEntry(Site.ServerID(1), camera, "HAND1");
    EXPECT_EQ(Calls(Site, "ManualEntrty"), 1u);
    EXPECT_EQ(plates->GetLastPlate(Site.ServerID(1), camera, when), "HAND1");
    EXPECT_GT(when, 0);
}

TEST_F(TKWClientPlateRecogManagerTest, VirtualSiteAsksNothing) {
    // Must precede Manager(), since connecting already fetches the groups and would otherwise add
    // to the call count checked at the end.
    Site.SetVirtualSite(true);
    IKWClientPlateRecogManagerPtr plates = Manager();
    EXPECT_FALSE(plates->RefreshLicensePlateGroups());
    IKWDataPtr list = plates->RefreshLicensePlateList();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->GetCount(), 0);
    // The empty list handed back is also the stored one, the same object and not a copy.
    EXPECT_EQ(plates->GetLocalLicensePlateList().Get(), list.Get());
    EXPECT_EQ(Calls(Site, "GetLicensePlateGroups"), 0u);
    EXPECT_EQ(Calls(Site, "GetLicensePlateList"), 0u);
}

}  // namespace

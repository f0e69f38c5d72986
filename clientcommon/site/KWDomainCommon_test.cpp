/*
 * Checks the domain tree built from a KWData tree: its shape, lookups, ordering, the replacement
 * of sites and a save and reload, and then the input that must be refused. SiteTree makes the
 * smallest tree that loads, an ID and a name, and the first test nests such trees by hand under
 * "Sites".
 */
#include "clientcommon/site/KWDomainCommon.h"

#include <gtest/gtest.h>

using namespace kw;

namespace {

IKWDataPtr SiteTree(const TGUID& AID, const std::string& AName) {
    IKWDataPtr t = CreateKWData();
    t->WriteGUID("SiteID", AID);
    t->WriteText("DisplayName", AName);
    return t;
}

TEST(TKWDomainSite, TreeShapeLookupsAndOrder) {
    TGUID rootID = TGUID::NewGuid(), a = TGUID::NewGuid(), b = TGUID::NewGuid(), grand = TGUID::NewGuid();
    IKWDataPtr root = SiteTree(rootID, "Root");
    IKWDataPtr sites = root->WriteKWData("Sites");
    // b is written before A, and the servers likewise, so the checks that A comes first show that
    // the loaded arrays are sorted and do not keep the written order.
    sites->WriteKWData(b.ToString(), SiteTree(b, "b"));
    IKWDataPtr childA = SiteTree(a, "A");
    childA->WriteKWData("Sites")->WriteKWData(grand.ToString(), SiteTree(grand, "Grand"));
    sites->WriteKWData(a.ToString(), childA);
    IKWDataPtr servers = root->WriteKWData("Servers");
    for (const char* name : {"b", "A"}) {
        IKWDataPtr s = servers->AddKWData();
        s->WriteGUID("ServerID", TGUID::NewGuid());
        s->WriteText("DisplayName", name);
        if (std::string(name) == "A") {
            s->WriteText("ExternalIP", "198.51.100.1");
            s->WriteInteger("ExternalTCPPort", 53540);
        }
    }

    IKWDomainSitePtr site = CreateDomainSite(root);
    // Levels count the root: root, A and Grand make 3, and the 4 sites are these plus b.
    EXPECT_EQ(site->GetLevelCount(), 3);
    EXPECT_EQ(site->GetTotalSiteCount(), 4);
    EXPECT_EQ(site->GetSitesArray()[0]->GetDisplayName(), "A");
    EXPECT_EQ(site->GetServersArray()[0]->GetDisplayName(), "A");
    EXPECT_EQ(site->GetSubSite(grand)->GetDisplayName(), "Grand");
    // GetChildSite looks one level down only, while GetSubSite above reached the grandchild.
    EXPECT_FALSE(site->GetChildSite(grand));
    EXPECT_EQ(site->GetSite(rootID), site);
    EXPECT_EQ(site->GetExternalAddresses(), (std::vector<TKWNetworkAddress>{{"198.51.100.1", 53540}, {}}));
    EXPECT_EQ(site->GetSitesArray()[0]->GetParentID(), TGUID{});  // as the tree says

    IKWDomainSitePtr replacement = CreateDomainSite(a, TGUID{}, "A2", "");
    EXPECT_TRUE(site->ReplaceChildSite(replacement));
    EXPECT_EQ(site->GetSitesArray()[0], replacement);
    EXPECT_EQ(replacement->GetParentID(), rootID);
    EXPECT_FALSE(site->ReplaceChildSite(CreateDomainSite(TGUID::NewGuid(), TGUID{}, "x", "")));
    EXPECT_FALSE(site->ReplaceSubSite(CreateDomainSite(TGUID::NewGuid(), TGUID{}, "x", "")));

    IKWDomainSitePtr copy = CreateDomainSite(site->SaveToKWData(true));
    // A2 came without children, so Grand left with the old A: root, A2 and b remain.
    EXPECT_EQ(copy->GetTotalSiteCount(), 3);
    EXPECT_NE(site->GetDetailsText().find("Servers: 2"), std::string::npos);
}

TEST(TKWDomainSite, TreeWithoutSiteIDIsRefused) {
    IKWDataPtr root = SiteTree(TGUID::NewGuid(), "Root");
    // The root here is valid; one nested site without an ID is enough to refuse the whole tree.
    root->WriteKWData("Sites")->AddKWData()->WriteText("DisplayName", "no ID");
    EXPECT_THROW(CreateDomainSite(root), EKWInterfacedObject);
    EXPECT_THROW(CreateDomainSite(CreateKWData()), EKWInterfacedObject);
    IKWDomainSitePtr lonely = CreateDomainSite(TGUID::NewGuid(), TGUID{}, "Lonely", "");
    EXPECT_THROW(lonely->GetSiteExternalNetworkAddress(), EKWInterfacedObject);
}

}  // namespace

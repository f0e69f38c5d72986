#include "clientcommon/managers/KWSiteManagerFactories.h"

#include <gtest/gtest.h>

#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/fixtures/KWTestSiteClients.h"

using namespace kw;
using kw::testing::TKWTestSite;
using kw::testing::TKWTestSiteDescription;

namespace {

// A kind left without a maker would leave its slot empty, and the first call on that manager
// would raise; a second installation must not undo a maker set after the first.
TEST(SiteManagerFactories, AConnectionHoldsEveryKindAndALaterMakerStays) {
    TKWTestSite site(TKWTestSiteDescription::Default(), TKWTestSite::TOptions{"127.0.0.1", 0});
    kw::testing::TKWTestSiteClients clients;
    IKWSiteConnectionPtr connection = clients.Connect(site);
    for (size_t i = 0; i < KWSiteManagerCount; ++i)
        EXPECT_TRUE(connection->Manager(TKWSiteManagerKind(i))) << "kind " << i;
    EXPECT_TRUE(connection->SoundManager());

    IPtr<IInterface> own = Create<TKWInterfacedObject, IInterface>();
    TKWSiteManagerFactory previous =
        SetSiteManagerFactory(TKWSiteManagerKind::ViewMgr, [own](const auto&, const auto&) { return own; });
    InstallSiteManagerFactories();
    EXPECT_EQ(clients.Connect(site)->Manager(TKWSiteManagerKind::ViewMgr), own);
    SetSiteManagerFactory(TKWSiteManagerKind::ViewMgr, previous);
}

}  // namespace

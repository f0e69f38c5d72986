/*
 * Keeps the site's domain tree, built from the "GetSites" answer or from this site alone, behind
 * one mutex. RefreshDomainTree must have installed a tree before the verified getters or
 * GetOwnSite can succeed; until then GetRootSite returns null.
 */
#include "clientcommon/site/KWClientDomainMgr.h"

#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "common/KWDebugOutput.h"

namespace kw {

TKWClientDomainManager::TKWClientDomainManager(const IKWSiteConnectionPtr& ASiteConnection)
    : TKWClientSiteComponent(ASiteConnection) {
    Attach();
}

IKWDomainSitePtr TKWClientDomainManager::SingleSiteTree() {
    IKWClientSiteManagerPtr site = GetSiteConnection()->SiteMgr();
    return CreateDomainSite(site->GetSiteID(), TGUID{}, site->GetSiteName(), site->GetSiteDescription());
}

void TKWClientDomainManager::RefreshDomainTree(TKWDomainMode ADomainMode) {
    IKWDomainSitePtr tree;
    if (ADomainMode == dmDomain) {
        try {
            tree = CreateDomainSite(CallRegisteredProc("GetSites", nullptr, KWCommDefaultTimeoutInSeconds));
        } catch (const std::exception& e) {
            // A failure of the call or of building the tree is logged and not passed on, so
            // AfterConnected still ends with a usable one-site tree.
            DebugPrintProcException(e);
            tree = SingleSiteTree();
        }
    } else if (ADomainMode == dmSite) {
        tree = SingleSiteTree();
    } else {
        throw EKWClientDomainManager("Invalid DomainMode");
    }
    // Taken only after the server call, so readers are not held up by it and keep seeing the
    // previous tree.
    std::lock_guard<std::mutex> guard(FLock);
    FDomainTree = tree;
}

IKWDomainSitePtr TKWClientDomainManager::GetRootSite() {
    std::lock_guard<std::mutex> guard(FLock);
    return FDomainTree;
}

IKWDomainSitePtr TKWClientDomainManager::GetVerifiedRootSite() {
    IKWDomainSitePtr root = GetRootSite();
    if (!root) throw EKWClientDomainManager("Invalid root site.");
    return root;
}

// A missing root throws even here; only the result of the lookup itself is passed on unchecked.
IKWDomainSitePtr TKWClientDomainManager::GetOwnSite() { return GetVerifiedRootSite()->GetSite(GetSiteID()); }

IKWDomainSitePtr TKWClientDomainManager::GetVerifiedOwnSite() {
    IKWDomainSitePtr own = GetOwnSite();
    if (!own) throw EKWClientDomainManager("Invalid own site.");
    return own;
}

}  // namespace kw

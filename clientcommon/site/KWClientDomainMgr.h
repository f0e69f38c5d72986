#pragma once
// The domain manager: loads the domain tree as one site sees it; a site outside any domain (or a
// server that cannot answer) gives a tree of this site alone.

#include <mutex>

#include "clientcommon/site/KWClientSiteComponent.h"
#include "clientcommon/site/KWDomainCommon.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWClientDomainManager, EKWClientSiteComponent);

enum TKWDomainMode : uint8_t { dmDomain, dmSite };

class IKWClientDomainManager : public virtual IKWClientSiteComponent {
public:
    KW_IID("{63234297-12D4-44A7-8E14-A48F28AB8843}");
    virtual IKWDomainSitePtr GetVerifiedRootSite() = 0;
    virtual IKWDomainSitePtr GetRootSite() = 0;
    virtual IKWDomainSitePtr GetVerifiedOwnSite() = 0;
    virtual IKWDomainSitePtr GetOwnSite() = 0;
    virtual void RefreshDomainTree(TKWDomainMode ADomainMode) = 0;
};

class TKWClientDomainManager : public TKWClientSiteComponent, public IKWClientDomainManager {
    KW_INTERFACES(TKWClientSiteComponent, IKWClientDomainManager)
public:
    explicit TKWClientDomainManager(const IKWSiteConnectionPtr& ASiteConnection);
    static std::string ComponentID() { return "DomainManager"; }
    std::string ClassComponentID() const override { return ComponentID(); }

    void AfterConnected() override { RefreshDomainTree(dmDomain); }
    IKWDomainSitePtr GetVerifiedRootSite() override;
    IKWDomainSitePtr GetRootSite() override;
    IKWDomainSitePtr GetVerifiedOwnSite() override;
    IKWDomainSitePtr GetOwnSite() override;
    void RefreshDomainTree(TKWDomainMode ADomainMode) override;

private:
    IKWDomainSitePtr SingleSiteTree();

    std::mutex FLock;
    IKWDomainSitePtr FDomainTree;
};

}  // namespace kw

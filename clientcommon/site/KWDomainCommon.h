#pragma once
// The domain tree: sites joined into a tree, each with its servers, that a client can browse and
// connect to site by site. Each node has its own lock; a walk releases a node's lock before it
// descends into the children.

#include <mutex>
#include <string>
#include <vector>

#include "clientcommon/transport/KWCommunication.h"
#include "clientcommon/site/KWSiteCommon.h"
#include "common/KWClasses.h"

namespace kw {

class IKWDomainSiteServer : public virtual IKWInterface {
public:
    KW_IID("{85F9407F-0DE7-43DD-B5F6-4B9737CC5D35}");
    virtual TGUID GetServerID() = 0;
    virtual std::string GetDisplayName() = 0;
    virtual std::string GetDescription() = 0;
    virtual bool GetMaster() = 0;
    virtual TKWSiteServerState GetState() = 0;
    virtual TKWNetworkAddress GetInternalAddress() = 0;
    virtual TKWNetworkAddress GetExternalAddress() = 0;
    virtual IKWDataPtr SaveToKWData(bool ARequestByClient) = 0;
    virtual void LoadFromKWData(const IKWDataPtr& AData) = 0;
};
using IKWDomainSiteServerPtr = IPtr<IKWDomainSiteServer>;

class IKWDomainSite;
using IKWDomainSitePtr = IPtr<IKWDomainSite>;

// The domain model's arrays; the site model has its own TKWSiteServerArray in KWClientSiteMgr.
namespace domain {
using TKWSiteArray = std::vector<IKWDomainSitePtr>;
using TKWSiteServerArray = std::vector<IKWDomainSiteServerPtr>;
}  // namespace domain

class IKWDomainSite : public virtual IKWInterface {
public:
    KW_IID("{9F3E0B61-5B56-4B25-984F-BBA6D310DB2E}");
    virtual TGUID GetSiteID() = 0;
    virtual std::string GetDisplayName() = 0;
    virtual void SetDisplayName(const std::string& AValue) = 0;
    virtual std::string GetDescription() = 0;
    virtual void SetDescription(const std::string& AValue) = 0;
    virtual TGUID GetParentID() = 0;
    virtual void SetParentID(const TGUID& AValue) = 0;
    virtual domain::TKWSiteArray GetSitesArray() = 0;
    virtual domain::TKWSiteServerArray GetServersArray() = 0;
    virtual std::vector<TKWNetworkAddress> GetExternalAddresses() = 0;
    virtual int32_t GetTotalSiteCount() = 0;
    virtual int32_t GetLevelCount() = 0;
    virtual IKWDataPtr SaveToKWData(bool ARequestByClient) = 0;
    virtual void LoadFromKWData(const IKWDataPtr& AData) = 0;
    virtual bool AddChildSite(const IKWDomainSitePtr& AChildSite) = 0;
    virtual bool ReplaceChildSite(const IKWDomainSitePtr& ANewChildSite) = 0;
    virtual bool ReplaceSubSite(const IKWDomainSitePtr& ANewSite) = 0;
    virtual IKWDomainSitePtr GetSite(const TGUID& ASiteID) = 0;
    virtual IKWDomainSitePtr GetChildSite(const TGUID& ASiteID) = 0;
    virtual IKWDomainSitePtr GetSubSite(const TGUID& ASiteID) = 0;
    virtual IKWDomainSiteServerPtr GetSubServer(const TGUID& AServerID) = 0;
    virtual std::string GetServerName(const TGUID& AServerID) = 0;
    virtual std::string GetChildSiteName(const TGUID& ASiteID) = 0;
    virtual TKWHostInfo GetSiteExternalHost() = 0;
    virtual TKWNetworkAddress GetSiteExternalNetworkAddress() = 0;
    virtual std::string GetDetailsText() = 0;
};

// Domain site tree: "SiteID", "ParentID", "DisplayName", "Description", "Servers", "Sites".
// A tree without a site ID raises "Invalid SiteID".
IKWDomainSitePtr CreateDomainSite(const IKWDataPtr& AData);
IKWDomainSitePtr CreateDomainSite(const TGUID& ASiteID, const TGUID& AParentID, const std::string& ADisplayName,
                                  const std::string& ADescription);
IKWDomainSiteServerPtr CreateDomainSiteServer(const IKWDataPtr& AData);

}  // namespace kw

#pragma once
// The site manager: what the servers say about the site as a whole (ID, name, description, site
// switches, master server), its servers with their addresses, state and features, and the
// clients logged in to the site. It is the first manager of every site connection.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "clientcommon/site/KWClientSiteComponent.h"
#include "clientcommon/site/KWSiteCommon.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWClientSiteManager, EKWClientSiteComponent);

using TKWOnSiteNameChange = std::function<void(const TGUID& ASiteID)>;

class IKWSiteObject : public virtual IKWInterface {
public:
    KW_IID("{7AA863D5-960C-42A4-B889-93C05098D049}");
    virtual TGUID GetItemID() = 0;
    virtual std::string GetName() = 0;
    virtual std::string GetDescription() = 0;
    virtual void LoadFromKWData(const IKWDataPtr& AData) = 0;
};

class IKWSiteServer : public virtual IKWSiteObject {
public:
    KW_IID("{334B1F40-D33E-4E52-83CA-32C86FFFB3AC}");
    virtual bool GetMaster() = 0;
    virtual TKWSiteServerState GetState() = 0;
    virtual TKWNetworkAddress GetInternalAddress() = 0;
    virtual TKWNetworkAddress GetExternalAddress() = 0;
    virtual TKWServerFeatures GetFeatures() = 0;
};
using IKWSiteServerPtr = IPtr<IKWSiteServer>;

class IKWSiteClient : public virtual IKWSiteObject {
public:
    KW_IID("{9EAE45B1-1B35-47E7-94FD-2F8B1DB993CB}");
    virtual TGUID GetHostID() = 0;
    virtual int64_t GetLoginTime() = 0;
    virtual TKWNetworkAddress GetNetworkAddress() = 0;
    virtual std::string GetClientVersion() = 0;
    virtual TGUID GetRoleID() = 0;
    virtual std::string GetRoleName() = 0;
    virtual TGUID GetServerID() = 0;
    virtual void SetServerID(const TGUID& AServerID) = 0;
    virtual std::string GetServerName() = 0;
    virtual void SetServerName(const std::string& AServerName) = 0;
};
using IKWSiteClientPtr = IPtr<IKWSiteClient>;

// The site model's arrays; the domain model has its own TKWSiteServerArray in KWDomainCommon.
namespace sitemgr {
using TKWSiteServerArray = std::vector<IKWSiteServerPtr>;
using TKWSiteClientArray = std::vector<IKWSiteClientPtr>;
}  // namespace sitemgr

// Server tree: "ServerID", "DisplayName", "Description", "Master", "State", "IP"/"TCPPort",
// "ExternalIP"/"ExternalTCPPort", "Features", "Version" (the program version when the features have none).
IKWSiteServerPtr CreateSiteServer(const IKWDataPtr& AData);
// Client tree: "HostID", "UserID", "LoginName", "DisplayName", "LoginTime", "IP"/"TCPPort",
// "ClientProgramVersion", "RoleID", "RoleName".
IKWSiteClientPtr CreateSiteClient(const IKWDataPtr& AData);

class IKWClientSiteManager : public virtual IKWClientSiteComponent {
public:
    KW_IID("{3D6DE1E1-85C8-4E63-9E08-B05CF258ADCF}");
    virtual void RefreshSiteData() = 0;
    virtual void RefreshSiteFromKWData(const IKWDataPtr& AData) = 0;
    virtual void RefreshSiteServers() = 0;
    virtual void RefreshSiteClients() = 0;
    virtual std::string GetSiteName() = 0;
    virtual std::string GetSiteDescription() = 0;
    virtual bool GetTimeSynchronization() = 0;
    virtual bool GetMeteredExternalConnection() = 0;
    virtual TGUID GetMasterServerID() = 0;
    virtual IKWSiteServerPtr GetMasterServer() = 0;
    virtual TKWOnSiteNameChange GetOnSiteNameChange() = 0;
    virtual void SetOnSiteNameChange(TKWOnSiteNameChange AEvent) = 0;
    virtual IKWSiteServerPtr GetServer(const TGUID& AServerID) = 0;
    virtual IKWSiteServerPtr GetVerifiedServer(const TGUID& AServerID) = 0;
    virtual std::string GetServerName(const TGUID& AServerID) = 0;
    virtual sitemgr::TKWSiteServerArray GetServers() = 0;
    virtual sitemgr::TKWSiteClientArray GetClients() = 0;
    virtual sitemgr::TKWSiteClientArray GetClientsByServerID(const TGUID& AServerID) = 0;
};

class TKWClientSiteManager : public TKWClientSiteComponent, public IKWClientSiteManager {
    KW_INTERFACES(TKWClientSiteComponent, IKWClientSiteManager)
public:
    explicit TKWClientSiteManager(const IKWSiteConnectionPtr& ASiteConnection);
    static std::string ComponentID() { return "SiteManager"; }
    std::string ClassComponentID() const override { return ComponentID(); }

    TGUID GetSiteID() override;
    bool GetVirtualSite() override;
    void AfterConnected() override;

    void RefreshSiteData() override;
    void RefreshSiteFromKWData(const IKWDataPtr& AData) override;
    void RefreshSiteServers() override;
    void RefreshSiteClients() override;
    std::string GetSiteName() override;
    std::string GetSiteDescription() override;
    bool GetTimeSynchronization() override;
    bool GetMeteredExternalConnection() override;
    TGUID GetMasterServerID() override;
    IKWSiteServerPtr GetMasterServer() override { return GetServer(GetMasterServerID()); }
    TKWOnSiteNameChange GetOnSiteNameChange() override;
    void SetOnSiteNameChange(TKWOnSiteNameChange AEvent) override;
    IKWSiteServerPtr GetServer(const TGUID& AServerID) override;
    IKWSiteServerPtr GetVerifiedServer(const TGUID& AServerID) override;
    std::string GetServerName(const TGUID& AServerID) override;
    sitemgr::TKWSiteServerArray GetServers() override;
    sitemgr::TKWSiteClientArray GetClients() override;
    sitemgr::TKWSiteClientArray GetClientsByServerID(const TGUID& AServerID) override;

private:
    void RebuildServers(const IKWDataPtr& AServers);

    std::mutex FValuesLock;
    TGUID FSiteID;
    std::string FSiteName;
    std::string FSiteDescription;
    bool FTimeSynchronization = false;
    bool FMeteredExternalConnection = false;
    bool FVirtualSite = false;
    TGUID FMasterServerID;
    std::mutex FServersLock;
    sitemgr::TKWSiteServerArray FServers;  // sorted by name
    std::mutex FClientsLock;
    sitemgr::TKWSiteClientArray FClients;
    std::mutex FOnSiteNameChangeLock;
    TKWOnSiteNameChange FOnSiteNameChange;
};

// The nested trees of a tree, in order (items of other types are skipped).
std::vector<IKWDataPtr> NestedTrees(const IKWDataPtr& AData);
// The nested tree of that name, or none (the tree is not changed).
IKWDataPtr FindSubTree(const IKWDataPtr& AData, std::string_view AName);
// Orders names without regard to ASCII letter case.
bool NameLessNoCase(const std::string& A, const std::string& B);

}  // namespace kw

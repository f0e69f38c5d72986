#include "clientcommon/site/KWDomainCommon.h"

#include <algorithm>

#include "clientcommon/site/KWClientSiteMgr.h"
#include "common/KWDebugOutput.h"
#include "common/KWStrings.h"
#include "resources/KWResourceString.h"
#include "resources/KWResourceStrings.h"

namespace kw {

namespace {

// A getter that copies its field under the node's lock.
#define KW_LOCKED(T, Name, Field)                       \
    T Name() override {                                 \
        std::lock_guard<std::recursive_mutex> g(FLock); \
        return Field;                                   \
    }

class TKWDomainSiteServer : public TKWInterfacedObject, public IKWDomainSiteServer {
    KW_INTERFACES(TKWInterfacedObject, IKWDomainSiteServer)
public:
    explicit TKWDomainSiteServer(const IKWDataPtr& AData) { LoadFromKWData(AData); }
    KW_LOCKED(TGUID, GetServerID, FServerID)
    KW_LOCKED(std::string, GetDisplayName, FDisplayName)
    KW_LOCKED(std::string, GetDescription, FDescription)
    KW_LOCKED(bool, GetMaster, FMaster)
    KW_LOCKED(TKWSiteServerState, GetState, FState)
    KW_LOCKED(TKWNetworkAddress, GetInternalAddress, FInternal)
    KW_LOCKED(TKWNetworkAddress, GetExternalAddress, FExternal)
    IKWDataPtr SaveToKWData(bool ARequestByClient) override {
        std::lock_guard<std::recursive_mutex> g(FLock);
        IKWDataPtr data = CreateKWData();
        data->WriteGUID("ServerID", FServerID);
        data->WriteText("DisplayName", FDisplayName);
        data->WriteText("Description", FDescription);
        data->WriteBoolean("Master", FMaster);
        if (ARequestByClient) data->WriteEnum("State", TypeInfo<TKWSiteServerState>(), FState);
        data->WriteText("IP", FInternal.IP);
        data->WriteInteger("TCPPort", FInternal.TCPPort);
        data->WriteText("ExternalIP", FExternal.IP);
        data->WriteInteger("ExternalTCPPort", FExternal.TCPPort);
        return data;
    }
    void LoadFromKWData(const IKWDataPtr& AData) override {
        std::lock_guard<std::recursive_mutex> g(FLock);
        FServerID = AData->ReadGUID("ServerID", TGUID{});
        FDisplayName = AData->ReadText("DisplayName");
        FDescription = AData->ReadText("Description");
        FMaster = AData->ReadBoolean("Master", false);
        FState = static_cast<TKWSiteServerState>(AData->ReadEnumDef("State", TypeInfo<TKWSiteServerState>(), ssDisconnected));
        FInternal = {AData->ReadText("IP"), AData->ReadInteger("TCPPort", 0)};
        FExternal = {AData->ReadText("ExternalIP"), AData->ReadInteger("ExternalTCPPort", 0)};
    }
    IKWDataPtr GetDebugData() override {
        IKWDataPtr data = TKWInterfacedObject::GetDebugData();
        data->AppendDataFrom(SaveToKWData(true));
        return data;
    }

private:
    std::recursive_mutex FLock;
    TGUID FServerID;
    std::string FDisplayName, FDescription;
    bool FMaster = false;
    TKWSiteServerState FState = ssDisconnected;
    TKWNetworkAddress FInternal, FExternal;
};

class TKWDomainSite : public TKWInterfacedObject, public IKWDomainSite {
    KW_INTERFACES(TKWInterfacedObject, IKWDomainSite)
public:
    TKWDomainSite(const TGUID& ASiteID, const TGUID& AParentID, const std::string& ADisplayName, const std::string& ADescription)
        : FSiteID(ASiteID), FParentID(AParentID), FDisplayName(ADisplayName), FDescription(ADescription) {}
    explicit TKWDomainSite(const IKWDataPtr& AData) { LoadFromKWData(AData); }

    KW_LOCKED(TGUID, GetSiteID, FSiteID)
    KW_LOCKED(std::string, GetDisplayName, FDisplayName)
    KW_LOCKED(std::string, GetDescription, FDescription)
    KW_LOCKED(TGUID, GetParentID, FParentID)
    KW_LOCKED(domain::TKWSiteArray, GetSitesArray, FSites)
    KW_LOCKED(domain::TKWSiteServerArray, GetServersArray, FServers)
    void SetDisplayName(const std::string& AValue) override {
        std::lock_guard<std::recursive_mutex> g(FLock);
        FDisplayName = AValue;
    }
    void SetDescription(const std::string& AValue) override {
        std::lock_guard<std::recursive_mutex> g(FLock);
        FDescription = AValue;
    }
    void SetParentID(const TGUID& AValue) override {
        std::lock_guard<std::recursive_mutex> g(FLock);
        FParentID = AValue;
    }
    std::vector<TKWNetworkAddress> GetExternalAddresses() override {
        std::vector<TKWNetworkAddress> result;
        for (const auto& server : GetServersArray()) result.push_back(server->GetExternalAddress());
        return result;
    }
    int32_t GetTotalSiteCount() override {
        int32_t count = 1;
        for (const auto& child : GetSitesArray()) count += child->GetTotalSiteCount();
        return count;
    }
    int32_t GetLevelCount() override {
        int32_t deepest = 0;
        for (const auto& child : GetSitesArray()) deepest = std::max(deepest, child->GetLevelCount());
        return 1 + deepest;
    }
    IKWDataPtr SaveToKWData(bool ARequestByClient) override {
        IKWDataPtr data = CreateKWData();
        {
            std::lock_guard<std::recursive_mutex> g(FLock);
            data->WriteGUID("SiteID", FSiteID);
            data->WriteGUID("ParentID", FParentID);
            data->WriteText("DisplayName", FDisplayName);
            data->WriteText("Description", FDescription);
        }
        IKWDataPtr servers = data->WriteKWData("Servers");
        for (const auto& server : GetServersArray()) servers->WriteKWData(server->GetServerID().ToString(), server->SaveToKWData(ARequestByClient));
        IKWDataPtr sites = data->WriteKWData("Sites");
        for (const auto& child : GetSitesArray()) sites->WriteKWData(child->GetSiteID().ToString(), child->SaveToKWData(ARequestByClient));
        return data;
    }
    void LoadFromKWData(const IKWDataPtr& AData) override {
        TGUID siteID = AData ? AData->ReadGUID("SiteID", TGUID{}) : TGUID{};
        if (siteID.IsEmpty()) throw EKWInterfacedObject("Invalid SiteID");
        domain::TKWSiteServerArray servers;
        for (const auto& tree : NestedTrees(FindSubTree(AData, "Servers"))) servers.push_back(CreateDomainSiteServer(tree));
        std::stable_sort(servers.begin(), servers.end(), [](const auto& a, const auto& b) {
            return NameLessNoCase(a->GetDisplayName(), b->GetDisplayName());
        });
        domain::TKWSiteArray sites;
        for (const auto& tree : NestedTrees(FindSubTree(AData, "Sites"))) sites.push_back(CreateDomainSite(tree));
        std::stable_sort(sites.begin(), sites.end(), [](const auto& a, const auto& b) {
            return NameLessNoCase(a->GetDisplayName(), b->GetDisplayName());
        });
        std::lock_guard<std::recursive_mutex> g(FLock);
        FSiteID = siteID;
        FParentID = AData->ReadGUID("ParentID", TGUID{});
        FDisplayName = AData->ReadText("DisplayName");
        FDescription = AData->ReadText("Description");
        FServers = std::move(servers);
        FSites = std::move(sites);
    }
    bool AddChildSite(const IKWDomainSitePtr& AChildSite) override {
        if (!AChildSite) {
            DebugPrint("Cannot add child site, not assigned.");
            return false;
        }
        std::lock_guard<std::recursive_mutex> g(FLock);
        std::erase_if(FSites, [&](const IKWDomainSitePtr& s) { return s->GetSiteID() == AChildSite->GetSiteID(); });
        FSites.push_back(AChildSite);
        AChildSite->SetParentID(FSiteID);
        return true;
    }
    bool ReplaceChildSite(const IKWDomainSitePtr& ANewChildSite) override {
        if (!ANewChildSite) return Fail("Cannot replace child site, not assigned.");
        TGUID id = ANewChildSite->GetSiteID();
        if (id.IsEmpty()) return Fail("Cannot replace child site, null SiteID.");
        std::lock_guard<std::recursive_mutex> g(FLock);
        for (auto& child : FSites)
            if (child->GetSiteID() == id) {
                ANewChildSite->SetParentID(FSiteID);
                child = ANewChildSite;
                return true;
            }
        return Fail("Cannot replace child site, invalid SiteID.");
    }
    bool ReplaceSubSite(const IKWDomainSitePtr& ANewSite) override {
        if (!ANewSite) return Fail("Cannot replace site, not assigned.");
        TGUID parent = ANewSite->GetParentID();
        if (parent.IsEmpty()) return Fail("Cannot replace site, invalid ParentID.");
        IKWDomainSitePtr site = GetSite(parent);
        return site && site->ReplaceChildSite(ANewSite);
    }
    IKWDomainSitePtr GetSite(const TGUID& ASiteID) override {
        if (GetSiteID() == ASiteID) return IKWDomainSitePtr(this);
        return GetSubSite(ASiteID);
    }
    IKWDomainSitePtr GetChildSite(const TGUID& ASiteID) override {
        for (const auto& child : GetSitesArray())
            if (child->GetSiteID() == ASiteID) return child;
        return nullptr;
    }
    IKWDomainSitePtr GetSubSite(const TGUID& ASiteID) override {
        if (IKWDomainSitePtr child = GetChildSite(ASiteID)) return child;
        for (const auto& child : GetSitesArray())
            if (IKWDomainSitePtr found = child->GetSubSite(ASiteID)) return found;
        return nullptr;
    }
    IKWDomainSiteServerPtr GetSubServer(const TGUID& AServerID) override {
        for (const auto& server : GetServersArray())
            if (server->GetServerID() == AServerID) return server;
        for (const auto& child : GetSitesArray())
            if (IKWDomainSiteServerPtr found = child->GetSubServer(AServerID)) return found;
        return nullptr;
    }
    std::string GetServerName(const TGUID& AServerID) override {
        for (const auto& server : GetServersArray())
            if (server->GetServerID() == AServerID) return server->GetDisplayName();
        return {};
    }
    std::string GetChildSiteName(const TGUID& ASiteID) override {
        IKWDomainSitePtr child = GetChildSite(ASiteID);
        return child ? child->GetDisplayName() : std::string();
    }
    TKWHostInfo GetSiteExternalHost() override {
        IKWDomainSiteServerPtr server = RandomServer();
        return {server->GetServerID(), server->GetExternalAddress()};
    }
    TKWNetworkAddress GetSiteExternalNetworkAddress() override { return RandomServer()->GetExternalAddress(); }
    std::string GetDetailsText() override {
        return GetDisplayName() + "\r\n" + GetDescription() + "\r\n" + LoadResString(rsDomainServersText) + " " +
               std::to_string(GetServersArray().size()) + "\r\n" + LoadResString(rsDomainChildSitesText) + " " +
               std::to_string(GetSitesArray().size());
    }
    IKWDataPtr GetDebugData() override {
        IKWDataPtr data = TKWInterfacedObject::GetDebugData();
        data->AppendDataFrom(SaveToKWData(true));
        return data;
    }

private:
    static bool Fail(const char* AText) {
        DebugPrint(AText);
        return false;
    }
    IKWDomainSiteServerPtr RandomServer() {
        domain::TKWSiteServerArray servers = GetServersArray();
        if (servers.empty()) throw EKWInterfacedObject("Invalid servers count.");
        return servers[RandomIndex(servers.size())];
    }

    std::recursive_mutex FLock;
    TGUID FSiteID, FParentID;
    std::string FDisplayName, FDescription;
    domain::TKWSiteArray FSites;
    domain::TKWSiteServerArray FServers;
};

#undef KW_LOCKED

}  // namespace

IKWDomainSitePtr CreateDomainSite(const IKWDataPtr& AData) { return Create<TKWDomainSite, IKWDomainSite>(AData); }
IKWDomainSitePtr CreateDomainSite(const TGUID& ASiteID, const TGUID& AParentID, const std::string& ADisplayName,
                                  const std::string& ADescription) {
    return Create<TKWDomainSite, IKWDomainSite>(ASiteID, AParentID, ADisplayName, ADescription);
}
IKWDomainSiteServerPtr CreateDomainSiteServer(const IKWDataPtr& AData) {
    return Create<TKWDomainSiteServer, IKWDomainSiteServer>(AData);
}

}  // namespace kw

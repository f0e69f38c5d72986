/*
 * Turns trees received from the servers into cached site values, server objects and client
 * objects, and hands out copies of them. RefreshSiteData, RefreshSiteServers and
 * RefreshSiteClients ask the servers; RefreshSiteFromKWData takes a site tree that is already at
 * hand. Values, servers, clients and the name change handler each have their own mutex, and no
 * remote call or handler runs while one is held. Refresh the servers before the clients, because a
 * client's server name is looked up in the server list when the client is built.
 */
#include "clientcommon/site/KWClientSiteMgr.h"

#include <algorithm>

#include "clientcommon/site/KWSiteConnection.h"
#include "common/KWDebugOutput.h"

namespace kw {

// A null tree gives an empty vector, so the result of FindSubTree can be passed on without a
// check.
std::vector<IKWDataPtr> NestedTrees(const IKWDataPtr& AData) {
    std::vector<IKWDataPtr> trees;
    if (!AData) return trees;
    for (int32_t i = 0; i < AData->GetCount(); ++i)
        if (AData->GetDataTypeByIndex(i) == dtKWData) trees.push_back(AData->ReadKWData(i));
    return trees;
}

// An item of that name with another data type counts as absent. The index is tested first because
// a negative one must not reach GetDataTypeByIndex.
IKWDataPtr FindSubTree(const IKWDataPtr& AData, std::string_view AName) {
    if (!AData) return nullptr;
    int32_t i = AData->IndexOf(AName);
    if (i < 0 || AData->GetDataTypeByIndex(i) != dtKWData) return nullptr;
    return AData->ReadKWData(i);
}

// "alpha" sorts before "Beta" because 'a' (97) is compared with the folded 'b' (98), not with 'B'
// (66). Names that differ only in case are equal in both directions, and a name that is a prefix
// of another comes first.
bool NameLessNoCase(const std::string& A, const std::string& B) {
    return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(), [](char a, char b) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        // Compared as unsigned, so bytes above 127 sort after ASCII whether or not the platform's
        // char is signed.
        return static_cast<unsigned char>(fold(a)) < static_cast<unsigned char>(fold(b));
    });
}

namespace {

class TKWSiteServer : public TKWInterfacedObject, public IKWSiteServer {
    KW_INTERFACES(TKWInterfacedObject, IKWSiteObject, IKWSiteServer)
public:
    explicit TKWSiteServer(const IKWDataPtr& AData) { LoadFromKWData(AData); }
    TGUID GetItemID() override { return FItemID; }
    std::string GetName() override { return FName; }
    std::string GetDescription() override { return FDescription; }
    // Overwrites the fields with what the tree holds. A missing ID, state or port falls back to
    // the default given here, not to the earlier value, unlike in RefreshSiteFromKWData. AData
    // must not be null.
    void LoadFromKWData(const IKWDataPtr& AData) override {
        FItemID = AData->ReadGUID("ServerID", TGUID{});
        FName = AData->ReadText("DisplayName");
        FDescription = AData->ReadText("Description");
        FMaster = AData->ReadBoolean("Master", false);
        FState = static_cast<TKWSiteServerState>(
            AData->ReadEnumDef("State", TypeInfo<TKWSiteServerState>(), ssDisconnected));
        FInternalAddress = {AData->ReadText("IP"), AData->ReadInteger("TCPPort", 0)};
        FExternalAddress = {AData->ReadText("ExternalIP"), AData->ReadInteger("ExternalTCPPort", 0)};
        FFeatures.LoadFromKWData(FindSubTree(AData, "Features"));
        // Must follow the load of the features: the server's own "Version" is used only when they
        // brought no program version.
        if (FFeatures.ProgramVersion.empty()) FFeatures.ProgramVersion = AData->ReadText("Version");
    }
    bool GetMaster() override { return FMaster; }
    TKWSiteServerState GetState() override { return FState; }
    TKWNetworkAddress GetInternalAddress() override { return FInternalAddress; }
    TKWNetworkAddress GetExternalAddress() override { return FExternalAddress; }
    TKWServerFeatures GetFeatures() override { return FFeatures; }

private:
    TGUID FItemID;
    std::string FName, FDescription;
    bool FMaster = false;
    TKWSiteServerState FState = ssDisconnected;
    TKWNetworkAddress FInternalAddress, FExternalAddress;
    TKWServerFeatures FFeatures;
};

class TKWSiteClient : public TKWInterfacedObject, public IKWSiteClient {
    KW_INTERFACES(TKWInterfacedObject, IKWSiteObject, IKWSiteClient)
public:
    explicit TKWSiteClient(const IKWDataPtr& AData) { LoadFromKWData(AData); }
    TGUID GetItemID() override { return FItemID; }
    std::string GetName() override { return FName; }
    std::string GetDescription() override { return FDescription; }
    // The name is the login name and the description is the display name, while for a server the
    // display name is the name. The server's ID and name are not in this tree, so a load leaves
    // them alone; RefreshSiteClients sets them.
    void LoadFromKWData(const IKWDataPtr& AData) override {
        FHostID = AData->ReadGUID("HostID", TGUID{});
        FItemID = AData->ReadGUID("UserID", TGUID{});
        FName = AData->ReadText("LoginName");
        FDescription = AData->ReadText("DisplayName");
        FLoginTime = AData->ReadUTCTime("LoginTime", 0);
        FNetworkAddress = {AData->ReadText("IP"), AData->ReadInteger("TCPPort", 0)};
        FClientVersion = AData->ReadText("ClientProgramVersion");
        FRoleID = AData->ReadGUID("RoleID", TGUID{});
        FRoleName = AData->ReadText("RoleName");
    }
    TGUID GetHostID() override { return FHostID; }
    int64_t GetLoginTime() override { return FLoginTime; }
    TKWNetworkAddress GetNetworkAddress() override { return FNetworkAddress; }
    std::string GetClientVersion() override { return FClientVersion; }
    TGUID GetRoleID() override { return FRoleID; }
    std::string GetRoleName() override { return FRoleName; }
    TGUID GetServerID() override { return FServerID; }
    void SetServerID(const TGUID& AServerID) override { FServerID = AServerID; }
    std::string GetServerName() override { return FServerName; }
    void SetServerName(const std::string& AServerName) override { FServerName = AServerName; }

private:
    TGUID FItemID, FHostID, FRoleID, FServerID;
    std::string FName, FDescription, FClientVersion, FRoleName, FServerName;
    int64_t FLoginTime = 0;
    TKWNetworkAddress FNetworkAddress;
};

}  // namespace

IKWSiteServerPtr CreateSiteServer(const IKWDataPtr& AData) { return Create<TKWSiteServer, IKWSiteServer>(AData); }
IKWSiteClientPtr CreateSiteClient(const IKWDataPtr& AData) { return Create<TKWSiteClient, IKWSiteClient>(AData); }

TKWClientSiteManager::TKWClientSiteManager(const IKWSiteConnectionPtr& ASiteConnection)
    : TKWClientSiteComponent(ASiteConnection) {
    Attach();
}

TGUID TKWClientSiteManager::GetSiteID() {
    std::lock_guard<std::mutex> guard(FValuesLock);
    return FSiteID;
}

bool TKWClientSiteManager::GetVirtualSite() {
    std::lock_guard<std::mutex> guard(FValuesLock);
    return FVirtualSite;
}

// A failed refresh is logged and goes no further, so the site stays connected with the values it
// had.
void TKWClientSiteManager::AfterConnected() {
    try {
        RefreshSiteData();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TKWClientSiteManager::RefreshSiteData() {
    IKWDataPtr answer = CallRegisteredProc("GetSiteInfo", nullptr, KWCommDefaultTimeoutInSeconds);
    // The answer goes to the site connection, not straight into the fields here.
    GetSiteConnection()->LoadSiteInfoFromKWData(answer);
}

// Takes over a whole or partial site tree; a null one changes nothing.
void TKWClientSiteManager::RefreshSiteFromKWData(const IKWDataPtr& AData) {
    if (!AData) return;
    bool nameChanged;
    TGUID siteID;
    {
        std::lock_guard<std::mutex> guard(FValuesLock);
        // The present value is the default of each read, so an item missing from the tree keeps
        // what is known. A tree with just a "DisplayName" changes the name and leaves the ID,
        // description and switches as they were.
        FSiteID = AData->ReadGUID("SiteID", FSiteID);
        std::string name = AData->ReadText("DisplayName", FSiteName);
        std::string description = AData->ReadText("Description", FSiteDescription);
        // Must be worked out before the two fields are overwritten. A new description alone also
        // counts as a change.
        nameChanged = name != FSiteName || description != FSiteDescription;
        FSiteName = name;
        FSiteDescription = description;
        FTimeSynchronization = AData->ReadBoolean("TimeSynchronization", FTimeSynchronization);
        FMeteredExternalConnection = AData->ReadBoolean("MeteredExternalConnection", FMeteredExternalConnection);
        FVirtualSite = AData->ReadBoolean("VirtualSite", FVirtualSite);
        FMasterServerID = AData->ReadGUID("MasterID", FMasterServerID);
        // Copied out because the handler is called after the lock is released. The mutex is not
        // recursive, so a handler that calls GetSiteName must not find it held by its own thread.
        siteID = FSiteID;
    }
    // Done before the handler runs, so the handler already sees the new server list.
    RebuildServers(FindSubTree(AData, "Servers"));
    if (nameChanged) {
        TKWOnSiteNameChange handler = GetOnSiteNameChange();
        if (handler) handler(siteID);
    }
}

// Replaces the whole list, but no nested trees means no news: a site tree without "Servers" leaves
// the known servers in place.
void TKWClientSiteManager::RebuildServers(const IKWDataPtr& AServers) {
    std::vector<IKWDataPtr> trees = NestedTrees(AServers);
    if (trees.empty()) return;
    sitemgr::TKWSiteServerArray servers;
    // Built and sorted outside the lock. If one tree throws, FServers is still the old list.
    for (const auto& tree : trees) servers.push_back(CreateSiteServer(tree));
    // Stable, so servers whose names differ only in case keep the order in which they were sent.
    std::stable_sort(servers.begin(), servers.end(),
                     [](const IKWSiteServerPtr& a, const IKWSiteServerPtr& b) { return NameLessNoCase(a->GetName(), b->GetName()); });
    std::lock_guard<std::mutex> guard(FServersLock);
    FServers = std::move(servers);
}

void TKWClientSiteManager::RefreshSiteServers() {
    RebuildServers(CallRegisteredProc("GetServers", nullptr, KWCommDefaultTimeoutInSeconds));
}

// The answer holds one item per server, named by the server's ID, with the client trees nested
// inside. Two items with three and one clients give a list of four. Unlike the servers, an empty
// or null answer empties the list.
void TKWClientSiteManager::RefreshSiteClients() {
    IKWDataPtr answer = CallRegisteredProc("GetSiteClients", nullptr, KWCommDefaultTimeoutInSeconds);
    sitemgr::TKWSiteClientArray clients;
    for (int32_t i = 0; answer && i < answer->GetCount(); ++i) {
        if (answer->GetDataTypeByIndex(i) != dtKWData) continue;
        TGUID serverID;
        TGUID::TryParse(answer->GetName(i), serverID);
        // Looked up once per item and stored in each client, so a later rename of the server does
        // not reach clients already built. An unknown server gives an empty name.
        std::string serverName = GetServerName(serverID);
        for (const auto& tree : NestedTrees(answer->ReadKWData(i))) {
            IKWSiteClientPtr client = CreateSiteClient(tree);
            client->SetServerID(serverID);
            client->SetServerName(serverName);
            clients.push_back(client);
        }
    }
    std::lock_guard<std::mutex> guard(FClientsLock);
    FClients = std::move(clients);
}

// Returns a copy made under the lock, so a refresh on another thread cannot change the string
// while the caller reads it.
std::string TKWClientSiteManager::GetSiteName() {
    std::lock_guard<std::mutex> guard(FValuesLock);
    return FSiteName;
}

std::string TKWClientSiteManager::GetSiteDescription() {
    std::lock_guard<std::mutex> guard(FValuesLock);
    return FSiteDescription;
}

bool TKWClientSiteManager::GetTimeSynchronization() {
    std::lock_guard<std::mutex> guard(FValuesLock);
    return FTimeSynchronization;
}

bool TKWClientSiteManager::GetMeteredExternalConnection() {
    std::lock_guard<std::mutex> guard(FValuesLock);
    return FMeteredExternalConnection;
}

TGUID TKWClientSiteManager::GetMasterServerID() {
    std::lock_guard<std::mutex> guard(FValuesLock);
    return FMasterServerID;
}

// Hands out a copy, which lets RefreshSiteFromKWData call the handler without holding this lock.
TKWOnSiteNameChange TKWClientSiteManager::GetOnSiteNameChange() {
    std::lock_guard<std::mutex> guard(FOnSiteNameChangeLock);
    return FOnSiteNameChange;
}

void TKWClientSiteManager::SetOnSiteNameChange(TKWOnSiteNameChange AEvent) {
    std::lock_guard<std::mutex> guard(FOnSiteNameChangeLock);
    FOnSiteNameChange = std::move(AEvent);
}

// Null when the ID is not listed. A server returned here stays usable after a refresh has replaced
// the list, as the pointer keeps it alive.
IKWSiteServerPtr TKWClientSiteManager::GetServer(const TGUID& AServerID) {
    std::lock_guard<std::mutex> guard(FServersLock);
    for (const auto& server : FServers)
        if (server->GetItemID() == AServerID) return server;
    return nullptr;
}

// For callers that cannot go on without the server: throws where GetServer returns null.
IKWSiteServerPtr TKWClientSiteManager::GetVerifiedServer(const TGUID& AServerID) {
    IKWSiteServerPtr server = GetServer(AServerID);
    if (!server) throw EKWClientSiteManager("Invalid ServerID.");
    return server;
}

std::string TKWClientSiteManager::GetServerName(const TGUID& AServerID) {
    IKWSiteServerPtr server = GetServer(AServerID);
    return server ? server->GetName() : std::string();
}

// The array is a copy, but its pointers lead to the same server objects the manager holds.
sitemgr::TKWSiteServerArray TKWClientSiteManager::GetServers() {
    std::lock_guard<std::mutex> guard(FServersLock);
    return FServers;
}

sitemgr::TKWSiteClientArray TKWClientSiteManager::GetClients() {
    std::lock_guard<std::mutex> guard(FClientsLock);
    return FClients;
}

sitemgr::TKWSiteClientArray TKWClientSiteManager::GetClientsByServerID(const TGUID& AServerID) {
    sitemgr::TKWSiteClientArray result;
    // Walks a copy of the list, so FClientsLock is not held during the search. The matches keep
    // their order.
    for (const auto& client : GetClients())
        if (client->GetServerID() == AServerID) result.push_back(client);
    return result;
}

}  // namespace kw

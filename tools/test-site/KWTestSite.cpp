/*
 * Plays a whole site in one process: several servers whose handlers build their answers from one
 * shared state. The constructors create the servers first, then register the procedures on them; a
 * request passes the access check, is counted, and gets a tree built or cloned from the current
 * state. Setters change that state at run time, and changes to devices and cameras also notify the
 * clients. FLock guards the state the answers read and is not recursive, so helpers such as
 * SiteTree, OwnRole, Users and HasRight, which take it themselves, must be called without it.
 */
#include "tools/test-site/KWTestSite.h"

#include <algorithm>
#include <set>

#include "clientcommon/site/KWClientSiteMgr.h"
#include "common/crypto/KWCrypto.h"
#include "platform/CodePage.h"
#include "tools/test-site/KWTestSitePlates.h"
#include "tools/test-site/KWTestSiteRights.h"
#include "tools/test-site/KWTestSiteViews.h"

namespace kw::testing {


// Builds a site without a description: servers are named from 1 ("Server 1", "Server 2"), the
// description stays empty, and the own role keeps its defaults, named "Operators" and holding
// "AllAccess".
TKWTestSite::TKWTestSite(size_t AServerCount, const std::string& ASiteName)
    : FSiteID(TGUID::NewGuid()), FSiteName(ASiteName), FOwnRoleID(TGUID::NewGuid()) {
    for (size_t i = 0; i < AServerCount; ++i) AddServer("Server " + std::to_string(i + 1), {});
    for (size_t i = 0; i < AServerCount; ++i) RegisterSiteProcedures(i);
    RegisterViewProcedures(*this);
    // Plates() reads through this pointer, so each constructor has to set it.
    FPlates = RegisterPlateProcedures(*this);
}

// The first role of the description becomes the own role, so at least one is required: at(0)
// throws on an empty list before the body indexes it. A wildcard host is good for listening but
// not for connecting, so clients are told the loopback address while the servers still get the
// host as given.
TKWTestSite::TKWTestSite(const TKWTestSiteDescription& ADescription, const TOptions& AOptions)
    : FSiteID(ADescription.SiteID),
      FSiteName(ADescription.SiteName),
      FSiteDescription(ADescription.Description),
      FHost(AOptions.Host == "0.0.0.0" ? "127.0.0.1" : AOptions.Host),
      FDescription(ADescription),
      FOwnRoleID(ADescription.Roles.at(0).ID),
      FOwnRoleName(ADescription.Roles.at(0).Name) {
    FOwnRoleRights = ADescription.Roles[0].Rights;
    // Starts at 1 because role 0 is answered by OwnRole, which GetRoles puts in front of these
    // trees; including it here would list it twice.
    for (size_t i = 1; i < ADescription.Roles.size(); ++i) {
        const TKWTestRole& r = ADescription.Roles[i];
        IKWDataPtr role = CreateKWData();
        role->WriteGUID("RoleID", r.ID);
        role->WriteText("Name", r.Name);
        IKWDataPtr global = role->WriteKWData("GlobalRights");
        for (const auto& id : r.Rights) global->AddString(id);
        role->WriteKWData("LocalRights");
        FRoleTrees.push_back(role);
    }
    // The right catalogue holds every right a role names.
    std::set<std::string> rightIDs;
    FRights = CreateKWData();
    for (const auto& role : ADescription.Roles)
        for (const auto& id : role.Rights)
            if (rightIDs.insert(id).second) {
                // Reached only for the first role that names the right: insert reports false for a
                // repeat, so a right held by two roles gets one entry.
                IKWDataPtr right = FRights->AddKWData();
                right->WriteString("RightID", id);
                right->WriteText("Name", id);
                right->WriteKWData("Rights");
            }
    for (size_t i = 0; i < ADescription.Servers.size(); ++i) {
        TKWTestSiteServer::TOptions options;
        options.Host = AOptions.Host;
        options.HostID = ADescription.Servers[i].ID;
        // A negative port takes each server's described one, 0 leaves the choice open for every
        // server, and a positive one counts up: 9000 gives 9000, 9001, 9002.
        options.Port = AOptions.Port < 0 ? ADescription.Servers[i].Port
                                         : (AOptions.Port == 0 ? 0 : AOptions.Port + static_cast<int32_t>(i));
        AddServer(ADescription.Servers[i].Name, options);
    }
    for (size_t i = 0; i < FServers.size(); ++i) RegisterSiteProcedures(i);
    RegisterViewProcedures(*this);
    FPlates = RegisterPlateProcedures(*this);
    for (const auto& user : ADescription.Users) {
        const auto role = std::find_if(ADescription.Roles.begin(), ADescription.Roles.end(),
                                       [&](const TKWTestRole& r) { return r.Name == user.Role; });
        // The same user ID goes to every server, so whichever one a client logs in to, the
        // session's user ID leads to the same role.
        for (auto& s : FServers) s.Server->AddUser(user.LoginName, PasswordHash(user.Password), user.ID);
        FLoginUsers.push_back({user.ID, user.LoginName, user.DisplayName, role->ID, role->Name});
    }
}

// Creates one server and records it. The ID and port are read back from the server because the
// options may leave the port open, and they are copied into the entry so that Address and SiteTree
// can still give them after the server is stopped.
void TKWTestSite::AddServer(const std::string& AName, const TKWTestSiteServer::TOptions& AOptions) {
    TServerInfo info;
    info.Name = AName;
    info.Server = std::make_unique<TKWTestSiteServer>(AOptions);
    info.ServerID = info.Server->HostID();
    IKWDataPtr userResponse = CreateKWData();
    userResponse->WriteBoolean("Version2", true);
    info.Server->SetSessionUserResponse(userResponse);
    info.Port = info.Server->Port();
    // Runs with the calling user's ID. An empty procedure name means the check is for a session
    // key instead, and an empty right means nothing is required. HasRight takes FLock, so the
    // check must not be reached while that lock is held.
    info.Server->SetAccessCheck([this](const TGUID& AUserID, const std::string& AComponentID, const std::string& AProcedure) {
        const std::string right = AProcedure.empty() ? RightOfSessionKey(AComponentID) : RightOfProcedure(AComponentID, AProcedure);
        if (!right.empty() && !HasRight(AUserID, right)) RefuseForLackOfRight(right);
    });
    FServers.push_back(std::move(info));
}

// The servers have to end before any member goes. FServers is declared before FLock and so would
// be destroyed after it, leaving handlers still under way to lock a mutex that no longer exists.
TKWTestSite::~TKWTestSite() { StopAll(); }

void TKWTestSite::StopAll() {
    for (size_t i = 0; i < FServers.size(); ++i) StopServer(i);
}

// Converts the password to its 8-bit form, hashes that, and converts the digest to UTF-8. The
// result may be longer than 20 bytes, as each digest byte outside ASCII takes more than one byte
// in UTF-8.
std::string TKWTestSite::PasswordHash(const std::string& APassword) {
    // The 20 bytes travel as an 8-bit string item, which code holds as its UTF-8 text.
    return AnsiToUtf8(TKWRMD160::Process(Utf8ToAnsi(APassword)));
}

TKWNetworkAddress TKWTestSite::Address(size_t AIndex) const {
    return {FHost, FServers[AIndex].Port};
}

TKWTestSiteDescription TKWTestSite::Description() {
    std::lock_guard<std::mutex> guard(FLock);
    return FDescription;
}

// Stopped servers have a null pointer and add nothing to the sum.
int TKWTestSite::Notify(const std::string& AComponentID, const std::string& ACommand, const IKWDataPtr& AData) {
    int n = 0;
    for (auto& s : FServers)
        if (s.Server) n += s.Server->Notify(AComponentID, ACommand, AData);
    return n;
}

void TKWTestSite::AddDevice(const TKWTestDevice& ADevice) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FDescription.Devices.push_back(ADevice);
        // ListAnswer compares this number with the one its kept tree was built at. Without the
        // step, a list built at version 0 would still be served after the device was added; at
        // version 1 it is built again.
        ++FDescriptionVersion;
    }
    // Sent after the change is in place, so a client that asks for the list on receiving it gets
    // the new device.
    Notify("DeviceManager", "DeviceListChanged", CreateKWData());
}

// Searches all devices for the camera and renames it under the same lock, which keeps the found
// pointer valid. An unknown ID returns false with no version change and no notification.
bool TKWTestSite::RenameCamera(const TGUID& ACameraID, const std::string& AName) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        TKWTestCamera* camera = nullptr;
        for (auto& device : FDescription.Devices)
            for (auto& c : device.Cameras)
                if (c.ID == ACameraID) camera = &c;
        if (!camera) return false;
        camera->Name = AName;
        ++FDescriptionVersion;
    }
    // Cameras are listed again with the device list.
    Notify("DeviceManager", "DeviceListChanged", CreateKWData());
    return true;
}

// The status is only sent, not stored in the site. A null status goes out as an empty tree, and a
// given one is cloned so that the message does not share the caller's tree.
void TKWTestSite::SetDeviceStatus(const TGUID& ADeviceID, const IKWDataPtr& AStatus) {
    IKWDataPtr data = CreateKWData();
    data->WriteGUID("DeviceID", ADeviceID);
    data->WriteKWData("Status", AStatus ? AStatus->Clone() : CreateKWData());
    Notify("DeviceManager", "DeviceStatusChanged", data);
}

void TKWTestSite::SetCameraStatus(const IKWDataPtr& AStatus) {
    Notify("CameraManager", "CameraStatus", AStatus ? AStatus->Clone() : CreateKWData());
}

void TKWTestSite::StopServer(size_t AIndex) {
    // Taken out under the lock that site answers read it with, and shut down after it: a shutdown
    // waits for request handlers, which take that lock.
    std::unique_ptr<TKWTestSiteServer> stopped;
    {
        std::lock_guard<std::mutex> guard(FLock);
        // The null pointer left behind marks the server as stopped: SiteTree lists it as
        // "ssDisconnected", and Notify, AddUser and RegisterProcedure pass it by. Stopping it
        // again moves a null pointer and has no effect.
        stopped = std::move(FServers[AIndex].Server);
    }
}

// Takes the finished hash, as PasswordHash gives it, not the password. Servers already stopped do
// not get the user, but "GetUsers" on the others still lists it.
TGUID TKWTestSite::AddUser(const std::string& ALoginName, const std::string& APasswordHash, const std::string& ADisplayName) {
    TGUID id = TGUID::NewGuid();
    for (auto& s : FServers)
        if (s.Server) s.Server->AddUser(ALoginName, APasswordHash, id);
    std::lock_guard<std::mutex> guard(FLock);
    // The empty role ID stands for the own role and is resolved when it is read, so a later
    // SetOwnRoleID applies to this user too.
    FLoginUsers.push_back({id, ALoginName, ADisplayName, TGUID{}, {}});
    return id;
}

TGUID TKWTestSite::OwnRoleID() {
    std::lock_guard<std::mutex> guard(FLock);
    return FOwnRoleID;
}

void TKWTestSite::SetOwnRoleID(const TGUID& ARoleID) {
    std::lock_guard<std::mutex> guard(FLock);
    FOwnRoleID = ARoleID;
}

void TKWTestSite::AddRoleTree(const IKWDataPtr& ARole) {
    std::lock_guard<std::mutex> guard(FLock);
    FRoleTrees.push_back(ARole->Clone());
}

void TKWTestSite::AddUserTree(const IKWDataPtr& AUser) {
    std::lock_guard<std::mutex> guard(FLock);
    FUserTrees.push_back(AUser->Clone());
}

void TKWTestSite::AddRTSPUserTree(const IKWDataPtr& ARTSPUser) {
    std::lock_guard<std::mutex> guard(FLock);
    FRTSPUserTrees.push_back(ARTSPUser->Clone());
}

void TKWTestSite::RegisterProcedure(const std::string& AComponentID, const std::string& AProcedure,
                                    TKWTestSiteServer::TProcedure AHandler) {
    for (auto& s : FServers)
        if (s.Server) s.Server->RegisterProcedure(AComponentID, AProcedure, AHandler);
}

void TKWTestSite::RegisterProcedure(const std::string& AComponentID, const std::string& AProcedure,
                                    TKWProcedureKind AKind, TKWTestSiteServer::TProcedure AHandler) {
    for (auto& s : FServers)
        if (s.Server) s.Server->RegisterProcedure(AComponentID, AProcedure, AKind, AHandler);
}

void TKWTestSite::SetVirtualSite(bool AValue) {
    std::lock_guard<std::mutex> guard(FLock);
    FVirtualSite = AValue;
}

void TKWTestSite::SetMaxSmallFeature(int32_t AFeature) {
    std::lock_guard<std::mutex> guard(FLock);
    FMaxSmallFeature = AFeature;
}

void TKWTestSite::SetSiteName(const std::string& AName) {
    std::lock_guard<std::mutex> guard(FLock);
    FSiteName = AName;
}

void TKWTestSite::SetRights(const IKWDataPtr& ARights) {
    std::lock_guard<std::mutex> guard(FLock);
    // Kept as passed, unlike the role and user trees, which are cloned on entry. The copy is made
    // for each "GetRights" answer, and null gives an empty one.
    FRights = ARights;
}

void TKWTestSite::SetOwnRoleRights(const std::vector<std::string>& ARightIDs) {
    std::lock_guard<std::mutex> guard(FLock);
    FOwnRoleRights = ARightIDs;
}

void TKWTestSite::SetDomainTree(const IKWDataPtr& ATree) {
    std::lock_guard<std::mutex> guard(FLock);
    FDomainTree = ATree;
}

void TKWTestSite::SetExternalHost(const std::string& AHost) {
    std::lock_guard<std::mutex> guard(FLock);
    FExternalHost = AHost;
}

// The key is removed in SiteTree, so it is also absent from "GetSiteInfo" and from the tree that
// "GetServers" and "GetServersNetworkAddress" read their part from.
void TKWTestSite::SetJoinAnswerWithout(const std::string& AKey) {
    std::lock_guard<std::mutex> guard(FLock);
    FJoinWithout = AKey;
}

IKWDataPtr TKWTestSite::LastJoinRequest() {
    std::lock_guard<std::mutex> guard(FLock);
    return FLastJoinRequest;
}

int TKWTestSite::Calls(const std::string& AComponentID, const std::string& AProcedure) {
    std::lock_guard<std::mutex> guard(FLock);
    auto it = FCalls.find({AComponentID, AProcedure});
    // Looked up with find so that asking about a procedure never called does not add an entry for
    // it.
    return it == FCalls.end() ? 0 : it->second;
}

// Null means either that the procedure was never called or that its last call carried no data;
// Calls tells the two apart.
IKWDataPtr TKWTestSite::LastData(const std::string& AComponentID, const std::string& AProcedure) {
    std::lock_guard<std::mutex> guard(FLock);
    auto it = FLastData.find({AComponentID, AProcedure});
    return it == FLastData.end() ? nullptr : it->second;
}

void TKWTestSite::Count(const std::string& AComponentID, const std::string& AProcedure, const IKWDataPtr& AData) {
    std::lock_guard<std::mutex> guard(FLock);
    ++FCalls[{AComponentID, AProcedure}];
    // Cloned to record the data as it arrived, whatever the handler does with it afterwards. Only
    // the latest call is kept.
    FLastData[{AComponentID, AProcedure}] = AData ? AData->Clone() : nullptr;
}

// Builds the site as seen from one server: only "ServerID" depends on the index, the rest is the
// same for all. It takes FLock itself, so callers must have released it.
IKWDataPtr TKWTestSite::SiteTree(size_t AServerIndex) {
    IKWDataPtr tree = CreateKWData();
    std::lock_guard<std::mutex> guard(FLock);
    tree->WriteGUID("ServerID", FServers[AServerIndex].ServerID);
    tree->WriteGUID("SiteID", FSiteID);
    tree->WriteText("DisplayName", FSiteName);
    tree->WriteText("Description", FSiteDescription.empty() ? "A site of " + std::to_string(FServers.size()) + " test servers"
                                                            : FSiteDescription);
    tree->WriteBoolean("TimeSynchronization", true);
    tree->WriteBoolean("MeteredExternalConnection", false);
    tree->WriteBoolean("VirtualSite", FVirtualSite);
    // The first server is the master, here and in the list below, even after it has been stopped.
    tree->WriteGUID("MasterID", FServers[0].ServerID);
    IKWDataPtr servers = tree->WriteKWData("Servers");
    IKWDataPtr addresses = tree->WriteKWData("ServersNetworkAddress");
    for (size_t i = 0; i < FServers.size(); ++i) {
        IKWDataPtr server = servers->AddKWData();
        server->WriteGUID("ServerID", FServers[i].ServerID);
        server->WriteText("DisplayName", FServers[i].Name);
        server->WriteBoolean("Master", i == 0);
        server->WriteString("State", FServers[i].Server ? "ssConnected" : "ssDisconnected");
        server->WriteText("IP", FHost);
        server->WriteInteger("TCPPort", FServers[i].Port);
        server->WriteText("Version", "1.0.0.0");
        if (FMaxSmallFeature != 0) server->WriteKWData("Features")->WriteInteger("MaxSupportedSmallFeature", FMaxSmallFeature);
        // Addresses are keyed by the server's ID as text, whereas the server list holds unnamed
        // entries with the ID inside.
        IKWDataPtr address = addresses->WriteKWData(FServers[i].ServerID.ToString());
        address->WriteText("IP", FHost);
        address->WriteInteger("TCPPort", FServers[i].Port);
        if (!FExternalHost.empty()) {
            address->WriteText("ExternalIP", FExternalHost);
            address->WriteInteger("ExternalTCPPort", FServers[i].Port);
        }
    }
    // Done last, once the tree is complete, so that any top-level key can be taken out.
    if (!FJoinWithout.empty()) tree->Remove(FJoinWithout);
    return tree;
}

IKWDataPtr TKWTestSite::OwnRole() {
    IKWDataPtr role = CreateKWData();
    std::lock_guard<std::mutex> guard(FLock);
    role->WriteGUID("RoleID", FOwnRoleID);
    role->WriteText("Name", FOwnRoleName);
    IKWDataPtr global = role->WriteKWData("GlobalRights");
    // The rights are unnamed strings in a flat list, which is why HasRight reads them by index.
    for (const auto& id : FOwnRoleRights) global->AddString(id);
    role->WriteKWData("LocalRights");
    return role;
}

IKWDataPtr TKWTestSite::Users() {
    IKWDataPtr users = CreateKWData();
    std::lock_guard<std::mutex> guard(FLock);
    for (const auto& u : FLoginUsers) {
        IKWDataPtr user = users->AddKWData();
        user->WriteGUID("UserID", u.UserID);
        user->WriteText("LoginName", u.LoginName);
        user->WriteText("DisplayName", u.DisplayName);
        // Users from AddUser carry no role ID and show the own role as it stands now; users from a
        // description show the role stored with them.
        user->WriteGUID("RoleID", u.RoleID.IsEmpty() ? FOwnRoleID : u.RoleID);
        user->WriteText("RoleName", u.RoleID.IsEmpty() ? FOwnRoleName : u.RoleName);
    }
    for (const auto& tree : FUserTrees) users->AddKWData(tree->Clone());
    return users;
}

// Finds the role tree for a user. Members of the own role, unknown users, the empty ID of a call
// without a session, and users whose role has no tree all end up with OwnRole. The inner block
// releases FLock first, because OwnRole locks it again.
IKWDataPtr TKWTestSite::RoleOf(const TGUID& AUserID) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        for (const auto& u : FLoginUsers) {
            if (u.UserID != AUserID || u.RoleID.IsEmpty() || u.RoleID == FOwnRoleID) continue;
            for (const auto& tree : FRoleTrees)
                if (tree->ReadGUID("RoleID", TGUID{}) == u.RoleID) return tree->Clone();
        }
    }
    return OwnRole();
}

bool TKWTestSite::HasRight(const TGUID& AUserID, const std::string& ARightID) {
    IKWDataPtr rights = FindSubTree(RoleOf(AUserID), "GlobalRights");
    for (int32_t i = 0; rights && i < rights->GetCount(); ++i) {
        const std::string granted = rights->ReadString(i);
        // The second test means "starts with". The added slash keeps the match to whole path
        // parts: "AllAccess/Cam" grants "AllAccess/Cam/Use" but not "AllAccess/CameraMgr".
        if (ARightID == granted || ARightID.rfind(granted + "/", 0) == 0) return true;
    }
    return false;
}

void TKWTestSite::RegisterSiteProcedures(size_t AIndex) {
    TKWTestSiteServer* server = FServers[AIndex].Server.get();
    RegisterDeviceProcedures(AIndex);
    // Wraps a body that needs only the data, so that each call is recorded before it is answered.
    // The inner handler copies the names and the body, since it outlives both this helper and its
    // arguments.
    auto counted = [this, server](const std::string& AComponent, const std::string& AProc,
                                  TKWProcedureKind AKind, std::function<IKWDataPtr(const IKWDataPtr&)> ABody) {
        server->RegisterProcedure(AComponent, AProc, AKind, [this, AComponent, AProc, ABody](const IKWRequestPtr&, const IKWDataPtr& AData) {
            Count(AComponent, AProc, AData);
            return ABody(AData);
        });
    };
    counted("", "ClientJoinRequest", TKWProcedureKind::ChangesOwnSession, [this, AIndex](const IKWDataPtr& AData) {
        {
            std::lock_guard<std::mutex> guard(FLock);
            // The block ends before SiteTree is called, which takes the same lock.
            FLastJoinRequest = AData ? AData->Clone() : nullptr;
        }
        return SiteTree(AIndex);
    });
    counted("SiteManager", "GetSiteInfo", TKWProcedureKind::Reads, [this, AIndex](const IKWDataPtr&) {
        IKWDataPtr tree = SiteTree(AIndex);
        return tree;
    });
    counted("SiteManager", "GetServers", TKWProcedureKind::Reads, [this, AIndex](const IKWDataPtr&) { return SiteTree(AIndex)->ReadKWData("Servers"); });
    counted("SiteManager", "GetServersNetworkAddress", TKWProcedureKind::Reads, [this, AIndex](const IKWDataPtr&) { return SiteTree(AIndex)->ReadKWData("ServersNetworkAddress"); });
    counted("SiteManager", "GetSiteClients", TKWProcedureKind::Reads, [](const IKWDataPtr&) { return CreateKWData(); });
    counted("SecurityManager", "GetRights", TKWProcedureKind::Reads, [this](const IKWDataPtr&) {
        std::lock_guard<std::mutex> guard(FLock);
        return FRights ? FRights->Clone() : CreateKWData();
    });
    counted("SecurityManager", "GetServerFeatures", TKWProcedureKind::Reads, [](const IKWDataPtr&) {
        IKWDataPtr features = CreateKWData();
        features->WriteBoolean("ActiveDirectorySupported", false);
        features->WriteBoolean("TestAddUser", true);
        return features;
    });
    // Registered directly because it needs the session from the request, which the counted wrapper
    // does not pass on; it therefore calls Count itself. CheckRights does the same.
    server->RegisterProcedure("SecurityManager", "GetOwnUserRole", TKWProcedureKind::Reads, [this](const IKWRequestPtr& ARequest, const IKWDataPtr& AData) {
        Count("SecurityManager", "GetOwnUserRole", AData);
        return RoleOf(ARequest->GetSession() ? ARequest->GetSession()->GetUserID() : TGUID{});
    });
    counted("SecurityManager", "GetRoles", TKWProcedureKind::Reads, [this](const IKWDataPtr&) {
        IKWDataPtr roles = CreateKWData();
        // Added before the guard is taken, as OwnRole locks FLock itself. The own role is thus the
        // first entry.
        roles->AddKWData(OwnRole());
        std::lock_guard<std::mutex> guard(FLock);
        for (const auto& tree : FRoleTrees) roles->AddKWData(tree->Clone());
        return roles;
    });
    counted("SecurityManager", "GetUsers", TKWProcedureKind::Reads, [this](const IKWDataPtr&) { return Users(); });
    counted("SecurityManager", "GetRTSPUsers", TKWProcedureKind::Reads, [this](const IKWDataPtr&) {
        IKWDataPtr users = CreateKWData();
        std::lock_guard<std::mutex> guard(FLock);
        for (const auto& tree : FRTSPUserTrees) users->AddKWData(tree->Clone());
        return users;
    });
    // Each asked right as the calling user's role holds it.
    server->RegisterProcedure("SecurityManager", "CheckRights", TKWProcedureKind::Reads, [this](const IKWRequestPtr& ARequest, const IKWDataPtr& AData) {
        Count("SecurityManager", "CheckRights", AData);
        const TGUID user = ARequest->GetSession() ? ARequest->GetSession()->GetUserID() : TGUID{};
        IKWDataPtr answer = CreateKWData();
        for (const auto& right : NestedTrees(FindSubTree(AData, "Rights"))) {
            const std::string id = right->ReadString("RightID");
            // The answer is keyed by right ID: asking for "AllAccess/X" as a user holding
            // "AllAccess" writes "AllAccess/X" as true. Each HasRight call locks on its own, so no
            // guard is held around the loop.
            answer->WriteBoolean(id, HasRight(user, id));
        }
        return answer;
    });
    // The caller's own password: any user may change it.
    counted("SecurityManager", "ChangeOwnPassword", TKWProcedureKind::ChangesOwnSession,
            [](const IKWDataPtr&) { return CreateKWData(); });
    counted("DomainManager", "GetSites", TKWProcedureKind::Reads, [this](const IKWDataPtr&) {
        std::lock_guard<std::mutex> guard(FLock);
        // Without a domain tree the call fails instead of returning an empty list; the guard
        // releases the lock as the exception leaves.
        if (!FDomainTree) throw EKWCommunication("This site is not part of a domain.");
        return FDomainTree->Clone();
    });
}

}  // namespace kw::testing

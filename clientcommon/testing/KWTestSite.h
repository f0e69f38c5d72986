#pragma once
// A site of one or more test site servers on 127.0.0.1 for tests and examples. The servers share
// one site ID, one user list and one site state, and answer the join request ("ClientJoinRequest")
// and the procedures of the components "SiteManager", "SecurityManager" and "DomainManager"
// from that state. A server can be stopped to play a lost server.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientcommon/testing/KWTestSiteServer.h"

namespace kw::testing {

class TKWTestSite {
public:
    struct TServerInfo {
        TGUID ServerID;
        std::string Name;
        std::unique_ptr<TKWTestSiteServer> Server;
        int32_t Port = 0;
    };

    explicit TKWTestSite(size_t AServerCount = 1, const std::string& ASiteName = "Test site");
    ~TKWTestSite();

    TGUID SiteID() const { return FSiteID; }
    size_t ServerCount() const { return FServers.size(); }
    TGUID ServerID(size_t AIndex) const { return FServers[AIndex].ServerID; }
    std::string ServerName(size_t AIndex) const { return FServers[AIndex].Name; }
    TKWNetworkAddress Address(size_t AIndex) const;
    TKWTestSiteServer* Server(size_t AIndex) { return FServers[AIndex].Server.get(); }
    // Ends a server with all its links; it stays listed in the site data.
    void StopServer(size_t AIndex);

    // A user who can log in; "GetUsers" lists it with the display name, in the own role.
    TGUID AddUser(const std::string& ALoginName, const std::string& APasswordHash, const std::string& ADisplayName = {});
    // A handler on every server of the site.
    void RegisterProcedure(const std::string& AComponentID, const std::string& AProcedure,
                           TKWTestSiteServer::TProcedure AHandler);

    // The site state the answers are built from.
    void SetVirtualSite(bool AValue);
    void SetSiteName(const std::string& AName);
    // The top-level right trees of "GetRights".
    void SetRights(const IKWDataPtr& ARights);
    // The right IDs the logged-in user's role holds (global rights).
    void SetOwnRoleRights(const std::vector<std::string>& ARightIDs);
    // The role of every user added by AddUser, as "GetOwnUserRole", "GetRoles" and "GetUsers" give it.
    TGUID OwnRoleID();
    void SetOwnRoleID(const TGUID& ARoleID);
    // Further entries of "GetRoles", "GetUsers" and "GetRTSPUsers", as the trees the server sends.
    void AddRoleTree(const IKWDataPtr& ARole);
    void AddUserTree(const IKWDataPtr& AUser);
    void AddRTSPUserTree(const IKWDataPtr& ARTSPUser);
    // The answer of "DomainManager" "GetSites" (none: the procedure fails).
    void SetDomainTree(const IKWDataPtr& ATree);
    // The host name every server is reached by from outside (same ports; empty: none).
    void SetExternalHost(const std::string& AHost);
    // A key the join answer leaves out ("" keeps all four).
    void SetJoinAnswerWithout(const std::string& AKey);

    // The last join request a server received, and how often a procedure was called.
    IKWDataPtr LastJoinRequest();
    int Calls(const std::string& AComponentID, const std::string& AProcedure);
    IKWDataPtr LastData(const std::string& AComponentID, const std::string& AProcedure);

    IKWDataPtr SiteTree(size_t AServerIndex);
    IKWDataPtr OwnRole();
    IKWDataPtr Users();

private:
    void Count(const std::string& AComponentID, const std::string& AProcedure, const IKWDataPtr& AData);
    void RegisterSiteProcedures(size_t AIndex);

    TGUID FSiteID;
    std::vector<TServerInfo> FServers;
    std::mutex FLock;
    std::string FSiteName;
    bool FVirtualSite = false;
    IKWDataPtr FRights;
    std::vector<std::string> FOwnRoleRights{"AllAccess"};
    TGUID FOwnRoleID;
    struct TLoginUser {
        TGUID UserID;
        std::string LoginName, DisplayName;
    };
    std::vector<TLoginUser> FLoginUsers;
    std::vector<IKWDataPtr> FRoleTrees, FUserTrees, FRTSPUserTrees;
    IKWDataPtr FDomainTree;
    std::string FJoinWithout;
    std::string FExternalHost;
    IKWDataPtr FLastJoinRequest;
    std::map<std::pair<std::string, std::string>, int> FCalls;
    std::map<std::pair<std::string, std::string>, IKWDataPtr> FLastData;
};

}  // namespace kw::testing

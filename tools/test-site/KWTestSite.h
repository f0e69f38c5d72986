#pragma once
// A site of one or more test site servers on 127.0.0.1 for tests and examples. The servers share
// one site ID, one user list and one site state, and answer the join request ("ClientJoinRequest")
// and the procedures of the components "SiteManager", "SecurityManager" and "DomainManager"
// from that state. A server can be stopped to play a lost server.
//
// A site made from a description (KWTestSiteDescription.h) takes its servers, roles, users and
// devices from it. Later components register their procedures with RegisterProcedure and answer
// from Description(); a test changes the state at run time with AddDevice, RenameCamera,
// SetDeviceStatus and SetCameraStatus, which send the clients the notifications that go with them.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/test-site/KWTestSiteDescription.h"
#include "tools/test-site/KWTestSiteServer.h"

namespace kw::testing {

class TKWTestSitePlates;

class TKWTestSite {
public:
    struct TServerInfo {
        TGUID ServerID;
        std::string Name;
        std::unique_ptr<TKWTestSiteServer> Server;
        int32_t Port = 0;
    };

    struct TOptions {
        std::string Host = "127.0.0.1";
        // The first server's port, the next ones above it; -1: the description's ports; 0: free ports.
        int32_t Port = -1;
    };

    explicit TKWTestSite(size_t AServerCount = 1, const std::string& ASiteName = "Test site");
    explicit TKWTestSite(const TKWTestSiteDescription& ADescription, const TOptions& AOptions);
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
    // Ends every server and every link, each with its close notice (a link whose client stopped
    // reading is shut down instead); repeatable.
    void StopAll();

    // The state a description started; later components answer their procedures from it.
    TKWTestSiteDescription Description();
    // The plate lists as they stand now (clients change them).
    const TKWTestSitePlates& Plates() const { return *FPlates; }
    // Run-time changes; each sends the "Notify" of the component that owns the state.
    void AddDevice(const TKWTestDevice& ADevice);        // "DeviceManager" "DeviceListChanged"
    bool RenameCamera(const TGUID& ACameraID, const std::string& AName);  // the same; false: unknown camera
    void SetDeviceStatus(const TGUID& ADeviceID, const IKWDataPtr& AStatus);  // "DeviceStatusChanged"
    void SetCameraStatus(const IKWDataPtr& AStatus);     // "CameraManager" "CameraStatus"
    bool RemoveDevice(const TGUID& ADeviceID);                         // the same; false: unknown device
    bool RenameIOPort(const TGUID& APortID, const std::string& AName);  // the same; false: unknown port
    // A notification to the clients of every server; the number of sessions it reached.
    int Notify(const std::string& AComponentID, const std::string& ACommand, const IKWDataPtr& AData);
    // A handler on every server of the site.
    void RegisterProcedure(const std::string& AComponentID, const std::string& AProcedure, TKWProcedureKind AKind,
                           TKWTestSiteServer::TProcedure AHandler);
    // A test's own handler in place of the site's (its kind stays).
    void RegisterProcedure(const std::string& AComponentID, const std::string& AProcedure,
                           TKWTestSiteServer::TProcedure AHandler);

    // The site state the answers are built from.
    void SetVirtualSite(bool AValue);
    // The highest small feature every server announces (TKWServerSupportedSmallFeature; 0: none).
    void SetMaxSmallFeature(int32_t AFeature);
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
    // The digest a client sends as the password hash: RIPEMD-160 of the password's 8-bit form.
    static std::string PasswordHash(const std::string& APassword);
    IKWDataPtr OwnRole();
    IKWDataPtr Users();
    // Whether the user's role grants the right: the right itself or a path above it
    // ("AllAccess/CameraMgr" grants "AllAccess/CameraMgr/PTZ/Use/Manual").
    bool HasRight(const TGUID& AUserID, const std::string& ARightID);

private:
    // A list answer ("GetDeviceList", ...) built by ABuild from the description once for each of
    // its states, and kept packed: every call and every client gets the same bytes, without the
    // site building and freeing a tree of the whole site each time. A change of the description
    // counts up FDescriptionVersion, which makes the next call build it again.
    template <class F>
    IKWDataPtr ListAnswer(const std::string& AKey, F&& ABuild) {
        std::lock_guard<std::mutex> guard(FLock);
        TListAnswer& kept = FListAnswers[AKey];
        if (!kept.Tree || kept.Version != FDescriptionVersion) {
            const TKWTestSiteDescription& description = FDescription;
            IKWDataPtr tree = ABuild(description);
            tree->Pack();
            kept = {FDescriptionVersion, std::move(tree)};
        }
        return kept.Tree;
    }
    void Count(const std::string& AComponentID, const std::string& AProcedure, const IKWDataPtr& AData);
    void RegisterSiteProcedures(size_t AIndex);
    void RegisterDeviceProcedures(size_t AIndex);  // KWTestSiteDevices.cpp, with the answers below
    const TKWTestCamera* DescribedCamera(const IKWDataPtr& AData, TKWTestSiteDescription& ADescription);
    IKWDataPtr MotionDetectorOf(const IKWDataPtr& AData);
    IKWDataPtr Calibration3DOf(const IKWDataPtr& AData);
    IKWDataPtr DirectCommand(size_t AServer, bool AIO, const IKWDataPtr& AData);
    void SetAudioSources(const IKWDataPtr& AData);
    void AddServer(const std::string& AName, const TKWTestSiteServer::TOptions& AOptions);
    IKWDataPtr RoleOf(const TGUID& AUserID);

    TGUID FSiteID;
    std::vector<TServerInfo> FServers;
    std::mutex FLock;
    std::string FSiteName;
    std::string FSiteDescription;
    std::string FHost = "127.0.0.1";
    TKWTestSiteDescription FDescription;
    uint64_t FDescriptionVersion = 0;  // counted up by every change of FDescription
    struct TListAnswer {
        uint64_t Version = 0;
        IKWDataPtr Tree;
    };
    std::map<std::string, TListAnswer> FListAnswers;
    bool FVirtualSite = false;
    int32_t FMaxSmallFeature = 0;
    IKWDataPtr FRights;
    std::vector<std::string> FOwnRoleRights{"AllAccess"};
    TGUID FOwnRoleID;
    std::string FOwnRoleName = "Operators";
    struct TLoginUser {
        TGUID UserID;
        std::string LoginName, DisplayName;
        TGUID RoleID;  // null: the own role
        std::string RoleName;
    };
    std::vector<TLoginUser> FLoginUsers;
    std::vector<IKWDataPtr> FRoleTrees, FUserTrees, FRTSPUserTrees;
    IKWDataPtr FDomainTree;
    std::string FJoinWithout;
    std::string FExternalHost;
    IKWDataPtr FLastJoinRequest;
    std::map<std::pair<std::string, std::string>, int> FCalls;
    std::map<std::pair<std::string, std::string>, IKWDataPtr> FLastData;
    std::shared_ptr<TKWTestSitePlates> FPlates;
};

}  // namespace kw::testing

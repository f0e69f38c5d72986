/*
 * Keeps client-side copies of the site's rights, roles, users and RTSP users, and answers right
 * checks from the role of the logged-in user. The refresh methods call the server and build new
 * objects without a lock, then install them under the mutex that guards that list; the getters
 * copy out under the same mutex. Right checks go through GetUpdatedOwnRole, which hands out a
 * cached role and lets UpdateOwnRole renew it in the background. No method here takes one of these
 * mutexes while holding another, and that must stay so to rule out deadlocks.
 */
#include "clientcommon/site/KWClientSecurityMgr.h"

#include <algorithm>

#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "common/KWAsync.h"
#include "common/KWDebugOutput.h"
#include "platform/Format.h"
#include "platform/WinClock.h"
#include "resources/KWResourceString.h"
#include "resources/KWResourceStrings.h"

namespace kw {

void TKWSecurityManagerServerFeatures::LoadFromKWData(const IKWDataPtr& AData) {
    // Resetting first matters because the current values serve as the defaults below: a field
    // missing from the data ends as its initial value, not as the one from an earlier load. Null
    // data leaves all defaults.
    Clear();
    if (!AData) return;
    ActiveDirectorySupported = AData->ReadBoolean("ActiveDirectorySupported", ActiveDirectorySupported);
    TestUserAdditionSupported = AData->ReadBoolean("TestAddUser", TestUserAdditionSupported);
}

void TKWSecurityManagerServerFeatures::SaveToKWData(const IKWDataPtr& AData) const {
    AData->WriteBoolean("ActiveDirectorySupported", ActiveDirectorySupported);
    AData->WriteBoolean("TestAddUser", TestUserAdditionSupported);
}

namespace {

// compare clips the range to the length of AText, so a text shorter than the prefix is simply
// unequal.
bool StartsWith(const std::string& AText, const std::string& APrefix) { return AText.compare(0, APrefix.size(), APrefix) == 0; }

// AID is APrefix itself or lies below it.
bool IsAtOrBelow(const std::string& AID, const std::string& APrefix) {
    // The slash test keeps apart siblings that begin alike: below "AllAccess/Map" lies
    // "AllAccess/Map/Edit" but not "AllAccess/Maps". The size test comes first so that the index
    // stays inside the text.
    return AID == APrefix || (AID.size() > APrefix.size() && StartsWith(AID, APrefix) && AID[APrefix.size()] == '/');
}

// The rights of a list, without the dynamic ones when asked.
TKWSecurityRightArray Filtered(const TKWSecurityRightArray& ARights, bool AStaticOnly) {
    // Only the given level is filtered. A static right that is kept still returns its dynamic
    // children to a caller who asks it with GetRights(false).
    TKWSecurityRightArray result;
    for (const auto& r : ARights)
        if (!AStaticOnly || !r->GetDynamic()) result.push_back(r);
    return result;
}

// A right with its whole branch, filled in by the constructor and not changed later, so the
// manager's tree and flat list can share the same objects and hand them out beyond the lock.
class TKWSecurityRight : public TKWInterfacedObject, public IKWSecurityRight {
    KW_INTERFACES(TKWInterfacedObject, IKWSecurityRight, IKWSecurityObject)
public:
    explicit TKWSecurityRight(const IKWDataPtr& AData) {
        FRightID = AData->ReadString("RightID");
        // The texts registered on the client win over those from the server. If the ID is not
        // registered, or registered without a name, both name and description come from the data.
        if (!GetRegisteredRight(FRightID, FName, FDescription) || FName.empty()) {
            FName = AData->ReadText("Name");
            FDescription = AData->ReadText("Description");
        }
        FDynamic = AData->ReadBoolean("Dynamic", false);
        // Creating a child runs this constructor again for its own "Rights", so one call builds
        // the branch down to its leaves.
        for (const auto& child : NestedTrees(FindSubTree(AData, "Rights"))) FRights.push_back(CreateSecurityRight(child));
    }
    std::string GetName() override { return FName; }
    std::string GetDescription() override { return FDescription; }
    std::string GetRightID() override { return FRightID; }
    bool GetDynamic() override { return FDynamic; }
    TKWSecurityRightArray GetRights(bool AStaticOnly) override { return Filtered(FRights, AStaticOnly); }

private:
    std::string FRightID, FName, FDescription;
    bool FDynamic = false;
    TKWSecurityRightArray FRights;
};

// What roles and users share: an item ID, a name and a description, and where the object comes from.
template <class I>
class TKWSecurityInheritObject : public TKWInterfacedObject, public I {
    KW_INTERFACES(TKWInterfacedObject, I, IKWSecurityInheritObject, IKWSecurityObject)
public:
    // The field names are parameters because roles and users store the same three values under
    // different names, such as "Name" for a role and "LoginName" for a user. Without its own
    // entries an object counts as otOwn and otLocal.
    TKWSecurityInheritObject(const IKWDataPtr& AData, std::string_view AIDName, std::string_view ANameName,
                             std::string_view ADescriptionName)
        : FItemID(AData->ReadGUID(AIDName, TGUID{})),
          FName(AData->ReadText(ANameName)),
          FDescription(AData->ReadText(ADescriptionName)),
          FOriginType(AData->ReadEnumDef("OriginType", otOwn)),
          FObjectType(AData->ReadEnumDef("ObjectType", otLocal)) {}
    TGUID GetItemID() override { return FItemID; }
    std::string GetName() override { return FName; }
    std::string GetDescription() override { return FDescription; }
    TKWSecurityOriginType GetOriginType() override { return FOriginType; }
    TKWSecurityObjectType GetObjectType() override { return FObjectType; }

private:
    TGUID FItemID;
    std::string FName, FDescription;
    TKWSecurityOriginType FOriginType;
    TKWSecurityObjectType FObjectType;
};

class TKWSecurityRole : public TKWSecurityInheritObject<IKWSecurityRole> {
public:
    explicit TKWSecurityRole(const IKWDataPtr& AData) : TKWSecurityInheritObject(AData, "RoleID", "Name", "Description") {
        FLocal = Strings(FindSubTree(AData, "LocalRights"));
        FGlobal = Strings(FindSubTree(AData, "GlobalRights"));
    }
    std::vector<std::string> GetLocalRightIDs() override { return FLocal; }
    std::vector<std::string> GetGlobalRightIDs() override { return FGlobal; }
    // One match in either list is enough; there is no entry that denies a right.
    bool CheckRight(const std::string& ARightID) override {
        return RightListMatches(FGlobal, ARightID) || RightListMatches(FLocal, ARightID);
    }

private:
    // Null data gives an empty list, and entries that are neither dtString nor dtText are skipped,
    // so the result can be shorter than the data.
    static std::vector<std::string> Strings(const IKWDataPtr& AData) {
        std::vector<std::string> result;
        for (int32_t i = 0; AData && i < AData->GetCount(); ++i)
            if (AData->GetDataTypeByIndex(i) == dtString || AData->GetDataTypeByIndex(i) == dtText)
                result.push_back(AData->ReadString(i));
        return result;
    }
    std::vector<std::string> FLocal, FGlobal;
};

class TKWSecurityUser : public TKWSecurityInheritObject<IKWSecurityUser> {
public:
    // The authentication type falls back to atQDT, so the domain controller settings are read only
    // for a user whose data says atLDAP.
    explicit TKWSecurityUser(const IKWDataPtr& AData)
        : TKWSecurityInheritObject(AData, "UserID", "LoginName", "DisplayName"),
          FRoleID(AData->ReadGUID("RoleID", TGUID{})),
          FRoleName(AData->ReadText("RoleName")),
          FAuthenticationType(AData->ReadEnumDef("AuthenticationType", atQDT)) {
        // Users of the own user database keep the cleared record, whatever else the tree holds.
        if (FAuthenticationType != atLDAP) return;
        FLDAPConfig.DomainControllerHost = AData->ReadText("DomainControllerHost");
        FLDAPConfig.DomainControllerPort = AData->ReadInteger("DomainControllerPort");
        FLDAPConfig.LDAPAuthMethod = AData->ReadEnumDef("LDAPAuthMethod", amSimple);
        FLDAPConfig.DomainControllerUseSSL = AData->ReadBoolean("DomainControllerUseSSL", false);
        FLDAPConfig.Domain = AData->ReadText("Domain");
        FLDAPConfig.DomainUserName = AData->ReadText("DomainUserName");
    }
    TGUID GetRoleID() override { return FRoleID; }
    std::string GetRoleName() override { return FRoleName; }
    TKWAuthenticationType GetAuthenticationType() override { return FAuthenticationType; }
    TKWSecurityUserLDAPConfig GetLDAPConfig() override { return FLDAPConfig; }

private:
    TGUID FRoleID;
    std::string FRoleName;
    TKWAuthenticationType FAuthenticationType;
    TKWSecurityUserLDAPConfig FLDAPConfig;
};

// Does not build on TKWSecurityInheritObject: an RTSP user has no origin, object type or role,
// only its own ID and texts.
class TKWSecurityRTSPUser : public TInterfacedObject, public IKWSecurityRTSPUser {
    KW_INTERFACES(TInterfacedObject, IKWSecurityRTSPUser)
public:
    explicit TKWSecurityRTSPUser(const IKWDataPtr& AData)
        : FRTSPUserID(AData->ReadGUID("RTSPUserID", TGUID{})),
          FLoginName(AData->ReadText("LoginName")),
          FDescription(AData->ReadText("Description")) {}
    TGUID GetRTSPUserID() override { return FRTSPUserID; }
    std::string GetLoginName() override { return FLoginName; }
    std::string GetDescription() override { return FDescription; }

private:
    TGUID FRTSPUserID;
    std::string FLoginName, FDescription;
};

// The first listed object with the ID, or none.
template <class TPtr>
TPtr FindByItemID(std::mutex& ALock, const std::vector<TPtr>& AList, const TGUID& AID) {
    // Held for the search only. The returned pointer keeps its object usable even if a refresh
    // replaces the list right afterwards.
    std::lock_guard<std::mutex> guard(ALock);
    for (const auto& item : AList)
        if (item->GetItemID() == AID) return item;
    return nullptr;
}

// Adds a right before its children and finishes each branch before the next. "AllAccess" with the
// children "Map" and "Domain", where "Map" has the child "Edit", gives AllAccess, Map, Edit,
// Domain. Dynamic rights are included, since the getters filter later.
void AddDepthFirst(const IKWSecurityRightPtr& ARight, TKWSecurityRightArray& AList) {
    AList.push_back(ARight);
    for (const auto& child : ARight->GetRights(false)) AddDepthFirst(child, AList);
}

}  // namespace

IKWSecurityRightPtr CreateSecurityRight(const IKWDataPtr& AData) { return Create<TKWSecurityRight, IKWSecurityRight>(AData); }
IKWSecurityRolePtr CreateSecurityRole(const IKWDataPtr& AData) { return Create<TKWSecurityRole, IKWSecurityRole>(AData); }
IKWSecurityUserPtr CreateSecurityUser(const IKWDataPtr& AData) { return Create<TKWSecurityUser, IKWSecurityUser>(AData); }
IKWSecurityRTSPUserPtr CreateSecurityRTSPUser(const IKWDataPtr& AData) {
    return Create<TKWSecurityRTSPUser, IKWSecurityRTSPUser>(AData);
}

bool RightListMatches(const std::vector<std::string>& AHeld, const std::string& ARightID) {
    for (const auto& held : AHeld)
        if (IsAtOrBelow(ARightID, held)) return true;
    if (ARightID.size() >= 2 && ARightID.compare(ARightID.size() - 2, 2, "/*") == 0) {
        std::string prefix = ARightID.substr(0, ARightID.size() - 2);
        for (const auto& held : AHeld)
            if (IsAtOrBelow(held, prefix)) return true;
    }
    return false;
}

bool IsRightAvailableOnVirtualSite(const std::string& ARightID) {
    // The right must begin with one of the listed prefixes, so the bare "AllAccess" is not
    // offered.
    bool offered = false;
    for (const char* p : {"AllAccess/Security", "AllAccess/SiteMgr", "AllAccess/Domain", "AllAccess/EventLog", "AllAccess/Map"})
        offered = offered || StartsWith(ARightID, p);
    // The exceptions are cut out of the wider "AllAccess/SiteMgr" prefix: "AllAccess/SiteMgr/Site"
    // is offered, while "AllAccess/SiteMgr/Site/SysDoc" and what continues it are not.
    return offered && !StartsWith(ARightID, "AllAccess/SiteMgr/Site/SysDoc") &&
           !StartsWith(ARightID, "AllAccess/SiteMgr/PerformanceMonitor");
}

TKWClientSecurityManager::TKWClientSecurityManager(const IKWSiteConnectionPtr& ASiteConnection)
    : TKWClientSiteComponent(ASiteConnection) {
    // Without a connection, primary connection or session, FUserID keeps its initial value. It is
    // written only here, which is why RefreshUsersList can read it without a lock.
    if (ASiteConnection)
        if (IKWServerConnectionPtr primary = ASiteConnection->GetPrimaryServerConnection())
            if (IKWSessionPtr session = primary->GetSession()) FUserID = session->GetUserID();
    Attach();
}

void TKWClientSecurityManager::AfterConnected() {
    // An exception from here leaves AfterConnected, and the features are then not loaded; a
    // failure of the features call below is tolerated.
    RefreshRights();
    IKWDataPtr features;
    try {
        features = CallRegisteredProc("GetServerFeatures", nullptr, KWCommDefaultTimeoutInSeconds);
    } catch (const std::exception&) {
        // A failed call counts as an answer without entries, so LoadFromKWData falls back to its
        // defaults: Active Directory supported, test user addition not.
        features = CreateKWData();
    }
    std::lock_guard<std::mutex> guard(FFeaturesLock);
    FServerFeatures.LoadFromKWData(features);
}

TKWSecurityManagerServerFeatures TKWClientSecurityManager::GetSecurityServerFeatures() {
    std::lock_guard<std::mutex> guard(FFeaturesLock);
    return FServerFeatures;
}

// Asks the server rather than the cached own role and returns its answer unparsed. Empty and
// repeated IDs are dropped and the first occurrences keep their order: {"AllAccess/Map", "",
// "AllAccess/Map", "AllAccess/Domain"} sends two entries, so positions in the request may differ
// from those in ARightIDs.
IKWDataPtr TKWClientSecurityManager::CheckRightList(const std::vector<std::string>& ARightIDs) {
    IKWDataPtr request = CreateKWData();
    IKWDataPtr rights = request->WriteKWData("Rights");
    std::vector<std::string> seen;
    for (const auto& id : ARightIDs) {
        if (id.empty() || std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        seen.push_back(id);
        rights->AddKWData()->WriteString("RightID", id);
    }
    return CallCompressedRegisteredProc("CheckRights", request, KWCommDefaultTimeoutInSeconds);
}

void TKWClientSecurityManager::RefreshRights() {
    // If the call throws, LoadRights is not reached and the earlier rights stay in place.
    LoadRights(CallCompressedRegisteredProc("GetRights", nullptr, KWCommDefaultTimeoutInSeconds));
}

void TKWClientSecurityManager::LoadRights(const IKWDataPtr& AData) {
    // The tree receives the top-level rights only; the list receives every right of every level,
    // pointing to the same objects, so GetRight needs no recursion.
    TKWSecurityRightArray tree, list;
    for (const auto& data : NestedTrees(AData)) {
        IKWSecurityRightPtr right = CreateSecurityRight(data);
        AddDepthFirst(right, list);
        tree.push_back(right);
    }
    // Both members are replaced under one lock, so a reader cannot find the tree of one answer
    // beside the list of another.
    std::lock_guard<std::mutex> guard(FRightsLock);
    FRightsTree = std::move(tree);
    FRightsList = std::move(list);
}

void TKWClientSecurityManager::RefreshRolesList() {
    IKWDataPtr answer = CallRegisteredProc("GetRoles", nullptr, KWCommDefaultTimeoutInSeconds);
    TKWSecurityRoleArray roles;
    for (const auto& data : NestedTrees(answer)) roles.push_back(CreateSecurityRole(data));
    // Read before FRolesLock is taken, because GetOwnRole uses a different mutex and the two are
    // not nested.
    IKWSecurityRolePtr own = GetOwnRole();
    {
        std::lock_guard<std::mutex> guard(FRolesLock);
        // Copied rather than moved, since the loop below still walks the local list after the lock
        // is released.
        FRoles = roles;
    }
    if (own)
        for (const auto& role : roles)
            if (role->GetItemID() == own->GetItemID()) {
                // Puts the freshly read object in place of the cached own role and restarts its
                // refresh interval. If the list lacks the own role, the cached one stays as it
                // was.
                StoreOwnRole(role);
                break;
            }
}

void TKWClientSecurityManager::RefreshUsersList() {
    IKWDataPtr answer = CallRegisteredProc("GetUsers", nullptr, KWCommDefaultTimeoutInSeconds);
    TKWSecurityUserArray users;
    for (const auto& data : NestedTrees(answer)) users.push_back(CreateSecurityUser(data));
    IKWSecurityUserPtr ownUser;
    {
        std::lock_guard<std::mutex> guard(FUsersLock);
        FUsers = users;
    }
    // Finds the logged-in user in the new list by the ID taken from the session.
    for (const auto& user : users)
        if (user->GetItemID() == FUserID) {
            ownUser = user;
            break;
        }
    if (!ownUser) {
        // The new user list stays installed; only the comparison of the own role is left out.
        DebugPrintProcMsg("Own user does not exist.");
        return;
    }
    // The user's role may have been changed on the server since the own role was read.
    IKWSecurityRolePtr role = GetUpdatedOwnRole();
    // The cached role may be out of date, so a role ID that differs from the one in the user's
    // entry forces a call that waits for the server. Changed rights within the same role are not
    // noticed here; they arrive with the regular refresh.
    if (!role || role->GetItemID() != ownUser->GetRoleID()) UpdateOwnRole();
}

void TKWClientSecurityManager::RefreshRTSPUsersList() {
    IKWDataPtr answer = CallRegisteredProc("GetRTSPUsers", nullptr, KWCommDefaultTimeoutInSeconds);
    TKWSecurityRTSPUserArray users;
    for (const auto& data : NestedTrees(answer)) users.push_back(CreateSecurityRTSPUser(data));
    // No step after this needs the local list, so it can be moved in, unlike in RefreshUsersList.
    std::lock_guard<std::mutex> guard(FRTSPUsersLock);
    FRTSPUsers = std::move(users);
}

TKWSecurityRTSPUserArray TKWClientSecurityManager::GetRTSPUsers() {
    std::lock_guard<std::mutex> guard(FRTSPUsersLock);
    return FRTSPUsers;
}

IKWSecurityRightPtr TKWClientSecurityManager::GetRight(const std::string& ARightID) {
    std::lock_guard<std::mutex> guard(FRightsLock);
    for (const auto& r : FRightsList)
        if (r->GetRightID() == ARightID) return r;
    return nullptr;
}

IKWSecurityRolePtr TKWClientSecurityManager::GetRole(const TGUID& ARoleID) { return FindByItemID(FRolesLock, FRoles, ARoleID); }

IKWSecurityUserPtr TKWClientSecurityManager::GetUser(const TGUID& AUserID) { return FindByItemID(FUsersLock, FUsers, AUserID); }

IKWSecurityRolePtr TKWClientSecurityManager::GetOwnRole() {
    std::lock_guard<std::mutex> guard(FOwnRoleLock);
    return FOwnRole;
}

// Role and time change under one lock; otherwise GetUpdatedOwnRole could judge a new role by an
// old time and start a needless refresh.
void TKWClientSecurityManager::StoreOwnRole(const IKWSecurityRolePtr& ARole) {
    std::lock_guard<std::mutex> guard(FOwnRoleLock);
    FOwnRole = ARole;
    FOwnRoleTimeStamp = GetTickCount64();
}

// Returns a cached role at once, even an outdated one, and waits for the server only while there
// is none. A role stored at tick 50000 is returned as is at 60000; a call at 60001 also returns it
// but starts a refresh, whose result later callers see.
IKWSecurityRolePtr TKWClientSecurityManager::GetUpdatedOwnRole() {
    {
        std::lock_guard<std::mutex> guard(FOwnRoleLock);
        if (FOwnRole) {
            uint64_t now = GetTickCount64();
            // The difference is unsigned, but it cannot wrap: the tick count does not run
            // backwards, and both values are read under this lock.
            if (now - FOwnRoleTimeStamp > OwnRoleRefreshInterval) {
                // Moved forward before the refresh starts, so that other callers do not each start
                // one as well. If the refresh fails, the old role stays in use and the next
                // attempt waits for another interval.
                FOwnRoleTimeStamp = now;
                // The lambda copies this reference, so the manager stays alive until the
                // background call has finished.
                IPtr<IKWClientSecurityManager> self(this);
                CallMethodAsync([self] {
                    // The caller has already gone on with the old role, so an exception has nobody
                    // to reach and is logged here.
                    try {
                        self->UpdateOwnRole();
                    } catch (const std::exception& e) {
                        DebugPrintProcException(e);
                    }
                });
            }
            return FOwnRole;
        }
        FOwnRoleTimeStamp = GetTickCount64();
    }
    // Called after the block above has released FOwnRoleLock, because StoreOwnRole locks the same
    // non-recursive mutex.
    return UpdateOwnRole();
}

IKWSecurityRolePtr TKWClientSecurityManager::UpdateOwnRole(TCallerLocation AWhere) {
    // The default argument in the declaration is evaluated at the call, so the message names the
    // method that asked for the update.
    DebugPrintProcMsg(" from " + ProcNameFromLocation(AWhere));
    IKWSecurityRolePtr role = CreateSecurityRole(CallRegisteredProc("GetOwnUserRole", nullptr, KWCommDefaultTimeoutInSeconds));
    {
        std::lock_guard<std::mutex> guard(FRolesLock);
        // Replaces the listed role with the same ID or appends the new one. GetRole therefore
        // finds the own role even if RefreshRolesList has never run, and the list holds the same
        // object as FOwnRole.
        auto it = std::find_if(FRoles.begin(), FRoles.end(), [&](const IKWSecurityRolePtr& r) { return r->GetItemID() == role->GetItemID(); });
        if (it != FRoles.end())
            *it = role;
        else
            FRoles.push_back(role);
    }
    StoreOwnRole(role);
    return role;
}

// Any failure counts as a missing right: an empty ID, or an exception while the role is first
// loaded, is logged and gives false. Callers cannot tell this from a real refusal.
bool TKWClientSecurityManager::CheckRight(const std::string& ARightID) {
    try {
        if (ARightID.empty()) throw EKWClientSecurityManager("Invalid RightID.");
        IKWSecurityRolePtr role = GetUpdatedOwnRole();
        bool result = role && role->CheckRight(ARightID);
        // A virtual site can only narrow the answer. A role holding "AllAccess" passes for
        // "AllAccess/Map/Edit", but not for "AllAccess/SiteMgr/PerformanceMonitor".
        if (result && GetVirtualSite()) result = IsRightAvailableOnVirtualSite(ARightID);
        return result;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

// The verified getters turn the null of the plain lookup into an exception, so their callers need
// no null check. They look only at what is already loaded and do not ask the server.
IKWSecurityRightPtr TKWClientSecurityManager::GetVerifiedRight(const std::string& ARightID) {
    IKWSecurityRightPtr right = GetRight(ARightID);
    if (!right) throw EKWClientSecurityManager(Format("Invalid RightID (%s).", {ARightID}));
    return right;
}

IKWSecurityRolePtr TKWClientSecurityManager::GetVerifiedRole(const TGUID& ARoleID) {
    IKWSecurityRolePtr role = GetRole(ARoleID);
    if (!role) throw EKWClientSecurityManager("Invalid RoleID.");
    return role;
}

IKWSecurityUserPtr TKWClientSecurityManager::GetVerifiedUser(const TGUID& AUserID) {
    IKWSecurityUserPtr user = GetUser(AUserID);
    if (!user) throw EKWClientSecurityManager("Invalid UserID.");
    return user;
}

std::string TKWClientSecurityManager::GetRightName(const std::string& ARightID) {
    // Wildcards get one general text from the resources without a lookup. For other IDs an empty
    // result can mean either an unlisted right or a listed one without a name.
    if (ARightID == "*" || (ARightID.size() >= 2 && ARightID.compare(ARightID.size() - 2, 2, "/*") == 0))
        return LoadResString(rsAnyRight);
    IKWSecurityRightPtr right = GetRight(ARightID);
    return right ? right->GetName() : std::string();
}

// Joins the names of all steps below the first. "AllAccess/Map/Edit" looks up "AllAccess/Map",
// then the whole ID, and gives their names as "Map / Edit"; the name of "AllAccess" is left out.
// An ID without a slash has only its own name to give.
std::string TKWClientSecurityManager::GetFullRightName(const std::string& ARightID) {
    size_t slash = ARightID.find('/');
    if (slash == std::string::npos) return GetRightName(ARightID);
    std::string result;
    while (slash != std::string::npos) {
        size_t next = ARightID.find('/', slash + 1);
        // In the last round next is npos, and substr then takes the whole ID; the loop ends after
        // it.
        std::string prefix = ARightID.substr(0, next);
        std::string name = GetRightName(prefix);
        // A step without a known name shows its last path part, such as "Edit", so the joined text
        // has no gaps.
        if (name.empty()) name = prefix.substr(prefix.rfind('/') + 1);
        if (!result.empty()) result += " / ";
        result += name;
        slash = next;
    }
    return result;
}

// An unknown ID and a role without a name both give an empty string; GetRoleNameAndDescription
// tells them apart by its result.
std::string TKWClientSecurityManager::GetRoleName(const TGUID& ARoleID) {
    IKWSecurityRolePtr role = GetRole(ARoleID);
    return role ? role->GetName() : std::string();
}

std::string TKWClientSecurityManager::GetUserLoginName(const TGUID& AUserID) {
    IKWSecurityUserPtr user = GetUser(AUserID);
    return user ? user->GetName() : std::string();
}

namespace {

// The name and description of a listed object; both cleared and false when it is not listed.
template <class TPtr>
bool NameAndDescription(const TPtr& AObject, std::string& AName, std::string& ADescription) {
    AName.clear();
    ADescription.clear();
    if (!AObject) return false;
    AName = AObject->GetName();
    ADescription = AObject->GetDescription();
    // True says only that the object is listed; its texts may still be empty.
    return true;
}

}  // namespace

bool TKWClientSecurityManager::GetRightNameAndDescription(const std::string& ARightID, std::string& ARightName,
                                                          std::string& ADescription) {
    return NameAndDescription(GetRight(ARightID), ARightName, ADescription);
}

bool TKWClientSecurityManager::GetRoleNameAndDescription(const TGUID& ARoleID, std::string& ARoleName, std::string& ADescription) {
    return NameAndDescription(GetRole(ARoleID), ARoleName, ADescription);
}

bool TKWClientSecurityManager::GetUserLoginNameAndDisplayName(const TGUID& AUserID, std::string& ALoginName,
                                                              std::string& AUserDisplayName) {
    return NameAndDescription(GetUser(AUserID), ALoginName, AUserDisplayName);
}

// Each entry is judged by itself, so a static right below a dynamic one is still in the result.
TKWSecurityRightArray TKWClientSecurityManager::GetRightsList(bool AStaticOnly) {
    std::lock_guard<std::mutex> guard(FRightsLock);
    return Filtered(FRightsList, AStaticOnly);
}

// Filters the top level only. A caller walking down must pass AStaticOnly to GetRights at each
// level as well.
TKWSecurityRightArray TKWClientSecurityManager::GetRightsTree(bool AStaticOnly) {
    std::lock_guard<std::mutex> guard(FRightsLock);
    return Filtered(FRightsTree, AStaticOnly);
}

TKWSecurityRoleArray TKWClientSecurityManager::GetRoles() {
    std::lock_guard<std::mutex> guard(FRolesLock);
    return FRoles;
}

TKWSecurityUserArray TKWClientSecurityManager::GetUsers() {
    std::lock_guard<std::mutex> guard(FUsersLock);
    return FUsers;
}

TKWSecurityUserArray TKWClientSecurityManager::GetUsersByRoleID(const TGUID& ARoleID) {
    TKWSecurityUserArray result;
    // Works on the copy from GetUsers, so FUsersLock is not held while the users are compared.
    for (const auto& user : GetUsers())
        if (user->GetRoleID() == ARoleID) result.push_back(user);
    return result;
}

void TKWClientSecurityManager::ChangeOwnPassword(const std::string& AOldPassword, const std::string& ANewPassword) {
    IKWDataPtr request = CreateKWData();
    request->WriteString("OldPassword", AOldPassword);
    request->WriteString("NewPassword", ANewPassword);
    // The answer is not examined, so a failure reaches the caller only as an exception from the
    // call.
    CallRegisteredProc("ChangeOwnPassword", request, KWCommDefaultTimeoutInSeconds);
}

// CheckRight turns its own errors into false, so a check that failed for technical reasons ends in
// the same KWMsgNoRight exception as a right not held.
void TKWClientSecurityManager::CheckRightWithException(const std::string& ARightID) {
    if (CheckRight(ARightID)) return;
    std::string text;
    size_t slash = ARightID.find('/');
    while (slash != std::string::npos) {
        size_t next = ARightID.find('/', slash + 1);
        // The first name goes on a new line and later ones follow a slash: "AllAccess/Map/Edit"
        // gives a line break, then the names of "AllAccess/Map" and "AllAccess/Map/Edit". An ID
        // without a slash skips the loop and leaves the text empty.
        text += text.empty() ? "\r\n" : " / ";
        text += GetRightName(ARightID.substr(0, next));
        slash = next;
    }
    throw EKWClientSecurityManager(KWMsgNoRight, {text});
}

}  // namespace kw

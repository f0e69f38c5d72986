#pragma once
// The security manager: the site's rights (a tree of right paths such as "AllAccess/Security"),
// its roles, users and RTSP users, and the role of the logged-in user, against which every right
// check of the other managers is answered.

#include <mutex>
#include <string>
#include <vector>

#include "clientcommon/site/KWClientSiteComponent.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWClientSecurityManager, EKWClientSiteComponent);

enum TKWSecurityObjectType : uint8_t { otLocal, otGlobal };
enum TKWSecurityOriginType : uint8_t { otOwn, otInherited };
enum TKWAuthenticationType : uint8_t { atQDT, atLDAP };  // atQDT: the system's own user database
enum TKWLDAPAuthMethod : uint8_t { amSimple, amGSS_SASL };

// Where an LDAP user is authenticated; all empty for users of the own user database.
struct TKWSecurityUserLDAPConfig {
    std::string DomainControllerHost;
    int32_t DomainControllerPort = 0;
    TKWLDAPAuthMethod LDAPAuthMethod = amSimple;
    bool DomainControllerUseSSL = false;
    std::string Domain;
    std::string DomainUserName;
    bool operator==(const TKWSecurityUserLDAPConfig&) const = default;
};

struct TKWSecurityManagerServerFeatures {
    bool ActiveDirectorySupported = true;
    bool TestUserAdditionSupported = false;
    void Clear() { *this = TKWSecurityManagerServerFeatures{}; }
    void LoadFromKWData(const IKWDataPtr& AData);
    void SaveToKWData(const IKWDataPtr& AData) const;
};

class IKWSecurityObject : public virtual IKWInterface {
public:
    KW_IID("{FFFF0945-11FA-4232-8716-D55E3794B846}");
    virtual std::string GetName() = 0;
    virtual std::string GetDescription() = 0;
};

// A role or a user: listed by item ID, defined here or inherited from elsewhere.
class IKWSecurityInheritObject : public virtual IKWSecurityObject {
public:
    KW_IID("{8CFF1622-662A-4600-BE92-EAE46BD5EB6E}");
    virtual TGUID GetItemID() = 0;
    virtual TKWSecurityOriginType GetOriginType() = 0;
    virtual TKWSecurityObjectType GetObjectType() = 0;
};

class IKWSecurityRight : public virtual IKWSecurityObject {
public:
    KW_IID("{A8A7240F-CB94-4FFB-9C80-C904A67A3B71}");
    virtual std::string GetRightID() = 0;
    virtual bool GetDynamic() = 0;
    virtual std::vector<IPtr<IKWSecurityRight>> GetRights(bool AStaticOnly) = 0;
};
using IKWSecurityRightPtr = IPtr<IKWSecurityRight>;
using TKWSecurityRightArray = std::vector<IKWSecurityRightPtr>;

class IKWSecurityRole : public virtual IKWSecurityInheritObject {
public:
    KW_IID("{C79CBFB3-6ADE-490C-839E-87B2577C5399}");
    virtual std::vector<std::string> GetLocalRightIDs() = 0;
    virtual std::vector<std::string> GetGlobalRightIDs() = 0;
    virtual bool CheckRight(const std::string& ARightID) = 0;
};
using IKWSecurityRolePtr = IPtr<IKWSecurityRole>;
using TKWSecurityRoleArray = std::vector<IKWSecurityRolePtr>;

// For a user the item ID is the user ID, the name the login name, the description the display name.
class IKWSecurityUser : public virtual IKWSecurityInheritObject {
public:
    KW_IID("{26B4BF08-0375-4838-93EF-360D2C088476}");
    virtual TGUID GetRoleID() = 0;
    virtual std::string GetRoleName() = 0;
    virtual TKWAuthenticationType GetAuthenticationType() = 0;
    virtual TKWSecurityUserLDAPConfig GetLDAPConfig() = 0;
};
using IKWSecurityUserPtr = IPtr<IKWSecurityUser>;
using TKWSecurityUserArray = std::vector<IKWSecurityUserPtr>;

class IKWSecurityRTSPUser : public virtual IInterface {
public:
    KW_IID("{82DA99D1-8540-43CB-8F5A-72707794F3D4}");
    virtual TGUID GetRTSPUserID() = 0;
    virtual std::string GetLoginName() = 0;
    virtual std::string GetDescription() = 0;
};
using IKWSecurityRTSPUserPtr = IPtr<IKWSecurityRTSPUser>;
using TKWSecurityRTSPUserArray = std::vector<IKWSecurityRTSPUserPtr>;

// Right tree: "RightID", "Name", "Description", "Dynamic", "Rights" (the child rights).
IKWSecurityRightPtr CreateSecurityRight(const IKWDataPtr& AData);
// Role tree: "ObjectType", "OriginType", "RoleID", "Name", "Description", "LocalRights", "GlobalRights".
IKWSecurityRolePtr CreateSecurityRole(const IKWDataPtr& AData);
// User tree: "ObjectType", "OriginType", "UserID", "LoginName", "DisplayName", "RoleID", "RoleName",
// "AuthenticationType" and, for LDAP users only, the domain controller settings.
IKWSecurityUserPtr CreateSecurityUser(const IKWDataPtr& AData);
// RTSP user tree: "RTSPUserID", "LoginName", "Description".
IKWSecurityRTSPUserPtr CreateSecurityRTSPUser(const IKWDataPtr& AData);

// Whether the held right IDs grant ARightID: a held right grants itself and every right below it;
// "P/*" asks for P or any right below P.
bool RightListMatches(const std::vector<std::string>& AHeld, const std::string& ARightID);
// The rights a virtual site offers at all.
bool IsRightAvailableOnVirtualSite(const std::string& ARightID);

class IKWClientSecurityManager : public virtual IKWClientSiteComponent {
public:
    KW_IID("{B7B56E2F-FA5C-48ED-868F-6854D71D5ECA}");
    virtual TKWSecurityManagerServerFeatures GetSecurityServerFeatures() = 0;
    virtual IKWDataPtr CheckRightList(const std::vector<std::string>& ARightIDs) = 0;
    virtual void RefreshRights() = 0;
    virtual void RefreshRolesList() = 0;
    virtual void RefreshUsersList() = 0;
    virtual IKWSecurityRightPtr GetRight(const std::string& ARightID) = 0;
    virtual IKWSecurityRolePtr GetRole(const TGUID& ARoleID) = 0;
    virtual IKWSecurityUserPtr GetUser(const TGUID& AUserID) = 0;
    virtual IKWSecurityRolePtr GetOwnRole() = 0;
    virtual IKWSecurityRolePtr GetUpdatedOwnRole() = 0;
    virtual IKWSecurityRolePtr UpdateOwnRole(TCallerLocation AWhere = TCallerLocation::Current()) = 0;
    virtual IKWSecurityRightPtr GetVerifiedRight(const std::string& ARightID) = 0;
    virtual IKWSecurityRolePtr GetVerifiedRole(const TGUID& ARoleID) = 0;
    virtual IKWSecurityUserPtr GetVerifiedUser(const TGUID& AUserID) = 0;
    virtual std::string GetRightName(const std::string& ARightID) = 0;
    virtual std::string GetFullRightName(const std::string& ARightID) = 0;
    virtual std::string GetRoleName(const TGUID& ARoleID) = 0;
    virtual std::string GetUserLoginName(const TGUID& AUserID) = 0;
    // Both outputs are cleared first; false when the object is not listed.
    virtual bool GetRightNameAndDescription(const std::string& ARightID, std::string& ARightName, std::string& ADescription) = 0;
    virtual bool GetRoleNameAndDescription(const TGUID& ARoleID, std::string& ARoleName, std::string& ADescription) = 0;
    virtual bool GetUserLoginNameAndDisplayName(const TGUID& AUserID, std::string& ALoginName, std::string& AUserDisplayName) = 0;
    virtual TKWSecurityRightArray GetRightsList(bool AStaticOnly) = 0;
    virtual TKWSecurityRightArray GetRightsTree(bool AStaticOnly) = 0;
    virtual TKWSecurityRoleArray GetRoles() = 0;
    virtual TKWSecurityUserArray GetUsers() = 0;
    virtual TKWSecurityUserArray GetUsersByRoleID(const TGUID& ARoleID) = 0;
    virtual void ChangeOwnPassword(const std::string& AOldPassword, const std::string& ANewPassword) = 0;
    virtual void CheckRightWithException(const std::string& ARightID) = 0;
};

class TKWClientSecurityManager : public TKWClientSiteComponent, public IKWClientSecurityManager {
    KW_INTERFACES(TKWClientSiteComponent, IKWClientSecurityManager)
public:
    explicit TKWClientSecurityManager(const IKWSiteConnectionPtr& ASiteConnection);
    static std::string ComponentID() { return "SecurityManager"; }
    std::string ClassComponentID() const override { return ComponentID(); }
    // How long a cached own role is used before a background refresh, in milliseconds.
    static constexpr uint64_t OwnRoleRefreshInterval = 10000;

    void AfterConnected() override;
    bool CheckRight(const std::string& ARightID) override;

    TKWSecurityManagerServerFeatures GetSecurityServerFeatures() override;
    IKWDataPtr CheckRightList(const std::vector<std::string>& ARightIDs) override;
    void RefreshRights() override;
    void RefreshRolesList() override;
    void RefreshUsersList() override;
    IKWSecurityRightPtr GetRight(const std::string& ARightID) override;
    IKWSecurityRolePtr GetRole(const TGUID& ARoleID) override;
    IKWSecurityUserPtr GetUser(const TGUID& AUserID) override;
    IKWSecurityRolePtr GetOwnRole() override;
    IKWSecurityRolePtr GetUpdatedOwnRole() override;
    IKWSecurityRolePtr UpdateOwnRole(TCallerLocation AWhere = TCallerLocation::Current()) override;
    IKWSecurityRightPtr GetVerifiedRight(const std::string& ARightID) override;
    IKWSecurityRolePtr GetVerifiedRole(const TGUID& ARoleID) override;
    IKWSecurityUserPtr GetVerifiedUser(const TGUID& AUserID) override;
    std::string GetRightName(const std::string& ARightID) override;
    std::string GetFullRightName(const std::string& ARightID) override;
    std::string GetRoleName(const TGUID& ARoleID) override;
    std::string GetUserLoginName(const TGUID& AUserID) override;
    bool GetRightNameAndDescription(const std::string& ARightID, std::string& ARightName, std::string& ADescription) override;
    bool GetRoleNameAndDescription(const TGUID& ARoleID, std::string& ARoleName, std::string& ADescription) override;
    bool GetUserLoginNameAndDisplayName(const TGUID& AUserID, std::string& ALoginName, std::string& AUserDisplayName) override;
    TKWSecurityRightArray GetRightsList(bool AStaticOnly) override;
    TKWSecurityRightArray GetRightsTree(bool AStaticOnly) override;
    TKWSecurityRoleArray GetRoles() override;
    TKWSecurityUserArray GetUsers() override;
    TKWSecurityUserArray GetUsersByRoleID(const TGUID& ARoleID) override;
    void ChangeOwnPassword(const std::string& AOldPassword, const std::string& ANewPassword) override;
    void CheckRightWithException(const std::string& ARightID) override;

    // The RTSP users are not part of the interface: refreshed and read through the class only.
    void RefreshRTSPUsersList();
    TKWSecurityRTSPUserArray GetRTSPUsers();

    // Installs the rights from a "GetRights" answer (a test can feed one).
    void LoadRights(const IKWDataPtr& AData);

private:
    void StoreOwnRole(const IKWSecurityRolePtr& ARole);

    TGUID FUserID;
    std::mutex FOwnRoleLock;
    IKWSecurityRolePtr FOwnRole;
    uint64_t FOwnRoleTimeStamp = 0;
    std::mutex FRightsLock;
    TKWSecurityRightArray FRightsList;  // depth-first, each right before its children
    TKWSecurityRightArray FRightsTree;
    std::mutex FRolesLock;
    TKWSecurityRoleArray FRoles;
    std::mutex FUsersLock;
    TKWSecurityUserArray FUsers;
    std::mutex FRTSPUsersLock;
    TKWSecurityRTSPUserArray FRTSPUsers;
    std::mutex FFeaturesLock;
    TKWSecurityManagerServerFeatures FServerFeatures;
};

}  // namespace kw

KW_ENUM_TYPEINFO(kw::TKWSecurityObjectType, "otLocal", "otGlobal");
KW_ENUM_TYPEINFO(kw::TKWSecurityOriginType, "otOwn", "otInherited");
KW_ENUM_TYPEINFO(kw::TKWAuthenticationType, "atQDT", "atLDAP");
KW_ENUM_TYPEINFO(kw::TKWLDAPAuthMethod, "amSimple", "amGSS_SASL");

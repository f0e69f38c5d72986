#pragma once
// Licence-plate lists of a site: the client's copy of the servers' plate list and of up to 30
// plate groups (name, colour, description), edits of groups and plates on the server, the last
// plate a camera's server recognised, and plates entered by hand. Storing a group tree renames the
// group event texts, so that the event of group n reads "<group name> license plate found".
//
// Both trees are server data handed on as they are; the manager reads only the group keys
// "Items", "GroupIndex", "GroupName", "GroupColor" and "Description". The lock guards only the
// exchange of the two tree references: the trees themselves are shared with the callers.

#include <mutex>
#include <string>

#include "clientcommon/site/KWClientSiteComponent.h"
#include "common/KWUTCTime.h"

namespace kw {

class IKWClientPlateRecogManager : public virtual IKWClientSiteComponent {
public:
    KW_IID("{4C1E7A52-93B8-4E0F-A6D2-7F5B0C3E8D14}");
    // The new group tree; nil on a virtual site, which changes nothing.
    virtual IKWDataPtr RefreshLicensePlateGroups() = 0;
    virtual IKWDataPtr GetLocalLicensePlateGroups() = 0;
    virtual void SetLocalLicensePlateGroups(const IKWDataPtr& AData) = 0;
    // Empty, -1 and nil for an index outside 1 to 30, an unknown group or no stored tree.
    virtual std::string GetGroupName(int32_t AGroupIndex) = 0;
    virtual int32_t GetGroupColor(int32_t AGroupIndex) = 0;
    virtual IKWDataPtr GetGroup(int32_t AGroupIndex) = 0;
    // Stores the group on the server; true once it answered (a failed call is logged and gives
    // false). The local copy of that group takes its
    // name, colour and description; the event texts stay.
    virtual bool SetGroup(const IKWDataPtr& AGroup) = 0;
    // The new plate list; an empty one on a virtual site.
    virtual IKWDataPtr RefreshLicensePlateList() = 0;
    virtual IKWDataPtr GetLocalLicensePlateList() = 0;
    virtual void SetLocalLicensePlateList(const IKWDataPtr& AData) = 0;
    // The stored list does not change; refresh it to see the server's.
    virtual void AddLicensePlate(const IKWDataPtr& ALicensePlate) = 0;
    virtual void DeleteLicensePlate(const IKWDataPtr& ALicensePlate) = 0;
    // The last plate of the camera on that server; empty and time 0 without an answer.
    virtual std::string GetLastPlate(const TGUID& AServerID, const TGUID& ACameraID, TUTCTime& APlateDetectTime) = 0;
    virtual void ManualEntry(const TGUID& AServerID, const TGUID& ACameraID, const std::string& APlate) = 0;
};
using IKWClientPlateRecogManagerPtr = IPtr<IKWClientPlateRecogManager>;

class TKWClientPlateRecogManager : public TKWClientSiteComponent, public IKWClientPlateRecogManager {
    KW_INTERFACES(TKWClientSiteComponent, IKWClientPlateRecogManager)
public:
    explicit TKWClientPlateRecogManager(const IKWSiteConnectionPtr& ASiteConnection);
    static std::string ComponentID() { return "PlateRecogMgr"; }
    std::string ClassComponentID() const override { return ComponentID(); }

    // Fetches the group tree; a failure is logged.
    void AfterConnected() override;
    IKWDataPtr GetDebugData() override;

    IKWDataPtr RefreshLicensePlateGroups() override;
    IKWDataPtr GetLocalLicensePlateGroups() override;
    void SetLocalLicensePlateGroups(const IKWDataPtr& AData) override;
    std::string GetGroupName(int32_t AGroupIndex) override;
    int32_t GetGroupColor(int32_t AGroupIndex) override;
    IKWDataPtr GetGroup(int32_t AGroupIndex) override;
    bool SetGroup(const IKWDataPtr& AGroup) override;
    IKWDataPtr RefreshLicensePlateList() override;
    IKWDataPtr GetLocalLicensePlateList() override;
    void SetLocalLicensePlateList(const IKWDataPtr& AData) override;
    void AddLicensePlate(const IKWDataPtr& ALicensePlate) override;
    void DeleteLicensePlate(const IKWDataPtr& ALicensePlate) override;
    std::string GetLastPlate(const TGUID& AServerID, const TGUID& ACameraID, TUTCTime& APlateDetectTime) override;
    void ManualEntry(const TGUID& AServerID, const TGUID& ACameraID, const std::string& APlate) override;

private:
    std::mutex FLock;
    IKWDataPtr FLicensePlateGroups;
    IKWDataPtr FLicensePlateList;
};

}  // namespace kw

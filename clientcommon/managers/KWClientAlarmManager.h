#pragma once
// The client alarm manager: the site component "AlarmManager" that mirrors a site's alarm
// configuration (virtual detectors, detectors, partitions, actions, keyed by ID), answers queries
// over it, fetches class descriptors, sends the client's alarm commands, keeps the per-camera
// on-screen actions and hands every live event of the site to the handlers subscribed here.
//
// The collections change only when a refresh is called (at connect time, and when a user asks):
// a refresh keeps the objects that are still listed, reloading them in place, so that callers
// holding one see the new values.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "clientcommon/managers/KWAlarmClassDescriptors.h"
#include "clientcommon/managers/KWAlarmObjects.h"
#include "clientcommon/managers/KWClientAlarmSoundMgr.h"
#include "clientcommon/site/KWClientSiteComponent.h"
#include "clientcommon/managers/KWEventMonitoring.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWClientAlarmManager, EKWClientSiteComponent);

class IKWClientAlarmManager : public virtual IKWClientSiteComponent {
public:
    KW_IID("{2CAD3B26-DDB4-4EBE-AB76-46908E7D3723}");
    virtual IKWClientAlarmSoundManagerPtr GetAlarmSoundManager() = 0;
    virtual TKWAlarmDetectorClassDescriptorArray GetServerDetectorClasses() = 0;
    virtual TKWAlarmDetectorClassDescriptorArray GetVirtualDetectorClasses() = 0;
    virtual TKWAlarmDetectorClassDescriptorArray GetSystemDetectorClasses() = 0;
    virtual TKWAlarmDetectorClassDescriptorArray GetOnBoardDetectorClasses(const TGUID& ADeviceID,
                                                                          bool AShowSystemDetectors) = 0;
    virtual TKWAlarmActionClassDescriptorArray GetActionClasses() = 0;
    virtual void SubscribeEventMonitoring() = 0;
    virtual void UnsubscribeEventMonitoring() = 0;
    // Handlers are told apart by their owner.
    virtual void SubscribeEventRead(const void* AOwner, TKWEventStreamReadEvent AHandler) = 0;
    virtual void UnsubscribeEventRead(const void* AOwner) = 0;
    virtual void RefreshVirtualDetectorList() = 0;
    virtual void RefreshDetectorList(bool AShowDetectorStates) = 0;
    // True while the detector list holds the last refresh's answer (one completed, none failed since).
    virtual bool DetectorsLoaded() = 0;
    virtual void RefreshPartitionList() = 0;
    virtual void RefreshActionList() = 0;
    virtual IKWVirtualDetectorPtr GetVirtualDetector(const TGUID& AID) = 0;
    virtual IKWAlarmDetectorPtr GetDetector(const TGUID& AID) = 0;
    virtual IKWAlarmPartitionPtr GetPartition(const TGUID& AID) = 0;
    virtual IKWAlarmActionPtr GetAction(const TGUID& AID) = 0;
    virtual IKWVirtualDetectorPtr GetVerifiedVirtualDetector(const TGUID& AID) = 0;
    virtual IKWAlarmDetectorPtr GetVerifiedDetector(const TGUID& AID) = 0;
    virtual IKWAlarmPartitionPtr GetVerifiedPartition(const TGUID& AID) = 0;
    virtual IKWAlarmActionPtr GetVerifiedAction(const TGUID& AID) = 0;
    virtual std::string GetVirtualDetectorName(const TGUID& AID) = 0;
    virtual std::string GetDetectorName(const TGUID& AID) = 0;
    virtual std::string GetPartitionName(const TGUID& AID) = 0;
    virtual std::string GetActionName(const TGUID& AID) = 0;
    virtual bool IsVirtualDetectorFeatureSupported(const std::string& AFeature) = 0;
    virtual bool GetVirtualDetectorNameAndDescription(const TGUID& AID, std::string& ADisplayName,
                                                      std::string& ADescription) = 0;
    virtual bool GetDetectorNameAndDescription(const TGUID& AID, std::string& ADisplayName,
                                               std::string& ADescription) = 0;
    virtual bool GetPartitionNameAndDescription(const TGUID& AID, std::string& ADisplayName,
                                                std::string& ADescription) = 0;
    virtual bool GetActionNameAndDescription(const TGUID& AID, std::string& ADisplayName,
                                             std::string& ADescription) = 0;
    virtual TKWVirtualDetectorArray GetVirtualDetectors() = 0;
    virtual TKWAlarmDetectorArray GetDetectors() = 0;
    virtual TKWAlarmPartitionArray GetPartitions() = 0;
    virtual std::vector<IKWAlarmActionPtr> GetActions() = 0;
    virtual TKWVirtualDetectorArray GetVirtualDetectorsByCameraID(const TGUID& ACameraID) = 0;
    virtual TKWAlarmDetectorArray GetDetectorsByClassName(const std::string& AClassName) = 0;
    virtual TKWAlarmDetectorArray GetDetectorsByClassNames(const std::vector<std::string>& AClassNames) = 0;
    virtual TKWAlarmDetectorArray GetDetectorsByType(TKWAlarmDetectorClassType AClassType) = 0;
    virtual TKWAlarmDetectorArray GetDetectorsByDeviceID(const TGUID& ADeviceID) = 0;
    virtual TKWAlarmDetectorArray GetDetectorsByCameraID(const TGUID& ACameraID) = 0;
    virtual TKWAlarmDetectorArray GetDetectorsByLocationDeviceID(TKWAlarmDetectorLocationType ALocation,
                                                                 const TGUID& ADeviceID) = 0;
    virtual TKWAlarmDetectorArray GetDetectorsByLocationCameraID(TKWAlarmDetectorLocationType ALocation,
                                                                 const TGUID& ACameraID) = 0;
    virtual TKWAlarmDetectorArray GetDetectorsByTypeDeviceID(TKWAlarmDetectorClassType AClassType,
                                                             const TGUID& ADeviceID) = 0;
    virtual TKWAlarmDetectorArray GetDetectorsByTypeCameraID(TKWAlarmDetectorClassType AClassType,
                                                             const TGUID& ACameraID) = 0;
    virtual TKWAlarmDetectorArray GetSystemDetectors() = 0;
    virtual TKWAlarmDetectorArray GetOnBoardDetectorsByDeviceID(const TGUID& ADeviceID) = 0;
    virtual TKWAlarmDetectorArray GetOnBoardCameraDetectorsByCameraID(const TGUID& ACameraID) = 0;
    virtual TKWAlarmDetectorArray GetSystemCameraDetectorsByCameraID(const TGUID& ACameraID) = 0;
    virtual TGUIDArray GetSystemDetectorIDs() = 0;
    virtual TGUIDArray GetOnBoardDetectorIDsByDeviceID(const TGUID& ADeviceID) = 0;
    virtual TGUIDArray GetOnBoardCameraDetectorIDsByCameraID(const TGUID& ACameraID) = 0;
    virtual TGUIDArray GetSystemCameraDetectorIDsByCameraID(const TGUID& ACameraID) = 0;
    virtual std::string GetPartitionsListTextByIDs(const TGUIDArray& APartitionIDs) = 0;
    virtual std::string GetActionsListTextByIDs(const TGUIDArray& AActionIDs) = 0;
    virtual void EnableVirtualDetector(const TGUID& AID, bool AEnable) = 0;
    virtual void EnableDetector(const TGUID& AID, bool AEnable) = 0;
    virtual void EnablePartition(const TGUID& AID, bool AEnable) = 0;
    virtual void EnableAction(const TGUID& AID, bool AEnable) = 0;
    virtual void SetPartitionArmedState(const TGUID& APartitionID, bool AArmed) = 0;
    virtual void DeleteVirtualDetector(const TGUID& ADetectorID) = 0;
    virtual IKWDataPtr ExecuteDeviceCommand(const std::string& ACommand, const TGUID& ADeviceID,
                                            const IKWDataPtr& AData) = 0;
    virtual IKWDataPtr GetVirtualDetectorDefaults(const std::string& ADetectorClass) = 0;
    virtual IKWDataPtr GetDetectorDefaults(const TGUID& ADeviceID, const std::string& ADetectorClass) = 0;
    virtual void AcknowledgeEvents() = 0;
    virtual std::vector<IKWAlarmActionPtr> GetCameraOnScreenActions(const TGUID& ACameraID,
                                                                    bool AEnabledActionsOnly) = 0;
    virtual TGUIDArray GetCameraOnScreenActionIDs(const TGUID& ACameraID) = 0;
    virtual void SetCameraOnScreenActionIDs(const TGUID& ACameraID, const TGUIDArray& AActionIDs) = 0;
    virtual TGUIDArray GetCameraOnScreenActionCameras(const TGUID& AActionID) = 0;
    virtual void ExecuteAction(const TGUID& AActionID) = 0;
    // The time of the last event read (0: none yet).
    virtual TUTCTime GetLastEventTime() = 0;
};
using IKWClientAlarmManagerPtr = IPtr<IKWClientAlarmManager>;

class TKWClientAlarmManager : public TKWClientSiteComponent, public IKWClientAlarmManager {
    KW_INTERFACES(TKWClientSiteComponent, IKWClientAlarmManager)
public:
    TKWClientAlarmManager(const IKWSiteConnectionPtr& ASiteConnection, const IKWEventMonitoringPtr& AEventMonitoring);
    ~TKWClientAlarmManager() override;
    static std::string ComponentID() { return "AlarmManager"; }
    std::string ClassComponentID() const override { return ComponentID(); }
    IKWDataPtr GetDebugData() override;
    void AfterConnected() override;
    void BeforeDisconnect() override;

    IKWClientAlarmSoundManagerPtr GetAlarmSoundManager() override { return FAlarmSoundManager; }
    TKWAlarmDetectorClassDescriptorArray GetServerDetectorClasses() override;
    TKWAlarmDetectorClassDescriptorArray GetVirtualDetectorClasses() override;
    TKWAlarmDetectorClassDescriptorArray GetSystemDetectorClasses() override;
    TKWAlarmDetectorClassDescriptorArray GetOnBoardDetectorClasses(const TGUID& ADeviceID,
                                                                  bool AShowSystemDetectors) override;
    TKWAlarmActionClassDescriptorArray GetActionClasses() override;
    void SubscribeEventMonitoring() override;
    void UnsubscribeEventMonitoring() override;
    void SubscribeEventRead(const void* AOwner, TKWEventStreamReadEvent AHandler) override;
    void UnsubscribeEventRead(const void* AOwner) override;
    void RefreshVirtualDetectorList() override;
    void RefreshDetectorList(bool AShowDetectorStates) override;
    bool DetectorsLoaded() override { return FDetectorsLoaded.Loaded(); }
    void RefreshPartitionList() override;
    void RefreshActionList() override;
    IKWVirtualDetectorPtr GetVirtualDetector(const TGUID& AID) override;
    IKWAlarmDetectorPtr GetDetector(const TGUID& AID) override;
    IKWAlarmPartitionPtr GetPartition(const TGUID& AID) override;
    IKWAlarmActionPtr GetAction(const TGUID& AID) override;
    IKWVirtualDetectorPtr GetVerifiedVirtualDetector(const TGUID& AID) override;
    IKWAlarmDetectorPtr GetVerifiedDetector(const TGUID& AID) override;
    IKWAlarmPartitionPtr GetVerifiedPartition(const TGUID& AID) override;
    IKWAlarmActionPtr GetVerifiedAction(const TGUID& AID) override;
    std::string GetVirtualDetectorName(const TGUID& AID) override;
    std::string GetDetectorName(const TGUID& AID) override;
    std::string GetPartitionName(const TGUID& AID) override;
    std::string GetActionName(const TGUID& AID) override;
    bool IsVirtualDetectorFeatureSupported(const std::string& AFeature) override;
    bool GetVirtualDetectorNameAndDescription(const TGUID& AID, std::string& ADisplayName,
                                              std::string& ADescription) override;
    bool GetDetectorNameAndDescription(const TGUID& AID, std::string& ADisplayName, std::string& ADescription) override;
    bool GetPartitionNameAndDescription(const TGUID& AID, std::string& ADisplayName, std::string& ADescription) override;
    bool GetActionNameAndDescription(const TGUID& AID, std::string& ADisplayName, std::string& ADescription) override;
    TKWVirtualDetectorArray GetVirtualDetectors() override;
    TKWAlarmDetectorArray GetDetectors() override;
    TKWAlarmPartitionArray GetPartitions() override;
    std::vector<IKWAlarmActionPtr> GetActions() override;
    TKWVirtualDetectorArray GetVirtualDetectorsByCameraID(const TGUID& ACameraID) override;
    TKWAlarmDetectorArray GetDetectorsByClassName(const std::string& AClassName) override;
    TKWAlarmDetectorArray GetDetectorsByClassNames(const std::vector<std::string>& AClassNames) override;
    TKWAlarmDetectorArray GetDetectorsByType(TKWAlarmDetectorClassType AClassType) override;
    TKWAlarmDetectorArray GetDetectorsByDeviceID(const TGUID& ADeviceID) override;
    TKWAlarmDetectorArray GetDetectorsByCameraID(const TGUID& ACameraID) override;
    TKWAlarmDetectorArray GetDetectorsByLocationDeviceID(TKWAlarmDetectorLocationType ALocation,
                                                         const TGUID& ADeviceID) override;
    TKWAlarmDetectorArray GetDetectorsByLocationCameraID(TKWAlarmDetectorLocationType ALocation,
                                                         const TGUID& ACameraID) override;
    TKWAlarmDetectorArray GetDetectorsByTypeDeviceID(TKWAlarmDetectorClassType AClassType,
                                                     const TGUID& ADeviceID) override;
    TKWAlarmDetectorArray GetDetectorsByTypeCameraID(TKWAlarmDetectorClassType AClassType,
                                                     const TGUID& ACameraID) override;
    TKWAlarmDetectorArray GetSystemDetectors() override;
    TKWAlarmDetectorArray GetOnBoardDetectorsByDeviceID(const TGUID& ADeviceID) override;
    TKWAlarmDetectorArray GetOnBoardCameraDetectorsByCameraID(const TGUID& ACameraID) override;
    TKWAlarmDetectorArray GetSystemCameraDetectorsByCameraID(const TGUID& ACameraID) override;
    TGUIDArray GetSystemDetectorIDs() override;
    TGUIDArray GetOnBoardDetectorIDsByDeviceID(const TGUID& ADeviceID) override;
    TGUIDArray GetOnBoardCameraDetectorIDsByCameraID(const TGUID& ACameraID) override;
    TGUIDArray GetSystemCameraDetectorIDsByCameraID(const TGUID& ACameraID) override;
    std::string GetPartitionsListTextByIDs(const TGUIDArray& APartitionIDs) override;
    std::string GetActionsListTextByIDs(const TGUIDArray& AActionIDs) override;
    void EnableVirtualDetector(const TGUID& AID, bool AEnable) override;
    void EnableDetector(const TGUID& AID, bool AEnable) override;
    void EnablePartition(const TGUID& AID, bool AEnable) override;
    void EnableAction(const TGUID& AID, bool AEnable) override;
    void SetPartitionArmedState(const TGUID& APartitionID, bool AArmed) override;
    void DeleteVirtualDetector(const TGUID& ADetectorID) override;
    IKWDataPtr ExecuteDeviceCommand(const std::string& ACommand, const TGUID& ADeviceID,
                                    const IKWDataPtr& AData) override;
    IKWDataPtr GetVirtualDetectorDefaults(const std::string& ADetectorClass) override;
    IKWDataPtr GetDetectorDefaults(const TGUID& ADeviceID, const std::string& ADetectorClass) override;
    void AcknowledgeEvents() override;
    std::vector<IKWAlarmActionPtr> GetCameraOnScreenActions(const TGUID& ACameraID, bool AEnabledActionsOnly) override;
    TGUIDArray GetCameraOnScreenActionIDs(const TGUID& ACameraID) override;
    void SetCameraOnScreenActionIDs(const TGUID& ACameraID, const TGUIDArray& AActionIDs) override;
    TGUIDArray GetCameraOnScreenActionCameras(const TGUID& AActionID) override;
    void ExecuteAction(const TGUID& AActionID) override;
    TUTCTime GetLastEventTime() override { return FLastEventTime.load(); }

    static TGUIDArray GetDetectorIDsByDetectorArray(const TKWAlarmDetectorArray& ADetectorArray);
    // The plate-reader rule of detector classes: when the newer plate reader class is listed, the
    // first entry of the older one gives its place to the last entry.
    static void ApplyPlateReaderRule(TKWAlarmDetectorClassDescriptorArray& AClasses);

private:
    // One keyed collection, in ID order.
    struct TObjectList {
        std::recursive_mutex Lock;
        std::map<TGUID, IPtr<IKWAlarmObject>> Items;
    };
    // Deletes the objects the list tree no longer names and reloads or adds the others.
    template <class I>
    void RefreshAlarmObjectList(const IKWDataPtr& ALTree, TObjectList& AList, const std::string& AItemIDName,
                                IPtr<I> (*ACreate)(const IKWDataPtr&));
    template <class I>
    static std::vector<IPtr<I>> Snapshot(TObjectList& AList);
    static IPtr<IKWAlarmObject> Find(TObjectList& AList, const TGUID& AID);
    static bool NameAndDescription(TObjectList& AList, const TGUID& AID, std::string& ADisplayName,
                                   std::string& ADescription);
    static std::string ListText(TObjectList& AList, const TGUIDArray& AIDs);
    TKWAlarmDetectorArray FilterDetectors(const std::function<bool(const IKWAlarmDetectorPtr&)>& AMatch);
    void SendEnable(const std::string& AProcName, const TGUID& AID, bool AEnable);
    void ReadEvent(const IKWEventStreamPtr& AStream, const IKWEventPtr& AEvent);
    TKWAlarmDetectorClassDescriptorArray DetectorClasses(const std::string& AProcName, const IKWDataPtr& ARequest,
                                                         const std::string& AListName);

    IKWEventMonitoringPtr FEventMonitoring;
    IKWClientAlarmSoundManagerPtr FAlarmSoundManager;
    TObjectList FVirtualDetectors, FDetectors, FPartitions, FActions;
    TKWListLoadState FDetectorsLoaded;
    TKWCameraOnScreenActionControlListBase FCameraOnScreenActionControls;
    std::mutex FStreamLock;
    IKWEventStreamPtr FAlarmEventStream;
    std::atomic<TUTCTime> FLastEventTime{0};
    std::atomic<TUTCTime> FLastEventReceiveTime{0};
    std::recursive_mutex FEventReadersLock;
    std::vector<std::pair<const void*, TKWEventStreamReadEvent>> FEventReaders;
    std::mutex FFeaturesLock;
    std::vector<std::string> FVirtualDetectorFeatures;
};

}  // namespace kw

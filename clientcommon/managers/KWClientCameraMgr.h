#pragma once
// The site's cameras: identity, owning device and servers, resolution, supported features, PTZ
// settings and privacy zones, merged in place after every device refresh. PTZ cameras get a new
// PTZ controller on every refresh; the privacy-mask motion information covers exactly the zones
// the user may not see through.

#include <functional>
#include <memory>
#include <mutex>

#include "clientcommon/managers/KWClientDeviceMgr.h"
#include "clientcommon/managers/KWPTZCommon.h"
#include "clientcommon/managers/KWPackedValues.h"
#include "clientcommon/media/KWMotionDetectorSettings.h"
#include "clientcommon/media/KWPrivacyMasks.h"
#include "clientcommon/media/KWVideoFrame.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWClientCameraManager, EKWClientSiteComponent);

// The motion information entry of the privacy masks.
constexpr TGUID KWPrivacyMaskMotionInfoID = KWPrivacyMaskEntryID;

// Preset modes of a PTZ camera's settings: ppmPositions or ppmTokens (KWPTZCommon), by
// PTZPresetModeOfDeviceClass of the camera's device class.
// Makes the PTZ controller of a camera from (site, current server, camera, preset mode) and loads
// the camera's "PTZSettings" into it. The default makes the client PTZ controller.
using TKWCameraPTZControllerFactory = std::function<IPtr<IInterface>(
    const TGUID& ASiteID, const TGUID& AServerID, const TGUID& ACameraID, int32_t APresetMode, const IKWDataPtr& APTZSettings)>;
// Returns the previous factory.
TKWCameraPTZControllerFactory SetCameraPTZControllerFactory(TKWCameraPTZControllerFactory AFactory);

struct TKWCameraResolution {
    int32_t Width = 0, Height = 0;
};

class IKWCamera : public virtual IKWPackedCustomKWDataObject {
public:
    KW_IID("{C0BB6E3D-A2B7-4ABA-A8AC-9D4BD8DA5464}");
    virtual TGUID GetCameraID() = 0;
    virtual TGUID GetDeviceID() = 0;
    virtual bool GetEnabled() = 0;
    virtual std::string GetDeviceClass() = 0;
    virtual std::string GetDisplayName() = 0;
    virtual std::string GetDescription() = 0;
    virtual TGUID GetRegisteredServerID() = 0;
    virtual TGUID GetCurrentServerID() = 0;
    virtual TKWCameraResolution GetResolution() = 0;
    virtual bool IsFeatureSupported(const std::string& AFeature) = 0;
    virtual IPtr<IInterface> GetPTZController() = 0;
    virtual void CreatePTZController(const TGUID& ASiteID, int32_t APTZSettingsPresetMode) = 0;
    virtual bool GetClientMotionInfo(const TGUID& ASiteID, TKWVideoFrameMotionInfos& AMotionInfo) = 0;
    virtual IKWMotionDetectorSettingsPtr GetDefaultDetector(const TGUID& ASiteID, const TGUID& ADetectorID) = 0;
    virtual IKWDataPtr GetCalibration(const TGUID& ASiteID) = 0;
};
using IKWCameraPtr = IPtr<IKWCamera>;
using TKWCameraArray = std::vector<IKWCameraPtr>;

// The values lie in the camera itself, under its one lock: a site of 10,000 cameras holds one
// camera each, and a guarded holder per value (13 of them, with their groups) made a camera take
// about 4 KB and some 20 allocations. They load, save, compare and reset as those holders did,
// under the same tree keys and in the same order.
class TKWCamera : public TKWPackedValuesObject, public IKWCamera {
    KW_INTERFACES(TKWPackedCustomKWDataObject, IKWCamera)
public:
    explicit TKWCamera(TKWSynchronType ASynchronType = stCS);
    static IKWCameraPtr CreateFromKWData(const IKWDataPtr& AData, TKWSynchronType ASynchronType = stCS);

    TGUID GetCameraID() override { return Read(FCameraID); }
    TGUID GetDeviceID() override { return Read(FDeviceID); }
    bool GetEnabled() override { return Read(FEnabled); }
    std::string GetDeviceClass() override { return Read(FDeviceClass); }
    std::string GetDisplayName() override { return Read(FDisplayName); }
    std::string GetDescription() override { return Read(FDescription); }
    TGUID GetRegisteredServerID() override { return Read(FRegisteredServerID); }
    TGUID GetCurrentServerID() override { return Read(FCurrentServerID); }
    TKWCameraResolution GetResolution() override { return Read(FResolution); }
    bool IsFeatureSupported(const std::string& AFeature) override;
    IPtr<IInterface> GetPTZController() override;
    void CreatePTZController(const TGUID& ASiteID, int32_t APTZSettingsPresetMode) override;
    bool GetClientMotionInfo(const TGUID& ASiteID, TKWVideoFrameMotionInfos& AMotionInfo) override;
    IKWMotionDetectorSettingsPtr GetDefaultDetector(const TGUID& ASiteID, const TGUID& ADetectorID) override;
    IKWDataPtr GetCalibration(const TGUID& ASiteID) override;
    // True when some zone of "PrivacyZones"/"Zones" has at least one mask.
    bool HasPrivacyZones();

protected:
    void VisitValues(TKWPackedAnyVisitor AVisitor) override;

private:
    // Calls AVisitor for each value in tree order; the values of a nested tree through
    // AVisitor.Group.
    template <class V>
    void Visit(V& AVisitor);

    TGUID FCameraID, FDeviceID, FRegisteredServerID, FCurrentServerID;
    bool FEnabled = false;
    std::string FDeviceClass, FDisplayName, FDescription;
    TKWCameraResolution FResolution;
    // Nil until loaded: reads as an empty tree.
    IKWDataPtr FSubFeatures, FPTZSettings, FPrivacyZones;
    std::mutex FPTZLock;
    IPtr<IInterface> FPTZController;
    TKWVideoFrameMotionInfos::TLockPtr FMotionInfoLock = std::make_shared<TKWVideoFrameMotionInfos::TLock>();
};

// A camera status handler; the owner pointer identifies it for unsubscribing.
struct TKWCameraStatusChangeEvent {
    const void* Owner = nullptr;
    std::function<void(const IKWDataPtr& ANotifyData)> Handler;
};

class IKWClientCameraManager : public virtual IKWClientSubDeviceManager {
public:
    KW_IID("{5EF892D1-60E0-4B6E-903D-1807900CE8D4}");
    virtual IKWCameraPtr GetCamera(const TGUID& ACameraID) = 0;
    virtual TKWCameraArray GetCameras() = 0;
    virtual IKWCameraPtr GetVerifiedCamera(const TGUID& ACameraID) = 0;
    virtual std::string GetCameraName(const TGUID& ACameraID) = 0;
    virtual void RefreshCameraList() = 0;
    virtual void SubscribeCameraStatusChange(const TKWCameraStatusChangeEvent& AEvent) = 0;
    virtual void UnsubscribeCameraStatusChange(const void* AOwner) = 0;
};
using IKWClientCameraManagerPtr = IPtr<IKWClientCameraManager>;

class TKWClientCameraManager : public TKWClientSubDeviceManager, public IKWClientCameraManager {
    KW_INTERFACES(TKWClientSubDeviceManager, IKWClientCameraManager)
public:
    TKWClientCameraManager(const IKWSiteConnectionPtr& ASiteConnection, const IKWClientDeviceManagerPtr& ADeviceManager);
    static std::string ComponentID() { return "CameraManager"; }
    std::string ClassComponentID() const override { return ComponentID(); }

    void ProcessNotification(const std::string& ACommand, const IKWDataPtr& AData) override;
    IKWDataPtr GetDebugData() override;

    IKWCameraPtr GetCamera(const TGUID& ACameraID) override;
    TKWCameraArray GetCameras() override;
    IKWCameraPtr GetVerifiedCamera(const TGUID& ACameraID) override;
    std::string GetCameraName(const TGUID& ACameraID) override;
    void RefreshCameraList() override;
    void SubscribeCameraStatusChange(const TKWCameraStatusChangeEvent& AEvent) override;
    void UnsubscribeCameraStatusChange(const void* AOwner) override;

protected:
    void DeviceListRefreshed() override { RefreshCameraList(); }

private:
    void LoadCameraList();
    IKWSortedListPtr<TGUID, IPtr<IInterface>> FCameras;
    std::mutex FEventsLock;
    std::vector<TKWCameraStatusChangeEvent> FCameraStatusChangeEvents;
};

}  // namespace kw

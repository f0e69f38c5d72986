#pragma once
// Small types shared by the communication system, the server and site connections and the
// connection manager: the kind of client this process announces, and the site change events.

#include <cstdint>
#include <functional>

#include <string>

#include "common/KWData.h"
#include "platform/Guid.h"
#include "platform/TypInfo.h"

namespace kw {

enum TKWClientType : uint8_t {
    ctUnknown,
    ctDesktop,
    ctMobile,
    ctGateway,
    ctGatewayNotification,
    ctDownloadGateway,
    ctMonitorModule,
    ctSDK,
    ctRTSPGateway,
};

// The process-wide client type; ctUnknown until set.
TKWClientType GetClientType();
void SetClientType(TKWClientType AValue);

enum TKWSiteChangeEventAction : uint8_t {
    scBeforeConnect,
    scConnected,
    scFailedToConnect,
    scBeforeDisconnect,
    scDisconnected,
    scSiteNameChange,
    scReconnected,
};

using TKWSiteChangeEvent = std::function<void(const TGUID& ASiteID, TKWSiteChangeEventAction AAction)>;

enum TKWSiteServerState : uint8_t { ssDisconnected, ssConnecting, ssConnected };

enum TKWServerSupportedSmallFeature : int32_t {
    ssfNone,
    ssfSystemDocumentationWithoutPasswordsRight,
    ssfMeteredExternalConnection,
    ssfFileRepositoryAndAlarmSoundManager,
    ssfRTSPUserRights,
    ssfSetGlobalAlarmSounds,
};

// What one server of a site can do.
struct TKWServerFeatures {
    TKWServerSupportedSmallFeature FMaxSupportedSmallFeature = ssfNone;
    std::string ProgramVersion;
    bool Version2 = false;
    bool CameraNavigation = false;
    bool SetPartitionArmedStateSupported = false;
    bool CarmenANPRDirectionAdvancedModeSupported = false;
    bool RTSPGatewaySupported = false;
    bool AlarmActionDetectorFilterSupported = false;
    bool ServerCameraImageCache = false;
    bool DeviceOnboardStorageSupported = false;

    void Clear() { *this = TKWServerFeatures{}; }
    void LoadFromKWData(const IKWDataPtr& AData);
    // "Version2" is always written as true: a server that answers in this form is a version-2 server.
    void SaveToKWData(const IKWDataPtr& AData) const;
    bool IsSmallFeatureSupported(TKWServerSupportedSmallFeature AFeature) const {
        return FMaxSupportedSmallFeature >= AFeature;
    }
};

}  // namespace kw

KW_ENUM_TYPEINFO(kw::TKWSiteServerState, "ssDisconnected", "ssConnecting", "ssConnected");

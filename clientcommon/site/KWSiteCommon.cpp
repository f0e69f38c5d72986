/*
 * Holds the process-wide client type and moves a server's feature flags in and out of a KWData
 * tree. The client type is one atomic, so it can be read and set from different threads without a
 * lock.
 */
#include "clientcommon/site/KWSiteCommon.h"

#include <atomic>

namespace kw {

namespace {
std::atomic<TKWClientType> GClientType{ctUnknown};
}

TKWClientType GetClientType() { return GClientType.load(); }
void SetClientType(TKWClientType AValue) { GClientType.store(AValue); }

void TKWServerFeatures::LoadFromKWData(const IKWDataPtr& AData) {
    // Start from the defaults, so that a reused object keeps no flag of an earlier server and a
    // null tree leaves every feature off.
    Clear();
    if (!AData) return;
    ProgramVersion = AData->ReadText("ProgramVersion");
    Version2 = AData->ReadBoolean("Version2", false);
    CameraNavigation = AData->ReadBoolean("CameraNavigation", false);
    SetPartitionArmedStateSupported = AData->ReadBoolean("SetPartitionArmedStateSupported", false);
    CarmenANPRDirectionAdvancedModeSupported = AData->ReadBoolean("CarmenANPRDirectionAdvancedModeSupported", false);
    RTSPGatewaySupported = AData->ReadBoolean("RTSPGatewaySupported", false);
    AlarmActionDetectorFilterSupported = AData->ReadBoolean("AlarmActionDetectorFilterSupported", false);
    ServerCameraImageCache = AData->ReadBoolean("ServerCameraImageCache", false);
    DeviceOnboardStorageSupported = AData->ReadBoolean("DeviceOnboardStorageSupported", false);
    // The features are graded: 3 turns on ssfFileRepositoryAndAlarmSoundManager and the ones
    // before it, but not ssfRTSPUserRights, which is 4. A number above the last known feature is
    // kept as it is and supports them all.
    FMaxSupportedSmallFeature = static_cast<TKWServerSupportedSmallFeature>(AData->ReadInteger("MaxSupportedSmallFeature", 0));
}

void TKWServerFeatures::SaveToKWData(const IKWDataPtr& AData) const {
    AData->WriteText("ProgramVersion", ProgramVersion);
    AData->WriteBoolean("Version2", true);
    AData->WriteBoolean("CameraNavigation", CameraNavigation);
    AData->WriteBoolean("SetPartitionArmedStateSupported", SetPartitionArmedStateSupported);
    AData->WriteBoolean("CarmenANPRDirectionAdvancedModeSupported", CarmenANPRDirectionAdvancedModeSupported);
    AData->WriteBoolean("RTSPGatewaySupported", RTSPGatewaySupported);
    AData->WriteBoolean("AlarmActionDetectorFilterSupported", AlarmActionDetectorFilterSupported);
    AData->WriteBoolean("ServerCameraImageCache", ServerCameraImageCache);
    AData->WriteBoolean("DeviceOnboardStorageSupported", DeviceOnboardStorageSupported);
    AData->WriteInteger("MaxSupportedSmallFeature", FMaxSupportedSmallFeature);
}

}  // namespace kw

#pragma once
// The answers of the simulated site's device, camera, input/output and audio-source components,
// built from its site description: "DeviceManager" "GetDeviceList" and "ExecuteDirectCommand",
// "CameraManager" "GetCameraList", "IOSubDeviceManager" "GetIOSubDeviceList" and
// "ExecuteDirectCommand", "AudioSourceManager" "GetAudioSourceList" and "SetAudioSources".
//
// The builders below are public so that a test can take a site's answer and change it (privacy
// zones, features, other device classes) in a handler of its own.

#include <string>
#include <vector>

#include "clientcommon/testing/KWTestSiteDescription.h"

namespace kw::testing {

// The ID of a device's input/output sub-device (one per device that has inputs or outputs).
TGUID TestIOSubDeviceID(const TGUID& ADeviceID);
// The MAC address of a device, as its 48-bit value (taken from its ID).
int64_t TestDeviceMAC(const TGUID& ADeviceID);

// AServerIDs: the site's server IDs by index (a device's "Server" picks one).
IKWDataPtr TestSiteDeviceList(const TKWTestSiteDescription& ADescription, const std::vector<TGUID>& AServerIDs,
                              const std::string& AHost);
IKWDataPtr TestSiteCameraList(const TKWTestSiteDescription& ADescription, const std::vector<TGUID>& AServerIDs);
IKWDataPtr TestSiteIOSubDeviceList(const TKWTestSiteDescription& ADescription, const std::vector<TGUID>& AServerIDs);
IKWDataPtr TestSiteAudioSourceList(const TKWTestSiteDescription& ADescription, const std::vector<TGUID>& AServerIDs,
                                   const std::string& AHost);

}  // namespace kw::testing

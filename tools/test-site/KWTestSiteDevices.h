#pragma once
// The answers of the simulated site's device, camera, input/output and audio-source components,
// built from its site description: "DeviceManager" "GetDeviceList" (with "MAC" and its text
// "MACToString") and "ExecuteDirectCommand", "CameraManager" "GetCameraList", "GetMotionDetector"
// {"CameraID", "DetectorID"} (the camera's own block-motion settings for no detector ID, else the
// described detector's class, as {"Data": {"Class", "Data"}}) and "GetCalibration3D" {"CameraID"}
// (an uncalibrated camera: {"CameraID", "Calibrated" false, "Width", "Height"}),
// "IOSubDeviceManager" "GetIOSubDeviceList" and "ExecuteDirectCommand", "AudioSourceManager"
// "GetAudioSourceList" and "SetAudioSources" (the name, enabled state and assigned cameras of the
// listed sources change; the clients are told the device list changed).
// A direct command {"Command", "DeviceID", "Data"} is answered {"Executed", "Command", "DeviceID",
// "DeviceName", "Model"} for a described device of the answering server; an unknown device ("Invalid
// DeviceID."), one of another server, or an input/output command for a device without inputs and
// outputs is refused. "SetOutput" {"OutputIndex", "Active"} names the output it set ("Output") and
// refuses an index the device does not have. A camera the description does not hold is refused.
//
// The builders below are public so that a test can take a site's answer and change it (privacy
// zones, features, other device classes) in a handler of its own.

#include <string>
#include <vector>

#include "tools/test-site/KWTestSiteDescription.h"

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

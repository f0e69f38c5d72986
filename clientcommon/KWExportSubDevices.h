#pragma once
// The sub-devices of an export or a clip: its cameras, audio sources and detectors. A camera
// entry of a clip may carry the event that made the clip interesting.

#include <string>
#include <vector>

#include "common/KWData.h"
#include "common/KWSysUtils.h"

namespace kw {

struct TKWExportSubDevices {
    // One entry. (The export writers' own reduced entry record already holds the plain name.)
    struct TSubDeviceData {
        TGUID SiteID;
        TGUID SubDeviceID;
        std::string Category;
        std::string DisplayName;
        bool Enabled = false;
        IKWDataPtr EventData;  // nil when none
    };
    using TSubDeviceDataArray = std::vector<TSubDeviceData>;

    TSubDeviceDataArray Audios;
    TSubDeviceDataArray Cameras;
    TSubDeviceDataArray Detectors;

    void Init();
    int32_t CameraCount() const { return static_cast<int32_t>(Cameras.size()); }
    // "Cameras", "Audios" and "Detectors", each one unnamed tree per entry: "SiteID", "SubDeviceID",
    // "Category", "DisplayName", "Enabled" and, when set, "EventData".
    IKWDataPtr SaveToKWData() const;
    // Replaces the three arrays; a missing list gives an empty array. Nothing read when AData is nil.
    void LoadFromKWData(const IKWDataPtr& AData);
    // True when any camera, audio or detector entry has a sub-device ID in ASubDeviceIDs.
    bool IsContainSubdevice(const TGUIDDynArray& ASubDeviceIDs) const;
};

}  // namespace kw

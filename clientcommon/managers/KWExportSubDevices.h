#pragma once
// The sub-devices of an export or a clip: its cameras, audio sources and detectors. A camera
// entry of a clip may carry the event that made the clip interesting.

#include <string>
#include <vector>

#include "common/KWData.h"
#include "common/KWGUIDs.h"

namespace kw {

// One entry: Category is "Camera", "AudioSource" or "AlarmManager".
struct TKWExportSubDeviceData {
    TGUID SiteID;
    TGUID SubDeviceID;
    std::string Category;
    std::string DisplayName;
    bool Enabled = false;
    IKWDataPtr EventData;  // nil when none
};
using TKWExportSubDeviceDataArray = std::vector<TKWExportSubDeviceData>;

struct TKWExportSubDevices {
    using TSubDeviceData = TKWExportSubDeviceData;
    using TSubDeviceDataArray = TKWExportSubDeviceDataArray;

    TSubDeviceDataArray Audios;
    TSubDeviceDataArray Cameras;
    TSubDeviceDataArray Detectors;

    void Init();
    // A deep copy of ASource, through its tree form (so event data is copied too).
    void Init(const TKWExportSubDevices& ASource);
    int32_t AudioCount() const { return static_cast<int32_t>(Audios.size()); }
    int32_t CameraCount() const { return static_cast<int32_t>(Cameras.size()); }
    int32_t DetectorCount() const { return static_cast<int32_t>(Detectors.size()); }
    TSubDeviceDataArray CopyAudios() const { return Audios; }
    void AssignAudios(const TSubDeviceDataArray& AAudios) { Audios = AAudios; }
    // Enabled, without event data, to the array of the category; another category adds nothing.
    void Add(const TGUID& ASiteID, const TGUID& ASubDeviceID, const std::string& ACategory,
             const std::string& ADisplayName);
    // The first entry of that ID goes; the others keep their order.
    void RemoveAudio(const TGUID& AAudioID);
    void RemoveCamera(const TGUID& ACameraID);
    // "Cameras", "Audios" and "Detectors", each one unnamed tree per entry: "SiteID", "SubDeviceID",
    // "Category", "DisplayName", "Enabled" and, when set, "EventData".
    IKWDataPtr SaveToKWData() const;
    // Replaces the three arrays; a missing list gives an empty array. Nothing read when AData is nil.
    void LoadFromKWData(const IKWDataPtr& AData);
    // True when any camera, audio or detector entry has a sub-device ID in ASubDeviceIDs.
    bool IsContainSubdevice(const TGUIDDynArray& ASubDeviceIDs) const;
};

}  // namespace kw

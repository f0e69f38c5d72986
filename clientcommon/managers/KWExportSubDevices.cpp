/*
 * Keeps three separate lists of sub-devices and converts them to and from a data tree. Add picks
 * the list from the category text, while loading picks it from the name of the subtree an entry
 * was found under. Saving and loading mirror each other through SaveArray and LoadArray, so a key
 * changed on one side must change on the other. Copying from another object takes the same route,
 * which means a field left out of the tree is also lost in copies.
 */
#include "clientcommon/managers/KWExportSubDevices.h"

#include "clientcommon/site/KWClientSiteMgr.h"

namespace kw {

namespace {

// Saving and loading both address these names by index: 0 goes with Cameras, 1 with Audios, 2 with
// Detectors.
const char* const cLists[] = {"Cameras", "Audios", "Detectors"};

IKWDataPtr SaveArray(const TKWExportSubDevices::TSubDeviceDataArray& AArray) {
    IKWDataPtr list = CreateKWData();
    for (const TKWExportSubDevices::TSubDeviceData& entry : AArray) {
        IKWDataPtr item = list->AddKWData();
        item->WriteGUID("SiteID", entry.SiteID);
        item->WriteGUID("SubDeviceID", entry.SubDeviceID);
        item->WriteString("Category", entry.Category);
        item->WriteText("DisplayName", entry.DisplayName);
        item->WriteBoolean("Enabled", entry.Enabled);
        // The key is left out when there is no event; LoadArray then finds no subtree and the
        // field stays nil.
        if (entry.EventData) item->WriteKWData("EventData", entry.EventData);
    }
    return list;
}

TKWExportSubDevices::TSubDeviceDataArray LoadArray(const IKWDataPtr& AList) {
    TKWExportSubDevices::TSubDeviceDataArray result;
    if (!AList) return result;
    for (const IKWDataPtr& item : NestedTrees(AList)) {
        TKWExportSubDevices::TSubDeviceData entry;
        entry.SiteID = item->ReadGUID("SiteID", TGUID{});
        entry.SubDeviceID = item->ReadGUID("SubDeviceID", TGUID{});
        entry.Category = item->ReadString("Category");
        entry.DisplayName = item->ReadText("DisplayName");
        // A missing flag reads as disabled, although Add creates its entries enabled.
        entry.Enabled = item->ReadBoolean("Enabled", false);
        entry.EventData = FindSubTree(item, "EventData");
        result.push_back(std::move(entry));
    }
    return result;
}

// Only sub-device IDs are compared; the site ID of an entry plays no part.
bool Contains(const TKWExportSubDevices::TSubDeviceDataArray& AArray, const TGUIDDynArray& AIDs) {
    for (const TKWExportSubDevices::TSubDeviceData& entry : AArray)
        if (IsGUIDInGUIDArray(AIDs, entry.SubDeviceID)) return true;
    return false;
}

void RemoveFirst(TKWExportSubDevices::TSubDeviceDataArray& AArray, const TGUID& AID) {
    for (auto it = AArray.begin(); it != AArray.end(); ++it) {
        if (it->SubDeviceID == AID) {
            // Erasing invalidates the iterator, so the loop has to end here.
            AArray.erase(it);
            return;
        }
    }
}

}  // namespace

void TKWExportSubDevices::Init() {
    Audios.clear();
    Cameras.clear();
    Detectors.clear();
}

void TKWExportSubDevices::Init(const TKWExportSubDevices& ASource) {
    // Through the tree, so that the copy shares no event data with the source.
    const IKWDataPtr copy = ASource.SaveToKWData()->Clone();
    // The tree is complete before loading clears the arrays, so passing the object itself as
    // ASource also works.
    LoadFromKWData(copy);
}

void TKWExportSubDevices::Add(const TGUID& ASiteID, const TGUID& ASubDeviceID, const std::string& ACategory,
                              const std::string& ADisplayName) {
    // The comparison is exact: "Camera" selects Cameras, while "camera" gives nullptr. IDs already
    // present are not looked for, so duplicates can arise.
    TSubDeviceDataArray* target = ACategory == "Camera"         ? &Cameras
                                  : ACategory == "AudioSource"  ? &Audios
                                  : ACategory == "AlarmManager" ? &Detectors
                                                                : nullptr;
    if (target) target->push_back(TSubDeviceData{ASiteID, ASubDeviceID, ACategory, ADisplayName, true, nullptr});
}

void TKWExportSubDevices::RemoveAudio(const TGUID& AAudioID) { RemoveFirst(Audios, AAudioID); }

void TKWExportSubDevices::RemoveCamera(const TGUID& ACameraID) { RemoveFirst(Cameras, ACameraID); }

IKWDataPtr TKWExportSubDevices::SaveToKWData() const {
    IKWDataPtr data = CreateKWData();
    data->WriteKWData(cLists[0], SaveArray(Cameras));
    data->WriteKWData(cLists[1], SaveArray(Audios));
    data->WriteKWData(cLists[2], SaveArray(Detectors));
    return data;
}

void TKWExportSubDevices::LoadFromKWData(const IKWDataPtr& AData) {
    Init();
    if (!AData) return;
    Cameras = LoadArray(FindSubTree(AData, cLists[0]));
    Audios = LoadArray(FindSubTree(AData, cLists[1]));
    Detectors = LoadArray(FindSubTree(AData, cLists[2]));
}

bool TKWExportSubDevices::IsContainSubdevice(const TGUIDDynArray& ASubDeviceIDs) const {
    return Contains(Cameras, ASubDeviceIDs) || Contains(Audios, ASubDeviceIDs) || Contains(Detectors, ASubDeviceIDs);
}

}  // namespace kw

/*
 * Holds a site's clips in a list keyed by start time and keeps it in step with the server. The
 * list is filled after connecting and emptied before disconnecting; in between, an edit reaches it
 * once the server has answered with a true "Result". Refresh, lookups, edits and the filter take
 * the list's lock, and those that call the server hold it across the call, so list and server see
 * changes in the same order. Clips travel as trees, and the tree form also serves to make
 * independent copies of their sub-devices.
 */
#include "clientcommon/managers/KWClipStorageMgr.h"

#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/managers/KWListGuard.h"
#include "common/KWDebugOutput.h"
#include "common/KWGUIDs.h"

namespace kw {

namespace {

constexpr int32_t cCallTimeout = 300;

}  // namespace

// ---------------------------------------------------------------- TKWClipBookmark

TKWClipBookmark::TKWClipBookmark(const IKWDataPtr& AData) { LoadFromKWData(AData); }

TKWClipBookmark::TKWClipBookmark(const TGUID& ASiteID, TUTCTime AClipStart, TUTCTime AClipEnd,
                                 const std::string& ADisplayName, const std::string& ADescription, uint32_t AColor,
                                 const TKWExportSubDevices& ASubDevices)
    : FID(CreateGUID()),
      FColor(AColor),
      FSiteID(ASiteID),
      FClipEnd(AClipEnd),
      FClipStart(AClipStart),
      FCreateTime(GetSystemTimeAsUTCTime()),
      FDisplayName(ADisplayName),
      FDescription(ADescription) {
    // Through the tree form, so the clip shares no event tree with the caller's record.
    FSubDevices.LoadFromKWData(ASubDevices.SaveToKWData());
}

// EventData is a shared pointer, so a plain copy of the record would give the caller the clip's
// own event trees. Going through the tree form avoids that, as in the constructor.
TKWExportSubDevices TKWClipBookmark::GetSubDevices() {
    TKWExportSubDevices copy;
    copy.LoadFromKWData(FSubDevices.SaveToKWData());
    return copy;
}

// The pointer leads into the clip's own camera array, so it lets SetCameraEvent write in place and
// is good until the array is reloaded.
TKWExportSubDevices::TSubDeviceData* TKWClipBookmark::FindCamera(const TGUID& ACameraID) {
    for (TKWExportSubDevices::TSubDeviceData& camera : FSubDevices.Cameras)
        if (camera.SubDeviceID == ACameraID) return &camera;
    return nullptr;
}

TUTCTime TKWClipBookmark::GetPreviewTime(const TGUID& ACameraID) {
    const TKWExportSubDevices::TSubDeviceData* camera = FindCamera(ACameraID);
    if (camera && camera->EventData) {
        // An event without a time reads as 0 and is treated like no event.
        const TUTCTime eventTime = camera->EventData->ReadUTCTime("EventTime", 0);
        if (eventTime != 0) return eventTime;
    }
    // Integer division truncates toward zero: 0 to 10 gives 0 + 3 = 3, and a reversed clip from 10
    // to 0 gives 10 - 3 = 7.
    return FClipStart + (FClipEnd - FClipStart) / 3;
}

// Camera events keep their own times. A clip on the manager's list also stays filed under its old
// start until EditClip puts it back under the new one.
void TKWClipBookmark::ShiftClipTimes(int64_t AOffset) {
    FClipStart += AOffset;
    FClipEnd += AOffset;
}

void TKWClipBookmark::SetCameraEvent(const TGUID& ACameraID, const IKWEventPtr& AEvent) {
    TKWExportSubDevices::TSubDeviceData* camera = FindCamera(ACameraID);
    if (!camera || !AEvent) return;
    // A fresh tree rather than a change to the old one, so no "EventInfo" of an earlier event
    // stays behind when the new event has none.
    IKWDataPtr eventData = CreateKWData();
    eventData->WriteGUID("DetectorID", AEvent->GetDetectorID());
    eventData->WriteUTCTime("EventTime", AEvent->GetEventTime());
    if (IKWDataPtr info = AEvent->GetEventInfo())
        eventData->WriteKWData("EventInfo")->WriteInteger("TrackID", info->ReadInteger("TrackID", 0));
    camera->EventData = eventData;
}

IKWDataPtr TKWClipBookmark::SaveToKWData() {
    IKWDataPtr data = CreateKWData();
    data->WriteGUID("ID", FID);
    data->WriteGUID("SiteID", FSiteID);
    // The tree stores signed integers. The casts here and in LoadFromKWData keep the bits, so
    // 0xFF000000 is stored as -16777216 and comes back unchanged.
    data->WriteInteger("Color", static_cast<int32_t>(FColor));
    data->WriteUTCTime("ClipEnd", FClipEnd);
    data->WriteUTCTime("ClipStart", FClipStart);
    data->WriteUTCTime("CreateTime", FCreateTime);
    data->WriteText("DisplayName", FDisplayName);
    data->WriteText("Description", FDescription);
    data->WriteKWData("SubDevices", FSubDevices.SaveToKWData());
    return data;
}

// Every field is overwritten, with its default where the tree lacks it, so nothing of the earlier
// content remains. A null tree acts like an empty one and gives a clip with an empty ID and zero
// times.
void TKWClipBookmark::LoadFromKWData(const IKWDataPtr& AData) {
    const IKWDataPtr data = AData ? AData : CreateKWData();
    FID = data->ReadGUID("ID", TGUID{});
    FColor = static_cast<uint32_t>(data->ReadInteger("Color", static_cast<int32_t>(KWDefaultClipColor)));
    FSiteID = data->ReadGUID("SiteID", TGUID{});
    FClipEnd = data->ReadUTCTime("ClipEnd", 0);
    FClipStart = data->ReadUTCTime("ClipStart", 0);
    FCreateTime = data->ReadUTCTime("CreateTime", 0);
    FSubDevices.LoadFromKWData(FindSubTree(data, "SubDevices"));
    FDisplayName = data->ReadText("DisplayName");
    FDescription = data->ReadText("Description");
}

// ---------------------------------------------------------------- TKWClientClipStorageMgr

TKWClientClipStorageMgr::TKWClientClipStorageMgr(const IKWSiteConnectionPtr& ASiteConnection)
    : TKWClientSiteComponent(ASiteConnection), FClips(CreateKWSortedList<int64_t, IKWClipBookmarkPtr>()) {
    Attach();
}

void TKWClientClipStorageMgr::AfterConnected() {
    TKWClientSiteComponent::AfterConnected();
    Refresh();
}

void TKWClientClipStorageMgr::BeforeDisconnect() {
    // FAvailable is left set: it tells that a load has succeeded, not that clips are listed now.
    FClips->Clear();
    TKWClientSiteComponent::BeforeDisconnect();
}

void TKWClientClipStorageMgr::Refresh() {
    if (GetVirtualSite()) return;
    // Taken before the call and not just for the swap: a clip added between the server's answer
    // and the swap would otherwise vanish from the list.
    TKWListGuard lock(FClips);
    try {
        IKWDataPtr answer = CallRegisteredProc("GetClips", nullptr, cCallTimeout);
        // Build the new list before touching the old one, so a tree that fails to read leaves the
        // clips as they were.
        std::vector<IKWClipBookmarkPtr> clips;
        for (const IKWDataPtr& tree : NestedTrees(FindSubTree(answer, "Clips")))
            clips.push_back(Create<TKWClipBookmark, IKWClipBookmark>(tree));
        FClips->Clear();
        for (const IKWClipBookmarkPtr& clip : clips) FClips->AddObject(clip->GetClipStart(), clip);
        FAvailable = true;
    } catch (const std::exception& e) {
        // The caller is not told of a failure; the old clips and FAvailable simply stay.
        DebugPrintProcException(e);
    }
}

IKWClipBookmarkPtr TKWClientClipStorageMgr::GetClipByID(const TGUID& AID) {
    TKWListGuard lock(FClips);
    const int32_t index = IndexOfID(AID);
    return index < 0 ? nullptr : FClips->GetObject(index);
}

IKWClipBookmarkPtr TKWClientClipStorageMgr::GetClipByIndex(int32_t AIndex) {
    TKWListGuard lock(FClips);
    return FClips->GetObject(AIndex);
}

// The list is ordered by start time, so an ID can be found just by walking it. The index is good
// until the list changes, hence the lock the callers hold around its use.
int32_t TKWClientClipStorageMgr::IndexOfID(const TGUID& AID) {
    for (int32_t i = 0; i < FClips->GetCount(); ++i)
        if (FClips->GetObject(i)->GetID() == AID) return i;
    return -1;
}

bool TKWClientClipStorageMgr::Confirmed(const std::string& AProcName, const IKWDataPtr& AData) {
    try {
        IKWDataPtr answer = CallRegisteredProc(AProcName, AData, cCallTimeout);
        // A null answer, a missing "Result" and a false one count the same as a call that threw.
        return answer && answer->ReadBoolean("Result", false);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

bool TKWClientClipStorageMgr::AddClip(const IKWClipBookmarkPtr& AClip) {
    if (!AClip) return false;
    TKWListGuard lock(FClips);
    if (!Confirmed("AddClip", AClip->SaveToKWData())) return false;
    // The list holds the caller's object itself, so later changes to the clip show at once, while
    // its key stays the start it had here.
    FClips->AddObject(AClip->GetClipStart(), AClip);
    return true;
}

bool TKWClientClipStorageMgr::RemoveClip(const TGUID& AClipID) {
    TKWListGuard lock(FClips);
    IKWDataPtr data = CreateKWData();
    data->WriteGUID("ClipID", AClipID);
    if (!Confirmed("RemoveClip", data)) return false;
    const int32_t index = IndexOfID(AClipID);
    // A clip the server removed but this list did not hold is still a success.
    if (index >= 0) FClips->Delete(index);
    return true;
}

bool TKWClientClipStorageMgr::EditClip(const IKWClipBookmarkPtr& AClip) {
    if (!AClip) return false;
    TKWListGuard lock(FClips);
    if (!Confirmed("EditClip", AClip->SaveToKWData())) return false;
    // Found by ID, since the start may have moved and no longer matches the key. Deleting and
    // adding again files the clip under its new start: one moved from 1000 to 5000 ends up behind
    // one at 3000. A clip missing from the list is added.
    const int32_t index = IndexOfID(AClip->GetID());
    if (index >= 0) FClips->Delete(index);
    FClips->AddObject(AClip->GetClipStart(), AClip);
    return true;
}

TKWClipBookmarkArray TKWClientClipStorageMgr::FilterClips(TUTCTime AStartTime, TUTCTime AEndTime,
                                                          const TGUIDDynArray& ASubDeviceIDs) {
    TKWClipBookmarkArray result;
    // No sub-devices asked for means no clips, not all of them.
    if (ASubDeviceIDs.empty()) return result;
    // Under the lock: a walk by index next to a refresh could otherwise read past a shrunk list.
    TKWListGuard lock(FClips);
    int32_t index = 0;
    // The result is ignored because index is wanted either way: with no clip at exactly AStartTime
    // it is where such a clip would go, which is the first later one.
    FClips->Find(AStartTime, index);
    // Thanks to the order the walk can stop at the first clip starting at or after AEndTime. With
    // starts 100, 200 and 300, the range 100 to 300 visits the first two. A clip that began
    // earlier but reaches into the range is left out.
    for (; index < FClips->GetCount() && FClips->GetItem(index) < AEndTime; ++index) {
        IKWClipBookmarkPtr clip = FClips->GetObject(index);
        if (clip->GetSubDevices().IsContainSubdevice(ASubDeviceIDs)) result.push_back(clip);
    }
    return result;
}

}  // namespace kw

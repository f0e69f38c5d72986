#include "clientcommon/playback/KWPlaybackServerItem.h"

#include <cmath>

#include "clientcommon/managers/KWAlarmCommon.h"
#include "clientcommon/transport/KWTCPChannel.h"
#include "clientcommon/playback/KWPlaybackAudioItem.h"
#include "clientcommon/playback/KWPlaybackCameraItem.h"
#include "clientcommon/playback/KWPlaybackEventItem.h"
#include "common/KWCompression.h"
#include "common/KWDebugOutput.h"
#include "common/KWException.h"
#include "platform/MainThread.h"

namespace kw {

const char* const KWPlaybackSessionKey = "PlaybackManager";
const char* const KWPlaybackRightID = "AllAccess/CameraMgr/View/Playback";
const char* const KWFeatureDoubleSpeed = "DoubleSpeedMultipler";

namespace {

IKWDataPtr GUIDList(const std::vector<TGUID>& AIDs) {
    IKWDataPtr list = CreateKWData();
    for (const TGUID& id : AIDs) list->AddGUID(id);
    return list;
}

bool IsEarlier(TUTCTime A, TUTCTime B) { return A < B; }

}  // namespace

TKWPlaybackServerItem::TKWPlaybackServerItem(IKWPlaybackServerOwner* AClientPlaybackMgr, const TGUID& ASiteID,
                                             const TGUID& AServerID)
    : FSiteID(ASiteID), FLink(std::make_shared<TLink>()), FServerID(AServerID), FClientPlaybackMgr(AClientPlaybackMgr) {
    FLink->Owner = this;
}

TKWPlaybackServerItem::~TKWPlaybackServerItem() {
    DropSession();
    std::lock_guard<std::mutex> guard(FLink->Lock);
    FLink->Owner = nullptr;
}

IKWSessionPtr TKWPlaybackServerItem::Session() {
    std::lock_guard<std::mutex> guard(FSessionLock);
    return FSession;
}

bool TKWPlaybackServerItem::HasSession() { return Session() != nullptr; }

void TKWPlaybackServerItem::DropSession() {
    IKWSessionPtr session;
    {
        std::lock_guard<std::mutex> guard(FSessionLock);
        session = std::move(FSession);
    }
    if (!session) return;
    session = nullptr;
    // The last release ends the session; a server that never confirms must not hold the caller
    // for ever, so the wait is bounded.
    if (WaitForSingleObject(FLink->Disconnected, DisconnectWaitMs) != WAIT_OBJECT_0)
        DebugPrintProcMsg("The playback session did not report its end in time");
}

bool TKWPlaybackServerItem::CreateSession(bool ACheckDisconnect) {
    try {
        try {
            IKWSiteConnectionPtr connection = FClientPlaybackMgr->GetConnectionManager()->GetSiteConnection(FSiteID);
            if (connection) FServerName = connection->GetServerName(FServerID);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
        std::shared_ptr<TLink> link = FLink;
        link->Disconnected.ResetEvent();
        IKWSessionPtr session = FClientPlaybackMgr->GetConnectionManager()->CreateSession(
            FSiteID, FServerID, KWPlaybackSessionKey,
            [link](const IKWSessionPtr& ASession) {
                std::lock_guard<std::mutex> guard(link->Lock);
                if (link->Owner) link->Owner->OnDisconnect(ASession);
                link->Disconnected.SetEvent();
            },
            nullptr,
            [link](const IKWDatagramPtr& ADatagram) {
                std::lock_guard<std::mutex> guard(link->Lock);
                if (link->Owner) link->Owner->OnDatagram(ADatagram);
            },
            {});
        if (!session) {
            link->Disconnected.SetEvent();
            return false;
        }
        {
            std::lock_guard<std::mutex> guard(FSessionLock);
            FSession = session;
        }
        FClientPlaybackMgr->ClearAllCaches();
        if (ACheckDisconnect) FClientPlaybackMgr->NotifyServerConnectionChanged();
        if (IKWTCPChannelPtr channel = session->GetTCPChannel())
            if (TKWTCPChannel* object = channel->GetObject())
                object->SetDatagramKWDataPackedFilter({"Data", "Items", "?", "MotionInfos", "?", "Data"});
        OpenPlayback();
        return HasSession();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        DropSession();
        const auto* kwe = dynamic_cast<const KWException*>(&e);
        if (kwe && IsMainThread()) FClientPlaybackMgr->ShowMessage(kwe->what());
        return kwe && kwe->MessageCode() == KWMsgNoRight;
    }
}

IKWDataPtr TKWPlaybackServerItem::Request(const std::string& ACommand, const IKWDataPtr& ARequest,
                                          int32_t ATimeoutInSeconds) {
    IKWSessionPtr session = Session();
    if (!session) return nullptr;
    try {
        IKWDataPtr answer;
        session->SendRequest(ACommand, ARequest, answer, ATimeoutInSeconds);
        return answer;
    } catch (const std::exception& e) {
        DebugPrintProcMsg(ACommand + ": " + e.what());
        return nullptr;
    }
}

void TKWPlaybackServerItem::OpenPlayback() {
    IKWDataPtr request = CreateKWData();
    request->WriteUTCTime("Time", FClientPlaybackMgr->GetPlaybackTime());
    request->WriteBoolean("CanRecompressWhileStepping", true);
    request->WriteInteger("BandwithLimitInKB", FClientPlaybackMgr->GetBandwithLimitInKB());
    IKWDataPtr answer = Request("OpenPlayback", request);
    if (!answer) return;
    FFeatures.clear();
    if (IKWDataPtr features = answer->ReadKWData("Features")) FFeatures = features->ReadStrings();
    std::lock_guard<std::recursive_mutex> guard(FDevicesLock);
    for (auto& item : FDevices) AddSubDeviceOnServer(*item, true);
}

void TKWPlaybackServerItem::AddSubDeviceOnServer(TKWPlaybackSubdeviceItem& AItem, bool ANeedLocate) {
    IKWDataPtr request = CreateKWData();
    request->WriteGUID("SubDeviceID", AItem.SubDeviceID());
    request->WriteString("Category", AItem.Category());
    request->WriteBoolean("NeedLocate", ANeedLocate);
    IKWDataPtr answer = Request("AddSubDevice", request);
    UpDateDevices(answer, utLocate, FClientPlaybackMgr->GetPlaybackTime(), false, {});
}

void TKWPlaybackServerItem::AddDevice(const std::string& ACategory, const std::string& ADeviceClass,
                                      const TGUID& ASubDeviceID, TKWPlaybackStreamReadEvent AOnRead, bool AAddAsync) {
    std::unique_ptr<TKWPlaybackSubdeviceItem> item;
    if (ACategory == "Camera")
        item = std::make_unique<TKWPlaybackCameraItem>(FClientPlaybackMgr, ADeviceClass, ASubDeviceID, FSiteID,
                                                       std::move(AOnRead), FClientPlaybackMgr->GetKeyGroupsInCache());
    else if (ACategory == "AlarmManager")
        item = std::make_unique<TKWPlaybackEventItem>(ADeviceClass, ASubDeviceID, FSiteID, std::move(AOnRead));
    else if (ACategory == "AudioSource")
        item = std::make_unique<TKWPlaybackAudioItem>(FClientPlaybackMgr, ADeviceClass, ASubDeviceID, FSiteID,
                                                      std::move(AOnRead), FClientPlaybackMgr->GetAudioPlayer());
    if (!item) return;
    std::lock_guard<std::recursive_mutex> guard(FDevicesLock);
    FDevices.push_back(std::move(item));
    IKWSessionPtr session = Session();
    if (!session) return;
    const bool needLocate = FClientPlaybackMgr->GetEnableLocateOnAddSubdevice();
    if (AAddAsync)
        FClientPlaybackMgr->AddSubdeviceAsync(session, FSiteID, FServerName, needLocate, ACategory, ASubDeviceID,
                                              FServerID);
    else
        AddSubDeviceOnServer(*FDevices.back(), needLocate);
}

void TKWPlaybackServerItem::RemoveDevice(const TGUID& ADeviceID, bool ARemoveAsync) {
    {
        std::lock_guard<std::recursive_mutex> guard(FDevicesLock);
        std::erase_if(FDevices, [&](const auto& d) { return d->SubDeviceID() == ADeviceID; });
    }
    IKWSessionPtr session = Session();
    if (!session) return;
    if (ARemoveAsync) {
        FClientPlaybackMgr->RemoveSubdeviceAsync(session, FSiteID, FServerID, ADeviceID);
        return;
    }
    IKWDataPtr request = CreateKWData();
    request->WriteGUID("SubDeviceID", ADeviceID);
    Request("RemoveSubDevice", request, 1);
}

TKWPlaybackSubdeviceItem* TKWPlaybackServerItem::GetDeviceByID(const TGUID& ADeviceID) {
    std::lock_guard<std::recursive_mutex> guard(FDevicesLock);
    for (auto& d : FDevices)
        if (d->SubDeviceID() == ADeviceID) return d.get();
    return nullptr;
}

std::vector<TKWPlaybackSubdeviceItem*> TKWPlaybackServerItem::Devices() {
    std::lock_guard<std::recursive_mutex> guard(FDevicesLock);
    std::vector<TKWPlaybackSubdeviceItem*> list;
    for (auto& d : FDevices) list.push_back(d.get());
    return list;
}

std::vector<TGUID> TKWPlaybackServerItem::DisabledDeviceIDs() {
    std::vector<TGUID> ids;
    for (auto* d : Devices())
        if (!d->Enabled()) ids.push_back(d->SubDeviceID());
    return ids;
}

void TKWPlaybackServerItem::SetBandwithLimitInKB(int32_t ABandwithLimit) {
    IKWDataPtr request = CreateKWData();
    request->WriteInteger("BandwithLimitInKB", ABandwithLimit);
    Request("SetBandwithLimit", request);
}

void TKWPlaybackServerItem::SetMotionInfo(const TGUID& ASubDeviceID, const TGUID& ADetectorID, bool AState) {
    if (HasSession()) {
        IKWDataPtr request = CreateKWData();
        request->WriteGUID("SubDeviceID", ASubDeviceID);
        request->WriteKWData("MotionInfos")->WriteBoolean(GUIDToAnsiString(ADetectorID), AState);
        Request("SetMotionInfo", request);
    }
    // Frames are loaded again with the new analytics.
    if (TKWPlaybackSubdeviceItem* item = GetDeviceByID(ASubDeviceID)) item->Clear(true);
}

bool TKWPlaybackServerItem::IsFeatureSupported(const std::string& AFeature) {
    return std::find(FFeatures.begin(), FFeatures.end(), AFeature) != FFeatures.end();
}

void TKWPlaybackServerItem::SetSpeedMultipler(double ASpeedMultipler) {
    if (!IsFeatureSupported(KWFeatureDoubleSpeed) || !HasSession()) return;
    IKWDataPtr request = CreateKWData();
    request->WriteDouble("SpeedMultipler", std::round(ASpeedMultipler * 10) / 10);
    Request("SetSpeedMultipler", request);
}

void TKWPlaybackServerItem::AddSpeedKeys(const IKWDataPtr& ARequest, bool AForward) {
    const bool asDouble = IsFeatureSupported(KWFeatureDoubleSpeed);
    const double distance = FClientPlaybackMgr->GetHighSpeedPlaybackKeyDistance();
    auto write = [&](double AValue) {
        if (asDouble)
            ARequest->WriteDouble("SpeedMultipler", AValue);
        else
            ARequest->WriteInteger("SpeedMultipler", static_cast<int32_t>(std::lround(AValue)));
    };
    if (!AForward || distance < 1) {
        write(FClientPlaybackMgr->GetSpeedMultipler());
        return;
    }
    const int32_t ms = static_cast<int32_t>(distance * 1000);
    write(ms / 125);
    ARequest->WriteInteger("TimeBetweenFramesInMS", ms);
}

IKWDataPtr TKWPlaybackServerItem::SendStep(const char* ACommand, TUTCTime AReferenceTime, bool ASendCachce,
                                           const std::vector<TGUID>& ADisabled) {
    IKWDataPtr request = CreateKWData();
    request->WriteUTCTime("ReferenceTime", AReferenceTime);
    if (ASendCachce) {
        IKWDataPtr cache = request->WriteKWData("ItemsInCache");
        const TKWUpDateType kind = std::string_view(ACommand) == "StepForward" ? utStepForwad : utStepBackward;
        for (auto* d : Devices()) {
            IKWDataPtr items = d->GetCachedItems(kind);
            cache->WriteKWData(GUIDToAnsiString(d->SubDeviceID()), items ? items : CreateKWData());
        }
    }
    request->WriteKWData("DisabledDevices", GUIDList(ADisabled));
    return Request(ACommand, request);
}

TUTCTime TKWPlaybackServerItem::StepForward(bool AFirstStep, bool ASendCachce) {
    if (!HasSession()) return kMinUTCTime;
    const TUTCTime now = FClientPlaybackMgr->GetPlaybackTime();
    const std::vector<TGUID> disabled = DisabledDeviceIDs();
    auto needsRequest = [&] {
        for (auto* d : Devices())
            if (IsUTCTimeInfinite(d->NextTime())) return true;
        return false;
    };
    auto step = [&](bool AIncrement) {
        // The second request follows an answer at the current time whatever is cached: a shown
        // item needs the frame after it.
        if (!AIncrement && !needsRequest()) return false;
        IKWDataPtr answer = SendStep("StepForward", now + (AIncrement ? 1 : 0), ASendCachce, disabled);
        UpDateDevices(answer, utStepForwad, kMinUTCTime, AFirstStep, disabled);
        if (!answer) return false;
        if (IKWDataPtr items = answer->ReadKWData("Items"))
            for (const IKWDataPtr& item : items->ReadKWDatas())
                if (item && item->ReadUTCTime("TimeStamp", 0) == now && IsUTCTimeValid(now)) return true;
        return false;
    };
    // A server answering with the current time itself is asked again just after it.
    if (step(false)) step(true);
    TUTCTime result = kMaxUTCTime;
    for (auto* d : Devices()) {
        if (!d->Enabled()) continue;
        d->GetClosestItem(now, ntSmallest, true);
        TUTCTime candidate;
        if (d->Visible())
            candidate = d->NextTime();
        else
            candidate = IsEarlier(d->ActiveTime(), now) ? d->NextTime() : d->ActiveTime();
        if (IsUTCTimeValid(candidate) && candidate < result) result = candidate;
    }
    return result;
}

TUTCTime TKWPlaybackServerItem::StepBackward(bool ASendCachce) {
    if (!HasSession()) return kMinUTCTime;
    const TUTCTime now = FClientPlaybackMgr->GetPlaybackTime();
    const std::vector<TGUID> disabled = DisabledDeviceIDs();
    bool send = !disabled.empty();
    TUTCTime reference = now;
    for (auto* d : Devices())
        if (IsUTCTimeInfinite(d->PrevTime())) send = true;
    if (send) {
        for (auto* d : Devices())
            if ((IsUTCTimeInfinite(d->PrevTime()) || !d->Enabled()) && d->IsTimeMultipleOccourInCurrentKeyGroup(now)) {
                reference = now - 1;
                break;
            }
        IKWDataPtr answer = SendStep("StepBackward", reference, ASendCachce, disabled);
        UpDateDevices(answer, utStepBackward, kMinUTCTime, true, disabled);
    }
    TUTCTime result = kMinUTCTime;
    for (auto* d : Devices()) {
        if (!d->Enabled()) continue;
        d->GetClosestItem(now, ntBigest, true);
        TUTCTime candidate;
        if (!d->Visible())
            candidate = d->ActiveTime() > now ? d->PrevTime() : d->ActiveTime();
        else if (d->Category() == "AlarmManager")
            candidate = IsEarlier(d->ActiveTime(), now) ? d->ActiveTime() : d->PrevTime();
        else
            candidate = d->PrevTime();
        if (IsUTCTimeValid(candidate) && candidate < now && candidate > result) result = candidate;
    }
    return result;
}

void TKWPlaybackServerItem::PlaybackStep(TUTCTime ALoadTime) {
    IKWSessionPtr session = Session();
    if (!session) return;
    IKWDataPtr datagram = CreateKWData();
    datagram->WriteUTCTime("Time", ALoadTime);
    datagram->WriteInteger("PlaybackID", FPlaybackID);
    CallAndLogErrors([&] { session->SendDatagram("PlaybackStep", datagram); });
}

void TKWPlaybackServerItem::Stop(TUTCTime ATargetTime) {
    UpdateChannelImages(ntSmallest, ATargetTime, ccmCheckNone);
    ClearDeviceCachesWithoutActive();
    if (!HasSession()) return;
    IKWDataPtr request = CreateKWData();
    request->WriteUTCTime("Time", ATargetTime);
    request->WriteInteger("PlaybackID", FPlaybackID);
    Request("Stop", request);
}

IKWDataPtr TKWPlaybackServerItem::StartPlayRun(TUTCTime ATargetTime) {
    if (!HasSession()) {
        // This server never holds up a preload.
        FPreloadDone = true;
        return nullptr;
    }
    int32_t index = 0;
    for (auto* d : Devices())
        if (auto* camera = dynamic_cast<TKWPlaybackCameraItem*>(d)) {
            camera->ClearWithoutActive();
            camera->SetIndex(index++);
        }
    FNoMoreData = nmdHasData;
    FPreloadDone = false;
    FNextTimeAfterReload = kMinUTCTime;
    IKWDataPtr request = CreateKWData();
    request->WriteUTCTime("ReferenceTime", ATargetTime);
    request->WriteInteger("PlaybackID", FPlaybackID);
    return request;
}

void TKWPlaybackServerItem::PlayForward(TUTCTime ATargetTime) {
    IKWDataPtr request = StartPlayRun(ATargetTime);
    if (!request) return;
    request->WriteInteger("BandwithLimitInKB", FClientPlaybackMgr->GetBandwithLimitInKB());
    AddSpeedKeys(request, true);
    Request("PlayForward", request);
}

void TKWPlaybackServerItem::PlayBackward(TUTCTime ATargetTime) {
    IKWDataPtr request = StartPlayRun(ATargetTime);
    if (!request) return;
    AddSpeedKeys(request, false);
    request->WriteInteger("BandwithLimitInKB", FClientPlaybackMgr->GetBandwithLimitInKB());
    Request("PlayBackward", request);
}

void TKWPlaybackServerItem::Locate(TUTCTime ATargetTime, bool ALocateForDisabledDevices, bool AClearDisabledDevices) {
    if (!HasSession()) return;
    for (auto* d : Devices())
        if (d->Enabled() || AClearDisabledDevices) d->Clear(false);
    IKWDataPtr request = CreateKWData();
    request->WriteUTCTime("Time", ATargetTime);
    request->WriteInteger("BandwithLimitInKB", FClientPlaybackMgr->GetLocateWithNoBandwidthLimit()
                                                   ? -1
                                                   : FClientPlaybackMgr->GetBandwithLimitInKB());
    if (!ALocateForDisabledDevices) request->WriteKWData("DisabledDevices", GUIDList(DisabledDeviceIDs()));
    IKWDataPtr answer = Request("LocateBackward", request);
    UpDateDevices(answer, utLocate, ATargetTime, false, {});
}

IKWDataPtr TKWPlaybackServerItem::GetImageByTime(TUTCTime ATargetTime, bool ANeedImage) {
    if (!HasSession()) return nullptr;
    IKWDataPtr request = CreateKWData();
    request->WriteUTCTime("Time", ATargetTime);
    request->WriteKWData("ImageByTime")->WriteBoolean("WriteFrameData", ANeedImage);
    request->WriteInteger("BandwithLimitInKB", FClientPlaybackMgr->GetLocateWithNoBandwidthLimit()
                                                   ? -1
                                                   : FClientPlaybackMgr->GetBandwithLimitInKB());
    request->WriteKWData("DisabledDevices", GUIDList(DisabledDeviceIDs()));
    return Request("LocateBackward", request);
}

void TKWPlaybackServerItem::UpdateFromLocate(TUTCTime ATargetTime) {
    for (auto* d : Devices()) d->UpdateFromLocate(ATargetTime);
}

TUTCTime TKWPlaybackServerItem::UpDateDevices(const IKWDataPtr& AData, TKWUpDateType AUpDateType,
                                              TUTCTime ATargetTime, bool AFirstStep,
                                              const std::vector<TGUID>& LDisabledDevices) {
    if (!AData) return kMinUTCTime;
    TUTCTime result = kMinUTCTime;
    try {
        FNoMoreData = AData->ReadBoolean("NoMoreData", false) ? nmdDueEndOfRecords : nmdHasData;
        IKWDataPtr items = AData->ReadKWData("Items");
        if (!items) return result;
        const std::vector<IKWDataPtr> list = items->ReadKWDatas();
        auto disabled = [&](const TGUID& AID) {
            return std::find(LDisabledDevices.begin(), LDisabledDevices.end(), AID) != LDisabledDevices.end();
        };
        std::lock_guard<std::recursive_mutex> guard(FDevicesLock);
        if (AFirstStep)
            for (const IKWDataPtr& tree : list) {
                if (!tree) continue;
                const TGUID id = tree->ReadGUID("SubDeviceID", TGUID{});
                if (!disabled(id)) continue;
                if (TKWPlaybackSubdeviceItem* item = GetDeviceByID(id)) item->Clear(false);
            }
        for (const IKWDataPtr& tree : list) {
            if (!tree) continue;
            const TGUID id = tree->ReadGUID("SubDeviceID", TGUID{});
            TKWPlaybackSubdeviceItem* item = GetDeviceByID(id);
            if (!item) continue;
            if (AFirstStep && disabled(id))
                item->LoadFromLocate(tree, ATargetTime, false);
            else
                switch (AUpDateType) {
                    case utStepBackward: item->LoadFromStepBackward(tree); break;
                    case utStepForwad: item->LoadFromStepForward(tree); break;
                    case utLocate: item->LoadFromLocate(tree, ATargetTime, true); break;
                    case utPlayForwad: item->LoadFromPlayForward(tree); break;
                    case utPlayBackward: item->LoadFromPlayBackward(tree); break;
                }
            if (item->Category() == "Camera" || item->Category() == "AudioSource") {
                result = tree->ReadUTCTime("TimeStamp", kMinUTCTime);
                if (IsUTCTimeValid(result)) FClientPlaybackMgr->UpdateLastFrameTime(result);
            }
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    return result;
}

void TKWPlaybackServerItem::OnDatagram(const IKWDatagramPtr& ADatagram) {
    IKWDataPtr data = ADatagram ? ADatagram->GetData() : nullptr;
    if (!data) return;
    {
        std::lock_guard<std::mutex> guard(FPlaybackDataLock);
        FPlaybackDataList.push_back(data);
    }
    PostMessage(Handle(), KWM_PLAYBACK_DATA, 0, 0);
}

void TKWPlaybackServerItem::Dispatch(TMessage& AMessage) {
    if (AMessage.Msg == KWM_PLAYBACK_DATA) {
        ProcessPlaybackData();
        return;
    }
    TKWWindowBase::Dispatch(AMessage);
}

void TKWPlaybackServerItem::ProcessPlaybackData() {
    IKWDataPtr data;
    {
        std::lock_guard<std::mutex> guard(FPlaybackDataLock);
        if (FPlaybackDataList.empty()) return;
        data = FPlaybackDataList.front();
        FPlaybackDataList.erase(FPlaybackDataList.begin());
    }
    if (!FPlaying) return;
    if (data->ReadInteger("PlaybackID", -1) != FPlaybackID) return;
    switch (FClientPlaybackMgr->GetPlayingMode()) {
        case pmForward: UpDateDevices(data, utPlayForwad, kMinUTCTime, false, {}); break;
        case pmBackward: UpDateDevices(data, utPlayBackward, kMinUTCTime, false, {}); break;
        case pmStopped: break;
    }
    const TUTCTime time = data->ReadUTCTime("Time", 0);
    if (time == 0) return;
    FLastPacketTime = time;
    const bool last = data->ReadBoolean("Last", false);
    const bool exporting = FClientPlaybackMgr->IsExportInProgress();
    if (last) {
        if (!exporting) FFinishPreloadEvent.SetEvent();
        const TUTCTime next = data->ReadUTCTime("NextTimeAfterReload", kMinUTCTime);
        if (IsUTCTimeValid(next)) FNextTimeAfterReload = next;
    }
    const bool reached = last && FLastPacketTime == FClientPlaybackMgr->GetLastLoadedTime();
    if (exporting) {
        if (reached) FFinishPreloadEvent.SetEvent();
        return;
    }
    FPreloadDone = reached;
    if (reached && FClientPlaybackMgr->GetPlayingMode() != pmStopped) FClientPlaybackMgr->TryStartPlaybackThread();
}

void TKWPlaybackServerItem::OnDisconnect(const IKWSessionPtr& ASession) {
    {
        std::lock_guard<std::mutex> guard(FSessionLock);
        if (!FSession || FSession.Get() != ASession.Get()) return;
        FSession = nullptr;
    }
    FFinishPreloadEvent.SetEvent();
    if (FClientPlaybackMgr->IsDestroying()) return;
    FClientPlaybackMgr->NotifyServerConnectionChanged();
    IKWConnectionManagerPtr manager = FClientPlaybackMgr->GetConnectionManager();
    if (manager && manager->GetConnected() && !FClientPlaybackMgr->IsExportInProgress())
        FClientPlaybackMgr->QueueSessionCreate(FSiteID, FServerID, 2000);
    DebugPrint("      ***    Session to Server disconnected!");
}

TUTCTime TKWPlaybackServerItem::GetNextEventTime() {
    if (IsUTCTimeValid(FLastPacketTime) && FClientPlaybackMgr->GetPlaybackTime() > FLastPacketTime) {
        FPreloadDone = false;
        FNoMoreData = nmdDueBandwidth;
        return kMaxUTCTime;
    }
    TUTCTime result = kMaxUTCTime;
    for (auto* d : Devices())
        if (IsUTCTimeValid(d->NextTime()) && d->NextTime() < result) result = d->NextTime();
    return result;
}

TUTCTime TKWPlaybackServerItem::GetPrevEventTime() {
    if (IsUTCTimeValid(FLastPacketTime) && FClientPlaybackMgr->GetPlaybackTime() < FLastPacketTime) {
        FNoMoreData = nmdDueBandwidth;
        FPreloadDone = false;
        return kMinUTCTime;
    }
    TUTCTime result = kMinUTCTime;
    for (auto* d : Devices())
        if (IsUTCTimeValid(d->PrevTime()) && d->PrevTime() > result) result = d->PrevTime();
    return result;
}

TUTCTime TKWPlaybackServerItem::GetBigestActualTime() {
    if (IsUTCTimeValid(FLastPacketTime) && FClientPlaybackMgr->GetPlaybackTime() > FLastPacketTime) {
        FPreloadDone = false;
        FNoMoreData = nmdDueBandwidth;
        return kMinUTCTime;
    }
    TUTCTime result = kMinUTCTime;
    for (auto* d : Devices())
        if (IsUTCTimeValid(d->ActiveTime()) && d->ActiveTime() > result) result = d->ActiveTime();
    return result;
}

std::unique_ptr<std::vector<IKWEventPtr>> TKWPlaybackServerItem::GetEventList(TUTCTime ATargetTime, int32_t ACount,
                                                                             bool ABefore) {
    if (!HasSession()) return nullptr;
    try {
        auto list = std::make_unique<std::vector<IKWEventPtr>>();
        IKWDataPtr request = CreateKWData();
        request->WriteUTCTime("Time", ATargetTime);
        request->WriteInteger("EventCount", ACount);
        std::vector<TGUID> ids;
        for (auto* d : Devices())
            if (d->Category() == "AlarmManager") ids.push_back(d->SubDeviceID());
        request->WriteKWData("SubDevices", GUIDList(ids));
        AddRequestCompressions(request);
        IKWDataPtr answer;
        try {
            answer = FClientPlaybackMgr->GetConnectionManager()->CallRegisteredProc(
                FSiteID, FServerID, KWPlaybackSessionKey, ABefore ? "GetEventsBeforeTime" : "GetEventsAfterTime",
                request, 300);
            if (answer) UnpackCompressedResponse(answer);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
            answer = nullptr;
        }
        if (answer)
            if (IKWDataPtr events = answer->ReadKWData("Events"))
                for (const IKWDataPtr& tree : events->ReadKWDatas())
                    if (tree) list->push_back(CreateEvent(tree));
        return list;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
}

void TKWPlaybackServerItem::UpdateChannelImages(TKWNearestType AUpDateType, TUTCTime ATargetTime,
                                                TKWCheckCacheMode ACheckCacheMode) {
    for (auto* d : Devices()) {
        d->GetClosestItem(ATargetTime, AUpDateType, true);
        d->CheckCacheSize(ACheckCacheMode);
    }
}

void TKWPlaybackServerItem::ClearDeviceCaches(bool ACreateEmpty) {
    for (auto* d : Devices()) d->Clear(ACreateEmpty);
}

void TKWPlaybackServerItem::ClearDeviceCachesWithoutActive() {
    for (auto* d : Devices()) d->ClearWithoutActive();
}

void TKWPlaybackServerItem::ResetPrelaodEventState() {
    if (HasSession())
        FFinishPreloadEvent.ResetEvent();
    else
        FFinishPreloadEvent.SetEvent();
}

void TKWPlaybackServerItem::SetActionSignal(bool ASignal) {
    if (ASignal)
        FFinishActionEvent.SetEvent();
    else
        FFinishActionEvent.ResetEvent();
}

}  // namespace kw

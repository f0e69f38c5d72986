#include "clientcommon/managers/KWClientAudioSourceMgr.h"

#include <algorithm>

#include "clientcommon/site/KWClientSiteMgr.h"
#include "platform/SysUtils.h"

namespace kw {

namespace {

constexpr int32_t cAudioTimeout = 300;

IPtr<TKWTSEnum> DetectionType(PTypeInfo ATypeInfo) {
    return Create<TKWTSEnum>(ATypeInfo, "AudioAlarmDetectionType", stNRCS);
}

// The family's detection type; an unknown or missing name reads as the first (disabled) value.
template <class E>
E DetectionValue(const IPtr<TKWTSEnum>& AValue) {
    const int32_t value = AValue->GetValue();
    return value < 0 ? E{} : static_cast<E>(value);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TKWOnvifMediaProfileToken

void TKWOnvifMediaProfileToken::SaveToKWData(const IKWDataPtr& AData, const std::string& AName) const {
    AData->WriteInteger(AName + "Version", MediaVersion);
    AData->WriteText(AName, std::string_view(ProfileToken));
}

void TKWOnvifMediaProfileToken::LoadFromKWData(const IKWDataPtr& AData, const std::string& AName) {
    if (!AData || AData->IndexOf(std::string_view(AName)) < 0) return;
    MediaVersion = static_cast<uint8_t>(AData->ReadInteger(AName + "Version", 0) & 0xFF);
    ProfileToken = AData->ReadText(AName);
}

TKWOnvifMediaProfileToken TKWOnvifMediaProfileToken::CreateFromKWData(const IKWDataPtr& AData, const std::string& AName,
                                                                      const TKWOnvifMediaProfileToken& ADefault) {
    TKWOnvifMediaProfileToken token = ADefault;
    token.LoadFromKWData(AData, AName);
    return token;
}

// ---------------------------------------------------------------------------------------------
// The sources

TKWAudioSource::TKWAudioSource(TKWSynchronType ASynchronType) : TKWPackedCustomKWDataObject(ASynchronType) {
    FAudioSourceID = Create<TKWTSGUID>(stNRCS, "SubDeviceID");
    FDeviceID = Create<TKWTSGUID>(stNRCS, "DeviceID");
    FEnabled = Create<TKWTSBoolean>(stNRCS, "Enabled");
    FExplicitDisabled = Create<TKWTSBoolean>(stNRCS, "ExplicitDisabled");
    FDeviceClass = Create<TKWTSString>(stNRCS, "DeviceClass");
    FDisplayName = Create<TKWTSText>(stNRCS, "Name");
    FDescription = Create<TKWTSText>(stNRCS, "Description");
    FRegisteredServerID = Create<TKWTSGUID>(stNRCS, "RegisteredServerID");
    FCurrentServerID = Create<TKWTSGUID>(stNRCS, "ServerID");
    FAssignedCameraIDList = Create<TKWTSGUIDArray>(stNRCS, "AssignedCameraIDs");
    FSubFeaturesSynchronizer = Create<TKWTSKWData>(stNRCS, "SubFeatures");
    auto config = Create<TKWPackedKWDataObject>(stNRCS, "Config");
    config->Add(FSubFeaturesSynchronizer);
    FThresholdPercent = Create<TKWTSInteger>(stNRCS, "ThresholdPercent");
    FAudioDetector = Create<TKWPackedKWDataObject>(stNRCS, "AudioDetector");
    FAudioDetector->Add(FThresholdPercent);
    Add({FAudioSourceID, FDeviceID, FEnabled, FExplicitDisabled, FDeviceClass, FDisplayName, FDescription,
         FRegisteredServerID, FCurrentServerID, FAssignedCameraIDList, config, FAudioDetector});
}

void TKWAudioSource::AddGroup(const std::string& AName, const std::vector<IKWSynchronizedCustomKWDataObjectPtr>& AValues) {
    auto group = Create<TKWPackedKWDataObject>(stNRCS, AName);
    group->Add(AValues);
    Add(group);
}

bool TKWAudioSource::IsFeatureSupported(const std::string& AFeature) {
    IKWDataPtr features = FSubFeaturesSynchronizer->GetValue();
    if (!features) return false;
    const std::string wanted = LowerCase(AFeature);
    for (int32_t i = 0; i < features->GetCount(); ++i)
        if (LowerCase(features->ReadText(i)) == wanted) return true;
    return false;
}

IKWAudioSourcePtr TKWAudioSource::CreateFromKWData(const IKWDataPtr& AData, TKWSynchronType ASynchronType) {
    const std::string deviceClass = AData->ReadString("DeviceClass");
    IKWAudioSourcePtr source;
    if (deviceClass == "RTSP")
        source = Create<TKWRtspStreamDeviceAudioClientSource, IKWAudioSource>(ASynchronType);
    else if (deviceClass == "RTSPAudio")
        source = Create<TKWRtspAudioStreamDeviceAudioClientSource, IKWAudioSource>(ASynchronType);
    else if (deviceClass == "AxisC8033WaveRecorder")
        source = Create<TKWAxisC8033WaveRecorderDeviceAudioClientSource, IKWAudioSource>(ASynchronType);
    else if (deviceClass == "HikvisionOEM")
        source = Create<TKWHikvisionAudioClientSource, IKWAudioSource>(ASynchronType);
    else if (deviceClass == "Onvif")
        source = Create<TKWOnvifAudioClientSource, IKWAudioSource>(ASynchronType);
    else if (deviceClass == "Samsung")
        source = Create<TKWSamsungAudioClientSource, IKWAudioSource>(ASynchronType);
    else if (deviceClass == "AxisVapix3")
        source = Create<TKWAxisVapix3AudioClientSource, IKWAudioSource>(ASynchronType);
    else
        source = Create<TKWAudioSource, IKWAudioSource>(ASynchronType);
    source->LoadFromKWData(AData);
    return source;
}

TKWRtspBaseAudioClientSource::TKWRtspBaseAudioClientSource(TKWSynchronType ASynchronType)
    : TKWAudioSource(ASynchronType), FAudioAlarmDetectionType(DetectionType(TypeInfo<TRtspAudioAlarmDetectionType>())) {
    AddDetectorValue(FAudioAlarmDetectionType);
}

TRtspAudioAlarmDetectionType TKWRtspBaseAudioClientSource::GetAudioDetectorType() {
    return DetectionValue<TRtspAudioAlarmDetectionType>(FAudioAlarmDetectionType);
}

TKWRtspStreamDeviceAudioClientSource::TKWRtspStreamDeviceAudioClientSource(TKWSynchronType ASynchronType)
    : TKWRtspBaseAudioClientSource(ASynchronType), FAudioURL(Create<TKWTSText>(stNRCS, "AudioURL")) {
    AddGroup("Audio", {FAudioURL});
}

TKWHikvisionAudioClientSource::TKWHikvisionAudioClientSource(TKWSynchronType ASynchronType)
    : TKWRtspBaseAudioClientSource(ASynchronType), FHikvisionChannelIndex(Create<TKWTSInteger>(stNRCS, "HikvisionChannelIndex")) {
    AddGroup("HikvisionDeviceConfig", {FHikvisionChannelIndex});
}

TKWOnvifAudioClientSource::TKWOnvifAudioClientSource(TKWSynchronType ASynchronType)
    : TKWAudioSource(ASynchronType), FAudioAlarmDetectionType(DetectionType(TypeInfo<TOnvifAudioAlarmDetectionType>())) {
    AddDetectorValue(FAudioAlarmDetectionType);
    FMediaProfileToken = Create<TKWTSCustomValue<TKWOnvifMediaProfileToken>>(
        stNRCS, "MediaProfileToken",
        [](const IKWDataPtr& AData, const std::string& AName, TKWOnvifMediaProfileToken& AValue,
           const TKWOnvifMediaProfileToken& ADefault, int32_t) {
            AValue = TKWOnvifMediaProfileToken::CreateFromKWData(AData, AName, ADefault);
        },
        [](const IKWDataPtr& AData, const std::string& AName, const TKWOnvifMediaProfileToken& AValue) {
            AValue.SaveToKWData(AData, AName);
        },
        "TKWOnvifMediaProfileToken");
    FAudioSourceToken = Create<TKWTSText>(stNRCS, "AudioSourceToken");
    AddGroup("OnvifDeviceConfig", {FMediaProfileToken, FAudioSourceToken});
}

TKWOnvifAudioDetectorConfig TKWOnvifAudioClientSource::GetOnvifAudioDetectorConfig() {
    return {DetectionValue<TOnvifAudioAlarmDetectionType>(FAudioAlarmDetectionType)};
}

TKWSamsungAudioClientSource::TKWSamsungAudioClientSource(TKWSynchronType ASynchronType)
    : TKWAudioSource(ASynchronType), FAudioAlarmDetectionType(DetectionType(TypeInfo<TSamsungAudioAlarmDetectionType>())) {
    AddDetectorValue(FAudioAlarmDetectionType);
    FChannelID = Create<TKWTSInteger>(stNRCS, "ChannelID");
    FProfileIndex = Create<TKWTSInteger>(stNRCS, "ProfileIndex");
    AddGroup("SamsungDeviceConfig", {FChannelID, FProfileIndex});
}

TKWSamsungAudioDetectorConfig TKWSamsungAudioClientSource::GetSamsungAudioDetectorConfig() {
    return {DetectionValue<TSamsungAudioAlarmDetectionType>(FAudioAlarmDetectionType)};
}

TKWAxisVapix3AudioClientSource::TKWAxisVapix3AudioClientSource(TKWSynchronType ASynchronType)
    : TKWAudioSource(ASynchronType),
      FAudioAlarmDetectionType(DetectionType(TypeInfo<TKWAxisVapix3AudioAlarmDetectionType>())) {
    AddDetectorValue(FAudioAlarmDetectionType);
    FProfileIndex = Create<TKWTSInteger>(stNRCS, "ProfileIndex");
    AddGroup("AxisDeviceConfig", {FProfileIndex});
}

TKWAxisVapix3AudioDetectorConfig TKWAxisVapix3AudioClientSource::GetAxisAudioDetectorConfig() {
    return {DetectionValue<TKWAxisVapix3AudioAlarmDetectionType>(FAudioAlarmDetectionType)};
}

// ---------------------------------------------------------------------------------------------
// TKWClientAudioSourceManager

TKWClientAudioSourceManager::TKWClientAudioSourceManager(const IKWSiteConnectionPtr& ASiteConnection,
                                                         const IKWClientDeviceManagerPtr& ADeviceManager)
    : TKWClientSubDeviceManager(ASiteConnection, ADeviceManager), FAudioSources(CreateKWSortedList<TGUID, IPtr<IInterface>>()) {
    AttachSubDeviceManager();
}

void TKWClientAudioSourceManager::BeforeDisconnect() {
    FAudioSources->Clear();
    TKWClientSubDeviceManager::BeforeDisconnect();
}

void TKWClientAudioSourceManager::RefreshAudioSourceList() {
    if (GetVirtualSite()) return;
    FLoaded.Track([&] { LoadAudioSourceList(); });
}

void TKWClientAudioSourceManager::LoadAudioSourceList() {
    IKWDataPtr reply = CallCompressedRegisteredProc("GetAudioSourceList", nullptr, cAudioTimeout);
    IKWDataPtr list = FindSubTree(reply, "AudioSources");
    // An answer without its list is a failed refresh, not a site without audio sources: they stay.
    if (!list) throw EKWClientAudioSourceManager("GetAudioSourceList: the server's answer holds no audio source list.");
    std::vector<IKWDataPtr> entries = NestedTrees(list);
    std::vector<TGUID> wanted;
    wanted.reserve(entries.size());
    for (const auto& entry : entries) wanted.push_back(entry->ReadGUID("SubDeviceID", TGUID{}));
    std::sort(wanted.begin(), wanted.end());
    TKWListLock lock(FAudioSources);
    DeleteUnlistedEntries(FAudioSources, wanted);
    for (const auto& entry : entries) {
        // A listed source keeps its class even when the tree names another device class.
        if (IKWAudioSourcePtr source = FindListObject<IKWAudioSource>(FAudioSources, entry->ReadGUID("SubDeviceID", TGUID{}))) {
            source->LoadFromKWData(entry);
        } else {
            source = TKWAudioSource::CreateFromKWData(entry, stCS);
            FAudioSources->AddObject(source->GetAudioSourceID(), IPtr<IInterface>(source));
        }
    }
}

IKWAudioSourcePtr TKWClientAudioSourceManager::GetAudioSource(const TGUID& AAudioSourceID) {
    return FindListObject<IKWAudioSource>(FAudioSources, AAudioSourceID);
}

TKWAudioSourceArray TKWClientAudioSourceManager::GetAudioSources() { return ListObjects<IKWAudioSource>(FAudioSources); }

IKWAudioSourcePtr TKWClientAudioSourceManager::GetVerifiedAudioSource(const TGUID& AAudioSourceID) {
    IKWAudioSourcePtr source = GetAudioSource(AAudioSourceID);
    if (!source) throw EKWClientAudioSourceManager("Invalid AudioSourceID.");
    return source;
}

std::string TKWClientAudioSourceManager::GetAudioSourceName(const TGUID& AAudioSourceID) {
    IKWAudioSourcePtr source = GetAudioSource(AAudioSourceID);
    return source ? source->GetDisplayName() : std::string();
}

TKWAudioSourceArray TKWClientAudioSourceManager::GetAudioSourcesByDeviceID(const TGUID& ADeviceID) {
    TKWAudioSourceArray sources = GetAudioSources();
    std::erase_if(sources, [&](const IKWAudioSourcePtr& s) { return s->GetDeviceID() != ADeviceID; });
    return sources;
}

TKWAudioSourceArray TKWClientAudioSourceManager::GetEnabledGlobalAudioSources() {
    TKWAudioSourceArray sources = GetAudioSources();
    std::erase_if(sources, [](const IKWAudioSourcePtr& s) { return !s->GetEnabled() || !s->GetAssignedCameraIDList().empty(); });
    return sources;
}

void TKWClientAudioSourceManager::SetAudioSources(const IKWDataPtr& AData, bool ARefreshAudioSources) {
    CallCompressedRegisteredProc("SetAudioSources", AData, cAudioTimeout);
    if (ARefreshAudioSources) RefreshAudioSourceList();
}

IKWDataPtr TKWClientAudioSourceManager::GetDebugData() {
    IKWDataPtr data = TKWClientSubDeviceManager::GetDebugData();
    IKWDataPtr sources = data->WriteKWData("AudioSources");
    for (const auto& source : GetAudioSources()) sources->WriteKWData(source->GetAudioSourceID().ToString(), source->GetDebugData());
    return data;
}

}  // namespace kw

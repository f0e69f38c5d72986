/*
 * Wraps the client library's audio sources and frames in COM objects and publishes the site's list
 * of them. Load, run by the constructor and by each later refresh, asks the server for the list
 * when told to, then publishes new TAudioSource objects through FAudioSources. Getters may read
 * that holder while a refresh replaces its content, and FLoadError keeps the reason of a failed
 * fetch for get_AudioSources. Disconnecting the manager passes on to the published collection and
 * from there to its sources.
 */
#include "sdk/nonvisual/SDKAudioSources.h"

#include "sdk/nonvisual/SDKCollections.h"
#include "sdk/nonvisual/SDKDevices.h"

namespace kw::sdk {

// ---------------------------------------------------------------- audio sources

TAudioSource::TAudioSource(IKWAudioSourcePtr AAudioSource, const TGUID& ASiteID, IDeviceEx* ADevice)
    : TDisconnectableDeviceObject(ADevice), FSiteID(ASiteID), FAudioSource(std::move(AAudioSource)) {}

// A source made by the default constructor has no client object, so getters that come through here
// raise E_UNEXPECTED instead of reading through null.
IKWAudioSource& TAudioSource::AudioSource() const { return Assigned(FAudioSource, "The audio source"); }

HRESULT TAudioSource::get_DisplayName(BSTR* Value) {
    return ComGet(Value, [&] { return TBStr(AudioSource().GetDisplayName()); });
}

HRESULT TAudioSource::get_Description(BSTR* Value) {
    return ComGet(Value, [&] { return TBStr(AudioSource().GetDescription()); });
}

HRESULT TAudioSource::get_Device(IDevice** Value) {
    // Device() hands out a reference of its own, taken under the lock, so a disconnect on another
    // thread can't release the device during the conversion.
    return ComGet(Value, [&] { return ComPtr<IDevice>(Device().Get()); });
}

HRESULT TAudioSource::get_AudioSourceID(GUID* Value) {
    return ComGet(Value, [&] { return AudioSource().GetAudioSourceID(); });
}

HRESULT TAudioSource::get_Enabled(VARIANT_BOOL* Value) {
    return ComGet(Value, [&] { return AudioSource().GetEnabled() ? VARIANT_TRUE : VARIANT_FALSE; });
}

HRESULT TAudioSource::StartAudioMonitoring(IAudioSourceMonitoringCallback*, LONG, LONG* MonitoringID) {
    return ComGet(MonitoringID, [&] { return Disconnected() ? LONG(-1) : LONG(0); });
}

HRESULT TAudioSource::StopAudioMonitoring(LONG) { return S_OK; }
HRESULT TAudioSource::StartAudioPlayback() { return S_OK; }
HRESULT TAudioSource::StopAutioPlayback() { return S_OK; }

IKWDataPtr TAudioSource::GetDebugData() {
    IKWDataPtr data = TDisconnectableDeviceObject::GetDebugData();
    // Tested directly, since AudioSource() would raise and lose the whole record of an empty
    // object.
    if (FAudioSource) data->WriteKWData("KWAudioSource", FAudioSource->GetDebugData());
    return data;
}

// ---------------------------------------------------------------- audio frames

TAudioFrame::TAudioFrame(IKWAudioFramePtr AAudioFrame, IAudioSourceEx* AAudioSource)
    : FAudioFrame(std::move(AAudioFrame)), FAudioSource(AAudioSource) {}

HRESULT TAudioFrame::get_FrameTime(DATE* Value) {
    return ComGet(Value, [&] {
        return static_cast<DATE>(UTCTimeToDateTime(Assigned(FAudioFrame, "The audio frame").GetFrameTime()));
    });
}

HRESULT TAudioFrame::get_AudioSource(IAudioSource** Value) {
    return ComGet(Value, [&] { return ComPtr<IAudioSource>(FAudioSource.Get()); });
}

IKWDataPtr TAudioFrame::GetDebugData() { return CreateKWData(); }

// ---------------------------------------------------------------- the manager

TAudioSourceManager::TAudioSourceManager(IKWClientAudioSourceManagerPtr AAudioMgr, IDeviceManagerEx* ADeviceMgr)
    : FAudioSourceMgr(std::move(AAudioMgr)), FDeviceMgr(ADeviceMgr) {
    HRESULT ignored = 0;
    // A null client manager also gives true here, but Load raises before it fetches. The result
    // needs a place even though it is ignored: given null, RefreshCall answers E_POINTER and never
    // runs the load.
    Load(&ignored, !(FAudioSourceMgr && FAudioSourceMgr->ListLoaded()));
}

TAudioSourceManager::~TAudioSourceManager() { BeforeDisconnectOf(FAudioSourceMgr); }

HRESULT TAudioSourceManager::RefreshAudioSources(HRESULT* Result) { return Load(Result, true); }

HRESULT TAudioSourceManager::Load(HRESULT* Result, bool AFetch) {
    return RefreshCall(Result, [&] {
        if (!FAudioSourceMgr) NotAssigned("The client audio source manager");
        // Track rethrows a failure, so the publishing below is skipped and the earlier collection
        // stays.
        if (AFetch) FLoadError.Track([&] { FAudioSourceMgr->RefreshAudioSourceList(); });
        const TGUID siteID = FAudioSourceMgr->GetSiteID();
        const ComPtr<IDevicesEx> devices = DevicesOf(FDeviceMgr.Get().Get());
        PublishByDevice<TAudioSources>(
            devices.Get(), FAudioSourceMgr->GetAudioSources(),
            [&](const IKWAudioSourcePtr& AEntry, IDeviceEx* ADevice) {
                return ComNew<TAudioSource>(AEntry, siteID, ADevice);
            },
            FAudioSources, &IDeviceEx::SetAudioSources);
    });
}

HRESULT TAudioSourceManager::get_AudioSources(IAudioSources** Value) {
    return ComGet(Value, [&] {
        // One reference serves both the check and the answer, so a refresh in between can't make
        // them differ.
        ComPtr<IAudioSources> sources(FAudioSources.Get().Get());
        // A list never loaded is not a site without audio sources: the caller learns why.
        FLoadError.CheckLoaded(sources != nullptr, "audio source list");
        return sources;
    });
}

void TAudioSourceManager::Disconnect() {
    TDisconnectable::Disconnect();
    FDeviceMgr.Exchange(nullptr);
    // The collection stays in the holder, so it can still be read, with its sources disconnected.
    DisconnectIfAny(FAudioSources.Get());
}

IKWDataPtr TAudioSourceManager::GetDebugData() {
    IKWDataPtr data = TDisconnectable::GetDebugData();
    WriteDebugTreeOf(data, "AudioSources", FAudioSources.Get());
    if (FAudioSourceMgr) data->WriteKWData("KWAudioSourceMgr", FAudioSourceMgr->GetDebugData());
    return data;
}

}  // namespace kw::sdk

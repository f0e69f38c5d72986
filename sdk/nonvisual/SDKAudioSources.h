#pragma once
// The COM view of the site's audio sources: the audio source manager publishes one AudioSource
// per audio input of the site and hands every device the group of its own audio sources. An
// audio source answers its identity; the library delivers no live or played audio, so its
// monitoring and playback members are accepted and do nothing.

#include "clientcommon/managers/KWClientAudioSourceMgr.h"
#include "clientcommon/audio/KWAudioFrame.h"
#include "sdk/nonvisual/SDKBase.h"

namespace kw::sdk {

class TAudioSource final : public TDisconnectableDeviceObject, public IAudioSourceEx {
    KW_DUAL_OBJECT(TDisconnectable, IAudioSourceEx, IAudioSource)
    TAudioSource() = default;
    TAudioSource(IKWAudioSourcePtr AAudioSource, const TGUID& ASiteID, IDeviceEx* ADevice);

    HRESULT get_DisplayName(BSTR* Value) override;
    HRESULT get_Description(BSTR* Value) override;
    // Null when the source's device was not found, or once disconnected.
    HRESULT get_Device(IDevice** Value) override;
    HRESULT get_AudioSourceID(GUID* Value) override;
    HRESULT get_Enabled(VARIANT_BOOL* Value) override;
    // MonitoringID 0, or -1 on a disconnected source; nothing is subscribed.
    HRESULT StartAudioMonitoring(IAudioSourceMonitoringCallback* Callback, LONG UserData, LONG* MonitoringID) override;
    HRESULT StopAudioMonitoring(LONG MonitoringID) override;
    HRESULT StartAudioPlayback() override;
    HRESULT StopAutioPlayback() override;
    IKWDataPtr GetDebugData() override;

    IKWAudioSourcePtr GetKWAudioSource() const { return FAudioSource; }
    TGUID SiteID() const { return FSiteID; }

private:
    IKWAudioSource& AudioSource() const;

    TGUID FSiteID;
    IKWAudioSourcePtr FAudioSource;
};

class TAudioFrame final : public TDebugObject, public IAudioFrameEx {
    KW_DUAL_OBJECT(TDebugObject, IAudioFrameEx, IAudioFrame)
    TAudioFrame() = default;
    TAudioFrame(IKWAudioFramePtr AAudioFrame, IAudioSourceEx* AAudioSource);

    HRESULT get_FrameTime(DATE* Value) override;
    HRESULT get_AudioSource(IAudioSource** Value) override;
    // Empty: a frame tells nothing about itself.
    IKWDataPtr GetDebugData() override;

private:
    IKWAudioFramePtr FAudioFrame;
    ComPtr<IAudioSourceEx> FAudioSource;
};

class TAudioSourceManager final : public TDisconnectable, public IAudioSourceManagerEx, public IConnectionPointContainer {
    KW_DUAL_OBJECT(TDisconnectable, IAudioSourceManagerEx, IAudioSourceManager, IConnectionPointContainer)
    KW_SINGLE_CONNECTION_POINT(IAudioSourceManagerEvents)
    TAudioSourceManager() = default;
    // Publishes the client manager's list as the connect's first load left it (asking the server
    // again only when that load failed); a failure leaves AudioSources null.
    TAudioSourceManager(IKWClientAudioSourceManagerPtr AAudioMgr, IDeviceManagerEx* ADeviceMgr);
    ~TAudioSourceManager() override;

    HRESULT get_AudioSources(IAudioSources** Value) override;
    // The refresh convention (result 1 or 0, last error), as the device refresh; a failure keeps
    // the collection of the previous refresh.
    HRESULT RefreshAudioSources(HRESULT* Result);
    void Disconnect() override;
    IKWDataPtr GetDebugData() override;

    ComPtr<IAudioSourcesEx> AudioSources() const { return FAudioSources.Get(); }

private:
    // The refresh, with or without asking the server first.
    HRESULT Load(HRESULT* Result, bool AFetch);
    IKWClientAudioSourceManagerPtr FAudioSourceMgr;
    TSDKHolder<IDeviceManagerEx> FDeviceMgr;
    TSDKHolder<IAudioSourcesEx> FAudioSources;
    TListLoadError FLoadError;
};

}  // namespace kw::sdk

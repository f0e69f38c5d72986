#pragma once
// The playback of one camera on a playback manager of its own: unlike the site's playback manager
// and a video source's own playback, which share the process's playback, a VideoSourcePlayback
// has its own position and speed. Its frames reach the callback given at creation on the SDK's
// playback thread.

#include <memory>
#include <mutex>

#include "clientcommon/playback/KWClientPlaybackMgrBase.h"
#include "sdk/nonvisual/SDKBase.h"

namespace kw::sdk {

class TVideoSourcePlayback final : public TAutoObject, public IVideoSourcePlayback {
    KW_DUAL_OBJECT(TAutoObject, IVideoSourcePlayback)
    TVideoSourcePlayback() = default;
    // Makes the playback manager and subscribes the camera on it (in the background).
    TVideoSourcePlayback(IKWConnectionManagerPtr AConnectionManager, const TGUID& ASiteID, IVideoSourceEx* AVideoSource,
                         IVideoSourcePlaybackCallback* ACallback, LONG AUserData);
    // Stops, lets go of the camera and releases the manager, on the playback thread: no frame
    // arrives afterwards.
    ~TVideoSourcePlayback() override;

    HRESULT Start(DATE StartTime) override;
    HRESULT Stop() override;
    // To the nearest tenth (ties to even), within 0.1 .. 30; applied at once while playing, else
    // at the next Start.
    HRESULT get_Speed(FLOAT* Speed) override;
    HRESULT put_Speed(FLOAT Value) override;
    HRESULT get_Time(DATE* Time) override;
    HRESULT get_Playing(VARIANT_BOOL* Playing) override;

private:
    // What the frame handler reads; the handler holds it weakly.
    struct TDelivery {
        ComPtr<IVideoSourceEx> VideoSource;
        ComPtr<IVideoSourcePlaybackCallback> Callback;
        LONG UserData = 0;
    };

    IKWClientPlaybackManagerBasePtr Manager() const;

    IKWConnectionManagerPtr FConnectionMgr;
    TGUID FSiteID;
    TGUID FCameraID;
    std::shared_ptr<TDelivery> FDelivery = std::make_shared<TDelivery>();
    IKWClientPlaybackManagerBasePtr FPlaybackMgr;
    std::mutex FLock;
    float FSpeed = 1.0f;
};

}  // namespace kw::sdk

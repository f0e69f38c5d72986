/*
 * Plays one camera's recordings through a playback manager created for this object, and makes
 * every call on that manager through OnPlaybackThread. The camera is subscribed once, at
 * construction; valid frames are then wrapped and passed to the callback through a delivery record
 * shared with the handler. The speed is kept separately under a lock, so it can be set while
 * nothing plays and is handed over by Start. The destructor ends the subscription and releases the
 * manager on the same thread.
 */
#include "sdk/nonvisual/SDKVideoSourcePlayback.h"

#include <algorithm>
#include <cmath>

#include "clientcommon/playback/KWPlaybackServerItem.h"
#include "clientcommon/site/KWClientSecurityMgr.h"
#include "common/KWException.h"
#include "sdk/nonvisual/SDKPlayback.h"
#include "sdk/nonvisual/SDKPlaybackThread.h"
#include "sdk/nonvisual/SDKSourceFilter.h"

namespace kw::sdk {

TVideoSourcePlayback::TVideoSourcePlayback(IKWConnectionManagerPtr AConnectionManager, const TGUID& ASiteID,
                                           IVideoSourceEx* AVideoSource, IVideoSourcePlaybackCallback* ACallback,
                                           LONG AUserData)
    : FConnectionMgr(std::move(AConnectionManager)), FSiteID(ASiteID) {
    FDelivery->VideoSource = AVideoSource;
    FDelivery->Callback = ACallback;
    FDelivery->UserData = AUserData;
    GUID id{};
    // Done before the manager exists: a missing source or a failing ID query throws here, with
    // nothing yet to undo.
    CheckResult(Assigned(AVideoSource, "The video source").get_VideoSourceID(&id), "IVideoSource.VideoSourceID");
    FCameraID = id;
    OnPlaybackThread([&] {
        FPlaybackMgr = Create<TKWClientPlaybackManagerBase, IKWClientPlaybackManagerBase>(FConnectionMgr, 100, 3, false);
        std::weak_ptr<TDelivery> delivery = FDelivery;
        FPlaybackMgr->SubscribeCameraVideoStream(
            FSiteID, FCameraID, 0.0,
            [delivery](const TGUID&, const TGUID&, const TKWPlaybackEvent& AEvent) {
                std::shared_ptr<TDelivery> d = delivery.lock();
                // A playback created without a callback still runs but delivers nothing, and
                // events that carry no valid frame are passed over.
                if (!d || !d->Callback || !AEvent.FrameValid) return;
                CallAndLogErrors([&] {
                    ComPtr<TPlaybackVideoFrame> frame = ComNew<TPlaybackVideoFrame>(AEvent.Frame, d->VideoSource.Get());
                    d->Callback->OnPlaybackVideoReceived(frame.Get(), d->UserData);
                });
            },
            true);
    });
}

TVideoSourcePlayback::~TVideoSourcePlayback() {
    if (!FPlaybackMgr) return;
    try {
        OnPlaybackThread([&] {
            // Wrapped separately so that a failure to stop or unsubscribe does not skip the
            // release of the manager below.
            CallAndLogErrors([&] {
                FPlaybackMgr->Playback_Stop(false, true);
                FPlaybackMgr->UnSubscribeCameraVideoStream(FSiteID, FCameraID, false);
            });
            // The manager's window belongs to this thread: it goes here.
            FPlaybackMgr = nullptr;
        });
    } catch (...) {
        // An exception that left a destructor would end the process, so it is only logged.
        DebugPrintProcLnException();
    }
}

// Throws for an object without a manager, such as a default constructed one. The counted pointer
// it returns keeps the manager alive while a call waits for the playback thread.
IKWClientPlaybackManagerBasePtr TVideoSourcePlayback::Manager() const {
    if (!FPlaybackMgr) NotAssigned("The playback manager");
    return FPlaybackMgr;
}

HRESULT TVideoSourcePlayback::Start(DATE StartTime) {
    return ComCall([&] {
        const IKWClientPlaybackManagerBasePtr manager = Manager();
        // The servers give a user without the playback right no recordings: a playback that
        // would deliver nothing says why instead.
        if (const IKWSiteConnectionPtr site = FConnectionMgr ? FConnectionMgr->GetSiteConnection(FSiteID) : nullptr;
            site && !site->CheckRight(KWPlaybackRightID)) {
            // The right is checked before the manager is touched, so a refused Start leaves a
            // running playback as it was. When there is no connection for the site, the check is
            // skipped.
            const KWException refusal(KWMsgNoRight, {site->SecurityMgr()->GetFullRightName(KWPlaybackRightID)});
            throw EOleSysError(refusal.what(), cAccessDenied);
        }
        // The speed is copied and the lock released before the switch to the playback thread, so
        // the lock is not held during that wait.
        float speed = 1.0f;
        {
            std::lock_guard lock(FLock);
            speed = FSpeed;
        }
        OnPlaybackThread([&] {
            // A restart first stops what is playing, then sets position and speed, so that playing
            // begins with both in place. StartTime is local time and the manager works in UTC.
            manager->Playback_Stop(false, true);
            manager->LocateTime(LocalDateTimeToUTCTime(StartTime), false, true);
            manager->SetSpeedMultipler(false, speed);
            manager->Playback_Play(pmForward);
        });
    });
}

HRESULT TVideoSourcePlayback::Stop() {
    return ComCall([&] {
        const IKWClientPlaybackManagerBasePtr manager = Manager();
        OnPlaybackThread([&] { manager->Playback_Stop(false, true); });
    });
}

HRESULT TVideoSourcePlayback::get_Speed(FLOAT* Speed) {
    return ComGet(Speed, [&] {
        std::lock_guard lock(FLock);
        return FSpeed;
    });
}

HRESULT TVideoSourcePlayback::put_Speed(FLOAT Value) {
    return ComCall([&] {
        // NaN would pass through the rounding and the clamp unchanged, because every comparison
        // with it is false.
        if (std::isnan(Value)) throw EOleSysError("Invalid playback speed", E_INVALIDARG);
        // Rounds first and clamps second: 2.25 becomes 22.5, then 22, then 2.2; 45 stays 45 and is
        // cut to 30; 0.04 rounds to 0 and is raised to 0.1.
        const float speed = std::clamp(std::nearbyint(Value * 10.0f) / 10.0f, 0.1f, 30.0f);
        {
            std::lock_guard lock(FLock);
            FSpeed = speed;
        }
        const IKWClientPlaybackManagerBasePtr manager = Manager();
        OnPlaybackThread([&] {
            // While stopped, only FSpeed changes; Start reads it from there.
            if (manager->GetPlayingState() != pmStopped) manager->SetSpeedMultipler(false, speed);
        });
    });
}

HRESULT TVideoSourcePlayback::get_Time(DATE* Time) {
    return ComGet(Time, [&] {
        const IKWClientPlaybackManagerBasePtr manager = Manager();
        return static_cast<DATE>(UTCTimeToDateTime(OnPlaybackThread([&] { return manager->GetTime(); })));
    });
}

HRESULT TVideoSourcePlayback::get_Playing(VARIANT_BOOL* Playing) {
    return ComGet(Playing, [&] {
        const IKWClientPlaybackManagerBasePtr manager = Manager();
        return OnPlaybackThread([&] { return manager->GetPlayingState(); }) != pmStopped ? VARIANT_TRUE : VARIANT_FALSE;
    });
}

}  // namespace kw::sdk

#pragma once
// The COM objects of recorded video: the site's playback manager, the application's remote
// control of the process-wide playback (which every user of it shares: one position, speed and
// loop); a played frame (the recorded picture, the time it was played for, its loss-of-signal flag
// and its video source); the hidden playback event; and the hidden event-density strip with its
// colour ramps.
//
// The playback managers run on the SDK's playback thread: every call is handed to it, and played
// frames reach the application's callback there, outside every lock of these objects.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "clientcommon/playback/KWClientPlaybackMgrBase.h"
#include "clientcommon/playback/KWPlaybackCommon.h"
#include "sdk/nonvisual/SDKBase.h"

namespace kw::sdk {

class TPlaybackVideoFrame final : public TAutoObject, public IPlaybackVideoFrame {
    KW_DUAL_OBJECT(TAutoObject, IPlaybackVideoFrame)
    TPlaybackVideoFrame() = default;
    // The record's picture becomes a VideoFrame of AVideoSource; a record without one gives none.
    TPlaybackVideoFrame(const TKWPlaybackVideoFrame& APlaybackVideoFrame, IVideoSourceEx* AVideoSource);

    HRESULT get_Time(DATE* Time) override;
    // The source given at creation (null for a frame fetched by time).
    HRESULT get_VideoSource(IVideoSource** VideoSource) override;
    // Null when nothing was recorded there.
    HRESULT get_VideoFrame(IVideoFrame** VideoFrame) override;
    HRESULT get_LossOfSignal(VARIANT_BOOL* Value) override;

private:
    ComPtr<IVideoFrame> FVideoFrame;
    DATE FTime = 0;
    bool FIsLossOfFrame = false;
    ComPtr<IVideoSourceEx> FVideoSource;
};

class TPlaybackEvent final : public TAutoObject, public __IPlaybackEvent {
    KW_DUAL_OBJECT(TAutoObject, __IPlaybackEvent)
    TPlaybackEvent() = default;
    TPlaybackEvent(const TKWPlaybackVideoEvent& AEvent, IDetector* ADetector);

    HRESULT get_EventTime(DATE* EventTime) override;
    HRESULT get_Detector(IDetector** Detector) override;

private:
    DATE FTime = 0;
    ComPtr<IDetector> FDetector;
};

// The colour of entry AIndex (0 .. 179) of a pattern's ramp, as a Windows colour value (red in
// the low byte); raises for a pattern that has no ramp.
LONG EventDensityColor(__EventColorPatternEnum APattern, int32_t AIndex);

class T__EventDensity final : public TAutoObject, public __IEventDensity {
    KW_DUAL_OBJECT(TAutoObject, __IEventDensity)
    T__EventDensity() = default;
    // One event count per display row, over ASecPerPixel seconds each.
    T__EventDensity(std::vector<uint8_t> AData, int32_t ASecPerPixel);

    // Indexes outside the strip fail.
    HRESULT get_Item(LONG Index, LONG* Value) override;
    HRESULT get_ItemCount(LONG* Value) override;
    // 0 for a row without events; else the ramp entry of the row's share of the most a row can
    // hold. An unknown pattern fails.
    HRESULT get_ItemColor(LONG Index, __EventColorPatternEnum ColorPattern, LONG* Value) override;

private:
    std::vector<uint8_t> FData;
    int32_t FSecPerPixel = 0;
};

class TPlaybackManager final : public TDisconnectable, public IPlaybackManager {
    KW_DUAL_OBJECT(TDisconnectable, IPlaybackManager)
    TPlaybackManager();
    TPlaybackManager(const TGUID& ASiteID, IAlarmManager* AAlarmMgr, IVideoSourceManager* AVideoSourceMgr);
    // Stops, and lets go of its cameras and detectors: the shared playback keeps no subscription
    // nobody listens to (a manager of a later connection can add the same cameras again).
    ~TPlaybackManager() override;

    HRESULT Play(DATE StartTime) override;
    // When it returns, no frame of this manager's cameras is delivered until the next positioning.
    HRESULT Stop() override;
    // Adding a source twice subscribes it once; removing one never added does nothing.
    HRESULT AddVideoSource(IVideoSource* VideoSource) override;
    HRESULT RemoveVideoSource(IVideoSource* VideoSource) override;
    HRESULT Locate(DATE TargetTime) override;
    HRESULT StepForward() override;
    HRESULT StepBackward() override;
    // Playing forward restarts at LoopStart; otherwise the playback stays stopped.
    HRESULT __EnableLooping(DATE LoopStart, DATE LoopEnd) override;
    HRESULT __DisableLooping() override;
    // The detector's events feed the playback's own event handling; none reaches the callback.
    HRESULT AddDetector(IDetector* Detector) override;
    HRESULT RemoveDetector(IDetector* Detector) override;
    HRESULT get_Time(DATE* Value) override;
    HRESULT get_Playing(VARIANT_BOOL* Value) override;
    // -1 no limit; 1 .. 31999 become 32000.
    HRESULT get_BandwidthInBitPerSec(LONG* Value) override;
    HRESULT put_BandwidthInBitPerSec(LONG Value) override;
    // Any whole speed 1 .. 30; below and above are raised and lowered to the ends.
    HRESULT get_PlaybackSpeed(PlaybackSpeedEnum* Speed) override;
    HRESULT put_PlaybackSpeed(PlaybackSpeedEnum Value) override;
    HRESULT GetEventListForward(DATE StartTime, LONG EventCount, IEvents** Events) override;
    HRESULT GetEventListBackward(DATE StartTime, LONG EventCount, IEvents** Events) override;
    // Nothing is computed: S_OK and nil.
    HRESULT __GetVideoEventDensity(IVideoSource* VideoSource, DATE StartTime, DATE EndTime, LONG DisplayHeight,
                                   __IEventDensity** Density) override;
    HRESULT __GetDetectorEventDensity(IDetector* Detector, DATE StartTime, DATE EndTime, LONG DisplayHeight,
                                      __IEventDensity** Density) override;
    // Nil stops the delivery.
    HRESULT SetVideoCallback(IPlaybackVideoCallback* Callback, LONG UserData) override;
    // The frame recorded at or before ATime, played for ATime itself; a nil VideoFrame where
    // nothing is recorded.
    HRESULT GetFrameByTime(GUID ACameraID, DATE ATime, IPlaybackVideoFrame** Result) override;

private:
    // What the frame handler reads; it outlives the manager in the handlers the shared playback
    // still holds, and then delivers nothing.
    struct TDelivery {
        std::mutex CallbackLock;
        ComPtr<IPlaybackVideoCallback> Callback;
        LONG UserData = 0;
        std::mutex SuppressLock;
        std::set<TGUID> Suppressed;
        TSDKHolder<IVideoSourceManager> VideoSourceMgr;
        void Deliver(const TGUID& ASubDeviceID, const TKWPlaybackEvent& AEvent);
        bool IsSuppressed(const TGUID& AID);
        void Suppress(const std::vector<TGUID>& AIDs);
        void Unsuppress(const TGUID& AID);
        void ClearSuppressed();
    };

    IKWClientPlaybackManagerBasePtr Manager() const;
    // The frame handler given to the shared playback for cameras and detectors.
    TKWPlaybackStreamReadEvent ReadEvent();
    // AList (one of the two lists) holds AID.
    bool Listed(const std::vector<TGUID>& AList, const TGUID& AID);
    void DoStop();
    void DoPlay(DATE AStartTime);
    ComPtr<IEvents> EventList(DATE AStartTime, LONG ACount, bool ABefore);

    TGUID FSiteID;
    TSDKHolder<IAlarmManager> FAlarmMgr;
    std::shared_ptr<TDelivery> FDelivery = std::make_shared<TDelivery>();
    std::mutex FLock;  // the two lists
    std::vector<TGUID> FDetectorIDs;
    std::vector<TGUID> FVideoSourceIDs;
};


}  // namespace kw::sdk

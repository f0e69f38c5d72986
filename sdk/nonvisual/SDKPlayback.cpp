/*
 * Implements recorded-video playback: starting, stopping, seeking and looping, the subscribed
 * cameras and detectors, event lists, and handing played frames to the client's callback. Calls on
 * the client playback manager are made on the playback thread through OnPlaybackThread. Frames
 * come back through the handler built by ReadEvent into a separately owned delivery object, which
 * looks up the camera, wraps the frame and calls the client. That object also keeps a set of
 * suppressed cameras, which holds back frames while playback stops or a camera is being
 * subscribed. Dates are local time at the COM surface and UTC towards the manager.
 */
#include "sdk/nonvisual/SDKPlayback.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "sdk/nonvisual/SDKCollections.h"
#include "sdk/nonvisual/SDKEvents.h"
#include "sdk/nonvisual/SDKPlaybackThread.h"
#include "sdk/nonvisual/SDKSiteConnection.h"
#include "sdk/nonvisual/SDKSourceFilter.h"
#include "sdk/nonvisual/SDKVideoFrame.h"
#include "sdk/nonvisual/SDKVideoSources.h"

namespace kw::sdk {

namespace {

TUTCTime ToUTC(DATE ATime) { return LocalDateTimeToUTCTime(ATime); }
DATE FromUTC(TUTCTime ATime) { return static_cast<DATE>(UTCTimeToDateTime(ATime)); }

// Takes the getter as a member pointer so that one helper serves video sources and detectors. A
// failing getter throws with its own HRESULT, so the zeroed GUID never goes on into a
// subscription.
template <class I>
TGUID IDOf(I* AObject, HRESULT (I::*AGetter)(GUID*), const char* AWhat) {
    GUID id{};
    const HRESULT hr = (AObject->*AGetter)(&id);
    if (Failed(hr)) throw EOleSysError(std::string(AWhat) + " failed", hr);
    return id;
}

}  // namespace

// ---------------------------------------------------------------- played frames

TPlaybackVideoFrame::TPlaybackVideoFrame(const TKWPlaybackVideoFrame& APlaybackVideoFrame, IVideoSourceEx* AVideoSource)
    : FTime(static_cast<DATE>(UTCTimeToDateTime(APlaybackVideoFrame.ReferenceTime))),
      FIsLossOfFrame(APlaybackVideoFrame.LossOfSignal),
      FVideoSource(AVideoSource) {
    // A record without a picture leaves the field null; the time and the loss-of-signal flag can
    // still be read.
    if (APlaybackVideoFrame.VideoFrame)
        FVideoFrame = ComNew<TVideoFrame>(APlaybackVideoFrame.VideoFrame, AVideoSource).Get();
}

HRESULT TPlaybackVideoFrame::get_Time(DATE* Time) {
    return ComGet(Time, [&] { return FTime; });
}

HRESULT TPlaybackVideoFrame::get_VideoSource(IVideoSource** VideoSource) {
    // The field holds the extended interface, and the base interface is handed out. It is null for
    // frames made by GetFrameByTime, which have no source attached.
    return ComGet(VideoSource, [&] { return ComPtr<IVideoSource>(FVideoSource.Get()); });
}

HRESULT TPlaybackVideoFrame::get_VideoFrame(IVideoFrame** VideoFrame) {
    return ComGet(VideoFrame, [&] { return FVideoFrame; });
}

HRESULT TPlaybackVideoFrame::get_LossOfSignal(VARIANT_BOOL* Value) {
    return ComGet(Value, [&] { return FIsLossOfFrame ? VARIANT_TRUE : VARIANT_FALSE; });
}

// ---------------------------------------------------------------- playback events

TPlaybackEvent::TPlaybackEvent(const TKWPlaybackVideoEvent& AEvent, IDetector* ADetector)
    : FTime(static_cast<DATE>(UTCTimeToDateTime(AEvent.Time))), FDetector(ADetector) {}

HRESULT TPlaybackEvent::get_EventTime(DATE* EventTime) {
    return ComGet(EventTime, [&] { return FTime; });
}

HRESULT TPlaybackEvent::get_Detector(IDetector** Detector) {
    return ComGet(Detector, [&] { return FDetector; });
}

// ---------------------------------------------------------------- event density

namespace {

constexpr int32_t cRampLength = 180;
using TRamp = std::array<LONG, cRampLength>;

// Gives one colour channel from hue position t. Red and blue are shifted by a third of a turn, so
// t leaves 0..1 by a third at most and a single wrap is enough. The value climbs from p to q over
// the first sixth, stays at q up to one half, falls back to p by two thirds and remains there.
double HueToChannel(double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

// Hue, saturation and lightness are all fractions from 0 to 1, hue being a part of a full turn and
// not degrees. With zero saturation the three channels keep the lightness, which gives a grey.
LONG HSLToColor(double h, double s, double l) {
    double r = l, g = l, b = l;
    if (s != 0) {
        const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
        const double p = 2 * l - q;
        r = HueToChannel(p, q, h + 1.0 / 3);
        g = HueToChannel(p, q, h);
        b = HueToChannel(p, q, h - 1.0 / 3);
    }
    auto byte = [](double v) { return static_cast<LONG>(std::lround(v * 255)); };
    // Red sits in the lowest byte and blue in the third, the COLORREF layout of Windows: pure red
    // is 0x0000FF and pure blue 0xFF0000.
    return byte(r) | byte(g) << 8 | byte(b) << 16;
}

// Lightness rises from 30/255 along each ramp; hue and saturation are the pattern's.
TRamp Ramp(double AHue, double ASaturation) {
    TRamp ramp{};
    // The last index, 179, gives 209/255, about 0.82, so a ramp ends in a light tint and not in
    // white.
    for (int32_t i = 0; i < cRampLength; ++i) ramp[size_t(i)] = HSLToColor(AHue, ASaturation, (i + 30) / 255.0);
    return ramp;
}

// Computed once on first use, which C++ makes thread-safe for a local static, and shared
// afterwards. The hues 0, 0.31 and 0.63 give a red, a green and a blue ramp, in that order.
const std::array<TRamp, 3>& Ramps() {
    static const std::array<TRamp, 3> ramps{Ramp(0, 0.7058824), Ramp(0.3137255, 0.54901963), Ramp(0.627451, 0.3529412)};
    return ramps;
}

}  // namespace

LONG EventDensityColor(__EventColorPatternEnum APattern, int32_t AIndex) {
    // The number of the pattern selects the ramp directly, so the order of the enumeration and the
    // order in Ramps have to agree.
    const auto pattern = static_cast<int32_t>(APattern);
    if (pattern < 0 || pattern > 2) throw EOleSysError("Invalid colour pattern", E_INVALIDARG);
    CheckListIndex(AIndex, cRampLength);
    return Ramps()[size_t(pattern)][size_t(AIndex)];
}

T__EventDensity::T__EventDensity(std::vector<uint8_t> AData, int32_t ASecPerPixel)
    : FData(std::move(AData)), FSecPerPixel(ASecPerPixel) {}

HRESULT T__EventDensity::get_Item(LONG Index, LONG* Value) {
    return ComGet(Value, [&] {
        CheckListIndex(Index, FData.size());
        return static_cast<LONG>(FData[size_t(Index)]);
    });
}

HRESULT T__EventDensity::get_ItemCount(LONG* Value) {
    return ComGet(Value, [&] { return static_cast<LONG>(FData.size()); });
}

HRESULT T__EventDensity::get_ItemColor(LONG Index, __EventColorPatternEnum ColorPattern, LONG* Value) {
    return ComGet(Value, [&] {
        CheckListIndex(Index, FData.size());
        const uint8_t count = FData[size_t(Index)];
        // A row without events is plain 0 and not the first ramp entry, which is a dark but
        // nonzero colour, so "none" stays distinct from "few".
        if (count == 0) return LONG(0);
        // A row holds at most three events a second; an empty strip scale counts as full.
        const double share = FSecPerPixel > 0 ? count / (FSecPerPixel * 3.0) : 1.0;
        // With 10 seconds per pixel a full row is 30 events, so a count of 15 gives a share of 0.5
        // and entry 90. A full row gives 180, one past the end of the ramp, which is why the next
        // line caps the entry at 179.
        const double entry = std::nearbyint(share * cRampLength);
        return EventDensityColor(ColorPattern, entry >= cRampLength - 1 ? cRampLength - 1 : static_cast<int32_t>(entry));
    });
}

// ---------------------------------------------------------------- the playback manager

void TPlaybackManager::TDelivery::Deliver(const TGUID& ASubDeviceID, const TKWPlaybackEvent& AEvent) {
    // Event records of detector subscriptions feed the playback's own event handling only.
    if (!AEvent.FrameValid || AEvent.Frame.NoData) return;
    // Taken anew for each frame. The playback object's destructor clears it, and frames arriving
    // after that are dropped here.
    ComPtr<IVideoSourceManager> manager = VideoSourceMgr.Get();
    if (!manager) return;
    ComPtr<IVideoSources> sources;
    CheckResult(manager->get_VideoSources(sources.ReleaseAndGetAddressOf()), "IVideoSourceManager.VideoSources");
    if (!sources) return;
    const GUID id = ASubDeviceID;
    ComPtr<IVideoSource> source;
    CheckResult(sources->get_VideoSourceByID(&id, source.ReleaseAndGetAddressOf()), "IVideoSources.VideoSourceByID");
    // A camera ID without a matching source is dropped without an error, and so is a camera held
    // back at the moment.
    if (!source || IsSuppressed(ASubDeviceID)) return;
    ComPtr<IPlaybackVideoCallback> callback;
    LONG userData = 0;
    {
        // The callback and its user data are copied under one lock so that they belong to the same
        // SetVideoCallback call. The lock is released before the client's code runs, which leaves
        // that code free to change the callback from inside it.
        std::lock_guard lock(CallbackLock);
        callback = Callback;
        userData = UserData;
    }
    if (!callback) return;
    ComPtr<TPlaybackVideoFrame> frame = ComNew<TPlaybackVideoFrame>(AEvent.Frame, source.As<IVideoSourceEx>().Get());
    // The frame's local reference ends on return, so a client that wants to keep the frame has to
    // add its own, as usual in COM.
    callback->OnPlaybackVideoReceived(frame.Get(), userData);
}

bool TPlaybackManager::TDelivery::IsSuppressed(const TGUID& AID) {
    std::lock_guard lock(SuppressLock);
    return Suppressed.count(AID) != 0;
}

// Replaces the whole set and does not add to it: only the cameras of the latest call are held
// back.
void TPlaybackManager::TDelivery::Suppress(const std::vector<TGUID>& AIDs) {
    std::lock_guard lock(SuppressLock);
    Suppressed.clear();
    Suppressed.insert(AIDs.begin(), AIDs.end());
}

void TPlaybackManager::TDelivery::Unsuppress(const TGUID& AID) {
    std::lock_guard lock(SuppressLock);
    Suppressed.erase(AID);
}

void TPlaybackManager::TDelivery::ClearSuppressed() {
    std::lock_guard lock(SuppressLock);
    Suppressed.clear();
}

TPlaybackManager::TPlaybackManager() = default;

TPlaybackManager::TPlaybackManager(const TGUID& ASiteID, IAlarmManager* AAlarmMgr, IVideoSourceManager* AVideoSourceMgr)
    : FSiteID(ASiteID), FAlarmMgr(AAlarmMgr) {
    // Kept in the delivery object and not in this one, because the delivery object is all that the
    // frame handler can reach.
    FDelivery->VideoSourceMgr.Exchange(AVideoSourceMgr);
}

TPlaybackManager::~TPlaybackManager() {
    try {
        // Cleared first, so that frames arriving while the stop and the unsubscribing below are
        // running no longer reach the client.
        FDelivery->VideoSourceMgr.Exchange(nullptr);
        // Asked for directly and not through Manager(), which treats a missing manager as an
        // error. Here it only means that there is nothing to undo.
        IKWClientPlaybackManagerBasePtr manager = SDKPlaybackManager();
        if (!manager) return;
        OnPlaybackThread([&] {
            manager->Playback_Stop(true, true);
            // The manager would go on serving these subscriptions after this object is gone, so
            // each recorded camera and detector is given back.
            for (const TGUID& id : FVideoSourceIDs) manager->UnSubscribeCameraVideoStream(FSiteID, id, false);
            for (const TGUID& id : FDetectorIDs) manager->UnSubscribeDetector(FSiteID, id);
        });
    } catch (...) {
        // Destructors are noexcept by default, so an exception leaving this one would end the
        // process. It is logged instead.
        DebugPrintProcLnException();
    }
}

// Builds the handler given to the manager with each subscription. It holds a weak reference, so a
// handler the manager still keeps does not keep the delivery object alive, and an event that comes
// after its end is ignored. Locking it keeps the object in place for the length of one delivery,
// and errors are logged there instead of being thrown into the manager.
TKWPlaybackStreamReadEvent TPlaybackManager::ReadEvent() {
    std::weak_ptr<TDelivery> delivery = FDelivery;
    return [delivery](const TGUID& ASubDeviceID, const TGUID&, const TKWPlaybackEvent& AEvent) {
        if (std::shared_ptr<TDelivery> d = delivery.lock()) CallAndLogErrors([&] { d->Deliver(ASubDeviceID, AEvent); });
    };
}

// AList has to be one of the two ID lists guarded by FLock, and the caller must not hold that lock
// already. It is released on return, so a check followed by a change relies on both steps running
// on the playback thread.
bool TPlaybackManager::Listed(const std::vector<TGUID>& AList, const TGUID& AID) {
    std::lock_guard lock(FLock);
    return std::find(AList.begin(), AList.end(), AID) != AList.end();
}

IKWClientPlaybackManagerBasePtr TPlaybackManager::Manager() const {
    IKWClientPlaybackManagerBasePtr manager = SDKPlaybackManager();
    if (!manager) NotAssigned("The playback manager");
    return manager;
}

// Stops playback while holding back the frames that the stop itself may still bring out. The
// camera IDs are copied so that FLock is not held during the manager call.
void TPlaybackManager::DoStop() {
    std::vector<TGUID> cameras;
    {
        std::lock_guard lock(FLock);
        cameras = FVideoSourceIDs;
    }
    FDelivery->Suppress(cameras);
    try {
        Manager()->Playback_Stop(true, true);
    } catch (...) {
        // Lifted on failure too; otherwise the listed cameras would stay silent after a stop that
        // did not succeed.
        FDelivery->ClearSuppressed();
        throw;
    }
    FDelivery->ClearSuppressed();
}

void TPlaybackManager::DoPlay(DATE AStartTime) {
    // Playback is stopped before the seek, so a start while already playing begins cleanly at the
    // new time, without old frames in between.
    DoStop();
    const IKWClientPlaybackManagerBasePtr manager = Manager();
    manager->LocateTime(ToUTC(AStartTime), false, true);
    // A multiplier of 0 is replaced by normal speed; any other speed set earlier is kept.
    if (manager->GetSpeedMultipler() == 0) manager->SetSpeedMultipler(false, 1.0);
    manager->Playback_Play(pmForward);
}

HRESULT TPlaybackManager::Play(DATE StartTime) {
    // ComCall is outermost, so a failure raised inside the playback-thread work also ends up in
    // the returned HRESULT.
    return ComCall([&] { OnPlaybackThread([&] { DoPlay(StartTime); }); });
}

HRESULT TPlaybackManager::Stop() {
    return ComCall([&] { OnPlaybackThread([&] { DoStop(); }); });
}

HRESULT TPlaybackManager::AddVideoSource(IVideoSource* VideoSource) {
    return ComCall([&] {
        OnPlaybackThread([&] {
            // Comes before the checks, so even a null source or a camera that is already listed
            // stops playback. The client has to call Play again afterwards.
            DoStop();
            if (!VideoSource) return;
            const TGUID id = IDOf(VideoSource, &IVideoSource::get_VideoSourceID, "IVideoSource.VideoSourceID");
            if (Listed(FVideoSourceIDs, id)) return;
            // Frames of the camera that arrive while it is being subscribed are not delivered.
            FDelivery->Suppress({id});
            try {
                Manager()->SubscribeCameraVideoStream(FSiteID, id, 0.0, ReadEvent(), false);
            } catch (...) {
                // Without this, a camera whose subscription failed would remain held back.
                FDelivery->Unsuppress(id);
                throw;
            }
            {
                std::lock_guard lock(FLock);
                // Listed only once the subscription has succeeded, so removal and the destructor
                // give back only what was really subscribed.
                FVideoSourceIDs.push_back(id);
            }
            FDelivery->Unsuppress(id);
        });
    });
}

HRESULT TPlaybackManager::RemoveVideoSource(IVideoSource* VideoSource) {
    return ComCall([&] {
        OnPlaybackThread([&] {
            DoStop();
            if (!VideoSource) return;
            const TGUID id = IDOf(VideoSource, &IVideoSource::get_VideoSourceID, "IVideoSource.VideoSourceID");
            if (!Listed(FVideoSourceIDs, id)) return;
            // Unsubscribed before the ID is erased. If this throws, the camera stays listed, and a
            // later removal or the destructor can try again.
            Manager()->UnSubscribeCameraVideoStream(FSiteID, id, false);
            {
                std::lock_guard lock(FLock);
                std::erase(FVideoSourceIDs, id);
            }
            FDelivery->Unsuppress(id);
        });
    });
}

HRESULT TPlaybackManager::Locate(DATE TargetTime) {
    return ComCall([&] {
        OnPlaybackThread([&] {
            // A seek is meant to show its frame even when playback is stopped, so no camera may
            // still be held back when it starts. The two step methods do the same.
            FDelivery->ClearSuppressed();
            Manager()->LocateTime(ToUTC(TargetTime), false, true);
        });
    });
}

HRESULT TPlaybackManager::StepForward() {
    return ComCall([&] {
        OnPlaybackThread([&] {
            FDelivery->ClearSuppressed();
            Manager()->StepForward();
        });
    });
}

HRESULT TPlaybackManager::StepBackward() {
    return ComCall([&] {
        OnPlaybackThread([&] {
            FDelivery->ClearSuppressed();
            Manager()->StepBackward();
        });
    });
}

HRESULT TPlaybackManager::__EnableLooping(DATE LoopStart, DATE LoopEnd) {
    return ComCall([&] {
        OnPlaybackThread([&] {
            // Read before DoStop, which would change it. Only forward playback is resumed, from
            // the start of the loop; in any other state the loop is set and playback stays
            // stopped.
            const TKWPlayingMode state = Manager()->GetPlayingState();
            DoStop();
            Manager()->SetLoop(true, ToUTC(LoopStart), ToUTC(LoopEnd), false);
            if (state == pmForward) DoPlay(LoopStart);
        });
    });
}

HRESULT TPlaybackManager::__DisableLooping() {
    return ComCall([&] { OnPlaybackThread([&] { Manager()->SetLoop(false, 0, 0, false); }); });
}

HRESULT TPlaybackManager::AddDetector(IDetector* Detector) {
    return ComCall([&] {
        // A null detector is accepted as nothing to do. Unlike adding or removing a camera,
        // changing the detectors leaves playback running.
        if (!Detector) return;
        const TGUID id = IDOf(Detector, &IDetector::get_DetectorID, "IDetector.DetectorID");
        OnPlaybackThread([&] {
            if (Listed(FDetectorIDs, id)) return;
            Manager()->SubscribeDetector(FSiteID, id, "", ReadEvent());
            std::lock_guard lock(FLock);
            // Added after the subscription succeeded, as with cameras, with the lock covering only
            // the change to the list and not the call to the manager.
            FDetectorIDs.push_back(id);
        });
    });
}

HRESULT TPlaybackManager::RemoveDetector(IDetector* Detector) {
    return ComCall([&] {
        if (!Detector) return;
        const TGUID id = IDOf(Detector, &IDetector::get_DetectorID, "IDetector.DetectorID");
        OnPlaybackThread([&] {
            if (!Listed(FDetectorIDs, id)) return;
            // If this throws, the ID stays in the list, so the detector can still be given back
            // later.
            Manager()->UnSubscribeDetector(FSiteID, id);
            std::lock_guard lock(FLock);
            std::erase(FDetectorIDs, id);
        });
    });
}

HRESULT TPlaybackManager::get_Time(DATE* Value) {
    return ComGet(Value, [&] { return FromUTC(OnPlaybackThread([&] { return Manager()->GetTime(); })); });
}

HRESULT TPlaybackManager::get_Playing(VARIANT_BOOL* Value) {
    return ComGet(Value, [&] {
        // Every state other than pmStopped counts as playing, not just forward playback.
        return OnPlaybackThread([&] { return Manager()->GetPlayingState(); }) != pmStopped ? VARIANT_TRUE : VARIANT_FALSE;
    });
}

HRESULT TPlaybackManager::get_BandwidthInBitPerSec(LONG* Value) {
    return ComGet(Value, [&] { return static_cast<LONG>(OnPlaybackThread([&] { return Manager()->GetBandwithLimitInbps(); })); });
}

HRESULT TPlaybackManager::put_BandwidthInBitPerSec(LONG Value) {
    return ComCall([&] { OnPlaybackThread([&] { Manager()->SetBandwithLimitInbps(Value); }); });
}

HRESULT TPlaybackManager::get_PlaybackSpeed(PlaybackSpeedEnum* Speed) {
    return ComGet(Speed, [&] {
        const double speed = OnPlaybackThread([&] { return Manager()->GetSpeedMultipler(); });
        // The multiplier is rounded to the nearest whole speed: 1.6 is reported as 2 and 0.4 as 0.
        return static_cast<PlaybackSpeedEnum>(static_cast<int32_t>(std::nearbyint(speed)));
    });
}

HRESULT TPlaybackManager::put_PlaybackSpeed(PlaybackSpeedEnum Value) {
    return ComCall([&] {
        // Speeds outside the range are clamped and not refused: 0 becomes 1 and 50 becomes 30.
        const int32_t speed = std::clamp(static_cast<int32_t>(Value), 1, 30);
        OnPlaybackThread([&] { Manager()->SetSpeedMultipler(false, speed); });
    });
}

// Fetches up to the manager's answer on the playback thread, then wraps the events on the calling
// thread. No answer gives an empty collection, not a null one.
ComPtr<IEvents> TPlaybackManager::EventList(DATE AStartTime, LONG ACount, bool ABefore) {
    std::unique_ptr<TKWEventList> list =
        OnPlaybackThread([&] { return Manager()->GetEventList(ToUTC(AStartTime), ACount, ABefore); });
    ComPtr<TEvents> events = ComNew<TEvents>();
    if (!list) return ComPtr<IEvents>(events.Get());
    ComPtr<IAlarmManager> alarmMgr = FAlarmMgr.Get();
    ComPtr<IDetectors> detectors;
    // Without an alarm manager the events are still returned, each with a null detector. A failing
    // lookup, in contrast, ends the whole call.
    if (alarmMgr) CheckResult(alarmMgr->get_Detectors(detectors.ReleaseAndGetAddressOf()), "IAlarmManager.Detectors");
    for (const IKWEventPtr& event : *list) {
        if (!event) continue;
        ComPtr<IDetector> detector;
        if (detectors) {
            const GUID id = event->GetDetectorID();
            CheckResult(detectors->get_DetectorByID(&id, detector.ReleaseAndGetAddressOf()), "IDetectors.DetectorByID");
        }
        events->Add(ComNew<TEvent>(event, detector.As<IDetectorEx>().Get()).Get());
    }
    return ComPtr<IEvents>(events.Get());
}

HRESULT TPlaybackManager::GetEventListForward(DATE StartTime, LONG EventCount, IEvents** Events) {
    return ComGet(Events, [&] { return EventList(StartTime, EventCount, false); });
}

HRESULT TPlaybackManager::GetEventListBackward(DATE StartTime, LONG EventCount, IEvents** Events) {
    return ComGet(Events, [&] { return EventList(StartTime, EventCount, true); });
}

HRESULT TPlaybackManager::__GetVideoEventDensity(IVideoSource*, DATE, DATE, LONG, __IEventDensity** Density) {
    return ComGet(Density, [] { return ComPtr<__IEventDensity>(); });
}

HRESULT TPlaybackManager::__GetDetectorEventDensity(IDetector*, DATE, DATE, LONG, __IEventDensity** Density) {
    return ComGet(Density, [] { return ComPtr<__IEventDensity>(); });
}

HRESULT TPlaybackManager::SetVideoCallback(IPlaybackVideoCallback* Callback, LONG UserData) {
    return ComCall([&] {
        // The same lock as in Deliver, so callback and user data change together. A null callback
        // turns delivery off. A frame whose delivery has already copied the old callback can still
        // reach it after this returns.
        std::lock_guard lock(FDelivery->CallbackLock);
        FDelivery->Callback = Callback;
        FDelivery->UserData = UserData;
    });
}

HRESULT TPlaybackManager::GetFrameByTime(GUID ACameraID, DATE ATime, IPlaybackVideoFrame** Result) {
    return ComGet(Result, [&] {
        const TUTCTime time = ToUTC(ATime);
        const IKWVideoFramePtr frame = OnPlaybackThread([&] { return Manager()->GetImageByTime(ACameraID, time); });
        TKWPlaybackVideoFrame record;
        // Played for the time asked, whatever time the frame found has.
        record.ReferenceTime = time;
        // A time without a picture is not an error: the client gets a frame object with the time
        // asked for and a null video frame.
        record.NoData = !frame;
        if (frame) {
            record.LossOfSignal = frame->GetFrameType() == vftLossOfSignal;
            record.VideoFrame = frame;
        }
        // No video source is passed, so get_VideoSource on this frame answers null; the client
        // already knows the camera from the ID it gave.
        return ComPtr<IPlaybackVideoFrame>(ComNew<TPlaybackVideoFrame>(record, nullptr).Get());
    });
}

}  // namespace kw::sdk

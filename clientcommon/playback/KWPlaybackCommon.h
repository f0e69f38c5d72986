#pragma once
// The vocabulary shared by recorded playback: what playback times mean, the playing modes and
// cache operations, the record a delivery reaches a subscriber in, and the small helpers the
// playback manager and its thread use.
//
// Playback times are UTC times in which the lowest value means "nothing before" (also the answer
// of every backward search that finds nothing), the highest "nothing after" (the answer of every
// forward search that finds nothing) and 0 "unset".

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "clientcommon/managers/KWAlarmCommon.h"
#include "clientcommon/audio/KWAudioFrame.h"
#include "clientcommon/media/KWVideoFrame.h"
#include "common/KWUTCTime.h"
#include "platform/Guid.h"

namespace kw {

// The lowest or the highest time: an open end.
inline bool IsUTCTimeInfinite(TUTCTime T) { return T == kMinUTCTime || T == kMaxUTCTime; }
// Every time but the two open ends and 0.
inline bool IsUTCTimeValid(TUTCTime T) { return T != 0 && !IsUTCTimeInfinite(T); }
// "[hh:nn:ss.zzz]" in local time for a valid time; "Invalid Time(MAX)", "Invalid Time(MIN)" or
// "Invalid Time(0)" otherwise.
std::string PlaybackTimeToString(TUTCTime T);

enum TKWPlayingMode : uint8_t { pmForward = 0, pmBackward = 1, pmStopped = 2 };
// In an item's search ntBigest asks for the earliest cached time at or after the target and
// ntSmallest for the latest at or before it.
enum TKWNearestType : uint8_t { ntBigest = 0, ntSmallest = 1 };
// What brought an item into a cache, and where a delivery comes from.
enum TKWUpDateType : uint8_t { utStepBackward = 0, utStepForwad = 1, utLocate = 2, utPlayForwad = 3, utPlayBackward = 4 };
// ccmCheckBegin trims the old end of a cache, ccmCheckEnd the far end.
enum TKWCheckCacheMode : uint8_t { ccmCheckBegin = 0, ccmCheckEnd = 1, ccmCheckNone = 2 };
// nmdDueBandwidth: the client is ahead of what the server has sent; nmdDueEndOfRecords: the
// server has no more records in this direction.
enum TNoMoreData : uint8_t { nmdHasData = 0, nmdDueBandwidth = 1, nmdDueEndOfRecords = 2 };

struct TKWPlayingState {
    TKWPlayingMode PlayingState = pmStopped;
    double SpeedMultipler = 0;

    void Init(TKWPlayingMode APlayingState, double ASpeedMultipler) {
        PlayingState = APlayingState;
        SpeedMultipler = ASpeedMultipler;
    }
    void Clear() { Init(pmStopped, 0); }
    static TKWPlayingState Create(TKWPlayingMode APlayingState, double ASpeedMultipler) {
        TKWPlayingState state;
        state.Init(APlayingState, ASpeedMultipler);
        return state;
    }
};

// A camera's delivery.
struct TKWPlaybackVideoFrame {
    bool NoData = false;           // no picture for this position
    TUTCTime ReferenceTime = 0;    // the playback time the delivery was made for
    IKWVideoFramePtr KeyFrame;     // the key frame the picture depends on
    IKWVideoFramePtr VideoFrame;   // the picture to show
    bool LossOfSignal = false;     // the camera had lost its signal; VideoFrame is the last picture before
    IKWVideoFramePtr PreDecompressFrame;  // may be decoded ahead (backward play)
};

struct TKWPlaybackVideoEvent {
    TUTCTime Time = 0;
};

// One delivery: a camera fills Frame, an event item Event, an audio item Audio; only the matching
// one of the three flags can be set.
struct TKWPlaybackEvent {
    TKWPlaybackVideoFrame Frame;
    bool FrameValid = false;
    TKWPlaybackVideoEvent Event;
    bool EventValid = false;
    IKWAudioFramesPtr Audio;
    bool AudioValid = false;
    bool ShowGrayed = false;  // the picture is more than six hours older than the playback time
    bool ShowImmediately = false;
    TKWUpDateType Source = utStepBackward;
};

using TKWPlaybackStreamReadEvent =
    std::function<void(const TGUID& ASubdeviceID, const TGUID& ASiteID, const TKWPlaybackEvent& APlaybackEvent)>;

// The playback manager's loop settings.
struct TLoopData {
    bool FEnable = false;
    TUTCTime FEndTime = 0;
    TUTCTime FStartTime = 0;
    bool FJustInCache = false;

    void Clear() { *this = TLoopData{}; }
    bool IsReachEnd(TUTCTime ATime) const { return FEnable && ATime > FEndTime; }
};

// -1, 0 or 1 by event time; the descending form turns the order round.
int CompareEventsByTimeAscending(const IKWEventPtr& A, const IKWEventPtr& B);
int CompareEventsByTimeDescending(const IKWEventPtr& A, const IKWEventPtr& B);
using TKWEventCompare = int (*)(const IKWEventPtr& A, const IKWEventPtr& B);
// Sorts the index range ALow..AHigh (both included) in place.
void SortInterfaceList(std::vector<IKWEventPtr>& AList, int32_t ALow, int32_t AHigh, TKWEventCompare ACompare);

// Returns once the tick count has advanced by at least AMilliseconds, sleeping 1 ms between looks.
void WaitMilliseconds(uint32_t AMilliseconds);

}  // namespace kw

#pragma once
// The pacing thread of recorded playback. While the playback manager plays, one such thread turns
// wall-clock time into playback time at the chosen speed, sleeps until the next moment something
// is due (the next recorded item of any sub-device, the next load step, the next whole second) and
// hands the new playback time to the manager's window thread, which delivers the frames. It also
// slows down when the servers' data falls behind and speeds up again when it has caught up, ends
// for buffering or at the end of the records, jumps over gaps and wraps at the loop end.
//
// Every hand-over to the window thread is a sent message: the thread waits until the window
// thread has handled it. The owner stops the thread with Terminate and WaitForMsg, which keeps
// answering those messages while it waits.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "clientcommon/playback/KWClientPlaybackMgrBase.h"
#include "common/KWMeters.h"
#include "platform/Thread.h"

namespace kw {

// Waits of at most this many milliseconds are skipped.
constexpr int64_t KWPlaybackMinWaitMs = 4;

// The wait before an item ADelta milliseconds of playback time ahead at ASpeed:
// round((ADelta + ASpeed / 2) / ASpeed), ties to even; 0 when ADelta is not positive.
int64_t PlaybackWaitMs(int64_t ADelta, double ASpeed);
// The playback time AElapsedMs of wall-clock time after AReferenceTime: forward adds, backward
// subtracts round(AElapsedMs x ASpeed) (ties to even); 0 when stopped.
TUTCTime PlaybackTimeAt(TKWPlayingMode AMode, TUTCTime AReferenceTime, int64_t AElapsedMs, double ASpeed);

// A relative wait on a monotonic timer that another thread can cut short.
class TKWPlaybackTimer {
public:
    TKWPlaybackTimer();
    ~TKWPlaybackTimer();
    TKWPlaybackTimer(const TKWPlaybackTimer&) = delete;
    TKWPlaybackTimer& operator=(const TKWPlaybackTimer&) = delete;

    // Waits AMilliseconds; false when cancelled (before or during the wait).
    bool Wait(int64_t AMilliseconds);
    // Any thread: ends a wait in progress and every later one at once.
    void Cancel();
    // The timer could be made; without it waits sleep in 1 ms steps.
    bool HasTimer() const { return FTimer >= 0; }

private:
    int FTimer = -1;
    int FCancel = -1;
    std::atomic<bool> FCancelled{false};
};

// Keeps the servers' data ahead of the playing position: lowers the local pacing speed when
// the data falls behind and restores it once the data has caught up.
class TKWPlaybackSpeedGuard {
public:
    static constexpr uint32_t CheckIntervalMs = 300;
    static constexpr uint32_t MeterWindowMs = 1000;

    // ATargetSpeed: the pacing speed at start; ASavedSpeed: the speed asked for (-1: none).
    TKWPlaybackSpeedGuard(double ATargetSpeed, double ASavedSpeed);

    struct TResult {
        bool GoOn = true;
        double NewSpeed = 0;  // above 0: the pacing speed to set
    };
    // One check for a round: ASpeed is the manager's pacing speed now, APreloadLength its preload
    // length; AState (0 go on, 1 the servers wait for bandwidth) may become 0 or 1.
    TResult Check(TKWPlayingMode AMode, bool AHasAudio, double ASpeed, uint32_t APreloadLength, TUTCTime ANextTime,
                  TUTCTime ALastFrameTime, uint8_t& AState);

private:
    IPtr<TKWAverageSpeedMeter> FMeter;
    double FTargetSpeed;
    double FSavedSpeed;
    int64_t FSavedPreload = -1;
    uint32_t FLastCheckTick = 0;
};

class TPlaybackThread : public TThread {
public:
    // Build with NewThread: it starts once whole. Runs until terminated or its loop ends.
    explicit TPlaybackThread(TKWClientPlaybackManagerBase& APlaybackClient);
    ~TPlaybackThread() override;

    // On the creating thread: waits for the end while answering the messages the thread sends
    // to the manager's window; elsewhere a plain wait.
    int32_t WaitForMsg();
    // Re-bases the clock at ATime: the playback time runs on from there.
    void SetReferenceTime(TUTCTime ATime);
    uint32_t OuterThreadID() const { return FOuterThreadID; }
    // The end message was posted or the thread ended by itself.
    bool Ended() { return FEnded.IsSignaled(); }

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    TUTCTime CurrentTime(TKWPlayingMode AMode, double ASpeed);
    // False when terminated meanwhile.
    bool WaitUntil(TKWPlayingMode AMode, TUTCTime ANextTime, double ASpeed);
    // False at the loop end (the thread ends).
    bool Show(TUTCTime ATime);
    void Run();

    uint32_t FOuterThreadID;
    std::mutex FLock;  // the reference pair
    int64_t FReferenceTick = 0;
    TUTCTime FReferenceTime = 0;
    TKWClientPlaybackManagerBase& FPlaybackClient;
    TKWPlaybackTimer FTimer;
    TWinEvent FEnded{true, false};
};

}  // namespace kw

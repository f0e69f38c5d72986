/*
 * Paces recorded playback on its own thread. Each round of Run asks the manager for the next step,
 * lets the speed guard adjust the pace, waits until that step is due and hands the time reached to
 * the manager. Playback time is computed from a reference pair of time and tick, so a change of
 * speed or position has to re-base that pair. Terminating cancels the timer, which cuts a running
 * wait short. A run that ends by itself posts a message giving the outcome: a jump, the loop end
 * or the state that stopped it.
 */
#include "clientcommon/playback/KWPlaybackThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "common/KWDebugOutput.h"
#include "platform/MainThread.h"
#include "platform/Rounding.h"
#include "platform/WinClock.h"
#include "platform/WinThreads.h"

namespace kw {

int64_t PlaybackWaitMs(int64_t ADelta, double ASpeed) {
    // An item already due needs no wait, and the speed test also keeps zero out of the division.
    // For 1000 ms at speed 2 the result is 1001 / 2 = 500.5, rounded to 500.
    if (ADelta <= 0 || ASpeed <= 0) return 0;
    return RoundHalfEven((static_cast<double>(ADelta) + ASpeed / 2) / ASpeed);
}

TUTCTime PlaybackTimeAt(TKWPlayingMode AMode, TUTCTime AReferenceTime, int64_t AElapsedMs, double ASpeed) {
    switch (AMode) {
        // Computed from the reference each time, so rounding errors do not add up over the rounds.
        case pmForward: return AReferenceTime + RoundHalfEven(static_cast<double>(AElapsedMs) * ASpeed);
        case pmBackward: return AReferenceTime - RoundHalfEven(static_cast<double>(AElapsedMs) * ASpeed);
        case pmStopped: break;
    }
    return 0;
}

// --- TKWPlaybackTimer ---

TKWPlaybackTimer::TKWPlaybackTimer() {
    FTimer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    FCancel = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // A poll on the timer alone could not be interrupted, so without the cancel descriptor the
    // timer is given up and Wait uses its sleeping loop, which looks at the flag.
    if (FCancel < 0 && FTimer >= 0) {
        close(FTimer);
        FTimer = -1;
    }
}

TKWPlaybackTimer::~TKWPlaybackTimer() {
    if (FTimer >= 0) close(FTimer);
    if (FCancel >= 0) close(FCancel);
}

void TKWPlaybackTimer::Cancel() {
    // Set before the write, so a waiter woken by the descriptor already finds the flag. The event
    // is not read back, so it stays signalled.
    FCancelled = true;
    if (FCancel >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(FCancel, &one, sizeof(one));
    }
}

bool TKWPlaybackTimer::Wait(int64_t AMilliseconds) {
    if (FCancelled) return false;
    if (AMilliseconds <= 0) return true;
    if (FTimer < 0) {
        // Without a timer: 1 ms sleeps, looking for the cancel between them.
        const uint64_t start = GetTickCount64();
        while (GetTickCount64() - start < static_cast<uint64_t>(AMilliseconds)) {
            if (FCancelled) return false;
            Sleep(1);
        }
        return !FCancelled;
    }
    itimerspec due{};
    due.it_value.tv_sec = static_cast<time_t>(AMilliseconds / 1000);
    // The nanosecond part must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    due.it_value.tv_nsec = static_cast<long>(AMilliseconds % 1000) * 1000000L;
    if (timerfd_settime(FTimer, 0, &due, nullptr) != 0) {
        WaitMilliseconds(static_cast<uint32_t>(AMilliseconds));
        return !FCancelled;
    }
    pollfd fds[2] = {{FTimer, POLLIN, 0}, {FCancel, POLLIN, 0}};
    for (;;) {
        const int r = poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        // Looked at before the timer, so a cancel wins when both are ready.
        if (fds[1].revents & POLLIN) {
            // The wait ends unfinished; the timer is disarmed so that it cannot fire late.
            itimerspec off{};
            timerfd_settime(FTimer, 0, &off, nullptr);
            return false;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t expirations = 0;
            [[maybe_unused]] ssize_t n = read(FTimer, &expirations, sizeof(expirations));
            break;
        }
    }
    return !FCancelled;
}

// --- TKWPlaybackSpeedGuard ---

TKWPlaybackSpeedGuard::TKWPlaybackSpeedGuard(double ATargetSpeed, double ASavedSpeed)
    : FMeter(Create<TKWAverageSpeedMeter>(MeterWindowMs)), FTargetSpeed(ATargetSpeed), FSavedSpeed(ASavedSpeed) {}

TKWPlaybackSpeedGuard::TResult TKWPlaybackSpeedGuard::Check(TKWPlayingMode AMode, bool AHasAudio, double ASpeed,
                                                            uint32_t APreloadLength, TUTCTime ANextTime,
                                                            TUTCTime ALastFrameTime, uint8_t& AState) {
    TResult result;
    // Playback with sound is never sped up or slowed down; a wait for bandwidth stays.
    if (AHasAudio) return result;
    // Cleared here and decided afresh below. On a round where no check is due yet it stays
    // cleared.
    if (AState == nmdDueBandwidth) AState = nmdHasData;
    // FTargetSpeed follows the guard's own changes, so a larger difference means that someone else
    // set the speed.
    if (FTargetSpeed > 0 && std::fabs(FTargetSpeed - ASpeed) > 0.01) {
        // The caller changed the speed: the guard starts over.
        FSavedSpeed = -1;
        FTargetSpeed = ASpeed;
        FSavedPreload = -1;
        FMeter->Reset();
    }
    // The unsigned difference stays right when the tick counter wraps.
    if (GetTickCount() - FLastCheckTick <= CheckIntervalMs) return result;
    // A preload saved along with the speed remains the measure until that speed is reached again.
    const int64_t preload = FSavedPreload >= 0 ? FSavedPreload : APreloadLength;
    int64_t sample = preload;
    switch (AMode) {
        case pmForward:
            // The sample is the part of the preload not covered by data. With a preload of 8000
            // and the last frame 3000 ms past the next item it is 5000; with no lead it is the
            // full 8000.
            if (ALastFrameTime > ANextTime) sample = preload - (ALastFrameTime - ANextTime);
            break;
        case pmBackward:
            if (ALastFrameTime < ANextTime) sample = preload - (ANextTime - ALastFrameTime);
            break;
        case pmStopped: result.GoOn = false; return result;
    }
    // Far ahead counts as far ahead, without overflowing the meter's sample.
    sample = std::clamp<int64_t>(sample, -(int64_t(1) << 30), int64_t(1) << 30);
    FMeter->Add(static_cast<int32_t>(sample));
    const int buckets = FMeter->GetCount();
    const double average = buckets > 0 ? FMeter->GetAverageSpeedInSec() / buckets : 0;
    // With a preload of 8000 an average above 4000 counts as behind and one below 1200 as caught
    // up. Between the two the speed is left alone, which keeps it from swinging back and forth.
    if (average > preload / 2.0) {
        // The data is behind.
        if (ASpeed > 1.0) {
            // Saved only when nothing is saved yet, so that further reductions do not overwrite
            // the speed to return to.
            if (FSavedSpeed == -1) {
                FSavedSpeed = ASpeed;
                FSavedPreload = preload;
            }
            // From 4 the steps are 3.2, 2.56 and so on, but not below normal speed.
            result.NewSpeed = std::max(0.8 * ASpeed, 1.0);
            FTargetSpeed = result.NewSpeed;
        } else if ((AMode == pmForward && ANextTime > ALastFrameTime + preload / 2) ||
                   (AMode == pmBackward && ANextTime < ALastFrameTime - preload / 2)) {
            // At normal speed or slower the pace is not reduced further; the round reports a wait
            // for data instead. With a preload of 8000 this takes a last frame more than 4000 ms
            // short of the next item.
            AState = nmdDueBandwidth;
        }
    } else if (FSavedSpeed > 0 && average < 0.15 * preload) {
        // The data has caught up.
        result.NewSpeed = std::min(1.15 * ASpeed, FSavedSpeed);
        FTargetSpeed = result.NewSpeed;
        if (std::fabs(result.NewSpeed - FSavedSpeed) < 0.1) {
            FSavedSpeed = -1;
            FSavedPreload = -1;
        }
    }
    FLastCheckTick = GetTickCount();
    return result;
}

// --- TPlaybackThread ---

TPlaybackThread::TPlaybackThread(TKWClientPlaybackManagerBase& APlaybackClient)
    : TThread(false), FOuterThreadID(GetCurrentThreadId()), FPlaybackClient(APlaybackClient) {
    SetReferenceTime(FPlaybackClient.GetTime());
}

TPlaybackThread::~TPlaybackThread() {
    // Terminate comes first so that the loop can end, and both waits finish before the members the
    // thread uses are destroyed.
    Terminate();
    if (Started() && !Finished()) WaitForMsg();
    TThread::WaitFor();
    DebugPrint("Playback Thread terminated.");
}

// The cancel is permanent, so this thread's later timer waits return at once too.
void TPlaybackThread::TerminatedSet() { FTimer.Cancel(); }

int32_t TPlaybackThread::WaitForMsg() {
    if (GetCurrentThreadId() == FOuterThreadID) {
        // Only this kind of thread's hand-overs: other callers wait until the owner pumps again.
        const HWND window = FPlaybackClient.Handle();
        auto handOver = [window](const MSG& AMsg) {
            return AMsg.hwnd == window &&
                   (AMsg.message == KWM_PLAYBACK_SHOW_TIME || AMsg.message == KWM_PLAYBACK_GET_NEXT_STEP);
        };
        // A plain wait here could deadlock: the playback thread may itself be waiting for this
        // thread to handle a sent message. A timeout only starts another round.
        while (WaitForEventHandlingSentMessages(FEnded, 1000, handOver) != WAIT_OBJECT_0) {
        }
    }
    // FEnded is set shortly before the thread function returns, so the thread itself still has to
    // be waited for.
    return TThread::WaitFor();
}

void TPlaybackThread::SetReferenceTime(TUTCTime ATime) {
    // Time and tick change together under the lock; a reader mixing an old tick with a new time
    // would compute a wrong position.
    std::lock_guard<std::mutex> guard(FLock);
    FReferenceTime = ATime;
    FReferenceTick = static_cast<int64_t>(GetTickCount64());
}

TUTCTime TPlaybackThread::CurrentTime(TKWPlayingMode AMode, double ASpeed) {
    std::lock_guard<std::mutex> guard(FLock);
    const int64_t elapsed = static_cast<int64_t>(GetTickCount64()) - FReferenceTick;
    return PlaybackTimeAt(AMode, FReferenceTime, elapsed, ASpeed);
}

bool TPlaybackThread::WaitUntil(TKWPlayingMode AMode, TUTCTime ANextTime, double ASpeed) {
    // Time already spent in the round counts: only the distance still left is waited for.
    const TUTCTime now = CurrentTime(AMode, ASpeed);
    int64_t delta = 0;
    if (AMode == pmForward) delta = ANextTime - now;
    else if (AMode == pmBackward) delta = now - ANextTime;
    const int64_t wait = PlaybackWaitMs(delta, ASpeed);
    if (wait > KWPlaybackMinWaitMs && !FTimer.Wait(wait)) return false;
    return !Terminated();
}

bool TPlaybackThread::Show(TUTCTime ATime) {
    // An invalid time is skipped without ending the run.
    if (!IsUTCTimeValid(ATime)) return true;
    const TLoopData loop = FPlaybackClient.LoopData();
    if (loop.IsReachEnd(ATime)) {
        if (!loop.FJustInCache) {
            Terminate();
            PostMessage(FPlaybackClient.Handle(), KWM_PLAYBACK_LOOP_END, 0, 0);
            // False tells Run that a message has been posted, so it does not post a second one.
            return false;
        }
        // Playing goes on from the cached loop start; the clock runs on from there.
        ATime = loop.FStartTime;
        SetReferenceTime(ATime);
    }
    FPlaybackClient.ShowPlaybackTime(ATime, true, this);
    return true;
}

void TPlaybackThread::Execute() {
    SetCurrentThreadName("TKWClientPlaybackManager.TPlaybackThread");
    Run();
    FEnded.SetEvent();
}

void TPlaybackThread::Run() {
    uint8_t state = nmdHasData;
    double speed = FPlaybackClient.GetSpeedMultipler();
    double previousSpeed = speed;
    const TKWPlayingState asked = FPlaybackClient.Playback_GetState();
    TKWPlaybackSpeedGuard guard(speed, asked.SpeedMultipler);
    // Taken again because time may have passed since the constructor set the reference.
    SetReferenceTime(FPlaybackClient.GetTime());
    bool posted = false;  // the run ended with a jump or the loop end
    while (!Terminated()) {
        bool endLoop = false;
        const bool ok = CallAndLogErrors([&] {
            TKWPlaybackStepInfo info;
            if (!FPlaybackClient.RequestNextStep(info, this) || Terminated()) {
                endLoop = true;
                return;
            }
            state = info.NoMoreData;
            const TKWPlayingMode mode = FPlaybackClient.GetPlayingMode();
            if (mode == pmStopped) {
                endLoop = true;
                return;
            }
            if (state != nmdDueEndOfRecords) {
                speed = FPlaybackClient.GetSpeedMultipler();
                const TKWPlaybackSpeedGuard::TResult check =
                    guard.Check(mode, FPlaybackClient.HasAudioSources(), speed, FPlaybackClient.GetPreloadLength(),
                                info.NextTime, info.LastFrameTime, state);
                if (!check.GoOn) {
                    endLoop = true;
                    return;
                }
                if (check.NewSpeed > 0) {
                    FPlaybackClient.SetSpeedMultipler(true, check.NewSpeed);
                    // Read back so that pacing uses the value the manager now holds.
                    speed = FPlaybackClient.GetSpeedMultipler();
                }
            }
            if (std::fabs(speed - previousSpeed) > 0.001) {
                // Re-based at the time the last round reached, so the playback time does not jump.
                SetReferenceTime(CurrentTime(mode, previousSpeed));
                previousSpeed = speed;
            }
            const TLoopData loop = FPlaybackClient.LoopData();
            if (state < nmdDueEndOfRecords && !loop.FEnable && info.Jump) {
                Terminate();
                // The 64-bit time travels as its low half in WPARAM and its high half in LPARAM,
                // and the receiver has to join them.
                const uint64_t t = static_cast<uint64_t>(info.NextTime);
                PostMessage(FPlaybackClient.Handle(), KWM_PLAYBACK_JUMP, static_cast<WPARAM>(t & 0xFFFFFFFFu),
                            static_cast<LPARAM>(t >> 32));
                posted = true;
                endLoop = true;
                return;
            }
            if (state == nmdHasData) {
                // The time is computed again after the wait, so a late wake-up shows the position
                // really reached. A terminated wait skips Show, and the loop condition then ends
                // the run.
                if (WaitUntil(mode, info.NextTime, speed) && !Show(CurrentTime(mode, speed))) {
                    posted = true;
                    endLoop = true;
                }
                return;
            }
            if (loop.FEnable) {
                // One past the end, so that Show's end test is made with a time beyond the loop
                // and either wraps or posts the loop end.
                if (!Show(loop.FEndTime + 1)) {
                    posted = true;
                    endLoop = true;
                }
                return;
            }
            endLoop = true;
        });
        if (!ok) {
            DebugPrintProcMsg("Cannot set time");
            FTimer.Wait(10);  // a round that keeps failing must not spin
        }
        if (endLoop) break;
    }
    // Only a run that stopped for lack of data reports here. One terminated from outside, or
    // already announced by a jump or loop end, stays silent; the state goes along as the reason.
    if (!posted && !ApplicationTerminated() && state != nmdHasData && !Terminated()) {
        // Marked ended first, so that the owner knows the message is this run's.
        Terminate();
        PostMessage(FPlaybackClient.Handle(), KWM_PLAYBACK_THREAD_ENDED, state, 0);
    }
}

}  // namespace kw

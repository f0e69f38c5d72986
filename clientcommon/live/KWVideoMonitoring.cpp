/*
 * Carries live camera frames from the network to subscribers. Subscribing and unsubscribing queue
 * work to one process thread, which keeps a camera item per camera with a sub-item per usage; a
 * sub-item with streams opens a session, unless another usage with an equal profile serves it. A
 * datagram is matched by stream ID to its sub-item, whose reader thread loads the frame, links it
 * to its references, puts it in display order and hands it to the streams. A lost or failed
 * connection ends the session and goes to the reconnect thread, which counts down the wait and
 * starts again. Session, run and ordering state is guarded by the sub-item's lock; stream lists
 * and the reader thread have their own locks.
 */
#include "clientcommon/live/KWVideoMonitoring.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <thread>

#include "common/KWDebugOutput.h"
#include "common/KWException.h"
#include "common/KWWatchdog.h"
#include "platform/MainThread.h"
#include "platform/WinClock.h"
#include "platform/WinThreads.h"

namespace kw {

namespace {

// Indexed by the value of the usage, so the order here must follow the enum.
const char* const kUsageNames[] = {"suMonitoring", "suMonitoringLow", "suRecording"};
// The clamp keeps an unexpected usage inside the table: 7 is logged under the last name and a
// negative value under the first.
std::string UsageName(TKWStreamUsageType AUsage) { return kUsageNames[std::clamp(static_cast<int>(AUsage), 0, 2)]; }

// A run's frames refer back to those before them: let go newest first, each release ends at its
// own frame, where oldest first the last one would take the whole chain down the stack with it.
void ReleaseNewestFirst(std::vector<IKWVideoFramePtr>& AFrames) {
    while (!AFrames.empty()) AFrames.pop_back();
}

// The site's text when it refused for lack of a right, else empty: no retry changes a refusal,
// so the host is told each time.
std::string RefusalOf(const std::exception& AError) {
    // The pointer form of the cast gives null for other exceptions, so a network error yields an
    // empty text and counts as an ordinary failure.
    const auto* refusal = dynamic_cast<const KWException*>(&AError);
    return refusal && refusal->MessageCode() == KWMsgNoRight ? std::string(AError.what()) : std::string();
}

// Holds a sub-item's write (or read) lock for a scope.
template <bool AWrite>
class TSubItemLock {
public:
    // The sub-item's lock has to admit its own holder again: AddStream holds it for writing and
    // calls Start, which takes it for reading and then for writing.
    explicit TSubItemLock(TKWVideoMonitoring::TCameraSubItem& AItem) : FItem(AItem) {
        if (AWrite) FItem.LockWrite();
        else FItem.LockRead();
    }
    ~TSubItemLock() {
        if (AWrite) FItem.UnlockWrite();
        else FItem.UnlockRead();
    }
    TSubItemLock(const TSubItemLock&) = delete;
    TSubItemLock& operator=(const TSubItemLock&) = delete;

private:
    TKWVideoMonitoring::TCameraSubItem& FItem;
};
// Keeps a watchdog started while one queued item is processed.
class TWatchdogRun {
public:
    // FWatchdog is a reference to the caller's pointer, not a copy of it, so the pointer passed in
    // must outlive the scope. The callers pass members of their thread objects.
    explicit TWatchdogRun(const IKWWatchdogPtr& AWatchdog) : FWatchdog(AWatchdog) { FWatchdog->Start(); }
    ~TWatchdogRun() { FWatchdog->Stop(); }
    TWatchdogRun(const TWatchdogRun&) = delete;
    TWatchdogRun& operator=(const TWatchdogRun&) = delete;

private:
    const IKWWatchdogPtr& FWatchdog;
};
// A queued item that runs longer than this is reported by its watchdog.
constexpr int32_t kItemWatchdogMs = 300000;

using TWriteLock = TSubItemLock<true>;
using TReadLock = TSubItemLock<false>;

// Gives the implementation behind the interface, or null for a null stream or one of another
// class. The public methods treat null as nothing to do.
TKWVideoStream* StreamObject(const IKWVideoStreamPtr& AStream) {
    return AStream ? dynamic_cast<TKWVideoStream*>(AStream.Get()) : nullptr;
}

// Image times of a sub-item strictly increase as the frames go out (ALast: the newest image's).
void StampInOrder(const IKWVideoFramePtr& AFrame, TUTCTime& ALast) {
    // With ALast at 1000, a frame of 990 becomes 1001 and ALast follows it to 1001. A loss of
    // signal is moved forward in the same way, but leaves ALast alone, so the next image is
    // compared with the last image and not with the time of the loss.
    if (AFrame->GetImageTime() <= ALast)
        if (auto* own = dynamic_cast<TKWVideoFrame*>(AFrame.Get())) own->SetImageTime(ALast + 1);
    if (AFrame->GetFrameType() != vftLossOfSignal) ALast = AFrame->GetImageTime();
}

}  // namespace

// ---------------------------------------------------------------- stream

TKWVideoStream::TKWVideoStream(TKWVideoMonitoring* AVideoMonitoring, const TGUID& ASiteID, const TGUID& ACameraID,
                               int32_t ATargetWidth, int32_t ATargetHeight, TKWVideoStreamReadEvent AOnRead,
                               uint8_t APriority, TKWStreamUsageType AUsage, bool ASkipIfSystemOverloaded,
                               bool ASkipPreAlarmFrames)
    : FVideoMonitoring(AVideoMonitoring),
      FSiteID(ASiteID),
      FCameraID(ACameraID),
      FTargetWidth(ATargetWidth),
      FTargetHeight(ATargetHeight),
      FReadEvent(std::move(AOnRead)),
      FSkipIfSystemOverloaded(ASkipIfSystemOverloaded),
      FSkipPreAlarmFrames(ASkipPreAlarmFrames),
      FPriority(APriority),
      FUsage(AUsage) {}

TKWVideoStream::~TKWVideoStream() { ClearReadEvent(); }

std::string TKWVideoStream::GetCameraName() {
    std::lock_guard<std::mutex> guard(FNameLock);
    return FCameraName;
}

// An empty name does not count as a name: the flag is stored as false, so the stream can still be
// given one later.
void TKWVideoStream::SetCameraName(const std::string& AName) {
    std::lock_guard<std::mutex> guard(FNameLock);
    FCameraName = AName;
    FNamed.store(!AName.empty(), std::memory_order_release);
}

void TKWVideoStream::SetTarget(int32_t AWidth, int32_t AHeight) {
    FTargetWidth = AWidth;
    FTargetHeight = AHeight;
}

// Stops further calls to the subscriber but does not wait for one under way: DoRead copies the
// callback before calling it, so a call already copied may still run after this returns.
void TKWVideoStream::ClearReadEvent() {
    std::lock_guard<std::mutex> guard(FLock);
    FReadEvent = nullptr;
}

std::vector<TGUID> TKWVideoStream::GetMotionInfos() {
    std::lock_guard<std::mutex> guard(FMotionInfoLock);
    return FMotionInfos;
}

// Tells whether the list changed, so that the caller asks the session for an update only when
// needed. At most one entry is added or removed, which makes comparing the sizes enough: enabling
// a detector a second time leaves the size alone and returns false.
bool TKWVideoStream::SetMotionInfo(const TGUID& ADetectorID, bool AEnabled) {
    std::lock_guard<std::mutex> guard(FMotionInfoLock);
    const size_t before = FMotionInfos.size();
    auto found = std::find(FMotionInfos.begin(), FMotionInfos.end(), ADetectorID);
    if (AEnabled && found == FMotionInfos.end()) FMotionInfos.push_back(ADetectorID);
    if (!AEnabled && found != FMotionInfos.end()) FMotionInfos.erase(found);
    return FMotionInfos.size() != before;
}

// Replaces the whole list as given. Duplicates do no harm, since UpdateOwnMotionInfo takes each ID
// once when it merges the streams.
void TKWVideoStream::SetMotionInfos(std::vector<TGUID> ADetectorIDs) {
    std::lock_guard<std::mutex> guard(FMotionInfoLock);
    FMotionInfos = std::move(ADetectorIDs);
}

// Hands one frame to the monitoring-wide callback and then to the stream's own. ALate marks a
// frame behind the clock or one replayed to a joining stream; streams that skip on overload do not
// get it.
void TKWVideoStream::DoRead(const IKWVideoFramePtr& AFrame, bool ALate) {
    // Images before the stream's first key frame cannot be decoded, so they are dropped. A loss of
    // signal is not an image and passes even before that key frame.
    if (AFrame->GetFrameType() == vftImage && !FKeyFrameReceived) {
        if (!AFrame->GetIsKeyFrame()) return;
        FKeyFrameReceived = true;
    }
    if (ALate && FSkipIfSystemOverloaded) return;
    if (FSkipPreAlarmFrames && AFrame->GetIsPreAlarmFrame()) return;
    TKWVideoStreamReadEvent own;
    {
        // Only the copy is made under the lock. The callback may unsubscribe its own stream, which
        // takes this lock again in ClearReadEvent, and a std::mutex cannot be taken twice by one
        // thread.
        std::lock_guard<std::mutex> guard(FLock);
        own = FReadEvent;
    }
    TKWVideoStreamReadEvent wide;
    if (FVideoMonitoring) {
        std::lock_guard<std::mutex> guard(FVideoMonitoring->FReadEventLock);
        wide = FVideoMonitoring->FOnVideoFrameRead;
    }
    // Holds a reference for the length of both calls, so a callback that gives up its own
    // reference does not end the stream beneath them.
    IKWVideoStreamPtr self(this);
    // An exception from the wide callback also keeps the frame from the stream's own callback.
    // EKWVideoMonitoringDropFrame uses this, and Deliver then stops handing out the frame.
    if (wide) wide(self, AFrame);
    if (own) own(self, AFrame);
}

// ---------------------------------------------------------------- reference frames and GOP meter

void TKWLastReferenceFramesForTemporalIDs::Clear() {
    // Declared before the guard and therefore destroyed after it: the frames are released once the
    // spin lock is free, as letting go of a chain of frames can take a while.
    std::vector<TItem> old;
    std::lock_guard<TKWPoolSpinLock> guard(FLock);
    old.swap(FTemporalIDs);
}

// Makes a frame the newest reference of its temporal layer. Null frames and frames that nothing
// refers to are ignored.
void TKWLastReferenceFramesForTemporalIDs::SetReferenceFrame(const IKWVideoFramePtr& AVideoFrame) {
    if (!AVideoFrame || !AVideoFrame->GetIsReferenceFrame()) return;
    const int32_t layer = std::clamp(AVideoFrame->GetTemporalID(), 0, 255);
    std::lock_guard<TKWPoolSpinLock> guard(FLock);
    // The resize also cuts off the layers above, whose references belong to the time before this
    // frame. With layers 0, 1 and 2 filled, a new reference in layer 0 leaves layer 0 alone.
    // Layers added below it that never had a frame stay empty and are passed over by the lookup.
    FTemporalIDs.resize(layer + 1);
    FTemporalIDs[layer] = {false, AVideoFrame};
}

// Marks a layer whose reference was lost. The mark makes a lookup fail instead of falling through
// to an older frame in a lower layer, which would decode to a damaged picture. It goes when a
// reference of the same or a lower layer arrives, or with Clear.
void TKWLastReferenceFramesForTemporalIDs::DropReferenceFrame(int32_t ATemporalID) {
    const int32_t layer = std::clamp(ATemporalID, 0, 255);
    std::lock_guard<TKWPoolSpinLock> guard(FLock);
    FTemporalIDs.resize(layer + 1);
    FTemporalIDs[layer] = {true, nullptr};
}

// Searches downwards from the asked layer for the nearest reference. With a frame in layer 0 and
// layer 1 marked as dropped, asking for layer 2 starts at 1 and gives null, while asking for layer
// 0 still gives its frame.
IKWVideoFramePtr TKWLastReferenceFramesForTemporalIDs::GetLastReferenceFrameForTemporalID(int32_t ATemporalID) {
    std::lock_guard<TKWPoolSpinLock> guard(FLock);
    for (int32_t i = std::min<int32_t>(static_cast<int32_t>(FTemporalIDs.size()) - 1, ATemporalID); i >= 0; --i) {
        if (FTemporalIDs[i].Dropped) return nullptr;
        if (FTemporalIDs[i].ReferenceFrame) return FTemporalIDs[i].ReferenceFrame;
    }
    return nullptr;
}

// Counts the frames from one key frame to the next and judges over many such groups whether the
// camera sends key frames too seldom. A distance of 0 means no key frame since the start or the
// last loss; the key frame itself is 1. The tick source can be replaced, by default it is the
// system's.
TIFrameDistanceMeter::TIFrameDistanceMeter(TTick ATick) : FTick(ATick ? std::move(ATick) : TTick(&GetTickCount)) {
    Restart();
}

void TIFrameDistanceMeter::Restart() {
    FIFrameDistance = 0;
    FImproperIFrameDistanceLogged = false;
    FFirstFrameTick = FTick();
    FCorrectIFramesDistanceCounter = FIncorrectIFrameDistanceCounter = 0;
}

// Closes the current group. It counts as correct unless it was already counted as incorrect for
// its length, so a group enters the statistics once.
void TIFrameDistanceMeter::AddLostFrame() {
    if (FIFrameDistance > 0 && !FImproperIFrameDistanceLogged) ++FCorrectIFramesDistanceCounter;
    FIFrameDistance = 0;
    FImproperIFrameDistanceLogged = false;
}

void TIFrameDistanceMeter::AddIFrame(TUTCTime AFrameTime) {
    // The new key frame ends the group before it, in the same way a loss does.
    AddLostFrame();
    FIFrameDistance = 1;
    FIFrameTime = AFrameTime;
}

bool TIFrameDistanceMeter::AddNonIFrameAndGetLogImproperIFrameIsRequired(TUTCTime) {
    // Without a key frame there is nothing to measure. Counting stops at 1001, so an endless group
    // cannot run the counter up.
    if (FIFrameDistance <= 0 || FIFrameDistance >= 1001) return false;
    ++FIFrameDistance;
    // The key frame counts as 1, so the 104th frame after it brings the distance to 105 and makes
    // the group incorrect. The flag keeps the later frames of the group from counting it again.
    if (FIFrameDistance < 105 || FImproperIFrameDistanceLogged) return false;
    FImproperIFrameDistanceLogged = true;
    ++FIncorrectIFrameDistanceCounter;
    const int32_t groups = FCorrectIFramesDistanceCounter + FIncorrectIFrameDistanceCounter;
    // A verdict needs more than 60000 ms and more than 100 groups, or a few long groups after a
    // start would already raise it. The unsigned difference stays right when the tick counter
    // wraps.
    if (uint32_t(FTick() - FFirstFrameTick) <= 60000 || groups <= 100) return false;
    // True when more than 30 percent of the groups were too long. Of 101 groups, 31 incorrect ones
    // give 3030 < 3100 and are too many; 30 give 3030 < 3000 and are not. The products are made in
    // 64 bits so that they cannot overflow.
    const bool tooMany = int64_t(groups) * 30 < int64_t(FIncorrectIFrameDistanceCounter) * 100;
    // A new measuring period begins after either verdict.
    FFirstFrameTick = FTick();
    FCorrectIFramesDistanceCounter = FIncorrectIFrameDistanceCounter = 0;
    return tooMany;
}

// ---------------------------------------------------------------- threads

class TKWVideoMonitoring::TProcessThread : public TKWEventThread {
public:
    TProcessThread()
        : TKWEventThread("TKWVideoMonitoring.TProcessThread", TKWCoInit::ciNone, INFINITE, kProcessQueueSize),
          FWatchdog(CreateWatchdog(kItemWatchdogMs, "TKWVideoMonitoring.TProcessThread", false)) {}
    // The thread has to end here and not only in the base class: it calls ProcessItem and FreeItem
    // and uses the watchdog, which are gone once this destructor is done.
    ~TProcessThread() override { Shutdown(); }
    // The thread's queue carries plain pointers, so the function moves to the heap and FreeItem
    // deletes it again.
    void Add(std::function<void()> AItem) {
        if (!AddItem(new std::function<void()>(std::move(AItem))))
            DebugPrint("TKWVideoMonitoring.TProcessThread: queue full, item dropped");
    }

protected:
    // An exception ends only its own item; the thread goes on with the next one.
    void ProcessItem(void* AItem) override {
        TWatchdogRun run(FWatchdog);
        try {
            (*static_cast<std::function<void()>*>(AItem))();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    void FreeItem(void* AItem) override { delete static_cast<std::function<void()>*>(AItem); }

private:
    IKWWatchdogPtr FWatchdog;
};

// Counts down the waits of sub-items whose connection was lost or failed. It sleeps while its list
// is empty; otherwise each pass takes one WaitPass, 1000 ms by default, lowers the wait of the
// listed sub-items by one, and starts those that reach 0.
class TKWVideoMonitoring::TReconnectThread : public TThread {
public:
    // Holds the ID and not the camera item, so waiting for a reconnect does not keep a camera
    // alive; one removed meanwhile is simply not found.
    struct TConnectItem {
        TGUID CameraID;
        TKWStreamUsageType Usage;
    };
    TReconnectThread(TKWVideoMonitoring& AOwner) : TThread(false), FVideoMonitoring(AOwner) {}
    ~TReconnectThread() override {
        Terminate();
        WaitFor();
    }
    // Pass calls this for entries that must wait on. It has already swapped the list out and
    // released the lock, so they land in the list of the next pass, and the event makes that pass
    // come.
    void AddCamera(const TGUID& ACameraID, TKWStreamUsageType AUsage) {
        {
            std::lock_guard<std::mutex> guard(FListLock);
            FList.push_back({ACameraID, AUsage});
        }
        FSignalEvent.SetEvent();
    }

protected:
    void TerminatedSet() override { FTerminateEvent.SetEvent(); }
    void Execute() override {
        SetCurrentThreadName("TKWVideoMonitoring.TReconnectThread", 0);
        // When both events are set the first one is reported. WaitPass then looks at the terminate
        // event, so ending is not held up by a filled list.
        TWinEvent* events[2] = {&FSignalEvent, &FTerminateEvent};
        while (!Terminated()) {
            if (WaitForMultipleObjects(2, events, false, INFINITE) != WAIT_OBJECT_0) return;
            // True means the thread is to end. Waiting before the pass, not after it, gives a
            // freshly added entry its first full second.
            if (FVideoMonitoring.FClock.WaitPass(FTerminateEvent)) return;
            try {
                Pass();
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
            // Lets the owner of a replaced clock learn that a pass is complete; left empty by
            // default.
            if (FVideoMonitoring.FClock.PassDone) FVideoMonitoring.FClock.PassDone();
        }
    }

private:
    // Handles the entries added since the last pass, the newest first, without holding the list's
    // lock over the starts.
    void Pass() {
        std::vector<TConnectItem> items;
        {
            std::lock_guard<std::mutex> guard(FListLock);
            items.swap(FList);
        }
        for (auto entry = items.rbegin(); entry != items.rend(); ++entry) {
            std::shared_ptr<TCameraItem> camera = FVideoMonitoring.FindCameraItem(entry->CameraID);
            if (!camera) continue;
            TCameraSubItem& sub = camera->GetStream(entry->Usage);
            TWriteLock lock(sub);
            // A sub-item that was started otherwise or lost its last stream leaves the list here.
            // A later subscription starts it through AddStream.
            if (sub.FSession || !sub.HasStreams()) continue;
            // With a wait of 4 the passes leave 3, 2, 1 and 0, so the start comes in the fourth. A
            // start that fails adds the sub-item again itself, through ReconnectNeeded.
            if (--sub.FTCP.WaitInSeconds <= 0)
                sub.Start();
            else
                AddCamera(entry->CameraID, entry->Usage);
        }
    }

    TKWVideoMonitoring& FVideoMonitoring;
    std::mutex FListLock;
    std::vector<TConnectItem> FList;
    TWinEvent FSignalEvent{false, false};
    TWinEvent FTerminateEvent{true, false};
};

// The sub-item's reader thread and its queue. A camera sends 25 frames a second, so the thread
// sleeps between any two of them and every frame wakes it: the hand-over is one lock and, only
// when the thread sleeps, one wake given after the lock is let go (a general event wait took five
// locks each way and woke the thread into a lock still held).
class TKWVideoMonitoring::TCameraSubItem::TReaderThread {
public:
    // The most items queued at all (connection losses beside the kReaderQueueLog + 1 datagrams).
    static constexpr size_t kMaxItems = 150;
    // One of three kinds: the end of runs if RunsEnded is set, a lost connection if ConnectionLost
    // is set, otherwise a datagram in StreamData.
    struct TItem {
        bool ConnectionLost = false;
        uint32_t Tick = 0;
        TKWStreamData StreamData;
        std::string Refusal;  // a connection loss that is the site's refusal
        bool RunsEnded = false;  // the sub-item's ended runs go out (DeliverEndedRuns)
    };
    TReaderThread(TCameraSubItem& AOwner, const std::string& ACameraName)
        : FOwner(AOwner),
          FThreadName("TKWVideoMonitoring.TReaderThread (" + ACameraName + ")"),
          FWatchdogForRead(CreateWatchdog(kItemWatchdogMs, FThreadName + "/OnRead", false)),
          FWatchdogForConnectionLost(CreateWatchdog(kItemWatchdogMs, FThreadName + "/ConnectionLost", false)),
          FThread([this] { Execute(); }) {}
    ~TReaderThread() { Shutdown(); }

    // Queues a datagram. The one that finds exactly kReaderQueueLog items waiting writes the log
    // line and is still queued; those after it are dropped without a line until the thread has
    // caught up. A long jam therefore does not flood the log.
    void OnRead(const TKWStreamData& AStreamData) {
        std::unique_lock<std::mutex> guard(FQueueLock);
        const size_t waiting = FItems.size();
        if (waiting > size_t(kReaderQueueLog)) return;
        if (waiting == size_t(kReaderQueueLog))
            DebugPrintProcMsgFmt("!!! FRAME BUFFER FULL - DROP FRAME !!! ThreadID=%d SiteID=%s Camera=%s/%s (%s)",
                                 {static_cast<int32_t>(FLastThreadID.load()), FOwner.GetSiteID().ToString(),
                                  FOwner.GetCameraName(), UsageName(FOwner.FStreamUsage),
                                  FOwner.GetCameraID().ToString()});
        FItems.push_back(TItem{false, FOwner.FVideoMonitoring.Tick(), AStreamData, {}, false});
        WakeUnlocking(guard);
    }
    // Measured against kMaxItems and not against the limit for datagrams, because a loss matters
    // more to the subscribers than one more frame.
    void ConnectionLost(std::string ARefusal = {}) {
        std::unique_lock<std::mutex> guard(FQueueLock);
        if (FItems.size() > kMaxItems) {
            // The text needs the queue's size and is made under the lock, while the output waits
            // until the lock is released.
            const std::string line = Format("%s: Buffer TOTALLY full (%d), DROP item",
                                            {FThreadName, static_cast<int32_t>(FItems.size())});
            guard.unlock();
            DebugPrint(line);
            return;
        }
        FItems.push_back(TItem{true, 0, {}, std::move(ARefusal), false});
        WakeUnlocking(guard);
    }
    // After what is queued before it. A full queue drops it: the next frame, or the sub-item's
    // end, sends the ended runs.
    void RunsEnded() {
        std::unique_lock<std::mutex> guard(FQueueLock);
        if (FItems.size() > kMaxItems) return;
        FItems.push_back(TItem{false, 0, {}, {}, true});
        WakeUnlocking(guard);
    }
    // Ends the thread after the item under way; what is still queued is dropped. Safe to call twice.
    void Shutdown() {
        {
            std::lock_guard<std::mutex> guard(FQueueLock);
            // Set under the queue's lock: otherwise the thread could test it just before, then go
            // to sleep and miss the wake.
            FTerminated = true;
        }
        FWake.notify_one();
        if (FThread.joinable()) FThread.join();
        std::lock_guard<std::mutex> guard(FQueueLock);
        FItems.clear();
    }

private:
    // Takes over the caller's lock and gives it back before waking. The callers also hold the
    // sub-item's FThreadLock, under which the thread object is detached, so it still exists when
    // the wake is given.
    void WakeUnlocking(std::unique_lock<std::mutex>& AGuard) {
        const bool sleeping = FSleeping;
        FSleeping = false;  // one wake is enough until it sleeps again
        AGuard.unlock();
        if (sleeping) FWake.notify_one();
    }
    // Takes one item at a time and processes it without the queue's lock, so that new datagrams
    // can be queued while a subscriber is busy with a frame.
    void Execute() {
        SetCurrentThreadName(FThreadName, 0);
        FLastThreadID = static_cast<uint32_t>(GetCurrentThreadId());
        for (;;) {
            TItem item;
            {
                std::unique_lock<std::mutex> guard(FQueueLock);
                // The loop covers wakes without a cause: the thread looks again and marks itself
                // as sleeping anew, so the next item wakes it.
                while (FItems.empty() && !FTerminated) {
                    FSleeping = true;
                    FWake.wait(guard);
                }
                FSleeping = false;
                // Tested before the queue, so ending does not first work off the frames still
                // waiting.
                if (FTerminated) return;
                item = std::move(FItems.front());
                FItems.pop_front();
            }
            CallAndLogErrors([&] { ProcessItem(item); });
        }
    }
    void ProcessItem(const TItem& AItem) {
        // Losses and frames have separate watchdogs, so a report of an overlong item tells which
        // of the two it was.
        TWatchdogRun run(AItem.ConnectionLost ? FWatchdogForConnectionLost : FWatchdogForRead);
        try {
            if (AItem.RunsEnded)
                FOwner.DeliverEndedRuns();
            else if (AItem.ConnectionLost)
                FOwner.ProcessConnectionLost(AItem.Refusal);
            else
                FOwner.ProcessStreamData(AItem.StreamData);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }

    TCameraSubItem& FOwner;
    const std::string FThreadName;
    std::mutex FQueueLock;
    std::condition_variable FWake;
    std::deque<TItem> FItems;
    bool FSleeping = false, FTerminated = false;
    std::atomic<uint32_t> FLastThreadID{0};
    IKWWatchdogPtr FWatchdogForRead, FWatchdogForConnectionLost;
    std::thread FThread;  // last: starts once the rest is made
};

// ---------------------------------------------------------------- monitoring

int32_t TKWVideoMonitoring::WaitInSecondsOfAttempt(int32_t AAttemptCounter) {
    // Keeps the first 15 attempts 4 seconds apart, for short interruptions, and slows down for a
    // server that stays away: attempt 16 waits 10 seconds, attempt 31 waits 30 and attempt 41 and
    // later 60.
    if (AAttemptCounter < 16) return 4;
    if (AAttemptCounter <= 30) return 10;
    if (AAttemptCounter <= 40) return 30;
    return 60;
}

TKWVideoMonitoring::TKWVideoMonitoring(TKWVideoFrameLossType ADefaultLossType, TKWVideoMonitoringClock AClock)
    : FDefaultLossType(ADefaultLossType), FClock(std::move(AClock)) {
    // The clock is completed before the threads are made, as the reconnect thread uses it from its
    // own thread.
    if (!FClock.Tick) FClock.Tick = &GetTickCount;
    // The default waits a second on the terminate event, so one pass stands for one second of
    // WaitInSeconds. It returns true as soon as the event is set.
    if (!FClock.WaitPass)
        FClock.WaitPass = [](TWinEvent& ATerminate) {
            TWinEvent* events[1] = {&ATerminate};
            return WaitOnTickClock(events, 1, 1000) == WAIT_OBJECT_0;
        };
    FProcessThread = NewKWThread<TProcessThread>();
    FConnectThread = NewKWThread<TReconnectThread>(*this);
    FDisconnectThreadPool =
        Create<TKWLimitedThreadPool, IKWThreadPool>(16, "TKWVideoMonitoring.FDisconnectThreadPool");
}

// A derived class should call Shutdown in its own destructor, as TKWQuietVideoMonitoring does: by
// the time this one runs, the derived overrides that sessions and callbacks need are gone. The
// second call then does nothing.
TKWVideoMonitoring::~TKWVideoMonitoring() { Shutdown(); }

// Ends the threads in the order in which they feed each other. The first Stop refuses new
// subscriptions and ends the cameras, then the pool's server calls and the queued items finish,
// and the second Stop takes what those left. The reconnect thread ends after that, and the pool is
// waited for once more.
void TKWVideoMonitoring::Shutdown() {
    std::call_once(FShutdown, [this] {
        DebugPrint("TKWVideoMonitoring.Destroying...");
        Stop();
        FDisconnectThreadPool->WaitFor(-1);
        FProcessThread->Shutdown();
        Stop();  // whatever the last queued items started
        FConnectThread->Terminate();
        FConnectThread->WaitFor();
        FDisconnectThreadPool->WaitFor(-1);
        DebugPrint("TKWVideoMonitoring.Destroyed");
    });
}

// Ends all cameras and returns when their sessions have stopped. The list is emptied under its
// lock but the cameras are stopped outside it, since stopping can wait for a server and other
// threads look up cameras meanwhile.
void TKWVideoMonitoring::Stop() {
    SetOnVideoFrameReadCallback(nullptr);
    std::vector<std::shared_ptr<TCameraItem>> items;
    {
        std::lock_guard<std::recursive_mutex> guard(FCameraListLock);
        // Changed under the same lock as the list, so a queued subscribe either has its camera in
        // the list already or sees that the monitoring has stopped.
        FStarted = false;
        for (auto& [id, item] : FCameraList) items.push_back(item);
        FCameraList.clear();
    }
    if (items.empty()) return;
    // Up to 32 cameras stop side by side, so that one slow server does not add its time to that of
    // all the others.
    IPtr<IKWThreadPool> pool = Create<TKWLimitedThreadPool, IKWThreadPool>(32, "TKWVideoMonitoring.Stop");
    for (auto item = items.rbegin(); item != items.rend(); ++item)
        pool->QueueWorkItem([camera = *item] { camera->Stop(); }, "TKWVideoMonitoring.Stop.StopCameraItem");
    pool->WaitFor(-1);
    pool->Shutdown(true);
    // Lets go of the camera items. One that nothing else holds is destroyed here, which ends its
    // reader threads.
    items.clear();
}

void TKWVideoMonitoring::Queue(std::function<void()> AItem) { FProcessThread->Add(std::move(AItem)); }

// Returns when the items queued before this call have run. Must not be called from a queued item,
// as the process thread would then wait for itself.
void TKWVideoMonitoring::Flush() {
    TWinEvent done{true, false};
    Queue([&done] { done.SetEvent(); });
    WaitForSingleObject(done, INFINITE);
}

void TKWVideoMonitoring::AddToReconnect(const TGUID& ACameraID, TKWStreamUsageType AUsage) {
    FConnectThread->AddCamera(ACameraID, AUsage);
}

// Adds up in 64 bits and caps the result at INT32_MAX, so many fast cameras cannot turn the sum
// negative. A sub-item that had no data for 3000 ms adds 0.
int32_t TKWVideoMonitoring::GetInboundSpeedInBps() {
    int64_t total = 0;
    std::lock_guard<std::recursive_mutex> guard(FCameraListLock);
    for (auto& [id, camera] : FCameraList)
        for (TKWStreamUsageType usage : {suMonitoring, suMonitoringLow, suRecording})
            total += camera->GetStream(usage).InboundSpeedInBps();
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

void TKWVideoMonitoring::SetOnVideoFrameReadCallback(TKWVideoStreamReadEvent AOnVideoFrameRead) {
    std::lock_guard<std::mutex> guard(FReadEventLock);
    FOnVideoFrameRead = std::move(AOnVideoFrameRead);
}

// The shared pointer keeps the item alive for the caller even when a Stop empties the list right
// after.
std::shared_ptr<TKWVideoMonitoring::TCameraItem> TKWVideoMonitoring::FindCameraItem(const TGUID& ACameraID) {
    std::lock_guard<std::recursive_mutex> guard(FCameraListLock);
    auto found = FCameraList.find(ACameraID);
    return found == FCameraList.end() ? nullptr : found->second;
}

// Sessions enter their stream ID in this list while connected. The entry holds the camera weakly,
// so it does not keep one alive; null is returned for an ID no longer in use or a camera already
// gone.
std::shared_ptr<TKWVideoMonitoring::TCameraSubItem> TKWVideoMonitoring::FindSubItemByStream(const TGUID& AStreamID) {
    std::lock_guard<std::mutex> guard(FCameraStreamListLock);
    auto found = FCameraStreamList.find(AStreamID);
    if (found == FCameraStreamList.end()) return nullptr;
    std::shared_ptr<TCameraItem> camera = found->second.first.lock();
    // Shares the camera item's lifetime.
    return camera ? std::shared_ptr<TCameraSubItem>(camera, &camera->GetStream(found->second.second)) : nullptr;
}

// Goes by camera and usage and not by stream ID. A stream whose subscription has not yet been
// carried out may find no camera; it then gets null.
std::shared_ptr<TKWVideoMonitoring::TCameraSubItem> TKWVideoMonitoring::SubItemOfStream(const IKWVideoStreamPtr& AStream) {
    std::shared_ptr<TCameraItem> camera = AStream ? FindCameraItem(AStream->GetCameraID()) : nullptr;
    if (!camera) return nullptr;
    // Shares the camera item's lifetime.
    return std::shared_ptr<TCameraSubItem>(camera, &camera->GetStream(AStream->GetUsage()));
}

// Returns the stream at once, while it joins its camera later on the process thread, so the first
// frames can come before or after the caller has the result. Without a started monitoring the
// stream is made but never joins a camera.
IKWVideoStreamPtr TKWVideoMonitoring::SubscribeVideoStream(const TGUID& ASiteID, const TGUID& ACameraID, double,
                                                           int32_t ATargetWidth, int32_t ATargetHeight,
                                                           TKWVideoStreamReadEvent AOnRead, TKWStreamUsageType AUsage,
                                                           uint8_t APriority, bool ASkipIfSystemOverloaded,
                                                           bool ASkipPreAlarmFrames) {
    DebugPrintProcMsgFmt("SUBSCRIBE: SiteID=%s CameraID=%s/%s",
                         {ASiteID.ToString(), ACameraID.ToString(), UsageName(AUsage)});
    IKWVideoStreamPtr stream(Create<TKWVideoStream>(this, ASiteID, ACameraID, ATargetWidth, ATargetHeight,
                                                    std::move(AOnRead), APriority, AUsage, ASkipIfSystemOverloaded,
                                                    ASkipPreAlarmFrames));
    if (FStarted)
        Queue([this, stream] {
            std::shared_ptr<TCameraItem> camera;
            {
                // Looked at under the list's lock: a Stop between the look and the insertion
                // would leave a camera nobody stops.
                std::lock_guard<std::recursive_mutex> guard(FCameraListLock);
                // Asked again here because a Stop may have come between the queuing and this item.
                if (!FStarted) return;
                auto& entry = FCameraList[stream->GetCameraID()];
                if (!entry) entry = std::make_shared<TCameraItem>(*this, stream->GetSiteID(), stream->GetCameraID());
                camera = entry;
            }
            // Outside the camera-list lock: the replay to the new stream runs its callbacks, which
            // may call this interface. Changes of streams are this thread's alone, so no other
            // subscribe or unsubscribe comes between; a Stop meanwhile ends the item with its
            // last reference.
            camera->GetStream(stream->GetUsage()).AddStream(stream);
        });
    return stream;
}

// The callback is cleared at once on the caller's thread, the slower removal is queued. From one
// caller it runs after the subscribe queued before it, so the stream is not removed before it was
// added. The sub-item is stopped only when no stream is left for it to serve.
void TKWVideoMonitoring::UnsubscribeVideoStream(const IKWVideoStreamPtr& AStream) {
    TKWVideoStream* stream = StreamObject(AStream);
    if (!stream) return;
    DebugPrintProcMsgFmt("UNSUBSCRIBE: SiteID=%s Camera=%s/%s (%s)",
                         {AStream->GetSiteID().ToString(), AStream->GetCameraName(), UsageName(AStream->GetUsage()),
                          AStream->GetCameraID().ToString()});
    stream->ClearReadEvent();
    Queue([this, AStream] {
        std::shared_ptr<TCameraSubItem> sub = SubItemOfStream(AStream);
        if (sub && sub->RemoveStream(AStream)) sub->Stop(false);
    });
}

// Recording streams have no say in the resolution and are ignored, as is an unchanged size. The
// stream takes the new size here, while the sub-item's comparison of its streams runs on the
// process thread.
void TKWVideoMonitoring::SetTargetResolution(const IKWVideoStreamPtr& AStream, int32_t AWidth, int32_t AHeight) {
    TKWVideoStream* stream = StreamObject(AStream);
    if (!stream || stream->GetUsage() == suRecording) return;
    // The lock is taken again by the lookup below, which is why the camera list's mutex is
    // recursive.
    std::lock_guard<std::recursive_mutex> guard(FCameraListLock);
    if (stream->GetTargetWidth() == AWidth && stream->GetTargetHeight() == AHeight) return;
    stream->SetTarget(AWidth, AHeight);
    if (std::shared_ptr<TCameraSubItem> sub = SubItemOfStream(AStream))
        Queue([sub] { sub->UpdateTargetResolution(); });
}

void TKWVideoMonitoring::SetMotionInfo(const IKWVideoStreamPtr& AStream, const TGUID& ADetectorID, bool AEnabled) {
    TKWVideoStream* stream = StreamObject(AStream);
    if (!stream) return;
    std::lock_guard<std::recursive_mutex> guard(FCameraListLock);
    // Nothing is queued when the detector was already in the wanted state, which saves a request
    // to the server.
    if (!stream->SetMotionInfo(ADetectorID, AEnabled)) return;
    if (std::shared_ptr<TCameraSubItem> sub = SubItemOfStream(AStream)) Queue([sub] { sub->UpdateMotionInfo(); });
}

void TKWVideoMonitoring::SetMotionInfo(const IKWVideoStreamPtr& AStream, const std::vector<TGUID>& ADetectorIDs) {
    TKWVideoStream* stream = StreamObject(AStream);
    if (!stream) return;
    std::lock_guard<std::recursive_mutex> guard(FCameraListLock);
    stream->SetMotionInfos(ADetectorIDs);
    if (std::shared_ptr<TCameraSubItem> sub = SubItemOfStream(AStream)) Queue([sub] { sub->UpdateMotionInfo(); });
}

std::vector<TGUID> TKWVideoMonitoring::GetEnabledMotionInfos(const IKWVideoStreamPtr& AStream) {
    TKWVideoStream* stream = StreamObject(AStream);
    if (!stream) return {};
    std::lock_guard<std::recursive_mutex> guard(FCameraListLock);
    return stream->GetMotionInfos();
}

// Restarts the camera on the process thread, in turn with changes of streams. Start then asks for
// the profile equality again and finds which usages may share a stream now.
void TKWVideoMonitoring::CameraDualStreamChanged(const TGUID& ACameraID) {
    if (std::shared_ptr<TCameraItem> camera = FindCameraItem(ACameraID)) Queue([camera] { camera->Restart(); });
}

// For a camera that is not monitored it returns false and leaves AAttempts as it was.
bool TKWVideoMonitoring::GetReconnectAttempts(const TGUID& ACameraID, TKWStreamUsageType AUsage, TTCPAttempts& AAttempts) {
    std::shared_ptr<TCameraItem> camera = FindCameraItem(ACameraID);
    if (!camera) return false;
    AAttempts = camera->GetStream(AUsage).Attempts();
    return true;
}

TKWVideoMonitoring::TProfileEquality TKWVideoMonitoring::GetCameraProfileEquality(const TGUID& ACameraID) {
    TProfileEquality equality;
    equality.IsMonitoringLowEqualToMonitoringProfile = GetIsMonitoringLowEqualToMonitoringProfile(ACameraID);
    equality.IsMonitoringLowEqualToRecordingProfile = GetIsMonitoringLowEqualToRecordingProfile(ACameraID);
    equality.IsRecordingEqualToMonitoringProfile = GetIsRecordingEqualToMonitoringProfile(ACameraID);
    return equality;
}

bool TKWVideoMonitoring::HasSession(const TGUID& ACameraID, TKWStreamUsageType AUsage) {
    std::shared_ptr<TCameraItem> camera = FindCameraItem(ACameraID);
    return camera && camera->GetStream(AUsage).Session();
}

// Lists the live usages only, without recording. A sub-item that has no streams of its own but
// serves another usage counts too, because HasStreams looks at the shared list. The results keep
// their camera items alive.
std::vector<std::shared_ptr<TKWVideoMonitoring::TCameraSubItem>> TKWVideoMonitoring::GetMonitoredCameraSubItems() {
    std::vector<std::shared_ptr<TCameraSubItem>> result;
    std::lock_guard<std::recursive_mutex> guard(FCameraListLock);
    for (auto& [id, camera] : FCameraList)
        for (TKWStreamUsageType usage : {suMonitoring, suMonitoringLow})
            if (camera->GetStream(usage).HasStreams())
                result.emplace_back(camera, &camera->GetStream(usage));
    return result;
}

// The way in for each datagram. It only finds the sub-item and queues the data there, so the
// stream reader's thread is not held up by decoding or subscribers.
void TKWVideoMonitoring::OnRead(const TKWStreamData& AStreamData) {
    if (!FStarted || ApplicationTerminated()) return;
    // Datagrams of a stream no session uses (any more) are dropped.
    if (std::shared_ptr<TCameraSubItem> sub = FindSubItemByStream(AStreamData.StreamID)) sub->QueueStreamData(AStreamData);
}

void TKWVideoMonitoring::OnTCPConnect(const TGUID& AStreamID) {
    // Off the stream reader's thread: starting the stream is a server call.
    FDisconnectThreadPool->QueueWorkItem(
        [this, AStreamID] {
            if (!FStarted || ApplicationTerminated()) return;
            std::shared_ptr<TCameraSubItem> sub = FindSubItemByStream(AStreamID);
            if (!sub) return;
            TCameraSessionPtr session = sub->Session();
            // The work may start late, when the session has already been replaced; the stream ID
            // tells whether this connection is still the current one.
            if (!session || session->GetStreamID() != AStreamID) return;
            try {
                // Runs without the sub-item's lock, as a slow server would otherwise hold up the
                // frames and the other callers of this sub-item.
                session->StartStream();
                SignalCameraCompressionChanged(false);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
                const std::string refusal = RefusalOf(e);
                TWriteLock lock(*sub);
                // The session may have changed during the server call. A failure of the old one
                // must not take down its successor.
                if (sub->FSession != session) return;
                // Queued before the session is ended, so the subscribers get the reason for the
                // loss ahead of what the reconnect brings.
                if (!refusal.empty()) sub->Refused(refusal);
                sub->ReconnectNeeded(false);
            }
        },
        "TKWVideoMonitoring.OnTCPConnect");
}

void TKWVideoMonitoring::OnTCPDisconnect(const TGUID& AStreamID) {
    if (ApplicationTerminated()) return;
    FDisconnectThreadPool->QueueWorkItem(
        [this, AStreamID] {
            if (ApplicationTerminated()) return;
            std::shared_ptr<TCameraSubItem> sub = FindSubItemByStream(AStreamID);
            if (!sub) return;
            TWriteLock lock(*sub);
            // A disconnect of an earlier connection can arrive after the next one has begun and is
            // ignored then.
            if (!sub->FSession || sub->FSession->GetStreamID() != AStreamID) return;
            // Queued ahead of the reconnect, whose StopDirect ends the current run. The loss sends
            // that run's waiting frames first and then itself, so the streams see the last
            // pictures before the signal goes.
            sub->ConnectionLost();
            sub->ReconnectNeeded(true);
        },
        "TKWVideoMonitoring.OnTCPDisconnect");
}

// ---------------------------------------------------------------- camera item

TKWVideoMonitoring::TCameraItem::TCameraItem(TKWVideoMonitoring& AVideoMonitoring, const TGUID& ASiteID,
                                             const TGUID& ACameraID)
    : FVideoMonitoring(AVideoMonitoring),
      FSiteID(ASiteID),
      FCameraID(ACameraID),
      FProfileEquality(AVideoMonitoring.GetCameraProfileEquality(ACameraID)),
      FLastLogImproperIFrameDistanceTick(AVideoMonitoring.Tick() - 86400000u) {
    // One sub-item per usage, at the index of its value. The report tick set a day back in the
    // initializers makes the first improper key-frame distance due at once.
    for (int usage = 0; usage < 3; ++usage)
        FSubItems[usage] = std::make_shared<TCameraSubItem>(*this, static_cast<TKWStreamUsageType>(usage));
}

// The sessions stop before the reader threads, so that less new data comes in meanwhile. The
// threads end here, while the camera item is whole, because the sub-items ask it for its name and
// IDs.
TKWVideoMonitoring::TCameraItem::~TCameraItem() {
    Stop();
    for (auto& sub : FSubItems) sub->EndReaderThread();
}

// Starts what has streams. If the profiles have changed since the last start, the sessions are
// stopped first and the new answers stored afterwards, so that each usage then picks its serving
// sub-item by the new state.
void TKWVideoMonitoring::TCameraItem::Start() {
    const TProfileEquality equality = FVideoMonitoring.GetCameraProfileEquality(FCameraID);
    bool changed;
    {
        std::lock_guard<std::mutex> guard(FProfileLock);
        changed = !(equality == FProfileEquality);
    }
    // Usages that shared a stream may no longer (or now may): every session starts anew.
    if (changed)
        for (auto& sub : FSubItems) sub->StopDirect(true);
    {
        std::lock_guard<std::mutex> guard(FProfileLock);
        FProfileEquality = equality;
    }
    // A sub-item that is served by another one passes its start on; one without streams opens no
    // session.
    for (auto& sub : FSubItems) sub->Start();
}

TKWVideoMonitoring::TProfileEquality TKWVideoMonitoring::TCameraItem::ProfileEquality() {
    std::lock_guard<std::mutex> guard(FProfileLock);
    return FProfileEquality;
}

// Stops each sub-item's own session directly. The way over the serving sub-item would keep a
// shared session going while other usages still had streams.
void TKWVideoMonitoring::TCameraItem::Stop() {
    for (auto& sub : FSubItems) sub->StopDirect(true);
}

void TKWVideoMonitoring::TCameraItem::Restart() {
    Stop();
    Start();
}

std::string TKWVideoMonitoring::TCameraItem::GetCameraName() {
    std::lock_guard<std::mutex> guard(FNameLock);
    return FCameraName;
}

void TKWVideoMonitoring::TCameraItem::SetCameraName(const std::string& AName) {
    std::lock_guard<std::mutex> guard(FNameLock);
    FCameraName = AName;
}

// Counts the meter's verdicts of a camera and reports them in bundles: once a day, or every two
// hours once more than 4999 have gathered. With 4999 counted the next report waits for the full
// 86400000 ms, with 5000 only for 7200000. The count starts again at 0 with each report.
void TKWVideoMonitoring::TCameraItem::LogImproperIFrameDistanceValue() {
    int32_t count = 0;
    {
        std::lock_guard<std::mutex> guard(FReportLock);
        // The cap keeps a camera that is never reported from overflowing the counter.
        if (FImproperIFrameDistanceCount < 1000000000) ++FImproperIFrameDistanceCount;
        const uint32_t period = FImproperIFrameDistanceCount > 4999 ? 7200000u : 86400000u;
        if (uint32_t(FVideoMonitoring.Tick() - FLastLogImproperIFrameDistanceTick) < period) return;
        count = FImproperIFrameDistanceCount;
        FLastLogImproperIFrameDistanceTick = FVideoMonitoring.Tick();
        FImproperIFrameDistanceCount = 0;
    }
    FVideoMonitoring.LogImproperIFrameDistance(FCameraID, count);
}

// ---------------------------------------------------------------- sub-item

TKWVideoMonitoring::TCameraSubItem::TCameraSubItem(TCameraItem& ACameraItem, TKWStreamUsageType AUsage)
    : FCameraItem(ACameraItem),
      FVideoMonitoring(ACameraItem.Monitoring()),
      FStreamUsage(AUsage),
      FIFrameDistanceMeter(ACameraItem.Monitoring().FClock.Tick),
      FInboundSpeedTick(ACameraItem.Monitoring().Tick() - 3000),
      FLastSpeedTick(ACameraItem.Monitoring().Tick() + 3000),
      FFPSMeter(Create<TKWAverageSpeedMeter, IKWAverageSpeedMeter>(3000)),
      FPool(Create<TKWVideoFramePool, IKWVideoFramePool>(KWVideoFramePoolSubItemCapacity)) {}

// Ends the reader thread first, then sends what the last run still held from this thread. It uses
// TakeRunLocked and not EndRunsLocked, which would make a new reader thread.
TKWVideoMonitoring::TCameraSubItem::~TCameraSubItem() {
    EndReaderThread();
    {
        TWriteLock lock(*this);
        TakeRunLocked();
    }
    DeliverEndedRuns();
}

// Needs the write lock. Packs the current run, the one before it and the frames waiting for their
// place into one ended run, and leaves all three empty. False means there was nothing to end.
bool TKWVideoMonitoring::TCameraSubItem::TakeRunLocked() {
    if (FRun.empty() && FPreviousRun.empty() && FHeldForOrder.empty()) return false;
    TEndedRun run;
    run.Held = std::move(FHeldForOrder);
    // The last frame in decoding order, which is where the decoder has to give out what it holds
    // back.
    if (!FRun.empty()) run.Last = FRun.back();
    run.Linked = std::move(FPreviousRun);
    run.Linked.insert(run.Linked.end(), FRun.begin(), FRun.end());
    // The streams of this moment are kept with the frames: whoever joins before they are sent does
    // not get pictures from a run that ended earlier.
    if (!run.Held.empty()) run.Streams = GetStreamList();
    FHeldForOrder.clear();
    FPreviousRun.clear();
    FRun.clear();
    FEndedRuns.push_back(std::move(run));
    // Lets DeliverEndedRuns see without the lock that there is something to send.
    FRunsEnded = true;
    return true;
}

void TKWVideoMonitoring::TCameraSubItem::EndRunsLocked() {
    if (!TakeRunLocked()) return;
    // The reader thread sends them after what it has queued (a loss of signal among it sends
    // them first): the frames of a sub-item go out from one thread, in order.
    const std::string name = GetCameraName();
    std::lock_guard<std::mutex> guard(FThreadLock);
    if (!FThread) FThread = std::make_unique<TReaderThread>(*this, name);
    FThread->RunsEnded();
}

// Needs the write lock. Frees the memory of the previous run early, before the next key frame
// would do so, once IsRunUnused agrees. The frames are handed to the caller, who releases them
// after unlocking.
void TKWVideoMonitoring::TCameraSubItem::LetGoUnusedRunLocked(std::vector<IKWVideoFramePtr>& AUnused) {
    // Without a key frame at the front the current run may still build on the previous one, and an
    // ended run still to be sent may hold its frames; both leave everything as it is.
    if (FPreviousRun.empty() || FRun.empty() || !FRun.front()->GetIsKeyFrame() || !FEndedRuns.empty()) return;
    // A frame still waiting for its place goes out yet: its run stays.
    for (const IKWVideoFramePtr& f : FHeldForOrder)
        if (std::find(FPreviousRun.begin(), FPreviousRun.end(), f) != FPreviousRun.end()) return;
    if (!TKWVideoFrame::IsRunUnused(FPreviousRun, FRun.front())) return;
    for (const IKWVideoFramePtr& f : FPreviousRun)
        if (auto* own = dynamic_cast<TKWVideoFrame*>(f.Get())) own->SetDecodedNext(nullptr);
    // The key frame holds the last frame of the run before it; without this the run would stay in
    // memory in spite of the release.
    FRun.front()->ReleaseDecodersReferenceFrame();
    AUnused = std::move(FPreviousRun);
    // A vector that was moved from has no promised content, so it is emptied explicitly.
    FPreviousRun.clear();
}

// Sends the runs that ended since the last call. They are collected under the lock and sent
// without it, because sending runs the subscribers' callbacks. The flag spares the lock in the
// usual case of none.
void TKWVideoMonitoring::TCameraSubItem::DeliverEndedRuns() {
    if (!FRunsEnded.load()) return;
    std::vector<TEndedRun> runs;
    {
        TWriteLock lock(*this);
        TakeEndedRunsLocked(runs);
    }
    SendEndedRuns(runs);
}

void TKWVideoMonitoring::TCameraSubItem::TakeEndedRunsLocked(std::vector<TEndedRun>& ARuns) {
    if (FEndedRuns.empty()) return;
    ARuns.insert(ARuns.end(), std::make_move_iterator(FEndedRuns.begin()), std::make_move_iterator(FEndedRuns.end()));
    FEndedRuns.clear();
    FRunsEnded = false;
    // Stamped at the moment of leaving, under the lock that guards FLastFrameTime, so these frames
    // stay ahead of whatever is stamped next.
    for (const TEndedRun& run : ARuns)
        for (const IKWVideoFramePtr& f : run.Held) StampInOrder(f, FLastFrameTime);
}

void TKWVideoMonitoring::TCameraSubItem::SendEndedRuns(const std::vector<TEndedRun>& ARuns) {
    for (const TEndedRun& run : ARuns) {
        // The decoder gives out what it holds back with the run's last block: the waiting
        // frames' pictures come as a subscriber decodes them.
        if (auto* last = dynamic_cast<TKWVideoFrame*>(run.Last.Get())) last->SetEndsRun();
        for (const IKWVideoFramePtr& f : run.Held) {
            if (run.Streams.empty()) break;
            try {
                Deliver(f, run.Streams);
            } catch (const std::exception& e) {
                // One frame that a subscriber fails on does not keep back the rest of the run, nor
                // the release of its links below.
                DebugPrintProcException(e);
            }
        }
        // The links point forward and the references back: let go, or the frames keep each other.
        for (const IKWVideoFramePtr& f : run.Linked)
            if (auto* own = dynamic_cast<TKWVideoFrame*>(f.Get())) own->SetDecodedNext(nullptr);
    }
}

// The thread is moved out under FThreadLock but joined without it: an item under way may need that
// lock itself, for instance when a stop from the server leads through ReconnectNeeded to
// EndRunsLocked.
void TKWVideoMonitoring::TCameraSubItem::EndReaderThread() {
    std::unique_ptr<TReaderThread> thread;
    {
        std::lock_guard<std::mutex> guard(FThreadLock);
        thread = std::move(FThread);
    }
    thread.reset();
    // What the thread had still queued to send is sent here, no thread sending beside it.
    DeliverEndedRuns();
}

TGUID TKWVideoMonitoring::TCameraSubItem::GetStreamID() {
    TReadLock lock(*this);
    return FSession ? FSession->GetStreamID() : TGUID{};
}

TSize TKWVideoMonitoring::TCameraSubItem::GetTargetResolution() {
    TReadLock lock(*this);
    return FTargetResolution;
}

std::vector<TGUID> TKWVideoMonitoring::TCameraSubItem::GetMotionInfoEnabled() {
    std::lock_guard<std::mutex> guard(FMotionInfoLock);
    return FMotionInfoEnabled;
}

// Looks at the list this sub-item has to serve, which includes the streams of other usages when
// the profiles are equal.
bool TKWVideoMonitoring::TCameraSubItem::HasStreams() {
    std::lock_guard<std::mutex> guard(FStreamsLock);
    return !StreamListLocked().empty();
}

std::vector<IKWVideoStreamPtr> TKWVideoMonitoring::TCameraSubItem::GetStreamList() {
    std::lock_guard<std::mutex> guard(FStreamsLock);
    return StreamListLocked();
}

// Needs FStreamsLock, which guards both the lists and FProfileEquality. If recording equals live
// but the low resolution does not, the live sub-item answers with the list of live and recording
// streams together. The low-resolution sub-item serves no other usage and answers with its own
// streams.
const std::vector<IKWVideoStreamPtr>& TKWVideoMonitoring::TCameraSubItem::StreamListLocked() const {
    const TProfileEquality& e = FProfileEquality;
    switch (FStreamUsage) {
        case suMonitoring:
            if (e.IsRecordingEqualToMonitoringProfile)
                return e.IsMonitoringLowEqualToMonitoringProfile ? FMonitoringAndMonitoringLowAndRecording
                                                                 : FMonitoringAndRecording;
            return e.IsMonitoringLowEqualToMonitoringProfile ? FMonitoringAndMonitoringLow : FStreams;
        case suRecording:
            return e.IsMonitoringLowEqualToRecordingProfile ? FMonitoringLowAndRecording : FStreams;
        default:
            return FStreams;
    }
}

// Finds the sub-item whose session brings this usage's frames. Recording may lean on live, the low
// resolution on live or else on recording; live serves itself. If the low resolution equals only
// recording, its sub-item opens no session and the recording one feeds its streams.
TKWVideoMonitoring::TCameraSubItem& TKWVideoMonitoring::TCameraSubItem::ServingSubItem(const TProfileEquality& AEquality) {
    if (FStreamUsage == suRecording && AEquality.IsRecordingEqualToMonitoringProfile)
        return FCameraItem.GetStream(suMonitoring);
    if (FStreamUsage == suMonitoringLow) {
        if (AEquality.IsMonitoringLowEqualToMonitoringProfile) return FCameraItem.GetStream(suMonitoring);
        if (AEquality.IsMonitoringLowEqualToRecordingProfile) return FCameraItem.GetStream(suRecording);
    }
    return *this;
}

// Names the combined lists that a usage's streams belong to, each with the sub-item that owns it.
// A recording stream, for example, goes into one list of the recording sub-item and two of the
// live one. The lists are kept up whatever the profiles are now, so a change of profile only
// selects another list.
std::vector<std::pair<TKWVideoMonitoring::TCameraSubItem*, std::vector<IKWVideoStreamPtr>*>>
TKWVideoMonitoring::TCameraSubItem::SharedListsOf(TKWStreamUsageType AUsage) {
    TCameraSubItem& live = FCameraItem.GetStream(suMonitoring);
    TCameraSubItem& recording = FCameraItem.GetStream(suRecording);
    switch (AUsage) {
        case suMonitoring:
            return {{&live, &live.FMonitoringAndRecording}, {&live, &live.FMonitoringAndMonitoringLow},
                    {&live, &live.FMonitoringAndMonitoringLowAndRecording}};
        case suMonitoringLow:
            return {{&recording, &recording.FMonitoringLowAndRecording}, {&live, &live.FMonitoringAndMonitoringLow},
                    {&live, &live.FMonitoringAndMonitoringLowAndRecording}};
        default:
            return {{&recording, &recording.FMonitoringLowAndRecording}, {&live, &live.FMonitoringAndRecording},
                    {&live, &live.FMonitoringAndMonitoringLowAndRecording}};
    }
}

namespace {
// Behind every stream of equal or higher priority.
void InsertByPriority(std::vector<IKWVideoStreamPtr>& AList, const IKWVideoStreamPtr& AStream) {
    // With priorities 5, 3, 3 and 1, a new stream of 3 goes in before the 1, so equal ones keep
    // the order of their subscription. Deliver walks the list from its end.
    const uint8_t priority = AStream->GetPriority();
    AList.insert(std::find_if(AList.begin(), AList.end(), [&](const IKWVideoStreamPtr& s) { return s->GetPriority() < priority; }),
                 AStream);
}
}  // namespace

// Adds the stream to its own list and to the shared ones, taking one lock at a time. As no two
// list locks are held together, the usages cannot block each other here.
void TKWVideoMonitoring::TCameraSubItem::DoAddStream(const IKWVideoStreamPtr& AStream) {
    {
        std::lock_guard<std::mutex> guard(FStreamsLock);
        InsertByPriority(FStreams, AStream);
    }
    // Each shared list is held under the lock of the sub-item that owns it.
    for (auto [owner, list] : SharedListsOf(FStreamUsage)) {
        std::lock_guard<std::mutex> guard(owner->FStreamsLock);
        InsertByPriority(*list, AStream);
    }
}

void TKWVideoMonitoring::TCameraSubItem::DoRemoveStream(const IKWVideoStreamPtr& AStream) {
    {
        std::lock_guard<std::mutex> guard(FStreamsLock);
        std::erase(FStreams, AStream);
    }
    // Each shared list is held under the lock of the sub-item that owns it.
    for (auto [owner, list] : SharedListsOf(FStreamUsage)) {
        std::lock_guard<std::mutex> guard(owner->FStreamsLock);
        std::erase(*list, AStream);
    }
}

TKWVideoMonitoring::TCameraSessionPtr TKWVideoMonitoring::TCameraSubItem::Session() {
    TReadLock lock(*this);
    return FSession;
}

TKWVideoMonitoring::TTCPAttempts TKWVideoMonitoring::TCameraSubItem::Attempts() {
    TReadLock lock(*this);
    return FTCP;
}

// Opens a session for this sub-item, or for the one that serves it. The first look avoids the
// write lock when there is nothing to do; it is repeated under the lock, as two threads may start
// the same sub-item.
void TKWVideoMonitoring::TCameraSubItem::Start() {
    if (Session() || !FVideoMonitoring.IsCameraRealTimeMonitoringSupported(GetCameraID())) return;
    std::unique_ptr<TReaderThread> detached;
    TCameraSubItem* serving = this;
    {
        TWriteLock lock(*this);
        if (FSession) return;
        CopyProfileEquality();
        serving = &ServingSubItem(FProfileEquality);
        if (serving != this) {
            // Another usage's stream brings these frames: this sub-item reads nothing itself.
            std::lock_guard<std::mutex> guard(FThreadLock);
            detached = std::move(FThread);
        } else {
            StartSession();
        }
    }
    // The detached thread ends outside the lock; the serving sub-item starts under its own.
    detached.reset();
    // The serving sub-item looks up its own server in turn, so a chain of equal profiles is
    // followed to its end.
    if (serving != this) serving->Start();
}

// Copies the camera's answers to where StreamListLocked reads them. The camera's lock is released
// before this sub-item's list lock is taken.
void TKWVideoMonitoring::TCameraSubItem::CopyProfileEquality() {
    const TProfileEquality equality = FCameraItem.ProfileEquality();
    std::lock_guard<std::mutex> guard(FStreamsLock);
    FProfileEquality = equality;
}

// Called with the write lock held. Without streams, or when CreateSession gives no session,
// nothing is started and no retry is planned.
void TKWVideoMonitoring::TCameraSubItem::StartSession() {
    if (!HasStreams()) return;
    // Lets the first datagram of the new session be logged again.
    FFrameReceived = false;
    try {
        FSession = FVideoMonitoring.CreateSession(*this);
        if (!FSession) return;
        // Given before the start, so the session knows the wanted detectors by the time its
        // connection is up.
        FSession->UpdateMotionInfo(GetMotionInfoEnabled());
        FSession->Start();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        if (const std::string refusal = RefusalOf(e); !refusal.empty()) Refused(refusal);
        // Clears away a session that was made but did not start, counts the failed attempt and
        // plans the next one.
        ReconnectNeeded(false);
    }
}

// Called when this usage has no streams left. It finds the sub-item that really holds the session,
// which may belong to another usage.
void TKWVideoMonitoring::TCameraSubItem::Stop(bool AForceDropConnection) {
    TCameraSubItem* serving;
    {
        TWriteLock lock(*this);
        CopyProfileEquality();
        serving = &ServingSubItem(FProfileEquality);
    }
    // The shared session goes only with the last stream it serves: the other usages' streams still
    // watch it.
    if (serving != this && serving->HasStreams()) return;
    serving->StopDirect(AForceDropConnection);
}

// Ends this sub-item's own session, if it has one. Taking the session out under the lock means a
// second caller finds none, so its Stop runs once.
void TKWVideoMonitoring::TCameraSubItem::StopDirect(bool AForceDropConnection) {
    TCameraSessionPtr session;
    {
        TWriteLock lock(*this);
        if (!FSession) return;
        // Frame IDs of the next session need not continue those of this one, so its first frame
        // sets the count anew.
        FFrameIDResyncRequired = true;
        session = std::move(FSession);
        FSession = nullptr;
        // References and key-frame distance belong to the ended stream. Frames of the next one
        // must not build on them, so they have to begin with a key frame.
        FLastReferenceFrames.Clear();
        FIFrameDistanceMeter.Restart();
        EndRunsLocked();
    }
    session->Stop(AForceDropConnection);
}

// Ends the session and plans the next attempt. A lost connection begins again at attempt 1 with a
// wait of 4 seconds, while failed connects count up: the 16th waits 10 seconds, the 41st 60.
void TKWVideoMonitoring::TCameraSubItem::ReconnectNeeded(bool AConnectionLost) {
    DebugPrint(AConnectionLost ? "TCameraSubItem.ReconnectNeeded: Connection LOST"
                               : "TCameraSubItem.ReconnectNeeded: Connect FAILED");
    // Comes before the listing, because the reconnect thread passes over a sub-item that still has
    // a session.
    StopDirect(true);
    {
        TWriteLock lock(*this);
        if (AConnectionLost)
            FTCP.AttemptCounter = 1;
        else if (FTCP.AttemptCounter != INT32_MAX)
            ++FTCP.AttemptCounter;
        FTCP.WaitInSeconds = WaitInSecondsOfAttempt(FTCP.AttemptCounter);
    }
    FVideoMonitoring.AddToReconnect(GetCameraID(), FStreamUsage);
}

// Needs the write lock. Collects what a joining stream has to decode to reach the current picture,
// by following the references back from the newest frame.
std::vector<IKWVideoFramePtr> TKWVideoMonitoring::TCameraSubItem::ReplayChain() {
    std::vector<IKWVideoFramePtr> chain;
    for (IKWVideoFramePtr f = FLastVideoFrame; f; f = f->GetReferenceFrame()) {
        // A frame that cannot be shown is not replayed, nor what it depends on.
        if (f->GetOriginalWidth() == 0) break;
        chain.push_back(f);
    }
    // As the streams got them: in display order, without those still waiting for their place.
    std::erase_if(chain, [this](const IKWVideoFramePtr& f) {
        if (std::find(FHeldForOrder.begin(), FHeldForOrder.end(), f) != FHeldForOrder.end()) return true;
        for (const TEndedRun& run : FEndedRuns)
            if (std::find(run.Held.begin(), run.Held.end(), f) != run.Held.end()) return true;
        return false;
    });
    // The walk gives newest first and decoding order differs from display order: frames of the
    // times 0, 80 and 40 are replayed as 0, 40, 80.
    std::stable_sort(chain.begin(), chain.end(), [](const IKWVideoFramePtr& a, const IKWVideoFramePtr& b) {
        return a->GetImageTime() < b->GetImageTime();
    });
    // Put last, so a stream that joins during a loss gets the last pictures and then learns that
    // the signal is gone.
    if (FLostFrame) chain.push_back(FLostFrame);
    return chain;
}

// Runs on the process thread. The write lock is held through the replay, so no new frame is placed
// in the run while the joining stream catches up.
void TKWVideoMonitoring::TCameraSubItem::AddStream(const IKWVideoStreamPtr& AVideoStream) {
    TWriteLock lock(*this);
    DoAddStream(AVideoStream);
    Start();
    UpdateTargetResolution();
    TKWVideoStream* stream = StreamObject(AVideoStream);
    if (!stream) return;
    stream->SetCameraName(GetCameraName());
    // Served by another usage's sub-item: that one's frames reach it from now on.
    if (&ServingSubItem(FProfileEquality) != this) return;
    // A stream joining a running camera sees the current picture at once.
    for (const IKWVideoFramePtr& frame : ReplayChain()) {
        try {
            // Replayed frames count as late, so a stream that skips frames on overload starts with
            // live ones instead.
            stream->DoRead(frame, true);
        } catch (const EKWVideoMonitoringDropFrame&) {
            // A frame the subscriber refuses ends the replay, as the later ones may depend on it.
            break;
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
            break;
        }
    }
}

// True tells the caller that no stream is left to serve and the session can stop. In that case the
// kept pictures go as well, or a stream joining much later would be shown an old one as current.
bool TKWVideoMonitoring::TCameraSubItem::RemoveStream(const IKWVideoStreamPtr& AVideoStream) {
    TWriteLock lock(*this);
    DoRemoveStream(AVideoStream);
    const bool none = !HasStreams();
    if (none) {
        FLastReferenceFrames.Clear();
        FIFrameDistanceMeter.Restart();
        EndRunsLocked();
        FLastVideoFrame = nullptr;
        FLostFrame = nullptr;
    }
    UpdateTargetResolution();
    return none;
}

// Updates this sub-item's detectors and then, without its lock, those of the sub-item that serves
// it, which may in turn pass the change on.
void TKWVideoMonitoring::TCameraSubItem::UpdateMotionInfo() {
    TCameraSubItem* serving = this;
    {
        TWriteLock lock(*this);
        UpdateOwnMotionInfo();
        serving = &ServingSubItem(FProfileEquality);
    }
    // A session of another usage brings this usage's frames: it asks for these detectors too.
    if (serving != this) serving->UpdateMotionInfo();
}

// Needs the write lock, as it uses FSession. Merges the detectors of the streams into one list and
// gives the session the full list, not the difference.
void TKWVideoMonitoring::TCameraSubItem::UpdateOwnMotionInfo() {
    std::vector<IKWVideoStreamPtr> streams;
    {
        std::lock_guard<std::mutex> guard(FStreamsLock);
        streams = FStreams;
        // The live sub-item asks for the detectors of every usage it may serve, the recording one
        // for those of the low-resolution streams, whatever the profile answers are now.
        if (FStreamUsage == suMonitoring)
            for (auto* list : {&FMonitoringAndRecording, &FMonitoringAndMonitoringLow, &FMonitoringAndMonitoringLowAndRecording})
                streams.insert(streams.end(), list->begin(), list->end());
        if (FStreamUsage == suRecording)
            streams.insert(streams.end(), FMonitoringLowAndRecording.begin(), FMonitoringLowAndRecording.end());
    }
    std::vector<TGUID> ids;
    for (const auto& s : streams)
        if (TKWVideoStream* stream = StreamObject(s))
            for (const TGUID& id : stream->GetMotionInfos())
                if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    {
        std::lock_guard<std::mutex> guard(FMotionInfoLock);
        FMotionInfoEnabled = ids;
    }
    if (FSession) FSession->UpdateMotionInfo(ids);
}

// Takes the largest size among this usage's own streams. With targets of 640x480 and 1920x1080 it
// becomes 1920x1080. Recording has no target of its own and is left out.
void TKWVideoMonitoring::TCameraSubItem::UpdateTargetResolution() {
    if (FStreamUsage == suRecording) return;
    bool changed = false;
    {
        TWriteLock lock(*this);
        TSize best{0, 0};
        int64_t bestPixels = -1;
        std::lock_guard<std::mutex> guard(FStreamsLock);
        for (const auto& s : FStreams)
            if (s->GetTargetResolution() > bestPixels) {
                bestPixels = s->GetTargetResolution();
                best = {s->GetTargetWidth(), s->GetTargetHeight()};
            }
        // With no streams bestPixels stays at -1 and the last resolution is kept, so a camera
        // whose viewers are gone signals no change.
        if (bestPixels >= 0 && !(best == FTargetResolution)) {
            FTargetResolution = best;
            changed = true;
        }
    }
    // Signalled after the block, so this method's own lock is released before the report starts.
    if (changed) FVideoMonitoring.SignalCameraCompressionChanged(false);
}

// The stored speed changes only when data arrives and would stay at its last value after a break,
// so after 3000 ms without any it counts as 0.
int32_t TKWVideoMonitoring::TCameraSubItem::InboundSpeedInBps() {
    if (uint32_t(FVideoMonitoring.Tick() - FInboundSpeedTick.load()) >= 3000) return 0;
    return FInboundSpeedInBps.load();
}

// Runs on the stream reader's thread, so it measures and queues and leaves the loading to the
// sub-item's own thread, which is made with the first datagram.
void TKWVideoMonitoring::TCameraSubItem::QueueStreamData(const TKWStreamData& AStreamData) {
    FInboundSpeedInBps = static_cast<int32_t>(FInboundMeter.Add(AStreamData.MessageSize));
    FInboundSpeedTick = FVideoMonitoring.Tick();
    if (!FFrameReceived.exchange(true))
        DebugPrintProcMsgFmt("FIRST FRAME SiteID=%s Camera=%s/%s (%s)",
                             {GetSiteID().ToString(), GetCameraName(), UsageName(FStreamUsage), GetCameraID().ToString()});
    // Held over the hand-over too, so the thread object cannot be detached and ended between the
    // check and the call.
    std::lock_guard<std::mutex> guard(FThreadLock);
    if (!FThread) FThread = std::make_unique<TReaderThread>(*this, GetCameraName());
    FThread->OnRead(AStreamData);
}

// Goes through the reader thread's queue instead of calling the streams directly, so the loss
// comes after the frames received before it.
void TKWVideoMonitoring::TCameraSubItem::ConnectionLost() {
    std::lock_guard<std::mutex> guard(FThreadLock);
    if (!FThread) FThread = std::make_unique<TReaderThread>(*this, GetCameraName());
    FThread->ConnectionLost();
}

// The same way as a lost connection, with the site's text along; a text that is not empty makes
// ProcessConnectionLost tell the streams again.
void TKWVideoMonitoring::TCameraSubItem::Refused(const std::string& AReason) {
    std::lock_guard<std::mutex> guard(FThreadLock);
    if (!FThread) FThread = std::make_unique<TReaderThread>(*this, GetCameraName());
    FThread->ConnectionLost(AReason);
}

// Builds the record a loss of signal would have and loads it like a received one, so the
// subscribers get a frame of the usual kind with the loss type of this monitoring.
void TKWVideoMonitoring::TCameraSubItem::ProcessConnectionLost(const std::string& AReason) {
    IKWDataPtr record = CreateKWData();
    record->WriteGUID("SiteID", GetSiteID());
    record->WriteGUID("CameraID", GetCameraID());
    record->WriteUTCTime("ImageTime", GetUTCTime());
    record->WriteString("FrameType", "LossOfSignal");
    record->WriteEnum("LossType", FVideoMonitoring.DefaultLossType());
    TGUID site, camera;
    IKWVideoFramePtr frame;
    LoadLiveVideoFrame(FPool, record, site, frame, nullptr, 0, 0, 0, false, 0, GetUTCTime(), nullptr, camera);
    if (!AReason.empty()) {
        if (auto* own = dynamic_cast<TKWVideoFrame*>(frame.Get())) own->SetLossReason(AReason);
        // Every refusal reaches the streams, not only the first loss of a row.
        TWriteLock lock(*this);
        // NotifyVideoRead drops a second loss of the same type in a row; forgetting the first lets
        // this one through.
        FLostFrame = nullptr;
    }
    NotifyVideoRead(frame);
}

// Runs on the reader thread. Turns a datagram into a frame, and decides whether it can be shown,
// before NotifyVideoRead places it.
void TKWVideoMonitoring::TCameraSubItem::ProcessStreamData(const TKWStreamData& AStreamData) {
    if (AStreamData.StreamClass == "VideoMonitoring") {
        const IKWDataPtr& data = AStreamData.Data;
        // The stream ID and the camera are compared because a stop for an earlier session may
        // still be in the queue when the next one is running.
        if (data && data->ReadString("Command") == "StopVideoMonitoringTCP" && AStreamData.StreamID == GetStreamID() &&
            data->ReadGUID("CameraID", TGUID{}) == GetCameraID()) {
            // The server ended the stream.
            TWriteLock lock(*this);
            if (FSession) ReconnectNeeded(true);
        }
        return;
    }
    if (AStreamData.StreamClass != "Video" || !AStreamData.Data || !HasStreams()) return;
    const uint32_t now = FVideoMonitoring.Tick();
    int32_t rate = static_cast<int32_t>(FBandwidthMeter.Add(AStreamData.MessageSize));
    // FLastSpeedTick begins 3000 ms ahead, so until a first frame has loaded in that time the
    // fixed rate is used in place of an average over too little data. Created at tick 10000, a
    // datagram at 10500 gives -2500 and the fixed rate; once it has loaded, the next one uses the
    // measured value.
    if (int32_t(now - FLastSpeedTick) < 0) rate = 300000;
    FFPSMeter->Add(1);
    IKWVideoFramePtr last;
    {
        TReadLock lock(*this);
        last = FLastVideoFrame;
    }
    TGUID siteID, cameraID;
    IKWVideoFramePtr frame;
    try {
        LoadLiveVideoFrame(FPool, AStreamData.Data, siteID, frame, last, FFPSMeter->GetAverageSpeedInSec(), rate,
                           AStreamData.MessageSize, FFrameIDResyncRequired.load(), FLastFrameID + 1, AStreamData.FrameTime,
                           [this](int32_t ALayer) { return FLastReferenceFrames.GetLastReferenceFrameForTemporalID(ALayer); },
                           cameraID);
        // The key frame holds the previous run's last frame itself: it may be let go with its run
        // once this frame is placed (NotifyVideoRead).
        last = nullptr;
    } catch (const std::exception& e) {
        // Counted always, logged once per sub-item; the stream goes on.
        ++FBadRecords;
        if (!FBadRecordLogged.exchange(true))
            DebugPrintProcMsgFmt("Unreadable frame record SiteID=%s Camera=%s/%s (%s): %s",
                                 {GetSiteID().ToString(), GetCameraName(), UsageName(FStreamUsage),
                                  GetCameraID().ToString(), std::string(e.what())});
        // Neither the frame ID nor the references have been touched yet, so the next record is
        // judged as if this one had not come.
        return;
    }
    FOriginalSpeedInBps = frame->GetOriginalSpeedInBps();
    FCurrentSpeedInBps = frame->GetCurrentSpeedInBps();
    FLastSpeedTick = now;
    // A frame of another site or camera still counts in the speeds above but is not shown to these
    // streams.
    const bool ours = siteID == GetSiteID() && cameraID == GetCameraID();
    if (frame->GetFrameType() == vftLossOfSignal) {
        if (ours) NotifyVideoRead(frame);
        return;
    }
    // The first frame after a restart sets the ID, even a pre-alarm one. Afterwards pre-alarm
    // frames leave it alone, since they come from before the live sequence.
    if (FFrameIDResyncRequired.exchange(false)) {
        FLastFrameID = frame->GetFrameID();
    } else if (!frame->GetIsPreAlarmFrame()) {
        FLastFrameID = frame->GetFrameID();
    }
    bool lossPending;
    {
        TReadLock lock(*this);
        lossPending = FLostFrame != nullptr;
    }
    // A frame without its reference cannot be decoded, and after a loss only a key frame starts
    // afresh. Pre-alarm frames may lack a reference, but not while a loss is pending.
    if (!frame->GetIsKeyFrame() &&
        ((!frame->GetReferenceFrame() && !frame->GetIsPreAlarmFrame()) || lossPending))
        return;
    // The age is the time since the datagram's tick, so it includes the wait in the queue. The
    // unsigned difference also holds when the tick counter wraps.
    if (uint32_t(now - AStreamData.Tick) <= kFrameAgeLimitMs && frame->GetFrame()->GetSize() > 0) {
        if (ours) NotifyVideoRead(frame);
        return;
    }
    // Too old to show: what depends on it waits for the next key frame.
    if (frame->GetIsReferenceFrame() && !frame->GetIsPreAlarmFrame())
        FLastReferenceFrames.DropReferenceFrame(frame->GetTemporalID());
}

// Places a frame in its run, finds which frames are now due in display order, and delivers them.
// State changes happen under the write lock, deliveries and releases after it, as callbacks may
// call back into the monitoring.
void TKWVideoMonitoring::TCameraSubItem::NotifyVideoRead(const IKWVideoFramePtr& AFrame) {
    // A run that ended goes out before whatever comes next.
    DeliverEndedRuns();
    const bool loss = AFrame->GetFrameType() == vftLossOfSignal;
    // Frames still queued when the session ended are dropped, but a loss of signal is what the
    // streams must hear just then.
    if (!loss && !Session()) return;
    // Pre-alarm frames go straight out, since they are no part of the live run and must not
    // disturb its references, links or order.
    if (AFrame->GetIsPreAlarmFrame()) return Deliver(AFrame);
    std::vector<IKWVideoFramePtr> ready;
    IKWVideoFramePtr runEnd;  // the last frame of the run a key frame or a loss of signal ends
    bool improper = false;
    // Runs that ended meanwhile (a stop under way when this came) go first.
    std::vector<TEndedRun> ended;
    std::vector<IKWVideoFramePtr> unused;  // the previous run, let go outside the lock
    // A lambda, so that a dropped frame can leave early while the lines after it still release old
    // frames and send the ended runs.
    const bool go = [&] {
        TWriteLock lock(*this);
        TakeEndedRunsLocked(ended);
        if (!loss && !FSession) return false;
        if (loss) {
            // A server that stays away gives a loss with each attempt; the streams hear of the
            // first, and again when its type changes.
            if (FLostFrame && FLostFrame->GetLossType() == AFrame->GetLossType()) return false;
            FLostFrame = AFrame;
            // After a loss only a key frame goes on: the frames before it are the run's last.
            if (!FRun.empty()) runEnd = FRun.back();
        } else {
            FLastVideoFrame = nullptr;
            if (FLostFrame) {
                // What came before the loss is no base for what follows, so the references go and
                // the distance begins again with the next key frame.
                FLastReferenceFrames.Clear();
                FIFrameDistanceMeter.AddLostFrame();
                FLostFrame = nullptr;
            }
            if (AFrame->GetIsKeyFrame()) {
                FLastReferenceFrames.Clear();
                FIFrameDistanceMeter.AddIFrame(AFrame->GetImageTime());
            } else {
                // After a start or a loss nothing is accepted until a key frame has come.
                if (!FIFrameDistanceMeter.HasIFrame()) return false;
                improper = FIFrameDistanceMeter.AddNonIFrameAndGetLogImproperIFrameIsRequired(AFrame->GetImageTime());
            }
            if (AFrame->GetIsReferenceFrame() || AFrame->GetIsKeyFrame()) {
                // The key frame has distance 1. From 105 on a frame is no longer kept as a
                // reference but marks its layer as dropped, so later frames of that layer find
                // none and are passed over in ProcessStreamData until a new base arrives. A chain
                // of references, and the memory it holds, thus stays bounded.
                if (FIFrameDistanceMeter.IFrameDistance() <= 104)
                    FLastReferenceFrames.SetReferenceFrame(AFrame);
                else
                    FLastReferenceFrames.DropReferenceFrame(AFrame->GetTemporalID());
            }
            FLastVideoFrame = AFrame;
            if (auto* own = dynamic_cast<TKWVideoFrame*>(AFrame.Get())) {
                if (AFrame->GetIsKeyFrame()) {
                    if (!FRun.empty()) runEnd = FRun.back();
                    // A key frame begins a new run: the run before the previous one is unlinked
                    // and released, the current one becomes the previous. The links point forward
                    // and the references back, so without unlinking the frames would keep each
                    // other alive.
                    for (const IKWVideoFramePtr& f : FPreviousRun)
                        if (auto* old = dynamic_cast<TKWVideoFrame*>(f.Get())) old->SetDecodedNext(nullptr);
                    ReleaseNewestFirst(FPreviousRun);
                    FPreviousRun = std::move(FRun);
                    FRun.clear();
                    // The key frame tells for its whole run how many frames must wait before the
                    // earliest may go out.
                    FReorderDepth = own->GetReorderDepth();
                } else if (!FRun.empty()) {
                    // Links the frames in the order of decoding, which can differ from the order
                    // they are shown in.
                    if (auto* previous = dynamic_cast<TKWVideoFrame*>(FRun.back().Get()))
                        previous->SetDecodedNext(AFrame);
                }
                FRun.push_back(AFrame);
            }
            // A key frame's previous run is looked at once its end is marked, below.
            if (!AFrame->GetIsKeyFrame()) LetGoUnusedRunLocked(unused);
        }
        // Held frames go before a loss of signal; an image frame waits for its place.
        if (!loss) {
            const TUTCTime time = AFrame->GetImageTime();
            // Frames of equal time keep the order in which they came.
            FHeldForOrder.insert(
                std::upper_bound(FHeldForOrder.begin(), FHeldForOrder.end(), time,
                                 [](TUTCTime t, const IKWVideoFramePtr& f) { return t < f->GetImageTime(); }),
                AFrame);
        }
        // With a depth of 1 and frames arriving as 0, 80, 40, 160, 120, the first waits; then 80
        // releases 0, 40 goes out itself, 160 releases 80 and 120 goes out itself: 0, 40, 80, 120.
        // With a depth of 0 each frame leaves at once, and a loss lets all of them go.
        const size_t keep = loss ? 0 : size_t(std::max(0, FReorderDepth));
        while (FHeldForOrder.size() > keep) {
            ready.push_back(FHeldForOrder.front());
            FHeldForOrder.erase(FHeldForOrder.begin());
        }
        if (loss) ready.push_back(AFrame);
        // Done under the lock and in the order of sending; a frame that still comes too late for
        // its place is moved just behind the one before it.
        for (const IKWVideoFramePtr& f : ready) StampInOrder(f, FLastFrameTime);
        return true;
    }();
    ReleaseNewestFirst(unused);
    // Sent even if the new frame is dropped, and before the ready ones, because these runs are
    // older.
    SendEndedRuns(ended);
    if (!go) return;
    // Outside the lock: a frame decoded before its run's end was known drains its decoder now.
    if (auto* last = dynamic_cast<TKWVideoFrame*>(runEnd.Get())) last->SetEndsRun();
    if (!loss && AFrame->GetIsKeyFrame() && runEnd) {
        // The local reference would keep the last frame of the old run alive, so it goes before
        // the run is looked at.
        runEnd = nullptr;
        {
            TWriteLock lock(*this);
            LetGoUnusedRunLocked(unused);
        }
        ReleaseNewestFirst(unused);
    }
    if (improper) FCameraItem.LogImproperIFrameDistanceValue();
    for (const IKWVideoFramePtr& f : ready) Deliver(f);
}

void TKWVideoMonitoring::TCameraSubItem::Deliver(const IKWVideoFramePtr& AFrame) {
    std::vector<IKWVideoStreamPtr> streams;
    {
        TReadLock lock(*this);
        streams = GetStreamList();
    }
    Deliver(AFrame, streams);
}

// Hands one frame to the given streams, between the two monitoring-wide callbacks. Called with a
// list of its own when the frame belongs to an ended run, whose streams were noted at that time.
void TKWVideoMonitoring::TCameraSubItem::Deliver(const IKWVideoFramePtr& AFrame,
                                                 const std::vector<IKWVideoStreamPtr>& AStreams) {
    // Compares the picture's own time with the clock, so delays on the way here count as well as a
    // slow reader thread.
    const bool late = AFrame->GetImageTime() < GetUTCTime() - kLateMs;
    FVideoMonitoring.OnPreVideoFrameCallback(GetCameraID(), AFrame);
    try {
        // From the end of the list, so the streams of lower priority come first.
        // EKWVideoMonitoringDropFrame ends the round for the streams still to come, and the
        // closing callback is made nevertheless.
        for (auto s = AStreams.rbegin(); s != AStreams.rend(); ++s) {
            TKWVideoStream* stream = StreamObject(*s);
            if (!stream) continue;
            // A stream may have joined before the session brought the camera's name, so it is
            // filled in with the first frame that finds it missing.
            if (!stream->HasCameraName()) stream->SetCameraName(GetCameraName());
            stream->DoRead(AFrame, late);
        }
    } catch (const EKWVideoMonitoringDropFrame&) {
    }
    FVideoMonitoring.OnPostVideoFrameCallback(GetCameraID(), AFrame);
}

// ---------------------------------------------------------------- session

TKWVideoMonitoring::TCameraSession::TCameraSession(TCameraSubItem& ACameraSubItem, const std::string& ACameraName)
    : FVideoMonitoring(ACameraSubItem.FVideoMonitoring), FCameraSubItem(ACameraSubItem) {
    // The name belongs to the camera item, so the other usages see it as well.
    ACameraSubItem.CameraItem().SetCameraName(ACameraName);
}

void TKWVideoMonitoring::TCameraSession::Start() {
    // Thrown into StartSession, which logs it and plans another attempt.
    if (!FVideoMonitoring.IsCameraRealTimeMonitoringSupported(FCameraSubItem.GetCameraID()))
        throw EKWVideoMonitoringException("Real-time monitoring is not supported on this camera");
    StartTCP();
}

// StopTCP comes first, while the stream ID is still set for it to use. The ID is removed even if
// it fails, so datagrams that still arrive find no sub-item.
void TKWVideoMonitoring::TCameraSession::Stop(bool AForceDropConnection) {
    try {
        StopTCP(AForceDropConnection);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    SetStreamID(TGUID{});
}

// A new ID for each connection tells its datagrams and events from those of the one before, even
// for the same camera and usage.
void TKWVideoMonitoring::TCameraSession::StartTCP() { SetStreamID(TGUID::NewGuid()); }

TGUID TKWVideoMonitoring::TCameraSession::GetStreamID() {
    std::lock_guard<std::mutex> guard(FVideoMonitoring.FCameraStreamListLock);
    return FStreamID;
}

// Changes the ID and its entry in the monitoring's list under one lock, so a lookup does not see
// the one without the other. An empty ID only removes the entry; going from one ID to another
// replaces it.
void TKWVideoMonitoring::TCameraSession::SetStreamID(const TGUID& AStreamID) {
    std::lock_guard<std::mutex> guard(FVideoMonitoring.FCameraStreamListLock);
    if (!FStreamID.IsEmpty()) FVideoMonitoring.FCameraStreamList.erase(FStreamID);
    FStreamID = AStreamID;
    if (!AStreamID.IsEmpty()) FVideoMonitoring.FCameraStreamList[AStreamID] = {FCameraSubItem.CameraItem().weak_from_this(),
                                                                            FCameraSubItem.GetStreamUsage()};
}

}  // namespace kw

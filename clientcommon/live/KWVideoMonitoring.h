#pragma once
// Live video monitoring: subscriptions (streams) of a camera's frames and the engine behind them.
// Every subscribed camera has one camera item with one sub-item per usage (live, live from the
// low-resolution profile, recording). A sub-item owns at most one session, one live stream from
// the server shared by all subscriptions of that camera and usage: it starts it with its first
// subscription, stops it with its last and reconnects it after 4 s (10 s from the 16th failed
// attempt in a row, 30 s from the 31st, 60 s from the 41st) when it is lost or cannot be opened.
//
// A process thread serialises subscription changes; a reconnect thread restarts lost sessions;
// a pool of 16 handles disconnect notices; each sub-item has a reader thread that turns stream
// records into frames and delivers them to its streams outside its locks, in display order (a
// B-frame stream's frames wait for their place; when the stream stops they go out first).
//
// Sessions are made by a derived class (the client monitoring binds them to the site's servers).
// Times that matter (the tick count of frame ages and meters, the reconnect passes) come from a
// clock a test may replace.
//
// Threads and locks.
// Threads: any application thread calls the interface (it changes stream fields under their
// locks and queues the rest); the process thread adds and removes streams, starts and stops
// sessions and replays the current picture to a new stream; the reconnect thread restarts lost
// sessions; the disconnect pool asks the server to start a connected stream and handles lost
// links; each session's stream reader thread hands datagrams to OnRead, which counts them and
// queues them for the sub-item's reader thread; the reader thread makes the frames and calls the
// read events, outside every lock of the engine. Stop runs on its caller's thread and a pool of
// its own, one camera item each. Read events thus run on a reader thread, or on the process
// thread for a replay, then with the sub-item's write lock held.
// Locks, outermost first (a thread holding one takes only those below it):
//   1. a sub-item's FLock (multi-read, exclusive write, re-entrant for the writing thread): its
//      session, reconnect counters, last frames and target; re-entrant because the steps under
//      it nest (AddStream starts the session and updates the target, each under it again; a
//      lost session's ReconnectNeeded, called under it, stops the session under it);
//   2. FCameraListLock (recursive): the camera list. Never held around a sub-item's FLock, so a
//      read event may call the interface. Recursive because the interface's operations hold it
//      while they look the stream's camera up, which takes it again;
//   3. leaves, each held for a few statements and taking nothing else: a sub-item's FStreamsLock
//      (its stream lists and profile answers; the lists of another sub-item one at a time, never
//      two), FThreadLock (then the reader queue's lock), FMotionInfoLock, the meters' own locks;
//      FCameraStreamListLock (stream IDs to sub-items, and each session's stream ID);
//      FReadEventLock; a camera item's name, profile and report locks; a stream's read-event,
//      name and detector locks; the process and reconnect queues.
// Nothing of the engine is locked across two cameras: a datagram takes only leaves on its way in
// (the stream ID lookup, its sub-item's inbound meter and queue).

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientcommon/transport/KWStreamReader.h"
#include "clientcommon/media/KWVideoFrame.h"
#include "common/KWMeters.h"
#include "common/KWSyncObjs.h"
#include "common/KWThreadPool.h"
#include "common/KWThreads.h"

namespace kw {

// Raised by a read event: the frame goes to no further stream of the sub-item, without a log.
KW_DECLARE_EXCEPTION(EKWVideoMonitoringDropFrame, Exception);

class IKWVideoStream;
using IKWVideoStreamPtr = IPtr<IKWVideoStream>;
using TKWVideoStreamReadEvent = std::function<void(const IKWVideoStreamPtr& AVideoStream, const IKWVideoFramePtr& AVideoFrame)>;

// Delivery ranks: streams of lower priority are served first.
constexpr uint8_t VideoStreamPriorityFirst = 0;
constexpr uint8_t VideoStreamPriorityLast = 255;
constexpr int32_t VIDEOMONITORING_BANDWIDTH_UNLIMITED = -1;
constexpr int32_t VIDEOMONITORING_BANDWIDTH_AUTO = 0;
// A target of this size in either direction means no limit.
constexpr int32_t KWVideoStreamNoTargetLimit = 4096;

class IKWVideoStream : public virtual IInterface {
public:
    KW_IID("{439C39C2-37AD-4135-AD4F-35273B1ED3EF}");
    virtual TGUID GetSiteID() = 0;
    virtual TGUID GetCameraID() = 0;
    virtual std::string GetCameraName() = 0;
    virtual int32_t GetTargetWidth() = 0;
    virtual int32_t GetTargetHeight() = 0;
    virtual int64_t GetTargetResolution() = 0;
    virtual uint8_t GetPriority() = 0;
    virtual TKWStreamUsageType GetUsage() = 0;
};

class TKWVideoMonitoring;

class TKWVideoStream : public TKWInterfacedObject, public IKWVideoStream {
    KW_INTERFACES(TKWInterfacedObject, IKWVideoStream)
public:
    TKWVideoStream(TKWVideoMonitoring* AVideoMonitoring, const TGUID& ASiteID, const TGUID& ACameraID,
                   int32_t ATargetWidth, int32_t ATargetHeight, TKWVideoStreamReadEvent AOnRead, uint8_t APriority,
                   TKWStreamUsageType AUsage, bool ASkipIfSystemOverloaded, bool ASkipPreAlarmFrames);

    TGUID GetSiteID() override { return FSiteID; }
    TGUID GetCameraID() override { return FCameraID; }
    std::string GetCameraName() override;
    int32_t GetTargetWidth() override { return FTargetWidth.load(); }
    int32_t GetTargetHeight() override { return FTargetHeight.load(); }
    int64_t GetTargetResolution() override { return int64_t(GetTargetWidth()) * GetTargetHeight(); }
    uint8_t GetPriority() override { return FPriority; }
    TKWStreamUsageType GetUsage() override { return FUsage; }

    void SetCameraName(const std::string& AName);
    // A name was set (read on every frame without the name's lock).
    bool HasCameraName() const { return FNamed.load(std::memory_order_acquire); }
    void SetTarget(int32_t AWidth, int32_t AHeight);
    void ClearReadEvent();
    std::vector<TGUID> GetMotionInfos();
    // True when the list changed.
    bool SetMotionInfo(const TGUID& ADetectorID, bool AEnabled);
    void SetMotionInfos(std::vector<TGUID> ADetectorIDs);
    // The delivery rules of one frame: a key frame first, late and pre-alarm frames as asked.
    void DoRead(const IKWVideoFramePtr& AFrame, bool ALate);

protected:
    ~TKWVideoStream() override;

private:
    TKWVideoMonitoring* FVideoMonitoring;
    const TGUID FSiteID, FCameraID;
    std::mutex FNameLock;
    std::string FCameraName;
    std::atomic<bool> FNamed{false};
    std::atomic<int32_t> FTargetWidth, FTargetHeight;
    std::mutex FMotionInfoLock;
    std::vector<TGUID> FMotionInfos;
    std::mutex FLock;
    TKWVideoStreamReadEvent FReadEvent;
    const bool FSkipIfSystemOverloaded, FSkipPreAlarmFrames;
    const uint8_t FPriority;
    const TKWStreamUsageType FUsage;
    std::atomic<bool> FKeyFrameReceived{false};
};

class IKWVideoMonitoring : public virtual IInterface {
public:
    KW_IID("{66878573-E8D3-44B9-BF7D-37DAC6BDFB7E}");
    virtual int32_t GetInboundSpeedInBps() = 0;
    virtual int32_t GetBandwidthInKbps() = 0;
    virtual void SetBandwidthInKbps(int32_t AValue) = 0;
    virtual void SetOnVideoFrameReadCallback(TKWVideoStreamReadEvent AOnVideoFrameRead) = 0;
    virtual IKWVideoStreamPtr SubscribeVideoStream(const TGUID& ASiteID, const TGUID& ACameraID, double ACompression,
                                                   int32_t ATargetWidth, int32_t ATargetHeight,
                                                   TKWVideoStreamReadEvent AOnRead, TKWStreamUsageType AUsage,
                                                   uint8_t APriority, bool ASkipIfSystemOverloaded,
                                                   bool ASkipPreAlarmFrames) = 0;
    virtual void UnsubscribeVideoStream(const IKWVideoStreamPtr& AStream) = 0;
    virtual void SetTargetResolution(const IKWVideoStreamPtr& AStream, int32_t AWidth, int32_t AHeight) = 0;
    virtual void SetMotionInfo(const IKWVideoStreamPtr& AStream, const TGUID& ADetectorID, bool AEnabled) = 0;
    virtual void SetMotionInfo(const IKWVideoStreamPtr& AStream, const std::vector<TGUID>& ADetectorIDs) = 0;
    virtual std::vector<TGUID> GetEnabledMotionInfos(const IKWVideoStreamPtr& AStream) = 0;
    virtual void CameraDualStreamChanged(const TGUID& ACameraID) = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
};
using IKWVideoMonitoringPtr = IPtr<IKWVideoMonitoring>;

// The reference frame of each temporal layer, for the frames decoded on it.
class TKWLastReferenceFramesForTemporalIDs {
public:
    void Clear();
    // Only frames that are reference frames; entries of higher layers are dropped.
    void SetReferenceFrame(const IKWVideoFramePtr& AVideoFrame);
    void DropReferenceFrame(int32_t ATemporalID);
    // From the layer downwards: a dropped entry answers nil, a frame answers itself.
    IKWVideoFramePtr GetLastReferenceFrameForTemporalID(int32_t ATemporalID);

private:
    struct TItem {
        bool Dropped = false;
        IKWVideoFramePtr ReferenceFrame;
    };
    TKWPoolSpinLock FLock;
    std::vector<TItem> FTemporalIDs;
};

// Counts the frames of each group of pictures and tells when groups too long for the decoders'
// reference bookkeeping have been too frequent.
class TIFrameDistanceMeter {
public:
    using TTick = std::function<uint32_t()>;
    explicit TIFrameDistanceMeter(TTick ATick = nullptr);
    void Restart();
    void AddIFrame(TUTCTime AFrameTime);
    void AddLostFrame();
    bool AddNonIFrameAndGetLogImproperIFrameIsRequired(TUTCTime AFrameTime);
    bool HasIFrame() const { return FIFrameDistance > 0; }
    int32_t IFrameDistance() const { return FIFrameDistance; }

private:
    TTick FTick;
    int32_t FIFrameDistance = 0;
    TUTCTime FIFrameTime = 0;
    uint32_t FFirstFrameTick = 0;
    int32_t FCorrectIFramesDistanceCounter = 0, FIncorrectIFrameDistanceCounter = 0;
    bool FImproperIFrameDistanceLogged = false;
};

// The clock of the engine. Tick: the millisecond tick count of frame ages and meters.
// WaitPass: the wait between two reconnect passes (true when ATerminate was signalled).
struct TKWVideoMonitoringClock {
    std::function<uint32_t()> Tick;
    std::function<bool(TWinEvent& ATerminate)> WaitPass;
    std::function<void()> PassDone;
};

class TKWVideoMonitoring : public TKWInterfacedObject, public IKWVideoMonitoring {
    KW_INTERFACES(TKWInterfacedObject, IKWVideoMonitoring)
public:
    static constexpr int32_t kProcessQueueSize = 2000;
    static constexpr int32_t kReaderQueueLog = 100;
    static constexpr uint32_t kFrameAgeLimitMs = 4000;
    static constexpr int64_t kLateMs = 3000;

    class TCameraItem;
    class TCameraSubItem;
    class TCameraSession;
    using TCameraSessionPtr = std::shared_ptr<TCameraSession>;

    struct TTCPAttempts {
        int32_t AttemptCounter = 0;
        int32_t WaitInSeconds = 0;
    };
    static int32_t WaitInSecondsOfAttempt(int32_t AAttemptCounter);
    // Which usages of a camera one camera profile serves, so that they share one server stream.
    struct TProfileEquality {
        bool IsMonitoringLowEqualToMonitoringProfile = false;
        bool IsMonitoringLowEqualToRecordingProfile = false;
        bool IsRecordingEqualToMonitoringProfile = false;
        bool operator==(const TProfileEquality&) const = default;
    };

    TKWVideoMonitoring(TKWVideoFrameLossType ADefaultLossType, TKWVideoMonitoringClock AClock = {});
    ~TKWVideoMonitoring() override;

    int32_t GetInboundSpeedInBps() override;
    int32_t GetBandwidthInKbps() override { return FBandwidthInKbps.load(); }
    void SetBandwidthInKbps(int32_t AValue) override { FBandwidthInKbps = AValue; }
    void SetOnVideoFrameReadCallback(TKWVideoStreamReadEvent AOnVideoFrameRead) override;
    IKWVideoStreamPtr SubscribeVideoStream(const TGUID& ASiteID, const TGUID& ACameraID, double ACompression,
                                           int32_t ATargetWidth, int32_t ATargetHeight, TKWVideoStreamReadEvent AOnRead,
                                           TKWStreamUsageType AUsage, uint8_t APriority, bool ASkipIfSystemOverloaded,
                                           bool ASkipPreAlarmFrames) override;
    void UnsubscribeVideoStream(const IKWVideoStreamPtr& AStream) override;
    void SetTargetResolution(const IKWVideoStreamPtr& AStream, int32_t AWidth, int32_t AHeight) override;
    void SetMotionInfo(const IKWVideoStreamPtr& AStream, const TGUID& ADetectorID, bool AEnabled) override;
    void SetMotionInfo(const IKWVideoStreamPtr& AStream, const std::vector<TGUID>& ADetectorIDs) override;
    std::vector<TGUID> GetEnabledMotionInfos(const IKWVideoStreamPtr& AStream) override;
    void CameraDualStreamChanged(const TGUID& ACameraID) override;
    void Start() override { FStarted = true; }
    void Stop() override;

    // For tests and reports: the sub-item's reconnect counters and whether it has a session
    // (false when the camera has no item).
    bool GetReconnectAttempts(const TGUID& ACameraID, TKWStreamUsageType AUsage, TTCPAttempts& AAttempts);
    bool HasSession(const TGUID& ACameraID, TKWStreamUsageType AUsage);
    // Waits until the process thread has handled what was queued before the call.
    void Flush();
    // The monitoring and low-resolution sub-items with delivery streams.
    std::vector<std::shared_ptr<TCameraSubItem>> GetMonitoredCameraSubItems();
    uint32_t Tick() const { return FClock.Tick(); }
    TKWVideoFrameLossType DefaultLossType() const { return FDefaultLossType; }

    // The hooks of the stream readers.
    void OnRead(const TKWStreamData& AStreamData);
    void OnTCPConnect(const TGUID& AStreamID);
    void OnTCPDisconnect(const TGUID& AStreamID);

protected:
    // The session of a sub-item, not started; raising counts as a failed connect.
    virtual TCameraSessionPtr CreateSession(TCameraSubItem& ACameraSubItem) = 0;
    virtual bool IsCameraRealTimeMonitoringSupported(const TGUID&) { return true; }
    virtual bool GetIsMonitoringLowEqualToMonitoringProfile(const TGUID&) { return false; }
    virtual bool GetIsMonitoringLowEqualToRecordingProfile(const TGUID&) { return false; }
    virtual bool GetIsRecordingEqualToMonitoringProfile(const TGUID&) { return false; }
    virtual void LogImproperIFrameDistance(const TGUID&, int32_t) {}
    virtual void OnPreVideoFrameCallback(const TGUID&, const IKWVideoFramePtr&) {}
    virtual void OnPostVideoFrameCallback(const TGUID&, const IKWVideoFramePtr&) {}
    virtual void SignalCameraCompressionChanged(bool) {}
    // Ends the threads; a derived class whose sessions reach it calls this in its destructor.
    void Shutdown();

    std::atomic<bool> FStarted{false};

private:
    friend class TCameraItem;
    friend class TCameraSubItem;
    friend class TCameraSession;
    friend class TKWVideoStream;
    class TProcessThread;
    class TReconnectThread;

    std::shared_ptr<TCameraItem> FindCameraItem(const TGUID& ACameraID);
    std::shared_ptr<TCameraSubItem> FindSubItemByStream(const TGUID& AStreamID);
    std::shared_ptr<TCameraSubItem> SubItemOfStream(const IKWVideoStreamPtr& AStream);
    void Queue(std::function<void()> AItem);
    void AddToReconnect(const TGUID& ACameraID, TKWStreamUsageType AUsage);
    TProfileEquality GetCameraProfileEquality(const TGUID& ACameraID);

    const TKWVideoFrameLossType FDefaultLossType;
    TKWVideoMonitoringClock FClock;
    std::atomic<int32_t> FBandwidthInKbps{VIDEOMONITORING_BANDWIDTH_UNLIMITED};
    std::mutex FReadEventLock;
    TKWVideoStreamReadEvent FOnVideoFrameRead;
    std::recursive_mutex FCameraListLock;
    std::map<TGUID, std::shared_ptr<TCameraItem>> FCameraList;
    std::mutex FCameraStreamListLock;
    std::map<TGUID, std::pair<std::weak_ptr<TCameraItem>, TKWStreamUsageType>> FCameraStreamList;
    std::unique_ptr<TProcessThread> FProcessThread;
    std::unique_ptr<TReconnectThread> FConnectThread;
    IPtr<IKWThreadPool> FDisconnectThreadPool;
    std::once_flag FShutdown;
};

class TKWVideoMonitoring::TCameraItem : public std::enable_shared_from_this<TCameraItem> {
public:
    TCameraItem(TKWVideoMonitoring& AVideoMonitoring, const TGUID& ASiteID, const TGUID& ACameraID);
    ~TCameraItem();
    void Start();
    void Stop();
    void Restart();
    TCameraSubItem& GetStream(TKWStreamUsageType AUsage) { return *FSubItems[std::clamp(static_cast<int>(AUsage), 0, 2)]; }
    std::string GetCameraName();
    void SetCameraName(const std::string& AName);
    void LogImproperIFrameDistanceValue();
    TProfileEquality ProfileEquality();
    const TGUID& SiteID() const { return FSiteID; }
    const TGUID& CameraID() const { return FCameraID; }
    TKWVideoMonitoring& Monitoring() { return FVideoMonitoring; }

private:
    TKWVideoMonitoring& FVideoMonitoring;
    const TGUID FSiteID, FCameraID;
    std::mutex FNameLock;
    std::string FCameraName;
    std::shared_ptr<TCameraSubItem> FSubItems[3];
    std::mutex FProfileLock;
    TProfileEquality FProfileEquality;
    std::mutex FReportLock;
    uint32_t FLastLogImproperIFrameDistanceTick;
    int32_t FImproperIFrameDistanceCount = 0;
};

class TKWVideoMonitoring::TCameraSubItem {
public:
    TCameraSubItem(TCameraItem& ACameraItem, TKWStreamUsageType AUsage);
    ~TCameraSubItem();

    TGUID GetSiteID() const { return FCameraItem.SiteID(); }
    TGUID GetCameraID() const { return FCameraItem.CameraID(); }
    std::string GetCameraName() { return FCameraItem.GetCameraName(); }
    TCameraItem& CameraItem() { return FCameraItem; }
    TGUID GetStreamID();
    TKWStreamUsageType GetStreamUsage() const { return FStreamUsage; }
    TSize GetTargetResolution();
    std::vector<TGUID> GetMotionInfoEnabled();
    // The streams that receive this sub-item's frames: its own, or also those of the usages whose
    // profile is the same as its own, priority order.
    std::vector<IKWVideoStreamPtr> GetStreamList();
    // GetStreamList is not empty.
    bool HasStreams();
    TCameraSessionPtr Session();
    TTCPAttempts Attempts();

    void Start();
    void Stop(bool AForceDropConnection);
    void StopDirect(bool AForceDropConnection);
    void ReconnectNeeded(bool AConnectionLost);
    void AddStream(const IKWVideoStreamPtr& AVideoStream);
    // True when no stream is left.
    bool RemoveStream(const IKWVideoStreamPtr& AVideoStream);
    void UpdateMotionInfo();
    void UpdateTargetResolution();

    // The frame path.
    // A datagram of this sub-item's stream arrived (on the stream reader's thread): counted into
    // the inbound speed, then queued for the reader thread.
    void QueueStreamData(const TKWStreamData& AStreamData);
    // Bytes per second of this sub-item's datagrams over the last 3000 ms; 0 when the newest is
    // that old.
    int32_t InboundSpeedInBps();
    void ConnectionLost();
    // The site refused the stream (the user lacks a right): the streams get a loss-of-signal
    // frame that carries the site's reason, at every refusal.
    void Refused(const std::string& AReason);
    void ProcessStreamData(const TKWStreamData& AStreamData);
    void NotifyVideoRead(const IKWVideoFramePtr& AFrame);
    // To every delivery stream (or to AStreams), with the callbacks around it.
    void Deliver(const IKWVideoFramePtr& AFrame);
    void Deliver(const IKWVideoFramePtr& AFrame, const std::vector<IKWVideoStreamPtr>& AStreams);
    // The frames of ended runs still waiting for their display place go out (their run's end
    // drained first), before whatever comes next; then their links are let go. Outside the
    // sub-item's locks, on the reader thread (or once it has ended).
    void DeliverEndedRuns();
    // AReason: the site's refusal, empty for a lost connection.
    void ProcessConnectionLost(const std::string& AReason = {});
    // Frames that arrived and did not parse.
    int64_t BadRecords() const { return FBadRecords.load(); }
    // Ends the reader thread (the sub-item is going away); the ended runs go out on the caller's.
    void EndReaderThread();

    void LockRead() { FLock.BeginRead(); }
    void UnlockRead() { FLock.EndRead(); }
    void LockWrite() { FLock.BeginWrite(); }
    void UnlockWrite() { FLock.EndWrite(); }

private:
    friend class TKWVideoMonitoring;
    class TReaderThread;
    // The chain of the newest frame, as far as it went out, in display order; then the pending
    // loss frame.
    std::vector<IKWVideoFramePtr> ReplayChain();
    // Under the write lock: the stream's run ends (it stopped, or its last stream left); its
    // waiting frames go to the streams there now, on the reader thread (DeliverEndedRuns).
    void EndRunsLocked();
    // Under the write lock: the run moves to the ended ones (false when there was none).
    bool TakeRunLocked();
    // The frames of a run that ended, with the streams they go to.
    struct TEndedRun {
        std::vector<IKWVideoFramePtr> Held, Linked;
        IKWVideoFramePtr Last;
        std::vector<IKWVideoStreamPtr> Streams;
    };
    // Under the write lock, on the reader thread: the previous run moves to AUnused (with the
    // current key frame's link to it) once nothing can use it any more: no subscriber holds a
    // frame of it and none of them keeps a decoder. Otherwise it stays until the next key frame.
    void LetGoUnusedRunLocked(std::vector<IKWVideoFramePtr>& AUnused);
    // Under the write lock: the ended runs move to ARuns, their frames stamped in order.
    void TakeEndedRunsLocked(std::vector<TEndedRun>& ARuns);
    // Outside the locks: each run's end marked, its waiting frames sent, its links let go.
    void SendEndedRuns(const std::vector<TEndedRun>& ARuns);
    // The sub-item whose session serves this usage under the profile answers (itself when none).
    TCameraSubItem& ServingSubItem(const TProfileEquality& AEquality);
    void CopyProfileEquality();
    // Under the write lock: the union of the streams' detectors, to the session if any.
    void UpdateOwnMotionInfo();
    // Under the write lock: a session for the delivery streams, started.
    void StartSession();
    // The stream goes into (or out of) the own list and the shared lists that hold its usage.
    void DoAddStream(const IKWVideoStreamPtr& AStream);
    void DoRemoveStream(const IKWVideoStreamPtr& AStream);
    std::vector<std::pair<TCameraSubItem*, std::vector<IKWVideoStreamPtr>*>> SharedListsOf(TKWStreamUsageType AUsage);
    // Under FStreamsLock: the list GetStreamList copies.
    const std::vector<IKWVideoStreamPtr>& StreamListLocked() const;

    TCameraItem& FCameraItem;
    TKWVideoMonitoring& FVideoMonitoring;
    const TKWStreamUsageType FStreamUsage;
    std::mutex FStreamsLock;
    std::vector<IKWVideoStreamPtr> FStreams;  // priority order, highest first
    // The streams of usages that share a profile, under FStreamsLock, priority order: on the live
    // sub-item FMonitoringAndRecording, FMonitoringAndMonitoringLow and
    // FMonitoringAndMonitoringLowAndRecording; on the recording sub-item FMonitoringLowAndRecording.
    std::vector<IKWVideoStreamPtr> FMonitoringAndRecording, FMonitoringAndMonitoringLow,
        FMonitoringAndMonitoringLowAndRecording, FMonitoringLowAndRecording;
    TProfileEquality FProfileEquality;  // copied at each start and stop, under the write lock
    TMultiReadExclusiveWriteSynchronizer FLock;
    // Frame path, on the reader thread; what other threads read under FLock (the last picture,
    // the lost frame) it changes under the write lock.
    TUTCTime FLastFrameTime = 0;
    int32_t FLastFrameID = 0;
    // Set by a stop on the process thread, read and cleared by the reader thread.
    std::atomic<bool> FFrameIDResyncRequired{true};
    TKWLastReferenceFramesForTemporalIDs FLastReferenceFrames;
    IKWVideoFramePtr FLastVideoFrame, FLostFrame;
    // Under the write lock. Image frames go to the streams in display order: a stream with
    // B-frames sends a reference frame before the frames shown ahead of it, so each frame waits
    // until as many later ones have come as its key frame says the decoder holds back (earliest
    // image time first). A frame's picture then comes with the frames after it (see
    // TKWVideoFrame::GetDecodedNext), through which its run is linked in arrival order; a run's
    // links are let go when the run after the next one begins, when the stream stops, or as soon
    // as nothing can use the run any more (LetGoUnusedRunLocked).
    std::vector<IKWVideoFramePtr> FHeldForOrder, FRun, FPreviousRun;
    int32_t FReorderDepth = 0;
    // Under the write lock: runs that ended and wait to go out, oldest first (FRunsEnded: any).
    std::vector<TEndedRun> FEndedRuns;
    std::atomic<bool> FRunsEnded{false};
    TIFrameDistanceMeter FIFrameDistanceMeter;
    std::atomic<bool> FFrameReceived{false};
    TKWSpeedMeter FBandwidthMeter{10000};
    // The inbound speed of the datagrams, per sub-item so that no lock is shared between cameras.
    TKWSpeedMeter FInboundMeter{3000};
    std::atomic<int32_t> FInboundSpeedInBps{0};
    std::atomic<uint32_t> FInboundSpeedTick;
    uint32_t FLastSpeedTick;
    int32_t FOriginalSpeedInBps = 0, FCurrentSpeedInBps = 0;
    IKWAverageSpeedMeterPtr FFPSMeter;
    IKWVideoFramePoolPtr FPool;
    std::mutex FThreadLock;
    std::unique_ptr<TReaderThread> FThread;
    std::atomic<bool> FBadRecordLogged{false};
    std::atomic<int64_t> FBadRecords{0};
    std::mutex FMotionInfoLock;
    std::vector<TGUID> FMotionInfoEnabled;
    TCameraSessionPtr FSession;
    TSize FTargetResolution{0, 0};
    TTCPAttempts FTCP;
};

class TKWVideoMonitoring::TCameraSession {
public:
    TCameraSession(TCameraSubItem& ACameraSubItem, const std::string& ACameraName);
    virtual ~TCameraSession() = default;

    // "Real-time monitoring is not supported on this camera", else StartTCP.
    void Start();
    // StopTCP (failures logged) and the stream ID unlisted.
    void Stop(bool AForceDropConnection);
    TGUID GetStreamID();
    void SetStreamID(const TGUID& AStreamID);
    // The stream reader is connected: ask the server to send.
    virtual void StartStream() = 0;
    virtual void UpdateMotionInfo(const std::vector<TGUID>&) {}

protected:
    // Takes a new random stream ID.
    virtual void StartTCP();
    virtual void StopTCP(bool AForceDropConnection) = 0;

    TKWVideoMonitoring& FVideoMonitoring;
    TCameraSubItem& FCameraSubItem;

private:
    std::mutex FStreamIDLock;
    TGUID FStreamID;
};

}  // namespace kw

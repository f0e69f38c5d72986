#pragma once
// Event monitoring: the live alarm and system events of the sites somebody watches. Every
// watched site has one monitoring item, which owns one stream-reader session to the site's
// primary server, asks the server to stream events into it, turns each "Event" record into an
// event object and hands it to every stream subscribed for that site. A stream that drops, or
// that cannot be opened, is opened again after a growing delay: 5 s for the first five attempts,
// 60 s for attempts 6 to 10, 600 s after that; a dropped stream starts the count again.
//
// Subscriber handlers always run on the one reader thread. The delay is counted in passes of the
// reconnect thread, each of which waits on a clock that a test may replace.

#include <atomic>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientcommon/managers/KWAlarmCommon.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/transport/KWStreamReader.h"
#include "common/KWSyncObjs.h"
#include "common/KWThreadPool.h"
#include "common/KWThreads.h"

namespace kw {

class IKWEventStream;
using IKWEventStreamPtr = IPtr<IKWEventStream>;
using TKWEventStreamReadEvent = std::function<void(const IKWEventStreamPtr& AEventStream, const IKWEventPtr& AEvent)>;

class IKWEventStream : public virtual IInterface {
public:
    KW_IID("{6B01C30B-D061-4E78-B78B-EF279447D560}");
    virtual TGUID GetEventMonitoringID() = 0;
    virtual void ReadEvent(const IKWEventPtr& AEvent) = 0;
};

class IKWEventMonitoring : public virtual IInterface {
public:
    KW_IID("{CEB66A1E-4928-4307-AC00-605FF9ED85BF}");
    virtual IKWEventStreamPtr SubscribeEventStream(const TGUID& AEventMonitoringID, TKWEventStreamReadEvent AOnRead) = 0;
    virtual void UnsubscribeEventStream(const IKWEventStreamPtr& AStream) = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
};
using IKWEventMonitoringPtr = IPtr<IKWEventMonitoring>;

// The event that tells a site's subscribers the site refused its event stream (the user lacks a
// right): state desInitFailed, no detector, the site's text as its message, the time it was
// refused. It reaches the streams like any event, at every refusal; the item retries as after
// any failed connect.
IKWEventPtr CreateEventStreamRefusal(const TGUID& ASiteID, const std::string& AReason);
bool IsEventStreamRefusal(const IKWEventPtr& AEvent);

// The wait between two passes of the reconnect thread. WaitPass gives true when ATerminate was
// signalled (the thread ends); PassDone runs after every pass.
struct TKWEventMonitoringClock {
    std::function<bool(TWinEvent& ATerminate)> WaitPass;
    std::function<void()> PassDone;
};

class TKWEventMonitoring : public TKWInterfacedObject, public IKWEventMonitoring {
    KW_INTERFACES(TKWInterfacedObject, IKWEventMonitoring)
public:
    static constexpr int32_t kReaderQueueSize = 1000;
    static constexpr int32_t kDisconnectThreads = 16;

    struct TTCPAttempts {
        int32_t AttemptCounter = 0;
        int32_t WaitInSeconds = 0;
    };
    // The delay of an attempt (the counter read unsigned).
    static int32_t WaitInSecondsOfAttempt(int32_t AAttemptCounter);

    class TEventMonitoringItem;
    class TEventMonitoringSession;

    // An empty clock waits one second per pass.
    explicit TKWEventMonitoring(TKWEventMonitoringClock AClock = {});
    ~TKWEventMonitoring() override;

    IKWEventStreamPtr SubscribeEventStream(const TGUID& AEventMonitoringID, TKWEventStreamReadEvent AOnRead) override;
    void UnsubscribeEventStream(const IKWEventStreamPtr& AStream) override;
    void Start() override;
    void Stop() override;

    // The item's reconnect counters; false when no item watches the site.
    bool GetReconnectAttempts(const TGUID& AEventMonitoringID, TTCPAttempts& AAttempts);
    // Whether the site's item has a session now; false when there is no item.
    bool HasSession(const TGUID& AEventMonitoringID);
    int32_t ItemCount();

protected:
    // The session of an item, not started yet.
    virtual std::shared_ptr<TEventMonitoringSession> CreateSession(TEventMonitoringItem& AItem) = 0;

    // The hooks of the stream-reader sessions.
    void OnRead(const TKWStreamData& AStreamData);
    void OnTCPConnect(const TGUID& AStreamID);
    void OnTCPDisconnect(const TGUID& AStreamID);
    // When AError is the site's refusal for lack of a right, queues the refusal event for the
    // item's streams.
    void QueueRefusal(const TGUID& AEventMonitoringID, const std::exception& AError);

    // Ends the threads; a derived class whose sessions reach it calls this in its destructor.
    void Shutdown();

private:
    friend class TEventMonitoringItem;
    friend class TEventMonitoringSession;
    class TReaderThread;
    class TReconnectThread;

    std::shared_ptr<TEventMonitoringItem> FindItem(const TGUID& AEventMonitoringID);
    std::shared_ptr<TEventMonitoringItem> FindItemByStream(const TGUID& AStreamID);
    void AddEventMonitoringID(const TGUID& AEventMonitoringID);

    std::atomic<bool> FStarted{false};
    std::recursive_mutex FItemListLock;
    std::map<TGUID, std::shared_ptr<TEventMonitoringItem>> FEventMonitoringItemList;
    std::mutex FStreamListLock;
    std::map<TGUID, std::weak_ptr<TEventMonitoringItem>> FEventMonitoringStreamList;
    std::unique_ptr<TReaderThread> FReaderThread;
    std::unique_ptr<TReconnectThread> FConnectThread;
    IPtr<IKWThreadPool> FDisconnectThreadPool;
    std::once_flag FShutdown;
};

// One watched site.
class TKWEventMonitoring::TEventMonitoringItem : public std::enable_shared_from_this<TEventMonitoringItem> {
public:
    TEventMonitoringItem(TKWEventMonitoring& AEventMonitoring, const TGUID& AEventMonitoringID);
    virtual ~TEventMonitoringItem() = default;

    TGUID GetEventMonitoringID() const { return FEventMonitoringID; }
    TKWEventMonitoring& GetEventMonitoring() { return FEventMonitoring; }
    bool HasStreams();
    void ProcessData(const std::string& AStreamClass, const IKWDataPtr& AData);
    void ProcessRefusal(const std::string& AReason);
    void NotifyStreams();
    void Start();
    void Stop();
    void AddStream(const IKWEventStreamPtr& AEventStream);
    // True when no stream is left.
    bool RemoveStream(const IKWEventStreamPtr& AEventStream);
    void SetLastEvent(const IKWEventPtr& AEvent);
    // Drops the session and schedules the next attempt. The session stops under the caller's
    // locks: only for a session that never opened its stream.
    void Reconnect(bool AResetAttempts);
    // The same when the item still has the session of that stream; the session stops outside the
    // item's lock.
    void ReconnectIfSession(const TGUID& AStreamID, bool AResetAttempts);
    TTCPAttempts Attempts();
    std::shared_ptr<TEventMonitoringSession> Session();

    // Re-entrant for the writing thread: the reconnect thread starts an item under its write lock.
    void LockRead() { FLock.BeginRead(); }
    void UnlockRead() { FLock.EndRead(); }
    void LockWrite() { FLock.BeginWrite(); }
    void UnlockWrite() { FLock.EndWrite(); }

private:
    friend class TKWEventMonitoring;
    // Takes the session out and counts the attempt; the caller stops the session.
    std::shared_ptr<TEventMonitoringSession> DetachSession(bool AResetAttempts);

    TKWEventMonitoring& FEventMonitoring;
    const TGUID FEventMonitoringID;
    std::mutex FStreamsLock;
    std::vector<IKWEventStreamPtr> FStreams;
    TMultiReadExclusiveWriteSynchronizer FLock;
    IKWEventPtr FLastEvent;
    std::shared_ptr<TEventMonitoringSession> FSession;
    TTCPAttempts FAttempts;
};

// The link of one item to its server; stopped once and then dropped.
class TKWEventMonitoring::TEventMonitoringSession {
public:
    TEventMonitoringSession(TKWEventMonitoring& AEventMonitoring, TEventMonitoringItem& AItem);
    virtual ~TEventMonitoringSession() = default;

    TGUID GetStreamID();
    void Start() { DoStart(); }
    void Stop();
    void SetStreamID(const TGUID& ANewID);
    // The stream announced itself: ask the server to stream into it.
    virtual void StreamConnected() {}

protected:
    // Sets a new random stream ID.
    virtual void DoStart();
    virtual void DoStop() = 0;

    TKWEventMonitoring& FEventMonitoring;
    TEventMonitoringItem& FEventMonitoringItem;

private:
    std::mutex FStreamIDLock;
    TGUID FStreamID;
};

// The monitoring of the sites of a connection manager, through the component
// "EventMonitoringManager" of each site's primary server.
class TKWClientEventMonitoring : public TKWEventMonitoring {
public:
    TKWClientEventMonitoring(const IKWConnectionManagerPtr& AConnectionManager, bool ARequestHiddenDetectorEvents,
                             TKWEventMonitoringClock AClock = {});
    ~TKWClientEventMonitoring() override;

protected:
    std::shared_ptr<TEventMonitoringSession> CreateSession(TEventMonitoringItem& AItem) override;

private:
    class TEventMonitoringServerSession;
    IKWConnectionManagerPtr FConnectionManager;
    const bool FRequestHiddenDetectorEvents;
};

// The process-wide event monitoring, which site connections without one of their own use.
IKWEventMonitoringPtr GetDefaultEventMonitoring();
void SetDefaultEventMonitoring(const IKWEventMonitoringPtr& AEventMonitoring);

}  // namespace kw

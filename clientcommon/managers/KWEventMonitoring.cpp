/*
 * Delivers the live events of sites to subscribers and keeps the streams behind them connected.
 * Streams subscribed under one ID share an item, which owns at most one session at a time. Records
 * from the session's TCP stream are queued to a reader thread, which turns them into events,
 * remembers the latest and calls the handlers. A failed or lost session is detached and its ID
 * handed to a reconnect thread, which counts down a growing delay before starting again. Sessions
 * are ended outside the item's lock wherever a connect may be in progress.
 */
#include "clientcommon/managers/KWEventMonitoring.h"

#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/transport/KWClientStreamReader.h"
#include "clientcommon/transport/KWCommunication.h"
#include "clientcommon/transport/KWCommunicationErrors.h"
#include "common/KWDebugOptions.h"
#include "common/KWDebugOutput.h"
#include "platform/MainThread.h"

namespace kw {

namespace {

const char* const cEventStreamClass = "Event";
const char* const cComponentID = "EventMonitoringManager";
constexpr int32_t cProcTimeout = 300;

class TKWEventStream : public TKWInterfacedObject, public IKWEventStream {
    KW_INTERFACES(TKWInterfacedObject, IKWEventStream)
public:
    TKWEventStream(const TGUID& AEventMonitoringID, TKWEventStreamReadEvent AReadEvent)
        : FEventMonitoringID(AEventMonitoringID), FReadEvent(std::move(AReadEvent)) {}
    TGUID GetEventMonitoringID() override { return FEventMonitoringID; }
    // Runs on the reader thread only.
    void ReadEvent(const IKWEventPtr& AEvent) override {
        std::lock_guard<std::recursive_mutex> guard(FCallLock);
        // Adding one stream makes the item notify all its streams again; comparing with the last
        // event keeps the older ones from receiving the same event twice.
        if (FClosed || !FReadEvent || AEvent == FLastEvent) return;
        FLastEvent = AEvent;
        // The call lock is held during the handler, so a handler must not wait for another thread
        // that is unsubscribing this same stream.
        FReadEvent(IKWEventStreamPtr(this), AEvent);
    }
    // Waits for a call of the handler in progress, so that the subscriber may end once it has
    // unsubscribed; a handler that unsubscribes its own stream returns at once (the lock is the
    // reader thread's already).
    void Close() {
        std::lock_guard<std::recursive_mutex> guard(FCallLock);
        FClosed = true;
    }

private:
    const TGUID FEventMonitoringID;
    const TKWEventStreamReadEvent FReadEvent;
    std::recursive_mutex FCallLock;
    bool FClosed = false;
    IKWEventPtr FLastEvent;
};

// Holds an item's write lock for a scope.
class TItemWriteLock {
public:
    explicit TItemWriteLock(TKWEventMonitoring::TEventMonitoringItem& AItem) : FItem(AItem) { FItem.LockWrite(); }
    ~TItemWriteLock() { FItem.UnlockWrite(); }
    TItemWriteLock(const TItemWriteLock&) = delete;
    TItemWriteLock& operator=(const TItemWriteLock&) = delete;

private:
    TKWEventMonitoring::TEventMonitoringItem& FItem;
};

// Its own class, so that a refusal is told from the site's events.
class TKWEventStreamRefusal final : public TKWEvent {
public:
    using TKWEvent::TKWEvent;
};

std::mutex GDefaultLock;
IKWEventMonitoringPtr GDefaultEventMonitoring;

}  // namespace

// Builds a local event in the shape of a site event, stamped with the current UTC time. Its class
// alone marks it as a refusal, so code that copies only the data loses that mark.
IKWEventPtr CreateEventStreamRefusal(const TGUID& ASiteID, const std::string& AReason) {
    IKWDataPtr data = CreateKWData();
    data->WriteGUID("SiteID", ASiteID);
    data->WriteUTCTime("EventTime", GetUTCTime());
    data->WriteEnum("State", desInitFailed);
    data->WriteEnum("LocationType", ltSystem);
    data->WriteText("MessageText", std::string_view(AReason));
    return Create<TKWEventStreamRefusal, IKWEvent>(data);
}

bool IsEventStreamRefusal(const IKWEventPtr& AEvent) {
    return dynamic_cast<const TKWEventStreamRefusal*>(AEvent.Get()) != nullptr;
}

// ---------------------------------------------------------------- threads

class TKWEventMonitoring::TReaderThread : public TKWEventThread {
public:
    // The virtual destructor lets ProcessItem tell the kinds apart with dynamic_cast and lets
    // FreeItem delete them through the base.
    struct TItem {
        virtual ~TItem() = default;
    };
    struct TReadItem : TItem {
        TGUID StreamID;
        std::string StreamClass;
        IKWDataPtr Data;
    };
    struct TStreamAddedItem : TItem {
        IKWEventStreamPtr EventStream;
    };
    struct TRefusedItem : TItem {
        TGUID EventMonitoringID;
        std::string Reason;
    };

    explicit TReaderThread(TKWEventMonitoring& AOwner)
        : TKWEventThread("TKWEventMonitoring.TReaderThread", TKWCoInit::ciNone, INFINITE, kReaderQueueSize),
          FEventMonitoring(AOwner) {}
    // Shut down here, while the ProcessItem and FreeItem overrides still exist; from the base
    // destructor virtual calls would no longer reach them.
    ~TReaderThread() override { Shutdown(); }

    // Takes a TItem pointer, not a pointer to the derived kind, because the queue carries void*
    // and ProcessItem casts it straight back to TItem.
    void Add(TItem* AItem) { AddItem(AItem); }

protected:
    void ProcessItem(void* AItem) override {
        auto* item = static_cast<TItem*>(AItem);
        if (auto* read = dynamic_cast<TReadItem*>(item)) {
            // Records of a stream no item owns any more are dropped.
            if (auto owner = FEventMonitoring.FindItemByStream(read->StreamID))
                owner->ProcessData(read->StreamClass, read->Data);
        } else if (auto* added = dynamic_cast<TStreamAddedItem*>(item)) {
            if (auto owner = FEventMonitoring.FindItem(added->EventStream->GetEventMonitoringID()))
                owner->NotifyStreams();
        } else if (auto* refused = dynamic_cast<TRefusedItem*>(item)) {
            // Looked up by monitoring ID, since the failed session has given up its stream ID or
            // is about to.
            if (auto owner = FEventMonitoring.FindItem(refused->EventMonitoringID))
                owner->ProcessRefusal(refused->Reason);
        }
    }
    void FreeItem(void* AItem) override { delete static_cast<TItem*>(AItem); }

private:
    TKWEventMonitoring& FEventMonitoring;
};

// Sleeps until an ID is queued, then waits one tick and runs a pass; IDs requeued by that pass
// wake it for the next. With nothing waiting to reconnect it uses no time.
class TKWEventMonitoring::TReconnectThread : public TThread {
public:
    TReconnectThread(TKWEventMonitoring& AOwner, TKWEventMonitoringClock AClock)
        : TThread(false), FEventMonitoring(AOwner), FClock(std::move(AClock)) {
        // The default tick is 1000 ms on the tick clock. True means that termination was signalled
        // and ends the thread; a timeout gives false and lets the pass run. A supplied WaitPass
        // has to keep that meaning.
        if (!FClock.WaitPass)
            FClock.WaitPass = [](TWinEvent& ATerminate) {
                TWinEvent* events[1] = {&ATerminate};
                return WaitOnTickClock(events, 1, 1000) == WAIT_OBJECT_0;
            };
    }
    ~TReconnectThread() override {
        Terminate();
        WaitFor();
    }
    void Add(const TGUID& AID) {
        {
            std::lock_guard<std::mutex> guard(FListLock);
            FList.push_back(AID);
        }
        // Signalled after the ID is in the list, so the woken thread finds it there.
        FSignalEvent.SetEvent();
    }

protected:
    // Wakes the thread from either of its waits, so Terminate does not have to sit out a tick.
    void TerminatedSet() override { FTerminateEvent.SetEvent(); }
    void Execute() override {
        SetCurrentThreadName("TKWEventMonitoring.TReconnectThread", 0);
        TWinEvent* events[2] = {&FSignalEvent, &FTerminateEvent};
        while (!Terminated()) {
            if (WaitForMultipleObjects(2, events, false, INFINITE) != WAIT_OBJECT_0) return;
            // When both events are set the wait above can report the signal event, so termination
            // is checked again here before any pass runs.
            if (FClock.WaitPass(FTerminateEvent)) return;
            try {
                Pass();
            } catch (const std::exception& e) {
                // An exception ends this pass only; the thread goes on and PassDone is still
                // called.
                DebugPrintProcException(e);
            }
            if (FClock.PassDone) FClock.PassDone();
        }
    }

private:
    // One pass over the IDs queued before it: each waiting item counts one second down; IDs
    // queued again during the pass wait for the next one.
    void Pass() {
        std::vector<TGUID> ids;
        {
            std::lock_guard<std::mutex> guard(FListLock);
            // Swapping empties the shared list in one step, so the lock is free while items start
            // sessions and Add can be called from within the pass.
            ids.swap(FList);
        }
        for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
            std::shared_ptr<TEventMonitoringItem> item = FEventMonitoring.FindItem(*id);
            if (!item) continue;
            TItemWriteLock lock(*item);
            // The ID is dropped without requeuing when a session already exists or nobody listens
            // any longer.
            if (item->FSession || !item->HasStreams()) continue;
            // With a wait of 5, passes leave 4, 3, 2 and 1 and requeue the ID, and the fifth
            // reaches 0 and starts. If that start fails, Start itself sets a new wait and queues
            // the ID again.
            if (--item->FAttempts.WaitInSeconds <= 0)
                item->Start();
            else
                Add(*id);
        }
    }

    TKWEventMonitoring& FEventMonitoring;
    TKWEventMonitoringClock FClock;
    std::mutex FListLock;
    std::vector<TGUID> FList;
    TWinEvent FSignalEvent{false, false};
    TWinEvent FTerminateEvent{true, false};
};

// ---------------------------------------------------------------- monitoring

int32_t TKWEventMonitoring::WaitInSecondsOfAttempt(int32_t AAttemptCounter) {
    // Attempts 0 to 5 wait 5 seconds, 6 to 10 wait 60, and 11 onwards 600. The unsigned cast turns
    // a negative counter into a huge one, which falls into the longest wait.
    const auto attempt = static_cast<uint32_t>(AAttemptCounter);
    if (attempt < 6) return 5;
    if (attempt <= 10) return 60;
    return 600;
}

TKWEventMonitoring::TKWEventMonitoring(TKWEventMonitoringClock AClock) {
    FReaderThread = NewKWThread<TReaderThread>(*this);
    FConnectThread = NewKWThread<TReconnectThread>(*this, std::move(AClock));
    FDisconnectThreadPool = Create<TKWLimitedThreadPool, IKWThreadPool>(kDisconnectThreads,
                                                                        "TKWEventMonitoring.FDisconnectThreadPool");
}

TKWEventMonitoring::~TKWEventMonitoring() { Shutdown(); }

void TKWEventMonitoring::Shutdown() {
    // Both the derived and the base destructor call this; call_once makes the second call do
    // nothing. The sessions end first, then the reader and reconnect threads, so no thread is left
    // to use the item list when it is cleared.
    std::call_once(FShutdown, [this] {
        DebugPrintProcBegin();
        Stop();
        FReaderThread->Shutdown();
        FConnectThread->Terminate();
        FConnectThread->WaitFor();
        {
            std::lock_guard<std::recursive_mutex> guard(FItemListLock);
            FEventMonitoringItemList.clear();
        }
        // Queued disconnect work captures this object, so the pool has to drain before the object
        // goes.
        FDisconnectThreadPool->WaitFor(-1);
        DebugPrintProcEnd();
    });
}

// Only opens the gate. Sessions begin with a subscription, and those made while stopped are not
// picked up later.
void TKWEventMonitoring::Start() { FStarted = true; }

void TKWEventMonitoring::Stop() {
    std::lock_guard<std::recursive_mutex> guard(FItemListLock);
    // Cleared before the sessions end, so records and connects that still arrive are ignored on
    // entry. The items are removed below, so after another Start the subscribers have to subscribe
    // again.
    FStarted = false;
    while (!FEventMonitoringItemList.empty()) {
        auto last = std::prev(FEventMonitoringItemList.end());
        std::shared_ptr<TEventMonitoringItem> item = last->second;
        item->Stop();
        FEventMonitoringItemList.erase(last);
    }
}

IKWEventStreamPtr TKWEventMonitoring::SubscribeEventStream(const TGUID& AEventMonitoringID,
                                                           TKWEventStreamReadEvent AOnRead) {
    IKWEventStreamPtr stream = Create<TKWEventStream, IKWEventStream>(AEventMonitoringID, std::move(AOnRead));
    // While stopped the caller still gets a stream object, but it belongs to no item and its
    // handler is not called.
    if (!FStarted) return stream;
    std::shared_ptr<TEventMonitoringItem> item;
    {
        std::lock_guard<std::recursive_mutex> guard(FItemListLock);
        // The index operator inserts an empty pointer for an unknown ID, which the next line
        // fills; later subscribers to that ID share the item.
        auto& entry = FEventMonitoringItemList[AEventMonitoringID];
        if (!entry) entry = std::make_shared<TEventMonitoringItem>(*this, AEventMonitoringID);
        item = entry;
    }
    DebugPrintFmt("Subscribe %s", {AEventMonitoringID.ToString()});
    // Done after the list lock is released, because adding a stream may connect to the site and
    // would block every lookup meanwhile. A failed start is retried later and does not raise here.
    item->AddStream(stream);
    return stream;
}

void TKWEventMonitoring::UnsubscribeEventStream(const IKWEventStreamPtr& AStream) {
    if (!AStream) return;
    // Closed before anything else, so that once this returns no handler call is running or can
    // begin, even from a list of streams the reader thread copied earlier.
    if (auto* own = dynamic_cast<TKWEventStream*>(AStream.Get())) own->Close();
    std::shared_ptr<TEventMonitoringItem> item;
    {
        std::lock_guard<std::recursive_mutex> guard(FItemListLock);
        auto found = FEventMonitoringItemList.find(AStream->GetEventMonitoringID());
        if (found == FEventMonitoringItemList.end()) return;
        // False means that other streams still use the item, which then stays with its session.
        if (!found->second->RemoveStream(AStream)) return;
        DebugPrintFmt("Unsubscribe %s", {found->first.ToString()});
        item = found->second;
        FEventMonitoringItemList.erase(found);
    }
    // The local reference keeps the erased item alive until its session has ended. This runs
    // outside the list lock because ending a session may call the server.
    item->Stop();
}

std::shared_ptr<TKWEventMonitoring::TEventMonitoringItem> TKWEventMonitoring::FindItem(const TGUID& AID) {
    std::lock_guard<std::recursive_mutex> guard(FItemListLock);
    auto found = FEventMonitoringItemList.find(AID);
    return found == FEventMonitoringItemList.end() ? nullptr : found->second;
}

std::shared_ptr<TKWEventMonitoring::TEventMonitoringItem> TKWEventMonitoring::FindItemByStream(const TGUID& AStreamID) {
    // Uses its own lock, so the connect hook can find its item while Stop holds the item list lock
    // and waits for sessions to end. The entries are weak, so registering a stream does not keep
    // an item alive.
    std::lock_guard<std::mutex> guard(FStreamListLock);
    auto found = FEventMonitoringStreamList.find(AStreamID);
    return found == FEventMonitoringStreamList.end() ? nullptr : found->second.lock();
}

void TKWEventMonitoring::AddEventMonitoringID(const TGUID& AID) { FConnectThread->Add(AID); }

bool TKWEventMonitoring::GetReconnectAttempts(const TGUID& AID, TTCPAttempts& AAttempts) {
    // For an unknown ID the result is false and AAttempts is left as it was.
    std::shared_ptr<TEventMonitoringItem> item = FindItem(AID);
    if (!item) return false;
    AAttempts = item->Attempts();
    return true;
}

bool TKWEventMonitoring::HasSession(const TGUID& AID) {
    std::shared_ptr<TEventMonitoringItem> item = FindItem(AID);
    // Tells that a session object exists, not that its TCP stream is connected.
    return item && item->Session();
}

int32_t TKWEventMonitoring::ItemCount() {
    std::lock_guard<std::recursive_mutex> guard(FItemListLock);
    return static_cast<int32_t>(FEventMonitoringItemList.size());
}

void TKWEventMonitoring::OnRead(const TKWStreamData& AStreamData) {
    if (!FStarted || AStreamData.StreamClass != cEventStreamClass) return;
    if (DebugOptions.CommunicationLog.Enabled && DebugOptions.CommunicationLog.LogEventReads)
        LogCommunicationKWData(clkEventRead, AStreamData.StreamID.ToString(), AStreamData.StreamClass,
                               AStreamData.Data);
    auto* item = new TReaderThread::TReadItem;
    item->StreamID = AStreamData.StreamID;
    item->StreamClass = AStreamData.StreamClass;
    item->Data = AStreamData.Data;
    // The reader thread now owns the item and deletes it in FreeItem. Queuing keeps slow handlers
    // from holding up the thread that reads the stream.
    FReaderThread->Add(item);
}

void TKWEventMonitoring::OnTCPConnect(const TGUID& AStreamID) {
    if (!FStarted) return;
    std::shared_ptr<TEventMonitoringItem> item = FindItemByStream(AStreamID);
    if (!item) return;
    DebugPrintFmt("TKWEventMonitoring.OnTCPConnect %s", {item->GetEventMonitoringID().ToString()});
    std::shared_ptr<TEventMonitoringSession> session = item->Session();
    // The item may have moved on to a newer session since this stream began to connect; a late
    // connect must not act on that one.
    if (!session || session->GetStreamID() != AStreamID) return;
    try {
        // The server is asked to send events only now, when the stream to carry them is up. A
        // failure counts as a failed attempt, so the next wait may be longer.
        session->StreamConnected();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        QueueRefusal(item->GetEventMonitoringID(), e);
        item->ReconnectIfSession(session->GetStreamID(), false);
    }
}

void TKWEventMonitoring::QueueRefusal(const TGUID& AEventMonitoringID, const std::exception& AError) {
    // No retry changes a refusal: the subscribers learn it each time.
    const auto* refusal = dynamic_cast<const KWException*>(&AError);
    // Only a missing right is reported to the subscribers; other failures are just logged by the
    // callers and retried.
    if (!refusal || refusal->MessageCode() != KWMsgNoRight) return;
    auto* item = new TReaderThread::TRefusedItem;
    item->EventMonitoringID = AEventMonitoringID;
    item->Reason = AError.what();
    FReaderThread->Add(item);
}

void TKWEventMonitoring::OnTCPDisconnect(const TGUID& AStreamID) {
    if (ApplicationTerminated()) return;
    // Off the session's own thread, which must not wait for its own end.
    FDisconnectThreadPool->QueueWorkItem(
        [this, AStreamID] {
            // Checked again because the work may run long after it was queued.
            if (ApplicationTerminated()) return;
            if (std::shared_ptr<TEventMonitoringItem> item = FindItemByStream(AStreamID))
                item->ReconnectIfSession(AStreamID, true);
        },
        "TKWEventMonitoring.OnTCPDisconnect");
}

// ---------------------------------------------------------------- item

TKWEventMonitoring::TEventMonitoringItem::TEventMonitoringItem(TKWEventMonitoring& AEventMonitoring,
                                                               const TGUID& AEventMonitoringID)
    : FEventMonitoring(AEventMonitoring), FEventMonitoringID(AEventMonitoringID) {}

bool TKWEventMonitoring::TEventMonitoringItem::HasStreams() {
    std::lock_guard<std::mutex> guard(FStreamsLock);
    return !FStreams.empty();
}

// Registers the stream, makes sure a session exists and has the reader thread deliver the last
// known event to the newcomer.
void TKWEventMonitoring::TEventMonitoringItem::AddStream(const IKWEventStreamPtr& AEventStream) {
    {
        TItemWriteLock lock(*this);
        {
            // This guard has to end before Start, which calls HasStreams and takes the same
            // non-recursive mutex.
            std::lock_guard<std::mutex> guard(FStreamsLock);
            FStreams.push_back(AEventStream);
        }
        Start();
    }
    // Sent through the queue, not delivered here, so that handlers keep running on the reader
    // thread alone.
    auto* item = new TReaderThread::TStreamAddedItem;
    item->EventStream = AEventStream;
    FEventMonitoring.FReaderThread->Add(item);
}

bool TKWEventMonitoring::TEventMonitoringItem::RemoveStream(const IKWEventStreamPtr& AEventStream) {
    TItemWriteLock lock(*this);
    std::lock_guard<std::mutex> guard(FStreamsLock);
    std::erase(FStreams, AEventStream);
    // The result tells UnsubscribeEventStream, which holds the item list lock, whether the item
    // can be removed.
    if (!FStreams.empty()) return false;
    FLastEvent = nullptr;
    return true;
}

void TKWEventMonitoring::TEventMonitoringItem::Start() {
    // AddStream and the reconnect pass already hold this lock, so LockWrite has to be re-entrant
    // on one thread.
    TItemWriteLock lock(*this);
    if (FSession || !HasStreams()) return;
    try {
        // Stored before it is started, so that after a failure halfway Reconnect finds the session
        // and stops it. If CreateSession itself raises, FSession stays null and only the retry is
        // queued.
        FSession = FEventMonitoring.CreateSession(*this);
        FSession->Start();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        // The write lock is still held, so the reader thread can store the refusal only after
        // Reconnect has cleared the last event.
        FEventMonitoring.QueueRefusal(FEventMonitoringID, e);
        Reconnect(false);
    }
}

// Moving the session out under the lock means that of two concurrent callers only one stops it.
// The reconnect attempts are left unchanged.
void TKWEventMonitoring::TEventMonitoringItem::Stop() {
    std::shared_ptr<TEventMonitoringSession> session;
    {
        TItemWriteLock lock(*this);
        session = std::move(FSession);
        FSession = nullptr;
        FLastEvent = nullptr;
    }
    if (session) session->Stop();
}

void TKWEventMonitoring::TEventMonitoringItem::ProcessData(const std::string& AStreamClass, const IKWDataPtr& AData) {
    if (AStreamClass != cEventStreamClass || !HasStreams()) return;
    SetLastEvent(CreateEvent(AData));
    NotifyStreams();
}

void TKWEventMonitoring::TEventMonitoringItem::ProcessRefusal(const std::string& AReason) {
    if (!HasStreams()) return;
    // A new event object each time, so the streams' check for a repeated event lets every refusal
    // through.
    SetLastEvent(CreateEventStreamRefusal(FEventMonitoringID, AReason));
    NotifyStreams();
}

void TKWEventMonitoring::TEventMonitoringItem::SetLastEvent(const IKWEventPtr& AEvent) {
    TItemWriteLock lock(*this);
    FLastEvent = AEvent;
}

void TKWEventMonitoring::TEventMonitoringItem::NotifyStreams() {
    IKWEventPtr event;
    std::vector<IKWEventStreamPtr> streams;
    // Event and streams are copied under the read lock, so the handlers below work on a fixed list
    // whatever is added or removed meanwhile.
    LockRead();
    event = FLastEvent;
    {
        std::lock_guard<std::mutex> guard(FStreamsLock);
        streams = FStreams;
    }
    UnlockRead();
    // There is no event before the first record arrives or after a session was detached.
    if (!event) return;
    // Handlers run outside the item lock, so that one may unsubscribe; one that raises does not
    // keep the event from the streams after it.
    for (auto stream = streams.rbegin(); stream != streams.rend(); ++stream) {
        try {
            (*stream)->ReadEvent(event);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

// Takes the session from the item and sets the wait before the next start; the caller has to stop
// the returned session and queue the ID. A reset gives counter 1 and 5 seconds. Otherwise a
// counter of 5 becomes 6 with 60 seconds, and 10 becomes 11 with 600. At INT32_MAX the counter
// stays put, as another increment would overflow.
std::shared_ptr<TKWEventMonitoring::TEventMonitoringSession> TKWEventMonitoring::TEventMonitoringItem::DetachSession(
    bool AResetAttempts) {
    TItemWriteLock lock(*this);
    std::shared_ptr<TEventMonitoringSession> session = std::move(FSession);
    FSession = nullptr;
    // A subscriber added during the outage must not be given an event of the ended session.
    FLastEvent = nullptr;
    if (AResetAttempts)
        FAttempts.AttemptCounter = 1;
    else if (FAttempts.AttemptCounter != INT32_MAX)
        ++FAttempts.AttemptCounter;
    FAttempts.WaitInSeconds = WaitInSecondsOfAttempt(FAttempts.AttemptCounter);
    return session;
}

void TKWEventMonitoring::TEventMonitoringItem::Reconnect(bool AResetAttempts) {
    if (std::shared_ptr<TEventMonitoringSession> session = DetachSession(AResetAttempts)) session->Stop();
    // Queued even when there was no session to stop, since creating one may be what failed.
    FEventMonitoring.AddEventMonitoringID(FEventMonitoringID);
}

void TKWEventMonitoring::TEventMonitoringItem::ReconnectIfSession(const TGUID& AStreamID, bool AResetAttempts) {
    std::shared_ptr<TEventMonitoringSession> session;
    {
        TItemWriteLock lock(*this);
        // Only the session that owns this stream is ended; a newer one is left alone. Check and
        // detach share one lock scope, so the session cannot be replaced in between.
        if (!FSession || FSession->GetStreamID() != AStreamID) return;
        session = DetachSession(AResetAttempts);
    }
    // Outside the item's lock: ending the stream waits for its connect, which may be waiting for
    // that lock in its own connect hook.
    session->Stop();
    FEventMonitoring.AddEventMonitoringID(FEventMonitoringID);
}

TKWEventMonitoring::TTCPAttempts TKWEventMonitoring::TEventMonitoringItem::Attempts() {
    // Counter and wait are copied under one lock, so the two belong together.
    TItemWriteLock lock(*this);
    return FAttempts;
}

std::shared_ptr<TKWEventMonitoring::TEventMonitoringSession> TKWEventMonitoring::TEventMonitoringItem::Session() {
    LockRead();
    // The shared copy keeps the session alive for the caller even if the item detaches it right
    // after.
    std::shared_ptr<TEventMonitoringSession> session = FSession;
    UnlockRead();
    return session;
}

// ---------------------------------------------------------------- session

TKWEventMonitoring::TEventMonitoringSession::TEventMonitoringSession(TKWEventMonitoring& AEventMonitoring,
                                                                     TEventMonitoringItem& AItem)
    : FEventMonitoring(AEventMonitoring), FEventMonitoringItem(AItem) {}

TGUID TKWEventMonitoring::TEventMonitoringSession::GetStreamID() {
    std::lock_guard<std::mutex> guard(FStreamIDLock);
    return FStreamID;
}

// Each start gets a new stream ID, so records and hooks of an earlier stream no longer match.
void TKWEventMonitoring::TEventMonitoringSession::DoStart() { SetStreamID(TGUID::NewGuid()); }

void TKWEventMonitoring::TEventMonitoringSession::Stop() {
    try {
        DoStop();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // Cleared after DoStop, which still sends the ID to the server, and also when DoStop raised. A
    // second Stop of the server session then finds an empty ID and returns early.
    SetStreamID(TGUID{});
}

void TKWEventMonitoring::TEventMonitoringSession::SetStreamID(const TGUID& ANewID) {
    // List lock first, then ID lock, so that the ID and its registration change together. Code
    // that takes both has to keep this order.
    std::lock_guard<std::mutex> guard(FEventMonitoring.FStreamListLock);
    std::lock_guard<std::mutex> idGuard(FStreamIDLock);
    if (!FStreamID.IsEmpty()) FEventMonitoring.FEventMonitoringStreamList.erase(FStreamID);
    FStreamID = ANewID;
    if (!ANewID.IsEmpty())
        FEventMonitoring.FEventMonitoringStreamList[ANewID] = FEventMonitoringItem.weak_from_this();
}

// ---------------------------------------------------------------- server session

class TKWClientEventMonitoring::TEventMonitoringServerSession : public TEventMonitoringSession {
public:
    TEventMonitoringServerSession(TKWClientEventMonitoring& AOwner, TEventMonitoringItem& AItem)
        : TEventMonitoringSession(AOwner, AItem),
          FOwner(AOwner),
          FConnectionManager(AOwner.FConnectionManager),
          FRequestHiddenDetectorEvents(AOwner.FRequestHiddenDetectorEvents) {}

    void StreamConnected() override {
        IKWSiteConnectionPtr site = SiteConnection();
        // The site is gone once DoStop has run; raising here leads OnTCPConnect into its failure
        // path.
        if (!site) RaiseCommNotConnected();
        IKWDataPtr data = CreateKWData();
        data->WriteGUID("SiteID", FEventMonitoringItem.GetEventMonitoringID());
        data->WriteGUID("StreamID", GetStreamID());
        // The empty GUID is sent when there is no communication system.
        data->WriteGUID("HostID", DefaultCommunicationSystem ? DefaultCommunicationSystem->GetLocalHostID() : TGUID{});
        data->WriteBoolean("RequestHiddenDetectorEvents", FRequestHiddenDetectorEvents);
        site->CallRegisteredProc(cComponentID, "StartEventMonitoringTCP", data, cProcTimeout);
    }

protected:
    void DoStart() override {
        // Registers the new stream ID first, because the TCP hooks find their item by it and may
        // fire as soon as the TCP session exists.
        TEventMonitoringSession::DoStart();
        const TGUID siteID = FEventMonitoringItem.GetEventMonitoringID();
        IKWSiteConnectionPtr site = FConnectionManager->GetSiteConnection(siteID);
        // An existing site connection is used if there is one, and a new one is requested only
        // otherwise.
        if (!site) site = FConnectionManager->ConnectToSite(siteID);
        if (!site) RaiseCommNotConnected();
        {
            std::lock_guard<std::mutex> guard(FLock);
            FSiteConnection = site;
        }
        // A virtual site streams nothing: the item keeps its session and receives no event.
        if (site->SiteMgr()->GetVirtualSite()) return;
        IKWServerConnectionPtr primary = site->GetPrimaryServerConnection();
        // A missing or half-established primary raises, which Start turns into a later retry.
        if (!primary || !primary->ConnectionFullyEstablished()) RaiseCommNotConnected();
        const TGUID serverID = primary->GetServerID();
        if (serverID.IsEmpty()) RaiseCommNotConnected();
        // The hooks capture the monitoring object and pass the stream ID instead of capturing this
        // session, so a late hook cannot touch a session already destroyed. The pointer holds
        // because the owner shuts down in its destructor.
        TKWClientEventMonitoring* owner = &FOwner;
        IKWStreamReaderSessionPtr tcp = CreateStreamReaderServerTCPSession(
            GetStreamID(), Create<TKWConnectionManagerStreamSessionCreator, IKWStreamSessionCreator>(FConnectionManager),
            siteID, serverID, "ClientEventMonitoring StreamReaderSession", nullptr,
            [owner](const TGUID& AStreamID) { owner->OnTCPDisconnect(AStreamID); },
            [owner](const TGUID& AStreamID) { owner->OnTCPConnect(AStreamID); },
            [owner](const TKWStreamData& AData) { owner->OnRead(AData); });
        std::lock_guard<std::mutex> guard(FLock);
        // Set only once the TCP session exists. After an earlier failure, or for a virtual site,
        // it stays empty and DoStop sends no stop request.
        FConnectedServerID = serverID;
        FTCPSession = tcp;
    }

    void DoStop() override {
        if (GetStreamID().IsEmpty()) return;
        IKWSiteConnectionPtr site;
        TGUID serverID;
        IKWStreamReaderSessionPtr tcp;
        {
            // The fields are moved out under the lock and used after it, so the server call does
            // not block StreamConnected, which reads the site under the same lock.
            std::lock_guard<std::mutex> guard(FLock);
            site = std::move(FSiteConnection);
            FSiteConnection = nullptr;
            serverID = FConnectedServerID;
            FConnectedServerID = TGUID{};
            tcp = std::move(FTCPSession);
            FTCPSession = nullptr;
        }
        if (!ApplicationTerminated() && site && !serverID.IsEmpty() && site->Connected()) {
            try {
                IKWServerConnectionPtr primary = site->GetPrimaryServerConnection();
                // The stop request goes only to the server that was asked to stream; another
                // primary would not know this stream ID.
                if (primary && primary->GetServerID() == serverID && primary->ConnectionFullyEstablished()) {
                    IKWDataPtr data = CreateKWData();
                    data->WriteGUID("SiteID", FEventMonitoringItem.GetEventMonitoringID());
                    data->WriteGUID("StreamID", GetStreamID());
                    site->CallRegisteredProc(cComponentID, "StopEventMonitoringTCP", data, cProcTimeout);
                }
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
        // Comes after the stop request and also when that request failed, since its exception is
        // caught above.
        if (tcp) tcp->GetObject()->Disconnect();
    }

private:
    IKWSiteConnectionPtr SiteConnection() {
        std::lock_guard<std::mutex> guard(FLock);
        return FSiteConnection;
    }

    TKWClientEventMonitoring& FOwner;
    const IKWConnectionManagerPtr FConnectionManager;
    const bool FRequestHiddenDetectorEvents;
    std::mutex FLock;
    IKWSiteConnectionPtr FSiteConnection;
    TGUID FConnectedServerID;
    IKWStreamReaderSessionPtr FTCPSession;
};

TKWClientEventMonitoring::TKWClientEventMonitoring(const IKWConnectionManagerPtr& AConnectionManager,
                                                   bool ARequestHiddenDetectorEvents, TKWEventMonitoringClock AClock)
    : TKWEventMonitoring(std::move(AClock)),
      FConnectionManager(AConnectionManager),
      FRequestHiddenDetectorEvents(ARequestHiddenDetectorEvents) {}

// The sessions reach this object: they end before it does.
TKWClientEventMonitoring::~TKWClientEventMonitoring() { Shutdown(); }

std::shared_ptr<TKWEventMonitoring::TEventMonitoringSession> TKWClientEventMonitoring::CreateSession(
    TEventMonitoringItem& AItem) {
    return std::make_shared<TEventMonitoringServerSession>(*this, AItem);
}

// ---------------------------------------------------------------- process-wide instance

IKWEventMonitoringPtr GetDefaultEventMonitoring() {
    // The returned reference keeps the instance alive for the caller even if it is replaced
    // meanwhile.
    std::lock_guard<std::mutex> guard(GDefaultLock);
    return GDefaultEventMonitoring;
}

void SetDefaultEventMonitoring(const IKWEventMonitoringPtr& AEventMonitoring) {
    // Declared before the guard and so destroyed after it: if this was the last reference, the old
    // instance shuts down with the lock already released. Its threads could otherwise wait for
    // GDefaultLock while Shutdown waits for them.
    IKWEventMonitoringPtr previous;
    std::lock_guard<std::mutex> guard(GDefaultLock);
    previous = std::exchange(GDefaultEventMonitoring, AEventMonitoring);
}

}  // namespace kw

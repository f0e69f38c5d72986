/*
 * Runs the connects of stream reader sessions on pool threads, with a limit on how many run at
 * once. A queued session goes into the connect thread's list; that thread takes it out, acquires a
 * semaphore unit and hands it to a pool job, which calls Connect and gives the unit back. A
 * session whose owner has let go, seen by its reference count, is dropped on the way. One flag
 * under the connect lock makes Connect and Disconnect exclude each other. The default thread is
 * created by Init, may be ended early by Stop and is deleted by Free.
 */
#include "clientcommon/transport/KWStreamReader.h"

#include <chrono>

#include "common/KWDebugOutput.h"
#include "common/KWThreadPool.h"
#include "platform/Format.h"
#include "platform/MainThread.h"

namespace kw {

// ---------------------------------------------------------------------------------------------
// Sessions

void TKWStreamReaderSession::Disconnect() {
    {
        // Connect holds this lock for its whole step, so a Disconnect from another thread waits
        // here until the attempt is over.
        std::lock_guard<std::recursive_mutex> guard(FConnectLock);
        FConnectCancelled = true;
        DoDisconnect();
    }
    FinishDisconnect();
}

void TKWStreamReaderSession::Connect() {
    {
        std::lock_guard<std::recursive_mutex> guard(FConnectLock);
        // Covers both an earlier Disconnect and an earlier Connect.
        if (FConnectCancelled) return;
        // A session connects once.
        FConnectCancelled = true;
        DoConnect();
    }
    // A failed connect has taken its link away.
    FinishDisconnect();
}

bool TKWStreamReaderSession::ConnectCancelled() {
    std::lock_guard<std::recursive_mutex> guard(FConnectLock);
    // Also true once Connect has begun, since both cases share the flag.
    return FConnectCancelled;
}

TKWStreamReaderTCPSession::TKWStreamReaderTCPSession(const TGUID& AStreamID, TKWStreamReadEvent AOnRead,
                                                     TKWStreamReaderEvent AOnConnect, TKWStreamReaderEvent AOnDisconnect)
    : FStreamID(AStreamID),
      FReadEvent(std::move(AOnRead)),
      FConnectEvent(std::move(AOnConnect)),
      FDisconnectEvent(std::move(AOnDisconnect)) {}

void TKWStreamReaderTCPSession::DoConnect() {
    // Keeps the session alive through the step even if a handler drops the last outside reference.
    IKWStreamReaderSessionPtr self(this);
    try {
        // The link must exist before the request can go over it, and OnConnect follows only when
        // the request has succeeded. An exception from OnConnect itself also counts as a failed
        // connect.
        ConnectSession();
        SendCreateStream();
        if (FConnectEvent) FConnectEvent(FStreamID);
        return;
    } catch (const EKWStreamReaderAbort&) {
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    ReportDisconnect();
    // A failed stream delivers nothing after its disconnect was reported.
    CallAndLogErrors([this] { DoDisconnect(); });
}

void TKWStreamReaderTCPSession::SendCreateStream() {
    IKWDataPtr request = CreateKWData();
    request->WriteGUID("StreamID", FStreamID);
    IKWDataPtr response;
    // The response is not looked at; only an exception from SendRequest makes the connect fail.
    SendRequest("CreateTCPStream", request, response);
}

void TKWStreamReaderTCPSession::ReportDisconnect() {
    int32_t expected = 0;
    // The first caller turns 0 into 1 and goes on; later ones find 1 and return. The flag changes
    // before the handler runs, so a report made from inside the handler ends here too.
    if (!FDisconnected.compare_exchange_strong(expected, 1)) return;
    if (FDisconnectEvent) CallAndLogErrors([this] { FDisconnectEvent(FStreamID); });
}

void TKWStreamReaderTCPSession::CallOnRead(const TKWStreamData& AStreamData) {
    if (FReadEvent) FReadEvent(AStreamData);
}

// ---------------------------------------------------------------------------------------------
// Connect semaphore

bool TKWConnectSemaphore::Acquire(uint32_t ATimeoutMs, bool ACancellable) {
    std::unique_lock<std::mutex> guard(FLock);
    auto ready = [&] { return FCount > 0 || (ACancellable && FCancelled); };
    if (ATimeoutMs == INFINITE) {
        FChanged.wait(guard, ready);
    } else if (!FChanged.wait_for(guard, std::chrono::milliseconds(ATimeoutMs), ready)) {
        return false;
    }
    // The count is still 0 only when Cancel ended the wait. With a unit free, even a cancelled
    // semaphore hands it out, so callers check for termination themselves.
    if (FCount <= 0) return false;
    --FCount;
    return true;
}

void TKWConnectSemaphore::Release() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Nothing caps the count, so every Release must match one successful Acquire, or more than
        // the intended number of connects could run.
        ++FCount;
    }
    FChanged.notify_all();
}

void TKWConnectSemaphore::Cancel() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FCancelled = true;
    }
    // Wakes all waiters because those that are not cancellable go back to waiting; a single
    // wake-up could be spent on one of them.
    FChanged.notify_all();
}

int32_t TKWConnectSemaphore::Available() {
    std::lock_guard<std::mutex> guard(FLock);
    return FCount;
}

// ---------------------------------------------------------------------------------------------
// Connect thread

namespace {

// Only the holder asking still references the session: its owner has let it go.
bool Abandoned(const IKWStreamReaderSessionPtr& ASession) { return ASession->GetObject()->RefCount() <= 1; }

}  // namespace

TStreamReaderConnectThread::TStreamReaderConnectThread()
    : TThread(false), FQueueSemaphore(std::make_shared<TKWConnectSemaphore>(kMaxConnects)) {}

TStreamReaderConnectThread::~TStreamReaderConnectThread() {
    Terminate();
    // Taking every unit lets running connects finish; one that does not come in time ends the wait.
    for (int32_t i = 0; i < kMaxConnects; ++i) {
        // Not cancellable, because TerminatedSet cancels the semaphore and the wait would
        // otherwise end at once. Units taken are kept, so no new connect can start. If each of the
        // 32 comes just within its 30 seconds, this loop takes about 16 minutes.
        if (!FQueueSemaphore->Acquire(kDestroyWaitPerUnit, false)) break;
    }
    WaitFor();
    std::deque<IKWStreamReaderSessionPtr> list;
    {
        std::lock_guard<std::mutex> guard(FListLock);
        // Swapped out so that the remaining sessions are released after the list lock is given up.
        list.swap(FConnectList);
    }
}

void TStreamReaderConnectThread::AddConnect(const IKWStreamReaderSessionPtr& ASession) {
    if (!ASession) return;
    {
        std::lock_guard<std::mutex> guard(FListLock);
        FConnectList.push_back(ASession);
    }
    // Several additions may lead to a single wake-up, which is why Execute empties the list each
    // time.
    FWorkEvent.SetEvent();
}

// Counts units in use, so a job still waiting in the pool is included: 30 free units mean 2.
int32_t TStreamReaderConnectThread::RunningConnects() { return kMaxConnects - FQueueSemaphore->Available(); }

void TStreamReaderConnectThread::TerminatedSet() {
    // Execute can be blocked in two places: the event ends its wait for work, and the cancel below
    // ends its wait for a unit.
    FTerminateEvent.SetEvent();
    FQueueSemaphore->Cancel();
}

IKWStreamReaderSessionPtr TStreamReaderConnectThread::TakeFirst() {
    std::lock_guard<std::mutex> guard(FListLock);
    if (FConnectList.empty()) return nullptr;
    IKWStreamReaderSessionPtr session = std::move(FConnectList.front());
    FConnectList.pop_front();
    return session;
}

void TStreamReaderConnectThread::Execute() {
    SetCurrentThreadName("TStreamReaderConnectThread");
    TWinEvent* events[2] = {&FWorkEvent, &FTerminateEvent};
    while (!Terminated()) {
        // Index 0 is the work event; any other result, termination included, ends the thread.
        if (WaitForMultipleObjects(2, events, false, INFINITE) != WAIT_OBJECT_0) break;
        CallAndLogErrors([this] {
            while (!Terminated()) {
                IKWStreamReaderSessionPtr session = TakeFirst();
                if (!session) break;
                // The local variable holds the last reference here, so moving on destroys the
                // session without a connect.
                if (Abandoned(session)) continue;
                if (ApplicationTerminated()) break;
                // With 32 units out, this thread blocks here and further sessions stay in the
                // list. A session in hand when the wait is cancelled is dropped.
                if (!FQueueSemaphore->Acquire(INFINITE, true)) break;
                // The owner may have let go while every slot was busy.
                if (Abandoned(session)) {
                    FQueueSemaphore->Release();
                    continue;
                }
                QueueConnect(session);
            }
        });
    }
}

// Called with one unit held. The job gives it back, or the handler below does if the job could not
// be queued.
void TStreamReaderConnectThread::QueueConnect(const IKWStreamReaderSessionPtr& ASession) {
    // The job keeps the semaphore alive: a connect may outlast the wait of a terminating thread.
    std::shared_ptr<TKWConnectSemaphore> semaphore = FQueueSemaphore;
    const std::string name = Format("TStreamReaderConnectThread Session=%p", {TVarRec::Pointer(ASession->GetObject())});
    try {
        TKWThreadPool::QueueWorkItem(
            [semaphore, session = ASession, name]() mutable {
                SetCurrentThreadName(name);
                CallAndLogErrors([&] {
                    // Checked again because the job may have waited in the pool while the owner
                    // let go.
                    if (!ApplicationTerminated() && !Abandoned(session)) session->GetObject()->Connect();
                });
                // The session may end here, before its unit comes back, so that shutdown waits for it.
                CallAndLogErrors([&] { session = nullptr; });
                semaphore->Release();
            },
            name);
    } catch (const std::exception& e) {
        semaphore->Release();
        DebugPrintProcException(e);
    }
}

// ---------------------------------------------------------------------------------------------
// The process-wide instance

namespace {

std::mutex GDefaultLock;
TStreamReaderConnectThread* GDefaultThread = nullptr;

}  // namespace

TStreamReaderConnectThread* DefaultStreamReaderConnectThread() {
    std::lock_guard<std::mutex> guard(GDefaultLock);
    return GDefaultThread;
}

void InitStreamReaderConnectThread() {
    auto thread = NewThread<TStreamReaderConnectThread>();
    // Declared after the thread, so it unlocks first and a surplus thread is destroyed outside the
    // lock.
    std::lock_guard<std::mutex> guard(GDefaultLock);
    if (GDefaultThread) return;  // already running; the new one ends here
    GDefaultThread = thread.release();
}

void StopStreamReaderConnectThread() {
    std::lock_guard<std::mutex> guard(GDefaultLock);
    if (!GDefaultThread) return;
    // The pointer stays set, so later queue calls find a terminated thread and throw, and Free
    // still has to delete it.
    GDefaultThread->Terminate();
    GDefaultThread->WaitFor();
}

void FreeStreamReaderConnectThread() {
    TStreamReaderConnectThread* thread;
    {
        std::lock_guard<std::mutex> guard(GDefaultLock);
        // Cleared under the lock but deleted outside it, since the destructor may wait for long;
        // queue calls made meanwhile throw instead of blocking.
        thread = std::exchange(GDefaultThread, nullptr);
    }
    delete thread;
}

void QueueStreamReaderSession(const IKWStreamReaderSessionPtr& ASession) {
    // Held until AddConnect returns, so that Free cannot delete the thread between the check and
    // its use.
    std::lock_guard<std::mutex> guard(GDefaultLock);
    if (!GDefaultThread || GDefaultThread->Terminated())
        throw EKWStreamReader("QueueStreamReaderSession: the stream reader connect thread is not running");
    GDefaultThread->AddConnect(ASession);
}

}  // namespace kw

#pragma once
// Stream-reader sessions: a live stream (camera frames, events) named by a GUID that a server
// sends as datagrams on a session of its own. Connecting is asynchronous: a new stream-reader
// session queues itself on the process-wide connect thread, which runs at most 32 connects at a
// time on the thread pool, so that a burst of new streams never stalls their owners.
//
// A session connects once (unless it was released or disconnected first), delivers records until
// its link ends and then reports its disconnect exactly once. It is never reconnected: its owner
// creates a new one.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/KWClasses.h"
#include "common/KWData.h"
#include "common/KWUTCTime.h"
#include "platform/Guid.h"
#include "platform/Thread.h"
#include "platform/WinSync.h"

namespace kw {

// The silent abort of a connect step; the step reports the disconnect and logs nothing of it.
KW_DECLARE_EXCEPTION(EKWStreamReaderAbort, Exception);
KW_DECLARE_EXCEPTION(EKWStreamReader, Exception);

// One record of a stream, as it arrived.
struct TKWStreamData {
    TGUID StreamID;
    std::string StreamClass;
    IKWDataPtr Data;
    int32_t MessageSize = 0;  // bytes of the datagram message
    uint32_t Tick = 0;        // GetTickCount at arrival
    TUTCTime FrameTime = 0;   // UTC time at arrival
};

using TKWStreamReadEvent = std::function<void(const TKWStreamData& AStreamData)>;
using TKWStreamReaderEvent = std::function<void(const TGUID& AStreamID)>;

class TKWStreamReaderSession;

class IKWStreamReaderSession : public virtual IKWInterface {
public:
    KW_IID("{536C595A-FE03-4CF9-B979-6D4CC0BB0DBE}");
    virtual TKWStreamReaderSession* GetObject() = 0;
};
using IKWStreamReaderSessionPtr = IPtr<IKWStreamReaderSession>;

class IKWStreamReaderTCPSession : public virtual IKWStreamReaderSession {
public:
    KW_IID("{3A3D8848-9FF9-4B49-A1D1-C4E64539B1BF}");
    virtual TGUID GetStreamID() = 0;
    virtual void Disconnect() = 0;
};
using IKWStreamReaderTCPSessionPtr = IPtr<IKWStreamReaderTCPSession>;

// The base: a connect step that runs at most once and never after Disconnect.
// A derived class with a DoDisconnect of its own calls Disconnect in its own destructor, because
// the base destructor can no longer reach it.
class TKWStreamReaderSession : public TKWInterfacedObject, public virtual IKWStreamReaderSession {
    KW_INTERFACES(TKWInterfacedObject, IKWStreamReaderSession)
public:
    TKWStreamReaderSession() = default;

    TKWStreamReaderSession* GetObject() override { return this; }
    // Cancels a connect not yet started and ends the session; waits for a connect in progress.
    void Disconnect();
    // The connect step the connect job runs.
    void Connect();
    bool ConnectCancelled();

protected:
    virtual void DoConnect() = 0;
    // Under the connect lock: takes the session's link away.
    virtual void DoDisconnect() {}
    // After the connect lock was given up: ends what DoDisconnect took away. A link's end may wait
    // for its reader thread, whose handlers may be waiting for the connect lock themselves.
    virtual void FinishDisconnect() {}

    std::recursive_mutex FConnectLock;
    bool FConnectCancelled = false;
};

// A session that opens a link for its stream, announces the stream with "CreateTCPStream" and
// hands its records to OnRead.
class TKWStreamReaderTCPSession : public TKWStreamReaderSession, public virtual IKWStreamReaderTCPSession {
    KW_INTERFACES(TKWStreamReaderSession, IKWStreamReaderSession, IKWStreamReaderTCPSession)
public:
    TKWStreamReaderTCPSession(const TGUID& AStreamID, TKWStreamReadEvent AOnRead, TKWStreamReaderEvent AOnConnect,
                              TKWStreamReaderEvent AOnDisconnect);

    TKWStreamReaderSession* GetObject() override { return this; }
    TGUID GetStreamID() override { return FStreamID; }
    void Disconnect() override { TKWStreamReaderSession::Disconnect(); }
    bool Disconnected() const { return FDisconnected.load() != 0; }

protected:
    void DoConnect() override;
    virtual void ConnectSession() = 0;
    virtual void SendCreateStream();
    virtual void SendRequest(const std::string& ACommand, const IKWDataPtr& AData, IKWDataPtr& AResponse) = 0;
    // Calls OnDisconnect for the first report only.
    void ReportDisconnect();
    void CallOnRead(const TKWStreamData& AStreamData);

    const TGUID FStreamID;
    const TKWStreamReadEvent FReadEvent;
    const TKWStreamReaderEvent FConnectEvent;
    const TKWStreamReaderEvent FDisconnectEvent;
    std::atomic<int32_t> FDisconnected{0};
};

// A counting semaphore whose waits a terminating owner can end.
class TKWConnectSemaphore {
public:
    explicit TKWConnectSemaphore(int32_t ACount) : FCount(ACount) {}
    // False after ATimeoutMs (INFINITE: no limit), or once Cancel was called when ACancellable.
    bool Acquire(uint32_t ATimeoutMs, bool ACancellable);
    void Release();
    void Cancel();
    int32_t Available();

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    int32_t FCount;
    bool FCancelled = false;
};

// The process-wide connect thread ("TStreamReaderConnectThread").
class TStreamReaderConnectThread : public TThread {
public:
    static constexpr int32_t kMaxConnects = 32;
    static constexpr uint32_t kDestroyWaitPerUnit = 30000;  // ms

    TStreamReaderConnectThread();
    // Terminates, lets running connects finish (up to 30 s for each unit) and ends the thread.
    ~TStreamReaderConnectThread() override;

    void AddConnect(const IKWStreamReaderSessionPtr& ASession);
    // Connect jobs running now (for diagnostics and tests).
    int32_t RunningConnects();

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    IKWStreamReaderSessionPtr TakeFirst();
    void QueueConnect(const IKWStreamReaderSessionPtr& ASession);

    std::mutex FListLock;
    std::deque<IKWStreamReaderSessionPtr> FConnectList;
    TWinEvent FWorkEvent{false, false};
    TWinEvent FTerminateEvent{true, false};
    std::shared_ptr<TKWConnectSemaphore> FQueueSemaphore;
};

// The process-wide instance; nullptr outside Init/Free.
TStreamReaderConnectThread* DefaultStreamReaderConnectThread();
void InitStreamReaderConnectThread();
void StopStreamReaderConnectThread();
void FreeStreamReaderConnectThread();

// Queues a new session on the default connect thread; raises EKWStreamReader when none runs (a
// session queued nowhere would neither connect nor ever report its end).
void QueueStreamReaderSession(const IKWStreamReaderSessionPtr& ASession);

}  // namespace kw

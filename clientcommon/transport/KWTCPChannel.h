#pragma once
// The conversation over one framed link: numbered requests that the sender waits for, their
// responses or error responses, one-way datagrams and no-ops. A message is the kind byte
// (1 request, 2 response, 3 error, 4 datagram, 5 no-op), for kinds 1 to 3 the message ID as
// 4 little-endian bytes, then a data tree in its binary stream form.
//
// One reader thread reads and dispatches; any thread may send. Every request is answered exactly
// once: a handler that neither answers nor raises leaves the answer EKWCommReturnWithoutAnswer.
// A request sent from the reader thread itself keeps the link reading while it waits.
//
// Lock order: the channel's write lock, the pending-request list, the connection's write lock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientcommon/transport/KWTCP.h"
#include "common/KWData.h"
#include "common/KWDataPool.h"

namespace kw {

enum TKWTCPChannelMessageKind : uint8_t {
    cmkRequest = 1,
    cmkResponse = 2,
    cmkError = 3,
    cmkDatagram = 4,
    cmkNoop = 5,
};

constexpr int32_t KWTCPChannelMaxRequests = 8192;

class TKWTCPChannel;
class IKWTCPChannelRequest;
class IKWTCPChannelDatagram;
using IKWTCPChannelRequestPtr = IPtr<IKWTCPChannelRequest>;
using IKWTCPChannelDatagramPtr = IPtr<IKWTCPChannelDatagram>;

class IKWTCPChannel : public virtual IKWInterface {
public:
    KW_IID("{C1E2EA71-B808-4E6F-9803-6518376913F4}");
    virtual TKWTCPChannel* GetObject() = 0;
    // Sends a request and waits for its answer; -1 waits without limit.
    virtual void SendRequest(const std::string& ACommand, const IKWDataPtr& AData, IKWDataPtr& AResponse,
                             int32_t ATimeOutInSeconds) = 0;
    virtual IKWDataPtr SendRequest(const std::string& ACommand, const IKWDataPtr& AData, int32_t ATimeOutInSeconds) = 0;
    virtual void SendDatagram(const std::string& ACommand, const IKWDataPtr& AData) = 0;
};

class IKWTCPChannelRequest : public virtual IKWInterface {
public:
    KW_IID("{2796F755-5136-4A81-8C82-5C20F0179201}");
    virtual IKWTCPChannelPtr GetChannel() = 0;
    virtual std::string GetCommand() = 0;
    virtual IKWDataPtr GetData() = 0;
    // True once answered.
    virtual bool GetDisconnected() = 0;
    // Only the first answer is sent; later ones are dropped without a word.
    virtual void SendResponse(const IKWDataPtr& AResponse) = 0;
    virtual void SendError(const std::exception& E) = 0;
};

class IKWTCPChannelDatagram : public virtual IKWInterface {
public:
    KW_IID("{D13787C4-8DD2-4363-92C6-45BDC21FAB28}");
    virtual IKWTCPChannelPtr GetChannel() = 0;
    virtual std::string GetCommand() = 0;
    virtual IKWDataPtr GetData() = 0;
    virtual int64_t GetMessageSize() = 0;
};

using TKWTCPChannelRequestEvent = std::function<void(const IKWTCPChannelRequestPtr&)>;
using TKWTCPChannelDatagramEvent = std::function<void(const IKWTCPChannelDatagramPtr&)>;

class TKWTCPChannel : public TKWInterfacedObject, public IKWTCPChannel {
    KW_INTERFACES(TKWInterfacedObject, IKWTCPChannel)
public:
    // The waiting slot of one outstanding request.
    class TRequestData {
    public:
        TRequestData();
        void Signal();
        bool IsSignaled();
        // False when not signalled within AMilliseconds (-1: without limit).
        bool WaitFor(int32_t AMilliseconds);
        // Watches for the signal up to AMicroseconds without sleeping, giving way to other threads
        // between looks; false when it did not come.
        bool Spin(int64_t AMicroseconds);
        // Raises the stored error once.
        void CheckException();
        IKWDataPtr Response;
        std::exception_ptr Error;
        uint64_t SentAt = 0;  // tick count of the send
        bool Probe = false;   // a liveness probe, not a caller's request

    private:
        std::mutex FLock;
        std::condition_variable FEvent;
        bool FSignaled = false;
        std::atomic<bool> FDone{false};  // FSignaled, for looks without the lock
    };
    using TRequestDataPtr = std::shared_ptr<TRequestData>;

    TKWTCPChannel(const IKWTCPConnectionPtr& AConnection, TKWTCPChannelRequestEvent AOnRequest,
                  TKWTCPChannelDatagramEvent AOnDatagram);

    TKWTCPChannel* GetObject() override { return this; }
    void SendRequest(const std::string& ACommand, const IKWDataPtr& AData, IKWDataPtr& AResponse,
                     int32_t ATimeOutInSeconds) override;
    IKWDataPtr SendRequest(const std::string& ACommand, const IKWDataPtr& AData, int32_t ATimeOutInSeconds) override;
    void SendDatagram(const std::string& ACommand, const IKWDataPtr& AData) override;
    void SendNoop();
    IKWDataPtr GetDebugData() override;

    // Sends a request without waiting for it (liveness probes): the slot is signalled with the
    // answer, an error answer or the end of the link. AMsgID tells ForgetRequest what to drop.
    TRequestDataPtr PostRequest(const std::string& ACommand, const IKWDataPtr& AData, int32_t AWaitMilliseconds,
                                uint32_t& AMsgID);
    // Drops a posted request; its late answer is then discarded.
    void ForgetRequest(uint32_t AMsgID);
    // How long, in ms, callers have been waiting for answers with nothing at all arriving on the
    // link (counted from the later of the oldest request still waiting and the last message that
    // came in); -1 when no caller waits. Probes do not count as callers.
    int64_t QuietWhileWaiting();
    // Ends the link as lost, saying why (its waiting callers get the reason); from any thread.
    void Abandon(const std::string& AReason);

    // The reader loop; runs until the link closes, then fails every waiting request.
    void Execute();
    // Closes the link from another thread than the reader.
    void Terminate();
    // Nested trees of datagrams under these names stay packed.
    void SetDatagramKWDataPackedFilter(const std::vector<std::string>& AValue);
    void SetDatagramKWDataPool(const IKWDataPoolFromPoolPtr& APool);

    TKWTCPConnection* Connection() const { return FConnection; }
    uint32_t ThreadID() const { return FThreadID.load(); }
    int32_t PendingRequestCount();
    // The next message ID to try; numbering wraps at 2^32 and skips IDs still pending.
    void SetHighID(uint32_t AValue);

    // Writes kind 2 or 3 for AMsgID (the request objects answer through these).
    void WriteResponse(uint32_t AMsgID, const IKWDataPtr& AResponse);
    void WriteError(uint32_t AMsgID, const std::exception& E);

    // The error tree of an exception, and the remote exception an error tree stands for.
    static IKWDataPtr ErrorTreeOf(const std::exception& E);
    [[noreturn]] static void RaiseErrorTree(const IKWDataPtr& ATree);

protected:
    ~TKWTCPChannel() override;

private:
    void WriteNumbered(TKWTCPChannelMessageKind AKind, uint32_t AMsgID, const IKWDataPtr& ATree,
                       int32_t AWaitMilliseconds = -1);
    void WriteUnnumbered(TKWTCPChannelMessageKind AKind, const IKWDataPtr& ATree);
    // One message: AHead, then the tree's stream, laid out in a send buffer of this channel.
    void WriteTree(const uint8_t* AHead, size_t AHeadSize, const IKWDataPtr& ATree, int32_t AWaitMilliseconds);
    // The same with the tree [ACommand, ATree] when ACommand is given (a nil tree is an empty one).
    void WriteMessageOf(const uint8_t* AHead, size_t AHeadSize, const std::string* ACommand, const IKWDataPtr& ATree,
                        int32_t AWaitMilliseconds);
    // Enters a new slot in the pending list and writes its request within AWaitMilliseconds (-1:
    // without limit); on a failure the slot is out of the list again.
    uint32_t SendNumbered(const TRequestDataPtr& ASlot, const std::string& ACommand, const IKWDataPtr& AData,
                          int64_t ADeadline);
    void DoExecute(int32_t ATimeoutInSeconds);
    // One step of the reader thread: its turn to read, then DoExecute. Where callers read for
    // themselves, it waits for bytes without the turn, so that a caller may take it meanwhile,
    // and returns early once AUntil is signalled.
    void ReaderStep(int32_t ATimeoutInSeconds, TRequestData* AUntil);
    // A caller that holds the turn reads in the reader's place until ASlot's answer came, up to
    // AMilliseconds (-1: without limit), then gives the turn back; whether the answer came.
    bool ReadForAnswer(TRequestData& ASlot, int64_t AMilliseconds);
    void StartCallersRead();
    void WakeReader();
    // Waits for ASlot's answer up to AMilliseconds (-1: without limit); false when it did not come.
    bool AwaitAnswer(TRequestData& ASlot, int64_t AMilliseconds);
    void Dispatch(const uint8_t* AData, size_t ASize);
    // The data tree and command of the usual command message held in [AData, AData + ASize);
    // none for any other layout, which is then read as a whole tree.
    IKWDataPtr ReadCommandMessage(const uint8_t* AData, size_t ASize, std::string& ACommand);
    void FailPendingRequests();
    IKWDataPtr NewTree();

    // The receive buffer, kept for the next message: a block that large incoming blocks are views
    // of, read into again only once no view of it lives (else the spare, or a new one is).
    class TReceiveBlock;
    std::vector<uint8_t>& ReceiveBuffer();
    void DropReceiveBuffer();
    // The least raw block size read as a view of the receive buffer.
    size_t ViewSize() const;
    IPtr<TReceiveBlock> FReceive, FSpareReceive;
    size_t FDataOffset = 0;  // where its message lies in it
    TKWTCPChannelRequestEvent FRequestEvent;
    TKWTCPChannelDatagramEvent FDatagramEvent;
    IKWTCPConnectionPtr FConnectionRef;
    TKWTCPConnection* FConnection;
    std::mutex FWriteLock;
    std::atomic<uint32_t> FThreadID{0};
    std::atomic<int32_t> FSpinners{0};  // callers watching for their answer without sleeping
    // Who reads the link. A caller waiting for its answer reads it itself when the turn is free,
    // instead of being woken by the reader thread; the reader waits for bytes without the turn.
    // Only answers are taken so: any other message goes back to the reader, which dispatches
    // everything else in the order it came. Callers read from the second wait of a link on (the
    // first makes the reader's wake) and while callers have waited lately, so a link nobody waits
    // on is read as before.
    enum : uint32_t { cTurnFree = 0, cTurnReader = 1, cTurnCaller = 2 };
    std::atomic<uint32_t> FTurn{cTurnFree};
    std::atomic<bool> FCallersRead{false};
    std::atomic<uint64_t> FLastCallerWait{0};  // tick count of the latest caller's wait
    std::atomic<int> FWakeFd{-1};         // wakes the reader from its wait for bytes
    bool FReaderHoldsTurn = false;        // the reader thread's own
    std::atomic<uint64_t> FLastReceived;  // tick count of the last message read
    struct TRequests {
        uint32_t HighID = 0;
        std::mutex Lock;
        std::map<uint32_t, TRequestDataPtr> List;
    } FRequests;
    // Send buffers kept for reuse, so that a message costs no allocation and no page faults.
    struct TSendBuffers {
        std::mutex Lock;
        std::vector<std::vector<uint8_t>> Idle;
    } FSendBuffers;
    std::mutex FSettingsLock;
    TKWPackedFilter FDatagramKWDataPackedFilter;
    IKWDataPoolFromPoolPtr FKWDataPool;
};
using TKWTCPChannelPtr = IPtr<TKWTCPChannel>;

}  // namespace kw

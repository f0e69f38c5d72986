#pragma once
// Framed TCP links. A packet is a type byte (0xA0 message, 0xFF close notice, anything else is
// read and skipped), a signed 32-bit little-endian payload length of 0 to 64 MiB and the payload.
// `TKWTCPConnection` reads and writes packets and runs the orderly close handshake;
// `TKWCommThread` is the reader thread of a link; `TKWTCP` binds a connection, its channel and
// its reader thread. Every socket whose reader loop runs is registered, so that process end can
// shut them all down.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clientcommon/transport/KWCommunicationErrors.h"
#include "common/KWClasses.h"
#include "platform/IdTCP.h"
#include "platform/WinClock.h"
#include "platform/WinSync.h"

namespace kw {

constexpr uint8_t KWPacketTypeMessage = 0xA0;
constexpr uint8_t KWPacketTypeClose = 0xFF;
constexpr int32_t KWPacketHeaderSize = 5;
constexpr int32_t KWMaxPacketSize = 67108864;
constexpr int KWMaxWriteParts = 64;  // parts of one message written from where they lie

constexpr int32_t KWTCPReadTimeout = 20000;       // ms, until a channel takes the link over
constexpr int32_t KWTCPSendTimeout = 120000;      // ms, SO_SNDTIMEO

// Takes AMutex by the tick count ADeadline (-1: waits without limit); false when the time ran out.
// It tries the lock and sleeps briefly between tries instead of a timed lock, whose calls the
// thread checker does not see.
template <class TMutex>
bool LockBefore(TMutex& AMutex, int64_t ADeadline) {
    if (ADeadline < 0) {
        AMutex.lock();
        return true;
    }
    for (int32_t pause = 1;; pause = std::min(pause * 2, 10)) {
        if (AMutex.try_lock()) return true;
        if (int64_t(GetTickCount64()) >= ADeadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
}
constexpr int32_t KWTCPCloseDrainTime = 1500;     // ms the closing reader reads on for the peer's notice
constexpr int32_t KWTCPPassiveCloseWait = 20000;  // ms another thread waits for the reader to see the end
constexpr int32_t KWTCPConnectTimeout = 5000;     // ms

class TKWTCPConnection;
class IKWTCPChannel;
using IKWTCPChannelPtr = IPtr<IKWTCPChannel>;

class IKWTCPConnection : public virtual IKWInterface {
public:
    KW_IID("{6FF827E8-1E37-4E50-A274-43576D8C0E9D}");
    virtual TKWTCPConnection* GetObject() = 0;
};
using IKWTCPConnectionPtr = IPtr<IKWTCPConnection>;
using TKWTCPDisconnectEvent = std::function<void(const IKWTCPConnectionPtr&)>;

class TKWTCPConnection : public TKWInterfacedObject, public IKWTCPConnection {
    KW_INTERFACES(TKWInterfacedObject, IKWTCPConnection)
public:
    struct TCloseConnection {
        bool Sent = false;      // a close notice was written
        bool Received = false;  // a close notice was read
        std::atomic<bool> Disconnected{false};  // the loss has been processed
        TWinEvent DisconnectedEvent{true, false};  // the socket is known to be closed
    };

    // Takes a connected socket (not owned) and configures it.
    TKWTCPConnection(TIdTCPConnection* ATCPConnection, TKWTCPDisconnectEvent AOnDisconnect);

    TKWTCPConnection* GetObject() override { return this; }

    // One message packet. EKWCommNotConnected once a close notice went either way. With
    // AWaitMilliseconds of 0 or more, the wait for other writers and the write itself end at that
    // limit with EKWCommTimeout; a packet cut short by it leaves the link closed.
    void WriteMessage(const void* AData, int64_t ACount, int32_t AWaitMilliseconds = -1);
    void WriteMessage(const std::vector<uint8_t>& AData) { WriteMessage(AData.data(), static_cast<int64_t>(AData.size())); }
    // One message packet whose payload is ACount parts (at most KWMaxWriteParts) joined, sent from
    // where they lie.
    void WriteMessage(const iovec* AParts, int ACount, int32_t AWaitMilliseconds = -1);
    // The payload of the next message packet. ATimeoutInSeconds -1: no limit; otherwise the limit
    // applies between packets (EKWCommTimeout). Without ARaiseExceptionIfDisconnected a closed link
    // gives an empty result instead of EKWCommNotConnected.
    std::vector<uint8_t> ReadMessage(bool ARaiseExceptionIfDisconnected, int32_t ATimeoutInSeconds);
    void ReadMessage(std::vector<uint8_t>& AData, bool ARaiseExceptionIfDisconnected, int32_t ATimeoutInSeconds);
    // The same into a buffer kept from message to message, the payload at AData.data() + AOffset
    // (set here): a place the kernel copies large payloads to fastest.
    void ReadMessage(std::vector<uint8_t>& AData, size_t& AOffset, bool ARaiseExceptionIfDisconnected,
                     int32_t ATimeoutInSeconds);
    // What TryReadMessage found.
    enum TTryRead { trMessage, trTimedOut, trLeftToReader };
    // The next message packet for a thread that stands in for the link's reader while the reader
    // waits (the channel's turn orders them): its payload at AData.data() + AOffset, waiting up to
    // AMilliseconds (-1: without limit) for the packet to begin. It never ends the link: anything
    // but a whole message packet (another packet type, a refused size, the end of the stream, an
    // error, bytes read ahead from before) is left for the reader as it came, bytes and all.
    TTryRead TryReadMessage(std::vector<uint8_t>& AData, size_t& AOffset, int32_t AMilliseconds);
    // Puts a message read by TryReadMessage back before what is read ahead, for the reader.
    void GiveBackMessage(const uint8_t* APayload, size_t ACount);
    // Bytes of the next packet were read ahead and wait in this object, not in the socket.
    bool ReadAheadHeld() const { return FReadAheadHeld.load(std::memory_order_relaxed); }
    // The close handshake. AActive: the caller is the link's reader (or no reader exists) and
    // drains the socket itself; otherwise the socket is shut and the reader is waited for.
    void Disconnect(bool AActive);
    bool GetConnected() const { return FConnected.load(); }
    void AssignOnDisconnect(TKWTCPDisconnectEvent AHandler);

    TIdTCPConnection* TCPConnection() const { return FTCPConnection; }
    TKWVersion Version() const { return FVersion; }
    // "%s;%d" of the local address and port, " (%s;%d)" of the peer when known.
    std::string AddressText() const;
    TWinEvent& DisconnectedEvent() { return FCloseConnection.DisconnectedEvent; }
    // Shuts the socket without telling the disconnect handler (a socket found gone).
    void DropSocket();
    // Ends the link as lost from any thread, without its close handshake (the peer is taken to
    // be gone): the reason is kept for the link's callers, and the socket is shut, which wakes
    // the reader and any writer. It takes no lock of the link on purpose: a writer blocked in a
    // send to a stopped peer holds the write lock, and this is what wakes it. The shutdown cannot
    // reach another socket: the caller holds a reference to this object, and an outbound link's
    // handle is closed only when this object is destroyed, never by the reader's close, which
    // shuts the socket down only (the keep-alive abandons outbound links alone).
    void Abandon(const std::string& AReason);
    // Why this end closed the link (a refused packet size, a silent peer, an abandoned link);
    // empty when it did not.
    std::string CloseReason();

protected:
    ~TKWTCPConnection() override;
    // The socket this object owns and frees after the connection is torn down.
    void AdoptSocket(std::unique_ptr<TIdTCPConnection> ASocket) { FOwnedSocket = std::move(ASocket); }
    void ClearSocket() { FTCPConnection = nullptr; }

private:
    void WritePacket(uint8_t AType, const void* AData, int64_t ACount, int64_t ADeadline = -1);
    void WritePacket(uint8_t AType, const iovec* AParts, int ACount, int64_t ATotal, int64_t ADeadline);
    void WriteMessage(const iovec* AParts, int ACount, int32_t AWaitMilliseconds, int64_t ATotal);
    void ReadMessageAt(std::vector<uint8_t>& AData, size_t* AOffset, bool ARaiseExceptionIfDisconnected,
                       int32_t ATimeoutInSeconds);
    // The next packet's payload, at AData.data() + *AOffset when AOffset is given, else at the start.
    uint8_t ReadPacket(std::vector<uint8_t>& AData, size_t* AOffset, int32_t AWaitMilliseconds);
    // Exactly ACount bytes: those read ahead first, then from the socket.
    void ReadExact(TIdTCPConnection* ASocket, uint8_t* AOut, size_t ACount);
    // A packet's header and as much of its payload as has arrived, in one receive: the header to
    // AHeader, the payload to APayload (ASpace bytes there); what comes beyond the
    // packet is kept as read ahead. The payload bytes now at APayload.
    size_t ReadHeaderAndPayload(TIdTCPConnection* ASocket, uint8_t* AHeader, uint8_t* APayload, size_t ASpace);
    // Keeps ACount bytes as read ahead (none may be held yet).
    void KeepReadAhead(const uint8_t* AData, size_t ACount);
    // No byte is left to read and the peer has closed (the probe of the socket: not per packet).
    bool PeerGone(TIdTCPConnection* ASocket);
    bool CheckDisconnected(bool ARaise);
    void SetCloseReason(const std::string& AReason);
    void CloseNoticeReceived();
    void CloseSocket();
    void NotifyDisconnected();

    std::unique_ptr<TIdTCPConnection> FOwnedSocket;
    TKWVersion FVersion;
    TIdTCPConnection* FTCPConnection;
    std::atomic<bool> FDisconnected{false};
    std::mutex FHandlerLock;
    TKWTCPDisconnectEvent FDisconnectEvent;
    std::recursive_mutex FWriteLock;
    TCloseConnection FCloseConnection;
    std::atomic<bool> FConnected{true};
    // What one read brought beyond the bytes asked for (the link's reader only): small packets
    // then take one receive each, header and payload together.
    std::mutex FCloseReasonLock;
    std::string FCloseReason;
    std::mutex FReadAheadLock;
    std::unique_ptr<uint8_t[]> FReadAhead;
    size_t FReadAheadSize = 0;
    size_t FReadAheadPos = 0;
    size_t FReadAheadEnd = 0;
    std::atomic<bool> FReadAheadHeld{false};  // bytes are waiting there
};

// The outbound form: owns its client socket.
class TKWTCPClientConnection : public TKWTCPConnection {
public:
    TKWTCPClientConnection(std::unique_ptr<TIdTCPClient> ATCPClient, TKWTCPDisconnectEvent AOnDisconnect);
    TIdTCPClient* TCPClient() const { return FTCPClient; }

private:
    TIdTCPClient* FTCPClient;
};

// The inbound form: owns its accepted socket, so a link still held after the accepting side has
// stopped waiting for it never reaches a freed socket; AEvent is set when the last holder lets go.
class TKWTCPServerConnection : public TKWTCPConnection {
public:
    TKWTCPServerConnection(std::unique_ptr<TIdTCPConnection> ATCPConnection, TKWTCPDisconnectEvent AOnDisconnect,
                           std::shared_ptr<TWinEvent> AEvent);

protected:
    ~TKWTCPServerConnection() override;

private:
    std::shared_ptr<TWinEvent> FEvent;
};

// The reader thread of a link. The body runs on a thread of its own, named AThreadName.
class TKWCommThread {
public:
    TKWCommThread(std::function<void()> AExecute, std::string AThreadName);
    // Terminate and wait for the body to end.
    ~TKWCommThread();
    TKWCommThread(const TKWCommThread&) = delete;
    TKWCommThread& operator=(const TKWCommThread&) = delete;

    // Sets the flag only; the body ends when its connection ends.
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated.load(); }
    void WaitFor();
    // Hands the object to its own thread, which frees it when the body returns (at once when it
    // has returned already).
    void FreeOnTerminate();

private:
    void Run();

    std::atomic<bool> FTerminated{false};
    bool FFreeOnTerminate = false;
    bool FFinished = false;
    std::mutex FLock;
    std::condition_variable FTerminateEvent;
    std::string FThreadName;
    std::function<void()> FExecute;
};

enum TKWCommDirection { dtDisconnected, dtInbound, dtOutbound };

class TKWTCP;
class IKWTCP : public virtual IKWInterface {
public:
    KW_IID("{4E96E4B8-BCDD-4943-8213-23B7111DB7D6}");
    virtual TKWTCP* GetObject() = 0;
    virtual IKWTCPChannelPtr GetTCPChannel() = 0;
};
using IKWTCPPtr = IPtr<IKWTCP>;

// Binds a connection, its channel and its reader thread.
class TKWTCP : public TKWInterfacedObject, public IKWTCP {
    KW_INTERFACES(TKWInterfacedObject, IKWTCP)
public:
    TKWTCP(TKWCommDirection ADirection, IPtr<IInterface> AOwner = nullptr);

    TKWTCP* GetObject() override { return this; }
    IKWTCPChannelPtr GetTCPChannel() override;
    // Starts the reader thread and returns once it has recorded its thread ID.
    void ExecuteThread(std::function<void()> AExecute, const std::string& AThreadName);
    // Closes the connection and disposes of the reader thread; repeatable.
    void Disconnect();
    // Sets the link of a connect in progress. A Disconnect may run at the same time on another
    // thread; a link that arrives after it is closed at once, so the connect fails instead of
    // running on.
    void AttachConnection(IKWTCPConnectionPtr AConnection);
    uint32_t ReaderThreadId() const { return FReaderThreadId.load(); }
    // Makes the calling thread the link's reader, for links read by a thread of their own
    // (accepted links): a Disconnect from any other thread then shuts the socket for it instead
    // of reading on the same socket beside it.
    void RecordReaderThread();

    TKWCommDirection Direction;
    IKWTCPConnectionPtr TCPConnection;
    IKWTCPChannelPtr TCPChannel;

protected:
    ~TKWTCP() override;

private:
    IPtr<IInterface> FOwner;
    std::mutex FLinkLock;  // TCPConnection against a concurrent Disconnect
    bool FDisconnected = false;
    std::atomic<uint32_t> FReaderThreadId{0};
    std::mutex FThreadLock;
    TKWCommThread* TCPThread = nullptr;
};

// Registry of the sockets of running reader loops.
void RegisterSocket(TIdSocketHandle AHandle);
void UnregisterSocket(TIdSocketHandle AHandle);
// Shuts down every registered socket (failures are logged, the rest go on).
void CloseAllConnections();
// CloseAllConnections, then waits up to 30 s for every reader thread to end.
void WaitForConnectionsTerminate();
// Reader threads alive now.
int32_t CommThreadCount();

}  // namespace kw

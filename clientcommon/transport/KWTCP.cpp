#include "clientcommon/transport/KWTCP.h"

#include "clientcommon/transport/KWTCPChannel.h"
#include "common/crypto/KWCryptoOpenSSL.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/KWDebugOutput.h"
#include "platform/Format.h"
#include "platform/Thread.h"
#include "platform/WinClock.h"
#include "platform/WinThreads.h"

namespace kw {

namespace {

// Keep-alive probes find a peer host that vanished without a word: idle 60 s, then 6 probes
// 10 s apart.
constexpr int cKeepAliveIdle = 60;
constexpr int cKeepAliveInterval = 10;
constexpr int cKeepAliveCount = 6;
constexpr int32_t cCommThreadWaitLimit = 30000;
// The most one receive brings in beyond the bytes asked for.
constexpr size_t cReadAheadSize = 16 * 1024;
// The most a packet's first receive takes straight into the payload buffer (and so the most it
// may leave read ahead).
constexpr size_t cDirectReadSize = 256 * 1024;

// Where a payload is laid out when its place is free: the packet's header on a 64-byte boundary.
// The kernel copies a receive fastest when source and destination share their place within 64
// bytes, and a packet that a peer sends in one call starts a fresh page fragment of its socket;
// some processors copy several times slower across other pairings.
constexpr size_t cPayloadAlignment = 64;
size_t AlignedOffset(const uint8_t* AStorage) {
    const auto at = static_cast<size_t>(reinterpret_cast<uintptr_t>(AStorage) % cPayloadAlignment);
    return (KWPacketHeaderSize + cPayloadAlignment - at) % cPayloadAlignment;
}

// The payload length a packet header announces (as sent: a negative one is a large one here).
uint32_t PacketLength(const uint8_t* AHeader) {
    return static_cast<uint32_t>(AHeader[1]) | static_cast<uint32_t>(AHeader[2]) << 8 | static_cast<uint32_t>(AHeader[3]) << 16 |
           static_cast<uint32_t>(AHeader[4]) << 24;
}

// A packet header: its type, then the payload length, low byte first.
void PutPacketHeader(uint8_t* AHeader, uint8_t AType, uint32_t ALength) {
    AHeader[0] = AType;
    for (int i = 0; i < 4; ++i) AHeader[1 + i] = static_cast<uint8_t>(ALength >> (8 * i));
}

void LogError(const char* ARoutine, const std::exception& E) noexcept {
    DebugPrintException(std::string("Error in ") + ARoutine + ": ", E);
}

bool IsSocketGone(const std::exception& E) { return dynamic_cast<const EIdNotASocket*>(&E) != nullptr; }

// The sockets of running reader loops, and the count of reader threads alive. Both live for the
// whole process: threads may still touch them while the process ends.
struct TCommGlobals {
    std::mutex SocketsLock;
    std::vector<TIdSocketHandle> Sockets;
    std::mutex CounterLock;
    std::condition_variable CounterChanged;
    int32_t Threads = 0;
};

TCommGlobals& Globals() {
    static TCommGlobals* globals = new TCommGlobals;
    return *globals;
}

void AcquireCommThread() {
    std::lock_guard<std::mutex> guard(Globals().CounterLock);
    ++Globals().Threads;
}

void ReleaseCommThread() {
    TCommGlobals& g = Globals();
    std::lock_guard<std::mutex> guard(g.CounterLock);
    --g.Threads;
    g.CounterChanged.notify_all();
}

enum class TSendResult { Sent, NothingSent, Cut };

// Sends ACount parts before the tick count ADeadline, waiting for room in the socket as long as
// that allows.
TSendResult SendBefore(int AHandle, iovec* AParts, int ACount, int64_t ADeadline) {
    if (AHandle < 0) throw EIdNotASocket("Not connected");
    int first = 0;
    bool any = false;
    while (first < ACount) {
        msghdr message{};
        message.msg_iov = AParts + first;
        message.msg_iovlen = static_cast<size_t>(ACount - first);
        ssize_t n = ::sendmsg(AHandle, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                throw EIdSocketError(std::string("Socket Error # ") + std::to_string(errno) + " (send): " + std::strerror(errno));
            int64_t left = ADeadline - int64_t(GetTickCount64());
            pollfd p{AHandle, POLLOUT, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, INT32_MAX))) == 0)
                return any ? TSendResult::Cut : TSendResult::NothingSent;
            continue;
        }
        any = any || n > 0;
        IdAdvanceParts(AParts, ACount, first, static_cast<size_t>(n));
    }
    return TSendResult::Sent;
}

struct TUnitEnd {
    ~TUnitEnd() { WaitForConnectionsTerminate(); }
} GUnitEnd;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TKWTCPConnection

TKWTCPConnection::TKWTCPConnection(TIdTCPConnection* ATCPConnection, TKWTCPDisconnectEvent AOnDisconnect)
    : FVersion(TKWVersion::Create(1, 0)), FTCPConnection(ATCPConnection), FDisconnectEvent(std::move(AOnDisconnect)) {
    if (!FTCPConnection) return;
    try {
        FTCPConnection->SetReadTimeout(KWTCPReadTimeout);
        FTCPConnection->SetSendTimeout(KWTCPSendTimeout);
        FTCPConnection->SetUseNagle(false);
        FTCPConnection->SetKeepAlive(true);
        FTCPConnection->SetSockOpt(IPPROTO_TCP, TCP_KEEPIDLE, &cKeepAliveIdle, sizeof(cKeepAliveIdle));
        FTCPConnection->SetSockOpt(IPPROTO_TCP, TCP_KEEPINTVL, &cKeepAliveInterval, sizeof(cKeepAliveInterval));
        FTCPConnection->SetSockOpt(IPPROTO_TCP, TCP_KEEPCNT, &cKeepAliveCount, sizeof(cKeepAliveCount));
    } catch (const std::exception& e) {
        LogError("TKWTCPConnection.Create", e);
    }
}

TKWTCPConnection::~TKWTCPConnection() {
    try {
        Disconnect(true);
    } catch (const std::exception& e) {
        LogError("TKWTCPConnection.Destroy", e);
    }
}

void TKWTCPConnection::AssignOnDisconnect(TKWTCPDisconnectEvent AHandler) {
    std::lock_guard<std::mutex> guard(FHandlerLock);
    FDisconnectEvent = std::move(AHandler);
}

std::string TKWTCPConnection::AddressText() const {
    TIdTCPConnection* socket = FTCPConnection;
    if (!socket) return "TCPConnection socket not available";
    std::string text = Format("%s;%d", {socket->Host(), socket->Port()});
    std::string peer = socket->PeerIP();
    if (!peer.empty()) text += Format(" (%s;%d)", {peer, socket->PeerPort()});
    return text;
}

void TKWTCPConnection::WritePacket(uint8_t AType, const void* AData, int64_t ACount, int64_t ADeadline) {
    const iovec body{const_cast<void*>(AData), static_cast<size_t>(ACount)};
    WritePacket(AType, &body, 1, ACount, ADeadline);
}

void TKWTCPConnection::WritePacket(uint8_t AType, const iovec* AParts, int ACount, int64_t ATotal, int64_t ADeadline) {
    if (!LockBefore(FWriteLock, ADeadline)) RaiseCommTimeout();
    std::lock_guard<std::recursive_mutex> guard(FWriteLock, std::adopt_lock);
    if (!FConnected.load() || !FTCPConnection) RaiseCommNotConnected();
    uint8_t header[KWPacketHeaderSize];
    PutPacketHeader(header, AType, static_cast<uint32_t>(static_cast<int32_t>(ATotal)));
    iovec parts[1 + KWMaxWriteParts];
    parts[0] = {header, KWPacketHeaderSize};
    for (int i = 0; i < ACount; ++i) parts[1 + i] = AParts[i];
    if (ADeadline < 0) return FTCPConnection->WriteParts(parts, 1 + ACount);
    switch (SendBefore(FTCPConnection->Handle(), parts, 1 + ACount, ADeadline)) {
        case TSendResult::Sent: return;
        case TSendResult::NothingSent: RaiseCommTimeout();
        case TSendResult::Cut:
            // The peer would read the rest of this packet as the start of the next one: the socket
            // is shut, and the link's reader ends it as any lost link.
            FTCPConnection->Disconnect();
            RaiseCommTimeout();
    }
}

void TKWTCPConnection::WriteMessage(const void* AData, int64_t ACount, int32_t AWaitMilliseconds) {
    const iovec body{const_cast<void*>(AData), static_cast<size_t>(std::max<int64_t>(ACount, 0))};
    WriteMessage(&body, 1, AWaitMilliseconds, ACount);
}

void TKWTCPConnection::WriteMessage(const iovec* AParts, int ACount, int32_t AWaitMilliseconds) {
    if (ACount < 0 || ACount > KWMaxWriteParts) throw EKWCommunication(Format("Too many parts: %d", {ACount}));
    int64_t total = 0;
    for (int i = 0; i < ACount; ++i) total += static_cast<int64_t>(std::min<size_t>(AParts[i].iov_len, INT64_MAX / 4));
    WriteMessage(AParts, ACount, AWaitMilliseconds, total);
}

void TKWTCPConnection::WriteMessage(const iovec* AParts, int ACount, int32_t AWaitMilliseconds, int64_t ATotal) {
    if (ATotal < 0 || ATotal > KWMaxPacketSize)
        throw EKWCommunication(Format("Packet size too large: %d", {ATotal}));
    const int64_t deadline = AWaitMilliseconds < 0 ? -1 : int64_t(GetTickCount64()) + AWaitMilliseconds;
    auto closing = [this] { return FCloseConnection.Sent || FCloseConnection.Received; };
    if (!LockBefore(FWriteLock, deadline)) RaiseCommTimeout();
    std::lock_guard<std::recursive_mutex> guard(FWriteLock, std::adopt_lock);
    if (closing()) RaiseCommNotConnected();
    WritePacket(KWPacketTypeMessage, AParts, ACount, ATotal, deadline);
}

void TKWTCPConnection::ReadExact(TIdTCPConnection* ASocket, uint8_t* AOut, size_t ACount) {
    // The lock orders the read-ahead between the reader and a closing thread that drains the link
    // after it; the receives themselves run outside it.
    {
        std::lock_guard<std::mutex> guard(FReadAheadLock);
        const size_t buffered = std::min(ACount, FReadAheadEnd - FReadAheadPos);
        if (buffered) std::memcpy(AOut, FReadAhead.get() + FReadAheadPos, buffered);
        FReadAheadPos += buffered;
        FReadAheadHeld.store(FReadAheadPos != FReadAheadEnd, std::memory_order_relaxed);
        AOut += buffered;
        ACount -= buffered;
        if (!FReadAhead) {
            FReadAhead.reset(new uint8_t[cReadAheadSize]);
            FReadAheadSize = cReadAheadSize;
        }
    }
    // A long remainder goes straight to its place; a short one comes with what follows it.
    if (ACount >= cReadAheadSize) return ASocket->ReadBytes(AOut, static_cast<int64_t>(ACount));
    while (ACount > 0) {
        // Received into a buffer of this call's own: a closing thread draining the link may read
        // the shared read-ahead while this receive is still under way.
        uint8_t received[cReadAheadSize];
        const auto n = static_cast<size_t>(ASocket->ReadSome(received, cReadAheadSize));
        std::lock_guard<std::mutex> guard(FReadAheadLock);
        const size_t take = std::min(ACount, n);
        std::memcpy(AOut, received, take);
        std::memcpy(FReadAhead.get(), received + take, n - take);
        FReadAheadPos = 0;
        FReadAheadEnd = n - take;
        FReadAheadHeld.store(FReadAheadPos != FReadAheadEnd, std::memory_order_relaxed);
        AOut += take;
        ACount -= take;
    }
}

void TKWTCPConnection::KeepReadAhead(const uint8_t* AData, size_t ACount) {
    std::lock_guard<std::mutex> guard(FReadAheadLock);
    // A buffer grown for a burst goes back to the usual size with the next small remainder.
    const size_t size = std::max(ACount, cReadAheadSize);
    if (FReadAheadSize < ACount || (FReadAheadSize > cReadAheadSize && size == cReadAheadSize)) {
        FReadAhead.reset(new uint8_t[size]);
        FReadAheadSize = size;
    }
    if (ACount) std::memcpy(FReadAhead.get(), AData, ACount);
    FReadAheadPos = 0;
    FReadAheadEnd = ACount;
    FReadAheadHeld.store(ACount != 0, std::memory_order_relaxed);
}

size_t TKWTCPConnection::ReadHeaderAndPayload(TIdTCPConnection* ASocket, uint8_t* AHeader, uint8_t* APayload, size_t ASpace) {
    iovec parts[2] = {{AHeader, KWPacketHeaderSize}, {APayload, ASpace}};
    auto n = static_cast<size_t>(ASocket->ReadSome(parts, 2));
    if (n < KWPacketHeaderSize) {
        ReadExact(ASocket, AHeader + n, KWPacketHeaderSize - n);
        return 0;
    }
    n -= KWPacketHeaderSize;
    const size_t length = PacketLength(AHeader);
    if (n <= length) return n;
    KeepReadAhead(APayload + length, n - length);
    return length;
}

TKWTCPConnection::TTryRead TKWTCPConnection::TryReadMessage(std::vector<uint8_t>& AData, size_t& AOffset,
                                                            int32_t AMilliseconds) {
    TIdTCPConnection* socket = FTCPConnection;
    if (!socket || !FConnected.load() || FReadAheadHeld.load(std::memory_order_relaxed)) return trLeftToReader;
    const int fd = socket->Handle();
    if (fd == IdInvalidSocket) return trLeftToReader;
    const uint64_t start = GetTickCount64();
    // Waits for bytes within the caller's time; false when they did not come.
    auto wait = [&](bool& AReadable) {
        for (;;) {
            int32_t left = -1;
            if (AMilliseconds >= 0) {
                const auto spent = static_cast<int64_t>(GetTickCount64() - start);
                left = static_cast<int32_t>(std::max<int64_t>(0, AMilliseconds - spent));
            }
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, left);
            if (r < 0 && errno == EINTR) continue;
            AReadable = r > 0 && (p.revents & POLLIN) != 0;
            return r != 0;
        }
    };
    const size_t offset = AlignedOffset(AData.data());
    uint8_t header[KWPacketHeaderSize];
    size_t have = 0;  // bytes of the packet taken, header included
    // What was taken goes back as read ahead, so that the reader finds the packet as it came.
    auto leave = [&] {
        if (have == 0) return trLeftToReader;
        std::vector<uint8_t> taken(header, header + std::min<size_t>(have, KWPacketHeaderSize));
        if (have > KWPacketHeaderSize)
            taken.insert(taken.end(), AData.data() + offset, AData.data() + offset + (have - KWPacketHeaderSize));
        KeepReadAhead(taken.data(), taken.size());
        return trLeftToReader;
    };
    size_t length = 0;
    constexpr size_t kFirstChunk = 64 * 1024;
    for (;;) {
        bool readable = false;
        if (!wait(readable)) return have == 0 ? trTimedOut : leave();
        if (!readable) return leave();
        // Header and payload in one receive, no further than the packet once its length is known.
        iovec parts[2];
        int count = 0;
        if (have < KWPacketHeaderSize) parts[count++] = {header + have, KWPacketHeaderSize - have};
        const size_t payloadHave = have > KWPacketHeaderSize ? have - KWPacketHeaderSize : 0;
        size_t room = AData.size() > offset + payloadHave ? AData.size() - offset - payloadHave : 0;
        if (have >= KWPacketHeaderSize)
            room = std::min(room, length - payloadHave);
        else
            room = std::min(room, cDirectReadSize);
        if (room > 0) parts[count++] = {AData.data() + offset + payloadHave, room};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return leave();  // the end of the stream or an error: the reader's to see
        const size_t before = have;
        have += static_cast<size_t>(n);
        if (before < KWPacketHeaderSize && have >= KWPacketHeaderSize) {
            const auto announced = static_cast<int32_t>(PacketLength(header));
            length = static_cast<size_t>(announced);
            if (header[0] != KWPacketTypeMessage || announced < 0 || announced > KWMaxPacketSize) {
                // The payload bytes a first receive brought beyond a short packet are its successors'.
                return leave();
            }
        }
        if (have < KWPacketHeaderSize) continue;
        const size_t payload = have - KWPacketHeaderSize;
        if (payload > length) {
            // The first receive brought the start of the next packet too.
            KeepReadAhead(AData.data() + offset + length, payload - length);
            have = KWPacketHeaderSize + length;
        }
        if (have == KWPacketHeaderSize + length) break;
        // The buffer grows with the payload that has arrived, as the reader's does.
        const size_t got = have - KWPacketHeaderSize;
        const size_t next =
            AData.capacity() >= offset + length ? length : std::min(length, std::max(kFirstChunk, 2 * got));
        if (AData.size() < offset + next) AData.resize(offset + next);
    }
    AData.resize(offset + length);
    AOffset = offset;
    return trMessage;
}

void TKWTCPConnection::GiveBackMessage(const uint8_t* APayload, size_t ACount) {
    std::vector<uint8_t> packet(KWPacketHeaderSize + ACount);
    PutPacketHeader(packet.data(), KWPacketTypeMessage, static_cast<uint32_t>(ACount));
    if (ACount > 0) std::memcpy(packet.data() + KWPacketHeaderSize, APayload, ACount);
    {
        std::lock_guard<std::mutex> guard(FReadAheadLock);
        packet.insert(packet.end(), FReadAhead.get() + FReadAheadPos, FReadAhead.get() + FReadAheadEnd);
        FReadAheadPos = FReadAheadEnd = 0;
    }
    KeepReadAhead(packet.data(), packet.size());
}

bool TKWTCPConnection::PeerGone(TIdTCPConnection* ASocket) {
    // Other threads than the reader look here as the link closes: they see the flag only.
    return !FReadAheadHeld.load(std::memory_order_relaxed) && ASocket->InputBufferIsEmpty() && !ASocket->Connected();
}

uint8_t TKWTCPConnection::ReadPacket(std::vector<uint8_t>& AData, size_t* AOffset, int32_t AWaitMilliseconds) {
    uint8_t type = 0;
    // A block that grows within the packet keeps the payload where it began; the next packet
    // takes its own place in the block it finds.
    const size_t offset = AOffset ? AlignedOffset(AData.data()) : 0;
    try {
        TIdTCPConnection* socket = FTCPConnection;
        if (!socket) RaiseCommNotConnected();
        // A limited read waits for the next packet to begin only as long as the caller's time
        // allows, so that a silent peer gives a time-out between packets, never inside one.
        if (AWaitMilliseconds >= 0 && !FReadAheadHeld.load(std::memory_order_relaxed) && !socket->WaitReadable(AWaitMilliseconds))
            RaiseCommTimeout();
        // A buffer that held a large payload takes the next one straight from the socket, with its
        // header in the same receive; others go through the read-ahead.
        uint8_t header[KWPacketHeaderSize];
        size_t have = 0;
        const size_t room = AData.size() > offset ? AData.size() - offset : 0;
        if (!FReadAheadHeld.load(std::memory_order_relaxed) && room >= cReadAheadSize)
            have = ReadHeaderAndPayload(socket, header, AData.data() + offset, std::min(room, cDirectReadSize));
        else
            ReadExact(socket, header, KWPacketHeaderSize);
        type = header[0];
        const auto length = static_cast<int32_t>(PacketLength(header));
        if (length < 0 || length > KWMaxPacketSize) {
            const std::string reason = Format("the peer announced a packet of %s bytes, more than the %d accepted",
                                              {std::to_string(static_cast<uint32_t>(length)), KWMaxPacketSize});
            SetCloseReason(reason);
            CloseSocket();
            DebugPrint(Format("Packet size too large: %d", {length}));
            RaiseCommNotConnected(reason);
        }
        // The buffer grows with the payload that has arrived (doubling from 64 KiB), so a header
        // that announces a large packet costs memory only once its bytes come. A buffer used again
        // is filled with zeros only past the size it had.
        constexpr size_t kFirstChunk = 64 * 1024;
        const auto total = static_cast<size_t>(length);
        while (have < total) {
            const size_t next =
                AData.capacity() >= offset + total ? total : std::min(total, std::max(kFirstChunk, 2 * have));
            if (AData.size() < offset + next) AData.resize(offset + next);
            ReadExact(socket, AData.data() + offset + have, next - have);
            have = next;
        }
        AData.resize(offset + total);
        if (AOffset) *AOffset = offset;
    } catch (const EIdException& e) {
        if (dynamic_cast<const EIdReadTimeout*>(&e))
            SetCloseReason(Format("the peer sent nothing for %d s", {FTCPConnection ? FTCPConnection->ReadTimeout() / 1000 : 0}));
        {
            std::lock_guard<std::mutex> guard(FReadAheadLock);
            FReadAheadPos = FReadAheadEnd = 0;
            FReadAheadHeld.store(false, std::memory_order_relaxed);
        }
        AData.clear();
        if (AOffset) *AOffset = 0;
        CloseSocket();
        CheckDisconnected(true);
        throw;
    }
    // A peer that went away shows in the next read's own result (the end of the stream or an
    // error), so no probe of the socket is needed here.
    if (!FTCPConnection || !FConnected.load()) CheckDisconnected(true);
    return type;
}

bool TKWTCPConnection::CheckDisconnected(bool ARaise) {
    bool disconnected;
    try {
        TIdTCPConnection* socket = FTCPConnection;
        disconnected = !socket || !FConnected.load() || PeerGone(socket);
    } catch (const std::exception& e) {
        LogError("TKWTCPConnection.CheckDisconnected", e);
        disconnected = true;
    }
    if (disconnected) {
        FConnected = false;
        FCloseConnection.DisconnectedEvent.SetEvent();
        if (ARaise) RaiseCommNotConnected(CloseReason());
    }
    return disconnected;
}

std::string TKWTCPConnection::CloseReason() {
    std::lock_guard<std::mutex> guard(FCloseReasonLock);
    return FCloseReason;
}

void TKWTCPConnection::Abandon(const std::string& AReason) {
    SetCloseReason(AReason);
    TIdTCPConnection* socket = FTCPConnection;
    if (!socket) return;
    try {
        socket->Disconnect();
    } catch (const std::exception& e) {
        if (!IsSocketGone(e)) LogError("TKWTCPConnection.Abandon", e);
    }
}

void TKWTCPConnection::SetCloseReason(const std::string& AReason) {
    std::lock_guard<std::mutex> guard(FCloseReasonLock);
    if (FCloseReason.empty()) FCloseReason = AReason;
}

std::vector<uint8_t> TKWTCPConnection::ReadMessage(bool ARaiseExceptionIfDisconnected, int32_t ATimeoutInSeconds) {
    std::vector<uint8_t> data;
    ReadMessage(data, ARaiseExceptionIfDisconnected, ATimeoutInSeconds);
    return data;
}

void TKWTCPConnection::ReadMessage(std::vector<uint8_t>& AData, bool ARaiseExceptionIfDisconnected,
                                   int32_t ATimeoutInSeconds) {
    ReadMessageAt(AData, nullptr, ARaiseExceptionIfDisconnected, ATimeoutInSeconds);
}

void TKWTCPConnection::ReadMessage(std::vector<uint8_t>& AData, size_t& AOffset, bool ARaiseExceptionIfDisconnected,
                                   int32_t ATimeoutInSeconds) {
    ReadMessageAt(AData, &AOffset, ARaiseExceptionIfDisconnected, ATimeoutInSeconds);
}

void TKWTCPConnection::ReadMessageAt(std::vector<uint8_t>& AData, size_t* AOffset, bool ARaiseExceptionIfDisconnected,
                                     int32_t ATimeoutInSeconds) {
    auto clear = [&] {
        AData.clear();
        if (AOffset) *AOffset = 0;
    };
    const uint64_t start = GetTickCount64();
    bool message = false;
    try {
        for (;;) {
            int32_t wait = -1;
            if (ATimeoutInSeconds != -1) {
                int64_t left = static_cast<int64_t>(ATimeoutInSeconds) * 1000 -
                               static_cast<int64_t>(GetTickCount64() - start);
                if (left <= 0) RaiseCommTimeout();
                wait = static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX));
            }
            uint8_t type = ReadPacket(AData, AOffset, wait);
            if (type == KWPacketTypeMessage) {
                message = true;
                break;
            }
            if (type == KWPacketTypeClose) CloseNoticeReceived();
            TIdTCPConnection* socket = FTCPConnection;
            if (!socket || !FConnected.load() || PeerGone(socket)) break;
        }
    } catch (const std::exception& e) {
        clear();
        if (!dynamic_cast<const EKWCommNotConnected*>(&e) && !dynamic_cast<const EKWCommTimeout*>(&e))
            LogError("TKWTCPConnection.ReadMessage", e);
        if (CheckDisconnected(ARaiseExceptionIfDisconnected)) {
            clear();
            return;
        }
        throw;
    }
    // A message read whole is delivered even when the peer closed right after it: the next read
    // finds the end.
    if (!message || !FTCPConnection || !FConnected.load()) {
        if (CheckDisconnected(ARaiseExceptionIfDisconnected)) clear();
    }
}

void TKWTCPConnection::CloseNoticeReceived() {
    {
        std::lock_guard<std::recursive_mutex> guard(FWriteLock);
        if (!FCloseConnection.Received) {
            FCloseConnection.Received = true;
            if (!FCloseConnection.Sent) {
                FCloseConnection.Sent = true;
                try {
                    WritePacket(KWPacketTypeClose, nullptr, 0);
                } catch (const std::exception& e) {
                    LogError("TKWTCPConnection.CloseNoticeReceived", e);
                }
            }
        }
    }
    CloseSocket();
}

void TKWTCPConnection::DropSocket() {
    std::lock_guard<std::recursive_mutex> guard(FWriteLock);
    if (FTCPConnection) FTCPConnection->Disconnect();
    FConnected = false;
    FCloseConnection.DisconnectedEvent.SetEvent();
}

void TKWTCPConnection::CloseSocket() {
    {
        std::lock_guard<std::recursive_mutex> guard(FWriteLock);
        try {
            if (FTCPConnection) FTCPConnection->Disconnect();
        } catch (const std::exception& e) {
            if (!IsSocketGone(e)) LogError("TKWTCPConnection.CloseSocket", e);
        }
        FConnected = false;
        FCloseConnection.DisconnectedEvent.SetEvent();
    }
    NotifyDisconnected();
}

void TKWTCPConnection::NotifyDisconnected() {
    if (FCloseConnection.Disconnected.exchange(true)) return;
    if (FDisconnected.exchange(true)) return;
    TKWTCPDisconnectEvent handler;
    {
        std::lock_guard<std::mutex> guard(FHandlerLock);
        handler = FDisconnectEvent;
    }
    if (!handler) return;
    try {
        handler(IKWTCPConnectionPtr(this));
    } catch (const std::exception& e) {
        LogError("TKWTCPConnection.NotifyDisconnected", e);
    }
}

void TKWTCPConnection::Disconnect(bool AActive) {
    FDisconnected = true;
    {
        std::lock_guard<std::recursive_mutex> guard(FWriteLock);
        if (!FCloseConnection.Sent) {
            FCloseConnection.Sent = true;
            try {
                WritePacket(KWPacketTypeClose, nullptr, 0);
            } catch (const EIdSilentException&) {
            } catch (const EIdNotASocket&) {
            } catch (const EKWCommNotConnected&) {
            } catch (const std::exception& e) {
                LogError("TKWTCPConnection.Disconnect", e);
            }
        }
    }
    if (AActive) {
        // Read on until the peer's own close notice has arrived and been answered, or the socket
        // closes; the drain has a limit of its own even on a link whose reads wait forever.
        const uint64_t start = GetTickCount64();
        if (FTCPConnection) FTCPConnection->SetReadTimeout(KWTCPCloseDrainTime);
        while (!CheckDisconnected(false) && GetTickCount64() - start <= static_cast<uint64_t>(KWTCPCloseDrainTime)) {
            try {
                ReadMessage(false, 1);
            } catch (const EIdNotASocket&) {
            } catch (const EKWCommNotConnected&) {
            } catch (const EKWCommTimeout&) {
            } catch (const std::exception& e) {
                LogError("TKWTCPConnection.Disconnect", e);
            }
        }
        try {
            CloseSocket();
        } catch (const std::exception& e) {
            LogError("TKWTCPConnection.Disconnect", e);
        }
    } else {
        if (!FCloseConnection.DisconnectedEvent.IsSignaled()) {
            try {
                std::lock_guard<std::recursive_mutex> guard(FWriteLock);
                if (FTCPConnection) FTCPConnection->Disconnect();
            } catch (const std::exception& e) {
                LogError("TKWTCPConnection.Disconnect", e);
            }
            WaitForSingleObject(FCloseConnection.DisconnectedEvent, KWTCPPassiveCloseWait);
        }
    }
}

// ---------------------------------------------------------------------------------------------

TKWTCPClientConnection::TKWTCPClientConnection(std::unique_ptr<TIdTCPClient> ATCPClient,
                                               TKWTCPDisconnectEvent AOnDisconnect)
    : TKWTCPConnection(ATCPClient.get(), std::move(AOnDisconnect)), FTCPClient(ATCPClient.get()) {
    AdoptSocket(std::move(ATCPClient));
}

TKWTCPServerConnection::TKWTCPServerConnection(std::unique_ptr<TIdTCPConnection> ATCPConnection,
                                               TKWTCPDisconnectEvent AOnDisconnect, std::shared_ptr<TWinEvent> AEvent)
    : TKWTCPConnection(ATCPConnection.get(), std::move(AOnDisconnect)), FEvent(std::move(AEvent)) {
    AdoptSocket(std::move(ATCPConnection));
}

TKWTCPServerConnection::~TKWTCPServerConnection() {
    try {
        Disconnect(true);
    } catch (const std::exception& e) {
        LogError("TKWTCPServerConnection.Destroy", e);
    }
    ClearSocket();
    if (FEvent) FEvent->SetEvent();
}

// ---------------------------------------------------------------------------------------------
// TKWCommThread

TKWCommThread::TKWCommThread(std::function<void()> AExecute, std::string AThreadName)
    : FThreadName(std::move(AThreadName)), FExecute(std::move(AExecute)) {
    AcquireCommThread();
    try {
        StartUnjoinedThread([this] { Run(); });
    } catch (...) {
        ReleaseCommThread();
        throw;
    }
}

TKWCommThread::~TKWCommThread() {
    Terminate();
    WaitFor();
    ReleaseCommThread();
}

void TKWCommThread::WaitFor() {
    std::unique_lock<std::mutex> lock(FLock);
    FTerminateEvent.wait(lock, [this] { return FFinished; });
}

void TKWCommThread::FreeOnTerminate() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (!FFinished) {
            FFreeOnTerminate = true;
            return;
        }
    }
    delete this;
}

void TKWCommThread::Run() {
    SetCurrentThreadName(FThreadName.empty() ? "TKWCommThread" : FThreadName);
    try {
        FExecute();
    } catch (const std::exception& e) {
        LogError("TKWCommThread.Execute", e);
    } catch (...) {
        DebugPrint("Error in TKWCommThread.Execute: unknown exception");
    }
    ReleaseThreadCryptoState();  // before the end is reported: the process may end right after
    bool freeSelf;
    {
        std::lock_guard<std::mutex> guard(FLock);
        FFinished = true;
        freeSelf = FFreeOnTerminate;
        FTerminateEvent.notify_all();
    }
    if (freeSelf) delete this;
}

// ---------------------------------------------------------------------------------------------
// TKWTCP

TKWTCP::TKWTCP(TKWCommDirection ADirection, IPtr<IInterface> AOwner) : Direction(ADirection), FOwner(std::move(AOwner)) {}

TKWTCP::~TKWTCP() {
    Disconnect();
    TCPChannel = nullptr;
    TCPConnection = nullptr;
}

void TKWTCP::ExecuteThread(std::function<void()> AExecute, const std::string& AThreadName) {
    auto started = std::make_shared<TWinEvent>(true, false);
    auto body = [this, started, execute = std::move(AExecute)] {
        FReaderThreadId = GetCurrentThreadId();
        // The thread object is stored before the body runs, so that a Disconnect from the body
        // finds it.
        { std::lock_guard<std::mutex> stored(FThreadLock); }
        started->SetEvent();
        execute();
    };
    {
        std::lock_guard<std::mutex> guard(FThreadLock);
        TCPThread = new TKWCommThread(std::move(body), AThreadName);
    }
    WaitForSingleObject(*started, INFINITE);
}

void TKWTCP::RecordReaderThread() { FReaderThreadId = GetCurrentThreadId(); }

void TKWTCP::AttachConnection(IKWTCPConnectionPtr AConnection) {
    bool late;
    {
        std::lock_guard<std::mutex> guard(FLinkLock);
        TCPConnection = AConnection;
        late = FDisconnected;
    }
    if (late && AConnection) AConnection->GetObject()->Disconnect(true);
}

void TKWTCP::Disconnect() {
    const uint32_t reader = FReaderThreadId.load();
    const bool onReader = reader != 0 && reader == GetCurrentThreadId();
    IKWTCPConnectionPtr connection;
    {
        std::lock_guard<std::mutex> guard(FLinkLock);
        FDisconnected = true;
        connection = TCPConnection;
    }
    if (connection) {
        try {
            connection->GetObject()->Disconnect(reader == 0 || onReader);
        } catch (const std::exception& e) {
            LogError("TKWTCP.Disconnect", e);
        }
    }
    TKWCommThread* thread;
    {
        std::lock_guard<std::mutex> guard(FThreadLock);
        thread = std::exchange(TCPThread, nullptr);
    }
    if (!thread) return;
    if (onReader) {
        thread->Terminate();
        thread->FreeOnTerminate();
    } else {
        delete thread;
    }
}

IKWTCPChannelPtr TKWTCP::GetTCPChannel() { return TCPChannel; }

// ---------------------------------------------------------------------------------------------

void RegisterSocket(TIdSocketHandle AHandle) {
    std::lock_guard<std::mutex> guard(Globals().SocketsLock);
    Globals().Sockets.push_back(AHandle);
}

void UnregisterSocket(TIdSocketHandle AHandle) {
    std::lock_guard<std::mutex> guard(Globals().SocketsLock);
    auto& list = Globals().Sockets;
    auto it = std::find(list.begin(), list.end(), AHandle);
    if (it != list.end()) list.erase(it);
}

void CloseAllConnections() {
    std::lock_guard<std::mutex> guard(Globals().SocketsLock);
    for (TIdSocketHandle handle : Globals().Sockets) {
        try {
            IdStackDisconnect(handle);
        } catch (const std::exception& e) {
            LogError("CloseAllConnections", e);
        }
    }
}

void WaitForConnectionsTerminate() {
    CloseAllConnections();
    TCommGlobals& g = Globals();
    std::unique_lock<std::mutex> lock(g.CounterLock);
    g.CounterChanged.wait_for(lock, std::chrono::milliseconds(cCommThreadWaitLimit), [&g] { return g.Threads <= 0; });
}

int32_t CommThreadCount() {
    std::lock_guard<std::mutex> guard(Globals().CounterLock);
    return Globals().Threads;
}

}  // namespace kw

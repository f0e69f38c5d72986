#pragma once
// The TCP socket layer under the framed connections: a connected socket with exact-length reads
// bounded by a read time-out and whole-buffer writes, the outbound client with a connect time-out,
// a small accepting listener, and shutting a socket down from another thread by its handle.
//
// A socket is shut down (never closed) while other threads may still use it; its handle is closed
// only when the connection object is destroyed, so a handle is never reused under a reader.

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/SysUtils.h"

namespace kw {

// A header-and-body write in progress: moves the window of the two parts past `sent` bytes, so
// that parts[first] (first < 2) is the next to send.
void IdAdvanceParts(iovec (&parts)[2], int& first, size_t sent) noexcept;
// The same for a write of ACount parts (first < ACount: parts[first] is the next to send).
void IdAdvanceParts(iovec* parts, int ACount, int& first, size_t sent) noexcept;

// Errors of the socket layer: the base, the "silent" kind (a graceful close, not worth a log line),
// the not-a-socket kind (the handle is gone) and the read time-out.
KW_DECLARE_EXCEPTION(EIdException, Exception);
KW_DECLARE_EXCEPTION(EIdSilentException, EIdException);
KW_DECLARE_EXCEPTION(EIdConnClosedGracefully, EIdSilentException);
KW_DECLARE_EXCEPTION(EIdNotASocket, EIdException);
KW_DECLARE_EXCEPTION(EIdSocketError, EIdException);
KW_DECLARE_EXCEPTION(EIdReadTimeout, EIdException);
KW_DECLARE_EXCEPTION(EIdConnectTimeout, EIdException);

constexpr int32_t IdTimeoutInfinite = -1;
using TIdSocketHandle = int;
constexpr TIdSocketHandle IdInvalidSocket = -1;

// A connected TCP socket.
class TIdTCPConnection {
public:
    // Takes ownership of a connected socket handle.
    explicit TIdTCPConnection(TIdSocketHandle AHandle = IdInvalidSocket);
    virtual ~TIdTCPConnection();
    TIdTCPConnection(const TIdTCPConnection&) = delete;
    TIdTCPConnection& operator=(const TIdTCPConnection&) = delete;

    // Milliseconds a read may wait for more bytes; IdTimeoutInfinite waits without limit.
    int32_t ReadTimeout() const { return FReadTimeout.load(); }
    void SetReadTimeout(int32_t AValue) { FReadTimeout.store(AValue); }
    // Exactly ACount bytes, or EIdReadTimeout / EIdConnClosedGracefully / EIdSocketError.
    void ReadBytes(void* ABuffer, int64_t ACount);
    // What has arrived, 1 to AMax bytes (AMax > 0), waiting for the first as ReadBytes does; the
    // same errors.
    int64_t ReadSome(void* ABuffer, int64_t AMax);
    // ReadSome into ACount parts (at most IOV_MAX, together more than 0 bytes), filled in order.
    int64_t ReadSome(iovec* AParts, int ACount);
    // Waits up to AMilliseconds (IdTimeoutInfinite: without limit) until a byte or the end can be
    // read; false on time-out.
    bool WaitReadable(int32_t AMilliseconds);
    // The kernel's receive queue holds no bytes.
    bool InputBufferIsEmpty();
    // The whole buffer, or EIdSocketError (a send time-out included).
    void WriteDirect(const void* ABuffer, int64_t ACount);
    void WriteDirect(const std::vector<uint8_t>& ABytes) { WriteDirect(ABytes.data(), static_cast<int64_t>(ABytes.size())); }
    // A header and a body as one write, without joining them in memory first.
    void WriteDirect(const void* AHead, int64_t AHeadCount, const void* ABody, int64_t ABodyCount);
    // ACount parts (at most IOV_MAX) as one write; AParts is used up as it goes.
    void WriteParts(iovec* AParts, int ACount);
    // The socket is open and the peer has not closed it (bytes still queued count as connected).
    bool Connected();
    // Shuts the socket down in both directions; safe from any thread, repeatable.
    void Disconnect();

    // Socket options.
    void SetUseNagle(bool AValue);
    void SetSendTimeout(int32_t AMilliseconds);
    void SetKeepAlive(bool AValue);
    void SetSockOpt(int ALevel, int AOptName, const void* AValue, int ALength);

    TIdSocketHandle Handle() const { return FHandle; }
    std::string Host() const;  // local address
    int32_t Port() const;      // local port
    std::string PeerIP() const;
    int32_t PeerPort() const;

protected:
    void SetHandle(TIdSocketHandle AHandle);

private:
    TIdSocketHandle FHandle = IdInvalidSocket;
    std::atomic<bool> FShutdown{false};
    std::atomic<int32_t> FReadTimeout{IdTimeoutInfinite};
};

// The outbound connection: Host, Port and a connect time-out.
class TIdTCPClient : public TIdTCPConnection {
public:
    TIdTCPClient() = default;
    TIdTCPClient(std::string AHost, int32_t APort) : FHost(std::move(AHost)), FPort(APort) {}

    std::string FHost;
    int32_t FPort = 0;
    int32_t FConnectTimeout = 5000;  // milliseconds

    // Resolves the IPv4 host and connects within the connect time-out; EIdConnectTimeout or
    // EIdSocketError on failure. Connecting twice raises EIdException.
    void Connect();
};

// A listening socket that accepts connections one at a time.
class TIdTCPListener {
public:
    // Binds and listens; port 0 takes a free port.
    explicit TIdTCPListener(const std::string& AHost = "127.0.0.1", int32_t APort = 0);
    ~TIdTCPListener();
    TIdTCPListener(const TIdTCPListener&) = delete;
    TIdTCPListener& operator=(const TIdTCPListener&) = delete;

    int32_t Port() const { return FPort; }
    // The next connection, or nil when none arrives within AMilliseconds or the listener is shut.
    std::unique_ptr<TIdTCPConnection> Accept(int32_t AMilliseconds);
    void Shutdown();

private:
    TIdSocketHandle FHandle = IdInvalidSocket;
    int32_t FPort = 0;
};

// The socket stack's shut-down by handle, as used at process end for every registered socket.
void IdStackDisconnect(TIdSocketHandle AHandle);

// Two connected sockets of the local machine (tests and in-process peers).
void IdSocketPair(std::unique_ptr<TIdTCPConnection>& A, std::unique_ptr<TIdTCPConnection>& B);

}  // namespace kw

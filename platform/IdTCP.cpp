#include "platform/IdTCP.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>

namespace kw {

namespace {

[[noreturn]] void RaiseSocketError(const char* AOperation, int AError) {
    if (AError == EBADF || AError == ENOTSOCK) throw EIdNotASocket(std::string(AOperation) + ": Socket operation on non-socket");
    throw EIdSocketError(std::string("Socket Error # ") + std::to_string(AError) + " (" + AOperation + "): " +
                         std::strerror(AError));
}

using TClock = std::chrono::steady_clock;

// Milliseconds left until ADeadline for poll (-1 without limit).
int PollWait(bool AInfinite, TClock::time_point ADeadline) {
    if (AInfinite) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TClock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

std::string AddressText(const sockaddr_in& AAddress) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &AAddress.sin_addr, text, sizeof(text));
    return text;
}

bool Resolve(const std::string& AHost, int32_t APort, sockaddr_in& AAddress) {
    std::memset(&AAddress, 0, sizeof(AAddress));
    AAddress.sin_family = AF_INET;
    AAddress.sin_port = htons(static_cast<uint16_t>(APort));
    if (inet_pton(AF_INET, AHost.c_str(), &AAddress.sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(AHost.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    AAddress.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TIdTCPConnection::TIdTCPConnection(TIdSocketHandle AHandle) : FHandle(AHandle) {}

TIdTCPConnection::~TIdTCPConnection() {
    if (FHandle != IdInvalidSocket) ::close(FHandle);
}

void TIdTCPConnection::SetHandle(TIdSocketHandle AHandle) {
    FHandle = AHandle;
    FShutdown = false;
}

bool TIdTCPConnection::WaitReadable(int32_t AMilliseconds) {
    if (FHandle == IdInvalidSocket) throw EIdNotASocket("Not connected");
    const bool infinite = AMilliseconds < 0;
    const auto deadline = TClock::now() + std::chrono::milliseconds(infinite ? 0 : AMilliseconds);
    for (;;) {
        pollfd p{FHandle, POLLIN, 0};
        int r = ::poll(&p, 1, PollWait(infinite, deadline));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) RaiseSocketError("poll", errno);
    }
}

void TIdTCPConnection::ReadBytes(void* ABuffer, int64_t ACount) {
    if (FHandle == IdInvalidSocket) throw EIdNotASocket("Not connected");
    auto* out = static_cast<uint8_t*>(ABuffer);
    while (ACount > 0) {
        int64_t n = ReadSome(out, ACount);
        out += n;
        ACount -= n;
    }
}

int64_t TIdTCPConnection::ReadSome(void* ABuffer, int64_t AMax) {
    iovec part{ABuffer, static_cast<size_t>(AMax)};
    return ReadSome(&part, 1);
}

int64_t TIdTCPConnection::ReadSome(iovec* AParts, int ACount) {
    if (FHandle == IdInvalidSocket) throw EIdNotASocket("Not connected");
    const int32_t timeout = FReadTimeout.load();
    // The time-out bounds the wait for each arrival, as a blocking read with a receive time-out does.
    for (;;) {
        if (timeout >= 0) {
            pollfd p{FHandle, POLLIN, 0};
            int r = ::poll(&p, 1, timeout);
            if (r == 0) throw EIdReadTimeout("Read timed out.");
            if (r < 0) {
                if (errno == EINTR) continue;
                RaiseSocketError("poll", errno);
            }
        }
        msghdr message{};
        message.msg_iov = AParts;
        message.msg_iovlen = static_cast<size_t>(ACount);
        ssize_t n = ::recvmsg(FHandle, &message, 0);
        if (n > 0) return n;
        if (n == 0) throw EIdConnClosedGracefully("Connection Closed Gracefully.");
        if (errno != EINTR) RaiseSocketError("recv", errno);
    }
}

bool TIdTCPConnection::InputBufferIsEmpty() {
    if (FHandle == IdInvalidSocket) return true;
    int queued = 0;
    if (::ioctl(FHandle, FIONREAD, &queued) != 0) return true;
    return queued == 0;
}

void TIdTCPConnection::WriteDirect(const void* ABuffer, int64_t ACount) {
    if (FHandle == IdInvalidSocket) throw EIdNotASocket("Not connected");
    const auto* in = static_cast<const uint8_t*>(ABuffer);
    while (ACount > 0) {
        ssize_t n = ::send(FHandle, in, static_cast<size_t>(ACount), MSG_NOSIGNAL);
        if (n > 0) {
            in += n;
            ACount -= n;
        } else if (n < 0 && errno != EINTR) {
            RaiseSocketError("send", errno);
        }
    }
}

void IdAdvanceParts(iovec (&parts)[2], int& first, size_t sent) noexcept { IdAdvanceParts(parts, 2, first, sent); }

void IdAdvanceParts(iovec* parts, int ACount, int& first, size_t sent) noexcept {
    while (first < ACount && sent >= parts[first].iov_len) {
        sent -= parts[first].iov_len;
        ++first;
    }
    if (first < ACount) {
        parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + sent;
        parts[first].iov_len -= sent;
    }
}

void TIdTCPConnection::WriteDirect(const void* AHead, int64_t AHeadCount, const void* ABody, int64_t ABodyCount) {
    iovec parts[2] = {{const_cast<void*>(AHead), static_cast<size_t>(AHeadCount)},
                      {const_cast<void*>(ABody), static_cast<size_t>(ABodyCount)}};
    WriteParts(parts, 2);
}

void TIdTCPConnection::WriteParts(iovec* AParts, int ACount) {
    if (FHandle == IdInvalidSocket) throw EIdNotASocket("Not connected");
    int first = 0;
    while (first < ACount) {
        msghdr message{};
        message.msg_iov = AParts + first;
        message.msg_iovlen = static_cast<size_t>(ACount - first);
        ssize_t n = ::sendmsg(FHandle, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseSocketError("send", errno);
        }
        IdAdvanceParts(AParts, ACount, first, static_cast<size_t>(n));
    }
}

bool TIdTCPConnection::Connected() {
    if (FHandle == IdInvalidSocket || FShutdown.load()) return false;
    pollfd p{FHandle, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return true;
    if (p.revents & (POLLERR | POLLNVAL)) return false;
    uint8_t byte;
    ssize_t n = ::recv(FHandle, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return true;
    if (n == 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void TIdTCPConnection::Disconnect() {
    if (FHandle == IdInvalidSocket) return;
    FShutdown = true;
    ::shutdown(FHandle, SHUT_RDWR);
}

void TIdTCPConnection::SetSockOpt(int ALevel, int AOptName, const void* AValue, int ALength) {
    if (::setsockopt(FHandle, ALevel, AOptName, AValue, static_cast<socklen_t>(ALength)) != 0)
        RaiseSocketError("setsockopt", errno);
}

void TIdTCPConnection::SetUseNagle(bool AValue) {
    int noDelay = AValue ? 0 : 1;
    SetSockOpt(IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
}

void TIdTCPConnection::SetSendTimeout(int32_t AMilliseconds) {
    timeval tv{AMilliseconds / 1000, static_cast<suseconds_t>((AMilliseconds % 1000) * 1000)};
    SetSockOpt(SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

void TIdTCPConnection::SetKeepAlive(bool AValue) {
    int on = AValue ? 1 : 0;
    SetSockOpt(SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
}

std::string TIdTCPConnection::Host() const {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (::getsockname(FHandle, reinterpret_cast<sockaddr*>(&a), &len) != 0) return {};
    return AddressText(a);
}

int32_t TIdTCPConnection::Port() const {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (::getsockname(FHandle, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

std::string TIdTCPConnection::PeerIP() const {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (::getpeername(FHandle, reinterpret_cast<sockaddr*>(&a), &len) != 0) return {};
    return AddressText(a);
}

int32_t TIdTCPConnection::PeerPort() const {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (::getpeername(FHandle, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

// ---------------------------------------------------------------------------------------------

void TIdTCPClient::Connect() {
    if (Handle() != IdInvalidSocket) throw EIdException("Already connected.");
    sockaddr_in address;
    if (!Resolve(FHost, FPort, address)) throw EIdSocketError("Could not resolve host " + FHost);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) RaiseSocketError("socket", errno);
    // Non-blocking only while connecting, so that the connect time-out holds.
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    if (r != 0 && errno != EINPROGRESS) {
        int e = errno;
        ::close(fd);
        RaiseSocketError("connect", e);
    }
    if (r != 0) {
        pollfd p{fd, POLLOUT, 0};
        int w;
        do w = ::poll(&p, 1, FConnectTimeout < 0 ? -1 : FConnectTimeout);
        while (w < 0 && errno == EINTR);
        if (w == 0) {
            ::close(fd);
            throw EIdConnectTimeout("Connect timed out.");
        }
        int err = 0;
        socklen_t len = sizeof(err);
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (w < 0 || err != 0) {
            int e = w < 0 ? errno : err;
            ::close(fd);
            RaiseSocketError("connect", e);
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    SetHandle(fd);
}

// ---------------------------------------------------------------------------------------------

TIdTCPListener::TIdTCPListener(const std::string& AHost, int32_t APort) {
    sockaddr_in address;
    if (!Resolve(AHost, APort, address)) throw EIdSocketError("Could not resolve host " + AHost);
    FHandle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FHandle < 0) RaiseSocketError("socket", errno);
    int on = 1;
    ::setsockopt(FHandle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (::bind(FHandle, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(FHandle, 128) != 0) {
        int e = errno;
        ::close(FHandle);
        FHandle = IdInvalidSocket;
        RaiseSocketError("bind", e);
    }
    sockaddr_in bound{};
    socklen_t len = sizeof(bound);
    ::getsockname(FHandle, reinterpret_cast<sockaddr*>(&bound), &len);
    FPort = ntohs(bound.sin_port);
}

TIdTCPListener::~TIdTCPListener() {
    if (FHandle != IdInvalidSocket) ::close(FHandle);
}

std::unique_ptr<TIdTCPConnection> TIdTCPListener::Accept(int32_t AMilliseconds) {
    pollfd p{FHandle, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, AMilliseconds);
    while (r < 0 && errno == EINTR);
    if (r <= 0 || !(p.revents & POLLIN)) return nullptr;
    int fd = ::accept4(FHandle, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<TIdTCPConnection>(fd);
}

void TIdTCPListener::Shutdown() { ::shutdown(FHandle, SHUT_RDWR); }

void IdStackDisconnect(TIdSocketHandle AHandle) {
    if (::shutdown(AHandle, SHUT_RDWR) != 0 && errno != ENOTCONN) RaiseSocketError("shutdown", errno);
}

void IdSocketPair(std::unique_ptr<TIdTCPConnection>& A, std::unique_ptr<TIdTCPConnection>& B) {
    TIdTCPListener listener("127.0.0.1", 0);
    auto client = std::make_unique<TIdTCPClient>("127.0.0.1", listener.Port());
    client->Connect();
    B = listener.Accept(5000);
    if (!B) throw EIdSocketError("Socket pair: no connection accepted");
    A = std::move(client);
}

}  // namespace kw

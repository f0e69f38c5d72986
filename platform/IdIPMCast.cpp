#include "platform/IdIPMCast.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "platform/WinDebug.h"

namespace kw {

namespace {

[[noreturn]] void RaiseSocketError(const std::string& AWhat) {
    throw EIdSocketError(AWhat + ": " + std::strerror(errno));
}

sockaddr_in Address(const std::string& AIP, int32_t APort) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = IdIPv4ToNetwork(AIP);
    a.sin_port = htons(static_cast<uint16_t>(APort));
    return a;
}

void ApplyTimeToLive(int ASocket, int32_t AValue) {
    int ttl = AValue;
    if (setsockopt(ASocket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) RaiseSocketError("IP_MULTICAST_TTL");
}

void ApplyLoopback(int ASocket, bool AValue) {
    unsigned char loop = AValue ? 1 : 0;
    if (setsockopt(ASocket, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) RaiseSocketError("IP_MULTICAST_LOOP");
}

ip_mreq Membership(const std::string& AGroup, const std::string& AInterface) {
    ip_mreq m{};
    m.imr_multiaddr.s_addr = IdIPv4ToNetwork(AGroup);
    m.imr_interface.s_addr = IdIPv4ToNetwork(AInterface);
    return m;
}

}  // namespace

uint32_t IdIPv4ToNetwork(const std::string& AIP) {
    if (AIP.empty()) return htonl(INADDR_ANY);
    in_addr a{};
    if (inet_pton(AF_INET, AIP.c_str(), &a) != 1) throw EIdSocketError("Not an IPv4 address: " + AIP);
    return a.s_addr;
}

// ---------------------------------------------------------------------------------------------

TIdIPMCastServer::~TIdIPMCastServer() {
    std::lock_guard<std::mutex> guard(FLock);
    if (FSocket >= 0) ::close(FSocket);
}

void TIdIPMCastServer::SetActive(bool AValue) {
    std::lock_guard<std::mutex> guard(FLock);
    FActive = AValue;
    if (!AValue && FSocket >= 0) {
        ::close(FSocket);
        FSocket = -1;
    }
}

void TIdIPMCastServer::SetTimeToLive(int32_t AValue) {
    std::lock_guard<std::mutex> guard(FLock);
    FTimeToLive = AValue;
    if (FSocket >= 0) ApplyTimeToLive(FSocket, AValue);
}

void TIdIPMCastServer::SetLoopback(bool AValue) {
    std::lock_guard<std::mutex> guard(FLock);
    FLoopback = AValue;
    if (FSocket >= 0) ApplyLoopback(FSocket, AValue);
}

int TIdIPMCastServer::Binding() {
    std::lock_guard<std::mutex> guard(FLock);
    if (FSocket >= 0) return FSocket;
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) RaiseSocketError("socket");
    try {
        sockaddr_in local = Address(BoundIP, 0);
        if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) RaiseSocketError("bind");
        SetupBinding(s);
        ApplyTimeToLive(s, FTimeToLive);
        ApplyLoopback(s, FLoopback);
    } catch (...) {
        ::close(s);
        throw;
    }
    FSocket = s;
    return s;
}

void TIdIPMCastServer::Send(const std::vector<uint8_t>& ABuffer) { SendTo(MulticastGroup, Port, ABuffer); }

void TIdIPMCastServer::SendTo(const std::string& AGroup, int32_t APort, const std::vector<uint8_t>& ABuffer) {
    sockaddr_in to = Address(AGroup, APort);
    int s = Binding();
    if (::sendto(s, ABuffer.data(), ABuffer.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
        RaiseSocketError("sendto " + AGroup + ":" + std::to_string(APort));
}

// ---------------------------------------------------------------------------------------------

TIdIPMCastClient::~TIdIPMCastClient() {
    try {
        SetActive(false);
    } catch (...) {
    }
}

void TIdIPMCastClient::SetActive(bool AValue) {
    if (AValue == GetActive()) return;
    if (!AValue) {
        (void)!::write(FWakeup[1], "x", 1);
        if (FListener.joinable()) FListener.join();
        ::close(FSocket);
        ::close(FWakeup[0]);
        ::close(FWakeup[1]);
        FSocket = FWakeup[0] = FWakeup[1] = -1;
        FBoundPort = 0;
        return;
    }
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) RaiseSocketError("socket");
    try {
        // Several receivers of one host may listen on the same port.
        int on = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Only the groups this socket joined, not every group some socket of the host joined.
        int all = 0;
        setsockopt(s, IPPROTO_IP, IP_MULTICAST_ALL, &all, sizeof all);
        sockaddr_in local = Address(BoundIP, DefaultPort);
        if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            RaiseSocketError("bind UDP port " + std::to_string(DefaultPort));
        socklen_t length = sizeof local;
        getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);
        if (::pipe2(FWakeup, O_CLOEXEC) != 0) RaiseSocketError("pipe");
        FBoundPort = ntohs(local.sin_port);
    } catch (...) {
        ::close(s);
        throw;
    }
    FSocket = s;
    FListener = std::thread([this] { Listen(); });
}

void TIdIPMCastClient::AddMembership(const std::string& AGroup) {
    if (!GetActive()) throw EIdSocketError("AddMembership: not active");
    ip_mreq m = Membership(AGroup, MulticastInterface);
    if (setsockopt(FSocket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) RaiseSocketError("join " + AGroup);
}

void TIdIPMCastClient::DropMembership(const std::string& AGroup) {
    if (!GetActive()) throw EIdSocketError("DropMembership: not active");
    ip_mreq m = Membership(AGroup, MulticastInterface);
    if (setsockopt(FSocket, IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m) != 0) RaiseSocketError("leave " + AGroup);
}

void TIdIPMCastClient::Listen() {
    std::vector<uint8_t> buffer(65536);
    pollfd fds[2] = {{FSocket, POLLIN, 0}, {FWakeup[0], POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        ssize_t n = ::recvfrom(FSocket, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer), &length);
        if (n < 0) continue;
        char ip[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        try {
            if (OnIPMCastRead) OnIPMCastRead(buffer.data(), static_cast<size_t>(n), ip, ntohs(peer.sin_port));
        } catch (const std::exception& e) {
            OutputDebugString(std::string("TIdIPMCastClient: read handler failed: ") + e.what());
        }
    }
}

}  // namespace kw

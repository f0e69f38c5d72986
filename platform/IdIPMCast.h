#pragma once
// Stand-in for the socket library's IP multicast components over POSIX UDP sockets (IPv4): a
// sender that sends to a group and port, and a receiver that listens on one UDP port, joins groups
// and hands each datagram to its read handler on a listener thread of its own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/IdTCP.h"

namespace kw {

// The network-order form of an IPv4 text ("" gives INADDR_ANY); EIdSocketError for anything else.
uint32_t IdIPv4ToNetwork(const std::string& AIP);

class TIdIPMCastServer {
public:
    TIdIPMCastServer() = default;
    TIdIPMCastServer(const TIdIPMCastServer&) = delete;
    TIdIPMCastServer& operator=(const TIdIPMCastServer&) = delete;
    virtual ~TIdIPMCastServer();

    std::string MulticastGroup;
    int32_t Port = 0;
    std::string BoundIP;

    bool GetActive() const { return FActive; }
    // Inactive closes the socket; the next send makes a new one.
    void SetActive(bool AValue);
    int32_t GetTimeToLive() const { return FTimeToLive; }
    // Applied at once to a socket that exists.
    void SetTimeToLive(int32_t AValue);
    bool GetLoopback() const { return FLoopback; }
    void SetLoopback(bool AValue);

    // Sends to MulticastGroup:Port.
    void Send(const std::vector<uint8_t>& ABuffer);
    // Raises EIdSocketError when the address is no IPv4 address or the system refuses the send.
    virtual void SendTo(const std::string& AGroup, int32_t APort, const std::vector<uint8_t>& ABuffer);

protected:
    // The socket, made and set up on first use.
    int Binding();
    // Called once a new socket is bound, before its time-to-live and loopback are applied.
    virtual void SetupBinding(int ASocket) { (void)ASocket; }

private:
    std::mutex FLock;
    int FSocket = -1;
    bool FActive = false;
    int32_t FTimeToLive = 1;
    bool FLoopback = true;
};

class TIdIPMCastClient {
public:
    // The datagram and its sender.
    using TReadEvent = std::function<void(const uint8_t* AData, size_t ASize, const std::string& APeerIP, int32_t APeerPort)>;

    TIdIPMCastClient() = default;
    TIdIPMCastClient(const TIdIPMCastClient&) = delete;
    TIdIPMCastClient& operator=(const TIdIPMCastClient&) = delete;
    ~TIdIPMCastClient();

    int32_t DefaultPort = 0;  // 0: a free port (BoundPort tells which)
    std::string BoundIP;      // "" listens on every address
    // The local address of the interface memberships are made on; "" lets the system choose.
    std::string MulticastInterface;
    TReadEvent OnIPMCastRead;

    bool GetActive() const { return FSocket >= 0; }
    // True binds the port and starts the listener; false ends the listener and closes the socket
    // (which drops its memberships). Raises EIdSocketError when the port cannot be bound.
    void SetActive(bool AValue);
    int32_t BoundPort() const { return FBoundPort; }
    // Raise EIdSocketError when inactive or refused.
    void AddMembership(const std::string& AGroup);
    void DropMembership(const std::string& AGroup);

private:
    void Listen();

    int FSocket = -1;
    int FWakeup[2] = {-1, -1};
    int32_t FBoundPort = 0;
    std::thread FListener;
};

}  // namespace kw

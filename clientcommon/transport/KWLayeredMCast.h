#pragma once
// Stream data over IP multicast (UDP). A layered multicast packet is one datagram that starts with
// the 16-byte ID of the stream it belongs to (the GUID's memory form), followed by the payload;
// shorter datagrams are no packets. A sender sends packets to a group and port; a receiver
// listens on one UDP port, joins groups (counted, so that several users share a membership) and
// hands each packet to the reader registered for its stream. The process has one sender and one
// list of receivers, one per UDP port, shared and counted.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/KWClasses.h"
#include "platform/Guid.h"
#include "platform/IdIPMCast.h"

namespace kw {

// The silent abort of a datagram that is no packet.
KW_DECLARE_EXCEPTION(EKWLayeredMCastAbort, Exception);

constexpr int32_t KWLayeredMCastHeaderSize = 16;

class IKWLayeredMCastPacket : public virtual IKWInterface {
public:
    KW_IID("{ECE5CD8A-AC75-4935-9662-B858C8D14673}");
    virtual std::array<uint8_t, 16> GetHeader() = 0;
    virtual uint8_t* GetDataPtr() = 0;
    virtual int32_t GetDataSize() = 0;
    virtual std::vector<uint8_t> GetBytes() = 0;
};
using IKWLayeredMCastPacketPtr = IPtr<IKWLayeredMCastPacket>;

class TKWLayeredMCastPacket : public TKWInterfacedObject, public IKWLayeredMCastPacket {
    KW_INTERFACES(TKWInterfacedObject, IKWLayeredMCastPacket)
public:
    // Keeps the bytes; fewer than 16 raise EKWLayeredMCastAbort.
    explicit TKWLayeredMCastPacket(std::vector<uint8_t> ABytes);
    // A zeroed payload of ASize bytes behind the stream's header; the caller fills it.
    TKWLayeredMCastPacket(const TGUID& AStreamID, int32_t ASize);

    std::array<uint8_t, 16> GetHeader() override;
    uint8_t* GetDataPtr() override { return FBytes.data() + KWLayeredMCastHeaderSize; }
    int32_t GetDataSize() override { return static_cast<int32_t>(FBytes.size()) - KWLayeredMCastHeaderSize; }
    std::vector<uint8_t> GetBytes() override { return FBytes; }
    const std::vector<uint8_t>& Bytes() const { return FBytes; }
    TGUID StreamID() const { return TGUID::FromBytes(FBytes.data()); }

private:
    std::vector<uint8_t> FBytes;
};

// The sender socket with the local interface it sends from.
class TKWMCastServer : public TIdIPMCastServer {
public:
    // "" lets the system choose; applies to the next socket made.
    void AssignMulticastInterface(const std::string& AInterface) { FMulticastInterface = AInterface; }
    using TIdIPMCastServer::Send;
    void Send(const std::string& AData) { Send(std::vector<uint8_t>(AData.begin(), AData.end())); }
    // Sends to AGroup:AUDPPort; when that fails, once more to 127.0.0.1 on the same port, and a
    // second failure is ignored (so that a host without a multicast route still reaches its own
    // receivers).
    void SendTo(const std::string& AGroup, int32_t AUDPPort, const std::vector<uint8_t>& ABuffer) override;

protected:
    void SetupBinding(int ASocket) override;

private:
    std::string FMulticastInterface;
};

class IKWLayeredMCastServer : public virtual IKWInterface {
public:
    KW_IID("{795FFC47-3C1E-443E-8483-6F693BE4E3EE}");
    virtual bool GetActive() = 0;
    virtual int32_t QueryTimeToLive() = 0;
    virtual void SetActive(bool AValue) = 0;
    virtual void AssignTimeToLive(int32_t AValue) = 0;
    virtual void SendTo(const std::string& AGroup, int32_t AUDPPort, const IKWLayeredMCastPacketPtr& APacket) = 0;
};
using IKWLayeredMCastServerPtr = IPtr<IKWLayeredMCastServer>;

class TKWLayeredMCastServer : public TKWInterfacedObject, public IKWLayeredMCastServer {
    KW_INTERFACES(TKWInterfacedObject, IKWLayeredMCastServer)
public:
    explicit TKWLayeredMCastServer(int32_t ATimeToLive = 0) : FTimeToLive(ATimeToLive) {}
    ~TKWLayeredMCastServer() override { SetActive(false); }

    bool GetActive() override;
    int32_t QueryTimeToLive() override;
    // True makes the socket; a failure leaves the server inactive without an exception.
    void SetActive(bool AValue) override;
    void AssignTimeToLive(int32_t AValue) override;
    // Does nothing while inactive.
    void SendTo(const std::string& AGroup, int32_t AUDPPort, const IKWLayeredMCastPacketPtr& APacket) override;
    // The local address to send from ("" for the system's choice); takes effect at activation.
    void AssignMulticastInterface(const std::string& AInterface);

private:
    std::mutex FLock;
    std::unique_ptr<TKWMCastServer> FServer;
    int32_t FTimeToLive;
    std::string FMulticastInterface;
};

class TKWLayeredMCastClient;
using TKWLayeredMCastClientReadEvent =
    std::function<void(TKWLayeredMCastClient* ASender, const IKWLayeredMCastPacketPtr& APacket)>;

struct TKWLayeredMCastClientMulticastGroup {
    std::string Group;
    int32_t RefCount = 0;
};
using TKWLayeredMCastClientMulticastGroupArray = std::vector<TKWLayeredMCastClientMulticastGroup>;

class IKWLayeredMCastClient : public virtual IKWInterface {
public:
    KW_IID("{B908BEEB-9778-4A1B-9359-5BDB90263026}");
    virtual bool GetActive() = 0;
    virtual TKWLayeredMCastClientReadEvent GetReadEvent(const TGUID& AStreamID) = 0;
    virtual int32_t QueryUDPPort() = 0;
    virtual TKWLayeredMCastClientMulticastGroupArray GetGroups() = 0;
    virtual void SetActive(bool AValue) = 0;
    virtual void SetReadEvent(const TGUID& AStreamID, TKWLayeredMCastClientReadEvent AReadEvent) = 0;
    virtual void AssignUDPPort(int32_t AUDPPort) = 0;
    virtual void JoinMulticastGroup(const std::string& AIP) = 0;
    virtual void LeaveMulticastGroup(const std::string& AIP) = 0;
    virtual void LeaveAll() = 0;
};
using IKWLayeredMCastClientPtr = IPtr<IKWLayeredMCastClient>;

// Readers run on the listener thread of the client; they must not deactivate it.
class TKWLayeredMCastClient : public TKWInterfacedObject, public IKWLayeredMCastClient {
    KW_INTERFACES(TKWInterfacedObject, IKWLayeredMCastClient)
public:
    TKWLayeredMCastClient() = default;
    ~TKWLayeredMCastClient() override;

    bool GetActive() override;
    TKWLayeredMCastClientReadEvent GetReadEvent(const TGUID& AStreamID) override;
    int32_t QueryUDPPort() override;
    TKWLayeredMCastClientMulticastGroupArray GetGroups() override;
    // True binds the UDP port (raising EIdSocketError when it cannot) and joins the groups joined
    // while inactive; false leaves every group and closes the socket.
    void SetActive(bool AValue) override;
    // An assigned handler adds or replaces the stream's reader; an empty one removes it.
    void SetReadEvent(const TGUID& AStreamID, TKWLayeredMCastClientReadEvent AReadEvent) override;
    // Takes effect at the next activation.
    void AssignUDPPort(int32_t AUDPPort) override;
    void JoinMulticastGroup(const std::string& AIP) override;
    void LeaveMulticastGroup(const std::string& AIP) override;
    void LeaveAll() override;

    // The local address memberships are made on ("" for the system's choice); takes effect at the
    // next activation.
    void AssignMulticastInterface(const std::string& AInterface);
    // The port actually bound while active (the assigned one, or the free one port 0 gave).
    int32_t BoundUDPPort();

private:
    struct TReadEventItem {
        TGUID StreamID;
        TKWLayeredMCastClientReadEvent ReadEvent;
    };
    void HandleDatagram(const uint8_t* AData, size_t ASize);
    void DropGroupLocked(size_t AIndex);

    std::mutex FLock;
    std::unique_ptr<TIdIPMCastClient> FClient;
    int32_t FUDPPort = 0;
    std::string FMulticastInterface;
    TKWLayeredMCastClientMulticastGroupArray FGroups;
    std::vector<TReadEventItem> FReadEvents;
};

class IKWLayeredMCastClientList : public virtual IKWInterface {
public:
    KW_IID("{C2FFA998-9A26-4F11-BEB1-206B42FC663F}");
    virtual IKWLayeredMCastClientPtr AcquireClient(int32_t AUDPPort) = 0;
    virtual void ReleaseClient(const IKWLayeredMCastClientPtr& AClient) = 0;
};
using IKWLayeredMCastClientListPtr = IPtr<IKWLayeredMCastClientList>;

// One active client per UDP port, counted by its users.
class TKWLayeredMCastClientList : public TKWInterfacedObject, public IKWLayeredMCastClientList {
    KW_INTERFACES(TKWInterfacedObject, IKWLayeredMCastClientList)
public:
    IKWLayeredMCastClientPtr AcquireClient(int32_t AUDPPort) override;
    // The last release removes the client from the list; the caller's own release then ends it.
    void ReleaseClient(const IKWLayeredMCastClientPtr& AClient) override;

private:
    struct TPort {
        int32_t UDPPort;
        int32_t UseCount;
    };
    std::mutex FLock;
    std::vector<TPort> FPorts;
    std::vector<IKWLayeredMCastClientPtr> FClients;  // same order as FPorts
};

// The process-wide sender (time-to-live 0, inactive until a user activates it) and receiver list.
IKWLayeredMCastServerPtr DefaultLayeredMCastServer();
IKWLayeredMCastClientListPtr DefaultLayeredMCastClientList();

}  // namespace kw

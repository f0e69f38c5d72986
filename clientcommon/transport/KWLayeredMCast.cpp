#include "clientcommon/transport/KWLayeredMCast.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "common/KWDebugOutput.h"
#include "platform/Format.h"

namespace kw {

// ---------------------------------------------------------------------------------------------
// Packets

TKWLayeredMCastPacket::TKWLayeredMCastPacket(std::vector<uint8_t> ABytes) : FBytes(std::move(ABytes)) {
    if (FBytes.size() < static_cast<size_t>(KWLayeredMCastHeaderSize)) throw EKWLayeredMCastAbort("");
}

TKWLayeredMCastPacket::TKWLayeredMCastPacket(const TGUID& AStreamID, int32_t ASize)
    : FBytes(KWLayeredMCastHeaderSize + static_cast<size_t>(std::max(ASize, 0)), 0) {
    auto header = AStreamID.ToBytes();
    std::copy(header.begin(), header.end(), FBytes.begin());
}

std::array<uint8_t, 16> TKWLayeredMCastPacket::GetHeader() {
    std::array<uint8_t, 16> header;
    std::copy_n(FBytes.begin(), header.size(), header.begin());
    return header;
}

// ---------------------------------------------------------------------------------------------
// Sender

void TKWMCastServer::SetupBinding(int ASocket) {
    in_addr address{};
    address.s_addr = IdIPv4ToNetwork(FMulticastInterface);
    if (setsockopt(ASocket, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address) != 0)
        throw EIdSocketError("IP_MULTICAST_IF " + FMulticastInterface + ": " + std::strerror(errno));
}

void TKWMCastServer::SendTo(const std::string& AGroup, int32_t AUDPPort, const std::vector<uint8_t>& ABuffer) {
    try {
        TIdIPMCastServer::SendTo(AGroup, AUDPPort, ABuffer);
    } catch (const std::exception&) {
        try {
            TIdIPMCastServer::SendTo("127.0.0.1", AUDPPort, ABuffer);
        } catch (const std::exception&) {
        }
    }
}

bool TKWLayeredMCastServer::GetActive() {
    std::lock_guard<std::mutex> guard(FLock);
    return FServer != nullptr;
}

int32_t TKWLayeredMCastServer::QueryTimeToLive() {
    std::lock_guard<std::mutex> guard(FLock);
    return FTimeToLive;
}

void TKWLayeredMCastServer::SetActive(bool AValue) {
    std::lock_guard<std::mutex> guard(FLock);
    if (!AValue) {
        FServer.reset();
        return;
    }
    if (FServer) return;
    try {
        auto server = std::make_unique<TKWMCastServer>();
        server->AssignMulticastInterface(FMulticastInterface);
        server->SetActive(true);
        server->SetTimeToLive(FTimeToLive);
        FServer = std::move(server);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TKWLayeredMCastServer::AssignTimeToLive(int32_t AValue) {
    std::lock_guard<std::mutex> guard(FLock);
    FTimeToLive = AValue;
    if (FServer) FServer->SetTimeToLive(AValue);
}

void TKWLayeredMCastServer::AssignMulticastInterface(const std::string& AInterface) {
    std::lock_guard<std::mutex> guard(FLock);
    FMulticastInterface = AInterface;
}

void TKWLayeredMCastServer::SendTo(const std::string& AGroup, int32_t AUDPPort, const IKWLayeredMCastPacketPtr& APacket) {
    if (!APacket) return;
    std::lock_guard<std::mutex> guard(FLock);
    if (FServer) FServer->SendTo(AGroup, AUDPPort, APacket->GetBytes());
}

// ---------------------------------------------------------------------------------------------
// Receiver

TKWLayeredMCastClient::~TKWLayeredMCastClient() {
    CallAndLogErrors([this] { SetActive(false); });
}

bool TKWLayeredMCastClient::GetActive() {
    std::lock_guard<std::mutex> guard(FLock);
    return FClient != nullptr;
}

TKWLayeredMCastClientReadEvent TKWLayeredMCastClient::GetReadEvent(const TGUID& AStreamID) {
    std::lock_guard<std::mutex> guard(FLock);
    for (const auto& item : FReadEvents)
        if (item.StreamID == AStreamID) return item.ReadEvent;
    return nullptr;
}

int32_t TKWLayeredMCastClient::QueryUDPPort() {
    std::lock_guard<std::mutex> guard(FLock);
    return FUDPPort;
}

int32_t TKWLayeredMCastClient::BoundUDPPort() {
    std::lock_guard<std::mutex> guard(FLock);
    return FClient ? FClient->BoundPort() : 0;
}

TKWLayeredMCastClientMulticastGroupArray TKWLayeredMCastClient::GetGroups() {
    std::lock_guard<std::mutex> guard(FLock);
    return FGroups;
}

void TKWLayeredMCastClient::AssignUDPPort(int32_t AUDPPort) {
    std::lock_guard<std::mutex> guard(FLock);
    FUDPPort = AUDPPort;
}

void TKWLayeredMCastClient::AssignMulticastInterface(const std::string& AInterface) {
    std::lock_guard<std::mutex> guard(FLock);
    FMulticastInterface = AInterface;
}

void TKWLayeredMCastClient::SetActive(bool AValue) {
    if (!AValue) {
        LeaveAll();
        std::unique_ptr<TIdIPMCastClient> client;
        {
            std::lock_guard<std::mutex> guard(FLock);
            client = std::move(FClient);
        }
        // Ends the listener outside the lock: a packet being handled takes it to find its reader.
        client.reset();
        return;
    }
    std::lock_guard<std::mutex> guard(FLock);
    if (FClient) return;
    auto client = std::make_unique<TIdIPMCastClient>();
    client->DefaultPort = FUDPPort;
    client->MulticastInterface = FMulticastInterface;
    client->OnIPMCastRead = [this](const uint8_t* AData, size_t ASize, const std::string&, int32_t) {
        HandleDatagram(AData, ASize);
    };
    client->SetActive(true);
    // Groups joined while inactive keep their counts; a group the socket refuses is dropped.
    TKWLayeredMCastClientMulticastGroupArray groups;
    groups.swap(FGroups);
    for (auto& group : groups) {
        try {
            client->AddMembership(group.Group);
            FGroups.push_back(group);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    FClient = std::move(client);
}

void TKWLayeredMCastClient::SetReadEvent(const TGUID& AStreamID, TKWLayeredMCastClientReadEvent AReadEvent) {
    std::lock_guard<std::mutex> guard(FLock);
    auto it = std::find_if(FReadEvents.begin(), FReadEvents.end(), [&](const auto& i) { return i.StreamID == AStreamID; });
    if (!AReadEvent) {
        if (it != FReadEvents.end()) FReadEvents.erase(it);
    } else if (it != FReadEvents.end()) {
        it->ReadEvent = std::move(AReadEvent);
    } else {
        FReadEvents.push_back({AStreamID, std::move(AReadEvent)});
    }
}

void TKWLayeredMCastClient::JoinMulticastGroup(const std::string& AIP) {
    std::lock_guard<std::mutex> guard(FLock);
    for (auto& group : FGroups) {
        if (group.Group == AIP) {
            ++group.RefCount;
            return;
        }
    }
    // The membership first, so that a refused group is not remembered as joined.
    if (FClient) FClient->AddMembership(AIP);
    FGroups.push_back({AIP, 1});
}

void TKWLayeredMCastClient::DropGroupLocked(size_t AIndex) {
    if (FClient) {
        try {
            FClient->DropMembership(FGroups[AIndex].Group);
        } catch (const std::exception&) {
        }
    }
    FGroups.erase(FGroups.begin() + static_cast<std::ptrdiff_t>(AIndex));
}

void TKWLayeredMCastClient::LeaveMulticastGroup(const std::string& AIP) {
    std::lock_guard<std::mutex> guard(FLock);
    for (size_t i = 0; i < FGroups.size(); ++i) {
        if (FGroups[i].Group != AIP) continue;
        if (--FGroups[i].RefCount <= 0) DropGroupLocked(i);
        return;
    }
    DebugPrint(Format("Cannot leave group: %s", {AIP}));
}

void TKWLayeredMCastClient::LeaveAll() {
    std::lock_guard<std::mutex> guard(FLock);
    while (!FGroups.empty()) DropGroupLocked(FGroups.size() - 1);
}

void TKWLayeredMCastClient::HandleDatagram(const uint8_t* AData, size_t ASize) {
    if (ASize < static_cast<size_t>(KWLayeredMCastHeaderSize)) return;
    const TGUID streamID = TGUID::FromBytes(AData);
    TKWLayeredMCastClientReadEvent reader = GetReadEvent(streamID);
    if (!reader) return;
    try {
        reader(this, Create<TKWLayeredMCastPacket, IKWLayeredMCastPacket>(std::vector<uint8_t>(AData, AData + ASize)));
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Receiver list

IKWLayeredMCastClientPtr TKWLayeredMCastClientList::AcquireClient(int32_t AUDPPort) {
    std::lock_guard<std::mutex> guard(FLock);
    for (size_t i = 0; i < FPorts.size(); ++i) {
        if (FPorts[i].UDPPort == AUDPPort) {
            ++FPorts[i].UseCount;
            return FClients[i];
        }
    }
    IKWLayeredMCastClientPtr client = Create<TKWLayeredMCastClient, IKWLayeredMCastClient>();
    client->AssignUDPPort(AUDPPort);
    client->SetActive(true);
    FPorts.push_back({AUDPPort, 1});
    FClients.push_back(client);
    return client;
}

void TKWLayeredMCastClientList::ReleaseClient(const IKWLayeredMCastClientPtr& AClient) {
    IKWLayeredMCastClientPtr removed;
    std::lock_guard<std::mutex> guard(FLock);
    auto it = std::find(FClients.begin(), FClients.end(), AClient);
    if (it == FClients.end()) return;
    const size_t i = static_cast<size_t>(it - FClients.begin());
    if (FPorts[i].UseCount > 1) {
        --FPorts[i].UseCount;
        return;
    }
    removed = std::move(FClients[i]);
    FClients.erase(FClients.begin() + static_cast<std::ptrdiff_t>(i));
    FPorts.erase(FPorts.begin() + static_cast<std::ptrdiff_t>(i));
}

IKWLayeredMCastServerPtr DefaultLayeredMCastServer() {
    static IKWLayeredMCastServerPtr server = Create<TKWLayeredMCastServer, IKWLayeredMCastServer>(0);
    return server;
}

IKWLayeredMCastClientListPtr DefaultLayeredMCastClientList() {
    static IKWLayeredMCastClientListPtr list = Create<TKWLayeredMCastClientList, IKWLayeredMCastClientList>();
    return list;
}

}  // namespace kw

#include "clientcommon/transport/KWCommunication.h"

#include <algorithm>
#include <chrono>
#include <random>

#include "common/KWDebugOutput.h"
#include "common/crypto/KWCryptoOpenSSL.h"
#include "platform/Format.h"
#include "platform/Thread.h"
#include "platform/WinThreads.h"

namespace kw {

TKWCommunicationSystem* DefaultCommunicationSystem = nullptr;

namespace {
std::mutex GCommunicationSystemLock;
std::shared_ptr<TKWCommunicationSystem> GCommunicationSystem;

// The system whose own thread this is (its keep-alive, disconnect, accept, serving and answer
// threads).
thread_local const TKWCommunicationSystem* tOwnSystem = nullptr;

// The system's end joins its own threads and waits for the rest, so when its last hold goes on
// one of them it ends on a thread of its own; that thread ends once the system has.
void DeleteCommunicationSystem(TKWCommunicationSystem* ASystem) {
    if (tOwnSystem != ASystem) {
        delete ASystem;
        return;
    }
    StartUnjoinedThread([ASystem] { delete ASystem; });
}
}  // namespace

void InitCommunicationSystem(bool AEmulateMobileClientForOutboundConnections) {
    std::lock_guard<std::mutex> guard(GCommunicationSystemLock);
    if (GCommunicationSystem) return;
    GCommunicationSystem = std::shared_ptr<TKWCommunicationSystem>(
        new TKWCommunicationSystem(AEmulateMobileClientForOutboundConnections), DeleteCommunicationSystem);
    DefaultCommunicationSystem = GCommunicationSystem.get();
}

void DoneCommunicationSystem() {
    std::shared_ptr<TKWCommunicationSystem> released;
    {
        std::lock_guard<std::mutex> guard(GCommunicationSystemLock);
        released.swap(GCommunicationSystem);
        DefaultCommunicationSystem = nullptr;
    }
    // Outside the lock: the system's end waits for its threads, which may look for it.
    released = nullptr;
}

std::shared_ptr<TKWCommunicationSystem> HoldCommunicationSystem() {
    std::lock_guard<std::mutex> guard(GCommunicationSystemLock);
    return GCommunicationSystem;
}

namespace {

void LogError(const std::string& AWhere, const std::exception& E) {
    DebugPrint("Error in " + AWhere + ": " + ExceptionMsg(E));
}

void WriteTree(TKWTCPConnection* AConnection, const IKWDataPtr& ATree) { AConnection->WriteMessage(ATree->SaveToBytes()); }

// -1: without limit. A handshake answer that does not come in time ends the link, and the
// caller learns how long the peer was silent.
IKWDataPtr ReadTree(TKWTCPConnection* AConnection, int32_t ATimeoutInSeconds) {
    try {
        return CreateKWDataFromBytes(AConnection->ReadMessage(true, ATimeoutInSeconds));
    } catch (const EKWCommTimeout&) {
        const std::string reason = Format("the peer sent nothing for %d s", {ATimeoutInSeconds});
        AConnection->Abandon(reason);
        RaiseCommNotConnected(reason);
    }
}

// The smaller of the two, compared unsigned.
TKWVersion Negotiate(const IKWDataPtr& AMessage1) {
    uint32_t own = KWCommunicationVersion.AsInteger();
    uint32_t theirs = AMessage1->Exists("CommunicationVersion")
                          ? static_cast<uint32_t>(AMessage1->ReadInteger("CommunicationVersion"))
                          : own;
    return TKWVersion::FromInteger(std::min(own, theirs));
}

IKWDataPtr Message1(TKWVersion AVersion) {
    IKWDataPtr tree = CreateKWData();
    tree->WriteInteger("CommunicationVersion", static_cast<int32_t>(AVersion.AsInteger()));
    return tree;
}

IKWDataPtr TypeMessage(const std::string& AType) {
    IKWDataPtr tree = CreateKWData();
    tree->WriteString("Type", AType);
    return tree;
}

IKWDataPtr Refusal(const std::string& AReason) {
    IKWDataPtr tree = CreateKWData();
    tree->WriteBoolean("Result", false);
    tree->WriteText("Reason", AReason);
    return tree;
}

void WritePassword(const IKWDataPtr& ATree, const TPasswordWithText& APassword, const TBytes& AChallange) {
    ATree->WriteString("Password", APassword.Hash);
    ATree->WriteRawData("PasswordText", TKWCommunicationSystem::EncryptPassword(APassword.PlainText, AChallange));
    ATree->WriteRawData("Token", TKWCommunicationSystem::EncryptPassword(APassword.Token, AChallange));
}

TPasswordWithText ReadPassword(const IKWDataPtr& ATree, const TBytes& AChallange) {
    TPasswordWithText password;
    password.Hash = ATree->ReadString("Password");
    password.PlainText = TKWCommunicationSystem::DecryptPassword(ATree->ReadRawData("PasswordText"), AChallange);
    password.Token = TKWCommunicationSystem::DecryptPassword(ATree->ReadRawData("Token"), AChallange);
    return password;
}

std::unique_ptr<TIdTCPClient> ConnectClient(const TKWNetworkAddress& AAddress) {
    if (AAddress.TCPPort == 0) RaiseCommConnectFailed(AAddress);
    auto client = std::make_unique<TIdTCPClient>(AAddress.IP, AAddress.TCPPort);
    client->FConnectTimeout = KWTCPConnectTimeout;
    try {
        client->Connect();
    } catch (const std::exception& e) {
        LogError("Connect", e);
        RaiseCommConnectFailed(AAddress);
    }
    return client;
}

// Messages 1 and 2 of the connecting side: the negotiated version and the peer's challenge.
struct THandshake2 {
    TKWVersion Version;
    TGUID HostID;
    TBytes Challange;
};

THandshake2 ClientHello(TKWTCPConnection* AConnection, TKWVersion AVersion, int32_t ATimeoutInSeconds) {
    WriteTree(AConnection, Message1(AVersion));
    IKWDataPtr reply = ReadTree(AConnection, ATimeoutInSeconds);
    THandshake2 result;
    result.Version = reply->Exists("CommunicationVersion")
                         ? TKWVersion::FromInteger(static_cast<uint32_t>(reply->ReadInteger("CommunicationVersion")))
                         : AVersion;
    result.HostID = reply->ReadGUID("HostID", TGUID{});
    result.Challange = reply->ReadRawData("Challange");
    return result;
}

[[noreturn]] void RethrowAsConnectFailed(const TKWNetworkAddress& AAddress) {
    try {
        throw;
    } catch (const KWException&) {
        throw;
    } catch (...) {
        RaiseCommConnectFailed(AAddress);
    }
}

}  // namespace

template <class F>
template <class... Args>
void TKWHandlerList<F>::Notify(const Args&... AArgs) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (auto& item : FItems) {
        try {
            item.second(AArgs...);
        } catch (const std::exception& e) {
            LogError("handler", e);
        }
    }
}

TGUID TKWCommunication::GetLocalHostID() { return OnGetLocalHostID ? OnGetLocalHostID() : FLocalHostID; }

// ---------------------------------------------------------------------------------------------
// The system

TKWCommunicationSystem::TKWCommunicationSystem(bool AEmulateMobileClientForOutboundConnections)
    : FEmulateMobileClientForOutboundConnections(AEmulateMobileClientForOutboundConnections) {
    FDisconnectThread = std::thread([this] { DisconnectThreadExecute(); });
    FKeepAliveThread = std::thread([this] { KeepAliveThreadExecute(); });
}

TKWCommunicationSystem::~TKWCommunicationSystem() {
    {
        std::lock_guard<std::mutex> guard(FKeepAliveLock);
        FKeepAliveTerminated = true;
    }
    FKeepAliveEvent.notify_all();
    FKeepAliveThread.join();
    Stop();
    {
        std::lock_guard<std::mutex> guard(FDisconnectLock);
        FDisconnectTerminated = true;
    }
    FDisconnectEvent.notify_all();
    FDisconnectThread.join();
    std::vector<_IKWConnectionPtr> connections;
    {
        std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
        connections.swap(FConnections);
    }
    for (auto& c : connections) c->GetObject()->Disconnect();
    connections.clear();
    {
        // Their sessions ended with the logins above; they still call back into this system.
        std::unique_lock<std::mutex> guard(FAnswerThreadsLock);
        FAnswerThreadsDone.wait(guard, [this] { return FAnswerThreads == 0; });
    }
    FConnectionChangeEvents.Clear();
    FLoginChangeEvents.Clear();
    {
        std::lock_guard<std::recursive_mutex> guard(FSessionEventsLock);
        FSessionEvents.clear();
    }
    WaitForConnectionsTerminate();
}

void TKWCommunicationSystem::SetKeepAliveTimes(const TKWKeepAliveTimes& ATimes) {
    std::lock_guard<std::mutex> guard(FKeepAliveLock);
    FKeepAliveTimes = ATimes;
}

TKWKeepAliveTimes TKWCommunicationSystem::KeepAliveTimes() {
    std::lock_guard<std::mutex> guard(FKeepAliveLock);
    return FKeepAliveTimes;
}

void TKWCommunicationSystem::KeepAliveThreadExecute() {
    SetCurrentThreadName("TKWCommunicationSystem.KeepAlive");
    tOwnSystem = this;
    constexpr auto cLook = std::chrono::milliseconds(250);
    for (;;) {
        TKWKeepAliveTimes times;
        {
            std::unique_lock<std::mutex> guard(FKeepAliveLock);
            if (FKeepAliveEvent.wait_for(guard, cLook, [this] { return FKeepAliveTerminated; })) return;
            times = FKeepAliveTimes;
        }
        for (const _IKWConnectionPtr& connection : GetConnections()) {
            try {
                connection->GetObject()->KeepAlive(times);
            } catch (const std::exception& e) {
                LogError("TKWCommunicationSystem.KeepAlive", e);
            }
        }
    }
}

std::string TKWCommunicationSystem::DecryptPassword(const TBytes& AEncrypted, const TBytes& AChallange) {
    // Peers never send fewer bytes than the salt; such input reads as no password.
    if (!AEncrypted.empty() && AEncrypted.size() < kPasswordSaltSize) return {};
    return kw::DecryptPassword(AEncrypted, AChallange);
}

void TKWCommunicationSystem::SetTCPPort(int32_t APort) {
    if (GetActive()) throw EKWCommunication("TKWCommunicationSystem.SetTCPPort: TCPPort cannot be set after activation.");
    FTCPPort = APort;
}

void TKWCommunicationSystem::Start() {
    if (GetActive()) return;
    FStopping = false;
    FListener = std::make_unique<TIdTCPListener>(FBindAddress, FTCPPort);
    FTCPPort = FListener->Port();
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

void TKWCommunicationSystem::DisconnectAll() {
    for (auto& c : GetConnections()) {
        try {
            c->Disconnect();
        } catch (const std::exception& e) {
            LogError("TKWCommunicationSystem.Stop", e);
        }
    }
}

void TKWCommunicationSystem::Stop() {
    DebugPrint(Format("Stopping %d connections before inactivating server", {static_cast<int32_t>(GetConnections().size())}));
    DisconnectAll();
    if (FListener) {
        FStopping = true;
        FListener->Shutdown();
        FAcceptThread.join();
        {
            // Accepted sockets still in their handshake end now.
            std::unique_lock<std::mutex> guard(FServerThreadsLock);
            for (TIdTCPConnection* socket : FServerSockets) {
                try {
                    socket->Disconnect();
                } catch (const std::exception&) {
                }
            }
            FServerThreadsDone.wait(guard, [this] { return FServerThreads == 0; });
        }
        FListener.reset();
    }
    DebugPrint(Format("Stopping %d connections after inactivating server", {static_cast<int32_t>(GetConnections().size())}));
    DisconnectAll();
    CloseAllConnections();
}

bool TKWCommunicationSystem::WaitForServerThreads(int AMilliseconds) {
    std::unique_lock<std::mutex> guard(FServerThreadsLock);
    return FServerThreadsDone.wait_for(guard, std::chrono::milliseconds(AMilliseconds), [this] { return FServerThreads == 0; });
}

void TKWCommunicationSystem::AcceptLoop() {
    tOwnSystem = this;
    while (!FStopping) {
        std::unique_ptr<TIdTCPConnection> socket;
        try {
            socket = FListener->Accept(200);
        } catch (const std::exception& e) {
            LogError("TKWCommunicationSystem.Accept", e);
            break;
        }
        if (!socket) continue;
        {
            std::lock_guard<std::mutex> guard(FServerThreadsLock);
            ++FServerThreads;
            FServerSockets.push_back(socket.get());
        }
        StartUnjoinedThread([this, s = std::move(socket)]() mutable { ServerExecute(std::move(s)); });
    }
}

void TKWCommunicationSystem::ServerExecute(std::unique_ptr<TIdTCPConnection> ASocket) {
    tOwnSystem = this;
    TIdTCPConnection* socket = ASocket.get();
    SetCurrentThreadName(Format("TKWCommunicationSystem.ServerExecute(%s:%d)", {socket->PeerIP(), socket->PeerPort()}));
    auto released = std::make_shared<TWinEvent>(false, false);
    {
        IKWTCPConnectionPtr wrapper =
            Create<TKWTCPServerConnection, IKWTCPConnection>(std::move(ASocket), nullptr, released);
        try {
            ServerHandshake(wrapper->GetObject(), socket, wrapper);
        } catch (const std::exception& e) {
            LogError("TKWCommunicationSystem.ServerExecute", e);
        }
        try {
            wrapper->GetObject()->Disconnect(true);
        } catch (const std::exception& e) {
            LogError("TKWCommunicationSystem.ServerExecute", e);
        }
        // Out of the stop list while this reference still keeps the socket alive.
        std::lock_guard<std::mutex> guard(FServerThreadsLock);
        std::erase(FServerSockets, socket);
    }
    if (WaitForSingleObject(*released, KWCommServerDisconnectWait) == WAIT_TIMEOUT) DebugPrint("Wait for disconnect TIMEOUT");
    ReleaseThreadCryptoState();
    std::lock_guard<std::mutex> guard(FServerThreadsLock);
    --FServerThreads;
    FServerThreadsDone.notify_all();
}

void TKWCommunicationSystem::ServerHandshake(TKWTCPConnection* AConnection, TIdTCPConnection* ASocket,
                                             const IKWTCPConnectionPtr& AWrapper) {
    IKWDataPtr message1 = ReadTree(AConnection, -1);
    TKWVersion version = Negotiate(message1);
    TBytes challange = CreatePasswordChallange();
    IKWDataPtr message2 = CreateKWData();
    message2->WriteInteger("CommunicationVersion", static_cast<int32_t>(version.AsInteger()));
    message2->WriteGUID("HostID", GetLocalHostID());
    message2->WriteRawData("Challange", challange);
    WriteTree(AConnection, message2);
    std::string type = ReadTree(AConnection, -1)->ReadString("Type");
    if (type == "Session") return SessionExecute(AConnection, ASocket, AWrapper, challange, version);
    if (type != "Connection") return;

    IKWDataPtr message4 = ReadTree(AConnection, -1);
    DebugPrint(Format("Inbound Connection from %s:%d", {ASocket->PeerIP(), ASocket->PeerPort()}));
    try {
        TGUID hostID = message4->ReadGUID("HostID", TGUID{});
        TGUID connectionID = message4->ReadGUID("ConnectionID", hostID);
        bool mobile = message4->ReadString("Device") == "Mobile";
        if (mobile) {
            IKWDataPtr v = message4->ReadKWData("Version");
            if (v)
                DebugPrint("Mobile Connected. Platform = " + v->ReadText("Platform") + "; Version = " +
                           IntToStr(v->ReadInteger("MajorVersion")) + "." + IntToStr(v->ReadInteger("MinorVersion")));
        }
        SetCurrentThreadName(Format("TKWConnection HostID=%s", {hostID.ToString()}));
        _IKWConnectionPtr connection;
        {
            std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
            connection = Create<TKWConnection, _IKWConnection>(
                this, TKWHostInfo{hostID, TKWNetworkAddress(ASocket->PeerIP(), ASocket->PeerPort())}, ccDynamic, challange);
            connection->GetObject()->SetConnectionID(connectionID);
            if (mobile) connection->GetObject()->SetAsMobileConnection();
            FConnections.push_back(connection);
        }
        NotifyConnectionChange(connection, caAdded, connection->GetStatus());
        connection->GetObject()->RunInbound(AWrapper, version, mobile);
    } catch (const std::exception& e) {
        LogError("TKWCommunicationSystem.ServerExecute", e);
        try {
            if (AConnection->GetConnected()) WriteTree(AConnection, Refusal(e.what()));
        } catch (const std::exception& e2) {
            LogError("TKWCommunicationSystem.ServerExecute", e2);
        }
        throw;
    }
}

void TKWCommunicationSystem::SessionExecute(TKWTCPConnection* AConnection, TIdTCPConnection* ASocket,
                                            const IKWTCPConnectionPtr& AWrapper, const TBytes& AChallange,
                                            TKWVersion AVersion) {
    IKWDataPtr message4 = ReadTree(AConnection, -1);
    TPasswordWithText password = ReadPassword(message4, AChallange);
    bool callback = message4->ReadBoolean("Callback", false);
    TGUID connectionID = message4->ReadGUID("ConnectionID", TGUID{});
    std::string key = message4->ReadString("SessionKey");
    SetCurrentThreadName(Format("TKWSession ConnectionID=%s SessionKey=%s", {connectionID.ToString(), key}));
    DebugPrint(Format(callback ? "Inbound callback session from %s:%d" : "Inbound noncallback session from %s:%d",
                      {ASocket->PeerIP(), ASocket->PeerPort()}));
    _IKWSessionPtr session;
    try {
        _IKWConnectionPtr connection = GetConnectionByID(connectionID);
        if (!connection) throw EKWCommInvalidHostID(Format("Invalid ConnectionID %s", {connectionID.ToString()}));
        TGUID loginID = message4->ReadGUID("LoginID", TGUID{});
        _IKWLoginPtr login = connection->GetObject()->GetLoginByID(loginID);
        if (!login) throw EKWCommInvalidLoginID(Format("Invalid LoginID %s", {loginID.ToString()}));
        TGUID userID = message4->ReadGUID("UserID", TGUID{});
        if (callback) {
            TGUID sessionID = message4->ReadGUID("SessionID", TGUID{});
            session = login->GetObject()->TakeCallback(sessionID);
            if (!session) throw EKWCommInvalidSessionID(Format("Invalid SessionID (%s)", {sessionID.ToString()}));
            TKWSession* s = session->GetObject();
            try {
                if (userID.IsEmpty() || userID != s->UserID() || password.Hash != s->Password().Hash)
                    RaiseCommLoginFailed(userID.ToString());
                WriteTree(AConnection, CreateKWData());
                IKWDataPtr message6 = ReadTree(AConnection, -1);
                if (!message6->ReadBoolean("Result", false)) {
                    std::string reason = message6->ReadText("Reason");
                    DebugPrint(Format("Error in TKWCommunicationSystem.ServerExecute.SessionExecute: %s.", {reason}));
                    throw EKWCommunication(reason);
                }
            } catch (...) {
                s->SignalCallback(true, nullptr, AVersion);
                throw;
            }
            IKWDataPtr message7 = CreateKWData();
            message7->WriteBoolean("Result", true);
            WriteTree(AConnection, message7);
            login->GetObject()->AddSession(session);
            s->RunInbound(AWrapper, AVersion);
            return;
        }
        if (userID.IsEmpty()) throw EKWCommLoginFailed("Invalid UserID");
        TGUID authenticated;
        switch (Authenticate(loginID, TKWNetworkAddress(ASocket->PeerIP(), ASocket->PeerPort()), login->GetLoginName(),
                             password, authenticated)) {
            case uarSuccess: break;
            case uarLDAPMissingPassword: throw EKWCommLoginFailed(0x6001A);
            default: throw EKWCommLoginFailed("Invalid UserID or password");
        }
        // The session acts for the user the password proved, not for whoever the sender names.
        if (authenticated != userID) throw EKWCommLoginFailed("Invalid UserID or password");
        session = Create<TKWSession, _IKWSession>(login, sdtInbound, message4->ReadGUID("SessionID", TGUID::NewGuid()),
                                                  key, authenticated, TPasswordWithText{});
        IKWDataPtr userResponse;
        CallSessionAdd(session->GetObject(), message4->ReadKWData("UserRequest"), userResponse);
        IKWDataPtr message5 = CreateKWData();
        message5->WriteBoolean("Result", true);
        message5->WriteKWData("UserResponse", userResponse ? userResponse : CreateKWData());
        WriteTree(AConnection, message5);
        login->GetObject()->AddSession(session);
    } catch (const std::exception& e) {
        LogError("TKWCommunicationSystem.ServerExecute.SessionExecute", e);
        if (!callback) {
            try {
                WriteTree(AConnection, Refusal(e.what()));
            } catch (const std::exception&) {
            }
        }
        return;
    }
    session->GetObject()->RunInbound(AWrapper, AVersion);
}

void TKWCommunicationSystem::RunAnswerThread(std::function<void()> ABody) {
    {
        std::lock_guard<std::mutex> guard(FAnswerThreadsLock);
        ++FAnswerThreads;
    }
    try {
        StartUnjoinedThread([this, body = std::move(ABody)]() mutable {
            tOwnSystem = this;
            try {
                body();
            } catch (const std::exception& e) {
                LogError("TKWTCPChannelRequestThread", e);
            }
            body = nullptr;  // what it holds goes before the system hears of the end
            ReleaseThreadCryptoState();
            std::lock_guard<std::mutex> guard(FAnswerThreadsLock);
            --FAnswerThreads;
            FAnswerThreadsDone.notify_all();
        });
    } catch (...) {
        std::lock_guard<std::mutex> guard(FAnswerThreadsLock);
        --FAnswerThreads;
        FAnswerThreadsDone.notify_all();
        throw;
    }
}

IKWConnectionPtr TKWCommunicationSystem::CreateConnection(const TKWHostInfo& APeerHost) {
    _IKWConnectionPtr connection = Create<TKWConnection, _IKWConnection>(this, APeerHost, ccStatic);
    {
        std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
        FConnections.push_back(connection);
    }
    NotifyConnectionChange(connection, caAdded, connection->GetStatus());
    return connection;
}

void TKWCommunicationSystem::DeleteConnection(const IKWConnectionPtr& AConnection) {
    if (!AConnection) return;
    NotifyConnectionChange(AConnection, caRemoved, AConnection->GetStatus());
    // By the object, not its ID: a peer that reconnects brings the same ID, and its new link may
    // be accepted before the old one has ended.
    std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
    std::erase_if(FConnections, [&](const _IKWConnectionPtr& c) { return static_cast<IKWConnection*>(c.Get()) == AConnection.Get(); });
}

std::vector<_IKWConnectionPtr> TKWCommunicationSystem::GetConnections() {
    std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
    return FConnections;
}

_IKWConnectionPtr TKWCommunicationSystem::GetConnectionByID(const TGUID& AConnectionID) {
    if (AConnectionID.IsEmpty()) return nullptr;
    // The newest first: a reconnected peer's sessions belong to its new link, not one still ending.
    std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
    for (auto it = FConnections.rbegin(); it != FConnections.rend(); ++it)
        if ((*it)->GetConnectionID() == AConnectionID) return *it;
    return nullptr;
}

void TKWCommunicationSystem::RegisterSessionEvents(const std::string& AKey, TKWSessionAddEvent AAddEvent,
                                                   TKWSessionRemoveEvent ARemoveEvent) {
    std::lock_guard<std::recursive_mutex> guard(FSessionEventsLock);
    FSessionEvents[AKey] = {std::move(AAddEvent), std::move(ARemoveEvent)};
}

void TKWCommunicationSystem::UnregisterSessionEvents(const std::string& AKey) {
    std::lock_guard<std::recursive_mutex> guard(FSessionEventsLock);
    FSessionEvents.erase(AKey);
}

void TKWCommunicationSystem::NotifyConnectionChange(const IKWConnectionPtr& AConnection, TKWCommAction AAction,
                                                    TKWConnectionStatus AStatus) {
    FConnectionChangeEvents.Notify(AConnection, AAction, AStatus);
}

void TKWCommunicationSystem::NotifyLoginChange(const IKWLoginPtr& ALogin, TKWCommAction AAction, TKWLoginStatus AStatus) {
    FLoginChangeEvents.Notify(ALogin, AAction, AStatus);
}

void TKWCommunicationSystem::QueueDisconnect(const _IKWConnectionPtr& AConnection, const IKWTCPPtr& ATCP) {
    {
        std::lock_guard<std::mutex> guard(FDisconnectLock);
        FDisconnectList.emplace_back(AConnection, ATCP);
    }
    FDisconnectEvent.notify_all();
}

void TKWCommunicationSystem::DisconnectThreadExecute() {
    SetCurrentThreadName("TKWCommunicationSystem.TDisconnectThread");
    tOwnSystem = this;
    std::unique_lock<std::mutex> guard(FDisconnectLock);
    for (;;) {
        FDisconnectEvent.wait(guard, [this] { return FDisconnectTerminated || !FDisconnectList.empty(); });
        if (FDisconnectList.empty()) return;  // terminated and drained
        auto item = std::move(FDisconnectList.front());
        FDisconnectList.pop_front();
        guard.unlock();
        try {
            item.first->GetObject()->TearDown(item.second);
        } catch (const std::exception& e) {
            LogError("TKWCommunicationSystem.TDisconnectThread", e);
        }
        item = {};
        guard.lock();
    }
}

TKWUserAuthenticationResult TKWCommunicationSystem::Authenticate(const TGUID& ALoginID, const TKWNetworkAddress& APeer,
                                                                 const std::string& ALoginName,
                                                                 const TPasswordWithText& APassword, TGUID& AUserID) {
    if (!OnUserAuthentication || ALoginID.IsEmpty() || ALoginName.empty()) return uarWrongPasswordOrLoginName;
    try {
        return OnUserAuthentication(ALoginID, APeer, ALoginName, APassword, AUserID);
    } catch (const std::exception& e) {
        LogError("OnUserAuthentication", e);
        return uarWrongPasswordOrLoginName;
    }
}

void TKWCommunicationSystem::CallSessionAdd(TKWSession* ASession, const IKWDataPtr& AUserRequest, IKWDataPtr& AUserResponse) {
    TKWSessionAddEvent add;
    {
        std::lock_guard<std::recursive_mutex> guard(FSessionEventsLock);
        auto it = FSessionEvents.find(ASession->Key());
        if (it != FSessionEvents.end()) add = it->second.Add;
    }
    if (!add) throw EKWCommunication(Format("Session handler not assigned for %s", {ASession->Key()}));
    TKWSessionDisconnectEvent onDisconnect;
    TKWSessionRequestEvent onRequest;
    TKWSessionDatagramEvent onDatagram;
    try {
        add(ASession->GetSession(), onDisconnect, onRequest, onDatagram, AUserRequest ? AUserRequest : CreateKWData(),
            AUserResponse);
    } catch (const std::exception& e) {
        throw EKWCommunication(std::string("Error in session event: ") + e.what());
    }
    ASession->SetHandlers(std::move(onDisconnect), std::move(onRequest), std::move(onDatagram));
}

void TKWCommunicationSystem::CallSessionRemove(const std::string& AKey, const IKWSessionPtr& ASession) {
    TKWSessionRemoveEvent remove;
    {
        std::lock_guard<std::recursive_mutex> guard(FSessionEventsLock);
        auto it = FSessionEvents.find(AKey);
        if (it != FSessionEvents.end()) remove = it->second.Remove;
    }
    if (!remove) return;
    try {
        remove(ASession);
    } catch (const std::exception& e) {
        LogError("session remove event", e);
    }
}

// ---------------------------------------------------------------------------------------------
// Connections

TKWConnection::TKWConnection(TKWCommunicationSystem* ACommunication, const TKWHostInfo& APeerHost,
                             TKWConnectionCategory ACategory, const TBytes& APasswordChallange)
    : FCommunication(ACommunication),
      FConnectionID(TGUID::NewGuid()),
      FLocalHostID(ACommunication->EmulateMobileClient() ? TGUID::NewGuid() : ACommunication->GetLocalHostID()),
      FPasswordChallange(APasswordChallange),
      FPeerHost(APeerHost),
      FCategory(ACategory) {
    if (ACategory == ccStatic) FStatusEvent.SetEvent();
}

TKWConnection::~TKWConnection() = default;

TKWHostInfo TKWConnection::GetPeerHost() {
    std::lock_guard<std::recursive_mutex> guard(FStatusLock);
    return FPeerHost;
}

TBytes TKWConnection::PasswordChallange() {
    std::lock_guard<std::recursive_mutex> guard(FStatusLock);
    return FPasswordChallange;
}

TKWVersion TKWConnection::Version() {
    std::lock_guard<std::recursive_mutex> guard(FStatusLock);
    return FVersion;
}

int32_t TKWConnection::OpenCounter() {
    std::lock_guard<std::recursive_mutex> guard(FStatusLock);
    return FOpenCounter;
}

std::vector<IKWLoginPtr> TKWConnection::GetLogins() {
    std::lock_guard<std::recursive_mutex> guard(FLoginsLock);
    return {FLogins.begin(), FLogins.end()};
}

_IKWLoginPtr TKWConnection::GetLoginByID(const TGUID& ALoginID) {
    if (ALoginID.IsEmpty()) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(FLoginsLock);
    for (auto& l : FLogins)
        if (l->GetLoginID() == ALoginID) return l;
    return nullptr;
}

void TKWConnection::AddLogin(const _IKWLoginPtr& ALogin) {
    {
        std::lock_guard<std::recursive_mutex> guard(FLoginsLock);
        FLogins.push_back(ALogin);
    }
    FCommunication->NotifyLoginChange(ALogin, caAdded, ALogin->GetStatus());
}

void TKWConnection::RemoveLogin(TKWLogin* ALogin) {
    FCommunication->NotifyLoginChange(IKWLoginPtr(ALogin), caRemoved, ALogin->GetStatus());
    std::lock_guard<std::recursive_mutex> guard(FLoginsLock);
    std::erase_if(FLogins, [ALogin](const _IKWLoginPtr& l) { return l->GetObject() == ALogin; });
}

IKWTCPPtr TKWConnection::CurrentTCP() {
    std::lock_guard<std::mutex> guard(FTCPLock);
    return FTCP;
}

bool TKWConnection::IsCurrent(const IKWTCPPtr& ATCP) { return CurrentTCP().Get() == ATCP.Get(); }

TKWCommDirection TKWConnection::GetDirection() {
    IKWTCPPtr tcp = CurrentTCP();
    return tcp ? tcp->GetObject()->Direction : dtDisconnected;
}

void TKWConnection::SetStatus(TKWConnectionStatus AStatus) {
    if (FStatus.exchange(AStatus) != AStatus)
        FCommunication->NotifyConnectionChange(IKWConnectionPtr(this), caStatusChanged, AStatus);
}

IKWDataPtr TKWConnection::SendRequest(const std::string& ACommand, const IKWDataPtr& AData, int32_t ATimeOutInSeconds) {
    IKWTCPPtr tcp = CurrentTCP();
    if (FStatus.load() != csConnected || !tcp || !tcp->GetTCPChannel()) RaiseCommNotConnected();
    return tcp->GetTCPChannel()->SendRequest(ACommand, AData, ATimeOutInSeconds);
}

void TKWConnection::DoConnect() {
    if (FCategory == ccDynamic)
        throw EKWCommunication("TKWConnection.DoConnect: Connect cannot be called on an inbound connection.");
    IKWTCPPtr tcp;
    TKWHostInfo peer;
    auto checkCurrent = [&](TKWConnectionStatus AExpected) {
        std::lock_guard<std::recursive_mutex> guard(FStatusLock);
        if (FStatus.load() != AExpected || !IsCurrent(tcp)) RaiseCommConnectFailed(peer.NetworkAddress);
    };
    {
        std::lock_guard<std::recursive_mutex> guard(FStatusLock);
        if (FStatus.load() != csDisconnected) RaiseCommAlreadyConnected();
        peer = FPeerHost;
        tcp = Create<TKWTCP, IKWTCP>(dtOutbound);
        {
            std::lock_guard<std::mutex> t(FTCPLock);
            FTCP = tcp;
        }
        FStatusEvent.ResetEvent();
        SetStatus(csConnecting);
    }
    try {
        checkCurrent(csConnecting);
        DebugPrint(Format("TKWConnection.DoConnect: Address: %s:%d", {peer.NetworkAddress.IP, peer.NetworkAddress.TCPPort}));
        std::unique_ptr<TIdTCPClient> client = ConnectClient(peer.NetworkAddress);
        checkCurrent(csConnecting);
        SetStatus(csAuthentication);
        TKWTCP* t = tcp->GetObject();
        t->AttachConnection(Create<TKWTCPClientConnection, IKWTCPConnection>(std::move(client), [this](const IKWTCPConnectionPtr&) {
            OnLoss();
        }));
        TKWTCPConnection* link = t->TCPConnection->GetObject();
        THandshake2 hello = ClientHello(link, FVersion, KWCommConnectHandshakeTimeout);
        {
            std::lock_guard<std::recursive_mutex> guard(FStatusLock);
            FVersion = hello.Version;
            FPasswordChallange = hello.Challange;
            if (hello.HostID != peer.HostID) {
                if (!peer.HostID.IsEmpty())
                    RaiseCommInvalidRemoteHost(peer.NetworkAddress.IP, peer.NetworkAddress.TCPPort, hello.HostID, peer.HostID);
                FPeerHost.HostID = hello.HostID;
            }
        }
        WriteTree(link, TypeMessage("Connection"));
        IKWDataPtr message4 = CreateKWData();
        message4->WriteGUID("HostID", FLocalHostID);
        message4->WriteGUID("ConnectionID", FConnectionID);
        const bool mobile = FCommunication->EmulateMobileClient();
        if (mobile) {
            message4->WriteString("Device", "Mobile");
            IKWDataPtr v = message4->WriteKWData("Version");
            v->WriteText("Platform", "MobileGateway");
            v->WriteInteger("MajorVersion", 1);
            v->WriteInteger("MinorVersion", 2);
        }
        WriteTree(link, message4);
        IKWDataPtr message5 = ReadTree(link, KWCommConnectHandshakeTimeout);
        if (!message5->ReadBoolean("Result", false)) {
            if (mobile) {
                int32_t code = message5->ReadInteger("ErrorCode", 0);
                DebugPrint(Format("Mobile ErrorCode: %d", {code}));
                throw EKWCommMobileConnectError(code);
            }
            DebugPrint(Format("Error in TKWConnection.DoConnect: %s.", {message5->ReadText("Reason")}));
            RaiseCommConnectFailed(peer.NetworkAddress);
        }
        if (mobile) SetAsMobileConnection();
        std::lock_guard<std::recursive_mutex> guard(FStatusLock);
        t->TCPChannel = Create<TKWTCPChannel, IKWTCPChannel>(
            t->TCPConnection, [this](const IKWTCPChannelRequestPtr& r) { OnRequest(r); },
            [](const IKWTCPChannelDatagramPtr&) {});
        SetStatus(csConnected);
        if (FStatus.load() == csConnected && IsCurrent(tcp)) {
            FStatusEvent.SetEvent();
            _IKWConnectionPtr self(this);
            t->ExecuteThread([self, tcp] { self->GetObject()->ReaderBody(tcp); }, "");
        }
    } catch (const std::exception& e) {
        LogError("TKWConnection.DoConnect", e);
        bool current;
        {
            std::lock_guard<std::recursive_mutex> guard(FStatusLock);
            current = IsCurrent(tcp);
        }
        if (current) TearDown(tcp);
        RethrowAsConnectFailed(peer.NetworkAddress);
    }
}

void TKWConnection::ReaderBody(const IKWTCPPtr& ATCP) {
    // The keep-alive runs on the system's thread (KeepAlive); it ends with the link.
    try {
        ATCP->GetTCPChannel()->GetObject()->Execute();
    } catch (const std::exception& e) {
        LogError("TKWConnection.Execute", e);
    }
    TearDown(ATCP);
}

void TKWConnection::KeepAlive(const TKWKeepAliveTimes& ATimes) {
    TKeepAliveState& k = FKeepAlive;
    // Only links this side made: the accepting side leaves its peers' liveness to them.
    IKWTCPPtr tcp = FCategory == ccStatic && FStatus.load() == csConnected ? CurrentTCP() : nullptr;
    IKWTCPChannelPtr channel = tcp ? tcp->GetTCPChannel() : nullptr;
    if (!channel) {
        k = {};
        return;
    }
    TKWTCPChannel* c = channel->GetObject();
    const uint64_t now = GetTickCount64();
    auto scheduleIdle = [&] {
        static thread_local std::minstd_rand spread(static_cast<uint32_t>(now));
        k.NextIdleProbe = now + static_cast<uint64_t>(ATimes.Delay) +
                          (ATimes.Spread > 0 ? spread() % static_cast<uint32_t>(ATimes.Spread) : 0);
    };
    if (k.TCP != tcp.Get()) {
        k = {};
        k.TCP = tcp.Get();
        scheduleIdle();
    }
    auto giveUp = [&] {
        const std::string reason = Format("no answer from the server in %d s", {static_cast<int32_t>((now - k.QuietSince) / 1000)});
        const TKWNetworkAddress peer = GetPeerHost().NetworkAddress;
        DebugPrint(Format("TKWConnection.KeepAlive: %s:%d: %s", {peer.IP, peer.TCPPort, reason}));
        AbandonLinks(channel, reason);
    };
    if (k.Probe) {
        // Any answer, an error answer too, shows the server alive; a link that ended instead is
        // already being torn down.
        if (k.Probe->IsSignaled()) {
            k.Probe = nullptr;
            scheduleIdle();
        } else if (now >= k.ProbeDeadline) {
            c->ForgetRequest(k.ProbeID);
            k.Probe = nullptr;
            giveUp();
        }
        return;
    }
    // The longest silence a caller waits in, on this link or a session link of its logins.
    int64_t quiet = c->QuietWhileWaiting();
    for (const IKWTCPChannelPtr& link : SessionChannels()) quiet = std::max(quiet, link->GetObject()->QuietWhileWaiting());
    int32_t timeout;
    if (quiet >= ATimes.Silence)
        timeout = ATimes.SilenceTimeout;
    else if (now >= k.NextIdleProbe)
        timeout = ATimes.Timeout;
    else {
        k.DueSince = 0;
        return;
    }
    if (k.DueSince == 0) {
        k.DueSince = now;
        k.QuietSince = now - static_cast<uint64_t>(std::max<int64_t>(quiet, 0));
    }
    try {
        // A writer stuck on the link holds it: the probe is tried again at the next look.
        k.Probe = c->PostRequest("Noop", CreateKWData(), 100, k.ProbeID);
        k.ProbeDeadline = now + static_cast<uint64_t>(timeout) * 1000;
        k.DueSince = 0;
    } catch (const EKWCommTimeout&) {
        if (now - k.DueSince >= static_cast<uint64_t>(timeout) * 1000) giveUp();
    }
}

std::vector<IKWTCPChannelPtr> TKWConnection::SessionChannels() {
    std::vector<IKWTCPChannelPtr> channels;
    for (const IKWLoginPtr& login : GetLogins())
        if (auto* l = dynamic_cast<TKWLogin*>(login.Get()))
            for (const _IKWSessionPtr& session : l->Sessions())
                if (IKWTCPChannelPtr link = session->GetObject()->ReadyTCPChannel()) channels.push_back(link);
    return channels;
}

void TKWConnection::AbandonLinks(const IKWTCPChannelPtr& AChannel, const std::string& AReason) {
    for (const IKWTCPChannelPtr& link : SessionChannels()) link->GetObject()->Abandon(AReason);
    AChannel->GetObject()->Abandon(AReason);
}

void TKWConnection::RunInbound(const IKWTCPConnectionPtr& AWrapper, TKWVersion AVersion, bool AMobileReply) {
    IKWTCPPtr tcp;
    {
        std::lock_guard<std::recursive_mutex> guard(FStatusLock);
        if (FStatus.load() != csDisconnected) RaiseCommAlreadyConnected();
        FVersion = AVersion;
        tcp = Create<TKWTCP, IKWTCP>(dtInbound);
        TKWTCP* t = tcp->GetObject();
        t->TCPConnection = AWrapper;
        t->TCPChannel = Create<TKWTCPChannel, IKWTCPChannel>(
            AWrapper, [this](const IKWTCPChannelRequestPtr& r) { OnRequest(r); }, [](const IKWTCPChannelDatagramPtr&) {});
        AWrapper->GetObject()->AssignOnDisconnect([this](const IKWTCPConnectionPtr&) { OnLoss(); });
        {
            std::lock_guard<std::mutex> l(FTCPLock);
            FTCP = tcp;
        }
        SetStatus(csConnected);
        FStatusEvent.SetEvent();
    }
    IKWDataPtr message5 = CreateKWData();
    if (AMobileReply) message5->WriteBoolean("ServerSupportMobile", true);
    message5->WriteBoolean("Result", true);
    try {
        WriteTree(AWrapper->GetObject(), message5);
    } catch (...) {
        // A peer gone before the answer: the connection must not stay listed as connected,
        // holding the link the accepting side waits to see released.
        TearDown(tcp);
        FCommunication->DeleteConnection(IKWConnectionPtr(this));
        throw;
    }
    tcp->GetObject()->RecordReaderThread();
    ReaderBody(tcp);
    // An accepted connection ends with its socket.
    FCommunication->DeleteConnection(IKWConnectionPtr(this));
}

void TKWConnection::OnLoss() {
    std::lock_guard<std::recursive_mutex> guard(FStatusLock);
    TKWConnectionStatus s = FStatus.load();
    if (s != csDisconnected && s != csDisconnecting) {
        FStatusEvent.ResetEvent();
        SetStatus(csDisconnecting);
    }
}

void TKWConnection::Disconnect() {
    try {
        std::lock_guard<std::recursive_mutex> guard(FStatusLock);
        TKWConnectionStatus s = FStatus.load();
        if (s == csDisconnected || s == csDisconnecting) return;
        IKWTCPPtr tcp = CurrentTCP();
        FStatusEvent.ResetEvent();
        SetStatus(csDisconnecting);
        if (FStatus.load() == csDisconnecting && IsCurrent(tcp)) FCommunication->QueueDisconnect(_IKWConnectionPtr(this), tcp);
    } catch (const std::exception& e) {
        LogError("TKWConnection.Disconnect", e);
    }
}

void TKWConnection::TearDown(const IKWTCPPtr& ATCP) {
    {
        std::lock_guard<std::recursive_mutex> guard(FStatusLock);
        TKWConnectionStatus s = FStatus.load();
        if (IsCurrent(ATCP) && s != csDisconnected && s != csDisconnecting) {
            FStatusEvent.ResetEvent();
            SetStatus(csDisconnecting);
        }
    }
    for (auto& login : GetLogins()) {
        DebugPrint("Logout as " + login->GetLoginName());
        try {
            login->Logout();
        } catch (const std::exception& e) {
            LogError("TKWConnection.TearDown", e);
        }
    }
    if (ATCP) {
        try {
            ATCP->GetObject()->Disconnect();
        } catch (const std::exception& e) {
            LogError("TKWConnection.TearDown", e);
        }
    }
    std::lock_guard<std::recursive_mutex> guard(FStatusLock);
    if (IsCurrent(ATCP)) {
        SetStatus(csDisconnected);
        {
            std::lock_guard<std::mutex> t(FTCPLock);
            FTCP = nullptr;
        }
        FStatusEvent.SetEvent();
    }
}

void TKWConnection::Open() {
    {
        std::lock_guard<std::recursive_mutex> guard(FStatusLock);
        ++FOpenCounter;
    }
    try {
        WaitForSingleObject(FStatusEvent, KWCommOpenWait);
        TKWConnectionStatus s = FStatus.load();
        if (s == csDisconnected) {
            try {
                DoConnect();
            } catch (const EKWCommAlreadyConnected&) {
                // Another caller began connecting between the wait and the connect: wait for it.
                WaitForSingleObject(FStatusEvent, KWCommOpenWait);
                if (FStatus.load() != csConnected) RaiseCommConnectFailed(GetPeerHost().NetworkAddress);
            } catch (const std::exception& e) {
                if (FStatus.load() != csConnected) throw;
                LogError("TKWConnection.Open", e);
            }
        } else if (s != csConnected) {
            RaiseCommConnectFailed(GetPeerHost().NetworkAddress);
        }
    } catch (...) {
        Close();
        throw;
    }
}

void TKWConnection::Close() {
    int32_t count;
    {
        std::lock_guard<std::recursive_mutex> guard(FStatusLock);
        count = --FOpenCounter;
    }
    DebugPrint(Format("TKWConnection.Close: OpenCounter = %d", {count}));
    if (count == 0) Disconnect();
}

IKWLoginPtr TKWConnection::CreateLogin(const std::string& ALoginName, const TPasswordWithText& APassword) {
    _IKWLoginPtr login = Create<TKWLogin, _IKWLogin>(_IKWConnectionPtr(this), dtOutbound, TGUID::NewGuid());
    login->GetObject()->LogOn(ALoginName, APassword);
    return login;
}

void TKWConnection::OnRequest(const IKWTCPChannelRequestPtr& ARequest) {
    const std::string command = ARequest->GetCommand();
    if (command == "Noop") return ARequest->SendResponse(CreateKWData());
    DebugPrint("TKWConnection.OnRequest command: " + command);
    if (command == "Login") return AnswerLogin(ARequest);
    if (command == "Logout") return AnswerLogout(ARequest);
    if (command == "CallbackSession") return AnswerCallbackSession(ARequest);
    throw EKWCommUnknownCommand(Format("TKWConnection.OnRequest: Unknown command (%s)", {command}));
}

void TKWConnection::AnswerLogin(const IKWTCPChannelRequestPtr& ARequest) {
    IKWDataPtr data = ARequest->GetData();
    std::string loginName = data->ReadText("LoginName");
    TPasswordWithText password = ReadPassword(data, PasswordChallange());
    TGUID loginID = data->ReadGUID("LoginID", TGUID{});
    _IKWLoginPtr login;
    TGUID userID;
    {
        std::lock_guard<std::recursive_mutex> guard(FLoginsLock);
        if (GetLoginByID(loginID)) RaiseCommAlreadyConnected();
        if (loginName.empty()) RaiseCommLoginFailed(loginName);
        switch (FCommunication->Authenticate(loginID, GetPeerHost().NetworkAddress, loginName, password, userID)) {
            case uarSuccess: break;
            case uarLDAPMissingPassword: throw EKWCommLoginFailed(0x6001A);
            default: RaiseCommLoginFailed(loginName);
        }
        login = Create<TKWLogin, _IKWLogin>(_IKWConnectionPtr(this), dtInbound, loginID);
        login->GetObject()->SetInbound(loginName, userID);
        AddLogin(login);
    }
    IKWDataPtr answer = CreateKWData();
    answer->WriteBoolean("Result", true);
    answer->WriteGUID("UserID", userID);
    ARequest->SendResponse(answer);
}

void TKWConnection::AnswerLogout(const IKWTCPChannelRequestPtr& ARequest) {
    _IKWLoginPtr login = GetLoginByID(ARequest->GetData()->ReadGUID("LoginID", TGUID{}));
    if (login) login->GetObject()->CloseLocally();
    IKWDataPtr answer = CreateKWData();
    answer->WriteBoolean("Result", true);
    ARequest->SendResponse(answer);
    if (IsMobileConnection()) Disconnect();
}

void TKWConnection::AnswerCallbackSession(const IKWTCPChannelRequestPtr& ARequest) {
    IKWDataPtr data = ARequest->GetData();
    TGUID userID = data->ReadGUID("UserID", TGUID{});
    TPasswordWithText password = ReadPassword(data, PasswordChallange());
    _IKWSessionPtr session;
    IKWDataPtr userResponse;
    try {
        TGUID loginID = data->ReadGUID("LoginID", TGUID{});
        _IKWLoginPtr login = GetLoginByID(loginID);
        if (!login) throw EKWCommInvalidLoginID(Format("Invalid LoginID (%s)", {loginID.ToString()}));
        if (userID.IsEmpty()) throw EKWCommLoginFailed("Invalid UserID");
        session = Create<TKWSession, _IKWSession>(login, sdtInbound, data->ReadGUID("SessionID", TGUID{}),
                                                  data->ReadString("SessionKey"), userID, password);
        FCommunication->CallSessionAdd(session->GetObject(), data->ReadKWData("UserRequest"), userResponse);
    } catch (const EKWCommunication& e) {
        LogError("TKWConnection.OnRequest.CallbackSession", e);
        if (dynamic_cast<const EKWCommInvalidLoginID*>(&e) || dynamic_cast<const EKWCommLoginFailed*>(&e))
            RaiseCommLoginFailed(userID.ToString());
        throw;
    }
    // The link is made on a thread of its own, which answers the request and then reads the session.
    IKWTCPChannelRequestPtr request = ARequest;
    FCommunication->RunAnswerThread([session, request, userResponse] {
        try {
            session->GetObject()->ConnectCallback();
        } catch (const std::exception& e) {
            LogError("TKWTCPChannelRequestThread", e);
            request->SendError(e);
            return;
        }
        IKWDataPtr answer = CreateKWData();
        answer->WriteBoolean("Result", true);
        answer->WriteKWData("UserResponse", userResponse ? userResponse : CreateKWData());
        request->SendResponse(answer);
        session->GetObject()->RunReader();
    });
}

IKWDataPtr TKWConnection::GetDebugData() {
    IKWDataPtr tree = CreateKWData();
    TKWHostInfo peer = GetPeerHost();
    tree->WriteGUID("ConnectionID", FConnectionID);
    tree->WriteInteger("Version", static_cast<int32_t>(Version().AsInteger()));
    tree->WriteGUID("PeerHostID", peer.HostID);
    tree->WriteText("PeerHostAddress", peer.NetworkAddress.ToString());
    tree->WriteInteger("Status", FStatus.load());
    tree->WriteInteger("Category", FCategory);
    tree->WriteInteger("FRefCount", static_cast<int32_t>(RefCount()));
    return tree;
}

// ---------------------------------------------------------------------------------------------
// Logins

TKWLogin::TKWLogin(const _IKWConnectionPtr& AConnection, TKWCommDirection ADirection, const TGUID& ALoginID)
    : FConnection(AConnection), FLoginID(ALoginID), FDirection(ADirection) {}

void TKWLogin::SetInbound(const std::string& ALoginName, const TGUID& AUserID) {
    FLoginName = ALoginName;
    FUserID = AUserID;
    FStatus = lsLoggedOn;
}

void TKWLogin::LogOn(const std::string& ALoginName, const TPasswordWithText& APassword) {
    TKWConnection* connection = Connection();
    try {
        {
            std::lock_guard<std::recursive_mutex> guard(FStatusLock);
            if (FStatus.load() != lsDisconnected) RaiseCommAlreadyConnected();
            FLoginName = ALoginName;
            FPassword = APassword;
            connection->AddLogin(_IKWLoginPtr(this));
            FStatus = lsAuthentication;
        }
        IKWDataPtr request = CreateKWData();
        request->WriteText("LoginName", ALoginName);
        WritePassword(request, APassword, connection->PasswordChallange());
        request->WriteGUID("LoginID", FLoginID);
        // A server's refusal comes back as its own remote error (code and text) and passes on as
        // it is; an answer without "Result" is a failed connect to that peer.
        IKWDataPtr answer = connection->SendRequest("Login", request, -1);
        if (!answer->ReadBoolean("Result", false)) RaiseCommConnectFailed(connection->GetPeerHost().NetworkAddress);
        FUserID = answer->ReadGUID("UserID", TGUID{});
        FStatus = lsLoggedOn;
    } catch (const std::exception& e) {
        LogError("TKWLogin.LogOn", e);
        try {
            Logout();
        } catch (const std::exception& e2) {
            LogError("TKWLogin.LogOn", e2);
        }
        throw;
    }
}

void TKWLogin::Logout() {
    {
        std::lock_guard<std::recursive_mutex> guard(FStatusLock);
        if (FStatus.load() == lsDisconnected) return;
        FStatus = lsLoggingOut;
    }
    if (FDirection == dtOutbound && Connection()->GetConnected()) {
        IKWDataPtr request = CreateKWData();
        request->WriteGUID("LoginID", FLoginID);
        try {
            // Bounded: a server that stopped answering must not hold the caller (a reconnect).
            Connection()->SendRequest("Logout", request, KWCommLogoutTimeout);
        } catch (const std::exception& e) {
            LogError("TKWLogin.Logout", e);
        }
    }
    CloseLocally();
}

void TKWLogin::CloseLocally() {
    _IKWLoginPtr self(this);
    {
        std::lock_guard<std::recursive_mutex> guard(FStatusLock);
        if (FStatus.load() == lsDisconnected) return;
        FStatus = lsLoggingOut;
    }
    std::vector<_IKWSessionPtr> sessions, callbacks;
    {
        std::lock_guard<std::recursive_mutex> guard(FSessionsLock);
        sessions = FSessions;
        callbacks.swap(FCallbackSessions);
    }
    for (auto& s : sessions) {
        try {
            s->GetObject()->Disconnect();
        } catch (const std::exception& e) {
            LogError("TKWLogin.Logout", e);
        }
    }
    for (auto& c : callbacks) c->GetObject()->SignalCallback(true, nullptr, TKWVersion{});
    FStatus = lsDisconnected;
    Connection()->RemoveLogin(this);
}

void TKWLogin::AddSession(const _IKWSessionPtr& ASession) {
    std::lock_guard<std::recursive_mutex> guard(FSessionsLock);
    if (std::find(FSessions.begin(), FSessions.end(), ASession) == FSessions.end()) FSessions.push_back(ASession);
}

std::vector<_IKWSessionPtr> TKWLogin::Sessions() {
    std::lock_guard<std::recursive_mutex> guard(FSessionsLock);
    return FSessions;
}

void TKWLogin::RemoveSession(TKWSession* ASession) {
    std::lock_guard<std::recursive_mutex> guard(FSessionsLock);
    std::erase_if(FSessions, [ASession](const _IKWSessionPtr& s) { return s->GetObject() == ASession; });
    std::erase_if(FCallbackSessions, [ASession](const _IKWSessionPtr& s) { return s->GetObject() == ASession; });
}

void TKWLogin::AddCallback(const _IKWSessionPtr& ASession) {
    std::lock_guard<std::recursive_mutex> guard(FSessionsLock);
    FCallbackSessions.push_back(ASession);
}

_IKWSessionPtr TKWLogin::TakeCallback(const TGUID& ASessionID) {
    std::lock_guard<std::recursive_mutex> guard(FSessionsLock);
    for (auto it = FCallbackSessions.begin(); it != FCallbackSessions.end(); ++it) {
        if ((*it)->GetObject()->SessionID() == ASessionID) {
            _IKWSessionPtr s = *it;
            FCallbackSessions.erase(it);
            return s;
        }
    }
    return nullptr;
}

IKWSessionPtr TKWLogin::CreateSession(const std::string& AKey, TKWSessionDisconnectEvent AOnDisconnect,
                                      TKWSessionRequestEvent AOnRequest, TKWSessionDatagramEvent AOnDatagram,
                                      const std::string& ASessionThreadName) {
    IKWDataPtr response;
    return CreateSessionUserData(AKey, std::move(AOnDisconnect), std::move(AOnRequest), std::move(AOnDatagram), nullptr,
                                 response, ASessionThreadName);
}

IKWSessionPtr TKWLogin::CreateSessionUserData(const std::string& AKey, TKWSessionDisconnectEvent AOnDisconnect,
                                              TKWSessionRequestEvent AOnRequest, TKWSessionDatagramEvent AOnDatagram,
                                              const IKWDataPtr& AUserRequest, IKWDataPtr& AUserResponse,
                                              const std::string& ASessionThreadName) {
    if (FDirection == dtInbound && Connection()->GetCategory() == ccStatic)
        throw EKWCommunication("TKWLogin.CreateSession: Cannot create session on inbound login.");
    return CreateSessionAs(FUserID, FPassword, AKey, std::move(AOnDisconnect), std::move(AOnRequest),
                           std::move(AOnDatagram), AUserRequest, AUserResponse, ASessionThreadName);
}

IKWSessionPtr TKWLogin::CreateSessionAs(const TGUID& AUserID, const TPasswordWithText& APassword, const std::string& AKey,
                                        TKWSessionDisconnectEvent AOnDisconnect, TKWSessionRequestEvent AOnRequest,
                                        TKWSessionDatagramEvent AOnDatagram, const IKWDataPtr& AUserRequest,
                                        IKWDataPtr& AUserResponse, const std::string& ASessionThreadName) {
    DebugPrint(Format("TKWLogin.CreateSessionAs: Key: %s; UserID: %s", {AKey, AUserID.ToString()}));
    _IKWSessionPtr session = Create<TKWSession, _IKWSession>(_IKWLoginPtr(this), sdtOutbound, TGUID::NewGuid(), AKey,
                                                             AUserID, APassword);
    session->GetObject()->SetHandlers(std::move(AOnDisconnect), std::move(AOnRequest), std::move(AOnDatagram));
    session->GetObject()->SetThreadName(ASessionThreadName);
    IKWSessionPtr result = session->GetSession();
    AUserResponse = session->GetObject()->Open(AUserRequest);
    return result;
}

IKWDataPtr TKWLogin::GetDebugData() {
    IKWDataPtr tree = CreateKWData();
    tree->WriteGUID("LoginID", FLoginID);
    tree->WriteInteger("Direction", FDirection);
    tree->WriteText("LoginName", FLoginName);
    if (GetLoggedOn()) tree->WriteGUID("UserID", FUserID);
    tree->WriteInteger("Status", FStatus.load());
    tree->WriteInteger("FRefCount", static_cast<int32_t>(RefCount()));
    tree->WriteKWData("Connection", Connection()->GetDebugData());
    return tree;
}

// ---------------------------------------------------------------------------------------------
// Sessions

namespace {

// The public face of a session; its last release disconnects the session.
class TKWSession_ : public TKWInterfacedObject, public IKWSession {
    KW_INTERFACES(TKWInterfacedObject, IKWSession)
public:
    explicit TKWSession_(const _IKWSessionPtr& ASession) : FSession(ASession) {}

    int32_t _Release() override {
        // Drops to 0 under the session's wrapper lock, so that no new reference can be handed out.
        _IKWSessionPtr session = FSession;
        TKWSession* s = session->GetObject();
        int32_t n;
        {
            std::unique_lock<std::recursive_mutex> guard(s->WrapperLock());
            n = TKWInterfacedObject::_Release();
        }
        if (n == 0) s->Disconnect();
        return n;
    }
    IKWLoginPtr GetLogin() override { return Obj()->GetLogin(); }
    std::string GetKey() override { return Obj()->Key(); }
    TKWCommSessionDirection GetDirection() override { return Obj()->Direction(); }
    bool GetConnected() override { return Obj()->Connected(); }
    TGUID GetUserID() override { return Obj()->UserID(); }
    TGUID GetHostID() override { return Obj()->Login()->Connection()->GetPeerHost().HostID; }
    TKWNetworkAddress GetNetAddress() override { return Obj()->Login()->Connection()->GetPeerHost().NetworkAddress; }
    int32_t GetTimeoutInSeconds() override { return Obj()->TimeoutInSeconds(); }
    void SetTimeoutInSeconds(int32_t AValue) override { Obj()->SetTimeoutInSeconds(AValue); }
    TWinEvent& GetDisconnectedEvent() override { return Obj()->DisconnectedEvent(); }
    IKWTCPChannelPtr GetTCPChannel() override { return Obj()->TCPChannel(); }
    void SendDatagram(const std::string& ACommand, const IKWDataPtr& ADatagram) override {
        Obj()->Send(Obj()->UserID(), ACommand, ADatagram, nullptr, 0);
    }
    void SendRequest(const std::string& ACommand, const IKWDataPtr& ARequest, IKWDataPtr& AResponse,
                     int32_t ATimeoutInSeconds) override {
        Obj()->Send(Obj()->UserID(), ACommand, ARequest, &AResponse, ATimeoutInSeconds);
    }
    void SendDatagramAs(const TGUID& AUserID, const std::string& ACommand, const IKWDataPtr& ADatagram) override {
        Obj()->Send(AUserID, ACommand, ADatagram, nullptr, 0);
    }
    void SendRequestAs(const TGUID& AUserID, const std::string& ACommand, const IKWDataPtr& ARequest,
                       IKWDataPtr& AResponse, int32_t ATimeoutInSeconds) override {
        Obj()->Send(AUserID, ACommand, ARequest, &AResponse, ATimeoutInSeconds);
    }
    void WaitForReady() override { Obj()->WaitForReady(); }
    IKWDataPtr GetDebugData() override {
        IKWDataPtr tree = Obj()->GetDebugData();
        tree->WriteInteger("TKWSession_.RefCount", RefCount());
        return tree;
    }

protected:
    ~TKWSession_() override { FSession->GetObject()->WrapperReleased(this); }

private:
    TKWSession* Obj() { return FSession->GetObject(); }
    _IKWSessionPtr FSession;
};

class TKWRequest : public TKWInterfacedObject, public IKWRequest {
    KW_INTERFACES(TKWInterfacedObject, IKWRequest)
public:
    TKWRequest(IKWSessionPtr ASession, IKWTCPChannelRequestPtr ARequest, const TGUID& AUserID, IKWDataPtr AData)
        : FSession(std::move(ASession)), FRequest(std::move(ARequest)), FUserID(AUserID), FData(std::move(AData)) {}
    IKWSessionPtr GetSession() override { return FSession; }
    TGUID GetUserID() override { return FUserID; }
    std::string GetCommand() override { return FRequest->GetCommand(); }
    IKWDataPtr GetData() override { return FData; }
    bool GetDisconnected() override { return FRequest->GetDisconnected(); }
    void SendResponse(const IKWDataPtr& AResponse) override { FRequest->SendResponse(AResponse); }
    void SendError(const std::exception& E) override { FRequest->SendError(E); }

private:
    IKWSessionPtr FSession;
    IKWTCPChannelRequestPtr FRequest;
    TGUID FUserID;
    IKWDataPtr FData;
};

class TKWDatagram : public TKWInterfacedObject, public IKWDatagram {
    KW_INTERFACES(TKWInterfacedObject, IKWDatagram)
public:
    TKWDatagram(IKWSessionPtr ASession, IKWTCPChannelDatagramPtr ADatagram, const TGUID& AUserID, IKWDataPtr AData)
        : FSession(std::move(ASession)), FDatagram(std::move(ADatagram)), FUserID(AUserID), FData(std::move(AData)) {}
    IKWSessionPtr GetSession() override { return FSession; }
    TGUID GetUserID() override { return FUserID; }
    std::string GetCommand() override { return FDatagram->GetCommand(); }
    IKWDataPtr GetData() override { return FData; }
    int64_t GetMessageSize() override { return FDatagram->GetMessageSize(); }

private:
    IKWSessionPtr FSession;
    IKWTCPChannelDatagramPtr FDatagram;
    TGUID FUserID;
    IKWDataPtr FData;
};

}  // namespace

TKWSession::TKWSession(const _IKWLoginPtr& ALogin, TKWCommSessionDirection ADirection, const TGUID& ASessionID,
                       const std::string& AKey, const TGUID& AUserID, const TPasswordWithText& APassword)
    : FLogin(ALogin), FSessionID(ASessionID), FUserID(AUserID), FPassword(APassword), FKey(AKey), FDirection(ADirection) {}

TKWSession::~TKWSession() { FDisconnectedEvent.SetEvent(); }

IKWSessionPtr TKWSession::GetSession() {
    std::lock_guard<std::recursive_mutex> guard(FSessionLock);
    if (FSession) return IKWSessionPtr(FSession);
    if (FDisconnectNotified) return nullptr;
    IKWSessionPtr wrapper = Create<TKWSession_, IKWSession>(_IKWSessionPtr(this));
    FSession = wrapper.Get();
    return wrapper;
}

IKWSessionPtr TKWSession::Wrapper() {
    std::lock_guard<std::recursive_mutex> guard(FSessionLock);
    return FSession ? IKWSessionPtr(FSession) : nullptr;
}

void TKWSession::WrapperReleased(IKWSession* AWrapper) {
    std::lock_guard<std::recursive_mutex> guard(FSessionLock);
    if (FSession == AWrapper) FSession = nullptr;
}

void TKWSession::SetHandlers(TKWSessionDisconnectEvent AOnDisconnect, TKWSessionRequestEvent AOnRequest,
                             TKWSessionDatagramEvent AOnDatagram) {
    std::lock_guard<std::mutex> guard(FHandlersLock);
    FDisconnectEvent = std::move(AOnDisconnect);
    FRequestEvent = std::move(AOnRequest);
    FDatagramEvent = std::move(AOnDatagram);
}

bool TKWSession::Connected() {
    // The transport outlives its link, so a session that was disconnected says so itself.
    if (FClosing) return false;
    std::lock_guard<std::mutex> guard(FTCPLock);
    return FTCP && FTCP->GetTCPChannel();
}

IKWTCPChannelPtr TKWSession::TCPChannel() {
    std::lock_guard<std::mutex> guard(FTCPLock);
    return FTCP ? FTCP->GetTCPChannel() : nullptr;
}

void TKWSession::Send(const TGUID& AUserID, const std::string& ACommand, const IKWDataPtr& AData, IKWDataPtr* AResponse,
                      int32_t ATimeoutInSeconds) {
    WaitForReady();
    IKWTCPChannelPtr channel = TCPChannel();
    if (!channel) RaiseCommNotConnected();
    IKWDataPtr wrapper = CreateKWData();
    wrapper->WriteGUID("UserID", AUserID);
    wrapper->WriteKWData("Data", AData ? AData : CreateKWData());
    if (!AResponse) return channel->SendDatagram(ACommand, wrapper);
    *AResponse = channel->SendRequest(ACommand, wrapper, ATimeoutInSeconds == 0 ? TimeoutInSeconds() : ATimeoutInSeconds);
}

TGUID TKWSession::BoundUserID(const TGUID& ASent) {
    // A session the peer opened acts only for the user it authenticated.
    if (FDirection == sdtInbound && ASent != FUserID) {
        if (!ASent.IsEmpty()) DebugPrint("TKWSession: request for another user ignored; the session's user applies");
        return FUserID;
    }
    return ASent;
}

void TKWSession::OnRequest(const IKWTCPChannelRequestPtr& ARequest) {
    TKWSessionRequestEvent handler;
    {
        std::lock_guard<std::mutex> guard(FHandlersLock);
        handler = FRequestEvent;
    }
    if (!handler) return;  // released unanswered: the channel answers EKWCommReturnWithoutAnswer
    IKWSessionPtr session = Wrapper();
    if (!session) RaiseCommNotConnected();
    IKWDataPtr data = ARequest->GetData();
    TGUID userID = BoundUserID(data->ReadGUID("UserID", TGUID{}));
    IKWDataPtr inner = data->ReadKWData("Data");
    handler(Create<TKWRequest, IKWRequest>(session, ARequest, userID, inner ? inner : CreateKWData()));
}

void TKWSession::OnDatagram(const IKWTCPChannelDatagramPtr& ADatagram) {
    TKWSessionDatagramEvent handler;
    {
        std::lock_guard<std::mutex> guard(FHandlersLock);
        handler = FDatagramEvent;
    }
    IKWSessionPtr session = Wrapper();
    if (!handler || !session) return;
    IKWDataPtr data = ADatagram->GetData();
    TGUID userID = BoundUserID(data->ReadGUID("UserID", TGUID{}));
    IKWDataPtr inner = data->ReadKWData("Data");
    handler(Create<TKWDatagram, IKWDatagram>(session, ADatagram, userID, inner ? inner : CreateKWData()));
}

void TKWSession::StartChannel(const IKWTCPPtr& ATCP) {
    TKWTCP* t = ATCP->GetObject();
    t->TCPChannel = Create<TKWTCPChannel, IKWTCPChannel>(
        t->TCPConnection, [this](const IKWTCPChannelRequestPtr& r) { OnRequest(r); },
        [this](const IKWTCPChannelDatagramPtr& d) { OnDatagram(d); });
    // A session's stream of datagrams comes in trees of a data pool that a few sessions share,
    // instead of the process-wide pool every thread takes trees from and returns them to.
    t->TCPChannel->GetObject()->SetDatagramKWDataPool(GetPooledKWDataPool());
}

IKWDataPtr TKWSession::DoConnect(bool ACallback, const IKWDataPtr& AUserRequest) {
    TKWConnection* connection = Login()->Connection();
    TKWHostInfo peer = connection->GetPeerHost();
    IKWTCPPtr tcp = Create<TKWTCP, IKWTCP>(dtOutbound);
    {
        std::lock_guard<std::mutex> guard(FTCPLock);
        FTCP = tcp;
    }
    Login()->AddSession(_IKWSessionPtr(this));
    try {
        std::unique_ptr<TIdTCPClient> client = ConnectClient(peer.NetworkAddress);
        TKWTCP* t = tcp->GetObject();
        t->AttachConnection(Create<TKWTCPClientConnection, IKWTCPConnection>(std::move(client), nullptr));
        TKWTCPConnection* link = t->TCPConnection->GetObject();
        // A disconnect that came before the link existed could not end it.
        if (FClosing) RaiseCommNotConnected();
        THandshake2 hello = ClientHello(link, FVersion, KWCommSessionHandshakeTimeout);
        FVersion = hello.Version;
        if (hello.HostID != peer.HostID)
            RaiseCommInvalidRemoteHost(peer.NetworkAddress.IP, peer.NetworkAddress.TCPPort, hello.HostID, peer.HostID);
        WriteTree(link, TypeMessage("Session"));
        IKWDataPtr message4 = CreateKWData();
        message4->WriteGUID("HostID", connection->GetLocalHostID());
        message4->WriteGUID("ConnectionID", connection->GetConnectionID());
        message4->WriteGUID("LoginID", Login()->GetLoginID());
        message4->WriteGUID("SessionID", FSessionID);
        message4->WriteString("SessionKey", FKey);
        if (ACallback)
            message4->WriteBoolean("Callback", true);
        else
            message4->WriteKWData("UserRequest", AUserRequest ? AUserRequest : CreateKWData());
        message4->WriteGUID("UserID", FUserID);
        WritePassword(message4, FPassword, hello.Challange);
        WriteTree(link, message4);
        IKWDataPtr userResponse;
        if (ACallback) {
            IKWDataPtr message6 = CreateKWData();
            try {
                ReadTree(link, KWCommSessionHandshakeTimeout);
                message6->WriteBoolean("Result", true);
            } catch (const std::exception& e) {
                message6->WriteBoolean("Result", false);
                message6->WriteText("Reason", ExceptionMsg(e));
                WriteTree(link, message6);
                throw;
            }
            WriteTree(link, message6);
        } else {
            IKWDataPtr message5 = ReadTree(link, KWCommSessionHandshakeTimeout);
            if (!message5->ReadBoolean("Result", false)) {
                std::string reason = message5->ReadText("Reason");
                DebugPrint(Format("Error in TKWSession.DoConnect(False): %s", {reason}));
                RaiseCommConnectFailedWithReason(peer.NetworkAddress, reason);
            }
            userResponse = message5->ReadKWData("UserResponse");
        }
        StartChannel(tcp);
        FReadyEvent.SetEvent();
        return userResponse ? userResponse : CreateKWData();
    } catch (const std::exception& e) {
        LogError("TKWSession.DoConnect", e);
        FReadyEvent.SetEvent();
        Disconnect();
        RethrowAsConnectFailed(peer.NetworkAddress);
    }
}

IKWDataPtr TKWSession::Open(const IKWDataPtr& AUserRequest) {
    TKWConnection* connection = Login()->Connection();
    if (connection->GetCategory() == ccDynamic) {
        // The peer connects back: ask it to, then wait for its link.
        _IKWSessionPtr self(this);
        struct TRemoveWait {
            TKWSession* S;
            ~TRemoveWait() { S->Login()->TakeCallback(S->SessionID()); }
        } removeWait{this};
        IKWDataPtr request = CreateKWData();
        request->WriteGUID("LoginID", Login()->GetLoginID());
        request->WriteGUID("SessionID", FSessionID);
        request->WriteString("SessionKey", FKey);
        request->WriteGUID("UserID", FUserID);
        WritePassword(request, FPassword, connection->PasswordChallange());
        request->WriteKWData("UserRequest", AUserRequest ? AUserRequest : CreateKWData());
        try {
            Login()->AddCallback(self);
            IKWDataPtr answer = connection->SendRequest("CallbackSession", request, -1);
            if (!answer->ReadBoolean("Result", false)) RaiseCommConnectFailed(connection->GetPeerHost().NetworkAddress);
            IKWDataPtr userResponse = answer->ReadKWData("UserResponse");
            if (WaitForSingleObject(FCallbackEvent, connection->Communication()->CallbackWait()) != WAIT_OBJECT_0 ||
                FCallbackAborted)
                RaiseCommConnectFailed(connection->GetPeerHost().NetworkAddress);
            return userResponse ? userResponse : CreateKWData();
        } catch (...) {
            FReadyEvent.SetEvent();
            Disconnect();
            throw;
        }
    }
    IKWDataPtr userResponse = DoConnect(false, AUserRequest);
    IKWTCPPtr tcp;
    {
        std::lock_guard<std::mutex> guard(FTCPLock);
        tcp = FTCP;
    }
    if (!tcp) RaiseCommNotConnected();
    try {
        _IKWSessionPtr self(this);
        tcp->GetObject()->ExecuteThread([self, tcp] { self->GetObject()->ReaderBody(tcp); }, "");
    } catch (...) {
        Disconnect();
        throw;
    }
    return userResponse;
}

void TKWSession::ConnectCallback() { DoConnect(true, nullptr); }

void TKWSession::RunReader() {
    IKWTCPPtr tcp;
    {
        std::lock_guard<std::mutex> guard(FTCPLock);
        tcp = FTCP;
    }
    if (tcp) ReaderBody(tcp);
}

void TKWSession::SignalCallback(bool AAborted, const IKWTCPPtr& ATCP, TKWVersion AVersion) {
    if (!AAborted && ATCP) {
        std::lock_guard<std::mutex> guard(FTCPLock);
        FTCP = ATCP;
        FVersion = AVersion;
    }
    FCallbackAborted = AAborted;
    FCallbackEvent.SetEvent();
}

void TKWSession::RunInbound(const IKWTCPConnectionPtr& AWrapper, TKWVersion AVersion) {
    IKWTCPPtr tcp = Create<TKWTCP, IKWTCP>(dtInbound);
    tcp->GetObject()->TCPConnection = AWrapper;
    tcp->GetObject()->RecordReaderThread();
    StartChannel(tcp);
    FVersion = AVersion;
    {
        std::lock_guard<std::mutex> guard(FTCPLock);
        FTCP = tcp;
    }
    if (FDirection == sdtOutbound) SignalCallback(false, tcp, AVersion);
    FReadyEvent.SetEvent();
    ReaderBody(tcp);
    // The link has ended: a holder of the session must not keep the accepted socket, which the
    // accepting side waits to see released.
    std::lock_guard<std::mutex> guard(FTCPLock);
    if (FTCP == tcp) FTCP = nullptr;
}

void TKWSession::ReaderBody(const IKWTCPPtr& ATCP) {
    if (!FThreadName.empty()) SetCurrentThreadName(FThreadName);
    _IKWSessionPtr self(this);
    try {
        ATCP->GetTCPChannel()->GetObject()->Execute();
    } catch (const std::exception& e) {
        LogError("TKWSession.Execute", e);
    }
    Disconnect();
    FDisconnectedEvent.SetEvent();
}

void TKWSession::Disconnect() {
    _IKWSessionPtr self(this);
    FClosing = true;
    IKWTCPPtr tcp;
    {
        std::lock_guard<std::mutex> guard(FTCPLock);
        tcp = FTCP;
    }
    if (tcp) {
        try {
            tcp->GetObject()->Disconnect();
        } catch (const std::exception& e) {
            LogError("TKWSession.Disconnect", e);
        }
    }
    FReadyEvent.SetEvent();
    if (!FDisconnectNotified.exchange(true)) {
        IKWSessionPtr wrapper;
        {
            std::lock_guard<std::recursive_mutex> guard(FSessionLock);
            wrapper = FSession ? IKWSessionPtr(FSession) : nullptr;
            FSession = nullptr;
        }
        TKWSessionDisconnectEvent onDisconnect;
        {
            std::lock_guard<std::mutex> guard(FHandlersLock);
            onDisconnect = FDisconnectEvent;
        }
        // After the last release the handler learns of the end with a nil session.
        if (onDisconnect) {
            try {
                onDisconnect(wrapper);
            } catch (const std::exception& e) {
                LogError("TKWSession.OnDisconnect", e);
            }
        }
        if (FDirection == sdtInbound) Login()->Connection()->Communication()->CallSessionRemove(FKey, wrapper);
        wrapper = nullptr;
    }
    if (!tcp || tcp->GetObject()->ReaderThreadId() != GetCurrentThreadId()) FDisconnectedEvent.SetEvent();
    Login()->RemoveSession(this);
}

IKWDataPtr TKWSession::GetDebugData() {
    IKWDataPtr tree = CreateKWData();
    tree->WriteGUID("SessionID", FSessionID);
    tree->WriteInteger("Version", static_cast<int32_t>(FVersion.AsInteger()));
    tree->WriteGUID("UserID", FUserID);
    tree->WriteString("Key", FKey);
    tree->WriteInteger("Direction", FDirection);
    tree->WriteBoolean("Connected", Connected());
    tree->WriteInteger("TimeoutInSeconds", TimeoutInSeconds());
    tree->WriteInteger("TKWSession.RefCount", RefCount());
    tree->WriteKWData("Login", Login()->GetDebugData());
    return tree;
}

}  // namespace kw

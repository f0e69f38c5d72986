#pragma once
// The communication system: connections to peer hosts (each one framed TCP link opened with a
// fixed handshake), the logins made on them, and the sessions of a login, each on a TCP link of
// its own. The same classes hold the accepting side a host runs to take connections and sessions.
//
// Handshake packets carry a bare data tree. Connecting side C, accepting side S:
//   1 C->S {"CommunicationVersion"}
//   2 S->C {"CommunicationVersion" (the smaller, unsigned), "HostID", "Challange" (20 bytes)}
//   3 C->S {"Type": "Connection" | "Session"}
//   4 C->S connection: {"HostID", "ConnectionID" [, "Device", "Version"]};
//          session: {"HostID", "ConnectionID", "LoginID", "SessionID", "SessionKey",
//                    "Callback" | "UserRequest", "UserID", "Password", "PasswordText", "Token"}
//   5 S->C {["ServerSupportMobile",] "Result" [, "Reason" | "UserResponse"]}
// after which the link carries channel messages. Plain-text passwords and tokens only ever cross
// encrypted with the challenge of the link.
//
// Threads and locks. Each connection and each session has one reader thread (its link's
// requests, datagrams and handlers run there; so do tear-downs after a loss); the system's
// disconnect thread tears down what was disconnected locally; on the accepting side the accept
// thread and one thread per accepted link. Any thread may send, connect or disconnect. The order,
// outer first:
//   TKWConnection::FStatusLock -> TKWLogin::FStatusLock -> TKWConnection::FLoginsLock ->
//   TKWLogin::FSessionsLock -> TKWSession::FSessionLock (the wrapper) -> the leaves
//   (each object's FTCPLock and FHandlersLock, the system's FConnectionsLock, FSessionEventsLock,
//   FDisconnectLock, FServerThreadsLock, FAnswerThreadsLock).
// A leaf is held only to read or swap a reference or a list; requests are sent and handlers run
// outside every lock of this list except a handler list's own lock (TKWHandlerList runs its
// handlers under it: a handler must not add or remove handlers of the same list). Why recursive:
//   TKWConnection::FStatusLock: SetStatus notifies the connection-change handlers under it, and a
//   handler asks the same connection for its status, peer or challenge, or disconnects it;
//   TKWLogin::FStatusLock, FLoginsLock, FSessionsLock, FSessionLock: a login's or session's close
//   releases the last reference of sessions and logins whose release comes back to the same list
//   on the same thread (RemoveSession, RemoveLogin, WrapperReleased);
//   TKWHandlerList::FLock: a handler's work may notify the same list again (a connection change
//   that disconnects another connection of the same system);
//   FConnectionsLock, FSessionEventsLock: the lists are read by members that a holder calls.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clientcommon/transport/KWCommunicationErrors.h"
#include "clientcommon/transport/KWTCP.h"
#include "clientcommon/transport/KWTCPChannel.h"
#include "common/KWClasses.h"
#include "common/KWData.h"
#include "common/crypto/KWCryptoOpenSSL.h"
#include "platform/Guid.h"
#include "platform/IdTCP.h"
#include "platform/WinSync.h"

namespace kw {

constexpr TKWVersion KWCommunicationVersion = TKWVersion::Create(1, 0);
constexpr int32_t KWCommDefaultTCPPort = 53540;
constexpr int32_t KWCommDefaultTimeoutInSeconds = 300;
constexpr int32_t KWCommOpenWait = 20000;              // ms Open waits for a stable status
constexpr int32_t KWCommCallbackWait = 30000;          // ms a callback session waits for its link
constexpr int32_t KWCommSessionHandshakeTimeout = 5;   // s
constexpr int32_t KWCommServerDisconnectWait = 180000;  // ms
constexpr int32_t KWCommConnectHandshakeTimeout = 5;  // s the connecting side waits for each handshake answer
constexpr int32_t KWCommLogoutTimeout = 5;            // s a logout waits for the server's answer

// When the client asks a server it is connected to whether it is still there: the "Noop" request
// on the connection's link, which the server answers at once from its reader. An idle link is
// asked after Delay plus up to Spread ms (again after each answer) and given Timeout s; a link on
// which callers wait for answers while nothing at all arrives (on the connection's link or any
// session link of its logins) is asked after Silence ms and given SilenceTimeout s, so that a
// server that stops (a process stopped with its sockets open, which TCP keep-alive cannot see)
// is lost within seconds, while a slow answer of a server that still answers goes on. No answer
// in time ends every link of the connection as lost: "no answer from the server in N s".
struct TKWKeepAliveTimes {
    int32_t Delay = 55000;
    int32_t Spread = 10000;
    int32_t Timeout = 30;
    int32_t Silence = 3000;
    int32_t SilenceTimeout = 5;
};

enum TKWConnectionStatus { csDisconnected, csConnecting, csAuthentication, csConnected, csReconnecting, csDisconnecting };
enum TKWConnectionCategory { ccStatic, ccDynamic };
enum TKWCommAction { caStatusChanged, caAdded, caRemoved };
enum TKWLoginStatus { lsDisconnected, lsAuthentication, lsLoggedOn, lsLoggingOut };
enum TKWCommSessionDirection { sdtInbound, sdtOutbound };
enum TKWUserAuthenticationResult { uarSuccess, uarWrongPasswordOrLoginName, uarLDAPMissingPassword };

// Hash travels in the clear; plain text and token only encrypted.
struct TPasswordWithText {
    std::string Hash;
    std::string PlainText;
    std::string Token;
};

struct TKWHostInfo {
    TGUID HostID;
    TKWNetworkAddress NetworkAddress;
};

class TKWCommunicationSystem;
class TKWConnection;
class TKWLogin;
class TKWSession;
class IKWLogin;
class IKWSession;
class IKWRequest;
class IKWDatagram;
using IKWLoginPtr = IPtr<IKWLogin>;
using IKWSessionPtr = IPtr<IKWSession>;
using IKWRequestPtr = IPtr<IKWRequest>;
using IKWDatagramPtr = IPtr<IKWDatagram>;

using TKWSessionDisconnectEvent = std::function<void(const IKWSessionPtr& Session)>;
using TKWSessionRequestEvent = std::function<void(const IKWRequestPtr& Request)>;
using TKWSessionDatagramEvent = std::function<void(const IKWDatagramPtr& Datagram)>;
// The accepting side's answer to a new session of a key: its handlers and the user response.
using TKWSessionAddEvent =
    std::function<void(const IKWSessionPtr& ASession, TKWSessionDisconnectEvent& AOnDisconnect,
                       TKWSessionRequestEvent& AOnRequest, TKWSessionDatagramEvent& AOnDatagram,
                       const IKWDataPtr& AUserRequest, IKWDataPtr& AUserResponse)>;
using TKWSessionRemoveEvent = std::function<void(const IKWSessionPtr& ASession)>;

class IKWConnection : public virtual IKWInterface {
public:
    KW_IID("{5108F979-C5D6-4B03-85B5-90D461C38C64}");
    virtual TGUID GetConnectionID() = 0;
    virtual TGUID GetLocalHostID() = 0;
    virtual TKWHostInfo GetPeerHost() = 0;
    virtual TKWConnectionStatus GetStatus() = 0;
    virtual bool GetConnected() = 0;
    virtual TKWConnectionCategory GetCategory() = 0;
    virtual std::vector<IKWLoginPtr> GetLogins() = 0;
    virtual TKWCommDirection GetDirection() = 0;
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual IKWLoginPtr CreateLogin(const std::string& ALoginName, const TPasswordWithText& APassword) = 0;
};
using IKWConnectionPtr = IPtr<IKWConnection>;

class _IKWConnection : public virtual IKWConnection {
public:
    KW_IID("{1CF699E7-DF45-461D-B57D-E55031840C1F}");
    virtual TKWConnection* GetObject() = 0;
};
using _IKWConnectionPtr = IPtr<_IKWConnection>;

class IKWLogin : public virtual IKWInterface {
public:
    KW_IID("{3969E90A-1740-4A4E-85EC-FE5D8D536DD1}");
    virtual IKWConnectionPtr GetConnection() = 0;
    virtual TKWLoginStatus GetStatus() = 0;
    virtual bool GetLoggedOn() = 0;
    virtual TKWCommDirection GetDirection() = 0;
    virtual std::string GetLoginName() = 0;
    virtual TGUID GetLoginID() = 0;
    virtual TGUID GetUserID() = 0;
    virtual void Logout() = 0;
    virtual IKWSessionPtr CreateSession(const std::string& AKey, TKWSessionDisconnectEvent AOnDisconnect,
                                        TKWSessionRequestEvent AOnRequest, TKWSessionDatagramEvent AOnDatagram,
                                        const std::string& ASessionThreadName) = 0;
    virtual IKWSessionPtr CreateSessionUserData(const std::string& AKey, TKWSessionDisconnectEvent AOnDisconnect,
                                                TKWSessionRequestEvent AOnRequest, TKWSessionDatagramEvent AOnDatagram,
                                                const IKWDataPtr& AUserRequest, IKWDataPtr& AUserResponse,
                                                const std::string& ASessionThreadName) = 0;
};

class _IKWLogin : public virtual IKWLogin {
public:
    KW_IID("{10712C3A-361F-400E-9EDE-3F1EC20236BA}");
    virtual TKWLogin* GetObject() = 0;
};
using _IKWLoginPtr = IPtr<_IKWLogin>;

class IKWSession : public virtual IKWInterface {
public:
    KW_IID("{EBB7E0F3-F19A-49F8-808F-8D9495924ECA}");
    virtual IKWLoginPtr GetLogin() = 0;
    virtual std::string GetKey() = 0;
    virtual TKWCommSessionDirection GetDirection() = 0;
    virtual bool GetConnected() = 0;
    virtual TGUID GetUserID() = 0;
    virtual TGUID GetHostID() = 0;
    virtual TKWNetworkAddress GetNetAddress() = 0;
    virtual int32_t GetTimeoutInSeconds() = 0;
    virtual void SetTimeoutInSeconds(int32_t AValue) = 0;
    virtual TWinEvent& GetDisconnectedEvent() = 0;
    virtual IKWTCPChannelPtr GetTCPChannel() = 0;
    virtual void SendDatagram(const std::string& ACommand, const IKWDataPtr& ADatagram) = 0;
    virtual void SendRequest(const std::string& ACommand, const IKWDataPtr& ARequest, IKWDataPtr& AResponse,
                             int32_t ATimeoutInSeconds = 0) = 0;
    virtual void SendDatagramAs(const TGUID& AUserID, const std::string& ACommand, const IKWDataPtr& ADatagram) = 0;
    virtual void SendRequestAs(const TGUID& AUserID, const std::string& ACommand, const IKWDataPtr& ARequest,
                               IKWDataPtr& AResponse, int32_t ATimeoutInSeconds = 0) = 0;
    virtual void WaitForReady() = 0;
};

class _IKWSession : public virtual IKWInterface {
public:
    KW_IID("{3791A87D-498C-46B0-B501-4D50E2802135}");
    virtual TKWSession* GetObject() = 0;
    virtual IKWSessionPtr GetSession() = 0;
};
using _IKWSessionPtr = IPtr<_IKWSession>;

class IKWRequest : public virtual IKWInterface {
public:
    KW_IID("{09A9322C-451C-41F4-953F-93EA43F56B95}");
    virtual IKWSessionPtr GetSession() = 0;
    virtual TGUID GetUserID() = 0;
    virtual std::string GetCommand() = 0;
    virtual IKWDataPtr GetData() = 0;
    virtual bool GetDisconnected() = 0;
    virtual void SendResponse(const IKWDataPtr& AResponse) = 0;
    virtual void SendError(const std::exception& E) = 0;
};

class IKWDatagram : public virtual IKWInterface {
public:
    KW_IID("{B58CC176-16AA-4E83-8E2A-F6E38F90E67C}");
    virtual IKWSessionPtr GetSession() = 0;
    virtual TGUID GetUserID() = 0;
    virtual std::string GetCommand() = 0;
    virtual IKWDataPtr GetData() = 0;
    virtual int64_t GetMessageSize() = 0;
};

using TKWConnectionChangeEvent =
    std::function<void(const IKWConnectionPtr& Connection, TKWCommAction Action, TKWConnectionStatus Status)>;
using TKWLoginChangeEvent = std::function<void(const IKWLoginPtr& Login, TKWCommAction Action, TKWLoginStatus Status)>;
using TKWCommGetLocalHostIDEvent = std::function<TGUID()>;
using TKWCommUserAuthenticationEvent =
    std::function<TKWUserAuthenticationResult(const TGUID& ALoginID, const TKWNetworkAddress& APeerAddress,
                                              const std::string& ALoginName, const TPasswordWithText& APassword,
                                              TGUID& AUserID)>;

// A handler list that runs its handlers in registration order under its lock; a handler's
// exception is logged and the next one still runs.
template <class F>
class TKWHandlerList {
public:
    int Add(F AHandler) {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        FItems.emplace_back(++FNextID, std::move(AHandler));
        return FNextID;
    }
    void Remove(int AID) {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        std::erase_if(FItems, [AID](const auto& item) { return item.first == AID; });
    }
    void Clear() {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        FItems.clear();
    }
    template <class... Args>
    void Notify(const Args&... AArgs);

private:
    std::recursive_mutex FLock;
    std::vector<std::pair<int, F>> FItems;
    int FNextID = 0;
};

class TKWCommunication {
public:
    TKWCommunication() : FLocalHostID(TGUID::NewGuid()) {}
    virtual ~TKWCommunication() = default;
    TKWCommunication(const TKWCommunication&) = delete;
    TKWCommunication& operator=(const TKWCommunication&) = delete;
    TGUID GetLocalHostID();
    TKWCommGetLocalHostIDEvent OnGetLocalHostID;
    TKWCommUserAuthenticationEvent OnUserAuthentication;

protected:
    TGUID FLocalHostID;
};

class TKWCommunicationSystem : public TKWCommunication {
public:
    explicit TKWCommunicationSystem(bool AEmulateMobileClientForOutboundConnections = false);
    ~TKWCommunicationSystem() override;


    // The accepting TCP server; the host decides whether to run it.
    void Start();
    void Stop();
    bool GetActive() const { return FListener != nullptr; }
    int32_t GetTCPPort() const { return FTCPPort; }
    // Port 0 takes a free one (GetTCPPort tells which once started).
    void SetTCPPort(int32_t APort);
    // The address the server binds; loopback unless set.
    void SetBindAddress(const std::string& AAddress) { FBindAddress = AAddress; }
    // Waits up to AMilliseconds until no serving thread of an accepted link holds its socket;
    // false when some still does.
    bool WaitForServerThreads(int AMilliseconds);

    IKWConnectionPtr CreateConnection(const TKWHostInfo& APeerHost);
    void DeleteConnection(const IKWConnectionPtr& AConnection);
    std::vector<_IKWConnectionPtr> GetConnections();
    _IKWConnectionPtr GetConnectionByID(const TGUID& AConnectionID);

    int RegisterConnectionChangeEvent(TKWConnectionChangeEvent AHandler) { return FConnectionChangeEvents.Add(std::move(AHandler)); }
    void UnregisterConnectionChangeEvent(int AID) { FConnectionChangeEvents.Remove(AID); }
    int RegisterLoginChangeEvent(TKWLoginChangeEvent AHandler) { return FLoginChangeEvents.Add(std::move(AHandler)); }
    void UnregisterLoginChangeEvent(int AID) { FLoginChangeEvents.Remove(AID); }
    void RegisterSessionEvents(const std::string& AKey, TKWSessionAddEvent AAddEvent, TKWSessionRemoveEvent ARemoveEvent);
    void UnregisterSessionEvents(const std::string& AKey);

    bool EmulateMobileClient() const { return FEmulateMobileClientForOutboundConnections; }
    static TBytes CreatePasswordChallange() { return kw::CreatePasswordChallange(); }
    static TBytes EncryptPassword(const std::string& AText, const TBytes& AChallange) { return kw::EncryptPassword(AText, AChallange); }
    static std::string DecryptPassword(const TBytes& AEncrypted, const TBytes& AChallange);

    // How long a callback session waits for its link (the tests shorten it).
    void SetCallbackWait(int32_t AMilliseconds) { FCallbackWait = AMilliseconds; }
    int32_t CallbackWait() const { return FCallbackWait; }
    // The keep-alive's times (the tests shorten them); they apply from the next look.
    void SetKeepAliveTimes(const TKWKeepAliveTimes& ATimes);
    TKWKeepAliveTimes KeepAliveTimes();

    // Internal to the unit.
    void NotifyConnectionChange(const IKWConnectionPtr& AConnection, TKWCommAction AAction, TKWConnectionStatus AStatus);
    void NotifyLoginChange(const IKWLoginPtr& ALogin, TKWCommAction AAction, TKWLoginStatus AStatus);
    void QueueDisconnect(const _IKWConnectionPtr& AConnection, const IKWTCPPtr& ATCP);
    TKWUserAuthenticationResult Authenticate(const TGUID& ALoginID, const TKWNetworkAddress& APeer,
                                             const std::string& ALoginName, const TPasswordWithText& APassword,
                                             TGUID& AUserID);
    // The add handler of a key for a new inbound session: its handlers and the user response.
    void CallSessionAdd(TKWSession* ASession, const IKWDataPtr& AUserRequest, IKWDataPtr& AUserResponse);
    void CallSessionRemove(const std::string& AKey, const IKWSessionPtr& ASession);
    // Runs the body on a thread of its own that the system waits for when it is destroyed.
    void RunAnswerThread(std::function<void()> ABody);

private:
    struct TSessionEvents {
        TKWSessionAddEvent Add;
        TKWSessionRemoveEvent Remove;
    };
    void AcceptLoop();
    void ServerExecute(std::unique_ptr<TIdTCPConnection> ASocket);
    void ServerHandshake(TKWTCPConnection* AConnection, TIdTCPConnection* ASocket, const IKWTCPConnectionPtr& AWrapper);
    void SessionExecute(TKWTCPConnection* AConnection, TIdTCPConnection* ASocket, const IKWTCPConnectionPtr& AWrapper,
                        const TBytes& AChallange, TKWVersion AVersion);
    void DisconnectAll();
    void DisconnectThreadExecute();
    void KeepAliveThreadExecute();

    bool FEmulateMobileClientForOutboundConnections;
    TKWHandlerList<TKWConnectionChangeEvent> FConnectionChangeEvents;
    TKWHandlerList<TKWLoginChangeEvent> FLoginChangeEvents;
    std::recursive_mutex FSessionEventsLock;
    std::map<std::string, TSessionEvents> FSessionEvents;
    std::recursive_mutex FConnectionsLock;
    std::vector<_IKWConnectionPtr> FConnections;
    std::atomic<int32_t> FCallbackWait{KWCommCallbackWait};

    // Tear-downs of local disconnects run here, never on the caller of Disconnect.
    std::mutex FDisconnectLock;
    std::condition_variable FDisconnectEvent;
    std::deque<std::pair<_IKWConnectionPtr, IKWTCPPtr>> FDisconnectList;
    bool FDisconnectTerminated = false;
    std::thread FDisconnectThread;

    // The keep-alive looks at every outbound connection a few times a second.
    std::mutex FKeepAliveLock;
    std::condition_variable FKeepAliveEvent;
    bool FKeepAliveTerminated = false;
    TKWKeepAliveTimes FKeepAliveTimes;
    std::thread FKeepAliveThread;

    int32_t FTCPPort = KWCommDefaultTCPPort;
    std::string FBindAddress = "127.0.0.1";
    std::unique_ptr<TIdTCPListener> FListener;
    std::thread FAcceptThread;
    std::atomic<bool> FStopping{false};
    std::mutex FServerThreadsLock;
    std::condition_variable FServerThreadsDone;
    std::vector<TIdTCPConnection*> FServerSockets;
    int FServerThreads = 0;
    // Threads answering "CallbackSession" (they read the session they connected until it ends).
    std::mutex FAnswerThreadsLock;
    std::condition_variable FAnswerThreadsDone;
    int FAnswerThreads = 0;
};

class TKWConnection : public TKWInterfacedObject, public _IKWConnection {
    KW_INTERFACES(TKWInterfacedObject, IKWConnection, _IKWConnection)
public:
    TKWConnection(TKWCommunicationSystem* ACommunication, const TKWHostInfo& APeerHost, TKWConnectionCategory ACategory,
                  const TBytes& APasswordChallange = {});
    ~TKWConnection() override;

    TGUID GetConnectionID() override { return FConnectionID; }
    TGUID GetLocalHostID() override { return FLocalHostID; }
    TKWHostInfo GetPeerHost() override;
    TKWConnectionStatus GetStatus() override { return FStatus.load(); }
    bool GetConnected() override { return FStatus.load() == csConnected; }
    TKWConnectionCategory GetCategory() override { return FCategory; }
    std::vector<IKWLoginPtr> GetLogins() override;
    TKWCommDirection GetDirection() override;
    void Connect() override { DoConnect(); }
    void Disconnect() override;
    void Open() override;
    void Close() override;
    IKWLoginPtr CreateLogin(const std::string& ALoginName, const TPasswordWithText& APassword) override;
    IKWDataPtr GetDebugData() override;
    TKWConnection* GetObject() override { return this; }

    bool IsMobileConnection() const { return FMobile; }
    void SetAsMobileConnection() { FMobile = true; }
    int32_t OpenCounter();

    // Internal to the unit.
    IKWDataPtr SendRequest(const std::string& ACommand, const IKWDataPtr& AData, int32_t ATimeOutInSeconds);
    TKWCommunicationSystem* Communication() const { return FCommunication; }
    TBytes PasswordChallange();
    TKWVersion Version();
    void SetConnectionID(const TGUID& AID) { FConnectionID = AID; }
    _IKWLoginPtr GetLoginByID(const TGUID& ALoginID);
    void AddLogin(const _IKWLoginPtr& ALogin);
    void RemoveLogin(TKWLogin* ALogin);
    // The accepting side: takes the link of an accepted socket and runs its reader on this thread.
    void RunInbound(const IKWTCPConnectionPtr& AWrapper, TKWVersion AVersion, bool AMobileReply);
    void TearDown(const IKWTCPPtr& ATCP);
    // One look of the keep-alive (its thread only): sends the "Noop" probe when one is due and
    // ends the links when the last one went unanswered.
    void KeepAlive(const TKWKeepAliveTimes& ATimes);

private:
    void DoConnect();
    void SetStatus(TKWConnectionStatus AStatus);
    bool IsCurrent(const IKWTCPPtr& ATCP);
    void ReaderBody(const IKWTCPPtr& ATCP);
    void OnRequest(const IKWTCPChannelRequestPtr& ARequest);
    void OnLoss();
    void AnswerLogin(const IKWTCPChannelRequestPtr& ARequest);
    void AnswerLogout(const IKWTCPChannelRequestPtr& ARequest);
    void AnswerCallbackSession(const IKWTCPChannelRequestPtr& ARequest);
    IKWTCPPtr CurrentTCP();
    // The links of the sessions of this connection's logins.
    std::vector<IKWTCPChannelPtr> SessionChannels();
    // Ends the connection's link and the links of its sessions as lost, for AReason.
    void AbandonLinks(const IKWTCPChannelPtr& AChannel, const std::string& AReason);

    TKWCommunicationSystem* FCommunication;
    std::recursive_mutex FLoginsLock;
    std::vector<_IKWLoginPtr> FLogins;
    TGUID FConnectionID;
    TGUID FLocalHostID;
    TKWVersion FVersion = KWCommunicationVersion;
    TBytes FPasswordChallange;
    TKWHostInfo FPeerHost;
    std::atomic<TKWConnectionStatus> FStatus{csDisconnected};
    TKWConnectionCategory FCategory;
    std::atomic<bool> FMobile{false};
    std::mutex FTCPLock;
    IKWTCPPtr FTCP;
    std::recursive_mutex FStatusLock;
    int32_t FOpenCounter = 0;
    TWinEvent FStatusEvent{true, false};
    // The keep-alive's state, touched by its thread only.
    struct TKeepAliveState {
        IKWTCP* TCP = nullptr;  // the link it belongs to (compared only)
        uint64_t NextIdleProbe = 0;
        TKWTCPChannel::TRequestDataPtr Probe;
        uint32_t ProbeID = 0;
        uint64_t ProbeDeadline = 0;
        uint64_t QuietSince = 0;  // the silence the probe asks about began here
        uint64_t DueSince = 0;  // a probe was due but could not be written yet
    } FKeepAlive;
};

class TKWLogin : public TKWInterfacedObject, public _IKWLogin {
    KW_INTERFACES(TKWInterfacedObject, IKWLogin, _IKWLogin)
public:
    TKWLogin(const _IKWConnectionPtr& AConnection, TKWCommDirection ADirection, const TGUID& ALoginID);

    IKWConnectionPtr GetConnection() override { return FConnection; }
    TKWLoginStatus GetStatus() override { return FStatus.load(); }
    bool GetLoggedOn() override { return FStatus.load() == lsLoggedOn; }
    TKWCommDirection GetDirection() override { return FDirection; }
    std::string GetLoginName() override { return FLoginName; }
    TGUID GetLoginID() override { return FLoginID; }
    TGUID GetUserID() override { return FUserID; }
    void Logout() override;
    IKWSessionPtr CreateSession(const std::string& AKey, TKWSessionDisconnectEvent AOnDisconnect,
                                TKWSessionRequestEvent AOnRequest, TKWSessionDatagramEvent AOnDatagram,
                                const std::string& ASessionThreadName) override;
    IKWSessionPtr CreateSessionUserData(const std::string& AKey, TKWSessionDisconnectEvent AOnDisconnect,
                                        TKWSessionRequestEvent AOnRequest, TKWSessionDatagramEvent AOnDatagram,
                                        const IKWDataPtr& AUserRequest, IKWDataPtr& AUserResponse,
                                        const std::string& ASessionThreadName) override;
    IKWSessionPtr CreateSessionAs(const TGUID& AUserID, const TPasswordWithText& APassword, const std::string& AKey,
                                  TKWSessionDisconnectEvent AOnDisconnect, TKWSessionRequestEvent AOnRequest,
                                  TKWSessionDatagramEvent AOnDatagram, const IKWDataPtr& AUserRequest,
                                  IKWDataPtr& AUserResponse, const std::string& ASessionThreadName);
    IKWDataPtr GetDebugData() override;
    TKWLogin* GetObject() override { return this; }

    // Internal to the unit.
    void LogOn(const std::string& ALoginName, const TPasswordWithText& APassword);
    // An accepted login: already authenticated.
    void SetInbound(const std::string& ALoginName, const TGUID& AUserID);
    void CloseLocally();
    TKWConnection* Connection() { return FConnection->GetObject(); }
    void AddSession(const _IKWSessionPtr& ASession);
    void RemoveSession(TKWSession* ASession);
    std::vector<_IKWSessionPtr> Sessions();
    // Takes the pending callback wait of a session ID out of the list.
    _IKWSessionPtr TakeCallback(const TGUID& ASessionID);
    void AddCallback(const _IKWSessionPtr& ASession);
    const TPasswordWithText& Password() const { return FPassword; }

private:
    _IKWConnectionPtr FConnection;
    std::recursive_mutex FSessionsLock;
    std::vector<_IKWSessionPtr> FSessions;
    std::vector<_IKWSessionPtr> FCallbackSessions;
    TGUID FLoginID;
    TKWCommDirection FDirection;
    std::string FLoginName;
    TPasswordWithText FPassword;
    TGUID FUserID;
    std::atomic<TKWLoginStatus> FStatus{lsDisconnected};
    std::recursive_mutex FStatusLock;
};

class TKWSession : public TKWInterfacedObject, public _IKWSession {
    KW_INTERFACES(TKWInterfacedObject, _IKWSession)
public:
    TKWSession(const _IKWLoginPtr& ALogin, TKWCommSessionDirection ADirection, const TGUID& ASessionID,
               const std::string& AKey, const TGUID& AUserID, const TPasswordWithText& APassword);
    ~TKWSession() override;

    TKWSession* GetObject() override { return this; }
    // The public wrapper; a new one when none is alive.
    IKWSessionPtr GetSession() override;
    IKWDataPtr GetDebugData() override;

    IKWLoginPtr GetLogin() { return FLogin; }
    TKWLogin* Login() { return FLogin->GetObject(); }
    const std::string& Key() const { return FKey; }
    TGUID SessionID() const { return FSessionID; }
    TGUID UserID() const { return FUserID; }
    const TPasswordWithText& Password() const { return FPassword; }
    TKWCommSessionDirection Direction() const { return FDirection; }
    bool Connected();
    int32_t TimeoutInSeconds() const { return FTimeoutInSeconds.load(); }
    void SetTimeoutInSeconds(int32_t AValue) { FTimeoutInSeconds.store(AValue); }
    TWinEvent& DisconnectedEvent() { return FDisconnectedEvent; }
    IKWTCPChannelPtr TCPChannel();
    void Send(const TGUID& AUserID, const std::string& ACommand, const IKWDataPtr& AData, IKWDataPtr* AResponse,
              int32_t ATimeoutInSeconds);
    void WaitForReady() { WaitForSingleObject(FReadyEvent, INFINITE); }
    // The link's channel once the session is ready, none before: the thread that opens the
    // session sets the channel unguarded before it signals the ready event.
    IKWTCPChannelPtr ReadyTCPChannel() { return WaitForSingleObject(FReadyEvent, 0) == WAIT_OBJECT_0 ? TCPChannel() : nullptr; }
    void SetHandlers(TKWSessionDisconnectEvent AOnDisconnect, TKWSessionRequestEvent AOnRequest,
                     TKWSessionDatagramEvent AOnDatagram);
    void SetThreadName(const std::string& AName) { FThreadName = AName; }
    std::recursive_mutex& WrapperLock() { return FSessionLock; }

    // Opens the outbound link, or asks the peer to connect back on an accepted connection.
    IKWDataPtr Open(const IKWDataPtr& AUserRequest);
    // Runs a callback link (the connecting side of a session the peer asked for).
    void ConnectCallback();
    // Runs the reader of the current link on this thread.
    void RunReader();
    // The accepting side: takes an accepted link and runs its reader on this thread.
    void RunInbound(const IKWTCPConnectionPtr& AWrapper, TKWVersion AVersion);
    void Disconnect();
    // The last release of the public wrapper.
    void WrapperReleased(IKWSession* AWrapper);
    // The callback wait.
    void SignalCallback(bool AAborted, const IKWTCPPtr& ATCP, TKWVersion AVersion);

private:
    IKWDataPtr DoConnect(bool ACallback, const IKWDataPtr& AUserRequest);
    void StartChannel(const IKWTCPPtr& ATCP);
    void ReaderBody(const IKWTCPPtr& ATCP);
    void OnRequest(const IKWTCPChannelRequestPtr& ARequest);
    void OnDatagram(const IKWTCPChannelDatagramPtr& ADatagram);
    IKWSessionPtr Wrapper();
    TGUID BoundUserID(const TGUID& ASent);

    _IKWLoginPtr FLogin;
    std::recursive_mutex FSessionLock;
    IKWSession* FSession = nullptr;  // the wrapper, held without a reference
    TGUID FSessionID;
    TKWVersion FVersion = KWCommunicationVersion;
    TGUID FUserID;
    TPasswordWithText FPassword;
    std::string FKey;
    TKWCommSessionDirection FDirection;
    std::atomic<int32_t> FTimeoutInSeconds{KWCommDefaultTimeoutInSeconds};
    TWinEvent FDisconnectedEvent{true, false};
    std::mutex FHandlersLock;
    TKWSessionDisconnectEvent FDisconnectEvent;
    TKWSessionRequestEvent FRequestEvent;
    TKWSessionDatagramEvent FDatagramEvent;
    std::atomic<bool> FDisconnectNotified{false};
    // Set as a disconnect begins, so that a link still being made gives up instead of running on.
    std::atomic<bool> FClosing{false};
    std::string FThreadName;
    TWinEvent FReadyEvent{true, false};
    std::mutex FTCPLock;
    IKWTCPPtr FTCP;
    // The callback wait: signalled once the peer's link arrived or the wait was given up.
    TWinEvent FCallbackEvent{false, false};
    std::atomic<bool> FCallbackAborted{false};
};

// The process-wide system; made by InitCommunicationSystem and given up by DoneCommunicationSystem.
// The pointer is for the thread that makes and ends the system. Whatever may run on another thread
// or outlive DoneCommunicationSystem (managers, server connections) keeps a hold instead: the system
// ends when the last hold is let go, so nothing that uses it ever sees it freed.
extern TKWCommunicationSystem* DefaultCommunicationSystem;
void InitCommunicationSystem(bool AEmulateMobileClientForOutboundConnections);
void DoneCommunicationSystem();
// The current system, or none after DoneCommunicationSystem.
std::shared_ptr<TKWCommunicationSystem> HoldCommunicationSystem();

}  // namespace kw

#pragma once
// A site server for tests and examples: the accepting side of the communication system on
// 127.0.0.1 and a free port. It authenticates logins against its user list, opens sessions of
// the keys it is told, and answers session requests from one handler table keyed by component
// ID and procedure name: a "CallRegisteredProc" or "CallRegisteredProcLocal" request
// {"ComponentID", "ProcName", "Data", "Timeout"} goes to the entry of its component and procedure
// with its "Data"; any other session command goes to the entry of no component ("") and that
// command, with the whole request data.
// Stream sessions announce their stream with "CreateTCPStream" {"StreamID"} (a table entry under
// the null component, which a test may replace); the server then sends that stream's data as
// "Stream" datagrams {"StreamClass", "Data"} on the announcing session.
//
// Adding a procedure: RegisterProcedure (component, name, kind, handler); the handler gets the request
// and the call's "Data" tree and returns the answer tree or raises (the error response). Every
// answered or unanswered call is kept in the call log (component, procedure, a copy of the data
// and the UTC time), which tests read with CallLog or wait on with WaitForCall.
//
// Pushing: Push/PushToKey queue datagrams on a session's own send queue (KWTestSendQueue.h), capped
// per link; Notify sends a "Notify" datagram {"ComponentID", "Command", "Data"} to every session
// of the key "ClientNotifyMgr", the way the site's components tell the clients about changes.

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "clientcommon/transport/KWCommunication.h"
#include "common/KWUTCTime.h"
#include "tools/test-site/KWTestSendQueue.h"

namespace kw::testing {

// What a procedure does to what the site holds, declared with its registration, so that a check can
// find every procedure that changes state and ask for its right (KWTestSiteRights.h).
enum class TKWProcedureKind {
    Undeclared,          // registered without a kind: only servers that stand for no site
    Reads,               // answers from what the site holds
    ChangesOwnSession,   // changes only the caller's own: its session, its streams, what it reports of itself
    ChangesSite,         // changes what the site holds for others: guarded by its right
    ChecksItsOwnRights,  // changes the site; the handler asks the right of each command itself
};

class TKWTestSiteServer {
public:
    struct TUser {
        std::string LoginName;
        std::string PasswordHash;
        TGUID UserID;
    };
    // Answers one request (AData: the procedure's arguments); an exception goes back as the error
    // response.
    using TProcedure = std::function<IKWDataPtr(const IKWRequestPtr& ARequest, const IKWDataPtr& AData)>;

    struct TCall {
        std::string ComponentID, Procedure;
        IKWDataPtr Data;  // a copy of the call's data
        TUTCTime Time = 0;
    };
    struct TOptions {
        std::vector<std::string> SessionKeys{"SiteManager", "Stream", "ClientNotifyMgr", "FileRepository"};
        std::string Host = "127.0.0.1";
        int32_t Port = 0;  // 0: a free port
        TGUID HostID;      // null: a new one
    };

    explicit TKWTestSiteServer(std::vector<std::string> ASessionKeys = {"SiteManager", "Stream", "ClientNotifyMgr",
                                                                        "FileRepository"});
    explicit TKWTestSiteServer(const TOptions& AOptions);
    ~TKWTestSiteServer();

    int32_t Port() const { return FSystem.GetTCPPort(); }
    TGUID HostID() { return FSystem.GetLocalHostID(); }
    TKWCommunicationSystem& System() { return FSystem; }

    TGUID AddUser(const std::string& ALoginName, const std::string& APasswordHash);
    // The same with a given user ID (the servers of one site share their users).
    void AddUser(const std::string& ALoginName, const std::string& APasswordHash, const TGUID& AUserID);
    // What a new session's user response holds (empty unless set).
    void SetSessionUserResponse(const IKWDataPtr& AResponse);
    void RegisterProcedure(const std::string& AComponentID, const std::string& AProcedure, TKWProcedureKind AKind,
                           TProcedure AHandler);
    // A test's own handler: it replaces the one registered, whose kind stays (Undeclared when new).
    void RegisterProcedure(const std::string& AComponentID, const std::string& AProcedure, TProcedure AHandler);
    struct TRegistered {
        std::string ComponentID, Procedure;
        TKWProcedureKind Kind;
    };
    // Every procedure the table answers, with its declared kind.
    std::vector<TRegistered> Registered();
    // Serves the sessions of a key itself: AOnOpen gets each new one with its user request and may
    // set its request handler (the table answers otherwise); AOnClose is told when it has ended.
    // They are listed like all other sessions.
    using TSessionOpen = std::function<void(const IKWSessionPtr& ASession, const IKWDataPtr& AUserRequest,
                                            TKWSessionRequestEvent& AOnRequest)>;
    void ServeSessions(const std::string& AKey, TSessionOpen AOnOpen, TKWSessionRemoveEvent AOnClose);
    // The same, and the datagrams the clients send on those sessions go to AOnDatagram.
    void ServeSessions(const std::string& AKey, TSessionOpen AOnOpen, TKWSessionRemoveEvent AOnClose,
                       TKWSessionDatagramEvent AOnDatagram);
    // The right check of every call and every new session: AUserID is the session's user, AComponentID
    // and AProcedure the call's (for a new session: its key and ""). It raises to refuse, and the
    // refusal goes back as the call's error or ends the session's opening.
    using TAccessCheck = std::function<void(const TGUID& AUserID, const std::string& AComponentID, const std::string& AProcedure)>;
    void SetAccessCheck(TAccessCheck ACheck);
    // Refuse new sessions with this reason (empty: accept).
    void SetRefuseSessions(const std::string& AReason);
    // Delay before every answer.
    void SetAnswerDelay(int32_t AMilliseconds) { FAnswerDelay = AMilliseconds; }
    // Ends every link.
    void DropAll();
    // Goes down the way a crashed server does: every link ends and nothing listens any more. The
    // handlers, users and settings stay, so that Start brings the same server back on its port.
    void Stop();
    void Start();
    // Sends a datagram on every open session.
    void SendDatagram(const std::string& ACommand, const IKWDataPtr& AData);
    // Queues a datagram on the session's send queue; false when the link was dropped.
    bool Push(const IKWSessionPtr& ASession, const std::string& ACommand, const IKWDataPtr& AData);
    // Queues a datagram on every open session of the key; the number of sessions it went to.
    int PushToKey(const std::string& AKey, const std::string& ACommand, const IKWDataPtr& AData);
    // A "Notify" datagram to every notification session; the number of sessions it went to.
    int Notify(const std::string& AComponentID, const std::string& ACommand, const IKWDataPtr& AData);
    // Bytes a link's send queue may hold before the link is dropped.
    void SetSendQueueCap(int64_t ABytes) { FSendQueueCap = ABytes; }
    int64_t SendQueueCap() const { return FSendQueueCap; }
    // The bytes waiting in the send queue of a session (0 when it has none).
    int64_t QueuedBytes(const IKWSessionPtr& ASession);
    // Waits until a session announced the stream; false after the time-out.
    bool WaitForStream(const TGUID& AStreamID, int32_t AMilliseconds);
    // Sends one record of a stream on the session that announced it; false when none did.
    bool SendStreamData(const TGUID& AStreamID, const std::string& AStreamClass, const IKWDataPtr& AData);
    // The same through the announcing session's send queue (never waits for the link).
    bool PushStreamData(const TGUID& AStreamID, const std::string& AStreamClass, const IKWDataPtr& AData);
    // Sessions open now whose key is AKey.
    std::vector<IKWSessionPtr> Sessions(const std::string& AKey);
    std::vector<IKWSessionPtr> Sessions();
    // What the last login presented, as decrypted here.
    TPasswordWithText LastPassword();

    std::vector<TCall> CallLog();
    void ClearCallLog();
    // Waits until the log holds a call of the component and procedure; false after the time-out.
    bool WaitForCall(const std::string& AComponentID, const std::string& AProcedure, int32_t AMilliseconds);

private:
    void OnRequest(const IKWRequestPtr& ARequest);
    std::shared_ptr<TKWTestSendQueue> SendQueue(const IKWSessionPtr& ASession);
    // The session that announced the stream (nil when none) and the datagram of one record.
    IKWSessionPtr StreamDatagram(const TGUID& AStreamID, const std::string& AStreamClass, const IKWDataPtr& AData,
                                 IKWDataPtr& ADatagram);
    void Init(const TOptions& AOptions);
    void RegisterKey(const std::string& AKey, TSessionOpen AOnOpen, TKWSessionRemoveEvent AOnClose,
                     TKWSessionDatagramEvent AOnDatagram = nullptr);

    TKWCommunicationSystem FSystem;
    std::mutex FLock;
    std::vector<TUser> FUsers;
    std::map<std::pair<std::string, std::string>, TProcedure> FProcedures;
    std::map<std::pair<std::string, std::string>, TKWProcedureKind> FKinds;
    std::vector<IKWSessionPtr> FSessions;
    std::map<TGUID, IKWSessionPtr> FStreams;
    std::condition_variable FStreamsChanged;
    std::string FRefuseReason;
    TAccessCheck FAccessCheck;
    std::atomic<int32_t> FAnswerDelay{0};
    TPasswordWithText FLastPassword;
    IKWDataPtr FSessionUserResponse;
    std::atomic<int64_t> FSendQueueCap{KWTestSendQueueDefaultCap};
    std::map<IKWSession*, std::shared_ptr<TKWTestSendQueue>> FSendQueues;
    // Queues of ended sessions whose threads may still be running.
    std::vector<std::shared_ptr<TKWTestSendQueue>> FClosedQueues;
    std::vector<TCall> FCallLog;
    std::condition_variable FCallLogChanged;
};

}  // namespace kw::testing

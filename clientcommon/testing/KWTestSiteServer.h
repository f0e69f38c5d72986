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

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "clientcommon/KWCommunication.h"

namespace kw::testing {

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

    explicit TKWTestSiteServer(std::vector<std::string> ASessionKeys = {"SiteManager", "Stream"});
    ~TKWTestSiteServer();

    int32_t Port() const { return FSystem.GetTCPPort(); }
    TGUID HostID() { return FSystem.GetLocalHostID(); }
    TKWCommunicationSystem& System() { return FSystem; }

    TGUID AddUser(const std::string& ALoginName, const std::string& APasswordHash);
    // The same with a given user ID (the servers of one site share their users).
    void AddUser(const std::string& ALoginName, const std::string& APasswordHash, const TGUID& AUserID);
    // What a new session's user response holds (empty unless set).
    void SetSessionUserResponse(const IKWDataPtr& AResponse);
    void RegisterProcedure(const std::string& AComponentID, const std::string& AProcedure, TProcedure AHandler);
    // Refuse new sessions with this reason (empty: accept).
    void SetRefuseSessions(const std::string& AReason);
    // Delay before every answer.
    void SetAnswerDelay(int32_t AMilliseconds) { FAnswerDelay = AMilliseconds; }
    // Ends every link.
    void DropAll();
    // Sends a datagram on every open session.
    void SendDatagram(const std::string& ACommand, const IKWDataPtr& AData);
    // Waits until a session announced the stream; false after the time-out.
    bool WaitForStream(const TGUID& AStreamID, int32_t AMilliseconds);
    // Sends one record of a stream on the session that announced it; false when none did.
    bool SendStreamData(const TGUID& AStreamID, const std::string& AStreamClass, const IKWDataPtr& AData);
    std::vector<IKWSessionPtr> Sessions();
    // What the last login presented, as decrypted here.
    TPasswordWithText LastPassword();

private:
    void OnRequest(const IKWRequestPtr& ARequest);

    TKWCommunicationSystem FSystem;
    std::mutex FLock;
    std::vector<TUser> FUsers;
    std::map<std::pair<std::string, std::string>, TProcedure> FProcedures;
    std::vector<IKWSessionPtr> FSessions;
    std::map<TGUID, IKWSessionPtr> FStreams;
    std::condition_variable FStreamsChanged;
    std::string FRefuseReason;
    std::atomic<int32_t> FAnswerDelay{0};
    TPasswordWithText FLastPassword;
    IKWDataPtr FSessionUserResponse;
};

}  // namespace kw::testing

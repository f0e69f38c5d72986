/*
 * Runs a scriptable server on a free local port: it checks logins, accepts or refuses sessions and
 * answers each request from a table of handlers. The callbacks set in the constructor fill the
 * session and stream lists, which the sending methods then read. FLock guards this shared state;
 * it is held for lookups and copies, but not while a request handler runs or a datagram is sent.
 * Users, handlers and the refusal reason are looked up at the time of use, so a test can change
 * them while the server runs.
 */
#include "clientcommon/testing/KWTestSiteServer.h"

#include "platform/WinSync.h"

namespace kw::testing {

TKWTestSiteServer::TKWTestSiteServer(std::vector<std::string> ASessionKeys) {
    // Port 0 lets the system pick a free port, so several servers can run side by side.
    FSystem.SetTCPPort(0);
    FSystem.OnUserAuthentication = [this](const TGUID&, const TKWNetworkAddress&, const std::string& ALoginName,
                                          const TPasswordWithText& APassword, TGUID& AUserID) {
        std::lock_guard<std::mutex> guard(FLock);
        // Kept before the check, so LastPassword() also shows what a failed login presented.
        FLastPassword = APassword;
        for (const auto& user : FUsers) {
            // The search goes on past an entry with the same name and another hash, so a name
            // added twice accepts either password.
            if (user.LoginName == ALoginName && user.PasswordHash == APassword.Hash) {
                AUserID = user.UserID;
                return uarSuccess;
            }
        }
        return uarWrongPasswordOrLoginName;
    };
    for (const auto& key : ASessionKeys) {
        FSystem.RegisterSessionEvents(
            key,
            [this](const IKWSessionPtr& ASession, TKWSessionDisconnectEvent&, TKWSessionRequestEvent& AOnRequest,
                   TKWSessionDatagramEvent&, const IKWDataPtr&, IKWDataPtr& AUserResponse) {
                std::lock_guard<std::mutex> guard(FLock);
                // Thrown before anything is recorded, so a refused session never gets into
                // FSessions.
                if (!FRefuseReason.empty()) throw EKWCommunication(FRefuseReason);
                AOnRequest = [this](const IKWRequestPtr& r) { OnRequest(r); };
                // A copy for each session, so that sessions don't share one response tree.
                AUserResponse = FSessionUserResponse ? FSessionUserResponse->Clone() : CreateKWData();
                FSessions.push_back(ASession);
            },
            [this](const IKWSessionPtr& ASession) {
                std::lock_guard<std::mutex> guard(FLock);
                std::erase(FSessions, ASession);
                // Searched by session, not by stream ID, because one session may have announced
                // several streams.
                std::erase_if(FStreams, [&](const auto& s) { return s.second == ASession; });
            });
    }
    // Set without the lock, as nothing can call in before Start() below.
    FProcedures[{"", "CreateTCPStream"}] = [this](const IKWRequestPtr& ARequest, const IKWDataPtr& AData) {
        TGUID streamID = AData->ReadGUID("StreamID", TGUID{});
        if (streamID.IsEmpty()) throw EKWCommunication("CreateTCPStream: no StreamID");
        {
            std::lock_guard<std::mutex> guard(FLock);
            // A stream announced again moves to the session that announced it last.
            FStreams[streamID] = ARequest->GetSession();
        }
        FStreamsChanged.notify_all();
        return CreateKWData();
    };
    // Comes last: from here on logins and requests may arrive and need the callbacks above.
    FSystem.Start();
}

TKWTestSiteServer::~TKWTestSiteServer() {
    // The last references go outside the lock: their release calls the remove handler, which takes it.
    std::vector<IKWSessionPtr> sessions;
    std::map<TGUID, IKWSessionPtr> streams;
    {
        std::lock_guard<std::mutex> guard(FLock);
        sessions.swap(FSessions);
        streams.swap(FStreams);
    }
    streams.clear();
    sessions.clear();
    FSystem.Stop();
}

TGUID TKWTestSiteServer::AddUser(const std::string& ALoginName, const std::string& APasswordHash) {
    std::lock_guard<std::mutex> guard(FLock);
    FUsers.push_back({ALoginName, APasswordHash, TGUID::NewGuid()});
    return FUsers.back().UserID;
}

void TKWTestSiteServer::AddUser(const std::string& ALoginName, const std::string& APasswordHash, const TGUID& AUserID) {
    std::lock_guard<std::mutex> guard(FLock);
    FUsers.push_back({ALoginName, APasswordHash, AUserID});
}

void TKWTestSiteServer::SetSessionUserResponse(const IKWDataPtr& AResponse) {
    std::lock_guard<std::mutex> guard(FLock);
    FSessionUserResponse = AResponse;
}

void TKWTestSiteServer::RegisterProcedure(const std::string& AComponentID, const std::string& AProcedure, TProcedure AHandler) {
    std::lock_guard<std::mutex> guard(FLock);
    // Replaces an earlier handler of the same key; a request that has already fetched the old one
    // still finishes with it.
    FProcedures[{AComponentID, AProcedure}] = std::move(AHandler);
}

void TKWTestSiteServer::SetRefuseSessions(const std::string& AReason) {
    std::lock_guard<std::mutex> guard(FLock);
    FRefuseReason = AReason;
}

void TKWTestSiteServer::DropAll() {
    for (auto& c : FSystem.GetConnections()) c->Disconnect();
    // Sessions() gives a copy, so FLock is free here when ending a session leads to the remove
    // handler, which takes it. Sessions without a TCP channel are skipped.
    for (auto& s : Sessions()) s->GetTCPChannel() ? s->GetTCPChannel()->GetObject()->Terminate() : void();
}

void TKWTestSiteServer::SendDatagram(const std::string& ACommand, const IKWDataPtr& AData) {
    for (auto& s : Sessions()) s->SendDatagram(ACommand, AData);
}

bool TKWTestSiteServer::WaitForStream(const TGUID& AStreamID, int32_t AMilliseconds) {
    std::unique_lock<std::mutex> guard(FLock);
    // The condition is tested before the first wait, so a stream announced earlier returns true at
    // once.
    return FStreamsChanged.wait_for(guard, std::chrono::milliseconds(AMilliseconds),
                                    [&] { return FStreams.contains(AStreamID); });
}

bool TKWTestSiteServer::SendStreamData(const TGUID& AStreamID, const std::string& AStreamClass, const IKWDataPtr& AData) {
    IKWSessionPtr session;
    {
        std::lock_guard<std::mutex> guard(FLock);
        auto it = FStreams.find(AStreamID);
        if (it == FStreams.end()) return false;
        // The copied pointer keeps the session alive while the datagram is sent outside the lock.
        session = it->second;
    }
    IKWDataPtr datagram = CreateKWData();
    datagram->WriteString("StreamClass", AStreamClass);
    datagram->WriteKWData("Data", AData ? AData : CreateKWData());
    session->SendDatagram("Stream", datagram);
    return true;
}

std::vector<IKWSessionPtr> TKWTestSiteServer::Sessions() {
    std::lock_guard<std::mutex> guard(FLock);
    return FSessions;
}

TPasswordWithText TKWTestSiteServer::LastPassword() {
    std::lock_guard<std::mutex> guard(FLock);
    return FLastPassword;
}

// Finds the handler by component and procedure. A "CallRegisteredProc" naming "ClipStorageMgr" and
// "GetClips" looks up that pair and passes on the inner "Data"; a plain "CreateTCPStream" looks up
// the empty component and that command.
void TKWTestSiteServer::OnRequest(const IKWRequestPtr& ARequest) {
    const std::string command = ARequest->GetCommand();
    IKWDataPtr data = ARequest->GetData();
    std::pair<std::string, std::string> key{"", command};
    if (command == "CallRegisteredProc" || command == "CallRegisteredProcLocal") {
        key = {data->ReadString("ComponentID"), data->ReadString("ProcName")};
        IKWDataPtr arguments = data->ReadKWData("Data");
        data = arguments ? arguments : CreateKWData();
    }
    TProcedure handler;
    {
        std::lock_guard<std::mutex> guard(FLock);
        auto it = FProcedures.find(key);
        // Copied so that it runs without FLock: a handler may itself call SendDatagram() or
        // RegisterProcedure(), which take the lock.
        if (it != FProcedures.end()) handler = it->second;
    }
    if (int32_t delay = FAnswerDelay.load()) Sleep(static_cast<uint32_t>(delay));
    if (!handler) return;  // unanswered: the client sees EKWCommReturnWithoutAnswer
    try {
        ARequest->SendResponse(handler(ARequest, data));
    } catch (const std::exception& e) {
        ARequest->SendError(e);
    }
}

}  // namespace kw::testing

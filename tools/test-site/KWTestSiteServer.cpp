/*
 * Runs one server of the test site: it logs users in, opens sessions and answers requests from a
 * table of handlers that services register. A request goes from OnRequest through the access check
 * to its handler; data for clients goes out directly on the session or through that session's send
 * queue. A session is listed once it has opened, and its end removes its streams and sets its
 * queue aside. FLock guards these lists, while service handlers and access checks run outside it,
 * since they may call back into the server and the mutex is not recursive.
 */
#include "tools/test-site/KWTestSiteServer.h"

#include <algorithm>

#include "platform/WinSync.h"

namespace kw::testing {

TKWTestSiteServer::TKWTestSiteServer(std::vector<std::string> ASessionKeys) {
    TOptions options;
    options.SessionKeys = std::move(ASessionKeys);
    Init(options);
}

TKWTestSiteServer::TKWTestSiteServer(const TOptions& AOptions) { Init(AOptions); }

// Everything is set before FSystem.Start at the end, so the first client already meets the login
// check, the session keys and CreateTCPStream. Users and further procedures can be added
// afterwards, under the lock.
void TKWTestSiteServer::Init(const TOptions& AOptions) {
    FSystem.SetTCPPort(AOptions.Port);
    FSystem.SetBindAddress(AOptions.Host);
    // An empty HostID leaves the system's own way of finding its ID in place.
    if (!AOptions.HostID.IsEmpty()) {
        const TGUID hostID = AOptions.HostID;
        FSystem.OnGetLocalHostID = [hostID] { return hostID; };
    }
    FSystem.OnUserAuthentication = [this](const TGUID&, const TKWNetworkAddress&, const std::string& ALoginName,
                                          const TPasswordWithText& APassword, TGUID& AUserID) {
        std::lock_guard<std::mutex> guard(FLock);
        // Kept before the user is looked up, so LastPassword also shows the password of a failed
        // login.
        FLastPassword = APassword;
        // Name and hash must match in the same entry. A login name added twice with hashes A and B
        // can therefore log in with either, and gets the user ID of the entry that matched.
        for (const auto& user : FUsers) {
            if (user.LoginName == ALoginName && user.PasswordHash == APassword.Hash) {
                AUserID = user.UserID;
                return uarSuccess;
            }
        }
        return uarWrongPasswordOrLoginName;
    };
    for (const auto& key : AOptions.SessionKeys) RegisterKey(key, nullptr, nullptr);
    // The component is empty because the client sends this as a session command of its own, not
    // through CallRegisteredProc.
    FKinds[{"", "CreateTCPStream"}] = TKWProcedureKind::ChangesOwnSession;
    FProcedures[{"", "CreateTCPStream"}] = [this](const IKWRequestPtr& ARequest, const IKWDataPtr& AData) {
        TGUID streamID = AData->ReadGUID("StreamID", TGUID{});
        if (streamID.IsEmpty()) throw EKWCommunication("CreateTCPStream: no StreamID");
        {
            std::lock_guard<std::mutex> guard(FLock);
            // The stream belongs to the session that sent the command, and later stream data goes
            // there. A StreamID sent again moves to the newer session.
            FStreams[streamID] = ARequest->GetSession();
        }
        FStreamsChanged.notify_all();
        return CreateKWData();
    };
    FSystem.Start();
}

// The steps of opening a session run in a fixed order: refusal reason, access check, request
// handler, AOnOpen, listing. An exception from any of the first four leaves the session out of
// FSessions.
void TKWTestSiteServer::RegisterKey(const std::string& AKey, TSessionOpen AOnOpen, TKWSessionRemoveEvent AOnClose,
                                    TKWSessionDatagramEvent AOnDatagram) {
    FSystem.RegisterSessionEvents(
        AKey,
        [this, AKey, AOnOpen, AOnDatagram](const IKWSessionPtr& ASession, TKWSessionDisconnectEvent&,
                                     TKWSessionRequestEvent& AOnRequest, TKWSessionDatagramEvent& ADatagram,
                                     const IKWDataPtr& AUserRequest, IKWDataPtr& AUserResponse) {
            TAccessCheck check;
            {
                std::lock_guard<std::mutex> guard(FLock);
                if (!FRefuseReason.empty()) throw EKWCommunication(FRefuseReason);
                // Each session gets its own clone, so a change to one answer does not reach the
                // next session.
                AUserResponse = FSessionUserResponse ? FSessionUserResponse->Clone() : CreateKWData();
                check = FAccessCheck;
            }
            // The empty procedure name tells the check that a session is being opened, not a
            // procedure called.
            if (check) check(ASession->GetUserID(), AKey, "");
            // Set before AOnOpen, which is passed the handler as it stands here.
            AOnRequest = [this](const IKWRequestPtr& r) { OnRequest(r); };
            if (AOnDatagram) ADatagram = AOnDatagram;
            if (AOnOpen) AOnOpen(ASession, AUserRequest ? AUserRequest : CreateKWData(), AOnRequest);
            // Listed last, so a Push from inside AOnOpen returns false: SendQueue makes queues for
            // listed sessions only.
            std::lock_guard<std::mutex> guard(FLock);
            FSessions.push_back(ASession);
        },
        [this, AOnClose](const IKWSessionPtr& ASession) {
            {
                std::lock_guard<std::mutex> guard(FLock);
                std::erase(FSessions, ASession);
                std::erase_if(FStreams, [&](const auto& s) { return s.second == ASession; });
                auto queue = FSendQueues.find(ASession.Get());
                if (queue != FSendQueues.end()) {
                    queue->second->Close();
                    // The queue's thread may still be running, so the queue is parked here until
                    // SendQueue finds it finished or Stop takes it. It is copied before the erase,
                    // which invalidates the iterator.
                    FClosedQueues.push_back(queue->second);
                    FSendQueues.erase(queue);
                }
            }
            // Called after the lock is released, so the service can use the server's methods; by
            // then the session is no longer listed.
            if (AOnClose) AOnClose(ASession);
        });
}

void TKWTestSiteServer::ServeSessions(const std::string& AKey, TSessionOpen AOnOpen, TKWSessionRemoveEvent AOnClose) {
    RegisterKey(AKey, std::move(AOnOpen), std::move(AOnClose));
}

void TKWTestSiteServer::ServeSessions(const std::string& AKey, TSessionOpen AOnOpen, TKWSessionRemoveEvent AOnClose,
                                      TKWSessionDatagramEvent AOnDatagram) {
    RegisterKey(AKey, std::move(AOnOpen), std::move(AOnClose), std::move(AOnDatagram));
}

TKWTestSiteServer::~TKWTestSiteServer() { Stop(); }

// The constructor has already started the system, so this serves a start after Stop. Users,
// procedures and the call log survive Stop, which empties only the sessions, streams and queues.
void TKWTestSiteServer::Start() { FSystem.Start(); }

void TKWTestSiteServer::Stop() {
    // The last references go outside the lock: their release calls the remove handler, which takes it.
    std::vector<IKWSessionPtr> sessions;
    std::map<TGUID, IKWSessionPtr> streams;
    std::map<IKWSession*, std::shared_ptr<TKWTestSendQueue>> queues;
    std::vector<std::shared_ptr<TKWTestSendQueue>> closed;
    {
        std::lock_guard<std::mutex> guard(FLock);
        sessions.swap(FSessions);
        streams.swap(FStreams);
        queues.swap(FSendQueues);
        closed.swap(FClosedQueues);
    }
    // The queue threads end first: they hold their sessions.
    queues.clear();
    closed.clear();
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

// Applies to sessions opened from now on; with null they get empty data.
void TKWTestSiteServer::SetSessionUserResponse(const IKWDataPtr& AResponse) {
    std::lock_guard<std::mutex> guard(FLock);
    FSessionUserResponse = AResponse;
}

void TKWTestSiteServer::RegisterProcedure(const std::string& AComponentID, const std::string& AProcedure,
                                          TKWProcedureKind AKind, TProcedure AHandler) {
    std::lock_guard<std::mutex> guard(FLock);
    FProcedures[{AComponentID, AProcedure}] = std::move(AHandler);
    FKinds[{AComponentID, AProcedure}] = AKind;
}

// Registers a handler without saying what it does to the site. A kind declared earlier stays: a
// procedure first registered as ChangesSite and then again through here is still ChangesSite,
// whereas the overload with a kind overwrites it.
void TKWTestSiteServer::RegisterProcedure(const std::string& AComponentID, const std::string& AProcedure, TProcedure AHandler) {
    std::lock_guard<std::mutex> guard(FLock);
    FProcedures[{AComponentID, AProcedure}] = std::move(AHandler);
    FKinds.try_emplace({AComponentID, AProcedure}, TKWProcedureKind::Undeclared);
}

std::vector<TKWTestSiteServer::TRegistered> TKWTestSiteServer::Registered() {
    std::lock_guard<std::mutex> guard(FLock);
    std::vector<TRegistered> registered;
    for (const auto& [key, handler] : FProcedures) {
        const auto kind = FKinds.find(key);
        registered.push_back({key.first, key.second, kind == FKinds.end() ? TKWProcedureKind::Undeclared : kind->second});
    }
    return registered;
}

// The check refuses by throwing. It gets the user with a session key and "" when a session opens,
// or with the component and procedure when a request arrives. An empty function turns checking
// off.
void TKWTestSiteServer::SetAccessCheck(TAccessCheck ACheck) {
    std::lock_guard<std::mutex> guard(FLock);
    FAccessCheck = std::move(ACheck);
}

// Affects new sessions only; open ones go on. An empty reason lets sessions open again.
void TKWTestSiteServer::SetRefuseSessions(const std::string& AReason) {
    std::lock_guard<std::mutex> guard(FLock);
    FRefuseReason = AReason;
}

void TKWTestSiteServer::DropAll() {
    for (auto& c : FSystem.GetConnections()) c->Disconnect();
    // Sessions() returns a copy, so remove handlers can edit FSessions while this loop runs.
    for (auto& s : Sessions()) s->GetTCPChannel() ? s->GetTCPChannel()->GetObject()->Terminate() : void();
}

// Sends in the calling thread and not through the send queues, so it can overtake datagrams that
// Push has queued.
void TKWTestSiteServer::SendDatagram(const std::string& ACommand, const IKWDataPtr& AData) {
    for (auto& s : Sessions()) s->SendDatagram(ACommand, AData);
}

std::shared_ptr<TKWTestSendQueue> TKWTestSiteServer::SendQueue(const IKWSessionPtr& ASession) {
    // Declared outside the locked block so that its queues are released after the lock. A queue
    // holds its session, and releasing the last reference to a session runs the remove handler,
    // which takes FLock.
    std::vector<std::shared_ptr<TKWTestSendQueue>> finished;
    std::shared_ptr<TKWTestSendQueue> queue;
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Queues whose thread has ended are let go here (outside the lock below).
        auto done = std::partition(FClosedQueues.begin(), FClosedQueues.end(), [](const auto& q) { return !q->Finished(); });
        // The partition puts running queues first: of running A, finished B and running C, B ends
        // up last, done points at it, and B alone moves to finished.
        finished.assign(done, FClosedQueues.end());
        FClosedQueues.erase(done, FClosedQueues.end());
        // Only a listed session gets a queue: one that has ended would keep it forever.
        if (std::find(FSessions.begin(), FSessions.end(), ASession) == FSessions.end()) return nullptr;
        // The raw pointer can serve as key because the queue holds the session, so its address is
        // not reused while the entry exists.
        auto& slot = FSendQueues[ASession.Get()];
        // The cap is read when the queue is made; a later change affects new queues only.
        if (!slot) slot = std::make_shared<TKWTestSendQueue>(ASession, FSendQueueCap.load());
        queue = slot;
    }
    return queue;
}

bool TKWTestSiteServer::Push(const IKWSessionPtr& ASession, const std::string& ACommand, const IKWDataPtr& AData) {
    std::shared_ptr<TKWTestSendQueue> queue = SendQueue(ASession);
    return queue && queue->Push(ACommand, AData);
}

// Returns how many sessions took the datagram, since Push adds 1 or 0: with three sessions of the
// key, one of whose queues refuses it, the result is 2.
int TKWTestSiteServer::PushToKey(const std::string& AKey, const std::string& ACommand, const IKWDataPtr& AData) {
    int n = 0;
    for (auto& s : Sessions(AKey)) n += Push(s, ACommand, AData);
    return n;
}

int TKWTestSiteServer::Notify(const std::string& AComponentID, const std::string& ACommand, const IKWDataPtr& AData) {
    IKWDataPtr datagram = CreateKWData();
    datagram->WriteString("ComponentID", AComponentID);
    datagram->WriteString("Command", ACommand);
    datagram->WriteKWData("Data", AData ? AData : CreateKWData());
    return PushToKey("ClientNotifyMgr", "Notify", datagram);
}

// Returns 0 both for an empty queue and for a session that has none.
int64_t TKWTestSiteServer::QueuedBytes(const IKWSessionPtr& ASession) {
    std::lock_guard<std::mutex> guard(FLock);
    auto it = FSendQueues.find(ASession.Get());
    return it == FSendQueues.end() ? 0 : it->second->QueuedBytes();
}

// Like SendStreamData but through the session's queue; false means an unknown stream, an unlisted
// session or a queue that refused the data.
bool TKWTestSiteServer::PushStreamData(const TGUID& AStreamID, const std::string& AStreamClass, const IKWDataPtr& AData) {
    IKWDataPtr datagram;
    IKWSessionPtr session = StreamDatagram(AStreamID, AStreamClass, AData, datagram);
    return session && Push(session, "Stream", datagram);
}

std::vector<IKWSessionPtr> TKWTestSiteServer::Sessions(const std::string& AKey) {
    std::vector<IKWSessionPtr> out;
    for (auto& s : Sessions())
        if (s->GetKey() == AKey) out.push_back(s);
    return out;
}

std::vector<TKWTestSiteServer::TCall> TKWTestSiteServer::CallLog() {
    std::lock_guard<std::mutex> guard(FLock);
    return FCallLog;
}

void TKWTestSiteServer::ClearCallLog() {
    std::lock_guard<std::mutex> guard(FLock);
    FCallLog.clear();
}

// Searches the whole log, so a matching call from before the wait returns true at once; call
// ClearCallLog first to wait for a new one. True means the call arrived, not that it was answered,
// because OnRequest logs before it runs the handler.
bool TKWTestSiteServer::WaitForCall(const std::string& AComponentID, const std::string& AProcedure, int32_t AMilliseconds) {
    std::unique_lock<std::mutex> guard(FLock);
    return FCallLogChanged.wait_for(guard, std::chrono::milliseconds(AMilliseconds), [&] {
        return std::any_of(FCallLog.begin(), FCallLog.end(),
                           [&](const TCall& c) { return c.ComponentID == AComponentID && c.Procedure == AProcedure; });
    });
}

// Returns at once if the stream exists already. A stream whose session has ended no longer counts.
bool TKWTestSiteServer::WaitForStream(const TGUID& AStreamID, int32_t AMilliseconds) {
    std::unique_lock<std::mutex> guard(FLock);
    return FStreamsChanged.wait_for(guard, std::chrono::milliseconds(AMilliseconds),
                                    [&] { return FStreams.contains(AStreamID); });
}

// Finds the stream's session and wraps the data for it. For an unknown stream it returns null and
// leaves ADatagram untouched.
IKWSessionPtr TKWTestSiteServer::StreamDatagram(const TGUID& AStreamID, const std::string& AStreamClass, const IKWDataPtr& AData,
                                                IKWDataPtr& ADatagram) {
    IKWSessionPtr session;
    {
        std::lock_guard<std::mutex> guard(FLock);
        auto it = FStreams.find(AStreamID);
        if (it == FStreams.end()) return nullptr;
        session = it->second;
    }
    ADatagram = CreateKWData();
    ADatagram->WriteString("StreamClass", AStreamClass);
    ADatagram->WriteKWData("Data", AData ? AData : CreateKWData());
    return session;
}

bool TKWTestSiteServer::SendStreamData(const TGUID& AStreamID, const std::string& AStreamClass, const IKWDataPtr& AData) {
    IKWDataPtr datagram;
    IKWSessionPtr session = StreamDatagram(AStreamID, AStreamClass, AData, datagram);
    if (!session) return false;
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

void TKWTestSiteServer::OnRequest(const IKWRequestPtr& ARequest) {
    const std::string command = ARequest->GetCommand();
    IKWDataPtr data = ARequest->GetData();
    // Both ways of calling share one table: CallRegisteredProc with AlarmManager and GetActions
    // gives {"AlarmManager", "GetActions"}, while the plain command UploadFile gives {"",
    // "UploadFile"}.
    std::pair<std::string, std::string> key{"", command};
    if (command == "CallRegisteredProc" || command == "CallRegisteredProcLocal") {
        key = {data->ReadString("ComponentID"), data->ReadString("ProcName")};
        IKWDataPtr arguments = data->ReadKWData("Data");
        data = arguments ? arguments : CreateKWData();
    }
    TProcedure handler;
    TAccessCheck check;
    {
        std::lock_guard<std::mutex> guard(FLock);
        auto it = FProcedures.find(key);
        if (it != FProcedures.end()) handler = it->second;
        check = FAccessCheck;
        // Bounded, so that a long-running site does not grow without end.
        if (FCallLog.size() >= 100000) FCallLog.erase(FCallLog.begin(), FCallLog.begin() + 50000);
        // Logged before the check and the handler, so refused and unregistered calls appear too.
        // The clone keeps the arguments as they arrived even if the handler changes them. With
        // 100000 entries the trim above leaves 50000, and this makes 50001.
        FCallLog.push_back({key.first, key.second, data ? data->Clone() : nullptr, GetUTCTime()});
        FCallLogChanged.notify_all();
    }
    // Waits without the lock, so other threads can go on using the server.
    if (int32_t delay = FAnswerDelay.load()) Sleep(static_cast<uint32_t>(delay));
    if (!handler) return;  // unanswered: the client sees EKWCommReturnWithoutAnswer
    try {
        // Inside the try, so a refusal reaches the client as the error answer to its request, just
        // as an exception from the handler does. A request without a session is checked with an
        // empty user ID.
        if (check) check(ARequest->GetSession() ? ARequest->GetSession()->GetUserID() : TGUID{}, key.first, key.second);
        ARequest->SendResponse(handler(ARequest, data));
    } catch (const std::exception& e) {
        ARequest->SendError(e);
    }
}

}  // namespace kw::testing

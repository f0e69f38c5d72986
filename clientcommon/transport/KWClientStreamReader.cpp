/*
 * Reads one stream of one server through a "Stream" session and hands its records to the caller's
 * handlers. A reader is created and queued first; the connect step then obtains the session, after
 * which requests and datagrams can pass. The session's handlers share a small locked link with the
 * reader instead of holding the reader itself. Teardown has two steps that must run in order: the
 * session is set aside, then released, reported and detached from the link.
 */
#include "clientcommon/transport/KWClientStreamReader.h"

#include "platform/WinClock.h"

namespace kw {

IKWSessionPtr TKWLoginSessionCreator::CreateSession(const TGUID&, const TGUID&, const std::string& AKey,
                                                    TKWSessionDisconnectEvent AOnDisconnect,
                                                    TKWSessionRequestEvent AOnRequest,
                                                    TKWSessionDatagramEvent AOnDatagram,
                                                    const std::string& ASessionThreadName) {
    // Asked on every call because the login can end after this object was made; ConnectSession
    // treats the null result as a failed connect.
    if (!FLogin || !FLogin->GetLoggedOn()) return nullptr;
    return FLogin->CreateSession(AKey, std::move(AOnDisconnect), std::move(AOnRequest), std::move(AOnDatagram),
                                 ASessionThreadName);
}

TKWStreamReaderServerTCPSession::TKWStreamReaderServerTCPSession(
    const TGUID& AStreamID, const IKWStreamSessionCreatorPtr& AConnectionManager, const TGUID& ASiteID,
    const TGUID& AServerID, TKWStreamReadEvent AOnRead, TKWStreamReaderEvent AOnConnect,
    TKWStreamReaderEvent AOnDisconnect, TKWTKWStreamReaderServerTCPSessionConnectFailed AOnConnectFailed,
    const std::string& ASessionThreadName)
    : TKWStreamReaderTCPSession(AStreamID, std::move(AOnRead), std::move(AOnConnect), std::move(AOnDisconnect)),
      FConnectionManager(AConnectionManager),
      FSiteID(ASiteID),
      FServerID(AServerID),
      FConnectFailedEvent(std::move(AOnConnectFailed)),
      FSessionThreadName(ASessionThreadName),
      FLink(std::make_shared<TLink>()) {
    // A plain pointer, so a session holding the handlers does not keep the reader alive.
    FLink->Owner = this;
}

// Disconnect has to be called here: once the base destructor runs, virtual calls no longer reach
// this class's overrides.
TKWStreamReaderServerTCPSession::~TKWStreamReaderServerTCPSession() { Disconnect(); }

void TKWStreamReaderServerTCPSession::ConnectSession() {
    std::shared_ptr<TLink> link = FLink;
    auto onDisconnect = [link](const IKWSessionPtr&) {
        // Held for the whole callback, so Owner cannot be cleared halfway through. The mutex is
        // recursive, so a callback that disconnects the reader on this same thread does not block
        // itself.
        std::lock_guard<std::recursive_mutex> guard(link->Lock);
        if (link->Owner) link->Owner->ReportDisconnect();
    };
    auto onDatagram = [link](const IKWDatagramPtr& ADatagram) {
        std::lock_guard<std::recursive_mutex> guard(link->Lock);
        if (link->Owner) link->Owner->HandleDatagram(ADatagram);
    };
    IKWSessionPtr session;
    if (FConnectionManager)
        session = FConnectionManager->CreateSession(FSiteID, FServerID, "Stream", onDisconnect, nullptr, onDatagram,
                                                    FSessionThreadName);
    // A missing connection manager ends up here too. FSession stays empty, so a later SendRequest
    // throws.
    if (!session) {
        if (FConnectFailedEvent) {
            try {
                FConnectFailedEvent(FStreamID, FSiteID, FServerID);
            } catch (...) {
            }
        }
        return;
    }
    // A datagram may arrive before this assignment; the handlers go through the link and do not
    // need FSession.
    FSession = session;
}

void TKWStreamReaderServerTCPSession::SendRequest(const std::string& ACommand, const IKWDataPtr& AData,
                                                  IKWDataPtr& AResponse) {
    if (!FSession) throw EKWStreamReaderAbort("");
    FSession->SendRequest(ACommand, AData, AResponse);
}

void TKWStreamReaderServerTCPSession::DoDisconnect() {
    // Only moves the session, since releasing it can run handlers. The test keeps a repeated call
    // from overwriting a session still waiting for FinishDisconnect.
    if (FSession) FReleasedSession = std::move(FSession);
}

void TKWStreamReaderServerTCPSession::FinishDisconnect() {
    IKWSessionPtr session;
    {
        // Covers the move alone; the release below runs outside the connect lock.
        std::lock_guard<std::recursive_mutex> guard(FConnectLock);
        session = std::move(FReleasedSession);
    }
    // A second call finds nothing set aside and stops here.
    if (!session) return;
    // The last release ends the session and reports through its disconnect handler; a reader still
    // holding the session ends it later, so the report is made here as well (only the first counts).
    session = nullptr;
    ReportDisconnect();
    // Waits for a delivery in progress on another thread; nothing is delivered after this.
    std::lock_guard<std::recursive_mutex> guard(FLink->Lock);
    FLink->Owner = nullptr;
}

void TKWStreamReaderServerTCPSession::HandleDatagram(const IKWDatagramPtr& ADatagram) {
    if (!FReadEvent || ADatagram->GetCommand() != "Stream") return;
    IKWDataPtr data = ADatagram->GetData();
    TKWStreamData record;
    // The ID is the reader's own; the datagram is not asked for one.
    record.StreamID = FStreamID;
    record.StreamClass = data->ReadString("StreamClass");
    // A missing "Data" reads as an empty tree.
    record.Data = data->ReadKWData("Data");
    record.MessageSize = static_cast<int32_t>(ADatagram->GetMessageSize());
    // Both times are taken on arrival on this machine, so they do not tell when the server sent
    // the record.
    record.Tick = GetTickCount();
    record.FrameTime = GetUTCTime();
    // The reader may let this session go; nothing here touches it afterwards.
    CallOnRead(record);
}

IKWStreamReaderSessionPtr CreateStreamReaderServerTCPSession(
    const TGUID& AStreamID, const IKWStreamSessionCreatorPtr& AConnectionManager, const TGUID& ASiteID,
    const TGUID& AServerID, const std::string& ASessionThreadName,
    TKWTKWStreamReaderServerTCPSessionConnectFailed AOnConnectFailed, TKWStreamReaderEvent AOnDisconnect,
    TKWStreamReaderEvent AOnConnect, TKWStreamReadEvent AOnRead) {
    // The constructor takes the handlers in the reverse order of this function. The connect and
    // disconnect handlers have the same type, so swapping them would still compile.
    IKWStreamReaderSessionPtr session = Create<TKWStreamReaderServerTCPSession, IKWStreamReaderSession>(
        AStreamID, AConnectionManager, ASiteID, AServerID, std::move(AOnRead), std::move(AOnConnect),
        std::move(AOnDisconnect), std::move(AOnConnectFailed), ASessionThreadName);
    // The connect runs on another thread, so handlers may be called before the caller has the
    // returned session.
    QueueStreamReaderSession(session);
    return session;
}

}  // namespace kw

#pragma once
// The stream-reader session of a site's server: it opens a "Stream" session to one server of a
// site, announces its stream with "CreateTCPStream" {"StreamID"} and hands every "Stream"
// datagram {"StreamClass", "Data"} to OnRead as a TKWStreamData, on the session's reader thread.
// Datagrams with another command are ignored.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "clientcommon/transport/KWCommunication.h"
#include "clientcommon/transport/KWStreamReader.h"

namespace kw {

// Makes the sessions stream readers read from; the connection manager is the one of the process.
class IKWStreamSessionCreator : public virtual IKWInterface {
public:
    KW_IID("{CA54A5D9-E72E-4088-915F-8A792474377E}");
    // A session with key AKey to server AServerID of site ASiteID; nil when the site cannot be
    // reached.
    virtual IKWSessionPtr CreateSession(const TGUID& ASiteID, const TGUID& AServerID, const std::string& AKey,
                                        TKWSessionDisconnectEvent AOnDisconnect, TKWSessionRequestEvent AOnRequest,
                                        TKWSessionDatagramEvent AOnDatagram, const std::string& ASessionThreadName) = 0;
};
using IKWStreamSessionCreatorPtr = IPtr<IKWStreamSessionCreator>;

// Sessions on one login, whichever site and server are asked for: a host that talks to one
// server only. Nil when the login is no longer logged on.
class TKWLoginSessionCreator : public TKWInterfacedObject, public IKWStreamSessionCreator {
    KW_INTERFACES(TKWInterfacedObject, IKWStreamSessionCreator)
public:
    explicit TKWLoginSessionCreator(const IKWLoginPtr& ALogin) : FLogin(ALogin) {}
    IKWSessionPtr CreateSession(const TGUID& ASiteID, const TGUID& AServerID, const std::string& AKey,
                                TKWSessionDisconnectEvent AOnDisconnect, TKWSessionRequestEvent AOnRequest,
                                TKWSessionDatagramEvent AOnDatagram, const std::string& ASessionThreadName) override;

private:
    IKWLoginPtr FLogin;
};

using TKWTKWStreamReaderServerTCPSessionConnectFailed =
    std::function<void(const TGUID& AStreamID, const TGUID& ASiteID, const TGUID& AServerID)>;

class TKWStreamReaderServerTCPSession : public TKWStreamReaderTCPSession {
public:
    TKWStreamReaderServerTCPSession(const TGUID& AStreamID, const IKWStreamSessionCreatorPtr& AConnectionManager,
                                    const TGUID& ASiteID, const TGUID& AServerID, TKWStreamReadEvent AOnRead,
                                    TKWStreamReaderEvent AOnConnect, TKWStreamReaderEvent AOnDisconnect,
                                    TKWTKWStreamReaderServerTCPSessionConnectFailed AOnConnectFailed,
                                    const std::string& ASessionThreadName);
    ~TKWStreamReaderServerTCPSession() override;

protected:
    void DoDisconnect() override;
    void FinishDisconnect() override;
    void ConnectSession() override;
    void SendRequest(const std::string& ACommand, const IKWDataPtr& AData, IKWDataPtr& AResponse) override;

private:
    // What the session's handlers reach this object through. The handlers hold it, so that a
    // handler still running when this object goes away finds it detached instead of freed.
    struct TLink {
        std::recursive_mutex Lock;
        TKWStreamReaderServerTCPSession* Owner = nullptr;
    };
    void HandleDatagram(const IKWDatagramPtr& ADatagram);

    IKWStreamSessionCreatorPtr FConnectionManager;
    const TGUID FSiteID;
    const TGUID FServerID;
    IKWSessionPtr FSession;          // under the connect lock
    IKWSessionPtr FReleasedSession;  // taken by DoDisconnect, released by FinishDisconnect
    const TKWTKWStreamReaderServerTCPSessionConnectFailed FConnectFailedEvent;
    const std::string FSessionThreadName;
    std::shared_ptr<TLink> FLink;
};

// Creates a stream-reader session and queues it on the default connect thread.
IKWStreamReaderSessionPtr CreateStreamReaderServerTCPSession(
    const TGUID& AStreamID, const IKWStreamSessionCreatorPtr& AConnectionManager, const TGUID& ASiteID,
    const TGUID& AServerID, const std::string& ASessionThreadName,
    TKWTKWStreamReaderServerTCPSessionConnectFailed AOnConnectFailed, TKWStreamReaderEvent AOnDisconnect,
    TKWStreamReaderEvent AOnConnect, TKWStreamReadEvent AOnRead);

}  // namespace kw

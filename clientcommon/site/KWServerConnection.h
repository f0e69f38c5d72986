#pragma once
// One server of a site as the client talks to it: a connection, one login on it and one
// "SiteManager" session; the choice between a server's internal and external address; the
// request tree of a registered-procedure call; and the base of the client-side components whose
// calls go to one server-side component.

#include <mutex>
#include <string>

#include "clientcommon/transport/KWCommunication.h"
#include "clientcommon/site/KWSiteCommon.h"
#include "common/KWClasses.h"
#include "common/KWException.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWServerConnection, KWException);
KW_DECLARE_EXCEPTION(EKWClientComponent, KWException);

class IKWServerConnection : public virtual IKWInterface {
public:
    KW_IID("{BB98DB03-F385-41AB-963D-729C7EB4B7E0}");
    virtual TGUID GetServerID() = 0;
    virtual IKWConnectionPtr GetConnection() = 0;
    virtual IKWSessionPtr GetSession() = 0;
    virtual IKWLoginPtr GetLogin() = 0;
    virtual bool IsVersion2() = 0;
    virtual bool ConnectionFullyEstablished() = 0;
    virtual void CreateLoginSession(const std::string& ALoginName, const TPasswordWithText& APassword,
                                    TKWSessionDisconnectEvent AOnDisconnect) = 0;
};
using IKWServerConnectionPtr = IPtr<IKWServerConnection>;

class IKWServerConnectionSetServerID : public virtual IInterface {
public:
    KW_IID("{C694AE8A-1CB1-4DFF-B02A-87038285E07B}");
    virtual void SetServerID(const TGUID& AServerID) = 0;
};

class TKWServerConnection : public TKWInterfacedObject, public IKWServerConnection, public IKWServerConnectionSetServerID {
    KW_INTERFACES(TKWInterfacedObject, IKWServerConnection, IKWServerConnectionSetServerID)
public:
    // Connects at once; a failure raises and nothing is made.
    TKWServerConnection(const TGUID& AServerID, const TKWNetworkAddress& ANetworkAddress);
    ~TKWServerConnection() override;

    TGUID GetServerID() override;
    void SetServerID(const TGUID& AServerID) override;
    IKWConnectionPtr GetConnection() override;
    IKWSessionPtr GetSession() override;
    IKWLoginPtr GetLogin() override;
    bool IsVersion2() override;
    bool ConnectionFullyEstablished() override;
    // Rebuilds what is missing: connection, then login, then the "SiteManager" session.
    void CreateLoginSession(const std::string& ALoginName, const TPasswordWithText& APassword,
                            TKWSessionDisconnectEvent AOnDisconnect) override;

private:
    std::recursive_mutex FLock;
    TGUID FServerID;
    std::shared_ptr<TKWCommunicationSystem> FCommunicationSystem;  // outlives FConnection
    IKWConnectionPtr FConnection;
    IKWLoginPtr FLogin;
    IKWSessionPtr FSession;
    bool FVersion2 = false;
};

// Internal and external address of one server.
class TKWServerAddress {
public:
    TKWServerAddress() = default;
    // "IP"/"TCPPort" and "ExternalIP"/"ExternalTCPPort".
    explicit TKWServerAddress(const IKWDataPtr& AData);
    // The external address when it has an IP and either the internal one has none or it is preferred.
    TKWNetworkAddress GetAddress(bool APreferExternal) const;

    TKWNetworkAddress FInternalAddress;
    TKWNetworkAddress FExternalAddress;
};

// {"ComponentID", "ProcName", "Data", "Timeout"} in that order.
IKWDataPtr CreateRegisteredProcRequest(const std::string& AComponentID, const std::string& AProcName,
                                       const IKWDataPtr& AData, int32_t ATimeout);

// The client kind as the servers read it; a value beyond the known ones is "Unknown".
std::string ClientTypeToString(TKWClientType AClientType);

class IKWClientComponent : public virtual IKWInterface {
public:
    KW_IID("{F63EB3B1-0614-4614-B008-FE5E32B27B80}");
    virtual std::string GetComponentID() = 0;
    virtual void RefreshComponent() = 0;
};

// The base of the client-side managers: names the server-side component their calls go to.
class TKWClientComponent : public TKWInterfacedObject, public virtual IKWClientComponent {
    KW_INTERFACES(TKWInterfacedObject, IKWClientComponent)
public:
    // Each component class answers with the ID of its server-side component.
    virtual std::string ClassComponentID() const = 0;
    std::string GetComponentID() override { return ClassComponentID(); }
    void RefreshComponent() override;
    IKWDataPtr GetDebugData() override;
};

}  // namespace kw

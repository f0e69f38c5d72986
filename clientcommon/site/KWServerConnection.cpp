/*
 * Opens a connection to one server, puts a login and a "SiteManager" session on it and rebuilds
 * whichever of them is lost; it also builds call requests and picks server addresses. The
 * constructor connects, and CreateLoginSession must run afterwards before GetSession has anything
 * to return. The three objects depend on one another in that order, so losing one discards those
 * above it. FLock guards them and is held through a whole rebuild, so the getters wait while one
 * runs.
 */
#include "clientcommon/site/KWServerConnection.h"

#include "common/KWDebugOutput.h"
#include "platform/Format.h"

namespace kw {

TKWServerConnection::TKWServerConnection(const TGUID& AServerID, const TKWNetworkAddress& ANetworkAddress)
    : FServerID(AServerID), FCommunicationSystem(HoldCommunicationSystem()) {
    if (!FCommunicationSystem) throw EKWServerConnection("Cannot login: connection not available.");
    FConnection = FCommunicationSystem->CreateConnection({AServerID, ANetworkAddress});
    try {
        // The destructor does not run for an object whose constructor throws, so a failed Connect
        // has to take the connection back out of the communication system here.
        FConnection->Connect();
    } catch (...) {
        FCommunicationSystem->DeleteConnection(FConnection);
        throw;
    }
    DebugPrint("TKWServerConnection.Create: " + ANetworkAddress.ToString());
}

TKWServerConnection::~TKWServerConnection() {
    DebugPrint("TKWServerConnection.Destroy begin");
    // The pointer is copied under the lock and disconnected outside it, so that a disconnect
    // handler on another thread which asks this object for its session is not blocked.
    IKWConnectionPtr connection;
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        connection = FConnection;
    }
    if (connection) {
        DebugPrint("TKWServerConnection.Destroy: " + connection->GetPeerHost().NetworkAddress.ToString());
        try {
            connection->Disconnect();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    // Top down: the session lives on the login and the login on the connection, so both go before
    // DeleteConnection.
    FSession = nullptr;
    FLogin = nullptr;
    if (connection) FCommunicationSystem->DeleteConnection(connection);
    FConnection = nullptr;
    DebugPrint("TKWServerConnection.Destroy end");
}

TGUID TKWServerConnection::GetServerID() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return FServerID;
}

void TKWServerConnection::SetServerID(const TGUID& AServerID) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FServerID = AServerID;
}

IKWConnectionPtr TKWServerConnection::GetConnection() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return FConnection;
}

IKWSessionPtr TKWServerConnection::GetSession() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return FSession;
}

IKWLoginPtr TKWServerConnection::GetLogin() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return FLogin;
}

bool TKWServerConnection::IsVersion2() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return FVersion2;
}

bool TKWServerConnection::ConnectionFullyEstablished() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // All three layers are asked, because a connected link can still carry a login or session that
    // has ended.
    return FConnection && FConnection->GetConnected() && FLogin && FLogin->GetLoggedOn() && FSession &&
           FSession->GetConnected();
}

void TKWServerConnection::CreateLoginSession(const std::string& ALoginName, const TPasswordWithText& APassword,
                                             TKWSessionDisconnectEvent AOnDisconnect) {
    // A dead session is let go after the lock: its release waits for its reader thread, whose
    // disconnect handler may be asking this connection for its session.
    IKWSessionPtr dropped;
    auto dropSession = [&] {
        if (FSession) dropped = std::move(FSession);
        FSession = nullptr;
    };
    // One rebuild at a time: two callers must not both log in on the same connection.
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (!FConnection) throw EKWServerConnection("Cannot login: connection not available.");
    if (!FConnection->GetConnected()) {
        // A new link carries neither the old login nor the old session, so both go before Connect
        // and are made again below.
        dropSession();
        FLogin = nullptr;
        FConnection->Connect();
    }
    if (FLogin && !FLogin->GetLoggedOn()) {
        // A login that went away with its link cannot carry a new session.
        dropSession();
        FLogin = nullptr;
    }
    if (!FLogin) {
        FLogin = FConnection->CreateLogin(ALoginName, APassword);
        if (!FLogin) throw EKWServerConnection(Format("Cannot login with username: %s.", {ALoginName}));
    }
    if (FSession && !FSession->GetConnected()) dropSession();
    if (!FSession) {
        // Cleared first, so that a server whose answer is missing or lacks the flag is not taken
        // for the previous session's version.
        FVersion2 = false;
        IKWDataPtr userRequest = CreateKWData();
        userRequest->WriteBoolean("VirtualSiteSupported", true);
        IKWDataPtr userResponse;
        TKWNetworkAddress peer = FConnection->GetPeerHost().NetworkAddress;
        FSession = FLogin->CreateSessionUserData("SiteManager", std::move(AOnDisconnect), nullptr, nullptr, userRequest,
                                                 userResponse,
                                                 Format("ServerConnection to %s:%d", {peer.IP, peer.TCPPort}));
        if (userResponse) FVersion2 = userResponse->ReadBoolean("Version2", false);
    }
    if (!FSession) throw EKWServerConnection("Cannot create session.");
}

TKWServerAddress::TKWServerAddress(const IKWDataPtr& AData) {
    FInternalAddress = {AData->ReadText("IP"), AData->ReadInteger("TCPPort", 0)};
    FExternalAddress = {AData->ReadText("ExternalIP"), AData->ReadInteger("ExternalTCPPort", 0)};
}

TKWNetworkAddress TKWServerAddress::GetAddress(bool APreferExternal) const {
    // With both IPs set, true gives the external address and false the internal one; with only the
    // external IP set, false still gives the external one. With neither set the result has an
    // empty IP.
    if (!FExternalAddress.IP.empty() && (FInternalAddress.IP.empty() || APreferExternal)) return FExternalAddress;
    return FInternalAddress;
}

IKWDataPtr CreateRegisteredProcRequest(const std::string& AComponentID, const std::string& AProcName,
                                       const IKWDataPtr& AData, int32_t ATimeout) {
    IKWDataPtr request = CreateKWData();
    request->WriteString("ComponentID", AComponentID);
    request->WriteString("ProcName", AProcName);
    // A call without data still sends an empty tree, so the item is present in the request.
    request->WriteKWData("Data", AData ? AData : CreateKWData());
    request->WriteInteger("Timeout", ATimeout);
    return request;
}

std::string ClientTypeToString(TKWClientType AClientType) {
    // Indexed by the enum's value, so the order must follow TKWClientType: ctGateway is 3 and
    // gives "Gateway". Nine names cover 0 to 8, so 9 falls through to "Unknown".
    static const char* const names[] = {"Unknown",         "Desktop",       "Mobile", "Gateway",    "GatewayNotification",
                                        "DownloadGateway", "MonitorModule", "SDK",    "RTSPGateway"};
    auto i = static_cast<size_t>(AClientType);
    return i < std::size(names) ? names[i] : "Unknown";
}

void TKWClientComponent::RefreshComponent() { DebugPrintClassProcedure(); }

IKWDataPtr TKWClientComponent::GetDebugData() {
    IKWDataPtr data = TKWInterfacedObject::GetDebugData();
    data->WriteString("ComponentID", ClassComponentID());
    return data;
}

}  // namespace kw

/*
 * Runs a client's link to a whole site: it logs in to one server, joins the site through it,
 * learns the other servers and connects to them when they are first needed. Create makes the
 * object, and Open then logs in, joins and makes the managers in that order. Calls go through
 * GetAliveSession, which repairs a lost link, and those for the primary server may first move to
 * another server. Managers hold a reference to the connection, so Disconnect has to release them
 * before the object can go.
 */
#include "clientcommon/site/KWSiteConnection.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <utility>

#include "clientcommon/site/KWClientDomainMgr.h"
#include "clientcommon/site/KWClientSecurityMgr.h"
#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "common/KWCompression.h"
#include "common/KWDebugOptions.h"
#include "common/KWDebugOutput.h"
#include "common/KWProcess.h"
#include "common/KWStrings.h"
#include "platform/Format.h"

namespace kw {

// Disconnect empties the manager slots in this order. A kind left out would stay in its slot, and
// a manager that holds the connection would then keep it alive, so a new kind needs an entry here
// as well as in the enum.
const std::array<TKWSiteManagerKind, KWSiteManagerCount> KWSiteManagerReleaseOrder = {
    TKWSiteManagerKind::ClientNotify,     TKWSiteManagerKind::PlateRecogMgr,  TKWSiteManagerKind::ViewMgr,
    TKWSiteManagerKind::MonitorModuleMgr, TKWSiteManagerKind::EventQueryMgr,  TKWSiteManagerKind::DeviceIOMgr,
    TKWSiteManagerKind::AlarmMgr,         TKWSiteManagerKind::CameraMgr,      TKWSiteManagerKind::DeviceMgr,
    TKWSiteManagerKind::DomainMgr,        TKWSiteManagerKind::SecurityMgr,    TKWSiteManagerKind::SiteMgr,
    TKWSiteManagerKind::AudioSourceMgr,   TKWSiteManagerKind::IntelligentLiveViewMgr,
    TKWSiteManagerKind::ClipStorageMgr,   TKWSiteManagerKind::FileRepository, TKWSiteManagerKind::SoundManager,
};

namespace {

template <class U, class T>
IPtr<U> QueryInterfacePtr(const IPtr<T>& APtr) {
    return APtr.template Query<U>();
}

// The library's version text as the join request announces it.
const char* const cClientProgramVersion = "1.0.0.0";

// One factory per manager kind, indexed by the enum's value. Only the security and domain managers
// have one from the start; SiteMgr has its own fallback in TKWSiteConnection::SiteMgr, and a kind
// with no factory gets an empty slot, on which Manager() throws.
struct TFactoryTable {
    std::mutex Lock;
    std::array<TKWSiteManagerFactory, KWSiteManagerCount> Factories;
    TFactoryTable() {
        Factories[size_t(TKWSiteManagerKind::SecurityMgr)] = [](const IKWSiteConnectionPtr& c, const auto&) {
            return IPtr<IInterface>(Create<TKWClientSecurityManager, IKWClientSecurityManager>(c));
        };
        Factories[size_t(TKWSiteManagerKind::DomainMgr)] = [](const IKWSiteConnectionPtr& c, const auto&) {
            return IPtr<IInterface>(Create<TKWClientDomainManager, IKWClientDomainManager>(c));
        };
    }
};

TFactoryTable& Factories() {
    static TFactoryTable table;
    return table;
}

TKWSiteManagerFactory FactoryOf(TKWSiteManagerKind AKind) {
    std::lock_guard<std::mutex> guard(Factories().Lock);
    // The factory is copied out, so that it runs without the table's lock and may itself call
    // SetSiteManagerFactory.
    return Factories().Factories[size_t(AKind)];
}

std::atomic<int32_t> GWaitCursorCounter{0};

bool SameAddress(const TKWNetworkAddress& A, const TKWNetworkAddress& B) {
    return SameText(A.IP, B.IP) && A.TCPPort == B.TCPPort;
}

// A host name becomes its IPv4 address; an IP literal or a name that does not resolve stays.
TKWNetworkAddress Resolved(TKWNetworkAddress AAddress) {
    in_addr probe{};
    if (AAddress.IP.empty() || inet_pton(AF_INET, AAddress.IP.c_str(), &probe) == 1) return AAddress;
    addrinfo hints{};
    // Asking for IPv4 only is what makes the cast to sockaddr_in below valid. The first result is
    // taken, and its text is copied out before freeaddrinfo frees the list.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(AAddress.IP.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
        DebugPrint(Format("Cannot resolve host (%s): %s", {AAddress.IP, std::string(gai_strerror(rc))}));
        return AAddress;
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    AAddress.IP = text;
    return AAddress;
}

}  // namespace

TKWSiteManagerFactory SetSiteManagerFactory(TKWSiteManagerKind AKind, TKWSiteManagerFactory AFactory) {
    std::lock_guard<std::mutex> guard(Factories().Lock);
    // After the swap AFactory holds the previous factory, which the caller gets back and can set
    // again later. Connections that already have their managers are not affected.
    std::swap(Factories().Factories[size_t(AKind)], AFactory);
    return AFactory;
}

void DisableWaitCursor() { ++GWaitCursorCounter; }
void EnableWaitCursor() { --GWaitCursorCounter; }

// ---------------------------------------------------------------------------------------------
// Creation

TKWSiteConnection::TKWSiteConnection(const std::string& ALoginName, const TPasswordWithText& APassword,
                                     TKWClientType AClientType, const TKWSiteConnectionCommonBaseComponents& ACommon)
    : FClientType(AClientType == ctUnknown ? GetClientType() : AClientType),
      FLoginName(ALoginName),
      FPassword(APassword),
      FCommonBaseComponents(ACommon),
      FThreadCounter(NewAsyncMethodCounter(INFINITE)),
      FAlive(std::make_shared<TAliveToken>()) {
    // The handlers given to sessions hold this token weakly instead of the connection itself, and
    // reach the connection only through Owner. No lock is needed yet, as nobody else has the
    // token.
    FAlive->Owner = this;
}

namespace {
// The token whose session-lost handler this thread is running, if any.
thread_local const void* tRunningAliveToken = nullptr;
}  // namespace

TKWSiteConnection::~TKWSiteConnection() {
    {
        // Owner is cleared first, so a handler that starts from now on returns at once. One that
        // is already counted in Running uses a plain pointer to this object, which is why the
        // members must not go while it works.
        std::unique_lock<std::mutex> guard(FAlive->Lock);
        FAlive->Owner = nullptr;
        // A handler on this very thread (its call released the last reference) is not waited for.
        const int own = tRunningAliveToken == FAlive.get() ? 1 : 0;
        FAlive->Idle.wait(guard, [&] { return FAlive->Running <= own; });
    }
    // Sessions lost through this Disconnect find Owner empty, so the owner's disconnect event does
    // not fire for them.
    Disconnect();
    FThreadCounter->WaitFor();
}

IKWSiteConnectionPtr TKWSiteConnection::Create(const TKWSiteConnectorDescriptor& ADescriptor) {
    return Create(ADescriptor.FNetworkAddress, ADescriptor.FConnectLoginName, ADescriptor.FConnectPassword, ctUnknown,
                  &ADescriptor);
}

IKWSiteConnectionPtr TKWSiteConnection::Create(const TKWNetworkAddress& ANetworkAddress, const std::string& ALoginName,
                                               const TPasswordWithText& APassword, TKWClientType AClientType,
                                               const TKWSiteConnectorDescriptor* ADescriptor,
                                               const TKWSiteConnectionCommonBaseComponents& ACommon) {
    IPtr<TKWSiteConnection> connection(new TKWSiteConnection(ALoginName, APassword, AClientType, ACommon));
    connection->AfterConstruction();
    try {
        // Open is a step of its own because it hands out counted references to the connection,
        // which needs an object already owned by an IPtr. A failure anywhere in it reaches the
        // caller after the clean-up.
        connection->Open(ANetworkAddress, ADescriptor);
    } catch (...) {
        // Managers made so far hold the connection: let them go before it is dropped.
        connection->Disconnect();
        {
            std::lock_guard<std::recursive_mutex> guard(connection->FManagersLock);
            for (auto& m : connection->FManagers) m = nullptr;
        }
        {
            std::lock_guard<std::recursive_mutex> guard(connection->FSiteComponentsLock);
            connection->FSiteComponents.clear();
        }
        std::lock_guard<std::recursive_mutex> guard(connection->FServerConnectionsLock);
        connection->FServerConnections.clear();
        throw;
    }
    return IKWSiteConnectionPtr(connection.Get());
}

void TKWSiteConnection::Open(const TKWNetworkAddress& ANetworkAddress, const TKWSiteConnectorDescriptor* ADescriptor) {
    auto progress = [&](int32_t AStep) {
        if (ADescriptor && ADescriptor->FOnPostWorkingMessage)
            ADescriptor->FOnPostWorkingMessage(AStep, const_cast<TKWSiteConnectorDescriptor*>(ADescriptor));
    };
    progress(1);
    // The server's ID is not known before the join, so the connection starts with an empty one and
    // Join fills it in.
    IKWServerConnectionPtr server = kw::Create<TKWServerConnection, IKWServerConnection>(TGUID{}, ANetworkAddress);
    progress(2);
    LoginChain(server);
    progress(3);
    // IsVersion2 is set from the session's answer, so this check is of use only after LoginChain.
    // It applies to ptClient programs and can be switched off by the debug option.
    if (ProgramType.load() == ptClient && !DebugOptions.Client.SkipVersionCheck.load() && !server->IsVersion2())
        throw EKWUnsupportedServerVersion("Unsupported Server Version.");
    Join(FClientType, server, false);
    {
        // Listed only after the join, which supplies the key; if the join throws, the list stays
        // without the server.
        std::lock_guard<std::recursive_mutex> guard(FServerConnectionsLock);
        FServerConnections.emplace_back(GetPrimaryServerID(), server);
    }
    CreateManagers();
    DecideExternalAddresses(ANetworkAddress);
    DebugPrintProcParams({ANetworkAddress.ToString()});
}

void TKWSiteConnection::LoginChain(const IKWServerConnectionPtr& AServerConnection) {
    // A strong reference to the connection here would keep it alive through its own session, and a
    // plain one could outlive it; the weak token does neither. The handler reaches a session only
    // if CreateLoginSession has to make a new one.
    std::weak_ptr<TAliveToken> alive = FAlive;
    const IKWServerConnection* serverConnection = AServerConnection.Get();  // compared, never called
    AServerConnection->CreateLoginSession(FLoginName, FPassword, [alive, serverConnection](const IKWSessionPtr& ASession) {
        auto token = alive.lock();
        if (!token) return;
        TKWSiteConnection* owner;
        {
            std::lock_guard<std::mutex> guard(token->Lock);
            // Reading Owner and counting the handler happen under one lock, so the destructor sees
            // the handler either as counted or as not yet admitted.
            owner = token->Owner;
            if (!owner) return;
            ++token->Running;
        }
        const void* outer = std::exchange(tRunningAliveToken, token.get());
        struct TDone {
            TAliveToken& Token;
            const void* Outer;
            ~TDone() {
                tRunningAliveToken = Outer;
                std::lock_guard<std::mutex> guard(Token.Lock);
                if (--Token.Running == 0) Token.Idle.notify_all();
            }
        } done{*token, outer};
        owner->OnSessionLost(ASession, serverConnection);
    });
}

void TKWSiteConnection::Join(TKWClientType AClientType, const IKWServerConnectionPtr& AServerConnection,
                             bool ANotifyReconnected) {
    // Announces the client on the server's session and takes over the site data from the answer.
    // LoginChain must have run, or there is no session. The first call learns the site; later ones
    // repeat the join for a re-established or newly chosen primary server.
    IKWDataPtr request = CreateKWData();
    request->WriteText("ClientProgramVersion", cClientProgramVersion);
    IKWDataPtr locale = request->WriteKWData("Locale");
    // English (United States), the locale the kit's texts are written in.
    locale->WriteInteger("DefaultLCID", 0x0409);
    locale->WriteInteger("PriLangID", 0x09);
    locale->WriteInteger("SubLangID", 0x01);
    locale->WriteBoolean("FarEast", false);
    locale->WriteBoolean("MiddleEast", false);
    request->WriteBoolean("Version2", true);
    request->WriteString("ClientType", ClientTypeToString(AClientType));
    IKWSessionPtr session = AServerConnection->GetSession();
    if (!session) throw EKWSiteConnection("Cannot connect to server.");
    IKWDataPtr answer;
    session->SendRequest("ClientJoinRequest", request, answer, 0);
    // This has to come before the IDs are read: it sets the primary server ID and, through the
    // site manager, the site ID. On a first join an answer that lacks a required item leaves them
    // empty, and the check below throws.
    LoadSiteInfoFromKWData(answer);
    TGUID siteID = GetSiteID();
    TGUID primary = GetPrimaryServerID();
    if (siteID.IsEmpty() || primary.IsEmpty()) throw EKWSiteConnection("Cannot connect to site, invalid answer from server.");
    if (auto setter = QueryInterfacePtr<IKWServerConnectionSetServerID>(AServerConnection)) setter->SetServerID(primary);
    if (ANotifyReconnected && DefaultConnectionManager) DefaultConnectionManager->NotifySiteChangeEvent(siteID, scReconnected);
}

void TKWSiteConnection::LoadSiteInfoFromKWData(const IKWDataPtr& AData) {
    if (!AData || AData->GetCount() == 0) return;
    // The four items are taken together or not at all, so an incomplete answer leaves the current
    // site data as it was.
    for (const char* key : {"ServerID", "SiteID", "Servers", "ServersNetworkAddress"})
        if (!AData->Exists(key)) return;
    {
        // This mutex is not recursive, so it is released before the site manager is called, which
        // may ask for the primary server ID.
        std::lock_guard<std::mutex> guard(FPrimaryServerIDLock);
        FPrimaryServerID = AData->ReadGUID("ServerID", TGUID{});
    }
    SiteMgr()->RefreshSiteFromKWData(AData);
    LoadServerAddresses(FindSubTree(AData, "ServersNetworkAddress"));
}

void TKWSiteConnection::LoadServerAddresses(const IKWDataPtr& AData) {
    if (!AData || AData->GetCount() == 0) return;
    // The new list is built aside and moved in under the lock, so a reader sees the old list or
    // the new one, not a mixture. Entries are named by server ID; one that is no subtree, or whose
    // name is no GUID, is skipped.
    std::vector<std::pair<TGUID, TKWServerAddress>> addresses;
    for (int32_t i = 0; i < AData->GetCount(); ++i) {
        if (AData->GetDataTypeByIndex(i) != dtKWData) continue;
        TGUID id;
        if (!TGUID::TryParse(AData->GetName(i), id)) continue;
        addresses.emplace_back(id, TKWServerAddress(AData->ReadKWData(i)));
    }
    std::lock_guard<std::recursive_mutex> guard(FServerAddressesLock);
    FServerAddresses = std::move(addresses);
}

void TKWSiteConnection::CreateManagers() {
    // Fills the slots in the enum's order. A factory called here runs without FManagersLock, which
    // is taken only to store the result; a kind without a factory stores null.
    IKWSiteConnectionPtr self(this);
    TKWSiteConnectionCommonBaseComponents common;
    {
        std::lock_guard<std::mutex> guard(FCommonLock);
        common = FCommonBaseComponents;
    }
    for (size_t i = 0; i < KWSiteManagerCount; ++i) {
        auto kind = static_cast<TKWSiteManagerKind>(i);
        if (kind == TKWSiteManagerKind::SiteMgr) {
            SiteMgr();  // made at the first join already, unless this is a re-creation
            continue;
        }
        TKWSiteManagerFactory factory = FactoryOf(kind);
        IPtr<IInterface> manager = factory ? factory(self, common) : nullptr;
        std::lock_guard<std::recursive_mutex> guard(FManagersLock);
        FManagers[i] = manager;
    }
}

void TKWSiteConnection::DecideExternalAddresses(const TKWNetworkAddress& AConnectedAddress) {
    TGUID primary = GetPrimaryServerID();
    const TKWServerAddress* record = nullptr;
    std::lock_guard<std::recursive_mutex> guard(FServerAddressesLock);
    for (const auto& entry : FServerAddresses)
        if (entry.first == primary) record = &entry.second;
    // Without a record of the primary server there is nothing to compare with, so the internal
    // addresses stay in use.
    if (!record) {
        FUseExternalAddresses = false;
        return;
    }
    TKWNetworkAddress internal = record->FInternalAddress;
    TKWNetworkAddress address = AConnectedAddress;
    auto matches = [&] { return SameAddress(address, internal) || SameAddress(address, record->FExternalAddress); };
    // Names are looked up only if the plain texts match neither address, since a lookup can be
    // slow. Connected by a name that resolves to the internal IP, with the same port, the client
    // uses internal addresses. An address that matches neither, such as a forwarded one, counts as
    // external.
    if (!matches()) {
        address = Resolved(address);
        if (!matches()) internal = Resolved(internal);
    }
    FUseExternalAddresses = !SameAddress(internal, address);
}

// ---------------------------------------------------------------------------------------------
// Site data

TGUID TKWSiteConnection::GetSiteID() {
    // Uses the slot as it is and does not create a manager, so it gives an empty ID before the
    // first join and after Disconnect, where SiteMgr() would create one or throw.
    IPtr<IInterface> m = ManagerOrNone(TKWSiteManagerKind::SiteMgr);
    auto site = QueryInterfacePtr<IKWClientSiteManager>(m);
    return site ? site->GetSiteID() : TGUID{};
}

std::string TKWSiteConnection::GetDisplayName() { return SiteMgr()->GetSiteName(); }
std::string TKWSiteConnection::GetDescription() { return SiteMgr()->GetSiteDescription(); }
TGUID TKWSiteConnection::GetMasterServerID() { return SiteMgr()->GetMasterServerID(); }

TGUID TKWSiteConnection::GetPrimaryServerID() {
    std::lock_guard<std::mutex> guard(FPrimaryServerIDLock);
    return FPrimaryServerID;
}

TKWServerFeatures TKWSiteConnection::GetPrimaryServerFeatures() {
    IKWClientSiteManagerPtr site = SiteMgr();
    // If the site manager does not know the primary server, the first server stands in for it;
    // with no servers at all the features are the defaults, with each flag off.
    if (IKWSiteServerPtr server = site->GetServer(GetPrimaryServerID())) return server->GetFeatures();
    auto servers = site->GetServers();
    return servers.empty() ? TKWServerFeatures{} : servers.front()->GetFeatures();
}

TKWServerDisconnectEvent TKWSiteConnection::GetOnServerDisconnect() {
    std::lock_guard<std::mutex> guard(FOnServerDisconnectLock);
    return FOnServerDisconnect;
}

void TKWSiteConnection::SetOnServerDisconnect(TKWServerDisconnectEvent AOnServerDisconnect) {
    std::lock_guard<std::mutex> guard(FOnServerDisconnectLock);
    FOnServerDisconnect = std::move(AOnServerDisconnect);
}

int32_t TKWSiteConnection::GetServerCount() {
    std::lock_guard<std::recursive_mutex> guard(FServerAddressesLock);
    return static_cast<int32_t>(FServerAddresses.size());
}

std::string TKWSiteConnection::GetServerName(const TGUID& AServerID) {
    std::string name;
    try {
        if (auto site = QueryInterfacePtr<IKWClientSiteManager>(ManagerOrNone(TKWSiteManagerKind::SiteMgr)))
            name = site->GetServerName(AServerID);
        // An unnamed server is shown by its address. Looking that up may call the server and may
        // throw; a failure here is logged and gives an empty name.
        if (name.empty()) {
            TKWNetworkAddress address = GetServerAddress(AServerID);
            if (!address.IP.empty()) name = address.ToString();
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    return name;
}

std::string TKWSiteConnection::GetServerNames(const std::vector<TGUID>& AServerIDs) {
    std::string names;
    for (size_t i = 0; i < AServerIDs.size(); ++i) {
        std::string name = GetServerName(AServerIDs[i]);
        if (i) names += ",";
        // A server without a name appears as its ID, so the list has one entry for each ID passed
        // in: a server named Front followed by an unknown one gives "Front," and then the ID's
        // text.
        names += name.empty() ? AServerIDs[i].ToString() : name;
    }
    return names;
}

TKWNetworkAddress TKWSiteConnection::GetServerAddress(const TGUID& AServerID, bool AUseExternalAddress) {
    auto lookup = [&](TKWNetworkAddress& AAddress) {
        std::lock_guard<std::recursive_mutex> guard(FServerAddressesLock);
        for (const auto& entry : FServerAddresses)
            if (entry.first == AServerID) {
                AAddress = entry.second.GetAddress(AUseExternalAddress);
                return true;
            }
        return false;
    };
    TKWNetworkAddress address;
    // The known list answers first. On a miss the list is fetched from the site once and searched
    // again; the lambda's lock is not held during that call. An empty ID is refused before any
    // request is sent.
    if (lookup(address)) return address;
    if (AServerID.IsEmpty())
        throw EKWSiteConnection(Format("TKWSiteConnection.GetServerAddress: Invalid ServerID (%s)", {AServerID.ToString()}));
    LoadServerAddresses(CallRegisteredProc("SiteManager", "GetServersNetworkAddress", nullptr, KWCommDefaultTimeoutInSeconds));
    if (lookup(address)) return address;
    throw EKWSiteConnection("Cannot retrieve network address: invalid ServerID.");
}

TKWServerConnectionArray TKWSiteConnection::GetServerConnections() {
    TKWServerConnectionArray result;
    std::lock_guard<std::recursive_mutex> guard(FServerConnectionsLock);
    for (const auto& entry : FServerConnections) result.push_back(entry.second);
    return result;
}

std::vector<TGUID> TKWSiteConnection::GetServerIDs() {
    std::vector<TGUID> ids;
    std::lock_guard<std::recursive_mutex> guard(FServerAddressesLock);
    for (const auto& entry : FServerAddresses) ids.push_back(entry.first);
    return ids;
}

IKWServerConnectionPtr TKWSiteConnection::GetPrimaryServerConnection() {
    TGUID primary = GetPrimaryServerID();
    std::lock_guard<std::recursive_mutex> guard(FServerConnectionsLock);
    for (const auto& entry : FServerConnections)
        if (entry.first == primary) return entry.second;
    return nullptr;
}

TKWNetworkAddress TKWSiteConnection::GetPrimaryServerConnectionAddress() {
    try {
        if (IKWServerConnectionPtr server = GetPrimaryServerConnection())
            if (IKWConnectionPtr connection = server->GetConnection()) return connection->GetPeerHost().NetworkAddress;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Servers and the primary server

IKWServerConnectionPtr TKWSiteConnection::GetAliveServerConnection(const TGUID& AServerID) {
    try {
        // One lock per server: threads that want the same server wait for a single login, while a
        // slow login to one server does not hold up the others. The shared pointer is copied out
        // so that the map's lock is free again before the wait.
        std::shared_ptr<std::recursive_mutex> serverLock;
        {
            std::lock_guard<std::mutex> guard(FServerConnectionLocksLock);
            auto& lock = FServerConnectionLocks[AServerID];
            if (!lock) lock = std::make_shared<std::recursive_mutex>();
            serverLock = lock;
        }
        std::lock_guard<std::recursive_mutex> guard(*serverLock);
        IKWServerConnectionPtr server;
        {
            std::lock_guard<std::recursive_mutex> list(FServerConnectionsLock);
            for (const auto& entry : FServerConnections)
                if (entry.first == AServerID) server = entry.second;
        }
        if (!server) {
            // A new connection is listed before its login, so OnSessionLost can find it and a
            // login that fails is tried again on the same object at the next call. If connecting
            // throws, nothing is listed.
            server = kw::Create<TKWServerConnection, IKWServerConnection>(AServerID, GetServerAddress(AServerID));
            std::lock_guard<std::recursive_mutex> list(FServerConnectionsLock);
            FServerConnections.emplace_back(AServerID, server);
        }
        if (!server->ConnectionFullyEstablished()) {
            // No new login while the process ends: the libraries it needs are going.
            if (ProcessExiting()) return nullptr;
            LoginChain(server);
            // The primary server has to be joined again on its new session; the others need only
            // the login.
            if (AServerID == GetPrimaryServerID()) Join(FClientType, server, true);
        }
        return server;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
}

IKWSessionPtr TKWSiteConnection::GetAliveSession(const TGUID& AServerID) {
    IKWServerConnectionPtr server = GetAliveServerConnection(AServerID);
    return server ? server->GetSession() : nullptr;
}

void TKWSiteConnection::ChangePrimaryServerIfNecessary() {
    auto established = [this] {
        IKWServerConnectionPtr primary = GetPrimaryServerConnection();
        return primary && primary->ConnectionFullyEstablished();
    };
    // Checked once without the lock for the usual case and again under it, since a thread that
    // waited may find that another has already moved the primary server.
    if (established() || ProcessExiting()) return;
    std::lock_guard<std::recursive_mutex> guard(FPrimaryChangeLock);
    if (established()) return;
    std::vector<TGUID> ids = GetServerIDs();
    // With servers P, B and C and P lost: P is struck off and, say, C is tried; if that fails, C
    // is struck off and B is tried. Then one ID is left, the loop ends, and B remains the primary
    // ID even if it failed. A site with a single server keeps its primary.
    while (ids.size() > 1) {
        try {
            TGUID current = GetPrimaryServerID();
            auto it = std::find(ids.begin(), ids.end(), current);
            if (it != ids.end()) ids.erase(it);
            // At least one ID is left here, as the loop needs two and strikes off at most one. The
            // random pick keeps clients that lost the same server from all moving to the same next
            // one.
            TGUID chosen = ids[RandomIndex(ids.size())];
            {
                // Set before connecting, because GetAliveServerConnection joins a server only if
                // it is the primary one.
                std::lock_guard<std::mutex> idGuard(FPrimaryServerIDLock);
                FPrimaryServerID = chosen;
            }
            IKWServerConnectionPtr listed = GetPrimaryServerConnection();
            // An established connection would pass through GetAliveServerConnection without a
            // join, so the join is made here.
            if (listed && listed->ConnectionFullyEstablished()) {
                Join(FClientType, listed, true);
                break;
            }
            IKWServerConnectionPtr alive = GetAliveServerConnection(chosen);
            if (alive && alive->ConnectionFullyEstablished()) break;
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

void TKWSiteConnection::OnSessionLost(const IKWSessionPtr& ASession, const IKWServerConnection* AServerConnection) {
    // Only the session's own server connection is asked, outside the list's lock: the handler may
    // run inside that connection's login (under its lock), and asking another connection could
    // wait for a login that waits for this list.
    TGUID serverID;
    IKWServerConnectionPtr server;
    {
        std::lock_guard<std::recursive_mutex> guard(FServerConnectionsLock);
        for (const auto& entry : FServerConnections)
            if (entry.second.Get() == AServerConnection) {
                serverID = entry.first;
                server = entry.second;
            }
    }
    // If the connection already carries another session, this is a late report about an old one,
    // and the event goes out with an empty server ID.
    if (server && server->GetSession() != ASession) serverID = TGUID{};
    if (!serverID.IsEmpty()) {
        std::string address = ASession ? ASession->GetNetAddress().ToString() : std::string();
        std::string name;
        if (auto site = QueryInterfacePtr<IKWClientSiteManager>(ManagerOrNone(TKWSiteManagerKind::SiteMgr)))
            name = site->GetServerName(serverID);
        DebugPrint("Connection lost with server: " + name + " (" + address + ")");
    }
    // The handler is called whether or not the server was identified, so it must accept an empty
    // server ID.
    if (TKWServerDisconnectEvent handler = GetOnServerDisconnect()) handler(GetSiteID(), serverID);
}

// ---------------------------------------------------------------------------------------------
// Registered procedures and sessions

IKWDataPtr TKWSiteConnection::LoggedRequestData(const std::string& AProcName, const IKWDataPtr& AData) {
    // Requests that carry passwords (ChangeOwnPassword, user settings with a password) are logged
    // without their data, whatever item names the secrets travel under.
    if (LowerCase(AProcName).find("password") != std::string::npos) {
        IKWDataPtr redacted = CreateKWData();
        redacted->WriteBoolean("__Redacted", true);
        return redacted;
    }
    return RedactSecretItems(AData);
}

IKWDataPtr TKWSiteConnection::SendRegisteredProc(const IKWSessionPtr& ASession, const std::string& ACommand,
                                                 const std::string& AComponentID, const std::string& AProcName,
                                                 const IKWDataPtr& AData, int32_t ATimeoutInSeconds) {
    // Read once, so that switching the log on or off during a call does not leave a response
    // without its request.
    bool logging = DebugOptions.CommunicationLog.Enabled.load();
    if (logging) LogCommunicationKWData(clkRequest, AComponentID, AProcName, LoggedRequestData(AProcName, AData));
    IKWDataPtr answer;
    ASession->SendRequest(ACommand, CreateRegisteredProcRequest(AComponentID, AProcName, AData, ATimeoutInSeconds),
                          answer, ATimeoutInSeconds);
    if (logging) LogCommunicationKWData(clkResponse, AComponentID, AProcName, answer);
    return answer;
}

IKWDataPtr TKWSiteConnection::CallRegisteredProc(const std::string& AComponentID, const std::string& AProcName,
                                                 const IKWDataPtr& AData, int32_t ATimeoutInSeconds) {
    // Goes to the primary server, changing it first if its link is lost. The ID is read again for
    // the session because that step may have replaced it.
    TGUID primary = GetPrimaryServerID();
    if (primary.IsEmpty())
        throw EKWSiteConnection(
            Format("TKWSiteConnection.CallRegisteredProc: Invalid PrimaryServerID (%s)", {primary.ToString()}));
    ChangePrimaryServerIfNecessary();
    IKWSessionPtr session = GetAliveSession(GetPrimaryServerID());
    if (!session) throw EKWSiteConnection("Cannot connect to server.");
    return SendRegisteredProc(session, "CallRegisteredProc", AComponentID, AProcName, AData, ATimeoutInSeconds);
}

IKWDataPtr TKWSiteConnection::CallRegisteredProc(const TGUID& AServerID, const std::string& AComponentID,
                                                 const std::string& AProcName, const IKWDataPtr& AData,
                                                 int32_t ATimeoutInSeconds) {
    // A call to a named server does not fall back to another one; it is also sent under a
    // different command.
    IKWSessionPtr session = GetAliveSession(AServerID);
    if (!session) throw EKWSiteConnection("Cannot connect to server.");
    return SendRegisteredProc(session, "CallRegisteredProcLocal", AComponentID, AProcName, AData, ATimeoutInSeconds);
}

IKWDataPtr TKWSiteConnection::CallCompressedRegisteredProc(const std::string& AComponentID, const std::string& AProcName,
                                                           const IKWDataPtr& AData, int32_t ATimeoutInSeconds) {
    IKWDataPtr data = AData;
    AddRequestCompressions(data);
    IKWDataPtr answer = CallRegisteredProc(AComponentID, AProcName, data, ATimeoutInSeconds);
    UnpackCompressedResponse(answer);
    return answer;
}

IKWDataPtr TKWSiteConnection::CallCompressedRegisteredProc(const TGUID& AServerID, const std::string& AComponentID,
                                                           const std::string& AProcName, const IKWDataPtr& AData,
                                                           int32_t ATimeoutInSeconds) {
    IKWDataPtr data = AData;
    AddRequestCompressions(data);
    IKWDataPtr answer = CallRegisteredProc(AServerID, AComponentID, AProcName, data, ATimeoutInSeconds);
    UnpackCompressedResponse(answer);
    return answer;
}

IKWSessionPtr TKWSiteConnection::CreateSession(const TGUID& AServerID, const std::string& AKey,
                                               TKWSessionDisconnectEvent AOnDisconnect, TKWSessionRequestEvent AOnRequest,
                                               TKWSessionDatagramEvent AOnDatagram, const std::string& ASessionThreadName) {
    DebugPrintProcParams({AKey, AServerID.ToString()});
    IKWServerConnectionPtr server = GetAliveServerConnection(AServerID);
    // Unlike CallRegisteredProc this returns null if the server cannot be reached, so callers must
    // test the result. The session opens on the login that the connection already holds, beside
    // its own "SiteManager" session.
    if (!server || !server->GetLogin()) return nullptr;
    return server->GetLogin()->CreateSession(AKey, std::move(AOnDisconnect), std::move(AOnRequest), std::move(AOnDatagram),
                                             ASessionThreadName);
}

// Means that the primary server is listed and Disconnect has not begun; a link that has dropped
// but may be rebuilt still counts as connected.
bool TKWSiteConnection::Connected() { return !FDisconnecting.load() && GetPrimaryServerConnection(); }

bool TKWSiteConnection::CheckRight(const std::string& ARightID) {
    if (ARightID.empty()) return true;
    return SecurityMgr()->CheckRight(ARightID);
}

bool TKWSiteConnection::CheckRights(const std::vector<std::string>& ARightIDs) {
    // One of the rights is enough. The empty list needs its own test, as any_of gives false for
    // it.
    if (ARightIDs.empty()) return true;
    return std::any_of(ARightIDs.begin(), ARightIDs.end(), [this](const std::string& id) { return CheckRight(id); });
}

// ---------------------------------------------------------------------------------------------
// Components

void TKWSiteConnection::AttachComponent(const IKWClientSiteComponentPtr& ASiteComponent) {
    if (!ASiteComponent) return;
    std::string id = ASiteComponent->GetComponentID();
    std::lock_guard<std::recursive_mutex> guard(FSiteComponentsLock);
    // At most one component per ID: attaching a second with the same ID replaces the first, and
    // OnComponentNotification can stop at its first match.
    std::erase_if(FSiteComponents, [&](const IKWClientSiteComponentPtr& c) { return c->GetComponentID() == id; });
    FSiteComponents.push_back(ASiteComponent);
}

void TKWSiteConnection::DeleteCommonBaseComponents() {
    std::lock_guard<std::mutex> guard(FCommonLock);
    FCommonBaseComponents = {};
}

IKWClientSiteComponentArray TKWSiteConnection::ComponentsCopy() {
    std::lock_guard<std::recursive_mutex> guard(FSiteComponentsLock);
    // Callers walk a copy, so a component may attach another one during its callback without
    // disturbing the loop or meeting the lock.
    return FSiteComponents;
}

void TKWSiteConnection::CallComponentsAfterConnected() {
    if (!Connected()) return;
    for (const auto& component : ComponentsCopy()) {
        try {
            component->AfterConnected();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

void TKWSiteConnection::AsyncCallComponentsAfterConnected() {
    // The task owns a reference, so the connection lives at least until the task has run.
    IKWSiteConnectionPtr self(this);
    CallMethodAsync([self] { self->CallComponentsAfterConnected(); }, FThreadCounter);
}

void TKWSiteConnection::OnComponentNotification(const std::string& AComponentID, const std::string& ACommand,
                                                const IKWDataPtr& AData) {
    for (const auto& component : ComponentsCopy())
        if (component->GetComponentID() == AComponentID) return component->ProcessNotification(ACommand, AData);
}

IPtr<IInterface> TKWSiteConnection::ManagerOrNone(TKWSiteManagerKind AKind) {
    std::lock_guard<std::recursive_mutex> guard(FManagersLock);
    return FManagers[size_t(AKind)];
}

IPtr<IInterface> TKWSiteConnection::Manager(TKWSiteManagerKind AKind, TCallerLocation AWhere) {
    if (AKind == TKWSiteManagerKind::SiteMgr) return IPtr<IInterface>(SiteMgr(AWhere));
    IPtr<IInterface> manager = ManagerOrNone(AKind);
    if (!manager) throw EKWSiteConnection("ClientSiteComponent unavailable at " + ProcNameFromLocation(AWhere));
    return manager;
}

IKWClientSiteManagerPtr TKWSiteConnection::SiteMgr(TCallerLocation AWhere) {
    std::lock_guard<std::recursive_mutex> guard(FManagersLock);
    auto& slot = FManagers[size_t(TKWSiteManagerKind::SiteMgr)];
    // Once Disconnect has begun no new manager is made, since it would hold the connection again
    // after its slot was released. The lock is held from the test to the store, so two threads
    // cannot each make one.
    if (!slot && !FDisconnecting.load()) {
        TKWSiteManagerFactory factory = FactoryOf(TKWSiteManagerKind::SiteMgr);
        TKWSiteConnectionCommonBaseComponents common;
        slot = factory ? factory(IKWSiteConnectionPtr(this), common)
                       : IPtr<IInterface>(kw::Create<TKWClientSiteManager, IKWClientSiteManager>(IKWSiteConnectionPtr(this)));
    }
    auto site = QueryInterfacePtr<IKWClientSiteManager>(slot);
    if (!site) throw EKWSiteConnection("ClientSiteComponent unavailable at " + ProcNameFromLocation(AWhere));
    return site;
}

IKWClientSecurityManagerPtr TKWSiteConnection::SecurityMgr(TCallerLocation AWhere) {
    auto manager = QueryInterfacePtr<IKWClientSecurityManager>(ManagerOrNone(TKWSiteManagerKind::SecurityMgr));
    if (!manager) throw EKWSiteConnection("ClientSiteComponent unavailable at " + ProcNameFromLocation(AWhere));
    return manager;
}

IKWClientDomainManagerPtr TKWSiteConnection::DomainMgr(TCallerLocation AWhere) {
    auto manager = QueryInterfacePtr<IKWClientDomainManager>(ManagerOrNone(TKWSiteManagerKind::DomainMgr));
    if (!manager) throw EKWSiteConnection("ClientSiteComponent unavailable at " + ProcNameFromLocation(AWhere));
    return manager;
}

IPtr<IInterface> TKWSiteConnection::SoundManager() { return ManagerOrNone(TKWSiteManagerKind::SoundManager); }

// ---------------------------------------------------------------------------------------------
// Disconnect

void TKWSiteConnection::Disconnect() {
    DebugPrintProcBegin();
    // Whatever state the links are in: managers and components hold this connection until they
    // are released here, a lost primary server included.
    if (FDisconnecting.exchange(true)) {
        DebugPrintProcMsg("Already disconnected from site.");
    } else {
        for (const auto& component : ComponentsCopy()) {
            try {
                // Components are told first, while the managers and the server links still exist
                // and can be used for a last call.
                component->BeforeDisconnect();
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
        for (TKWSiteManagerKind kind : KWSiteManagerReleaseOrder) {
            IPtr<IInterface> released;
            {
                std::lock_guard<std::recursive_mutex> guard(FManagersLock);
                released = std::move(FManagers[size_t(kind)]);
                FManagers[size_t(kind)] = nullptr;
            }
            released = nullptr;  // outside the lock: a manager's last release may call back
        }
        IKWClientSiteComponentArray components;
        {
            std::lock_guard<std::recursive_mutex> guard(FSiteComponentsLock);
            components.swap(FSiteComponents);
        }
        components.clear();
        std::vector<std::pair<TGUID, IKWServerConnectionPtr>> servers;
        {
            std::lock_guard<std::recursive_mutex> guard(FServerConnectionsLock);
            servers.swap(FServerConnections);
        }
        // Last connected, first closed. The links close only after the managers and components
        // have been released, and a failure on one does not keep the others open.
        for (auto it = servers.rbegin(); it != servers.rend(); ++it) {
            try {
                if (IKWConnectionPtr connection = it->second->GetConnection()) connection->Disconnect();
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
        // Releasing the last reference runs TKWServerConnection's destructor, which gives the
        // connection back to the communication system.
        servers.clear();
    }
    DebugPrintProcEnd();
}

IKWDataPtr TKWSiteConnection::GetDebugData() {
    IKWDataPtr data = TKWInterfacedObject::GetDebugData();
    data->WriteGUID("ServerID", GetPrimaryServerID());
    data->WriteText("LoginName", FLoginName);
    data->WriteBoolean("UseExternalAddresses", FUseExternalAddresses.load());
    data->WriteBoolean("Disconnecting", FDisconnecting.load());
    IKWDataPtr components = data->WriteKWData("SiteComponents");
    for (const auto& component : ComponentsCopy()) components->WriteKWData(component->GetComponentID(), component->GetDebugData());
    return data;
}

}  // namespace kw

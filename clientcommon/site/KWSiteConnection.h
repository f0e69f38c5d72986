#pragma once
// The client's connection to one site: logs in to one server (the primary server), joins the
// site there and learns its ID, servers and their addresses, opens further logged-in server
// connections on demand, routes registered-procedure calls to the primary server or to a given
// server, switches to another server when the primary one is lost, and owns one instance of every
// client manager of the site.
//
// The seventeen managers are made through a process-wide factory table, in a fixed order, and
// released in another fixed order on Disconnect. The table knows the site's own three managers
// from the start; the makers of the others are installed from above (InstallSiteManagerFactories,
// clientcommon/managers/KWSiteManagerFactories.h): a kind without a maker stays empty. Site connection and managers hold each other;
// only Disconnect breaks that cycle, so every owner disconnects a site connection before dropping it.
//
// Threads and locks. Any thread may call: the application's threads call the registered
// procedures (through the managers), the link reader threads run the session-lost handler
// (OnSessionLost, through the login session of a server connection), the connection manager's
// worker runs ChangePrimaryServerIfNecessary after a link closed, and the worker pool runs the
// components' AfterConnected. Site change events reach the main thread only (the connection
// manager posts them). The order, outer first:
//   FPrimaryChangeLock -> the server's own lock (FServerConnectionLocks[id]) ->
//   the server connection's lock (TKWServerConnection::FLock, in its login) ->
//   the leaves: FServerConnectionsLock, FServerAddressesLock, FManagersLock, FSiteComponentsLock,
//   FPrimaryServerIDLock, FCommonLock, FOnServerDisconnectLock, FServerConnectionLocksLock.
// A leaf is held only to read or swap its list: no call into a server connection, a manager, a
// component or a handler runs under one (the session-lost handler takes FServerConnectionsLock
// while its server connection may hold FLock, which is why a leaf must never wrap FLock), and
// what a leaf releases (managers, components) is released after it. The recursive ones:
//   FPrimaryChangeLock and a server's own lock: a new primary's login joins the site, and the
//   join's registered-procedure call comes back to ChangePrimaryServerIfNecessary and
//   GetAliveServerConnection of that same server on the same thread;
//   FManagersLock: SiteMgr makes the site manager under it and the manager's construction asks
//   the site connection for managers again;
//   FServerConnectionsLock: a failed Create clears the list under it, and a server connection's
//   last release can end its login, whose session-lost handler looks the list up again;
//   FSiteComponentsLock: AttachComponent drops a replaced component under it, and a component's
//   last release may ask for the components again;
//   FServerAddressesLock: no member takes it twice today; it stays recursive like its neighbours
//   and, as a leaf, waits on no other lock while held.

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientcommon/site/KWClientSiteComponent.h"
#include "clientcommon/site/KWServerConnection.h"
#include "clientcommon/site/KWSiteCommon.h"
#include "common/KWAsync.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWSiteConnection, KWException);
KW_DECLARE_EXCEPTION(EKWUnsupportedServerVersion, EKWSiteConnection);

class IKWClientSiteManager;
class IKWClientSecurityManager;
class IKWClientDomainManager;
using IKWClientSiteManagerPtr = IPtr<IKWClientSiteManager>;
using IKWClientSecurityManagerPtr = IPtr<IKWClientSecurityManager>;
using IKWClientDomainManagerPtr = IPtr<IKWClientDomainManager>;

// The managers of a site connection, in their creation order.
enum class TKWSiteManagerKind : uint8_t {
    SiteMgr,
    SecurityMgr,
    DomainMgr,
    DeviceMgr,
    CameraMgr,
    FileRepository,
    SoundManager,
    AlarmMgr,
    DeviceIOMgr,
    EventQueryMgr,
    MonitorModuleMgr,
    ViewMgr,
    PlateRecogMgr,
    ClientNotify,
    AudioSourceMgr,
    IntelligentLiveViewMgr,
    ClipStorageMgr,
};
constexpr size_t KWSiteManagerCount = 17;

// The order in which Disconnect lets the managers go.
extern const std::array<TKWSiteManagerKind, KWSiteManagerCount> KWSiteManagerReleaseOrder;

using TKWServerDisconnectEvent = std::function<void(const TGUID& ASiteID, const TGUID& AServerID)>;
using TKWServerConnectionArray = std::vector<IKWServerConnectionPtr>;
using TKWOnPostWorkingMessage = std::function<void(int32_t AMessage, void* AParam)>;


// The record a site connection is made from.
struct TKWSiteConnectorDescriptor {
    std::atomic<bool>* FConnectingCancelled = nullptr;
    std::shared_ptr<TWinEvent> FConnectEvent;
    TKWNetworkAddress FNetworkAddress;
    std::string FConnectLoginName;
    TPasswordWithText FConnectPassword;
    TKWOnPostWorkingMessage FOnPostWorkingMessage;
    IKWSiteConnectionPtr FSiteConnection;
};

// Shared services handed to a site connection.
struct TKWSiteConnectionCommonBaseComponents {
    IPtr<IInterface> EventMonitoring;
};

class IKWDisconnectable : public virtual IInterface {
public:
    KW_IID("{75C15970-5C80-46B1-8522-CEC096A4E607}");
    virtual void Disconnect() = 0;
};

class IKWSiteConnection : public virtual IKWInterface {
public:
    KW_IID("{AFD429E0-7DA2-484B-B222-A52C99148ACF}");
    virtual TGUID GetSiteID() = 0;
    virtual std::string GetDisplayName() = 0;
    virtual std::string GetDescription() = 0;
    virtual std::string GetLoginName() = 0;
    virtual TGUID GetMasterServerID() = 0;
    virtual TGUID GetPrimaryServerID() = 0;
    virtual TKWServerFeatures GetPrimaryServerFeatures() = 0;
    virtual bool GetUseExternalAddresses() = 0;
    virtual void SetUseExternalAddresses(bool AValue) = 0;
    virtual TKWServerDisconnectEvent GetOnServerDisconnect() = 0;
    virtual void SetOnServerDisconnect(TKWServerDisconnectEvent AOnServerDisconnect) = 0;
    virtual int32_t GetServerCount() = 0;
    virtual std::string GetServerName(const TGUID& AServerID) = 0;
    virtual std::string GetServerNames(const std::vector<TGUID>& AServerIDs) = 0;
    virtual TKWNetworkAddress GetServerAddress(const TGUID& AServerID) = 0;
    virtual TKWNetworkAddress GetServerAddress(const TGUID& AServerID, bool AUseExternalAddress) = 0;
    virtual TKWServerConnectionArray GetServerConnections() = 0;
    virtual std::vector<TGUID> GetServerIDs() = 0;
    virtual IKWServerConnectionPtr GetPrimaryServerConnection() = 0;
    virtual TKWNetworkAddress GetPrimaryServerConnectionAddress() = 0;
    virtual IKWServerConnectionPtr GetAliveServerConnection(const TGUID& AServerID) = 0;
    virtual void AttachComponent(const IKWClientSiteComponentPtr& ASiteComponent) = 0;
    virtual void DeleteCommonBaseComponents() = 0;
    virtual void AsyncCallComponentsAfterConnected() = 0;
    virtual void CallComponentsAfterConnected() = 0;
    virtual void OnComponentNotification(const std::string& AComponentID, const std::string& ACommand,
                                         const IKWDataPtr& AData) = 0;
    virtual IKWClientSiteManagerPtr SiteMgr(TCallerLocation AWhere = TCallerLocation::Current()) = 0;
    virtual IKWClientSecurityManagerPtr SecurityMgr(TCallerLocation AWhere = TCallerLocation::Current()) = 0;
    virtual IKWClientDomainManagerPtr DomainMgr(TCallerLocation AWhere = TCallerLocation::Current()) = 0;
    // Any manager by kind (the managers not built yet come from the factory table); none raises.
    virtual IPtr<IInterface> Manager(TKWSiteManagerKind AKind, TCallerLocation AWhere = TCallerLocation::Current()) = 0;
    // The sound manager as it is (none after Disconnect).
    virtual IPtr<IInterface> SoundManager() = 0;
    virtual IKWDataPtr CallRegisteredProc(const std::string& AComponentID, const std::string& AProcName,
                                          const IKWDataPtr& AData, int32_t ATimeoutInSeconds) = 0;
    virtual IKWDataPtr CallRegisteredProc(const TGUID& AServerID, const std::string& AComponentID,
                                          const std::string& AProcName, const IKWDataPtr& AData,
                                          int32_t ATimeoutInSeconds) = 0;
    virtual IKWDataPtr CallCompressedRegisteredProc(const std::string& AComponentID, const std::string& AProcName,
                                                    const IKWDataPtr& AData, int32_t ATimeoutInSeconds) = 0;
    virtual IKWDataPtr CallCompressedRegisteredProc(const TGUID& AServerID, const std::string& AComponentID,
                                                    const std::string& AProcName, const IKWDataPtr& AData,
                                                    int32_t ATimeoutInSeconds) = 0;
    virtual void LoadSiteInfoFromKWData(const IKWDataPtr& AData) = 0;
    virtual IKWSessionPtr CreateSession(const TGUID& AServerID, const std::string& AKey,
                                        TKWSessionDisconnectEvent AOnDisconnect, TKWSessionRequestEvent AOnRequest,
                                        TKWSessionDatagramEvent AOnDatagram, const std::string& ASessionThreadName) = 0;
    virtual bool Connected() = 0;
    virtual void ChangePrimaryServerIfNecessary() = 0;
    virtual bool CheckRight(const std::string& ARightID) = 0;
    virtual bool CheckRights(const std::vector<std::string>& ARightIDs) = 0;
};
using TKWSiteConnectionArray = std::vector<IKWSiteConnectionPtr>;

// Makes one manager for a site connection; none leaves its place empty.
using TKWSiteManagerFactory = std::function<IPtr<IInterface>(const IKWSiteConnectionPtr& ASiteConnection,
                                                             const TKWSiteConnectionCommonBaseComponents& ACommon)>;
// Installs the maker of one kind of manager (an empty one removes it); returns the previous one.
// The site, security and domain managers are installed from the start.
TKWSiteManagerFactory SetSiteManagerFactory(TKWSiteManagerKind AKind, TKWSiteManagerFactory AFactory);

// Raising and lowering the process-wide wait-cursor counter (the SDK never shows the hourglass).
void DisableWaitCursor();
void EnableWaitCursor();

class TKWSiteConnection : public TKWInterfacedObject, public IKWSiteConnection, public IKWDisconnectable {
    KW_INTERFACES(TKWInterfacedObject, IKWSiteConnection, IKWDisconnectable)
public:
    // Connects, logs in, joins the site and makes the managers; raises on failure and leaves
    // nothing behind.
    static IKWSiteConnectionPtr Create(const TKWSiteConnectorDescriptor& ADescriptor);
    static IKWSiteConnectionPtr Create(const TKWNetworkAddress& ANetworkAddress, const std::string& ALoginName,
                                       const TPasswordWithText& APassword, TKWClientType AClientType,
                                       const TKWSiteConnectorDescriptor* ADescriptor = nullptr,
                                       const TKWSiteConnectionCommonBaseComponents& ACommon = {});
    ~TKWSiteConnection() override;

    TGUID GetSiteID() override;
    std::string GetDisplayName() override;
    std::string GetDescription() override;
    std::string GetLoginName() override { return FLoginName; }
    TGUID GetMasterServerID() override;
    TGUID GetPrimaryServerID() override;
    TKWServerFeatures GetPrimaryServerFeatures() override;
    bool GetUseExternalAddresses() override { return FUseExternalAddresses.load(); }
    void SetUseExternalAddresses(bool AValue) override { FUseExternalAddresses.store(AValue); }
    TKWServerDisconnectEvent GetOnServerDisconnect() override;
    void SetOnServerDisconnect(TKWServerDisconnectEvent AOnServerDisconnect) override;
    int32_t GetServerCount() override;
    std::string GetServerName(const TGUID& AServerID) override;
    std::string GetServerNames(const std::vector<TGUID>& AServerIDs) override;
    TKWNetworkAddress GetServerAddress(const TGUID& AServerID) override {
        return GetServerAddress(AServerID, FUseExternalAddresses.load());
    }
    TKWNetworkAddress GetServerAddress(const TGUID& AServerID, bool AUseExternalAddress) override;
    TKWServerConnectionArray GetServerConnections() override;
    std::vector<TGUID> GetServerIDs() override;
    IKWServerConnectionPtr GetPrimaryServerConnection() override;
    TKWNetworkAddress GetPrimaryServerConnectionAddress() override;
    IKWServerConnectionPtr GetAliveServerConnection(const TGUID& AServerID) override;
    void AttachComponent(const IKWClientSiteComponentPtr& ASiteComponent) override;
    void DeleteCommonBaseComponents() override;
    void AsyncCallComponentsAfterConnected() override;
    void CallComponentsAfterConnected() override;
    void OnComponentNotification(const std::string& AComponentID, const std::string& ACommand,
                                 const IKWDataPtr& AData) override;
    IKWClientSiteManagerPtr SiteMgr(TCallerLocation AWhere = TCallerLocation::Current()) override;
    IKWClientSecurityManagerPtr SecurityMgr(TCallerLocation AWhere = TCallerLocation::Current()) override;
    IKWClientDomainManagerPtr DomainMgr(TCallerLocation AWhere = TCallerLocation::Current()) override;
    IPtr<IInterface> Manager(TKWSiteManagerKind AKind, TCallerLocation AWhere = TCallerLocation::Current()) override;
    IPtr<IInterface> SoundManager() override;
    IKWDataPtr CallRegisteredProc(const std::string& AComponentID, const std::string& AProcName, const IKWDataPtr& AData,
                                  int32_t ATimeoutInSeconds) override;
    IKWDataPtr CallRegisteredProc(const TGUID& AServerID, const std::string& AComponentID, const std::string& AProcName,
                                  const IKWDataPtr& AData, int32_t ATimeoutInSeconds) override;
    IKWDataPtr CallCompressedRegisteredProc(const std::string& AComponentID, const std::string& AProcName,
                                            const IKWDataPtr& AData, int32_t ATimeoutInSeconds) override;
    IKWDataPtr CallCompressedRegisteredProc(const TGUID& AServerID, const std::string& AComponentID,
                                            const std::string& AProcName, const IKWDataPtr& AData,
                                            int32_t ATimeoutInSeconds) override;
    void LoadSiteInfoFromKWData(const IKWDataPtr& AData) override;
    IKWSessionPtr CreateSession(const TGUID& AServerID, const std::string& AKey, TKWSessionDisconnectEvent AOnDisconnect,
                                TKWSessionRequestEvent AOnRequest, TKWSessionDatagramEvent AOnDatagram,
                                const std::string& ASessionThreadName) override;
    bool Connected() override;
    void ChangePrimaryServerIfNecessary() override;
    bool CheckRight(const std::string& ARightID) override;
    bool CheckRights(const std::vector<std::string>& ARightIDs) override;
    void Disconnect() override;
    IKWDataPtr GetDebugData() override;

    // What the communication log keeps of a request's data: nothing of a request that carries
    // passwords, and no secret item of any other.
    static IKWDataPtr LoggedRequestData(const std::string& AProcName, const IKWDataPtr& AData);

private:
    TKWSiteConnection(const std::string& ALoginName, const TPasswordWithText& APassword, TKWClientType AClientType,
                      const TKWSiteConnectionCommonBaseComponents& ACommon);
    void Open(const TKWNetworkAddress& ANetworkAddress, const TKWSiteConnectorDescriptor* ADescriptor);
    void Join(TKWClientType AClientType, const IKWServerConnectionPtr& AServerConnection, bool ANotifyReconnected);
    void LoginChain(const IKWServerConnectionPtr& AServerConnection);
    void CreateManagers();
    void DecideExternalAddresses(const TKWNetworkAddress& AConnectedAddress);
    void LoadServerAddresses(const IKWDataPtr& AData);
    IKWSessionPtr GetAliveSession(const TGUID& AServerID);
    IKWDataPtr SendRegisteredProc(const IKWSessionPtr& ASession, const std::string& ACommand,
                                  const std::string& AComponentID, const std::string& AProcName,
                                  const IKWDataPtr& AData, int32_t ATimeoutInSeconds);
    void OnSessionLost(const IKWSessionPtr& ASession, const IKWServerConnection* AServerConnection);
    IKWClientSiteComponentArray ComponentsCopy();
    IPtr<IInterface> ManagerOrNone(TKWSiteManagerKind AKind);

    // Lets the session-lost handler outlive this object safely: a handler counts itself in under
    // the lock and runs outside it (a server connection may call it while holding its own lock,
    // which the handler takes too); the destructor waits for the handlers that run.
    struct TAliveToken {
        std::mutex Lock;
        std::condition_variable Idle;
        TKWSiteConnection* Owner;
        int Running = 0;
    };

    TKWClientType FClientType;
    std::mutex FPrimaryServerIDLock;
    TGUID FPrimaryServerID;
    std::string FLoginName;
    TPasswordWithText FPassword;
    std::atomic<bool> FUseExternalAddresses{false};
    std::recursive_mutex FServerConnectionsLock;
    std::vector<std::pair<TGUID, IKWServerConnectionPtr>> FServerConnections;
    std::mutex FServerConnectionLocksLock;
    std::map<TGUID, std::shared_ptr<std::recursive_mutex>> FServerConnectionLocks;
    std::recursive_mutex FServerAddressesLock;
    std::vector<std::pair<TGUID, TKWServerAddress>> FServerAddresses;
    std::mutex FCommonLock;
    TKWSiteConnectionCommonBaseComponents FCommonBaseComponents;
    std::recursive_mutex FSiteComponentsLock;
    std::vector<IKWClientSiteComponentPtr> FSiteComponents;
    IKWAsyncMethodCounterPtr FThreadCounter;
    std::recursive_mutex FPrimaryChangeLock;
    std::atomic<bool> FDisconnecting{false};
    std::recursive_mutex FManagersLock;
    std::array<IPtr<IInterface>, KWSiteManagerCount> FManagers;
    std::mutex FOnServerDisconnectLock;
    TKWServerDisconnectEvent FOnServerDisconnect;
    std::shared_ptr<TAliveToken> FAlive;
};

}  // namespace kw

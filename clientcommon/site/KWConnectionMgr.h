#pragma once
// The connection manager: the one object of a process through which the client reaches its
// sites. It keeps the site connections keyed by site ID, knows the primary one, holds the root of
// the domain tree, connects on demand to further sites of the domain, routes registered-procedure
// calls and session requests, reports site changes to subscribers on the main thread, and
// watches the communication system's connections so that a site whose primary server drops can
// switch to another server.

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "clientcommon/transport/KWClientStreamReader.h"
#include "clientcommon/site/KWDomainCommon.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "common/KWAsync.h"

namespace kw {

class IKWConnectionManager : public virtual IKWInterface {
public:
    KW_IID("{83E23671-4600-4BD4-9543-B0E7177ED3BD}");
    virtual IKWSiteConnectionPtr GetPrimarySiteConnection() = 0;
    virtual void SetPrimarySiteConnection(const IKWSiteConnectionPtr& ASiteConnection) = 0;
    virtual std::string GetLoginName() = 0;
    virtual TPasswordWithText GetPassword() = 0;
    virtual IKWDomainSitePtr GetRootSite() = 0;
    virtual bool GetConnected() = 0;
    virtual void AddNewSiteConnectionToList(const IKWSiteConnectionPtr& ASiteConnection, bool ACallComponentRefreshAsync) = 0;
    virtual void DeleteSiteConnectionFromList(const IKWSiteConnectionPtr& ASiteConnection) = 0;
    virtual bool MultiSiteConnection() = 0;
    virtual TKWSiteConnectionArray GetSiteConnections() = 0;
    virtual IKWSiteConnectionPtr GetSiteConnection(const TGUID& ASiteID) = 0;
    virtual IKWSiteConnectionPtr GetAliveSiteConnection(const TGUID& ASiteID) = 0;
    virtual IKWDataPtr CallRegisteredProc(const TGUID& ASiteID, const TGUID& AServerID, const std::string& AComponentID,
                                          const std::string& AProcName, const IKWDataPtr& AData,
                                          int32_t ATimeoutInSeconds) = 0;
    virtual IKWDataPtr CallRegisteredProc(const TGUID& ASiteID, const std::string& AComponentID,
                                          const std::string& AProcName, const IKWDataPtr& AData,
                                          int32_t ATimeoutInSeconds) = 0;
    virtual void RefreshDomainTree() = 0;
    virtual void NotifySiteChangeEvent(const TGUID& ASiteID, TKWSiteChangeEventAction AAction) = 0;
    // Returns the subscription's handle; a second subscription of the same handle raises.
    virtual void SubscribeSiteChangeEvent(const void* AOwner, TKWSiteChangeEvent AEvent,
                                          TCallerLocation AWhere = TCallerLocation::Current()) = 0;
    virtual void UnsubscribeSiteChangeEvent(const void* AOwner) = 0;
    virtual IKWSiteConnectionPtr ConnectToSite(const TGUID& ASiteID) = 0;
    virtual void DisconnectFromSite(const TGUID& ASiteID) = 0;
    virtual void Disconnect() = 0;
    virtual IKWSessionPtr CreateSession(const TGUID& ASiteID, const TGUID& AServerID, const std::string& AKey,
                                        TKWSessionDisconnectEvent AOnDisconnect, TKWSessionRequestEvent AOnRequest,
                                        TKWSessionDatagramEvent AOnDatagram, const std::string& ASessionThreadName) = 0;
};
using IKWConnectionManagerPtr = IPtr<IKWConnectionManager>;

KW_DECLARE_EXCEPTION(EKWConnectionManager, KWException);

class TKWConnectionManager : public TKWInterfacedObject, public IKWConnectionManager {
    KW_INTERFACES(TKWInterfacedObject, IKWConnectionManager)
public:
    // Progress codes of a connect.
    static constexpr int32_t wmNewPass = 100;
    static constexpr int32_t wmAttempt = 101;
    static constexpr int32_t wmPassNumber = 102;
    static constexpr int32_t wmCountdown = 103;

    struct TErrorRetryRec {
        std::string FErrorMessage;
        int32_t FSeconds = 0;
    };

    TKWConnectionManager();
    ~TKWConnectionManager() override;

    static void SetClientType(TKWClientType AClientType) { kw::SetClientType(AClientType); }

    IKWSiteConnectionPtr GetPrimarySiteConnection() override;
    void SetPrimarySiteConnection(const IKWSiteConnectionPtr& ASiteConnection) override;
    std::string GetLoginName() override { return FLoginName; }
    TPasswordWithText GetPassword() override { return FPassword; }
    IKWDomainSitePtr GetRootSite() override;
    bool GetConnected() override;
    void AddNewSiteConnectionToList(const IKWSiteConnectionPtr& ASiteConnection, bool ACallComponentRefreshAsync) override;
    void DeleteSiteConnectionFromList(const IKWSiteConnectionPtr& ASiteConnection) override;
    bool MultiSiteConnection() override;
    TKWSiteConnectionArray GetSiteConnections() override;
    IKWSiteConnectionPtr GetSiteConnection(const TGUID& ASiteID) override;
    IKWSiteConnectionPtr GetAliveSiteConnection(const TGUID& ASiteID) override;
    IKWDataPtr CallRegisteredProc(const TGUID& ASiteID, const TGUID& AServerID, const std::string& AComponentID,
                                  const std::string& AProcName, const IKWDataPtr& AData, int32_t ATimeoutInSeconds) override;
    IKWDataPtr CallRegisteredProc(const TGUID& ASiteID, const std::string& AComponentID, const std::string& AProcName,
                                  const IKWDataPtr& AData, int32_t ATimeoutInSeconds) override;
    void RefreshDomainTree() override;
    void NotifySiteChangeEvent(const TGUID& ASiteID, TKWSiteChangeEventAction AAction) override;
    void SubscribeSiteChangeEvent(const void* AOwner, TKWSiteChangeEvent AEvent,
                                  TCallerLocation AWhere = TCallerLocation::Current()) override;
    void UnsubscribeSiteChangeEvent(const void* AOwner) override;
    IKWSiteConnectionPtr ConnectToSite(const TGUID& ASiteID) override;
    void DisconnectFromSite(const TGUID& ASiteID) override;
    void Disconnect() override;
    IKWSessionPtr CreateSession(const TGUID& ASiteID, const TGUID& AServerID, const std::string& AKey,
                                TKWSessionDisconnectEvent AOnDisconnect, TKWSessionRequestEvent AOnRequest,
                                TKWSessionDatagramEvent AOnDatagram, const std::string& ASessionThreadName) override;
    IKWDataPtr GetDebugData() override;

    // The connect-retry settings (a descendant or a host may set them).
    void SetRetrySettings(bool ATryOtherServersIfFailed, int32_t ARetryCount, int32_t ASecondsBetweenAttempts);
    void SetLogin(const std::string& ALoginName, const TPasswordWithText& APassword);

    // The connect routine: passes over the addresses as the retry settings say.
    virtual void ConnectSiteConnection(const std::vector<TKWNetworkAddress>& AAddresses,
                                       IKWSiteConnectionPtr& ASiteConnection);

protected:
    // Hooks of a user interface; empty here.
    virtual void PostWorkingMessage(int32_t, void*) {}
    virtual void ProcessWorkingMessages() {}
    virtual void SetWorkingCancelHandler(std::function<void()>) {}
    virtual void RaiseCannotConnect();
    // Makes one site connection (a test may replace how).
    virtual IKWSiteConnectionPtr CreateSiteConnection(const TKWSiteConnectorDescriptor& ADescriptor);
    // Waits between passes (a test may replace the sleep).
    virtual void SleepMs(uint32_t AMilliseconds);

private:
    struct TSubscriber {
        const void* Owner;
        TKWSiteChangeEvent Event;
    };
    void DisconnectSiteConnection(const IKWSiteConnectionPtr& ASiteConnection);
    void OnConnectionChange(const IKWConnectionPtr& AConnection, TKWCommAction AAction, TKWConnectionStatus AStatus);
    void ProcessConnectionChanges();
    std::vector<TSubscriber> SubscribersCopy();

    std::string FLoginName;
    TPasswordWithText FPassword;
    std::recursive_mutex FSiteConnectionsLock;
    std::vector<std::pair<TGUID, IKWSiteConnectionPtr>> FSiteConnections;
    std::mutex FRootSiteLock;
    IKWDomainSitePtr FRootSite;
    std::mutex FSubscribersLock;
    std::vector<TSubscriber> FSubscribedSiteChangeEvents;
    std::atomic<bool> FConnected{false};
    std::atomic<bool> FConnectingCancelled{false};
    std::mutex FPrimaryLock;
    IKWSiteConnectionPtr FPrimarySiteConnection;
    std::atomic<bool> FTryOtherServersIfFailed{false};
    std::atomic<int32_t> FRetryCount{0};
    std::atomic<int32_t> FSecondsBetweenAttempts{0};
    std::recursive_mutex FLock;
    IKWAsyncMethodCounterPtr FThreadCounter;
    std::mutex FConnectionChangesLock;
    std::deque<IKWConnectionPtr> FConnectionChanges;
    bool FConnectionChangesPending = false;
    // Links that reached csConnected: only their end is a lost primary server. A connect attempt
    // that fails is its caller's to handle; taken as a loss, with every server down, each failed
    // attempt on the next primary would start the next change at once, without end.
    std::set<const IKWConnection*> FConnectedLinks;
    std::shared_ptr<TKWCommunicationSystem> FCommunicationSystem;
    int FConnectionChangeHandlerID = 0;
};

// The process-wide connection manager; the SDK's entry object makes it once.
extern IKWConnectionManagerPtr DefaultConnectionManager;

// Stream-reader sessions through the site connections of a connection manager.
class TKWConnectionManagerStreamSessionCreator : public TKWInterfacedObject, public IKWStreamSessionCreator {
    KW_INTERFACES(TKWInterfacedObject, IKWStreamSessionCreator)
public:
    explicit TKWConnectionManagerStreamSessionCreator(const IKWConnectionManagerPtr& AManager) : FManager(AManager) {}
    IKWSessionPtr CreateSession(const TGUID& ASiteID, const TGUID& AServerID, const std::string& AKey,
                                TKWSessionDisconnectEvent AOnDisconnect, TKWSessionRequestEvent AOnRequest,
                                TKWSessionDatagramEvent AOnDatagram, const std::string& ASessionThreadName) override {
        return FManager->CreateSession(ASiteID, AServerID, AKey, std::move(AOnDisconnect), std::move(AOnRequest),
                                       std::move(AOnDatagram), ASessionThreadName);
    }

private:
    IKWConnectionManagerPtr FManager;
};

}  // namespace kw

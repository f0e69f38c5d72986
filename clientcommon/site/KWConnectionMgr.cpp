/*
 * Connects, lists, looks up and disconnects the client's sites and tells subscribers about each
 * step. Calls for a site go through GetAliveSiteConnection, which connects a site that is not
 * listed; ConnectToSite finds its addresses in the tree kept by RefreshDomainTree, so that tree
 * must be there first. Attempts run on workers while the caller waits, events are queued to the
 * main thread, and link changes are handled by one worker at a time. Where locks nest, FLock comes
 * before FSiteConnectionsLock, and the primary and root site locks come last.
 */
#include "clientcommon/site/KWConnectionMgr.h"

#include <algorithm>
#include <thread>

#include "clientcommon/site/KWClientSiteMgr.h"
#include "common/KWDebugOutput.h"
#include "common/KWProcess.h"
#include "common/KWStrings.h"
#include "platform/Format.h"
#include "platform/MainThread.h"

namespace kw {

IKWConnectionManagerPtr DefaultConnectionManager;

TKWConnectionManager::TKWConnectionManager()
    : FThreadCounter(NewAsyncMethodCounter(INFINITE)), FCommunicationSystem(HoldCommunicationSystem()) {
    DebugPrintClassProcedure();
    // The handler captures a plain pointer to the manager, so the destructor has to unregister it
    // before the members go away.
    if (FCommunicationSystem)
        FConnectionChangeHandlerID = FCommunicationSystem->RegisterConnectionChangeEvent(
            [this](const IKWConnectionPtr& AConnection, TKWCommAction AAction, TKWConnectionStatus AStatus) {
                OnConnectionChange(AConnection, AAction, AStatus);
            });
}

TKWConnectionManager::~TKWConnectionManager() {
    DebugPrintClassProcedure();
    // The system this manager registered with, held since then: the last reference may be let go
    // on a worker thread while the main thread ends the process-wide system.
    if (FCommunicationSystem && FConnectionChangeHandlerID)
        FCommunicationSystem->UnregisterConnectionChangeEvent(FConnectionChangeHandlerID);
    // Must come after the unregistering: from then on no new worker is started, and this waits for
    // the one that may still be using the manager.
    FThreadCounter->WaitFor();
    CallAndLogErrors([this] { Disconnect(); });  // nothing may leave a destructor
}

// Used by the next ConnectSiteConnection, which reads the retry count and the wait once at its
// start; a change during a connect leaves its passes as they are.
void TKWConnectionManager::SetRetrySettings(bool ATryOtherServersIfFailed, int32_t ARetryCount,
                                            int32_t ASecondsBetweenAttempts) {
    FTryOtherServersIfFailed = ATryOtherServersIfFailed;
    // A negative count would skip the loop over the passes, so not even the first attempt would be
    // made. With 0 there is one pass and no retry. The seconds need no such limit, because zero or
    // less just leaves out the countdown.
    FRetryCount = std::max(0, ARetryCount);
    FSecondsBetweenAttempts = ASecondsBetweenAttempts;
}

// Both are copied into the descriptor of each attempt. No lock guards them, so set them before a
// connect starts.
void TKWConnectionManager::SetLogin(const std::string& ALoginName, const TPasswordWithText& APassword) {
    FLoginName = ALoginName;
    FPassword = APassword;
}

IKWSiteConnectionPtr TKWConnectionManager::GetPrimarySiteConnection() {
    std::lock_guard<std::mutex> guard(FPrimaryLock);
    return FPrimarySiteConnection;
}

void TKWConnectionManager::SetPrimarySiteConnection(const IKWSiteConnectionPtr& ASiteConnection) {
    std::lock_guard<std::mutex> guard(FPrimaryLock);
    FPrimarySiteConnection = ASiteConnection;
}

IKWDomainSitePtr TKWConnectionManager::GetRootSite() {
    std::lock_guard<std::mutex> guard(FRootSiteLock);
    return FRootSite;
}

// Becomes true when a site is added to the list and false in Disconnect. Removing the last site
// from the list does not change it.
bool TKWConnectionManager::GetConnected() { return FConnected.load(); }

// Lists the site under the ID it reports itself, then lets its components do their work after
// connecting. Without ACallComponentRefreshAsync that work is finished when this returns.
void TKWConnectionManager::AddNewSiteConnectionToList(const IKWSiteConnectionPtr& ASiteConnection,
                                                      bool ACallComponentRefreshAsync) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    {
        std::lock_guard<std::recursive_mutex> list(FSiteConnectionsLock);
        TGUID siteID = ASiteConnection->GetSiteID();
        // Keeps one entry per site ID: a new connection takes the place of the old one and goes to
        // the end of the list.
        std::erase_if(FSiteConnections, [&](const auto& e) { return e.first == siteID; });
        FSiteConnections.emplace_back(siteID, ASiteConnection);
    }
    // The list lock is already released here, so lookups from other threads do not wait for the
    // components. FLock is still held; being recursive, it lets a component on this thread call
    // back into methods that take it.
    FConnected = true;
    if (ACallComponentRefreshAsync)
        ASiteConnection->AsyncCallComponentsAfterConnected();
    else
        ASiteConnection->CallComponentsAfterConnected();
}

// Matches the connection itself, not its ID, so a newer connection to the same site stays listed.
// When the list runs empty, the primary connection is cleared too.
void TKWConnectionManager::DeleteSiteConnectionFromList(const IKWSiteConnectionPtr& ASiteConnection) {
    std::lock_guard<std::recursive_mutex> list(FSiteConnectionsLock);
    std::erase_if(FSiteConnections, [&](const auto& e) { return e.second == ASiteConnection; });
    if (FSiteConnections.empty()) SetPrimarySiteConnection(nullptr);
}

// True as soon as one site is listed, whether or not it is connected at the moment.
bool TKWConnectionManager::MultiSiteConnection() {
    std::lock_guard<std::recursive_mutex> list(FSiteConnectionsLock);
    return !FSiteConnections.empty();
}

// Leaves out listed sites that are not connected now. GetSiteConnection makes no such check and
// can return one of them.
TKWSiteConnectionArray TKWConnectionManager::GetSiteConnections() {
    TKWSiteConnectionArray result;
    std::lock_guard<std::recursive_mutex> list(FSiteConnectionsLock);
    for (const auto& entry : FSiteConnections)
        if (entry.second->Connected()) result.push_back(entry.second);
    return result;
}

IKWSiteConnectionPtr TKWConnectionManager::GetSiteConnection(const TGUID& ASiteID) {
    std::lock_guard<std::recursive_mutex> list(FSiteConnectionsLock);
    for (const auto& entry : FSiteConnections)
        if (entry.first == ASiteID) return entry.second;
    return nullptr;
}

// A listed site is returned as it is, without a new connect.
IKWSiteConnectionPtr TKWConnectionManager::GetAliveSiteConnection(const TGUID& ASiteID) {
    if (IKWSiteConnectionPtr listed = GetSiteConnection(ASiteID)) return listed;
    ConnectToSite(ASiteID);
    // Looks the site up again by the requested ID. If the server reported another ID, the
    // connection is listed under that one, so this finds nothing and the call fails.
    if (IKWSiteConnectionPtr listed = GetSiteConnection(ASiteID)) return listed;
    throw EKWConnectionManager("Cannot connect to site.");
}

IKWDataPtr TKWConnectionManager::CallRegisteredProc(const TGUID& ASiteID, const TGUID& AServerID,
                                                    const std::string& AComponentID, const std::string& AProcName,
                                                    const IKWDataPtr& AData, int32_t ATimeoutInSeconds) {
    return GetAliveSiteConnection(ASiteID)->CallRegisteredProc(AServerID, AComponentID, AProcName, AData, ATimeoutInSeconds);
}

IKWDataPtr TKWConnectionManager::CallRegisteredProc(const TGUID& ASiteID, const std::string& AComponentID,
                                                    const std::string& AProcName, const IKWDataPtr& AData,
                                                    int32_t ATimeoutInSeconds) {
    return GetAliveSiteConnection(ASiteID)->CallRegisteredProc(AComponentID, AProcName, AData, ATimeoutInSeconds);
}

// Replaces the root site with the tree from the primary site's domain manager. Without a primary
// connection the root is cleared, and ConnectToSite then throws "No root site."
void TKWConnectionManager::RefreshDomainTree() {
    IKWSiteConnectionPtr primary = GetPrimarySiteConnection();
    if (!primary) {
        std::lock_guard<std::mutex> guard(FRootSiteLock);
        FRootSite = nullptr;
        return;
    }
    IKWDataPtr answer;
    // The remote call is made before FLock is taken, so a slow answer does not block the other
    // users of that lock. A failure is logged and leaves the answer null.
    if (primary->Connected()) {
        try {
            answer = primary->CallRegisteredProc("DomainManager", "GetSites", nullptr, KWCommDefaultTimeoutInSeconds);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    std::lock_guard<std::recursive_mutex> guard(FLock);
    IKWDomainSitePtr root;
    try {
        if (answer) root = CreateDomainSite(answer);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    try {
        // Fallback when there is no answer or it cannot be read: a root made from the primary's
        // own ID, name and description, so that the primary site can still be found. If this fails
        // as well, the root becomes null.
        if (!root) root = CreateDomainSite(primary->GetSiteID(), TGUID{}, primary->GetDisplayName(), primary->GetDescription());
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    std::lock_guard<std::mutex> rootGuard(FRootSiteLock);
    FRootSite = root;
}

// ---------------------------------------------------------------------------------------------
// Site change events

std::vector<TKWConnectionManager::TSubscriber> TKWConnectionManager::SubscribersCopy() {
    std::lock_guard<std::mutex> guard(FSubscribersLock);
    return FSubscribedSiteChangeEvents;
}

// An owner is the key of its subscription and can have just one; a second call with the same owner
// throws. The test and the insertion share one lock, so two threads cannot both pass the test.
void TKWConnectionManager::SubscribeSiteChangeEvent(const void* AOwner, TKWSiteChangeEvent AEvent, TCallerLocation AWhere) {
    if (!AOwner || !AEvent) throw EKWConnectionManager("Assertion failed: SiteChangeEvent not assigned.");
    std::lock_guard<std::mutex> guard(FSubscribersLock);
    for (const auto& s : FSubscribedSiteChangeEvents)
        if (s.Owner == AOwner)
            throw EKWConnectionManager(Format("SiteChangeEvent already subscribed: %s.", {ProcNameFromLocation(AWhere)}));
    FSubscribedSiteChangeEvents.push_back({AOwner, std::move(AEvent)});
}

// An owner that is not subscribed is no error; a null owner is.
void TKWConnectionManager::UnsubscribeSiteChangeEvent(const void* AOwner) {
    if (!AOwner) throw EKWConnectionManager("Assertion failed: SiteChangeEvent not assigned.");
    std::lock_guard<std::mutex> guard(FSubscribersLock);
    std::erase_if(FSubscribedSiteChangeEvents, [&](const TSubscriber& s) { return s.Owner == AOwner; });
}

// Returns at once; the handlers run later on the main thread. Nothing is sent once the application
// is terminating.
void TKWConnectionManager::NotifySiteChangeEvent(const TGUID& ASiteID, TKWSiteChangeEventAction AAction) {
    if (ApplicationTerminated()) return;
    std::vector<TSubscriber> subscribers = SubscribersCopy();
    // The closure carries the copied subscribers and not the manager, so it can run after the
    // manager is gone. It holds no lock, which lets a handler subscribe or unsubscribe from inside
    // the event.
    QueueOnMainThread([subscribers, ASiteID, AAction] {
        auto deliver = [&](TKWSiteChangeEventAction AWhat) {
            for (const auto& s : subscribers) {
                // Caught for each subscriber, so one that throws does not keep the event from the
                // rest.
                try {
                    s.Event(ASiteID, AWhat);
                } catch (const std::exception& e) {
                    DebugPrintProcException(e);
                }
            }
        };
        deliver(AAction);
        // A connect is delivered as two events. With subscribers A and B the order is A connected,
        // B connected, A reconnected, B reconnected.
        if (AAction == scConnected) deliver(scReconnected);
    });
}

// ---------------------------------------------------------------------------------------------
// Connecting

void TKWConnectionManager::RaiseCannotConnect() { throw EKWConnectionManager("Cannot connect to site."); }

IKWSiteConnectionPtr TKWConnectionManager::CreateSiteConnection(const TKWSiteConnectorDescriptor& ADescriptor) {
    return TKWSiteConnection::Create(ADescriptor);
}

void TKWConnectionManager::SleepMs(uint32_t AMilliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds));
}

// Returns the listed connection if there is one, else connects and lists a new one. The site must
// be in the domain tree even when it is already listed, because the tree is searched first.
IKWSiteConnectionPtr TKWConnectionManager::ConnectToSite(const TGUID& ASiteID) {
    IKWDomainSitePtr root = GetRootSite();
    if (!root) throw EKWConnectionManager("No root site.");
    IKWDomainSitePtr site = root->GetSite(ASiteID);
    if (!site) throw EKWConnectionManager("Invalid SiteID.");
    if (IKWSiteConnectionPtr listed = GetSiteConnection(ASiteID)) return listed;
    // The list lock is not held across the connect: callers of other sites must not wait behind it.
    NotifySiteChangeEvent(ASiteID, scBeforeConnect);
    IKWSiteConnectionPtr connection;
    try {
        ConnectSiteConnection(site->GetExternalAddresses(), connection);
    } catch (...) {
        // Pairs with scBeforeConnect, so subscribers hear of the failure before the caller gets
        // the exception.
        NotifySiteChangeEvent(ASiteID, scFailedToConnect);
        throw;
    }
    // Searched by the ID the new connection reports, since that is the ID it would be listed
    // under.
    if (IKWSiteConnectionPtr raced = GetSiteConnection(connection->GetSiteID())) {
        // Another caller connected the same site meanwhile: keep the listed one.
        if (auto d = connection.Query<IKWDisconnectable>()) d->Disconnect();
        return raced;
    }
    // Synchronous, so the components have finished before scConnected is queued.
    AddNewSiteConnectionToList(connection, false);
    if (connection->GetSiteID() != ASiteID) DebugPrintProcMsgFmt("SiteID changed.", {});
    // Carries the reported ID. If site A was asked for and the server says it is B, subscribers
    // get scBeforeConnect for A and scConnected for B.
    NotifySiteChangeEvent(connection->GetSiteID(), scConnected);
    return connection;
}

// Tries the addresses in up to retry count + 1 passes and puts the first connection made into
// ASiteConnection. Each attempt runs on a worker while this thread waits for it.
void TKWConnectionManager::ConnectSiteConnection(const std::vector<TKWNetworkAddress>& AAddresses,
                                                 IKWSiteConnectionPtr& ASiteConnection) {
    // Reset here so that a cancel of an earlier connect does not stop this one.
    FConnectingCancelled = false;
    const int32_t retryCount = FRetryCount.load();
    const int32_t seconds = FSecondsBetweenAttempts.load();
    const size_t count = AAddresses.size();
    TErrorRetryRec record;
    std::vector<size_t> indexes;
    // Pass 0 is the first try and the others are retries: a retry count of 2 gives passes 0, 1 and
    // 2.
    for (int32_t pass = 0; pass <= retryCount; ++pass) {
        if (pass > 0) {
            PostWorkingMessage(wmNewPass, nullptr);
            PostWorkingMessage(wmPassNumber, reinterpret_cast<void*>(static_cast<intptr_t>(pass)));
            // With 5 seconds the record shows 5, 4, 3, 2, 1. Each second is slept in ten steps of
            // 100 ms, so working messages are still handled promptly during the wait.
            for (int32_t left = seconds; left >= 1; --left) {
                ProcessWorkingMessages();
                record.FSeconds = left;
                PostWorkingMessage(wmCountdown, &record);
                for (int step = 0; step < 10; ++step) {
                    SleepMs(100);
                    ProcessWorkingMessages();
                }
            }
        }
        if (count == 0) break;
        if (FTryOtherServersIfFailed.load()) {
            // Builds a random order by putting each new index at a random place among those
            // already there. For three addresses and random places 0, 0, 1 the list grows from 0
            // to 1, 0 and then to 1, 2, 0.
            for (size_t k = 1; k <= count; ++k)
                indexes.insert(indexes.begin() + static_cast<ptrdiff_t>(RandomIndex(k)), k - 1);
        } else {
            // One random address per pass, so a retry may pick a different server or the same one
            // again.
            indexes.push_back(RandomIndex(count));
        }
        while (!indexes.empty()) {
            PostWorkingMessage(wmAttempt, nullptr);
            ProcessWorkingMessages();
            auto descriptor = std::make_shared<TKWSiteConnectorDescriptor>();
            // The attempt gets a pointer to the flag, so the cancel handler set below reaches it
            // while it is running.
            descriptor->FConnectingCancelled = &FConnectingCancelled;
            descriptor->FConnectEvent = std::make_shared<TWinEvent>(true, false);
            descriptor->FNetworkAddress = AAddresses[indexes.front()];
            descriptor->FConnectLoginName = FLoginName;
            descriptor->FConnectPassword = FPassword;
            descriptor->FOnPostWorkingMessage = [this](int32_t AMessage, void* AParam) { PostWorkingMessage(AMessage, AParam); };
            SetWorkingCancelHandler([this] { FConnectingCancelled = true; });
            // Carries the worker's exception to this thread, where it is thrown again. It is
            // shared because the worker may outlive this call if the wait below ends with an
            // exception.
            auto failure = std::make_shared<std::exception_ptr>();
            IPtr<IKWConnectionManager> self(this);
            CallMethodAsync([self, this, descriptor, failure]() mutable {
                // Whatever is thrown must be caught here: the event has to be set after a failure
                // too, or the caller would wait forever.
                try {
                    descriptor->FSiteConnection = CreateSiteConnection(*descriptor);
                } catch (...) {
                    *failure = std::current_exception();
                }
                // The caller alone holds the manager and the attempt once it is woken: a caller
                // that lets go of the manager then ends it on its own thread, not on this worker
                // while the process may be exiting.
                std::shared_ptr<TWinEvent> done = descriptor->FConnectEvent;
                self = nullptr;
                descriptor = nullptr;
                failure = nullptr;
                // Set through the local pointer, which keeps the event alive even if the caller
                // drops its descriptor as soon as it wakes.
                done->SetEvent();
            });
            for (;;) {
                // The short timeout lets the main thread handle its messages about every 30 ms, so
                // the user interface keeps responding during a connect. Other threads simply wait
                // again.
                uint32_t rc = WaitForSingleObject(*descriptor->FConnectEvent, 30);
                if (rc == WAIT_OBJECT_0) break;
                if (rc != WAIT_TIMEOUT) throw EKWConnectionManager("Connector event error");
                if (IsMainThread()) ProcessMessages();
            }
            try {
                // From here a failure of the worker is treated like one raised on this thread, by
                // the handler below.
                if (*failure) std::rethrow_exception(*failure);
                ProcessWorkingMessages();
                ASiteConnection = descriptor->FSiteConnection;
                IPtr<IKWConnectionManager> manager(this);
                // Set once the connection exists, so name changes noticed while it was being made
                // raise no event here. The handler holds a reference to the manager, which
                // therefore lives as long as the handler is kept.
                ASiteConnection->SiteMgr()->SetOnSiteNameChange([manager](const TGUID& ASiteID) {
                    manager->NotifySiteChangeEvent(ASiteID, scSiteNameChange);
                });
                return;
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
                ProcessWorkingMessages();
                // Takes the failed address out of this pass, so the next attempt uses the one
                // behind it.
                indexes.erase(indexes.begin());
                // An unsupported server version ends the connect at once, even with retries left.
                if (pass == retryCount || dynamic_cast<const EKWUnsupportedServerVersion*>(&e)) throw;
                // Kept in the record that the countdown posts, so the wait before the next pass
                // can show why the last attempt failed.
                record.FErrorMessage = e.what();
            }
        }
    }
    RaiseCannotConnect();
}

// ---------------------------------------------------------------------------------------------
// Disconnecting

void TKWConnectionManager::DisconnectSiteConnection(const IKWSiteConnectionPtr& ASiteConnection) {
    // A site whose servers are all lost is disconnected all the same: its events go out and
    // what it holds is released.
    TGUID siteID = ASiteConnection->GetSiteID();
    // A site that lost its site component has no name left to print.
    std::string name;
    try {
        name = ASiteConnection->GetDisplayName();
    } catch (const EKWSiteConnection&) {
    }
    DebugPrintProcParams({name, siteID.ToString()});
    // The ID was read before the disconnect, so both events name the same site whatever the
    // connection can still tell afterwards.
    NotifySiteChangeEvent(siteID, scBeforeDisconnect);
    if (auto disconnectable = ASiteConnection.Query<IKWDisconnectable>()) disconnectable->Disconnect();
    NotifySiteChangeEvent(siteID, scDisconnected);
}

// Disconnects one site other than the primary, which is refused. A site that is not listed is just
// logged.
void TKWConnectionManager::DisconnectFromSite(const TGUID& ASiteID) {
    IKWSiteConnectionPtr primary = GetPrimarySiteConnection();
    if (primary && primary->GetSiteID() == ASiteID) throw EKWConnectionManager("Cannot disconnect from primary connection.");
    IKWSiteConnectionPtr connection;
    {
        std::lock_guard<std::recursive_mutex> list(FSiteConnectionsLock);
        for (auto it = FSiteConnections.begin(); it != FSiteConnections.end(); ++it)
            if (it->first == ASiteID) {
                // Taken off the list under the lock and disconnected after its release, so lookups
                // do not wait for the disconnect and no longer find the site.
                connection = it->second;
                FSiteConnections.erase(it);
                break;
            }
    }
    if (connection)
        DisconnectSiteConnection(connection);
    else
        DebugPrint(Format("Cannot disconnect from unavailable siteconnection: %s).", {ASiteID.ToString()}));
}

void TKWConnectionManager::Disconnect() {
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        // A second call ends here, so the destructor can call this again after an explicit
        // disconnect without repeating the events.
        if (!FConnected.load()) return;
        FConnected = false;
        SetPrimarySiteConnection(nullptr);
        std::lock_guard<std::mutex> root(FRootSiteLock);
        FRootSite = nullptr;
    }
    DebugPrintClassProcedure();
    std::vector<std::pair<TGUID, IKWSiteConnectionPtr>> snapshot;
    {
        std::lock_guard<std::recursive_mutex> list(FSiteConnectionsLock);
        // Works on a copy, because a disconnect may itself change the list through
        // DeleteSiteConnectionFromList, and the lock is not held while a site shuts down.
        snapshot = FSiteConnections;
    }
    for (const auto& entry : snapshot) {
        DisconnectSiteConnection(entry.second);
        std::lock_guard<std::recursive_mutex> list(FSiteConnectionsLock);
        // Removed only after its disconnect, so the site can still be looked up while it is
        // shutting down.
        std::erase_if(FSiteConnections, [&](const auto& e) { return e.first == entry.first; });
    }
}

IKWSessionPtr TKWConnectionManager::CreateSession(const TGUID& ASiteID, const TGUID& AServerID, const std::string& AKey,
                                                  TKWSessionDisconnectEvent AOnDisconnect, TKWSessionRequestEvent AOnRequest,
                                                  TKWSessionDatagramEvent AOnDatagram, const std::string& ASessionThreadName) {
    IKWSiteConnectionPtr connection = GetSiteConnection(ASiteID);
    if (!connection) {
        ConnectToSite(ASiteID);
        connection = GetSiteConnection(ASiteID);
    }
    // Null when the site is still not listed under the requested ID, for instance because the
    // server reported another one. GetAliveSiteConnection throws in that case; a failed connect
    // throws here too.
    if (!connection) return nullptr;
    return connection->CreateSession(AServerID, AKey, std::move(AOnDisconnect), std::move(AOnRequest), std::move(AOnDatagram),
                                     ASessionThreadName);
}

// ---------------------------------------------------------------------------------------------
// Connection changes

void TKWConnectionManager::OnConnectionChange(const IKWConnectionPtr& AConnection, TKWCommAction AAction,
                                              TKWConnectionStatus AStatus) {
    std::lock_guard<std::mutex> guard(FConnectionChangesLock);
    // Remembers that this link was up. ProcessConnectionChanges acts just on links noted here, so
    // one that never got connected does not start a change of primary server.
    if (AAction == caStatusChanged && AStatus == csConnected) FConnectedLinks.insert(AConnection.Get());
    // A link already waiting is not queued twice, since the worker reads its current status and
    // not the one reported here.
    if (std::find(FConnectionChanges.begin(), FConnectionChanges.end(), AConnection) == FConnectionChanges.end())
        FConnectionChanges.push_back(AConnection);
    // The running worker will take the new entry. It clears this flag under the same lock under
    // which it finds the queue empty, so no entry is left behind without a worker.
    if (FConnectionChangesPending) return;
    FConnectionChangesPending = true;
    // Counted, not referenced: this handler may run while the manager is being destroyed, and
    // the destructor waits for the counter once the handler is unregistered.
    CallMethodAsync([this] { ProcessConnectionChanges(); }, FThreadCounter);
}

void TKWConnectionManager::ProcessConnectionChanges() {
    for (;;) {
        IKWConnectionPtr connection;
        {
            std::lock_guard<std::mutex> guard(FConnectionChangesLock);
            if (FConnectionChanges.empty()) {
                FConnectionChangesPending = false;
                return;
            }
            connection = FConnectionChanges.front();
            FConnectionChanges.pop_front();
        }
        // Read outside the lock. A link that has come back by now is skipped.
        TKWConnectionStatus status = connection->GetStatus();
        if (status != csDisconnected && status != csDisconnecting) continue;
        {
            std::lock_guard<std::mutex> guard(FConnectionChangesLock);
            // The erase makes each loss count once. If a link reports disconnecting and later
            // disconnected, the first removes the entry and the second finds none and is skipped.
            if (FConnectedLinks.erase(connection.Get()) == 0) continue;
        }
        // Links close as the process ends: nobody is left to use a new primary server.
        if (ProcessExiting()) continue;
        for (const auto& site : GetSiteConnections()) {
            // Caught per site, so a failed change of server in one site does not keep the others
            // from being checked.
            try {
                IKWServerConnectionPtr primary = site->GetPrimaryServerConnection();
                // Just the sites whose primary server used the lost link need another one; the
                // loss of a secondary link changes nothing here.
                if (primary && primary->GetConnection() == connection) site->ChangePrimaryServerIfNecessary();
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
    }
}

// Lists the sites that are connected now, each under its ID. The login name is written, the
// password is not.
IKWDataPtr TKWConnectionManager::GetDebugData() {
    IKWDataPtr data = TKWInterfacedObject::GetDebugData();
    data->WriteBoolean("Connected", FConnected.load());
    data->WriteText("LoginName", FLoginName);
    data->WriteBoolean("TryOtherServersIfFailed", FTryOtherServersIfFailed.load());
    data->WriteInteger("RetryCount", FRetryCount.load());
    data->WriteInteger("SecondsBetweenAttempts", FSecondsBetweenAttempts.load());
    if (IKWDomainSitePtr root = GetRootSite()) data->WriteKWData("RootSite", root->GetDebugData());
    IKWDataPtr sites = data->WriteKWData("SiteConnections");
    for (const auto& connection : GetSiteConnections()) sites->WriteKWData(connection->GetSiteID().ToString(), connection->GetDebugData());
    return data;
}

}  // namespace kw

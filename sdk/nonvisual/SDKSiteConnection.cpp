#include "sdk/nonvisual/SDKSiteConnection.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "clientcommon/live/KWClientVideoMonitoring.h"
#include "clientcommon/managers/KWClientAlarmManager.h"
#include "clientcommon/managers/KWClientCameraMgr.h"
#include "clientcommon/managers/KWClientDeviceMgr.h"
#include "clientcommon/managers/KWEventMonitoring.h"
#include "clientcommon/managers/KWSiteManagerFactories.h"
#include "clientcommon/playback/KWClientPlaybackMgrBase.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/transport/KWCommunication.h"
#include "clientcommon/transport/KWCommunicationErrors.h"
#include "clientcommon/transport/KWStreamReader.h"
#include "common/KWDebugOptions.h"
#include "common/KWException.h"
#include "common/KWProcess.h"
#include "common/KWThreadPool.h"
#include "common/crypto/KWCrypto.h"
#include "common/crypto/KWCryptoOpenSSL.h"
#include "platform/CodePage.h"
#include "platform/ComObj.h"
#include "platform/Format.h"
#include "platform/Thread.h"
#include "sdk/nonvisual/SDKAlarmManager.h"
#include "sdk/nonvisual/SDKAudioSources.h"
#include "sdk/nonvisual/SDKDevices.h"
#include "sdk/nonvisual/SDKExportManager.h"
#include "sdk/nonvisual/SDKPlateLists.h"
#include "sdk/nonvisual/SDKPlayback.h"
#include "sdk/nonvisual/SDKPlaybackThread.h"
#include "sdk/nonvisual/SDKVideoSources.h"
#include "sdk/nonvisual/SDKViews.h"

namespace kw::sdk {

namespace {

// ---------------------------------------------------------------- process-wide services

struct TServices {
    // One start or stop at a time; taken before Lock. Lock itself is held only to read or change
    // the members, and never while the live monitoring stops, whose frame callbacks may be
    // calling the getters.
    std::mutex Changing;
    std::mutex Lock;
    bool ExitHandlerRegistered = false;
    bool CommunicationSystem = false;
    bool ConnectThread = false;
    IKWConnectionManagerPtr ConnectionManager;
    IPtr<TKWEventMonitoring> EventMonitoring;
    IPtr<TKWClientVideoMonitoring> VideoMonitoring;
    IKWClientPlaybackManagerBasePtr PlaybackManager;
};

TServices& Services() {
    // Lives to the end of the process: the exit handler and late releases still reach it.
    static TServices* services = new TServices;
    return *services;
}

// The server refused the login name or password (locally raised or reported by the server).
bool IsLoginRefusal(const std::exception& AError) {
    if (dynamic_cast<const EKWCommLoginFailed*>(&AError)) return true;
    const auto* remote = dynamic_cast<const EKWRemoteKWException*>(&AError);
    return remote && remote->RemoteClassName() == "EKWCommLoginFailed";
}

// Stops reconnecting first: the links closing under the stop must not log in again.
// Why a connect failed, in a user's words, from what the server answered. Its refusal does not
// tell a wrong password from an unknown user, so neither does the text.
std::string ConnectFailureCause(const std::exception& AError) {
    const auto* remote = dynamic_cast<const EKWRemoteKWException*>(&AError);
    const auto* coded = dynamic_cast<const KWException*>(&AError);
    if (IsLoginRefusal(AError)) {
        // The server's code for a directory account whose password it did not get.
        if (coded && coded->MessageCode() == 0x6001A) return "the server refused the login: it needs the password";
        return "wrong user name or password (the server refused the login)";
    }
    if (const auto* refused = dynamic_cast<const EKWCommConnectFailedWithReason*>(&AError))
        return "refused by the server: " + refused->Reason();
    if (dynamic_cast<const EKWCommConnectFailed*>(&AError))
        return std::string("no server to connect to (") + AError.what() + ")";
    if (dynamic_cast<const EKWCommTimeout*>(&AError)) return std::string("the server did not answer in time (") + AError.what() + ")";
    if (dynamic_cast<const EKWUnsupportedServerVersion*>(&AError)) return "the server's version is not supported";
    if (remote) return "refused by the server: " + remote->RemoteMessage();
    return AError.what();
}

void StopFreedMemoryReturn();

// Run as the process ends or the library unloads (an exit handler of the library's own).
void StopServicesAtExit() {
    MarkProcessExiting();
    StopSDKServices();
    // With nothing of the library in use the threads that served it end too, and are joined: at
    // the process's end this runs before OpenSSL's exit handler, so what OpenSSL keeps for each of
    // those threads is still freed as the thread ends (threads ended at the library's end, after
    // it, would leave it behind). With objects still alive the process is ending under them, and
    // their threads are left to it.
    if (!TComServer::ModuleInUse()) {
        TKWThreadPool::Default().EndIdleWorkers(std::chrono::seconds(10));
        JoinUnjoinedThreads(std::chrono::seconds(5));
    }
}

// The site components never show a wait cursor inside the SDK.
[[maybe_unused]] const bool WaitCursorDisabled = (DisableWaitCursor(), true);

}  // namespace

void StartSDKServices() {
    TServices& s = Services();
    std::lock_guard changing(s.Changing);
    std::unique_lock lock(s.Lock);
    if (!s.ExitHandlerRegistered) {
        // Read once, at the first start: KW_SDK_LOG_DIR switches on the debug file and the
        // communication log for a bug report.
        CallAndLogErrors([] { TKWDebugOptions::LoadFromEnvironment(); });
        // OpenSSL first: exit handlers run last-registered first, so the services stop while
        // the library their logins encrypt with is still there.
        InitCryptoLibrary();
        // A static object's end, not std::atexit: that one can be taken over (ThreadSanitizer
        // does) and then belongs to the process, which would call it after an unload.
        static struct TServicesEnd {
            ~TServicesEnd() { StopServicesAtExit(); }
        } servicesEnd;
        s.ExitHandlerRegistered = true;
    }
    if (s.ConnectionManager && s.EventMonitoring && s.VideoMonitoring && s.PlaybackManager) return;
    InitMessagesHandler();
    if (!s.CommunicationSystem) {
        InitCommunicationSystem(false);
        s.CommunicationSystem = true;
    }
    // The SDK's site connections hold every client manager.
    InstallSiteManagerFactories();
    if (!s.ConnectionManager) {
        TKWConnectionManager::SetClientType(ctSDK);
        s.ConnectionManager = Create<TKWConnectionManager, IKWConnectionManager>();
        DefaultConnectionManager = s.ConnectionManager;
    }
    if (!s.ConnectThread) {
        InitStreamReaderConnectThread();
        s.ConnectThread = true;
    }
    if (!s.EventMonitoring) {
        IPtr<TKWEventMonitoring> monitoring = Create<TKWClientEventMonitoring, TKWEventMonitoring>(s.ConnectionManager, false);
        monitoring->Start();
        // Site connections of the SDK bring no monitoring of their own: their alarm managers use this one.
        SetDefaultEventMonitoring(monitoring);
        s.EventMonitoring = monitoring;
    }
    if (!s.VideoMonitoring) {
        IPtr<TKWClientVideoMonitoring> monitoring(Create<TKWClientVideoMonitoring>(s.ConnectionManager));
        // Outside the services lock, as its stop (the changing lock keeps other starts out).
        lock.unlock();
        monitoring->Start();
        lock.lock();
        s.VideoMonitoring = monitoring;
    }
    if (!s.PlaybackManager) {
        // 100 events and 3 key groups in cache, no local sound.
        s.PlaybackManager = OnPlaybackThread([&] {
            return Create<TKWClientPlaybackManagerBase, IKWClientPlaybackManagerBase>(s.ConnectionManager, 100, 3, false);
        });
    }
}

void StopSDKServices() {
    TServices& s = Services();
    std::lock_guard changing(s.Changing);
    IPtr<TKWClientVideoMonitoring> videoMonitoring;
    {
        std::lock_guard lock(s.Lock);
        // The playback manager's window belongs to the playback thread: it goes there, then the thread.
        if (s.PlaybackManager) {
            IKWClientPlaybackManagerBasePtr manager = std::move(s.PlaybackManager);
            CallAndLogErrors([&] { OnPlaybackThread([&] { manager = nullptr; }); });
        }
        StopSDKPlaybackThread();
        if (s.ConnectThread) StopStreamReaderConnectThread();
        if (s.EventMonitoring) s.EventMonitoring->Stop();
        videoMonitoring = std::move(s.VideoMonitoring);
    }
    // Outside the services lock: its threads end here, and a frame callback still running may ask
    // for a service. Its sessions end while the connections they run on are still there.
    if (videoMonitoring) videoMonitoring->Stop();
    videoMonitoring = nullptr;
    std::lock_guard lock(s.Lock);
    if (s.ConnectThread) {
        FreeStreamReaderConnectThread();
        s.ConnectThread = false;
    }
    if (s.ConnectionManager && DefaultConnectionManager == s.ConnectionManager) DefaultConnectionManager = nullptr;
    s.ConnectionManager = nullptr;
    if (s.EventMonitoring) {
        SetDefaultEventMonitoring(nullptr);
        s.EventMonitoring = nullptr;
    }
    // Last: its threads end with it, before the process's own objects go.
    if (s.CommunicationSystem) {
        DoneCommunicationSystem();
        s.CommunicationSystem = false;
    }
    StopFreedMemoryReturn();
}

IPtr<IKWConnectionManager> SDKConnectionManager() {
    std::lock_guard lock(Services().Lock);
    return Services().ConnectionManager;
}

IPtr<IKWVideoMonitoring> SDKVideoMonitoring() {
    std::lock_guard lock(Services().Lock);
    return Services().VideoMonitoring;
}

IPtr<IKWClientPlaybackManagerBase> SDKPlaybackManager() {
    std::lock_guard lock(Services().Lock);
    return Services().PlaybackManager;
}

IPtr<IKWEventMonitoring> SDKEventMonitoring() {
    std::lock_guard lock(Services().Lock);
    return Services().EventMonitoring;
}

TPasswordWithText SDKPasswordRecord(const std::string& APassword) {
    return {AnsiToUtf8(TKWRMD160::Process(Utf8ToAnsi(APassword))), APassword, ""};
}

// ---------------------------------------------------------------- the connector

TSiteConnector::TSiteConnector() { StartSDKServices(); }

HRESULT TSiteConnector::Connect(BSTR IP, LONG TCPPort, BSTR LoginName, BSTR Password, ISiteConnection2** Connection) {
    return ComGet(Connection, [&] {
        ComPtr<TSiteConnection> connection =
            ComNew<TSiteConnection>(BStrToUtf8(IP), TCPPort, BStrToUtf8(LoginName), BStrToUtf8(Password));
        // A failure releases the half-built connection, which lets go of what it built.
        connection->DoReconnect();
        return ComPtr<ISiteConnection2>(connection.Get());
    });
}

namespace {
// A connection's end frees at once what it and its threads held. The C allocator keeps those
// pages in its per-thread arenas and the next connection's threads reuse them only in part, so
// each reconnect left its share resident; giving the free pages back keeps an application that
// reconnects for days at the memory of one connection.
//
// The pages are given back on a thread of their own once no connect has run for a second: a
// connect that follows a disconnect at once (a reconnect, a program going from site to site)
// reuses the freed pages instead of faulting in fresh ones the trim took away, and the trim then
// gives back what it left. The thread ends once it has trimmed, and is joined by the next request
// or by the services' stop (the library's unload among them).
class TFreedMemoryReturn {
public:
    static TFreedMemoryReturn& Instance() {
        // Lives to the end of the process: a trim may still be due as it exits.
        static TFreedMemoryReturn* instance = new TFreedMemoryReturn;
        return *instance;
    }

    void Request() {
        std::unique_lock lock(FLock);
        FPending = true;
        FDue = std::max(FDue, std::chrono::steady_clock::now() + cQuiet);
        if (FRunning) return;
        // The last thread has ended its loop; what is left of it ends at once.
        std::thread ended = std::move(FThread);
        lock.unlock();
        if (ended.joinable()) ended.join();
        lock.lock();
        if (FRunning || !FPending) return;
        try {
            FThread = std::thread([this] { Run(); });
            FRunning = true;
        } catch (const std::system_error&) {
            // No thread to be had: trim here and now.
            FPending = false;
            lock.unlock();
            Trim();
        }
    }

    // Ends the thread without its trim (the process or the library is going).
    void Stop() {
        std::unique_lock lock(FLock);
        FPending = false;
        FWake.notify_all();
        std::thread running = std::move(FThread);
        lock.unlock();
        if (running.joinable()) running.join();
    }

    // While a connect runs, and for a second after it, no trim starts.
    void ConnectBegins() {
        std::lock_guard lock(FLock);
        ++FConnecting;
    }
    void ConnectEnds() {
        std::lock_guard lock(FLock);
        --FConnecting;
        FDue = std::max(FDue, std::chrono::steady_clock::now() + cQuiet);
        FWake.notify_all();
    }

private:
    static constexpr std::chrono::seconds cQuiet{1};

    static void Trim() {
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
    }

    void Run() {
        std::unique_lock lock(FLock);
        while (FPending) {
            if (FConnecting > 0)
                FWake.wait(lock);
            else if (std::chrono::steady_clock::now() < FDue)
                FWake.wait_until(lock, FDue);
            else {
                FPending = false;
                lock.unlock();
                Trim();
                lock.lock();
            }
        }
        FRunning = false;
    }

    std::mutex FLock;
    std::condition_variable FWake;
    std::thread FThread;
    int FConnecting = 0;
    bool FPending = false;
    bool FRunning = false;
    std::chrono::steady_clock::time_point FDue;
};

void StopFreedMemoryReturn() { TFreedMemoryReturn::Instance().Stop(); }

// Marks a connect in progress for the trim above.
struct TConnectInProgress {
    TConnectInProgress() { TFreedMemoryReturn::Instance().ConnectBegins(); }
    ~TConnectInProgress() { TFreedMemoryReturn::Instance().ConnectEnds(); }
    TConnectInProgress(const TConnectInProgress&) = delete;
    TConnectInProgress& operator=(const TConnectInProgress&) = delete;
};
}  // namespace

// ---------------------------------------------------------------- the connection

TSiteConnection::TSiteConnection(const std::string& AIP, int32_t ATCPPort, const std::string& ALoginName,
                                 const std::string& APassword) {
    FDescriptor.FNetworkAddress = TKWNetworkAddress(AIP, ATCPPort);
    FDescriptor.FConnectLoginName = ALoginName;
    FDescriptor.FConnectPassword = SDKPasswordRecord(APassword);
}

TSiteConnection::~TSiteConnection() {
    try {
        DoDisconnect();
    } catch (const std::exception& e) {
        DebugPrintProcLnException(e);
    }
}

IKWSiteConnectionPtr TSiteConnection::ClientSiteConnection() {
    std::lock_guard lock(FLock);
    return FSiteConnection;
}

template <class I, class Ex>
HRESULT TSiteConnection::Manager(I** Value, ComPtr<Ex> TManagers::*AField) {
    return ComGet(Value, [&] {
        std::lock_guard lock(FLock);
        return ComPtr<I>((FManagers.*AField).Get());
    });
}

template <class Ex>
void TSiteConnection::Publish(ComPtr<Ex> TManagers::*AField, ComPtr<Ex> AValue) {
    {
        std::lock_guard lock(FLock);
        std::swap(FManagers.*AField, AValue);
    }
    // The previous manager (an export manager kept over a Disconnect) goes outside the lock.
}

HRESULT TSiteConnection::get_LoginName(BSTR* Value) {
    return ComGet(Value, [&] {
        IKWSiteConnectionPtr connection = ClientSiteConnection();
        if (!connection) throw EOleSysError("The site connection is disconnected", E_UNEXPECTED);
        return TBStr(connection->GetLoginName());
    });
}

HRESULT TSiteConnection::get_SiteID(GUID* Value) {
    return ComGet(Value, [&] {
        IKWSiteConnectionPtr connection = ClientSiteConnection();
        if (!connection) throw EOleSysError("The site connection is disconnected", E_UNEXPECTED);
        return connection->GetSiteID();
    });
}

HRESULT TSiteConnection::get_DeviceManager(IDeviceManager** Value) { return Manager(Value, &TManagers::DeviceMgr); }
HRESULT TSiteConnection::get_VideoSourceManager(IVideoSourceManager** Value) {
    return Manager(Value, &TManagers::VideoSourceMgr);
}
HRESULT TSiteConnection::get_AlarmManager(IAlarmManager** Value) { return Manager(Value, &TManagers::AlarmMgr); }
HRESULT TSiteConnection::get_MonitorModuleManager(IMonitorModuleManager** Value) {
    return Manager(Value, &TManagers::MonitorModuleMgr);
}
HRESULT TSiteConnection::get_ViewManager(IViewManager** Value) { return Manager(Value, &TManagers::ViewMgr); }
HRESULT TSiteConnection::get_PlaybackManager(IPlaybackManager** Value) { return Manager(Value, &TManagers::PlaybackMgr); }
HRESULT TSiteConnection::get_ANPRManager(IANPRManager** Value) { return Manager(Value, &TManagers::ANPRMgr); }
HRESULT TSiteConnection::get_ExportManager(IExportManager2** Value) { return Manager(Value, &TManagers::ExportMgr); }
HRESULT TSiteConnection::get_AudioSourceManager(IAudioSourceManager** Value) {
    return Manager(Value, &TManagers::AudioSourceMgr);
}

HRESULT TSiteConnection::Disconnect() {
    LastErrorCall([&] { DoDisconnect(); });
    return S_OK;
}

HRESULT TSiteConnection::Reconnect() {
    return ComCall([&] { DoReconnect(); });
}

void TSiteConnection::DoDisconnect() {
    std::lock_guard operation(FOperationLock);
    TManagers managers;
    {
        std::lock_guard lock(FLock);
        managers = FManagers;
    }
    // The playback manager is released without being disconnected; the export manager stays.
    DisconnectIfAny(managers.DeviceMgr);
    DisconnectIfAny(managers.VideoSourceMgr);
    DisconnectIfAny(managers.AlarmMgr);
    DisconnectIfAny(managers.MonitorModuleMgr);
    DisconnectIfAny(managers.ViewMgr);
    DisconnectIfAny(managers.ANPRMgr);
    DisconnectIfAny(managers.ExportMgr);
    DisconnectIfAny(managers.AudioSourceMgr);
    IKWSiteConnectionPtr connection;
    {
        std::lock_guard lock(FLock);
        const ComPtr<IExportManager2> exportMgr = std::move(FManagers.ExportMgr);
        FManagers = TManagers{};
        FManagers.ExportMgr = exportMgr;
        connection = std::move(FSiteConnection);
    }
    // The managers go first (their client components still attached), then the connection.
    managers = TManagers{};
    if (!connection) return;
    if (IPtr<IKWConnectionManager> manager = SDKConnectionManager()) manager->DeleteSiteConnectionFromList(connection);
    if (IPtr<IKWDisconnectable> d = connection.Query<IKWDisconnectable>()) d->Disconnect();
    connection = nullptr;
    TFreedMemoryReturn::Instance().Request();
}

void TSiteConnection::DoReconnect() {
    std::lock_guard operation(FOperationLock);
    DoDisconnect();
    const TConnectInProgress connecting;
    IPtr<IKWConnectionManager> manager = SDKConnectionManager();
    if (!manager) {
        StartSDKServices();
        manager = SDKConnectionManager();
    }
    IKWSiteConnectionPtr connection;
    try {
        connection = TKWSiteConnection::Create(FDescriptor);
    } catch (const std::exception& e) {
        // The application is told which login failed and why.
        std::string cause = ConnectFailureCause(e);
        while (!cause.empty() && (cause.back() == '.' || cause.back() == '\n' || cause.back() == '\r')) cause.pop_back();
        for (char& c : cause)
            if (c == '\r' || c == '\n') c = ' ';
        throw EKWSiteConnection(Format("Cannot login with username: %s: %s.", {FDescriptor.FConnectLoginName, cause}));
    }
    {
        std::lock_guard lock(FLock);
        FSiteConnection = connection;
    }
    if (!manager->GetPrimarySiteConnection()) manager->SetPrimarySiteConnection(connection);
    // Runs the components' after-connected processing (their first loads) on this thread.
    manager->AddNewSiteConnectionToList(connection, false);
    manager->RefreshDomainTree();

    ComPtr<TDeviceManager> deviceMgr = ComNew<TDeviceManager>(
        connection->Manager(TKWSiteManagerKind::DeviceMgr).Query<IKWClientDeviceManager>());
    Publish<IDeviceManagerEx>(&TManagers::DeviceMgr, deviceMgr.Get());
    ComPtr<TVideoSourceManager> videoSourceMgr = ComNew<TVideoSourceManager>(
        connection->Manager(TKWSiteManagerKind::CameraMgr).Query<IKWClientCameraManager>(), deviceMgr.Get());
    Publish<IVideoSourceManagerEx>(&TManagers::VideoSourceMgr, videoSourceMgr.Get());
    ComPtr<TAlarmManager> alarmMgr = ComNew<TAlarmManager>(
        connection->Manager(TKWSiteManagerKind::AlarmMgr).Query<IKWClientAlarmManager>(), deviceMgr.Get(),
        videoSourceMgr.Get());
    Publish<IAlarmManagerEx>(&TManagers::AlarmMgr, alarmMgr.Get());
    // The managers of views, monitors, playback, plate lists, export and audio sources.
    IKWClientViewMgrPtr viewMgr = connection->Manager(TKWSiteManagerKind::ViewMgr).Query<IKWClientViewMgr>();
    Publish<IViewManager>(&TManagers::ViewMgr, ComNew<TViewManager>(viewMgr).Get());
    Publish<IMonitorModuleManager>(
        &TManagers::MonitorModuleMgr,
        ComNew<TMonitorModuleMgr>(
            connection->Manager(TKWSiteManagerKind::MonitorModuleMgr).Query<IKWMonitorModuleManager>(), viewMgr)
            .Get());
    Publish<IPlaybackManager>(&TManagers::PlaybackMgr,
                              ComNew<TPlaybackManager>(connection->GetSiteID(), alarmMgr.Get(), videoSourceMgr.Get()).Get());
    Publish<IANPRManager>(
        &TManagers::ANPRMgr,
        ComNew<TANPRManager>(
            connection->Manager(TKWSiteManagerKind::PlateRecogMgr).Query<IKWClientPlateRecogManager>())
            .Get());
    Publish<IExportManager2>(&TManagers::ExportMgr, ComNew<TExportManager>(connection->GetSiteID()).Get());
    Publish<IAudioSourceManagerEx>(
        &TManagers::AudioSourceMgr,
        ComNew<TAudioSourceManager>(
            connection->Manager(TKWSiteManagerKind::AudioSourceMgr).Query<IKWClientAudioSourceManager>(),
            deviceMgr.Get())
            .Get());
}

IKWDataPtr TSiteConnection::GetDebugData() {
    IKWDataPtr data = TDebugObject::GetDebugData();
    data->WriteText("LoginName", FDescriptor.FConnectLoginName);
    data->WriteText("IP", FDescriptor.FNetworkAddress.IP);
    data->WriteInteger("TCPPort", FDescriptor.FNetworkAddress.TCPPort);
    return data;
}

}  // namespace kw::sdk

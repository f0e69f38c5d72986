#pragma once
// The application's entry: the SiteConnector starts the process-wide client services once (the
// communication system, the connection manager, the stream-reader connect thread, the event
// monitoring, the live video monitoring and the shared playback manager) and logs in to sites; each SiteConnection owns one
// client-side site connection and the COM managers built over it, which Disconnect drops and
// Reconnect builds anew.

#include <mutex>
#include <string>

#include "clientcommon/site/KWSiteConnection.h"
#include "sdk/nonvisual/SDKBase.h"

namespace kw {
class IKWConnectionManager;
class IKWEventMonitoring;
class IKWVideoMonitoring;
class IKWClientPlaybackManagerBase;
}  // namespace kw

namespace kw::sdk {

// Starts whatever of the process-wide services is not running yet; serialised, so that two
// connectors made at once on two threads start one set. Raises when a service cannot start (a
// later call starts what is still missing).
void StartSDKServices();
// Stops and releases the services (the library's unload; also registered to run at exit).
void StopSDKServices();
// The running services' connection manager and event monitoring (null before the start).
IPtr<IKWConnectionManager> SDKConnectionManager();
IPtr<IKWEventMonitoring> SDKEventMonitoring();
// The live video monitoring every video source subscribes its frames at (null before the start).
IPtr<IKWVideoMonitoring> SDKVideoMonitoring();
// The process's shared playback manager (null before the start). It lives on the SDK's playback
// thread: call it only there (OnPlaybackThread).
IPtr<IKWClientPlaybackManagerBase> SDKPlaybackManager();

// The record a connection logs in with: Hash the RIPEMD-160 digest of the password's 8-bit form
// (held, as every 8-bit string, as its text), PlainText the password, no token.
TPasswordWithText SDKPasswordRecord(const std::string& APassword);

class TSiteConnector final : public TAutoObject, public ISiteConnector {
    KW_DUAL_OBJECT(TAutoObject, ISiteConnector)
    // Starts the services; a failure fails the construction.
    TSiteConnector();

    HRESULT Connect(BSTR IP, LONG TCPPort, BSTR LoginName, BSTR Password, ISiteConnection2** Connection) override;
};

class TSiteConnection final : public TDebugObject, public ISiteConnection2 {
    KW_DUAL_OBJECT(TDebugObject, ISiteConnection2, ISiteConnection)
    TSiteConnection() = default;
    // Disconnected until Reconnect succeeds.
    TSiteConnection(const std::string& AIP, int32_t ATCPPort, const std::string& ALoginName,
                    const std::string& APassword);
    // A connection released without Disconnect is disconnected and leaves the connection manager.
    ~TSiteConnection() override;

    HRESULT get_LoginName(BSTR* Value) override;
    // Never fails: the result is S_OK, the thread's last error 0 or cecUnknownError.
    HRESULT Disconnect() override;
    HRESULT get_DeviceManager(IDeviceManager** Value) override;
    HRESULT get_VideoSourceManager(IVideoSourceManager** Value) override;
    HRESULT Reconnect() override;
    HRESULT get_SiteID(GUID* Value) override;
    HRESULT get_AlarmManager(IAlarmManager** Value) override;
    HRESULT get_MonitorModuleManager(IMonitorModuleManager** Value) override;
    HRESULT get_ViewManager(IViewManager** Value) override;
    HRESULT get_PlaybackManager(IPlaybackManager** Value) override;
    HRESULT get_ANPRManager(IANPRManager** Value) override;
    HRESULT get_ExportManager(IExportManager2** Value) override;
    HRESULT get_AudioSourceManager(IAudioSourceManager** Value) override;
    IKWDataPtr GetDebugData() override;

    // Raise on failure; Reconnect leaves what it built before the failure.
    void DoReconnect();
    void DoDisconnect();
    IKWSiteConnectionPtr ClientSiteConnection();

private:
    struct TManagers {
        ComPtr<IDeviceManagerEx> DeviceMgr;
        ComPtr<IVideoSourceManagerEx> VideoSourceMgr;
        ComPtr<IAlarmManagerEx> AlarmMgr;
        ComPtr<IMonitorModuleManager> MonitorModuleMgr;
        ComPtr<IViewManager> ViewMgr;
        ComPtr<IPlaybackManager> PlaybackMgr;
        ComPtr<IANPRManager> ANPRMgr;
        ComPtr<IExportManager2> ExportMgr;
        ComPtr<IAudioSourceManagerEx> AudioSourceMgr;
    };
    template <class I, class Ex>
    HRESULT Manager(I** Value, ComPtr<Ex> TManagers::*AField);
    template <class Ex>
    void Publish(ComPtr<Ex> TManagers::*AField, ComPtr<Ex> AValue);

    // Reconnect and Disconnect one at a time; the getters only take the fields' lock, so that an
    // event handler asking for a manager never waits for a Disconnect that waits for the handler.
    std::recursive_mutex FOperationLock;
    std::mutex FLock;
    TKWSiteConnectorDescriptor FDescriptor;
    IKWSiteConnectionPtr FSiteConnection;
    TManagers FManagers;
};

}  // namespace kw::sdk

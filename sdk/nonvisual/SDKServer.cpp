#include "sdk/nonvisual/SDKServer.h"

#include <map>
#include <string_view>

#include "platform/ComConnection.h"
#include "sdk/nonvisual/SDKCollections.h"

namespace kw::sdk {

namespace {

// The object classes whose members come with the managers they talk to. Until then their members
// answer E_NOTIMPL; creation, QueryInterface and reference counting are already those of the
// finished classes.

[[noreturn]] void NotAvailable(const char* what) {
    throw EOleSysError(std::string("Not implemented: ") + what, E_NOTIMPL);
}

// A class whose default interface fires events: one connection point that takes one sink.
#define KW_SINGLE_CONNECTION_POINT(SinkIntf)                                                              \
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {                              \
        return ComNotImplemented("IConnectionPointContainer.EnumConnectionPoints", ppEnum);               \
    }                                                                                                     \
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {                          \
        return FConnectionPoint.Find(riid, ppCP);                                                         \
    }                                                                                                     \
                                                                                                          \
private:                                                                                                  \
    TConnectionPoint FConnectionPoint{this, SinkIntf::IID};                                               \
                                                                                                          \
public:

// A refresh without site connection fails in the refresh convention.
#define KW_REFRESH_WITHOUT_SITE(Member, What) \
    HRESULT Member(HRESULT* Result) override { return RefreshCall(Result, [] { NotAvailable(What); }); }

class TSiteConnection final : public TDebugObject, public ISiteConnection2 {
    KW_DUAL_OBJECT(TDebugObject, ISiteConnection2, ISiteConnection)
    KW_NOT_IMPLEMENTED_ISiteConnection2
};

class TSiteConnector final : public TAutoObject, public ISiteConnector {
    KW_DUAL_OBJECT(TAutoObject, ISiteConnector)
    KW_NOT_IMPLEMENTED_ISiteConnector
};

class TDeviceManager final : public TDisconnectable, public IDeviceManagerEx {
    KW_DUAL_OBJECT(TDisconnectable, IDeviceManagerEx, IDeviceManager)
    KW_REFRESH_WITHOUT_SITE(RefreshDevices, "IDeviceManager.RefreshDevices")
    HRESULT get_Devices(IDevices** Value) override { return ComNotImplemented("IDeviceManager.Devices", Value); }
};

class TDevice final : public TDisconnectable, public IDeviceEx {
    KW_DUAL_OBJECT(TDisconnectable, IDeviceEx, IDevice)
    KW_NOT_IMPLEMENTED_IDevice
    IPtr<IKWDevice> GetKWDevice() override { NotAvailable("IDeviceEx.GetKWDevice"); }
    void SetVideoSources(IVideoSourcesEx*) override { NotAvailable("IDeviceEx.SetVideoSources"); }
    void SetAudioSources(IAudioSourcesEx*) override { NotAvailable("IDeviceEx.SetAudioSources"); }
    void SetDetectors(IDetectorsEx*) override { NotAvailable("IDeviceEx.SetDetectors"); }
};

class TVideoSource final : public TDisconnectableDeviceObject, public IVideoSourceEx {
    KW_DUAL_OBJECT(TDisconnectable, IVideoSourceEx, IVideoSource)
    KW_NOT_IMPLEMENTED_IVideoSource
};

class TVideoFrame final : public TDebugObject, public IVideoFrameEx {
    KW_DUAL_OBJECT(TDebugObject, IVideoFrameEx, IVideoFrame)
    KW_NOT_IMPLEMENTED_IVideoFrame
    IPtr<IKWVideoFrame> GetVideoFrame() override { NotAvailable("IVideoFrameEx.GetVideoFrame"); }
};

class TVideoSourceManager final : public TDisconnectable, public IVideoSourceManagerEx, public IConnectionPointContainer {
    KW_DUAL_OBJECT(TDisconnectable, IVideoSourceManagerEx, IVideoSourceManager, IConnectionPointContainer)
    KW_NOT_IMPLEMENTED_IVideoSourceManager
    KW_SINGLE_CONNECTION_POINT(IVideoSourceManagerEvents)
};

class TAlarmManager final : public TDisconnectable, public IAlarmManagerEx, public IConnectionPointContainer {
    KW_DUAL_OBJECT(TDisconnectable, IAlarmManagerEx, IAlarmManager, IConnectionPointContainer)
    KW_REFRESH_WITHOUT_SITE(RefreshDetectors, "IAlarmManager.RefreshDetectors")
    HRESULT get_Detectors(IDetectors** Detectors) override {
        return ComNotImplemented("IAlarmManager.Detectors", Detectors);
    }
    HRESULT SetEventCallback(IAlarmManagerEventCallback*, LONG) override {
        return ComNotImplemented("IAlarmManager.SetEventCallback");
    }
    KW_SINGLE_CONNECTION_POINT(IAlarmManagerEvents)
};

class TEvent final : public TDebugObject, public IEventEx {
    KW_DUAL_OBJECT(TDebugObject, IEventEx, IEvent)
    KW_NOT_IMPLEMENTED_IEvent
};

class TDetector final : public TDisconnectableDeviceObject, public IDetectorEx {
    KW_DUAL_OBJECT(TDisconnectable, IDetectorEx, IDetector)
    KW_NOT_IMPLEMENTED_IDetector
};

class TImage final : public TDebugObject, public IImageEx {
    KW_DUAL_OBJECT(TDebugObject, IImageEx, IImage)
    KW_NOT_IMPLEMENTED_IImage
    IPtr<IKWImage> GetKWImage() override { NotAvailable("IImageEx.GetKWImage"); }
};

class TMonitorModuleMgr final : public TDisconnectable, public IMonitorModuleManager {
    KW_DUAL_OBJECT(TDisconnectable, IMonitorModuleManager)
    KW_NOT_IMPLEMENTED_IMonitorModuleManager
};

class TViewManager final : public TDisconnectable, public IViewManager {
    KW_DUAL_OBJECT(TDisconnectable, IViewManager)
    KW_NOT_IMPLEMENTED_IViewManager
};

class TPlaybackManager final : public TDisconnectable, public IPlaybackManager {
    KW_DUAL_OBJECT(TDisconnectable, IPlaybackManager)
    KW_NOT_IMPLEMENTED_IPlaybackManager
};

class TPlaybackVideoFrame final : public TAutoObject, public IPlaybackVideoFrame {
    KW_DUAL_OBJECT(TAutoObject, IPlaybackVideoFrame)
    KW_NOT_IMPLEMENTED_IPlaybackVideoFrame
};

class TPlaybackEvent final : public TAutoObject, public __IPlaybackEvent {
    KW_DUAL_OBJECT(TAutoObject, __IPlaybackEvent)
    KW_NOT_IMPLEMENTED___IPlaybackEvent
};

class T__EventDensity final : public TAutoObject, public __IEventDensity {
    KW_DUAL_OBJECT(TAutoObject, __IEventDensity)
    KW_NOT_IMPLEMENTED___IEventDensity
};

class TCameraPTZControl final : public TAutoObject, public ICameraPTZControl {
    KW_DUAL_OBJECT(TAutoObject, ICameraPTZControl)
    KW_NOT_IMPLEMENTED_ICameraPTZControl
};

class TEventInfo final : public TDebugObject, public IEventInfo {
    KW_DUAL_OBJECT(TDebugObject, IEventInfo)
    KW_NOT_IMPLEMENTED_IEventInfo
};

class TEventInfoLoop final : public TDebugObject, public IEventInfoLoop {
    KW_DUAL_OBJECT(TDebugObject, IEventInfoLoop, IEventInfo)
    KW_NOT_IMPLEMENTED_IEventInfoLoop
};

class TEventInfoInputCounter final : public TDebugObject, public IEventInfoInputCounter {
    KW_DUAL_OBJECT(TDebugObject, IEventInfoInputCounter, IEventInfo)
    KW_NOT_IMPLEMENTED_IEventInfoInputCounter
};

class TEventInfoFaceTracker final : public TDebugObject, public IEventInfoFaceTracker {
    KW_DUAL_OBJECT(TDebugObject, IEventInfoFaceTracker, IEventInfo)
    KW_NOT_IMPLEMENTED_IEventInfoFaceTracker
};

// One class for the three generations of the plate event information.
class TEventInfoLicensePlate final : public TDebugObject, public IEventInfoLicensePlate3 {
    KW_DUAL_OBJECT(TDebugObject, IEventInfoLicensePlate3, IEventInfoLicensePlate2, IEventInfoLicensePlate, IEventInfo)
    KW_NOT_IMPLEMENTED_IEventInfoLicensePlate3
};

class TMetaDatas final : public TAutoObject, public IMetaDatas {
    KW_DUAL_OBJECT(TAutoObject, IMetaDatas)
    KW_NOT_IMPLEMENTED_IMetaDatas
};

class TMetaData final : public TAutoObject, public IMetaData {
    KW_DUAL_OBJECT(TAutoObject, IMetaData)
    KW_NOT_IMPLEMENTED_IMetaData
};

class TMetaDataFaceTracker final : public TAutoObject, public IMetaDataFaceTracker {
    KW_DUAL_OBJECT(TAutoObject, IMetaDataFaceTracker, IMetaData)
    KW_NOT_IMPLEMENTED_IMetaDataFaceTracker
};

class TVirtualCoordinateUtils final : public TAutoObject, public IVirtualCoordinateUtils {
    KW_DUAL_OBJECT(TAutoObject, IVirtualCoordinateUtils)
    KW_NOT_IMPLEMENTED_IVirtualCoordinateUtils
};

class TANPRManager final : public TDisconnectable, public IANPRManagerEx {
    KW_DUAL_OBJECT(TDisconnectable, IANPRManagerEx, IANPRManager)
    KW_NOT_IMPLEMENTED_IANPRManager
};

class TANPRGroups final : public TAutoObject, public IANPRGroups {
    KW_DUAL_OBJECT(TAutoObject, IANPRGroups)
    KW_NOT_IMPLEMENTED_IANPRGroups
};

class TANPRList final : public TAutoObject, public IANPRList {
    KW_DUAL_OBJECT(TAutoObject, IANPRList)
    KW_NOT_IMPLEMENTED_IANPRList
};

class TAudioSource final : public TDisconnectableDeviceObject, public IAudioSourceEx {
    KW_DUAL_OBJECT(TDisconnectable, IAudioSourceEx, IAudioSource)
    KW_NOT_IMPLEMENTED_IAudioSource
};

class TAudioFrame final : public TDebugObject, public IAudioFrameEx {
    KW_DUAL_OBJECT(TDebugObject, IAudioFrameEx, IAudioFrame)
    KW_NOT_IMPLEMENTED_IAudioFrame
};

class TAudioSourceManager final : public TDisconnectable, public IAudioSourceManagerEx, public IConnectionPointContainer {
    KW_DUAL_OBJECT(TDisconnectable, IAudioSourceManagerEx, IAudioSourceManager, IConnectionPointContainer)
    KW_NOT_IMPLEMENTED_IAudioSourceManager
    KW_SINGLE_CONNECTION_POINT(IAudioSourceManagerEvents)
};

class TVideoSourcePlayback final : public TAutoObject, public IVideoSourcePlayback {
    KW_DUAL_OBJECT(TAutoObject, IVideoSourcePlayback)
    KW_NOT_IMPLEMENTED_IVideoSourcePlayback
};

// One class for both export manager interfaces.
class TExportManager final : public TDisconnectable, public IExportManager2 {
    KW_DUAL_OBJECT(TDisconnectable, IExportManager2, IExportManager)
    KW_NOT_IMPLEMENTED_IExportManager2
};

class TEventReceiverDetector final : public TDisconnectableDeviceObject, public IEventReceiver, public IDetectorEx {
    KW_DUAL_OBJECT(TDisconnectable, IEventReceiver, IDetectorEx, IDetector)
    KW_NOT_IMPLEMENTED_IEventReceiver
    KW_NOT_IMPLEMENTED_IDetector
};

TComServer* BuildServer() {
    static const std::map<std::string_view, TComObjectCreator> creators = {
        {"TSiteConnection", &CreateComObjectOf<TSiteConnection>},
        {"TSiteConnector", &CreateComObjectOf<TSiteConnector>},
        {"TDeviceManager", &CreateComObjectOf<TDeviceManager>},
        {"TDevices", &CreateComObjectOf<TDevices>},
        {"TDevice", &CreateComObjectOf<TDevice>},
        {"TVideoSource", &CreateComObjectOf<TVideoSource>},
        {"TVideoSources", &CreateComObjectOf<TVideoSources>},
        {"TVideoFrame", &CreateComObjectOf<TVideoFrame>},
        {"TVideoSourceManager", &CreateComObjectOf<TVideoSourceManager>},
        {"TAlarmManager", &CreateComObjectOf<TAlarmManager>},
        {"TEvent", &CreateComObjectOf<TEvent>},
        {"TDetector", &CreateComObjectOf<TDetector>},
        {"TDetectors", &CreateComObjectOf<TDetectors>},
        {"TImage", &CreateComObjectOf<TImage>},
        {"TMonitorModuleMgr", &CreateComObjectOf<TMonitorModuleMgr>},
        {"TViewManager", &CreateComObjectOf<TViewManager>},
        {"TPlaybackManager", &CreateComObjectOf<TPlaybackManager>},
        {"TPlaybackVideoFrame", &CreateComObjectOf<TPlaybackVideoFrame>},
        {"TPlaybackEvent", &CreateComObjectOf<TPlaybackEvent>},
        {"TEvents", &CreateComObjectOf<TEvents>},
        {"T__EventDensity", &CreateComObjectOf<T__EventDensity>},
        {"TCameraPTZControl", &CreateComObjectOf<TCameraPTZControl>},
        {"TEventInfoLoop", &CreateComObjectOf<TEventInfoLoop>},
        {"TEventInfoInputCounter", &CreateComObjectOf<TEventInfoInputCounter>},
        {"TMetaDatas", &CreateComObjectOf<TMetaDatas>},
        {"TMetaData", &CreateComObjectOf<TMetaData>},
        {"TMetaDataFaceTracker", &CreateComObjectOf<TMetaDataFaceTracker>},
        {"TEventInfoFaceTracker", &CreateComObjectOf<TEventInfoFaceTracker>},
        {"TEventInfoLicensePlate", &CreateComObjectOf<TEventInfoLicensePlate>},
        {"TEventInfo", &CreateComObjectOf<TEventInfo>},
        {"TVirtualCoordinateUtils", &CreateComObjectOf<TVirtualCoordinateUtils>},
        {"TANPRManager", &CreateComObjectOf<TANPRManager>},
        {"TANPRGroups", &CreateComObjectOf<TANPRGroups>},
        {"TANPRList", &CreateComObjectOf<TANPRList>},
        {"TAudioSource", &CreateComObjectOf<TAudioSource>},
        {"TAudioSources", &CreateComObjectOf<TAudioSources>},
        {"TAudioFrame", &CreateComObjectOf<TAudioFrame>},
        {"TAudioSourceManager", &CreateComObjectOf<TAudioSourceManager>},
        {"TVideoSourcePlayback", &CreateComObjectOf<TVideoSourcePlayback>},
        {"TExportManager", &CreateComObjectOf<TExportManager>},
        {"TEventReceiverDetector", &CreateComObjectOf<TEventReceiverDetector>},
    };
    auto* server = new TComServer;
    for (const CoClassInfo& c : CoClasses) {
        if (!c.FactoryClass) continue;
        const auto it = creators.find(c.FactoryClass);
        if (it == creators.end()) throw EOleSysError(std::string("No class for factory ") + c.FactoryClass, E_UNEXPECTED);
        server->AddFactory(c.ClassID, c.FactoryClass,
                           c.Instancing == ClassInstancing::Internal ? TClassInstancing::ciInternal
                                                                     : TClassInstancing::ciMultiInstance,
                           it->second);
    }
    return server;
}

HRESULT SDKGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return SDKComServer().GetClassObject(rclsid, riid, ppv);
}

HRESULT SDKCanUnloadNow() { return SDKComServer().CanUnloadNow(); }

}  // namespace

TComServer& SDKComServer() {
    // Lives as long as the module: class objects handed out stay valid until it unloads.
    static TComServer* server = [] {
        TComServer* s = BuildServer();
        RegisterClassObjectSource(&SDKGetClassObject, &SDKCanUnloadNow);
        return s;
    }();
    return *server;
}

namespace {
// The factories are in place when the module has loaded, before any client call.
[[maybe_unused]] const bool FactoriesCreated = (SDKComServer(), true);
}  // namespace

}  // namespace kw::sdk

extern "C" kw::HRESULT DllGetClassObject(kw::REFCLSID rclsid, kw::REFIID riid, void** ppv) {
    // The SDK's classes first, whatever order the sides of the module were entered in.
    const kw::HRESULT hr = kw::sdk::SDKComServer().GetClassObject(rclsid, riid, ppv);
    if (kw::Succeeded(hr) || hr == kw::E_POINTER) return hr;
    return kw::GetClassObjectFromSources(rclsid, riid, ppv);
}

extern "C" kw::HRESULT DllCanUnloadNow() {
    const kw::HRESULT hr = kw::sdk::SDKComServer().CanUnloadNow();
    if (hr != kw::S_OK) return hr;
    return kw::CanUnloadNowFromSources();
}

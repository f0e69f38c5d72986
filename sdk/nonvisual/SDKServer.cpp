/*
 * Builds one table of class factories from CoClasses and answers the module's COM entry points
 * from it. SDKComServer makes the table on its first call, which a static initializer forces while
 * the module loads, and registers the SDK as a class-object source. A class request goes to the
 * table first and to the registered sources when the table cannot serve it; unloading needs the
 * consent of both.
 */
#include "sdk/nonvisual/SDKServer.h"

#include <map>
#include <string_view>

#include "sdk/nonvisual/SDKAlarmManager.h"
#include "sdk/nonvisual/SDKAudioSources.h"
#include "sdk/nonvisual/SDKCollections.h"
#include "sdk/nonvisual/SDKDevices.h"
#include "sdk/nonvisual/SDKEvents.h"
#include "sdk/nonvisual/SDKExportManager.h"
#include "sdk/nonvisual/SDKImage.h"
#include "sdk/nonvisual/SDKPTZ.h"
#include "sdk/nonvisual/SDKPlayback.h"
#include "sdk/nonvisual/SDKPlateLists.h"
#include "sdk/nonvisual/SDKSiteConnection.h"
#include "sdk/nonvisual/SDKVideoFrame.h"
#include "sdk/nonvisual/SDKVideoSourcePlayback.h"
#include "sdk/nonvisual/SDKVideoSources.h"
#include "sdk/nonvisual/SDKViews.h"

namespace kw::sdk {

namespace {

// Joins CoClasses to the C++ classes by factory name. CLSIDs can share a name: the test counts 44
// classes with a factory, while creators has 41 names.
TComServer* BuildServer() {
    // Keys compare as text, so a name must match FactoryClass letter for letter. A new factory
    // name in CoClasses needs an entry here.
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
        // Classes without a factory name get no factory. The check also keeps null out of find,
        // since a string_view may not be made from a null pointer.
        if (!c.FactoryClass) continue;
        const auto it = creators.find(c.FactoryClass);
        // The table is built while the module loads, so a name missing from creators shows up then
        // and not in a later client call.
        if (it == creators.end()) throw EOleSysError(std::string("No class for factory ") + c.FactoryClass, E_UNEXPECTED);
        server->AddFactory(c.ClassID, c.FactoryClass,
                           c.Instancing == ClassInstancing::Internal ? TClassInstancing::ciInternal
                                                                     : TClassInstancing::ciMultiInstance,
                           it->second);
    }
    return server;
}

// This and the next function give the server's methods the plain function form that registration
// takes.
HRESULT SDKGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return SDKComServer().GetClassObject(rclsid, riid, ppv);
}

HRESULT SDKCanUnloadNow() { return SDKComServer().CanUnloadNow(); }

}  // namespace

TComServer& SDKComServer() {
    // Lives as long as the module: class objects handed out stay valid until it unloads.
    static TComServer* server = [] {
        TComServer* s = BuildServer();
        // Comes after the build, so a throw there leaves no source registered. The static's
        // initializer runs once even when threads arrive together.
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
    // E_POINTER ends the search because the sources would get the same null ppv. Another failure,
    // such as CLASS_E_CLASSNOTAVAILABLE, passes the request on.
    if (kw::Succeeded(hr) || hr == kw::E_POINTER) return hr;
    return kw::GetClassObjectFromSources(rclsid, riid, ppv);
}

extern "C" kw::HRESULT DllCanUnloadNow() {
    const kw::HRESULT hr = kw::sdk::SDKComServer().CanUnloadNow();
    // An answer other than S_OK, such as S_FALSE while SDK objects live, settles the matter
    // without asking the sources.
    if (hr != kw::S_OK) return hr;
    return kw::CanUnloadNowFromSources();
}

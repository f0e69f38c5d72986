/*
 * Maps kinds of site manager to functions that build them from a site connection, and puts those
 * functions into the site connection's factory table. SiteManagerFactory chooses between three
 * shapes: managers built from the connection alone, sub-device managers that also take the site's
 * device manager, and the alarm manager, which also takes an event monitoring object.
 * InstallSiteManagerFactories walks the kinds once per process and stores the non-empty results,
 * so it has to run before a connection needs one of these managers.
 */
#include "clientcommon/managers/KWSiteManagerFactories.h"

#include <mutex>

#include "clientcommon/managers/KWClientAlarmManager.h"
#include "clientcommon/managers/KWClientAudioSourceMgr.h"
#include "clientcommon/managers/KWClientCameraMgr.h"
#include "clientcommon/managers/KWClientDeviceMgr.h"
#include "clientcommon/managers/KWClientEventQueryMgr.h"
#include "clientcommon/managers/KWClientFileRepository.h"
#include "clientcommon/managers/KWClientIOSubDeviceMgr.h"
#include "clientcommon/managers/KWClientNotify.h"
#include "clientcommon/managers/KWClientPlateRecogMgr.h"
#include "clientcommon/managers/KWClientSoundMgr.h"
#include "clientcommon/managers/KWClientViewMgr.h"
#include "clientcommon/managers/KWClipStorageMgr.h"
#include "clientcommon/managers/KWIntelligentLiveViewMgr.h"
#include "clientcommon/managers/KWMonitorModuleMgr.h"

namespace kw {

namespace {

// The maker of a manager made from its site connection alone.
template <class T, class I>
TKWSiteManagerFactory Plain() {
    // The result is converted to IInterface because the makers of all kinds share one signature;
    // the second argument is not needed here.
    return [](const IKWSiteConnectionPtr& c, const auto&) { return IPtr<IInterface>(Create<T, I>(c)); };
}

// The maker of a sub-device manager, made over the site's device manager.
template <class T, class I>
TKWSiteManagerFactory OverDevices() {
    return [](const IKWSiteConnectionPtr& c, const auto&) {
        // SiteDeviceManager(c) is evaluated when the maker runs, not when it is installed, so the
        // sub-device manager gets the device manager of the very connection it is made for.
        return IPtr<IInterface>(Create<T, I>(c, SiteDeviceManager(c)));
    };
}

}  // namespace

TKWSiteManagerFactory SiteManagerFactory(TKWSiteManagerKind AKind) {
    switch (AKind) {
        case TKWSiteManagerKind::AlarmMgr:
            return [](const IKWSiteConnectionPtr& c, const auto& common) {
                IKWEventMonitoringPtr monitoring = common.EventMonitoring.template Query<IKWEventMonitoring>();
                // The monitoring object handed in through common is preferred; when the query
                // yields nothing, the default one takes its place.
                return IPtr<IInterface>(Create<TKWClientAlarmManager, IKWClientAlarmManager>(
                    c, monitoring ? monitoring : GetDefaultEventMonitoring()));
            };
        case TKWSiteManagerKind::DeviceMgr: return Plain<TKWClientDeviceManager, IKWClientDeviceManager>();
        case TKWSiteManagerKind::CameraMgr: return OverDevices<TKWClientCameraManager, IKWClientCameraManager>();
        case TKWSiteManagerKind::DeviceIOMgr:
            return OverDevices<TKWClientIOSubDeviceManager, IKWClientIOSubDeviceManager>();
        case TKWSiteManagerKind::AudioSourceMgr:
            return OverDevices<TKWClientAudioSourceManager, IKWClientAudioSourceManager>();
        case TKWSiteManagerKind::MonitorModuleMgr: return Plain<TKWMonitorModuleManager, IKWMonitorModuleManager>();
        case TKWSiteManagerKind::ViewMgr: return Plain<TKWClientViewMgr, IKWClientViewMgr>();
        case TKWSiteManagerKind::EventQueryMgr: return Plain<TKWClientEventQueryManager, IKWClientEventQueryManager>();
        case TKWSiteManagerKind::PlateRecogMgr: return Plain<TKWClientPlateRecogManager, IKWClientPlateRecogManager>();
        case TKWSiteManagerKind::ClientNotify: return Plain<TKWClientNotify, IKWClientNotify>();
        case TKWSiteManagerKind::IntelligentLiveViewMgr:
            return Plain<TKWClientIntelligentLiveViewMgr, IKWClientIntelligentLiveViewMgr>();
        case TKWSiteManagerKind::FileRepository: return Plain<TKWClientFileRepository, IKWClientFileRepository>();
        case TKWSiteManagerKind::SoundManager: return Plain<TKWClientSoundManager, IKWClientSoundManager>();
        case TKWSiteManagerKind::ClipStorageMgr: return Plain<TKWClientClipStorageMgr, IKWClientClipStorageMgr>();
        // An empty function, which tests false: InstallSiteManagerFactories skips such a kind and
        // leaves its table entry alone.
        default: return {};
    }
}

void InstallSiteManagerFactories() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Relies on the kinds being numbered from 0 to KWSiteManagerCount - 1; a kind outside that
        // range would not be visited.
        for (size_t i = 0; i < KWSiteManagerCount; ++i)
            if (TKWSiteManagerFactory f = SiteManagerFactory(TKWSiteManagerKind(i)))
                SetSiteManagerFactory(TKWSiteManagerKind(i), f);
    });
}

}  // namespace kw

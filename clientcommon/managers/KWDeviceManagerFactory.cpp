/*
 * Maps a manager kind to a function that builds that manager for a given site connection. The
 * camera, input/output and audio-source makers also hand over the site's device manager, which
 * they fetch from the connection when the maker runs, not when it is chosen.
 */
#include "clientcommon/managers/KWDeviceManagerFactory.h"

#include "clientcommon/managers/KWClientAudioSourceMgr.h"
#include "clientcommon/managers/KWClientCameraMgr.h"
#include "clientcommon/managers/KWClientDeviceMgr.h"
#include "clientcommon/managers/KWClientIOSubDeviceMgr.h"

namespace kw {

TKWSiteManagerFactory DeviceManagerFactory(TKWSiteManagerKind AKind) {
    switch (AKind) {
        case TKWSiteManagerKind::DeviceMgr:
            return [](const IKWSiteConnectionPtr& c, const auto&) {
                return IPtr<IInterface>(Create<TKWClientDeviceManager, IKWClientDeviceManager>(c));
            };
        case TKWSiteManagerKind::CameraMgr:
            return [](const IKWSiteConnectionPtr& c, const auto&) {
                // The explicit IInterface pointer gives the lambdas one common return type,
                // whichever manager they create.
                return IPtr<IInterface>(Create<TKWClientCameraManager, IKWClientCameraManager>(c, SiteDeviceManager(c)));
            };
        case TKWSiteManagerKind::DeviceIOMgr:
            return [](const IKWSiteConnectionPtr& c, const auto&) {
                return IPtr<IInterface>(
                    Create<TKWClientIOSubDeviceManager, IKWClientIOSubDeviceManager>(c, SiteDeviceManager(c)));
            };
        case TKWSiteManagerKind::AudioSourceMgr:
            return [](const IKWSiteConnectionPtr& c, const auto&) {
                return IPtr<IInterface>(
                    Create<TKWClientAudioSourceManager, IKWClientAudioSourceManager>(c, SiteDeviceManager(c)));
            };
        default:
            // An empty maker, so the caller has to test the result before calling it.
            return {};
    }
}

}  // namespace kw

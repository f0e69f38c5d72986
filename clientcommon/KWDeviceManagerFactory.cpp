#include "clientcommon/KWDeviceManagerFactory.h"

#include "clientcommon/KWClientAudioSourceMgr.h"
#include "clientcommon/KWClientCameraMgr.h"
#include "clientcommon/KWClientDeviceMgr.h"
#include "clientcommon/KWClientIOSubDeviceMgr.h"

namespace kw {

TKWSiteManagerFactory DeviceManagerFactory(TKWSiteManagerKind AKind) {
    switch (AKind) {
        case TKWSiteManagerKind::DeviceMgr:
            return [](const IKWSiteConnectionPtr& c, const auto&) {
                return IPtr<IInterface>(Create<TKWClientDeviceManager, IKWClientDeviceManager>(c));
            };
        case TKWSiteManagerKind::CameraMgr:
            return [](const IKWSiteConnectionPtr& c, const auto&) {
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
            return {};
    }
}

}  // namespace kw

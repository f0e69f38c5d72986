#include "clientcommon/KWDeviceManagerFactory.h"

#include "clientcommon/KWClientCameraMgr.h"
#include "clientcommon/KWClientDeviceMgr.h"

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
        default:
            return {};
    }
}

}  // namespace kw

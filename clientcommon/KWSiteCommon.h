#pragma once
// Small types shared by the communication system, the server and site connections and the
// connection manager: the kind of client this process announces, and the site change events.

#include <cstdint>
#include <functional>

#include "platform/Guid.h"

namespace kw {

enum TKWClientType : uint8_t {
    ctUnknown,
    ctDesktop,
    ctMobile,
    ctGateway,
    ctGatewayNotification,
    ctDownloadGateway,
    ctMonitorModule,
    ctSDK,
    ctRTSPGateway,
};

// The process-wide client type; ctUnknown until set.
TKWClientType GetClientType();
void SetClientType(TKWClientType AValue);

enum TKWSiteChangeEventAction : uint8_t {
    scBeforeConnect,
    scConnected,
    scFailedToConnect,
    scBeforeDisconnect,
    scDisconnected,
    scSiteNameChange,
    scReconnected,
};

using TKWSiteChangeEvent = std::function<void(const TGUID& ASiteID, TKWSiteChangeEventAction AAction)>;

}  // namespace kw

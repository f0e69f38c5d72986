#pragma once
// The makers of the device manager and of the sub-device managers that are built on it, for the
// site connection's factory table.

#include "clientcommon/site/KWSiteConnection.h"

namespace kw {

// The maker of the device, camera, input/output or audio-source manager; empty for other kinds.
TKWSiteManagerFactory DeviceManagerFactory(TKWSiteManagerKind AKind);

}  // namespace kw

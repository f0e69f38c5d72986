#pragma once
// The visual library's entry points as an in-process COM server: a host that loads the library
// gets the class factory of the video monitor control through DllGetClassObject, as it would on
// Windows. Exported with C names from BralvinoVideoVisualSDK only (the unit libraries leave them
// out, so that a program linking them beside the SDK's own server keeps one of each).

#include "platform/ComBase.h"

extern "C" {
// The first call probes the video card and starts the Direct3D engine (the control's unit start);
// CLASS_E_CLASSNOTAVAILABLE for a class the library does not make.
kw::HRESULT DllGetClassObject(kw::REFCLSID rclsid, kw::REFIID riid, void** ppv);
// S_OK once no object of the library is alive and no client locks its server.
kw::HRESULT DllCanUnloadNow();
// Nothing to record on Linux: hosts find the classes through DllGetClassObject. Always S_OK.
kw::HRESULT DllRegisterServer();
kw::HRESULT DllUnregisterServer();
}

#include "sdk/visual/BralvinoVideoVisualSDK.h"

#include "sdk/visual/monitor/BralvinoVideoMonitor.h"

extern "C" kw::HRESULT DllGetClassObject(kw::REFCLSID rclsid, kw::REFIID riid, void** ppv) {
    if (!ppv) return kw::E_POINTER;
    *ppv = nullptr;
    try {
        // Started on the first request rather than at load: the library's own globals are all
        // constructed by then, and a host that only loads it starts no engine.
        kw::visual::InitializeVideoMonitorUnit();
    } catch (...) {
        return kw::E_UNEXPECTED;
    }
    return kw::visual::VisualComServer().GetClassObject(rclsid, riid, ppv);
}

extern "C" kw::HRESULT DllCanUnloadNow() { return kw::visual::VisualComServer().CanUnloadNow(); }

extern "C" kw::HRESULT DllRegisterServer() { return kw::S_OK; }

extern "C" kw::HRESULT DllUnregisterServer() { return kw::S_OK; }

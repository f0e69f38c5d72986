// The web monitoring control's library as an in-process COM server: a host that loads it gets the
// control's class factory through DllGetClassObject, by the control's CLSID. The control makes the
// site connector of BralvinoVideoSDK itself; where Windows finds that class in the registry, the
// library asks the SDK's library beside it (the one the process has loaded already, if any).
#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "platform/ComServerLibrary.h"
#include "sdk/nonvisual/BralvinoVideoSDK_TLB.h"
#include "sdk/visual/BralvinoVideoVisualSDK.h"
#include "sdk/webmonitor/BralvinoWebMonitor.h"

namespace {

kw::HRESULT SDKLibraryGetClassObject(kw::REFCLSID rclsid, kw::REFIID riid, void** ppv);

// The SDK's library in this library's folder, found by this library's own file: the loader's search
// path for a name would depend on who calls it (a sanitizer's interceptor has no run path). Its
// plain name when that file is not there.
std::string SDKLibraryPath() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&SDKLibraryGetClassObject), &self) && self.dli_fname) {
        std::error_code error;
        const std::filesystem::path beside = std::filesystem::path(self.dli_fname).parent_path() / KW_SDK_LIBRARY_NAME;
        if (std::filesystem::exists(beside, error)) return beside.string();
    }
    return KW_SDK_LIBRARY_NAME;
}

kw::HRESULT SDKLibraryGetClassObject(kw::REFCLSID rclsid, kw::REFIID riid, void** ppv) {
    if (rclsid != BralvinoVideoSDK::CLSID_SiteConnector) return kw::CLASS_E_CLASSNOTAVAILABLE;
    static const std::string path = SDKLibraryPath();
    return kw::CoGetClassObjectFromLibrary(path.c_str(), rclsid, riid, ppv);
}

void InitializeLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        kw::web::InitializeWebMonitorUnit();
        // After the control's own source: a SiteConnector class of the process itself comes first.
        kw::RegisterClassObjectSource(&SDKLibraryGetClassObject, nullptr);
    });
}

}  // namespace

extern "C" kw::HRESULT DllGetClassObject(kw::REFCLSID rclsid, kw::REFIID riid, void** ppv) {
    if (!ppv) return kw::E_POINTER;
    *ppv = nullptr;
    try {
        // Started on the first request, as the visual library does: a host that only loads the
        // library starts no engine.
        InitializeLibrary();
    } catch (...) {
        return kw::E_UNEXPECTED;
    }
    return kw::web::WebMonitorComServer().GetClassObject(rclsid, riid, ppv);
}

extern "C" kw::HRESULT DllCanUnloadNow() { return kw::web::WebMonitorComServer().CanUnloadNow(); }

extern "C" kw::HRESULT DllRegisterServer() { return kw::S_OK; }

extern "C" kw::HRESULT DllUnregisterServer() { return kw::S_OK; }

#include "platform/ComServerLibrary.h"

#include <dlfcn.h>

#include <string>

#include "platform/ComObj.h"

namespace kw {

HRESULT CoGetClassObjectFromLibrary(const char* ALibrary, REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!ALibrary || !*ALibrary) return E_INVALIDARG;
    // Never closed: a class object or instance handed out keeps running the library's code.
    void* library = dlopen(ALibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        return ComFailure(CO_E_DLLNOTFOUND, std::string("The server library ") + ALibrary + " cannot be loaded: " + (why ? why : "no reason given"));
    }
    // The library's own entry point: looked up in the library first, not in the process.
    using TGetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    auto entry = reinterpret_cast<TGetClassObject>(dlsym(library, "DllGetClassObject"));
    if (!entry) return ComFailure(CO_E_ERRORINDLL, std::string("The server library ") + ALibrary + " has no DllGetClassObject");
    return entry(rclsid, riid, ppv);
}

}  // namespace kw

#include "platform/ComServerLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/ComObj.h"
#include "platform/module/ModuleThreadExit.h"

namespace kw {

namespace {

struct TLoadedLibrary {
    std::string Name;
    void* Handle;
};

struct TLoadedLibraries {
    std::mutex Lock;
    std::vector<TLoadedLibrary> List;

    static TLoadedLibraries& Instance() {
        // Never freed: the end below still asks it.
        static auto* libraries = new TLoadedLibraries;
        return *libraries;
    }

    void* Open(const char* AName) {
        std::lock_guard guard(Lock);
        for (const TLoadedLibrary& l : List)
            if (l.Name == AName) return l.Handle;
        void* handle = dlopen(AName, RTLD_NOW | RTLD_LOCAL);
        if (handle) List.push_back({AName, handle});
        return handle;
    }
};

// Made at load: at the end of the library that carries this code, with nothing of it in use, the
// server libraries it loaded go too, unless one of them is still in use itself.
struct TLoadedLibrariesEnd {
    ~TLoadedLibrariesEnd() {
        if (module::Ending()) CoFreeUnusedLibraries();
    }
} GLoadedLibrariesEnd;

}  // namespace

HRESULT CoGetClassObjectFromLibrary(const char* ALibrary, REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!ALibrary || !*ALibrary) return E_INVALIDARG;
    void* library = TLoadedLibraries::Instance().Open(ALibrary);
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

void CoFreeUnusedLibraries() {
    TLoadedLibraries& libraries = TLoadedLibraries::Instance();
    std::vector<void*> unused;
    {
        std::lock_guard guard(libraries.Lock);
        for (auto it = libraries.List.begin(); it != libraries.List.end();) {
            using TCanUnloadNow = HRESULT (*)();
            auto canUnloadNow = reinterpret_cast<TCanUnloadNow>(dlsym(it->Handle, "DllCanUnloadNow"));
            if (canUnloadNow && canUnloadNow() == S_OK) {
                unused.push_back(it->Handle);
                it = libraries.List.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Outside the lock: a library's end may load or free others.
    for (void* handle : unused) dlclose(handle);
}

}  // namespace kw

// A small in-process COM server library for the tests of loading servers by name: one class,
// whose factory makes no objects; the server can go while no client locks it.
#include <atomic>

#include "platform/ComBase.h"

namespace {

using namespace kw;

constexpr GUID CLSID_TestServerClass = KW_GUID("{6B1E2C0A-4F3D-4E8B-9A57-0C2D3E4F5A61}");

struct TFactory final : IClassFactory {
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = riid == IUnknown::IID || riid == IClassFactory::IID ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // The tests tell this server's factory by this answer.
    HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOTIMPL;
    }
    HRESULT LockServer(BOOL fLock) override {
        Locks += fLock ? 1 : -1;
        return S_OK;
    }
    std::atomic<int> Locks{0};
};

TFactory Factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) kw::HRESULT DllGetClassObject(kw::REFCLSID rclsid, kw::REFIID riid, void** ppv) {
    if (!ppv) return kw::E_POINTER;
    *ppv = nullptr;
    if (!(rclsid == CLSID_TestServerClass)) return kw::CLASS_E_CLASSNOTAVAILABLE;
    return Factory.QueryInterface(riid, ppv);
}

extern "C" __attribute__((visibility("default"))) kw::HRESULT DllCanUnloadNow() {
    return Factory.Locks.load() == 0 ? kw::S_OK : kw::S_FALSE;
}

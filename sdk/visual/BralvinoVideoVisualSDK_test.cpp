// A host of the visual library as an application loads it: the shared library opened at run time,
// its class factory fetched by name through DllGetClassObject, the video monitor control made and
// used through its dispatch interface only. The program links none of the library's code.
#include "sdk/visual/BralvinoVideoVisualSDK.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "sdk/visual/monitor/BralvinoVideoMonitor.h"

// What Mesa's and fontconfig's start inside the library keep for the process is theirs.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libLLVM\nleak:libgallium\n"; }

namespace {

using namespace kw;
using kw::visual::CLSID_BralvinoVideoMonitor;
using kw::visual::IBralvinoVideoMonitor;

class VisualLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        Handle = dlopen(BRALVINO_VISUAL_SDK_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(Handle) << dlerror();
        GetClassObject = reinterpret_cast<decltype(&DllGetClassObject)>(dlsym(Handle, "DllGetClassObject"));
        CanUnloadNow = reinterpret_cast<decltype(&DllCanUnloadNow)>(dlsym(Handle, "DllCanUnloadNow"));
        RegisterServer = reinterpret_cast<decltype(&DllRegisterServer)>(dlsym(Handle, "DllRegisterServer"));
        UnregisterServer = reinterpret_cast<decltype(&DllUnregisterServer)>(dlsym(Handle, "DllUnregisterServer"));
        ASSERT_TRUE(GetClassObject && CanUnloadNow && RegisterServer && UnregisterServer);
    }
    // The library stays loaded: its engine's threads and the Mesa driver outlive a close.
    void* Handle = nullptr;
    decltype(&DllGetClassObject) GetClassObject = nullptr;
    decltype(&DllCanUnloadNow) CanUnloadNow = nullptr;
    decltype(&DllRegisterServer) RegisterServer = nullptr;
    decltype(&DllUnregisterServer) UnregisterServer = nullptr;
};

TEST_F(VisualLibrary, TheControlsFactoryComesThroughDllGetClassObjectAndMakesAWorkingControl) {
    EXPECT_EQ(RegisterServer(), S_OK);
    EXPECT_EQ(UnregisterServer(), S_OK);
    EXPECT_EQ(GetClassObject(CLSID_BralvinoVideoMonitor, IClassFactory::IID, nullptr), E_POINTER);
    void* none = &none;
    EXPECT_EQ(GetClassObject(IBralvinoVideoMonitor::IID, IClassFactory::IID, &none), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none, nullptr);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(GetClassObject(CLSID_BralvinoVideoMonitor, IClassFactory::IID, reinterpret_cast<void**>(&factory)), S_OK);
    ASSERT_TRUE(factory);
    EXPECT_EQ(CanUnloadNow(), S_OK);
    IBralvinoVideoMonitor* control = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IBralvinoVideoMonitor::IID, reinterpret_cast<void**>(&control)), S_OK);
    ASSERT_TRUE(control);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);  // a control of the library is alive

    // the dispatch interface answers as the control's: no source yet, then the frame-rate switch
    LONG id = 0;
    EXPECT_EQ(control->Start(&id), S_OK);
    EXPECT_EQ(id, -1);
    VARIANT_BOOL on = VARIANT_FALSE;
    EXPECT_EQ(control->put_ShowMagnifier(VARIANT_TRUE), S_OK);
    EXPECT_EQ(control->get_ShowMagnifier(&on), S_OK);
    EXPECT_EQ(on, VARIANT_TRUE);
    EXPECT_EQ(control->Stop(), S_OK);
    IUnknown* other = nullptr;
    EXPECT_EQ(control->QueryInterface(IClassFactory::IID, reinterpret_cast<void**>(&other)), E_NOINTERFACE);
    EXPECT_EQ(control->Release(), 0u);
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

}  // namespace

// A host of the installed web monitoring control: it loads the control's library as a COM server,
// makes the control through DllGetClassObject by the control's CLSID, opens the connection-data
// text velmarck wrote (one allowed camera: the control shows it by itself) and pumps the control's
// messages until it presents the camera's picture offscreen. The text's key comes from
// KW_RSA_KEY_FILE. Exit 0 when every step behaves.
// Usage: webmonitor_host LIBRARY TEXT_FILE
#include <bralvino/BralvinoWebMonitor_TLB.h>
#include <bralvino/MainThread.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace kw;

// What Mesa's and fontconfig's start inside the visual library keep for the process is theirs
// (the address checker's leak report, when the host is built with it).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libLLVM\nleak:libgallium\n"; }

namespace {

int Fail(const std::string& AWhat) {
    std::fprintf(stderr, "webmonitor_host: %s\n", AWhat.c_str());
    return 1;
}

// Whether the picture shows more than one colour (the control's background before any frame).
bool ShowsSomething(const visual::TKWMonitorPicture& APicture) {
    for (uint32_t p : APicture.Pixels)
        if ((p & 0xFFFFFF) != (APicture.Pixels[0] & 0xFFFFFF)) return true;
    return false;
}

int Run(const char* ALibrary, const char* AText) {
    std::ifstream in(AText, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in || text.str().empty()) return Fail(std::string("cannot read ") + AText);

    // The library stays loaded: its engine's threads outlive a close.
    void* library = dlopen(ALibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) return Fail(dlerror());
    using TGetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    const auto getClassObject = reinterpret_cast<TGetClassObject>(dlsym(library, "DllGetClassObject"));
    if (!getClassObject) return Fail("the library has no DllGetClassObject");
    void* none = nullptr;
    if (getClassObject(BralvinoVideoSDK::CLSID_SiteConnector, IClassFactory::IID, &none) != CLASS_E_CLASSNOTAVAILABLE || none)
        return Fail("the library serves a class that is not its own");
    ComPtr<IClassFactory> factory;
    if (getClassObject(web::CLSID_BralvinoWebMonitorClass, IClassFactory::IID,
                       reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())) != S_OK || !factory)
        return Fail("no class factory for the control's CLSID");
    ComPtr<web::IBralvinoWebMonitor> control;
    if (factory->CreateInstance(nullptr, web::IBralvinoWebMonitor::IID, reinterpret_cast<void**>(control.ReleaseAndGetAddressOf())) !=
            S_OK ||
        !control)
        return Fail("the control cannot be made");
    ComPtr<visual::IBralvinoVideoMonitorHost> host;
    if (control->QueryInterface(visual::IBralvinoVideoMonitorHost::IID, reinterpret_cast<void**>(host.ReleaseAndGetAddressOf())) != S_OK ||
        !host || host->SetBounds(320, 240) != S_OK)
        return Fail("the control takes no host");

    TBStr data(text.str());
    VARIANT_BOOL connected = VARIANT_FALSE;
    if (control->ConnectFromCryptedData(data.Get(), VARIANT_FALSE, &connected) != S_OK || connected != VARIANT_TRUE)
        return Fail("the connection data did not connect");
    // The control paints on this thread as its messages are handled.
    visual::TKWMonitorPicture picture;
    bool shown = false;
    for (const auto start = std::chrono::steady_clock::now(); !shown && std::chrono::steady_clock::now() - start < std::chrono::seconds(120);) {
        for (int n = 0; n < 64 && HandleMessage(0); ++n) {
        }
        shown = host->ReadPresentedPicture(&picture) == S_OK && picture.Width == 320 && picture.Height == 240 && ShowsSomething(picture);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    control->Disconnect();
    host->Close();
    ProcessMessages();
    if (!shown) return Fail("the allowed camera was not shown");
    std::printf("webmonitor_host: the allowed camera shown at %dx%d\n", int(picture.Width), int(picture.Height));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Fail("usage: webmonitor_host LIBRARY TEXT_FILE");
    return Run(argv[1], argv[2]);
}

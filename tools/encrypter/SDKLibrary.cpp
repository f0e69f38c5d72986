/*
 * Reaches the kit's COM server through functions looked up in its shared library. SDK() loads the
 * library and finds the three entry points on first use; CreateSiteConnector, SDKErrorDescription
 * and SDKText go through it. CheckSDK turns a failed result into an ESDKError and has to run right
 * after the call it judges, because the error description it fetches belongs to the last failure
 * on the thread.
 */
#include "tools/encrypter/SDKLibrary.h"

#include <dlfcn.h>

#include <cstdio>

#ifndef KW_SDK_LIBRARY_NAME
// Has to be a string literal, since the messages below join it to other literals at compile time.
#define KW_SDK_LIBRARY_NAME "libBralvinoVideoSDK.so"
#endif

namespace velmarck {

namespace {

using TGetClassObject = kw::HRESULT (*)(const kw::GUID&, const kw::GUID&, void**);
using TGetErrorInfo = kw::HRESULT (*)(kw::ULONG, kw::IErrorInfo**);
using TFreeString = void (*)(kw::BSTR);

// An empty Failure means that the library is loaded and the three functions were found. The
// constructor records a problem instead of throwing, so a failed load is kept and not tried again.
struct TSDK {
    void* Handle = nullptr;
    TGetClassObject GetClassObject = nullptr;
    TGetErrorInfo GetErrorInfo = nullptr;
    TFreeString FreeString = nullptr;
    std::string Failure;

    TSDK() {
        // Linked by the program, so already loaded; a plain load covers hosts that did not link it.
        Handle = dlopen(KW_SDK_LIBRARY_NAME, RTLD_NOW | RTLD_NOLOAD);
        if (!Handle) Handle = dlopen(KW_SDK_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
        if (!Handle) {
            const char* why = dlerror();
            Failure = std::string("cannot load " KW_SDK_LIBRARY_NAME ": ") + (why ? why : "unknown error");
            return;
        }
        GetClassObject = reinterpret_cast<TGetClassObject>(dlsym(Handle, "DllGetClassObject"));
        GetErrorInfo = reinterpret_cast<TGetErrorInfo>(dlsym(Handle, "GetErrorInfo"));
        FreeString = reinterpret_cast<TFreeString>(dlsym(Handle, "SysFreeString"));
        if (!GetClassObject || !GetErrorInfo || !FreeString)
            Failure = KW_SDK_LIBRARY_NAME " lacks DllGetClassObject, GetErrorInfo or SysFreeString";
    }
    // Left loaded: the kit's objects and threads live until the program ends.
};

const TSDK& SDK() {
    // Built once, on the first call, even with several threads calling; a recorded failure is
    // raised again on each later call.
    static const TSDK sdk;
    if (!sdk.Failure.empty()) throw ESDKError(sdk.Failure);
    return sdk;
}

}  // namespace

kw::ComPtr<BralvinoVideoSDK::ISiteConnector> CreateSiteConnector() {
    const TSDK& sdk = SDK();
    kw::ComPtr<kw::IClassFactory> factory;
    CheckSDK(sdk.GetClassObject(BralvinoVideoSDK::CLSID_SiteConnector, kw::IClassFactory::IID,
                                reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())),
             "creating SiteConnector");
    kw::ComPtr<BralvinoVideoSDK::ISiteConnector> connector;
    CheckSDK(factory->CreateInstance(nullptr, BralvinoVideoSDK::ISiteConnector::IID,
                                     reinterpret_cast<void**>(connector.ReleaseAndGetAddressOf())),
             "creating SiteConnector");
    if (!connector) throw ESDKError("creating SiteConnector gave no object");
    return connector;
}

std::string SDKErrorDescription() {
    const TSDK& sdk = SDK();
    kw::IErrorInfo* raw = nullptr;
    // Compared with S_OK itself, because S_FALSE, which reports that there is no error object,
    // also counts as success. Fetching the object clears it, so a second call finds nothing.
    if (sdk.GetErrorInfo(0, &raw) != kw::S_OK || !raw) return {};
    // Attach takes over the reference that GetErrorInfo handed out, without adding another.
    kw::ComPtr<kw::IErrorInfo> info = kw::ComPtr<kw::IErrorInfo>::Attach(raw);
    kw::BSTR text = nullptr;
    info->GetDescription(&text);
    return SDKText(text);
}

std::string SDKText(kw::BSTR AValue) {
    std::string text = kw::BStrToUtf8(AValue);
    // The kit allocated the string, so its own SysFreeString releases it, after the text has been
    // copied.
    if (AValue) SDK().FreeString(AValue);
    return text;
}

void CheckSDK(kw::HRESULT AResult, const std::string& AWhat) {
    if (kw::Succeeded(AResult)) return;
    const std::string description = SDKErrorDescription();
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(AResult));
    // The kit's description wins; without one, a Connect that returns 0x80004005 reads "Connect
    // failed (0x80004005)".
    throw ESDKError(description.empty() ? AWhat + " failed (" + code + ")" : description);
}

}  // namespace velmarck

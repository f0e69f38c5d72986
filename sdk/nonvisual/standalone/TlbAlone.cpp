// A client of the public header alone: it must compile without any other header of the SDK, and
// an interface the client implements must lay out its members in the published slots.
#include "sdk/nonvisual/BralvinoVideoSDK_TLB.h"

namespace {

using namespace BralvinoVideoSDK;

constexpr GUID ExpectedSiteConnector = KW_GUID("{162B7BB9-8474-4A32-80AD-74D5D6894385}");
static_assert(CLSID_SiteConnector == ExpectedSiteConnector, "SiteConnector CLSID");
static_assert(sizeof(CoClasses) / sizeof(CoClasses[0]) == 46, "coclass table");
static_assert(static_cast<int32_t>(CommunicationErrorCodes::cecUnknownError) == 0x10000001, "error code");

// The export callback of the client: slots 3 and 4 after IUnknown's three.
struct Callback final : IExportManagerCallback {
    int States = 0;
    int Progress = 0;
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT OnStateChanged(ExportManagerStateEnum, ExportManagerResultEnum) override {
        ++States;
        return S_OK;
    }
    HRESULT OnProgressChanged(GUID, DATE, FLOAT) override {
        ++Progress;
        return S_OK;
    }
};

}  // namespace

int main() {
    Callback cb;
    // Call through the raw table as a caller built from the type library would.
    using StateFn = HRESULT (*)(IExportManagerCallback*, ExportManagerStateEnum, ExportManagerResultEnum);
    IExportManagerCallback* intf = &cb;
    void** vtable = *reinterpret_cast<void***>(intf);
    reinterpret_cast<StateFn>(vtable[IExportManagerCallback::FirstSlot])(intf, ExportManagerStateEnum::emsExportEnded,
                                                                          ExportManagerResultEnum::emrSuccess);
    return cb.States == 1 && cb.Progress == 0 ? 0 : 1;
}

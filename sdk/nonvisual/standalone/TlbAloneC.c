/* A C host of the library: it includes nothing of the SDK but the public header's C view, calls
   the platform functions by their C names and the library's objects through their function
   tables, and checks what comes back. It answers 0 when every check holds; otherwise it names the
   first that failed. */
#include <stdio.h>

#include "sdk/nonvisual/BralvinoVideoSDK_TLB.h"

static int Failures = 0;

#define CHECK(condition)                                                   \
    do {                                                                   \
        if (!(condition)) {                                                \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            ++Failures;                                                    \
        }                                                                  \
    } while (0)

static void BStrCalls(void) {
    BSTR text = SysAllocString(u"Gr\u00FC\u00DFe");
    CHECK(text != NULL);
    CHECK(SysStringLen(text) == 5);
    CHECK(SysStringByteLen(text) == 10);
    CHECK(text[5] == 0);
    CHECK(text[2] == 0x00FC);
    CHECK(SysReAllocString(&text, u"xyz"));
    CHECK(SysStringLen(text) == 3 && text[0] == 'x');
    SysFreeString(text);

    BSTR inner = SysAllocStringLen(u"a\0b", 3);  // holds its zero
    CHECK(SysStringLen(inner) == 3 && inner[1] == 0 && inner[2] == 'b');
    CHECK(SysReAllocStringLen(&inner, u"long text", 4));
    CHECK(SysStringLen(inner) == 4 && inner[4] == 0);
    SysFreeString(inner);

    BSTR bytes = SysAllocStringByteLen("abc", 3);
    CHECK(SysStringByteLen(bytes) == 3);
    SysFreeString(bytes);

    CHECK(SysStringLen(NULL) == 0);  // the empty string
    SysFreeString(NULL);
}

/* The thread's error object: taken, put back, taken again; the last error code. */
static void Errors(IErrorInfo* AError) {
    IErrorInfo* got = NULL;
    CHECK(GetErrorInfo(0, &got) == S_FALSE && got == NULL);  // handed over already
    CHECK(SetErrorInfo(0, AError) == S_OK);
    CHECK(GetErrorInfo(0, &got) == S_OK && got == AError);
    if (got) got->lpVtbl->Release(got);
    CHECK(SetErrorInfo(0, NULL) == S_OK);
    CHECK(GetErrorInfo(0, &got) == S_FALSE && got == NULL);

    SetLastError(0x10000001u);
    CHECK(GetLastError() == 0x10000001u);
    SetLastError(0);
}

static void Variants(void) {
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    CHECK(a.vt == VT_EMPTY);
    a.vt = VT_BSTR;
    a.u.bstrVal = SysAllocString(u"copy me");
    CHECK(VariantCopy(&b, &a) == S_OK);
    CHECK(b.vt == VT_BSTR && b.u.bstrVal != a.u.bstrVal && SysStringLen(b.u.bstrVal) == 7);
    CHECK(VariantClear(&a) == S_OK && a.vt == VT_EMPTY);
    CHECK(VariantClear(&b) == S_OK && b.vt == VT_EMPTY);

    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 1, 4);
    CHECK(array != NULL);
    if (!array) return;
    LONG* items = NULL;
    CHECK(SafeArrayAccessData(array, (void**)&items) == S_OK);
    for (LONG i = 0; items && i < 4; ++i) items[i] = i * 10;
    CHECK(SafeArrayDestroy(array) != S_OK);  // still open
    CHECK(SafeArrayUnaccessData(array) == S_OK);
    LONG low = 0, high = 0;
    VARTYPE type = 0;
    CHECK(SafeArrayGetLBound(array, 1, &low) == S_OK && low == 1);
    CHECK(SafeArrayGetUBound(array, 1, &high) == S_OK && high == 4);
    CHECK(SafeArrayGetVartype(array, &type) == S_OK && type == VT_I4);
    CHECK(SafeArrayGetDim(array) == 1 && SafeArrayGetElemsize(array) == 4);
    CHECK(SafeArrayDestroy(array) == S_OK);
}

/* An object of the library made by its class ID and called through its table. */
static void Objects(void) {
    IVirtualCoordinateUtils* utils = NULL;
    CHECK(CoCreateInstance(&CLSID_VirtualCoordinateUtils, NULL, CLSCTX_INPROC_SERVER, &IID_IVirtualCoordinateUtils,
                           (void**)&utils) == S_OK);
    CHECK(utils != NULL);
    if (!utils) return;
    LONG pixel = 0;
    CHECK(utils->lpVtbl->ConvertVirtualToPixel(utils, 16384, 1920, &pixel) == S_OK && pixel == 1920);
    CHECK(utils->lpVtbl->ConvertVirtualToPixel(utils, -8192, 1920, &pixel) == S_OK && pixel == -959);

    /* A failed call leaves its description for GetErrorInfo. */
    CHECK(FAILED(utils->lpVtbl->ConvertVirtualToPixel(utils, 1, 1, NULL)));
    IErrorInfo* error = NULL;
    CHECK(GetErrorInfo(0, &error) == S_OK && error != NULL);
    if (error) {
        BSTR description = NULL;
        CHECK(error->lpVtbl->GetDescription(error, &description) == S_OK);
        CHECK(SysStringLen(description) > 0);
        SysFreeString(description);
        Errors(error);
        error->lpVtbl->Release(error);
    }

    IUnknown* unknown = NULL;
    CHECK(utils->lpVtbl->QueryInterface(utils, &IID_IUnknown, (void**)&unknown) == S_OK && unknown != NULL);
    if (unknown) unknown->lpVtbl->Release(unknown);
    void* none = &none;
    CHECK(utils->lpVtbl->QueryInterface(utils, &IID_ISiteConnector, &none) == E_NOINTERFACE && none == NULL);
    utils->lpVtbl->Release(utils);

    /* The class object, as a host that loads the library by hand reaches it. */
    IClassFactory* factory = NULL;
    CHECK(DllGetClassObject(&CLSID_SiteConnector, &IID_IClassFactory, (void**)&factory) == S_OK && factory != NULL);
    if (factory) {
        ISiteConnector* connector = NULL;
        CHECK(factory->lpVtbl->CreateInstance(factory, NULL, &IID_ISiteConnector, (void**)&connector) == S_OK);
        if (connector) connector->lpVtbl->Release(connector);
        factory->lpVtbl->Release(factory);
    }
    CHECK(CoCreateInstance(NULL, NULL, CLSCTX_INPROC_SERVER, &IID_IUnknown, (void**)&unknown) == E_POINTER);
}

int main(void) {
    BStrCalls();
    Variants();
    Objects();
    if (Failures) fprintf(stderr, "%d check(s) failed\n", Failures);
    return Failures ? 1 : 0;
}

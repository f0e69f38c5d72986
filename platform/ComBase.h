#pragma once
// The part of COM that the SDK's object model and its clients need, binary-compatible in the way
// COM is: interfaces are structs of pure virtual methods in declaration order, IUnknown first, no
// virtual destructor, HRESULT results. Strings are BSTRs (length-prefixed UTF-16), arrays one-
// dimensional SAFEARRAYs, late-bound calls go through IDispatch with VARIANT arguments.
//
// This header is installed and read by C++17 clients as well: it includes only standard headers
// and the variant, GUID and result-code headers, which keep to C++17.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ComVariant.h"
#include "platform/Guid.h"
#include "platform/HResult.h"

namespace kw {

using BYTE = uint8_t;
using CHAR = int8_t;
using USHORT = uint16_t;
using WORD = uint16_t;
using SHORT = int16_t;
using LONG = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using INT = int32_t;
using BOOL = int32_t;
using FLOAT = float;
using DOUBLE = double;
using DATE = double;  // days since 1899-12-30
using LCID = uint32_t;
using DISPID = int32_t;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using BSTR = OLECHAR*;

using GUID = TGUID;
using IID = TGUID;
using CLSID = TGUID;
using REFIID = const TGUID&;
using REFCLSID = const TGUID&;

struct ITypeInfo;  // type information objects are not provided; GetTypeInfo answers E_NOTIMPL

struct IUnknown {
    static constexpr GUID IID = KW_GUID("{00000000-0000-0000-C000-000000000046}");
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

// --- BSTR: a 32-bit byte length, then the UTF-16 text and a terminating zero. The pointer points
// at the text; a null BSTR is the empty string.
BSTR SysAllocString(const OLECHAR* psz);
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
BSTR SysAllocStringByteLen(const char* psz, UINT len);
// Replaces *pbstr by a new copy; false when out of memory (*pbstr unchanged).
BOOL SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
BOOL SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
void SysFreeString(BSTR bstrString);
UINT SysStringLen(BSTR pbstr);
UINT SysStringByteLen(BSTR pbstr);
// Conversions at the edge between our UTF-8 text and BSTR.
BSTR SysAllocStringUtf8(std::string_view text);
std::string BStrToUtf8(BSTR bstr);

// --- VARIANT (the kinds the object model passes)
enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI4 = 19,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
};

// The record itself is platform/ComVariant.h's, shared with the C view of the type libraries.
void VariantInit(VARIANT* pvarg);
// Frees what the variant owns (string, interface reference, array) and leaves it VT_EMPTY.
HRESULT VariantClear(VARIANT* pvarg);
// Deep copy: strings and arrays are copied, interfaces get a new reference.
HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc);

// --- SAFEARRAY (one dimension)
struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};

// A zeroed one-dimensional array of VT_I1, VT_UI1, VT_I2, VT_I4, VT_UI4, VT_R4, VT_R8, VT_DATE,
// VT_BOOL, VT_BSTR or VT_UNKNOWN/VT_DISPATCH elements; null for another type or a size that does
// not fit in memory.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Frees the array and what its elements own; DISP_E_ARRAYISLOCKED while data access is open.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);

// --- IDispatch
constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr DISPID DISPID_UNKNOWN = -1;

struct DISPPARAMS {
    VARIANTARG* rgvarg;  // arguments in reverse order, as COM passes them
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    HRESULT scode;
};

struct IDispatch : IUnknown {
    static constexpr GUID IID = KW_GUID("{00020400-0000-0000-C000-000000000046}");
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
};

// One name of a dual or dispatch interface and its DISPID (the generated headers list them).
struct DispMember {
    const char* Name;
    DISPID Id;
};

// --- Error information: the description of the last failure, kept per thread
struct IErrorInfo : IUnknown {
    static constexpr GUID IID = KW_GUID("{1CF2B120-547D-101B-8E65-08002B2BD119}");
    virtual HRESULT GetGUID(GUID* pGUID) = 0;
    virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
    virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
    virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;
};

struct ISupportErrorInfo : IUnknown {
    static constexpr GUID IID = KW_GUID("{DF0B3D60-548F-101B-8E65-08002B2BD119}");
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

// Replaces the calling thread's error object (null clears it).
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Hands over the calling thread's error object and clears it; S_FALSE (and null) when there is none.
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);
// A new error object with the given description and source (UTF-8) and interface ID.
IErrorInfo* CreateErrorInfo(std::string_view description, std::string_view source, REFIID iid);

// --- The thread's last error code
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
constexpr DWORD ERROR_SUCCESS = 0;

// --- Connection points
struct IConnectionPointContainer;
struct IEnumConnections;
struct IEnumConnectionPoints;

struct IConnectionPoint : IUnknown {
    static constexpr GUID IID = KW_GUID("{B196B286-BAB4-101A-B69C-00AA00341D07}");
    virtual HRESULT GetConnectionInterface(GUID* pIID) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
    virtual HRESULT Unadvise(DWORD dwCookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;
};

struct IConnectionPointContainer : IUnknown {
    static constexpr GUID IID = KW_GUID("{B196B284-BAB4-101A-B69C-00AA00341D07}");
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;
};

// --- Class objects
struct IClassFactory : IUnknown {
    static constexpr GUID IID = KW_GUID("{00000001-0000-0000-C000-000000000046}");
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;
};

constexpr DWORD CLSCTX_INPROC_SERVER = 1;

// Finds the class object for rclsid among the class-object sources of the process (the SDK's own
// classes first) and asks it for an instance answering riid.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv);
// Class object of rclsid from the sources of the process; CLASS_E_CLASSNOTAVAILABLE when none has it.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved, REFIID riid, void** ppv);

// One side of the module that serves class objects (the SDK's object classes, the source filter).
using TGetClassObjectProc = HRESULT (*)(REFCLSID, REFIID, void**);
using TCanUnloadNowProc = HRESULT (*)();
// Adds a source; sources are asked in the order they were added.
void RegisterClassObjectSource(TGetClassObjectProc getClassObject, TCanUnloadNowProc canUnloadNow);
// Asks every source in order: the first success is returned; when all fail, the last failure
// (CLASS_E_CLASSNOTAVAILABLE when there is no source).
HRESULT GetClassObjectFromSources(REFCLSID rclsid, REFIID riid, void** ppv);
// S_OK when every source answers S_OK; otherwise the first other answer.
HRESULT CanUnloadNowFromSources();

// --- A reference to a COM interface (AddRef/Release protocol)
template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    ComPtr(T* p) noexcept : FPtr(p) {
        if (FPtr) FPtr->AddRef();
    }
    ComPtr(const ComPtr& o) noexcept : ComPtr(o.FPtr) {}
    ComPtr(ComPtr&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
    ~ComPtr() { Reset(); }
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(FPtr, o.FPtr);
        return *this;
    }

    // Adopts a reference the caller already owns.
    static ComPtr Attach(T* p) noexcept {
        ComPtr r;
        r.FPtr = p;
        return r;
    }
    T* Detach() noexcept { return std::exchange(FPtr, nullptr); }
    void Reset() noexcept {
        if (T* p = std::exchange(FPtr, nullptr)) p->Release();
    }
    // The address to pass as an out parameter; drops the current reference first.
    T** ReleaseAndGetAddressOf() noexcept {
        Reset();
        return &FPtr;
    }
    T* Get() const noexcept { return FPtr; }
    T* operator->() const noexcept { return FPtr; }
    explicit operator bool() const noexcept { return FPtr != nullptr; }

    // The interface U of the same object, or null.
    template <class U>
    ComPtr<U> As() const {
        void* out = nullptr;
        if (FPtr && FPtr->QueryInterface(U::IID, &out) == S_OK) return ComPtr<U>::Attach(static_cast<U*>(out));
        return nullptr;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.FPtr == b.FPtr; }
    friend bool operator!=(const ComPtr& a, const ComPtr& b) noexcept { return a.FPtr != b.FPtr; }

private:
    T* FPtr = nullptr;
};

// Owns one BSTR.
class TBStr {
public:
    TBStr() noexcept = default;
    explicit TBStr(std::string_view utf8) : FStr(SysAllocStringUtf8(utf8)) {}
    TBStr(const TBStr&) = delete;
    TBStr& operator=(const TBStr&) = delete;
    TBStr(TBStr&& o) noexcept : FStr(std::exchange(o.FStr, nullptr)) {}
    TBStr& operator=(TBStr&& o) noexcept {
        std::swap(FStr, o.FStr);
        return *this;
    }
    ~TBStr() { SysFreeString(FStr); }
    static TBStr Attach(BSTR s) noexcept {
        TBStr r;
        r.FStr = s;
        return r;
    }
    BSTR Get() const noexcept { return FStr; }
    BSTR Detach() noexcept { return std::exchange(FStr, nullptr); }
    BSTR* ReleaseAndGetAddressOf() noexcept {
        SysFreeString(std::exchange(FStr, nullptr));
        return &FStr;
    }
    std::string Utf8() const { return BStrToUtf8(FStr); }

private:
    BSTR FStr = nullptr;
};

}  // namespace kw

/*
 * Provides COM-style strings, variants, one-dimensional arrays, error objects and class-object
 * lookup in portable C++. Strings and arrays keep hidden data in front of the pointer they hand
 * out, so each must be freed by its matching function here. Variants build on both: clearing or
 * copying one frees or duplicates the string, array or interface reference it owns. The error
 * object and last-error code are kept per thread, while the class-object sources form one
 * process-wide list behind a mutex. CoCreateInstance goes through CoGetClassObject to that list
 * and asks the factory found there for the instance.
 */
#include "platform/ComBase.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "platform/CodePage.h"

namespace kw {

// --- BSTR

namespace {

// Largest byte length a BSTR prefix can state, keeping prefix + text + terminator in 32 bits.
constexpr uint64_t MaxBStrBytes = std::numeric_limits<uint32_t>::max() - 16;

// The block is a 4-byte length, the text, and a two-byte terminator that the length leaves out;
// the result points at the text. "Hi" takes 4 + 4 + 2 = 10 bytes, with 4 in the prefix. Null data
// gives zero-filled text of the requested length. Returns null when the length is too large or
// memory runs out.
BSTR AllocBStrBytes(const void* data, uint64_t byteLen) {
    if (byteLen > MaxBStrBytes) return nullptr;
    auto* block = static_cast<uint8_t*>(std::malloc(4 + byteLen + 2));
    if (!block) return nullptr;
    const uint32_t len32 = static_cast<uint32_t>(byteLen);
    std::memcpy(block, &len32, 4);
    if (data) std::memcpy(block + 4, data, byteLen);
    else std::memset(block + 4, 0, byteLen);
    block[4 + byteLen] = 0;
    block[4 + byteLen + 1] = 0;
    return reinterpret_cast<BSTR>(block + 4);
}

size_t OleStrLen(const OLECHAR* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

}  // namespace

// Null stays null, while an empty string gets a real block of length 0.
BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    return AllocBStrBytes(psz, uint64_t(OleStrLen(psz)) * 2);
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) { return AllocBStrBytes(strIn, uint64_t(ui) * 2); }

// The count is in bytes and may be odd; SysStringLen then rounds down, so 5 bytes read as 2
// characters.
BSTR SysAllocStringByteLen(const char* psz, UINT len) { return AllocBStrBytes(psz, len); }

BOOL SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (!pbstr) return 0;
    // The new string is made before the old one is freed, so psz may point into the old string,
    // and on failure *pbstr still holds its previous value.
    BSTR fresh = SysAllocStringLen(psz, len);
    if (!fresh) return 0;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return 1;
}

BOOL SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    return SysReAllocStringLen(pbstr, psz, psz ? static_cast<UINT>(OleStrLen(psz)) : 0);
}

void SysFreeString(BSTR bstrString) {
    // The allocation starts at the length prefix, four bytes before the text.
    if (bstrString) std::free(reinterpret_cast<uint8_t*>(bstrString) - 4);
}

UINT SysStringByteLen(BSTR pbstr) {
    if (!pbstr) return 0;
    uint32_t len;
    std::memcpy(&len, reinterpret_cast<uint8_t*>(pbstr) - 4, 4);
    return len;
}

UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / 2; }

BSTR SysAllocStringUtf8(std::string_view text) {
    const std::u16string wide = Utf8ToUtf16(text);
    // The length is passed on explicitly, so zero characters inside the text survive.
    return AllocBStrBytes(wide.data(), uint64_t(wide.size()) * 2);
}

std::string BStrToUtf8(BSTR bstr) { return Utf16ToUtf8(std::u16string_view(bstr ? bstr : u"", SysStringLen(bstr))); }

// --- VARIANT

void VariantInit(VARIANT* pvarg) {
    if (pvarg) std::memset(pvarg, 0, sizeof(VARIANT));
}

HRESULT VariantClear(VARIANT* pvarg) {
    if (!pvarg) return E_INVALIDARG;
    // The flag bits are tested before the plain types: an array of strings has VT_ARRAY combined
    // with VT_BSTR and would match no case in the switch.
    if (pvarg->vt & VT_BYREF) {
        // A by-reference variant does not own its target.
    } else if (pvarg->vt & VT_ARRAY) {
        // A locked array stops the clear here with the variant unchanged, so the caller still owns
        // the array.
        if (HRESULT hr = SafeArrayDestroy(pvarg->parray); Failed(hr)) return hr;
    } else {
        switch (pvarg->vt) {
            case VT_BSTR: SysFreeString(pvarg->bstrVal); break;
            case VT_UNKNOWN:
            case VT_DISPATCH:
                if (pvarg->punkVal) pvarg->punkVal->Release();
                break;
            default: break;
        }
    }
    // Zeroing the type as well makes a second clear harmless: it finds nothing left to free.
    VariantInit(pvarg);
    return S_OK;
}

namespace {

// Declared ahead for VariantCopy; the body needs the block layout defined further down.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);

}  // namespace

HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc) {
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    if (pvargDest == pvargSrc) return S_OK;
    // Work goes into a local copy, and the destination is cleared after the source's content has
    // been duplicated. An error return therefore leaves the destination as it was.
    VARIANT copy = *pvargSrc;
    // A by-reference variant is copied as a bare pointer, so both variants then refer to the same
    // target.
    if (!(pvargSrc->vt & VT_BYREF)) {
        if (pvargSrc->vt & VT_ARRAY) {
            if (HRESULT hr = SafeArrayCopy(pvargSrc->parray, &copy.parray); Failed(hr)) return hr;
        } else if (pvargSrc->vt == VT_BSTR && pvargSrc->bstrVal) {
            copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
            if (!copy.bstrVal) return E_OUTOFMEMORY;
        } else if ((pvargSrc->vt == VT_UNKNOWN || pvargSrc->vt == VT_DISPATCH) && pvargSrc->punkVal) {
            // Both variants now hold the same object, and each will release it once when cleared.
            pvargSrc->punkVal->AddRef();
        }
    }
    VariantClear(pvargDest);
    *pvargDest = copy;
    return S_OK;
}

// --- SAFEARRAY

namespace {

// The array's element type is kept in the word before the header (as COM keeps it in front).
struct TSafeArrayBlock {
    VARTYPE vt;
    // Fills the two-byte type up to eight bytes, so the header behind it starts at offset 8.
    uint16_t pad[3];
    SAFEARRAY sa;
};

// Bytes per element; 0 marks a type that cannot be an array element here, and
// SafeArrayCreateVector refuses it.
ULONG ElementSize(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1: return 1;
        case VT_I2:
        case VT_BOOL: return 2;
        case VT_I4:
        case VT_UI4:
        case VT_R4: return 4;
        case VT_R8:
        case VT_DATE: return 8;
        case VT_BSTR:
        case VT_UNKNOWN:
        case VT_DISPATCH: return sizeof(void*);
        default: return 0;
    }
}

// Valid just for headers made by SafeArrayCreateVector, as it steps back to the type stored in
// front of them.
TSafeArrayBlock* BlockOf(SAFEARRAY* psa) {
    return reinterpret_cast<TSafeArrayBlock*>(reinterpret_cast<uint8_t*>(psa) - offsetof(TSafeArrayBlock, sa));
}

// A deep copy: strings are duplicated, interfaces gain a reference, other elements are copied as
// bytes. A null source succeeds with a null result. The lock count is not carried over, so the
// copy of a locked array starts unlocked.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    *ppsaOut = nullptr;
    if (!psa) return S_OK;
    const VARTYPE vt = BlockOf(psa)->vt;
    const ULONG n = psa->rgsabound[0].cElements;
    SAFEARRAY* out = SafeArrayCreateVector(vt, psa->rgsabound[0].lLbound, n);
    if (!out) return E_OUTOFMEMORY;
    if (vt == VT_BSTR) {
        auto* src = static_cast<BSTR*>(psa->pvData);
        auto* dst = static_cast<BSTR*>(out->pvData);
        for (ULONG i = 0; i < n; ++i)
            if (src[i]) dst[i] = SysAllocStringLen(src[i], SysStringLen(src[i]));
    } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        auto* src = static_cast<IUnknown**>(psa->pvData);
        auto* dst = static_cast<IUnknown**>(out->pvData);
        for (ULONG i = 0; i < n; ++i)
            if ((dst[i] = src[i])) dst[i]->AddRef();
    } else if (n) {
        std::memcpy(out->pvData, psa->pvData, size_t(n) * psa->cbElements);
    }
    *ppsaOut = out;
    return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    const ULONG size = ElementSize(vt);
    if (size == 0) return nullptr;
    // Multiplied in 64 bits: 0x40000000 elements of 8 bytes would come to 0 in 32 bits.
    const uint64_t bytes = uint64_t(cElements) * size;
    if (bytes > (uint64_t(1) << 40)) return nullptr;
    auto* block = static_cast<TSafeArrayBlock*>(std::calloc(1, sizeof(TSafeArrayBlock)));
    if (!block) return nullptr;
    // An empty vector still gets one byte, so a null result here means failure. The zero fill
    // makes strings and interfaces start as null, which SafeArrayDestroy accepts.
    void* data = std::calloc(bytes ? bytes : 1, 1);
    if (!data) {
        std::free(block);
        return nullptr;
    }
    block->vt = vt;
    block->sa.cDims = 1;
    block->sa.cbElements = size;
    block->sa.pvData = data;
    block->sa.rgsabound[0].cElements = cElements;
    block->sa.rgsabound[0].lLbound = lLbound;
    return &block->sa;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa) return S_OK;
    // Someone still holds the data pointer from SafeArrayAccessData, so nothing is freed until
    // each access has been matched by SafeArrayUnaccessData.
    if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
    TSafeArrayBlock* block = BlockOf(psa);
    const ULONG n = psa->rgsabound[0].cElements;
    // The array owns its elements: strings are freed and references released before the storage
    // that holds them.
    if (block->vt == VT_BSTR) {
        for (ULONG i = 0; i < n; ++i) SysFreeString(static_cast<BSTR*>(psa->pvData)[i]);
    } else if (block->vt == VT_UNKNOWN || block->vt == VT_DISPATCH) {
        for (ULONG i = 0; i < n; ++i)
            if (IUnknown* p = static_cast<IUnknown**>(psa->pvData)[i]) p->Release();
    }
    std::free(psa->pvData);
    std::free(block);
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (!psa || !pvt) return E_INVALIDARG;
    *pvt = BlockOf(psa)->vt;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (!psa || !plLbound) return E_INVALIDARG;
    if (nDim != 1) return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (!psa || !plUbound) return E_INVALIDARG;
    // The upper bound is inclusive: 5 elements from 1 give 5, and an empty vector from 0 gives -1.
    if (nDim != 1) return DISP_E_BADINDEX;
    *plUbound = static_cast<LONG>(int64_t(psa->rgsabound[0].lLbound) + psa->rgsabound[0].cElements - 1);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (!psa || !ppvData) return E_INVALIDARG;
    // The lock keeps SafeArrayDestroy from freeing the data while the caller uses the pointer.
    ++psa->cLocks;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    // An unmatched call is reported, as the unsigned count would otherwise wrap and leave the
    // array locked.
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

// --- Error information

namespace {

// A reference-counted error description that keeps its own copies of the texts, so the views given
// to the constructor need not outlive it. The count starts at 1, which belongs to the creator.
class TErrorInfo final : public IErrorInfo {
public:
    TErrorInfo(std::string_view description, std::string_view source, REFIID iid)
        : FDescription(description), FSource(source), FIID(iid) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IUnknown::IID || riid == IErrorInfo::IID) {
            *ppv = static_cast<IErrorInfo*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        // The acquire-release order lets the thread that deletes the object see what other threads
        // did before they released it. The count is kept in a local because the object may be gone
        // by the return.
        const ULONG n = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) delete this;
        return n;
    }
    HRESULT GetGUID(GUID* pGUID) override {
        if (!pGUID) return E_POINTER;
        *pGUID = FIID;
        return S_OK;
    }
    HRESULT GetSource(BSTR* p) override { return Text(FSource, p); }
    HRESULT GetDescription(BSTR* p) override { return Text(FDescription, p); }
    HRESULT GetHelpFile(BSTR* p) override { return Text({}, p); }
    HRESULT GetHelpContext(DWORD* p) override {
        if (!p) return E_POINTER;
        *p = 0;
        return S_OK;
    }

private:
    static HRESULT Text(std::string_view text, BSTR* out) {
        if (!out) return E_POINTER;
        *out = SysAllocStringUtf8(text);
        // A null result is reported as lack of memory just when there was text to return.
        return *out || text.empty() ? S_OK : E_OUTOFMEMORY;
    }

    std::atomic<ULONG> FRefCount{1};
    std::string FDescription;
    std::string FSource;
    GUID FIID;
};

// The thread's error object; released when the thread ends.
struct TThreadErrorInfo {
    // The slot owns one reference to the object it points at.
    IErrorInfo* Info = nullptr;
    ~TThreadErrorInfo() {
        if (Info) Info->Release();
    }
};
thread_local TThreadErrorInfo ThreadErrorInfo;
thread_local DWORD ThreadLastError = 0;

}  // namespace

// The caller gets one reference and keeps it after SetErrorInfo, which takes its own, so the
// caller must still release.
IErrorInfo* CreateErrorInfo(std::string_view description, std::string_view source, REFIID iid) {
    return new TErrorInfo(description, source, iid);
}

HRESULT SetErrorInfo(ULONG, IErrorInfo* perrinfo) {
    // The reference is added before the old object is released, so setting the object already in
    // the slot does not destroy it. Null just empties the slot.
    if (perrinfo) perrinfo->AddRef();
    if (IErrorInfo* old = std::exchange(ThreadErrorInfo.Info, perrinfo)) old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** pperrinfo) {
    // The slot's reference moves to the caller, who must release it. The slot is then empty, so a
    // second call returns S_FALSE with null.
    if (!pperrinfo) return E_INVALIDARG;
    *pperrinfo = std::exchange(ThreadErrorInfo.Info, nullptr);
    return *pperrinfo ? S_OK : S_FALSE;
}

DWORD GetLastError() { return ThreadLastError; }

void SetLastError(DWORD dwErrCode) { ThreadLastError = dwErrCode; }

// --- Class objects

namespace {

struct TClassObjectSource {
    TGetClassObjectProc GetClassObject;
    // May be null; such a source has no say in unloading.
    TCanUnloadNowProc CanUnloadNow;
};

struct TClassObjectSources {
    // Guards List.
    std::mutex Lock;
    std::vector<TClassObjectSource> List;
};

TClassObjectSources& Sources() {
    // Never freed: another library's end may ask this one whether it can go (DllCanUnloadNow) after
    // this one's static objects went, as the process ends.
    static auto* sources = new TClassObjectSources;
    return *sources;
}

// Callers walk a copy and run the callbacks with the mutex free, so a callback may register
// another source without deadlock.
std::vector<TClassObjectSource> SourcesSnapshot() {
    TClassObjectSources& s = Sources();
    std::lock_guard lock(s.Lock);
    return s.List;
}

}  // namespace

void RegisterClassObjectSource(TGetClassObjectProc getClassObject, TCanUnloadNowProc canUnloadNow) {
    TClassObjectSources& s = Sources();
    std::lock_guard lock(s.Lock);
    // A source is identified by its GetClassObject alone; registering it again keeps the first
    // entry, including its CanUnloadNow.
    for (const TClassObjectSource& e : s.List)
        if (e.GetClassObject == getClassObject) return;
    s.List.push_back({getClassObject, canUnloadNow});
}

HRESULT GetClassObjectFromSources(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    HRESULT hr = CLASS_E_CLASSNOTAVAILABLE;
    // Sources are asked in order of registration and the first success wins. If all fail, the last
    // one's error is returned; with no sources it is CLASS_E_CLASSNOTAVAILABLE.
    for (const TClassObjectSource& e : SourcesSnapshot()) {
        hr = e.GetClassObject(rclsid, riid, ppv);
        if (Succeeded(hr)) return hr;
    }
    return hr;
}

HRESULT CanUnloadNowFromSources() {
    for (const TClassObjectSource& e : SourcesSnapshot()) {
        if (!e.CanUnloadNow) continue;
        const HRESULT hr = e.CanUnloadNow();
        // Compared with S_OK and not tested with Failed, because S_FALSE, the usual answer for
        // "still in use", counts as a success code.
        if (hr != S_OK) return hr;
    }
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void*, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Other context bits may be set too, but without the in-process one no source is asked.
    if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return CLASS_E_CLASSNOTAVAILABLE;
    return GetClassObjectFromSources(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IClassFactory::IID, reinterpret_cast<void**>(&factory));
    if (Failed(hr)) return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    // The factory is released whether or not creation worked; it was needed for this one call.
    factory->Release();
    return hr;
}

}  // namespace kw

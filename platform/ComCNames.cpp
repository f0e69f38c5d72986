#include "platform/ComCNames.h"

extern "C" {

kw::BSTR SysAllocString(const kw::OLECHAR* psz) { return kw::SysAllocString(psz); }
kw::BSTR SysAllocStringLen(const kw::OLECHAR* strIn, kw::UINT ui) { return kw::SysAllocStringLen(strIn, ui); }
kw::BSTR SysAllocStringByteLen(const char* psz, kw::UINT len) { return kw::SysAllocStringByteLen(psz, len); }
kw::BOOL SysReAllocString(kw::BSTR* pbstr, const kw::OLECHAR* psz) { return kw::SysReAllocString(pbstr, psz); }
kw::BOOL SysReAllocStringLen(kw::BSTR* pbstr, const kw::OLECHAR* psz, kw::UINT len) {
    return kw::SysReAllocStringLen(pbstr, psz, len);
}
void SysFreeString(kw::BSTR bstrString) { kw::SysFreeString(bstrString); }
kw::UINT SysStringLen(kw::BSTR pbstr) { return kw::SysStringLen(pbstr); }
kw::UINT SysStringByteLen(kw::BSTR pbstr) { return kw::SysStringByteLen(pbstr); }
void VariantInit(kw::VARIANT* pvarg) { kw::VariantInit(pvarg); }
kw::HRESULT VariantClear(kw::VARIANT* pvarg) { return kw::VariantClear(pvarg); }
kw::HRESULT VariantCopy(kw::VARIANT* pvargDest, const kw::VARIANT* pvargSrc) { return kw::VariantCopy(pvargDest, pvargSrc); }
kw::SAFEARRAY* SafeArrayCreateVector(kw::VARTYPE vt, kw::LONG lLbound, kw::ULONG cElements) {
    return kw::SafeArrayCreateVector(vt, lLbound, cElements);
}
kw::HRESULT SafeArrayDestroy(kw::SAFEARRAY* psa) { return kw::SafeArrayDestroy(psa); }
kw::HRESULT SafeArrayGetVartype(kw::SAFEARRAY* psa, kw::VARTYPE* pvt) { return kw::SafeArrayGetVartype(psa, pvt); }
kw::HRESULT SafeArrayGetLBound(kw::SAFEARRAY* psa, kw::UINT nDim, kw::LONG* plLbound) {
    return kw::SafeArrayGetLBound(psa, nDim, plLbound);
}
kw::HRESULT SafeArrayGetUBound(kw::SAFEARRAY* psa, kw::UINT nDim, kw::LONG* plUbound) {
    return kw::SafeArrayGetUBound(psa, nDim, plUbound);
}
kw::UINT SafeArrayGetDim(kw::SAFEARRAY* psa) { return kw::SafeArrayGetDim(psa); }
kw::UINT SafeArrayGetElemsize(kw::SAFEARRAY* psa) { return kw::SafeArrayGetElemsize(psa); }
kw::HRESULT SafeArrayAccessData(kw::SAFEARRAY* psa, void** ppvData) { return kw::SafeArrayAccessData(psa, ppvData); }
kw::HRESULT SafeArrayUnaccessData(kw::SAFEARRAY* psa) { return kw::SafeArrayUnaccessData(psa); }
kw::HRESULT SetErrorInfo(kw::ULONG dwReserved, kw::IErrorInfo* perrinfo) { return kw::SetErrorInfo(dwReserved, perrinfo); }
kw::HRESULT GetErrorInfo(kw::ULONG dwReserved, kw::IErrorInfo** pperrinfo) { return kw::GetErrorInfo(dwReserved, pperrinfo); }
kw::DWORD GetLastError(void) { return kw::GetLastError(); }
void SetLastError(kw::DWORD dwErrCode) { kw::SetLastError(dwErrCode); }

kw::HRESULT CoCreateInstance(const kw::CLSID* rclsid, kw::IUnknown* pUnkOuter, kw::DWORD dwClsContext,
                             const kw::IID* riid, void** ppv) {
    if (!rclsid || !riid || !ppv) return kw::E_POINTER;
    return kw::CoCreateInstance(*rclsid, pUnkOuter, dwClsContext, *riid, ppv);
}

kw::HRESULT CoGetClassObject(const kw::CLSID* rclsid, kw::DWORD dwClsContext, void* pvReserved, const kw::IID* riid,
                             void** ppv) {
    if (!rclsid || !riid || !ppv) return kw::E_POINTER;
    return kw::CoGetClassObject(*rclsid, dwClsContext, pvReserved, *riid, ppv);
}

}  // extern "C"

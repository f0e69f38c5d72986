#pragma once
// The platform's COM functions under their C names, as BralvinoVideoSDK exports them for C and
// other-language hosts (the type library header's C view declares the same for C). Each forwards
// to the kw:: function of ComBase.h; C++ code calls those. The class-object entry points
// DllGetClassObject and DllCanUnloadNow come from the SDK's COM server.

#include "platform/ComBase.h"

extern "C" {
kw::BSTR SysAllocString(const kw::OLECHAR* psz);
kw::BSTR SysAllocStringLen(const kw::OLECHAR* strIn, kw::UINT ui);
kw::BSTR SysAllocStringByteLen(const char* psz, kw::UINT len);
kw::BOOL SysReAllocString(kw::BSTR* pbstr, const kw::OLECHAR* psz);
kw::BOOL SysReAllocStringLen(kw::BSTR* pbstr, const kw::OLECHAR* psz, kw::UINT len);
void SysFreeString(kw::BSTR bstrString);
kw::UINT SysStringLen(kw::BSTR pbstr);
kw::UINT SysStringByteLen(kw::BSTR pbstr);
void VariantInit(kw::VARIANT* pvarg);
kw::HRESULT VariantClear(kw::VARIANT* pvarg);
kw::HRESULT VariantCopy(kw::VARIANT* pvargDest, const kw::VARIANT* pvargSrc);
kw::SAFEARRAY* SafeArrayCreateVector(kw::VARTYPE vt, kw::LONG lLbound, kw::ULONG cElements);
kw::HRESULT SafeArrayDestroy(kw::SAFEARRAY* psa);
kw::HRESULT SafeArrayGetVartype(kw::SAFEARRAY* psa, kw::VARTYPE* pvt);
kw::HRESULT SafeArrayGetLBound(kw::SAFEARRAY* psa, kw::UINT nDim, kw::LONG* plLbound);
kw::HRESULT SafeArrayGetUBound(kw::SAFEARRAY* psa, kw::UINT nDim, kw::LONG* plUbound);
kw::UINT SafeArrayGetDim(kw::SAFEARRAY* psa);
kw::UINT SafeArrayGetElemsize(kw::SAFEARRAY* psa);
kw::HRESULT SafeArrayAccessData(kw::SAFEARRAY* psa, void** ppvData);
kw::HRESULT SafeArrayUnaccessData(kw::SAFEARRAY* psa);
kw::HRESULT SetErrorInfo(kw::ULONG dwReserved, kw::IErrorInfo* perrinfo);
kw::HRESULT GetErrorInfo(kw::ULONG dwReserved, kw::IErrorInfo** pperrinfo);
kw::DWORD GetLastError(void);
void SetLastError(kw::DWORD dwErrCode);
// The IDs by address, as C passes them; E_POINTER for a missing one.
kw::HRESULT CoCreateInstance(const kw::CLSID* rclsid, kw::IUnknown* pUnkOuter, kw::DWORD dwClsContext,
                             const kw::IID* riid, void** ppv);
kw::HRESULT CoGetClassObject(const kw::CLSID* rclsid, kw::DWORD dwClsContext, void* pvReserved, const kw::IID* riid,
                             void** ppv);
}

#pragma once
// Class objects of an in-process COM server that lives in a shared library of its own: the
// library is loaded by name (or path) and its DllGetClassObject asked, as a COM host does with
// a server's registered library. A process that links several servers, each exporting its own
// DllGetClassObject, reaches each one's classes this way (a plain call binds to one of them).

#include "platform/ComBase.h"

namespace kw {

// The server library could not be loaded.
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
// The library was loaded but has no DllGetClassObject.
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);

// The class object of rclsid, asked for riid, from the server library ALibrary (a file name the
// dynamic loader looks up, or a path). The library stays loaded for the rest of the process, as
// its objects may. Fails with CO_E_DLLNOTFOUND or CO_E_ERRORINDLL (the loader's reason in the
// thread's error info), or with what the library's entry point answers.
HRESULT CoGetClassObjectFromLibrary(const char* ALibrary, REFCLSID rclsid, REFIID riid, void** ppv);

}  // namespace kw

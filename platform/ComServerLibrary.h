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
// dynamic loader looks up, or a path), loaded once for all such calls. Fails with CO_E_DLLNOTFOUND
// or CO_E_ERRORINDLL (the loader's reason in the thread's error info), or with what the
// library's entry point answers.
HRESULT CoGetClassObjectFromLibrary(const char* ALibrary, REFCLSID rclsid, REFIID riid, void** ppv);

// Unloads the server libraries loaded above whose DllCanUnloadNow answers S_OK (a library without
// one stays); a later call loads such a library again. A shared library carrying this code does
// it at its own end, once nothing of it is in use.
void CoFreeUnusedLibraries();

}  // namespace kw

#pragma once
// The SDK's side of the in-process COM server: one class factory per object class and CLSID, and
// the module's entry points.

#include "platform/ComObj.h"

namespace kw::sdk {

// The SDK's factories, created on first use (before any client call can reach them) and entered
// as the first class-object source of the process.
TComServer& SDKComServer();

}  // namespace kw::sdk

// The module's entry points: the SDK's classes first, then any other side of the module (the
// source filter's classes). Exported with C names from BralvinoVideoSDK.
extern "C" kw::HRESULT DllGetClassObject(kw::REFCLSID rclsid, kw::REFIID riid, void** ppv);
extern "C" kw::HRESULT DllCanUnloadNow();

#pragma once
// The web monitoring control as a host programs it: its class and interfaces. The control answers
// the video monitor control's interfaces too (IBralvinoVideoMonitor, IBralvinoVideoMonitorHost);
// a host makes it through its library's class factory.

#include "sdk/nonvisual/BralvinoVideoSDK_TLB.h"
#include "sdk/visual/monitor/BralvinoVideoMonitor_TLB.h"

namespace kw::web {

inline constexpr GUID LIBID_BralvinoWebMonitor = KW_GUID("{33074B23-62B6-43D9-B536-DB0002E03160}");
inline constexpr GUID CLSID_BralvinoWebMonitorClass = KW_GUID("{DC05E871-E476-4A47-8176-4FBD144EC71C}");

// Bralvino web monitoring interface
struct IBralvinoWebMonitor : IDispatch {
    static constexpr GUID IID = KW_GUID("{F72E1170-4EF1-45C4-97DC-E7E1327C92C8}");
    static constexpr int FirstSlot = 7;
    static constexpr int SlotCount = 3;
    static constexpr DispMember DispMembers[] = {
        {"ConnectFromCryptedData", 201}, {"Disconnect", 202}, {"Connect", 203}, {nullptr, DISPID_UNKNOWN}};
    virtual HRESULT ConnectFromCryptedData(BSTR CryptedData, VARIANT_BOOL ShowMessageOnError, VARIANT_BOOL* Result) = 0;  // slot 7
    virtual HRESULT Disconnect() = 0;                                                                                      // slot 8
    virtual HRESULT Connect(BSTR IP, LONG Port, BSTR LoginName, BSTR Password, VARIANT_BOOL* Result) = 0;                  // slot 9
};

// Bralvino web monitoring events (no members; the control fires none).
struct IBralvinoWebMonitorEvents : IDispatch {
    static constexpr GUID IID = KW_GUID("{7DB6C88D-9A68-46C1-A4F0-3D07B09538E5}");
};

}  // namespace kw::web

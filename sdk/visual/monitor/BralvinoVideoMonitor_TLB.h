#pragma once
// The video monitor control as a host programs it: its class, its dispatch and events interfaces
// and the Linux host interface (window, size, input, the presented picture). The control itself
// lives in the visual library; a host makes it through the library's class factory.

#include "platform/MainThread.h"
#include "sdk/nonvisual/BralvinoVideoSDK_TLB.h"
#include "sdk/visual/monitor/KWMonitorPicture.h"

namespace kw::visual {

inline constexpr GUID LIBID_BralvinoVideoVisualSDK = KW_GUID("{D7770BB0-9A3F-4E96-851B-32899FE1533B}");
inline constexpr GUID CLSID_BralvinoVideoMonitor = KW_GUID("{23863049-5A81-434D-9B33-3E1A0355CFCD}");
// OLEMISC_SIMPLEFRAME | OLEMISC_ACTSLIKELABEL
constexpr uint32_t BralvinoVideoMonitorMiscStatus = 0x12000;

// Dispatch interface for BralvinoVideoMonitor Control
struct IBralvinoVideoMonitor : IDispatch {
    static constexpr GUID IID = KW_GUID("{F14CE9D0-E71F-4AC5-8BFE-D5BDDF77DE03}");
    static constexpr int FirstSlot = 7;
    static constexpr int SlotCount = 10;
    static constexpr DispMember DispMembers[] = {
        {"SetVideoSource", 201}, {"ShowFPS", 202}, {"ShowMagnifier", 203}, {"Start", 204}, {"Stop", 205},
        {"ForceUsingSoftwareRenderer", 206}, {"IsDirectXUsed", 207}, {"ReleaseReference", 208}, {nullptr, DISPID_UNKNOWN}};
    virtual HRESULT SetVideoSource(BralvinoVideoSDK::IVideoSource* VideoSource, LONG* MonitoringID) = 0;  // slot 7
    virtual HRESULT get_ShowFPS(VARIANT_BOOL* Value) = 0;                                                 // slot 8
    virtual HRESULT put_ShowFPS(VARIANT_BOOL Value) = 0;                                                  // slot 9
    virtual HRESULT get_ShowMagnifier(VARIANT_BOOL* Value) = 0;                                           // slot 10
    virtual HRESULT put_ShowMagnifier(VARIANT_BOOL Value) = 0;                                            // slot 11
    virtual HRESULT Start(LONG* MonitoringID) = 0;                                                        // slot 12
    virtual HRESULT Stop() = 0;                                                                           // slot 13
    virtual HRESULT ForceUsingSoftwareRenderer() = 0;                                                     // slot 14
    virtual HRESULT IsDirectXUsed(VARIANT_BOOL* Value) = 0;                                               // slot 15
    virtual HRESULT ReleaseReference() = 0;                                                               // slot 16
};

// Events interface for BralvinoVideoMonitor Control (dispinterface): OnActivate, DISPID 201.
struct IBralvinoVideoMonitorEvents : IDispatch {
    static constexpr GUID IID = KW_GUID("{4BECEEF1-FF5F-4FC8-A25E-D901FEACA2FD}");
    static constexpr DispMember DispMembers[] = {{"OnActivate", 201}, {nullptr, DISPID_UNKNOWN}};
    static constexpr DISPID DISPID_OnActivate = 201;
};

// What a Linux host does with the control besides the dispatch interface: its window, its size,
// its input, its event sink and activation, the picture it shows, and closing it.
struct IBralvinoVideoMonitorHost : IUnknown {
    static constexpr GUID IID = KW_GUID("{5E0C4D3B-7A41-4F7E-9C1D-2B8E6A0F3C57}");
    // An X11 window ID (0: offscreen) and the client size. Fails with E_INVALIDARG and the error
    // text "The window handle ... names no window ..." when AWindow is not a window; the control
    // stays offscreen then.
    virtual HRESULT SetWindow(HWND AWindow, LONG AWidth, LONG AHeight) = 0;
    virtual HRESULT SetBounds(LONG AWidth, LONG AHeight) = 0;
    // The picture the control showed last (the inner monitor's swap chain, or the bitmap path's
    // picture stretched to the control); in design mode the design-time painting.
    virtual HRESULT ReadPresentedPicture(TKWMonitorPicture* APicture) = 0;
    // The sink must answer IBralvinoVideoMonitorEvents (nil clears it).
    virtual HRESULT SetEventSink(IUnknown* ASink) = 0;
    virtual HRESULT Activate() = 0;
    // The ambient user mode: false puts the control in design mode.
    virtual HRESULT SetAmbientUserMode(VARIANT_BOOL AUserMode) = 0;
    virtual HRESULT MouseDown(LONG AButton, LONG AShift, LONG X, LONG Y) = 0;
    virtual HRESULT MouseUp(LONG AButton, LONG AShift, LONG X, LONG Y) = 0;
    virtual HRESULT MouseMove(LONG AShift, LONG X, LONG Y) = 0;
    virtual HRESULT MouseWheel(LONG AShift, LONG X, LONG Y, LONG AWheelDelta) = 0;
    virtual HRESULT MouseEnter() = 0;
    virtual HRESULT MouseLeave() = 0;
    // The host closes the control: stops it and frees what it holds; the object stays valid
    // until its last reference goes.
    virtual HRESULT Close() = 0;
};
// Shift bits of the host's input: 1 Shift, 2 Alt, 4 Ctrl. Buttons: 0 left, 1 right, 2 middle.

}  // namespace kw::visual

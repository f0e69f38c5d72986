#pragma once
// The video monitor control of the visual library: the COM object an application places to show
// the live video of one video source of the object model. It subscribes to the source with its own
// callback object; frames arrive on the kit's reader threads and are painted on the control's
// window thread (the thread that created it and pumps its messages) by the inner Direct3D monitor,
// or, on the bitmap path, copied into the control's picture.
//
// On Linux the control draws into the X11 window its host hands over (SetWindow), or, with none,
// offscreen into a picture the host reads (ReadPresentedPicture). Mouse and keyboard come from the
// host through the host interface.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ComObj.h"
#include "sdk/nonvisual/BralvinoVideoSDK_TLB.h"
#include "sdk/visual/monitor/KWVideoMonitor.h"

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

class TBralvinoVideoMonitor;

// The control's subscription callback: the reader thread's way into the control. The control
// detaches it before it goes, and detaching waits for a delivery in progress, so no delivery
// reaches a control that is being destroyed.
class TVideoMonitoringCallback final : public TComObject, public BralvinoVideoSDK::IVideoSourceMonitoringCallback {
    KW_COM_INTERFACES(TComObject, BralvinoVideoSDK::IVideoSourceMonitoringCallback)
public:
    TVideoMonitoringCallback(TBralvinoVideoMonitor* ASourceMonitor, HWND AHandle);
    // 0, or 1 when the frame could not be handled (the failure goes no further).
    HRESULT OnVideoReceived(BralvinoVideoSDK::IVideoFrame* VideoFrame) override;
    void Detach();

private:
    std::mutex FLock;
    TBralvinoVideoMonitor* FSourceMonitor;
    HWND FHandle;
};

class TBralvinoVideoMonitor : public TAutoObject, public IBralvinoVideoMonitor, public IBralvinoVideoMonitorHost {
    KW_DUAL_OBJECT(TAutoObject, IBralvinoVideoMonitor, IBralvinoVideoMonitorHost)
public:
    // The bitmap path queues while at most this many frames wait.
    static constexpr size_t GDIQueueLimit = 7;

    TBralvinoVideoMonitor();

    HRESULT SetVideoSource(BralvinoVideoSDK::IVideoSource* VideoSource, LONG* MonitoringID) override;
    HRESULT get_ShowFPS(VARIANT_BOOL* Value) override;
    HRESULT put_ShowFPS(VARIANT_BOOL Value) override;
    HRESULT get_ShowMagnifier(VARIANT_BOOL* Value) override;
    HRESULT put_ShowMagnifier(VARIANT_BOOL Value) override;
    HRESULT Start(LONG* MonitoringID) override;
    HRESULT Stop() override;
    HRESULT ForceUsingSoftwareRenderer() override;
    HRESULT IsDirectXUsed(VARIANT_BOOL* Value) override;
    HRESULT ReleaseReference() override;

    HRESULT SetWindow(HWND AWindow, LONG AWidth, LONG AHeight) override;
    HRESULT SetBounds(LONG AWidth, LONG AHeight) override;
    HRESULT ReadPresentedPicture(TKWMonitorPicture* APicture) override;
    HRESULT SetEventSink(IUnknown* ASink) override;
    HRESULT Activate() override;
    HRESULT SetAmbientUserMode(VARIANT_BOOL AUserMode) override;
    HRESULT MouseDown(LONG AButton, LONG AShift, LONG X, LONG Y) override;
    HRESULT MouseUp(LONG AButton, LONG AShift, LONG X, LONG Y) override;
    HRESULT MouseMove(LONG AShift, LONG X, LONG Y) override;
    HRESULT MouseWheel(LONG AShift, LONG X, LONG Y, LONG AWheelDelta) override;
    HRESULT MouseEnter() override;
    HRESULT MouseLeave() override;
    HRESULT Close() override;

    // Reader thread, Direct3D path: hands an image frame to the inner monitor.
    void RenderFrameWithDirectX(BralvinoVideoSDK::IVideoFrame* AFrame);
    // Reader thread, bitmap path: decodes to RGB32 and queues while at most 7 wait; posts always.
    void QueueFrameForGDI(BralvinoVideoSDK::IVideoFrame* AFrame);
    bool UsingDirectX() const { return FUsingDirectX.load(); }
    // The web control's build: the video area is the inner monitor on the Direct3D path, the
    // picture on the bitmap path; the other one stays hidden.
    void SetVideoAreaVisible(bool AValue);
    bool VideoAreaVisible() const { return FUsingDirectX ? FVideoMonitor && FVideoMonitor->Visible() : FGDIVisible; }
    TKWAPIVideoMonitor* VideoMonitor() const { return FVideoMonitor.get(); }
    bool InDesignTime() const { return FInDesignTime; }
    bool MonitoringStarted() const { return FMonitoringStarted; }
    LONG MonitoringID() const { return FMonitoringID; }
    size_t GDIQueuedCount();
    HWND Handle() const { return FHandle; }
    // The bitmap path's message ($0401): one frame off the list into the picture.
    void WMRenderGDI();
    // The form's painting in design mode, at the control's size: white, the 320 x 160 design-time
    // picture in the middle (scaled down to fit, never up), the component's name along the bottom.
    TKWMonitorPicture ActiveFormPaint();
    static constexpr const char* DesignTimeText = "Video monitoring component";

protected:
    ~TBralvinoVideoMonitor() override;
    // Once; a derived control runs its own part first and then this one (its destructor calls it).
    virtual void DoDestroy();
    bool Destroyed() const { return FDestroyed; }
    void ClearFrames();
    void ConfigureVideoMonitor();
    void SetControlsByUsingDrectX();
    void SetAmbientMode(bool AInRunTime);
    void WndProc(TMessage& AMessage);
    void StopMonitoring();
    LONG StartMonitoring();

    std::unique_ptr<TKWAPIVideoMonitor> FVideoMonitor;
    std::mutex FFramesLock;
    std::vector<ComPtr<BralvinoVideoSDK::IVideoFrame>> FFrames;
    ComPtr<IBralvinoVideoMonitorEvents> FEvents;
    bool FDestroyed = false;
    ComPtr<BralvinoVideoSDK::IVideoSource> FVideoSource;
    bool FInDesignTime = false;
    std::atomic<bool> FUsingDirectX{false};
    LONG FMonitoringID = 0;
    int32_t FSourceMonitor = 0;
    std::atomic<bool> FEnableMagnifier{false};
    bool FMonitoringStarted = false;
    ComPtr<TVideoMonitoringCallback> FVideoMonitoringCallback;
    HWND FHandle = 0;
    HWND FNative = 0;
    int32_t FWidth = 434, FHeight = 320;
    bool FGDIVisible = false;
    TKWMonitorPicture FGDIPicture;
};

// Once per process: probes the card and starts the Direct3D engine (the web control's build,
// which registers no factory of this control).
void InitializeVideoMonitorServices();
// Once per process: probes the card, starts the Direct3D engine and enters the control's class
// factory as a class-object source of the process (CoCreateInstance finds it).
void InitializeVideoMonitorUnit();
// The library's side of the COM server (the control's factory).
TComServer& VisualComServer();

}  // namespace kw::visual

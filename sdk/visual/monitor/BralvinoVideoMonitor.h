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
#include "sdk/visual/monitor/BralvinoVideoMonitor_TLB.h"
#include "sdk/visual/monitor/KWVideoMonitor.h"

namespace kw::visual {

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

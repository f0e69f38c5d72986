#pragma once
// The windowed control that paints one live stream with the Direct3D engine: the current picture
// scaled into its client area (or the zoomed part of it), the analytics overlays of the frames'
// detectors, the frame rate, and the waiting and camera-lost pictures.
//
// Frames arrive on reader threads. The receive call decodes the frame there, queues the picture
// with its frame under the monitor's receive lock and posts WM_KW_PROCESSIMAGE to the monitor's
// message window (one message at a time: frames that come before it is handled post none); the
// window thread (the thread that called CreateWnd and pumps its messages) uploads the newest
// queued picture and paints it at once, dropping the older ones, so a message costs one paint
// and a monitor that paints slower than frames come shows the latest frame. The window thread takes only the queue's own
// lock, so decoding never holds up painting. Everything but the receive calls runs on the window
// thread, which also holds the device's GL context while it paints.
//
// The monitor draws into a swap chain of its own size on the device of its display monitor and
// presents it into the host's native (X11) window when it was given one; without one it draws
// offscreen and the host reads the presented picture back (ReadPresentedPicture).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientcommon/live/KWVideoMonitoring.h"
#include "clientcommon/media/KWImage.h"
#include "clientcommon/media/KWRect.h"
#include "clientcommon/media/KWVideoFrame.h"
#include "common/KWMeters.h"
#include "platform/MainThread.h"
#include "platform/Types.h"
#include "sdk/nonvisual/BralvinoVideoSDK_TLB.h"
#include "sdk/visual/monitor/KWMonitorPicture.h"
#include "sdk/visual/overlay/KWFastZoom.h"

namespace kw {
class TKWDirectX;
class TKWImageShader;
class TKWVirtualPaper;
enum class TKWVirtualPaperMode : int32_t;
}  // namespace kw

namespace kw::visual {

class TKWBaseDisplayDetector;
class TKWDeviceCanvas;
class TKWVideoMonitorRecording;
class TKWFastMenu;

KW_DECLARE_EXCEPTION(EKWVideoMonitor, Exception);

// Process-wide: when set the camera-lost picture is never drawn.
extern std::atomic<bool> GHideCameraLost;

// Whether the host's native window is a window of the device's X11 display.
bool NativeWindowExists(HWND AWindow);

// The monitor's queue message and the control's picture message of the bitmap path.
constexpr uint32_t WM_KW_RENDERGDI = WM_USER + 1;
constexpr uint32_t WM_KW_PROCESSIMAGE = WM_USER + 10;
constexpr uint32_t WM_KW_PAINT = 0x000F;

// At most this many frames wait to be shown: a newer frame beyond it pushes the oldest out.
constexpr size_t KWVideoMonitorQueueLimit = 16;

// The process's live video monitoring, which a monitor asks for its selected detector's
// information on the kit-side stream it shows; the host that subscribes those streams sets it
// (nil: nobody to ask).
void SetKWVideoMonitoring(const IKWVideoMonitoringPtr& AMonitoring);
IKWVideoMonitoringPtr KWVideoMonitoring();

// The object model's pixel format for one of the library's: gray 0, RGB32 1, YUV 2, YUYV 3, UYVY 4.
// Raises Exception with an empty message for any other format.
BralvinoVideoSDK::PixelFormat ConvertImageFromat(TKWPixelFormat APixelFormat);

// One queued frame and its decoded picture (nil when none).
struct TKWVideoItem {
    IKWImagePtr FImage;
    IKWVideoFramePtr FVideoFrame;
    IKWVideoStreamPtr FVideoStream;
    // When the frame reached the monitor (steady clock).
    std::chrono::steady_clock::time_point FArrived = std::chrono::steady_clock::now();
};

// Mouse buttons and shift state as the host reports them.
enum class TKWMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };
struct TKWShift {
    bool Shift = false, Ctrl = false, Alt = false;
};

class TKWVideoMonitor;

// How a host lets the user edit the monitor's paint paper (the vector layer over the video).
class TKWPaintPaperOptions {
public:
    explicit TKWPaintPaperOptions(TKWVideoMonitor& AOwner) : FOwner(AOwner) {}
    // The paper is drawn and gets the mouse.
    bool EnablePaintPaper() const;
    void SetEnablePaintPaper(bool AValue);
    // What the mouse creates; pmPolygon unless set.
    TKWVirtualPaperMode PaintPaperMode() const;
    void SetPaintPaperMode(TKWVirtualPaperMode AValue);
    // The most objects the paper holds.
    int32_t MaxPaintObject() const;
    void SetMaxPaintObject(int32_t AValue);
    // The paper is drawn but the mouse creates and edits nothing on it.
    bool DisableObjectCreating() const { return FDisableObjectCreating; }
    void SetDisableObjectCreating(bool AValue) { FDisableObjectCreating = AValue; }

private:
    TKWVideoMonitor& FOwner;
    bool FDisableObjectCreating = false;
};

class TKWVideoMonitor {
public:
    using TOnPaint = std::function<void(TKWDirectX& ADirectX)>;
    using TOnImageReceive = std::function<void(const IKWVideoStreamPtr& AStream, const IKWVideoFramePtr& AFrame)>;
    using TOnMouseWheel = std::function<void(TKWShift AShift, TPoint AMousePos, int32_t AWheelDelta, bool& AHandled)>;

    TKWVideoMonitor();
    virtual ~TKWVideoMonitor();
    TKWVideoMonitor(const TKWVideoMonitor&) = delete;
    TKWVideoMonitor& operator=(const TKWVideoMonitor&) = delete;

    // Makes the message window on the calling thread (which becomes the window thread), the swap
    // chain of AWidth x AHeight on the device of monitor AAdapter and the picture stage. ANative is
    // the host's X11 window to present into, 0 for none. EKWVideoMonitor when ANative names no window
    // or the device cannot draw.
    void CreateWnd(int32_t AAdapter, HWND ANative, int32_t AWidth, int32_t AHeight);
    void DestroyWnd();
    // The control's new client size (a new swap chain of that size).
    void SetBounds(int32_t AWidth, int32_t AHeight);
    // Presents into another native window (0: offscreen) of that size from now on. EKWVideoMonitor
    // when it names no window; the monitor is offscreen then.
    void SetNativeWindow(HWND ANative, int32_t AWidth, int32_t AHeight);
    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    HWND Handle() const { return FHandle.load(); }
    HWND NativeWindow() const { return FNative; }
    bool Created() const { return FCreated.load(); }

    // Kit-side receive path (reader thread): frames of the kit's own streams.
    void OnCameraImageReceive(const IKWVideoStreamPtr& AVideoStream, const IKWVideoFramePtr& AVideoFrame);
    // Stores the stream; frames of the next 1000 ms are dropped.
    void SetVideoStream(const IKWVideoStreamPtr& AVideoStream);

    // The queue (any thread).
    size_t QueuedCount();
    // Window thread: processes the queue as WM_KW_PROCESSIMAGE does.
    virtual void WMProcessVideoFrame();
    // Window thread: back to waiting, queue emptied.
    virtual void Clear();
    // Window thread: paints at once.
    void PaintRunning();
    // Window thread: the picture last presented (the swap chain's back buffer).
    TKWMonitorPicture ReadPresentedPicture();

    // Properties.
    bool Pause() const { return FPaused.load(); }
    void SetPause(bool AValue) { FPaused = AValue; }
    bool ShowFPS() const { return FShowFPS; }
    void SetShowFPS(bool AValue) { FShowFPS = AValue; }
    bool EnableZoom() const { return FEnableZoom.load(); }
    void SetEnableZoom(bool AValue) { FEnableZoom = AValue; }
    bool OptimizeForPerformance() const { return FOptimizeForPerformance.load(); }
    void SetOptimizeForPerformance(bool AValue) { FOptimizeForPerformance = AValue; }
    bool PopUpMenuEnabled() const { return FPopUpMenuEnabled; }
    void SetPopUpMenuEnabled(bool AValue) { FPopUpMenuEnabled = AValue; }
    bool WaitingWithCompanyLogo() const { return FWaitingWithCompanyLogo; }
    void SetWaitingWithCompanyLogo(bool AValue) { FWaitingWithCompanyLogo = AValue; }
    const TGUID& DetectorID() const { return FDetectorID; }
    // Another detector's information is shown from then on: the display of the one shown before
    // goes with it (left, it would show that detector's last frame for ever).
    void SetDetectorID(const TGUID& AValue);
    bool ShowDetectorInfo() const { return FShowDetectorInfo; }
    void SetShowDetectorInfo(bool AValue);
    bool EnableDetectorInfo() const { return FEnableDetectorInfo; }
    void SetEnableDetectorInfo(bool AValue);
    bool Visible() const { return FVisible; }
    void SetVisible(bool AValue) { FVisible = AValue; }
    double FPS() const { return FFPS; }
    // Frames uploaded and painted, and frames that were not (a newer one came before they were
    // shown, or the queue was full), since creation. A monitor that falls behind shows the newest
    // frame and lets the older ones go.
    uint64_t FramesShown() const { return FFramesShown.load(); }
    uint64_t FramesDropped() const { return FFramesDropped.load(); }
    // The time from the arrival of the frame painted last to its paint, in microseconds (0: none).
    uint64_t LastPaintLatencyUs() const { return FLastPaintLatencyUs.load(); }
    // The privacy masks of the picture shown last.
    const TKWPrivacyMasks& ShownMasks() const { return FShownMasks; }
    bool HasImage() const { return FHasImage; }
    bool CameraLost() const { return FCameraLost; }
    bool CurrentImageValid() const { return FCurrentImageValid; }
    TSize CurrentImageSize() const { return FImageSurfaceSize; }
    TKWDirectX* DirectX() const { return FDirectX; }
    TKWImageShader* ImageShader() const { return FImage.get(); }
    size_t DisplayDetectorCount() const { return FDisplayDetectors.size(); }
    // The display options the host keeps for a detector class (the registered name, as
    // "Trackerv20"): the tree that class's display settings save and load. The monitor draws the
    // displays of that class with them; without a tree (nil clears it), with the class's defaults.
    void SetDisplaySettings(const std::string& AClassName, const IKWDataPtr& ASettings);
    IKWDataPtr DisplaySettings(const std::string& AClassName) const;
    TKWBaseDisplayDetector* GetDisplayDetector(const TGUID& ADetectorID) const;
    void SetOnPaint(TOnPaint AValue) { FOnPaint = std::move(AValue); }
    void SetOnBeforePaint(TOnPaint AValue) { FOnBeforePaint = std::move(AValue); }
    void SetOnImageReceive(TOnImageReceive AValue) { FOnImageReceive = std::move(AValue); }
    void SetOnVideoMouseWheel(TOnMouseWheel AValue) { FOnMouseWheel = std::move(AValue); }
    // The right-button menu: the host shows it at the client point it is told, with its one item
    // "Show FPS" checked as ShowFPS is; a click on the item comes back through OnShowFPSPopUpClick.
    using TOnPopUp = std::function<void(TPoint AAt, bool AShowFPSChecked)>;
    void SetOnPopUp(TOnPopUp AValue) { FOnPopUp = std::move(AValue); }
    void OnShowFPSPopUpClick();
    // The quick-button strip: made with the window when this is on then.
    bool EnableFastMenu() const { return FEnableFastMenu; }
    void SetEnableFastMenu(bool AValue) { FEnableFastMenu = AValue; }
    TKWFastMenu* FastMenu() const { return FFastMenu.get(); }
    // The strip's animation timer (timer 1, 10 ms) runs while a button moves.
    bool UpDateTimerRunning() const { return FUpDateImerCreated; }
    // Recording of recent frames and their replay (the kit-side path): switching on takes the
    // limit from the memory available now; switching off frees everything recorded.
    void SetEnablePlayback(bool AValue);
    bool EnablePlayback() const { return FRecording != nullptr; }
    TKWVideoMonitorRecording* Recording() const { return FRecording.get(); }
    // The height of the recording controls along the bottom edge.
    static constexpr int32_t RecordingControlsHeight = 40;
    // The client rectangle, less the recording controls.
    TRect VMClientRect() const;
    // "%dx%d" of the client rectangle.
    std::string GetVideoSize() const;

    // Zoom geometry: the normalised image point under a client position, that point in unzoomed
    // client pixels, whether the view is digitally zoomed, and the zoom level.
    D3DXVECTOR2 GetImagePointByMouse(TPoint AMousePos) const;
    TPoint GetClickPoint(TPoint AMousePos) const;
    bool IsCtrlZoomIn() const;
    double GetCurrentZoomLevel() const { return 1.0 / FZoomRect.Width(); }
    const TKWDXRect& ZoomRect() const { return FZoomRect; }
    void SetZoomRect(const TKWDXRect& AValue) { FZoomRect = AValue; }
    void CheckZoomRectPosition();
    // The paint paper's transform mode: the paper follows the digital zoom. Enabling it switches
    // the magnifier off.
    bool ZoomableView() const;
    void SetZoomableView(bool AEnable);

    // The paint paper: a vector layer over the video in unzoomed client pixels, drawn and edited
    // with the mouse while its options enable it.
    TKWVirtualPaper& PaintPaper() { return *FPaintPaper; }
    TKWPaintPaperOptions& PaintPaperOptions() { return FPaintPaperOptions; }

    // Mouse and keyboard from the host (window thread), client coordinates.
    void MouseDown(TKWMouseButton AButton, TKWShift AShift, int32_t X, int32_t Y);
    void MouseUp(TKWMouseButton AButton, TKWShift AShift, int32_t X, int32_t Y);
    void MouseMove(TKWShift AShift, int32_t X, int32_t Y);
    void MouseWheel(TKWShift AShift, TPoint AMousePos, int32_t AWheelDelta, bool& AHandled);
    void MouseEnter();
    void MouseLeave();
    bool MouseEntered() const { return FMouseEntered; }
    bool PanZoomActive() const { return FPanZoomActivate; }

    // The magnifier, made with the window on a Direct3D device (nil otherwise). While EnableZoom is
    // on, the mouse is over the monitor and the view is not digitally zoomed, it follows the mouse
    // and the wheel changes its zoom; it shows the privacy-mask display over its enlarged picture
    // and no other overlay.
    TKWFastZoom* FastZoom() const { return FFastZoom.get(); }
    // Places the magnifier at the mouse (client pixels); repaints when asked.
    void DoUpDateFastZoom(int32_t AMouseX, int32_t AMouseY, bool ARepaint);
    // The overlays of the magnifier: the privacy-mask display, when the frames brought one.
    TKWFastZoomOverlayList CollectDetectorsForFastZoom();

    // Scale-down for a frame of the kit-side path (the monitor's size, zoom and options).
    int32_t ScaleDownFor(int32_t AOriginalWidth, int32_t AOriginalHeight) const;

protected:
    virtual void ProcessVideoFrame(const IKWVideoFramePtr& AVideoFrame, const IKWImagePtr& AImage);
    // Keeps the display detectors in step with the frame's motion information.
    void CreateDetectors(const IKWVideoFramePtr& AVideoFrame);
    // The shown picture's privacy masks over everything drawn on it.
    void RenderPrivacyMasks();
    // Uploads the picture into the stage; false when it could not be.
    bool Upload(const IKWImagePtr& AImage);
    // Adds a queue item, the oldest going when the queue is full (counted as dropped, its decoded
    // picture released unless recording keeps it), and posts the queue's message unless one is
    // on its way. False when an item went.
    bool Enqueue(TKWVideoItem AItem);
    // The oldest item into AItem; false when the queue is empty.
    bool TakeFirst(TKWVideoItem& AItem);
    // Everything queued, oldest first; a handled queue message asks again for what comes later.
    std::vector<TKWVideoItem> TakeAll();
    // Records the painted item's time from arrival to paint.
    void NotePainted(const TKWVideoItem& AItem);
    void Repaint();
    void WndProc(TMessage& AMessage);
    void DestroyWndSelf();
    void OnLostDevice(TKWDirectX& ADirectX);

    // Receive lock: held for a whole receive call and by destruction.
    std::mutex FLock;
    std::atomic<bool> FCreated{false};
    std::atomic<bool> FPaused{false};
    std::atomic<HWND> FHandle{0};
    std::atomic<bool> FEnableZoom{false};
    std::atomic<bool> FMouseOverForDecode{false};
    std::atomic<bool> FZoomedForDecode{false};
    TKWDirectX* FDirectX = nullptr;
    std::unique_ptr<TKWImageShader> FImage;
    std::unique_ptr<TKWDeviceCanvas> FCanvas;
    IKWImagePtr FCurrentImage;
    bool FHasImage = false, FCameraLost = true, FSurfaceLost = true, FCurrentImageValid = false;
    double FFPS = 0;
    TKWSpeedMeter FFPSCounter{2000};
    TSize FImageSurfaceSize{-1, -1};
    std::atomic<uint64_t> FFramesShown{0}, FFramesDropped{0}, FLastPaintLatencyUs{0};
    // A queue message is posted and not yet handled: frames that come meanwhile post none.
    std::atomic<bool> FProcessPosted{false};

private:
    void RenderVideoAndOverlays(const TKWDXRect& S);
    void DrawFPS(const TRect& S);
    void RenderWaitingTexture(const TRect& S, int32_t ATexture, bool APanelLogo);
    void RenderCameraLost(const TRect& S);
    void UpdateDisplayDetector(const TGUID& ADetectorID, const IPtr<IInterface>& AMotionInfo);
    void MakeSwapChain();
    void RenderPaintPaper(const TRect& S);
    bool PaperEditable() const;
    void ZoomStep(TPoint AMousePos, int32_t AWheelDelta);
    // Shows the recorded frame at the track bar while a replay is in progress (true then).
    bool DoPlayback();

    // A display detector drawn into the magnifier, found by its ID at every draw so that one the
    // frames removed in between is never reached.
    class TZoomOverlay;
    std::unique_ptr<TKWFastZoom> FFastZoom;
    std::unique_ptr<TZoomOverlay> FPrivacyZoomOverlay;

    std::unique_ptr<TKWVideoMonitorRecording> FRecording;
    std::unique_ptr<TKWFastMenu> FFastMenu;
    bool FEnableFastMenu = false, FUpDateImerCreated = false;
    void SetUpDateTimer(bool AStart);

    std::mutex FQueueLock;
    // items by value in storage kept for the queue's limit: a frame costs no allocation here
    std::vector<TKWVideoItem> FImageList;
    HWND FNative = 0;
    int32_t FAdapter = 0;
    int32_t FWidth = 0, FHeight = 0;
    int32_t FSwapChainID = -1;
    bool FShowFPS = false, FVisible = true, FPopUpMenuEnabled = true;
    // Read by the kit-side receive path on reader threads.
    std::atomic<bool> FOptimizeForPerformance{false};
    std::atomic<int32_t> FDecodeWidth{0}, FDecodeHeight{0};
    bool FWaitingWithCompanyLogo = false, FShowDetectorInfo = false, FEnableDetectorInfo = false;
    bool FMouseEntered = false, FPanZoomActivate = false;
    friend class TKWPaintPaperOptions;
    std::unique_ptr<TKWVirtualPaper> FPaintPaper;
    bool FEnabledPaintPaper = false;
    TKWPaintPaperOptions FPaintPaperOptions{*this};
    TPoint FMousePos{-1, -1};
    TGUID FDetectorID;
    IKWVideoStreamPtr FVideoStream;
    std::atomic<uint32_t> FStartTime{0};
    TKWDXRect FZoomRect{0, 0, 1, 1};
    std::vector<std::pair<TGUID, std::unique_ptr<TKWBaseDisplayDetector>>> FDisplayDetectors;
    // The zones the shown picture has filled in.
    TKWPrivacyMasks FShownMasks;
    // The host's display settings trees by detector class.
    std::map<std::string, IKWDataPtr> FDisplaySettings;
    TOnPaint FOnPaint, FOnBeforePaint;
    TOnImageReceive FOnImageReceive;
    TOnMouseWheel FOnMouseWheel;
    TOnPopUp FOnPopUp;
    bool FShowFPSMenuItemChecked = false;
};

// The monitor of the object model's frames (IVideoFrame), as the ActiveX control uses it.
class TKWAPIVideoMonitor : public TKWVideoMonitor {
public:
    // Reader thread: decodes the frame at full size in the feature level's format and queues it.
    void OnCameraImageReceive(const IKWVideoStreamPtr& AVideoStream, BralvinoVideoSDK::IVideoFrame* AVideoFrame);
    void WMProcessVideoFrame() override;
    void Clear() override;

protected:
    void ProcessVideoFrame(const IKWVideoFramePtr& AVideoFrame, const IKWImagePtr& AImage) override;
};

}  // namespace kw::visual

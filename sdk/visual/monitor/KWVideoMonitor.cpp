/*
 * Shows camera frames through a Direct3D swap chain, with detector displays, privacy masks, a
 * drawing paper, a menu and zoom. OnCameraImageReceive decodes a frame under FLock and queues it
 * under FQueueLock; one posted message then has WMProcessVideoFrame empty the queue and hand the
 * newest picture to ProcessVideoFrame, which uploads it, refreshes the detectors and paints.
 * Frames are taken only between CreateWnd and the destroying calls, which FCreated marks.
 * FZoomRect, the visible part of the picture in fractions of 0 to 1, ties mouse handling to
 * drawing. TKWAPIVideoMonitor does the same for frames behind COM interfaces.
 */
#include "sdk/visual/monitor/KWVideoMonitor.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "clientcommon/media/KWGPUSupport.h"
#include "clientcommon/media/KWPolygonFill.h"
#include "clientcommon/media/KWPrivacyMasks.h"
#include "platform/CodePage.h"
#include "platform/Format.h"
#include "platform/WinClock.h"
#include "sdk/nonvisual/BralvinoVideoSDKEx.h"
#include "sdk/visual/analytics/KWDeviceCanvas.h"
#include "sdk/visual/analytics/KWDisplayDetector.h"
#include "sdk/visual/analytics/KWMotionInfoRegistry.h"
#include "sdk/visual/analytics/KWRenderingData.h"
#include "sdk/visual/monitor/KWVideoMonitorFastMenu.h"
#include "sdk/visual/monitor/KWVideoMonitorRecording.h"
#include "sdk/visual/monitor/KWX11Window.h"
#include "sdk/visual/overlay/KWDirectXText.h"
#include "sdk/visual/overlay/KWPaintPaper.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWDirectXPrimitives.h"
#include "sdk/visual/render/KWDirectXResourceMgr.h"
#include "sdk/visual/render/KWDisplayUtils.h"
#include "sdk/visual/render/KWImageShader.h"
#include "sdk/visual/render/KWVideoCard.h"

namespace kw::visual {

using BralvinoVideoSDK::PixelFormat;

// Read at each paint by all monitors of the process; setting it hides the camera-lost label but
// leaves FCameraLost itself as it is.
std::atomic<bool> GHideCameraLost{false};

namespace {

struct TProcessVideoMonitoring {
    std::mutex Lock;
    IKWVideoMonitoringPtr Monitoring;
};
// A function-local static is built on first use, so the setter and getter below work whatever
// order the program's global objects are initialised in.
TProcessVideoMonitoring& ProcessVideoMonitoring() {
    static TProcessVideoMonitoring m;
    return m;
}

// Buttons without a case of their own reach the paper as the left button.
kw::TKWMouseButton PaperButton(TKWMouseButton AButton) {
    switch (AButton) {
    case TKWMouseButton::mbRight: return kw::TKWMouseButton::mbRight;
    case TKWMouseButton::mbMiddle: return kw::TKWMouseButton::mbMiddle;
    default: return kw::TKWMouseButton::mbLeft;
    }
}
// Packs the keys into the paper's bit set: Shift is 1, Alt 2, Ctrl 4, so Shift with Ctrl gives 5.
TKWShiftState PaperShift(TKWShift AShift) { return (AShift.Shift ? 1u : 0u) | (AShift.Alt ? 2u : 0u) | (AShift.Ctrl ? 4u : 0u); }

}  // namespace

void SetKWVideoMonitoring(const IKWVideoMonitoringPtr& AMonitoring) {
    std::lock_guard lock(ProcessVideoMonitoring().Lock);
    ProcessVideoMonitoring().Monitoring = AMonitoring;
}

// Returns the pointer by value, taken under the lock, so a caller goes on with the object it got
// even if another one is set meanwhile.
IKWVideoMonitoringPtr KWVideoMonitoring() {
    std::lock_guard lock(ProcessVideoMonitoring().Lock);
    return ProcessVideoMonitoring().Monitoring;
}

// The options object stores none of these values: the switch lives in the monitor, the mode and
// the object limit in its paper, so a change made there directly shows here too.
bool TKWPaintPaperOptions::EnablePaintPaper() const { return FOwner.FEnabledPaintPaper; }
void TKWPaintPaperOptions::SetEnablePaintPaper(bool AValue) { FOwner.FEnabledPaintPaper = AValue; }
TKWVirtualPaperMode TKWPaintPaperOptions::PaintPaperMode() const { return FOwner.FPaintPaper->Mode(); }
void TKWPaintPaperOptions::SetPaintPaperMode(TKWVirtualPaperMode AValue) { FOwner.FPaintPaper->SetMode(AValue); }
int32_t TKWPaintPaperOptions::MaxPaintObject() const { return FOwner.FPaintPaper->MaxObject; }
void TKWPaintPaperOptions::SetMaxPaintObject(int32_t AValue) { FOwner.FPaintPaper->MaxObject = AValue; }

// Maps the kit's formats to those of the object model; pfRGB becomes the 32-bit form. A format
// without a case, pfNone among them, throws, so a caller must have a real format set.
PixelFormat ConvertImageFromat(TKWPixelFormat APixelFormat) {
    switch (APixelFormat) {
    case TKWPixelFormat::pfGray: return PixelFormat::pfGray;
    case TKWPixelFormat::pfRGB: return PixelFormat::pfRGB32;
    case TKWPixelFormat::pfYUV: return PixelFormat::pfYUV;
    case TKWPixelFormat::pfYUYV: return PixelFormat::pfYUYV;
    case TKWPixelFormat::pfUYVY: return PixelFormat::pfUYVY;
    default: throw Exception("");
    }
}

// Whether an X11 window of the device's display exists, asked without the display's fatal error
// handler (a bad window ID would end the process there).
bool NativeWindowExists(HWND AWindow) {
    const TKWDirect3DOptions options = KWGetDefaultDirect3DOptions();
    // Without X11 the answer is false, so CreateWnd and SetNativeWindow then refuse every non-zero
    // handle.
    if (!options.UseX11) return false;
    return X11WindowExists(options.X11Display, AWindow);
}

// Lets the magnifier draw one of the monitor's detector displays. It keeps the detector's ID and
// looks the display up at each draw, because UpdateDisplayDetector, SetDetectorID and Clear may
// erase the display between two draws and a kept pointer would dangle.
class TKWVideoMonitor::TZoomOverlay final : public IKWFastZoomOverlay {
public:
    TZoomOverlay(TKWVideoMonitor& AMonitor, const TGUID& ADetectorID) : FMonitor(AMonitor), FDetectorID(ADetectorID) {}
    void DrawZoomed(TKWDirectX&, const TKWDXRect& APanel, const TKWDXRect& AZoomRect, TSize AImageSize) override {
        TKWBaseDisplayDetector* detector = FMonitor.GetDisplayDetector(FDetectorID);
        if (!detector || !FMonitor.FCanvas) return;
        const TPoint imageSize{AImageSize.cx, AImageSize.cy};
        detector->Draw(*FMonitor.FCanvas, CreateRenderData(APanel, AZoomRect, false, &imageSize), nullptr);
    }
    const TGUID& DetectorID() const { return FDetectorID; }

private:
    TKWVideoMonitor& FMonitor;
    TGUID FDetectorID;
};

// The paper starts with a 1 by 1 area; CreateWnd gives it the real one. Its change callback may
// come before that, since Repaint does nothing until FCreated is set.
TKWVideoMonitor::TKWVideoMonitor()
    : FPrivacyZoomOverlay(std::make_unique<TZoomOverlay>(*this, KWPrivacyMaskEntryID)),
      FPaintPaper(std::make_unique<TKWVirtualPaper>(TRect{0, 0, 1, 1}, pmPolygon, [this] { Repaint(); })) {
    // the transform mode makes the view zoomable
    FPaintPaper->SetZoomableMode(true);
    // Enqueue adds a frame before it removes the oldest, so the list briefly holds one item more
    // than the limit.
    FImageList.reserve(KWVideoMonitorQueueLimit + 1);
}

TKWVideoMonitor::~TKWVideoMonitor() {
    // No receive call is inside, and none gets past the created check, once this holds the lock.
    std::lock_guard lock(FLock);
    // The variant without locking is needed here: DestroyWnd would take FLock a second time on the
    // same thread. FQueueLock comes after FLock, the order the receive path uses as well, which
    // keeps the two from deadlocking.
    DestroyWndSelf();
    std::lock_guard queue(FQueueLock);
    FImageList.clear();
}

// Does nothing on a monitor that already has its window. A native handle is checked before any
// state changes, so a bad one leaves the monitor as it was. Sizes below 1 are raised to 1.
void TKWVideoMonitor::CreateWnd(int32_t AAdapter, HWND ANative, int32_t AWidth, int32_t AHeight) {
    if (FCreated) return;
    if (ANative && !NativeWindowExists(ANative))
        throw EKWVideoMonitor("The window handle " + std::to_string(ANative) + " names no window of the X11 display");
    FAdapter = AAdapter, FNative = ANative;
    FWidth = std::max(AWidth, 1), FHeight = std::max(AHeight, 1);
    // The decode size is a copy of the view size for ScaleDownFor, which runs within the receive
    // call and reads it atomically.
    FDecodeWidth = FWidth, FDecodeHeight = FHeight;
    FCurrentImage = nullptr;
    // When this condition fails the monitor still gets its message window and takes frames, but
    // FDirectX stays null: PaintRunning returns at once and Upload reports success without doing
    // anything.
    if (KWVideoFeatures().ClientCanMonitoring && KWDirectXManager()) {
        try {
            FDirectX = KWDirectXManager()->GetDirectXByMonitorIndex(AAdapter);
        } catch (const Exception&) {
            // An adapter index without a device of its own falls back to the primary one, so a
            // wrong index does not by itself stop the monitor from showing.
            FDirectX = KWDirectXManager()->Primary();
        }
        if (!FDirectX || !FDirectX->D3DDevice()) throw EKWVideoMonitor("The video monitor has no Direct3D device");
        MakeSwapChain();
        // DestroyWndSelf has to take this registration back with the same method and object, or
        // the device would go on calling a monitor that is gone.
        FDirectX->RegisterDeviceEvent({}, TKWDeviceEvent::Of<&TKWVideoMonitor::OnLostDevice>(this), {}, {});
        FImage = std::make_unique<TKWImageShader>(FDirectX, false);
        FCanvas = std::make_unique<TKWDeviceCanvas>(*FDirectX);
        FFastZoom = std::make_unique<TKWFastZoom>(FDirectX, false, 0.75);
    }
    FProcessPosted = false;  // a message of an earlier window went with it
    FHandle = AllocateHWnd([this](TMessage& m) { WndProc(m); });
    if (FEnableFastMenu) FFastMenu = std::make_unique<TKWFastMenu>(FWidth, FHeight);
    FPaintPaper->SetClientArea(VMClientRect());
    // Set last, since Repaint, PaintRunning and the receive calls take it to mean that the handle,
    // the device objects and the paper's area are in place.
    FCreated = true;
}

// Also used to replace the chain after a change of size or window. The old chain is deleted first,
// so two chains of this monitor never exist for one window at the same time.
void TKWVideoMonitor::MakeSwapChain() {
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    if (!mgr) throw EKWVideoMonitor("The video monitor has no Direct3D resource manager");
    if (FSwapChainID != -1) mgr->DeleteSwapChain(FSwapChainID);
    int32_t id = -1;
    const HRESULT hr = mgr->CreateSwapChain(FDirectX, FNative, false, uint32_t(FWidth), uint32_t(FHeight), id);
    if (Failed(hr) || id == -1) {
        // The two messages tell a window the device refuses apart from a failure that has nothing
        // to do with a given window.
        if (FNative) throw EKWVideoMonitor("The window handle " + std::to_string(FNative) + " names no window the device can present into");
        throw EKWVideoMonitor("The video monitor cannot make its swap chain");
    }
    FSwapChainID = id;
}

// The swap chain's buffers have a fixed size, so a new size needs a new chain; an unchanged size
// returns early and spares that cost. Before CreateWnd the size is merely remembered.
void TKWVideoMonitor::SetBounds(int32_t AWidth, int32_t AHeight) {
    AWidth = std::max(AWidth, 1), AHeight = std::max(AHeight, 1);
    if (AWidth == FWidth && AHeight == FHeight) return;
    FWidth = AWidth, FHeight = AHeight;
    FDecodeWidth = FWidth, FDecodeHeight = FHeight;
    FPaintPaper->SetClientArea(VMClientRect());
    if (FCreated && FDirectX) MakeSwapChain();
}

void TKWVideoMonitor::SetNativeWindow(HWND ANative, int32_t AWidth, int32_t AHeight) {
    FWidth = std::max(AWidth, 1), FHeight = std::max(AHeight, 1);
    FDecodeWidth = FWidth, FDecodeHeight = FHeight;
    // Cleared before the check, so that when it throws the monitor keeps no handle of the earlier
    // window. The new size has been taken by then.
    FNative = 0;
    if (ANative && !NativeWindowExists(ANative))
        throw EKWVideoMonitor("The window handle " + std::to_string(ANative) + " names no window of the X11 display");
    FNative = ANative;
    if (FCreated && FDirectX) MakeSwapChain();
}

void TKWVideoMonitor::DestroyWnd() {
    std::lock_guard lock(FLock);
    DestroyWndSelf();
}

// Expects FLock to be held by the caller, which keeps a receive call from running halfway through.
// It can be called again, or without a window, because each step first tests whether there is
// something to release.
void TKWVideoMonitor::DestroyWndSelf() {
    // Comes first because KillTimer needs the handle, which is given up a few lines below.
    SetUpDateTimer(false);
    FCreated = false;
    FFastMenu.reset();
    if (HWND h = FHandle.exchange(0)) DeallocateHWnd(h);
    if (FDirectX) FDirectX->UnRegisterDeviceEvent({}, TKWDeviceEvent::Of<&TKWVideoMonitor::OnLostDevice>(this), {}, {});
    if (TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr(); mgr && FSwapChainID != -1) mgr->DeleteSwapChain(FSwapChainID);
    // The displays were created with a pointer to FCanvas, so they go before it; the canvas, image
    // and magnifier in turn go before the device pointer they were built on is dropped.
    FDisplayDetectors.clear();
    FFastZoom.reset();
    FCanvas.reset();
    FImage.reset();
    FDirectX = nullptr;
}

// Only sets a flag. PaintRunning then draws the waiting texture in place of the picture until
// ProcessVideoFrame has uploaded the next frame and clears the flag.
void TKWVideoMonitor::OnLostDevice(TKWDirectX&) { FSurfaceLost = true; }

void TKWVideoMonitor::WndProc(TMessage& AMessage) {
    switch (AMessage.Msg) {
    case WM_KW_PROCESSIMAGE:
        // Cleared before the queue is read: a frame queued from now on posts a message of its own.
        FProcessPosted = false;
        WMProcessVideoFrame();
        break;
    case WM_KW_PAINT: PaintRunning(); break;
    case WM_TIMER:
        if (FFastMenu) {
            FFastMenu->UpDate();
            // The menu is advanced first and then asked whether it still moves, so the timer stops
            // with the step that ends the animation; the repaint below draws that last step too.
            SetUpDateTimer(FFastMenu->NeedToUpdate());
        }
        Repaint();
        break;
    default: AMessage.Result = DefWindowProc(AMessage);
    }
}

void TKWVideoMonitor::Repaint() {
    if (FCreated) PaintRunning();
}

// FUpDateImerCreated remembers whether the timer runs, so callers can pass the menu's answer each
// time without restarting it. The timer has ID 1 and an interval of 10 ms.
void TKWVideoMonitor::SetUpDateTimer(bool AStart) {
    if (AStart == FUpDateImerCreated) return;
    FUpDateImerCreated = AStart;
    if (AStart) SetTimer(FHandle.load(), 1, 10);
    else KillTimer(FHandle.load(), 1);
}

// --- The queue

size_t TKWVideoMonitor::QueuedCount() {
    std::lock_guard lock(FQueueLock);
    return FImageList.size();
}

// Returns false when the queue was full and the oldest item had to make room; the new item is
// queued in both cases. Only a pushed-out picture counts as dropped, not an item that reports a
// lost camera.
bool TKWVideoMonitor::Enqueue(TKWVideoItem AItem) {
    TKWVideoItem pushedOut;
    bool full = false;
    {
        std::lock_guard lock(FQueueLock);
        FImageList.push_back(std::move(AItem));
        if (FImageList.size() > KWVideoMonitorQueueLimit) {
            pushedOut = std::move(FImageList.front());
            FImageList.erase(FImageList.begin());
            full = true;
        }
    }
    // The frame pushed out goes with its item, outside the lock.
    if (full && pushedOut.FVideoFrame && pushedOut.FVideoFrame->GetFrameType() == vftImage) ++FFramesDropped;
    // One message empties the queue: frames that come before it is handled need no other.
    if (!FProcessPosted.exchange(true)) PostMessage(FHandle.load(), WM_KW_PROCESSIMAGE, 0, 0);
    return !full;
}

// Empties the queue in one locked step, so the slow upload and painting run without FQueueLock and
// do not hold up Enqueue.
std::vector<TKWVideoItem> TKWVideoMonitor::TakeAll() {
    std::lock_guard lock(FQueueLock);
    std::vector<TKWVideoItem> items(std::make_move_iterator(FImageList.begin()), std::make_move_iterator(FImageList.end()));
    FImageList.clear();
    return items;
}

void TKWVideoMonitor::NotePainted(const TKWVideoItem& AItem) {
    // Microseconds from the frame's arrival to the end of its processing. A value that would round
    // down to 0 becomes 1, so 0 is never stored for a painted frame.
    FLastPaintLatencyUs = uint64_t(
        std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - AItem.FArrived).count()));
}

// Returns false and leaves AItem untouched when the queue is empty, which is how the loop in
// TKWAPIVideoMonitor::Clear ends.
bool TKWVideoMonitor::TakeFirst(TKWVideoItem& AItem) {
    std::lock_guard lock(FQueueLock);
    if (FImageList.empty()) return false;
    AItem = std::move(FImageList.front());
    FImageList.erase(FImageList.begin());
    return true;
}

void TKWVideoMonitor::SetVideoStream(const IKWVideoStreamPtr& AVideoStream) {
    FVideoStream = AVideoStream;
    // OnCameraImageReceive compares with this time and skips pictures in the first 1000 ms after a
    // stream was set.
    FStartTime = GetTickCount();
}

// The area for picture, paper and mouse mapping. With recording on, a strip of
// RecordingControlsHeight at the bottom is left out; a view lower than that strip gives height 0,
// not a negative one.
TRect TKWVideoMonitor::VMClientRect() const {
    TRect r{0, 0, FWidth, FHeight};
    if (FRecording) r.Bottom = std::max(0, r.Bottom - RecordingControlsHeight);
    return r;
}

void TKWVideoMonitor::SetEnablePlayback(bool AValue) {
    if (AValue == EnablePlayback()) return;
    // The receive call tests and uses FRecording under the same lock, so the object cannot be
    // deleted while a frame is being added to it.
    std::lock_guard lock(FLock);
    if (AValue) FRecording = std::make_unique<TKWVideoMonitorRecording>(AvailablePhysicalMemory());
    else FRecording.reset();
}

// Returning true means playback owns the view and the caller must leave the live queue alone. That
// holds even when no frame is found at the track bar: the view then keeps its last picture.
bool TKWVideoMonitor::DoPlayback() {
    if (!FRecording || !FRecording->IsPlaybackInProgress()) return false;
    IKWVideoFramePtr frame = FRecording->FrameAtTrackBar();
    if (!frame) return true;
    TKWDecompressData request(1, KWVideoFeatures().HWImageFormat == TKWPixelFormat::pfNone ? KWVideoFeatures().ImageFormat
                                                                                              : KWVideoFeatures().HWImageFormat,
                              true, false, true, FAdapter);
    IKWImagePtr image = frame->GetImageByRequest(request, nullptr);
    // There is no stream to name for a recorded frame, so the handler has to cope with a null
    // stream here.
    if (FOnImageReceive) FOnImageReceive(nullptr, frame);
    ProcessVideoFrame(frame, image);
    return true;
}

int32_t TKWVideoMonitor::ScaleDownFor(int32_t AOriginalWidth, int32_t AOriginalHeight) const {
    // These cases need full resolution: a recorded frame may be looked at later in any way, and
    // the digital zoom or the magnifier would enlarge a reduced picture into a blur.
    if (FRecording || FZoomedForDecode || (FMouseOverForDecode && FEnableZoom)) return 1;
    int32_t s = GetScaleDownFromImageSizes(TSize{AOriginalWidth, AOriginalHeight}, TSize{FDecodeWidth.load(), FDecodeHeight.load()}, false);
    if (!FOptimizeForPerformance) {
        // Without the performance option the reduction is held at 2, unless the result is still
        // wider than 1920. A width of 7680 with a factor of 4 becomes 2, and as 7680 / 2 = 3840 is
        // too wide, 4 again; 3840 gives 1920 and stays at 2. A width of 2560 with factor 1 is
        // raised to 2.
        s = std::min(s, 2);
        if (AOriginalWidth / s > 1920) s *= 2;
    }
    return s;
}

// Decoding happens here and not in the window's message handler, so that thread is left with
// uploading and painting. FLock is held throughout, which makes DestroyWnd wait until the frame is
// queued.
void TKWVideoMonitor::OnCameraImageReceive(const IKWVideoStreamPtr& AVideoStream, const IKWVideoFramePtr& AVideoFrame) {
    std::lock_guard lock(FLock);
    if (!FCreated || FPaused || !AVideoFrame) return;
    if (FRecording && FRecording->IsPlaybackInProgress()) return;
    IKWImagePtr image;
    if (AVideoFrame->GetFrameType() == vftImage) {
        // Frames that are not pictures skip this test, so a lost camera is reported even in the
        // first second.
        if (GetTickCount() - FStartTime.load() < 1000) return;
        TKWDecompressData request(ScaleDownFor(AVideoFrame->GetOriginalWidth(), AVideoFrame->GetOriginalHeight()),
                                  KWVideoFeatures().HWImageFormat == TKWPixelFormat::pfNone ? KWVideoFeatures().ImageFormat
                                                                                             : KWVideoFeatures().HWImageFormat,
                                  true, false, false, FAdapter);
        image = AVideoFrame->GetImageByRequest(request, nullptr);
    }
    if (!FCreated || FPaused) return;
    // A recorded frame's picture is looked up again when it is shown.
    if (FRecording) {
        FRecording->UpDatePlaybackList(AVideoFrame, AVideoStream);
        image = nullptr;
    }
    // A null image is allowed: ProcessVideoFrame then looks for one the frame already has decoded.
    Enqueue(TKWVideoItem{image, AVideoFrame, AVideoStream});
}

// With A, B and C queued, A and B go to the receive handler and count as dropped, and C is shown.
// If C is not a picture, neither A nor B is shown: the last picture stays and gets the camera-lost
// label.
void TKWVideoMonitor::WMProcessVideoFrame() {
    if (DoPlayback()) return;
    // A monitor that fell behind shows the newest frame only: one paint a message, however many
    // frames came meanwhile; the older ones are dropped.
    std::vector<TKWVideoItem> items = TakeAll();
    for (size_t i = 0; i < items.size(); ++i) {
        TKWVideoItem& item = items[i];
        if (FOnImageReceive) FOnImageReceive(item.FVideoStream, item.FVideoFrame);
        if (!item.FVideoFrame || item.FVideoFrame->GetFrameType() != vftImage) {
            FCameraLost = true;
            continue;
        }
        // The list is built up for skipped frames too, so playback has the frames the live view
        // left out.
        if (FRecording && !FRecording->WaitForFirstKey()) FRecording->AddItemToPlaybackList();
        if (i + 1 < items.size()) {
            ++FFramesDropped;
            if (!FRecording) item.FVideoFrame->ReleaseDecodedImages(KWVideoFeatures().ImageFormats);
            continue;
        }
        // ProcessVideoFrame can return early without a result. The counter, compared before and
        // after, tells whether the frame was shown, and only then is a latency noted.
        const uint64_t shown = FFramesShown;
        try {
            ProcessVideoFrame(item.FVideoFrame, item.FImage);
        } catch (...) {
            // The decoded picture is given back on the failing path as well; otherwise each frame
            // that throws would keep its memory for as long as the frame lives.
            if (!FRecording) item.FVideoFrame->ReleaseDecodedImages(KWVideoFeatures().ImageFormats);
            throw;
        }
        if (FFramesShown != shown) NotePainted(item);
        // With recording on, the shown group of pictures stays decoded (ReleaseFrames decides).
        if (!FRecording) item.FVideoFrame->ReleaseDecodedImages(KWVideoFeatures().ImageFormats);
    }
    // FCameraLost is cleared by ProcessVideoFrame, so it is still set here only if no later
    // picture was shown. This one repaint puts the label over the last picture.
    if (FCameraLost && FHasImage) Repaint();
}

// Returns true without an image shader, so a monitor that has no device still counts its frames as
// shown. ProcessVideoFrame of this class ignores the result; that of TKWAPIVideoMonitor stops on
// false.
bool TKWVideoMonitor::Upload(const IKWImagePtr& AImage) {
    if (!FImage) return true;
    FImage->Update(AImage, GetSurfaceFormat(AImage.Get()), true);
    FImageSurfaceSize = FImage->SurfaceSize();
    return FImage->Valid();
}

void TKWVideoMonitor::ProcessVideoFrame(const IKWVideoFramePtr& AVideoFrame, const IKWImagePtr& AImage) {
    if (!AVideoFrame) return;
    FCurrentImage = AImage;
    // Taken when the frame was queued without a picture, as with recording on. If nothing decoded
    // is at hand the frame is passed over and the counters stay as they are.
    if (!FCurrentImage) FCurrentImage = AVideoFrame->GetAvailableImageByFormats(KWVideoFeatures().ImageFormats, false);
    if (!FCurrentImage) return;
    // The aspect is height over width: 1920 by 1080 gives 0.5625. The test keeps a width of 0 out
    // of the division.
    if (FCurrentImage->Width() > 0) FPaintPaper->SetImageAspect(double(FCurrentImage->Height()) / FCurrentImage->Width());
    // Asked before the upload, because a device that could not be reset cannot take a texture; the
    // frame is then dropped and the next one tries again.
    if (FDirectX && FDirectX->TestLost() == TKWDirectXLostResult::dxResetFail) return;
    FHasImage = true;
    Upload(FCurrentImage);
    if (FRecording) FRecording->ReleaseFrames(AVideoFrame);
    // Has to follow the upload and the setting of FCurrentImage: the displays are given the
    // image's surface ID, and the masks are fetched for the picture's rotation.
    CreateDetectors(AVideoFrame);
    // Cleared before PaintRunning, which would otherwise draw the waiting texture and the
    // camera-lost label over the new frame.
    FCameraLost = false, FSurfaceLost = false;
    FFPS = FFPSCounter.Add(1);
    ++FFramesShown;
    PaintRunning();
}

// --- Display detectors

TKWBaseDisplayDetector* TKWVideoMonitor::GetDisplayDetector(const TGUID& ADetectorID) const {
    // Returns a pointer the monitor keeps owning, valid until the display is erased, or null for
    // an unknown ID.
    for (const auto& [id, detector] : FDisplayDetectors)
        if (id == ADetectorID) return detector.get();
    return nullptr;
}

// Brings the display of one detector in line with a frame: null information, or information
// without the expected interface, removes it, new information creates it, and later information
// updates the existing one in place.
void TKWVideoMonitor::UpdateDisplayDetector(const TGUID& ADetectorID, const IPtr<IInterface>& AMotionInfo) {
    IKWMotionInfoPtr info;
    if (AMotionInfo) Supports(AMotionInfo, info);
    auto it = std::find_if(FDisplayDetectors.begin(), FDisplayDetectors.end(), [&](const auto& e) { return e.first == ADetectorID; });
    const int32_t surface = FImage ? FImage->SurfaceID() : -1;
    if (!info) {
        if (it != FDisplayDetectors.end()) FDisplayDetectors.erase(it);
        return;
    }
    if (it == FDisplayDetectors.end()) FDisplayDetectors.emplace_back(ADetectorID, CreateDisplayDetector(ADetectorID, info, surface, FCanvas.get()));
    else it->second->UpDate(info, surface);
}

void TKWVideoMonitor::CreateDetectors(const IKWVideoFramePtr& AVideoFrame) {
    // Kept for RenderPrivacyMasks, which runs at each repaint, long after this call. The zones are
    // asked for in the rotation of the shown picture, so that they lie where the picture has them.
    FShownMasks = AVideoFrame->GetPrivacyMasks(FCurrentImage ? FCurrentImage->GetRotationType() : TKWRotationType::rt0);
    TKWVideoFrameMotionInfos infos = AVideoFrame->GetMotionInfos();
    if (CLIENT_FEATURES().Contains(TKWSupportedClientFeature::sfMotionInfo)) {
        // The chosen detector is updated even if the frame has nothing for it: null information
        // then removes its display, so an old result does not stay on newer frames.
        if (FShowDetectorInfo) UpdateDisplayDetector(FDetectorID, infos.GetMotionInfo(FDetectorID));
        const std::vector<TGUID> ids = infos.GetMotionInfoIDs();
        for (int32_t i = 0; i < int32_t(ids.size()); ++i) {
            kw::IKWMotionInfoPtr raw = infos.GetMotionInfoByIndex(i);
            IKWMotionInfoPtr info;
            // Checkable information is shown on request and belongs to the chosen detector handled
            // above; the loop takes the rest, which the frames show by themselves.
            if (!raw || !Supports(raw, info) || info->Checkable() || ids[size_t(i)] == FDetectorID) continue;
            UpdateDisplayDetector(ids[size_t(i)], raw);
        }
    } else if (kw::IKWMotionInfoPtr masks = infos.GetMotionInfo(KWPrivacyMaskEntryID)) {
        UpdateDisplayDetector(KWPrivacyMaskEntryID, masks);
    }
}

void TKWVideoMonitor::SetDetectorID(const TGUID& AValue) {
    if (AValue == FDetectorID) return;
    // Only a display the frames show on request goes: one they always show (the privacy masks)
    // is the frames' own and stays.
    auto it = std::find_if(FDisplayDetectors.begin(), FDisplayDetectors.end(),
                           [&](const auto& e) { return e.first == FDetectorID; });
    if (it != FDisplayDetectors.end()) {
        const IKWMotionInfoPtr& info = it->second->MotionInfo();
        if (!info || info->Checkable()) FDisplayDetectors.erase(it);
    }
    FDetectorID = AValue;
}

// Settings are kept per detector class, not per detector, so all displays of one class share them.
// A null pointer removes the entry and the class goes back to its defaults.
void TKWVideoMonitor::SetDisplaySettings(const std::string& AClassName, const IKWDataPtr& ASettings) {
    if (ASettings)
        FDisplaySettings[AClassName] = ASettings;
    else
        FDisplaySettings.erase(AClassName);
}

IKWDataPtr TKWVideoMonitor::DisplaySettings(const std::string& AClassName) const {
    auto it = FDisplaySettings.find(AClassName);
    return it == FDisplaySettings.end() ? nullptr : it->second;
}

void TKWVideoMonitor::SetShowDetectorInfo(bool AValue) {
    FShowDetectorInfo = AValue;
    // FShowDetectorInfo governs the drawing here, while this call asks for the data itself, which
    // needs a stream.
    SetEnableDetectorInfo(AValue);
    if (FCreated) Repaint();
}

void TKWVideoMonitor::SetEnableDetectorInfo(bool AValue) {
    // The kit's video monitoring is asked for the detector's information on the stream it shows;
    // without a kit-side stream there is nobody to ask.
    if (!FVideoStream || AValue == FEnableDetectorInfo) return;
    if (IKWVideoMonitoringPtr monitoring = KWVideoMonitoring()) monitoring->SetMotionInfo(FVideoStream, FDetectorID, AValue);
    FEnableDetectorInfo = AValue;
}

void TKWVideoMonitor::Clear() {
    if (FImage) {
        FImage->ClearResources();
        FImageSurfaceSize = TSize{0, 0};
    }
    FPaintPaper->Clear();
    // Marked as if camera and surface were lost, so the next paint shows the waiting texture; the
    // camera-lost label stays away because it also needs FHasImage.
    FHasImage = false, FCameraLost = true, FSurfaceLost = true;
    FVideoStream = nullptr;
    FCurrentImage = nullptr;
    FDisplayDetectors.clear();
    FShownMasks = TKWPrivacyMasks();
    // The lock is taken for the list alone; the fields above are not covered by it.
    std::lock_guard lock(FQueueLock);
    FImageList.clear();
}

std::string TKWVideoMonitor::GetVideoSize() const {
    const TRect r = VMClientRect();
    return std::to_string(r.Width()) + "x" + std::to_string(r.Height());
}

// --- Painting

void TKWVideoMonitor::PaintRunning() {
    if (!FCreated || !FDirectX || !FDirectX->D3DDevice() || FSwapChainID == -1 || !FVisible) return;
    // Set before the lost-device test, since the mouse methods read it to decide whether zooming
    // and panning make sense.
    FCurrentImageValid = FHasImage && !FSurfaceLost;
    if (FDirectX->TestLost() == TKWDirectXLostResult::dxResetFail) return;
    const TRect S = VMClientRect();
    IDirect3DDevice9* dev = FDirectX->D3DDevice();
    FDirectX->Lock();
    // Releases the device on each way out, exceptions included. Declared before the drawing, it
    // runs after finish, so the chain is deactivated while the lock is still held.
    struct TUnlock {
        TKWDirectX* D;
        ~TUnlock() { D->UnLock(); }
    } unlock{FDirectX};
    FDirectX->ActivateSwapChain(FSwapChainID);
    D3DVIEWPORT9 vp{0, 0, uint32_t(S.Width()), uint32_t(S.Height()), 0.0f, 1.0f};
    dev->SetViewport(&vp);
    dev->BeginScene();
    // Both the normal and the failing path call this: a scene left open or a chain left active
    // would upset the next user of the shared device. With recording on, the presented rectangle
    // leaves out the strip below the picture.
    auto finish = [&] {
        dev->EndScene();
        const RECT r{S.Left, S.Top, S.Right, S.Bottom};
        FDirectX->Present(&r, &r, FNative, nullptr);
        dev->SetViewport(&FDirectX->DefaultViewPort());
        FDirectX->DeActivateSwapChain();
    };
    try {
        TKWDirectXText* text = KWDirectXText(*FDirectX);
        if (FCurrentImageValid) {
            RenderVideoAndOverlays(TKWDXRect(S));
            if (FEnabledPaintPaper) RenderPaintPaper(S);
            if (FShowFPS) DrawFPS(S);
            // The magnifier gives way while the view itself is zoomed, and it needs the mouse
            // inside.
            if (FEnableZoom && FMouseEntered && FFastZoom && !IsCtrlZoomIn()) {
                // A new picture size makes the magnifier's source rectangle outdated, so it is
                // worked out again at the last mouse position. The false matters: a repaint from
                // here would enter PaintRunning again.
                if (FImage->SurfaceSize() != FFastZoom->CameraSurfaceSize()) DoUpDateFastZoom(FMousePos.X, FMousePos.Y, false);
                FFastZoom->Paint(false, false, false);
                // its overlays leave the device's own viewport
                dev->SetViewport(&vp);
            }
        } else if (text) {
            const bool logo = FWaitingWithCompanyLogo && text->QDTPanelLogoID() != -1;
            RenderWaitingTexture(S, logo ? text->QDTPanelLogoID() : text->CameraWaitForTextureID(), logo);
            if (FEnabledPaintPaper) RenderPaintPaper(S);
        } else {
            FDirectX->ClearTarget(0xFF000000);
        }
        // From here on things are drawn over both the picture and the waiting texture: the menu,
        // then the camera-lost label, then whatever the host's handler adds.
        if (FFastMenu) FFastMenu->Draw(*FDirectX);
        if (!GHideCameraLost && FHasImage && FCameraLost) RenderCameraLost(S);
        if (FOnPaint) FOnPaint(*FDirectX);
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void TKWVideoMonitor::RenderVideoAndOverlays(const TKWDXRect& S) {
    const TSize tex = FImage->SurfaceSize();
    // FZoomRect holds fractions, the shader wants texture pixels: a left edge of 0.25 on a 1920
    // wide surface is 480.
    const TKWDXRect zoom(FZoomRect.Left() * float(tex.cx), FZoomRect.Top() * float(tex.cy), FZoomRect.Right() * float(tex.cx),
                         FZoomRect.Bottom() * float(tex.cy));
    FImage->Render(S, zoom, false);
    if (!FDisplayDetectors.empty() && FCanvas) {
        const TPoint imageSize{tex.cx, tex.cy};
        const TKWDXRect panel(0, 0, float(FWidth - 1), float(FHeight - 1));
        // The version-2.0 motion detector is drawn without its mask.
        constexpr std::string_view motionV20 = "AlarmDetectorMotionv20";
        for (const auto& [id, detector] : FDisplayDetectors) {
            std::unique_ptr<TKWBaseDisplayDetectorSettings> settings;
            // Settings given by the host win. Without them a class is drawn with null settings,
            // apart from the one named above, whose own defaults are written out, changed in one
            // value and read back.
            if (IKWDataPtr host = DisplaySettings(detector->ObjectClass())) {
                settings = CreateDisplayDetectorSettingsClass(detector->ObjectClass());
                settings->LoadFromKWData(host);
            } else if (detector->ObjectClass() == motionV20) {
                settings = CreateDisplayDetectorSettingsClass(detector->ObjectClass());
                IKWDataPtr values = settings->SaveToKWData();
                if (values) {
                    values->WriteBoolean("ShowMask", false);
                    settings->LoadFromKWData(values);
                }
            }
            TKWMotionInfoRenderingData data = CreateRenderData(panel, FZoomRect, false, &imageSize);
            const IKWMotionInfoPtr& info = detector->MotionInfo();
            // Information that is not checkable is drawn regardless; checkable information waits
            // for FShowDetectorInfo.
            if (!info || !info->Checkable() || FShowDetectorInfo) detector->Draw(*FCanvas, data, settings.get());
        }
    }
    // The order counts: the masks must follow all detector displays to cover them. The handler
    // after them draws on top of the masks.
    RenderPrivacyMasks();
    if (FOnBeforePaint) FOnBeforePaint(*FDirectX);
}

void TKWVideoMonitor::RenderPrivacyMasks() {
    // The picture has its zones filled in already; what the displays drew over it must not show
    // through them either (a box moving inside a zone shows that someone is there).
    if (!FCanvas || !FCurrentImage || !FShownMasks.ContainDataToDraw()) return;
    const int32_t width = FCurrentImage->Width(), height = FCurrentImage->Height();
    if (width <= 0 || height <= 0 || FZoomRect.Width() <= 0 || FZoomRect.Height() <= 0) return;
    // Picture pixels to view pixels through the digital zoom.
    const double sx = double(FWidth) / (FZoomRect.Width() * width), sy = double(FHeight) / (FZoomRect.Height() * height);
    const double ox = FZoomRect.Left() * width, oy = FZoomRect.Top() * height;
    std::vector<TKWScreenVertex> triangles;
    TRangeList spans;
    for (const auto& zone : FShownMasks.Zones())
        for (const auto& area : zone) {
            // Fewer than three points enclose no area, and the bounds and fill ranges below need a
            // real polygon.
            if (area.size() < 3) continue;
            std::vector<TPoint> points;
            for (const TPoint& p : TKWPrivacyMasks::ToPixels(area, width))
                points.push_back({int32_t(std::lround((p.X - ox) * sx)), int32_t(std::lround((p.Y - oy) * sy))});
            const TRect bounds = Polygon_GetBounds(points);
            // One pixel more around: the zone's edge pixels of the picture are covered wherever
            // the scaling rounds them.
            for (int32_t y = std::max(bounds.Top - 1, 0); y < std::min(bounds.Bottom + 1, FHeight); ++y) {
                spans.clear();
                // The added rows above and below lie outside the polygon and would give no ranges,
                // so the clamp lets them repeat its first and last row.
                Polygon_GetFillRange(points, std::clamp(y, bounds.Top, bounds.Bottom - 1), spans);
                for (const TRange& r : spans) {
                    // Each range is widened by a pixel on both sides and cut to the view: X = 10
                    // with Count = 5 becomes 9 to 16. A range wholly outside the view ends up
                    // empty and is skipped.
                    const float x0 = float(std::max(r.X - 1, 0)), x1 = float(std::min(r.X + int32_t(r.Count) + 1, FWidth));
                    if (x1 <= x0) continue;
                    const float y0 = float(y), y1 = float(y + 1);
                    const uint32_t black = 0xFF000000u;
                    // Two triangles make a bar one pixel high. Building the zones from such bars
                    // copes with concave polygons, which a simple triangle fan would fill wrongly.
                    for (const auto& [x, yy] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}})
                        triangles.push_back({x, yy, 0, 1, black, 0, 0});
                }
            }
        }
    // With all zones scrolled out of the zoomed part there is nothing to draw, and the blend state
    // is left alone.
    if (triangles.empty()) return;
    TKWAnalyticsBlendScope flat(*FCanvas);
    FCanvas->RenderTriangleList(triangles);
}

void TKWVideoMonitor::DrawFPS(const TRect& S) {
    TKWDirectXText* text = KWDirectXText(*FDirectX);
    if (!text) return;
    const TRect r{S.Left, S.Top, S.Right, S.Top + FDirectX->FontHeight()};
    const std::string fps = FImage && FImage->HWImage() ? Format("%.1f (GPU)", {FFPS}) : Format("%.1f", {FFPS});
    text->RenderText(Utf8ToUtf16(fps), r, 0, true);
    if (ZoomableView()) FDirectX->D3DDevice()->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
}

// In the plain mode the paper draws itself straight in client pixels. In the zoomable view its
// drawings have to move with the picture, so the zoom goes into the projection and the paper's
// coordinates stay unzoomed, matching what GetClickPoint delivers.
void TKWVideoMonitor::RenderPaintPaper(const TRect& S) {
    if (!ZoomableView()) {
        FPaintPaper->Paint(*FDirectX);
        return;
    }
    // The paper's unzoomed client pixels seen through the digital zoom: an orthographic view of
    // the zoomed part, y downwards (a camera over its centre looking down at the paper, the paper
    // at the near plane).
    const float w = float(S.Width()), h = float(S.Height());
    const TKWDXRect L(FZoomRect.Left() * w, FZoomRect.Top() * h, FZoomRect.Right() * w, FZoomRect.Bottom() * h);
    D3DXMATRIX world, view, projection;
    D3DXMatrixIdentity(&world);
    D3DXMatrixIdentity(&view);
    // For a view of 800 by 600 zoomed from 0.25 to 0.75, the part from 200 to 600 and 150 to 450
    // fills the viewport. Passing the larger y as bottom turns the axis downwards, which also
    // reverses the winding of triangles; hence culling is switched off above.
    D3DXMatrixOrthoOffCenterLH(&projection, L.Left(), L.Right(), L.Bottom(), L.Top(), 0, 100);
    IDirect3DDevice9* dev = FDirectX->D3DDevice();
    const D3DVIEWPORT9 vp{0, 0, uint32_t(S.Width()), uint32_t(S.Height()), 0.0f, 1.0f};
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetRenderState(D3DRS_LIGHTING, 0);
    // Transform and zoom factor are set before each paint, as FZoomRect may have changed since the
    // last one.
    FPaintPaper->SetPaperTransform(*FDirectX, vp, projection, view, world);
    FPaintPaper->SetZoomFactor(float(GetCurrentZoomLevel()));
    try {
        FPaintPaper->Paint(*FDirectX);
    } catch (...) {
        // Culling goes back to the Direct3D default on failure too, because the device is shared
        // with other drawing code.
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        throw;
    }
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
}

// The target is cleared first because a centred logo covers just part of the view; the waiting
// texture without a logo is stretched over all of it.
void TKWVideoMonitor::RenderWaitingTexture(const TRect& S, int32_t ATexture, bool APanelLogo) {
    FDirectX->ClearTarget(0xFF000000);
    FDirectX->SetTextureID(ATexture);
    FDirectX->SetAlphaBlend(false);
    TRect r = S;
    if (APanelLogo) r = GetCenteredAspectedRect(S, KWDirectXText(*FDirectX)->QDTPanelLogoSize(), 512, 0.4);
    RenderTexturedRect(*FDirectX, TKWDXRect(r), 0xFFFFFFFF);
}

void TKWVideoMonitor::RenderCameraLost(const TRect& S) {
    TKWDirectXText* text = KWDirectXText(*FDirectX);
    if (!text) return;
    const TRect r = GetOptimalRect(S, 640, 96);
    FDirectX->SetTextureID(text->CameraLostTextureID());
    FDirectX->SetAlphaFunc(D3DCMP_ALWAYS);
    FDirectX->SetDestBlend(KWVideoFeatures().Blend_DestColor);
    // Blending is on for this one rectangle so that the picture shows through the label, and is
    // switched off again for what follows.
    FDirectX->SetAlphaBlend(true);
    RenderTexturedRect(*FDirectX, TKWDXRect(r), 0x80FF0000);
    FDirectX->SetAlphaBlend(false);
}

// Copies the swap chain's back buffer into memory. Each failure returns an empty picture of size 0
// by 0, which callers have to test before using At.
TKWMonitorPicture TKWVideoMonitor::ReadPresentedPicture() {
    TKWMonitorPicture p;
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    if (!FDirectX || !mgr || FSwapChainID == -1) return p;
    FDirectX->Lock();
    struct TUnlock {
        TKWDirectX* D;
        ~TUnlock() { D->UnLock(); }
    } unlock{FDirectX};
    IDirect3DSwapChain9* chain = mgr->SwapChain(*FDirectX, FSwapChainID);
    if (!chain) return p;
    ComPtr<IDirect3DSurface9> back;
    if (chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf()) != D3D_OK) return p;
    D3DSURFACE_DESC desc;
    back->GetDesc(&desc);
    IDirect3DDevice9* dev = FDirectX->D3DDevice();
    ComPtr<IDirect3DSurface9> sys;
    // GetRenderTargetData copies only into a system-memory surface of the same size and format, so
    // the description of the back buffer is taken over unchanged.
    if (dev->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, sys.ReleaseAndGetAddressOf(), nullptr) !=
            D3D_OK ||
        dev->GetRenderTargetData(back.Get(), sys.Get()) != D3D_OK)
        return p;
    D3DLOCKED_RECT lr;
    if (sys->LockRect(&lr, nullptr, D3DLOCK_READONLY) != D3D_OK) return p;
    // Filled in after the last call that can fail, so a picture with a size has its pixels as
    // well.
    p.Width = int32_t(desc.Width), p.Height = int32_t(desc.Height);
    p.Pixels.resize(size_t(p.Width) * size_t(p.Height));
    for (int32_t y = 0; y < p.Height; ++y) {
        // Copied row by row, as the surface's pitch may be larger than the width times 4. The 4
        // presumes a format with 32 bits per pixel.
        memcpy(&p.Pixels[size_t(y) * size_t(p.Width)], static_cast<const uint8_t*>(lr.pBits) + size_t(y) * size_t(lr.Pitch),
               size_t(p.Width) * 4);
        // This format's top byte has no defined content; it is set to opaque so that such pictures
        // compare and save alike.
        if (desc.Format == D3DFMT_X8R8G8B8)
            for (int32_t x = 0; x < p.Width; ++x) p.Pixels[size_t(y) * size_t(p.Width) + size_t(x)] |= 0xFF000000u;
    }
    sys->UnlockRect();
    return p;
}

// --- Zoom geometry and interaction

D3DXVECTOR2 TKWVideoMonitor::GetImagePointByMouse(TPoint AMousePos) const {
    const TRect c = VMClientRect();
    const float rx = float(AMousePos.X - c.Left) / float(c.Width()), ry = float(AMousePos.Y - c.Top) / float(c.Height());
    return {FZoomRect.Left() + FZoomRect.Width() * rx, FZoomRect.Top() + FZoomRect.Height() * ry};
}

// Gives the client pixel the same picture point would have without zoom, the coordinates the paper
// stores. In the example above, 0.375 of 800 is 300; without zoom the position comes back
// unchanged.
TPoint TKWVideoMonitor::GetClickPoint(TPoint AMousePos) const {
    const TRect c = VMClientRect();
    const D3DXVECTOR2 p = GetImagePointByMouse(AMousePos);
    return {int32_t(std::nearbyint(float(c.Width()) * p.x)), int32_t(std::nearbyint(float(c.Height()) * p.y))};
}

bool TKWVideoMonitor::IsCtrlZoomIn() const {
    // Repeated zoom steps leave rounding errors in the sides, so a view back at full size is
    // recognised within a tolerance and not by an exact 1.
    return !(std::fabs(FZoomRect.Width() - 1) <= 0.0001f && std::fabs(FZoomRect.Height() - 1) <= 0.0001f);
}

// Pushes the zoom rectangle back inside the picture without changing its size: -0.1 to 0.4 becomes
// 0 to 0.5. This relies on sides no longer than 1, which ZoomStep sees to. Every change of
// FZoomRect should end here, since the decode flag is renewed as well.
void TKWVideoMonitor::CheckZoomRectPosition() {
    float dx = 0, dy = 0;
    if (FZoomRect.Left() < 0) dx = -FZoomRect.Left();
    if (FZoomRect.Top() < 0) dy = -FZoomRect.Top();
    if (FZoomRect.Right() > 1) dx = 1 - FZoomRect.Right();
    if (FZoomRect.Bottom() > 1) dy = 1 - FZoomRect.Bottom();
    FZoomRect.Init(FZoomRect.Left() + dx, FZoomRect.Top() + dy, FZoomRect.Right() + dx, FZoomRect.Bottom() + dy);
    FZoomedForDecode = IsCtrlZoomIn();
}

bool TKWVideoMonitor::ZoomableView() const { return FPaintPaper->ZoomView(); }

void TKWVideoMonitor::SetZoomableView(bool AEnable) {
    FPaintPaper->SetZoomableMode(AEnable);
    // The magnifier and the zoomable view both answer to the wheel, so switching on the view turns
    // the magnifier off.
    if (AEnable) FEnableZoom = false;
}

bool TKWVideoMonitor::PaperEditable() const { return FEnabledPaintPaper && !FPaintPaperOptions.DisableObjectCreating(); }

// Zooms by one step around the mouse, whatever the size of the delta; just its sign counts. Each
// side moves by 2.5 % of the current extent, so zooming in from full size gives 0.95.
void TKWVideoMonitor::ZoomStep(TPoint AMousePos, int32_t AWheelDelta) {
    if (AWheelDelta == 0) return;
    TKWDXRect& Z = FZoomRect;
    const D3DXVECTOR2 P = GetImagePointByMouse(AMousePos);
    const float rx = (P.x - Z.Left()) / Z.Width(), ry = (P.y - Z.Top()) / Z.Height();
    float dx = Z.Width() * 0.025f, dy = Z.Height() * 0.025f;
    if (AWheelDelta < 0) {
        // The last step out is shortened to end exactly at full size: a width of 0.98 would grow
        // by 0.049, so dx becomes 0.01 and the width 1.
        if (Z.Width() + 2 * dx > 1) dx = (1 - Z.Width()) / 2;
        if (Z.Height() + 2 * dy > 1) dy = (1 - Z.Height()) / 2;
        dx = -dx, dy = -dy;
    } else {
        const float texWidth = FImage ? float(FImage->SurfaceSize().cx) : float(FWidth);
        // No further zooming in once a texture pixel is wider than 4 view pixels. With view and
        // texture both 1920 wide that is reached when the width falls below 0.25.
        if (float(VMClientRect().Width()) / (Z.Width() * texWidth) > 4) dx = dy = 0;
    }
    Z.Init(Z.Left() + dx, Z.Top() + dy, Z.Right() - dx, Z.Bottom() - dy);
    // The resize above keeps the centre, so the rectangle is now shifted to bring P back under the
    // mouse. At rx = 0.25 from full size, P is 0.25 and the resized 0.025 to 0.975 puts 0.2625
    // there; the shift of -0.0125 gives 0.0125 to 0.9625, where that spot is 0.25 again.
    const float nx = Z.Left() + Z.Width() * rx, ny = Z.Top() + Z.Height() * ry;
    const float mx = P.x - nx, my = P.y - ny;
    Z.Init(Z.Left() + mx, Z.Top() + my, Z.Right() + mx, Z.Bottom() + my);
    CheckZoomRectPosition();
}

// Works out anew what the magnifier shows for a mouse position. ARepaint is false when the call
// comes from inside a paint.
void TKWVideoMonitor::DoUpDateFastZoom(int32_t AMouseX, int32_t AMouseY, bool ARepaint) {
    if (!FFastZoom || !FEnableZoom) return;
    const TSize surfaceSize = FImage ? FImage->SurfaceSize() : TSize{};
    const TRect image = VMClientRect();
    const TSize panel{FWidth, FHeight};
    const TKWFastZoomOverlayList overlays = CollectDetectorsForFastZoom();
    FFastZoom->Update(AMouseX, AMouseY, FImage ? FImage->SurfaceID() : -1, &surfaceSize, &image, &panel, &overlays);
    if (ARepaint) Repaint();
}

// The privacy masks are carried into the magnifier as well, as long as there is a display for
// them. The pointer in the list stays the monitor's own.
TKWFastZoomOverlayList TKWVideoMonitor::CollectDetectorsForFastZoom() {
    if (!GetDisplayDetector(FPrivacyZoomOverlay->DetectorID())) return {};
    return {FPrivacyZoomOverlay.get()};
}

void TKWVideoMonitor::MouseWheel(TKWShift AShift, TPoint AMousePos, int32_t AWheelDelta, bool& AHandled) {
    if (FEnableZoom && FMouseEntered && !IsCtrlZoomIn()) {
        // The magnifier's own zoom; a delta of 0 leaves it.
        if (FFastZoom) {
            FFastZoom->MouseWheel(AWheelDelta);
            DoUpDateFastZoom(FMousePos.X, FMousePos.Y, true);
        }
        AHandled = true;
    }
    // Needs a valid picture and Shift; the wheel without Shift is left to the host.
    if (FCurrentImageValid && FMouseEntered && AShift.Shift && ZoomableView()) {
        ZoomStep(AMousePos, AWheelDelta);
        Repaint();
        AHandled = true;
    }
    // The host's handler comes last and sees in AHandled whether the monitor has used the wheel;
    // it may change the answer.
    if (FOnMouseWheel) FOnMouseWheel(AShift, AMousePos, AWheelDelta, AHandled);
}

// Offers the press in a fixed order: Shift with the left button starts panning, then the menu may
// take it, and what is left goes to the paper or the pop-up menu. A right press goes to the paper
// while an object is being created or Shift is held.
void TKWVideoMonitor::MouseDown(TKWMouseButton AButton, TKWShift AShift, int32_t X, int32_t Y) {
    if (AButton == TKWMouseButton::mbLeft && AShift.Shift && ZoomableView()) {
        FPanZoomActivate = true;
        return;
    }
    if (FFastMenu && FFastMenu->OnMouseClick(X, Y)) {
        Repaint();
        return;
    }
    if (AButton != TKWMouseButton::mbRight || FPaintPaper->IsObjectCreating() || AShift.Shift) {
        if (PaperEditable()) {
            const TPoint p = GetClickPoint({X, Y});
            // The paper is first told of a position it has not seen, so that the press does not
            // start from an outdated point.
            if (TPoint{X, Y} != FMousePos) FPaintPaper->OnMouseMove(PaperShift(AShift), p.X, p.Y);
            FPaintPaper->OnMouseDown(PaperButton(AButton), PaperShift(AShift), p.X, p.Y);
        }
    } else if (FPopUpMenuEnabled) {
        // The menu item starts from the current state, and OnShowFPSPopUpClick later flips it and
        // applies the result.
        FShowFPSMenuItemChecked = FShowFPS;
        if (FOnPopUp) FOnPopUp(TPoint{X, Y}, FShowFPSMenuItemChecked);
    }
    FMousePos = {X, Y};
}

void TKWVideoMonitor::OnShowFPSPopUpClick() {
    FShowFPSMenuItemChecked = !FShowFPSMenuItemChecked;
    SetShowFPS(FShowFPSMenuItemChecked);
}

void TKWVideoMonitor::MouseUp(TKWMouseButton AButton, TKWShift AShift, int32_t X, int32_t Y) {
    FPanZoomActivate = false;
    // Tests the switch alone and not PaperEditable, so an object begun before creating was
    // disabled still gets its release.
    if (FEnabledPaintPaper) {
        const TPoint p = GetClickPoint({X, Y});
        FPaintPaper->OnMouseUp(PaperButton(AButton), PaperShift(AShift), p.X, p.Y);
    }
}

void TKWVideoMonitor::MouseMove(TKWShift AShift, int32_t X, int32_t Y) {
    if (FPanZoomActivate && FCurrentImageValid) {
        // The rectangle moves against the mouse, so the picture follows it. With a zoom width of
        // 0.5 in an 800 wide view, 80 pixels to the right are 0.05, and a left edge of 0.25 goes
        // to 0.20. FMousePos is renewed afterwards, so each move adds just its own distance.
        const D3DXVECTOR2 d = GetImagePointByMouse({X, Y}) - GetImagePointByMouse(FMousePos);
        FZoomRect.Init(FZoomRect.Left() - d.x, FZoomRect.Top() - d.y, FZoomRect.Right() - d.x, FZoomRect.Bottom() - d.y);
        CheckZoomRectPosition();
        FMousePos = {X, Y};
        Repaint();
        return;
    }
    FMousePos = {X, Y};
    DoUpDateFastZoom(X, Y, true);
    if (PaperEditable()) {
        const TPoint p = GetClickPoint({X, Y});
        FPaintPaper->OnMouseMove(PaperShift(AShift), p.X, p.Y);
    }
    if (FFastMenu) {
        FFastMenu->OnMouseMove(X, Y);
        // Moving the mouse may start the menu's animation, and the timer then carries it on
        // without further mouse events.
        SetUpDateTimer(FFastMenu->NeedToUpdate());
    }
}

void TKWVideoMonitor::MouseEnter() {
    FMouseEntered = true;
    // A copy for ScaleDownFor: with the magnifier enabled, frames are decoded at full size while
    // the mouse is over the view.
    FMouseOverForDecode = true;
}

void TKWVideoMonitor::MouseLeave() {
    FMouseEntered = false;
    FMouseOverForDecode = false;
    if (FFastMenu) {
        // No item stays marked, and the menu fades out through the timer instead of vanishing at
        // once.
        FFastMenu->SetSelectedByCoord(-1, -1);
        FFastMenu->ChangeState(TAnimDir::adHide);
        SetUpDateTimer(FFastMenu->NeedToUpdate());
    }
    if (FEnableZoom && !IsCtrlZoomIn()) {
        if (FFastZoom) FFastZoom->Stop();
        Repaint();
    }
}

// --- The object model's frames

void TKWAPIVideoMonitor::OnCameraImageReceive(const IKWVideoStreamPtr& AVideoStream, BralvinoVideoSDK::IVideoFrame* AVideoFrame) {
    using namespace BralvinoVideoSDK;
    std::lock_guard lock(FLock);
    if (!FCreated || FPaused || !AVideoFrame) return;
    LONG type = -1;
    // A frame that cannot tell its type is an error for the caller, unlike one that is not a
    // picture, which is queued and shown as a lost camera.
    if (Failed(AVideoFrame->get_FrameType(&type))) throw EKWVideoMonitor("The frame has no type");
    IKWImagePtr kwImage;
    if (type == LONG(vftImage)) {
        ComPtr<IImage> image;
        // Asks for the unreduced picture, so ScaleDownFor plays no part in this class. An image
        // format that ConvertImageFromat does not know throws here.
        const HRESULT hr = AVideoFrame->GetImageScaleDown(1, LONG(ConvertImageFromat(KWVideoFeatures().ImageFormat)),
                                                          image.ReleaseAndGetAddressOf());
        if (Failed(hr)) throw EKWVideoMonitor(Format("The frame cannot be decoded (%.8x)", {int64_t(uint32_t(hr))}));
        ComPtr<IImageEx> ex;
        // An image object without the extended interface leaves kwImage null; ProcessVideoFrame
        // then tries the picture cached in the frame.
        if (image && image->QueryInterface(IImageEx::IID, reinterpret_cast<void**>(ex.ReleaseAndGetAddressOf())) == S_OK) kwImage = ex->GetKWImage();
    }
    if (!FCreated || FPaused) return;
    IKWVideoFramePtr kwFrame;
    ComPtr<IVideoFrameEx> frameEx;
    // If the frame does not offer this interface, the item is queued without a frame and
    // WMProcessVideoFrame treats it as a lost camera.
    if (AVideoFrame->QueryInterface(IVideoFrameEx::IID, reinterpret_cast<void**>(frameEx.ReleaseAndGetAddressOf())) == S_OK)
        kwFrame = frameEx->GetVideoFrame();
    Enqueue(TKWVideoItem{kwImage, kwFrame, AVideoStream});
}

void TKWAPIVideoMonitor::WMProcessVideoFrame() {
    // The newest frame only, as the monitor above shows it.
    std::vector<TKWVideoItem> items = TakeAll();
    for (size_t i = 0; i < items.size(); ++i) {
        TKWVideoItem& item = items[i];
        if (!item.FVideoFrame || item.FVideoFrame->GetFrameType() != vftImage) {
            FCameraLost = true;
            // Repaints at each such item, so the label appears at once and does not wait for the
            // end of the loop.
            Repaint();
            continue;
        }
        if (i + 1 < items.size()) {
            ++FFramesDropped;
            continue;
        }
        const uint64_t shown = FFramesShown;
        ProcessVideoFrame(item.FVideoFrame, item.FImage);
        if (FFramesShown != shown) NotePainted(item);
    }
}

void TKWAPIVideoMonitor::ProcessVideoFrame(const IKWVideoFramePtr& AVideoFrame, const IKWImagePtr& AImage) {
    FCurrentImage = AImage;
    if (!AImage) {
        IKWImagePtr cached = AVideoFrame ? AVideoFrame->GetAvailableImage(KWVideoFeatures().ImageFormat, false) : nullptr;
        // Leaves the counters and the old surface alone; FCurrentImage is null by now, which makes
        // RenderPrivacyMasks skip its drawing.
        if (!cached || !cached->GetPtr()) return;
        FCurrentImage = cached;
    }
    if (FDirectX) FDirectX->TestLost();
    // A failed upload ends here, before FHasImage and the flags change, so the view does not claim
    // a picture it has not got.
    if (!Upload(FCurrentImage)) return;
    FHasImage = true;
    // Reads the frame without a null test; WMProcessVideoFrame has sorted out items without one.
    CreateDetectors(AVideoFrame);
    FCameraLost = false, FSurfaceLost = false;
    FFPS = FFPSCounter.Add(1.0);
    ++FFramesShown;
    Repaint();
}

void TKWAPIVideoMonitor::Clear() {
    std::vector<TKWVideoItem> left;
    // The items are taken out before the base class runs, since its Clear would drop them from the
    // queue and their decoded pictures could then not be released below.
    for (TKWVideoItem item; TakeFirst(item);) left.push_back(std::move(item));
    TKWVideoMonitor::Clear();
    for (auto& item : left)
        if (item.FVideoFrame) item.FVideoFrame->ReleaseImage(1, KWVideoFeatures().ImageFormat, false, false);
    // Set after the base call, which puts 0 by 0 here; this class reports a cleared surface as -1
    // by -1.
    FImageSurfaceSize = TSize{-1, -1};
    if (FImage) FImage->ClearResources();
}

}  // namespace kw::visual

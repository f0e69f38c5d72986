#include "sdk/visual/monitor/BralvinoVideoMonitor.h"

#include <cstring>

#include "clientcommon/media/KWGPUSupport.h"
#include "platform/WinDebug.h"
#include "platform/gdi/Graphics.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWDisplayUtils.h"
#include "sdk/visual/render/KWVideoCard.h"

namespace kw::visual {

using namespace BralvinoVideoSDK;

namespace {

// GDI+ is started by the first control of the process and shut down by the last.
std::atomic<int32_t> GGdiPlusUsers{0};

constexpr VARIANT_BOOL Bool(bool AValue) { return AValue ? VARIANT_TRUE : VARIANT_FALSE; }

TKWShift ShiftOf(LONG AShift) { return TKWShift{(AShift & 1) != 0, (AShift & 4) != 0, (AShift & 2) != 0}; }
TKWMouseButton ButtonOf(LONG AButton) {
    return AButton == 1 ? TKWMouseButton::mbRight : AButton == 2 ? TKWMouseButton::mbMiddle : TKWMouseButton::mbLeft;
}

}  // namespace

// --- The callback

TVideoMonitoringCallback::TVideoMonitoringCallback(TBralvinoVideoMonitor* ASourceMonitor, HWND AHandle)
    : FSourceMonitor(ASourceMonitor), FHandle(AHandle) {}

void TVideoMonitoringCallback::Detach() {
    std::lock_guard lock(FLock);
    FSourceMonitor = nullptr;
}

HRESULT TVideoMonitoringCallback::OnVideoReceived(IVideoFrame* VideoFrame) {
    try {
        if (!VideoFrame) return 0;
        LONG type = -1;
        const HRESULT hr = VideoFrame->get_FrameType(&type);
        if (Failed(hr)) return 1;
        if (type != LONG(VideoFrameType::vftImage)) return 0;
        std::lock_guard lock(FLock);
        if (!FSourceMonitor) return 0;
        if (FSourceMonitor->UsingDirectX()) FSourceMonitor->RenderFrameWithDirectX(VideoFrame);
        else FSourceMonitor->QueueFrameForGDI(VideoFrame);
        return 0;
    } catch (...) {
        return 1;
    }
}

// --- The control

TBralvinoVideoMonitor::TBralvinoVideoMonitor() {
    InitializeVideoMonitorServices();
    FHandle = AllocateHWnd([this](TMessage& m) { WndProc(m); });
    FVideoMonitor = std::make_unique<TKWAPIVideoMonitor>();
    FVideoMonitor->SetPause(false);
    FVideoMonitor->SetPopUpMenuEnabled(false);
    FVideoMonitor->SetVisible(false);
    GGdiPlusUsers.fetch_add(1);
    FUsingDirectX = KWVideoFeatures().ImageFormat == TKWPixelFormat::pfYUYV && KWVideoFeatures().ClientCanMonitoring;
    FSourceMonitor = 0;
    if (FUsingDirectX) {
        TKWDirectXManager* manager = KWDirectXManager();
        manager->CreateDirectX(FSourceMonitor, FHandle, false);
        try {
            FVideoMonitor->CreateWnd(FSourceMonitor, 0, FWidth, FHeight);
        } catch (const Exception& e) {
            // A device that cannot draw leaves the bitmap path.
            OutputDebugString("[VideoMonitor] " + e.Message());
            FUsingDirectX = false;
        }
    }
    SetControlsByUsingDrectX();
    FVideoMonitoringCallback = ComNew<TVideoMonitoringCallback>(this, FHandle);
    SetAmbientMode(true);
}

TBralvinoVideoMonitor::~TBralvinoVideoMonitor() { DoDestroy(); }

void TBralvinoVideoMonitor::DoDestroy() {
    if (FDestroyed) return;
    FDestroyed = true;
    try {
        StopMonitoring();
    } catch (...) {
    }
    // From here no delivery reaches the control, also when the subscription could not be ended.
    if (FVideoMonitoringCallback) FVideoMonitoringCallback->Detach();
    FVideoMonitoringCallback = nullptr;
    auto monitor = std::move(FVideoMonitor);
    monitor.reset();
    ClearFrames();
    if (FHandle) DeallocateHWnd(FHandle);
    FHandle = 0;
    if (KWDirectXManager()) KWDirectXManager()->DeleteDirectX(FSourceMonitor);
    GGdiPlusUsers.fetch_sub(1);
}

void TBralvinoVideoMonitor::WndProc(TMessage& AMessage) {
    if (AMessage.Msg == WM_KW_RENDERGDI) WMRenderGDI();
    else AMessage.Result = DefWindowProc(AMessage);
}

void TBralvinoVideoMonitor::SetControlsByUsingDrectX() {
    if (FVideoMonitor) FVideoMonitor->SetVisible(FUsingDirectX && !FInDesignTime);
    FGDIVisible = !FUsingDirectX;
}

void TBralvinoVideoMonitor::SetVideoAreaVisible(bool AValue) {
    if (FUsingDirectX) {
        if (FVideoMonitor) FVideoMonitor->SetVisible(AValue);
        FGDIVisible = false;
    } else {
        if (FVideoMonitor) FVideoMonitor->SetVisible(false);
        FGDIVisible = AValue;
    }
}

void TBralvinoVideoMonitor::SetAmbientMode(bool AInRunTime) {
    if (AInRunTime == !FInDesignTime) return;
    FInDesignTime = !AInRunTime;
    if (FVideoMonitor) FVideoMonitor->SetVisible(AInRunTime && FUsingDirectX);
}

void TBralvinoVideoMonitor::ClearFrames() {
    std::lock_guard lock(FFramesLock);
    const PixelFormat format = FUsingDirectX ? PixelFormat::pfYUYV : PixelFormat::pfRGB32;
    for (auto& frame : FFrames)
        if (frame) frame->ReleaseImageByScaleDown(1, format);
    FFrames.clear();
}

size_t TBralvinoVideoMonitor::GDIQueuedCount() {
    std::lock_guard lock(FFramesLock);
    return FFrames.size();
}

void TBralvinoVideoMonitor::ConfigureVideoMonitor() {
    if (!FVideoMonitor) return;
    FVideoMonitor->Clear();
    FVideoMonitor->SetVideoStream(nullptr);
    FVideoMonitor->SetDetectorID(TGUID());
    FVideoMonitor->SetEnableDetectorInfo(false);
    FVideoMonitor->SetWaitingWithCompanyLogo(false);
}

LONG TBralvinoVideoMonitor::StartMonitoring() {
    if (FMonitoringStarted) return FMonitoringID;
    if (!FVideoSource) {
        FMonitoringID = -1;
    } else {
        ConfigureVideoMonitor();
        LONG id = -1;
        FMonitoringID = -1;
        const HRESULT hr = FVideoSource->StartVideoMonitoring(FVideoMonitoringCallback.Get(), &id);
        if (Failed(hr)) throw EOleSysError("The video source could not be subscribed", hr);
        FMonitoringID = id;
    }
    FMonitoringStarted = FMonitoringID != -1;
    return FMonitoringID;
}

void TBralvinoVideoMonitor::StopMonitoring() {
    HRESULT hr = S_OK;
    if (FVideoSource) hr = FVideoSource->StopVideoMonitoring(FMonitoringID);
    FVideoSource = nullptr;
    FMonitoringID = -1;
    FMonitoringStarted = false;
    ClearFrames();
    if (FVideoMonitor) FVideoMonitor->Clear();
    if (Failed(hr)) throw EOleSysError("The video source could not be unsubscribed", hr);
}

HRESULT TBralvinoVideoMonitor::SetVideoSource(IVideoSource* VideoSource, LONG* MonitoringID) {
    return ComCall([&] {
        if (MonitoringID) *MonitoringID = -1;
        StopMonitoring();
        FVideoSource = VideoSource;
        const LONG id = StartMonitoring();
        if (MonitoringID) *MonitoringID = id;
    });
}

HRESULT TBralvinoVideoMonitor::Start(LONG* MonitoringID) {
    if (MonitoringID) *MonitoringID = -1;
    return ComCall([&] {
        try {
            const LONG id = StartMonitoring();
            if (MonitoringID) *MonitoringID = id;
        } catch (...) {
            FMonitoringID = -1;
            FMonitoringStarted = false;
            throw;
        }
    });
}

HRESULT TBralvinoVideoMonitor::Stop() {
    return ComCall([&] { StopMonitoring(); });
}

HRESULT TBralvinoVideoMonitor::get_ShowFPS(VARIANT_BOOL* Value) {
    return ComGet(Value, [&] { return Bool(FVideoMonitor && FVideoMonitor->ShowFPS()); });
}

HRESULT TBralvinoVideoMonitor::put_ShowFPS(VARIANT_BOOL Value) {
    return ComCall([&] {
        if (FVideoMonitor) FVideoMonitor->SetShowFPS(Value != 0);
    });
}

HRESULT TBralvinoVideoMonitor::get_ShowMagnifier(VARIANT_BOOL* Value) {
    return ComGet(Value, [&] { return Bool(FEnableMagnifier); });
}

HRESULT TBralvinoVideoMonitor::put_ShowMagnifier(VARIANT_BOOL Value) {
    return ComCall([&] {
        FEnableMagnifier = Value != 0;
        if (!FEnableMagnifier && FVideoMonitor) FVideoMonitor->SetEnableZoom(false);
    });
}

HRESULT TBralvinoVideoMonitor::ForceUsingSoftwareRenderer() {
    return ComCall([&] {
        FUsingDirectX = false;
        SetControlsByUsingDrectX();
    });
}

HRESULT TBralvinoVideoMonitor::IsDirectXUsed(VARIANT_BOOL* Value) {
    return ComGet(Value, [&] { return Bool(FUsingDirectX); });
}

HRESULT TBralvinoVideoMonitor::ReleaseReference() {
    Release();
    return S_OK;
}

void TBralvinoVideoMonitor::RenderFrameWithDirectX(IVideoFrame* AFrame) {
    if (!AFrame || !FVideoMonitor) return;
    FVideoMonitor->OnCameraImageReceive(nullptr, AFrame);
    LONG type = -1;
    if (FEnableMagnifier && AFrame->get_FrameType(&type) == S_OK && type == LONG(VideoFrameType::vftImage))
        FVideoMonitor->SetEnableZoom(true);
}

void TBralvinoVideoMonitor::QueueFrameForGDI(IVideoFrame* AFrame) {
    bool queue = false;
    {
        std::lock_guard lock(FFramesLock);
        queue = FFrames.size() <= GDIQueueLimit;
    }
    if (queue) {
        ComPtr<IImage> image;
        const HRESULT hr = AFrame->GetImageScaleDown(1, LONG(PixelFormat::pfRGB32), image.ReleaseAndGetAddressOf());
        if (Failed(hr)) {
            PostMessage(FHandle, WM_KW_RENDERGDI, 0, 0);
            throw EOleSysError("The frame cannot be decoded", hr);
        }
        std::lock_guard lock(FFramesLock);
        FFrames.emplace_back(AFrame);
    }
    PostMessage(FHandle, WM_KW_RENDERGDI, 0, 0);
}

void TBralvinoVideoMonitor::WMRenderGDI() {
    if (!FMonitoringStarted) return;
    ComPtr<IVideoFrame> frame;
    {
        std::lock_guard lock(FFramesLock);
        if (FFrames.empty()) return;
        frame = std::move(FFrames.front());
        FFrames.erase(FFrames.begin());
    }
    LONG type = -1;
    if (!frame || Failed(frame->get_FrameType(&type)) || type != LONG(VideoFrameType::vftImage)) return;
    ComPtr<IImage> image;
    HRESULT hr = frame->GetImage(LONG(PixelFormat::pfRGB32), image.ReleaseAndGetAddressOf());
    if (Failed(hr)) throw EOleSysError("The frame cannot be decoded", hr);
    if (!image) return;
    LONG w = 0, h = 0;
    if (Failed(image->get_Width(&w)) || Failed(image->get_Height(&h)) || w <= 0 || h <= 0)
        throw EOleSysError("The frame's picture has no size", E_FAIL);
    FGDIPicture.Width = w, FGDIPicture.Height = h;
    FGDIPicture.Pixels.assign(size_t(w) * size_t(h), 0);
    for (LONG y = 0; y < h; ++y) {
        BYTE* row = nullptr;
        if (Failed(image->get_ScanLine(y, &row)) || !row) throw EOleSysError("The frame's picture has no rows", E_FAIL);
        memcpy(&FGDIPicture.Pixels[size_t(y) * size_t(w)], row, size_t(w) * 4);
    }
}

// --- Design mode

namespace {

// The design-time picture: a camera on a dark panel, 320 x 160.
void PaintDesignTimeImage(TBitmap& APicture) {
    APicture.SetSize(320, 160);
    TCanvas& c = APicture.Canvas();
    c.Pen = TPen{0x3F4557, 1, psSolid};
    c.Brush = TBrush{0x241D1A, bsSolid};
    c.Rectangle(0, 0, 320, 160);
    c.Pen = TPen{0xCDD5DE, 2, psSolid};
    c.Brush = TBrush{0x57453F, bsSolid};
    c.Rectangle(96, 52, 204, 116);  // the body
    const TPoint hood[] = {{204, 66}, {240, 48}, {240, 120}, {204, 102}};
    c.Polygon(hood);
    c.Brush = TBrush{0x86A0A8, bsSolid};
    c.Ellipse(126, 64, 166, 104);  // the lens
    c.Brush = TBrush{0x332925, bsSolid};
    c.Rectangle(140, 116, 160, 136);  // the mount
}

}  // namespace

TKWMonitorPicture TBralvinoVideoMonitor::ActiveFormPaint() {
    TBitmap form(FWidth, FHeight);
    TCanvas& c = form.Canvas();
    const TRect client{0, 0, FWidth, FHeight};
    c.Brush = TBrush{clWhite, bsSolid};
    c.Rectangle(client);
    TRect r = GetOptimalRect(client, 320, 160);
    if (r.Width() > 320 && r.Height() > 160) r = TRect{FWidth / 2 - 160, FHeight / 2 - 80, FWidth / 2 + 160, FHeight / 2 + 80};
    r = TRect{r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
    TBitmap picture;
    PaintDesignTimeImage(picture);
    SetStretchBltMode(c.Handle(), HALFTONE);
    if (r.Right > r.Left && r.Bottom > r.Top) c.StretchDraw(r, picture);
    c.Font.Name = "Tahoma";
    c.Font.Height = -11;
    c.Font.Style = fsBold;
    c.Font.Color = clBlack;
    c.Brush.Style = bsClear;
    const TRect strip{1, FHeight - 16, FWidth - 1, FHeight - 1};
    const TSize text = c.TextExtent(DesignTimeText);
    c.TextRect(strip, strip.Left + (strip.Width() - text.cx) / 2, strip.Top + (strip.Height() - text.cy) / 2, DesignTimeText);
    TKWMonitorPicture p;
    p.Width = FWidth, p.Height = FHeight;
    p.Pixels.resize(size_t(FWidth) * size_t(FHeight));
    for (int32_t y = 0; y < FHeight; ++y) {
        memcpy(&p.Pixels[size_t(y) * size_t(FWidth)], form.ScanLine(y), size_t(FWidth) * 4);
        for (int32_t x = 0; x < FWidth; ++x) p.Pixels[size_t(y) * size_t(FWidth) + size_t(x)] |= 0xFF000000u;
    }
    return p;
}

// --- The host's side

HRESULT TBralvinoVideoMonitor::SetWindow(HWND AWindow, LONG AWidth, LONG AHeight) {
    return ComCall([&] {
        FWidth = std::max<LONG>(AWidth, 1), FHeight = std::max<LONG>(AHeight, 1);
        if (!FUsingDirectX || !FVideoMonitor || !FVideoMonitor->Created()) {
            if (AWindow && !NativeWindowExists(AWindow))
                throw EOleSysError("The window handle " + std::to_string(AWindow) + " names no window of the X11 display", E_INVALIDARG);
            FNative = AWindow;
            return;
        }
        try {
            FVideoMonitor->SetNativeWindow(AWindow, FWidth, FHeight);
            FNative = AWindow;
        } catch (const EKWVideoMonitor& e) {
            FNative = 0;
            FVideoMonitor->SetNativeWindow(0, FWidth, FHeight);
            throw EOleSysError(e.Message(), E_INVALIDARG);
        }
    });
}

HRESULT TBralvinoVideoMonitor::SetBounds(LONG AWidth, LONG AHeight) {
    return ComCall([&] {
        FWidth = std::max<LONG>(AWidth, 1), FHeight = std::max<LONG>(AHeight, 1);
        if (FVideoMonitor && FVideoMonitor->Created()) FVideoMonitor->SetBounds(FWidth, FHeight);
    });
}

HRESULT TBralvinoVideoMonitor::ReadPresentedPicture(TKWMonitorPicture* APicture) {
    if (!APicture) return E_POINTER;
    return ComCall([&] {
        if (FInDesignTime) {
            *APicture = ActiveFormPaint();
            return;
        }
        if (FUsingDirectX && FVideoMonitor) {
            *APicture = FVideoMonitor->ReadPresentedPicture();
            return;
        }
        // The bitmap is stretched over the control without keeping its aspect.
        TKWMonitorPicture p;
        p.Width = FWidth, p.Height = FHeight;
        p.Pixels.assign(size_t(FWidth) * size_t(FHeight), 0xFF000000u);
        if (FGDIPicture.Width > 0)
            for (int32_t y = 0; y < FHeight; ++y)
                for (int32_t x = 0; x < FWidth; ++x)
                    p.Pixels[size_t(y) * size_t(FWidth) + size_t(x)] =
                        FGDIPicture.At(x * FGDIPicture.Width / FWidth, y * FGDIPicture.Height / FHeight) | 0xFF000000u;
        *APicture = std::move(p);
    });
}

HRESULT TBralvinoVideoMonitor::SetEventSink(IUnknown* ASink) {
    return ComCall([&] {
        if (!ASink) {
            FEvents = nullptr;
            return;
        }
        ComPtr<IBralvinoVideoMonitorEvents> events;
        const HRESULT hr = ASink->QueryInterface(IBralvinoVideoMonitorEvents::IID, reinterpret_cast<void**>(events.ReleaseAndGetAddressOf()));
        if (Failed(hr) || !events) throw EOleSysError("Interface not supported", E_NOINTERFACE);
        FEvents = events;
    });
}

HRESULT TBralvinoVideoMonitor::Activate() {
    return ComCall([&] {
        if (!FEvents) return;
        DISPPARAMS none{};
        FEvents->Invoke(IBralvinoVideoMonitorEvents::DISPID_OnActivate, GUID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
    });
}

HRESULT TBralvinoVideoMonitor::SetAmbientUserMode(VARIANT_BOOL AUserMode) {
    return ComCall([&] { SetAmbientMode(AUserMode != 0); });
}

HRESULT TBralvinoVideoMonitor::MouseDown(LONG AButton, LONG AShift, LONG X, LONG Y) {
    return ComCall([&] {
        if (FVideoMonitor) FVideoMonitor->MouseDown(ButtonOf(AButton), ShiftOf(AShift), X, Y);
    });
}
HRESULT TBralvinoVideoMonitor::MouseUp(LONG AButton, LONG AShift, LONG X, LONG Y) {
    return ComCall([&] {
        if (FVideoMonitor) FVideoMonitor->MouseUp(ButtonOf(AButton), ShiftOf(AShift), X, Y);
    });
}
HRESULT TBralvinoVideoMonitor::MouseMove(LONG AShift, LONG X, LONG Y) {
    return ComCall([&] {
        if (FVideoMonitor) FVideoMonitor->MouseMove(ShiftOf(AShift), X, Y);
    });
}
HRESULT TBralvinoVideoMonitor::MouseWheel(LONG AShift, LONG X, LONG Y, LONG AWheelDelta) {
    return ComCall([&] {
        bool handled = false;
        if (FVideoMonitor) FVideoMonitor->MouseWheel(ShiftOf(AShift), TPoint{X, Y}, AWheelDelta, handled);
    });
}
HRESULT TBralvinoVideoMonitor::MouseEnter() {
    return ComCall([&] {
        if (FVideoMonitor) FVideoMonitor->MouseEnter();
    });
}
HRESULT TBralvinoVideoMonitor::MouseLeave() {
    return ComCall([&] {
        if (FVideoMonitor) FVideoMonitor->MouseLeave();
    });
}

HRESULT TBralvinoVideoMonitor::Close() {
    return ComCall([&] { DoDestroy(); });
}

// --- Registration

TComServer& VisualComServer() {
    static TComServer server;
    return server;
}

namespace {
HRESULT VisualGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) { return VisualComServer().GetClassObject(rclsid, riid, ppv); }
HRESULT VisualCanUnloadNow() { return VisualComServer().CanUnloadNow(); }
}  // namespace

void InitializeVideoMonitorServices() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!KWDirectXManager()) {
            Validate_Video_Card(TKWDirectXValidationParams::CodecDefault(0));
            InitalizeDirectX();
        }
    });
}

void InitializeVideoMonitorUnit() {
    static std::once_flag once;
    std::call_once(once, [] {
        InitializeVideoMonitorServices();
        VisualComServer().AddFactory(CLSID_BralvinoVideoMonitor, "BralvinoVideoMonitor", TClassInstancing::ciMultiInstance,
                                     &CreateComObjectOf<TBralvinoVideoMonitor>);
        RegisterClassObjectSource(&VisualGetClassObject, &VisualCanUnloadNow);
    });
}

}  // namespace kw::visual

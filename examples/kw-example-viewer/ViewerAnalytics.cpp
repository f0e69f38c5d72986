#include "ViewerAnalytics.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <chrono>
#include <thread>

#include "clientcommon/media/KWGPUSupport.h"
#include "platform/MainThread.h"
#include "platform/d3d9/D3D9.h"
#include "sdk/visual/BralvinoVideoVisualSDK.h"
#include "sdk/visual/monitor/BralvinoVideoMonitor.h"

namespace viewer {

namespace {

using kw::ComPtr;
using kw::visual::IBralvinoVideoMonitor;
using kw::visual::IBralvinoVideoMonitorHost;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct TControl {
    ComPtr<IBralvinoVideoMonitor> Control;
    ComPtr<IBralvinoVideoMonitorHost> Host;
    std::string Error;
};

// A control of the library's class, as any host makes it: the class factory from
// DllGetClassObject, the control from the factory.
// The library's own entry point: the SDK's library, loaded beside it, has one of the same name
// for its own classes.
decltype(&DllGetClassObject) VisualClassObjects() {
    static const auto entry = [] {
        void* library = dlopen("libBralvinoVideoVisualSDK.so.0", RTLD_NOW | RTLD_NOLOAD);
        return library ? reinterpret_cast<decltype(&DllGetClassObject)>(dlsym(library, "DllGetClassObject")) : nullptr;
    }();
    return entry;
}

// The control's class factory; the first request starts the library's Direct3D engine, which
// probes the card.
ComPtr<kw::IClassFactory> ControlFactory() {
    ComPtr<kw::IClassFactory> factory;
    const auto classObjects = VisualClassObjects();
    if (!classObjects || classObjects(kw::visual::CLSID_BralvinoVideoMonitor, kw::IClassFactory::IID,
                                      reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())) != kw::S_OK)
        return nullptr;
    return factory;
}

TControl NewControl(kw::IClassFactory* AFactory, const TMonitoredCamera& ACamera) {
    TControl c;
    if (!AFactory) {
        c.Error = "the visual library gives no video monitor control";
        return c;
    }
    if (AFactory->CreateInstance(nullptr, IBralvinoVideoMonitor::IID, reinterpret_cast<void**>(c.Control.ReleaseAndGetAddressOf())) !=
            kw::S_OK ||
        !c.Control) {
        c.Error = "the video monitor control cannot be made";
        return c;
    }
    if (c.Control->QueryInterface(IBralvinoVideoMonitorHost::IID, reinterpret_cast<void**>(c.Host.ReleaseAndGetAddressOf())) !=
            kw::S_OK ||
        !c.Host || c.Host->SetBounds(ACamera.Width, ACamera.Height) != kw::S_OK) {
        c.Error = "the video monitor control takes no host";
        c.Control = nullptr;
        return c;
    }
    kw::LONG id = -1;
    if (c.Control->SetVideoSource(ACamera.Source, &id) != kw::S_OK || id == -1) {
        c.Error = "the video monitor control could not start the camera's live video";
        c.Control = nullptr;
        return c;
    }
    // The detector whose analytics the monitor draws: picked on the control's inner monitor once
    // the control has its source (which starts it with none).
    if (!(ACamera.DetectorID == kw::GUID{}))
        if (auto* own = dynamic_cast<kw::visual::TBralvinoVideoMonitor*>(c.Control.Get()); own && own->VideoMonitor()) {
            own->VideoMonitor()->SetDetectorID(ACamera.DetectorID);
            own->VideoMonitor()->SetShowDetectorInfo(true);
        }
    return c;
}

TRgbPicture Read(IBralvinoVideoMonitorHost& AHost) {
    kw::visual::TKWMonitorPicture p;
    if (AHost.ReadPresentedPicture(&p) != kw::S_OK || p.Width <= 0 || p.Height <= 0) return {};
    // Pixels are 0xAARRGGBB: blue, green, red, alpha in memory.
    return RgbFromBgra(p.Width, p.Height,
                       [&](int32_t y) { return reinterpret_cast<const uint8_t*>(p.Pixels.data() + size_t(y) * size_t(p.Width)); });
}

// Whether the picture shows anything but one colour (a control that has painted no frame yet
// shows its background).
bool ShowsSomething(const TRgbPicture& APicture) {
    for (size_t i = 3; i < APicture.Rgb.size(); ++i)
        if (APicture.Rgb[i] != APicture.Rgb[i % 3]) return true;
    return false;
}

// The viewer's own windows on the X display, one a control; each stays until the user closes it.
class TWindows {
public:
    ~TWindows() {
        if (!FDisplay) return;
        for (const TItem& w : FWindows)
            if (w.Open) XDestroyWindow(FDisplay, w.Id);
        XCloseDisplay(FDisplay);
    }
    // False when there is no display.
    bool Open() {
        FDisplay = XOpenDisplay(nullptr);
        if (FDisplay) FDelete = XInternAtom(FDisplay, "WM_DELETE_WINDOW", False);
        return FDisplay != nullptr;
    }
    // A window for the control; 0 when it cannot be made.
    unsigned long Add(const std::string& ATitle, int32_t AWidth, int32_t AHeight) {
        if (!FDisplay) return 0;
        const Window w = XCreateSimpleWindow(FDisplay, DefaultRootWindow(FDisplay), 0, 0, unsigned(AWidth), unsigned(AHeight), 0, 0, 0);
        XStoreName(FDisplay, w, ATitle.c_str());
        XSetWMProtocols(FDisplay, w, &FDelete, 1);
        XMapWindow(FDisplay, w);
        XSync(FDisplay, False);
        FWindows.push_back({w, true});
        return w;
    }
    // Handles the display's events; false once every window is closed.
    bool AnyOpen() {
        if (!FDisplay) return false;
        while (XPending(FDisplay) > 0) {
            XEvent e;
            XNextEvent(FDisplay, &e);
            if (e.type != ClientMessage || static_cast<Atom>(e.xclient.data.l[0]) != FDelete) continue;
            for (TItem& w : FWindows)
                if (w.Id == e.xclient.window && w.Open) XDestroyWindow(FDisplay, w.Id), w.Open = false;
        }
        for (const TItem& w : FWindows)
            if (w.Open) return true;
        return false;
    }

private:
    struct TItem {
        Window Id;
        bool Open;
    };
    Display* FDisplay = nullptr;
    Atom FDelete = 0;
    std::vector<TItem> FWindows;
};

}  // namespace

std::vector<TPresented> ShowWithAnalytics(const std::vector<TMonitoredCamera>& ACameras, double AShowSeconds, bool AWindow) {
    const ComPtr<kw::IClassFactory> factory = ControlFactory();
    // The control draws the overlays on its Direct3D path, which takes YUY2 pictures; a card
    // that offers planar 4:2:0 first would put it on the bitmap path, which draws none.
    kw::TKWVideoFeatures& features = kw::KWVideoFeatures();
    if (features.ClientCanMonitoring && features.ImageFormat != kw::TKWPixelFormat::pfYUYV) {
        features.ImageFormat = kw::TKWPixelFormat::pfYUYV;
        features.ImageSurfaceFormat = kw::D3DFMT_YUY2;
        features.ImageFormats = {features.ImageFormat};
        features.HWImageFormat = kw::TKWPixelFormat::pfNone;
    }
    std::vector<TControl> controls;
    for (const TMonitoredCamera& camera : ACameras) controls.push_back(NewControl(factory.Get(), camera));
    TWindows windows;
    const bool windowed = AWindow && windows.Open();
    for (size_t i = 0; windowed && i < controls.size(); ++i)
        if (controls[i].Host)
            if (const unsigned long w = windows.Add("kw-example-viewer: " + ACameras[i].Name, ACameras[i].Width, ACameras[i].Height))
                controls[i].Host->SetWindow(kw::HWND(w), ACameras[i].Width, ACameras[i].Height);
    std::vector<TPresented> presented(ACameras.size());
    const double start = Now();
    // The controls paint on the thread that made them, as its messages are handled: this one.
    // Each is shown for the asked time, and until it shows a picture (a camera's video may take
    // a while to start), for a minute at most.
    for (;;) {
        // A bounded number at a time: frames keep coming, and the pictures are looked at between.
        for (int n = 0; n < 64 && kw::HandleMessage(0); ++n) {
        }
        bool all = true;
        for (size_t i = 0; i < controls.size(); ++i)
            if (controls[i].Host && presented[i].Picture.Rgb.empty()) {
                TRgbPicture p = Read(*controls[i].Host.Get());
                if (ShowsSomething(p)) presented[i].Picture = std::move(p);
                else all = false;
            }
        const double shown = Now() - start;
        if (shown >= AShowSeconds && (all || shown > AShowSeconds + 60)) {
            // In windows: until the user has closed them all.
            if (!windowed || !windows.AnyOpen()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The last presented pictures.
    for (size_t i = 0; i < controls.size(); ++i) {
        if (!controls[i].Host) {
            presented[i].Error = controls[i].Error;
            continue;
        }
        TRgbPicture p = Read(*controls[i].Host.Get());
        if (ShowsSomething(p)) presented[i].Picture = std::move(p);
        if (presented[i].Picture.Rgb.empty()) presented[i].Error = "the control presented no picture";
        controls[i].Control->Stop();
        controls[i].Host->Close();
    }
    kw::ProcessMessages();
    return presented;
}

}  // namespace viewer

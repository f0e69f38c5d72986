#include "ViewerAnalytics.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include <bralvino/BralvinoVideoMonitor_TLB.h>
#include <bralvino/ComObj.h>
#include <bralvino/ComServerLibrary.h>
#include <bralvino/KWVideoMonitorView.h>
#include <bralvino/MainThread.h>

namespace viewer {

namespace {

using BralvinoVideoSDK::IVideoFrame;
using BralvinoVideoSDK::IVideoSource;
using kw::ComPtr;
using kw::visual::IBralvinoVideoMonitor;
using kw::visual::IBralvinoVideoMonitorHost;
using kw::visual::IKWVideoMonitorView;

// The visual library, a COM server of its own beside the SDK's: its classes come from it.
const char* const cVisualLibrary = "libBralvinoVideoVisualSDK.so.0";

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The library's Direct3D engine, started once; AOnDisplay: it presents into windows of the X
// display ($DISPLAY) as well.
void StartDirect3D(bool AOnDisplay) { kw::visual::StartVideoEngine(AOnDisplay); }

// Hands a subscription's frames to a monitor (if any) until it is detached, and counts them;
// detaching waits for a frame being handed over.
class TMonitorFeed final : public kw::TComObject, public BralvinoVideoSDK::IVideoSourceMonitoringCallback {
    KW_COM_INTERFACES(kw::TComObject, BralvinoVideoSDK::IVideoSourceMonitoringCallback)
public:
    explicit TMonitorFeed(IKWVideoMonitorView* AMonitor) : FMonitor(AMonitor) {}
    kw::HRESULT OnVideoReceived(IVideoFrame* AFrame) override {
        std::lock_guard lock(FLock);
        if (AFrame && FFrames++ == 0) FFirst = Now();
        if (!AFrame) return 0;
        FLast = AFrame;
        if (!FMonitor) return 0;
        // a frame that cannot be decoded is skipped
        return FMonitor->ShowFrame(AFrame) ? 0 : 1;
    }
    // The frame that arrived last (nil: none).
    ComPtr<IVideoFrame> Last() {
        std::lock_guard lock(FLock);
        return FLast;
    }
    // The last frame handed over (nil: none).
    ComPtr<IVideoFrame> Detach() {
        std::lock_guard lock(FLock);
        FMonitor = nullptr;
        return std::move(FLast);
    }
    // The frames that arrived, and when the first did (0: none yet).
    int Frames(double& AFirst) {
        std::lock_guard lock(FLock);
        AFirst = FFirst;
        return FFrames;
    }

private:
    std::mutex FLock;
    IKWVideoMonitorView* FMonitor;
    ComPtr<IVideoFrame> FLast;
    int FFrames = 0;
    double FFirst = 0;
};

TRgbPicture RgbOf(const kw::visual::TKWMonitorPicture& APicture) {
    if (APicture.Width <= 0 || APicture.Height <= 0) return {};
    // Pixels are 0xAARRGGBB: blue, green, red, alpha in memory.
    return RgbFromBgra(APicture.Width, APicture.Height, [&](int32_t y) {
        return reinterpret_cast<const uint8_t*>(APicture.Pixels.data() + size_t(y) * size_t(APicture.Width));
    });
}

// Whether the picture shows anything but one colour (a monitor that has painted no frame yet
// shows its background).
bool ShowsSomething(const TRgbPicture& APicture) {
    for (size_t i = 3; i < APicture.Rgb.size(); ++i)
        if (APicture.Rgb[i] != APicture.Rgb[i % 3]) return true;
    return false;
}

// Handles the monitors' messages as frames keep coming: a bounded number, for a bounded time (a
// message paints one frame at most, which on a busy machine takes a while).
void Pump() {
    constexpr double cPumpSeconds = 0.05;
    constexpr int cPumpMessages = 64;
    const double until = Now() + cPumpSeconds;
    for (int n = 0; n < cPumpMessages && Now() < until && kw::HandleMessage(0); ++n) {
    }
}

// The pause between two rounds of Pump while waiting for the monitors.
constexpr auto cPumpRest = std::chrono::milliseconds(5);

// Handles the monitors' messages until ADone holds or ASeconds have passed; whether it holds.
template <class FDone>
bool PumpUntil(FDone ADone, double ASeconds) {
    for (const double start = Now();; std::this_thread::sleep_for(cPumpRest)) {
        if (ADone()) return true;
        if (Now() - start >= ASeconds) return false;
        Pump();
    }
}

// The display options a user setting a camera up switches on, by detector class as the monitor
// keeps them: the tracker's objects with their types (its paths show by default); a zone shows
// itself alone, the objects it judges being the tracker's own, drawn under it.
// And colours that stand out from the pictures: the displays' own greens, yellow and red are
// lost on bars of those colours (the simulated site's cameras show colour bars at three quarters
// of full level), so the objects are framed light violet, their paths are light yellow, the
// tripwire is light cyan, the zone is tinted and outlined white, and each turns light red at its
// alarm (an alarmed object, a crossed tripwire, an alarmed zone). None of them is a colour of the
// bars.
void SetDisplayOptions(IKWVideoMonitorView& AMonitor) {
    AMonitor.SetDisplayOption("Trackerv20", "ShowObjectType", true);
    AMonitor.SetDisplayOption("AlarmDetectorEntryv20", "ShowFigures", false);
    static const struct {
        const char *Class, *Key;
        uint32_t Color;
    } colors[] = {
        {"Trackerv20", "TrackedObjectColor", cObjectColor},
        {"Trackerv20", "OverridePathColor", cPathColor},
        {"AlarmDetectorEntryv20", "AreaColor", cZoneColor},
        {"AlarmDetectorEntryv20", "AreaBorderColor", cZoneBorderColor},
        {"AlarmDetectorEntryv20", "AlarmedAreaColor", cAlarmZoneColor},
        {"AlarmDetectorEntryv20", "AlarmedAreaBorderColor", cAlarmZoneBorderColor},
        {"AlarmDetectorTripwirev20", "NonAlarmedObjectColor", cObjectColor},
        {"AlarmDetectorTripwirev20", "AlarmedObjectColor", cAlarmColor},
        {"AlarmDetectorTripwirev20", "LineColor", cLineColor},
        {"AlarmDetectorTripwirev20", "CrossedLineColor", cAlarmColor},
    };
    for (const auto& c : colors) AMonitor.SetDisplayColor(c.Class, c.Key, c.Color);
}

// Lays over ABase what AOver's display drew: its pixels where they differ from APlain, the picture
// of the same frame with no display.
void LayOver(kw::visual::TKWMonitorPicture& ABase, const kw::visual::TKWMonitorPicture& AOver,
             const kw::visual::TKWMonitorPicture& APlain) {
    if (AOver.Width != ABase.Width || AOver.Height != ABase.Height || APlain.Width != ABase.Width ||
        APlain.Height != ABase.Height)
        return;
    for (size_t i = 0; i < ABase.Pixels.size(); ++i)
        if (AOver.Pixels[i] != APlain.Pixels[i]) ABase.Pixels[i] = AOver.Pixels[i];
}

// One camera on screen: in the library's monitor with its detector selected, or in the control.
class TShown {
public:
    TShown() = default;
    TShown(const TShown&) = delete;
    TShown& operator=(const TShown&) = delete;
    ~TShown() { Close(); }

    // The library's monitor of AWidth x AHeight showing ADetector's analytics.
    bool OpenMonitor(int32_t AWidth, int32_t AHeight, const kw::GUID& ADetector) {
        FWidth = AWidth, FHeight = AHeight;
        FMonitor = kw::visual::CreateVideoMonitorView();
        if (!FMonitor) {
            Error = "the visual library's Direct3D engine did not start";
            return false;
        }
        FMonitor->SetPopUpMenuEnabled(false);
        std::string why;
        if (FMonitor->Open(0, AWidth, AHeight, &why)) {
            SetDisplayOptions(*FMonitor);
            FMonitor->SetDetectorID(ADetector);
            FMonitor->SetShowDetectorInfo(true);
            return true;
        }
        Error = "the video monitor cannot draw: " + why;
        Close();
        return false;
    }
    // The monitor shows the source's live frames; without a monitor (a control shows them) they
    // are only counted.
    bool Subscribe(IVideoSource* ASource) {
        FFeed = kw::ComNew<TMonitorFeed>(FMonitor.get());
        kw::LONG id = -1;
        if (ASource->StartVideoMonitoring(FFeed.Get(), &id) != kw::S_OK || id == -1) {
            Error = "the camera's live video could not be started";
            Close();
            return false;
        }
        FSource = ASource, FSubscription = id;
        return true;
    }
    // The control of the library's class, made through its class factory, showing the source.
    bool OpenControl(IVideoSource* ASource, int32_t AWidth, int32_t AHeight) {
        FWidth = AWidth, FHeight = AHeight;
        ComPtr<kw::IClassFactory> factory;
        if (kw::CoGetClassObjectFromLibrary(cVisualLibrary, kw::visual::CLSID_BralvinoVideoMonitor, kw::IClassFactory::IID,
                                            reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())) != kw::S_OK ||
            !factory) {
            Error = "the visual library gives no video monitor control";
            return false;
        }
        if (factory->CreateInstance(nullptr, IBralvinoVideoMonitor::IID, reinterpret_cast<void**>(FControl.ReleaseAndGetAddressOf())) !=
                kw::S_OK ||
            !FControl) {
            Error = "the video monitor control cannot be made";
            return false;
        }
        if (FControl->QueryInterface(IBralvinoVideoMonitorHost::IID, reinterpret_cast<void**>(FHost.ReleaseAndGetAddressOf())) != kw::S_OK ||
            !FHost || FHost->SetBounds(AWidth, AHeight) != kw::S_OK) {
            Error = "the video monitor control takes no host";
            Close();
            return false;
        }
        kw::LONG id = -1;
        if (FControl->SetVideoSource(ASource, &id) != kw::S_OK || id == -1) {
            Error = "the video monitor control could not start the camera's live video";
            Close();
            return false;
        }
        return Subscribe(ASource);
    }
    bool Open() const { return FMonitor || FHost; }

    // The monitor shows AFrame once more (or first); what it presented then, empty when it
    // painted nothing within cPaintSeconds.
    kw::visual::TKWMonitorPicture ShowOnce(IVideoFrame* AFrame) {
        if (!FMonitor || !AFrame) return {};
        const uint64_t before = FMonitor->FramesShown();
        if (std::string why; !FMonitor->ShowFrame(AFrame, &why)) {
            Error = "the frame cannot be shown: " + why;
            return {};
        }
        // Painted once its message is handled.
        if (!PumpUntil([&] { return FMonitor->FramesShown() != before; }, cPaintSeconds)) {
            Error = "nothing was presented";
            return {};
        }
        return FMonitor->ReadPresentedPicture();
    }
    // Ends the live subscription and hands over the frame fed last (nil: none).
    ComPtr<IVideoFrame> StopLive() {
        if (FSource) FSource->StopVideoMonitoring(FSubscription);
        FSource = nullptr;
        ComPtr<IVideoFrame> last = FFeed ? FFeed->Detach() : nullptr;
        FFeed = nullptr;
        // the frames still queued are shown first, for cDrainSeconds at the most
        PumpUntil([&] { return !FMonitor || FMonitor->QueuedCount() == 0; }, cDrainSeconds);
        return last;
    }

    // Presents into the X11 window from now on.
    void ShowIn(unsigned long AWindow, int32_t AWidth, int32_t AHeight) {
        if (FMonitor) {
            FMonitor->SetNativeWindow(AWindow, AWidth, AHeight);  // else it stays offscreen
        } else if (FHost) {
            FHost->SetWindow(kw::HWND(AWindow), AWidth, AHeight);
        }
    }
    // What was presented last; empty before the first picture.
    TRgbPicture Read() {
        TRgbPicture p;
        if (FMonitor) {
            p = RgbOf(FMonitor->ReadPresentedPicture());
        } else if (FHost) {
            kw::visual::TKWMonitorPicture picture;
            if (FHost->ReadPresentedPicture(&picture) == kw::S_OK) p = RgbOf(picture);
        }
        return ShowsSomething(p) ? p : TRgbPicture{};
    }
    // Frames the monitor has painted (the control counts none: 0).
    uint64_t FramesShown() const { return FMonitor ? FMonitor->FramesShown() : 0; }
    // Whether the picture painted last had privacy masks drawn over it. The control tells no
    // such thing, nor does a monitor that painted nothing yet (a busy machine): the last frame
    // that came is then shown once in a monitor of its own, which masks it by the same rule,
    // and that monitor tells.
    bool Masked() {
        if (FMonitor && FMonitor->FramesShown() > 0) return FMonitor->MasksShown();
        ComPtr<IVideoFrame> last = FFeed ? FFeed->Last() : nullptr;
        TShown probe;
        if (!last || !probe.OpenMonitor(FWidth, FHeight, kw::GUID{})) return false;
        return !probe.ShowOnce(last.Get()).Pixels.empty() && probe.FMonitor->MasksShown();
    }
    // Frames of the camera that arrived while it was shown, and when the first did.
    int FramesArrived(double& AFirst) const {
        AFirst = 0;
        return FFeed ? FFeed->Frames(AFirst) : 0;
    }
    IKWVideoMonitorView* Monitor() const { return FMonitor.get(); }

    // Ends the subscription first, so that no frame reaches a monitor that goes.
    void Close() {
        if (FSource) FSource->StopVideoMonitoring(FSubscription);
        FSource = nullptr;
        if (FFeed) FFeed->Detach();
        FFeed = nullptr;
        FMonitor.reset();
        if (FControl) FControl->Stop();
        if (FHost) FHost->Close();
        FHost = nullptr;
        FControl = nullptr;
    }

    std::string Error;

private:
    static constexpr double cPaintSeconds = 30, cDrainSeconds = 10;

    std::unique_ptr<IKWVideoMonitorView> FMonitor;
    ComPtr<TMonitorFeed> FFeed;
    IVideoSource* FSource = nullptr;
    kw::LONG FSubscription = -1;
    int32_t FWidth = 0, FHeight = 0;  // the monitor's or the control's size
    ComPtr<IBralvinoVideoMonitor> FControl;
    ComPtr<IBralvinoVideoMonitorHost> FHost;
};

// The viewer's own windows on the X display, one a monitor; each stays until the user closes it.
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
    // A window for a monitor; 0 when it cannot be made.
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
                if (w.Id == e.xclient.window && w.Open) {
                    XDestroyWindow(FDisplay, w.Id);
                    w.Open = false;
                }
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

// A frame drawn with ACamera's displays laid over each other: the live one shown by ALive (a live
// monitor showing the frame once more, with the state it built over the frames before) or, nil,
// by a monitor of its own like every other.
TPresented LayeredPicture(TShown* ALive, const TMonitoredCamera& ACamera, IVideoFrame* AFrame) {
    TPresented result;
    if (!AFrame) {
        result.Error = "no frame";
        return result;
    }
    // A camera whose detectors draw nothing the viewer shows (a motion detector's only) has no
    // display to lay over its frame.
    if (ACamera.Detectors.empty()) {
        result.Error = "no detector of " + ACamera.Name + " is shown";
        return result;
    }
    const auto once = [&](TShown& AShown, const kw::GUID& ADetector, kw::visual::TKWMonitorPicture& APicture) {
        if (!AShown.Open() && !AShown.OpenMonitor(ACamera.Width, ACamera.Height, ADetector)) {
            result.Error = AShown.Error;
            return false;
        }
        APicture = AShown.ShowOnce(AFrame);
        if (APicture.Pixels.empty()) result.Error = AShown.Error;
        return !APicture.Pixels.empty();
    };
    const auto show = [&](const kw::GUID& ADetector, kw::visual::TKWMonitorPicture& APicture) {
        TShown own;
        return once(ALive && ADetector == ACamera.Live ? *ALive : own, ADetector, APicture);
    };
    kw::visual::TKWMonitorPicture picture;
    if (ACamera.Detectors.size() == 1) {
        if (!show(ACamera.Detectors[0], picture)) return result;
    } else {
        TShown none;
        kw::visual::TKWMonitorPicture plain;
        if (!once(none, kw::GUID{}, plain)) return result;
        picture = plain;
        for (const kw::GUID& d : ACamera.Detectors) {
            kw::visual::TKWMonitorPicture layer;
            if (!show(d, layer)) return result;
            // A display draws over part of the picture: a layer that differs from the plain one
            // in most pixels shows another picture of the frame (a decoder that did not give the
            // same one twice), and laying it over would mix two pictures.
            size_t same = 0;
            for (size_t k = 0; k < plain.Pixels.size() && k < layer.Pixels.size(); ++k)
                same += plain.Pixels[k] == layer.Pixels[k];
            if (layer.Pixels.size() != plain.Pixels.size() || same < plain.Pixels.size() / 2) {
                result.Error = "the monitors' pictures of the last frame differ";
                return result;
            }
            LayOver(picture, layer, plain);
        }
    }
    result.Picture = RgbOf(picture);
    if (result.Picture.Rgb.empty()) result.Error = "nothing was presented";
    return result;
}

}  // namespace

std::vector<TPresented> ShowWithAnalytics(const std::vector<TMonitoredCamera>& ACameras, double AShowSeconds,
                                          double AWithinSeconds, bool AWindow) {
    TWindows windows;
    const bool windowed = AWindow && windows.Open();
    StartDirect3D(windowed);
    std::vector<std::unique_ptr<TShown>> shown;
    for (const TMonitoredCamera& camera : ACameras) {
        auto s = std::make_unique<TShown>();
        if (camera.Detectors.empty())
            s->OpenControl(camera.Source, camera.Width, camera.Height);
        else if (s->OpenMonitor(camera.Width, camera.Height, camera.Live))
            s->Subscribe(camera.Source);
        shown.push_back(std::move(s));
    }
    for (size_t i = 0; windowed && i < shown.size(); ++i)
        if (shown[i]->Open())
            if (const unsigned long w = windows.Add("kw-example-viewer: " + ACameras[i].Name, ACameras[i].Width, ACameras[i].Height))
                shown[i]->ShowIn(w, ACameras[i].Width, ACameras[i].Height);
    std::vector<TPresented> presented(ACameras.size());
    std::vector<bool> givenUp(ACameras.size(), false);
    const double start = Now();
    // Why a camera showed nothing: its frames came and none could be shown within the time
    // allowed from the first, or none came.
    const auto whyNothing = [&](size_t i, double ANow) {
        double first = 0;
        const int frames = shown[i]->FramesArrived(first);
        const uint64_t painted = shown[i]->FramesShown();
        char text[128];
        if (frames == 0) std::snprintf(text, sizeof text, "no frame arrived in %.1f s", ANow - start);
        else if (painted > 0 && shown[i]->Masked())
            std::snprintf(text, sizeof text, "%d frames arrived in %.1f s, %llu were painted and every picture was masked", frames,
                          ANow - first, static_cast<unsigned long long>(painted));
        else if (painted == 0 && shown[i]->Masked())  // the control, which counts no painting, or nothing painted yet
            std::snprintf(text, sizeof text, "%d frames arrived in %.1f s and every picture was masked", frames,
                          ANow - first);
        else if (painted > 0)
            std::snprintf(text, sizeof text, "%d frames arrived in %.1f s, %llu were painted and every picture was of one colour",
                          frames, ANow - first, static_cast<unsigned long long>(painted));
        else std::snprintf(text, sizeof text, "%d frames arrived in %.1f s and none could be shown", frames, ANow - first);
        return std::string(text);
    };
    // The monitors paint on the thread that made them, as its messages are handled: this one.
    // Each is shown for the asked time, and until it shows a picture: a camera whose frames come
    // is given that long from its first frame (as the live step watches it), one whose video has
    // not started yet (which may take a while) cNoVideoSeconds at most.
    constexpr double cNoVideoSeconds = 60;
    constexpr auto cRoundRest = std::chrono::milliseconds(10);  // each round reads every picture
    for (;; std::this_thread::sleep_for(cRoundRest)) {
        Pump();
        bool all = true;
        const double now = Now();
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i]->Open() && presented[i].Picture.Rgb.empty() && !givenUp[i]) {
                presented[i].Picture = shown[i]->Read();
                double first = 0;
                if (presented[i].Picture.Rgb.empty() && shown[i]->FramesArrived(first) > 0 && now - first > AWithinSeconds) {
                    givenUp[i] = true;
                    presented[i].Error = whyNothing(i, now);
                }
                all = all && (givenUp[i] || !presented[i].Picture.Rgb.empty());
            }
        const double elapsed = now - start;
        if (elapsed >= AShowSeconds && (all || elapsed > AShowSeconds + cNoVideoSeconds)) {
            // In windows: until the user has closed them all.
            if (!windowed || !windows.AnyOpen()) break;
        }
    }
    // The last presented pictures. Every live subscription ends first, so that the layering
    // below shows its frames on a quiet window thread.
    std::vector<ComPtr<IVideoFrame>> last(shown.size());
    for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i]->Monitor()) last[i] = shown[i]->StopLive();
    for (size_t i = 0; i < shown.size(); ++i) {
        if (!shown[i]->Open()) {
            presented[i].Error = shown[i]->Error;
            continue;
        }
        if (TRgbPicture p = shown[i]->Read(); !p.Rgb.empty()) presented[i].Picture = std::move(p);
        // The live monitor's last frame with the further displays laid over it.
        if (last[i] && !presented[i].Picture.Rgb.empty() && ACameras[i].Detectors.size() > 1) {
            TPresented layered = LayeredPicture(shown[i].get(), ACameras[i], last[i].Get());
            if (!layered.Picture.Rgb.empty())
                presented[i].Picture = std::move(layered.Picture);
            else
                presented[i].Note = "its live display only: " + layered.Error;
        }
        if (!presented[i].Picture.Rgb.empty()) presented[i].Error.clear();
        else if (presented[i].Error.empty()) presented[i].Error = whyNothing(i, Now());
        shown[i]->Close();
    }
    kw::ProcessMessages();
    return presented;
}

TPresented ShowFrameWithAnalytics(const TMonitoredCamera& ACamera, IVideoFrame* AFrame) {
    StartDirect3D(false);
    TPresented result = LayeredPicture(nullptr, ACamera, AFrame);
    kw::ProcessMessages();
    return result;
}

}  // namespace viewer

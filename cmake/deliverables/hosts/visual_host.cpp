// A host of the installed visual library: it connects to the simulated site (port in
// KW_SITE_PORT, the demo user) through the object model, takes one live frame of the "Lobby"
// camera and has the visual library's video monitor draw it offscreen twice: once with the
// camera's tripwire detector shown, once with no detector. The analytics picture has the frame's
// size and differs from the plain one where the overlays are drawn. Which pixels a text covers
// depends on the machine's fonts, so no pixel is compared with a fixed value. Exit 0 when every
// step behaves.
#include <bralvino/ComObj.h>
#include <bralvino/KWDirectX.h>
#include <bralvino/KWVideoCard.h>
#include <bralvino/KWVideoMonitor.h>
#include <bralvino/MainThread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "HostSite.h"

using namespace host;

// What Mesa's and fontconfig's start inside the visual library keep for the process is theirs
// (the address checker's leak report, when the host is built with it).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libLLVM\nleak:libgallium\n"; }

namespace {

int Fail(const std::string& AWhat) { return host::Fail("visual_host", AWhat); }

std::string Text(BSTR AValue) { return kw::TBStr::Attach(AValue).Utf8(); }

// Keeps the first image frame of a subscription.
class TFirstFrame final : public kw::TComObject, public IVideoSourceMonitoringCallback {
    KW_COM_INTERFACES(kw::TComObject, IVideoSourceMonitoringCallback)
public:
    HRESULT OnVideoReceived(IVideoFrame* AFrame) override {
        LONG type = -1;
        if (!AFrame || AFrame->get_FrameType(&type) != S_OK || type != LONG(VideoFrameType::vftImage)) return S_OK;
        std::lock_guard lock(FLock);
        if (!FFrame) FFrame = AFrame;
        FArrived.notify_all();
        return S_OK;
    }
    ComPtr<IVideoFrame> Wait(std::chrono::seconds ATimeout) {
        std::unique_lock lock(FLock);
        FArrived.wait_for(lock, ATimeout, [&] { return FFrame != nullptr; });
        return FFrame;
    }

private:
    std::mutex FLock;
    std::condition_variable FArrived;
    ComPtr<IVideoFrame> FFrame;
};

// The frame drawn by a monitor of AWidth x AHeight showing ADetector's analytics (none: GUID{}),
// as presented; empty when nothing was painted in time.
kw::visual::TKWMonitorPicture Draw(IVideoFrame* AFrame, int32_t AWidth, int32_t AHeight, const kw::GUID& ADetector) {
    kw::KWDirectXManager()->CreateDirectX(0, 0, false);
    kw::visual::TKWMonitorPicture picture;
    {
        kw::visual::TKWAPIVideoMonitor monitor;
        monitor.SetPopUpMenuEnabled(false);
        monitor.CreateWnd(0, 0, AWidth, AHeight);
        monitor.SetDetectorID(ADetector);
        monitor.SetShowDetectorInfo(ADetector != kw::GUID{});
        monitor.OnCameraImageReceive(nullptr, AFrame);
        // Painted on this thread, once its message is handled.
        for (const auto start = std::chrono::steady_clock::now();
             monitor.FramesShown() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30);) {
            for (int n = 0; n < 64 && kw::HandleMessage(0); ++n) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (monitor.FramesShown() > 0) picture = monitor.ReadPresentedPicture();
    }
    kw::KWDirectXManager()->DeleteDirectX(0);
    kw::ProcessMessages();
    return picture;
}

int Run() {
    std::string error;
    const ComPtr<ISiteConnection2> connection = ConnectToTheSite(error);
    if (!connection) return Fail(error);

    // The Lobby camera and its tripwire detector.
    GUID lobbyID{};
    const ComPtr<IVideoSource> lobby = CameraNamed(*connection.Get(), "Lobby", lobbyID);
    if (!lobby) return Fail("no camera \"Lobby\"");
    ComPtr<IAlarmManager> alarms;
    ComPtr<IDetectors> detectors;
    LONG count = 0;
    if (connection->get_AlarmManager(alarms.ReleaseAndGetAddressOf()) != S_OK || !alarms ||
        alarms->get_Detectors(detectors.ReleaseAndGetAddressOf()) != S_OK || !detectors || detectors->get_Count(&count) != S_OK)
        return Fail("the site shows no detectors");
    GUID tripwire{};
    for (LONG i = 0; i < count && tripwire == GUID{}; ++i) {
        ComPtr<IDetector> d;
        GUID camera{}, id{};
        BSTR kind = nullptr;
        if (detectors->get_Detector(i, d.ReleaseAndGetAddressOf()) == S_OK && d && d->get_VideoSourceID(&camera) == S_OK &&
            camera == lobbyID && d->get_DetectorClass(&kind) == S_OK && Text(kind) == "AlarmDetectorTripwire" &&
            d->get_DetectorID(&id) == S_OK)
            tripwire = id;
    }
    if (tripwire == GUID{}) return Fail("the Lobby camera has no tripwire detector");

    auto feed = kw::ComNew<TFirstFrame>();
    LONG id = -1;
    if (lobby->StartVideoMonitoring(feed.Get(), &id) != S_OK || id == -1) return Fail("the camera's live video did not start");
    // The site makes its media on the first request, which can take a while on a loaded machine.
    ComPtr<IVideoFrame> frame = feed->Wait(std::chrono::seconds(120));
    lobby->StopVideoMonitoring(id);
    if (!frame) return Fail("no frame arrived");
    LONG width = 0, height = 0;
    frame->get_Width(&width);
    frame->get_Height(&height);

    // The library's Direct3D engine, offscreen; the object model hands pictures over as YUY2.
    kw::TKWDirectXValidationParams params = kw::TKWDirectXValidationParams::CodecDefault(0);
    params.Use420PIfAvailable = false;
    kw::Validate_Video_Card(params);
    kw::InitalizeDirectX();
    if (!kw::KWDirectXManager()) return Fail("the visual library's Direct3D engine did not start");
    const kw::visual::TKWMonitorPicture analytics = Draw(frame.Get(), width, height, tripwire);
    const kw::visual::TKWMonitorPicture plain = Draw(frame.Get(), width, height, kw::GUID{});
    frame = nullptr;
    connection->Disconnect();
    if (analytics.Width != width || analytics.Height != height || plain.Width != width || plain.Height != height)
        return Fail("the pictures are not " + std::to_string(width) + "x" + std::to_string(height));
    size_t differing = 0;
    for (size_t i = 0; i < analytics.Pixels.size(); ++i)
        if ((analytics.Pixels[i] & 0xFFFFFF) != (plain.Pixels[i] & 0xFFFFFF)) ++differing;
    // The tripwire is a line some hundreds of pixels long.
    if (differing < 256)
        return Fail("the analytics picture differs from the plain one in " + std::to_string(differing) + " pixels only");
    std::printf("visual_host: the Lobby frame drawn %dx%d with its tripwire's analytics (%zu pixels of overlay)\n", int(width),
                int(height), differing);
    return 0;
}

}  // namespace

int main() { return Run(); }

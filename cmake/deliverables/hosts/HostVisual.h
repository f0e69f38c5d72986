#pragma once
// What the hosts of the visual library share: the first image frame of a live subscription, and
// a frame drawn offscreen by the library's own monitor with a detector's analytics.
#include <bralvino/BralvinoVideoSDK_TLB.h>
#include <bralvino/ComObj.h>
#include <bralvino/KWVideoMonitorView.h>
#include <bralvino/MainThread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "HostSite.h"

namespace host {

using namespace BralvinoVideoSDK;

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
inline kw::visual::TKWMonitorPicture Draw(IVideoFrame* AFrame, int32_t AWidth, int32_t AHeight, const kw::GUID& ADetector) {
    kw::visual::TKWMonitorPicture picture;
    {
        const std::unique_ptr<kw::visual::IKWVideoMonitorView> monitor = kw::visual::CreateVideoMonitorView();
        if (!monitor) return picture;
        monitor->SetPopUpMenuEnabled(false);
        if (!monitor->Open(0, AWidth, AHeight)) return picture;
        monitor->SetDetectorID(ADetector);
        monitor->SetShowDetectorInfo(ADetector != kw::GUID{});
        if (!monitor->ShowFrame(AFrame)) return picture;
        // Painted on this thread, once its message is handled.
        for (const auto start = std::chrono::steady_clock::now();
             monitor->FramesShown() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30);) {
            for (int n = 0; n < 64 && kw::HandleMessage(0); ++n) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (monitor->FramesShown() > 0) picture = monitor->ReadPresentedPicture();
    }
    kw::ProcessMessages();
    return picture;
}

// How many pixels of two pictures of one size differ (colour only); -1 when their sizes differ.
inline long DifferingPixels(const kw::visual::TKWMonitorPicture& A, const kw::visual::TKWMonitorPicture& B) {
    if (A.Width != B.Width || A.Height != B.Height) return -1;
    long differing = 0;
    for (size_t i = 0; i < A.Pixels.size(); ++i)
        if ((A.Pixels[i] & 0xFFFFFF) != (B.Pixels[i] & 0xFFFFFF)) ++differing;
    return differing;
}

// The Lobby camera's first live frame drawn with its tripwire's analytics and with none: true when
// both pictures have the frame's size and differ in at least as many pixels as the line covers
// (which pixels a text covers depends on the machine's fonts, so none is compared with a fixed
// value); else the reason in AError.
inline bool DrawLobbyAnalytics(ISiteConnection2& AConnection, std::string& AError, long& ADiffering, LONG& AWidth, LONG& AHeight) {
    GUID lobbyID{};
    const ComPtr<IVideoSource> lobby = CameraNamed(AConnection, "Lobby", lobbyID);
    if (!lobby) return AError = "no camera \"Lobby\"", false;
    ComPtr<IAlarmManager> alarms;
    ComPtr<IDetectors> detectors;
    LONG count = 0;
    if (AConnection.get_AlarmManager(alarms.ReleaseAndGetAddressOf()) != S_OK || !alarms ||
        alarms->get_Detectors(detectors.ReleaseAndGetAddressOf()) != S_OK || !detectors || detectors->get_Count(&count) != S_OK)
        return AError = "the site shows no detectors", false;
    GUID tripwire{};
    for (LONG i = 0; i < count && tripwire == GUID{}; ++i) {
        ComPtr<IDetector> d;
        GUID camera{}, id{};
        BSTR kind = nullptr;
        if (detectors->get_Detector(i, d.ReleaseAndGetAddressOf()) == S_OK && d && d->get_VideoSourceID(&camera) == S_OK &&
            camera == lobbyID && d->get_DetectorClass(&kind) == S_OK && kw::TBStr::Attach(kind).Utf8() == "AlarmDetectorTripwire" &&
            d->get_DetectorID(&id) == S_OK)
            tripwire = id;
    }
    if (tripwire == GUID{}) return AError = "the Lobby camera has no tripwire detector", false;

    auto feed = kw::ComNew<TFirstFrame>();
    LONG id = -1;
    if (lobby->StartVideoMonitoring(feed.Get(), &id) != S_OK || id == -1) return AError = "the camera's live video did not start", false;
    // The site makes its media on the first request, which can take a while on a loaded machine.
    ComPtr<IVideoFrame> frame = feed->Wait(std::chrono::seconds(120));
    lobby->StopVideoMonitoring(id);
    if (!frame) return AError = "no frame arrived", false;
    frame->get_Width(&AWidth);
    frame->get_Height(&AHeight);

    // The library's Direct3D engine, offscreen.
    if (!kw::visual::StartVideoEngine(false)) return AError = "the visual library's Direct3D engine did not start", false;
    const kw::visual::TKWMonitorPicture analytics = Draw(frame.Get(), AWidth, AHeight, tripwire);
    const kw::visual::TKWMonitorPicture plain = Draw(frame.Get(), AWidth, AHeight, kw::GUID{});
    if (analytics.Width != AWidth || analytics.Height != AHeight || plain.Width != AWidth || plain.Height != AHeight)
        return AError = "the pictures are not " + std::to_string(AWidth) + "x" + std::to_string(AHeight), false;
    ADiffering = DifferingPixels(analytics, plain);
    // The tripwire is a line some hundreds of pixels long.
    if (ADiffering < 256)
        return AError = "the analytics picture differs from the plain one in " + std::to_string(ADiffering) + " pixels only", false;
    return true;
}

}  // namespace host

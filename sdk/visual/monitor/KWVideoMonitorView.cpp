/*
 * Starts the process's Direct3D engine and wraps the library's monitor in a plain interface that
 * reports failures as return values. StartVideoEngine has to come first, as CreateVideoMonitorView
 * gives nil without a DirectX manager. After that Open attaches a window, ShowFrame feeds
 * pictures, and the detector setters can change the overlay one option at a time.
 */
#include "sdk/visual/monitor/KWVideoMonitorView.h"

#include <map>
#include <mutex>

#include "common/KWData.h"
#include "sdk/visual/analytics/KWDisplayDetector.h"
#include "sdk/visual/monitor/KWVideoMonitor.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWVideoCard.h"

namespace kw::visual {

bool StartVideoEngine(bool AOnDisplay) {
    static std::once_flag once;
    // Only the first completed call counts: later ones ignore AOnDisplay and just report whether a
    // manager exists. If the start throws, the flag stays unset and the next call tries again.
    std::call_once(once, [AOnDisplay] {
        // An engine started elsewhere in the process is used as it is, with its own options.
        if (KWDirectXManager()) return;
        if (AOnDisplay) {
            TKWDirect3DOptions options = KWGetDefaultDirect3DOptions();
            options.UseX11 = true;
            options.X11Display.clear();
            // Stored before the probe and the start below, so that the engine is not brought up
            // with the earlier defaults.
            KWSetDefaultDirect3DOptions(options);
        }
        // The object model hands pictures over as YUY2: the card is probed for that rather than
        // for planar 4:2:0, which it would prefer.
        TKWDirectXValidationParams params = TKWDirectXValidationParams::CodecDefault(0);
        params.Use420PIfAvailable = false;
        Validate_Video_Card(params);
        InitalizeDirectX();
    });
    return KWDirectXManager() != nullptr;
}

namespace {

// The library's monitor on a device of its own use of adapter 0, freed after the monitor.
class TKWVideoMonitorView final : public IKWVideoMonitorView {
public:
    TKWVideoMonitorView() {
        // Comes before the monitor is made; the destructor undoes the two in reverse order.
        KWDirectXManager()->CreateDirectX(0, 0, false);
        FMonitor = std::make_unique<TKWAPIVideoMonitor>();
    }
    ~TKWVideoMonitorView() override {
        // Freed by hand, because members are destroyed only after the destructor's body, which
        // would be after the device has been given back.
        FMonitor.reset();
        // The manager may be gone already when a view outlives the engine.
        if (KWDirectXManager()) KWDirectXManager()->DeleteDirectX(0);
    }
    void SetPopUpMenuEnabled(bool AValue) override { FMonitor->SetPopUpMenuEnabled(AValue); }
    bool Open(uint64_t ANative, int32_t AWidth, int32_t AHeight, std::string* AError) override {
        try {
            FMonitor->CreateWnd(0, HWND(ANative), AWidth, AHeight);
            return true;
        } catch (const Exception& e) {
            // The text is optional: callers may pass null and go by the result alone.
            if (AError) *AError = e.Message();
        }
        return false;
    }
    bool SetNativeWindow(uint64_t ANative, int32_t AWidth, int32_t AHeight) override {
        try {
            // Failure is reported by the result only; unlike Open, this has no way to pass the
            // message on.
            FMonitor->SetNativeWindow(HWND(ANative), AWidth, AHeight);
            return true;
        } catch (const Exception&) {
        }
        return false;
    }
    void SetDetectorID(const GUID& AValue) override { FMonitor->SetDetectorID(AValue); }
    void SetShowDetectorInfo(bool AValue) override { FMonitor->SetShowDetectorInfo(AValue); }
    void SetDisplayOption(const char* ADetectorClass, const char* AOption, bool AValue) override {
        const IKWDataPtr& display = Display(ADetectorClass);
        // Written into the settings kept for this class, so the monitor is handed earlier options
        // and colours along with the new one.
        display->WriteBoolean(AOption, AValue);
        FMonitor->SetDisplaySettings(ADetectorClass, display);
    }
    void SetDisplayColor(const char* ADetectorClass, const char* AOption, uint32_t AARGB) override {
        const IKWDataPtr& display = Display(ADetectorClass);
        WriteSettingsColor(display, AOption, AARGB);
        FMonitor->SetDisplaySettings(ADetectorClass, display);
    }
    bool ShowFrame(BralvinoVideoSDK::IVideoFrame* AFrame, std::string* AError) override {
        try {
            FMonitor->OnCameraImageReceive(nullptr, AFrame);
            // Means that the monitor threw nothing, not that the picture is on screen; FramesShown
            // and QueuedCount tell about that.
            return true;
        } catch (const Exception& e) {
            if (AError) *AError = e.Message();
        } catch (const std::exception& e) {
            // Standard exceptions are turned into a message here as well, which Open does not do.
            if (AError) *AError = e.what();
        }
        return false;
    }
    uint64_t FramesShown() const override { return FMonitor->FramesShown(); }
    size_t QueuedCount() override { return FMonitor->QueuedCount(); }
    TKWMonitorPicture ReadPresentedPicture() override { return FMonitor->ReadPresentedPicture(); }
    bool MasksShown() const override { return FMonitor->ShownMasks().ContainDataToDraw(); }

private:
    // The class's settings as they stand, which the option changes.
    const IKWDataPtr& Display(const char* ADetectorClass) {
        auto found = FDisplay.find(ADetectorClass);
        // The first use of a class creates its settings empty. The returned reference stays valid
        // as further classes are added, since a map does not move its entries.
        if (found == FDisplay.end()) found = FDisplay.emplace(ADetectorClass, CreateKWData()).first;
        return found->second;
    }

    std::unique_ptr<TKWAPIVideoMonitor> FMonitor;
    std::map<std::string, IKWDataPtr> FDisplay;
};

}  // namespace

std::unique_ptr<IKWVideoMonitorView> CreateVideoMonitorView() {
    // Checked up front because the view's constructor uses the manager without testing it.
    if (!KWDirectXManager()) return nullptr;
    try {
        return std::make_unique<TKWVideoMonitorView>();
    } catch (const Exception&) {
        return nullptr;
    }
}

}  // namespace kw::visual

#pragma once
// The visual library's own monitor as a host drives it: a camera's frames of the object model
// painted with the analytics of one of its detectors, offscreen or into a window of the host's X
// display, on the thread that made it (which pumps the main thread's messages). The monitor and
// the Direct3D engine under it stay inside the library.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/nonvisual/BralvinoVideoSDK_TLB.h"
#include "sdk/visual/monitor/KWMonitorPicture.h"

namespace kw::visual {

// Once per process: probes the card and starts the library's Direct3D engine for the formats the
// object model hands over; AOnDisplay: it presents into windows of the X display ($DISPLAY) as
// well, else it draws offscreen only. Later calls do nothing. False when the engine is not running.
bool StartVideoEngine(bool AOnDisplay);

class IKWVideoMonitorView {
public:
    virtual ~IKWVideoMonitorView() = default;
    // The monitor's own right-click menu (on unless switched off).
    virtual void SetPopUpMenuEnabled(bool AValue) = 0;
    // Opens the monitor at its size: offscreen, or in the host's X11 window ANative (0: none).
    // False, with the reason in AError, when it cannot draw.
    virtual bool Open(uint64_t ANative, int32_t AWidth, int32_t AHeight, std::string* AError = nullptr) = 0;
    // Presents into another X11 window (0: offscreen) from now on; false when it names no window
    // (the monitor is offscreen then).
    virtual bool SetNativeWindow(uint64_t ANative, int32_t AWidth, int32_t AHeight) = 0;
    // The detector whose analytics are drawn over the frames (a null GUID: none), and whether its
    // information shows.
    virtual void SetDetectorID(const GUID& AValue) = 0;
    virtual void SetShowDetectorInfo(bool AValue) = 0;
    // One display option of a detector class ("Trackerv20", "ShowObjectType").
    virtual void SetDisplayOption(const char* ADetectorClass, const char* AOption, bool AValue) = 0;
    // Any thread: decodes the frame and queues it for painting. False, with the reason in AError,
    // when it cannot be decoded.
    virtual bool ShowFrame(BralvinoVideoSDK::IVideoFrame* AFrame, std::string* AError = nullptr) = 0;
    virtual uint64_t FramesShown() const = 0;
    virtual size_t QueuedCount() = 0;
    // The picture presented last, and whether privacy masks were drawn over it.
    virtual TKWMonitorPicture ReadPresentedPicture() = 0;
    virtual bool MasksShown() const = 0;
    // One colour of a detector class's displays, 0xAARRGGBB ("Trackerv20", "TrackedObjectColor"),
    // so that they stand out from the picture under them.
    virtual void SetDisplayColor(const char* ADetectorClass, const char* AOption, uint32_t AARGB) = 0;
};

// A monitor on the engine's first adapter; null when the engine is not running.
std::unique_ptr<IKWVideoMonitorView> CreateVideoMonitorView();

}  // namespace kw::visual

#pragma once
// The analytics pictures of the viewer: each camera shown offscreen (or in a window of the
// viewer's own) by the visual library, which draws the analytics overlays the frames carry (the
// tracked objects with their boxes and paths, the tripwire, the zones) over the video; what it
// presented is read back. A camera with a detector to show is shown by the library's video
// monitor with that detector selected; one without, by the video monitor control as a host
// places it (the control selects no detector).

#include <string>
#include <vector>

#include "ViewerPng.h"
#include <bralvino/BralvinoVideoSDK_TLB.h>

namespace viewer {

struct TMonitoredCamera {
    BralvinoVideoSDK::IVideoSource* Source = nullptr;
    std::string Name;
    int32_t Width = 0, Height = 0;  // the monitor's size: the camera's picture
    // The detector whose analytics the monitor shows (a monitor shows one; its information
    // carries the figures it judges); empty: none.
    kw::GUID DetectorID{};
};

struct TPresented {
    TRgbPicture Picture;  // empty when nothing was shown
    std::string Error;
};

// Shows every camera live in a monitor of its own for at least AShowSeconds, pumping the
// monitors on the calling thread, and returns what each presented last. A camera whose frames
// arrive but that has shown none of them AWithinSeconds after the first is given up on, and one
// whose frames do not come after a minute; the error says which.
// AWindow: each monitor also in an X11 window of its own on the display ($DISPLAY), shown until
// every window is closed; without a display the monitors stay offscreen.
std::vector<TPresented> ShowWithAnalytics(const std::vector<TMonitoredCamera>& ACameras, double AShowSeconds,
                                          double AWithinSeconds, bool AWindow);

// One frame (a recorded one, say) drawn with the analytics it carries by a monitor of ACamera's
// size showing ACamera's detector, offscreen; ACamera.Source is not used.
TPresented ShowFrameWithAnalytics(const TMonitoredCamera& ACamera, BralvinoVideoSDK::IVideoFrame* AFrame);

}  // namespace viewer

#pragma once
// The analytics pictures of the viewer: each camera shown by a video monitor control of the visual
// library, offscreen (or in a window of the viewer's own), which draws the analytics overlays the
// frames carry (the tracked objects with their boxes and paths, the tripwire, the zones) over the
// video; what the control presented is read back.

#include <string>
#include <vector>

#include "ViewerPng.h"
#include "sdk/nonvisual/BralvinoVideoSDK_TLB.h"

namespace viewer {

struct TMonitoredCamera {
    BralvinoVideoSDK::IVideoSource* Source = nullptr;
    std::string Name;
    int32_t Width = 0, Height = 0;  // the control's size: the camera's picture
    // The detector whose analytics the control shows (a monitor shows one; its status carries the
    // figures it judges); empty: none.
    kw::GUID DetectorID{};
};

struct TPresented {
    TRgbPicture Picture;  // empty when the control showed nothing
    std::string Error;
};

// Shows every camera in a control of its own (the visual library's, through its class factory)
// for at least AShowSeconds, pumping the controls on the calling thread, and returns what each
// presented last.
// AWindow: each control also in an X11 window of its own on the display ($DISPLAY), shown until
// every window is closed; without a display the controls stay offscreen.
std::vector<TPresented> ShowWithAnalytics(const std::vector<TMonitoredCamera>& ACameras, double AShowSeconds, bool AWindow);

}  // namespace viewer

#pragma once
// The analytics pictures of the viewer: each camera shown offscreen (or in a window of the
// viewer's own) by the visual library, which draws the analytics overlays the frames carry (the
// tracked objects with their boxes, paths and types, the tripwire, the zones) over the video;
// what it presented is read back. A camera with displays to show is shown live by the library's
// video monitor with the first of them selected; one without, by the video monitor control as a
// host places it (the control selects no detector).
//
// A monitor shows the information of one selected detector. The picture of several displays
// together is layered as a host can: the last frame the live monitor showed is shown once more by
// a monitor per further display and by one showing none, and what each display drew (the pixels
// where its picture differs from the plain one) is laid over the plain picture, bottom up. Every
// layer comes from a picture the library has privacy-masked.

#include <cstdint>
#include <string>
#include <vector>

#include "ViewerColors.h"
#include "ViewerPng.h"
#include <bralvino/BralvinoVideoSDK_TLB.h>

namespace viewer {

struct TMonitoredCamera {
    BralvinoVideoSDK::IVideoSource* Source = nullptr;
    std::string Name;
    int32_t Width = 0, Height = 0;  // the monitor's size: the camera's picture
    // The displays shown, bottom up; empty: none. Live is the one of them shown live (the
    // tracker's, whose paths grow over the frames); the others show the last frame only.
    std::vector<kw::GUID> Detectors;
    kw::GUID Live{};
};

struct TPresented {
    TRgbPicture Picture;  // empty when nothing was shown
    std::string Error;
    std::string Note;  // what the picture lacks, when it shows less than asked
};

// Shows every camera live in a monitor of its own for at least AShowSeconds, pumping the
// monitors on the calling thread, and returns what each presented last. A camera whose frames
// arrive but that has shown none of them AWithinSeconds after the first is given up on, and one
// whose frames do not come after a minute; the error says which.
// AWindow: each monitor also in an X11 window of its own on the display ($DISPLAY), shown until
// every window is closed; without a display the monitors stay offscreen.
std::vector<TPresented> ShowWithAnalytics(const std::vector<TMonitoredCamera>& ACameras, double AShowSeconds,
                                          double AWithinSeconds, bool AWindow);

// One frame (a recorded one, say) drawn with the analytics it carries, ACamera's displays laid
// over each other as above, by monitors of ACamera's size offscreen; ACamera.Source is not used.
TPresented ShowFrameWithAnalytics(const TMonitoredCamera& ACamera, BralvinoVideoSDK::IVideoFrame* AFrame);

}  // namespace viewer

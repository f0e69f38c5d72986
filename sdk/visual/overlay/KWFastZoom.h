#pragma once
// The magnifier of the video view: a small window that follows the mouse over the live image and
// shows the part of the camera image under the cursor enlarged, copied straight from the camera's
// Direct3D surface, with the overlays its owner passes drawn at the same magnification (the view
// passes its privacy-mask displays, so that the masks cover the enlarged picture too). It draws
// into the view's back buffer after the frame and can save and restore the back-buffer pixels it
// covers, so that it moves without the frame being repainted.
//
// The camera surface holds the picture as the video frame handed it out, with the camera's
// privacy zones already filled in; the overlays are drawn on top.
//
// Every operation does nothing unless the video card's client features contain sfFastZoom.
//
// Threads: the view's window thread, inside its paint for Paint and Clear; no lock.

#include <cstdint>
#include <vector>

#include "clientcommon/media/KWRect.h"
#include "platform/D3DX9Math.h"
#include "platform/Types.h"

namespace kw {

class TKWDirectX;

// Something drawn over the enlarged picture: the part AZoomRect (fractions 0..1 of the camera
// image) of an image AImageSize pixels large, shown in APanel (device pixels).
class IKWFastZoomOverlay {
public:
    virtual ~IKWFastZoomOverlay() = default;
    virtual void DrawZoomed(TKWDirectX& ADirectX, const TKWDXRect& APanel, const TKWDXRect& AZoomRect, TSize AImageSize) = 0;
};
using TKWFastZoomOverlayList = std::vector<IKWFastZoomOverlay*>;

class TKWFastZoom {
public:
    static constexpr int32_t MinZoom = 2, MaxZoom = 32;

    // The view makes it with AVariableSize false and AVariableAspect 0.75.
    TKWFastZoom(TKWDirectX* ADirectX, bool AVariableSize, double AVariableAspect);
    ~TKWFastZoom();
    TKWFastZoom(const TKWFastZoom&) = delete;
    TKWFastZoom& operator=(const TKWFastZoom&) = delete;

    static bool SupportFastZoom();

    // Places the window for the mouse (client pixels of the view) and the area it enlarges; true
    // while the magnifier is active: a target panel is given and the mouse lies inside the camera
    // image rectangle. ACameraImageRect must be given with ATargetPanelSize. Null overlays clear
    // the list; the entries are not owned and null entries are passed over.
    bool Update(int32_t AMouseX, int32_t AMouseY, int32_t ACameraSurfaceID, const TSize* ACameraSurfaceSize, const TRect* ACameraImageRect,
                const TSize* ATargetPanelSize, const TKWFastZoomOverlayList* AOverlays);
    bool Start(TPoint AMousePos, int32_t ACameraSurfaceID, const TSize* ACameraSurfaceSize, const TRect* ACameraImageRect,
               const TSize* ATargetPanelSize);
    // Inactive, default cursor, the zoom texture freed.
    void Stop();
    // Draws the window into the back buffer: nothing without a camera surface of some size and the
    // saved-background surface; the background is saved first, the window only with a zoom
    // texture. ANeedPresent presents the window's rectangle only.
    void Paint(bool AClear, bool ANeedBeginScene, bool ANeedPresent);
    // Puts back the back-buffer pixels the last Paint covered.
    void Clear();
    void ZoomIn();
    void ZoomOut();
    // The mouse wheel: in for a positive delta, out for a negative one; 0 leaves the zoom.
    void MouseWheel(int32_t ADelta);
    // Window width over the enlarged area's width (1 for an area without width).
    float GetZoom() const;
    int32_t ZoomStep() const { return FZoom; }

    void* Data = nullptr;
    bool VariableSize() const { return FVariableSize; }
    double VariableAspect() const { return FVariableAspect; }
    TSize CameraSurfaceSize() const { return FCameraSurfaceSize; }
    // The window in back-buffer pixels, its size, and the enlarged area: its size in view pixels
    // and its place as fractions of the camera image rectangle.
    const TRect& TargetRect() const { return FTargetRect; }
    TPoint PanelSize() const { return FPanelSize; }
    D3DXVECTOR2 SourceSize() const { return FSourceSize; }
    const TKWDXRect& SourceRect() const { return FSourceRect; }
    int32_t ZoomTexture() const { return FZoomTexture; }
    int32_t PanelBackground() const { return FPanelBackground; }

private:
    void UpDateTargetRect(int32_t AMouseX, int32_t AMouseY, const TRect* ACameraImageRect);
    // The window grown by a pixel on every side, inside the back buffer.
    RECT SavedRect() const;
    void DrawOverlays();

    int32_t FZoom = MinZoom;
    TKWDirectX* FDirectX = nullptr;
    TPoint FPanelSize{};
    D3DXVECTOR2 FSourceSize{80, 60};
    TRect FTargetRect{};
    TKWDXRect FSourceRect{};
    int32_t FZoomTexture = -1;
    bool FVariableSize = false;
    double FVariableAspect = 0.75;
    TPoint FDistFromCursor{};
    TRect FCameraImageRect{};
    bool FActive = false;
    int32_t FPanelBackground = -1;
    int32_t FCameraSurfaceID = -1;
    TKWFastZoomOverlayList FOverlays;
    TSize FCameraSurfaceSize{};
    bool FSupported = false;
};

}  // namespace kw

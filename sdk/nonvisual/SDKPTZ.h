#pragma once
// The pan-tilt-zoom control of one camera: the application's speeds (-100 .. 100) and preset
// names go to the camera's client PTZ controller, which sends them to the camera's server. A
// command the user's rights do not allow fails its member with cAccessDenied and the site's
// message, which names the right.

#include "clientcommon/managers/KWClientPTZController.h"
#include "sdk/nonvisual/SDKBase.h"

namespace kw::sdk {

class TCameraPTZControl final : public TAutoObject, public ICameraPTZControl {
    KW_DUAL_OBJECT(TAutoObject, ICameraPTZControl)
    TCameraPTZControl() = default;
    explicit TCameraPTZControl(IKWClientPTZControllerBasePtr APTZController);

    // Speeds clamped to -100 .. 100 and sent as -1 .. 1.
    HRESULT PanTilt(LONG PanSpeed, LONG TiltSpeed) override;
    HRESULT Zoom(LONG Speed) override;
    // The delta goes to the camera as it is.
    HRESULT __StepZoom(LONG ZoomDelta) override;
    HRESULT get_PresetCount(LONG* Value) override;
    HRESULT get_Presets(LONG Index, BSTR* Value) override;
    // Result 0 when the controller carried the request out, else 1.
    HRESULT GotoPreset(BSTR Name, LONG* Result) override;
    HRESULT SetPreset(BSTR Name, LONG* Result) override;
    HRESULT ClearPreset(BSTR Name, LONG* Result) override;

private:
    IKWClientPTZControllerBase& Controller() const;

    IKWClientPTZControllerBasePtr FPTZController;
};

}  // namespace kw::sdk

#include "sdk/nonvisual/SDKPTZ.h"

#include <algorithm>

#include "clientcommon/site/KWSiteConnection.h"

namespace kw::sdk {

namespace {

float SpeedFraction(LONG ASpeed) { return static_cast<float>(std::clamp<LONG>(ASpeed, -100, 100)) / 100.0f; }

// The wait cursor stays hidden during the controller's server call.
template <class Body>
void WithoutWaitCursor(Body&& body) {
    DisableWaitCursor();
    try {
        body();
    } catch (...) {
        EnableWaitCursor();
        throw;
    }
    EnableWaitCursor();
}

// The preset members' convention: Result 1 unless the controller answers true.
template <class Body>
HRESULT PresetCall(LONG* Result, Body&& body) noexcept {
    if (!Result) return ComFailure(E_POINTER, "Invalid pointer operation");
    *Result = 1;
    return ComCall([&] {
        if (body()) *Result = 0;
    });
}

}  // namespace

TCameraPTZControl::TCameraPTZControl(IKWClientPTZControllerBasePtr APTZController)
    : FPTZController(std::move(APTZController)) {}

IKWClientPTZControllerBase& TCameraPTZControl::Controller() const {
    return Assigned(FPTZController, "The PTZ controller");
}

HRESULT TCameraPTZControl::PanTilt(LONG PanSpeed, LONG TiltSpeed) {
    return ComCall([&] {
        IKWClientPTZControllerBase& controller = Controller();
        WithoutWaitCursor([&] { controller.Move(D3DXVECTOR2{SpeedFraction(PanSpeed), SpeedFraction(TiltSpeed)}); });
    });
}

HRESULT TCameraPTZControl::Zoom(LONG Speed) {
    return ComCall([&] {
        IKWClientPTZControllerBase& controller = Controller();
        WithoutWaitCursor([&] { controller.Zoom(SpeedFraction(Speed), ptzZoomContinous); });
    });
}

HRESULT TCameraPTZControl::__StepZoom(LONG ZoomDelta) {
    return ComCall([&] { Controller().Zoom(static_cast<double>(ZoomDelta), ptzZoomStep); });
}

HRESULT TCameraPTZControl::get_PresetCount(LONG* Value) {
    return ComGet(Value, [&] { return static_cast<LONG>(Controller().GetPresetCount()); });
}

HRESULT TCameraPTZControl::get_Presets(LONG Index, BSTR* Value) {
    return ComGet(Value, [&] { return TBStr(Controller().GetPresetNameByIndex(Index)); });
}

HRESULT TCameraPTZControl::GotoPreset(BSTR Name, LONG* Result) {
    return PresetCall(Result, [&] { return Controller().LoadPreset(BStrToUtf8(Name), ptzFlagDefault); });
}

HRESULT TCameraPTZControl::SetPreset(BSTR Name, LONG* Result) {
    return PresetCall(Result, [&] { return Controller().CreatePreset(BStrToUtf8(Name), ptzFlagDefault); });
}

HRESULT TCameraPTZControl::ClearPreset(BSTR Name, LONG* Result) {
    return PresetCall(Result, [&] { return Controller().RemovePreset(BStrToUtf8(Name)); });
}

}  // namespace kw::sdk

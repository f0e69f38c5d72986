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

// A refusal for lack of the user's right fails the member as access denied, with the site's
// message, which names the right.
[[noreturn]] void RaiseRefusal(const std::string& AMessage) { throw EOleSysError(AMessage, cAccessDenied); }

// The controller does not raise the errors of moves and zooms: a command it could not get done
// (the user lacks the right, the server is gone) fails the member with the server's message. A
// move fails on the move thread, so its refusal fails the next pan-tilt or zoom member.
void RaiseFailure(const TKWPTZFailure& AFailure) {
    if (AFailure.RefusedForLackOfRight()) RaiseRefusal(AFailure.Message);
    if (AFailure.Failed()) throw EPTZControlException(AFailure.Message);
}

// A member's body, whose refusal the controller may raise itself (a preset it could not set or
// clear).
template <class Body>
HRESULT PTZCall(Body&& body) noexcept {
    return ComCall([&] {
        try {
            body();
        } catch (const KWException& e) {
            if (e.MessageCode() == KWMsgNoRight) RaiseRefusal(e.what());
            throw;
        }
    });
}

// The preset members' convention: Result 1 unless the controller answers true. A refusal for
// lack of the right fails the member; any other failure leaves Result 1.
template <class Body>
HRESULT PresetCall(IKWClientPTZControllerBase* AController, LONG* Result, Body&& body) noexcept {
    if (!Result) return ComFailure(E_POINTER, "Invalid pointer operation");
    *Result = 1;
    return PTZCall([&] {
        if (AController) AController->TakeLastFailure();
        if (body()) {
            *Result = 0;
        } else if (AController) {
            const TKWPTZFailure failure = AController->TakeLastFailure();
            if (failure.RefusedForLackOfRight()) RaiseFailure(failure);
        }
    });
}

}  // namespace

TCameraPTZControl::TCameraPTZControl(IKWClientPTZControllerBasePtr APTZController)
    : FPTZController(std::move(APTZController)) {}

IKWClientPTZControllerBase& TCameraPTZControl::Controller() const {
    return Assigned(FPTZController, "The PTZ controller");
}

HRESULT TCameraPTZControl::PanTilt(LONG PanSpeed, LONG TiltSpeed) {
    return PTZCall([&] {
        IKWClientPTZControllerBase& controller = Controller();
        WithoutWaitCursor([&] { controller.Move(D3DXVECTOR2{SpeedFraction(PanSpeed), SpeedFraction(TiltSpeed)}); });
        RaiseFailure(controller.TakeLastFailure());
    });
}

HRESULT TCameraPTZControl::Zoom(LONG Speed) {
    return PTZCall([&] {
        IKWClientPTZControllerBase& controller = Controller();
        WithoutWaitCursor([&] { controller.Zoom(SpeedFraction(Speed), ptzZoomContinous); });
        RaiseFailure(controller.TakeLastFailure());
    });
}

HRESULT TCameraPTZControl::__StepZoom(LONG ZoomDelta) {
    return PTZCall([&] {
        IKWClientPTZControllerBase& controller = Controller();
        controller.Zoom(static_cast<double>(ZoomDelta), ptzZoomStep);
        RaiseFailure(controller.TakeLastFailure());
    });
}

HRESULT TCameraPTZControl::get_PresetCount(LONG* Value) {
    return ComGet(Value, [&] { return static_cast<LONG>(Controller().GetPresetCount()); });
}

HRESULT TCameraPTZControl::get_Presets(LONG Index, BSTR* Value) {
    return ComGet(Value, [&] { return TBStr(Controller().GetPresetNameByIndex(Index)); });
}

HRESULT TCameraPTZControl::GotoPreset(BSTR Name, LONG* Result) {
    return PresetCall(FPTZController.Get(), Result, [&] { return Controller().LoadPreset(BStrToUtf8(Name), ptzFlagDefault); });
}

HRESULT TCameraPTZControl::SetPreset(BSTR Name, LONG* Result) {
    return PresetCall(FPTZController.Get(), Result, [&] { return Controller().CreatePreset(BStrToUtf8(Name), ptzFlagDefault); });
}

HRESULT TCameraPTZControl::ClearPreset(BSTR Name, LONG* Result) {
    return PresetCall(FPTZController.Get(), Result, [&] { return Controller().RemovePreset(BStrToUtf8(Name)); });
}

}  // namespace kw::sdk

/*
 * Runs a timer on a window of its own and keeps a private copy of a bitmap. Changed timer settings
 * go through Update, which stops the window's timer and starts it again if it may run. WM_TIMER
 * then reaches WndProc, which calls the handler.
 */
#include "platform/ExtCtrls.h"

#include <cstring>

namespace kw {

namespace {
constexpr uintptr_t kTimerID = 1;
}

TTimer::TTimer() : FWindow(AllocateHWnd([this](TMessage& AMessage) { WndProc(AMessage); })) {}

TTimer::~TTimer() {
    FEnabled = false;
    DeallocateHWnd(FWindow);
}

void TTimer::SetEnabled(bool AValue) {
    if (AValue == FEnabled) return;
    FEnabled = AValue;
    Update();
}

void TTimer::SetInterval(uint32_t AValue) {
    if (AValue == FInterval) return;
    FInterval = AValue;
    Update();
}

void TTimer::SetOnTimer(TNotifyEvent AValue) {
    FOnTimer = std::move(AValue);
    Update();
}

void TTimer::Update() {
    KillTimer(FWindow, kTimerID);
    FRunning = FEnabled && FInterval != 0 && FOnTimer && SetTimer(FWindow, kTimerID, FInterval) != 0;
}

void TTimer::WndProc(TMessage& AMessage) {
    // A WM_TIMER that arrives while the timer is not running never reaches the handler.
    if (AMessage.Msg != WM_TIMER || !FRunning) {
        DefWindowProc(AMessage);
        return;
    }
    // The handler may change or free nothing but this timer's settings; a copy keeps it alive
    // while it replaces itself.
    TNotifyEvent handler = FOnTimer;
    handler(*this);
}

TImage::~TImage() { DeleteObject(FBitmap); }

void TImage::AssignBitmap(HBITMAP ABitmap) {
    HBITMAP copy = 0;
    int32_t w = 0, h = 0;
    if (GetBitmapSize(ABitmap, w, h) && (copy = CreateDIBitmap32(w, h)) != 0)
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(BitmapScanLine(copy, y), BitmapScanLine(ABitmap, y), size_t(w) * 4);
    // Freed only after the copy is made, so assigning the image's own bitmap works; a failed copy
    // empties the image.
    DeleteObject(FBitmap);
    FBitmap = copy;
}

}  // namespace kw

#pragma once
// The runtime's TTimer: a component that calls OnTimer every Interval milliseconds on the thread
// that made it, while that thread pumps its messages (platform/MainThread.h). Its time is the
// tick count of platform/WinClock.h, so a test that installs a clock moves timers with it.
// TImage and TPanel: the state of the runtime's image control and panel that code sets (the
// bitmap shown; the colour and background), for a host to show.

#include <cstdint>
#include <functional>

#include "platform/MainThread.h"
#include "platform/WinBitmap.h"

namespace kw {

class TTimer {
public:
    using TNotifyEvent = std::function<void(TTimer& ASender)>;

    // Enabled, 1000 ms, no handler: it ticks once a handler is set. Made on the calling thread,
    // which must pump for it (the main thread normally).
    TTimer();
    ~TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    // Each change restarts the interval; the timer runs while enabled, with an interval above 0
    // and a handler.
    void SetEnabled(bool AValue);
    void SetInterval(uint32_t AValue);
    void SetOnTimer(TNotifyEvent AValue);
    bool Enabled() const { return FEnabled; }
    uint32_t Interval() const { return FInterval; }
    // True while a tick is due (enabled, interval, handler, window).
    bool Running() const { return FRunning; }

private:
    void Update();
    void WndProc(TMessage& AMessage);
    HWND FWindow = 0;
    bool FEnabled = true;
    uint32_t FInterval = 1000;
    bool FRunning = false;
    TNotifyEvent FOnTimer;
};

// A system colour reference, as the runtime's colour constants give them (resolved when drawn).
inline constexpr uint32_t clBtnFace = 0xFF00000Fu;

// Shows one bitmap, a copy of its own.
class TImage {
public:
    TImage() = default;
    ~TImage();
    TImage(const TImage&) = delete;
    TImage& operator=(const TImage&) = delete;

    // Copies the bitmap's pixels; 0 or an unknown handle empties the image.
    void AssignBitmap(HBITMAP ABitmap);
    // 0 when empty.
    HBITMAP Bitmap() const { return FBitmap; }

private:
    HBITMAP FBitmap = 0;
};

class TPanel {
public:
    uint32_t Color = clBtnFace;
    // False: the panel paints its own background in Color.
    bool ParentBackground = true;
};

}  // namespace kw

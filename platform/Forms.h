#pragma once
// The runtime's Screen.Cursor: the cursor the application shows, which the host reads (or is told
// of) to show it over its own windows.

#include <cstdint>
#include <functional>

namespace kw {

using TCursor = int16_t;
constexpr TCursor crDefault = 0;
constexpr TCursor crNone = -1;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crSizeNESW = -6;
constexpr TCursor crSizeNS = -7;
constexpr TCursor crSizeNWSE = -8;
constexpr TCursor crSizeWE = -9;
constexpr TCursor crUpArrow = -10;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crDrag = -12;
constexpr TCursor crNoDrop = -13;
constexpr TCursor crHSplit = -14;
constexpr TCursor crVSplit = -15;
constexpr TCursor crMultiDrag = -16;
constexpr TCursor crSQLWait = -17;
constexpr TCursor crNo = -18;
constexpr TCursor crAppStart = -19;
constexpr TCursor crHelp = -20;
constexpr TCursor crHandPoint = -21;
constexpr TCursor crSizeAll = -22;

class TScreen {
public:
    using TCursorChange = std::function<void(TCursor ACursor)>;
    TCursor Cursor() const;
    // The host's callback hears each change (on the thread that made it), not a repeat of the same value.
    void SetCursor(TCursor AValue);
    // Replaces the host's callback; answers the previous one.
    TCursorChange SetOnCursorChange(TCursorChange AValue);
};

// The application's screen object.
TScreen& Screen();

}  // namespace kw

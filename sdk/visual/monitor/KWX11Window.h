#pragma once
// Asking the X server about a window the host hands over, safely: a window ID that names nothing
// is an answer here, not the end of the process (Xlib's default error handler exits).

#include <string>

#include "platform/MainThread.h"

namespace kw::visual {

// True when AWindow is a window of the X11 display ADisplay ("" for $DISPLAY); false also when
// the display cannot be opened.
bool X11WindowExists(const std::string& ADisplay, HWND AWindow);

}  // namespace kw::visual

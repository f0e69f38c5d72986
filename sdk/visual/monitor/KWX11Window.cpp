/*
 * Asks Xlib for a window's attributes over a connection of its own and takes a protocol error
 * reported meanwhile as the answer no.
 */
#include "sdk/visual/monitor/KWX11Window.h"

#include <X11/Xlib.h>

#include <mutex>

namespace kw::visual {

namespace {
std::mutex GErrorLock;
bool GFailed = false;
int NoteError(Display*, XErrorEvent*) {
    GFailed = true;
    return 0;
}
}  // namespace

bool X11WindowExists(const std::string& ADisplay, HWND AWindow) {
    if (!AWindow) return false;
    Display* d = XOpenDisplay(ADisplay.empty() ? nullptr : ADisplay.c_str());
    if (!d) return false;
    bool exists = false;
    {
        // The handler is process-wide: one question at a time.
        std::lock_guard lock(GErrorLock);
        GFailed = false;
        XErrorHandler previous = XSetErrorHandler(&NoteError);
        XWindowAttributes a;
        const Status ok = XGetWindowAttributes(d, static_cast<Window>(AWindow), &a);
        // XSync waits until the server has handled the request, so an error reaches NoteError
        // before the previous handler is back.
        XSync(d, False);
        XSetErrorHandler(previous);
        exists = ok != 0 && !GFailed;
    }
    XCloseDisplay(d);
    return exists;
}

}  // namespace kw::visual

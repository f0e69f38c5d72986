#include "platform/Forms.h"

#include <mutex>

namespace kw {

namespace {

struct TScreenState {
    std::mutex Lock;
    TCursor Cursor = crDefault;
    TScreen::TCursorChange OnChange;
};

TScreenState& State() {
    static TScreenState* state = new TScreenState;  // read by the host until the process ends
    return *state;
}

}  // namespace

TCursor TScreen::Cursor() const {
    TScreenState& s = State();
    std::lock_guard lock(s.Lock);
    return s.Cursor;
}

void TScreen::SetCursor(TCursor AValue) {
    TScreenState& s = State();
    TCursorChange notify;
    {
        std::lock_guard lock(s.Lock);
        if (s.Cursor == AValue) return;
        s.Cursor = AValue;
        notify = s.OnChange;
    }
    if (notify) notify(AValue);
}

TScreen::TCursorChange TScreen::SetOnCursorChange(TCursorChange AValue) {
    TScreenState& s = State();
    std::lock_guard lock(s.Lock);
    std::swap(s.OnChange, AValue);
    return AValue;
}

TScreen& Screen() {
    static TScreen screen;
    return screen;
}

}  // namespace kw

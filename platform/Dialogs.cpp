/*
 * Turns a message box request into an answer: the flags give the set of buttons, the installed
 * handler picks one, and an answer outside that set gives way to the default button. MessageDlg
 * translates its type and buttons into flags and a caption, then takes the same path through
 * MessageBox. The handler and the records are process-wide state behind one mutex, which is not
 * held while a handler runs.
 */
#include "platform/Dialogs.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/WinDebug.h"

namespace kw {

namespace {

constexpr size_t kKeptRecords = 256;

struct TDialogState {
    std::mutex Lock;
    TMessageBoxHandler Handler;
    std::deque<TMessageBoxRecord> Records;
};

TDialogState& State() {
    static TDialogState* state = new TDialogState;  // boxes may be asked for while the process ends
    return *state;
}

}  // namespace

std::vector<int32_t> MessageBoxButtons(uint32_t AFlags) {
    switch (AFlags & 0xF) {
        case MB_OKCANCEL: return {IDOK, IDCANCEL};
        case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO: return {IDYES, IDNO};
        case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
        default: return {IDOK};
    }
}

int32_t MessageBoxDefaultAnswer(uint32_t AFlags) {
    const std::vector<int32_t> buttons = MessageBoxButtons(AFlags);
    const size_t index = (AFlags >> 8) & 0xF;
    // 0x104 is the yes/no set with index 1, so the answer is IDNO; index 2 with the same set is
    // past the end and gives IDYES.
    return index < buttons.size() ? buttons[index] : buttons.front();
}

int32_t MessageBox(HWND AOwner, const std::string& AText, const std::string& ACaption, uint32_t AFlags) {
    const TMessageBoxRequest request{AOwner, AText, ACaption, AFlags};
    TDialogState& s = State();
    TMessageBoxHandler handler;
    {
        std::lock_guard lock(s.Lock);
        // The handler is copied so that it can run unlocked: one that opens another box or
        // replaces itself would otherwise lock this mutex twice on the same thread.
        handler = s.Handler;
    }
    int32_t answer = handler ? handler(request) : MessageBoxDefaultAnswer(AFlags);
    const std::vector<int32_t> buttons = MessageBoxButtons(AFlags);
    if (std::find(buttons.begin(), buttons.end(), answer) == buttons.end()) answer = MessageBoxDefaultAnswer(AFlags);
    OutputDebugString("MessageBox \"" + ACaption + "\": " + AText + " -> " + std::to_string(answer));
    std::lock_guard lock(s.Lock);
    // Recorded only once the answer is known, so a box opened from within a handler comes before
    // the box that caused it.
    s.Records.push_back({request, answer});
    if (s.Records.size() > kKeptRecords) s.Records.pop_front();
    return answer;
}

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler AHandler) {
    TDialogState& s = State();
    std::lock_guard lock(s.Lock);
    // After the swap the parameter holds the previous handler, which goes back to the caller. A
    // box already under way keeps using its own copy.
    std::swap(s.Handler, AHandler);
    return AHandler;
}

std::vector<TMessageBoxRecord> MessageBoxRecords() {
    TDialogState& s = State();
    std::lock_guard lock(s.Lock);
    return {s.Records.begin(), s.Records.end()};
}

void ClearMessageBoxRecords() {
    TDialogState& s = State();
    std::lock_guard lock(s.Lock);
    s.Records.clear();
}

int32_t MessageDlg(const std::string& AText, TMsgDlgType AType, TMsgDlgButtons AButtons, int32_t) {
    uint32_t flags = 0;
    std::string caption;
    switch (AType) {
        case mtWarning: flags = MB_ICONWARNING, caption = "Warning"; break;
        case mtError: flags = MB_ICONERROR, caption = "Error"; break;
        case mtInformation: flags = MB_ICONINFORMATION, caption = "Information"; break;
        case mtConfirmation: flags = MB_ICONQUESTION, caption = "Confirm"; break;
        case mtCustom: break;
    }
    // The system's button set that holds the buttons asked for.
    if ((AButtons & (mbYes | mbNo)) && (AButtons & mbCancel)) flags |= MB_YESNOCANCEL;
    else if (AButtons & (mbYes | mbNo)) flags |= MB_YESNO;
    else if (AButtons & (mbAbort | mbIgnore)) flags |= MB_ABORTRETRYIGNORE;
    else if (AButtons & mbRetry) flags |= MB_RETRYCANCEL;
    else if (AButtons & mbCancel) flags |= MB_OKCANCEL;
    return MessageBox(0, AText, caption, flags);  // mr values equal the ID values
}

}  // namespace kw

#pragma once
// Message boxes without a desktop: each request goes to the host's handler, which answers it
// (showing it its own way); without a handler it is answered with its default button. Every
// request is recorded with its answer, and written to the debug channel.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/MainThread.h"

namespace kw {

// Buttons (low 4 bits), icon (bits 4-7) and default button (bits 8-11), as the system's MessageBox.
enum : uint32_t {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON1 = 0x000,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
};
enum : int32_t { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

struct TMessageBoxRequest {
    HWND Owner = 0;
    std::string Text;
    std::string Caption;
    uint32_t Flags = MB_OK;
};

struct TMessageBoxRecord {
    TMessageBoxRequest Request;
    int32_t Answer = 0;
};

// The buttons of a request's flags, in order (MB_OK: IDOK); an unknown button set counts as MB_OK.
std::vector<int32_t> MessageBoxButtons(uint32_t AFlags);
// The button MB_DEFBUTTONn names, the first when there are fewer.
int32_t MessageBoxDefaultAnswer(uint32_t AFlags);

// Shows (hands on) a message box and answers the button chosen. A handler's answer that is not
// one of the request's buttons is replaced by the default answer.
int32_t MessageBox(HWND AOwner, const std::string& AText, const std::string& ACaption, uint32_t AFlags);

using TMessageBoxHandler = std::function<int32_t(const TMessageBoxRequest& ARequest)>;
// Replaces the host's handler (empty: answer with the default button); answers the previous one.
TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler AHandler);
// The requests so far, oldest first, and clearing them (the record keeps the last 256).
std::vector<TMessageBoxRecord> MessageBoxRecords();
void ClearMessageBoxRecords();

// The runtime's MessageDlg over MessageBox: the dialog type gives the icon and the caption
// ("Warning", "Error", "Information", "Confirm"; "" for mtCustom), the buttons one of the
// system's button sets. Answers mrOk ... mrNo.
enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
using enum TMsgDlgType;
enum TMsgDlgBtn : uint32_t { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8, mbAbort = 16, mbRetry = 32, mbIgnore = 64 };
using TMsgDlgButtons = uint32_t;
enum : int32_t { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };
int32_t MessageDlg(const std::string& AText, TMsgDlgType AType, TMsgDlgButtons AButtons, int32_t AHelpContext = 0);

}  // namespace kw

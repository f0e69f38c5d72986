#include "common/KWDebugProc.h"

#include "common/KWClasses.h"
#include "common/KWSysUtils.h"
#include "platform/Format.h"
#include "platform/WinThreads.h"

namespace kw {

void DebugPrintProcException(const std::exception& AException, TCallerLocation AWhere) noexcept {
    try {
        DebugPrint(Format("Error in %s: %s", {ProcNameFromLocation(AWhere), ExceptionMsg(AException)}));
    } catch (...) {
    }
}

void DebugPrintProcUnknownException(TCallerLocation AWhere) noexcept {
    try {
        DebugPrint(Format("Error in %s: %s", {ProcNameFromLocation(AWhere), "unknown exception"}));
    } catch (...) {
    }
}

void SetCurrentThreadName(const std::string& AName, TKWThreadNameFlags AFlags) {
    if (AName.empty()) {
        ForgetCurrentThreadName();
        return;
    }
    // The kernel name is what a debugger sees; the table entry is what our debug lines show.
    SetCurrentThreadName(AName);
    if (!(AFlags & tnDontDebugPrintName)) DebugPrint("New thread started");
}

}  // namespace kw

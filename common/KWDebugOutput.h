#pragma once
// Debug output: one line per event, "mm.dd hh:nn:ss.zzz; {tid}; name; msg", sent to the debugger
// channel (platform/WinDebug.h: standard error or a host callback) and, while one is open, to the
// rotating debug file. Exception lines, lines that name the calling routine, and the thread names
// the lines carry.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CallStack.h"
#include "platform/Format.h"

namespace kw {

// Debug lines

// "mm.dd hh:nn:ss.zzz; {tid}; name; msg" to the debugger channel, then to the debug file.
// Never raises.
void DebugPrint(const std::string& msg) noexcept;
// Msg to the debugger channel when its switch is on; nothing else.
void OutputDebugPrint(const std::string& msg) noexcept;
void DebugPrintFmt(std::string_view fmt, const TVarRecList& args) noexcept;

// The debugger-channel switch ("OutputDebugString"/"Enabled" of the debug options); on at start.
bool IsOutputDebugStringEnabled() noexcept;
void SetOutputDebugStringEnabled(bool AValue) noexcept;

// "<ClassName>: <Message>" of an exception; the overload without argument does it for the
// exception being handled and gives an empty text when there is none.
std::string ExceptionMsg(const std::exception& e);
std::string ExceptionMsg();

// Exception lines. Each swallows whatever fails while it writes, then hands the exception to
// TFatalErrorHandler::OnException.
void DebugPrintException() noexcept;
void DebugPrintException(const std::exception& e) noexcept;
void DebugPrintException(const std::string& str, const std::exception& e) noexcept;
void DebugPrintExceptionFmt(std::string_view fmt, const TVarRecList& args, const std::exception& e) noexcept;
// "Error in <routine>: <ExceptionMsg>"; the Ln forms give the routine as "name(ln=N)".
void DebugPrintProcException(TCallerLocation where = TCallerLocation::Current()) noexcept;
void DebugPrintProcException(const std::exception& e, TCallerLocation where = TCallerLocation::Current()) noexcept;
void DebugPrintProcLnException(TCallerLocation where = TCallerLocation::Current()) noexcept;
void DebugPrintProcLnException(const std::exception& e, TCallerLocation where = TCallerLocation::Current()) noexcept;

// No exception leaves a thread of the kit: loops and workers run each step through
// CallAndLogErrors, which logs "Error in <routine>: ..." and carries on. True when AProc returned
// normally.
template <class F>
bool CallAndLogErrors(F&& AProc, TCallerLocation AWhere = TCallerLocation::Current()) noexcept {
    try {
        AProc();
        return true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e, AWhere);
    } catch (...) {
        DebugPrintProcException(AWhere);
    }
    return false;
}

// Lines that name the calling routine.
void DebugPrintProc(TCallerLocation where = TCallerLocation::Current()) noexcept;
void DebugPrintProcBegin(TCallerLocation where = TCallerLocation::Current()) noexcept;
void DebugPrintProcEnd(TCallerLocation where = TCallerLocation::Current()) noexcept;
void DebugPrintProcMsg(const std::string& msg, TCallerLocation where = TCallerLocation::Current()) noexcept;
void DebugPrintProcLnMsg(const std::string& msg, TCallerLocation where = TCallerLocation::Current()) noexcept;
void DebugPrintProcMsgFmt(std::string_view fmt, const TVarRecList& args,
                          TCallerLocation where = TCallerLocation::Current()) noexcept;
void DebugPrintProcLnMsgFmt(std::string_view fmt, const TVarRecList& args,
                            TCallerLocation where = TCallerLocation::Current()) noexcept;
// "name(p1, p2, ...)".
void DebugPrintProcParams(const std::vector<std::string>& AParams,
                          TCallerLocation where = TCallerLocation::Current()) noexcept;

// The calling routine as the lines above show it: "name" and "name(ln=N)".
std::string CallerProc(TCallerLocation where = TCallerLocation::Current());
std::string CallerProcLn(TCallerLocation where = TCallerLocation::Current());

// Thread names

enum TKWThreadNameFlag : unsigned {
    tnDontDebugPrintName = 1u << 0,
    tnDontSendNameToDebugger = 1u << 1,
    tnForceSendNameToDebugger = 1u << 2,
};
using TKWThreadNameFlags = unsigned;

// Keeps the first 255 characters of AName for the calling thread, prints "New thread started"
// unless tnDontDebugPrintName, and hands the name to the debugger when one is attached or when
// forced.
void SetCurrentThreadName(const std::string& AName, TKWThreadNameFlags AFlags = 0) noexcept;
// The stored name, or the thread id in decimal for a thread that never named itself.
std::string GetCurrentThreadName();
// Whether a debugger (a tracer) is attached to the process.
bool IsDebugging();

// The debug file: ten names used in turn, each file reopened (truncated) after the size limit.

inline constexpr int kDebugFileCount = 10;
inline constexpr int64_t kDefaultDebugFileSizeLimit = 50'000'000;

void SetDebugFileNames(const std::vector<std::string>& ANames);  // kDebugFileCount names
std::vector<std::string> GetDebugFileNames();
void SetDebugFileIndex(int AIndex);
int GetDebugFileIndex();
// Bytes after which the next line goes to the next file.
void SetDebugFileSizeLimit(int64_t ALimit);
// Creates the file of the current index anew; a failure leaves it closed and is logged.
void OpenDebugFile() noexcept;
// Closes the open file (if any) and advances the index (9 wraps to 0).
void CloseDebugFile() noexcept;
bool IsDebugFileOpen();

}  // namespace kw

#pragma once
// Logging of errors caught where a thread of ours would otherwise die, and the flags of thread names.
//
// No exception leaves a thread of the kit: loops and workers run each step through
// CallAndLogErrors, which logs "Error in <routine>: <class>: <message>" and carries on.

#include <cstdint>
#include <exception>
#include "platform/CallStack.h"
#include <string>

namespace kw {

// "Error in %s: %s" with the routine named by AWhere and the exception's class and message.
void DebugPrintProcException(const std::exception& AException,
                             TCallerLocation AWhere = TCallerLocation::Current()) noexcept;
// The same for an exception that is not a std::exception.
void DebugPrintProcUnknownException(TCallerLocation AWhere = TCallerLocation::Current()) noexcept;

// Runs AProc; an exception is logged against AWhere and swallowed. True when AProc returned normally.
template <class F>
bool CallAndLogErrors(F&& AProc, TCallerLocation AWhere = TCallerLocation::Current()) noexcept {
    try {
        AProc();
        return true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e, AWhere);
    } catch (...) {
        DebugPrintProcUnknownException(AWhere);
    }
    return false;
}

// How a thread names itself.
enum TKWThreadNameFlag : uint32_t {
    tnDontDebugPrintName = 1,      // no "New thread started" line
    tnDontSendNameToDebugger = 2,  // the name stays in our table only
};
using TKWThreadNameFlags = uint32_t;

// Names the calling thread; without tnDontDebugPrintName a non-empty name is announced with
// "New thread started". An empty name clears the thread's entry so that its id shows again.
void SetCurrentThreadName(const std::string& AName, TKWThreadNameFlags AFlags);

}  // namespace kw

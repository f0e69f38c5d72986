#pragma once
// The fatal error handler: every logged exception passes through it; it counts access violations
// and dumps the first of them, and reacts to out-of-memory conditions.

#include <exception>
#include <functional>

#include "platform/SysUtils.h"

namespace kw {

// A stand-in for the runtime's class of the same name.
KW_DECLARE_EXCEPTION(EAccessViolation, Exception);

using TKWOutOfMemoryProc = std::function<void()>;
using TKWTooManyAccessViolationProc = std::function<void(int ACount)>;
// Exception dumps belong to the dump unit, which installs its routine here.
using TKWExceptionDumpProc = std::function<void(const std::exception& E)>;
// Busy workers and pending work items of the system pool, installed by the pool unit.
using TKWWorkerPoolFiguresProc = std::function<void(int& ABusyWorkers, int& APendingItems)>;

class TFatalErrorHandler {
public:
    // Out-of-memory (EOutOfMemory, EKWMemOutOfMemory, EThread, std::bad_alloc) and access
    // violations get their branch; other exceptions nothing.
    static void OnException(const std::exception& E);
    static void OnException();
    // Counts; the first nine are dumped; beyond 1000 the too-many procedure is called.
    static void OnAccessViolation(const std::exception& E);
    static void OnOutOfMemoryHandler(const std::exception& E);

    static void SetOutOfMemoryHandler(TKWOutOfMemoryProc AProc);
    static void SetTooManyAccessViolationHandler(TKWTooManyAccessViolationProc AProc);
    static void SetExceptionDumpProc(TKWExceptionDumpProc AProc);
    static void SetWorkerPoolFiguresProc(TKWWorkerPoolFiguresProc AProc);

    static int AccessViolationCount();
    static void ResetAccessViolationCount();  // for hosts that restart their supervision

    // Catches SIGSEGV and SIGBUS: the fault is counted and a short note with the stack written
    // to standard error, then the signal takes its default course (the process ends).
    static void InstallAccessViolationSignalHandlers();
};

}  // namespace kw

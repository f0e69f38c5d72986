/*
 * Sorts exceptions into out-of-memory conditions and access violations and passes them to hooks
 * that other units install. Hooks live in one mutex-guarded state and are copied out before being
 * called, so a hook runs without the lock and may itself set hooks. Access violations raised as
 * exceptions and real SIGSEGV or SIGBUS faults share one atomic counter, which the signal handler
 * can update without locking.
 */
#include "common/KWFatalErrorHandler.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "common/KWDebugOutput.h"
#include "common/KWHeap.h"
#include "common/KWMem.h"
#include "common/KWMemoryUsageStats.h"
#include "common/KWProcess.h"

namespace kw {

namespace {

struct TFatalState {
    std::mutex lock;
    TKWOutOfMemoryProc outOfMemory;
    TKWTooManyAccessViolationProc tooManyAccessViolations;
    TKWExceptionDumpProc dump;
    TKWWorkerPoolFiguresProc poolFigures;
};

// The state is allocated once and deliberately not freed, so errors reported while static objects
// are being destroyed still find valid hooks and a valid mutex.
TFatalState& Fatal() {
    static TFatalState* state = new TFatalState;
    return *state;
}

std::atomic<int> gAccessViolationCount{0};

// Returns a copy made under the lock; an unset hook comes back empty, which callers test before
// calling.
template <class F>
F HookCopy(F TFatalState::*member) {
    TFatalState& s = Fatal();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.*member;
}

template <class F>
void SetHook(F TFatalState::*member, F value) {
    TFatalState& s = Fatal();
    std::lock_guard<std::mutex> guard(s.lock);
    s.*member = std::move(value);
}

bool IsOutOfMemoryException(const std::exception& e) {
    if (dynamic_cast<const EOutOfMemory*>(&e) || dynamic_cast<const EKWMemOutOfMemory*>(&e) ||
        dynamic_cast<const std::bad_alloc*>(&e))
        return true;
    // The thread class's error is known here by its name: the threads unit builds on this one.
    auto* k = dynamic_cast<const Exception*>(&e);
    // The comparison is by exact class name, so renaming that class would silently take it out of
    // this branch.
    return k && std::strcmp(k->ClassName(), "EThread") == 0;
}

void DumpException(const std::exception& e) {
    if (auto dump = HookCopy(&TFatalState::dump)) dump(e);
}

// Previous dispositions, filled at installation and put back by the signal handler. They are
// globals because a signal handler receives no context of its own.
struct sigaction gOldSegv {};
struct sigaction gOldBus {};

// Loops because write may accept just part of the text. On an error it gives up, as there is
// nowhere left to report it.
void WriteRaw(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// Only async-signal-safe work: count, say what happened, and let the default action end the
// process (there is no resuming after a real fault).
void AccessViolationSignal(int sig, siginfo_t*, void*) {
    int n = gAccessViolationCount.fetch_add(1) + 1;
    char buf[96];
    // snprintf of integers does not allocate with glibc.
    std::snprintf(buf, sizeof buf, "Access violation (signal %d, count %d)\n", sig, n);
    WriteRaw(buf);
    // A fixed array on the stack, and backtrace_symbols_fd below writes straight to the
    // descriptor, so printing the frames does not need the heap, which may be damaged.
    void* frames[64];
    int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    ::sigaction(sig, sig == SIGSEGV ? &gOldSegv : &gOldBus, nullptr);
    ::raise(sig);
}

}  // namespace

void TFatalErrorHandler::OnException(const std::exception& E) {
    if (IsOutOfMemoryException(E))
        OnOutOfMemoryHandler(E);
    else if (dynamic_cast<const EAccessViolation*>(&E))
        OnAccessViolation(E);
}

void TFatalErrorHandler::OnException() {
    // Needs a current exception and returns at once without one. Rethrowing is how its
    // std::exception reference is recovered; exceptions of other types are ignored.
    std::exception_ptr current = std::current_exception();
    if (!current) return;
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        OnException(e);
    } catch (...) {
    }
}

void TFatalErrorHandler::OnAccessViolation(const std::exception& E) {
    // fetch_add returns the old value, so the first violation counts as 1. Counts 1 to 9 are
    // dumped; the hook is called from 1001 on, each time again.
    int count = gAccessViolationCount.fetch_add(1) + 1;
    if (count < 10) DumpException(E);
    if (count > 1000) {
        if (auto proc = HookCopy(&TFatalState::tooManyAccessViolations)) proc(count);
    }
}

void TFatalErrorHandler::OnOutOfMemoryHandler(const std::exception& E) {
    // Building the report allocates and may fail again when memory is short. Such a failure is
    // swallowed so that the dump and the out-of-memory hook still run. Without a figures hook both
    // pool numbers stay 0.
    try {
        int busy = 0;
        int pending = 0;
        if (auto figures = HookCopy(&TFatalState::poolFigures)) figures(busy, pending);
        DebugPrint(TKWMemoryUsageStatistics::GetAsString(false) + ", Threads: " +
                   IntToStr(GetCurrentProcessThreadCount()) + " (worker threads: " + IntToStr(busy) + " + " +
                   IntToStr(pending) + " pending)");
    } catch (...) {
    }
    DumpException(E);
    if (auto proc = HookCopy(&TFatalState::outOfMemory)) proc();
}

void TFatalErrorHandler::SetOutOfMemoryHandler(TKWOutOfMemoryProc AProc) {
    SetHook(&TFatalState::outOfMemory, std::move(AProc));
}

void TFatalErrorHandler::SetTooManyAccessViolationHandler(TKWTooManyAccessViolationProc AProc) {
    SetHook(&TFatalState::tooManyAccessViolations, std::move(AProc));
}

void TFatalErrorHandler::SetExceptionDumpProc(TKWExceptionDumpProc AProc) {
    SetHook(&TFatalState::dump, std::move(AProc));
}

void TFatalErrorHandler::SetWorkerPoolFiguresProc(TKWWorkerPoolFiguresProc AProc) {
    SetHook(&TFatalState::poolFigures, std::move(AProc));
}

int TFatalErrorHandler::AccessViolationCount() { return gAccessViolationCount.load(); }
void TFatalErrorHandler::ResetAccessViolationCount() { gAccessViolationCount.store(0); }

void TFatalErrorHandler::InstallAccessViolationSignalHandlers() {
    static std::once_flag once;
    // Installing twice would save this handler as the old disposition, and the restored signal
    // would then come back to it instead of ending the process.
    std::call_once(once, [] {
        void* warm[2];
        ::backtrace(warm, 2);  // loads the unwinder now, not inside the handler
        struct sigaction sa {};
        sa.sa_sigaction = AccessViolationSignal;
        // SA_ONSTACK uses the thread's alternate signal stack if it has one; a stack overflow
        // leaves no room to run the handler otherwise.
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGSEGV, &sa, &gOldSegv);
        ::sigaction(SIGBUS, &sa, &gOldBus);
    });
}

}  // namespace kw

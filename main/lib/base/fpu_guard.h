// Floating-point guard of the exported calls.
//
// For the lifetime of the object every floating-point exception is masked on the calling
// thread (x87 control word and SSE MXCSR: invalid, denormal, divide by zero, overflow,
// underflow, inexact), so nothing inside the library traps even when the host unmasked some.
// Destruction puts the caller's whole floating-point environment back: its masks and also its
// status flags, so that a flag the library raised cannot become a deferred x87 trap in the
// host once its own masks are back.
#pragma once

#include <cfenv>

namespace kwlib {

class CFpuGuard {
public:
    CFpuGuard() noexcept;
    ~CFpuGuard();
    CFpuGuard(const CFpuGuard&) = delete;
    CFpuGuard& operator=(const CFpuGuard&) = delete;

private:
    std::fenv_t m_saved;
};

}  // namespace kwlib

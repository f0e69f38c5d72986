#include "main/lib/base/fpu_guard.h"

#include <cstdint>

namespace kwlib {

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The six exception-mask bits: x87 control word bits 0-5, MXCSR bits 7-12.
constexpr uint16_t kX87Masks = 0x003F;
constexpr uint32_t kMxcsrMasks = 0x1F80;

void MaskAllExplicitly() noexcept {
    uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    cw |= kX87Masks;
    asm volatile("fldcw %0" : : "m"(cw));
    uint32_t mxcsr;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    mxcsr |= kMxcsrMasks;
    asm volatile("ldmxcsr %0" : : "m"(mxcsr));
}
#else
void MaskAllExplicitly() noexcept {}
#endif

}  // namespace

CFpuGuard::CFpuGuard() noexcept {
    // Saves the environment, clears the flags and enters non-stop mode.
    std::feholdexcept(&m_saved);
    // feholdexcept leaves the denormal mask to the C library; set every mask bit ourselves.
    MaskAllExplicitly();
}

CFpuGuard::~CFpuGuard() { std::fesetenv(&m_saved); }

}  // namespace kwlib

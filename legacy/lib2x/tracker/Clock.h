#pragma once
// Processor time-stamp counter ticks for the step timings the OSD shows ("%3.3f M", millions);
// a monotonic nanosecond count where the processor has no such counter.
#include <chrono>
#include <cstdint>

namespace ynq {

inline uint64_t ReadTimeStampCounter() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_ia32_rdtsc();
#else
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

inline double MegaTicksSince(uint64_t start) { return double(ReadTimeStampCounter() - start) / 1000000.0; }

} // namespace ynq

/*
 * Keeps one atomic pointer to the clock in use, initially the real one, which Clock() loads on
 * each call and SetClock() swaps.
 */
#include "legacy/lib2x/base/Clock.h"

#include <time.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace ynq {

namespace {

class CRealClock final : public IClock {
public:
  uint64_t TimeStampCounter() override {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    // No counter of its own: monotonic nanoseconds count as ticks.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
#endif
  }
  uint32_t TickCount() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Cut to 32 bits, so the count wraps after about 49.7 days; 2 s and 5,900,000 ns give 2005.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
  }
  std::clock_t ProcessClock() override { return std::clock(); }
};

CRealClock& RealClock() {
  static CRealClock clock;
  return clock;
}

std::atomic<IClock*>& Current() {
  static std::atomic<IClock*> current{&RealClock()};
  return current;
}

} // namespace

IClock& Clock() { return *Current().load(std::memory_order_acquire); }

IClock* SetClock(IClock* clock) {
  // The real clock is reported as null, which this function also accepts as a request for it, so
  // callers can hand the answer straight back.
  IClock* previous = Current().exchange(clock ? clock : &RealClock(), std::memory_order_acq_rel);
  return previous == &RealClock() ? nullptr : previous;
}

} // namespace ynq

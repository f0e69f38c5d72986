/*
 * Serves one process-wide clock through an atomic pointer that does not own its target: null
 * selects a default built on first use, so an installed clock must stay alive until another
 * replaces it.
 */
#include "legacy/lib1x/rules/RuleClock.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace {

class CSystemRuleClock : public CRuleClock {
public:
  // Steady time does not jump when the system date is changed, so the difference of two readings
  // stays a true duration.
  int64_t ProcessMilliseconds() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
  }
  int32_t MinuteOfDay() override {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
      return 0;
    return local.tm_hour * 60 + local.tm_min;
  }

private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

CSystemRuleClock& SystemClock() {
  static CSystemRuleClock clock;
  return clock;
}

std::atomic<CRuleClock*> installed{nullptr};

} // namespace

CRuleClock& GetRuleClock() {
  CRuleClock* clock = installed.load(std::memory_order_acquire);
  return clock ? *clock : SystemClock();
}

CRuleClock* SetRuleClock(CRuleClock* clock) {
  SystemClock(); // the process clock counts from the first use at the latest
  return installed.exchange(clock, std::memory_order_acq_rel);
}

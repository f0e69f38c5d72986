#pragma once
// The clocks the 2.x analytics read for their own timings: the processor's time-stamp counter
// (step timings, shown in millions of ticks), the system tick count in milliseconds and the C
// run-time's processor clock. Frame times never come from here: hosts hand them in.
//
// All three go through one replaceable source, the real clocks by default, so that tests can
// drive timings by hand. Replace it only while no detector runs (the pointer is atomic, the
// replaced source is not copied).
#include <atomic>
#include <cstdint>
#include <ctime>

namespace ynq {

class IClock {
public:
  virtual ~IClock() = default;
  // Ticks that only grow, at a rate of the processor's.
  virtual uint64_t TimeStampCounter() = 0;
  // Milliseconds since an arbitrary start, wrapping at 32 bits as the system's count does.
  virtual uint32_t TickCount() = 0;
  // Processor time of the process, CLOCKS_PER_SEC per second.
  virtual std::clock_t ProcessClock() = 0;
};

// The source now in use; never null.
IClock& Clock();
// Makes `clock` the source (null: the real clocks again); answers the previous one.
IClock* SetClock(IClock* clock);

inline uint64_t ReadTimeStampCounter() { return Clock().TimeStampCounter(); }
inline uint32_t GetTickCount() { return Clock().TickCount(); }
inline std::clock_t ProcessClock() { return Clock().ProcessClock(); }

// Millions of ticks, the unit the timing texts show ("%3.3f M").
inline double TicksInMillions(uint64_t ticks) { return static_cast<double>(ticks) / 1e6; }
// Millions of ticks since `start`, a reading of the counter.
inline double MegaTicksSince(uint64_t start) { return TicksInMillions(ReadTimeStampCounter() - start); }

// A clock that moves only when told: every read of the counter answers the value and then
// advances it by `step` (so that a measured interval is exactly the steps between its reads).
class CManualClock : public IClock {
public:
  uint64_t TimeStampCounter() override { return tsc.fetch_add(step); }
  uint32_t TickCount() override { return ticks.load(); }
  std::clock_t ProcessClock() override { return processor.load(); }

  std::atomic<uint64_t> tsc{0};
  std::atomic<uint64_t> step{0};
  std::atomic<uint32_t> ticks{0};
  std::atomic<std::clock_t> processor{0};
};

// Installs a clock for a scope and puts the previous one back.
class CScopedClock {
public:
  explicit CScopedClock(IClock& clock) : previous_(SetClock(&clock)) {}
  ~CScopedClock() { SetClock(previous_); }
  CScopedClock(const CScopedClock&) = delete;
  CScopedClock& operator=(const CScopedClock&) = delete;

private:
  IClock* previous_;
};

} // namespace ynq

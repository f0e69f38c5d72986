#pragma once
// The clocks the tracked-object rules read besides the frame time: the process clock the no-stopping
// rule times with (milliseconds since the process started) and the time of day of the counter's
// daily reset. By default the steady clock and the local wall clock; a host or test installs its own
// clock for the whole process (one at a time; installing is not meant to race with processing).
#include <cstdint>

class CRuleClock {
public:
  virtual ~CRuleClock() = default;
  virtual int64_t ProcessMilliseconds() = 0;
  // hour x 60 + minute, 0 .. 1439.
  virtual int32_t MinuteOfDay() = 0;
};

CRuleClock& GetRuleClock();
// Null brings back the default; returns the clock installed before.
CRuleClock* SetRuleClock(CRuleClock* clock);

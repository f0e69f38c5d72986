/*
 * Checks that the real clocks move with elapsed and processor time, then that a manual clock
 * answers every read until its scope ends, nested scopes included.
 */
#include "legacy/lib2x/base/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(Lib2xClock, RealClocksAdvanceWithTime) {
  const uint64_t tsc = ynq::ReadTimeStampCounter();
  const uint32_t ticks = ynq::GetTickCount();
  const std::clock_t cpu = ynq::ProcessClock();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // Busy for a while so that processor time passes as well.
  volatile uint64_t sink = 0;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20); std::chrono::steady_clock::now() < until;)
    sink = sink + 1;
  EXPECT_GT(ynq::ReadTimeStampCounter(), tsc);
  // Unsigned subtraction gives the right interval even if the count wraps between the two reads.
  const uint32_t elapsed = ynq::GetTickCount() - ticks;
  // The sleep and the busy loop take at least 50 ms together; 45 leaves room for rounding to whole
  // milliseconds.
  EXPECT_GE(elapsed, 45u);
  EXPECT_LT(elapsed, 5000u);
  EXPECT_GT(ynq::ProcessClock(), cpu);
}

TEST(Lib2xClock, AReplacedClockIsReadUntilItsScopeEnds) {
  ynq::CManualClock manual;
  manual.tsc = 1000;
  manual.step = 250;
  manual.ticks = 0xFFFFFFF0u;
  manual.processor = 77;
  {
    ynq::CScopedClock scope(manual);
    EXPECT_EQ(&ynq::Clock(), &manual);
    const uint64_t a = ynq::ReadTimeStampCounter();
    // Each read answers the value before its step is added: 1000, then 1250, leaving the counter
    // at 1500.
    const uint64_t b = ynq::ReadTimeStampCounter();
    EXPECT_EQ(a, 1000u);
    EXPECT_EQ(b - a, 250u);
    EXPECT_EQ(ynq::GetTickCount(), 0xFFFFFFF0u);
    manual.ticks += 0x20u; // the count wraps as the system's does
    EXPECT_EQ(ynq::GetTickCount(), 0x10u);
    EXPECT_EQ(ynq::ProcessClock(), 77);
    {
      ynq::CManualClock inner;
      ynq::CScopedClock nested(inner);
      EXPECT_EQ(&ynq::Clock(), &inner);
    }
    EXPECT_EQ(&ynq::Clock(), &manual);
  }
  EXPECT_NE(&ynq::Clock(), &manual);
  // The outer scope had saved null for the real clock, and its destructor passed that back to
  // SetClock().
  EXPECT_EQ(ynq::SetClock(nullptr), nullptr); // the real clocks were in use, and stay
  EXPECT_DOUBLE_EQ(ynq::TicksInMillions(2500000), 2.5);
}

} // namespace

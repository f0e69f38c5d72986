/*
 * Records the program's start as UTC time and reads a monotonic nanosecond counter for measuring
 * intervals.
 */
#include "common/KWClocks.h"

#include <ctime>

#include "common/KWUTCTime.h"

namespace kw {

std::atomic<int64_t> ProgramStartTime{GetSystemTimeAsUTCTime()};  // this unit's start-up

int64_t GetPerformanceCounter() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // 2 s and 5 ns give 2000000005.
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t GetPerformanceFrequency() { return 1'000'000'000; }

}  // namespace kw

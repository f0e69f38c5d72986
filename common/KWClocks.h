#pragma once
// Clocks: the start of the program and the system's high-resolution counter.

#include <atomic>
#include <cstdint>

namespace kw {

extern std::atomic<int64_t> ProgramStartTime;  // UTC milliseconds since 1601
// Nanoseconds of the monotonic clock, and their frequency.
int64_t GetPerformanceCounter();
int64_t GetPerformanceFrequency();

}  // namespace kw

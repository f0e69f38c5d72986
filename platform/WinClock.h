#pragma once
// Stand-ins for the Win32 clock routines: tick counts, system time as FILETIME and SYSTEMTIME.
//
// All of them read one replaceable clock source so that tests can drive time by hand; the window
// timers (MainThread.h), and the runtime's TTimer over them, run on its tick count as well.

#include <atomic>
#include <cstdint>

namespace kw {

// 100-nanosecond intervals since 1601-01-01 00:00 UTC, split in two words as the system gives it.
struct FILETIME {
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;

    uint64_t AsUInt64() const { return uint64_t(dwHighDateTime) << 32 | dwLowDateTime; }
    static FILETIME FromUInt64(uint64_t v) { return FILETIME{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)}; }
};

struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;      // 1..12
    uint16_t wDayOfWeek = 0;  // 0 = Sunday
    uint16_t wDay = 0;        // 1..31
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

// Where the clock routines read time. The default reads CLOCK_MONOTONIC and CLOCK_REALTIME.
class IClockSource {
public:
    virtual ~IClockSource() = default;
    // Milliseconds since an arbitrary start, never going back.
    virtual uint64_t TickCount64() = 0;
    // The system time in 100-ns intervals since 1601 (may jump either way).
    virtual uint64_t SystemTimeAsFileTime() = 0;
};

// Installs a clock source (nullptr restores the system clock); returns the previous one.
// The caller keeps ownership and keeps the source alive while installed.
IClockSource* SetClockSource(IClockSource* source);
IClockSource& ClockSource();

uint32_t GetTickCount();
uint64_t GetTickCount64();
void GetSystemTimeAsFileTime(FILETIME& ft);
uint64_t GetSystemTimeAsFileTime64();
void GetSystemTime(SYSTEMTIME& st);

// False for times outside what the system calendar holds (years 1601..30827) or invalid fields.
bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& st);
bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& ft);

// A clock for tests: both times move only when told to.
class TManualClock : public IClockSource {
public:
    explicit TManualClock(uint64_t tick = 1000, uint64_t fileTime = kFileTimeUnixEpoch) : FTick(tick), FFileTime(fileTime) {}
    uint64_t TickCount64() override { return FTick.load(); }
    uint64_t SystemTimeAsFileTime() override { return FFileTime.load(); }
    // Moves both clocks forward by ms milliseconds.
    void Advance(uint64_t ms) {
        FTick += ms;
        FFileTime += ms * 10000;
    }
    void SetTick(uint64_t tick) { FTick = tick; }
    void SetFileTime(uint64_t fileTime) { FFileTime = fileTime; }

private:
    std::atomic<uint64_t> FTick;
    std::atomic<uint64_t> FFileTime;
};

// Installs a clock for the lifetime of this object (tests).
class TScopedClock {
public:
    explicit TScopedClock(IClockSource& source) : FPrevious(SetClockSource(&source)) {}
    ~TScopedClock() { SetClockSource(FPrevious); }
    TScopedClock(const TScopedClock&) = delete;
    TScopedClock& operator=(const TScopedClock&) = delete;

private:
    IClockSource* FPrevious;
};

}  // namespace kw

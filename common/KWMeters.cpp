/*
 * Measures rates and averages over a sliding window of timestamped samples, and extends the 32-bit
 * tick to 64 bits. Adding a sample stamps it with the current tick, drops what has left the window
 * and keeps a running sum in step with the queue. Public methods take the object's mutex, and the
 * helpers ending in Locked expect it to be held already, because std::mutex cannot be locked twice
 * by one thread. Ages are unsigned differences of ticks, which stay right across the wrap.
 */
#include "common/KWMeters.h"

#include <cmath>
#include <limits>

#include "platform/WinClock.h"

namespace kw {

namespace {

// Where the window of a new or reset speed meter starts: ten minutes back.
constexpr uint32_t kSentinelAge = 600000;

}  // namespace

// --- TKWSpeedMeter ---

TKWSpeedMeter::TKWSpeedMeter(uint32_t AMeasuringIntervalInMilliSecs) : FInterval(AMeasuringIntervalInMilliSecs) {
    // No lock is needed, as no other thread can know the object yet.
    ResetLocked();
}

// Leaves exactly one sample, because AddLocked reads front() and back() without checking for an
// empty queue. FLastRate is kept, so GetValue still returns the old rate until the next sample.
void TKWSpeedMeter::ResetLocked() {
    FSamples.clear();
    FSamples.push_back({GetTickCount() - kSentinelAge, 0});
    FWholeSum = 0;
    FInexact = 0;
}

namespace {

// Whole amounts add up exactly in a double as long as their total stays within 2^53. One amount
// is at most 2^32, so the 64-bit sum cannot wrap with any number of samples a memory holds.
constexpr double kExactLimit = 9007199254740992.0;
// NaN fails the comparisons and so counts as inexact. Count and Uncount must use this same test,
// or a sample would enter one counter and leave the other.
bool IsWholeAmount(double AValue) { return AValue >= 0 && AValue <= 4294967296.0 && std::trunc(AValue) == AValue; }

}  // namespace

void TKWSpeedMeter::Count(double AValue) {
    if (IsWholeAmount(AValue)) FWholeSum += static_cast<uint64_t>(AValue);
    else ++FInexact;
}

void TKWSpeedMeter::Uncount(double AValue) {
    if (IsWholeAmount(AValue)) FWholeSum -= static_cast<uint64_t>(AValue);
    else --FInexact;
}

double TKWSpeedMeter::CountedSum() const {
    if (FInexact == 0 && FWholeSum <= static_cast<uint64_t>(kExactLimit)) return static_cast<double>(FWholeSum);
    // The amounts in the order they came, as a plain sum does it.
    double sum = 0;
    for (size_t i = 1; i < FSamples.size(); ++i) sum += FSamples[i].Value;
    return sum;
}

double TKWSpeedMeter::AddLocked(double AValue) {
    uint32_t t = GetTickCount();
    // Zero is reserved for "never added", so a first sample at tick 0 is recorded as one
    // millisecond earlier.
    if (FFirstTick == 0) FFirstTick = t != 0 ? t : 0xFFFFFFFFu;
    if (FSamples.back().Tick == t) ++t;  // two samples of one millisecond keep distinct ticks
    // A sample exactly FInterval old is dropped as well. The loop stops at one sample, which then
    // marks the start of the window however old it is.
    while (FSamples.size() >= 2 && t - FSamples.front().Tick >= FInterval) {
        FSamples.pop_front();
        // The new oldest sample only marks the start of the window now.
        Uncount(FSamples.front().Value);
    }
    FSamples.push_back({t, AValue});
    Count(AValue);
    uint32_t elapsed = t - FSamples.front().Tick;
    if (elapsed < 1) elapsed = 1;
    // With an interval of 1000 and 100 added every 100 ms, the oldest kept sample is 900 ms back
    // and nine amounts count: 1000 x 900 / 900 = 1000 per second. Right after a reset the same 100
    // is spread over 600000 ms and gives about 0.17.
    FLastRate = 1000.0 * CountedSum() / elapsed;
    return FLastRate;
}

double TKWSpeedMeter::Add(double AValue) {
    std::lock_guard<std::mutex> g(FLock);
    return AddLocked(AValue);
}

double TKWSpeedMeter::Test(double AValue) {
    std::lock_guard<std::mutex> g(FLock);
    double rate = AddLocked(AValue);
    // The amount must leave the sum before its sample is removed. FLastRate is not put back, so
    // GetValue returns the trial rate afterwards.
    Uncount(FSamples.back().Value);
    FSamples.pop_back();
    return rate;
}

double TKWSpeedMeter::GetValue() {
    std::lock_guard<std::mutex> g(FLock);
    return FLastRate;
}

bool TKWSpeedMeter::IsValid() {
    std::lock_guard<std::mutex> g(FLock);
    return FFirstTick != 0 && GetTickCount() - FFirstTick > 3000;
}

void TKWSpeedMeter::Reset() {
    std::lock_guard<std::mutex> g(FLock);
    ResetLocked();
}

// --- TKWMovingAverageMeter ---

void TKWMovingAverageMeter::DropExpiredLocked() {
    const uint32_t now = GetTickCount();
    // Here a sample exactly FInterval old still counts, unlike in the speed meter.
    while (!FSamples.empty() && now - FSamples.front().Tick > FInterval) {
        FSum -= FSamples.front().Value;
        FSamples.pop_front();
    }
}

void TKWMovingAverageMeter::Add(double AValue) {
    // Out-of-range values are clamped instead of being converted with undefined results.
    double scaled = std::trunc(AValue * 16384.0);
    int64_t v;
    // A NaN is stored as 0 but still counts as a sample in the average.
    if (std::isnan(scaled)) v = 0;
    else if (scaled >= 9.2e18) v = std::numeric_limits<int64_t>::max() / 1024;
    else if (scaled <= -9.2e18) v = std::numeric_limits<int64_t>::min() / 1024;
    else v = static_cast<int64_t>(scaled);
    std::lock_guard<std::mutex> g(FLock);
    // The tick is read under the lock, so samples enter the queue in the order of their ticks and
    // expiry can stop at the first young one.
    FSamples.push_back({GetTickCount(), v});
    FSum += v;
    DropExpiredLocked();
}

double TKWMovingAverageMeter::GetAverage() {
    std::lock_guard<std::mutex> g(FLock);
    DropExpiredLocked();
    if (FSamples.empty()) return 0;
    return static_cast<double>(FSum) / static_cast<double>(FSamples.size()) / 16384.0;
}

// Scans the whole window on each call; an empty window gives 0, the same as a real extreme of 0.
double TKWMovingAverageMeter::Extreme(bool AMax) {
    std::lock_guard<std::mutex> g(FLock);
    DropExpiredLocked();
    if (FSamples.empty()) return 0;
    int64_t m = FSamples.front().Value;
    for (const TSample& s : FSamples) m = AMax ? std::max(m, s.Value) : std::min(m, s.Value);
    return static_cast<double>(m) / 16384.0;
}

double TKWMovingAverageMeter::GetMax() { return Extreme(true); }
double TKWMovingAverageMeter::GetMin() { return Extreme(false); }

// --- TKWAverageSpeedMeter ---

TKWAverageSpeedMeter::TKWAverageSpeedMeter(uint32_t AMeasuringIntervalInMilliSecs)
    : FInterval(AMeasuringIntervalInMilliSecs > 0 ? AMeasuringIntervalInMilliSecs : 1),
      FMaxCount(AMeasuringIntervalInMilliSecs / 32 + 1) {}

void TKWAverageSpeedMeter::PurgeLocked(uint32_t ANow) {
    while (!FItems.empty()) {
        // A bucket leaves when it is too old or when there are too many; an interval of 1000
        // allows 1000 / 32 + 1 = 32. The first one to leave shows that the window has been filled,
        // which ends the initial phase.
        if (FItems.size() <= FMaxCount && ANow - FItems.front().Tick <= FInterval) break;
        FSum -= FItems.front().Amount;
        FItems.pop_front();
        FPhase = mpRunning;
    }
}

void TKWAverageSpeedMeter::Add(int32_t AValue) {
    std::lock_guard<std::mutex> g(FLock);
    FSum += AValue;
    const uint32_t now = GetTickCount();
    // Clears the low five bits, so ticks 992 to 1023 share the bucket 992 and a bucket's stamp
    // lies up to 31 ms before its amounts.
    const uint32_t bucket = now & ~uint32_t(31);
    if (!FItems.empty() && FItems.back().Tick == bucket) {
        FItems.back().Amount += AValue;
    } else {
        FItems.push_back({bucket, AValue});
        PurgeLocked(now);
    }
}

double TKWAverageSpeedMeter::GetAverageSpeedInSec() {
    std::lock_guard<std::mutex> g(FLock);
    // Purging on reads too lets the speed fall to 0 when nothing is added any more.
    PurgeLocked(GetTickCount());
    // Divides by the full interval, not by the time the buckets span: 30 buckets of 64 within 1000
    // ms give 1920. The constructor raises an interval of 0 to 1, so this cannot divide by zero.
    return FPhase == mpRunning ? static_cast<double>(FSum) * 1000.0 / FInterval : 0.0;
}

bool TKWAverageSpeedMeter::IsInitializing() {
    std::lock_guard<std::mutex> g(FLock);
    return FPhase == mpInitializing;
}

int TKWAverageSpeedMeter::GetCount() {
    std::lock_guard<std::mutex> g(FLock);
    return static_cast<int>(FItems.size());
}

void TKWAverageSpeedMeter::Reset() {
    std::lock_guard<std::mutex> g(FLock);
    FSum = 0;
    FItems.clear();
    FPhase = mpInitializing;
}

// --- TKWTickCount64 ---

namespace {

struct TTick64State {
    std::mutex Lock;
    uint32_t LastTick = GetTickCount();
    uint64_t Wraps = 0;
};

// The state is created on first use, which C++ makes thread-safe, so it is ready even for callers
// that run during static initialization.
TTick64State& Tick64() {
    static TTick64State state;
    return state;
}

}  // namespace

void TKWTickCount64::InitTickCount64() {
    TTick64State& s = Tick64();
    std::lock_guard<std::mutex> g(s.Lock);
    s.LastTick = GetTickCount();
    s.Wraps = 0;
}

uint64_t TKWTickCount64::GetTickCount64() {
    TTick64State& s = Tick64();
    std::lock_guard<std::mutex> g(s.Lock);
    // Read under the lock: otherwise a thread holding an older tick could arrive after a newer one
    // was stored, and its smaller value would be taken for a wrap.
    const uint32_t tick = GetTickCount();
    // Going from 0xFFFFFF00 to 0x100 raises Wraps to 1 and the result is 0x100000100. An equal
    // tick is not a wrap.
    if (tick < s.LastTick) ++s.Wraps;
    s.LastTick = tick;
    return s.Wraps << 32 | tick;
}

uint64_t GetKWTickCount64() { return TKWTickCount64::GetTickCount64(); }

}  // namespace kw

#pragma once
// Rate meters over a sliding time window and the 64-bit tick count over the 32-bit system tick.
//
// The meters read the 32-bit tick (GetTickCount of the clock source) and do their tick arithmetic
// modulo 2^32, so they keep working across its wrap.

#include <cstdint>
#include <deque>
#include <mutex>

#include "common/KWClasses.h"

namespace kw {

// Amount per second over the last interval: the oldest kept sample only marks where the window
// starts, its own amount does not count.
//
// An add costs O(1): the amounts after the oldest kept sample are kept as a running sum. The sum
// is exact (and so equal to adding the window up sample by sample) while every amount in the
// window is a whole number from 0 to 2^32 and their total is at most 2^53; otherwise (a fraction,
// a negative amount) the window is added up sample by sample while such an amount is in it.
class TKWSpeedMeter {
public:
    explicit TKWSpeedMeter(uint32_t AMeasuringIntervalInMilliSecs);
    // Adds a sample and returns the new rate.
    double Add(double AValue);
    // The rate as if AValue were added, without keeping it (old samples still expire).
    double Test(double AValue);
    double GetValue();
    // A first sample was added more than 3000 ms ago.
    bool IsValid();
    // Back to the starting sample; the time of the very first sample stays.
    void Reset();

private:
    struct TSample {
        uint32_t Tick;
        double Value;
    };
    double AddLocked(double AValue);
    void ResetLocked();
    // The sample enters (or leaves) the counted part of the window.
    void Count(double AValue);
    void Uncount(double AValue);
    double CountedSum() const;

    std::mutex FLock;
    uint32_t FInterval;
    std::deque<TSample> FSamples;
    // Of the samples after the oldest: the sum of the whole amounts, and how many amounts are not
    // whole (or out of range), which are then summed one by one.
    uint64_t FWholeSum = 0;
    size_t FInexact = 0;
    double FLastRate = 0;
    uint32_t FFirstTick = 0;  // 0 = never added
};

// Average, maximum and minimum of the values added within the last interval.
class TKWMovingAverageMeter {
public:
    explicit TKWMovingAverageMeter(uint32_t AMeasuringIntervalInMilliSecs) : FInterval(AMeasuringIntervalInMilliSecs) {}
    void Add(double AValue);
    double GetAverage();
    double GetMax();
    double GetMin();

private:
    struct TSample {
        uint32_t Tick;
        int64_t Value;  // value x 16384
    };
    void DropExpiredLocked();
    double Extreme(bool AMax);

    std::mutex FLock;
    uint32_t FInterval;
    std::deque<TSample> FSamples;
    int64_t FSum = 0;
};

class IKWAverageSpeedMeter : public virtual IInterface {
public:
    KW_IID("{07521804-7B56-4EFF-9B58-A90B21DD7C7A}");
    virtual double GetAverageSpeedInSec() = 0;
    virtual void Add(int32_t AValue) = 0;
};
using IKWAverageSpeedMeterPtr = IPtr<IKWAverageSpeedMeter>;

// Amount per second over the interval, in 32 ms buckets; reports 0 until it has seen a whole interval.
class TKWAverageSpeedMeter : public TKWInterfacedObject, public IKWAverageSpeedMeter {
    KW_INTERFACES(TKWInterfacedObject, IKWAverageSpeedMeter)
public:
    enum TPhase { mpInitializing, mpRunning };

    explicit TKWAverageSpeedMeter(uint32_t AMeasuringIntervalInMilliSecs);
    double GetAverageSpeedInSec() override;
    void Add(int32_t AValue) override;
    bool IsInitializing();
    int GetCount();
    void Reset();

private:
    struct TDataItem {
        uint32_t Tick;
        int64_t Amount;  // a bucket's sum; wide so that many large amounts cannot overflow it
    };
    void PurgeLocked(uint32_t ANow);

    std::mutex FLock;
    TPhase FPhase = mpInitializing;
    uint32_t FInterval;
    size_t FMaxCount;
    std::deque<TDataItem> FItems;
    int64_t FSum = 0;
};

// A tick count that survives the 49.7-day wrap of the 32-bit tick, as long as it is read at
// least once per wrap.
class TKWTickCount64 {
public:
    // Starts counting from the current 32-bit tick with no wraps.
    static void InitTickCount64();
    // Wraps x 2^32 + the current 32-bit tick.
    static uint64_t GetTickCount64();
};

// TKWTickCount64::GetTickCount64 (the unit's plain function; the name differs from the clock
// source's own 64-bit tick).
uint64_t GetKWTickCount64();

}  // namespace kw

// lpprof::CProfiler_ENABLED: how long named steps take, in milliseconds relative to the
// profiler's construction. A base of the plate reader engine (its stages time themselves under
// their method names) and of the object tracker (which uses the millisecond tick). One record a
// step name (at most 199 characters, compared exactly), in order of first start; records go only
// with Clear. Times come from a monotonic clock (a stand-in clock can be given for tests). No lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kwlib::lpprof {

class CProfiler_ENABLED {
public:
    using Clock = int32_t (*)();
    static constexpr std::size_t kMaxName = 199;

    // Milliseconds of a monotonic clock (wrapping at 2^31).
    static int32_t SteadyClockMs();

    explicit CProfiler_ENABLED(Clock clock = &SteadyClockMs);
    CProfiler_ENABLED(const CProfiler_ENABLED&) = delete;
    CProfiler_ENABLED& operator=(const CProfiler_ENABLED&) = delete;

    void Start(const char* name);
    // Completes a run of the named step; a name without record does nothing.
    void Stop(const char* name);
    // The record at index: name, total, average, runs, last; past the table only the name is
    // set, to empty. A record never stopped has the average 0.
    void GetRecord(uint32_t index, std::string& name, uint32_t& total, uint32_t& average, uint32_t& runs,
                   uint32_t& last) const;
    uint32_t GetRecordCount() const noexcept { return static_cast<uint32_t>(records_.size()); }
    uint32_t GetRunCount(const char* name) const;
    uint32_t GetTotalTime(const char* name) const;
    uint32_t GetAverageTime(const char* name) const;
    uint32_t GetLastTime(const char* name) const;
    uint32_t GetMaxTime(const char* name) const;
    int32_t GetElapsed() const { return clock_() - startClock_; }
    void Clear() noexcept { records_.clear(); }
    // The system's millisecond tick as a 32-bit count (wrapping after about 49 days), widened.
    static uint64_t GetTickMs();
    // "name\t; run count\t; ..." then one line a record that completed a run, CR LF between.
    void WriteReport(const char* path) const;

private:
    struct Record {
        std::string name;
        uint32_t runs = 0;
        uint32_t total = 0;
        uint32_t max = 0;
        uint32_t start = 0;
        uint32_t last = 0;
    };
    const Record* Find(const char* name) const;
    Record* Find(const char* name);
    uint32_t Field(const char* name, uint32_t Record::*field) const;

    std::vector<Record> records_;
    Clock clock_;
    int32_t startClock_;
};

}  // namespace kwlib::lpprof

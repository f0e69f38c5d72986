/*
 * Keeps a table of named steps: Start finds or appends a step's record and stamps it, Stop turns
 * the stamp into a duration and folds it into the record's sums, and the getters and the report
 * read those sums. Lookups by name scan the table from the front, so their cost grows with the
 * number of distinct names. A pointer from Find holds only until the table next grows or is
 * cleared.
 */
#include "main/lib/lpr/lpprofiler.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace kwlib::lpprof {

namespace {

std::string Truncated(const char* name) {
    // strnlen stops at the limit, so a longer name is never read past it. Null becomes the empty
    // name and so shares a record with "".
    return name ? std::string(name, strnlen(name, CProfiler_ENABLED::kMaxName)) : std::string();
}

uint64_t MonotonicMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

int32_t CProfiler_ENABLED::SteadyClockMs() { return static_cast<int32_t>(MonotonicMs() & 0x7FFFFFFF); }

uint64_t CProfiler_ENABLED::GetTickMs() { return MonotonicMs() & 0xFFFFFFFFu; }

// startClock_ calls clock_, which works because the class declares clock_ first; a null clock
// falls back to the steady one.
CProfiler_ENABLED::CProfiler_ENABLED(Clock clock) : clock_(clock ? clock : &SteadyClockMs), startClock_(clock_()) {}

const CProfiler_ENABLED::Record* CProfiler_ENABLED::Find(const char* name) const {
    const std::string key = Truncated(name);
    for (const Record& r : records_)
        if (r.name == key) return &r;
    return nullptr;
}

CProfiler_ENABLED::Record* CProfiler_ENABLED::Find(const char* name) {
    return const_cast<Record*>(static_cast<const CProfiler_ENABLED*>(this)->Find(name));
}

void CProfiler_ENABLED::Start(const char* name) {
    Record* r = Find(name);
    if (!r) {
        records_.push_back(Record{Truncated(name)});
        r = &records_.back();
    }
    // A step has one stamp, so runs of the same name cannot nest.
    r->start = static_cast<uint32_t>(clock_() - startClock_);
}

void CProfiler_ENABLED::Stop(const char* name) {
    // Read before the lookup, so that the scan is not counted in the step's time.
    const int32_t t = clock_();
    Record* r = Find(name);
    if (!r) return;
    const uint32_t duration = static_cast<uint32_t>(t - startClock_) - r->start;
    ++r->runs;
    r->total += duration;
    r->last = duration;
    if (duration > r->max) r->max = duration;
}

void CProfiler_ENABLED::GetRecord(uint32_t index, std::string& name, uint32_t& total, uint32_t& average,
                                  uint32_t& runs, uint32_t& last) const {
    if (index >= records_.size()) {
        name.clear();
        return;
    }
    const Record& r = records_[index];
    name = r.name;
    total = r.total;
    average = r.runs ? r.total / r.runs : 0;
    runs = r.runs;
    last = r.last;
}

// The member pointer lets four getters share one lookup; an unknown name gives 0, like a step that
// never completed.
uint32_t CProfiler_ENABLED::Field(const char* name, uint32_t Record::*field) const {
    const Record* r = Find(name);
    return r ? r->*field : 0;
}

uint32_t CProfiler_ENABLED::GetRunCount(const char* name) const { return Field(name, &Record::runs); }
uint32_t CProfiler_ENABLED::GetTotalTime(const char* name) const { return Field(name, &Record::total); }
uint32_t CProfiler_ENABLED::GetLastTime(const char* name) const { return Field(name, &Record::last); }
uint32_t CProfiler_ENABLED::GetMaxTime(const char* name) const { return Field(name, &Record::max); }
uint32_t CProfiler_ENABLED::GetAverageTime(const char* name) const {
    const uint32_t runs = GetRunCount(name);
    return runs ? GetTotalTime(name) / runs : 0;
}

void CProfiler_ENABLED::WriteReport(const char* path) const {
    FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f) return;
    std::fputs("name\t; run count\t; total time (ms)\t; avg time (ms)\t; max time (ms)\r\n", f);
    for (std::size_t i = 0; i < records_.size(); ++i) {
        const Record& r = records_[i];
        if (r.runs == 0) continue;
        std::fprintf(f, "%s\t; %u\t; %u\t; %u\t; %u", r.name.c_str(), r.runs, r.total, r.total / r.runs, r.max);
        // The line end depends on whether another record follows in the table, not on whether that
        // record will be printed.
        if (i + 1 < records_.size()) std::fputs("\r\n", f);
    }
    std::fclose(f);
}

}  // namespace kwlib::lpprof

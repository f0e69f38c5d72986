#pragma once
// Timing of named stages: each Start/Stop pair of a label adds one run to the label's totals in
// run-time milliseconds and processor cycles (both from the platform layer, where tests replace
// them), and the table is written as a semicolon-separated file. Not thread-safe: one thread uses
// a profiler.
#include <cstdint>

namespace NBase {

class CProfiler {
public:
  static constexpr int kMaxLabel = 199;

  CProfiler();
  CProfiler(const CProfiler&) = delete;
  CProfiler& operator=(const CProfiler&) = delete;
  ~CProfiler();

  // Labels are cut to 199 characters and compared byte by byte.
  void Start(const char* label);
  // A label never started is ignored.
  void Stop(const char* label);
  // Writes the header and one row per label with runs, rows separated by "\r\n"; a path that
  // cannot be opened writes nothing.
  void SaveToFile(const char* path) const;

  struct TEntry {
    char label[kMaxLabel + 1];
    int runs;
    int64_t totalTime;
    int64_t startTime;
    uint64_t totalCycles;
    uint64_t startCycles;
    uint64_t minCycles;
  };
  int Count() const { return table_->count; }
  const TEntry& Entry(int i) const { return table_->entries[i]; }

private:
  struct TTable {
    int capacity;
    int count;
    TEntry* entries;
  };
  TEntry* Find(const char* label) const;

  TTable* table_;
};

} // namespace NBase

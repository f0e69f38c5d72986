/*
 * Keeps a growing table with one entry per label, where a start notes the two clocks and a stop
 * adds the difference to the entry's totals. Labels are found by a linear search, and saving turns
 * the entries with runs into rows in the order in which they were first started.
 */
#include "legacy/lib1x/base/Profiler.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "legacy/lib1x/platform/Kernel.h"

namespace NBase {

namespace {

constexpr int kGrowth = 100;
constexpr uint64_t kNoMinimum = ~uint64_t{0};

} // namespace

CProfiler::CProfiler() : table_(new TTable{0, 0, nullptr}) {}

CProfiler::~CProfiler() {
  std::free(table_->entries);
  delete table_;
}

// The key is cut and zero-filled just as Start stores labels, so two labels that differ only after
// 199 characters share an entry. The pointer returned is good until Start next grows the table.
CProfiler::TEntry* CProfiler::Find(const char* label) const {
  char key[kMaxLabel + 1] = {};
  std::strncpy(key, label, kMaxLabel);
  for (int i = 0; i < table_->count; ++i)
    if (std::strcmp(table_->entries[i].label, key) == 0)
      return &table_->entries[i];
  return nullptr;
}

void CProfiler::Start(const char* label) {
  TEntry* entry = Find(label);
  if (entry == nullptr) {
    if (table_->count == table_->capacity) {
      const int capacity = table_->capacity + kGrowth;
      // On failure realloc leaves the old block in place, so the table is changed only after the
      // check and stays whole when bad_alloc is thrown.
      auto* grown = static_cast<TEntry*>(std::realloc(table_->entries, sizeof(TEntry) * static_cast<size_t>(capacity)));
      if (grown == nullptr)
        throw std::bad_alloc();
      table_->entries = grown;
      table_->capacity = capacity;
    }
    entry = &table_->entries[table_->count++];
    std::memset(entry, 0, sizeof *entry);
    std::strncpy(entry->label, label, kMaxLabel);
    entry->minCycles = kNoMinimum;
  }
  // The clocks are read last, so the search and any growth of the table are not counted; Stop
  // reads them first for the same reason.
  entry->startTime = static_cast<int64_t>(RunTimeMilliseconds());
  entry->startCycles = CycleCounter();
}

void CProfiler::Stop(const char* label) {
  const int64_t now = static_cast<int64_t>(RunTimeMilliseconds());
  const uint64_t cycles = CycleCounter();
  TEntry* entry = Find(label);
  if (entry == nullptr)
    return;
  const uint64_t elapsed = cycles - entry->startCycles;
  entry->totalTime += now - entry->startTime;
  entry->totalCycles += elapsed;
  entry->runs += 1;
  if (entry->minCycles == kNoMinimum || elapsed < entry->minCycles)
    entry->minCycles = elapsed;
}

void CProfiler::SaveToFile(const char* path) const {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr)
    return;
  std::fputs("name; run count; total time (ms); avg time (ms); min cycles; total cycles; avg cycles\r\n", file);
  for (int i = 0; i < table_->count; ++i) {
    const TEntry& e = table_->entries[i];
    // Also keeps the averages below from dividing by zero.
    if (e.runs == 0)
      continue;
    // The time columns are run-time clock ticks of one millisecond. The row is written whole: cut to
    // a fixed width, a long label would push its figures off the row.
    const int64_t values[] = {e.totalTime * 1000 / 1000, e.totalTime * 1000 / (static_cast<int64_t>(e.runs) * 1000),
                              static_cast<int64_t>(e.minCycles), static_cast<int64_t>(e.totalCycles),
                              static_cast<int64_t>(e.totalCycles / static_cast<uint64_t>(e.runs))};
    std::string row = e.label;
    row += "; " + std::to_string(e.runs);
    for (int64_t v : values) {
      char number[32];
      std::snprintf(number, sizeof number, "; %" PRId64, v);
      row += number;
    }
    std::fputs(row.c_str(), file);
    // Depends on whether another entry follows, not on whether that entry will get a row.
    if (i + 1 < table_->count)
      std::fputs("\r\n", file);
  }
  std::fclose(file);
}

} // namespace NBase

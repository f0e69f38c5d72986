/*
 * Keeps a header and a bounded queue of lines for each table, with access under that table's own
 * lock, and finds tables by name in one process-wide registry. Text enters through
 * TTextRecord::Set, which cuts it to the record size, and leaves through GetText, which joins it
 * again. Each table's own flag decides whether text passes; the registry sets that flag.
 */
#include "legacy/lib1x/base/StringTable.h"

#include <cstring>

#include "legacy/lib1x/base/SwitchedRegistry.h"

namespace NBase {

namespace {

// Made on first use (library start makes it) and never deleted: tables outlive library end.
TSwitchedRegistry<CStringTable>& Registry() {
  static auto* registry = new TSwitchedRegistry<CStringTable>();
  return *registry;
}

} // namespace

void CStringTable::TTextRecord::Set(const char* value) {
  // strncpy writes no terminator when value has 511 characters or more; the cleared last byte ends
  // the text then. A null value leaves the text empty.
  std::memset(text, 0, sizeof text);
  if (value)
    std::strncpy(text, value, kMaxText);
}

CStringTable::CStringTable(int lineLimit, int /*second*/) : lineLimit_(lineLimit) {}

CStringTable::CStringTable(const CStringTable& other) : CMutex(), lineLimit_(0) {
  CSyncLock lock(const_cast<CStringTable*>(&other));
  enabled_ = other.enabled_;
  lineLimit_ = other.lineLimit_;
  header_ = other.header_;
  lines_ = other.lines_;
}

CStringTable& CStringTable::operator=(const CStringTable& other) {
  if (this == &other)
    return *this;
  // The copy takes and releases other's lock before this table's is taken. Two threads running a =
  // b and b = a therefore never hold one lock while waiting for the other.
  CStringTable copy(other);
  CSyncLock lock(this);
  enabled_ = copy.enabled_;
  lineLimit_ = copy.lineLimit_;
  header_ = copy.header_;
  lines_ = std::move(copy.lines_);
  return *this;
}

void CStringTable::SetEnabled(bool enabled) {
  CSyncLock lock(this);
  enabled_ = enabled;
}

bool CStringTable::IsEnabled() {
  CSyncLock lock(this);
  return enabled_;
}

void CStringTable::SetHeader(const char* text) {
  CSyncLock lock(this);
  if (enabled_)
    header_.Set(text);
}

void CStringTable::AddLine(const char* text) {
  CSyncLock lock(this);
  if (!enabled_)
    return;
  lines_.emplace_back().Set(text);
  // With a limit of 10 the eleventh line pushes out the first. The signed comparison keeps a
  // negative limit from turning into a huge unsigned one.
  if (static_cast<int64_t>(lines_.size()) > lineLimit_)
    lines_.pop_front();
}

void CStringTable::ClearLines() {
  CSyncLock lock(this);
  if (enabled_)
    lines_.clear();
}

void CStringTable::SetLineLimit(int lineLimit) {
  CSyncLock lock(this);
  if (enabled_)
    lineLimit_ = lineLimit;
}

void CStringTable::GetText(std::string& out) {
  CSyncLock lock(this);
  if (!enabled_)
    return;
  out = header_.text;
  for (const TTextRecord& line : lines_)
    out += line.text;
}

CStringTable* GetStringTable(const std::string& name) { return Registry().Get(name, 10, 10); }

bool IsStringTableEnabled() { return Registry().IsEnabled(); }

void EnableStringTables(bool enabled) { Registry().Enable(enabled); }

} // namespace NBase

#pragma once
// String tables: small thread-safe blocks of diagnostic text (a header and the most recent lines)
// that detectors write and read back whole for on-screen display, and the process-wide registry of
// named tables with its on/off switch. While a table is off, writing and reading it do nothing.
//
// Locks: every table operation holds the table's own mutex. The registry mutex is held while a
// table is looked up or made and while all tables are switched; it is taken before a table's
// mutex, never while one is held.
#include <deque>
#include <string>

#include "legacy/lib1x/base/Sync.h"

namespace NBase {

class CStringTable : public CMutex {
public:
  static constexpr int kMaxText = 511;

  // The second number is kept for the constructor's form only; nothing uses it.
  CStringTable(int lineLimit, int second);
  // Copies everything but the lock state: the copy has a free mutex of its own.
  CStringTable(const CStringTable& other);
  CStringTable& operator=(const CStringTable& other);

  void SetEnabled(bool enabled);
  bool IsEnabled();
  // Texts are cut to 511 characters. Each does nothing while the table is off.
  void SetHeader(const char* text);
  // Appends a line; the oldest goes when more than the line limit are held.
  void AddLine(const char* text);
  void ClearLines();
  // Takes effect at the next AddLine.
  void SetLineLimit(int lineLimit);
  // The header, then the lines oldest first, without separators; out unchanged while off.
  void GetText(std::string& out);

private:
  struct TTextRecord {
    char text[kMaxText + 1] = {};
    void Set(const char* value);
  };
  bool enabled_ = true;
  int lineLimit_;
  TTextRecord header_;
  std::deque<TTextRecord> lines_;
};

// The table of that name, made (10 lines) when missing and switched after the registry's switch;
// its address stays valid to the end of the process.
CStringTable* GetStringTable(const std::string& name);
// The registry's switch, read without a lock: writers test it before they format anything.
bool IsStringTableEnabled();
// Sets the switch and every registered table.
void EnableStringTables(bool enabled);

} // namespace NBase

// The process-wide key-name table: every property-tree key is the id of its name here. Ids 0-688
// are the built-in names, 689 stays empty, names met at run time get 690 onwards. The table grows
// past its first 790 entries up to kMaxTokens ids; ids are never reused, and once the cap is
// reached a new name is refused with -1 (and an ERROR line).
#pragma once

#include <map>
#include <vector>

#include "legacy/lib2x/base/Synchron.h"

namespace ynq {

class CTokenContainer {
public:
  static constexpr int kBuiltIn = 689;
  static constexpr int kFirstAdded = 690;
  static constexpr int kInitialEntries = 790;
  static constexpr int kMaxTokens = 65536;
  static constexpr int kUnnamed = -2;
  static constexpr int kRefused = -1;

  CTokenContainer();
  virtual ~CTokenContainer();
  CTokenContainer(const CTokenContainer&) = delete;
  CTokenContainer& operator=(const CTokenContainer&) = delete;

  // The id of the name (length 0: zero-terminated), added when new; -2 for an empty name.
  int FindOrAddToken(const char* name, int length = 0);
  // 0 for -2, for unused ids and (with an ERROR line) for ids past the table.
  int GetTokenLength(int id) const;
  // "" for -2 and for ids without a name.
  const char* GetTokenName(int id) const;

  // The one table of the process.
  static CTokenContainer& Instance();

private:
  struct Entry {
    const char* name = nullptr;
    int length = 0;
  };
  struct Key {
    const char* name;
    int length;
  };
  struct Less {
    bool operator()(const Key& a, const Key& b) const;
  };

  CRWMutex m_lock;
  std::vector<Entry> m_entries;
  std::map<Key, int, Less> m_index;
  int m_next = kFirstAdded;
};

} // namespace ynq

#pragma once
// One value per 64-bit object id, with a time stamp per id and a common time-out that the owner
// applies (the map itself never expires anything). Ids order as unsigned 64-bit numbers, the order
// every detector visits figures in. No lock of its own: the owner's lock guards it.
#include <cstdint>
#include <map>

#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/tracker/Console.h"

namespace NBase {

template <class T>
class TimerMap {
public:
  bool Contains(uint64_t id) const { return values.count(id) != 0; }

  // An absent id prints "not id in map = <low 32 bits>" and raises ERange "not id in map".
  T& Get(uint64_t id) {
    auto it = values.find(id);
    if (it == values.end()) {
      ConsolePrintf("not id in map = %d\n", static_cast<int>(static_cast<uint32_t>(id)));
      throw ERange(TSourceLocation::At("TimerMap_Impl", 70), "not id in map");
    }
    return it->second;
  }
  // The same without the printed line.
  const T& Get(uint64_t id) const {
    auto it = values.find(id);
    if (it == values.end())
      throw ERange(TSourceLocation::At("TimerMap_Impl", 79), "not id in map");
    return it->second;
  }

  // A present id keeps its value and time.
  void Add(uint64_t id, const T& value) {
    if (values.emplace(id, value).second)
      times[id] = 0;
  }
  void Remove(uint64_t id) {
    times.erase(id);
    values.erase(id);
  }

  int64_t timeout = 1000;
  std::map<uint64_t, T> values;
  std::map<uint64_t, int64_t> times;
};

} // namespace NBase

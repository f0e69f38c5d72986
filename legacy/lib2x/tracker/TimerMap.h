#pragma once
// Values by 64-bit ID with an age each: Tick ages every entry and forgets those whose age
// reaches the time-out. The tracker keeps its figures in one (a figure no longer refreshed goes
// after the time-out), detectors their per-figure state. No lock: the owner's covers it.
#include <cstdint>
#include <map>

#include "legacy/lib2x/base/Exception.h"

namespace ynq {

template <class T>
class TimerMap {
public:
  explicit TimerMap(int64_t timeout) : timeout(timeout) {}

  bool Contains(int64_t id) const { return values_.count(id) != 0; }
  // "not id in map" for an ID that is not there.
  T& Get(int64_t id) {
    auto it = values_.find(id);
    if (it == values_.end())
      throw CException("not id in map", "main/lib/base/timer_map_impl", 70);
    return it->second;
  }
  // A new ID gets the value and age 0; an ID already there keeps its value and age.
  void Insert(int64_t id, const T& value) {
    if (values_.emplace(id, value).second)
      ages_[id] = 0;
  }
  bool Remove(int64_t id) {
    ages_.erase(id);
    return values_.erase(id) != 0;
  }
  void Touch(int64_t id) {
    if (values_.count(id))
      ages_[id] = 0;
  }
  // Every age grows by delta; entries at or past the time-out go.
  void Tick(int64_t delta) {
    for (auto it = ages_.begin(); it != ages_.end();) {
      it->second = Add(it->second, delta);
      if (it->second >= timeout) {
        values_.erase(it->first);
        it = ages_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Forgets the IDs the other map no longer holds.
  template <class U>
  void RemoveMissing(const TimerMap<U>& other) {
    for (auto it = values_.begin(); it != values_.end();)
      if (!other.Contains(it->first)) {
        ages_.erase(it->first);
        it = values_.erase(it);
      } else {
        ++it;
      }
  }
  void Clear() {
    values_.clear();
    ages_.clear();
  }
  int64_t AgeOf(int64_t id) const {
    auto it = ages_.find(id);
    return it == ages_.end() ? -1 : it->second;
  }
  std::size_t Size() const { return values_.size(); }

  // Ascending ID order.
  auto begin() { return values_.begin(); }
  auto end() { return values_.end(); }
  auto begin() const { return values_.begin(); }
  auto end() const { return values_.end(); }

  int64_t timeout;

private:
  // Ages saturate instead of wrapping: a huge delta must still time the entry out.
  static int64_t Add(int64_t age, int64_t delta) {
    if (delta > 0 && age > INT64_MAX - delta)
      return INT64_MAX;
    if (delta < 0 && age < INT64_MIN - delta)
      return INT64_MIN;
    return age + delta;
  }

  std::map<int64_t, T> values_;
  std::map<int64_t, int64_t> ages_;
};

} // namespace ynq

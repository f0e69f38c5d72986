#pragma once
// A process-wide registry of named objects with one on/off switch: an object is made on its first
// lookup and takes the switch's state; switching sets every registered object. Objects are held by
// value in a map and never removed, so their addresses stay valid. The registry's mutex is taken
// before an object's own lock (each object's SetEnabled locks itself), never while one is held.
#include <atomic>
#include <map>
#include <string>
#include <tuple>

#include "legacy/lib1x/base/Sync.h"

namespace NBase {

template <class T>
class TSwitchedRegistry {
public:
  template <class... Args>
  T* Get(const std::string& name, Args... args) {
    CSyncLock lock(&mutex_);
    auto it = objects_.find(name);
    if (it == objects_.end()) {
      it = objects_.emplace(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(args...)).first;
      it->second.SetEnabled(enabled_.load(std::memory_order_relaxed));
    }
    return &it->second;
  }
  void Enable(bool enabled) {
    CSyncLock lock(&mutex_);
    enabled_.store(enabled, std::memory_order_release);
    for (auto& [name, object] : objects_)
      object.SetEnabled(enabled);
  }
  // Read without the lock.
  bool IsEnabled() const { return enabled_.load(std::memory_order_acquire); }

private:
  CMutex mutex_;
  std::map<std::string, T> objects_;
  std::atomic<bool> enabled_{false};
};

} // namespace NBase

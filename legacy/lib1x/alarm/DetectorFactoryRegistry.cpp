#include "legacy/lib1x/alarm/DetectorFactoryRegistry.h"

#include <utility>

CDetectorFactoryRegistry::CDetectorFactoryRegistry(std::map<int32_t, TDetectorFactory> builtIn)
    : builtIn_(std::move(builtIn)) {}

void CDetectorFactoryRegistry::Set(int32_t kind, TDetectorFactory factory) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (factory)
    set_[kind] = std::move(factory);
  else
    set_.erase(kind);
}

TDetectorFactory CDetectorFactoryRegistry::Find(int32_t kind) const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = set_.find(kind);
    if (it != set_.end())
      return it->second;
  }
  auto it = builtIn_.find(kind);
  return it == builtIn_.end() ? TDetectorFactory() : it->second;
}

void CDetectorFactoryRegistry::RestoreBuiltIns() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : builtIn_)
    set_.erase(entry.first);
}

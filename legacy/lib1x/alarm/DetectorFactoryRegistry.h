#pragma once
// The makers of detectors by registry kind (the kind numbers of GetDetectorClassRegistry): the
// library's own, given when the registry is made, and those set ahead of them. The alarm manager
// owns one and looks every creation up in it; the makers know nothing of the manager.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "legacy/lib1x/alarm/Detector.h"

using TDetectorFactory = std::function<CDetector*(CDetectorOwner* owner, const TDetectorClassInfo& info)>;

class CDetectorFactoryRegistry {
public:
  explicit CDetectorFactoryRegistry(std::map<int32_t, TDetectorFactory> builtIn);

  // The maker of a kind ahead of the built-in one; null removes it.
  void Set(int32_t kind, TDetectorFactory factory);
  // The maker set for the kind, else the built-in one; null when there is neither.
  TDetectorFactory Find(int32_t kind) const;
  // Removes the makers set for the built-in kinds, so those apply again (for tests that replaced
  // some).
  void RestoreBuiltIns();

private:
  const std::map<int32_t, TDetectorFactory> builtIn_;
  mutable std::mutex mutex_;
  std::map<int32_t, TDetectorFactory> set_;
};

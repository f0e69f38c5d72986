#include "legacy/lib1x/alarm/DetectorFactories.h"

#include "legacy/lib1x/alarm/AlarmManager.h"
#include "legacy/lib1x/alarm/ImageDetectors.h"

namespace {

template <class T>
CAlarmManager::TFactory Make() {
  return [](CAlarmManager* owner, const TDetectorClassInfo&) -> CDetector* { return new T(owner); };
}

// Installed with the library, so a host's first manager finds every class.
const bool installed = (RegisterDetectorFactories(), true);

} // namespace

void RegisterDetectorFactories() {
  // One line per class: {kind, maker}.
  const std::pair<int32_t, CAlarmManager::TFactory> table[] = {
      {1, Make<CAlarmDetectorMotion>()},
      {2, Make<CAlarmDetectorTurn>()},
      {3, Make<CAlarmDetectorDisappear>()},
      {4, Make<CAlarmDetectorAppear>()},
      {5, Make<CAlarmDetectorCover>()},
      {11, Make<CAlarmDetectorCrowd>()},
  };
  for (const auto& [kind, factory] : table)
    CAlarmManager::SetDetectorFactory(kind, factory);
  (void)installed;
}

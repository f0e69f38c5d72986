#include "legacy/lib1x/alarm/DetectorFactories.h"

#include <map>

#include "legacy/lib1x/alarm/AlarmDetectorDirection.h"
#include "legacy/lib1x/alarm/AlarmDetectorEntry.h"
#include "legacy/lib1x/alarm/AlarmDetectorFaceTracker.h"
#include "legacy/lib1x/alarm/AlarmDetectorNoStopping.h"
#include "legacy/lib1x/alarm/AlarmDetectorPeopleCounter.h"
#include "legacy/lib1x/alarm/AlarmDetectorSpeeding.h"
#include "legacy/lib1x/alarm/AlarmDetectorTripwire.h"

namespace {

using TInfo = TDetectorClassInfo;

// One line per registry kind (the kind numbers of GetDetectorClassRegistry).
const std::map<int32_t, CAlarmManager::TFactory>& Table() {
  static const std::map<int32_t, CAlarmManager::TFactory> table{
      {7, [](CAlarmManager* m, const TInfo&) -> CDetector* { return new CAlarmDetectorEntry(m, true); }},
      {8, [](CAlarmManager* m, const TInfo&) -> CDetector* { return new CAlarmDetectorEntry(m, false); }},
      {9, [](CAlarmManager* m, const TInfo&) -> CDetector* { return new CAlarmDetectorTripwire(m); }},
      {10, [](CAlarmManager* m, const TInfo&) -> CDetector* { return new CAlarmDetectorDirection(m); }},
      {15, [](CAlarmManager* m, const TInfo&) -> CDetector* { return new CAlarmDetectorPeopleCounter(m, false); }},
      {16, [](CAlarmManager* m, const TInfo&) -> CDetector* { return new CAlarmDetectorSpeeding(m); }},
      {17, [](CAlarmManager* m, const TInfo&) -> CDetector* { return new CAlarmDetectorNoStopping(m); }},
      {18, [](CAlarmManager* m, const TInfo&) -> CDetector* { return new CAlarmDetectorPeopleCounter(m, true); }},
      {19, [](CAlarmManager* m, const TInfo&) -> CDetector* { return new CAlarmDetectorFaceTracker(m); }},
  };
  return table;
}

} // namespace

CAlarmManager::TFactory FindBuiltInDetectorFactory(int32_t kind) {
  const auto& table = Table();
  auto it = table.find(kind);
  return it == table.end() ? CAlarmManager::TFactory() : it->second;
}

#include "legacy/lib1x/alarm/DetectorFactories.h"

#include <map>

#include "legacy/lib1x/alarm/AlarmDetectorDirection.h"
#include "legacy/lib1x/alarm/AlarmDetectorEntry.h"
#include "legacy/lib1x/alarm/AlarmDetectorFaceTracker.h"
#include "legacy/lib1x/alarm/AlarmDetectorNoStopping.h"
#include "legacy/lib1x/alarm/AlarmDetectorPeopleCounter.h"
#include "legacy/lib1x/alarm/AlarmDetectorSpeeding.h"
#include "legacy/lib1x/alarm/AlarmDetectorTripwire.h"
#include "legacy/lib1x/alarm/ImageDetectors.h"

namespace {

using TInfo = TDetectorClassInfo;

template <class T>
TDetectorFactory Make() {
  return [](CDetectorOwner* owner, const TInfo&) -> CDetector* { return new T(owner); };
}

} // namespace

// One line per registry kind (the kind numbers of GetDetectorClassRegistry).
std::map<int32_t, TDetectorFactory> BuiltInDetectorFactories() {
  return {
      {1, Make<CAlarmDetectorMotion>()},
      {2, Make<CAlarmDetectorTurn>()},
      {3, Make<CAlarmDetectorDisappear>()},
      {4, Make<CAlarmDetectorAppear>()},
      {5, Make<CAlarmDetectorCover>()},
      {7, [](CDetectorOwner* m, const TInfo&) -> CDetector* { return new CAlarmDetectorEntry(m, true); }},
      {8, [](CDetectorOwner* m, const TInfo&) -> CDetector* { return new CAlarmDetectorEntry(m, false); }},
      {9, [](CDetectorOwner* m, const TInfo&) -> CDetector* { return new CAlarmDetectorTripwire(m); }},
      {10, [](CDetectorOwner* m, const TInfo&) -> CDetector* { return new CAlarmDetectorDirection(m); }},
      {11, Make<CAlarmDetectorCrowd>()},
      {15, [](CDetectorOwner* m, const TInfo&) -> CDetector* { return new CAlarmDetectorPeopleCounter(m, false); }},
      {16, [](CDetectorOwner* m, const TInfo&) -> CDetector* { return new CAlarmDetectorSpeeding(m); }},
      {17, [](CDetectorOwner* m, const TInfo&) -> CDetector* { return new CAlarmDetectorNoStopping(m); }},
      {18, [](CDetectorOwner* m, const TInfo&) -> CDetector* { return new CAlarmDetectorPeopleCounter(m, true); }},
      {19, [](CDetectorOwner* m, const TInfo&) -> CDetector* { return new CAlarmDetectorFaceTracker(m); }},
  };
}

#pragma once
// Figure categories from the calibrated width and height (metres) by fuzzy memberships: minimum
// for "and", 1 - x for "not". The memberships are built once per process (local statics, so
// threads starting together build them once).
#include <cstdint>

namespace ynq {
class CCalibrator2D;
class CMutex;
}

namespace ynq::tracker {

class CMetadataFigure;

// 0 not categorised, 1 "Other", 2 "Human", 3 "Vehicle", 4 "SmallObject".
enum TFigureType { kTypeNone = 0, kTypeOther = 1, kTypeHuman = 2, kTypeVehicle = 3, kTypeSmallObject = 4 };

// What the categorisation needs of its tracker.
class CCategorisationSource {
public:
  virtual ~CCategorisationSource() = default;
  virtual const CMutex& Mutex() const = 0;
  virtual bool CategorisationEnabled() const = 0;
  // Null without a calibrator.
  virtual const CCalibrator2D* Calibrator() const = 0;
  // Null when the figure is not among the current figures.
  virtual const CMetadataFigure* FindFigure(int64_t id) const = 0;
  // Whether the second figure map holds the ID; raises its "not id in map" when it does not.
  virtual bool InSecondMap(int64_t id) const = 0;
};

class CCategorisation {
public:
  struct TDegrees {
    float human = 0, vehicle = 0, small = 0, other = 0;
  };
  static TDegrees Degrees(float width, float height);
  // `fill` is the outline's area over its box's area (the box counted at least 1).
  static int CategoriseSize(float width, float height, float fill);
  // 0 with categorisation off, without a calibrator, with one not configured, and for a figure
  // only in the second map; under the tracker's mutex.
  static int Categorise(const CCategorisationSource& tracker, int64_t id);
};

} // namespace ynq::tracker

#pragma once
// Wrong-direction driving in the traffic lane, of two kinds: "Normal" (against the lane direction)
// and "Crossing" (across the lane). A movement is wrong when its image direction leaves the cone
// that the lane direction spans on the ground, mapped into the image through the calibrator.
#include <cstdint>

#include "legacy/lib1x/geometry/Geometry.h"
#include "legacy/lib1x/tracker/Figure.h"

namespace NBase {

class CGroundCalibrator;
class CTrafficDetector;
struct TVehicleRecord;

class TWrongDirectionConfig {
public:
  enum TKind : int32_t { kNormal = 0, kCrossing = 1, kNotConfigured = 2 };
  static constexpr double kPi = 3.1415926;
  static constexpr double kTwoPi = 6.2831852;

  CGroundCalibrator* calibrator = nullptr;
  CTrafficDetector* detector = nullptr;
  int32_t kind = kNotConfigured;
  double theta = 0;           // radians
  int32_t violationTime = 3000;
  double meterLimit = 2.0;

  const char* KindName() const;
  // The decision over the figure's history; updates the record's shadow and vehicle counters.
  bool Decide(TVehicleRecord& record, const NTracker::CFigure& figure);
  // The direction test of the movement from the older to the newer pixel point.
  bool IsWrongMovement(const TKWPoint& older, const TKWPoint& newer, int frameWidth) const;

private:
  // Both corners' smoothed tracks from entry `from` to the newest move wrongly (kind "Crossing").
  bool BoxesMoveWrongly(const NTracker::TTrackList& history, size_t from, int frameWidth) const;
};

// The index of the newest entry at least 800 ms older than entry e (the oldest when none).
size_t FindOlderEntry(const NTracker::TTrackList& history, size_t e);

} // namespace NBase

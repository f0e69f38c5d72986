#pragma once
// The road shoulder next to the traffic lane: polygons in pixels of the tracker's frame, their span
// mask, and whether the shoulder is watched (configured with polygons and "Enabled").
#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/detectors/common/AreaMask.h"
#include "legacy/lib1x/geometry/Polygon.h"

namespace NBase {
namespace NTracker {
class CTrackerInterface;
}

class TShoulderConfig {
public:
  // From the detector's whole configuration tree (its "Shoulder" item).
  void Configure(NTracker::CTrackerInterface* tracker, const CKWData& tree);
  bool IsActive() const { return active_; }
  // Active, with a polygon, and the point inside one of them.
  bool Contains(const TKWPoint& point) const;
  // Whether the pixel lies in the span mask.
  bool InMask(int x, int y) const;
  // The outlines into the "TrafficShoulder" layer while active.
  void Draw() const;
  const TPolygonList& Polygons() const { return polygons_; }
  const CKWData& Tree() const { return tree_; }

private:
  bool active_ = false;
  NTracker::CTrackerInterface* tracker_ = nullptr;
  CAreaMask mask_;
  TPolygonList polygons_;
  CKWData tree_;
};

} // namespace NBase

#pragma once
// The tracker's figures. CMetadataFigure holds what travels as tracker metadata (identity,
// history, outline, colours, calibrated size, category and type), so a figure can be rebuilt
// from recorded metadata; CFigure adds what only the live tracker needs: the primitives assigned
// this frame and their groups, smoothing filters, lifetime sums and the memory of the figures it
// absorbed. Figures take no lock: every operation runs under the owning tracker's.
//
// Figure IDs come from one process-wide atomic counter that starts at 1 and is incremented
// before use, so the first figure of a process gets 2; two threads making figures at once get
// distinct IDs.
#include <cstdint>
#include <list>

#include "legacy/lib2x/geometry/Polygon.h"
#include "legacy/lib2x/tracker/FigureHistory.h"
#include "legacy/lib2x/tracker/Filters.h"
#include "legacy/lib2x/tracker/RecColor.h"
#include "legacy/lib2x/tracker/TimerMap.h"

namespace ynq {
class CCalibrator2D;
class CDrawLogMsg;
} // namespace ynq

namespace ynq::tracker {

class CFigureProximity;
class CTrackedRuleSet;

using TPrimitiveList = std::list<CPolygon*>;

// Primitives of a figure that lie close to each other, with the union of their boxes.
struct TPrimitiveGroup {
  // Brings the primitive's geometry up to date, widens the box and appends it.
  void Add(CPolygon* primitive);

  TPrimitiveList members;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The smallest squared distance between outline points of members of the two groups; INT32_MAX
// when there is no pair.
int32_t GroupDistanceSquared(const TPrimitiveGroup& a, const TPrimitiveGroup& b);
// Squared gap of two boxes (left, top, right, bottom), 0 for overlapping ones.
int32_t BoxGapSquared(int32_t l1, int32_t t1, int32_t r1, int32_t b1, int32_t l2, int32_t t2, int32_t r2, int32_t b2);

// What a figure keeps of a figure it absorbed.
struct TFigureSnapshot {
  int64_t time = 0;
  int32_t area = 0;
  int64_t id = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t cx = 0, cy = 0;
  int32_t dx = 0, dy = 0;
  bool tracked = false;
};

class CMetadataFigure {
public:
  CMetadataFigure() { colors_.Reserve(16); }
  CMetadataFigure(const CMetadataFigure&) = default;
  CMetadataFigure& operator=(const CMetadataFigure&) = default;
  virtual ~CMetadataFigure() = default;

  // 0 none, 1 Other, 2 Human, 3 Vehicle, 4 SmallObject.
  virtual int GetType() const { return ComputeType(); }
  // The category most often seen since the figure became tracked; 0 while untracked or tracked
  // for less than 500 ms; a tie goes to the lower code.
  int ComputeType() const;
  void SetTracked(bool tracked);

  int32_t frame_dx_ = 0;
  TFigureHistory history_;
  int64_t tracked_since_ = 0;
  int64_t id_ = 0;
  bool hidden_ = false;
  int64_t hidden_since_ = 0;
  int32_t presence_ = 0;
  int64_t born_ = 0;
  CPolygon outline_;
  TColorList colors_;
  int64_t last_time_ = 0;
  int32_t primitive_area_ = 0;
  bool tracked_ = false;
  int32_t change_ = 0;
  float width_m_ = 0, height_m_ = 0;
  float area_m2_ = 0;
  int32_t category_ = 0;
  int32_t shadow_class_ = 0;
  int32_t sampled_shadow_level_ = 0;
};

class CFigure : public CMetadataFigure {
public:
  static constexpr std::size_t kHistoryLimit = 100;

  // A new ID, time 0, no primitives.
  explicit CFigure(int32_t frameWidth);
  CFigure(int32_t frameWidth, int64_t id, CPolygon* primitive, int64_t time);
  CFigure(int32_t frameWidth, int64_t id, const TPrimitiveList& primitives, int64_t time);
  CFigure(const CFigure&) = default;
  CFigure& operator=(const CFigure&) = default;

  // The next ID of the process-wide counter.
  static int64_t NewFigureId();

  void Init(int32_t frameWidth, int64_t id, const TPrimitiveList& primitives, int64_t time);
  void SetPrimitives(const TPrimitiveList& primitives);
  void ResetToPrimitive(CPolygon* primitive, int64_t time);
  void ClearPrimitives();
  void UpdatePrimitives(const CFigureProximity& settings);
  void MergeFrom(CFigure& other, int64_t time);
  void AddHistoryItem(const CCalibrator2D* calibration, CDrawLogMsg& writer);
  bool TryToTrack(CTrackedRuleSet& rules);
  int GetType() const override;
  int32_t GetPrimitiveArea() const;
  // Square metres covered over the last half second: 0 with at most one item or no time, -1
  // when a ground position is missing.
  float GetRecentDistanceSquared(int64_t& elapsed) const;
  bool GetSpeedKmh(float& speed) const;
  void UpdateCalibratedSize(int32_t frameWidth, const CCalibrator2D* calibration);
  TFigureSnapshot MakeSnapshot(int64_t time) const;
  bool GetRecentDisplacement(int& age, int& dx, int& dy) const;
  // The centroid of the second newest item (of the only one when there is one); (0, 0) for an
  // empty history.
  TCPoint<int32_t> GetPreviousCentroid() const;

  void BuildOutline();
  void BuildPrimitiveGroups(const CFigureProximity& settings);
  // The group farthest from its nearest other group (the first on a tie); end() with fewer than
  // two groups.
  std::list<TPrimitiveGroup>::iterator ChooseFarestPrimitiveGroup();
  bool SplitPrimitives(std::list<TPrimitiveGroup>::const_iterator group, TPrimitiveList& splitOff,
                       TPrimitiveList& rest, CPolygon& splitOutline, CPolygon& restOutline) const;
  bool SplitOffFarestGroup(const CFigureProximity& settings, TPrimitiveList& splitOff);

  TColorStats color_stats_;
  TPrimitiveList primitives_;
  int32_t primitive_count_ = 0;
  std::list<TPrimitiveGroup> groups_;
  TCAvgFilter<int> cx_filter_{10}, cy_filter_{10};
  TCAvgFilter<int> primitive_area_filter_{15};
  TCAvgFilter<int> area_filter_{15};
  TCAvgFilter<float> area_m2_filter_{15};
  // Lifetime sums in 64 bits: a large figure that lives for hours passes 32 bits.
  int64_t area_sum_ = 0;
  int64_t frame_count_ = 0;
  double area_m2_sum_ = 0;
  int64_t area_m2_count_ = 0;
  TimerMap<TFigureSnapshot> absorbed_{4000};
  TCAvgFilter<float> width_filter_{10}, height_filter_{10};
  // Nothing in the tracker moves it yet; it travels through copies (names from MotionStateName).
  int32_t motion_state_ = 0;
  mutable int type_ = 0;
  mutable bool type_dirty_ = true;
};

// "Moving", "StoppedWithOriginalPrimitives", "Stopped", "StoppedWithNewPrimitives", any other
// value "BeginningToMove".
const char* MotionStateName(const CFigure& figure);

} // namespace ynq::tracker

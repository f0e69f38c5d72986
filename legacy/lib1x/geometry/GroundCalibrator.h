#pragma once
// The ground calibrator's mapping between image points (virtual coordinates) and positions on the
// ground plane in metres: two one-dimensional calibrators give world x and y, a polygon bounds the
// calibrated area, an optional grid caches the mapping cell by cell, and a height model lifts a
// ground point to a point h metres above it. Nothing in the library makes a calibrator; detectors
// map through one when their tracker offers it.
//
// Locks: the calibrated flag is read under the inner lock, released before the mapping, which then
// runs under the calibrator's own recursive lock. The grid computes its cells under a lock of its
// own (a leaf), so IsInCalibratedArea may be called from several threads.
#include <atomic>
#include <memory>
#include <vector>

#include "legacy/lib1x/base/Sync.h"
#include "legacy/lib1x/geometry/Geometry.h"
#include "legacy/lib1x/geometry/Polygon.h"

namespace NBase {

// A one-dimensional calibrator: the world coordinate (metres) it assigns to an image point, and the
// image line on which it takes a value (false, nothing written, when it is not configured).
class C1DCalibrator {
public:
  virtual ~C1DCalibrator() = default;
  virtual double GetValue(const TKWPoint& point) const = 0;
  virtual bool GetIsoLine(double value, CLine& line, TKWPointF& base) const = 0;
};

class CGroundCalibrator;

// W x Hc cells over the image; a virtual point falls into cell ((W x + 8192) / 16384, (W y + 8192) /
// 16384). Cells are computed on first query; values are sixteenths of a metre.
class CCalibrationGrid {
public:
  explicit CCalibrationGrid(const CGroundCalibrator& owner) : owner_(owner) {}
  CCalibrationGrid(const CCalibrationGrid&) = delete;
  CCalibrationGrid& operator=(const CCalibrationGrid&) = delete;
  virtual ~CCalibrationGrid() = default;

  // Every cell back to not computed. Sizes of 0 or less give an empty grid.
  void SetSize(int width, int height);
  // False for a point outside the grid; computes its cell first when needed; true unless the cell
  // lies outside the calibrated area.
  bool IsInside(const TKWPoint& point);
  // The values of the point's own cell, written (and inGrid set) for every point inside the grid;
  // true when the cell is inside the calibrated area.
  virtual bool Lookup(const TKWPoint& point, int& worldX16, int& worldY16, bool& inGrid);
  bool IsComplete() const { return complete_.load(std::memory_order_acquire); }
  int ComputedCells() const;

private:
  // The cell's index, computed when needed; -1 outside the grid.
  int Cell(const TKWPoint& point);

  const CGroundCalibrator& owner_;
  CMutex lock_;
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> state_; // 0 not computed, 1 inside, 2 outside
  std::vector<int32_t> values_; // x, y per cell
  int computed_ = 0;
  std::atomic<bool> complete_{false};
};

class CGroundCalibrator : public CMutex {
public:
  CGroundCalibrator() : grid_(*this) {}

  // Configuration (its form is this library's choice: nothing in it makes a calibrator).
  void SetCalibrators(std::shared_ptr<const C1DCalibrator> worldX, std::shared_ptr<const C1DCalibrator> worldY);
  void SetArea(const CPolygon& area);
  // Width 0 switches the grid off.
  void SetGrid(int width, int height);
  struct THeightModel {
    std::shared_ptr<const C1DCalibrator> height;
    CLine reference; // H
    bool firstIsPoint = false;
    TKWPointF v1;    // when firstIsPoint
    TKWPoint d1;     // otherwise
    bool secondIsPoint = false;
    TKWPointF v2;
    TKWPoint d2;
    bool skip = false;
  };
  void SetHeightModel(const THeightModel& model);
  void ClearHeightModel();
  void SetCalibrated(bool calibrated);

  bool IsCalibrated() const;
  // Changes whenever the calibration does: the count of mapping changes and of calibrated-flag
  // changes, read under the inner lock. Users that derive geometry from the mapping compare it.
  void GetRevision(int32_t& mapping, int32_t& flag) const;
  // Whether a height model lifts ground points (the height projection is on), and its reference
  // line, the horizon.
  bool HasHeightProjection() const;
  CLine GetHorizon() const;
  // Exact, or without grid: the area polygon; else the grid. Takes no lock, ignores the flag.
  bool IsInCalibratedArea(const TKWPoint& point, bool exact);
  // Written even outside the area (true only inside); false and nothing written when not calibrated.
  bool ImageToWorld(TKWPointF& out, const TKWPoint& point);
  bool PixelToWorld(TKWPointF& out, const TKWPoint& pixel, int frameWidth);
  bool GetDistance2(double& out, const TKWPoint& p1, const TKWPoint& p2);
  bool GetPixelDistance2(int frameWidth, double& out, const TKWPoint& p1, const TKWPoint& p2);
  // False, out untouched, when not calibrated or when the two iso-lines do not meet.
  bool WorldToImage(TKWPoint& out, const TKWPointF& world);
  bool WorldToImageF(TKWPointF& out, const TKWPointF& world);
  // p2 turned about p1 on the ground by +angle (q1) and -angle (q2).
  bool GetRotatedImagePoints(TKWPoint& q1, TKWPoint& q2, const TKWPoint& p1, const TKWPoint& p2, double angle);
  // The image point h metres above the ground point; out untouched when a needed line does not meet.
  bool WorldToImageAtHeight(TKWPoint& out, double x, double y, double h);

  // What the grid computes a cell from.
  bool AreaContains(const TKWPoint& point) const { return area_.Contains(point); }
  TKWPointF DirectWorld(const TKWPoint& point) const;

private:
  bool Calibrated() const;
  void BumpMappingRevision();
  bool IsoIntersection(TKWPointF& out, const TKWPointF& world) const;
  bool LineToReference(CLine& line, const TKWPointF& from, bool isPoint, const TKWPointF& v, const TKWPoint& d) const;

  CMutex inner_;
  bool calibrated_ = false;
  int32_t mappingRevision_ = 0;
  int32_t flagRevision_ = 0;
  std::shared_ptr<const C1DCalibrator> x_, y_;
  CPolygon area_;
  bool useGrid_ = false;
  CCalibrationGrid grid_;
  bool hasHeight_ = false;
  THeightModel height_;
};

} // namespace NBase

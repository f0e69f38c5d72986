#pragma once
// The camera calibration of the 2.x library: image points in virtual units (16384 across the
// frame width, the same scale for y) to ground positions in metres and back, horizon and
// vertical lines, heights. CCalibrator3D is the current library's calibrator behind the 2.x
// names and property trees; both libraries keep one calibration model, so a calibration
// configured for one gives the same ground positions in the other.
//
// Every operation holds the calibrator's own recursive mutex. The operations are virtual so
// that tests can hand detectors a calibrator with a known ground plane.
#include <cstdint>
#include <memory>

#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/base/Synchron.h"
#include "legacy/lib2x/geometry/Geometry.h"

namespace kwlib {
class CCalibrator3D;
}

namespace ynq {

using TVirtPoint = TCPoint<int32_t>;
using TGroundPoint = TCPoint<float>;

inline constexpr int kVirtualUnits = 16384;

// A pixel coordinate of a frame `width` pixels wide in virtual units: (p * 16384 + w / 2) / w.
int32_t PixelToVirtual(int32_t p, int32_t width);

class CCalibrator2D {
public:
  CCalibrator2D() = default;
  virtual ~CCalibrator2D() = default;
  CCalibrator2D(const CCalibrator2D&) = delete;
  CCalibrator2D& operator=(const CCalibrator2D&) = delete;

  virtual bool IsConfigured() const = 0;

  // Lookup tables speed up the ground conversions; the tracker asks for them and builds
  // them once (parameter 25). Building does nothing on a calibrator not configured.
  void RequestLookupTables();
  bool LookupTablesRequested() const;
  bool LookupTablesBuilt() const;
  virtual void BuildLookupTables(int parameter);

  // Sixteenths of a metre, (int)(metres * 16 + 0.5); false when not configured or when the
  // point lies outside the valid area.
  virtual bool ImageToWorld16(TCPoint<int32_t>& out, const TVirtPoint& p) const = 0;
  // Metres; false when not configured or when the point cannot be mapped.
  virtual bool ImageToWorld(TGroundPoint& out, const TVirtPoint& p) const = 0;
  bool PixelToWorld(TGroundPoint& out, const TVirtPoint& pixel, int32_t width) const;
  // False (out untouched) when not configured.
  virtual bool WorldToImage(TVirtPoint& out, const TGroundPoint& g) const = 0;
  // Squared ground distance of two pixels (always written, 0 when a point does not map);
  // true only when both points mapped.
  bool GetPixelDistance2(float& out, int32_t width, const TVirtPoint& a, const TVirtPoint& b) const;
  virtual bool IsInValidArea(const TVirtPoint& p) const = 0;

  virtual bool HasHorizon() const = 0;
  // False (out untouched) without a horizon.
  virtual bool GetHorizon(CLine2D& out) const = 0;
  virtual bool GetHorizonParallel(CLine2D& out, const TVirtPoint& p) const = 0;
  // Towards the vertical vanishing point, or along the image vertical when there is none.
  virtual void GetVerticalLine(CLine2D& out, const TGroundPoint& p) const = 0;
  // Metres between a top point and a foot point; 0 without horizon or vertical information.
  virtual float GetHeight(const TVirtPoint& top, const TVirtPoint& foot) const = 0;
  // Without a horizon the line through p parallel to `line`; with it the line through p and
  // the crossing of `line` with the horizon, or parallel to the horizon when they do not meet.
  void GetLineThrough(const CLine2D& line, const TGroundPoint& p, CLine2D& out) const;

  const CMutex& Mutex() const { return m_mutex; }

protected:
  CMutex m_mutex{CMutex::kRecursive};

private:
  bool m_tablesRequested = false;
  bool m_tablesBuilt = false;
};

class CCalibrator3D : public CCalibrator2D {
public:
  CCalibrator3D();
  ~CCalibrator3D() override;

  // Reads the calibration from its configuration tree; true when it ends configured. A tree
  // the calibration cannot use leaves the calibrator not configured.
  virtual bool Configure(const CRefData& configuration);
  // The configuration tree as configured (empty before) and the information tree (horizon,
  // valid areas, grids; Success false when not configured).
  virtual CRefData GetConfig() const;
  virtual CRefData GetInfo() const;
  // The image point of the point `height` metres above the ground point; without vertical
  // calibration the image point of the ground point itself. (0, 0) when not configured.
  virtual TVirtPoint FromMeterToVirt(const TGroundPoint& g, float height) const;

  bool IsConfigured() const override;
  void BuildLookupTables(int parameter) override;
  bool ImageToWorld16(TCPoint<int32_t>& out, const TVirtPoint& p) const override;
  bool ImageToWorld(TGroundPoint& out, const TVirtPoint& p) const override;
  bool WorldToImage(TVirtPoint& out, const TGroundPoint& g) const override;
  bool IsInValidArea(const TVirtPoint& p) const override;
  bool HasHorizon() const override;
  bool GetHorizon(CLine2D& out) const override;
  bool GetHorizonParallel(CLine2D& out, const TVirtPoint& p) const override;
  void GetVerticalLine(CLine2D& out, const TGroundPoint& p) const override;
  float GetHeight(const TVirtPoint& top, const TVirtPoint& foot) const override;

private:
  std::unique_ptr<kwlib::CCalibrator3D> m_impl;
};

} // namespace ynq

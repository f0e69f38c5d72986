#pragma once
// A calibrator with a known ground plane for tests: image x and y in virtual units map
// linearly to metres (`unitsPerMetre` virtual units a metre, origin at the image origin), the
// whole image is valid, and a horizontal horizon at `horizonY` may be given. Heights are
// image distances along the vertical at the same scale.
#include <optional>

#include "legacy/lib2x/calib/Calibrator.h"

namespace ynq::test {

class CFlatGroundCalibrator : public CCalibrator3D {
public:
  explicit CFlatGroundCalibrator(float unitsPerMetre = 1024, std::optional<float> horizonY = std::nullopt,
                                 bool configured = true)
      : m_scale(unitsPerMetre), m_horizonY(horizonY), m_configured(configured) {}

  bool Configure(const CRefData&) override { return m_configured = true; }
  CRefData GetConfig() const override { return CRefData(); }
  CRefData GetInfo() const override { return CRefData(); }
  TVirtPoint FromMeterToVirt(const TGroundPoint& g, float height) const override {
    return {Round(g.x * m_scale), Round((g.y - height) * m_scale)};
  }
  bool IsConfigured() const override { return m_configured; }
  bool ImageToWorld16(TCPoint<int32_t>& out, const TVirtPoint& p) const override {
    if (!m_configured)
      return false;
    out = {static_cast<int32_t>(p.x / m_scale * 16 + 0.5f), static_cast<int32_t>(p.y / m_scale * 16 + 0.5f)};
    return true;
  }
  bool ImageToWorld(TGroundPoint& out, const TVirtPoint& p) const override {
    if (!m_configured)
      return false;
    out = {p.x / m_scale, p.y / m_scale};
    return true;
  }
  bool WorldToImage(TVirtPoint& out, const TGroundPoint& g) const override {
    if (!m_configured)
      return false;
    out = {Round(g.x * m_scale), Round(g.y * m_scale)};
    return true;
  }
  bool IsInValidArea(const TVirtPoint&) const override { return m_configured; }
  bool HasHorizon() const override { return m_configured && m_horizonY.has_value(); }
  bool GetHorizon(CLine2D& out) const override {
    if (!HasHorizon())
      return false;
    out = CLine2D(0, *m_horizonY, 1, *m_horizonY, 1e-6f);
    return true;
  }
  bool GetHorizonParallel(CLine2D& out, const TVirtPoint& p) const override {
    if (!HasHorizon())
      return false;
    out = CLine2D(0, float(p.y), 1, float(p.y), 1e-6f);
    return true;
  }
  void GetVerticalLine(CLine2D& out, const TGroundPoint& p) const override {
    out = CLine2D(p.x, p.y, p.x, p.y + 1, 1e-6f);
  }
  float GetHeight(const TVirtPoint& top, const TVirtPoint& foot) const override {
    return HasHorizon() ? float(foot.y - top.y) / m_scale : 0.f;
  }

private:
  static int32_t Round(float v) { return static_cast<int32_t>(v < 0 ? v - 0.5f : v + 0.5f); }
  float m_scale;
  std::optional<float> m_horizonY;
  bool m_configured;
};

} // namespace ynq::test

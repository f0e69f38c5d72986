// The ground calibration with heights. Besides the ground rectangle it takes two vertical
// height segments of one known real height standing at the corners P0 and P2: from them it
// finds the vertical vanishing point, lifts one side of the rectangle to the segments' height
// in the image, and builds a third one-dimensional calibrator that reads heights along the
// vertical. It projects lifted ground points into the image, measures figure boxes in metres
// and describes itself (horizon, valid area, metric grids) in an information record.
#pragma once

#include <vector>

#include "main/lib/calib/calibrator2d.h"

namespace kwlib {

class CCalibrator3D : public CCalibrator2D {
public:
    static constexpr float kStep = 88.7f;

    CCalibrator3D();
    ~CCalibrator3D() override = default;

    // The whole calibrator: ground part, then heights; an identical repeated configuration is
    // skipped. The virtual two-argument form configures the ground part only.
    void Configure(const CData& configuration);
    using CCalibrator2D::Configure;
    CData GetConfiguration() const override { return m_config3D.ToCData(); }
    // Rebuilds the information and appends it to `out`; only Success (false) changes when
    // the calibrator is not configured.
    void GetInfo(CData& out);
    bool IsSameConfiguration(const CData& configuration) const;

    // The image point of the ground point (x, y) lifted by z metres.
    void GroundToVirtual3D(int out[2], const float* x, const float* y, const float* z) const;
    // Metric width and height of a box (left, top, right, bottom) in pixels of a frame `size`
    // pixels wide; callers test IsConfigured first.
    float MeasureBoxWidth(const int box[4], int size) const;
    float MeasureBoxHeight(const int box[4], int size) const;
    // Metres between two image points on one vertical; 0 without a height calibration.
    float GetHeightDifference(const int foot[2], const int head[2]) const;
    void GetVerticalLine(CLine2D& out, const float p[2]) const;
    CLine2D GetVerticalLine(const float p[2]) const;
    void GetReferenceDirectionLine(CLine2D& out, const float p[2]) const;

    bool HeightCalibrated() const noexcept { return m_heightCalibrated; }
    const C1DCalibrator& HeightCalibrator() const noexcept { return m_heightCalibrator; }
    const CCalibrator3DConfig& Config3D() const noexcept { return m_config3D; }

private:
    struct CSegment4 {
        CPoint base, top;
    };
    void Solve(float step);
    bool ReadHeightSegments();
    bool ChooseReferenceSide();
    void ComputeVerticalVanishingPoint();
    bool CalibrateHeight(float step);
    CLine2D VerticalThrough(const CPointF& p) const;
    CLine2D ReferenceDirectionThrough(const CPointF& p) const;

    bool m_heightCalibrated = false;
    CData m_previousConfiguration;
    CCalibrator3DConfig m_config3D;
    CCalibrator3DInfo m_info;
    std::vector<CSegment4> m_heightSegments;
    CLine2D m_referenceLine = CLine2D::FromCoefficients(0, 0, 0);
    CPoint m_referenceA, m_referenceB;
    CPointF m_verticalVanishingPoint;
    CPointF m_referenceVanishingPoint;
    bool m_verticalVanishingPointKnown = false;
    bool m_noHeightInformation = false;
    bool m_referenceVanishingPointKnown = false;
    C1DCalibrator m_heightCalibrator;
    CPoint m_verticalDirection;
    CPoint m_referenceDirection;
};

}  // namespace kwlib

// The camera image onto the ground plane. Configured from four image corners of a ground
// rectangle (virtual units) and the real lengths of two adjacent sides, it builds one
// one-dimensional calibrator per side direction; a ground position (metres) is the pair of
// their readings. It also derives the horizon, the part of the image in which the calibration
// holds, and a fix-point table of precomputed positions.
//
// Two recursive locks: the object itself (the calibration lock) serialises configuration and
// conversions; the state lock guards only the configured flag, so IsConfigured never waits for
// a running configuration. The state lock is never held while the calibration lock is taken.
#pragma once

#include "main/lib/base/synchron_pthread.h"
#include "main/lib/calib/calibration_records.h"
#include "main/lib/calib/calibrator1d.h"
#include "main/lib/calib/fixpoint_helper.h"
#include "main/lib/base/geometry/polygon.h"

namespace kwlib {

class CCalibrator2D : public CMutex {
public:
    CCalibrator2D();
    // Reads its configuration into `config` (not owned), e.g. a three-dimensional record.
    explicit CCalibrator2D(CCalibrator2DConfig* config);
    ~CCalibrator2D() override = default;
    CCalibrator2D(const CCalibrator2D&) = delete;
    CCalibrator2D& operator=(const CCalibrator2D&) = delete;

    virtual void Configure(const CData& configuration, float step);
    // Empty here; the three-dimensional calibrator returns its configuration.
    virtual CData GetConfiguration() const { return CData(); }
    bool IsConfigured() const;
    void SetConfigured(bool configured);
    void SetUseFixPointTable(bool use) noexcept;
    void Reset();

    // Ground metres of a virtual point, without the valid-area test.
    void VirtualToGroundRaw(float out[2], const int p[2]) const;
    // Through the fix-point table when it is in use and holds the point; otherwise directly,
    // true when the point lies in the valid area (out is written either way).
    bool VirtualToGround(float out[2], const int p[2]) const;
    // The same in sixteenths of a metre.
    bool VirtualToGround16(int out[2], const int p[2]) const;
    // A pixel of a frame `size` pixels wide (both coordinates scaled by it).
    bool PixelToGround(float out[2], const int px[2], int size) const;
    void GroundToVirtual(int out[2], const float g[2]) const;
    void GroundToVirtualF(float out[2], const float g[2]) const;
    // The iso-lines of both ground coordinates, their axis points and their crossing.
    void GetGroundLines(CLine2D& xLine, CLine2D& yLine, float xPoint[2], float yPoint[2], float crossing[2], const float g[2]) const;
    // Squared ground distance in square metres; true when both points are in the valid area.
    bool GroundDistance2(float* out, const int p1[2], const int p2[2]) const;
    bool PixelGroundDistance2(float* out, const int p1[2], const int p2[2], int size) const;
    // (dx^2 >> 4) + (dy^2 >> 4) of the differences in sixteenths of a metre.
    bool GroundDistance2x16(int* out, const int p1[2], const int p2[2]) const;
    // p turned about centre on the ground by +angle and by -angle (radians).
    void RotateOnGround(int out1[2], int out2[2], const int centre[2], const int p[2], const float* angle) const;
    bool IsInValidArea(const int p[2]) const;

    bool GetHorizonParallel(CLine2D& out, const int p[2]) const;
    // The image line through p that is parallel on the ground to the segment.
    void GetGroundParallelLine(CLine2D& out, const int segment[4], const int p[2]) const;

    const CPolygon& ValidArea() const noexcept { return m_validArea; }
    bool HorizonKnown() const noexcept { return m_horizonKnown; }
    const CLine2D& Horizon() const noexcept { return m_horizon; }
    const C1DCalibrator& XCalibrator() const noexcept { return m_xCalibrator; }
    const C1DCalibrator& YCalibrator() const noexcept { return m_yCalibrator; }
    CCalibratorFixPointHelper& FixPointHelper() noexcept { return m_fixPointHelper; }
    const CCalibratorFixPointHelper& FixPointHelper() const noexcept { return m_fixPointHelper; }
    bool UsesFixPointTable() const noexcept { return m_useFixPointTable; }

protected:
    bool ComputeHorizon();
    void BuildValidArea(const CPoint& reference);
    void ClipValidArea(const CLine2D& line, const CPoint& reference);
    CCalibrator2DConfig& Config() noexcept { return *m_config; }
    const CCalibrator2DConfig& Config() const noexcept { return *m_config; }

    bool m_useFixPointTable = false;

private:
    bool m_configured = false;
    CMutex m_stateLock{CMutex::kRecursive};
    C1DCalibrator m_xCalibrator;
    C1DCalibrator m_yCalibrator;
    CLine2D m_horizon = CLine2D::FromCoefficients(0, 0, 0);
    bool m_horizonKnown = false;
    CPolygon m_validArea;
    CCalibrator2DConfig* m_config;
    CCalibrator2DConfig m_ownConfig;
    CCalibratorFixPointHelper m_fixPointHelper{20};
};

}  // namespace kwlib

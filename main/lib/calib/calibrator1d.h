// Distance along one ground direction, in metres, from image positions. The calibrator is
// configured from a quadrilateral: the near iso-line P1-P2 at 0 metres, the far iso-line P3-P4
// at a given number of metres, and the rails P1->P3 and P2->P4 along the measured direction.
// It builds a table from the signed pixel distance along the quadrilateral's centre line (the
// axis) to metres: inside by perspective subdivision (a cell's perspective midline carries the
// mean of its two values), outside by growing cells beyond both iso-lines until they leave the
// area or degenerate. Measuring projects a point onto the axis along the iso-line through it.
//
// Points are in the owner's units (virtual coordinates, 0..16384); every length threshold (the
// step, 1, 5 and squared 25) is in the same units. No lock: the owner serialises.
#pragma once

#include <cstdint>
#include <list>

#include "main/lib/calib/assign_table.h"
#include "main/lib/base/geometry/geometry.h"

namespace kwlib {

class C1DCalibrator {
public:
    struct CNode {
        float position = 0;
        float value = 0;
    };
    // The table, with the node list the building fills, kept sorted by position.
    class CMyAssignTable : public CMonotonAssignTable {
    public:
        std::list<CNode> nodes;
    };
    // The corners and the values on the near and the far line.
    struct CQuad {
        CPointF p1, p2, p3, p4;
        float nearValue = 0;
        float farValue = 0;
    };
    struct CHalves {
        CQuad nearHalf, farHalf;
        float middleValue = 0;
        float position = 0;  // of the midline on the axis, from the origin
    };

    // Guards against degenerate input: the depth of one subdivision, the table size and the
    // number of outward steps of one side.
    static constexpr int kMaxSubdivisionDepth = 48;
    static constexpr std::size_t kMaxNodes = 1 << 16;
    static constexpr int kMaxExtensionSteps = 20000;

    // 0 metres on P1-P2, `meter` on P3-P4; `area` (inclusive, (0, 0)-(16384, 16384) when null)
    // limits the extension; `step` (> 0) is the smallest spacing of table entries.
    void Configure(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4, int32_t y4, float meter,
                   const CSegment* area, float step);
    // Not configured; the entries and nodes are emptied, the geometry stays.
    void Reset() noexcept;
    bool IsConfigured() const noexcept { return m_configured; }

    // The geometry and the table of one quadrilateral, without extension.
    bool Build(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, float nearValue, float farValue,
               const CSegment* area, float step);
    bool Build(const CQuad& quad, const CSegment* area, float step);
    CHalves Halve(const CQuad& quad) const;
    void Subdivide(const CQuad& quad, int depth = 0);
    // Moves one iso-line of this quad outward; returns whether that side is finished.
    bool ExtendStep(bool nearSide, CQuad& quad, const CSegment& area, float step) const;
    // Moves the near (or far) iso-line of this built calibrator outward; returns the last
    // candidate point on the axis.
    CPointF Extend(bool nearSide);
    void MergeNear(const C1DCalibrator& part);
    void MergeFar(const C1DCalibrator& part);
    void CopyListToTable();

    // The projection of `in` onto the axis (along its iso-line) in `out`, and its unsigned
    // distance from the origin; `in` itself and 0 when it cannot be projected.
    float ProjectToAxis(float out[2], const float in[2]) const;

    // Metres of p, clamped to the table's range; 0 when not configured.
    float MeterAt(const CPoint& p) const;
    // The same, and the rounded projection of p onto the axis (untouched when not configured).
    float MeterAt(CPoint& projected, const CPoint& p) const;
    CPointF GetNearDirection() const noexcept { return {m_p2.x - m_p1.x, m_p2.y - m_p1.y}; }
    void IsoLineThrough(CLine2D& out, const float p[2]) const;
    // The iso-line of a metre value and its point on the axis; nothing when not configured.
    void IsoLineAt(CLine2D& out, CPointF& onAxis, float meters) const;
    void IsoLineAtUnchecked(CLine2D& out, CPointF& onAxis, float meters) const;
    // The metres at the two ends of the table and the axis points of their iso-lines (the
    // points are left alone when not configured).
    void GetRange(float& minMeters, CPointF& minPoint, float& maxMeters, CPointF& maxPoint) const;
    float MeterAtDistance(float d) const { return m_table.GetValue(d); }

    const CMyAssignTable& Table() const noexcept { return m_table; }
    const CLine2D& Axis() const noexcept { return m_axis; }
    CPointF Origin() const noexcept { return m_origin; }
    CPointF RailVanishingPoint() const noexcept { return m_railVanishingPoint; }
    bool RailsParallel() const noexcept { return m_railsParallel; }
    bool CrossParallel() const noexcept { return m_crossParallel; }
    float NearValue() const noexcept { return m_nearValue; }
    float FarValue() const noexcept { return m_farValue; }
    CQuad Corners() const noexcept { return {m_p1, m_p2, m_p3, m_p4, m_nearValue, m_farValue}; }

private:
    void InsertNode(float position, float value);
    CLine2D IsoLineThrough(const CPointF& q) const noexcept;
    bool Project(CPointF& out, const CPointF& q) const;
    bool OnFarSide(const CPointF& q) const noexcept;

    CMyAssignTable m_table;
    CPointF m_p1, m_p2, m_p3, m_p4;
    float m_nearValue = 0;
    float m_farValue = 0;
    bool m_crossParallel = false;
    bool m_railsParallel = false;
    CLine2D m_axis = CLine2D::FromCoefficients(0, 0, 0);
    CLine2D m_leftRail = CLine2D::FromCoefficients(0, 0, 0);
    CLine2D m_rightRail = CLine2D::FromCoefficients(0, 0, 0);
    CLine2D m_nearLine = CLine2D::FromCoefficients(0, 0, 0);
    CLine2D m_farLine = CLine2D::FromCoefficients(0, 0, 0);
    float m_axisLength = 0;
    CPointF m_railVanishingPoint;
    CPointF m_crossVanishingPoint;
    CPointF m_axisDirection;
    bool m_configured = false;
    bool m_farNegative = false;
    CPointF m_origin;
    float m_step = 1.0f;
    bool m_stalled = false;  // the last Extend could not advance
};

}  // namespace kwlib

// The drawing model of a perspective calibration: a quadrangle of four corners on the ground
// plane with the vanishing points of its opposite sides, two height segments (a foot point and
// a head point each) with their own vanishing point, the guide lines through the feet along both
// ground directions, and the calibration tree written from it.
#pragma once

#include <cstdint>
#include <vector>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/geometry/geometry.h"

namespace kwlib {

class CPerspectiveQuad {
public:
    void SetSize(int32_t width, int32_t height) noexcept {
        m_width = width;
        m_height = height;
    }
    // Corners (w/4, w/4), (w/2, w/4), (w/2, w/2), (w/4, w/2); the vanishing points stay.
    void Reset() noexcept;
    // Sets corner `index` (0..3; others are ignored) and recomputes vp1 (lines c0c3, c1c2) and
    // vp2 (lines c0c1, c3c2) from the corners truncated to integers.
    void SetCorner(int32_t index, const CPoint& p) noexcept;
    // Whether the height segments can serve a calibration: feet and heads apart by the width
    // over 64, not on one line, and each foot nearer to vp3 than its head.
    bool IsValid() const noexcept;
    // The guide lines through both feet, extended to the frame border.
    void GetGuideLines(std::vector<CSegment>& out) const;
    // Appends the rounded guide segments through the foot point p.
    void AddGuideLines(std::vector<CSegment>& out, const CPointF& p) const;
    // Corners and height segments in virtual units of the width, then the three measures.
    void ToCData(CData& data, double distance01, double distance03, double heightInMeters) const;

    const CPointF& Corner(int32_t index) const noexcept { return m_corner[index & 3]; }
    const CLineIntersection& Vp1() const noexcept { return m_vp1; }
    const CLineIntersection& Vp2() const noexcept { return m_vp2; }
    // The height segments, (x0, y0) the foot and (x1, y1) the head, and their meeting point,
    // filled by the owner (vp3 by CLineIntersection::Calculate on the segments' lines).
    CSegmentF heights[2];
    CLineIntersection vp3;

private:
    CPointF m_corner[4];
    CLineIntersection m_vp1;  // c0c3 x c1c2
    CLineIntersection m_vp2;  // c0c1 x c3c2
    int32_t m_width = 0;
    int32_t m_height = 0;
};

// A quadrangle of four float corners with two measures.
struct CMeasuredQuad {
    CPointF p[4];
    float measure1 = 0;
    float measure2 = 0;

    CMeasuredQuad() = default;
    CMeasuredQuad(const CPointF& p0, const CPointF& p1, const CPointF& p2, const CPointF& p3, float m1, float m2) noexcept
        : p{p0, p1, p2, p3}, measure1(m1), measure2(m2) {}
    CMeasuredQuad(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3, float m1, float m2) noexcept
        : p{{x0, y0}, {x1, y1}, {x2, y2}, {x3, y3}}, measure1(m1), measure2(m2) {}
};

}  // namespace kwlib

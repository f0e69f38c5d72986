/*
 * Holds the editable ground quadrilateral and its two height segments in pixels, and turns them
 * into guide lines and a configuration. SetCorner keeps the vanishing points m_vp1 and m_vp2 in
 * step with the corners, and the guide lines are drawn from those points through the feet of the
 * height segments. IsValid judges the height segments against vp3. ToCData writes everything in
 * virtual units under the keys of a calibrator configuration.
 */
#include "main/lib/calib/perspective_quad.h"

#include "main/lib/base/cdata/token_container.h"

namespace kwlib {

namespace {

double SquaredDistance(const CPointF& p, const CPointF& q) noexcept {
    const double dx = double{p.x} - q.x, dy = double{p.y} - q.y;
    return dx * dx + dy * dy;
}

CPoint Truncated(const CPointF& p) noexcept { return {SaturatingTrunc(p.x), SaturatingTrunc(p.y)}; }

CSegment Rounded(const CPointF& p, const CPointF& q) noexcept {
    return CSegment(RoundToInt(p.x), RoundToInt(p.y), RoundToInt(q.x), RoundToInt(q.y));
}

}  // namespace

void CPerspectiveQuad::Reset() noexcept {
    const int32_t s = m_width;
    // The width serves both axes, so the start shape is a square: a width of 640 gives corners at
    // 160 and 320.
    const float quarter = static_cast<float>(s / 4), half = static_cast<float>(s / 2);
    m_corner[0] = {quarter, quarter};
    m_corner[1] = {half, quarter};
    m_corner[2] = {half, half};
    m_corner[3] = {quarter, half};
}

// Any corner belongs to one side of each pair, so both vanishing points are computed anew. An
// index outside 0 to 3 changes nothing.
void CPerspectiveQuad::SetCorner(int32_t index, const CPoint& p) noexcept {
    if (index < 0 || index > 3) return;
    m_corner[index] = {static_cast<float>(p.x), static_cast<float>(p.y)};
    auto line = [this](int i, int j) {
        CLine2D l;
        l.Set(Truncated(m_corner[i]), Truncated(m_corner[j]), kGeometryTolerance);
        return l;
    };
    m_vp1.Calculate(line(0, 3), line(1, 2));
    m_vp2.Calculate(line(0, 1), line(3, 2));
}

bool CPerspectiveQuad::IsValid() const noexcept {
    // The division is done in integers and amounts to width / 64, rounded: a width of 640 gives
    // 10.
    const double t = (int64_t{m_width} * 256 + 8192) / 16384;
    const CPointF foot0{heights[0].x0, heights[0].y0}, head0{heights[0].x1, heights[0].y1};
    const CPointF foot1{heights[1].x0, heights[1].y0}, head1{heights[1].x1, heights[1].y1};
    if (SquaredDistance(foot0, foot1) < t || SquaredDistance(head0, head1) < t) return false;
    if (vp3.parallel) {
        CLine2D first;
        first.Set(heights[0], kGeometryTolerance);
        // Parallel segments need room between them: at a width of 640, the second foot must be at
        // least 10 pixels from the first segment's line.
        if (first.GetDistanceSquared(foot1.x, foot1.y) < t * t) return false;
    }
    const CPointF v{vp3.x, vp3.y};
    // Each foot must be strictly nearer to the vanishing point than its head. A segment of no
    // length has equal distances and fails, and the negated test also refuses a NaN.
    if (!(SquaredDistance(foot0, v) < SquaredDistance(head0, v))) return false;
    return SquaredDistance(foot1, v) < SquaredDistance(head1, v);
}

void CPerspectiveQuad::AddGuideLines(std::vector<CSegment>& out, const CPointF& p) const {
    // X and Y keep their values where an intersection is missing, also into the second step.
    CPointF x{0, 0}, y{0, 0};
    // Along `line` between its meetings X with toX and Y with toY: the whole span, the part
    // from the nearer (or farther) one to p, then from X and Y to the corners on the side of
    // corner a (a and its partner a2) or of corner b (b and b2), whichever is nearer to X.
    auto step = [&](const CLine2D& line, const CLine2D& toX, const CLine2D& toY, bool nearer, int a, int a2, int b, int b2) {
        const bool hasX = IntersectLines(x, line, toX);
        const bool hasY = IntersectLines(y, line, toY);
        if (hasX && hasY) {
            out.push_back(Rounded(x, y));
            const double dx = SquaredDistance(x, p), dy = SquaredDistance(y, p);
            // With meetings at (0, 50) and (100, 50) and p at (120, 50), the nearer choice gives
            // the piece from (100, 50) to p, the farther one the piece from (0, 50).
            out.push_back(Rounded((nearer ? dx < dy : dx > dy) ? x : y, p));
        }
        const bool sideA = SquaredDistance(x, m_corner[a]) <= SquaredDistance(x, m_corner[b]);
        out.push_back(Rounded(x, m_corner[sideA ? a : b]));
        out.push_back(Rounded(y, m_corner[sideA ? a2 : b2]));
    };
    // The line towards m_vp2 crosses sides 0-3 and 1-2, so X is joined to corner 0 or 3 and Y to 1
    // or 2. The second call does the same towards m_vp1 with sides 0-1 and 3-2.
    step(m_vp2.GetLineTo(p), m_vp1.GetLineTo(m_corner[3]), m_vp1.GetLineTo(m_corner[2]), true, 0, 1, 3, 2);
    step(m_vp1.GetLineTo(p), m_vp2.GetLineTo(m_corner[0]), m_vp2.GetLineTo(m_corner[3]), false, 1, 2, 0, 3);
}

void CPerspectiveQuad::GetGuideLines(std::vector<CSegment>& out) const {
    std::vector<CSegment> collected;
    AddGuideLines(collected, {heights[0].x0, heights[0].y0});
    AddGuideLines(collected, {heights[1].x0, heights[1].y0});
    // Earlier contents of out are dropped. A segment whose line misses the frame is left out, so
    // the number of results varies.
    out.clear();
    const CSegment frame(0, 0, m_width, m_height);
    for (const CSegment& s : collected) {
        CLine2D line;
        s.GetLine(line);
        CSegment clipped;
        if (ClipLineToRect(clipped, line, frame)) out.push_back(clipped);
    }
}

void CPerspectiveQuad::ToCData(CData& data, double distance01, double distance03, double heightInMeters) const {
    // Fractions of a pixel are cut off before the conversion. Heights are scaled by the width as
    // well, which keeps virtual units square.
    auto v = [this](float value) { return PixelToVirtual(SaturatingTrunc(value), m_width); };
    static constexpr Token kCorner[4][2] = {
        {tk::X0Virtual, tk::Y0Virtual}, {tk::X1Virtual, tk::Y1Virtual}, {tk::X2Virtual, tk::Y2Virtual}, {tk::X3Virtual, tk::Y3Virtual}};
    for (int i = 0; i < 4; ++i) {
        data.Add(kCorner[i][0], v(m_corner[i].x));
        data.Add(kCorner[i][1], v(m_corner[i].y));
    }
    // The segments go out in the order of heights, each with its foot as point 0 and its head as
    // point 1.
    CData* highs = data.AddData(tk::Highs);
    for (const CSegmentF& h : heights) {
        CData* segment = highs->AddData();
        segment->Add(tk::X0Virtual, v(h.x0));
        segment->Add(tk::Y0Virtual, v(h.y0));
        segment->Add(tk::X1Virtual, v(h.x1));
        segment->Add(tk::Y1Virtual, v(h.y1));
    }
    data.Add(tk::Distance01, distance01);
    data.Add(tk::Distance03, distance03);
    data.Add(tk::HighInMeter, heightInMeters);
}

}  // namespace kwlib

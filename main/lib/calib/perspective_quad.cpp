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
    const float quarter = static_cast<float>(s / 4), half = static_cast<float>(s / 2);
    m_corner[0] = {quarter, quarter};
    m_corner[1] = {half, quarter};
    m_corner[2] = {half, half};
    m_corner[3] = {quarter, half};
}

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
    const double t = (int64_t{m_width} * 256 + 8192) / 16384;
    const CPointF foot0{heights[0].x0, heights[0].y0}, head0{heights[0].x1, heights[0].y1};
    const CPointF foot1{heights[1].x0, heights[1].y0}, head1{heights[1].x1, heights[1].y1};
    if (SquaredDistance(foot0, foot1) < t || SquaredDistance(head0, head1) < t) return false;
    if (vp3.parallel) {
        CLine2D first;
        first.Set(heights[0], kGeometryTolerance);
        if (first.GetDistanceSquared(foot1.x, foot1.y) < t * t) return false;
    }
    const CPointF v{vp3.x, vp3.y};
    if (!(SquaredDistance(foot0, v) < SquaredDistance(head0, v))) return false;
    return SquaredDistance(foot1, v) < SquaredDistance(head1, v);
}

void CPerspectiveQuad::AddGuideLines(std::vector<CSegment>& out, const CPointF& p) const {
    CPointF x{0, 0}, y{0, 0};
    // Towards vp2, between the lines from vp1 through c3 and through c2.
    const CLine2D towards2 = m_vp2.GetLineTo(p);
    const bool x1 = IntersectLines(x, towards2, m_vp1.GetLineTo(m_corner[3]));
    const bool y1 = IntersectLines(y, towards2, m_vp1.GetLineTo(m_corner[2]));
    if (x1 && y1) {
        out.push_back(Rounded(x, y));
        out.push_back(Rounded(SquaredDistance(x, p) < SquaredDistance(y, p) ? x : y, p));
    }
    if (SquaredDistance(x, m_corner[0]) <= SquaredDistance(x, m_corner[3])) {
        out.push_back(Rounded(x, m_corner[0]));
        out.push_back(Rounded(y, m_corner[1]));
    } else {
        out.push_back(Rounded(x, m_corner[3]));
        out.push_back(Rounded(y, m_corner[2]));
    }
    // Towards vp1, between the lines from vp2 through c0 and through c3.
    const CLine2D towards1 = m_vp1.GetLineTo(p);
    const bool x2 = IntersectLines(x, towards1, m_vp2.GetLineTo(m_corner[0]));
    const bool y2 = IntersectLines(y, towards1, m_vp2.GetLineTo(m_corner[3]));
    if (x2 && y2) {
        out.push_back(Rounded(x, y));
        out.push_back(Rounded(SquaredDistance(x, p) > SquaredDistance(y, p) ? x : y, p));
    }
    if (SquaredDistance(x, m_corner[1]) <= SquaredDistance(x, m_corner[0])) {
        out.push_back(Rounded(x, m_corner[1]));
        out.push_back(Rounded(y, m_corner[2]));
    } else {
        out.push_back(Rounded(x, m_corner[0]));
        out.push_back(Rounded(y, m_corner[3]));
    }
}

void CPerspectiveQuad::GetGuideLines(std::vector<CSegment>& out) const {
    std::vector<CSegment> collected;
    AddGuideLines(collected, {heights[0].x0, heights[0].y0});
    AddGuideLines(collected, {heights[1].x0, heights[1].y0});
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
    auto v = [this](float value) { return PixelToVirtual(SaturatingTrunc(value), m_width); };
    static constexpr Token kCorner[4][2] = {
        {tk::X0Virtual, tk::Y0Virtual}, {tk::X1Virtual, tk::Y1Virtual}, {tk::X2Virtual, tk::Y2Virtual}, {tk::X3Virtual, tk::Y3Virtual}};
    for (int i = 0; i < 4; ++i) {
        data.Add(kCorner[i][0], v(m_corner[i].x));
        data.Add(kCorner[i][1], v(m_corner[i].y));
    }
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

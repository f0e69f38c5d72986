/*
 * Turns image points into metres along one ground direction, and metres back into iso-lines,
 * through a table of signed axis distance against value. Configure builds the table for the drawn
 * quad, then grows a copy of that quad outward, builds a separate part for each strip gained and
 * merges the part's table at the matching end. Axis, origin and corners stay those of the drawn
 * quad; only the table and its end values grow, so distances and signs keep one meaning. A lookup
 * projects the point along its iso-line, measures from the origin and reads the table.
 */
#include "main/lib/calib/calibrator1d.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "main/lib/base/logger.h"

namespace kwlib {

namespace {

constexpr char kSource[] = "main/lib/calib/calibrator1d";

void LogError(int line, const char* text) {
    ILogger* logger = GetComponent<ILogger>();
    if (logger && logger->IsActive()) logger->Log(1, kSource, line, "%s", text);
}

CLine2D Line(const CPointF& p, const CPointF& q) noexcept { return CLine2D(p.x, p.y, q.x, q.y, kGeometryTolerance); }

CPointF Minus(const CPointF& p, const CPointF& q) noexcept { return {p.x - q.x, p.y - q.y}; }
CPointF Plus(const CPointF& p, const CPointF& q) noexcept { return {p.x + q.x, p.y + q.y}; }

float SquaredLength(const CPointF& d) noexcept { return d.x * d.x + d.y * d.y; }
float Distance(const CPointF& p, const CPointF& q) noexcept { return std::sqrt(SquaredLength(Minus(p, q))); }

float Cross(const CPointF& u, const CPointF& v) noexcept { return u.x * v.y - u.y * v.x; }

// (trunc(dx), trunc(dy)): the direction of the near line in whole units.
CPointF TruncatedDirection(const CPointF& d) noexcept { return {std::trunc(d.x), std::trunc(d.y)}; }

}  // namespace

// m_configured turns true only at the very end, and each refusal logs and leaves it false. A
// refused length returns before Build, so an earlier table stays, while a failed Build has already
// emptied it.
void C1DCalibrator::Configure(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4, int32_t y4, float meter,
                              const CSegment* area, float step) {
    m_step = step;
    // Negated so that NaN, which fails every ordered comparison, is refused along with values too
    // close to 0.
    if (!(std::fabs(meter) >= 1e-6f)) {
        LogError(600, "C1DCalibrator: meter = 0. Cannot configure.");
        m_configured = false;
        return;
    }
    const CSegment limits = area ? *area : CSegment(0, 0, kVirtualUnits, kVirtualUnits);
    CQuad quad{{float(x1), float(y1)}, {float(x2), float(y2)}, {float(x3), float(y3)}, {float(x4), float(y4)}, 0, meter};
    // A step of 0 or less would never end the subdivision.
    if (!(step > 0) || !std::isfinite(step) || !Build(quad, &limits, step)) {
        LogError(607, "C1DCalibrator: Cannot configure, maybe wrong parameters.");
        m_configured = false;
        return;
    }
    bool nearDone = false, farDone = false;
    for (int round = 0; !(nearDone && farDone) && round < kMaxExtensionSteps; ++round) {
        if (!nearDone) {
            // The outline before the move is the inner edge of the new strip, so it is copied
            // before ExtendStep overwrites the quad. If the step did not move, both edges
            // coincide, the part's table stays empty and the merge adds nothing.
            const CQuad old = quad;
            nearDone = ExtendStep(true, quad, limits, step);
            C1DCalibrator part;
            part.Build(quad.p1.x, quad.p1.y, quad.p2.x, quad.p2.y, old.p1.x, old.p1.y, old.p2.x, old.p2.y, quad.nearValue, old.nearValue,
                       &limits, step);
            MergeNear(part);
        }
        if (!farDone) {
            const CQuad old = quad;
            farDone = ExtendStep(false, quad, limits, step);
            C1DCalibrator part;
            part.Build(old.p3.x, old.p3.y, old.p4.x, old.p4.y, quad.p3.x, quad.p3.y, quad.p4.x, quad.p4.y, old.farValue, quad.farValue,
                       &limits, step);
            MergeFar(part);
        }
    }
    m_configured = true;
}

void C1DCalibrator::Reset() noexcept {
    m_configured = false;
    m_table.Clear();
    m_table.nodes.clear();
}

bool C1DCalibrator::Build(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, float nearValue, float farValue,
                          const CSegment* area, float step) {
    return Build(CQuad{{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}, nearValue, farValue}, area, step);
}

// Works in dependency order: lines, vanishing points, axis, then the origin that Halve measures
// from, and the nodes last. A false return leaves the table empty but the geometry already
// replaced.
bool C1DCalibrator::Build(const CQuad& quad, const CSegment*, float step) {
    m_step = step;
    m_table.nodes.clear();
    m_table.Clear();
    m_p1 = quad.p1;
    m_p2 = quad.p2;
    m_p3 = quad.p3;
    m_p4 = quad.p4;
    m_nearValue = quad.nearValue;
    m_farValue = quad.farValue;
    m_nearLine = Line(m_p1, m_p2);
    m_farLine = Line(m_p3, m_p4);
    // Records on which side of P1-P2 the far line lies, so that MeterAt can sign distances
    // whichever way the corners are wound.
    m_farNegative = Cross(Minus(m_p2, m_p1), Minus(m_p3, m_p1)) < 0;
    m_leftRail = Line(m_p1, m_p3);
    m_rightRail = Line(m_p2, m_p4);
    m_crossParallel = !IntersectLines(m_crossVanishingPoint, m_nearLine, m_farLine);
    m_railsParallel = !IntersectLines(m_railVanishingPoint, m_leftRail, m_rightRail);
    CPointF middle;
    // The diagonals cross at the perspective image of the quad's centre. Joined to the rails'
    // meeting point, it gives the axis; with parallel rails the rail direction serves instead.
    if (!IntersectLines(middle, Line(m_p1, m_p4), Line(m_p2, m_p3))) return false;
    if (m_railsParallel) {
        m_axisDirection = Minus(m_p1, m_p3);
        m_axis = Line(middle, Plus(middle, m_axisDirection));
    } else {
        m_axis = Line(middle, m_railVanishingPoint);
        m_axisDirection = Minus(m_railVanishingPoint, middle);
    }
    CPointF far;
    IntersectLines(far, m_farLine, m_axis);
    IntersectLines(m_origin, m_nearLine, m_axis);
    m_axisLength = Distance(far, m_origin);
    // A quad shorter along the axis than one step is refused, as is a NaN length.
    if (!(m_step <= m_axisLength)) return false;
    InsertNode(0, m_nearValue);
    InsertNode(m_axisLength, m_farValue);
    Subdivide(quad);
    CopyListToTable();
    return true;
}

void C1DCalibrator::InsertNode(float position, float value) {
    const auto at = std::find_if(m_table.nodes.begin(), m_table.nodes.end(), [position](const CNode& n) { return n.position >= position; });
    m_table.nodes.insert(at, CNode{position, value});
}

// Values are halved evenly while the position follows the perspective: a cell from 0 to 20 metres
// splits at 10, but that midline is halfway along the axis only without foreshortening.
C1DCalibrator::CHalves C1DCalibrator::Halve(const CQuad& quad) const {
    CLine2D midline;
    GetQuadMidline(midline, quad.p1.x, quad.p1.y, quad.p2.x, quad.p2.y, quad.p3.x, quad.p3.y, quad.p4.x, quad.p4.y);
    CPointF left, right, onAxis;
    IntersectLines(left, midline, Line(quad.p1, quad.p3));
    IntersectLines(right, midline, Line(quad.p2, quad.p4));
    IntersectLines(onAxis, m_axis, midline);
    CHalves halves;
    halves.position = Distance(onAxis, m_origin);
    halves.middleValue = (quad.nearValue + quad.farValue) * 0.5f;
    halves.nearHalf = {quad.p1, quad.p2, left, right, quad.nearValue, halves.middleValue};
    halves.farHalf = {left, right, quad.p3, quad.p4, halves.middleValue, quad.farValue};
    return halves;
}

// The gap tested is the one about to be split, so neighbours may end up closer than the step:
// without foreshortening, 8000 units at a step of 88.7 halve down to 125, which is split once more
// into 62.5, and there it stops.
void C1DCalibrator::Subdivide(const CQuad& quad, int depth) {
    if (depth > kMaxSubdivisionDepth || m_table.nodes.size() >= kMaxNodes) return;
    const CHalves halves = Halve(quad);
    const float a = halves.position;
    float gap = 0;
    if (m_table.nodes.empty()) {
        gap = a;
    } else if (m_table.nodes.size() > 1) {
        for (auto it = m_table.nodes.begin(), next = std::next(it); next != m_table.nodes.end(); ++it, ++next) {
            if (it->position <= a && a <= next->position) {
                gap = next->position - it->position;
                break;
            }
        }
    }
    if (!(gap >= m_step)) return;
    InsertNode(a, halves.middleValue);
    Subdivide(halves.nearHalf, depth + 1);
    Subdivide(halves.farHalf, depth + 1);
}

void C1DCalibrator::CopyListToTable() {
    m_table.Clear();
    if (m_table.nodes.empty()) return;
    m_table.SetKeyRange(m_table.nodes.front().position, m_table.nodes.front().position);
    for (const CNode& n : m_table.nodes) m_table.Add(n.position, n.value);
}

// Builds a temporary calibrator from the whole outline, so that Extend can read values inside it,
// then writes the moved corners back. When a narrow line or the area's edge ends the side, the
// quad has still been moved, and the caller has to merge that last strip too.
bool C1DCalibrator::ExtendStep(bool nearSide, CQuad& quad, const CSegment& area, float step) const {
    C1DCalibrator t;
    // A quad that no longer builds (or an extension that cannot move) ends its side.
    if (!t.Build(quad, &area, step)) return true;
    const CPointF c = t.Extend(nearSide);
    if (t.m_stalled) return true;
    quad = t.Corners();
    const float m = nearSide ? Distance(quad.p1, quad.p2) : Distance(quad.p3, quad.p4);
    if (m < 5) return true;
    const int32_t cx = SaturatingTrunc(c.x + 0.5f), cy = SaturatingTrunc(c.y + 0.5f);
    return cx < area.x0 || cx > area.x1 || cy < area.y0 || cy > area.y1;
}

// Uses the old line as the perspective midline between a candidate outside and an iso-line inside.
// The diagonal from the candidate's right end through `a` meets the left rail at q, and the old
// line's value is the mean of the values at the two. With 20 on the far line and 15 at q, the
// candidate gets 25; with 0 on the near line and 3 at q, it gets -3.
CPointF C1DCalibrator::Extend(bool nearSide) {
    m_stalled = false;
    const float w = Distance(m_p1, m_p3);
    CPointF onFar{0, 0};
    IntersectLines(onFar, m_axis, m_farLine);
    const CPointF a = nearSide ? m_origin : onFar;
    const CPointF b = nearSide ? onFar : m_origin;
    const float lq = Distance(a, b);
    const float vA = m_table.GetValue(Distance(a, m_origin));
    if (lq < 1e-6f) {
        m_stalled = true;
        return a;
    }
    const CPointF s{0.1f * (a.x - b.x) / lq, 0.1f * (a.y - b.y) / lq};
    float value = nearSide ? m_nearValue : m_farValue;
    CPointF c = a, r{0, 0}, rr{0, 0}, q{0, 0};
    int64_t n = 0;
    int previousSign = 0;
    float previousPosition = 0;
    const CPointF k = nearSide ? m_p1 : m_p3;
    for (;;) {
        // The squared distance is compared with the plain step, so a pass advances by about the
        // step's square root: 88.7 gives roughly 9.4 units, in moves of 0.1.
        const CPointF c0 = c;
        while (SquaredLength(Minus(c, c0)) < m_step) c = Plus(c, s);
        const CLine2D candidate = IsoLineThrough(c);
        IntersectLines(r, candidate, m_leftRail);
        IntersectLines(rr, candidate, m_rightRail);
        if (SquaredLength(Minus(r, rr)) < 25) break;
        IntersectLines(q, Line(a, rr), m_leftRail);
        if (SquaredLength(Minus(q, k)) >= (0.9f * w) * (0.9f * w)) break;
        const float in[2] = {q.x, q.y};
        float projected[2];
        const float position = ProjectToAxis(projected, in);
        ++n;
        const int sign = position >= previousPosition ? 1 : -1;
        if (n > 3 && sign != previousSign) break;
        if (nearSide) {
            if (position >= lq) break;
            value = -std::fabs(2 * vA - m_table.GetValue(position));
        } else {
            if (position < 1) break;
            value = m_farValue + std::fabs(m_farValue - m_table.GetValue(position));
        }
        if (n == 1000) break;
        previousSign = sign;
        previousPosition = position;
    }
    // Only the moved side's corners, line and value change. Axis, origin and table still describe
    // the former quad, so ExtendStep takes the corners and drops the object.
    if (nearSide) {
        m_p1 = r;
        m_p2 = rr;
        m_nearLine = Line(r, rr);
        m_nearValue = value;
    } else {
        m_p3 = r;
        m_p4 = rr;
        m_farLine = Line(r, rr);
        m_farValue = value;
    }
    return c;
}

// Appends a strip whose lower value equals the present far value; otherwise nothing changes. Its
// keys start at 0 and are shifted by the last key: after 8000, a key of 500 becomes 8500. Key 0
// lands on the existing end and is skipped.
void C1DCalibrator::MergeFar(const C1DCalibrator& part) {
    const float lo = std::min(part.m_nearValue, part.m_farValue), hi = std::max(part.m_nearValue, part.m_farValue);
    if (std::fabs(lo - m_farValue) > 1e-6f || m_table.Size() == 0) return;
    const float c = m_table.At(static_cast<int>(m_table.Size()) - 1).first;
    for (std::size_t i = 0; i < part.m_table.Size(); ++i) {
        const auto [key, value] = part.m_table.At(static_cast<int>(i));
        const float shifted = key + c;
        if (std::fabs(m_table.At(static_cast<int>(m_table.Size()) - 1).first - shifted) > 1e-6f) m_table.Add(shifted, value);
    }
    m_farValue = hi;
}

// The part's far end is laid on the first key: with a first key of 0 and a part 500 long, its keys
// run from -500 to 0, and the last is dropped as a duplicate. MeterAt reaches these entries with
// its negated distances.
void C1DCalibrator::MergeNear(const C1DCalibrator& part) {
    const float lo = std::min(part.m_nearValue, part.m_farValue), hi = std::max(part.m_nearValue, part.m_farValue);
    if (std::fabs(hi - m_nearValue) > 1e-6f || m_table.Size() == 0) return;
    const float f = m_table.At(0).first;
    std::vector<std::pair<float, float>> pending;
    for (std::size_t i = part.m_table.Size(); i-- > 0;) {
        const auto [key, value] = part.m_table.At(static_cast<int>(i));
        const float shifted = key - part.m_table.MaxKey() + f;
        if (std::fabs(f - shifted) > 1e-6f) pending.insert(pending.begin(), {shifted, value});
    }
    std::vector<std::pair<float, float>> old;
    for (std::size_t i = 0; i < m_table.Size(); ++i) old.push_back(m_table.At(static_cast<int>(i)));
    m_table.Clear();
    for (const auto& [key, value] : pending) m_table.Add(key, value);
    for (const auto& [key, value] : old) m_table.Add(key, value);
    m_nearValue = lo;
}

// Truncation leaves whole-number corners as they are; with fractional ones, a direction of (812.6,
// 0.4) becomes (812, 0).
CLine2D C1DCalibrator::IsoLineThrough(const CPointF& q) const noexcept {
    if (m_crossParallel) return Line(q, Plus(q, TruncatedDirection(Minus(m_p2, m_p1))));
    return Line(q, m_crossVanishingPoint);
}

void C1DCalibrator::IsoLineThrough(CLine2D& out, const float p[2]) const { out = IsoLineThrough(CPointF{p[0], p[1]}); }

bool C1DCalibrator::Project(CPointF& out, const CPointF& q) const {
    if (std::sqrt(m_axis.GetDistanceSquared(q.x, q.y)) < 1e-6f) {
        out = q;
        return true;
    }
    if (IntersectLines(out, IsoLineThrough(q), m_axis)) return true;
    LogError(347, "C1DCalibrator::Error. You shouldn't read this message");
    return false;
}

float C1DCalibrator::ProjectToAxis(float out[2], const float in[2]) const {
    CPointF projected;
    if (!Project(projected, {in[0], in[1]})) {
        out[0] = in[0];
        out[1] = in[1];
        return 0;
    }
    out[0] = projected.x;
    out[1] = projected.y;
    return Distance(projected, m_origin);
}

bool C1DCalibrator::OnFarSide(const CPointF& q) const noexcept { return Cross(Minus(m_p2, m_p1), Minus(q, m_p1)) < 0; }

float C1DCalibrator::MeterAt(const CPoint& p) const {
    CPoint unused;
    return MeterAt(unused, p);
}

// Project's distance carries no sign, so p's side of the near line supplies it: the side away from
// the far line counts as negative. A failed projection reads the table at 0 and hands back p. The
// bounds are sorted because std::clamp needs the lower one first.
float C1DCalibrator::MeterAt(CPoint& projected, const CPoint& p) const {
    if (!m_configured) return 0;
    const CPointF pf{float(p.x), float(p.y)};
    const bool side = Cross(Minus(m_p2, m_p1), Minus(pf, m_p1)) >= 0;
    CPointF onAxis;
    float d = 0;
    if (Project(onAxis, pf)) d = Distance(onAxis, m_origin);
    else onAxis = pf;
    if (side == m_farNegative) d = -d;
    const float r = m_table.GetValue(d);
    projected = {SaturatingTrunc(onAxis.x + 0.5f), SaturatingTrunc(onAxis.y + 0.5f)};
    return std::clamp(r, std::min(m_nearValue, m_farValue), std::max(m_nearValue, m_farValue));
}

void C1DCalibrator::IsoLineAt(CLine2D& out, CPointF& onAxis, float meters) const {
    if (m_configured) IsoLineAtUnchecked(out, onAxis, meters);
}

// Two axis points lie at the table's distance from the origin. Comparing the first with P3 tells
// which is on the far side, and the sign of the metres then picks one, which relies on the near
// line being 0 metres.
void C1DCalibrator::IsoLineAtUnchecked(CLine2D& out, CPointF& onAxis, float meters) const {
    const float a = m_table.GetKey(meters);
    CPointF first, second;
    m_axis.GetPointsAtDistance(m_origin.x, m_origin.y, a, first.x, first.y, second.x, second.y);
    const bool firstFar = OnFarSide(first) == OnFarSide(m_p3);
    const CPointF& farPoint = firstFar ? first : second;
    const CPointF& nearPoint = firstFar ? second : first;
    onAxis = meters >= 0 ? farPoint : nearPoint;
    out = m_crossParallel ? Line(onAxis, Plus(onAxis, Minus(m_p1, m_p2))) : Line(onAxis, m_crossVanishingPoint);
}

void C1DCalibrator::GetRange(float& minMeters, CPointF& minPoint, float& maxMeters, CPointF& maxPoint) const {
    const float e = m_table.GetValue(m_table.MaxKey()), g = m_table.GetValue(m_table.MinKey());
    minMeters = std::min(e, g);
    maxMeters = std::max(e, g);
    CLine2D first = CLine2D::FromCoefficients(0, 0, 0), second = first;
    CPointF unused;
    if (m_configured) {
        IsoLineAtUnchecked(first, unused, minMeters);
        IsoLineAtUnchecked(second, unused, maxMeters);
    }
    IntersectLines(minPoint, first, m_axis);
    IntersectLines(maxPoint, second, m_axis);
}

}  // namespace kwlib

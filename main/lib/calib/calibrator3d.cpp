/*
 * Adds heights to the ground calibration. Two image segments of one known real height stand on the
 * corners P0 and P2; with them a side of the ground rectangle is lifted, and the quadrilateral
 * between the side and its lifted copy configures a one-dimensional calibrator that reads metres
 * above ground. Configure runs the ground part first, then Solve, whose steps build on each other:
 * segments, reference side, vertical direction, height calibrator. Conversions and box
 * measurements afterwards slide image points along the reference direction onto the plane above
 * that side, where heights can be read.
 */
#include "main/lib/calib/calibrator3d.h"

#include <cmath>
#include <ctime>

#include "main/lib/base/logger.h"

namespace kwlib {

namespace {

// The source name and the literal line numbers given at the calls go into the log records as they
// are; they do not follow edits here.
constexpr char kSource[] = "main/lib/calib/calibrator2d";

template <class... A>
void LogProgress(int line, const char* format, A... args) {
    ILogger* logger = GetComponent<ILogger>();
    if (!logger || !logger->IsActive()) return;
    // A message without arguments is passed through "%s", so a percent sign in it is not taken for
    // a conversion.
    if constexpr (sizeof...(A) == 0) logger->Log(4, kSource, line, "%s", format);
    else logger->Log(4, kSource, line, format, args...);
}

CLine2D Line(const CPointF& p, const CPointF& q) noexcept { return CLine2D(p.x, p.y, q.x, q.y, kGeometryTolerance); }
CPointF F(const CPoint& p) noexcept { return {float(p.x), float(p.y)}; }
CPoint Round(const CPointF& p) noexcept { return {RoundToInt(p.x), RoundToInt(p.y)}; }

// Both coordinates are scaled by the frame width, which keeps the aspect ratio: in a frame 640
// wide, pixel (320, 240) becomes (8192, 6144).
CPoint VirtualOf(int x, int y, int size) noexcept { return {PixelToVirtual(x, size), PixelToVirtual(y, size)}; }

}  // namespace

// The base constructor runs before m_config3D is constructed, so it may store this address but
// must not read through it.
CCalibrator3D::CCalibrator3D() : CCalibrator2D(&m_config3D) {}

// Image of the upright line over p. If the lines of the two height segments cross, uprights
// converge there; if not, they are parallel in the image and the first segment's direction serves
// for all. A p on the vanishing point, or a direction of (0, 0), gives two equal points and so no
// proper line.
CLine2D CCalibrator3D::VerticalThrough(const CPointF& p) const {
    if (m_verticalVanishingPointKnown) return Line(p, m_verticalVanishingPoint);
    return Line(p, {p.x + float(m_verticalDirection.x), p.y + float(m_verticalDirection.y)});
}

// Image of the ground line through p that is parallel to the rectangle sides leaving the reference
// side. Moving along it changes the ground position but not the height, which the conversions rely
// on.
CLine2D CCalibrator3D::ReferenceDirectionThrough(const CPointF& p) const {
    if (m_referenceVanishingPointKnown) return Line(p, m_referenceVanishingPoint);
    return Line(p, {p.x + float(m_referenceDirection.x), p.y + float(m_referenceDirection.y)});
}

void CCalibrator3D::GetVerticalLine(CLine2D& out, const float p[2]) const { out = VerticalThrough({p[0], p[1]}); }
CLine2D CCalibrator3D::GetVerticalLine(const float p[2]) const { return VerticalThrough({p[0], p[1]}); }
void CCalibrator3D::GetReferenceDirectionLine(CLine2D& out, const float p[2]) const { out = ReferenceDirectionThrough({p[0], p[1]}); }

void CCalibrator3D::Configure(const CData& configuration) {
    const std::clock_t start = std::clock();
    CAutoLock lock(*this);
    // An equal configuration keeps the solved state, including the fix-point table computed so
    // far.
    if (IsSameConfiguration(configuration)) {
        LogProgress(467, "Calibrator3D:  the same config as the previous");
        return;
    }
    // A table built for the earlier corners must not answer for the new ones. The ground part can
    // switch it on again when the configuration brings a stored table.
    m_useFixPointTable = false;
    CCalibrator2D::Configure(configuration, kStep);
    if (!IsConfigured()) {
        LogProgress(474, "Calibrator has been not configured.");
        return;
    }
    // The ground part has just set the flag. It is withdrawn while Solve runs because IsConfigured
    // does not wait for the calibration lock and would otherwise report ready with heights
    // unsolved.
    SetConfigured(false);
    Solve(kStep);
    SetConfigured(m_heightCalibrated);
    if (!m_heightCalibrated) LogProgress(483, "Calibrator3D has been not configured.");
    m_previousConfiguration = configuration;
    // std::clock counts processor time of the process, not elapsed time; the figure is in seconds
    // where CLOCKS_PER_SEC is 1000000, as on POSIX.
    LogProgress(492, "Calibrator3D configure done. %3.3f M clock", double(int64_t(std::clock()) - int64_t(start)) / 1000000);
}

// Clears the height state first, so each early return leaves the object without heights and
// Configure then reports it as not configured. That includes a ground rectangle with no horizon,
// such as one seen as an exact image rectangle.
void CCalibrator3D::Solve(float step) {
    m_heightCalibrated = false;
    m_heightCalibrator.Reset();
    m_heightSegments.clear();
    if (!HorizonKnown()) return;
    if (!ReadHeightSegments()) {
        LogProgress(506, "CCalibrator3D: Cannot read calib segments");
        return;
    }
    // Corners that all lie on the horizon leave no side to lift.
    if (!ChooseReferenceSide()) return;
    ComputeVerticalVanishingPoint();
    if (CalibrateHeight(step)) m_heightCalibrated = true;
    else LogProgress(518, "CCalibrator3D: Cannot calib z");
}

// Takes just the tops from the configured segments; the bases are the ground corners P0 and P2,
// whose ground positions are known.
bool CCalibrator3D::ReadHeightSegments() {
    const CCalibrator3DConfig& c = m_config3D;
    if (c.Highs.Count() < 2) return false;
    const CPoint p0{c.x0, c.y0}, p2{c.x2, c.y2};
    m_heightSegments.push_back({p0, {c.Highs[0].X1Virtual.value, c.Highs[0].Y1Virtual.value}});
    m_heightSegments.push_back({p2, {c.Highs[1].X1Virtual.value, c.Highs[1].Y1Virtual.value}});
    std::size_t flat = 0;
    for (const CSegment4& s : m_heightSegments) flat += s.base == s.top;
    // With two entries this means that both tops equal their bases; GroundToVirtual3D then ignores
    // z.
    m_noHeightInformation = flat == c.Highs.Count();
    m_config3D.HighInMeter.MarkSet();
    const double h = c.HighInMeter.value;
    // Refuses NaN, infinite and near-zero heights: 5e-7 fails, while -2.5 passes because the
    // magnitude is tested.
    return std::isfinite(h) && std::fabs(h) >= 1e-6;
}

// Finds the corner farthest from the horizon in the image and takes one of the two rectangle sides
// that meet there.
bool CCalibrator3D::ChooseReferenceSide() {
    const CCalibrator3DConfig& c = m_config3D;
    const CPoint p[4] = {{c.x0, c.y0}, {c.x1, c.y1}, {c.x2, c.y2}, {c.x3, c.y3}};
    struct Record {
        CPoint a, b, c, d;
        CLine2D line;
        CPointF vanishing;
        bool known;
        CPoint direction;
    };
    // A row lists a, b, c, d: the side a-b, then the corners next to b and to a. Row 0 is the side
    // P0-P3, with P3-P2 and P0-P1 leaving it. Each corner is a in one row and b in another, which
    // the search for s1 and s2 needs.
    const int order[4][4] = {{0, 3, 2, 1}, {3, 2, 1, 0}, {2, 1, 0, 3}, {1, 0, 3, 2}};
    Record records[4];
    for (int i = 0; i < 4; ++i) {
        Record& r = records[i];
        r.a = p[order[i][0]];
        r.b = p[order[i][1]];
        r.c = p[order[i][2]];
        r.d = p[order[i][3]];
        r.line = Line(F(r.a), F(r.b));
        r.vanishing = {0, 0};
        // b-c and a-d are parallel on the ground, so their image crossing is the vanishing point
        // of that direction. If they are parallel in the image too, the direction a to d replaces
        // it.
        r.known = IntersectLines(r.vanishing, Line(F(r.b), F(r.c)), Line(F(r.a), F(r.d)));
        r.direction = {r.d.x - r.a.x, r.d.y - r.a.y};
    }
    int picked = -1;
    float farthest = 0;
    for (int i = 0; i < 4; ++i) {
        const float d = Horizon().GetDistanceSquared(float(records[i].a.x), float(records[i].a.y));
        // The strict comparison keeps the earlier row on a tie and never picks a corner on the
        // horizon or a NaN distance.
        if (d > farthest) {
            farthest = d;
            picked = i;
        }
    }
    if (picked < 0) return false;
    const CPoint corner = records[picked].a;
    // s1 is the side starting at the corner, s2 the one ending there: for P0, row 0 (P0-P3) and
    // row 3 (P1-P0).
    int s1 = picked, s2 = picked;
    for (int i = 0; i < 4; ++i) {
        if (records[i].a == corner) s1 = i;
        if (records[i].b == corner) s2 = i;
    }
    // CalibrateHeight crosses the reference side with this diagonal. The side at the larger angle
    // to it gives the better defined crossing.
    const CLine2D bases = Line(F(p[0]), F(p[2]));
    const Record& taken = std::fabs(bases.GetAngleTo(records[s1].line)) > std::fabs(bases.GetAngleTo(records[s2].line)) ? records[s1] : records[s2];
    m_referenceLine = taken.line;
    m_referenceA = taken.a;
    m_referenceB = taken.b;
    m_referenceVanishingPoint = taken.vanishing;
    m_referenceVanishingPointKnown = taken.known;
    m_referenceDirection = taken.direction;
    return true;
}

void CCalibrator3D::ComputeVerticalVanishingPoint() {
    const CSegment4& s0 = m_heightSegments[0];
    const CSegment4& s1 = m_heightSegments[1];
    m_verticalVanishingPointKnown = IntersectLines(m_verticalVanishingPoint, Line(F(s0.base), F(s0.top)), Line(F(s1.base), F(s1.top)));
    if (!m_verticalVanishingPointKnown) m_verticalDirection = {s0.top.x - s0.base.x, s0.top.y - s0.base.y};
}

// Lifts the reference side by the known height. The line through both tops runs at that height
// above the line through both bases, so c, where the side meets the base line, has its lifted
// image t on the top line. For the side P0-P3, c is P0 and t the first segment's top.
bool CCalibrator3D::CalibrateHeight(float step) {
    CSegment4& s0 = m_heightSegments[0];
    CSegment4& s1 = m_heightSegments[1];
    const CLine2D line0 = Line(F(s0.base), F(s0.top)), line1 = Line(F(s1.base), F(s1.top));
    CPointF unused;
    // Parallel segments with the second base within about 0.03 units of the first line share one
    // image line. Base line, top line and vertical would then coincide and t would have no
    // crossing. Base and top both move by 2, so the segment keeps its direction.
    if (!IntersectLines(unused, line0, line1) && line0.GetDistanceSquared(float(s1.base.x), float(s1.base.y)) < 0.001f) {
        s1.base.x += 2;
        s1.top.x += 2;
        LogProgress(866, "CCalibrator3D: Two segment are in one line: cheating is necessary.");
    }
    CPointF c;
    if (!IntersectLines(c, m_referenceLine, Line(F(s0.base), F(s1.base)))) {
        LogProgress(875, "CCalibrator3D: not valid conf(2) TODO: develop this case");
        return false;
    }
    CPointF t;
    if (!IntersectLines(t, VerticalThrough(c), Line(F(s0.top), F(s1.top)))) {
        LogProgress(883, "CCalibrator3D: not valid conf(3) it should be impossible");
        return false;
    }
    CPointF a;
    // The side and its lifted copy are parallel in space, so they share the point a on the
    // horizon. A side parallel to the horizon in the image has no such point, and its copy stays
    // parallel too.
    const CLine2D raised = IntersectLines(a, m_referenceLine, Horizon()) ? Line(a, t) : Horizon().GetParallelThrough(t);
    CPointF liftedA, liftedB;
    if (!IntersectLines(liftedA, VerticalThrough(F(m_referenceA)), raised)) {
        LogProgress(900, "CCalibrator3D: not valid conf(4) it should be impossible");
        return false;
    }
    if (!IntersectLines(liftedB, VerticalThrough(F(m_referenceB)), raised)) {
        LogProgress(904, "CCalibrator3D: not valid conf(5) it should be impossible");
        return false;
    }
    // The whole image, not the valid ground area: a raised point can appear above the horizon.
    const CSegment area(0, 0, kVirtualUnits, kVirtualUnits);
    // Nearly parallel lines can cross farther out than an int can hold, where a plain cast would
    // be undefined.
    m_heightCalibrator.Configure(m_referenceA.x, m_referenceA.y, m_referenceB.x, m_referenceB.y, SaturatingTrunc(liftedA.x), SaturatingTrunc(liftedA.y),
                                 SaturatingTrunc(liftedB.x), SaturatingTrunc(liftedB.y), float(m_config3D.HighInMeter.value), &area, step);
    // Also when the height calibrator refused its quadrilateral (segments of no image height):
    // the ground part stays usable and heights read 0.
    return true;
}

// Slides the ground image g along the reference direction to q on the reference side, rises to r
// at height z, and slides back to the vertical over g. If a crossing for q or r is missing, out is
// left unwritten, so callers must preset it.
void CCalibrator3D::GroundToVirtual3D(int out[2], const float* x, const float* y, const float* z) const {
    const float ground[2] = {*x, *y};
    if (!HorizonKnown() || m_noHeightInformation) return GroundToVirtual(out, ground);
    float g[2] = {0, 0};
    GroundToVirtualF(g, ground);
    const CLine2D vertical = VerticalThrough({g[0], g[1]});
    CLine2D lifted = CLine2D::FromCoefficients(0, 0, 0);
    CPointF onAxis;
    m_heightCalibrator.IsoLineAt(lifted, onAxis, *z);
    CPointF q, r, s;
    if (!IntersectLines(q, ReferenceDirectionThrough({g[0], g[1]}), m_referenceLine)) return LogProgress(630, "CCalibrator3D: it should be impossible(0)");
    if (!IntersectLines(r, VerticalThrough(q), lifted)) return LogProgress(636, "CCalibrator3D: it should be impossible(1)");
    const CPoint result = Round(IntersectLines(s, ReferenceDirectionThrough(r), vertical) ? s : r);
    out[0] = result.x;
    out[1] = result.y;
}

// Brings foot and head onto one vertical above the reference side and subtracts their readings.
// The foot must be a ground point, with the head over it. A head below the foot gives a negative
// value; 0 also stands for failure.
float CCalibrator3D::GetHeightDifference(const int foot[2], const int head[2]) const {
    if (!HorizonKnown() || !m_heightCalibrated) return 0;
    CPointF q, r;
    if (!IntersectLines(q, ReferenceDirectionThrough({float(foot[0]), float(foot[1])}), m_referenceLine)) return 0;
    if (!IntersectLines(r, ReferenceDirectionThrough({float(head[0]), float(head[1])}), VerticalThrough(q))) return 0;
    return m_heightCalibrator.MeterAt(Round(r)) - m_heightCalibrator.MeterAt(Round(q));
}

float CCalibrator3D::MeasureBoxWidth(const int box[4], int size) const {
    if (!HorizonKnown()) return 0;
    const CLine2D& h = Horizon();
    // (-b, a) is the direction of the horizon. Its signs choose the box diagonal that runs with
    // it; truncation after the factor 100 makes components below 0.01 count as zero. For (100, 0)
    // and the box 10, 20, 50, 100, r comes from (50, 20) and q from (10, 100).
    const int64_t kb = int64_t(-h.b * 100), ka = int64_t(h.a * 100);
    const int left = box[0], top = box[1], right = box[2], bottom = box[3];
    const bool swapX = kb * left < kb * right, swapY = ka * top < ka * bottom;
    const int x1 = swapX ? right : left, x2 = swapX ? left : right;
    const int y1 = swapY ? bottom : top, y2 = swapY ? top : bottom;
    const CPoint q = VirtualOf(x2, y2, size), r = VirtualOf(x1, y1, size);
    // The corner farther from the horizon is taken as standing on the ground. The other is dropped
    // at a right angle onto the horizon parallel through it, so the width is measured along that
    // parallel.
    const bool keepQ = h.GetDistanceSquared(float(r.x), float(r.y)) < h.GetDistanceSquared(float(q.x), float(q.y));
    const CPoint kept = keepQ ? q : r, other = keepQ ? r : q;
    const CLine2D along = h.GetParallelThrough(F(kept));
    CLineEquation across;
    across.SetThroughPoint({along.a, along.b}, float(other.x), float(other.y));
    CPointF meet;
    if (!IntersectLines(meet, along, across)) return 0;
    const CPoint x = Round(meet);
    const int pk[2] = {kept.x, kept.y}, px[2] = {x.x, x.y};
    // Preset because an unconfigured conversion leaves its output alone. The results are ignored,
    // so points outside the valid area are measured too.
    float gk[2] = {0, 0}, gx[2] = {0, 0};
    VirtualToGround(gk, pk);
    VirtualToGround(gx, px);
    return std::hypot(gk[0] - gx[0], gk[1] - gx[1]);
}

float CCalibrator3D::MeasureBoxHeight(const int box[4], int size) const {
    const int left = box[0], top = box[1], right = box[2], bottom = box[3];
    const CPoint c = VirtualOf((left + right) / 2, (top + bottom) / 2, size);
    const CLine2D v = VerticalThrough(F(c));
    // Picks the diagonal as MeasureBoxWidth does, but along the vertical through the box centre;
    // its lower image end becomes the foot. With a vertical of a = 1, b = 0, the box 10, 20, 50,
    // 100 has its foot at (10, 100) and its head at (50, 20).
    const int64_t kb = int64_t(-v.b * 100), ka = int64_t(v.a * 100);
    const bool swapX = left * kb < kb * right, keepY = ka * bottom <= ka * top;
    const int x1 = swapX ? right : left, x2 = swapX ? left : right;
    const int y1 = keepY ? top : bottom, y2 = keepY ? bottom : top;
    const bool firstIsFoot = y2 < y1;
    const CPoint foot = firstIsFoot ? VirtualOf(x1, y1, size) : VirtualOf(x2, y2, size);
    const CPoint head = firstIsFoot ? VirtualOf(x2, y2, size) : VirtualOf(x1, y1, size);
    if (!HorizonKnown()) return 0;
    CPointF meet;
    // Moves the head along the horizon parallel until it is over the foot, as GetHeightDifference
    // needs; with a level horizon, (50, 20) becomes (10, 20).
    if (!IntersectLines(meet, VerticalThrough(F(foot)), Horizon().GetParallelThrough(F(head)))) return 0;
    const CPoint top2 = Round(meet);
    const int f[2] = {foot.x, foot.y}, hd[2] = {top2.x, top2.y};
    return GetHeightDifference(f, hd);
}

bool CCalibrator3D::IsSameConfiguration(const CData& configuration) const {
    const CData& previous = m_previousConfiguration;
    if (previous.Count() == 0) return false;
    for (Token key : {tk::X0Virtual, tk::X1Virtual, tk::X2Virtual, tk::X3Virtual, tk::Y0Virtual, tk::Y1Virtual, tk::Y2Virtual, tk::Y3Virtual})
        if (configuration.GetInt(key, 0) != previous.GetInt(key, 0)) return false;
    // The negated comparison makes NaN count as different, so such a configuration is always
    // processed again. A missing key equals an explicit 0.
    for (Token key : {tk::Distance03, tk::Distance01, tk::HighInMeter})
        if (!(std::fabs(configuration.GetDouble(key, 0.0) - previous.GetDouble(key, 0.0)) < 1e-6)) return false;
    const int a = configuration.FindData(tk::Highs), b = previous.FindData(tk::Highs);
    if (a < 0 || b < 0) return false;
    const CData& highsA = *configuration.GetDataAt(a);
    const CData& highsB = *previous.GetDataAt(b);
    if (highsA.Count() != highsB.Count()) return false;
    if (highsA.Count() == 0) return true;
    const CData* firstA = highsA.GetDataAt(0);
    const CData* firstB = highsB.GetDataAt(0);
    if (!firstA || !firstB) return false;
    for (Token key : {tk::X0Virtual, tk::Y0Virtual, tk::X1Virtual, tk::Y1Virtual})
        if (firstA->GetInt(key, 0) != firstB->GetInt(key, 0)) return false;
    return true;
}

void CCalibrator3D::GetInfo(CData& out) {
    m_info.Success.MarkSet();
    if (!IsConfigured()) {
        m_info.Success.value = false;
        return;
    }
    m_info.Success.value = true;
    std::vector<int16_t> area;
    ValidArea().GetPoints(area);
    m_info.ValidAreas.value.assign(1, std::vector<short>(area.begin(), area.end()));
    if (HorizonKnown()) {
        CPointF point;
        float dx = 0, dy = 0;
        Horizon().GetPointAndDirection(point, dx, dy);
        m_info.Horizon.XVirtual.value = RoundToInt(point.x);
        m_info.Horizon.YVirtual.value = RoundToInt(point.y);
        m_info.Horizon.DirectionXVirtual.value = dx;
        m_info.Horizon.DirectionYVirtual.value = dy;
    }
    const float d01 = float(m_config3D.distance01), d03 = float(m_config3D.distance03);
    // Lengths are finite (the ground part refuses others), so the doubling ends.
    auto gridStep = [](float d) {
        // Doubles the step until at most 100 steps fit: 250 m gives 4 m, as 250 / 4 = 62.5. The
        // limit on s also ends the loop for NaN.
        float s = 1;
        while (!(d / s <= 100) && s < 1e9f) s *= 2;
        return s;
    };
    const float sx = gridStep(d01), sy = gridStep(d03);
    // The line at 0 adds one: 250 m in steps of 4 gives 63 lines, the last at 248 m, so the far
    // edge gets a line just when the step divides the length.
    const int nx = int(d01 / sx) + 1, ny = int(d03 / sy) + 1;
    auto fillPlane = [&](CCalibrator3DInfoPlane& plane, float z) {
        auto project = [&](float gx, float gy) {
            // GroundToVirtual3D may leave v unwritten; such a point then appears at (0, 0).
            int v[2] = {0, 0};
            GroundToVirtual3D(v, &gx, &gy, &z);
            return CPoint{v[0], v[1]};
        };
        auto addLine = [&](CFairyNestedArray<CCalibrator3DLineConfig>& lines, float ax, float ay, float bx, float by) {
            CCalibrator3DLineConfig& line = lines.Add();
            const CPoint a = project(ax, ay), b = project(bx, by);
            line.X0Virtual.value = a.x;
            line.Y0Virtual.value = a.y;
            line.X1Virtual.value = b.x;
            line.Y1Virtual.value = b.y;
        };
        // m_info outlives the call, so without the reset the lines of earlier calls would pile up.
        plane.Reset();
        for (int i = 0; i < nx; ++i) addLine(plane.XLines, float(i) * sx, 0, float(i) * sx, d03);
        for (int i = 0; i < ny; ++i) addLine(plane.YLines, 0, float(i) * sy, d01, float(i) * sy);
        for (const auto& [gx, gy] : {std::pair{0.0f, 0.0f}, std::pair{d01, 0.0f}, std::pair{d01, d03}, std::pair{0.0f, d03}}) {
            CCalibrator3DLinePoint& point = plane.AdditionalPoints.Points.Add();
            const CPoint v = project(gx, gy);
            point.X.value = v.x;
            point.Y.value = v.y;
        }
    };
    fillPlane(m_info.Grid.Plane0, 0);
    fillPlane(m_info.Grid.Plane1, float(m_config3D.HighInMeter.value));
    m_info.Grid.DistanceXMeter.value = sx;
    m_info.Grid.DistanceYMeter.value = sy;
    out.Append(m_info.ToCData());
}

}  // namespace kwlib

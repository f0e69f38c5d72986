/*
 * Converts between virtual image coordinates and ground metres with two one-dimensional
 * calibrators, one for each side direction of a drawn quadrilateral. Configure sets up both,
 * derives the horizon from their vanishing points, loads or prepares the fix-point table and cuts
 * out the valid area, in that order, since each stage uses the ones before. Image to ground reads
 * one value from each calibrator or takes both from the table; ground to image intersects the two
 * iso-lines. The configured flag has its own lock, and the object's mutex guards the conversions.
 */
#include "main/lib/calib/calibrator2d.h"

#include <cmath>

#include "main/lib/base/logger.h"

namespace kwlib {

namespace {

constexpr char kSource[] = "main/lib/calib/calibrator2d";

CLine2D Line(const CPointF& p, const CPointF& q) noexcept { return CLine2D(p.x, p.y, q.x, q.y, kGeometryTolerance); }

}  // namespace

// The mutex is recursive because locked methods call one another: RotateOnGround holds it while
// VirtualToGround and VirtualToGroundRaw take it again.
CCalibrator2D::CCalibrator2D() : CMutex(CMutex::kRecursive), m_config(&m_ownConfig) {}

// The config is kept by pointer, so one passed in has to outlive the calibrator; null selects the
// built-in one.
CCalibrator2D::CCalibrator2D(CCalibrator2DConfig* config) : CMutex(CMutex::kRecursive), m_config(config ? config : &m_ownConfig) {}

// Guarded by m_stateLock alone, so the query need not wait for a running Configure. The object's
// mutex is not requested while this lock is held, which keeps the lock order one-way.
bool CCalibrator2D::IsConfigured() const {
    CAutoLock lock(m_stateLock);
    return m_configured;
}

void CCalibrator2D::SetConfigured(bool configured) {
    CAutoLock lock(m_stateLock);
    m_configured = configured;
}

void CCalibrator2D::SetUseFixPointTable(bool use) noexcept {
    if (m_useFixPointTable != use) m_useFixPointTable = use;
}

// The flag drops before the mutex is requested, so conversions that start from now on return at
// once instead of queueing.
void CCalibrator2D::Reset() {
    SetConfigured(false);
    CAutoLock lock(*this);
    m_xCalibrator.Reset();
    m_yCalibrator.Reset();
}

void CCalibrator2D::Configure(const CData& configuration, float step) {
    Reset();
    CAutoLock lock(*this);
    CCalibrator2DConfig& c = Config();
    c.FromCData(configuration);
    if (c.x0 == 0 && c.x3 == 0 && c.y0 == 0 && c.y3 == 0) return SetConfigured(false);
    // NaN and infinite lengths are refused with the zero ones: nothing could be measured.
    const float d01 = static_cast<float>(c.distance01), d03 = static_cast<float>(c.distance03);
    if (!(std::fabs(d01) >= 1e-6f) || !(std::fabs(d03) >= 1e-6f) || !std::isfinite(d01) || !std::isfinite(d03)) return SetConfigured(false);

    const CPoint p0{c.x0, c.y0}, p1{c.x1, c.y1}, p2{c.x2, c.y2}, p3{c.x3, c.y3};
    const CLine2D bottom(0, float(kVirtualUnits), float(kVirtualUnits), float(kVirtualUnits), kGeometryTolerance);
    // Image y grows downward, so the corner nearer to y = kVirtualUnits becomes the ground origin.
    // With P0 at y = 4000 and P2 at y = 12000 it is P2; a tie keeps P0.
    const bool originP2 = bottom.GetDistanceSquared(float(p0.x), float(p0.y)) > bottom.GetDistanceSquared(float(p2.x), float(p2.y));
    const CSegment area(0, 0, kVirtualUnits, kVirtualUnits);
    auto configure = [&](C1DCalibrator& calibrator, CPoint a, CPoint b, CPoint f1, CPoint f2, float length) {
        calibrator.Configure(a.x, a.y, b.x, b.y, f1.x, f1.y, f2.x, f2.y, length, &area, step);
    };
    // Starting from P2 turns both ground axes round: x runs from P2 to P3 instead of P0 to P1, and
    // y from P2 to P1 instead of P0 to P3. The lengths stay with their sides.
    if (!originP2) {
        configure(m_xCalibrator, p0, p3, p1, p2, d01);
        configure(m_yCalibrator, p0, p1, p3, p2, d03);
    } else {
        configure(m_xCalibrator, p2, p1, p3, p0, d01);
        configure(m_yCalibrator, p2, p3, p1, p0, d03);
    }
    m_horizonKnown = ComputeHorizon();

    c.FixPointHelper.MarkSet();
    bool loaded = false;
    // A stored table that loads also switches its use on, while a freshly prepared one leaves the
    // flag as it was.
    if (c.FixPointHelper.value->Count() != 0) loaded = m_fixPointHelper.Load(*c.FixPointHelper.value);
    if (loaded) m_useFixPointTable = true;
    else m_fixPointHelper.Prepare(this, 20, 64, 48);  // also for a stored table that does not hold together

    BuildValidArea(p0);
    ILogger* logger = GetComponent<ILogger>();
    if (logger && logger->IsActive())
        logger->Log(4, kSource, 141, "CCalibrator2D %d %d ok.", int(m_xCalibrator.Table().Size()), int(m_yCalibrator.Table().Size()));
    // Comes last, so that other threads are turned away until horizon, table and valid area are
    // all in place.
    SetConfigured(true);
}

// Two vanishing points define the horizon. With one, the other ground direction is parallel in the
// image, and the horizon runs parallel to it, along the near line. With none there is no horizon.
// A calibrator with an empty table does not count.
bool CCalibrator2D::ComputeHorizon() {
    const bool x = !m_xCalibrator.RailsParallel() && m_xCalibrator.Table().Size() > 0;
    const bool y = !m_yCalibrator.RailsParallel() && m_yCalibrator.Table().Size() > 0;
    const CPointF vx = m_xCalibrator.RailVanishingPoint(), vy = m_yCalibrator.RailVanishingPoint();
    if (x && y) {
        m_horizon = Line(vx, vy);
    } else if (x || y) {
        const C1DCalibrator& one = x ? m_xCalibrator : m_yCalibrator;
        const CPointF v = x ? vx : vy, d = one.GetNearDirection();
        m_horizon = Line(v, {v.x + d.x, v.y + d.y});
    } else {
        return false;
    }
    return true;
}

// Keeps the piece that holds the reference point; if neither does, the area stays as it was.
void CCalibrator2D::ClipValidArea(const CLine2D& line, const CPoint& reference) {
    CPolygon first, second;
    m_validArea.Split(first, second, line);
    if (first.Count() > 0 && first.Contains(reference)) m_validArea = first;
    else if (second.Count() > 0 && second.Contains(reference)) m_validArea = second;
}

void CCalibrator2D::BuildValidArea(const CPoint& reference) {
    m_validArea.Clear();
    for (const CPoint& corner : {CPoint{0, 0}, CPoint{kVirtualUnits, 0}, CPoint{kVirtualUnits, kVirtualUnits}, CPoint{0, kVirtualUnits}})
        m_validArea.AddPoint(corner);
    m_validArea.UpdateGeometry();
    if (m_horizonKnown) ClipValidArea(m_horizon, reference);
    // Between the iso-lines at the ends of one calibrator's table, on the near side of the
    // parallel to its axis through the other's vanishing point.
    auto clipBetween = [&](const C1DCalibrator& other, const C1DCalibrator& ranged) {
        if (other.RailsParallel() || other.Table().Size() == 0) return;
        const CPointF v = other.RailVanishingPoint();
        ClipValidArea(ranged.Axis().GetParallelThrough(v), reference);
        float lo = 0, hi = 0;
        CPointF loPoint{0, 0}, hiPoint{0, 0};
        ranged.GetRange(lo, loPoint, hi, hiPoint);
        // The ranged calibrator's iso-lines run along the other's rails and so pass through v;
        // these two are its iso-lines at the ends of its table.
        ClipValidArea(Line(loPoint, v), reference);
        ClipValidArea(Line(hiPoint, v), reference);
    };
    clipBetween(m_yCalibrator, m_xCalibrator);
    clipBetween(m_xCalibrator, m_yCalibrator);
    m_validArea.UpdateGeometry();
}

void CCalibrator2D::VirtualToGroundRaw(float out[2], const int p[2]) const {
    if (!IsConfigured()) return;
    CAutoLock lock(*this);
    out[0] = m_xCalibrator.MeterAt(CPoint{p[0], p[1]});
    out[1] = m_yCalibrator.MeterAt(CPoint{p[0], p[1]});
}

// A table hit returns true without consulting the valid area. On the direct path `out` is filled
// even when the result is false for a point outside that area.
bool CCalibrator2D::VirtualToGround(float out[2], const int p[2]) const {
    if (!IsConfigured()) return false;
    CAutoLock lock(*this);
    // A point the table does not cover (its lowest rows) is converted directly.
    if (m_useFixPointTable && m_fixPointHelper.IsComplete() && m_fixPointHelper.LookupMetres(out, p)) return true;
    VirtualToGroundRaw(out, p);
    return IsInValidArea(p);
}

bool CCalibrator2D::VirtualToGround16(int out[2], const int p[2]) const {
    if (!IsConfigured()) return false;
    CAutoLock lock(*this);
    if (m_useFixPointTable && m_fixPointHelper.IsComplete() && m_fixPointHelper.Lookup(out, p)) return true;
    float g[2] = {0, 0};
    VirtualToGroundRaw(g, p);
    out[0] = RoundToInt(g[0] * 16.0);
    out[1] = RoundToInt(g[1] * 16.0);
    return IsInValidArea(p);
}

bool CCalibrator2D::PixelToGround(float out[2], const int px[2], int size) const {
    const int v[2] = {PixelToVirtual(px[0], size), PixelToVirtual(px[1], size)};
    return VirtualToGround(out, v);
}

void CCalibrator2D::GroundToVirtual(int out[2], const float g[2]) const {
    if (!IsConfigured()) return;
    float f[2] = {0, 0};
    GroundToVirtualF(f, g);
    out[0] = RoundToInt(f[0]);
    out[1] = RoundToInt(f[1]);
}

void CCalibrator2D::GroundToVirtualF(float out[2], const float g[2]) const {
    if (!IsConfigured()) return;
    CLine2D xLine, yLine;
    float xPoint[2] = {0, 0}, yPoint[2] = {0, 0};
    GetGroundLines(xLine, yLine, xPoint, yPoint, out, g);
}

// The points and the crossing are read as well as written: when the two iso-lines do not meet,
// `crossing` keeps the caller's value, which makes GroundToVirtual return (0, 0).
void CCalibrator2D::GetGroundLines(CLine2D& xLine, CLine2D& yLine, float xPoint[2], float yPoint[2], float crossing[2], const float g[2]) const {
    if (!IsConfigured()) return;
    CAutoLock lock(*this);
    CPointF xAxis{xPoint[0], xPoint[1]}, yAxis{yPoint[0], yPoint[1]};
    m_xCalibrator.IsoLineAt(xLine, xAxis, g[0]);
    m_yCalibrator.IsoLineAt(yLine, yAxis, g[1]);
    xPoint[0] = xAxis.x;
    xPoint[1] = xAxis.y;
    yPoint[0] = yAxis.x;
    yPoint[1] = yAxis.y;
    CPointF meet{crossing[0], crossing[1]};
    if (IntersectLines(meet, xLine, yLine)) {
        crossing[0] = meet.x;
        crossing[1] = meet.y;
    }
}

bool CCalibrator2D::GroundDistance2(float* out, const int p1[2], const int p2[2]) const {
    float g1[2] = {0, 0}, g2[2] = {0, 0};
    const bool ok1 = VirtualToGround(g1, p1), ok2 = VirtualToGround(g2, p2);
    const float dx = g2[0] - g1[0], dy = g2[1] - g1[1];
    *out = dx * dx + dy * dy;
    return ok1 && ok2;
}

bool CCalibrator2D::PixelGroundDistance2(float* out, const int p1[2], const int p2[2], int size) const {
    const int v1[2] = {PixelToVirtual(p1[0], size), PixelToVirtual(p1[1], size)};
    const int v2[2] = {PixelToVirtual(p2[0], size), PixelToVirtual(p2[1], size)};
    return GroundDistance2(out, v1, v2);
}

bool CCalibrator2D::GroundDistance2x16(int* out, const int p1[2], const int p2[2]) const {
    int g1[2] = {0, 0}, g2[2] = {0, 0};
    const bool ok1 = VirtualToGround16(g1, p1), ok2 = VirtualToGround16(g2, p2);
    // Differences are in sixteenths of a metre, so their squares are in 256ths, and the shift by 4
    // brings them back to sixteenths. For 3 m and 4 m, 48 and 64 give 144 + 256 = 400, which is 25
    // square metres.
    const int64_t dx = int64_t{g2[0]} - g1[0], dy = int64_t{g2[1]} - g1[1];
    *out = static_cast<int>(static_cast<uint32_t>(((dx * dx) >> 4) + ((dy * dy) >> 4)));
    return ok1 && ok2;
}

// Turns p about the centre in metres, by +angle into out1 and -angle into out2, in radians. A
// ground offset of (2, 0) and a quarter turn give (0, 2) and (0, -2). One lock spans all the
// conversions, so they use the same configuration.
void CCalibrator2D::RotateOnGround(int out1[2], int out2[2], const int centre[2], const int p[2], const float* angle) const {
    if (!IsConfigured()) return;
    CAutoLock lock(*this);
    float g1[2] = {0, 0}, g2[2] = {0, 0};
    VirtualToGround(g1, centre);
    VirtualToGround(g2, p);
    const double dx = g2[0] - g1[0], dy = g2[1] - g1[1], a = *angle;
    const float plus[2] = {float(g1[0] + dx * std::cos(a) - dy * std::sin(a)), float(g1[1] + dx * std::sin(a) + dy * std::cos(a))};
    const float minus[2] = {float(g1[0] + dx * std::cos(-a) - dy * std::sin(-a)), float(g1[1] + dx * std::sin(-a) + dy * std::cos(-a))};
    GroundToVirtual(out1, plus);
    GroundToVirtual(out2, minus);
}

bool CCalibrator2D::IsInValidArea(const int p[2]) const { return m_validArea.Contains(CPoint{p[0], p[1]}); }

bool CCalibrator2D::GetHorizonParallel(CLine2D& out, const int p[2]) const {
    if (m_horizonKnown) out = m_horizon.GetParallelThrough({float(p[0]), float(p[1])});
    return m_horizonKnown;
}

// Lines parallel on the ground meet on the horizon, so the result joins p to the point where the
// segment's line reaches it. A segment parallel to the horizon gives a parallel to the horizon;
// with no horizon, the segment's image direction is kept.
void CCalibrator2D::GetGroundParallelLine(CLine2D& out, const int segment[4], const int p[2]) const {
    const CPointF from{float(p[0]), float(p[1])};
    if (!m_horizonKnown) {
        out = Line(from, {from.x + float(segment[2] - segment[0]), from.y + float(segment[3] - segment[1])});
        return;
    }
    const CLine2D line = Line({float(segment[0]), float(segment[1])}, {float(segment[2]), float(segment[3])});
    CPointF vanishing;
    if (IntersectLines(vanishing, line, m_horizon)) out = Line(from, vanishing);
    else out = m_horizon.GetParallelThrough(from);
}

}  // namespace kwlib

/*
 * Answers the 2.x calibration calls by converting points, lines and property trees to the shared
 * calibrator's types and back. CCalibrator2D builds pixel conversion, distances and perspective
 * lines on the virtual calls that CCalibrator3D implements. Public operations call one another
 * with the mutex already held, which is why it has to be recursive. Configure replaces the shared
 * calibrator object under that same mutex, so no operation may use m_impl without holding it.
 */
#include "legacy/lib2x/calib/Calibrator.h"

#include <cmath>
#include <mutex>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/image/SharedTree.h"
#include "main/lib/base/logger.h"
#include "main/lib/calib/calibrator3d.h"

namespace ynq {
namespace {

// The coefficients are copied as they are, without normalising; the shared tolerance becomes eps.
CLine2D FromShared(const kwlib::CLine2D& l) {
  CLine2D out;
  out.a = l.a;
  out.b = l.b;
  out.c = l.c;
  out.eps = l.tolerance;
  return out;
}

// A finite line with a direction; the fallbacks of the geometry give a = b = 0.
bool IsLine(const CLine2D& l) { return std::isfinite(l.a) && std::isfinite(l.b) && (l.a != 0 || l.b != 0); }

// Keeps a and b, and with them the direction, and solves a * x + b * y + c = 0 for c at p. With a
// = 0, b = 1 and p = (300, 9000), c becomes -9000.
CLine2D ParallelThrough(const CLine2D& l, const TGroundPoint& p) {
  CLine2D out = l;
  out.c = -(l.a * p.x + l.b * p.y);
  return out;
}

constexpr float kLineTolerance = 1e-6f;

// The shared calibrator logs through the current library's logger component, which that
// library's start-up registers; this library has no such start-up, so the first calibrator
// registers it (a calibration would otherwise fail on its first log line).
void EnsureSharedLogger() {
  // Calibrators may be constructed on several threads; call_once lets one register and makes the
  // others wait until that is done.
  static std::once_flag once;
  std::call_once(once, [] {
    kwlib::CComponentRepository::Instance()->Register<kwlib::ILogger>([] { return new kwlib::CLoggerWin; },
                                                                      "CLoggerWin");
  });
}

} // namespace

// Adding half the width rounds to the nearest unit for p >= 0: pixel 1 of 704 gives 16736 / 704 =
// 23. The product needs 64 bits, since p * 16384 leaves the int32 range from p = 131072 on. A
// width of 0 or less gives 0 instead of a division.
int32_t PixelToVirtual(int32_t p, int32_t width) {
  if (width <= 0)
    return 0;
  return static_cast<int32_t>((int64_t{p} * kVirtualUnits + width / 2) / width);
}

// Only records the wish; the tables are filled when someone calls BuildLookupTables.
void CCalibrator2D::RequestLookupTables() {
  CAutoLock lock(&m_mutex);
  m_tablesRequested = true;
}

bool CCalibrator2D::LookupTablesRequested() const {
  CAutoLock lock(&m_mutex);
  return m_tablesRequested;
}

bool CCalibrator2D::LookupTablesBuilt() const {
  CAutoLock lock(&m_mutex);
  return m_tablesBuilt;
}

// The base part fills no table and just sets the flag, so an override has to do its filling first
// and call this last.
void CCalibrator2D::BuildLookupTables(int) {
  CAutoLock lock(&m_mutex);
  if (IsConfigured())
    m_tablesBuilt = true;
}

// Both coordinates are divided by the width, because virtual units have one scale for x and y:
// pixel (352, 176) of a 704-wide frame becomes (8192, 4096). No lock is taken here, as no member
// is read directly.
bool CCalibrator2D::PixelToWorld(TGroundPoint& out, const TVirtPoint& pixel, int32_t width) const {
  return ImageToWorld(out, {PixelToVirtual(pixel.x, width), PixelToVirtual(pixel.y, width)});
}

bool CCalibrator2D::GetPixelDistance2(float& out, int32_t width, const TVirtPoint& a, const TVirtPoint& b) const {
  // Held across both conversions, so that Configure cannot change the calibration between the two
  // points.
  CAutoLock lock(&m_mutex);
  TGroundPoint ga, gb;
  const bool okA = PixelToWorld(ga, a, width);
  const bool okB = PixelToWorld(gb, b, width);
  if (!okA || !okB) {
    out = 0;
    return false;
  }
  const float dx = ga.x - gb.x, dy = ga.y - gb.y;
  out = dx * dx + dy * dy;
  return true;
}

// Lines parallel on the ground meet at the horizon in the image, so the answer runs from p to the
// point where the given line crosses it. Despite its type, p is compared with that crossing and is
// therefore in the same image coordinates as the lines.
void CCalibrator2D::GetLineThrough(const CLine2D& line, const TGroundPoint& p, CLine2D& out) const {
  CAutoLock lock(&m_mutex);
  CLine2D horizon;
  if (!GetHorizon(horizon) || !IsLine(horizon)) {
    out = ParallelThrough(line, p);
    return;
  }
  TCPoint<float> crossing;
  // A crossing that coincides with p leaves no second point to define a direction, so that case
  // also takes the parallel to the horizon.
  if (IntersectLines(line, horizon, crossing, kLineTolerance) && (crossing.x != p.x || crossing.y != p.y))
    out = CLine2D(p.x, p.y, crossing.x, crossing.y, kLineTolerance);
  else
    out = ParallelThrough(horizon, p);
}

CCalibrator3D::CCalibrator3D() {
  // Has to come before any use of the shared calibrator, which needs the logger registered.
  EnsureSharedLogger();
  m_impl = std::make_unique<kwlib::CCalibrator3D>();
}

// Defined here because the header only forward-declares the shared calibrator, and unique_ptr
// needs the complete type to delete it.
CCalibrator3D::~CCalibrator3D() = default;

bool CCalibrator3D::Configure(const CRefData& configuration) {
  CAutoLock lock(&m_mutex);
  // A new configuration drops the calibration and its tables first: a tree the calibrator
  // refuses must not leave the previous calibration answering for it.
  auto fresh = std::make_unique<kwlib::CCalibrator3D>();
  fresh->Configure(ToCData(configuration));
  m_impl = std::move(fresh);
  // Success is read from the resulting state, not from what the shared Configure call returns.
  return m_impl->IsConfigured();
}

CRefData CCalibrator3D::GetConfig() const {
  CAutoLock lock(&m_mutex);
  return ToRefData(m_impl->GetConfiguration());
}

CRefData CCalibrator3D::GetInfo() const {
  CAutoLock lock(&m_mutex);
  kwlib::CData info;
  m_impl->GetInfo(info);
  CRefData out = ToRefData(info);
  // The shared calibrator writes nothing when not configured; callers read Success.
  if (!m_impl->IsConfigured())
    out->SetBool(CTokenContainer::Instance().FindOrAddToken("Success"), false);
  return out;
}

// (0, 0) is also an image corner, so a caller that must tell failure from a real point has to ask
// IsConfigured.
TVirtPoint CCalibrator3D::FromMeterToVirt(const TGroundPoint& g, float height) const {
  CAutoLock lock(&m_mutex);
  int out[2] = {0, 0};
  if (!m_impl->IsConfigured())
    return {};
  if (m_impl->HeightCalibrated()) {
    m_impl->GroundToVirtual3D(out, &g.x, &g.y, &height);
  } else {
    // Without vertical calibration the height is ignored.
    const float ground[2] = {g.x, g.y};
    m_impl->GroundToVirtual(out, ground);
  }
  return {out[0], out[1]};
}

bool CCalibrator3D::IsConfigured() const {
  CAutoLock lock(&m_mutex);
  return m_impl->IsConfigured();
}

void CCalibrator3D::BuildLookupTables(int parameter) {
  CAutoLock lock(&m_mutex);
  if (!m_impl->IsConfigured())
    return;
  // 64 x 48 square cells cover the image height of a 4:3 frame; the parameter is the budget
  // of each step, the whole table being filled at once here.
  m_impl->FixPointHelper().Prepare(m_impl.get(), parameter, 64, 48);
  // The order matters: the table is prepared, filled, and only then switched on for conversions;
  // the base call comes last to report it as built. With 64 cells across, a cell is 16384 / 64 =
  // 256 units wide, and 48 rows reach 12288, three quarters of the width.
  m_impl->FixPointHelper().ComputeAll();
  m_impl->SetUseFixPointTable(true);
  CCalibrator2D::BuildLookupTables(parameter);
}

bool CCalibrator3D::ImageToWorld16(TCPoint<int32_t>& out, const TVirtPoint& p) const {
  CAutoLock lock(&m_mutex);
  const int v[2] = {p.x, p.y};
  int g[2] = {0, 0};
  // Writes to a local array first, so out keeps its value when the point does not map.
  if (!m_impl->VirtualToGround16(g, v))
    return false;
  out = {g[0], g[1]};
  return true;
}

bool CCalibrator3D::ImageToWorld(TGroundPoint& out, const TVirtPoint& p) const {
  CAutoLock lock(&m_mutex);
  const int v[2] = {p.x, p.y};
  float g[2] = {0, 0};
  const bool ok = m_impl->VirtualToGround(g, v);
  // A result that is reported as mapped but is infinite or NaN is refused too, so callers get
  // finite metres whenever this returns true.
  if (!ok || !std::isfinite(g[0]) || !std::isfinite(g[1]))
    return false;
  out = {g[0], g[1]};
  return true;
}

bool CCalibrator3D::WorldToImage(TVirtPoint& out, const TGroundPoint& g) const {
  CAutoLock lock(&m_mutex);
  // Checked up front, because no success result is taken from the conversion below.
  if (!m_impl->IsConfigured())
    return false;
  const float ground[2] = {g.x, g.y};
  int v[2] = {0, 0};
  m_impl->GroundToVirtual(v, ground);
  out = {v[0], v[1]};
  return true;
}

bool CCalibrator3D::IsInValidArea(const TVirtPoint& p) const {
  CAutoLock lock(&m_mutex);
  const int v[2] = {p.x, p.y};
  return m_impl->IsConfigured() && m_impl->IsInValidArea(v);
}

bool CCalibrator3D::HasHorizon() const {
  CAutoLock lock(&m_mutex);
  return m_impl->IsConfigured() && m_impl->HorizonKnown();
}

bool CCalibrator3D::GetHorizon(CLine2D& out) const {
  CAutoLock lock(&m_mutex);
  // The lock taken above spans this check and the read, so the horizon cannot disappear in
  // between.
  if (!HasHorizon())
    return false;
  out = FromShared(m_impl->Horizon());
  return true;
}

bool CCalibrator3D::GetHorizonParallel(CLine2D& out, const TVirtPoint& p) const {
  CAutoLock lock(&m_mutex);
  if (!HasHorizon())
    return false;
  const int v[2] = {p.x, p.y};
  kwlib::CLine2D line;
  // Can fail for a given point even when a horizon exists; out is then left alone.
  if (!m_impl->GetHorizonParallel(line, v))
    return false;
  out = FromShared(line);
  return true;
}

void CCalibrator3D::GetVerticalLine(CLine2D& out, const TGroundPoint& p) const {
  CAutoLock lock(&m_mutex);
  if (!m_impl->IsConfigured()) {
    // A second point one unit further along y gives the image vertical through p.
    out = CLine2D(p.x, p.y, p.x, p.y + 1, kLineTolerance);
    return;
  }
  const float point[2] = {p.x, p.y};
  kwlib::CLine2D line;
  m_impl->GetVerticalLine(line, point);
  out = FromShared(line);
}

float CCalibrator3D::GetHeight(const TVirtPoint& top, const TVirtPoint& foot) const {
  CAutoLock lock(&m_mutex);
  if (!HasHorizon() || !m_impl->HeightCalibrated())
    return 0;
  const int f[2] = {foot.x, foot.y}, h[2] = {top.x, top.y};
  // The shared call takes the foot first and the top second, the reverse of this method's
  // parameters.
  return m_impl->GetHeightDifference(f, h);
}

} // namespace ynq

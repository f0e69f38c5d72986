/*
 * Fills, loads and reads a grid of ground positions that replaces the full image-to-ground
 * conversion. Prepare allocates an empty table, then Update fills it through ComputeCell, either
 * at once or in timed steps; Load installs a finished one instead. A count of computed cells
 * decides when the table is complete. Lookup interpolates between four neighbouring cells, and its
 * positions must come from the same CellX that ComputeCell used.
 */
#include "main/lib/calib/fixpoint_helper.h"

#include <chrono>

#include "main/lib/calib/calibrator2d.h"

namespace kwlib {

namespace {

// Milliseconds of a monotonic clock, wrapping in 32 bits like the system tick count.
uint32_t TickCount() noexcept {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void PutLittleEndian(uint8_t* at, int32_t v) noexcept {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(u >> (8 * i));
}

}  // namespace

// Rounds to the nearest unit: with Dx = 100, cell 3 lies at 491.52 and gives 492. Rows use it too,
// since cells are square. Dx must be positive, as it is the divisor.
int CCalibratorFixPointHelper::CellX(int c) const noexcept {
    const int64_t dx = m_config.Dx.value;
    return static_cast<int>((int64_t{c} * kVirtualUnits + dx / 2) / dx);
}

// The sizes are checked before they are multiplied, so the products stay small. The other methods
// index the buffers without further checks and rely on this test.
bool CCalibratorFixPointHelper::HasTable() const noexcept {
    const int64_t dx = m_config.Dx.value, dy = m_config.Dy.value;
    if (dx <= 0 || dy <= 0 || dx > kMaxCells || dy > kMaxCells) return false;
    const auto& calc = m_config.Calc.value;
    const auto& coords = m_config.Coords.value;
    return calc && coords && calc->Size() == std::size_t(dx * dy) && coords->Size() == std::size_t(dx * dy * 8);
}

// Bytes are assembled one by one, so the stored table reads the same on a machine of either byte
// order. k is 0 for x and 1 for y.
int32_t CCalibratorFixPointHelper::Coordinate(int index, int k) const noexcept {
    const uint8_t* at = m_config.Coords.value->Data() + std::size_t(index) * 8 + std::size_t(k) * 4;
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= uint32_t{at[i]} << (8 * i);
    return static_cast<int32_t>(u);
}

void CCalibratorFixPointHelper::Prepare(CCalibrator2D* calibrator, int timeBudget, int dx, int dy) {
    m_calibrator = calibrator;
    m_timeBudget = timeBudget;
    const bool sane = dx > 0 && dy > 0 && dx <= kMaxCells && dy <= kMaxCells;
    m_config.Dx.value = sane ? dx : 0;
    m_config.Dy.value = sane ? dy : 0;
    const std::size_t cells = sane ? std::size_t(dx) * std::size_t(dy) : 0;
    // New buffers replace the old ones, so a holder of the earlier buffers does not see them
    // change.
    m_config.Coords.value = std::make_shared<CBinData>(std::vector<uint8_t>(cells * 8, 0));
    m_config.Calc.value = std::make_shared<CBinData>(std::vector<uint8_t>(cells, 0));
    m_config.Dx.MarkSet();
    m_config.Dy.MarkSet();
    m_config.Calc.MarkSet();
    m_config.Coords.MarkSet();
    m_complete = false;
    m_computedCount = 0;
    m_current[0] = m_current[1] = 0;
}

bool CCalibratorFixPointHelper::Load(const CData& table) {
    m_config.FromCData(table);
    // The table comes from a client's configuration: one whose sizes and buffers disagree would
    // be read beyond its buffers.
    if (!HasTable()) {
        m_config.Dx.value = m_config.Dy.value = 0;
        m_config.Calc.value = std::make_shared<CBinData>();
        m_config.Coords.value = std::make_shared<CBinData>();
        m_complete = false;
        m_computedCount = 0;
        return false;
    }
    m_complete = true;
    m_computedCount = m_config.Dx.value * m_config.Dy.value;
    return true;
}

void CCalibratorFixPointHelper::ComputeCell(const int cell[2]) {
    if (!HasTable()) return;
    const int dx = m_config.Dx.value, dy = m_config.Dy.value;
    const int c = cell[0], r = cell[1];
    if (c < 0 || r < 0 || c >= dx || r >= dy) return;
    const int index = c + r * dx;
    // A cell is computed and counted once; otherwise m_computedCount would reach dx * dy while
    // cells are still empty.
    if (Status(index) != 0) return;
    const int v[2] = {CellX(c), CellX(r)};
    if (++m_computedCount == dx * dy) m_complete = true;
    // Without a calibrator the cell is marked as outside and its coordinates become 0.
    Status(index) = m_calibrator && m_calibrator->IsInValidArea(v) ? 1 : 2;
    m_config.Calc.MarkSet();
    float g[2] = {0, 0};
    if (m_calibrator) m_calibrator->VirtualToGroundRaw(g, v);
    uint8_t* at = m_config.Coords.value->Bytes().data() + std::size_t(index) * 8;
    // Stored in sixteenths: 1.3 m gives 20.8 + 0.5, cut to 21, which reads back as 1.3125 m.
    PutLittleEndian(at, SaturatingTrunc(g[0] * 16.0f + 0.5f));
    PutLittleEndian(at + 4, SaturatingTrunc(g[1] * 16.0f + 0.5f));
    m_config.Coords.MarkSet();
}

void CCalibratorFixPointHelper::ComputeAll() {
    for (int r = 0; r < m_config.Dy.value; ++r)
        for (int c = 0; c < m_config.Dx.value; ++c) {
            const int cell[2] = {c, r};
            ComputeCell(cell);
        }
}

void CCalibratorFixPointHelper::Step(int budget) {
    // Without a table no row ends: nothing to do.
    if (m_complete || !HasTable() || (budget <= 0 && budget != -1)) return;
    const uint32_t start = TickCount();
    const int dx = m_config.Dx.value, dy = m_config.Dy.value;
    for (;;) {
        // The clock is read only after a whole row, so a positive budget always computes or passes
        // over at least one row. m_current keeps the place for the next call.
        for (; m_current[0] < dx && !m_complete; ++m_current[0]) ComputeCell(m_current);
        if (m_complete) return;
        m_current[0] = 0;
        if (++m_current[1] >= dy) m_current[1] = 0;  // cells skipped before come round again
        if (budget == -1) continue;
        const int64_t elapsed = int64_t{TickCount()} - int64_t{start};
        if (!(budget > elapsed)) return;
    }
}

void CCalibratorFixPointHelper::Update() {
    if (m_complete) return;
    if (m_timeBudget == -1) ComputeAll();
    else Step(m_timeBudget);
}

bool CCalibratorFixPointHelper::Lookup(int out[2], const int p[2]) const {
    if (!HasTable()) return false;
    const int64_t dx = m_config.Dx.value, dy = m_config.Dy.value;
    const int64_t c = int64_t{p[0]} * dx / kVirtualUnits, r = int64_t{p[1]} * dx / kVirtualUnits;
    // Interpolation needs a right and a lower neighbour, so the last column and row are refused:
    // in a 64 x 48 table, x from 16128 and y from 12032 on.
    if (c < 0 || r < 0 || r >= dy || c + 1 >= dx || r + 1 >= dy) return false;
    const int a = int(c + r * dx), b = a + 1, cc = int(a + dx), d = cc + 1;
    for (int index : {a, b, cc, d})
        if (StatusAt(index) == 2) return false;
    // With Dx = 64 and p[0] = 384, c is 1, x0 is 256 and wx is 256, so the weight is 128 / 256:
    // values 32 and 48 give 40. At most kMaxCells columns keep wx at 16 or more, so it is never
    // zero.
    const int32_t x0 = CellX(int(c)), wx = CellX(int(c + 1)) - x0;
    const int32_t y0 = CellX(int(r)), wy = CellX(int(r + 1)) - y0;
    for (int k = 0; k < 2; ++k) {
        // Wide products: a loaded table may hold any values.
        const int64_t va = Coordinate(a, k), vb = Coordinate(b, k), vc = Coordinate(cc, k), vd = Coordinate(d, k);
        const int64_t top = va + (vb - va) * (p[0] - x0) / wx;
        const int64_t bottom = vc + (vd - vc) * (p[0] - x0) / wx;
        out[k] = static_cast<int32_t>(top + (bottom - top) * (p[1] - y0) / wy);
    }
    return true;
}

bool CCalibratorFixPointHelper::LookupMetres(float out[2], const int p[2]) const {
    int sixteenths[2];
    if (!Lookup(sixteenths, p)) return false;
    out[0] = float(sixteenths[0]) * 0.0625f;
    out[1] = float(sixteenths[1]) * 0.0625f;
    return true;
}

bool CCalibratorFixPointHelper::IsComputedAt(const int p[2]) const {
    if (m_complete) return true;
    if (!HasTable()) return false;
    const int64_t dx = m_config.Dx.value;
    // Adding half the units picks the nearest cell, where Lookup takes the one before: with Dx =
    // 64, x = 200 gives cell 1 here and cell 0 there.
    const int64_t c = (dx * p[0] + 8192) / kVirtualUnits, r = (dx * p[1] + 8192) / kVirtualUnits;
    if (c < 0 || r < 0 || c >= dx || r >= m_config.Dy.value) return false;
    return StatusAt(int(c + r * dx)) != 0;
}

void CCalibratorFixPointHelper::WriteTo(CData& out) {
    // May compute the whole remaining table in this call, whatever the time budget.
    if (!m_complete) ComputeAll();
    out.Append(m_config.ToCData());
}

}  // namespace kwlib

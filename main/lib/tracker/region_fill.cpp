/*
 * Grows a figure, or proposes border blocks for it, by sweeping the tracker's grid row by row with
 * two interval sets per row: columns waiting to be tested and columns already tested. Prepare
 * empties both, AddPending or SeedFrom queues the first intervals, and Fill pops rows from a stack
 * until none is left. ScanRow turns an interval into runs of qualifying blocks, and PropagateTo
 * queues on the neighbouring rows just the columns not yet visited there, which is what makes the
 * loop end. A test can change the figure at once, so later tests depend on the blocks taken before
 * them.
 */
#include "main/lib/tracker/region_fill.h"

#include <algorithm>

#include "main/lib/tracker/tracked_figure.h"
#include "main/lib/tracker/tracker.h"

namespace kwlib {

namespace {

// Widening comes before the subtraction, so the difference of two 32-bit coordinates cannot wrap.
int64_t SquaredDistance(int32_t ax, int32_t ay, int32_t bx, int32_t by) noexcept {
    const int64_t dx = int64_t{ax} - bx, dy = int64_t{ay} - by;
    return dx * dx + dy * dy;
}

}  // namespace

bool CRegionFill::Prepare() {
    const uint32_t W = m_tracker.GridWidth(), H = m_tracker.GridHeight();
    if (W < 4 || H < 4) {
        // Zero rows make Prepared() false, so a later Fill returns at once even if the caller
        // ignores this result.
        m_rows = 0;
        return false;
    }
    m_blocks = m_tracker.Blocks();
    m_columns = static_cast<int32_t>(W);
    m_lastColumn = static_cast<int32_t>(W) - 1;
    m_rows = static_cast<int32_t>(H);
    // A change in the column count alone needs no resizing, because the sets hold intervals rather
    // than one entry per column.
    if (m_pending.size() != H) {
        m_pending.resize(H);
        m_visited.resize(H);
        m_rowPending.assign(H, 0);
    }
    for (auto& v : m_visited) v.clear();
    // A fill always ends with nothing pending; an interrupted one (an exception) may not.
    for (int32_t r : m_pendingRows) m_pending[static_cast<std::size_t>(r)].clear(), m_rowPending[static_cast<std::size_t>(r)] = 0;
    m_pendingRows.clear();
    return true;
}

// Finds the first interval that ends no earlier than start - 1, then swallows followers while they
// start no later than end + 1. With {[2,4], [8,9]} and [5,5], the first is absorbed and the second
// stays, giving {[2,5], [8,9]}. start and end are references and come back widened to the joined
// interval.
void CRegionFill::Join(CIntervalSet& set, int32_t& start, int32_t& end) {
    auto first = std::lower_bound(set.begin(), set.end(), start,
                                  [](const CInterval& iv, int32_t s) { return int64_t{iv.end} + 1 < s; });
    auto last = first;
    while (last != set.end() && int64_t{last->start} - 1 <= end) {
        start = std::min(start, last->start);
        end = std::max(end, last->end);
        ++last;
    }
    const auto at = set.erase(first, last);
    set.insert(at, CInterval{start, end});
}

void CRegionFill::MarkRow(int32_t row) {
    // The flag keeps a row on the stack at most once, however many intervals reach it.
    if (!m_rowPending[static_cast<std::size_t>(row)]) {
        m_rowPending[static_cast<std::size_t>(row)] = 1;
        m_pendingRows.push_back(row);
    }
}

void CRegionFill::AddPending(int32_t row, int32_t start, int32_t end) {
    if (row < 0 || row >= m_rows || start > end) return;
    Join(m_pending[static_cast<std::size_t>(row)], start, end);
    MarkRow(row);
}

void CRegionFill::SeedFrom(const CTrackedFigure& figure) {
    const CFigureCellIndex& index = *figure.blocks;
    for (const CTrackerBlock* b = index.FirstInColumns(); b != index.Sentinel(); b = b->xNext)
        AddPending(b->y, std::max(b->x - 1, 0), std::min<int32_t>(b->x + 1, m_lastColumn));
}

void CRegionFill::FillArea(CTrackedFigure& figure) {
    if (!Prepare()) return;
    SeedFrom(figure);
    Fill(figure);
}

bool CRegionFill::Qualifies(CTrackedFigure& f, CTrackerBlock& b) {
    switch (m_variant) {
        case kSeed: return !b.figure && f.Accepts(b);
        case kArea:
            // The unsigned subtraction checks both edges in one comparison: with rect.x = 13, x =
            // 12 wraps to 4294967295 and fails the width test.
            return !b.figure && static_cast<uint32_t>(b.x) - rect.x < rect.width &&
                   static_cast<uint32_t>(b.y) - rect.y < rect.height && f.Accepts(b);
        case kBackground: break;
    }
    const int32_t x = b.x, y = b.y;
    const CIntPair c = f.BoxCentre();
    const int64_t own = f.Count() > 0 ? f.Count() : 1;
    // A block nearer (by block-count weight) to the figure that holds it stops the fill.
    auto nearerTo = [&](const CTrackedFigure* o) {
        const CIntPair oc = o->BoxCentre();
        // Compares squared distance divided by block count, cross-multiplied to avoid the
        // division. With 30 own blocks at squared distance 16 and 120 of the other's at 36, 36 *
        // 30 = 1080 is below 16 * 120 = 1920, so the larger figure counts as nearer.
        return SquaredDistance(oc.x, oc.y, x, y) * own < SquaredDistance(c.x, c.y, x, y) * o->Count();
    };
    if (b.figure) {
        // For a block the figure itself holds, both sides are equal and the strict comparison is
        // false, so its own members do not stop the fill.
        if (nearerTo(b.figure)) return false;
        if (b.borderFigure && nearerTo(b.borderFigure)) return false;
    }
    const CBackgroundParameters& p = background;
    const uint32_t m = p.multiplier ? p.multiplier : 1;
    // Blocks beyond the last whole cell read the nearest cell.
    const int32_t cx = std::min(static_cast<int32_t>(static_cast<uint32_t>(x) / m), p.cellColumns - 1);
    const int32_t cy = std::min(static_cast<int32_t>(static_cast<uint32_t>(y) / m), p.cellRows - 1);
    // A model without cells gives cx or cy = -1 through the minimum above and is refused here,
    // before any sample is read.
    if (cx < 0 || cy < 0 || !p.variance || !p.foreground) return false;
    const float variance = p.variance[static_cast<std::ptrdiff_t>(cy) * p.varianceStride + cx];
    if (p.mode == 1 ? variance > p.upperVariance : variance < p.lowerVariance) return false;
    if (p.foreground[static_cast<std::ptrdiff_t>(cy) * p.foregroundStride + cx] <= p.contrastLimit) return false;
    if (!p.dark || b.contrast > 1) return true;
    // Act does not run for a block that fails, so a low-contrast block is claimed here: it joins
    // the border, but the fill does not continue through it.
    if (!b.figure) f.ClaimBorderBlock(&b);
    return false;
}

// Runs once a block has qualified. A block that is not taken here, being held by a figure or too
// low in contrast, still counts as part of the run and carries the fill on.
void CRegionFill::Act(CTrackedFigure& f, CTrackerBlock& b) {
    if (m_variant == kBackground) {
        if (!b.figure) f.ClaimBorderBlock(&b);
    } else if (b.contrast > 1) {
        f.AddBlock(&b);
    }
}

void CRegionFill::Fill(CTrackedFigure& figure) {
    if (!Prepared()) return;
    while (!m_pendingRows.empty()) {
        const int32_t r = m_pendingRows.back();
        m_pendingRows.pop_back();
        // Cleared before the scan, so the row can be pushed again when a neighbouring row
        // propagates back to it.
        m_rowPending[static_cast<std::size_t>(r)] = 0;
        // Scanning row r only adds to rows r - 1 and r + 1, so its own set is taken whole.
        m_current.swap(m_pending[static_cast<std::size_t>(r)]);
        const CIntervalSet& visited = m_visited[static_cast<std::size_t>(r)];
        for (const CInterval& iv : m_current) {
            const int32_t s = iv.start, e = iv.end;
            // Limits from the visited intervals around [s, e].
            auto after = std::upper_bound(visited.begin(), visited.end(), s,
                                          [](int32_t v, const CInterval& w) { return v < w.start; });
            // L and R limit how far a run may grow outside [s, e]. With visited [0,3] and [10,12]
            // and a pending [6,7], L is 4 and R is 9. They are looked up afresh for each interval
            // because ScanRow adds to the visited set.
            int32_t L = 0;
            if (after != visited.begin()) {
                const int32_t n = std::prev(after)->end;
                if (n + 1 < s) L = n + 1;
            }
            auto beyond = std::upper_bound(visited.begin(), visited.end(), e,
                                           [](int32_t v, const CInterval& w) { return v < w.start; });
            const int32_t R = beyond != visited.end() ? beyond->start - 1 : m_lastColumn;
            ScanRow(figure, r, s, e, L, R);
        }
        m_current.clear();
    }
}

// Tests [s, e] and lets a run touching either end grow outwards to L or R. If [5,6] is pending and
// blocks 3 to 8 qualify on an open row, the walk fails at 2 and 9, so [2,9] is both propagated and
// recorded as visited.
void CRegionFill::ScanRow(CTrackedFigure& f, int32_t r, int32_t s, int32_t e, int32_t L, int32_t R) {
    CTrackerBlock* row = m_blocks + static_cast<std::ptrdiff_t>(r) * m_columns;
    s = std::clamp(s, 0, m_lastColumn);
    e = std::clamp(e, 0, m_lastColumn);
    int32_t i = s;
    bool open = false;
    int32_t runStart = 0;
    if (Test(f, row[s])) {
        int32_t c = s - 1;
        while (c >= L && c >= 0 && Test(f, row[c])) --c;
        i = c;
        runStart = i + 1;
        open = true;
    }
    for (int32_t c = s + 1; c <= e; ++c) {
        if (Test(f, row[c])) {
            if (!open) runStart = c, open = true;
        } else if (open) {
            Propagate(r, runStart - 1, c);
            open = false;
        }
    }
    // The visited interval includes the failing column that ended the walk, since it was tested
    // too; a walk stopped by R ends at R.
    int32_t endVisited = e;
    if (open) {
        int32_t c = e + 1;
        while (c <= R && c <= m_lastColumn && Test(f, row[c])) ++c;
        Propagate(r, runStart - 1, c);
        endVisited = c > R ? R : c;
    }
    int32_t vs = std::max(i, 0), ve = std::min(endVisited, m_lastColumn);
    if (vs <= ve) Join(m_visited[static_cast<std::size_t>(r)], vs, ve);
    if (r > 0) MarkRow(r - 1);
    if (r + 1 < m_rows) MarkRow(r + 1);
}

void CRegionFill::Propagate(int32_t r, int32_t a, int32_t b) {
    if (r > 0) PropagateTo(r - 1, a, b);
    if (r + 1 < m_rows) PropagateTo(r + 1, a, b);
}

// Takes out the pending intervals touching [a, b], then puts back what visited leaves uncovered.
// With visited [3,5], nothing pending and [2,8] arriving, [2,2] and [6,8] are queued.
void CRegionFill::PropagateTo(int32_t n, int32_t a, int32_t b) {
    a = std::max(a, 0);
    b = std::min(b, m_lastColumn);
    if (a > b) return;
    const CIntervalSet& visited = m_visited[static_cast<std::size_t>(n)];
    if (visited.empty()) {
        AddPending(n, a, b);
        return;
    }
    CIntervalSet& pending = m_pending[static_cast<std::size_t>(n)];
    int32_t d = a, f = b;
    // Joined with the pending intervals it touches, which leave the set: only the parts not yet
    // visited go back.
    auto first = std::lower_bound(pending.begin(), pending.end(), d,
                                  [](const CInterval& iv, int32_t s) { return int64_t{iv.end} + 1 < s; });
    auto last = first;
    while (last != pending.end() && int64_t{last->start} - 1 <= f) {
        d = std::min(d, last->start), f = std::max(f, last->end);
        ++last;
    }
    pending.erase(first, last);
    // Every part not yet visited goes back, a single column after the last visited interval
    // included: dropping it would leave a connected block (a run's diagonal or, at the grid's
    // last column, its vertical neighbour) out of the fill.
    int32_t cursor = d;
    for (const CInterval& v : visited) {
        // An interval that ends before the cursor covers nothing still to be queued.
        if (v.end < cursor) continue;
        if (v.start > f) break;
        if (v.start > cursor) AddPending(n, cursor, v.start - 1);
        cursor = std::max(cursor, v.end + 1);
        if (cursor > f) break;
    }
    if (cursor <= f) AddPending(n, cursor, f);
    if (!pending.empty()) MarkRow(n);
}

}  // namespace kwlib

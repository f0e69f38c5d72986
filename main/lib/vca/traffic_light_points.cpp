/*
 * Keeps a lamp's lit state, switch history and centre in step with the cells it holds. The
 * constructors take over the switch times of the first cell, claim the cells and fix the first
 * state. Update then votes, records a change and expels dissenters, in that order. The coordinate
 * sums follow each change to the cell list, so Centroid need not walk it.
 */
#include "main/lib/vca/traffic_light_points.h"

#include "main/lib/vca/a_vca_tracking.h"

namespace kwlib {

bool CLightPoints::Majority(const CellQueue& cells) noexcept {
    uint32_t lit = 0, all = 0;
    for (const CLightCell* c : cells) {
        all += c->contrast;
        if (c->lit) lit += c->contrast;
    }
    // A tie or zero total contrast counts as dark: 30 lit against 25 dark gives 60 > 55, lit; 100
    // against 100 gives 200 > 200, dark.
    return 2 * lit > all;
}

CLightPoints::CLightPoints(CLightCell* cell, int64_t minimumDark)
    : m_minimumDark(minimumDark), m_history(cell->switchTimes.begin(), cell->switchTimes.end()) {
    AddPoint(cell);
    m_lit = Majority(m_cells);
    CapHistory();
}

CLightPoints::CLightPoints(const CellQueue& cells, int64_t minimumDark) : m_minimumDark(minimumDark) {
    if (!cells.empty()) m_history.insert(cells.front()->switchTimes.begin(), cells.front()->switchTimes.end());
    SetPoints(cells);
    m_lit = Majority(m_cells);
    CapHistory();
}

CLightPoints::~CLightPoints() {
    for (CLightCell* c : m_cells)
        if (c->owner == this) c->owner = nullptr;
}

void CLightPoints::CapHistory() {
    while (m_history.size() > kHistoryLimit) m_history.erase(m_history.begin());
}

void CLightPoints::Centroid() noexcept {
    const uint32_t n = static_cast<uint32_t>(m_cells.size());
    m_x = n ? static_cast<int32_t>(m_sumX / n) : 0;
    m_y = n ? static_cast<int32_t>(m_sumY / n) : 0;
}

void CLightPoints::AddPoint(CLightCell* cell) {
    cell->owner = this;
    m_cells.push_back(cell);
    m_sumX += static_cast<uint32_t>(cell->x);
    m_sumY += static_cast<uint32_t>(cell->y);
    Centroid();
}

void CLightPoints::SetPoints(const CellQueue& cells) {
    // Old cells are released before the new ones are claimed; the other way round, a cell in both
    // sets would lose its owner.
    for (CLightCell* c : m_cells)
        if (c->owner == this) c->owner = nullptr;
    m_cells = cells;
    m_sumX = m_sumY = 0;
    for (CLightCell* c : m_cells) {
        c->owner = this;
        m_sumX += static_cast<uint32_t>(c->x);
        m_sumY += static_cast<uint32_t>(c->y);
    }
    if (m_cells.empty()) VcaLog(1, kLightPointsSource, 151, "Addpoints 0 size");
    Centroid();
}

void CLightPoints::Update(int64_t now) {
    const bool lit = Majority(m_cells);
    if (lit != m_lit) {
        // With a minimum of 3000, dark at 10000 and lit at 12999 erases the 10000 entry; lit at
        // 13000 is recorded.
        if (lit && !m_history.empty() && SaturatingSub(now, *m_history.rbegin()) < m_minimumDark) {
            // The dark gap was too short: the lamp counts as continuously lit.
            m_history.erase(std::prev(m_history.end()));
        } else {
            m_history.insert(now);
            CapHistory();
        }
    }
    m_lit = lit;
    for (std::size_t i = 0; i < m_cells.size();) {
        CLightCell* c = m_cells[i];
        if (c->lit == lit) {
            ++i;
            continue;
        }
        m_sumX -= static_cast<uint32_t>(c->x);
        m_sumY -= static_cast<uint32_t>(c->y);
        if (c->owner == this) c->owner = nullptr;
        // The last cell fills the gap and `i` stays, so that cell is checked too; cell order is
        // not kept.
        m_cells[i] = m_cells.back();
        m_cells.pop_back();
    }
    if (m_cells.empty()) VcaLog(1, kLightPointsSource, 117, "Remove points size : 0 ");
    Centroid();
}

}  // namespace kwlib

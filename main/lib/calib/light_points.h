// A sampled traffic-light lamp: the lit flag, the mean position of its sample cells, the cells
// themselves and the times of its state changes. The traffic-light detectors build and update
// lamps; these are the read accessors they share.
#pragma once

#include <cstdint>
#include <deque>
#include <set>

namespace kwlib {

class CLightCell;

class CLightPoints {
public:
    bool IsLit() const noexcept { return m_lit; }
    int32_t GetX() const noexcept { return m_x; }
    int32_t GetY() const noexcept { return m_y; }
    const std::deque<CLightCell*>& GetPoints() const noexcept { return m_cells; }
    const std::deque<CLightCell*>& GetCells() const noexcept { return m_cells; }
    // Frame times in milliseconds.
    const std::set<int64_t>& GetHistory() const noexcept { return m_history; }

protected:
    bool m_lit = false;
    int32_t m_x = 0;  // the mean of the cells' columns and rows
    int32_t m_y = 0;
    int32_t m_sumX = 0;
    int32_t m_sumY = 0;
    int64_t m_minDarkDuration = 0;
    std::deque<CLightCell*> m_cells;  // not owned: the cells belong to their grid
    std::set<int64_t> m_history;
};

}  // namespace kwlib

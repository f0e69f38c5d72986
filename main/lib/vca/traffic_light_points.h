// CLightPoints: one learnt lamp of a traffic light, the set of lamp cells that switch together.
// It is lit while its lit cells carry more than half of its cells' total contrast, keeps the
// times of its own state changes (a dark gap shorter than the minimum does not count) and drops
// the cells that stop agreeing with it. It refers to its cells (they belong to their grid) and is
// their owner while it holds them.
#pragma once

#include <cstdint>
#include <deque>
#include <set>

#include "main/lib/vca/traffic_light_cell.h"

namespace kwlib {

inline constexpr const char* kLightPointsSource = "main/lib/vca/vca_infrastructure/light_points";

class CLightPoints {
public:
    static constexpr std::size_t kHistoryLimit = 30;
    using CellQueue = std::deque<CLightCell*>;

    CLightPoints(CLightCell* cell, int64_t minimumDark);
    // `cells` must not be empty.
    CLightPoints(const CellQueue& cells, int64_t minimumDark);
    ~CLightPoints();
    CLightPoints(const CLightPoints&) = delete;
    CLightPoints& operator=(const CLightPoints&) = delete;

    void Update(int64_t now);
    void AddPoint(CLightCell* cell);
    void SetPoints(const CellQueue& cells);

    bool IsLit() const noexcept { return m_lit; }
    int32_t GetX() const noexcept { return m_x; }
    int32_t GetY() const noexcept { return m_y; }
    const std::set<int64_t>& GetHistory() const noexcept { return m_history; }
    const CellQueue& GetCells() const noexcept { return m_cells; }

    // The weighted majority of the cells: lit cells' contrast more than half of all.
    static bool Majority(const CellQueue& cells) noexcept;

private:
    void Centroid() noexcept;
    void CapHistory();

    bool m_lit = false;
    int32_t m_x = 0, m_y = 0;
    uint32_t m_sumX = 0, m_sumY = 0;
    int64_t m_minimumDark;
    CellQueue m_cells;
    std::set<int64_t> m_history;
};

}  // namespace kwlib

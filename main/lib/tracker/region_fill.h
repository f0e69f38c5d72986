// Scan-line region fills over the tracker's block grid: from seed intervals the fill walks
// along rows, extends each run of qualifying blocks as far as it goes and propagates to the rows
// above and below (one column beyond each run end, so diagonal neighbours count), visiting every
// block connected to the seeds through qualifying blocks once.
//
// Three variants share the procedure: the seed fill grows a new figure over free blocks that
// move with it, the area fill does the same inside a search rectangle, and the background fill
// proposes border blocks whose background-model cells resemble the figure's own.
//
// A work area keeps its per-row interval vectors and its row stack from fill to fill, so fills
// allocate nothing once the vectors have grown to the figures' sizes.
#pragma once

#include <cstdint>
#include <vector>

#include "main/lib/tracker/tracker_data.h"

namespace kwlib {

class CTrackedFigure;
class CTracker;

class CRegionFill {
public:
    enum EVariant { kSeed, kArea, kBackground };

    struct CInterval {
        int32_t start, end;
    };
    // Sorted by start, disjoint and not touching.
    using CIntervalSet = std::vector<CInterval>;

    struct CRect {
        uint32_t x = 0, y = 0, width = 0, height = 0;
    };
    struct CBackgroundParameters {
        uint32_t contrastLimit = 0;
        float upperVariance = 0;
        float lowerVariance = 0;
        uint8_t mode = 0;  // 1: low-variance figure, 0: high-variance figure
        uint8_t dark = 0;
        int32_t age = 0;
        uint32_t multiplier = 1;
        // Cells of the background model (Wc x Hc, row strides in samples).
        const float* variance = nullptr;
        int32_t varianceStride = 0;
        const uint8_t* foreground = nullptr;
        int32_t foregroundStride = 0;
        int32_t cellColumns = 0, cellRows = 0;
    };

    CRegionFill(CTracker& tracker, EVariant variant) : m_tracker(tracker), m_variant(variant) {}

    // Sizes the work area for the tracker's grid and empties the visited sets. Grids below 4 x 4
    // blocks are refused (false) and nothing is filled on them.
    bool Prepare();
    // Joins [start, end] with the row's pending intervals it overlaps or touches, and records
    // the row as pending.
    void AddPending(int32_t row, int32_t start, int32_t end);
    // One pending interval [x - 1, x + 1] (clamped) per member block of the figure.
    void SeedFrom(const CTrackedFigure& figure);
    // Runs until no row is pending.
    void Fill(CTrackedFigure& figure);
    // Prepare, SeedFrom and Fill; the area variant.
    void FillArea(CTrackedFigure& figure);

    int32_t LastColumn() const noexcept { return m_lastColumn; }
    const CIntervalSet& Pending(int32_t row) const { return m_pending.at(static_cast<std::size_t>(row)); }
    const CIntervalSet& Visited(int32_t row) const { return m_visited.at(static_cast<std::size_t>(row)); }
    bool Prepared() const noexcept { return m_rows > 0; }

    CRect rect;
    CBackgroundParameters background;

private:
    bool Qualifies(CTrackedFigure& figure, CTrackerBlock& block);
    void Act(CTrackedFigure& figure, CTrackerBlock& block);
    bool Test(CTrackedFigure& figure, CTrackerBlock& block) {
        if (!Qualifies(figure, block)) return false;
        Act(figure, block);
        return true;
    }
    void ScanRow(CTrackedFigure& figure, int32_t r, int32_t s, int32_t e, int32_t L, int32_t R);
    void Propagate(int32_t r, int32_t a, int32_t b);
    void PropagateTo(int32_t n, int32_t a, int32_t b);
    void MarkRow(int32_t row);
    static void Join(CIntervalSet& set, int32_t& start, int32_t& end);

    CTracker& m_tracker;
    EVariant m_variant;
    CTrackerBlock* m_blocks = nullptr;
    int32_t m_columns = 0;
    int32_t m_lastColumn = -1;
    int32_t m_rows = 0;
    std::vector<int32_t> m_pendingRows;
    std::vector<uint8_t> m_rowPending;
    std::vector<CIntervalSet> m_pending;
    std::vector<CIntervalSet> m_visited;
    CIntervalSet m_current;
};

}  // namespace kwlib

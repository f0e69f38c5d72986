// CTrackedFigure: one moving object as the tracker follows it: the blocks of the tracker's grid
// that move alike, their running motion statistics, the figure's history and the bookkeeping of
// its life (age, confirmation, splits, figures it absorbed while they were kept, colours).
//
// Membership: a member block's `figure` is the figure, a border block's `borderFigure` is the
// figure; a block is a member of at most one figure and may be a border block of another.
//
// The per-frame decisions (update and confirmation, re-identification, recalculation, end or
// keep, the step of a kept figure, absorption and split) work on the owning tracker's sets, so
// several of them can destroy the figure they are called on; each says so.
//
// Figures live only inside the tracker's processing, under the tracker lock.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <unordered_set>
#include <vector>

#include "main/lib/tracker/color_chooser.h"
#include "main/lib/tracker/figure_cell_index.h"
#include "main/lib/tracker/figure_history.h"
#include "main/lib/tracker/tracker_data.h"

namespace kwlib {

class CTracker;

// Ready cell indexes for one grid size, used as a stack. One per tracker: an index's head
// tables are sized for the grid it was made for, so a pool shared by trackers of different
// grids would hand out tables that are too small.
class CBlockIndexPool {
public:
    ~CBlockIndexPool() { Drain(); }
    // The back of the pool, or a new index for columns x rows when the pool is empty or was
    // made for another size.
    std::unique_ptr<CFigureCellIndex> Take(uint32_t columns, uint32_t rows);
    // Emptied and kept for the next figure.
    void Return(std::unique_ptr<CFigureCellIndex> index);
    void TopUp(std::size_t count, uint32_t columns, uint32_t rows);
    void Drain() noexcept;
    std::size_t Size() const noexcept { return m_pool.size(); }

private:
    std::deque<std::unique_ptr<CFigureCellIndex>> m_pool;
    uint32_t m_columns = 0, m_rows = 0;
};

// Figure ids: one process-wide counter shared by every tracker, from 0.
int64_t NextFigureId() noexcept;
// Tests only: the next id handed out.
void ResetFigureIds(int64_t next = 0) noexcept;

struct CIntPair {
    int32_t x = 0, y = 0;
};

class CTrackedFigure {
public:
    // A figure grown from a free block by the seed fill; the caller inserts it into the
    // tracker's figure set.
    CTrackedFigure(CTracker* tracker, CTrackerBlock* seed);
    // The receiver of a split: the parent's history (a deep copy) and age, no blocks yet.
    CTrackedFigure(CTracker* tracker, const CTrackedFigure& parent);
    // Destroys the absorbed figures, frees the blocks and reports the id as deleted.
    ~CTrackedFigure();
    CTrackedFigure(const CTrackedFigure&) = delete;
    CTrackedFigure& operator=(const CTrackedFigure&) = delete;

    // Membership.
    // The first member: the sums become the block's vectors; a predicting (kept) figure returns
    // to the figure set.
    void SetFirstBlock(CTrackerBlock* block);
    // A member whose vectors join the sums, with the means and class bits recomputed.
    void AddBlock(CTrackerBlock* block);
    // A member whose vectors join the sums; the statistics wait for RecomputeStatistics.
    void AddMember(CTrackerBlock* block);
    // Out of the cell index, owner cleared; the sums are left as they are.
    void RemoveMember(CTrackerBlock* block);
    void AddBorderBlock(CTrackerBlock* block);
    CTrackerBlock* RemoveBorderBlock(CTrackerBlock* block);
    // Takes the block over as a border block, from whichever figure had it.
    void ClaimBorderBlock(CTrackerBlock* block);
    // Means from the sums, class bits from the means; needs a member block.
    void RecomputeStatistics() noexcept;

    // Whether the block moves with the figure.
    bool Accepts(const CTrackerBlock& block) const noexcept;
    // Whether the other figure is near (squared box gap below 2) and moves alike.
    bool CanMerge(const CTrackedFigure& other) const noexcept;

    // Per-frame decisions.
    // The update of a figure in the figure set: absorbed figures step on, the history gets
    // this frame's item, colours and type vote, travel; then, once confirmable, Establish
    // (which may hand this figure to a kept figure and destroy it).
    void Update(int32_t figureType);
    // Re-identification by a kept figure (destroys this figure) or confirmation as new.
    void Establish();
    // Mean position of the blocks clearly brighter than the background, clamped into the box.
    bool NonShadowCentre(CIntPair& point) const;
    void Outline();
    // Drops the blocks that no longer move with the figure; a figure left without blocks ends
    // (destroyed or kept).
    void Recalc();
    // The figure loses its blocks. Returns true when it was destroyed, false when it is kept
    // (moved to the kept set).
    bool EndOrKeep(bool inKeptSet, bool keepWhenPredicting);
    // The step of a kept figure; ends it 15 s after its last item.
    void MissingStep();
    // Takes `other` over: newer history items (withHistory), border and member blocks it
    // accepts; `other` ends and is kept in `absorbed` when it was a predicting tracked figure.
    // `other` must have a member block when this figure has none.
    void Absorb(CTrackedFigure* other, bool withHistory, bool keepFloor);
    // Cuts off the parts beyond runs of at least 9 free columns, then rows, into figures of
    // their own; needs a history.
    void Split();

    int32_t Count() const noexcept { return blocks->count; }
    // The box centre of the member blocks' bounds.
    CIntPair BoxCentre() const noexcept { return {(blocks->minX + blocks->maxX) / 2, (blocks->minY + blocks->maxY) / 2}; }

    const int64_t id;
    CTracker* const tracker;
    int32_t typeVotes[4] = {};
    int32_t type = 0;
    CFigureBox lastBox;
    std::unique_ptr<CFigureCellIndex> blocks;
    std::unordered_set<CTrackerBlock*> borderBlocks;
    std::unordered_multiset<int16_t> borderRows;
    std::unordered_multiset<int16_t> borderColumns;
    CIntPair sum3, mean3, sum2, mean2, sum1, mean1;
    uint8_t classBits = 0;
    CIntPair travel;
    CIntPair maxDeviation;
    CIntPair motionSum;
    bool tracked = false;
    std::unique_ptr<CFigureHistory> history;
    int32_t age = 0;
    int32_t historyStart = 0;
    std::vector<CTrackedFigure*> absorbed;
    CIntPair pendingShift;
    int32_t maxWidth = 8, maxHeight = 8;
    bool splitReceived = false;
    bool splitValid = false;
    int64_t splitFrom = -1;
    CTimestampSet splitTimes;
    bool skipNextTravel = false;
    std::unique_ptr<CFigureColors> colourState;
    std::list<ColorRecord> colours;
    std::vector<CTrackerBlock*> outline;

private:
    explicit CTrackedFigure(CTracker* tracker);
    // Leaves every block and border block; the index is emptied.
    void ReleaseBlocks() noexcept;
    void DestroyAbsorbed() noexcept;
    void SplitAlong(bool columns);

    std::vector<CTrackerBlock*> m_scratch;
};

// The motion of a block, or of a figure's means, as the agreement tests read it.
struct CMotionSummary {
    int32_t magnitude[3] = {};  // |x| + |y| of vectors 1, 2, 3
    int32_t direction[3] = {kNoDirection, kNoDirection, kNoDirection};
    uint8_t bits = 0;
};
CMotionSummary SummaryOf(const CTrackerBlock& block) noexcept;
CMotionSummary SummaryOf(const CTrackedFigure& figure) noexcept;

// The agreement tables. `figure` selects the row by its class bits.
enum class EAgreement {
    kBlock,       // a block joining a figure
    kFigure,      // a figure merging with a neighbour it is near (CanMerge)
    kMergeStage,  // the merge stage's own rule for neighbouring figures
};
bool MotionAgrees(const CMotionSummary& figure, const CMotionSummary& other, EAgreement kind) noexcept;

// Squared gap between two inclusive boxes (0 on an axis where they overlap).
int64_t SquaredBoxGap(int32_t ax0, int32_t ay0, int32_t ax1, int32_t ay1, int32_t bx0, int32_t by0, int32_t bx1,
                      int32_t by1) noexcept;

}  // namespace kwlib

/*
 * Keeps a moving figure's blocks, summed motion, border blocks and history consistent from its
 * first block to its removal. MotionAgrees is the common test behind growing, merging and
 * trimming; it reads means that RecomputeStatistics derives from the sums, so membership changes
 * must be followed by that call. Recalc drops blocks that no longer fit and notes the box's shift,
 * Update turns that shift into travel and decides whether the figure is established, and Absorb
 * and Split move blocks between figures. A figure is in the tracker's active set, in its kept set
 * or owned by another figure's absorbed list. Several calls can delete the figure they run on, so
 * nothing may touch it afterwards.
 */
#include "main/lib/tracker/tracked_figure.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "main/lib/base/saturating.h"
#include "main/lib/tracker/region_fill.h"
#include "main/lib/tracker/tracker.h"

namespace kwlib {

namespace {

std::atomic<int64_t> g_nextFigureId{0};

// City-block length, not Euclidean: (3, -4) gives 7.
int32_t Magnitude(int32_t x, int32_t y) noexcept { return std::abs(x) + std::abs(y); }

bool Agree(int32_t a, int32_t b) noexcept { return DirectionsWithin(a, b, 30); }

// Bit 0 needs a first vector longer than 5, bits 1 and 2 need the second and third longer than 1.
// Lengths 6, 1 and 2 give 1 | 4 = 5.
uint8_t ClassBitsOf(const CIntPair& m1, const CIntPair& m2, const CIntPair& m3) noexcept {
    return static_cast<uint8_t>((Magnitude(m1.x, m1.y) > 5) | (Magnitude(m2.x, m2.y) > 1) << 1 |
                                (Magnitude(m3.x, m3.y) > 1) << 2);
}

// A sign of -1 takes out exactly what an earlier call with 1 put in, as long as the block's
// vectors have not changed in between.
void AddVectors(CIntPair (&sums)[3], const CTrackerBlock& b, int sign) noexcept {
    sums[0].x += sign * b.velocity.x, sums[0].y += sign * b.velocity.y;
    sums[1].x += sign * b.displacement6.x, sums[1].y += sign * b.displacement6.y;
    sums[2].x += sign * b.displacement11.x, sums[2].y += sign * b.displacement11.y;
}

int64_t Squared(int64_t v) noexcept { return v * v; }

}  // namespace

// Relaxed order is enough because callers need distinct numbers, not ordering against other
// memory.
int64_t NextFigureId() noexcept { return g_nextFigureId.fetch_add(1, std::memory_order_relaxed); }
void ResetFigureIds(int64_t next) noexcept { g_nextFigureId.store(next); }

// The pool holds indexes for one grid size at a time, so a request for another size discards the
// stock first. The caller owns the index it gets and hands it back through Return.
std::unique_ptr<CFigureCellIndex> CBlockIndexPool::Take(uint32_t columns, uint32_t rows) {
    if (columns != m_columns || rows != m_rows) {
        Drain();
        m_columns = columns, m_rows = rows;
    }
    if (m_pool.empty()) {
        auto index = std::make_unique<CFigureCellIndex>();
        index->Init(columns, rows);
        return index;
    }
    auto index = std::move(m_pool.back());
    m_pool.pop_back();
    return index;
}

void CBlockIndexPool::Return(std::unique_ptr<CFigureCellIndex> index) {
    if (!index) return;
    // Cleared on the way in, so Take can hand out a pooled index as it is.
    index->Clear();
    m_pool.push_back(std::move(index));
}

void CBlockIndexPool::TopUp(std::size_t count, uint32_t columns, uint32_t rows) {
    if (columns != m_columns || rows != m_rows) {
        Drain();
        m_columns = columns, m_rows = rows;
    }
    // Raises the stock to count; a pool already holding more is left alone.
    while (m_pool.size() < count) {
        auto index = std::make_unique<CFigureCellIndex>();
        index->Init(columns, rows);
        m_pool.push_back(std::move(index));
    }
}

void CBlockIndexPool::Drain() noexcept { m_pool.clear(); }

// Boxes include their end coordinates, so neighbours such as [0,3] and [4,7] have a gap of 1 and
// overlapping ranges a gap of 0. Boxes that meet corner to corner therefore give 1 + 1 = 2. A
// single point can be passed as a box with equal corners.
int64_t SquaredBoxGap(int32_t ax0, int32_t ay0, int32_t ax1, int32_t ay1, int32_t bx0, int32_t by0, int32_t bx1,
                      int32_t by1) noexcept {
    auto gap = [](int64_t lo0, int64_t hi0, int64_t lo1, int64_t hi1) -> int64_t {
        if (hi0 < lo1) return lo1 - hi0;
        if (hi1 < lo0) return lo0 - hi1;
        return 0;
    };
    return Squared(gap(ax0, ax1, bx0, bx1)) + Squared(gap(ay0, ay1, by0, by1));
}

CMotionSummary SummaryOf(const CTrackerBlock& b) noexcept {
    CMotionSummary s;
    s.magnitude[0] = Magnitude(b.velocity.x, b.velocity.y);
    s.magnitude[1] = Magnitude(b.displacement6.x, b.displacement6.y);
    s.magnitude[2] = Magnitude(b.displacement11.x, b.displacement11.y);
    s.direction[0] = b.velocity.direction;
    s.direction[1] = b.displacement6.direction;
    s.direction[2] = b.displacement11.direction;
    s.bits = b.motionClass;
    return s;
}

// Puts a figure in the same form as a block: directions are worked out from the mean vectors,
// where a block brings stored ones. This lets MotionAgrees compare either kind.
CMotionSummary SummaryOf(const CTrackedFigure& f) noexcept {
    CMotionSummary s;
    const CIntPair* means[3] = {&f.mean1, &f.mean2, &f.mean3};
    for (int k = 0; k < 3; ++k) {
        s.magnitude[k] = Magnitude(means[k]->x, means[k]->y);
        s.direction[k] = Direction(means[k]->x, means[k]->y);
    }
    s.bits = f.classBits;
    return s;
}

// Not symmetric: a's class bits choose the rule, while b's bits decide which of its directions
// must be checked. Where a lacks a vector, b's is compared with one a does have; in case 5, b's
// second direction is held against a's third.
bool MotionAgrees(const CMotionSummary& a, const CMotionSummary& b, EAgreement kind) noexcept {
    const int32_t M1 = a.magnitude[0], M2 = a.magnitude[1], M3 = a.magnitude[2];
    const int32_t D1 = a.direction[0], D2 = a.direction[1], D3 = a.direction[2];
    const int32_t V1 = b.magnitude[0], V2 = b.magnitude[1], V3 = b.magnitude[2];
    const int32_t d1 = b.direction[0], d2 = b.direction[1], d3 = b.direction[2];
    const bool c0 = b.bits & 1, c1 = b.bits & 2, c2 = b.bits & 4;
    // "c -> X": X is required only when the bit is set.
    auto when = [](bool bit, bool condition) { return !bit || condition; };
    const bool blockRule = kind == EAgreement::kBlock;
    // Rows 2 and 6 take a weaker magnitude for figures than for blocks.
    const bool strongEnough2 = blockRule ? int64_t{V2} * 5 >= int64_t{M2} * 3 : V2 >= M2 / 3;
    switch (a.bits & 7) {
        case 0:
            // A figure with no class bits agrees with no other figure or merge candidate, but for
            // blocks it is treated like case 4 and judged by the third vector.
            if (!blockRule) return false;
            [[fallthrough]];
        case 4:
            if (blockRule) return V3 >= (M3 >> 2) && Agree(D3, d3) && when(c0, Agree(D3, d1)) && when(c1, Agree(D3, d2));
            if (V3 >= (M3 >> 2) && Agree(D3, d3)) {
                if (kind == EAgreement::kFigure) return when(c0, Agree(D3, d1)) && when(c1, Agree(D3, d2));
                // The merge stage: a failed bit-0 test decides, a failed bit-1 test falls through.
                if (!when(c0, Agree(D3, d1))) return false;
                if (when(c1, Agree(D3, d2))) return true;
            }
            // Fallback for the merge stage when the third vector is too short or points elsewhere:
            // b must then have bit 0 or bit 1 set, and every direction whose bit is set must still
            // follow D3.
            return (c0 || c1) && when(c0, Agree(D3, d1)) && when(c1, Agree(D3, d2)) && when(c2, Agree(D3, d3));
        case 1: return V1 >= (M1 >> 1) && Agree(D1, d1) && when(c1, Agree(D1, d2)) && when(c2, Agree(D1, d3));
        case 3: return V1 >= (M1 >> 1) && Agree(D1, d1) && Agree(D2, d2) && when(c2, Agree(D2, d3));
        case 5: return V1 >= (M1 >> 1) && Agree(D1, d1) && Agree(D3, d3) && when(c1, Agree(D3, d2));
        case 7: return V1 >= (M1 >> 1) && Agree(D1, d1) && Agree(D2, d2) && Agree(D3, d3);
        case 2:
            if (strongEnough2 && Agree(D2, d2)) {
                if (kind != EAgreement::kMergeStage) return when(c0, Agree(D2, d1)) && when(c2, Agree(D2, d3));
                if (!when(c0, Agree(D2, d1))) return false;
                if (when(c2, Agree(D2, d3))) return true;
            }
            // Fallback when the second vector is too weak or disagrees: b needs bit 0, and its
            // first direction then stands in for the second.
            return c0 && Agree(D2, d1) && when(c1, Agree(D2, d2)) && when(c2, Agree(D2, d3));
        default:  // 6
            if (strongEnough2 && Agree(D2, d2) && Agree(D3, d3)) {
                const bool first = !c0 || (Agree(D2, d1) && Agree(D3, d1));
                if (kind != EAgreement::kMergeStage || first) return first;
            }
            return c0 && Agree(D2, d1) && Agree(D3, d1) && when(c1, Agree(D2, d2)) && when(c2, Agree(D3, d3));
    }
}

// Construction and membership.

CTrackedFigure::CTrackedFigure(CTracker* owner)
    : id(NextFigureId()),
      tracker(owner),
      blocks(owner->BlockIndexPool().Take(owner->GridWidth(), owner->GridHeight())),
      borderBlocks(10),
      borderRows(10),
      borderColumns(10),
      colourState(std::make_unique<CFigureColors>()) {}

// The statistics must exist before the fill starts, since Accepts compares candidates with the
// means and class bits. The seed already belongs to the figure and cannot qualify, so the fill
// begins from its neighbours in the row. On a grid Prepare refuses, the figure keeps just its
// seed.
CTrackedFigure::CTrackedFigure(CTracker* owner, CTrackerBlock* seed) : CTrackedFigure(owner) {
    SetFirstBlock(seed);
    RecomputeStatistics();
    CRegionFill& fill = tracker->SeedFill();
    if (!fill.Prepare()) return;
    fill.AddPending(seed->y, std::max(seed->x - 1, 0), std::min<int32_t>(seed->x + 1, fill.LastColumn()));
    fill.Fill(*this);
}

// Makes the receiving half of a split. It has no blocks yet, so SetFirstBlock must follow.
// historyStart points at the last inherited item, so Update counts the items needed for
// establishing from the split onwards, not from the parent's start.
CTrackedFigure::CTrackedFigure(CTracker* owner, const CTrackedFigure& parent) : CTrackedFigure(owner) {
    if (parent.history) {
        history = std::make_unique<CFigureHistory>(*parent.history, true);
        historyStart = static_cast<int32_t>(history->count) - 1;
    }
    age = parent.age;
}

// The order matters: the blocks' back pointers are cleared while the index still links them, and
// only then does the index return to the tracker's pool. The tracker must outlive its figures.
CTrackedFigure::~CTrackedFigure() {
    DestroyAbsorbed();
    ReleaseBlocks();
    colourState.reset();
    tracker->BlockIndexPool().Return(std::move(blocks));
    history.reset();
    tracker->AddDeletedFigureId(this);
}

// The absorbed list owns its figures, so an entry must be taken out of it before anyone else keeps
// the pointer.
void CTrackedFigure::DestroyAbsorbed() noexcept {
    for (CTrackedFigure* f : absorbed) delete f;
    absorbed.clear();
}

// Clears the blocks' pointers to this figure before dropping the links used to walk them. A second
// call finds everything empty, which happens when EndOrKeep releases the blocks and the destructor
// does so again.
void CTrackedFigure::ReleaseBlocks() noexcept {
    if (blocks) {
        for (CTrackerBlock* b = blocks->FirstInColumns(); b != blocks->Sentinel(); b = b->xNext) b->figure = nullptr;
        blocks->Clear();
    }
    for (CTrackerBlock* b : borderBlocks) b->borderFigure = nullptr;
    borderBlocks.clear();
    borderRows.clear();
    borderColumns.clear();
}

// Sets the sums from this block instead of adding to them, so the index must be empty when it is
// called. The caller still has to recompute the means.
void CTrackedFigure::SetFirstBlock(CTrackerBlock* block) {
    blocks->AddCell(block);
    block->figure = this;
    sum1 = {block->velocity.x, block->velocity.y};
    sum2 = {block->displacement6.x, block->displacement6.y};
    sum3 = {block->displacement11.x, block->displacement11.y};
    lastBox = {blocks->minX, blocks->minY, blocks->maxX, blocks->maxY};
    // A figure being predicted that gets a block again goes back to the active set. SplitAlong
    // relies on this to revive a figure from the absorbed list, which it does not insert itself.
    if (history && history->refIndex != -1) {
        tracker->EraseKeptFigure(this);
        tracker->InsertFigure(this);
        history->ResetPrediction(false);
    }
}

// Updates the sums but not the means, so a batch of additions can end with one
// RecomputeStatistics. The links used for walking sit in the block itself, so it must have left
// its former figure first.
void CTrackedFigure::AddMember(CTrackerBlock* block) {
    blocks->AddCell(block);
    block->figure = this;
    CIntPair sums[3] = {sum1, sum2, sum3};
    AddVectors(sums, *block, 1);
    sum1 = sums[0], sum2 = sums[1], sum3 = sums[2];
}

// Recomputes after every block, so during a fill the next candidate is compared with the mean that
// already includes this one.
void CTrackedFigure::AddBlock(CTrackerBlock* block) {
    AddMember(block);
    RecomputeStatistics();
}

// Leaves the sums untouched; Recalc subtracts the block's vectors itself before calling this.
void CTrackedFigure::RemoveMember(CTrackerBlock* block) {
    blocks->RemoveCell(block);
    block->figure = nullptr;
}

// The row and column are added without checking whether the block is already in the set, so it
// must not be; callers pass blocks just removed from another figure. ClaimBorderBlock is the
// variant that checks.
void CTrackedFigure::AddBorderBlock(CTrackerBlock* block) {
    borderBlocks.insert(block);
    borderColumns.insert(block->x);
    borderRows.insert(block->y);
    block->borderFigure = this;
}

CTrackerBlock* CTrackedFigure::RemoveBorderBlock(CTrackerBlock* block) {
    if (borderBlocks.erase(block)) {
        // Erases through the iterator to drop one entry for the column; erasing by value would
        // drop those of the other border blocks in it too.
        if (auto it = borderColumns.find(block->x); it != borderColumns.end()) borderColumns.erase(it);
        if (auto it = borderRows.find(block->y); it != borderRows.end()) borderRows.erase(it);
    }
    // The block is returned so that the removal can be passed straight into AddBorderBlock of the
    // figure receiving it.
    block->borderFigure = nullptr;
    return block;
}

void CTrackedFigure::ClaimBorderBlock(CTrackerBlock* block) {
    // Taking the block from its present holder first keeps it in one figure's border sets at a
    // time, and keeps the row and column counts right even when that holder is this figure.
    if (block->borderFigure) block->borderFigure->RemoveBorderBlock(block);
    if (borderBlocks.insert(block).second) {
        borderColumns.insert(block->x);
        borderRows.insert(block->y);
    }
    block->borderFigure = this;
}

void CTrackedFigure::RecomputeStatistics() noexcept {
    const int32_t n = blocks->count;
    // An empty figure keeps its last means and class bits, which also avoids dividing by zero.
    if (n <= 0) return;
    // Integer division drops the fraction: a sum of 17 over 3 blocks gives 5, which is too short
    // for bit 0, while 18 gives 6 and sets it.
    mean1 = {sum1.x / n, sum1.y / n};
    mean2 = {sum2.x / n, sum2.y / n};
    mean3 = {sum3.x / n, sum3.y / n};
    classBits = ClassBitsOf(mean1, mean2, mean3);
}

bool CTrackedFigure::Accepts(const CTrackerBlock& block) const noexcept {
    return MotionAgrees(SummaryOf(*this), SummaryOf(block), EAgreement::kBlock);
}

bool CTrackedFigure::CanMerge(const CTrackedFigure& other) const noexcept {
    const CFigureCellIndex &a = *blocks, &b = *other.blocks;
    // Limits merging to boxes that overlap or lie side by side (squared gap 0 or 1); boxes meeting
    // only at a corner have 2 and are refused.
    if (SquaredBoxGap(a.minX, a.minY, a.maxX, a.maxY, b.minX, b.minY, b.maxX, b.maxY) >= 2) return false;
    return MotionAgrees(SummaryOf(*this), SummaryOf(other), EAgreement::kFigure);
}

// Per-frame decisions.

void CTrackedFigure::Update(int32_t figureType) {
    // Runs after the frame's membership is settled: it records the box in the history, votes on
    // the type, adds up travel and finally checks whether the figure has moved enough to be
    // established.
    const CTimestampSet& times = tracker->GetFrameTimes();
    const int64_t now = times.time0;
    const IPredictionGround* ground = tracker->Ground();
    const int32_t W = static_cast<int32_t>(tracker->GridWidth());
    for (std::size_t i = 0; i < absorbed.size();) {
        CTrackedFigure* f = absorbed[i];
        if (f->history) f->history->AdvancePrediction(times, ground, W);
        if (!f->history || now - f->history->stamp >= 15001) {
            delete f;
            // The last entry fills the hole and i stays put, so the moved entry is examined next.
            absorbed[i] = absorbed.back();
            absorbed.pop_back();
        } else {
            ++i;
        }
    }
    const CFigureBox box{blocks->minX, blocks->minY, blocks->maxX, blocks->maxY};
    // Differences of inclusive coordinates: a figure one column wide has w = 0, and w = 2 means
    // three columns.
    const int32_t w = box.x1 - box.x0, h = box.y1 - box.y0;
    if (!history) history = std::make_unique<CFigureHistory>(true);
    CIntPair centre;
    const bool has = NonShadowCentre(centre);
    Outline();
    history->AddItem(times, box, Direction(mean3.x, mean3.y), has, centre.x, centre.y);
    ++age;

    m_scratch.assign(borderBlocks.begin(), borderBlocks.end());
    colourState->Update(tracker->LumaPlane(), tracker->ChromaPlane(), tracker->GridWidth(), tracker->GridHeight(),
                        *blocks, m_scratch);
    colours = colourState->GetColors();

    if (figureType >= 0 && figureType < 4) {
        ++typeVotes[figureType];
        // The type changes only on strictly more votes, so a tie keeps the present one.
        if (figureType != type && typeVotes[type] < typeVotes[figureType]) type = figureType;
    }

    // pendingShift holds twice the movement of the box centre, and growth on one side moves it by
    // as much as the size changes. A box going from 4..8 to 4..11 has shift 15 - 12 = 3 and dw =
    // 3, leaving 0; one going from 4..8 to 6..10 keeps its full 4.
    const int32_t dw = std::abs(w - (lastBox.x1 - lastBox.x0)), dh = std::abs(h - (lastBox.y1 - lastBox.y0));
    auto towardZero = [](int32_t v, int32_t by) { return v > 0 ? std::max(v - by, 0) : std::min(v + by, 0); };
    pendingShift.x = towardZero(pendingShift.x, dw);
    pendingShift.y = towardZero(pendingShift.y, dh);
    lastBox = box;
    // Set on both halves by a split, so the jump of the box caused by the cut does not count as
    // travel.
    if (skipNextTravel) {
        skipNextTravel = false;
    } else {
        travel.x += pendingShift.x, travel.y += pendingShift.y;
    }
    motionSum.x += mean1.x, motionSum.y += mean1.y;
    pendingShift = {};
    maxWidth = std::max(maxWidth, w), maxHeight = std::max(maxHeight, h);

    // Needs at least 8 history items past historyStart and a figure that has been at least three
    // blocks wide and high.
    if (tracked || history->count - static_cast<uint32_t>(historyStart) < 8 || maxWidth < 2 || maxHeight < 2) return;
    const int32_t cw = std::min(maxWidth, 25), ch = std::min(maxHeight, 25);
    // One and a half times the largest width, capped at 25: a maxWidth of 17 gives 255 / 10 = 25,
    // and 18 or more takes the cap directly.
    const int32_t tx = maxWidth * 15 < 260 ? maxWidth * 15 / 10 : 25;
    const int32_t ty = maxHeight * 15 < 260 ? maxHeight * 15 / 10 : 25;
    const CIntPair c{box.x0 + w / 2, box.y0 + h / 2};
    const uint32_t count = history->count;
    // The twelfth item from the end, or the first in a shorter history, gives the recent heading
    // rd.
    const CFigureHistoryItem recent = history->GetItem(count > 12 ? static_cast<int32_t>(count - 12) : 0);
    const int32_t rd = Direction(c.x - recent.cx, c.y - recent.cy);
    const int32_t sd = Direction(motionSum.x, motionSum.y);
    // Looks back at most 2999 items and not past historyStart: with 5000 items and historyStart 0
    // the reference is item 2001.
    const int32_t startIndex = count < 3000 ? historyStart : std::max(static_cast<int32_t>(count - 2999), historyStart);
    const CFigureHistoryItem start = history->GetItem(startIndex);
    // Keeps the largest deviation seen so far, so a figure that went far and came back still
    // counts as far.
    maxDeviation.x = std::max(maxDeviation.x, std::abs(c.x - start.cx));
    maxDeviation.y = std::max(maxDeviation.y, std::abs(c.y - start.cy));
    const bool far = maxDeviation.x >= tx || maxDeviation.y >= ty;
    const int32_t d3 = Direction(mean3.x, mean3.y);
    // Both routes need the distance. The fast one relies on summed mean velocity but holds its
    // direction to within 14 of the recent heading; the other relies on accumulated travel and
    // allows 44.
    const bool fast = (std::abs(motionSum.x) >= 16 * cw || std::abs(motionSum.y) >= 16 * ch) &&
                      DirectionsWithin(rd, d3, 44) && DirectionsWithin(rd, sd, 14) && far;
    const bool travelled = (std::abs(travel.x) >= tx || std::abs(travel.y) >= ty) && DirectionsWithin(rd, d3, 44) &&
                           DirectionsWithin(rd, sd, 44) && far;
    if (fast || travelled) Establish();  // may destroy this figure: nothing follows
}

// Before counting a new appearance, looks for a kept figure that this one continues. The first
// match takes over its blocks and history; without a match the figure itself becomes tracked.
void CTrackedFigure::Establish() {
    const CFigureHistoryItem last = history->GetLastItem();
    const CFigureHistoryItem first = history->GetFirstItem();
    const int64_t now = tracker->GetFrameTimes().time0;
    for (CTrackedFigure* k : tracker->KeptFigures()) {
        const CFigureHistory* h = k->history.get();
        if (!h) continue;
        bool match = false;
        // First way to match: the latest centre lies in the predicted window before its timeout,
        // and both headings are known to be close. A figure without a direction cannot match here.
        if (h->windowOn && now - h->stamp < h->windowTimeoutMs && last.cx >= h->window.x0 && last.cx <= h->window.x1 &&
            last.cy >= h->window.y0 && last.cy <= h->window.y1 && last.direction != kNoDirection &&
            DirectionsWithin(last.direction, h->GetLastItem().direction, 29))
            match = true;
        // Second way: the first recorded centre lies near the kept figure's box. One column and
        // one row away gives 2 and passes, two columns away gives 4 and fails.
        if (!match && h->boxOn && now - h->stamp < h->boxTimeoutMs &&
            SquaredBoxGap(first.cx, first.cy, first.cx, first.cy, h->box.x0, h->box.y0, h->box.x1, h->box.y1) < 4)
            match = true;
        if (match) {
            // This figure is not tracked yet, so EndOrKeep deletes it instead of keeping it.
            // Returning at once also matters because Absorb can take k out of the set being
            // walked.
            k->Absorb(this, true, false);  // destroys this figure
            return;
        }
    }
    tracker->AddFigureAppearance(&now);
    tracked = true;
}

// Averages the positions of member and border blocks clearly brighter than the background mean,
// which leaves out blocks darkened by a shadow. Returns false with a zero point when there are
// none.
bool CTrackedFigure::NonShadowCentre(CIntPair& point) const {
    point = {};
    const CBackgroundModel& model = tracker->BackgroundModel();
    const auto& brightness = tracker->BrightnessImage();
    int64_t sx = 0, sy = 0, n = 0;
    auto visit = [&](const CTrackerBlock* b) {
        int32_t cx, cy;
        if (!tracker->CellOf(b->x, b->y, cx, cy)) return;
        if (cx >= model.width || cy >= model.height || cx >= brightness.dx || cy >= brightness.dy) return;
        const float value = brightness.GetReadPtr()[static_cast<std::ptrdiff_t>(cy) * brightness.stride + cx];
        const float mu = model.mean.GetReadPtr()[static_cast<std::ptrdiff_t>(cy) * model.mean.stride + cx];
        const float var = model.variance.GetReadPtr()[static_cast<std::ptrdiff_t>(cy) * model.variance.stride + cx];
        const float d = value - mu;
        // The floor of 100 asks for a difference above 10 even where the background hardly varies;
        // with a variance of 400 it must exceed 20.
        if (d > 0 && d * d > std::max(var, 100.0f)) sx += b->x, sy += b->y, ++n;
    };
    for (const CTrackerBlock* b = blocks->FirstInColumns(); b != blocks->Sentinel(); b = b->xNext) visit(b);
    for (const CTrackerBlock* b : borderBlocks) visit(b);
    if (n == 0) return false;
    // Border blocks can lie outside the members' box, so the average is brought back into it. The
    // inner maximum keeps the upper limit from falling below the lower one, which std::clamp
    // requires.
    point.x = std::clamp(static_cast<int32_t>(sx / n), blocks->minX, std::max(blocks->minX, blocks->maxX));
    point.y = std::clamp(static_cast<int32_t>(sy / n), blocks->minY, std::max(blocks->minY, blocks->maxY));
    return true;
}

// Builds a convex outline from two chains over the columns; fewer than four blocks are listed as
// they are.
void CTrackedFigure::Outline() {
    outline.clear();
    const CTrackerBlock* s = blocks->Sentinel();
    if (blocks->count < 4) {
        for (CTrackerBlock* b = blocks->FirstInColumns(); b != s; b = b->xNext) outline.push_back(b);
        return;
    }
    // One hull chain over the column extremes, walking forward (tops) or backward (bottoms).
    auto chain = [&](bool forward, std::vector<CTrackerBlock*>& stack) {
        std::vector<CTrackerBlock*> taken;
        int32_t column = -1;
        for (CTrackerBlock* b = forward ? s->xNext : s->xPrev; b != s; b = forward ? b->xNext : b->xPrev)
            if (b->x != column) taken.push_back(b), column = b->x;
        for (std::size_t i = 0; i < taken.size(); ++i) {
            stack.push_back(taken[i]);
            if (i + 1 == taken.size()) break;
            const CTrackerBlock* q = taken[i + 1];
            while (stack.size() >= 2) {
                const CTrackerBlock* top = stack[stack.size() - 1];
                const CTrackerBlock* second = stack[stack.size() - 2];
                const int64_t cross = int64_t{top->x - second->x} * (q->y - second->y) -
                                      int64_t{top->y - second->y} * (q->x - second->x);
                // Zero is dropped as well, so the middle one of three blocks in a line, such as
                // (0,0), (1,0), (2,0), leaves the outline.
                if (cross > 0) break;
                stack.pop_back();
            }
        }
    };
    std::vector<CTrackerBlock*> a, b;
    chain(true, a);
    chain(false, b);
    // Each chain from its top (the last pushed) to its bottom.
    for (auto it = a.rbegin(); it != a.rend(); ++it) outline.push_back(*it);
    const CTrackerBlock* aLast = a.empty() ? nullptr : a.front();
    const CTrackerBlock* aFirst = a.empty() ? nullptr : a.back();
    for (std::size_t i = b.size(); i-- > 0;) {
        // When an outermost column has a single block, both chains end on it; these two tests keep
        // it from being listed twice.
        if (i + 1 == b.size() && b[i] == aLast) continue;
        if (i == 0 && b[i] == aFirst) continue;
        outline.push_back(b[i]);
    }
}

// Re-tests the members against the motion the figure had so far, drops those that no longer fit
// and then refreshes the means. The figure may be deleted here, so callers must not assume it
// still exists.
void CTrackedFigure::Recalc() {
    if (blocks->count == 0) {
        EndOrKeep(false, false);
        return;
    }
    const CTrackerBlock* s = blocks->Sentinel();
    CIntPair all[3] = {}, accepted[3] = {};
    int32_t acceptedCount = 0;
    for (CTrackerBlock* b = blocks->FirstInColumns(); b != s; b = b->xNext) {
        AddVectors(all, *b, 1);
        if (Accepts(*b)) AddVectors(accepted, *b, 1), ++acceptedCount;
    }
    sum1 = all[0], sum2 = all[1], sum3 = all[2];
    // With 20 or more fitting blocks the average leaves out the others: 22 of 30 accepted averages
    // those 22, but 12 of 30 averages all 30.
    const bool fromAccepted = acceptedCount >= 20;
    const int32_t n = fromAccepted ? acceptedCount : blocks->count;
    const CIntPair* src = fromAccepted ? accepted : all;
    const CIntPair C1{src[0].x / n, src[0].y / n}, C2{src[1].x / n, src[1].y / n}, C3{src[2].x / n, src[2].y / n};
    // A bit now needs a mean that is long enough and still points roughly the way the old one did.
    // mean1 to mean3 stay old until RecomputeStatistics below, so the removal pass uses new class
    // bits with old means.
    classBits = static_cast<uint8_t>(
        (DirectionsWithin(Direction(mean1.x, mean1.y), Direction(C1.x, C1.y), 45) && Magnitude(C1.x, C1.y) > 5) |
        (DirectionsWithin(Direction(mean2.x, mean2.y), Direction(C2.x, C2.y), 40) && Magnitude(C2.x, C2.y) > 1) << 1 |
        (DirectionsWithin(Direction(mean3.x, mean3.y), Direction(C3.x, C3.y), 30) && Magnitude(C3.x, C3.y) > 1) << 2);
    CIntPair sums[3] = {sum1, sum2, sum3};
    for (CTrackerBlock* b = blocks->FirstInColumns(); b != s;) {
        // Read before the removal, which takes b out of the list being walked.
        CTrackerBlock* next = b->xNext;
        if (!Accepts(*b)) {
            AddVectors(sums, *b, -1);
            RemoveMember(b);
        }
        b = next;
    }
    sum1 = sums[0], sum2 = sums[1], sum3 = sums[2];
    if (blocks->count == 0) {
        EndOrKeep(false, false);
        return;
    }
    RecomputeStatistics();
    // Sum of both edges, so this is twice the centre's movement since lastBox. It accumulates
    // until Update uses it and resets it.
    pendingShift.x += (blocks->minX + blocks->maxX) - (lastBox.x0 + lastBox.x1);
    pendingShift.y += (blocks->minY + blocks->maxY) - (lastBox.y0 + lastBox.y1);
}

// Ends a figure that has lost its blocks: true means the object has been deleted, false that it
// now waits in the kept set under prediction. It ends in delete this, so figures must come from
// new.
bool CTrackedFigure::EndOrKeep(bool inKeptSet, bool keepWhenPredicting) {
    DestroyAbsorbed();
    ReleaseBlocks();
    const bool wasActive = tracker->EraseFigure(this);
    if (wasActive) {
        const CPredictionSettings& p = tracker->PredictionSettings();
        const int32_t W = static_cast<int32_t>(tracker->GridWidth()), H = static_cast<int32_t>(tracker->GridHeight());
        // StartPrediction is the last condition so that prediction is not started for a figure
        // that is untracked or already kept.
        if (tracked && !inKeptSet && history &&
            history->StartPrediction(tracker->GetFrameTimes(), tracker->Ground(), W, p.projectionPercent,
                                     p.probablePercent, p.timeoutPercent)) {
            if (keepWhenPredicting) {
                tracker->InsertKeptFigure(this);
                return false;
            }
            // Kept only when it vanished inside the watched area rather than leaving the picture.
            const CFigureBox& b = history->box;
            auto inside = [&](int32_t x, int32_t y) { return tracker->Block(x, y)->inMask != 0; };
            // The grid limits are checked before the corner blocks are looked up. On a grid 20
            // wide the box must lie within columns 2 to 17 for its widened corners to exist.
            if (b.x0 - 2 >= 0 && b.y0 - 2 >= 0 && b.x1 + 2 < W && b.y1 + 2 < H && inside(b.x0 - 2, b.y0 - 2) &&
                inside(b.x1 + 2, b.y0 - 2) && inside(b.x0 - 2, b.y1 + 2) && inside(b.x1 + 2, b.y1 + 2)) {
                tracker->InsertKeptFigure(this);
                return false;
            }
        }
    } else if (inKeptSet) {
        tracker->EraseKeptFigure(this);
    }
    delete this;
    return true;
}

// Frame step for a figure in the kept set. After 15001 or more since its stamp, or without a
// history, it is removed from the set and deleted.
void CTrackedFigure::MissingStep() {
    if (history) history->AdvancePrediction(tracker->GetFrameTimes(), tracker->Ground(),
                                            static_cast<int32_t>(tracker->GridWidth()));
    ++age;
    if (!history || SaturatingSub(tracker->GetFrameTimes().time0, history->stamp) >= 15001) EndOrKeep(true, false);
}

// Takes over the other figure's blocks, border and, on request, history. Afterwards the other is
// either deleted or owned by this figure's absorbed list, so the caller must drop its pointer.
void CTrackedFigure::Absorb(CTrackedFigure* other, bool withHistory, bool keepFloor) {
    if (other->tracked) {
        absorbed.insert(absorbed.end(), other->absorbed.begin(), other->absorbed.end());
        // Emptied because the other's EndOrKeep destroys whatever is still in its list, and those
        // figures now belong here.
        other->absorbed.clear();
        travel = {};
    }
    if (withHistory && history && other->history) {
        if (history->refIndex != -1) {
            tracker->EraseKeptFigure(this);
            history->ResetPrediction(keepFloor);
            tracker->InsertFigure(this);
        }
        // Finds the other's latest item not newer than this figure's last one and copies from
        // there, leaving out the other's final item. With an own last time of 100 and others at
        // 80, 90, 100, 110 and 120, those at 100 and 110 are appended.
        const int64_t t = history->GetLastItem().times.time0;
        const CFigureHistory& oh = *other->history;
        int32_t i = static_cast<int32_t>(oh.count) - 1;
        while (i > 0 && oh.GetItem(i).times.time0 > t) --i;
        for (int32_t j = i; j <= static_cast<int32_t>(oh.count) - 2; ++j) {
            const CFigureHistoryItem item = oh.GetItem(j);
            const CFigureHistoryItem smooth = oh.HasSmoothed() ? oh.GetSmoothedItem(j) : item;
            history->AddItem(item.times, {item.x0, item.y0, item.x1, item.y1},
                             {smooth.x0, smooth.y0, smooth.x1, smooth.y1}, item.direction, item.hasNonShadowCentre != 0,
                             item.nonShadowX, item.nonShadowY);
        }
    }
    // Copied first, because RemoveBorderBlock changes the set that would otherwise be walked.
    m_scratch.assign(other->borderBlocks.begin(), other->borderBlocks.end());
    for (CTrackerBlock* b : m_scratch) AddBorderBlock(other->RemoveBorderBlock(b));
    // A figure without blocks takes one unconditionally, so there is current motion to test the
    // rest against.
    if (blocks->count == 0 && other->blocks->count > 0) {
        CTrackerBlock* b = other->blocks->FirstInColumns();
        other->RemoveMember(b);
        SetFirstBlock(b);
        RecomputeStatistics();
    }
    // Tested against this figure's motion as it was before any block of the other joined.
    const CMotionSummary before = SummaryOf(*this);
    while (other->blocks->count > 0) {
        CTrackerBlock* b = other->blocks->FirstInColumns();
        other->RemoveMember(b);
        // A block that does not agree is left without a figure and can be taken by a later fill.
        if (MotionAgrees(before, SummaryOf(*b), EAgreement::kBlock)) AddMember(b);
    }
    // The order of the test matters: after true the other is gone and must not be touched. After
    // false it sits in the kept set, from which it moves into the absorbed list.
    if (!other->EndOrKeep(false, true) && tracker->EraseKeptFigure(other)) absorbed.push_back(other);
    RecomputeStatistics();
}

void CTrackedFigure::Split() {
    if (!history) return;
    SplitAlong(true);
    SplitAlong(false);
}

// Cuts the figure at one gap after another along one axis until none is left, moving the smaller
// side to another figure each time.
void CTrackedFigure::SplitAlong(bool columns) {
    auto coord = [columns](const CTrackerBlock* b) -> int32_t { return columns ? b->x : b->y; };
    std::unordered_set<int32_t> bridged;
    for (;;) {
        bridged.clear();
        // Columns or rows holding border blocks count as filled, so parts joined through the
        // border are not cut apart.
        for (int16_t v : columns ? borderColumns : borderRows) bridged.insert(v);
        const int32_t g = columns ? blocks->FindColumnGap(bridged) : blocks->FindRowGap(bridged);
        if (g == -1) return;
        int32_t beyond = 0, before = 0;
        const CTrackerBlock* s = blocks->Sentinel();
        for (const CTrackerBlock* b = blocks->FirstInColumns(); b != s; b = b->xNext) ++(coord(b) > g ? beyond : before);
        for (const CTrackerBlock* b : borderBlocks) ++(coord(b) > g ? beyond : before);
        // Border blocks count towards the size. On a tie, such as 5 and 5, the side up to the gap
        // leaves.
        const bool leavingBeyond = beyond < before;
        auto leaves = [&](const CTrackerBlock* b) { return (coord(b) > g) == leavingBeyond; };

        // Collected before any removal, since removing a block changes the links being walked.
        std::vector<CTrackerBlock*> members;
        for (CTrackerBlock* b = blocks->FirstInColumns(); b != s; b = b->xNext)
            if (leaves(b)) members.push_back(b);
        if (members.empty()) return;  // only border blocks beyond the gap: nothing to cut off
        int32_t sx0 = members[0]->x, sx1 = sx0, sy0 = members[0]->y, sy1 = sy0;
        for (CTrackerBlock* b : members) {
            RemoveMember(b);
            sx0 = std::min<int32_t>(sx0, b->x), sx1 = std::max<int32_t>(sx1, b->x);
            sy0 = std::min<int32_t>(sy0, b->y), sy1 = std::max<int32_t>(sy1, b->y);
        }
        CTrackedFigure* receiver = nullptr;
        if (absorbed.empty()) {
            receiver = new CTrackedFigure(tracker, *this);
            tracker->InsertFigure(receiver);
            receiver->splitValid = true;
        } else {
            // Figures absorbed earlier are preferred as receivers: the one whose predicted window
            // centre is nearest to the leaving blocks gets them and so returns under its own id
            // and history.
            std::size_t best = 0;
            int64_t bestDistance = -1;
            for (std::size_t i = 0; i < absorbed.size(); ++i) {
                const CFigureBox& w = absorbed[i]->history->window;
                const int32_t cx = (w.x0 + w.x1) / 2, cy = (w.y0 + w.y1) / 2;
                const int64_t d = SquaredBoxGap(cx, cy, cx, cy, sx0, sy0, sx1, sy1);
                if (bestDistance < 0 || d < bestDistance) best = i, bestDistance = d;
            }
            receiver = absorbed[best];
            // Taken out of the list before it becomes active again, so that DestroyAbsorbed cannot
            // delete a figure in use.
            absorbed[best] = absorbed.back();
            absorbed.pop_back();
            receiver->splitValid = false;
        }
        receiver->splitReceived = true;
        receiver->splitFrom = id;
        receiver->splitTimes = tracker->GetFrameTimes();
        // The first block has to go through SetFirstBlock, which resets sums left from earlier
        // use; the others are then added to them.
        receiver->SetFirstBlock(members[0]);
        for (std::size_t i = 1; i < members.size(); ++i) receiver->AddMember(members[i]);
        m_scratch.clear();
        for (CTrackerBlock* b : borderBlocks)
            if (leaves(b)) m_scratch.push_back(b);
        for (CTrackerBlock* b : m_scratch) receiver->AddBorderBlock(RemoveBorderBlock(b));
        skipNextTravel = receiver->skipNextTravel = true;
        receiver->RecomputeStatistics();
    }
}

}  // namespace kwlib

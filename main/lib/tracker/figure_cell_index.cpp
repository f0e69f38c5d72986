/*
 * Keeps a set of grid blocks linked in column order and in row order at once, so that changes and
 * searches for empty stretches need no scan of the grid. Add, Remove and FindGap are written once
 * against an Axis and run with kColumns or kRows. AddCell and RemoveCell apply both axes and
 * change count last, because both passes test it. The blocks stay the caller's; the index owns the
 * sentinel and the head tables. Init has to run before the first cell goes in and again after
 * Release.
 */
#include "main/lib/tracker/figure_cell_index.h"

namespace kwlib {

// One direction of the index: the cell's coordinate along it and across it, its links, and
// the index's head array and extent for it.
struct CFigureCellIndex::Axis {
    // With kRows a local named x in Add or Remove holds a row number, and minor is the column.
    int16_t CTrackerBlock::*major;
    int16_t CTrackerBlock::*minor;
    CTrackerBlock* CTrackerBlock::*prev;
    CTrackerBlock* CTrackerBlock::*next;
    std::unique_ptr<CTrackerBlock*[]> CFigureCellIndex::*head;
    int32_t CFigureCellIndex::*min;
    int32_t CFigureCellIndex::*max;
    uint32_t CFigureCellIndex::*span;
};

const CFigureCellIndex::Axis CFigureCellIndex::kColumns{&CTrackerBlock::x,     &CTrackerBlock::y,
                                                        &CTrackerBlock::xPrev, &CTrackerBlock::xNext,
                                                        &CFigureCellIndex::columnHead, &CFigureCellIndex::minX,
                                                        &CFigureCellIndex::maxX,       &CFigureCellIndex::spanX};
const CFigureCellIndex::Axis CFigureCellIndex::kRows{&CTrackerBlock::y,     &CTrackerBlock::x,
                                                     &CTrackerBlock::yPrev, &CTrackerBlock::yNext,
                                                     &CFigureCellIndex::rowHead, &CFigureCellIndex::minY,
                                                     &CFigureCellIndex::maxY,    &CFigureCellIndex::spanY};

namespace {

int32_t Major(const CTrackerBlock* c, int16_t CTrackerBlock::*m) { return c->*m; }

}  // namespace

void CFigureCellIndex::Init(uint32_t columns, uint32_t rows) {
    Release();
    sentinel = std::make_unique<CTrackerBlock>();
    CTrackerBlock* s = sentinel.get();
    s->x = s->y = -1;
    for (auto& ring : s->rings)
        for (auto& p : ring) p = s;
    s->InitRings();
    s->xPrev = s->xNext = s->yPrev = s->yNext = s;
    columnHead.reset(new CTrackerBlock*[columns ? columns : 1]());
    rowHead.reset(new CTrackerBlock*[rows ? rows : 1]());
    minX = minY = maxX = maxY = -1;
    spanX = spanY = 0;
    count = 0;
}

// Old head entries and the links inside the dropped cells stay as they are; Add overwrites both
// before they are read.
void CFigureCellIndex::Clear() noexcept {
    if (CTrackerBlock* s = sentinel.get()) s->xPrev = s->xNext = s->yPrev = s->yNext = s;
    minX = minY = maxX = maxY = -1;
    spanX = spanY = 0;
    count = 0;
}

void CFigureCellIndex::Release() {
    columnHead.reset();
    rowHead.reset();
    sentinel.reset();
}

void CFigureCellIndex::Add(const Axis& a, CTrackerBlock* cell) {
    CTrackerBlock* const s = sentinel.get();
    CTrackerBlock** head = (this->*a.head).get();
    int32_t& lo = this->*a.min;
    int32_t& hi = this->*a.max;
    const int32_t x = cell->*a.major;
    const uint16_t y = static_cast<uint16_t>(cell->*a.minor);
    auto linkBefore = [&](CTrackerBlock* at) {
        CTrackerBlock* before = at->*a.prev;
        cell->*a.prev = before;
        cell->*a.next = at;
        before->*a.next = cell;
        at->*a.prev = cell;
    };
    if (count == 0) {
        cell->*a.prev = cell->*a.next = s;
        s->*a.prev = s->*a.next = cell;
        lo = hi = x;
        this->*a.span = 0;
        head[x] = cell;
        return;
    }
    // As unsigned, a column left of lo wraps to a huge number, so one comparison finds both sides:
    // with lo 5 and span 2, column 3 gives 4294967294 and column 8 gives 3.
    if (static_cast<uint32_t>(x - lo) > this->*a.span) {
        if (x < lo) {
            for (int32_t c = x + 1; c < lo; ++c) head[c] = head[lo];
            linkBefore(s->*a.next);
            lo = x;
        } else {
            for (int32_t c = hi + 1; c < x; ++c) head[c] = cell;
            linkBefore(s);
            hi = x;
        }
        head[x] = cell;
        this->*a.span = static_cast<uint32_t>(hi - lo);
        return;
    }
    CTrackerBlock* h = head[x];
    if (Major(h, a.major) == x) {
        // A smaller minor coordinate makes the cell the new head. Entries of empty columns that
        // pointed at h must move with it, or a later insertion there would link behind this cell.
        if (y < static_cast<uint16_t>(h->*a.minor)) {
            // The new head: the empty columns before this one follow it.
            for (int32_t c = x - 1; c >= lo && head[c] == h; --c) head[c] = cell;
            head[x] = cell;
            linkBefore(h);
            return;
        }
        CTrackerBlock* p = h;
        while (p->*a.next != s && Major(p->*a.next, a.major) == x && static_cast<uint16_t>((p->*a.next)->*a.minor) < y)
            p = p->*a.next;
        linkBefore(p->*a.next);
        return;
    }
    // An empty column inside the extent: h is the first cell of the next occupied column.
    CTrackerBlock* before = h->*a.prev;
    // With columns 3 and 8 occupied, a cell in 6 becomes the target of entries 4 to 6 while 7
    // keeps pointing at column 8. The neighbour was read before this because linkBefore changes
    // h's back link.
    linkBefore(h);
    for (int32_t c = Major(before, a.major) + 1; c < x; ++c) head[c] = cell;
    head[x] = cell;
}

void CFigureCellIndex::Remove(const Axis& a, CTrackerBlock* cell) {
    CTrackerBlock** head = (this->*a.head).get();
    int32_t& lo = this->*a.min;
    int32_t& hi = this->*a.max;
    const int32_t x = cell->*a.major;
    CTrackerBlock* const before = cell->*a.prev;
    CTrackerBlock* const after = cell->*a.next;
    auto unlink = [&] {
        before->*a.next = after;
        after->*a.prev = before;
    };
    // A new head of column x; the empty columns before it that pointed at the old one follow.
    auto replaceHead = [&](CTrackerBlock* successor) {
        for (int32_t c = x - 1; c >= lo && head[c] == cell; --c) head[c] = successor;
        head[x] = successor;
    };
    const bool isHead = head[x] == cell;
    const bool sameColumnNext = after != sentinel.get() && Major(after, a.major) == x;
    // Inside the extent lo and hi cannot change. When the column empties, its entry and those of
    // the empty columns before it pass to the next occupied one: with 3, 6 and 8 occupied,
    // emptying 6 sends entries 4 to 6 to column 8.
    if (x != lo && static_cast<uint32_t>(x - lo) != this->*a.span) {
        unlink();
        if (isHead) {
            if (sameColumnNext)
                replaceHead(after);
            else
                for (int32_t c = Major(before, a.major) + 1; c <= x; ++c) head[c] = after;
        }
        return;
    }
    if (isHead) {
        if (sameColumnNext) {
            unlink();
            replaceHead(after);
            return;
        }
        if (count == 1) {
            // The last cell: both lists are emptied by the caller's other axis as well.
            lo = hi = -1;
            this->*a.span = 0;
            sentinel.get()->*a.prev = sentinel.get()->*a.next = sentinel.get();
            return;
        }
        // The only cell of an edge column goes, so the extent shrinks to the neighbour's column.
        // Entries now outside it are stale and are not read until Add rewrites them.
        if (x == lo) lo = Major(after, a.major);
        if (x == hi) hi = Major(before, a.major);
        this->*a.span = static_cast<uint32_t>(hi - lo);
    }
    unlink();
}

int32_t CFigureCellIndex::AddCell(CTrackerBlock* cell) {
    Add(kColumns, cell);
    Add(kRows, cell);
    return ++count;
}

void CFigureCellIndex::RemoveCell(CTrackerBlock* cell) {
    Remove(kColumns, cell);
    Remove(kRows, cell);
    --count;
}

// Walks the blocked columns from lo to hi, using head[c + 1] to jump straight to the next occupied
// one. An empty index returns first, since lo is -1 then.
int32_t CFigureCellIndex::FindGap(const Axis& a, const std::unordered_set<int32_t>& bridged) const {
    if (count == 0) return -1;
    const CTrackerBlock* const* head = (this->*a.head).get();
    const int32_t lo = this->*a.min, hi = this->*a.max;
    auto nextOccupied = [&](int32_t c) { return Major(head[c + 1], a.major); };
    int32_t c = Major(head[lo], a.major);
    for (;;) {
        if (c == hi) return -1;
        int32_t d = nextOccupied(c);
        while (d - c <= 9) {
            c = d;
            if (c == hi) return -1;
            d = nextOccupied(c);
        }
        int32_t g = d;
        for (int32_t k = c + 1; k < d; ++k)
            if (bridged.count(k)) {
                g = k;
                break;
            }
        // With cells in 0 and 20 and column 9 bridged, the first pass stops at 9 and goes on from
        // there; 20 - 9 is 11, so 9 is returned.
        if (g - c >= 10) return c;
        c = g;
    }
}

int32_t CFigureCellIndex::FindColumnGap(const std::unordered_set<int32_t>& bridgedColumns) const {
    return FindGap(kColumns, bridgedColumns);
}

int32_t CFigureCellIndex::FindRowGap(const std::unordered_set<int32_t>& bridgedRows) const {
    return FindGap(kRows, bridgedRows);
}

}  // namespace kwlib

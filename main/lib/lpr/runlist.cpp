/*
 * Builds and edits pixel sets row by row while keeping the runs sorted and apart, which the binary
 * searches and the merging against the last run depend on. Edits that cannot be done in place
 * write the new list into scratch_ and swap it with runs_, so the source runs stay intact until
 * the result is complete. None of the edits moves the list's own cursor, so a reader resets it
 * before walking a changed list.
 */
#include "main/lib/lpr/runlist.h"

#include <algorithm>

#include "main/lib/lpr/lpimage.h"

namespace kwlib {

namespace {

// Last pixel + 1 of a run, in 64 bits so that a run reaching 2^32 cannot wrap.
uint64_t End(const LPRun& r) noexcept { return uint64_t{r.x} + r.length; }

// Appends [x, end) to a row being built in order of x, merging with the last run of that row
// when they overlap or touch.
void AppendMerged(std::vector<LPRun>& out, uint32_t row, uint64_t x, uint64_t end) {
    // Only the last run is looked at, so callers must hand over the runs of a row in ascending x.
    // x == End counts too, which joins touching runs.
    if (!out.empty() && out.back().row == row && x <= End(out.back())) {
        if (end > End(out.back())) out.back().length = static_cast<uint32_t>(end - out.back().x);
        return;
    }
    out.push_back({static_cast<uint32_t>(x), row, static_cast<uint32_t>(end - x)});
}

}  // namespace

void CRunList::FillRows(uint32_t width, uint32_t rows) {
    runs_.clear();
    if (width == 0) return;
    for (uint32_t r = 0; r < rows; ++r) runs_.push_back({0, r, width});
}

void CRunList::FromThreshold(const CLPImage& image, uint8_t threshold) {
    runs_.clear();
    if (!image.Data()) return;
    for (uint32_t y = 0; y < image.Height(); ++y) {
        const uint8_t* row = image.Row(y);
        uint32_t start = 0;
        bool open = false;
        for (uint32_t x = 0; x < image.Width(); ++x) {
            if (row[x] >= threshold) {
                if (!open) start = x, open = true;
            } else if (open) {
                runs_.push_back({start, y, x - start});
                open = false;
            }
        }
        // A run still open at the right edge has no darker pixel to close it: with {10, 200, 200,
        // 10, 200} at threshold 100, the run at 1 is closed inside the loop and the run at 4 here.
        if (open) runs_.push_back({start, y, image.Width() - start});
    }
}

void CRunList::AddRun(uint32_t x, uint32_t row, uint32_t length) {
    if (length == 0) return;
    // Capping the end at UINT32_MAX keeps end - x and any merged length within 32 bits.
    const uint64_t end = std::min<uint64_t>(uint64_t{x} + length, UINT32_MAX);
    if (runs_.empty() || row > runs_.back().row) {
        runs_.push_back({x, row, static_cast<uint32_t>(end - x)});
        return;
    }
    LPRun& last = runs_.back();
    if (last.row == row) {
        if (End(last) < x) {
            runs_.push_back({x, row, static_cast<uint32_t>(end - x)});
            return;
        }
        if (last.x <= x) {
            if (end > End(last)) last.length = static_cast<uint32_t>(end - last.x);
            return;
        }
    }
    // In the middle: the runs before it, the new run merged with every run it reaches, the rest.
    auto first = std::lower_bound(runs_.begin(), runs_.end(), LPRun{x, row, length}, [](const LPRun& a, const LPRun& b) {
        return a.row != b.row ? a.row < b.row : End(a) < b.x;
    });
    if (first != runs_.end() && first->row == row && first->x <= x && End(*first) >= end) return;
    scratch_.assign(runs_.begin(), first);
    // Adding 5..20 to runs 10..15, 20..25 and 40..41 takes in the first two, the second because it
    // touches at 20 and moves the end to 25; 40 is beyond that, so the result is 5..25.
    uint64_t mergedX = x, mergedEnd = end;
    auto next = first;
    while (next != runs_.end() && next->row == row && next->x <= mergedEnd) {
        mergedX = std::min<uint64_t>(mergedX, next->x);
        mergedEnd = std::max(mergedEnd, End(*next));
        ++next;
    }
    scratch_.push_back({static_cast<uint32_t>(mergedX), row, static_cast<uint32_t>(mergedEnd - mergedX)});
    scratch_.insert(scratch_.end(), next, runs_.end());
    runs_.swap(scratch_);
}

void CRunList::DilateHorizontal(uint32_t width) {
    scratch_.clear();
    for (const LPRun& r : runs_) {
        uint64_t end = End(r);
        if (end < width) ++end;
        // The run before is already widened and this one would start at r.x - 1, hence the + 1:
        // pixels 4 and 6 become 3..6 and 5..8, which join to 3..8.
        if (!scratch_.empty() && scratch_.back().row == r.row && r.x <= End(scratch_.back()) + 1) {
            scratch_.back().length = static_cast<uint32_t>(std::max(end, End(scratch_.back())) - scratch_.back().x);
            continue;
        }
        const uint32_t start = r.x > 0 ? r.x - 1 : 0;
        scratch_.push_back({start, r.row, static_cast<uint32_t>(end - start)});
    }
    runs_.swap(scratch_);
}

void CRunList::UniteRows(int32_t below, int32_t above, uint32_t rows) {
    // Target rows in order: every row some source row reaches, below `rows`.
    scratch_.clear();
    std::vector<uint32_t> targets;
    for (const LPRun& r : runs_) {
        for (int32_t d = below; d <= above; ++d) {
            const int64_t t = int64_t{r.row} + d;
            if (t < 0 || t >= rows) continue;
            if (targets.empty() || targets.back() < t) targets.push_back(static_cast<uint32_t>(t));
        }
    }
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    std::vector<LPRun> row;
    for (uint32_t t : targets) {
        row.clear();
        // Turns the offsets around: a source row s reaches t when t - s lies in below .. above.
        // For SpreadDown (0, 1) and t = 1 that is rows 0 and 1. Signed 64 bits let lo fall below
        // zero for t = 0.
        const int64_t lo = int64_t{t} - above, hi = int64_t{t} - below;
        auto it = std::lower_bound(runs_.begin(), runs_.end(), lo,
                                   [](const LPRun& a, int64_t v) { return int64_t{a.row} < v; });
        for (; it != runs_.end() && int64_t{it->row} <= hi; ++it) row.push_back(*it);
        // Rows are collected one after another, so their runs must be put in order of x before
        // AppendMerged can join them.
        std::sort(row.begin(), row.end(), [](const LPRun& a, const LPRun& b) { return a.x < b.x; });
        for (const LPRun& r : row) AppendMerged(scratch_, t, r.x, End(r));
    }
    runs_.swap(scratch_);
}

void CRunList::DilateVertical(uint32_t rows) {
    if (rows == 0) {
        runs_.clear();
        scratch_.clear();
        return;
    }
    UniteRows(-1, 1, rows);
}

void CRunList::SpreadDown(uint32_t rows) { UniteRows(0, 1, rows); }

void CRunList::ShiftUp() {
    scratch_.clear();
    // Moving all runs by the same row keeps them sorted and apart, so no merging is needed. Row 0
    // is left out, as row - 1 would wrap.
    for (const LPRun& r : runs_)
        if (r.row > 0) scratch_.push_back({r.x, r.row - 1, r.length});
    runs_.swap(scratch_);
}

void CRunList::ShiftDown(uint32_t rows) {
    scratch_.clear();
    for (const LPRun& r : runs_)
        if (uint64_t{r.row} + 1 < rows) scratch_.push_back({r.x, r.row + 1, r.length});
    runs_.swap(scratch_);
}

void CRunList::CopyFrom(CRunList& other) {
    // Without this the clear below would empty the source as well.
    if (&other == this) return;
    runs_.clear();
    other.ResetCursor();
    LPRun r{};
    while (other.GetNextRun(r.x, r.row, r.length)) runs_.push_back(r);
}

bool CRunList::GetNextRun(uint32_t& x, uint32_t& row, uint32_t& length) noexcept {
    // The >= also covers a cursor left beyond the end by a list that has since become shorter.
    if (cursor_ >= runs_.size()) {
        length = 0;
        return false;
    }
    const LPRun& r = runs_[cursor_++];
    x = r.x;
    row = r.row;
    length = r.length;
    return true;
}

}  // namespace kwlib

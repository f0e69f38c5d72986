/*
 * Turns edge images, in which 127 means no edge and values above or below it are the two
 * polarities, into lines whose visibility is followed over time. Tracing walks from a seed both
 * ways along one axis and marks pixels in a shared visit map, so a later trace with the same stamp
 * can't reuse them. The resulting lines can be ranked by strength and length and cut into short
 * pieces, which also gives them their weights. Measure then compares a line's points with an edge
 * image and sets `present`, and UpdateHistory turns that flag into a log and running times.
 * ToCData and CreateFromCData must agree on every byte offset, since the blocks have no field
 * names.
 */
#include "main/lib/vca/vca_feature_line.h"

#include <algorithm>
#include <cstring>

#include "main/lib/vca/a_vca_tracking.h"

namespace kwlib {

namespace {

// Copying bytes instead of casting the pointer keeps this valid for any alignment of `block`.
// Callers name T explicitly, so the stored width is fixed at the call and does not follow the
// member's type.
template <class T>
void Put(uint8_t* block, std::size_t offset, T v) noexcept {
    std::memcpy(block + offset, &v, sizeof v);  // little-endian hosts only, as the stored form
}
template <class T>
T Take(const uint8_t* block, std::size_t offset) noexcept {
    T v;
    std::memcpy(&v, block + offset, sizeof v);
    return v;
}
// Writes 9 bytes of a 12-byte slot; the last 3 keep the zeros the block was created with.
void PutPoint(uint8_t* block, std::size_t offset, const TCEdgePoint& p) noexcept {
    Put<int32_t>(block, offset, p.x);
    Put<int32_t>(block, offset + 4, p.y);
    block[offset + 8] = p.matched;
}
TCEdgePoint TakePoint(const uint8_t* block, std::size_t offset) noexcept {
    return {Take<int32_t>(block, offset), Take<int32_t>(block, offset + 4), block[offset + 8]};
}

// A missing key, a value of another type and an empty reference all give null, so the caller needs
// a single test for each blob.
const CBinDataRef* FindBinary(const CData& tree, Token key) {
    const int at = tree.Find(key);
    if (at < 0 || tree.At(at).value.GetType() != CData::dtBinary) return nullptr;
    const CBinDataRef& bin = tree.At(at).value.GetBinary();
    return bin ? &bin : nullptr;
}

// One part of a trace: moves from (x, y) by `step` along the main axis (dx, dy) while a candidate
// of the line's sign is unvisited, on the three neighbours across it. Returns the final position.
struct CTrace {
    const CEdgePlane& e;
    CVisitMap& visits;
    FeatureLine& line;
    int32_t s;
    // Both running totals span the two parts of a trace, so the second part continues the count
    // where the first stopped.
    uint32_t moves = 0;
    int64_t strength = 0;

    // Multiplying by the sign makes one test serve both polarities: for s = -1 a pixel of 100
    // gives 27 and passes, while 127 gives 0 and never does.
    bool Qualifies(int32_t x, int32_t y) const noexcept { return !visits.Visited(x, y) && s * (int32_t{e.At(x, y)} - 127) > 0; }
    // `horizontal`: steps along x by `dir`, candidates across y; else along y, across x. `limitMoves`
    // ends the part once that many moves are made (0: no limit); `stopAt` ends it once the main
    // coordinate reaches it (< 0: none). The part's end point in `endX`, `endY`.
    void Part(int32_t x, int32_t y, bool horizontal, int32_t dir, uint32_t limitMoves, int32_t stopAt, int32_t& endX,
              int32_t& endY) {
        // Bounds only the coordinate across the line, to 8 .. size - 9. The coordinate along it is
        // bounded by `limitMoves` or `stopAt`, so a call with neither could walk out of the image.
        const int32_t acrossLow = 8, acrossHigh = (horizontal ? e.height : e.width) - 9;
        while (true) {
            const int32_t across = horizontal ? y : x;
            int32_t best[2] = {0, 0};
            bool found = false;
            // The first qualifying neighbour wins, not the strongest, so the order -1, 0, 1
            // decides the path: inside a band several pixels thick the chain drifts toward the
            // lower coordinate.
            for (int32_t d : {-1, 0, 1}) {
                if ((d < 0 && across == acrossLow) || (d > 0 && across == acrossHigh)) continue;
                const int32_t cx = horizontal ? x + dir : x + d, cy = horizontal ? y + d : y + dir;
                if (Qualifies(cx, cy)) {
                    best[0] = cx, best[1] = cy, found = true;
                    break;
                }
            }
            // Running out of candidates ends the part on the current pixel itself, unlike the two
            // border exits below, which step back by one.
            if (!found) {
                endX = x, endY = y;
                return;
            }
            // Stores the pixel about to be left, before moves 3, 5, 7 and so on. With `moves`
            // shared, a backward part of 22 moves stores 10 points, and the forward part then
            // begins by storing the seed, because 22 is even.
            if (moves > 0 && moves % 2 == 0) line.points.push_back({x, y, 1});
            x = best[0], y = best[1];
            visits.Visit(x, y);
            strength += s * (int32_t{e.At(x, y)} - 127);
            ++moves;
            const int32_t along = horizontal ? x : y;
            // Compares the shared counter, so a limit only works for the part that runs first.
            // From seed column 30 the limit is 22: the walk reaches column 8 and reports 9.
            if (limitMoves && moves == limitMoves) {
                endX = horizontal ? x + 1 : x, endY = horizontal ? y : y + 1;
                return;
            }
            if (stopAt >= 0 && along >= stopAt) {
                endX = horizontal ? x - 1 : x, endY = horizontal ? y : y - 1;
                return;
            }
        }
    }
};

void Trace(int32_t x0, int32_t y0, const CEdgePlane& e, int64_t time, CVisitMap& visits, FeatureLineArray& out,
           bool horizontal) {
    // A seed of exactly 127 counts as positive, adding 0 to the strength. Type 2 stands for values
    // above 127 and type 1 for values below, which Measure relies on when it picks its sign.
    const uint8_t e0 = e.At(x0, y0);
    auto line = std::make_unique<FeatureLine>(time, e0 > 126 ? 2 : 1);
    CTrace t{e, visits, *line, e0 > 126 ? 1 : -1};
    // The seed is stamped before either part runs, and stamps stay even when the line is dropped
    // below, so those pixels are not traced again under this stamp.
    visits.Visit(x0, y0);
    t.strength = t.s * (int32_t{e0} - 127);
    const int32_t seedAlong = horizontal ? x0 : y0;
    const int32_t size = horizontal ? e.width : e.height;
    int32_t sx = 0, sy = 0, ex = 0, ey = 0;
    // Toward the start: up to column / row 8.
    if (seedAlong > 8)
        t.Part(x0, y0, horizontal, -1, static_cast<uint32_t>(seedAlong - 8), -1, sx, sy);
    else
        sx = horizontal ? x0 + 1 : x0, sy = horizontal ? y0 : y0 + 1;
    // Toward the end: up to size - 8.
    if (horizontal ? seedAlong < size - 8 : seedAlong < size - 9) {
        // No move limit here, because the counter already holds the first part's moves; the stop
        // coordinate ends the walk instead. For size 60 that is column 52 (end 51) horizontally
        // but row 51 (end 50) vertically.
        t.Part(x0, y0, horizontal, 1, 0, size - (horizontal ? 8 : 9), ex, ey);
    } else {
        // Reached only by a vertical seed already on the last allowed row, size - 9; the end gets
        // the same one-pixel step back as a walk that stopped there.
        ex = horizontal ? x0 - 1 : x0, ey = horizontal ? y0 : y0 - 1;
    }
    line->start = {sx, sy, 1};
    line->end = {ex, ey, 1};
    // A point is first stored on the third move, so chains of fewer moves are discarded here. This
    // also keeps the division below from having a zero divisor.
    if (line->points.empty() || t.moves == 0) return;
    // The sum includes the seed, while the divisor counts moves: 45 pixels of strength 40 over 44
    // moves give 1800 / 44 = 40.
    line->strength = static_cast<int32_t>(static_cast<uint32_t>(t.strength) / t.moves);
    out.push_back(std::move(line));
}

}  // namespace

// When the buffer is already large enough, old stamps and the current stamp are kept and only the
// row length changes. Marks from earlier passes then stay in force until NextStamp is called.
void CVisitMap::Fit(const CEdgePlane& plane) {
    const std::size_t need = std::size_t(plane.stride) * std::size_t(plane.height);
    if (need > bytes.size()) {
        bytes.assign(need, 0);
        stamp = 1;
    }
    stride = plane.stride;
}

// Advancing the stamp invalidates all marks without touching the buffer. Zero is never used as a
// stamp, so cleared bytes always read as unvisited.
void CVisitMap::NextStamp() {
    if (stamp == 255) {
        std::fill(bytes.begin(), bytes.end(), 0);
        stamp = 1;
    } else {
        ++stamp;
    }
}

FeatureLine::FeatureLine(int64_t t, int32_t type_)
    : lastUpdate(t), windowStart(t), presentSince(t), type(type_) {
    // The log starts with one entry and must never become empty, since UpdateHistory reads its
    // front and back unchecked.
    log.push_back({t, true});
}

// The type comes from its own tree entry; the copy at offset 0 of the public block is not read.
// Features may be of any size, and an incomplete last point is ignored: 13 bytes give one point.
std::unique_ptr<FeatureLine> FeatureLine::CreateFromCData(const CData& tree) {
    const auto fail = []() -> std::unique_ptr<FeatureLine> {
        VcaLog(4, kFeatureLineSource, 0, "FEATURELINE SetAuxData FAIL!!!");
        return nullptr;
    };
    const int typeAt = tree.Find(tk::Type);
    if (typeAt < 0 || tree.At(typeAt).value.GetType() != CData::dtInt32) return fail();
    const CBinDataRef* priv = FindBinary(tree, tk::PrivateData);
    const CBinDataRef* pub = FindBinary(tree, tk::PublicData);
    const CBinDataRef* features = FindBinary(tree, tk::Features);
    const CBinDataRef* logBlob = FindBinary(tree, tk::Log);
    // The blocks must be whole: a shorter blob would be read past its end.
    if (!priv || !pub || !features || !logBlob || (*priv)->Size() != kPrivateBytes || (*pub)->Size() != kPublicBytes ||
        (*logBlob)->Size() < kLogBytes)
        return fail();
    auto line = std::make_unique<FeatureLine>(0, tree.At(typeAt).value.GetInt32());
    const uint8_t* p = (*priv)->Data();
    line->lastUpdate = Take<int64_t>(p, 0);
    line->windowStart = Take<int64_t>(p, 8);
    line->matchedCount = Take<int32_t>(p, 16);
    line->unmatchedCount = Take<int32_t>(p, 20);
    line->inverted = p[24] != 0;
    line->presentSince = Take<int64_t>(p, 32);
    line->absentSince = Take<int64_t>(p, 40);
    line->seenSince = Take<int64_t>(p, 48);
    const uint8_t* q = (*pub)->Data();
    line->start = TakePoint(q, 4);
    line->end = TakePoint(q, 16);
    line->strength = Take<int32_t>(q, 28);
    line->present = q[32] != 0;
    line->verticalWeight = Take<int32_t>(q, 36);
    line->horizontalWeight = Take<int32_t>(q, 40);
    line->windowPresent = Take<int64_t>(q, 48);
    line->frozenWindowPresent = Take<int64_t>(q, 56);
    line->windowLength = Take<int64_t>(q, 64);
    line->frozenWindowLength = Take<int64_t>(q, 72);
    line->countedPresent = Take<int64_t>(q, 80);
    line->countedTime = Take<int64_t>(q, 88);
    const std::size_t count = (*features)->Size() / kPointBytes;
    line->points.reserve(count);
    for (std::size_t i = 0; i < count; ++i) line->points.push_back(TakePoint((*features)->Data(), i * kPointBytes));
    // Removes the entry the constructor added, so that only stored history remains. The size check
    // above guarantees at least one entry replaces it.
    line->log.clear();
    for (std::size_t i = 0; i < (*logBlob)->Size() / kLogBytes; ++i)
        line->log.push_back({Take<int64_t>((*logBlob)->Data(), i * kLogBytes), (*logBlob)->Data()[i * kLogBytes + 8] != 0});
    return line;
}

// The blocks are zero-filled first, so the gaps between fields, such as private bytes 25 to 31 and
// public bytes 44 to 47, are stored as zeros and equal lines give equal bytes.
CData FeatureLine::ToCData() const {
    auto priv = std::make_shared<CBinData>(std::vector<uint8_t>(kPrivateBytes, 0));
    uint8_t* p = priv->Bytes().data();
    Put<int64_t>(p, 0, lastUpdate);
    Put<int64_t>(p, 8, windowStart);
    Put<int32_t>(p, 16, matchedCount);
    Put<int32_t>(p, 20, unmatchedCount);
    p[24] = inverted;
    Put<int64_t>(p, 32, presentSince);
    Put<int64_t>(p, 40, absentSince);
    Put<int64_t>(p, 48, seenSince);
    auto pub = std::make_shared<CBinData>(std::vector<uint8_t>(kPublicBytes, 0));
    uint8_t* q = pub->Bytes().data();
    Put<int32_t>(q, 0, type);
    PutPoint(q, 4, start);
    PutPoint(q, 16, end);
    Put<int32_t>(q, 28, strength);
    q[32] = present;
    Put<int32_t>(q, 36, verticalWeight);
    Put<int32_t>(q, 40, horizontalWeight);
    Put<int64_t>(q, 48, windowPresent);
    Put<int64_t>(q, 56, frozenWindowPresent);
    Put<int64_t>(q, 64, windowLength);
    Put<int64_t>(q, 72, frozenWindowLength);
    Put<int64_t>(q, 80, countedPresent);
    Put<int64_t>(q, 88, countedTime);
    auto features = std::make_shared<CBinData>(std::vector<uint8_t>(points.size() * kPointBytes, 0));
    for (std::size_t i = 0; i < points.size(); ++i) PutPoint(features->Bytes().data(), i * kPointBytes, points[i]);
    // The bytes after each entry's present flag are written as zeros.
    auto logBlob = std::make_shared<CBinData>(std::vector<uint8_t>(log.size() * kLogBytes, 0));
    for (std::size_t i = 0; i < log.size(); ++i) {
        Put<int64_t>(logBlob->Bytes().data(), i * kLogBytes, log[i].time);
        logBlob->Bytes()[i * kLogBytes + 8] = log[i].present;
    }
    CData tree;
    tree.Add(tk::Type, type);
    tree.Add(tk::PrivateData, CBinDataRef(priv));
    tree.Add(tk::PublicData, CBinDataRef(pub));
    tree.Add(tk::Features, CBinDataRef(features));
    tree.Add(tk::Log, CBinDataRef(logBlob));
    return tree;
}

// Derives the weights from the bounding box of all points and both ends. Must be run again if the
// points change, as nothing else updates the weights.
void FeatureLine::Finish() {
    uint32_t minX = static_cast<uint32_t>(start.x), maxX = minX, minY = static_cast<uint32_t>(start.y), maxY = minY;
    const auto take = [&](const TCEdgePoint& p) {
        minX = std::min(minX, uint32_t(p.x)), maxX = std::max(maxX, uint32_t(p.x));
        minY = std::min(minY, uint32_t(p.y)), maxY = std::max(maxY, uint32_t(p.y));
    };
    for (const TCEdgePoint& p : points) take(p);
    take(end);
    const uint32_t dx = maxX - minX, dy = maxY - minY, g = dx + dy;
    const int32_t n = static_cast<int32_t>(points.size()) + 2;
    if (g == 0) {
        verticalWeight = 0, horizontalWeight = 100 * n;
        return;
    }
    // The vertical share of the extent in whole percent. Shares up to 19 count as purely
    // horizontal and those above 80 as purely vertical; between them the weight is split, so dx =
    // dy = 50 with 3 points gives 150 and 150. The two weights add up to 100 per point.
    const uint32_t m = static_cast<uint32_t>(uint64_t{100} * dy / g);
    if (m <= 19)
        verticalWeight = 0, horizontalWeight = 100 * n;
    else if (m > 80)
        verticalWeight = 100 * n, horizontalWeight = 0;
    else
        verticalWeight = static_cast<int32_t>(m) * n, horizontalWeight = static_cast<int32_t>(100 - m) * n;
}

// Expects `present` to hold the new state for time `t`, so Measure belongs before it. The window
// times always advance, the long-term totals only while `counting` is set.
void FeatureLine::UpdateHistory(int64_t t, bool counting) {
    // The time since the last update is credited to the state last logged, not to the new one; a
    // change only takes effect from `t` on.
    const int64_t d = SaturatingSub(t, lastUpdate);
    if (log.back().present) {
        windowPresent += d;
        if (counting) countedPresent += d, countedTime += d;
    } else if (counting) {
        countedTime += d;
    }
    // Logging changes only makes the entries alternate, which is what lets the state before the
    // oldest entry be inferred below.
    if ((present != 0) != log.back().present) log.push_back({t, present != 0});
    const int64_t w0 = SaturatingSub(t, kWindowMs);
    if (windowStart < w0) {
        // Present time in [windowStart, w0): the state before the oldest entry is its opposite.
        bool state = !log.front().present;
        // Walks the log through the stretch leaving the window and sums its present time. With
        // entries present at 0 and absent at 240000, moving the start from 0 to 1000 gives gone =
        // 1000, so 240000 becomes 239000.
        int64_t from = windowStart, gone = 0;
        for (const TLogEntry& e : log) {
            if (e.time >= w0) break;
            if (e.time > from) {
                if (state) gone += e.time - from;
                from = e.time;
            }
            state = e.present;
        }
        if (state && w0 > from) gone += w0 - from;
        windowPresent -= gone;
        std::size_t drop = 0;
        while (drop + 1 < log.size() && log[drop].time < w0) ++drop;
        // Must follow the walk above, which still needs the old entries. The newest entry is kept
        // however old it is, so the log stays non-empty.
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(drop));
        windowStart = w0;
    }
    lastUpdate = t;
    windowLength = t - windowStart;
}

bool FeatureLine::FitsIn(const CEdgePlane& edges) const noexcept {
    if (!edges.InEdgeArea(start.x, start.y) || !edges.InEdgeArea(end.x, end.y)) return false;
    for (const TCEdgePoint& p : points)
        if (!edges.InEdgeArea(p.x, p.y)) return false;
    return true;
}

// A pixel of 127 or one outside the area counts as unmatched but not as opposite, so missing edges
// alone can't flip the polarity looked for.
void FeatureLine::TestPoint(const CEdgePlane& edges, TCEdgePoint& p, int32_t sign, int32_t& hits, int32_t& opposite) {
    // A point outside the image's defined area never matches (a reference of another size).
    const int32_t v = edges.InEdgeArea(p.x, p.y) ? sign * (int32_t{edges.At(p.x, p.y)} - 127) : 0;
    if (v >= 1) {
        p.matched = 1, ++matchedCount, ++hits;
    } else {
        p.matched = 0, ++unmatchedCount;
        if (v < 0) ++opposite;
    }
}

// Going absent takes a single failed measurement, while coming back takes an unbroken run of seen
// ones lasting at least kConfirmMs.
void FeatureLine::Measure(const CEdgePlane& edges, int64_t t) {
    // Type 2 looks for values above 127 and type 1 for values below; `inverted` swaps the two.
    const int32_t sign = (type == 1) == (inverted != 0) ? 1 : -1;
    matchedCount = unmatchedCount = 0;
    int32_t hits = 0, opposite = 0;
    TestPoint(edges, start, sign, hits, opposite);
    for (TCEdgePoint& p : points) TestPoint(edges, p, sign, hits, opposite);
    TestPoint(edges, end, sign, hits, opposite);
    const uint32_t matched = static_cast<uint32_t>(matchedCount), total = matched + static_cast<uint32_t>(unmatchedCount);
    // The percentage is cut to a whole number before the comparison, so 81 is the least that
    // passes: 17 of 21 is 80.95, becomes 80 and fails. The two ends are always tested, so the
    // total is at least 2.
    const bool seen = (unmatchedCount == 0 || 100 * matched / total > 80) && 4 * opposite < hits;
    if (seen) {
        if (present) return;
        if (seenSince == -1) {
            seenSince = t;
        } else if (SaturatingSub(t, seenSince) >= kConfirmMs) {
            present = 1, presentSince = t, absentSince = -1, seenSince = -1;
        }
        return;
    }
    // Only affects the next measurement: a line whose contrast has reversed goes absent now and
    // can be confirmed again with the other sign.
    if (opposite > hits) inverted ^= 1;
    if (present) {
        present = 0, presentSince = -1, absentSince = t;
    }
    // Any miss discards a confirmation in progress, so the next sighting starts the second anew.
    seenSince = -1;
}

void TraceHorizontalLine(int32_t x0, int32_t y0, const CEdgePlane& h, int64_t time, CVisitMap& visits, FeatureLineArray& out) {
    Trace(x0, y0, h, time, visits, out, true);
}

void TraceVerticalLine(int32_t x0, int32_t y0, const CEdgePlane& v, int64_t time, CVisitMap& visits, FeatureLineArray& out) {
    Trace(x0, y0, v, time, visits, out, false);
}

// Ties keep their incoming order because the sort is stable.
void SortFeatureLines(FeatureLineArray& lines) {
    const auto key = [](const FeatureLinePtr& l) {
        return static_cast<uint32_t>(l->strength) * static_cast<uint32_t>(l->points.size());
    };
    std::stable_sort(lines.begin(), lines.end(), [&](const FeatureLinePtr& a, const FeatureLinePtr& b) { return key(a) > key(b); });
}

// Takes ownership of the line. Cutting goes by index, so the points must already be ordered along
// the line; a trace stores its backward part running away from the seed, which is not that order.
void SplitFeatureLine(FeatureLinePtr line, int64_t time, FeatureLineArray& out) {
    const std::size_t n = line->points.size();
    if (n <= 22) {
        line->Finish();
        out.push_back(std::move(line));
        return;
    }
    // Rounds the piece count up and the length down, and the last piece takes the remainder: 47
    // points give 3 pieces of 15, 15 and 17.
    const std::size_t pieces = (n - 1) / 22 + 1, per = n / pieces;
    const auto piece = [&](const TCEdgePoint& s, std::size_t from, std::size_t to, const TCEdgePoint& e) {
        // Each piece is a new line, present since `time` with a fresh log; only type and strength
        // are carried over.
        auto p = std::make_unique<FeatureLine>(time, line->type);
        p->strength = line->strength;
        p->start = s;
        p->points.assign(line->points.begin() + static_cast<std::ptrdiff_t>(from),
                         line->points.begin() + static_cast<std::ptrdiff_t>(to));
        p->end = e;
        p->Finish();
        out.push_back(std::move(p));
    };
    const std::vector<TCEdgePoint>& pts = line->points;
    // Points at a cut become the ends of the neighbouring pieces and leave their point lists, so
    // none is tested twice. For 45 points, piece one holds 0 to 13 and ends on 14, piece two
    // starts on 15, holds 16 to 28 and ends on 29.
    piece(line->start, 0, per - 1, pts[per - 1]);
    std::size_t k = per;
    // Runs only for the pieces between the first and the last, so not at all when there are two.
    // Writing m + 2 < pieces avoids an unsigned subtraction.
    for (std::size_t m = 0; m + 2 < pieces; ++m, k += per) piece(pts[k], k + 1, k + per - 1, pts[k + per - 1]);
    piece(pts[k], k + 1, n, line->end);
}

}  // namespace kwlib

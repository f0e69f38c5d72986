/*
 * Turns a luma plane into local means and deviations, then into signed edges from means four
 * pixels apart, and last thins runs of same-signed edge pixels towards their strongest one.
 * Process drives the steps in that order; the thinning covers the whole images, or just the points
 * of given lines, where ThinAt does the work. The planes are kept between calls and rewritten, so
 * results last until the next call.
 */
#include "main/lib/vca/vca_sabotage_edges.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>

namespace kwlib {

namespace {

int32_t Sign(uint8_t e) noexcept { return e > 127 ? 1 : e < 127 ? -1 : 0; }
int32_t Magnitude(uint8_t e) noexcept { return std::abs(int32_t{e} - 127); }
// Undoes Sign and Magnitude: sign -1 with magnitude 30 gives 97. An edge's magnitude is at most
// 127, half of a difference of 255, so the result fits a byte.
uint8_t Encode(int32_t sign, int32_t magnitude) noexcept { return static_cast<uint8_t>(sign * magnitude + 127); }

// The edge value between two means, or 127 when the step does not stand out against either
// side's deviation.
uint8_t EdgeValue(int32_t a, int32_t b, uint32_t devA, uint32_t devB) noexcept {
    const int32_t diff = a - b;
    const uint32_t p = static_cast<uint32_t>(std::abs(diff));
    // Each quotient exceeds 49 exactly when p is at least that side's deviation. A step of 40
    // against 26 gives 60 and counts, one of 20 gives 43 and does not. p > 1 rules out a zero
    // divisor and makes the half step at least 1, so a kept edge never reads as 127.
    if (p > 1 && 100 * p / (p + devA) > 49 && 100 * p / (p + devB) > 49) return static_cast<uint8_t>(diff / 2 + 127);
    return 127;
}

// A run across the edge through one of the image's lines: pixel k of it.
struct CRunView {
    CEdgePlane& e;
    bool alongColumn;  // the run goes down a column (H), else along a row (V)
    int32_t fixed;
    uint8_t& operator[](int32_t k) noexcept { return alongColumn ? e.At(fixed, k) : e.At(k, fixed); }
    int32_t Length() const noexcept { return alongColumn ? e.height : e.width; }
};

// Thins the run at one point of a line; counts it into runs/total.
void ThinAt(CEdgePlane& e, const TCEdgePoint& p, bool alongColumn, uint32_t& runs, uint32_t& total) {
    if (!e.InEdgeArea(p.x, p.y)) return;
    CRunView run{e, alongColumn, alongColumn ? p.x : p.y};
    const int32_t c = alongColumn ? p.y : p.x, length = run.Length();
    int32_t s = Sign(run[c]), magnitude = Magnitude(run[c]);
    const auto adopt = [&](int32_t k) {
        const uint8_t n = run[k];
        if (n == 127) return;
        if (s == 0 || (Sign(n) == s && Magnitude(n) > magnitude)) s = Sign(n), magnitude = Magnitude(n);
    };
    // Pixels outside the edge area can hold 0, which would read as a negative edge of magnitude
    // 127, so neither neighbour may be taken from there.
    if (c != 3) adopt(c - 1);
    if (c != length - 4) adopt(c + 1);
    if (s == 0) return;
    int32_t crest = c, crestMagnitude = magnitude;
    const auto matches = [&](int32_t k) { return Sign(run[k]) == s && Magnitude(run[k]) >= 1; };
    int32_t before = 0, k = c - 1;
    for (; k > 2 && matches(k); --k, ++before)
        if (Magnitude(run[k]) > crestMagnitude) crest = k, crestMagnitude = Magnitude(run[k]);
    // A side that runs into the border has an unknown end and adds nothing to the width.
    if (k <= 2) before = 0;
    int32_t after = 0;
    k = c + 1;
    for (; k < length - 3 && matches(k); ++k, ++after)
        if (Magnitude(run[k]) > crestMagnitude) crest = k, crestMagnitude = Magnitude(run[k]);
    const int32_t n = before + (k >= length - 3 ? 0 : after + 1);
    // A point well below the crest gives its edge up to the crest; one near it takes the crest's
    // magnitude. With magnitudes 20, 30, 30, 20 on rows 13 to 16, a point on row 12 adopts 20,
    // gets 66 and is cleared, while one on row 13 adopts 30 from row 14, gets 100 and is written
    // as 30.
    if (100 * magnitude / crestMagnitude < 81) {
        run[c] = 127;
        run[crest] = Encode(s, crestMagnitude);
    } else {
        run[c] = Encode(s, crestMagnitude);
    }
    if (crestMagnitude > 3 && n > 0) ++runs, total += static_cast<uint32_t>(n);
}

}  // namespace

int32_t CSabotageEdgeImages::Process(const CGrayPlane& luma, bool measure, const FeatureLineArray* horizontal,
                                     const FeatureLineArray* vertical) {
    const int32_t w = std::max(luma.width, 0), h = std::max(luma.rows, 0);
    if (w == m_width && h == m_height) {
        for (CEdgePlane* p : {&M, &D, &H, &V}) std::fill(p->pixels.begin(), p->pixels.end(), 0);
    } else {
        m_width = w, m_height = h;
        for (CEdgePlane* p : {&M, &D, &H, &V}) p->Allocate(w, h);
    }
    if (!luma.first || luma.pitch < w) return 0;
    Smooth(luma);
    if (w <= 5 || h <= 5) return 0;
    // Means exist from pixel 1 on and an edge reads two pixels to either side, hence the margin of
    // 3.
    for (int32_t y = 3; y < h - 3; ++y)
        for (int32_t x = 3; x < w - 3; ++x) {
            H.At(x, y) = EdgeValue(M.At(x, y - 2), M.At(x, y + 2), D.At(x, y - 2), D.At(x, y + 2));
            V.At(x, y) = EdgeValue(M.At(x - 2, y), M.At(x + 2, y), D.At(x - 2, y), D.At(x + 2, y));
        }
    if (!measure) return 0;
    if (horizontal && vertical) return ThinAtLines(*horizontal, *vertical);
    return ThinEdges();
}

void CSabotageEdgeImages::Smooth(const CGrayPlane& luma) {
    const int32_t w = m_width, h = m_height;
    if (w < 3 || h < 3) return;
    const auto at = [&](int32_t x, int32_t y) { return int32_t{luma.first[std::size_t(y) * luma.pitch + x]}; };
    for (int32_t y = 1; y <= h - 2; ++y) {
        // The window sum slides along the row: add the new column, drop the old.
        int32_t sum = 0;
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = 0; dx <= 2; ++dx) sum += at(dx, y + dy);
        for (int32_t x = 1; x <= w - 2; ++x) {
            if (x > 1)
                for (int32_t dy = -1; dy <= 1; ++dy) sum += at(x + 1, y + dy) - at(x - 2, y + dy);
            const int32_t mean = sum / 9;
            int32_t deviation = 0;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) deviation += std::abs(mean - at(x + dx, y + dy));
            M.At(x, y) = static_cast<uint8_t>(mean);
            // Rows of 100, 100 and 160 give a mean of 120 and a deviation of 240 / 9 = 26.
            D.At(x, y) = static_cast<uint8_t>(deviation / 9);
        }
    }
}

int32_t CSabotageEdgeImages::ThinEdges() {
    const int32_t w = m_width, h = m_height;
    uint32_t runs = 0, total = 0;
    // One image along `lines` lines (columns of H or rows of V), runs along the other axis.
    const auto thin = [&](CEdgePlane& e, bool alongColumn) {
        const int32_t lines = alongColumn ? w : h, length = alongColumn ? h : w;
        for (int32_t f = 3; f < lines - 3; ++f) {
            CRunView run{e, alongColumn, f};
            int32_t k = 3;
            while (k < length - 3) {
                if (run[k] == 127) {
                    ++k;
                    continue;
                }
                const int32_t s = Sign(run[k]);
                int32_t peak = k, p = 0, len = 0;
                for (; k < length - 3 && Sign(run[k]) == s; ++k, ++len) {
                    // The strict comparison keeps the first of equal peaks. The run is blanked as
                    // it is read, so the peak has to be put back after the loop.
                    if (Magnitude(run[k]) > p) peak = k, p = Magnitude(run[k]);
                    run[k] = 127;
                }
                run[peak] = Encode(s, p);
                if (p >= 4) ++runs, total += static_cast<uint32_t>(len);
            }
        }
    };
    if (w > 6) thin(H, true);
    if (h > 6) thin(V, false);
    return runs ? static_cast<int32_t>(total / runs) : w;
}

int32_t CSabotageEdgeImages::ThinAtLines(const FeatureLineArray& horizontal, const FeatureLineArray& vertical) {
    uint32_t runs = 0, total = 0;
    for (const auto& [lines, plane, alongColumn] :
         {std::tuple{&horizontal, &H, true}, std::tuple{&vertical, &V, false}})
        for (const FeatureLinePtr& line : *lines) {
            ThinAt(*plane, line->start, alongColumn, runs, total);
            for (const TCEdgePoint& p : line->points) ThinAt(*plane, p, alongColumn, runs, total);
            ThinAt(*plane, line->end, alongColumn, runs, total);
        }
    // With no counted run the result is the image width and not 0, which Process returns for
    // unmeasured frames.
    return runs ? static_cast<int32_t>(total / runs) : m_width;
}

}  // namespace kwlib

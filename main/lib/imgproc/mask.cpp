/*
 * Turns polygons, grey views or ready-made run lists into column runs per row, combines them, and
 * writes them onto images. Polygon input is converted to clamped pixel points, rasterised one
 * polygon at a time through shared scratch lists, and united into the rows. The bounding box is
 * cached apart from the rows, so the building and combining paths end by recomputing it. Set
 * operations work row by row through plain functions and store their result only once it is
 * complete.
 */
#include "main/lib/imgproc/mask.h"

#include <algorithm>
#include <string>

#include "main/lib/base/cdata/token_container.h"
#include "main/lib/base/exception.h"
#include "main/lib/base/fairy/fairy_base.h"
#include "main/lib/imgproc/mask_items.h"

namespace kwlib {

namespace {

// The upper bound is exclusive. A size of 0 yields 0 for any input, so the points of a polygon
// then share one row and RasterisePolygon skips its edges as horizontal.
int32_t ClampTo(int32_t v, int32_t hi) { return std::max(0, std::min(v, hi - 1)); }

[[noreturn]] void Raise(const char* message, const char* function, int line) {
    RaiseException<CException>(message, function, kMaskSource, line);
}

// Sorts and merges runs that overlap or touch; empty runs are dropped.
void Normalise(CRunList& runs) {
    // Ordering by start means that each run needs comparing with the last kept run only.
    std::sort(runs.begin(), runs.end(), [](const CRun& a, const CRun& b) { return a.start < b.start; });
    std::size_t out = 0;
    for (const CRun& r : runs) {
        if (r.end <= r.start) continue;
        // Touching counts as overlap: (0, 5) and (5, 8) become (0, 8), while (0, 5) and (6, 8)
        // stay apart. The max keeps the longer end when one run contains the other, as (0, 10)
        // does (2, 4). Writing in place works because `out` never passes the run being read.
        if (out > 0 && r.start <= runs[out - 1].end)
            runs[out - 1].end = std::max(runs[out - 1].end, r.end);
        else
            runs[out++] = r;
    }
    runs.resize(out);
}

// Crossings of one polygon's edges with the rows, paired into runs (even-odd rule). Edges are
// half-open in y, so every row a polygon spans meets an even number of them. The crossing is
// round(x at y), worked in integers so that an edge always gives the same columns.
void RasterisePolygon(const std::vector<CPoint>& pts, std::vector<CRunList>& rows, std::vector<std::vector<int32_t>>& crossings,
                      int32_t& yFirst, int32_t& yLast) {
    const std::size_t n = pts.size();
    // This inverted range is what the caller gets for fewer than three points or for horizontal
    // edges alone, and its loop over the rows then does not run.
    yFirst = INT32_MAX;
    yLast = INT32_MIN;
    if (n < 3) return;
    for (std::size_t i = 0; i < n; ++i) {
        CPoint a = pts[i], b = pts[(i + 1) % n];
        // A horizontal edge adds no crossing, and its zero dy would be a divisor below.
        if (a.y == b.y) continue;
        // Running each edge downwards keeps dy positive and gives the same columns whichever way
        // the polygon is wound.
        if (a.y > b.y) std::swap(a, b);
        const int64_t dy = b.y - a.y, dx = int64_t{b.x} - a.x;
        yFirst = std::min(yFirst, a.y);
        yLast = std::max(yLast, b.y);
        for (int32_t y = a.y; y < b.y; ++y) {
            // Adding dy before dividing by 2 * dy rounds halves up. For the edge (0, 0) to (3, 2)
            // at y = 1 this is 2 * 3 + 2 = 8, and 8 / 4 gives column 2 for x = 1.5.
            const int64_t twice = 2 * (int64_t{a.x} * dy + (y - a.y) * dx) + dy;  // >= 0: points are clamped
            crossings[static_cast<std::size_t>(y)].push_back(static_cast<int32_t>(twice / (2 * dy)));
        }
    }
    for (int32_t y = yFirst; y < yLast; ++y) {
        auto& c = crossings[static_cast<std::size_t>(y)];
        std::sort(c.begin(), c.end());
        CRunList& row = rows[static_cast<std::size_t>(y)];
        // Two equal crossings give an empty run here; Fill drops it when UniteRows normalises the
        // row.
        for (std::size_t k = 0; k + 1 < c.size(); k += 2) row.push_back({c[k], c[k + 1]});
        // The scratch lists are shared between polygons, so leftovers would pair up with the next
        // polygon's crossings.
        c.clear();
    }
}

}  // namespace

// The inputs need not be sorted. The result is built in a local list and moved out last, which
// lets Fill pass the same row as input and output. The unnamed width is there to match the
// function pointer Combine takes.
void UniteRows(const CRunList& a, const CRunList& b, CRunList& c, int32_t) {
    CRunList merged;
    merged.reserve(a.size() + b.size());
    merged.insert(merged.end(), a.begin(), a.end());
    merged.insert(merged.end(), b.begin(), b.end());
    Normalise(merged);
    c = std::move(merged);
}

void IntersectRows(const CRunList& a, const CRunList& b, CRunList& c, int32_t) {
    CRunList na = a, nb = b, out;
    // The walk below relies on both lists being sorted and free of overlaps, so it works on
    // normalised copies.
    Normalise(na);
    Normalise(nb);
    for (std::size_t i = 0, j = 0; i < na.size() && j < nb.size();) {
        const int32_t s = std::max(na[i].start, nb[j].start), e = std::min(na[i].end, nb[j].end);
        if (s < e) out.push_back({s, e});
        // The run that ends first can meet nothing further, while the other may still reach the
        // next one. (0, 10) against (2, 4) and (6, 12) gives (2, 4), moves on in B, then gives (6,
        // 10).
        if (na[i].end < nb[j].end)
            ++i;
        else
            ++j;
    }
    c = std::move(out);
}

// Relies on sorted runs that do not overlap, since it does not normalise them. In width 10, (2, 5)
// gives (0, 2) and (5, 10); a full row gives the empty runs (0, 0) and (10, 10); a row without
// runs gives (0, 10).
void InvertRow(const CRunList& s, CRunList& c, int32_t width) {
    CRunList out;
    out.reserve(s.size() + 1);
    int32_t p = 0;
    for (const CRun& r : s) {
        out.push_back({p, r.start});
        p = r.end;
    }
    out.push_back({p, width});
    c = std::move(out);
}

CMask::CMask(int32_t width, int32_t rowCount, const CData& polygons) { Create(width, rowCount, polygons); }

CMask::CMask(const TCImageView<TTGray>& view) { FromView(view, 1, true); }

// Factors below 1 count as 1. Even at factor 1 this differs from the constructor above, because a
// stretch reaching the row's end does not keep its last column.
CMask::CMask(const TCImageView<TTGray>& view, int factor) { FromView(view, std::max(factor, 1), false); }

void CMask::FromView(const TCImageView<TTGray>& view, int32_t f, bool keepRowEnd) {
    std::vector<CRunList> rows(static_cast<std::size_t>(std::max(view.dy, 0)) * f);
    for (int32_t r = 0; r < view.dy; ++r) {
        const TTGray* p = view.Row(r);
        CRunList runs;
        for (int32_t x = 0; x < view.dx;) {
            if (!p[x].y) {
                ++x;
                continue;
            }
            const int32_t b = x;
            while (x < view.dx && p[x].y) ++x;
            // A stretch stops one column short of its end, unless it reaches the row's end in
            // the unscaled form.
            const bool keepEnd = keepRowEnd && x == view.dx;
            // With f = 2, a stretch over source columns 1 to 3 has b = 1 and x = 4, and becomes
            // (2, 7).
            runs.push_back({f * b, f * x - (keepEnd ? 0 : 1)});
        }
        // Scaling down the rows is plain repetition: each source row fills f consecutive mask
        // rows.
        for (int32_t k = 0; k < f; ++k) rows[static_cast<std::size_t>(r) * f + k] = runs;
    }
    Create(f * view.dx, f * view.dy, rows);
}

int32_t CMask::GetArea() const noexcept {
    // Lengths are simply added, so overlapping runs handed to Create as ready-made rows count
    // twice.
    int64_t area = 0;
    for (int32_t i = 0; i < m_rowCount && i < static_cast<int32_t>(m_rows.size()); ++i)
        for (const CRun& r : m_rows[static_cast<std::size_t>(i)]) area += r.end - r.start;
    return static_cast<int32_t>(area);
}

// Leaves the bounding box alone; the Create functions refresh it afterwards, directly or through
// Fill. A negative row count is stored as given but yields no rows, which is why loops elsewhere
// also check m_rows.size().
void CMask::Reset(int32_t width, int32_t rowCount) {
    m_width = width;
    m_rowCount = rowCount;
    m_rows.assign(static_cast<std::size_t>(std::max(rowCount, 0)), CRunList{});
}

void CMask::Clear() noexcept {
    for (CRunList& row : m_rows) row.clear();
}

void CMask::UpdateBoundingBox() noexcept {
    // Starts inside out so that the first run sets every side. A row is skipped only if it holds
    // no run at all; an empty run such as (10, 10) still counts.
    CMaskBox b{m_width, m_rowCount, 0, 0};
    for (int32_t y = 0; y < static_cast<int32_t>(m_rows.size()); ++y) {
        const CRunList& row = m_rows[static_cast<std::size_t>(y)];
        if (row.empty()) continue;
        b.y0 = std::min(b.y0, y);
        b.y1 = y + 1;
        for (const CRun& r : row) {
            b.x0 = std::min(b.x0, r.start);
            b.x1 = std::max(b.x1, r.end);
        }
    }
    // Without any run the box is still inside out and becomes all zeros.
    if (b.x0 > b.x1 || b.y0 > b.y1) b = {};
    m_box = b;
}

void CMask::Fill(const std::vector<std::vector<CPoint>>& polygons, bool allEmpty) {
    if (allEmpty) {
        for (CRunList& row : m_rows) row.assign(1, CRun{0, m_width});
    } else {
        std::vector<CRunList> polyRows(m_rows.size());
        std::vector<std::vector<int32_t>> crossings(m_rows.size());
        // Each polygon is rasterised on its own and then united. Pooling the crossings of two
        // overlapping polygons would cut out their common area under the even-odd rule.
        for (const auto& pts : polygons) {
            int32_t y0 = 0, y1 = 0;
            RasterisePolygon(pts, polyRows, crossings, y0, y1);
            for (int32_t y = y0; y < y1; ++y) {
                CRunList& src = polyRows[static_cast<std::size_t>(y)];
                CRunList& dst = m_rows[static_cast<std::size_t>(y)];
                UniteRows(dst, src, dst, m_width);
                src.clear();
            }
        }
    }
    UpdateBoundingBox();
}

void CMask::Create(int32_t width, int32_t rowCount, const std::list<CPolygon>& polygons) {
    Reset(width, rowCount);
    std::vector<std::vector<CPoint>> clamped;
    bool allEmpty = true;
    for (const CPolygon& polygon : polygons) {
        std::vector<CPoint> pts = polygon.Points();
        for (CPoint& p : pts) p = {ClampTo(p.x, width), ClampTo(p.y, rowCount)};
        // One point anywhere is enough to rule out the whole-frame case, so an empty polygon
        // beside a triangle adds nothing.
        if (!pts.empty()) allEmpty = false;
        clamped.push_back(std::move(pts));
    }
    Fill(clamped, allEmpty);
}

void CMask::Create(int32_t width, int32_t rowCount, const CPolygon& polygon) {
    Create(width, rowCount, std::list<CPolygon>{polygon});
}

namespace {

// Points of a polygon held as int16 pairs in virtual units, converted and clamped.
std::vector<CPoint> VirtualPairs(const std::vector<int16_t>& v, int32_t width, int32_t rowCount, int line) {
    // An odd count is reported and the loop then ignores the unpaired last value: nine values give
    // four points.
    if (v.size() % 2 != 0) FairyAssertionFailed(kMaskSource, line, "data.size() % 2 == 0");
    std::vector<CPoint> pts;
    pts.reserve(v.size() / 2);
    // Y is scaled by the width too, because a virtual unit has the same size on both axes; only
    // the clamp uses the row count. At width 100, 8192 becomes 50 on either axis.
    for (std::size_t i = 0; i + 1 < v.size(); i += 2)
        pts.push_back({ClampTo(VirtualToPixel(v[i], width), width), ClampTo(VirtualToPixel(v[i + 1], width), rowCount)});
    return pts;
}

}  // namespace

void CMask::Create(int32_t width, int32_t rowCount, const CMaskArray& polygons) {
    Reset(width, rowCount);
    std::vector<std::vector<CPoint>> pts;
    bool allEmpty = true;
    for (const std::vector<short>& values : polygons.value) {
        // The 295 is the line number shown in the odd-count report, and MaskFromArrayWithOddCount
        // matches it in the text.
        pts.push_back(VirtualPairs(values, width, rowCount, 295));
        if (!pts.back().empty()) allEmpty = false;
    }
    Fill(pts, allEmpty);
}

void CMask::Create(int32_t width, int32_t rowCount, const CData& polygons) {
    // Resizing comes before the checks, so an exception below leaves the mask at its new size with
    // empty rows.
    Reset(width, rowCount);
    std::vector<std::vector<CPoint>> pts;
    bool allEmpty = true;
    // The first item decides how the whole list is read; a later item of the other kind raises the
    // exception with its own index.
    const CData::EType kind = polygons.Empty() ? CData::dtNone : polygons.At(0).value.GetType();
    if (!polygons.Empty() && kind != CData::dtInt16Array && kind != CData::dtData) throw CDataException(0u);
    for (int i = 0; i < polygons.Count(); ++i) {
        const CData::CValue& item = polygons.At(i).value;
        if (kind == CData::dtInt16Array) {
            const CInt16Array* values = item.GetInt16Array();
            if (!values) throw CDataException(static_cast<unsigned>(i));
            pts.push_back(VirtualPairs(*values, width, rowCount, 349));
        } else {
            const CData* polygon = item.GetData();
            if (!polygon) throw CDataException(static_cast<unsigned>(i));
            std::vector<CPoint> points;
            for (int k = 0; k < polygon->Count(); ++k) {
                const CData* point = polygon->At(k).value.GetData();
                // The index reported here is the point's place within its polygon, not the
                // polygon's place in the list.
                if (!point) throw CDataException(static_cast<unsigned>(k));
                points.push_back({ClampTo(VirtualToPixel(point->GetInt(tk::X, 0), width), width),
                                  ClampTo(VirtualToPixel(point->GetInt(tk::Y, 0), width), rowCount)});
            }
            pts.push_back(std::move(points));
        }
        if (!pts.back().empty()) allEmpty = false;
    }
    Fill(pts, allEmpty);
}

void CMask::Create(int32_t width, int32_t rowCount, const std::vector<CRunList>& rows) {
    Reset(width, rowCount);
    // Lists beyond the row count are ignored. Runs are neither sorted nor clipped, so Invert on
    // such a mask depends on the caller's order.
    for (std::size_t i = 0; i < m_rows.size() && i < rows.size(); ++i) m_rows[i] = rows[i];
    UpdateBoundingBox();
}

void CMask::Combine(const CMask& a, const CMask& b, const char* function, int line,
                    void (*combineRows)(const CRunList&, const CRunList&, CRunList&, int32_t)) {
    const std::string name = std::string("CMask::") + function;
    if (a.m_width != b.m_width) Raise((name + ": input mask widths mismatch").c_str(), function, line);
    if (a.m_rowCount != b.m_rowCount) Raise((name + ": input mask rowcounts mismatch").c_str(), function, line + 3);
    // Rows are combined into a local list and moved in last, so the target may be one of the
    // inputs, and a size mismatch raised above leaves it unchanged.
    std::vector<CRunList> rows(a.m_rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) combineRows(a.m_rows[i], b.m_rows[i], rows[i], a.m_width);
    m_width = a.m_width;
    m_rowCount = a.m_rowCount;
    m_rows = std::move(rows);
    UpdateBoundingBox();
}

void CMask::Unite(const CMask& a, const CMask& b) { Combine(a, b, "Unite", 789, UniteRows); }

void CMask::Unite(const CMask& other) {
    const CMask copy(*this);
    Unite(copy, other);
}

void CMask::Intersect(const CMask& a, const CMask& b) { Combine(a, b, "Intersect", 773, IntersectRows); }

void CMask::Invert(const CMask& source) {
    if (!source.HasRows()) Raise("CMask::Invert: input mask is empty", "Invert", 810);
    // Built apart from the members so that a mask can be inverted into itself.
    std::vector<CRunList> rows(source.m_rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) InvertRow(source.m_rows[i], rows[i], source.m_width);
    m_width = source.m_width;
    m_rowCount = source.m_rowCount;
    m_rows = std::move(rows);
    UpdateBoundingBox();
}

void CMask::PaintTo(TCImageX<unsigned char, int>& image) const {
    if (image.dx <= 0 || image.dy <= 0 || !HasRows() || m_width <= 0) return;
    // 16.16 fixed point, in 64 bits so that tall masks do not overflow.
    const int64_t step = int64_t{m_rowCount} * 65536 / image.dy;
    int64_t acc = 0;
    for (int32_t i = 0; i < image.dy; ++i, acc += step) {
        const std::size_t maskRow = static_cast<std::size_t>(acc >> 16);
        unsigned char* row = image.GetWritePtr() + static_cast<std::ptrdiff_t>(i) * image.stride;
        if (maskRow >= m_rows.size()) continue;
        for (const CRun& r : m_rows[maskRow]) {
            // Painting covers the run's end column too, so a run scaled up reaches one pixel
            // past its half-open end; nothing is written past the row.
            const int64_t px0 = std::max<int64_t>(int64_t{image.dx} * r.start / m_width, 0);
            // On a 200-pixel row, the run (10, 20) of a 100-column mask gives 20 and 40, and both
            // of these columns are filled.
            const int64_t px1 = std::min<int64_t>(int64_t{image.dx} * r.end / m_width, image.dx - 1);
            if (px1 >= px0) std::fill(row + px0, row + px1 + 1, static_cast<unsigned char>(255));
        }
    }
}

// Shared loop behind the overlays below: they differ in pixel type, in what the writer stores and
// in the line number reported for a size mismatch.
template <class T, class Writer>
void CMask::OverlayRuns(TCImageView<T>& view, bool inverse, int line, const Writer& write) const {
    if (view.dx != m_width || view.dy != m_rowCount)
        Raise(" CMask: invalid image dimensions for overlay", inverse ? "OverlayInverse" : "Overlay", line);
    // Columns from..to, both included, kept inside the row.
    auto span = [&](T* row, int32_t from, int32_t to) {
        // The clamp is needed because a run's end may equal the width, one past the last column.
        from = std::max(from, 0);
        to = std::min(to, m_width - 1);
        for (int32_t x = from; x <= to; ++x) write(row[x]);
    };
    for (int32_t y = 0; y < m_rowCount && y < static_cast<int32_t>(m_rows.size()); ++y) {
        T* row = view.Row(y);
        int32_t p = 0;
        for (const CRun& r : m_rows[static_cast<std::size_t>(y)]) {
            if (inverse) {
                span(row, p, r.start);
                // p carries the end of the last run, where the next gap starts. A row without runs
                // leaves it at 0, so the span after the loop writes the whole row.
                p = r.end;
            } else if (r.end + 1 > r.start) {
                span(row, r.start, r.end);
            } else if (r.end + 1 < r.start) {
                span(row, r.end + 1, r.start - 1);  // a reversed run
            }
        }
        if (inverse) span(row, p, m_width - 1);
    }
}

void CMask::Overlay(TCImageView<TTGray>& view, uint8_t value) const {
    OverlayRuns(view, false, 647, [value](TTGray& s) { s.y = value; });
}
// Boolean views take no value: the selected samples are set to 0.
void CMask::Overlay(TCImageView<TBool8>& view) const {
    OverlayRuns(view, false, 677, [](TBool8& s) { s.v = 0; });
}
// The pixel's fourth component is overwritten with 0 along with the three given values.
void CMask::Overlay(TCImageView<TTRGB>& view, uint8_t first, uint8_t second, uint8_t third) const {
    OverlayRuns(view, false, 662, [=](TTRGB& s) { s = {first, second, third, 0}; });
}
void CMask::OverlayInverse(TCImageView<TTGray>& view, uint8_t value) const {
    OverlayRuns(view, true, 734, [value](TTGray& s) { s.y = value; });
}
void CMask::OverlayInverse(TCImageView<TBool8>& view) const {
    OverlayRuns(view, true, 754, [](TBool8& s) { s.v = 0; });
}
void CMask::OverlayInverse(TCImageView<TTRGB>& view, uint8_t first, uint8_t second, uint8_t third) const {
    OverlayRuns(view, true, 714, [=](TTRGB& s) { s = {first, second, third, 0}; });
}

}  // namespace kwlib

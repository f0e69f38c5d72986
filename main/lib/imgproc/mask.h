// Masks: a set of pixels of a frame held as runs of covered columns per row.
//
// A run (start, end) covers the columns start <= x < end, in every operation: building, set
// operations, area, painting and overlays. Polygons come in pixels (CPolygon) or in virtual
// units, 16384 of which span the mask's width on both axes (CMaskArray, CData).
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/geometry/geometry.h"
#include "main/lib/base/geometry/polygon.h"
#include "main/lib/base/image_rw.h"
#include "main/lib/base/kwimage_impl.h"

namespace kwlib {

inline constexpr const char* kMaskSource = "../../main/lib/imgproc/mask";

class CMaskArray;

struct CRun {
    int32_t start = 0;
    int32_t end = 0;
    friend bool operator==(const CRun&, const CRun&) = default;
};
using CRunList = std::vector<CRun>;

struct CMaskBox {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    friend bool operator==(const CMaskBox&, const CMaskBox&) = default;
};

class CMask {
public:
    CMask() = default;
    CMask(int32_t width, int32_t rowCount, const CData& polygons);
    // The view's non-zero pixels, at the view's size or at `factor` times it.
    explicit CMask(const TCImageView<TTGray>& view);
    CMask(const TCImageView<TTGray>& view, int factor);

    int32_t GetRowCount() const noexcept { return m_rowCount; }
    int32_t GetWidth() const noexcept { return m_width; }
    const CRunList& GetRow(int32_t row) const { return m_rows[static_cast<std::size_t>(row)]; }
    CMaskBox GetBoundingBox() const noexcept { return m_box; }
    // (x0, y0, width, height).
    CMaskBox GetBoundingRect() const noexcept { return {m_box.x0, m_box.y0, m_box.x1 - m_box.x0, m_box.y1 - m_box.y0}; }
    int32_t GetArea() const noexcept;
    bool HasRows() const noexcept { return m_rowCount > 0 && !m_rows.empty(); }

    // Building: each starts from `rowCount` empty rows of `width` columns. No polygon, or only
    // polygons without points, give the whole frame; a polygon of one or two points covers
    // nothing. Polygons are filled by the even-odd rule and united with each other.
    void Create(int32_t width, int32_t rowCount, const std::list<CPolygon>& polygons);
    void Create(int32_t width, int32_t rowCount, const CPolygon& polygon);
    void Create(int32_t width, int32_t rowCount, const CMaskArray& polygons);
    // int16 arrays (x0, y0, x1, y1, ...) or nested trees of points with items X and Y, in
    // virtual units; CDataException (index) for a badly typed item.
    void Create(int32_t width, int32_t rowCount, const CData& polygons);
    // Takes the run lists as they are (rows beyond the list stay empty).
    void Create(int32_t width, int32_t rowCount, const std::vector<CRunList>& rows);
    // Empties every row; size and bounding box stay.
    void Clear() noexcept;

    // Set operations into this mask. The inputs must agree in width and row count; a result of
    // another size is resized to the inputs' size first.
    void Unite(const CMask& a, const CMask& b);
    void Unite(const CMask& other);
    void Intersect(const CMask& a, const CMask& b);
    // Complement within 0..width; empty runs at the row ends are kept.
    void Invert(const CMask& source);

    // Sets the covered pixels to 255, the mask scaled to the image (a pixel is covered when a run
    // covers its centre column); other pixels keep their values.
    void PaintTo(TCImageX<unsigned char, int>& image) const;

    // Write `value` into the covered (Overlay) or uncovered (OverlayInverse) pixels of a view of
    // exactly the mask's size; CException " CMask: invalid image dimensions for overlay" else.
    void Overlay(TCImageView<TTGray>& view, uint8_t value) const;
    void Overlay(TCImageView<TBool8>& view) const;
    void Overlay(TCImageView<TTRGB>& view, uint8_t first, uint8_t second, uint8_t third) const;
    void OverlayInverse(TCImageView<TTGray>& view, uint8_t value) const;
    void OverlayInverse(TCImageView<TBool8>& view) const;
    void OverlayInverse(TCImageView<TTRGB>& view, uint8_t first, uint8_t second, uint8_t third) const;

private:
    void Reset(int32_t width, int32_t rowCount);
    // Runs of the view's non-zero stretches at `factor` times its size; `keepRowEnd` lets a stretch
    // that reaches the row's end keep its last column.
    void FromView(const TCImageView<TTGray>& view, int32_t factor, bool keepRowEnd);
    void UpdateBoundingBox() noexcept;
    // Checks the inputs' sizes (widths at `line`, row counts at line + 3), then combines row by row.
    void Combine(const CMask& a, const CMask& b, const char* function, int line,
                 void (*combineRows)(const CRunList&, const CRunList&, CRunList&, int32_t));
    // Rasterises and unites the polygons (pixel points, already clamped) into the rows.
    void Fill(const std::vector<std::vector<CPoint>>& polygons, bool allEmpty);
    template <class T, class Writer>
    void OverlayRuns(TCImageView<T>& view, bool inverse, int line, const Writer& write) const;

    std::vector<CRunList> m_rows;
    int32_t m_rowCount = 0;
    int32_t m_width = 0;
    CMaskBox m_box;
};

// Row helpers over half-open runs, exposed for the mask items and the tests.
// C := A union B, normalised (sorted, merged, no empty runs); C may be A.
void UniteRows(const CRunList& a, const CRunList& b, CRunList& c, int32_t width);
// C := A intersection B, normalised.
void IntersectRows(const CRunList& a, const CRunList& b, CRunList& c, int32_t width);
// The gaps of S within 0..width: one run more than S holds.
void InvertRow(const CRunList& s, CRunList& c, int32_t width);

}  // namespace kwlib

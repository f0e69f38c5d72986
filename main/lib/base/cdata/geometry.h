// Point lists and polygons in the shape the record serialisers and the calibration code share:
// points of two signed 32-bit coordinates, and polygons with a serial number, a change counter
// and a cached geometry that is recomputed once flagged stale.
//
// Virtual units: 16384 of them span a frame dimension of `size` pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace kwlib {

inline constexpr int32_t kVirtualUnits = 16384;

// (pixel * 16384 + size / 2) / size, truncating toward zero. Worked in 64 bits so that large
// coordinates give the true value; a size of 0 or less leaves the value as it is.
int32_t PixelToVirtual(int32_t pixel, int32_t size) noexcept;
// (virtual * size + 8192) / 16384, truncating toward zero; the same rules.
int32_t VirtualToPixel(int32_t value, int32_t size) noexcept;

struct CPoint {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const CPoint&, const CPoint&) = default;
};

class CPointList : public std::vector<CPoint> {
public:
    using std::vector<CPoint>::vector;
    // x0, y0, x1, y1, ... in virtual units, each cut to 16 bits.
    void ToVirtualShorts(std::vector<int16_t>& values, int32_t size) const;
};

class CPolygon {
public:
    CPolygon();

    // Consecutive (x, y) pairs; an odd last element has no partner and is ignored.
    void SetPoints(const std::vector<int16_t>& values);
    // x0, y0, x1, y1, ... each cut to 16 bits.
    void GetPoints(std::vector<int16_t>& values) const;
    // Takes the points as they are: the change counter becomes their number.
    void AssignPoints(std::vector<CPoint> points);

    const std::vector<CPoint>& Points() const noexcept { return m_points; }
    uint64_t SerialNumber() const noexcept { return m_serial; }
    uint64_t ChangeCounter() const noexcept { return m_changes; }
    bool IsGeometryCurrent() const noexcept { return m_geometryCurrent; }
    // Bounding box (left, top, right, bottom), area and centre: -1 until computed.
    int32_t Left() const noexcept { return m_box[0]; }
    double Area() const noexcept { return m_area; }

private:
    uint64_t m_serial;
    int32_t m_box[4] = {-1, -1, -1, -1};
    double m_area = -1;
    CPoint m_centre{-1, -1};
    std::vector<CPoint> m_points;
    uint64_t m_changes = 0;
    bool m_geometryCurrent = false;
};

}  // namespace kwlib

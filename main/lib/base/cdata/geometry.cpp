#include "main/lib/base/cdata/geometry.h"

#include <atomic>

namespace kwlib {

namespace {
std::atomic<uint64_t> g_nextPolygonSerial{0};
}

int32_t PixelToVirtual(int32_t pixel, int32_t size) noexcept {
    if (size <= 0) return pixel;
    return static_cast<int32_t>((int64_t{pixel} * kVirtualUnits + size / 2) / size);
}

int32_t VirtualToPixel(int32_t value, int32_t size) noexcept {
    if (size <= 0) return value;
    return static_cast<int32_t>((int64_t{value} * size + kVirtualUnits / 2) / kVirtualUnits);
}

void CPointList::ToVirtualShorts(std::vector<int16_t>& values, int32_t size) const {
    values.clear();
    values.reserve(2 * this->size());
    for (const CPoint& p : *this) {
        values.push_back(static_cast<int16_t>(PixelToVirtual(p.x, size)));
        values.push_back(static_cast<int16_t>(PixelToVirtual(p.y, size)));
    }
}

CPolygon::CPolygon() : m_serial(++g_nextPolygonSerial) {}

void CPolygon::SetPoints(const std::vector<int16_t>& values) {
    m_points.clear();
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
        m_points.push_back({values[i], values[i + 1]});
        ++m_changes;
    }
    m_geometryCurrent = false;
}

void CPolygon::GetPoints(std::vector<int16_t>& values) const {
    values.clear();
    values.reserve(2 * m_points.size());
    for (const CPoint& p : m_points) {
        values.push_back(static_cast<int16_t>(p.x));
        values.push_back(static_cast<int16_t>(p.y));
    }
}

void CPolygon::AssignPoints(std::vector<CPoint> points) {
    m_points = std::move(points);
    m_changes = m_points.size();
    m_geometryCurrent = false;
}

}  // namespace kwlib

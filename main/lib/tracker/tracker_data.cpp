/*
 * Turns vectors into whole-degree directions, averages the time between appearances and reads
 * motion vectors in place from an encoder block. Direction scales its vector into an angle table,
 * and DirectionDifference folds two such angles through a second table built along with it on
 * first use. The appearance window keeps a ring of intervals and their running sum in step.
 * MotionVector relies on the bounds that Parse has already checked.
 */
#include "main/lib/tracker/tracker_data.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kwlib {

namespace {

struct CDirectionTables {
    std::array<int16_t, kDirectionTableSide * kDirectionTableSide> angles{};
    std::array<int16_t, 721> differences{};
    CDirectionTables() {
        for (int a = -25; a <= 25; ++a)
            for (int b = -25; b <= 25; ++b)
                angles[(b + 25) + kDirectionTableSide * (a + 25)] =
                    a == 0 && b == 0 ? kNoDirection
                                     : static_cast<int16_t>(std::atan2(double(a), double(b)) * 180.0 / M_PI);
        for (int d = -360; d <= 360; ++d) {
            const int m = std::abs(d) % 360;
            // Takes the shorter way round the circle: 340 degrees becomes min(340, 20) = 20.
            differences[d + 360] = static_cast<int16_t>(std::min(m, 360 - m));
        }
    }
};

const CDirectionTables& Tables() noexcept {
    static const CDirectionTables tables;
    return tables;
}

// Copies the bytes because the value may lie at any alignment; they are read in host byte order.
uint32_t ReadU32(const uint8_t* p) noexcept {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

const int16_t* DirectionTable() noexcept { return Tables().angles.data(); }

int16_t Direction(int32_t x, int32_t y) noexcept {
    // In 64 bits: the magnitude of INT32_MIN does not fit in 32.
    const int64_t n = std::max(std::llabs(x), std::llabs(y));
    // Keeps both quotients within -24..24, inside the table: (1000, 0) gives s = 41 and reads
    // entry (24, 0).
    const int64_t s = n / 25 + 1;
    return DirectionTableAt(static_cast<int32_t>(x / s), static_cast<int32_t>(y / s));
}

int32_t DirectionDifference(int32_t a, int32_t b) noexcept {
    // Tested before subtracting, because two kNoDirection values would differ by 0 and count as
    // equal.
    if (a == kNoDirection || b == kNoDirection) return -1;
    const int64_t d = int64_t{a} - b;
    if (d < -360 || d > 360) return -1;
    return Tables().differences[static_cast<std::size_t>(d + 360)];
}

void CAppearanceWindow::Add(int64_t time) noexcept {
    const int32_t interval = static_cast<int32_t>(static_cast<uint32_t>(time) - static_cast<uint32_t>(m_latest));
    if (m_count < kCapacity) {
        m_newest = (m_newest + 1) % kCapacity;
        ++m_count;
    } else {
        // The evicted interval must leave the sum before its slot is overwritten below.
        m_sum -= m_intervals[m_oldest];
        m_newest = m_oldest;
        m_oldest = (m_oldest + 1) % kCapacity;
    }
    m_intervals[m_newest] = interval;
    m_sum += interval;
    m_latest = time;
}

// The still open interval counts as one more entry, so the divisor is at least 1 even for an empty
// window.
int64_t CAppearanceWindow::Average(int64_t now) const noexcept { return (m_sum + now - m_latest) / (m_count + 1); }

bool CH264InfoView::Parse(const uint8_t* data, std::size_t size) noexcept {
    *this = CH264InfoView{};
    if (!data || size < kHeaderSize || ReadU32(data) != 2) return false;
    uint64_t end = 0;
    uint32_t offset[2], stride[2], count[2];
    for (int e = 0; e < 2; ++e) {
        const uint8_t* d = data + 4 + 24 * e;
        offset[e] = ReadU32(d);
        stride[e] = ReadU32(d + 4);
        count[e] = ReadU32(d + 8);
        // Both factors are below 2^32, so the product and the sum fit in 64 bits.
        const uint64_t elementEnd = uint64_t{offset[e]} + uint64_t{stride[e]} * count[e];
        if (elementEnd > size) return false;
        end = std::max(end, elementEnd);
    }
    // A motion entry starts with two 16-bit components.
    if (count[1] != 0 && stride[1] < 4) return false;
    // The view keeps pointing into the caller's buffer, which must outlive it.
    m_data = data;
    m_copyLength = static_cast<std::size_t>(std::min<uint64_t>(end + kHeaderSize, size));
    m_offset = offset[1];
    m_stride = stride[1];
    m_entries = count[1];
    return true;
}

void CH264InfoView::MotionVector(uint32_t entry, int16_t& x, int16_t& y) const noexcept {
    x = y = 0;
    if (entry >= m_entries) return;
    // With entries present the stride is at least 4, so both components lie inside the checked
    // element.
    const uint8_t* p = m_data + m_offset + std::size_t{m_stride} * entry;
    std::memcpy(&x, p, 2);
    std::memcpy(&y, p + 2, 2);
}

}  // namespace kwlib

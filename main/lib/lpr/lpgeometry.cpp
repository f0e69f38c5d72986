/*
 * Rasterises a polygon into a mask row by row and reads a rectangle from a data node. FillPolygon
 * draws horizontal edges directly, then sorts the crossings of the other edges and fills between
 * pairs of them.
 */
#include "main/lib/lpr/lpgeometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/lpr/lpimage.h"

namespace kwlib {

void FillPolygon(CLPImage& mask, const LPPolygonPoint* points, uint32_t count) {
    mask.Fill(0);
    if (count == 0 || !points || !mask.Data()) return;
    int32_t minY = points[0].y, maxY = points[0].y;
    for (uint32_t i = 1; i < count; ++i) minY = std::min(minY, points[i].y), maxY = std::max(maxY, points[i].y);
    const int64_t width = mask.Width(), height = mask.Height();
    if (maxY < 0 || minY >= height) return;
    // Both ends are inclusive. Clipping keeps memset within the visible row, and a span wholly
    // outside ends up with right below left.
    auto fill = [&](uint8_t* row, int64_t left, int64_t right) {
        left = std::max<int64_t>(left, 0);
        right = std::min<int64_t>(right, width - 1);
        if (right >= left) std::memset(row + left, 255, static_cast<std::size_t>(right - left + 1));
    };
    std::vector<int64_t> crossings;
    for (int64_t r = 0; r < height; ++r) {
        const float rf = static_cast<float>(r);
        uint8_t* row = mask.Row(static_cast<uint32_t>(r));
        crossings.clear();
        for (uint32_t e = 0; e < count; ++e) {
            const LPPolygonPoint& a = points[e];
            const LPPolygonPoint& b = points[e + 1 == count ? 0 : e + 1];
            if (a.y == b.y) {
                if (a.y == r && a.x <= b.x) fill(row, a.x, b.x);
                continue;
            }
            // An edge from y 2 to 6 spans 2.1 to 6.1 and so crosses rows 3 to 6; row 2 is left to
            // the horizontal edge there.
            const float y0 = static_cast<float>(a.y) + 0.1f, y1 = static_cast<float>(b.y) + 0.1f;
            if ((rf > y0 && rf < y1) || (rf > y1 && rf < y0)) {
                const float x = static_cast<float>(a.x) +
                                (rf - y0) / (y1 - y0) * (static_cast<float>(b.x) - static_cast<float>(a.x)) + 0.5f;
                // Far-away points give crossings beyond any mask: kept in range before conversion.
                crossings.push_back(static_cast<int64_t>(std::clamp(x, -4.0e9f, 4.0e9f)));
            }
        }
        // Edges deliver crossings in vertex order; only sorted do neighbours form the left and
        // right ends of a span.
        std::sort(crossings.begin(), crossings.end());
        for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
            const int64_t left = crossings[i], right = crossings[i + 1];
            if (right < 1 || left >= width) continue;
            fill(row, left, right);
        }
    }
}

LPRect ReadRect(const CData& data) {
    auto get = [&data](const char* key) {
        // The type is tested before the value is read, so a wrong item counts as 0 like a missing
        // one.
        const int at = data.Find(key);
        return at >= 0 && data.At(at).value.GetType() == CData::dtInt32 ? data.At(at).value.GetInt32() : 0;
    };
    LPRect r;
    r.x0 = get("X0");
    r.y0 = get("Y0");
    r.x1 = get("X1");
    r.y1 = get("Y1");
    return r;
}

}  // namespace kwlib

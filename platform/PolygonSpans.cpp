#include "platform/PolygonSpans.h"

#include <algorithm>
#include <cmath>

namespace kw {

namespace {

constexpr double kReach = double((1 << 30) - 1);

struct TCrossing {
    int32_t X;
    int32_t Direction;  // +1 an edge going down the screen, -1 up
};

}  // namespace

void PolygonRowSpans(std::span<const TPoint> APoints, int32_t AY, bool AWinding, std::vector<TPolygonSpan>& ASpans) {
    ASpans.clear();
    std::vector<TCrossing> crossings;
    const size_t n = APoints.size();
    for (size_t i = 0; i < n; ++i) {
        const TPoint& a = APoints[i];
        const TPoint& b = APoints[(i + 1) % n];
        if (a.Y == b.Y || AY < std::min(a.Y, b.Y) || AY >= std::max(a.Y, b.Y)) continue;
        // Integer product (64 bits: outlines may reach far outside the picture), floating division,
        // rounding half to even; crossings are held within +-2^30 so that span lengths fit.
        const double x = static_cast<double>((int64_t{AY} - a.Y) * (int64_t{b.X} - a.X)) /
                             static_cast<double>(int64_t{b.Y} - a.Y) + a.X;
        const TCrossing c{static_cast<int32_t>(std::clamp(std::nearbyint(x), -kReach, kReach)), a.Y < b.Y ? 1 : -1};
        crossings.insert(std::upper_bound(crossings.begin(), crossings.end(), c,
                                          [](const TCrossing& l, const TCrossing& r) { return l.X < r.X; }),
                         c);
    }
    if (!AWinding) {
        for (size_t i = 0; i + 1 < crossings.size(); i += 2)
            ASpans.push_back({crossings[i].X, crossings[i + 1].X - crossings[i].X});
        return;
    }
    int32_t winding = 0, from = 0;
    for (const TCrossing& c : crossings) {
        const int32_t before = winding;
        winding += c.Direction;
        if (before == 0 && winding != 0) from = c.X;
        else if (before != 0 && winding == 0) ASpans.push_back({from, c.X - from});
    }
}

}  // namespace kw

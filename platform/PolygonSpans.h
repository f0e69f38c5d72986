#pragma once
// The one scan-line rule by which polygons are filled: the privacy masks burnt into pictures and
// the canvas polygons of the GDI layer cover the same pixels by it.
//
// Row Y samples the closed outline (the last point joins the first) at Y itself: an edge crosses
// the rows of [its lower y, its upper y), at x = its crossing rounded half to even. The crossings,
// sorted by x (equal ones in edge order), bound the spans: in pairs by the even-odd rule, or where
// the edges' winding is not zero by the non-zero rule. Crossings beyond +-(2^30 - 1) are held there.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/Types.h"

namespace kw {

struct TPolygonSpan {
    int32_t X = 0;
    int32_t Count = 0;
    friend bool operator==(const TPolygonSpan&, const TPolygonSpan&) = default;
};

void PolygonRowSpans(std::span<const TPoint> APoints, int32_t AY, bool AWinding, std::vector<TPolygonSpan>& ASpans);

}  // namespace kw

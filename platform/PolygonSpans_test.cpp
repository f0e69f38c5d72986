#include "platform/PolygonSpans.h"

#include <gtest/gtest.h>

#include <climits>

namespace kw {
namespace {

TEST(PolygonSpans, EvenOddPairsAndNonZeroWinding) {
    // Two squares, the second inside the first, drawn the same way round: even-odd makes a hole,
    // non-zero fills it; drawn the other way round both leave the hole.
    const std::vector<TPoint> same{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {3, 3}, {7, 3}, {7, 7}, {3, 7}, {3, 3}};
    const std::vector<TPoint> opposite{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {3, 3}, {3, 7}, {7, 7}, {7, 3}, {3, 3}};
    std::vector<TPolygonSpan> spans;
    PolygonRowSpans(same, 5, false, spans);
    EXPECT_EQ(spans, (std::vector<TPolygonSpan>{{0, 3}, {7, 3}}));
    PolygonRowSpans(same, 5, true, spans);
    EXPECT_EQ(spans, (std::vector<TPolygonSpan>{{0, 10}}));
    PolygonRowSpans(opposite, 5, true, spans);
    EXPECT_EQ(spans, (std::vector<TPolygonSpan>{{0, 3}, {7, 3}}));
}

TEST(PolygonSpans, OutlinesFarOutsideThePictureDoNotOverflow) {
    const std::vector<TPoint> huge{{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MAX}};
    std::vector<TPolygonSpan> spans;
    PolygonRowSpans(huge, 0, false, spans);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_LE(spans[0].X, 0);
    EXPECT_GE(int64_t{spans[0].X} + spans[0].Count, 100000);
}

}  // namespace
}  // namespace kw

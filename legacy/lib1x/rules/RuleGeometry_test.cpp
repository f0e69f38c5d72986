// The rules' plane tests: known cases, and random segments and points judged against
// Boost.Geometry wherever the answer does not hang on a touching end point or a border.
#include "legacy/lib1x/rules/RuleGeometry.h"

#include <gtest/gtest.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <boost/geometry/geometries/segment.hpp>

#include <random>
#include <vector>

namespace {

using NBase::TKWPoint;
namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<double>;
using BSegment = bg::model::segment<BPoint>;

TEST(Lib1xRuleGeometry, SegmentsCrossKnownCases) {
  struct Case {
    TKWPoint a1, a2, b1, b2;
    bool cross;
  } cases[] = {
      {{0, 0}, {10, 0}, {5, -5}, {5, 5}, true},
      {{0, 0}, {10, 0}, {0, 1}, {10, 1}, false},     // parallel horizontal
      {{0, 0}, {10, 0}, {10, 0}, {20, 0}, true},     // shared end point
      {{0, 0}, {0, 10}, {0, -5}, {0, 20}, true},     // collinear, one holding the other
      {{0, 0}, {0, 10}, {1, -5}, {1, 20}, false},
      {{0, 0}, {10, 10}, {0, 10}, {10, 0}, true},    // two sloped
      {{0, 0}, {10, 10}, {0, 1}, {10, 11}, false},   // parallel sloped
      {{0, 0}, {10, 10}, {20, 0}, {11, 9}, false},   // lines meet beyond both
      {{0, 0}, {10, 5}, {4, -10}, {4, 10}, true},    // sloped against vertical
      {{0, 0}, {10, 5}, {-5, 2}, {20, 2}, true},     // sloped against horizontal
      {{0, 0}, {10, 5}, {-5, 6}, {20, 6}, false},
      {{-2000000000, 0}, {2000000000, 1}, {0, -2000000000}, {0, 2000000000}, true}, // far points
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SegmentsCross(c.a1, c.a2, c.b1, c.b2), c.cross) << c.a1.x << "," << c.a1.y << " " << c.b1.x << "," << c.b1.y;
    EXPECT_EQ(SegmentsCross(c.b1, c.b2, c.a1, c.a2), c.cross) << "swapped";
  }
}

TEST(Lib1xRuleGeometry, SegmentsCrossAgreesWithBoostAwayFromTouchingEnds) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coord(0, 16383);
  int compared = 0;
  for (int i = 0; i < 20000; ++i) {
    const TKWPoint a1{coord(rng), coord(rng)}, a2{coord(rng), coord(rng)}, b1{coord(rng), coord(rng)}, b2{coord(rng), coord(rng)};
    const BSegment sa{{double(a1.x), double(a1.y)}, {double(a2.x), double(a2.y)}};
    const BSegment sb{{double(b1.x), double(b1.y)}, {double(b2.x), double(b2.y)}};
    // Skip answers within a unit of an end point: single-precision slopes decide those.
    const double nearest = std::min({bg::distance(BPoint(a1.x, a1.y), sb), bg::distance(BPoint(a2.x, a2.y), sb),
                                     bg::distance(BPoint(b1.x, b1.y), sa), bg::distance(BPoint(b2.x, b2.y), sa)});
    if (nearest < 1.0)
      continue;
    ++compared;
    ASSERT_EQ(SegmentsCross(a1, a2, b1, b2), bg::intersects(sa, sb)) << i;
  }
  EXPECT_GT(compared, 19000);
}

TEST(Lib1xRuleGeometry, SidesDirectionsAndAngles) {
  EXPECT_EQ(GetSideOfLine({5, -5}, {0, 0}, {10, 0}), 3);
  EXPECT_EQ(GetSideOfLine({5, -5}, {10, 0}, {0, 0}), 4);
  EXPECT_EQ(GetSideOfLine({5, 0}, {0, 0}, {10, 0}), 2);
  // Down the image (y growing) the left side is towards larger x.
  EXPECT_EQ(GetSideOfLine({5, 5}, {0, 0}, {0, 10}), 3);
  EXPECT_EQ(GetSideOfLine({-5, 5}, {0, 0}, {0, 10}), 4);
  EXPECT_EQ(GetSideOfLine({-5, 5}, {0, 10}, {0, 0}), 3);
  EXPECT_EQ(GetSideOfLine({0, 7}, {0, 10}, {0, 0}), 2);

  EXPECT_EQ(GetDirectionDeg(0, 5), 90);
  EXPECT_EQ(GetDirectionDeg(-1, 0), 180);
  EXPECT_EQ(GetDirectionDeg(0, -1), 270);
  EXPECT_EQ(GetDirectionDeg(0, 0), 0);
  EXPECT_NEAR(GetDirectionDeg(1, 1), 45, 1e-6);
  EXPECT_NEAR(GetDirectionDeg(1, -1), 315, 1e-6);
  EXPECT_EQ(GetAngleDiffDeg(350, 10), 20);
  EXPECT_EQ(GetAngleDiffDeg(10, 350), 20);
  EXPECT_EQ(GetAngleDiffDeg(90, 270), 180);
  EXPECT_EQ(GetAngleDiffDeg(-90, 270), 0); // configured directions outside [0, 360)
  EXPECT_EQ(GetAngleDiffDeg(725, 0), 5);
}

TEST(Lib1xRuleGeometry, PolygonsAndRectangles) {
  const TRulePolygon square{{0, 0}, {0, 10}, {10, 10}, {10, 0}};
  EXPECT_TRUE(IsPointInPolygon({0, 5}, square));   // left edge inside
  EXPECT_FALSE(IsPointInPolygon({10, 5}, square)); // right edge outside
  EXPECT_TRUE(IsPointInPolygon({5, 0}, square));
  EXPECT_FALSE(IsPointInPolygon({5, 10}, square));
  EXPECT_FALSE(IsPointInPolygon({5, 5}, {}));
  EXPECT_TRUE(AreAllPointsInPolygon(square, {}));
  EXPECT_FALSE(AreAllPointsInPolygon(square, {{1, 1}, {11, 1}}));
  // Inside without crossing edges, either way round; apart; empty.
  const TRulePolygon inner = RectToPolygon({2, 2, 4, 4});
  EXPECT_TRUE(PolygonsIntersect(inner, square));
  EXPECT_TRUE(PolygonsIntersect(square, inner));
  EXPECT_FALSE(PolygonsIntersect(RectToPolygon({20, 20, 30, 30}), square));
  EXPECT_TRUE(PolygonsIntersect(RectToPolygon({5, 5, 30, 30}), square));
  EXPECT_FALSE(PolygonsIntersect({}, square));

  const NBase::TKWRect box{10, 10, 20, 20};
  EXPECT_TRUE(SegmentCrossesRect({0, 15}, {30, 15}, box));
  EXPECT_FALSE(SegmentEndInRect({0, 15}, {30, 15}, box));
  EXPECT_FALSE(SegmentCrossesRect({12, 12}, {18, 18}, box));
  EXPECT_TRUE(SegmentEndInRect({12, 12}, {18, 18}, box));
  EXPECT_TRUE(SegmentEndInRect({20, 20}, {40, 40}, {20, 20, 10, 10})); // corners in any order, border in
  EXPECT_FALSE(SegmentTouchesRect({0, 0}, {5, 30}, box));
}

TEST(Lib1xRuleGeometry, PointInPolygonAgreesWithBoostOffTheBorder) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> coord(0, 1000);
  for (int shape = 0; shape < 50; ++shape) {
    TRulePolygon polygon;
    bg::model::polygon<BPoint> bp;
    for (int k = 0; k < 3 + shape % 6; ++k) {
      polygon.push_back({coord(rng), coord(rng)});
      bg::append(bp.outer(), BPoint(polygon.back().x, polygon.back().y));
    }
    bg::correct(bp);
    for (int i = 0; i < 400; ++i) {
      const TKWPoint p{coord(rng), coord(rng)};
      const BPoint q(p.x, p.y);
      bool onBorder = false;
      for (size_t e = 0; e < polygon.size() && !onBorder; ++e) {
        const TKWPoint& u = polygon[e];
        const TKWPoint& v = polygon[(e + 1) % polygon.size()];
        onBorder = bg::distance(q, BSegment{{double(u.x), double(u.y)}, {double(v.x), double(v.y)}}) < 1.0;
      }
      if (onBorder)
        continue;
      // Even-odd crossing counts match a simple polygon's inside; self-crossing ones are skipped.
      if (!bg::is_valid(bp))
        break;
      ASSERT_EQ(IsPointInPolygon(p, polygon), bg::within(q, bp)) << shape << " " << p.x << "," << p.y << " " << bg::wkt(bp);
    }
  }
}

} // namespace

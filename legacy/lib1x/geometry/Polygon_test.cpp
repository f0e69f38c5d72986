/*
 * Tests the polygon code in three ways: small shapes with results worked out by hand, a round
 * through the data tree, and random outlines compared with Boost.Geometry. The fixed cases pin
 * down tie-breaking, rounding and the behaviour on empty input, which a random comparison would
 * hardly hit. In the random test Boost acts as the reference for area, bounding box and the inside
 * test, and cases where the two libraries define the result differently are skipped.
 */
#include "legacy/lib1x/geometry/Polygon.h"

#include <gtest/gtest.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

// The optimiser's may-be-unset warning fires in the library's own envelope code, where the
// envelope's box is read here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <cmath>
#include <random>
#include <vector>

#include "legacy/lib1x/base/DataTree.h"

namespace NBase {
namespace {

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<double>;
using BPolygon = bg::model::polygon<BPoint>;

// A vector compares element by element, so the expectations check the order of the points as well
// as their values.
std::vector<TKWPoint> Points(const CPolygon& p) { return {p.points.begin(), p.points.end()}; }

TEST(Lib1xPolygon, KnownShapesGiveTheirBoundsAreaAndCentre) {
  CPolygon square({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  // A new polygon has no measurements yet; UpdateBounds has to run before the box, area and centre
  // mean anything.
  EXPECT_FALSE(square.IsValid());
  ASSERT_TRUE(square.UpdateBounds());
  // The box ends one past the largest coordinate, hence 11 for points up to 10.
  EXPECT_EQ(square.GetBounds(), TKWRect(0, 0, 11, 11));
  EXPECT_EQ(square.GetArea(), 100);
  TKWPoint c;
  square.GetCenter(c);
  EXPECT_EQ(c, TKWPoint(5, 5));
  EXPECT_TRUE(square.Contains({5, 5}));
  EXPECT_FALSE(square.Contains({15, 5}));

  CPolygon two({{0, 0}, {3, 5}});
  ASSERT_TRUE(two.UpdateBounds());
  two.GetCenter(c);
  EXPECT_EQ(two.GetArea(), 1);
  // The means 1.5 and 2.5 are cut to 1 and 2.
  EXPECT_EQ(c, TKWPoint(1, 2));
  EXPECT_EQ(two.GetBounds(), TKWRect(0, 0, 4, 6));

  CPolygon empty;
  EXPECT_FALSE(empty.UpdateBounds());
  // The box keeps the start values of the search, while the area stays at its initial -1 because
  // UpdateBounds returns before computing it.
  EXPECT_EQ(empty.GetBounds(), TKWRect(INT32_MAX, INT32_MAX, -1, -1));
  EXPECT_EQ(empty.GetArea(), -1);
  EXPECT_FALSE(empty.Contains({0, 0}));
  // Marker values, to show that a search without edges leaves its output alone.
  TKWPoint q(-5, -5);
  int edge = -5;
  EXPECT_EQ(empty.GetNearestEdgePoint(q, edge, {1, 1}), INT32_MAX);
  EXPECT_EQ(q, TKWPoint(-5, -5));

  // The nearest edge is number 1, from (10,0) to (10,10). The distance is 2, and the result is its
  // square.
  EXPECT_EQ(square.GetNearestEdgePoint(q, edge, {12, 4}), 4);
  EXPECT_EQ(q, TKWPoint(10, 4));
  EXPECT_EQ(edge, 1);
  int lo = -1, hi = -1;
  // The dot products with (1,1) are 0, 10, 20 and 10, so the extremes are points 0 and 2.
  square.FindExtremePoints(lo, hi, {1, 1});
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 2);
  square.FindExtremePoints(lo, hi, {1, 0}); // ties keep the earlier index
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 1);
}

TEST(Lib1xPolygon, OutlineOperations) {
  CPolygon one({{0, 0}});
  // 256 of 1024 is a quarter of the way, so 0 moves to 25.
  one.PullTowards(256, {100, 100});
  EXPECT_EQ(Points(one), (std::vector<TKWPoint>{{25, 25}}));
  CPolygon none;
  none.PullTowards(256, {100, 100});
  EXPECT_EQ(Points(none), (std::vector<TKWPoint>{{100, 100}}));

  // The point (5,0) lies exactly on a line, yet it stays because four points are below the size at
  // which Simplify starts.
  CPolygon four({{0, 0}, {5, 0}, {10, 0}, {10, 10}});
  four.Simplify();
  EXPECT_EQ(four.Count(), 4);
  CPolygon five({{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}});
  // Makes the polygon valid first, so the check after Simplify shows that the flag was cleared.
  five.UpdateBounds();
  five.Simplify();
  EXPECT_FALSE(five.IsValid());
  EXPECT_EQ(Points(five), (std::vector<TKWPoint>{{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
  // With a equal to b there is no line, and the point counts as off it even with a tolerance of 0.
  EXPECT_TRUE(IsPointOffLine({5, 5}, {3, 3}, {3, 3}, 0));
  EXPECT_FALSE(IsPointOffLine({5, 0}, {0, 0}, {10, 0}, 0));

  // The two triangles share the edge from (10,0) to (0,10), so their distance is 0. Both need
  // UpdateBounds first, since the distance reads their centres.
  CPolygon t1({{0, 0}, {10, 0}, {0, 10}}), t2({{10, 0}, {0, 10}, {10, 10}});
  t1.UpdateBounds();
  t2.UpdateBounds();
  EXPECT_EQ(GetPolygonDistance2(t1, t2), 0);
  CPolygon far({{30, 0}, {40, 0}, {40, 10}});
  far.UpdateBounds();
  EXPECT_EQ(GetPolygonDistance2(t1, far), 400); // (10,0) to (30,0)
  // Two points do not form an outline, and the size check comes before the centres are used, so
  // this temporary needs no UpdateBounds.
  EXPECT_EQ(GetPolygonDistance2(t1, CPolygon({{0, 0}, {1, 1}})), -1);

  // Joining two squares side by side: one outline through both, along the bridge.
  CPolygon left({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), right({{20, 0}, {30, 0}, {30, 10}, {20, 10}});
  // Starts with the opposite of the expected value, so the check below proves that the call writes
  // it.
  bool ownerIsB = true;
  int vertex = -1, edgeIndex = -1;
  TKWPoint bridge;
  EXPECT_EQ(FindPolygonBridge(left, right, ownerIsB, vertex, edgeIndex, bridge), 100);
  EXPECT_FALSE(ownerIsB);
  EXPECT_EQ(vertex, 1);
  EXPECT_EQ(edgeIndex, 0); // the first edge with the smallest distance
  EXPECT_EQ(bridge, TKWPoint(20, 0));
  left.Join(right);
  // Left is walked backwards from its bridge vertex (10,0) and back to it, then right from (20,0)
  // and back to it. Both bridge ends therefore appear twice.
  EXPECT_EQ(Points(right), (std::vector<TKWPoint>{{10, 0}, {0, 0}, {0, 10}, {10, 10}, {10, 0}, {20, 0}, {20, 10}, {30, 10}, {30, 0}, {20, 0}}));
  // Join resets the cached values, and they stay at -1 until UpdateBounds runs again.
  EXPECT_EQ(right.GetArea(), -1);
  // The joined outline holds both squares' insides.
  EXPECT_TRUE(right.Contains({5, 5}));
  EXPECT_TRUE(right.Contains({25, 5}));
  // The gap stays outside: a ray to the right from (15,5) crosses the sides x = 20 and x = 30,
  // which cancel out. From (25,5) it crosses x = 30 alone.
  EXPECT_FALSE(right.Contains({15, 5}));
}

TEST(Lib1xPolygon, LoaderReadsVirtualPointsAndSavesPixels) {
  CKWData areas;
  {
    CKWData polygon, point, emptyPolygon;
    point.AddInteger("x", 8192);
    point.AddInteger("y", 8192);
    polygon.AppendKWData(&point);
    point.Clear();
    point.AddInteger("y", 16384); // x missing: 0
    polygon.AppendKWData(&point);
    areas.AppendKWData(&polygon);
    areas.AppendKWData(&emptyPolygon);
    areas.AddInteger("NotATree", 1);
  }
  // Starts with a polygon in the list to show that loading replaces the content instead of adding
  // to it.
  TPolygonList list{CPolygon({{1, 1}})};
  // Both nested trees are counted, the empty one included, but it yields no polygon; the integer
  // entry is ignored.
  EXPECT_EQ(LoadPolygonsFromKWData(list, areas, 640), 2);
  ASSERT_EQ(list.size(), 1u);
  // At size 640, 8192 maps to 320 and 16384 to 640.
  EXPECT_EQ(Points(list.front()), (std::vector<TKWPoint>{{320, 320}, {0, 640}}));
  EXPECT_FALSE(list.front().IsValid());

  CKWData saved;
  list.front().SaveToKWData(saved);
  // Saved points use the names X and Y in capitals and hold pixels, whereas the loader's input
  // uses lower-case names and virtual coordinates.
  const CKWData& points = saved.ReadKWData("Points");
  ASSERT_EQ(points.GetCount(), 2);
  EXPECT_EQ(points.GetKWDataAt(1).ReadInteger("X", -1), 0);
  EXPECT_EQ(points.GetKWDataAt(1).ReadInteger("Y", -1), 640);

  try {
    LoadPolygonsFromKWData(list, areas, 0);
    // Reached when no exception was thrown, which would otherwise let the test pass unnoticed.
    ADD_FAILURE() << "size 0 was taken";
  } catch (const ERange& e) {
    EXPECT_STREQ(e.Location().file, "VirtualCoordinates_Impl");
    EXPECT_EQ(e.Location().line, 15);
  }
  // The list was emptied before the first point was converted, and the throw came before any
  // polygon was added.
  EXPECT_TRUE(list.empty());
}

// A random simple polygon: star-shaped around a centre, vertices at sorted angles.
CPolygon RandomSimplePolygon(std::mt19937& rng, int n) {
  // Radii from 5 to 200 give deeply notched outlines, which exercise the inside test harder than
  // convex shapes would.
  std::uniform_real_distribution<double> angle(0, 2 * M_PI), radius(5, 200);
  std::vector<double> angles(static_cast<size_t>(n));
  for (double& a : angles)
    a = angle(rng);
  // Going round in order of angle keeps the edges from crossing in most shapes. If two
  // neighbouring angles are more than half a turn apart, edges can still cross, which the validity
  // check in the test filters out.
  std::sort(angles.begin(), angles.end());
  TKWPointList points;
  for (double a : angles) {
    const double r = radius(rng);
    TKWPoint p(static_cast<int>(std::lround(300 + r * std::cos(a))), static_cast<int>(std::lround(250 + r * std::sin(a))));
    // Rounding can put neighbouring vertices on the same pixel; the repeat is dropped, so the
    // result may have fewer than n points.
    if (points.empty() || !(points.back() == p))
      points.push_back(p);
  }
  return CPolygon(points);
}

TEST(Lib1xPolygon, RandomSimplePolygonsAgreeWithBoostGeometry) {
  std::mt19937 rng(102);
  // Vertices lie within 100..500 in x and 50..450 in y, so this range yields points both inside
  // and outside the outlines.
  std::uniform_int_distribution<int> coordinate(80, 520);
  int compared = 0;
  for (int round = 0; round < 150; ++round) {
    CPolygon polygon = RandomSimplePolygon(rng, 3 + round % 40);
    BPolygon reference;
    for (const TKWPoint& p : polygon.points)
      bg::append(reference.outer(), BPoint(p.x, p.y));
    // Boost expects a closed ring in its own winding direction; without this step the area could
    // come out negative.
    bg::correct(reference);
    std::string why;
    if (!bg::is_valid(reference, why) || polygon.Count() < 3)
      continue; // rounding made it touch itself
    ASSERT_TRUE(polygon.UpdateBounds());
    // Boost returns halves where the polygon code cuts them off, so the reference is rounded down,
    // with the same minimum of 1.
    EXPECT_EQ(polygon.GetArea(), std::max(1, static_cast<int>(std::floor(std::fabs(bg::area(reference))))));
    bg::model::box<BPoint> box;
    bg::envelope(reference, box);
    EXPECT_EQ(polygon.GetBounds(), TKWRect(static_cast<int>(box.min_corner().x()), static_cast<int>(box.min_corner().y()),
                                           static_cast<int>(box.max_corner().x()) + 1, static_cast<int>(box.max_corner().y()) + 1));
    for (int k = 0; k < 200; ++k) {
      const TKWPoint p(coordinate(rng), coordinate(rng));
      const BPoint b(p.x, p.y);
      // The two Boost tests differ only on the border, where Contains includes some sides and
      // excludes others by its half-open rule.
      if (bg::covered_by(b, reference) != bg::within(b, reference))
        continue; // on an edge
      EXPECT_EQ(polygon.Contains(p), bg::within(b, reference)) << round << ": " << p.x << "," << p.y;
      ++compared;
    }
  }
  // Guards against a test that passes because nearly everything was skipped; at most 150 * 200 =
  // 30000 points can be compared.
  EXPECT_GT(compared, 10000);
}

} // namespace
} // namespace NBase

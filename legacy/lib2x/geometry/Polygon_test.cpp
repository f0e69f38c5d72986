/*
 * Pins down the results of the integer polygon: its cached box and area, containment, point edits,
 * thinning, hull, tree forms, zone lists, splitting, joining and distances. Small literal outlines
 * go in and whole point lists, counters or squared distances come out, so a change in point order
 * or rounding fails as surely as a wrong shape. The hull is also run on pseudo-random outlines,
 * which are checked by geometric properties instead of stored results. Each test builds its own
 * polygons, but inside a test later checks often reuse an object, so the order of calls matters
 * there.
 */
#include "legacy/lib2x/geometry/Polygon.h"

#include <gtest/gtest.h>

#include <random>

#include "legacy/lib2x/base/KWData.h"
#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {
namespace {

using P = CPolygon::TPoint;

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

CPolygon Make(std::initializer_list<P> points) {
  CPolygon polygon;
  for (const P& p : points)
    polygon.AddPoint(p.x, p.y);
  return polygon;
}

TCArray<short, 1> Shorts(std::initializer_list<short> values) {
  TCArray<short, 1> out;
  out.SetSize(static_cast<int>(values.size()));
  int i = 0;
  for (short v : values)
    out[i++] = v;
  return out;
}

// Twice the signed area, with the modulo closing the outline from the last point back to the
// first. The square (0,0), (10,0), (10,10), (0,10) gives 200; the same points in reverse order
// give -200.
int64_t Shoelace(const CPolygon& p) {
  int64_t s = 0;
  for (int i = 0; i < p.Count(); ++i) {
    const P& a = p[i];
    const P& b = p[(i + 1) % p.Count()];
    s += int64_t(a.x) * b.y - int64_t(a.y) * b.x;
  }
  return s;
}

TEST(Lib2xPolygon, GeometryAndContainment) {
  CPolygon square = Make({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  ASSERT_TRUE(square.UpdateGeometry());
  EXPECT_EQ(square.left, 0);
  EXPECT_EQ(square.top, 0);
  // The box excludes its right and bottom: the largest coordinate is 10, so both read 11.
  EXPECT_EQ(square.right, 11);
  EXPECT_EQ(square.bottom, 11);
  EXPECT_EQ(square.area, 100);
  EXPECT_EQ(square.centroidX, 5);
  EXPECT_EQ(square.centroidY, 5);
  struct Case {
    P p;
    // The box rule does not carry over to edges: (0,5) and (5,0) on the left and top sides are
    // inside, while (10,5) and (5,10) on the right and bottom sides are outside.
    bool inside;
  } cases[] = {{{0, 5}, true}, {{10, 5}, false}, {{5, 0}, true}, {{5, 10}, false}, {{5, 5}, true}, {{-1, 5}, false}};
  for (const Case& c : cases)
    EXPECT_EQ(square.Contains(c.p), c.inside) << c.p.x << "," << c.p.y;

  CPolygon empty;
  EXPECT_FALSE(empty.UpdateGeometry());
  // A failed update still writes the box: left goes from its default -1 to INT32_MAX while right
  // is -1, so the box is inverted and must not be used when the call returned false.
  EXPECT_EQ(empty.left, INT32_MAX);
  EXPECT_EQ(empty.right, -1);
  EXPECT_EQ(empty.area, -1);
  EXPECT_FALSE(empty.Contains({0, 0}));
  CPolygon two = Make({{2, 4}, {7, 9}});
  two.UpdateGeometry();
  // Two points enclose nothing, yet the area is 1, not 0. The centroid is the midpoint (4.5, 6.5)
  // cut to (4, 6).
  EXPECT_EQ(two.area, 1);
  EXPECT_EQ(two.centroidX, 4);
  EXPECT_EQ(two.centroidY, 6);

  // Vertex inside counts; crossing edges alone do not.
  EXPECT_TRUE(square.Intersects(Make({{5, 5}, {20, 5}, {20, 20}})));
  // The band runs from x -5 to 15 across the square at y 4 to 6, so its corners lie outside the
  // square and the square's corners, at y 0 and 10, lie outside the band.
  EXPECT_FALSE(square.Intersects(Make({{-5, 4}, {15, 4}, {15, 6}, {-5, 6}})));

  int lo = -1, hi = -1;
  // Points are ranked by their projection on the direction: x + y gives 0, 10, 20, 10, hence index
  // 0 and index 2.
  square.FindExtremePoints(1, 1, lo, hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 2);
  square.FindExtremePoints(1, 0, lo, hi);  // ties keep the first
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 1);
}

TEST(Lib2xPolygon, PointEditsAndChangeCounter) {
  CPolygon p = Make({{10, 10}});
  p.PullTowards(0, 0);
  // A quarter of the way from 10 to 0 is 7.5, cut to 7.
  EXPECT_EQ(p[0], (P{7, 7}));
  EXPECT_EQ(p.changeCounter, 1);
  CPolygon empty;
  empty.PullTowards(3, 4);
  ASSERT_EQ(empty.Count(), 1);
  EXPECT_EQ(empty[0], (P{3, 4}));
  EXPECT_EQ(empty.changeCounter, 1);
  // Toward zero for negative values.
  CPolygon neg = Make({{-10, -10}});
  neg.PullTowards(0, 0);
  // -7.5 becomes -7; rounding down would give -8.
  EXPECT_EQ(neg[0], (P{-7, -7}));

  CPolygon r = Make({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}});
  r.SetRect(1, 2, 30, 40);
  EXPECT_EQ(r.Count(), 4);
  // The counter stood at 6 after the six added points; SetRect starts it again and counts its four
  // corners.
  EXPECT_EQ(r.changeCounter, 4);
  EXPECT_EQ(r[2], (P{30, 40}));

  CPolygon s;
  s.SetPoints(Shorts({1, 2, 3, 4, 5}));  // the odd last value has no partner
  s.SetPoints(Shorts({1, 2, 3, 4}));
  EXPECT_EQ(s.Count(), 2);
  // Each call adds two points to the counter, while the second call's points replace the first's,
  // so the count stays 2.
  EXPECT_EQ(s.changeCounter, 4);  // not reset first

  // Virtual units follow the width on both axes.
  EXPECT_EQ(PixelFromVirtual(8192, 640), 320);
  EXPECT_EQ(VirtualFromPixel(320, 640), 8192);
  // 639 * 16384 / 640 is 16358.4, and the fraction is dropped.
  EXPECT_EQ(VirtualFromPixel(639, 640), 16358);
  EXPECT_EQ(PixelFromVirtual(8192, 0), 0);
  EXPECT_EQ(VirtualFromPixel(5, 0), 0);
  CPolygon v;
  v.SetPointsFromVirtual(Shorts({8192, 8192, 16384, 0}), 640);
  // The y value is scaled by the width 640 as well, so 8192 gives 320 on both axes.
  EXPECT_EQ(v[0], (P{320, 320}));
  EXPECT_EQ(v[1], (P{640, 0}));
  TCArray<short, 1> back;
  v.ToVirtualShorts(back, 640);
  EXPECT_EQ(back[0], 8192);
  EXPECT_EQ(back[2], 16384);
}

TEST(Lib2xPolygon, SimplifyAndLimitPoints) {
  CPolygon line = Make({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}});
  line.Simplify();
  EXPECT_LT(line.Count(), 5);
  EXPECT_EQ(line.changeCounter, line.Count());
  // Four points stay as they are even when all lie on one line, unlike the five above.
  CPolygon four = Make({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
  four.Simplify();
  EXPECT_EQ(four.Count(), 4);
  // A square with points on its sides keeps its corners.
  CPolygon sides = Make({{0, 0}, {5, 0}, {10, 0}, {10, 5}, {10, 10}, {5, 10}, {0, 10}, {0, 5}});
  sides.Simplify();
  for (const P& corner : {P{0, 0}, P{10, 0}, P{10, 10}, P{0, 10}})
    EXPECT_NE(std::find(sides.Points().begin(), sides.Points().end(), corner), sides.Points().end());
  // Wide coordinates do not overflow the tolerance test.
  CPolygon wide = Make({{-32767, -32767}, {0, -32767}, {32767, -32767}, {32767, 32767}, {-32767, 32767}});
  wide.Simplify();
  // The point halfway along the top side goes. The sides are 65534 long, and the square of that,
  // about 4.29 billion, does not fit in 32 bits.
  EXPECT_EQ(wide.Count(), 4);

  CPolygon dense;
  for (int i = 0; i < 40; ++i)
    dense.AddPoint(i, 0);
  const int64_t serial = dense.serial;
  dense.LimitPoints();
  // Neighbours are 1 pixel apart, so full thinning by the 3-pixel rule would leave 14 points (0,
  // 3, up to 39). It stops after dropping six, when 34 remain.
  EXPECT_EQ(dense.Count(), 34);
  EXPECT_EQ(dense.changeCounter, 34);
  EXPECT_GT(dense.serial, serial);
  EXPECT_TRUE(dense.geometryValid);
}

TEST(Lib2xPolygon, ConvexHullOrderAndRandomSets) {
  std::vector<int> work;
  CPolygon hull;
  Make({{0, 0}, {10, 0}, {5, 5}, {10, 10}, {0, 10}}).ConvexHull(hull, work);
  EXPECT_EQ(hull.Points(), (std::vector<P>{{0, 10}, {10, 10}, {10, 0}, {0, 0}}));
  Make({{0, 0}, {10, 0}, {10, 10}, {0, 10}}).ConvexHull(hull, work);
  EXPECT_EQ(hull.Points(), (std::vector<P>{{0, 10}, {10, 10}, {10, 0}, {0, 0}}));
  // The corners in the hull's own orientation: the same cycle, starting at the last input point.
  Make({{0, 10}, {10, 10}, {10, 0}, {0, 0}}).ConvexHull(hull, work);
  EXPECT_EQ(hull.Points(), (std::vector<P>{{0, 0}, {0, 10}, {10, 10}, {10, 0}}));
  EXPECT_LT(Shoelace(hull), 0);
  // This triangle has a positive shoelace sum and keeps it, so code that relies on the hull's
  // negative turn must treat inputs of up to three points separately.
  const CPolygon three = Make({{0, 0}, {4, 0}, {0, 4}});
  three.ConvexHull(hull, work);
  EXPECT_EQ(hull.Points(), three.Points());
  // In place.
  CPolygon self = Make({{0, 0}, {10, 0}, {5, 5}, {10, 10}, {0, 10}});
  // Source and target are the same object here, so the hull must not overwrite points it has yet
  // to read.
  self.ConvexHull(self, work);
  EXPECT_EQ(self.Count(), 4);

  // Star-shaped polygons (points in angle order about the centre, so simple): the hull is
  // convex, turns negatively, holds every point and uses only input points.
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    CPolygon star;
    // 4 to 63 points; with three the input would be copied whole and the orientation check below
    // would fail.
    const int n = 4 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) {
      // The jitter is at most 0.495 of a step, so the angles keep rising and the outline cannot
      // cross itself.
      const double angle = 2 * M_PI * (i + 0.5 * (rng() % 100) / 100.0) / n;
      const double r = 20 + rng() % 300;
      star.AddPoint(static_cast<int>(500 + r * std::cos(angle)), static_cast<int>(500 + r * std::sin(angle)));
    }
    star.ConvexHull(hull, work);
    ASSERT_GE(hull.Count(), 3);
    EXPECT_LT(Shoelace(hull), 0);
    for (int i = 0; i < hull.Count(); ++i) {
      const P& a = hull[i];
      const P& b = hull[(i + 1) % hull.Count()];
      // The hull turns negatively, so a point inside or on an edge gives a cross product of at
      // most 0; a positive one lies outside the hull.
      for (const P& q : star.Points())
        EXPECT_LE(int64_t(b.x - a.x) * (q.y - a.y) - int64_t(b.y - a.y) * (q.x - a.x), 0) << round;
    }
  }
}

TEST(Lib2xPolygon, TreeFormsAndDefaults) {
  CPolygon p = Make({{1, 2}, {30, 4}, {5, 60}});
  CRefData tree;
  p.ToRefData(tree);
  CPolygon q;
  // Goes through the serialized form, so the points are read from a rebuilt tree and not from the
  // one just written.
  q.FromRefData(CRefData(tree->ToKWMem()));
  EXPECT_EQ(q.Points(), p.Points());
  EXPECT_EQ(q.changeCounter, 3);
  EXPECT_TRUE(q.geometryValid);

  // Missing and wrongly typed coordinates read as 0; non-tree items are skipped.
  CRefData bad;
  CRefData points = bad->AddRefData(Token("Points"), CRefData());
  CRefData first;
  first->AddString(Token("X"), "7");
  first->AddInt(Token("Y"), 9);
  points->AppendRefData(first);
  points->AppendRefData(CRefData());
  points->AddInt(kKeyUnnamed, 5);
  q.FromRefData(bad);
  // The string "7" reads as 0 beside Y 9, the empty tree gives (0,0), and the unnamed integer adds
  // no point.
  EXPECT_EQ(q.Points(), (std::vector<P>{{0, 9}, {0, 0}}));
  // Reading a tree without points empties the polygon, which held two points until here.
  q.FromRefData(CRefData());
  EXPECT_EQ(q.Count(), 0);

  CKWData list;
  p.ToKWData(list);
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_STREQ(list.GetNameAt(0), "Points");
  const CKWData& kwPoints = list.GetNestedAt(0);
  ASSERT_EQ(kwPoints.GetCount(), 3);
  EXPECT_EQ(kwPoints.GetNestedAt(1).GetIntAt(0, -1), 30);
  EXPECT_EQ(kwPoints.GetNestedAt(1).GetIntAt(1, -1), 4);

  CRefData shorts = p.ToShortArrayRefData();
  TCArray<short, 1> values;
  ASSERT_TRUE(shorts->GetShortArrayAt(0, values));
  EXPECT_EQ(values.GetSize(), 6);
  EXPECT_EQ(values[5], 60);
}

TEST(Lib2xPolygon, ZoneLists) {
  CPolygonList list;
  ReadPolygonListOrFullFrame(320, list, CRefData(), 240);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.front().Points(), (std::vector<P>{{0, 0}, {319, 0}, {319, 239}, {0, 239}}));

  CPolygonList zones;
  zones.push_back(Make({{0, 0}, {320, 0}, {320, 240}}));
  zones.push_back(Make({{10, 20}, {30, 40}, {50, 60}, {70, 80}}));
  CRefData virt, pixels;
  // At width 640 one pixel is 25.6 virtual units, so multiples of 5 pixels convert exactly (10
  // gives 256) and the round trip below can demand equal points.
  WritePolygonList(virt, zones, 640);
  WritePixelPolygonList(pixels, zones);
  // An empty array and an item of another type are dropped on reading.
  virt->AddShortArray(kKeyUnnamed, TCArray<short, 1>());
  virt->AddInt(kKeyUnnamed, 3);
  CPolygonList again;
  ReadPolygonList(again, CRefData(virt->ToKWMem()), 640);
  ASSERT_EQ(again.Count(), 2);
  EXPECT_EQ(again.front().Points(), zones.front().Points());
  EXPECT_EQ(again.back().Points(), zones.back().Points());
  // The list still holds two zones from the read before; a count of 2 afterwards shows that
  // reading replaces the contents.
  ReadPixelPolygonList(again, pixels);
  ASSERT_EQ(again.Count(), 2);
  EXPECT_EQ(again.back().Points(), zones.back().Points());
  again.PopBack();
  EXPECT_EQ(again.Count(), 1);
}

TEST(Lib2xPolygon, SplitByLine) {
  const CPolygon square = Make({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  CPolygon a, b;
  square.SplitByLine(CLine2D(5, -1, 5, 20, 1e-6f), a, b);
  // The cuts are (5,0) on the first edge and (5,10) on the third. The first part keeps the
  // starting point and skips from one cut to the other; the second takes the points between them.
  EXPECT_EQ(a.Points(), (std::vector<P>{{0, 0}, {5, 0}, {5, 10}, {0, 10}}));
  EXPECT_EQ(b.Points(), (std::vector<P>{{5, 0}, {10, 0}, {10, 10}, {5, 10}}));
  EXPECT_EQ(b.changeCounter, 4);

  // A line that misses: the first part is a copy, the second empty.
  square.SplitByLine(CLine2D(50, 0, 50, 1, 1e-6f), a, b);
  EXPECT_EQ(a.Points(), square.Points());
  // The copy carries the serial along, so equal serials do not mean the same object.
  EXPECT_EQ(a.serial, square.serial);
  EXPECT_EQ(b.Count(), 0);

  // Through a vertex and across the opposite edge: three cut points, the two at the vertex
  // merged, the triangle cut into two.
  const CPolygon triangle = Make({{0, 0}, {10, 10}, {20, 0}});
  triangle.SplitByLine(CLine2D(10, -5, 10, 20, 1e-6f), a, b);
  EXPECT_EQ(a.Points(), (std::vector<P>{{0, 0}, {10, 10}, {10, 0}}));
  // The vertex (10,10) appears twice in the second part: once as the cut point and once as the
  // outline's own vertex. Code that walks the parts must accept an edge of zero length.
  EXPECT_EQ(b.Points(), (std::vector<P>{{10, 10}, {10, 10}, {20, 0}, {10, 0}}));
  CPolygon one = Make({{3, 3}});
  one.SplitByLine(CLine2D(3, 0, 3, 9, 1e-6f), a, b);
  // Both parts held points from the triangle, so an outline too small to cut also clears its
  // outputs.
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(b.Count(), 0);
}

TEST(Lib2xPolygon, JoinAndDistances) {
  const CPolygon left = Make({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  CPolygon right = Make({{15, 0}, {25, 0}, {25, 10}, {15, 10}});
  bool valid = false;
  // The facing sides are 5 pixels apart, and the result is the square, 25.
  EXPECT_EQ(MinVertexEdgeDistance(valid, left, right), 25);
  EXPECT_TRUE(valid);
  CPolygon l2 = left, r2 = right;
  // PolygonDistance needs the geometry updated first; MinVertexEdgeDistance above ran without it.
  l2.UpdateGeometry();
  r2.UpdateGeometry();
  int second = -1;
  EXPECT_EQ(PolygonDistance(valid, second, l2, r2), 25);
  EXPECT_TRUE(valid);
  bool ofB = true;
  int vertex = -1, edge = -1;
  P at;
  EXPECT_EQ(FindClosestPolygonPoints(ofB, vertex, edge, at, l2, r2), 25);
  // B's vertex (15,0) is just as near to A's right edge, so on this tie A's vertex is reported.
  EXPECT_FALSE(ofB);  // A's vertex (10, 0) on B's left edge
  EXPECT_EQ(left[vertex], (P{10, 0}));
  EXPECT_EQ(at, (P{15, 0}));
  const CPolygon line = Make({{0, 0}, {1, 1}});
  EXPECT_EQ(MinVertexEdgeDistance(valid, left, line), -1);
  EXPECT_FALSE(valid);
  EXPECT_EQ(PolygonDistance(valid, second, line, left), -1);
  EXPECT_EQ(second, 0);

  left.Join(right);
  // Every point of both outlines, bridged.
  for (const P& p : left.Points())
    EXPECT_NE(std::find(right.Points().begin(), right.Points().end(), p), right.Points().end());
  // The eight original points plus at least one more, since the bridge between the outlines
  // repeats points.
  EXPECT_GE(right.Count(), 9);
  EXPECT_EQ(right.changeCounter, right.Count());
  CPolygon small = Make({{1, 1}});
  left.Join(small);
  // Joining with a single point yields this outline alone; the point (1,1) is dropped.
  EXPECT_EQ(small.Points(), left.Points());
}

} // namespace
} // namespace ynq

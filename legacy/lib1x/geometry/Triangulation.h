#pragma once
// Interpolation of value vectors (doubles) over the image plane: incremental Delaunay insertion of
// sample points into the rectangle's two first triangles, linear interpolation over the containing
// triangle, and the rectangle's corners filled by extrapolation. No lock: one thread uses an object.
#include <cstddef>
#include <vector>

#include "legacy/lib1x/geometry/Geometry.h"

namespace NBase {

class CTriangulation {
public:
  using TValues = std::vector<double>;

  // Samples are accepted for left <= x < right, top <= y < bottom; the corners (left - 1, top - 1),
  // (right, top - 1), (right, bottom), (left - 1, bottom) enter first without values. A second Init
  // starts afresh: earlier points and triangles are dropped. Rectangles beyond +-2^29 are refused
  // (the object stays as it was), so every in-circle test is exact.
  void Init(int left, int top, int right, int bottom, int valueCount);
  // Ignored before Init, outside the accepted area and at a position already present.
  void AddPoint(const TKWPoint& p, const TValues& values);
  // Gives every point without a full value vector values extrapolated from the nearest triangle
  // whose corners all have them. False before Init, with fewer than three triangles, or when no
  // such triangle exists (the points handled so far keep their values).
  bool Finalize();
  // Empty before Init (see the class comment for the rules by position).
  TValues Estimate(const TKWPoint& p);

  bool IsInitialized() const { return initialized_; }
  struct TTriangle {
    int v[3];
  };
  const std::vector<TKWPoint>& Points() const { return points_; }
  const std::vector<TTriangle>& Triangles() const { return triangles_; }

private:
  bool HasValues(int point) const { return static_cast<int>(values_[point].size()) == valueCount_; }
  bool Complete(const TTriangle& t) const { return HasValues(t.v[0]) && HasValues(t.v[1]) && HasValues(t.v[2]); }
  TValues Interpolate(const TTriangle& t, const TKWPoint& p) const;
  void AddTriangle(int a, int b, int c);

  bool initialized_ = false;
  int valueCount_ = 0;
  int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
  std::vector<TKWPoint> points_;
  std::vector<TValues> values_;
  std::vector<TTriangle> triangles_; // in creation order
};

// The triangulation as the host export family hands it out, with the value count every sample
// carries and every estimate returns. Its static members are the exports (legacy/lib1x/api/).
class CTriangulationHost {
public:
  static CTriangulationHost* Create();
  static void Init(CTriangulationHost* h, int left, int top, int right, int bottom, int valueCount);
  static void AddPoint(CTriangulationHost* h, int x, int y, const double* values);
  static void Finalize(CTriangulationHost* h);
  static void Estimate(CTriangulationHost* h, double* out, int x, int y);
  static void Destroy(CTriangulationHost* h);

  CTriangulation triangulation;
  int valueCount = 0;
};

} // namespace NBase

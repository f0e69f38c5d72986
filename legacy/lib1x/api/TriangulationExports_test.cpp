// The triangulation through its exports, as a host binds and calls them.
#include <gtest/gtest.h>

#include <vector>

#include "legacy/lib1x/api/Lib1xHost_test.h"

namespace {

struct Tri;

class Lib1xTriangulationHost : public ::testing::Test {
protected:
  lib1xhost::Library lib;
  template <class F>
  F B(const char* name) { return lib.Bind<F>(name); }

  Tri* (*Create)() = B<Tri* (*)()>("_ZN5NBase18CTriangulationHost6CreateEv");
  void (*Init)(Tri*, int, int, int, int, int) = B<void (*)(Tri*, int, int, int, int, int)>("_ZN5NBase18CTriangulationHost4InitEPS0_iiiii");
  void (*Add)(Tri*, int, int, const double*) = B<void (*)(Tri*, int, int, const double*)>("_ZN5NBase18CTriangulationHost8AddPointEPS0_iiPKd");
  void (*Finalize)(Tri*) = B<void (*)(Tri*)>("_ZN5NBase18CTriangulationHost8FinalizeEPS0_");
  void (*Estimate)(Tri*, double*, int, int) = B<void (*)(Tri*, double*, int, int)>("_ZN5NBase18CTriangulationHost8EstimateEPS0_Pdii");
  void (*Destroy)(Tri*) = B<void (*)(Tri*)>("_ZN5NBase18CTriangulationHost7DestroyEPS0_");

  std::vector<double> At(Tri* t, int x, int y) {
    std::vector<double> out{-7, -7, -7};
    Estimate(t, out.data(), x, y);
    return out;
  }
};

TEST_F(Lib1xTriangulationHost, EstimatesByPositionAndWritesExactlyTheValueCount) {
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  Tri* t = Create();
  EXPECT_EQ(At(t, 5, 5), (std::vector<double>{-7, -7, -7})); // count 0: nothing written
  Init(t, 0, 0, 100, 100, 2);
  EXPECT_EQ(At(t, 50, 50), (std::vector<double>{0, 0, -7}));
  const double v1[] = {1, 0}, v2[] = {2, 0}, v3[] = {3, 0}, other[] = {9, 9};
  Add(t, 10, 10, v1);
  Add(t, 90, 10, v2);
  Add(t, 50, 90, v3);
  Add(t, 100, 50, other); // x = right: ignored
  Add(t, 10, 10, other);  // already there: ignored
  EXPECT_EQ(At(t, 10, 10), (std::vector<double>{1, 0, -7}));
  EXPECT_EQ(At(t, 50, 30), (std::vector<double>{1.875, 0, -7}));
  EXPECT_EQ(At(t, 500, 500), (std::vector<double>{3, 0, -7}));
  Finalize(t);
  EXPECT_EQ(At(t, 50, 30), (std::vector<double>{1.875, 0, -7}));
  Destroy(t);
  Destroy(nullptr);
}

} // namespace

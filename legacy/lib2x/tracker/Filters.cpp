/*
 * Smooths integers with a running median and grades a float along a trapezoid from 0 to 1; the two
 * share no state.
 */
#include "legacy/lib2x/tracker/Filters.h"

#include "legacy/lib2x/geometry/Geometry.h"

namespace ynq {

int CMedianFilter::Add(int v) {
  const bool filling = count < window;
  samples.push_back(v);
  ++count;
  if (filling) {
    median = v;
    return median;
  }
  // Until the window fills, samples pass through unchanged; with window 4, the fifth is ranked
  // among all five before the oldest leaves.
  std::vector<int> sorted(samples.begin(), samples.end());
  std::sort(sorted.begin(), sorted.end());
  median = sorted[sorted.size() / 2];
  samples.pop_front();
  --count;
  return median;
}

CMinMaxMembership::CMinMaxMembership(float min, float lower, float upper, float max)
    : a(min), b(lower), c(upper), d(max) {}

float CMinMaxMembership::Evaluate(float x) const {
  if (x < a || x > d)
    return 0;
  if (b <= x && x <= c)
    return 1;
  if (x < b)
    return CLine2D(a, 0, b, 1, 1e-6f).GetY(x);
  if (x < d)
    return CLine2D(c, 1, d, 0, 1e-6f).GetY(x);
  // Reached when x equals d beyond the plateau, or is NaN.
  return 0;
}

} // namespace ynq

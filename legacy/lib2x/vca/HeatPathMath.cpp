/*
 * Three independent calculations on integer points: AddLineToMap rasterises a segment through
 * AddCell, SampleBSpline weights control points with the recursive Basis, and PathDistance
 * compares two paths at matching fractions of their lengths.
 */
#include "legacy/lib2x/vca/HeatPathMath.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace ynq {

namespace {

void AddCell(uint16_t* cells, int width, int x, int y, uint16_t v) {
  uint16_t& cell = cells[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  // The sum is taken in 32 bits so it cannot wrap before the cap: 65000 + 1000 gives 65535.
  cell = static_cast<uint16_t>(std::min<uint32_t>(uint32_t(cell) + v, 65535u));
}

// Cox-de Boor: the basis of index i and order k at u over the knots.
double Basis(const std::vector<double>& t, int i, int k, double u) {
  if (k == 1)
    return t[i] <= u && u < t[i + 1] ? 1.0 : 0.0;
  double value = 0;
  // Repeated knots make these spans zero; such a term counts as 0 instead of dividing by zero.
  const double d1 = t[i + k - 1] - t[i];
  const double d2 = t[i + k] - t[i + 1];
  if (d1 != 0)
    value += (u - t[i]) / d1 * Basis(t, i, k - 1, u);
  if (d2 != 0)
    value += (t[i + k] - u) / d2 * Basis(t, i + 1, k - 1, u);
  return value;
}

} // namespace

void AddLineToMap(TCPoint<int32_t> from, TCPoint<int32_t> to, uint16_t* cells, int width, int height, uint16_t v) {
  if (cells == nullptr || width <= 0 || height <= 0)
    return;
  const int x0 = std::clamp(from.x, 0, width - 1), y0 = std::clamp(from.y, 0, height - 1);
  const int x1 = std::clamp(to.x, 0, width - 1), y1 = std::clamp(to.y, 0, height - 1);
  AddCell(cells, width, x0, y0, v);
  const int dx = x1 - x0, dy = y1 - y0;
  if (std::abs(dy) < std::abs(dx)) {
    const int step = dx > 0 ? 1 : -1;
    // The start cell is already added, so k begins one step on. Division truncates: for dx 4 and
    // dy 2, k = 1, 2, 3 gives y offsets 0, 1, 1. Equal dx and dy take the other branch.
    for (int k = step; k != dx; k += step)
      AddCell(cells, width, x0 + k, y0 + k * dy / dx, v);
  } else if (dy != 0) {
    const int step = dy > 0 ? 1 : -1;
    for (int k = step; k != dy; k += step)
      AddCell(cells, width, x0 + k * dx / dy, y0 + k, v);
  }
}

TPathPoints SampleBSpline(const TPathPoints& points, int order, int samples) {
  TPathPoints out;
  if (points.empty() || samples <= 0)
    return out;
  const int n = static_cast<int>(points.size()) - 1;
  const int k = std::clamp(order, 1, n + 1);
  std::vector<double> t(static_cast<std::size_t>(n + k + 1));
  // The first k knots are 0 and the last k are n - k + 2. Four points (n = 3) at order 3 give 0 0
  // 0 1 2 2 2.
  for (int i = 0; i <= n + k; ++i)
    t[static_cast<std::size_t>(i)] = i < k ? 0 : i <= n ? i - k + 1 : n - k + 2;
  out.reserve(static_cast<std::size_t>(samples));
  const double step = samples > 1 ? double(n - k + 2) / double(samples - 1) : 0;
  double u = 0;
  // Order-1 intervals are half-open, so every basis is 0 at the final knot. The loop therefore
  // stops one sample short and the last point is appended directly.
  for (int j = 0; j + 1 < samples; ++j, u += step) {
    double x = 0, y = 0;
    for (int i = 0; i <= n; ++i) {
      const double b = Basis(t, i, k, u);
      x += b * points[static_cast<std::size_t>(i)].x;
      y += b * points[static_cast<std::size_t>(i)].y;
    }
    out.push_back({static_cast<int32_t>(x), static_cast<int32_t>(y)});
  }
  out.push_back(points.back());
  return out;
}

int64_t PathDistance(const TPathPoints& a, const TPathPoints& b) {
  if (a.empty() || b.empty())
    return std::numeric_limits<int64_t>::max();
  auto squared = [](TCPoint<int32_t> p, TCPoint<int32_t> q) {
    const int64_t dx = int64_t(p.x) - q.x, dy = int64_t(p.y) - q.y;
    return dx * dx + dy * dy;
  };
  const int64_t na = static_cast<int64_t>(a.size()), nb = static_cast<int64_t>(b.size());
  int64_t sum = squared(a[0], b[0]);
  for (int64_t j = 1; j <= 8; ++j) {
    // Each path is indexed by its own length, so sizes may differ. Three points give indices 0
    // five times, then 1, 1, 2.
    const int64_t ia = std::max<int64_t>(j * na / 8 - 1, 0), ib = std::max<int64_t>(j * nb / 8 - 1, 0);
    sum += squared(a[static_cast<std::size_t>(ia)], b[static_cast<std::size_t>(ib)]);
  }
  return sum;
}

} // namespace ynq

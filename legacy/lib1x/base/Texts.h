#pragma once
// Small shared routines: decimal texts of integers, the registry text of a GUID, hexadecimal digits
// of a little-endian number, and least-squares line fits in 1/1024 fixed point and in double.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

namespace NBase {

std::string Int64ToString(int64_t value);
std::string IntToString(int32_t value);
// "{03020100-0504-0706-0809-0A0B0C0D0E0F}" for the bytes 0..15: the first three fields little-endian.
std::string GuidToString(const uint8_t guid[16]);
// 2 x count upper-case digits, bytes from the last to the first; no terminator is written.
void BytesToHex(char* out, const uint8_t* bytes, int count);
bool IsGuidDifferent(const uint8_t a[16], const uint8_t b[16]);

namespace detail {
// The fixed-point fit over sums already taken (x and y scaled by 1024); see GetLinearRegression.
bool FixedFit(int64_t& slope, int64_t& intercept, int64_t& residual, __int128 sxy, __int128 sxx, __int128 syy,
              int64_t mx, int64_t my, int64_t n);
} // namespace detail

// Fits y = slope x + intercept over the points [first, last) of a list of points with integer x and
// y members, in 1/1024 fixed point. Fewer than two points: slope = intercept = 0 and false; all x
// equal: false with the outputs untouched. residual is 1024 (1 - r^2).
template <class It>
bool GetLinearRegression(int64_t& slope, int64_t& intercept, int64_t& residual, It first, It last) {
  const int64_t n = static_cast<int64_t>(std::distance(first, last));
  if (n < 2) {
    slope = intercept = 0;
    return false;
  }
  // 128-bit sums: coordinates near the 32-bit limits or long lists must not overflow.
  __int128 sumX = 0, sumY = 0;
  for (It it = first; it != last; ++it) {
    sumX += static_cast<__int128>(it->x) * 1024;
    sumY += static_cast<__int128>(it->y) * 1024;
  }
  const int64_t mx = static_cast<int64_t>(sumX / n), my = static_cast<int64_t>(sumY / n);
  __int128 sxy = 0, sxx = 0, syy = 0;
  for (It it = first; it != last; ++it) {
    const __int128 dx = static_cast<__int128>(it->x) * 1024 - mx, dy = static_cast<__int128>(it->y) * 1024 - my;
    sxy += dx * dy;
    sxx += dx * dx;
    syy += dy * dy;
  }
  return detail::FixedFit(slope, intercept, residual, sxy, sxx, syy, mx, my, n);
}

template <class List>
bool GetLinearRegression(int64_t& slope, int64_t& intercept, int64_t& residual, const List& points) {
  return GetLinearRegression(slope, intercept, residual, std::begin(points), std::end(points));
}

// The same fit in double precision: all x within 1e-6 of each other gives false.
template <class It>
bool GetLinearRegressionD(double& slope, double& intercept, double& residual, It first, It last) {
  const auto n = static_cast<double>(std::distance(first, last));
  if (n < 2) {
    slope = intercept = 0;
    return false;
  }
  double sumX = 0, sumY = 0;
  for (It it = first; it != last; ++it) {
    sumX += it->x;
    sumY += it->y;
  }
  const double mx = sumX / n, my = sumY / n;
  double sxy = 0, sxx = 0, syy = 0;
  for (It it = first; it != last; ++it) {
    const double dx = it->x - mx, dy = it->y - my;
    sxy += dx * dy;
    sxx += dx * dx;
    syy += dy * dy;
  }
  if (std::fabs(sxx) < 1e-6)
    return false;
  slope = sxy / sxx;
  intercept = my - slope * mx;
  residual = std::fabs(syy) < 1e-6 ? 0.0 : 1.0 - slope * (sxy / n) / (syy / n);
  return true;
}

template <class List>
bool GetLinearRegressionD(double& slope, double& intercept, double& residual, const List& points) {
  return GetLinearRegressionD(slope, intercept, residual, std::begin(points), std::end(points));
}

} // namespace NBase

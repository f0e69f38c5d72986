/*
 * Shrinks or enlarges gray planes with integer arithmetic. ResampleGray works out the target size,
 * allocates or checks the target, then copies, hands power-of-two reductions to ScaleDownGray, or
 * picks single pixels.
 */
#include "legacy/lib2x/image/ScaleDown.h"

#include <cstring>

namespace ynq {
namespace {

// An empty result fits anywhere, even a target without pixels.
bool Fits(const TCImageView<TTGray>& target, int64_t dx, int64_t dy) {
  return dx == 0 || dy == 0 || (target.ptr && target.dx >= dx && target.dy >= dy);
}

} // namespace

bool ScaleDownGray(const TCImageView<TTGray>& target, const TCImageView<TTGray>& source, int k) {
  // A power of two shares no bit with its predecessor: 8 & 7 = 0, but 6 & 5 = 4. The limit of 128
  // keeps the sum at most 128 * 128 * 255 = 4177920, well inside an int.
  if (k < 2 || k > 128 || (k & (k - 1)) != 0)
    return false;
  const int dx = source.dx / k;
  const int dy = source.dy / k;
  if (!Fits(target, dx, dy))
    return false;
  const int area = k * k;
  for (int y = 0; y < dy; ++y) {
    TTGray* out = target.Row(y);
    for (int x = 0; x < dx; ++x) {
      int sum = 0;
      for (int j = 0; j < k; ++j) {
        const TTGray* in = source.Row(y * k + j) + x * k;
        for (int i = 0; i < k; ++i)
          sum += in[i].y;
      }
      out[x].y = static_cast<uint8_t>((sum + area / 2) / area);
    }
  }
  return true;
}

bool ResampleGray(int factor, TCImageView<TTGray>& target, const TCImageView<TTGray>& source, bool allocate) {
  if (factor == 0 || factor == -1)
    factor = 1;
  // Widening before the negation keeps the smallest int from overflowing.
  const int64_t k = factor > 0 ? factor : -int64_t{factor};
  const int64_t dx = factor > 0 ? source.dx * k : source.dx / k;
  const int64_t dy = factor > 0 ? source.dy * k : source.dy / k;
  if (dx > INT32_MAX || dy > INT32_MAX)
    return false;
  if (allocate)
    target.Create(static_cast<int32_t>(dx), static_cast<int32_t>(dy));
  if (!Fits(target, dx, dy))
    return false;
  if (factor == 1) {
    for (int y = 0; y < dy; ++y)
      std::memcpy(target.Row(y), source.Row(y), static_cast<size_t>(dx));
    return true;
  }
  if (factor < 0 && k <= 128 && (k & (k - 1)) == 0)
    return ScaleDownGray(target, source, static_cast<int>(k));
  // Factor -3 reads source column 9 for x = 3; factor 2 reads column 2 for x = 5.
  for (int y = 0; y < dy; ++y) {
    TTGray* out = target.Row(y);
    for (int x = 0; x < dx; ++x)
      out[x] = factor < 0 ? source.At(static_cast<int32_t>(x * k), static_cast<int32_t>(y * k))
                          : source.At(static_cast<int32_t>(x / k), static_cast<int32_t>(y / k));
  }
  return true;
}

} // namespace ynq

/*
 * Collects points into blobs that live across frames. Between BeginFrame and EndFrame each point
 * extends the first blob it is near or starts a new one, and EndFrame drops the blobs that got
 * none. Nearness is judged by the centred extent, which grows more slowly than the exact bounds.
 */
#include "legacy/lib1x/detectors/appear/BlobList.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace NBase {

bool TBlob::IsNear(int32_t x, int32_t y) const {
  const int32_t hw = extentWidth / 2, hh = extentHeight / 2;
  const int64_t l = int64_t{centerX} - hw, r = int64_t{centerX} + hw, t = int64_t{centerY} - hh, b = int64_t{centerY} + hh;
  const bool inX = l < x && x < r, inY = t < y && y < b;
  if (inX && inY)
    return true;
  // A new blob at 100 with extent 4 spans 98 to 102, so y = 116 is 14 away and joins at distance
  // 15, while 117 does not.
  if (inX)
    return std::min(std::llabs(t - y), std::llabs(b - y)) < joinDistance;
  if (inY)
    return std::min(std::llabs(l - x), std::llabs(r - x)) < joinDistance;
  const int64_t dx = x - (std::llabs(x - l) < std::llabs(x - r) ? l : r);
  const int64_t dy = y - (std::llabs(y - t) < std::llabs(y - b) ? t : b);
  return static_cast<float>(joinDistance) > std::sqrt(static_cast<float>(dx * dx + dy * dy));
}

void TBlob::Extend(int32_t x, int32_t y) {
  touched = true;
  if (x > right)
    right = x, rightY = y;
  if (x < left)
    left = x, leftY = y;
  if (y < top)
    top = y, topX = x;
  if (y > bottom)
    bottom = y, bottomX = x;
  centerX = (left + right) / 2;
  centerY = (top + bottom) / 2;
  // From 100 to 110 the centre becomes 105 and the width goes 4, 6, 8, 9.
  if (x < centerX - extentWidth / 2 || x > centerX + extentWidth / 2)
    extentWidth += std::abs(x - centerX) / 2;
  if (y < centerY - extentHeight / 2 || y > centerY + extentHeight / 2)
    extentHeight += std::abs(y - centerY) / 2;
  if (left < centerX - extentWidth / 2)
    extentWidth += centerX - extentWidth / 2 - left;
  if (centerX + extentWidth / 2 < right)
    extentWidth += right - centerX - extentWidth / 2;
  if (top < centerY - extentHeight / 2)
    extentHeight += centerY - extentHeight / 2 - top;
  if (centerY + extentHeight / 2 < bottom)
    extentHeight += bottom - centerY - extentHeight / 2;
}

void CBlobList::BeginFrame() {
  for (TBlob& blob : blobs_)
    blob.touched = false;
}

void CBlobList::AddPoint(int32_t x, int32_t y, int64_t timeMs) {
  // List order decides when a point is near several blobs.
  for (TBlob& blob : blobs_)
    if (blob.IsNear(x, y)) {
      blob.Extend(x, y);
      return;
    }
  TBlob blob;
  blob.topX = blob.bottomX = blob.left = blob.right = blob.centerX = x;
  blob.top = blob.bottom = blob.leftY = blob.rightY = blob.centerY = y;
  blob.extentWidth = blob.extentHeight = kInitialExtent;
  blob.joinDistance = joinDistance;
  blob.touched = true;
  blob.created = timeMs;
  blobs_.push_back(blob);
}

void CBlobList::EndFrame() {
  for (size_t i = 0; i < blobs_.size();) {
    if (blobs_[i].touched) {
      ++i;
      continue;
    }
    // The last blob fills the gap, so i stays put to check it; the order is not kept.
    blobs_[i] = blobs_.back();
    blobs_.pop_back();
  }
}

} // namespace NBase

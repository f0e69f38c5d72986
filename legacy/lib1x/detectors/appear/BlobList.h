#pragma once
// Blobs of the appear detector: candidate points of one frame grouped by nearness. A point joins
// the first blob it is near (inside its extent, or within the join distance of it); a blob that
// gets no point in a frame is dropped at the frame's end.
#include <cstdint>
#include <vector>

namespace NBase {

struct TBlob {
  int32_t topX = 0, top = 0;
  int32_t bottomX = 0, bottom = 0;
  int32_t left = 0, leftY = 0;
  int32_t right = 0, rightY = 0;
  int32_t centerX = 0, centerY = 0;
  int32_t extentWidth = 0, extentHeight = 0;
  int32_t joinDistance = 0;
  bool touched = false;
  int64_t created = 0; // ms of the detector's clock

  bool IsNear(int32_t x, int32_t y) const;
  void Extend(int32_t x, int32_t y);
  int64_t ExtentArea() const { return int64_t{extentWidth} * extentHeight; }
};

class CBlobList {
public:
  static constexpr int32_t kJoinDistance = 15;
  static constexpr int32_t kInitialExtent = 4;

  void BeginFrame();
  void AddPoint(int32_t x, int32_t y, int64_t timeMs);
  void EndFrame();
  void Clear() { blobs_.clear(); }

  const std::vector<TBlob>& Blobs() const { return blobs_; }
  int32_t joinDistance = kJoinDistance;

private:
  std::vector<TBlob> blobs_;
};

} // namespace NBase

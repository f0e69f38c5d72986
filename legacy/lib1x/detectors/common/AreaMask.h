#pragma once
// User-drawn areas as per-row pixel spans of one frame size, painted into byte masks; and the
// square dilation of byte masks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "legacy/lib1x/geometry/Polygon.h"

namespace NBase {

class CKWData;

struct TMaskSpan {
  int32_t first = 0, last = 0; // columns, both covered when painted
};

struct TMaskRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive
};

class CAreaMask {
public:
  // Points an area keeps; the rest are dropped, so a hostile area costs bounded time.
  static constexpr int kMaxAreaPoints = 1024;

  // From an "Areas" tree in virtual coordinates (16384 units span the width, on both axes).
  // ERange (VirtualCoordinates_Impl 15) for a width below 1 when a point is converted.
  void BuildFromVirtualAreas(int32_t height, int32_t width, const CKWData& areas);
  void BuildFromPolygons(int32_t height, int32_t width, const TPolygonList& polygons);
  TMaskRect GetBoundingRect() const { return rect_; }
  const std::vector<TMaskSpan>& Row(int y) const { return rows_[static_cast<size_t>(y)]; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }

  // Clears width x height samples of the image (row stride in bytes), then paints the spans.
  void PaintTo(uint8_t* image, int stride, uint8_t value) const;
  // The bounding rectangle's spans, moved so its corner lands on the offset; nothing is cleared.
  // Rows and columns outside the image's dx x dy samples are left alone.
  void PaintCropped(uint8_t* image, int stride, int dx, int dy, uint8_t value, TKWPoint offset) const;

private:
  void Build(int32_t height, int32_t width, const std::vector<std::vector<TKWPoint>>& areas, bool anyPoint);

  std::vector<std::vector<TMaskSpan>> rows_;
  int32_t height_ = 0, width_ = 0;
  TMaskRect rect_;
};

// Appends the area of the whole frame, its corners in virtual coordinates: (0, 0), (16384, 0),
// (16384, Hv), (0, Hv), Hv = (height x 16384 + width / 2) / width. ERange (VirtualCoordinates_Impl 8)
// for a width below 1.
void AppendWholeFrameArea(CKWData& areas, int32_t width, int32_t height);

// Dilation of the non-zero samples of a width x height byte image by a (2 radius + 1) square;
// every covered sample becomes 255.
void DilateMask(uint8_t* image, int width, int height, int stride, int32_t radius);

} // namespace NBase

/*
 * Relabels one region of a label image and gathers its colour statistics. SamplePrimitiveColors
 * floods the region with the new label, has DropBackgroundPixels clear the pixels that look like
 * the background, and only then counts colours and, in mode 1, shadows, so cleared pixels no
 * longer carry the label being counted.
 */
#include "legacy/lib2x/tracker/PrimitiveColors.h"

#include <algorithm>
#include <cstdlib>

namespace ynq {

// The box is inclusive, hence the + 1, and is clipped to the smallest of the three images. A
// difference of 24 clears the pixel, 25 keeps it.
void DropBackgroundPixels(const TIntRect& box, TCImageView<TTGray>& labels, const TCImageView<TTGray>& background,
                          const TCImageView<TTGray>& luminance, int label) {
  const int x0 = std::max(box.x0, 0), y0 = std::max(box.y0, 0);
  const int x1 = std::min({box.x1 + 1, labels.dx, background.dx, luminance.dx});
  const int y1 = std::min({box.y1 + 1, labels.dy, background.dy, luminance.dy});
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      TTGray& l = labels.At(x, y);
      if (l.y == label && std::abs(int(background.At(x, y).y) - int(luminance.At(x, y).y)) < 25)
        l.y = 0;
    }
}

void SamplePrimitiveColors(TShadowCounts& shadow, TColorStats& stats, const CPolygon& region, int label,
                           const TCImageView<TTGray>& y, const TCImageView<TTGray>& u, const TCImageView<TTGray>& v,
                           TCArray<TPtrPoint, 1>& queue, const TCImageView<TTGray>& background, int shadowMode,
                           TCImageView<TTGray>& labels) {
  // Labels are stored in 8 bits, where 256 would wrap to 0. The early returns leave stats and
  // shadow untouched.
  if (region.Count() == 0 || labels.ptr == nullptr || label <= 0 || label > 255)
    return;
  // The seed is the pixel right of the polygon's first point.
  const int sx = region[0].x + 1, sy = region[0].y;
  if (sx < 0 || sy < 0 || sx >= labels.dx || sy >= labels.dy)
    return;
  const uint8_t start = labels.At(sx, sy).y;
  // A fill with the value the region already holds would take its own pixels for ever.
  if (start == 0 || start == label)
    return;
  queue.SetSize(0);
  const int needed = labels.dx * labels.dy;
  if (queue.GetCapacity() < needed)
    queue.Reserve(needed);
  CFloodFill fill;
  fill.image = &labels;
  fill.stride = labels.stride;
  fill.fill_value = static_cast<uint8_t>(label);
  fill.queue = &queue;
  fill.tolerance = 0;
  fill.Begin(sx, sy);
  int px = 0, py = 0;
  while (!fill.Done())
    fill.StepWithoutBox(px, py);
  const TIntRect box{region.left, region.top, region.right, region.bottom};
  DropBackgroundPixels(box, labels, background, y, label);
  // The + 1 makes these ends exclusive; DropBackgroundPixels adds its own.
  AccumulateColorStats(stats, y, u, v, labels, label, region.left, region.top, region.right + 1, region.bottom + 1);
  if (shadowMode == 1)
    CountShadowPixels(TIntRect{region.left, region.top, region.right + 1, region.bottom + 1}, shadow, y, background,
                      labels, label);
}

} // namespace ynq

/*
 * Counts how many of a figure's pixels are darker or clearly brighter than the background, then
 * turns the shares into a class. CountShadowPixels adds to the counts it is given without clearing
 * them, so several boxes can be summed before ClassifyShadow is called.
 */
#include "legacy/lib2x/tracker/Shadow.h"

#include <algorithm>

#include "legacy/lib2x/tracker/DrawLogMsg.h"

namespace ynq {

const char* ShadowClassName(int verdict) {
  switch (verdict) {
  case kShadowShadow:
    return "Shadow";
  case kShadowReflection:
    return "Reflection";
  case kShadowBeamReflection:
    return "BeamReflection";
  default:
    return "Object";
  }
}

void CountShadowPixels(const TIntRect& box, TShadowCounts& counts, const TCImageView<TTGray>& image,
                       const TCImageView<TTGray>& background, const TCImageView<TTGray>& labels, int label) {
  const int x0 = std::max(box.x0, 0), y0 = std::max(box.y0, 0);
  const int x1 = std::min({box.x1, image.dx, background.dx, labels.dx});
  const int y1 = std::min({box.y1, image.dy, background.dy, labels.dy});
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      if (labels.At(x, y).y != label)
        continue;
      const int d = int(image.At(x, y).y) - int(background.At(x, y).y);
      // Differences of 0 to 5 stay out of total as well, so they do not lower either share. Over a
      // background of 100, a 99 is dark, 105 is skipped and 106 is light.
      if (d < 0) {
        ++counts.dark;
        ++counts.total;
      } else if (d > 5) {
        ++counts.light;
        ++counts.total;
      }
    }
}

void ClassifyShadow(const TShadowCounts& counts, int& verdict, CDrawLogMsg& log) {
  // Returning here keeps the shares below from dividing by zero.
  if (counts.total <= 0) {
    verdict = kShadowObject;
    if (log.IsEnabled()) {
      log.Printf("%s", ShadowClassName(verdict));
      log.Printf("  all pix = 0");
    }
    return;
  }
  const double dark = counts.dark * 100.0 / counts.total, light = counts.light * 100.0 / counts.total;
  // In effect every counted pixel must agree: one light pixel among 50000 leaves 99.998 % dark,
  // which is an Object.
  verdict = dark >= 99.999 ? kShadowShadow : light >= 99.999 ? kShadowReflection : kShadowObject;
  if (log.IsEnabled()) {
    log.Printf("%s", ShadowClassName(verdict));
    log.Printf("  dark: %3.3f %%", dark);
    log.Printf("  light:%3.3f %%", light);
  }
}

} // namespace ynq

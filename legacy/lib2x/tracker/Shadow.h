#pragma once
// Shadow and reflection classes of a figure: pixels darker than the background count as dark,
// pixels more than 5 levels brighter as light; a figure all dark is a shadow, all light a
// reflection.
#include "legacy/lib2x/geometry/Geometry.h"
#include "legacy/lib2x/image/KWImage2x.h"

namespace ynq {

class CDrawLogMsg;

enum TShadowClass { kShadowObject = 0, kShadowShadow = 1, kShadowReflection = 2, kShadowBeamReflection = 3 };
// "Object", "Shadow", "Reflection", "BeamReflection"; "Object" for any other value.
const char* ShadowClassName(int verdict);

struct TShadowCounts {
  int dark = 0, light = 0, total = 0;
};

// Adds the pixels of `label` inside the box (x0, y0 inclusive, x1, y1 exclusive; cut to the
// three images).
void CountShadowPixels(const TIntRect& box, TShadowCounts& counts, const TCImageView<TTGray>& image,
                       const TCImageView<TTGray>& background, const TCImageView<TTGray>& labels, int label);
void ClassifyShadow(const TShadowCounts& counts, int& verdict, CDrawLogMsg& log);

} // namespace ynq

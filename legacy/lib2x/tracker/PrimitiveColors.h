#pragma once
// Colour sampling of one primitive: its connected region of the frame's foreground image takes
// the primitive's label, the pixels that look like the background (luminance within 24 levels of
// it) are dropped from the region, and the rest are counted into the figure's colour statistics
// and, with shadow sampling on, into its dark and light pixel counts.
#include "legacy/lib2x/base/Array.h"
#include "legacy/lib2x/geometry/Polygon.h"
#include "legacy/lib2x/image/FloodFill.h"
#include "legacy/lib2x/image/KWImage2x.h"
#include "legacy/lib2x/tracker/RecColor.h"
#include "legacy/lib2x/tracker/Shadow.h"

namespace ynq {

// Every pixel of the box (left, top, right, bottom inclusive, cut to the images) labelled `label`
// whose background differs from its luminance by less than 25 is unlabelled (set to 0).
void DropBackgroundPixels(const TIntRect& box, TCImageView<TTGray>& labels, const TCImageView<TTGray>& background,
                          const TCImageView<TTGray>& luminance, int label);

// The region starts at the pixel right of the primitive's first outline point; a region whose
// start pixel is unlabelled, or already holds `label` (sampled before), is skipped. `label` must
// differ from the foreground image's own value.
void SamplePrimitiveColors(TShadowCounts& shadow, TColorStats& stats, const CPolygon& region, int label,
                           const TCImageView<TTGray>& y, const TCImageView<TTGray>& u, const TCImageView<TTGray>& v,
                           TCArray<TPtrPoint, 1>& queue, const TCImageView<TTGray>& background, int shadowMode,
                           TCImageView<TTGray>& labels);

} // namespace ynq

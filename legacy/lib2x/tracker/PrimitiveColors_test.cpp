#include "legacy/lib2x/tracker/PrimitiveColors.h"

#include <gtest/gtest.h>

namespace ynq {
namespace {

// A 20 x 10 frame over a flat background of 103: a foreground region (value 1) at x 4..9, y 2..6
// whose pixels are red in the colour table (luminance 128, 25 above the background), one of them
// only 24 above, one pixel of another region (7) inside its box, and a second region at x 15..19
// that touches the right edge.
struct TFrame {
  TCImageView<TTGray> y, u, v, background, labels;
  CPolygon region;
  TFrame() {
    for (TCImageView<TTGray>* image : {&y, &u, &v, &background, &labels})
      image->Create(20, 10);
    for (int row = 0; row < 10; ++row)
      for (int x = 0; x < 20; ++x) {
        background.At(x, row).y = 103;
        y.At(x, row).y = 103;
        u.At(x, row).y = 128;
        v.At(x, row).y = 128;
        labels.At(x, row).y = 0;
      }
    for (int row = 2; row <= 6; ++row)
      for (int x = 4; x <= 9; ++x) {
        labels.At(x, row).y = 1;
        y.At(x, row).y = 128;
        v.At(x, row).y = 248;
      }
    y.At(6, 4).y = 127;    // 24 above the background: looks like it
    labels.At(8, 5).y = 7; // another region's pixel
    for (int row = 2; row <= 6; ++row)
      for (int x = 15; x < 20; ++x)
        labels.At(x, row).y = 1;
    region.SetRect(4, 2, 9, 6);
    region.UpdateGeometry();
  }
  int Count(int label) const {
    int n = 0;
    for (int row = 0; row < 10; ++row)
      for (int x = 0; x < 20; ++x)
        n += labels.At(x, row).y == label;
    return n;
  }
};

TEST(Lib2xPrimitiveColors, TheRegionTakesItsLabelWithoutBackgroundLikePixelsAndCountsItsColours) {
  TFrame f;
  TShadowCounts shadow;
  TColorStats stats;
  TCArray<TPtrPoint, 1> queue;
  SamplePrimitiveColors(shadow, stats, f.region, 2, f.y, f.u, f.v, queue, f.background, 1, f.labels);
  EXPECT_EQ(f.labels.At(6, 4).y, 0);  // dropped at 24
  EXPECT_EQ(f.labels.At(5, 4).y, 2);  // kept at 25
  EXPECT_EQ(f.labels.At(8, 5).y, 7);  // another label: neither changed nor counted
  EXPECT_EQ(f.Count(2), 30 - 2);
  EXPECT_EQ(f.Count(1), 25);          // the other region is not reached
  EXPECT_EQ(stats.total, 28);
  EXPECT_EQ(stats.counts[0], 28);     // red
  EXPECT_EQ(shadow.light, 28);
  EXPECT_EQ(shadow.dark, 0);

  // Shadow counting off; sampling the same region again is skipped, not filled for ever.
  TShadowCounts none;
  SamplePrimitiveColors(none, stats, f.region, 2, f.y, f.u, f.v, queue, f.background, 0, f.labels);
  EXPECT_EQ(stats.total, 28);
  EXPECT_EQ(none.total, 0);
}

TEST(Lib2xPrimitiveColors, ARegionWithoutALabelledStartPixelIsSkipped) {
  TFrame f;
  TShadowCounts shadow;
  TColorStats stats;
  TCArray<TPtrPoint, 1> queue;
  CPolygon atEdge; // first point on the right edge: no pixel right of it
  atEdge.AddPoint(19, 2), atEdge.AddPoint(15, 2), atEdge.AddPoint(15, 6);
  atEdge.UpdateGeometry();
  CPolygon outside; // starts over an unlabelled pixel
  outside.AddPoint(0, 0), outside.AddPoint(3, 0), outside.AddPoint(3, 3);
  outside.UpdateGeometry();
  const CPolygon empty;
  const CPolygon* regions[] = {&atEdge, &outside, &empty};
  for (const CPolygon* region : regions)
    SamplePrimitiveColors(shadow, stats, *region, 3, f.y, f.u, f.v, queue, f.background, 1, f.labels);
  EXPECT_EQ(stats.total, 0);
  EXPECT_EQ(shadow.total, 0);
  EXPECT_EQ(f.Count(3), 0);
  EXPECT_EQ(f.Count(1), 30 - 1 + 25);
}

} // namespace
} // namespace ynq

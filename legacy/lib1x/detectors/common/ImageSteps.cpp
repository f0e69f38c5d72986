/*
 * Runs per-pixel steps over frames: histograms, table lookups, 3x3 gradients and a chain that
 * prepares a frame for edge detection. The templates take the bytes per sample, so one loop serves
 * gray images and the first byte of YUV samples. Table lookups change the frame in place, while
 * gradients go to a separate output image. SmoothedEqualizedLuma converts, equalises and blurs in
 * that order and returns a view of the blur background's own read-out buffer.
 */
#include "legacy/lib1x/detectors/common/ImageSteps.h"

#include "legacy/lib1x/detectors/common/BlurBackground.h"
#include "legacy/lib1x/detectors/common/DiagnosticImages.h"

#include <algorithm>
#include <cstdlib>

#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/detectors/common/BlurBackground.h"
#include "legacy/lib1x/detectors/common/DiagnosticImages.h"

namespace NBase {

namespace {

template <int Bytes>
const uint8_t* SampleRow(const TKWSampleArray& a, int y) {
  return a.ptr + static_cast<intptr_t>(y) * a.stride * Bytes;
}

template <int Bytes>
void Count(const TKWSampleArray& frame, CHistogram& histogram, const TKWSampleArray* mask) {
  if (histogram.GetSize() == 0)
    histogram.SetSize(256);
  histogram.Clear();
  // Counting goes into a full table of 256 first, so any byte is a valid index however few bins
  // the histogram has; the folding into the last bin happens once at the end.
  int64_t counts[256] = {};
  for (int y = 0; y < frame.dy; ++y) {
    const uint8_t* in = SampleRow<Bytes>(frame, y);
    if (mask == nullptr) {
      for (int x = 0; x < frame.dx; ++x)
        ++counts[in[Bytes * x]];
      continue;
    }
    const uint8_t* m = SampleRow<1>(*mask, y);
    // Adds 0 or 1 instead of branching; a mask value of 255 weighs no more than 1.
    for (int x = 0; x < frame.dx; ++x)
      counts[in[Bytes * x]] += m[x] != 0;
  }
  const int last = histogram.GetSize() - 1;
  // With 16 bins, for example, the counts of 15 to 255 all end up in bin 15.
  for (int v = 0; v < 256; ++v)
    histogram[std::min(v, last)] += static_cast<int32_t>(counts[v]);
  histogram.total = frame.dx * frame.dy;
}

template <int Bytes>
void Apply(const TKWSampleArray& frame, const CIntensityDiagram& lut) {
  if (lut.GetSize() != 256)
    throw ERange(TSourceLocation::At("Histogram_Impl", 8));
  // The entries are cut to bytes once here, so the pixel loop is a plain byte lookup; an entry of
  // 300 becomes 44.
  uint8_t table[256];
  for (int v = 0; v < 256; ++v)
    table[v] = static_cast<uint8_t>(lut[v]);
  for (int y = 0; y < frame.dy; ++y) {
    uint8_t* p = frame.ptr + static_cast<intptr_t>(y) * frame.stride * Bytes;
    for (int x = 0; x < frame.dx; ++x)
      p[Bytes * x] = table[p[Bytes * x]];
  }
}

// Signed gradients at an eighth of the Sobel sums, before they are packed into bytes.
struct TGradient {
  int gx, gy, magnitude;
};

// The 3x3 sums around column x of the three rows; floor or truncation of (s + 4) / 8. Inlined into
// the row loop, which the compiler then runs over several columns at once.
template <int Bytes, bool Floor>
[[gnu::always_inline]] inline TGradient GradientAt(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int x) {
  // Reads columns x - 1 to x + 1 of all three rows, so x must be an interior column; the loop
  // bounds in EdgePass see to that.
  auto p = [x](const uint8_t* row, int dx) { return static_cast<int>(row[Bytes * (x + dx)]); };
  // The weights are 1, 2, 1, so a sum lies within -1020..1020 and the scaled gradient reaches 128
  // at most.
  const int sx = 2 * (p(mid, 1) - p(mid, -1)) + p(up, 1) + p(down, 1) - p(up, -1) - p(down, -1);
  const int sy = 2 * (p(down, 0) - p(up, 0)) + p(down, -1) + p(down, 1) - p(up, -1) - p(up, 1);
  // The two roundings differ for some negative sums: s = -14 gives -10, which is -2 shifted and -1
  // divided.
  const int gx = Floor ? (sx + 4) >> 3 : (sx + 4) / 8;
  const int gy = Floor ? (sy + 4) >> 3 : (sy + 4) / 8;
  const int ax = std::abs(gx), ay = std::abs(gy);
  return {gx, gy, std::min(255, (ax + ay + std::max(ax, ay)) / 2)};
}

// The first byte rises from 128 in steps of 3 and saturates: magnitude 42 gives 254, and 43 would
// already give 257. The gradients are stored offset by 128; the clamp is needed because a gradient
// of 128 would become 256.
[[gnu::always_inline]] inline TEdgeSample EdgeSample(const TGradient& g) {
  return {static_cast<uint8_t>(g.magnitude < 43 ? 3 * g.magnitude + 128 : 255), static_cast<uint8_t>(std::clamp(g.gx + 128, 0, 255)),
          static_cast<uint8_t>(std::clamp(g.gy + 128, 0, 255)), static_cast<uint8_t>(g.magnitude)};
}

template <int Bytes, bool Floor, class T, class Store>
void EdgePass(const TKWSampleArray& in, TCWorkImage<T>& out, Store store) {
  out.Resize(in.dx, in.dy);
  // Written as y + 1 < dy, so an image with fewer than three rows or columns simply has no
  // interior. Samples on the outer edge keep whatever the output buffer held.
  for (int y = 1; y + 1 < in.dy; ++y) {
    const uint8_t *up = SampleRow<Bytes>(in, y - 1), *mid = SampleRow<Bytes>(in, y), *down = SampleRow<Bytes>(in, y + 1);
    T* o = out.Row(y);
    for (int x = 1; x + 1 < in.dx; ++x)
      o[x] = store(GradientAt<Bytes, Floor>(up, mid, down, x));
  }
}

} // namespace

void LumaHistogram(const TKWSampleArray& yuv, CHistogram& histogram) {
  Count<4>(yuv, histogram, nullptr);
}

void MaskedGrayHistogram(const TKWSampleArray& gray, CHistogram& histogram, const TKWSampleArray& mask) {
  // A mask without pixels passes only when the gray image has none either, as the count would
  // otherwise read through a null pointer.
  if (mask.dx != gray.dx || mask.dy != gray.dy || (mask.ptr == nullptr && gray.dx > 0 && gray.dy > 0))
    throw ERange(TSourceLocation::At("Histogram_Impl", 30), "histogram mask of another size");
  Count<1>(gray, histogram, &mask);
}

void ApplyLumaLUT(const TKWSampleArray& yuv, const CIntensityDiagram& lut) {
  Apply<4>(yuv, lut);
}

void ApplyGrayLUT(const TKWSampleArray& gray, const CIntensityDiagram& lut) {
  Apply<1>(gray, lut);
}

void EqualizeLuma(const TKWSampleArray& yuv, int strength) {
  CHistogram histogram;
  CIntensityDiagram lut;
  LumaHistogram(yuv, histogram);
  MakeEqualizeLUT(strength, histogram, lut);
  // ApplyLumaLUT throws for a table of any size but 256, so a table that MakeEqualizeLUT left at
  // another size means the frame stays as it is, as does a frame without pixels.
  if (lut.GetSize() == 256 && histogram.total != 0)
    ApplyLumaLUT(yuv, lut);
}

void GrayEdgeMagnitude(const TKWSampleArray& gray, TCWorkImage<uint8_t>& out) {
  EdgePass<1, true>(gray, out, [](const TGradient& g) { return static_cast<uint8_t>(g.magnitude); });
}

void GrayEdgeImage(const TKWSampleArray& gray, TCWorkImage<TEdgeSample>& out) {
  EdgePass<1, true>(gray, out, [](const TGradient& g) { return EdgeSample(g); });
}

void LumaEdgeImage(const TKWSampleArray& yuv, TCWorkImage<TEdgeSample>& out, bool border) {
  EdgePass<4, false>(yuv, out, [](const TGradient& g) { return EdgeSample(g); });
  if (!border)
    return;
  // Zero gradient in both directions, but with a first byte of 0, where EdgeSample gives 128 for a
  // flat pixel.
  const TEdgeSample flat{0, 128, 128, 0};
  const int w = out.Width(), h = out.Height();
  for (int y = 0; y < h; ++y) {
    TEdgeSample* row = out.Row(y);
    // With four rows or fewer this holds for every row.
    if (y < 2 || y >= h - 2) {
      std::fill(row, row + w, flat);
      continue;
    }
    // Limited to the width, so a one-column image writes just its single sample; at widths 2 and 3
    // the left and right writes overlap harmlessly.
    for (int x = 0; x < std::min(2, w); ++x)
      row[x] = row[w - 1 - x] = flat;
  }
}

TKWSampleArray SmoothedEqualizedLuma(const CKWImage& frame, CKWImage& copy, int strength, CBlurBackground& blur,
                                     CDiagnosticImages& diagnostics) {
  CKWImage::ConvertOrCopy(copy, pfYUV, frame);
  const TKWSampleArray yuv = copy.Checked().View();
  // The clear methods do not look at the flag, so this test is what keeps earlier diagnostics when
  // it is off. The first copy has to be taken here, because equalising overwrites `copy` in place.
  if (diagnostics.enabled) {
    diagnostics.ClearImages();
    diagnostics.ClearValues();
    diagnostics.AddImage(copy, "converted yuv input");
  }
  EqualizeLuma(yuv, strength);
  // Each call blends one more frame into the background, so calling this twice for the same frame
  // would weight it twice.
  blur.AddLuma(yuv);
  const TKWSampleArray smooth = blur.GetBck8Image();
  diagnostics.AddImage(copy, "yuv equalized");
  diagnostics.AddGrayImage(smooth, "gray motion_blur equalized");
  return smooth;
}

} // namespace NBase

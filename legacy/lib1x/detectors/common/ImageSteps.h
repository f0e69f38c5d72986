#pragma once
// Frame steps the 1.x edge-based detectors share: luma and masked gray histograms, table lookups,
// and the 3x3 gradient images. Gray inputs have one-byte samples, YUV inputs four (Y first).
#include <cstdint>

#include "legacy/lib1x/detectors/common/WorkImage.h"
#include "legacy/lib1x/geometry/Histogram.h"
#include "legacy/lib1x/image/KWImage1x.h"

namespace NBase {

class CBlurBackground;
class CDiagnosticImages;

// Clears the histogram (256 bins when it has none) and counts every Y byte, values beyond the last
// bin into the last; the total becomes width x height.
void LumaHistogram(const TKWSampleArray& yuv, CHistogram& histogram);
// The same over the gray samples whose mask sample is non-zero (the mask of the frame's size); the
// total is still width x height. ERange (Histogram_Impl 30) for a mask of another size.
void MaskedGrayHistogram(const TKWSampleArray& gray, CHistogram& histogram, const TKWSampleArray& mask);
// Each Y (gray) value v becomes the low byte of lut[v]. ERange (Histogram_Impl 8) unless the lut
// has 256 entries; nothing changes then.
void ApplyLumaLUT(const TKWSampleArray& yuv, const CIntensityDiagram& lut);
void ApplyGrayLUT(const TKWSampleArray& gray, const CIntensityDiagram& lut);
// A histogram of the Y bytes equalised at strength percent into the frame.
void EqualizeLuma(const TKWSampleArray& yuv, int strength);

// Gradients of the interior pixels (the outermost row and column on each side are not written;
// the output takes the input's size): s = the 3x3 Sobel sums, g = (s + 4) / 8 rounded down (Gray*)
// or toward zero (Luma), magnitude = min(255, (|gx| + |gy| + max(|gx|, |gy|)) / 2).
void GrayEdgeMagnitude(const TKWSampleArray& gray, TCWorkImage<uint8_t>& out);
void GrayEdgeImage(const TKWSampleArray& gray, TCWorkImage<TEdgeSample>& out);
// With border set the two outermost rows and columns on every side become {0, 128, 128, 0}.
void LumaEdgeImage(const TKWSampleArray& yuv, TCWorkImage<TEdgeSample>& out, bool border);

// What the edge-watching detectors look at: the frame copied into `copy` (the frame's own pixels,
// which other detectors share, are never changed), its luma equalised at `strength` percent, added
// to the blur background and read out. With diagnostics on they are cleared first and then hold
// "converted yuv input", "yuv equalized" and "gray motion_blur equalized".
TKWSampleArray SmoothedEqualizedLuma(const CKWImage& frame, CKWImage& copy, int strength, CBlurBackground& blur,
                                     CDiagnosticImages& diagnostics);

} // namespace NBase

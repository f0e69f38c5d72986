/*
 * Keeps a running average of a one-byte plane at 128 times its scale and hands it back as bytes.
 * Add and AddLuma both run Update, which takes a first or resized frame as it is and blends later
 * ones into the accumulator. GetBck8Image converts the accumulator into a second buffer and
 * returns a view of that buffer, so a later call rewrites what an earlier view shows.
 */
#include "legacy/lib1x/detectors/common/BlurBackground.h"

#include <algorithm>

#include "legacy/lib1x/base/Runtime.h"

namespace NBase {

void CBlurBackground::Allocate(int width, int height) {
  accumulator_.Resize(width, height, 2);
}

template <int Bytes>
void CBlurBackground::Update(const TKWSampleArray& frame, int16_t factor) {
  if (factor < 0)
    throw ERange(TSourceLocation::At("Background_Impl", 22));
  if (frame.ptr == nullptr || frame.dx <= 0 || frame.dy <= 0)
    throw ENullPtr(TSourceLocation::At("Background_Impl", 19));
  // Must be worked out before the Resize, after which the sizes agree and the buffer is no longer
  // empty.
  const bool fresh = accumulator_.Empty() || accumulator_.Width() != frame.dx || accumulator_.Height() != frame.dy;
  if (fresh)
    accumulator_.Resize(frame.dx, frame.dy, 2);
  // Factor 0 gives the frame no weight: the accumulator stays as it is (the formula alone would
  // let it sink by one unit a frame).
  if (!fresh && factor == 0)
    return;
  // The two weights add up to 32767, not 32768, so even a steady input loses a little: 32640 with
  // samples of 255 becomes 32639 after one step.
  const int32_t keep = 32767 - factor, take = 128 * factor;
  for (int y = 0; y < frame.dy; ++y) {
    // The stride counts samples, so it is multiplied by the bytes per sample.
    const uint8_t* in = frame.ptr + static_cast<intptr_t>(y) * frame.stride * Bytes;
    int16_t* acc = accumulator_.Row(y);
    // The factor plays no part here; even factor 0 seeds the accumulator.
    if (fresh) {
      for (int x = 0; x < frame.dx; ++x)
        acc[x] = static_cast<int16_t>(in[Bytes * x] * 128);
      continue;
    }
    // At most 32640 x 32767 + 255 x 128 x 32767: within int32.
    for (int x = 0; x < frame.dx; ++x)
      acc[x] = static_cast<int16_t>((acc[x] * keep + in[Bytes * x] * take) >> 15);
  }
}

void CBlurBackground::Add(const TKWSampleArray& gray, int16_t factor) {
  Update<1>(gray, factor);
}

void CBlurBackground::AddLuma(const TKWSampleArray& yuv) {
  Update<4>(yuv, kLumaFactor);
}

TKWSampleArray CBlurBackground::GetBck8Image() {
  if (accumulator_.Empty())
    throw ENullPtr(TSourceLocation::At("Background", 699));
  readOut_.Resize(accumulator_.Width(), accumulator_.Height());
  for (int y = 0; y < accumulator_.Height(); ++y) {
    const int16_t* acc = accumulator_.Row(y);
    // The added 128 is one whole output unit: 12799 reads as 100 but 12800 as 101, and 255 x 128
    // would give 256 without the min.
    uint8_t* out = readOut_.Row(y);
    for (int x = 0; x < accumulator_.Width(); ++x)
      out[x] = static_cast<uint8_t>(std::min(255, (acc[x] + 128) >> 7));
  }
  return readOut_.View();
}

} // namespace NBase

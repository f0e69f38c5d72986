#pragma once
// The blur background: a gray image smoothed over time, kept as sample x 128 in 16 bits and
// read out rounded to bytes. Its buffer is reused while the frame size stays.
#include <cstdint>

#include "legacy/lib1x/detectors/common/WorkImage.h"
#include "legacy/lib1x/image/KWImage1x.h"

namespace NBase {

class CBlurBackground {
public:
  static constexpr int16_t kLumaFactor = 2048;

  // Keeps the buffer when the size is unchanged; (0, 0) empties it, so the next Add starts afresh.
  void Allocate(int width, int height);
  // Factor in 1/32768 units: each sample becomes (acc (32767 - a) + v 128 a) >> 15; the first frame
  // (or one of another size) sets acc = v 128; factor 0 leaves it unchanged. ERange (Background_Impl 22) for a < 0, ENullPtr (19)
  // for a frame without pixels; nothing changes then.
  void Add(const TKWSampleArray& gray, int16_t factor);
  // Add on the Y bytes of four-byte YUV samples with factor 2048.
  void AddLuma(const TKWSampleArray& yuv);
  // min(255, (acc + 128) >> 7) per sample; ENullPtr (Background 699) while empty.
  TKWSampleArray GetBck8Image();

  bool Empty() const { return accumulator_.Empty(); }
  int16_t Accumulator(int x, int y) const { return accumulator_.At(x, y); }

private:
  template <int Bytes>
  void Update(const TKWSampleArray& frame, int16_t factor);

  TCWorkImage<int16_t> accumulator_; // even stride
  TCWorkImage<uint8_t> readOut_;
};

} // namespace NBase

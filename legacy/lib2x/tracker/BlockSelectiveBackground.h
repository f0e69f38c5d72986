#pragma once
// The simple background model's gray background: each frame is blended in with one of two
// weights (in 1/1024) chosen per 4 x 4 block. Blocks a quarter-size motion mask shows as moving,
// the 3 cells around them along rows and columns, and blocks that moved in the last hold frames
// learn slowly; the others learn fast.
#include <cstdint>

#include "legacy/lib2x/image/KWImage2x.h"

namespace ynq {

class CBlockSelectiveBackground {
public:
  void Init(uint16_t fastWeight, uint16_t slowWeight);
  void ResetHold(int width, int height);
  void Learn(const TCImageView<TTGray>& frame, const TCImageView<TTGray>& mask);
  void Update(const TCImageView<TTGray>& frame, const TCImageView<TTGray>& mask);
  // As Update; |frame - background| before the blend into `difference`.
  void UpdateWithDifference(const TCImageView<TTGray>& frame, const TCImageView<TTGray>& mask,
                            TCImageView<TTGray>& difference);
  void Difference(const TCImageView<TTGray>& frame, TCImageView<TTGray>& difference) const;

  TCImageView<TTGray> background_;
  TCImageView<TTGray> hold_;
  TCImageView<TTGray> padded_mask_;
  uint16_t fast_weight_ = 700, slow_weight_ = 20;
  uint8_t hold_frames_ = 15;
  bool learn_from_fill_ = false;
  uint8_t fill_value_ = 128;
  int frames_learned_ = 0, frames_needed_ = 0;
  bool learned_ = false;

private:
  void Blend(const TCImageView<TTGray>& frame, const TCImageView<TTGray>& mask, TCImageView<TTGray>* difference);
};

} // namespace ynq

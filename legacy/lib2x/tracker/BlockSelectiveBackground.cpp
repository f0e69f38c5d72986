/*
 * Keeps a gray background and blends every frame into it with a weight chosen for each 4 x 4
 * block. Update and UpdateWithDifference both go through Blend, which passes the frame to Learn
 * until a background of the frame's size is learned, and from then on widens the motion mask and
 * blends. The counters in hold_, one a block, carry motion over from one call to the next, so the
 * result depends on the order of the frames. Difference only reads the background.
 */
#include "legacy/lib2x/tracker/BlockSelectiveBackground.h"

#include <algorithm>
#include <cstdlib>

#include "legacy/lib2x/tracker/GrayImage.h"
#include "legacy/lib2x/tracker/ImageRoutines.h"

namespace ynq {
namespace {

// Fixed-point blend with rounding; w must lie in 0..1024 for the result to fit a byte. With b =
// 100, p = 200 and w = 20 it gives 104912 >> 10 = 102. At that weight a difference of up to 25
// rounds away and leaves b as it was.
uint8_t Mix(uint8_t b, uint8_t p, int w) { return static_cast<uint8_t>(((1024 - w) * b + w * p + 512) >> 10); }

// The background must be the frame's size; a frame of another size starts it anew.
bool SameSize(const TCImageView<TTGray>& a, const TCImageView<TTGray>& b) { return a.dx == b.dx && a.dy == b.dy; }

} // namespace

void CBlockSelectiveBackground::Init(uint16_t fastWeight, uint16_t slowWeight) {
  background_ = hold_ = padded_mask_ = TCImageView<TTGray>();
  fast_weight_ = fastWeight;
  slow_weight_ = slowWeight;
  hold_frames_ = 15;
  frames_learned_ = frames_needed_ = 0;
  fill_value_ = 128;
  learn_from_fill_ = false;
  learned_ = false;
}

void CBlockSelectiveBackground::ResetHold(int width, int height) {
  hold_.Create(std::max(width, 0), std::max(height, 0));
  FillGray(hold_, 0);
}

// Without learn_from_fill_ one frame is copied and learning is over. Otherwise the background
// starts as a flat fill_value_ and frames are blended in slowly until frames_needed_ is reached;
// the 0 that Init sets is met by the first frame.
void CBlockSelectiveBackground::Learn(const TCImageView<TTGray>& frame, const TCImageView<TTGray>& mask) {
  if (!learn_from_fill_) {
    frames_learned_ = 1;
    ResetHold(frame.dx / 4, frame.dy / 4);
    CopyGray(frame, background_);
    learned_ = true;
    return;
  }
  if (frames_learned_ == 0 || !SameSize(background_, frame)) {
    background_.Create(frame.dx, frame.dy);
    FillGray(background_, fill_value_);
    ResetHold(mask.dx, mask.dy);
  }
  for (int y = 0; y < frame.dy; ++y)
    for (int x = 0; x < frame.dx; ++x)
      background_.At(x, y).y = Mix(background_.At(x, y).y, frame.At(x, y).y, slow_weight_);
  if (++frames_learned_ >= frames_needed_)
    learned_ = true;
}

void CBlockSelectiveBackground::Update(const TCImageView<TTGray>& frame, const TCImageView<TTGray>& mask) {
  Blend(frame, mask, nullptr);
}

void CBlockSelectiveBackground::UpdateWithDifference(const TCImageView<TTGray>& frame, const TCImageView<TTGray>& mask,
                                                     TCImageView<TTGray>& difference) {
  Blend(frame, mask, &difference);
}

void CBlockSelectiveBackground::Blend(const TCImageView<TTGray>& frame, const TCImageView<TTGray>& mask,
                                      TCImageView<TTGray>* difference) {
  // The filter further down changes its image, so it works on this copy inside a zeroed border and
  // the caller's mask stays untouched.
  padded_mask_.Create(mask.dx + 12, mask.dy + 12);
  FillGray(padded_mask_, 0);
  for (int y = 0; y < mask.dy; ++y)
    for (int x = 0; x < mask.dx; ++x)
      padded_mask_.At(x + 6, y + 6).y = mask.At(x, y).y;
  TCImageView<TTGray> working;
  working.MapRect(padded_mask_, 6, 6, mask.dx, mask.dy);
  if (!learned_ || !SameSize(background_, frame)) {
    // A new frame size drops the learned state, so that learning from a fill begins again too.
    learned_ = learned_ && SameSize(background_, frame);
    Learn(frame, working);
    // While learning there is no background to compare with, so the difference is all 0.
    if (difference) {
      difference->Create(frame.dx, frame.dy);
      FillGray(*difference, 0);
    }
    return;
  }
  if (difference && !SameSize(*difference, frame))
    difference->Create(frame.dx, frame.dy);
  SeparableFilter(working, 3);
  // Only blocks the mask, the hold counters and the frame all cover are blended.
  const int rows = std::min({working.dy, hold_.dy, frame.dy / 4}), cols = std::min({working.dx, hold_.dx, frame.dx / 4});
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      int w = fast_weight_;
      uint8_t& hold = hold_.At(j, i).y;
      // Motion refills the counter and a still frame uses up one count. With 15 hold frames, the
      // 15 still frames after a motion are slow and the 16th is fast.
      if (working.At(j, i).y != 0) {
        w = slow_weight_;
        hold = hold_frames_;
      } else if (hold > 0) {
        w = slow_weight_;
        --hold;
      }
      for (int y = 4 * i; y < 4 * i + 4; ++y)
        for (int x = 4 * j; x < 4 * j + 4; ++x) {
          uint8_t& b = background_.At(x, y).y;
          const uint8_t p = frame.At(x, y).y;
          if (difference)
            difference->At(x, y).y = static_cast<uint8_t>(std::abs(int(p) - int(b)));
          b = Mix(b, p, w);
        }
    }
}

// Covers every pixel, also those right of or below the last whole block; a background of another
// size gives 0 throughout.
void CBlockSelectiveBackground::Difference(const TCImageView<TTGray>& frame, TCImageView<TTGray>& difference) const {
  difference.Create(frame.dx, frame.dy);
  for (int y = 0; y < frame.dy; ++y)
    for (int x = 0; x < frame.dx; ++x)
      difference.At(x, y).y = SameSize(background_, frame)
                                  ? static_cast<uint8_t>(std::abs(int(frame.At(x, y).y) - int(background_.At(x, y).y)))
                                  : 0;
}

} // namespace ynq

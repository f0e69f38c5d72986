/*
 * Keeps a background image that each frame is blended into block by block, and derives difference
 * images, masks and a threshold from it. Update and Process share Blend, which learns from its
 * first frame and later picks one of two rates per grid cell. A cell's countdown in holdMap_
 * carries its motion into later frames, and AdaptiveThreshold reads the same map to choose its
 * samples, so it belongs after the blend of a frame. Difference and Mask leave the model
 * unchanged.
 */
#include "legacy/lib1x/detectors/background/Background.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/detectors/common/AreaMask.h"

namespace NBase {

namespace {

[[noreturn]] void Fail(const char* text) {
  throw ERange(TSourceLocation::At("Background", 0), text);
}

bool HasSamples(const TKWSampleArray& a) {
  return a.ptr != nullptr && a.dx > 0 && a.dy > 0;
}

// The stride counts four-byte samples, hence the factor 4 to reach bytes.
const TTYUV* YuvRow(const TKWSampleArray& a, int y) {
  return reinterpret_cast<const TTYUV*>(a.ptr + static_cast<intptr_t>(y) * a.stride * 4);
}

// The weights add up to 4, so the shift brings the largest sum, 4 x 255, back to 255 and the
// result fits a byte. Differences of 10, 3 and 2 give 25 >> 2 = 6.
int WeightedDifference(const TTYUV& f, const TTYUV& b) {
  return (2 * std::abs(f.y - b.y) + std::abs(f.u - b.u) + std::abs(f.v - b.v)) >> 2;
}

// Adding 512 rounds to the nearest value, so small gaps never close: at rate 5 a gap of 102 adds
// 510 and leaves the byte as it is, while 103 moves it by one. The rate must stay within 0 to
// 1024.
uint8_t BlendByte(int rate, uint8_t f, uint8_t b) {
  return static_cast<uint8_t>((rate * f + (1024 - rate) * b + 512) >> 10);
}

} // namespace

CBackground::CBackground(uint16_t stillRate, uint16_t movingRate, int32_t holdFrames)
    : stillRate_(stillRate), movingRate_(movingRate), holdFrames_(holdFrames) {
  thresholdFilter_.Init(kThresholdWindow);
}

int32_t CBackground::AdaptiveThreshold(const TKWSampleArray&) {
  return 0;
}

void CBackground::ResizeHoldMap(int gridWidth, int gridHeight) {
  holdMap_.Resize(gridWidth, gridHeight);
  for (int y = 0; y < holdMap_.Height(); ++y)
    std::memset(holdMap_.Row(y), 0, static_cast<size_t>(holdMap_.Width()));
  gridWidth_ = gridWidth;
  gridHeight_ = gridHeight;
}

// Both checks come before the first change, so a failure leaves the old model whole. ready_ is not
// set here: until Blend has learned once, its first frame replaces whatever Init stored.
void CColorBackground::Init(const TKWSampleArray& frame, int gridWidth, int gridHeight) {
  if (!HasSamples(frame))
    Fail("picture is not assigned");
  if (gridWidth <= 0 || gridHeight <= 0)
    Fail("the size of motion-info is not correct");
  ResizeHoldMap(gridWidth, gridHeight);
  background_.Resize(frame.dx, frame.dy);
  for (int y = 0; y < frame.dy; ++y)
    std::memcpy(background_.Row(y), YuvRow(frame, y), static_cast<size_t>(frame.dx) * sizeof(TTYUV));
  // Taken from the width alone and used on both axes: 352 pixels over 44 cells give blocks of 8 x
  // 8.
  blockSize_ = frame.dx / gridWidth;
}

void CColorBackground::CheckFrame(const TKWSampleArray& frame) const {
  if (!HasSamples(frame))
    Fail("picture is not assigned");
  if (frame.dx != background_.Width() || frame.dy != background_.Height())
    Fail("the size of the picture is not equal to the size of the background picture");
}

void CColorBackground::Blend(TCWorkImage<uint8_t>* difference, const TKWSampleArray& frame, const TKWSampleArray& grid, int border) {
  if (!HasSamples(frame) || !HasSamples(grid))
    Fail("picture is not assigned");
  if (!ready_) {
    Init(frame, grid.dx, grid.dy);
    // Set after Init has returned, so a first frame that is refused leaves the model still waiting
    // to learn.
    ready_ = true;
    if (difference != nullptr) {
      difference->Resize(frame.dx, frame.dy);
      for (int y = 0; y < frame.dy; ++y)
        std::memset(difference->Row(y), 0, static_cast<size_t>(frame.dx));
    }
    return;
  }
  // Grid and frame are both checked before the hold map or the background is touched.
  if (grid.dx != gridWidth_ || grid.dy != gridHeight_)
    Fail("the size of motion-info is not correct");
  CheckFrame(frame);
  if (difference != nullptr)
    difference->Resize(frame.dx, frame.dy);

  border = std::max(border, 0);
  const int margin = 2 * border;
  padded_.Resize(gridWidth_ + 2 * margin, gridHeight_ + 2 * margin);
  // The scratch is reused between calls. Clearing it keeps cells dilated for the last frame from
  // counting as motion in this one.
  for (int y = 0; y < padded_.Height(); ++y)
    std::memset(padded_.Row(y), 0, static_cast<size_t>(padded_.Width()));
  for (int y = 0; y < gridHeight_; ++y)
    std::memcpy(padded_.Row(y + margin) + margin, grid.ptr + static_cast<intptr_t>(y) * grid.stride, static_cast<size_t>(gridWidth_));
  if (border > 0)
    DilateMask(padded_.Row(0), padded_.Width(), padded_.Height(), padded_.Stride(), border);

  // A grid finer than the frame's blocks reaches past the frame: those blocks are cut.
  for (int by = 0; by < gridHeight_; ++by)
    for (int bx = 0; bx < gridWidth_; ++bx) {
      uint8_t& hold = holdMap_.At(bx, by);
      int rate;
      if (padded_.At(bx + margin, by + margin) != 0) {
        // The hold lives in one byte, so holdFrames_ has to lie within 0 to 255. With 5, a cell
        // that moves in frame 0 keeps the moving rate through frame 5 and gets the still rate in
        // frame 6.
        hold = static_cast<uint8_t>(holdFrames_);
        rate = movingRate_;
      } else if (hold != 0) {
        --hold;
        rate = movingRate_;
      } else {
        rate = stillRate_;
      }
      const int x0 = bx * blockSize_, y0 = by * blockSize_;
      const int x1 = std::min(x0 + blockSize_, frame.dx), y1 = std::min(y0 + blockSize_, frame.dy);
      for (int y = y0; y < y1; ++y) {
        const TTYUV* f = YuvRow(frame, y);
        TTYUV* b = background_.Row(y);
        uint8_t* d = difference != nullptr ? difference->Row(y) : nullptr;
        for (int x = x0; x < x1; ++x) {
          // The difference must be read before the blend below, which already pulls the background
          // towards this frame.
          if (d != nullptr)
            d[x] = static_cast<uint8_t>(WeightedDifference(f[x], b[x]));
          // The sample's fourth byte is not blended and keeps what Init copied.
          b[x].y = BlendByte(rate, f[x].y, b[x].y);
          b[x].u = BlendByte(rate, f[x].u, b[x].u);
          b[x].v = BlendByte(rate, f[x].v, b[x].v);
        }
      }
    }
}

void CColorBackground::Update(const TKWSampleArray& frame, const TKWSampleArray& grid, int border) {
  Blend(nullptr, frame, grid, border);
}

void CColorBackground::Process(TCWorkImage<uint8_t>& difference, const TKWSampleArray& frame, const TKWSampleArray& grid, int border) {
  Blend(&difference, frame, grid, border);
}

void CColorBackground::Difference(TCWorkImage<uint8_t>& out, const TKWSampleArray& frame) {
  CheckFrame(frame);
  out.Resize(frame.dx, frame.dy);
  for (int y = 0; y < frame.dy; ++y) {
    const TTYUV* f = YuvRow(frame, y);
    const TTYUV* b = background_.Row(y);
    uint8_t* o = out.Row(y);
    for (int x = 0; x < frame.dx; ++x)
      o[x] = static_cast<uint8_t>(WeightedDifference(f[x], b[x]));
  }
}

void CColorBackground::Mask(TCWorkImage<uint8_t>& out, const TKWSampleArray& frame, int32_t threshold) {
  // out first holds the differences and is then overwritten in place. A difference equal to the
  // threshold gives 0.
  Difference(out, frame);
  for (int y = 0; y < out.Height(); ++y) {
    uint8_t* o = out.Row(y);
    for (int x = 0; x < out.Width(); ++x)
      o[x] = o[x] > threshold ? 255 : 0;
  }
}

int32_t CColorBackground::AdaptiveThreshold(const TKWSampleArray& frame) {
  CheckFrame(frame);
  int64_t sum = 0;
  int count = 0;
  for (int by = 0; by < gridHeight_ - 1; by += 2)
    for (int bx = 0; bx < gridWidth_ - 1; bx += 2) {
      const int x = bx * blockSize_, y = by * blockSize_;
      // Cells that are not held are skipped, as are blocks that start outside the frame, which a
      // grid taller than the frame's blocks has.
      if (holdMap_.At(bx, by) == 0 || x >= frame.dx || y >= frame.dy)
        continue;
      sum += std::abs(YuvRow(frame, y)[x].y - background_.At(x, y).y);
      ++count;
    }
  // A frame counts when more than 5% of the grid's cells were sampled: a 44 x 36 grid needs 80 of
  // its 396 candidates. Otherwise the filter keeps its earlier samples and the threshold follows
  // from those.
  if (count > 0 && count > 0.05 * gridWidth_ * gridHeight_)
    thresholdFilter_.Add(static_cast<double>(sum) / count);
  const auto& samples = thresholdFilter_.samples;
  const double avg = samples.empty() ? 0.0 : thresholdFilter_.sum / static_cast<double>(samples.size());
  const double r = std::trunc(2 * avg);
  // An average of 7.3 gives 14, one of 4 is raised to 10, and one of 13 or more gives 26. An empty
  // filter counts as 0 and so gives 10.
  return static_cast<int32_t>(std::max(std::min(r, 26.0), 10.0));
}

} // namespace NBase

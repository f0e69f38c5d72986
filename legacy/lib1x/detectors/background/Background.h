#pragma once
// Background models: an image of the scene without its moving objects. The colour model blends
// each frame of four-byte YUV samples into its background block by block, slowly where the
// motion grid (one byte per cell) says that something moves or moved during the last few
// frames, faster elsewhere, so passing objects do not burn in. Rates are fractions of 1024.
#include <cstdint>

#include "legacy/lib1x/detectors/common/WorkImage.h"
#include "legacy/lib1x/image/KWImage1x.h"
#include "legacy/lib1x/tracker/Figure.h"

namespace NBase {

class CBackground {
public:
  static constexpr int kThresholdWindow = 300;

  CBackground(uint16_t stillRate, uint16_t movingRate, int32_t holdFrames);
  CBackground(const CBackground&) = delete;
  CBackground& operator=(const CBackground&) = delete;

  virtual void Process(TCWorkImage<uint8_t>& difference, const TKWSampleArray& frame, const TKWSampleArray& grid, int border) = 0;
  virtual void Update(const TKWSampleArray& frame, const TKWSampleArray& grid, int border) = 0;
  virtual void Init(const TKWSampleArray& frame, int gridWidth, int gridHeight) = 0;
  virtual void Mask(TCWorkImage<uint8_t>& out, const TKWSampleArray& frame, int32_t threshold) = 0;
  virtual void Difference(TCWorkImage<uint8_t>& out, const TKWSampleArray& frame) = 0;
  virtual int32_t AdaptiveThreshold(const TKWSampleArray& frame);

  bool Ready() const { return ready_; }
  int GridWidth() const { return gridWidth_; }
  int GridHeight() const { return gridHeight_; }
  int BlockSize() const { return blockSize_; }
  uint8_t Hold(int bx, int by) const { return holdMap_.At(bx, by); }

protected:
  ~CBackground() = default; // owners destroy the model through its concrete type
  void ResizeHoldMap(int gridWidth, int gridHeight);

  bool ready_ = false;
  TCWorkImage<uint8_t> holdMap_;
  uint16_t stillRate_, movingRate_;
  int32_t holdFrames_;
  int gridWidth_ = 0, gridHeight_ = 0;
  int blockSize_ = 0;
  TCAvgFilter<double> thresholdFilter_;
};

class CColorBackground final : public CBackground {
public:
  using CBackground::CBackground;
  ~CColorBackground() = default;

  // The hold map becomes gridWidth x gridHeight cells of 0, the background a copy of the frame,
  // the block size frame width / grid width. ERange "the size of motion-info is not correct" for a
  // grid without cells, "picture is not assigned" for a frame without samples.
  void Init(const TKWSampleArray& frame, int gridWidth, int gridHeight) override;
  // The first call learns (Init on this frame, then ready). Later calls blend, after dilating the
  // grid by `border` cells. ERange "picture is not assigned" (frame or grid without samples), "the
  // size of motion-info is not correct" (another grid size, once ready), "the size of the picture
  // is not equal to the size of the background picture"; nothing changes then.
  void Update(const TKWSampleArray& frame, const TKWSampleArray& grid, int border) override;
  // Update that also writes each pixel's difference from the background before its blend (all 0
  // when learning).
  void Process(TCWorkImage<uint8_t>& difference, const TKWSampleArray& frame, const TKWSampleArray& grid, int border) override;
  // 255 where the weighted difference exceeds the threshold, else 0.
  void Mask(TCWorkImage<uint8_t>& out, const TKWSampleArray& frame, int32_t threshold) override;
  // d = (2 |dY| + |dU| + |dV|) >> 2 per pixel.
  void Difference(TCWorkImage<uint8_t>& out, const TKWSampleArray& frame) override;
  // Twice the running average of |dY| at the first pixel of every second held block, 10 to 26.
  int32_t AdaptiveThreshold(const TKWSampleArray& frame) override;

  const TCWorkImage<TTYUV>& Image() const { return background_; }

private:
  void Blend(TCWorkImage<uint8_t>* difference, const TKWSampleArray& frame, const TKWSampleArray& grid, int border);
  void CheckFrame(const TKWSampleArray& frame) const;

  TCWorkImage<TTYUV> background_;
  TCWorkImage<uint8_t> padded_; // the dilated grid's scratch, kept to spare an allocation a frame
};

} // namespace NBase

#pragma once
// An owned image of one sample type that the 1.x detectors keep between frames, viewed as a
// sample array (stride in samples). Resizing to the size it has keeps its samples and storage.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "legacy/lib1x/image/KWImage1x.h"

namespace NBase {

// The four-byte edge sample: display value, horizontal and vertical gradient + 128, magnitude.
struct TEdgeSample {
  uint8_t display, gx, gy, magnitude;
};

template <class T>
class TCWorkImage {
public:
  // The stride is the width rounded up to `strideMultiple` samples. Negative sizes count as 0.
  void Resize(int width, int height, int strideMultiple = 1) {
    width = width < 0 ? 0 : width;
    height = height < 0 ? 0 : height;
    const int stride = (width + strideMultiple - 1) / strideMultiple * strideMultiple;
    if (width == width_ && height == height_ && stride == stride_)
      return;
    samples_.assign(static_cast<size_t>(stride) * static_cast<size_t>(height), T{});
    width_ = width;
    height_ = height;
    stride_ = stride;
  }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return stride_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  T* Row(int y) { return samples_.data() + static_cast<size_t>(y) * static_cast<size_t>(stride_); }
  const T* Row(int y) const { return samples_.data() + static_cast<size_t>(y) * static_cast<size_t>(stride_); }
  T& At(int x, int y) { return Row(y)[x]; }
  const T& At(int x, int y) const { return Row(y)[x]; }
  TKWSampleArray View() {
    return {stride_, reinterpret_cast<uint8_t*>(samples_.data()), width_, height_};
  }

private:
  std::vector<T> samples_;
  int width_ = 0, height_ = 0, stride_ = 0;
};

} // namespace NBase

#pragma once
// Breadth-first 8-connected region growing over an 8-bit gray image, in place: every pixel taken
// into the region is overwritten with the fill value at once, so none is queued twice and no
// visited set is kept. The queue is the caller's, reserved up front (width x height entries is
// always enough) and reused from region to region.
//
// Callers keep the fill value outside the seed's tolerance band, or the region would take its
// own pixels again. Neighbours outside the image are never read: a region that reaches the edge
// simply stops there, so callers need no cleared ring around what they fill.
#include <cstdint>

#include "legacy/lib2x/base/Array.h"
#include "legacy/lib2x/image/KWImage2x.h"

namespace ynq {

// One queue entry: the pixel and its coordinates, x in the low and y in the high 16 bits (each a
// signed 16-bit number, so images are at most 32767 pixels wide and high).
struct TPtrPoint {
  uint8_t* pixel = nullptr;
  uint32_t packed = 0;

  static uint32_t Pack(int x, int y) { return (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFFu); }
  int X() const { return static_cast<int16_t>(packed & 0xFFFFu); }
  int Y() const { return static_cast<int16_t>(packed >> 16); }
};

// A plain record the caller fills (image, stride, fill value, queue, tolerance and, with a fixed
// seed, the seed value) before Begin.
struct CFloodFill {
  TCImageView<TTGray>* image = nullptr;
  int32_t stride = 0;
  uint8_t fill_value = 0;
  TCArray<TPtrPoint, 1>* queue = nullptr;
  int32_t read_index = 0;
  int32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  int32_t count = 0;
  int32_t tolerance = 0;
  int32_t seed_value = 0;
  uint8_t fixed_seed = 0;

  // Starts a region at (x, y): the queue emptied (its capacity kept) and, when the pixel is
  // within the tolerance of the seed value, the pixel queued and filled, the box (x, y, x, y) and
  // the count 0. A pixel outside the image, an image past 32767 pixels or a start pixel off the
  // seed leaves the queue empty and the box as it was.
  void Begin(int x, int y);
  // Expands the next queued pixel: its coordinates out, the box widened by them, its matching
  // neighbours (up-left, up, up-right, left, right, down-left, down, down-right) queued and
  // filled, the count incremented.
  void Step(int& x, int& y);
  // The same without widening the box.
  void StepWithoutBox(int& x, int& y);
  bool Done() const { return !queue || read_index >= queue->GetSize(); }

private:
  bool Matches(uint8_t value) const;
  void Push(uint8_t* pixel, int x, int y);
  void Expand(int& x, int& y);
};

} // namespace ynq

// The generated gray picture the 2.x image benchmarks work on: a checker of 9 x 7 cells with
// 140 levels of contrast, a horizontal ramp of 60 levels and 4 bits of noise, at the sizes the
// detectors' working resolutions span.
#pragma once

#include <cstdint>

#include "legacy/lib2x/image/KWImage2x.h"

namespace kwbench {

struct TLib2xSize {
  int w, h;
};
inline constexpr TLib2xSize kLib2xSizes[] = {{320, 240}, {1600, 1200}};

inline ynq::TCImageView<ynq::TTGray> Lib2xPicture(const TLib2xSize& s) {
  ynq::TCImageView<ynq::TTGray> gray;
  gray.Create(s.w, s.h);
  unsigned seed = 7;
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      gray.At(x, y).y = static_cast<uint8_t>(((x / 9 + y / 7) % 2) * 140 + (seed >> 28) + x * 60 / s.w);
    }
  return gray;
}

} // namespace kwbench

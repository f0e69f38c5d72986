#pragma once
// The stolen-object tests' scene: a shelf (grained boards with their bright front edges every 20
// rows) with a box standing on it (a light carton with a striped dark label), lit by a light
// level and seen with camera noise of a few grey levels. Coordinates are those of a 160 x 120
// picture, scaled to the size asked for.
#include <algorithm>
#include <cstdint>

#include "legacy/lib2x/image/KWImage.h"

namespace ynq {

class CShelfScene {
public:
  CShelfScene(int width = 160, int height = 120) : dx_(width), dy_(height) {}

  // The box covers x 60..99, y 44..77 of the 160 x 120 picture.
  static constexpr int kBoxX0 = 60, kBoxY0 = 44, kBoxX1 = 100, kBoxY1 = 78;

  uint8_t Luma(int x, int y, bool box, int light) {
    seed_ = seed_ * 1103515245u + 12345u;
    const int u = x * 160 / dx_, v = y * 120 / dy_;
    int luma = 70 + (x * 3 + y * 7) % 23 + (v % 20 < 2 ? 70 : 0);
    if (box && u >= kBoxX0 && u < kBoxX1 && v >= kBoxY0 && v < kBoxY1)
      luma = u >= 66 && u < 94 && v >= 50 && v < 66 && (u / 3) % 2 == 0 ? 50 : 190;
    luma += light + static_cast<int>(seed_ >> 29) - 4;
    return static_cast<uint8_t>(std::clamp(luma, 0, 255));
  }

  TCImageView<TTGray> Gray(bool box, int light) {
    TCImageView<TTGray> image;
    image.Create(dx_, dy_);
    for (int y = 0; y < dy_; ++y)
      for (int x = 0; x < dx_; ++x)
        image.At(x, y).y = Luma(x, y, box, light);
    return image;
  }

  // UYVY rows at `row(y)` (2 bytes a pixel, neutral chroma).
  template <class Row>
  void Uyvy(Row row, bool box, int light) {
    for (int y = 0; y < dy_; ++y) {
      uint8_t* p = row(y);
      for (int x = 0; x < dx_; ++x) {
        p[2 * x] = 128;
        p[2 * x + 1] = Luma(x, y, box, light);
      }
    }
  }

private:
  int dx_, dy_;
  uint32_t seed_ = 99;
};

} // namespace ynq

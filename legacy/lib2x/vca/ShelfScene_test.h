#pragma once
// The stolen-object tests' scene: a shelf (grained boards with their bright front edges every 20
// rows) with a box standing on it (a light carton with a striped dark label), lit by a light
// level and seen with camera noise of a few grey levels. Coordinates are those of a 160 x 120
// picture, scaled to the size asked for.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/geometry/Polygon.h"
#include "legacy/lib2x/image/KWImage2x.h"

namespace ynq {

class CShelfScene {
public:
  CShelfScene(int width = 160, int height = 120) : dx_(width), dy_(height) {}

  // The box covers x 60..99, y 44..77 of the 160 x 120 picture.
  static constexpr int kBoxX0 = 60, kBoxY0 = 44, kBoxX1 = 100, kBoxY1 = 78;

  TCImageView<TTGray> Gray(bool box, int light) {
    TCImageView<TTGray> image;
    image.Create(dx_, dy_);
    const int* base = Base(box).data();
    for (int y = 0; y < dy_; ++y) {
      TTGray* row = image.Row(y);
      for (int x = 0; x < dx_; ++x)
        row[x].y = Noisy(*base++, light);
    }
    return image;
  }

  // UYVY rows at `row(y)` (2 bytes a pixel, neutral chroma).
  template <class Row>
  void Uyvy(Row row, bool box, int light) {
    const int* base = Base(box).data();
    for (int y = 0; y < dy_; ++y) {
      uint8_t* p = row(y);
      for (int x = 0; x < dx_; ++x) {
        p[2 * x] = 128;
        p[2 * x + 1] = Noisy(*base++, light);
      }
    }
  }

private:
  uint8_t Noisy(int luma, int light) {
    seed_ = seed_ * 1103515245u + 12345u;
    return static_cast<uint8_t>(std::clamp(luma + light + static_cast<int>(seed_ >> 29) - 4, 0, 255));
  }

  // The scene without light and noise, made once for each of its two forms.
  const std::vector<int>& Base(bool box) {
    std::vector<int>& base = base_[box ? 1 : 0];
    if (base.empty()) {
      base.resize(static_cast<std::size_t>(dx_) * static_cast<std::size_t>(dy_));
      for (int y = 0; y < dy_; ++y)
        for (int x = 0; x < dx_; ++x) {
          const int u = x * 160 / dx_, v = y * 120 / dy_;
          int luma = 70 + (x * 3 + y * 7) % 23 + (v % 20 < 2 ? 70 : 0);
          if (box && u >= kBoxX0 && u < kBoxX1 && v >= kBoxY0 && v < kBoxY1)
            luma = u >= 66 && u < 94 && v >= 50 && v < 66 && (u / 3) % 2 == 0 ? 50 : 190;
          base[static_cast<std::size_t>(y) * static_cast<std::size_t>(dx_) + static_cast<std::size_t>(x)] = luma;
        }
    }
    return base;
  }

  int dx_, dy_;
  std::vector<int> base_[2];
  uint32_t seed_ = 99;
};

// "Masks" with one rectangle given in pixels of a picture `width` wide.
inline CRefData ShelfRectMasks(int x0, int y0, int x1, int y1, int width = 160) {
  TCArray<short, 1> points;
  points.SetSize(8);
  const int corners[] = {x0, y0, x1, y0, x1, y1, x0, y1};
  for (int i = 0; i < 8; ++i)
    points[i] = static_cast<short>(VirtualFromPixel(corners[i], width));
  CRefData masks;
  masks->AddShortArray(kKeyUnnamed, points);
  return masks;
}

} // namespace ynq

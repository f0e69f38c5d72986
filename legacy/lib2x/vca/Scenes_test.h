#pragma once
// Rendered gray scenes for the image detectors' tests: a textured scene, straight bars and
// noise, each as a picture a camera could give (sensor noise on top, bytes clamped).
#include <algorithm>
#include <cstdint>

#include "legacy/lib2x/image/KWImage2x.h"

namespace lib2xscenes {

using ynq::TCImageView;
using ynq::TTGray;

struct TNoise {
  uint32_t state = 2463534242u;
  // -amplitude .. amplitude.
  int Next(int amplitude) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    return amplitude ? static_cast<int>(state % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude : 0;
  }
};

inline uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Blotches of different sizes and brightness, the kind of structure a room or a street shows;
// `shift` moves the whole scene right by that many pixels.
inline int Texture(int x, int y) {
  return 60 + (((x / 13) * 7 + (y / 11) * 5) % 9) * 16 + (((x / 5) + (y / 7)) % 3) * 12;
}

// Horizontal bright bars 24 pixels high at these rows on a dark wall, moved down by `shift`,
// over a faint texture; a flat scene is the bars' wall without bars.
inline void Render(TCImageView<TTGray>& image, int w, int h, TNoise& noise, int noiseAmplitude, int shiftDown,
                   bool bars, bool texture, int offset = 0) {
  image.Create(w, h);
  static constexpr int kBarRows[] = {40, 112, 176};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int v = texture ? Texture(x, y - shiftDown) : 90;
      if (bars)
        for (int top : kBarRows)
          if (y - shiftDown >= top * h / 240 && y - shiftDown < top * h / 240 + 24)
            v = 210;
      image.At(x, y).y = Clamp(v + offset + noise.Next(noiseAmplitude));
    }
}

} // namespace lib2xscenes

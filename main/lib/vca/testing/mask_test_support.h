// Test support of the image-based detectors: guarded rectangles in virtual units and flat or
// shaded 8-bit test pictures.
#pragma once

#include <cstdint>
#include <functional>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/kwimage_impl.h"

namespace kwlib::test {

// The rectangle (x0, y0)-(x1, y1) of a frame `width` pixels wide as a "Masks" polygon item
// (16384 virtual units span the width on both axes), rounded to the nearest unit.
inline CInt16Array* VirtualRect(int32_t width, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    auto v = [width](int32_t p) { return static_cast<int16_t>((p * 16384 + width / 2) / width); };
    return new CInt16Array{v(x0), v(y0), v(x1), v(y0), v(x1), v(y1), v(x0), v(y1)};
}

// A w x h picture of `shade` (x, y).
inline TCImageView<TTGray> ShadedImage(int32_t w, int32_t h, const std::function<uint8_t(int32_t, int32_t)>& shade) {
    TCImageView<TTGray> v;
    v.Create(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) v.At(x, y).y = shade(x, y);
    return v;
}

}  // namespace kwlib::test

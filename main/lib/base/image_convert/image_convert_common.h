// Colour arithmetic and helpers shared by the conversion kernels.
//
// BT.601 full range in 8.8 fixed point; >> is an arithmetic shift (towards minus infinity).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "main/lib/base/image_convert/image_convert_packed422_avx512.h"
#include "main/lib/base/image_convert/image_convert_sse2.h"
#include "main/lib/base/kwimage_impl.h"

namespace kwlib::convert {

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

inline int YFromRGB(int r, int g, int b) { return (77 * r + 150 * g + 29 * b) >> 8; }
inline int UFromRGB(int r, int g, int b) { return ((128 * b - 43 * r - 85 * g) >> 8) + 128; }
inline int VFromRGB(int r, int g, int b) { return ((128 * r - 107 * g - 21 * b) >> 8) + 128; }
inline int RFromYUV(int y, int /*u*/, int v) { return Clamp255((256 * y + 359 * v - 45952) >> 8); }
inline int GFromYUV(int y, int u, int v) { return Clamp255((256 * y - 88 * u - 183 * v + 34688) >> 8); }
inline int BFromYUV(int y, int u, int /*v*/) { return Clamp255((256 * y + 454 * u - 58112) >> 8); }

inline TTRGB RGBFromYUV(int y, int u, int v) {
    return {static_cast<uint8_t>(BFromYUV(y, u, v)), static_cast<uint8_t>(GFromYUV(y, u, v)),
            static_cast<uint8_t>(RFromYUV(y, u, v)), 0};
}
inline TTYUV YUVFromRGB(int r, int g, int b) {
    return {static_cast<uint8_t>(YFromRGB(r, g, b)), static_cast<uint8_t>(UFromRGB(r, g, b)),
            static_cast<uint8_t>(VFromRGB(r, g, b)), 0};
}

// One row of YUV to RGB and back, one pixel a step (the reference for the SSE2 rows).
namespace scalar {
inline void YUVRowToRGB(const uint8_t* __restrict in, uint8_t* __restrict out, int n) {
    for (int x = 0; x < n; ++x) {
        const int l = 256 * in[4 * x], u = in[4 * x + 1], v = in[4 * x + 2];
        out[4 * x] = static_cast<uint8_t>(Clamp255((l + 454 * u - 58112) >> 8));
        out[4 * x + 1] = static_cast<uint8_t>(Clamp255((l - 88 * u - 183 * v + 34688) >> 8));
        out[4 * x + 2] = static_cast<uint8_t>(Clamp255((l + 359 * v - 45952) >> 8));
        out[4 * x + 3] = 0;
    }
}
inline void RGBRowToYUV(const uint8_t* __restrict in, uint8_t* __restrict out, int n) {
    for (int x = 0; x < n; ++x) {
        const int b = in[4 * x], g = in[4 * x + 1], r = in[4 * x + 2];
        out[4 * x] = static_cast<uint8_t>((77 * r + 150 * g + 29 * b) >> 8);
        out[4 * x + 1] = static_cast<uint8_t>(((128 * b - 43 * r - 85 * g) >> 8) + 128);
        out[4 * x + 2] = static_cast<uint8_t>(((128 * r - 107 * g - 21 * b) >> 8) + 128);
        out[4 * x + 3] = 0;
    }
}
}  // namespace scalar

inline void YUVRowToRGB(const uint8_t* in, uint8_t* out, int n) {
    int done = 0;
#if KWLIB_CONVERT_SSE2
    if (Avx512Allowed()) done = avx512::YUVRowToRGB(in, out, n);
    done += sse2::YUVRowToRGB(in + 4 * done, out + 4 * done, n - done);
#endif
    scalar::YUVRowToRGB(in + 4 * done, out + 4 * done, n - done);
}
inline void RGBRowToYUV(const uint8_t* in, uint8_t* out, int n) {
    int done = 0;
#if KWLIB_CONVERT_SSE2
    done = sse2::RGBRowToYUV(in, out, n);
#endif
    scalar::RGBRowToYUV(in + 4 * done, out + 4 * done, n - done);
}

// Fills what lies outside the written rectangle [x0, x1) x [y0, y1) of a view by repeating
// the rectangle's edge samples; a view with nothing written is zeroed.
template <class T>
void FillOutside(const TCImageView<T>& view, int x0, int y0, int x1, int y1) {
    if (view.dx <= 0 || view.dy <= 0) return;
    if (x0 >= x1 || y0 >= y1) {
        for (int y = 0; y < view.dy; ++y) std::memset(static_cast<void*>(view.Row(y)), 0, sizeof(T) * view.dx);
        return;
    }
    for (int y = y0; y < y1; ++y) {
        T* row = view.Row(y);
        std::fill(row, row + x0, row[x0]);
        std::fill(row + x1, row + view.dx, row[x1 - 1]);
    }
    const std::size_t length = sizeof(T) * static_cast<std::size_t>(view.dx);
    for (int y = 0; y < y0; ++y) std::memcpy(static_cast<void*>(view.Row(y)), view.Row(y0), length);
    for (int y = y1; y < view.dy; ++y) std::memcpy(static_cast<void*>(view.Row(y)), view.Row(y1 - 1), length);
}

// Where luminance and chroma of the macroblock pixel (x, y) sit.
inline int BlockY(int x, int y) { return ((y >> 3) * 2 + (x >> 3)) * 64 + (y & 7) * 8 + (x & 7); }
inline int BlockC(int x, int y) { return (y >> 1) * 8 + (x >> 1); }

}  // namespace kwlib::convert

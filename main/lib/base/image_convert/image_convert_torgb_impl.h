// Conversions into TTRGB.
#pragma once

#include "main/lib/base/image_convert/image_convert_common.h"
#include "main/lib/base/image_convert/image_convert_toyuv_impl.h"

namespace kwlib::convert {

// G2.
inline void GrayToRGB(const TCImageView<TTGray>& s, const TCImageView<TTRGB>& d) {
    for (int y = 0; y < d.dy; ++y) {
        const uint8_t* in = reinterpret_cast<const uint8_t*>(s.Row(y));
        uint8_t* out = reinterpret_cast<uint8_t*>(d.Row(y));
        for (int x = 0; x < d.dx; ++x) {
            out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = in[x];
            out[4 * x + 3] = 0;
        }
    }
}

// Y2.
inline void YUVToRGB(const TCImageView<TTYUV>& s, const TCImageView<TTRGB>& d) {
    for (int y = 0; y < d.dy; ++y) YUVRowToRGB(reinterpret_cast<const uint8_t*>(s.Row(y)), reinterpret_cast<uint8_t*>(d.Row(y)), d.dx);
}

// D2: bilinear demosaicing of the interior (even rows G R, odd rows B G); the one-pixel
// border repeats its inner neighbour.
inline void BayerToRGB(const TCImageView<TTRGBBayer>& s, const TCImageView<TTRGB>& d) {
    const int w = d.dx, h = d.dy;
    for (int y = 1; y + 1 < h; ++y) {
        const uint8_t* up = reinterpret_cast<const uint8_t*>(s.Row(y - 1));
        const uint8_t* row = reinterpret_cast<const uint8_t*>(s.Row(y));
        const uint8_t* down = reinterpret_cast<const uint8_t*>(s.Row(y + 1));
        TTRGB* out = d.Row(y);
        for (int x = 1; x + 1 < w; ++x) {
            const int c = row[x];
            const int horizontal = (row[x - 1] + row[x + 1]) >> 1, vertical = (up[x] + down[x]) >> 1;
            const int cross = (row[x - 1] + row[x + 1] + up[x] + down[x]) >> 2;
            const int diagonal = (up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1]) >> 2;
            int r, g, b;
            if ((y & 1) == 0) {
                if ((x & 1) == 0) g = c, r = horizontal, b = vertical;  // green on a G R row
                else r = c, g = cross, b = diagonal;                     // red
            } else {
                if ((x & 1) == 0) b = c, g = cross, r = diagonal;        // blue
                else g = c, r = vertical, b = horizontal;                // green on a B G row
            }
            out[x] = {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), 0};
        }
    }
    FillOutside(d, 1, 1, w - 1, h - 1);
}

// K2: YUV Bayer blocks to RGB. U belongs to the top-right and V to the bottom-left position
// of a block; the interior interpolates both, the outer blocks use their own values.
inline void BayerBlockToRGB(const TCImageView<TTYUVBayerBlock>& s, const TCImageView<TTRGB>& d) {
    const int bw = s.dx, bh = s.dy;
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            const TTYUVBayerBlock& b = s.At(bx, by);
            TTRGB* top = d.Row(2 * by) + 2 * bx;
            TTRGB* bottom = d.Row(2 * by + 1) + 2 * bx;
            const bool border = bx == 0 || by == 0 || bx + 1 == bw || by + 1 == bh;
            if (border) {
                // Top-and-bottom border blocks take Ytl on their upper and Ybr on their lower
                // row; left and right border blocks take Ytl on their left and Ybr on their
                // right column.
                const bool byRow = by == 0 || by + 1 == bh;
                top[0] = RGBFromYUV(b.ytl, b.u, b.v);
                top[1] = RGBFromYUV(byRow ? b.ytl : b.ybr, b.u, b.v);
                bottom[0] = RGBFromYUV(byRow ? b.ybr : b.ytl, b.u, b.v);
                bottom[1] = RGBFromYUV(b.ybr, b.u, b.v);
                continue;
            }
            const TTYUVBayerBlock &left = s.At(bx - 1, by), &right = s.At(bx + 1, by);
            const TTYUVBayerBlock &above = s.At(bx, by - 1), &below = s.At(bx, by + 1);
            const TTYUVBayerBlock &aboveRight = s.At(bx + 1, by - 1), &belowLeft = s.At(bx - 1, by + 1);
            const int ytr = (b.ytl + b.ybr + right.ytl + above.ybr) >> 2;
            const int ybl = (b.ytl + b.ybr + left.ybr + below.ytl) >> 2;
            top[0] = RGBFromYUV(b.ytl, (left.u + b.u) >> 1, (b.v + above.v) >> 1);
            top[1] = RGBFromYUV(ytr, b.u, (b.v + right.v + above.v + aboveRight.v) >> 2);
            bottom[0] = RGBFromYUV(ybl, (b.u + left.u + below.u + belowLeft.u) >> 2, b.v);
            bottom[1] = RGBFromYUV(b.ybr, (b.u + below.u) >> 1, (b.v + right.v) >> 1);
        }
}

// One macroblock expanded to 16 x 16 YUV with its own chroma smoothing, then to RGB.
inline void BlockToRGBScalar(TTRGB* out, int pitch, int width, int height, const TTYUV420Block& block) {
    TTYUV area[16 * 16];
    ExpandBlock(area, 16, block);
    SmoothChroma(area, 16, 16, 16);
    for (int y = 0; y < height; ++y) scalar::YUVRowToRGB(reinterpret_cast<const uint8_t*>(&area[y * 16]), reinterpret_cast<uint8_t*>(&out[static_cast<std::ptrdiff_t>(y) * pitch]), width);
}

inline void BlockToRGB(TTRGB* out, int pitch, int width, int height, const TTYUV420Block& block) {
#if KWLIB_CONVERT_SSE2
    sse2::BlockToRGB(out, pitch, width, height, block);
#else
    BlockToRGBScalar(out, pitch, width, height, block);
#endif
}

// M2.
inline void Block420ToRGBScalar(const TCImageView<TTYUV420Block>& s, const TCImageView<TTRGB>& d) {
    for (int by = 0; by < s.dy; ++by)
        for (int bx = 0; bx < s.dx; ++bx)
            BlockToRGBScalar(d.Row(by * 16) + bx * 16, d.stride, 16, 16, s.At(bx, by));
}
inline void Block420ToRGB(const TCImageView<TTYUV420Block>& s, const TCImageView<TTRGB>& d) {
#if KWLIB_CONVERT_SSE2
    sse2::Block420ToRGB(s, d);
#else
    Block420ToRGBScalar(s, d);
#endif
}

}  // namespace kwlib::convert

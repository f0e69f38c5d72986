// Conversions into TTGray.
#pragma once

#include "main/lib/base/image_convert/image_convert_common.h"

namespace kwlib::convert {

// B1: 0 stays 0, 1 becomes 255.
inline void BoolToGray(const TCImageView<TBool8>& s, const TCImageView<TTGray>& d) {
    for (int y = 0; y < d.dy; ++y) {
        const uint8_t* in = reinterpret_cast<const uint8_t*>(s.Row(y));
        uint8_t* out = reinterpret_cast<uint8_t*>(d.Row(y));
        for (int x = 0; x < d.dx; ++x) out[x] = static_cast<uint8_t>(256 - in[x]);
    }
}

// R1.
inline void RGBToGray(const TCImageView<TTRGB>& s, const TCImageView<TTGray>& d) {
    for (int y = 0; y < d.dy; ++y) {
        const uint8_t* in = reinterpret_cast<const uint8_t*>(s.Row(y));
        uint8_t* out = reinterpret_cast<uint8_t*>(d.Row(y));
        for (int x = 0; x < d.dx; ++x)
            out[x] = static_cast<uint8_t>(YFromRGB(in[4 * x + 2], in[4 * x + 1], in[4 * x]));
    }
}

// Gray from any 4-byte sample type that carries one or two luminance values at fixed bytes.
// This is the Y1 step of the 4:4:4 and 4:2:2 paths without building the chroma it would drop:
// the luminance of P3, Q3 and M3 is the source's own, so the result is the same.
template <class S, int kFirstY, int kSecondY>
void LumaToGray(const TCImageView<S>& s, const TCImageView<TTGray>& d) {
    constexpr int kPerSample = kSecondY < 0 ? 1 : 2;
    for (int y = 0; y < d.dy; ++y) {
        const uint8_t* in = reinterpret_cast<const uint8_t*>(s.Row(y));
        uint8_t* out = reinterpret_cast<uint8_t*>(d.Row(y));
        const int samples = d.dx / kPerSample;
        for (int x = 0; x < samples; ++x) {
            out[kPerSample * x] = in[4 * x + kFirstY];
            if constexpr (kSecondY >= 0) out[2 * x + 1] = in[4 * x + kSecondY];
        }
    }
}

// M3, then Y1: the macroblocks' luminance.
inline void Block420ToGray(const TCImageView<TTYUV420Block>& s, const TCImageView<TTGray>& d) {
    for (int by = 0; by < s.dy; ++by)
        for (int bx = 0; bx < s.dx; ++bx) {
            const uint8_t* block = reinterpret_cast<const uint8_t*>(&s.At(bx, by));
            for (int r = 0; r < 16; ++r) {
                uint8_t* out = reinterpret_cast<uint8_t*>(d.Row(by * 16 + r)) + bx * 16;
                std::memcpy(out, block + BlockY(0, r), 8);
                std::memcpy(out + 8, block + BlockY(8, r), 8);
            }
        }
}

// K1: the two stored luminance values of each block and truncating means for the other two;
// the two-pixel border has no full neighbourhood and repeats its inner neighbour.
inline void BayerBlockToGray(const TCImageView<TTYUVBayerBlock>& s, const TCImageView<TTGray>& d) {
    for (int by = 1; by + 1 < s.dy; ++by)
        for (int bx = 1; bx + 1 < s.dx; ++bx) {
            const TTYUVBayerBlock& b = s.At(bx, by);
            uint8_t* top = reinterpret_cast<uint8_t*>(d.Row(2 * by)) + 2 * bx;
            uint8_t* bottom = reinterpret_cast<uint8_t*>(d.Row(2 * by + 1)) + 2 * bx;
            top[0] = b.ytl;
            top[1] = static_cast<uint8_t>((b.ytl + b.ybr + s.At(bx + 1, by).ytl + s.At(bx, by - 1).ybr) >> 2);
            bottom[0] = static_cast<uint8_t>((b.ytl + b.ybr + s.At(bx - 1, by).ybr + s.At(bx, by + 1).ytl) >> 2);
            bottom[1] = b.ybr;
        }
    FillOutside(d, 2, 2, 2 * s.dx - 2, 2 * s.dy - 2);
}

}  // namespace kwlib::convert

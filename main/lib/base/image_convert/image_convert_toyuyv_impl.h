// Conversions into TTYUYV.
#pragma once

#include "main/lib/base/image_convert.h"
#include "main/lib/base/image_convert/image_convert_packed422.h"
#include "main/lib/base/image_convert/image_convert_packed422_avx512.h"
#include "main/lib/base/image_convert/image_convert_toyuv_impl.h"

namespace kwlib::convert {

// Y4.
inline void YUVToYUYV(const TCImageView<TTYUV>& s, const TCImageView<TTYUYV>& d) {
    // The four numbers are the byte places of the first luminance, U, the second luminance and V
    // within a target sample, the order in which TTYUYV holds them.
    YUVToPacked422<TTYUYV, 0, 1, 2, 3>(s, d);
}

// M4.
inline void Block420ToYUYV(const TCImageView<TTYUV420Block>& s, const TCImageView<TTYUYV>& d) {
    Block420ToPacked422<TTYUYV, 0, 1, 2, 3>(s, d);
}

// UYVY to YUYV as going through YUV gives (Q3, then Y4): each sample's chroma is the rounded
// mean of its two pixels' interpolated values.
inline void UYVYToYUYVScalar(const TCImageView<TTUYVY>& s, const TCImageView<TTYUYV>& d) {
    const int n = s.dx;
    for (int y = 0; y < d.dy; ++y) {
        const uint8_t* in = reinterpret_cast<const uint8_t*>(s.Row(y));
        TTYUYV* out = d.Row(y);
        for (int k = 0; k < n; ++k) {
            int evenU, oddU, evenV, oddV;
            // The chained form is needed to match UYVYToYUV. With U bytes 0, 100, 200 the middle
            // sample gets even = (25 + 300 + 2) >> 2 = 81 and odd = (300 + 200 + 2) >> 2 = 125, so
            // its target U is (81 + 125 + 1) >> 1 = 103, not 100.
            Packed422Chroma<true>(in, 0, k, n, evenU, oddU);
            Packed422Chroma<true>(in, 2, k, n, evenV, oddV);
            out[k] = {in[4 * k + 1], static_cast<uint8_t>((evenU + oddU + 1) >> 1), in[4 * k + 3],
                      static_cast<uint8_t>((evenV + oddV + 1) >> 1)};
        }
    }
}

// The same in the widest vector form the CPU runs; false where it has none (the caller then
// goes through YUV a row at a time).
inline bool UYVYToYUYVWide(const TCImageView<TTUYVY>& s, const TCImageView<TTYUYV>& d) {
#if defined(__x86_64__)
    // The comma runs the kernel and then yields true. The wider form is asked for first, since the
    // first one allowed ends the search.
    if (Avx512Allowed()) return avx512::UYVYToYUYV(s, d), true;
    if (Avx2Allowed()) return avx2::UYVYToYUYV(s, d), true;
#endif
    // Nothing has been written to `d` at this point, so the caller must do the whole conversion
    // itself.
    return false;
}

namespace detail {

// Interpolated colour of one pixel, kept as int; the clamp to 0..255 comes only after the colour
// transform.
struct TBayerPixel {
    int r, g, b;
    int Y() const { return Clamp255(YFromRGB(r, g, b)); }
    int U() const { return Clamp255(UFromRGB(r, g, b)); }
    int V() const { return Clamp255(VFromRGB(r, g, b)); }
};

inline TTYUYV Averaged(const TBayerPixel& left, const TBayerPixel& right) {
    return {static_cast<uint8_t>(left.Y()), static_cast<uint8_t>((left.U() + right.U() + 1) >> 1),
            static_cast<uint8_t>(right.Y()), static_cast<uint8_t>((left.V() + right.V() + 1) >> 1)};
}
// Unlike Averaged, this takes U from the left pixel and V from the right one. The edge groups use
// it.
inline TTYUYV Plain(const TBayerPixel& left, const TBayerPixel& right) {
    return {static_cast<uint8_t>(left.Y()), static_cast<uint8_t>(left.U()), static_cast<uint8_t>(right.Y()),
            static_cast<uint8_t>(right.V())};
}

}  // namespace detail

// D4: Bayer (even rows G R, odd rows B G) to YUYV, 4 pixels (2 target samples) a step. The
// first and last group of a row see only their own pixels horizontally; a width of 4n + 2
// ends with a pair that takes one colour.
inline void BayerToYUYV(const TCImageView<TTRGBBayer>& s, const TCImageView<TTYUYV>& d) {
    constexpr const char* kFunction = "Convert<unsigned char>";
    // Four columns guarantee at least one group, and the mirrored rows below need a second row to
    // exist.
    if (s.dx < 4 || s.dy < 4) KWLIB_RAISE(CException, kConvertSource, kFunction, "RGBBayer pic is too small.");
    if (reinterpret_cast<uintptr_t>(s.ptr) % 4 != 0)
        KWLIB_RAISE(CException, kConvertSource, kFunction, "RGBbayer pic is not aligned.");
    if (reinterpret_cast<uintptr_t>(d.ptr) % 4 != 0)
        KWLIB_RAISE(CException, kConvertSource, kFunction, "YUYV pic is not aligned.");
    if (s.dx % 2 != 0) KWLIB_RAISE(CException, kConvertSource, kFunction, "RGBBayer.Dx() % 2 != 0");
    using detail::TBayerPixel;
    const int w = s.dx, h = s.dy;
    const int mainWidth = w % 4 == 2 ? w - 2 : w;
    const int groups = mainWidth / 4;
    for (int y = 0; y < h; ++y) {
        const uint8_t* c = reinterpret_cast<const uint8_t*>(s.Row(y));
        // Rows are mirrored at the top and bottom instead of repeated, because the neighbour must
        // be of the other row kind: row 0 uses row 1 twice, so vavg returns that row's value
        // unchanged.
        const uint8_t* above = reinterpret_cast<const uint8_t*>(s.Row(y == 0 ? 1 : y - 1));
        const uint8_t* below = reinterpret_cast<const uint8_t*>(s.Row(y == h - 1 ? h - 2 : y + 1));
        auto vavg = [&](int x) { return (above[x] + below[x] + 1) >> 1; };
        TTYUYV* out = d.Row(y);
        const bool grRow = (y & 1) == 0;
        for (int g = 0; g < groups; ++g) {
            const int x = 4 * g;
            TBayerPixel p[4];
            // The interior branch reads c[x - 1] and c[x + 4], which lie outside the row for these
            // two groups. At width 4 or 6 the single group is both first and last.
            if (g == 0 || g == groups - 1) {
                const int c0 = c[x], c1 = c[x + 1], c2 = c[x + 2], c3 = c[x + 3];
                const int v0 = vavg(x), v1 = vavg(x + 1), v2 = vavg(x + 2), v3 = vavg(x + 3);
                if (grRow) {
                    p[0] = {c1, c0, v0};
                    // These two-sided means truncate, whereas the interior ones below add a
                    // rounding term; only vavg rounds in both.
                    p[1] = {c1, (c0 + c2 + 2 * v1) >> 2, (v0 + v2) >> 1};
                    p[2] = {(c1 + c3) >> 1, c2, v2};
                    p[3] = {c3, v3, v2};
                } else {
                    p[0] = {v1, v0, c0};
                    p[1] = {v1, c1, (c0 + c2) >> 1};
                    p[2] = {(v1 + v3) >> 1, (c1 + c3 + 2 * v2) >> 2, c2};
                    p[3] = {v3, c3, c2};
                }
                out[2 * g] = detail::Plain(p[0], p[1]);
                out[2 * g + 1] = detail::Plain(p[2], p[3]);
                continue;
            }
            for (int k = 0; k < 4; ++k) {
                const int at = x + k;
                const int here = c[at], sides = c[at - 1] + c[at + 1];
                const int cross = (sides + 2 * vavg(at) + 2) >> 2;
                const int diagonal = (vavg(at - 1) + vavg(at + 1) + 1) >> 1;
                const int pair = (sides + 1) >> 1;
                const bool even = (k & 1) == 0;
                // On a G R row the even pixel is green, with red at its sides and blue above and
                // below. On a B G row the even pixel is blue, with green around it and red on the
                // diagonals.
                if (grRow) p[k] = even ? TBayerPixel{pair, here, vavg(at)} : TBayerPixel{here, cross, diagonal};
                else p[k] = even ? TBayerPixel{diagonal, cross, here} : TBayerPixel{vavg(at), here, pair};
            }
            out[2 * g] = detail::Averaged(p[0], p[1]);
            out[2 * g + 1] = detail::Averaged(p[2], p[3]);
        }
        if (mainWidth != w) {
            // x is even, so the pair starts on the same Bayer phase as a group. At width 6, x is 4
            // and the target sample is 2.
            const int x = w - 2;
            const TBayerPixel p = grRow ? TBayerPixel{c[x + 1], c[x], vavg(x)} : TBayerPixel{vavg(x + 1), c[x + 1], c[x]};
            const auto l = static_cast<uint8_t>(p.Y());
            out[x / 2] = {l, static_cast<uint8_t>(p.U()), l, static_cast<uint8_t>(p.V())};
        }
    }
}

}  // namespace kwlib::convert

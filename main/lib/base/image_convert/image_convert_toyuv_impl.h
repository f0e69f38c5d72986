// Conversions into TTYUV, and the macroblock expansion with chroma smoothing.
#pragma once

#include "main/lib/base/image_convert/image_convert_common.h"
#include "main/lib/base/image_convert/image_convert_packed422_avx2.h"
#include "main/lib/base/image_convert/image_convert_packed422_avx512.h"

namespace kwlib::convert {

// G3.
inline void GrayToYUV(const TCImageView<TTGray>& s, const TCImageView<TTYUV>& d) {
    for (int y = 0; y < d.dy; ++y) {
        const uint8_t* in = reinterpret_cast<const uint8_t*>(s.Row(y));
        uint8_t* out = reinterpret_cast<uint8_t*>(d.Row(y));
        for (int x = 0; x < d.dx; ++x) {
            out[4 * x] = in[x];
            out[4 * x + 1] = out[4 * x + 2] = 128;
            out[4 * x + 3] = 0;
        }
    }
}

// R3 (the results lie in 0..255 without clamping).
inline void RGBToYUV(const TCImageView<TTRGB>& s, const TCImageView<TTYUV>& d) {
    for (int y = 0; y < d.dy; ++y) RGBRowToYUV(reinterpret_cast<const uint8_t*>(s.Row(y)), reinterpret_cast<uint8_t*>(d.Row(y)), d.dx);
}

// P3 and Q3: 4:2:2 to 4:4:4. Both interpolate the chroma at the odd pixels 3:1 and at the
// even ones 1:3; the UYVY form computes the even pixel from the odd pixel's new value.
// kY0, kU, kY1, kV are the byte positions in the source sample.
template <class S, int kY0, int kU, int kY1, int kV, bool kChained>
void Packed422ToYUVScalar(const TCImageView<S>& s, const TCImageView<TTYUV>& d) {
    const int n = s.dx;
    for (int y = 0; y < d.dy; ++y) {
        const uint8_t* in = reinterpret_cast<const uint8_t*>(s.Row(y));
        uint8_t* out = reinterpret_cast<uint8_t*>(d.Row(y));
        for (int k = 0; k < n; ++k) {
            out[8 * k] = in[4 * k + kY0];
            out[8 * k + 4] = in[4 * k + kY1];
            out[8 * k + 3] = out[8 * k + 7] = 0;
        }
        if (n == 0) continue;
        out[1] = in[kU];
        out[2] = in[kV];
        out[8 * n - 3] = in[4 * (n - 1) + kU];
        out[8 * n - 2] = in[4 * (n - 1) + kV];
        for (int k = 0; k + 1 < n; ++k) {
            for (int c = 0; c < 2; ++c) {
                const int at = c == 0 ? kU : kV;
                const int c0 = in[4 * k + at], c1 = in[4 * k + 4 + at];
                const int odd = (3 * c0 + c1 + 2) >> 2;
                out[8 * k + 5 + c] = static_cast<uint8_t>(odd);
                out[8 * k + 9 + c] = static_cast<uint8_t>(((kChained ? odd : c0) + 3 * c1 + 2) >> 2);
            }
        }
    }
}

// The chroma byte at `at` of sample k (of n in the row starting at `row`) at its even and odd
// pixel, as above.
template <bool kChained>
inline void Packed422Chroma(const uint8_t* row, int at, int k, int n, int& even, int& odd) {
    const uint8_t* p = row + 4 * k + at;
    const int own = p[0];
    if (k == 0) {
        even = own;
    } else {
        const int previous = p[-4];
        const int before = kChained ? (3 * previous + own + 2) >> 2 : previous;
        even = (before + 3 * own + 2) >> 2;
    }
    odd = k + 1 == n ? own : (3 * own + p[4] + 2) >> 2;
}

// Samples [from, to) of one row of n samples, each on its own: the same values as above.
template <int kY0, int kU, int kY1, int kV, bool kChained>
inline void Packed422SamplesToYUV(const uint8_t* in, uint8_t* out, int n, int from, int to) {
    for (int k = from; k < to; ++k) {
        uint8_t* q = out + 8 * k;
        q[0] = in[4 * k + kY0], q[4] = in[4 * k + kY1], q[3] = q[7] = 0;
        for (int c = 0; c < 2; ++c) {
            int even, odd;
            Packed422Chroma<kChained>(in, c == 0 ? kU : kV, k, n, even, odd);
            q[1 + c] = static_cast<uint8_t>(even);
            q[5 + c] = static_cast<uint8_t>(odd);
        }
    }
}

template <class S, int kY0, int kU, int kY1, int kV, bool kChained>
void Packed422ToYUV(const TCImageView<S>& s, const TCImageView<TTYUV>& d) {
#if KWLIB_CONVERT_SSE2
    if (Avx512Allowed()) return avx512::Packed422ToYUV<kU == 0, kChained>(s, d);
    const int n = s.dx;
    const bool wide = Avx2Allowed();
    for (int y = 0; y < d.dy; ++y) {
        const uint8_t* in = reinterpret_cast<const uint8_t*>(s.Row(y));
        uint8_t* out = reinterpret_cast<uint8_t*>(d.Row(y));
        Packed422SamplesToYUV<kY0, kU, kY1, kV, kChained>(in, out, n, 0, std::min(n, 1));
        int done = 1;
        if (wide) done = avx2::Packed422RowToYUV<kU == 0, kChained>(in, out, n);
        done += sse2::Packed422RowToYUV<kU == 0, kChained>(in + 4 * (done - 1), out + 8 * (done - 1), n - (done - 1)) - 1;
        Packed422SamplesToYUV<kY0, kU, kY1, kV, kChained>(in, out, n, std::max(done, 1), n);
    }
#else
    Packed422ToYUVScalar<S, kY0, kU, kY1, kV, kChained>(s, d);
#endif
}
inline void YUYVToYUV(const TCImageView<TTYUYV>& s, const TCImageView<TTYUV>& d) {
    Packed422ToYUV<TTYUYV, 0, 1, 2, 3, false>(s, d);
}
inline void UYVYToYUV(const TCImageView<TTUYVY>& s, const TCImageView<TTYUV>& d) {
    Packed422ToYUV<TTUYVY, 1, 0, 3, 2, true>(s, d);
}

// K3: rounding luminance means and 9:3:3:1 chroma; only blocks with all eight neighbours are
// interpolated, the two-pixel border repeats its inner neighbour.
inline void BayerBlockToYUV(const TCImageView<TTYUVBayerBlock>& s, const TCImageView<TTYUV>& d) {
    auto chroma = [](int own, int horizontal, int vertical, int diagonal) {
        return static_cast<uint8_t>((9 * own + 3 * horizontal + 3 * vertical + diagonal + 8) >> 4);
    };
    for (int by = 1; by + 1 < s.dy; ++by)
        for (int bx = 1; bx + 1 < s.dx; ++bx) {
            const TTYUVBayerBlock& b = s.At(bx, by);
            const TTYUVBayerBlock &l = s.At(bx - 1, by), &r = s.At(bx + 1, by);
            const TTYUVBayerBlock &a = s.At(bx, by - 1), &w = s.At(bx, by + 1);
            const TTYUVBayerBlock &al = s.At(bx - 1, by - 1), &ar = s.At(bx + 1, by - 1);
            const TTYUVBayerBlock &wl = s.At(bx - 1, by + 1), &wr = s.At(bx + 1, by + 1);
            TTYUV* top = d.Row(2 * by) + 2 * bx;
            TTYUV* bottom = d.Row(2 * by + 1) + 2 * bx;
            top[0] = {b.ytl, chroma(b.u, l.u, a.u, al.u), chroma(b.v, l.v, a.v, al.v), 0};
            top[1] = {static_cast<uint8_t>((b.ytl + b.ybr + r.ytl + a.ybr + 2) >> 2), chroma(b.u, r.u, a.u, ar.u),
                      chroma(b.v, r.v, a.v, ar.v), 0};
            bottom[0] = {static_cast<uint8_t>((b.ytl + b.ybr + l.ybr + w.ytl + 2) >> 2), chroma(b.u, l.u, w.u, wl.u),
                         chroma(b.v, l.v, w.v, wl.v), 0};
            bottom[1] = {b.ybr, chroma(b.u, r.u, w.u, wr.u), chroma(b.v, r.v, w.v, wr.v), 0};
        }
    FillOutside(d, 2, 2, 2 * s.dx - 2, 2 * s.dy - 2);
}

// One 8 x 8 quarter: luminance copied, each 2 x 2 group gets its one chroma pair.
inline void QuarterToYUV(TTYUV* out, int pitch, const uint8_t* yBlock, const uint8_t* uQuarter,
                         const uint8_t* vQuarter) {
    for (int r = 0; r < 8; ++r) {
        TTYUV* row = out + static_cast<std::ptrdiff_t>(r) * pitch;
        for (int c = 0; c < 8; ++c)
            row[c] = {yBlock[r * 8 + c], uQuarter[(r >> 1) * 8 + (c >> 1)], vQuarter[(r >> 1) * 8 + (c >> 1)], 0};
    }
}

// A whole macroblock into 16 x 16 samples with replicated chroma.
inline void ExpandBlock(TTYUV* out, int pitch, const TTYUV420Block& block) {
    static constexpr int kQuarterOffset[4] = {0, 4, 32, 36};
    for (int q = 0; q < 4; ++q)
        QuarterToYUV(out + static_cast<std::ptrdiff_t>(q >> 1) * 8 * pitch + (q & 1) * 8, pitch, block.y[q],
                     block.u + kQuarterOffset[q], block.v + kQuarterOffset[q]);
}

// Bilinear smoothing of chroma replicated over 2 x 2 groups: every 2 x 2 window that straddles
// four groups is weighted 9:3:3:1 towards each pixel's own group. The outer row and column
// keep the replicated values. Each pixel belongs to one window, so the pass works in place.
inline void SmoothChroma(TTYUV* area, int pitch, int width, int height) {
    auto mix = [](int own, int horizontal, int vertical, int diagonal) {
        return static_cast<uint8_t>((9 * own + 3 * horizontal + 3 * vertical + diagonal + 8) >> 4);
    };
    for (int y = 2; y <= 2 * (height / 2) - 2; y += 2) {
        TTYUV* upper = area + static_cast<std::ptrdiff_t>(y - 1) * pitch;
        TTYUV* lower = upper + pitch;
        for (int x = 2; x <= 2 * (width / 2) - 2; x += 2) {
            TTYUV &tl = upper[x - 1], &tr = upper[x], &bl = lower[x - 1], &br = lower[x];
            const int u[4] = {tl.u, tr.u, bl.u, br.u}, v[4] = {tl.v, tr.v, bl.v, br.v};
            tl.u = mix(u[0], u[1], u[2], u[3]);
            tr.u = mix(u[1], u[0], u[3], u[2]);
            bl.u = mix(u[2], u[3], u[0], u[1]);
            br.u = mix(u[3], u[2], u[1], u[0]);
            tl.v = mix(v[0], v[1], v[2], v[3]);
            tr.v = mix(v[1], v[0], v[3], v[2]);
            bl.v = mix(v[2], v[3], v[0], v[1]);
            br.v = mix(v[3], v[2], v[1], v[0]);
        }
    }
}

// M3: every macroblock expanded, then the whole image smoothed across the block borders.
inline void Block420ToYUVScalar(const TCImageView<TTYUV420Block>& s, const TCImageView<TTYUV>& d) {
    for (int by = 0; by < s.dy; ++by)
        for (int bx = 0; bx < s.dx; ++bx) ExpandBlock(d.Row(by * 16) + bx * 16, d.stride, s.At(bx, by));
    SmoothChroma(d.ptr, d.stride, d.dx, d.dy);
}
inline void Block420ToYUV(const TCImageView<TTYUV420Block>& s, const TCImageView<TTYUV>& d) {
#if KWLIB_CONVERT_SSE2
    sse2::Block420ToYUV(s, d);
#else
    Block420ToYUVScalar(s, d);
#endif
}

// Rows [first, end) of M3's picture into the rows of `d` (at least end - first rows of the
// picture's width), the same samples as the whole conversion gives there: each row needs only
// its own macroblock row and the chroma row next to it.
inline void Block420RowsToYUV(const TCImageView<TTYUV420Block>& s, const TCImageView<TTYUV>& d, int first, int end) {
#if KWLIB_CONVERT_SSE2
    sse2::Block420ToYUV(s, d, first, end);
#else
    // Through the whole picture here: the expansion and smoothing work on whole images.
    TCImageView<TTYUV> whole;
    whole.Create(16 * s.dx, 16 * s.dy);
    Block420ToYUVScalar(s, whole);
    for (int y = first; y < end; ++y) std::memcpy(d.Row(y - first), whole.Row(y), sizeof(TTYUV) * static_cast<std::size_t>(whole.dx));
#endif
}

}  // namespace kwlib::convert

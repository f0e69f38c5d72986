// Template parts of histograms and intensity diagrams: per-sample-type builds and applies.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>

#include "main/lib/imgproc/histogram.h"

namespace kwlib {

namespace histogram_detail {

// Both members count: a view that has storage but a null ptr is treated as unassigned as well.
template <class T>
bool Assigned(const TCImageView<T>& v) {
    return v.storage && v.ptr;
}

// Byte positions of the two luma and the two chroma bytes of a sample.
template <class T>
struct LumaChroma;
template <>
struct LumaChroma<TTYUYV> {
    static constexpr int y0 = 0, y1 = 2, c0 = 1, c1 = 3;
};
template <>
struct LumaChroma<TTYUVBayerBlock> {
    static constexpr int y0 = 0, y1 = 1, c0 = 2, c1 = 3;
};

// Calls f(row, x0, x1) for each run of the mask row clipped to the view's width.
template <class F>
void ForEachMaskedSpan(const CMask& mask, int32_t rows, int32_t width, F&& f) {
    // Mask rows below the view and run ends past its width are dropped, so f gets only columns
    // inside the view. Runs are half-open: {6, 20} on a view 8 wide gives f(i, 6, 8), columns 6
    // and 7.
    const int32_t n = std::min(rows, mask.GetRowCount());
    for (int32_t i = 0; i < n; ++i)
        for (const CRun& r : mask.GetRow(i)) {
            const int32_t s = std::max(r.start, 0), e = std::min(r.end, width);
            if (s < e) f(i, s, e);
        }
}

template <class T>
void MapBytes(TCImageView<T>& view, const uint8_t (&luma)[256], const uint8_t* chroma) {
    using P = LumaChroma<T>;
    for (int32_t y = 0; y < view.dy; ++y) {
        // Starting each row from Row(y) keeps row padding out of the mapping, since dx counts
        // samples of 4 bytes and not the pitch.
        uint8_t* b = reinterpret_cast<uint8_t*>(view.Row(y));
        for (int32_t x = 0; x < view.dx; ++x, b += 4) {
            b[P::y0] = luma[b[P::y0]];
            b[P::y1] = luma[b[P::y1]];
            if (chroma) {
                b[P::c0] = chroma[b[P::c0]];
                b[P::c1] = chroma[b[P::c1]];
            }
        }
    }
}

}  // namespace histogram_detail

template <int X, class T>
void CHistogram::MakeMasked_ChannelX(const TCImageView<T>& view, const CMask& mask) {
    static_assert(sizeof(T) == 4 && X >= 0 && X < 4);
    // Clearing before the check leaves an empty histogram, not the previous one, when the view is
    // unassigned.
    Clear();
    if (!CheckAssigned(histogram_detail::Assigned(view), 116)) return;
    histogram_detail::ForEachMaskedSpan(mask, view.dy, view.dx, [&](int32_t i, int32_t s, int32_t e) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(view.Row(i));
        for (int32_t x = s; x < e; ++x) ++bins[row[4 * x + X]];
        // Keeps pixelCount equal to the number of bin increments made for this span.
        pixelCount += e - s;
    });
}

template <class T>
void CIntensityDiagram::TApply(TCImageView<T>& view) const {
    if (!histogram_detail::Assigned(view)) return LogGuard(kHistogramImplSource, 153, "!r_img.Assigned()");
    uint8_t luma[256];
    for (int v = 0; v < 256; ++v) luma[v] = static_cast<uint8_t>(bins[v]);
    histogram_detail::MapBytes(view, luma, nullptr);
}

template <class T>
void CIntensityDiagram::TApply(TCImageView<T>& view, const CIntensityDiagram& first) const {
    if (!histogram_detail::Assigned(view)) return LogGuard(kHistogramImplSource, 248, "!r_img.Assigned()");
    uint8_t luma[256];
    // Chains both diagrams in one table, first's and then this one's: with first.bins[10] = 20 and
    // bins[20] = 35, luma 10 becomes 35. The inner cast keeps the index within 0..255.
    for (int v = 0; v < 256; ++v) luma[v] = static_cast<uint8_t>(bins[static_cast<uint8_t>(first.bins[v])]);
    histogram_detail::MapBytes(view, luma, nullptr);
}

template <class T>
void CIntensityDiagram::TApplyAndSaturation(TCImageView<T>& view, int saturation) const {
    if (!histogram_detail::Assigned(view)) return LogGuard(kHistogramImplSource, 200, "!r_img.Assigned()");
    uint8_t luma[256], sat[256];
    for (int v = 0; v < 256; ++v) {
        luma[v] = static_cast<uint8_t>(bins[v]);
        // Fixed point with 10 fractional bits: 131072 is 128 * 1024, so chroma 128 stays 128 at
        // any saturation. With saturation 100 and v = 228, s = 131072 + 100000 = 231072, and s >>
        // 10 is 225. Above 262143 the shift would give 256 or more, hence the clamp.
        const int64_t s = 131072 + int64_t{10} * saturation * (v - 128);
        sat[v] = s < 0 ? 0 : s > 262143 ? 255 : static_cast<uint8_t>(s >> 10);
    }
    histogram_detail::MapBytes(view, luma, sat);
}

}  // namespace kwlib

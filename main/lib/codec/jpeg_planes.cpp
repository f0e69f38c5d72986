#include "main/lib/codec/jpeg_planes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "main/lib/base/image_convert.h"

namespace kwlib {

namespace {

#if defined(__SSE2__)
inline __m128i Load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store16(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
#endif

// Scratch rows of one output row: the column sums and the smoothed chroma of both planes,
// kept per thread from picture to picture.
struct Rows {
    std::vector<uint16_t> sums, sumsV;
    std::vector<uint8_t> u, v;
    void Fit(int chromaWidth) {
        sums.resize(static_cast<size_t>(chromaWidth) + 16);
        sumsV.resize(sums.size());
        u.resize(2 * static_cast<size_t>(chromaWidth) + 32);
        v.resize(u.size());
    }
};
Rows& Scratch(int chromaWidth) {
    thread_local Rows rows;
    rows.Fit(chromaWidth);
    return rows;
}

// One plane's chroma for an output row: 2 x cw values from the chroma row of the output row
// (`near`) and the one above it (even rows) or below it (odd rows); from output column 2 k on.
// The end columns repeat: sums[0] = sums[1], sums[cw + 1] = sums[cw].
inline void FancyRowTail(const uint8_t* near, const uint8_t* far, int cw, uint16_t* sums, uint8_t* out, int k0, int k1) {
    for (int k = k0; k < cw; ++k) sums[1 + k] = static_cast<uint16_t>(3 * near[k] + far[k]);
    sums[0] = sums[1];
    sums[cw + 1] = sums[cw];
    for (int k = k1; k < cw; ++k) {
        const int c3 = 3 * sums[1 + k];
        out[2 * k] = static_cast<uint8_t>((c3 + sums[k] + 8) >> 4);
        out[2 * k + 1] = static_cast<uint8_t>((c3 + sums[k + 2] + 7) >> 4);
    }
}

#if defined(__x86_64__)
// The same 16 columns a step.
__attribute__((target("avx2"))) void FancyRowAVX2(const uint8_t* near, const uint8_t* far, int cw, uint16_t* sums,
                                                  uint8_t* out) {
    int k = 0;
    for (; k + 16 <= cw; k += 16) {
        const __m256i n = _mm256_cvtepu8_epi16(Load16(near + k)), f = _mm256_cvtepu8_epi16(Load16(far + k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + 1 + k), _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(n, n), n), f));
    }
    const int k0 = k;
    sums[0] = static_cast<uint16_t>(3 * near[0] + far[0]);
    for (int j = k0; j < cw; ++j) sums[1 + j] = static_cast<uint16_t>(3 * near[j] + far[j]);
    sums[cw + 1] = sums[cw];
    const __m256i eight = _mm256_set1_epi16(8), seven = _mm256_set1_epi16(7);
    k = 0;
    for (; k + 16 <= cw; k += 16) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + 1 + k));
        const __m256i c3 = _mm256_add_epi16(_mm256_add_epi16(c, c), c);
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + k));
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + 2 + k));
        const __m256i even = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(c3, p), eight), 4);
        const __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(c3, q), seven), 4);
        // In-lane packs and interleave keep the 32 bytes in column order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * k),
                            _mm256_unpacklo_epi8(_mm256_packus_epi16(even, even), _mm256_packus_epi16(odd, odd)));
    }
    FancyRowTail(near, far, cw, sums, out, cw, k);
}
#endif

#if defined(__x86_64__)
// 32 bytes as the quadwords 0 2 1 3, so that in-lane unpacks yield them in order.
__attribute__((target("avx2"))) inline __m256i LoadLanesCrossed(const uint8_t* at) {
    return _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), 0xD8);
}

// Pixels [0, 32 n) of one YUV row from its Y, U and V rows, 32 a step; `stream` writes past the
// caches (the target must be 32-byte aligned). Returns the pixels done.
__attribute__((target("avx2"))) int InterleaveYUVAVX2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                                                      int n, bool stream) {
    const __m256i filler = _mm256_set1_epi8(-1);
    int x = 0;
    for (; x + 32 <= n; x += 32) {
        const __m256i ly = LoadLanesCrossed(y + x), lu = LoadLanesCrossed(u + x), lv = LoadLanesCrossed(v + x);
        const __m256i yu0 = _mm256_unpacklo_epi8(ly, lu), yu1 = _mm256_unpackhi_epi8(ly, lu);
        const __m256i vx0 = _mm256_unpacklo_epi8(lv, filler), vx1 = _mm256_unpackhi_epi8(lv, filler);
        const __m256i a = _mm256_unpacklo_epi16(yu0, vx0), b = _mm256_unpackhi_epi16(yu0, vx0);
        const __m256i c = _mm256_unpacklo_epi16(yu1, vx1), d = _mm256_unpackhi_epi16(yu1, vx1);
        const __m256i pixels[4] = {_mm256_permute2x128_si256(a, b, 0x20), _mm256_permute2x128_si256(a, b, 0x31),
                                   _mm256_permute2x128_si256(c, d, 0x20), _mm256_permute2x128_si256(c, d, 0x31)};
        auto* o = reinterpret_cast<__m256i*>(out + 4 * x);
        for (int i = 0; i < 4; ++i) {
            if (stream) _mm256_stream_si256(o + i, pixels[i]);
            else _mm256_storeu_si256(o + i, pixels[i]);
        }
    }
    return x;
}
#endif

#if defined(__x86_64__)
#define KW_AVX512_TARGET "avx512f,avx512bw,avx512vbmi"

// Chroma of columns at ... at + 63 of a row of cw columns (0 <= at <= cw), column cw repeating
// column cw - 1; nothing is read past column cw - 1.
__attribute__((target(KW_AVX512_TARGET), always_inline)) inline __m512i ChromaBytes(const uint8_t* row, int at, int cw) {
    if (at + 64 <= cw) return _mm512_loadu_si512(row + at);
    const int valid = cw - at;
    return _mm512_mask_set1_epi8(_mm512_maskz_loadu_epi8((uint64_t{1} << valid) - 1, row + at), uint64_t{1} << valid,
                                 static_cast<char>(row[cw - 1]));
}

// One chroma row's columns k - 1, k and k + 1 on as three registers, column -1 repeating column 0.
struct Chroma3 {
    __m512i left, own, right;
};
__attribute__((target(KW_AVX512_TARGET), always_inline)) inline Chroma3 LoadChroma3(const uint8_t* row, int k, int cw) {
    const __m512i own = ChromaBytes(row, k, cw);
    alignas(64) static constexpr auto kUp1 = [] {
        std::array<uint8_t, 64> t{};
        for (int j = 1; j < 64; ++j) t[j] = static_cast<uint8_t>(j - 1);
        return t;
    }();
    const __m512i left = k > 0 ? ChromaBytes(row, k - 1, cw) : _mm512_maskz_permutexvar_epi8(~uint64_t{0}, _mm512_load_si512(kUp1.data()), own);
    return {left, own, ChromaBytes(row, k + 1, cw)};
}

// libjpeg's smoothing is one linear sum rounded once: pixel 2 c gets
// (9 n[c] + 3 n[c - 1] + 3 f[c] + f[c - 1] + 8) >> 4 and pixel 2 c + 1
// (9 n[c] + 3 n[c + 1] + 3 f[c] + f[c + 1] + 7) >> 4 from the near chroma row n and the far one f.
// Byte pairs weighted by vpmaddubsw give each half as words, for the chroma columns c = k + 2 j
// ("even") and c = k + 2 j + 1 ("odd") of 64 columns: the near row's terms with the rounding,
// then each far row's.
struct Halves {
    __m512i evenLeft, evenRight, oddLeft, oddRight;  // pixel 2 c and 2 c + 1 of even and odd columns
};
__attribute__((target(KW_AVX512_TARGET), always_inline)) inline Halves WeighPairs(const Chroma3& c, char far, char near) {
    const __m512i toRight = _mm512_set1_epi16(static_cast<short>((near << 8) | far));  // far * [c - 1] + near * [c]
    const __m512i toLeft = _mm512_set1_epi16(static_cast<short>((far << 8) | near));   // near * [c] + far * [c + 1]
    return {_mm512_maddubs_epi16(c.left, toRight), _mm512_maddubs_epi16(c.own, toLeft), _mm512_maddubs_epi16(c.own, toRight),
            _mm512_maddubs_epi16(c.right, toLeft)};
}
__attribute__((target(KW_AVX512_TARGET), always_inline)) inline Halves NearHalves(const Chroma3& c) {
    Halves h = WeighPairs(c, 3, 9);
    const __m512i eight = _mm512_set1_epi16(8), seven = _mm512_set1_epi16(7);
    return {_mm512_add_epi16(h.evenLeft, eight), _mm512_add_epi16(h.evenRight, seven), _mm512_add_epi16(h.oddLeft, eight),
            _mm512_add_epi16(h.oddRight, seven)};
}
__attribute__((target(KW_AVX512_TARGET), always_inline)) inline Halves NearHalves(const uint8_t* row, int k, int cw) {
    return NearHalves(LoadChroma3(row, k, cw));
}
__attribute__((target(KW_AVX512_TARGET), always_inline)) inline __m512i Rounded(__m512i near, __m512i far) {
    return _mm512_srli_epi16(_mm512_add_epi16(near, far), 4);
}
// The smoothed chroma of pixels 2 k ... 2 k + 127 in pixel order, as two registers of 64.
struct Pixels128 {
    __m512i low, high;
};
__attribute__((target(KW_AVX512_TARGET), always_inline)) inline Pixels128 SmoothedPixels(const Halves& near, const uint8_t* farRow,
                                                                                       int k, int cw) {
    const Halves f = WeighPairs(LoadChroma3(farRow, k, cw), 1, 3);
    // In-lane packs: lane l of `even` holds pixels 2 c of columns k + 2 j (j = 8 l ... 8 l + 7),
    // then their pixels 2 c + 1; `odd` the same for columns k + 2 j + 1.
    const __m512i even = _mm512_packus_epi16(Rounded(near.evenLeft, f.evenLeft), Rounded(near.evenRight, f.evenRight));
    const __m512i odd = _mm512_packus_epi16(Rounded(near.oddLeft, f.oddLeft), Rounded(near.oddRight, f.oddRight));
    alignas(64) static constexpr auto kOrder = [] {
        std::array<std::array<uint8_t, 64>, 2> t{};
        for (int h = 0; h < 2; ++h)
            for (int q = 0; q < 64; ++q) {
                const int j = 32 * h / 2 + q / 4, r = q % 4;
                t[h][q] = static_cast<uint8_t>((r >= 2 ? 64 : 0) + 16 * (j / 8) + (r & 1) * 8 + j % 8);
            }
        return t;
    }();
    return {_mm512_permutex2var_epi8(even, _mm512_load_si512(kOrder[0].data()), odd),
            _mm512_permutex2var_epi8(even, _mm512_load_si512(kOrder[1].data()), odd)};
}

// One output row of PlanesRowsYUVAVX512: its luma row, its far chroma rows and its target.
struct YUVRowJob {
    const uint8_t *y, *farU, *farV;
    uint8_t* out;
    bool stream;  // past the caches (the target is 64-byte aligned)
};

// Luma and Cb of pixels [32 h, 32 h + 32) as pairs; then Y Cb Cr and the 0xFF filler (the
// index bytes of the filler are 0xFF, kept by the merge mask kYUVTaken).
alignas(64) constexpr auto kYU = [] {
    std::array<std::array<uint8_t, 64>, 2> t{};
    for (int h = 0; h < 2; ++h)
        for (int p = 0; p < 32; ++p) t[h][2 * p] = static_cast<uint8_t>(32 * h + p), t[h][2 * p + 1] = static_cast<uint8_t>(64 + 32 * h + p);
    return t;
}();
alignas(64) constexpr auto kYUV = [] {
    std::array<std::array<uint8_t, 64>, 4> t{};
    for (int q = 0; q < 4; ++q)
        for (int p = 0; p < 16; ++p) {
            const int pixel = 16 * q + p, pair = 2 * (pixel % 32);
            t[q][4 * p] = static_cast<uint8_t>(pair), t[q][4 * p + 1] = static_cast<uint8_t>(pair + 1);
            t[q][4 * p + 2] = static_cast<uint8_t>(64 + pixel), t[q][4 * p + 3] = 0xFF;
        }
    return t;
}();
constexpr uint64_t kYUVTaken = 0x7777777777777777u;

// Pixels 2 k ... 2 k + 127 of one output row (kFull: all of them in the row, else those below
// `width`) from its luma row and the near row's terms of both planes.
template <bool kFull>
__attribute__((target(KW_AVX512_TARGET), always_inline)) inline void YUVStep(const YUVRowJob& job, const Halves& nu, const Halves& nv,
                                                                           int k, int cw, int width) {
    const Pixels128 u = SmoothedPixels(nu, job.farU, k, cw), v = SmoothedPixels(nv, job.farV, k, cw);
    for (int h = 0; h < 2; ++h) {
        const int x = 2 * k + 64 * h, left = width - x;
        if (!kFull && left <= 0) break;
        const __m512i luma = kFull || left >= 64 ? _mm512_loadu_si512(job.y + x)
                                                 : _mm512_maskz_loadu_epi8((uint64_t{1} << left) - 1, job.y + x);
        const __m512i cb = h ? u.high : u.low, cr = h ? v.high : v.low;
        const __m512i yu[2] = {_mm512_permutex2var_epi8(luma, _mm512_load_si512(kYU[0].data()), cb),
                               _mm512_permutex2var_epi8(luma, _mm512_load_si512(kYU[1].data()), cb)};
        for (int q = 0; q < 4; ++q) {
            const __m512i pixels = _mm512_mask2_permutex2var_epi8(yu[q / 2], _mm512_load_si512(kYUV[q].data()), kYUVTaken, cr);
            uint8_t* o = job.out + 4 * (x + 16 * q);
            const int n = left - 16 * q;
            if (kFull || n >= 16) {
                if (job.stream) _mm512_stream_si512(reinterpret_cast<__m512i*>(o), pixels);
                else _mm512_storeu_si512(o, pixels);
            } else if (n > 0) {
                _mm512_mask_storeu_epi8(o, (uint64_t{1} << (4 * n)) - 1, pixels);
            }
        }
    }
}

// Rows (one, or the two of a chroma row) of `width` YUV pixels from their luma rows and the
// chroma rows, 128 pixels a step, smoothing and interleaving in registers; the near chroma
// row's terms are shared by both rows. Nothing is read or written past the rows' ends.
template <int kRows>
__attribute__((target(KW_AVX512_TARGET))) void PlanesRowsYUVAVX512(const uint8_t* nearU, const uint8_t* nearV, const YUVRowJob* rows,
                                                                  int cw, int width) {
    const YUVRowJob a = rows[0], b = rows[kRows - 1];
    int k = 0;
    // Steps whose columns and right neighbours all lie in the rows.
    for (; k + 65 <= cw && 2 * k + 128 <= width; k += 64) {
        const Halves nu = NearHalves(nearU, k, cw), nv = NearHalves(nearV, k, cw);
        YUVStep<true>(a, nu, nv, k, cw, width);
        if (kRows == 2) YUVStep<true>(b, nu, nv, k, cw, width);
    }
    for (; 2 * k < width; k += 64) {
        const Halves nu = NearHalves(nearU, k, cw), nv = NearHalves(nearV, k, cw);
        YUVStep<false>(a, nu, nv, k, cw, width);
        if (kRows == 2) YUVStep<false>(b, nu, nv, k, cw, width);
    }
}
#endif

// Column sums 3 near + far of one chroma plane's row, at sums[1..cw], the end columns repeated
// at sums[0] and sums[cw + 1] (as FancyRow needs them).
void ColumnSums(const uint8_t* near, const uint8_t* far, int cw, uint16_t* sums) {
    int k = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; k + 8 <= cw; k += 8) {
        const __m128i n = _mm_unpacklo_epi8(Load8(near + k), zero), f = _mm_unpacklo_epi8(Load8(far + k), zero);
        Store16(sums + 1 + k, _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(n, n), n), f));
    }
#endif
    for (; k < cw; ++k) sums[1 + k] = static_cast<uint16_t>(3 * near[k] + far[k]);
    sums[0] = sums[1];
    sums[cw + 1] = sums[cw];
}

void FancyRow(const uint8_t* near, const uint8_t* far, int cw, uint16_t* sums, uint8_t* out) {
#if defined(__x86_64__)
    if (Avx2Allowed()) return FancyRowAVX2(near, far, cw, sums, out);
#endif
    int k = 0;
#if defined(__SSE2__)
    ColumnSums(near, far, cw, sums);
    const __m128i eight = _mm_set1_epi16(8), seven = _mm_set1_epi16(7);
    k = 0;
    for (; k + 8 <= cw; k += 8) {
        const __m128i c = Load16(sums + 1 + k), c3 = _mm_add_epi16(_mm_add_epi16(c, c), c);
        const __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c3, Load16(sums + k)), eight), 4);
        const __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c3, Load16(sums + 2 + k)), seven), 4);
        Store16(out + 2 * k, _mm_unpacklo_epi8(_mm_packus_epi16(even, even), _mm_packus_epi16(odd, odd)));
    }
    FancyRowTail(near, far, cw, sums, out, cw, k);
#else
    FancyRowTail(near, far, cw, sums, out, 0, 0);
#endif
}

// The chroma row that output row `row` blends with its own (row / 2): the one above for an
// even row, below for an odd one, the picture's edge rows repeated.
int OtherChromaRow(const JpegPlanes& p, int row) {
    const int i = row / 2;
    return (row & 1) ? std::min(i + 1, p.chromaHeight - 1) : std::max(i - 1, 0);
}

// Both planes' chroma for output row `row`.
void ChromaRows(const JpegPlanes& p, int row, Rows& rows) {
    const int i = row / 2, other = OtherChromaRow(p, row);
    FancyRow(p.Cb(i), p.Cb(other), p.chromaWidth, rows.sums.data(), rows.u.data());
    FancyRow(p.Cr(i), p.Cr(other), p.chromaWidth, rows.sums.data(), rows.v.data());
}

// The 4:2:2 chroma of sample j straight from the column sums: the rounded mean of the smoothed
// values of its pixels 2 j ((3 c + left + 8) >> 4) and 2 j + 1 ((3 c + right + 7) >> 4), without
// writing the smoothed row.
inline uint8_t PairMean(const uint16_t* sums, int j) {
    const int c3 = 3 * sums[1 + j];
    return static_cast<uint8_t>((((c3 + sums[j] + 8) >> 4) + ((c3 + sums[j + 2] + 7) >> 4) + 1) >> 1);
}

#if defined(__x86_64__)
// The 4:2:2 writer in AVX2, 32 samples a step straight from the chroma rows (no scratch rows).
// Sample c's chroma is the rounded mean of its pixels' smoothed values
// (9 n[c] + 3 n[c - 1] + 3 f[c] + f[c - 1] + 8) >> 4 and (9 n[c] + 3 n[c + 1] + 3 f[c] + f[c + 1] + 7) >> 4
// (near chroma row n, far row f): byte pairs weighted by vpmaddubsw give each pixel's near and
// far terms as words, for the even and the odd columns apart. The rows of one chroma row share
// its near row's terms.
struct PixelTerms {
    __m256i evenLeft, evenRight, oddLeft, oddRight;  // pixel 2 c and 2 c + 1 of columns k + 2 m and k + 2 m + 1
};
// From one chroma row's columns k - 1, k and k + 1 on (32 each): `self` weighs column c, `side`
// its neighbour.
__attribute__((target("avx2"), always_inline)) inline PixelTerms WeighColumns(__m256i l, __m256i o, __m256i r, char side, char self) {
    const __m256i toRight = _mm256_set1_epi16(static_cast<short>((self << 8) | side));  // side * [c - 1] + self * [c]
    const __m256i toLeft = _mm256_set1_epi16(static_cast<short>((side << 8) | self));   // self * [c] + side * [c + 1]
    return {_mm256_maddubs_epi16(l, toRight), _mm256_maddubs_epi16(o, toLeft), _mm256_maddubs_epi16(o, toRight),
            _mm256_maddubs_epi16(r, toLeft)};
}

// WeighColumns at columns k on; kEdge < 0: the first step (k = 0: column -1 repeats column 0),
// > 0: the last one (k = cw - 32: column cw repeats column cw - 1). The edge steps shift their
// own columns in registers rather than read past the row.
template <int kEdge>
__attribute__((target("avx2"), always_inline)) inline PixelTerms TermsAt(const uint8_t* row, int k, int cw, char side, char self) {
    if constexpr (kEdge == 0) {
        (void)cw;
        return WeighColumns(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + k - 1)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + k)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + k + 1)), side, self);
    } else {
        const __m256i own = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + k));
        if constexpr (kEdge < 0) {
            // One byte up across the lanes, column 0 into byte 0.
            const __m256i up = _mm256_alignr_epi8(own, _mm256_permute2x128_si256(own, own, 0x08), 15);
            const __m256i left = _mm256_or_si256(up, _mm256_zextsi128_si256(_mm_cvtsi32_si128(row[0])));
            return WeighColumns(left, own, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + k + 1)), side, self);
        } else {
            // One byte down across the lanes, column cw - 1 into byte 31.
            const __m256i down = _mm256_alignr_epi8(_mm256_permute2x128_si256(own, own, 0x81), own, 1);
            const __m256i right = _mm256_insert_epi8(down, static_cast<char>(row[cw - 1]), 31);
            return WeighColumns(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + k - 1)), own, right, side, self);
        }
    }
}
// The near row's terms with each pixel's rounding.
template <int kEdge>
__attribute__((target("avx2"), always_inline)) inline PixelTerms NearTerms(const uint8_t* row, int k, int cw) {
    const PixelTerms t = TermsAt<kEdge>(row, k, cw, 3, 9);
    const __m256i eight = _mm256_set1_epi16(8), seven = _mm256_set1_epi16(7);
    return {_mm256_add_epi16(t.evenLeft, eight), _mm256_add_epi16(t.evenRight, seven), _mm256_add_epi16(t.oddLeft, eight),
            _mm256_add_epi16(t.oddRight, seven)};
}
__attribute__((target("avx2"), always_inline)) inline __m256i Sixteenths(__m256i near, __m256i far) {
    return _mm256_srli_epi16(_mm256_add_epi16(near, far), 4);
}
// The samples' chroma of the even and the odd columns as words.
struct SampleChroma {
    __m256i even, odd;
};
template <int kEdge>
__attribute__((target("avx2"), always_inline)) inline SampleChroma ChromaAt(const PixelTerms& near, const uint8_t* far, int k, int cw) {
    const PixelTerms f = TermsAt<kEdge>(far, k, cw, 1, 3);
    return {_mm256_avg_epu16(Sixteenths(near.evenLeft, f.evenLeft), Sixteenths(near.evenRight, f.evenRight)),
            _mm256_avg_epu16(Sixteenths(near.oddLeft, f.oddLeft), Sixteenths(near.oddRight, f.oddRight))};
}

// One output row of Packed422RowsAVX2: its luma row, far chroma rows and target.
struct PackedRowJob {
    const uint8_t *y, *farU, *farV;
    uint8_t* out;
};

// Samples k ... k + 31 of kRows output rows.
template <bool kUVFirst, int kRows, int kEdge>
__attribute__((target("avx2"), always_inline)) inline void Packed422Step(const uint8_t* nearU, const uint8_t* nearV,
                                                                         const PackedRowJob* rows, int k, int cw, bool stream) {
    const PixelTerms nu = NearTerms<kEdge>(nearU, k, cw), nv = NearTerms<kEdge>(nearV, k, cw);
    for (int i = 0; i < kRows; ++i) {
        const PackedRowJob& job = rows[i];
        const SampleChroma u = ChromaAt<kEdge>(nu, job.farU, k, cw), v = ChromaAt<kEdge>(nv, job.farV, k, cw);
        // Cb in the low byte of each word, Cr in the high one; the columns back in order, in-lane:
        // a holds samples 0-7 and 16-23, b 8-15 and 24-31.
        const __m256i even = _mm256_or_si256(u.even, _mm256_slli_epi16(v.even, 8));
        const __m256i odd = _mm256_or_si256(u.odd, _mm256_slli_epi16(v.odd, 8));
        const __m256i a = _mm256_unpacklo_epi16(even, odd), b = _mm256_unpackhi_epi16(even, odd);
        const __m256i y0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(job.y + 2 * k));
        const __m256i y1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(job.y + 2 * k + 32));
        const __m256i ya = _mm256_permute2x128_si256(y0, y1, 0x20), yb = _mm256_permute2x128_si256(y0, y1, 0x31);
        // Samples 0-3 | 16-19, 4-7 | 20-23, 8-11 | 24-27, 12-15 | 28-31.
        const __m256i p0 = kUVFirst ? _mm256_unpacklo_epi8(a, ya) : _mm256_unpacklo_epi8(ya, a);
        const __m256i p1 = kUVFirst ? _mm256_unpackhi_epi8(a, ya) : _mm256_unpackhi_epi8(ya, a);
        const __m256i p2 = kUVFirst ? _mm256_unpacklo_epi8(b, yb) : _mm256_unpacklo_epi8(yb, b);
        const __m256i p3 = kUVFirst ? _mm256_unpackhi_epi8(b, yb) : _mm256_unpackhi_epi8(yb, b);
        const __m256i out[4] = {_mm256_permute2x128_si256(p0, p1, 0x20), _mm256_permute2x128_si256(p2, p3, 0x20),
                                _mm256_permute2x128_si256(p0, p1, 0x31), _mm256_permute2x128_si256(p2, p3, 0x31)};
        auto* o = reinterpret_cast<__m256i*>(job.out + 4 * k);
        if (stream && reinterpret_cast<uintptr_t>(o) % 32 == 0) {
            for (int q = 0; q < 4; ++q) _mm256_stream_si256(o + q, out[q]);
        } else {
            for (int q = 0; q < 4; ++q) _mm256_storeu_si256(o + q, out[q]);
        }
    }
}

// kRows output rows of cw samples (cw >= 33) of the chroma row whose Cb and Cr rows are nearU
// and nearV; nothing is read past a row's end. The last step overlaps the one before it where
// cw is no multiple of 32.
template <bool kUVFirst, int kRows>
__attribute__((target("avx2"), always_inline)) inline void Packed422RowsAVX2(const uint8_t* nearU, const uint8_t* nearV,
                                                                             const PackedRowJob* rows, int cw, bool stream) {
    Packed422Step<kUVFirst, kRows, -1>(nearU, nearV, rows, 0, cw, stream);
    int k = 32;
    for (; k + 33 <= cw; k += 32) Packed422Step<kUVFirst, kRows, 0>(nearU, nearV, rows, k, cw, stream);
    if (k < cw) Packed422Step<kUVFirst, kRows, 1>(nearU, nearV, rows, cw - 32, cw, stream);
}

// Picture rows [from, end) of planes whose chroma rows have cw >= 33 columns, each output row
// cw samples; the rows of one chroma row together.
template <bool kUVFirst>
__attribute__((target("avx2"))) void Packed422BandAVX2(const JpegPlanes& p, uint8_t* first, std::ptrdiff_t pitch, int from, int end) {
    const int cw = p.chromaWidth;
    // Past the caches where aligned, as the other planes writers: the picture is handed on, not
    // read back here, and every line written through the caches would first be read.
    const bool stream = (reinterpret_cast<uintptr_t>(first) | static_cast<uintptr_t>(pitch)) % 32 == 0;
    for (int r = from; r < end;) {
        const int i = r / 2;
        const uint8_t* nearU = p.Cb(i);
        const uint8_t* nearV = p.Cr(i);
        if (r % 2 == 0 && r + 1 < end) {
            const int above = OtherChromaRow(p, r), below = OtherChromaRow(p, r + 1);
            const PackedRowJob jobs[2] = {{p.Y(r), p.Cb(above), p.Cr(above), first + r * pitch},
                                          {p.Y(r + 1), p.Cb(below), p.Cr(below), first + (r + 1) * pitch}};
            Packed422RowsAVX2<kUVFirst, 2>(nearU, nearV, jobs, cw, stream);
            r += 2;
        } else {
            const int other = OtherChromaRow(p, r);
            const PackedRowJob one = {p.Y(r), p.Cb(other), p.Cr(other), first + r * pitch};
            Packed422RowsAVX2<kUVFirst, 1>(nearU, nearV, &one, cw, stream);
            r += 1;
        }
    }
    if (stream) _mm_sfence();  // the streamed rows are seen before the picture is handed on
}
#endif

template <bool kUVFirst>
void PlanesToPacked422(const JpegPlanes& p, uint8_t* first, std::ptrdiff_t pitch, int samples, int from, int end) {
    const int cw = p.chromaWidth;
#if defined(__x86_64__)
    if (samples == cw && cw >= 33 && Avx2Allowed()) return Packed422BandAVX2<kUVFirst>(p, first, pitch, from, end);
#endif
    Rows& rows = Scratch(p.chromaWidth);
    for (int r = from; r < end; ++r) {
        const int i = r / 2, other = OtherChromaRow(p, r);
        ColumnSums(p.Cb(i), p.Cb(other), cw, rows.sums.data());
        ColumnSums(p.Cr(i), p.Cr(other), cw, rows.sumsV.data());
        const uint8_t* y = p.Y(r);
        const uint16_t* su = rows.sums.data();
        const uint16_t* sv = rows.sumsV.data();
        uint8_t* out = first + r * pitch;
        int j = 0;
#if defined(__SSE2__)
        const __m128i eight = _mm_set1_epi16(8), seven = _mm_set1_epi16(7);
        auto means = [&](const uint16_t* sums) {  // 8 samples' chroma as bytes (PairMean)
            const __m128i c = Load16(sums + 1 + j), c3 = _mm_add_epi16(_mm_add_epi16(c, c), c);
            const __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c3, Load16(sums + j)), eight), 4);
            const __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c3, Load16(sums + 2 + j)), seven), 4);
            const __m128i m = _mm_avg_epu16(even, odd);
            return _mm_packus_epi16(m, m);
        };
        for (; j + 8 <= samples && j + 8 <= cw; j += 8) {
            const __m128i luma = Load16(y + 2 * j), uv = _mm_unpacklo_epi8(means(su), means(sv));
            Store16(out + 4 * j, kUVFirst ? _mm_unpacklo_epi8(uv, luma) : _mm_unpacklo_epi8(luma, uv));
            Store16(out + 4 * j + 16, kUVFirst ? _mm_unpackhi_epi8(uv, luma) : _mm_unpackhi_epi8(luma, uv));
        }
#endif
        for (; j < samples; ++j) {
            const uint8_t cu = PairMean(su, j), cv = PairMean(sv, j);
            uint8_t* q = out + 4 * j;
            if (kUVFirst) q[0] = cu, q[1] = y[2 * j], q[2] = cv, q[3] = y[2 * j + 1];
            else q[0] = y[2 * j], q[1] = cu, q[2] = y[2 * j + 1], q[3] = cv;
        }
    }
}

// The macroblock chroma value of group k of the chroma row `near`, one group at a time: the
// rounded mean of the four values libjpeg's smoothing gives the group's 2 x 2 pixels. The upper
// pixel row's column sums are 3 near + above, the lower one's 3 near + below; each pixel takes
// (3 own sum + the nearer neighbour column's + 8 on the left pixel, + 7 on the right) >> 4, and
// the end columns repeat.
inline uint8_t GroupMean(const uint8_t* above, const uint8_t* near, const uint8_t* below, int cw, int k) {
    auto sums = [&](int j, int& upper, int& lower) {
        j = std::clamp(j, 0, cw - 1);
        upper = 3 * near[j] + above[j], lower = 3 * near[j] + below[j];
    };
    int u0, l0, u1, l1, u2, l2;
    sums(k - 1, u0, l0), sums(k, u1, l1), sums(k + 1, u2, l2);
    const int total = ((3 * u1 + u0 + 8) >> 4) + ((3 * u1 + u2 + 7) >> 4) + ((3 * l1 + l0 + 8) >> 4) + ((3 * l1 + l2 + 7) >> 4);
    return static_cast<uint8_t>((total + 2) >> 2);
}

#if defined(__SSE2__)
// GroupMean's two smoothed pixels of groups k ... k + 7 of one pixel row summed, from the
// chroma row `near` and the other one `far`.
inline __m128i PixelPairs(const uint8_t* near, const uint8_t* far, int k, int cw) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i c = _mm_unpacklo_epi8(Load8(near + k), zero);
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(c, c), c), _mm_unpacklo_epi8(Load8(far + k), zero));
    const int l = std::max(k - 1, 0), r = std::min(k + 8, cw - 1);
    const __m128i left = _mm_insert_epi16(_mm_slli_si128(sum, 2), 3 * near[l] + far[l], 0);
    const __m128i right = _mm_insert_epi16(_mm_srli_si128(sum, 2), 3 * near[r] + far[r], 7);
    const __m128i s3 = _mm_add_epi16(_mm_add_epi16(sum, sum), sum);
    return _mm_add_epi16(_mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(s3, left), _mm_set1_epi16(8)), 4),
                         _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(s3, right), _mm_set1_epi16(7)), 4));
}

#if defined(__x86_64__)
// GroupMean of 16 groups a register.
namespace w256 {
#define KW_GROUPS_V __m256i
#define KW_GROUPS_OP(x) _mm256_##x
#define KW_GROUPS_FN __attribute__((target("avx2"), always_inline)) inline
#define KW_GROUPS_LOAD(at) Load16(at)
#include "main/lib/codec/jpeg_planes_groups_body.h"
}  // namespace w256

// One plane's chroma of the two macroblocks of groups k ... k + 15 (`rows`: the chroma rows
// from the one above the macroblock row to the one below it) into that plane of each block,
// at `first` and `second`.
__attribute__((target("avx2"))) void BlockPairChromaAVX2(const uint8_t* const* rows, int k, uint8_t* first, uint8_t* second,
                                                         bool stream) {
    for (int cy = 0; cy < 8; cy += 2) {
        // In-lane packs: the low lane holds the first block's two rows, the high one the second's.
        const __m256i both = _mm256_packus_epi16(w256::GroupMeans(rows + cy, k), w256::GroupMeans(rows + cy + 1, k));
        auto* a = reinterpret_cast<__m128i*>(first + 8 * cy);
        auto* b = reinterpret_cast<__m128i*>(second + 8 * cy);
        if (stream) {
            _mm_stream_si128(a, _mm256_castsi256_si128(both));
            _mm_stream_si128(b, _mm256_extracti128_si256(both, 1));
        } else {
            _mm_storeu_si128(a, _mm256_castsi256_si128(both));
            _mm_storeu_si128(b, _mm256_extracti128_si256(both, 1));
        }
    }
}
// Both pixel rows' GroupMean of the groups of 64 chroma columns, as words of the even and the odd
// columns, from the near row's terms (WeighPairs 3, 9 with the rounding) and those of the rows
// above and below (WeighPairs 1, 3).
struct GroupWords {
    __m512i even, odd;
};
__attribute__((target(KW_AVX512_TARGET), always_inline)) inline __m512i Sixteenth(__m512i a, __m512i b) {
    return _mm512_srli_epi16(_mm512_add_epi16(a, b), 4);
}
__attribute__((target(KW_AVX512_TARGET), always_inline)) inline __m512i MeanOf4(__m512i a, __m512i b, __m512i c, __m512i d) {
    const __m512i sum = _mm512_add_epi16(_mm512_add_epi16(a, b), _mm512_add_epi16(c, d));
    return _mm512_srli_epi16(_mm512_add_epi16(sum, _mm512_set1_epi16(2)), 2);
}
__attribute__((target(KW_AVX512_TARGET), always_inline)) inline GroupWords GroupMeans64(const Halves& near, const Halves& up,
                                                                                      const Halves& down) {
    return {MeanOf4(Sixteenth(near.evenLeft, up.evenLeft), Sixteenth(near.evenRight, up.evenRight),
                    Sixteenth(near.evenLeft, down.evenLeft), Sixteenth(near.evenRight, down.evenRight)),
            MeanOf4(Sixteenth(near.oddLeft, up.oddLeft), Sixteenth(near.oddRight, up.oddRight), Sixteenth(near.oddLeft, down.oddLeft),
                    Sixteenth(near.oddRight, down.oddRight))};
}
// Chroma row `row`'s terms of columns k on, as a far row and (with the rounding) as the near one.
__attribute__((target(KW_AVX512_TARGET), always_inline)) inline void WeighRow(const uint8_t* row, int k, int cw, Halves& far,
                                                                            Halves& near) {
    const Chroma3 c = LoadChroma3(row, k, cw);
    far = WeighPairs(c, 1, 3);
    near = NearHalves(c);
}
// Lane i of the four registers rows[0] ... rows[3] (group rows 0 and 1, 2 and 3, ... of block i)
// as block i's whole 64-byte plane, into `to[i]` (past the caches where aligned) for i < count.
__attribute__((target(KW_AVX512_TARGET), always_inline)) inline void PutPlanes(const __m512i* rows, uint8_t* const* to, int count) {
    const __m512i lanes01 = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0), lanes23 = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
    const __m512i a01 = _mm512_permutex2var_epi64(rows[0], lanes01, rows[1]), a23 = _mm512_permutex2var_epi64(rows[0], lanes23, rows[1]);
    const __m512i b01 = _mm512_permutex2var_epi64(rows[2], lanes01, rows[3]), b23 = _mm512_permutex2var_epi64(rows[2], lanes23, rows[3]);
    const __m512i low = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0), high = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
    const __m512i planes[4] = {_mm512_permutex2var_epi64(a01, low, b01), _mm512_permutex2var_epi64(a01, high, b01),
                               _mm512_permutex2var_epi64(a23, low, b23), _mm512_permutex2var_epi64(a23, high, b23)};
    for (int i = 0; i < 4 && i < count; ++i) {
        if (reinterpret_cast<uintptr_t>(to[i]) % 64 == 0) _mm512_stream_si512(reinterpret_cast<__m512i*>(to[i]), planes[i]);
        else _mm512_storeu_si512(to[i], planes[i]);
    }
}

// One plane's chroma of a row of macroblocks, eight a step: `rows` are the chroma rows from the
// one above the macroblock row to the one below it, `plane` the plane's offset in a block. The
// picture's edge columns repeat inside the step; nothing is read past a row's end.
__attribute__((target(KW_AVX512_TARGET))) void BlockRowChromaAVX512(const uint8_t* const* rows, int cw, TTYUV420Block* blocks,
                                                                   size_t plane) {
    // Two group rows of eight blocks, packed, as each block's 16 bytes (blocks 4 h ... 4 h + 3).
    alignas(64) static constexpr auto kBlocks = [] {
        std::array<std::array<uint8_t, 64>, 2> t{};
        for (int h = 0; h < 2; ++h)
            for (int q = 0; q < 64; ++q) {
                const int b = 4 * h + q / 16, r = q % 16, c = r % 8;
                t[h][q] = static_cast<uint8_t>((r >= 8 ? 64 : 0) + 16 * (b / 2) + (c & 1) * 8 + (b % 2) * 4 + c / 2);
            }
        return t;
    }();
    for (int k = 0; k < cw; k += 64) {
        const int count = std::min(8, (cw - k) / 8);
        Halves above, unused, at, atNear;
        WeighRow(rows[0], k, cw, above, unused);
        WeighRow(rows[1], k, cw, at, atNear);
        __m512i low[4], high[4];  // per pair of group rows: blocks 0 ... 3 and 4 ... 7, 16 bytes each
        for (int g = 0; g < 8; g += 2) {
            Halves next, nextNear, after, afterNear;
            WeighRow(rows[g + 2], k, cw, next, nextNear);
            WeighRow(rows[g + 3], k, cw, after, afterNear);
            const GroupWords first = GroupMeans64(atNear, above, next), second = GroupMeans64(nextNear, at, after);
            const __m512i a = _mm512_packus_epi16(first.even, first.odd), b = _mm512_packus_epi16(second.even, second.odd);
            low[g / 2] = _mm512_permutex2var_epi8(a, _mm512_load_si512(kBlocks[0].data()), b);
            high[g / 2] = _mm512_permutex2var_epi8(a, _mm512_load_si512(kBlocks[1].data()), b);
            above = next, at = after, atNear = afterNear;
        }
        // Each block's plane is one cache line, written whole.
        uint8_t* to[8] = {};
        for (int i = 0; i < count; ++i) to[i] = reinterpret_cast<uint8_t*>(blocks + k / 8 + i) + plane;
        PutPlanes(low, to, count);
        if (count > 4) PutPlanes(high, to + 4, count - 4);
    }
}
// 16 bytes at `at` of each of the rows r[0] ... r[3], in that order.
__attribute__((target(KW_AVX512_TARGET), always_inline)) inline __m512i Rows4(const uint8_t* const* r, int at) {
    auto row = [&](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[i] + at)); };
    const __m512i first = _mm512_zextsi128_si512(row(0));
    return _mm512_inserti32x4(_mm512_inserti32x4(_mm512_inserti32x4(first, row(1), 1), row(2), 2), row(3), 3);
}
// The luminance of `count` macroblocks from their 16 rows (`luma`, the block row's first column
// on): each quarter, 8 rows of 8 bytes, built in one register and written as one line (past the
// caches where `stream`: the blocks are 64-byte aligned).
__attribute__((target(KW_AVX512_TARGET))) void BlockRowLumaAVX512(const uint8_t* const* luma, TTYUV420Block* blocks, int count,
                                                                 bool stream) {
    // Quarter lines from the 16-byte rows r .. r + 3 (a) and r + 4 .. r + 7 (b): their left halves
    // in row order, then their right halves.
    const __m512i left = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), right = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
    for (int bx = 0; bx < count; ++bx)
        for (int half = 0; half < 2; ++half) {
            const __m512i a = Rows4(luma + 8 * half, 16 * bx), b = Rows4(luma + 8 * half + 4, 16 * bx);
            const __m512i lines[2] = {_mm512_permutex2var_epi64(a, left, b), _mm512_permutex2var_epi64(a, right, b)};
            for (int h = 0; h < 2; ++h) {
                uint8_t* to = blocks[bx].y[2 * half + h];
                if (stream) _mm512_stream_si512(reinterpret_cast<__m512i*>(to), lines[h]);
                else _mm512_storeu_si512(to, lines[h]);
            }
        }
}
#undef KW_AVX512_TARGET
#endif

// GroupMean of groups k ... k + 7 as words; rows[0], rows[1] and rows[2] are the chroma rows
// above, at and below.
inline __m128i GroupMeans(const uint8_t* const* rows, int k, int cw) {
    const __m128i total = _mm_add_epi16(PixelPairs(rows[1], rows[0], k, cw), PixelPairs(rows[1], rows[2], k, cw));
    return _mm_srli_epi16(_mm_add_epi16(total, _mm_set1_epi16(2)), 2);
}
#endif

}  // namespace

// The target rows are written past the caches where they are aligned: a picture is larger
// than the caches, and the stores then need not read the lines first.
void PlanesToYUV(const JpegPlanes& p, const TCImageView<TTYUV>& view, int first, int end) {
#if defined(__x86_64__)
    if (Avx512Allowed(TAvx512Extra::VBMI)) {
        // Chroma smoothed in registers, no scratch rows; the rows of one chroma row together.
        for (int r = first; r < end;) {
            const int i = r / 2, last = p.chromaHeight - 1;
            auto job = [&](int row) {
                const int other = (row & 1) ? std::min(i + 1, last) : std::max(i - 1, 0);
                uint8_t* out = reinterpret_cast<uint8_t*>(view.Row(row));
                return YUVRowJob{p.Y(row), p.Cb(other), p.Cr(other), out, reinterpret_cast<uintptr_t>(out) % 64 == 0};
            };
            if (r % 2 == 0 && r + 1 < end) {
                const YUVRowJob jobs[2] = {job(r), job(r + 1)};
                PlanesRowsYUVAVX512<2>(p.Cb(i), p.Cr(i), jobs, p.chromaWidth, view.dx);
                r += 2;
            } else {
                const YUVRowJob one = job(r);
                PlanesRowsYUVAVX512<1>(p.Cb(i), p.Cr(i), &one, p.chromaWidth, view.dx);
                r += 1;
            }
        }
        _mm_sfence();
        return;
    }
    const bool wide = Avx2Allowed();
#endif
    Rows& rows = Scratch(p.chromaWidth);
    for (int r = first; r < end; ++r) {
        ChromaRows(p, r, rows);
        const uint8_t* y = p.Y(r);
        const uint8_t* u = rows.u.data();
        const uint8_t* v = rows.v.data();
        uint8_t* out = reinterpret_cast<uint8_t*>(view.Row(r));
        int x = 0;
#if defined(__x86_64__)
        if (wide) x = InterleaveYUVAVX2(y, u, v, out, view.dx, reinterpret_cast<uintptr_t>(out) % 32 == 0);
#endif
#if defined(__SSE2__)
        const __m128i filler = _mm_set1_epi8(-1);
        const bool stream = reinterpret_cast<uintptr_t>(out) % 16 == 0;
        for (; x + 16 <= view.dx; x += 16) {
            const __m128i ly = Load16(y + x), lu = Load16(u + x), lv = Load16(v + x);
            const __m128i yu0 = _mm_unpacklo_epi8(ly, lu), yu1 = _mm_unpackhi_epi8(ly, lu);
            const __m128i vx0 = _mm_unpacklo_epi8(lv, filler), vx1 = _mm_unpackhi_epi8(lv, filler);
            const __m128i pixels[4] = {_mm_unpacklo_epi16(yu0, vx0), _mm_unpackhi_epi16(yu0, vx0),
                                       _mm_unpacklo_epi16(yu1, vx1), _mm_unpackhi_epi16(yu1, vx1)};
            auto* o = reinterpret_cast<__m128i*>(out + 4 * x);
            for (int i = 0; i < 4; ++i) {
                if (stream) _mm_stream_si128(o + i, pixels[i]);
                else _mm_storeu_si128(o + i, pixels[i]);
            }
        }
#endif
        for (; x < view.dx; ++x) {
            out[4 * x] = y[x], out[4 * x + 1] = u[x], out[4 * x + 2] = v[x];
            out[4 * x + 3] = 0xFF;
        }
    }
#if defined(__SSE2__)
    _mm_sfence();  // the streamed rows are seen before the picture is handed on
#endif
}

void PlanesToYUYV(const JpegPlanes& p, const TCImageView<TTYUYV>& view, int first, int end) {
    PlanesToPacked422<false>(p, reinterpret_cast<uint8_t*>(view.ptr), std::ptrdiff_t{view.stride} * 4, view.dx, first, end);
}

void PlanesToUYVY(const JpegPlanes& p, const TCImageView<TTUYVY>& view, int first, int end) {
    PlanesToPacked422<true>(p, reinterpret_cast<uint8_t*>(view.ptr), std::ptrdiff_t{view.stride} * 4, view.dx, first, end);
}

// Each macroblock chroma value is the rounded mean of the four smoothed values of its 2 x 2
// pixels (GroupMean), computed from the chroma rows around it without writing the smoothed
// rows out.
template <bool kScalar>
void Block420Rows(const JpegPlanes& p, const TCImageView<TTYUV420Block>& view, int first, int end) {
    const int cw = p.chromaWidth, last = p.chromaHeight - 1;
#if defined(__SSE2__)
    // Whole macroblocks, each written line by line past the caches where the blocks are aligned
    // (a picture is larger than the caches; the stores then need not read the lines first).
    if (!kScalar && cw == 8 * view.dx) {
        const bool stream = reinterpret_cast<uintptr_t>(view.ptr) % 16 == 0;
#if defined(__x86_64__)
        const bool wide = Avx2Allowed(), widest = Avx512Allowed(TAvx512Extra::VBMI);
#endif
        auto put = [stream](uint8_t* at, __m128i v) {
            if (stream) _mm_stream_si128(reinterpret_cast<__m128i*>(at), v);
            else _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
        };
        for (int by = first / 16; by < end / 16; ++by) {
            const uint8_t* luma[16];
            for (int r = 0; r < 16; ++r) luma[r] = p.Y(16 * by + r);
            const uint8_t* cb[10];  // chroma rows 8 by - 1 ... 8 by + 8, the picture's edge rows repeated
            const uint8_t* cr[10];
            for (int j = 0; j < 10; ++j) {
                const int i = std::clamp(8 * by - 1 + j, 0, last);
                cb[j] = p.Cb(i), cr[j] = p.Cr(i);
            }
#if defined(__x86_64__)
            if (widest) {
                // Every block of the row in AVX-512: luminance, then each chroma plane.
                TTYUV420Block* row = &view.At(0, by);
                BlockRowLumaAVX512(luma, row, view.dx, reinterpret_cast<uintptr_t>(view.ptr) % 64 == 0);
                BlockRowChromaAVX512(cb, cw, row, offsetof(TTYUV420Block, u));
                BlockRowChromaAVX512(cr, cw, row, offsetof(TTYUV420Block, v));
                continue;
            }
#endif
            int chromaDone = 0;
            for (int bx = 0; bx < view.dx; ++bx) {
                TTYUV420Block& block = view.At(bx, by);
                for (int j = 0; j < 4; ++j)
                    for (int half = 0; half < 2; ++half) {
                        const __m128i a = Load16(luma[8 * half + 2 * j] + 16 * bx), b = Load16(luma[8 * half + 2 * j + 1] + 16 * bx);
                        put(block.y[2 * half] + 16 * j, _mm_unpacklo_epi64(a, b));
                        put(block.y[2 * half + 1] + 16 * j, _mm_unpackhi_epi64(a, b));
                    }
#if defined(__x86_64__)
                // Two blocks' chroma at a time between the first and the last block.
                if (wide && bx >= chromaDone && bx % 2 == 1 && bx + 3 <= view.dx) {
                    TTYUV420Block& next = view.At(bx + 1, by);
                    BlockPairChromaAVX2(cb, 8 * bx, block.u, next.u, stream);
                    BlockPairChromaAVX2(cr, 8 * bx, block.v, next.v, stream);
                    chromaDone = bx + 2;
                }
                if (bx < chromaDone) continue;
#endif
                for (int cy = 0; cy < 8; cy += 2) {
                    put(block.u + 8 * cy, _mm_packus_epi16(GroupMeans(cb + cy, 8 * bx, cw), GroupMeans(cb + cy + 1, 8 * bx, cw)));
                    put(block.v + 8 * cy, _mm_packus_epi16(GroupMeans(cr + cy, 8 * bx, cw), GroupMeans(cr + cy + 1, 8 * bx, cw)));
                }
            }
        }
        _mm_sfence();  // the streamed blocks are seen before the picture is handed on
        return;
    }
#endif
    for (int by = first / 16; by < end / 16; ++by)
        for (int cy = 0; cy < 8; ++cy) {
            const int row = 16 * by + 2 * cy, i = row / 2;
            const int q = (cy >> 2) * 2, at = (2 * cy & 7) * 8;
            for (int bx = 0; bx < view.dx; ++bx) {
                TTYUV420Block& block = view.At(bx, by);
                for (int half = 0; half < 2; ++half) {
                    std::memcpy(block.y[q + half] + at, p.Y(row) + 16 * bx + 8 * half, 8);
                    std::memcpy(block.y[q + half] + at + 8, p.Y(row + 1) + 16 * bx + 8 * half, 8);
                }
            }
            const int above = std::max(i - 1, 0), below = std::min(i + 1, last);
            for (int plane = 0; plane < 2; ++plane) {
                const uint8_t* n = plane == 0 ? p.Cb(i) : p.Cr(i);
                const uint8_t* a = plane == 0 ? p.Cb(above) : p.Cr(above);
                const uint8_t* b = plane == 0 ? p.Cb(below) : p.Cr(below);
                const std::ptrdiff_t to = plane == 0 ? offsetof(TTYUV420Block, u) : offsetof(TTYUV420Block, v);
                uint8_t* const out = reinterpret_cast<uint8_t*>(view.Row(by)) + to + cy * 8;
                for (int k = 0; k < cw; ++k) out[sizeof(TTYUV420Block) * (k / 8) + k % 8] = GroupMean(a, n, b, cw, k);
            }
        }
}

void PlanesToBlock420(const JpegPlanes& p, const TCImageView<TTYUV420Block>& view, int first, int end) {
    Block420Rows<false>(p, view, first, end);
}
void PlanesToBlock420Scalar(const JpegPlanes& p, const TCImageView<TTYUV420Block>& view, int first, int end) {
    Block420Rows<true>(p, view, first, end);
}

}  // namespace kwlib

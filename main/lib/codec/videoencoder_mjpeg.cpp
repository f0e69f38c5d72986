#include "main/lib/codec/videoencoder_mjpeg.h"

#include <cstdio>
#include <vector>
#include <cstddef>
#include <cstring>

#include "main/lib/base/image_convert/image_convert_toyuv_impl.h"
#include "main/lib/base/pixel_format.h"
#include "main/lib/codec/video_frame_header.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kwlib {

namespace {
constexpr const char* kEncoderSource = "main/target/windll/codec/videoencoder_mjpeg";
// Growth limit of the output buffer: far beyond any real picture at quality 100.
constexpr int64_t kMaxBytesPerPixel = 8;
// The macroblocks and room for the wide form's group rows (BlockGroupsBytes).
struct BlockPlanesSource {
    const TCImageView<TTYUV420Block>* view;
    uint8_t* groups;
};

// Ten group rows (the band's 8 and one either side) of both chroma planes, each with 16 spare
// bytes either side, then the upper and lower vertical blends of one chroma row (words, 16
// spare either side).
size_t BlockGroupRowBytes(int blocksAcross) { return 8 * static_cast<size_t>(blocksAcross) + 32; }
size_t BlockBlendWords(int blocksAcross) { return 8 * static_cast<size_t>(blocksAcross) + 32; }
size_t BlockGroupsBytes(int blocksAcross) {
    return 2 * 10 * BlockGroupRowBytes(blocksAcross) + 2 * BlockBlendWords(blocksAcross) * sizeof(uint16_t);
}

// libjpeg's 4:2:0 planes of the block row from picture row `top` on, as the macroblocks'
// conversion to YUV (M3: chroma smoothed 9:3:3:1 across the 2 x 2 groups, the outer rows and
// columns repeating theirs) and the compressor's 2 x 2 means (bias 1, 2 along a row) give them,
// without the YUV rows: each upper pixel of a group blends its chroma 3:1 with the group row
// above, each lower one with the row below, then 3:1 with its neighbour column.
void BlocksToPlanesNarrow(const TCImageView<TTYUV420Block>& v, int top, uint8_t* const* y, uint8_t* const* cb,
                          uint8_t* const* cr) {
    const int by = top / 16, cw = 8 * v.dx, rows = 8 * v.dy;
    const TTYUV420Block* blocks = v.Row(by);
    for (int r = 0; r < 16; ++r)
        for (int bx = 0; bx < v.dx; ++bx) {
            const TTYUV420Block& b = blocks[bx];
            std::memcpy(y[r] + 16 * bx, b.y[(r >> 3) * 2] + (r & 7) * 8, 8);
            std::memcpy(y[r] + 16 * bx + 8, b.y[(r >> 3) * 2 + 1] + (r & 7) * 8, 8);
        }
    // Vertical blends 3 own + other (unrounded) of one pixel row, one spare word either side.
    std::vector<uint16_t> upper(static_cast<size_t>(cw) + 16), lower(upper.size());
    for (int plane = 0; plane < 2; ++plane) {
        const size_t at = plane == 0 ? offsetof(TTYUV420Block, u) : offsetof(TTYUV420Block, v);
        auto group = [&](int g, int j) {  // chroma of group (j, g)
            const auto* b = reinterpret_cast<const uint8_t*>(v.Row(g >> 3) + (j >> 3));
            return static_cast<int>(b[at + (g & 7) * 8 + (j & 7)]);
        };
        for (int k = 0; k < 8; ++k) {
            const int g = 8 * by + k;
            uint8_t* out = (plane == 0 ? cb : cr)[k];
            // Pixel rows 0 and 2 rows - 1 are outer rows: their pixels keep the group's value.
            const bool upperEdge = g == 0, lowerEdge = g == rows - 1;
            const int above = upperEdge ? g : g - 1, below = lowerEdge ? g : g + 1;
            const TTYUV420Block *ownRow = v.Row(g >> 3), *aboveRow = v.Row(above >> 3), *belowRow = v.Row(below >> 3);
            for (int bx = 0; bx < v.dx; ++bx) {
                const uint8_t* own = reinterpret_cast<const uint8_t*>(ownRow + bx) + at + (g & 7) * 8;
                const uint8_t* up = reinterpret_cast<const uint8_t*>(aboveRow + bx) + at + (above & 7) * 8;
                const uint8_t* down = reinterpret_cast<const uint8_t*>(belowRow + bx) + at + (below & 7) * 8;
                uint16_t* u = upper.data() + 8 * bx + 1;
                uint16_t* l = lower.data() + 8 * bx + 1;
#if defined(__SSE2__)
                const __m128i zero = _mm_setzero_si128();
                auto words = [&](const uint8_t* p) { return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero); };
                const __m128i o = words(own), o3 = _mm_add_epi16(_mm_add_epi16(o, o), o);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm_add_epi16(o3, words(up)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(l), _mm_add_epi16(o3, words(down)));
#else
                for (int i = 0; i < 8; ++i) {
                    u[i] = static_cast<uint16_t>(3 * own[i] + up[i]);
                    l[i] = static_cast<uint16_t>(3 * own[i] + down[i]);
                }
#endif
            }
            // A pixel (3 own + neighbour + 8) >> 4 of the blends; on an outer row a blend is 4
            // times the group and the pixel takes the group itself.
            auto pixel = [&](const std::vector<uint16_t>& blend, bool edge, int j, int side) {
                const int own = blend[static_cast<size_t>(j) + 1];
                if (edge) return own >> 2;
                return (3 * own + blend[static_cast<size_t>(j + side) + 1] + 8) >> 4;
            };
            int j = 0;
#if defined(__SSE2__)
            if (!upperEdge && !lowerEdge) {
                const __m128i three = _mm_set1_epi16(3), eight = _mm_set1_epi16(8), bias = _mm_setr_epi16(1, 2, 1, 2, 1, 2, 1, 2);
                auto load = [](const std::vector<uint16_t>& b, int i) {
                    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + i + 1));
                };
                auto pair = [&](const std::vector<uint16_t>& b, int i) {  // the group's two pixels summed
                    const __m128i own = _mm_add_epi16(_mm_mullo_epi16(load(b, i), three), eight);
                    return _mm_add_epi16(_mm_srli_epi16(_mm_add_epi16(own, load(b, i - 1)), 4),
                                         _mm_srli_epi16(_mm_add_epi16(own, load(b, i + 1)), 4));
                };
                for (j = 8; j + 16 <= cw; j += 8) {  // from 8: the first group's left pixel is an outer column
                    const __m128i sum = _mm_add_epi16(_mm_add_epi16(pair(upper, j), pair(lower, j)), bias);
                    const __m128i mean = _mm_srli_epi16(sum, 2);
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(mean, mean));
                }
            }
#endif
            auto scalar = [&](int jj) {
                const int left = jj == 0 ? group(g, 0) : -1, right = jj == cw - 1 ? group(g, cw - 1) : -1;
                auto px = [&](const std::vector<uint16_t>& blend, bool edge, int side) {
                    if (side < 0 && left >= 0) return left;  // the outer columns keep the group's value
                    if (side > 0 && right >= 0) return right;
                    return pixel(blend, edge, jj, side);
                };
                const int sum = px(upper, upperEdge, -1) + px(upper, upperEdge, 1) + px(lower, lowerEdge, -1) + px(lower, lowerEdge, 1);
                out[jj] = static_cast<uint8_t>((sum + 1 + (jj & 1)) >> 2);
            };
            if (j == 0) {
                for (; j < cw; ++j) scalar(j);
            } else {
                for (int jj = 0; jj < 8; ++jj) scalar(jj);
                for (; j < cw; ++j) scalar(j);
            }
        }
    }
}

#if defined(__x86_64__)
#define KW_ENC_AVX2 __attribute__((target("avx2"), always_inline)) inline

KW_ENC_AVX2 __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
KW_ENC_AVX2 __m256i K16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
KW_ENC_AVX2 __m256i Mul16(__m256i a, int k) { return _mm256_mullo_epi16(a, K16(k)); }
KW_ENC_AVX2 __m256i ByteOf(__m256i v, int at) {
    return _mm256_and_si256(_mm256_srli_epi32(v, at), _mm256_set1_epi32(0xFF));
}

// 16 four-byte B, G, R, X pixels as words of B, G and R in pixel order.
KW_ENC_AVX2 void SplitBgrx(const uint8_t* p, __m256i& b, __m256i& g, __m256i& r) {
    const __m256i x0 = Load32(p), x1 = Load32(p + 32);
    // Pixels 0-3 and 8-11, 4-7 and 12-15: the in-lane packs then give words in pixel order.
    const __m256i lo = _mm256_permute2x128_si256(x0, x1, 0x20), hi = _mm256_permute2x128_si256(x0, x1, 0x31);
    b = _mm256_packs_epi32(ByteOf(lo, 0), ByteOf(hi, 0));
    g = _mm256_packs_epi32(ByteOf(lo, 8), ByteOf(hi, 8));
    r = _mm256_packs_epi32(ByteOf(lo, 16), ByteOf(hi, 16));
}

// The colour formulas of convert::YUVFromRGB on words (the SSE2 row conversion's arithmetic).
KW_ENC_AVX2 void YuvOf(const uint8_t* p, __m256i& y, __m256i& u, __m256i& v) {
    __m256i b, g, r;
    SplitBgrx(p, b, g, r);
    y = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(Mul16(r, 77), Mul16(g, 150)), Mul16(b, 29)), 8);
    u = _mm256_add_epi16(
        _mm256_srai_epi16(_mm256_sub_epi16(_mm256_sub_epi16(_mm256_slli_epi16(b, 7), Mul16(r, 43)), Mul16(g, 85)), 8),
        K16(128));
    v = _mm256_add_epi16(
        _mm256_srai_epi16(_mm256_sub_epi16(_mm256_sub_epi16(_mm256_slli_epi16(r, 7), Mul16(g, 107)), Mul16(b, 21)), 8),
        K16(128));
}

// The 2 x 2 means of 16 groups from one chroma's words of 32 pixels (p0, p1 of the upper row,
// q0, q1 of the lower): the sums of groups 0-7 and 8-15 packed to words of groups 0-3, 8-11 |
// 4-7, 12-15 (each word's group has its parity), then rounded 1, 2, 1, 2, ...
KW_ENC_AVX2 __m256i Means(__m256i p0, __m256i q0, __m256i p1, __m256i q1) {
    const __m256i s0 = _mm256_madd_epi16(_mm256_add_epi16(p0, q0), K16(1));
    const __m256i s1 = _mm256_madd_epi16(_mm256_add_epi16(p1, q1), K16(1));
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_packs_epi32(s0, s1), _mm256_set1_epi32(0x00020001)), 2);
}

// Two picture rows a and b to their Y rows and one row of 2 x 2 chroma means, 32 pixels a step;
// returns the pixels done.
__attribute__((target("avx2"))) int BgrxPairToPlanesAvx2(const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb,
                                                         uint8_t* u, uint8_t* v, int width) {
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i y0a, u0a, v0a, y1a, u1a, v1a, y0b, u0b, v0b, y1b, u1b, v1b;
        YuvOf(a + 4 * x, y0a, u0a, v0a);
        YuvOf(a + 4 * x + 64, y1a, u1a, v1a);
        YuvOf(b + 4 * x, y0b, u0b, v0b);
        YuvOf(b + 4 * x + 64, y1b, u1b, v1b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ya + x),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(y0a, y1a), 0xD8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(yb + x),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(y0b, y1b), 0xD8));
        const __m256i cu = Means(u0a, u0b, u1a, u1b), cv = Means(v0a, v0b, v1a, v1b);
        const __m256i both = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(cu, cv), order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), _mm256_castsi256_si128(both));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), _mm256_extracti128_si256(both, 1));
    }
    return x;
}
#endif

// Two picture rows to Y and chroma, from pixel 2 * j0 on up to 2 * chromaWidth: pixels past the
// picture repeat its last one.
void BgrxPairToPlanesScalar(const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb, uint8_t* u, uint8_t* v,
                            int width, int j0, int chromaWidth) {
    for (int j = j0; j < chromaWidth; ++j) {
        int su = 1 + (j & 1), sv = su;
        for (int x = 2 * j; x < 2 * j + 2; ++x) {
            const int at = 4 * std::min(x, width - 1);
            for (int row = 0; row < 2; ++row) {
                const uint8_t* p = (row == 0 ? a : b) + at;
                (row == 0 ? ya : yb)[x] = static_cast<uint8_t>(convert::YFromRGB(p[2], p[1], p[0]));
                su += convert::UFromRGB(p[2], p[1], p[0]);
                sv += convert::VFromRGB(p[2], p[1], p[0]);
            }
        }
        u[j] = static_cast<uint8_t>(su >> 2);
        v[j] = static_cast<uint8_t>(sv >> 2);
    }
}

// libjpeg's 4:2:0 planes of the band from picture row `top` on, straight from BGRX rows: the
// samples of the YUV conversion (convert::RGBRowToYUV) and the compressor's 2 x 2 means, without
// the YUV rows between (FillRawBand's result). Only where AVX2 runs; else the rows are made.
void BgrxToPlanes(const void* context, int top, uint8_t* const* y, uint8_t* const* cb, uint8_t* const* cr) {
    const auto& view = *static_cast<const TCImageView<TTRGB>*>(context);
    const int width = view.dx, height = view.dy, chromaRows = (height + 1) / 2;
    const int chromaWidth = 8 * ((width + 15) / 16);
    auto row = [&](int r) { return reinterpret_cast<const uint8_t*>(view.Row(std::min(r, height - 1))); };
    for (int g = 0; g < 8; ++g) {
        if (top / 2 + g >= chromaRows) {
            // Past the picture: its last row (converted above in this band) and last chroma row.
            const size_t last = static_cast<size_t>(height - 1 - top);
            std::memcpy(y[2 * g], y[last], 2 * static_cast<size_t>(chromaWidth));
            std::memcpy(y[2 * g + 1], y[last], 2 * static_cast<size_t>(chromaWidth));
            std::memcpy(cb[g], cb[g - 1], static_cast<size_t>(chromaWidth));
            std::memcpy(cr[g], cr[g - 1], static_cast<size_t>(chromaWidth));
            continue;
        }
        const uint8_t *a = row(top + 2 * g), *b = row(top + 2 * g + 1);
        int done = 0;
#if defined(__x86_64__)
        done = BgrxPairToPlanesAvx2(a, b, y[2 * g], y[2 * g + 1], cb[g], cr[g], width);
#endif
        BgrxPairToPlanesScalar(a, b, y[2 * g], y[2 * g + 1], cb[g], cr[g], width, done / 2, chromaWidth);
    }
}

#if defined(__x86_64__)
KW_ENC_AVX2 __m256i Words16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
KW_ENC_AVX2 __m256i Times3(__m256i v) { return _mm256_add_epi16(_mm256_add_epi16(v, v), v); }

KW_ENC_AVX2 __m256i Words16At(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// One pixel row's two chroma values of 16 groups summed from its vertical blends (3 own +
// other): (3 blend + neighbour blend + 8) >> 4 to either side.
KW_ENC_AVX2 __m256i PairsOf(const uint16_t* blends, int j) {
    const __m256i c3 = _mm256_add_epi16(Times3(Words16At(blends + j)), K16(8));
    return _mm256_add_epi16(_mm256_srli_epi16(_mm256_add_epi16(c3, Words16At(blends + j - 1)), 4),
                            _mm256_srli_epi16(_mm256_add_epi16(c3, Words16At(blends + j + 1)), 4));
}

// One chroma row from its group rows above, own and below (contiguous, 16 spare bytes either
// side, the ones next to the row repeating its ends), 16 groups a step from group 0 on; returns
// the groups done. The row's vertical blends go first into the two blend rows (group 0 at word 0
// of each, 16 words of room before it), so that a step reads its neighbours' blends instead of
// making them again. An outer pixel row keeps the group values; groups 0 and cw - 1 are left to
// the caller (their outer columns).
__attribute__((target("avx2"))) int GroupRowAvx2(const uint8_t* above, const uint8_t* own, const uint8_t* below,
                                                 bool upperEdge, bool lowerEdge, uint8_t* out, int cw,
                                                 uint16_t* upperBlends, uint16_t* lowerBlends) {
    for (int j = -16; j <= cw; j += 16) {  // groups -1 to cw: the steps below read one beside
        const __m256i o3 = Times3(Words16(own + j));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(upperBlends + j), _mm256_add_epi16(o3, Words16(above + j)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lowerBlends + j), _mm256_add_epi16(o3, Words16(below + j)));
    }
    const __m256i bias = _mm256_set1_epi32(0x00020001);
    int j = 0;
    for (; j + 16 <= cw; j += 16) {
        const __m256i o2 = _mm256_slli_epi16(Words16(own + j), 1);
        const __m256i upper = upperEdge ? o2 : PairsOf(upperBlends, j);
        const __m256i lower = lowerEdge ? o2 : PairsOf(lowerBlends, j);
        const __m256i mean = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(upper, lower), bias), 2);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(mean, mean), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm256_castsi256_si128(bytes));
    }
    return j;
}

// 16 bytes from p in the lower lane, 16 from q in the upper.
KW_ENC_AVX2 __m256i Both(const uint8_t* p, const uint8_t* q) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), 1);
}

// Two macroblocks side by side into the band's Y rows and the chroma group rows 1 to 8 (each
// row of both in one store: two rows of an 8 x 8 block are 16 contiguous bytes).
__attribute__((target("avx2"))) void BlockPairToRows(const TTYUV420Block& a, const TTYUV420Block& b, int bx,
                                                     uint8_t* const* yRows, uint8_t* const (*lines)[10]) {
    for (int half = 0; half < 2; ++half)
        for (int r = 0; r < 8; r += 2) {
            const __m256i left = Both(a.y[2 * half] + 8 * r, b.y[2 * half] + 8 * r);
            const __m256i right = Both(a.y[2 * half + 1] + 8 * r, b.y[2 * half + 1] + 8 * r);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(yRows[8 * half + r] + 16 * bx), _mm256_unpacklo_epi64(left, right));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(yRows[8 * half + r + 1] + 16 * bx), _mm256_unpackhi_epi64(left, right));
        }
    for (int k = 0; k < 8; k += 2) {
        const __m128i ua = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.u + 8 * k));
        const __m128i ub = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.u + 8 * k));
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.v + 8 * k));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.v + 8 * k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lines[0][k + 1] + 8 * bx), _mm_unpacklo_epi64(ua, ub));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lines[0][k + 2] + 8 * bx), _mm_unpackhi_epi64(ua, ub));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lines[1][k + 1] + 8 * bx), _mm_unpacklo_epi64(va, vb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lines[1][k + 2] + 8 * bx), _mm_unpackhi_epi64(va, vb));
    }
}

// Group j of one chroma row as BlocksToPlanesNarrow's scalar path gives it.
uint8_t GroupMeanScalar(const uint8_t* above, const uint8_t* own, const uint8_t* below, bool upperEdge, bool lowerEdge,
                        int j, int cw) {
    auto half = [&](const uint8_t* other, bool edge) {  // the two pixels of one pixel row
        if (edge) return 2 * own[j];
        auto blend = [&](int i) { return 3 * own[i] + other[i]; };
        const int left = j == 0 ? own[0] : (3 * blend(j) + blend(j - 1) + 8) >> 4;
        const int right = j == cw - 1 ? own[cw - 1] : (3 * blend(j) + blend(j + 1) + 8) >> 4;
        return left + right;
    };
    return static_cast<uint8_t>((half(above, upperEdge) + half(below, lowerEdge) + 1 + (j & 1)) >> 2);
}
#endif

// BlocksToPlanesNarrow's result 16 groups a step where AVX2 runs: the band's blocks read once,
// in memory order, into its Y rows and contiguous group rows (with one either side).
void BlocksToPlanes(const void* context, int top, uint8_t* const* y, uint8_t* const* cb, uint8_t* const* cr) {
    const auto& source = *static_cast<const BlockPlanesSource*>(context);
    const auto& v = *source.view;
#if !defined(__x86_64__)
    BlocksToPlanesNarrow(v, top, y, cb, cr);
#else
    if (!Avx2Allowed()) return BlocksToPlanesNarrow(v, top, y, cb, cr);
    const int by = top / 16, cw = 8 * v.dx, rows = 8 * v.dy;
    const size_t rowBytes = BlockGroupRowBytes(v.dx);
    // Locals: a store through a byte pointer could otherwise be any of these, read again each time.
    uint8_t* const groups = source.groups;
    uint16_t* const upperBlends = reinterpret_cast<uint16_t*>(groups + 2 * 10 * rowBytes) + 16;
    uint16_t* const lowerBlends = upperBlends + BlockBlendWords(v.dx);
    uint8_t* yRows[16];
    for (int r = 0; r < 16; ++r) yRows[r] = y[r];
    // lines[plane][i]: group row 8 by + i - 1 of the plane, clamped to the picture.
    uint8_t* lines[2][10];
    for (int plane = 0; plane < 2; ++plane)
        for (int i = 0; i < 10; ++i) lines[plane][i] = groups + (static_cast<size_t>(plane) * 10 + static_cast<size_t>(i)) * rowBytes + 16;
    const TTYUV420Block* blocks = v.Row(by);
    if (by + 1 < v.dy) {
        // The next band's blocks come in while libjpeg compresses this one.
        const auto* next = reinterpret_cast<const char*>(v.Row(by + 1));
        for (size_t at = 0; at < static_cast<size_t>(v.dx) * sizeof(TTYUV420Block); at += 64) _mm_prefetch(next + at, _MM_HINT_T0);
    }
    int bx = 0;
    for (; bx + 2 <= v.dx; bx += 2) BlockPairToRows(blocks[bx], blocks[bx + 1], bx, yRows, lines);
    for (; bx < v.dx; ++bx) {
        const TTYUV420Block& b = blocks[bx];
        // Two rows of an 8 x 8 block are 16 contiguous bytes.
        for (int half = 0; half < 2; ++half)
            for (int r = 0; r < 8; r += 2) {
                const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.y[2 * half] + 8 * r));
                const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.y[2 * half + 1] + 8 * r));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(yRows[8 * half + r] + 16 * bx), _mm_unpacklo_epi64(left, right));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(yRows[8 * half + r + 1] + 16 * bx), _mm_unpackhi_epi64(left, right));
            }
        for (int k = 0; k < 8; k += 2) {
            const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.u + 8 * k));
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.v + 8 * k));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(lines[0][k + 1] + 8 * bx), u);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(lines[0][k + 2] + 8 * bx), _mm_unpackhi_epi64(u, u));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(lines[1][k + 1] + 8 * bx), w);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(lines[1][k + 2] + 8 * bx), _mm_unpackhi_epi64(w, w));
        }
    }
    for (int i : {0, 9}) {
        const int g = std::clamp(8 * by + i - 1, 0, rows - 1);
        const TTYUV420Block* from = v.Row(g >> 3);
        for (int bx = 0; bx < v.dx; ++bx) {
            std::memcpy(lines[0][i] + 8 * bx, from[bx].u + (g & 7) * 8, 8);
            std::memcpy(lines[1][i] + 8 * bx, from[bx].v + (g & 7) * 8, 8);
        }
    }
    for (int plane = 0; plane < 2; ++plane) {
        for (int i = 0; i < 10; ++i) {
            uint8_t* to = lines[plane][i];
            to[-1] = to[0], to[cw] = to[cw - 1];  // read beside the row, not used
        }
        for (int k = 0; k < 8; ++k) {
            const int g = 8 * by + k;
            const bool upperEdge = g == 0, lowerEdge = g == rows - 1;
            const uint8_t *above = lines[plane][k], *own = lines[plane][k + 1], *below = lines[plane][k + 2];
            uint8_t* out = (plane == 0 ? cb : cr)[k];
            for (int j = GroupRowAvx2(above, own, below, upperEdge, lowerEdge, out, cw, upperBlends, lowerBlends); j < cw; ++j)
                out[j] = GroupMeanScalar(above, own, below, upperEdge, lowerEdge, j, cw);
            out[0] = GroupMeanScalar(above, own, below, upperEdge, lowerEdge, 0, cw);
            out[cw - 1] = GroupMeanScalar(above, own, below, upperEdge, lowerEdge, cw - 1, cw);
        }
    }
#endif
}

}  // namespace

void CVideoEncoderMJPEG::ConfigureJpeg(const CData& configuration) {
    int w = m_width, h = m_height;
    ReadConfigInt(configuration, tk::Width, w);
    ReadConfigInt(configuration, tk::Height, h);
    if (w <= 0 || h <= 0 || w > kMaxJpegSide || h > kMaxJpegSide)
        KWLIB_RAISE(CException, kEncoderSource, "Configure", kMsgInvalidRange);
    m_width = w;
    m_height = h;
    ReadConfigInt(configuration, tk::JPEGQuality, m_quality);
    if (!m_encoder) m_encoder = std::make_unique<CJPEGEncoder>();
    m_encoder->Setup(m_width, m_height, m_quality);
    m_buffer.SetSize(m_width * m_height * 2);
}

void CVideoEncoderMJPEG::Configure(const CData& configuration) {
    CAutoLock lock(m_mutex);
    ConfigureJpeg(configuration);
}

int CVideoEncoderMJPEG::Compress(const CKWImage& yuv, const CJPEGEncoder::RowSource* source) {
    const int64_t pixels = int64_t{m_encoder->GetWidth()} * m_encoder->GetHeight();
    const int64_t rowsSize = int64_t{yuv.GetScanlineSize()} * yuv.GetDy();
    for (;;) {
        try {
            int length = 0;
            if (source) m_encoder->Encode(*source, m_buffer.GetPtr(), m_buffer.GetSize(), length);
            else m_encoder->Encode(yuv.GetPtrAs<void>(), static_cast<int>(rowsSize), yuv.GetScanlineSize(), m_buffer.GetPtr(),
                                   m_buffer.GetSize(), length);
            return length;
        } catch (const CException& e) {
            const int64_t grown = int64_t{m_buffer.GetSize()} * 2 + 4096;
            if (std::strstr(e.what(), CJPEGEncoder::kMsgOutputFull) == nullptr ||
                grown > pixels * kMaxBytesPerPixel + 65536)
                throw;
            m_buffer.SetSize(static_cast<int>(grown));
        }
    }
}

void CVideoEncoderMJPEG::Encode(CKWMem& out, const CKWImage& image, CVideoEncodeOptions& options) {
    CAutoLock lock(m_mutex);
    if (!m_encoder) KWLIB_RAISE(CException, kEncoderSource, "Encode", "Using null-pointer");
    // RGB and macroblock pictures are converted 16 rows at a time as they are compressed: the
    // same samples as a converted copy of the whole picture, without writing and reading one.
    const int format = image.GetPixelFormat();
    CKWImage yuv;
    yuv.ConvertOrMap(format == kPixelFormatRGB || format == kPixelFormatYUV420Block ? format : kPixelFormatYUV, image);
    if (yuv.GetDxInPixels() != m_width || yuv.GetDyInPixels() != m_height)
        KWLIB_RAISE(CException, kEncoderSource, "Encode", kMsgInvalidRange);
    if (format == kPixelFormatRGB) {
        const TCImageView<TTRGB>& view = ViewOf<TTRGB>(*yuv.GetImpl());
        CJPEGEncoder::RowSource rows{[](const void* context, int first, int end, uint8_t* out, int pitch) {
                                         const auto& v = *static_cast<const TCImageView<TTRGB>*>(context);
                                         for (int r = first; r < end; ++r)
                                             convert::RGBRowToYUV(reinterpret_cast<const uint8_t*>(v.Row(r)),
                                                                  out + static_cast<std::ptrdiff_t>(r - first) * pitch,
                                                                  v.dx);
                                     },
                                     &view};
        if (Avx2Allowed()) rows.planes = &BgrxToPlanes, rows.planesAnySize = true;
        m_length = Compress(yuv, &rows);
    } else if (format == kPixelFormatYUV420Block) {
        const TCImageView<TTYUV420Block>& view = ViewOf<TTYUV420Block>(*yuv.GetImpl());
        m_groups.resize(BlockGroupsBytes(view.dx));
        const BlockPlanesSource source{&view, m_groups.data()};
        const CJPEGEncoder::RowSource rows{[](const void* context, int first, int end, uint8_t* out, int pitch) {
                                               const auto& v = *static_cast<const BlockPlanesSource*>(context)->view;
                                               TCImageView<TTYUV> band;
                                               band.ptr = reinterpret_cast<TTYUV*>(out);
                                               band.stride = pitch / static_cast<int>(sizeof(TTYUV));
                                               band.dx = 16 * v.dx, band.dy = end - first;
                                               convert::Block420RowsToYUV(v, band, first, end);
                                           },
                                           &source, &BlocksToPlanes};
        m_length = Compress(yuv, &rows);
    } else {
        m_length = Compress(yuv);
    }
    out.SetSize(m_length + CVideoFrameHeader::kSize);
    CVideoFrameHeader h;
    h.version = 3;
    h.totalSize = static_cast<uint32_t>(out.GetSize());
    h.headerSize = CVideoFrameHeader::kSize;
    h.timeStamp = static_cast<uint64_t>(options.timeStamp);
    h.videoFormat = kVideoFormatMJPEG;
    h.width = static_cast<uint32_t>(m_width);
    h.height = static_cast<uint32_t>(m_height);
    h.quality = static_cast<uint16_t>(m_quality);
    h.Write(out.GetPtr());
    std::memcpy(out.GetPtr(CVideoFrameHeader::kSize), m_buffer.GetPtr(), static_cast<size_t>(m_length));
}

void CVideoEncoderMJPEG::SetQuality(int quality) {
    CAutoLock lock(m_mutex);
    if (!m_encoder) {
        std::fprintf(stderr, "------------> ASSERTION FAILED at %s:%d : %s is false!\n",
                     m_assertLine == 69 ? kEncoderSource : "main/target/windll/codec/videoencoder_mjpeg_diff",
                     m_assertLine, "encoder_");
        return;
    }
    m_encoder->SetQuality(quality);
}

}  // namespace kwlib

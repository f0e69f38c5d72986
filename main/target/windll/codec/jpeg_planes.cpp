/*
 * Turns 4:2:0 JPEG planes into YUV, YUYV, UYVY or macroblock-ordered pixels, a band of rows at a
 * time. Each writer gets its chroma from ChromaRows, which smooths both chroma planes up to full
 * width for one output row, weighting the nearer sample 3 to 1 in each direction. The formats with
 * less chroma then average those values down again, so their chroma is not a plain copy of the
 * planes. Vector and plain loops use the same rounding and must keep giving the same bytes. The
 * scratch rows belong to the thread, so bands written by different threads don't share them.
 */
#include "main/target/windll/codec/jpeg_planes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "main/lib/base/image_convert.h"

namespace kwlib {

namespace {

#if defined(__SSE2__)
// Reads exactly 8 bytes, so a step of 8 columns never touches bytes past the columns it handles.
inline __m128i Load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store16(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
#endif

// Scratch rows of one output row: the column sums and the smoothed chroma of both planes,
// kept per thread from picture to picture.
struct Rows {
    // Holds 3 * near + far per chroma column, shifted by one: column k is at sums[k + 1], leaving
    // sums[0] and sums[cw + 1] for the repeated edges.
    std::vector<uint16_t> sums;
    std::vector<uint8_t> u, v;
    void Fit(int chromaWidth) {
        // The slack past the cw + 2 sums and 2 * cw chroma bytes leaves room for whole vector
        // loads and stores at the row's end.
        sums.resize(static_cast<size_t>(chromaWidth) + 16);
        u.resize(2 * static_cast<size_t>(chromaWidth) + 32);
        v.resize(u.size());
    }
};
Rows& Scratch(int which, int chromaWidth) {
    // Two sets, because the macroblock writer needs two output rows at once. The next ChromaRows
    // call on the same set overwrites its contents.
    thread_local Rows rows[2];
    rows[which].Fit(chromaWidth);
    return rows[which];
}

// One plane's chroma for an output row: 2 x cw values from the chroma row of the output row
// (`near`) and the one above it (even rows) or below it (odd rows); from output column 2 k on.
// The end columns repeat: sums[0] = sums[1], sums[cw + 1] = sums[cw].
inline void FancyRowTail(const uint8_t* near, const uint8_t* far, int cw, uint16_t* sums, uint8_t* out, int k0, int k1) {
    // k0 is the first column whose sum is still missing and k1 the first whose output is. The
    // vector forms pass k0 = cw, having done all the sums themselves.
    for (int k = k0; k < cw; ++k) sums[1 + k] = static_cast<uint16_t>(3 * near[k] + far[k]);
    sums[0] = sums[1];
    sums[cw + 1] = sums[cw];
    for (int k = k1; k < cw; ++k) {
        // With near and far both {10, 20} the sums are 40 and 80, and the output is 10, 12, 18,
        // 20. The exact inner values are 12.5 and 17.5: adding 7 on one side and 8 on the other
        // sends such ties down and up in turn instead of always up. The largest total, 3 * 1020 +
        // 1020 + 8 = 4088, gives 255, so neither the byte nor the 16-bit lanes overflow.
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
    // All the sums and both edge entries must be in place before the output loop, as each step
    // also reads the sum before its first column and the one after its last.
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
    // Only the output columns from k on are left; with k0 = cw no sum is computed again.
    FancyRowTail(near, far, cw, sums, out, cw, k);
}
#endif

// Smooths one chroma row with the widest form allowed. The forms differ in speed only, so a change
// to the weights or rounding has to be made in all of them.
void FancyRow(const uint8_t* near, const uint8_t* far, int cw, uint16_t* sums, uint8_t* out) {
#if defined(__x86_64__)
    // The processor is asked once, but ConvertCpuLimit is read on each call, so a changed limit
    // takes effect from the next row.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && ConvertCpuLimit() >= TConvertCpu::AVX2) return FancyRowAVX2(near, far, cw, sums, out);
#endif
    int k = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; k + 8 <= cw; k += 8) {
        const __m128i n = _mm_unpacklo_epi8(Load8(near + k), zero), f = _mm_unpacklo_epi8(Load8(far + k), zero);
        Store16(sums + 1 + k, _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(n, n), n), f));
    }
    // As in the AVX2 form, the sums are finished first because the output steps read one column to
    // either side.
    const int k0 = k;
    for (int j = k0; j < cw; ++j) sums[1 + j] = static_cast<uint16_t>(3 * near[j] + far[j]);
    sums[0] = sums[1];
    sums[cw + 1] = sums[cw];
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

// Both planes' chroma for output row `row`.
void ChromaRows(const JpegPlanes& p, int row, Rows& rows) {
    // Output rows 2i and 2i + 1 both lie nearest chroma row i: row 4 blends rows 2 and 1, row 5
    // blends rows 2 and 3. At the picture's top and bottom the row is blended with itself. Row 15
    // already needs chroma row 8, so a band of 16 rows can be written only once the first chroma
    // row of the next macroblock row is in the planes, unless the picture ends there.
    const int i = row / 2;
    const int other = (row & 1) ? std::min(i + 1, p.chromaHeight - 1) : std::max(i - 1, 0);
    // Both planes can share one sums row, since nothing reads it after FancyRow returns.
    FancyRow(p.Cb(i), p.Cb(other), p.chromaWidth, rows.sums.data(), rows.u.data());
    FancyRow(p.Cr(i), p.Cr(other), p.chromaWidth, rows.sums.data(), rows.v.data());
}

// Writes rows of 4-byte groups, each holding two pixels that share one U and one V. `samples`
// counts groups, not pixels, and `first` is the start of picture row 0 rather than of the band,
// because r * pitch is added to it.
template <bool kUVFirst>
void PlanesToPacked422(const JpegPlanes& p, uint8_t* first, std::ptrdiff_t pitch, int samples, int from, int end) {
    Rows& rows = Scratch(0, p.chromaWidth);
    for (int r = from; r < end; ++r) {
        ChromaRows(p, r, rows);
        const uint8_t* y = p.Y(r);
        const uint8_t* u = rows.u.data();
        const uint8_t* v = rows.v.data();
        uint8_t* out = first + r * pitch;
        int j = 0;
#if defined(__SSE2__)
        const __m128i low = _mm_set1_epi16(0xFF);
        auto means = [&](const uint8_t* c) {  // 8 rounded means of pixel pairs
            const __m128i x = Load16(c);
            // The mask picks the even bytes and the shift the odd ones; the average rounds up on a
            // tie, as (a + b + 1) >> 1 does in the plain loop.
            const __m128i m = _mm_avg_epu16(_mm_and_si128(x, low), _mm_srli_epi16(x, 8));
            return _mm_packus_epi16(m, m);
        };
        for (; j + 8 <= samples; j += 8) {
            const __m128i luma = Load16(y + 2 * j), uv = _mm_unpacklo_epi8(means(u + 2 * j), means(v + 2 * j));
            Store16(out + 4 * j, kUVFirst ? _mm_unpacklo_epi8(uv, luma) : _mm_unpacklo_epi8(luma, uv));
            Store16(out + 4 * j + 16, kUVFirst ? _mm_unpackhi_epi8(uv, luma) : _mm_unpackhi_epi8(luma, uv));
        }
#endif
        for (; j < samples; ++j) {
            const uint8_t cu = static_cast<uint8_t>((u[2 * j] + u[2 * j + 1] + 1) >> 1);
            const uint8_t cv = static_cast<uint8_t>((v[2 * j] + v[2 * j + 1] + 1) >> 1);
            uint8_t* q = out + 4 * j;
            if (kUVFirst) q[0] = cu, q[1] = y[2 * j], q[2] = cv, q[3] = y[2 * j + 1];
            else q[0] = y[2 * j], q[1] = cu, q[2] = y[2 * j + 1], q[3] = cv;
        }
    }
}

}  // namespace

// Writes 4 bytes a pixel in the order Y, U, V, 0xFF, using the smoothed chroma at full resolution.
void PlanesToYUV(const JpegPlanes& p, const TCImageView<TTYUV>& view, int first, int end) {
    Rows& rows = Scratch(0, p.chromaWidth);
    for (int r = first; r < end; ++r) {
        ChromaRows(p, r, rows);
        const uint8_t* y = p.Y(r);
        const uint8_t* u = rows.u.data();
        const uint8_t* v = rows.v.data();
        uint8_t* out = reinterpret_cast<uint8_t*>(view.Row(r));
        int x = 0;
#if defined(__SSE2__)
        const __m128i filler = _mm_set1_epi8(-1);
        for (; x + 16 <= view.dx; x += 16) {
            const __m128i ly = Load16(y + x), lu = Load16(u + x), lv = Load16(v + x);
            const __m128i yu0 = _mm_unpacklo_epi8(ly, lu), yu1 = _mm_unpackhi_epi8(ly, lu);
            const __m128i vx0 = _mm_unpacklo_epi8(lv, filler), vx1 = _mm_unpackhi_epi8(lv, filler);
            Store16(out + 4 * x, _mm_unpacklo_epi16(yu0, vx0));
            Store16(out + 4 * x + 16, _mm_unpackhi_epi16(yu0, vx0));
            Store16(out + 4 * x + 32, _mm_unpacklo_epi16(yu1, vx1));
            Store16(out + 4 * x + 48, _mm_unpackhi_epi16(yu1, vx1));
        }
#endif
        for (; x < view.dx; ++x) {
            out[4 * x] = y[x], out[4 * x + 1] = u[x], out[4 * x + 2] = v[x];
            out[4 * x + 3] = 0xFF;
        }
    }
}

void PlanesToYUYV(const JpegPlanes& p, const TCImageView<TTYUYV>& view, int first, int end) {
    // The view's stride counts 4-byte groups, hence the factor; it is widened before multiplying
    // so that the product isn't computed in int.
    PlanesToPacked422<false>(p, reinterpret_cast<uint8_t*>(view.ptr), std::ptrdiff_t{view.stride} * 4, view.dx, first, end);
}

void PlanesToUYVY(const JpegPlanes& p, const TCImageView<TTUYVY>& view, int first, int end) {
    PlanesToPacked422<true>(p, reinterpret_cast<uint8_t*>(view.ptr), std::ptrdiff_t{view.stride} * 4, view.dx, first, end);
}

// `first` and `end` have to be multiples of 16, as both are divided down to macroblock rows. Each
// pass of cy handles two luma rows and the one chroma row they share.
void PlanesToBlock420(const JpegPlanes& p, const TCImageView<TTYUV420Block>& view, int first, int end) {
    Rows& upper = Scratch(0, p.chromaWidth);
    Rows& lower = Scratch(1, p.chromaWidth);
    for (int by = first / 16; by < end / 16; ++by)
        for (int cy = 0; cy < 8; ++cy) {
            const int row = 16 * by + 2 * cy;
            ChromaRows(p, row, upper);
            ChromaRows(p, row + 1, lower);
            // Luma blocks 0 and 1 are the upper half of the macroblock, 2 and 3 the lower. For cy
            // = 5 the rows are 10 and 11 of the macroblock: q = 2, and at = 16, so they fill bytes
            // 16 to 31 of blocks 2 and 3.
            const int q = (cy >> 2) * 2, at = (2 * cy & 7) * 8;
            for (int bx = 0; bx < view.dx; ++bx) {
                TTYUV420Block& block = view.At(bx, by);
                const int x = 16 * bx;
                for (int half = 0; half < 2; ++half) {
                    std::memcpy(block.y[q + half] + at, p.Y(row) + x + 8 * half, 8);
                    std::memcpy(block.y[q + half] + at + 8, p.Y(row + 1) + x + 8 * half, 8);
                }
                // Each chroma byte is the rounded mean of a 2 x 2 group of smoothed values, two
                // from either output row: 10, 12, 10 and 13 give (45 + 2) >> 2 = 11.
                auto groups = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint8_t* out) {
#if defined(__SSE2__)
                    const __m128i low = _mm_set1_epi16(0xFF), two = _mm_set1_epi16(2);
                    const __m128i ra = Load16(a.data() + x), rb = Load16(b.data() + x);
                    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(ra, low), _mm_srli_epi16(ra, 8)),
                                                      _mm_add_epi16(_mm_and_si128(rb, low), _mm_srli_epi16(rb, 8)));
                    const __m128i m = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(m, m));
#else
                    for (int c = 0; c < 8; ++c)
                        out[c] = static_cast<uint8_t>((a[x + 2 * c] + a[x + 2 * c + 1] + b[x + 2 * c] + b[x + 2 * c + 1] + 2) >> 2);
#endif
                };
                groups(upper.u, lower.u, block.u + cy * 8);
                groups(upper.v, lower.v, block.v + cy * 8);
            }
        }
}

}  // namespace kwlib

#include "main/lib/lpr/lpsampler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#define KW_SAMPLER_X86 1
#endif

namespace kwlib {

namespace {

constexpr int64_t kOne64 = 65536;

int32_t Mul(int64_t a, int64_t b) noexcept { return static_cast<int32_t>((a * b) >> 16); }

uint8_t Clamp255(int64_t v) noexcept { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Bilinear value at (x, y) in 16.16 with 8-bit fractions; (xi, yi) and (xi + 1, yi + 1) lie in
// the image.
int Bilinear(const CLPImage& l, int64_t x, int64_t y) noexcept {
    const uint32_t xi = static_cast<uint32_t>(x >> 16), yi = static_cast<uint32_t>(y >> 16);
    const int fx = static_cast<int>((x >> 8) & 255), fy = static_cast<int>((y >> 8) & 255);
    const uint8_t* top = l.Row(yi) + xi;
    const uint8_t* bottom = l.Row(yi + 1) + xi;
    return ((bottom[0] * (256 - fx) + bottom[1] * fx) * fy + (top[0] * (256 - fx) + top[1] * fx) * (256 - fy)) >> 16;
}

#ifdef KW_SAMPLER_X86
// Bilinear for `count` points of one output row, eight at a time, every point (and its right and
// lower neighbours) inside the level and at least two pixels from its left edge: each gather
// reads the four bytes ending at the point's right neighbour, so no read leaves the row. The
// same integer sums as Bilinear, so the same values. Returns the points done (a multiple of 8).
__attribute__((target("avx2"))) uint32_t BilinearRowAvx2(const CLPImage& l, int64_t x, int64_t y, int32_t dx,
                                                         int32_t dy, uint32_t count, uint8_t* d) {
    // Inside the level the positions are below 2^31 and the offsets of the reads too (checked by
    // the caller); 32-bit lanes then hold them exactly.
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i stepX = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(dx) * 8u));
    const __m256i stepY = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(dy) * 8u));
    __m256i px = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(x)), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(dx)));
    __m256i py = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(y)), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(dy)));
    const __m256i stride = _mm256_set1_epi32(static_cast<int32_t>(l.Stride()));
    const __m256i byte = _mm256_set1_epi32(255), full = _mm256_set1_epi32(256), two = _mm256_set1_epi32(2);
    const auto* base = reinterpret_cast<const int*>(l.Data());
    uint32_t done = 0;
    for (; done + 8 <= count; done += 8) {
        const __m256i xi = _mm256_srli_epi32(px, 16), yi = _mm256_srli_epi32(py, 16);
        const __m256i fx = _mm256_and_si256(_mm256_srli_epi32(px, 8), byte);
        const __m256i fy = _mm256_and_si256(_mm256_srli_epi32(py, 8), byte);
        const __m256i at = _mm256_sub_epi32(_mm256_add_epi32(_mm256_mullo_epi32(yi, stride), xi), two);
        const __m256i top = _mm256_srli_epi32(_mm256_i32gather_epi32(base, at, 1), 16);
        const __m256i bottom = _mm256_srli_epi32(_mm256_i32gather_epi32(base, _mm256_add_epi32(at, stride), 1), 16);
        // (left, right) as two 16-bit halves against (256 - fx, fx): one multiply-add each row.
        const __m256i weights = _mm256_or_si256(_mm256_sub_epi32(full, fx), _mm256_slli_epi32(fx, 16));
        const __m256i topPair = _mm256_or_si256(_mm256_and_si256(top, byte), _mm256_slli_epi32(_mm256_srli_epi32(top, 8), 16));
        const __m256i bottomPair =
            _mm256_or_si256(_mm256_and_si256(bottom, byte), _mm256_slli_epi32(_mm256_srli_epi32(bottom, 8), 16));
        const __m256i t = _mm256_madd_epi16(topPair, weights);
        const __m256i b = _mm256_madd_epi16(bottomPair, weights);
        const __m256i v = _mm256_srli_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(b, fy), _mm256_mullo_epi32(t, _mm256_sub_epi32(full, fy))), 16);
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + done), _mm_packus_epi16(words, words));
        px = _mm256_add_epi32(px, stepX);
        py = _mm256_add_epi32(py, stepY);
    }
    return done;
}

// Strips whose row step has no x component (all the reader samples: upright columns, slanted by
// the column step) read, in every output column, the same two source columns with the same
// fraction. Eight columns then take the horizontal halves of their bilinear sums from two
// 16-byte loads of a source row through a fixed byte shuffle instead of gathers; a row of
// points that crosses source rows takes each lane's pair of rows by a blend. The same integer
// sums as Bilinear, so the same values. Returns false, having written nothing, where the strip
// does not suit (the caller then samples it point by point).
constexpr uint32_t kMaxShuffledGroups = 64;
constexpr int64_t kMaxShuffledRowSpan = 10;
constexpr int64_t kMaxKeptRows = 192;

// The horizontal halves (left x (256 - fx) + right x fx) of eight points of one source row: the
// low four from the 16 bytes at `lo`, the high four from those at `hi`.
__attribute__((target("avx2"))) inline __m256i HorizontalSums(const uint8_t* row, int64_t lo, int64_t hi,
                                                              __m256i pattern, __m256i weight) {
    const __m256i pixels =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + lo))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + hi)), 1);
    return _mm256_madd_epi16(_mm256_shuffle_epi8(pixels, pattern), weight);
}

__attribute__((target("avx2"))) bool UprightColumnsAvx2(const CLPImage& l, int64_t sx, int64_t sy,
                                                        const int32_t step[4], CLPImage& out) {
    // A rest of columns is taken by a last group of the row's last eight, over columns the one
    // before it wrote already (with the same values).
    const uint32_t w = out.Width(), h = out.Height(), groups = (w + 7) / 8;
    const auto column = [w](uint32_t g) { return std::min(8 * g, w - 8); };
    const int64_t W = l.Width(), cx = step[0], cy = step[1], ry = step[3];
    // A row of eight points spans at most this many source rows beyond its first.
    const int64_t span = ((7 * std::llabs(cy)) >> 16) + 1;
    if (step[2] != 0 || w < 8 || groups > kMaxShuffledGroups || W < 16 || span > kMaxShuffledRowSpan) return false;
    alignas(32) uint8_t patterns[kMaxShuffledGroups][32];
    alignas(32) int32_t weights[kMaxShuffledGroups][8];
    int64_t bases[kMaxShuffledGroups][2];
    for (uint32_t g = 0; g < groups; ++g)
        for (int half = 0; half < 2; ++half) {
            int64_t xi[4], lo = INT64_MAX, hi = 0;
            for (int j = 0; j < 4; ++j) {
                const int64_t x =
                    sx + int64_t{column(g) + 4 * static_cast<uint32_t>(half) + static_cast<uint32_t>(j)} * cx;
                xi[j] = x >> 16;
                lo = std::min(lo, xi[j]), hi = std::max(hi, xi[j]);
                const int32_t fx = static_cast<int32_t>((x >> 8) & 255);
                weights[g][4 * half + j] = (256 - fx) | (fx << 16);
            }
            // The load stays within the row: at its end it starts before the leftmost point.
            const int64_t base = std::min(lo, W - 16);
            if (hi + 1 - base > 15) return false;
            bases[g][half] = base;
            for (int j = 0; j < 4; ++j) {
                uint8_t* q = patterns[g] + 16 * half + 4 * j;
                q[0] = static_cast<uint8_t>(xi[j] - base), q[1] = 0x80;
                q[2] = static_cast<uint8_t>(xi[j] - base + 1), q[3] = 0x80;
            }
        }
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i laneStep = _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int32_t>(cy)));
    const __m256i byte = _mm256_set1_epi32(255), full = _mm256_set1_epi32(256);
    const std::size_t stride = l.Stride();
    // Rows of points share source rows (each reads two and those its slant crosses): a group's
    // sums of every source row it reaches are taken once and kept, where they fit.
    const int64_t reach = ((int64_t{h - 1} * std::llabs(ry) + 7 * std::llabs(cy)) >> 16) + 3;
    const bool keep = reach <= kMaxKeptRows;
    alignas(32) __m256i kept[kMaxKeptRows];
    for (uint32_t g = 0; g < groups; ++g) {
        const __m256i pattern = _mm256_load_si256(reinterpret_cast<const __m256i*>(patterns[g]));
        const __m256i weight = _mm256_load_si256(reinterpret_cast<const __m256i*>(weights[g]));
        const int64_t lo = bases[g][0], hi = bases[g][1];
        int64_t firstRow = 0;
        if (keep) {
            // The group's points lie between the source rows of its first and last row of points.
            const int64_t a = sy + int64_t{column(g)} * cy, b = a + int64_t{h - 1} * ry;
            firstRow = std::min({a, a + 7 * cy, b, b + 7 * cy}) >> 16;
            const int64_t lastRow = (std::max({a, a + 7 * cy, b, b + 7 * cy}) >> 16) + 1;
            for (int64_t k = 0; k <= lastRow - firstRow; ++k)
                kept[k] = HorizontalSums(l.Row(static_cast<uint32_t>(firstRow + k)), lo, hi, pattern, weight);
        }
        for (uint32_t r = 0; r < h; ++r) {
            const int64_t first = sy + int64_t{r} * ry + int64_t{column(g)} * cy, last = first + 7 * cy;
            const int64_t top = std::min(first, last) >> 16, rows = (std::max(first, last) >> 16) - top;
            // Inside the level every position is below 2^31: 32-bit lanes hold them exactly.
            const __m256i y = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(first)), laneStep);
            const __m256i fy = _mm256_and_si256(_mm256_srli_epi32(y, 8), byte);
            const __m256i rel =
                _mm256_sub_epi32(_mm256_srli_epi32(y, 16), _mm256_set1_epi32(static_cast<int32_t>(top)));
            __m256i upper, lower;
            if (keep) {
                const __m256i* sums = kept + (top - firstRow);
                upper = sums[0], lower = sums[1];
                for (int64_t k = 1; k <= rows; ++k) {
                    const __m256i here = _mm256_cmpeq_epi32(rel, _mm256_set1_epi32(static_cast<int32_t>(k)));
                    upper = _mm256_blendv_epi8(upper, sums[k], here);
                    lower = _mm256_blendv_epi8(lower, sums[k + 1], here);
                }
            } else {
                const uint8_t* row = l.Row(static_cast<uint32_t>(top));
                upper = HorizontalSums(row, lo, hi, pattern, weight);
                __m256i next = HorizontalSums(row + stride, lo, hi, pattern, weight);
                lower = next;
                for (int64_t k = 1; k <= rows; ++k) {
                    const __m256i after = HorizontalSums(row + (k + 1) * stride, lo, hi, pattern, weight);
                    const __m256i here = _mm256_cmpeq_epi32(rel, _mm256_set1_epi32(static_cast<int32_t>(k)));
                    upper = _mm256_blendv_epi8(upper, next, here);
                    lower = _mm256_blendv_epi8(lower, after, here);
                    next = after;
                }
            }
            const __m256i v = _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_mullo_epi32(lower, fy), _mm256_mullo_epi32(upper, _mm256_sub_epi32(full, fy))),
                16);
            const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out.Row(r) + column(g)), _mm_packus_epi16(words, words));
        }
    }
    return true;
}

// The blend of two samplings, fine x wFine + coarse x wCoarse over 65536 clamped to 0 .. 255, for
// eight pixels at a time into `out` (over `coarse`); the weights are at most 2^22 either way, so
// the 32-bit sums hold it exactly. Returns the pixels done and adds their values to `sum`.
__attribute__((target("avx2"))) uint32_t BlendRowAvx2(const uint8_t* fine, uint8_t* out, uint32_t count,
                                                      int32_t wFine, int32_t wCoarse, uint64_t& sum) {
    const __m256i a = _mm256_set1_epi32(wFine), b = _mm256_set1_epi32(wCoarse);
    __m128i total = _mm_setzero_si128();
    uint32_t done = 0;
    for (; done + 8 <= count; done += 8) {
        const __m256i f = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(fine + done)));
        const __m256i c = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + done)));
        const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(f, a), _mm256_mullo_epi32(c, b)), 16);
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        const __m128i bytes = _mm_packus_epi16(words, _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + done), bytes);
        total = _mm_add_epi64(total, _mm_sad_epu8(bytes, _mm_setzero_si128()));
    }
    sum += static_cast<uint64_t>(_mm_cvtsi128_si64(total));
    return done;
}
#endif

// Fills the pixels marked 255 of a sampling that crossed the frame edge from their neighbours:
// along the middle row, then up and down every column.
void FillOutside(CLPImage& out) {
    const uint32_t w = out.Width(), h = out.Height();
    uint8_t run = 0;
    for (uint32_t c = 0; c < w; ++c)
        for (uint32_t r = 0; r < h; ++r) {
            const int64_t dx = int64_t{c} - w, dy = int64_t{r} - h;
            if (out.At(c, r) != 255 && dx * dx + dy * dy <= 6249999) run = out.At(c, r);
        }
    auto carry = [&run](uint8_t& p) {
        if (p == 255) p = run;
        else run = p;
    };
    const uint32_t mid = h / 2;
    for (uint32_t c = w / 2; c < w; ++c) carry(out.At(c, mid));
    for (uint32_t c = w / 2 + 1; c-- > 0;) carry(out.At(c, mid));
    for (uint32_t c = 0; c < w; ++c) {
        for (uint32_t r = mid + 1; r-- > 0;) carry(out.At(c, r));
        for (uint32_t r = mid; r < h; ++r) carry(out.At(c, r));
    }
}

void FillRows(CLPImage& out, uint8_t value) {
    for (uint32_t r = 0; r < out.Height(); ++r) std::fill_n(out.Row(r), out.Width(), value);
}

}  // namespace

CLPSampler::CLPSampler() : pyramid_(new CMipMapper), ownsPyramid_(true) {}

CLPSampler::~CLPSampler() {
    if (ownsPyramid_) delete pyramid_;
}

void CLPSampler::SetMipMapper(CMipMapper* pyramid) {
    if (ownsPyramid_) delete pyramid_;
    pyramid_ = pyramid;
    ownsPyramid_ = false;
}

void CLPSampler::SetImage(CLPImage* image) {
    source_ = image;
    if (pyramid_) pyramid_->SetImage(image);
}

void CLPSampler::GetOriginAndOffset(LPPoint* offset, LPPoint* origin) const {
    if (offset) *offset = offset_;
    if (origin) *origin = origin_;
}

void CLPSampler::GetIntensityStats(float& mean, float& darkMean, float& brightMean) const {
    mean = mean_;
    darkMean = darkMean_;
    brightMean = brightMean_;
}

void CLPSampler::SetTransformFromPoints(LPPoint a, LPPoint b, LPPoint a2, LPPoint b2) {
    origin_ = a;
    offset_ = a2;
    const int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
    if (a2.x != b2.x) {
        const int64_t d = int64_t{b2.x} - a2.x;
        cx_ = static_cast<int32_t>(dx * kOne64 / d);
        cy_ = static_cast<int32_t>(dy * kOne64 / d);
        rx_ = -cy_;
        ry_ = cx_;
    } else if (a2.y != b2.y) {
        const int64_t d = int64_t{b2.y} - a2.y;
        rx_ = static_cast<int32_t>(dx * kOne64 / d);
        ry_ = static_cast<int32_t>(dy * kOne64 / d);
        cx_ = ry_;
        cy_ = -rx_;
    }
}

void CLPSampler::Scale(int32_t a, int32_t b) {
    if (a != 0) {
        cx_ = static_cast<int32_t>((int64_t{cx_} * kOne64 + int64_t{a} * rx_) >> 16);
        cy_ = static_cast<int32_t>((int64_t{cy_} * kOne64 + int64_t{a} * ry_) >> 16);
    }
    if (b != 0) {
        rx_ = static_cast<int32_t>((int64_t{rx_} * kOne64 + int64_t{b} * cx_) >> 16);
        ry_ = static_cast<int32_t>((int64_t{ry_} * kOne64 + int64_t{b} * cy_) >> 16);
    }
}

void CLPSampler::MapToSource(LPPoint& out, LPPoint point) const {
    const int64_t dx = int64_t{point.x} - offset_.x, dy = int64_t{point.y} - offset_.y;
    out.x = static_cast<int32_t>(origin_.x + ((dx * cx_ + dy * rx_) >> 16));
    out.y = static_cast<int32_t>(origin_.y + ((dx * cy_ + dy * ry_) >> 16));
}

void CLPSampler::MapToDest(LPPoint& out, LPPoint point) const {
    const double a = cx_ / 65536.0, b = rx_ / 65536.0, c = cy_ / 65536.0, d = ry_ / 65536.0;
    const double det = a * d - c * b;
    if (det == 0) {
        out = offset_;
        return;
    }
    const double px = (double(point.x) - origin_.x) / 65536.0, py = (double(point.y) - origin_.y) / 65536.0;
    const double ox = (d * px - b * py) / det, oy = (-c * px + a * py) / det;
    out.x = static_cast<int32_t>(offset_.x + std::clamp(ox * 65536.0, -2147483648.0, 2147483647.0));
    out.y = static_cast<int32_t>(offset_.y + std::clamp(oy * 65536.0, -2147483648.0, 2147483647.0));
}

void CLPSampler::SampleBilinear(CLPImage& out, int32_t limit, int32_t& outStep) {
    int32_t step[4] = {cx_, cy_, rx_, ry_};
    int32_t org[2] = {origin_.x, origin_.y};
    outStep = 0;
    CLPImage* level = pyramid_ ? pyramid_->SelectLevelForStep(step, org, limit, &outStep) : nullptr;
    const uint32_t w = out.Width(), h = out.Height();
    if (!out.Data() || w == 0 || h == 0) return;
    if (!level || !level->Data() || level->Width() < 2 || level->Height() < 2) {
        FillRows(out, 0);  // nothing of the frame to show: as a strip wholly outside it
        return;
    }
    const int64_t W = level->Width(), H = level->Height();
    const int64_t sx = org[0] + ((-int64_t{offset_.x} * step[0] - int64_t{offset_.y} * step[2]) >> 16);
    const int64_t sy = org[1] + ((-int64_t{offset_.x} * step[1] - int64_t{offset_.y} * step[3]) >> 16);
    auto inside = [&](int64_t x, int64_t y) {
        const int64_t xi = x >> 16, yi = y >> 16;
        return xi >= 2 && xi < W - 1 && yi >= 2 && yi < H - 1;
    };
    const int64_t wcx = int64_t{w} * step[0], wcy = int64_t{w} * step[1];
    const int64_t hrx = int64_t{h} * step[2], hry = int64_t{h} * step[3];
    const bool fast = inside(sx, sy) && inside(sx + wcx, sy + wcy) && inside(sx + hrx, sy + hry) &&
                      inside(sx + wcx + hrx, sy + wcy + hry);
#ifdef KW_SAMPLER_X86
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // Eight points at a time where every point is inside and the level's offsets fit 31 bits.
    const bool wide = fast && avx2 && W < 32768 && uint64_t{level->Stride()} * static_cast<uint64_t>(H) < (uint64_t{1} << 31);
#else
    const bool wide = false;
#endif
#ifdef KW_SAMPLER_X86
    if (wide && H < 32768 && UprightColumnsAvx2(*level, sx, sy, step, out)) return;
#endif
    for (uint32_t r = 0; r < h; ++r) {
        int64_t x = sx + int64_t{r} * step[2], y = sy + int64_t{r} * step[3];
        uint8_t* d = out.Row(r);
        uint32_t c = 0;
#ifdef KW_SAMPLER_X86
        if (wide) {
            c = BilinearRowAvx2(*level, x, y, step[0], step[1], w, d);
            x += int64_t{c} * step[0];
            y += int64_t{c} * step[1];
        }
#endif
        for (; c < w; ++c, x += step[0], y += step[1]) {
            if (fast) {
                d[c] = static_cast<uint8_t>(Bilinear(*level, x, y));
            } else if (x < 0 || (x >> 16) >= W - 1 || y < 0 || (y >> 16) >= H - 1) {
                d[c] = 255;
            } else {
                const int v = Bilinear(*level, x, y);
                d[c] = static_cast<uint8_t>(v == 255 ? 254 : v);
            }
        }
    }
    if (!fast) FillOutside(out);
}

void CLPSampler::Sample(CLPImage& out) {
    const uint32_t w = out.Width(), h = out.Height();
    if (!out.Data() || w == 0 || h == 0) return;
    if (!workA_) workA_ = std::make_unique<CLPImage>();
    int32_t f = 0, unused = 0;
    bool same = false;
    if (mode_ != 2) {
        if (!workA_->Create(w, h)) return;
        SampleBilinear(out, 2 * CLPSampler::kOne, f);
        // A step of at most 2.0 needs no halving for either limit: the second sampling would read
        // the same level at the same points, and the blend of a sampling with itself is that
        // sampling (its weights add up to 1.0 exactly).
        same = std::max({std::llabs(int64_t{cx_}), std::llabs(int64_t{cy_}), std::llabs(int64_t{rx_}),
                         std::llabs(int64_t{ry_})}) <= 2 * kOne64;
        if (!same) SampleBilinear(*workA_, 4 * CLPSampler::kOne, unused);
    } else {
        if (!workB_) workB_ = std::make_unique<CLPImage>();
        if (!workA_->Create(4 * w, 2 * h) || !workB_->Create(4 * w, 2 * h)) return;
        const LPPoint offset = offset_;
        const int32_t saved[4] = {cx_, cy_, rx_, ry_};
        offset_ = {static_cast<int32_t>(int64_t{offset.x} * 4), static_cast<int32_t>(int64_t{offset.y} * 4)};
        cx_ >>= 2, cy_ >>= 2, rx_ >>= 2, ry_ >>= 2;
        SampleBilinear(*workA_, 2 * CLPSampler::kOne, f);
        SampleBilinear(*workB_, 4 * CLPSampler::kOne, unused);
        offset_ = offset;
        cx_ = saved[0], cy_ = saved[1], rx_ = saved[2], ry_ = saved[3];
    }
    // The limit-4.0 sampling (finer level) weighs 2 - f, the limit-2.0 one f - 1.
    const int64_t wFine = 2 * kOne64 - f, wCoarse = f - kOne64;
    auto blend = [&](uint8_t fine, uint8_t coarse) { return Clamp255((fine * wFine + coarse * wCoarse) >> 16); };
    auto darkBright = [this](const CLPImage& img, uint32_t cols, uint32_t rows) {
        const uint8_t t = static_cast<uint8_t>(static_cast<int64_t>(mean_));
        uint64_t darkSum = 0, darkN = 0, brightSum = 0, brightN = 0;
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < cols; ++c) {
                const uint8_t p = img.At(c, r);
                if (p < t) darkSum += p, ++darkN;
                else if (p > t) brightSum += p, ++brightN;
            }
        darkMean_ = darkN ? float(double(darkSum) / double(darkN)) : mean_;
        brightMean_ = brightN ? float(double(brightSum) / double(brightN)) : mean_;
    };
    if (same && mode_ != 1) return;
    if (mode_ != 2) {
        uint64_t sum = 0;
#ifdef KW_SAMPLER_X86
        static const bool avx2 = __builtin_cpu_supports("avx2");
        constexpr int64_t kNarrowWeight = int64_t{1} << 22;
        const bool wide = avx2 && std::abs(wFine) <= kNarrowWeight && std::abs(wCoarse) <= kNarrowWeight;
#endif
        for (uint32_t r = 0; r < h; ++r) {
            uint8_t* d = out.Row(r);
            const uint8_t* a = workA_->Row(r);
            uint32_t c = 0;
            if (same) {
                for (; c < w; ++c) sum += d[c];
                continue;
            }
#ifdef KW_SAMPLER_X86
            if (wide) c = BlendRowAvx2(a, d, w, static_cast<int32_t>(wFine), static_cast<int32_t>(wCoarse), sum);
#endif
            for (; c < w; ++c) sum += d[c] = blend(a[c], d[c]);
        }
        if (mode_ == 1) {
            mean_ = float(double(sum) / (double(w) * h));
            darkBright(out, w, h);
        }
        return;
    }
    uint64_t sum = 0;
    for (uint32_t r = 0; r < h / 2; ++r)
        for (uint32_t c = 0; c < w; ++c) {
            int lo = 256, hi = -1;
            for (uint32_t y = 4 * r; y < 4 * r + 4; ++y)
                for (uint32_t x = 4 * c; x < 4 * c + 4; ++x) {
                    const uint8_t v = blend(workB_->At(x, y), workA_->At(x, y));
                    sum += v;
                    if (v != 255) lo = std::min<int>(lo, v), hi = std::max<int>(hi, v);
                }
            out.At(c, r) = static_cast<uint8_t>(lo == 256 ? 255 : lo);
            out.At(c, r + h / 2) = static_cast<uint8_t>(hi < 0 ? 0 : hi);
        }
    mean_ = float(double(sum) / (double(w) * h) * 0.125);
    darkBright(*workA_, 4 * w, 2 * h);
}

void CLPSampler::SetParallelogram(const CLPImage& out, LPPoint p0, LPPoint p1, LPPoint p2) {
    origin_ = p0;
    offset_ = {0, 0};
    const int64_t w = std::max<uint32_t>(out.Width(), 1), h = std::max<uint32_t>(out.Height(), 1);
    cx_ = static_cast<int32_t>((int64_t{p1.x} - p0.x) / w);
    cy_ = static_cast<int32_t>((int64_t{p1.y} - p0.y) / w);
    rx_ = static_cast<int32_t>((int64_t{p2.x} - p0.x) / h);
    ry_ = static_cast<int32_t>((int64_t{p2.y} - p0.y) / h);
}

void CLPSampler::SampleParallelogram(CLPImage& out, LPPoint p0, LPPoint p1, LPPoint p2) {
    SetParallelogram(out, p0, p1, p2);
    Sample(out);
}

void CLPSampler::SampleSegment(CLPImage& out, LPPoint a, LPPoint b, LPPoint a2, LPPoint b2) {
    SetTransformFromPoints(a, b, a2, b2);
    Sample(out);
}

bool CLPSampler::SourcePos(uint32_t col, uint32_t row, int64_t& x, int64_t& y) const {
    const int64_t dx = int64_t{col} * kOne64 - offset_.x, dy = int64_t{row} * kOne64 - offset_.y;
    x = (origin_.x + ((dx * cx_ + dy * rx_) >> 16)) >> 16;
    y = (origin_.y + ((dx * cy_ + dy * ry_) >> 16)) >> 16;
    return source_ && source_->Data();
}

void CLPSampler::SampleNearest(CLPImage& out) const {
    for (uint32_t r = 0; r < out.Height(); ++r)
        for (uint32_t c = 0; c < out.Width(); ++c) {
            int64_t x, y;
            const bool have = SourcePos(c, r, x, y);
            out.At(c, r) = have && x >= 0 && y >= 0 && x < source_->Width() && y < source_->Height()
                               ? source_->At(static_cast<uint32_t>(x), static_cast<uint32_t>(y))
                               : 255;
        }
}

void CLPSampler::SampleBox(CLPImage& out) const {
    const int64_t o = std::max<int64_t>(std::max(std::llabs(cx_), std::llabs(cy_)) >> 16, 1);
    for (uint32_t r = 0; r < out.Height(); ++r)
        for (uint32_t c = 0; c < out.Width(); ++c) {
            int64_t x, y;
            if (!SourcePos(c, r, x, y) || x < 0 || x + o >= source_->Width() || y < 0 || y + o >= source_->Height()) {
                out.At(c, r) = 255;
                continue;
            }
            uint64_t sum = 0;
            for (int64_t j = 0; j < o; ++j)
                for (int64_t i = 0; i < o; ++i) sum += source_->At(static_cast<uint32_t>(x + i), static_cast<uint32_t>(y + j));
            out.At(c, r) = static_cast<uint8_t>(sum / static_cast<uint64_t>(o * o));
        }
}

void CLPSampler::CopyTransform(const CLPSampler& other) {
    cx_ = other.cx_, cy_ = other.cy_, rx_ = other.rx_, ry_ = other.ry_;
}

void CLPSampler::Multiply(const CLPSampler& o) {
    const int32_t a = cx_, b = rx_, c = cy_, d = ry_;
    cx_ = Mul(a, o.cx_) + Mul(b, o.cy_);
    rx_ = Mul(a, o.rx_) + Mul(b, o.ry_);
    cy_ = Mul(c, o.cx_) + Mul(d, o.cy_);
    ry_ = Mul(c, o.rx_) + Mul(d, o.ry_);
}

void CLPSampler::ScaleUniform(int32_t s) {
    cx_ = Mul(cx_, s), cy_ = Mul(cy_, s), rx_ = Mul(rx_, s), ry_ = Mul(ry_, s);
}

void CLPSampler::ScaleAxes(int32_t sx, int32_t sy) {
    cx_ = Mul(cx_, sx), cy_ = Mul(cy_, sx), rx_ = Mul(rx_, sy), ry_ = Mul(ry_, sy);
}

void CLPSampler::Rotate(int32_t angle) {
    const double radians = angle / 65536.0;
    const int32_t c = static_cast<int32_t>(std::cos(radians) * 65536.0), s = static_cast<int32_t>(std::sin(radians) * 65536.0);
    const int32_t ocx = cx_, ocy = cy_;
    cx_ = Mul(c, ocx) - Mul(s, rx_);
    cy_ = Mul(c, ocy) - Mul(s, ry_);
    rx_ = Mul(s, ocx) + Mul(c, rx_);
    ry_ = Mul(s, ocy) + Mul(c, ry_);
}

void CLPSampler::ReflectAbout(int32_t dx, int32_t dy) {
    const double len = std::hypot(double(dx), double(dy));
    if (len == 0) return;
    const int32_t c = static_cast<int32_t>(dx / len * 65536.0), s = static_cast<int32_t>(dy / len * 65536.0);
    const int64_t n = (int64_t{c} * c + int64_t{s} * s) >> 16;
    if (n == 0) return;
    cx_ = static_cast<int32_t>(int64_t{cx_} * kOne64 / n);
    cy_ = static_cast<int32_t>(int64_t{cy_} * kOne64 / n);
    rx_ = static_cast<int32_t>(int64_t{rx_} * kOne64 / n);
    ry_ = static_cast<int32_t>(int64_t{ry_} * kOne64 / n);
    CLPSampler mirror;
    mirror.cx_ = Mul(c, c) - Mul(s, s);
    mirror.rx_ = mirror.cy_ = 2 * Mul(c, s);
    mirror.ry_ = Mul(s, s) - Mul(c, c);
    Multiply(mirror);
}

}  // namespace kwlib

#include "main/lib/lpr/mipmapper.h"

#include <algorithm>
#include <cstdlib>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KW_MIP_X86 1
#endif

namespace kwlib {

namespace {

#ifdef __SSE2__
// Sixteen outputs from 32 bytes of each row: the four pixels summed in 16-bit lanes, then
// shifted, as the plain loop does (a rounding average would differ).
inline __m128i HalfOfPairs(__m128i a, __m128i b) {
    const __m128i even = _mm_set1_epi16(0x00FF);
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(a, even), _mm_srli_epi16(a, 8)),
                                      _mm_add_epi16(_mm_and_si128(b, even), _mm_srli_epi16(b, 8)));
    return _mm_srli_epi16(sum, 2);
}
#endif

#ifdef KW_MIP_X86
// Thirty-two outputs at a time where AVX2 is there: a multiply-add by ones sums each pair of a
// row's pixels in 16-bit lanes (at most 510), the two rows are added and shifted as the plain
// loop does. Returns the outputs written.
__attribute__((target("avx2"))) inline __m256i PairSums(const uint8_t* p) {
    return _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), _mm256_set1_epi8(1));
}

__attribute__((target("avx2"))) uint32_t HalfRowAvx2(const uint8_t* a, const uint8_t* b, uint8_t* d, uint32_t width) {
    uint32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i lo = _mm256_srli_epi16(_mm256_add_epi16(PairSums(a + 2 * x), PairSums(b + 2 * x)), 2);
        const __m256i hi = _mm256_srli_epi16(_mm256_add_epi16(PairSums(a + 2 * x + 32), PairSums(b + 2 * x + 32)), 2);
        // The pack works within each 128-bit half: put the four quarters back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), packed);
    }
    return x;
}
#endif

// 2 x 2 mean of `source` into `out` (sized already, at most half of the source each way).
void HalfOf(const CLPImage& source, CLPImage& out) {
#ifdef KW_MIP_X86
    static const bool avx2 = __builtin_cpu_supports("avx2");
#endif
    for (uint32_t y = 0; y < out.Height(); ++y) {
        const uint8_t* a = source.Row(2 * y);
        const uint8_t* b = source.Row(2 * y + 1);
        uint8_t* d = out.Row(y);
        uint32_t x = 0;
#ifdef KW_MIP_X86
        if (avx2) x = HalfRowAvx2(a, b, d, out.Width());
#endif
#ifdef __SSE2__
        // Every source row holds at least 2 x out.Width() pixels: the loads stay inside it.
        for (; x + 16 <= out.Width(); x += 16) {
            const auto* pa = reinterpret_cast<const __m128i*>(a + 2 * x);
            const auto* pb = reinterpret_cast<const __m128i*>(b + 2 * x);
            const __m128i lo = HalfOfPairs(_mm_loadu_si128(pa), _mm_loadu_si128(pb));
            const __m128i hi = HalfOfPairs(_mm_loadu_si128(pa + 1), _mm_loadu_si128(pb + 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(lo, hi));
        }
#endif
        for (; x < out.Width(); ++x)
            d[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
    }
}

// 3-to-2 filter: each output pixel weighs its nearest source pixel 4, the two it shares with
// its neighbours 2 each and the block's centre 1, over 9.
void TwoThirdOf(const CLPImage& source, CLPImage& out) {
    const uint32_t lastRow = source.Height() - 1;
    for (uint32_t i = 0; i < out.Height(); ++i) {
        const uint32_t pRow = 3 * i / 2;
        const uint32_t qRow = pRow >= lastRow ? lastRow : pRow + 1;
        const uint8_t* p = source.Row(pRow);
        const uint8_t* q = source.Row(qRow);
        const uint8_t* nearRow = (i & 1) ? q : p;
        const uint8_t* farRow = (i & 1) ? p : q;
        uint8_t* d = out.Row(i);
        for (uint32_t m = 0; 2 * m < out.Width(); ++m) {
            const uint32_t c = 3 * m;
            d[2 * m] = static_cast<uint8_t>((4 * nearRow[c] + 2 * farRow[c] + 2 * nearRow[c + 1] + farRow[c + 1]) / 9);
            if (2 * m + 1 < out.Width())
                d[2 * m + 1] =
                    static_cast<uint8_t>((4 * nearRow[c + 2] + 2 * farRow[c + 2] + 2 * nearRow[c + 1] + farRow[c + 1]) / 9);
        }
    }
}

}  // namespace

int CMipMapper::SetImage(CLPImage* image) {
    halfBuilt_ = twoThirdBuilt_ = 0;
    const int32_t w = image ? static_cast<int32_t>(std::min<uint32_t>(image->Width(), INT32_MAX)) : 0;
    const int32_t h = image ? static_cast<int32_t>(std::min<uint32_t>(image->Height(), INT32_MAX)) : 0;
    if (level0_ && image && w == width_ && h == height_) {
        level0_ = image;
        return 0;
    }
    FreeLevels();
    width_ = w;
    height_ = h;
    level0_ = image;
    return 1;
}

CLPImage* CMipMapper::Entry(std::vector<std::unique_ptr<CLPImage>>& chain, int32_t k, uint32_t width,
                            uint32_t height) {
    if (chain.size() <= static_cast<std::size_t>(k)) chain.resize(static_cast<std::size_t>(k) + 1);
    if (!chain[k]) {
        chain[k] = std::make_unique<CLPImage>();
        chain[k]->Create(width, height);
    }
    return chain[k].get();
}

void CMipMapper::BuildHalfLevels(int32_t last) {
    if (!level0_ || !level0_->Data()) return;
    last = std::min(last, kMaxEntry);
    for (int32_t k = halfBuilt_; k <= last; ++k) {
        CLPImage* out = Entry(half_, k, static_cast<uint32_t>(width_) >> (k + 1), static_cast<uint32_t>(height_) >> (k + 1));
        const CLPImage& source = k == 0 ? *level0_ : *half_[k - 1];
        if (out->Data()) HalfOf(source, *out);
        halfBuilt_ = k + 1;
    }
}

void CMipMapper::BuildTwoThirdLevels(int32_t last) {
    if (!level0_ || !level0_->Data()) return;
    last = std::min(last, kMaxEntry);
    const uint32_t w0 = static_cast<uint32_t>(2 * int64_t{width_} / 3), h0 = static_cast<uint32_t>(2 * int64_t{height_} / 3);
    for (int32_t k = twoThirdBuilt_; k <= last; ++k) {
        CLPImage* out = Entry(twoThird_, k, w0 >> k, h0 >> k);
        if (out->Data()) {
            if (k == 0) TwoThirdOf(*level0_, *out);
            else HalfOf(*twoThird_[k - 1], *out);
        }
        twoThirdBuilt_ = k + 1;
    }
}

CLPImage* CMipMapper::GetHalfLevel(int32_t n) {
    if (n <= 0 || !level0_) return level0_;
    if (n - 1 > kMaxEntry) return nullptr;
    BuildHalfLevels(n - 1);
    return static_cast<std::size_t>(n - 1) < half_.size() ? half_[n - 1].get() : nullptr;
}

CLPImage* CMipMapper::GetTwoThirdLevel(int32_t n) {
    if (n <= 0 || !level0_) return level0_;
    if (n - 1 > kMaxEntry) return nullptr;
    BuildTwoThirdLevels(n - 1);
    return static_cast<std::size_t>(n - 1) < twoThird_.size() ? twoThird_[n - 1].get() : nullptr;
}

CLPImage* CMipMapper::GetLevel(int32_t n) {
    if (n % 2 == 0) return GetHalfLevel(n / 2);
    return GetTwoThirdLevel((n - 1) / 2 + 1);
}

CLPImage* CMipMapper::SelectLevelForStep(int32_t step[4], int32_t origin[2], int32_t limit, int32_t* outStep) {
    int64_t l = 0;
    for (int i = 0; i < 4; ++i) l = std::max<int64_t>(l, std::llabs(int64_t{step[i]}));
    int32_t level = -1;
    // Halving ends at a step of 0 even for a limit below 0, and never goes past the chain.
    while (limit < l && level < kMaxEntry) {
        for (int i = 0; i < 4; ++i) step[i] >>= 1;
        origin[0] >>= 1;
        origin[1] >>= 1;
        l >>= 1;
        ++level;
    }
    if (outStep) *outStep = static_cast<int32_t>(l);
    return level >= 0 ? GetHalfLevel(level + 1) : GetHalfLevel(0);
}

void CMipMapper::FreeLevels() {
    half_.clear();
    twoThird_.clear();
    halfBuilt_ = twoThirdBuilt_ = 0;
}

}  // namespace kwlib

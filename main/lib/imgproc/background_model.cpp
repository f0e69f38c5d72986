/*
 * Tracks a running mean and variance for the pixels of a grey image and marks the pixels that
 * stray too far from them. CBackgroundModel::Update turns the time since the last frame and the
 * current state into a rate, a weight, a threshold factor and a cap. It first sums frames until
 * learning ends, then hands these values down to the row loop. There a vector kernel takes the
 * bulk of a row and ScalarRow the columns left over, both adding to the same TRow counts. Setup
 * and Configure store the settings before Resize, which derives the threshold and the cap from
 * them.
 */
#include "main/lib/imgproc/background_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "main/lib/base/cdata/token_container.h"

#if defined(__x86_64__) && defined(__SSE2__)
#define KWLIB_BACKGROUND_X86 1
#include <immintrin.h>
#endif

namespace kwlib {
namespace background_model {
namespace {

// The per-call constants, precomputed once.
struct TParams {
    // Update fills this by position, so the field order matters. meanRate is rate times its
    // rateFactor argument, keepMean is 1 - meanRate and keepVariance is 1 - rate.
    float rate, meanRate, keepMean, keepVariance, varianceFactor, noiseFloor, ceiling;
    bool binary;
};

// One row's samples and the counts it adds to.
struct TRow {
    const uint8_t* p;
    float* m;
    float* v;
    uint8_t* f;
    // Both start at zero for a row; the vector kernel and ScalarRow add to them in turn.
    int32_t high, fg;
};

// Columns from .. n - 1, one pixel a step. The vector forms compute exactly these operations
// in this order (products and sums rounded one by one, no fused multiply-add), so their
// results are bit-identical.
void ScalarRow(const TParams& q, TRow& r, int from, int n) {
    // from is the column where the vector kernel stopped, or 0 when none ran.
    for (int x = from; x < n; ++x) {
        const float p = r.p[x];
        const float diff = p - r.m[x];
        const float d = diff * diff;
        const float kv = q.varianceFactor * r.v[x];
        float nv;
        // Both comparisons are strict. With floor 100, factor 16 and variance 50, kv is 800: a
        // difference of 28 gives 784 and stays background, while 29 gives 841 and is foreground
        // with magnitude trunc(sqrt(41)) = 6.
        if (d > q.noiseFloor && d > kv) {
            // A foreground pixel moves its variance with the much smaller mean weight, so a
            // passing object hardly widens the threshold. At rate 0.125 and weight 0.025 that is
            // 0.003125 instead of 0.125.
            nv = q.keepMean * r.v[x] + q.meanRate * d;
            ++r.fg;
            // Truncated toward zero; the low byte is kept, as on a plain store of the integer.
            r.f[x] = q.binary ? 255 : static_cast<uint8_t>(static_cast<int32_t>(std::sqrt(d - std::max(q.noiseFloor, kv))));
        } else {
            nv = q.keepVariance * r.v[x] + q.rate * d;
            r.f[x] = 0;
        }
        // The mean moves by the same small step in both cases, and only after diff has been taken
        // from the old mean.
        r.m[x] = q.keepMean * r.m[x] + q.meanRate * p;
        // Counts the value before the ceiling is applied. With floor and ceiling both 100 the
        // stored variance could not exceed the floor, and the count would stay at zero.
        r.high += nv > q.noiseFloor;
        r.v[x] = nv > q.ceiling ? q.ceiling : nv;
    }
}

#if KWLIB_BACKGROUND_X86

// Four pixels a step; returns the number of columns done. The counts gather in the lanes of
// two vectors (a true compare is -1, so it is subtracted).
int SSE2Row(const TParams& q, TRow& r, int n) {
    const __m128 rate = _mm_set1_ps(q.rate), meanRate = _mm_set1_ps(q.meanRate);
    const __m128 keepMean = _mm_set1_ps(q.keepMean), keepVariance = _mm_set1_ps(q.keepVariance);
    const __m128 k = _mm_set1_ps(q.varianceFactor), floor = _mm_set1_ps(q.noiseFloor), ceiling = _mm_set1_ps(q.ceiling);
    // These two constants replace a branch per pixel: binary output clears the magnitude and ORs
    // in 255, the other mode keeps the low byte and ORs in nothing.
    const __m128i byteMask = _mm_set1_epi32(q.binary ? 0 : 0xFF), binary = _mm_set1_epi32(q.binary ? 255 : 0);
    const __m128i zero = _mm_setzero_si128();
    __m128i high = zero, fg = zero;
    int x = 0;
    // Stops before a group that would run past column n; up to three columns remain for ScalarRow.
    for (; x + 4 <= n; x += 4) {
        int32_t raw;
        // memcpy reads exactly four bytes at any alignment, so the load does not run past the row.
        std::memcpy(&raw, r.p + x, 4);
        // Interleaving with zero widens the bytes to 16 and then 32 bits as unsigned values, so
        // 200 does not turn negative.
        const __m128 p = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(raw), zero), zero));
        const __m128 m = _mm_loadu_ps(r.m + x), v = _mm_loadu_ps(r.v + x);
        const __m128 diff = _mm_sub_ps(p, m);
        const __m128 d = _mm_mul_ps(diff, diff);
        const __m128 kv = _mm_mul_ps(k, v);
        const __m128 isFg = _mm_and_ps(_mm_cmpgt_ps(d, floor), _mm_cmpgt_ps(d, kv));
        // SSE2 has no blend instruction, so and/andnot/or picks the foreground or background
        // weight in each lane.
        const __m128 a = _mm_or_ps(_mm_and_ps(isFg, keepMean), _mm_andnot_ps(isFg, keepVariance));
        const __m128 b = _mm_or_ps(_mm_and_ps(isFg, meanRate), _mm_andnot_ps(isFg, rate));
        const __m128 nv = _mm_add_ps(_mm_mul_ps(a, v), _mm_mul_ps(b, d));
        // Background lanes may take the root of a negative number; their byte is masked off.
        const __m128i magnitude = _mm_cvttps_epi32(_mm_sqrt_ps(_mm_sub_ps(d, _mm_max_ps(kv, floor))));
        const __m128i out = _mm_and_si128(_mm_castps_si128(isFg), _mm_or_si128(_mm_and_si128(magnitude, byteMask), binary));
        // Both packs saturate, but the lanes already lie in 0..255, so the bytes match the scalar
        // cast.
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(out, zero), zero);
        raw = _mm_cvtsi128_si32(bytes);
        std::memcpy(r.f + x, &raw, 4);
        _mm_storeu_ps(r.m + x, _mm_add_ps(_mm_mul_ps(keepMean, m), _mm_mul_ps(meanRate, p)));
        high = _mm_sub_epi32(high, _mm_castps_si128(_mm_cmpgt_ps(nv, floor)));
        fg = _mm_sub_epi32(fg, _mm_castps_si128(isFg));
        // min(ceiling, nv) is "ceiling < nv ? ceiling : nv", so a NaN stays as it is.
        _mm_storeu_ps(r.v + x, _mm_min_ps(ceiling, nv));
    }
    // The aligned stores below need this alignment.
    alignas(16) int32_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), high);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 4), fg);
    r.high += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    r.fg += lanes[4] + lanes[5] + lanes[6] + lanes[7];
    return x;
}

// The same, eight pixels a step.
__attribute__((target("avx2"))) int AVX2Row(const TParams& q, TRow& r, int n) {
    const __m256 rate = _mm256_set1_ps(q.rate), meanRate = _mm256_set1_ps(q.meanRate);
    const __m256 keepMean = _mm256_set1_ps(q.keepMean), keepVariance = _mm256_set1_ps(q.keepVariance);
    const __m256 k = _mm256_set1_ps(q.varianceFactor), floor = _mm256_set1_ps(q.noiseFloor);
    const __m256 ceiling = _mm256_set1_ps(q.ceiling);
    const __m256i byteMask = _mm256_set1_epi32(q.binary ? 0 : 0xFF), binary = _mm256_set1_epi32(q.binary ? 255 : 0);
    __m256i high = _mm256_setzero_si256(), fg = _mm256_setzero_si256();
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256 p = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.p + x))));
        const __m256 m = _mm256_loadu_ps(r.m + x), v = _mm256_loadu_ps(r.v + x);
        const __m256 diff = _mm256_sub_ps(p, m);
        const __m256 d = _mm256_mul_ps(diff, diff);
        const __m256 kv = _mm256_mul_ps(k, v);
        // The ordered comparison is false for NaN, as the scalar > is.
        const __m256 isFg = _mm256_and_ps(_mm256_cmp_ps(d, floor, _CMP_GT_OQ), _mm256_cmp_ps(d, kv, _CMP_GT_OQ));
        const __m256 a = _mm256_blendv_ps(keepVariance, keepMean, isFg);
        const __m256 b = _mm256_blendv_ps(rate, meanRate, isFg);
        const __m256 nv = _mm256_add_ps(_mm256_mul_ps(a, v), _mm256_mul_ps(b, d));
        const __m256i magnitude = _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_sub_ps(d, _mm256_max_ps(kv, floor))));
        const __m256i out = _mm256_and_si256(_mm256_castps_si256(isFg),
                                             _mm256_or_si256(_mm256_and_si256(magnitude, byteMask), binary));
        // Packing the two 128-bit halves with each other keeps the columns in order; a 256-bit
        // pack works within its halves and would interleave them.
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(out), _mm256_extracti128_si256(out, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(r.f + x), _mm_packus_epi16(words, words));
        _mm256_storeu_ps(r.m + x, _mm256_add_ps(_mm256_mul_ps(keepMean, m), _mm256_mul_ps(meanRate, p)));
        high = _mm256_sub_epi32(high, _mm256_castps_si256(_mm256_cmp_ps(nv, floor, _CMP_GT_OQ)));
        fg = _mm256_sub_epi32(fg, _mm256_castps_si256(isFg));
        _mm256_storeu_ps(r.v + x, _mm256_min_ps(ceiling, nv));
    }
    alignas(32) int32_t lanes[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), high);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 8), fg);
    for (int i = 0; i < 8; ++i) r.high += lanes[i], r.fg += lanes[8 + i];
    return x;
}

#endif

}  // namespace

bool KernelAvailable(TKernel kernel) {
    switch (kernel) {
        case TKernel::Scalar:
            return true;
#if KWLIB_BACKGROUND_X86
        // This case is compiled only where SSE2 is part of the build target, so no run-time check
        // is needed.
        case TKernel::SSE2:
            return true;
        case TKernel::AVX2: {
            // The processor is asked once and the answer kept.
            static const bool available = __builtin_cpu_supports("avx2");
            return available;
        }
#endif
        // Builds without the x86 block answer false here for SSE2 and AVX2, which leads BestKernel
        // to Scalar.
        default:
            return false;
    }
}

TKernel BestKernel() {
    return KernelAvailable(TKernel::AVX2) ? TKernel::AVX2 : KernelAvailable(TKernel::SSE2) ? TKernel::SSE2 : TKernel::Scalar;
}

void Update(TKernel kernel, float rate, float rateFactor, float varianceFactor, float noiseFloor,
            float varianceCeiling, bool binaryOutput, const CGrayPlane& frame, TCImageX<float, int>& mean,
            TCImageX<float, int>& variance, TCImageX<unsigned char, int>& foreground, int32_t& highVarianceCount,
            int32_t& foregroundCount) {
    // The counts are outputs: earlier values are dropped, not added to.
    highVarianceCount = 0;
    foregroundCount = 0;
    const float c = rate * rateFactor;
    const TParams q{rate, c, 1 - c, 1 - rate, varianceFactor, noiseFloor, varianceCeiling, binaryOutput};
    // The mean image sets the size, so the frame and the other two images must cover at least as
    // many rows and columns.
    for (int y = 0; y < mean.dy; ++y) {
        // The row index is widened before the multiplication so that large images do not overflow
        // int. The images are stepped by their own strides, which may differ.
        TRow r{frame.first + static_cast<std::ptrdiff_t>(y) * frame.pitch,
               mean.GetWritePtr() + static_cast<std::ptrdiff_t>(y) * mean.stride,
               variance.GetWritePtr() + static_cast<std::ptrdiff_t>(y) * variance.stride,
               foreground.GetWritePtr() + static_cast<std::ptrdiff_t>(y) * foreground.stride, 0, 0};
        int done = 0;
#if KWLIB_BACKGROUND_X86
        if (kernel == TKernel::AVX2)
            done = AVX2Row(q, r, mean.dx);
        else if (kernel == TKernel::SSE2)
            done = SSE2Row(q, r, mean.dx);
#else
        (void)kernel;
#endif
        // Finishes the row. At width 9 either vector kernel returns 8 and this does column 8; for
        // Scalar it does the whole row.
        ScalarRow(q, r, done, mean.dx);
        highVarianceCount += r.high;
        foregroundCount += r.fg;
    }
    // Runs after the row loop because isolation depends on neighbouring rows. The count goes
    // along, and a single deviating pixel ends up reported as 0.
    if (binaryOutput) RemoveIsolatedPixels(foreground, foregroundCount);
}

}  // namespace background_model

void UpdateBackgroundModel(float rate, float rateFactor, float varianceFactor, float noiseFloor, float varianceCeiling,
                           bool binaryOutput, const CGrayPlane& frame, TCImageX<float, int>& mean,
                           TCImageX<float, int>& variance, TCImageX<unsigned char, int>& foreground,
                           int32_t& highVarianceCount, int32_t& foregroundCount) {
    // Chosen on the first call and kept. The kernels give identical bits, so the choice affects
    // speed and not results.
    static const background_model::TKernel kernel = background_model::BestKernel();
    background_model::Update(kernel, rate, rateFactor, varianceFactor, noiseFloor, varianceCeiling, binaryOutput, frame,
                             mean, variance, foreground, highVarianceCount, foregroundCount);
}

namespace {

bool BoolSetting(const CData& settings, Token key, bool def) {
    const int position = settings.Find(key);
    // The position test must come first, as a negative position cannot be passed to At; the type
    // test guards GetBool.
    if (position < 0 || settings.At(position).value.GetType() != CData::dtBool) return def;
    return settings.At(position).value.GetBool();
}

}  // namespace

void CBackgroundModel::Setup(int32_t w, int32_t h, float sens, bool meltin, bool highVariance, bool alternative,
                             bool forbidHighStart, bool binary) {
    sensitivity = sens;
    meltinReduction = meltin;
    highVarianceReduction = highVariance;
    alternativeVarianceHandling = alternative;
    forbidHighSensitivityStart = forbidHighStart;
    binaryOutputMode = binary;
    // Keeps Update from replacing these settings with the defaults.
    configured = true;
    // Must come last, since Resize reads sensitivity and meltinReduction.
    Resize(w, h);
}

void CBackgroundModel::Configure(const CData& settings, int32_t w, int32_t h) {
    sensitivity = static_cast<float>(settings.GetDouble(tk::Sensitivity, 70));
    highVarianceReduction = BoolSetting(settings, tk::HighVarianceReduction, true);
    meltinReduction = BoolSetting(settings, tk::MeltinReduction, false);
    alternativeVarianceHandling = BoolSetting(settings, tk::AlternativeVarianceHandling, false);
    forbidHighSensitivityStart = BoolSetting(settings, tk::ForbidHighSensitivityStart, true);
    binaryOutputMode = BoolSetting(settings, tk::BinaryOutputMode, true);
    configured = true;
    Resize(w, h);
}

void CBackgroundModel::Resize(int32_t w, int32_t h) {
    width = w;
    height = h;
    varianceCap = meltinReduction ? 100.0f : 65000.0f;
    // root is the number of standard deviations a pixel must stray, squared because the kernels
    // compare squared differences. Sensitivity 70 gives 1.5 + 2.5 = 4, so factor 16; 0 gives 56.25
    // and 100 gives 6.25.
    const float root = (10 - sensitivity / 10) * 0.5f + 2.5f;
    thresholdFactor = root * root;
    mean = TCImageX<float, int>(w, h);
    variance = TCImageX<float, int>(w, h);
    foreground = TCImageX<unsigned char, int>(w, h);
    // Counts whole strides, so the padding at the row ends is zeroed too.
    const std::size_t samples = static_cast<std::size_t>(mean.stride) * static_cast<std::size_t>(h);
    if (samples) {
        std::memset(mean.GetWritePtr(), 0, samples * sizeof(float));
        std::memset(variance.GetWritePtr(), 0, samples * sizeof(float));
    }
    ClearImage(foreground);
    learnedFrames = 0;
}

int32_t CBackgroundModel::Update(const CGrayPlane& image, const int64_t* nowPtr) {
    const int64_t now = *nowPtr;
    // Unconfigured: the defaults of an empty settings tree.
    if (!configured) Configure(CData{}, image.width, image.rows);
    if (image.width != width || image.rows != height) Resize(image.width, image.rows);
    // When the clock steps back, both periods end now; otherwise they would last until the old
    // times came round again.
    if (now < lastTime) holdOffEnd = startEnd = now;

    const int64_t dt = now - lastTime;
    // The factor is the inverse of the elapsed seconds: 40 ms gives 25. A gap of zero or above one
    // second counts as one second.
    rateFactor = dt != 0 && dt <= 1000 ? 1000.0f / static_cast<float>(dt) : 1.0f;

    float weight, factor, cap;
    // Takes precedence over the hold-off and ignores the sensitivity setting. The frame that
    // completes learning does not fall under it, because startEnd is set further down.
    if (now < startEnd && forbidHighSensitivityStart) {
        weight = slowWeight;
        factor = 6.25f;
        cap = varianceCap;
    } else if (now < holdOffEnd) {
        // During hold-off the mean adapts twice as fast as slowWeight, the threshold is halved and
        // the variance is held to 100.
        weight = 2 * slowWeight;
        factor = thresholdFactor / 2;
        cap = 100;
    } else {
        weight = 0.025f;
        factor = thresholdFactor;
        cap = varianceCap;
    }
    // Overrides the weight and factor chosen above but leaves cap alone.
    if (meltinReduction) {
        weight = 0.05f;
        factor = thresholdFactor / 2;
    }
    // With baseRate 0.5 and 40 ms between frames this is 0.5 / 25 = 0.02.
    float rate = baseRate / rateFactor;
    // lowActivity comes from the previous classified frame. This block comes last and so wins over
    // the melt-in values; the doubling is still subject to the clamp.
    if (alternativeVarianceHandling && !lowActivity) {
        weight = 0.05f;
        factor = thresholdFactor * 2.25f;
        rate *= 2;
    }
    // Bounds the rate to 1/64..1/8. A backward clock step makes it negative, and it then becomes
    // 1/64.
    rate = std::clamp(rate, 0.015625f, 0.125f);
    lastRate = rate;
    highVarianceCount = 0;

    if (learnedFrames < learningFrames) {
        const float n = static_cast<float>(learnedFrames + 1);
        float* m = mean.GetWritePtr();
        float* v = variance.GetWritePtr();
        uint8_t* f = foreground.GetWritePtr();
        // An image without columns has no rows to learn (and no storage to clear).
        for (int32_t y = 0; width > 0 && y < height; ++y) {
            const uint8_t* row = image.first + static_cast<std::ptrdiff_t>(y) * image.pitch;
            float* mr = m + static_cast<std::ptrdiff_t>(y) * mean.stride;
            float* vr = v + static_cast<std::ptrdiff_t>(y) * variance.stride;
            for (int32_t x = 0; x < width; ++x) {
                const float p = row[x];
                // While learning, mean holds a plain sum. It must include this frame before e is
                // taken, as e is the distance from the average of the n frames so far. For 10 then
                // 20, e is 0 and then (40 - 30) / 2 = 5, which adds 25.
                mr[x] += p;
                const float e = (p * n - mr[x]) / n;
                vr[x] += e * e;
            }
            std::memset(f + static_cast<std::ptrdiff_t>(y) * foreground.stride, 0, static_cast<std::size_t>(width));
        }
        ++learnedFrames;
    }
    // A separate test and not an else, so the frame that completes the sums is also classified in
    // this call.
    if (learnedFrames == learningFrames) {
        const float scale = 1.0f / static_cast<float>(learningFrames);
        const std::size_t samples = static_cast<std::size_t>(mean.stride) * static_cast<std::size_t>(height);
        float* m = mean.GetWritePtr();
        float* v = variance.GetWritePtr();
        for (std::size_t i = 0; i < samples; ++i) m[i] *= scale, v[i] *= scale;
        // One past the limit, so neither the summing nor the scaling runs again until Resize
        // resets the counter.
        learnedFrames = learningFrames + 1;
        learning = false;
        startEnd = now + 60000;
        holdOffEnd = now;
    } else if (learning) {
        // Stored on this early return too, so that the next interval is measured from this frame.
        lastTime = now;
        return 0;
    }

    int32_t count = 0;
    // The rateFactor parameter receives weight here, not the member rateFactor, which has already
    // gone into rate.
    UpdateBackgroundModel(rate, weight, factor, varianceFloor, cap, binaryOutputMode, image, mean, variance,
                          foreground, highVarianceCount, count);
    // Computed in double so that the product cannot overflow 32 bits.
    const double pixels = static_cast<double>(width) * height;
    // More than a quarter of the pixels with high variance, over 16 in an 8 x 8 image, starts five
    // seconds of hold-off. A running hold-off is not extended, since its end must already have
    // passed.
    if (highVarianceReduction && highVarianceCount > pixels * 0.25 && holdOffEnd < now) holdOffEnd = now + 5000;
    // Takes effect with the next frame: true while fewer than 5% of the pixels have high variance.
    if (alternativeVarianceHandling) lowActivity = pixels * 0.05 > highVarianceCount;
    lastTime = now;
    return count;
}

}  // namespace kwlib

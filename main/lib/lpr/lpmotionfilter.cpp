#include "main/lib/lpr/lpmotionfilter.h"

#include <algorithm>
#include <cstring>

#include "main/lib/lpr/mipmapper.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KW_MOTION_X86 1
#endif

namespace kwlib {

namespace {

#ifdef KW_MOTION_X86
// Bit k set where pixel k of the 32 changed: the reference above the current value by t or more
// (saturating differences: ref - cur >= t, which any pixel passes at t = 0), or below it by more
// than t.
__attribute__((target("avx2"))) uint32_t ChangedMask(const uint8_t* ref, const uint8_t* cur, __m256i t) {
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur));
    const __m256i down = _mm256_subs_epu8(r, c), up = _mm256_subs_epu8(c, r);
    const auto atLeast = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(down, t), down)));
    const auto within = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(up, t), up)));
    return atLeast | ~within;
}

// The changed runs of pixels x .. end - 1 of a row, 32 pixels at a time: a stretch all alike
// only opens or closes a run, as the pixel loop would. Returns where it stopped.
__attribute__((target("avx2"))) uint32_t ChangedRunsAvx2(const uint8_t* ref, const uint8_t* cur, uint32_t x,
                                                         uint32_t end, uint32_t row, uint8_t threshold,
                                                         CRunList& changed, uint32_t& start, bool& open) {
    const __m256i t = _mm256_set1_epi8(static_cast<char>(threshold));
    uint32_t i = x;
    for (; i + 32 <= end; i += 32) {
        const uint32_t mask = ChangedMask(ref + i, cur + i, t);
        if (mask == 0 || mask == ~0u) {
            const bool now = mask != 0;
            if (now && !open) start = i, open = true;
            if (!now && open) changed.AddRun(start, row, i - start), open = false;
            continue;
        }
        for (uint32_t k = 0; k < 32; ++k) {
            const bool now = (mask >> k) & 1u;
            if (now && !open) start = i + k, open = true;
            if (!now && open) changed.AddRun(start, row, i + k - start), open = false;
        }
    }
    return i;
}
#endif

// Copies the image's pixels of every run (clipped to the image) into the reference.
void CopyRuns(const CLPImage& image, CLPImage& reference, CRunList& runs) {
    uint32_t x, row, length;
    runs.ResetCursor();
    while (runs.GetNextRun(x, row, length)) {
        if (row >= image.Height() || x >= image.Width()) continue;
        const uint32_t n = std::min(length, image.Width() - x);
        std::memcpy(reference.Row(row) + x, image.Row(row) + x, n);
    }
}

}  // namespace

void CLPMotionFilter::Update(CMipMapper& mipMapper, int32_t level, uint8_t threshold, CRunList& area) {
    const CLPImage* image = mipMapper.GetHalfLevel(level);
    if (!image || !image->Data()) {
        changedRuns_.Clear();
        return;
    }
    if (reference_.Width() != image->Width() || reference_.Height() != image->Height() || !reference_.Data()) {
        if (!reference_.Create(image->Width(), image->Height())) {
            changedRuns_.Clear();
            return;
        }
        reference_.Fill(0);
        CopyRuns(*image, reference_, area);
        changedRuns_.CopyFrom(area);
        return;
    }
    changedRuns_.Clear();
    const int t = threshold;
#ifdef KW_MOTION_X86
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const bool wide = avx2 && !plainCompare_;
#endif
    uint32_t x, row, length;
    area.ResetCursor();
    while (area.GetNextRun(x, row, length)) {
        if (row >= image->Height() || x >= image->Width()) continue;
        const uint32_t end = x + std::min(length, image->Width() - x);
        const uint8_t* ref = reference_.Row(row);
        const uint8_t* cur = image->Row(row);
        uint32_t start = 0;
        bool open = false;
        uint32_t i = x;
#ifdef KW_MOTION_X86
        if (wide) i = ChangedRunsAvx2(ref, cur, x, end, row, threshold, changedRuns_, start, open);
#endif
        for (; i < end; ++i) {
            // Taken on integers: the byte difference modulo 256 would count a jump of 245 levels
            // (250 to 5) as no change.
            const int d = ref[i] - cur[i];
            const bool changed = d < -t || d >= t;
            if (changed && !open) start = i, open = true;
            if (!changed && open) changedRuns_.AddRun(start, row, i - start), open = false;
        }
        if (open) changedRuns_.AddRun(start, row, end - start);
    }
    changedRuns_.DilateHorizontal(image->Width());
    changedRuns_.DilateVertical(image->Height());
    CopyRuns(*image, reference_, changedRuns_);
}

}  // namespace kwlib

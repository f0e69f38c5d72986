#include "legacy/lib1x/detectors/motion/GrayMotionDetector.h"

#include <climits>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace NBase {

namespace {

// Marks 255 where |f - r| / 2 > level (that is |f - r| > 2 level + 1), 0 elsewhere; the count of
// marks. Sixteen pixels at a time with SSE2, the same rule in bytes.
int CompareRow(const uint8_t* f, const uint8_t* r, uint8_t* m, int n, uint8_t level) {
  if (level >= 127) {
    std::memset(m, 0, static_cast<size_t>(n));
    return 0;
  }
  const uint8_t t = static_cast<uint8_t>(2 * level + 1);
  int count = 0;
  int x = 0;
#if defined(__SSE2__)
  const __m128i limit = _mm_set1_epi8(static_cast<char>(t)), zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  __m128i sums = _mm_setzero_si128();
  for (; x + 16 <= n; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x));
    const __m128i d = _mm_sub_epi8(_mm_max_epu8(a, b), _mm_min_epu8(a, b));
    const __m128i over = _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(d, limit), zero), _mm_set1_epi8(-1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m + x), over);
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(over, one), zero));
  }
  count = static_cast<int>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
#endif
  for (; x < n; ++x) {
    const bool changed = std::abs(f[x] - r[x]) > t;
    m[x] = changed ? 255 : 0;
    count += changed;
  }
  return count;
}

} // namespace

void CGrayMotionDetector::Configure(unsigned width, unsigned height, double percent, uint8_t level) {
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  const double share = static_cast<double>(w) * percent * static_cast<double>(h) / 100;
  int threshold;
  if (std::isnan(share) || share >= static_cast<double>(INT_MAX))
    threshold = INT_MAX;
  else if (share <= static_cast<double>(INT_MIN))
    threshold = INT_MIN;
  else
    threshold = static_cast<int>(share);
  width_ = w;
  height_ = h;
  for (int c = 0; c < kChannels; ++c) {
    threshold_[c] = threshold;
    level_[c] = level;
  }
  mode_ = 0;
  counter_ = 0;
}

void CGrayMotionDetector::Fill(const TKWSampleArray& array, uint8_t value) {
  for (int y = 0; y < array.dy; ++y)
    std::memset(array.ptr + static_cast<intptr_t>(y) * array.stride, value, static_cast<size_t>(array.dx));
}

void CGrayMotionDetector::Store(TReference& reference, const TKWSampleArray& frame, uint64_t timeMs) {
  reference.pixels.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_));
  for (int y = 0; y < height_; ++y)
    std::memcpy(reference.pixels.data() + static_cast<size_t>(y) * width_, frame.ptr + static_cast<intptr_t>(y) * frame.stride,
                static_cast<size_t>(width_));
  reference.time = timeMs;
}

uint8_t CGrayMotionDetector::Detect(const TKWSampleArray& motion, const TKWSampleArray& frame, uint64_t timeMs) {
  if (width_ <= 0 || height_ <= 0)
    throw ERange(TSourceLocation::At("Motion_Impl", 49), "Error by initializing motion detector (Illegal frame dimension)");
  if (motion.dx != frame.dx || motion.dy != frame.dy)
    throw ERange(TSourceLocation::At("Motion_Impl", 53), "Motion detector: frame and motioninfo not equal size");
  if (frame.dx != width_ || frame.dy != height_)
    throw ERange(TSourceLocation::At("Motion_Impl", 57), "Motion detector: wrong picture size");
  auto since = [timeMs](const TReference& r) { return static_cast<int64_t>(timeMs - r.time); };
  if (counter_ == 0) {
    Store(reference_[0], frame, timeMs);
    counter_ = 1;
    Fill(motion, 0);
    return 0;
  }
  if (counter_ == 1) {
    if (since(reference_[0]) >= kRenewalMs) {
      Store(reference_[1], frame, timeMs);
      counter_ = 2;
    }
    Fill(motion, 0);
    return 0;
  }
  const int older = reference_[1].time < reference_[0].time ? 1 : 0;
  const uint8_t* ref = reference_[older].pixels.data();
  int count = 0;
  for (int y = 0; y < height_; ++y)
    count += CompareRow(frame.ptr + static_cast<intptr_t>(y) * frame.stride, ref + static_cast<size_t>(y) * width_,
                        motion.ptr + static_cast<intptr_t>(y) * motion.stride, width_, level_[0]);
  if (since(reference_[1 - older]) >= kRenewalMs)
    Store(reference_[older], frame, timeMs);
  return count > threshold_[0] ? 255 : 0;
}

} // namespace NBase

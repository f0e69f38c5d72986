/*
 * Turns a frame and a stored reference picture into a motion image and a result byte. Configure
 * fixes the size and thresholds and restarts the warm-up; InstallChannelMask may then add
 * channels, whose bits share one byte per pixel. Detect checks the sizes, gathers two references,
 * then sends each row to one of the row comparers, chosen by sample size and by whether a channel
 * is active. The comparers write the motion row and return or add up counts, which Detect finally
 * holds against the thresholds.
 */
#include "legacy/lib1x/detectors/motion/GrayMotionDetector.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace NBase {

namespace {

// Converting a double outside the int range is undefined, so the limits are tested before the
// cast. NaN fails every comparison and needs its own test.
int SaturatedInt(double value) {
  if (std::isnan(value) || value >= static_cast<double>(INT_MAX))
    return INT_MAX;
  if (value <= static_cast<double>(INT_MIN))
    return INT_MIN;
  return static_cast<int>(value);
}

// Gray, no channel: marks 255 where |f - r| / 2 > level (that is |f - r| > 2 level + 1), 0
// elsewhere; the count of marks. Sixteen pixels at a time with SSE2, the same rule in bytes.
int CompareGrayRow(const uint8_t* f, const uint8_t* r, uint8_t* m, int n, uint8_t level) {
  // Half a byte difference is at most 127, so nothing can exceed such a level. The early return
  // also keeps 2 * level + 1 within a byte: level 128 would give 257 and wrap to 1.
  if (level >= 127) {
    std::memset(m, 0, static_cast<size_t>(n));
    return 0;
  }
  // Level 10 gives 21: a difference of 21 halves to 10 and stays unmarked, 22 halves to 11 and is
  // marked.
  const uint8_t t = static_cast<uint8_t>(2 * level + 1);
  int count = 0;
  int x = 0;
#if defined(__SSE2__)
  const __m128i limit = _mm_set1_epi8(static_cast<char>(t)), zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  __m128i sums = _mm_setzero_si128();
  for (; x + 16 <= n; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x));
    // Larger minus smaller is the absolute difference in unsigned bytes, with no widening.
    const __m128i d = _mm_sub_epi8(_mm_max_epu8(a, b), _mm_min_epu8(a, b));
    // SSE2 has no unsigned byte greater-than. The saturating subtraction leaves 0 exactly where d
    // <= limit, and inverting that test gives 255 where d is above it.
    const __m128i over = _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(d, limit), zero), _mm_set1_epi8(-1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m + x), over);
    // Each mark is reduced to 1 and summed per half into a 64-bit lane, so no byte counter can
    // overflow on a long row.
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(over, one), zero));
  }
  count = static_cast<int>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
#endif
  // Takes the last n % 16 pixels, or the whole row without SSE2.
  for (; x < n; ++x) {
    const bool changed = std::abs(f[x] - r[x]) > t;
    m[x] = changed ? 255 : 0;
    count += changed;
  }
  return count;
}

struct TGrayDifference {
  static int At(const uint8_t* f, const uint8_t* r, int x) { return std::abs(f[x] - r[x]) >> 1; }
};

// Luma weighs double and the fourth byte is ignored. The largest result is (510 + 255 + 255) >> 2
// = 255, so it can index the 256 entries of passing.
struct TColorDifference {
  static int At(const uint8_t* f, const uint8_t* r, int x) {
    const uint8_t* a = f + 4 * x;
    const uint8_t* b = r + 4 * x;
    return (2 * std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2])) >> 2;
  }
};

// No channel: 255 where the difference passes the level, counted into count[0].
template <class D>
int CompareRow(const uint8_t* f, const uint8_t* r, uint8_t* m, int n, uint8_t level) {
  int count = 0;
  for (int x = 0; x < n; ++x) {
    const bool changed = D::At(f, r, x) > level;
    m[x] = changed ? 255 : 0;
    count += changed;
  }
  return count;
}

// Byte k of kSpread[v] is bit k of v: eight channel counters in one 64-bit word.
constexpr auto kSpread = [] {
  std::array<uint64_t, 256> t{};
  // For example, v = 5 has bits 0 and 2 set and becomes 0x010001.
  for (int v = 0; v < 256; ++v)
    for (int k = 0; k < 8; ++k)
      t[static_cast<size_t>(v)] |= static_cast<uint64_t>((v >> k) & 1) << (8 * k);
  return t;
}();

void AddLanes(uint64_t lanes, int* counts) {
  for (int k = 0; k < 8; ++k)
    counts[k] += static_cast<int>((lanes >> (8 * k)) & 0xFF);
}

// Channels: each pixel gets the bits of its channels whose level the difference passes, that is
// its channel-mask sample ANDed with the bits of the levels below the difference.
template <class D>
void CompareRowByChannel(const uint8_t* f, const uint8_t* r, const uint8_t* channels, uint8_t* m, int n,
                         const uint8_t* passing, int* counts) {
  for (int x0 = 0; x0 < n; x0 += 255) { // a byte lane holds up to 255
    // A 256th pixel could carry into the neighbouring channel's lane, so the lanes are emptied
    // into counts after each block. A row of 600 goes as 255, 255 and 90.
    uint64_t lanes = 0;
    const int x1 = std::min(n, x0 + 255);
    for (int x = x0; x < x1; ++x) {
      // With channel bits 9 and a difference that passes every level but channel 0's, this is 9 &
      // 0xFE = 8.
      const uint8_t out = static_cast<uint8_t>(channels[x] & passing[D::At(f, r, x)]);
      m[x] = out;
      lanes += kSpread[out];
    }
    AddLanes(lanes, counts);
  }
}

void Fill(const TKWSampleArray& array, uint8_t value) {
  for (int y = 0; y < array.dy; ++y)
    std::memset(array.ptr + static_cast<intptr_t>(y) * array.stride, value, static_cast<size_t>(array.dx));
}

} // namespace

void CMotionDetectorCore::Configure(unsigned width, unsigned height, double percent, uint8_t level) {
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  // Multiplying as doubles avoids int overflow. 704 x 576 at 0.5 percent gives 2027.52, cut to
  // 2027.
  const int threshold = SaturatedInt(static_cast<double>(w) * percent * static_cast<double>(h) / 100);
  width_ = w;
  height_ = h;
  for (int c = 0; c < kChannels; ++c) {
    threshold_[c] = threshold;
    level_[c] = level;
  }
  // These two zeros retire the old masks and references; their buffers keep stale bytes that are
  // not read until rewritten.
  active_ = 0;
  counter_ = 0;
}

void CMotionDetectorCore::InstallChannelMask(const TKWSampleArray& mask, uint8_t channel, double percent, uint8_t level) {
  if (mask.dx != width_ || mask.dy != height_)
    throw ERange(TSourceLocation::At("Motion_Impl", 133), "mask size doesn't fit to motion-detector");
  if (channel >= kChannels || mask.ptr == nullptr || width_ <= 0 || height_ <= 0)
    throw ERange(TSourceLocation::At("Motion_Impl", 136), "not correct mask");
  const size_t size = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  // Only the first mask after Configure clears the buffer; later ones must keep the bits of the
  // channels already installed.
  if (active_ == 0) {
    channelMask_.resize(size); // may throw bad_alloc before anything changed
    std::fill(channelMask_.begin(), channelMask_.end(), uint8_t{0});
  }
  // A share of 0 gives 0.5, cut to 0 and raised to 1. As Detect asks for more than the threshold,
  // two pixels must then change.
  const int threshold = SaturatedInt(static_cast<double>(width_) * percent * static_cast<double>(height_) / 100 + 0.5);
  threshold_[channel] = threshold == 0 ? 1 : threshold;
  level_[channel] = level == 0 ? 1 : level;
  active_ = static_cast<uint8_t>(active_ | (1u << channel));
  const uint8_t bit = static_cast<uint8_t>(1u << channel);
  for (int y = 0; y < height_; ++y) {
    const uint8_t* in = mask.ptr + static_cast<intptr_t>(y) * mask.stride;
    uint8_t* out = channelMask_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_);
    for (int x = 0; x < width_; ++x)
      out[x] = static_cast<uint8_t>((out[x] & ~bit) | (in[x] != 0 ? bit : 0));
  }
}

uint8_t CMotionDetectorCore::ChannelMaskAt(int x, int y) const {
  // The active_ test comes first because the buffer may be empty or sized for an earlier
  // configuration.
  if (active_ == 0 || x < 0 || y < 0 || x >= width_ || y >= height_)
    return 0;
  return channelMask_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
}

// Strides count samples, hence the factor sampleBytes_; the copy drops any row padding.
void CMotionDetectorCore::Store(TReference& reference, const TKWSampleArray& frame, uint64_t timeMs) {
  const size_t rowBytes = RowBytes();
  reference.pixels.resize(rowBytes * static_cast<size_t>(height_));
  for (int y = 0; y < height_; ++y)
    std::memcpy(reference.pixels.data() + static_cast<size_t>(y) * rowBytes,
                frame.ptr + static_cast<intptr_t>(y) * frame.stride * sampleBytes_, rowBytes);
  reference.time = timeMs;
}

uint8_t CMotionDetectorCore::Detect(const TKWSampleArray& motion, const TKWSampleArray& frame, uint64_t timeMs) {
  if (width_ <= 0 || height_ <= 0)
    throw ERange(TSourceLocation::At("Motion_Impl", 49), "Error by initializing motion detector (Illegal frame dimension)");
  if (motion.dx != frame.dx || motion.dy != frame.dy)
    throw ERange(TSourceLocation::At("Motion_Impl", 53), "Motion detector: frame and motioninfo not equal size");
  if (frame.dx != width_ || frame.dy != height_)
    throw ERange(TSourceLocation::At("Motion_Impl", 57), "Motion detector: wrong picture size");
  // A frame stamped earlier than the reference gives a negative age, so it renews nothing.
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
  // The newer is B when the times are equal.
  const int older = reference_[1].time < reference_[0].time ? 1 : 0;
  const uint8_t* ref = reference_[older].pixels.data();
  const size_t rowBytes = RowBytes();
  int counts[kChannels] = {};
  // passing[v]: the channels whose level a difference of v exceeds.
  uint8_t passing[256];
  // Filled only when a channel is active, since only the channel comparers read it. Inactive
  // channels may set bits here too; the channel mask removes them.
  if (active_ != 0)
    for (int v = 0; v < 256; ++v) {
      unsigned bits = 0;
      for (int k = 0; k < kChannels; ++k)
        if (v > level_[k])
          bits |= 1u << k;
      passing[v] = static_cast<uint8_t>(bits);
    }
  for (int y = 0; y < height_; ++y) {
    const uint8_t* f = frame.ptr + static_cast<intptr_t>(y) * frame.stride * sampleBytes_;
    const uint8_t* r = ref + static_cast<size_t>(y) * rowBytes;
    uint8_t* m = motion.ptr + static_cast<intptr_t>(y) * motion.stride;
    if (active_ != 0) {
      const uint8_t* channels = channelMask_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_);
      if (sampleBytes_ == 1)
        CompareRowByChannel<TGrayDifference>(f, r, channels, m, width_, passing, counts);
      else
        CompareRowByChannel<TColorDifference>(f, r, channels, m, width_, passing, counts);
    } else if (sampleBytes_ == 1) {
      counts[0] += CompareGrayRow(f, r, m, width_, level_[0]);
    } else {
      counts[0] += CompareRow<TColorDifference>(f, r, m, width_, level_[0]);
    }
  }
  // Must follow the comparison, because ref points into the buffer that Store overwrites. With
  // references at 0 and 500 ms, a frame at 1000 is compared with the one at 0 and then replaces
  // it; the next is compared with the one at 500.
  if (since(reference_[1 - older]) >= kRenewalMs)
    Store(reference_[older], frame, timeMs);
  if (active_ == 0)
    return counts[0] > threshold_[0] ? 255 : 0;
  // An inactive channel has count 0 and Configure's threshold, so its bit is set only when that
  // threshold is negative.
  unsigned result = 0;
  for (int k = 0; k < kChannels; ++k)
    if (counts[k] > threshold_[k])
      result |= 1u << k;
  return static_cast<uint8_t>(result);
}

} // namespace NBase

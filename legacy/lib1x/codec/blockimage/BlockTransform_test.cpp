#include "legacy/lib1x/codec/blockimage/BlockTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace NCompress {
namespace {

// F(v,u) = 1/4 C(u) C(v) sum f(y,x) cos((2x+1)u pi/16) cos((2y+1)v pi/16).
void ExactForward(const int16_t* f, double* F) {
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double sum = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          sum += f[8 * y + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
      F[8 * v + u] = 0.25 * (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2) * sum;
    }
}

void ExactInverse(const int16_t* F, double* f) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double sum = 0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u)
          sum += (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2) * F[8 * v + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
                 std::cos((2 * y + 1) * v * M_PI / 16);
      f[8 * y + x] = 0.25 * sum;
    }
}

// Largest distance of each forward path from the exact DCT rounded, over random level-shifted
// blocks, smooth ones (a camera's usual content) and the extremes.
double ForwardError(TBlockTransform forward, bool truncated) {
  std::mt19937 rng(7);
  double worst = 0;
  for (int n = 0; n < 4000; ++n) {
    int16_t block[64];
    for (int i = 0; i < 64; ++i) {
      switch (n % 4) {
      case 0: block[i] = static_cast<int16_t>(static_cast<int>(rng() % 256) - 128); break;
      case 1: block[i] = static_cast<int16_t>((i % 8) * 12 + (i / 8) * 5 - 80 + static_cast<int>(rng() % 9)); break;
      case 2: block[i] = static_cast<int16_t>((rng() & 1) ? 127 : -128); break;
      default: block[i] = static_cast<int16_t>(static_cast<int>(rng() % 32) - 16); break;
      }
    }
    double F[64];
    ExactForward(block, F);
    forward(block);
    for (int i = 0; i < 64; ++i) {
      double want = truncated ? F[i] : std::nearbyint(F[i]);
      worst = std::max(worst, std::abs(block[i] - want));
    }
  }
  return worst;
}

TEST(BlockTransform, ForwardPathsAgainstTheExactDct) {
  EXPECT_LE(ForwardError(ForwardTransformSSE2, false), 1.0);
  // Its two truncations reach just over 3 on a few of these blocks (3.17 seen; 2 of 256000 values).
  EXPECT_LT(ForwardError(ForwardTransformMMX, true), 3.25);
}

TEST(BlockTransform, FlatBlocksOnBothPaths) {
  for (int value : {100, 0, -128, 127, -1}) {
    int16_t a[64], b[64];
    for (int i = 0; i < 64; ++i)
      a[i] = b[i] = static_cast<int16_t>(value);
    ForwardTransformSSE2(a);
    ForwardTransformMMX(b);
    EXPECT_EQ(a[0], 8 * value) << value;
    EXPECT_EQ(b[0], 8 * value) << value;
    for (int i = 1; i < 64; ++i) {
      EXPECT_EQ(a[i], 0) << value << " at " << i;
      // The older path leaves the rounding of its first pass at (3, 0) and (5, 0).
      EXPECT_EQ(b[i], (i == 24 || i == 40) ? -2 : 0) << value << " at " << i;
    }
  }
}

// IEEE 1180-style: random samples in [-L, H], their exact DCT rounded, our inverse against the
// exact inverse of those coefficients rounded.
TEST(BlockTransform, InverseWithinOneOfTheExactInverse) {
  struct Range {
    int low, high;
  } ranges[] = {{256, 255}, {5, 5}, {300, 300}};
  for (const Range& r : ranges) {
    for (int sign : {1, -1}) {
      std::mt19937 rng(1180);
      int worst = 0;
      double squared = 0;
      for (int n = 0; n < 1000; ++n) {
        int16_t f[64], F[64];
        for (int i = 0; i < 64; ++i)
          f[i] = static_cast<int16_t>(sign * (static_cast<int>(rng() % (r.low + r.high + 1)) - r.low));
        double exactF[64], back[64];
        ExactForward(f, exactF);
        for (int i = 0; i < 64; ++i)
          F[i] = static_cast<int16_t>(std::clamp(std::nearbyint(exactF[i]), -2048.0, 2047.0));
        ExactInverse(F, back);
        InverseTransform(F);
        for (int i = 0; i < 64; ++i) {
          double want = std::clamp(std::nearbyint(back[i]), -256.0, 255.0);
          double got = std::clamp<double>(F[i], -256, 255);
          worst = std::max(worst, static_cast<int>(std::abs(got - want)));
          squared += (got - want) * (got - want);
        }
      }
      EXPECT_LE(worst, 1) << r.low << "/" << r.high << " sign " << sign;
      EXPECT_LE(squared / (1000 * 64), 0.06) << r.low << "/" << r.high << " sign " << sign;
    }
  }
}

TEST(BlockTransform, DcOnlyInverseIsTheFullOne) {
  for (int dc = -32768; dc <= 32767; dc += 7) {
    int16_t full[64] = {}, fast[64];
    full[0] = static_cast<int16_t>(dc);
    InverseTransform(full);
    InverseTransformDcOnly(static_cast<int16_t>(dc), fast);
    ASSERT_EQ(0, memcmp(full, fast, sizeof full)) << dc;
  }
}

TEST(BlockTransform, ForwardThenInverseGivesTheSamples) {
  std::mt19937 rng(3);
  for (int n = 0; n < 500; ++n) {
    int16_t block[64], original[64];
    for (int i = 0; i < 64; ++i)
      original[i] = block[i] = static_cast<int16_t>(static_cast<int>(rng() % 256) - 128);
    ForwardTransform()(block);
    InverseTransformSlot()(block);
    for (int i = 0; i < 64; ++i)
      ASSERT_LE(std::abs(block[i] - original[i]), 1);
  }
}

// The vector forms give the plain forms' bytes: the forward path on level-shifted samples (all it
// is given), the inverse on every coefficient range a stream can carry (its sums wrap as 32-bit
// lanes) and on the values where 16-bit sums saturate.
TEST(BlockTransform, VectorFormsGiveThePlainBytes) {
  std::mt19937 rng(11);
  for (int n = 0; n < 20000; ++n) {
    int16_t a[64], b[64];
    for (int i = 0; i < 64; ++i) {
      const int range = n % 4 == 0 ? 256 : n % 4 == 1 ? 2048 : 65536;
      a[i] = n % 4 == 3 ? static_cast<int16_t>(rng() % 2 ? 32767 : -32768)
                        : static_cast<int16_t>(static_cast<int>(rng() % range) - range / 2);
    }
    if (n % 4 == 0) {
      std::memcpy(b, a, sizeof a);
      ForwardTransformSSE2(a);
      ForwardTransformPlain(b);
      ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "forward, block " << n;
    }
    std::memcpy(b, a, sizeof a);
    InverseTransform(a);
    InverseTransformPlain(b);
    ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "inverse, block " << n;
  }
  // Every F(0,0) alone (the vector inverse takes its own path for these).
  for (int dc = -32768; dc <= 32767; ++dc) {
    int16_t a[64] = {}, b[64] = {};
    a[0] = b[0] = static_cast<int16_t>(dc);
    InverseTransform(a);
    InverseTransformPlain(b);
    ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "inverse of F(0,0) = " << dc;
  }
  // The inverse row pass pairs the coefficients by their weights' symmetries: each weight alone,
  // at the values where products and sums are largest, shows any that does not hold.
  for (int at = 0; at < 64; ++at)
    for (int value : {-32768, -2048, -1, 1, 2047, 32767}) {
      int16_t a[64] = {}, b[64] = {};
      a[at] = b[at] = static_cast<int16_t>(value);
      InverseTransform(a);
      InverseTransformPlain(b);
      ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "inverse of " << value << " at " << at;
    }
}

// The two-block dequantisation and inverse give the plain calls' bytes: on blocks of every
// coefficient range with any step table (products that wrap 16 bits included), in place, on every
// F(0,0) alone beside another lone F(0,0) (their cheap path) and beside a full block (the full path).
TEST(BlockTransform, PairedDequantisedInverseGivesThePlainBytes) {
  std::mt19937 rng(5);
  auto check = [](const int16_t(&in)[128], const int16_t* steps, const char* what, int n) {
    int16_t fast[128], plain[128], inPlace[128];
    std::memcpy(inPlace, in, sizeof in);
    DequantizeInverseTransformPair(in, steps, fast);
    DequantizeInverseTransformPairPlain(in, steps, plain);
    DequantizeInverseTransformPair(inPlace, steps, inPlace);
    ASSERT_EQ(std::memcmp(fast, plain, sizeof fast), 0) << what << " " << n;
    ASSERT_EQ(std::memcmp(inPlace, plain, sizeof fast), 0) << what << " in place " << n;
  };
  int16_t steps[64];
  for (int n = 0; n < 8000; ++n) {
    for (auto& q : steps)
      q = static_cast<int16_t>(n % 2 ? 64 + rng() % 16289 : 64 + rng() % 640);
    int16_t in[128];
    const int range = n % 3 == 0 ? 64 : n % 3 == 1 ? 1024 : 65536;
    for (auto& c : in)
      c = static_cast<int16_t>(static_cast<int>(rng() % range) - range / 2);
    check(in, steps, "random", n);
  }
  for (auto& q : steps)
    q = static_cast<int16_t>(64 + rng() % 16289);
  for (int dc = -32768; dc <= 32767; ++dc) {
    int16_t in[128] = {};
    in[0] = static_cast<int16_t>(dc), in[64] = static_cast<int16_t>(-dc - 1);
    check(in, steps, "lone F(0,0)", dc);
    in[65 + (dc & 62)] = 7;
    check(in, steps, "F(0,0) beside a full block", dc);
  }
}

// Blocks transformed together give each block's bytes of the selected path: the default one (two
// blocks a time where it can) and the older one; an odd count leaves one alone.
TEST(BlockTransform, ForwardOverManyBlocksGivesEachBlocksBytes) {
  std::mt19937 rng(17);
  constexpr int kBlocks = 2001;
  std::vector<int16_t> samples(64 * kBlocks);
  for (size_t i = 0; i < samples.size(); ++i) {
    const int b = static_cast<int>(i / 64);
    // Level-shifted samples (all the path is given): random, flat extremes, and checkerboards
    // of the extremes, whose sums are the largest.
    const int at = static_cast<int>(i % 64), board = (at / 8 + at % 8 + b) % 2 ? 127 : -128;
    samples[i] = static_cast<int16_t>(b % 3 == 0   ? static_cast<int>(rng() % 256) - 128
                                      : b % 3 == 1 ? (b & 1 ? 127 : -128)
                                                   : board);
  }
  for (bool older : {false, true}) {
    const bool was = UseOlderForwardTransform(older);
    std::vector<int16_t> together = samples, alone = samples;
    ForwardTransformBlocks(together.data(), kBlocks);
    for (int b = 0; b < kBlocks; ++b)
      (older ? ForwardTransformMMX : ForwardTransformPlain)(&alone[size_t(64 * b)]);
    UseOlderForwardTransform(was);
    ASSERT_EQ(together, alone) << (older ? "older path" : "default path");
  }
}

TEST(BlockTransform, StartedWithTheLibraryAndSelectable) {
  EXPECT_TRUE(IsBlockCodecInitialized());
  EXPECT_TRUE(InitBlockCodec());
  EXPECT_EQ(ForwardTransform(), &ForwardTransformSSE2);
  EXPECT_FALSE(UseOlderForwardTransform(true));
  EXPECT_EQ(ForwardTransform(), &ForwardTransformMMX);
  EXPECT_TRUE(UseOlderForwardTransform(false));
  EXPECT_TRUE(DoneBlockCodec());
  EXPECT_FALSE(IsBlockCodecInitialized());
  EXPECT_TRUE(InitBlockCodec());
}

} // namespace
} // namespace NCompress

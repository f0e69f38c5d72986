#include "legacy/lib1x/codec/blockimage/QuantTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <cstdio>
#include <jpeglib.h>
#include <vector>

namespace NCompress {
namespace {

// libjpeg's own tables for a quality: luminance then chrominance, natural order.
std::vector<int> LibjpegTables(int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  cinfo.in_color_space = JCS_YCbCr;
  cinfo.input_components = 3;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  std::vector<int> out;
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < 64; ++i)
      out.push_back(cinfo.quant_tbl_ptrs[t]->quantval[i]);
  jpeg_destroy_compress(&cinfo);
  return out;
}

TEST(QuantTables, StoredTablesAreLibjpegsAtEveryQualityPoint) {
  for (int k = 0; k < kQualityPointCount; ++k) {
    std::vector<int> want = LibjpegTables(kQualityPoints[k]);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(LumaTable(k)[i], want[i]) << "q" << kQualityPoints[k] << " luma " << i;
      ASSERT_EQ(ChromaTable(k)[i], want[64 + i]) << "q" << kQualityPoints[k] << " chroma " << i;
    }
    // The zigzag sets walk the block in JPEG's zigzag: position 2 is (1,0), 3 is (2,0), 5 is (0,2).
    EXPECT_EQ(LumaTableZigzag(k)[2], LumaTable(k)[8]);
    EXPECT_EQ(LumaTableZigzag(k)[3], LumaTable(k)[16]);
    EXPECT_EQ(ChromaTableZigzag(k)[5], ChromaTable(k)[2]);
    EXPECT_EQ(ChromaTableZigzag(k)[63], ChromaTable(k)[63]);
  }
  EXPECT_EQ(BaseLumaTable()[0], 16);
  EXPECT_EQ(BaseChromaTable()[63], 99);
}

TEST(QuantTables, PicksTheTwoTablesAroundTheQualityAndTheLowerOnesWeight) {
  struct Case {
    int quality, low, high;
    float weight;
  } cases[] = {{72, 70, 75, 0.6f}, {99, 95, 99, 0.0f}, {10, 1, 10, 0.0f}, {1, 1, 1, 1.0f},  {0, 1, 1, 1.0f},
               {-5, 1, 1, 1.0f},   {100, 95, 99, 0.0f}, {500, 95, 99, 0.0f}, {5, 1, 10, 5.0f / 9}, {76, 75, 80, 0.8f}};
  auto index = [](int q) {
    for (int k = 0; k < kQualityPointCount; ++k)
      if (kQualityPoints[k] == q)
        return k;
    return -1;
  };
  for (const Case& c : cases) {
    const int16_t *low, *high;
    float w = PickLumaTables(c.quality, &low, &high);
    EXPECT_FLOAT_EQ(w, c.weight) << c.quality;
    EXPECT_EQ(low, LumaTable(index(c.low))) << c.quality;
    EXPECT_EQ(high, LumaTable(index(c.high))) << c.quality;
    const int16_t *zlow, *zhigh;
    EXPECT_FLOAT_EQ(PickChromaTablesZigzag(c.quality, &zlow, &zhigh), c.weight);
    EXPECT_EQ(zlow, ChromaTableZigzag(index(c.low)));
  }
}

TEST(QuantTables, InterpolationRulesAAndB) {
  int16_t t[64];
  MakeDecoderQuantTable(TQuantSet::Luma, 72, t, 2);
  EXPECT_EQ(t[0], 589); // trunc((0.6 x 10 + 0.4 x 8) x 64 + 0.5)
  // Rule B on a quality point is the table x 64; rule A adds half a step.
  int16_t a[64];
  MakeDecoderQuantTable(TQuantSet::Chroma, 10, t, 2);
  MakeDecoderQuantTable(TQuantSet::Chroma, 10, a, 1);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(t[i], ChromaTable(1)[i] * 64);
    EXPECT_EQ(a[i], ChromaTable(1)[i] * 64 + 32);
  }
  // Quality 1's steps are all 255 in chrominance: 16320 by rule B, 16352 by rule A.
  MakeDecoderQuantTable(TQuantSet::ChromaZigzag, 0, a, 0);
  EXPECT_EQ(a[40], 16352);
}

TEST(QuantTables, ReciprocalsAndEncoderTables) {
  int16_t t[64];
  for (int i = 0; i < 64; ++i)
    t[i] = static_cast<int16_t>(i % 2 ? 16320 : 64);
  ReciprocalQuantTable(t, t);
  EXPECT_EQ(t[0], 32767);
  EXPECT_EQ(t[1], 128);
  int16_t luma[64], chroma[64], want[64];
  SetQuantTables(luma, chroma, 85, 2);
  MakeDecoderQuantTable(TQuantSet::Luma, 85, want, 2);
  ReciprocalQuantTable(want, want);
  EXPECT_EQ(0, memcmp(luma, want, sizeof want));
  MakeEncoderChromaQuantTable(85, want, 2);
  EXPECT_EQ(0, memcmp(chroma, want, sizeof want));
}

TEST(QuantTables, ScaledBaseTablesOfTableModeZero) {
  int16_t t[64];
  ScaleQuantTable(1, BaseLumaTable(), t);
  for (int v : t)
    EXPECT_EQ(v, 16320);
  ScaleQuantTable(50, BaseChromaTable(), t);
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(t[i], BaseChromaTable()[i] * 64);
  ScaleQuantTable(99, BaseLumaTable(), t);
  for (int v : t)
    EXPECT_GE(v, 64);
  ScaleQuantTable(150, BaseLumaTable(), t); // as 99
  EXPECT_EQ(t[0], 64);
}

// The bands follow the square shells: odd shells from (s, 0) along row s then up column s, even
// shells from (0, s) down column s then left along row s.
TEST(QuantTables, BandOrdersAreTheShellWalks) {
  std::vector<int> walk;
  for (int s = 1; s < 8; ++s) {
    if (s % 2) {
      for (int c = 0; c <= s; ++c)
        walk.push_back(8 * s + c);
      for (int r = s - 1; r >= 0; --r)
        walk.push_back(8 * r + s);
    } else {
      for (int r = 0; r <= s; ++r)
        walk.push_back(8 * r + s);
      for (int c = s - 1; c >= 0; --c)
        walk.push_back(8 * s + c);
    }
  }
  std::vector<int> table(kLayer2Order, kLayer2Order + 3);
  table.insert(table.end(), kLayer3Order, kLayer3Order + 12);
  table.insert(table.end(), kLayer4Order, kLayer4Order + 48);
  EXPECT_EQ(table, walk);
}

TEST(QuantTables, QuantiserRoundsHalvesUpAndFillsTheBands) {
  int16_t blocks[6][64], half[64], one[64];
  for (int i = 0; i < 64; ++i) {
    half[i] = 16384; // step 2
    one[i] = 32767;  // step 1
  }
  for (int b = 0; b < 6; ++b)
    for (int i = 0; i < 64; ++i)
      blocks[b][i] = static_cast<int16_t>(b < 4 ? (i % 4) - 2 : 100 * b + i); // -2 -1 0 1 ...
  int16_t dc[6], l2[18], l3[72], l4[288];
  TBandCursors cursors{dc, l2, l3, l4};
  QuantizeMacroblock(blocks, half, one, cursors);
  EXPECT_EQ(cursors.dc, dc + 6);
  EXPECT_EQ(cursors.layer4, l4 + 288);
  // Luminance at step 2: -2 -> -1, -1 -> 0 (-0.5 up), 0 -> 0, 1 -> 1 (0.5 up).
  EXPECT_EQ(dc[0], -1);              // index 0: -2
  EXPECT_EQ(l2[2], 0);               // index 1: -1
  EXPECT_EQ(l3[0], 0);               // index 2: 0
  EXPECT_EQ(l3[11], 1);              // index 3: 1
  EXPECT_EQ(dc[4], 400);             // chrominance at step 1 keeps the value
  EXPECT_EQ(l2[3 * 5], 500 + 8);     // block 5's first layer-2 value is index 8
  EXPECT_EQ(l4[48 * 5 + 47], 500 + 7);
}

// Band order is DC, then layers 2, 3 and 4 in stream order, and FromBandOrder undoes it.
TEST(QuantTables, BandOrderAndBack) {
  int16_t block[64], bands[64], back[64];
  for (int i = 0; i < 64; ++i)
    block[i] = static_cast<int16_t>(1000 * i - 31000);
  ToBandOrder(block, bands);
  EXPECT_EQ(bands[0], block[0]);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(bands[1 + i], block[kLayer2Order[i]]);
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(bands[4 + i], block[kLayer3Order[i]]);
  for (int i = 0; i < 48; ++i)
    EXPECT_EQ(bands[16 + i], block[kLayer4Order[i]]);
  FromBandOrder(bands, back);
  EXPECT_TRUE(std::equal(block, block + 64, back));
}

// Every band value is (x r + 16384) >> 15 of its coefficient, in the band's order, for any values.
TEST(QuantTables, QuantiserBandsHoldEveryCoefficientByItsFormula) {
  std::mt19937 rng(9);
  for (int round = 0; round < 200; ++round) {
    int16_t blocks[6][64], luma[64], chroma[64];
    for (int i = 0; i < 64; ++i)
      luma[i] = static_cast<int16_t>(rng()), chroma[i] = static_cast<int16_t>(rng());
    for (auto& block : blocks)
      for (auto& x : block)
        x = static_cast<int16_t>(round % 2 ? rng() : rng() % 2048 - 1024);
    int16_t dc[6], l2[18], l3[72], l4[288];
    TBandCursors cursors{dc, l2, l3, l4};
    QuantizeMacroblock(blocks, luma, chroma, cursors);
    for (int b = 0; b < 6; ++b) {
      const int16_t* r = b < 4 ? luma : chroma;
      auto q = [&](int i) { return static_cast<int16_t>((int32_t{blocks[b][i]} * r[i] + 16384) >> 15); };
      ASSERT_EQ(dc[b], q(0)) << b;
      for (int i = 0; i < 3; ++i)
        ASSERT_EQ(l2[3 * b + i], q(kLayer2Order[i])) << b;
      for (int i = 0; i < 12; ++i)
        ASSERT_EQ(l3[12 * b + i], q(kLayer3Order[i])) << b;
      for (int i = 0; i < 48; ++i)
        ASSERT_EQ(l4[48 * b + i], q(kLayer4Order[i])) << b;
    }
  }
}

// The vector dequantisation gives the plain bytes on every coefficient and step range, the
// products that wrap past 16 bits included.
TEST(QuantTables, DequantisationGivesThePlainBytes) {
  std::mt19937 rng(3);
  for (int n = 0; n < 4000; ++n) {
    int16_t block[64], steps[64], fast[64], plain[64];
    for (int i = 0; i < 64; ++i) {
      const int range = n % 3 == 0 ? 512 : 65536;
      block[i] = static_cast<int16_t>(static_cast<int>(rng() % range) - range / 2);
      steps[i] = n % 3 == 2 ? static_cast<int16_t>(rng()) : static_cast<int16_t>(64 + rng() % 16257);
    }
    if (n == 0)
      std::fill(block, block + 64, int16_t{-32768}), std::fill(steps, steps + 64, int16_t{-32768});
    DequantizeBlock(block, steps, fast);
    DequantizeBlockPlain(block, steps, plain);
    ASSERT_TRUE(std::equal(fast, fast + 64, plain)) << n;
    DequantizeBlock(block, steps, block); // in place
    ASSERT_TRUE(std::equal(block, block + 64, plain)) << n;
  }
}

} // namespace
} // namespace NCompress

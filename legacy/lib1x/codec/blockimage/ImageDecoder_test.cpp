/*
 * Tests the decoder on streams made from synthetic scenes by the library's own encoder. The output
 * is compared with a second decoder, with the source luminance, or with a fill pattern that shows
 * which bytes were written. Refusals are provoked by changing header fields in a copy of a good
 * stream, and damage by cutting the stream or flipping its bits. Most tests go through the Encode
 * and Target helpers, which fix the layout that the index arithmetic relies on.
 */
#include "legacy/lib1x/codec/blockimage/ImageDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "legacy/lib1x/codec/blockimage/BlockImageScenes_test.h"
#include "legacy/lib1x/codec/blockimage/BlockStream.h"
#include "legacy/lib1x/codec/blockimage/ImageEncoder.h"
#include "legacy/lib1x/codec/blockimage/QuantTables.h"
#include "main/lib/base/kwimage.h"
#include "main/lib/codec/oldmjpeg_decode.h"

namespace NCompress {
namespace {

using namespace BlockStream;
using Bytes = std::vector<uint8_t>;

// The value each destination starts with, so a byte that still holds it counts as not written.
constexpr uint8_t kFill = 0xA5;

using blockimagetest::Psnr;
using blockimagetest::Scene;

Scene MakeScene(int w, int h, unsigned seed = 3) { return blockimagetest::TestScene(w, h, seed); }

// Packs the scene as YUYV at two bytes a pixel and copies it row by row, since the image supplies
// its own row addresses. The buffer starts at the largest possible size and is cut to the length
// the encoder returns, so stream.size() is the true end that the offset tests rely on.
Bytes Encode(const Scene& s, int quality) {
  NBase::CKWImage image;
  image.CreateBySizeInPixels(4, s.w, s.h);
  const Bytes packed = s.Yuyv();
  for (int r = 0; r < s.h; ++r)
    std::memcpy(image.GetPtrAs(0, r), &packed[size_t(r) * s.w * 2], size_t(s.w) * 2);
  int16_t luma[64], chroma[64];
  SetQuantTables(luma, chroma, quality, 2);
  Bytes out(MaxBlockStreamBytes(s.w, s.h));
  out.resize(size_t(Compress_Image(out.data(), out.size(), image, luma, chroma, quality)));
  return out;
}

// A destination of a format in samples, filled with kFill.
struct Target {
  // dx and dy count samples, not pixels. The stride equals dx, so rows have no padding and the
  // byte after the last sample is already outside the vector. A View points into `bytes` and must
  // not outlive the Target.
  int format, dx, dy;
  Bytes bytes;
  Target(int f, int x, int y) : format(f), dx(x), dy(y), bytes(size_t(x) * y * size_t(NBase::GetSampleSize(f)), kFill) {}
  NBase::TKWSampleArray View() { return {dx, bytes.data(), dx, dy}; }
};

// For 352 pixels this gives 176 samples in formats 4 and 5, 22 in format 8 and 352 in the others.
int SamplesAcross(int format, int pixels) { return format == 4 || format == 5 ? pixels / 2 : format == 8 ? pixels / 16 : pixels; }

// The same stream decoded by the current library's decoder into the same layout.
Bytes DecodeElsewhere(const Bytes& stream, int format, int w, int h, int s) {
  kwlib::CKWImage image;
  image.CreateBySizeInPixels(format, w, h);
  // An EXPECT, because an ASSERT cannot be used in a function that returns a value. After a
  // failure the caller still compares whatever the image holds.
  EXPECT_TRUE(kwlib::DecodeOldMJPEGFrame(*image.GetImpl(), s, stream.data(), int64_t(stream.size())));
  const size_t row = size_t(image.GetImpl()->GetRowSize());
  Bytes out(row * size_t(h));
  // Rows are laid end to end without padding, so that index i means the same byte here as in
  // Target::bytes.
  for (int r = 0; r < h; ++r)
    std::memcpy(&out[row * size_t(r)], image.GetImpl()->GetPtr(0, r), row);
  return out;
}

// Bytes of the format that carry colour (not the fourth byte of RGB and YUV samples).
bool IsColourByte(int format, size_t i) { return !((format == 2 || format == 3) && i % 4 == 3); }

// The source luma reduced by the same means (rounded, over s x s).
Bytes ReducedLuma(const Scene& sc, int s) {
  // Cut to whole macroblocks before dividing, as the decoder does: 40 becomes 32, and 16 at s = 2.
  const int w = sc.w / 16 * 16 / s, h = sc.h / 16 * 16 / s;
  Bytes out(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int sum = 0;
      for (int j = 0; j < s; ++j)
        for (int i = 0; i < s; ++i)
          sum += sc.y[size_t(y * s + j) * sc.w + x * s + i];
      out[size_t(y) * w + x] = uint8_t((sum + s * s / 2) / (s * s));
    }
  return out;
}

// Both decoders' inverse transforms are within 1 of the exact inverse, which would allow samples
// 2 apart (RGB more, through the colour formula). Measured: the two decoders agree byte for byte in
// every format and scale, so the bound is 0.
TEST(ImageDecoder, EveryFormatAndScaleAgainstTheCurrentDecoderAndTheSource) {
  // 352 x 288 is exactly 22 x 18 macroblocks, so the decoder covers the whole destination and no
  // fill bytes enter the comparison.
  const Scene sc = MakeScene(352, 288);
  const Bytes stream = Encode(sc, 85);
  for (int format : {2, 3, 4, 5}) {
    for (int s : {1, 2, 4, 8}) {
      const int w = sc.w / s, h = sc.h / s;
      Target t(format, SamplesAcross(format, w), h);
      ASSERT_TRUE(DecompressImage(format, t.View(), stream.data(), stream.size(), s)) << format << "/" << s;
      const Bytes theirs = DecodeElsewhere(stream, format, w, h, s);
      // Collects the largest difference, so a mismatch gives one failure with its size instead of
      // one for each byte.
      int worst = 0;
      for (size_t i = 0; i < theirs.size(); ++i)
        if (IsColourByte(format, i))
          worst = std::max(worst, std::abs(int(t.bytes[i]) - int(theirs[i])));
      EXPECT_EQ(worst, 0) << "format " << format << " scale " << s;
      // Both formats store Y first: at every fourth byte in format 3 and every second byte in
      // format 4. The comparison with the source catches an error that both decoders share.
      if (format == 3 || format == 4) {
        Bytes luma(size_t(w) * h);
        for (size_t i = 0; i < luma.size(); ++i)
          luma[i] = format == 3 ? t.bytes[4 * i] : t.bytes[2 * i];
        EXPECT_GE(Psnr(luma, ReducedLuma(sc, s)), 30.0) << "format " << format << " scale " << s;
      }
    }
  }
  // The 4:2:0 block layout at full size: the same luma as the YUV output.
  Target blocks(8, sc.w / 16, sc.h / 16), yuv(3, sc.w, sc.h);
  ASSERT_TRUE(Decompress_YUV420BlockImage(blocks.View(), stream.data(), stream.size(), 1));
  ASSERT_TRUE(Decompress_YUVImage(yuv.View(), stream.data(), stream.size(), 1));
  for (int y = 0; y < sc.h; ++y)
    for (int x = 0; x < sc.w; ++x) {
      // A sample of 384 bytes is six 8 x 8 blocks, luminance first. Pixel x = 20, y = 9 lies in
      // macroblock 1, block 2, row 1, column 4: byte 384 + 128 + 8 + 4 = 524.
      const uint8_t* b = &blocks.bytes[size_t((y / 16) * (sc.w / 16) + x / 16) * 384];
      ASSERT_EQ(b[((y % 16) / 8 * 2 + (x % 16) / 8) * 64 + (y % 8) * 8 + x % 8], yuv.bytes[(size_t(y) * sc.w + x) * 4]);
    }
}

TEST(ImageDecoder, RefusalsLeaveTheDestinationUntouched) {
  const Scene sc = MakeScene(64, 32);
  const Bytes stream = Encode(sc, 85);
  // The size is passed apart from the bytes, so a case can claim a shorter stream than it holds.
  // Comparing the whole destination shows that the refusal came before the first write.
  auto refused = [&](const char* name, const Bytes& bytes, int format, int s, int dx, int dy, size_t size) {
    Target t(format, dx, dy);
    EXPECT_FALSE(DecompressImage(format, t.View(), bytes.data(), size, s)) << name;
    EXPECT_EQ(t.bytes, Bytes(t.bytes.size(), kFill)) << name;
  };
  for (int s : {0, 3, 16, -1})
    refused("scale", stream, 3, s, 64, 32, stream.size());
  for (int s : {2, 4, 8})
    refused("reduced 4:2:0 blocks", stream, 8, s, 4, 2, stream.size());
  refused("format", stream, 1, 1, 64, 32, stream.size());
  // Returns a copy with one header field replaced, so each case differs from a decodable stream in
  // that field alone. `wide` false writes 16 bits, as the table mode needs.
  auto with = [&](size_t at, uint32_t value, bool wide = true) {
    Bytes b = stream;
    if (wide)
      Put32(b.data(), at, value);
    else
      Put16(b.data(), at, uint16_t(value));
    return b;
  };
  refused("table mode 2", with(kTableMode, 2, false), 3, 1, 64, 32, stream.size());
  refused("table mode 2 at 8", with(kTableMode, 2, false), 3, 8, 8, 4, stream.size());
  refused("group 0", with(kGroup, 0), 3, 1, 64, 32, stream.size());
  refused("group -3", with(kGroup, uint32_t(-3)), 3, 1, 64, 32, stream.size());
  // 80 pixels are 5 macroblocks, or 80 samples against 64. In the next case 48 rows are 3
  // macroblocks of 8 reduced rows, 24 against 16.
  refused("wider than the destination", with(kWidth, 80), 3, 1, 64, 32, stream.size());
  refused("taller than the destination", with(kHeight, 48), 4, 2, 16, 16, stream.size());
  refused("negative width", with(kWidth, uint32_t(-64)), 3, 1, 64, 32, stream.size());
  refused("short header", stream, 3, 1, 64, 32, 111);
  for (int k = 0; k < 6; ++k) {
    // An offset equal to the size is the first one past the end, so this tests the exact limit.
    refused("stream past the end", with(kStreamOffset + 4 * k, uint32_t(stream.size())), 3, 1, 64, 32, stream.size());
    // The offset must not be 0 here, since for streams 3 to 5 that marks a dropped layer and would
    // be accepted.
    refused("stream in the header", with(kStreamOffset + 4 * k, 8), 3, 1, 64, 32, stream.size());
    // At one bit a symbol, this count would need about 268 million bytes.
    refused("symbols beyond the bits", with(kSymbolCount + 4 * k, 0x7FFFFFFF), 3, 1, 64, 32, stream.size());
  }
  // 64 x 32 has 8 macroblocks, whose luminance needs at least 32 DC symbols.
  refused("too few DC symbols", with(kSymbolCount, 7), 3, 1, 64, 32, stream.size());
  for (int k = 0; k < 4; ++k)
    refused("table past the end", with(kTableOffset + 4 * k, uint32_t(stream.size()) + 100), 3, 1, 64, 32, stream.size());
  // Cut short anywhere: refused (or, where only padding went, decoded), never read past.
  for (size_t cut = 112; cut < stream.size(); cut += 3) {
    // A separate copy of just these bytes, so a read past the cut leaves the vector instead of
    // landing in the rest of the good stream. The result is not asserted, because either outcome
    // is allowed.
    Bytes part(stream.begin(), stream.begin() + long(cut));
    Target t(3, 64, 32);
    DecompressImage(3, t.View(), part.data(), part.size(), 1);
  }
  // Random damage after the header: whatever the result, nothing outside the destination.
  std::mt19937 rng(106);
  // The fixed seed repeats the same damage on every run. Each trial flips four single bits, and
  // two flips of the same bit cancel out.
  for (int trial = 0; trial < 300; ++trial) {
    Bytes bad = stream;
    for (int k = 0; k < 4; ++k)
      bad[112 + rng() % (bad.size() - 112)] ^= uint8_t(1 << (rng() % 8));
    for (int s : {1, 2, 4, 8}) {
      Target t(4, 32 / s, 32 / s);
      DecompressImage(4, t.View(), bad.data(), bad.size(), s);
    }
  }
}

TEST(ImageDecoder, PartialMacroblocksAndSmallPictures) {
  const Scene sc = MakeScene(40, 40);
  const Bytes stream = Encode(sc, 85);
  // 40 x 40: 2 x 2 macroblocks; the destination's columns and rows beyond them keep their bytes.
  Target t(3, 40, 40);
  ASSERT_TRUE(Decompress_YUVImage(t.View(), stream.data(), stream.size(), 1));
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      for (int c = 0; c < 4; ++c) {
        // The fourth byte of a YUV sample is expected to keep its fill even inside the decoded
        // area.
        const bool written = x < 32 && y < 32 && c < 3;
        if (!written) {
          ASSERT_EQ(t.bytes[(size_t(y) * 40 + x) * 4 + c], kFill) << x << "," << y;
        }
      }
  // 8 pixels across hold no whole macroblock, so decoding succeeds and writes nothing.
  const Scene tiny = MakeScene(8, 40);
  const Bytes none = Encode(tiny, 85);
  Target small(3, 8, 40);
  EXPECT_TRUE(Decompress_YUVImage(small.View(), none.data(), none.size(), 1));
  EXPECT_EQ(small.bytes, Bytes(small.bytes.size(), kFill));
}

TEST(ImageDecoder, DroppedLayersAndTheirDamage) {
  const Scene sc = MakeScene(160, 48);
  const Bytes stream = Encode(sc, 85);
  // Layers 2-4 dropped: still the full size, each block from its DC alone, as the other decoder does.
  Bytes dropped = stream;
  // A zero offset alone marks a layer as dropped; its table offset and symbol count stay in the
  // header but are not used.
  for (int k = 3; k < 6; ++k)
    Put32(dropped.data(), kStreamOffset + 4 * k, 0);
  Target dcOnly(4, 80, 48);
  ASSERT_TRUE(Decompress_YUYVImage(dcOnly.View(), dropped.data(), dropped.size(), 1));
  const Bytes theirs = DecodeElsewhere(dropped, 4, 160, 48, 1);
  for (size_t i = 0; i < theirs.size(); ++i)
    ASSERT_EQ(dcOnly.bytes[i], theirs[i]) << i;
  // At scale-down 8 only layer 1 is read: damage to tables and streams 2-4 changes nothing.
  Bytes damaged = stream;
  // The offset of table 1, the first one that layers 2-4 use. Overwriting from here to the end
  // works only because the encoder places everything layer 1 needs before it.
  const uint32_t layer2 = Get32(stream.data(), kTableOffset + 4);
  for (size_t i = layer2; i < damaged.size(); ++i)
    damaged[i] = uint8_t(i * 31);
  // 160 x 48 at scale-down 8 is 20 x 6.
  Target a(2, 20, 6), b(2, 20, 6);
  ASSERT_TRUE(Decompress_RGBImage(a.View(), stream.data(), stream.size(), 8));
  ASSERT_TRUE(Decompress_RGBImage(b.View(), damaged.data(), damaged.size(), 8));
  EXPECT_EQ(a.bytes, b.bytes);
}

TEST(ImageDecoder, ColourFormula) {
  // With u and v at 128 the chroma terms cancel and grey stays grey. The all-zero case drives red
  // and blue below 0, where they clamp, while green is 34688 >> 8 = 135.
  struct Case {
    int y, u, v, r, g, b;
  } cases[] = {{128, 128, 128, 128, 128, 128}, {0, 128, 128, 0, 0, 0}, {255, 128, 128, 255, 255, 255},
               {100, 128, 200, 200, 48, 100},  {0, 0, 0, 0, 135, 0}};
  for (const Case& c : cases) {
    const uint32_t rgb = YUVToRGBSample(c.y, c.u, c.v);
    EXPECT_EQ(int(rgb & 0xFF), c.b);
    EXPECT_EQ(int((rgb >> 8) & 0xFF), c.g);
    EXPECT_EQ(int((rgb >> 16) & 0xFF), c.r);
  }
}

TEST(ImageDecoder, YuyvExportChecksSizeAndScale) {
  const Scene sc = MakeScene(64, 32);
  Bytes stream = Encode(sc, 85);
  Bytes out(64 * 2 * 32, kFill);
  EXPECT_TRUE(Decompress_YUYVImage_Ptr(out.data(), 64, 32, 128, stream.data(), 1));
  // Eight spare bytes follow the 16 rows of 64 bytes, and the last of them must keep its fill.
  Bytes half(32 * 2 * 16 + 8, kFill);
  EXPECT_TRUE(Decompress_YUYVImage_Ptr(half.data(), 32, 16, 64, stream.data(), 2));
  EXPECT_EQ(half.back(), kFill);
  Bytes kept(out.size(), kFill);
  EXPECT_FALSE(Decompress_YUYVImage_Ptr(kept.data(), 64, 32, 130, stream.data(), 1)); // stride
  EXPECT_FALSE(Decompress_YUYVImage_Ptr(kept.data(), 64, 32, 128, stream.data(), 0)); // no division
  // A width of 62 gives 31 samples, or 62 pixels, against the stream's 64.
  EXPECT_FALSE(Decompress_YUYVImage_Ptr(kept.data(), 62, 32, 128, stream.data(), 1)); // size
  EXPECT_FALSE(Decompress_YUYVImage_Ptr(kept.data(), 64, 32, 128, nullptr, 1));
  EXPECT_EQ(kept, Bytes(kept.size(), kFill));
  // The stream's own length bounds the reads: a total claimed shorter than the header is refused.
  Put32(stream.data(), kTotal, 100);
  EXPECT_FALSE(Decompress_YUYVImage_Ptr(kept.data(), 64, 32, 128, stream.data(), 1));
}

TEST(FillSamples32, FillsTheWidthOfEachRow) {
  // Two rows with a stride of 5 samples, of which 3 are filled; the 7s show that the two beyond
  // the width are kept.
  uint32_t samples[10];
  std::fill(samples, samples + 10, 7u);
  NBase::FillSamples32({5, reinterpret_cast<uint8_t*>(samples), 3, 2}, 0xDEADBEEF);
  const uint32_t want[10] = {0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 7, 7, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 7, 7};
  EXPECT_EQ(0, memcmp(samples, want, sizeof want));
  // With a width of 0 nothing may be stored, so the first sample keeps the earlier value.
  NBase::FillSamples32({5, reinterpret_cast<uint8_t*>(samples), 0, 2}, 1);
  EXPECT_EQ(samples[0], 0xDEADBEEF);
}

} // namespace
} // namespace NCompress

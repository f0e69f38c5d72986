/*
 * Checks the encoder from several sides: header fields and symbol counts directly, picture quality
 * through a second decoder and against libjpeg, and the exported functions through the loaded
 * library. Most tests build a scene, run it through EncodeYuyv, which keeps both the stream and
 * the symbols behind it, and compare these with a decoder's view. Others aim at the limits: every
 * refusal must leave the outputs alone, and a short buffer must give 0 without a write past its
 * end.
 */
#include "legacy/lib1x/codec/blockimage/ImageEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <jpeglib.h>
#include <random>
#include <vector>

#include "legacy/lib1x/api/Lib1xHost_test.h"
#include "legacy/lib1x/codec/blockimage/BlockImageScenes_test.h"
#include "legacy/lib1x/codec/blockimage/BlockStream.h"
#include "legacy/lib1x/codec/blockimage/EntropyCoding.h"
#include "legacy/lib1x/codec/blockimage/QuantTables.h"
#include "main/lib/base/kwimage.h"
#include "main/lib/codec/oldmjpeg_decode.h"
#include "main/lib/codec/oldmjpeg_entropy.h"

namespace NCompress {
namespace {

using namespace BlockStream;
using Bytes = std::vector<uint8_t>;

using blockimagetest::NoiseScene;
using blockimagetest::Psnr;
using blockimagetest::Scene;
using blockimagetest::TestScene;

// Copies row by row because the image places its own rows, while the packed bytes have no padding.
// It assumes 2 bytes a pixel, which holds for formats 4 and 5 as used here.
void FillImage(NBase::CKWImage& image, int format, const Bytes& packed, int w, int h) {
  image.CreateBySizeInPixels(format, w, h);
  for (int r = 0; r < h; ++r)
    std::memcpy(image.GetPtrAs(0, r), &packed[size_t(r) * w * 2], size_t(w) * 2);
}

struct Encoded {
  Bytes stream;
  TBlockSymbols symbols;
};

// Encodes with a worst-case buffer and trims the stream to the returned size, so tests can compare
// whole vectors.
Encoded EncodeYuyv(const Scene& s, int quality, int format = 4) {
  Bytes packed = s.Yuyv();
  // Swapping the two bytes of each pair turns Y U Y V into U Y V Y; the picture itself stays the
  // same.
  if (format == 5)
    for (size_t i = 0; i < packed.size(); i += 2)
      std::swap(packed[i], packed[i + 1]);
  NBase::CKWImage image;
  FillImage(image, format, packed, s.w, s.h);
  int16_t luma[64], chroma[64];
  SetQuantTables(luma, chroma, quality, 2);
  Encoded e;
  e.stream.resize(MaxBlockStreamBytes(s.w, s.h));
  int size = Compress_Image(e.stream.data(), e.stream.size(), image, luma, chroma, quality, &e.symbols);
  EXPECT_GT(size, 0);
  e.stream.resize(size_t(size));
  return e;
}

// The luma of the whole macroblocks, decoded by the current library's decoder of this code.
Bytes DecodeLumaElsewhere(const Bytes& stream, int w, int h) {
  kwlib::CKWImage image;
  image.CreateBySizeInPixels(kwlib::kPixelFormatYUV, w, h);
  EXPECT_TRUE(kwlib::DecodeOldMJPEGFrame(*image.GetImpl(), 1, stream.data(), int64_t(stream.size())));
  Bytes y(size_t(w) * h);
  // The decoded image has 4 bytes a pixel here, with luma first.
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x)
      y[size_t(r) * w + x] = static_cast<const uint8_t*>(image.GetImpl()->GetPtr(0, r))[4 * x];
  return y;
}

// libjpeg on the same planes at the same quality, 4:2:0, read back as YCbCr: its luma.
Bytes LibjpegLuma(const Scene& s, int quality, size_t* bytes) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  jpeg_mem_dest(&c, &mem, &memSize);
  c.image_width = JDIMENSION(s.w), c.image_height = JDIMENSION(s.h);
  c.input_components = 3, c.in_color_space = JCS_YCbCr;
  // The defaults depend on the input colour space, so that is set first; for YCbCr they choose
  // 4:2:0 chroma. The quality has to follow, since the defaults would overwrite its tables.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  Bytes row(size_t(s.w) * 3);
  while (c.next_scanline < c.image_height) {
    const int r = int(c.next_scanline);
    for (int x = 0; x < s.w; ++x) {
      row[3 * x] = s.y[size_t(r) * s.w + x];
      // The scene's chroma planes have half the width but every row, so only x is halved.
      row[3 * x + 1] = s.u[size_t(r) * (s.w / 2) + x / 2];
      row[3 * x + 2] = s.v[size_t(r) * (s.w / 2) + x / 2];
    }
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  // Destroying the compressor does not free the memory destination's buffer. It belongs to this
  // function, feeds the decompressor below and is released at the end.
  jpeg_destroy_compress(&c);
  *bytes = memSize;

  jpeg_decompress_struct d;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, mem, memSize);
  jpeg_read_header(&d, TRUE);
  // Reading the header sets a default output colour space, so the override must come after it and
  // before the start; otherwise the first component would not be luma.
  d.out_color_space = JCS_YCbCr;
  jpeg_start_decompress(&d);
  Bytes y(size_t(s.w) * s.h);
  while (d.output_scanline < d.output_height) {
    const int r = int(d.output_scanline);
    JSAMPROW p = row.data();
    jpeg_read_scanlines(&d, &p, 1);
    for (int x = 0; x < s.w; ++x)
      y[size_t(r) * s.w + x] = row[3 * x];
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  free(mem);
  return y;
}

TEST(ImageEncoder, SceneReadByTheCurrentDecoderAndAsGoodAsLibjpeg) {
  const Scene s = TestScene(704, 576);
  // Each quality is held to within 1 dB of libjpeg in either direction; only 85 also has an
  // absolute floor.
  for (int quality : {50, 85, 95}) {
    Encoded e = EncodeYuyv(s, quality);
    // The other decoder's six symbol streams are the ones we coded.
    kwlib::OldMJPEGPayloadHeader header = kwlib::OldMJPEGPayloadHeader::Read(e.stream.data(), int64_t(e.stream.size()));
    kwlib::OldMJPEGStream streams[6];
    kwlib::DecodeOldMJPEGStreams(streams, header, e.stream.data(), int64_t(e.stream.size()), 1);
    // Comparing the symbols before the pixels separates an entropy coding error from a transform
    // or quantization error.
    for (int k = 0; k < 6; ++k)
      EXPECT_EQ(streams[k].bytes, e.symbols.streams[k]) << "q" << quality << " stream " << k + 1;

    const double ours = Psnr(DecodeLumaElsewhere(e.stream, s.w, s.h), s.y);
    size_t jpegBytes = 0;
    const double theirs = Psnr(LibjpegLuma(s, quality, &jpegBytes), s.y);
    if (quality == 85) {
      EXPECT_GE(ours, 30.0);
    }
    EXPECT_NEAR(ours, theirs, 1.0) << "q" << quality;
    std::printf("q%d: %zu bytes, luma %.2f dB; libjpeg %zu bytes, %.2f dB\n", quality, e.stream.size(), ours, jpegBytes,
                theirs);
  }
}

TEST(ImageEncoder, UyvyAndBlockImagesGiveTheSameStreamAsYuyv) {
  // 160 x 48 is 10 x 3 whole macroblocks. The export writes the whole-macroblock size and
  // Compress_Image the picture's own, so the headers can agree only for such a size; 10 across
  // also gives a full and a partial group.
  const Scene s = TestScene(160, 48, 8);
  Encoded yuyv = EncodeYuyv(s, 70), uyvy = EncodeYuyv(s, 70, 5);
  EXPECT_EQ(yuyv.stream, uyvy.stream);
  // Through the block type: the YUYV export converts first, the stream says version 0.
  Bytes packed = s.Yuyv(), out(size_t(ComputeYUYVCompressedMaxBytes(s.w, s.h)));
  int16_t luma[64], chroma[64];
  SetQuantTables(luma, chroma, 70, 2);
  int size = 0;
  ASSERT_TRUE(Compress_YUYVImage_Ptr(out.data(), size, packed.data(), s.w, s.h, s.w * 2, luma, chroma, 70));
  out.resize(size_t(size));
  EXPECT_EQ(Get32(out.data(), kVersion), 0u);
  EXPECT_EQ(Get32(yuyv.stream.data(), kVersion), 2u);
  // Versions 0 and 2 differ in this one byte, so after the change the two streams must match
  // completely.
  out[kVersion] = 2;
  EXPECT_EQ(out, yuyv.stream);
}

TEST(ImageEncoder, GreyPicturesHeaderLayoutAndGroups) {
  // Expected counts for pictures whose quantized values are all zero. For 144 x 32, each of the 2
  // rows has groups of 8 and 1 macroblocks: stream 4 codes 144 zeros in 4 symbols and 18 zeros in
  // 2, stream 5 codes 576 in 10 and 72 in 2, and stream 6 takes 4 for either group.
  struct Case {
    int w, h;
    uint32_t stream4, stream5, stream6; // symbol bytes: the trailing-zero codes of each group alone
  } cases[] = {
      {16, 32, 2 * 2, 2 * 2, 2 * 4},                   // one group of one a row
      {144, 32, 2 * (4 + 2), 2 * (10 + 2), 2 * 2 * 4}, // groups of 8 and 1
      {150, 40, 2 * (4 + 2), 2 * (10 + 2), 2 * 2 * 4}, // partial macroblocks are not coded
  };
  for (const Case& c : cases) {
    Scene s(c.w, c.h);
    // A sample of 128 becomes 0 after the level shift, so every coefficient is 0 whatever the
    // quality.
    std::fill(s.y.begin(), s.y.end(), 128);
    std::fill(s.u.begin(), s.u.end(), 128);
    std::fill(s.v.begin(), s.v.end(), 128);
    for (int quality : {1, 85, 99}) {
      Encoded e = EncodeYuyv(s, quality);
      const uint8_t* p = e.stream.data();
      // Rounds down on both sides: 150 x 40 gives 9 * 2 = 18, the same as 144 x 32.
      const uint32_t mbs = uint32_t(c.w / 16 * (c.h / 16));
      EXPECT_EQ(Get32(p, kVersion), 2u);
      EXPECT_EQ(Get32(p, kTotal), e.stream.size());
      EXPECT_EQ(Get32(p, kHeaderSize), 112u);
      EXPECT_EQ(Get32(p, kGroup), 8u);
      EXPECT_EQ(Get32(p, kWidth), uint32_t(c.w));
      EXPECT_EQ(Get32(p, kHeight), uint32_t(c.h));
      EXPECT_EQ(Get16(p, kTableMode), 1);
      EXPECT_EQ(Get16(p, kQuality), quality);
      // A zero DC difference takes one symbol, so the first three streams count 4, 1 and 1 a
      // macroblock.
      const uint32_t symbols[6] = {4 * mbs, mbs, mbs, c.stream4, c.stream5, c.stream6};
      for (int k = 0; k < 6; ++k)
        EXPECT_EQ(Get32(p, kSymbolCount + 4 * k), symbols[k]) << c.w << " stream " << k + 1;
      EXPECT_EQ(e.symbols.streams[0], Bytes(4 * mbs, 0)); // every DC difference 0
      // Layer 1's code has one symbol: its counts table holds the zero byte's count alone.
      uint16_t counts[256];
      ASSERT_GT(ReadHuffmanTable(p + Get32(p, kTableOffset), e.stream.size() - Get32(p, kTableOffset), counts), 0);
      // The three DC streams share this code, hence 4 + 1 + 1 = 6 zero bytes a macroblock.
      EXPECT_EQ(counts[0], 6 * mbs);
      EXPECT_EQ(std::count(counts, counts + 256, 0), 255);
      // Table, streams, table, stream...: each at a multiple of 8, the layers back to back.
      std::vector<uint32_t> items = {Get32(p, kTableOffset), Get32(p, kStreamOffset), Get32(p, kStreamOffset + 4),
                                     Get32(p, kStreamOffset + 8)};
      for (int layer = 1; layer < 4; ++layer) {
        items.push_back(Get32(p, kTableOffset + 4 * layer));
        // Layers 1 to 3 hold one stream each, numbers 3 to 5, so the index is the layer plus 2.
        items.push_back(Get32(p, kStreamOffset + 4 * (layer + 2)));
      }
      EXPECT_EQ(items[0], 112u);
      for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i] % 8, 0u);
        if (i) {
          // No table or stream is empty here, and even a single byte is padded to 8 before the
          // next item starts.
          EXPECT_GE(items[i], items[i - 1] + 8);
        }
      }
      // The layer sizes must chain without a gap, from the end of the 112-byte header to the end
      // of the stream.
      uint32_t end = 112;
      for (int layer = 0; layer < 4; ++layer) {
        EXPECT_EQ(Get32(p, kTableOffset + 4 * layer), end);
        end += Get32(p, kLayerSize + 4 * layer);
      }
      EXPECT_EQ(end, e.stream.size());
      // And the other decoder gives the grey picture back.
      Bytes y = DecodeLumaElsewhere(e.stream, c.w / 16 * 16, c.h / 16 * 16);
      EXPECT_EQ(y, Bytes(y.size(), 128));
    }
  }
}

TEST(ImageEncoder, NoiseAtQuality99FitsTheWorstCase) {
  // Noise leaves few zero coefficients, and quality 99 keeps most of their size, so this pushes
  // the stream towards its bound.
  const Scene s = NoiseScene(704, 576);
  Encoded e = EncodeYuyv(s, 99);
  EXPECT_LE(e.stream.size(), MaxBlockStreamBytes(s.w, s.h));
  Bytes y = DecodeLumaElsewhere(e.stream, s.w, s.h);
  EXPECT_GE(Psnr(y, s.y), 40.0);
}

TEST(ImageEncoder, NeverWritesPastItsCapacity) {
  const Scene s = TestScene(48, 32, 2);
  Encoded whole = EncodeYuyv(s, 90);
  NBase::CKWImage image;
  FillImage(image, 4, s.Yuyv(), s.w, s.h);
  int16_t luma[64], chroma[64];
  SetQuantTables(luma, chroma, 90, 2);
  // Steps of 13 through the header region (0, 13, ... 195, 208), then every single size, so each
  // capacity check in the tables, streams and padding is hit from both sides. The last round has
  // exactly the stream's size and must succeed.
  for (size_t capacity = 0; capacity <= whole.stream.size(); capacity += capacity < 200 ? 13 : 1) {
    Bytes out(capacity); // exactly the capacity: a write past it is an ASan failure
    int size = Compress_Image(out.data(), capacity, image, luma, chroma, 90);
    if (capacity < whole.stream.size()) {
      ASSERT_EQ(size, 0) << capacity;
    } else {
      ASSERT_EQ(out, whole.stream);
    }
  }
}

TEST(ImageEncoder, RgbImagesGoThroughTheBlockType) {
  NBase::CKWImage image;
  // Format 2 has 4 bytes a pixel here and is neither packed YUV nor blocks, so it takes the
  // conversion path. 40 x 24 also leaves partial macroblocks on both edges.
  image.CreateBySizeInPixels(2, 40, 24);
  for (int r = 0; r < 24; ++r)
    for (int x = 0; x < 40; ++x) {
      uint8_t* p = image.GetPtrAs(x, r);
      p[0] = uint8_t(x * 6), p[1] = uint8_t(r * 10), p[2] = 90, p[3] = 0;
    }
  int16_t luma[64], chroma[64];
  SetQuantTables(luma, chroma, 85, 2);
  Bytes out(MaxBlockStreamBytes(40, 24));
  int size = Compress_Image(out.data(), out.size(), image, luma, chroma, 85);
  ASSERT_GT(size, 0);
  // The header keeps the picture's full size although only 32 x 16 pixels are coded.
  EXPECT_EQ(Get32(out.data(), kWidth), 40u);
  EXPECT_EQ(Get32(out.data(), kHeight), 24u);
  EXPECT_EQ(Get32(out.data(), kSymbolCount), 4u * 2); // 2 x 1 macroblocks
  NBase::CKWImage empty;
  EXPECT_THROW(Compress_Image(out.data(), out.size(), empty, luma, chroma, 85), NBase::ENullPtr);
}

TEST(NCompressExports, SmallFunctions) {
  int w = -1, h = -1;
  uint8_t header[112] = {};
  Put32(header, kWidth, 320);
  Put32(header, kHeight, 240);
  EXPECT_TRUE(GetDecompressedImageParams(w, h, header, 4));
  EXPECT_EQ(w, 80);
  EXPECT_EQ(h, 60);
  // Reset so that the refusals below can be seen to leave both outputs alone.
  w = h = -1;
  EXPECT_FALSE(GetDecompressedImageParams(w, h, header, 0));
  EXPECT_FALSE(GetDecompressedImageParams(w, h, header, -2));
  EXPECT_FALSE(GetDecompressedImageParams(w, h, nullptr, 1));
  EXPECT_EQ(w, -1);
  EXPECT_EQ(ComputeYUYVScanBytes(352), 704);
}

// As a host: the library loaded, its exports bound by their decorated names.
TEST(NCompressExports, YuyvCompressionThroughTheLoadedLibrary) {
  lib1xhost::Library lib;
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  // The decorated names spell out the parameter types, so changing an exported signature makes the
  // lookup fail even if the code still compiles.
  auto setTables = lib.Bind<void (*)(short*, short*, int, int)>("_ZN9NCompress14SetQuantTablesEPsS0_ii");
  auto compress = lib.Bind<bool (*)(void*, int&, void*, int, int, int, const short*, const short*, int)>(
      "_ZN9NCompress22Compress_YUYVImage_PtrEPvRiS0_iiiPKsS3_i");
  auto maxBytes = lib.Bind<int (*)(int, int)>("_ZN9NCompress29ComputeYUYVCompressedMaxBytesEii");
  auto params = lib.Bind<bool (*)(int&, int&, const void*, int)>("_ZN9NCompress26GetDecompressedImageParamsERiS0_PKvi");
  auto scanBytes = lib.Bind<int (*)(int)>("_ZN9NCompress20ComputeYUYVScanBytesEi");
  // Stops here on a missing export, since calling a null pointer would crash the run.
  ASSERT_TRUE(setTables && compress && maxBytes && params && scanBytes);

  short luma[64], chroma[64];
  setTables(luma, chroma, 85, 2);
  int16_t want[64];
  // Compares the library's luma table with the one computed by the code linked into the test.
  MakeEncoderLumaQuantTable(85, want, 2);
  EXPECT_EQ(0, memcmp(luma, want, sizeof want));

  // 40 x 40 with stride 80: its 2 x 2 whole macroblocks, and the stream says 32 x 32.
  const Scene s = TestScene(40, 40, 4);
  Bytes pixels = s.Yuyv();
  // The 16 extra bytes are a guard: the first one past the promised maximum is checked after the
  // call.
  Bytes out(size_t(maxBytes(40, 40)) + 16, 0xCC);
  int size = -7;
  ASSERT_TRUE(compress(out.data(), size, pixels.data(), 40, 40, 80, luma, chroma, 85));
  ASSERT_GT(size, 112);
  EXPECT_LE(size, maxBytes(40, 40));
  EXPECT_EQ(out[size_t(maxBytes(40, 40))], 0xCC);
  EXPECT_EQ(Get32(out.data(), kVersion), 0u);
  EXPECT_EQ(Get32(out.data(), kTotal), uint32_t(size));
  int w = 0, h = 0;
  ASSERT_TRUE(params(w, h, out.data(), 1));
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  // Its pixels are those of the same picture cut to 32 x 32 with a wider row.
  Bytes cut(32 * 2 * 32), cutOut(out.size());
  // Keeps the first 64 of each row's 80 bytes and 32 of the 40 rows, which is all the encoder
  // reads of the larger picture. Both calls must therefore give the same size and bytes.
  for (int r = 0; r < 32; ++r)
    std::memcpy(&cut[size_t(r) * 64], &pixels[size_t(r) * 80], 64);
  int cutSize = 0;
  ASSERT_TRUE(compress(cutOut.data(), cutSize, cut.data(), 32, 32, 64, luma, chroma, 85));
  EXPECT_EQ(cutSize, size);
  EXPECT_EQ(0, memcmp(cutOut.data(), out.data(), size_t(size)));

  // Refusals leave the size as it was.
  struct Refusal {
    const char* name;
    void* output;
    void* pixels;
    int stride;
    const short* table;
  } refusals[] = {{"stride 82", out.data(), pixels.data(), 82, luma},
                  {"no output", nullptr, pixels.data(), 80, luma},
                  {"no pixels", out.data(), nullptr, 80, luma},
                  {"no table", out.data(), pixels.data(), 80, nullptr},
                  {"stride shorter than the row", out.data(), pixels.data(), 60, luma}};
  for (const Refusal& r : refusals) {
    // An arbitrary value that a refused call must not overwrite.
    int kept = 1234;
    EXPECT_FALSE(compress(r.output, kept, r.pixels, 40, 40, r.stride, r.table, chroma, 85)) << r.name;
    EXPECT_EQ(kept, 1234) << r.name;
  }
  EXPECT_FALSE(params(w, h, out.data(), 0));
  EXPECT_EQ(scanBytes(352), 704);

  // Read back through the library's YUYV decode export at full size and at a quarter.
  auto decompress = lib.Bind<bool (*)(void*, int, int, int, void*, int)>("_ZN9NCompress24Decompress_YUYVImage_PtrEPviiiS0_i");
  ASSERT_TRUE(decompress);
  // A quarter of 32 x 32 is 8 x 8 pixels at 2 bytes each, so its rows take 16 bytes.
  Bytes picture(32 * 2 * 32, 0), quarter(8 * 2 * 8, 0);
  EXPECT_TRUE(decompress(picture.data(), 32, 32, 64, out.data(), 1));
  EXPECT_TRUE(decompress(quarter.data(), 8, 8, 16, out.data(), 4));
  // Refused for a stride that is no multiple of 4, and below for a scale-down of 0.
  EXPECT_FALSE(decompress(quarter.data(), 8, 8, 18, out.data(), 4));
  EXPECT_FALSE(decompress(quarter.data(), 8, 8, 16, out.data(), 0));
  // Shows only that pixels were written; picture quality is measured in the scene test.
  EXPECT_NE(picture, Bytes(picture.size(), 0));
}

} // namespace
} // namespace NCompress

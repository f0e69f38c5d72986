// The conversions against their formulas computed in Python (convert_reference.py) and the packed
// 4:2:2 pair against FFmpeg's rawvideo conversion, on gradients, colour bars and noise.
#include "legacy/lib1x/image/ImageConvert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <tuple>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The process id in the name keeps test processes that run at the same time off each other's
// files. Within one process the same name gives the same path again, so callers reuse a file in
// sequence and remove it when done.
std::string Temp(const std::string& name) {
  return ::testing::TempDir() + "lib1x-convert-" + std::to_string(::getpid()) + "-" + name;
}

// The stream is a temporary that ends with the statement, so the file is flushed and closed before
// this returns and a command started next can read the whole of it.
void Write(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty vector, so a command that wrote nothing shows up
// as a failed comparison. The streambuf iterators hand over raw bytes and skip no whitespace.
Bytes Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Runs a command that is expected to create the file out, then takes its bytes. A nonzero exit is
// recorded with the command text but does not stop the test, since the ASSERT macros cannot be
// used in a function that returns a value.
Bytes RunAndRead(const std::string& command, const std::string& out) {
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  Bytes result = Read(out);
  // Removed at once, so a later command that fails cannot have this result read as its own.
  std::remove(out.c_str());
  return result;
}

// Hands the input to the Python script through files and returns what the script computes for op.
// w and h are in pixels, whatever the format. op also names the temporary files, and
// KW_SOURCE_ROOT has to be a string literal because it is joined to its neighbours by the
// preprocessor's literal concatenation.
Bytes Reference(const std::string& op, int w, int h, const Bytes& in) {
  const std::string src = Temp(op + ".in"), out = Temp(op + ".out");
  Write(src, in);
  Bytes result = RunAndRead("python3 " KW_SOURCE_ROOT "/legacy/lib1x/image/convert_reference.py " + op + " " + std::to_string(w) +
                         " " + std::to_string(h) + " " + src + " " + out,
                     out);
  std::remove(src.c_str());
  return result;
}

// Packed rows of an image (its stride left out).
Bytes Rows(const NBase::CKWImageImplBase& image, int keepOfFour = 4) {
  // Bytes left out by keepOfFour become 0 and are not dropped, so the length stays row size times
  // rows. With 3, a sample {10, 20, 30, 171} is returned as {10, 20, 30, 0}; samples of another
  // size than 4 bytes pass unchanged.
  Bytes out;
  for (int y = 0; y < image.GetDyInSamples(); ++y) {
    // The address is asked for again on each row because the stride may be longer than the row's
    // own bytes.
    const uint8_t* row = image.GetPtr(0, y);
    for (int i = 0; i < image.GetRowSize(); ++i)
      out.push_back(image.GetSampleSize() == 4 && i % 4 >= keepOfFour ? 0 : row[i]);
  }
  return out;
}

// The inverse of Rows: rows must hold at least GetRowSize() times GetDyInSamples() bytes with no
// padding between rows. Bytes of the image beyond the row size keep their values.
void Put(NBase::CKWImageImplBase& image, const Bytes& rows) {
  for (int y = 0; y < image.GetDyInSamples(); ++y)
    std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(y) * image.GetRowSize(), image.GetRowSize(), image.GetPtr(0, y));
}

// YUYV pictures: a gradient, colour bars (full-range corners included) and noise.
Bytes Picture(int kind, int w, int h) {
  // w and h count pixels, at two bytes each: one luma byte and one chroma byte.
  Bytes out(static_cast<size_t>(w) * h * 2);
  // The fixed seed gives the same noise on each run, so a mismatch can be reproduced.
  std::mt19937 noise(7);
  static const uint8_t bars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                     {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {0, 255, 0}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // p[0] is the pixel's luma. p[1] is U on even x and V on odd x, which is what makes two
      // neighbours one Y U Y V sample.
      uint8_t* p = &out[(static_cast<size_t>(y) * w + x) * 2];
      // Eight bars of equal width: with w = 64 each takes 8 pixels, and x = 63 gives 504 / 64 = 7,
      // the last entry.
      const auto& bar = bars[x * 8 / w];
      // The luma is meant to wrap: x = 63, y = 47 gives 299, stored as 43, which puts sharp edges
      // into the gradient. V falls by 5 a row and reaches 20 in row 47, so it stays above zero at
      // the height used here.
      if (kind == 0)
        p[0] = static_cast<uint8_t>(x * 4 + y), p[1] = static_cast<uint8_t>(x % 2 ? 255 - y * 5 : x * 3);
      else if (kind == 1)
        p[0] = bar[0], p[1] = x % 2 ? bar[2] : bar[1];
      else
        p[0] = static_cast<uint8_t>(noise()), p[1] = static_cast<uint8_t>(noise());
    }
  return out;
}

// Both sizes are multiples of 16, giving 4 x 3 whole macroblocks and a 4 x 3 picture after the
// largest gray reduction. Another size has to keep this.
constexpr int kW = 64, kH = 48;

TEST(Lib1xConvert, BlockConversionsMatchTheirFormulas) {
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    const Bytes yuyv = Picture(kind, kW, kH);
    // Images are created in samples, not pixels: a YUYV sample covers two pixels, hence kW / 2.
    std::unique_ptr<NBase::CKWImageImplBase> source(NBase::CreateNewImageBase(NBase::pfYUYV, kW / 2, kH));
    Put(*source, yuyv);
    std::unique_ptr<NBase::CKWImageImplBase> block(source->ConvertToNew(NBase::pfYUV420Block));
    // One block sample stands for 16 x 16 pixels, so 64 pixels make 4. The test stops here on a
    // wrong width, as the comparisons below would mean nothing.
    ASSERT_EQ(block->GetDxInSamples(), kW / 16);
    // The converted blocks are also the input of the references below, so each target is judged on
    // exactly the bytes its conversion read, not on the script's own blocks.
    const Bytes blockBytes = Rows(*block);
    EXPECT_EQ(blockBytes, Reference("yuyv-block", kW, kH, yuyv));

    // keep is 3 where the fourth byte of a sample is not written: its content is undefined for the
    // comparison, and Rows turns it into 0.
    struct { int format; const char* op; int keep; } targets[] = {
        {NBase::pfRGB, "block-rgb", 3}, {NBase::pfYUV, "block-yuv", 3}, {NBase::pfYUYV, "block-yuyv", 4},
        {NBase::pfUYVY, "block-uyvy", 4}, {NBase::pfGray, "block-gray", 4}};
    for (auto t : targets) {
      std::unique_ptr<NBase::CKWImageImplBase> out(block->ConvertToNew(t.format));
      EXPECT_EQ(out->GetDxInPixels(), kW);
      EXPECT_EQ(Rows(*out, t.keep), Reference(t.op, kW, kH, blockBytes)) << t.op;
    }
  }
}

TEST(Lib1xConvert, RgbKnownAnswers) {
  // One flat block: no interpolation changes it, so every pixel is the formula's answer.
  struct { uint8_t y, u, v, b, g, r; } cases[] = {
      {128, 128, 128, 128, 128, 128}, {0, 128, 128, 0, 0, 0}, {255, 128, 128, 255, 255, 255},
      {100, 128, 200, 100, 48, 200}, {0, 0, 0, 0, 135, 0},     {81, 90, 240, 13, 14, 238}};
  // The answers agree with full-range BT.601, truncated and clamped. For {100, 128, 200} red is
  // 100 + 1.402 * 72 = 200.9, giving 200, and green 100 - 0.714 * 72 = 48.6, giving 48. For {0, 0,
  // 0} red would be about -179 and becomes 0.
  for (auto c : cases) {
    NBase::TTYUV420Block block;
    std::fill(&block.y[0][0], &block.y[0][0] + 256, c.y);
    std::fill(block.u, block.u + 64, c.u);
    std::fill(block.v, block.v + 64, c.v);
    uint8_t rgb[16 * 16 * 4];
    // 0xAB is not among the expected colour values, so a byte that was never written cannot pass
    // for a right answer.
    std::fill(rgb, rgb + sizeof rgb, 0xAB);
    // The view's first number is the stride in samples: 16 RGB samples of 4 bytes are the 64 bytes
    // of one row of this packed buffer.
    NBase::ConvertBlock(block, {16, rgb, 16, 16}, NBase::pfRGB);
    for (int i = 0; i < 256; ++i) {
      // RGB samples lie in memory as blue, green, red.
      ASSERT_EQ(rgb[4 * i], c.b) << int(c.y);
      ASSERT_EQ(rgb[4 * i + 1], c.g) << int(c.y);
      ASSERT_EQ(rgb[4 * i + 2], c.r) << int(c.y);
      ASSERT_EQ(rgb[4 * i + 3], 0xAB); // the fourth byte is not written
    }
  }
}

TEST(Lib1xConvert, VectorKernelsGiveThePlainCodesBytes) {
  // Noise and the extremes of every byte (the clamps and the rounding edges), on an image whose
  // fourth bytes hold a pattern the RGB kernel must keep.
  const int w = 128, h = 64;
  std::mt19937 noise(5);
  std::unique_ptr<NBase::CKWImageImplBase> yuyv(NBase::CreateNewImageBase(NBase::pfYUYV, w / 2, h));
  // The top 16 rows, one row of macroblocks, hold only 0 and 255; the other three rows of
  // macroblocks hold plain noise.
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < yuyv->GetRowSize(); ++i)
      yuyv->GetPtr(0, y)[i] = y < 16 ? static_cast<uint8_t>(noise() % 2 ? 255 : 0) : static_cast<uint8_t>(noise());
  // Takes the same source through the four kernels with one choice of code. On a processor without
  // AVX2 both runs use the plain code, and the comparison then says nothing about the vector code.
  auto run = [&](bool simd) {
    // The old choice is put back at the end of the lambda, so the tests that run later are not
    // affected.
    const bool was = NBase::UseSimdConversions(simd);
    std::unique_ptr<NBase::CKWImageImplBase> block(yuyv->ConvertToNew(NBase::pfYUV420Block));
    std::unique_ptr<NBase::CKWImageImplBase> rgb(NBase::CreateNewImageBase(NBase::pfRGB, w, h));
    // x ^ y stays below 128 for this size, so the pattern fits its byte without loss.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        rgb->GetPtr(x, y)[3] = static_cast<uint8_t>(x ^ y);
    // ConvertBlock is called directly because ConvertToNew would create its own target and the
    // pattern in the fourth bytes would not be there. Each view starts at its macroblock and keeps
    // the stride of the whole image.
    for (int by = 0; by < h / 16; ++by)
      for (int bx = 0; bx < w / 16; ++bx)
        NBase::ConvertBlock(*reinterpret_cast<const NBase::TTYUV420Block*>(block->GetPtr(bx, by)),
                            {rgb->GetStride(), rgb->GetPtr(bx * 16, by * 16), 16, 16}, NBase::pfRGB);
    std::unique_ptr<NBase::CKWImageImplBase> yuyvOut(NBase::CreateNewImageBase(NBase::pfYUYV, w / 2, h));
    std::unique_ptr<NBase::CKWImageImplBase> uyvyOut(NBase::CreateNewImageBase(NBase::pfUYVY, w / 2, h));
    for (int by = 0; by < h / 16; ++by)
      for (int bx = 0; bx < w / 16; ++bx) {
        // Here a block is 8 samples wide, not 16, because each YUYV or UYVY sample covers two
        // pixels.
        const auto& b = *reinterpret_cast<const NBase::TTYUV420Block*>(block->GetPtr(bx, by));
        NBase::ConvertBlock(b, {yuyvOut->GetStride(), yuyvOut->GetPtr(bx * 8, by * 16), 8, 16}, NBase::pfYUYV);
        NBase::ConvertBlock(b, {uyvyOut->GetStride(), uyvyOut->GetPtr(bx * 8, by * 16), 8, 16}, NBase::pfUYVY);
      }
    NBase::UseSimdConversions(was);
    // Rows is called without a limit, so the fourth bytes of the RGB samples take part in the
    // comparison.
    return std::make_tuple(Rows(*block), Rows(*rgb), Rows(*yuyvOut), Rows(*uyvyOut));
  };
  const auto plain = run(false), vector = run(true);
  // Each run feeds its own blocks to the other three kernels, so a difference here can cause
  // differences in the lines below. Look at this one first.
  EXPECT_EQ(std::get<0>(vector), std::get<0>(plain));
  EXPECT_EQ(std::get<1>(vector), std::get<1>(plain));
  EXPECT_EQ(std::get<2>(vector), std::get<2>(plain));
  EXPECT_EQ(std::get<3>(vector), std::get<3>(plain));
}

TEST(Lib1xConvert, PackedPairsMatchFfmpeg) {
  for (int kind = 0; kind < 3; ++kind) {
    const Bytes yuyv = Picture(kind, kW, kH);
    std::unique_ptr<NBase::CKWImageImplBase> source(NBase::CreateNewImageBase(NBase::pfYUYV, kW / 2, kH));
    Put(*source, yuyv);
    std::unique_ptr<NBase::CKWImageImplBase> uyvy(source->ConvertToNew(NBase::pfUYVY));
    const std::string in = Temp("pair.yuv"), out = Temp("pair.out");
    const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
    Write(in, yuyv);
    // Raw video has no header, so size and pixel format must be given for the input. The two
    // formats hold the same values in another byte order, so the results have to agree exactly,
    // without tolerance.
    EXPECT_EQ(Rows(*uyvy), RunAndRead("ffmpeg -v error -y -f rawvideo -pix_fmt yuyv422 -s " + size + " -i " + in +
                                   " -f rawvideo -pix_fmt uyvy422 " + out, out));
    // The input file is reused: it now holds the UYVY bytes for the command in the opposite
    // direction.
    Write(in, Rows(*uyvy));
    std::unique_ptr<NBase::CKWImageImplBase> back(uyvy->ConvertToNew(NBase::pfYUYV));
    EXPECT_EQ(Rows(*back), RunAndRead("ffmpeg -v error -y -f rawvideo -pix_fmt uyvy422 -s " + size + " -i " + in +
                                   " -f rawvideo -pix_fmt yuyv422 " + out, out));
    // Reordering bytes loses nothing, so the round trip must return the first picture.
    EXPECT_EQ(Rows(*back), yuyv);
    std::remove(in.c_str());
  }
}

TEST(Lib1xConvert, GrayReductionsAverageTheirBlocks) {
  std::mt19937 noise(3);
  Bytes gray(static_cast<size_t>(kW) * kH);
  for (auto& g : gray)
    g = static_cast<uint8_t>(noise());
  std::unique_ptr<NBase::CKWImageImplBase> source(NBase::CreateNewImageBase(NBase::pfGray, kW, kH));
  Put(*source, gray);
  for (int f : {2, 4, 8, 16}) {
    // ReduceGray does not size its target, so the caller creates it at the reduced size, from 32 x
    // 24 for factor 2 down to 4 x 3 for 16.
    std::unique_ptr<NBase::CKWImageImplBase> target(NBase::CreateNewImageBase(NBase::pfGray, kW / f, kH / f));
    NBase::ReduceGray(*source, *target, f);
    EXPECT_EQ(Rows(*target), Reference("gray-" + std::to_string(f), kW, kH, gray)) << f;
  }
  std::unique_ptr<NBase::CKWImageImplBase> wrong(NBase::CreateNewImageBase(NBase::pfGray, kW / 2, kH / 2));
  // The first call has a factor that is not offered. The second has a valid factor, but the 32 x
  // 24 target fits factor 2, where 4 needs 16 x 12.
  EXPECT_THROW(NBase::ReduceGray(*source, *wrong, 3), NBase::ERange);
  EXPECT_THROW(NBase::ReduceGray(*source, *wrong, 4), NBase::ERange);
}

// Source rows of a format: a gradient, colour bars and noise (Bool8 as 0 and 1).
Bytes Source(int format, int kind, const NBase::CKWImageImplBase& image) {
  if (format == NBase::pfYUYV)
    return Picture(kind, kW, kH);
  // The format is part of the seed, so two formats do not get the same noise.
  std::mt19937 noise(static_cast<unsigned>(17 + format));
  static const uint8_t bars[8][4] = {{235, 128, 128, 0}, {210, 16, 146, 0}, {170, 166, 16, 0}, {145, 54, 34, 0},
                                     {106, 202, 222, 0}, {81, 90, 240, 0},  {0, 255, 0, 0},    {255, 0, 255, 0}};
  Bytes out(static_cast<size_t>(image.GetRowSize()) * image.GetDyInSamples());
  const size_t row = static_cast<size_t>(image.GetRowSize());
  for (size_t i = 0; i < out.size(); ++i) {
    // x counts bytes within the row, not pixels or samples.
    const int x = static_cast<int>(i % row), y = static_cast<int>(i / row);
    // For the bars, x * 8 / row picks the bar and x % 4 the component. An RGB row of 256 bytes has
    // bars of 32 bytes, or 8 pixels; in a gray row of 64 bytes each 8-byte bar runs twice through
    // its four table values.
    uint8_t v = kind == 0   ? static_cast<uint8_t>(x * 3 + y * 5)
                : kind == 1 ? bars[x * 8 / static_cast<int>(row)][x % 4]
                            : static_cast<uint8_t>(noise());
    out[i] = format == NBase::pfBool8 ? v & 1 : v;
  }
  return out;
}

// Byte 3 of RGB and YUV samples is not written.
int Kept(int format) { return format == NBase::pfRGB || format == NBase::pfYUV ? 3 : 4; }

TEST(Lib1xConvert, EveryOfferedPairMatchesItsFormulas) {
  using namespace NBase;
  const int formats[] = {pfBool8, pfGray, pfRGB, pfYUV, pfYUYV, pfUYVY, pfRGBBayer, pfYUVBayerBlock, pfYUV420Block};
  for (int from : formats)
    for (int to : formats) {
      // The matrix is written out here a second time, independent of the implementation, and must
      // change along with it. It lets 49 of the 81 pairs through, 9 of them copies to the same
      // format.
      const bool offered = from == to ||
                           (from == pfBool8           ? to == pfGray || to == pfRGB
                            : from == pfRGBBayer      ? to == pfRGB || to == pfYUYV
                            : from == pfYUVBayerBlock ? to != pfBool8 && to != pfUYVY && to != pfRGBBayer
                                                      : to != pfRGBBayer && to != pfYUVBayerBlock && (to != pfBool8 || from == pfGray));
      // Dividing by the pixels a sample covers gives every source the same size in pixels: 32 x 48
      // samples for YUYV, 4 x 3 for the 4:2:0 block.
      std::unique_ptr<CKWImageImplBase> source(
          CreateNewImageBase(from, kW / GetSampleDx(from), kH / GetSampleDy(from)));
      if (!offered) {
        // The delete frees the image if the conversion wrongly succeeds, so the failure does not
        // leak as well.
        EXPECT_THROW(delete source->ConvertToNew(to), EFormat) << from << " -> " << to;
        continue;
      }
      for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to) + " picture " + std::to_string(kind));
        const Bytes in = Source(from, kind, *source);
        Put(*source, in);
        std::unique_ptr<CKWImageImplBase> out(source->ConvertToNew(to));
        ASSERT_EQ(out->GetPixelFormat(), to);
        ASSERT_EQ(out->GetDxInPixels(), kW);
        ASSERT_EQ(out->GetDyInPixels(), kH);
        if (from == to) {
          EXPECT_EQ(Rows(*out), in); // a copy, every byte
          continue;
        }
        // The script is told the pair by the numeric format values, so renumbering the pf
        // constants would break the link to its formulas.
        EXPECT_EQ(Rows(*out, Kept(to)), Reference("pair-" + std::to_string(from) + "-" + std::to_string(to), kW, kH, in));
      }
    }
}

TEST(Lib1xConvert, KnownAnswers) {
  using namespace NBase;
  // Converts an image of a single sample and returns its bytes, without the unwritten fourth one
  // for RGB and YUV.
  auto one = [](int from, std::vector<uint8_t> sample, int to) {
    std::unique_ptr<CKWImageImplBase> source(CreateNewImageBase(from, 1, 1));
    std::copy(sample.begin(), sample.end(), source->GetPtr());
    std::unique_ptr<CKWImageImplBase> out(source->ConvertToNew(to));
    return Bytes(out->GetPtr(), out->GetPtr() + (Kept(to) == 3 ? 3 : 1));
  };
  // Pure red: Y = 0.299 * 255 = 76.2, U = 128 - 0.1687 * 255 = 85.0 and V = 128 + 127.5, which has
  // to stop at 255. The way back in the next line gives 76 + 1.402 * 127 = 254.05, so red returns
  // as 254 and the pair is not lossless.
  EXPECT_EQ(one(pfRGB, {0, 0, 255, 0}, pfYUV), (Bytes{76, 85, 255}));
  EXPECT_EQ(one(pfYUV, {76, 85, 255, 0}, pfRGB), (Bytes{0, 0, 254}));
  EXPECT_EQ(one(pfGray, {200}, pfRGB), (Bytes{200, 200, 200}));
  EXPECT_EQ(one(pfGray, {200}, pfYUV), (Bytes{200, 128, 128}));
  EXPECT_EQ(one(pfBool8, {1}, pfGray), (Bytes{255}));
  // 37 lies far below the middle of the range and still gives 1, so the conversion is no threshold
  // at half scale.
  EXPECT_EQ(one(pfGray, {37}, pfBool8), (Bytes{1}));
  EXPECT_EQ(one(pfGray, {0}, pfBool8), (Bytes{0}));
  // A flat 16 x 16 YUV picture gives one block of its chroma.
  std::unique_ptr<CKWImageImplBase> flat(CreateNewImageBase(pfYUV, 16, 16));
  // The luma of pixel (x, y) is y * 16 + x, so a value tells where it came from. Chroma is
  // constant, and averaging cannot change it.
  for (int i = 0; i < 256; ++i)
    flat->GetPtr()[4 * i] = static_cast<uint8_t>(i), flat->GetPtr()[4 * i + 1] = 77, flat->GetPtr()[4 * i + 2] = 201;
  std::unique_ptr<CKWImageImplBase> block(flat->ConvertToNew(pfYUV420Block));
  const auto& b = *reinterpret_cast<const TTYUV420Block*>(block->GetPtr());
  EXPECT_TRUE(std::all_of(b.u, b.u + 64, [](uint8_t u) { return u == 77; }));
  EXPECT_TRUE(std::all_of(b.v, b.v + 64, [](uint8_t v) { return v == 201; }));
  // The block stores luma as four 8 x 8 tiles, not as 16 rows. Tile 1 starts at pixel (8, 0),
  // whose value is 8, and tile 2 at pixel (0, 8), whose value is 8 * 16 = 128.
  EXPECT_EQ(b.y[1][0], 8);
  EXPECT_EQ(b.y[2][0], 128);
}

// Planar 4:4:4 of packed YUV samples and back, for FFmpeg.
Bytes Planar(const Bytes& yuv) {
  // n is the size of one plane: 3072 for 64 x 48 pixels, so U starts at byte 3072 and V at 6144.
  // The fourth byte of each sample is dropped.
  const size_t n = yuv.size() / 4;
  Bytes out(3 * n);
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c)
      out[c * n + i] = yuv[4 * i + c];
  return out;
}

TEST(Lib1xConvert, GrayPairsMatchFfmpeg) {
  using namespace NBase;
  const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
  const std::string in = Temp("gray.in"), out = Temp("gray.out");
  // Input and output name the same range, so FFmpeg is not asked to rescale levels between limited
  // and full range.
  auto ffmpeg = [&](const char* from, const char* range, const char* to, const Bytes& bytes) {
    Write(in, bytes);
    return RunAndRead(std::string("ffmpeg -v error -y -f rawvideo -pix_fmt ") + from + " -s " + size + " -i " + in +
                          " -vf scale=in_range=" + range + ":out_range=" + range + " -f rawvideo -pix_fmt " + to + " " + out,
                      out);
  };
  struct { int from; const char* name; } packed[] = {{pfYUYV, "yuyv422"}, {pfUYVY, "uyvy422"}};
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    std::unique_ptr<CKWImageImplBase> gray(CreateNewImageBase(pfGray, kW, kH));
    Put(*gray, Source(pfGray, kind, *gray));
    std::unique_ptr<CKWImageImplBase> yuv(gray->ConvertToNew(pfYUV));
    EXPECT_EQ(Planar(Rows(*yuv)), ffmpeg("gray", "full", "yuv444p", Rows(*gray)));
    std::unique_ptr<CKWImageImplBase> noisyYuv(CreateNewImageBase(pfYUV, kW, kH));
    // The source also fills the fourth byte of the YUV samples. Planar leaves it out of FFmpeg's
    // input, so the gray result must not depend on it.
    Put(*noisyYuv, Source(pfYUV, kind, *noisyYuv));
    std::unique_ptr<CKWImageImplBase> back(noisyYuv->ConvertToNew(pfGray));
    EXPECT_EQ(Rows(*back), ffmpeg("yuv444p", "full", "gray", Planar(Rows(*noisyYuv))));
    for (auto p : packed) {
      std::unique_ptr<CKWImageImplBase> source(CreateNewImageBase(p.from, kW / 2, kH));
      Put(*source, Source(p.from, kind, *source));
      std::unique_ptr<CKWImageImplBase> y(source->ConvertToNew(pfGray));
      EXPECT_EQ(Rows(*y), ffmpeg(p.name, "limited", "gray", Rows(*source))) << p.name;
    }
  }
  std::remove(in.c_str());
}

TEST(Lib1xConvert, PairsNotOfferedAndPartialBlocksAreRefused) {
  // 16 x 16 pixels make one whole block, so the refusals below can only come from the format and
  // not from the size.
  std::unique_ptr<NBase::CKWImageImplBase> rgb(NBase::CreateNewImageBase(NBase::pfRGB, 16, 16));
  EXPECT_THROW(delete rgb->ConvertToNew(NBase::pfBool8), NBase::EFormat);
  EXPECT_THROW(delete rgb->ConvertToNew(NBase::pfRGBBayer), NBase::EFormat);
  EXPECT_THROW(delete rgb->ConvertToNew(NBase::pfYUVBayerBlock), NBase::EFormat);
  EXPECT_THROW(delete rgb->ConvertToNew(9), NBase::EFormat);
  std::unique_ptr<NBase::CKWImageImplBase> yuyv(NBase::CreateNewImageBase(NBase::pfYUYV, 8, 24));
  EXPECT_THROW(delete yuyv->ConvertToNew(NBase::pfYUV420Block), NBase::ERange); // 24 rows: no whole block
  std::unique_ptr<NBase::CKWImageImplBase> odd(NBase::CreateNewImageBase(NBase::pfRGB, 15, 16));
  EXPECT_THROW(delete odd->ConvertToNew(NBase::pfYUYV), NBase::ERange);         // no whole pixel pairs
  std::unique_ptr<NBase::CKWImageImplBase> block(rgb->ConvertToNew(NBase::pfYUV420Block));
  EXPECT_THROW(delete block->ConvertToNew(NBase::pfBool8), NBase::EFormat);
}

TEST(Lib1xConvert, BayerToYuyvAtEveryWidthFormMatchesItsFormula) {
  // 4n + 2 widths end with a one-colour pair; 4 and 8 have no interior group; 6 x 4 is the
  // smallest picture with the remainder.
  using namespace NBase;
  // 4, 8 and 16 are multiples of 4; 6, 10, 14 and 62 leave a remainder of 2. Several heights are
  // odd, as only the width has to be even.
  const struct { int w, h; } sizes[] = {{4, 4}, {6, 4}, {8, 5}, {10, 6}, {14, 7}, {16, 9}, {62, 11}};
  for (auto size : sizes)
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + " picture " + std::to_string(kind));
      std::unique_ptr<CKWImageImplBase> bayer(CreateNewImageBase(pfRGBBayer, size.w, size.h));
      std::mt19937 noise(static_cast<unsigned>(size.w * 31 + kind));
      Bytes in(static_cast<size_t>(size.w) * size.h);
      for (size_t i = 0; i < in.size(); ++i) {
        // The buffer has no padding, so the position follows from the index and the width alone.
        const int x = static_cast<int>(i) % size.w, y = static_cast<int>(i) / size.w;
        // Picture 1 holds only the extremes, with a 0 where x + y is a multiple of 3. That period
        // does not line up with the 2 x 2 Bayer pattern, so each colour gets both values.
        in[i] = kind == 0 ? static_cast<uint8_t>(x * 9 + y * 17) : kind == 1 ? ((x + y) % 3 ? 255 : 0) : static_cast<uint8_t>(noise());
      }
      Put(*bayer, in);
      std::unique_ptr<CKWImageImplBase> yuyv(bayer->ConvertToNew(pfYUYV));
      ASSERT_EQ(yuyv->GetDxInSamples(), size.w / 2);
      // The same pair naming as in the test of the whole matrix, here as a literal for RGB Bayer
      // to YUYV.
      EXPECT_EQ(Rows(*yuyv), Reference("pair-6-4", size.w, size.h, in));
    }
}

TEST(Lib1xConvert, BayerToYuyvRefusesInItsOrder) {
  using namespace NBase;
  // 13 pixels leave room for a view of 8 that starts at the second pixel. Declared first, this
  // image is destroyed after the views made from it.
  std::unique_ptr<CKWImageImplBase> wide(CreateNewImageBase(pfRGBBayer, 13, 8));
  std::unique_ptr<CKWImageImplBase> tooFewRows(CreateNewImageBase(pfRGBBayer, 4, 3));
  // Too small and odd at once: the message must be the one about size, which shows that this check
  // runs before the width check.
  std::unique_ptr<CKWImageImplBase> tooNarrow(CreateNewImageBase(pfRGBBayer, 3, 3));
  std::unique_ptr<CKWImageImplBase> odd(CreateNewImageBase(pfRGBBayer, 5, 8));
  std::unique_ptr<CKWImageImplBase> shifted(wide->CreateMap(1, 0, 8, 8));    // first sample off by one byte
  std::unique_ptr<CKWImageImplBase> shiftedOdd(wide->CreateMap(1, 0, 5, 8)); // unaligned comes before odd
  const struct { const CKWImageImplBase* image; const char* message; } cases[] = {
      {tooFewRows.get(), "RGBBayer pic is too small."},
      {tooNarrow.get(), "RGBBayer pic is too small."},
      {odd.get(), "RGBBayer.Dx() % 2 != 0"},
      {shifted.get(), "RGBbayer pic is not aligned."},
      {shiftedOdd.get(), "RGBbayer pic is not aligned."},
  };
  for (auto c : cases) {
    try {
      delete c.image->ConvertToNew(pfYUYV);
      ADD_FAILURE() << "converted; expected " << c.message;
    } catch (const EFormat&) {
      // EFormat stands for a pair that is not offered. This pair is offered and the picture itself
      // is refused, so EFormat is the wrong type here.
      ADD_FAILURE() << "a format error; expected " << c.message;
    } catch (const EException& e) {
      // Message and function name are both compared exactly, as callers can see them.
      EXPECT_EQ(e.GetMessage(), c.message);
      EXPECT_STREQ(e.Location().function, "Convert<unsigned char>");
    }
  }
  // Bayer is never a target, and the other targets stay refused.
  EXPECT_THROW(delete wide->ConvertToNew(pfUYVY), EFormat);
  EXPECT_THROW(delete odd->ConvertToNew(pfYUVBayerBlock), EFormat);
}

// A picture of no width may still name a billion rows: converting it is instant and keeps its size.
TEST(Lib1xConvert, PicturesWithoutPixelsConvertWithoutWalkingTheirRows) {
  using namespace NBase;
  // The wide case stops at 2^28 because 4-byte RGB samples then make a row of 2^30 bytes, which
  // still fits a 32-bit int. A loop over the 2^30 empty rows would show as a long run.
  for (const auto& [dx, dy] : {std::pair{0, 1 << 30}, std::pair{1 << 28, 0}}) {
    std::unique_ptr<CKWImageImplBase> source(CreateNewImageBase(pfBool8, dx, dy));
    for (int to : {pfGray, pfRGB}) {
      std::unique_ptr<CKWImageImplBase> out(source->ConvertToNew(to));
      EXPECT_EQ(out->GetDxInPixels(), dx);
      EXPECT_EQ(out->GetDyInPixels(), dy);
    }
  }
}

} // namespace

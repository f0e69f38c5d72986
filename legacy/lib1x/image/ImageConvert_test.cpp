// The conversions against their formulas computed in Python (convert_reference.py) and the packed
// 4:2:2 pair against FFmpeg's rawvideo conversion, on gradients, colour bars and noise.
#include "legacy/lib1x/image/ImageConvert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::string Temp(const std::string& name) {
  return ::testing::TempDir() + "lib1x-convert-" + std::to_string(::getpid()) + "-" + name;
}

void Write(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

Bytes Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes RunAndRead(const std::string& command, const std::string& out) {
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  Bytes result = Read(out);
  std::remove(out.c_str());
  return result;
}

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
  Bytes out;
  for (int y = 0; y < image.GetDyInSamples(); ++y) {
    const uint8_t* row = image.GetPtr(0, y);
    for (int i = 0; i < image.GetRowSize(); ++i)
      out.push_back(image.GetSampleSize() == 4 && i % 4 >= keepOfFour ? 0 : row[i]);
  }
  return out;
}

void Put(NBase::CKWImageImplBase& image, const Bytes& rows) {
  for (int y = 0; y < image.GetDyInSamples(); ++y)
    std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(y) * image.GetRowSize(), image.GetRowSize(), image.GetPtr(0, y));
}

// YUYV pictures: a gradient, colour bars (full-range corners included) and noise.
Bytes Picture(int kind, int w, int h) {
  Bytes out(static_cast<size_t>(w) * h * 2);
  std::mt19937 noise(7);
  static const uint8_t bars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                     {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {0, 255, 0}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &out[(static_cast<size_t>(y) * w + x) * 2];
      const auto& bar = bars[x * 8 / w];
      if (kind == 0)
        p[0] = static_cast<uint8_t>(x * 4 + y), p[1] = static_cast<uint8_t>(x % 2 ? 255 - y * 5 : x * 3);
      else if (kind == 1)
        p[0] = bar[0], p[1] = x % 2 ? bar[2] : bar[1];
      else
        p[0] = static_cast<uint8_t>(noise()), p[1] = static_cast<uint8_t>(noise());
    }
  return out;
}

constexpr int kW = 64, kH = 48;

TEST(Lib1xConvert, BlockConversionsMatchTheirFormulas) {
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    const Bytes yuyv = Picture(kind, kW, kH);
    std::unique_ptr<NBase::CKWImageImplBase> source(NBase::CreateNewImageBase(NBase::pfYUYV, kW / 2, kH));
    Put(*source, yuyv);
    std::unique_ptr<NBase::CKWImageImplBase> block(source->ConvertToNew(NBase::pfYUV420Block));
    ASSERT_EQ(block->GetDxInSamples(), kW / 16);
    const Bytes blockBytes = Rows(*block);
    EXPECT_EQ(blockBytes, Reference("yuyv-block", kW, kH, yuyv));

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
  for (auto c : cases) {
    NBase::TTYUV420Block block;
    std::fill(&block.y[0][0], &block.y[0][0] + 256, c.y);
    std::fill(block.u, block.u + 64, c.u);
    std::fill(block.v, block.v + 64, c.v);
    uint8_t rgb[16 * 16 * 4];
    std::fill(rgb, rgb + sizeof rgb, 0xAB);
    NBase::ConvertBlock(block, {16, rgb, 16, 16}, NBase::pfRGB);
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(rgb[4 * i], c.b) << int(c.y);
      ASSERT_EQ(rgb[4 * i + 1], c.g) << int(c.y);
      ASSERT_EQ(rgb[4 * i + 2], c.r) << int(c.y);
      ASSERT_EQ(rgb[4 * i + 3], 0xAB); // the fourth byte is not written
    }
  }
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
    EXPECT_EQ(Rows(*uyvy), RunAndRead("ffmpeg -v error -y -f rawvideo -pix_fmt yuyv422 -s " + size + " -i " + in +
                                   " -f rawvideo -pix_fmt uyvy422 " + out, out));
    Write(in, Rows(*uyvy));
    std::unique_ptr<NBase::CKWImageImplBase> back(uyvy->ConvertToNew(NBase::pfYUYV));
    EXPECT_EQ(Rows(*back), RunAndRead("ffmpeg -v error -y -f rawvideo -pix_fmt uyvy422 -s " + size + " -i " + in +
                                   " -f rawvideo -pix_fmt yuyv422 " + out, out));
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
    std::unique_ptr<NBase::CKWImageImplBase> target(NBase::CreateNewImageBase(NBase::pfGray, kW / f, kH / f));
    NBase::ReduceGray(*source, *target, f);
    EXPECT_EQ(Rows(*target), Reference("gray-" + std::to_string(f), kW, kH, gray)) << f;
  }
  std::unique_ptr<NBase::CKWImageImplBase> wrong(NBase::CreateNewImageBase(NBase::pfGray, kW / 2, kH / 2));
  EXPECT_THROW(NBase::ReduceGray(*source, *wrong, 3), NBase::ERange);
  EXPECT_THROW(NBase::ReduceGray(*source, *wrong, 4), NBase::ERange);
}

TEST(Lib1xConvert, PairsNotOfferedAndPartialBlocksAreRefused) {
  std::unique_ptr<NBase::CKWImageImplBase> rgb(NBase::CreateNewImageBase(NBase::pfRGB, 16, 16));
  EXPECT_THROW(delete rgb->ConvertToNew(NBase::pfBool8), NBase::EFormat);
  EXPECT_THROW(delete rgb->ConvertToNew(9), NBase::EFormat);
  std::unique_ptr<NBase::CKWImageImplBase> yuyv(NBase::CreateNewImageBase(NBase::pfYUYV, 8, 24));
  EXPECT_THROW(delete yuyv->ConvertToNew(NBase::pfYUV420Block), NBase::ERange); // 24 rows: no whole block
}

} // namespace

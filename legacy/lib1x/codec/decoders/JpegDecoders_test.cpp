// STDJPEG frames made of cjpeg's files read back against djpeg; MJPEG1 and STDJPEG refusals.
#include "legacy/lib1x/codec/decoders/JpegDecoders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "legacy/lib1x/codec/JpegFiles_test.h"
#include "legacy/lib1x/codec/JpegGlue.h"
#include "main/lib/base/image_convert.h"

namespace {

using namespace NCompress::NKWVideoCodec;
using Bytes = std::vector<uint8_t>;

const std::string kDir = jpegfilestest::ScratchDir();

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// A w x h PPM of gradients and a square, coded by cjpeg at the quality.
Bytes Cjpeg(int w, int h, int quality) {
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      const bool square = x > w / 3 && x < w / 2 && r > h / 3 && r < h / 2;
      ppm += char(x * 255 / w), ppm += char(square ? 220 : r * 255 / h), ppm += char(square ? 20 : 128);
    }
  std::ofstream(kDir + "dec_in.ppm", std::ios::binary) << ppm;
  const std::string cmd = "cjpeg -quality " + std::to_string(quality) + " -outfile " + kDir + "dec_in.jpg " + kDir + "dec_in.ppm";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return ReadFile(kDir + "dec_in.jpg");
}

// djpeg's RGB pixels of the last cjpeg file at 1/scale.
Bytes Djpeg(int scale, int& w, int& h) {
  Bytes rgb = jpegfilestest::Djpeg(kDir + "dec_in.jpg", scale, w, h);
  EXPECT_FALSE(rgb.empty());
  return rgb;
}

// A libjpeg decompressor of `jpeg` at 1/scale to `space`, started; the caller finishes or aborts
// it and destroys it.
struct TLibjpegReader {
  TLibjpegReader(const Bytes& jpeg, int scale, J_COLOR_SPACE space) {
    c.err = jpeg_std_error(&e);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&c, TRUE);
    c.scale_num = 1;
    c.scale_denom = static_cast<unsigned>(scale);
    c.out_color_space = space;
    jpeg_start_decompress(&c);
  }
  jpeg_decompress_struct c{};
  jpeg_error_mgr e{};
};

// libjpeg's own YCbCr rows (three bytes a pixel) of `jpeg` at 1/scale.
Bytes LibjpegYCbCr(const Bytes& jpeg, int scale, int& w, int& h) {
  TLibjpegReader reader(jpeg, scale, JCS_YCbCr);
  jpeg_decompress_struct& c = reader.c;
  w = int(c.output_width), h = int(c.output_height);
  Bytes out(size_t(w) * h * 3);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row[1] = {&out[size_t(c.output_scanline) * w * 3]};
    jpeg_read_scanlines(&c, row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return out;
}

// The samples of a decoded YCbCr (format 3) or YUYV (format 4) picture that differ from libjpeg's
// rows: YCbCr is them with the spare byte 0; YUYV pairs them as the image layer's conversion does
// (luma kept, the chroma means rounded up).
int Differing(const NBase::CKWImage& image, const Bytes& ycc, int w, int h) {
  const bool yuyv = image.Impl()->GetPixelFormat() == 4;
  int differ = 0;
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; x += yuyv ? 2 : 1) {
      const uint8_t* p = image.Impl()->GetPtr(yuyv ? x / 2 : x, r); // a YUYV sample is two pixels
      const uint8_t* q = &ycc[(size_t(r) * w + x) * 3];
      if (yuyv)
        differ += p[0] != q[0] || p[1] != (q[1] + q[4] + 1) / 2 || p[2] != q[3] || p[3] != (q[2] + q[5] + 1) / 2;
      else
        differ += p[0] != q[0] || p[1] != q[1] || p[2] != q[2] || p[3] != 0;
    }
  return differ;
}

template <class T>
T Field(const NBase::CKWMem& m, int at) {
  T v;
  std::memcpy(&v, m.GetPtr(at), sizeof v);
  return v;
}

std::unique_ptr<NBase::CKWImage> Decoded(CKWVideoDecoder& decoder, const NBase::CKWMem& frame, int format,
                                         int64_t* stamp = nullptr) {
  NBase::CKWMem result;
  EXPECT_EQ(decoder.DecodeFrame(result, frame, format), 1);
  if (stamp)
    *stamp = Field<int64_t>(result, 0);
  return std::unique_ptr<NBase::CKWImage>(reinterpret_cast<NBase::CKWImage*>(Field<uintptr_t>(result, 8)));
}

TEST(StdJpegDecoder, WrappedFilesDecodeAsDjpegReadsThem) {
  Bytes jpeg = Cjpeg(203, 117, 80); // odd sizes: partial blocks and rounded-up scaled sizes
  NBase::CKWMem frame;
  CKWVideoDecoder::Add_Header_to_JPEG_stream_Host(frame, jpeg.data(), int(jpeg.size()));
  ASSERT_EQ(frame.Size(), int(jpeg.size()) + 112);
  EXPECT_EQ(Field<uint32_t>(frame, 0), 0u);
  EXPECT_EQ(Field<uint32_t>(frame, 4), jpeg.size() + 112);
  EXPECT_EQ(Field<uint32_t>(frame, 8), 112u);
  EXPECT_EQ(Field<uint16_t>(frame, 24), STDJPEG);
  EXPECT_EQ(Field<uint16_t>(frame, 30), 1);
  EXPECT_EQ(Field<uint32_t>(frame, 32), 203u);
  EXPECT_EQ(Field<uint32_t>(frame, 36), 117u);
  EXPECT_EQ(Field<uint16_t>(frame, 64), 19125);
  EXPECT_EQ(std::memcmp(frame.GetPtr(112), jpeg.data(), jpeg.size()), 0);
  // The frame's own time stamp comes back, not 0.
  std::memcpy(frame.GetPtr(16), "\x39\x30\0\0\0\0\0\0", 8);
  for (int scale : {1, 2, 4, 8}) {
    CKWVideoDecoder decoder;
    decoder.Init(frame, scale);
    int w = 0, h = 0;
    const Bytes rgb = Djpeg(scale, w, h);
    int64_t stamp = 0;
    auto image = Decoded(decoder, frame, 2, &stamp);
    EXPECT_EQ(stamp, 12345);
    ASSERT_EQ(image->Impl()->GetDxInPixels(), w) << scale;
    ASSERT_EQ(image->Impl()->GetDyInPixels(), h) << scale;
    int differ = 0;
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = image->Impl()->GetPtr(x, r);
        const uint8_t* q = &rgb[(size_t(r) * w + x) * 3];
        differ += p[0] != q[2] || p[1] != q[1] || p[2] != q[0] || p[3] != 0;
      }
    EXPECT_EQ(differ, 0) << "scale " << scale;
    // YCbCr and YUYV come from libjpeg's YCbCr rows; YUYV takes only whole pixel pairs.
    const Bytes ycc = LibjpegYCbCr(jpeg, scale, w, h);
    EXPECT_EQ(Differing(*Decoded(decoder, frame, 3), ycc, w, h), 0) << "YCbCr, scale " << scale;
    if (w % 2 == 0) {
      auto yuyv = Decoded(decoder, frame, 4);
      ASSERT_EQ(yuyv->Impl()->GetPixelFormat(), 4);
      EXPECT_EQ(Differing(*yuyv, ycc, w, h), 0) << "YUYV, scale " << scale;
    } else {
      NBase::CKWMem result;
      EXPECT_THROW(decoder.DecodeFrame(result, frame, 4), NBase::ERange);
    }
  }
}

// Wide pictures run the vector rows: whole vector steps, a tail of 14 pixels and an odd width.
TEST(StdJpegDecoder, WidePicturesDecodeAsLibjpegRowsGive) {
  for (auto [w, h] : {std::pair{352, 40}, std::pair{350, 33}, std::pair{349, 17}}) {
    Bytes jpeg = Cjpeg(w, h, 90);
    NBase::CKWMem frame;
    CKWVideoDecoder::Add_Header_to_JPEG_stream_Host(frame, jpeg.data(), int(jpeg.size()));
    CKWVideoDecoder decoder;
    decoder.Init(frame, 1);
    int ow = 0, oh = 0;
    const Bytes ycc = LibjpegYCbCr(jpeg, 1, ow, oh);
    ASSERT_EQ(ow, w);
    EXPECT_EQ(Differing(*Decoded(decoder, frame, 3), ycc, w, h), 0) << w;
    if (w % 2 == 0) {
      EXPECT_EQ(Differing(*Decoded(decoder, frame, 4), ycc, w, h), 0) << "YUYV " << w;
    }
  }
}

// Every Y, Cb, Cr triple becomes the B, G, R that libjpeg's own YCbCr-to-BGRX conversion (the
// one its decoder runs on this machine) gives, with the spare byte 0: in the vector rows and in
// the plain ones, on rows that start on and off a vector boundary and end on a partial step.
TEST(StdJpegDecoder, RgbRowsAreLibjpegsConversionOfEveryTriple) {
  constexpr int kWidth = 4096, kRows = 16; // 256 lumas x 256 blues in each row block
  const Bytes jpeg = Cjpeg(kWidth, kRows, 50);
  TLibjpegReader reader(jpeg, 1, JCS_EXT_BGRX);
  jpeg_decompress_struct& c = reader.c;
  ASSERT_EQ(c.output_width, unsigned(kWidth));
  // The library's row method, as its private header lays out the deconverter (libjpeg-turbo 2.x).
  struct TDeconverter {
    void (*startPass)(j_decompress_ptr);
    void (*colorConvert)(j_decompress_ptr, JSAMPIMAGE, JDIMENSION, JSAMPARRAY, int);
  };
  const auto convert = reinterpret_cast<TDeconverter*>(c.cconvert)->colorConvert;
  std::vector<Bytes> planes(3, Bytes(size_t(kWidth) * kRows));
  std::vector<JSAMPROW> rows[3];
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < kRows; ++r)
      rows[k].push_back(&planes[size_t(k)][size_t(r) * kWidth]);
  JSAMPARRAY image[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
  Bytes theirs(size_t(kWidth) * 4 * kRows), ours(size_t(kWidth) * 4 + 64);
  std::vector<JSAMPROW> out;
  for (int r = 0; r < kRows; ++r)
    out.push_back(&theirs[size_t(r) * kWidth * 4]);
  const kwlib::TConvertCpu limit = kwlib::ConvertCpuLimit();
  int differ = 0;
  for (int cr = 0; cr < 256; ++cr) {
    for (int r = 0; r < kRows; ++r)
      for (int x = 0; x < kWidth; ++x) {
        planes[0][size_t(r) * kWidth + x] = uint8_t(x % 256);
        planes[1][size_t(r) * kWidth + x] = uint8_t(r * 16 + x / 256);
        planes[2][size_t(r) * kWidth + x] = uint8_t(cr);
      }
    convert(&c, image, 0, out.data(), kRows);
    for (int r = 0; r < kRows; ++r) {
      // Vector rows from a 32-byte boundary, from 4 bytes past it and of a width with a tail;
      // then the plain rows alone.
      const int variant = (cr + r) % 4, offset = variant == 1 ? 4 : 0, width = variant == 2 ? kWidth - 13 : kWidth;
      kwlib::SetConvertCpuLimit(variant == 3 ? kwlib::TConvertCpu::SSE2 : limit);
      uint8_t* d = ours.data() + (32 - reinterpret_cast<uintptr_t>(ours.data()) % 32) % 32 + offset;
      YCbCrRowToBgr0(d, rows[0][size_t(r)], rows[1][size_t(r)], rows[2][size_t(r)], width);
      const uint8_t* t = out[size_t(r)];
      for (int x = 0; x < width; ++x)
        differ += d[4 * x] != t[4 * x] || d[4 * x + 1] != t[4 * x + 1] || d[4 * x + 2] != t[4 * x + 2] || d[4 * x + 3] != 0;
    }
  }
  kwlib::SetConvertCpuLimit(limit);
  EXPECT_EQ(differ, 0);
  jpeg_abort_decompress(&c);
  jpeg_destroy_decompress(&c);
}

TEST(StdJpegDecoder, BrokenPayloadsRaiseTheLibraryError) {
  const Bytes jpeg = Cjpeg(64, 48, 90);
  NBase::CKWMem good;
  CKWVideoDecoder::Add_Header_to_JPEG_stream_Host(good, const_cast<uint8_t*>(jpeg.data()), int(jpeg.size()));
  CKWVideoDecoder decoder;
  decoder.Init(good, 1);
  Decoded(decoder, good, 2);
  // Each frame is exactly its bytes, so AddressSanitizer sees any read past it.
  auto frameOf = [&](Bytes bytes) {
    auto m = std::make_unique<NBase::CKWMem>(int(bytes.size()));
    std::memcpy(m->GetPtr(0), bytes.data(), bytes.size());
    const uint32_t total = uint32_t(bytes.size());
    std::memcpy(m->GetPtr(4), &total, 4);
    return m;
  };
  const Bytes whole(good.GetPtr(0), good.GetPtr(0) + good.Size());
  Bytes noMarker = whole;
  noMarker[112] = 0;
  Bytes hugeSkip = Bytes(whole.begin(), whole.begin() + 114); // SOI, then an APP segment claiming 65 kB
  hugeSkip.insert(hugeSkip.end(), {0xFF, 0xE5, 0xFF, 0xF0, 1, 2, 3});
  const Bytes cases[] = {Bytes(whole.begin(), whole.begin() + 113), Bytes(whole.begin(), whole.begin() + 200),
                         noMarker, hugeSkip};
  for (const Bytes& c : cases) {
    auto frame = frameOf(c);
    NBase::CKWMem result;
    try {
      decoder.DecodeFrame(result, *frame, 2);
      // A truncated scan decodes as far as it goes: libjpeg pads it with grey, a valid reading.
      std::unique_ptr<NBase::CKWImage>(reinterpret_cast<NBase::CKWImage*>(Field<uintptr_t>(result, 8)));
      EXPECT_GT(c.size(), 150u) << "only a frame with the whole header may decode";
    } catch (const NBase::EException& e) {
      EXPECT_EQ(e.GetMessage(), kJpegLibraryError);
    }
  }
  // The decoder stays usable after its failures.
  Decoded(decoder, good, 2);
  NBase::CKWMem frame;
  EXPECT_THROW(Add_Header_to_JPEG_stream(frame, whole.data(), 60), NBase::EException);
}

// `frame` (112 bytes) made a frame of the header alone, a key frame of that format and size.
void WriteHeaderOnly(NBase::CKWMem& frame, uint16_t format, uint32_t width, uint32_t height) {
  std::memset(frame.GetPtr(0), 0, 112);
  TFrameHeader h;
  h.version = format == STDJPEG ? 1 : 2;
  h.totalSize = 112;
  h.videoFormat = format;
  h.keyFlag = 1;
  h.width = width;
  h.height = height;
  h.WriteFields(frame.GetPtr(0));
}

TEST(StdJpegDecoder, EmptyFrameGivesThePictureSize) {
  NBase::CKWMem frame(112);
  WriteHeaderOnly(frame, STDJPEG, 320, 240);
  CKWVideoDecoder decoder;
  decoder.Init(frame, 4);
  auto image = Decoded(decoder, frame, 4);
  EXPECT_EQ(image->Impl()->GetDxInPixels(), 320);
  EXPECT_EQ(image->Impl()->GetDyInPixels(), 240);
  CVideoDecoder_STDJPEG direct(frame, 1);
  EXPECT_THROW(direct.SetScaleDown(3), NBase::EException);
}

TEST(Mjpeg1Decoder, RefusalsBeforeAnyPixel) {
  NBase::CKWMem frame(112 + 64);
  std::memset(frame.GetPtr(0), 0, size_t(frame.Size()));
  TFrameHeader h;
  h.version = 2;
  h.totalSize = uint32_t(frame.Size());
  h.videoFormat = MJPEG1;
  h.width = 330;
  h.height = 240;
  h.WriteFields(frame.GetPtr(0));
  CVideoDecoder_MJPEG1 decoder(frame, 2);
  EXPECT_THROW(decoder.SetScaleDown(3), NBase::ERange);
  NBase::CKWMem result;
  EXPECT_THROW(decoder.Decode(result, frame, 4), NBase::ERange); // 165 pixels of YUYV
  EXPECT_THROW(decoder.Decode(result, frame, 12), NBase::ERange);
  decoder.SetScaleDown(1);
  EXPECT_THROW(decoder.Decode(result, frame, 4), NBase::EException); // the stream is no block stream
  h.width = 320;
  h.WriteFields(frame.GetPtr(0));
  EXPECT_THROW(decoder.Decode(result, frame, 2), NBase::EFormat);
  h.videoFormat = STDJPEG;
  h.WriteFields(frame.GetPtr(0));
  EXPECT_THROW(CVideoDecoder_MJPEG1(frame, 1), NBase::EFormat);
}

// A header's picture size is believed only up to 16384 a side and 2^26 pixels: beyond, every
// decoder whose picture takes the header's size refuses before it makes one (a 64 x 16777215
// header asked for 2 GB).
TEST(FrameDecoders, PictureSizesBeyondTheLimitAreRefusedBeforeAPictureIsMade) {
  struct Size {
    uint32_t width, height;
  };
  for (uint16_t format : {MJPEG1, MJPEG1DIFF, STDJPEG, SIMPLEMJPEG1DIFF})
    for (const Size size : {Size{64, 16777215}, Size{16400, 16}, Size{16384, 4112}, Size{0x7FFFFFF0, 0x7FFFFFF0}}) {
      NBase::CKWMem frame(112);
      WriteHeaderOnly(frame, format, size.width, size.height);
      CKWVideoDecoder decoder;
      NBase::CKWMem result;
      try {
        decoder.DecodeFrame(result, frame, 4);
        ADD_FAILURE() << "format " << format << ": " << size.width << " x " << size.height << " decoded";
      } catch (const NBase::ERange& e) {
        EXPECT_EQ(e.GetMessage(), "Picture size out of range") << format;
      }
    }
  // At the limit's side the picture is made.
  NBase::CKWMem frame(112);
  WriteHeaderOnly(frame, STDJPEG, 16384, 16);
  CVideoDecoder_STDJPEG direct(frame, 1);
  NBase::CKWImage image;
  EXPECT_TRUE(direct.DecodeJPEG(image, frame, 4));
  EXPECT_EQ(image.Impl()->GetDxInPixels(), 16384);
}

} // namespace

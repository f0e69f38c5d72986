// MJPEG1 and STDJPEG frames through the front ends, read back by djpeg and by our decoders.
#include "legacy/lib1x/codec/JpegEncoders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "legacy/lib1x/codec/JpegFiles_test.h"
#include "legacy/lib1x/codec/JpegGlue.h"
#include "main/lib/base/kwimage.h"
#include "main/lib/codec/oldmjpeg_decode.h"

namespace {

using namespace NCompress::NKWVideoCodec;
using Bytes = std::vector<uint8_t>;

// A BGR0 picture: gradients, a hard-edged square and optional noise.
std::unique_ptr<NBase::CKWImage> Picture(int w, int h, bool noise = false) {
  // Makes pixel format 2, four bytes a pixel in the order B, G, R, 0. Blue runs from 0 to 255
  // across and green from 0 to 200 down, so the scaled and cropped readings below have known
  // values to meet.
  auto image = std::make_unique<NBase::CKWImage>();
  image->CreateBySizeInPixels(2, w, h);
  // A fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 rng(3);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = image->Impl()->GetPtr(x, r);
      // The bounds are strict: an 8 x 8 picture has a square of the single pixel (3, 3), and a 1 x
      // 1 picture has none.
      const bool square = x > w / 4 && x < w / 2 && r > h / 4 && r < h / 2;
      // The divisors here and below are at least 1, since a picture one pixel wide or high would
      // otherwise divide by zero.
      p[0] = noise ? uint8_t(rng()) : uint8_t(x * 255 / std::max(1, w - 1));
      p[1] = noise ? uint8_t(rng()) : uint8_t(square ? 230 : r * 200 / std::max(1, h - 1));
      p[2] = noise ? uint8_t(rng()) : uint8_t(square ? 30 : 128);
      p[3] = 0;
    }
  return image;
}

// Serializes the settings tree into the bytes that Init takes. A quality of -1 leaves the key out,
// so the encoder falls back to its own default; 0 is passed on, as the clamping test needs it.
Bytes Settings(int format, int dx, int dy, int quality = -1) {
  NBase::CKWData tree;
  tree.AddInteger("video_format", format);
  tree.AddInteger("frame_pixel_dx", dx);
  tree.AddInteger("frame_pixel_dy", dy);
  if (quality != -1)
    tree.AddInteger("jpeg_quality", quality);
  Bytes bytes(size_t(tree.GetBinarySize()));
  NBase::TKWDataBuffer buffer{0, int(bytes.size()), bytes.data()};
  EXPECT_TRUE(tree.SaveToBuffer(buffer));
  return bytes;
}

void Init(CKWVideoEncoder& encoder, const Bytes& settings) {
  NBase::CKWMem m(int(settings.size()));
  m.CopyFromPtr(settings.data(), int(settings.size()));
  encoder.Init(&m);
}

Bytes FrameBytes(const NBase::CKWMem& frame) { return Bytes(frame.GetPtr(0), frame.GetPtr(0) + frame.Size()); }

// Reads a header or record field at a byte offset. The copy through memcpy keeps this valid for
// any alignment and type.
template <class T>
T Field(const NBase::CKWMem& frame, int at) {
  T v;
  std::memcpy(&v, frame.GetPtr(at), sizeof v);
  return v;
}

// djpeg's RGB reading of a JPEG file's bytes.
Bytes Djpeg(const Bytes& jpeg, int& w, int& h, int scale = 1) {
  // The name is fixed within the process, so each call overwrites the last file; the ffprobe check
  // relies on finding the latest one here.
  const std::string in = jpegfilestest::ScratchDir() + "jpegenc_in.jpg";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before djpeg opens it.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
  return jpegfilestest::Djpeg(in, scale, w, h);
}

double Psnr(double mse) { return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse); }

// PSNR of an RGB buffer against the BGR0 picture.
double PsnrRgb(const Bytes& rgb, const NBase::CKWImage& bgr0) {
  const auto* p = bgr0.Impl();
  double se = 0;
  for (int r = 0; r < p->GetDyInPixels(); ++r)
    for (int x = 0; x < p->GetDxInPixels(); ++x)
      for (int c = 0; c < 3; ++c) {
        // djpeg writes R, G, B while the picture holds B, G, R, so channel c is compared with byte
        // 2 - c.
        const double d = double(rgb[(size_t(r) * p->GetDxInPixels() + x) * 3 + c]) - p->GetPtr(x, r)[2 - c];
        se += d * d;
      }
  return Psnr(se / (3.0 * p->GetDxInPixels() * p->GetDyInPixels()));
}

// The settings say 640 x 480 but the picture is 352 x 288: header and file must both follow the
// picture, not the settings.
TEST(StdJpegEncoder, FramesAreJpegFilesOfThePictureSize) {
  CKWVideoEncoder encoder;
  Init(encoder, Settings(STDJPEG, 640, 480));
  auto picture = Picture(352, 288);
  NBase::CKWMem frame;
  CKWVideoEncoder::TKWEncodeFrameResult r{-1, -1, -1};
  encoder.EncodeFrame(r, frame, *picture, 77, true);
  EXPECT_EQ(r.reference, 1);
  // The first word is 1 here and 2 in the MJPEG1 frames below. The total at offset 4 counts the
  // header too, and the 85 at offset 64 is the default, as the settings name no quality.
  EXPECT_EQ(Field<uint32_t>(frame, 0), 1u);
  EXPECT_EQ(Field<uint32_t>(frame, 4), uint32_t(frame.Size()));
  EXPECT_EQ(Field<int64_t>(frame, 16), 77);
  EXPECT_EQ(Field<uint16_t>(frame, 24), STDJPEG);
  EXPECT_EQ(Field<uint32_t>(frame, 32), 352u);
  EXPECT_EQ(Field<uint32_t>(frame, 36), 288u);
  EXPECT_EQ(Field<uint16_t>(frame, 64), 85);
  const Bytes all = FrameBytes(frame);
  int w = 0, h = 0;
  // The JPEG file starts right after the 112 header bytes.
  const Bytes rgb = Djpeg(Bytes(all.begin() + 112, all.end()), w, h);
  ASSERT_EQ(w, 352);
  ASSERT_EQ(h, 288);
  EXPECT_GT(PsnrRgb(rgb, *picture), 30.0);
  // FFmpeg's reading of the same file agrees on the size.
  const std::string probe = "ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                            jpegfilestest::ScratchDir() + "jpegenc_in.jpg";
  // Must come after the Djpeg call, which leaves the file to probe. If ffprobe cannot run there is
  // no line to read and the fgets check fails.
  std::FILE* pipe = popen(probe.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
  pclose(pipe);
  EXPECT_EQ(std::string(line), "352,288\n");
}

// Small and noisy pictures code larger than four bytes a pixel: the destination grows.
TEST(StdJpegEncoder, SmallAndNoisyPicturesAtTopQuality) {
  // A 1 x 1 picture has 4 bytes at four bytes a pixel, less than the tables in a JPEG file's
  // header take, so even the smallest case outgrows that estimate.
  struct Case {
    int w, h;
    bool noise;
  } cases[] = {{1, 1, false}, {8, 8, false}, {8, 8, true}, {64, 64, true}};
  for (const Case& c : cases) {
    CKWVideoEncoder encoder;
    Init(encoder, Settings(STDJPEG, c.w, c.h, 100));
    auto picture = Picture(c.w, c.h, c.noise);
    NBase::CKWMem frame;
    CKWVideoEncoder::TKWEncodeFrameResult r;
    encoder.EncodeFrame(r, frame, *picture, 0, false);
    // A failure frame is exactly 112 bytes, so anything longer carries a payload.
    ASSERT_GT(frame.Size(), 112) << c.w;
    const Bytes all = FrameBytes(frame);
    int w = 0, h = 0;
    const Bytes rgb = Djpeg(Bytes(all.begin() + 112, all.end()), w, h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    // Noise has independent colour in each pixel, which half-size chroma cannot keep, so only the
    // size is checked for those pictures.
    if (!c.noise) {
      EXPECT_GT(PsnrRgb(rgb, *picture), 24.0) << c.w; // the square's edge in half-size chroma
    }
  }
}

// The frames are the files libjpeg itself writes from the same samples as three-component rows:
// the planes we hand it carry its own padding and subsampling, at odd sizes too. An RGB picture,
// converted two rows at a time on the way, gives the file of its YCbCr conversion.
TEST(StdJpegEncoder, PayloadIsTheFileLibjpegWritesFromTheRows) {
  // The sizes cover whole and part blocks in both directions; the 33 x 31 picture alone is noisy,
  // which makes wrong edge padding show up.
  for (auto [w, h] : {std::pair{1, 1}, {17, 9}, {33, 31}, {40, 18}, {352, 288}, {100, 75}}) {
    auto picture = Picture(w, h, w == 33);
    NBase::CKWImage yuv;
    // Format 3 has four bytes a pixel with Y, Cb and Cr in the first three, as the row loop below
    // reads them.
    yuv.ConvertOrMap(3, *picture);
    CKWVideoEncoder encoder;
    Init(encoder, Settings(STDJPEG, w, h, 85));
    NBase::CKWMem frame;
    CKWVideoEncoder::TKWEncodeFrameResult r;
    encoder.EncodeFrame(r, frame, yuv, 0, false);
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    // With a null pointer and a zero size jpeg_mem_dest allocates the buffer itself and leaves it
    // to the caller, hence the free at the end.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    Bytes row(size_t(w) * 3);
    while (c.next_scanline < c.image_height) {
      const uint8_t* s = yuv.Impl()->GetPtr(0, int(c.next_scanline));
      for (int x = 0; x < w; ++x)
        row[3 * x] = s[4 * x], row[3 * x + 1] = s[4 * x + 1], row[3 * x + 2] = s[4 * x + 2];
      JSAMPROW rows[1] = {row.data()};
      jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    // The pointer and size are final only after jpeg_finish_compress, because the library may move
    // the buffer while it grows.
    const Bytes theirs(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    const Bytes all = FrameBytes(frame);
    EXPECT_TRUE(Bytes(all.begin() + 112, all.end()) == theirs) << w << "x" << h;
    // The same encoder codes a second frame, so its library object and buffers are also shown to
    // work when reused.
    encoder.EncodeFrame(r, frame, *picture, 40, false);
    const Bytes fromRgb = FrameBytes(frame);
    EXPECT_TRUE(Bytes(fromRgb.begin() + 112, fromRgb.end()) == theirs) << "RGB " << w << "x" << h;
  }
}

// The library's quality is clamped; the header keeps the value as set.
TEST(StdJpegEncoder, QualityOutsideTheScaleCodesAsItsEnd) {
  auto picture = Picture(64, 48);
  // Each call uses a new encoder and returns the payload without the header, since the header's
  // quality field differs even where the files are equal.
  auto code = [&](int quality, uint16_t* field) {
    CKWVideoEncoder encoder;
    Init(encoder, Settings(STDJPEG, 64, 48, quality));
    NBase::CKWMem frame;
    CKWVideoEncoder::TKWEncodeFrameResult r;
    encoder.EncodeFrame(r, frame, *picture, 0, false);
    if (field)
      *field = Field<uint16_t>(frame, 64);
    const Bytes all = FrameBytes(frame);
    return Bytes(all.begin() + 112, all.end());
  };
  // The start values differ from the expected ones, so a field that was not written would be
  // noticed.
  uint16_t q0 = 1, q150 = 0;
  EXPECT_EQ(code(0, &q0), code(1, nullptr));
  EXPECT_EQ(code(150, &q150), code(100, nullptr));
  EXPECT_EQ(q0, 0);
  EXPECT_EQ(q150, 150);
}

TEST(Mjpeg1Encoder, RefusesPartMacroblocksAndEarlierTimeStamps) {
  CVideoEncoder_MJPEG1 encoder;
  NBase::CKWData tree;
  // 650 is 40 macroblocks of 16 and 10 pixels over, while 480 is exactly 30, so the width alone
  // causes the refusal.
  tree.AddInteger("frame_pixel_dx", 650);
  tree.AddInteger("frame_pixel_dy", 480);
  EXPECT_THROW(encoder.Configure(tree), NBase::ERange);
  auto picture = Picture(640, 480);
  NBase::CKWMem frame;
  CKWVideoEncoder::TKWEncodeFrameResult r;
  // The refused Configure leaves the encoder unconfigured, so it must not code even a picture of a
  // good size.
  EXPECT_THROW(encoder.EncodeFrame(r, frame, *picture, 0, false), NBase::EException);
  NBase::CKWData good;
  good.AddInteger("frame_pixel_dx", 640);
  good.AddInteger("frame_pixel_dy", 480);
  encoder.Configure(good);
  encoder.EncodeFrame(r, frame, *picture, 10, false);
  // An equal time stamp is accepted; only a step back, 9 after 10, is refused.
  encoder.EncodeFrame(r, frame, *picture, 10, false);
  EXPECT_THROW(encoder.EncodeFrame(r, frame, *picture, 9, false), NBase::ERange);
  auto other = Picture(320, 240);
  // The time stamp moves forward here, so the picture size is the only reason left to throw.
  EXPECT_THROW(encoder.EncodeFrame(r, frame, *other, 20, false), NBase::EFormat);
}

// Our frames decoded by our decoder front end at every scale, in the pixel formats it makes.
TEST(Mjpeg1Codec, FramesDecodeAtEveryScale) {
  CKWVideoEncoder encoder;
  Init(encoder, Settings(MJPEG1, 320, 240, 85));
  auto picture = Picture(320, 240);
  NBase::CKWMem frame;
  CKWVideoEncoder::TKWEncodeFrameResult r;
  encoder.EncodeFrame(r, frame, *picture, 1234, true);
  EXPECT_EQ(Field<uint32_t>(frame, 0), 2u);
  EXPECT_EQ(Field<uint16_t>(frame, 24), MJPEG1);
  EXPECT_EQ(Field<uint16_t>(frame, 64), 85);
  for (int scale : {1, 2, 4, 8}) {
    CKWVideoDecoder decoder;
    EXPECT_EQ(decoder.Init(frame, scale), scale);
    for (int format : {2, 3, 4, 5}) {
      NBase::CKWMem result;
      ASSERT_EQ(decoder.DecodeFrame(result, frame, format), 1);
      // The result record has the time stamp at offset 0 and the image pointer at offset 8. The
      // image belongs to the caller, so it goes into a unique_ptr at once.
      EXPECT_EQ(Field<int64_t>(result, 0), 1234);
      std::unique_ptr<NBase::CKWImage> image(reinterpret_cast<NBase::CKWImage*>(Field<uintptr_t>(result, 8)));
      EXPECT_EQ(image->Impl()->GetPixelFormat(), format);
      EXPECT_EQ(image->Impl()->GetDxInPixels(), 320 / scale);
      EXPECT_EQ(image->Impl()->GetDyInPixels(), 240 / scale);
      if (format != 2)
        continue;
      // Against the picture reduced by the mean of each s x s cell.
      double se = 0;
      for (int y = 0; y < 240 / scale; ++y)
        for (int x = 0; x < 320 / scale; ++x)
          for (int c = 0; c < 3; ++c) {
            // At scale 8 the result is 40 x 30 and each of its pixels stands for the mean of 64
            // source pixels.
            double mean = 0;
            for (int j = 0; j < scale; ++j)
              for (int i = 0; i < scale; ++i)
                mean += picture->Impl()->GetPtr(x * scale + i, y * scale + j)[c];
            const double d = mean / (scale * scale) - image->Impl()->GetPtr(x, y)[c];
            se += d * d;
          }
      EXPECT_GT(Psnr(se / (3.0 * (320 / scale) * (240 / scale))), 28.0) << "scale " << scale;
    }
    NBase::CKWMem result;
    // Format 0 is no output format of this decoder and must be refused, even right after
    // successful decodings.
    EXPECT_THROW(decoder.DecodeFrame(result, frame, 0), NBase::EFormat);
  }
}

// The current library's format-0 decoder reads our frames' payload as our decoder does.
TEST(Mjpeg1Codec, CurrentLibraryDecodesTheFrames) {
  for (auto [w, h] : {std::pair{320, 240}, std::pair{704, 576}}) {
    CKWVideoEncoder encoder;
    Init(encoder, Settings(MJPEG1, w, h, 70));
    auto picture = Picture(w, h);
    NBase::CKWMem frame;
    CKWVideoEncoder::TKWEncodeFrameResult r;
    encoder.EncodeFrame(r, frame, *picture, 0, false);
    kwlib::CKWImage theirs;
    theirs.CreateBySizeInPixels(kwlib::kPixelFormatYUV, w, h);
    ASSERT_TRUE(kwlib::DecodeOldMJPEGFrame(*theirs.GetImpl(), 1, frame.GetPtr(112), int64_t(frame.Size() - 112)));
    CKWVideoDecoder decoder;
    NBase::CKWMem result;
    // Asks for format 3 so that both decoders deliver YCbCr and no colour conversion adds to the
    // difference.
    decoder.DecodeFrame(result, frame, 3);
    std::unique_ptr<NBase::CKWImage> ours(reinterpret_cast<NBase::CKWImage*>(Field<uintptr_t>(result, 8)));
    double se = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          const double d = double(static_cast<const uint8_t*>(theirs.GetImpl()->GetPtr(0, y))[4 * x + c]) -
                           ours->Impl()->GetPtr(x, y)[c];
          se += d * d;
        }
    // 45 dB is a mean squared error of about 2, which leaves room for different rounding in the
    // two decoders but not for misplaced or wrongly scaled blocks.
    EXPECT_GT(Psnr(se / (3.0 * w * h)), 45.0) << w;
  }
}

} // namespace

// MJPEG1DIFF clips through the front ends as a host drives them, the block tests on pictures made to
// sit on either side of a threshold, and frames broken in the ways a network or a caller breaks them.
#include "legacy/lib1x/codec/Mjpeg1Diff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "legacy/lib1x/codec/blockimage/ImageDecoder.h"
#include "main/lib/base/kwimage.h"
#include "main/lib/codec/oldmjpeg_decode.h"
#include "legacy/lib1x/codec/FrameBytes_test.h"

namespace {

using namespace framebytestest;

using namespace NCompress::NKWVideoCodec;
using Bytes = std::vector<uint8_t>;
using Result = CKWVideoEncoder::TKWEncodeFrameResult;

struct Setting {
  const char* name;
  int value;
};

Bytes SettingsBytes(int w, int h, std::initializer_list<Setting> extra = {}) {
  NBase::CKWData tree;
  tree.AddInteger("video_format", MJPEG1DIFF);
  tree.AddInteger("frame_pixel_dx", w);
  tree.AddInteger("frame_pixel_dy", h);
  for (const Setting& s : extra)
    tree.AddInteger(s.name, s.value);
  Bytes bytes(size_t(tree.GetBinarySize()));
  NBase::TKWDataBuffer buffer{0, int(bytes.size()), bytes.data()};
  EXPECT_TRUE(tree.SaveToBuffer(buffer));
  return bytes;
}

void Init(CKWVideoEncoder& encoder, int w, int h, std::initializer_list<Setting> extra = {}, bool host = false) {
  const Bytes settings = SettingsBytes(w, h, extra);
  NBase::CKWMem m(int(settings.size()));
  m.CopyFromPtr(settings.data(), int(settings.size()));
  if (host)
    CKWVideoEncoder::Init_Host(&encoder, &m);
  else
    encoder.Init(&m);
}

// A YUYV picture filled by f(x, y) -> luma; chroma from the position.
std::unique_ptr<NBase::CKWImage> Yuyv(int w, int h, const std::function<int(int, int)>& luma) {
  auto image = std::make_unique<NBase::CKWImage>();
  image->CreateBySizeInPixels(4, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 2) {
      uint8_t* p = image->Impl()->GetPtr(x / 2, y);
      p[0] = uint8_t(std::clamp(luma(x, y), 0, 255));
      p[1] = uint8_t(100 + (x * 50) / w);
      p[2] = uint8_t(std::clamp(luma(x + 1, y), 0, 255));
      p[3] = uint8_t(140 - (y * 40) / h);
    }
  return image;
}

// The clip: a still textured background, a textured square moving across it and a counter burnt
// into the top rows as 7 bits of 16 x 16 cells (white 1, black 0).
constexpr int kCounterBits = 7;
int ClipLuma(int frame, int x, int y, int w) {
  if (y < 16 && x < 16 * kCounterBits)
    return (frame >> (x / 16)) & 1 ? 235 : 16;
  const int sx = 20 + (frame * 3) % (w - 80), sy = 30 + (frame * 2) % 60;
  if (x >= sx && x < sx + 40 && y >= sy && y < sy + 40)
    return 60 + ((x - sx) / 4 + (y - sy) / 4) % 2 * 140;
  // A background of gentle waves and a fine stripe pattern.
  return 90 + ((x * 37 + y * 11) % 64) / 2 + ((x / 3) % 2) * 12;
}

int ReadCounter(const NBase::CKWImage& decoded, int scale = 1) {
  int value = 0;
  for (int bit = 0; bit < kCounterBits; ++bit) {
    const int cx = (bit * 16 + 8) / scale, cy = 8 / scale;
    const uint8_t* p = decoded.Impl()->GetPtr(cx / 2, cy);
    if (p[(cx % 2) * 2] > 128)
      value |= 1 << bit;
  }
  return value;
}

double LumaPsnr(const NBase::CKWImage& a, const NBase::CKWImage& b) {
  double se = 0;
  const auto* pa = a.Impl();
  const auto* pb = b.Impl();
  for (int y = 0; y < pa->GetDyInSamples(); ++y)
    for (int x = 0; x < pa->GetDxInSamples(); ++x)
      for (int c : {0, 2}) {
        const double d = double(pa->GetPtr(x, y)[c]) - pb->GetPtr(x, y)[c];
        se += d * d;
      }
  const double n = 2.0 * pa->GetDxInSamples() * pa->GetDyInSamples();
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255 * n / se);
}

// Decodes a frame through the host's decoder export; the image, or null when the export raised.
std::unique_ptr<NBase::CKWImage> DecodeHost(CKWVideoDecoder& decoder, NBase::CKWMem& frame, int pixelFormat = 4) {
  NBase::CKWMem result;
  CKWVideoDecoder::DecodeFrame_Host(&decoder, &result, &frame, NBase::TKWPixelFormat(pixelFormat));
  return std::unique_ptr<NBase::CKWImage>(reinterpret_cast<NBase::CKWImage*>(Field<uintptr_t>(result, 8)));
}

TEST(Mjpeg1Diff, HundredFrameClipDecodesThroughTheHostExports) {
  constexpr int w = 176, h = 144;
  CKWVideoEncoder* encoder = CKWVideoEncoder::Create_Host();
  Init(*encoder, w, h, {}, true);
  CKWVideoDecoder* decoder = CKWVideoDecoder::Create_Host();
  int64_t lastKey = -1;
  double worst = 99;
  for (int i = 0; i < 100; ++i) {
    auto picture = Yuyv(w, h, [i](int x, int y) { return ClipLuma(i, x, y, w); });
    NBase::CKWMem frame;
    Result r{-1, -1, -1};
    const int64_t ts = 1000 + 40 * i;
    CKWVideoEncoder::EncodeFrame_Host(encoder, r, &frame, picture.get(), ts, NoReference);
    const bool key = i % 15 == 0;
    ASSERT_EQ(r.keyFrame, key ? 1 : 0) << i;
    EXPECT_EQ(r.differenceFrame, key ? 0 : 1);
    EXPECT_EQ(Field<uint16_t>(frame, 24), MJPEG1DIFF);
    EXPECT_EQ(Field<uint32_t>(frame, 4), uint32_t(frame.Size()));
    EXPECT_EQ(Field<uint32_t>(frame, 80) > 0, key);
    EXPECT_EQ(int64_t(112) + Field<uint32_t>(frame, 80) + Field<uint32_t>(frame, 84) + Field<uint32_t>(frame, 88),
              frame.Size());
    if (key)
      lastKey = ts;
    EXPECT_EQ(Field<int64_t>(frame, 72), key ? 0 : lastKey) << i;
    if (i == 0)
      CKWVideoDecoder::Init_Host(decoder, &frame, 1);
    auto decoded = DecodeHost(*decoder, frame);
    ASSERT_NE(decoded, nullptr) << i;
    ASSERT_EQ(decoded->Impl()->GetDxInPixels(), w);
    EXPECT_EQ(ReadCounter(*decoded), i);
    worst = std::min(worst, LumaPsnr(*decoded, *picture));
  }
  EXPECT_GT(worst, 30.0);
  CKWVideoEncoder::Destroy_Host(encoder);
  CKWVideoDecoder::Destroy_Host(decoder);
}

// The key frame's base stream is a block image the current library's decoder reads as ours does.
TEST(Mjpeg1Diff, BaseStreamReadsInTheCurrentDecoder) {
  constexpr int w = 160, h = 128;
  CKWVideoEncoder encoder;
  Init(encoder, w, h);
  auto picture = Yuyv(w, h, [](int x, int y) { return ClipLuma(5, x, y, w); });
  NBase::CKWMem frame;
  Result r;
  encoder.EncodeFrame(r, frame, *picture, 0, false);
  const int a = int(Field<uint32_t>(frame, 80));
  kwlib::CKWImage theirs;
  theirs.CreateBySizeInPixels(kwlib::kPixelFormatYUYV, w, h);
  ASSERT_TRUE(kwlib::DecodeOldMJPEGFrame(*theirs.GetImpl(), 1, frame.GetPtr(112), a));
  NBase::CKWImage ours;
  ours.CreateBySizeInPixels(4, w, h);
  ASSERT_TRUE(NCompress::Decompress_YUYVImage(ours.Impl()->View(), frame.GetPtr(112), size_t(a), 1));
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 2; ++x)
      worst = std::max(worst, std::abs(static_cast<const uint8_t*>(theirs.GetImpl()->GetPtr(0, y))[x] -
                                       ours.Impl()->GetPtr(0, y)[x]));
  EXPECT_LE(worst, 2);
}

// The block map of the second frame of a two-block picture whose right block is changed by `change`.
struct BlockCase {
  const char* what;
  bool oldMethod;
  std::function<int(int, int, int)> change; // (x, y, base luma) -> new luma inside the right block
  int rightMapByte;
};

TEST(Mjpeg1Diff, BlockTestsOnEitherSideOfTheirThresholds) {
  auto base = [](int x, int y) { return 100 + (x * 3 + y * 5) % 20; };
  // One 4 x 4 sub-block gains `sum` luma: 15 pixels by sum / 16, the last by the rest.
  auto subBlockGain = [](int sum) {
    return [sum](int x, int y, int v) {
      if (x >= 20 && x < 24 && y >= 4 && y < 8)
        return v + ((x == 23 && y == 7) ? sum - 15 * (sum / 16) : sum / 16);
      return v;
    };
  };
  const BlockCase cases[] = {
      {"identical", true, [](int, int, int v) { return v; }, 1},
      {"sub-block sum +500", true, subBlockGain(500), 1},
      {"sub-block sum +501", true, subBlockGain(501), 0},
      {"sub-block sum -501", true, [&](int x, int y, int v) { return 2 * v - subBlockGain(501)(x, y, v); }, 0},
      {"new: 40 darker", false, [](int, int, int v) { return v - 40; }, 1},
      {"new: 60 darker", false, [](int, int, int v) { return v - 60; }, 0},
      {"new: 60 brighter", false, [](int, int, int v) { return v + 60; }, 1},
      {"new: texture", false, [](int x, int y, int v) { return ((x / 4 + y / 4) % 2) ? v + 40 : v - 40; }, 0},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.what);
    CKWVideoEncoder encoder;
    Init(encoder, 32, 16, {{"old_method", c.oldMethod ? 1 : 0}});
    auto first = Yuyv(32, 16, base);
    auto second = Yuyv(32, 16, [&](int x, int y) { return x >= 16 ? c.change(x, y, base(x, y)) : base(x, y); });
    NBase::CKWMem keyFrame, frame;
    Result r;
    encoder.EncodeFrame(r, keyFrame, *first, 0, false);
    encoder.EncodeFrame(r, frame, *second, 40, false);
    ASSERT_EQ(r.differenceFrame, 1);
    NBase::CKWMem map;
    const int at = 112 + int(Field<uint32_t>(frame, 88));
    map.SetBlock(frame.Block(), at, int(Field<uint32_t>(frame, 84)));
    NBase::CKWImage m;
    m.LoadFromKWMem(map);
    ASSERT_EQ(m.Impl()->GetDxInPixels(), 2);
    EXPECT_EQ(m.Impl()->GetPtr(0, 0)[0], 1);
    EXPECT_EQ(m.Impl()->GetPtr(1, 0)[0], c.rightMapByte);
    // Unchanged pictures decode to the key frame's picture: the difference is all 127s.
    if (std::string(c.what) == "identical") {
      CKWVideoDecoder decoder;
      auto key = DecodeHost(decoder, keyFrame);
      auto again = DecodeHost(decoder, frame);
      EXPECT_EQ(LumaPsnr(*key, *again), 99);
    }
  }
}

TEST(Mjpeg1Diff, ReferenceRequestOpensAWindowThatStartsWithAKeyFrame) {
  CKWVideoEncoder encoder;
  Init(encoder, 32, 32, {{"baseimagefrequency", 3}, {"storagetimeout", 400}});
  auto picture = Yuyv(32, 32, [](int x, int y) { return x + y; });
  std::string keys, refs;
  for (int i = 0; i < 24; ++i) {
    NBase::CKWMem frame;
    Result r;
    encoder.EncodeFrame(r, frame, *picture, 40 * i, i == 10 || i == 13);
    keys += r.keyFrame ? 'K' : '.';
    refs += r.reference ? 'R' : '.';
    EXPECT_EQ(Field<uint16_t>(frame, 30), r.reference);
  }
  // Every third frame; the request at 10 forces a key frame there and counts the spacing anew; the
  // request at 13 falls inside the open window and changes nothing.
  EXPECT_EQ(keys, "K..K..K..KK..K..K..K..K.");
  EXPECT_EQ(refs, "..........RRRRRRRRRR....");
}

TEST(Mjpeg1Diff, HalfScaleFromInitOnDecodesEveryFrameAtHalfSize) {
  constexpr int w = 176, h = 144;
  CKWVideoEncoder encoder;
  Init(encoder, w, h, {{"baseimagefrequency", 4}});
  CKWVideoDecoder decoder;
  for (int i = 0; i < 9; ++i) {
    auto picture = Yuyv(w, h, [i](int x, int y) { return ClipLuma(i, x, y, w); });
    NBase::CKWMem frame;
    Result r;
    encoder.EncodeFrame(r, frame, *picture, 40 * i, false);
    if (i == 0) {
      EXPECT_EQ(CKWVideoDecoder::Init_Host(&decoder, &frame, 2), 2);
    }
    NBase::CKWMem result;
    ASSERT_EQ(decoder.DecodeFrame(result, frame, 4), 1);
    std::unique_ptr<NBase::CKWImage> image(reinterpret_cast<NBase::CKWImage*>(Field<uintptr_t>(result, 8)));
    EXPECT_EQ(image->Impl()->GetDxInPixels(), w / 2);
    EXPECT_EQ(image->Impl()->GetDyInPixels(), h / 2);
    EXPECT_EQ(ReadCounter(*image, 2), i);
  }
}

// A frame with its block map replaced by `map` (the lengths and total kept consistent).
void ReplaceMap(NBase::CKWMem& frame, const NBase::CKWImage& map) {
  NBase::CKWMem bytes;
  map.SaveToKWMem(bytes);
  const int a = int(Field<uint32_t>(frame, 80)), c = int(Field<uint32_t>(frame, 88));
  Bytes all(frame.GetPtr(0), frame.GetPtr(0) + 112 + a + c);
  all.insert(all.end(), bytes.GetPtr(0), bytes.GetPtr(0) + bytes.Size());
  const uint32_t b = uint32_t(bytes.Size()), total = uint32_t(all.size());
  std::memcpy(&all[84], &b, 4);
  std::memcpy(&all[4], &total, 4);
  frame.Resize(0);
  frame.Resize(int(all.size()));
  std::memcpy(frame.GetPtr(0), all.data(), all.size());
}

TEST(Mjpeg1Diff, BrokenSettingsFramesAndCallsAreRefused) {
  CKWVideoEncoder encoder;
  EXPECT_EQ(Raised([&] { Init(encoder, 648, 480); }), "frame dimensions aren't dividable by 16\n");
  EXPECT_NE(Raised([&] { Init(encoder, 64, 48, {{"baseimagefrequency", 0}}); }), "");
  CVideoEncoder_MJPEG1DIFF fresh;
  auto picture = Yuyv(64, 48, [](int x, int y) { return x * 2 + y; });
  NBase::CKWMem frame;
  Result r;
  EXPECT_EQ(Raised([&] { fresh.EncodeFrame(r, frame, *picture, 0, false); }), "Codec not started\n");
  Init(encoder, 64, 32);
  EXPECT_EQ(Raised([&] { encoder.EncodeFrame(r, frame, *picture, 0, false); }),
            "frame dimensions differ from the values in the codec\n");

  // A key frame and a difference frame of a 64 x 48 picture to break.
  Init(encoder, 64, 48);
  NBase::CKWMem key, diff;
  encoder.EncodeFrame(r, key, *picture, 0, false);
  encoder.EncodeFrame(r, diff, *picture, 40, false);
  auto copy = [](const NBase::CKWMem& f) {
    auto m = std::make_unique<NBase::CKWMem>(f.Size());
    m->CopyFromPtr(f.GetPtr(0), f.Size());
    return m;
  };
  auto decodeAfterKey = [&](NBase::CKWMem& broken, int format = 4, int scale = 1) {
    return Raised([&] {
      CVideoDecoder_MJPEG1DIFF decoder(key, scale);
      NBase::CKWMem result;
      decoder.Decode(result, key, 4);
      delete reinterpret_cast<NBase::CKWImage*>(Field<uintptr_t>(result, 8));
      decoder.Decode(result, broken, format);
      delete reinterpret_cast<NBase::CKWImage*>(Field<uintptr_t>(result, 8));
    });
  };
  EXPECT_EQ(decodeAfterKey(diff), "");
  EXPECT_EQ(Raised([&] {
              CVideoDecoder_MJPEG1DIFF decoder(diff, 1);
              NBase::CKWMem result;
              decoder.Decode(result, diff, 4);
            }),
            "Nem volt ervenyes baziskep!");
  auto typed = copy(diff);
  const uint16_t two = 2;
  std::memcpy(typed->GetPtr(26), &two, 2);
  EXPECT_EQ(decodeAfterKey(*typed), "MJPEG1DIFF decoder: invalid frame type\n");
  EXPECT_EQ(decodeAfterKey(diff, 1), "MJPEG1DIFF: invalid pixelformat at ::Decompress()");
  // The base was decoded as YUYV: an RGB picture over it would be composed past its rows.
  EXPECT_EQ(decodeAfterKey(diff, 2), "MJPEG1DIFF decoder: the base image and the frame differ\n");
  EXPECT_EQ(Raised([&] { CVideoDecoder_MJPEG1DIFF decoder(key, 3); }), "Unsupported scaledown");
  EXPECT_EQ(Raised([&] { CVideoDecoder_MJPEG1DIFF decoder(key, 0); }), "Unsupported scaledown");
  NBase::CKWMem mjpeg1(200);
  std::memset(mjpeg1.GetPtr(0), 0, 200);
  EXPECT_EQ(Raised([&] { CVideoDecoder_MJPEG1DIFF decoder(mjpeg1, 1); }), "Video format isn't MJPEG1DIFF");
  // Block maps that do not cover the picture block for block.
  for (auto [mw, mh] : {std::pair{5, 3}, {4, 2}, {3, 3}, {64, 48}}) {
    auto wrong = copy(diff);
    NBase::CKWImage map;
    map.CreateBySizeInPixels(0, mw, mh);
    for (int y = 0; y < mh; ++y)
      std::memset(map.Impl()->GetPtr(0, y), 1, size_t(mw));
    ReplaceMap(*wrong, map);
    EXPECT_EQ(decodeAfterKey(*wrong), "MJPEG1DIFF decoder: the block map does not fit the frame\n") << mw << "x" << mh;
  }
  // Sections running past the frame (a difference frame has no base section to read); a frame cut
  // short.
  for (int at : {80, 84, 88}) {
    const uint32_t huge = 0x7FFFFFF0u;
    auto longer = copy(diff);
    std::memcpy(longer->GetPtr(at), &huge, 4);
    EXPECT_EQ(decodeAfterKey(*longer) != "", at != 80) << at;
    auto keyed = copy(key);
    std::memcpy(keyed->GetPtr(at), &huge, 4);
    EXPECT_NE(decodeAfterKey(*keyed), "") << at;
  }
  auto cut = copy(diff);
  cut->Resize(diff.Size() - 7);
  EXPECT_NE(decodeAfterKey(*cut), "");
}

} // namespace

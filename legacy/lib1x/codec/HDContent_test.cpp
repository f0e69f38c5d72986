// HD content trees built here around strips coded by this codec, decoded into a destination whose
// every byte is checked: the bands where the alignment rule puts them, everything else untouched.
#include "legacy/lib1x/codec/HDContent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "legacy/lib1x/api/Lib1xHost_test.h"
#include "legacy/lib1x/codec/VideoCodec.h"

namespace {

using namespace NCompress::NKWVideoCodec;
using Bytes = std::vector<uint8_t>;

// A UYVY strip whose every sample names its place: (column low, row, column high, 7).
std::unique_ptr<NBase::CKWImage> Strip(int samples, int rows) {
  auto image = std::make_unique<NBase::CKWImage>();
  image->CreateBySizeInPixels(5, samples * 2, rows);
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x < samples; ++x) {
      uint8_t* p = image->Impl()->GetPtr(x, r);
      p[0] = uint8_t(x), p[1] = uint8_t(r), p[2] = uint8_t(x >> 8), p[3] = 7;
    }
  return image;
}

// The strip as a frame of the format (RAWIMAGE1 keeps samples exact).
Bytes Coded(const NBase::CKWImage& strip, int format) {
  NBase::CKWData settings;
  settings.AddInteger("video_format", format);
  settings.AddInteger("frame_pixel_dx", strip.Impl()->GetDxInPixels());
  settings.AddInteger("frame_pixel_dy", strip.Impl()->GetDyInPixels());
  settings.AddInteger("pixel_format", 5);
  auto encoder = CreateVideoEncoder(format);
  encoder->Configure(settings);
  NBase::CKWMem frame;
  CVideoEncoderBase::TKWEncodeFrameResult r;
  encoder->EncodeFrame(r, frame, strip, 0, false);
  return Bytes(frame.GetPtr(0), frame.GetPtr(0) + frame.Size());
}

struct Rect {
  int x1, y1, x2, y2;
};

Bytes Tree(int w, int h, const std::vector<Rect>& rects, const Bytes* frame) {
  NBase::CKWData resolution, info, list, content, tree;
  resolution.AddInteger("Width", w);
  resolution.AddInteger("Height", h);
  info.AddKWData("Resolution", &resolution);
  tree.AddKWData("HDInfo", &info);
  for (const Rect& r : rects) {
    NBase::CKWData item;
    item.AddInteger("X1", r.x1), item.AddInteger("Y1", r.y1), item.AddInteger("X2", r.x2), item.AddInteger("Y2", r.y2);
    list.AppendKWData(&item);
  }
  tree.AddKWData("HDRectList", &list);
  if (frame) {
    content.AddRawData("CompressedImage", NBase::TKWDataRawData{nullptr, int(frame->size()), frame->data()});
    tree.AddKWData("HDContent", &content);
  }
  Bytes bytes(size_t(tree.GetBinarySize()));
  NBase::TKWDataBuffer buffer{0, int(bytes.size()), bytes.data()};
  EXPECT_TRUE(tree.SaveToBuffer(buffer));
  return bytes;
}

// Where a band lands: destination sample x and row y take strip sample sx of row y - y0.
struct Band {
  int x0, y0, samples, sx;
};

// The destination (filled with 0xEE) after the bands, as the rule puts them.
Bytes Expected(int stride, int rows, const std::vector<Band>& bands) {
  Bytes d(size_t(stride) * rows, 0xEE);
  for (const Band& b : bands)
    for (int r = 0; r < 16; ++r)
      for (int x = 0; x < b.samples; ++x) {
        uint8_t* p = &d[size_t(b.y0 + r) * stride + size_t(b.x0 + x) * 4];
        p[0] = uint8_t(b.sx + x), p[1] = uint8_t(r), p[2] = uint8_t((b.sx + x) >> 8), p[3] = 7;
      }
  return d;
}

TEST(HDContent, BandsLandWhereTheAlignmentRulePutsThem) {
  const Bytes frame = Coded(*Strip(64, 16), RAWIMAGE1);
  struct Case {
    const char* what;
    int w, h;
    std::vector<Rect> rects;
    std::vector<Band> bands;
  } cases[] = {
      {"one region in two bands", 64, 48, {{5, 5, 20, 20}}, {{0, 0, 16, 0}, {0, 16, 16, 16}}},
      {"two regions take consecutive strip pieces", 64, 48, {{5, 5, 20, 20}, {40, 30, 64, 47}},
       {{0, 0, 16, 0}, {0, 16, 16, 16}, {16, 16, 16, 32}, {16, 32, 16, 48}}},
      {"outside the picture and collapsing regions take nothing", 40, 48,
       {{100, 100, 120, 120}, {33, 0, 40, 16}, {-10, -10, 3, 3}, {0, 0, 16, 16}}, {{0, 0, 8, 0}, {0, 0, 8, 8}}},
      {"an edge past the picture comes back by 16", 40, 32, {{20, 20, 40, 32}}, {{8, 16, 8, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes tree = Tree(c.w, c.h, c.rects, &frame);
    const int stride = c.w * 2 + 8; // rows with a gap the decoder must leave alone
    Bytes dest(size_t(stride) * c.h, 0xEE);
    ASSERT_TRUE(NBase::DecodeYUYVHDContent(dest.data(), stride, tree.data(), int(tree.size())));
    EXPECT_EQ(dest, Expected(stride, c.h, c.bands));
  }
}

// Through the loaded library, and with the destination's own size clipping a region the tree's
// larger picture allows.
TEST(HDContent, ExportsAndTheClippedForm) {
  lib1xhost::Library lib;
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  auto trusted = lib.Bind<bool (*)(void*, int, const void*, int)>("_ZN5NBase19DecodeYUYVHDContentEPviPKvi");
  auto clipped = lib.Bind<bool (*)(void*, int, int, int, int, const void*, int)>("_ZN5NBase23DecodeYUYVHDContentIntoEPviiiiPKvi");
  ASSERT_TRUE(trusted && clipped);
  const Bytes frame = Coded(*Strip(64, 16), RAWIMAGE1);
  const Bytes tree = Tree(64, 48, {{5, 5, 20, 20}}, &frame);
  Bytes dest(64 * 2 * 48, 0xEE);
  ASSERT_TRUE(trusted(dest.data(), 128, tree.data(), int(tree.size())));
  EXPECT_EQ(dest, Expected(128, 48, {{0, 0, 16, 0}, {0, 16, 16, 16}}));
  // A 24 x 20 destination: 12 samples of each row, rows 0..19, and not a byte past it.
  Bytes small(24 * 2 * 20, 0xEE);
  ASSERT_TRUE(clipped(small.data(), 48, 24, 20, int(small.size()), tree.data(), int(tree.size())));
  Bytes expected(small.size(), 0xEE);
  for (int r = 0; r < 20; ++r)
    for (int x = 0; x < 12; ++x) {
      uint8_t* p = &expected[size_t(r) * 48 + size_t(x) * 4];
      const int sx = (r < 16 ? 0 : 16) + x;
      p[0] = uint8_t(sx), p[1] = uint8_t(r % 16), p[2] = 0, p[3] = 7;
    }
  EXPECT_EQ(small, expected);
  EXPECT_FALSE(clipped(small.data(), 40, 24, 20, int(small.size()), tree.data(), int(tree.size()))); // stride
}

TEST(HDContent, TreesThatCannotFillTheirBandsWriteNothing) {
  const Bytes narrow = Coded(*Strip(24, 16), RAWIMAGE1), low = Coded(*Strip(64, 8), RAWIMAGE1);
  const Bytes lossy = Coded(*Strip(64, 16), MJPEG1);
  struct Case {
    const char* what;
    Bytes tree;
    bool result;
  } cases[] = {
      {"no frame", Tree(64, 48, {{5, 5, 20, 20}}, nullptr), false},
      {"a strip narrower than its bands", Tree(64, 48, {{5, 5, 20, 20}}, &narrow), false},
      {"a strip lower than a band", Tree(64, 48, {{5, 5, 20, 20}}, &low), false},
      {"no regions", Tree(64, 48, {}, &lossy), true},
      {"a tree cut in the middle", [&] {
         Bytes t = Tree(64, 48, {{5, 5, 20, 20}}, &lossy);
         t.resize(t.size() / 2);
         return t;
       }(), false},
  };
  for (const Case& c : cases) {
    Bytes dest(64 * 2 * 48, 0xEE);
    EXPECT_EQ(NBase::DecodeYUYVHDContent(dest.data(), 128, c.tree.data(), int(c.tree.size())), c.result) << c.what;
    EXPECT_EQ(dest, Bytes(dest.size(), 0xEE)) << c.what;
  }
  // A lossy strip pastes too; a broken frame raises the decoder's exception.
  Bytes dest(64 * 2 * 48, 0xEE);
  const Bytes tree = Tree(64, 48, {{5, 5, 20, 20}}, &lossy);
  EXPECT_TRUE(NBase::DecodeYUYVHDContent(dest.data(), 128, tree.data(), int(tree.size())));
  EXPECT_NE(dest[1], 0xEE);
  Bytes broken = lossy;
  broken[24] = 9;
  const Bytes bad = Tree(64, 48, {{5, 5, 20, 20}}, &broken);
  EXPECT_THROW(NBase::DecodeYUYVHDContent(dest.data(), 128, bad.data(), int(bad.size())), NBase::EException);
}

} // namespace

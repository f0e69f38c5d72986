// The SIMPLEMJPEG1DIFF decoder on frames our encoder wrote and on those frames broken: every
// refusal comes before a block is pasted and leaves no image behind in the result.
#include "legacy/lib1x/codec/decoders/SimpleMjpeg1DiffDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "legacy/lib1x/codec/SimpleMjpeg1Diff.h"
#include "legacy/lib1x/codec/FrameBytes_test.h"

namespace {

using namespace framebytestest;

using namespace NCompress::NKWVideoCodec;
using Bytes = std::vector<uint8_t>;

// A 160 x 128 key frame and a difference frame whose top-left cell changed (blocks 0, 1 and 10).
struct SimpleDiffFrames : testing::Test {
  static constexpr int w = 160, h = 128;
  Bytes key, diff;
  // One encoder writes both frames, so the second is coded against the first. The time stamps 11
  // and 51 are what the decoder must report back.
  void SetUp() override {
    CVideoEncoder_SIMPLEMJPEG1DIFF encoder;
    NBase::CKWData tree;
    tree.AddInteger("frame_pixel_dx", w);
    tree.AddInteger("frame_pixel_dy", h);
    encoder.Configure(tree);
    NBase::CKWImage picture;
    picture.CreateBySizeInPixels(4, w, h);
    // Format 4 takes two bytes a pixel, hence w * 2 bytes a row. The pattern stays within 60 to
    // 109, far from the 230 written below.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 2; ++x)
        picture.Impl()->GetPtr(0, y)[x] = uint8_t(60 + (x + y) % 50);
    NBase::CKWMem frame;
    CVideoEncoderBase::TKWEncodeFrameResult r;
    encoder.EncodeFrame(r, frame, picture, 11, false);
    key.assign(frame.GetPtr(0), frame.GetPtr(0) + frame.Size());
    // 32 bytes over 16 rows are the 16 x 16 pixels of block 0; the list also names its right
    // neighbour 1 and the block below, 10.
    for (int y = 0; y < 16; ++y)
      std::memset(picture.Impl()->GetPtr(0, y), 230, 32);
    encoder.EncodeFrame(r, frame, picture, 51, false);
    diff.assign(frame.GetPtr(0), frame.GetPtr(0) + frame.Size());
  }
  // The difference frame with another list (and count), its strip stream kept.
  Bytes WithList(const Bytes& list, uint32_t count) const {
    // The word at 88 is the old list's length, needed to find where the strip stream starts.
    // Count, list length and total size are then all rewritten, so that the frame is broken only
    // in the way the case intends.
    uint32_t l;
    std::memcpy(&l, &diff[88], 4);
    Bytes out(diff.begin(), diff.begin() + 112);
    out.insert(out.end(), list.begin(), list.end());
    out.insert(out.end(), diff.begin() + 112 + l, diff.end());
    const uint32_t nl = uint32_t(list.size()), total = uint32_t(out.size());
    std::memcpy(&out[84], &count, 4);
    std::memcpy(&out[88], &nl, 4);
    std::memcpy(&out[4], &total, 4);
    return out;
  }
  // Decodes the key frame, then `frame`: the refusal text, and whether the result names an image.
  std::string AfterKey(const Bytes& frame, bool* image = nullptr, int scale = 1) const {
    auto k = Mem(key), f = Mem(frame);
    CVideoDecoder_SIMPLEMJPEG1DIFF decoder(*k, scale);
    NBase::CKWMem result;
    decoder.Decode(result, *k, 4);
    // The record carries a bare pointer at byte 8, and the next Decode zeroes the record, so the
    // key frame's image has to be deleted first.
    delete reinterpret_cast<NBase::CKWImage*>(Field<uintptr_t>(result, 8));
    const std::string text = Raised([&] { decoder.Decode(result, *f, 4); });
    if (image)
      *image = Field<uintptr_t>(result, 8) != 0;
    // No text means nothing was thrown, so the result owns a picture that must be deleted here.
    if (text.empty())
      delete reinterpret_cast<NBase::CKWImage*>(Field<uintptr_t>(result, 8));
    return text;
  }
};

TEST_F(SimpleDiffFrames, ChangedBlocksLandWhereTheirNumbersSay) {
  // The block list starts right behind the 112-byte frame header.
  std::vector<uint16_t> blocks;
  ASSERT_TRUE(ReadBlockList(&diff[112], diff.size() - 112, blocks));
  ASSERT_EQ(blocks, (std::vector<uint16_t>{0, 1, 10}));
  for (int scale : {1, 2, 8}) {
    auto k = Mem(key), f = Mem(diff);
    CVideoDecoder_SIMPLEMJPEG1DIFF decoder(*k, scale);
    NBase::CKWMem a, b;
    decoder.Decode(a, *k, 4);
    decoder.Decode(b, *f, 4);
    std::unique_ptr<NBase::CKWImage> base(reinterpret_cast<NBase::CKWImage*>(Field<uintptr_t>(a, 8)));
    std::unique_ptr<NBase::CKWImage> next(reinterpret_cast<NBase::CKWImage*>(Field<uintptr_t>(b, 8)));
    EXPECT_EQ(Field<int64_t>(a, 0), 11);
    EXPECT_EQ(Field<int64_t>(b, 0), 51);
    ASSERT_EQ(next->Impl()->GetDxInPixels(), w / scale);
    // The changed cell is bright; block 11 (row 1, column 1) was only a neighbour's neighbour and
    // is the key frame's.
    EXPECT_GT(next->Impl()->GetPtr(0, 0)[0], 200) << scale;
    // The x argument counts samples of two pixels, so bs / 2 is one block to the right. At scale 1
    // this compares 32 bytes from pixel 16 in rows 16 to 31, which is block 11; at scale 8 a block
    // is 2 x 2 pixels.
    const int bs = 16 / scale;
    for (int y = bs; y < 2 * bs; ++y)
      EXPECT_EQ(std::memcmp(next->Impl()->GetPtr(bs / 2, y), base->Impl()->GetPtr(bs / 2, y), size_t(bs) * 2), 0);
  }
}

TEST_F(SimpleDiffFrames, ScaleDownChangesAtTheNextKeyFrame) {
  auto k = Mem(key), f = Mem(diff);
  CVideoDecoder_SIMPLEMJPEG1DIFF decoder(*k, 1);
  NBase::CKWMem result;
  // Decodes one frame, frees its picture and returns the width, so the order of the calls below is
  // the order the decoder sees.
  auto width = [&](const NBase::CKWMem& frame) {
    decoder.Decode(result, frame, 4);
    std::unique_ptr<NBase::CKWImage> image(reinterpret_cast<NBase::CKWImage*>(Field<uintptr_t>(result, 8)));
    return image->Impl()->GetDxInPixels();
  };
  EXPECT_EQ(width(*k), w);
  decoder.SetScaleDown(2);
  // The difference frame still has the full width, because the base it is pasted into was made
  // before the request.
  EXPECT_EQ(width(*f), w);
  EXPECT_EQ(width(*k), w / 2);
  EXPECT_EQ(width(*f), w / 2);
  EXPECT_EQ(Raised([&] { decoder.SetScaleDown(3); }), "Unsupported scaledown");
}

TEST_F(SimpleDiffFrames, BrokenFramesAreRefusedBeforeAnyPaste) {
  EXPECT_EQ(AfterKey(diff), "");
  // 10 * 8 = 80 blocks, numbered 0 to 79, so 80 is the smallest number that must be refused.
  constexpr uint32_t count = (w / 16) * (h / 16);
  struct Case {
    const char* what;
    Bytes frame;
  } cases[] = {
      {"a block number at the block count", WithList(WriteBlockList({0, 1, uint16_t(count)}), 3)},
      {"a block number far past it", WithList(WriteBlockList({0, 1, 65535}), 3)},
      {"a count beyond the list's bytes", [&] {
         Bytes list = WriteBlockList({0, 1, 10});
         // The header count is set to 100 as well, so comparing the two counts cannot catch this;
         // reading the list has to fail.
         list[0] = 100;
         return WithList(list, 100);
       }()},
      {"a header count other than the list's", WithList(WriteBlockList({0, 1, 10}), 4)},
      {"a strip wider than its blocks", WithList(WriteBlockList({0, 1}), 2)},
      {"a strip narrower than its blocks", WithList(WriteBlockList({0, 1, 10, 11}), 4)},
      {"a block size other than 16", [&] {
         Bytes f = diff;
         f[66] = 32;
         return f;
       }()},
      {"a list longer than the frame", [&] {
         Bytes f = diff;
         // Positive even as a signed 32-bit number, so it is the comparison with the payload that
         // must refuse it.
         const uint32_t huge = 0x7FFFFFFF;
         std::memcpy(&f[88], &huge, 4);
         return f;
       }()},
      {"a strip stream cut short", Bytes(diff.begin(), diff.end() - 40)},
      {"a total size below the header's", [&] {
         Bytes f = diff;
         // 100 is less than the 112-byte header, which makes the payload 0 and leaves no room for
         // the list.
         const uint32_t small = 100;
         std::memcpy(&f[4], &small, 4);
         return f;
       }()},
      {"a frame shorter than its header", Bytes(diff.begin(), diff.begin() + 100)},
  };
  for (const Case& c : cases) {
    // Starts as true so that the check below passes only if AfterKey really found a null image
    // field.
    bool image = true;
    EXPECT_NE(AfterKey(c.frame, &image), "") << c.what;
    EXPECT_FALSE(image) << c.what;
  }
  // Before any key frame: no base, and no placeholder image left in the result.
  auto f = Mem(diff);
  // Construction succeeds on a difference frame, as it looks only at format, dimensions and
  // scale-down; the lack of a base shows up in Decode.
  CVideoDecoder_SIMPLEMJPEG1DIFF decoder(*f, 1);
  NBase::CKWMem result;
  EXPECT_EQ(Raised([&] { decoder.Decode(result, *f, 4); }), "Nem volt ervenyes baziskep!");
  EXPECT_EQ(result.Size(), 16);
  EXPECT_EQ(Field<uintptr_t>(result, 8), 0u);
  auto k = Mem(key);
  EXPECT_EQ(Raised([&] { CVideoDecoder_SIMPLEMJPEG1DIFF d(*k, 0); }), "Unsupported scaledown");
  Bytes other = key;
  // Byte 24 holds the video format, so this is a valid key frame under another codec's number.
  other[24] = 2;
  auto o = Mem(other);
  EXPECT_EQ(Raised([&] { CVideoDecoder_SIMPLEMJPEG1DIFF d(*o, 1); }), "Video format isn't SIMPLEMJPEG1DIFF");
}

} // namespace

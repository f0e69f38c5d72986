#include "legacy/lib1x/codec/FrameHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "legacy/lib1x/codec/FrameBytes_test.h"
#include "legacy/lib1x/codec/VideoCodec.h"

namespace NCompress::NKWVideoCodec {
namespace {

std::unique_ptr<NBase::CKWMem> MakeFrame(uint32_t width, uint32_t height, uint16_t key, uint16_t format = MJPEG1) {
  auto made = std::make_unique<NBase::CKWMem>(kFrameHeaderBytes + 8);
  NBase::CKWMem& frame = *made;
  std::memset(frame.GetPtr(0), 0xEE, size_t(frame.Size()));
  TFrameHeader h;
  h.version = 2, h.totalSize = kFrameHeaderBytes + 8, h.videoFormat = format, h.keyFlag = key;
  h.width = width, h.height = height, h.timeStamp = -5, h.section[3] = 77;
  h.WriteFields(frame.GetPtr(0));
  return made;
}

TEST(FrameHeader, FieldsAtTheirOffsetsAndReservedBytesZero) {
  auto made = MakeFrame(640, 480, 0);
  NBase::CKWMem& frame = *made;
  const uint8_t* p = frame.GetPtr(0);
  uint32_t u32;
  std::memcpy(&u32, p + 32, 4);
  EXPECT_EQ(u32, 640u);
  std::memcpy(&u32, p + 8, 4);
  EXPECT_EQ(u32, 112u);
  for (int at : {12, 15, 40, 63, 68, 71, 96, 111})
    EXPECT_EQ(p[at], 0) << "reserved byte " << at;
  EXPECT_EQ(p[112], 0xEE); // the payload is not the header's
  const TFrameHeader back = TFrameHeader::Read(p);
  EXPECT_EQ(back.timeStamp, -5);
  EXPECT_EQ(back.height, 480u);
  EXPECT_EQ(back.section[3], 77u);
}

TEST(FrameHeader, FrameSizeAcceptance) {
  struct Case {
    uint32_t w, h;
    uint16_t key;
    bool accepted;
  } cases[] = {{4095, 1, 0, true},  {640, 480, 1, true},  {4096, 480, 0, false},
               {0, 480, 0, false},  {uint32_t(-640), 480, 0, false}, {640, 4096, 0, false}, {640, 480, 2, false}};
  for (const Case& c : cases) {
    auto made = MakeFrame(c.w, c.h, c.key);
    NBase::CKWMem& frame = *made;
    int w = -1, h = -1;
    if (c.accepted) {
      GetOriginalImageSizesInPixels(w, h, frame);
      EXPECT_EQ(w, int(c.w));
      EXPECT_EQ(h, int(c.h));
    } else {
      try {
        GetOriginalImageSizesInPixels(w, h, frame);
        ADD_FAILURE() << c.w << "x" << c.h;
      } catch (const NBase::EException& e) {
        EXPECT_EQ(e.GetMessage(), "Please recompile with INCLUDE_OLD_HEADER_DECODER macro set");
      }
      EXPECT_EQ(w, -1);
    }
  }
}

TEST(FrameHeader, SegmentFormatAndShortFrames) {
  EXPECT_EQ(GetVideoFormatOfSegment(*MakeFrame(8, 8, 0, 0xFFFF)), -1);
  EXPECT_EQ(GetVideoFormatOfSegment(*MakeFrame(8, 8, 0, SIMPLEMJPEG1DIFF)), 4);
  NBase::CKWMem shortFrame(111), none;
  int w, h;
  EXPECT_THROW(GetVideoFormatOfSegment(shortFrame), NBase::ERange);
  EXPECT_THROW(GetVideoFormatOfSegment(none), NBase::ERange);
  EXPECT_THROW(GetOriginalImageSizesInPixels(w, h, shortFrame), NBase::ERange);
}

// A picture with a square that moves with `step`, so the difference coders have changes to code.
std::unique_ptr<NBase::CKWImage> Picture(int w, int h, int step) {
  auto image = std::make_unique<NBase::CKWImage>();
  image->CreateBySizeInPixels(2, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = image->Impl()->GetPtr(x, y);
      const bool square = x >= 8 + 8 * step && x < 40 + 8 * step && y >= 16 && y < 48;
      p[0] = uint8_t(x * 3), p[1] = uint8_t(square ? 220 : y * 2), p[2] = 128, p[3] = 0;
    }
  return image;
}

// Each encoder, run on the same pictures into a new buffer and into buffers that held different
// bytes, writes the same frames: nothing of what the buffer held survives in a frame (under
// valgrind the comparison with the first run also shows any byte left unwritten).
TEST(FrameHeader, EveryEncoderWritesTheSameFramesWhateverTheBufferHeld) {
  for (int format : {MJPEG1, RAWIMAGE1, MJPEG1DIFF, STDJPEG, SIMPLEMJPEG1DIFF}) {
    std::vector<std::vector<uint8_t>> runs[3];
    for (int run = 0; run < 3; ++run) {
      const auto settings = framebytestest::EncoderSettings(format, 128, 96);
      ASSERT_TRUE(settings);
      CKWVideoEncoder encoder;
      encoder.Init(settings.get());
      for (int step = 0; step < 3; ++step) {
        // Run 0: a new block; then room for any frame, so the encoder writes over these bytes.
        NBase::CKWMem frame(run == 0 ? 0 : 1 << 20);
        if (run > 0)
          std::memset(frame.GetPtr(0), run == 1 ? 0xA5 : 0x5A, size_t(frame.Size()));
        CKWVideoEncoder::TKWEncodeFrameResult r;
        encoder.EncodeFrame(r, frame, *Picture(128, 96, step), 40 * step, true);
        ASSERT_GE(frame.Size(), kFrameHeaderBytes);
        runs[run].push_back(framebytestest::Of(frame));
      }
    }
    for (int run = 1; run < 3; ++run)
      for (size_t i = 0; i < runs[0].size(); ++i)
        EXPECT_EQ(runs[0][i], runs[run][i]) << "format " << format << ", frame " << i << ", run " << run;
  }
}

} // namespace
} // namespace NCompress::NKWVideoCodec

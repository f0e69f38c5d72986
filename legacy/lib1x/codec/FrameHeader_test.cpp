#include "legacy/lib1x/codec/FrameHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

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

TEST(FrameHeader, FieldsAtTheirOffsetsAndReservedBytesKept) {
  auto made = MakeFrame(640, 480, 0);
  NBase::CKWMem& frame = *made;
  const uint8_t* p = frame.GetPtr(0);
  uint32_t u32;
  std::memcpy(&u32, p + 32, 4);
  EXPECT_EQ(u32, 640u);
  std::memcpy(&u32, p + 8, 4);
  EXPECT_EQ(u32, 112u);
  EXPECT_EQ(p[12], 0xEE); // reserved
  EXPECT_EQ(p[40], 0xEE);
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

} // namespace
} // namespace NCompress::NKWVideoCodec

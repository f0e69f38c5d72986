// SIMPLEMJPEG1DIFF: the block list's bit layout by hand, and a 704 x 576 clip through the host
// exports, read back by our decoder and by the current library's decoder of the same format.
#include "legacy/lib1x/codec/SimpleMjpeg1Diff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "main/lib/base/kwimage.h"
#include "main/lib/base/kwmem.h"
#include "main/lib/codec/videodecoder_mjpeg_diff_old.h"
#include "legacy/lib1x/codec/FrameBytes_test.h"

namespace {

using namespace framebytestest;

using namespace NCompress::NKWVideoCodec;
using Bytes = std::vector<uint8_t>;
using Result = CKWVideoEncoder::TKWEncodeFrameResult;

TEST(SimpleMjpeg1DiffBlockList, KnownLayoutAndRefusals) {
  // 3, 70, 71, 200: segment 1 from position 1, segment 3 from position 3; offsets 3, 6, 7, 8.
  const Bytes list = WriteBlockList({3, 70, 71, 200});
  // Count 4, two runs, width 6 with three zero bytes, then runs {1, 1} and {3, 2}; the second
  // advance is 2 because segment 1 is followed by 3. The offsets fill 24 bits, for which the
  // writer reserves (3 + 7) & ~3 = 8 bytes.
  const Bytes expected = {4, 0, 0, 0, 2, 0, 0, 0, 6, 0, 0, 0, 1, 0, 1, 0, 3, 0, 2, 0,
                          // 3 | 6 << 6 | 7 << 12 | 8 << 18, least significant bit first
                          0x83, 0x71, 0x20, 0, 0, 0, 0, 0};
  EXPECT_EQ(list, expected);
  std::vector<uint16_t> back;
  ASSERT_TRUE(ReadBlockList(list.data(), list.size(), back));
  EXPECT_EQ(back, (std::vector<uint16_t>{3, 70, 71, 200}));
  EXPECT_EQ(WriteBlockList({}), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0}));
  // A run {3, 2} lifts the fourth value and all after it by 128.
  Bytes lifted = {5, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0, 3, 0, 2, 0};
  const uint64_t packed = 1 | 2 << 6 | 3 << 12 | 4 << 18 | uint64_t(5) << 24;
  for (int i = 0; i < 8; ++i)
    lifted.push_back(uint8_t(packed >> (8 * i)));
  ASSERT_TRUE(ReadBlockList(lifted.data(), lifted.size(), back));
  EXPECT_EQ(back, (std::vector<uint16_t>{1, 2, 3, 132, 133}));
  // Lists that say more than they hold, runs out of order, widths the numbers cannot take.
  EXPECT_FALSE(ReadBlockList(list.data(), 11, back));
  // The head and two runs take 20 bytes, which leaves 16 bits for 24 bits of offsets.
  EXPECT_FALSE(ReadBlockList(list.data(), 22, back)); // the offsets cut short
  Bytes many = list;
  many[0] = 200;
  // 200 offsets would need 1200 bits where the list has 64.
  EXPECT_FALSE(ReadBlockList(many.data(), many.size(), back));
  Bytes manyRuns = list;
  manyRuns[4] = 40;
  // Forty runs would end at byte 172 of a 28-byte list.
  EXPECT_FALSE(ReadBlockList(manyRuns.data(), manyRuns.size(), back));
  Bytes swapped = list;
  // Exchanging the low position bytes puts position 3 before position 1. The reader takes the
  // first run at number 3 and then meets one whose position has passed.
  std::swap(swapped[12], swapped[16]);
  EXPECT_FALSE(ReadBlockList(swapped.data(), swapped.size(), back));
  for (uint8_t width : {0, 17}) {
    Bytes wide = list;
    wide[8] = width;
    EXPECT_FALSE(ReadBlockList(wide.data(), wide.size(), back)) << int(width);
  }
}

// The extra settings go in before the size is asked for, because the buffer is made to that size
// and the whole tree is saved into it.
Bytes SettingsBytes(int w, int h, std::initializer_list<std::pair<const char*, int>> extra = {}) {
  NBase::CKWData tree;
  tree.AddInteger("video_format", SIMPLEMJPEG1DIFF);
  tree.AddInteger("frame_pixel_dx", w);
  tree.AddInteger("frame_pixel_dy", h);
  for (auto [name, value] : extra)
    tree.AddInteger(name, value);
  Bytes bytes(size_t(tree.GetBinarySize()));
  NBase::TKWDataBuffer buffer{0, int(bytes.size()), bytes.data()};
  EXPECT_TRUE(tree.SaveToBuffer(buffer));
  return bytes;
}

// Hands the settings over in serialised form, as a host does, so a refused setting throws out of
// encoder.Init.
void Init(CKWVideoEncoder& encoder, int w, int h, std::initializer_list<std::pair<const char*, int>> extra = {}) {
  const Bytes settings = SettingsBytes(w, h, extra);
  NBase::CKWMem m(int(settings.size()));
  m.CopyFromPtr(settings.data(), int(settings.size()));
  encoder.Init(&m);
}

// The clip: a still textured background, two squares moving over it, a 8-bit counter burnt into
// the top-left blocks and, at frames 100-102, the whole scene 50 levels brighter.
struct Clip {
  int w, h;
  // Two bytes for each pixel in row order: luma at even offsets, and at odd offsets the two chroma
  // values, alternating by column.
  Bytes background;
  Clip(int width, int height) : w(width), h(height), background(size_t(w) * h * 2) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &background[(size_t(y) * w + x) * 2];
        // Luma stays within 70 to 129, so the 50 levels that Frame adds cannot wrap the byte.
        p[0] = uint8_t(70 + (x * 7 + y * 3) % 40 + ((x / 5 + y / 5) % 2) * 20);
        p[1] = uint8_t(x % 2 ? 120 + y % 16 : 130 - x % 16);
      }
  }
  std::unique_ptr<NBase::CKWImage> Frame(int i) const {
    Bytes bytes = background;
    auto luma = [&](int x, int y) -> uint8_t& { return bytes[(size_t(y) * w + x) * 2]; };
    // Brightening comes before the squares and the counter are drawn, so the counter keeps its two
    // levels and stays readable.
    if (i >= 100 && i <= 102)
      for (size_t k = 0; k < bytes.size(); k += 2)
        bytes[k] = uint8_t(bytes[k] + 50);
    // The moduli keep both squares inside a 704 x 576 picture: ax ends at 607 and bx runs from 101
    // to 604, with widths of 48 and 64, and by stays below 450. Both squares lie under the
    // counter's 16 rows.
    const int ax = 64 + (i * 5) % (w - 160), ay = 100;
    const int bx = w - 100 - (i * 3) % (w - 200), by = 300 + (i * 2) % 150;
    for (int y = ay; y < ay + 48; ++y)
      for (int x = ax; x < ax + 48; ++x)
        luma(x, y) = uint8_t(40 + ((x - ax) / 6 + (y - ay) / 6) % 2 * 170);
    for (int y = by; y < by + 40; ++y)
      for (int x = bx; x < bx + 64; ++x)
        luma(x, y) = 220;
    // A bit fills a whole 16 x 16 block, so its level survives lossy coding and a block left stale
    // by the decoder shows as a wrong count.
    for (int bit = 0; bit < 8; ++bit)
      for (int y = 0; y < 16; ++y)
        for (int x = bit * 16; x < bit * 16 + 16; ++x)
          luma(x, y) = (i >> bit) & 1 ? 235 : 16;
    auto image = std::make_unique<NBase::CKWImage>();
    image->CreateBySizeInPixels(4, w, h);
    for (int y = 0; y < h; ++y)
      std::memcpy(image->Impl()->GetPtr(0, y), &bytes[size_t(y) * w * 2], size_t(w) * 2);
    return image;
  }
};

// Samples one pixel in the middle of each counter block, away from its edges; 128 lies between the
// drawn levels 16 and 235.
int ReadCounter(const NBase::CKWImage& yuyv) {
  int value = 0;
  for (int bit = 0; bit < 8; ++bit)
    if (yuyv.Impl()->GetPtr(0, 8)[(bit * 16 + 8) * 2] > 128)
      value |= 1 << bit;
  return value;
}

// Steps two bytes at a time to compare luma alone. Identical pictures would divide by zero and
// score 99 instead; a mean squared error of 1 scores about 48.1.
double LumaPsnr(const NBase::CKWImage& a, const NBase::CKWImage& b) {
  double se = 0;
  const int w = a.Impl()->GetDxInPixels(), h = a.Impl()->GetDyInPixels();
  for (int y = 0; y < h; ++y) {
    const uint8_t* pa = a.Impl()->GetPtr(0, y);
    const uint8_t* pb = b.Impl()->GetPtr(0, y);
    for (int x = 0; x < 2 * w; x += 2)
      se += double(pa[x] - pb[x]) * (pa[x] - pb[x]);
  }
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255 * w * h / se);
}

// The record has the time stamp at byte 0 and the picture's address at byte 8. The picture belongs
// to whoever receives the record, so it goes straight into a unique_ptr.
std::unique_ptr<NBase::CKWImage> Decode(CKWVideoDecoder& decoder, NBase::CKWMem& frame, int format) {
  NBase::CKWMem result;
  CKWVideoDecoder::DecodeFrame_Host(&decoder, &result, &frame, NBase::TKWPixelFormat(format));
  return std::unique_ptr<NBase::CKWImage>(reinterpret_cast<NBase::CKWImage*>(Field<uintptr_t>(result, 8)));
}

TEST(SimpleMjpeg1Diff, ClipOfTwoHundredFramesThroughTheExports) {
  constexpr int w = 704, h = 576, across = w / 16;
  const Clip clip(w, h);
  CKWVideoEncoder* encoder = CKWVideoEncoder::Create_Host();
  {
    const Bytes settings = SettingsBytes(w, h);
    NBase::CKWMem m(int(settings.size()));
    m.CopyFromPtr(settings.data(), int(settings.size()));
    CKWVideoEncoder::Init_Host(encoder, &m);
  }
  CKWVideoDecoder* decoder = CKWVideoDecoder::Create_Host();
  CKWVideoDecoder yuvDecoder; // the same frames as YUV samples, beside the current library's
  kwlib::CVideoDecoderMJPEGDIFF_OLD current; // decodes to its default YUV samples
  std::unique_ptr<NBase::CKWImage> key;
  std::vector<int> keys;
  double worst = 99, worstAgainstCurrent = 99;
  for (int i = 0; i < 200; ++i) {
    auto picture = clip.Frame(i);
    NBase::CKWMem frame;
    Result r{-1, -1, -1};
    const int64_t ts = 5000 + 40 * i;
    CKWVideoEncoder::EncodeFrame_Host(encoder, r, &frame, picture.get(), ts, NoReference);
    EXPECT_EQ(Field<uint16_t>(frame, 66), 16);
    if (r.keyFrame)
      keys.push_back(i);
    // Only this decoder is set up by hand; yuvDecoder gets its own from the first DecodeFrame
    // call.
    if (i == 0)
      CKWVideoDecoder::Init_Host(decoder, &frame, 1);
    auto decoded = Decode(*decoder, frame, 4);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(ReadCounter(*decoded), i % 256) << i;
    EXPECT_EQ(Field<int64_t>(frame, 16), ts);
    if (i % 5 == 0 || r.keyFrame)
      worst = std::min(worst, LumaPsnr(*decoded, *picture));
    if (r.keyFrame) {
      key = std::move(decoded);
    } else {
      // Every block off the list is the key frame's, byte for byte.
      std::vector<uint16_t> blocks;
      ASSERT_TRUE(ReadBlockList(frame.GetPtr(112), Field<uint32_t>(frame, 88), blocks));
      EXPECT_EQ(blocks.size(), Field<uint32_t>(frame, 84));
      const std::set<int> listed(blocks.begin(), blocks.end());
      if (i >= 100 && i <= 102) {
        // Above the default limit of 600: three such frames in a row make frame 103 a key frame.
        EXPECT_GT(blocks.size(), 600u);
      }
      for (int b = 0; b < across * (h / 16); ++b) {
        if (listed.count(b))
          continue;
        // A YUYV sample covers two pixels, so a block starts 8 samples after its left neighbour
        // and a row of it is 32 bytes. An exact match is possible because an unlisted block is not
        // coded again.
        for (int y = (b / across) * 16; y < (b / across) * 16 + 16; ++y)
          ASSERT_EQ(std::memcmp(decoded->Impl()->GetPtr((b % across) * 8, y), key->Impl()->GetPtr((b % across) * 8, y), 32), 0)
              << "frame " << i << " block " << b;
      }
    }
    // The current library's decoder of this format, on key frames and every tenth frame.
    if (r.keyFrame || i % 10 == 0) {
      kwlib::CKWMem theirsFrame(frame.Size());
      std::memcpy(theirsFrame.GetPtr(), frame.GetPtr(0), size_t(frame.Size()));
      kwlib::CKWImage theirs;
      current.Process(theirs, theirsFrame);
      // yuvDecoder and current are not given the other frames. That works because a difference
      // frame needs only its key frame, and the key frames all pass through here.
      auto ours = Decode(yuvDecoder, frame, 3);
      double se = 0;
      for (int y = 0; y < h; ++y) {
        const auto* pt = static_cast<const uint8_t*>(theirs.GetImpl()->GetPtr(0, y));
        const uint8_t* po = ours->Impl()->GetPtr(0, y);
        // The fourth byte of each sample is left out, hence three values for each pixel in the
        // formula below.
        for (int x = 0; x < w * 4; ++x)
          if (x % 4 != 3)
            se += double(pt[x] - po[x]) * (pt[x] - po[x]);
      }
      worstAgainstCurrent = std::min(worstAgainstCurrent, se == 0 ? 99 : 10 * std::log10(255.0 * 255 * w * h * 3 / se));
    }
  }
  // Every 61st frame, and the frame after three violating frames (which moves the rhythm by one).
  EXPECT_EQ(keys, (std::vector<int>{0, 61, 103, 123, 184}));
  EXPECT_GT(worst, 30.0);
  EXPECT_GT(worstAgainstCurrent, 45.0);
  CKWVideoEncoder::Destroy_Host(encoder);
  CKWVideoDecoder::Destroy_Host(decoder);
}

// The block grid: a changed cell brings its four neighbours; the picture's edge cuts them off.
TEST(SimpleMjpeg1Diff, ChangedCellMarksItsNeighbours) {
  constexpr int w = 160, h = 128;
  // The frame is 10 x 8 blocks, so cell (5, 4) is block 4 x 10 + 5 = 45, with 35 above, 55 below
  // and 44 and 46 beside it. The two corner cells keep only the neighbours inside the picture.
  struct Case {
    int cellX, cellY;
    std::vector<uint16_t> blocks;
  } cases[] = {{5, 4, {35, 44, 45, 46, 55}}, {0, 0, {0, 1, 10}}, {9, 7, {69, 78, 79}}};
  for (const Case& c : cases) {
    CKWVideoEncoder encoder;
    Init(encoder, w, h);
    NBase::CKWImage still;
    still.CreateBySizeInPixels(4, w, h);
    for (int y = 0; y < h; ++y)
      std::memset(still.Impl()->GetPtr(0, y), 100, size_t(w) * 2);
    NBase::CKWMem keyFrame, same, moved;
    Result r;
    encoder.EncodeFrame(r, keyFrame, still, 7, false);
    encoder.EncodeFrame(r, same, still, 40, false);
    EXPECT_EQ(Field<uint32_t>(same, 80), 0u);
    EXPECT_EQ(Field<uint32_t>(same, 84), 0u);
    EXPECT_EQ(Field<uint32_t>(same, 88), 12u);
    EXPECT_EQ(same.Size(), 112 + 12);
    NBase::CKWImage changed;
    NBase::CKWImage::Copy(changed, still);
    // The 32 bytes from sample cellX x 8 cover one block's width, so the change stays inside a
    // single 2 x 2 cell of the reduced picture.
    for (int y = c.cellY * 16; y < c.cellY * 16 + 16; ++y)
      std::memset(changed.Impl()->GetPtr(c.cellX * 8, y), 200, 32);
    encoder.EncodeFrame(r, moved, changed, 80, false);
    std::vector<uint16_t> blocks;
    ASSERT_TRUE(ReadBlockList(moved.GetPtr(112), Field<uint32_t>(moved, 88), blocks));
    EXPECT_EQ(blocks, c.blocks) << c.cellX << "," << c.cellY;
    // The unchanged frame decodes to the key frame with its own time stamp.
    CKWVideoDecoder decoder;
    NBase::CKWMem a, b;
    // keyFrame has to be decoded first: the unchanged frame carries an empty block list and no
    // picture data of its own.
    decoder.DecodeFrame(a, keyFrame, 4);
    decoder.DecodeFrame(b, same, 4);
    std::unique_ptr<NBase::CKWImage> k(reinterpret_cast<NBase::CKWImage*>(Field<uintptr_t>(a, 8)));
    std::unique_ptr<NBase::CKWImage> s(reinterpret_cast<NBase::CKWImage*>(Field<uintptr_t>(b, 8)));
    EXPECT_EQ(Field<int64_t>(a, 0), 7); // key frames too pass their time stamp on
    EXPECT_EQ(Field<int64_t>(b, 0), 40);
    EXPECT_EQ(LumaPsnr(*k, *s), 99);
  }
}

TEST(SimpleMjpeg1Diff, SettingsAndPicturesTheEncoderRefuses) {
  CKWVideoEncoder encoder;
  // 648 pixels are 40.5 blocks.
  EXPECT_EQ(Raised([&] { Init(encoder, 648, 480); }), "frame dimensions aren't dividable by 16\n");
  EXPECT_NE(Raised([&] { Init(encoder, 4096, 4096 + 16); }), ""); // 65,792 blocks
  EXPECT_NE(Raised([&] { Init(encoder, 64, 48, {{"baseimagefrequency", 0}}); }), "");
  EXPECT_NE(Raised([&] { Init(encoder, 64, 48, {{"small_img_dx", 7}}); }), ""); // odd: no YUYV picture
  NBase::CKWImage picture;
  picture.CreateBySizeInPixels(4, 64, 48);
  for (int y = 0; y < 48; ++y)
    std::memset(picture.Impl()->GetPtr(0, y), 90, 128);
  NBase::CKWMem frame;
  Result r;
  // The encoder writes its log lines only while a logger exists.
  NBase::CreateLogger();
  // Configure accepts a reduced width of 6, but ReduceGray makes 64 / 8 = 8, so the refusal comes
  // with the first frame.
  Init(encoder, 64, 48, {{"small_img_dx", 6}});
  // Marks where the history stands, so that only lines added by the failing call are searched.
  const size_t before = NBase::GetLogger()->HistorySize();
  EXPECT_EQ(Raised([&] { encoder.EncodeFrame(r, frame, picture, 0, false); }),
            "frame dimensions differ from the values in the codec\n");
  std::string logged;
  for (size_t k = before; k < NBase::GetLogger()->HistorySize(); ++k)
    logged += NBase::GetLogger()->HistoryText(k);
  const size_t at = logged.find("frame_pixel: 64, 48\n");
  ASSERT_NE(at, std::string::npos) << logged;
  EXPECT_LT(logged.find("Overhead in calling encodeframe\n"), at);
  EXPECT_LT(at, logged.find("r_frame: 64, 48\n"));
  EXPECT_LT(logged.find("r_frame: 64, 48\n"), logged.find("small_frame: 6, 6\n"));
  EXPECT_LT(logged.find("small_frame: 6, 6\n"), logged.find("r_small_frame: 8, 6\n"));
  EXPECT_NE(logged.find("r_small_frame: 8, 6\n"), std::string::npos);
  NBase::DeleteLogger();
  // Difference frames take pictures of four-byte samples only.
  Init(encoder, 64, 48);
  NBase::CKWImage gray;
  gray.CreateBySizeInPixels(1, 64, 48);
  for (int y = 0; y < 48; ++y)
    std::memset(gray.Impl()->GetPtr(0, y), 90, 64);
  // The first frame after Init is a key frame, and that path takes the gray picture. The next
  // frame goes through EncodeDifference, which refuses format 1.
  encoder.EncodeFrame(r, frame, gray, 0, false);
  EXPECT_EQ(r.keyFrame, 1);
  EXPECT_EQ(Raised([&] { encoder.EncodeFrame(r, frame, gray, 40, false); }),
            "Invalid pixelformat for simplemjpeg1diff encoder!\n");
}

} // namespace

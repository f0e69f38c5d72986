/*
 * Checks the 2.x codec against the current library: the same bytes go through both, and pixels,
 * layer sizes and layer bytes must agree. Frames of formats 3 and 7 come from the 2.x encoders,
 * those of 0 and 4 from the old-format test encoder, as no 2.x encoder makes them. The tests also
 * pin down what happens to the decoder slot, which calls raise or log, and the rounding of the
 * scale-down factors.
 */
#include "legacy/lib2x/codec/VideoCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/base/TokenContainer.h"
#include "main/lib/base/cdata/token_container.h"
#include "main/lib/codec/testing/oldmjpeg_test_encoder.h"
#include "main/lib/codec/video_frame_header.h"

namespace ynq {
namespace {

// Error lines are read from stdout. Only one capture can be open at a time, so calls to this must
// not be nested.
std::string Logged(const std::function<void()>& call) {
  testing::internal::CaptureStdout();
  call();
  return testing::internal::GetCapturedStdout();
}

CKWMem Block(const void* bytes, int size) {
  CKWMem block(size);
  block.CopyFrom(bytes, size);
  return block;
}

// The pixels of two images of one format and size, row by row.
bool Same(const kwlib::CKWImage& a, const kwlib::CKWImage& b) {
  // Format and size are compared first because the row loop uses a's height and row size for both
  // images.
  if (a.GetPixelFormat() != b.GetPixelFormat() || a.GetDx() != b.GetDx() || a.GetDy() != b.GetDy())
    return false;
  for (int y = 0; y < a.GetDy(); ++y)
    if (std::memcmp(a.GetImpl()->GetPtr(0, y), b.GetImpl()->GetPtr(0, y), static_cast<size_t>(a.GetImpl()->GetRowSize())) != 0)
      return false;
  return true;
}

// Each channel follows a different pattern, so swapped channels, rows or columns show up. At 64x48
// the largest values are 252, 235 and 189, so no byte wraps.
CKWImage Picture(int w, int h) {
  CKWImage image;
  image.CreateBySizeInPixels(2, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* s = image.GetPtrAs<kwlib::TTRGB>(x, y);
      *s = kwlib::TTRGB{static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 5), static_cast<uint8_t>((x ^ y) * 3), 0};
    }
  return image;
}

// The current library's decoder on the same bytes, configured alike.
kwlib::CKWImage CurrentDecode(int format, const CKWMem& frame, int scaleDown = 1) {
  // A new decoder for each call carries nothing over from earlier frames, so the result depends on
  // these bytes and scaleDown alone.
  std::unique_ptr<kwlib::CVideoDecoderBase> decoder(kwlib::CreateDecoder(format));
  kwlib::CData configuration;
  configuration.Add(kwlib::tk::ScaleDown, static_cast<int32_t>(scaleDown));
  decoder->Configure(configuration);
  kwlib::CKWMem copy(frame.GetSize());
  std::memcpy(copy.GetPtr(), frame.GetPtr(), static_cast<size_t>(frame.GetSize()));
  kwlib::CKWImage image;
  decoder->Process(image, copy);
  return image;
}

TEST(Lib2xVideoCodec, FactoriesKnowTheirFormatsAndLogTheOthers) {
  for (int format : {3, 7}) {
    std::unique_ptr<CVideoEncoderBase> encoder(CreateEncoder(format));
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->GetVideoFormat(), format);
  }
  for (int format : {0, 3, 4, 7}) {
    std::unique_ptr<CVideoDecoderBase> decoder(CreateDecoder(format));
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->GetVideoFormat(), format);
  }
  // Formats 0 and 4 are refused here although decoders exist for them; 5 and -1 are known to
  // neither factory.
  for (int format : {0, 4, 5, -1}) {
    const std::string log = Logged([&] { EXPECT_EQ(CreateEncoder(format), nullptr); });
    EXPECT_NE(log.find("ERROR - video_codec:"), std::string::npos) << log;
    EXPECT_NE(log.find("CreateEncoder: Unknown video format " + std::to_string(format)), std::string::npos) << log;
  }
  for (int format : {1, 2, 5, 8}) {
    const std::string log = Logged([&] { EXPECT_EQ(CreateDecoder(format), nullptr); });
    EXPECT_NE(log.find("CreateDecoder: Unknown video format " + std::to_string(format)), std::string::npos) << log;
  }
}

// Frames of the four formats decode through DecodeFrame to the current decoders' pixels, and a
// frame of another format replaces the slot's decoder.
TEST(Lib2xVideoCodec, DecodeFrameGivesTheCurrentDecodersPixels) {
  // One slot serves the whole test: the first frame fills it, and the frames of formats 7, 0 and 4
  // each replace the decoder before them.
  CVideoDecoderBase* slot = nullptr;
  CKWImage image;
  const CKWImage picture = Picture(64, 48);
  for (int format : {3, 7}) {
    std::unique_ptr<CVideoEncoderBase> encoder(CreateEncoder(format));
    // Configured by a property tree, read by the shared encoder as its own data tree.
    CRefData size;
    size->AddInt(CTokenContainer::Instance().FindOrAddToken("Width"), 64);
    size->AddInt(CTokenContainer::Instance().FindOrAddToken("Height"), 48);
    encoder->Configure(size);
    CKWMem frame;
    TEncodeOptions options;
    // The decoders on both sides are new and hold no earlier picture, so a key frame is asked for.
    options.keyFrame = true;
    encoder->Encode(frame, picture, options);
    ASSERT_GE(frame.GetSize(), kFrameHeaderSize);
    EXPECT_EQ(GetVideoFormat(frame), format);
    ASSERT_TRUE(DecodeFrame(slot, image, frame));
    EXPECT_EQ(slot->GetVideoFormat(), format);
    EXPECT_EQ(image.GetDxInPixels(), 64);
    EXPECT_TRUE(Same(image, CurrentDecode(format, frame))) << format;
  }
  const kwlib::oldtest::Picture old = kwlib::oldtest::MakeTestPicture(64, 32);
  const std::vector<uint8_t> payload = kwlib::oldtest::EncodeOldMJPEG(old, kwlib::oldtest::EncodeOptions{}).payload;
  for (int format : {0, 4}) {
    const kwlib::CKWMem made = kwlib::oldtest::MakeOldFrame(format, 64, 32, payload);
    const CKWMem frame = Block(made.GetPtr(), made.GetSize());
    ASSERT_TRUE(DecodeFrame(slot, image, frame));
    EXPECT_EQ(slot->GetVideoFormat(), format);
    EXPECT_EQ(image.GetDxInPixels(), 64);
    EXPECT_TRUE(Same(image, CurrentDecode(format, frame))) << format;
    EXPECT_EQ(GetLayerCount(frame), 4);
  }
  // Configured by a property tree: a half-size decode, as the current decoder gives it.
  CRefData configuration;
  configuration->AddInt(CTokenContainer::Instance().FindOrAddToken("ScaleDown"), 2);
  // The slot holds the format 4 decoder from the loop's last round. The next frame has format 4
  // too, so DecodeFrame keeps that decoder and its setting, and 64 pixels come out as 32. A frame
  // of another format would bring a new decoder without the setting.
  slot->Configure(configuration);
  const kwlib::CKWMem made = kwlib::oldtest::MakeOldFrame(4, 64, 32, payload);
  const CKWMem frame = Block(made.GetPtr(), made.GetSize());
  ASSERT_TRUE(DecodeFrame(slot, image, frame));
  EXPECT_EQ(image.GetDxInPixels(), 32);
  EXPECT_TRUE(Same(image, CurrentDecode(4, frame, 2)));

  // A format no decoder takes keeps the slot; a frame shorter than its header raises.
  CKWMem odd = frame.Clone();
  // Byte 24 is the low byte of the little-endian format, so 4 becomes 5. The change is made in a
  // clone because frame is used again below.
  odd.GetPtr()[24] = 5;
  CVideoDecoderBase* kept = slot;
  const std::string log = Logged([&] { EXPECT_FALSE(DecodeFrame(slot, image, odd)); });
  EXPECT_NE(log.find("DecodeFrame: invalid video format: (5)"), std::string::npos) << log;
  EXPECT_EQ(slot, kept);
  CKWMem cut;
  // 111 bytes, one short of a header: the longest frame that must still be refused.
  cut.Map(frame, 0, kFrameHeaderSize - 1);
  EXPECT_THROW(DecodeFrame(slot, image, cut), CException);
  EXPECT_EQ(GetVideoFormat(cut), -1);
  // DecodeFrame frees a decoder only when replacing it, so the last one is the caller's to delete.
  delete slot;
}

TEST(Lib2xVideoCodec, LayersSplitAndJoinAsTheCurrentLibrarys) {
  const kwlib::oldtest::Picture old = kwlib::oldtest::MakeTestPicture(64, 32);
  const std::vector<uint8_t> payload = kwlib::oldtest::EncodeOldMJPEG(old, kwlib::oldtest::EncodeOptions{}).payload;
  const kwlib::CKWMem made = kwlib::oldtest::MakeOldFrame(0, 64, 32, payload);
  const CKWMem frame = Block(made.GetPtr(), made.GetSize());
  int ours[4] = {}, theirs[4] = {};
  GetLayerSizes(frame, ours);
  kwlib::GetLayerSizes(made, theirs);
  EXPECT_EQ(std::vector<int>(ours, ours + 4), std::vector<int>(theirs, theirs + 4));
  CKWMem* out[4] = {};
  ASSERT_EQ(DecomposeToLayers(frame, out), 4);
  kwlib::CKWMem* current[4] = {};
  ASSERT_EQ(kwlib::DecomposeToLayers(made, current), 4);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(out[i]->GetSize(), current[i]->GetSize()) << i;
    EXPECT_EQ(std::memcmp(out[i]->GetPtr(), current[i]->GetPtr(), static_cast<size_t>(out[i]->GetSize())), 0) << i;
    delete current[i];
  }
  CKWMem joined;
  ComposeFromLayers(joined, out, 4);
  CKWImage a, b;
  CVideoDecoderBase* slot = nullptr;
  ASSERT_TRUE(DecodeFrame(slot, a, frame));
  ASSERT_TRUE(DecodeFrame(slot, b, joined));
  // The round trip is checked by decoded pixels; the joined frame is not required to match the
  // first one byte for byte.
  EXPECT_TRUE(Same(a, b));
  delete slot;
  // The count is refused before any layer is read, so the missing fifth entry of out is not
  // touched.
  EXPECT_THROW(ComposeFromLayers(joined, out, 5), CException);
  for (CKWMem* layer : out)
    delete layer;
  CKWMem* none[4] = {};
  CKWMem unlayered(kFrameHeaderSize);
  std::memset(unlayered.GetPtr(), 0, kFrameHeaderSize);
  unlayered.GetPtr()[24] = 3;
  // A bare header of format 3 has no layers, so the count is 0 and the array keeps its nulls.
  EXPECT_EQ(DecomposeToLayers(unlayered, none), 0);
  EXPECT_EQ(none[0], nullptr);
}

TEST(Lib2xVideoCodec, ScaleDownRulesRaiseWhereTheyHaveNoAnswer) {
  // For target 200, 160 is nearer than 320, so the factor is 4. An odd 641 cannot be halved at all
  // and gives 1 however small the target. In the last case 768 reaches 3 after eight halvings,
  // which stops at 256 with the larger side still 4.
  struct Case {
    int target, larger, smaller, factor;
  } cases[] = {{800, 640, 480, 1}, {320, 640, 480, 2}, {160, 640, 480, 4}, {200, 640, 480, 4},
               {240, 640, 480, 4} /* 160 and 320 lie as far: the coarser */, {100, 641, 480, 1}, {640, 640, 480, 1}, {1, 1024, 768, 256}};
  for (const Case& c : cases)
    EXPECT_EQ(GetScaleDownFactor(c.target, c.larger, c.smaller), c.factor) << c.target << " " << c.larger << "x" << c.smaller;
  for (const auto& bad : {std::array<int, 3>{0, 640, 480}, {320, 0, 480}, {320, 640, -1}})
    EXPECT_THROW(GetScaleDownFactor(bad[0], bad[1], bad[2]), CException);
  // Target 320 pixels becomes 160 samples, and one halving of 320 samples reaches it.
  EXPECT_EQ(GetScaleDownByPixelFormat(320, 5, 640, 480), 2); // UYVY: 320 samples a row
  EXPECT_EQ(GetScaleDownByPixelFormat(160, 1, 480, 640), 4);  // taller than wide
  EXPECT_EQ(GetScaleDownByPixelFormat(160, 9, 640, 480), 4);  // one pixel a sample
  auto text = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const CException& e) {
      return std::string(e.what());
    }
    // An empty string means nothing was thrown; no message is found in it, so the expectations
    // below fail.
    return std::string();
  };
  EXPECT_NE(text([] { GetScaleDownByPixelFormat(160, 10, 640, 480); }).find("] - Invalid range"), std::string::npos);
  EXPECT_NE(text([] { GetScaleDownByPixelFormat(160, 5, 641, 480); }).find("] - Wrong format"), std::string::npos);
  // The format and the size are both accepted here. It is the target that fails: 1 divided by the
  // sample width is 0, which GetScaleDownFactor refuses.
  EXPECT_NE(text([] { GetScaleDownByPixelFormat(1, 8, 640, 480); }).find("] - Invalid range"), std::string::npos);
}

} // namespace
} // namespace ynq

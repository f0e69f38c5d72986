// The codec front ends as a host drives them: the library loaded, its exports bound by their
// decorated names, settings as a data tree's serial form in a memory block, every refusal the
// raised record.
#include "legacy/lib1x/codec/VideoCodec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "legacy/lib1x/api/Lib1xHost_test.h"
#include "legacy/lib1x/base/DataTree.h"

namespace {

// These types stay incomplete, so the tests can pass the addresses on but cannot read through or
// delete them; objects go back to the library through the matching destroy export.
struct Img; // the host sees handles only
struct Mem;
struct Enc;
struct Dec;
// Same three 32-bit fields in the same order as TKWEncodeFrameResult, since the encode exports
// write straight into it through a reference. It has no initialisers, so its values mean nothing
// until a call has filled them.
struct Result {
  int32_t key, difference, reference;
};

std::string Where(const char* file, int line) {
  return std::string("  File : ") + file + "\n  Line : " + std::to_string(line) + "\n";
}

// Binds the exports in member initialisers, so a test body starts with the pointers ready. Calls
// go through these pointers, not through the classes of the header.
class CodecHost : public ::testing::Test {
protected:
  // Has to stay the first data member: members are initialised in declaration order, and the
  // initialisers below call B, which uses it.
  lib1xhost::Library lib;
  // F is the test's own statement of the signature. The compiler does not compare it with the
  // decorated name, so a changed export needs both edited together.
  template <class F>
  F B(const char* name) { return lib.Bind<F>(name); }

  void (*Free)(void*) = B<void (*)(void*)>("_Z9Free_HostPv");
  Mem* (*MemCreate2)(int) = B<Mem* (*)(int)>("_ZN5NBase6CKWMem12Create2_HostEi");
  Mem* (*MemCreate1)() = B<Mem* (*)()>("_ZN5NBase6CKWMem12Create1_HostEv");
  void (*MemDestroy)(Mem*) = B<void (*)(Mem*)>("_ZN5NBase6CKWMem12Destroy_HostEPS0_");
  unsigned char* (*MemPtr)(Mem*) = B<unsigned char* (*)(Mem*)>("_ZN5NBase6CKWMem11GetPtr_HostEPS0_");
  int (*MemSize)(const Mem*) = B<int (*)(const Mem*)>("_ZN5NBase6CKWMem12GetSize_HostEPKS0_");
  Img* (*ByPixels)(int, int, int) = B<Img* (*)(int, int, int)>("_ZN5NBase25CreateBySizeInPixels_HostENS_14TKWPixelFormatEii");
  void (*ImgDestroy)(Img*) = B<void (*)(Img*)>("_ZN5NBase8CKWImage12Destroy_HostEPS0_");
  int (*Format)(const Img*) = B<int (*)(const Img*)>("_ZN5NBase8CKWImage19GetPixelFormat_HostEPKS0_");
  int (*DxP)(const Img*) = B<int (*)(const Img*)>("_ZN5NBase8CKWImage18GetDxInPixels_HostEPKS0_");
  int (*DyP)(const Img*) = B<int (*)(const Img*)>("_ZN5NBase8CKWImage18GetDyInPixels_HostEPKS0_");
  int (*RowSize)(const Img*) = B<int (*)(const Img*)>("_ZN5NBase8CKWImage15GetRowSize_HostEPKS0_");
  unsigned char* (*PixelRow)(Img*, int) = B<unsigned char* (*)(Img*, int)>("_ZN5NBase8CKWImage21GetPtrOfPixelRow_HostEPS0_i");

// The common start of the encoder and decoder names, joined to the rest by literal concatenation.
// It may stop in mid-name because the length prefix fits both classes: CKWVideo has 8 letters and
// Encoder or Decoder adds 7, giving 15.
#define NS "_ZN9NCompress13NKWVideoCodec15CKWVideo"
  Enc* (*EncCreate)() = B<Enc* (*)()>(NS "Encoder11Create_HostEv");
  void (*EncDestroy)(Enc*) = B<void (*)(Enc*)>(NS "Encoder12Destroy_HostEPS1_");
  void (*EncInit)(Enc*, Mem*) = B<void (*)(Enc*, Mem*)>(NS "Encoder9Init_HostEPS1_PN5NBase6CKWMemE");
  // The two EncodeFrame_Host overloads differ in the last parameter, visible at the end of the
  // decorated names. TKWFrameReference has int32_t as its underlying type, so the enum overload is
  // called with a plain int.
  void (*Encode)(Enc*, Result&, Mem*, Img*, int64_t, int) = B<void (*)(Enc*, Result&, Mem*, Img*, int64_t, int)>(
      NS "Encoder16EncodeFrame_HostEPS1_RNS1_20TKWEncodeFrameResultEPN5NBase6CKWMemEPNS5_8CKWImageElNS0_17TKWFrameReferenceE");
  void (*EncodeBool)(Enc*, Result&, Mem*, Img*, int64_t, bool) = B<void (*)(Enc*, Result&, Mem*, Img*, int64_t, bool)>(
      NS "Encoder16EncodeFrame_HostEPS1_RNS1_20TKWEncodeFrameResultEPN5NBase6CKWMemEPNS5_8CKWImageElb");
  int (*EncFormat)(Enc*) = B<int (*)(Enc*)>(NS "Encoder19GetVideoFormat_HostEPS1_");
  Dec* (*DecCreate)() = B<Dec* (*)()>(NS "Decoder11Create_HostEv");
  void (*DecDestroy)(Dec*) = B<void (*)(Dec*)>(NS "Decoder12Destroy_HostEPS1_");
  int (*DecInit)(Dec*, Mem*, int) = B<int (*)(Dec*, Mem*, int)>(NS "Decoder9Init_HostEPS1_PN5NBase6CKWMemEi");
  int (*Decode)(Dec*, Mem*, Mem*, int) =
      B<int (*)(Dec*, Mem*, Mem*, int)>(NS "Decoder16DecodeFrame_HostEPS1_PN5NBase6CKWMemES5_NS3_14TKWPixelFormatE");
  int (*SegmentFormat)(Dec*, Mem*) = B<int (*)(Dec*, Mem*)>(NS "Decoder28GetVideoFormatOfSegment_HostEPS1_PN5NBase6CKWMemE");
  int (*DecFormat)(Dec*) = B<int (*)(Dec*)>(NS "Decoder19GetVideoFormat_HostEPS1_");
  int (*ScaleDown)(Dec*) = B<int (*)(Dec*)>(NS "Decoder17GetScaleDown_HostEPS1_");
  int (*MaxScaleDown)(Dec*) = B<int (*)(Dec*)>(NS "Decoder15GetMaxScaleDownEPS1_");
  // A static export without a decoder handle: the sizes are read from the frame alone.
  void (*Sizes)(int&, int&, const Mem*) =
      B<void (*)(int&, int&, const Mem*)>(NS "Decoder34GetOriginalImageSizesInPixels_HostERiS2_PKN5NBase6CKWMemE");
  void (*AddHeader)(Mem&, unsigned char*, int) =
      B<void (*)(Mem&, unsigned char*, int)>(NS "Decoder30Add_Header_to_JPEG_stream_HostERN5NBase6CKWMemEPhi");
#undef NS

  // Runs a call that is expected to be refused and returns its text for the caller to search. The
  // code starts at 0, so a call that raises nothing fails the check instead of passing unnoticed.
  template <class F>
  std::string Raised(F&& call) {
    uint32_t code = 0;
    std::string text = lib1xhost::Raised(Free, call, &code);
    EXPECT_EQ(code, 0xEF000001u) << text;
    return text;
  }

  // The settings tree's serial form in a new memory block.
  Mem* Settings(int format, int dx, int dy, int pixelFormat = -1) {
    // The tree belongs to the test's side; what crosses to the library is its serial form, copied
    // into a block from MemCreate2 that the caller must destroy.
    NBase::CKWData tree;
    tree.AddInteger("video_format", format);
    // A size of -1 leaves the entry out of the tree, so the library meets a missing setting rather
    // than a negative one.
    if (dx != -1)
      tree.AddInteger("frame_pixel_dx", dx);
    if (dy != -1)
      tree.AddInteger("frame_pixel_dy", dy);
    if (pixelFormat != -1)
      tree.AddInteger("pixel_format", pixelFormat);
    std::vector<uint8_t> bytes(size_t(tree.GetBinarySize()));
    NBase::TKWDataBuffer buffer{0, int(bytes.size()), bytes.data()};
    EXPECT_TRUE(tree.SaveToBuffer(buffer));
    Mem* m = MemCreate2(int(bytes.size()));
    std::memcpy(MemPtr(m), bytes.data(), bytes.size());
    return m;
  }

  // Fills a new picture with a repeatable pattern; the caller destroys it. Values wrap at 256: row
  // 0, byte 36, seed 9 gives 252 + 9 = 261, stored as 5. Another seed shifts the bytes, so a
  // picture left from an earlier frame would not compare equal.
  Img* Picture(int format, int w, int h, int seed) {
    Img* image = ByPixels(format, w, h);
    for (int r = 0; r < h; ++r) {
      unsigned char* row = PixelRow(image, r);
      for (int i = 0; i < RowSize(image); ++i)
        row[i] = static_cast<unsigned char>(i * 7 + r * 13 + seed);
    }
    return image;
  }

  // The layout is compared first, so that the row comparison, which uses the row size of a, stays
  // inside the rows of b.
  bool SamePixels(Img* a, Img* b) {
    if (DxP(a) != DxP(b) || DyP(a) != DyP(b) || Format(a) != Format(b) || RowSize(a) != RowSize(b))
      return false;
    for (int r = 0; r < DyP(a); ++r)
      if (std::memcmp(PixelRow(a, r), PixelRow(b, r), size_t(RowSize(a))) != 0)
        return false;
    return true;
  }
};

// One encoder and one decoder serve the whole test, so the order matters: first the answers before
// any setup, then three frames with rising time stamps, then the refusals, and last a frame that
// shows both still work.
TEST_F(CodecHost, RawImageFramesComeBackByteForByte) {
  Enc* enc = EncCreate();
  EXPECT_EQ(EncFormat(enc), -1);
  Mem* early = MemCreate1();
  Img* earlyPicture = Picture(4, 64, 48, 0);
  EXPECT_NE(Raised([&] { Result r; Encode(enc, r, early, earlyPicture, 0, 0); }).find(Where("KWVideoEncoder", 90)),
            std::string::npos); // no encoder yet
  MemDestroy(early);
  ImgDestroy(earlyPicture);
  Mem* settings = Settings(1, 64, 48, 4);
  EncInit(enc, settings);
  EXPECT_EQ(EncFormat(enc), 1);
  Dec* dec = DecCreate();
  EXPECT_EQ(DecFormat(dec), -1);
  EXPECT_NE(Raised([&] { MaxScaleDown(dec); }).find("No decoder instantiated..."), std::string::npos);
  EXPECT_NE(Raised([&] { ScaleDown(dec); }).find(Where("KWVideoDecoder", 209)), std::string::npos);
  Mem* frame = MemCreate1();
  Mem* result = MemCreate1();
  for (int k = 0; k < 3; ++k) {
    Img* input = Picture(4, 64, 48, k);
    // Starting from -1 proves that the encoder wrote the zeros expected below.
    Result r{-1, -1, -1};
    // The middle frame takes the bool overload and the others the enum one, so both ways of asking
    // for a reference frame are covered.
    if (k == 1)
      EncodeBool(enc, r, frame, input, 100 + k, true);
    else
      Encode(enc, r, frame, input, 100 + k, k == 2 ? 1 : 0);
    EXPECT_EQ(r.key, 0);
    EXPECT_EQ(r.difference, 0);
    EXPECT_EQ(r.reference, k == 0 ? 0 : 1);
    const unsigned char* f = MemPtr(frame);
    uint32_t version, total;
    uint16_t format, quality;
    // The fields are copied out by byte offset, which needs no alignment of the block.
    std::memcpy(&version, f, 4);
    std::memcpy(&total, f + 4, 4);
    std::memcpy(&format, f + 24, 2);
    std::memcpy(&quality, f + 64, 2);
    EXPECT_EQ(version, 1u);
    // The stored total counts the header as well as the payload.
    EXPECT_EQ(int(total), MemSize(frame));
    EXPECT_EQ(format, 1);
    EXPECT_EQ(quality, 4); // the payload's pixel format
    // A null decoder is accepted here because the answer comes from the frame.
    EXPECT_EQ(SegmentFormat(nullptr, frame), 1);
    int w = 0, h = 0;
    Sizes(w, h, frame);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);

    // No DecInit has run yet: the first decode makes the decoder from the frame itself, which is
    // why the format is 1 after the loop and was -1 before it.
    EXPECT_EQ(Decode(dec, result, frame, 4), 1);
    ASSERT_EQ(MemSize(result), 16);
    int64_t stamp;
    uint64_t address;
    std::memcpy(&stamp, MemPtr(result), 8);
    std::memcpy(&address, MemPtr(result) + 8, 8);
    EXPECT_EQ(stamp, 100 + k);
    Img* back = reinterpret_cast<Img*>(static_cast<uintptr_t>(address));
    EXPECT_TRUE(SamePixels(back, input)) << k;
    // The record holds a bare address, so the picture must be destroyed before the next decode
    // overwrites the record and the address is lost.
    ImgDestroy(back);
    ImgDestroy(input);
  }
  EXPECT_EQ(DecFormat(dec), 1);
  // This is the base class's limit of 8, although a RAWIMAGE1 decoder works at scale-down 1.
  EXPECT_EQ(MaxScaleDown(dec), 8);
  // Time going back, a picture of another size: refused with their locations.
  Img* input = Picture(4, 64, 48, 9);
  Result r;
  // The loop ended at time stamp 102, so 90 goes back. The later calls use 200 and 300, which
  // keeps the time check from hiding what they test.
  EXPECT_NE(Raised([&] { Encode(enc, r, frame, input, 90, 0); }).find(Where("KWVideoEncoder", 49)), std::string::npos);
  Img* other = Picture(4, 32, 48, 9);
  EXPECT_NE(Raised([&] { Encode(enc, r, frame, other, 200, 0); }).find(Where("Encoder_RAWIMAGE", 46)), std::string::npos);
  // The decoder: scale-down 0 refused, 4 taken as 1; short frames refused before a field is read.
  EXPECT_NE(Raised([&] { DecInit(dec, frame, 0); }).find(Where("Decoder_RAWIMAGE", 55)), std::string::npos);
  // The return value is the scale-down in effect, not the one asked for.
  EXPECT_EQ(DecInit(dec, frame, 4), 1);
  EXPECT_EQ(ScaleDown(dec), 1);
  // 100 bytes is less than the 112-byte header, so the unset contents of the block do not matter.
  Mem* shortFrame = MemCreate2(100);
  EXPECT_NE(Raised([&] { Decode(dec, result, shortFrame, 4); }).find(Where("FrameHeader", 30)), std::string::npos);
  int w, h;
  EXPECT_NE(Raised([&] { Sizes(w, h, shortFrame); }).find(Where("FrameHeader", 30)), std::string::npos);
  // A gray picture of the stored one, converted on the way out.
  Encode(enc, r, frame, input, 300, 0);
  EXPECT_EQ(Decode(dec, result, frame, 1), 1);
  uint64_t address;
  std::memcpy(&address, MemPtr(result) + 8, 8);
  Img* gray = reinterpret_cast<Img*>(static_cast<uintptr_t>(address));
  EXPECT_EQ(Format(gray), 1);
  EXPECT_EQ(DxP(gray), 64);
  ImgDestroy(gray);

  ImgDestroy(input);
  ImgDestroy(other);
  MemDestroy(shortFrame);
  MemDestroy(frame);
  MemDestroy(result);
  MemDestroy(settings);
  DecDestroy(dec);
  EncDestroy(enc);
  EncDestroy(nullptr);
  DecDestroy(nullptr);
}

// MJPEG1 and STDJPEG frames through the exports; a STDJPEG frame's payload wrapped again by the
// header export decodes to the same picture.
TEST_F(CodecHost, JpegFramesThroughTheExports) {
  for (int format : {0, 3}) {
    Enc* enc = EncCreate();
    Mem* settings = Settings(format, 64, 48);
    EncInit(enc, settings);
    EXPECT_EQ(EncFormat(enc), format);
    Img* input = Picture(2, 64, 48, 9);
    Mem* frame = MemCreate1();
    Result r;
    Encode(enc, r, frame, input, 500, 1);
    Dec* dec = DecCreate();
    // The decoder is set up from the frame before decoding, and the scale-down of 2 is kept for
    // the decodes that follow: 64 x 48 becomes 32 x 24.
    EXPECT_EQ(DecInit(dec, frame, 2), 2);
    EXPECT_EQ(DecFormat(dec), format);
    Mem* result = MemCreate1();
    EXPECT_EQ(Decode(dec, result, frame, 2), 1);
    int64_t stamp;
    uint64_t address;
    std::memcpy(&stamp, MemPtr(result), 8);
    std::memcpy(&address, MemPtr(result) + 8, 8);
    EXPECT_EQ(stamp, 500);
    Img* out = reinterpret_cast<Img*>(static_cast<uintptr_t>(address));
    EXPECT_EQ(DxP(out), 32);
    EXPECT_EQ(DyP(out), 24);
    if (format == 3) {
      Mem* wrapped = MemCreate1();
      // The payload starts after the 112-byte header. Wrapping it again adds a header of the same
      // size, so the two frames are equally long.
      AddHeader(*wrapped, MemPtr(frame) + 112, MemSize(frame) - 112);
      EXPECT_EQ(MemSize(wrapped), MemSize(frame));
      Mem* again = MemCreate1();
      // The wrapped frame carries time stamp 0 after one of 500; unlike the encoder, the decoder
      // accepts a step back in time.
      EXPECT_EQ(Decode(dec, again, wrapped, 2), 1);
      std::memcpy(&address, MemPtr(again) + 8, 8);
      Img* second = reinterpret_cast<Img*>(static_cast<uintptr_t>(address));
      EXPECT_TRUE(SamePixels(out, second));
      ImgDestroy(second);
      MemDestroy(again);
      MemDestroy(wrapped);
    }
    ImgDestroy(out);
    for (Mem* m : {settings, frame, result})
      MemDestroy(m);
    ImgDestroy(input);
    DecDestroy(dec);
    EncDestroy(enc);
  }
}

// The same encoder goes through two refused setups and then a good one, so a failed Init must not
// prevent a later one.
TEST_F(CodecHost, SettingsAndFormats) {
  Enc* enc = EncCreate();
  Mem* noSize = Settings(1, -1, -1);
  EXPECT_NE(Raised([&] { EncInit(enc, noSize); }).find(Where("KWVideoEncoder", 36)), std::string::npos);
  // Every format is made; a difference format still refuses a frame that is not whole blocks.
  Mem* mjpeg = Settings(4, 72, 48);
  EXPECT_NE(Raised([&] { EncInit(enc, mjpeg); }).find("frame dimensions aren't dividable by 16"), std::string::npos);
  // RAWIMAGE1 in the configured pixel format (2 by default), from a YUYV picture.
  Mem* raw = Settings(1, 32, 16);
  EncInit(enc, raw);
  Img* input = Picture(4, 32, 16, 1);
  Mem* frame = MemCreate1();
  Result r;
  Encode(enc, r, frame, input, 1, 0);
  uint16_t quality;
  std::memcpy(&quality, MemPtr(frame) + 64, 2);
  EXPECT_EQ(quality, 2);
  // The 112-byte header, 32 bytes ahead of the pixels and 32 * 16 pixels of four bytes: 112 + 32 +
  // 2048 = 2192.
  EXPECT_EQ(MemSize(frame), 112 + 32 + 32 * 16 * 4);
  // A frame of an unknown format.
  MemPtr(frame)[24] = 9;
  Dec* dec = DecCreate();
  EXPECT_NE(Raised([&] { DecInit(dec, frame, 1); }).find(Where("KWVideoDecoder", 100)), std::string::npos);
  for (Mem* m : {noSize, mjpeg, raw, frame})
    MemDestroy(m);
  ImgDestroy(input);
  DecDestroy(dec);
  EncDestroy(enc);
}

} // namespace

namespace {

// One encoder front end shared by threads: each call holds its lock, so every frame is whole.
TEST(VideoEncoderFrontEnd, SharedByThreads) {
  using namespace NCompress::NKWVideoCodec;
  // The class is used directly here, without the library's exports or the fixture.
  CKWVideoEncoder encoder;
  NBase::CKWData tree;
  tree.AddInteger("video_format", RAWIMAGE1);
  tree.AddInteger("frame_pixel_dx", 32);
  tree.AddInteger("frame_pixel_dy", 16);
  tree.AddInteger("pixel_format", 4);
  std::vector<uint8_t> bytes(size_t(tree.GetBinarySize()));
  NBase::TKWDataBuffer buffer{0, int(bytes.size()), bytes.data()};
  ASSERT_TRUE(tree.SaveToBuffer(buffer));
  NBase::CKWMem settings(int(bytes.size()));
  std::memcpy(settings.GetPtr(0), bytes.data(), bytes.size());
  // Init is finished before a thread starts, so the threads share an encoder that is already set
  // up.
  encoder.Init(&settings);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Picture, output block and result belong to the thread; the encoder and the counter are
      // what the threads share.
      NBase::CKWImage image;
      image.CreateBySizeInPixels(4, 32, 16);
      // The thread's number fills the picture at two bytes a pixel, so a frame mixed up with
      // another thread's can be recognised.
      std::memset(image.GetPtrAs(0, 0), t, size_t(32 * 2 * 16));
      for (int k = 0; k < 50; ++k) {
        NBase::CKWMem frame;
        CKWVideoEncoder::TKWEncodeFrameResult result;
        // The threads run in no fixed order, so rising time stamps could reach the encoder out of
        // order and be refused.
        encoder.EncodeFrame(result, frame, image, 1000, (k & 1) != 0); // equal time stamps pass
        // A good frame is 112 + 32 + 1024 = 1168 bytes long, has this thread's number in its first
        // pixel byte and reports the reference flag that was asked for.
        if (frame.Size() == 112 + 32 + 32 * 2 * 16 && frame.GetPtr(112 + 32)[0] == t && result.reference == (k & 1))
          ++good;
      }
    });
  // Joining comes before the count is read and before the encoder and counter, captured by
  // reference, go out of scope.
  for (auto& th : threads)
    th.join();
  // 4 threads with 50 frames each.
  EXPECT_EQ(good.load(), 200);
}

} // namespace

// The codec exports through the loaded library, as a host calls them, checked against the
// current library's decoders and libjpeg-turbo's own tools (cjpeg writes the pictures the JPEG
// wrap gets, djpeg reads what format 3 carries).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "legacy/lib2x/api/Lib2xHost_test.h"
#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/cdata/cdata_serial.h"
#include "main/lib/base/cdata/token_container.h"
#include "main/lib/base/kwimage.h"
#include "main/lib/base/kwmem.h"
#include "main/lib/codec/codec.h"
#include "main/lib/codec/testing/oldmjpeg_test_encoder.h"

namespace {

struct Image; // the host sees handles only
struct Mem;
struct Encoder;
struct Decoder;

using Bytes = std::vector<uint8_t>;

uint32_t U32(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
int16_t I16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A scratch file of this process (ctest runs tests of one program in parallel processes).
std::string Scratch(const char* name) { return "/tmp/lib2x_codec_" + std::to_string(getpid()) + "_" + name; }

// Returns void because ASSERT_NE needs that. A failed open ends this helper only; the caller
// carries on.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A file that cannot be opened gives empty bytes, which PpmPixels then turns into no pixels.
Bytes ReadFile(const std::string& path) {
  Bytes bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
      bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return bytes;
}

// The RGB pixels of a binary PPM (P6, maxval 255).
Bytes PpmPixels(const Bytes& ppm, int& w, int& h) {
  w = h = 0;
  int maxval = 0, consumed = 0;
  // sscanf needs terminated text, which the pixel data is not, so the first 64 bytes are copied
  // into a string. That is ample for the three numbers.
  const std::string head(ppm.begin(), ppm.begin() + std::min<size_t>(ppm.size(), 64));
  // The %n is not counted in the result, hence 3. For a header of P6, 640 480 and 255 on separate
  // lines, consumed is 14, the single newline follows, and the pixels begin at byte 15.
  if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &w, &h, &maxval, &consumed) != 3 || maxval != 255)
    return {};
  return Bytes(ppm.begin() + consumed + 1, ppm.end());
}

// Needs djpeg on the path. The exit code is checked with EXPECT, as ASSERT cannot be used in a
// function that returns a value; this way the scratch files are removed even after a failure.
Bytes Djpeg(const Bytes& jpeg, int& w, int& h) {
  const std::string in = Scratch("in.jpg"), out = Scratch("out.ppm");
  WriteFile(in, jpeg);
  const int rc = std::system(("djpeg -ppm -outfile " + out + " " + in).c_str());
  EXPECT_EQ(rc, 0);
  Bytes pixels = PpmPixels(ReadFile(out), w, h);
  std::remove(in.c_str());
  std::remove(out.c_str());
  return pixels;
}

// The reverse trip: the pixels get a PPM header and cjpeg compresses them. Its scratch names
// differ from those of Djpeg, so the two do not overwrite each other's files.
Bytes Cjpeg(const Bytes& rgb, int w, int h, int quality) {
  const std::string in = Scratch("in.ppm"), out = Scratch("out.jpg");
  const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  Bytes ppm(head.begin(), head.end());
  ppm.insert(ppm.end(), rgb.begin(), rgb.end());
  WriteFile(in, ppm);
  const int rc = std::system(("cjpeg -quality " + std::to_string(quality) + " -outfile " + out + " " + in).c_str());
  EXPECT_EQ(rc, 0);
  Bytes jpeg = ReadFile(out);
  std::remove(in.c_str());
  std::remove(out.c_str());
  return jpeg;
}

// A picture with edges, gradients and noise (what a camera gives, not a flat test card).
Bytes Scene(int w, int h, int shift) {
  Bytes rgb(static_cast<size_t>(w) * h * 3);
  // A fixed seed gives the same noise on each call, so scenes of one size differ only in where the
  // box stands.
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The unsigned product wraps by definition, which keeps the sequence the same on every
      // platform.
      seed = seed * 1103515245u + 12345u;
      // The top four bits give 0 to 15, so the noise runs from -8 to 7.
      const int noise = static_cast<int>(seed >> 28) - 8;
      // With w 640 and shift 48 the box covers columns 209 to 367; the shift moves it sideways
      // only.
      const bool box = x > w / 4 + shift && x < w / 2 + shift && y > h / 3 && y < 2 * h / 3;
      uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      // Noise can push a gradient below 0 at its dark end, so it is clamped before the cast, which
      // would wrap -8 to 248. Inside the box red and green are flat; only blue keeps the noise and
      // the 16-pixel checks.
      p[0] = static_cast<uint8_t>(std::clamp(box ? 220 : x * 255 / w + noise, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(box ? 40 : y * 255 / h + noise, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(((x / 16 + y / 16) % 2) * 120 + 60 + noise, 0, 255));
    }
  return rgb;
}

// Binds each export by its mangled name and owns the blocks and images that its helpers make.
// Encoders and decoders are not tracked, so a test destroys its own.
class Lib2xCodecHost : public ::testing::Test {
protected:
  // Must stay the first member: the initializers below call lib.Bind in declaration order, and the
  // library has to outlive them.
  lib2xhost::Library lib;
  // The compiler cannot compare the pointer type with the mangled name, so the two must be changed
  // together. In the next binding the final i of the name stands for the int parameter.
  Mem* (*MemCreate)() = lib.Bind<Mem* (*)()>("_ZN3ynq15D_KWMEM_Create1Ev");
  Mem* (*MemCreate2)(int) = lib.Bind<Mem* (*)(int)>("_ZN3ynq15D_KWMEM_Create2Ei");
  void (*MemDestroy)(Mem*) = lib.Bind<void (*)(Mem*)>("_ZN3ynq15D_KWMEM_DestroyEPNS_6CKWMemE");
  uint8_t* (*MemPtr)(Mem*) = lib.Bind<uint8_t* (*)(Mem*)>("_ZN3ynq14D_KWMEM_GetPtrEPNS_6CKWMemE");
  int (*MemSize)(Mem*) = lib.Bind<int (*)(Mem*)>("_ZN3ynq15D_KWMEM_GetSizeEPNS_6CKWMemE");
  Image* (*ImageCreate)(int, int, int) = lib.Bind<Image* (*)(int, int, int)>("_ZN3ynq30D_KWIMAGE_CreateBySizeInPixelsEiii");
  Image* (*ImageEmpty)() = lib.Bind<Image* (*)()>("_ZN3ynq16D_KWIMAGE_CreateEv");
  void (*ImageDestroy)(Image*) = lib.Bind<void (*)(Image*)>("_ZN3ynq17D_KWIMAGE_DestroyEPNS_8CKWImageE");
  uint8_t* (*Row)(Image*, int) = lib.Bind<uint8_t* (*)(Image*, int)>("_ZN3ynq26D_KWIMAGE_GetPtrOfPixelRowEPNS_8CKWImageEi");
  int (*Format)(Image*) = lib.Bind<int (*)(Image*)>("_ZN3ynq24D_KWIMAGE_GetPixelFormatEPNS_8CKWImageE");
  int (*Width)(Image*) = lib.Bind<int (*)(Image*)>("_ZN3ynq23D_KWIMAGE_GetDxInPixelsEPNS_8CKWImageE");
  int (*Height)(Image*) = lib.Bind<int (*)(Image*)>("_ZN3ynq23D_KWIMAGE_GetDyInPixelsEPNS_8CKWImageE");

  Encoder* (*EncoderCreate)(int) = lib.Bind<Encoder* (*)(int)>("_ZN3ynq16D_ENCODER_CreateEi");
  Decoder* (*DecoderCreate)(int) = lib.Bind<Decoder* (*)(int)>("_ZN3ynq16D_DECODER_CreateEi");
  void (*EncoderConfig)(Encoder*, Mem*) = lib.Bind<void (*)(Encoder*, Mem*)>("_ZN3ynq16D_ENCODER_ConfigEPNS_17CVideoEncoderBaseEPNS_6CKWMemE");
  void (*DecoderConfig)(Decoder*, Mem*) = lib.Bind<void (*)(Decoder*, Mem*)>("_ZN3ynq16D_DECODER_ConfigEPNS_17CVideoDecoderBaseEPNS_6CKWMemE");
  // The R in the mangled name marks a reference: the export changes the caller's own pointer.
  void (*EncoderDestroy)(Encoder*&) = lib.Bind<void (*)(Encoder*&)>("_ZN3ynq17D_ENCODER_DestroyERPNS_17CVideoEncoderBaseE");
  void (*DecoderDestroy)(Decoder*&) = lib.Bind<void (*)(Decoder*&)>("_ZN3ynq17D_DECODER_DestroyERPNS_17CVideoDecoderBaseE");
  void (*Encode)(Encoder*, Mem*, Image*, int) =
      lib.Bind<void (*)(Encoder*, Mem*, Image*, int)>("_ZN3ynq17D_ENCODER_ProcessEPNS_17CVideoEncoderBaseEPNS_6CKWMemEPNS_8CKWImageEi");
  void (*Decode)(Decoder*&, Image*, void*, int) =
      lib.Bind<void (*)(Decoder*&, Image*, void*, int)>("_ZN3ynq17D_DECODER_ProcessERPNS_17CVideoDecoderBaseEPNS_8CKWImageEPvi");
  void (*SetBase)(Decoder*, Image*) = lib.Bind<void (*)(Decoder*, Image*)>("_ZN3ynq22D_DECODER_SetBaseImageEPNS_17CVideoDecoderBaseEPNS_8CKWImageE");
  int (*VideoFormat)(Mem*) = lib.Bind<int (*)(Mem*)>("_ZN3ynq16D_GetVideoFormatEPNS_6CKWMemE");
  // The four frame information exports share one name and differ only in their parameter codes.
  // Here Ri and five S2_ are the six int outputs; the form without the base flag has one S2_ less.
  void (*FrameInfo)(Mem*, int&, int&, int&, int&, int&, int&, Mem*) =
      lib.Bind<void (*)(Mem*, int&, int&, int&, int&, int&, int&, Mem*)>("_ZN3ynq14D_GetFrameInfoEPNS_6CKWMemERiS2_S2_S2_S2_S2_S1_");
  void (*FrameInfoNoBase)(Mem*, int&, int&, int&, int&, int&, Mem*) =
      lib.Bind<void (*)(Mem*, int&, int&, int&, int&, int&, Mem*)>("_ZN3ynq14D_GetFrameInfoEPNS_6CKWMemERiS2_S2_S2_S2_S1_");
  void (*FrameInfoAt)(void*, int, int&, int&, int&, int&, int&, int&, void*&, int&) =
      lib.Bind<void (*)(void*, int, int&, int&, int&, int&, int&, int&, void*&, int&)>(
          "_ZN3ynq14D_GetFrameInfoEPviRiS1_S1_S1_S1_S1_RS0_S1_");
  void (*FrameInfoAtNoBase)(void*, int, int&, int&, int&, int&, int&, void*&, int&) =
      lib.Bind<void (*)(void*, int, int&, int&, int&, int&, int&, void*&, int&)>("_ZN3ynq14D_GetFrameInfoEPviRiS1_S1_S1_S1_RS0_S1_");
  int (*LayerCount)(Mem*) = lib.Bind<int (*)(Mem*)>("_ZN3ynq15D_GetLayerCountEPNS_6CKWMemE");
  void (*LayerSizes)(Mem*, int*) = lib.Bind<void (*)(Mem*, int*)>("_ZN3ynq15D_GetLayerSizesEPNS_6CKWMemEPi");
  int (*Decompose)(Mem*, Mem**) = lib.Bind<int (*)(Mem*, Mem**)>("_ZN3ynq19D_DecomposeToLayersEPNS_6CKWMemEPS1_");
  void (*Compose)(Mem*, Mem**, int) = lib.Bind<void (*)(Mem*, Mem**, int)>("_ZN3ynq19D_ComposeFromLayersEPNS_6CKWMemEPS1_i");
  void (*WrapJpeg)(Mem*, uint8_t*, int) = lib.Bind<void (*)(Mem*, uint8_t*, int)>("_ZN3ynq27D_Add_Header_to_JPEG_streamEPNS_6CKWMemEPhi");

  // The body runs before the members are destroyed, so the library is still there to free what it
  // allocated.
  ~Lib2xCodecHost() override {
    for (Mem* m : blocks_)
      MemDestroy(m);
    for (Image* i : images_)
      ImageDestroy(i);
  }

  // Copies the bytes into a block that the fixture frees. Without bytes it makes an empty block,
  // ready as an output, and skips the copy.
  Mem* Block(const Bytes& bytes = {}) {
    Mem* m = bytes.empty() ? MemCreate() : MemCreate2(static_cast<int>(bytes.size()));
    if (!bytes.empty())
      std::memcpy(MemPtr(m), bytes.data(), bytes.size());
    blocks_.push_back(m);
    return m;
  }
  // A configuration block: the data-tree stream both libraries read.
  Mem* Config(const kwlib::CData& tree) {
    (void)kwlib::GetCDataReadBudget(); // links the serial form's unit (declared weak elsewhere)
    // The stream's size is asked for first, because the writer gets only a pointer and no length.
    Bytes stream(static_cast<size_t>(kwlib::CDataSerialSize(tree)));
    kwlib::CDataSerialWrite(tree, reinterpret_cast<char*>(stream.data()));
    return Block(stream);
  }
  // A decoder of the format that writes RGB pictures.
  Decoder* RgbDecoder(int format) {
    // The caller destroys the decoder. The configuration block made here stays alive until the
    // test ends.
    Decoder* decoder = DecoderCreate(format);
    DecoderConfig(decoder, Config(RgbOutput()));
    return decoder;
  }
  static kwlib::CData RgbOutput() {
    kwlib::CData tree;
    // Format 2 is what PackedRgb and CurrentDecode expect of a decoded picture.
    tree.Add(kwlib::tk::PixelFormat, int32_t{2});
    // Blue, green, red in memory, as the RGB image's samples are (the decoders' default is the
    // JPEG's own red-first order).
    tree.Add(kwlib::tk::SwapRGB, true);
    return tree;
  }
  static kwlib::CData Size(int w, int h) {
    kwlib::CData tree;
    tree.Add(kwlib::tk::Width, int32_t{w});
    tree.Add(kwlib::tk::Height, int32_t{h});
    return tree;
  }
  // Takes the picture size in the configuration, before the first frame. The caller destroys the
  // encoder.
  Encoder* SizedEncoder(int format, int w, int h) {
    Encoder* encoder = EncoderCreate(format);
    EncoderConfig(encoder, Config(Size(w, h)));
    return encoder;
  }
  // An empty block gives empty bytes without its pointer being used.
  Bytes BytesOf(Mem* m) { return MemSize(m) > 0 ? Bytes(MemPtr(m), MemPtr(m) + MemSize(m)) : Bytes{}; }
  Image* NewImage() {
    // Registered as it is made, so the image is freed even when an assertion ends the test early.
    images_.push_back(ImageEmpty());
    return images_.back();
  }
  // An RGB image (format 2, four bytes a pixel) of the packed picture.
  Image* RgbImage(const Bytes& rgb, int w, int h) {
    Image* image = ImageCreate(2, w, h);
    images_.push_back(image);
    for (int y = 0; y < h; ++y) {
      // Rows are asked for one by one, so nothing is assumed about the stride or the order of rows
      // in memory.
      uint8_t* row = Row(image, y);
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        // Red, green, blue 10, 20, 30 become the bytes 30, 20, 10, 0. PackedRgb undoes the swap,
        // so pictures can be compared in one order.
        row[4 * x] = p[2], row[4 * x + 1] = p[1], row[4 * x + 2] = p[0], row[4 * x + 3] = 0;
      }
    }
    return image;
  }
  // A decoded RGB image's pixels, packed R, G, B.
  Bytes PackedRgb(Image* image) {
    EXPECT_EQ(Format(image), 2);
    Bytes out;
    // Four bytes a pixel are read on the strength of the format check above; the fourth byte is
    // dropped.
    for (int y = 0; y < Height(image); ++y) {
      const uint8_t* row = Row(image, y);
      for (int x = 0; x < Width(image); ++x)
        out.insert(out.end(), {row[4 * x + 2], row[4 * x + 1], row[4 * x]});
    }
    return out;
  }

  // The destructor destroys each entry once, so a handle stored here must not be destroyed by the
  // test or stored twice.
  std::vector<Mem*> blocks_;
  std::vector<Image*> images_;
};

// The current library's decoder on the same bytes.
Bytes CurrentDecode(kwlib::CVideoDecoderBase& decoder, const Bytes& frame) {
  // The decoder is passed in rather than made here, so that one object can follow a sequence of
  // frames and keep what it carries from one to the next.
  kwlib::CKWMem copy(static_cast<int>(frame.size()));
  std::memcpy(copy.GetPtr(), frame.data(), frame.size());
  kwlib::CKWImage image;
  decoder.Process(image, copy);
  EXPECT_EQ(image.GetPixelFormat(), 2);
  Bytes out;
  for (int y = 0; y < image.GetDyInPixels(); ++y) {
    const uint8_t* row = image.GetPtrAs<uint8_t>(0, y);
    for (int x = 0; x < image.GetDxInPixels(); ++x)
      out.insert(out.end(), {row[4 * x + 2], row[4 * x + 1], row[4 * x]});
  }
  return out;
}

int MaxDifference(const Bytes& a, const Bytes& b) {
  // Bytes differ by 255 at most, so 256 for unequal sizes fails whatever limit the caller sets
  // below that.
  if (a.size() != b.size())
    return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  return worst;
}

// Formats 3 and 7 encoded through the exports decode to the current library's pixels, through
// the exports, through the current decoder, and (format 3) through djpeg on the JPEG at 112.
TEST_F(Lib2xCodecHost, EncodedFramesDecodeAlikeInBothLibrariesAndInDjpeg) {
  for (const auto& [w, h] : {std::pair{640, 480}, std::pair{704, 576}})
    for (int format : {3, 7}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " format " + std::to_string(format));
      // The encoders and decoders are made outside the step loop: each serves three frames in a
      // row, so state carried between frames is tested too.
      Encoder* encoder = SizedEncoder(format, w, h);
      ASSERT_NE(encoder, nullptr);
      std::unique_ptr<kwlib::CVideoEncoderBase> current(kwlib::CreateEncoder(format));
      current->Configure(Size(w, h));
      std::unique_ptr<kwlib::CVideoDecoderBase> currentDecoder(kwlib::CreateDecoder(format));
      currentDecoder->Configure(RgbOutput());
      Decoder* slot = RgbDecoder(format);
      for (int step = 0; step < 3; ++step) {
        // The box stands at shifts 0, 24 and 48, so the later frames have real movement.
        const Bytes scene = Scene(w, h, 24 * step);
        Mem* frame = Block();
        // Only the first step asks for a key frame. RgbImage also leaves the picture at the end of
        // images_, where the copy below finds it.
        Encode(encoder, frame, RgbImage(scene, w, h), step == 0);
        Bytes bytes = BytesOf(frame);
        // Fatal, because the header reads and the cut at 112 below would otherwise run past the
        // end.
        ASSERT_GE(bytes.size(), 112u);
        EXPECT_EQ(I16(&bytes[24]), format);
        EXPECT_EQ(U32(&bytes[16]), 0u); // time stamp 0
        EXPECT_EQ(U32(&bytes[32]), static_cast<uint32_t>(w));

        // The current library's encoder makes the same frame from the same picture.
        kwlib::CKWImage picture;
        picture.CreateBySizeInPixels(2, w, h);
        // images_.back() is still the encoder's input here; NewImage must therefore come after
        // this copy. Whole rows are copied, the unused fourth byte included, so both encoders get
        // equal input.
        for (int y = 0; y < h; ++y)
          std::memcpy(picture.GetPtrAs<uint8_t>(0, y), Row(images_.back(), y), static_cast<size_t>(w) * 4);
        kwlib::CKWMem made;
        kwlib::CVideoEncodeOptions options;
        options.forceKeyFrame = step == 0;
        current->Encode(made, picture, options);
        // Byte for byte, so header fields are compared as well as the compressed data.
        EXPECT_EQ(Bytes(made.GetPtr(), made.GetPtr() + made.GetSize()), bytes);

        Image* decoded = NewImage();
        Decode(slot, decoded, bytes.data(), static_cast<int>(bytes.size()));
        ASSERT_NE(slot, nullptr);
        ASSERT_EQ(Width(decoded), w);
        const Bytes ours = PackedRgb(decoded);
        EXPECT_EQ(ours, CurrentDecode(*currentDecoder, bytes));
        // Close to the picture that went in (a quality check, not only agreement).
        long long error = 0;
        // Mean absolute error per sample. At 640x480 there are 921600 samples, so the sum has to
        // stay below 7372800.
        for (size_t i = 0; i < ours.size(); ++i)
          error += std::abs(int{ours[i]} - int{scene[i]});
        EXPECT_LT(static_cast<double>(error) / static_cast<double>(ours.size()), 8.0);
        if (format == 3) {
          int dw = 0, dh = 0;
          // From 112 on a format 3 frame is an ordinary JPEG stream, which djpeg can read without
          // the header.
          const Bytes reference = Djpeg(Bytes(bytes.begin() + 112, bytes.end()), dw, dh);
          ASSERT_EQ(dw, w);
          ASSERT_EQ(dh, h);
          // JPEG decoders may round differently, so 2 levels are allowed here, while both
          // libraries must agree exactly.
          EXPECT_LE(MaxDifference(ours, reference), 2);
        }
      }
      EncoderDestroy(encoder);
      EXPECT_EQ(encoder, nullptr);
      DecoderDestroy(slot);
      EXPECT_EQ(slot, nullptr);
    }
}

// The current library's old-format test frames (0 and 4, layered) decode alike through the
// exports, and their layers split and join back to the frame byte for byte.
TEST_F(Lib2xCodecHost, OldFramesDecodeAlikeAndTheirLayersSplitAndJoin) {
  const kwlib::oldtest::Picture old = kwlib::oldtest::MakeTestPicture(64, 32);
  // One payload serves both formats, so the two rounds differ only in the format given to
  // MakeOldFrame.
  const Bytes payload = kwlib::oldtest::EncodeOldMJPEG(old, kwlib::oldtest::EncodeOptions{}).payload;
  for (int format : {0, 4}) {
    SCOPED_TRACE(format);
    const kwlib::CKWMem made = kwlib::oldtest::MakeOldFrame(format, 64, 32, payload);
    const Bytes bytes(made.GetPtr(), made.GetPtr() + made.GetSize());
    Decoder* slot = RgbDecoder(format);
    Image* decoded = NewImage();
    // The export takes a plain void pointer, so the const has to be cast away.
    Decode(slot, decoded, const_cast<uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    std::unique_ptr<kwlib::CVideoDecoderBase> current(kwlib::CreateDecoder(format));
    current->Configure(RgbOutput());
    EXPECT_EQ(PackedRgb(decoded), CurrentDecode(*current, bytes));
    DecoderDestroy(slot);

    Mem* frame = Block(bytes);
    EXPECT_EQ(VideoFormat(frame), format);
    ASSERT_EQ(LayerCount(frame), 4);
    int sizes[4] = {};
    LayerSizes(frame, sizes);
    Mem* layers[4] = {};
    ASSERT_EQ(Decompose(frame, layers), 4);
    // The layers were allocated by the library and belong to the caller, so each goes to blocks_
    // to be freed. Each is a frame of its own with at least a 112-byte header and the format of
    // the whole.
    for (int i = 0; i < 4; ++i) {
      blocks_.push_back(layers[i]);
      EXPECT_GE(MemSize(layers[i]), 112);
      EXPECT_EQ(VideoFormat(layers[i]), format);
    }
    EXPECT_GT(sizes[0], 0);
    Mem* joined = Block();
    // All four layers are needed to get the original bytes back.
    Compose(joined, layers, 4);
    EXPECT_EQ(BytesOf(joined), bytes);
  }
  // An unlayered frame has no layers, and its layer array is left as it was.
  Bytes plain(200, 0);
  // 200 bytes pass the header length check, so format 3 alone decides the outcome.
  plain[24] = 3;
  Mem* frame = Block(plain);
  EXPECT_EQ(LayerCount(frame), 0);
  // The value 1 is a marker that is compared and never followed. The array stays out of blocks_,
  // or the destructor would try to free it.
  Mem* untouched[4] = {reinterpret_cast<Mem*>(1), nullptr, nullptr, nullptr};
  EXPECT_EQ(Decompose(frame, untouched), 0);
  EXPECT_EQ(untouched[0], reinterpret_cast<Mem*>(1));
  int sizes[4] = {7, 7, 7, 7};
  LayerSizes(frame, sizes);
  EXPECT_EQ(sizes[0], 7);
}

TEST_F(Lib2xCodecHost, FactoriesAndTheDecoderSlot) {
  // A number without a codec gives null instead of a raised failure.
  EXPECT_EQ(EncoderCreate(5), nullptr);
  EXPECT_EQ(DecoderCreate(1), nullptr);
  Decoder* old = DecoderCreate(4);
  EXPECT_NE(old, nullptr);
  DecoderDestroy(old);
  EXPECT_EQ(old, nullptr);
  Decoder* none = nullptr;
  DecoderDestroy(none); // null is ignored

  // A slot follows the frames' formats: 3 makes a decoder, 3 keeps it, 7 replaces it.
  const Bytes scene = Scene(64, 48, 0);
  Bytes frames[2];
  for (int i = 0; i < 2; ++i) {
    Encoder* encoder = SizedEncoder(i == 0 ? 3 : 7, 64, 48);
    Mem* frame = Block();
    // Both are key frames, so each can be decoded by a decoder that has seen nothing before.
    Encode(encoder, frame, RgbImage(scene, 64, 48), 1);
    frames[i] = BytesOf(frame);
    EncoderDestroy(encoder);
  }
  // A null slot is valid input: the first decoded frame fills it.
  Decoder* slot = nullptr;
  Image* image = NewImage();
  Decode(slot, image, frames[0].data(), static_cast<int>(frames[0].size()));
  Decoder* first = slot;
  ASSERT_NE(first, nullptr);
  SetBase(first, image); // format 3: nothing happens
  SetBase(nullptr, image);
  Decode(slot, image, frames[0].data(), static_cast<int>(frames[0].size()));
  EXPECT_EQ(slot, first);
  Decode(slot, image, frames[1].data(), static_cast<int>(frames[1].size()));
  // Only checked against null: the new decoder may get the address of the freed one, so a
  // comparison with first would prove nothing. From here on first must not be used.
  EXPECT_NE(slot, nullptr);
  Decoder* seventh = slot;
  SetBase(seventh, image);

  // Format 9: logged, the slot keeps its decoder, nothing decoded.
  Bytes unknown = frames[0];
  // The high byte at 25 is already 0, so the format reads as 9.
  unknown[24] = 9;
  // The message goes to standard output in this process, so the capture must start before the call
  // and end right after it.
  testing::internal::CaptureStdout();
  Decode(slot, image, unknown.data(), static_cast<int>(unknown.size()));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("DecodeFrame: invalid video format: (9)"), std::string::npos) << log;
  EXPECT_EQ(slot, seventh);
  DecoderDestroy(slot);

  // Frames shorter than their header are refused, not read past their end.
  Decoder* fresh = nullptr;
  // 111 is one byte short of the header. The buffer itself is whole; only the length given
  // decides.
  EXPECT_TRUE(lib2xhost::Is(lib.Raised([&] { Decode(fresh, image, frames[0].data(), 111); }), "Invalid range"));
  EXPECT_EQ(fresh, nullptr);
  EXPECT_TRUE(lib2xhost::Is(lib.Raised([&] { Decode(fresh, image, frames[0].data(), -1); }), "Invalid range"));
  // 300 bytes hold the whole header, so the length check passes and the failure comes from the
  // decoding. Its text is left open; an empty string would mean that nothing was raised.
  Bytes cut(frames[0].begin(), frames[0].begin() + 300);
  EXPECT_NE(lib.Raised([&] { Decode(fresh, image, cut.data(), static_cast<int>(cut.size())); }), "");
  // The slot may hold a decoder even though the frame failed. If it is still null, this does
  // nothing.
  DecoderDestroy(fresh);
}

TEST_F(Lib2xCodecHost, FrameInformationReadsItsFixedOffsets) {
  Bytes frame(1000, 0);
  PutU32(&frame[32], 640);
  PutU32(&frame[36], 480);
  PutU32(&frame[8], 112);
  frame[28] = 5;
  // The last column is the expected base flag; the others are written into the header.
  struct Case {
    int16_t format, difference;
    uint32_t at72;
    int base;
  };
  // Format 7 with flag 1 turns a stored 0 into 1 and keeps 5. Format 3 ignores offset 72, so the 9
  // there has no effect and the base equals the difference flag.
  for (const Case& c : {Case{7, 1, 0, 1}, Case{7, 1, 5, 5}, Case{7, 0, 0, 0}, Case{3, 0, 9, 0}, Case{3, 1, 0, 1}}) {
    frame[24] = static_cast<uint8_t>(c.format);
    frame[26] = static_cast<uint8_t>(c.difference);
    PutU32(&frame[72], c.at72);
    Mem* block = Block(frame);
    Mem* payload = Block();
    // The base starts at -1, a value no case expects, so an output left unwritten shows.
    int w = 0, h = 0, format = 0, difference = 0, word28 = 0, base = -1;
    FrameInfo(block, w, h, format, difference, word28, base, payload);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(format, c.format);
    EXPECT_EQ(difference, c.difference);
    EXPECT_EQ(word28, 5);
    EXPECT_EQ(base, c.base) << c.format << " " << c.difference << " " << c.at72;
    // The payload starts at 64 even though the header says 112.
    EXPECT_EQ(MemSize(payload), 936);
    // Equal addresses prove that the payload is a window on the frame's block, not a copy.
    EXPECT_EQ(MemPtr(payload), MemPtr(block) + 64);
    void* at = nullptr;
    int length = 0;
    FrameInfoAt(frame.data(), 1000, w, h, format, difference, word28, base, at, length);
    EXPECT_EQ(at, frame.data() + 64);
    EXPECT_EQ(length, 936);
    EXPECT_EQ(base, c.base);
    FrameInfoAtNoBase(frame.data(), 1000, w, h, format, difference, word28, at, length);
    EXPECT_EQ(length, 936);
    // A null payload is allowed: the fields are read and no window is made.
    FrameInfoNoBase(block, w, h, format, difference, word28, nullptr);
  }
  // A null frame writes nothing; a frame shorter than its header is refused.
  int w = -7, h = 0, format = 0, difference = 0, word28 = 0, base = 0;
  FrameInfo(nullptr, w, h, format, difference, word28, base, nullptr);
  EXPECT_EQ(w, -7);
  // 100 bytes would cover the fields read, up to offset 76, but the rule is the whole 112-byte
  // header.
  Mem* shortFrame = Block(Bytes(100, 0));
  EXPECT_TRUE(lib2xhost::Is(lib.Raised([&] { FrameInfo(shortFrame, w, h, format, difference, word28, base, nullptr); }),
                            "Invalid range"));
  void* at = nullptr;
  int length = 0;
  // 63 is also below the payload's start, where the length minus 64 would be negative.
  EXPECT_TRUE(lib2xhost::Is(lib.Raised([&] { FrameInfoAt(frame.data(), 63, w, h, format, difference, word28, base, at, length); }),
                            "Invalid range"));
}

// A plain JPEG from cjpeg wrapped as a format-3 frame: the header's fixed fields, and the frame
// decodes through the exports to djpeg's pixels of the same picture.
TEST_F(Lib2xCodecHost, TheJpegWrapMakesAFrameThatDecodesToDjpegsPixels) {
  const Bytes jpeg = Cjpeg(Scene(640, 480, 0), 640, 480, 80);
  // Stops here if cjpeg gave nothing, since the cut to 40 bytes below relies on a real file.
  ASSERT_GT(jpeg.size(), 1000u);
  Mem* frame = Block(Bytes(17, 0xAB)); // whatever the block held before goes
  WrapJpeg(frame, const_cast<uint8_t*>(jpeg.data()), static_cast<int>(jpeg.size()));
  const Bytes bytes = BytesOf(frame);
  ASSERT_EQ(bytes.size(), jpeg.size() + 112);
  EXPECT_EQ(U32(&bytes[0]), 2u);
  EXPECT_EQ(U32(&bytes[4]), bytes.size());
  EXPECT_EQ(U32(&bytes[8]), 112u);
  EXPECT_EQ(U32(&bytes[16]), 0u);
  EXPECT_EQ(I16(&bytes[24]), 3);
  EXPECT_EQ(I16(&bytes[26]), 0);
  // This and the next check read the two halves of one 32-bit field, 0x10000.
  EXPECT_EQ(I16(&bytes[28]), 0);
  EXPECT_EQ(I16(&bytes[30]), 1);
  EXPECT_EQ(U32(&bytes[32]), 640u);
  EXPECT_EQ(U32(&bytes[36]), 480u);
  EXPECT_EQ(I16(&bytes[64]), 0);
  EXPECT_EQ(Bytes(bytes.begin() + 112, bytes.end()), jpeg);

  Decoder* slot = RgbDecoder(3);
  Image* decoded = NewImage();
  Decode(slot, decoded, const_cast<uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  int w = 0, h = 0;
  // djpeg gets the bare JPEG and the export the wrapped one, so a header that upset the decoding
  // would show in the pixels.
  const Bytes reference = Djpeg(jpeg, w, h);
  EXPECT_LE(MaxDifference(PackedRgb(decoded), reference), 2);
  DecoderDestroy(slot);

  // A JPEG the reader cannot read is the foreign failure; a length below 1 the range.
  Bytes junk(600, 0x5A);
  EXPECT_EQ(lib.Raised([&] { WrapJpeg(frame, junk.data(), static_cast<int>(junk.size())); }), "External or C++ exception\n");
  // A real JPEG start that ends before the picture size is reached, unlike the junk, which is no
  // JPEG from its first byte.
  Bytes cut(jpeg.begin(), jpeg.begin() + 40);
  EXPECT_EQ(lib.Raised([&] { WrapJpeg(frame, cut.data(), static_cast<int>(cut.size())); }), "External or C++ exception\n");
  // The length is checked before the bytes are read, so the same junk now gives the range failure.
  EXPECT_TRUE(lib2xhost::Is(lib.Raised([&] { WrapJpeg(frame, junk.data(), 0); }), "Invalid range"));
}

} // namespace

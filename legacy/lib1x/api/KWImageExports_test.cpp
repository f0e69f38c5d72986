// The image, serial-form, coordinate and scale-down exports as a host binds them: by decorated name.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "legacy/lib1x/api/Lib1xHost_test.h"
#include "legacy/lib1x/base/Runtime.h"

namespace {

// Two incomplete types keep the tests away from object internals and make passing a memory handle
// as an image a compile error.
struct Img; // the host sees handles only
struct Mem;

// Must match the report's layout character for character, because the tests search for this text
// inside the raised report.
std::string Where(const char* file, int line) {
  return std::string("  File : ") + file + "\n  Line : " + std::to_string(line) + "\n";
}

// Binds the exports once per test and supplies the helpers for failures and pixel patterns. The
// decorated name is only a string, so the compiler cannot compare it with the pointer type beside
// it: change both together.
class Lib1xImageHost : public ::testing::Test {
protected:
  // Must stay the first member: members are initialized in declaration order, and the pointers
  // below are bound through it.
  lib1xhost::Library lib;
  template <class F>
  F B(const char* name) { return lib.Bind<F>(name); }

  void (*Free)(void*) = B<void (*)(void*)>("_Z9Free_HostPv");
  Mem* (*MemCreate2)(int) = B<Mem* (*)(int)>("_ZN5NBase6CKWMem12Create2_HostEi");
  Mem* (*MemCreate1)() = B<Mem* (*)()>("_ZN5NBase6CKWMem12Create1_HostEv");
  void (*MemDestroy)(Mem*) = B<void (*)(Mem*)>("_ZN5NBase6CKWMem12Destroy_HostEPS0_");
  unsigned char* (*MemPtr)(Mem*) = B<unsigned char* (*)(Mem*)>("_ZN5NBase6CKWMem11GetPtr_HostEPS0_");
  int (*MemSize)(const Mem*) = B<int (*)(const Mem*)>("_ZN5NBase6CKWMem12GetSize_HostEPKS0_");
  bool (*MemReplaced)(const Mem*) = B<bool (*)(const Mem*)>("_ZN5NBase15IsReplaced_HostEPKNS_6CKWMemE");

  int (*PixelX)(int, int) = B<int (*)(int, int)>("_ZN5NBase24GetPixelXByVirtualX_HostEii");
  int (*PixelY)(int, int) = B<int (*)(int, int)>("_ZN5NBase24GetPixelYByVirtualY_HostEii");
  int (*VirtualX)(int, int) = B<int (*)(int, int)>("_ZN5NBase24GetVirtualXByPixelX_HostEii");
  int (*VirtualY)(int, int) = B<int (*)(int, int)>("_ZN5NBase24GetVirtualYByPixelY_HostEii");
  int (*ScaleSizes)(int, int, int) = B<int (*)(int, int, int)>("_ZN5NBase10NScaleDown25GetScaleDown_ByPixel_HostEiii");
  // The three scale-down exports share one name and differ only in the decorated parameter list,
  // so the ending of the string selects the form.
  int (*ScaleImage)(int, const Img*) =
      B<int (*)(int, const Img*)>("_ZN5NBase10NScaleDown25GetScaleDown_ByPixel_HostEiPKNS_8CKWImageE");
  int (*ScaleFormat)(int, int, int, int) =
      B<int (*)(int, int, int, int)>("_ZN5NBase10NScaleDown25GetScaleDown_ByPixel_HostEiNS_14TKWPixelFormatEii");

  Img* (*Create)() = B<Img* (*)()>("_ZN5NBase8CKWImage11Create_HostEv");
  void (*Destroy)(Img*) = B<void (*)(Img*)>("_ZN5NBase8CKWImage12Destroy_HostEPS0_");
  bool (*IsAssigned)(Img*) = B<bool (*)(Img*)>("_ZN5NBase8CKWImage15IsAssigned_HostEPS0_");
  void (*FreeImage)(Img*) = B<void (*)(Img*)>("_ZN5NBase8CKWImage9FreeImageEPS0_");
  void (*Assign)(Img*, Img*) = B<void (*)(Img*, Img*)>("_ZN5NBase8CKWImage11Assign_HostEPS0_S1_");
  // The format is an enum in the library but an int here, which lets the tests send values outside
  // it, such as 9.
  Img* (*BySamples)(int, int, int) = B<Img* (*)(int, int, int)>("_ZN5NBase26CreateBySizeInSamples_HostENS_14TKWPixelFormatEii");
  Img* (*ByPixels)(int, int, int) = B<Img* (*)(int, int, int)>("_ZN5NBase25CreateBySizeInPixels_HostENS_14TKWPixelFormatEii");
  void (*SetFormat)(Img*, int) = B<void (*)(Img*, int)>("_ZN5NBase8CKWImage19SetPixelFormat_HostEPS0_i");
  int (*Format)(const Img*) = B<int (*)(const Img*)>("_ZN5NBase8CKWImage19GetPixelFormat_HostEPKS0_");
  int (*DxS)(const Img*) = B<int (*)(const Img*)>("_ZN5NBase8CKWImage19GetDxInSamples_HostEPKS0_");
  int (*DyS)(const Img*) = B<int (*)(const Img*)>("_ZN5NBase8CKWImage19GetDyInSamples_HostEPKS0_");
  int (*DxP)(const Img*) = B<int (*)(const Img*)>("_ZN5NBase8CKWImage18GetDxInPixels_HostEPKS0_");
  int (*DyP)(const Img*) = B<int (*)(const Img*)>("_ZN5NBase8CKWImage18GetDyInPixels_HostEPKS0_");
  int (*SampleDx)(const Img*) = B<int (*)(const Img*)>("_ZN5NBase8CKWImage16GetSampleDx_HostEPKS0_");
  int (*SampleDy)(const Img*) = B<int (*)(const Img*)>("_ZN5NBase8CKWImage16GetSampleDy_HostEPKS0_");
  int (*SampleSize)(const Img*) = B<int (*)(const Img*)>("_ZN5NBase8CKWImage18GetSampleSize_HostEPKS0_");
  int (*Scanline)(const Img*) = B<int (*)(const Img*)>("_ZN5NBase8CKWImage20GetScanlineSize_HostEPKS0_");
  int (*RowSize)(const Img*) = B<int (*)(const Img*)>("_ZN5NBase8CKWImage15GetRowSize_HostEPKS0_");
  unsigned char* (*Ptr)(Img*) = B<unsigned char* (*)(Img*)>("_ZN5NBase8CKWImage11GetPtr_HostEPS0_");
  unsigned char* (*SampleRow)(Img*, int) = B<unsigned char* (*)(Img*, int)>("_ZN5NBase8CKWImage22GetPtrOfSampleRow_HostEPS0_i");
  unsigned char* (*PixelRow)(Img*, int) = B<unsigned char* (*)(Img*, int)>("_ZN5NBase8CKWImage21GetPtrOfPixelRow_HostEPS0_i");
  int (*RefCount)(Img*) = B<int (*)(Img*)>("_ZN5NBase8CKWImage16GetRefCount_HostEPS0_");
  void (*Save)(const Img*, Mem*) = B<void (*)(const Img*, Mem*)>("_ZN5NBase8CKWImage16SaveToKWMem_HostEPKS0_PNS_6CKWMemE");
  void (*Load)(Img*, Mem*) = B<void (*)(Img*, Mem*)>("_ZN5NBase8CKWImage18LoadFromKWMem_HostEPS0_PNS_6CKWMemE");

  template <class F>
  std::string Raised(F&& call) {
    // Free goes along because a raised text belongs to its receiver.
    return lib1xhost::RaisedByLibrary(Free, call);
  }
  // A library exception that passes through unconverted: its location.
  template <class F>
  std::string Unconverted(F&& call) {
    // Used for the scale-down exports, whose failures arrive as C++ objects instead of host codes.
    // The catch relies on the library and the test agreeing on one EException type; an exception
    // of another type leaves the helper and fails the test.
    try {
      call();
    } catch (const NBase::EException& e) {
      return Where(e.Location().file, e.Location().line);
    }
    return "";
  }

  // Rows of distinct bytes: a gradient, colour bars or noise, by seed.
  void Fill(Img* image, int kind) {
    // Seeding with kind makes the noise the same on every run.
    std::mt19937 noise(static_cast<unsigned>(kind));
    for (int y = 0; y < DyS(image); ++y) {
      unsigned char* row = SampleRow(image, y);
      // Kind 0 wraps at 256: byte 300 of row 2 is 306, stored as 50. Kind 1 makes eight bars with
      // values 0, 36 and so on up to 252: in a row of 1280 bytes, byte 160 gives 160 * 8 / 1280 =
      // 1 and so 36.
      for (int i = 0; i < RowSize(image); ++i)
        row[i] = kind == 0 ? static_cast<unsigned char>(i + 3 * y)
                 : kind == 1 ? static_cast<unsigned char>((i * 8 / RowSize(image)) * 36)
                             : static_cast<unsigned char>(noise());
    }
  }
};

TEST_F(Lib1xImageHost, CoordinatesConvertWithTruncationAndRefuseAReferenceOfZeroOrLess) {
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  // These values fit adding half of 16384 before a division that truncates toward zero. 13 * 640 +
  // 8192 = 16512 gives 1, though the plain quotient is about 0.51; -20000 * 640 + 8192 = -12791808
  // gives -780, though the plain quotient is -781.25.
  struct { int v, want; } pixel[] = {{16384, 640}, {8192, 320}, {1, 0}, {13, 1}, {-1, 0}, {-20000, -780}};
  for (auto c : pixel) {
    EXPECT_EQ(PixelX(c.v, 640), c.want) << c.v;
    EXPECT_EQ(PixelY(c.v, 640), c.want) << c.v;
  }
  // Here the quotient is simply truncated: 16384 / 3 gives 5461 and -16384 / 640 = -25.6 gives
  // -25. 131071 is the last pixel whose product with 16384 fits in 31 bits; 131072 would reach
  // 2^31.
  struct { int p, size, want; } virt[] = {{640, 640, 16384}, {1, 3, 5461}, {-1, 640, -25}, {131071, 1, 2147467264}};
  for (auto c : virt) {
    EXPECT_EQ(VirtualX(c.p, c.size), c.want) << c.p;
    EXPECT_EQ(VirtualY(c.p, c.size), c.want) << c.p;
  }
  for (int size : {0, -5}) {
    // The location tells the directions apart, 15 toward pixels and 8 toward virtual units, while
    // both axes share it.
    EXPECT_NE(Raised([&] { PixelX(1, size); }).find(Where("VirtualCoordinates_Impl", 15)), std::string::npos);
    EXPECT_NE(Raised([&] { PixelY(1, size); }).find(Where("VirtualCoordinates_Impl", 15)), std::string::npos);
    EXPECT_NE(Raised([&] { VirtualX(1, size); }).find(Where("VirtualCoordinates_Impl", 8)), std::string::npos);
    EXPECT_NE(Raised([&] { VirtualY(1, size); }).find(Where("VirtualCoordinates_Impl", 8)), std::string::npos);
  }
}

TEST_F(Lib1xImageHost, ScaleDownPicksThePowerOfTwoNearestTheTargetInEachForm) {
  // The larger side is measured against the target: for 500, 1280 / 2 = 640 is 140 away and 1280 /
  // 4 = 320 is 180 away, so 2 wins. The odd height 721 cannot be halved, which holds the factor at
  // 1 although 1280 / 4 would hit 320 exactly.
  struct { int t, w, h, want; } sizes[] = {{320, 1280, 720, 4}, {320, 720, 1280, 4}, {500, 1280, 720, 2},
                                           {1000, 1280, 720, 1}, {2000, 1280, 720, 1}, {320, 1280, 721, 1},
                                           {1280, 1280, 720, 1}, {1, 1024, 1024, 1024}};
  for (auto c : sizes)
    EXPECT_EQ(ScaleSizes(c.t, c.w, c.h), c.want) << c.t << " " << c.w << "x" << c.h;
  // Samples of format 4 are two pixels wide, so target and width are halved first; 640 / 4 then
  // meets 160.
  EXPECT_EQ(ScaleFormat(320, 4, 1280, 720), 4); // the rule on (160, 640, 720)
  EXPECT_EQ(ScaleFormat(320, 1, 720, 1280), 4);
  EXPECT_EQ(ScaleFormat(64, 8, 1280, 704), 4); // (4, 80, 44): 11 samples stop the halving

  const std::string range = Where("ScaleDown", 1073);
  EXPECT_EQ(Unconverted([&] { ScaleSizes(0, 1280, 720); }), range);
  EXPECT_EQ(Unconverted([&] { ScaleSizes(320, 0, 720); }), range);
  EXPECT_EQ(Unconverted([&] { ScaleSizes(320, 1280, -1); }), range);
  EXPECT_EQ(Unconverted([&] { ScaleFormat(8, 8, 1280, 720); }), range); // 8 / 16 = 0
  // 1080 is no multiple of the 16-pixel sample height and 641 none of the 2-pixel sample width.
  // Such sizes report another location than a zero or negative one.
  EXPECT_EQ(Unconverted([&] { ScaleFormat(320, 8, 1920, 1080); }), Where("ScaleDown", 1131));
  EXPECT_EQ(Unconverted([&] { ScaleFormat(320, 4, 641, 480); }), Where("ScaleDown", 1131));
  EXPECT_EQ(Unconverted([&] { ScaleFormat(320, 9, 640, 480); }), Where("PixelFormat", 479));
  EXPECT_EQ(Unconverted([&] { ScaleFormat(320, -1, 640, 480); }), Where("PixelFormat", 479));

  Img* empty = Create();
  EXPECT_EQ(Unconverted([&] { ScaleImage(320, empty); }), Where("KWImage_Impl", 626));
  Img* wide = ByPixels(4, 1280, 720);
  EXPECT_EQ(ScaleImage(320, wide), 4);
  Img* tall = ByPixels(7, 720, 1280); // rule on (640, 640, 360)
  EXPECT_EQ(ScaleImage(1280, tall), 1);
  // Target 320 becomes 160 samples, and the height of 640 samples reaches it after two halvings.
  EXPECT_EQ(ScaleImage(320, tall), 4);
  for (Img* i : {empty, wide, tall})
    Destroy(i);
}

TEST_F(Lib1xImageHost, ImagesReportTheirGeometryPerFormat) {
  Img* empty = Create();
  EXPECT_FALSE(IsAssigned(empty));
  EXPECT_EQ(Format(empty), -1);
  // An empty image has no geometry, so each accessor in the list has to raise; the format query
  // above is the one that answers.
  for (auto accessor : {DxS, DyS, DxP, DyP, SampleDx, SampleDy, SampleSize, Scanline, RowSize})
    EXPECT_NE(Raised([&] { accessor(empty); }).find("KWImage_Impl"), std::string::npos);
  EXPECT_NE(Raised([&] { Ptr(empty); }), "");
  EXPECT_NE(Raised([&] { RefCount(empty); }), "");
  EXPECT_NE(Raised([&] { SampleRow(empty, 0); }), "");
  // Freeing an empty image and destroying null must both return quietly.
  FreeImage(empty);
  Destroy(empty);
  Destroy(nullptr);

  // The columns are format, size in pixels, size in samples and bytes per sample. A format 8
  // sample covers 16 x 16 pixels in 384 bytes, so 352 x 288 becomes 22 x 18 samples. The last case
  // shows that a 0 x 0 image still counts as assigned.
  struct { int format, w, h, dxs, dys, sampleBytes; } cases[] = {
      {0, 3, 3, 3, 3, 1},    {1, 640, 480, 640, 480, 1}, {2, 7, 5, 7, 5, 4},     {3, 8, 2, 8, 2, 4},  {4, 640, 480, 320, 480, 4},
      {5, 2, 1, 1, 1, 4},    {6, 9, 9, 9, 9, 1},         {7, 4, 6, 2, 3, 4},     {8, 352, 288, 22, 18, 384}, {1, 0, 0, 0, 0, 1}};
  for (auto c : cases) {
    Img* i = ByPixels(c.format, c.w, c.h);
    EXPECT_TRUE(IsAssigned(i));
    EXPECT_EQ(Format(i), c.format);
    EXPECT_EQ(DxS(i), c.dxs);
    EXPECT_EQ(DyS(i), c.dys);
    EXPECT_EQ(DxP(i), c.w);
    EXPECT_EQ(DyP(i), c.h);
    EXPECT_EQ(SampleSize(i), c.sampleBytes);
    EXPECT_EQ(RowSize(i), c.dxs * c.sampleBytes);
    // Equal to the row size, so an image made this way has no padding between its rows.
    EXPECT_EQ(Scanline(i), c.dxs * c.sampleBytes);
    EXPECT_EQ(RefCount(i), 1);
    // Building from the sample counts must lead back to the same pixel size.
    Img* s = BySamples(c.format, c.dxs, c.dys);
    EXPECT_EQ(DxP(s), c.w);
    EXPECT_EQ(DyP(s), c.h);
    Destroy(s);
    Destroy(i);
  }

  Img* block = ByPixels(8, 352, 288);
  EXPECT_EQ(PixelRow(block, 0), Ptr(block));
  // Pixel row 32 is sample row 32 / 16 = 2, which starts two rows of 22 samples at 384 bytes, or
  // 16896 bytes, into the buffer.
  EXPECT_EQ(PixelRow(block, 32), Ptr(block) + 2 * 22 * 384);
  EXPECT_EQ(SampleRow(block, 2), PixelRow(block, 32));
  EXPECT_NE(Raised([&] { PixelRow(block, 8); }).find(Where("KWImage_Impl", 682)), std::string::npos);
  // Rows outside the image give no address.
  for (int row : {-1, 18})
    EXPECT_NE(Raised([&] { SampleRow(block, row); }).find(Where("KWImage_Impl", 686)), std::string::npos) << row;
  // 288 is a multiple of 16 and passes that test, but it becomes sample row 18, one past the last.
  EXPECT_NE(Raised([&] { PixelRow(block, 288); }), "");
  Destroy(block);

  EXPECT_NE(Raised([&] { ByPixels(4, 641, 480); }).find(Where("KWImage_Impl", 584)), std::string::npos);
  // The two creators report an unknown format from different places, so each location is pinned on
  // its own.
  EXPECT_NE(Raised([&] { ByPixels(9, 16, 16); }).find(Where("PixelFormat", 479)), std::string::npos);
  EXPECT_NE(Raised([&] { BySamples(9, 16, 16); }).find(Where("KWImage_Impl", 560)), std::string::npos);
  EXPECT_NE(Raised([&] { BySamples(1, -1, 16); }).find(Where("KWImage_Impl", 40)), std::string::npos);
  // A byte count beyond int32 is refused before anything is allocated.
  EXPECT_NE(Raised([&] { BySamples(8, 4096, 4096); }).find(Where("KWImage_Impl", 40)), std::string::npos);
  // 65536 * 8192 samples of 4 bytes make 2147483648 bytes, exactly one more than int32 can hold.
  EXPECT_NE(Raised([&] { BySamples(2, 65536, 8192); }).find(Where("KWImage_Impl", 40)), std::string::npos);
}

TEST_F(Lib1xImageHost, AssignedImagesShareOnePixelBuffer) {
  Img* a = ByPixels(2, 64, 48);
  Fill(a, 0);
  Img* b = Create();
  Assign(b, a);
  EXPECT_EQ(Ptr(b), Ptr(a));
  // The count belongs to the shared buffer, so both images report the same number.
  EXPECT_EQ(RefCount(a), 2);
  EXPECT_EQ(RefCount(b), 2);
  Ptr(b)[5] = 77;
  EXPECT_EQ(Ptr(a)[5], 77);
  // Destroying one view must only lower the count; the pixels stay for the other.
  Destroy(b);
  EXPECT_EQ(RefCount(a), 1);

  // Assigning an image to itself keeps it.
  unsigned char* pixels = Ptr(a);
  Assign(a, a);
  ASSERT_TRUE(IsAssigned(a));
  EXPECT_EQ(Ptr(a), pixels);
  EXPECT_EQ(RefCount(a), 1);

  // Its own format changes nothing; another gives a buffer of its own, the views keep the old one.
  Img* c = Create();
  Assign(c, a);
  SetFormat(c, 2);
  EXPECT_EQ(Ptr(c), pixels);
  // Still two holders, a and c: asking for the format it already has did not detach c.
  EXPECT_EQ(RefCount(a), 2);
  Img* e = Create();
  Assign(a, e); // an empty source empties the destination
  EXPECT_FALSE(IsAssigned(a));
  // With a emptied, c is the sole owner of the old buffer.
  EXPECT_EQ(RefCount(c), 1);
  EXPECT_NE(Raised([&] { SetFormat(c, 9); }).find("KWImage_Impl"), std::string::npos);
  // The refused format must not have altered the image.
  EXPECT_EQ(Format(c), 2);
  for (Img* i : {a, c, e})
    Destroy(i);
}

TEST_F(Lib1xImageHost, SerialFormRoundTripsAndKeepsItsLayout) {
  // 3 x 3 of format 0: nine bits in one little-endian word, then 16 spare bytes.
  Img* bits = ByPixels(0, 3, 3);
  // In memory each pixel of format 0 takes a whole byte; only the serial form packs them into
  // bits.
  const unsigned char pattern[9] = {1, 0, 1, 1, 1, 0, 0, 0, 1};
  for (int y = 0; y < 3; ++y)
    std::memcpy(SampleRow(bits, y), pattern + 3 * y, 3);
  Mem* m = MemCreate1();
  Save(bits, m);
  // The block was empty, so the save had to provide a new one.
  EXPECT_TRUE(MemReplaced(m));
  ASSERT_EQ(MemSize(m), 49);
  const unsigned char* s = MemPtr(m);
  // s is captured by reference, so once it is pointed at a new block the lambda reads that one.
  // Copying with memcpy avoids alignment and aliasing trouble on a byte buffer.
  auto word = [&](int i) { uint32_t w; std::memcpy(&w, s + 4 * i, 4); return w; };
  EXPECT_EQ(word(0), 1u);
  // Word 1 is the total length. Word 4 holds the format, and words 5 and 6 the size in samples,
  // not pixels.
  EXPECT_EQ(word(1), 49u);
  EXPECT_EQ(word(4), 0u);
  EXPECT_EQ(word(5), 3u);
  EXPECT_EQ(word(6), 3u);
  // Pixel i in row order sits in bit i: ones at 0, 2, 3, 4 and 8 add up to 1 + 4 + 8 + 16 + 256 =
  // 285.
  EXPECT_EQ(s[32] | (s[33] << 8), 0b100011101);
  Img* back = Create();
  Load(back, m);
  ASSERT_EQ(DxS(back), 3);
  for (int y = 0; y < 3; ++y)
    EXPECT_EQ(std::memcmp(SampleRow(back, y), pattern + 3 * y, 3), 0);

  // 640 x 480 YUYV, three pictures: the header words, the length and the bytes back.
  Img* yuyv = ByPixels(4, 640, 480);
  for (int kind = 0; kind < 3; ++kind) {
    Fill(yuyv, kind);
    Save(yuyv, m);
    EXPECT_EQ(MemReplaced(m), kind == 0); // later saves find room in the block
    // 320 * 480 samples of 4 bytes are 614400 bytes, and the header adds 32.
    ASSERT_EQ(MemSize(m), 614432);
    // Fetched again after the save, as the old pointer is stale once the block has been replaced.
    s = MemPtr(m);
    EXPECT_EQ(word(1), 614432u);
    EXPECT_EQ(word(4), 4u);
    EXPECT_EQ(word(5), 320u);
    EXPECT_EQ(word(6), 480u);
    EXPECT_EQ(std::memcmp(s + 32, Ptr(yuyv), 614400), 0);
    // The first of these loads turns back from a 3 x 3 image of format 0 into this format and
    // size.
    Load(back, m);
    EXPECT_EQ(Format(back), 4);
    EXPECT_EQ(DxP(back), 640);
    EXPECT_EQ(std::memcmp(Ptr(back), Ptr(yuyv), 614400), 0);
  }

  // Refusals leave the image as it was.
  unsigned char* before = Ptr(back);
  // One byte less than the 614432 that the copied header announces.
  Mem* shortBlock = MemCreate2(614431);
  std::memcpy(MemPtr(shortBlock), MemPtr(m), 614431);
  EXPECT_NE(Raised([&] { Load(back, shortBlock); }).find(Where("KWImage_Impl", 724)), std::string::npos);
  // One byte less than the 32-byte header.
  Mem* header = MemCreate2(31);
  std::memcpy(MemPtr(header), MemPtr(m), 31);
  EXPECT_NE(Raised([&] { Load(back, header); }).find(Where("KWImage_Impl", 722)), std::string::npos);
  // Changes the first word from 1 to 2. This spoils m, so the shortened copies have to be taken
  // before it.
  MemPtr(m)[0] = 2;
  EXPECT_NE(Raised([&] { Load(back, m); }).find(Where("KWImage_Impl", 720)), std::string::npos);
  Mem* none = MemCreate1();
  EXPECT_NE(Raised([&] { Load(back, none); }), "");
  // The same address and width after all four refusals show that the old pixels were never let go.
  EXPECT_EQ(Ptr(back), before);
  EXPECT_EQ(DxP(back), 640);
  Img* empty = Create();
  EXPECT_NE(Raised([&] { Save(empty, none); }), "");
  // The failed save must not have given the empty memory a block.
  EXPECT_EQ(MemPtr(none), nullptr);
  for (Img* i : {bits, back, yuyv, empty})
    Destroy(i);
  for (Mem* x : {m, shortBlock, header, none})
    MemDestroy(x);
}

} // namespace

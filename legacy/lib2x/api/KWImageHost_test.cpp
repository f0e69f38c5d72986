// Image handles through the loaded library, as a host uses them, checked against the current
// library's image layer and outside readers (Python, FFmpeg) of what it writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "legacy/lib2x/api/Lib2xHost_test.h"
#include "main/lib/base/kwimage.h"

namespace {

struct Image; // the host sees handles only
struct Mem;

// A file that cannot be opened gives an empty vector, which then fails the comparison with the
// expected pixels or size.
std::vector<unsigned char> ReadFile(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
      bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return bytes;
}

// Returns what the command wrote to standard output, with "(failed)" appended on a nonzero exit
// status. Comparing the result with the expected output therefore checks the exit status too.
std::string Shell(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p))
      out += buffer;
    if (pclose(p) != 0)
      out += "(failed)";
  }
  return out;
}

// Binds the image and memory-block exports by their mangled names, so the tests make the same
// calls as a host that has only the shared library. A mangled name encodes the parameter types but
// not the return type, so a changed return type still binds and has to be corrected here by hand.
class Lib2xImageHost : public ::testing::Test {
protected:
  // Has to stay the first member: members are initialised in declaration order, and each pointer
  // below is looked up through it.
  lib2xhost::Library lib;
  Image* (*Create)() = lib.Bind<Image* (*)()>("_ZN3ynq16D_KWIMAGE_CreateEv");
  Image* (*CreateInSamples)(int, int, int) = lib.Bind<Image* (*)(int, int, int)>("_ZN3ynq31D_KWIMAGE_CreateBySizeInSamplesEiii");
  Image* (*CreateInPixels)(int, int, int) = lib.Bind<Image* (*)(int, int, int)>("_ZN3ynq30D_KWIMAGE_CreateBySizeInPixelsEiii");
  void (*Destroy)(Image*) = lib.Bind<void (*)(Image*)>("_ZN3ynq17D_KWIMAGE_DestroyEPNS_8CKWImageE");
  void (*FreeImage)(Image*) = lib.Bind<void (*)(Image*)>("_ZN3ynq19D_KWIMAGE_FreeImageEPNS_8CKWImageE");
  bool (*IsAssigned)(Image*) = lib.Bind<bool (*)(Image*)>("_ZN3ynq20D_KWIMAGE_IsAssignedEPNS_8CKWImageE");
  void (*Assign)(Image*, Image*) = lib.Bind<void (*)(Image*, Image*)>("_ZN3ynq16D_KWIMAGE_AssignEPNS_8CKWImageES1_");
  int (*GetFormat)(Image*) = lib.Bind<int (*)(Image*)>("_ZN3ynq24D_KWIMAGE_GetPixelFormatEPNS_8CKWImageE");
  void (*SetFormat)(Image*, int) = lib.Bind<void (*)(Image*, int)>("_ZN3ynq24D_KWIMAGE_SetPixelFormatEPNS_8CKWImageEi");
  int (*DxInSamples)(Image*) = lib.Bind<int (*)(Image*)>("_ZN3ynq24D_KWIMAGE_GetDxInSamplesEPNS_8CKWImageE");
  int (*DyInSamples)(Image*) = lib.Bind<int (*)(Image*)>("_ZN3ynq24D_KWIMAGE_GetDyInSamplesEPNS_8CKWImageE");
  int (*DxInPixels)(Image*) = lib.Bind<int (*)(Image*)>("_ZN3ynq23D_KWIMAGE_GetDxInPixelsEPNS_8CKWImageE");
  int (*DyInPixels)(Image*) = lib.Bind<int (*)(Image*)>("_ZN3ynq23D_KWIMAGE_GetDyInPixelsEPNS_8CKWImageE");
  int (*SampleDx)(Image*) = lib.Bind<int (*)(Image*)>("_ZN3ynq21D_KWIMAGE_GetSampleDxEPNS_8CKWImageE");
  int (*SampleDy)(Image*) = lib.Bind<int (*)(Image*)>("_ZN3ynq21D_KWIMAGE_GetSampleDyEPNS_8CKWImageE");
  int (*SampleSize)(Image*) = lib.Bind<int (*)(Image*)>("_ZN3ynq23D_KWIMAGE_GetSampleSizeEPNS_8CKWImageE");
  int (*ScanlineSize)(Image*) = lib.Bind<int (*)(Image*)>("_ZN3ynq25D_KWIMAGE_GetScanlineSizeEPNS_8CKWImageE");
  int (*RowSize)(Image*) = lib.Bind<int (*)(Image*)>("_ZN3ynq20D_KWIMAGE_GetRowSizeEPNS_8CKWImageE");
  unsigned char* (*GetPtr)(Image*) = lib.Bind<unsigned char* (*)(Image*)>("_ZN3ynq16D_KWIMAGE_GetPtrEPNS_8CKWImageE");
  unsigned char* (*SampleRow)(Image*, int) =
      lib.Bind<unsigned char* (*)(Image*, int)>("_ZN3ynq27D_KWIMAGE_GetPtrOfSampleRowEPNS_8CKWImageEi");
  unsigned char* (*PixelRow)(Image*, int) =
      lib.Bind<unsigned char* (*)(Image*, int)>("_ZN3ynq26D_KWIMAGE_GetPtrOfPixelRowEPNS_8CKWImageEi");
  int (*RefCount)(Image*) = lib.Bind<int (*)(Image*)>("_ZN3ynq21D_KWIMAGE_GetRefCountEPNS_8CKWImageE");
  void (*SaveToKWMem)(Image*, Mem*) = lib.Bind<void (*)(Image*, Mem*)>("_ZN3ynq21D_KWIMAGE_SaveToKWMemEPNS_8CKWImageEPNS_6CKWMemE");
  void (*LoadFromKWMem)(Image*, Mem*) =
      lib.Bind<void (*)(Image*, Mem*)>("_ZN3ynq23D_KWIMAGE_LoadFromKWMemEPNS_8CKWImageEPNS_6CKWMemE");
  void (*SaveToBmp)(Image*, const char*) = lib.Bind<void (*)(Image*, const char*)>("_ZN3ynq19D_KWIMAGE_SaveToBmpEPNS_8CKWImageEPKc");
  Mem* (*MemCreate1)() = lib.Bind<Mem* (*)()>("_ZN3ynq15D_KWMEM_Create1Ev");
  Mem* (*MemCreate2)(int) = lib.Bind<Mem* (*)(int)>("_ZN3ynq15D_KWMEM_Create2Ei");
  void (*MemDestroy)(Mem*) = lib.Bind<void (*)(Mem*)>("_ZN3ynq15D_KWMEM_DestroyEPNS_6CKWMemE");
  unsigned char* (*MemPtr)(Mem*) = lib.Bind<unsigned char* (*)(Mem*)>("_ZN3ynq14D_KWMEM_GetPtrEPNS_6CKWMemE");
  int (*MemSize)(Mem*) = lib.Bind<int (*)(Mem*)>("_ZN3ynq15D_KWMEM_GetSizeEPNS_6CKWMemE");
  bool (*MemReplaced)(Mem*) = lib.Bind<bool (*)(Mem*)>("_ZN3ynq18D_KWMEM_IsReplacedEPNS_6CKWMemE");

  template <class F>
  std::string Raised(F&& call) {
    return lib.Raised(call);
  }

  // Fills every sample byte of the image (format 0: 0 or 1) from a pattern.
  void Fill(Image* image, unsigned seed) {
    const int format = GetFormat(image);
    for (int y = 0; y < DyInSamples(image); ++y) {
      unsigned char* row = SampleRow(image, y);
      for (int i = 0; i < RowSize(image); ++i) {
        // Unsigned arithmetic wraps, so the pattern is the same on every run. Seed 1 at byte 0 of
        // row 0 gives 2654435761 >> 13 = 324027, stored as 187, or as 1 in format 0.
        const unsigned v = (seed + static_cast<unsigned>(i) * 37u + static_cast<unsigned>(y) * 101u) * 2654435761u >> 13;
        row[i] = static_cast<unsigned char>(format == 0 ? v & 1 : v);
      }
    }
  }
  // The image's sample bytes, row by row without the padding.
  std::vector<unsigned char> Rows(Image* image) {
    // Leaving the padding out lets images with different scanline sizes compare equal when their
    // samples agree.
    std::vector<unsigned char> out;
    for (int y = 0; y < DyInSamples(image); ++y)
      out.insert(out.end(), SampleRow(image, y), SampleRow(image, y) + RowSize(image));
    return out;
  }
  // The same bytes taken from an image of the current library: the step between rows is the
  // scanline size, but only width times sample size is copied from each.
  static std::vector<unsigned char> Rows(const kwlib::CKWImage& image) {
    std::vector<unsigned char> out;
    const auto* first = image.GetPtrAs<const unsigned char>();
    const size_t length = static_cast<size_t>(image.GetDx()) * static_cast<size_t>(image.GetSampleSize());
    for (int y = 0; y < image.GetDy(); ++y)
      out.insert(out.end(), first + static_cast<ptrdiff_t>(y) * image.GetScanlineSize(),
                 first + static_cast<ptrdiff_t>(y) * image.GetScanlineSize() + length);
    return out;
  }
};

// Walks handles through their states: empty, created with good and bad sizes, sharing pixels with
// another handle, emptied by assignment, and loaded from a block.
TEST_F(Lib2xImageHost, HandlesTheirGeometryAndTheirRefusals) {
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  Image* empty = Create();
  EXPECT_EQ(GetFormat(empty), -1);
  EXPECT_FALSE(IsAssigned(empty));
  // Freeing an image that holds nothing is allowed, unlike the getters below.
  FreeImage(empty);
  EXPECT_FALSE(IsAssigned(empty));
  // Every getter of an empty image, and the writer, refuse it.
  std::vector<std::string> texts = {
      Raised([&] { DxInSamples(empty); }), Raised([&] { DyInSamples(empty); }),  Raised([&] { DxInPixels(empty); }),
      Raised([&] { DyInPixels(empty); }),  Raised([&] { SampleDx(empty); }),     Raised([&] { SampleDy(empty); }),
      Raised([&] { SampleSize(empty); }),  Raised([&] { ScanlineSize(empty); }), Raised([&] { RowSize(empty); }),
      Raised([&] { GetPtr(empty); }),      Raised([&] { SampleRow(empty, 0); }), Raised([&] { PixelRow(empty, 0); }),
      Raised([&] { RefCount(empty); }),    Raised([&] { SetFormat(empty, 1); }),
      Raised([&] { SaveToBmp(empty, "/nonexistent/x.bmp"); })};
  // This block is loaded near the end of the test as an empty one, so the refused save must leave
  // nothing in it.
  Mem* block = MemCreate1();
  texts.push_back(Raised([&] { SaveToKWMem(empty, block); }));
  for (const std::string& text : texts)
    EXPECT_TRUE(lib2xhost::Is(text, "Using null-pointer")) << text;

  // Sizes are in pixels and must divide into whole samples. Format 5 has samples two pixels wide,
  // so 640 makes 320 and 641 is refused; format 8 has 16 x 16 samples, so 32 x 48 makes 2 x 3. The
  // last case is whole, but 40000 x 40000 samples of 4 bytes come to 6.4 billion bytes, more than
  // an int can count.
  struct Case {
    int format, dx, dy;
    const char* message; // nullptr: made
    int samplesDx, samplesDy;
  } cases[] = {{5, 641, 480, "Invalid range", 0, 0}, {5, 640, 480, nullptr, 320, 480}, {9, 16, 16, "Wrong format", 0, 0},
               {10, 16, 16, "Invalid range", 0, 0},  {-1, 16, 16, "Invalid range", 0, 0}, {8, 32, 48, nullptr, 2, 3},
               {7, 5, 4, "Invalid range", 0, 0},     {7, 6, 4, nullptr, 3, 2},            {2, 40000, 40000, "Invalid range", 0, 0}};
  for (const Case& c : cases) {
    Image* made = nullptr;
    const std::string text = Raised([&] { made = CreateInPixels(c.format, c.dx, c.dy); });
    if (!c.message) {
      // An assertion rather than an expectation, because after a raise the handle is still null
      // and the getters below could not use it.
      ASSERT_EQ(text, "") << c.format;
      EXPECT_EQ(DxInSamples(made), c.samplesDx);
      EXPECT_EQ(DyInSamples(made), c.samplesDy);
      EXPECT_EQ(DxInPixels(made), c.dx);
      EXPECT_EQ(DyInPixels(made), c.dy);
      Destroy(made);
    } else {
      EXPECT_TRUE(lib2xhost::Is(text, c.message)) << c.format << " " << c.dx << "x" << c.dy << ": " << text;
    }
  }
  // Creation by samples words its refusals differently: format -1 is a wrong format here, while
  // creation by pixels reports an invalid range for it.
  EXPECT_TRUE(lib2xhost::Is(Raised([&] { CreateInSamples(9, 4, 4); }), "Wrong format"));
  EXPECT_TRUE(lib2xhost::Is(Raised([&] { CreateInSamples(-1, 4, 4); }), "Wrong format"));
  EXPECT_TRUE(lib2xhost::Is(Raised([&] { CreateInSamples(1, -4, 4); }), "Invalid range"));

  // Macroblocks: pixel row 16 is sample row 1; row 8 starts no sample row.
  Image* blocks = CreateInPixels(8, 32, 48);
  // One sample covers 16 x 16 pixels, so 384 bytes is one and a half bytes per pixel.
  EXPECT_EQ(SampleSize(blocks), 384);
  EXPECT_EQ(SampleDx(blocks), 16);
  EXPECT_EQ(SampleDy(blocks), 16);
  EXPECT_EQ(PixelRow(blocks, 16), GetPtr(blocks) + ScanlineSize(blocks));
  EXPECT_TRUE(lib2xhost::Is(Raised([&] { PixelRow(blocks, 8); }), "Unknown exception"));

  // A map shares the pixels: one more reference, writes seen through both.
  const int before = RefCount(blocks);
  Image* map = Create();
  Assign(map, blocks);
  EXPECT_EQ(RefCount(blocks), before + 1);
  GetPtr(map)[0] = 77;
  EXPECT_EQ(GetPtr(blocks)[0], 77);
  // Assigning an empty image is how a handle lets go of shared pixels: it becomes unassigned and
  // the count of the other handle drops back.
  Assign(map, empty);
  EXPECT_FALSE(IsAssigned(map));
  EXPECT_EQ(RefCount(blocks), before);
  SetFormat(blocks, 8); // its own format: nothing changes
  EXPECT_EQ(GetPtr(blocks)[0], 77);

  // An empty block loads as a 16 x 1 gray image.
  LoadFromKWMem(map, block);
  EXPECT_EQ(GetFormat(map), 1);
  EXPECT_EQ(DxInPixels(map), 16);
  EXPECT_EQ(DyInPixels(map), 1);
  for (Image* i : {empty, blocks, map})
    Destroy(i);
  Destroy(nullptr);
  MemDestroy(block);
}

// Every format made from the test's pixels, converted to every other through the library, gives
// the current library's conversion byte for byte (or the same refusal); each saves and loads back.
TEST_F(Lib2xImageHost, EveryConversionIsTheCurrentLibrarysAndEveryFormatSavesAndLoads) {
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  int compared = 0;
  // Nine formats in both roles make 81 pairs.
  for (int from = 0; from <= 8; ++from) {
    // 48 x 32 suits every format: it is even both ways and splits into 3 x 2 samples of 16 x 16
    // pixels.
    Image* source = CreateInPixels(from, 48, 32);
    Fill(source, static_cast<unsigned>(from));
    const std::vector<unsigned char> pixels = Rows(source);
    kwlib::CKWImage reference;
    reference.CreateBySizeInPixels(from, 48, 32);
    {
      auto* first = reference.GetPtrAs<unsigned char>();
      const size_t length = static_cast<size_t>(reference.GetDx()) * static_cast<size_t>(reference.GetSampleSize());
      // Copied row by row, because the two libraries need not pad their rows alike; the packed
      // pixels advance by the row length and the reference by its scanline size.
      for (int y = 0; y < reference.GetDy(); ++y)
        std::memcpy(first + static_cast<ptrdiff_t>(y) * reference.GetScanlineSize(), pixels.data() + y * length, length);
    }
    for (int to = 0; to <= 8; ++to) {
      Image* converted = Create();
      // The new handle shares the source's pixels, so the conversion has to put its result in a
      // buffer of its own. The check after the inner loop would show any write into the shared
      // one.
      Assign(converted, source);
      const std::string ours = Raised([&] { SetFormat(converted, to); });
      std::string theirs;
      kwlib::CKWImage expected;
      try {
        expected.ConvertOrCopy(to, reference);
      } catch (const std::exception& e) {
        theirs = e.what();
      }
      // Where the current library refuses a pair, the whole text must match, not just the fact of
      // a refusal.
      if (!theirs.empty()) {
        EXPECT_EQ(ours, theirs) << from << " -> " << to;
      } else {
        ASSERT_EQ(ours, "") << from << " -> " << to;
        EXPECT_EQ(GetFormat(converted), to);
        EXPECT_EQ(DxInSamples(converted), expected.GetDx());
        EXPECT_EQ(DyInSamples(converted), expected.GetDy());
        EXPECT_TRUE(Rows(converted) == Rows(expected)) << from << " -> " << to;
        ++compared;
      }
      Destroy(converted);
    }
    EXPECT_EQ(Rows(source), pixels) << "the source is left as it was";

    // Saved into a block and loaded into another handle: format, size and pixels.
    Mem* block = MemCreate2(3);
    SaveToKWMem(source, block);
    // The block was made with 3 bytes, too few for even the header, so saving has to give it a new
    // buffer.
    EXPECT_TRUE(MemReplaced(block));
    const unsigned char* header = MemPtr(block);
    const int32_t* words = reinterpret_cast<const int32_t*>(header);
    // The header is read as 32-bit words: 0 is the version, 1 the total size, 2 the header's 32
    // bytes, 4 the format, and 5 and 6 the width and height in samples.
    EXPECT_EQ(words[0], 1);
    EXPECT_EQ(words[1], MemSize(block));
    EXPECT_EQ(words[2], 32);
    EXPECT_EQ(words[4], from);
    EXPECT_EQ(words[5], DxInSamples(source));
    EXPECT_EQ(words[6], DyInSamples(source));
    // Format 0 keeps one byte per pixel in memory but is saved at eight pixels per byte, plus 16
    // bytes: 192 + 16 + 32 = 240 in total. The other formats store their rows without padding, so
    // format 1 takes 32 + 48 * 32 = 1568.
    EXPECT_EQ(MemSize(block), 32 + (from == 0 ? 48 * 32 / 8 + 16 : RowSize(source) * DyInSamples(source)));
    Image* back = Create();
    LoadFromKWMem(back, block);
    EXPECT_EQ(GetFormat(back), from);
    EXPECT_EQ(DxInPixels(back), 48);
    EXPECT_EQ(DyInPixels(back), 32);
    EXPECT_EQ(Rows(back), pixels) << from;
    for (Image* i : {source, back})
      Destroy(i);
    MemDestroy(block);
  }
  // The current library converts 49 of the 81 pairs (the rest both refuse alike): all compared.
  EXPECT_EQ(compared, 49);
}

// Starts from one good saved form and damages it one way at a time; each load must be refused with
// the right text and leave the target image alone.
TEST_F(Lib2xImageHost, SerialFormsThatDisagreeWithTheirBlockAreRefused) {
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  // Eight by four gray pixels make a form of 64 bytes, 32 of header and 32 of pixels. The cases
  // below are built around that: a total of 40 is too small, 65 runs past the block, and a width
  // of 9 needs 36 pixel bytes.
  Image* gray = CreateInPixels(1, 8, 4);
  Fill(gray, 3);
  Mem* good = MemCreate1();
  SaveToKWMem(gray, good);
  const std::vector<unsigned char> form(MemPtr(good), MemPtr(good) + MemSize(good));
  // Returns a copy of the good form with one or two header words overwritten. Word n starts at
  // byte 4 * n, so the format, word 4, is at byte 16; a negative word2 means there is no second
  // change.
  auto with = [&](int word, int32_t value, int word2 = -1, int32_t value2 = 0) {
    std::vector<unsigned char> v = form;
    std::memcpy(v.data() + 4 * word, &value, 4);
    if (word2 >= 0)
      std::memcpy(v.data() + 4 * word2, &value2, 4);
    return v;
  };
  // Three bytes cannot hold even the version word and count as a wrong format, while 31 bytes hold
  // a valid version but not the whole header and count as an invalid range. The last two cases
  // have sizes whose product overflows 32 bits, so a wrapped product could pass for a small one.
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    const char* message;
  } cases[] = {
      {"version 2", with(0, 2), "Wrong format"},
      {"three bytes", std::vector<unsigned char>(form.begin(), form.begin() + 3), "Wrong format"},
      {"header cut", std::vector<unsigned char>(form.begin(), form.begin() + 31), "Invalid range"},
      {"body cut", std::vector<unsigned char>(form.begin(), form.end() - 1), "Invalid range"},
      {"format 9", with(4, 9), "Wrong format"},
      {"format -1", with(4, -1), "Wrong format"},
      {"wider than its body", with(5, 9), "Invalid range"},
      {"negative height", with(6, -4), "Invalid range"},
      {"total too small", with(1, 40), "Invalid range"},
      {"total past the block", with(1, static_cast<int32_t>(form.size()) + 1), "Invalid range"},
      {"sizes past 31 bits", with(6, 0x40000000), "Invalid range"},
      {"macroblock rows past 31 bits", with(4, 8, 5, 0x7FFFFFFF), "Invalid range"},
  };
  // Format 2 differs from the form's format 1, so a load that changed the target before refusing
  // would show in its format.
  Image* target = CreateInPixels(2, 2, 2);
  for (const Case& c : cases) {
    // A block of exactly the form's bytes: a read past it is a read past the buffer.
    Mem* block = MemCreate2(static_cast<int>(c.bytes.size()));
    if (!c.bytes.empty())
      std::memcpy(MemPtr(block), c.bytes.data(), c.bytes.size());
    const std::string text = Raised([&] { LoadFromKWMem(target, block); });
    EXPECT_TRUE(lib2xhost::Is(text, c.message)) << c.what << ": " << text;
    EXPECT_EQ(GetFormat(target), 2) << c.what; // the old image stays
    MemDestroy(block);
  }
  for (Image* i : {gray, target})
    Destroy(i);
  MemDestroy(good);
}

// Bitmaps of widths whose rows need 0 to 3 bytes of padding open in Python and FFmpeg with the
// image's size, orientation and pixels.
TEST_F(Lib2xImageHost, BitmapsOpenInOutsideReadersWithTheirPixels) {
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  const std::string dir = testing::TempDir();
  // The process id keeps test runs going on at the same time from overwriting each other's files.
  const std::string bmp = dir + "lib2x_" + std::to_string(getpid()) + ".bmp";
  const std::string raw = bmp + ".raw";
  // With three bytes per pixel these rows take 1920, 1923, 1926 and 1929 bytes, which need 0, 1, 2
  // and 3 bytes to reach a multiple of four.
  for (int width = 640; width <= 643; ++width) {
    const int height = 5;
    Image* image = CreateInPixels(2, width, height);
    std::vector<unsigned char> rgb; // top-down R, G, B
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        unsigned char* sample = SampleRow(image, y) + 4 * x; // stored B, G, R, unused
        // Each channel follows its own formula in x and y, so swapped channels, flipped rows or a
        // shifted row would change the bytes compared below.
        sample[2] = static_cast<unsigned char>(x * 7 + y * 13);
        sample[1] = static_cast<unsigned char>(x * 3 + y * 29 + 50);
        sample[0] = static_cast<unsigned char>(x ^ (y * 5));
        // A nonzero filler: if the unused byte reached the file, the pixels would no longer match.
        sample[3] = 0xEE;
        rgb.insert(rgb.end(), {sample[2], sample[1], sample[0]});
      }
    SaveToBmp(image, bmp.c_str());
    // 54 bytes of headers come before the padded rows. At width 641 a row takes 1924 bytes, so the
    // file is 54 + 5 * 1924 = 9674.
    EXPECT_EQ(ReadFile(bmp).size(), 54 + static_cast<size_t>((width * 3 + 3) / 4 * 4 * height));
    EXPECT_EQ(Shell("python3 " KW_SOURCE_ROOT "/legacy/lib2x/api/bmp_rows.py " + bmp + " " + raw),
              std::to_string(width) + " " + std::to_string(height) + "\n");
    EXPECT_TRUE(ReadFile(raw) == rgb) << "Python, width " << width;
    // Removed between the two readers, so that FFmpeg cannot pass on the file Python left.
    std::remove(raw.c_str());
    // Raw rgb24 output has no header or padding and runs from the top row down, the same layout as
    // the expected bytes.
    EXPECT_EQ(Shell("ffmpeg -v error -y -i " + bmp + " -f rawvideo -pix_fmt rgb24 " + raw), "");
    EXPECT_TRUE(ReadFile(raw) == rgb) << "FFmpeg, width " << width;
    std::remove(raw.c_str());
    std::remove(bmp.c_str());
    Destroy(image);
  }
  // Another format is written through its RGB conversion; a path that cannot be made is skipped.
  Image* gray = CreateInPixels(1, 3, 2);
  // Two flat rows of different values show both the gray level and the row order after the trip
  // through RGB.
  std::memset(SampleRow(gray, 0), 200, 3);
  std::memset(SampleRow(gray, 1), 10, 3);
  SaveToBmp(gray, bmp.c_str());
  EXPECT_EQ(Shell("ffmpeg -v error -y -i " + bmp + " -f rawvideo -pix_fmt gray " + raw), "");
  EXPECT_EQ(ReadFile(raw), (std::vector<unsigned char>{200, 200, 200, 10, 10, 10}));
  // The directory does not exist; saving returns without raising, so a host gets no sign that
  // nothing was written.
  EXPECT_EQ(Raised([&] { SaveToBmp(gray, (dir + "no/such/dir/x.bmp").c_str()); }), "");
  std::remove(raw.c_str());
  std::remove(bmp.c_str());
  Destroy(gray);
}

} // namespace

/*
 * Checks the gray planes, the histogram and the refusal of bad frames. Frames are filled with
 * seeded noise, so a plane taken from the wrong image or level would not match by chance. Exact
 * pixel values come from a script that reads the same frames from temporary files, while wrong
 * sizes are checked through the log, caught from standard output. Apart from one cache left
 * without Setup on purpose, each cache is set up first, then given a frame, then asked for planes.
 */
#include "legacy/lib2x/image/ImageCache.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace ynq {
namespace {

// A UYVY frame of dx x dy pixels from a pattern.
TCImageView<TTUYVY> Frame(int dx, int dy, unsigned seed) {
  TCImageView<TTUYVY> frame;
  frame.Create(dx / 2, dy);
  std::mt19937 noise(seed);
  for (int y = 0; y < dy; ++y)
    for (int x = 0; x < dx / 2; ++x) {
      const uint32_t v = noise();
      frame.At(x, y) = TTUYVY{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
    }
  return frame;
}

std::string Logged(const std::function<void()>& call) {
  // Only standard output is captured, so these checks need the logger to write there with errors
  // enabled.
  testing::internal::CaptureStdout();
  call();
  return testing::internal::GetCapturedStdout();
}

void WriteFrame(const std::string& path, const TCImageView<TTUYVY>& frame) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  for (int y = 0; y < frame.dy; ++y)
    std::fwrite(frame.Row(y), 4, static_cast<size_t>(frame.dx), f);
  std::fclose(f);
}

// Each level of each plane equals the rounded k x k means an outside script (Python) computes
// from the same frames, and is computed once per frame.
TEST(Lib2xImageCache, EveryPlaneAtEveryLevelIsTheRoundedMeanOfItsSource) {
  CControlledImageCache cache;
  cache.Setup(640, 480, 4, 4);
  const TCImageView<TTUYVY> native = Frame(640, 480, 1);
  // Noise from another seed, not a reduction of the native frame, so that levels 2 and 3 show
  // which image they came from.
  const TCImageView<TTUYVY> miniature = Frame(160, 120, 2);
  ASSERT_TRUE(cache.UpdateSource(1000, native, miniature, TCImageView<TTGray>()));
  EXPECT_EQ(cache.GetMiniatureLevel(), 2);

  const std::string dir = testing::TempDir() + "lib2x_planes_" + std::to_string(getpid());
  WriteFrame(dir + ".native", native);
  WriteFrame(dir + ".mini", miniature);
  const std::string command = "python3 " KW_SOURCE_ROOT "/legacy/lib2x/image/uyvy_planes.py " + dir + ".native 640 480 " +
                              dir + ".mini 160 120 4 " + dir + ".planes";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<uint8_t> expected;
  if (std::FILE* f = std::fopen((dir + ".planes").c_str(), "rb")) {
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
      expected.insert(expected.end(), buffer, buffer + n);
    std::fclose(f);
  }
  for (const char* suffix : {".native", ".mini", ".planes"})
    std::remove((dir + suffix).c_str());

  // Position in the script's output, which has the planes in loop order: 307200 + 76800 + 19200 +
  // 4800 = 408000 bytes for each kind.
  size_t at = 0;
  for (int kind = 0; kind < 3; ++kind)
    for (int level = 0; level < 4; ++level) {
      const TCImageView<TTGray> plane = cache.MakeOwned(level, kind);
      ASSERT_EQ(plane.dx, 640 >> level);
      ASSERT_EQ(plane.dy, 480 >> level);
      // Checked first, so that a short output fails the test instead of being read past its end.
      bool equal = at + static_cast<size_t>(plane.dx * plane.dy) <= expected.size();
      for (int y = 0; equal && y < plane.dy; ++y)
        for (int x = 0; equal && x < plane.dx; ++x)
          equal = plane.At(x, y).y == expected[at + static_cast<size_t>(y * plane.dx + x)];
      EXPECT_TRUE(equal) << "kind " << kind << " level " << level;
      at += static_cast<size_t>(plane.dx * plane.dy);
      // While plane still holds the pixels, a plane made again in new memory could not have the
      // same address.
      EXPECT_EQ(cache.MakeOwned(level, kind).ptr, plane.ptr) << "made once per frame";
    }
  EXPECT_EQ(at, expected.size());

  // The next frame starts again; the ring holds the finest level asked for in the last one.
  ASSERT_TRUE(cache.UpdateSource(1040, native, miniature, TCImageView<TTGray>()));
  EXPECT_FALSE(cache.GetPyramid(0).IsValid(3));
  // Slot 0 was written by the first UpdateSource, before any request; the second wrote slot 1.
  // Levels 0 to 3 were asked for, but level 0 is not recorded.
  EXPECT_EQ(cache.GetFinestLevels()[1], 1);
  EXPECT_EQ(cache.GetFrameCounter(), 2);
  EXPECT_EQ(cache.GetFrameTime(), 1040);
}

TEST(Lib2xImageCache, AFrameOfTwoLumaValuesWeighsOnlyTheirBins) {
  CControlledImageCache cache;
  cache.Setup(640, 480, 1, 3);
  TCImageView<TTUYVY> frame = Frame(640, 480, 3);
  for (int y = 0; y < frame.dy; ++y)
    for (int x = 0; x < frame.dx; ++x) {
      frame.At(x, y).y0 = 40;
      frame.At(x, y).y1 = 210;
    }
  ASSERT_TRUE(cache.UpdateSource(0, frame, frame, TCImageView<TTGray>()));
  EXPECT_EQ(cache.GetMiniatureLevel(), 0); // one image as both: every request uses it
  const CHistogram& h = cache.GetHistogram();
  for (int bin = 0; bin < 256; ++bin) {
    if (bin != 40 && bin != 210) {
      ASSERT_EQ(h.bins[bin], 0) << bin;
    }
  }
  EXPECT_EQ(h.bins[40], h.bins[210]);
  EXPECT_EQ(h.total, h.bins[40] + h.bins[210]);
  // The weight is 640 * 480 * 16 / (320 * 480 * 2) = 16 and 119 x 79 pairs are sampled, so the
  // total is 9401 * 2 * 16 = 300832 against 307200.
  EXPECT_NEAR(h.total, 640 * 480, 640 * 480 / 20); // about the native pixel count
  EXPECT_EQ(cache.MakeOwned(2, 0).At(0, 0).y, 125); // (40 + 210) / 2 over 4 x 4 blocks
}

TEST(Lib2xImageCache, FramesWhoseSizesDoNotHoldGiveNoPlanes) {
  CControlledImageCache cache;
  cache.Setup(640, 480, 2, 4);
  const TCImageView<TTUYVY> native = Frame(640, 480, 4);
  // 640 / 200 and 480 / 150 both give 3: the ratios agree, but 3 is no power of two, and 3 * 200
  // and 3 * 150 miss the native size. The call still returns true, since only empty images are
  // refused.
  std::string log = Logged([&] { EXPECT_TRUE(cache.UpdateSource(0, native, Frame(200, 150, 5), TCImageView<TTGray>())); });
  const std::string prefix = "image_cache:";
  const std::string function = " [ ynq::CControlledImageCache::UpdateSource ] -> EXCEPTION! Guard condition should be false: ";
  EXPECT_EQ(log.find(prefix + "219"), std::string::npos) << log;
  for (const auto& [line, text] : std::vector<std::pair<int, std::string>>{
           {220, "!IsPowerOf2( dx_ratio )"},
           {221, "!IsPowerOf2( dy_ratio )"},
           {222, "dx_ratio*miniature_size_.dx != native_size_.dx"},
           {223, "dy_ratio*miniature_size_.dy != native_size_.dy"}})
    EXPECT_NE(log.find(prefix + std::to_string(line) + function + text), std::string::npos) << line << " in " << log;
  size_t lines = 0;
  for (size_t p = log.find("Guard condition"); p != std::string::npos; p = log.find("Guard condition", p + 1))
    ++lines;
  EXPECT_EQ(lines, 4u);
  for (int level = 0; level < 4; ++level)
    for (int kind = 0; kind < 3; ++kind)
      EXPECT_EQ(cache.MakeOwned(level, kind).ptr, nullptr) << level << "/" << kind;
  EXPECT_FALSE(cache.GetPyramid(0).IsValid(0));

  // A native image of another size than the set-up's.
  log = Logged([&] { cache.UpdateSource(0, Frame(320, 240, 6), Frame(160, 120, 7), TCImageView<TTGray>()); });
  // The ratios are taken from the set-up size, 640 / 160 = 4, so only the two checks of the native
  // size fail.
  EXPECT_NE(log.find(prefix + "215"), std::string::npos) << log;
  EXPECT_EQ(cache.MakeOwned(1, 0).ptr, nullptr);

  // An empty miniature is refused before anything divides by its size.
  log = Logged([&] { EXPECT_FALSE(cache.UpdateSource(0, native, TCImageView<TTUYVY>(), TCImageView<TTGray>())); });
  EXPECT_NE(log.find("frame refused"), std::string::npos) << log;
  EXPECT_EQ(cache.MakeOwned(0, 0).ptr, nullptr);

  // Kind 3 is no plane.
  ASSERT_TRUE(cache.UpdateSource(0, native, Frame(320, 240, 8), TCImageView<TTGray>()));
  log = Logged([&] { EXPECT_EQ(cache.MakeOwned(1, 3).ptr, nullptr); });
  EXPECT_NE(log.find("image_cache:99 [ ynq::CImageCache::MakeImpl ] -> EXCEPTION! Guard condition should be false: true"),
            std::string::npos)
      << log;
  EXPECT_NE(cache.MakeOwned(1, 0).ptr, nullptr);

  CControlledImageCache unset;
  EXPECT_FALSE(unset.UpdateSource(0, native, native, TCImageView<TTGray>()));
  // Each entry breaks one rule: odd width, no rows, no ring, no levels, and 11 levels, where 640
  // >> 10 is 0.
  for (const auto& bad : std::vector<std::array<int, 4>>{{641, 480, 1, 2}, {640, 0, 1, 2}, {640, 480, 0, 2}, {640, 480, 1, 0},
                                                         {640, 480, 1, 11}})
    EXPECT_ANY_THROW(unset.Setup(bad[0], bad[1], bad[2], bad[3]));
}

// A miniature luminance buffer over a caller's memory is handed out as a private copy.
TEST(Lib2xImageCache, PlanesOverCallersMemoryAreHandedOutAsCopies) {
  CControlledImageCache cache;
  cache.Setup(64, 32, 1, 3);
  std::vector<TTGray> memory(32 * 16);
  TCImageView<TTGray> wrapped;
  // Built by hand as a view over the vector: with owns false the storage does not count as the
  // cache's own, which is what makes MakeOwned copy.
  wrapped.storage = std::make_shared<TCSharedImage<TTGray>>();
  wrapped.storage->pixels = memory.data();
  wrapped.storage->stride = 32;
  wrapped.storage->dx = 32;
  wrapped.storage->dy = 16;
  wrapped.storage->owns = false;
  wrapped.ptr = memory.data();
  wrapped.stride = 32;
  wrapped.dx = 32;
  wrapped.dy = 16;
  ASSERT_TRUE(cache.UpdateSource(0, Frame(64, 32, 9), Frame(32, 16, 10), wrapped));
  // Level 1 is the miniature's level, 64 / 32 = 2, and the 32 x 16 buffer fits it, so the
  // luminance is extracted into that buffer and then copied.
  const TCImageView<TTGray> plane = cache.MakeOwned(1, 0);
  ASSERT_NE(plane.ptr, nullptr);
  EXPECT_NE(plane.ptr, memory.data());
  EXPECT_TRUE(plane.storage->owns);
  EXPECT_EQ(plane.At(3, 2).y, memory[2 * 32 + 3].y); // the luminance went into the caller's buffer
}

} // namespace
} // namespace ynq

/*
 * Checks that generated clips tell the truth about themselves: the boxes follow the shapes' paths,
 * the pixels fill the boxes, and the packed image holds the same values as the planes. Cases are
 * written in shape frames and turned into clip indices with ClipIndex, which adds the 350 empty
 * reset frames. A frame can be made on its own, so the tests jump between frames freely. The last
 * test hands a frame to the ffmpeg program through temporary files and is skipped where that
 * program does not run.
 */
#include "legacy/lib2x/tracker/SyntheticClip_test.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/lib2x/tracker/TrackerTesting_test.h"

namespace ynq::test {
namespace {

TEST(SyntheticClip, ResetComesFirstAndShapesFollowTheirPaths) {
  CSyntheticClip clip(160, 120, 7);
  TClipShape walker;
  walker.id = 1;
  walker.x = -10; // enters at the left edge
  walker.y = 40;
  walker.width = 12;
  walker.height = 30;
  walker.vx = 2;
  walker.stop_from = 20; // holds 10 frames
  walker.stop_to = 30;
  walker.last_frame = 100;
  clip.AddShape(walker);

  EXPECT_EQ(kClipResetFrames, 350);
  EXPECT_EQ(clip.TimeOf(kClipResetFrames), 14000);
  for (int i : {0, kClipResetFrames - 1})
    EXPECT_TRUE(clip.Boxes(i).empty()) << i;

  // The unclipped left edge is -10 + 2 * frames moved. At frame 31 ten frames were held, so 21
  // count and the edge is at 32; at frame 90 the right edge would be 162 and is cut to 160.
  struct Case {
    int frame;
    int left, right;
  } cases[] = {
      {0, 0, 2},     // clipped at the left edge
      {5, 0, 12},    // x = 0
      {20, 30, 42},  // stop begins
      {25, 30, 42},  // held
      {30, 30, 42},  // moves again after
      {31, 32, 44},
      {84, 138, 150},
      {90, 150, 160}, // leaving at the right edge
  };
  for (const Case& c : cases) {
    const std::vector<TClipBox> boxes = clip.Boxes(CSyntheticClip::ClipIndex(c.frame));
    ASSERT_EQ(boxes.size(), 1u) << c.frame;
    EXPECT_EQ(boxes[0].left, c.left) << c.frame;
    EXPECT_EQ(boxes[0].right, c.right) << c.frame;
    EXPECT_EQ(boxes[0].top, 40);
    EXPECT_EQ(boxes[0].bottom, 70);
  }
  // The left edge would be at 160, the width of the frame, so no visible part remains.
  EXPECT_TRUE(clip.Boxes(CSyntheticClip::ClipIndex(95)).empty()); // past the edge
  EXPECT_TRUE(clip.Boxes(CSyntheticClip::ClipIndex(101)).empty()); // past its last frame
}

// The drawn pixels agree with the box: the shape's colour inside, the background's outside.
TEST(SyntheticClip, PixelsMatchTheBoxes) {
  CSyntheticClip clip(96, 64, 3);
  clip.SetNoise(3);
  TClipShape red;
  red.id = 4;
  red.x = 20;
  red.y = 10;
  red.width = 16;
  red.height = 20;
  SetShapeRgb(red, 220, 20, 20);
  clip.AddShape(red);
  const TClipFrame f = clip.Frame(CSyntheticClip::ClipIndex(0));
  ASSERT_EQ(f.boxes.size(), 1u);
  EXPECT_EQ(f.time_ms, 14000);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) {
      const bool inside = x >= 20 && x < 36 && y >= 10 && y < 30;
      if (inside) {
        // V carries no noise, and the edges at 20 and 36 are even, so no chroma pair mixes shape
        // and background.
        EXPECT_EQ(f.planes[2].At(x, y).y, red.v_value) << x << "," << y;
        // Two levels of shape texture plus three of noise.
        EXPECT_NEAR(f.planes[0].At(x, y).y, red.y_value, 5) << x << "," << y;
      } else {
        EXPECT_LE(std::abs(f.planes[2].At(x, y).y - 128), 2) << x << "," << y;
      }
    }
  // The same frame twice is the same; the next frame's noise differs.
  const TClipFrame again = clip.Frame(f.index);
  const TClipFrame next = clip.Frame(f.index + 1);
  int same = 0, differ = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) {
      same += again.planes[0].At(x, y).y == f.planes[0].At(x, y).y;
      differ += next.planes[0].At(x, y).y != f.planes[0].At(x, y).y;
    }
  EXPECT_EQ(same, 96 * 64);
  // Noise of +-3 has seven values, so about one pixel in seven repeats by chance; asking for half
  // leaves ample room.
  EXPECT_GT(differ, 96 * 64 / 2);
}

// FFmpeg reads the UYVY image as uyvy422 and its planes are ours.
TEST(SyntheticClip, FfmpegReadsTheUyvyAsThePlanes) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg not installed";
  CSyntheticClip clip(64, 32, 5);
  clip.SetNoise(6);
  TClipShape blue;
  blue.id = 1;
  // In the shape's first row pixel 8 has the background's U of 127 and pixel 9 the shape's 221, so
  // the pair stores 174.
  blue.x = 9; // odd: the pair straddling the edge averages its chroma
  blue.y = 4;
  blue.width = 20;
  blue.height = 12;
  SetShapeRgb(blue, 20, 40, 220);
  clip.AddShape(blue);
  const TClipFrame f = clip.Frame(CSyntheticClip::ClipIndex(0));
  std::vector<uint8_t> raw;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const TTUYVY& s = f.uyvy.At(x, y);
      raw.insert(raw.end(), {s.u, s.y0, s.v, s.y1});
    }
  const std::string in = TempPath("clip.uyvy"), out = TempPath("clip.yuv");
  WriteFile(in, raw.data(), raw.size());
  const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt uyvy422 -s 64x32 -i " + in +
                              " -f rawvideo -pix_fmt yuv422p " + out;
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::FILE* file = std::fopen(out.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // Full luminance and two half-width chroma planes: 2048 + 1024 + 1024 bytes.
  std::vector<uint8_t> planar(64 * 32 * 2);
  ASSERT_EQ(std::fread(planar.data(), 1, planar.size(), file), planar.size());
  std::fclose(file);
  std::remove(in.c_str());
  std::remove(out.c_str());
  const uint8_t* yp = planar.data();
  const uint8_t* up = yp + 64 * 32;
  const uint8_t* vp = up + 32 * 32;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(yp[y * 64 + x], f.planes[0].At(x, y).y) << x << "," << y;
      // Our planes repeat a pair's chroma on both pixels, so x / 2 matches for even and odd x.
      ASSERT_EQ(up[y * 32 + x / 2], f.planes[1].At(x, y).y) << x << "," << y;
      ASSERT_EQ(vp[y * 32 + x / 2], f.planes[2].At(x, y).y) << x << "," << y;
    }
}

} // namespace
} // namespace ynq::test

/*
 * Checks the flood fill against regions worked out by hand and against an independent labelling
 * script. Scenes are built from text or random numbers, and Regions scans them row by row, filling
 * from each pixel still at 255 and noting the count and box that result. Both comparisons rely on
 * that scan order, since lists of regions are compared element by element. The middle test drives
 * the fill directly instead, for seeds, tolerance and views.
 */
#include "legacy/lib2x/image/FloodFill.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using ynq::CFloodFill;
using ynq::TCArray;
using ynq::TCImageView;
using ynq::TPtrPoint;
using ynq::TTGray;

// Takes the width from the first row, so at least one row is needed and the others must be no
// shorter.
TCImageView<TTGray> Image(const std::vector<std::string>& rows) {
  TCImageView<TTGray> image;
  image.Create(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()));
  for (int y = 0; y < image.dy; ++y)
    for (int x = 0; x < image.dx; ++x)
      image.At(x, y).y = rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#' ? 255 : 0;
  return image;
}

// The member order matters: expected regions are written as bare lists, so {4, 0, 0, 3, 3} is four
// pixels in the box from (0, 0) to (3, 3).
struct TRegion {
  int count, min_x, min_y, max_x, max_y;
  bool operator==(const TRegion&) const = default;
};

// The raster scan of the change detection: a fill (150, tolerance 0) from every pixel still 255.
std::vector<TRegion> Regions(TCImageView<TTGray>& image) {
  TCArray<TPtrPoint, 1> queue;
  queue.Reserve(image.dx * image.dy);
  CFloodFill fill;
  fill.image = &image;
  fill.fill_value = 150;
  fill.queue = &queue;
  std::vector<TRegion> regions;
  for (int y = 0; y < image.dy; ++y)
    for (int x = 0; x < image.dx; ++x) {
      // Pixels of earlier regions now hold 150, so each region is started once, from its first
      // pixel in scan order.
      if (image.At(x, y).y != 255)
        continue;
      fill.Begin(x, y);
      int px, py;
      while (!fill.Done())
        fill.Step(px, py);
      regions.push_back({fill.count, fill.min_x, fill.min_y, fill.max_x, fill.max_y});
    }
  return regions;
}

TEST(Lib2xFloodFill, RegionsOfSmallScenes) {
  struct TCase {
    const char* name;
    std::vector<std::string> rows;
    std::vector<TRegion> regions;
  };
  const TCase cases[] = {
      {"isolated pixel", {"....", ".#..", "....", "...."}, {{1, 1, 1, 1, 1}}},
      {"diagonal touch is one region", {"#...", ".#..", "..#.", "...#"}, {{4, 0, 0, 3, 3}}},
      {"a gap of one column parts two", {"##.##", "##.##"}, {{4, 0, 0, 1, 1}, {4, 3, 0, 4, 1}}},
      // Every pixel on the edge: the fill must stay inside the buffer (the sanitizer sees it).
      {"whole image from the corner", {"####", "####", "####"}, {{12, 0, 0, 3, 2}}},
      {"ring seen once", {"#####", "#...#", "#.#.#", "#...#", "#####"}, {{16, 0, 0, 4, 4}, {1, 2, 2, 2, 2}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TCImageView<TTGray> image = Image(c.rows);
    EXPECT_EQ(Regions(image), c.regions);
    for (int y = 0; y < image.dy; ++y)
      for (int x = 0; x < image.dx; ++x)
        EXPECT_NE(image.At(x, y).y, 255) << x << "," << y;
  }
}

TEST(Lib2xFloodFill, FixedSeedAndToleranceAndViews) {
  TCImageView<TTGray> image = Image({"....", ".##.", "....", "...."});
  image.At(2, 1).y = 250;
  TCArray<TPtrPoint, 1> queue;
  CFloodFill fill;
  fill.image = &image;
  fill.queue = &queue;
  fill.fill_value = 100;
  // Values no fill would set, so an untouched box can be told from a written one.
  fill.min_x = fill.min_y = fill.max_x = fill.max_y = -7;
  // A fixed seed the start pixel is off: nothing queued, the box kept.
  fill.fixed_seed = 1;
  fill.seed_value = 230;
  // The band is 200 to 260: 255 and 250 lie 25 and 20 from the seed, while the background 0 and
  // the fill value 100 lie outside.
  fill.tolerance = 30;
  fill.Begin(0, 0);
  EXPECT_TRUE(fill.Done());
  EXPECT_EQ(fill.min_x, -7);
  EXPECT_EQ(image.At(0, 0).y, 0);
  // Within the tolerance both bright pixels join; the queue grows from nothing.
  fill.Begin(1, 1);
  int x, y;
  while (!fill.Done())
    fill.Step(x, y);
  EXPECT_EQ(fill.count, 2);
  EXPECT_EQ(fill.max_x, 2);
  EXPECT_EQ(image.At(1, 1).y, 100);
  EXPECT_EQ(image.At(2, 1).y, 100);
  // Outside the image or the packed coordinates' range: no region.
  fill.fixed_seed = 0;
  fill.Begin(4, 0);
  EXPECT_TRUE(fill.Done());
  fill.Begin(-1, 2);
  EXPECT_TRUE(fill.Done());

  // A view inside a larger bright buffer: the region is the view, not what lies around it.
  TCImageView<TTGray> big = Image({"######", "######", "######", "######"});
  TCImageView<TTGray> view;
  view.MapRect(big, 1, 1, 3, 2);
  fill.image = &view;
  fill.fill_value = 7;
  fill.tolerance = 0;
  // The seed is no longer fixed, so it becomes 255 here, and the fill value 7 is outside a
  // tolerance of 0.
  fill.Begin(0, 0);
  while (!fill.Done())
    fill.StepWithoutBox(x, y);
  EXPECT_EQ(fill.count, 6);
  int untouched = 0;
  for (int yy = 0; yy < big.dy; ++yy)
    for (int xx = 0; xx < big.dx; ++xx)
      untouched += big.At(xx, yy).y == 255;
  EXPECT_EQ(untouched, 24 - 6);
}

TEST(Lib2xFloodFill, MatchesAnOutsideEightConnectedLabelling) {
  // Sparse random dots give many small and diagonal regions; a thresholded texture gives large
  // winding ones.
  for (int scene = 0; scene < 2; ++scene) {
    SCOPED_TRACE(scene);
    const int w = 97, h = 61;
    TCImageView<TTGray> image;
    image.Create(w, h);
    // Xorshift needs a state other than zero, and a fixed start gives the same scenes on each run.
    uint32_t state = 2463534242u + static_cast<uint32_t>(scene);
    std::vector<uint8_t> raw;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        const bool on = scene == 0 ? state % 100 < 22 : ((x * 7 + y * 13) % 23 + (x * y) % 11 + static_cast<int>(state % 5)) > 20;
        image.At(x, y).y = on ? 255 : 0;
        raw.push_back(image.At(x, y).y);
      }
    char path[] = "/tmp/kw_fill_XXXXXX";
    // Creates the file to claim a unique name; the descriptor is closed at once because the stream
    // below opens the path again.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The temporary stream is destroyed at the end of the statement, which flushes the file before
    // the script reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    const std::string command = "python3 " KW_SOURCE_ROOT "/legacy/lib2x/vca/label8.py " + std::string(path) + " " +
                                std::to_string(w) + " " + std::to_string(h);
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<TRegion> expected;
    TRegion r{};
    while (std::fscanf(pipe, "%d %d %d %d %d", &r.count, &r.min_x, &r.min_y, &r.max_x, &r.max_y) == 5)
      expected.push_back(r);
    EXPECT_EQ(pclose(pipe), 0);
    std::remove(path);
    // Guards against a pass on a nearly empty list, such as from a script that prints nothing.
    ASSERT_GT(expected.size(), 5u);
    EXPECT_EQ(Regions(image), expected);
  }
}

} // namespace

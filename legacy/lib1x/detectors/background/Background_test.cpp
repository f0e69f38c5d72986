// The colour background's blend, hold and threshold rules, its failures, and a rendered scene in
// which the colour motion core's own output steers the model while an object passes.
#include "legacy/lib1x/detectors/background/Background.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/detectors/motion/GrayMotionDetector.h"

namespace {

using namespace NBase;

template <class T>
TKWSampleArray View(TCWorkImage<T>& image) {
  return image.View();
}

TCWorkImage<TTYUV> Flat(int w, int h, uint8_t y, uint8_t u = 128, uint8_t v = 128) {
  TCWorkImage<TTYUV> image;
  image.Resize(w, h);
  for (int r = 0; r < h; ++r)
    std::fill(image.Row(r), image.Row(r) + w, TTYUV{y, u, v, 9});
  return image;
}

TCWorkImage<uint8_t> Grid(int w, int h, std::vector<std::pair<int, int>> moving = {}) {
  TCWorkImage<uint8_t> grid;
  grid.Resize(w, h);
  for (auto [x, y] : moving)
    grid.At(x, y) = 1;
  return grid;
}

std::string Raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const ERange& e) {
    return e.GetMessage();
  }
  return "";
}

TEST(Lib1xColorBackground, BlendRatesHoldAndLearning) {
  CColorBackground model(150, 5, 5);
  auto dark = Flat(16, 16, 0, 0, 0), bright = Flat(16, 16, 100, 100, 100), other = Flat(16, 16, 60);
  auto still = Grid(4, 4), cell = Grid(4, 4, {{0, 0}});
  model.Init(View(dark), 4, 4);
  EXPECT_FALSE(model.Ready());
  EXPECT_EQ(model.BlockSize(), 4);
  model.Update(View(other), View(still), 0); // learns: the background becomes this frame
  EXPECT_TRUE(model.Ready());
  EXPECT_EQ(model.Image().At(3, 3).y, 60);
  model.Init(View(dark), 4, 4); // restarts from a frame, stays ready

  // Cell (0, 0) moves once, then stands still: moving rate for that frame and five more.
  std::vector<int> rises;
  for (int frame = 0; frame < 8; ++frame) {
    const uint8_t before = model.Image().At(0, 0).y, far = model.Image().At(15, 15).y;
    model.Update(View(bright), frame == 0 ? View(cell) : View(still), 0);
    rises.push_back(model.Image().At(0, 0).y - before);
    if (frame == 0) {
      EXPECT_EQ(model.Image().At(15, 15).y - far, 15); // (150 x 100 + 512) >> 10
      EXPECT_EQ(model.Image().At(15, 15).x, 9);        // byte 3 untouched
    }
  }
  // The moving rate 5 moves a byte 100 below by (500 + 512) >> 10 = 0; then the still rate.
  EXPECT_EQ(rises, (std::vector<int>{0, 0, 0, 0, 0, 0, 15, 12}));
  EXPECT_EQ(model.Hold(0, 0), 0);

  // A border of 1 cell spreads a moving cell to its neighbours.
  CColorBackground spread(150, 5, 3);
  spread.Update(View(dark), View(still), 1);
  spread.Update(View(bright), View(cell), 1);
  EXPECT_EQ(spread.Hold(1, 1), 3);
  EXPECT_EQ(spread.Hold(2, 0), 0);
}

TEST(Lib1xColorBackground, FailuresAndTheThresholdFloor) {
  CColorBackground model(150, 5, 5);
  auto frame = Flat(16, 16, 50), small = Flat(8, 16, 50);
  auto grid = Grid(4, 4), other = Grid(5, 4);
  TKWSampleArray none{};
  TCWorkImage<uint8_t> out;
  EXPECT_EQ(Raised([&] { model.Update(none, View(grid), 0); }), "picture is not assigned");
  EXPECT_EQ(Raised([&] { model.Update(View(frame), none, 0); }), "picture is not assigned");
  EXPECT_EQ(Raised([&] { model.Init(View(frame), 0, 4); }), "the size of motion-info is not correct");
  model.Init(View(frame), 4, 4);
  EXPECT_EQ(Raised([&] { model.Update(View(frame), View(other), 0); }), ""); // not ready: learns
  EXPECT_EQ(model.GridWidth(), 5);
  model.Init(View(frame), 4, 4);
  EXPECT_EQ(Raised([&] { model.Update(View(frame), View(other), 0); }), "the size of motion-info is not correct");
  EXPECT_EQ(Raised([&] { model.Update(View(small), View(grid), 0); }),
            "the size of the picture is not equal to the size of the background picture");
  EXPECT_EQ(Raised([&] { model.Difference(out, View(small)); }),
            "the size of the picture is not equal to the size of the background picture");
  // No held cell: nothing enters the filter, and an empty filter gives the floor.
  EXPECT_EQ(model.AdaptiveThreshold(View(frame)), 10);
  // A grid finer than the blocks reach (block 16 / 3 = 5, 3 x 5 < 16 rows) and coarser: cut, no
  // read or write past the frame.
  CColorBackground odd(150, 5, 5);
  auto tall = Grid(3, 40, {{2, 39}});
  odd.Update(View(frame), View(tall), 2);
  odd.Update(View(frame), View(tall), 2);
  EXPECT_EQ(odd.AdaptiveThreshold(View(frame)), 10);
}

// 352x288 YUV frames: texture, +-2 noise, a 32x32 object crossing at 4 px a frame from frame 30.
// The grid (one cell per 8x8 block) marks the blocks where the colour motion core saw motion.
TEST(Lib1xColorBackground, APassingObjectDoesNotBurnIn) {
  constexpr int W = 352, H = 288, B = 8, GW = W / B, GH = H / B;
  std::mt19937 rng(27);
  TCWorkImage<TTYUV> texture;
  texture.Resize(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      texture.At(x, y) = TTYUV{static_cast<uint8_t>(70 + (x * 5 + y * 3) % 60), static_cast<uint8_t>(120 + x % 9),
                               static_cast<uint8_t>(130 - y % 7), 0};
  CColorBackground model(150, 5, 5);
  CColorMotionDetector motion;
  motion.Configure(W, H, 0.0, 10);
  TCWorkImage<uint8_t> moving, grid, difference;
  moving.Resize(W, H);
  grid.Resize(GW, GH);
  int lowest = 99, highest = 0;
  for (int n = 0; n < 120; ++n) {
    TCWorkImage<TTYUV> frame = texture;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        frame.At(x, y).y = static_cast<uint8_t>(frame.At(x, y).y + static_cast<int>(rng() % 5) - 2);
    const int left = 4 * (n - 30);
    const bool present = n >= 30 && left + 32 <= W;
    if (present)
      for (int y = 130; y < 162; ++y)
        for (int x = left; x < left + 32; ++x)
          frame.At(x, y) = TTYUV{220, 60, 200, 0};
    motion.Detect(moving.View(), frame.View(), 40 * static_cast<uint64_t>(n));
    for (int by = 0; by < GH; ++by)
      for (int bx = 0; bx < GW; ++bx) {
        bool any = false;
        for (int y = by * B; y < by * B + B && !any; ++y)
          for (int x = bx * B; x < bx * B + B && !any; ++x)
            any = moving.At(x, y) != 0;
        grid.At(bx, by) = any ? 1 : 0;
      }
    model.Process(difference, frame.View(), grid.View(), 3);
    const int threshold = model.AdaptiveThreshold(frame.View());
    lowest = std::min(lowest, threshold);
    highest = std::max(highest, threshold);
    // The background never takes on the object: the moving rate lets a difference above 102 move
    // a byte by one a frame, so the eight frames the object covers a pixel (and the hold) leave
    // it near the texture, where the still rate would have closed most of the gap.
    int worst = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        worst = std::max(worst, std::abs(model.Image().At(x, y).y - texture.At(x, y).y));
    ASSERT_LE(worst, 10) << "frame " << n;
    if (present && n > 32) {
      // and the object stands out of it wherever it is.
      TCWorkImage<uint8_t> mask;
      model.Mask(mask, frame.View(), threshold);
      int shown = 0;
      for (int y = 130; y < 162; ++y)
        for (int x = left; x < left + 32; ++x)
          shown += mask.At(x, y) == 255;
      EXPECT_EQ(shown, 32 * 32) << n;
    }
  }
  EXPECT_GE(lowest, 10);
  EXPECT_LE(highest, 26);
}

} // namespace

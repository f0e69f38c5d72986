// The blur background's stated answers, restarts and failures; the luma form against the gray
// form on the Y plane.
#include "legacy/lib1x/detectors/common/BlurBackground.h"

#include <gtest/gtest.h>

#include <vector>

#include "legacy/lib1x/base/Runtime.h"

namespace {

using namespace NBase;

// Owns the samples that View points into, so a plane must outlive its views. The constructor's w
// and h hide the members, which matters because samples is initialised before them.
struct TPlane {
  TPlane(int w, int h, uint8_t v, int bytes = 1) : samples(static_cast<size_t>(w * h * bytes), v), w(w), h(h) {}
  TKWSampleArray View() { return {w, samples.data(), w, h}; }
  std::vector<uint8_t> samples;
  int w, h;
};

// Copies row by row, dropping any padding between the view's width and its stride, so results
// compare with plain vectors.
std::vector<uint8_t> ReadOut(CBlurBackground& b) {
  const TKWSampleArray v = b.GetBck8Image();
  std::vector<uint8_t> out;
  for (int y = 0; y < v.dy; ++y)
    out.insert(out.end(), v.ptr + y * v.stride, v.ptr + y * v.stride + v.dx);
  return out;
}

TEST(Lib1xBlurBackground, StatedAnswers) {
  CBlurBackground b;
  TPlane white(5, 3, 255), grey(5, 3, 100);
  // The first frame seeds the accumulator in full; the factor of 2048 has no effect yet.
  b.Add(white.View(), 2048);
  EXPECT_EQ(b.Accumulator(4, 2), 255 * 128);
  EXPECT_EQ(ReadOut(b), std::vector<uint8_t>(15, 255));
  // Each step loses a little to rounding while the 2048 share pulls back towards 32640. The two
  // balance 16 below it, since 16 x 2049 is the first multiple of 2049 to reach 32640.
  for (int i = 0; i < 500; ++i)
    b.Add(white.View(), 2048);
  EXPECT_EQ(b.Accumulator(0, 0), 32624); // the fixed point below 255 x 128
  EXPECT_EQ(ReadOut(b), std::vector<uint8_t>(15, 255));
  b.Add(grey.View(), 0);
  EXPECT_EQ(b.Accumulator(3, 1), 32624);
  // Factor 32767 makes the weight of the old value 0, so the history is dropped in one step.
  b.Add(grey.View(), 32767);
  EXPECT_EQ(b.Accumulator(0, 0), 12799); // 100 x 128 x 32767 >> 15
  EXPECT_EQ(ReadOut(b), std::vector<uint8_t>(15, 100));
  // One step of 2048 towards 200: (12799 x 30719 + 200 x 128 x 2048) >> 15 = 13598.
  TPlane bright(5, 3, 200);
  b.Add(bright.View(), 2048);
  EXPECT_EQ(b.Accumulator(0, 0), 13598);
  EXPECT_EQ(ReadOut(b)[0], 107); // (13598 + 128) >> 7
}

TEST(Lib1xBlurBackground, RestartsOnEmptyingOrANewSizeAndFailsCleanly) {
  CBlurBackground b;
  EXPECT_THROW(b.GetBck8Image(), ENullPtr);
  TPlane a(7, 2, 50), c(3, 3, 90);
  // The two planes differ in both width and height, so a blend of the old contents into the new
  // frame would show in the read-out.
  b.Add(a.View(), 1000);
  b.Add(c.View(), 1000); // another size: taken as it is (the read-out of a fresh v is v + 1)
  EXPECT_EQ(ReadOut(b), std::vector<uint8_t>(9, 91));
  b.Allocate(0, 0);
  EXPECT_TRUE(b.Empty());
  b.Add(a.View(), 1000);
  EXPECT_EQ(ReadOut(b), std::vector<uint8_t>(14, 51));

  // Refused inputs: a negative factor with a good frame, a null pointer with good sizes, and a
  // good pointer with zero width. The last two share one exception type and line.
  struct Case {
    TKWSampleArray frame;
    int16_t factor;
    const char* type;
    int line;
  } cases[] = {
      {a.View(), -1, "range", 22},
      {TKWSampleArray{7, nullptr, 7, 2}, 10, "null", 19},
      {TKWSampleArray{0, a.samples.data(), 0, 2}, 10, "null", 19},
  };
  for (const Case& k : cases) {
    try {
      b.Add(k.frame, k.factor);
      // Reached only when Add did not throw.
      ADD_FAILURE() << k.line;
    } catch (const ERange& e) {
      EXPECT_STREQ(k.type, "range");
      EXPECT_EQ(e.Location().line, k.line);
    } catch (const ENullPtr& e) {
      EXPECT_STREQ(k.type, "null");
      EXPECT_EQ(e.Location().line, k.line);
    }
    // After each refusal the read-out must still be the one from before the loop, which shows that
    // the checks come ahead of any write.
    EXPECT_EQ(ReadOut(b), std::vector<uint8_t>(14, 51));
  }
}

TEST(Lib1xBlurBackground, LumaFormIsTheGrayFormOnY) {
  constexpr int W = 9, H = 4;
  CBlurBackground luma, gray;
  // Twenty frames take both forms through the seeding and many blended steps, so a difference in
  // the factor would build up and show.
  for (int frame = 0; frame < 20; ++frame) {
    TPlane yuv(W, H, 0, 4), y(W, H, 0);
    for (int i = 0; i < W * H; ++i) {
      y.samples[static_cast<size_t>(i)] = static_cast<uint8_t>((i * 37 + frame * 11) % 256);
      yuv.samples[static_cast<size_t>(4 * i)] = y.samples[static_cast<size_t>(i)];
      // The second byte changes from frame to frame and differs from Y, so a read at the wrong
      // byte offset would change the result.
      yuv.samples[static_cast<size_t>(4 * i + 1)] = static_cast<uint8_t>(frame * 13);
    }
    luma.AddLuma(yuv.View());
    gray.Add(y.View(), 2048);
  }
  EXPECT_EQ(ReadOut(luma), ReadOut(gray));
}

} // namespace

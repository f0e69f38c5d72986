/*
 * Pins the background's arithmetic to exact 16-bit samples, then its clock, mask, clipping and aux
 * data. The tests feed frames through Add or BlendRect and read the outcome with Sample, which
 * shows the fraction bits that the 8-bit picture drops. Since a first frame only starts the clock,
 * a test that wants a blend through Add has to add at least two.
 */
#include "legacy/lib2x/vca/SimpleBlurBck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

TCImageView<TTGray> Filled(int dx, int dy, uint8_t value) {
  TCImageView<TTGray> image;
  image.Create(dx, dy);
  for (int y = 0; y < dy; ++y)
    for (int x = 0; x < dx; ++x)
      image.At(x, y).y = value;
  return image;
}

// The other settings keep their defaults: a reference interval of 100 ms and a mask over the whole
// frame.
CRefData WithWeight(double weight) {
  CRefData config;
  config->AddDouble(Token("ReferenceNewWeight"), weight);
  return config;
}

// k = trunc((1 - w)^(dt / ref) x 32767) and the blend of a 255 pixel into a background of 128,
// both computed with Python's math.pow.
TEST(Lib2xSimpleBlurBck, BlendWeightsFollowThePowerOfTheElapsedTime) {
  struct Case {
    double w;
    int64_t dt, ref;
    int32_t k;
    int16_t towards255;
  };
  // The row with weight 0.1 and 40 of 100 ms, traced: k is 31414 and the frame's share 1353, so
  // (32640 x 1353 + 16384 x 31414) >> 15 = 17054.
  const Case cases[] = {
      {0.025, 40, 100, 32436, 16547}, {0.025, 100, 100, 31947, 16790}, {0.025, 1000, 100, 25437, 20019},
      {0.1, 40, 100, 31414, 17054},   {0.1, 200, 100, 26541, 19472},   {0.01, 40, 100, 32635, 16448},
      {0.1, 40, 7, 17945, 23736},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " " << c.dt << " " << c.ref);
    EXPECT_EQ(CVCASimpleBlurBck::KeepFactor(c.w, c.dt, c.ref), c.k);
    CRefData config = WithWeight(c.w);
    config->AddInt64(Token("ReferenceTimeDiffMs"), c.ref);
    CVCASimpleBlurBck blur;
    // Three columns are fewer than the eight of a vector step, so these values come from the
    // scalar loop.
    ASSERT_TRUE(blur.Configure(config, 3, 2));
    const TCImageView<TTGray> white = Filled(3, 2, 255);
    blur.Add(white, 5000);          // the first frame only starts the clock
    EXPECT_EQ(blur.Sample(2, 1), 128 * 128);
    blur.Add(white, 5000 + c.dt);
    EXPECT_EQ(blur.Sample(0, 0), c.towards255);
    EXPECT_EQ(blur.Sample(2, 1), c.towards255);
  }
  // No time passed, or a reference interval that cannot scale the time.
  EXPECT_EQ(CVCASimpleBlurBck::KeepFactor(0.1, 0, 100), 32767);
  // An interval of 0 means full replacement, not a division by zero.
  EXPECT_EQ(CVCASimpleBlurBck::KeepFactor(0.1, 40, 0), 0);
  EXPECT_EQ(CVCASimpleBlurBck::KeepFactor(-3.0, 40, 100), 32767); // weights held to 0..1
  EXPECT_EQ(CVCASimpleBlurBck::KeepFactor(7.0, 40, 100), 0);
}

// Every pixel of a wide, odd-sized frame, whatever path computes it, against the formula.
TEST(Lib2xSimpleBlurBck, EveryPixelFollowsTheFixedPointBlend) {
  // A width of 123 is 15 groups of eight and a rest of three, so a full row runs through both the
  // vector and the scalar loop.
  const int dx = 123, dy = 7;
  CVCASimpleBlurBck blur;
  blur.Configure(WithWeight(0.3), dx, dy);
  std::vector<int32_t> expected(static_cast<std::size_t>(dx) * dy, 128 * 128);
  uint32_t seed = 3;
  int64_t t = 0;
  // The step is raised before the time, so the interval leading to step n is 40 + 70 x n, the same
  // value the factor below uses. Step 1 comes at 110 ms and step 2 at 290.
  for (int step = 0; step < 6; ++step, t += 40 + 70 * step) {
    TCImageView<TTGray> frame;
    frame.Create(dx, dy);
    for (int y = 0; y < dy; ++y)
      for (int x = 0; x < dx; ++x) {
        seed = seed * 1103515245u + 12345u;
        // Steps 2 and 3 are all white and all black to reach the ends of the range. The others
        // take the generator's top byte, as its low bits repeat after short periods.
        frame.At(x, y).y = static_cast<uint8_t>(step == 2 ? 255 : step == 3 ? 0 : seed >> 24);
      }
    const int32_t k = CVCASimpleBlurBck::KeepFactor(0.3, 40 + 70 * step, 100);
    blur.Add(frame, t);
    // Step 0 is left out because the first frame blends nothing.
    for (int y = 0; step > 0 && y < dy; ++y)
      for (int x = 0; x < dx; ++x) {
        int32_t& e = expected[static_cast<std::size_t>(y) * dx + x];
        e = (frame.At(x, y).y * 128 * (32767 - k) + k * e) >> 15;
      }
    for (int y = 0; y < dy; ++y)
      for (int x = 0; x < dx; ++x)
        ASSERT_EQ(blur.Sample(x, y), expected[static_cast<std::size_t>(y) * dx + x]) << step << ": " << x << "," << y;
  }
}

TEST(Lib2xSimpleBlurBck, OnlyForwardFramesInsideTheMaskMoveTheBackground) {
  CRefData config = WithWeight(0.1);
  // The left half of an 8 x 2 frame (virtual units: 16384 span the width).
  TCArray<short, 1> left;
  left.SetSize(8);
  // Heights use the same unit as widths: 8192 is 4 of the 8 columns and 4096 is 2 rows.
  const short corners[] = {0, 0, 8192, 0, 8192, 4096, 0, 4096};
  for (int i = 0; i < 8; ++i)
    left[i] = corners[i];
  CRefData masks;
  masks->AddShortArray(kKeyUnnamed, left);
  config->AddRefData(Token("Masks"), masks);
  CVCASimpleBlurBck blur;
  blur.Configure(config, 8, 2);
  const TCImageView<TTGray> black = Filled(8, 2, 0);
  blur.Add(black, 1000);
  blur.Add(black, 1040);
  // A black frame adds nothing, so what stays is 16384 x 31414 >> 15 = 15707.
  EXPECT_EQ(blur.Sample(0, 0), 15707);
  EXPECT_EQ(blur.Sample(7, 1), 128 * 128);
  blur.Add(black, 1040); // the same time again
  blur.Add(black, 900);  // time went back: the clock restarts there
  EXPECT_EQ(blur.Sample(0, 0), 15707);
  EXPECT_EQ(blur.State(), CVCASimpleBlurBck::kConfigured);
  // This is 2999 ms after the first frame but 3099 after the step back to 900. Staying in the
  // configured state shows that the wait still counts from 1000.
  blur.Add(black, 3999);
  EXPECT_EQ(blur.State(), CVCASimpleBlurBck::kConfigured);
  blur.Add(black, 4000);
  EXPECT_EQ(blur.State(), CVCASimpleBlurBck::kWorking); // 3000 ms after the first frame
  // Times from either end of the range are steps like any other.
  const int16_t before = blur.Sample(0, 0);
  // The jump back only sets the clock. The step to the far end is longer than 64 bits can hold, is
  // cut to the largest value and replaces the masked part with black.
  blur.Add(black, INT64_MIN);
  blur.Add(black, INT64_MAX);
  EXPECT_LT(blur.Sample(0, 0), before);
  blur.Add(black, INT64_MIN);
  blur.Add(black, 0);
  TCImageView<TTGray> out;
  blur.GetBck8Image(out);
  ASSERT_EQ(out.dx, 8);
  // This column lies outside the mask and still has its starting gray.
  EXPECT_EQ(out.At(7, 0).y, 128);
  EXPECT_LT(out.At(0, 0).y, 100);
}

TEST(Lib2xSimpleBlurBck, RectangleBlendIsClippedToTheBackground) {
  CVCASimpleBlurBck blur;
  blur.Configure(CRefData(), 4, 4);
  const TCImageView<TTGray> patch = Filled(3, 3, 0);
  blur.BlendRect(-1, 2, patch, 0.5f); // covers x 0..1, y 2..3
  // A weight of 0.5 becomes 16383, so a black patch leaves 16384 x 16384 >> 15 = 8192.
  const int16_t half = static_cast<int16_t>(((32767 - 16383) * 16384) >> 15);
  EXPECT_EQ(blur.Sample(0, 2), half);
  EXPECT_EQ(blur.Sample(1, 3), half);
  EXPECT_EQ(blur.Sample(2, 2), 128 * 128);
  EXPECT_EQ(blur.Sample(0, 1), 128 * 128);
  blur.BlendRect(100, 100, patch, 1.0f); // outside: nothing
  blur.BlendRect(-100, -100, patch, 1.0f);
  EXPECT_EQ(blur.Sample(3, 3), 128 * 128);
}

TEST(Lib2xSimpleBlurBck, AuxDataCarriesTheBackgroundAndRefusesWhatIsNoGrayImage) {
  CVCASimpleBlurBck source;
  // A weight of 1 makes the keep factor 0, so the second frame replaces the background with the
  // ramp.
  source.Configure(WithWeight(1.0), 5, 3);
  TCImageView<TTGray> ramp;
  ramp.Create(5, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      ramp.At(x, y).y = static_cast<uint8_t>(40 * x + y);
  source.Add(ramp, 0);
  source.Add(ramp, 100);
  const CRefData aux = source.GetAuxData();

  CVCASimpleBlurBck target;
  target.Configure(CRefData(), 5, 3);
  ASSERT_TRUE(target.SetAuxData(aux));
  // Only the upper eight bits travel, so the expected value is the source sample with its fraction
  // cut off.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(target.Sample(x, y), (source.Sample(x, y) >> 7) * 128) << x << "," << y;

  // A background of another size fills the part both have; the rest stays.
  CVCASimpleBlurBck small;
  // The 5 x 3 picture is cut to 2 x 1 here, which gives a small one to load into the wider
  // background below.
  small.Configure(CRefData(), 2, 1);
  small.SetAuxData(aux);
  const CRefData smallAux = small.GetAuxData();
  CVCASimpleBlurBck wide;
  wide.Configure(CRefData(), 7, 2);
  ASSERT_TRUE(wide.SetAuxData(smallAux));
  EXPECT_EQ(wide.Sample(1, 0), (source.Sample(1, 0) >> 7) * 128);
  EXPECT_EQ(wide.Sample(2, 0), 128 * 128);
  EXPECT_EQ(wide.Sample(0, 1), 128 * 128);
  ASSERT_TRUE(small.SetAuxData(aux)); // larger: clipped
  EXPECT_EQ(small.Sample(1, 0), (source.Sample(1, 0) >> 7) * 128);

  // Refusals leave the background as it was.
  CRefData none;
  none->AddInt(Token("Other"), 1);
  EXPECT_FALSE(target.SetAuxData(none));
  EXPECT_EQ(target.Reason(), "No Bck field in aux data.");
  CRefData notMem;
  // The key is there but holds a number instead of bytes. Only the refusal is checked, not its
  // wording.
  notMem->AddInt(Token("Bck"), 5);
  EXPECT_FALSE(target.SetAuxData(notMem));
  CRefData corrupt;
  CKWMem bytes = aux->GetMem(Token("Bck"));
  // The first 20 bytes of a valid block are too few to load an image from.
  CKWMem cut(20);
  cut.CopyFrom(bytes.GetPtr(), 20);
  corrupt->AddMem(Token("Bck"), cut);
  EXPECT_FALSE(target.SetAuxData(corrupt));
  EXPECT_EQ(target.Reason(), "Bck is not an image.");
  CKWImage colour;
  colour.CreateBySizeInPixels(kwlib::kPixelFormatRGB, 5, 3);
  CKWMem colourBytes;
  colour.SaveToKWMem(colourBytes);
  CRefData rgb;
  rgb->AddMem(Token("Bck"), colourBytes);
  EXPECT_FALSE(target.SetAuxData(rgb));
  EXPECT_EQ(target.Reason(), "Bck is not a gray image.");
  // After four refusals the target still holds what the first, accepted load gave it.
  EXPECT_EQ(target.Sample(4, 2), (source.Sample(4, 2) >> 7) * 128);
}

} // namespace
} // namespace ynq

// Gradient images against OpenCV's Sobel (size 3) with the two roundings, the stated step and
// 3x3 answers, the border fill; histograms and table lookups with their failure.
#include "legacy/lib1x/detectors/common/ImageSteps.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>

#include "legacy/lib1x/base/Runtime.h"

namespace {

using namespace NBase;

// OpenCV's step is in bytes, so dividing by the element size gives the stride in samples. The view
// shares the matrix memory, and in-place steps therefore change the matrix itself.
TKWSampleArray View(cv::Mat& m) { return {static_cast<int>(m.step / m.elemSize()), m.data, m.cols, m.rows}; }

// EdgeSample yields a first byte of at least 128, so a 7 there proves that the sample was not
// written.
constexpr TEdgeSample kSentinel{7, 7, 7, 7};
constexpr TEdgeSample kFlat{0, 128, 128, 0};

// Compares the raw bytes, which covers all four fields at once.
bool operator==(const TEdgeSample& a, const TEdgeSample& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <class T>
void Prefill(TCWorkImage<T>& out, int w, int h, T value) {
  // The output gets its final size here, so the Resize inside the step finds the size unchanged
  // and the sentinels can survive in the outer samples.
  out.Resize(w, h);
  for (int y = 0; y < h; ++y)
    std::fill(out.Row(y), out.Row(y) + w, value);
}

// The expected sample from OpenCV's sums.
TEdgeSample Expected(int sx, int sy, bool floor) {
  // Floor goes through a real division and not through a shift, so the expectation does not lean
  // on the same arithmetic as the code under test.
  auto g = [floor](int s) { return floor ? static_cast<int>(std::floor((s + 4) / 8.0)) : (s + 4) / 8; };
  const int gx = g(sx), gy = g(sy);
  const int m = std::min(255, (std::abs(gx) + std::abs(gy) + std::max(std::abs(gx), std::abs(gy))) / 2);
  return {static_cast<uint8_t>(m < 43 ? 3 * m + 128 : 255), static_cast<uint8_t>(std::clamp(gx + 128, 0, 255)),
          static_cast<uint8_t>(std::clamp(gy + 128, 0, 255)), static_cast<uint8_t>(m)};
}

cv::Mat TestPicture(int w, int h, int kind) {
  cv::Mat m(h, w, CV_8UC1);
  // Seeding from size and kind makes each picture the same on every run, whatever ran before it.
  cv::theRNG().state = static_cast<uint64_t>(w * 1000 + h * 10 + kind);
  if (kind == 0) {
    cv::randu(m, 0, 256); // hostile: every sum sign and size
  } else {
    // A rendered scene: shapes, a gradient, blur and noise.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        m.at<uint8_t>(y, x) = static_cast<uint8_t>(40 + (x * 3 + y) % 120);
    cv::rectangle(m, {w / 4, h / 4}, {w / 2, h / 2}, cv::Scalar(230), cv::FILLED);
    cv::circle(m, {w * 2 / 3, h * 2 / 3}, std::max(1, h / 5), cv::Scalar(10), cv::FILLED);
    cv::GaussianBlur(m, m, {3, 3}, 0.8);
    cv::Mat noise(h, w, CV_8UC1);
    // The upper bound is exclusive, so the noise is 0 to 3; the addition saturates at 255.
    cv::randu(noise, 0, 4);
    m += noise;
  }
  return m;
}

TEST(Lib1xImageSteps, EdgeImagesEqualOpenCvSobelWithTheirRounding) {
  // From a single interior pixel at 3 x 3 up to a full frame; the odd width of 67 also exercises
  // the leftover columns of a loop that handles several at once.
  for (cv::Size size : {cv::Size(3, 3), cv::Size(4, 5), cv::Size(67, 41), cv::Size(352, 288)})
    for (int kind : {0, 1}) {
      cv::Mat gray = TestPicture(size.width, size.height, kind), sx, sy;
      // 16 bits signed, since the sums run from -1020 to 1020. OpenCV's own border handling
      // affects just the outermost pixels, where these sums are not used.
      cv::Sobel(gray, sx, CV_16S, 1, 0, 3);
      cv::Sobel(gray, sy, CV_16S, 0, 1, 3);
      // The YUV twin: Y the picture, U and V noise that must not matter.
      cv::Mat u(gray.size(), CV_8UC1), v(gray.size(), CV_8UC1), x(gray.size(), CV_8UC1, cv::Scalar(0)), yuv;
      cv::randu(u, 0, 256);
      cv::randu(v, 0, 256);
      cv::merge(std::vector<cv::Mat>{gray, u, v, x}, yuv);

      TCWorkImage<TEdgeSample> edges, luma, bordered;
      TCWorkImage<uint8_t> magnitude;
      Prefill(edges, size.width, size.height, kSentinel);
      Prefill(luma, size.width, size.height, kSentinel);
      Prefill(magnitude, size.width, size.height, uint8_t{7});
      GrayEdgeImage(View(gray), edges);
      GrayEdgeMagnitude(View(gray), magnitude);
      LumaEdgeImage(View(yuv), luma, false);
      LumaEdgeImage(View(yuv), bordered, true);
      // Mismatches are counted, so a broken step gives one failure per picture and not one per
      // pixel.
      int wrong = 0;
      for (int yy = 0; yy < size.height; ++yy)
        for (int xx = 0; xx < size.width; ++xx) {
          const bool edge = xx == 0 || yy == 0 || xx == size.width - 1 || yy == size.height - 1;
          // Everything at the edge also belongs to this wider frame, where the bordered image must
          // hold the flat sample; further in it must equal the unbordered result.
          const bool outer2 = xx < 2 || yy < 2 || xx >= size.width - 2 || yy >= size.height - 2;
          const int a = sx.at<int16_t>(yy, xx), b = sy.at<int16_t>(yy, xx);
          // Outermost samples are expected to hold the sentinel still, which checks that the step
          // leaves them alone.
          const TEdgeSample floored = edge ? kSentinel : Expected(a, b, true);
          const TEdgeSample truncated = edge ? kSentinel : Expected(a, b, false);
          wrong += !(edges.At(xx, yy) == floored);
          wrong += magnitude.At(xx, yy) != (edge ? 7 : floored.magnitude);
          wrong += !(luma.At(xx, yy) == truncated);
          if (outer2 || !edge)
            wrong += !(bordered.At(xx, yy) == (outer2 ? kFlat : truncated));
        }
      EXPECT_EQ(wrong, 0) << size << " kind " << kind;
    }
}

TEST(Lib1xImageSteps, StepAndThreeByThreeAnswers) {
  cv::Mat step(3, 3, CV_8UC1, cv::Scalar(0));
  // The right column alone is 255, so the horizontal sum is 255 x (1 + 2 + 1) = 1020 and the
  // vertical one cancels out.
  step.col(2).setTo(255);
  TCWorkImage<TEdgeSample> out;
  Prefill(out, 3, 3, kSentinel);
  GrayEdgeImage(View(step), out);
  // sx = 1020: gx = 128, stored 255; gy 0; magnitude (128 + 0 + 128) / 2; display 255.
  EXPECT_TRUE(out.At(1, 1) == (TEdgeSample{255, 255, 128, 128}));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      if (x != 1 || y != 1) {
        EXPECT_TRUE(out.At(x, y) == kSentinel) << x << "," << y;
      }
  // A negative sum: floor and truncation part (sx = -8: floor -1, truncation 0).
  cv::Mat small(3, 3, CV_8UC1, cv::Scalar(10));
  // The left column is 2 higher, so sx = -2 x 4 = -8 and (s + 4) is -4. Shifted down this is -1,
  // stored as 127; divided it is 0, stored as 128 in the luma case below.
  small.col(0).setTo(12);
  GrayEdgeImage(View(small), out);
  EXPECT_EQ(out.At(1, 1).gx, 127);
  cv::Mat yuv(3, 3, CV_8UC4, cv::Scalar(10, 0, 0, 0));
  yuv.col(0).setTo(cv::Scalar(12, 0, 0, 0));
  LumaEdgeImage(View(yuv), out, false);
  EXPECT_EQ(out.At(1, 1).gx, 128);
  // Frames too small for an interior pixel, and the border fill on them, touch only their samples.
  for (cv::Size size : {cv::Size(1, 1), cv::Size(2, 7), cv::Size(7, 2)}) {
    cv::Mat tiny(size, CV_8UC4, cv::Scalar(200, 1, 2, 3));
    LumaEdgeImage(View(tiny), out, true);
    EXPECT_EQ(out.Width(), size.width);
    EXPECT_TRUE(out.At(size.width - 1, size.height - 1) == kFlat);
  }
}

TEST(Lib1xImageSteps, HistogramsAndTables) {
  // Four rows by five columns: 20 samples, of which two are changed, leaving 18 nines.
  cv::Mat yuv(4, 5, CV_8UC4, cv::Scalar(9, 200, 200, 200));
  yuv.at<cv::Vec4b>(1, 1)[0] = 250;
  yuv.at<cv::Vec4b>(2, 3)[0] = 20;
  CHistogram h;
  LumaHistogram(View(yuv), h);
  EXPECT_EQ(h.GetSize(), 256);
  EXPECT_EQ(h[9], 18);
  EXPECT_EQ(h[250], 1);
  EXPECT_EQ(h.total, 20);
  CHistogram small;
  small.SetSize(16);
  LumaHistogram(View(yuv), small);
  EXPECT_EQ(small[15], 2); // 250 and 20 beyond the last bin
  EXPECT_EQ(small[9], 18);

  // wrongMask is left unfilled, as only its size matters: the call must throw before reading it.
  cv::Mat gray(4, 5, CV_8UC1, cv::Scalar(3)), mask(4, 5, CV_8UC1, cv::Scalar(0)), wrongMask(4, 4, CV_8UC1);
  // The mask selects the first row of five samples: one 77 and four 3s. The total still counts all
  // 20.
  mask.row(0).setTo(1);
  gray.at<uint8_t>(0, 0) = 77;
  MaskedGrayHistogram(View(gray), h, View(mask));
  EXPECT_EQ(h[77], 1);
  EXPECT_EQ(h[3], 4);
  EXPECT_EQ(h.total, 20);
  EXPECT_THROW(MaskedGrayHistogram(View(gray), h, View(wrongMask)), ERange);

  CIntensityDiagram lut;
  // One entry short of the required 256.
  lut.SetSize(255);
  CIntensityDiagram::SetIdentity(lut);
  // A separate copy, since View shares memory with gray and a partly applied table would show only
  // against the old values.
  const cv::Mat before = gray.clone();
  try {
    ApplyGrayLUT(View(gray), lut);
    ADD_FAILURE() << "a 255-entry table was taken";
  } catch (const ERange& e) {
    EXPECT_STREQ(e.Location().file, "Histogram_Impl");
    EXPECT_EQ(e.Location().line, 8);
  }
  EXPECT_EQ(cv::countNonZero(gray != before), 0);
  lut.SetSize(256);
  CIntensityDiagram::SetIdentity(lut);
  // 300 is 256 + 44, so samples of 3 become 44, while 77 is left to the identity part of the
  // table.
  lut[3] = 300; // the low byte
  lut[9] = 1;
  ApplyGrayLUT(View(gray), lut);
  EXPECT_EQ(gray.at<uint8_t>(1, 1), 44);
  EXPECT_EQ(gray.at<uint8_t>(0, 0), 77);
  ApplyLumaLUT(View(yuv), lut);
  EXPECT_EQ(yuv.at<cv::Vec4b>(0, 0), cv::Vec4b(1, 200, 200, 200)); // only Y
  EXPECT_EQ(yuv.at<cv::Vec4b>(1, 1)[0], 250);
}

TEST(Lib1xImageSteps, EqualizingStretchesADimPictureAndLeavesColourAlone) {
  // Y in 100..131 spread evenly: full strength maps it over the whole range, as OpenCV's
  // equalizeHist does to the same plane within a step of the bin width.
  cv::Mat y(32, 32, CV_8UC1);
  // The matrix is 32 wide, so each column holds one level, giving 32 levels of 32 samples each.
  for (int i = 0; i < 32 * 32; ++i)
    y.data[i] = static_cast<uint8_t>(100 + i % 32);
  cv::Mat uv(32, 32, CV_8UC1, cv::Scalar(77)), yuv, theirs;
  cv::merge(std::vector<cv::Mat>{y, uv, uv, uv}, yuv);
  // Changes yuv in place through the view; y is a separate matrix and stays available as OpenCV's
  // input.
  EqualizeLuma(View(yuv), 100);
  cv::equalizeHist(y, theirs);
  std::vector<cv::Mat> planes;
  cv::split(yuv, planes);
  cv::Mat diff;
  cv::absdiff(planes[0], theirs, diff);
  double worst = 0;
  cv::minMaxLoc(diff, nullptr, &worst);
  // Spread over 0..255, the 32 levels lie about 255 / 31 = 8.2 apart, so the tolerance is just
  // under one level.
  EXPECT_LE(worst, 8.0);
  // The neighbouring plane must still hold its 77 everywhere, which shows that the lookup stepped
  // over it.
  EXPECT_EQ(cv::countNonZero(planes[1] != 77), 0);
}

} // namespace

// The change detectors against OpenCV's absdiff and compare on random and rendered frames, per
// channel too; the threshold rules; the errors with their texts and lines; tiny frames.
#include "legacy/lib1x/detectors/motion/GrayMotionDetector.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <functional>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "legacy/lib1x/base/Runtime.h"

namespace {

using NBase::CColorMotionDetector;
using NBase::CGrayMotionDetector;
using NBase::CMotionDetectorCore;
using NBase::TKWSampleArray;

TKWSampleArray View(cv::Mat& m) {
  return {static_cast<int>(m.step / m.elemSize()), m.data, m.cols, m.rows};
}

// 255 where the detector's per-pixel difference passes the level: gray |f - r| >> 1 > level,
// colour (2|dY| + |dU| + |dV|) >> 2 > level, written as the equivalent comparisons of the sums.
cv::Mat ReferenceMap(const cv::Mat& f, const cv::Mat& r, int level) {
  cv::Mat d, map;
  cv::absdiff(f, r, d);
  if (f.channels() == 1) {
    cv::compare(d, 2 * level + 1, map, cv::CMP_GT);
    return map;
  }
  std::vector<cv::Mat> planes;
  cv::split(d, planes);
  cv::Mat y, u, v, sum;
  planes[0].convertTo(y, CV_32S, 2);
  planes[1].convertTo(u, CV_32S);
  planes[2].convertTo(v, CV_32S);
  sum = y + u + v;
  cv::compare(sum, 4 * level + 3, map, cv::CMP_GT);
  return map;
}

bool Same(const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a != b) == 0; }

cv::Mat RandomImage(std::mt19937& rng, int w, int h, int type) {
  cv::Mat m(h, w, type);
  cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(256));
  (void)rng;
  return m;
}

// Frame = reference with a random share of pixels moved by random amounts, both directions.
cv::Mat Disturbed(std::mt19937& rng, const cv::Mat& ref, int share, int maxDelta) {
  cv::Mat f = ref.clone();
  const size_t bytes = f.total() * f.elemSize();
  for (size_t i = 0; i < bytes; ++i)
    if (static_cast<int>(rng() % 100) < share) {
      const int delta = static_cast<int>(rng() % static_cast<unsigned>(2 * maxDelta + 1)) - maxDelta;
      f.data[i] = static_cast<uint8_t>(std::clamp(f.data[i] + delta, 0, 255));
    }
  return f;
}

// Two references of `ref` (at 0 and 500 ms): the next frames are compared with it.
void WarmUp(CMotionDetectorCore& d, cv::Mat& ref, cv::Mat& motion) {
  ASSERT_EQ(d.Detect(View(motion), View(ref), 0), 0);
  ASSERT_EQ(d.Detect(View(motion), View(ref), 500), 0);
  ASSERT_EQ(d.FrameCounter(), 2);
}

TEST(Lib1xMotionCore, RandomFramesMatchOpenCvWithoutChannels) {
  std::mt19937 rng(101);
  constexpr int W = 67, H = 41; // sixteen samples at a time and a remainder
  for (int type : {CV_8UC1, CV_8UC4}) {
    for (int level : {0, 1, 10, 60, 126, 127, 255}) {
      CGrayMotionDetector gray;
      CColorMotionDetector colour;
      CMotionDetectorCore& d = type == CV_8UC1 ? static_cast<CMotionDetectorCore&>(gray) : colour;
      d.Configure(W, H, 3.0, static_cast<uint8_t>(level));
      cv::Mat ref = RandomImage(rng, W, H, type), motion(H, W, CV_8UC1, cv::Scalar(9));
      WarmUp(d, ref, motion);
      for (int round = 0; round < 6; ++round) {
        cv::Mat f = Disturbed(rng, ref, 1 + round * 3, 30 + round * 40);
        const cv::Mat want = ReferenceMap(f, ref, level);
        const int count = cv::countNonZero(want);
        EXPECT_EQ(d.Detect(View(motion), View(f), 600 + static_cast<uint64_t>(round)), count > d.Threshold(0) ? 255 : 0)
            << type << " " << level << " " << round;
        EXPECT_TRUE(Same(motion, want)) << type << " " << level << " " << round;
      }
    }
  }
}

TEST(Lib1xMotionCore, EightChannelsInOnePassMatchOpenCvPerChannel) {
  std::mt19937 rng(8);
  constexpr int W = 50, H = 37;
  CGrayMotionDetector d;
  d.Configure(W, H, 5.0, 10);
  cv::Mat masks[8];
  const uint8_t levels[8] = {0, 3, 10, 20, 40, 70, 100, 127};
  for (int k = 0; k < 8; ++k) {
    masks[k] = cv::Mat(H, W, CV_8UC1);
    for (int i = 0; i < W * H; ++i)
      masks[k].data[i] = rng() % 3 == 0 ? static_cast<uint8_t>(1 + rng() % 255) : 0;
    d.SetChannelMask(View(masks[k]), static_cast<uint8_t>(k), 0.5 + k, levels[k]);
  }
  ASSERT_EQ(d.ActiveChannels(), 0xFF);
  cv::Mat ref = RandomImage(rng, W, H, CV_8UC1), motion(H, W, CV_8UC1);
  WarmUp(d, ref, motion);
  for (int round = 0; round < 5; ++round) {
    cv::Mat f = Disturbed(rng, ref, 10 + 20 * round, 255);
    const uint8_t got = d.Detect(View(motion), View(f), 700);
    uint8_t wantResult = 0;
    for (int k = 0; k < 8; ++k) {
      const cv::Mat want = ReferenceMap(f, ref, d.Level(k)) & (masks[k] != 0); // level 0 counts as 1
      cv::Mat bit = (motion & cv::Scalar(1 << k)) != 0;
      EXPECT_TRUE(Same(bit, want)) << "channel " << k << " round " << round;
      if (cv::countNonZero(want) > d.Threshold(k))
        wantResult = static_cast<uint8_t>(wantResult | (1 << k));
    }
    EXPECT_EQ(got, wantResult) << round;
  }
}

TEST(Lib1xMotionCore, ThresholdRulesAndChannelBits) {
  cv::Mat one(10, 10, CV_8UC1, cv::Scalar(1)), zero(10, 10, CV_8UC1, cv::Scalar(0)), motion(10, 10, CV_8UC1);
  CGrayMotionDetector d;
  d.Configure(10, 10, 2.5, 0);
  EXPECT_EQ(d.Threshold(0), 2); // truncated
  d.SetChannelMask(View(one), 4, 2.5, 7);
  EXPECT_EQ(d.Threshold(4), 3); // rounded
  d.SetChannelMask(View(one), 0, 0.0, 0);
  EXPECT_EQ(d.Threshold(0), 1);
  EXPECT_EQ(d.Level(0), 1);

  // Level 0 without channels: a difference of 2 moves, 1 does not.
  d.Configure(10, 10, 0.0, 0);
  cv::Mat ref(10, 10, CV_8UC1, cv::Scalar(100));
  WarmUp(d, ref, motion);
  cv::Mat f = ref.clone();
  f.at<uint8_t>(0, 0) = 102;
  f.at<uint8_t>(0, 1) = 99;
  EXPECT_EQ(d.Detect(View(motion), View(f), 600), 255);
  EXPECT_EQ(motion.at<uint8_t>(0, 0), 255);
  EXPECT_EQ(motion.at<uint8_t>(0, 1), 0);

  // Channels 0 and 3 over one pixel that passes only channel 3's level: the pixel reads 8.
  d.Configure(10, 10, 0.0, 0);
  d.SetChannelMask(View(one), 0, 0.0, 50);
  d.SetChannelMask(View(one), 3, 0.0, 5);
  WarmUp(d, ref, motion);
  f = ref.clone();
  f.at<uint8_t>(2, 2) = 140; // v = 20
  f.at<uint8_t>(2, 3) = 140;
  EXPECT_EQ(d.Detect(View(motion), View(f), 600), 8); // two pixels beat threshold 1
  EXPECT_EQ(motion.at<uint8_t>(2, 2), 8);
  EXPECT_EQ(motion.at<uint8_t>(0, 0), 0);

  // Installing channel 3 again replaces its pixels; Configure forgets the channels and the next
  // first mask clears the old bits.
  cv::Mat left = zero.clone();
  left.colRange(0, 5).setTo(1);
  d.SetChannelMask(View(left), 3, 0.0, 5);
  EXPECT_EQ(d.ChannelMaskAt(2, 0), 9);
  EXPECT_EQ(d.ChannelMaskAt(7, 0), 1);
  d.Configure(10, 10, 0.0, 0);
  EXPECT_EQ(d.ActiveChannels(), 0);
  d.SetChannelMask(View(left), 5, 0.0, 5);
  EXPECT_EQ(d.ChannelMaskAt(2, 0), 32);
  EXPECT_EQ(d.ChannelMaskAt(7, 0), 0);

  // A negative share gives negative thresholds: inactive channels then report their bit.
  d.Configure(10, 10, -1.0, 0);
  d.SetChannelMask(View(one), 0, 50.0, 0);
  WarmUp(d, ref, motion);
  EXPECT_EQ(d.Detect(View(motion), View(ref), 600), 0xFE);
}

TEST(Lib1xMotionCore, FailuresRaiseTheirTextsAndChangeNothing) {
  cv::Mat frame(6, 8, CV_8UC1, cv::Scalar(0)), motion(6, 8, CV_8UC1), small(5, 8, CV_8UC1), tiny(6, 7, CV_8UC1);
  CGrayMotionDetector d;
  struct Case {
    const char* what;
    std::function<void()> call;
    int line;
    const char* text;
  } cases[] = {
      {"unconfigured", [&] { d.Detect(View(motion), View(frame), 0); }, 49,
       "Error by initializing motion detector (Illegal frame dimension)"},
      {"configure", [&] { d.Configure(8, 6, 10.0, 10); }, 0, nullptr},
      {"motion of another size, frame of another size", [&] { d.Detect(View(tiny), View(small), 0); }, 53,
       "Motion detector: frame and motioninfo not equal size"},
      {"both of another size", [&] { d.Detect(View(small), View(small), 0); }, 57, "Motion detector: wrong picture size"},
      {"mask of another size", [&] { d.SetChannelMask(View(small), 0, 1.0, 1); }, 133, "mask size doesn't fit to motion-detector"},
      {"channel 8", [&] { d.SetChannelMask(View(frame), 8, 1.0, 1); }, 136, "not correct mask"},
      {"mask without samples", [&] { d.SetChannelMask(TKWSampleArray{8, nullptr, 8, 6}, 0, 1.0, 1); }, 136, "not correct mask"},
  };
  for (const Case& c : cases) {
    if (c.text == nullptr) {
      c.call();
      continue;
    }
    try {
      c.call();
      ADD_FAILURE() << c.what << ": nothing raised";
    } catch (const NBase::ERange& e) {
      EXPECT_EQ(e.GetMessage(), c.text) << c.what;
      EXPECT_EQ(e.Location().line, c.line) << c.what;
      EXPECT_STREQ(e.Location().file, "Motion_Impl") << c.what;
    }
    EXPECT_EQ(d.FrameCounter(), 0) << c.what;
    EXPECT_EQ(d.ActiveChannels(), 0) << c.what;
  }
  EXPECT_EQ(d.Threshold(0), 4);
  EXPECT_EQ(d.Detect(View(motion), View(frame), 0), 0);
  EXPECT_EQ(d.FrameCounter(), 1);
}

TEST(Lib1xMotionCore, TinyFramesReadOnlyTheirOwnSamples) {
  // Exact-size heap blocks: a read or write past the last sample is caught by the address sanitizer.
  for (int bytes : {1, 4})
    for (int w = 1; w <= 3; ++w)
      for (int h = 1; h <= 3; ++h)
        for (bool channel : {false, true}) {
          CGrayMotionDetector gray;
          CColorMotionDetector colour;
          CMotionDetectorCore& d = bytes == 1 ? static_cast<CMotionDetectorCore&>(gray) : colour;
          d.Configure(static_cast<unsigned>(w), static_cast<unsigned>(h), 0.0, 0);
          std::vector<uint8_t> a(static_cast<size_t>(w * h * bytes), 0), b(static_cast<size_t>(w * h * bytes), 200);
          std::vector<uint8_t> motion(static_cast<size_t>(w * h), 7), mask(static_cast<size_t>(w * h), 1);
          if (channel && bytes == 1)
            gray.SetChannelMask(TKWSampleArray{w, mask.data(), w, h}, 0, 0.0, 0);
          const TKWSampleArray m{w, motion.data(), w, h}, fa{w, a.data(), w, h}, fb{w, b.data(), w, h};
          d.Detect(m, fa, 0);
          d.Detect(m, fa, 500);
          const uint8_t mark = channel && bytes == 1 ? 1 : 255;
          // One moving pixel does not pass threshold 1 with a channel; every pixel moves.
          EXPECT_EQ(d.Detect(m, fb, 600), (channel && bytes == 1) ? (w * h > 1 ? 1 : 0) : (w * h > 0 ? 255 : 0))
              << bytes << " " << w << "x" << h << " " << channel;
          EXPECT_EQ(motion, std::vector<uint8_t>(static_cast<size_t>(w * h), mark));
        }
}

// A textured 704x576 scene at 40 ms a frame with +-2 noise; from frame 50 a 40x40 square moves
// 4 px a frame to the right. The test keeps its own copy of the two references the detector should
// hold (the frame at 0 ms, the first 500 ms later, then each frame 500 ms after the newer replaces
// the older) and checks every motion image against OpenCV's map of the same pair.
class RenderedScene {
public:
  static constexpr int W = 704, H = 576;
  explicit RenderedScene(uint32_t seed) : texture_(H, W, CV_16SC1) {
    cv::theRNG().state = seed;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        texture_.at<int16_t>(y, x) = static_cast<int16_t>(60 + (x * 7 + y * 13 + (x * y) % 17) % 64);
  }
  cv::Mat Frame(int n, bool square, int brightness = 0) {
    cv::Mat noise(H, W, CV_16SC1), f;
    cv::randu(noise, cv::Scalar(-2), cv::Scalar(3));
    cv::Mat sum = texture_ + noise + cv::Scalar(brightness);
    if (square && n >= 50) {
      const int left = 100 + 4 * (n - 50);
      sum(cv::Rect(left, 268, std::min(40, W - left), 40)) += cv::Scalar(80);
    }
    sum.convertTo(f, CV_8UC1);
    return f;
  }

private:
  cv::Mat texture_;
};

struct TReferenceModel {
  cv::Mat frame[2];
  int64_t time[2] = {0, 0};
  int stored = 0;
  // The reference the frame is compared with, or an empty matrix during the warm-up; then renews.
  cv::Mat Step(const cv::Mat& f, int64_t t) {
    if (stored == 0 || (stored == 1 && t - time[0] >= 500)) {
      frame[stored] = f.clone();
      time[stored++] = t;
      return {};
    }
    if (stored == 1)
      return {};
    const int older = time[1] < time[0] ? 1 : 0;
    cv::Mat compared = frame[older];
    if (t - time[1 - older] >= 500) {
      frame[older] = f.clone();
      time[older] = t;
    }
    return compared;
  }
};

TEST(Lib1xMotionCore, MovingSquareSceneMatchesOpenCvAndTheControlStaysQuiet) {
  using S = RenderedScene;
  RenderedScene scene(50);
  CGrayMotionDetector d;
  d.Configure(S::W, S::H, 0.5, 10); // 2027 pixels
  TReferenceModel model;
  cv::Mat motion(S::H, S::W, CV_8UC1);
  int moving = 0, quiet = 0;
  for (int n = 0; n < 140; ++n) {
    cv::Mat f = scene.Frame(n, true);
    const int64_t t = 40 * n;
    cv::Mat ref = model.Step(f, t);
    const uint8_t got = d.Detect(View(motion), View(f), static_cast<uint64_t>(t));
    if (ref.empty()) {
      EXPECT_EQ(got, 0) << n;
      EXPECT_EQ(cv::countNonZero(motion), 0) << n;
      continue;
    }
    const cv::Mat want = ReferenceMap(f, ref, 10);
    ASSERT_TRUE(Same(motion, want)) << n;
    const bool passes = cv::countNonZero(want) > d.Threshold(0);
    EXPECT_EQ(got, passes ? 255 : 0) << n;
    (passes ? moving : quiet) += n >= 50;
  }
  EXPECT_GT(moving, 40); // both answers occur once the square moves
  EXPECT_GT(quiet, 0);

  // Control: noise only, then a slow brightness ramp of one level every four frames.
  CGrayMotionDetector c;
  c.Configure(S::W, S::H, 0.5, 10);
  for (int n = 0; n < 200; ++n) {
    cv::Mat f = scene.Frame(n, false, n < 100 ? 0 : (n - 100) / 4);
    EXPECT_EQ(c.Detect(View(motion), View(f), 40 * static_cast<uint64_t>(n)), 0) << n;
    EXPECT_EQ(cv::countNonZero(motion), 0) << n;
  }
}

TEST(Lib1xMotionCore, EightStripeChannelsSetExactlyTheBitsTheSquareCrosses) {
  using S = RenderedScene;
  RenderedScene scene(51);
  CGrayMotionDetector d;
  d.Configure(S::W, S::H, 5.0, 10);
  for (int k = 0; k < 8; ++k) {
    cv::Mat stripe(S::H, S::W, CV_8UC1, cv::Scalar(0));
    stripe.colRange(88 * k, 88 * (k + 1)).setTo(255);
    d.SetChannelMask(View(stripe), static_cast<uint8_t>(k), 0.0, 10);
  }
  TReferenceModel model;
  cv::Mat motion(S::H, S::W, CV_8UC1);
  std::set<int> seen;
  for (int n = 0; n < 150; ++n) {
    cv::Mat f = scene.Frame(n, true);
    cv::Mat ref = model.Step(f, 40 * n);
    const uint8_t got = d.Detect(View(motion), View(f), 40 * static_cast<uint64_t>(n));
    if (ref.empty())
      continue;
    // The square's old and new columns, stripe by stripe.
    const cv::Mat changed = ReferenceMap(f, ref, 10);
    uint8_t want = 0;
    for (int k = 0; k < 8; ++k)
      if (cv::countNonZero(changed.colRange(88 * k, 88 * (k + 1))) > 1)
        want = static_cast<uint8_t>(want | (1 << k));
    EXPECT_EQ(got, want) << n;
    if (n < 50) {
      EXPECT_EQ(got, 0) << n;
    }
    for (int k = 0; k < 8; ++k)
      if (got & (1 << k))
        seen.insert(k);
  }
  // From column 100 to 536: stripes 1 to 6, never 0 or 7.
  EXPECT_EQ(seen, (std::set<int>{1, 2, 3, 4, 5, 6}));
}

} // namespace

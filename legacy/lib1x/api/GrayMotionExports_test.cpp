// The gray motion detector through its exports, as a host binds and calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "legacy/lib1x/api/Lib1xHost_test.h"

namespace {

struct Det; // the host sees handles only
struct Img;

class Lib1xGrayMotionHost : public ::testing::Test {
protected:
  lib1xhost::Library lib;
  template <class F>
  F B(const char* name) { return lib.Bind<F>(name); }

  void (*Free)(void*) = B<void (*)(void*)>("_Z9Free_HostPv");
  Det* (*Create)() = B<Det* (*)()>("_ZN5NBase11Create_HostEv");
  void (*Configure)(Det*, unsigned, unsigned, double, unsigned char) =
      B<void (*)(Det*, unsigned, unsigned, double, unsigned char)>("_ZN5NBase14Configure_HostEPNS_19CGrayMotionDetectorEjjdh");
  unsigned char (*Detect)(Det*, Img*, Img*, unsigned long long) =
      B<unsigned char (*)(Det*, Img*, Img*, unsigned long long)>("_ZN5NBase11Detect_HostEPNS_19CGrayMotionDetectorEPNS_8CKWImageES3_y");
  void (*Destroy)(Det*) = B<void (*)(Det*)>("_ZN5NBase12Destroy_HostEPNS_19CGrayMotionDetectorE");
  Img* (*BySamples)(int, int, int) = B<Img* (*)(int, int, int)>("_ZN5NBase26CreateBySizeInSamples_HostENS_14TKWPixelFormatEii");
  void (*DestroyImage)(Img*) = B<void (*)(Img*)>("_ZN5NBase8CKWImage12Destroy_HostEPS0_");
  unsigned char* (*Row)(Img*, int) = B<unsigned char* (*)(Img*, int)>("_ZN5NBase8CKWImage22GetPtrOfSampleRow_HostEPS0_i");

  ~Lib1xGrayMotionHost() override {
    for (Img* image : images)
      DestroyImage(image);
  }
  Img* Gray(int w, int h, unsigned char value, int format = 1) {
    Img* image = BySamples(format, w, h);
    images.push_back(image);
    for (int y = 0; y < h; ++y)
      std::memset(Row(image, y), value, static_cast<size_t>(w) * (format == 1 ? 1 : 4));
    return image;
  }
  std::vector<unsigned char> Pixels(Img* image, int w, int h) {
    std::vector<unsigned char> out;
    for (int y = 0; y < h; ++y)
      out.insert(out.end(), Row(image, y), Row(image, y) + w);
    return out;
  }
  // The text of the raised 0xEF000001, or "" when nothing was raised.
  template <class F>
  std::string Raised(F&& call) {
    return lib1xhost::RaisedByLibrary(Free, call);
  }
  std::vector<Img*> images;
};

TEST_F(Lib1xGrayMotionHost, WarmsUpThenMarksExactlyThePixelsThatChangedBeyondTheLevel) {
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  Det* d = Create();
  Configure(d, 320, 240, 1.0, 10); // threshold 768 pixels
  Img* motion = Gray(320, 240, 77);
  Img* base = Gray(320, 240, 100);
  EXPECT_EQ(Detect(d, motion, base, 0), 0);
  EXPECT_EQ(Pixels(motion, 320, 240), std::vector<unsigned char>(320 * 240, 0));
  EXPECT_EQ(Detect(d, motion, base, 100), 0);
  EXPECT_EQ(Detect(d, motion, base, 600), 0); // the second reference
  EXPECT_EQ(Pixels(motion, 320, 240), std::vector<unsigned char>(320 * 240, 0));

  // Random pixels changed by 22 or more (counts), others by 21 or less (do not).
  std::mt19937 rng(132);
  for (int changed : {769, 768, 0, 5000}) {
    Img* frame = Gray(320, 240, 100);
    std::vector<unsigned char> want(320 * 240, 0);
    std::vector<int> order(320 * 240);
    for (int i = 0; i < 320 * 240; ++i)
      order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (int k = 0; k < 3000 + changed; ++k) {
      const int i = order[k];
      const bool counts = k < changed;
      const int delta = counts ? 22 + static_cast<int>(rng() % 100) : static_cast<int>(rng() % 22);
      Row(frame, i / 320)[i % 320] = static_cast<unsigned char>(rng() % 2 ? 100 + delta : 100 - std::min(delta, 100));
      if (counts && std::abs(Row(frame, i / 320)[i % 320] - 100) >= 22)
        want[i] = 255;
    }
    const int marked = static_cast<int>(std::count(want.begin(), want.end(), 255));
    EXPECT_EQ(Detect(d, motion, frame, 700), marked > 768 ? 255 : 0) << changed;
    EXPECT_EQ(Pixels(motion, 320, 240), want) << changed;
  }
  Destroy(d);
  Destroy(nullptr);
}

TEST_F(Lib1xGrayMotionHost, ThresholdAndLevelEdges) {
  // 67 columns: sixteen at a time and a remainder of three.
  constexpr int W = 67, H = 48;
  struct Case {
    double percent;
    unsigned char level;
    int changed, delta;
    unsigned char result;
  } cases[] = {
      {1.0, 10, 1, 22, 0},   {1.0, 10, 1, 21, 0},     {0.0, 10, 1, 22, 255}, {0.0, 10, 1, 21, 0},
      {100.0, 0, W * H, 255, 0}, {50.0, 0, W * H / 2 + 1, 2, 255}, {0.0, 127, 1, 255, 0},
  };
  for (const Case& c : cases) {
    Det* d = Create();
    Configure(d, W, H, c.percent, c.level);
    Img* motion = Gray(W, H, 0);
    Img* zero = Gray(W, H, 0);
    Detect(d, motion, zero, 0);
    Detect(d, motion, zero, 500);
    Img* frame = Gray(W, H, 0);
    for (int i = 0; i < c.changed; ++i)
      Row(frame, (W * H - 1 - i) / W)[(W * H - 1 - i) % W] = static_cast<unsigned char>(c.delta);
    EXPECT_EQ(Detect(d, motion, frame, 501), c.result) << c.percent << " " << int(c.level) << " " << c.changed << " " << c.delta;
    Destroy(d);
  }
}

TEST_F(Lib1xGrayMotionHost, ReferencesLeapfrogEvery500MsAndRestartOnConfigure) {
  Det* d = Create();
  Configure(d, 16, 8, 0.0, 0);
  Img* motion = Gray(16, 8, 0);
  Img* a = Gray(16, 8, 10);
  Img* b = Gray(16, 8, 50);
  EXPECT_EQ(Detect(d, motion, a, 1000), 0);  // first reference a@1000
  EXPECT_EQ(Detect(d, motion, b, 1499), 0);  // still warming up
  EXPECT_EQ(Detect(d, motion, b, 1500), 0);  // second reference b@1500
  EXPECT_EQ(Detect(d, motion, b, 1600), 255); // against a (older); no renewal (100 ms after b)
  EXPECT_EQ(Detect(d, motion, b, 1999), 255);
  EXPECT_EQ(Detect(d, motion, b, 2000), 255); // 500 ms after b: replaces a with b@2000
  EXPECT_EQ(Detect(d, motion, b, 2100), 0);   // both references are b now
  EXPECT_EQ(Detect(d, motion, a, 900), 255);  // time ran back: a result, no renewal
  EXPECT_EQ(Detect(d, motion, a, 901), 255);
  Configure(d, 16, 8, 0.0, 0); // back to warm-up
  EXPECT_EQ(Detect(d, motion, a, 5000), 0);
  EXPECT_EQ(Detect(d, motion, b, 5600), 0);
  EXPECT_EQ(Detect(d, motion, b, 5700), 255);
  Destroy(d);
}

TEST_F(Lib1xGrayMotionHost, RefusalsReachTheHostWithTheirTextAndChangeNothing) {
  Det* d = Create();
  Img* motion = Gray(320, 240, 7);
  Img* frame = Gray(320, 240, 0);
  EXPECT_NE(Raised([&] { Detect(d, motion, frame, 0); }).find("Error by initializing motion detector (Illegal frame dimension)"),
            std::string::npos);
  Configure(d, 320, 240, 1.0, 10);
  Img* tall = Gray(320, 241, 0);
  Img* small = Gray(160, 120, 0);
  const std::string wrongSize = Raised([&] { Detect(d, tall, tall, 0); });
  EXPECT_NE(wrongSize.find("Motion detector: wrong picture size"), std::string::npos);
  EXPECT_NE(wrongSize.find("Motion_Impl"), std::string::npos);
  // Size mismatch between the two images is tested first.
  EXPECT_NE(Raised([&] { Detect(d, small, tall, 0); }).find("Motion detector: frame and motioninfo not equal size"), std::string::npos);
  EXPECT_NE(Raised([&] { Detect(d, small, frame, 0); }).find("Motion detector: frame and motioninfo not equal size"), std::string::npos);
  // Pictures that are not gray are refused, not read as bytes.
  Img* rgb = Gray(320, 240, 0, 2);
  EXPECT_NE(Raised([&] { Detect(d, motion, rgb, 0); }), "");
  EXPECT_NE(Raised([&] { Detect(d, rgb, frame, 0); }), "");
  EXPECT_EQ(Pixels(motion, 320, 240), std::vector<unsigned char>(320 * 240, 7));
  // The failures left the detector in its first warm-up step.
  Img* other = Gray(320, 240, 200);
  EXPECT_EQ(Detect(d, motion, frame, 0), 0);
  EXPECT_EQ(Detect(d, motion, frame, 500), 0);
  EXPECT_EQ(Detect(d, motion, other, 600), 255);
  // A hostile size costs nothing until frames of that size arrive.
  Configure(d, 100000, 100000, 1.0, 10);
  EXPECT_NE(Raised([&] { Detect(d, motion, frame, 0); }).find("Motion detector: wrong picture size"), std::string::npos);
  // Sizes beyond 2^31 - 1 are negative to the detector: not configured.
  Configure(d, 0x80000000u, 240, 1.0, 10);
  EXPECT_NE(Raised([&] { Detect(d, motion, frame, 0); }).find("Illegal frame dimension"), std::string::npos);
  Destroy(d);
}

// A 704x576 textured scene at 40 ms with +-2 noise, a 40x40 square moving 4 px a frame from frame
// 50, driven as a host drives it: each motion image equals (|f - r| >> 1) > 10 against the
// reference the host expects (the first frame, the first 500 ms later, then the older replaced by
// each frame 500 ms after the newer), and the result is 255 exactly when more pixels changed than
// the threshold. The control (noise, then a slow brightness ramp) stays 0.
TEST_F(Lib1xGrayMotionHost, MovingSquareSceneAndQuietControl) {
  constexpr int W = 704, H = 576;
  uint32_t state = 50;
  auto render = [&](Img* image, int n, bool square, int brightness) {
    for (int y = 0; y < H; ++y) {
      unsigned char* row = Row(image, y);
      for (int x = 0; x < W; ++x) {
        state = state * 1664525u + 1013904223u;
        int v = 60 + (x * 7 + y * 13 + (x * y) % 17) % 64 + brightness + static_cast<int>((state >> 24) % 5) - 2;
        if (square && n >= 50 && y >= 268 && y < 308 && x >= 100 + 4 * (n - 50) && x < 140 + 4 * (n - 50))
          v += 80;
        row[x] = static_cast<unsigned char>(v);
      }
    }
  };
  for (bool control : {false, true}) {
    Det* d = Create();
    Configure(d, W, H, 0.5, 10); // 2027 pixels
    Img* motion = Gray(W, H, 0);
    Img* frame = Gray(W, H, 0);
    std::vector<unsigned char> refs[2];
    long long times[2] = {0, 0};
    int stored = 0, moving = 0, quiet = 0;
    for (int n = 0; n < (control ? 200 : 120); ++n) {
      render(frame, n, !control, control && n >= 100 ? (n - 100) / 4 : 0);
      const std::vector<unsigned char> f = Pixels(frame, W, H);
      const long long t = 40LL * n;
      const unsigned char got = Detect(d, motion, frame, static_cast<unsigned long long>(t));
      if (stored < 2) {
        if (stored == 0 || t - times[0] >= 500) {
          refs[stored] = f;
          times[stored++] = t;
        }
        ASSERT_EQ(got, 0) << n;
        continue;
      }
      const int older = times[1] < times[0] ? 1 : 0;
      std::vector<unsigned char> want(f.size());
      int changed = 0;
      for (size_t i = 0; i < f.size(); ++i) {
        want[i] = (std::abs(f[i] - refs[older][i]) >> 1) > 10 ? 255 : 0;
        changed += want[i] != 0;
      }
      if (t - times[1 - older] >= 500) {
        refs[older] = f;
        times[older] = t;
      }
      ASSERT_EQ(Pixels(motion, W, H), want) << n;
      ASSERT_EQ(got, changed > 2027 ? 255 : 0) << n;
      (got ? moving : quiet) += 1;
    }
    if (control) {
      EXPECT_EQ(moving, 0);
    } else {
      EXPECT_GT(moving, 40);
      EXPECT_GT(quiet, 0);
    }
    Destroy(d);
  }
}

} // namespace

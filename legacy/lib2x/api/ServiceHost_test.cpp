// The coordinate, scale-down, triangulation and simple-motion exports through the loaded
// library, as a host calls them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "legacy/lib2x/api/Lib2xHost_test.h"
#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/base/TokenContainer.h"

namespace {

// Checks the loaded library against fixed numbers and known shapes: coordinate and scale-down
// results worked out by hand, a plane interpolated from scattered points, and a drawn square that
// either moves or stands still. The fixture looks up the exports by mangled name when it is
// constructed, and the tests call them through those pointers. Handles are created, filled and
// destroyed by exports alone, so their layout stays unknown here. Failures are tested by message:
// Escaped takes exceptions that reach the caller, lib.Raised takes errors from the triangulation
// and motion calls.
struct Image; // the host sees handles only
struct Mem;
struct Triangulation;
struct Motion;

class Lib2xServiceHost : public ::testing::Test {
protected:
  // Must stay the first member: members are initialised in declaration order, and the pointers
  // below call lib.Bind in their initialisers.
  lib2xhost::Library lib;
  // The mangled name fixes the parameter types but not the return type, so the signature given to
  // Bind has to be kept in step by hand; a wrong one would still compile.
  int (*VirtualX)(int, int) = lib.Bind<int (*)(int, int)>("_ZN3ynq21D_GetVirtualXByPixelXEii");
  int (*VirtualY)(int, int) = lib.Bind<int (*)(int, int)>("_ZN3ynq21D_GetVirtualYByPixelYEii");
  int (*PixelX)(int, int) = lib.Bind<int (*)(int, int)>("_ZN3ynq21D_GetPixelXByVirtualXEii");
  int (*PixelY)(int, int) = lib.Bind<int (*)(int, int)>("_ZN3ynq21D_GetPixelYByVirtualYEii");
  int (*ScaleDown)(int, int, int) = lib.Bind<int (*)(int, int, int)>("_ZN3ynq22D_GetScaleDown_ByPixelEiii");
  // Three overloads share one function name and differ only in the mangled suffix: iii for sizes,
  // iPK... for an image, iiii for a format with sizes.
  int (*ScaleDownOfImage)(int, const Image*) = lib.Bind<int (*)(int, const Image*)>("_ZN3ynq22D_GetScaleDown_ByPixelEiPKNS_8CKWImageE");
  int (*ScaleDownOfFormat)(int, int, int, int) = lib.Bind<int (*)(int, int, int, int)>("_ZN3ynq22D_GetScaleDown_ByPixelEiiii");
  Triangulation* (*TriCreate)() = lib.Bind<Triangulation* (*)()>("_ZN3ynq22D_TRIANGULATION_CreateEv");
  void (*TriDestroy)(Triangulation*) = lib.Bind<void (*)(Triangulation*)>("_ZN3ynq23D_TRIANGULATION_DestroyEPNS_14CTriangulationE");
  void (*TriInit)(Triangulation*, int, int, int, int, int) =
      lib.Bind<void (*)(Triangulation*, int, int, int, int, int)>("_ZN3ynq20D_TRIANGULATION_InitEPNS_14CTriangulationEiiiii");
  void (*TriAdd)(Triangulation*, int, int, const float*, int) =
      lib.Bind<void (*)(Triangulation*, int, int, const float*, int)>("_ZN3ynq24D_TRIANGULATION_AddPointEPNS_14CTriangulationEiiPKfi");
  void (*TriFinalize)(Triangulation*) = lib.Bind<void (*)(Triangulation*)>("_ZN3ynq24D_TRIANGULATION_FinalizeEPNS_14CTriangulationE");
  void (*TriEstimate)(Triangulation*, float*, int, int, int) =
      lib.Bind<void (*)(Triangulation*, float*, int, int, int)>("_ZN3ynq24D_TRIANGULATION_EstimateEPNS_14CTriangulationEPfiii");
  Motion* (*MotionCreate)() = lib.Bind<Motion* (*)()>("_ZN3ynq21D_SIMPLEMOTION_CreateEv");
  void (*MotionDestroy)(Motion*) = lib.Bind<void (*)(Motion*)>("_ZN3ynq22D_SIMPLEMOTION_DestroyEPNS_16CVCASimpleMotionE");
  void (*MotionConfigure)(Motion*, Mem*, unsigned, unsigned) =
      lib.Bind<void (*)(Motion*, Mem*, unsigned, unsigned)>("_ZN3ynq24D_SIMPLEMOTION_ConfigureEPNS_16CVCASimpleMotionEPNS_6CKWMemEjj");
  // The final m in the name is unsigned long, which is what uint64_t is on 64-bit Linux.
  uint8_t (*MotionDetect)(Motion*, Mem*, Image*, uint64_t) =
      lib.Bind<uint8_t (*)(Motion*, Mem*, Image*, uint64_t)>("_ZN3ynq21D_SIMPLEMOTION_DetectEPNS_16CVCASimpleMotionEPNS_6CKWMemEPNS_8CKWImageEm");
  Image* (*ImageCreate)(int, int, int) = lib.Bind<Image* (*)(int, int, int)>("_ZN3ynq30D_KWIMAGE_CreateBySizeInPixelsEiii");
  Image* (*ImageEmpty)() = lib.Bind<Image* (*)()>("_ZN3ynq16D_KWIMAGE_CreateEv");
  void (*ImageDestroy)(Image*) = lib.Bind<void (*)(Image*)>("_ZN3ynq17D_KWIMAGE_DestroyEPNS_8CKWImageE");
  uint8_t* (*Row)(Image*, int) = lib.Bind<uint8_t* (*)(Image*, int)>("_ZN3ynq26D_KWIMAGE_GetPtrOfPixelRowEPNS_8CKWImageEi");
  Mem* (*MemCreate)() = lib.Bind<Mem* (*)()>("_ZN3ynq15D_KWMEM_Create1Ev");
  Mem* (*MemCreate2)(int) = lib.Bind<Mem* (*)(int)>("_ZN3ynq15D_KWMEM_Create2Ei");
  void (*MemDestroy)(Mem*) = lib.Bind<void (*)(Mem*)>("_ZN3ynq15D_KWMEM_DestroyEPNS_6CKWMemE");
  uint8_t* (*MemPtr)(Mem*) = lib.Bind<uint8_t* (*)(Mem*)>("_ZN3ynq14D_KWMEM_GetPtrEPNS_6CKWMemE");
  int (*MemSize)(Mem*) = lib.Bind<int (*)(Mem*)>("_ZN3ynq15D_KWMEM_GetSizeEPNS_6CKWMemE");

  // The unguarded exports let the library's exception out as it is.
  template <class F>
  std::string Escaped(F&& call) {
    try {
      call();
    } catch (const std::exception& e) {
      // The text is copied into the returned string before the exception object is destroyed at
      // the end of the handler.
      return e.what();
    }
    return "";
  }
};

TEST_F(Lib2xServiceHost, CoordinatesAndScaleDownKeepTheirFormulas) {
  struct Case {
    int value, size, pixel;
  };
  // To pixels the product is rounded by half of 16384: 8191 * 640 + 8192 = 5250432, and divided by
  // 16384 that gives 320. For -1 the sum is 7552, which gives 0.
  for (const Case& c : {Case{16384, 640, 640}, Case{8191, 640, 320}, Case{-1, 640, 0}, Case{0, 1, 0}, Case{16384, 1, 1}}) {
    EXPECT_EQ(PixelX(c.value, c.size), c.pixel) << c.value << " " << c.size;
    EXPECT_EQ(PixelY(c.value, c.size), c.pixel);
  }
  EXPECT_EQ(VirtualX(320, 640), 8192);
  EXPECT_EQ(VirtualX(639, 640), 16358);
  EXPECT_EQ(VirtualY(240, 480), 8192);
  // Half the size is added before dividing: (-320 * 16384 + 320) / 640 = -8191.5, cut to -8191, so
  // negative inputs do not mirror positive ones.
  EXPECT_EQ(VirtualX(-320, 640), -8191); // truncation toward zero
  // Products past 32 bits wrap as the library always computed them (and UBSan sees no overflow).
  EXPECT_EQ(VirtualX(200000, 1), static_cast<int32_t>(static_cast<uint32_t>(200000u * 16384u)));
  // 2^20 * 2^13 = 2^33 wraps to 0 in 32 bits, leaving 8192 / 16384 = 0.
  EXPECT_EQ(PixelX(1 << 20, 1 << 13), static_cast<int32_t>((1u << 20) * (1u << 13) + 8192u) / 16384);
  for (int size : {0, -640})
    for (auto* f : {VirtualX, VirtualY, PixelX, PixelY})
      EXPECT_TRUE(lib2xhost::Is(Escaped([&] { f(5, size); }), "Invalid range")) << size;

  struct Scale {
    int target, dx, dy, factor;
  };
  // In these cases the factor is the power of two that brings the longer side nearest the target:
  // for 100, 640 / 8 = 80 is closer than 640 / 4 = 160. Swapping the sides changes nothing, and
  // the odd width 641 stays at 1.
  for (const Scale& s : {Scale{300, 640, 480, 2}, Scale{100, 640, 480, 8}, Scale{700, 640, 480, 1}, Scale{100, 480, 640, 8},
                         Scale{100, 641, 480, 1}})
    EXPECT_EQ(ScaleDown(s.target, s.dx, s.dy), s.factor) << s.target << " " << s.dx << "x" << s.dy;
  EXPECT_EQ(ScaleDownOfFormat(100, 5, 1280, 720), 16);
  EXPECT_TRUE(lib2xhost::Is(Escaped([&] { ScaleDown(0, 640, 480); }), "Invalid range"));
  Image* uyvy = ImageCreate(5, 1280, 720);
  EXPECT_EQ(ScaleDownOfImage(100, uyvy), 16);
  Image* tall = ImageCreate(1, 480, 640);
  EXPECT_EQ(ScaleDownOfImage(100, tall), 8);
  Image* empty = ImageEmpty();
  EXPECT_TRUE(lib2xhost::Is(Escaped([&] { ScaleDownOfImage(100, empty); }), "Using null-pointer"));
  for (Image* i : {uyvy, tall, empty})
    ImageDestroy(i);
}

// Values of a known plane at scattered points: estimates give the plane exactly at the points
// and within float rounding between them.
TEST_F(Lib2xServiceHost, ATriangulationOfAPlaneGivesThePlane) {
  auto plane = [](double x, double y) { return std::vector<double>{2 * x + 3 * y + 1, -x + 0.5 * y}; };
  Triangulation* t = TriCreate();
  TriInit(t, 0, 0, 640, 480, 2);
  uint32_t seed = 7;
  // The four corners make the hull cover the frame, so the grid sampled later (x up to 613, y up
  // to 475) lies inside it.
  std::vector<std::pair<int, int>> points = {{0, 0}, {639, 0}, {639, 479}, {0, 479}};
  for (int i = 0; i < 40; ++i) {
    // Unsigned wrap-around is defined, and the fixed seed gives the same points on each run; the
    // first is (58, 299). y takes higher bits because the low bits of such a generator repeat
    // quickly.
    seed = seed * 1664525u + 1013904223u;
    points.emplace_back(static_cast<int>(seed % 640), static_cast<int>((seed >> 12) % 480));
  }
  for (const auto& [x, y] : points) {
    const std::vector<double> v = plane(x, y);
    const float values[2] = {static_cast<float>(v[0]), static_cast<float>(v[1])};
    TriAdd(t, x, y, values, 2);
  }
  // Comes after the last point and before the first estimate.
  TriFinalize(t);
  for (const auto& [x, y] : points) {
    float out[2] = {};
    TriEstimate(t, out, 2, x, y);
    // The absolute part is needed where the plane is 0, as the second value is at (0, 0); at (639,
    // 479) the first value is 2716, and the relative part allows about 2.7.
    EXPECT_NEAR(out[0], plane(x, y)[0], 1e-3 * std::abs(plane(x, y)[0]) + 1e-3) << x << "," << y;
    EXPECT_NEAR(out[1], plane(x, y)[1], 1e-3 * std::abs(plane(x, y)[1]) + 1e-3);
  }
  for (int y = 5; y < 480; y += 47)
    for (int x = 3; x < 640; x += 61) {
      float out[2] = {};
      TriEstimate(t, out, 2, x, y);
      EXPECT_NEAR(out[0], plane(x, y)[0], 0.05) << x << "," << y;
      EXPECT_NEAR(out[1], plane(x, y)[1], 0.05);
    }
  // More values asked than the points carry: zeros.
  float five[5] = {9, 9, 9, 9, 9};
  // The 9s filled in beforehand prove that the call writes all five slots, including the two it
  // has values for.
  TriEstimate(t, five, 5, 100, 100);
  for (float f : five)
    EXPECT_EQ(f, 0.0f);
  EXPECT_TRUE(lib2xhost::Is(lib.Raised([&] { TriAdd(t, 1, 1, nullptr, 2); }), "Invalid range"));
  TriDestroy(t);
  TriDestroy(nullptr);
  float out[1];
  EXPECT_TRUE(lib2xhost::Is(lib.Raised([&] { TriEstimate(nullptr, out, 1, 0, 0); }), "Using null-pointer"));
  EXPECT_TRUE(lib2xhost::Is(lib.Raised([&] { TriInit(nullptr, 0, 0, 1, 1, 1); }), "Using null-pointer"));
}

// A square moving over a textured gray scene signals; the same scene standing still does not.
TEST_F(Lib2xServiceHost, SimpleMotionSignalsAMovingSquareAndNotAStillScene) {
  ynq::CRefData configuration;
  // With a violation time of 0 the signal does not have to wait for motion to last.
  configuration->AddInt64(ynq::CTokenContainer::Instance().FindOrAddToken("ViolationTimeMs"), 0);
  const ynq::CKWMem stream = configuration->ToKWMem();
  Mem* block = MemCreate2(stream.GetSize());
  // The tree is built with the test's own classes, so it crosses over as stream bytes in a block
  // the library allocated, sized to the stream.
  std::memcpy(MemPtr(block), stream.GetPtr(), static_cast<size_t>(stream.GetSize()));
  Image* frame = ImageCreate(1, 160, 120);
  auto draw = [&](int sx, int sy) {
    for (int y = 0; y < 120; ++y) {
      uint8_t* row = Row(frame, y);
      for (int x = 0; x < 160; ++x) {
        const bool square = x >= sx && x < sx + 16 && y >= sy && y < sy + 16;
        // The background stays within 80 to 96, far below the square's 230. Each call repaints the
        // whole frame, so no trace of the former square remains.
        row[x] = square ? 230 : static_cast<uint8_t>(80 + (x * 5 + y * 11) % 17);
      }
    }
  };
  const uint64_t t0 = 11644473600000ull + 1700000000000ull; // milliseconds since 1601
  Mem* result = MemCreate();
  for (bool moving : {false, true}) {
    SCOPED_TRACE(moving ? "moving" : "still");
    // A new detector for each pass keeps what it gathered from the still scene out of the moving
    // one.
    Motion* motion = MotionCreate();
    MotionConfigure(motion, block, 160, 120);
    int any = 0;
    for (int i = 0; i < 40; ++i) {
      // Over 40 frames, 100 ms apart, the square goes from (10, 20) to (88, 59), so it stays whole
      // within 160 x 120.
      draw(moving ? 10 + 2 * i : 10, moving ? 20 + i : 20);
      // Signals are gathered over the whole run, as the test does not fix the frame at which one
      // comes.
      any |= MotionDetect(motion, result, frame, t0 + 100 * i);
    }
    EXPECT_EQ(any, moving ? 1 : 0);
    // The per-area results, read back as a tree.
    const ynq::CKWMem copy = [&] {
      // Copied out because the result block belongs to the library and is passed to later detect
      // calls.
      ynq::CKWMem c(MemSize(result));
      c.CopyFrom(MemPtr(result), MemSize(result));
      return c;
    }();
    const ynq::CRefData status(copy);
    const ynq::CRefData motions = status->GetRefData(ynq::CTokenContainer::Instance().FindOrAddToken("Motions"));
    // One entry is expected in the still pass too, so the count does not depend on anything having
    // moved.
    EXPECT_EQ(motions->Count(), 1);
    // Frames the detector cannot take are refused.
    Image* colour = ImageCreate(2, 160, 120);
    EXPECT_TRUE(lib2xhost::Is(lib.Raised([&] { MotionDetect(motion, result, colour, t0); }), "Wrong format"));
    Image* small = ImageCreate(1, 80, 60);
    // Right format but wrong size, where the colour image had the right size and wrong format, so
    // each refusal has a single cause.
    EXPECT_TRUE(lib2xhost::Is(lib.Raised([&] { MotionDetect(motion, result, small, t0); }), "Invalid range"));
    Image* empty = ImageEmpty();
    EXPECT_TRUE(lib2xhost::Is(lib.Raised([&] { MotionDetect(motion, result, empty, t0); }), "Using null-pointer"));
    for (Image* i : {colour, small, empty})
      ImageDestroy(i);
    MotionDestroy(motion);
  }
  // Not configured: the failed guard is logged and the frame looked at without areas.
  Motion* fresh = MotionCreate();
  // Capture has to begin before the call and end with GetCapturedStdout. It redirects the
  // process's standard output, so text printed inside the loaded library is caught as well.
  testing::internal::CaptureStdout();
  EXPECT_EQ(MotionDetect(fresh, result, frame, t0), 0);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Guard condition should be false: ! IsConfigured()"), std::string::npos) << log;
  EXPECT_TRUE(lib2xhost::Is(lib.Raised([&] { MotionDetect(nullptr, result, frame, t0); }), "Using null-pointer"));
  MotionDestroy(fresh);
  // Destroying null is accepted, unlike detecting with a null detector just above.
  MotionDestroy(nullptr);
  ImageDestroy(frame);
  MemDestroy(block);
  MemDestroy(result);
}

} // namespace

// The locator with hand-built networks: window geometry per level, the scan bounds, refused
// configurations, the motion filter carrying faces over, verification and overlap suppression.
#include "legacy/lib1x/detectors/faces/FaceLocator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>
#include <string>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/detectors/faces/TestNets_test.h"

namespace {

using NBase::CFaceLocator;
using NBase::CKWData;
using NBase::CKWImage;
using kwtest::SingleNeuron;
using kwtest::TNetSpec;

constexpr int32_t kOne = 65536;

using kwtest::AddWindow;
using kwtest::TWindowSpec;

const TNetSpec kAccept = SingleNeuron(103, 1 << 30, 0);
const TNetSpec kReject = SingleNeuron(103, -(1 << 30), 0);

// A full set: positioning windows present but run 0 cycles unless asked.
CKWData Networks(const TNetSpec& filter, const TNetSpec& verify, const TWindowSpec& fw = {}, bool withVerify = true) {
  CKWData data;
  AddWindow(data, "fil", filter, fw);
  if (withVerify) AddWindow(data, "ver", verify);
  else AddWindow(data, "ver", TNetSpec{65536, {}, {}}); // no netdata: not loaded
  CKWData ver2;
  TNetSpec::ToTree(ver2, kAccept.Blob());
  data.AddKWData("ver2.net", &ver2);
  for (const char* stage : {"1", "2", "3"})
    for (const char* kind : {"siz", "rot", "movx", "movy"}) AddWindow(data, std::string(kind) + stage, SingleNeuron(103, 0, 0));
  AddWindow(data, "gender", kAccept);
  AddWindow(data, "age", SingleNeuron(103, 0, 0));
  return data;
}

CKWData Params(int start, int end, bool motion = false, int stepX = 1, int stepY = 1, int cycles = 0) {
  return kwtest::LocatorParams(start, end, motion, stepX, stepY, cycles);
}

void Noise(CKWImage& frame, int w, int h, unsigned seed) {
  frame.CreateBySizeInPixels(1, w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) *frame.GetPtrAs(x, y) = static_cast<uint8_t>(rng());
}

TEST(FaceLocator, AcceptingFilterGivesOneCandidatePerScannedWindowAtItsLevel) {
  CFaceLocator locator;
  ASSERT_TRUE(locator.LoadParameters(Params(2, 2)));
  ASSERT_TRUE(locator.LoadNetworks(Networks(kAccept, kAccept, {}, false))) << locator.ConfigError();
  CKWImage frame;
  Noise(frame, 88, 64, 1); // level 2: 22 x 16
  locator.LocateFaces(frame);
  // x < 22 - 10 and y < 16 - 10: the last position of a row or column is not scanned.
  ASSERT_EQ(locator.GetFaces().size(), 12u * 6u);
  const auto& c = locator.GetFaces()[4 * 12 + 10]; // (x, y) = (10, 4)
  EXPECT_EQ(c.coarseP0x, 60 * kOne);
  EXPECT_EQ(c.coarseP0y, 48 * kOne);
  EXPECT_EQ(c.coarseP1x, 76 * kOne);
  EXPECT_EQ(c.fineP0x, c.coarseP0x); // no positioning cycles
  EXPECT_EQ(c.stageMovement[2], 0);
  EXPECT_EQ(c.state, 0);
  // The phase table only on request, never through a link.
  const std::string table = ::testing::TempDir() + "det1x-profile-" + std::to_string(::getpid()) + ".csv";
  ASSERT_TRUE(locator.SaveProfile(table.c_str()));
  std::ifstream in(table);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("LocateFaces^filter"), std::string::npos);
  EXPECT_NE(text.find("LocateFaces^decimalas"), std::string::npos);
  const std::string link = table + ".link", target = table + ".target";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(locator.SaveProfile(link.c_str()));
  EXPECT_NE(::access(target.c_str(), F_OK), 0);
  std::remove(link.c_str());
  std::remove(table.c_str());
  // A rejecting filter finds nothing; steps thin the scan.
  CFaceLocator none;
  ASSERT_TRUE(none.LoadParameters(Params(2, 1, false, 3, 2)));
  ASSERT_TRUE(none.LoadNetworks(Networks(kReject, kAccept, {}, false)));
  none.LocateFaces(frame);
  EXPECT_TRUE(none.GetFaces().empty());
  CFaceLocator stepped;
  ASSERT_TRUE(stepped.LoadParameters(Params(2, 2, false, 3, 2)));
  ASSERT_TRUE(stepped.LoadNetworks(Networks(kAccept, kAccept, {}, false)));
  stepped.LocateFaces(frame);
  EXPECT_EQ(stepped.GetFaces().size(), 4u * 3u);
}

TEST(FaceLocator, VerificationDescribesOrRejectsAndOverlapsAreThinned) {
  for (bool accept : {true, false}) {
    CFaceLocator locator;
    ASSERT_TRUE(locator.LoadParameters(Params(3, 3)));
    TWindowSpec wide;
    wide.tr1x = 13;
    ASSERT_TRUE(locator.LoadNetworks(Networks(kAccept, accept ? kAccept : kReject, wide))) << locator.ConfigError();
    CKWImage frame;
    Noise(frame, 128, 128, 2); // level 3: 16 x 16
    locator.LocateFaces(frame);
    ASSERT_EQ(locator.GetFaces().size(), 36u);
    for (const auto& c : locator.GetFaces()) {
      EXPECT_EQ(c.state, accept ? 0 : 1);
      EXPECT_EQ(c.genderClass, accept ? 2 : 0);
      EXPECT_EQ(c.age, accept ? 50 : 0);
    }
    locator.SuppressOverlaps();
    int kept = 0;
    for (const auto& c : locator.GetFaces()) kept += c.state == 0;
    // Axis 64 px, neighbours 8 px apart: centres closer than 16 px overlap, so a sparse set stays.
    if (accept) {
      EXPECT_GT(kept, 0);
      EXPECT_LT(kept, 36);
      for (const auto& a : locator.GetFaces())
        for (const auto& b : locator.GetFaces()) {
          if (&a == &b || a.state != 0 || b.state != 0) continue;
          const double dx = (a.fineP0x - b.fineP0x) / 65536.0, dy = (a.fineP0y - b.fineP0y) / 65536.0;
          EXPECT_GE(dx * dx + dy * dy, 16.0 * 16.0);
        }
    } else {
      EXPECT_EQ(kept, 0);
    }
  }
}

TEST(FaceLocator, MotionFilterScansChangesOnlyAndCarriesFacesOver) {
  CFaceLocator locator;
  ASSERT_TRUE(locator.LoadParameters(Params(2, 2, true)));
  ASSERT_TRUE(locator.LoadNetworks(Networks(kAccept, kAccept, {}, false)));
  CKWImage frame;
  Noise(frame, 88, 64, 3);
  locator.LocateFaces(frame); // no previous frame: every window passes
  ASSERT_EQ(locator.GetFaces().size(), 72u);
  locator.LocateFaces(frame); // nothing changed: only the carried-over faces
  EXPECT_EQ(locator.GetFaces().size(), 72u);
  // A change in one corner of level 2 adds the windows covering it.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) *frame.GetPtrAs(x, y) ^= 0x80;
  locator.LocateFaces(frame);
  EXPECT_EQ(locator.GetFaces().size(), 73u);
}

// Regressors answering 0.5: a size range of 100..100 % and a rotation range of 0 keep the window; an
// x-shift range of -4..8 window pixels measures 2 and corrects half of it, 1 window pixel, which at
// level 3 with an axis of 4 window pixels over 32 image pixels is 8 image pixels.
TEST(FaceLocator, FinePositioningCorrectsHalfOfWhatItsNetworksMeasure) {
  CKWData data;
  AddWindow(data, "fil", kAccept);
  CKWData ver2;
  TNetSpec::ToTree(ver2, kAccept.Blob());
  AddWindow(data, "ver", TNetSpec{65536, {}, {}});
  data.AddKWData("ver2.net", &ver2);
  const TNetSpec half = SingleNeuron(103, 0, 0);
  CKWData size, none, shift;
  size.AddInteger("sizemulmin", 100);
  size.AddInteger("sizemulmax", 100);
  size.AddInteger("permrefx", 7);
  size.AddInteger("permrefy", 8);
  shift.AddDouble("shiftxmin", -4.0);
  shift.AddDouble("shiftxmax", 8.0);
  for (const char* stage : {"1", "2", "3"}) {
    const bool first = std::string(stage) == "1";
    AddWindow(data, std::string("siz") + stage, half, {}, &size);
    AddWindow(data, std::string("rot") + stage, half, {}, &size);
    AddWindow(data, std::string("movx") + stage, half, {}, first ? &shift : &none);
    AddWindow(data, std::string("movy") + stage, half, {}, &none);
  }
  AddWindow(data, "gender", kAccept);
  AddWindow(data, "age", half);
  CFaceLocator locator;
  ASSERT_TRUE(locator.LoadParameters(Params(3, 3, false, 1, 1, 1)));
  ASSERT_TRUE(locator.LoadNetworks(data)) << locator.ConfigError();
  CKWImage frame;
  Noise(frame, 128, 128, 6);
  locator.LocateFaces(frame);
  ASSERT_FALSE(locator.GetFaces().empty());
  for (const auto& c : locator.GetFaces()) {
    EXPECT_NEAR(c.fineP0x - c.coarseP0x, 8 * kOne, 64);
    EXPECT_NEAR(c.fineP1x - c.coarseP1x, 8 * kOne, 64);
    EXPECT_NEAR(c.fineP0y, c.coarseP0y, 64);
    EXPECT_NEAR(c.stageMovement[0], 16 * kOne, 256);
    EXPECT_LT(c.stageMovement[1], 256);
  }
}

TEST(FaceLocator, BrokenConfigurationsAreRefusedWithAReason) {
  CKWImage frame;
  Noise(frame, 64, 64, 4);
  struct Case {
    const char* name;
    CKWData params;
    CKWData networks;
    bool paramsOk, networksOk;
  };
  TWindowSpec negative;
  negative.resx = -10;
  TWindowSpec mismatched;
  mismatched.resx = 9;
  CKWData missing = Networks(kAccept, kAccept);
  CKWData partial;
  AddWindow(partial, "fil", kAccept);
  Case cases[] = {
      {"step 0", Params(2, 2, false, 0, 1), Networks(kAccept, kAccept), false, true},
      {"level 11", Params(11, 2), Networks(kAccept, kAccept), false, true},
      {"level -1", Params(2, -1), Networks(kAccept, kAccept), false, true},
      {"no keys", CKWData{}, Networks(kAccept, kAccept), false, true},
      {"negative resx", Params(2, 2), Networks(kAccept, kAccept, negative), true, false},
      {"inputs not resx x resy + 3", Params(2, 2), Networks(kAccept, kAccept, mismatched), true, false},
      {"windows missing", Params(2, 2), partial, true, false},
      {"bad filter blob", Params(2, 2), Networks(TNetSpec{65536, {103, 1}, {}}, kAccept), true, false},
  };
  for (Case& c : cases) {
    CFaceLocator locator;
    EXPECT_EQ(locator.LoadParameters(c.params), c.paramsOk) << c.name;
    EXPECT_EQ(locator.LoadNetworks(c.networks), c.networksOk) << c.name;
    EXPECT_FALSE(locator.Ready()) << c.name;
    EXPECT_STRNE(locator.ConfigError(), "") << c.name;
    EXPECT_THROW(locator.LocateFaces(frame), NBase::ERange) << c.name;
  }
  // Without networks at all, and with a frame that is no gray image.
  CFaceLocator empty;
  EXPECT_THROW(empty.LocateFaces(frame), NBase::ERange);
  CFaceLocator ok;
  ASSERT_TRUE(ok.LoadParameters(Params(0, 0)));
  ASSERT_TRUE(ok.LoadNetworks(Networks(kAccept, kAccept)));
  CKWImage none;
  EXPECT_THROW(ok.LocateFaces(none), NBase::ENullPtr);
  CKWImage tiny;
  Noise(tiny, 4, 4, 5); // smaller than the window: nothing to scan
  ok.LocateFaces(tiny);
  EXPECT_TRUE(ok.GetFaces().empty());
}

} // namespace

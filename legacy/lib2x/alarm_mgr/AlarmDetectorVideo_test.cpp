/*
 * Checks the video detector base through a small probe class, with a real pyramid and a receiver
 * that records metadata and events. The tests cover the choice of sizes, the configured
 * resolution, processed and predicted metadata, and the light watchdog. Times are passed in by
 * hand, so each delay is exact and no test waits.
 */
#include "legacy/lib2x/alarm_mgr/AlarmDetectorVideo.h"

#include <gtest/gtest.h>

#include <string>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/detector/Receiver_test.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// A video detector that goes normal on Configure, counts its frames, keeps an aux value and can
// be told to report itself unable to operate after its step.
class CProbe : public CAlarmDetectorVideo {
public:
  using CAlarmDetectorVideo::CAlarmDetectorVideo;
  std::string ClassName() const override { return "AlarmDetectorProbe"; }
  std::string Description() const override { return "probe"; }
  CRefData Configure(const CRefData& c, int e, int d, int64_t t) override {
    CRefData r = CAlarmDetectorVideo::Configure(c, e, d, t);
    ++configures;
    // Stands for learned state that a reconfiguration loses; the light test relies on this to show
    // that SetLightFactor gives the value back.
    learned = 0;
    SetNormal(t);
    return r;
  }
  bool NeedsCalibration() const override { return false; }
  bool NeedsTracker() const override { return false; }
  void SetAuxData(const CRefData& aux) override { learned = aux->GetInt(Token("Learned"), -1); }
  CRefData GetAuxData() const override {
    CRefData aux;
    aux->AddInt(Token("Learned"), learned);
    return aux;
  }
  CRefData Process(bool&, int64_t) override {
    CRefData details;
    // The running number shows which step the published details come from.
    details->AddInt(Token("Frame"), ++frames);
    // Changes the state inside the step, the case that Run checks for after Process.
    if (go_dark)
      ChangeState(dsUnableToOperate);
    return details;
  }
  int frames = 0, configures = 0, learned = 0;
  bool go_dark = false;
};

// Joins the key names in tree order, each followed by a space, so expected strings end with a
// space and a changed order fails the test.
std::string Keys(const CRefData& tree) {
  std::string out;
  for (int i = 0; i < tree->Count(); ++i)
    out += std::string(CTokenContainer::Instance().GetTokenName(tree->At(i).key)) + " ";
  return out;
}

// A missing dimension reads as -1, which cannot pass for a real size.
TCSize SizeOf(const CRefData& tree) {
  return {tree->GetInt(Token("Width"), -1), tree->GetInt(Token("Height"), -1)};
}

class Lib2xAlarmDetectorVideo : public testing::Test {
protected:
  void SetUp() override { cache.Setup(640, 480, 2, 4); } // 640x480 .. 80x60
  CControlledImageCache cache;
  TReceiver receiver;
};

TEST_F(Lib2xAlarmDetectorVideo, ResolutionsFromThePyramidAndTheBounds) {
  CProbe d(&receiver, false, CGuid{});
  d.SetImageCache(&cache, 640, 480);
  // SetImageCache asks for 40x30 to 640x480, so all four levels are listed.
  EXPECT_EQ(d.Resolutions(), (std::vector<TCSize>{{640, 480}, {320, 240}, {160, 120}, {80, 60}}));
  EXPECT_EQ(d.PyramidResolution(), (TCSize{320, 240}));
  // The nearest size outside the bounds still comes last.
  d.SelectResolution(160, 120, 320, 240, 640, 480);
  EXPECT_EQ(d.Resolutions(), (std::vector<TCSize>{{640, 480}, {320, 240}, {160, 120}}));

  const CRefData data = d.MakeResolutionData();
  EXPECT_EQ(Keys(data), "Default All ");
  EXPECT_EQ(SizeOf(data->GetRefData(Token("Default"))), (TCSize{160, 120}));
  const CRefData all = data->GetRefData(Token("All"));
  ASSERT_EQ(all->Count(), 3);
  EXPECT_EQ(SizeOf(all->GetRefDataAt(0)), (TCSize{640, 480}));
  EXPECT_EQ(SizeOf(all->GetRefDataAt(2)), (TCSize{160, 120}));
  EXPECT_EQ(Keys(all->GetRefDataAt(0)), "Width Height ");
}

TEST_F(Lib2xAlarmDetectorVideo, ConfiguredResolution) {
  CRefData config;
  CRefData resolution;
  resolution->AddInt(Token("Width"), 300);
  resolution->AddInt(Token("Height"), 200);
  config->AddRefData(Token("Resolution"), resolution);
  struct {
    bool virtualMode;
    CRefData config;
    TCSize expected;
  } cases[] = {
      {false, config, {320, 240}}, // live: the nearest pyramid size
      {true, config, {300, 200}},  // virtual: kept
      {false, CRefData(), {320, 240}},
  };
  // Each case checks both the size in use and the one GetConfig reports, so a size moved to a
  // pyramid level is also what the host reads back.
  for (auto& c : cases) {
    CProbe d(&receiver, c.virtualMode, CGuid{});
    d.SetImageCache(&cache, 640, 480);
    d.Configure(c.config, 1, 0, 0);
    EXPECT_EQ(d.WorkingResolution(), c.expected) << c.virtualMode;
    EXPECT_EQ(SizeOf(d.GetConfig()->GetRefData(Token("Resolution"))), c.expected);
  }
  // A mistyped item falls back to the pyramid's default for that dimension.
  CRefData odd, oddResolution;
  // Width is not an int and falls back to 320, while Height stays 120. No level is 320x120, so the
  // nearest one, 320x240, is taken.
  oddResolution->AddString(Token("Width"), "wide");
  oddResolution->AddInt(Token("Height"), 120);
  odd->AddRefData(Token("Resolution"), oddResolution);
  CProbe d(&receiver, false, CGuid{});
  d.SetImageCache(&cache, 640, 480);
  d.Configure(odd, 1, 0, 0);
  EXPECT_EQ(d.WorkingResolution(), (TCSize{320, 240}));
}

TEST_F(Lib2xAlarmDetectorVideo, NoCacheKeepsThePreferredSizeAndLogsTheEmptyList) {
  CProbe d(&receiver, false, CGuid{});
  d.SetImageCache(nullptr, 320, 240);
  EXPECT_EQ(d.PyramidResolution(), (TCSize{320, 240}));
  EXPECT_EQ(d.Resolutions(), (std::vector<TCSize>{{320, 240}}));
  // Never given a cache, so its list is still empty and MakeResolutionData logs the guard, yet
  // answers with an empty All list.
  CProbe fresh(&receiver, false, CGuid{});
  testing::internal::CaptureStdout();
  const CRefData data = fresh.MakeResolutionData();
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Guard condition should be false: resolutions_.Size() <= 0"), std::string::npos) << log;
  EXPECT_EQ(data->GetRefData(Token("All"))->Count(), 0);
}

TEST_F(Lib2xAlarmDetectorVideo, ProcessedAndPredictedMetadata) {
  CProbe d(&receiver, false, CGuid{});
  d.SetImageCache(&cache, 640, 480);
  CRefData config;
  // Five frames a second means a step every 200 ms: the run at 1040 comes 40 ms after the first
  // and is not due, the one at 1300 is.
  config->AddDouble(Token("FpsLimit"), 5.0);
  d.Configure(config, 1, 0, 0);
  bool processed = false, aux = false;
  d.Run(processed, false, aux, 1000);
  EXPECT_TRUE(processed);
  ASSERT_EQ(receiver.metadata.size(), 1u);
  CRefData data = receiver.metadata[0]->GetRefData(Token("Data"));
  EXPECT_EQ(Keys(data), "Frame TimestampMs Predicted Resolution Version Osd ");
  EXPECT_FALSE(data->GetBool(Token("Predicted"), true));

  d.Run(processed, false, aux, 1040); // not due
  EXPECT_FALSE(processed);
  ASSERT_EQ(receiver.metadata.size(), 2u);
  data = receiver.metadata[1]->GetRefData(Token("Data"));
  EXPECT_TRUE(data->GetBool(Token("Predicted"), false));
  // The predicted tree is a clone of the last processed one, so it still carries frame 1.
  EXPECT_EQ(data->GetInt(Token("Frame"), 0), 1);
  EXPECT_EQ(d.frames, 1);

  d.go_dark = true;
  d.Run(processed, false, aux, 1300);
  EXPECT_FALSE(processed);
  // The step did run, as the frame count of 2 shows, but nothing was published for it.
  EXPECT_EQ(receiver.metadata.size(), 2u);
  EXPECT_EQ(d.frames, 2);

  // An image run publishes and answers its details.
  CProbe w(&receiver, false, CGuid{});
  w.SetImageCache(&cache, 640, 480);
  w.Configure(CRefData(), 1, 0, 0);
  // The probe does not override ProcessWithImage, so the details start empty and an empty image is
  // enough. What the answer holds was put there by PublishMetadata.
  const CRefData answer = w.RunWithImage(processed, false, aux, 2000, TCImageView<TTGray>());
  EXPECT_TRUE(processed);
  EXPECT_TRUE(answer->HasKey(Token("Resolution")));
  EXPECT_EQ(receiver.metadata.size(), 3u);
}

TEST_F(Lib2xAlarmDetectorVideo, LightWatchdog) {
  CProbe d(&receiver, false, CGuid{});
  d.SetImageCache(&cache, 640, 480);
  d.Configure(CRefData(), 1, 0, 0);
  // Set after Configure, which puts it back to 0.
  d.learned = 42;
  // Drops the events of the configuration, so that the count below covers the watchdog alone.
  receiver.events.clear();
  d.SetLightFactor(0.99f, 1000);
  d.SetLightFactor(0.99f, 3999);
  // Dark from 1000 to 3999 is 2999 ms, one short of the delay, and the bright frame ends the
  // period.
  d.SetLightFactor(0.5f, 4000);
  EXPECT_EQ(d.GetState(), dsNormal);
  d.SetLightFactor(0.99f, 5000);
  // Exactly 3000 ms after 5000, which is enough to turn dark.
  d.SetLightFactor(0.99f, 8000);
  EXPECT_EQ(d.GetState(), dsUnableToOperate);
  ASSERT_EQ(receiver.events.size(), 1u);
  EXPECT_EQ(receiver.events[0].code, 4);
  d.SetLightFactor(0.9f, 9000);
  // On the way back exactly 3000 ms is not enough; the frame one millisecond later does it.
  d.SetLightFactor(0.9f, 12000);
  EXPECT_EQ(d.GetState(), dsUnableToOperate);
  const int configures = d.configures;
  d.SetLightFactor(0.9f, 12001);
  EXPECT_NE(d.GetState(), dsUnableToOperate);
  // Recovery goes through one full Configure, which is why the learned value needs to be restored.
  EXPECT_EQ(d.configures, configures + 1);
  EXPECT_EQ(d.learned, 42) << "learned state given back after the reconfiguration";
}

} // namespace
} // namespace ynq

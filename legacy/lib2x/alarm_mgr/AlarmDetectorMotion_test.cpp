/*
 * Tests the motion detector live, through the manager, and in replay, by direct calls. Live tests
 * draw synthetic scenes into a frame, play them at a fixed rate and look at the alarm answers, the
 * events and the metadata gathered by the subscriptions. The replay test feeds recorded
 * percentages with chosen times to check the thresholds and the restore delay. The last test asks
 * the manager for the detector's defaults.
 */
#include "legacy/lib2x/alarm_mgr/AlarmDetectorMotion.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "legacy/lib2x/alarm_mgr/AlarmMgr.h"
#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/detector/Receiver_test.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

constexpr int64_t kClock = 11644473600000LL + 1700000000000LL; // ms since 1601: a wall-clock time

// Areas side by side over the whole picture, in the detector's coordinates (0..16383 across).
CRefData MotionConfig(int areas, const char* extraKey = nullptr, double extra = 0) {
  CRefData configs;
  for (int i = 0; i < areas; ++i) {
    // Three areas span 0 to 5461, 5461 to 10922 and 10922 to 16383: neighbours share an edge and
    // leave no gap. The height 12288 is three quarters of the width, as in a 4:3 picture.
    const short x0 = static_cast<short>(16383 * i / areas), x1 = static_cast<short>(16383 * (i + 1) / areas);
    TCArray<short, 1> polygon;
    polygon.SetSize(8);
    const short points[8] = {x0, 0, x1, 0, x1, 12288, x0, 12288};
    for (int k = 0; k < 8; ++k)
      polygon[k] = points[k];
    CRefData masks;
    masks->AddShortArray(kKeyUnnamed, polygon);
    CRefData area;
    area->AddRefData(Token("Masks"), masks);
    // Only the first area gets the extra value, since the detector takes its own thresholds from
    // that one.
    if (extraKey && i == 0)
      area->AddDouble(Token(extraKey), extra);
    configs->AppendRefData(area);
  }
  CRefData config;
  config->AddRefData(Token("Configs"), configs);
  return config;
}

// A UYVY scene: a fine texture, optional noise, a brightness offset and a bright block.
void DrawScene(CKWImage& frame, int blockX, int blockY, int noise, double offset, std::mt19937& rng) {
  std::uniform_int_distribution<int> jitter(-noise, noise);
  for (int y = 0; y < frame.GetDyInPixels(); ++y) {
    uint8_t* row = frame.GetPtrAs<uint8_t>(0, y);
    for (int x = 0; x < frame.GetDxInPixels(); ++x) {
      const bool block = x >= blockX && x < blockX + 32 && y >= blockY && y < blockY + 32;
      // The texture gives luma from 80 to 96, so the block at 230 stands well clear of it, even
      // with the noise used here.
      int luma = block ? 230 : 80 + (x * 5 + y * 11) % 17;
      luma += static_cast<int>(offset) + (noise ? jitter(rng) : 0);
      // UYVY keeps luma in the odd bytes and chroma in the even ones, where 128 is neutral. The
      // clamp prevents a sum outside 0 to 255 from wrapping around in the byte.
      row[2 * x + 1] = static_cast<uint8_t>(std::clamp(luma, 0, 255));
      row[2 * x] = 128;
    }
  }
}

struct TCollected {
  std::vector<CRefData> trees;
};

void KW_LIB2X_STDCALL Collect(const void* context, const CRefData& data) {
  // The context arrives const but points to a non-const TCollected, so the cast is valid. The
  // clone keeps the collected tree independent of later changes to the sender's tree.
  static_cast<TCollected*>(const_cast<void*>(context))->trees.push_back(data->Clone());
}

int SignalCount(const TCollected& events) {
  int n = 0;
  // Both the code and the type must match, so an alarm event of another type does not count as a
  // signal.
  for (const CRefData& e : events.trees)
    if (e->GetInt(Token("EventCode"), 0) == 100 && std::string(e->GetString(Token("DetectorEventType"), "").c_str()) == "detSignal")
      ++n;
  return n;
}

// The manager fed 320x240 UYVY frames at 25 fps, a three-area motion detector configured through
// the manager's configuration, events and metadata heard through subscriptions.
struct TScene {
  CAlarmMgr mgr;
  TCollected events, metadata;
  CKWImage frame;
  std::mt19937 rng{7};

  TScene() {
    // Subscribing before Configure lets the collectors hear its events as well. The manager gets
    // the addresses of members, so a scene must not be copied or moved.
    mgr.SubscribeEvent(Collect, &events);
    mgr.SubscribeMetadata(Collect, &metadata);
    CRefData entry;
    entry->AddString(Token("DetectorClass"), "AlarmDetectorMotion");
    entry->AddBool(Token("IsConfigured"), true);
    entry->AddRefData(Token("Config"), MotionConfig(3));
    CRefData list;
    list->AppendRefData(entry);
    CRefData config;
    config->AddRefData(Token("Detectors"), list);
    mgr.Configure(config, 0, kClock);
    frame.CreateBySizeInPixels(kwlib::kPixelFormatUYVY, 320, 240);
  }
  // Whether any DoDetectors answer of the clip was in alarm.
  template <class Draw>
  bool Play(int frames, Draw draw) {
    bool any = false;
    for (int i = 0; i < frames; ++i) {
      draw(i);
      // Frames are 40 ms apart, and each call starts again at kClock; a second clip on the same
      // scene would send time backwards.
      const int64_t t = kClock + 40 * i;
      mgr.SetImage(frame, t);
      // DoDetectors stands on the left of the || so that it runs for every frame; the other way
      // round, the first alarm would stop the detectors.
      any = AnyInAlarm(mgr.DoDetectors(t)) || any;
    }
    return any;
  }
};

TEST(Lib2xAlarmDetectorMotion, ABlockCrossingOneOfThreeAreasSignalsThatAreaOnly) {
  TScene scene;
  ASSERT_EQ(scene.mgr.DetectorCount(), 1);
  CAlarmDetectorBase& detector = scene.mgr.Detector(0);
  EXPECT_EQ(detector.GetState(), dsNormal);
  auto& motion = dynamic_cast<CAlarmDetectorMotion&>(detector);
  EXPECT_EQ(motion.WorkingResolution(), (TCSize{160, 120}));

  // Still for a second, then the block wanders inside the left third.
  const bool alarm = scene.Play(100, [&](int i) {
    // The offset is at most 38, so the block ends by pixel 90, short of the second area, which
    // begins near pixel 107 of 320.
    const int x = i < 25 ? 20 : 20 + (i % 20) * 2;
    DrawScene(scene.frame, x, 100 + (i % 10), 2, 0, scene.rng);
  });
  EXPECT_TRUE(alarm);
  EXPECT_GE(SignalCount(scene.events), 1);
  // The metadata of the last frame: only the crossed area is in alarm.
  ASSERT_FALSE(scene.metadata.trees.empty());
  const CRefData data = scene.metadata.trees.back()->GetRefData(Token("Data"));
  const CRefData areas = data->GetRefData(Token("Motions"));
  ASSERT_EQ(areas->Count(), 3);
  EXPECT_GT(areas->GetRefDataAt(0)->GetDouble(Token("AlarmPercent"), 0), 0);
  // The fallback -1 makes a missing key fail, so the 0 must really have been reported; for the
  // first area the fallback 0 does the same.
  EXPECT_EQ(areas->GetRefDataAt(1)->GetDouble(Token("AlarmPercent"), -1), 0);
  EXPECT_EQ(areas->GetRefDataAt(2)->GetDouble(Token("AlarmPercent"), -1), 0);
  EXPECT_EQ(data->GetRefData(Token("Resolution"))->GetInt(Token("Width"), 0), 160);
}

TEST(Lib2xAlarmDetectorMotion, ANoisyStillSceneUnderASlowLightingRampRaisesNothing) {
  TScene scene;
  // The offset is cut to whole levels, so the brightness rises by one about every ten frames, or
  // 400 ms, and reaches 14 at the end of the six seconds. The block itself stays in place.
  const bool alarm = scene.Play(150, [&](int i) { DrawScene(scene.frame, 20, 100, 3, i * 0.1, scene.rng); });
  EXPECT_FALSE(alarm);
  EXPECT_EQ(SignalCount(scene.events), 0);
  EXPECT_EQ(scene.mgr.Detector(0).GetState(), dsNormal);
}

TEST(Lib2xAlarmDetectorMotion, ThresholdsOfTheFirstAreaDriveReplayedResults) {
  TReceiver receiver;
  CAlarmDetectorMotion d(&receiver, true, CGuid{});
  // Replay reads no picture, so there is no image cache; the size is still needed to select the
  // working resolution.
  d.SetImageCache(nullptr, 320, 240);
  d.Configure(MotionConfig(2, "MotionPercent", 2.0), 1, 0, 0);
  EXPECT_FLOAT_EQ(d.MotionPercent(), 2.0f);
  EXPECT_FLOAT_EQ(d.MotionPercentRestore(), 2.0f * 0.6666f);
  // An empty configuration brings back the defaults; the 2.0 set before must not survive it.
  d.Configure(CRefData(), 1, 0, 0);
  EXPECT_FLOAT_EQ(d.MotionPercent(), 0.5f);
  EXPECT_FLOAT_EQ(d.MotionPercentRestore(), 0.5f * 0.6666f);

  // A replayed alarm counts only while the motion object is configured, so a real area is set up
  // again first.
  d.Configure(MotionConfig(1), 1, 0, 0);
  ASSERT_EQ(d.GetState(), dsNormal);
  auto replay = [&](double percent, int64_t t) {
    CRefData area;
    area->AddDouble(Token("DetectPercent"), percent);
    CRefData motions;
    motions->AppendRefData(area);
    CRefData input;
    input->AddRefData(Token("Motions"), motions);
    d.VirtualRun(input, t);
  };
  replay(0.6, 1000);
  EXPECT_EQ(d.GetState(), dsSignal) << "no violation time: the first frame over the threshold";
  // 0.1 lies below the restore threshold of about 0.333, so the default restore delay of 2000 ms
  // runs from 1040, the first quiet frame, and not from the signal at 1000.
  replay(0.1, 1040);
  replay(0.1, 3040);
  EXPECT_EQ(d.GetState(), dsSignal) << "2000 ms at the restore level are not yet more than 2000";
  replay(0.1, 3041);
  EXPECT_EQ(d.GetState(), dsNormal);
  // Garbage instead of recorded results is no motion.
  CRefData junk;
  junk->AddString(Token("Motions"), "none");
  d.VirtualRun(junk, 4000);
  EXPECT_EQ(d.GetState(), dsNormal);
}

TEST(Lib2xAlarmDetectorMotion, DefaultsThroughTheManager) {
  CAlarmMgr mgr;
  mgr.Configure(CRefData(), 0, 0);
  CRefData request;
  request->AddString(Token("DetectorClass"), "AlarmDetectorMotion");
  bool changed = false;
  const CRefData answer = mgr.ProcessCommand("GetDetectorDefaults", request, 0, changed);
  const CRefData details = answer->GetRefData(Token("Details"));
  const CRefData config = details->GetRefData(Token("Config"));
  EXPECT_STREQ(config->GetString(Token("Description"), "").c_str(), "Signals any movement in selected area.");
  EXPECT_EQ(config->GetDouble(Token("FpsLimit"), 0), -1);
  int64_t restore = 0;
  // Both the start value and the fallback are 0, so 2000 can come only from the answer.
  config->GetInt64(Token("RestoreDelayMs"), restore, 0);
  EXPECT_EQ(restore, 2000);
  EXPECT_TRUE(config->HasKey(Token("Configs")));
  const CRefData resolutions = details->GetRefData(Token("Resolutions"));
  EXPECT_EQ(resolutions->GetRefData(Token("Default"))->GetInt(Token("Width"), 0), 160);
}

} // namespace
} // namespace ynq

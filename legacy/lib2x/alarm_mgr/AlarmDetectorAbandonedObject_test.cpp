/*
 * Exercises the abandoned-object detector on 320 x 240 pictures in two ways. The step tests draw
 * straight into its change, cleaned and lasting images and call single processing steps, so that
 * limits can be checked to the pixel and the frame. The scene tests send rendered frames through
 * RunWithImage at 500 ms intervals and read back the returned details and the events the receiver
 * recorded. Backgrounds, persistence, history and watched objects carry over from one call to the
 * next, so the order and times of the calls are part of what is checked.
 */
#include "legacy/lib2x/alarm_mgr/AlarmDetectorAbandonedObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/detector/Receiver_test.h"
#include "legacy/lib2x/vca/Scenes_test.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// A configured detector with its receiver. The receiver is declared first because the detector is
// built with its address; members are destroyed in reverse order, so it also outlives the
// detector.
struct TDetector {
  TReceiver receiver;
  CAlarmDetectorAbandonedObject detector{&receiver, false, CGuid{}};
  CRefData answer;
  explicit TDetector(const CRefData& config = CRefData()) {
    // The pixel limits expected in the tests (5, 20 and 80) belong to this width of 320. No cache
    // is given: the scene tests hand over each picture themselves.
    detector.SetImageCache(nullptr, 320, 240);
    answer = detector.Configure(config, 1, 0, 0);
  }
};

// Writes without clipping, so the caller must keep the rectangle inside the image.
void Fill(TCImageView<TTGray>& image, int x, int y, int w, int h, uint8_t v = 255) {
  for (int yy = y; yy < y + h; ++yy)
    for (int xx = x; xx < x + w; ++xx)
      image.At(xx, yy).y = v;
}

TEST(Lib2xAbandonedObject, SettingsAfterTheirDerivation) {
  struct TCase {
    double sensitivity;
    int lo, hi;
  };
  // The edge limits fall as sensitivity rises and keep the proportion 3 to 8: three times the
  // middle values at 0, half of them at 100. The 250 case shows that input above 100 is held at
  // 100.
  for (const TCase& c : {TCase{0, 18, 48}, TCase{50, 6, 16}, TCase{100, 3, 8}, TCase{250, 3, 8}}) {
    CRefData config;
    config->AddDouble(Token("Sensitivity"), c.sensitivity);
    TDetector d(config);
    EXPECT_EQ(d.detector.Settings().lo_edge, c.lo) << c.sensitivity;
    EXPECT_EQ(d.detector.Settings().hi_edge, c.hi) << c.sensitivity;
  }
  TDetector plain;
  EXPECT_EQ(plain.detector.GetState(), dsInit);
  // Virtual sizes map to pixels at 51.2 to one for this width: 256 gives 5, 1024 gives 20 and 4096
  // gives 80. The ratio is 30 percent of 1024, cut down from 307.2.
  EXPECT_EQ(plain.detector.Settings().separation_virtual, 256);
  EXPECT_EQ(plain.detector.Settings().separation, 5);
  EXPECT_EQ(plain.detector.Settings().min_size, 20);
  EXPECT_EQ(plain.detector.Settings().max_size, 80);
  EXPECT_EQ(plain.detector.Settings().ratio, 307);
  const CRefData got = plain.detector.GetConfig();
  EXPECT_EQ(got->GetInt(Token("HiEdge"), 0), 16);
  EXPECT_EQ(got->GetDouble(Token("FpsLimit"), 0), 2.0);

  CRefData negative;
  negative->AddInt(Token("SeparationDistance"), -400);
  EXPECT_EQ(TDetector(negative).detector.Settings().separation, 0);
  CRefData crossed;
  // 5000 lies above the default MaxSize of 4096, so the limits cross. The configuration is then
  // refused with a "Reason" in the answer, not adjusted as the negative distance above is.
  crossed->AddInt(Token("MinSize"), 5000);
  TDetector refused(crossed);
  EXPECT_EQ(refused.detector.GetState(), dsNotConfigured);
  EXPECT_TRUE(refused.answer->HasKey(Token("Reason")));
}

TEST(Lib2xAbandonedObject, NoiseAndPersistence) {
  TDetector d;
  CAlarmDetectorAbandonedObject& a = d.detector;
  // One set neighbour: noise; two: kept.
  Fill(a.ChangeImage(), 60, 60, 2, 1);
  // Together with the next line this makes an L of three pixels, in which (100, 100) touches one
  // pixel to its right and one below.
  Fill(a.ChangeImage(), 100, 100, 2, 1);
  Fill(a.ChangeImage(), 100, 101, 1, 1);
  a.RemoveNoise();
  EXPECT_EQ(a.CleanedImage().At(60, 60).y, 0);
  EXPECT_EQ(a.CleanedImage().At(61, 60).y, 0);
  EXPECT_EQ(a.CleanedImage().At(100, 100).y, 255);

  // Frames 100 ms apart: on at the tenth changed frame, off at the first quiet one.
  TCImageView<TTGray>& cleaned = a.CleanedImage();
  // Clears what RemoveNoise left, so that the single pixel set next is the only change being
  // accumulated.
  Fill(cleaned, 0, 0, 320, 240, 0);
  cleaned.At(50, 50).y = 255;
  for (int i = 1; i <= 10; ++i) {
    a.AccumulateInTime(100);
    EXPECT_EQ(a.LastingImage().At(50, 50).y, i == 10 ? 255 : 0) << i;
  }
  cleaned.At(50, 50).y = 0;
  a.AccumulateInTime(100);
  EXPECT_EQ(a.LastingImage().At(50, 50).y, 0);
  // Saturated at 255: on for 15 quiet frames, off at the 16th.
  cleaned.At(50, 50).y = 255;
  for (int i = 0; i < 30; ++i)
    a.AccumulateInTime(100);
  EXPECT_EQ(a.PersistenceImage().At(50, 50).y, 255);
  cleaned.At(50, 50).y = 0;
  // Each quiet 100 ms takes 10 off the level. After 15 frames it is 255 - 150 = 105, still
  // lasting; after 16 it is 95, which no longer counts.
  for (int i = 1; i <= 16; ++i) {
    a.AccumulateInTime(100);
    EXPECT_EQ(a.LastingImage().At(50, 50).y, i <= 15 ? 255 : 0) << i;
  }
  // Time going back neither adds nor takes.
  a.AccumulateInTime(-5000);
  EXPECT_EQ(a.PersistenceImage().At(50, 50).y, 95);
}

TEST(Lib2xAbandonedObject, ChangeRectanglesSeparationClutterAndWatchedAreas) {
  struct TCase {
    const char* name;
    int gap;
    size_t rects;
  };
  // SeparationDistance 5: regions up to 2 x 5 + 2 apart merge.
  for (const TCase& c : {TCase{"gap 12", 12, 1}, TCase{"gap 13", 13, 2}}) {
    SCOPED_TRACE(c.name);
    TDetector d;
    Fill(d.detector.LastingImage(), 100, 100, 30, 30);
    // The first region ends at column 129, so exactly `gap` free columns lie between the two.
    // Merged at gap 12 they are 30 + 12 + 30 = 72 wide, still under the MaxSize of 80 pixels; the
    // reported rectangle carries no added margin.
    Fill(d.detector.LastingImage(), 130 + c.gap, 100, 30, 30);
    d.detector.FindChangeRects({}, 1000);
    EXPECT_EQ(d.detector.Candidates().size(), c.rects);
    EXPECT_EQ(d.detector.Candidates()[0].x, 100);
    EXPECT_EQ(d.detector.Candidates()[0].width, c.rects == 1 ? 60 + c.gap : 30);
    EXPECT_EQ(d.detector.ResetSince(), -1);
  }
  // Sixteen regions with limits 5 and 10: clutter.
  TDetector cluttered;
  // Spacing of 70 by 50 pixels keeps the regions far beyond merging distance. Sixteen is one more
  // than 5 + 10, and regions too small to become candidates still count towards clutter.
  for (int i = 0; i < 16; ++i)
    Fill(cluttered.detector.LastingImage(), 20 + 70 * (i % 4), 20 + 50 * (i / 4), 3, 3);
  cluttered.detector.FindChangeRects({}, 4321);
  EXPECT_EQ(cluttered.detector.ResetSince(), 4321);
  EXPECT_TRUE(cluttered.detector.Candidates().empty()); // all under MinSize

  // A candidate one free column left of a watched area overlaps it; two free columns do not.
  for (int free : {1, 2}) {
    TDetector d;
    Fill(d.detector.LastingImage(), 100, 100, 30, 30);
    d.detector.FindChangeRects({TRect{130 + free, 100, 20, 20}}, 1000);
    EXPECT_EQ(d.detector.Candidates().size(), free == 1 ? 0u : 1u) << free;
  }
  // Regions on the picture's edge: the fill stays inside (the sanitizer would see it).
  TDetector edge;
  // One region of the full 320 x 240 is also far above the MaxSize of 80 pixels, so no candidate
  // may come of it.
  Fill(edge.detector.LastingImage(), 0, 0, 320, 240);
  edge.detector.FindChangeRects({}, 1000);
  EXPECT_TRUE(edge.detector.Candidates().empty());
}

TEST(Lib2xAbandonedObject, StableRectanglesAndTheirMatch) {
  const TRect box{100, 100, 40, 40};
  // 717 / 1024 of the joint rectangle must be shared.
  EXPECT_TRUE(RectsMatch(box, box, 307));
  EXPECT_TRUE(RectsMatch(box, TRect{104, 100, 40, 40}, 307));   // 36 x 40 of 44 x 40: 0.818
  EXPECT_FALSE(RectsMatch(box, TRect{114, 100, 40, 40}, 307));  // 26 / 54: 0.48
  EXPECT_FALSE(RectsMatch(box, TRect{300, 100, 10, 10}, 307));
  struct TCase {
    int matching; // of four history entries
    bool stable;
  };
  // Three of four agreeing entries are enough and two are not, so one deviating frame does not
  // cost a rectangle its stability. All entries are at most 400 ms old at 1400, well inside the
  // history time of 1000 ms.
  for (const TCase& c : {TCase{4, true}, TCase{3, true}, TCase{2, false}}) {
    TDetector d;
    for (int i = 0; i < 4; ++i)
      d.detector.AddHistory({i < c.matching ? box : TRect{0, 0, 10, 10}}, 1000 + 100 * i);
    Fill(d.detector.LastingImage(), 100, 100, 40, 40);
    d.detector.FindChangeRects({}, 1400);
    ASSERT_EQ(d.detector.Candidates().size(), 1u);
    d.detector.FindStableRects(1400);
    EXPECT_EQ(d.detector.Stable().size(), c.stable ? 1u : 0u) << c.matching;
  }
}

// A dark box with a bright label on it.
void PutBox(TCImageView<TTGray>& frame, int x, int y) {
  // 36 x 30 lies between the default size limits of 20 and 80 pixels, and the label adds strong
  // edges inside the outline.
  Fill(frame, x, y, 36, 30, 30);
  Fill(frame, x + 6, y + 6, 24, 18, 220);
}

// A box set down on a textured floor, left, then taken away; at the detector's 2 fps.
struct TScene {
  TDetector d;
  lib2xscenes::TNoise noise;
  std::vector<CRefData> details;

  // Renders one frame and runs the detector on it. A negative walkerX means no walker. The result
  // can be null, which callers check before reading it.
  CRefData Frame(int64_t t, bool box, int boxX = 140, int walkerX = -1, int offset = 0) {
    TCImageView<TTGray> frame;
    lib2xscenes::Render(frame, 320, 240, noise, 2, 0, false, true, offset);
    if (box)
      PutBox(frame, boxX, 120);
    if (walkerX >= 0)
      Fill(frame, walkerX, 90, 14, 50, 20);
    bool processed = false, aux = false;
    CRefData got = d.detector.RunWithImage(processed, false, aux, t, frame);
    return got;
  }
  // Signals and restores both carry code 100, so both are returned, in the order they arrived;
  // tell them apart by `type`.
  std::vector<CAlarmEventRecord> Alarms() const {
    std::vector<CAlarmEventRecord> out;
    for (const CAlarmEventRecord& e : d.receiver.events)
      if (e.code == 100)
        out.push_back(e);
    return out;
  }
};

int64_t FirstListed(const CRefData& details) {
  // A default CRefData stands in when there are no details, so Count() below can be called without
  // a further check.
  const CRefData objects = details ? details->GetRefData(Token("AbandonedObjects")) : CRefData();
  int64_t id = -1;
  if (objects->Count() > 0)
    objects->GetRefDataAt(0)->GetInt64(Token("Id"), id, -1);
  return id;
}

TEST(Lib2xAbandonedObject, ABoxLeftBehindIsSignalledOnceAndRestoredWhenTaken) {
  TScene scene;
  int64_t listed = -1, lastListed = -1;
  bool halfway = false;
  // The first box from 8 s to 30 s, a second one elsewhere from 75 s on.
  for (int64_t t = 0; t <= 100000; t += 500) {
    const bool second = t >= 75000;
    const CRefData details = scene.Frame(t, (t >= 8000 && t < 30000) || second, second ? 40 : 140);
    const CRefData objects = details ? details->GetRefData(Token("AbandonedObjects")) : CRefData();
    if (objects->Count() > 0 && listed < 0) {
      listed = t;
      EXPECT_EQ(FirstListed(details), 0);
    }
    // Half of the default 10 s violation time, hence 50 percent. Times are multiples of 500, so
    // the equality is met exactly; should the object be missing from that frame, `halfway` stays
    // false and the test fails.
    if (listed >= 0 && t == listed + 5000 && objects->Count() > 0) {
      EXPECT_NEAR(objects->GetRefDataAt(0)->GetDouble(Token("AlarmPercent"), -1), 50.0, 1e-4);
      halfway = true;
    }
    // Follows the first box only. The check further down allows it to be listed up to and
    // including the frame of its restore, but not later.
    if (objects->Count() > 0 && !second)
      lastListed = t;
  }
  ASSERT_GE(listed, 8000);
  EXPECT_TRUE(halfway);
  const std::vector<CAlarmEventRecord> alarms = scene.Alarms();
  ASSERT_EQ(alarms.size(), 3u);
  EXPECT_EQ(alarms[0].type, detSignal);
  // The first processed frame at least ViolationTimeMs (10 s) after it was first listed.
  EXPECT_EQ(alarms[0].time, listed + 10000);
  const auto id = [](const CAlarmEventRecord& e) {
    int64_t v = -1;
    e.info->GetInt64(Token("Id"), v, -1);
    return v;
  };
  EXPECT_EQ(id(alarms[0]), 0);
  EXPECT_EQ(alarms[1].type, detRestore);
  EXPECT_EQ(id(alarms[1]), 0);
  EXPECT_GT(alarms[1].time, 30000);
  // Taken away and healed: nothing new where it stood.
  EXPECT_LT(lastListed, alarms[1].time + 1);
  EXPECT_EQ(alarms[2].type, detSignal);
  EXPECT_EQ(id(alarms[2]), 1);
  // The second box appears at 75 s and has to be watched for 10 s, so its signal cannot come
  // before 85 s.
  EXPECT_GT(alarms[2].time, 85000);
}

TEST(Lib2xAbandonedObject, ControlClipsRaiseNothing) {
  struct TCase {
    const char* name;
    int kind;
  };
  for (const TCase& c : {TCase{"box carried through", 0}, TCase{"walker", 1}, TCase{"slow lighting ramp", 2}}) {
    SCOPED_TRACE(c.name);
    TScene scene;
    // The box moves 4 pixels a frame and is absent for the last 20 of every 80 steps; the walker
    // moves 6 and starts again at the left after 50 steps. Neither rests in one place. The ramp
    // raises the offset by one each second, up to 40.
    for (int64_t t = 0; t <= 40000; t += 500) {
      const int step = static_cast<int>(t / 500);
      const bool moving = t >= 8000;
      if (c.kind == 0)
        scene.Frame(t, moving && step % 80 < 60, 8 + 4 * (step % 80));
      else if (c.kind == 1)
        scene.Frame(t, false, 0, moving ? (6 * step) % 300 : -1);
      else
        scene.Frame(t, false, 0, -1, static_cast<int>(t / 1000));
    }
    EXPECT_TRUE(scene.Alarms().empty());
    // Shows that the detector had left its initial state, so the silence is not merely that of one
    // still starting up.
    EXPECT_EQ(scene.d.detector.GetState(), dsNormal);
  }
}

TEST(Lib2xAbandonedObject, WatchedObjectsHeldToTheLimit) {
  // Two objects at most: a third box left while two are watched is not watched too, although
  // no frame has two stable rectangles at once.
  CRefData config;
  config->AddInt(Token("MaxAbandonedObjects"), 2);
  TScene scene;
  scene.d.detector.Configure(config, 1, 0, 0);
  int most = 0;
  // Frame() draws one box at most, so the pictures are put together here. The third box stands for
  // 18 s, longer than the 10 s violation time, and would have time to signal if it were watched.
  for (int64_t t = 0; t <= 36000; t += 500) {
    TCImageView<TTGray> frame;
    lib2xscenes::Render(frame, 320, 240, scene.noise, 2, 0, false, true);
    if (t >= 6000)
      PutBox(frame, 40, 120);
    if (t >= 12000)
      PutBox(frame, 220, 60);
    if (t >= 18000)
      PutBox(frame, 140, 170);
    bool processed = false, aux = false;
    scene.d.detector.RunWithImage(processed, false, aux, t, frame);
    // Taken after every frame, since the limit must hold throughout and not just at the end.
    most = std::max(most, scene.d.detector.WatchedCount());
  }
  EXPECT_EQ(most, 2);
  int signals = 0;
  for (const CAlarmEventRecord& e : scene.Alarms()) {
    signals += e.type == detSignal;
    int64_t id = -1;
    e.info->GetInt64(Token("Id"), id, -1);
    EXPECT_LT(id, 2);
  }
  EXPECT_EQ(signals, 2);
}

// The debug texts at level 0, the six debug pictures (320 x 240) only from level 100.
TEST(Lib2xAbandonedObject, ItsDrawingsReachTheOsd) {
  for (int level : {0, 100}) {
    SCOPED_TRACE(level);
    TScene scene;
    scene.d.detector.OsdTree().SetEnabled(true);
    scene.d.detector.OsdTree().level = level;
    scene.d.detector.Configure(CRefData(), 1, 0, 0);
    for (int64_t t = 0; t <= 5000; t += 500)
      scene.Frame(t, true);
    ASSERT_FALSE(scene.d.receiver.metadata.empty());
    const std::string osd = RawBytes(scene.d.receiver.metadata.back()->GetRefData(Token("Data"))->GetRefData(Token("Osd")));
    EXPECT_NE(osd.find("Timestamp = 5000"), std::string::npos);
    EXPECT_NE(osd.find("num_all_rects = "), std::string::npos);
    int pictures = 0;
    // Width and height as little-endian 32-bit numbers: 0x140 is 320 and 0xF0 is 240. The length
    // of 8 must be given, because the string would otherwise end at its first zero byte.
    const std::string size("\x40\x01\0\0\xF0\0\0\0", 8);
    for (std::size_t at = osd.find(size); at != std::string::npos; at = osd.find(size, at + 1))
      ++pictures;
    EXPECT_EQ(pictures, level >= 100 ? 6 : 0);
  }
}

TEST(Lib2xAbandonedObject, NoViolationTimeAndHostileFrames) {
  CRefData config;
  // With no waiting time, a percentage of elapsed time over violation time could become 0 / 0,
  // which the NaN check in the loop watches for. The box stays to the end, so one signal and no
  // restore is expected.
  config->AddInt64(Token("ViolationTimeMs"), 0);
  TScene scene;
  scene.d.answer = scene.d.detector.Configure(config, 1, 0, 0);
  for (int64_t t = 0; t <= 16000; t += 500) {
    const CRefData details = scene.Frame(t, t >= 6000);
    const double percent = details ? details->GetDouble(Token("AlarmPercent"), 0) : 0;
    EXPECT_FALSE(std::isnan(percent)) << t;
  }
  EXPECT_EQ(scene.Alarms().size(), 1u);
  // Frames of another size, or none, are not looked at.
  TCImageView<TTGray> small;
  small.Create(64, 48);
  bool processed = false, aux = false;
  // Nothing is asserted after these two calls; they only have to return normally with a picture
  // that does not fit 320 x 240 and with an empty one.
  scene.d.detector.RunWithImage(processed, false, aux, 17000, small);
  scene.d.detector.RunWithImage(processed, false, aux, 17500, TCImageView<TTGray>{});
}

} // namespace
} // namespace ynq

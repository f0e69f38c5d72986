// The image-detector wrappers on an image manager fed rendered frames: the scale-down range, the
// detection interval, the motion channel masks saved and loaded, the crowd's learning reports,
// and configurations that must fail with InitFailed instead of reading out of bounds.
#include "legacy/lib1x/alarm/ImageDetectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/detectors/common/ImageItem.h"
#include "legacy/lib1x/image/ImageManager.h"

namespace {

using NBase::CKWData;
using NBase::CKWImage;

// One event as the owner received it; the description is the "Description" text of the event's
// info tree, empty when the tree has none.
struct TEvent {
  int64_t time;
  int32_t code; // 0 started, 1 completed, 2 failed, 3 signal, 4 restore
  std::string description;
};

// Keeps the events in the order sent, so a test can check the sequence as well as the texts.
// Detectors hold it by plain pointer, so each test declares the owner before its detector and it
// outlives it.
class COwner : public CDetectorOwner {
public:
  bool SendEvent(const uint8_t*, int64_t time, const NEvents::CBaseEvent& event, const CKWData& info) override {
    events.push_back({time, event.GetEventCode(), info.ReadStdString("Description", "")});
    return true;
  }
  NBase::NTracker::CTrackerInterface* GetTracker() override { return nullptr; }
  std::vector<TEvent> events;
};

// A gray-level frame source: the picture painted per frame by the test, the manager's cache reset.
struct TSource {
  // The default size fits the motion masks: each scale-down level halves both sides, so level 2
  // turns 352 x 288 into 88 x 72.
  explicit TSource(int w = 352, int h = 288) : width(w), height(h) { frame.CreateBySizeInSamples(NBase::pfYUV, w, h); }
  // Writes luma(x, y) as brightness with the colour channels at a neutral 128, then hands the
  // frame to the image manager. A new picture reaches the detectors through the SetImage at the
  // end, not by writing into the frame alone.
  void Paint(const std::function<uint8_t(int, int)>& luma) {
    for (int y = 0; y < height; ++y) {
      auto* row = reinterpret_cast<NBase::TTYUV*>(frame.GetPtrAs(0, y));
      for (int x = 0; x < width; ++x)
        row[x] = NBase::TTYUV{luma(x, y), 128, 128, 0};
    }
    images.SetImage(frame);
  }
  int width, height;
  CKWImage frame;
  NBase::CImageManager images{NBase::pfYUV};
};

// The same frame info goes with each Detect call, so that the picture, the time and the
// configuration are what differ between runs.
CKWData Bright() {
  CKWData info;
  info.AddInteger("Histogram_WP", 128);
  info.AddInteger("Gain", 20);
  return info;
}

// Puts a bare configuration under the "Config" key, where LoadConfig looks for it. What SaveConfig
// writes already has that key and can be passed to LoadConfig as it is.
CKWData Load(const CKWData& config) {
  CKWData tree;
  tree.AddKWData("Config", &config);
  return tree;
}

// A checkerboard of 8 x 8 squares, 40 or 160, plus a fine pattern of 0 to 10, so there are edges
// all over the frame. At (8, 0) it gives 40 + 120 + 56 % 11 = 161. It depends on the position
// alone, so repainting it shows no motion.
uint8_t Texture(int x, int y) { return static_cast<uint8_t>(40 + ((x / 8 + y / 8) % 2) * 120 + (x * 7 + y * 3) % 11); }

// Gives the constructors of the six classes one function signature, so that they fit in a table of
// function pointers.
template <class T>
std::unique_ptr<CImageDetector> Make(COwner& owner) {
  return std::make_unique<T>(&owner);
}

TEST(Lib1xImageDetectors, ScaleDownRangePerWrapper) {
  using TMaker = std::unique_ptr<CImageDetector> (*)(COwner&);
  struct Case {
    const char* name;
    TMaker make;
    // The level before any configuration is loaded.
    int32_t start;
    bool zeroAllowed;
  } cases[] = {
      {"motion", Make<CAlarmDetectorMotion>, 3, false},   {"turn", Make<CAlarmDetectorTurn>, 1, false},
      {"disappear", Make<CAlarmDetectorDisappear>, 1, true}, {"appear", Make<CAlarmDetectorAppear>, 1, false},
      {"cover", Make<CAlarmDetectorCover>, 1, false},     {"crowd", Make<CAlarmDetectorCrowd>, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    COwner owner;
    auto d = c.make(owner);
    EXPECT_EQ(d->ScaleDown(), c.start);
    // Both ends of the accepted range and the values just outside it, on one detector in turn, so
    // a refusal must not stop a later valid load.
    for (int level : {0, 1, 6, 7, -1}) {
      owner.events.clear();
      CKWData config;
      config.AddInteger("ImageScaledownasd123", level);
      // Level 0 is accepted by disappear alone; 7 and -1 are refused by all six.
      const bool ok = level >= 1 && level <= 6 ? true : level == 0 && c.zeroAllowed;
      EXPECT_EQ(d->LoadConfig(Load(config), 1), ok) << level;
      ASSERT_FALSE(owner.events.empty());
      EXPECT_EQ(owner.events[0].code, 0); // InitStarted first
      if (ok) {
        EXPECT_EQ(d->ScaleDown(), level);
        // A valid load reports no completion yet: the rest of the initialisation waits for a
        // frame, and none is given here.
        EXPECT_EQ(owner.events.size(), 1u);
      } else {
        ASSERT_EQ(owner.events.size(), 2u);
        EXPECT_EQ(owner.events[1].code, 2);
        EXPECT_EQ(owner.events[1].description, "Scaledown size invalid");
        // The refused level must not be taken over; which level stays in force is not checked.
        EXPECT_NE(d->ScaleDown(), level);
      }
    }
  }
}

TEST(Lib1xImageDetectors, AppearRunsAtItsDetectionIntervalAndRefilesTheLastReport) {
  for (int interval : {10, 100, 0}) {
    SCOPED_TRACE(interval);
    COwner owner;
    CAlarmDetectorAppear d(&owner);
    int runs = 0;
    // The clock counts its own readings. A frame on which the algorithm runs reads it and raises
    // the count, a skipped one leaves it alone, so a change in "runs" shows that a run took place.
    // The value is a number of readings, not of runs.
    d.Algorithm().SetClock([&] { return static_cast<int64_t>(++runs); });
    EXPECT_EQ(d.DetectionInterval(), 500);
    CKWData config;
    config.AddInteger("DetectionInterval", interval);
    ASSERT_TRUE(d.LoadConfig(Load(config), 1));
    // An interval of 0 is raised to 1, the smallest one kept.
    EXPECT_EQ(d.DetectionInterval(), std::max(interval, 1));
    TSource source;
    source.Paint(Texture);
    // Learning counts frame time: a few frames far apart finish it.
    int64_t t = 0;
    CKWData report;
    // The limit of ten frames keeps the test from hanging if learning does not end. The step to t
    // happens before InitDue is tested, so t is already 10001 ms past the last learning frame when
    // the loop ends.
    for (int n = 0; n < 10 && d.InitDue(); ++n, t += 10001)
      d.Detect(report, &source.images, t, Bright());
    ASSERT_FALSE(d.InitDue());
    EXPECT_EQ(d.GetState(), "desActive");
    EXPECT_EQ(owner.events.back().description, "AppearDetector->Configure successful");
    d.Detect(report, &source.images, t, Bright()); // the first run after learning
    std::vector<int> ranAt;
    // Nine frames, 40 to 360 ms after the run above. With an interval of 100 counted from t, runs
    // fall due at 120, 200 and 320 ms, that is at frames 3, 5 and 8. A remainder left from earlier
    // frames can shift them and add a fourth.
    for (int n = 1; n <= 9; ++n) {
      const int before = runs;
      CKWData r;
      d.Detect(r, &source.images, t + 40 * n, Bright());
      ASSERT_EQ(r.GetCount(), 1) << n; // a report also when the run is skipped
      if (runs != before)
        ranAt.push_back(n);
    }
    if (interval == 100) {
      // 40 ms frames against 100 ms: a run every second or third frame, the remainder carried.
      ASSERT_GE(ranAt.size(), 3u);
      EXPECT_LE(ranAt.size(), 4u);
      for (size_t i = 1; i < ranAt.size(); ++i)
        EXPECT_GE(ranAt[i] - ranAt[i - 1], 2);
    } else {
      // Intervals of 10 and 1 ms are both shorter than the 40 ms between frames, so no frame is
      // skipped.
      EXPECT_EQ(ranAt.size(), 9u) << "every frame";
    }
  }
}

// Masks of the 88 x 72 gray frame (352 x 288 at level 2).
CKWData MotionConfig(const std::vector<std::function<bool(int, int)>>& masks, int w = 88, int h = 72) {
  CKWData list;
  for (size_t i = 0; i < masks.size(); ++i) {
    CKWImage mask;
    mask.CreateBySizeInSamples(NBase::pfGray, w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        mask.GetPtrAs(x, y)[0] = masks[i](x, y) ? 255 : 0;
    CKWData item;
    // Each mask gets its own pair of thresholds, 12 and 1.0 for the first, 13 and 2.0 for the
    // second, so that channels mixed up on the way would show.
    item.AddInteger("BlockDeltaThreshold", 12 + static_cast<int>(i));
    item.AddDouble("BlockPercentThreshold", 1.0 + static_cast<double>(i));
    mask.SaveToKWDataItem(item, "Mask");
    list.AppendKWData(&item);
  }
  CKWData config;
  config.AddKWData("Masks", &list);
  // The size is stated apart from the masks, so a case can make it disagree with the frame or
  // leave it out.
  config.AddInteger("Height", h);
  config.AddInteger("Width", w);
  config.AddInteger("ImageScaledownasd123", 2);
  return config;
}

TEST(Lib1xImageDetectors, MotionChannelMasksSetOnlyTheirBitAndSurviveASaveAndLoad) {
  const auto left = [](int x, int) { return x < 44; };
  const auto right = [](int x, int) { return x >= 44; };
  TSource source;
  COwner owner;
  CAlarmDetectorMotion d(&owner);
  ASSERT_TRUE(d.LoadConfig(Load(MotionConfig({left, right})), 1));
  CKWData report;
  int64_t t = 0;
  // Reference pictures, then a bright square moved into the right half only.
  for (int n = 0; n < 4; ++n, t += 600) {
    source.Paint(Texture);
    d.Detect(report, &source.images, t, Bright());
  }
  EXPECT_EQ(d.GetState(), "desActive");
  EXPECT_EQ(owner.events.back().description, "MotionDetector->LoadConfigFromKWData successful");
  // Bits 0 and 1, one for each mask.
  EXPECT_EQ(d.Algorithm().ActiveChannels(), 3);
  // At level 2 the square covers x 50 to 82 and y 15 to 49, wholly to the right of the mask border
  // at x 44.
  source.Paint([](int x, int y) { return x >= 200 && x < 330 && y >= 60 && y < 200 ? 255 : Texture(x, y); });
  CKWData r;
  EXPECT_TRUE(d.Detect(r, &source.images, t, Bright()));
  ASSERT_EQ(r.GetCount(), 1);
  CKWImage motion;
  NBase::LoadImageFromKWDataItem(r.GetKWDataAt(0).ReadKWData("Data"), "Image", motion);
  ASSERT_EQ(motion.Impl()->GetDxInSamples(), 88);
  // Collects the channel bits of all motion pixels: motion in the left half as well would give 3.
  int bits = 0;
  for (int y = 0; y < 72; ++y)
    for (int x = 0; x < 88; ++x)
      bits |= motion.GetPtrAs(x, y)[0];
  EXPECT_EQ(bits, 2); // only the right half's channel

  // Saved and sent back without the shortcut: the same channels and thresholds.
  CKWData saved;
  ASSERT_TRUE(d.SaveConfig(saved));
  CKWData again = saved.ReadKWData("Config");
  COwner owner2;
  CAlarmDetectorMotion d2(&owner2);
  ASSERT_TRUE(d2.LoadConfig(Load(again), 1));
  // One frame is enough, since the masks are installed on the first frame after the load.
  d2.Detect(report, &source.images, 0, Bright());
  EXPECT_EQ(d2.GetState(), "desActive");
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(d2.Algorithm().Threshold(k), d.Algorithm().Threshold(k));
    EXPECT_EQ(d2.Algorithm().Level(k), d.Algorithm().Level(k));
  }
  // A coarse grid is enough for two half-frame masks; its columns 40 and 45 lie on either side of
  // the border.
  for (int y = 0; y < 72; y += 7)
    for (int x = 0; x < 88; x += 5)
      EXPECT_EQ(d2.Algorithm().ChannelMaskAt(x, y), d.Algorithm().ChannelMaskAt(x, y));

  // Channels 0 and 3 saved load back as channels 0 and 1, with their masks and thresholds.
  CKWImage upper, lower;
  upper.CreateBySizeInSamples(NBase::pfGray, 88, 72);
  lower.CreateBySizeInSamples(NBase::pfGray, 88, 72);
  for (int y = 0; y < 72; ++y)
    for (int x = 0; x < 88; ++x) {
      // Mask pixels of 1 and 9 instead of 255: a pixel belongs to the channel when it is not zero,
      // whatever its value. Rows 30 to 49 are in neither mask.
      upper.GetPtrAs(x, y)[0] = y < 30 ? 1 : 0;
      lower.GetPtrAs(x, y)[0] = y >= 50 ? 9 : 0;
    }
  d.Algorithm().Configure(88, 72, 5.0, 10); // the first mask after it clears the others
  d.Algorithm().SetChannelMask(upper.Checked().View(), 0, 3.0, 20);
  d.Algorithm().SetChannelMask(lower.Checked().View(), 3, 7.0, 30);
  // Bits 0 and 3, with a gap that saving does not keep: the list of masks has no channel numbers,
  // so loading fills the channels from 0 up.
  ASSERT_EQ(d.Algorithm().ActiveChannels(), 0x9);
  CKWData saved03;
  ASSERT_TRUE(d.SaveConfig(saved03));
  COwner owner3;
  CAlarmDetectorMotion d3(&owner3);
  ASSERT_TRUE(d3.LoadConfig(Load(saved03.ReadKWData("Config")), 1));
  d3.Detect(report, &source.images, 0, Bright());
  EXPECT_EQ(d3.Algorithm().ActiveChannels(), 0x3);
  EXPECT_EQ(d3.Algorithm().Threshold(1), d.Algorithm().Threshold(3));
  EXPECT_EQ(d3.Algorithm().Level(1), 30);
  EXPECT_EQ(d3.Algorithm().ChannelMaskAt(10, 10), 1);
  EXPECT_EQ(d3.Algorithm().ChannelMaskAt(10, 60), 2);
  EXPECT_EQ(d3.Algorithm().ChannelMaskAt(10, 40), 0);

  // Masks that cannot be installed: InitFailed, still "desInitializing", whole-frame motion images.
  std::vector<std::function<bool(int, int)>> nine(9, left);
  struct Bad {
    const char* name;
    CKWData config;
  } bad[] = {
      {"other width", MotionConfig({left}, 80, 72)},
      {"masks of another size", [&] {
         CKWData c = MotionConfig({left}, 80, 72);
         c.Delete("Width");
         return c;
       }()},
      {"nine masks", MotionConfig(nine)},
      {"no masks", [] {
         CKWData c;
         c.AddInteger("ImageScaledownasd123", 2);
         return c;
       }()},
      {"mask not an image", [] {
         // Starts from a valid size and level, so the unreadable mask is what makes this case
         // fail.
         CKWData c = MotionConfig({});
         CKWData list, item;
         item.AddString("Mask", "not an image");
         list.AppendKWData(&item);
         c.Delete("Masks");
         c.AddKWData("Masks", &list);
         return c;
       }()},
  };
  for (const Bad& b : bad) {
    COwner o;
    CAlarmDetectorMotion m(&o);
    // Loading succeeds even with these masks, because they are checked against a frame and none
    // has come yet.
    ASSERT_TRUE(m.LoadConfig(Load(b.config), 1)) << b.name;
    CKWData out;
    int64_t time = 0;
    for (int n = 0; n < 4; ++n, time += 600) {
      source.Paint(Texture);
      m.Detect(out, &source.images, time, Bright());
    }
    EXPECT_EQ(m.GetState(), "desInitializing") << b.name;
    ASSERT_GE(o.events.size(), 2u);
    EXPECT_EQ(o.events[1].code, 2) << b.name;
    EXPECT_EQ(o.events[1].description, "MotionDetector->LoadConfigFromKWData failed") << b.name;
    EXPECT_EQ(m.Algorithm().ActiveChannels(), 0) << b.name;
    source.Paint([](int x, int y) { return x >= 200 && x < 330 && y >= 60 && y < 200 ? 255 : Texture(x, y); });
    CKWData r2;
    // Detect still returns true while the state is "desInitializing", but the owner gets no
    // signal. The event count of 2 also shows that InitFailed is sent once and not again on each
    // frame.
    EXPECT_TRUE(m.Detect(r2, &source.images, time, Bright())) << b.name; // whole-frame motion, no signal
    EXPECT_EQ(r2.GetCount(), 1);
    EXPECT_EQ(o.events.size(), 2u) << b.name;
  }
}

TEST(Lib1xImageDetectors, CrowdReportsWhileLearningAndSignalsOnlyOnceActive) {
  TSource source;
  COwner owner;
  CAlarmDetectorCrowd d(&owner);
  ASSERT_TRUE(d.LoadConfig(Load(CKWData()), 1));
  int64_t t = 0;
  // Stops at 10 s of frame time, 250 frames, if learning does not end. The frame that completes it
  // also runs through the checks below, so it too must return false and file a status report.
  for (; d.InitDue() && t < 10000; t += 40) {
    source.Paint(Texture);
    CKWData report;
    EXPECT_FALSE(d.Detect(report, &source.images, t, Bright()));
    ASSERT_EQ(report.GetCount(), 1);
    const CKWData& data = report.GetKWDataAt(0).ReadKWData("Data");
    EXPECT_GE(data.IndexOf("event_"), 0);
    EXPECT_GE(data.IndexOf("desc_"), 0);
    for (const TEvent& e : owner.events)
      EXPECT_NE(e.code, 3);
  }
  ASSERT_FALSE(d.InitDue());
  EXPECT_EQ(d.GetState(), "desActive");
  EXPECT_EQ(owner.events.back().code, 1);
  CKWData saved;
  ASSERT_TRUE(d.SaveConfig(saved));
  // The saved configuration sent back is the shortcut, with the crowd's own Description.
  owner.events.clear();
  // Completion comes from LoadConfig itself, without a frame, and InitDue stays false: an
  // unchanged configuration does not start the learning again.
  EXPECT_TRUE(d.LoadConfig(saved, 2));
  ASSERT_EQ(owner.events.size(), 2u);
  EXPECT_EQ(owner.events[1].description, "CrowdDetector->Init successful");
  EXPECT_FALSE(d.InitDue());
}

TEST(Lib1xImageDetectors, HostileInnerConfigurationsFailTheInitialisation) {
  TSource source;
  source.Paint(Texture);
  CKWData report;
  // A baseline edge image that is not an image, or of another size than the watched rectangle.
  const auto disappearFails = [&](const CKWData& inner) {
    CKWData config;
    config.AddKWData("InnerCFG", &inner);
    COwner owner;
    CAlarmDetectorDisappear d(&owner);
    ASSERT_TRUE(d.LoadConfig(Load(config), 1));
    d.Detect(report, &source.images, 0, Bright());
    // A failed ASSERT leaves just this lambda, so the remaining configurations are still tried.
    ASSERT_EQ(owner.events.size(), 2u);
    EXPECT_EQ(owner.events[1].code, 2);
    EXPECT_EQ(owner.events[1].description, "DisappearDetector->Configure failed");
    EXPECT_EQ(d.GetState(), "desInitializing");
  };
  // The length is given because the text holds zero bytes, at which a plain C string would end.
  for (const std::string& bytes : {std::string("\x01\0\0\0garbage", 11), std::string(40, '\x01')}) {
    CKWData inner;
    NBase::TKWDataRawData raw;
    raw.size = static_cast<int>(bytes.size());
    // Points into "bytes", which lives until the end of this pass and so outlasts the detector
    // that reads it.
    raw.data = bytes.data();
    inner.AddRawData("orig_edge_img_", raw);
    disappearFails(inner);
  }
  // A readable image this time, so the size is what must be refused.
  CKWImage small;
  small.CreateBySizeInSamples(NBase::pfGray, 10, 10);
  CKWData smallInner;
  small.SaveToKWDataItem(smallInner, "orig_edge_img_");
  disappearFails(smallInner);

  // Turn lines off the frame, cover on a flat frame: InitFailed with their texts.
  CKWData lines, line, turnInner, turnConfig;
  // The x values lie inside the frame and the y values far below it. On the scale of 16384 to the
  // frame width, y 99999 would be row 2148 of 288.
  line.AddInteger("start_virtual_x_", 1000);
  line.AddInteger("start_virtual_y_", 99999);
  line.AddInteger("end_virtual_x_", 9000);
  line.AddInteger("end_virtual_y_", 99999);
  lines.AppendKWData(&line);
  turnInner.AddKWData("lines_", &lines);
  turnConfig.AddKWData("InnerCFG", &turnInner);
  COwner turnOwner;
  CAlarmDetectorTurn turn(&turnOwner);
  ASSERT_TRUE(turn.LoadConfig(Load(turnConfig), 1));
  // A time other than 0, so that the check below can tell the frame's time from a default.
  turn.Detect(report, &source.images, 40, Bright());
  ASSERT_EQ(turnOwner.events.size(), 2u);
  EXPECT_EQ(turnOwner.events[1].description, "TurnDetector->Init failed");
  EXPECT_EQ(turnOwner.events[1].time, 40);
  CKWData turnSaved;
  EXPECT_FALSE(turn.SaveConfig(turnSaved)); // refused while initialising

  // A uniform grey has no edges, and cover cannot initialise on it; the load before the frame
  // still succeeds.
  source.Paint([](int, int) { return uint8_t{128}; });
  COwner coverOwner;
  CAlarmDetectorCover cover(&coverOwner);
  ASSERT_TRUE(cover.LoadConfig(Load(CKWData()), 1));
  cover.Detect(report, &source.images, 0, Bright());
  ASSERT_EQ(coverOwner.events.size(), 2u);
  EXPECT_EQ(coverOwner.events[1].description, "CoverDetector->Init failed");

  CAlarmDetectorCover noFrame(&coverOwner);
  // No SetImage is called on this manager, so it has no frame to give. That is an exception, not a
  // detection that returns false.
  NBase::CImageManager empty(NBase::pfYUV);
  EXPECT_THROW(noFrame.Detect(report, &empty, 0, Bright()), NBase::ENullPtr);
}

} // namespace

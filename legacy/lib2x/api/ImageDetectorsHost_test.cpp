// A host drives the camera-cover, camera-rotation and abandoned-object detectors of
// libKWLib-2.so: UYVY frames it renders go in through D_ALARMMGR_SetImage, detectors are created
// and configured with command bytes, and what comes back is read from the event and metadata
// subscriptions as stream bytes, with the reader of AlarmMgrHost_test.h.
#include <gtest/gtest.h>

#include <cstring>
#include <strings.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "legacy/lib2x/alarm_mgr/AlarmMgr.h"
#include "legacy/lib2x/api/AlarmMgrHost_test.h"
#include "legacy/lib2x/vca/Scenes_test.h"

namespace {

using alarmhost::Bytes;
using alarmhost::Image;
using alarmhost::Item;
using alarmhost::Items;
using alarmhost::Mgr;
using alarmhost::Read;
using alarmhost::Stream;
using alarmhost::Text;
Bytes Int(int32_t v) { return alarmhost::Raw(v); }

// The first item of the name, compared as the library's key table does, without case: a key
// the table holds in another spelling ("ID" for "Id") is written in the table's.
Bytes Get(const Items& items, const char* name) {
  for (const auto& [key, item] : items)
    if (strcasecmp(key.c_str(), name) == 0)
      return item.second;
  return {};
}
int64_t Number(const Bytes& b) {
  int64_t v = 0;
  std::memcpy(&v, b.data(), std::min<size_t>(b.size(), 8));
  if (b.size() == 4)
    v = static_cast<int32_t>(v);
  return v;
}

using alarmhost::Collect;
using alarmhost::Host;
using TCollected = alarmhost::TEvents;

constexpr int64_t kClock = 11644473600000LL + 1700000000000LL; // ms since 1601

// A manager with one detector of `detectorClass` configured by `config`, frames of a 320 x 240
// UYVY camera going in.
struct TSite {
  Host& host;
  Mgr* mgr = nullptr;
  TCollected events{&host, {}}, metadata{&host, {}};
  Image* frame = nullptr;
  lib2xscenes::TNoise noise;

  TSite(Host& h, const std::vector<std::pair<const char*, Bytes>>& detectors) : host(h) {
    host.CreateMgr(&mgr);
    reinterpret_cast<ynq::CAlarmMgr*>(mgr)->Configure(ynq::CRefData(), 0, kClock, false);
    for (const auto& [name, config] : detectors) {
      const Items created = Read(host.Ask(mgr, "CreateDetector", Stream({Item('S', "DetectorClass", Text(name))})));
      EXPECT_EQ(Get(created, "Success"), Bytes{1}) << name;
      const Bytes id = Get(Read(Get(created, "Details")), "DetectorID");
      const Items set = Read(host.Ask(mgr, "SetDetector", Stream({Item('G', "DetectorID", id), Item('@', "Config", config)})));
      EXPECT_EQ(Get(set, "Success"), Bytes{1}) << name;
    }
    host.SubscribeEvent(mgr, &events, Collect);
    host.SubscribeMetadata(mgr, &metadata, Collect);
    frame = host.ImageCreate(5, 320, 240);
  }
  ~TSite() {
    host.ImageDestroy(frame);
    host.DestroyMgr(mgr);
  }
  // One frame drawn by `draw` into the gray picture, at t ms of the clip.
  void Step(int64_t t, const std::function<void(ynq::TCImageView<ynq::TTGray>&)>& draw) {
    ynq::TCImageView<ynq::TTGray> gray;
    draw(gray);
    for (int y = 0; y < 240; ++y) {
      uint8_t* row = host.Row(frame, y);
      for (int x = 0; x < 320; ++x) {
        row[2 * x] = 128;
        row[2 * x + 1] = gray.At(x, y).y;
      }
    }
    host.SetImage(mgr, frame, kClock + t);
    reinterpret_cast<ynq::CAlarmMgr*>(mgr)->DoDetectors(kClock + t);
  }
  // The alarm events (code 100) as {type, time in the clip, "Id" of the event's info or -1}.
  struct TAlarm {
    std::string type;
    int64_t t, id;
  };
  std::vector<TAlarm> Alarms() const {
    std::vector<TAlarm> out;
    for (const Bytes& e : events.trees) {
      const Items items = Read(e);
      if (Number(Get(items, "EventCode")) != 100)
        continue;
      const Bytes id = Get(Read(Get(items, "EventInfo")), "Id");
      const Bytes type = Get(items, "DetectorEventType");
      out.push_back({std::string(type.begin(), type.end()),
                     Number(Get(items, "EventTime")) - kClock, id.empty() ? -1 : Number(id)});
    }
    return out;
  }
  // The "Data" of the newest metadata of a class.
  Items LastData(const char* detectorClass) const {
    for (auto it = metadata.trees.rbegin(); it != metadata.trees.rend(); ++it) {
      const Items items = Read(*it);
      if (Get(items, "Class") == Text(detectorClass))
        return Read(Get(items, "Data"));
    }
    return {};
  }
};

std::vector<bool> Bools(const Bytes& list) {
  std::vector<bool> out;
  const Items items = Read(list);
  for (auto [it, end] = items.equal_range(""); it != end; ++it)
    out.push_back(it->second.second == Bytes{1});
  return out;
}

Bytes Line(int x0, int y0, int x1, int y1) {
  return Item('@', "", Stream({Item('I', "X0", Int(x0)), Item('I', "Y0", Int(y0)), Item('I', "X1", Int(x1)), Item('I', "Y1", Int(y1))}));
}
// Lines along the top edges of the scene's bars (rows 40, 112 and 176), in virtual units.
Bytes BarLines() {
  const auto v = [](int p) { return (p * 16384 + 160) / 320; };
  return Stream({Item('@', "Lines", Stream({Line(v(10), v(40), v(300), v(40)), Line(v(300), v(112), v(20), v(112)),
                                            Line(v(30), v(176), v(250), v(176))}))});
}

TEST(Lib2xImageDetectorsHost, CoverSignalsAFlatPictureOnceAndRestoresTheScene) {
  Host host;
  ASSERT_NE(host.lib.handle, nullptr) << dlerror();
  TSite site(host, {{"AlarmDetectorCover", Stream({})}});
  testing::internal::CaptureStdout();
  for (int64_t t = 0; t <= 40000; t += 500) {
    const bool flat = t >= 8000 && t < 25000;
    site.Step(t, [&](auto& gray) { lib2xscenes::Render(gray, 320, 240, site.noise, flat ? 0 : 2, 0, !flat, !flat); });
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  const auto alarms = site.Alarms();
  ASSERT_EQ(alarms.size(), 2u);
  EXPECT_EQ(alarms[0].type, "detSignal");
  EXPECT_GE(alarms[0].t, 8000 + 1000); // no sooner than ViolationTimeMs after the picture went flat
  EXPECT_EQ(alarms[1].type, "detRestore");
  EXPECT_GT(alarms[1].t, 25000);
  EXPECT_EQ(printed, "SIGNAL\nRESTORE\n");
}

TEST(Lib2xImageDetectorsHost, RotationLosesItsLinesWhenTheSceneShiftsAndFindsThemBack) {
  Host host;
  ASSERT_NE(host.lib.handle, nullptr) << dlerror();
  TSite site(host, {{"AlarmDetectorRotation", BarLines()}});
  std::vector<bool> moved;
  for (int64_t t = 0; t <= 260000; t += 1000) {
    const int shift = t >= 20000 && t < 140000 ? 25 : 0;
    site.Step(t, [&](auto& gray) { lib2xscenes::Render(gray, 320, 240, site.noise, 3, shift, true, false); });
    if (t == 139000)
      moved = Bools(Get(site.LastData("AlarmDetectorRotation"), "IsGood"));
  }
  EXPECT_EQ(moved, (std::vector<bool>{false, false, false}));
  const auto alarms = site.Alarms();
  ASSERT_EQ(alarms.size(), 2u);
  EXPECT_EQ(alarms[0].type, "detSignal");
  EXPECT_GT(alarms[0].t, 20000);
  EXPECT_LE(alarms[0].t, 20000 + 120000);
  EXPECT_EQ(alarms[1].type, "detRestore");
  EXPECT_GT(alarms[1].t, 140000);
}

void PutBox(ynq::TCImageView<ynq::TTGray>& gray, int x, int y) {
  for (int yy = y; yy < y + 30; ++yy)
    for (int xx = x; xx < x + 36; ++xx)
      gray.At(xx, yy).y = xx >= x + 6 && xx < x + 30 && yy >= y + 6 && yy < y + 24 ? 220 : 30;
}

TEST(Lib2xImageDetectorsHost, AbandonedBoxesSignalledWithTheirIdsAndRestoredWhenTaken) {
  Host host;
  ASSERT_NE(host.lib.handle, nullptr) << dlerror();
  TSite site(host, {{"AlarmDetectorAbandonedObject", Stream({})}});
  int64_t listed = -1;
  for (int64_t t = 0; t <= 100000; t += 500) {
    const bool first = t >= 8000 && t < 30000, second = t >= 75000;
    site.Step(t, [&](auto& gray) {
      lib2xscenes::Render(gray, 320, 240, site.noise, 2, 0, false, true);
      if (first)
        PutBox(gray, 140, 120);
      if (second)
        PutBox(gray, 40, 120);
    });
    // "AbandonedObjects" holds more than its end mark once an object is listed.
    if (listed < 0 && Get(site.LastData("AlarmDetectorAbandonedObject"), "AbandonedObjects").size() > 1)
      listed = t;
  }
  ASSERT_GT(listed, 8000);
  const auto alarms = site.Alarms();
  ASSERT_EQ(alarms.size(), 3u);
  EXPECT_EQ(alarms[0].type, "detSignal");
  EXPECT_EQ(alarms[0].id, 0);
  // The first processed frame at least ViolationTimeMs (10 s) after the object was listed.
  EXPECT_EQ(alarms[0].t, listed + 10000);
  EXPECT_EQ(alarms[1].type, "detRestore");
  EXPECT_EQ(alarms[1].id, 0);
  EXPECT_GT(alarms[1].t, 30000);
  EXPECT_EQ(alarms[2].type, "detSignal");
  EXPECT_EQ(alarms[2].id, 1);
}

TEST(Lib2xImageDetectorsHost, ControlClipRaisesNothingFromTheThree) {
  // The scene the camera was set up on, with sensor noise, a slow lighting ramp and a walker.
  Host host;
  ASSERT_NE(host.lib.handle, nullptr) << dlerror();
  TSite site(host, {{"AlarmDetectorCover", Stream({})}, {"AlarmDetectorRotation", BarLines()}, {"AlarmDetectorAbandonedObject", Stream({})}});
  for (int64_t t = 0; t <= 60000; t += 500) {
    site.Step(t, [&](auto& gray) {
      lib2xscenes::Render(gray, 320, 240, site.noise, 4, 0, true, true, static_cast<int>(t / 2000));
      const int walker = static_cast<int>(t / 100) % 340 - 20;
      for (int y = 80; y < 150; ++y)
        for (int x = std::max(walker, 0); x < std::min(walker + 16, 320); ++x)
          gray.At(x, y).y = 40;
    });
  }
  EXPECT_TRUE(site.Alarms().empty());
  EXPECT_FALSE(site.LastData("AlarmDetectorAbandonedObject").empty());
  EXPECT_FALSE(site.LastData("AlarmDetectorRotation").empty());
}

} // namespace

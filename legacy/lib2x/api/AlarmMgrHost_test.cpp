// A host drives the alarm manager through libKWLib-2.so: requests it writes and replies it reads
// as data-tree stream bytes, with the reader of AlarmMgrHost_test.h.
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "legacy/lib2x/alarm_mgr/AlarmMgr.h"
#include "legacy/lib2x/api/AlarmMgrHost_test.h"
#include "legacy/lib2x/vca/ShelfScene_test.h"

namespace {

using namespace alarmhost;

TEST(Lib2xAlarmMgrHost, CommandsEventsAndConfigurationAsBytes) {
  Host host;
  ASSERT_NE(host.lib.handle, nullptr) << dlerror();
  Mgr* mgr = nullptr;
  host.CreateMgr(&mgr);
  ASSERT_NE(mgr, nullptr);
  TEvents events{&host, {}};
  host.SubscribeEvent(mgr, &events, Collect);
  host.SubscribeEvent(mgr, &events, Collect);

  EXPECT_EQ(host.Ask(mgr, "getdetectors", {}),
            Stream({Item('B', "Success", {0}), Item('@', "Details", Stream({Item('S', "Reason", Text("unknown command"))}))}));
  EXPECT_EQ(host.Ask(mgr, "GetDetectors", {}),
            Stream({Item('B', "Success", {0}),
                    Item('@', "Details", Stream({Item('S', "Reason", Text("alarm mgr not configured"))}))}));
  // A request that is no stream is refused as an answer, not raised.
  auto junk = Read(host.Ask(mgr, "GetDetectorClasses", {1, 2, 3}));
  EXPECT_EQ(junk.find("Success")->second.second, Bytes{0});
  auto classes = Read(host.Ask(mgr, "GetDetectorClasses", {}));
  EXPECT_EQ(classes.find("Success")->second.second, Bytes{1});
  EXPECT_EQ(Read(classes.find("Details")->second.second).size(), 12u);

  // The manager is configured by its host-side Configure (no export): an empty one here.
  // Until then, creating detectors is refused.
  auto refused = Read(host.Ask(mgr, "CreateDetector", Stream({Item('S', "DetectorClass", Text("AlarmDetectorIO"))})));
  EXPECT_EQ(refused.find("Success")->second.second, Bytes{0});
  EXPECT_EQ(events.trees.size(), 1u);  // the configuration-change event goes out anyway

  Mem* config = host.Create1();
  host.ConfigOut(mgr, config);
  EXPECT_EQ(host.GetSize(config), 1);  // an empty tree: the final zero
  host.Destroy(config);

  host.UnsubscribeEvent(mgr, &events, Collect);
  host.Ask(mgr, "SetDetector", {});
  EXPECT_EQ(events.trees.size(), 1u);
  auto event = Read(events.trees[0]);
  EXPECT_EQ(IntOf(event.find("EventCode")->second.second), 1);
  EXPECT_EQ(event.find("State")->second.second, Text("dsNormal"));
  const Bytes managerId = {0x11, 0x11, 0x11, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(event.find("DetectorID")->second.second, managerId);
  host.DestroyMgr(mgr);
}

TEST(Lib2xAlarmMgrHost, VirtualModeIsConfiguredOnce) {
  Host host;
  ASSERT_NE(host.lib.handle, nullptr) << dlerror();
  Mgr* mgr = nullptr;
  host.CreateMgr(&mgr);
  const Bytes osd = {7, 0, 0, 0};
  const Bytes ok = Stream({Item('B', "Success", {1}), Item('@', "Details", Stream({}))});
  EXPECT_EQ(host.Virtual(mgr, Stream({Item('I', "OsdLevel", osd)})), ok);
  EXPECT_EQ(IntOf(Read(Read(host.Ask(mgr, "GetOsdLevel", {})).find("Details")->second.second).find("OsdLevel")->second.second), 7);
  EXPECT_EQ(host.Ask(mgr, "SetTracker", Stream({Item('@', "Config", Stream({}))})),
            Stream({Item('B', "Success", {0}),
                    Item('@', "Details", Stream({Item('S', "Reason", Text("virtual mode active"))}))}));
  // A second configuration is refused, and so is a request that is no stream.
  EXPECT_EQ(host.Virtual(mgr, {}),
            Stream({Item('B', "Success", {0}),
                    Item('@', "Details", Stream({Item('S', "Reason", Text("Alarm mgr already configured"))}))}));
  EXPECT_EQ(Read(host.Virtual(mgr, {9, 9})).find("Success")->second.second, Bytes{0});
  host.DestroyMgr(mgr);
}

// The virtual-mode exports as a host sees them before and after ConfigureVirtual, images fed
// both ways, and a thread subscribing and unsubscribing while events are being delivered.
TEST(Lib2xAlarmMgrHost, VirtualStepsImagesAndSubscriptionsFromThreads) {
  Host host;
  ASSERT_NE(host.lib.handle, nullptr) << dlerror();
  Mgr* mgr = nullptr;
  host.CreateMgr(&mgr);
  const uint8_t id[16] = {1, 2, 3};
  Mem* empty = host.Create1();
  EXPECT_FALSE(host.VirtualStep(mgr, empty, 1000));
  EXPECT_FALSE(host.SetMappings(mgr, empty));
  EXPECT_FALSE(host.Reset(mgr, id));
  EXPECT_EQ(host.Latency(mgr, id), -1);

  EXPECT_EQ(Read(host.Virtual(mgr, {})).find("Success")->second.second, Bytes{1});
  EXPECT_EQ(Read(host.Ask(mgr, "GetDetectorClasses", {})).find("Success")->second.second, Bytes{1});
  EXPECT_EQ(Read(Read(host.Ask(mgr, "getDetectorClasses", {})).find("Details")->second.second).find("Reason")->second.second,
            Text("unknown command"));
  EXPECT_TRUE(host.VirtualStep(mgr, empty, 1000));
  Mem* junk = host.Block({7, 7, 7});
  EXPECT_TRUE(host.VirtualStep(mgr, junk, 1040)); // no whole stream: an empty tree
  EXPECT_TRUE(host.SetMappings(mgr, empty));
  EXPECT_FALSE(host.Reset(mgr, id));
  EXPECT_EQ(host.Latency(mgr, id), -1);

  Image* native = host.ImageCreate(5, 320, 240);
  Image* quarter = host.ImageCreate(5, 80, 60);
  host.SetImage(mgr, native, 2000);
  host.SetImage2(mgr, native, quarter, 2040);

  // One pair subscribed twice is called once per event; a second thread subscribes and
  // unsubscribes its own pair while a third feeds images under the same mutex.
  TEvents events{&host, {}};
  host.SubscribeEvent(mgr, &events, Collect);
  host.SubscribeEvent(mgr, &events, Collect);
  std::atomic<bool> stop{false};
  TEvents other{&host, {}};
  std::thread subscriber([&] {
    while (!stop)
      host.SubscribeEvent(mgr, &other, Collect), host.UnsubscribeEvent(mgr, &other, Collect);
  });
  std::thread feeder([&] {
    for (int i = 0; !stop; ++i)
      host.SetImage2(mgr, native, quarter, 3000 + i);
  });
  const Bytes create = Stream({Item('S', "DetectorClass", Text("AlarmDetectorIO"))});
  for (int i = 0; i < 50; ++i)
    host.Ask(mgr, "CreateDetector", create);
  stop = true;
  subscriber.join();
  feeder.join();
  EXPECT_EQ(events.trees.size(), 50u);
  host.UnsubscribeEvent(mgr, &events, Collect);
  for (Mem* m : {empty, junk})
    host.Destroy(m);
  host.ImageDestroy(native);
  host.ImageDestroy(quarter);
  host.DestroyMgr(mgr);
}

// A host that holds the manager configures it and runs its frames through its virtual
// operations (they have no export), feeds UYVY frames with D_ALARMMGR_SetImage and hears the
// events through its subscription: a block moving in the picture signals (code 100), the same
// scene standing still with noise raises nothing.
TEST(Lib2xAlarmMgrHost, MotionDetectorOnFramesFedThroughTheExports) {
  Host host;
  ASSERT_NE(host.lib.handle, nullptr) << dlerror();
  const int64_t clock = 11644473600000LL + 1700000000000LL; // ms since 1601
  // One area over the whole picture: x 0..16383, y 0..12288 (4:3).
  Bytes polygon{'2'};
  for (int v : {0, 0, 16383, 0, 16383, 12288, 0, 12288})
    polygon.push_back(static_cast<uint8_t>(v)), polygon.push_back(static_cast<uint8_t>(v >> 8));
  const Bytes area = Stream({Item('@', "Masks", Stream({Item('*', "", polygon)}))});
  const Bytes config = Stream({Item('@', "Configs", Stream({Item('@', "", area)}))});
  for (bool moving : {true, false}) {
    SCOPED_TRACE(moving ? "moving block" : "still scene");
    Mgr* mgr = nullptr;
    host.CreateMgr(&mgr);
    auto* manager = reinterpret_cast<ynq::CAlarmMgr*>(mgr);
    const ynq::CRefData empty; // no items: nothing the library must look up by name
    manager->Configure(empty, 0, clock, false);
    const auto created = Read(host.Ask(mgr, "CreateDetector", Stream({Item('S', "DetectorClass", Text("AlarmDetectorMotion"))})));
    ASSERT_EQ(created.find("Success")->second.second, Bytes{1});
    const Bytes id = Read(created.find("Details")->second.second).find("DetectorID")->second.second;
    const auto set = Read(host.Ask(mgr, "SetDetector", Stream({Item('G', "DetectorID", id), Item('@', "Config", config)})));
    EXPECT_EQ(set.find("Success")->second.second, Bytes{1});
    TEvents events{&host, {}};
    host.SubscribeEvent(mgr, &events, Collect);

    Image* frame = host.ImageCreate(5, 320, 240);
    uint32_t noise = 12345;
    bool inAlarm = false;
    for (int i = 0; i < 60; ++i) {
      const int bx = moving && i >= 20 ? 40 + 4 * (i - 20) : 40, by = 100;
      PaintBlock(host, frame, bx, by, &noise);
      const int64_t t = clock + 40 * i;
      host.SetImage(mgr, frame, t);
      const ynq::CRefData answer = manager->DoDetectors(t);
      Mem* block = host.Create1();
      host.TreeToMem(block, reinterpret_cast<const Tree*>(&answer));
      const auto reply = Read(Bytes(host.GetPtr(block), host.GetPtr(block) + host.GetSize(block)));
      host.Destroy(block);
      const auto details = Read(reply.find("Details")->second.second);
      for (auto [it, end] = details.equal_range("InAlarm"); it != end; ++it)
        inAlarm = inAlarm || it->second.second == Bytes{1};
    }
    int signals = 0;
    for (const Bytes& e : events.trees) {
      const auto items = Read(e);
      if (IntOf(items.find("EventCode")->second.second) == 100 &&
          items.find("DetectorEventType")->second.second == Text("detSignal"))
        ++signals;
    }
    EXPECT_EQ(inAlarm, moving);
    EXPECT_EQ(signals, moving ? 1 : 0);
    host.UnsubscribeEvent(mgr, &events, Collect);
    host.ImageDestroy(frame);
    host.DestroyMgr(mgr);
  }
}

// The same host with a stolen-object detector watching a box on a shelf (25 fps, 320 x 240,
// camera noise): initialising for its ten seconds of learning, then normal; taking the box away
// signals once (code 100), no sooner than the violation time (10000 ms by default) later, and
// putting it back restores. The box left in place under a slow lighting ramp raises nothing.
TEST(Lib2xAlarmMgrHost, StolenObjectDetectorOnFramesFedThroughTheExports) {
  Host host;
  ASSERT_NE(host.lib.handle, nullptr) << dlerror();
  const int64_t clock = 11644473600000LL + 1700000000000LL;
  // The box (x 120..199, y 88..155 at 320 x 240) with a few pixels of shelf around it.
  Bytes polygon{'2'};
  for (int p : {112, 80, 208, 80, 208, 164, 112, 164}) {
    const int v = (p * 16384 + 160) / 320;
    polygon.push_back(static_cast<uint8_t>(v)), polygon.push_back(static_cast<uint8_t>(v >> 8));
  }
  const Bytes config = Stream({Item('@', "Masks", Stream({Item('*', "", polygon)}))});
  for (bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "box taken away" : "box stays, light rises");
    Mgr* mgr = nullptr;
    host.CreateMgr(&mgr);
    auto* manager = reinterpret_cast<ynq::CAlarmMgr*>(mgr);
    manager->Configure(ynq::CRefData(), 0, clock, false);
    const auto created =
        Read(host.Ask(mgr, "CreateDetector", Stream({Item('S', "DetectorClass", Text("AlarmDetectorStolenObject"))})));
    ASSERT_EQ(created.find("Success")->second.second, Bytes{1});
    const Bytes id = Read(created.find("Details")->second.second).find("DetectorID")->second.second;
    TEvents events{&host, {}};
    host.SubscribeEvent(mgr, &events, Collect);
    const auto set = Read(host.Ask(mgr, "SetDetector", Stream({Item('G', "DetectorID", id), Item('@', "Config", config)})));
    EXPECT_EQ(set.find("Success")->second.second, Bytes{1});

    Image* frame = host.ImageCreate(5, 320, 240);
    ynq::CShelfScene scene(320, 240);
    const int64_t away = 15000, back = 45000, end = removed ? 52000 : 36000;
    for (int64_t ms = 0; ms < end; ms += 40) {
      const bool box = !removed || ms < away || ms >= back;
      scene.Uyvy([&](int y) { return host.Row(frame, y); }, box, removed ? 0 : static_cast<int>(ms / 1000));
      host.SetImage(mgr, frame, clock + ms);
      manager->DoDetectors(clock + ms);
    }
    // (state, code, type, time) of every event.
    struct Event {
      std::string state, type;
      int code;
      int64_t time;
    };
    std::vector<Event> seen;
    for (const Bytes& e : events.trees) {
      const auto items = Read(e);
      Event ev{};
      ev.state = std::string(items.find("State")->second.second.begin(), items.find("State")->second.second.end());
      ev.code = IntOf(items.find("EventCode")->second.second);
      const auto type = items.find("DetectorEventType");
      if (type != items.end())
        ev.type = std::string(type->second.second.begin(), type->second.second.end());
      const auto time = items.find("EventTime");
      if (time != items.end())
        std::memcpy(&ev.time, time->second.second.data(), 8);
      seen.push_back(ev);
    }
    int signals = 0, restores = 0, normal = 0;
    for (const Event& e : seen) {
      if (e.code == 100 && e.type == "detSignal") {
        ++signals;
        EXPECT_GE(e.time, clock + away + 10000);
      }
      if (e.code == 100 && e.type == "detRestore") {
        ++restores;
        EXPECT_GE(e.time, clock + back);
      }
      if (e.code == 2 && e.state == "dsNormal") {
        ++normal;
        EXPECT_GT(e.time, clock + 10000);
        EXPECT_LT(e.time, clock + 10400);
      }
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().code, 5);
    EXPECT_EQ(seen.front().state, "dsInit");
    EXPECT_EQ(normal, 1);
    EXPECT_EQ(signals, removed ? 1 : 0);
    EXPECT_EQ(restores, removed ? 1 : 0);
    host.UnsubscribeEvent(mgr, &events, Collect);
    host.ImageDestroy(frame);
    host.DestroyMgr(mgr);
  }
}

} // namespace

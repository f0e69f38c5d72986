// A scripted host of libKWLib-2.so: it configures managers, runs them live, hands a restarted
// manager its configuration and auxiliary data back, and replays recorded motion in virtual mode,
// using only the exports plus the manager's own Configure, DoDetectors, GetConfig, SetAuxData and
// GetAuxData. Every tree it looks at is read back from the library's stream bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "legacy/lib2x/alarm_mgr/AlarmMgr.h"
#include "legacy/lib2x/api/AlarmMgrHost_test.h"
#include "legacy/lib2x/vca/ShelfScene_test.h"

namespace {

using namespace alarmhost;

constexpr int64_t kClock = 11644473600000LL + 1700000000000LL; // ms since 1601
constexpr const char* kSimpleMotionKey = "{D920ADD3-361D-4F4B-85DE-2E18F98A04C0}";

// A polygon of 16384-wide picture coordinates from pixel corners of a 320 x 240 frame.
Bytes Polygon(std::initializer_list<int> pixels) {
  Bytes polygon{'2'};
  for (int p : pixels) {
    const int v = (p * 16384 + 160) / 320;
    polygon.push_back(static_cast<uint8_t>(v)), polygon.push_back(static_cast<uint8_t>(v >> 8));
  }
  return polygon;
}

bool Ok(const Bytes& answer) { return Field(answer, "Success") == Bytes{1}; }

Bytes CreateDetector(Host& host, Mgr* mgr, const char* cls) {
  const Bytes created = host.Ask(mgr, "CreateDetector", Stream({Item('S', "DetectorClass", Text(cls))}));
  EXPECT_TRUE(Ok(created)) << cls;
  return Field(Field(created, "Details"), "DetectorID");
}

bool SetDetector(Host& host, Mgr* mgr, const Bytes& id, const Bytes& config) {
  return Ok(host.Ask(mgr, "SetDetector", Stream({Item('G', "DetectorID", id), Item('@', "Config", config)})));
}

Bytes ConfigBytes(Host& host, Mgr* mgr) {
  Mem* out = host.Create1();
  host.ConfigOut(mgr, out);
  Bytes bytes(host.GetPtr(out), host.GetPtr(out) + host.GetSize(out));
  host.Destroy(out);
  return bytes;
}

// A new manager configured live with no detectors.
ynq::CAlarmMgr* Live(Host& host, Mgr*& mgr) {
  host.CreateMgr(&mgr);
  auto* manager = reinterpret_cast<ynq::CAlarmMgr*>(mgr);
  manager->Configure(ynq::CRefData(), 0, kClock, false);
  return manager;
}

struct Event {
  Bytes detector;
  int code = 0;
  std::string type, state;
  int64_t time = 0;
};

std::vector<Event> Parse(const TEvents& events) {
  std::vector<Event> out;
  for (const Bytes& tree : events.trees) {
    Event e;
    e.detector = Field(tree, "DetectorID");
    e.code = IntOf(Field(tree, "EventCode"));
    e.type = TextOf(Field(tree, "DetectorEventType"));
    e.state = TextOf(Field(tree, "State"));
    const Bytes time = Field(tree, "EventTime");
    if (time.size() == 8)
      std::memcpy(&e.time, time.data(), 8);
    out.push_back(e);
  }
  return out;
}

// The stolen-object detector's configuration: the box on the shelf with a few pixels around it.
const Bytes& ShelfConfig() {
  static const Bytes config = Stream({Item('@', "Masks", Stream({Item('*', "", Polygon({112, 80, 208, 80, 208, 164, 112, 164}))}))});
  return config;
}

// Frames of the shelf scene through D_ALARMMGR_SetImage and DoDetectors, [from, to) ms after kClock.
void RunShelf(Host& host, Mgr* mgr, int64_t from, int64_t to, bool box) {
  auto* manager = reinterpret_cast<ynq::CAlarmMgr*>(mgr);
  Image* frame = host.ImageCreate(5, 320, 240);
  ynq::CShelfScene scene(320, 240);
  for (int64_t ms = from; ms < to; ms += 40) {
    scene.Uyvy([&](int y) { return host.Row(frame, y); }, box, 0);
    host.SetImage(mgr, frame, kClock + ms);
    manager->DoDetectors(kClock + ms);
  }
  host.ImageDestroy(frame);
}

// The configuration a manager hands out, fed to a new manager's Configure, gives the same
// detectors: identities, classes, enabled flags and configurations, byte for byte.
TEST(Lib2xAlarmMgrScriptedHost, ConfigurationFedBackRecreatesTheDetectors) {
  Host host;
  ASSERT_NE(host.lib.handle, nullptr) << dlerror();
  Mgr* first = nullptr;
  Live(host, first);
  const Bytes motion = CreateDetector(host, first, "AlarmDetectorMotion");
  const Bytes io = CreateDetector(host, first, "AlarmDetectorIO");
  const Bytes stolen = CreateDetector(host, first, "AlarmDetectorStolenObject");
  const Bytes area = Stream({Item('@', "Masks", Stream({Item('*', "", Polygon({0, 0, 320, 0, 320, 240, 0, 240}))}))});
  EXPECT_TRUE(SetDetector(host, first, motion,
                          Stream({Item('Q', "ViolationTimeMs", Raw<int64_t>(1500)), Item('@', "Configs", Stream({Item('@', "", area)}))})));
  EXPECT_TRUE(SetDetector(host, first, stolen, ShelfConfig()));
  EXPECT_TRUE(Ok(host.Ask(first, "DisableDetector", Stream({Item('G', "DetectorID", io)}))));
  const Bytes before = ConfigBytes(host, first);

  Mgr* second = nullptr;
  host.CreateMgr(&second);
  const ynq::CRefData config = reinterpret_cast<ynq::CAlarmMgr*>(first)->GetConfig();
  const ynq::CRefData answer = reinterpret_cast<ynq::CAlarmMgr*>(second)->Configure(config, 0, kClock, false);
  EXPECT_TRUE(Ok(BytesOf(host, &answer)));
  const Bytes after = ConfigBytes(host, second);
  EXPECT_EQ(after, before);

  const std::vector<Bytes> detectors = Entries(Field(after, "Detectors"));
  ASSERT_EQ(detectors.size(), 3u);
  const struct {
    const Bytes& id;
    const char* cls;
    bool enabled;
  } expected[] = {{motion, "AlarmDetectorMotion", true}, {io, "AlarmDetectorIO", false}, {stolen, "AlarmDetectorStolenObject", true}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].cls);
    EXPECT_EQ(Field(detectors[i], "DetectorID"), expected[i].id);
    EXPECT_EQ(TextOf(Field(detectors[i], "DetectorClass")), expected[i].cls);
    EXPECT_EQ(Field(detectors[i], "Enabled"), Bytes{expected[i].enabled});
  }
  EXPECT_EQ(Raw<int64_t>(1500), Field(Field(detectors[0], "Config"), "ViolationTimeMs"));
  // The recreated detectors answer by their old identities.
  EXPECT_TRUE(Ok(host.Ask(second, "GetDetector", Stream({Item('G', "DetectorID", stolen)}))));
  host.DestroyMgr(first);
  host.DestroyMgr(second);
}

// A restarted stolen-object detector given the auxiliary data of the one before it keeps that
// one's reference: the box gone from its first frame on is missed and signals. Without the data
// it learns the empty shelf as its reference and signals nothing.
TEST(Lib2xAlarmMgrScriptedHost, AuxDataCarriesTheReferenceToARestartedDetector) {
  Host host;
  ASSERT_NE(host.lib.handle, nullptr) << dlerror();
  Mgr* first = nullptr;
  ynq::CAlarmMgr* learned = Live(host, first);
  const Bytes id = CreateDetector(host, first, "AlarmDetectorStolenObject");
  ASSERT_TRUE(SetDetector(host, first, id, ShelfConfig()));
  RunShelf(host, first, 0, 12000, true);
  const ynq::CRefData aux = learned->GetAuxData();
  const Bytes auxBytes = BytesOf(host, &aux);
  const std::vector<Bytes> entries = Entries(auxBytes);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(Field(entries[0], "DetectorID"), id);
  EXPECT_FALSE(Read(Field(entries[0], "Data")).empty()); // the learned reference

  for (bool handBack : {true, false}) {
    SCOPED_TRACE(handBack ? "aux data handed back" : "learning afresh");
    Mgr* mgr = nullptr;
    host.CreateMgr(&mgr);
    auto* restarted = reinterpret_cast<ynq::CAlarmMgr*>(mgr);
    restarted->Configure(learned->GetConfig(), 0, kClock + 20000, false);
    if (handBack) {
      restarted->SetAuxData(aux);
      const ynq::CRefData handed = restarted->GetAuxData();
      EXPECT_EQ(BytesOf(host, &handed), auxBytes);
    }
    TEvents events{&host, {}};
    host.SubscribeEvent(mgr, &events, Collect);
    RunShelf(host, mgr, 20000, 45000, false);
    int signals = 0;
    for (const Event& e : Parse(events))
      if (e.code == 100 && e.type == "detSignal") {
        ++signals;
        EXPECT_EQ(e.detector, id);
        EXPECT_GE(e.time, kClock + 20000 + 10000); // learning, then the violation time
      }
    EXPECT_EQ(signals, handBack ? 1 : 0);
    host.UnsubscribeEvent(mgr, &events, Collect);
    host.DestroyMgr(mgr);
  }
  host.DestroyMgr(first);
}

// One virtual frame: the "MotionInfo" list with one entry of that key holding the recorded
// motion percent of one area.
Bytes MotionFrame(const std::string& key, double percent) {
  const Bytes motions = Stream({Item('@', "", Stream({Item('F', "DetectPercent", Raw(percent))}))});
  const Bytes data = Stream({Item('I', "Version", Raw<int32_t>(65536)), Item('@', "Motions", motions)});
  return Stream({Item('@', "MotionInfo", Stream({Item('@', key, Stream({Item('@', "Data", data)}))}))});
}

// A virtual manager set up through the exports replays the recorded simple-motion entry: 2 s of
// motion signal once, after its violation time, and restore after the restore delay. The entry's
// key is compared without regard to case; an entry of another producer feeds nothing.
TEST(Lib2xAlarmMgrScriptedHost, VirtualModeReplaysRecordedMotion) {
  Host host;
  ASSERT_NE(host.lib.handle, nullptr) << dlerror();
  std::string lower = kSimpleMotionKey;
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const struct {
    std::string key;
    int events;
  } cases[] = {{kSimpleMotionKey, 1}, {lower, 1}, {"{9382B5E9-7672-4720-A4C9-27ECE8992E27}", 0}, {"D920ADD3", 0}};
  const Bytes area = Stream({Item('@', "Masks", Stream({Item('*', "", Polygon({0, 0, 320, 0, 320, 240, 0, 240}))}))});
  const Bytes config = Stream({Item('Q', "ViolationTimeMs", Raw<int64_t>(500)), Item('@', "Configs", Stream({Item('@', "", area)}))});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Mgr* mgr = nullptr;
    host.CreateMgr(&mgr);
    EXPECT_TRUE(Ok(host.Virtual(mgr, Stream({}))));
    const Bytes id = CreateDetector(host, mgr, "AlarmDetectorMotion");
    ASSERT_TRUE(SetDetector(host, mgr, id, config));
    EXPECT_EQ(host.Latency(mgr, id.data()), 20500);
    // Mapping the motion detector to another producer changes nothing: it reads its own entry.
    Mem* mappings = host.Block(Stream({Item('@', "", Stream({Item('G', "InputDetectorId", Bytes(16, 7)), Item('G', "VirtualDetectorId", id)}))}));
    EXPECT_TRUE(host.SetMappings(mgr, mappings));
    host.Destroy(mappings);
    TEvents events{&host, {}};
    host.SubscribeEvent(mgr, &events, Collect);
    for (int64_t ms = 0; ms < 8000; ms += 40) {
      Mem* frame = host.Block(MotionFrame(c.key, ms >= 1000 && ms < 3000 ? 80.0 : 0.0));
      EXPECT_TRUE(host.VirtualStep(mgr, frame, kClock + ms));
      host.Destroy(frame);
    }
    std::vector<Event> alarms;
    for (const Event& e : Parse(events))
      if (e.code == 100)
        alarms.push_back(e);
    ASSERT_EQ(alarms.size(), 2u * c.events);
    if (c.events) {
      EXPECT_EQ(alarms[0].type, "detSignal");
      EXPECT_EQ(alarms[0].detector, id);
      EXPECT_GE(alarms[0].time, kClock + 1000 + 500);
      EXPECT_LT(alarms[0].time, kClock + 3000);
      EXPECT_EQ(alarms[1].type, "detRestore");
      EXPECT_GE(alarms[1].time, kClock + 3000 + 2000);
    }
    host.UnsubscribeEvent(mgr, &events, Collect);
    host.DestroyMgr(mgr);
  }
}

// Reset through the export configures the detector again with its own stored configuration:
// the same configuration read back before and after; an unknown or never-configured detector
// answers false and is left as it was (still never configured, still disabled).
TEST(Lib2xAlarmMgrScriptedHost, ResetKeepsTheStoredConfiguration) {
  Host host;
  ASSERT_NE(host.lib.handle, nullptr) << dlerror();
  Mgr* mgr = nullptr;
  Live(host, mgr);
  const Bytes stolen = CreateDetector(host, mgr, "AlarmDetectorStolenObject");
  ASSERT_TRUE(SetDetector(host, mgr, stolen, ShelfConfig()));
  const Bytes never = CreateDetector(host, mgr, "AlarmDetectorMotion");
  EXPECT_TRUE(Ok(host.Ask(mgr, "DisableDetector", Stream({Item('G', "DetectorID", never)}))));
  RunShelf(host, mgr, 0, 11000, true);
  const Bytes ask = Stream({Item('G', "DetectorID", stolen)});
  const Bytes before = host.Ask(mgr, "GetDetector", ask);
  const Bytes state = host.Ask(mgr, "GetDetectorState", ask);
  const Bytes config = ConfigBytes(host, mgr);

  TEvents events{&host, {}};
  host.SubscribeEvent(mgr, &events, Collect);
  EXPECT_TRUE(host.Reset(mgr, stolen.data()));
  EXPECT_EQ(host.Ask(mgr, "GetDetector", ask), before);
  // Its analysis restarted: learning again.
  bool init = false;
  for (const Event& e : Parse(events))
    init = init || (e.detector == stolen && e.state == "dsInit");
  EXPECT_TRUE(init);
  EXPECT_NE(host.Ask(mgr, "GetDetectorState", ask), state);

  const uint8_t unknown[16] = {9, 9, 9};
  events.trees.clear();
  EXPECT_FALSE(host.Reset(mgr, unknown));
  EXPECT_FALSE(host.Reset(mgr, never.data()));
  EXPECT_TRUE(events.trees.empty());
  EXPECT_EQ(ConfigBytes(host, mgr), config);
  host.UnsubscribeEvent(mgr, &events, Collect);
  host.DestroyMgr(mgr);
}

// Frames before Configure, frames whose size changes mid-run and a clock that jumps back an
// hour: nothing crashes, and the motion detector goes on judging frames as they come (a block
// starting to move after the jump still signals, at once rather than an hour later).
TEST(Lib2xAlarmMgrScriptedHost, OddFramesAndAClockGoingBack) {
  Host host;
  ASSERT_NE(host.lib.handle, nullptr) << dlerror();
  Mgr* mgr = nullptr;
  host.CreateMgr(&mgr);
  auto* manager = reinterpret_cast<ynq::CAlarmMgr*>(mgr);
  Image* early = host.ImageCreate(5, 320, 240);
  PaintBlock(host, early, 40, 100, nullptr); // a new image's samples are undefined
  host.SetImage(mgr, early, kClock);
  manager->DoDetectors(kClock); // before Configure
  manager->Configure(ynq::CRefData(), 0, kClock, false);
  const Bytes id = CreateDetector(host, mgr, "AlarmDetectorMotion");
  const Bytes area = Stream({Item('@', "Masks", Stream({Item('*', "", Polygon({0, 0, 320, 0, 320, 240, 0, 240}))}))});
  // At most 10 frames a second: the clock going back must not hold the next one off.
  ASSERT_TRUE(SetDetector(host, mgr, id,
                          Stream({Item('F', "FpsLimit", Raw(10.0)), Item('@', "Configs", Stream({Item('@', "", area)}))})));
  TEvents events{&host, {}};
  host.SubscribeEvent(mgr, &events, Collect);
  for (auto [dx, dy] : {std::pair{160, 120}, {640, 480}, {2, 2}, {320, 240}}) {
    Image* odd = host.ImageCreate(5, dx, dy);
    for (int y = 0; y < dy; ++y)
      std::memset(host.Row(odd, y), 100, static_cast<size_t>(dx) * 2);
    host.SetImage(mgr, odd, kClock + 40);
    manager->DoDetectors(kClock + 40);
    host.ImageDestroy(odd);
  }
  Image* frame = host.ImageCreate(5, 320, 240);
  int64_t t = kClock + 80;
  for (int i = 0; i < 60; ++i) {
    if (i == 20)
      t -= 3600 * 1000; // the host's clock is set back
    const int bx = i >= 25 ? 40 + 4 * (i - 25) : 40;
    PaintBlock(host, frame, bx, 100, nullptr);
    host.SetImage(mgr, frame, t);
    manager->DoDetectors(t);
    t += 40;
  }
  int signals = 0;
  for (const Event& e : Parse(events))
    signals += e.code == 100 && e.type == "detSignal";
  EXPECT_EQ(signals, 1);
  host.UnsubscribeEvent(mgr, &events, Collect);
  host.ImageDestroy(early);
  host.ImageDestroy(frame);
  host.DestroyMgr(mgr);
}

} // namespace

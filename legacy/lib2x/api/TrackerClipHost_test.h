#pragma once
// A host of libKWLib-2.so running a live manager with calibration and the figure tracker over a
// generated clip: configuration trees written as stream bytes, frames handed in through
// D_ALARMMGR_SetImage, DoDetectors per frame, and every event and metadata tree read back from
// the library's bytes. For each event it keeps which figures the detector's metadata of that
// frame shows in alarm.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "legacy/lib2x/alarm_mgr/AlarmMgr.h"
#include "legacy/lib2x/alarm_mgr/AlarmTracker.h"
#include "legacy/lib2x/api/AlarmMgrHost_test.h"
#include "legacy/lib2x/tracker/SyntheticClip_test.h"

namespace alarmhost {

inline constexpr int64_t kClipClock = 11644473600000LL + 1700000000000LL; // ms since 1601

inline Bytes Ints(std::initializer_list<std::pair<const char*, int>> items) {
  Bytes out;
  for (auto [name, v] : items) {
    const Bytes i = Item('I', name, Raw<int32_t>(v));
    out.insert(out.end(), i.begin(), i.end());
  }
  return out;
}
inline Bytes Tree(std::initializer_list<Bytes> items) { return Stream(items); }
inline int VirtualOf(int pixel) { return (pixel * 16384 + 160) / 320; }

// "Masks": one polygon from pixel corners of the 320 x 240 frame.
inline Bytes Masks(std::initializer_list<int> pixels) {
  Bytes polygon{'2'};
  for (int p : pixels) {
    const int v = VirtualOf(p);
    polygon.push_back(static_cast<uint8_t>(v)), polygon.push_back(static_cast<uint8_t>(v >> 8));
  }
  return Item('@', "Masks", Stream({Item('*', "", polygon)}));
}
// "Lines": one line between two pixel points.
inline Bytes Lines(int x0, int y0, int x1, int y1) {
  const Bytes line = Item('@', "", Stream({Ints({{"X0", VirtualOf(x0)}, {"Y0", VirtualOf(y0)}, {"X1", VirtualOf(x1)}, {"Y1", VirtualOf(y1)}})}));
  return Item('@', "Lines", Stream({line}));
}

// A pinhole camera 8 m above the ground tilted down by 45 degrees, focal length 16000 virtual
// units, calibrated on a 7 x 15 m ground rectangle from (-3.5, 5) with 2 m poles: the whole
// frame sees the ground, and a person (0.6 x 1.8 m) is about 16 x 40 pixels anywhere in it.
inline std::pair<int, int> CameraPoint(double x, double y, double z = 0) {
  const double tilt = 45 * M_PI / 180, height = 8, focal = 16000;
  const double up = y * std::sin(tilt) + (z - height) * std::cos(tilt);
  const double depth = y * std::cos(tilt) - (z - height) * std::sin(tilt);
  return {static_cast<int>(std::lround(8192 + focal * x / depth)), static_cast<int>(std::lround(8192 - focal * up / depth))};
}
inline Bytes CalibrationConfig() {
  const std::pair<int, int> p[4] = {CameraPoint(-3.5, 5), CameraPoint(3.5, 5), CameraPoint(3.5, 20), CameraPoint(-3.5, 20)};
  Bytes out;
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    const Bytes x = Item('I', "X" + n + "Virtual", Raw<int32_t>(p[i].first));
    const Bytes y = Item('I', "Y" + n + "Virtual", Raw<int32_t>(p[i].second));
    out.insert(out.end(), x.begin(), x.end());
    out.insert(out.end(), y.begin(), y.end());
  }
  Bytes highs;
  for (auto top : {CameraPoint(-3.5, 5, 2), CameraPoint(3.5, 20, 2)}) {
    const Bytes pole = Item('@', "", Stream({Ints({{"X0Virtual", 0}, {"Y0Virtual", 0}, {"X1Virtual", top.first}, {"Y1Virtual", top.second}})}));
    highs.insert(highs.end(), pole.begin(), pole.end());
  }
  highs.push_back(0);
  return Stream({out, Item('F', "Distance01", Raw(7.0)), Item('F', "Distance03", Raw(15.0)), Item('@', "Highs", highs),
                 Item('F', "HighInMeter", Raw(2.0))});
}

inline bool Succeeds(const Bytes& answer) { return Field(answer, "Success") == Bytes{1}; }

struct TClipEvent {
  Bytes detector;
  int code = 0;
  std::string type;
  int64_t time = 0;
  Bytes info;
  int frame = 0;                 // shape frame (0 = the first after the clip's reset)
  std::vector<int64_t> alarmed;  // figures in alarm in the detector's metadata of that frame
};

inline int64_t Int64Of(const Bytes& b) {
  int64_t v = 0;
  if (b.size() == 8)
    std::memcpy(&v, b.data(), 8);
  return v;
}
inline double DoubleOf(const Bytes& b) {
  double v = 0;
  if (b.size() == 8)
    std::memcpy(&v, b.data(), 8);
  return v;
}

// One live manager over a clip.
struct TClipHost {
  Host& host;
  Mgr* mgr = nullptr;
  ynq::CAlarmMgr* manager = nullptr;
  TEvents events{&host, {}};
  TEvents metadata{&host, {}};
  std::vector<TClipEvent> seen;
  std::map<Bytes, Bytes> last_data; // each detector's latest metadata "Data"
  // Every frame's metadata by producer ({DetectorID, Data} in order), when `record` is set: the
  // recording a virtual manager replays.
  struct TRecorded {
    int frame = 0;
    int64_t time = 0;
    std::vector<std::pair<Bytes, Bytes>> entries;
  };
  bool record = false;
  std::vector<TRecorded> recording;
  int tracker_frames = 0; // frames with tracker metadata
  Bytes last_tracker;
  // The shape frame at which each detector's metadata first listed each figure (a figure is
  // listed from the frame it takes part: tracked and shown).
  std::map<Bytes, std::map<int64_t, int>> first_listed;

  // Live: configured with calibration and the tracker. Virtual: through D_ALARMMGR_ConfigureVirtual
  // with the calibration tree itself.
  explicit TClipHost(Host& h, bool virtualMode = false) : host(h) {
    host.CreateMgr(&mgr);
    manager = reinterpret_cast<ynq::CAlarmMgr*>(mgr);
    if (virtualMode) {
      EXPECT_TRUE(Succeeds(host.Virtual(mgr, Stream({Item('@', "Calibration", CalibrationConfig())}))));
      host.SubscribeEvent(mgr, &events, Collect);
      host.SubscribeMetadata(mgr, &metadata, Collect);
      return;
    }
    manager->Configure(ynq::CRefData(), 0, kClipClock, true, true);
    const Bytes calibrated = host.Ask(mgr, "SetCalibration", Stream({Item('@', "Config", CalibrationConfig())}));
    EXPECT_TRUE(Succeeds(calibrated));
    EXPECT_TRUE(Succeeds(Field(calibrated, "Details"))) << "the calibration solves";
    host.SubscribeEvent(mgr, &events, Collect);
    host.SubscribeMetadata(mgr, &metadata, Collect);
  }
  ~TClipHost() {
    host.UnsubscribeEvent(mgr, &events, Collect);
    host.DestroyMgr(mgr);
  }

  // A detector of the class (with that identity when one is given), configured.
  Bytes Add(const char* cls, const Bytes& config, const Bytes& identity = {}) {
    const Bytes created = host.Ask(mgr, "CreateDetector",
                                   identity.empty() ? Stream({Item('S', "DetectorClass", Text(cls))})
                                                    : Stream({Item('S', "DetectorClass", Text(cls)), Item('G', "DetectorID", identity)}));
    EXPECT_TRUE(Succeeds(created)) << cls;
    const Bytes id = Field(Field(created, "Details"), "DetectorID");
    EXPECT_TRUE(Succeeds(host.Ask(mgr, "SetDetector", Stream({Item('G', "DetectorID", id), Item('@', "Config", config)})))) << cls;
    return id;
  }

  // Clip frames [from, to) through SetImage and DoDetectors.
  void Play(const ynq::test::CSyntheticClip& clip, int from, int to) {
    // The tracker's steps stop at budgets of processor ticks, which a loaded machine or the thread
    // checker's pace overruns now and then, dropping a frame's primitives and the figures' paths
    // with them: here they never expire (the budgets have tests of their own).
    if (ynq::CAlarmTracker* tracker = manager->Tracker(); tracker && tracker->LiveTracker()) {
      tracker->LiveTracker()->assignment_budget_ = UINT64_MAX;
      tracker->LiveTracker()->colors_budget_ = UINT64_MAX;
    }
    Image* frame = host.ImageCreate(5, clip.Width(), clip.Height());
    for (int i = from; i < to; ++i) {
      const ynq::test::TClipFrame f = clip.Frame(i);
      for (int y = 0; y < clip.Height(); ++y)
        std::memcpy(host.Row(frame, y), &f.uyvy.At(0, y), static_cast<std::size_t>(clip.Width()) * 2);
      events.trees.clear();
      metadata.trees.clear();
      host.SetImage(mgr, frame, kClipClock + f.time_ms);
      manager->DoDetectors(kClipClock + f.time_ms);
      Collate(i - ynq::test::kClipResetFrames);
      if (record) {
        TRecorded r{i - ynq::test::kClipResetFrames, kClipClock + f.time_ms, {}};
        for (const Bytes& tree : metadata.trees)
          r.entries.emplace_back(Field(tree, "DetectorID"), Field(tree, "Data"));
        recording.push_back(std::move(r));
      }
    }
    host.ImageDestroy(frame);
  }

  // A recording through D_ALARMMGR_VirtualDoDetectors, frame by frame: "MotionInfo" with one
  // entry per producer, in the current form ({"DetectorID", "Data"}) or the older one (the
  // producer's GUID text as the key, "Data" {"Version" 65536, "TrackInfo": the data}).
  void Replay(const std::vector<TRecorded>& frames, bool older) {
    for (const TRecorded& r : frames) {
      Bytes entries;
      for (const auto& [id, data] : r.entries) {
        const Bytes entry = older ? Item('@', GuidText(id), Stream({Item('@', "Data", Stream({Item('I', "Version", Raw<int32_t>(65536)), Item('@', "TrackInfo", data)}))}))
                                  : Item('@', "", Stream({Item('G', "DetectorID", id), Item('@', "Data", data)}));
        entries.insert(entries.end(), entry.begin(), entry.end());
      }
      entries.push_back(0);
      Mem* in = host.Block(Stream({Item('@', "MotionInfo", entries)}));
      events.trees.clear();
      metadata.trees.clear();
      EXPECT_TRUE(host.VirtualStep(mgr, in, r.time));
      host.Destroy(in);
      Collate(r.frame);
    }
  }

  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} of 16 identity bytes, the first three groups little-endian.
  static std::string GuidText(const Bytes& b) {
    if (b.size() != 16)
      return "";
    char text[40];
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3], b[2], b[1], b[0],
                  b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
  }

  void Collate(int frame) {
    static const bool trace = std::getenv("KW_CLIP_TRACE") != nullptr;
    for (const Bytes& tree : metadata.trees) {
      if (trace && frame >= 0 && frame % 5 == 0 && TextOf(Field(tree, "Class")) != "Tracker") {
        std::printf("frame %d %s:", frame, TextOf(Field(tree, "Class")).c_str());
        for (const Bytes& record : Entries(Field(Field(tree, "Data"), "Figures")))
          std::printf(" [%lld %.0f]", static_cast<long long>(Int64Of(Field(record, "ID"))), DoubleOf(Field(record, "AlarmPercent")));
        const Bytes detect = Field(Field(tree, "Data"), "DetectPercent");
        if (!detect.empty())
          std::printf(" detect %.1f alarm %.1f", DoubleOf(detect), DoubleOf(Field(Field(tree, "Data"), "AlarmPercent")));
        std::printf("\n");
      }
      if (TextOf(Field(tree, "Class")) == "Tracker")
        ++tracker_frames, last_tracker = tree;
      else
        last_data[Field(tree, "DetectorID")] = Field(tree, "Data");
    }
    for (const auto& [detector, data] : last_data)
      for (const Bytes& record : Entries(Field(data, "Figures")))
        first_listed[detector].insert({Int64Of(Field(record, "ID")), frame});
    for (const Bytes& tree : events.trees) {
      TClipEvent e;
      e.detector = Field(tree, "DetectorID");
      e.code = IntOf(Field(tree, "EventCode"));
      e.type = TextOf(Field(tree, "DetectorEventType"));
      e.time = Int64Of(Field(tree, "EventTime"));
      e.info = Field(tree, "EventInfo");
      e.frame = frame;
      for (const Bytes& record : Entries(Field(last_data[e.detector], "Figures")))
        if (DoubleOf(Field(record, "AlarmPercent")) >= 100.0)
          e.alarmed.push_back(Int64Of(Field(record, "ID")));
      seen.push_back(e);
    }
  }

  // The events of a detector of that type ("detSignal", "detRestore", "detSimpleEvent") and code.
  std::vector<TClipEvent> Of(const Bytes& id, const char* type, int code = 100) const {
    std::vector<TClipEvent> out;
    for (const TClipEvent& e : seen)
      if (e.detector == id && e.type == type && e.code == code)
        out.push_back(e);
    return out;
  }
  int IntIn(const Bytes& id, const char* key) { return IntOf(Field(last_data[id], key)); }
};

// A shape of the clips: 16 x 40 pixels (a person at 20 m), bright, from (x, y) at speed vx.
inline ynq::test::TClipShape Walker(int id, double x, double y, double vx, int first, int last) {
  ynq::test::TClipShape s;
  s.id = id;
  s.x = x, s.y = y, s.vx = vx;
  s.width = 16, s.height = 40;
  s.first_frame = first, s.last_frame = last;
  s.y_value = 210;
  return s;
}

// The first shape frame at which the shape's true box satisfies `test`, -1 if none.
template <class Test>
int FirstFrame(const ynq::test::CSyntheticClip& clip, int shape, int from, int to, Test test) {
  for (int f = from; f < to; ++f)
    for (const ynq::test::TClipBox& b : clip.Boxes(ynq::test::CSyntheticClip::ClipIndex(f)))
      if (b.id == shape && test(b))
        return f;
  return -1;
}

} // namespace alarmhost

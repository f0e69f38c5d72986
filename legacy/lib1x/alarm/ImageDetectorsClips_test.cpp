// The image detectors through the virtual alarm manager's exports: 704x576 YUV frames at 40 ms
// rendered here, each detector on a clip that must raise its signal and on a control clip that must
// not; and the six in one manager giving the same events whatever their registration order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "legacy/lib1x/alarm/DetectorFactories.h"
#include "legacy/lib1x/alarm/VirtualAlarmManager.h"
#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/base/Texts.h"
#include "legacy/lib1x/tracker/Figure.h"

namespace {

using NBase::CKWData;
using NBase::CKWMem;
using VAM = CVirtualAlarmManager;

constexpr int W = 704, H = 576;

// The rendered scene, in pixels of the 704 x 576 frame.
struct TScene {
  double light = 1.0;
  bool flat = false;      // the whole view flat grey
  int shift = 0;          // everything moved right and down
  bool picture = true;    // a framed picture on the wall
  bool box = false;       // a box put down
  int figureX = -1000;    // a dark figure walking through
  int crowdRows = 0;      // flickering 4 x 4 movers in the rows above
  bool sparse = false;    // small movers, each below the crowd's primitive area
  friend bool operator==(const TScene&, const TScene&) = default;
};

uint32_t Next(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

void Render(NBase::CKWImage& image, const TScene& s, uint32_t seed) {
  if (!image.IsAssigned())
    image.CreateBySizeInSamples(NBase::pfYUV, W, H);
  uint32_t state = seed;
  for (int y = 0; y < H; ++y) {
    auto* row = reinterpret_cast<NBase::TTYUV*>(image.GetPtrAs(0, y));
    const int sy = y - s.shift;
    // Four bright bars 30 high, their top edges at 120, 220, 320, 420, x 120 .. 580.
    const bool barRow = sy >= 120 && sy < 450 && (sy - 120) % 100 < 30;
    for (int x = 0; x < W; ++x) {
      const int sx = x - s.shift;
      int v = 60 + sx / 20;
      if (barRow && sx >= 120 && sx < 580)
        v = 180;
      if (s.picture && sx >= 40 && sx < 100 && sy >= 40 && sy < 560)
        v = (sx / 10 + sy / 10) % 2 ? 230 : 30;
      if (s.box && x >= 480 && x < 680 && y >= 30 && y < 230)
        v = (x / 16 + y / 16) % 2 ? 240 : 20;
      if (x >= s.figureX && x < s.figureX + 40 && y >= 80 && y < 200)
        v = 15;
      if (s.flat)
        v = 128;
      if (s.light != 1.0)
        v = static_cast<int>(v * s.light);
      state = state * 1664525u + 1013904223u;
      v += static_cast<int>(state >> 29) % 5 - 2;
      row[x] = NBase::TTYUV{static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v), 128, 128, 0};
    }
  }
  // Movers of random brightness, 4 x 4 each, flickering in every frame.
  for (int y = 0; y + 4 <= s.crowdRows; y += 4)
    for (int x = 0; x + 4 <= W; x += 4) {
      const auto m = static_cast<uint8_t>(Next(state) % 256);
      for (int k = 0; k < 16; ++k)
        reinterpret_cast<NBase::TTYUV*>(image.GetPtrAs(0, y + k / 4))[x + k % 4] = NBase::TTYUV{m, 128, 128, 0};
    }
  if (s.sparse)
    for (int cy = 20; cy + 20 < H; cy += 40)
      for (int cx = 20; cx + 20 < W; cx += 40) {
        const int ox = static_cast<int>(Next(state) % 8), oy = static_cast<int>(Next(state) % 8);
        for (int k = 0; k < 36; ++k)
          reinterpret_cast<NBase::TTYUV*>(image.GetPtrAs(0, cy + oy + k / 6))[cx + ox + k % 6] = NBase::TTYUV{250, 128, 128, 0};
      }
}

struct TEvent {
  int frame;
  std::string detector;
  int32_t code; // 0 started, 1 completed, 2 failed, 3 signal, 4 restore
  friend bool operator==(const TEvent&, const TEvent&) = default;
};

CKWMem* Block(const CKWData& tree) {
  auto* m = new CKWMem(0);
  tree.SaveToKWMem(*m);
  return m;
}

CKWData Tree(const CKWMem& m) {
  CKWData t;
  t.LoadFromKWMem(m);
  return t;
}

int32_t V(int pixel) { return pixel * 16384 / W; }

CKWData Rectangle(int x0, int y0, int x1, int y1) {
  CKWData areas, area;
  for (const NBase::TKWPoint p : {NBase::TKWPoint{x0, y0}, NBase::TKWPoint{x1, y0}, NBase::TKWPoint{x1, y1}, NBase::TKWPoint{x0, y1}}) {
    CKWData point;
    point.AddInteger("x", V(p.x));
    point.AddInteger("y", V(p.y));
    area.AppendKWData(&point);
  }
  areas.AppendKWData(&area);
  return areas;
}

// The configurations a host would send: inner trees where the detector needs them.
CKWData TurnConfig() {
  std::vector<NBase::TVirtualLine> lines;
  for (int b = 0; b < 4; ++b)
    lines.push_back({V(160), V(120 + 100 * b), V(540), V(120 + 100 * b)});
  CKWData tree, inner, config;
  NBase::SaveVirtualLines(lines, tree);
  inner.AddKWData("lines_", &tree);
  config.AddKWData("InnerCFG", &inner);
  return config;
}

CKWData WithInner(const char* key, const CKWData& value) {
  CKWData inner, config;
  inner.AddKWData(key, &value);
  config.AddKWData("InnerCFG", &inner);
  return config;
}

class CClip {
public:
  CClip() {
    NBase::EnableConsoleLines(false);
    RestoreBuiltInDetectorFactories();
    manager_ = VAM::CreateVirtualAlarmManager(W, H);
  }
  ~CClip() { VAM::DestroyVirtualAlarmManager(manager_); }

  void Add(const std::string& name, const char* cls, const CKWData& config) {
    uint8_t g[16];
    std::memset(g, static_cast<int>(names_.size()) + 1, 16);
    names_[NBase::GuidToString(g)] = name;
    CKWData create, item, request;
    item.AddString("Class", cls);
    item.AddGUID("DetectorID", g);
    item.AddInteger("Version", 65536);
    create.AppendKWData(&item);
    CKWData set, setItem, parameters;
    parameters.AddKWData("Config", &config);
    setItem.AddGUID("DetectorID", g);
    setItem.AddKWData("Parameters", &parameters);
    set.AppendKWData(&setItem);
    request.AddKWData("CreateList", &create);
    request.AddKWData("SetList", &set);
    std::unique_ptr<CKWMem> in(Block(request)), out(new CKWMem(0));
    VAM::SynchronizeDetectors(manager_, in.get(), out.get());
    EXPECT_EQ(Tree(*out).GetCount(), 0) << name;
  }

  // One frame at frame index n (time 40 n); the events it produced. A scene that stays the same
  // cycles through eight renderings of its noise, kept while it stays. A flat view gets fresh
  // noise in every frame: smoothed over time, eight fixed patterns would leave a texture of their own.
  std::vector<TEvent> Frame(const TScene& scene, int n) {
    const bool still = scene.figureX < -500 && scene.crowdRows == 0 && !scene.sparse && !scene.flat;
    if (!still || !(scene == cachedScene_))
      cache_.clear();
    cachedScene_ = scene;
    std::unique_ptr<CKWMem>& cached = cache_[still ? n % 8 : 0];
    if (!still || !cached) {
      Render(frame_, scene, static_cast<uint32_t>(still ? n % 8 : n) * 2654435761u + 1);
      cached = std::make_unique<CKWMem>(0);
      frame_.SaveToKWMem(*cached);
    }
    VAM::AddFrame(manager_, cached.get(), n * 40);
    CKWMem reports(0), events(0);
    VAM::DetectAlarm(manager_, &reports, &events);
    const CKWData tree = Tree(events);
    lastReports_ = Tree(reports);
    std::vector<TEvent> out;
    for (int i = 0; i < tree.GetCount(); ++i) {
      const CKWData& data = tree.GetKWDataAt(i).ReadKWData("Datagram").ReadKWData("Data");
      const uint8_t zero[16] = {};
      const std::string guid = NBase::GuidToString(data.ReadGUID("DetectorID", zero));
      out.push_back({n, names_[guid], data.ReadInteger("EventCode", -1)});
    }
    all.insert(all.end(), out.begin(), out.end());
    return out;
  }

  // The first frame at or after `from` with that event of the detector; -1 when none.
  int First(const std::string& detector, int32_t code, int from = 0) const {
    for (const TEvent& e : all)
      if (e.detector == detector && e.code == code && e.frame >= from)
        return e.frame;
    return -1;
  }
  const CKWData& LastReports() const { return lastReports_; }

  std::vector<TEvent> all;

private:
  VAM* manager_ = nullptr;
  NBase::CKWImage frame_;
  TScene cachedScene_;
  std::map<int, std::unique_ptr<CKWMem>> cache_;
  std::map<std::string, std::string> names_;
  CKWData lastReports_;
};

constexpr int kSignal = 3, kRestore = 4, kCompleted = 1;

TEST(Lib1xImageDetectorClips, CoverSignalsOnAFlatViewAndRestoresAfterwardsButNotOnLighting) {
  for (bool control : {false, true}) {
    SCOPED_TRACE(control ? "lighting" : "flat grey");
    CClip clip;
    clip.Add("cover", "AlarmDetectorCover", CKWData());
    TScene scene;
    for (int n = 0; n < 300; ++n) {
      if (control)
        scene.light = n < 50 ? 1.0 : n < 150 ? 1.0 + 0.3 * (n - 50) / 100 : std::max(0.7, 1.3 - 0.6 * (n - 150) / 100);
      else
        scene.flat = n >= 50 && n < 150;
      clip.Frame(scene, n);

    }
    EXPECT_EQ(clip.First("cover", kCompleted), 0);
    if (control) {
      EXPECT_EQ(clip.First("cover", kSignal), -1);
      continue;
    }
    const int signal = clip.First("cover", kSignal);
    ASSERT_GE(signal, 50);
    EXPECT_LE((signal - 50) * 40, 2000);
    // Restored some 5 s after the view came back.
    const int restore = clip.First("cover", kRestore);
    ASSERT_GT(restore, 150);
    EXPECT_GE((restore - 150) * 40, 5000);
    EXPECT_LE((restore - 150) * 40, 7000);
  }
}

TEST(Lib1xImageDetectorClips, TurnSignalsOnAShiftedViewButNotOnLightingOrAFigureCrossing) {
  enum { kShift, kLight, kFigure };
  for (int change : {kShift, kLight, kFigure}) {
    SCOPED_TRACE(change);
    CClip clip;
    clip.Add("turn", "AlarmDetectorTurn", TurnConfig());
    TScene scene;
    for (int n = 0; n < 125; ++n) {
      if (n >= 25 && change == kShift)
        scene.shift = 40;
      if (change == kLight)
        scene.light = n < 25 ? 1.0 : n < 75 ? 1.0 + 0.3 * (n - 25) / 50 : std::max(0.7, 1.3 - 0.6 * (n - 75) / 40);
      if (change == kFigure)
        scene.figureX = n * 8 - 100; // across the top line's samples
      clip.Frame(scene, n);
    }
    ASSERT_EQ(clip.First("turn", kCompleted), 0);
    const int signal = clip.First("turn", kSignal);
    if (change == kShift) {
      ASSERT_GE(signal, 25);
      EXPECT_LE((signal - 25) * 40, 2000);
    } else {
      EXPECT_EQ(signal, -1);
    }
  }
}

TEST(Lib1xImageDetectorClips, DisappearSignalsAfterTheSuppressionTimeWhenThePictureIsTaken) {
  for (bool taken : {true, false}) {
    SCOPED_TRACE(taken ? "taken" : "stays");
    CClip clip;
    clip.Add("disappear", "AlarmDetectorDisappear", WithInner("Areas", Rectangle(20, 20, 120, 570)));
    TScene scene;
    const int takenAt = 100;
    for (int n = 0; n < takenAt + 250; ++n) {
      scene.picture = !taken || n < takenAt;
      clip.Frame(scene, n);
    }
    ASSERT_GT(clip.First("disappear", kCompleted), 0);
    const int signal = clip.First("disappear", kSignal);
    if (taken) {
      ASSERT_GT(signal, takenAt);
      EXPECT_GT((signal - takenAt) * 40, 5000);
      EXPECT_LE((signal - takenAt) * 40, 9000);
    } else {
      EXPECT_EQ(signal, -1);
    }
  }
}

TEST(Lib1xImageDetectorClips, AppearSignalsABoxLeftBehindButNotAFigureWalkingThrough) {
  for (bool box : {true, false}) {
    SCOPED_TRACE(box ? "box" : "figure");
    CClip clip;
    // "Area" 20: boxes whose side passes 20 % of the width count; this one's is 28 %.
    CKWData config = WithInner("Areas", Rectangle(200, 0, 704, 250));
    config.AddInteger("Area", 20);
    clip.Add("appear", "AlarmDetectorAppear", config);
    TScene scene;
    int n = 0;
    for (; clip.First("appear", kCompleted) < 0 && n < 1200; ++n)
      clip.Frame(scene, n);
    ASSERT_GT(n, 1000); // a little over 40 s of learning
    const int placedAt = n + 25;
    const int refreshes = 2 * 10000 / 40;
    for (; n < placedAt + refreshes + 25; ++n) {
      if (n >= placedAt) {
        scene.box = box;
        scene.figureX = box ? -1000 : 200 + (n - placedAt) * 12;
      }
      clip.Frame(scene, n);
    }
    const int signal = clip.First("appear", kSignal);
    if (box) {
      ASSERT_GT(signal, placedAt);
      EXPECT_LE(signal - placedAt, refreshes);
    } else {
      EXPECT_EQ(signal, -1);
    }
  }
}

TEST(Lib1xImageDetectorClips, CrowdSignalsOnceTheAverageOfMoversPassesHalf) {
  for (bool crowd : {true, false}) {
    SCOPED_TRACE(crowd ? "crowd" : "small movers");
    CClip clip;
    clip.Add("crowd", "AlarmDetectorCrowd", CKWData());
    TScene scene;
    scene.picture = false;
    const int startAt = 125;
    for (int n = 0; n < startAt + 350; ++n) {
      if (n >= startAt) {
        scene.crowdRows = crowd ? H * 6 / 10 : 0;
        scene.sparse = !crowd;
      }
      clip.Frame(scene, n);
    }
    ASSERT_GT(clip.First("crowd", kCompleted), 0);
    ASSERT_LT(clip.First("crowd", kCompleted), startAt);
    const int signal = clip.First("crowd", kSignal);
    if (crowd) {
      // 60 % of the frame moving: the 10 s average passes half a little after 8 s.
      ASSERT_GT(signal, startAt);
      EXPECT_GT((signal - startAt) * 40, 7000);
      EXPECT_LE((signal - startAt) * 40, 11000);
    } else {
      EXPECT_EQ(signal, -1);
    }
  }
}

TEST(Lib1xImageDetectorClips, SixDetectorsGiveTheSameEventsInAnyRegistrationOrder) {
  struct TDetector {
    const char* name;
    const char* cls;
    CKWData config;
  };
  const std::vector<TDetector> six = {
      {"turn", "AlarmDetectorTurn", TurnConfig()},
      {"cover", "AlarmDetectorCover", CKWData()},
      {"disappear", "AlarmDetectorDisappear", WithInner("Areas", Rectangle(20, 20, 120, 570))},
      {"appear", "AlarmDetectorAppear", CKWData()},
      {"crowd", "AlarmDetectorCrowd", CKWData()},
      {"motion", "AlarmDetectorMotion", CKWData()},
  };
  std::vector<std::vector<TEvent>> runs;
  for (bool reversed : {false, true}) {
    CClip clip;
    for (size_t i = 0; i < six.size(); ++i) {
      const TDetector& d = six[reversed ? six.size() - 1 - i : i];
      clip.Add(d.name, d.cls, d.config);
    }
    TScene scene;
    for (int n = 0; n < 300; ++n) {
      scene.flat = n >= 120;
      scene.shift = n >= 100 ? 40 : 0;
      clip.Frame(scene, n);
    }
    std::vector<TEvent> events = clip.all;
    // Within one frame the events come in registration order: compare per frame and detector.
    std::stable_sort(events.begin(), events.end(), [](const TEvent& a, const TEvent& b) {
      return a.frame != b.frame ? a.frame < b.frame : a.detector < b.detector;
    });
    runs.push_back(events);
    for (const char* name : {"turn", "cover", "disappear"})
      EXPECT_GE(clip.First(name, kSignal), 100) << name; // the scene change reached each
  }
  EXPECT_EQ(runs[0], runs[1]);
}

} // namespace

#pragma once
// A scene host for the rule detectors: the virtual alarm manager's exports called in-process as a
// host calls them, with every step's boxes sent through AddTrackerInfo, the same figures drawn into
// the frame sent through AddFrame, and DetectAlarm's two trees read back. Steps are 40 ms apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "legacy/lib1x/alarm/VirtualAlarmManager.h"
#include "legacy/lib1x/base/Texts.h"
#include "legacy/lib1x/rules/RuleScene_test.h"

namespace rulehost {

using NBase::CKWData;
using NBase::CKWMem;
using VAM = CVirtualAlarmManager;

struct TEvent {
  uint8_t detector; // the GUID's repeated byte
  int32_t code;
  std::string type, state;
  CKWData info;
};

inline std::unique_ptr<CKWMem> Block(const CKWData& tree) {
  auto m = std::make_unique<CKWMem>(0);
  tree.SaveToKWMem(*m);
  return m;
}

inline CKWData Tree(const CKWMem& m) {
  CKWData t;
  t.LoadFromKWMem(m);
  return t;
}

inline std::array<uint8_t, 16> Guid(uint8_t n) {
  std::array<uint8_t, 16> g;
  g.fill(n);
  return g;
}

class CSceneHost {
public:
  static constexpr int kWidth = 352, kHeight = 288;

  CSceneHost() {
    NBase::EnableConsoleLines(false);
    if (!NBase::GetLogger())
      NBase::CreateLogger();
    manager_ = VAM::CreateVirtualAlarmManager(kWidth, kHeight);
  }
  ~CSceneHost() { VAM::DestroyVirtualAlarmManager(manager_); }
  CSceneHost(const CSceneHost&) = delete;
  CSceneHost& operator=(const CSceneHost&) = delete;

  VAM* Manager() { return manager_; }

  CKWData Synchronize(const CKWData& request) {
    auto in = Block(request);
    CKWMem out(0);
    VAM::SynchronizeDetectors(manager_, in.get(), &out);
    return Tree(out);
  }
  // Creates the detector and configures it with "Config"; the reply of the set.
  CKWData Add(uint8_t n, const char* cls, const CKWData& config, const char* configName = "Config") {
    CKWData create, item, list, request;
    item.AddString("Class", cls);
    item.AddGUID("DetectorID", Guid(n).data());
    item.AddInteger("Version", 65536);
    list.AppendKWData(&item);
    request.AddKWData("CreateList", &list);
    const CKWData created = Synchronize(request);
    EXPECT_EQ(created.GetCount(), 0) << cls;
    return Set(n, config, configName);
  }
  CKWData Set(uint8_t n, const CKWData& config, const char* configName = "Config") {
    CKWData parameters, item, list, request;
    if (configName)
      parameters.AddKWData(configName, &config);
    else
      parameters.AppendItems(config);
    item.AddGUID("DetectorID", Guid(n).data());
    item.AddKWData("Parameters", &parameters);
    list.AppendKWData(&item);
    request.AddKWData("SetList", &list);
    return Synchronize(request);
  }
  CKWData GetDetector(uint8_t n) {
    CKWMem out(0);
    VAM::GetDetector(manager_, Guid(n).data(), &out);
    return Tree(out);
  }

  // One frame: the boxes (virtual coordinates) to the tracker and drawn into the frame, then the
  // detectors. Returns the events of this frame (and of any configuration since the last frame).
  std::vector<TEvent> Frame(const std::vector<rulescene::TBox>& boxes) {
    time_ += 40;
    if (clock)
      clock->ms += 40;
    auto info = Block(rulescene::UpdateTree(boxes));
    VAM::AddTrackerInfo(manager_, info.get(), time_);
    NBase::CKWImage frame;
    frame.CreateBySizeInPixels(NBase::pfYUV, kWidth, kHeight);
    // Y, U, V and a spare byte per pixel.
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = frame.GetPtrAs(0, y);
      for (int x = 0; x < kWidth; ++x) {
        row[4 * x] = static_cast<uint8_t>(60 + (x + 3 * y) % 7);
        row[4 * x + 1] = row[4 * x + 2] = 128;
      }
    }
    for (const rulescene::TBox& b : boxes)
      for (int y = std::max(0, Pixel(b.y1)); y < std::min(kHeight, Pixel(b.y2)); ++y) {
        uint8_t* row = frame.GetPtrAs(0, y);
        for (int x = std::max(0, Pixel(b.x1)); x < std::min(kWidth, Pixel(b.x2)); ++x)
          row[4 * x] = 200;
      }
    CKWMem frameBlock(0);
    frame.SaveToKWMem(frameBlock);
    VAM::AddFrame(manager_, &frameBlock, time_);
    return Detect();
  }
  std::vector<TEvent> Detect() {
    CKWMem reports(0), events(0);
    VAM::DetectAlarm(manager_, &reports, &events);
    lastReport_ = Tree(reports);
    return Events(Tree(events));
  }
  // The detector's "Data" of the last frame.
  const CKWData& Report(uint8_t n) {
    return lastReport_.ReadKWData(NBase::GuidToString(Guid(n).data()).c_str()).ReadKWData("Data");
  }
  int32_t Time() const { return time_; }
  // When set, moved on with every frame (the no-stopping rule's process clock).
  rulescene::CHandClock* clock = nullptr;
  void SetTime(int32_t t) { time_ = t; }

  static std::vector<TEvent> Events(const CKWData& tree) {
    std::vector<TEvent> out;
    for (int i = 0; i < tree.GetCount(); ++i) {
      const CKWData& data = tree.GetKWDataAt(i).ReadKWData("Datagram").ReadKWData("Data");
      const uint8_t zero[16] = {};
      out.push_back({data.ReadGUID("DetectorID", zero)[0], data.ReadInteger("EventCode", -1),
                     data.ReadStdString("DetectorEventType", ""), data.ReadStdString("State", ""),
                     data.ReadKWData("EventInfo")});
    }
    return out;
  }
  static int Count(const std::vector<TEvent>& events, int32_t code, uint8_t detector = 0) {
    int n = 0;
    for (const TEvent& e : events)
      n += e.code == code && (!detector || e.detector == detector);
    return n;
  }

  static int Pixel(int32_t v) { return (kWidth * v + 8192) / 16384; }

private:
  VAM* manager_ = nullptr;
  int32_t time_ = 100000;
  CKWData lastReport_;
};

using rulescene::Points;

} // namespace rulehost

#pragma once
// Test helpers of the tracker-based objects: configuration trees in virtual units of a
// 320 x 240 frame, and the signals and restores an object raised, heard through a receiver.
#include <initializer_list>
#include <utility>
#include <vector>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/detector/Receiver_test.h"
#include "legacy/lib2x/geometry/Polygon.h"
#include "legacy/lib2x/vca/ScriptedTracker_test.h"

namespace ynq::test {

inline int Key(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

constexpr int kFrameW = 320, kFrameH = 240;

// A "Masks" list of one polygon given in pixels of the test frame.
inline CRefData MasksOf(std::initializer_list<std::pair<int, int>> pixels) {
  TCArray<short, 1> values;
  values.SetSize(static_cast<int>(pixels.size() * 2));
  int i = 0;
  for (auto [x, y] : pixels) {
    values[i++] = static_cast<short>(VirtualFromPixel(x, kFrameW));
    values[i++] = static_cast<short>(VirtualFromPixel(y, kFrameW));
  }
  CRefData masks;
  masks->AddShortArray(kKeyUnnamed, values);
  return masks;
}

inline CRefData StringList(std::initializer_list<const char*> items) {
  CRefData list;
  for (const char* item : items)
    list->AddString(kKeyUnnamed, item);
  return list;
}

// A "Lines" configuration of one line down the frame at x = 160 (y 20 to 220).
inline CRefData OneLineConfig() {
  CRefData line;
  line->AddInt(Key("X0"), 8192);
  line->AddInt(Key("Y0"), 1024);
  line->AddInt(Key("X1"), 8192);
  line->AddInt(Key("Y1"), 11264);
  CRefData lines;
  lines->AppendRefData(line);
  CRefData config;
  config->AddRefData(Key("Lines"), lines);
  return config;
}

// The state of the descriptor of figure `id` in an object's descriptor map; -1 without one.
template <class Map>
int StateIn(const Map& descriptors, int64_t id) {
  for (const auto& [key, d] : descriptors)
    if (key == id)
      return d.state_;
  return -1;
}

// Counts the signals (dsSignal, type detSignal) and restores an object sent, with their times.
struct TAlarmLog : TReceiver {
  int Signals() const { return Count(detSignal); }
  int Restores() const { return Count(detRestore); }
  int Count(int type) const {
    int n = 0;
    for (const CAlarmEventRecord& e : events)
      n += e.type == type;
    return n;
  }
  int64_t FirstTime(int type) const {
    for (const CAlarmEventRecord& e : events)
      if (e.type == type)
        return e.time;
    return -1;
  }
};

} // namespace ynq::test

#pragma once
// Test helpers of the tracker-based objects: configuration trees in virtual units of a
// 320 x 240 frame, and the signals and restores an object raised, heard through a receiver.
#include <initializer_list>
#include <utility>
#include <vector>

#include "legacy/lib2x/alarm_mgr/Receiver_test.h"
#include "legacy/lib2x/base/TokenContainer.h"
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

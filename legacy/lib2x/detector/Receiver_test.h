#pragma once
// A detector's receiver for tests: it keeps every metadata tree and event record it is given; and
// the raw bytes a detector's drawing trees carry.
#include <cstddef>
#include <string>
#include <vector>

#include "legacy/lib2x/detector/AlarmEventMgr.h"

namespace ynq {

struct TReceiver : CAlarmNotifyReceiver {
  void NotifyMetadata(const CRefData& tree) override { metadata.push_back(tree); }
  void NotifyEvent(const CAlarmEventRecord& event) override { events.push_back(event); }
  std::vector<CRefData> metadata;
  std::vector<CAlarmEventRecord> events;
};

// Every raw byte block of a tree and its nested trees, one after the other (what a detector drew).
inline std::string RawBytes(const CRefData& tree) {
  std::string out;
  for (int i = 0; tree && i < tree->Count(); ++i) {
    const CRefDataItem& item = tree->At(i);
    if (item.type == rdtMem && item.Mem() && item.Mem()->GetPtr())
      out.append(reinterpret_cast<const char*>(item.Mem()->GetPtr()), static_cast<std::size_t>(item.Mem()->GetSize()));
    else if (item.type == rdtRefData && item.RefData())
      out += RawBytes(*item.RefData());
  }
  return out;
}

} // namespace ynq

#pragma once
// A detector's receiver for tests: it keeps every metadata tree and event record it is given.
#include <vector>

#include "legacy/lib2x/alarm_mgr/AlarmEventMgr.h"

namespace ynq {

struct TReceiver : CAlarmNotifyReceiver {
  void NotifyMetadata(const CRefData& tree) override { metadata.push_back(tree); }
  void NotifyEvent(const CAlarmEventRecord& event) override { events.push_back(event); }
  std::vector<CRefData> metadata;
  std::vector<CAlarmEventRecord> events;
};

} // namespace ynq

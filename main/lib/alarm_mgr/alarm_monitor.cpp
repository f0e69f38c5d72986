#include "main/lib/alarm_mgr/alarm_monitor.h"

#include <chrono>

#include "main/lib/alarm_mgr/alarm_sync.h"
#include "main/lib/base/current_scopes.h"
#include "main/lib/base/logger.h"

namespace kwlib {

namespace {

constexpr const char* kSourceFile = "main/lib/alarm_mgr/alarm_monitor";

uint32_t SteadyTick() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

CAlarmMonitor::CAlarmMonitor(TickSource tick) : m_tick(tick ? std::move(tick) : TickSource(&SteadyTick)) {}

int64_t CAlarmMonitor::Now() const { return static_cast<int64_t>(m_tick()); }

void CAlarmMonitor::Reset(Entry& entry) const {
    entry.startTick = Now();
    entry.nextReportSec = 10;
}

bool CAlarmMonitor::IsWorkerReady(int groupKind, IAlarmWorker& worker) {
    const bool ready = worker.IsIdle();
    auto [found, added] = m_table.try_emplace(groupKind);
    // A group first seen busy starts its busy clock now: from tick 0 it would report every 10 s
    // since the counter started, up to 49 days of lines at once.
    if (added || ready)
        Reset(found->second);
    else
        Check(found->second, true, worker);
    return ready;
}

void CAlarmMonitor::Check(Entry& entry, bool busy, IAlarmWorker& worker) const {
    if (!busy) {
        Reset(entry);
        return;
    }
    const int64_t seconds = (Now() - entry.startTick) / 1000;
    if (seconds < 0) return;  // the tick counter wrapped
    while (seconds > int64_t{entry.nextReportSec}) {
        KWLIB_LOG(2, kSourceFile, "[AlarmMon] '%s' has been busy for %us! Current task: %s ('%s', '%s')",
                  worker.GetName().c_str(), entry.nextReportSec, worker.CurrentTaskText().c_str(),
                  CurrentScopeText(CurrentReaderScope), CurrentScopeText(CurrentTrackerScope));
        entry.nextReportSec += 10;
    }
}

}  // namespace kwlib

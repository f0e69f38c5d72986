// AlarmMon, the watchdog of the alarm manager's worker groups. Each time the manager asks whether
// a group's worker can take a new batch, a ready worker restarts the group's busy clock; a busy
// one is reported at level 2 once per 10 s of busy time:
//   "[AlarmMon] '<worker>' has been busy for <n>s! Current task: <task> ('<reader>', '<tracker>')"
// naming the worker's current task and the plate reader's and plate tracker's current scopes.
// A group busy for 35 s when next asked logs the 10, 20 and 30 s lines and then waits for 40 s.
//
// Times come from a 32-bit millisecond tick counter; a counter that wrapped since the busy clock
// started (elapsed time negative) reports nothing. Callers serialise the calls (the manager lock).
#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace kwlib {

class IAlarmWorker;

class CAlarmMonitor {
public:
    using TickSource = std::function<uint32_t()>;

    // Without a source, the monotonic clock's milliseconds, low 32 bits.
    explicit CAlarmMonitor(TickSource tick = {});

    // The worker's readiness for the group `groupKind`; the busy clock follows it as above.
    bool IsWorkerReady(int groupKind, IAlarmWorker& worker);

    struct Entry {
        int64_t startTick = 0;
        uint32_t nextReportSec = 10;
    };

private:
    int64_t Now() const;
    void Reset(Entry& entry) const;
    void Check(Entry& entry, bool busy, IAlarmWorker& worker) const;

    TickSource m_tick;
    std::map<int, Entry> m_table;
};

}  // namespace kwlib

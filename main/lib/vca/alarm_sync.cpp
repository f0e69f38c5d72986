/*
 * Drains the task queue first in, first out, and folds the detector tasks' results into two flags
 * for one closing flush.
 */
#include "main/lib/vca/alarm_sync.h"

#include "main/lib/vca/notify_buffer.h"

namespace kwlib {

void CAlarmSync::Enqueue(std::unique_ptr<IAlarmTask> task) {
    if (task) m_queue.push_back(std::move(task));
}

void CAlarmSync::Process() {
    uint8_t anyAlarm = 0, anySignal = 0;
    while (!m_queue.empty()) {
        // Taken off the queue before Run, so a task queued during Run simply joins the end of this
        // batch.
        std::unique_ptr<IAlarmTask> task = std::move(m_queue.front());
        m_queue.pop_front();
        task->Run();
        if (task->IsDetectorTask() == 1) {
            const uint16_t result = task->GetResult();
            anyAlarm |= static_cast<uint8_t>(result & 0xFF);
            anySignal |= static_cast<uint8_t>(result >> 8);
        }
    }
    if (m_buffer) m_buffer->Flush(anySignal != 0, anyAlarm != 0);
}

}  // namespace kwlib

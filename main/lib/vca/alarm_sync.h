// Workers run queued alarm tasks. CAlarmSync, the worker of this library, runs them at once on
// the thread that calls Process, in queue order, and then flushes its notification buffer with the
// batch's flags: any alarm (OR of the detector tasks' alarm flags) and any signal (OR of their
// signal flags). It has no thread and no lock, so it is always idle.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "main/lib/vca/alarm_task.h"

namespace kwlib {

class CNotifyBuffer;

class IAlarmWorker {
public:
    virtual ~IAlarmWorker() = default;
    // Takes the task over and queues it.
    virtual void Enqueue(std::unique_ptr<IAlarmTask> task) = 0;
    // Runs the queued tasks and flushes the worker's buffer.
    virtual void Process() = 0;
    // Whether the worker can take a new batch (the manager's watchdog counts busy time otherwise).
    virtual bool IsIdle() = 0;
    // Returns when no batch runs.
    virtual void WaitIdle() = 0;
    virtual void Stop() = 0;
    virtual void Wake() {}
    virtual std::string GetName() const = 0;
    virtual std::string CurrentTaskText() const = 0;
};

class CAlarmSync : public IAlarmWorker {
public:
    // `buffer` is not owned; null flushes nothing.
    CAlarmSync(std::string name, CNotifyBuffer* buffer) : m_name(std::move(name)), m_buffer(buffer) {}

    void Enqueue(std::unique_ptr<IAlarmTask> task) override;
    void Process() override;
    bool IsIdle() override { return true; }
    void WaitIdle() override {}
    void Stop() override {}
    void Wake() override {}
    std::string GetName() const override { return m_name; }
    // Nothing runs between calls, so there is no current task to name.
    std::string CurrentTaskText() const override { return "(corrupting memory)"; }
    std::size_t QueuedCount() const noexcept { return m_queue.size(); }

private:
    std::deque<std::unique_ptr<IAlarmTask>> m_queue;
    std::string m_name;
    CNotifyBuffer* m_buffer;
};

}  // namespace kwlib

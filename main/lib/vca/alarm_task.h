// Units of detection work: one task runs the object tracker's per-frame step, one task runs one
// detector's step. A worker (alarm_sync.h) runs them in the order they were queued.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kwlib {

class AAlarmDetectorBase;
class CTracker;
class IAlarmNotifyReceiver;

// The tracker's fixed detector identity: its status is pushed under it.
inline constexpr const char* kTrackerStatusId = "{9382B5E9-7672-4720-A4C9-27ECE8992E27}";

class IAlarmTask {
public:
    virtual ~IAlarmTask() = default;
    virtual void Run() = 0;
    // Low byte: the detector's alarm flag of the last Run; high byte: 1 when it is in dsSignal.
    virtual uint16_t GetResult() const = 0;
    virtual int IsDetectorTask() const = 0;
    // For the watchdog's messages.
    virtual std::string Describe() const = 0;
};

class CTrackerTask : public IAlarmTask {
public:
    CTrackerTask(std::shared_ptr<CTracker> tracker, IAlarmNotifyReceiver* receiver)
        : m_tracker(std::move(tracker)), m_receiver(receiver) {}

    // The tracker's per-frame step, then its record of the step (the tracker metadata, class
    // "Tracker") as the tracker's status.
    void Run() override;
    uint16_t GetResult() const override { return 0; }
    int IsDetectorTask() const override { return 0; }
    std::string Describe() const override { return "TrackerTask()"; }

private:
    std::shared_ptr<CTracker> m_tracker;
    IAlarmNotifyReceiver* m_receiver;
};

class CDetectorTask : public IAlarmTask {
public:
    explicit CDetectorTask(std::shared_ptr<AAlarmDetectorBase> detector) : m_detector(std::move(detector)) {}

    void Run() override;
    uint16_t GetResult() const override;
    int IsDetectorTask() const override { return 1; }
    // "DetectorTask(class[<class>], name[<display name>])".
    std::string Describe() const override;

private:
    std::shared_ptr<AAlarmDetectorBase> m_detector;
    uint8_t m_result = 0;
};

}  // namespace kwlib

// AAlarmDetectorBase: one configured detector instance of the alarm manager. It holds the
// settings every detector shares (in its configuration object, a member of the concrete class),
// the detector state, the open alarms, and the traffic of statuses and events toward the
// manager's notification receiver; it configures with a fallback to the previous configuration
// and throttles its processing step to "FpsLimit".
//
// The analytics objects raise their findings through the event operations here (SetStateNormal,
// SendTrackerSignal, SendRestore, ...); every event carries the detector's identity, version and
// class id, a new event id, the current frame's second time and the state after the call.
//
// Open alarms: every signal (code other than 4) stays in the open list until a restore with the
// same code closes it, oldest first; a tracker restore closes only a signal of the same figure.
// Code 4 is "unable to operate": its signal closes every open alarm first and its restore returns
// to the state saved on entry. Signals left open for more than three hours (frame time) close by
// themselves, and a new configuration closes all of them (the analytics object forgets the
// figures and areas they were raised for).
//
// No lock of its own: the manager holds its lock around every call.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/fairy/fairy_refdata.h"
#include "main/lib/base/fairy/fairy_types.h"
#include "main/lib/base/utils.h"
#include "main/lib/detector/alarm_event.h"
#include "main/lib/detector/vca_result.h"

namespace kwlib {

class CImageDataCache;

inline constexpr const char* kAlarmDetectorBaseSource = "main/lib/detector/a_alarm_detector_base";

// Which input a detector reads.
namespace DetectorBaseType {
enum Enum : int32_t { dbtIO = 0, dbtVideo = 1, dbtTracker = 2 };
}

// Event codes of the alarm-detector layer.
inline constexpr int32_t kEventCodeNormal = 2;
inline constexpr int32_t kEventCodeUnableToOperate = 4;
inline constexpr int32_t kEventCodeInit = 5;
// A signal older than this (frame time) is closed by the next step.
inline constexpr int64_t kSignalExpiryMs = 10800000;
inline constexpr int32_t kAlarmDetectorVersion = 0x20000;

// Where a detector hands its statuses, events and state changes (the manager's notification
// buffer).
class IAlarmNotifyReceiver {
public:
    virtual ~IAlarmNotifyReceiver() = default;
    virtual void PushStatus(const CGuid& detectorId, const CData& status) = 0;
    virtual void PushEvent(std::shared_ptr<CAlarmEvent> event) = 0;
    virtual void PushTrackerEvent(std::shared_ptr<CTrackerAlarmEvent> event) = 0;
    // The detector's state is about to change.
    virtual void StateChanged() = 0;
};

// The settings every detector has, in this order; the concrete class adds its own after them.
class AAlarmDetectorBaseConfiguration : public CDataFairy<AAlarmDetectorBaseConfiguration> {
public:
    // `detectorID` all zero: a new random identity. `shortName` builds the display name
    // ("Built-in <short> detector" or "<short> detector").
    AAlarmDetectorBaseConfiguration(const std::string& className, const std::string& shortName,
                                    const std::string& description, bool builtIn, const CGuid& detectorID,
                                    long long violationTimeMs = 0, long long restoreDelayMs = 0, double fpsLimit = 0.0);

    CStringItem Class;
    CFairySimpleItem<int> Version;
    CFairySimpleItem<int> DetectorClassID;
    CFairySimpleItem<bool> BuiltIn;
    CFairySimpleItem<CGuid> DetectorID;
    CStringItem DisplayName;
    CStringItem Description;
    CFairyLimitedNumericItem<long long> ViolationTimeMs;
    CFairyLimitedNumericItem<long long> RestoreDelayMs;
    CFairySimpleItem<double> FpsLimit;
    CFairySimpleItem<bool> Enabled;
};

// The minimum distance between two runs for a rate limit (steps per second): the rate rounded to
// single precision, 1000 / rate truncated; 0 (every step) for a rate of 0 or less.
int64_t FpsLimitInterval(double fpsLimit) noexcept;

class AAlarmDetectorBase {
public:
    using EventList = std::list<std::shared_ptr<CAlarmEvent>>;

    // Nothing is owned; `configuration` is the concrete class's member.
    AAlarmDetectorBase(IAlarmNotifyReceiver* receiver, CImageDataCache* imageCache,
                       AAlarmDetectorBaseConfiguration* configuration, DetectorBaseType::Enum baseType);
    virtual ~AAlarmDetectorBase();
    AAlarmDetectorBase(const AAlarmDetectorBase&) = delete;
    AAlarmDetectorBase& operator=(const AAlarmDetectorBase&) = delete;

    // Learnt state out and back in; the base keeps none.
    virtual CData GetStatus() const { return CData(); }
    virtual void SetStatus(const CData&) {}
    // Reads the tree into the configuration object and activates. A failing activation applies
    // the previous configuration again (one level deep) and returns the failure. A malformed tree
    // raises CDataException with the state unchanged.
    virtual CommandResult Configure(const CData& configuration, bool isFallback);
    // The configuration object's items under `key` (found or added) and, with `withOptions`,
    // their descriptions under "Options" / "Config".
    virtual void WriteConfiguration(CData& target, Token key, bool withOptions) const;
    virtual CommandResult Activate() { return ApiSuccess(); }
    virtual CommandResult Process(CData& status, bool& alarm);
    virtual CData ProcessVirtual(const CData& input, const CTimestampSet& frame);

    // Events.
    void SetState(DetectorState::Enum state);
    void SetStateNormal();
    void SetStateInit();
    void SendSimpleEvent(int32_t code, const CData& payload);
    void SendTrackerSimpleEvent(int32_t code, std::shared_ptr<const CVCATrackerEventDescriptor> descriptor);
    void SendSignal(int32_t code, const CData& payload);
    void SendTrackerSignal(int32_t code, std::shared_ptr<const CVCATrackerEventDescriptor> descriptor);
    void SendRestore(int32_t code, const CData& payload);
    void SendTrackerRestore(int32_t code, std::shared_ptr<const CVCATrackerEventDescriptor> descriptor);
    void EnterUnableToOperate();
    void LeaveUnableToOperate();
    void RestoreAllActiveAlarms();
    void ExpireActiveAlarms();

    // Steps.
    // One throttled step: Process when due, else the last status again as predicted. Nothing
    // (alarm untouched) while enabled and not configured.
    void Run(bool& alarm);
    void RunVirtual(const CData& input, const CTimestampSet& frame);
    bool IsDue();
    bool IsOperational() const;
    void SetEnabled(bool enabled);

    // Accessors.
    const AAlarmDetectorBaseConfiguration& GetConfigurationObject() const noexcept { return *m_configuration; }
    DetectorBaseType::Enum GetBaseType() const noexcept { return m_baseType; }
    // dsDisabled while "Enabled" is false.
    DetectorState::Enum GetDetectorState() const noexcept;
    DetectorState::Enum GetStoredState() const noexcept { return m_state; }
    bool IsEnabled() const noexcept { return m_configuration->Enabled.value; }
    bool IsRunnable() const noexcept { return !IsEnabled() || m_state != DetectorState::dsNotConfigured; }
    // {"Class", "DisplayName", "DetectorID", "Data": copy of status}.
    CData MakeStatusRecord(const CData& status) const;
    const CGuid& GetDetectorId() const noexcept { return m_configuration->DetectorID.value; }
    const EventList& ActiveSignals() const noexcept { return m_activeSignals; }
    int64_t GetInterval() const noexcept { return m_interval; }
    const CData& GetLastStatus() const noexcept { return m_lastStatus; }

protected:
    CTimestampSet FrameInfo() const;
    // The receiver's StateChanged when the state differs, then the new state.
    void ChangeState(DetectorState::Enum state);

    int32_t m_edge = 0;
    bool m_alarmActive = false;
    IAlarmNotifyReceiver* m_receiver;
    DetectorBaseType::Enum m_baseType;
    int64_t m_lastRun = -1;
    int64_t m_interval = 0;
    CData m_lastStatus;
    CImageDataCache* m_imageCache;
    EventList m_activeSignals;
    DetectorState::Enum m_state = DetectorState::dsNotConfigured;
    DetectorState::Enum m_savedState = DetectorState::dsNotConfigured;
    AAlarmDetectorBaseConfiguration* m_configuration;
    // Applies the previous configuration through `apply`, unless one is being applied already
    // (so a failing activation never starts another); when it fails too: dsNotConfigured and the
    // warning, logged with the given source and line.
    void FallBack(const std::function<CommandResult()>& apply, const char* source, int line);
    // Sets a value through the item's own read, so that its is-set flag follows.
    template <class Item, class V>
    static void SetItem(Item& item, Token key, V value) {
        CData tree;
        tree.Add(key, value);
        item.FromCData(key, tree);
    }

private:
    std::shared_ptr<CAlarmEvent> NewEvent(int32_t code, const CData& payload, DetectorEventType::Enum type) const;
    std::shared_ptr<CTrackerAlarmEvent> NewTrackerEvent(int32_t code,
                                                        std::shared_ptr<const CVCATrackerEventDescriptor> descriptor,
                                                        DetectorEventType::Enum type) const;
    void Push(std::shared_ptr<CAlarmEvent> event);
    void Push(std::shared_ptr<CTrackerAlarmEvent> event);
    // Takes `entry` off the open list; dsNormal once the list is empty.
    void Close(EventList::iterator entry);
    void StampStatus(CData& status, const CTimestampSet& frame, bool predicted) const;

    bool m_inFallback = false;
};

}  // namespace kwlib

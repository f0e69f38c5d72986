// Alarm events: the records in which every detector result leaves a detector. A CAlarmEvent
// carries the detector's identity, the event time, the detector state after the event, a code and
// a payload tree; a CTrackerAlarmEvent also keeps the descriptor of the tracked figure that caused
// it, whose tree it took as payload when it was built. Events and descriptors are shared: the
// alarm detector's open-alarm list, the notification buffer and the subscribers may hold the same
// object.
//
// Times in these records are UTC-time items counting milliseconds since 1601-01-01; frame times
// (milliseconds since 1970-01-01) become item values by adding kFileTimeEpochOffsetMs.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "main/lib/base/fairy/detector_records.h"
#include "main/lib/base/fairy/fairy_enum.h"
#include "main/lib/base/fairy/fairy_types.h"
#include "main/lib/base/saturating.h"
#include "main/lib/base/utils.h"

namespace kwlib {

inline constexpr const char* kAlarmEventSource = "main/lib/detector/alarm_event";

namespace DetectorEventType {
// Only the name of values outside 0..2 and the value of unlisted names.
inline constexpr Enum detUnknown = static_cast<Enum>(3);
}  // namespace DetectorEventType

// Exact, case-sensitive; anything else logs "Undefined state" (level 1) and gives dsError.
// (The value-to-name direction is DetectorStateName of the base library.)
DetectorState::Enum DetectorStateFromName(std::string_view name);
// "detSimpleEvent", "detSignal", "detRestore" for 0..2 (compared unsigned), else "detUnknown".
const char* DetectorEventTypeName(DetectorEventType::Enum type) noexcept;
// The three names to 0..2, anything else to detUnknown.
DetectorEventType::Enum DetectorEventTypeFromName(std::string_view name) noexcept;

// A frame time (ms since 1970) as a UTC-time item value (ms since 1601), and back.
inline constexpr int64_t ToUtcItem(int64_t msSince1970) noexcept { return SaturatingAdd(msSince1970, kFileTimeEpochOffsetMs); }
inline constexpr int64_t FromUtcItem(int64_t msSince1601) noexcept { return SaturatingSub(msSince1601, kFileTimeEpochOffsetMs); }

class CAlarmEvent : public CDataFairy<CAlarmEvent> {
public:
    // Every item's default is the value given here; the second frame time is the event time.
    CAlarmEvent(const CGuid& detectorID, int32_t detectorVersion, int32_t detectorClassID, const CTimestampSet& frameTimes,
                DetectorState::Enum state, int32_t eventCode, const CData& eventInfo, const CGuid& eventID,
                DetectorEventType::Enum eventType);
    // An empty record to read a tree into.
    CAlarmEvent();
    CAlarmEvent(const CAlarmEvent&) = delete;
    CAlarmEvent& operator=(const CAlarmEvent&) = delete;

    CFairySimpleItem<int> DetectorVersion;
    CFairySimpleItem<CGuid> DetectorID;
    CFairySimpleItem<int> DetectorClassID;
    CTUTCTime EventTime;
    CEnumeration<DetectorState::Enum> State;
    CFairySimpleItem<int> EventCode;
    CFairyCData EventInfo;
    CFairySimpleItem<CGuid> EventID;
    CEnumeration<DetectorEventType::Enum> DetectorEventType;
};

// What a tracker-based detector reports about the figure that triggered it. Detectors with more
// to say derive from it and add their items after these three.
class CVCATrackerEventDescriptor : public CDataFairy<CVCATrackerEventDescriptor> {
public:
    using CDataFairy::CDataFairy;
    CFairySimpleItem<long long> ID{*this, tk::ID};
    CTUTCTime EventTriggerTime{*this, tk::EventTriggerTime, -1};
    CTUTCTime FigureAppearanceTimestamp{*this, tk::FigureAppearanceTimestamp, -1};
};

class CTrackerAlarmEvent : public CAlarmEvent {
public:
    // The payload is the descriptor's tree as it is now; the descriptor itself stays reachable.
    CTrackerAlarmEvent(const CGuid& detectorID, int32_t detectorVersion, int32_t detectorClassID,
                       const CTimestampSet& frameTimes, DetectorState::Enum state, int32_t eventCode,
                       std::shared_ptr<const CVCATrackerEventDescriptor> descriptor, const CGuid& eventID,
                       DetectorEventType::Enum eventType);

    const std::shared_ptr<const CVCATrackerEventDescriptor>& GetDescriptor() const noexcept { return m_descriptor; }
    // The descriptor's figure identity.
    int64_t FigureId() const noexcept { return m_descriptor ? m_descriptor->ID.value : 0; }

private:
    std::shared_ptr<const CVCATrackerEventDescriptor> m_descriptor;
};

// One crossing of one line.
class CLineCrossDescriptor : public CDataFairy<CLineCrossDescriptor> {
public:
    using CDataFairy::CDataFairy;
    CFairySimpleItem<int> SequenceNumber{*this, tk::SequenceNumber};
    CTUTCTime Timestamp{*this, tk::Timestamp, -1};
};

}  // namespace kwlib

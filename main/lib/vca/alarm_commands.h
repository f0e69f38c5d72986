// The request and reply records of the alarm manager's commands. The command wrapper reads a
// request tree into the command's request record, hands it with an empty reply record to the
// handler, and writes the reply record. Keys missing from a request leave the items at their
// initial values; values of the wrong type or outside an item's limits are ignored.
#pragma once

#include <memory>
#include <type_traits>

#include "main/lib/base/fairy/detector_records.h"
#include "main/lib/base/fairy/fairy_array.h"
#include "main/lib/base/fairy/fairy_types.h"
#include "main/lib/subdev/camera_commander.h"
#include "main/lib/tracker/tracker_parameters.h"

namespace kwlib {

// The command wrapper writes a record's items into the reply tree, after what is there.
template <class T>
    requires std::is_base_of_v<CDataFairyBase, T>
void WriteCommandRecord(const T& record, CData& response) {
    response.Append(record.ToCData());
}

// A request that carries one configuration under "Config" (a tree or a nested record).
template <class T>
class AlarmConfig : public CDataFairy<AlarmConfig<T>> {
public:
    T Config{*this, tk::Config};
};

// The reply of most commands. Nothing changes "LegacyDataEncapsulation"; handlers set "Success".
template <class T>
class AlarmResponse : public CDataFairy<AlarmResponse<T>> {
public:
    CFairySimpleItem<bool> LegacyDataEncapsulation{*this, tk::LegacyDataEncapsulation, true};
    CFairySimpleItem<bool> Success{*this, tk::Success, false};
    T Details{*this, tk::Details};
};

class DetectorFairy : public CDataFairy<DetectorFairy> {
public:
    using CDataFairy::CDataFairy;
    CFairySimpleItem<CGuid> DetectorID{*this, tk::DetectorID, CGuid()};
    CStringItem DetectorClass{*this, tk::DetectorClass};
    CFairyCData Config{*this, tk::Config};
};

class DetectorIdFairy : public CDataFairy<DetectorIdFairy> {
public:
    using CDataFairy::CDataFairy;
    CFairySimpleItem<CGuid> DetectorID{*this, tk::DetectorID, CGuid()};
};

class OsdLevelFairy : public CDataFairy<OsdLevelFairy> {
public:
    using CDataFairy::CDataFairy;
    CFairySimpleItem<int> OsdLevel{*this, tk::OsdLevel, 0};
};

class VisibilityFairy : public CDataFairy<VisibilityFairy> {
public:
    using CDataFairy::CDataFairy;
    CFairySimpleItem<int> Visibility{*this, tk::Visibility, 0};
};

// "State" is the number of a DetectorState::Enum value, not its name.
class DetectorStateFairy : public CDataFairy<DetectorStateFairy> {
public:
    using CDataFairy::CDataFairy;
    CFairySimpleItem<int> State{*this, tk::State, 0};
};

class ExternalAlarmState : public CDataFairy<ExternalAlarmState> {
public:
    using CDataFairy::CDataFairy;
    CFairySimpleItem<CGuid> ID{*this, tk::ID};
    CFairySimpleItem<bool> State{*this, tk::State, false};
};

class ExternalAlarmInfo : public CDataFairy<ExternalAlarmInfo> {
public:
    using CDataFairy::CDataFairy;
    CStringItem Id{*this, tk::Id};
    CFairyLimitedNumericItem<long long> Timeout{*this, tk::Timeout, 1000, 500, 60000};
};

// The reply of the buffered-events query, written as the whole reply.
class BufferedAlarmEvents : public CDataFairy<BufferedAlarmEvents> {
public:
    using CDataFairy::CDataFairy;
    CFairySimpleItem<long long> DiscardedEvents{*this, tk::DiscardedEvents, 0};
    CFairyArrayItem<std::shared_ptr<CData>> EventList{*this, tk::EventList};
};

// The records a command reads and writes.
enum class EAlarmRecord {
    None,  // the command has no record on that side
    Tree,  // a bare tree passed through
    ConfigTree,
    ConfigTracker,
    Detector,
    DetectorId,
    OsdLevel,
    Visibility,
    Environment,
    ExternalState,
    ExternalInfo,
    ResponseTree,
    ResponseOsdLevel,
    ResponseVisibility,
    ResponseEnvironment,
    ResponseDetectorState,
    BufferedEvents,
};

struct CAlarmCommandRecords {
    EAlarmRecord request;
    EAlarmRecord reply;
};

// The records of a command; {None, None} for a value outside the command set.
CAlarmCommandRecords AlarmCommandRecords(cc::AlarmManager::Command command) noexcept;
// A new record of that kind with its initial values; null for None and Tree.
std::unique_ptr<CDataFairyBase> NewAlarmRecord(EAlarmRecord kind);

}  // namespace kwlib

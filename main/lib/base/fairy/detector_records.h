// Records and enumeration tables shared by the analytics detectors and the alarm manager: the
// line element of tripwire lists, the camera environment, the crossing direction, and the
// detector state and event-type tables of alarm events.
#pragma once

#include <span>

#include "main/lib/base/fairy/fairy_enum.h"
#include "main/lib/base/fairy/fairy_types.h"

namespace kwlib {

// Fixed underlying types: a tree or a caller may carry any 32-bit value, which the
// enumeration items write as their default's name.
namespace CrossDirection {
enum Enum : int { LeftToRight = 1, RightToLeft = 2, Both = 3 };
}

namespace CameraEnvironment {
enum Enum : int { ceTesting = -1, ceIndoor = 0, ceOutdoor = 1, ceTraffic = 2 };
}

namespace DetectorState {
enum Enum : int {
    dsNotConfigured = 0,
    dsInit = 1,
    dsError = 2,
    dsUnableToOperate = 3,
    dsNormal = 4,
    dsSignal = 5,
    dsDisabled = 6,
};
}

namespace DetectorEventType {
enum Enum : int { detSimpleEvent = 0, detSignal = 1, detRestore = 2 };
}

// The state's name; any other value logs "Undefined state" (level 1) and gives "dsError".
const char* DetectorStateName(DetectorState::Enum state);

// "Both" comes first although its value is 3.
std::span<const CEnumEntry<CrossDirection::Enum>> CrossDirectionTable() noexcept;
std::span<const CEnumEntry<CameraEnvironment::Enum>> CameraEnvironmentTable() noexcept;
// States 0 to 6, named by DetectorStateName.
std::span<const CEnumEntry<DetectorState::Enum>> DetectorStateTable() noexcept;
std::span<const CEnumEntry<DetectorEventType::Enum>> DetectorEventTypeTable() noexcept;

// One line segment; the element record of tripwire line lists ("Lines").
class CLineConfiguration : public CDataFairy<CLineConfiguration> {
public:
    using CDataFairy::CDataFairy;
    CFairySimpleItem<int> X0{*this, tk::X0, 0};
    CFairySimpleItem<int> X1{*this, tk::X1, 0};
    CFairySimpleItem<int> Y0{*this, tk::Y0, 0};
    CFairySimpleItem<int> Y1{*this, tk::Y1, 0};
    // Set by the line-crossing detectors when a figure crossed the line; not an item.
    bool crossed = false;
};

class EnvironmentFairy : public CDataFairy<EnvironmentFairy> {
public:
    using CDataFairy::CDataFairy;
    CEnumeration<CameraEnvironment::Enum> Environment{*this, tk::Environment, CameraEnvironment::ceOutdoor,
                                                      CameraEnvironmentTable()};
};

// One detector's state in the alarm manager's detector-state reply.
class DetectorStateExtendedFairy : public CDataFairy<DetectorStateExtendedFairy> {
public:
    using CDataFairy::CDataFairy;
    CStringItem State{*this, tk::State};
    CStringItem Description{*this, tk::Description};
    CFairySimpleItem<CGuid> DetectorID{*this, tk::DetectorID};
};

// The payload of the detector-state reply: the states in the order they were added.
class DetectorStatesFairy : public CDataFairy<DetectorStatesFairy> {
public:
    using CDataFairy::CDataFairy;
    CFairyNestedArray<DetectorStateExtendedFairy> Detectors{*this, tk::Detectors};
};

}  // namespace kwlib

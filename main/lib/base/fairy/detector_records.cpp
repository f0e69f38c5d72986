#include "main/lib/base/fairy/detector_records.h"

#include "main/lib/base/logger.h"

namespace kwlib {

const char* DetectorStateName(DetectorState::Enum state) {
    switch (state) {
        case DetectorState::dsNotConfigured: return "dsNotConfigured";
        case DetectorState::dsInit: return "dsInit";
        case DetectorState::dsError: return "dsError";
        case DetectorState::dsUnableToOperate: return "dsUnableToOperate";
        case DetectorState::dsNormal: return "dsNormal";
        case DetectorState::dsSignal: return "dsSignal";
        case DetectorState::dsDisabled: return "dsDisabled";
    }
    KWLIB_LOG(1, "main/lib/base/fairy/detector_records", "Undefined state");
    return "dsError";
}

std::span<const CEnumEntry<CrossDirection::Enum>> CrossDirectionTable() noexcept {
    static constexpr CEnumEntry<CrossDirection::Enum> table[] = {
        {CrossDirection::Both, "Both"},
        {CrossDirection::LeftToRight, "LeftToRight"},
        {CrossDirection::RightToLeft, "RightToLeft"},
    };
    return table;
}

std::span<const CEnumEntry<CameraEnvironment::Enum>> CameraEnvironmentTable() noexcept {
    static constexpr CEnumEntry<CameraEnvironment::Enum> table[] = {
        {CameraEnvironment::ceIndoor, "ceIndoor"},
        {CameraEnvironment::ceOutdoor, "ceOutdoor"},
        {CameraEnvironment::ceTraffic, "ceTraffic"},
        {CameraEnvironment::ceTesting, "ceTesting"},
    };
    return table;
}

std::span<const CEnumEntry<DetectorState::Enum>> DetectorStateTable() noexcept {
    static const CEnumEntry<DetectorState::Enum> table[] = {
        {DetectorState::dsNotConfigured, DetectorStateName(DetectorState::dsNotConfigured)},
        {DetectorState::dsInit, DetectorStateName(DetectorState::dsInit)},
        {DetectorState::dsError, DetectorStateName(DetectorState::dsError)},
        {DetectorState::dsUnableToOperate, DetectorStateName(DetectorState::dsUnableToOperate)},
        {DetectorState::dsNormal, DetectorStateName(DetectorState::dsNormal)},
        {DetectorState::dsSignal, DetectorStateName(DetectorState::dsSignal)},
        {DetectorState::dsDisabled, DetectorStateName(DetectorState::dsDisabled)},
    };
    return table;
}

std::span<const CEnumEntry<DetectorEventType::Enum>> DetectorEventTypeTable() noexcept {
    static constexpr CEnumEntry<DetectorEventType::Enum> table[] = {
        {DetectorEventType::detSimpleEvent, "detSimpleEvent"},
        {DetectorEventType::detSignal, "detSignal"},
        {DetectorEventType::detRestore, "detRestore"},
    };
    return table;
}

}  // namespace kwlib

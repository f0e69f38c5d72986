/*
 * Holds the constant table of detector classes, finds rows in it by full class name and builds
 * configuration records from them. The lookup strips a fixed prefix and compares the rest with
 * each row's kind word. The general configuration constructor passes a row's texts and defaults to
 * the common base. The three specialised constructors fetch their row by name first, so they
 * depend on that row being in the table.
 */
#include "main/lib/detector/alarm_detector_classes.h"

#include "main/lib/base/utils.h"

namespace kwlib {

namespace {

using B = DetectorBaseType::Enum;
constexpr B IO = DetectorBaseType::dbtIO, V = DetectorBaseType::dbtVideo, T = DetectorBaseType::dbtTracker;

// Rows are filled by position: kind word, description, input kind, violation time, restore delay,
// frame-rate limit, centre flag, shadow flag. Reordering the struct's fields would silently shift
// values between members of compatible types. The Sabotage row, for example, gives a violation
// time of 10000 ms, a restore delay of 5000 ms and a limit of 1.0. A new row belongs in its
// input-kind group, because the published order is IO, video, tracker.
constexpr CAlarmDetectorKind kKinds[] = {
    {"IO", "Signals when the selected io-port is activated.", IO, 0, 0, 0.0, false, false},
    {"ANPR", "Recognizes license plates.", V, 0, 0, 0.0, false, false},
    {"Motion", "Signals any movement in selected area.", V, 0, 3000, 7.0, false, false},
    {"Sabotage", "Signals when the taken image is too dark or bright, the objective is turned away or lost the focus.",
     V, 10000, 5000, 1.0, false, false},
    {"StolenObject", "Signals when guarded object is stolen.", V, 10000, 0, 5.0, false, false},
    {"Lane", "Signals on tracked objects are moving in the lane.", T, 0, 0, 0.0, true, true},
    {"Stop", "Signals on tracked objects that crosses the line specified without stopping.", T, 0, 0, 0.0, true, true},
    {"Entry", "Signals on tracked objects that are entering into selected area.", T, 0, 0, 0.0, false, false},
    {"UTurn", "Signals on tracked objects that makes U turn.", T, 0, 0, 0.0, true, true},
    {"RedStop", "Signals on tracked objects that crosses the line specified while the traffic light is forbidden.", T,
     0, 0, 0.0, true, true},
    {"Tripwire", "Signals on tracked objects that crosses the line specified.", T, 0, 0, 0.0, false, false},
    {"WrongWay", "Signals on tracked objects that are moving wrong direction.", T, 0, 0, 0.0, true, true},
    {"Direction", "Signals on tracked objects that are moving along a specific direction.", T, 0, 0, 0.0, false, false},
    {"WrongTurn", "Signals on tracked objects that turns wrong way.", T, 0, 0, 0.0, true, true},
    {"TrafficLine", "Signals on tracked objects that crosses the line.", T, 0, 0, 0.0, true, false},
    {"EmergencyLane", "Signals on tracked objects are moving in the emergency lane.", T, 0, 0, 0.0, true, true},
    {"ForbiddenZone", "Signals on tracked objects are moving in the forbidden zone.", T, 0, 0, 0.0, true, true},
    {"MultiTripwire", "Signals on tracked objects that crosses all of the lines specified.", T, 0, 0, 0.0, true, true},
    {"PeopleCounter", "Signals on tracked human objects that crosses the line specified.", T, 0, 0, 0.0, false, false},
    {"IntelligentMotion", "Signals on tracked objects are moving in selected area.", T, 0, 0, 0.0, false, false},
    {"WhiteLineViolation", "Signals on tracked objects that crosses the white line.", T, 0, 0, 0.0, true, true},
};

// Dereferences the lookup result without a test, so it may be called only with names whose row
// exists. Renaming the IO, Sabotage or StolenObject row means changing the matching constructor
// below too.
const CAlarmDetectorKind& Kind(std::string_view className) { return *FindAlarmDetectorKind(className); }

}  // namespace

// The table has static storage, so the span and any row pointer stay valid while the program runs.
std::span<const CAlarmDetectorKind> AlarmDetectorKinds() noexcept { return kKinds; }

const CAlarmDetectorKind* FindAlarmDetectorKind(std::string_view className) noexcept {
    constexpr std::string_view prefix = "AlarmDetector";
    // A bare kind word is refused: "Lane" gives null, while "AlarmDetectorLane" goes on as "Lane".
    if (!className.starts_with(prefix)) return nullptr;
    className.remove_prefix(prefix.size());
    // The comparison is exact and case-sensitive, so "AlarmDetectorlane" matches no row.
    for (const CAlarmDetectorKind& k : kKinds)
        if (className == k.kindWord) return &k;
    return nullptr;
}

// The row's two flags are not passed on here; the tracker wrapper hands them to its analytics
// object itself.
CAlarmDetectorKindConfiguration::CAlarmDetectorKindConfiguration(const CAlarmDetectorKind& kind, bool builtIn,
                                                                 const CGuid& detectorID)
    : AAlarmDetectorTrackerConfiguration(kind.ClassName(), CamelCaseToWords(kind.kindWord), kind.description, builtIn,
                                         detectorID, kind.violationTimeMs, kind.restoreDelayMs, kind.fpsLimit) {}

// The Ignore items are member initialisers, so they are constructed after the common items of the
// base.
CAlarmDetectorSabotageConfiguration::CAlarmDetectorSabotageConfiguration(bool builtIn, const CGuid& detectorID)
    : CAlarmDetectorKindConfiguration(Kind("AlarmDetectorSabotage"), builtIn, detectorID) {}

CAlarmDetectorStolenObjectConfiguration::CAlarmDetectorStolenObjectConfiguration(bool builtIn, const CGuid& detectorID)
    : CAlarmDetectorKindConfiguration(Kind("AlarmDetectorStolenObject"), builtIn, detectorID) {}

CAlarmDetectorIOConfiguration::CAlarmDetectorIOConfiguration(bool builtIn, const CGuid& detectorID)
    : CAlarmDetectorKindConfiguration(Kind("AlarmDetectorIO"), builtIn, detectorID) {}

}  // namespace kwlib

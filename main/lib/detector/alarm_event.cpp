/*
 * Converts detector states and event types to and from their names and builds the event records.
 * Name lookups never fail: an unlisted name gives a fallback value. All event constructors end in
 * the full CAlarmEvent one, the empty record by delegation and the tracker event by turning its
 * descriptor into the payload tree.
 */
#include "main/lib/detector/alarm_event.h"

#include <cstring>

#include "main/lib/base/logger.h"

namespace kwlib {

DetectorState::Enum DetectorStateFromName(std::string_view name) {
    for (const auto& entry : DetectorStateTable())
        if (name == entry.name) return entry.value;
    // Logging is optional: without an active logger the fallback below is still returned, just
    // silently.
    if (ILogger* logger = GetComponent<ILogger>(); logger && logger->IsActive())
        logger->Log(1, kAlarmEventSource, 47, "Undefined state");
    return DetectorState::dsError;
}

const char* DetectorEventTypeName(DetectorEventType::Enum type) noexcept {
    // The unsigned cast sends a negative value such as -1 to the default branch.
    switch (static_cast<unsigned>(type)) {
        case 0: return "detSimpleEvent";
        case 1: return "detSignal";
        case 2: return "detRestore";
        default: return "detUnknown";
    }
}

DetectorEventType::Enum DetectorEventTypeFromName(std::string_view name) noexcept {
    for (const auto& entry : DetectorEventTypeTable())
        if (name == entry.name) return entry.value;
    // Unlike the state lookup, an unlisted name is not logged here.
    return DetectorEventType::detUnknown;
}

CAlarmEvent::CAlarmEvent(const CGuid& detectorID, int32_t detectorVersion, int32_t detectorClassID,
                         const CTimestampSet& frameTimes, DetectorState::Enum state, int32_t eventCode,
                         const CData& eventInfo, const CGuid& eventID, DetectorEventType::Enum eventType)
    : DetectorVersion(*this, tk::DetectorVersion, detectorVersion),
      DetectorID(*this, tk::DetectorID, detectorID),
      DetectorClassID(*this, tk::DetectorClassID, detectorClassID),
      EventTime(*this, tk::EventTime, ToUtcItem(frameTimes.time1)),
      State(*this, tk::State, state, DetectorStateTable()),
      EventCode(*this, tk::EventCode, eventCode),
      EventInfo(*this, tk::EventInfo, eventInfo),
      EventID(*this, tk::EventID, eventID),
      DetectorEventType(*this, tk::DetectorEventType, eventType, DetectorEventTypeTable()) {}

// Delegating keeps the binding of items to keys in one place, so an empty record has the same
// items as a full one.
CAlarmEvent::CAlarmEvent()
    : CAlarmEvent(CGuid(), 0, 0, CTimestampSet{}, DetectorState::dsNotConfigured, 0, CData(0), CGuid(),
                  DetectorEventType::detSimpleEvent) {}

// A null descriptor is accepted: the payload becomes CData(0) and FigureId gives 0. The base is
// initialised before m_descriptor, so the tree is taken before the pointer is moved away. Later
// changes to the descriptor do not reach the payload.
CTrackerAlarmEvent::CTrackerAlarmEvent(const CGuid& detectorID, int32_t detectorVersion, int32_t detectorClassID,
                                       const CTimestampSet& frameTimes, DetectorState::Enum state, int32_t eventCode,
                                       std::shared_ptr<const CVCATrackerEventDescriptor> descriptor,
                                       const CGuid& eventID, DetectorEventType::Enum eventType)
    : CAlarmEvent(detectorID, detectorVersion, detectorClassID, frameTimes, state, eventCode,
                  descriptor ? descriptor->ToCData() : CData(0), eventID, eventType),
      m_descriptor(std::move(descriptor)) {}

}  // namespace kwlib

#pragma once
// The recorded events of a simulated site: days of events over its detectors, generated from the
// site description alone, so that the same description and end time always give the same
// history (the same times, codes, IDs and order). Event queries and later recorded-data queries
// answer from it.
//
// Detectors: every alarm object of the description that is neither a partition nor an action
// (recorded on the server of its camera's device, the first server for one without a camera), and
// one motion detector per camera (recorded on its device's server, TestCameraMotionDetectorID). Each detector's events follow each other at
// pseudo-random gaps around the mean of TOptions::EventsPerHour, alternating an alarm (event code
// 1, detector state "dsSignal") and its restore (event code 2, "dsNormal"); a camera's detector names
// the camera as the event's source.
//
// Events are kept compactly (about 24 bytes each); Record makes the tree a server sends.
//
// The detectors of the cameras' analytics (TestAnalyticsDetectors) are listed after those, on
// their camera's server, without generated events: their events are the ones the running site
// raises, which it records here as they happen (Add), with their codes, texts and event
// information. The history may be read on any thread while events are added.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/KWUTCTime.h"
#include "tools/test-site/KWTestSiteDescription.h"

namespace kw::testing {

// The ID of a camera's own motion detector (stable for the camera's ID): the alarm manager lists
// it with the camera, and the history records its events.
TGUID TestCameraMotionDetectorID(const TGUID& ACameraID);

enum class TKWTestAnalyticsKind { Tripwire, Entry, Stopped, Motion, Plates };

struct TKWTestAnalyticsDetector {
    TGUID ID;
    std::string Name, Class;
    TKWTestAnalyticsKind Kind = TKWTestAnalyticsKind::Tripwire;
};

// The detectors a camera's analytics run: over the H.264 cameras' motion vectors the tracker's
// "<camera> line", "<camera> zone" and "<camera> stopped", with identities derived from the
// camera's; over the pictures of the cameras whose streams give no motion vectors (the own codec,
// HEVC) the camera's own motion detector (TestCameraMotionDetectorID, "<camera> motion"), the
// image-based simple motion; none for a camera of another codec. A plate camera (one whose video
// has plates) has the plate reader "<camera> plates" alone, over its decoded pictures, whatever
// its codec.
std::vector<TKWTestAnalyticsDetector> TestAnalyticsDetectors(const TKWTestCamera& ACamera);

class TKWTestSiteEventHistory {
public:
    struct TOptions {
        int32_t Days = 3;
        int32_t EventsPerHour = 12;  // per detector, on average
        TUTCTime End = 0;            // the history covers [End - Days, End); 0: the current hour's start
    };
    struct TDetector {
        TGUID ID;
        std::string Name, ClassName;
        size_t Server = 0;
        TGUID SourceID;  // the camera of a camera's detector, else null
        std::string SourceName;
    };
    struct TEvent {
        TUTCTime Time = 0;
        uint32_t Index = 0;    // in the detector's own sequence, from 0
        uint16_t Detector = 0; // index into Detectors()
        uint8_t EventCode = 0;
    };

    TKWTestSiteEventHistory(const TKWTestSiteDescription& ADescription, const TOptions& AOptions);
    explicit TKWTestSiteEventHistory(const TKWTestSiteDescription& ADescription)
        : TKWTestSiteEventHistory(ADescription, TOptions()) {}

    TUTCTime StartTime() const { return FStart; }
    TUTCTime EndTime() const { return FEnd; }
    const std::vector<TDetector>& Detectors() const { return FDetectors; }
    // -1 when the history has no such detector.
    int32_t DetectorIndex(const TGUID& ADetectorID) const;
    size_t EventCount() const;

    // The detector's events with AStart <= time < AEnd, in time order (empty for an unknown detector).
    std::vector<TEvent> Events(const TGUID& ADetectorID, TUTCTime AStart, TUTCTime AEnd) const;
    // Up to ACount events of the detector from AStart on: forward those at or after it in time order,
    // backward those at or before it, latest first.
    std::vector<TEvent> EventsFrom(const TGUID& ADetectorID, TUTCTime AStart, int32_t ACount, bool ABackward) const;

    // The event as the servers send it: "EventID", "SiteID", "DetectorID", "DetectorName",
    // "DetectorClassName", "EventCode", "MessageCode", "EventType", "DetectorState", "EventTime",
    // "SourceID" and "SourceName" for a camera's detector, "HasImages"; an added event as the
    // event stream sent it: also its "State", "MessageCode", "MessageText" and "EventInfo".
    IKWDataPtr Record(const TEvent& AEvent) const;

    // An event a detector raised while the site runs: an alarm (the detector in "dsSignal") or
    // not, with the event state, codes, text and information it was sent with.
    struct TAddedEvent {
        TUTCTime Time = 0;
        int32_t EventCode = 0;
        bool Signal = true;
        std::string MessageText;
        IKWDataPtr EventInfo;  // nil: none
        std::string State;     // "desSignal", "desRestored", "desSimpleEvent", ...
        int32_t MessageCode = 0;
    };
    // Records it among the detector's events, in time order; false for a detector the history
    // does not have.
    bool Add(const TGUID& ADetectorID, const TAddedEvent& AEvent);
    // The event ID of that detector's event of that index (stable for the description).
    TGUID EventID(const TEvent& AEvent) const;

private:
    TGUID FSiteID;
    TUTCTime FStart = 0, FEnd = 0;
    std::vector<TDetector> FDetectors;
    std::vector<std::string> FEventIDPrefixes;  // per detector: what its event IDs are derived from
    mutable std::mutex FLock;  // FEvents and FAdded
    std::vector<std::vector<TEvent>> FEvents;  // per detector, in time order
    // What an added event carries beyond its compact form, by detector and index.
    struct TAdded {
        int32_t EventCode = 0;
        bool Signal = true;
        std::string MessageText;
        std::vector<uint8_t> EventInfo;  // serialised; empty: none
        std::string State;
        int32_t MessageCode = 0;
    };
    std::map<std::pair<uint16_t, uint32_t>, TAdded> FAdded;
};

}  // namespace kw::testing

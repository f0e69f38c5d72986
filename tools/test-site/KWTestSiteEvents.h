#pragma once
// Events a test raises on a simulated site, as its event stream carries them: a detector's alarm,
// a device input changing, and the events of event-receiver detectors, which the site raises
// when a client sends them ("AlarmManager" "SendEventReceiverEvent" {"DetectorID", "EventCode",
// "EventType"}).

#include <string>

#include "tools/test-site/KWTestSiteAlarms.h"
#include "tools/test-site/KWTestSiteEventHistory.h"

namespace kw::testing {

struct TKWTestEvent {
    TGUID DetectorID;
    std::string DetectorClass;
    // An event state name ("desSignal", "desRestored", "desSimpleEvent", ...).
    std::string State = "desSignal";
    bool Alarm = true;
    int32_t EventCode = 1;
    int32_t MessageCode = 0;  // the client's text of this code when there is no message text; 0: none
    std::string MessageText;
    TGUID SourceID;
    std::string SourceName;
    IKWDataPtr EventInfo;  // none: no event information
};

// The record (with the site's sequence, IDs, time and send tick) of one event.
IKWDataPtr TestEventRecord(TKWTestSiteAlarms& AAlarms, const TKWTestEvent& AEvent);

// Sends the event, raised at ATime ("EventTime"), to every monitored stream and, with a history
// (may be nil), records it there as sent, as a recording server records its events. Returns the
// record sent.
IKWDataPtr SendTestEvent(TKWTestSiteAlarms& AAlarms, TKWTestSiteEventHistory* AHistory, const TKWTestEvent& AEvent,
                         TUTCTime ATime);

// An input of a device changing: the event of the input's detector, the input as its source,
// a signal when it becomes active and a restore when it goes back.
IKWDataPtr TestInputChangeRecord(TKWTestSiteAlarms& AAlarms, const TGUID& ADetectorID, const TKWTestNamed& AInput,
                                 bool AActive);

// Lets the site's servers take "SendEventReceiverEvent": each call raises the event on every
// monitored stream (signal and restore as such, anything else as a simple event) and is answered
// with an empty tree.
void RegisterEventReceiver(TKWTestSite& ASite, TKWTestSiteAlarms& AAlarms);

}  // namespace kw::testing

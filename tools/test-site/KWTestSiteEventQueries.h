#pragma once
// The event-query side of a test site: the component "EventQueryManager" on every server, which
// answers its query sessions from the site's generated event history (KWTestSiteEventHistory.h).
//
// "GetRegisteredCommands" gives {"Features", "QueryCommands"} (by default no feature and the
// commands "AllEvents", "Traffic", "LicensePlate", "PeopleCounter", "ObjectCounter",
// "FaceCounter"). A session of the key "EventQueryManager" carries the query as its user request
// {"QueryCommand", "QueryData" {"DetectorID", "StartTime", "EndTime" | "EventCount", "Direction",
// "CacheEventCount", "EventCodes"}}. The server that records the detector streams the matching
// events as "Events" datagrams {"Events": {records}, "RecentTime": the last record's time} of
// "CacheEventCount" records each (100 when not above 0), then {"Events": {}, "Completed": true};
// every other server sends only the completion. A query with "EndTime" takes the events in
// [StartTime, EndTime); one without takes "EventCount" events from StartTime on, forward or, for
// "eqdBackward", backward. A non-empty "EventCodes" keeps only those codes. A request that asks
// for compression ("__Compressions" holding "ZLib") gets every datagram compressed. The session
// request "Stop" ends the stream and answers {"RecentTime": the last time sent}.
//
// A test may hold the streams: while held, a session sends only the datagrams it was released.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/KWTestSiteEventHistory.h"

namespace kw::testing {

class TKWTestSiteEventQueries {
public:
    // The history must outlive this object.
    TKWTestSiteEventQueries(TKWTestSite& ASite, const TKWTestSiteEventHistory& AHistory);
    ~TKWTestSiteEventQueries();
    TKWTestSiteEventQueries(const TKWTestSiteEventQueries&) = delete;
    TKWTestSiteEventQueries& operator=(const TKWTestSiteEventQueries&) = delete;

    // What "GetRegisteredCommands" reports from now on.
    void SetRegisteredCommands(const std::vector<std::string>& AFeatures, const std::vector<std::string>& ACommands);

    // Query sessions opened so far (ended ones too), in the order they opened.
    size_t SessionCount();
    bool WaitForSessions(size_t ACount, int32_t AMilliseconds);
    // The server and the number of datagrams (the completion included) of a session.
    size_t SessionServer(size_t AIndex);
    size_t SessionDatagrams(size_t AIndex);
    // Whether the session has sent everything, was stopped or has ended.
    bool SessionDone(size_t AIndex);
    // The user request a session opened with.
    IKWDataPtr SessionRequest(size_t AIndex);

    // Held: every session waits before each datagram until it is released that many.
    void Hold(bool AValue);
    // Lets session AIndex send ACount more datagrams (-1: all that remain).
    void Release(size_t AIndex, int32_t ACount = -1);

private:
    struct TState;
    std::shared_ptr<TState> FState;
};

}  // namespace kw::testing

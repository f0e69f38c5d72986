#pragma once
// The alarm side of a test site: the component "EventMonitoringManager" on every server of the
// site, which keeps the event streams clients ask for with "StartEventMonitoringTCP" {"SiteID",
// "StreamID", "HostID", "RequestHiddenDetectorEvents"} until "StopEventMonitoringTCP" {"SiteID",
// "StreamID"} or the end of the server, and sends "Event" records into them: on demand from a
// test, or a set number per second from a thread of its own.
//
// The component "AlarmManager" answers the alarm procedures of the client from the alarm objects
// of the site description: an object of class "Partition" is a partition, one whose class begins
// with "Action" an action of that class, any other a detector of that class. A detector carries
// its class descriptor's keys ("DetectorClassType", "LocationType", "Category": on board of its
// camera's device when the description gives it a camera, else the system's) and its "State"
// (online, or disabled), as the class lists do. Enabling, arming and
// deleting change that state; "AcknowledgeEvents", "ExecuteAction" and the device commands are
// answered with an empty tree. A test may fix the answer of any of these procedures (SetReply).
//
// Every record it makes carries "Sequence" (from 0 over the whole site), "EventID", "SiteID",
// "DetectorID" (the first detector of the description, else a fixed one), "DetectorClassName",
// "EventTime" and the send time in microseconds of the steady clock as "SendTick".

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tools/test-site/KWTestServiceLifetime.h"
#include "tools/test-site/KWTestSite.h"

namespace kw::testing {

class TKWTestSiteAlarms {
public:
    explicit TKWTestSiteAlarms(TKWTestSite& ASite);
    ~TKWTestSiteAlarms();
    TKWTestSiteAlarms(const TKWTestSiteAlarms&) = delete;
    TKWTestSiteAlarms& operator=(const TKWTestSiteAlarms&) = delete;

    struct TStream {
        TGUID StreamID;
        size_t Server = 0;
        IKWDataPtr Request;  // the start request's data
    };
    TKWTestSite& Site() { return FSite; }
    // The streams events go to now.
    std::vector<TStream> Streams();
    // Waits until AStreams streams are monitored; false after the time-out.
    bool WaitForStreams(size_t AStreams, int32_t AMilliseconds);

    // A new event record (see above) for the site.
    IKWDataPtr NewEvent();
    // Sends the record to every monitored stream with that class; the number of streams reached.
    int Send(const IKWDataPtr& ARecord, const std::string& AStreamClass = "Event");
    int SendEvent() { return Send(NewEvent()); }
    // ARatePerSecond events per second to every monitored stream until StopEvents (0: stop), with
    // the "MessageText" "<detector name> active".
    void StartEvents(int32_t ARatePerSecond);
    void StopEvents();

    // The answer of an "AlarmManager" procedure from now on (nil: from the site state again).
    void SetReply(const std::string& AProcedure, const IKWDataPtr& AReply);

    // Ends a server of the site (its streams with it) while no record is being sent.
    void StopServer(size_t AIndex);

private:
    struct TAlarmObject {
        TKWTestAlarmObject Object;
        bool Enabled = true, Armed = false;
    };
    const TKWTestCamera* CameraOf(const TKWTestAlarmObject& AObject) const;
    TGUID DeviceOf(const TGUID& ACameraID) const;
    void WriteDetectorClass(const IKWDataPtr& ATree, const TKWTestAlarmObject& AObject) const;
    void RegisterServer(size_t AIndex);
    void RegisterAlarmManager(TKWTestSiteServer& AServer);
    IKWDataPtr Answer(const std::string& AProcedure, const IKWDataPtr& AData);
    // The list tree of one kind of object ('D'etector, 'P'artition, 'A'ction).
    IKWDataPtr ObjectList(char AKind);
    // ObjectList kept packed until an object changes: every call and every client gets the same
    // bytes, without a tree of every detector built and freed each time.
    IKWDataPtr KeptObjectList(char AKind);
    void Run(int32_t ARatePerSecond);

    // The servers outlive this object and keep its procedures: they reach it through this.
    std::shared_ptr<TKWTestServiceLifetime> FLifetime;
    TKWTestSite& FSite;
    TGUID FDetectorID;
    std::string FDetectorClassName = "AlarmDetectorMotion";
    std::string FPeriodicText = "Periodic test event";  // "MessageText" of the StartEvents records
    std::mutex FSendLock;  // held while records are sent and while a server ends
    std::mutex FLock;      // the stream list
    std::condition_variable FStreamsChanged;
    std::map<TGUID, TStream> FStreams;
    std::atomic<int32_t> FSequence{0};
    std::mutex FStateLock;  // the alarm objects and the fixed replies
    TKWTestSiteDescription FDescription;  // as the site started
    // Of FDescription, the first camera of each name and the device of each camera: a large
    // site's detector list asks them once per detector.
    std::unordered_map<std::string, const TKWTestCamera*> FCameraByName;
    std::unordered_map<TGUID, TGUID> FDeviceOfCamera;
    std::vector<TAlarmObject> FObjects;
    std::map<std::string, IKWDataPtr> FReplies;
    std::map<char, IKWDataPtr> FObjectLists;  // of KeptObjectList, by kind
    std::thread FThread;
    std::atomic<bool> FStopEvents{false};
};

}  // namespace kw::testing

/*
 * Plays the alarm side of a test site: it registers handlers on each server, answers alarm queries
 * from an in-memory object list and pushes event records into the streams clients have opened. The
 * constructor builds the object list and lookup maps first and registers the handlers last.
 * Handlers for streams work on the stream map under FLock, those for alarm procedures on objects,
 * fixed replies and kept lists under FStateLock. Events run from NewEvent through Send to the
 * server holding each stream, called by a test or by the periodic thread. FSendLock keeps sending
 * and the ending of a server apart, and is taken before FLock.
 */
#include "tools/test-site/KWTestSiteAlarms.h"

#include <chrono>
#include <set>

#include "clientcommon/site/KWClientSiteMgr.h"
#include "common/KWUTCTime.h"
#include "tools/test-site/KWTestSiteEventHistory.h"

namespace kw::testing {

namespace {

// Partition needs the exact class name, actions only the prefix, and any other class counts as a
// detector: "ActionSiren" gives 'A', but "Partitions" gives 'D'.
char KindOf(const TKWTestAlarmObject& AObject) {
    if (AObject.Class == "Partition") return 'P';
    if (AObject.Class.rfind("Action", 0) == 0) return 'A';
    return 'D';
}

// The procedures of "AlarmManager" the client calls.
constexpr TKWProcedureKind cReads = TKWProcedureKind::Reads, cChanges = TKWProcedureKind::ChangesSite;
// RegisterAlarmManager registers each entry under its name and kind. A name added here without a
// branch in Answer is answered with an empty tree.
const std::pair<const char*, TKWProcedureKind> cAlarmProcedures[] = {
    {"GetServerDetectorClasses", cReads}, {"GetVirtualDetectorClasses", cReads}, {"GetDetectorClasses", cReads},
    {"GetActionClasses", cReads}, {"GetVirtualDetectors", cReads}, {"GetVirtualDetectorFeatures", cReads},
    {"GetDetectors", cReads}, {"GetPartitions", cReads}, {"GetActions", cReads},
    {"GetCameraOnScreenActionControlLists", cReads}, {"EnableVirtualDetectors", cChanges}, {"EnableDetectors", cChanges},
    {"EnablePartitions", cChanges}, {"EnableActions", cChanges}, {"DeleteVirtualDetectors", cChanges},
    {"SetPartitionArmedState", cChanges}, {"ExecuteAction", cChanges}, {"ExecuteDeviceCommand", cChanges},
    {"GetVirtualDetectorDefaults", cReads}, {"AcknowledgeEvents", cChanges},
    {"SetCameraOnScreenActionControlList", cChanges}};

}  // namespace

TKWTestSiteAlarms::TKWTestSiteAlarms(TKWTestSite& ASite)
    : FLifetime(std::make_shared<TKWTestServiceLifetime>()), FSite(ASite), FDetectorID(TGUID::NewGuid()) {
    // The member copy is what FCameraByName points into, so FDescription must not be assigned or
    // have its cameras moved after this constructor.
    FDescription = FSite.Description();
    const TKWTestSiteDescription& description = FDescription;
    for (const auto& device : description.Devices)
        for (const auto& camera : device.Cameras) {
            // try_emplace keeps the first entry, so of two cameras with the same name, objects
            // naming it belong to the earlier one.
            FCameraByName.try_emplace(camera.Name, &camera);
            FDeviceOfCamera.try_emplace(camera.ID, device.ID);
        }
    for (const auto& object : description.AlarmObjects) FObjects.push_back({object});
    // Every camera has its own motion detector, as on a server; the event history records its
    // events, which playback's event lists ask for by this detector.
    for (const auto& device : description.Devices)
        for (const auto& camera : device.Cameras) {
            TKWTestAlarmObject motion;
            motion.ID = TestCameraMotionDetectorID(camera.ID);
            motion.Name = camera.Name + " motion";
            motion.Class = "AlarmDetectorMotion";
            motion.Camera = camera.Name;
            FObjects.push_back({motion});
            // and the detectors its analytics run (its own motion detector is one of them on a
            // camera without motion vectors)
            for (const auto& d : TestAnalyticsDetectors(camera))
                if (d.ID != motion.ID) FObjects.push_back({TKWTestAlarmObject({d.ID, d.Name}, d.Class, camera.Name)});
        }
    // Only the description's own objects are searched, not the camera detectors added above. With
    // a partition, then a detector "Door", events carry Door's ID and the text "Door active"; with
    // no detector the random ID and the defaults of the members stay.
    for (const auto& object : description.AlarmObjects)
        if (KindOf(object) == 'D') {
            FDetectorID = object.ID;
            FDetectorClassName = object.Class;
            FPeriodicText = object.Name + " active";
            break;
        }
    // Registered last, because a handler may be called from then on and reads the objects and maps
    // filled above.
    for (size_t i = 0; i < FSite.ServerCount(); ++i) RegisterServer(i);
}

TKWTestSiteAlarms::~TKWTestSiteAlarms() {
    FLifetime->End();
    // The thread uses this object's members and must be joined before they go; destroying a
    // joinable std::thread would also terminate the process.
    StopEvents();
}

void TKWTestSiteAlarms::RegisterServer(size_t AIndex) {
    TKWTestSiteServer* server = FSite.Server(AIndex);
    if (!server) return;
    RegisterAlarmManager(*server);
    const char* const monitoring = "EventMonitoringManager";
    TKWTestServiceLifetime::Serve(
        *server, FLifetime, monitoring, "StartEventMonitoringTCP", TKWProcedureKind::ChangesOwnSession,
        [this, AIndex](const IKWRequestPtr&, const IKWDataPtr& AData) {
            const TGUID streamID = AData->ReadGUID("StreamID", TGUID{});
            // ReadGUID falls back to an empty ID, which would otherwise become a key shared by all
            // requests without one.
            if (streamID.IsEmpty()) throw EKWCommunication("StartEventMonitoringTCP: no StreamID");
            if (AData->ReadGUID("SiteID", TGUID{}) != FSite.SiteID())
                throw EKWCommunication("StartEventMonitoringTCP: unknown site");
            {
                std::lock_guard<std::mutex> guard(FLock);
                // The stream ID is the key, so a repeated start replaces the entry and the number
                // of streams WaitForStreams sees does not grow.
                FStreams[streamID] = {streamID, AIndex, AData->Clone()};
            }
            FStreamsChanged.notify_all();
            return CreateKWData();
        });
    TKWTestServiceLifetime::Serve(
        *server, FLifetime, monitoring, "StopEventMonitoringTCP", TKWProcedureKind::ChangesOwnSession, [this](const IKWRequestPtr&, const IKWDataPtr& AData) {
            {
                std::lock_guard<std::mutex> guard(FLock);
                // Erasing an unknown ID does nothing, so stopping twice still gets the normal
                // empty answer.
                FStreams.erase(AData->ReadGUID("StreamID", TGUID{}));
            }
            FStreamsChanged.notify_all();
            return CreateKWData();
        });
}

void TKWTestSiteAlarms::RegisterAlarmManager(TKWTestSiteServer& AServer) {
    for (const auto& [procedure, kind] : cAlarmProcedures)
        TKWTestServiceLifetime::Serve(AServer, FLifetime, "AlarmManager", procedure, kind,
                                      [this, name = std::string(procedure)](const IKWRequestPtr&, const IKWDataPtr& AData) {
                                          // A request without data becomes an empty tree, so
                                          // Answer can read its keys and get the defaults.
                                          return Answer(name, AData ? AData : CreateKWData());
                                      });
}

// The tree is kept by pointer and cloned in Answer under this lock, so the caller should not
// change it afterwards.
void TKWTestSiteAlarms::SetReply(const std::string& AProcedure, const IKWDataPtr& AReply) {
    std::lock_guard<std::mutex> guard(FStateLock);
    if (AReply)
        FReplies[AProcedure] = AReply;
    else
        FReplies.erase(AProcedure);
}

const TKWTestCamera* TKWTestSiteAlarms::CameraOf(const TKWTestAlarmObject& AObject) const {
    if (AObject.Camera.empty()) return nullptr;
    const auto it = FCameraByName.find(AObject.Camera);
    return it == FCameraByName.end() ? nullptr : it->second;
}

TGUID TKWTestSiteAlarms::DeviceOf(const TGUID& ACameraID) const {
    const auto it = FDeviceOfCamera.find(ACameraID);
    return it == FDeviceOfCamera.end() ? TGUID{} : it->second;
}

// The class descriptor's keys, which a detector's tree carries too: a detector of a camera runs on
// its device, any other on the server.
void TKWTestSiteAlarms::WriteDetectorClass(const IKWDataPtr& ATree, const TKWTestAlarmObject& AObject) const {
    // A detector that names a camera the description doesn't have counts as a system detector,
    // just like one that names none.
    const bool camera = CameraOf(AObject) != nullptr;
    ATree->WriteBoolean("Supported", true);
    ATree->WriteString("DetectorClassType", camera ? "ctOnBoardCamera" : "ctSystem");
    ATree->WriteString("LocationType", camera ? "ltOnBoard" : "ltSystem");
    ATree->WriteString("Category", camera ? "dcMiscellaneous" : "dcSystem");
}

// The caller holds FStateLock. The returned tree is the kept one itself, not a clone, so whoever
// receives it must not write to it.
IKWDataPtr TKWTestSiteAlarms::KeptObjectList(char AKind) {
    // For a kind not asked for yet, or after a clear, operator[] inserts a null pointer, which
    // triggers the build below.
    IKWDataPtr& kept = FObjectLists[AKind];
    if (!kept) {
        kept = ObjectList(AKind);
        kept->Pack();
    }
    return kept;
}

IKWDataPtr TKWTestSiteAlarms::ObjectList(char AKind) {
    const char* idName = AKind == 'D' ? "DetectorID" : AKind == 'P' ? "PartitionID" : "ActionID";
    IKWDataPtr list = CreateKWData();
    for (const auto& o : FObjects) {
        if (KindOf(o.Object) != AKind) continue;
        // Each object is a subtree named by its ID and repeats the ID inside under the key of its
        // kind, "PartitionID" for a partition.
        IKWDataPtr item = list->WriteKWData(GUIDToAnsiString(o.Object.ID));
        item->WriteGUID(idName, o.Object.ID);
        item->WriteText("DisplayName", o.Object.Name);
        item->WriteBoolean("Enabled", o.Enabled);
        if (AKind == 'D') {
            item->WriteString("DetectorClass", o.Object.Class);
            WriteDetectorClass(item, o.Object);
            // A server reports a detector that runs as online, a disabled one as disabled.
            item->WriteString("State", o.Enabled ? "adsOnline" : "adsDisabled");
            if (const TKWTestCamera* camera = CameraOf(o.Object)) {
                item->WriteGUID("CameraID", camera->ID);
                item->WriteGUID("DeviceID", DeviceOf(camera->ID));
            }
        }
        if (AKind == 'A') item->WriteString("ActionClass", o.Object.Class);
        if (AKind == 'P') item->WriteBoolean("Armed", o.Armed);
    }
    return list;
}

IKWDataPtr TKWTestSiteAlarms::Answer(const std::string& AProcedure, const IKWDataPtr& AData) {
    std::lock_guard<std::mutex> guard(FStateLock);
    // A fixed reply comes before everything else, so fixing the answer of "EnableDetectors" also
    // keeps that call from changing any object.
    if (auto fixed = FReplies.find(AProcedure); fixed != FReplies.end()) return fixed->second->Clone();
    if (AProcedure == "GetDetectors") return KeptObjectList('D');
    if (AProcedure == "GetPartitions") return KeptObjectList('P');
    if (AProcedure == "GetActions") return KeptObjectList('A');
    if (AProcedure == "GetVirtualDetectors") {
        IKWDataPtr reply = CreateKWData();
        reply->WriteKWData("Items");
        return reply;
    }
    if (AProcedure == "GetDetectorClasses" || AProcedure == "GetServerDetectorClasses" ||
        AProcedure == "GetVirtualDetectorClasses" || AProcedure == "GetActionClasses") {
        // One class tree per class the site's objects use.
        const bool actions = AProcedure == "GetActionClasses";
        IKWDataPtr list = CreateKWData();
        std::set<std::string> classes;
        // Comparing with actions alone would let partitions through as detector classes, hence the
        // extra test. insert reports true only the first time: three detectors of two classes give
        // two descriptors.
        for (const auto& o : FObjects)
            if ((KindOf(o.Object) == 'A') == actions && KindOf(o.Object) != 'P' && classes.insert(o.Object.Class).second) {
                IKWDataPtr descriptor = list->AddKWData();
                descriptor->WriteString(actions ? "ActionClass" : "DetectorClass", o.Object.Class);
                // The first object of a class decides its location keys, even if later ones of
                // that class are placed differently.
                if (!actions) WriteDetectorClass(descriptor, o.Object);
            }
        if (AProcedure == "GetServerDetectorClasses" || AProcedure == "GetVirtualDetectorClasses") {
            IKWDataPtr reply = CreateKWData();
            // These two replies wrap the list under the procedure's name without "Get":
            // "GetServerDetectorClasses" puts it in "ServerDetectorClasses".
            reply->WriteKWData(AProcedure.substr(3), list);
            return reply;
        }
        return list;
    }
    // A null list changes nothing and unknown IDs are ignored. Objects are matched by ID alone,
    // whatever their kind.
    const auto setFlag = [&](const IKWDataPtr& AIDs, bool AValue, bool TAlarmObject::*AFlag) {
        if (!AIDs) return;
        for (const auto& id : AIDs->ReadGUIDs())
            for (auto& o : FObjects)
                if (o.Object.ID == id) o.*AFlag = AValue;
    };
    if (AProcedure.rfind("Enable", 0) == 0) {
        // Dropped under the same lock as the change, so the next list request builds from the new
        // flags instead of returning the old tree.
        FObjectLists.clear();
        setFlag(FindSubTree(AData, "Enable"), true, &TAlarmObject::Enabled);
        // Runs after "Enable", so an ID in both lists ends up disabled.
        setFlag(FindSubTree(AData, "Disable"), false, &TAlarmObject::Enabled);
    } else if (AProcedure == "SetPartitionArmedState") {
        FObjectLists.clear();
        for (auto& o : FObjects)
            if (o.Object.ID == AData->ReadGUID("PartitionID", TGUID{})) o.Armed = AData->ReadBoolean("Armed", false);
    }
    // Reached after a change of state and by procedures without a branch above, such as
    // "ExecuteAction".
    return CreateKWData();
}

// Returns a copy, so that Send can push to the servers without holding FLock, which their handlers
// need.
std::vector<TKWTestSiteAlarms::TStream> TKWTestSiteAlarms::Streams() {
    std::lock_guard<std::mutex> guard(FLock);
    std::vector<TStream> streams;
    for (const auto& [id, stream] : FStreams) streams.push_back(stream);
    return streams;
}

bool TKWTestSiteAlarms::WaitForStreams(size_t AStreams, int32_t AMilliseconds) {
    std::unique_lock<std::mutex> guard(FLock);
    // The count must match exactly: waiting for 2 while 3 streams stay open runs into the
    // time-out. A count already right returns at once.
    return FStreamsChanged.wait_for(guard, std::chrono::milliseconds(AMilliseconds),
                                    [&] { return FStreams.size() == AStreams; });
}

IKWDataPtr TKWTestSiteAlarms::NewEvent() {
    IKWDataPtr event = CreateKWData();
    // fetch_add returns the value before the increment, so the first record gets 0. A record made
    // but not sent still uses up its number.
    event->WriteInteger("Sequence", FSequence.fetch_add(1));
    event->WriteGUID("EventID", TGUID::NewGuid());
    event->WriteGUID("SiteID", FSite.SiteID());
    event->WriteGUID("DetectorID", FDetectorID);
    event->WriteString("DetectorClassName", FDetectorClassName);
    event->WriteUTCTime("EventTime", GetUTCTime());
    // The steady clock has no fixed epoch, so the value only serves for differences against the
    // same clock.
    event->WriteInt64("SendTick", std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
    return event;
}

// FSendLock is held for the whole round, so StopServer cannot end a server between the lookup and
// the push. Only pushes reported as successful are counted.
int TKWTestSiteAlarms::Send(const IKWDataPtr& ARecord, const std::string& AStreamClass) {
    std::lock_guard<std::mutex> sending(FSendLock);
    int n = 0;
    for (const auto& stream : Streams())
        if (TKWTestSiteServer* server = FSite.Server(stream.Server))
            n += server->PushStreamData(stream.StreamID, AStreamClass, ARecord) ? 1 : 0;
    return n;
}

void TKWTestSiteAlarms::StartEvents(int32_t ARatePerSecond) {
    // Assigning to a std::thread that is still joinable terminates the process, so the old one is
    // joined first. The flag must then be reset before the new thread starts, or Run would leave
    // at once.
    StopEvents();
    if (ARatePerSecond <= 0) return;
    FStopEvents = false;
    FThread = std::thread([this, ARatePerSecond] { Run(ARatePerSecond); });
}

void TKWTestSiteAlarms::StopEvents() {
    FStopEvents = true;
    if (FThread.joinable()) FThread.join();
}

void TKWTestSiteAlarms::Run(int32_t ARatePerSecond) {
    // The rate must be positive, which StartEvents ensures. The division drops the remainder: 3
    // per second gives 333333 microseconds.
    const auto period = std::chrono::microseconds(1000000 / ARatePerSecond);
    auto next = std::chrono::steady_clock::now();
    while (!FStopEvents) {
        // A client shows the text; without one it can only name the unknown message code.
        IKWDataPtr record = NewEvent();
        record->WriteText("MessageText", FPeriodicText);
        Send(record);
        // Counted from the planned time, not from now, so the time a send takes does not add up:
        // at 10 per second, a send of 30 ms leaves a wait of 70 ms.
        next += period;
        // A sender that fell behind starts counting again instead of sending a burst.
        const auto now = std::chrono::steady_clock::now();
        // At 10 per second a send of 250 ms leaves next 150 ms behind; the following record then
        // goes out at once and the missed ones are dropped.
        if (next < now) next = now;
        // Sleeping at most 20 ms at a time lets StopEvents join soon even at one event per second.
        while (!FStopEvents && std::chrono::steady_clock::now() < next)
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                next - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
    }
}

void TKWTestSiteAlarms::StopServer(size_t AIndex) {
    // The stream lock stays free: the server's handlers may need it while the server ends.
    std::lock_guard<std::mutex> sending(FSendLock);
    FSite.StopServer(AIndex);
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Done after the server has ended, so a stream it accepted while ending is removed too.
        std::erase_if(FStreams, [&](const auto& s) { return s.second.Server == AIndex; });
    }
    FStreamsChanged.notify_all();
}

}  // namespace kw::testing

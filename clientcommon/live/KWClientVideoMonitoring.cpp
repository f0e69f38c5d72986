/*
 * Runs live camera streams against the servers of the connected sites. Each session opens a TCP
 * stream reader, asks its server by remote call to start, adjust or stop the stream, and passes
 * data and connection events back to the monitoring object through callbacks. When a camera's
 * server cannot be reached, a camera list refresh is queued on a single worker thread, limited per
 * site. A second worker sends delayed reports of target sizes and bandwidth. Sessions and workers
 * refer to the monitoring object without owning it, so it must end them before its own members go.
 */
#include "clientcommon/live/KWClientVideoMonitoring.h"

#include <limits>

#include "clientcommon/managers/KWClientCameraMgr.h"
#include "clientcommon/transport/KWClientStreamReader.h"
#include "clientcommon/transport/KWCommunication.h"
#include "clientcommon/transport/KWCommunicationErrors.h"
#include "clientcommon/site/KWServerConnection.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "common/KWDebugOutput.h"
#include "common/KWException.h"

namespace kw {

namespace {

const char* const kComponent = "VideoMonitoringManager";
constexpr int32_t kProcTimeout = 300;
// Indexed by the numeric value of TKWStreamUsageType, so the order must follow that enum.
const char* const kUsageNames[] = {"suMonitoring", "suMonitoringLow", "suRecording"};
// The clamp keeps a value outside the table from reading past it: 7 would print as suRecording.
// Used for debug text only.
std::string UsageName(TKWStreamUsageType AUsage) { return kUsageNames[std::clamp(static_cast<int>(AUsage), 0, 2)]; }

// Gives an empty GUID while no communication system exists.
TGUID LocalHostID() { return DefaultCommunicationSystem ? DefaultCommunicationSystem->GetLocalHostID() : TGUID{}; }

// Null when there is no site or its manager lacks this interface, so callers check the result.
IKWClientCameraManagerPtr CameraManager(const IKWSiteConnectionPtr& ASite) {
    return ASite ? ASite->Manager(TKWSiteManagerKind::CameraMgr).Query<IKWClientCameraManager>() : nullptr;
}

// Takes copies so that sorting leaves the callers' lists alone. Order does not matter but repeats
// do: {a, b} equals {b, a}, while {a, a} differs from {a}.
bool SameIDs(std::vector<TGUID> A, std::vector<TGUID> B) {
    std::sort(A.begin(), A.end());
    std::sort(B.begin(), B.end());
    return A == B;
}

}  // namespace

// LowQuality is written here even when false, unlike in the motion info request. The two
// compression values are constants and do not depend on the camera.
IKWDataPtr MakeStartVideoMonitoringRequest(const TGUID& ASiteID, const TGUID& ACameraID, const TGUID& AStreamID,
                                           const TGUID& AHostID, bool ALowQuality) {
    IKWDataPtr data = CreateKWData();
    data->WriteGUID("SiteID", ASiteID);
    data->WriteGUID("CameraID", ACameraID);
    data->WriteGUID("StreamID", AStreamID);
    data->WriteGUID("HostID", AHostID);
    data->WriteBoolean("LowQuality", ALowQuality);
    data->WriteDouble("Compression", 0.0);
    data->WriteDouble("CompressionRatio", std::numeric_limits<double>::infinity());
    return data;
}

IKWDataPtr MakeStopVideoMonitoringRequest(const TGUID& ASiteID, const TGUID& ACameraID, const TGUID& AStreamID,
                                          bool ALowQuality) {
    IKWDataPtr data = CreateKWData();
    data->WriteGUID("SiteID", ASiteID);
    data->WriteGUID("CameraID", ACameraID);
    data->WriteGUID("StreamID", AStreamID);
    data->WriteBoolean("LowQuality", ALowQuality);
    return data;
}

IKWDataPtr MakeSetMotionInfoRequest(const TGUID& ASiteID, const TGUID& ACameraID, const TGUID& AStreamID,
                                    const TGUID& AHostID, bool ALowQuality, const std::vector<TGUID>& ADetectorIDs) {
    IKWDataPtr data = CreateKWData();
    data->WriteGUID("SiteID", ASiteID);
    data->WriteGUID("CameraID", ACameraID);
    data->WriteGUID("StreamID", AStreamID);
    data->WriteGUID("HostID", AHostID);
    // The key is left out for normal quality instead of being written as false.
    if (ALowQuality) data->WriteBoolean("LowQuality", true);
    // The node is created even for an empty list, so a request can say that no detector is wanted
    // any more.
    IKWDataPtr ids = data->WriteKWData("MotionInfosEnabled");
    for (const TGUID& id : ADetectorIDs) ids->AddGUID(id);
    return data;
}

// ---------------------------------------------------------------- server session

class TKWClientVideoMonitoring::TCameraServerSession : public TCameraSession {
public:
    TCameraServerSession(TKWClientVideoMonitoring& AOwner, TCameraSubItem& ASub, const TGUID& AServerID,
                         const std::string& ACameraName)
        : TCameraSession(ASub, ACameraName), FOwner(AOwner), FServerID(AServerID), FCameraName(ACameraName) {
        DebugPrintProcMsgFmt("CREATE SiteID=%s ServerID=%s Camera=%s/%s (%s)",
                             {ASub.GetSiteID().ToString(), AServerID.ToString(), ACameraName,
                              UsageName(ASub.GetStreamUsage()), ASub.GetCameraID().ToString()});
    }
    ~TCameraServerSession() override {
        DebugPrintProcMsgFmt("DESTROY SiteID=%s ServerID=%s Camera=%s/%s (%s)",
                             {FCameraSubItem.GetSiteID().ToString(), FServerID.ToString(), FCameraName,
                              UsageName(FCameraSubItem.GetStreamUsage()), FCameraSubItem.GetCameraID().ToString()});
        // Looks at the pointer under the lock but calls Stop after releasing it, because stopping
        // makes a remote call. A session already stopped has no pointer left and is not stopped
        // twice. The call belongs in this destructor: once the base class destructor runs, virtual
        // calls no longer reach the overrides here.
        bool holds;
        {
            std::lock_guard<std::recursive_mutex> guard(FLock);
            holds = FTCPSession != nullptr;
        }
        if (holds) Stop(true);
    }

    void StartStream() override {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        // StartTCP must have succeeded before, since it creates this session.
        if (!FTCPSession) RaiseCommNotConnected();
        const std::string usage = UsageName(FCameraSubItem.GetStreamUsage());
        DebugPrintProcMsgFmt("STARTING Camera=%s/%s", {FCameraName, usage});
        try {
            FOwner.FConnectionManager->CallRegisteredProc(
                FCameraSubItem.GetSiteID(), FServerID, kComponent, "StartVideoMonitoringTCP",
                MakeStartVideoMonitoringRequest(FCameraSubItem.GetSiteID(), FCameraSubItem.GetCameraID(), GetStreamID(),
                                                LocalHostID(), FCameraSubItem.GetStreamUsage() == suMonitoringLow),
                kProcTimeout);
            // Set only once the server has answered without an error, so that StopTCP asks for a
            // stop only after a confirmed start.
            FStreamStarted = true;
        } catch (const EKWRemoteKWException& e) {
            DebugPrintProcMsgFmt("FAILED Camera=%s/%s %s", {FCameraName, usage, std::string(e.what())});
            // The server did answer, but says the camera is not its own. The connection is fine,
            // so checking it would tell nothing; the refresh is forced to find the right server,
            // and the caller still gets the error.
            if (e.RemoteClassName() == "EKWVideoMonitoringInvalidServerID") CheckServerConnection(true);
            throw;
        } catch (const std::exception& e) {
            // No answer from the server: the session goes on without a started stream.
            DebugPrintProcMsgFmt("FAILED Camera=%s/%s %s", {FCameraName, usage, std::string(e.what())});
            CheckServerConnection(false);
        }
        // A newly started stream has no detector list on the server yet. If {a} had been sent for
        // an earlier start, the comparison in UpdateMotionInfo would find {a} again and send
        // nothing.
        FMotionInfoEnabled.clear();
        // Takes FLock a second time on this thread, which is why the mutex is recursive. An
        // exception from it leaves StartStream too, but FStreamStarted stays set, so a later stop
        // still reaches the server.
        UpdateMotionInfo(FCameraSubItem.GetMotionInfoEnabled());
        DebugPrintProcMsgFmt("STARTED Camera=%s/%s", {FCameraName, usage});
    }

    void UpdateMotionInfo(const std::vector<TGUID>& ADetectorIDs) override {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        // Saves a remote call when the set is unchanged. After a start, an empty list equals the
        // cleared one and is not sent either.
        if (SameIDs(ADetectorIDs, FMotionInfoEnabled)) return;
        // Before the stream is started there is nothing to send it for: the start sends it.
        if (!FTCPSession || GetStreamID().IsEmpty()) return;
        FMotionInfoEnabled = ADetectorIDs;
        try {
            FOwner.FConnectionManager->CallRegisteredProc(
                FCameraSubItem.GetSiteID(), FServerID, kComponent, "SetMotionInfo",
                MakeSetMotionInfoRequest(FCameraSubItem.GetSiteID(), FCameraSubItem.GetCameraID(), GetStreamID(),
                                         LocalHostID(), FCameraSubItem.GetStreamUsage() == suMonitoringLow, ADetectorIDs),
                kProcTimeout);
        } catch (const std::exception&) {
            // Runs before the rethrow, so a lost server leads to a refresh whatever the caller
            // does with the exception.
            CheckServerConnection(false);
            throw;
        }
    }

protected:
    void StartTCP() override {
        TCameraSession::StartTCP();
        const TGUID siteID = FCameraSubItem.GetSiteID();
        IKWSiteConnectionPtr site = FOwner.FConnectionManager->GetSiteConnection(siteID);
        // With the whole site down a camera list could not be fetched anyway, so no refresh is
        // asked for here.
        if (!site || !site->Connected()) RaiseCommNotConnected();
        IKWServerConnectionPtr server = site->GetAliveServerConnection(FServerID);
        // The site is up but this server is not, so the camera may have moved to another one. The
        // forced refresh lets a later attempt pick the server anew.
        if (!server || !server->ConnectionFullyEstablished()) {
            CheckServerConnection(true);
            RaiseCommNotConnected();
        }
        // The callbacks capture the monitoring object, not this session, and pass the stream ID
        // along. They therefore do not depend on this session still existing, but the owner must
        // outlive the TCP session.
        TKWClientVideoMonitoring* owner = &FOwner;
        std::lock_guard<std::recursive_mutex> guard(FLock);
        // The disconnect callback comes before the connect callback. Both take just a stream ID,
        // so swapping them would compile without a warning.
        FTCPSession = CreateStreamReaderServerTCPSession(
            GetStreamID(), Create<TKWConnectionManagerStreamSessionCreator, IKWStreamSessionCreator>(FOwner.FConnectionManager),
            siteID, FServerID,
            Format("TKWClientVideoMonitoring.TCameraServerSession Thread: CameraID=%s",
                   {FCameraSubItem.GetCameraID().ToString()}),
            [owner](const TGUID&, const TGUID& ASiteID, const TGUID&) { owner->RequestCameraListRefresh(ASiteID); },
            [owner](const TGUID& AStreamID) { owner->OnTCPDisconnect(AStreamID); },
            [owner](const TGUID& AStreamID) { owner->OnTCPConnect(AStreamID); },
            [owner](const TKWStreamData& AData) { owner->OnRead(AData); });
    }

    void StopTCP(bool) override {
        // Without a stream ID there is nothing to name in a stop request.
        if (GetStreamID().IsEmpty()) return;
        IKWStreamReaderSessionPtr tcp;
        bool started;
        {
            std::lock_guard<std::recursive_mutex> guard(FLock);
            // Ownership moves to a local under the lock, so the remote call and the disconnect
            // below run after it is released. Of two callers only one gets the pointer.
            tcp = std::move(FTCPSession);
            FTCPSession = nullptr;
            // Reads and clears the flag in one step under the lock, so a repeated call sends no
            // second stop request.
            started = std::exchange(FStreamStarted, false);
        }
        if (started) {
            try {
                IKWSiteConnectionPtr site = FOwner.FConnectionManager->GetSiteConnection(FCameraSubItem.GetSiteID());
                // The request is attempted only if the site's primary connection is fully up,
                // which avoids waiting on a call over a dead link. The call itself is addressed to
                // FServerID.
                IKWServerConnectionPtr primary = site && site->Connected() ? site->GetPrimaryServerConnection() : nullptr;
                if (primary && primary->ConnectionFullyEstablished())
                    FOwner.FConnectionManager->CallRegisteredProc(
                        FCameraSubItem.GetSiteID(), FServerID, kComponent, "StopVideoMonitoringTCP",
                        MakeStopVideoMonitoringRequest(FCameraSubItem.GetSiteID(), FCameraSubItem.GetCameraID(),
                                                       GetStreamID(), FCameraSubItem.GetStreamUsage() == suMonitoringLow),
                        kProcTimeout);
            } catch (const std::exception& e) {
                // A failed stop request is only logged, so the disconnect below still happens.
                DebugPrintProcException(e);
            }
        }
        // Comes last, after the server was asked to stop, and also applies to a session whose
        // stream was never started.
        if (tcp) tcp->GetObject()->Disconnect();
    }

private:
    // With AForceRefresh the list is refreshed in any case. Otherwise only if the site or this
    // server is no longer alive; an exception during the check counts as not alive.
    void CheckServerConnection(bool AForceRefresh) {
        const TGUID siteID = FCameraSubItem.GetSiteID();
        if (!AForceRefresh) {
            try {
                IKWSiteConnectionPtr site = FOwner.FConnectionManager->GetAliveSiteConnection(siteID);
                if (site && site->GetAliveServerConnection(FServerID)) return;
            } catch (const std::exception&) {
            }
        }
        FOwner.RequestCameraListRefresh(siteID);
    }

    // Not owned. The owner's destructor ends the sessions while its members still exist.
    TKWClientVideoMonitoring& FOwner;
    // Fixed for the life of the session. A camera that moves to another server needs a new
    // session, which CreateSession builds from the current camera list.
    const TGUID FServerID;
    const std::string FCameraName;
    // Guards the three members below. Recursive because StartStream calls UpdateMotionInfo while
    // holding it.
    std::recursive_mutex FLock;
    IKWStreamReaderSessionPtr FTCPSession;
    bool FStreamStarted = false;
    std::vector<TGUID> FMotionInfoEnabled;  // the list last sent
};

// ---------------------------------------------------------------- monitoring

TKWClientVideoMonitoring::TKWClientVideoMonitoring(const IKWConnectionManagerPtr& AConnectionManager,
                                                   TKWVideoMonitoringClock AClock)
    : TKWVideoMonitoring(vflLossOfServer, std::move(AClock)),
      FConnectionManager(AConnectionManager),
      FRefreshThread(Create<TKWLimitedThreadPool, IKWThreadPool>(1, "TKWClientVideoMonitoring.TRefreshCameraListThread")),
      FReportThread(Create<TKWLimitedThreadPool, IKWThreadPool>(1, "TKWClientVideoMonitoring.Report")) {}

TKWClientVideoMonitoring::~TKWClientVideoMonitoring() {
    // A pending report is dropped; the sessions reach this object, so they end first.
    FStopReports.SetEvent();
    // Has to happen here and not be left to the base class, because sessions use the connection
    // manager and the worker pools, which are members of this class.
    Shutdown();
    // The waits follow Shutdown since ending sessions may still queue work that captures this
    // object. The event set above cuts the report's delay short, so this wait does not last the
    // full delay.
    FReportThread->WaitFor(-1);
    FRefreshThread->WaitFor(-1);
}

// Returns a copy, so the procedure can be called without holding the lock. A refresh that already
// took its copy may still call the old procedure after a new one is set.
TKWRefreshSiteCameraListProc TKWClientVideoMonitoring::GetRefreshCameraListProc() {
    std::lock_guard<std::mutex> guard(FRefreshLock);
    return FRefreshCameraListProc;
}

void TKWClientVideoMonitoring::SetRefreshCameraListProc(TKWRefreshSiteCameraListProc AProc) {
    std::lock_guard<std::mutex> guard(FRefreshLock);
    FRefreshCameraListProc = std::move(AProc);
}

TKWVideoMonitoring::TCameraSessionPtr TKWClientVideoMonitoring::CreateSession(TCameraSubItem& ASub) {
    const TGUID siteID = ASub.GetSiteID();
    IKWSiteConnectionPtr site = FConnectionManager->GetAliveSiteConnection(siteID);
    if (!site) throw EKWVideoMonitoringException(Format("Invalid SiteID: %s", {siteID.ToString()}));
    IKWClientCameraManagerPtr cameras = CameraManager(site);
    // A missing camera manager ends in the same error as an unknown camera.
    IKWCameraPtr camera = cameras ? cameras->GetCamera(ASub.GetCameraID()) : nullptr;
    if (!camera) throw EKWVideoMonitoringException(Format("Invalid CameraID: %s", {ASub.GetCameraID().ToString()}));
    const TGUID serverID = camera->GetCurrentServerID();
    // The camera is known but its server is gone, so the list may be out of date. A refresh is
    // queued and a connection error raised, in contrast to the invalid ID errors above, which ask
    // for no refresh.
    if (!site->GetAliveServerConnection(serverID)) {
        RequestCameraListRefresh(siteID);
        RaiseCommNotConnected();
    }
    return std::make_shared<TCameraServerSession>(*this, ASub, serverID, camera->GetDisplayName());
}

void TKWClientVideoMonitoring::RequestCameraListRefresh(const TGUID& ASiteID) {
    {
        std::lock_guard<std::mutex> guard(FRefreshLock);
        // A site already waiting is not added again. One being refreshed right now has left the
        // list, so a request during its refresh is taken up.
        if (std::find(FRefreshSiteIDList.begin(), FRefreshSiteIDList.end(), ASiteID) != FRefreshSiteIDList.end()) return;
        FRefreshSiteIDList.push_back(ASiteID);
    }
    // Queued after the lock is released, as the worker takes the same lock. One run empties the
    // whole list, so a further run may find nothing and return at once.
    FRefreshThread->QueueWorkItem([this] { RefreshCameraLists(); }, "TKWClientVideoMonitoring.TRefreshCameraListThread");
}

void TKWClientVideoMonitoring::RefreshCameraLists() {
    for (;;) {
        TGUID siteID;
        TKWRefreshSiteCameraListProc proc;
        {
            std::lock_guard<std::mutex> guard(FRefreshLock);
            // The only way out of the loop; every skipped or failed site goes on to the next.
            if (FRefreshSiteIDList.empty()) return;
            siteID = FRefreshSiteIDList.front();
            FRefreshSiteIDList.erase(FRefreshSiteIDList.begin());
            auto last = FLastRefreshSiteIDTick.find(siteID);
            // The difference is taken as 32 bits unsigned, so it stays right when the tick count
            // wraps: from 0xFFFFFF00 to 0x00000100 gives 512. A request inside the interval is
            // dropped, not put off.
            if (last != FLastRefreshSiteIDTick.end() && uint32_t(Tick() - last->second) < kRefreshIntervalMs) continue;
            // Stored before the attempt, so a refresh that fails or finds no connection also
            // starts the interval.
            FLastRefreshSiteIDTick[siteID] = Tick();
            proc = FRefreshCameraListProc;
        }
        try {
            IKWSiteConnectionPtr site = FConnectionManager->GetAliveSiteConnection(siteID);
            if (!site) continue;
            IKWServerConnectionPtr primary = site->GetPrimaryServerConnection();
            if (!primary || !primary->ConnectionFullyEstablished()) continue;
            // The list is refreshed before the procedure runs, so that the procedure comes after
            // the new request. It runs even if the site has no camera manager.
            if (IKWClientCameraManagerPtr cameras = CameraManager(site)) cameras->RefreshCameraList();
            if (proc) proc(siteID);
        } catch (const std::exception& e) {
            // Caught per site, so one failing site does not keep the others from their turn.
            DebugPrintProcException(e);
        }
    }
}

void TKWClientVideoMonitoring::SetBandwidthInKbps(int32_t AValue) {
    // Read before the base class overwrites it. Going from 4000 to unlimited forces a report, as
    // servers would otherwise keep the old share; setting unlimited twice sends nothing.
    const int32_t previous = GetBandwidthInKbps();
    TKWVideoMonitoring::SetBandwidthInKbps(AValue);
    SignalCameraCompressionChanged(AValue == VIDEOMONITORING_BANDWIDTH_UNLIMITED && previous != AValue);
}

void TKWClientVideoMonitoring::SignalCameraCompressionChanged(bool AForce) {
    if (GetBandwidthInKbps() == VIDEOMONITORING_BANDWIDTH_UNLIMITED && !AForce) return;
    // The exchange returns the old value, so only the first of several quick changes queues a
    // report. The others are covered by it, because the values are read after the delay.
    if (FReportPending.exchange(true)) return;
    FReportThread->QueueWorkItem(
        [this] {
            // The wait is both the delay that gathers changes and the way to stop early: the event
            // is set in the destructor, and the report is then dropped.
            const bool stopped = WaitForSingleObject(FStopReports, kReportDelayMs) == WAIT_OBJECT_0;
            // Cleared before the report is built, so a change that comes in while it is being sent
            // queues another one.
            FReportPending = false;
            if (stopped) return;
            try {
                ReportCamerasResolutionAndBandwidth();
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        },
        "TKWClientVideoMonitoring.ReportCamerasResolutionAndBandwidth");
}

void TKWClientVideoMonitoring::ReportCamerasResolutionAndBandwidth() {
    std::vector<std::shared_ptr<TCameraSubItem>> subs = GetMonitoredCameraSubItems();
    // Returning here also keeps the division below from dividing by zero.
    if (subs.empty()) return;
    const int32_t bandwidth = GetBandwidthInKbps();
    // The limit is split evenly over the sub items of all sites, not per server, and rounded down:
    // 10000 over 3 gives 3333. -1 stands for no limit.
    const int32_t share = bandwidth == VIDEOMONITORING_BANDWIDTH_UNLIMITED ? -1 : bandwidth / int32_t(subs.size());
    auto target = [](int32_t AValue) { return AValue == KWVideoStreamNoTargetLimit ? -1 : AValue; };
    for (const IKWSiteConnectionPtr& site : FConnectionManager->GetSiteConnections()) {
        const TGUID siteID = site->GetSiteID();
        IKWClientCameraManagerPtr cameras = CameraManager(site);
        // Each server of the site gets a report, even one with no monitored camera, whose list is
        // then empty.
        for (const TGUID& serverID : site->GetServerIDs()) {
            try {
                IKWDataPtr report = CreateKWData();
                // The test keeps the no-limit mark at -1; multiplied, it would go out as -8.
                report->WriteInteger("BandwidthKbps", share == -1 ? -1 : 8 * share);
                IKWDataPtr list = report->WriteKWData("Cameras");
                for (const auto& sub : subs) {
                    if (sub->GetSiteID() != siteID || !cameras) continue;
                    IKWCameraPtr camera = cameras->GetCamera(sub->GetCameraID());
                    // A camera is listed only for the server it is on now, so no server is told of
                    // another's cameras.
                    if (!camera || camera->GetCurrentServerID() != serverID) continue;
                    const TSize size = sub->GetTargetResolution();
                    IKWDataPtr entry = list->AddKWData();
                    entry->WriteGUID("SiteID", siteID);
                    entry->WriteGUID("CameraID", sub->GetCameraID());
                    entry->WriteGUID("StreamID", sub->GetStreamID());
                    entry->WriteBoolean("LowQuality", sub->GetStreamUsage() == suMonitoringLow);
                    entry->WriteInteger("TargetWidth", target(size.cx));
                    entry->WriteInteger("TargetHeight", target(size.cy));
                }
                FConnectionManager->CallRegisteredProc(siteID, serverID, kComponent,
                                                       "ReportCamerasResolutionAndBandwidth", report, kProcTimeout);
            } catch (const std::exception& e) {
                // Caught per server, so one that does not answer does not stop the reports to the
                // rest.
                DebugPrintProcException(e);
            }
        }
    }
}

// Sends the event to every server of the primary site. AFill runs once per server on a fresh data
// object, or not at all without a site, so it must give the same result each time and not be
// relied on for side effects.
void TKWClientVideoMonitoring::SendLogEvent(const std::string& AEventName,
                                            const std::function<void(const IKWDataPtr&)>& AFill) {
    IKWSiteConnectionPtr site = FConnectionManager->GetPrimarySiteConnection();
    if (!site) return;
    for (const TGUID& serverID : site->GetServerIDs()) {
        try {
            IKWDataPtr data = CreateKWData();
            data->WriteString("EventName", AEventName);
            AFill(data);
            site->CallRegisteredProc(serverID, kComponent, "LogEvent", data, kProcTimeout);
        } catch (const std::exception& e) {
            // Logging is best effort: a failure, even one inside AFill, goes to the debug output
            // and does not reach the caller.
            DebugPrintProcException(e);
        }
    }
}

namespace {
void WriteNames(const IKWDataPtr& AData, const std::vector<std::string>& ANames) {
    // The names are added without keys to a node of their own; an empty list leaves an empty node.
    IKWDataPtr names = AData->WriteKWData("CameraNames");
    for (const std::string& n : ANames) names->AddText(n);
}
}  // namespace

void TKWClientVideoMonitoring::LogFrameExport(const std::string& ACameraName, TUTCTime AFrameTime) {
    // Capturing by reference is fine because SendLogEvent calls the function before it returns and
    // does not keep it.
    SendLogEvent("LiveFrameExported", [&](const IKWDataPtr& d) {
        d->WriteText("CameraName", ACameraName);
        d->WriteUTCTime("FrameTime", AFrameTime);
    });
}

void TKWClientVideoMonitoring::LogVideoExportStart(const std::vector<std::string>& ACameraNames, TUTCTime AStartTime) {
    SendLogEvent("LiveVideoExportStarted", [&](const IKWDataPtr& d) {
        WriteNames(d, ACameraNames);
        d->WriteUTCTime("StartTime", AStartTime);
    });
}

void TKWClientVideoMonitoring::LogVideoExportCancelled(const std::vector<std::string>& ACameraNames, TUTCTime ATime) {
    SendLogEvent("LiveVideoExportCancelled", [&](const IKWDataPtr& d) {
        WriteNames(d, ACameraNames);
        // ATime goes out under the key StartTime, the same one the start event uses.
        d->WriteUTCTime("StartTime", ATime);
    });
}

void TKWClientVideoMonitoring::LogVideoExported(const std::vector<std::string>& ACameraNames, TUTCTime AStartTime,
                                                TUTCTime AEndTime) {
    SendLogEvent("LiveVideoExported", [&](const IKWDataPtr& d) {
        WriteNames(d, ACameraNames);
        d->WriteUTCTime("StartTime", AStartTime);
        d->WriteUTCTime("EndTime", AEndTime);
    });
}

}  // namespace kw

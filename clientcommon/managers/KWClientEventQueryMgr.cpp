#include "clientcommon/managers/KWClientEventQueryMgr.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iterator>
#include <thread>

#include "clientcommon/managers/KWAlarmCommon.h"
#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "common/KWCompression.h"
#include "common/KWDebugOptions.h"
#include "common/KWDebugOutput.h"
#include "resources/KWResourceString.h"
#include "resources/KWResourceStrings.h"

namespace kw {

namespace {

constexpr int32_t cCallTimeout = 300;
constexpr int cSessionAttempts = 10;

std::string ErrorText(const std::exception& E) {
    const auto* own = dynamic_cast<const Exception*>(&E);
    return Format("%s: %s", {std::string(own ? own->ClassName() : "Exception"), std::string(E.what())});
}

IKWDataPtr DetectorTree(const std::vector<TGUID>& ADetectors) {
    IKWDataPtr detectors = CreateKWData();
    for (const TGUID& id : ADetectors) detectors->AddGUID(id);
    return detectors;
}

// Query data from plain parameters.
IKWDataPtr RangeQueryData(const TKWEventQueryParams& AParams, const std::vector<TGUID>& ADetectors) {
    IKWDataPtr data = CreateKWData();
    data->WriteUTCTime("StartTime", AParams.FStartTime);
    data->WriteUTCTime("EndTime", AParams.FEndTime);
    data->WriteKWData("Detectors", DetectorTree(ADetectors));
    data->WriteInteger("CacheEventCount", AParams.FCacheEventCount);
    return data;
}

// Query data from count parameters.
IKWDataPtr CountQueryData(const TKWEventQueryCountParams& AParams, const std::vector<TGUID>& ADetectors) {
    IKWDataPtr data = CreateKWData();
    data->WriteKWData("Detectors", DetectorTree(ADetectors));
    data->WriteUTCTime("StartTime", AParams.FStartTime);
    data->WriteInteger("EventCount", AParams.FEventCount);
    data->WriteInteger("CacheEventCount", AParams.FCacheEventCount);
    data->WriteString("Direction", EventQueryDirectionName(AParams.FDirection));
    return data;
}

// The query data with the caller's filter tree (an empty one when none is given).
IKWDataPtr WithFilters(const IKWDataPtr& AQueryData, const IKWDataPtr& AFilterData) {
    AQueryData->WriteKWData("Filters", AFilterData ? AFilterData : CreateKWData());
    return AQueryData;
}

std::vector<std::string> StringItems(const IKWDataPtr& AData) {
    std::vector<std::string> items;
    if (!AData) return items;
    for (int32_t i = 0; i < AData->GetCount(); ++i)
        if (AData->GetDataTypeByIndex(i) == dtString) items.push_back(AData->ReadString(i));
    return items;
}

// Adds a datagram's events to the time-ordered list. The sessions stream side by side, so one that
// lags behind would insert every event deep inside the list, moving its whole tail each time: the
// tail after the batch's first time is taken off once, merged with the batch and put back.
void AddEventsInOrder(const IKWEventQueryResultsPtr& AList, std::vector<std::pair<int64_t, IPtr<IInterface>>>& ABatch) {
    std::stable_sort(ABatch.begin(), ABatch.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    AList->Lock();
    try {
        const int32_t from = AList->IndexOfNext(ABatch.front().first);
        std::vector<std::pair<int64_t, IPtr<IInterface>>> tail;
        if (from >= 0) {
            tail.reserve(size_t(AList->GetCount() - from));
            for (int32_t last = AList->GetCount() - 1; last >= from; --last) {
                const int64_t key = AList->GetItem(last);
                tail.emplace_back(key, AList->ExtractObject(last));
            }
            std::reverse(tail.begin(), tail.end());
        }
        std::vector<std::pair<int64_t, IPtr<IInterface>>> merged;
        merged.reserve(tail.size() + ABatch.size());
        std::merge(tail.begin(), tail.end(), ABatch.begin(), ABatch.end(), std::back_inserter(merged),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [time, event] : merged) AList->AddObject(time, event);
    } catch (...) {
        AList->Unlock();
        throw;
    }
    AList->Unlock();
}

}  // namespace

std::string EventQueryDirectionName(TKWEventQueryDirection ADirection) {
    return ADirection == eqdBackward ? "eqdBackward" : "eqdForward";
}

int32_t EventQueryProgress(int32_t ASessionCount, int32_t AActive, TUTCTime ARecentTime, TUTCTime AStartTime,
                           TUTCTime AEndTime) {
    const int32_t n = ASessionCount;
    const int32_t done = n - AActive;
    double p = 0;
    // Without a range (start = end, or a count query that sends no end) the time tells nothing.
    if ((AActive == 1 || done == 0) && ARecentTime > 0 && AEndTime > AStartTime) {
        p = std::clamp(double(ARecentTime - AStartTime) * 100.0 / double(AEndTime - AStartTime), 0.0, 100.0);
        if (n > 1) p /= n;
    }
    if (n > 1) p += double(done) * 100.0 / n;
    return static_cast<int32_t>(std::lround(std::clamp(p, 0.0, 100.0) * 1000.0));
}

// ---------------------------------------------------------------------------------------------
// The query's shared state: the sessions' handlers hold it weakly, so a query can go while its
// sessions still deliver.

class TKWEventQueryState : public std::enable_shared_from_this<TKWEventQueryState> {
public:
    TKWEventQueryState(HWND AHandle, const IPtr<IInterface>& AOwner, TKWEventQueryCallback AFinishCallback)
        : FHandle(AHandle),
          FOwner(AOwner),
          FFinishCallback(std::move(AFinishCallback)),
          FEventList(CreateKWSortedList<int64_t, IPtr<IInterface>>()) {}

    void Connect(const IKWSiteConnectionPtr& ASiteConnection, const IKWDataPtr& AData);
    void StopAndComplete();
    bool Completed() {
        std::lock_guard<std::recursive_mutex> guard(FSessionsLock);
        return FActiveSessions.empty();
    }
    int32_t CompleteCount() {
        std::lock_guard<std::recursive_mutex> guard(FSessionsLock);
        return FSessionCount - static_cast<int32_t>(FActiveSessions.size());
    }
    int32_t SessionCount() {
        std::lock_guard<std::recursive_mutex> guard(FSessionsLock);
        return FSessionCount;
    }
    IKWEventQueryResultsPtr Results() {
        std::lock_guard<std::recursive_mutex> guard(FSessionsLock);
        return FEventList;
    }
    TUTCTime StartTime() { return FStartTime.load(); }
    TUTCTime EndTime() { return FEndTime.load(); }
    TUTCTime FirstDataTime() {
        IKWEventQueryResultsPtr list = Results();
        int64_t t = 0;
        return list && list->TryGetFirst(t) ? t : 0;
    }
    TUTCTime LastDataTime() {
        IKWEventQueryResultsPtr list = Results();
        int64_t t = 0;
        return list && list->TryGetLast(t) ? t : 0;
    }
    void SetFinishCallback(TKWEventQueryCallback ACallback) {
        std::lock_guard<std::recursive_mutex> guard(FNotifyLock);
        FFinishCallback = std::move(ACallback);
    }
    IPtr<IInterface> Owner() {
        std::lock_guard<std::recursive_mutex> guard(FNotifyLock);
        return FOwner;
    }
    void SetOwner(const IPtr<IInterface>& AOwner) {
        std::lock_guard<std::recursive_mutex> guard(FNotifyLock);
        FOwner = AOwner;
    }
    // The query the callback names; none once it has gone.
    void SetSource(IKWEventQuery* ASource) {
        std::lock_guard<std::recursive_mutex> guard(FNotifyLock);
        FSource = ASource;
    }
    IKWDataPtr GetDebugData();

private:
    void OnDatagram(const IKWDatagramPtr& ADatagram);
    void OnDisconnect(const IKWSessionPtr& ASession);
    // True when the session was active and none is left now.
    bool RemoveSession(const IKWSession* ASession);
    void Notify(int32_t AEvent, int32_t AParam);

    const HWND FHandle;
    std::recursive_mutex FNotifyLock;  // the source, owner and callback; held while the callback runs
    IKWEventQuery* FSource = nullptr;
    IPtr<IInterface> FOwner;
    TKWEventQueryCallback FFinishCallback;
    std::atomic<bool> FCompleteSent{false};
    std::recursive_mutex FSessionsLock;  // the active sessions, the counts and the list reference
    std::vector<IKWSessionPtr> FActiveSessions;
    int32_t FSessionCount = 0;
    IKWEventQueryResultsPtr FEventList;
    std::atomic<TUTCTime> FStartTime{0}, FEndTime{0};
    TGUID FSiteID;
};

void TKWEventQueryState::Connect(const IKWSiteConnectionPtr& ASiteConnection, const IKWDataPtr& AData) {
    std::weak_ptr<TKWEventQueryState> weak = weak_from_this();
    try {
        std::lock_guard<std::recursive_mutex> guard(FSessionsLock);
        FEventList = CreateKWSortedList<int64_t, IPtr<IInterface>>();
        FSessionCount = 0;
        FSiteID = ASiteConnection->GetSiteID();
        IKWDataPtr queryData = AData->ReadKWData("QueryData");
        FStartTime = queryData->ReadUTCTime("StartTime", 0);
        FEndTime = queryData->ReadUTCTime("EndTime", 0);
        std::vector<TGUID> detectors;
        if (IKWDataPtr list = FindSubTree(queryData, "Detectors"))
            for (int32_t i = 0; i < list->GetCount(); ++i)
                if (list->GetDataTypeByIndex(i) == dtGUID) detectors.push_back(list->ReadGUID(i));
        const std::vector<TGUID> servers = ASiteConnection->GetServerIDs();
        for (const TGUID& detector : detectors) {
            queryData->WriteGUID("DetectorID", detector);
            for (const TGUID& serverID : servers) {
                IKWServerConnectionPtr server = ASiteConnection->GetAliveServerConnection(serverID);
                IKWLoginPtr login = server ? server->GetLogin() : nullptr;
                if (!login) {
                    DebugPrint("Cannot create EventQuery, unavailable ServerConnection");
                    continue;
                }
                for (int attempt = 1;; ++attempt) {
                    try {
                        IKWDataPtr response;
                        // Each session gets the request as it stands, with this detector.
                        IKWSessionPtr session = login->CreateSessionUserData(
                            "EventQueryManager",
                            [weak](const IKWSessionPtr& s) {
                                if (auto state = weak.lock()) state->OnDisconnect(s);
                            },
                            nullptr,
                            [weak](const IKWDatagramPtr& d) {
                                if (auto state = weak.lock()) state->OnDatagram(d);
                            },
                            AData->Clone(), response, "EventQueryManager");
                        FActiveSessions.push_back(session);
                        ++FSessionCount;
                        break;
                    } catch (const std::exception& e) {
                        DebugPrint(Format("Cannot create EventQuery session, waiting 100 msec (%s)", {ErrorText(e)}));
                        if (attempt >= cSessionAttempts) throw;
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                }
            }
        }
        if (FSessionCount == 0) throw EKWClientEventQueryManager("No sessions created");
    } catch (...) {
        StopAndComplete();
        throw;
    }
}

bool TKWEventQueryState::RemoveSession(const IKWSession* ASession) {
    std::lock_guard<std::recursive_mutex> guard(FSessionsLock);
    auto it = std::find_if(FActiveSessions.begin(), FActiveSessions.end(),
                           [&](const IKWSessionPtr& s) { return s.Get() == ASession; });
    if (it == FActiveSessions.end()) return false;
    // The session's last reference goes outside the lock (its release ends the link).
    IKWSessionPtr removed = std::move(*it);
    FActiveSessions.erase(it);
    return FActiveSessions.empty();
}

void TKWEventQueryState::OnDatagram(const IKWDatagramPtr& ADatagram) {
    const std::string command = ADatagram->GetCommand();
    IKWDataPtr data = ADatagram->GetData();
    if (DebugOptions.CommunicationLog.Enabled)
        LogCommunicationKWData(clkEventRead, "EventQueryDatagram", command, data);
    if (command != "Events") {
        DebugPrint("Invalid datagram command: " + command);
        return;
    }
    try {
        UnpackCompressedResponse(data);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return;
    }
    IKWEventQueryResultsPtr list = Results();
    if (IKWDataPtr events = FindSubTree(data, "Events")) {
        std::vector<std::pair<int64_t, IPtr<IInterface>>> batch;
        batch.reserve(size_t(events->GetCount()));
        for (int32_t i = 0; i < events->GetCount(); ++i) {
            if (events->GetDataTypeByIndex(i) != dtKWData) continue;
            if (!list) {
                DebugPrint("Invalid list, event lost");
                continue;
            }
            try {
                IKWEventPtr event = CreateEvent(events->ReadKWData(i));
                batch.emplace_back(event->GetEventTime(), IPtr<IInterface>(event));
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
        if (list && !batch.empty()) AddEventsInOrder(list, batch);
    }
    const int32_t error = data->IndexOf("Error");
    if (error > 0) DebugPrint(data->ReadText(error));

    if (data->ReadBoolean("Completed", false)) {
        if (RemoveSession(ADatagram->GetSession().Get())) StopAndComplete();
        return;
    }
    int32_t active, count;
    {
        std::lock_guard<std::recursive_mutex> guard(FSessionsLock);
        active = static_cast<int32_t>(FActiveSessions.size());
        count = FSessionCount;
    }
    const TUTCTime recent = active == 1 ? data->ReadUTCTime("RecentTime", 0) : LastDataTime();
    Notify(KWEventQueryProgress, EventQueryProgress(count, active, recent, FStartTime.load(), FEndTime.load()));
}

void TKWEventQueryState::OnDisconnect(const IKWSessionPtr& ASession) {
    if (RemoveSession(ASession.Get())) StopAndComplete();
}

void TKWEventQueryState::StopAndComplete() {
    DebugPrintProcBegin();
    std::vector<IKWSessionPtr> sessions;
    {
        std::lock_guard<std::recursive_mutex> guard(FSessionsLock);
        sessions.swap(FActiveSessions);
    }
    bool answered = false;
    TUTCTime minTime = 0;
    for (const IKWSessionPtr& session : sessions) {
        try {
            IKWDataPtr response;
            session->SendRequest("Stop", nullptr, response);
            const TUTCTime t = response ? response->ReadUTCTime("RecentTime", 0) : 0;
            if (!answered || t < minTime) minTime = t;
            answered = true;
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    if (answered) DebugPrint("MinTime: " + UTCTimeToString(minTime));
    if (!FCompleteSent.exchange(true)) Notify(KWEventQueryCompleted, 0);
}

void TKWEventQueryState::Notify(int32_t AEvent, int32_t AParam) {
    if (FHandle) PostMessage(FHandle, KWEventQueryMessage, static_cast<WPARAM>(AEvent), AParam);
    if (AEvent != KWEventQueryCompleted) return;
    std::lock_guard<std::recursive_mutex> guard(FNotifyLock);
    if (FFinishCallback) FFinishCallback(FSource, AEvent, AParam);
}

IKWDataPtr TKWEventQueryState::GetDebugData() {
    IKWDataPtr tree = CreateKWData();
    tree->WriteUTCTime("StartTime", StartTime());
    tree->WriteUTCTime("EndTime", EndTime());
    tree->WriteInteger("CompleteCount", CompleteCount());
    tree->WriteInteger("SessionCount", SessionCount());
    IKWDataPtr sessions = tree->WriteKWData("ActiveSessions");
    {
        std::lock_guard<std::recursive_mutex> guard(FSessionsLock);
        for (const IKWSessionPtr& s : FActiveSessions) {
            const TKWNetworkAddress address = s->GetNetAddress();
            sessions->WriteKWData(address.IP + ":" + std::to_string(address.TCPPort), s->GetDebugData());
        }
    }
    IKWDataPtr events = tree->WriteKWData("EventList");
    if (IKWEventQueryResultsPtr list = Results())
        for (const IPtr<IInterface>& object : list->GetObjects())
            if (auto event = object.Query<IKWEvent>()) events->AddKWData(event->SaveToKWData());
    return tree;
}

// ---------------------------------------------------------------------------------------------

TKWEventQuery::TKWEventQuery(HWND AHandle, const IPtr<IInterface>& AOwner, TKWEventQueryCallback AFinishCallback)
    : FState(std::make_shared<TKWEventQueryState>(AHandle, AOwner, std::move(AFinishCallback))) {
    FState->SetSource(this);
}

TKWEventQuery::~TKWEventQuery() {
    try {
        StopIfNotCompleted();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // Waits for a completion callback that another thread is running.
    FState->SetSource(nullptr);
}

void TKWEventQuery::Connect(const IKWSiteConnectionPtr& ASiteConnection, const IKWDataPtr& AData) {
    FState->Connect(ASiteConnection, AData);
}
void TKWEventQuery::StopAndComplete() { FState->StopAndComplete(); }
void TKWEventQuery::StopIfNotCompleted() {
    if (!Completed()) StopAndComplete();
}
bool TKWEventQuery::Completed() { return FState->Completed(); }
int32_t TKWEventQuery::CompleteCount() { return FState->CompleteCount(); }
IKWEventQueryResultsPtr TKWEventQuery::Results() { return FState->Results(); }
TUTCTime TKWEventQuery::GetStartTime() { return FState->StartTime(); }
TUTCTime TKWEventQuery::GetEndTime() { return FState->EndTime(); }
TUTCTime TKWEventQuery::FirstDataTime() { return FState->FirstDataTime(); }
TUTCTime TKWEventQuery::LastDataTime() { return FState->LastDataTime(); }
int32_t TKWEventQuery::SessionCount() { return FState->SessionCount(); }
void TKWEventQuery::SetFinishCallback(TKWEventQueryCallback ACallback) { FState->SetFinishCallback(std::move(ACallback)); }
IPtr<IInterface> TKWEventQuery::GetOwner() { return FState->Owner(); }
void TKWEventQuery::SetOwner(const IPtr<IInterface>& AOwner) { FState->SetOwner(AOwner); }
IKWDataPtr TKWEventQuery::GetDebugData() { return FState->GetDebugData(); }

// ---------------------------------------------------------------------------------------------

TKWClientEventQueryManager::TKWClientEventQueryManager(const IKWSiteConnectionPtr& ASiteConnection)
    : TKWClientSiteComponent(ASiteConnection) {
    Attach();
}

void TKWClientEventQueryManager::AfterConnected() {
    TKWClientSiteComponent::AfterConnected();
    if (GetVirtualSite()) return;
    IKWDataPtr answer = CallRegisteredProc("GetRegisteredCommands", nullptr, cCallTimeout);
    std::vector<std::string> features = StringItems(FindSubTree(answer, "Features"));
    std::vector<std::string> commands = StringItems(FindSubTree(answer, "QueryCommands"));
    std::lock_guard<std::mutex> guard(FLock);
    FFeatures = std::move(features);
    FSupportedCommands = std::move(commands);
}

void TKWClientEventQueryManager::BeforeDisconnect() {
    Stop();
    TKWClientSiteComponent::BeforeDisconnect();
}

IKWDataPtr TKWClientEventQueryManager::GetDebugData() {
    IKWDataPtr tree = TKWClientSiteComponent::GetDebugData();
    if (IKWEventQueryPtr query = RecentQuery()) tree->WriteKWData("RecentQuery", query->GetDebugData());
    return tree;
}

IKWEventQueryPtr TKWClientEventQueryManager::RecentQuery() {
    std::lock_guard<std::mutex> guard(FLock);
    return FRecentQuery;
}

bool TKWClientEventQueryManager::CommandSupported(const std::string& AQueryCommand) {
    std::lock_guard<std::mutex> guard(FLock);
    return std::find(FSupportedCommands.begin(), FSupportedCommands.end(), AQueryCommand) != FSupportedCommands.end();
}

bool TKWClientEventQueryManager::FeatureSupported(const std::string& AFeature) {
    std::lock_guard<std::mutex> guard(FLock);
    return std::find(FFeatures.begin(), FFeatures.end(), AFeature) != FFeatures.end();
}

bool TKWClientEventQueryManager::IsQueryInProgress() {
    IKWEventQueryPtr query = RecentQuery();
    return query && !query->Completed();
}

void TKWClientEventQueryManager::Stop() {
    if (IKWEventQueryPtr query = RecentQuery()) query->StopIfNotCompleted();
}

IKWEventQueryPtr TKWClientEventQueryManager::StartQuery(const std::string& ACommand, const IKWDataPtr& AQueryData,
                                                        HWND AHandle, const IPtr<IInterface>& AOwner, bool ACompression,
                                                        TKWEventQueryCallback AFinish) {
    if (!CommandSupported(ACommand))
        throw EKWClientEventQueryManager(Format(LoadResString(rsUnsupportedCommand_S), {ACommand}));
    if (IsQueryInProgress()) throw EKWClientEventQueryManager(LoadResString(rsQueryInProgress));
    IKWDataPtr request = CreateKWData();
    request->WriteString("QueryCommand", ACommand);
    request->WriteKWData("QueryData", AQueryData);
    IKWEventQueryPtr query = Create<TKWEventQuery, IKWEventQuery>(AHandle, AOwner, std::move(AFinish));
    if (ACompression) AddRequestCompressions(request);
    query->Connect(GetSiteConnection(), request);
    std::lock_guard<std::mutex> guard(FLock);
    FRecentQuery = query;
    return query;
}

IKWEventQueryPtr TKWClientEventQueryManager::StartRangeQuery(const std::string& ACommand,
                                                             const TKWEventQueryParams& AParams,
                                                             const IKWDataPtr& AQueryData,
                                                             TKWEventQueryCallback AFinish) {
    return StartQuery(ACommand, AQueryData, AParams.FHandle, AParams.FOwner, AParams.FCompression, std::move(AFinish));
}

IKWEventQueryPtr TKWClientEventQueryManager::StartAllEventsQuery(const TKWEventQueryParams& AParams,
                                                                 const std::vector<TGUID>& ADetectors,
                                                                 TKWEventQueryCallback AOnFinish) {
    return StartRangeQuery("AllEvents", AParams, RangeQueryData(AParams, ADetectors), std::move(AOnFinish));
}

IKWEventQueryPtr TKWClientEventQueryManager::StartAllEventsCountQuery(const TKWEventQueryCountParams& AParams,
                                                                      const std::vector<TGUID>& ADetectors,
                                                                      const IKWDataPtr& AFilterData) {
    return StartQuery("AllEvents", WithFilters(CountQueryData(AParams, ADetectors), AFilterData), AParams.FHandle,
                      AParams.FOwner, AParams.FCompression, AParams.FFinishCallback);
}

IKWEventQueryPtr TKWClientEventQueryManager::StartAllEventsFilterQuery(const TKWEventQueryParams& AParams,
                                                                       const std::vector<TGUID>& ADetectors,
                                                                       const IKWDataPtr& AFilterData) {
    return StartRangeQuery("AllEvents", AParams, WithFilters(RangeQueryData(AParams, ADetectors), AFilterData));
}

IKWEventQueryPtr TKWClientEventQueryManager::StartTrafficQuery(const TKWEventQueryParams& AParams,
                                                               const std::vector<TGUID>& ADetectors) {
    return StartRangeQuery("Traffic", AParams, RangeQueryData(AParams, ADetectors));
}

IKWEventQueryPtr TKWClientEventQueryManager::StartLicensePlateQuery(const TKWEventQueryParams& AParams,
                                                                    const std::vector<TGUID>& ADetectors,
                                                                    const IKWDataPtr& AFilterData) {
    return StartRangeQuery("LicensePlate", AParams, WithFilters(RangeQueryData(AParams, ADetectors), AFilterData));
}

IKWEventQueryPtr TKWClientEventQueryManager::StartPeopleCounterQuery(const TKWEventQueryParams& AParams,
                                                                     const std::vector<TGUID>& ADetectors) {
    return StartRangeQuery("PeopleCounter", AParams, RangeQueryData(AParams, ADetectors));
}

IKWEventQueryPtr TKWClientEventQueryManager::StartObjectCounterQuery(const TKWEventQueryParams& AParams,
                                                                     const std::vector<TGUID>& ADetectors,
                                                                     const std::vector<int32_t>& AEventCodes) {
    IKWDataPtr data = RangeQueryData(AParams, ADetectors);
    IKWDataPtr codes = data->WriteKWData("EventCodes");
    for (int32_t code : AEventCodes) codes->AddInteger(code);
    return StartRangeQuery("ObjectCounter", AParams, data);
}

IKWEventQueryPtr TKWClientEventQueryManager::StartFaceCounterQuery(const TKWEventQueryParams& AParams,
                                                                   const std::vector<TGUID>& ADetectors) {
    return StartRangeQuery("FaceCounter", AParams, RangeQueryData(AParams, ADetectors));
}

IKWEventQueryPtr TKWClientEventQueryManager::StartFaceCounterFilterQuery(const TKWEventQueryParams& AParams,
                                                                         const std::vector<TGUID>& ADetectors,
                                                                         bool AMale, bool AFemale, int32_t AMinAge,
                                                                         int32_t AMaxAge, bool AIncludeAgeLess) {
    IKWDataPtr data = RangeQueryData(AParams, ADetectors);
    data->WriteBoolean("Male", AMale);
    data->WriteBoolean("Female", AFemale);
    data->WriteInteger("MinAge", AMinAge);
    data->WriteInteger("MaxAge", AMaxAge);
    data->WriteBoolean("IncludeAgeLess", AIncludeAgeLess);
    return StartRangeQuery("FaceCounter", AParams, data);
}

}  // namespace kw

#pragma once
// Searches of a site's recorded events: all events, traffic, licence plates, people, object and
// face counters over a time range and a set of detectors. A query opens one session per detector
// and server; each server streams its matching events back as "Events" datagrams, which the query
// keeps in one list ordered by event time while it reports progress. It completes when every
// session has finished or when it is stopped. Only one query per manager runs at a time.
//
// Progress and completion reach a window as posted messages KWEventQueryMessage: wParam
// KWEventQueryCompleted (lParam 0, posted once per query) or KWEventQueryProgress (lParam the
// percentage times 1000, 0 .. 100000). Completion also calls the finish callback, on the thread
// that completed the query.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientcommon/site/KWClientSiteComponent.h"
#include "common/KWList.h"
#include "common/KWUTCTime.h"
#include "platform/MainThread.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWClientEventQueryManager, EKWClientSiteComponent);

// The window message of query notifications (the first user message plus one).
constexpr uint32_t KWEventQueryMessage = WM_USER + 1;
constexpr int32_t KWEventQueryCompleted = 1;
constexpr int32_t KWEventQueryProgress = 2;

enum TKWEventQueryDirection : int32_t { eqdForward = 0, eqdBackward = 1 };
// "eqdForward", "eqdBackward".
std::string EventQueryDirectionName(TKWEventQueryDirection ADirection);

class IKWEventQuery;
using IKWEventQueryPtr = IPtr<IKWEventQuery>;
// ASource is the query being notified; it stays valid for the call only.
using TKWEventQueryCallback = std::function<void(IKWEventQuery* ASource, int32_t AEvent, int32_t AParam)>;

struct TKWEventQueryParams {
    TUTCTime FStartTime = 0;
    TUTCTime FEndTime = 0;
    HWND FHandle = 0;  // 0: no messages
    IPtr<IInterface> FOwner;
    int32_t FCacheEventCount = 0;
    bool FCompression = false;
};

// A count query: FEventCount events from FStartTime on in one direction.
struct TKWEventQueryCountParams {
    IPtr<IInterface> FOwner;
    HWND FHandle = 0;
    TUTCTime FStartTime = 0;
    TKWEventQueryDirection FDirection = eqdForward;
    int32_t FEventCount = 0;
    bool FCompression = false;
    int32_t FCacheEventCount = 0;
    TKWEventQueryCallback FFinishCallback;
};

// Event time -> IKWEvent.
using IKWEventQueryResultsPtr = IKWSortedListPtr<int64_t, IPtr<IInterface>>;

class IKWEventQuery : public virtual IKWInterface {
public:
    KW_IID("{CB0E19FA-459F-4CF1-B223-363CE5B62EA7}");
    // Opens the sessions of the request {"QueryCommand", "QueryData"}; raises "No sessions created"
    // when no server took one. A failure stops and completes the query.
    virtual void Connect(const IKWSiteConnectionPtr& ASiteConnection, const IKWDataPtr& AData) = 0;
    // Stops every session and notifies the completion (once per query).
    virtual void StopAndComplete() = 0;
    virtual void StopIfNotCompleted() = 0;
    // No session is active.
    virtual bool Completed() = 0;
    // Sessions that have finished.
    virtual int32_t CompleteCount() = 0;
    // The collected events themselves, not a copy.
    virtual IKWEventQueryResultsPtr Results() = 0;
    virtual TUTCTime GetStartTime() = 0;
    virtual TUTCTime GetEndTime() = 0;
    // The smallest and largest event time collected; 0 when none.
    virtual TUTCTime FirstDataTime() = 0;
    virtual TUTCTime LastDataTime() = 0;
    virtual int32_t SessionCount() = 0;
    virtual void SetFinishCallback(TKWEventQueryCallback ACallback) = 0;
    virtual IPtr<IInterface> GetOwner() = 0;
    virtual void SetOwner(const IPtr<IInterface>& AOwner) = 0;
};

class IKWClientEventQueryManager : public virtual IKWClientSiteComponent {
public:
    KW_IID("{1600EE3A-F7C7-41D0-B4AE-BCC6F35BA380}");
    // Exact names, as the server reported them after connecting.
    virtual bool CommandSupported(const std::string& AQueryCommand) = 0;
    virtual bool FeatureSupported(const std::string& AFeature) = 0;
    virtual bool IsQueryInProgress() = 0;
    virtual void Stop() = 0;
    // Every start raises EKWClientEventQueryManager for a command the server does not support, while
    // the last query still runs, or when no session could be opened.
    virtual IKWEventQueryPtr StartAllEventsQuery(const TKWEventQueryParams& AParams, const std::vector<TGUID>& ADetectors,
                                                 TKWEventQueryCallback AOnFinish = {}) = 0;
    virtual IKWEventQueryPtr StartAllEventsCountQuery(const TKWEventQueryCountParams& AParams,
                                                      const std::vector<TGUID>& ADetectors,
                                                      const IKWDataPtr& AFilterData) = 0;
    virtual IKWEventQueryPtr StartAllEventsFilterQuery(const TKWEventQueryParams& AParams,
                                                       const std::vector<TGUID>& ADetectors,
                                                       const IKWDataPtr& AFilterData) = 0;
    virtual IKWEventQueryPtr StartTrafficQuery(const TKWEventQueryParams& AParams, const std::vector<TGUID>& ADetectors) = 0;
    virtual IKWEventQueryPtr StartLicensePlateQuery(const TKWEventQueryParams& AParams,
                                                    const std::vector<TGUID>& ADetectors,
                                                    const IKWDataPtr& AFilterData) = 0;
    virtual IKWEventQueryPtr StartPeopleCounterQuery(const TKWEventQueryParams& AParams,
                                                     const std::vector<TGUID>& ADetectors) = 0;
    virtual IKWEventQueryPtr StartObjectCounterQuery(const TKWEventQueryParams& AParams,
                                                     const std::vector<TGUID>& ADetectors,
                                                     const std::vector<int32_t>& AEventCodes) = 0;
    virtual IKWEventQueryPtr StartFaceCounterQuery(const TKWEventQueryParams& AParams,
                                                   const std::vector<TGUID>& ADetectors) = 0;
    virtual IKWEventQueryPtr StartFaceCounterFilterQuery(const TKWEventQueryParams& AParams,
                                                         const std::vector<TGUID>& ADetectors, bool AMale, bool AFemale,
                                                         int32_t AMinAge, int32_t AMaxAge, bool AIncludeAgeLess) = 0;
};
using IKWClientEventQueryManagerPtr = IPtr<IKWClientEventQueryManager>;

class TKWEventQueryState;

class TKWEventQuery : public TKWInterfacedObject, public IKWEventQuery {
    KW_INTERFACES(TKWInterfacedObject, IKWEventQuery)
public:
    TKWEventQuery(HWND AHandle, const IPtr<IInterface>& AOwner, TKWEventQueryCallback AFinishCallback = {});
    ~TKWEventQuery() override;

    void Connect(const IKWSiteConnectionPtr& ASiteConnection, const IKWDataPtr& AData) override;
    void StopAndComplete() override;
    void StopIfNotCompleted() override;
    bool Completed() override;
    int32_t CompleteCount() override;
    IKWEventQueryResultsPtr Results() override;
    TUTCTime GetStartTime() override;
    TUTCTime GetEndTime() override;
    TUTCTime FirstDataTime() override;
    TUTCTime LastDataTime() override;
    int32_t SessionCount() override;
    void SetFinishCallback(TKWEventQueryCallback ACallback) override;
    IPtr<IInterface> GetOwner() override;
    void SetOwner(const IPtr<IInterface>& AOwner) override;
    IKWDataPtr GetDebugData() override;

private:
    // What the sessions' handlers reach; it outlives the query while a handler runs.
    std::shared_ptr<TKWEventQueryState> FState;
};

// The progress in percent times 1000 of a query with ASessionCount sessions of which AActive still
// run: the finished ones count in full, and when one runs alone (or none has finished) ARecentTime
// places it between the start and end time. A query without a time range (a count query, or
// start = end) counts only its finished sessions. Always 0 .. 100000.
int32_t EventQueryProgress(int32_t ASessionCount, int32_t AActive, TUTCTime ARecentTime, TUTCTime AStartTime,
                           TUTCTime AEndTime);

class TKWClientEventQueryManager : public TKWClientSiteComponent, public IKWClientEventQueryManager {
    KW_INTERFACES(TKWClientSiteComponent, IKWClientEventQueryManager)
public:
    explicit TKWClientEventQueryManager(const IKWSiteConnectionPtr& ASiteConnection);
    static std::string ComponentID() { return "EventQueryManager"; }
    std::string ClassComponentID() const override { return ComponentID(); }

    void AfterConnected() override;
    void BeforeDisconnect() override;
    IKWDataPtr GetDebugData() override;

    bool CommandSupported(const std::string& AQueryCommand) override;
    bool FeatureSupported(const std::string& AFeature) override;
    bool IsQueryInProgress() override;
    void Stop() override;
    IKWEventQueryPtr StartAllEventsQuery(const TKWEventQueryParams& AParams, const std::vector<TGUID>& ADetectors,
                                         TKWEventQueryCallback AOnFinish = {}) override;
    IKWEventQueryPtr StartAllEventsCountQuery(const TKWEventQueryCountParams& AParams,
                                              const std::vector<TGUID>& ADetectors,
                                              const IKWDataPtr& AFilterData) override;
    IKWEventQueryPtr StartAllEventsFilterQuery(const TKWEventQueryParams& AParams, const std::vector<TGUID>& ADetectors,
                                               const IKWDataPtr& AFilterData) override;
    IKWEventQueryPtr StartTrafficQuery(const TKWEventQueryParams& AParams, const std::vector<TGUID>& ADetectors) override;
    IKWEventQueryPtr StartLicensePlateQuery(const TKWEventQueryParams& AParams, const std::vector<TGUID>& ADetectors,
                                            const IKWDataPtr& AFilterData) override;
    IKWEventQueryPtr StartPeopleCounterQuery(const TKWEventQueryParams& AParams,
                                             const std::vector<TGUID>& ADetectors) override;
    IKWEventQueryPtr StartObjectCounterQuery(const TKWEventQueryParams& AParams, const std::vector<TGUID>& ADetectors,
                                             const std::vector<int32_t>& AEventCodes) override;
    IKWEventQueryPtr StartFaceCounterQuery(const TKWEventQueryParams& AParams,
                                           const std::vector<TGUID>& ADetectors) override;
    IKWEventQueryPtr StartFaceCounterFilterQuery(const TKWEventQueryParams& AParams, const std::vector<TGUID>& ADetectors,
                                                 bool AMale, bool AFemale, int32_t AMinAge, int32_t AMaxAge,
                                                 bool AIncludeAgeLess) override;

private:
    // The common start: checks, builds {"QueryCommand", "QueryData"} and connects a new query.
    IKWEventQueryPtr StartQuery(const std::string& ACommand, const IKWDataPtr& AQueryData, HWND AHandle,
                                const IPtr<IInterface>& AOwner, bool ACompression, TKWEventQueryCallback AFinish);
    IKWEventQueryPtr StartRangeQuery(const std::string& ACommand, const TKWEventQueryParams& AParams,
                                     const IKWDataPtr& AQueryData, TKWEventQueryCallback AFinish = {});
    IKWEventQueryPtr RecentQuery();

    std::mutex FLock;  // the two name lists and the recent query
    std::vector<std::string> FFeatures;
    std::vector<std::string> FSupportedCommands;
    IKWEventQueryPtr FRecentQuery;
};

}  // namespace kw

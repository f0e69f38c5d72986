#pragma once
// The playback server items of one site: made for every working recording server of the site
// when the site item is made (the servers are connected in parallel), driven together (commands
// fan out to worker threads when there are several servers), their answers merged (the earliest
// next time, the latest previous time, the picture of the latest time, one end-of-data state),
// and for every sub-device one server's cached item chosen for delivery (ShowNearestCameras).

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "clientcommon/playback/KWPlaybackServerItem.h"

namespace kw {

class TKWPlaybackSiteItem {
public:
    using TKWServerAsyncAction = std::function<void(TKWPlaybackServerItem& AServer)>;
    using TServerItemPtr = std::shared_ptr<TKWPlaybackServerItem>;

    // How long making a site item waits for its servers' sessions; a server that has not
    // answered by then is left out (its connect attempt ends on its worker).
    static constexpr uint32_t ConnectTimeoutMs = 30000;

    static bool IsSiteAccessible(const IKWConnectionManagerPtr& AConnectionManager, const TGUID& ASiteID);

    TKWPlaybackSiteItem(IKWPlaybackServerOwner* AClientPlaybackMgr, const TGUID& ASiteID, bool AShowConnectionErrors,
                        bool& AFailToConnect, uint32_t AConnectTimeoutMs = ConnectTimeoutMs);
    ~TKWPlaybackSiteItem();
    TKWPlaybackSiteItem(const TKWPlaybackSiteItem&) = delete;
    TKWPlaybackSiteItem& operator=(const TKWPlaybackSiteItem&) = delete;

    const TGUID& SiteID() const { return FSiteID; }
    int32_t ServerCount() const { return static_cast<int32_t>(FServers.size()); }
    int32_t GetServerCount() const { return ServerCount(); }
    IKWSiteConnectionPtr SiteConnection() const { return FSiteConnection; }
    TKWPlaybackServerItem* GetServer(int32_t AIndex) { return FServers.at(static_cast<size_t>(AIndex)).get(); }
    TKWPlaybackServerItem* GetServerByID(const TGUID& AID);
    int32_t DeviceCount() const { return FDeviceCount; }

    void RunServerAsyncAction(const TKWServerAsyncAction& AAction, bool AWait);

    TUTCTime StepForward(bool AFirststep, bool ASendCache);
    TUTCTime StepBackward(bool ASendCache);
    void Stop(TUTCTime ATargetTime);
    void PlaybackStep(TUTCTime ALoadTime);
    void PlayForward(TUTCTime ATargetTime);
    void PlayBackward(TUTCTime ATargetTime);
    void SetMotionInfo(const TGUID& ASubDeviceID, const TGUID& ADetectorID, bool AState);
    void SetBandwithLimitInKB(int32_t ABandwithLimit);
    void Locate(TUTCTime ATargetTime, bool ALocateForDisabledDevices, bool AClearDisabledDevices);
    void SetSpeedMultipler(double ASpeedMultipler);

    void ResetPreloadEventStates();
    void CollectPreloadEventHandles(std::vector<TWinEvent*>& AHandles);
    void ClearDeviceCaches(bool ACreateEmpty);
    void ClearDeviceCachesWithoutActive();
    void UpdateChannelImages(TKWNearestType ANearestType, TUTCTime ATargetTime, TKWCheckCacheMode ACheckCacheMode);
    void UpDateFromLocate(TUTCTime ATargetTime, bool AClearNoMore);

    bool IsPreloadDone();
    bool CheckDisconnected();
    bool IsAllServerSupportFeature(const std::string& AFeature);
    bool IsAnyServerSupportFeature(const std::string& AFeature);
    TUTCTime GetNextEventTime(TNoMoreData& ANoMore);
    TUTCTime GetPrevEventTime(TNoMoreData& ANoMore);
    TUTCTime GetBigestActualTime(TNoMoreData& ANoMore);
    TUTCTime GetNextTimeAfterReload();
    TUTCTime GetPrevTimeAfterReload();
    IKWDataPtr GetEventInfo(const IKWDataPtr& ARequest);
    void GetImageByTime(const TGUID& ACameraID, TUTCTime ATargetTime, TGUID& AServerID, TUTCTime& AImageTime);
    std::unique_ptr<std::vector<IKWEventPtr>> GetEventList(TUTCTime ATargetTime, int32_t ACount, bool ABefore);
    bool GetDeviceEnabled(const TGUID& ASubDeviceID);

    void AddDevice(const std::string& ACategory, const std::string& ADeviceClass, const TGUID& ASubDeviceID,
                   TKWPlaybackStreamReadEvent AOnRead, bool AAddAsync);
    int32_t RemoveDevice(const TGUID& ASubDeviceID, bool ARemoveAsync);
    int32_t DeviceRemoved(const TGUID& ASubDeviceID);
    void SetDeviceEnabled(const TGUID& ASubDeviceID, bool AEnabled, bool AClearCache);

    void ShowNearestCameras(TUTCTime ATargetTime, TKWNearestType ANearestType, TKWUpDateType ASource,
                            bool AShowImageOnScreen, bool AForceShowAllImage);

    // The addresses of the servers that could not be connected, as the message lists them.
    const std::vector<std::string>& FailedServers() const { return FFailedServers; }

private:
    // One server: on the calling thread; several: on workers, waited for.
    void ForEachServer(const TKWServerAsyncAction& AAction);
    // Each server's valid answer merged into the smallest or the largest; ANone when there is none.
    TUTCTime MergeSteps(const std::function<TUTCTime(TKWPlaybackServerItem&)>& AStep, TUTCTime ANone, bool ASmallest);

    TGUID FSiteID;
    std::vector<TServerItemPtr> FServers;
    std::atomic<int32_t> FDeviceCount{0};
    std::mutex FWaitLock;
    std::map<TGUID, int32_t> FWaitForRemove;
    IKWSiteConnectionPtr FSiteConnection;
    IKWPlaybackServerOwner* FClientPlaybackMgr;
    std::vector<TWinEvent*> FActionHandles;
    std::vector<std::string> FFailedServers;
};

}  // namespace kw

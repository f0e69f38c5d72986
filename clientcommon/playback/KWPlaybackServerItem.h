#pragma once
// The client's side of one playback conversation with one recording server of a site: a
// "PlaybackManager" session to the server, the sub-device items of every camera, detector and
// audio source subscribed there, the features the server announced and the flags the playback
// manager paces loading with. The manager's commands become requests on the session; answers
// and the server's playback datagrams are stored into the items.
//
// The item is a hidden window of the thread that creates it: datagrams arrive on the session's
// channel thread, wait in a list and are stored on the window's thread (message
// KWM_PLAYBACK_DATA), which must pump its messages.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/audio/KWAudioPlayer.h"
#include "clientcommon/playback/KWPlaybackSubdeviceItem.h"
#include "common/KWWindow.h"
#include "platform/WinSync.h"

namespace kw {

// A playback datagram is waiting for the window's thread.
constexpr uint32_t KWM_PLAYBACK_DATA = 1026;

extern const char* const KWPlaybackSessionKey;       // "PlaybackManager"
extern const char* const KWPlaybackRightID;          // "AllAccess/CameraMgr/View/Playback"
extern const char* const KWFeatureDoubleSpeed;       // "DoubleSpeedMultipler"

// What a server item asks of the playback manager that owns it.
class IKWPlaybackServerOwner : public IKWPlaybackItemOwner {
public:
    virtual IKWConnectionManagerPtr GetConnectionManager() = 0;
    // -1 for no limit.
    virtual int32_t GetBandwithLimitInKB() = 0;
    virtual bool GetLocateWithNoBandwidthLimit() = 0;
    virtual double GetSpeedMultipler() = 0;
    // Seconds between the key frames of high-speed play; below 1: normal play.
    virtual double GetHighSpeedPlaybackKeyDistance() = 0;
    virtual bool GetEnableLocateOnAddSubdevice() = 0;
    virtual bool GetIgnoreLocateImages() = 0;
    virtual int32_t GetKeyGroupsInCache() = 0;
    // Nil when the manager plays no sound.
    virtual IKWAudioPlayerPtr GetAudioPlayer() = 0;
    // The time the manager last asked the servers to load up to.
    virtual TUTCTime GetLastLoadedTime() = 0;
    virtual bool IsExportInProgress() = 0;
    // The manager is being destroyed: a lost session asks for nothing more.
    virtual bool IsDestroying() = 0;
    // Every item of every site emptied, one empty entry left in each.
    virtual void ClearAllCaches() = 0;
    virtual void NotifyServerConnectionChanged() = 0;
    virtual void TryStartPlaybackThread() = 0;
    // A camera or audio item stored a record of this time.
    virtual void UpdateLastFrameTime(TUTCTime ATime) = 0;
    // Hands the announcement or the removal of a sub-device to the manager's helper thread.
    virtual void AddSubdeviceAsync(const IKWSessionPtr& ASession, const TGUID& ASiteID, const std::string& AServerName,
                                   bool ANeedLocate, const std::string& ACategory, const TGUID& ASubDeviceID,
                                   const TGUID& AServerID) = 0;
    virtual void RemoveSubdeviceAsync(const IKWSessionPtr& ASession, const TGUID& ASiteID, const TGUID& AServerID,
                                      const TGUID& ASubDeviceID) = 0;
    // Asks the helper thread to open the server's session again after AWaitMs.
    virtual void QueueSessionCreate(const TGUID& ASiteID, const TGUID& AServerID, uint32_t AWaitMs) = 0;
    // No helper-thread work is pending for the sub-device.
    virtual bool IsSubdeviceSettled(const TGUID& ASubDeviceID) = 0;
    // Runs the helper thread's results waiting for the manager's window.
    virtual void DispatchHelperResults() = 0;
    // Tells the user (a message box on the main thread).
    virtual void ShowMessage(const std::string& AText) = 0;
    // Stops playing when every site is left without a session.
    virtual void CheckDisconnected(bool AShowMessage) = 0;
};

class TKWPlaybackServerItem : public TKWWindowBase {
public:
    // How long dropping a session waits for its disconnected event.
    static constexpr uint32_t DisconnectWaitMs = 10000;

    TKWPlaybackServerItem(IKWPlaybackServerOwner* AClientPlaybackMgr, const TGUID& ASiteID, const TGUID& AServerID);
    ~TKWPlaybackServerItem() override;

    bool CreateSession(bool ACheckDisconnect);
    bool HasSession();
    void OpenPlayback();
    void ClosePlayback() {}
    void IncPlaybackID() { ++FPlaybackID; }
    int32_t PlaybackID() const { return FPlaybackID; }

    void AddDevice(const std::string& ACategory, const std::string& ADeviceClass, const TGUID& ASubDeviceID,
                   TKWPlaybackStreamReadEvent AOnRead, bool AAddAsync);
    void RemoveDevice(const TGUID& ADeviceID, bool ARemoveAsync);
    TKWPlaybackSubdeviceItem* GetDeviceByID(const TGUID& ADeviceID);
    // The items in order of adding.
    std::vector<TKWPlaybackSubdeviceItem*> Devices();

    void SetBandwithLimitInKB(int32_t ABandwithLimit);
    void SetMotionInfo(const TGUID& ASubDeviceID, const TGUID& ADetectorID, bool AState);
    void SetSpeedMultipler(double ASpeedMultipler);
    bool IsFeatureSupported(const std::string& AFeature);

    TUTCTime StepForward(bool AFirstStep, bool ASendCachce);
    TUTCTime StepBackward(bool ASendCachce);
    void PlaybackStep(TUTCTime ALoadTime);
    void Stop(TUTCTime ATargetTime);
    void PlayForward(TUTCTime ATargetTime);
    void PlayBackward(TUTCTime ATargetTime);
    void Locate(TUTCTime ATargetTime, bool ALocateForDisabledDevices, bool AClearDisabledDevices);
    IKWDataPtr GetImageByTime(TUTCTime ATargetTime, bool ANeedImage);
    void UpdateFromLocate(TUTCTime ATargetTime);

    TUTCTime GetNextEventTime();
    TUTCTime GetPrevEventTime();
    TUTCTime GetBigestActualTime();
    // Nil without session or when the list cannot be built.
    std::unique_ptr<std::vector<IKWEventPtr>> GetEventList(TUTCTime ATargetTime, int32_t ACount, bool ABefore);

    void UpdateChannelImages(TKWNearestType AUpDateType, TUTCTime ATargetTime, TKWCheckCacheMode ACheckCacheMode);
    void ClearDeviceCaches(bool ACreateEmpty);
    void ClearDeviceCachesWithoutActive();
    void ResetPrelaodEventState();
    TWinEvent& GetFinishPreloadEvent() { return FFinishPreloadEvent; }
    TWinEvent& GetActionEvent() { return FFinishActionEvent; }
    void SetActionSignal(bool ASignal);

    TUTCTime UpDateDevices(const IKWDataPtr& AData, TKWUpDateType AUpDateType, TUTCTime ATargetTime, bool AFirstStep,
                           const std::vector<TGUID>& LDisabledDevices);

    TNoMoreData NoMoreData() const { return FNoMoreData; }
    void SetNoMoreData(TNoMoreData AValue) { FNoMoreData = AValue; }
    bool PreloadDone() const { return FPreloadDone; }
    const TGUID& ServerID() const { return FServerID; }
    const TGUID& SiteID() const { return FSiteID; }
    bool Playing() const { return FPlaying; }
    void SetPlaying(bool AValue) { FPlaying = AValue; }
    TUTCTime NextTimeAfterReload() const { return FNextTimeAfterReload; }
    TUTCTime LastPacketTime() const { return FLastPacketTime; }
    const std::string& ServerName() const { return FServerName; }

protected:
    void Dispatch(TMessage& AMessage) override;
    // Sends one request over the session; the answer, or nil when there is no session or the
    // request failed (logged).
    virtual IKWDataPtr Request(const std::string& ACommand, const IKWDataPtr& ARequest, int32_t ATimeoutInSeconds = 0);

private:
    IKWSessionPtr Session();
    void DropSession();
    void OnDatagram(const IKWDatagramPtr& ADatagram);
    void OnDisconnect(const IKWSessionPtr& ASession);
    void ProcessPlaybackData();
    IKWDataPtr SendStep(const char* ACommand, TUTCTime AReferenceTime, bool ASendCachce,
                        const std::vector<TGUID>& ADisabled);
    void AddSpeedKeys(const IKWDataPtr& ARequest, bool AForward);
    // Readies the items for a play run; the request's first keys, or nil without session.
    IKWDataPtr StartPlayRun(TUTCTime ATargetTime);
    void AddSubDeviceOnServer(TKWPlaybackSubdeviceItem& AItem, bool ANeedLocate);
    std::vector<TGUID> DisabledDeviceIDs();

    // What the session's handlers reach: they may run after the item has gone.
    struct TLink {
        std::mutex Lock;
        TKWPlaybackServerItem* Owner = nullptr;
        TWinEvent Disconnected{true, true};
    };

    TGUID FSiteID;
    std::shared_ptr<TLink> FLink;
    std::mutex FSessionLock;
    IKWSessionPtr FSession;
    std::recursive_mutex FDevicesLock;
    std::vector<std::unique_ptr<TKWPlaybackSubdeviceItem>> FDevices;
    TGUID FServerID;
    std::vector<std::string> FFeatures;
    std::string FServerName;
    TNoMoreData FNoMoreData = nmdHasData;
    std::atomic<int32_t> FPlaybackID{0};
    bool FPreloadDone = false;
    TUTCTime FLastPacketTime = kMinUTCTime;
    std::mutex FPlaybackDataLock;
    std::vector<IKWDataPtr> FPlaybackDataList;
    IKWPlaybackServerOwner* FClientPlaybackMgr;
    TWinEvent FFinishPreloadEvent{true, false};
    TUTCTime FNextTimeAfterReload = kMinUTCTime;
    std::atomic<bool> FPlaying{false};
    TWinEvent FFinishActionEvent{true, false};
};

}  // namespace kw

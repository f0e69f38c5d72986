#pragma once
// The playback manager: plays back the recordings of one or more sites. Callers subscribe
// cameras, audio sources and detectors, choose a time and then play forward or backward at a
// speed, step frame by frame, locate, loop between two times or export. For every subscribed
// sub-device the manager keeps playback items, grouped by recording server and by site; the items
// hold the sessions with the servers, cache what they send and deliver frames, audio and event
// times to the subscribers' read events.
//
// The manager is a hidden window of the thread that creates it, and that thread must pump its
// messages. The pacing thread (TPlaybackThread) and the helper thread (TPlaybackHelperThread) hand
// every change to that thread: new playback times as sent messages (the sender waits until the
// owner thread has taken them over), ends and finished work as posted messages. So the owner
// thread alone changes the playback time, the items and calls the subscribers' read events.
// Operations that change what is played may be called on any thread: from another thread they
// run on the owner thread while the caller waits.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientcommon/managers/KWClipStorageMgr.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/managers/KWExportSubDevices.h"
#include "clientcommon/audio/KWAudioCommon.h"
#include "clientcommon/audio/KWAudioPlayer.h"
#include "clientcommon/audio/KWDirectSound.h"
#include "clientcommon/playback/KWPlaybackCommon.h"
#include "clientcommon/playback/KWPlaybackServerItem.h"
#include "clientcommon/playback/KWPlaybackSiteItem.h"
#include "common/KWClasses.h"
#include "common/KWWindow.h"

namespace kw {

// Built by the export unit (clientcommon/export): the export's result, the exporters, the running
// export and the interfaces the export loop reports through; the unit also defines the manager's
// export entry points (ExportVideo, ExportCameraVideo).
enum TKWExportResult : int32_t;
class TKWVideoExporterBase;
class TKWPlaybackExport;
class TKWPlaybackManagerExportHost;
class IKWClientExportGUIController;
class IKWClientExportCallback;
class IKWClientExportCancellation;
using IKWClientExportGUIControllerPtr = IPtr<IKWClientExportGUIController>;
using IKWClientExportCallbackPtr = IPtr<IKWClientExportCallback>;
using IKWClientExportCancellationPtr = IPtr<IKWClientExportCancellation>;

class TPlaybackThread;
class TKWPlaybackQueries;
class TPlaybackHelperThread;

// Messages of the manager's window.
constexpr uint32_t KWM_PLAYBACK_SHOW_TIME = WM_USER + 3;          // 1027, sent: take over the playback time
constexpr uint32_t KWM_PLAYBACK_THREAD_ENDED = WM_USER + 4;       // 1028, posted: wParam = end state
constexpr uint32_t KWM_PLAYBACK_TIMELINE = WM_USER + 5;           // 1029, sent: time-line hook
constexpr uint32_t KWM_PLAYBACK_HELPER_FINISHED = WM_USER + 7;    // 1031, posted: apply helper groups
constexpr uint32_t KWM_PLAYBACK_CONNECTION_CHANGED = WM_USER + 10;  // 1034, posted
constexpr uint32_t KWM_PLAYBACK_JUMP = WM_USER + 11;              // 1035, posted: wParam/lParam = low/high half
constexpr uint32_t KWM_PLAYBACK_LOOP_END = WM_USER + 12;          // 1036, posted
// Sent by the pacing thread: the next step is computed on the owner thread, which alone reads
// the items' caches (wParam = the sending thread, lParam = the TKWPlaybackStepInfo to fill).
constexpr uint32_t KWM_PLAYBACK_GET_NEXT_STEP = WM_USER + 13;     // 1037
// Sent by another thread that calls an operation: it runs on the owner thread (lParam = the
// procedure).
constexpr uint32_t KWM_PLAYBACK_CALL = WM_USER + 14;              // 1038
// Timers of the manager's window.
constexpr uintptr_t KWPlaybackDelayedResumeTimer = 516;
constexpr uintptr_t KWPlaybackSetSpeedTimer = 1247;

// What the pacing thread needs for one round.
struct TKWPlaybackStepInfo {
    // 0 some site has data, 1 no site has data but one waits for bandwidth, 2 every site is at
    // the end of its records.
    uint8_t NoMoreData = 0;
    TUTCTime NextTime = 0;
    uint8_t Reason = 0;
    // A gap of more than 5 s lies ahead: NextTime is the time beyond it.
    bool Jump = false;
    TUTCTime LastFrameTime = 0;
};

// One camera's picture of a simple image request.
struct TKWGetSimpleImageResult {
    TGUID SiteID;
    TGUID ServerID;
    TGUID CameraID;
    TUTCTime ImageTime = 0;
    IKWVideoFramePtr VideoFrame;
};
using TKWGetSimpleImageResults = std::vector<TKWGetSimpleImageResult>;

// A target size of a simple image request.
struct TKWImageTargetSize {
    int32_t Width = 0;
    int32_t Height = 0;
};

using TKWEventList = std::vector<IKWEventPtr>;

class IKWClientPlaybackManagerBase : public virtual IInterface {
public:
    KW_IID("{76DECF9D-28BE-408C-835F-2A7836DC323B}");
    // 1-4: the mode and the speed asked for; play, stop, continue (none: the state saved by the
    // last stop).
    virtual TKWPlayingState Playback_GetState() = 0;
    virtual void Playback_Play(TKWPlayingMode ADirection) = 0;
    virtual void Playback_Stop(bool ANeedLocate, bool AWaitForThread) = 0;
    virtual void Playback_Continue(const TKWPlayingState* AState) = 0;
    // 5-9
    virtual void StepForward() = 0;
    virtual void StepBackward() = 0;
    virtual void LocateTime(TUTCTime ATargetTime, bool ASetTimeLine, bool ALocateForDisabledDevices) = 0;
    virtual void SetLoop(bool ALoop, TUTCTime AStartTime, TUTCTime AEndTime, bool AJustInCache) = 0;
    virtual void SetDelayedResumeAfterStep() = 0;
    // 10-12
    virtual void SetMotionInfo(const TGUID& ASubDeviceID, const TGUID& ASiteID, const TGUID& ADetectorID, bool AState,
                               bool AControl) = 0;
    virtual void SetDeviceStatus(const TGUID& ASubdeviceID, bool AEnabled, bool AReLocate, bool AClearCache) = 0;
    virtual bool GetDeviceStatus(const TGUID& ASubdeviceID) = 0;
    // 13-16: -1 for no limit.
    virtual int32_t GetBandwithLimitInKB() = 0;
    virtual void SetBandwithLimitInKB(int32_t ABandwithLimit) = 0;
    virtual int32_t GetBandwithLimitInbps() = 0;
    virtual void SetBandwithLimitInbps(int32_t ABandwithLimitInbps) = 0;
    // 17-24
    virtual bool IsSubdeviceSubscribled(const TGUID& ASubDeviceID) = 0;
    virtual void SubscribeDetector(const TGUID& ASiteID, const TGUID& ADetectorID, const std::string& ADisplayName,
                                   TKWPlaybackStreamReadEvent AOnRead) = 0;
    virtual void UnSubscribeDetector(const TGUID& ASiteID, const TGUID& ADetectorID) = 0;
    virtual void SubscribeCameraVideoStream(const TGUID& SiteID, const TGUID& CameraID, double Compression,
                                            TKWPlaybackStreamReadEvent OnRead, bool AAddAsync) = 0;
    virtual void UnSubscribeCameraVideoStream(const TGUID& SiteID, const TGUID& CameraID, bool ARemoveAsync) = 0;
    virtual void GetImagesInOriginalSize(const std::vector<TGUID>& ACameraIDs) = 0;
    virtual void SubscribeAudioSource(const TGUID& ASiteID, const TGUID& AAudioSourceID,
                                      TKWPlaybackStreamReadEvent AOnRead) = 0;
    virtual void UnSubscribeAudioSource(const TGUID& ASiteID, const TGUID& AAudioSourceID) = 0;
    // 25-27: the audio player's; empty or 0 without local sound.
    virtual std::vector<TKWAudioSourcePeakValue> GetPeakValues() = 0;
    virtual int32_t GetVolume(const TGUID& AAudioSourceID) = 0;
    virtual void SetVolume(const TGUID& AAudioSourceID, int32_t AVolume) = 0;
    // 28-30: nil after an error.
    virtual std::unique_ptr<TKWEventList> GetEventList(TUTCTime ATargetTime, int32_t ACount, bool ABefore) = 0;
    virtual std::vector<uint8_t> GetEventDensity(const TGUID& ASubDeviceID, TUTCTime AStartTime, TUTCTime AEndTime,
                                                 int32_t ASecondsPerPixel) = 0;
    virtual IKWVideoFramePtr GetImageByTime(const TGUID& ACameraID, TUTCTime ATargetTime) = 0;
    // 31
    virtual bool IsExportInProgress() = 0;
    // 32-35: entries of the site's event log.
    virtual void LogFrameExported(const std::string& ACameraName, TUTCTime AFrameTime) = 0;
    virtual void LogVideoExportStarted(const std::vector<std::string>& ACameraNames, TUTCTime AStartTime) = 0;
    virtual void LogVideoExportCancelled(const std::vector<std::string>& ACameraNames, TUTCTime AStartTime) = 0;
    virtual void LogVideoExported(const std::vector<std::string>& ACameraNames, TUTCTime AStartTime,
                                  TUTCTime AEndTime) = 0;
    // 36-40: pictures of several cameras from the servers' image cache.
    virtual IKWDataPtr CreateSimpleImageRequest(TUTCTime ARequestTime, const std::vector<TGUID>& ACameraIDs,
                                                bool AOnlyTimeAndServerInfo, bool AKeyOnly, bool ANeedMetaData,
                                                const TKWImageTargetSize* ATargetSize) = 0;
    virtual TKWGetSimpleImageResults GetSimpleImageTimeAndServer(const IKWDataPtr& ARequest) = 0;
    virtual void GetSimpleImage(TKWGetSimpleImageResults& ARequest) = 0;
    virtual void ClearSimpleGetImageCache() = 0;
    virtual void ClearSimpleGetImageCacheAsync() = 0;
    // 41, 42
    virtual TKWExportResult ExportVideo(const std::vector<TKWVideoExporterBase*>& AExporters,
                                        const TKWExportSubDeviceDataArray& ADetectors, TUTCTime AStartTime,
                                        TUTCTime AEndTime, uint8_t AMotionInfoFlags, const std::string& AFileName,
                                        const IKWClientExportGUIControllerPtr& AGUIController,
                                        const IKWClientExportCallbackPtr& ACallback, bool ASkipGaps,
                                        const IKWClientExportCancellationPtr& ACancellation, bool ALogEvents) = 0;
    virtual TKWExportResult ExportCameraVideo(const TGUID& ACameraID, const TGUID& ASiteID, TUTCTime AStartTime,
                                              const IKWClientExportCallbackPtr& ACallback,
                                              const IKWClientExportGUIControllerPtr& AGUIController, bool ASkipGaps,
                                              const IKWClientExportCancellationPtr& ACancellation,
                                              bool ALogEvents) = 0;
    // 43, 44
    virtual bool UpdateClipPreviewTimes(const IKWClipBookmarkPtr& AClip,
                                        const IKWClientExportGUIControllerPtr& AGUIController) = 0;
    virtual void CancelUpdateClipPreviewTimes() = 0;
    // 45-62
    virtual TUTCTime GetTime() = 0;
    virtual TKWPlayingMode GetPlayingState() = 0;
    virtual bool GetShowConnectionErrors() = 0;
    virtual bool GetEnableLocateOnAddSubdevice() = 0;
    virtual bool GetDisableLocateOnTimeLineChange() = 0;
    virtual bool GetLocateWithNoBandwidthLimit() = 0;
    virtual double GetSpeedMultipler() = 0;
    // AFlag: the pacing thread's own adaptation (the servers keep the speed asked for).
    virtual TKWPlayingMode SetSpeedMultipler(bool AFlag, double ASpeed) = 0;
    virtual bool GetWaitPreadAtStop() = 0;
    virtual bool GetIgnoreLocateImages() = 0;
    virtual void SetTime(TUTCTime Value) = 0;
    virtual void SetShowConnectionErrors(bool AValue) = 0;
    virtual void SetDisableLocateOnTimeLineChange(bool AValue) = 0;
    virtual void SetLocateWithNoBandwidthLimit(bool AValue) = 0;
    virtual void SetEnableLocateOnAddSubdevice(bool AValue) = 0;
    virtual void SetWaitPreadAtStop(bool AValue) = 0;
    virtual void SetIgnoreLocateImages(bool AValue) = 0;
    virtual void DisableEventListUpdate() = 0;
};
using IKWClientPlaybackManagerBasePtr = IPtr<IKWClientPlaybackManagerBase>;

class TKWClientPlaybackManagerBase : public TKWWindowBase,
                                     public TKWInterfacedObject,
                                     public IKWClientPlaybackManagerBase,
                                     public IKWPlaybackServerOwner {
    KW_INTERFACES(TKWInterfacedObject, IKWClientPlaybackManagerBase)
public:
    // Reasons of a stop.
    enum TStopReason : uint8_t { srCaller = 0, srEndOfRecords = 1, srConnectionLost = 2, srInternal = 3 };

    static constexpr uint32_t LoadStepMs = 1000;
    static constexpr int64_t JumpThresholdMs = 5000;
    static constexpr double JumpMaxSpeed = 10.0;
    static constexpr uint32_t DelayedResumeMs = 500;
    static constexpr uint32_t SpeedPushDelayMs = 200;

    // AEventInCahce is kept only; AKeyGroupsInCache key groups are kept per camera; with
    // APlayAudio the manager plays recorded sound through its own audio player.
    TKWClientPlaybackManagerBase(IKWConnectionManagerPtr AConnectionManager, int32_t AEventInCahce,
                                 int32_t AKeyGroupsInCache, bool APlayAudio);
    ~TKWClientPlaybackManagerBase() override;

    // --- IKWClientPlaybackManagerBase ---
    TKWPlayingState Playback_GetState() override;
    void Playback_Play(TKWPlayingMode ADirection) override;
    void Playback_Stop(bool ANeedLocate, bool AWaitForThread) override;
    void Playback_Continue(const TKWPlayingState* AState) override;
    void StepForward() override;
    void StepBackward() override;
    void LocateTime(TUTCTime ATargetTime, bool ASetTimeLine, bool ALocateForDisabledDevices) override;
    void SetLoop(bool ALoop, TUTCTime AStartTime, TUTCTime AEndTime, bool AJustInCache) override;
    void SetDelayedResumeAfterStep() override;
    void SetMotionInfo(const TGUID& ASubDeviceID, const TGUID& ASiteID, const TGUID& ADetectorID, bool AState,
                       bool AControl) override;
    void SetDeviceStatus(const TGUID& ASubdeviceID, bool AEnabled, bool AReLocate, bool AClearCache) override;
    bool GetDeviceStatus(const TGUID& ASubdeviceID) override;
    int32_t GetBandwithLimitInKB() override;
    void SetBandwithLimitInKB(int32_t ABandwithLimit) override;
    int32_t GetBandwithLimitInbps() override;
    void SetBandwithLimitInbps(int32_t ABandwithLimitInbps) override;
    bool IsSubdeviceSubscribled(const TGUID& ASubDeviceID) override;
    void SubscribeDetector(const TGUID& ASiteID, const TGUID& ADetectorID, const std::string& ADisplayName,
                           TKWPlaybackStreamReadEvent AOnRead) override;
    void UnSubscribeDetector(const TGUID& ASiteID, const TGUID& ADetectorID) override;
    void SubscribeCameraVideoStream(const TGUID& SiteID, const TGUID& CameraID, double Compression,
                                    TKWPlaybackStreamReadEvent OnRead, bool AAddAsync) override;
    void UnSubscribeCameraVideoStream(const TGUID& SiteID, const TGUID& CameraID, bool ARemoveAsync) override;
    void GetImagesInOriginalSize(const std::vector<TGUID>& ACameraIDs) override;
    void SubscribeAudioSource(const TGUID& ASiteID, const TGUID& AAudioSourceID,
                              TKWPlaybackStreamReadEvent AOnRead) override;
    void UnSubscribeAudioSource(const TGUID& ASiteID, const TGUID& AAudioSourceID) override;
    std::vector<TKWAudioSourcePeakValue> GetPeakValues() override;
    int32_t GetVolume(const TGUID& AAudioSourceID) override;
    void SetVolume(const TGUID& AAudioSourceID, int32_t AVolume) override;
    std::unique_ptr<TKWEventList> GetEventList(TUTCTime ATargetTime, int32_t ACount, bool ABefore) override;
    std::vector<uint8_t> GetEventDensity(const TGUID& ASubDeviceID, TUTCTime AStartTime, TUTCTime AEndTime,
                                         int32_t ASecondsPerPixel) override;
    IKWVideoFramePtr GetImageByTime(const TGUID& ACameraID, TUTCTime ATargetTime) override;
    bool IsExportInProgress() override;
    void LogFrameExported(const std::string& ACameraName, TUTCTime AFrameTime) override;
    void LogVideoExportStarted(const std::vector<std::string>& ACameraNames, TUTCTime AStartTime) override;
    void LogVideoExportCancelled(const std::vector<std::string>& ACameraNames, TUTCTime AStartTime) override;
    void LogVideoExported(const std::vector<std::string>& ACameraNames, TUTCTime AStartTime,
                          TUTCTime AEndTime) override;
    IKWDataPtr CreateSimpleImageRequest(TUTCTime ARequestTime, const std::vector<TGUID>& ACameraIDs,
                                        bool AOnlyTimeAndServerInfo, bool AKeyOnly, bool ANeedMetaData,
                                        const TKWImageTargetSize* ATargetSize) override;
    TKWGetSimpleImageResults GetSimpleImageTimeAndServer(const IKWDataPtr& ARequest) override;
    void GetSimpleImage(TKWGetSimpleImageResults& ARequest) override;
    void ClearSimpleGetImageCache() override;
    void ClearSimpleGetImageCacheAsync() override;
    TKWExportResult ExportVideo(const std::vector<TKWVideoExporterBase*>& AExporters,
                                const TKWExportSubDeviceDataArray& ADetectors, TUTCTime AStartTime, TUTCTime AEndTime,
                                uint8_t AMotionInfoFlags, const std::string& AFileName,
                                const IKWClientExportGUIControllerPtr& AGUIController,
                                const IKWClientExportCallbackPtr& ACallback, bool ASkipGaps,
                                const IKWClientExportCancellationPtr& ACancellation, bool ALogEvents) override;
    TKWExportResult ExportCameraVideo(const TGUID& ACameraID, const TGUID& ASiteID, TUTCTime AStartTime,
                                      const IKWClientExportCallbackPtr& ACallback,
                                      const IKWClientExportGUIControllerPtr& AGUIController, bool ASkipGaps,
                                      const IKWClientExportCancellationPtr& ACancellation, bool ALogEvents) override;
    bool UpdateClipPreviewTimes(const IKWClipBookmarkPtr& AClip,
                                const IKWClientExportGUIControllerPtr& AGUIController) override;
    void CancelUpdateClipPreviewTimes() override;
    TUTCTime GetTime() override;
    TKWPlayingMode GetPlayingState() override { return FPlaying.load(); }
    bool GetShowConnectionErrors() override { return FShowConnectionErrors; }
    bool GetEnableLocateOnAddSubdevice() override { return FEnableLocateOnAddSubdevice; }
    bool GetDisableLocateOnTimeLineChange() override { return FDisableLocateOnTimeLineChange; }
    bool GetLocateWithNoBandwidthLimit() override { return FLocateWithNoBandwidthLimit; }
    double GetSpeedMultipler() override;
    TKWPlayingMode SetSpeedMultipler(bool AFlag, double ASpeed) override;
    bool GetWaitPreadAtStop() override { return FWaitPreadAtStop; }
    bool GetIgnoreLocateImages() override { return FIgnoreLocateImages; }
    void SetTime(TUTCTime Value) override;
    void SetShowConnectionErrors(bool AValue) override { FShowConnectionErrors = AValue; }
    void SetDisableLocateOnTimeLineChange(bool AValue) override { FDisableLocateOnTimeLineChange = AValue; }
    void SetLocateWithNoBandwidthLimit(bool AValue) override { FLocateWithNoBandwidthLimit = AValue; }
    void SetEnableLocateOnAddSubdevice(bool AValue) override { FEnableLocateOnAddSubdevice = AValue; }
    void SetWaitPreadAtStop(bool AValue) override { FWaitPreadAtStop = AValue; }
    void SetIgnoreLocateImages(bool AValue) override { FIgnoreLocateImages = AValue; }
    void DisableEventListUpdate() override { FDoNotUpdateEventList = true; }

    // --- further public methods ---
    // Seconds between the key frames asked for at high speed (GetHighSpeedPlaybackKeyDistance);
    // 0 for the server's default.
    void SetHighSpeedPlaybackKeyDistance(int32_t AHighSpeedPlaybackKeyDistance) {
        FHighSpeedPlaybackKeyDistance = AHighSpeedPlaybackKeyDistance;
    }
    void RestoreHighSpeedPlaybackKeyDistance() { FHighSpeedPlaybackKeyDistance = 0; }
    std::vector<TGUID> GetVideoSubDeviceIDs();
    TKWPlayingMode PlayingState() { return FPlaying.load(); }
    IKWConnectionManagerPtr ConnectionManager() { return FConnectionManager; }

    // --- what the pacing thread, the helper thread and the export use ---
    // The preload length for the speed asked for, in milliseconds.
    uint32_t GetPreloadLength();
    // For the pacing thread: computes the next step on the owner thread; false when the owner
    // no longer answers this thread (it is being ended).
    bool RequestNextStep(TKWPlaybackStepInfo& AInfo, const TPlaybackThread* ASender);
    // On the owner thread.
    TKWPlaybackStepInfo GetNextStep();
    // Hands a new playback time to the owner thread and waits until it has been taken over; a
    // time beyond the loop end becomes the loop start. From a pacing thread, ASender is that
    // thread: a thread being ended is not listened to.
    void ShowPlaybackTime(TUTCTime ATime, bool AAdvance, const TPlaybackThread* ASender = nullptr);
    // The loop settings as they are now (any thread).
    TLoopData LoopData();
    bool HasAudioSources() { return FAudioCount.load() > 0; }
    // Export: loads ALength milliseconds from the last loaded time; no pacing while FExport is set.
    void PreloadFor(uint32_t ALength);
    void SetExport(TKWPlaybackExport* AExport) { FExport.store(AExport); }
    TKWPlaybackExport* GetExport() { return FExport.load(); }
    void SetIsDetectorExporting(bool AValue) { FIsDetectorExporting = AValue; }
    bool IsDetectorExporting() const { return FIsDetectorExporting; }
    TKWEventList& EventList() { return FEventList; }
    void LocateAll(bool ALocateForDisabledDevices, bool AClearDisabledDevices, TUTCTime ATime);
    void StopPlaying(TStopReason AReason, bool AWaitForThread);
    // The site item of a site, or nil.
    TKWPlaybackSiteItem* GetSiteItem(const TGUID& ASiteID);
    // The site items in order of making.
    std::vector<TKWPlaybackSiteItem*> SiteItems();
    TUTCTime LastLoadedTime();
    TUTCTime NextReloadTime();
    TUTCTime LastFrameTime();
    TKWPlayingState StateBeforeStop() { return FStateBeforeStop; }
    bool PlaybackThreadRunning() { return FThread != nullptr; }
    // Stops delivering from the pacing thread and re-bases its clock (loop wrap, speed changes).
    void ResetThreadReference();

    // --- IKWPlaybackServerOwner ---
    TKWPlayingMode GetPlayingMode() override { return FPlaying.load(); }
    TUTCTime GetPlaybackTime() override { return GetTime(); }
    IKWConnectionManagerPtr GetConnectionManager() override { return FConnectionManager; }
    double GetHighSpeedPlaybackKeyDistance() override { return FHighSpeedPlaybackKeyDistance; }
    int32_t GetKeyGroupsInCache() override { return FKeyGroupsInCache; }
    IKWAudioPlayerPtr GetAudioPlayer() override { return FAudioPlayer; }
    TUTCTime GetLastLoadedTime() override { return LastLoadedTime(); }
    bool IsDestroying() override { return FDestroying.load(); }
    void ClearAllCaches() override;
    void NotifyServerConnectionChanged() override;
    void TryStartPlaybackThread() override;
    void UpdateLastFrameTime(TUTCTime ATime) override;
    void AddSubdeviceAsync(const IKWSessionPtr& ASession, const TGUID& ASiteID, const std::string& AServerName,
                           bool ANeedLocate, const std::string& ACategory, const TGUID& ASubDeviceID,
                           const TGUID& AServerID) override;
    void RemoveSubdeviceAsync(const IKWSessionPtr& ASession, const TGUID& ASiteID, const TGUID& AServerID,
                              const TGUID& ASubDeviceID) override;
    void QueueSessionCreate(const TGUID& ASiteID, const TGUID& AServerID, uint32_t AWaitMs) override;
    bool IsSubdeviceSettled(const TGUID& ASubDeviceID) override;
    void DispatchHelperResults() override;
    void ShowMessage(const std::string& AText) override;
    void CheckDisconnected(bool AShowMessage) override;

    // The helper thread's finished groups, handed over (any thread).
    class TSubdeviceGroup;
    void AddFinishedHelperGroup(std::unique_ptr<TSubdeviceGroup> AGroup);
    TPlaybackHelperThread& HelperThread() { return *FHelperThread; }
    // For the helper thread: opens the lost session of a server again; false when that failed
    // and is worth another try.
    virtual bool RecreateSession(const TGUID& ASiteID, const TGUID& AServerID);
    // Every site item reported its sessions lost.
    bool Disconnected() const { return FDisconnected; }

protected:
    void Dispatch(TMessage& AMessage) override;

private:
    void StartPlaying(TKWPlayingMode ADirection, bool AKillDelayedResume);
    void SetPlayingMode(TKWPlayingMode AMode);
    // What the export loop reaches of this manager.
    TKWPlaybackManagerExportHost ExportHost();
    void StartDelayedResume();
    void StopDelayedResume();
    void StartPreload();
    void ReloadStep();
    void LoadUntil(TUTCTime ALoadTime);
    void AdvanceTime(bool AAdvance);
    void PlaybackThreadEnded(uint8_t AState);
    void Jump(TUTCTime ATime);
    bool CheckDisconnectedAndStop(bool AStop);
    bool SubscribeSubdevice(const std::string& ACategory, const std::string& ADeviceClass, bool AAddAsync,
                            TKWPlaybackStreamReadEvent AOnRead, const TGUID& ASubDeviceID, const TGUID& ASiteID);
    void UnsubscribeSubdevice(const TGUID& ASiteID, const TGUID& ASubDeviceID, bool ARemoveAsync);
    void ApplyHelperGroups();
    // Ends the pacing thread; it is waited for unless the owner thread is inside one of that
    // thread's sent messages (then it is waited for later).
    void EndThread(bool AWaitForThread);
    // From another thread: runs AProc on the owner thread, waits, raises what it raised, and
    // answers true; on the owner thread answers false (the caller goes on itself).
    bool CallOnOwner(const std::function<void()>& AProc);
    // A group is queued, being sent or waiting to be applied.
    bool HelperWorkPending();
    // The message comes from the running pacing thread.
    bool FromCurrentThread(LPARAM ASender);
    // A thread that ended its run by itself posted AMsg.
    bool IsEndedThreadMessage();
    void ForEachSite(const std::function<void(TKWPlaybackSiteItem&)>& AAction);
    bool CameraKnown(const TGUID& ASiteID, const TGUID& ACameraID);
    void DoStep(bool AForward);
    // Steps and locates: stop (keeping a delayed resume that is still due), answer whether it
    // was playing; resume afterwards, at once or after the delay.
    bool PauseForMove();
    void ResumeAfterMove();
    template <class F>
    void MoveAndResume(F&& AMove);
    // The shared pause-modify-resume of subscription changes.
    template <class F>
    void PauseModifyResume(F&& AChange);

    IKWConnectionManagerPtr FConnectionManager;
    std::mutex FLock;  // the playback time and the schedule times
    TUTCTime FTime = 0;
    std::recursive_mutex FSitesLock;
    std::vector<std::pair<TGUID, std::unique_ptr<TKWPlaybackSiteItem>>> FSites;
    std::unique_ptr<TPlaybackThread> FThread;
    // Ended threads not waited for yet.
    std::vector<std::unique_ptr<TPlaybackThread>> FEndingThreads;
    // Depth of sent messages of a pacing thread being handled.
    int32_t FThreadMessageDepth = 0;
    std::atomic<TKWPlayingMode> FPlaying{pmStopped};
    std::map<TGUID, TKWPlaybackSiteItem*> FDevices;
    TUTCTime FSafeTime = 0;
    bool FPlayAudio;
    uint32_t FPreloadTime = 0;
    TKWPlayingMode FLastPlayDir = pmStopped;
    std::mutex FHelperItemsLock;
    std::vector<std::unique_ptr<TSubdeviceGroup>> FHelperItems;
    bool FDisconnected = false;
    std::unique_ptr<TPlaybackHelperThread> FHelperThread;
    TUTCTime FLastFrameTime = kMinUTCTime;
    bool FStopInProgress = false;
    TUTCTime FLastLoadedTime = 0;
    TUTCTime FNextReloadTime = 0;
    std::atomic<bool> FWaitPreadAtStop{true};
    TUTCTime FNextTimeLineTime = 0;
    std::mutex FCategoriesLock;
    std::map<TGUID, std::string> FDeviceCategories;
    std::atomic<int32_t> FBandwithLimitInbps{-1};
    bool FNeedToPreLoadatPlay = false;
    bool FIsDetectorExporting = false;
    std::atomic<bool> FShowConnectionErrors{true};
    std::atomic<bool> FLocateWithNoBandwidthLimit{false};
    std::atomic<bool> FEnableLocateOnAddSubdevice{true};
    std::atomic<int32_t> FHighSpeedPlaybackKeyDistance{0};
    std::atomic<bool> FDisableLocateOnTimeLineChange{false};
    std::atomic<bool> FIgnoreLocateImages{false};
    TKWPlayingState FStateBeforeStop;
    TLoopData FLoopData;
    int32_t FEventsInCache;
    int32_t FKeyGroupsInCache;
    TKWEventList FEventList;
    bool FDoNotUpdateEventList = false;
    bool FPlayingSignalSegments = false;
    bool FDelayedResumeAfterStep = false;
    bool FDelayedResumeTimerActive = false;
    std::atomic<int32_t> FAudioCount{0};
    IKWDirectSoundPtr FDirectSound;
    IKWAudioPlayerPtr FAudioPlayer;
    std::mutex FSpeedLock;
    double FSpeedMultipler = 0;
    double FServerSpeedMultipler = 0;
    std::atomic<TKWPlaybackExport*> FExport{nullptr};
    std::atomic<bool> FDestroying{false};
    bool FApplyingHelperGroups = false;
    // The queries that do not play (event lists, density, pictures, clip previews, log entries).
    std::unique_ptr<TKWPlaybackQueries> FQueries;
};
using TKWClientPlaybackManagerBasePtr = IPtr<TKWClientPlaybackManagerBase>;

}  // namespace kw

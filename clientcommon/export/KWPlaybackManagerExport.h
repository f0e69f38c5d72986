/*
 * Passes the export loop's calls on to a playback manager, mostly as one-line forwards. Calls that
 * work out a result or go to the site items one by one are defined out of line. The last loaded
 * time and the playing mode are set through stored procedures instead of a method call on the
 * manager. Apart from these and the reference the host keeps no state, so a value that is set and
 * read again comes from the manager.
 */
#pragma once
// The playback manager as the export loop sees it: the manager's export entry points run the
// loop over this host, which reaches the manager's site items and settings.

#include <functional>

#include "clientcommon/export/KWPlaybackExport.h"
#include "clientcommon/playback/KWClientPlaybackMgrBase.h"

namespace kw {

// One host serves one manager for its whole life: the reference member is bound at construction
// and rules out assignment. It owns nothing of the manager, and destroying the host undoes none of
// the settings made through it.
class TKWPlaybackManagerExportHost : public IKWPlaybackExportHost {
public:
    // The two operations the manager keeps to itself come as procedures.
    TKWPlaybackManagerExportHost(TKWClientPlaybackManagerBase& AManager,
                                 std::function<void(TUTCTime)> ASetLastLoadedTime,
                                 std::function<void(TKWPlayingMode)> ASetPlayingMode);

    IKWConnectionManagerPtr GetConnectionManager() override { return FManager.ConnectionManager(); }
    bool IsSiteAccessible(const TGUID& ASiteID) override;
    TUTCTime GetTime() override { return FManager.GetTime(); }
    void SetTime(TUTCTime ATime) override { FManager.SetTime(ATime); }
    TUTCTime GetLastLoadedTime() override { return FManager.LastLoadedTime(); }
    // The procedure made in ExportHost writes the manager's field while holding its lock, so the
    // loop must not call this with that std::mutex already held.
    void SetLastLoadedTime(TUTCTime ATime) override { FSetLastLoadedTime(ATime); }
    TUTCTime GetLastFrameTime() override { return FManager.LastFrameTime(); }
    void SetExport(TKWPlaybackExport* AExport) override { FManager.SetExport(AExport); }
    void SetIsDetectorExporting(bool AValue) override { FManager.SetIsDetectorExporting(AValue); }
    void SetIgnoreLocateImages(bool AValue) override { FManager.SetIgnoreLocateImages(AValue); }
    void SetBandwithLimitInKB(int32_t AValue) override { FManager.SetBandwithLimitInKB(AValue); }
    void SetEnableLocateOnAddSubdevice(bool AValue) override { FManager.SetEnableLocateOnAddSubdevice(AValue); }

    bool SubscribeCameraVideoStream(const TGUID& ASiteID, const TGUID& ACameraID,
                                    TKWPlaybackStreamReadEvent AOnRead) override;
    void UnSubscribeCameraVideoStream(const TGUID& ASiteID, const TGUID& ACameraID) override {
        // The last argument is fixed to false, so the loop cannot choose it through this
        // interface.
        FManager.UnSubscribeCameraVideoStream(ASiteID, ACameraID, false);
    }
    bool SubscribeDetector(const TGUID& ASiteID, const TGUID& ADetectorID, const std::string& ADisplayName) override;
    void UnSubscribeDetector(const TGUID& ASiteID, const TGUID& ADetectorID) override {
        FManager.UnSubscribeDetector(ASiteID, ADetectorID);
    }
    bool SubscribeAudioSource(const TGUID& ASiteID, const TGUID& AAudioSourceID,
                              TKWPlaybackStreamReadEvent AOnRead) override;
    void UnSubscribeAudioSource(const TGUID& ASiteID, const TGUID& AAudioSourceID) override {
        FManager.UnSubscribeAudioSource(ASiteID, AAudioSourceID);
    }
    void SetNonAudioDevicesEnabled(bool AEnabled) override;
    void SetMotionInfo(const TGUID& ACameraID, const TGUID& ASiteID, const TGUID& AMotionInfoID, bool AState) override {
        // Here too the trailing flag is fixed to false and hidden from the loop.
        FManager.SetMotionInfo(ACameraID, ASiteID, AMotionInfoID, AState, false);
    }

    void LocateAll(bool ALocateForDisabledDevices, bool AClearDisabledDevices, TUTCTime ATime) override {
        // The time comes last here but first in LocateSites; the two flags keep the same order in
        // both.
        FManager.LocateAll(ALocateForDisabledDevices, AClearDisabledDevices, ATime);
    }
    void StepForward() override { FManager.StepForward(); }
    void ClearAllCaches() override { FManager.ClearAllCaches(); }
    // A negative length counts as 0. Converted to uint32_t as it is, -1 would become 4294967295
    // and ask for a huge preload.
    void PreloadFor(TUTCTime ALength) override { FManager.PreloadFor(uint32_t(ALength < 0 ? 0 : ALength)); }
    void SetHighSpeedPlaybackKeyDistance(int32_t ASeconds) override { FManager.SetHighSpeedPlaybackKeyDistance(ASeconds); }
    void RestoreHighSpeedPlaybackKeyDistance() override { FManager.RestoreHighSpeedPlaybackKeyDistance(); }
    // Reaches the manager's SetPlayingMode through a lambda that is created inside the manager.
    void SetPlayingMode(TKWPlayingMode AMode) override { FSetPlayingMode(AMode); }
    void SetSpeedMultipler(bool ANotify, double ASpeed) override { FManager.SetSpeedMultipler(ANotify, ASpeed); }
    // With AStop true the manager's own CheckDisconnected runs too, once the sites all report a
    // lost connection; with false the sites alone are asked.
    bool CheckDisconnected(bool AStop) override;
    TUTCTime GetNextEventTime(TNoMoreData& ANoMore) override;
    TUTCTime GetNextTimeAfterReload() override;
    // Includes AFrom and leaves out ABefore, so ranges that meet do not return an event twice.
    std::vector<IKWEventPtr> GetEvents(TUTCTime AFrom, TUTCTime ABefore) override;

    void PlayForwardAll(TUTCTime ATime) override;
    void StopAll(TUTCTime ATime) override;
    void LocateSites(TUTCTime ATime, bool ALocateForDisabledDevices, bool AClearDisabledDevices) override;
    void CollectPreloadEventHandles(std::vector<TWinEvent*>& AHandles) override;
    void UpdateChannelImagesAll(TKWNearestType ANearestType, TUTCTime ATime, TKWCheckCacheMode AMode) override;
    void ShowNearestCamerasAll(TUTCTime ATime, TKWNearestType ANearestType, TKWUpDateType ASource,
                               bool AShowImageOnScreen, bool AForceShowAllImage) override;

    void LogVideoExportStarted(const std::vector<std::string>& ANames, TUTCTime AStartTime) override {
        FManager.LogVideoExportStarted(ANames, AStartTime);
    }
    void LogVideoExportCancelled(const std::vector<std::string>& ANames, TUTCTime AStartTime) override {
        FManager.LogVideoExportCancelled(ANames, AStartTime);
    }
    void LogVideoExported(const std::vector<std::string>& ANames, TUTCTime AStartTime, TUTCTime AEndTime) override {
        FManager.LogVideoExported(ANames, AStartTime, AEndTime);
    }

private:
    // Not owned; it has to outlive the host.
    TKWClientPlaybackManagerBase& FManager;
    // Must hold a callable, since it is called unchecked. The lambda from ExportHost captures the
    // manager's this pointer, so it is bound to the same lifetime as FManager.
    std::function<void(TUTCTime)> FSetLastLoadedTime;
    std::function<void(TKWPlayingMode)> FSetPlayingMode;
};

}  // namespace kw

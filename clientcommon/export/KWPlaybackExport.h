#pragma once
// Export through playback: a playback manager used for nothing else walks a time range from one
// recorded item to the next as fast as the exporters write (no pacing), loading one minute ahead
// and waiting until the servers have sent it. Per exporter a TKWPlaybackExport sits between the
// items' deliveries and the exporter; a cancellation token ends the run from any thread; the
// caller hears states, progress and the end through its GUI controller.
//
// The loop reaches the playback manager through IKWPlaybackExportHost: the manager's export
// entry points hand themselves to KWExportVideo and KWExportCameraVideo.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clientcommon/export/KWVideoExporterBase.h"
#include "clientcommon/playback/KWPlaybackCommon.h"
#include "platform/WinSync.h"

namespace kw {

class IKWClientExportCancellation : public virtual IInterface {
public:
    KW_IID("{345C9D51-5766-4BE4-9B34-447759F53EE9}");
    virtual bool IsCancelled() = 0;
    // Signalled once cancelled (manual reset).
    virtual TWinEvent& GetCancelledEvent() = 0;
    virtual void Cancel() = 0;
};
using IKWClientExportCancellationPtr = IPtr<IKWClientExportCancellation>;

class TKWClientExportCancellation : public TKWInterfacedObject, public IKWClientExportCancellation {
    KW_INTERFACES(TKWInterfacedObject, IKWClientExportCancellation)
public:
    bool IsCancelled() override { return FCancelled.load(); }
    TWinEvent& GetCancelledEvent() override { return FCancelledEvent; }
    // Any thread.
    void Cancel() override;

private:
    std::atomic<bool> FCancelled{false};
    TWinEvent FCancelledEvent{true, false};
};

// The export's state codes.
enum TKWExportState : int32_t {
    esExportStarted = 0,
    esExportEnded = 1,      // with the last run's result
    esExportCancelled = 2,
    esSourceStarted = 3,    // with the source's number (from 1) and the number of sources
    esSourceFinished = 4,
    esSubscribeBegin = 5,
    esSubscribeEnd = 6,
    esPreloadWaitBegin = 7,
    esPreloadWaitEnd = 8,
};

class IKWClientExportGUIController : public virtual IInterface {
public:
    KW_IID("{221A8611-E7B5-4B9B-B565-253BCA44DA60}");
    virtual void ExportStateChanged(int32_t AState, TKWExportResult AResult, int32_t AValue1, int32_t AValue2) = 0;
    // ABitmap: the preview picture, or nil.
    virtual void ExportProgressChanged(const TGUID& ASourceSubDeviceID, const void* ABitmap, TUTCTime ATime,
                                       float APercent) = 0;
    virtual void ExportFinished(bool ACancelled, bool AAudioOnly, const std::string& AFileName) = 0;
};
using IKWClientExportGUIControllerPtr = IPtr<IKWClientExportGUIController>;

// For a caller that wants the frames instead of a file.
class IKWClientExportCallback : public virtual IInterface {
public:
    KW_IID("{603DAB19-E3A8-4542-9630-A8962DA6DB73}");
    virtual void OnExportFrame(const IKWVideoFramePtr& AVideoFrame) = 0;
    virtual void OnExportDataEnd() = 0;
};
using IKWClientExportCallbackPtr = IPtr<IKWClientExportCallback>;

// One exporter's run: what reaches the exporter of the deliveries.
class TKWPlaybackExport {
public:
    TKWPlaybackExport(TKWVideoExporterBase* AVideoExporter, bool AAudioOnly, TUTCTime AEndExport,
                      IKWClientExportGUIControllerPtr AGUIController, IKWClientExportCallbackPtr ACallback,
                      IKWClientExportCancellationPtr ACancellation);

    void Cancel();
    // Raises "Fail to export the video." once the exporter refused the first frame.
    void TestValid();
    bool Cancelled();

    void ProcessFrame(const IKWVideoFramePtr& AFrame, const IKWVideoFramePtr& AKeyFrame, TUTCTime ARefTime,
                      bool ACheckTime);
    void ProcessAudio(const TGUID& AAudioSourceID, const IKWAudioFramesPtr& AFrame);
    void UpDateGUI(TUTCTime ATime, const TGUID& ATargetSubDeviceID);
    // At most one preview frame a second.
    void UpdatePreviewFlag();

    TKWVideoExporterBase* VideoExporter() const { return FVideoExporter; }
    const IKWClientExportGUIControllerPtr& GUIController() const { return FGUIController; }
    const IKWClientExportCallbackPtr& Callback() const { return FCallback; }
    const IKWClientExportCancellationPtr& Cancellation() const { return FCancellation; }
    TUTCTime EndExport() const { return FEndExport; }
    bool AudioOnly() const { return FAudioOnly; }
    TUTCTime LastExportedImage() const { return FLastExportedImage; }
    void SetLastExportedImage(TUTCTime AValue) { FLastExportedImage = AValue; }

private:
    bool FFirst = true;
    IKWClientExportCallbackPtr FCallback;
    bool FAudioOnly = false;
    IKWClientExportCancellationPtr FCancellation;
    TUTCTime FEndExport = 0;
    bool FInitFailed = false;
    float FPrevProgress = 0;
    TUTCTime FTimeToExport = 0;
    int64_t FLastFrameTick = 0;
    TKWVideoExporterBase* FVideoExporter = nullptr;
    IKWClientExportGUIControllerPtr FGUIController;
    TUTCTime FLastExportedImage = 0;
    bool FThisIsPreviewFrame = false;
};

// What the export loop asks of the playback manager that runs it. The "All" operations go to
// every site item of the manager.
class IKWPlaybackExportHost {
public:
    virtual ~IKWPlaybackExportHost() = default;

    virtual IKWConnectionManagerPtr GetConnectionManager() = 0;
    // The site has a connection: its sub-devices can be subscribed.
    virtual bool IsSiteAccessible(const TGUID& ASiteID) = 0;
    virtual TUTCTime GetTime() = 0;
    virtual void SetTime(TUTCTime ATime) = 0;
    virtual TUTCTime GetLastLoadedTime() = 0;
    virtual void SetLastLoadedTime(TUTCTime ATime) = 0;
    virtual TUTCTime GetLastFrameTime() = 0;
    // The running export (nil once it ended): while set, no playback thread starts and
    // IsExportInProgress answers True.
    virtual void SetExport(TKWPlaybackExport* AExport) = 0;
    virtual void SetIsDetectorExporting(bool AValue) = 0;
    virtual void SetIgnoreLocateImages(bool AValue) = 0;
    virtual void SetBandwithLimitInKB(int32_t AValue) = 0;
    virtual void SetEnableLocateOnAddSubdevice(bool AValue) = 0;

    virtual bool SubscribeCameraVideoStream(const TGUID& ASiteID, const TGUID& ACameraID,
                                            TKWPlaybackStreamReadEvent AOnRead) = 0;
    virtual void UnSubscribeCameraVideoStream(const TGUID& ASiteID, const TGUID& ACameraID) = 0;
    virtual bool SubscribeDetector(const TGUID& ASiteID, const TGUID& ADetectorID, const std::string& ADisplayName) = 0;
    virtual void UnSubscribeDetector(const TGUID& ASiteID, const TGUID& ADetectorID) = 0;
    virtual bool SubscribeAudioSource(const TGUID& ASiteID, const TGUID& AAudioSourceID,
                                      TKWPlaybackStreamReadEvent AOnRead) = 0;
    virtual void UnSubscribeAudioSource(const TGUID& ASiteID, const TGUID& AAudioSourceID) = 0;
    // Enables or disables, without clearing caches, every sub-device that is no audio source.
    virtual void SetNonAudioDevicesEnabled(bool AEnabled) = 0;
    virtual void SetMotionInfo(const TGUID& ACameraID, const TGUID& ASiteID, const TGUID& AMotionInfoID, bool AState) = 0;

    virtual void LocateAll(bool ALocateForDisabledDevices, bool AClearDisabledDevices, TUTCTime ATime) = 0;
    virtual void StepForward() = 0;
    virtual void ClearAllCaches() = 0;
    // Asks the servers to load ALength ms beyond the last loaded time (which moves on by it).
    virtual void PreloadFor(TUTCTime ALength) = 0;
    virtual void SetHighSpeedPlaybackKeyDistance(int32_t ASeconds) = 0;
    virtual void RestoreHighSpeedPlaybackKeyDistance() = 0;
    virtual void SetPlayingMode(TKWPlayingMode AMode) = 0;
    virtual void SetSpeedMultipler(bool ANotify, double ASpeed) = 0;
    // True when every site is left without a session.
    virtual bool CheckDisconnected(bool AStop) = 0;
    // The earliest next event time over the site items, with their merged end-of-data state.
    virtual TUTCTime GetNextEventTime(TNoMoreData& ANoMore) = 0;
    // The earliest valid next time after a reload over the site items.
    virtual TUTCTime GetNextTimeAfterReload() = 0;
    virtual std::vector<IKWEventPtr> GetEvents(TUTCTime AFrom, TUTCTime ABefore) = 0;

    virtual void PlayForwardAll(TUTCTime ATime) = 0;
    virtual void StopAll(TUTCTime ATime) = 0;
    virtual void LocateSites(TUTCTime ATime, bool ALocateForDisabledDevices, bool AClearDisabledDevices) = 0;
    virtual void CollectPreloadEventHandles(std::vector<TWinEvent*>& AHandles) = 0;
    virtual void UpdateChannelImagesAll(TKWNearestType ANearestType, TUTCTime ATime, TKWCheckCacheMode AMode) = 0;
    virtual void ShowNearestCamerasAll(TUTCTime ATime, TKWNearestType ANearestType, TKWUpDateType ASource,
                                       bool AShowImageOnScreen, bool AForceShowAllImage) = 0;

    // Event-log entries of the servers.
    virtual void LogVideoExportStarted(const std::vector<std::string>& ANames, TUTCTime AStartTime) = 0;
    virtual void LogVideoExportCancelled(const std::vector<std::string>& ANames, TUTCTime AStartTime) = 0;
    virtual void LogVideoExported(const std::vector<std::string>& ANames, TUTCTime AStartTime, TUTCTime AEndTime) = 0;
};

// The device classes whose built-in motion informations an export switches.
bool ExportSwitchesTracking(const std::string& ADeviceClass);
bool ExportSwitchesRecording(const std::string& ADeviceClass);
bool ExportSwitchesOSD(const std::string& ADeviceClass);
// The motion information switched on request (bit 0 of the flags).
extern const TGUID KWExportExtraMotionInfoID;  // {8817FD21-27C8-4F0A-A643-01C55BD9060F}

// The index file of a split export over several sources.
void WriteExportIndexFile(const std::string& AFileName, TUTCTime AStartTime, TUTCTime AEndTime,
                          const std::vector<std::string>& AFiles);

// Runs the exporters one after the other over the host (the caller's thread owns the host's and
// the exporters' windows). The result is the last run's. A cancelled run drops the file it was
// writing; the files finished before stay.
TKWExportResult KWExportVideo(IKWPlaybackExportHost& AHost, const std::vector<TKWVideoExporterBase*>& AExporters,
                              const TKWExportSubDeviceDataArray& ADetectors, TUTCTime AStartTime, TUTCTime AEndTime,
                              uint8_t AMotionInfoFlags, const std::string& AFileName,
                              const IKWClientExportGUIControllerPtr& AGUIController,
                              const IKWClientExportCallbackPtr& ACallback, bool ASkipGaps,
                              const IKWClientExportCancellationPtr& ACancellation, bool ALogEvents);

// Hands every recorded frame of the camera from AStartTime on to ACallback (no file written).
TKWExportResult KWExportCameraVideo(IKWPlaybackExportHost& AHost, const TGUID& ACameraID, const TGUID& ASiteID,
                                    TUTCTime AStartTime, const IKWClientExportCallbackPtr& ACallback,
                                    const IKWClientExportGUIControllerPtr& AGUIController, bool ASkipGaps,
                                    const IKWClientExportCancellationPtr& ACancellation, bool ALogEvents);

}  // namespace kw

/*
 * Plays a recorded time range through a playback host and feeds the resulting video frames, audio
 * and detector events to one or more exporters that write the files. KWExportVideo handles the
 * exporters one after another with a single TExportRun, which subscribes the sources, locates the
 * start and then moves the host clock from event to event. The host answers through the subscribed
 * callbacks, which pass the data to the current TKWPlaybackExport; that object filters frames by
 * time, starts the exporter on the first one and throttles progress reports. When an exporter
 * reaches its file limit, the loop returns, a new TKWPlaybackExport is made for the next file and
 * the run continues behind the last position. Clean-up has a fixed order: close or discard the
 * file, stop playing, switch the motion informations off, unsubscribe, and only then free the
 * export object the callbacks use.
 */
#include "clientcommon/export/KWPlaybackExport.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/KWDebugOutput.h"
#include "common/KWMeters.h"
#include "platform/Format.h"
#include "platform/MainThread.h"
#include "platform/WinDebug.h"

namespace kw {

const TGUID KWExportExtraMotionInfoID = KW_GUID("{8817FD21-27C8-4F0A-A643-01C55BD9060F}");

// The flag is stored before the event is set, so a thread woken by the event already finds the
// cancellation when it asks for it.
void TKWClientExportCancellation::Cancel() {
    FCancelled.store(true);
    FCancelledEvent.SetEvent();
}

// ---- TKWPlaybackExport ---------------------------------------------------------------------

TKWPlaybackExport::TKWPlaybackExport(TKWVideoExporterBase* AVideoExporter, bool AAudioOnly, TUTCTime AEndExport,
                                     IKWClientExportGUIControllerPtr AGUIController,
                                     IKWClientExportCallbackPtr ACallback, IKWClientExportCancellationPtr ACancellation)
    : FCallback(std::move(ACallback)),
      FAudioOnly(AAudioOnly),
      FCancellation(std::move(ACancellation)),
      FEndExport(AEndExport),
      FTimeToExport(AVideoExporter ? AVideoExporter->Options().ExportEnd - AVideoExporter->Options().ExportStart : 0),
      FVideoExporter(AVideoExporter),
      FGUIController(std::move(AGUIController)) {}

void TKWPlaybackExport::Cancel() {
    if (FCancellation) FCancellation->Cancel();
}

// Without a token the export cannot be cancelled and this stays false.
bool TKWPlaybackExport::Cancelled() { return FCancellation && FCancellation->IsCancelled(); }

// The exporter is initialised inside a frame callback, where a failure is only remembered in
// FInitFailed. Run and Loop call this to turn it into an exception, which they catch and return as
// erCreateStreamError.
void TKWPlaybackExport::TestValid() {
    if (FInitFailed) throw Exception("Fail to export the video.");
}

// The first accepted frame goes to Initalize and not to AddFrame; on erOk its time counts as
// exported. Any other result than erOk and erFail leaves FFirst set, so the next frame starts the
// exporter instead. After erFail no frame is added any more.
void TKWPlaybackExport::ProcessFrame(const IKWVideoFramePtr& AFrame, const IKWVideoFramePtr& AKeyFrame,
                                     TUTCTime ARefTime, bool ACheckTime) {
    if (!AFrame || !FVideoExporter) return;
    const TUTCTime t = AFrame->GetImageTime();
    const auto& o = FVideoExporter->Options();
    // Both ends of the range are included: a frame exactly at ExportStart or ExportEnd is
    // exported.
    if (ACheckTime && (t < o.ExportStart || t > o.ExportEnd)) return;
    // Frames may come again (a cache delivered twice): older ones are dropped, equal ones pass.
    if (FLastExportedImage != 0 && t < FLastExportedImage) return;
    if (FFirst) {
        switch (FVideoExporter->Initalize(AFrame, AKeyFrame)) {
            case erOk:
                FFirst = false;
                FInitFailed = false;
                FLastExportedImage = t;
                break;
            case erFail:
                FFirst = false;
                FInitFailed = true;
                break;
            default: break;  // the next frame tries again
        }
        return;
    }
    UpdatePreviewFlag();
    if (FInitFailed) return;
    FVideoExporter->AddFrame(AFrame, AKeyFrame, ARefTime, FThisIsPreviewFrame);
    FLastExportedImage = t;
}

void TKWPlaybackExport::ProcessAudio(const TGUID& AAudioSourceID, const IKWAudioFramesPtr& AFrame) {
    if (!FVideoExporter) return;
    FVideoExporter->AddAudioFrame(AAudioSourceID, AFrame);
    // An audio-only export may see no video frame that would refresh the flag, and UpDateGUI
    // reports nothing while it is false.
    if (FAudioOnly) UpdatePreviewFlag();
}

// Raises the flag when more than 1000 ms have passed since it was last raised. With FLastFrameTick
// at 5000, a call at 6000 gives false and one at 6001 gives true and moves the tick. Calls that
// give false leave the tick alone, otherwise a fast frame sequence would never reach the limit.
void TKWPlaybackExport::UpdatePreviewFlag() {
    const int64_t now = int64_t(TKWTickCount64::GetTickCount64());
    FThisIsPreviewFrame = now - FLastFrameTick > 1000;
    if (FThisIsPreviewFrame) FLastFrameTick = now;
}

// Reports progress in steps of at least one percent. It counts from GUIExportStart, not
// ExportStart, because NextFile moves ExportStart and the display would fall back at each new
// file. For a range of 0 to 200000, time 50000 gives 25 percent, and the next report comes at
// 52000 or later.
void TKWPlaybackExport::UpDateGUI(TUTCTime ATime, const TGUID& ATargetSubDeviceID) {
    if (!FGUIController || !FThisIsPreviewFrame || !FVideoExporter) return;
    const auto& o = FVideoExporter->Options();
    // An empty range would divide by zero below.
    if (o.ExportEnd == o.GUIExportStart) return;
    const float p = float(double(ATime - o.GUIExportStart) / double(o.ExportEnd - o.GUIExportStart) * 100.0);
    if (p - FPrevProgress >= 1) {
        FPrevProgress = p;
        FGUIController->ExportProgressChanged(ATargetSubDeviceID, FVideoExporter->LastBitmap(), ATime, p);
    }
}

// ---- Motion informations -------------------------------------------------------------------

namespace {
bool OneOf(const std::string& AValue, std::initializer_list<const char*> AList) {
    return std::any_of(AList.begin(), AList.end(), [&](const char* s) { return AValue == s; });
}
}  // namespace

// The device classes are compared exactly, including upper and lower case. A class that is not
// listed gets no switch for that kind of information.
bool ExportSwitchesTracking(const std::string& C) { return OneOf(C, {"Bralvino", "Quillon"}); }
bool ExportSwitchesRecording(const std::string& C) {
    return OneOf(C, {"Bralvino", "Quillon", "Onvif", "RTSP", "MJpegOverHttpStream", "Samsung"});
}
bool ExportSwitchesOSD(const std::string& C) { return OneOf(C, {"Bralvino", "Quillon", "Onvif", "RTSP", "Samsung"}); }

namespace {

// Called with true before a file is exported and with false in the clean-up. Exceptions derived
// from std::exception end here with a debug line, so a host that refuses a switch neither stops
// the export nor interrupts the rest of the clean-up; the switches after the failing one are then
// not made.
void SwitchMotionInfos(IKWPlaybackExportHost& AHost, TKWVideoExporterBase& AExporter, uint8_t AFlags, bool AState) {
    try {
        const IKWCameraPtr& camera = AExporter.Camera();
        if (!camera || !AExporter.AlarmMgr()) return;
        const TGUID cameraID = camera->GetCameraID(), siteID = AExporter.GetSourceSiteID();
        // Detectors of the class AlarmDetectorLPR are switched under the common
        // KWPlateReaderDetectorID, others under their own item ID.
        for (const auto& det : AExporter.AlarmMgr()->GetDetectorsByCameraID(cameraID))
            AHost.SetMotionInfo(cameraID, siteID,
                                det->GetDetectorClass() == "AlarmDetectorLPR" ? KWPlateReaderDetectorID : det->GetItemID(),
                                AState);
        const std::string deviceClass = camera->GetDeviceClass();
        if (ExportSwitchesTracking(deviceClass)) {
            AHost.SetMotionInfo(cameraID, siteID, KWTrackingDetectorID, AState);
            AHost.SetMotionInfo(cameraID, siteID, KWMonitoringDetectorID, AState);
        }
        if (ExportSwitchesRecording(deviceClass)) AHost.SetMotionInfo(cameraID, siteID, KWRecordingDetectorID, AState);
        if (ExportSwitchesOSD(deviceClass)) AHost.SetMotionInfo(cameraID, siteID, KWOSDDetectorID, AState);
        if (AFlags & 1) AHost.SetMotionInfo(cameraID, siteID, KWExportExtraMotionInfoID, AState);
    } catch (const std::exception& e) {
        DebugPrint(std::string("Export: switching the motion informations failed: ") + e.what());
    }
}

// Decides both whether Run switches the motion informations on and whether the clean-up switches
// them off, so the answer must not change while an exporter is being worked on.
bool KeepsAnalytics(TKWVideoExporterBase& AExporter) {
    return AExporter.TargetCodecIsKW() || AExporter.Options().ExportType == etZKC;
}

bool IsAudioType(TKWExportType AType) { return AType == etMPA || AType == etWAV; }

// An event-log entry that cannot be made does not stop the export.
void LogEntry(const char* AWhat, const std::function<void()>& AProc) {
    try {
        AProc();
    } catch (const std::exception& e) {
        DebugPrint(std::string("Export: the event-log entry ") + AWhat + " failed: " + e.what());
    }
}

// One export: the state shared by the loop and the read events.
class TExportRun {
public:
    TExportRun(IKWPlaybackExportHost& AHost, const TKWExportSubDeviceDataArray& ADetectors, uint8_t AFlags,
               IKWClientExportGUIControllerPtr AGUI, IKWClientExportCallbackPtr ACallback, bool ASkipGaps,
               IKWClientExportCancellationPtr ACancellation)
        : FHost(AHost),
          FDetectors(ADetectors),
          FFlags(AFlags),
          FGUI(std::move(AGUI)),
          FCallback(std::move(ACallback)),
          FSkipGaps(ASkipGaps),
          FCancellation(std::move(ACancellation)) {}

    void State(int32_t AState, TKWExportResult AResult = erOk, int32_t A = 0, int32_t B = 0) {
        if (FGUI) FGUI->ExportStateChanged(AState, AResult, A, B);
    }
    void Progress(TKWVideoExporterBase& E, TUTCTime ATime, float APercent) {
        if (FGUI) FGUI->ExportProgressChanged(E.GetSourceSubDeviceID(), nullptr, ATime, APercent);
    }

    // Makes the export object for one file. AKeepLastExported is the time of the last image of the
    // previous file, so that frames older than it are still dropped; 0 means there is none and
    // turns that test off.
    void NewExport(TKWVideoExporterBase& E, bool AAudioOnly, TUTCTime AKeepLastExported) {
        FExport = std::make_unique<TKWPlaybackExport>(&E, AAudioOnly, E.Options().ExportEnd, FGUI, FCallback,
                                                      FCancellation);
        FExport->SetLastExportedImage(AKeepLastExported);
        FHost.SetExport(FExport.get());
    }
    // The host holds a plain pointer to the object, so it is taken back before the object is
    // destroyed.
    void FreeExport() {
        FHost.SetExport(nullptr);
        FExport.reset();
    }
    // After FreeExport the token is asked directly, so the answer is the same with and without an
    // export object.
    bool Cancelled() { return FExport ? FExport->Cancelled() : (FCancellation && FCancellation->IsCancelled()); }

    bool Subscribe(TKWVideoExporterBase& E);
    void Unsubscribe(TKWVideoExporterBase& E);
    TKWExportResult Run(TKWVideoExporterBase& E);
    void NextFile(TKWVideoExporterBase& E, bool AAudioOnly);
    void StopExportPlaying();
    void SwitchMotion(TKWVideoExporterBase& E, bool AState) { SwitchMotionInfos(FHost, E, FFlags, AState); }

    std::unique_ptr<TKWPlaybackExport> FExport;
    bool FIsDetectorExporting = false;

private:
    void Preload(TKWVideoExporterBase& E);
    void WaitForPreload();
    void StartExportPlaying(TKWVideoExporterBase& E);
    void LocateForExport(TUTCTime T);
    TKWExportResult Loop(TKWVideoExporterBase& E);

    IKWPlaybackExportHost& FHost;
    // Only a reference is kept: the caller's array must live as long as the run.
    const TKWExportSubDeviceDataArray& FDetectors;
    uint8_t FFlags;
    IKWClientExportGUIControllerPtr FGUI;
    IKWClientExportCallbackPtr FCallback;
    bool FSkipGaps;
    IKWClientExportCancellationPtr FCancellation;
    // Where the newest preload piece begins. Once the clock passes it, Loop orders the following
    // piece.
    TUTCTime FPreloadStart = 0;
    // (site, sub-device) of what was subscribed, to be taken back.
    std::vector<std::pair<TGUID, TGUID>> FSubscribedDetectors, FSubscribedAudios;
    TGUID FSubscribedSite, FSubscribedCamera;
    bool FCameraSubscribed = false;
};

// Subscribes camera, detectors and audio sources, and records each success for Unsubscribe. The
// callbacks capture this and read FExport anew on each call, so after NextFile the data reaches
// the new object without subscribing again. The run must therefore not be destroyed while
// subscriptions are active.
bool TExportRun::Subscribe(TKWVideoExporterBase& E) {
    const TGUID siteID = E.GetSourceSiteID();
    if (!FHost.IsSiteAccessible(siteID)) return false;
    if (!E.Camera() && E.AudioIDs().empty()) return false;
    if (E.Camera()) {
        FSubscribedSite = siteID;
        FSubscribedCamera = E.Camera()->GetCameraID();
        FCameraSubscribed = FHost.SubscribeCameraVideoStream(
            siteID, FSubscribedCamera, [this](const TGUID&, const TGUID&, const TKWPlaybackEvent& AEvent) {
                if (!FExport || !FExport->VideoExporter() || !AEvent.FrameValid || AEvent.Frame.NoData ||
                    !AEvent.Frame.VideoFrame)
                    return;
                // With a callback the frames go to it alone: the exporter is not initialised by
                // them, and the time range check of ProcessFrame does not apply.
                if (FExport->Callback()) FExport->Callback()->OnExportFrame(AEvent.Frame.VideoFrame);
                else FExport->ProcessFrame(AEvent.Frame.VideoFrame, AEvent.Frame.KeyFrame, FHost.GetTime(), true);
            });
    }
    if (!FDetectors.empty() && E.AlarmMgr()) {
        for (const auto& d : FDetectors) {
            // Detectors that the exporter's alarm manager does not know are passed over.
            if (!E.AlarmMgr()->GetDetector(d.SubDeviceID)) continue;
            if (FHost.SubscribeDetector(d.SiteID, d.SubDeviceID, d.DisplayName))
                FSubscribedDetectors.emplace_back(d.SiteID, d.SubDeviceID);
            FIsDetectorExporting = true;
            FHost.SetIsDetectorExporting(true);
        }
    }
    for (const auto& a : E.AudioIDs()) {
        // An audio source without a site of its own is taken from the site of the exporter.
        const TGUID id = a.SubDeviceID, site = a.SiteID == TGUID{} ? siteID : a.SiteID;
        if (FHost.SubscribeAudioSource(site, id,
                                       [this](const TGUID& ASubDeviceID, const TGUID&, const TKWPlaybackEvent& AEvent) {
                                           if (FExport && FExport->VideoExporter() && AEvent.AudioValid && AEvent.Audio)
                                               FExport->ProcessAudio(ASubDeviceID, AEvent.Audio);
                                       }))
            FSubscribedAudios.emplace_back(site, id);
    }
    return true;
}

// Takes back in reverse order what Subscribe recorded, also when Subscribe raised halfway. The
// lists and the camera flag are reset, so a second call finds nothing to do.
void TExportRun::Unsubscribe(TKWVideoExporterBase&) {
    for (auto it = FSubscribedAudios.rbegin(); it != FSubscribedAudios.rend(); ++it)
        FHost.UnSubscribeAudioSource(it->first, it->second);
    for (auto it = FSubscribedDetectors.rbegin(); it != FSubscribedDetectors.rend(); ++it)
        FHost.UnSubscribeDetector(it->first, it->second);
    if (FCameraSubscribed) FHost.UnSubscribeCameraVideoStream(FSubscribedSite, FSubscribedCamera);
    FSubscribedAudios.clear();
    FSubscribedDetectors.clear();
    FCameraSubscribed = false;
}

// Orders the next piece of data, at most 60000 ms and not beyond ExportEnd. With 30000 ms left,
// only these are requested and the log shows 0.5 min. FPreloadStart must be set from the loaded
// time read before PreloadFor.
void TExportRun::Preload(TKWVideoExporterBase& E) {
    const TUTCTime last = FHost.GetLastLoadedTime();
    const TUTCTime length = std::min<TUTCTime>(60000, E.Options().ExportEnd - last);
    FPreloadStart = last;
    FHost.PreloadFor(length);
    DebugPrint(Format("Preload = %f min", {double(length) / 60000.0}));
}

// Returns when all collected preload events have been signaled, or earlier on cancel or
// disconnect, so a return does not prove that the data is there. Callers test for both themselves.
void TExportRun::WaitForPreload() {
    State(esPreloadWaitBegin);
    std::vector<TWinEvent*> handles;
    FHost.CollectPreloadEventHandles(handles);
    if (!handles.empty()) {
        // A wait that wakes for the token, and for every message the thread must handle.
        TWinEvent never(true, false);
        // Without a token the wait still needs an event; nothing signals this one, so only
        // messages and the short timeout end the wait.
        TWinEvent& wake = FCancellation ? FCancellation->GetCancelledEvent() : never;
        while (!Cancelled() && !FHost.CheckDisconnected(false)) {
            ProcessMessages();
            handles.erase(std::remove_if(handles.begin(), handles.end(), [](TWinEvent* h) { return h->IsSignaled(); }),
                          handles.end());
            // Cancelled is asked again because the messages handled just above may have set the
            // token.
            if (handles.empty() || Cancelled()) break;
            MsgWaitForEvent(wake, 5);
        }
    }
    FHost.UpdateChannelImagesAll(ntSmallest, FHost.GetTime(), ccmCheckBegin);
    State(esPreloadWaitEnd);
}

void TExportRun::StartExportPlaying(TKWVideoExporterBase& E) {
    FHost.SetHighSpeedPlaybackKeyDistance(E.Options().HighSpeedPlaybackKeyDistanceInSec);
    FHost.SetPlayingMode(pmForward);
    FHost.SetSpeedMultipler(false, 1.0);
    FHost.PlayForwardAll(FHost.GetTime());
}

void TExportRun::StopExportPlaying() {
    FHost.StopAll(FHost.GetLastFrameTime());
    FHost.SetPlayingMode(pmStopped);
    FHost.RestoreHighSpeedPlaybackKeyDistance();
}

// Moves the clock, the last loaded time and FPreloadStart together. If one stayed behind, the next
// Preload would start from the old position or Loop would order pieces at the wrong moment. A
// locate to the current time does nothing.
void TExportRun::LocateForExport(TUTCTime T) {
    if (T == FHost.GetTime()) return;
    FHost.SetIgnoreLocateImages(true);
    FHost.LocateSites(T, true, true);
    FHost.SetTime(T);
    FHost.SetLastLoadedTime(T);
    FPreloadStart = T;
}

// Exports one file from ExportStart on. A result of erFileLimitReached asks the caller to prepare
// the next file with NextFile and call again; the other results end this exporter.
TKWExportResult TExportRun::Run(TKWVideoExporterBase& E) {
    const TKWExportType type = E.Options().ExportType;
    if (KeepsAnalytics(E)) SwitchMotion(E, true);
    if (!E.AudioIDs().empty() && (type == etMP4 || IsAudioType(type))) {
        // The first audio decides the tracks: collect it with the video held back.
        FHost.SetNonAudioDevicesEnabled(false);
        try {
            FHost.LocateAll(true, true, E.Options().ExportStart);
            FHost.StepForward();
        } catch (...) {
            // The host outlives this run, so its video devices are enabled again before the
            // exception goes on.
            FHost.SetNonAudioDevicesEnabled(true);
            throw;
        }
        FHost.SetNonAudioDevicesEnabled(true);
        E.AudioInitSegmentsFilled();
    }
    // Locates again because the audio pass above has already stepped the host forward.
    FHost.LocateAll(true, true, E.Options().ExportStart);
    FHost.ClearAllCaches();
    try {
        // The locate may already have delivered the first frame, and with it a failed
        // initialisation.
        FExport->TestValid();
    } catch (const std::exception&) {
        return erCreateStreamError;
    }
    // A frame the locate delivered is written before the first step adds the next one to its group.
    if (const TKWExportResult r = E.FlushExportingGroup(); r != erOk) return r;
    FHost.SetLastLoadedTime(FHost.GetTime());
    FPreloadStart = FHost.GetTime();
    StartExportPlaying(E);
    return Loop(E);
}

// Each pass asks for the next event time, has the host deliver the images for it, writes the
// finished group and then moves the clock there. One preload piece is kept ahead of the clock.
TKWExportResult TExportRun::Loop(TKWVideoExporterBase& E) {
    const TUTCTime end = E.Options().ExportEnd;
    Preload(E);
    WaitForPreload();
    while (FHost.GetTime() < end) {
        const TUTCTime now = FHost.GetTime();
        // Example with a start at 0: the first piece covers 0 to 60000 and FPreloadStart is 0. As
        // soon as the clock is above 0, that piece is awaited and the one from 60000 is ordered;
        // the next order follows when the clock passes 60000.
        if (now > FPreloadStart && FHost.GetLastLoadedTime() < end) {
            WaitForPreload();
            Preload(E);
            // When the loaded time has reached the end, the condition above is no longer met, so
            // the last piece has to be awaited here.
            if (FHost.GetLastLoadedTime() >= end) WaitForPreload();
        }
        try {
            FExport->TestValid();
        } catch (const std::exception&) {
            return erCreateStreamError;
        }
        // A cancel is not an error. The clean-up in KWExportVideo asks for the cancellation itself
        // and discards the file.
        if (Cancelled()) return erOk;
        if (FHost.CheckDisconnected(false)) return erDisconnected;

        TNoMoreData noMore = nmdHasData;
        TUTCTime next = FHost.GetNextEventTime(noMore);
        if (FSkipGaps) {
            // No next event can simply mean that the data is still on its way, so the load is
            // awaited before this counts as a gap.
            if (!IsUTCTimeValid(next)) {
                WaitForPreload();
                next = FHost.GetNextEventTime(noMore);
            }
            if (!IsUTCTimeValid(next) && noMore != nmdDueEndOfRecords) {
                const TUTCTime after = FHost.GetNextTimeAfterReload();
                if (IsUTCTimeValid(after)) {
                    FHost.StopAll(FHost.GetTime());
                    // One millisecond before the first data behind the gap, so that this data
                    // still lies ahead of the clock: for 500000 the clock is set to 499999.
                    LocateForExport(after - 1);
                    StartExportPlaying(E);
                    Preload(E);
                    WaitForPreload();
                    continue;
                }
                // Nothing follows the gap either, so it is handled as the end of the records.
                noMore = nmdDueEndOfRecords;
            }
        }
        if (IsUTCTimeValid(next)) {
            FHost.UpdateChannelImagesAll(ntSmallest, next, ccmCheckBegin);
            FHost.ShowNearestCamerasAll(next, ntBigest, utPlayForwad, true, false);
        }
        // The events between the old and the new time must be fetched before SetTime moves the
        // clock.
        if (FIsDetectorExporting && IsUTCTimeValid(next))
            for (const auto& ev : FHost.GetEvents(now, next)) E.AddEvent(ev);
        if (const TKWExportResult r = E.FlushExportingGroup(); r != erOk) return r;
        // Tested only after the flush, so the last group is written before the data end is
        // reported.
        if (noMore == nmdDueEndOfRecords) {
            if (FExport->Callback()) FExport->Callback()->OnExportDataEnd();
            return erOk;
        }
        // Without a valid next time the clock moves on by 1 ms, so a range without events still
        // comes to its end.
        FHost.SetTime(IsUTCTimeValid(next) ? next : now + 1);
        if (!E.ExceedFileLimit()) {
            FExport->UpDateGUI(FHost.GetTime(), E.GetSourceSubDeviceID());
            continue;
        }
        WaitForPreload();
        return erFileLimitReached;
    }
    return erOk;
}

// The new start is read from the clock before playing stops: with the clock at 120000 the next
// file starts at 120001. The time of the last exported image is read before NewExport destroys the
// object that holds it.
void TExportRun::NextFile(TKWVideoExporterBase& E, bool AAudioOnly) {
    auto& o = E.Options();
    o.SaveTarget = o.GetNextFileName();
    o.ExportStart = FHost.GetTime() + 1;
    StopExportPlaying();
    E.Clear();
    const TUTCTime last = FExport ? FExport->LastExportedImage() : 0;
    NewExport(E, AAudioOnly, last);
}

}  // namespace

// Writes the interval and the list of files. Only the bare names are stored, so out/a.mp4 becomes
// a.mp4 and a reader must know the folder from elsewhere.
void WriteExportIndexFile(const std::string& AFileName, TUTCTime AStartTime, TUTCTime AEndTime,
                          const std::vector<std::string>& AFiles) {
    IKWDataPtr index = CreateKWData();
    IKWDataPtr interval = index->WriteKWData("Interval");
    interval->WriteUTCTime("End", AEndTime);
    interval->WriteUTCTime("Start", AStartTime);
    IKWDataPtr files = index->WriteKWData("Files");
    for (const auto& f : AFiles) files->AddKWData()->WriteText("FileName", std::filesystem::path(f).filename().string());
    index->SaveToFile(AFileName);
}

// Exports all sources and returns the result. Exceptions derived from std::exception are logged
// and become erFail, unless an error result was already set. Progress, log entries and the final
// state are reported for failed runs too.
TKWExportResult KWExportVideo(IKWPlaybackExportHost& AHost, const std::vector<TKWVideoExporterBase*>& AExporters,
                              const TKWExportSubDeviceDataArray& ADetectors, TUTCTime AStartTime, TUTCTime AEndTime,
                              uint8_t AMotionInfoFlags, const std::string& AFileName,
                              const IKWClientExportGUIControllerPtr& AGUIController,
                              const IKWClientExportCallbackPtr& ACallback, bool ASkipGaps,
                              const IKWClientExportCancellationPtr& ACancellation, bool ALogEvents) {
    TExportRun run(AHost, ADetectors, AMotionInfoFlags, AGUIController, ACallback, ASkipGaps, ACancellation);
    AHost.SetTime(AStartTime);
    AHost.SetIsDetectorExporting(false);
    std::vector<std::string> names;
    // True only if there is at least one exporter and all of them write an audio type; one video
    // exporter makes it false.
    bool audioOnly = !AExporters.empty();
    for (auto* e : AExporters) {
        names.push_back(e->GetSourceDisplayname());
        audioOnly = audioOnly && IsAudioType(e->Options().ExportType);
    }
    std::vector<std::string> written;
    TKWExportResult result = erOk;
    bool cancelled = false;
    try {
        if (ALogEvents) LogEntry("started", [&] { AHost.LogVideoExportStarted(names, AStartTime); });
        run.State(esExportStarted);
        int32_t number = 0;
        for (auto* e : AExporters) {
            ++number;
            auto& o = e->Options();
            // Start and target are remembered here because NextFile overwrites both when the
            // export is split into several files.
            o.SetGUIExportStart(o.ExportStart);
            o.SetOriginalSaveTarget(o.SaveTarget);
            run.NewExport(*e, audioOnly, 0);
            bool subscribed = false, stopped = false, failed = false;
            // The clean-up of this exporter, also when the run raised.
            auto finish = [&] {
                cancelled = run.Cancelled();
                // A cancel takes precedence over a failure: the partial file is discarded in both
                // cases combined.
                if (cancelled) {
                    // The file being written is partial: nothing of it stays.
                    e->Discard();
                    if (ALogEvents)
                        LogEntry("cancelled", [&] { AHost.LogVideoExportCancelled({e->GetSourceDisplayname()}, AStartTime); });
                } else if (failed || (result != erOk && result != erFileLimitReached)) {
                    // A run that failed midway (a site lost, a write refused) wrote part of the
                    // range: no file of it stands under the target name.
                    e->FinishFailedFile();
                } else if (TKWExportResult closed = e->FinishFile(); closed != erOk && result == erOk) {
                    // An error on closing becomes the result only if the run itself went well, so
                    // an earlier error is kept.
                    result = closed;
                }
                DebugPrint("---------- Finish Export ----------");
                run.Progress(*e, o.ExportEnd, 100);
                if (!stopped) {
                    Sleep(100);
                    DebugPrint("StopPlayback...");
                    run.StopExportPlaying();
                    DebugPrint("StopPlayback ok.");
                    stopped = true;
                }
                if (KeepsAnalytics(*e)) run.SwitchMotion(*e, false);
                if (subscribed) {
                    DebugPrint("Unsubscribing camera...");
                    run.Unsubscribe(*e);
                    DebugPrint("Unsubscribing camera ok.");
                    subscribed = false;
                }
                // A frames export has many files; the first one stands for them in the list.
                const std::string file = o.ExportType == etFrames ? o.FirstFileNameOnFramesExport : o.SaveTarget;
                std::error_code ec;
                // Only files that exist on disk are listed, and outside a frames export the
                // exporter must also have received data.
                if ((o.ExportType == etFrames || e->DataReceived()) && !file.empty() &&
                    std::filesystem::exists(file, ec))
                    written.push_back(file);
                run.State(esSourceFinished);
                DebugPrint("Freeing TKWPlaybackExport...");
                // Comes last, since the callbacks and the cancellation test above may still use
                // the object.
                run.FreeExport();
                DebugPrint("FREE TKWPlaybackExport ok.");
            };
            try {
                run.State(esSourceStarted, erOk, number, int32_t(AExporters.size()));
                run.Progress(*e, o.ExportStart, 0);
                run.State(esSubscribeBegin);
                try {
                    subscribed = run.Subscribe(*e);
                } catch (const std::exception& ex) {
                    DebugPrint(std::string("Export: subscribing failed: ") + ex.what());
                    subscribed = true;  // unsubscribe what was made
                }
                run.State(esSubscribeEnd);
                result = run.Run(*e);
                while (result == erFileLimitReached) {
                    // The finished file counts as written; the next one starts after its last frame.
                    std::error_code ec;
                    // A copy is needed because NextFile replaces SaveTarget with the new name.
                    const std::string finished = o.SaveTarget;
                    run.NextFile(*e, audioOnly);
                    if (std::filesystem::exists(finished, ec)) written.push_back(finished);
                    result = run.Run(*e);
                }
            } catch (...) {
                // The clean-up runs before the exception goes on to the outer handler, which ends
                // the whole export without trying the remaining exporters.
                failed = true;
                finish();
                throw;
            }
            finish();
            if (cancelled || AHost.CheckDisconnected(false)) break;
        }
        // The index joins the files of several sources. Two cameras with one file each get one; a
        // single camera split into three files does not.
        if (!audioOnly && AExporters.size() > 1 && written.size() > 1 && !AFileName.empty())
            WriteExportIndexFile(AFileName, AStartTime, AEndTime, written);
    } catch (const std::exception& ex) {
        DebugPrint(std::string("Export failed: ") + ex.what());
        if (result == erOk) result = erFail;
    }
    std::error_code ec;
    std::string resultFile;
    // The index is the result if it exists, otherwise the first written file that is not a .zkc3.
    // If there are only .zkc3 files, the name stays empty.
    if (!audioOnly && written.size() > 1 && !AFileName.empty() && std::filesystem::exists(AFileName, ec))
        resultFile = AFileName;
    else
        for (const auto& f : written)
            if (std::filesystem::path(f).extension() != ".zkc3") {
                resultFile = f;
                break;
            }
    if (cancelled) run.State(esExportCancelled);
    else run.State(esExportEnded, result);
    if (ALogEvents) LogEntry("exported", [&] { AHost.LogVideoExported(names, AStartTime, AEndTime); });
    // A cancelled loop returns erOk, so it can arrive here as well and is told apart by the first
    // argument.
    if (AGUIController && result == erOk) AGUIController->ExportFinished(cancelled, audioOnly, resultFile);
    return result;
}

// Exports one camera from AStartTime with no fixed end, using an exporter made just for this call.
TKWExportResult KWExportCameraVideo(IKWPlaybackExportHost& AHost, const TGUID& ACameraID, const TGUID& ASiteID,
                                    TUTCTime AStartTime, const IKWClientExportCallbackPtr& ACallback,
                                    const IKWClientExportGUIControllerPtr& AGUIController, bool ASkipGaps,
                                    const IKWClientExportCancellationPtr& ACancellation, bool ALogEvents) {
    TKWExportVideoOptions o;
    o.Fps = 60;
    o.ScaleDown = 1;
    o.ExportType = etVideo;
    o.ExportStart = AStartTime;
    // In effect no limit: the loop ends through the end of the records, a cancel, a disconnect or
    // an error instead.
    o.ExportEnd = kMaxUTCTime - 1;
    auto exporter = std::make_unique<TKWVideoExporterBase>(AHost.GetConnectionManager(), ACameraID, ASiteID,
                                                           std::vector<TKWExportSubDeviceData>{}, o, nullptr, true);
    AHost.SetBandwithLimitInKB(-1);
    AHost.SetEnableLocateOnAddSubdevice(false);
    // The current time passed as end serves the log entry only; the loop uses ExportEnd. The empty
    // detector list is a temporary that lives until the call returns, as long as the run refers to
    // it.
    TKWExportResult r = KWExportVideo(AHost, {exporter.get()}, {}, AStartTime, GetUTCTime(), 0, "", AGUIController,
                                      ACallback, ASkipGaps, ACancellation, ALogEvents);
    DebugPrint("Freeing TKWVideoExporterBase...");
    exporter.reset();
    DebugPrint("FREE TKWVideoExporterBase ok.");
    return r;
}

}  // namespace kw

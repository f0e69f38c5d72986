#pragma once
// The export manager: the application adds video sources (or audio sources) and exports a time
// range of their recordings, video with the cameras' audio to AVI files, or one audio source to an
// MPEG-audio or WAV file, either on its own thread or on a background thread. Each run builds one
// exporter per source and drives them through a playback manager of its own at full pace; the
// run's export states and progress reach the application's callback on the exporting thread. The
// sources are cleared after every run.
//
// A run reports its real outcome: a file that could not be written is a failure, not a success,
// and a background run that fails ends with the error state and its result code.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clientcommon/managers/KWExportSubDevices.h"
#include "clientcommon/export/KWAviWriter.h"
#include "clientcommon/export/KWPlaybackExport.h"
#include "clientcommon/playback/KWClientPlaybackMgrBase.h"
#include "sdk/nonvisual/SDKBase.h"

namespace kw::sdk {

// The right an export needs on the site.
inline constexpr const char* cExportRight = "AllAccess/CameraMgr/Export/Playback";
inline constexpr uint32_t cDefaultExportFileSizeLimitMB = 2032;

// The name of a camera's file when several cameras are exported into ATargetFileName's folder:
// the folder, then the display name, "_", the start as "yymmdd", "_" and "hhnnss", with every
// character a file name cannot hold replaced by "-", and ".avi".
std::string MultiCameraExportFileName(const std::string& ATargetFileName, const std::string& ADisplayName,
                                      DATE AStartTime);
// The file of a single-camera export: ATargetFileName's folder and cleaned name, with ".avi".
std::string SingleCameraExportFileName(const std::string& ATargetFileName);
// The file the export probes before it starts: ATargetFileName for one camera, else the name
// with ".kwv".
std::string ExportProbeFileName(const std::string& ATargetFileName, size_t ACameraCount);
// Whether the file can be written: a file that exists passes untouched; otherwise its folder is
// made and the file is created empty and removed again.
bool ExportFileCreatable(const std::string& AFileName);

class TExportManager final : public TDisconnectable, public IExportManager2 {
    KW_DUAL_OBJECT(TDisconnectable, IExportManager2, IExportManager)
    TExportManager();
    explicit TExportManager(const TGUID& ASiteID);
    ~TExportManager() override;

    HRESULT AddVideoSource(IVideoSource* VideoSource) override;
    HRESULT ExportToAviFile(DATE StartTime, DATE EndTime, BSTR TargetFileName, ExportManagerResultEnum* Result) override;
    HRESULT Cancel() override;
    HRESULT SetCallback(IExportManagerCallback* Callback) override;
    HRESULT ClearSources() override;
    HRESULT get_ExportInProgress(VARIANT_BOOL* Value) override;
    // emrExportInProgress while a background export runs; else emrSuccess at once, and the
    // outcome arrives through the callback.
    HRESULT ExportToAviFileAsync(DATE StartTime, DATE EndTime, BSTR TargetFileName,
                                 ExportManagerResultEnum* Result) override;
    HRESULT ExportAudio(IAudioSource* AudioSource, DATE StartTime, DATE EndTime, BSTR TargetFileName,
                        AudioFileFormat FileFormat, ExportManagerResultEnum* Result) override;
    HRESULT ExportAudioAsync(IAudioSource* AudioSource, DATE StartTime, DATE EndTime, BSTR TargetFileName,
                             AudioFileFormat FileFormat, ExportManagerResultEnum* Result) override;
    HRESULT AddAudioSource(IAudioSource* AudioSource) override;
    // 0: files are not split by size.
    HRESULT SetFileSizeLimit(LONG FileSizeLimitMB) override;

    const TKWAviCompressOptions& CompressionSettings() const { return FCompressionSettings; }
    uint32_t FileSizeLimit() const { return FFileSizeLimit.load(); }
    TKWExportSubDevices SubDevices();

private:
    // One exporter's settings, before the exporter is made on the exporting thread.
    struct TExporterPlan;
    // The run's reports, from the playback manager to the application's callback.
    class TReporter;
    ExportManagerResultEnum DoExportVideo(DATE AStartTime, DATE AEndTime, const std::string& ATargetFileName);
    ExportManagerResultEnum DoExportAudio(IAudioSource* AAudioSource, DATE AStartTime, DATE AEndTime,
                                          const std::string& ATargetFileName, AudioFileFormat AFileFormat);
    // The checks every export starts with (busy, no source, too many cameras, interval, right);
    // emrSuccess when they pass.
    ExportManagerResultEnum CheckExport(size_t ASourceCount, size_t AMaxSources, DATE AStartTime, DATE AEndTime);
    // The reason of the failure the caller is about to report, as this thread's error description
    // (GetErrorInfo), read by the host on the same thread: after a call that returned the failure,
    // or in the callback that reports it. Empty: no reason known (a stale one is cleared).
    static void DescribeFailure(const std::string& AText);
    // The run over the exporters; clears the sources whatever happens.
    ExportManagerResultEnum Run(const std::vector<TExporterPlan>& APlans, const TKWExportSubDevices& ASubDevices,
                                DATE AStartTime, DATE AEndTime, const std::string& AFileName);
    // Runs AExport (a synchronous member's work) on a background thread.
    HRESULT StartAsync(std::function<ExportManagerResultEnum()> AExport, ExportManagerResultEnum* Result);
    ComPtr<IExportManagerCallback> Callback();
    void ReportState(ExportManagerStateEnum AState, ExportManagerResultEnum AResult);
    void ReportProgress(const TGUID& ASourceID, TUTCTime ATime, float APercent);
    bool Running() const;
    void AddAudio(IAudioSource* AAudioSource, const std::string& AFileName);

    TGUID FSiteID;
    std::mutex FLock;  // the sources, the callback and the file names
    ComPtr<IExportManagerCallback> FCallback;
    TKWExportSubDevices FSubDevices;
    std::map<TGUID, std::string> FAudioFileNames;
    // Set while a run goes on: its playback manager and cancellation token.
    mutable std::mutex FRunLock;
    IKWClientPlaybackManagerBasePtr FPlaybackMgr;
    IKWClientExportCancellationPtr FCancellation;
    // The background export, while one exists.
    std::atomic<bool> FExportThread{false};
    // The last run was cancelled: its end is no failure.
    std::atomic<bool> FRunCancelled{false};
    // The run reported its terminal state (ended, with success or no data, or the error).
    std::atomic<bool> FRunReportedEnd{false};
    std::atomic<uint32_t> FFileSizeLimit{cDefaultExportFileSizeLimitMB};
    TKWAviCompressOptions FCompressionSettings{};
};

}  // namespace kw::sdk

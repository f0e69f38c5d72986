/*
 * Exports recorded video and audio of one site to files for an SDK host, either on the caller's
 * thread or on a thread of its own. The host first fills a list of sources; an export checks the
 * request, turns the list into one plan for each output file and passes the plans to Run, which
 * drives the exporters and empties the list. FLock guards the sources and the callback, FRunLock
 * the playback manager and cancellation of the current run, so that Cancel can reach a run from
 * another thread. Outcomes travel as a result value and through the host's callback; the text of a
 * failure is left as the thread's error description.
 */
#include "sdk/nonvisual/SDKExportManager.h"

#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "clientcommon/export/KWVideoExporterBase.h"
#include "common/KWFiles.h"
#include "platform/DateUtils.h"
#include "platform/Thread.h"
#include "sdk/nonvisual/SDKSiteConnection.h"
#include "sdk/nonvisual/SDKSourceFilter.h"

namespace kw::sdk {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- file names

namespace {

// Callers pass a bare name and not a path, so the folder the host chose is left as it was given.
std::string Cleaned(std::string AName) {
    ReplaceInvalidFileNameChars(AName, '-');
    return AName;
}

// The folder of a target with its trailing delimiter ("" for a bare name).
std::string FolderOf(const std::string& AFileName) {
    const size_t slash = AFileName.find_last_of('/');
    return slash == std::string::npos ? std::string() : AFileName.substr(0, slash + 1);
}

// The part after the last slash: "/out/gate.avi" gives "gate.avi", and a path that ends in a slash
// gives an empty name.
std::string NameOf(const std::string& AFileName) {
    const size_t slash = AFileName.find_last_of('/');
    return slash == std::string::npos ? AFileName : AFileName.substr(slash + 1);
}

// Replaces the last extension or adds one. A dot before the last slash belongs to a folder: with
// ".avi", "/rec.d/gate" becomes "/rec.d/gate.avi" and "/rec.d/gate.x" the same.
std::string WithExtension(const std::string& AFileName, const std::string& AExtension) {
    const size_t slash = AFileName.find_last_of('/');
    const size_t dot = AFileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return AFileName + AExtension;
    return AFileName.substr(0, dot) + AExtension;
}

}  // namespace

// Only the folder of the target is used, since one name cannot serve several cameras. For the
// target "/out/x.avi" and the camera "Gate" the file is "/out/Gate_", then the start's date, "_",
// its time and ".avi".
std::string MultiCameraExportFileName(const std::string& ATargetFileName, const std::string& ADisplayName,
                                      DATE AStartTime) {
    return FolderOf(ATargetFileName) +
           Cleaned(ADisplayName + "_" + FormatDateTime("yymmdd", AStartTime) + "_" + FormatDateTime("hhnnss", AStartTime)) +
           ".avi";
}

// The host's own extension gives way to the container that is written: "/out/gate.mp4" becomes
// "/out/gate.avi".
std::string SingleCameraExportFileName(const std::string& ATargetFileName) {
    return FolderOf(ATargetFileName) + WithExtension(Cleaned(NameOf(ATargetFileName)), ".avi");
}

// With one camera the target itself is tried; with several, "/out/gate.avi" becomes
// "/out/gate.kwv", the name Run later gets for the index.
std::string ExportProbeFileName(const std::string& ATargetFileName, size_t ACameraCount) {
    return ACameraCount == 1 ? ATargetFileName : WithExtension(ATargetFileName, ".kwv");
}

// Finds out by trying: creates the file and deletes it again. An existing regular file passes
// without being opened, so that its contents are not cut off before the export really starts.
bool ExportFileCreatable(const std::string& AFileName) {
    std::error_code error;
    if (fs::is_regular_file(AFileName, error)) return true;
    // Regular files have been answered above, so whatever exists here is a folder or something
    // else that cannot become the export file.
    if (AFileName.empty() || fs::exists(AFileName, error)) return false;
    const std::string folder = FolderOf(AFileName);
    // Missing folders are made now and stay, also when a later step refuses the export.
    if (!folder.empty() && !ForceDirectories(folder)) return false;
    {
        // The inner block closes the file before it is removed.
        std::ofstream file(AFileName, std::ios::binary | std::ios::trunc);
        if (!file) return false;
    }
    return fs::remove(AFileName, error);
}

// ---------------------------------------------------------------- the manager

struct TExportManager::TExporterPlan {
    TGUID SiteID;
    TGUID CameraID;  // null for an audio export
    bool Audio = false;
    bool WAV = false;
    std::string SaveTarget;
    std::vector<TKWExportSubDeviceData> AudioIDs;
    bool Compression = false;  // the manager's compression settings and the own-codec flag
};

TExportManager::TExportManager() : TExportManager(TGUID{}) {}

TExportManager::TExportManager(const TGUID& ASiteID) : FSiteID(ASiteID) {
    FCompressionSettings.fccType = MakeFourCC('v', 'i', 'd', 'c');
    FCompressionSettings.fccHandler = KWSystemCodecFourCC;
    FCompressionSettings.dwFlags = 8;  // the settings are valid
    FCompressionSettings.cbParms = 0xFFFFFFFF;
}

TExportManager::~TExportManager() = default;

// Hands out a copy, so an export works on a fixed list while the host may add or clear sources.
TKWExportSubDevices TExportManager::SubDevices() {
    std::lock_guard lock(FLock);
    return FSubDevices;
}

// The source is asked for its ID and name before the lock is taken, so that the lock is not held
// while the host's object runs.
HRESULT TExportManager::AddVideoSource(IVideoSource* VideoSource) {
    return ComCall([&] {
        if (!VideoSource) throw EOleSysError("Invalid pointer operation", E_POINTER);
        GUID id{};
        TBStr name;
        CheckResult(VideoSource->get_VideoSourceID(&id), "IVideoSource.VideoSourceID");
        CheckResult(VideoSource->get_DisplayName(name.ReleaseAndGetAddressOf()), "IVideoSource.DisplayName");
        std::lock_guard lock(FLock);
        FSubDevices.Add(FSiteID, id, "Camera", name.Utf8());
    });
}

// Stores the source together with the name of its file, which is its display name when none is
// given. The names are kept by source ID, so adding a source again replaces its file name.
// Failures are thrown, and the callers turn them into a COM result.
void TExportManager::AddAudio(IAudioSource* AAudioSource, const std::string& AFileName) {
    GUID id{};
    TBStr name;
    CheckResult(AAudioSource->get_AudioSourceID(&id), "IAudioSource.AudioSourceID");
    CheckResult(AAudioSource->get_DisplayName(name.ReleaseAndGetAddressOf()), "IAudioSource.DisplayName");
    std::lock_guard lock(FLock);
    FAudioFileNames[id] = Cleaned(AFileName.empty() ? name.Utf8() : AFileName);
    FSubDevices.Add(FSiteID, id, "AudioSource", name.Utf8());
}

HRESULT TExportManager::AddAudioSource(IAudioSource* AudioSource) {
    return ComCall([&] {
        if (!AudioSource) throw EOleSysError("Invalid pointer operation", E_POINTER);
        AddAudio(AudioSource, "");
    });
}

HRESULT TExportManager::ClearSources() {
    return ComCall([&] {
        // Both containers change under one lock, so that no reader finds a source without its file
        // name.
        std::lock_guard lock(FLock);
        FSubDevices.Init();
        FAudioFileNames.clear();
    });
}

HRESULT TExportManager::SetCallback(IExportManagerCallback* Callback) {
    return ComCall([&] {
        std::lock_guard lock(FLock);
        FCallback = Callback;
    });
}

// Returns a counted reference, so the caller can use the callback without holding the lock, and it
// stays alive even if the host replaces it meanwhile.
ComPtr<IExportManagerCallback> TExportManager::Callback() {
    std::lock_guard lock(FLock);
    return FCallback;
}

HRESULT TExportManager::SetFileSizeLimit(LONG FileSizeLimitMB) {
    // A negative limit is taken as 0. The value is read when a run sets up its exporters, so a
    // change during a run counts from the next one.
    return ComCall([&] { FFileSizeLimit = static_cast<uint32_t>(FileSizeLimitMB < 0 ? 0 : FileSizeLimitMB); });
}

// The cancellation is set before the playback manager exists, so testing both covers a run from
// its first claim on.
bool TExportManager::Running() const {
    std::lock_guard lock(FRunLock);
    return FPlaybackMgr || FCancellation;
}

HRESULT TExportManager::get_ExportInProgress(VARIANT_BOOL* Value) {
    return ComGet(Value, [&] {
        std::lock_guard lock(FRunLock);
        return FPlaybackMgr ? VARIANT_TRUE : VARIANT_FALSE;
    });
}

// Whatever the host's callback throws is logged and dropped here, so that it cannot break off the
// export or skip its cleanup.
void TExportManager::ReportState(ExportManagerStateEnum AState, ExportManagerResultEnum AResult) {
    if (ComPtr<IExportManagerCallback> callback = Callback()) {
        try {
            callback->OnStateChanged(AState, AResult);
        } catch (...) {
            DebugPrintProcLnException();
        }
    }
}

void TExportManager::ReportProgress(const TGUID& ASourceID, TUTCTime ATime, float APercent) {
    if (ComPtr<IExportManagerCallback> callback = Callback()) {
        try {
            callback->OnProgressChanged(ASourceID, static_cast<DATE>(UTCTimeToDateTime(ATime)), APercent);
        } catch (...) {
            DebugPrintProcLnException();
        }
    }
}

// The checks before anything is touched; the first that fails decides the answer. It only looks at
// the state and claims nothing, so Run tests again for a run in progress.
ExportManagerResultEnum TExportManager::CheckExport(size_t ASourceCount, size_t AMaxSources, DATE AStartTime,
                                                    DATE AEndTime) {
    if (Running()) return ExportManagerResultEnum::emrExportInProgress;
    if (ASourceCount == 0) return ExportManagerResultEnum::emrNoValidCamera;
    if (ASourceCount > AMaxSources) return ExportManagerResultEnum::emrTooManyCameras;
    // The interval must have a length: equal times are refused like reversed ones.
    if (std::isnan(AStartTime) || std::isnan(AEndTime) || !(AStartTime < AEndTime))
        return ExportManagerResultEnum::emrInvalidInterval;
    const IPtr<IKWConnectionManager> connections = SDKConnectionManager();
    const IKWSiteConnectionPtr site = connections ? connections->GetSiteConnection(FSiteID) : nullptr;
    // A site that is not connected is answered in the same way as a missing right.
    if (!site || !site->CheckRight(cExportRight)) {
        // The refusal as the site words it, naming the right, for the host to show.
        std::string text = GetFormattedMessage(KWMsgNoRight, {std::string(cExportRight)});
        DescribeFailure(text);
        return ExportManagerResultEnum::emrNoPermission;
    }
    return ExportManagerResultEnum::emrSuccess;
}

// An empty text clears the thread's error description, so that one left by an earlier call is not
// taken for the reason of this failure. A text is stored with S_OK because the outcome travels in
// the result value.
void TExportManager::DescribeFailure(const std::string& AText) {
    if (AText.empty())
        SetErrorInfo(0, nullptr);
    else
        ComFailure(S_OK, AText);
}

// Checks the request, tries the target and makes one plan for each camera. A refusal here leaves
// the host's sources in the list; once Run has finished they are gone.
ExportManagerResultEnum TExportManager::DoExportVideo(DATE AStartTime, DATE AEndTime, const std::string& ATargetFileName) {
    const TKWExportSubDevices sources = SubDevices();
    const size_t cameras = sources.Cameras.size();
    ExportManagerResultEnum result = CheckExport(cameras, 4, AStartTime, AEndTime);
    if (result != ExportManagerResultEnum::emrSuccess) return result;
    if (!ExportFileCreatable(ExportProbeFileName(ATargetFileName, cameras)))
        return ExportManagerResultEnum::emrCreateFileFailed;
    std::vector<TExporterPlan> plans;
    for (const TKWExportSubDeviceData& camera : sources.Cameras) {
        TExporterPlan plan;
        plan.SiteID = FSiteID;
        plan.CameraID = camera.SubDeviceID;
        // The names must follow the same rule on the number of cameras as the probe above: one
        // camera keeps the host's name, several get names of their own in its folder.
        plan.SaveTarget = cameras == 1 ? SingleCameraExportFileName(ATargetFileName)
                                       : MultiCameraExportFileName(ATargetFileName, camera.DisplayName, AStartTime);
        // Each camera's file gets all the audio sources of the list.
        plan.AudioIDs = sources.Audios;
        plan.Compression = true;
        plans.push_back(std::move(plan));
    }
    // Several cameras: the index listing their files stands under the probed ".kwv" name.
    return Run(plans, sources, AStartTime, AEndTime, ExportProbeFileName(ATargetFileName, cameras));
}

ExportManagerResultEnum TExportManager::DoExportAudio(IAudioSource* AAudioSource, DATE AStartTime, DATE AEndTime,
                                                      const std::string& ATargetFileName, AudioFileFormat AFileFormat) {
    ClearSources();
    // Empties the list on each way out, since the early returns below do not reach the clearing in
    // Run.
    struct TClear {
        TExportManager& Manager;
        ~TClear() { Manager.ClearSources(); }
    } clear{*this};
    // Only the name goes in, because it is cleaned there; the folder is put in front again when
    // the paths are made.
    AddAudio(AAudioSource, NameOf(ATargetFileName));
    const std::string folder = FolderOf(ATargetFileName);
    const TKWExportSubDevices sources = SubDevices();
    std::map<TGUID, std::string> fileNames;
    {
        std::lock_guard lock(FLock);
        fileNames = FAudioFileNames;
    }
    // Any number of audio sources: each has a file of its own.
    ExportManagerResultEnum result =
        CheckExport(sources.Audios.size(), sources.Audios.size(), AStartTime, AEndTime);
    if (result != ExportManagerResultEnum::emrSuccess) return result;
    // The check above has refused an empty list, so there is a first source.
    if (!ExportFileCreatable(folder + fileNames[sources.Audios.front().SubDeviceID]))
        return ExportManagerResultEnum::emrCreateFileFailed;
    const bool wav = AFileFormat == AudioFileFormat::affWAV;
    std::vector<TExporterPlan> plans;
    for (const TKWExportSubDeviceData& audio : sources.Audios) {
        TExporterPlan plan;
        plan.SiteID = audio.SiteID;
        plan.Audio = true;
        plan.WAV = wav;
        // The extension follows the format and not the host's name: "/out/talk.x" becomes
        // "/out/talk.wav" for WAV and "/out/talk.mpa" otherwise.
        plan.SaveTarget = folder + WithExtension(fileNames[audio.SubDeviceID], wav ? ".wav" : ".mpa");
        plan.AudioIDs = {audio};
        plans.push_back(std::move(plan));
    }
    return Run(plans, sources, AStartTime, AEndTime, "");
}

class TExportManager::TReporter final : public TKWInterfacedObject, public IKWClientExportGUIController {
    KW_INTERFACES(TKWInterfacedObject, IKWClientExportGUIController)
public:
    // The manager is held without a reference of its own: Run makes the reporter for an export
    // that the manager itself is carrying out.
    explicit TReporter(TExportManager* AManager) : FManager(AManager) {}

    // Export started, cancelled, and a source's start and end; not the subscription and preload
    // states. The end is reported by the run with its result, once.
    void ExportStateChanged(int32_t AState, TKWExportResult, int32_t, int32_t) override {
        // The state is passed on by its number, so within this range the export's states and the
        // SDK's must keep equal values.
        if (AState >= esExportStarted && AState <= esSourceFinished && AState != esExportEnded)
            FManager->ReportState(static_cast<ExportManagerStateEnum>(AState), ExportManagerResultEnum::emrSuccess);
    }
    void ExportProgressChanged(const TGUID& ASourceSubDeviceID, const void*, TUTCTime ATime, float APercent) override {
        FManager->ReportProgress(ASourceSubDeviceID, ATime, APercent);
    }
    void ExportFinished(bool, bool, const std::string&) override {}

private:
    TExportManager* FManager;
};

namespace {

// What a failed write of an export file tells its user.
std::string WriteFailure(int AError, const std::string& AFileName) {
    // A used-up quota (EDQUOT) is told like a full disk.
    const char* what = AError == ENOSPC || AError == EDQUOT ? "the disk is full"
                       : AError == EFBIG                    ? "the file is too large for the file-size limit"
                                                            : "the file could not be written";
    // An example: "writing /out/gate.avi failed: the disk is full (No space left on device)".
    return "writing " + AFileName + " failed: " + what + " (" + std::strerror(AError) + ")";
}

// While alive, a file-size limit (RLIMIT_FSIZE) reached by this thread fails the write with EFBIG
// instead of ending the host's process with SIGXFSZ; the signal it raised is taken back before
// the thread's mask is restored.
class TFileSizeSignalBlock {
public:
    TFileSizeSignalBlock() {
        sigemptyset(&FSignal);
        sigaddset(&FSignal, SIGXFSZ);
        // Remembers whether the mask was really changed; if not, the destructor leaves it alone.
        FBlocked = pthread_sigmask(SIG_BLOCK, &FSignal, &FOld) == 0;
    }
    ~TFileSizeSignalBlock() {
        if (!FBlocked) return;
        // A zero time makes sigtimedwait look without waiting, so the loop takes what is pending
        // and ends as soon as there is nothing more.
        const timespec now{};
        while (sigtimedwait(&FSignal, nullptr, &now) == SIGXFSZ) {
        }
        // Comes after the loop: a signal still pending when the old mask returns would be
        // delivered at once and end the process.
        pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
    }
    // A copy would restore the mask a second time, so copying is ruled out.
    TFileSizeSignalBlock(const TFileSizeSignalBlock&) = delete;
    TFileSizeSignalBlock& operator=(const TFileSizeSignalBlock&) = delete;

private:
    sigset_t FSignal{}, FOld{};
    bool FBlocked = false;
};

// The manager's result of the export's last result.
ExportManagerResultEnum ResultOf(TKWExportResult AResult, bool ADataReceived, bool ACancelled) {
    // A cancelled export counts as a success if some data had arrived, whatever the export itself
    // returned.
    if (ACancelled) return ADataReceived ? ExportManagerResultEnum::emrSuccess : ExportManagerResultEnum::emrNoData;
    switch (AResult) {
        case erOk: return ADataReceived ? ExportManagerResultEnum::emrSuccess : ExportManagerResultEnum::emrNoData;
        case erCannotCreateFile: return ExportManagerResultEnum::emrCreateFileFailed;
        default: return ExportManagerResultEnum::emrFail;
    }
}

}  // namespace

// Claims the manager, builds the exporters, exports until done, then takes all down and reports
// the end. It blocks its thread for the whole export. Exceptions are caught inside, so the cleanup
// and the end state follow after a failure too.
ExportManagerResultEnum TExportManager::Run(const std::vector<TExporterPlan>& APlans, const TKWExportSubDevices& ASubDevices,
                                            DATE AStartTime, DATE AEndTime, const std::string& AFileName) {
    const IKWConnectionManagerPtr connections = SDKConnectionManager();
    IKWClientPlaybackManagerBasePtr playback;
    IKWClientExportCancellationPtr cancellation = Create<TKWClientExportCancellation, IKWClientExportCancellation>();
    std::vector<std::unique_ptr<TKWVideoExporterBase>> exporters;
    ExportManagerResultEnum result = ExportManagerResultEnum::emrFail;
    {
        std::lock_guard lock(FRunLock);
        // Two callers may both have passed CheckExport; testing and claiming under one lock lets
        // only one of them go on.
        if (FPlaybackMgr || FCancellation) return ExportManagerResultEnum::emrExportInProgress;
        FCancellation = cancellation;
    }
    FRunCancelled = false;
    FRunReportedEnd = false;
    std::string failure;
    // Covers this thread for the rest of the run, including the explicit destruction of the
    // exporters below, which may still write.
    const TFileSizeSignalBlock fileSizeSignal;
    try {
        // The run's manager and exporters are windows of this thread, which the export loop pumps.
        playback = Create<TKWClientPlaybackManagerBase, IKWClientPlaybackManagerBase>(connections, 100, 3, false);
        {
            // From here on get_ExportInProgress answers true.
            std::lock_guard lock(FRunLock);
            FPlaybackMgr = playback;
        }
        playback->SetBandwithLimitInKB(-1);
        playback->SetEnableLocateOnAddSubdevice(false);
        // The host gives local times while the recordings are addressed in UTC; all exporters
        // share the one converted interval.
        const TUTCTime start = LocalDateTimeToUTCTime(AStartTime), end = LocalDateTimeToUTCTime(AEndTime);
        // Bare pointers for the call only; the exporters stay owned by the other vector.
        std::vector<TKWVideoExporterBase*> running;
        for (const TExporterPlan& plan : APlans) {
            TKWExportVideoOptions options;
            options.ExportType = plan.Audio ? (plan.WAV ? etWAV : etMPA) : etVideo;
            options.ExportStart = start;
            options.ExportEnd = end;
            options.FileSizeLimit = FFileSizeLimit.load();
            options.SaveTarget = plan.SaveTarget;
            if (!plan.Audio) {
                options.Fps = 60;
                options.ScaleDown = 1;
            }
            exporters.push_back(std::make_unique<TKWVideoExporterBase>(
                connections, plan.CameraID, plan.SiteID, plan.AudioIDs, options,
                plan.Compression ? &FCompressionSettings : nullptr, plan.Compression));
            running.push_back(exporters.back().get());
        }
        const TKWExportResult exported =
            playback->ExportVideo(running, ASubDevices.Detectors, start, end, 0, AFileName,
                                  Create<TReporter, IKWClientExportGUIController>(this), nullptr, false, cancellation, true);
        bool dataReceived = false;
        // One exporter with data is enough for the run to count as having some.
        for (const auto& exporter : exporters) dataReceived = dataReceived || exporter->DataReceived();
        FRunCancelled = cancellation->IsCancelled();
        result = ResultOf(exported, dataReceived, FRunCancelled);
        // Exporters were added in the order of the plans, so the same index names the file. The
        // first write error found is the one told.
        for (size_t i = 0; i < exporters.size() && failure.empty(); ++i)
            if (const int error = exporters[i]->WriteError()) failure = WriteFailure(error, APlans[i].SaveTarget);
    } catch (...) {
        DebugPrintProcLnException();
        result = ExportManagerResultEnum::emrFail;
    }
    // The exporters before the manager that fed them, both on this thread.
    CallAndLogErrors([&] { exporters.clear(); });
    {
        // Once these are cleared Cancel finds nothing to stop, and a new run may claim the
        // manager.
        std::lock_guard lock(FRunLock);
        FPlaybackMgr = nullptr;
        FCancellation = nullptr;
    }
    // The last local reference is dropped outside the lock, so the playback manager is not
    // destroyed while the lock is held.
    CallAndLogErrors([&] { playback = nullptr; });
    // The list is emptied after a failed run too, so the host adds its sources again for each
    // export.
    ClearSources();
    // One terminal state a run: nothing recorded in the range ends it as well as data does.
    const bool ended = result == ExportManagerResultEnum::emrSuccess || result == ExportManagerResultEnum::emrNoData;
    // The reason of a failure goes to the host with it, as the thread's error description.
    if (!ended) DescribeFailure(failure);
    // A cancelled run reports no end here; its cancellation reaches the host through the reporter.
    // By now the run is cleared, so a callback that asks gets no export in progress.
    if (!FRunCancelled) {
        ReportState(ended ? ExportManagerStateEnum::emsExportEnded : ExportManagerStateEnum::emsError, result);
        // Tells the export thread that the end is out, so that it does not report the same failure
        // twice.
        FRunReportedEnd = true;
    }
    return result;
}

HRESULT TExportManager::ExportToAviFile(DATE StartTime, DATE EndTime, BSTR TargetFileName, ExportManagerResultEnum* Result) {
    return ComGet(Result, [&] { return DoExportVideo(StartTime, EndTime, BStrToUtf8(TargetFileName)); });
}

HRESULT TExportManager::ExportAudio(IAudioSource* AudioSource, DATE StartTime, DATE EndTime, BSTR TargetFileName,
                                    AudioFileFormat FileFormat, ExportManagerResultEnum* Result) {
    return ComGet(Result, [&] {
        if (!AudioSource) return ExportManagerResultEnum::emrFail;
        return DoExportAudio(AudioSource, StartTime, EndTime, BStrToUtf8(TargetFileName), FileFormat);
    });
}

// Runs an export on a thread of its own and returns at once. Success here means that the thread
// has started; the outcome comes through the callback.
HRESULT TExportManager::StartAsync(std::function<ExportManagerResultEnum()> AExport, ExportManagerResultEnum* Result) {
    return ComGet(Result, [&] {
        bool idle = false;
        // This flag covers the whole life of the thread, including the checks before Run and the
        // last report after it, which Running does not see.
        if (!FExportThread.compare_exchange_strong(idle, true)) return ExportManagerResultEnum::emrExportInProgress;
        // The export functions hold a bare pointer to the manager; this reference keeps it alive
        // until the thread is done, even if the host lets go of it.
        ComPtr<TExportManager> self(this);
        // Cleared here as well as in Run: an export refused by its checks never gets to Run, and
        // flags left from the run before would hide its error.
        FRunCancelled = false;
        FRunReportedEnd = false;
        try {
            StartUnjoinedThread([self, AExport = std::move(AExport)]() mutable {
                SetCurrentThreadName("Bralvino SDK Export Thread");
                // The run's windows belong to this thread, so its queue must be there before the
                // export starts.
                EnsureMessageQueue();
                ExportManagerResultEnum result = ExportManagerResultEnum::emrFail;
                try {
                    result = AExport();
                } catch (...) {
                    DebugPrintProcLnException();
                }
                // A check that refused the export ends it in the error state with its result; a
                // run has reported its own end (or its cancellation).
                if (result != ExportManagerResultEnum::emrSuccess && !self->FRunCancelled && !self->FRunReportedEnd)
                    self->ReportState(ExportManagerStateEnum::emsError, result);
                // Released after the last report, so a callback that starts another asynchronous
                // export from that report is still told that one is in progress.
                self->FExportThread = false;
                DebugPrint("SDK Export Thread Destroyed");
                // The last thing the thread does: the manager may go with it.
                self = nullptr;
            });
        } catch (...) {
            // No thread is there to release the flag, and left set it would refuse each later
            // asynchronous export.
            FExportThread = false;
            throw;
        }
        return ExportManagerResultEnum::emrSuccess;
    });
}

HRESULT TExportManager::ExportToAviFileAsync(DATE StartTime, DATE EndTime, BSTR TargetFileName,
                                             ExportManagerResultEnum* Result) {
    // The text is copied before the thread starts, since the caller's string is lent for this call
    // only.
    const std::string target = BStrToUtf8(TargetFileName);
    return StartAsync([this, StartTime, EndTime, target] { return DoExportVideo(StartTime, EndTime, target); }, Result);
}

HRESULT TExportManager::ExportAudioAsync(IAudioSource* AudioSource, DATE StartTime, DATE EndTime, BSTR TargetFileName,
                                         AudioFileFormat FileFormat, ExportManagerResultEnum* Result) {
    if (!AudioSource) return ComGet(Result, [] { return ExportManagerResultEnum::emrFail; });
    // A counted reference keeps the source alive for the thread after the caller has returned.
    ComPtr<IAudioSource> source(AudioSource);
    const std::string target = BStrToUtf8(TargetFileName);
    return StartAsync([this, source, StartTime, EndTime, target, FileFormat] {
        return DoExportAudio(source.Get(), StartTime, EndTime, target, FileFormat);
    }, Result);
}

// Asks the current run to stop and does not wait for it; without a run it does nothing. The
// reference is copied under the lock and used outside it, so it stays valid even if the run ends
// at that moment.
HRESULT TExportManager::Cancel() {
    return ComCall([&] {
        IKWClientExportCancellationPtr cancellation;
        {
            std::lock_guard lock(FRunLock);
            cancellation = FCancellation;
        }
        if (cancellation) cancellation->Cancel();
    });
}

}  // namespace kw::sdk

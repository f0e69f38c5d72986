#pragma once
// Debug options, the debug file set-up and the communication log.
//
// A host switches diagnostics on through one settings tree: TKWDebugOptions::Create loads it over
// the defaults, writes every setting back into it and opens the rotating debug file when that is
// enabled. Without a call every setting keeps its start value (false, 0 or empty; the debugger
// channel on).
//
// The communication log writes one tree file per request, response or event read into
// "<LogDir>/<sub-folder>/<command>_<REQ|resp|Read>_mm-dd_hh-nn-ss.zzz[.(n)].kwd", keeps at most
// "MaxFileNumber" files of this process, removes secret items before writing and creates the
// files readable by their owner only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/KWData.h"

namespace kw {

enum TKWProgramType : int32_t {
    ptNone = 0,  // unset: the libraries never set it
    ptClient = 1,
    ptSDK = 2,
    ptMobileGateway = 3,
    ptDownloadGateway = 4,
};
extern std::atomic<int32_t> ProgramType;

enum TKWCommunicationLogKind : int32_t { clkRequest = 0, clkResponse = 1, clkEventRead = 2 };
// "REQ", "resp", "Read".
const char* CommunicationLogKindName(TKWCommunicationLogKind AKind);

// A text setting that any thread may read while another loads the options.
class TKWDebugText {
public:
    std::string Get() const {
        std::lock_guard<std::mutex> guard(FLock);
        return FValue;
    }
    void Set(std::string AValue) {
        std::lock_guard<std::mutex> guard(FLock);
        FValue = std::move(AValue);
    }

private:
    mutable std::mutex FLock;
    std::string FValue;
};

struct TKWDebugOptions {
    // "OutputDebugString"/"Enabled" is the debugger-channel switch of KWDebugOutput and
    // "KWData"/"ExceptOnTypeDifference" the data tree's switch; both are bound, not copied.
    struct {
        std::atomic<bool> Enabled{false};
        TKWDebugText FileName;
        TKWDebugText SubFolder;  // optional folder of the debug file below the data folder
    } DebugMessagesLogFile;
    struct {
        std::atomic<bool> ShowErrorDialogOnUnknownException{false};
    } Dialogs;
    struct {
        std::atomic<bool> Enabled{false};
        std::atomic<int32_t> LogFileSizeInMBs{0};
        std::atomic<int64_t> LogFileSizeInBytes{0};
    } CameraLog;
    struct {
        std::atomic<bool> Enabled{false};
        std::atomic<int32_t> MaxFileNumber{0};
        std::atomic<bool> RemoveFrameFromFrame{false};
    } CameraFramesLog;
    struct {
        std::atomic<bool> TestSetVideoAdjustment{false};
    } CameraTest;
    struct {
        std::atomic<bool> Enabled{false};
        std::atomic<int32_t> WatchIntervalInMSecs{0};
        std::atomic<int32_t> MinFrameCountInInterval{0};
    } FrameRateGuard;
    struct {
        std::atomic<bool> Enabled{false};
        TKWDebugText LogDir;
        std::atomic<int32_t> MaxFileNumber{0};
        std::atomic<bool> LogRequests{false};
        std::atomic<bool> LogResponses{false};
        std::atomic<bool> LogEventReads{false};
        std::atomic<bool> LogTestSignals{false};
        std::atomic<bool> IncludeCallStackInRequest{false};
        std::atomic<bool> DeleteLogFilesOnStartup{false};
        std::atomic<bool> DeleteLogFilesOnShutdown{false};
        TKWDebugText AutoOpenCommandDataRequest;
        TKWDebugText AutoOpenCommandDataResponse;
        TKWDebugText AutoOpenCommandDataEvent;
    } CommunicationLog;
    struct {
        std::atomic<bool> Enabled{false};
        TKWDebugText LogDir;
        std::atomic<int32_t> MaxFileNumber{0};
        std::atomic<bool> DeleteLogFilesOnStartup{false};
        std::atomic<bool> DeleteLogFilesOnShutdown{false};
    } KWLibLog;
    struct {
        std::atomic<bool> StoreEventsInEventLog{false};
        std::atomic<bool> OnlyAlarm{false};
    } AlarmManagerLog;
    struct {
        std::atomic<bool> Enabled{false};
        std::atomic<int32_t> MaxListLength{0};
    } SiteManagerLog, DomainManagerLog;
    struct {
        std::atomic<bool> EnableSecurityRightsPage{false};
        std::atomic<bool> RealTimeLPRQueryFilter{false};
        std::atomic<bool> ShowUnsupportedDetectors{false};
        std::atomic<bool> ShowDetectorsUnsupportedByServer{false};
        std::atomic<bool> ShowDebugFrameInfo{false};
        std::atomic<bool> ShowDisableRenderingOptions{false};
        std::atomic<bool> DontPaintLabelToExportedImages{false};
        std::atomic<bool> SkipVersionCheck{false};
    } Client;
    struct {
        TKWDebugText StartupTab;
        std::atomic<int32_t> LimitCameraBandwidthForClientVideoMonitoringInKbps{0};
    } Server;

    // Sets the defaults, loads AData over them (missing items keep their value), writes the
    // complete settings back into AData and calls Init. AData must be given (an empty tree will do).
    static void Create(const IKWDataPtr& AData);
    // Settles the file names and folders, clears the log folders when asked to and opens the
    // debug file when it is enabled (or a "<module>.debug.txt" file exists).
    static void Init();
    // The settings as a tree, sections in their saving order.
    static void SaveToKWData(const IKWDataPtr& AData);
    // A program that has no settings of its own (an SDK application) switches diagnostics on with
    // the environment: KW_SDK_LOG_DIR=<folder> writes the debug file "<folder>/Debug*.log" and the
    // communication log "<folder>/CommunicationLog/" (kept at shutdown, secrets removed as always).
    // Loads those settings through Create and returns true when the variable is set and not empty.
    static bool LoadFromEnvironment();
};

extern TKWDebugOptions DebugOptions;

// For every folder entry of ADir (".." excepted, "." included) deletes its "*.kw*" files and
// then the folder itself when it is empty. Deeper levels are not visited; failures are logged.
void ClearLogDir(const std::string& ADir);
void DeleteDirWithSubFiles(const std::string& APath);

// Writes one communication dump when the communication log and the kind's switch are on. The
// command and the sub-folder may come from a server: characters that could leave the folder are
// replaced. Never raises.
void LogCommunicationKWData(TKWCommunicationLogKind AKind, const std::string& ASubFolder, const std::string& ACommand,
                            const IKWDataPtr& AData) noexcept;

// A copy of ATree without its secret items (passwords in any form, tokens, keys), at every level.
// Every writer of trees into logs goes through it.
IKWDataPtr RedactSecretItems(const IKWDataPtr& ATree);
// Whether an item of that name holds a secret: the one list of secret names, matched without
// regard to case, inside compound names for the long ones ("NewPassword", "authtoken",
// "ApiKey") and as whole words for the short ones ("PIN", "Pass").
bool IsSecretItemName(std::string_view AName);

// Opens a written dump with its registered program (the asynchronous launcher installs it).
using TKWOpenLogFileProc = std::function<void(const std::string& AFileName)>;
void SetCommunicationLogOpenFileProc(TKWOpenLogFileProc AProc);
// The local time the log file names carry (tests install a fixed one; empty restores the clock).
void SetCommunicationLogClock(std::function<double()> ANow);
// Forgets the files written so far (they stay on disk).
void ClearCommunicationLogFileList();

}  // namespace kw

/*
 * Keeps the process-wide debug settings in step with a settings tree, prepares the debug file and
 * the log folders, and dumps communication data to .kwd files with secrets removed. A table binds
 * section and item names to the fields of one global, and loading, saving and resetting all walk
 * that table. Create applies defaults, then the tree's values, writes the result back and ends in
 * Init, which turns settings into paths, clears old dumps and opens the debug file;
 * LoadFromEnvironment builds a small tree and takes the same route. LogCommunicationKWData reads
 * the settings afresh on each call, while one mutex guards the file list, clock and open hook it
 * shares with the setters. Create comes before logging, because Init is what fills in an empty log
 * folder.
 */
#include "common/KWDebugOptions.h"

#include <cctype>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <variant>

#include "common/KWCallStack.h"
#include "common/KWDebugOutput.h"
#include "common/KWFiles.h"
#include "common/KWProcess.h"
#include "platform/DateUtils.h"
#include "platform/Format.h"

namespace kw {

// The settings table holds references into this object, and Create and Init address it by name, so
// it is the instance that every load and save works on.
TKWDebugOptions DebugOptions;
// While this is still ptNone, finished dumps are not handed to the open hook; see the end of
// LogCommunicationKWData.
std::atomic<int32_t> ProgramType{ptNone};

// The result becomes part of each dump's file name, as in "Login_REQ_...", so changing a string
// changes the names on disk. A value outside the enum gives an empty string, not null.
const char* CommunicationLogKindName(TKWCommunicationLogKind AKind) {
    switch (AKind) {
        case clkRequest: return "REQ";
        case clkResponse: return "resp";
        case clkEventRead: return "Read";
    }
    return "";
}

namespace {

// ----- the settings table -----

enum class TKind { Boolean, Integer, Text, String };
using TValue = std::variant<bool, int32_t, std::string>;

// One setting: where it sits in the tree, its default and how to reach the live value. Kind
// selects the tree's read and write call and must agree with the variant's alternative: Boolean
// with bool, Integer with int32_t, Text and String both with std::string. A mismatch makes
// std::get throw std::bad_variant_access.
struct TBinding {
    const char* Section;
    const char* Item;
    TKind Kind;
    TValue Default;
    std::function<TValue()> Get;
    std::function<void(const TValue&)> Set;
};

// The lambdas capture the field by reference, so the field has to outlive the table. This holds
// for members of the global DebugOptions.
TBinding Bool(const char* section, const char* item, std::atomic<bool>& field, bool def) {
    return {section, item, TKind::Boolean, def, [&field] { return TValue(field.load()); },
            [&field](const TValue& v) { field = std::get<bool>(v); }};
}

TBinding Int(const char* section, const char* item, std::atomic<int32_t>& field, int32_t def) {
    return {section, item, TKind::Integer, def, [&field] { return TValue(field.load()); },
            [&field](const TValue& v) { field = std::get<int32_t>(v); }};
}

// Text fields have no default parameter: a reset empties them, and Init later gives the file name
// and the two log folders a value. The kind decides between ReadText/WriteText and
// ReadString/WriteString; the value in memory is a std::string either way.
TBinding Text(const char* section, const char* item, TKWDebugText& field, TKind kind = TKind::Text) {
    return {section, item, kind, std::string(), [&field] { return TValue(field.Get()); },
            [&field](const TValue& v) { field.Set(std::get<std::string>(v)); }};
}

// Members in their saving order.
const std::vector<TBinding>& Bindings() {
    // Built once on first use, which the language makes thread-safe, and never freed, so the table
    // stays usable while other static objects are being destroyed.
    static const std::vector<TBinding>* table = [] {
        TKWDebugOptions& o = DebugOptions;
        // A new setting needs just one row here to be reset, loaded and saved. Two rows carry
        // their own lambdas because their values live behind functions and not in a field of
        // DebugOptions.
        auto* t = new std::vector<TBinding>{
            {"OutputDebugString", "Enabled", TKind::Boolean, true, [] { return TValue(IsOutputDebugStringEnabled()); },
             [](const TValue& v) { SetOutputDebugStringEnabled(std::get<bool>(v)); }},
            Bool("DebugMessagesLogFile", "Enabled", o.DebugMessagesLogFile.Enabled, false),
            Text("DebugMessagesLogFile", "FileName", o.DebugMessagesLogFile.FileName),
            Bool("Dialogs", "ShowErrorDialogOnUnknownException", o.Dialogs.ShowErrorDialogOnUnknownException, false),
            Bool("CameraLog", "Enabled", o.CameraLog.Enabled, false),
            Int("CameraLog", "LogFileSizeInMBs", o.CameraLog.LogFileSizeInMBs, 50),
            Bool("CameraFramesLog", "Enabled", o.CameraFramesLog.Enabled, false),
            Int("CameraFramesLog", "MaxFileNumber", o.CameraFramesLog.MaxFileNumber, 10),
            Bool("CameraFramesLog", "RemoveFrameFromFrame", o.CameraFramesLog.RemoveFrameFromFrame, true),
            Bool("CameraTest", "TestSetVideoAdjustment", o.CameraTest.TestSetVideoAdjustment, false),
            Bool("FrameRateGuard", "Enabled", o.FrameRateGuard.Enabled, false),
            Int("FrameRateGuard", "WatchIntervalInMSecs", o.FrameRateGuard.WatchIntervalInMSecs, 0),
            Int("FrameRateGuard", "MinFrameCountInInterval", o.FrameRateGuard.MinFrameCountInInterval, 0),
            Bool("CommunicationLog", "Enabled", o.CommunicationLog.Enabled, false),
            Text("CommunicationLog", "LogDir", o.CommunicationLog.LogDir),
            Int("CommunicationLog", "MaxFileNumber", o.CommunicationLog.MaxFileNumber, 5000),
            Bool("CommunicationLog", "LogRequests", o.CommunicationLog.LogRequests, true),
            Bool("CommunicationLog", "LogResponses", o.CommunicationLog.LogResponses, true),
            Bool("CommunicationLog", "LogEventReads", o.CommunicationLog.LogEventReads, true),
            Bool("CommunicationLog", "LogTestSignals", o.CommunicationLog.LogTestSignals, false),
            Bool("CommunicationLog", "IncludeCallStackInRequest", o.CommunicationLog.IncludeCallStackInRequest, false),
            Bool("CommunicationLog", "DeleteLogFilesOnStartup", o.CommunicationLog.DeleteLogFilesOnStartup, true),
            Bool("CommunicationLog", "DeleteLogFilesOnShutdown", o.CommunicationLog.DeleteLogFilesOnShutdown, true),
            Text("CommunicationLog", "AutoOpenCommandDataRequest", o.CommunicationLog.AutoOpenCommandDataRequest,
                 TKind::String),
            Text("CommunicationLog", "AutoOpenCommandDataResponse", o.CommunicationLog.AutoOpenCommandDataResponse,
                 TKind::String),
            Text("CommunicationLog", "AutoOpenCommandDataEvent", o.CommunicationLog.AutoOpenCommandDataEvent,
                 TKind::String),
            Bool("KWLibLog", "Enabled", o.KWLibLog.Enabled, false),
            Text("KWLibLog", "LogDir", o.KWLibLog.LogDir),
            Int("KWLibLog", "MaxFileNumber", o.KWLibLog.MaxFileNumber, 5000),
            Bool("KWLibLog", "DeleteLogFilesOnStartup", o.KWLibLog.DeleteLogFilesOnStartup, true),
            Bool("KWLibLog", "DeleteLogFilesOnShutdown", o.KWLibLog.DeleteLogFilesOnShutdown, true),
            {"KWData", "ExceptOnTypeDifference", TKind::Boolean, false, [] { return TValue(GetExceptOnTypeDifference()); },
             [](const TValue& v) { SetExceptOnTypeDifference(std::get<bool>(v)); }},
            Bool("AlarmManagerLog", "StoreEventsInEventLog", o.AlarmManagerLog.StoreEventsInEventLog, false),
            Bool("AlarmManagerLog", "OnlyAlarm", o.AlarmManagerLog.OnlyAlarm, false),
            Bool("SiteManagerLog", "Enabled", o.SiteManagerLog.Enabled, false),
            Int("SiteManagerLog", "MaxListLength", o.SiteManagerLog.MaxListLength, 1000),
            Bool("DomainManagerLog", "Enabled", o.DomainManagerLog.Enabled, false),
            Int("DomainManagerLog", "MaxListLength", o.DomainManagerLog.MaxListLength, 1000),
            Bool("Client", "EnableSecurityRightsPage", o.Client.EnableSecurityRightsPage, false),
            Bool("Client", "RealTimeLPRQueryFilter", o.Client.RealTimeLPRQueryFilter, false),
            Bool("Client", "ShowUnsupportedDetectors", o.Client.ShowUnsupportedDetectors, false),
            Bool("Client", "ShowDetectorsUnsupportedByServer", o.Client.ShowDetectorsUnsupportedByServer, false),
            Bool("Client", "ShowDebugFrameInfo", o.Client.ShowDebugFrameInfo, false),
            Bool("Client", "ShowDisableRenderingOptions", o.Client.ShowDisableRenderingOptions, false),
            Bool("Client", "DontPaintLabelToExportedImages", o.Client.DontPaintLabelToExportedImages, false),
            Bool("Client", "SkipVersionCheck", o.Client.SkipVersionCheck, false),
            Text("Server", "StartupTab", o.Server.StartupTab),
            Int("Server", "LimitCameraBandwidthForClientVideoMonitoringInKbps",
                o.Server.LimitCameraBandwidthForClientVideoMonitoringInKbps, 0),
        };
        return t;
    }();
    return *table;
}

// Gives null when the section is missing or when its name belongs to a value of another type.
// LoadBinding takes null as "nothing stored", so the defaults stay in force.
IKWDataPtr ExistingSection(const IKWDataPtr& AData, const char* ASection) {
    if (!AData->Exists(ASection) || AData->GetDataTypeByName(ASection) != dtKWData) return nullptr;
    return AData->ReadKWData(ASection);
}

// Changes the setting only if the item exists. The current value goes along as the fallback of the
// read; in Create that is the default set just before.
void LoadBinding(const TBinding& b, const IKWDataPtr& section) {
    if (!section || !section->Exists(b.Item)) return;
    TValue current = b.Get();
    switch (b.Kind) {
        case TKind::Boolean: b.Set(section->ReadBoolean(b.Item, std::get<bool>(current))); break;
        case TKind::Integer: b.Set(section->ReadInteger(b.Item, std::get<int32_t>(current))); break;
        case TKind::Text: b.Set(section->ReadText(b.Item, std::get<std::string>(current))); break;
        case TKind::String: b.Set(section->ReadString(b.Item, std::get<std::string>(current))); break;
    }
}

void SaveBinding(const TBinding& b, const IKWDataPtr& section) {
    TValue v = b.Get();
    switch (b.Kind) {
        case TKind::Boolean: section->WriteBoolean(b.Item, std::get<bool>(v)); break;
        case TKind::Integer: section->WriteInteger(b.Item, std::get<int32_t>(v)); break;
        case TKind::Text: section->WriteText(b.Item, std::get<std::string>(v)); break;
        case TKind::String: section->WriteString(b.Item, std::get<std::string>(v)); break;
    }
}

// ----- file names -----

std::string ExtractFileExt(const std::string& AName) {
    // The dot and the slash are both searched from the end, so "a.b.log" yields ".log" and only
    // the last folder boundary matters.
    size_t dot = AName.rfind('.');
    size_t slash = AName.rfind('/');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string() : AName.substr(dot);
}

// Swaps the extension or, if there is none, appends the new one: "Debug0.log" with ".bak" becomes
// "Debug0.bak", and "Debug0" becomes "Debug0.bak" too.
std::string ChangeFileExt(const std::string& AName, const std::string& AExt) {
    std::string ext = ExtractFileExt(AName);
    return AName.substr(0, AName.size() - ext.size()) + AExt;
}

// Returns an empty string for a name without a slash and also for a file directly under the root.
// Init then has no folder to create.
std::string ExtractFileDir(const std::string& AName) {
    size_t slash = AName.rfind('/');
    return slash == std::string::npos ? std::string() : AName.substr(0, slash);
}

// Follows symbolic links, and anything that is not a folder counts as a file. A failing stat, for
// whatever cause, counts as "does not exist".
bool FileExists(const std::string& AName) {
    struct stat st {};
    return ::stat(AName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& AName) {
    struct stat st {};
    return ::stat(AName.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Strips all trailing slashes but keeps a lone "/", so the root folder does not turn into an empty
// path.
std::string ExcludeTrailingDelimiter(std::string APath) {
    while (APath.size() > 1 && APath.back() == '/') APath.pop_back();
    return APath;
}

std::string UserAppDataDir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored and the HOME-based folder is used in its place. Both
    // branches return a path ending in a slash.
    if (xdg && *xdg == '/') return ExcludeTrailingDelimiter(xdg) + "/";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "") + "/.local/share/";
}

// Reads errno, so it must be called straight after the failing system call, before anything else
// can overwrite the value.
[[noreturn]] void RaiseOSError(const std::string& AWhat) {
    throw EOSError(AWhat + ": " + std::strerror(errno));
}

// Server-supplied parts of a file name: no separators, drive letters or wildcards, and not
// "." or ".." alone.
std::string SafeNamePart(std::string APart) {
    // The cast to unsigned char keeps bytes from 0x80 up, such as those of UTF-8 letters, from
    // comparing as negative and being replaced as control characters.
    for (char& c : APart)
        if (IsInvalidFileNameChar(c) || static_cast<unsigned char>(c) < 0x20) c = '_';
    if (APart == "." || APart == "..") APart = "_";
    return APart;
}

// Moves an old debug file aside (name.bak), deleting an older copy first.
void MoveAside(const std::string& AName) {
    try {
        std::string bak = ChangeFileExt(AName, ".bak");
        if (FileExists(bak) && ::unlink(bak.c_str()) != 0) RaiseOSError("Cannot delete " + bak);
        if (::rename(AName.c_str(), bak.c_str()) != 0) RaiseOSError("Cannot rename " + AName);
    } catch (const std::exception& e) {
        DebugPrint("Cannot delete debug file (" + AName + "): " + ExceptionMsg(e));
    }
}

// ----- the communication log's state -----

struct TLogState {
    std::mutex lock;  // the process's log lock: unique names, the file list
    std::deque<std::string> files;
    std::function<double()> now;
    TKWOpenLogFileProc open;
};

// Created on first use and deliberately left allocated, so a dump made during program exit still
// finds a live mutex and list.
TLogState& LogState() {
    static TLogState* state = new TLogState;
    return *state;
}

bool KindSwitchOn(TKWCommunicationLogKind AKind) {
    switch (AKind) {
        case clkRequest: return DebugOptions.CommunicationLog.LogRequests;
        case clkResponse: return DebugOptions.CommunicationLog.LogResponses;
        case clkEventRead: return DebugOptions.CommunicationLog.LogEventReads;
    }
    return false;
}

// An empty command setting never matches, because LogCommunicationKWData has already returned for
// an empty command name.
std::string AutoOpenCommand(TKWCommunicationLogKind AKind) {
    switch (AKind) {
        case clkRequest: return DebugOptions.CommunicationLog.AutoOpenCommandDataRequest.Get();
        case clkResponse: return DebugOptions.CommunicationLog.AutoOpenCommandDataResponse.Get();
        case clkEventRead: return DebugOptions.CommunicationLog.AutoOpenCommandDataEvent.Get();
    }
    return std::string();
}

// Drops a secret item together with everything below it and descends only into the sections that
// remain.
void RemoveSecretsInPlace(const IKWDataPtr& ATree) {
    // Runs from the last index down because Delete shifts the items behind the deleted one. With
    // three items, deleting index 1 moves item 2 to index 1; that one was already checked, and the
    // loop goes on with index 0. Counting upwards would skip it.
    for (int32_t i = ATree->GetCount() - 1; i >= 0; --i) {
        if (IsSecretItemName(ATree->GetName(i)))
            ATree->Delete(i);
        else if (ATree->GetDataTypeByIndex(i) == dtKWData)
            RemoveSecretsInPlace(ATree->ReadKWData(i));
    }
}

}  // namespace

// =============================================================================================
// Debug options

void TKWDebugOptions::Create(const IKWDataPtr& AData) {
    // Checked before any setting is touched, so a null tree leaves the current options as they
    // were.
    if (!AData) throw Exception("TKWDebugOptions.Create: a settings tree must be given");
    // The full reset comes before loading, so items missing from the tree end up at their defaults
    // and not at values left from an earlier call.
    for (const TBinding& b : Bindings()) b.Set(b.Default);
    for (const TBinding& b : Bindings()) LoadBinding(b, ExistingSection(AData, b.Section));
    // Derived from the megabyte setting and not in the table, so it has to be recomputed after
    // each load. Widening to 64 bits before the shift avoids overflow: 50 MB gives 52,428,800
    // bytes, while 2048 MB would already exceed an int32_t.
    DebugOptions.CameraLog.LogFileSizeInBytes = int64_t{DebugOptions.CameraLog.LogFileSizeInMBs} << 20;
    // Saved before the next two steps on purpose of order: the flag forced on under a debugger and
    // the paths filled in by Init do not reach the caller's tree.
    SaveToKWData(AData);
    if (IsDebugging()) SetExceptOnTypeDifference(true);
    Init();
}

// Returns false and changes nothing if the variable is unset or empty. Otherwise it goes through
// Create, so settings not written below fall back to their defaults, replacing whatever was loaded
// before.
bool TKWDebugOptions::LoadFromEnvironment() {
    const char* dir = std::getenv("KW_SDK_LOG_DIR");
    if (!dir || !*dir) return false;
    // Without its trailing slashes, "/tmp/kw/" leads to "/tmp/kw/Debug.log" and not to a doubled
    // separator.
    const std::string folder = ExcludeTrailingDelimiter(dir);
    IKWDataPtr settings = CreateKWData();
    IKWDataPtr file = settings->WriteKWData("DebugMessagesLogFile");
    file->WriteBoolean("Enabled", true);
    file->WriteText("FileName", folder + "/Debug.log");
    IKWDataPtr log = settings->WriteKWData("CommunicationLog");
    log->WriteBoolean("Enabled", true);
    log->WriteText("LogDir", folder + "/CommunicationLog");
    // The files are for a bug report: the run that wrote them leaves them.
    log->WriteBoolean("DeleteLogFilesOnShutdown", false);
    Create(settings);
    DebugPrint("Diagnostics switched on by KW_SDK_LOG_DIR: " + folder);
    return true;
}

void TKWDebugOptions::SaveToKWData(const IKWDataPtr& AData) {
    for (const TBinding& b : Bindings()) SaveBinding(b, AData->ReadKWData(b.Section));
}

// Runs after the settings are loaded. The log folders are prepared even when the debug file is
// off; only the last part depends on that switch.
void TKWDebugOptions::Init() {
    TKWDebugOptions& o = DebugOptions;
    // A file named like the program module but with the extension ".debug.txt" switches the debug
    // file on without any stored setting. Its mere existence counts; the content is not read.
    if (!o.DebugMessagesLogFile.Enabled && FileExists(ChangeFileExt(ApplicationModuleFileName(), ".debug.txt")))
        o.DebugMessagesLogFile.Enabled = true;
    std::string fileName = o.DebugMessagesLogFile.FileName.Get();
    if (fileName.empty()) {
        // SubFolder is not part of the settings table, so Create neither resets nor loads it. It
        // takes effect only while no file name is set, since the chosen name is stored below and
        // later calls of Init find it.
        std::string sub = o.DebugMessagesLogFile.SubFolder.Get();
        fileName = ApplicationDatasPath() + (sub.empty() ? std::string() : ExcludeTrailingDelimiter(sub) + "/") + "Debug.log";
        o.DebugMessagesLogFile.FileName.Set(fileName);
    }
    std::string folder = ExtractFileDir(fileName);
    // Like the communication log, the folder is for its owner only.
    if (!folder.empty() && !ForceDirectories(folder, 0700)) DebugPrint("Cannot create folder of the debug file: " + folder);

    // The members are references so that the loop can store a default folder in the global
    // options.
    struct TLogDir {
        TKWDebugText& dir;
        std::atomic<bool>& deleteOnStartup;
        const char* name;
    };
    for (const TLogDir& d : {TLogDir{o.CommunicationLog.LogDir, o.CommunicationLog.DeleteLogFilesOnStartup, "CommunicationLog"},
                             TLogDir{o.KWLibLog.LogDir, o.KWLibLog.DeleteLogFilesOnStartup, "KWLibLog"}}) {
        // The default has to be in place before clearing, otherwise ClearLogDir would get an empty
        // path. Clearing depends on the startup flag alone and not on whether the log is enabled.
        if (d.dir.Get().empty()) d.dir.Set(ApplicationDatasPath() + d.name);
        if (d.deleteOnStartup) ClearLogDir(d.dir.Get());
    }

    if (!o.DebugMessagesLogFile.Enabled) return;
    std::string ext = ExtractFileExt(fileName);
    std::string stem = fileName.substr(0, fileName.size() - ext.size());
    std::vector<std::string> names;
    // The number goes between stem and extension: "Debug.log" becomes "Debug0.log", "Debug1.log"
    // and so on, up to kDebugFileCount names.
    for (int i = 0; i < kDebugFileCount; ++i) names.push_back(stem + std::to_string(i) + ext);
    for (const std::string& name : names)
        if (FileExists(name)) MoveAside(name);
    // The order matters: files of an earlier run are moved aside first, then the current file is
    // closed, the new names and the start index are set, and only then is the file opened under
    // the first name.
    CloseDebugFile();
    SetDebugFileNames(names);
    SetDebugFileIndex(0);
    OpenDebugFile();
    if (IsDebugFileOpen()) {
        DebugPrint("{DEBUG FILE OPENED}");
        DebugPrint(Format("ProgramUserAppDataDir set to: \"%s\"", {UserAppDataDir()}));
    }
}

// =============================================================================================
// Log folders

void DeleteDirWithSubFiles(const std::string& APath) {
    try {
        DIR* dir = ::opendir(APath.c_str());
        if (!dir) RaiseOSError("Cannot open folder " + APath);
        // Names are collected first and deleted after closedir, so the folder does not change
        // while readdir walks it.
        std::vector<std::string> doomed;
        while (dirent* entry = ::readdir(dir)) {
            // The pattern matches ".kw" anywhere after the start, as in "a.kwd" or "a.kwd.old".
            // FNM_PERIOD keeps the star from matching a leading dot, so hidden files stay.
            if (::fnmatch("*.kw*", entry->d_name, FNM_PERIOD) != 0) continue;
            std::string file = ExcludeTrailingDelimiter(APath) + "/" + entry->d_name;
            struct stat st {};
            // lstat looks at the entry itself: a symbolic link is removed as a link, and its
            // target is left alone.
            if (::lstat(file.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) doomed.push_back(file);
        }
        ::closedir(dir);
        // A file that cannot be deleted is reported and the others are still tried. The folder
        // then stays, because rmdir refuses one that is not empty.
        for (const std::string& file : doomed)
            if (::unlink(file.c_str()) != 0) DebugPrint("Cannot delete " + file + ": " + std::strerror(errno));
        ::rmdir(APath.c_str());  // only an emptied folder goes
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// Clears the dumps lying directly in the folder and in its immediate subfolders, which are the two
// places where LogCommunicationKWData writes. A missing folder is not an error.
void ClearLogDir(const std::string& ADir) {
    try {
        if (!DirectoryExists(ADir)) return;
        DIR* dir = ::opendir(ADir.c_str());
        if (!dir) RaiseOSError("Cannot open folder " + ADir);
        std::vector<std::string> folders;
        while (dirent* entry = ::readdir(dir)) {
            // Only ".." is skipped. The "." entry stays in the list so that dumps written without
            // a subfolder are deleted as well; the log folder itself survives, since rmdir rejects
            // a path ending in ".".
            if (std::strcmp(entry->d_name, "..") == 0) continue;
            std::string path = ExcludeTrailingDelimiter(ADir) + "/" + entry->d_name;
            struct stat st {};
            // Links are not followed: only folders that really lie here are cleared.
            if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(path);
        }
        ::closedir(dir);
        // Done after the listing is closed, because this may remove subfolders of the folder being
        // read.
        for (const std::string& folder : folders) DeleteDirWithSubFiles(folder);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// =============================================================================================
// The communication log

namespace {
// Secrets a name may carry anywhere, as in "OldPassword", "authtoken" or "LDAPBindPwd".
constexpr const char* kSecretParts[] = {"password", "passwd", "passphrase", "passcode", "pwd",       "secret",
                                        "token",    "credential", "apikey", "privatekey", "sessionkey", "accesskey"};
// Secrets too short to look for inside other words: only whole words count ("Pass", "PIN",
// "UserPIN", but not "Compass" or "Spin").
constexpr const char* kSecretWords[] = {"pass", "pin", "pins"};

// The words of a name: runs of letters and digits, split where a lower-case letter or digit meets
// an upper-case one and before the last capital of a run of capitals ("APIKey": API, Key).
std::vector<std::string> NameWords(std::string_view AName) {
    std::vector<std::string> words;
    std::string word;
    // Skips empty words, so several separators in a row or one at either end add nothing.
    auto flush = [&] {
        if (!word.empty()) words.push_back(LowerCase(word));
        word.clear();
    };
    for (size_t i = 0; i < AName.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(AName[i]);
        if (!std::isalnum(c)) {
            flush();
            continue;
        }
        if (std::isupper(c) && !word.empty()) {
            const unsigned char before = static_cast<unsigned char>(word.back());
            const bool nextLower = i + 1 < AName.size() && std::islower(static_cast<unsigned char>(AName[i + 1]));
            // In "APIKey" the "K" follows a capital but precedes a lower-case letter, so "API"
            // ends there. The "P" and "I" have capitals on both sides and stay in the word. In
            // "UserPIN" the "P" follows a lower-case letter, which ends "User".
            if (!std::isupper(before) || nextLower) flush();
        }
        word += static_cast<char>(c);
    }
    flush();
    return words;
}
}  // namespace

// Short secrets are compared word by word, long ones within the joined words. Joining lets a
// secret span separators: "api_key" splits into "api" and "key" but is found as "apikey".
// "Compass" stays one word and matches neither list.
bool IsSecretItemName(std::string_view AName) {
    const std::vector<std::string> words = NameWords(AName);
    std::string joined;
    for (const std::string& word : words) {
        joined += word;
        for (const char* secret : kSecretWords)
            if (word == secret) return true;
    }
    // The joined text is complete here, since the loop above leaves early only when a whole word
    // has already matched.
    for (const char* part : kSecretParts)
        if (joined.find(part) != std::string::npos) return true;
    return false;
}

// Works on a clone, so the tree that the caller goes on to use keeps its secrets. Null in gives
// null out.
IKWDataPtr RedactSecretItems(const IKWDataPtr& ATree) {
    if (!ATree) return nullptr;
    IKWDataPtr copy = ATree->Clone();
    RemoveSecretsInPlace(copy);
    return copy;
}

// The swap takes the log lock, so it waits for a dump in progress. An empty function switches the
// automatic opening off.
void SetCommunicationLogOpenFileProc(TKWOpenLogFileProc AProc) {
    std::lock_guard<std::mutex> guard(LogState().lock);
    LogState().open = std::move(AProc);
}

// An empty function brings back the system time from Now().
void SetCommunicationLogClock(std::function<double()> ANow) {
    std::lock_guard<std::mutex> guard(LogState().lock);
    LogState().now = std::move(ANow);
}

// Only forgets the names; the files stay on disk and no longer count towards MaxFileNumber.
void ClearCommunicationLogFileList() {
    std::lock_guard<std::mutex> guard(LogState().lock);
    LogState().files.clear();
}

// Never throws: file and tree errors end up in the debug output, so logging cannot break the
// communication it records. The cheap checks come first, before any copying or locking.
void LogCommunicationKWData(TKWCommunicationLogKind AKind, const std::string& ASubFolder, const std::string& ACommand,
                            const IKWDataPtr& AData) noexcept {
    const auto& log = DebugOptions.CommunicationLog;
    if (!log.Enabled || ACommand.empty() || !KindSwitchOn(AKind)) return;
    if (ACommand == "Test" && !log.LogTestSignals) return;
    try {
        std::string dir = ExcludeTrailingDelimiter(log.LogDir.Get());
        // The subfolder and command pass through SafeNamePart because they become parts of a path.
        std::string folder = ASubFolder.empty() ? dir : dir + "/" + SafeNamePart(ASubFolder);
        if (!ForceDirectories(folder, 0700)) RaiseOSError("Cannot create folder " + folder);

        // What goes to disk never carries a secret.
        IKWDataPtr tree = RedactSecretItems(AData);
        // The stack joins after redaction, so its entries are not filtered by name. A new tree is
        // built because a request without data has no tree to add to; the data goes in first and
        // the stack last.
        if (AKind == clkRequest && log.IncludeCallStackInRequest) {
            IKWDataPtr withStack = CreateKWData();
            if (tree) withStack->AppendDataFrom(tree);
            withStack->WriteKWData("__CallStack", GetCallStackData());
            tree = withStack;
        }

        TLogState& state = LogState();
        // Held to the end of the block, so picking the name, writing the file and updating the
        // list form one step, and the list stays in creation order.
        std::lock_guard<std::mutex> guard(state.lock);
        double now = state.now ? state.now() : Now();
        std::string base = folder + "/" + SafeNamePart(ACommand) + "_" + CommunicationLogKindName(AKind) + "_" +
                           FormatDateTime("mm-dd_hh-nn-ss.zzz", now);
        std::string file = base + ".kwd";
        // The name is taken exclusively, owner-only, before the tree is written into it.
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Two dumps of one command and kind within the same millisecond would share a name: the
        // second gets ".(2)" before ".kwd", the third ".(3)". Only EEXIST leads to another try; a
        // different error ends the loop and is raised below.
        for (int n = 2; fd < 0 && errno == EEXIST; ++n) {
            file = base + Format(".(%d)", {n}) + ".kwd";
            fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        }
        if (fd < 0) RaiseOSError("Cannot create " + file);
        ::close(fd);
        // Without a tree the empty file remains and still counts as a dump: it records that the
        // message took place.
        if (tree) {
            try {
                tree->SaveToFile(file);
            } catch (...) {
                // A dump that could not be written leaves no file behind that the count misses.
                ::unlink(file.c_str());
                throw;
            }
        }

        // Read once from the atomic, so all the comparisons below see the same program type.
        int32_t type = ProgramType;
        if (type != ptNone && type != ptMobileGateway && type != ptDownloadGateway && ACommand == AutoOpenCommand(AKind) &&
            state.open)
            state.open(file);

        // A maximum below 1 still keeps the newest file.
        const size_t max = static_cast<size_t>(std::max<int32_t>(log.MaxFileNumber, 1));
        // Makes room before the new name is added: with a maximum of 3 and three files listed, the
        // oldest goes and the new one makes three again. After the maximum has been lowered, one
        // call removes several. Only files listed by this process count, across all subfolders
        // together.
        while (!state.files.empty() && state.files.size() >= max) {
            ::unlink(state.files.front().c_str());
            state.files.pop_front();
        }
        state.files.push_back(file);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    } catch (...) {
        DebugPrintProcException();
    }
}

}  // namespace kw

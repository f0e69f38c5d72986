#include "common/KWDebugOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "common/KWClasses.h"
#include "common/KWFatalErrorHandler.h"
#include "platform/SysUtils.h"
#include "platform/WinDebug.h"
#include "platform/WinThreads.h"

namespace kw {

namespace {

std::atomic<bool> gOutputDebugStringEnabled{true};

// "mm.dd hh:nn:ss.zzz" of the local time, as FormatDateTime writes it, without its pattern parse.
std::string LineStamp() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    std::tm local{};
    ::localtime_r(&tv.tv_sec, &local);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02d.%02d %02d:%02d:%02d.%03d", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    return buf;
}

thread_local std::string tThreadName;

// ----- the debug file -----

struct TDebugFile {
    std::mutex lock;
    std::atomic<bool> open{false};  // read without the lock to skip the lock when no file is open
    int fd = -1;
    int64_t written = 0;
    int index = 0;
    int64_t limit = kDefaultDebugFileSizeLimit;
    std::vector<std::string> names = std::vector<std::string>(kDebugFileCount);
};

TDebugFile& DebugFile() {
    static TDebugFile* file = new TDebugFile;  // lives to the very end: threads may log during exit
    return *file;
}

template <class F>
auto UnderDebugFileLock(F&& AProc) {
    TDebugFile& f = DebugFile();
    std::lock_guard<std::mutex> guard(f.lock);
    return AProc(f);
}

// Closes the file and moves to the next name. A rotation keeps the open flag set, so that writers
// checking it without the lock do not drop their lines while the next file opens.
void CloseDebugFileLocked(TDebugFile& f, bool rotating = false) {
    if (f.fd >= 0) {
        ::close(f.fd);
        f.fd = -1;
        if (!rotating) f.open = false;
        f.index = f.index >= kDebugFileCount - 1 ? 0 : f.index + 1;
    }
}

// Opens the file of the current index; returns the failure to log once the lock is released.
std::string OpenDebugFileLocked(TDebugFile& f, bool rotating = false) {
    CloseDebugFileLocked(f, rotating);
    const std::string& name = f.names[static_cast<size_t>(f.index)];
    try {
        // The debug file holds login names, user IDs and addresses: for its owner only.
        int fd = name.empty() ? -1 : ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) throw Exception("CreateFile failed: " + IntToStr(name.empty() ? ENOENT : errno));
        ::fchmod(fd, 0600);  // a file left by an earlier run keeps its mode otherwise
        f.fd = fd;
        f.written = 0;
        f.open = true;
        return std::string();
    } catch (const std::exception& e) {
        f.open = false;
        return "Cannot open debug file(" + name + "): " + ExceptionMsg(e);
    }
}

void WriteToDebugFile(const std::string& line) noexcept {
    TDebugFile& f = DebugFile();
    if (!f.open.load(std::memory_order_acquire)) return;
    std::string failure;
    try {
        std::string data = line + "\r\n";  // the system code page is UTF-8 here
        std::lock_guard<std::mutex> guard(f.lock);
        if (f.written > f.limit) failure = OpenDebugFileLocked(f, true);
        if (f.fd >= 0) {
            f.written += static_cast<int64_t>(data.size());
            const char* p = data.data();
            size_t left = data.size();
            while (left > 0) {
                ssize_t n = ::write(f.fd, p, left);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) throw Exception("write failed: " + IntToStr(errno));
                p += n;
                left -= static_cast<size_t>(n);
            }
        }
    } catch (...) {
        try {
            OutputDebugPrint("Cannot write debug file: " + ExceptionMsg());
        } catch (...) {
        }
    }
    if (!failure.empty()) DebugPrint(failure);
}

// ----- exception lines -----

std::string ProcLn(const TCallerLocation& where) {
    return ProcNameFromLocation(where) + "(ln=" + IntToStr(where.Line) + ")";
}

void ReportToFatalHandler(const std::exception* e) noexcept {
    try {
        if (e)
            TFatalErrorHandler::OnException(*e);
        else
            TFatalErrorHandler::OnException();
    } catch (...) {
    }
}

// Writes "<prefix><ExceptionMsg(E)>" and passes E on; E null means the exception being handled.
void ExceptionLine(const std::string& prefix, const std::exception* e) noexcept {
    try {
        DebugPrint(prefix + (e ? ExceptionMsg(*e) : ExceptionMsg()));
    } catch (...) {
    }
    ReportToFatalHandler(e);
}

std::string SafeFormat(std::string_view fmt, const TVarRecList& args) {
    try {
        return Format(fmt, args);
    } catch (const std::exception&) {
        return std::string(fmt);  // a bad pattern still says what was meant
    }
}

}  // namespace

// =============================================================================================
// Debug lines

bool IsOutputDebugStringEnabled() noexcept { return gOutputDebugStringEnabled.load(std::memory_order_relaxed); }
void SetOutputDebugStringEnabled(bool AValue) noexcept { gOutputDebugStringEnabled.store(AValue); }

void OutputDebugPrint(const std::string& msg) noexcept {
    if (!IsOutputDebugStringEnabled()) return;
    try {
        OutputDebugString(msg);
    } catch (...) {
    }
}

void DebugPrint(const std::string& msg) noexcept {
    try {
        std::string line = LineStamp();
        line += "; {";
        line += std::to_string(GetCurrentThreadId());
        line += "}; ";
        line += GetCurrentThreadName();
        line += "; ";
        line += msg;
        OutputDebugPrint(line);
        WriteToDebugFile(line);
    } catch (...) {
    }
}

void DebugPrintFmt(std::string_view fmt, const TVarRecList& args) noexcept {
    try {
        DebugPrint(SafeFormat(fmt, args));
    } catch (...) {
    }
}

std::string ExceptionMsg(const std::exception& e) { return ExceptionClassName(e) + ": " + e.what(); }

std::string ExceptionMsg() {
    std::exception_ptr current = std::current_exception();
    if (!current) return std::string();
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return ExceptionMsg(e);
    } catch (...) {
        return "Exception: unknown exception";
    }
}

void DebugPrintException() noexcept { ExceptionLine(std::string(), nullptr); }
void DebugPrintException(const std::exception& e) noexcept { ExceptionLine(std::string(), &e); }
void DebugPrintException(const std::string& str, const std::exception& e) noexcept { ExceptionLine(str, &e); }

void DebugPrintExceptionFmt(std::string_view fmt, const TVarRecList& args, const std::exception& e) noexcept {
    std::string prefix;
    try {
        prefix = SafeFormat(fmt, args);
    } catch (...) {
    }
    ExceptionLine(prefix, &e);
}

void DebugPrintProcException(TCallerLocation where) noexcept {
    ExceptionLine("Error in " + ProcNameFromLocation(where) + ": ", nullptr);
}
void DebugPrintProcException(const std::exception& e, TCallerLocation where) noexcept {
    ExceptionLine("Error in " + ProcNameFromLocation(where) + ": ", &e);
}
void DebugPrintProcLnException(TCallerLocation where) noexcept { ExceptionLine("Error in " + ProcLn(where) + ": ", nullptr); }
void DebugPrintProcLnException(const std::exception& e, TCallerLocation where) noexcept {
    ExceptionLine("Error in " + ProcLn(where) + ": ", &e);
}

void DebugPrintProc(TCallerLocation where) noexcept { DebugPrint(ProcNameFromLocation(where)); }
void DebugPrintProcBegin(TCallerLocation where) noexcept { DebugPrint(ProcNameFromLocation(where) + ": BEGIN"); }
void DebugPrintProcEnd(TCallerLocation where) noexcept { DebugPrint(ProcNameFromLocation(where) + ": END"); }
void DebugPrintProcMsg(const std::string& msg, TCallerLocation where) noexcept {
    DebugPrint(ProcNameFromLocation(where) + ": " + msg);
}
void DebugPrintProcLnMsg(const std::string& msg, TCallerLocation where) noexcept { DebugPrint(ProcLn(where) + ": " + msg); }
void DebugPrintProcMsgFmt(std::string_view fmt, const TVarRecList& args, TCallerLocation where) noexcept {
    DebugPrint(ProcNameFromLocation(where) + ": " + SafeFormat(fmt, args));
}
void DebugPrintProcLnMsgFmt(std::string_view fmt, const TVarRecList& args, TCallerLocation where) noexcept {
    DebugPrint(ProcLn(where) + ": " + SafeFormat(fmt, args));
}
void DebugPrintProcParams(const std::vector<std::string>& AParams, TCallerLocation where) noexcept {
    std::string line = ProcNameFromLocation(where) + "(";
    for (size_t i = 0; i < AParams.size(); ++i) {
        if (i > 0) line += ", ";
        line += AParams[i];
    }
    DebugPrint(line + ")");
}

std::string CallerProc(TCallerLocation where) { return ProcNameFromLocation(where); }
std::string CallerProcLn(TCallerLocation where) { return ProcLn(where); }
// =============================================================================================
// Thread names

void SetCurrentThreadName(const std::string& AName, TKWThreadNameFlags AFlags) noexcept {
    try {
        StoreCurrentThreadName(AName);
        tThreadName = StoredCurrentThreadName();
        if (!(AFlags & tnDontDebugPrintName)) DebugPrint("New thread started");
        if ((AFlags & tnForceSendNameToDebugger) || (!(AFlags & tnDontSendNameToDebugger) && IsDebugging()))
            SendThreadNameToDebugger(tThreadName);
    } catch (...) {
    }
}

std::string GetCurrentThreadName() {
    if (!tThreadName.empty()) return tThreadName;
    return std::to_string(GetCurrentThreadId());
}

bool IsDebugging() { return IsDebuggerPresent(); }

// =============================================================================================
// The debug file

void SetDebugFileNames(const std::vector<std::string>& ANames) {
    UnderDebugFileLock([&](TDebugFile& f) {
        f.names.assign(kDebugFileCount, std::string());
        for (size_t i = 0; i < ANames.size() && i < f.names.size(); ++i) f.names[i] = ANames[i];
    });
}

std::vector<std::string> GetDebugFileNames() {
    return UnderDebugFileLock([](TDebugFile& f) { return f.names; });
}

void SetDebugFileIndex(int AIndex) {
    UnderDebugFileLock([&](TDebugFile& f) { f.index = AIndex >= 0 && AIndex < kDebugFileCount ? AIndex : 0; });
}

int GetDebugFileIndex() {
    return UnderDebugFileLock([](TDebugFile& f) { return f.index; });
}

void SetDebugFileSizeLimit(int64_t ALimit) {
    UnderDebugFileLock([&](TDebugFile& f) { f.limit = ALimit; });
}

void OpenDebugFile() noexcept {
    std::string failure;
    try {
        TDebugFile& f = DebugFile();
        std::lock_guard<std::mutex> guard(f.lock);
        failure = OpenDebugFileLocked(f);
    } catch (...) {
    }
    if (!failure.empty()) DebugPrint(failure);
}

void CloseDebugFile() noexcept {
    TDebugFile& f = DebugFile();
    std::lock_guard<std::mutex> guard(f.lock);
    CloseDebugFileLocked(f);
}

bool IsDebugFileOpen() { return DebugFile().open.load(); }

namespace {
// This unit's start-up, after the rest of its state: the channel on, the starting thread named
// "Main", no debug file open.
const bool gDebugOutputStartup = (SetOutputDebugStringEnabled(true), SetCurrentThreadName("Main"), CloseDebugFile(), true);
}  // namespace

}  // namespace kw

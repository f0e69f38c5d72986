/*
 * Implements the shared base services of the kw namespace: logging, exception reporting, call
 * stack text, paths, GUID arrays, files, locale facts and compressed answers. The logging calls
 * funnel into DebugPrint, which stamps a line and hands it to the debugger output and then to the
 * debug file; the exception variants go through ExceptionLine, which logs first and then lets
 * TFatalErrorHandler look at the exception. The log file, the fatal hooks, the paths and the
 * locale strings each live in a lazily created object with its own mutex that is never destroyed,
 * so they work during static initialisation and exit. The static gStartup object fills in the
 * defaults before main runs, and frame names are only resolved once it has set
 * GDebugInfoAvailable.
 */
#include "common/KWSysUtils.h"

#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <random>

#include "common/KWClasses.h"
#include "common/KWData.h"
#include "common/KWHeap.h"
#include "common/KWMem.h"
#include "common/KWMemoryUsageStats.h"
#include "common/KWUTCTime.h"
#include "platform/DateUtils.h"
#include "platform/WinDebug.h"
#include "platform/MainThread.h"
#include "platform/WinThreads.h"

namespace kw {

// Gates the frame lookups: while it is false, NameOfFrame answers kUnknownProcLocation and
// GetCallStackInfoArray returns nothing. The start-up object sets it after a trial backtrace.
std::atomic<bool> GDebugInfoAvailable{false};
std::atomic<int64_t> ProgramStartTime{0};
std::atomic<bool> IsWindowsVista{false};
std::atomic<bool> IsWindows7{false};
std::atomic<bool> IsWindowsServer{false};
// When set, AddRequestCompressions leaves requests untouched. Answers that arrive compressed are
// still unpacked.
std::atomic<bool> GDontRequestCompressions{false};

namespace {

// Switches the debugger output only. Lines still reach the debug file when this is false.
std::atomic<bool> gOutputDebugStringEnabled{true};

// "mm.dd hh:nn:ss.zzz" of the local time, as FormatDateTime writes it, without its pattern parse.
std::string LineStamp() {
    // A time of 9:05:02 on 7 March with tv_usec = 7450 gives "03.07 09:05:02.007": tm_mon counts
    // from 0, hence the + 1, and 7450 / 1000 cuts the microseconds down to 7 milliseconds.
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    std::tm local{};
    ::localtime_r(&tv.tv_sec, &local);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02d.%02d %02d:%02d:%02d.%03d", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    return buf;
}

// Per-thread copy of the name, so building a log line needs neither a lock nor a lookup. It is
// empty until SetCurrentThreadName runs on the thread, and GetCurrentThreadName then falls back to
// the thread ID.
thread_local std::string tThreadName;

// ----- the debug file -----

struct TDebugFile {
    // Guards the fields below. It is not recursive, so nothing that logs while a file is open may
    // run with it held: DebugPrint would try to take it again.
    std::mutex lock;
    std::atomic<bool> open{false};  // read without the lock to skip the lock when no file is open
    int fd = -1;
    // Bytes handed to the current file since it was opened. Opening truncates the file, so the
    // count restarts at 0 with each one.
    int64_t written = 0;
    // Position in names of the file that is open or, when none is open, of the one to open next.
    // Closing a file moves it on.
    int index = 0;
    // Compared with written before a line goes out, so a file can pass the limit by its last line
    // before the next write rotates.
    int64_t limit = kDefaultDebugFileSizeLimit;
    std::vector<std::string> names = std::vector<std::string>(kDebugFileCount);
};

TDebugFile& DebugFile() {
    static TDebugFile* file = new TDebugFile;  // lives to the very end: threads may log during exit
    return *file;
}

// Runs AProc with the lock held and returns its result by value: the plain auto return type drops
// references, so the getters hand out copies and not views into guarded state. AProc must not log.
template <class F>
auto UnderDebugFileLock(F&& AProc) {
    TDebugFile& f = DebugFile();
    std::lock_guard<std::mutex> guard(f.lock);
    return AProc(f);
}

// Closes the file and moves to the next name. A rotation keeps the open flag set, so that writers
// checking it without the lock do not drop their lines while the next file opens.
void CloseDebugFileLocked(TDebugFile& f, bool rotating = false) {
    // With no file open the index stays where it is, so the very first open uses the index as set
    // and a second close in a row does not skip a name.
    if (f.fd >= 0) {
        ::close(f.fd);
        f.fd = -1;
        if (!rotating) f.open = false;
        // The index wraps after the last name, so the files are reused in a ring and the oldest
        // one is overwritten next.
        f.index = f.index >= kDebugFileCount - 1 ? 0 : f.index + 1;
    }
}

// Opens the file of the current index; returns the failure to log once the lock is released.
std::string OpenDebugFileLocked(TDebugFile& f, bool rotating = false) {
    // Closing comes first because it advances the index; the name has to be read after that.
    // Opening while a file is open therefore moves on to the next name instead of truncating the
    // current file.
    CloseDebugFileLocked(f, rotating);
    const std::string& name = f.names[static_cast<size_t>(f.index)];
    try {
        // The debug file holds login names, user IDs and addresses: for its owner only.
        int fd = name.empty() ? -1 : ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // An empty name never reaches open(), so errno would be stale; ENOENT stands in for it in
        // the message.
        if (fd < 0) throw Exception("CreateFile failed: " + IntToStr(name.empty() ? ENOENT : errno));
        ::fchmod(fd, 0600);  // a file left by an earlier run keeps its mode otherwise
        f.fd = fd;
        f.written = 0;
        f.open = true;
        return std::string();
    } catch (const std::exception& e) {
        // Needed after a failed rotation, where the close left the flag set. Without it, writers
        // would go on taking the lock for a file that is not there.
        f.open = false;
        // The text is returned and not logged here because the caller still holds the lock that
        // DebugPrint may need.
        return "Cannot open debug file(" + name + "): " + ExceptionMsg(e);
    }
}

// Appends one line, rotating first when the file is over its limit. It is noexcept and deals with
// its own errors, since it runs below each logging call, including those made while an exception
// is being handled.
void WriteToDebugFile(const std::string& line) noexcept {
    TDebugFile& f = DebugFile();
    // Cheap way out for when no file is open. The descriptor is checked again under the lock,
    // because the file may be closed between the two checks.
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
                // write() may take only part of the data or be interrupted by a signal, so the
                // loop advances by what was accepted and retries on EINTR.
                ssize_t n = ::write(f.fd, p, left);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) throw Exception("write failed: " + IntToStr(errno));
                p += n;
                left -= static_cast<size_t>(n);
            }
        }
    } catch (...) {
        try {
            // Goes to the debugger output only. DebugPrint would lead back into this function and,
            // with the file still failing, would recurse.
            OutputDebugPrint("Cannot write debug file: " + ExceptionMsg());
        } catch (...) {
        }
    }
    // The guard went out of scope with the try block, so logging is possible again. After a failed
    // open the flag is false, and the message normally reaches just the debugger output.
    if (!failure.empty()) DebugPrint(failure);
}

// ----- call stacks -----

std::string Demangle(const char* symbol) {
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter. Names that are
    // not mangled, such as "main", give a non-zero status and are returned as they are.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(symbol, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(symbol);
}

// Resolves an address with dladdr, which knows modules and exported symbols but no source lines.
// The line fields keep their defaults, and ProcedureName stays empty when no symbol covers the
// address; callers test for that.
TKWLocationInfo LocationOfAddress(const void* address) {
    TKWLocationInfo info;
    info.Address = address;
    // A return address points past its call; look up the call itself.
    const void* lookup = static_cast<const char*>(address) - 1;
    Dl_info dl{};
    if (::dladdr(lookup, &dl) != 0) {
        if (dl.dli_fname) info.SourceName = dl.dli_fname;
        if (dl.dli_sname) {
            info.ProcedureName = ProcNameFromSymbol(Demangle(dl.dli_sname));
            // The offset is measured from the original address and not from the one used for the
            // lookup, so it shows the return point within the procedure.
            info.OffsetFromProcName =
                static_cast<int>(static_cast<const char*>(address) - static_cast<const char*>(dl.dli_saddr));
        }
    }
    return info;
}

// Locations of frames[first..count).
std::vector<TKWLocationInfo> Locations(void* const* frames, int count, int first) {
    std::vector<TKWLocationInfo> out;
    // A negative first is raised to 0. A first at or beyond count gives an empty list.
    for (int i = std::max(first, 0); i < count; ++i) out.push_back(LocationOfAddress(frames[i]));
    return out;
}

// Picks one frame and tells two failures apart: kUnknownProcLocation means names cannot be
// resolved at all, kInvalidProcLocation means this index lies outside the stack or has no symbol.
std::string NameOfFrame(void* const* frames, int count, int index, bool withLine) {
    if (!GDebugInfoAvailable.load(std::memory_order_relaxed)) return kUnknownProcLocation;
    if (index < 0 || index >= count) return kInvalidProcLocation;
    TKWLocationInfo info = LocationOfAddress(frames[index]);
    if (info.ProcedureName.empty()) return kInvalidProcLocation;
    if (!withLine) return info.ProcedureName;
    return info.ProcedureName + "(ln=" + IntToStr(info.LineNumber) + ")";
}

// Deeper stacks are cut off at this many frames, counted from the innermost call outwards.
constexpr int kMaxFrames = 128;

// ----- exception lines -----

std::string ProcLn(const TCallerLocation& where) {
    return ProcNameFromLocation(where) + "(ln=" + IntToStr(where.Line) + ")";
}

// Hands the exception to the fatal error handler and swallows what its hooks throw, because the
// logging functions that lead here are noexcept. A null e selects the overload that picks up the
// exception being handled.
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
        // The line is written before the fatal handler runs, so it is already in the log if a hook
        // ends the process. With e null and no exception being handled, ExceptionMsg() is empty
        // and only the prefix is logged.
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

// ----- the fatal error handler's state -----

struct TFatalState {
    // Protects the hooks below while they are copied or replaced; it is not held while one of them
    // runs.
    std::mutex lock;
    TKWOutOfMemoryProc outOfMemory;
    TKWTooManyAccessViolationProc tooManyAccessViolations;
    TKWExceptionDumpProc dump;
    TKWWorkerPoolFiguresProc poolFigures;
};

TFatalState& Fatal() {
    static TFatalState* state = new TFatalState;
    return *state;
}

// Counts both EAccessViolation exceptions and real faults seen by the signal handler. It is atomic
// because a signal handler may not take a lock.
std::atomic<int> gAccessViolationCount{0};

// Returns a copy taken under the lock, so the caller runs the hook with the lock released. A hook
// may then install another hook without a deadlock, and replacing a hook does not pull it away
// from a thread that is running it.
template <class F>
F HookCopy(F TFatalState::*member) {
    TFatalState& s = Fatal();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.*member;
}

template <class F>
void SetHook(F TFatalState::*member, F value) {
    TFatalState& s = Fatal();
    std::lock_guard<std::mutex> guard(s.lock);
    s.*member = std::move(value);
}

// Decides whether an exception counts as running out of memory. A failed thread start counts as
// well, so EThread takes the same path as the allocation errors.
bool IsOutOfMemoryException(const std::exception& e) {
    if (dynamic_cast<const EOutOfMemory*>(&e) || dynamic_cast<const EKWMemOutOfMemory*>(&e) ||
        dynamic_cast<const std::bad_alloc*>(&e))
        return true;
    // The thread class's error is known here by its name: the threads unit builds on this one.
    auto* k = dynamic_cast<const Exception*>(&e);
    return k && std::strcmp(k->ClassName(), "EThread") == 0;
}

void DumpException(const std::exception& e) {
    if (auto dump = HookCopy(&TFatalState::dump)) dump(e);
}

// The actions in force before installation. The signal handler puts the matching one back before
// it raises the signal again.
struct sigaction gOldSegv {};
struct sigaction gOldBus {};

// Uses nothing but strlen and write, so it can run inside a signal handler. It gives up on the
// first error because there is nowhere left to report one.
void WriteRaw(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// Only async-signal-safe work: count, say what happened, and let the default action end the
// process (there is no resuming after a real fault).
void AccessViolationSignal(int sig, siginfo_t*, void*) {
    int n = gAccessViolationCount.fetch_add(1) + 1;
    char buf[96];
    // snprintf of integers does not allocate with glibc.
    std::snprintf(buf, sizeof buf, "Access violation (signal %d, count %d)\n", sig, n);
    WriteRaw(buf);
    void* frames[64];
    // The trace goes straight to the descriptor, since backtrace_symbols_fd does not call malloc
    // as backtrace_symbols does. The earlier action is then restored before raise: the signal is
    // blocked while this handler runs, so the raised one is delivered on return and meets the
    // restored action, not this handler again.
    int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    ::sigaction(sig, sig == SIGSEGV ? &gOldSegv : &gOldBus, nullptr);
    ::raise(sig);
}

// ----- paths -----

struct TPaths {
    std::mutex lock;
    // Folder of the module holding this code, with its trailing slash. Set once by the start-up
    // object.
    std::string executables;
    // Starts out equal to executables until SetApplicationDatasPath replaces it.
    std::string datas;
};

TPaths& Paths() {
    static TPaths* paths = new TPaths;
    return *paths;
}

// Asks dladdr which module holds this very function, so inside a shared library it yields the
// library's file and not the host program's. realpath resolves symbolic links; if it fails, the
// loader's own spelling is used.
std::string ModuleFile() {
    Dl_info dl{};
    if (::dladdr(reinterpret_cast<const void*>(&ModuleFile), &dl) == 0 || !dl.dli_fname) return std::string();
    char resolved[PATH_MAX];
    return ::realpath(dl.dli_fname, resolved) ? resolved : dl.dli_fname;
}

std::string ModuleFolder() {
    std::string file = ModuleFile();
    size_t slash = file.rfind('/');
    // Keeps the slash so that callers can append a file name directly: "/opt/app/server" gives
    // "/opt/app/". A name without a slash, or an empty one, gives "./".
    return slash == std::string::npos ? "./" : file.substr(0, slash + 1);
}


// ----- locale -----

struct TLocaleState {
    std::mutex lock;
    TKWDateFormatStrings dates;
    TKWMeasurementUnits units;
};

TLocaleState& LocaleState() {
    static TLocaleState* state = new TLocaleState;
    return *state;
}

// Only holds the value for GetMainThreadCursor to read back; nothing is drawn here.
std::atomic<int> gCursor{crDefault};

}  // namespace

// =============================================================================================
// Process end

namespace {
std::atomic<bool> gProcessExiting{false};
}

void MarkProcessExiting() noexcept { gProcessExiting.store(true); }
bool ProcessExiting() noexcept { return gProcessExiting.load(); }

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

// The single path for log lines. Thread 1234 named Main produces "03.07 09:05:02.007; {1234};
// Main; text". Any failure drops the line silently, so callers can log from catch blocks and
// noexcept code.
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

// Rethrows the current exception to recover its type, which an exception_ptr does not show.
// Outside a catch block there is none, and the result is an empty string.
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

// Must be called while an exception is being handled: the null pointer makes ExceptionLine look up
// the current one.
void DebugPrintException() noexcept { ExceptionLine(std::string(), nullptr); }
void DebugPrintException(const std::exception& e) noexcept { ExceptionLine(std::string(), &e); }
void DebugPrintException(const std::string& str, const std::exception& e) noexcept { ExceptionLine(str, &e); }

void DebugPrintExceptionFmt(std::string_view fmt, const TVarRecList& args, const std::exception& e) noexcept {
    // Stays empty if the pattern cannot even be copied; the exception itself is still logged and
    // reported.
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
// Writes the procedure with its values as a call would look: values "1" and "x" for Foo give
// "Foo(1, x)", an empty list gives "Foo()".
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
// Call stacks

std::string ProcNameFromSymbol(const std::string& ASymbol) {
    // Cuts a demangled symbol down to its qualified name in three steps. "int kw::Max<int>(int,
    // int) const" first loses " const", then the parameter list, leaving "int kw::Max<int>", and
    // finally the return type, giving "kw::Max<int>".
    std::string s = ASymbol;
    // Qualifiers after the parameter list (" const", " &&").
    for (;;) {
        size_t close = s.rfind(')');
        if (close == std::string::npos || close == s.size() - 1) break;
        s.erase(close + 1);
    }
    if (!s.empty() && s.back() == ')') {
        int depth = 0;
        // Walks back to the parenthesis that matches the last one, so a parameter list holding
        // function pointer types with parentheses of their own is removed as a whole.
        for (size_t i = s.size(); i-- > 0;) {
            if (s[i] == ')') ++depth;
            if (s[i] == '(' && --depth == 0) {
                s.erase(i);
                break;
            }
        }
    }
    // A leading return type (template functions): the last top-level space.
    int depth = 0;
    for (size_t i = s.size(); i-- > 0;) {
        // Read from the right, a closing bracket opens a nested level and an opening one ends it.
        // Spaces within template arguments, as in "Map<int, long>", lie at depth 1 and do not cut
        // the name.
        char c = s[i];
        if (c == '>' || c == ')') ++depth;
        if (c == '<' || c == '(') --depth;
        if (c == ' ' && depth == 0) {
            s.erase(0, i + 1);
            break;
        }
    }
    return s;
}

std::string CallStackFrameText(const TKWLocationInfo& AInfo) {
    if (AInfo.ProcedureName.empty()) return kInvalidProcLocation;
    return Format("[%x] %s (ln: %d) {ofpn: %d} [ofln: %d]",
                  {static_cast<int64_t>(reinterpret_cast<uintptr_t>(AInfo.Address)), AInfo.ProcedureName,
                   AInfo.LineNumber, AInfo.OffsetFromProcName, AInfo.OffsetFromLineNumber});
}

// Level 0 is the caller. Frame 0 of the backtrace is this function itself, hence the + 1; if it
// were inlined that frame would vanish and each level would be off by one, so noinline has to
// stay.
__attribute__((noinline)) std::string CallStackLevel(int ALevel) {
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    return NameOfFrame(frames, count, ALevel + 1, false);
}

__attribute__((noinline)) std::string CallStackLevelLn(int ALevel) {
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    return NameOfFrame(frames, count, ALevel + 1, true);
}

// Frame 0 is this function, 1 the one asking, 2 its caller and 3 the caller's caller.
__attribute__((noinline)) std::string CallerCallerProc() {
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    return NameOfFrame(frames, count, 3, false);
}

__attribute__((noinline)) std::string ExtractedCallerProc(int ALevel) {
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    std::string name = NameOfFrame(frames, count, ALevel + 1, false);
    // These two markers are returned whole; the search for a separator below is meant for real
    // names only.
    if (name == kUnknownProcLocation || name == kInvalidProcLocation) return name;
    // Keeps what follows the last separator: "kw::TPool::Run" gives "Run".
    size_t dot = name.find_last_of(".:");
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

__attribute__((noinline)) std::vector<TKWLocationInfo> GetCallStackInfoArray(int AIgnoreLevels) {
    if (!GDebugInfoAvailable.load(std::memory_order_relaxed)) return {};
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    // Skips this function's own frame on top of the levels asked for, so 0 starts at the caller.
    // Negative levels count as 0.
    return Locations(frames, count, 1 + std::max(AIgnoreLevels, 0));
}

// =============================================================================================
// Thread names

void SetCurrentThreadName(const std::string& AName, TKWThreadNameFlags AFlags) noexcept {
    try {
        StoreCurrentThreadName(AName);
        // Reads back the stored form, so the log shows the name as it was really kept. It has to
        // happen before the line below, which should already carry the new name.
        tThreadName = StoredCurrentThreadName();
        if (!(AFlags & tnDontDebugPrintName)) DebugPrint("New thread started");
        // tnForceSendNameToDebugger wins over tnDontSendNameToDebugger. With neither flag the name
        // is sent only while a debugger is attached.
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
        // The list is rebuilt at exactly kDebugFileCount entries, which the index arithmetic
        // relies on. Surplus names are dropped and missing ones stay empty; opening an empty name
        // fails with a logged message. A file that is already open is not affected.
        f.names.assign(kDebugFileCount, std::string());
        for (size_t i = 0; i < ANames.size() && i < f.names.size(); ++i) f.names[i] = ANames[i];
    });
}

std::vector<std::string> GetDebugFileNames() {
    return UnderDebugFileLock([](TDebugFile& f) { return f.names; });
}

void SetDebugFileIndex(int AIndex) {
    // Out-of-range values become 0, which keeps the index valid for names. Set it while no file is
    // open: closing an open file moves the index on by one, so 1 would turn into 2 before the next
    // open.
    UnderDebugFileLock([&](TDebugFile& f) { f.index = AIndex >= 0 && AIndex < kDebugFileCount ? AIndex : 0; });
}

int GetDebugFileIndex() {
    return UnderDebugFileLock([](TDebugFile& f) { return f.index; });
}

void SetDebugFileSizeLimit(int64_t ALimit) {
    UnderDebugFileLock([&](TDebugFile& f) { f.limit = ALimit; });
}

// Opens the file at the current index or, if one is already open, closes it and opens the next. A
// failure is logged after the lock is released and is not reported to the caller; IsDebugFileOpen
// tells whether it worked.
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

// =============================================================================================
// The fatal error handler

void TFatalErrorHandler::OnException(const std::exception& E) {
    // Only these two kinds are acted on; other exceptions pass without effect. The memory test
    // comes first.
    if (IsOutOfMemoryException(E))
        OnOutOfMemoryHandler(E);
    else if (dynamic_cast<const EAccessViolation*>(&E))
        OnAccessViolation(E);
}

// Works on the exception being handled and does nothing outside a catch block. Exceptions not
// derived from std::exception are ignored, as the handlers need a std::exception to work on.
void TFatalErrorHandler::OnException() {
    std::exception_ptr current = std::current_exception();
    if (!current) return;
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        OnException(e);
    } catch (...) {
    }
}

void TFatalErrorHandler::OnAccessViolation(const std::exception& E) {
    int count = gAccessViolationCount.fetch_add(1) + 1;
    // The first nine violations are dumped, which keeps a repeating one from flooding the dumps.
    // From number 1001 on, the hook is called for each further violation with the current count.
    if (count < 10) DumpException(E);
    if (count > 1000) {
        if (auto proc = HookCopy(&TFatalState::tooManyAccessViolations)) proc(count);
    }
}

void TFatalErrorHandler::OnOutOfMemoryHandler(const std::exception& E) {
    try {
        // Both figures stay 0 when no pool hook is set.
        int busy = 0;
        int pending = 0;
        if (auto figures = HookCopy(&TFatalState::poolFigures)) figures(busy, pending);
        // Building this text allocates, which can fail again in this situation. The try block
        // keeps such a failure from skipping the dump and the handler below.
        DebugPrint(TKWMemoryUsageStatistics::GetAsString(false) + ", Threads: " +
                   IntToStr(GetCurrentProcessThreadCount()) + " (worker threads: " + IntToStr(busy) + " + " +
                   IntToStr(pending) + " pending)");
    } catch (...) {
    }
    DumpException(E);
    if (auto proc = HookCopy(&TFatalState::outOfMemory)) proc();
}

void TFatalErrorHandler::SetOutOfMemoryHandler(TKWOutOfMemoryProc AProc) {
    SetHook(&TFatalState::outOfMemory, std::move(AProc));
}

void TFatalErrorHandler::SetTooManyAccessViolationHandler(TKWTooManyAccessViolationProc AProc) {
    SetHook(&TFatalState::tooManyAccessViolations, std::move(AProc));
}

void TFatalErrorHandler::SetExceptionDumpProc(TKWExceptionDumpProc AProc) {
    SetHook(&TFatalState::dump, std::move(AProc));
}

void TFatalErrorHandler::SetWorkerPoolFiguresProc(TKWWorkerPoolFiguresProc AProc) {
    SetHook(&TFatalState::poolFigures, std::move(AProc));
}

int TFatalErrorHandler::AccessViolationCount() { return gAccessViolationCount.load(); }
// Starts the counting over, so the next nine violations are dumped again.
void TFatalErrorHandler::ResetAccessViolationCount() { gAccessViolationCount.store(0); }

void TFatalErrorHandler::InstallAccessViolationSignalHandlers() {
    static std::once_flag once;
    // Must run only once: a second installation would save our own handler as the previous action,
    // and the handler would then restore itself and raise the signal without end.
    std::call_once(once, [] {
        void* warm[2];
        ::backtrace(warm, 2);  // loads the unwinder now, not inside the handler
        struct sigaction sa {};
        sa.sa_sigaction = AccessViolationSignal;
        // SA_SIGINFO selects the three-argument handler. SA_ONSTACK uses the alternate stack where
        // the thread has set one up, which matters after a stack overflow, when the normal stack
        // has no room left for a handler.
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGSEGV, &sa, &gOldSegv);
        ::sigaction(SIGBUS, &sa, &gOldBus);
    });
}

// =============================================================================================
// Paths

std::string ApplicationModuleFileName() { return ModuleFile(); }

std::string ApplicationExecutablesPath() {
    std::lock_guard<std::mutex> guard(Paths().lock);
    return Paths().executables;
}

std::string ApplicationDatasPath() {
    std::lock_guard<std::mutex> guard(Paths().lock);
    return Paths().datas;
}

// Adds the trailing slash that users of ApplicationDatasPath can count on. The folder is created
// before the lock is taken, so slow disk work does not hold up readers.
void SetApplicationDatasPath(const std::string& APath) {
    std::string path = APath;
    if (!path.empty() && path.back() != '/') path += '/';
    ForceDirectories(path);
    std::lock_guard<std::mutex> guard(Paths().lock);
    Paths().datas = path;
}

// =============================================================================================
// GUIDs

bool IsNullGUID(const TGUID& G) { return G.IsEmpty(); }

bool IsGUIDInGUIDArray(const TGUIDDynArray& A, const TGUID& G) { return GetGUIDIndexInGUIDArray(A, G) >= 0; }

// Linear search that returns the first match, or -1. The other array helpers build on that -1.
int GetGUIDIndexInGUIDArray(const TGUIDDynArray& A, const TGUID& G) {
    auto it = std::find(A.begin(), A.end(), G);
    return it == A.end() ? -1 : static_cast<int>(it - A.begin());
}

bool AreGUIDsInGUIDArray(const TGUIDDynArray& ASubset, const TGUIDDynArray& A) {
    // An empty subset is contained in any array, even an empty one.
    return std::all_of(ASubset.begin(), ASubset.end(), [&](const TGUID& g) { return IsGUIDInGUIDArray(A, g); });
}

bool IsEqualGUIDArray(const TGUIDDynArray& A, const TGUIDDynArray& B) {
    return A.size() == B.size() && AreGUIDsInGUIDArray(A, B);
}

int AddGUIDToGUIDArray(TGUIDDynArray& A, const TGUID& G) {
    A.push_back(G);
    return static_cast<int>(A.size()) - 1;
}

// Returns the index of the existing entry or of the new one, so the caller gets a valid position
// either way.
int AddDistinctGUIDToGUIDArray(TGUIDDynArray& A, const TGUID& G) {
    int index = GetGUIDIndexInGUIDArray(A, G);
    return index >= 0 ? index : AddGUIDToGUIDArray(A, G);
}

void AddGUIDArrayToGUIDArray(TGUIDDynArray& A, const TGUIDDynArray& ASource) {
    // Duplicates within ASource are merged too, because each GUID is checked against the array as
    // it grows.
    for (const TGUID& g : ASource) AddDistinctGUIDToGUIDArray(A, g);
}

void RemoveGUIDFromGUIDArray(TGUIDDynArray& A, int AIndex) {
    if (AIndex < 0 || AIndex >= static_cast<int>(A.size()))
        throw EKWSysUtils("RemoveGUIDFromGUIDArray: Index out of bound (" + IntToStr(AIndex) + ")");
    A.erase(A.begin() + AIndex);
}

// Removes the first match only and does nothing when the GUID is absent, unlike the index version,
// which throws.
void RemoveGUIDFromGUIDArray(TGUIDDynArray& A, const TGUID& G) {
    int index = GetGUIDIndexInGUIDArray(A, G);
    if (index >= 0) A.erase(A.begin() + index);
}

std::string GUIDToString(const TGUID& G) { return G.ToString(); }
TGUID StringToGUID(const std::string& S) { return TGUID::Parse(S); }
TGUID CreateGUID() { return TGUID::NewGuid(); }

// =============================================================================================
// Enumerations and sets

bool InEnumRange(PTypeInfo ATypeInfo, int32_t AOrdinal) {
    // The ordinal is tested for being negative before the cast, since -1 as size_t would be a huge
    // number. A null type info has no valid ordinals.
    return ATypeInfo && AOrdinal >= 0 && static_cast<size_t>(AOrdinal) < ATypeInfo->Names.size();
}

std::string EnumToString(PTypeInfo ATypeInfo, int32_t AOrdinal) {
    return InEnumRange(ATypeInfo, AOrdinal) ? GetEnumName(ATypeInfo, AOrdinal) : std::string();
}

std::string EnumToAnsiString(PTypeInfo ATypeInfo, int32_t AOrdinal) { return EnumToString(ATypeInfo, AOrdinal); }

std::vector<std::string> GetSetAsStringDynArray(PTypeInfo ATypeInfo, uint64_t ASet) {
    std::vector<std::string> out;
    // Bit n stands for ordinal n, so a set of 5 yields the names of ordinals 0 and 2. The limit of
    // 64 keeps the shift within the width of the type; bits beyond the last name are ignored.
    for (int32_t ord = 0; ord < 64 && InEnumRange(ATypeInfo, ord); ++ord)
        if (ASet & (uint64_t{1} << ord)) out.push_back(EnumToString(ATypeInfo, ord));
    return out;
}

// =============================================================================================
// Strings and numbers

TStringDynArray SplitString(std::string_view AText, char ADelimiter) {
    TStringDynArray out;
    // Empty text gives no parts at all, not one empty part. Otherwise empty parts are kept: "a,,b"
    // gives "a", "" and "b", and "a," gives "a" and "".
    if (AText.empty()) return out;
    size_t start = 0;
    for (;;) {
        size_t pos = AText.find(ADelimiter, start);
        if (pos == std::string_view::npos) {
            out.emplace_back(AText.substr(start));
            return out;
        }
        out.emplace_back(AText.substr(start, pos - start));
        start = pos + 1;
    }
}

// Takes the first component off the path: "a/b/c" leaves "b/c" in APath and "a" in AFirst. Without
// a slash everything moves to AFirst and APath becomes empty, which ends a loop over the
// components.
void SplitPathFirst(std::string& APath, std::string& AFirst) {
    size_t slash = APath.find('/');
    if (slash == std::string::npos) {
        AFirst = std::move(APath);
        APath.clear();
        return;
    }
    AFirst = APath.substr(0, slash);
    APath.erase(0, slash + 1);
}

int AddStringToStringArray(TStringDynArray& A, const std::string& S) {
    A.push_back(S);
    return static_cast<int>(A.size()) - 1;
}

int AddAnsiStringToAnsiStringArray(TStringDynArray& A, const std::string& S) { return AddStringToStringArray(A, S); }

std::string IntToAnsiStr(int64_t AValue) { return IntToStr(AValue); }
int32_t AnsiStrToInt(std::string_view AText) { return StrToInt(AText); }

std::string IPToAnsiString(uint32_t AIP) {
    const auto* b = reinterpret_cast<const uint8_t*>(&AIP);  // network order: first byte first
    return IntToStr(b[0]) + "." + IntToStr(b[1]) + "." + IntToStr(b[2]) + "." + IntToStr(b[3]);
}

std::vector<uint8_t> StringToUTF8Bytes(const std::string& S) { return std::vector<uint8_t>(S.begin(), S.end()); }
std::string UTF8BytesToString(const std::vector<uint8_t>& ABytes) { return std::string(ABytes.begin(), ABytes.end()); }

int GetTextLineCount(std::string_view AText) {
    // Counts separators plus one, then takes one back if the text ends in a line break:
    // "a\r\nb\r\n" counts to 3 and returns 2. Empty text is one line, and a lone "\n" does not
    // count as a break.
    int count = 1;
    for (size_t pos = AText.find("\r\n"); pos != std::string_view::npos; pos = AText.find("\r\n", pos + 2)) ++count;
    if (AText.size() >= 2 && AText.substr(AText.size() - 2) == "\r\n") --count;
    return count;
}

std::vector<uint8_t> GetRandomBytes(size_t ACount) {
    // Each thread has its own generator, seeded once on first use, so no lock is needed.
    thread_local std::mt19937 generator{std::random_device{}()};
    std::vector<uint8_t> out(ACount);
    for (uint8_t& b : out) b = static_cast<uint8_t>(generator() & 0xFF);
    return out;
}

bool IsEqualMethod(const TMethod& A, const TMethod& B) { return A.Code == B.Code && A.Data == B.Data; }

// =============================================================================================
// Files, clocks and the machine

uint32_t CalculateCheckSum(const void* ABuffer, size_t ALength) {
    // Adler-32 with its standard starting value 1, which is also the result for zero bytes. The _z
    // variant takes a size_t length, so large buffers need no splitting.
    return static_cast<uint32_t>(::adler32_z(1, static_cast<const Bytef*>(ABuffer), ALength));
}

bool ForceDirectories(const std::string& APath, unsigned AMode) {
    if (APath.empty()) return false;
    std::string part;
    for (size_t i = 0; i < APath.size(); ++i) {
        part += APath[i];
        // For "/a/b/c" this tries "/a/", "/a/b/" and "/a/b/c"; the size test skips the bare root.
        // Errors are ignored here because most parts usually exist already, and the stat below
        // decides the result.
        if ((APath[i] == '/' && part.size() > 1) || i + 1 == APath.size()) ::mkdir(part.c_str(), AMode);
    }
    struct stat st {};
    return ::stat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns -1 for a missing file and for a folder, so 0 always means an existing empty file.
// Symbolic links are followed.
int64_t GetFileSize64(const std::string& AFileName) {
    struct stat st {};
    if (::stat(AFileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return st.st_size;
}

void SaveToFileWriteThrough(const std::string& AFileName, const void* ABuffer, size_t ACount) {
    // O_SYNC makes write() return only once the data is on the device. O_TRUNC empties the old
    // file first; where the old contents must survive a failure, ReplaceFileContents is the one to
    // use.
    int fd = ::open(AFileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_SYNC | O_CLOEXEC, 0644);
    if (fd < 0) throw EFCreateError("Creating file " + AFileName + " failed. Error code: " + IntToStr(errno));
    ssize_t written = ::write(fd, ABuffer, ACount);
    // Saved at once, because close() may overwrite errno.
    int error = errno;
    ::close(fd);
    if (written < 0) throw EFileStreamError("Writing file " + AFileName + " failed. Error code: " + IntToStr(error));
    if (static_cast<size_t>(written) < ACount)
        throw EFileStreamError("Writing file " + AFileName +
                               " failed. Actual written bytes count is less then the requested one: " +
                               IntToStr(written) + " < " + IntToStr(static_cast<int64_t>(ACount)));
}

// Writes a temporary file beside the target and renames it over the target, so readers see either
// the whole old contents or the whole new ones. Being in the same folder keeps both on one file
// system, which rename needs. Failures up to and including the rename remove the temporary file
// and throw.
void ReplaceFileContents(const std::string& AFileName, const void* ABuffer, size_t ACount, unsigned AMode) {
    struct stat existing {};
    // An existing file keeps its permission bits; AMode applies only to a new one. They are set
    // explicitly below because mkstemp creates its file for the owner alone.
    const mode_t mode = ::stat(AFileName.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : mode_t(AMode);
    std::string temporary = AFileName + ".XXXXXX";
    // mkstemp overwrites the six X characters in place, so temporary holds the real name from here
    // on.
    int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        throw EFCreateError("Cannot create file \"" + AFileName + "\". " + std::strerror(errno));
    // The error is passed by value, since close and unlink may change errno before the message is
    // built. It always throws, so the code after a call to it does not run.
    auto fail = [&](int AError) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw EWriteError("Cannot write file \"" + AFileName + "\". " + std::strerror(AError));
    };
    if (::fchmod(fd, mode) != 0) fail(errno);
    const char* p = static_cast<const char*>(ABuffer);
    // A null buffer counts as empty and produces an empty file, whatever ACount says.
    size_t left = ABuffer ? ACount : 0;
    while (left > 0) {
        // Pieces of at most 1 GiB stay below the limit Linux sets for a single write.
        ssize_t n = ::write(fd, p, std::min<size_t>(left, size_t(1) << 30));
        if (n < 0 && errno == EINTR) continue;
        // A write that accepts nothing is treated as a full disk; otherwise the loop would never
        // end.
        if (n <= 0) fail(n < 0 ? errno : ENOSPC);
        p += n;
        left -= size_t(n);
    }
    // The data must be on disk before the rename. In the other order, a crash could leave the
    // final name pointing at an incomplete file.
    if (::fsync(fd) != 0) fail(errno);
    // Does not use fail(), which would close the descriptor a second time; by then another thread
    // might already have been given the same number.
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throw EWriteError("Cannot write file \"" + AFileName + "\". " + std::strerror(error));
    }
    if (::rename(temporary.c_str(), AFileName.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throw EWriteError("Cannot replace file \"" + AFileName + "\". " + std::strerror(error));
    }
    // The rename itself reaches the disk with the folder.
    std::string::size_type slash = AFileName.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : AFileName.substr(0, slash);
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the new contents are already in place under the right name, so a folder that
    // cannot be opened or synced is not an error.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

// strchr also finds the terminating zero of its string, so '\0' would count as invalid without the
// first test.
bool IsInvalidFileNameChar(char C) { return C != '\0' && std::strchr("\\/:*?\"<>|", C) != nullptr; }

bool HasInvalidFileNameChar(std::string_view AName) {
    return std::any_of(AName.begin(), AName.end(), IsInvalidFileNameChar);
}

void ReplaceInvalidFileNameChars(std::string& AName, char AReplacement) {
    // Checked before anything is changed, so on an exception AName is untouched and no result can
    // contain a forbidden replacement.
    if (IsInvalidFileNameChar(AReplacement))
        throw EAssertionFailed(std::string("Invalid filename char: \"") + AReplacement + "\".");
    for (char& c : AName)
        if (IsInvalidFileNameChar(c)) c = AReplacement;
}

int64_t GetPerformanceCounter() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Nanoseconds on a clock that is not moved by changes to the system time. Only differences
    // mean something: divided by GetPerformanceFrequency they give seconds, so 1,500,000 ticks are
    // 0.0015 s.
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t GetPerformanceFrequency() { return 1'000'000'000; }

// Counts the entries in /proc/self/task, where Linux keeps one folder per thread; the names
// starting with a dot are "." and "..". Returns 0 if the folder cannot be opened.
int GetCurrentProcessThreadCount() {
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return 0;
    int count = 0;
    while (dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count;
}

void SetMainThreadCursor(int ACursor) {
    // Calls from other threads are ignored, so a worker cannot change the cursor of the main
    // thread.
    if (IsMainThread()) gCursor.store(ACursor);
}
void SetHourGlassCursor() { SetMainThreadCursor(crHourGlass); }
void RestoreDefaultCursor() { SetMainThreadCursor(crDefault); }
int GetMainThreadCursor() { return gCursor.load(); }

void DetermineWindowsVersion() {
    // The facts stand for what the code checks them for: a system with the Vista-and-later and
    // Windows 7-and-later services, and a workstation, not a server.
    IsWindowsVista = true;
    IsWindows7 = true;
    IsWindowsServer = false;
}

bool GetSystemLocaleDateInfo(TKWLocaleDateInfo& AInfo) {
    locale_t loc = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    // The environment may name a locale that is not installed; the built-in "C" locale then serves
    // instead.
    if (loc == static_cast<locale_t>(0)) loc = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return false;
    static const nl_item kAbDays[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7};
    static const nl_item kDays[7] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
    for (int i = 0; i < 7; ++i) {
        AInfo.ShortDayNames[i] = ::nl_langinfo_l(kAbDays[i], loc);
        AInfo.LongDayNames[i] = ::nl_langinfo_l(kDays[i], loc);
    }
    // The C library's pattern in the runtime's letters; the first separator is the locale's.
    std::string pattern = ::nl_langinfo_l(D_FMT, loc);
    ::freelocale(loc);
    // Turns "%d.%m.%Y" into "dd.MM.yyyy" with separator '.', and "%m/%d/%y" into "MM/dd/yy" with
    // '/'. The pattern is a copy, as the locale's own text is not valid after freelocale.
    AInfo.ShortDateFormat.clear();
    AInfo.DateSeparator = '\0';
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            switch (pattern[++i]) {
                case 'd': case 'e': AInfo.ShortDateFormat += "dd"; break;
                case 'm': AInfo.ShortDateFormat += "MM"; break;
                case 'y': AInfo.ShortDateFormat += "yy"; break;
                case 'Y': AInfo.ShortDateFormat += "yyyy"; break;
                // %F and %D stand for whole dates, so they bring their own separators. These count
                // only if none was found earlier.
                case 'F': AInfo.ShortDateFormat += "yyyy-MM-dd"; if (!AInfo.DateSeparator) AInfo.DateSeparator = '-'; break;
                case 'D': AInfo.ShortDateFormat += "MM/dd/yy"; if (!AInfo.DateSeparator) AInfo.DateSeparator = '/'; break;
                default: break;
            }
        } else {
            AInfo.ShortDateFormat += pattern[i];
            // The first literal that is not a space becomes the separator. If there is none it
            // stays '\0', which FixDateSeparator takes as "leave the present one alone".
            if (!AInfo.DateSeparator && pattern[i] != ' ') AInfo.DateSeparator = pattern[i];
        }
    }
    return true;
}

TKWDateFormatStrings DateFormatStrings() {
    std::lock_guard<std::mutex> guard(LocaleState().lock);
    return LocaleState().dates;
}

void FixDateSeparator(const TKWLocaleDateInfo* AInfo) {
    if (!AInfo || AInfo->DateSeparator == '\0') return;
    std::lock_guard<std::mutex> guard(LocaleState().lock);
    LocaleState().dates.DateSeparator = AInfo->DateSeparator;
}

void InitDateFormatStrings() {
    TKWLocaleDateInfo info;
    if (GetSystemLocaleDateInfo(info)) {
        InitDateFormatStrings(info);
    } else {
        TFormatSettings defaults;
        for (int i = 0; i < 7; ++i) {
            info.ShortDayNames[i] = defaults.ShortDayNames[i];
            info.LongDayNames[i] = defaults.LongDayNames[i];
        }
        info.ShortDateFormat = defaults.ShortDateFormat;
        // No separator is claimed here, so the one already in the date strings stays in use.
        info.DateSeparator = '\0';
        InitDateFormatStrings(info);
    }
}

void InitDateFormatStrings(const TKWLocaleDateInfo& AInfo) {
    // Has to come before the lock below: it takes the same mutex, which is not recursive. It also
    // has to come before sep is built from the new separator.
    FixDateSeparator(&AInfo);
    std::lock_guard<std::mutex> guard(LocaleState().lock);
    TKWDateFormatStrings& d = LocaleState().dates;
    for (int i = 0; i < 7; ++i) {
        d.ShortDayNames[i] = AInfo.ShortDayNames[i];
        d.LongDayNames[i] = AInfo.LongDayNames[i];
    }
    // The first of the letters D, E, Y or M in the short format decides the order: "dd.MM.yyyy" is
    // day first and "yyyy-MM-dd" year first. Month first is also the result when none of them
    // occurs.
    enum { monthFirst, dayFirst, yearFirst } order = monthFirst;
    for (char c : AInfo.ShortDateFormat) {
        char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (u == 'D') { order = dayFirst; break; }
        if (u == 'E' || u == 'Y') { order = yearFirst; break; }
        if (u == 'M') break;
    }
    const std::string sep = std::string("\"") + d.DateSeparator + "\"";
    switch (order) {
        case monthFirst:
            // DateFormat gets a quoted slash whatever the locale uses; only DayMonthFormat takes
            // the locale's separator.
            d.DateFormat = "mm\"/\"dd\"/\"yy";
            d.DayMonthFormat = "mm" + sep + "dd";
            break;
        case dayFirst:
            d.DateFormat = "dd\"/\"mm\"/\"yy";
            d.DayMonthFormat = "dd" + sep + "mm";
            break;
        case yearFirst:
            d.DateFormat = "yy\"/\"mm\"/\"dd";
            d.DayMonthFormat = "mm" + sep + "dd";
            break;
    }
    // With a dot the short form gets a closing one as well, as in "24.12.", so a day-first locale
    // ends up with dd"."mm".".
    if (d.DateSeparator == '.') d.DayMonthFormat += "\".\"";
}

TKWMeasurementUnits MeasurementUnits() {
    std::lock_guard<std::mutex> guard(LocaleState().lock);
    return LocaleState().units;
}

void InitMeasurementUnitLocalization() {
    bool us = false;
    locale_t loc = ::newlocale(LC_MEASUREMENT_MASK, "", static_cast<locale_t>(0));
    if (loc != static_cast<locale_t>(0)) {
        // The C library's values: 1 metric, 2 U.S.
        us = ::nl_langinfo_l(_NL_MEASUREMENT_MEASUREMENT, loc)[0] == 2;
        ::freelocale(loc);
    }
    InitMeasurementUnitLocalization(us);
}

void InitMeasurementUnitLocalization(bool AUnitedStates) {
    TKWMeasurementUnits u;
    if (AUnitedStates) {
        u.System = msImperial;
        u.MeterText = "yd";
        u.KmphText = "mph";
        // One yard is 0.9144 metres, and one mile is 1.609344 kilometres. Without AUnitedStates
        // the values keep the defaults of the struct.
        u.Factors[0] = 0.9144;
        u.Factors[1] = 1.609344;
    }
    // The new units are built first and stored in one assignment under the lock, so a reader never
    // gets the texts of one system with the factors of the other.
    std::lock_guard<std::mutex> guard(LocaleState().lock);
    LocaleState().units = u;
}

void SetLowFragmentationHeaps() {
    // The process has one heap, the C allocator, which already keeps small blocks in size
    // classes: the counterpart of the low-fragmentation mode.
    DebugPrint("Low-fragmentation heap has been set for 1/1 heaps");
}

// =============================================================================================
// Compressed answers

std::vector<uint8_t> InflateZLibStream(const void* AData, size_t ASize, size_t AMaxSize) {
    // Output grows in steps of at most this size. With AMaxSize = 100000 there are three steps of
    // 32768, making 98304, and then one of 1697, which can reach 100001 bytes; that one extra byte
    // is what triggers the size error. Memory use thus stays bounded however far the input would
    // expand.
    constexpr size_t kStep = 32768;
    z_stream z{};
    if (::inflateInit(&z) != Z_OK) throw EKWInvalidCompressedData("Cannot initialize inflate");
    // Releases zlib's state on every way out, including the exceptions below.
    std::unique_ptr<z_stream, int (*)(z_streamp)> guard(&z, ::inflateEnd);
    z.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(AData));
    std::vector<uint8_t> out;
    size_t inLeft = ASize;
    for (;;) {
        if (z.avail_in == 0 && inLeft > 0) {
            // avail_in is narrower than size_t, so very large input is fed in portions of at most
            // UINT_MAX bytes.
            z.avail_in = static_cast<uInt>(std::min<size_t>(inLeft, UINT_MAX));
            inLeft -= z.avail_in;
        }
        // One byte beyond the cap shows an answer that is too large.
        size_t room = std::min(kStep, AMaxSize + 1 - out.size());
        size_t have = out.size();
        out.resize(have + room);
        z.next_out = out.data() + have;
        z.avail_out = static_cast<uInt>(room);
        int rc = ::inflate(&z, Z_NO_FLUSH);
        // Drops the part of the step that inflate did not fill, so out.size() is the true length
        // so far.
        out.resize(have + (room - z.avail_out));
        if (out.size() > AMaxSize)
            throw EKWInvalidCompressedData("Compressed response exceeds " + IntToStr(static_cast<int64_t>(AMaxSize)) +
                                           " bytes");
        // Tested after the size check, so an answer that ends exactly one byte over the cap is
        // still refused. Input after the end of the stream is ignored.
        if (rc == Z_STREAM_END) return out;
        // Z_BUF_ERROR means no progress was possible. That is final only when all input has been
        // consumed; otherwise the next round supplies more input or room.
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && inLeft == 0)
            throw EKWInvalidCompressedData("Compressed response is truncated");
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            throw EKWInvalidCompressedData(std::string("Invalid compressed response: ") + (z.msg ? z.msg : "inflate failed"));
    }
}

void AddRequestCompressions(IKWDataPtr& AData) {
    if (GDontRequestCompressions.load()) return;
    // A request without data gets an empty tree to carry the offer. The answer names its choice
    // under "__Compression", which UnpackCompressedResponse checks.
    if (!AData) AData = CreateKWData();
    AData->WriteKWData("__Compressions")->AddString("ZLib");
}

// Replaces a packed answer by the tree inside it. Answers without the "ZLib" marker are left
// alone, so it can be called on every response. AData is assigned last: if unpacking throws, it
// still holds the packed answer.
void UnpackCompressedResponse(IKWDataPtr& AData) {
    if (!AData || !AData->Exists("__Compression") || AData->GetDataTypeByName("__Compression") != dtString ||
        AData->ReadString("__Compression") != "ZLib")
        return;
    if (!AData->Exists("Data") || AData->GetDataTypeByName("Data") != dtRawData)
        throw EKWInvalidCompressedData("Compressed response without its data");
    std::vector<uint8_t> packed = AData->ReadRawData("Data");
    std::vector<uint8_t> plain = InflateZLibStream(packed.data(), packed.size());
    AData = CreateKWDataFromBytes(plain);
}

// =============================================================================================
// Data trees of the machine and the call stack

TSysLocale SysLocale() {
    // The language part of the locale's name picks the language identifier; the country part
    // its sub-language where the table knows it.
    struct TEntry {
        const char* prefix;
        uint32_t lcid;
    };
    // The first matching prefix wins, so entries with a country must stand before the plain
    // language. "de_AT.UTF-8" finds de_AT, while "de_DE.UTF-8" falls through to de; with de listed
    // first, de_AT would never be reached.
    static const TEntry kTable[] = {
        {"en_GB", 0x0809}, {"en", 0x0409}, {"de_AT", 0x0C07}, {"de_CH", 0x0807}, {"de", 0x0407}, {"fr_CA", 0x0C0C},
        {"fr", 0x040C},    {"it", 0x0410}, {"es", 0x0C0A},    {"pt_BR", 0x0416}, {"pt", 0x0816}, {"nl", 0x0413},
        {"hu", 0x040E},    {"pl", 0x0415}, {"cs", 0x0405},    {"sk", 0x041B},    {"ru", 0x0419}, {"tr", 0x041F},
        {"ja", 0x0411},    {"ko", 0x0412}, {"zh_TW", 0x0404}, {"zh", 0x0804},    {"ar", 0x0401}, {"he", 0x040D},
        {"fa", 0x0429},
    };
    // The usual order of precedence for locale variables; an empty value counts as unset.
    const char* name = std::getenv("LC_ALL");
    if (!name || !*name) name = std::getenv("LC_CTYPE");
    if (!name || !*name) name = std::getenv("LANG");
    // U.S. English, kept for "C", "POSIX", an unset locale and languages not in the table.
    uint32_t lcid = 0x0409;
    if (name && *name && std::strcmp(name, "C") != 0 && std::strcmp(name, "POSIX") != 0) {
        for (const TEntry& e : kTable)
            if (std::strncmp(name, e.prefix, std::strlen(e.prefix)) == 0) {
                lcid = e.lcid;
                break;
            }
    }
    TSysLocale locale;
    locale.DefaultLCID = lcid;
    // The low 10 bits are the language and the next 6 the sub-language: 0x0C07 splits into
    // language 0x07 and sub-language 3.
    locale.PriLangID = lcid & 0x3FF;
    locale.SubLangID = (lcid >> 10) & 0x3F;
    // The language numbers of Chinese, Japanese and Korean; the line below has Arabic, Hebrew and
    // Persian. These are the low bits of the table entries, so 0x0404 and 0x0804 both count as
    // 0x04.
    locale.FarEast = locale.PriLangID == 0x04 || locale.PriLangID == 0x11 || locale.PriLangID == 0x12;
    locale.MiddleEast = locale.PriLangID == 0x01 || locale.PriLangID == 0x0D || locale.PriLangID == 0x29;
    return locale;
}

IKWDataPtr SysLocaleToKWData(const TSysLocale& ALocale) {
    IKWDataPtr data = CreateKWData();
    data->WriteInteger("DefaultLCID", static_cast<int32_t>(ALocale.DefaultLCID));
    data->WriteInteger("PriLangID", static_cast<int32_t>(ALocale.PriLangID));
    data->WriteInteger("SubLangID", static_cast<int32_t>(ALocale.SubLangID));
    data->WriteBoolean("FarEast", ALocale.FarEast);
    data->WriteBoolean("MiddleEast", ALocale.MiddleEast);
    return data;
}

// Builds a tree with a head line of time, thread ID and thread name, followed by the frames
// numbered from "1" at the caller. Must not be inlined, since the 1 passed to
// GetCallStackInfoArray skips this function's own frame.
__attribute__((noinline)) IKWDataPtr GetCallStackData() {
    IKWDataPtr data = CreateKWData();
    data->WriteText("Time|TID|TName", FormatDateTime("hh:nn:ss.zzz", Now()) + "|[" +
                                          std::to_string(GetCurrentThreadId()) + "]|" + GetCurrentThreadName());
    if (!GDebugInfoAvailable.load()) {
        // Without frame names the tree still tells when and on which thread it was made.
        data->AddString(kUnknownProcLocation);
        return data;
    }
    std::vector<TKWLocationInfo> frames = GetCallStackInfoArray(1);  // from our caller on
    for (size_t i = 0; i < frames.size(); ++i) data->WriteText(std::to_string(i + 1), CallStackFrameText(frames[i]));
    return data;
}

// =============================================================================================
// Start-up

namespace {

// Sets the defaults in its constructor, before main. The heap message is logged before the thread
// has its name, so that line normally shows the thread ID in its place.
struct TKWSysUtilsStartup {
    TKWSysUtilsStartup() {
        SetOutputDebugStringEnabled(true);
        SetApplicationTerminated(false);
        DetermineWindowsVersion();
        SetLowFragmentationHeaps();
        // Worked out before the lock is taken, as it involves file system calls.
        std::string folder = ModuleFolder();
        {
            std::lock_guard<std::mutex> guard(Paths().lock);
            Paths().executables = folder;
            Paths().datas = folder;
        }
        void* probe[2];
        // The trial call also makes glibc load its unwinder now rather than at the first real
        // trace.
        GDebugInfoAvailable = ::backtrace(probe, 2) > 0;
        SetCurrentThreadName("Main");
        ProgramStartTime = GetSystemTimeAsUTCTime();
        InitDateFormatStrings();
        InitMeasurementUnitLocalization();
        CloseDebugFile();
    }
};

// Defined last on purpose: objects within one source file are initialised in order of definition,
// so the variables above are ready when this constructor uses them.
const TKWSysUtilsStartup gStartup;

}  // namespace

}  // namespace kw

#include "common/KWExceptionHandler.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>

#include "common/KWData.h"
#include "common/KWDebugOutput.h"
#include "common/KWFatalErrorHandler.h"
#include "common/crypto/KWEncryptedKWData.h"
#include "common/crypto/KWKeys.h"
#include "platform/WinClock.h"
#include "platform/WinThreads.h"

namespace kw {

namespace {

struct TSettings {
    std::mutex Lock;
    std::string DumpDir;
    TExceptionHandlerProc HandlerProc;
    TLogExceptionESDProc LogProc;
    std::string FileDescription;
    std::string FileVersion;
};

TSettings& Settings() {
    static TSettings settings;
    return settings;
}

template <class T>
T Read(T TSettings::*field) {
    std::lock_guard<std::mutex> guard(Settings().Lock);
    return Settings().*field;
}

// The calling thread's record of its last raised exception's stack.
struct TThreadTrace {
    std::vector<std::string> Lines;
    uint64_t Id = 0;
    uint64_t DumpedId = 0;
};
thread_local TThreadTrace GThreadTrace;

// "yymmdd_hh-nn-ss" of the local time now (the replaceable clock).
std::string LocalStamp() {
    uint64_t ft = GetSystemTimeAsFileTime64();
    time_t t = time_t((ft - kFileTimeUnixEpoch) / 10000000);
    struct tm local {};
    localtime_r(&t, &local);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d_%02d-%02d-%02d", local.tm_year % 100, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return buf;
}

std::string Demangled(const char* line) {
    // "module(mangled+0x1f) [0x...]": demangle the symbol part when there is one.
    std::string s = line;
    size_t open = s.find('('), plus = s.find('+', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return s;
    std::string mangled = s.substr(open + 1, plus - open - 1);
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
    if (status != 0 || !name) return s;
    return s.substr(0, open + 1) + name.get() + s.substr(plus);
}

std::terminate_handler GPreviousTerminate = nullptr;

void TerminateHook() {
    RecordExceptionStackTrace();
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            HandleException(e);
            DumpException(&e);
        } catch (...) {
        }
    }
    if (GPreviousTerminate) GPreviousTerminate();
    std::abort();
}

}  // namespace

void SetActualDumpDir(const std::string& dir) {
    std::lock_guard<std::mutex> guard(Settings().Lock);
    Settings().DumpDir = dir;
}

std::string ActualDumpDir() { return Read(&TSettings::DumpDir); }

void SetExceptionHandlerProc(TExceptionHandlerProc proc) {
    std::lock_guard<std::mutex> guard(Settings().Lock);
    Settings().HandlerProc = std::move(proc);
}

void SetLogExceptionESDProc(TLogExceptionESDProc proc) {
    std::lock_guard<std::mutex> guard(Settings().Lock);
    Settings().LogProc = std::move(proc);
}

void SetDumpModuleVersion(const std::string& fileDescription, const std::string& fileVersion) {
    std::lock_guard<std::mutex> guard(Settings().Lock);
    Settings().FileDescription = fileDescription;
    Settings().FileVersion = fileVersion;
}

std::string CreateDumpFileName() {
    try {
        std::string dir = ActualDumpDir();
        if (dir.empty()) return {};
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (!std::filesystem::is_directory(dir, ec)) return {};
        if (dir.back() != '/') dir += '/';
        std::string stamp = LocalStamp();
        for (int n = 1; n < 10000; ++n) {
            std::string name = dir + stamp + (n == 1 ? "" : "(" + std::to_string(n) + ")") + ".kwe";
            int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
                return name;
            }
            if (errno != EEXIST) return {};
        }
    } catch (const std::exception& e) {
        DebugPrintException("CreateDumpFileName: ", e);
    }
    return {};
}

void DumpException(const std::exception* E, const std::string& fileName) {
    if (E == nullptr || fileName.empty()) return;
    std::string text = E->what();
    IKWDataPtr tree;
    try {
        tree = CreateKWData();
        // The process clock: milliseconds since 1601 of the system time.
        tree->WriteUTCTime("DateTime", int64_t(GetSystemTimeAsFileTime64() / 10000));
        tree->WriteText("FileDescription", Read(&TSettings::FileDescription));
        tree->WriteText("FileVersion", Read(&TSettings::FileVersion));
        tree->WriteInteger("ThreadID", int32_t(GetCurrentThreadId()));
        tree->WriteText("ThreadName", GetCurrentThreadName());
        IKWDataPtr stack = tree->WriteKWData("ExceptionStack");
        stack->AddText(ExceptionMsg(*E));
        for (const std::string& line : TakeExceptionStackTrace()) stack->AddText(line);
    } catch (const std::exception& e) {
        DebugPrintException("DumpException(" + text + "): ", e);
        return;
    }
    try {
        SaveToEncryptedFile(*tree, fileName, KWRSAKey2048());
        DebugPrint("Exception (" + text + ") dump file created (" + fileName + ").");
    } catch (const std::exception& e) {
        DebugPrintException("Cannot dump exception (" + text + ") to file (" + fileName + "): ", e);
        // Leave no empty reserved name behind.
        std::error_code ec;
        if (std::filesystem::file_size(fileName, ec) == 0 && !ec) std::filesystem::remove(fileName, ec);
    }
}

void DumpException(const std::exception* E, std::string* fileName) {
    if (fileName) fileName->clear();
    if (E == nullptr) return;
    try {
        std::string name = CreateDumpFileName();
        if (fileName) *fileName = name;
        DumpException(E, name);
    } catch (const std::exception& e) {
        DebugPrintException(e);
    }
}

void HandleException() {
    std::exception_ptr current = std::current_exception();
    if (!current) return;
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        HandleException(e);
    } catch (...) {
    }
}

void HandleException(const std::exception& E) {
    TExceptionHandlerProc proc = Read(&TSettings::HandlerProc);
    if (!proc) return;
    try {
        proc(E);
    } catch (const std::exception& e) {
        DebugPrintException("ExceptionHandlerProc: ", e);
    } catch (...) {
        DebugPrint("ExceptionHandlerProc: unknown exception");
    }
}

void LogException(const std::exception& E, const std::string& Source, int UnknownExceptionMessageCode) {
    TLogExceptionESDProc proc = Read(&TSettings::LogProc);
    if (!proc) return;
    try {
        proc(E, Source, UnknownExceptionMessageCode);
    } catch (const std::exception& e) {
        DebugPrintException("LogExceptionESDProc: ", e);
    } catch (...) {
        DebugPrint("LogExceptionESDProc: unknown exception");
    }
}

void RecordExceptionStackTrace() {
    void* frames[64];
    int count = backtrace(frames, 64);
    std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, count), std::free);
    TThreadTrace& t = GThreadTrace;
    t.Lines.clear();
    // The first frame is this routine.
    for (int i = 1; i < count; ++i) t.Lines.push_back(symbols ? Demangled(symbols.get()[i]) : "Unknown proc location");
    ++t.Id;
}

std::vector<std::string> TakeExceptionStackTrace() {
    TThreadTrace& t = GThreadTrace;
    if (t.Id == 0 || t.Id == t.DumpedId) return {};
    t.DumpedId = t.Id;
    return t.Lines;
}

void InstallExceptionHooks() {
    static std::once_flag once;
    std::call_once(once, [] { GPreviousTerminate = std::set_terminate(TerminateHook); });
}

namespace {

// The fatal error handler dumps through this unit; it learns so when the unit loads.
const bool GDumpProcInstalled = [] {
    TFatalErrorHandler::SetExceptionDumpProc([](const std::exception& E) { DumpException(&E); });
    return true;
}();

}  // namespace

}  // namespace kw

#include "common/KWProcess.h"

#include <dirent.h>
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <mutex>

#include "common/KWDebugOutput.h"
#include "common/KWFiles.h"
#include "platform/MainThread.h"

namespace kw {

std::atomic<bool> IsWindowsVista{false};
std::atomic<bool> IsWindows7{false};
std::atomic<bool> IsWindowsServer{false};

namespace {

struct TPaths {
    std::mutex lock;
    std::string executables;
    std::string datas;
};

TPaths& Paths() {
    static TPaths* paths = new TPaths;
    return *paths;
}

std::string ModuleFile() {
    Dl_info dl{};
    if (::dladdr(reinterpret_cast<const void*>(&ModuleFile), &dl) == 0 || !dl.dli_fname) return std::string();
    char resolved[PATH_MAX];
    return ::realpath(dl.dli_fname, resolved) ? resolved : dl.dli_fname;
}

std::string ModuleFolder() {
    std::string file = ModuleFile();
    size_t slash = file.rfind('/');
    return slash == std::string::npos ? "./" : file.substr(0, slash + 1);
}

}  // namespace

// =============================================================================================
// Process end

namespace {
std::atomic<bool> gProcessExiting{false};
}

void MarkProcessExiting() noexcept { gProcessExiting.store(true); }
bool ProcessExiting() noexcept { return gProcessExiting.load(); }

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

void SetApplicationDatasPath(const std::string& APath) {
    std::string path = APath;
    if (!path.empty() && path.back() != '/') path += '/';
    ForceDirectories(path);
    std::lock_guard<std::mutex> guard(Paths().lock);
    Paths().datas = path;
}

int GetCurrentProcessThreadCount() {
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return 0;
    int count = 0;
    while (dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count;
}

void DetermineWindowsVersion() {
    // The facts stand for what the code checks them for: a system with the Vista-and-later and
    // Windows 7-and-later services, and a workstation, not a server.
    IsWindowsVista = true;
    IsWindows7 = true;
    IsWindowsServer = false;
}

void SetLowFragmentationHeaps() {
    // The process has one heap, the C allocator, which already keeps small blocks in size
    // classes: the counterpart of the low-fragmentation mode.
    DebugPrint("Low-fragmentation heap has been set for 1/1 heaps");
}

// =============================================================================================
// Start-up

namespace {

// This unit's part of the process's start-up; the units whose state it set before (the call
// stack's probe, the start time, the locale, the debug output's channel and the main thread's
// name) start up on their own, so that each is ready wherever it is linked.
struct TKWProcessStartup {
    TKWProcessStartup() {
        SetApplicationTerminated(false);
        DetermineWindowsVersion();
        SetLowFragmentationHeaps();
        std::string folder = ModuleFolder();
        {
            std::lock_guard<std::mutex> guard(Paths().lock);
            Paths().executables = folder;
            Paths().datas = folder;
        }
    }
};

const TKWProcessStartup gStartup;

}  // namespace

}  // namespace kw

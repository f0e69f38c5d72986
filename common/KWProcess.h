#pragma once
// Facts of the running process: its end, its module and folders, its threads, the system's
// version, and the start-up that sets them (and the other units' process-wide values) once.

#include <atomic>
#include <string>

namespace kw {

// Process end

// Set by the first exit handler of the services (never cleared): from then on nothing logs in or
// reconnects again, since the libraries under the services are about to end.
void MarkProcessExiting() noexcept;
bool ProcessExiting() noexcept;

// Process-wide values set at start

// The module's own file (the library, or the program it is linked into).
std::string ApplicationModuleFileName();
// Folder of the module, with a trailing "/".
std::string ApplicationExecutablesPath();
// The module's instance folder, with a trailing "/"; created when missing.
std::string ApplicationDatasPath();
void SetApplicationDatasPath(const std::string& APath);

// Threads of the process (a snapshot).
int GetCurrentProcessThreadCount();

// The system's version facts.
extern std::atomic<bool> IsWindowsVista;
extern std::atomic<bool> IsWindows7;
extern std::atomic<bool> IsWindowsServer;
void DetermineWindowsVersion();

void SetLowFragmentationHeaps();

}  // namespace kw

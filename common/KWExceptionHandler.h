#pragma once
// Exception dumps and the process-wide exception hooks.
//
// A dump is a sealed tree file (public half of the 2048-bit key pair, so only the holder of the
// private half reads it) named "<ActualDumpDir>/yymmdd_hh-nn-ss.kwe", "(2)", "(3)"... before the
// extension when that name is taken. Its items, in order: "DateTime", "FileDescription",
// "FileVersion", "ThreadID", "ThreadName", "ExceptionStack". Dumping and the hooks never raise.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace kw {

using TExceptionHandlerProc = std::function<void(const std::exception& E)>;
using TLogExceptionESDProc =
    std::function<void(const std::exception& E, const std::string& Source, int UnknownExceptionMessageCode)>;

// Process-wide settings, empty at start; no dump is written while the folder is empty.
void SetActualDumpDir(const std::string& dir);
std::string ActualDumpDir();
void SetExceptionHandlerProc(TExceptionHandlerProc proc);
void SetLogExceptionESDProc(TLogExceptionESDProc proc);
// The module's version texts that dumps carry (hosts set them; the library has no version resource).
void SetDumpModuleVersion(const std::string& fileDescription, const std::string& fileVersion);

// The next free dump file name, or an empty text when ActualDumpDir is empty or cannot be created
// (it is created with its parents when missing). The name is reserved by creating the empty file,
// so that two threads dumping in the same second never get the same name.
std::string CreateDumpFileName();

// Writes the dump of E into fileName; nothing when E is null or fileName is empty.
void DumpException(const std::exception* E, const std::string& fileName);
// CreateDumpFileName, then the above; fileName (when given) receives the name, empty when none.
void DumpException(const std::exception* E, std::string* fileName = nullptr);

// Passes the exception being handled (or E) to the ExceptionHandlerProc hook when set.
void HandleException();
void HandleException(const std::exception& E);
// Calls the LogExceptionESDProc hook when set.
void LogException(const std::exception& E, const std::string& Source, int UnknownExceptionMessageCode);

// Records the calling thread's stack as the trace of its last raised exception (call it where an
// exception is raised or first caught); a trace is dumped at most once.
void RecordExceptionStackTrace();
// The lines of the calling thread's recorded trace that were not dumped yet; marks them dumped.
std::vector<std::string> TakeExceptionStackTrace();

// Installs the terminate hook: an exception that leaves a thread records its trace, goes to the
// ExceptionHandlerProc hook and is dumped, then the previous terminate handler runs.
void InstallExceptionHooks();

}  // namespace kw

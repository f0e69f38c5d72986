#pragma once
// Call stacks: the routines above a caller by name, and the frames of the current stack, from
// backtrace with demangled symbol names (no source lines are known, so lines read 0).

#include <atomic>
#include <string>
#include <vector>

#include "common/KWClasses.h"

namespace kw {

inline constexpr const char* kUnknownProcLocation = "Unknown proc location";
inline constexpr const char* kInvalidProcLocation = "Invalid proc location";

// Whether routine names can be found for return addresses of the module.
extern std::atomic<bool> GDebugInfoAvailable;

struct TKWLocationInfo {
    const void* Address = nullptr;
    std::string ProcedureName;  // demangled, parameters cut; empty when unknown
    std::string SourceName;     // the module file
    int LineNumber = 0;
    int OffsetFromProcName = 0;
    int OffsetFromLineNumber = 0;
};

// The routine ALevel frames above the caller of CallStackLevel (0 = that caller itself).
std::string CallStackLevel(int ALevel);
std::string CallStackLevelLn(int ALevel);
// The routine that called the caller of CallerCallerProc's caller.
std::string CallerCallerProc();
// The bare routine name of that level: what follows the last "." or "::".
std::string ExtractedCallerProc(int ALevel);
// Frames of the current stack above the caller, AIgnoreLevels of them skipped first.
std::vector<TKWLocationInfo> GetCallStackInfoArray(int AIgnoreLevels);
// A demangled symbol cut to "Class::Routine" (parameters and return type dropped).
std::string ProcNameFromSymbol(const std::string& ASymbol);
// The frame text of a call-stack tree: "[%x] %s (ln: %d) {ofpn: %d} [ofln: %d]".
std::string CallStackFrameText(const TKWLocationInfo& AInfo);

// A new tree: text "Time|TID|TName" ("hh:nn:ss.zzz|[tid]|name"), then one text item per frame
// of the caller's stack named "1", "2", ...; without call-stack information a single unnamed
// string "Unknown proc location".
IKWDataPtr GetCallStackData();

}  // namespace kw

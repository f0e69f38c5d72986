// The frame that opens every exported function reaching library logic.
//
// It masks floating-point exceptions for the call (CFpuGuard) and turns any escaping
// exception into one level-1 log line, one call of the host's exception callback and the
// export's failure value; no exception leaves it:
//   CException          -> "CException (<export>): '<what>'!",   callback gets what()
//   std::exception      -> "std::exception (<export>): '<what>'!", callback gets what()
//   anything else       -> "Unknown exception (<export>)!",       callback gets "Unknown exception!"
//
//   return ExportFrame("kwlib_kwmem_getSize", kSourceFile, __LINE__, 0, [&] { return m->GetSize(); });
#pragma once

#include <type_traits>
#include <utility>

#include "main/lib/base/fpu_guard.h"

namespace kwlib {

// Reports the exception being handled; call only from inside a catch block.
void ReportExportException(const char* exportName, const char* file, int line) noexcept;

template <class Result, class Body>
Result ExportFrame(const char* exportName, const char* file, int line, Result failure, Body&& body) noexcept {
    try {
        // Inside the handler region, so the host's masks are back before a handler runs.
        CFpuGuard guard;
        return std::forward<Body>(body)();
    } catch (...) {
        ReportExportException(exportName, file, line);
    }
    return failure;
}

// For exports without a result.
template <class Body>
void ExportFrameVoid(const char* exportName, const char* file, int line, Body&& body) noexcept {
    try {
        CFpuGuard guard;
        std::forward<Body>(body)();
    } catch (...) {
        ReportExportException(exportName, file, line);
    }
}

}  // namespace kwlib

#include "main/lib/base/export_frame.h"

#include <exception>

#include "main/lib/base/exception.h"
#include "main/lib/base/logger.h"

namespace kwlib {

namespace {

// Neither the logger nor the host callback may let anything out of the frame.
template <class... Args>
void LogFailure(const char* file, int line, const char* format, Args... args) noexcept {
    try {
        if (ILogger* logger = GetComponent<ILogger>()) logger->Log(1, file, line, format, args...);
    } catch (...) {
    }
}

void NotifyHost(const char* message) noexcept {
    try {
        CallExceptionHandler(message);
    } catch (...) {
    }
}

}  // namespace

void ReportExportException(const char* exportName, const char* file, int line) noexcept {
    try {
        throw;
    } catch (const CException& e) {
        LogFailure(file, line, "CException (%s): '%s'!", exportName, e.what());
        NotifyHost(e.what());
    } catch (const std::exception& e) {
        LogFailure(file, line, "std::exception (%s): '%s'!", exportName, e.what());
        NotifyHost(e.what());
    } catch (...) {
        LogFailure(file, line, "Unknown exception (%s)!", exportName);
        NotifyHost("Unknown exception!");
    }
}

}  // namespace kwlib

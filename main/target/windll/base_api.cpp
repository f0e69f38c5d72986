/*
 * C entry points that forward to the library's logger, exception-callback and context functions.
 * The logger and context calls catch everything themselves, because an exception must not unwind
 * into a C caller.
 */
#include "main/target/windll/base_api.h"

#include "main/lib/base/exception.h"
#include "main/lib/base/logger.h"
#include "main/target/windll/library_frame.h"

extern "C" {

void kwlib_registerLogger(kwlib_log_callback callback) {
    if (!callback) return;
    try {
        kwlib::GetComponent<kwlib::ILogger>()->AddStream(new kwlib::CFunctionLogStream(callback));
    } catch (...) {
        // Runs without the export frame; nothing may reach the host's C code.
    }
}

kwlib_exception_callback kwlib_registerExceptionHandler(kwlib_exception_callback callback) {
    return kwlib::SetExceptionHandler(callback);
}

void* kwlib_context_create(void) {
    try {
        return kwlib::CreateContext();
    } catch (...) {
        // Null is the caller's only sign of failure here; the exception is dropped without a log
        // line.
        return nullptr;
    }
}

void kwlib_context_destroy(void) {
    try {
        kwlib::DestroyContext();
    } catch (...) {
    }
}

}  // extern "C"

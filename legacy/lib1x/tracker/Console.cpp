/*
 * Prints formatted lines to standard output while one process-wide atomic switch is on, flushing
 * after each call so that text does not wait in the buffer.
 */
#include "legacy/lib1x/tracker/Console.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace NBase {

namespace {
std::atomic<bool> consoleLines{true};
}

bool ConsoleLinesEnabled() { return consoleLines.load(std::memory_order_relaxed); }

bool EnableConsoleLines(bool enabled) { return consoleLines.exchange(enabled); }

void ConsolePrintf(const char* format, ...) {
  if (!ConsoleLinesEnabled())
    return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

} // namespace NBase

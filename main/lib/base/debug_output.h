// The library's debug output: lines about its own faults (misused locks, cycles, its teardown),
// which must never reach the host's standard output, where a host may be writing its data (raw
// video piped on, say). They go to standard error while a debugger traces the process or when the
// environment variable KW_DEBUG_OUTPUT is "stderr", nowhere when it is "off" or otherwise; a host
// may take them itself.
#pragma once

#include <string>

namespace kwlib {

// One line (its text without the line feed) to the debug output.
void DebugOutput(const std::string& line);
// printf-style; the text is cut at 1023 bytes.
void DebugOutputF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces where the lines go (null restores the rule above); returns the previous. A plain
// function: the output holds nothing the library's unload would have to free.
using DebugOutputSink = void (*)(const std::string& line);
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

}  // namespace kwlib

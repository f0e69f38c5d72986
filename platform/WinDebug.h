#pragma once
// Stand-in for the Win32 debugger output channel (OutputDebugString).
//
// Lines go to a sink the host chooses: standard error (the default), a callback of its own, or
// nowhere. The environment variable KW_DEBUG_OUTPUT=off silences the default sink.

#include <functional>
#include <string>

namespace kw {

using TDebugOutputSink = std::function<void(const std::string& line)>;

// Sends one line to the debugger channel.
void OutputDebugString(const std::string& line);
// Replaces the sink; an empty function silences the channel. Returns the previous sink.
TDebugOutputSink SetDebugOutputSink(TDebugOutputSink sink);
// The default sink: the line and a line feed on standard error.
void DebugOutputToStdErr(const std::string& line);

}  // namespace kw

#pragma once
// Stand-in for the Win32 debugger output channel (OutputDebugString).
//
// Lines go to a sink the host chooses: a callback of its own, standard error, or nowhere. As the
// system's channel, the default shows lines only while a debugger is attached (they then go to
// standard error); the environment variable KW_DEBUG_OUTPUT=stderr shows them always, =off never.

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
// Whether a debugger traces the process.
bool IsDebuggerPresent();

}  // namespace kw

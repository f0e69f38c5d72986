#pragma once
// Debug output of the foundation: one line per event, stamped with the local time, the thread id
// and the thread name, sent to the debugger channel.

#include <exception>
#include <string>

namespace kw {

// "mm.dd hh:nn:ss.zzz; {tid}; name; msg" to the debugger channel (and the debug file when open).
void DebugPrint(const std::string& msg);
// "<ClassName>: <Message>" of an exception.
std::string ExceptionMsg(const std::exception& e);
// Str followed by ExceptionMsg(E); never raises.
void DebugPrintException(const std::string& str, const std::exception& e) noexcept;
void DebugPrintException(const std::exception& e) noexcept;

}  // namespace kw

#pragma once
// Stand-ins for the Win32 thread identity routines: thread ids and thread names.
//
// The kernel keeps at most 15 bytes of a thread's name; the full name (up to 255 characters)
// lives in the process's own table so that debug lines can show it whole.

#include <cstdint>
#include <string>

namespace kw {

// Kernel id of the calling thread (the number debug lines show in braces).
uint32_t GetCurrentThreadId();

// Keeps the calling thread's name (cut at 255 characters) in the process table. Debug lines read
// it through kw::GetCurrentThreadName (common/KWDebugOutput.h), which also shows unnamed threads
// by id.
void StoreCurrentThreadName(const std::string& name);
// Hands the first 15 bytes of the name to the kernel, where debuggers and `ps` see it.
void SendThreadNameToDebugger(const std::string& name);
// The calling thread's stored name, or an empty text when it never named itself.
std::string StoredCurrentThreadName();
// The name of any thread of the process by its id; empty when unknown.
std::string GetThreadNameById(uint32_t threadId);
// Forgets the calling thread's entry (threads of ours call it when they end).
void ForgetCurrentThreadName();

constexpr size_t kMaxThreadNameLength = 255;

}  // namespace kw

#include "platform/WinThreads.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>

namespace kw {

namespace {

struct NameTable {
    std::mutex lock;
    std::unordered_map<uint32_t, std::string> names;
};

NameTable& Table() {
    static NameTable* table = new NameTable;  // lives to the very end: threads may log during exit
    return *table;
}

// Cuts a UTF-8 text at a byte count without splitting a character.
std::string CutUtf8(const std::string& s, size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    size_t n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

// Cuts a UTF-8 text at a number of characters (code points).
std::string CutChars(const std::string& s, size_t maxChars) {
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == maxChars) return s.substr(0, i);
            ++chars;
        }
    }
    return s;
}

// Takes a thread's name out of the table when the thread ends, whatever started it: ended
// threads must not pile up names, and a reused thread id must not inherit one.
struct NameOwner {
    bool named = false;
    ~NameOwner() {
        if (named) ForgetCurrentThreadName();
    }
};
thread_local NameOwner tNameOwner;

}  // namespace

uint32_t GetCurrentThreadId() {
    thread_local uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

void StoreCurrentThreadName(const std::string& name) {
    std::string full = CutChars(name, kMaxThreadNameLength);
    NameTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (full.empty())
        t.names.erase(GetCurrentThreadId());
    else
        t.names[GetCurrentThreadId()] = std::move(full);
    tNameOwner.named = true;
}

void SendThreadNameToDebugger(const std::string& name) {
    ::pthread_setname_np(::pthread_self(), CutUtf8(CutChars(name, kMaxThreadNameLength), 15).c_str());
}

std::string StoredCurrentThreadName() { return GetThreadNameById(GetCurrentThreadId()); }

std::string GetThreadNameById(uint32_t threadId) {
    NameTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.names.find(threadId);
    return it == t.names.end() ? std::string() : it->second;
}

void ForgetCurrentThreadName() {
    NameTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.names.erase(GetCurrentThreadId());
}

}  // namespace kw

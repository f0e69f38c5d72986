#include "platform/WinDebug.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kw {

namespace {

// The channel shows lines while a debugger is attached; asked at most once a second, so that a
// debugger attached later is noticed without reading the process status for every line.
void DebuggerAttachedSink(const std::string& line) {
    static std::atomic<int64_t> nextCheck{0};
    static std::atomic<bool> attached{false};
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count();
    if (now >= nextCheck.load(std::memory_order_relaxed)) {
        attached = IsDebuggerPresent();
        nextCheck = now + 1000;
    }
    if (attached) DebugOutputToStdErr(line);
}

struct SinkState {
    std::mutex lock;
    TDebugOutputSink sink;
};

SinkState& State() {
    static SinkState* state = [] {
        auto* s = new SinkState;  // never destroyed: threads may still log during exit
        const char* env = std::getenv("KW_DEBUG_OUTPUT");
        if (env && std::strcmp(env, "stderr") == 0) s->sink = DebugOutputToStdErr;
        else if (!(env && std::strcmp(env, "off") == 0)) s->sink = DebuggerAttachedSink;
        return s;
    }();
    return *state;
}

}  // namespace

bool IsDebuggerPresent() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return false;
    char line[256];
    bool traced = false;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            traced = std::strtol(line + 10, nullptr, 10) != 0;
            break;
        }
    }
    std::fclose(f);
    return traced;
}

void DebugOutputToStdErr(const std::string& line) {
    std::string out = line;
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
}

void OutputDebugString(const std::string& line) {
    SinkState& s = State();
    TDebugOutputSink sink;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        sink = s.sink;
    }
    if (sink) sink(line);
}

TDebugOutputSink SetDebugOutputSink(TDebugOutputSink sink) {
    SinkState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    std::swap(s.sink, sink);
    return sink;
}

}  // namespace kw

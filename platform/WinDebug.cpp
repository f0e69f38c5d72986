#include "platform/WinDebug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kw {

namespace {

struct SinkState {
    std::mutex lock;
    TDebugOutputSink sink;
};

SinkState& State() {
    static SinkState* state = [] {
        auto* s = new SinkState;  // never destroyed: threads may still log during exit
        const char* env = std::getenv("KW_DEBUG_OUTPUT");
        if (!env || std::strcmp(env, "off") != 0) s->sink = DebugOutputToStdErr;
        return s;
    }();
    return *state;
}

}  // namespace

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
